// The checksum lines of a patch's file_id.diz, and the threads that hash the files for them.
#include "ppf/sums.h"

#include <algorithm>
#include <cstring>

#include "hash.h"
#include "ppf/explain.h"

namespace ppf {
namespace {

// Writes and reads back a text of two five-line blocks, one per file, each holding a name, size,
// CRC32, MD5 and SHA-1. Writer and parser share the label constants, so the spacing and order of
// one must stay in step with the other. SumsJob computes the sums on three threads, one per hash,
// that each read the pieces themselves and fill their own field of a shared result. Wait joins
// them before that result is read, and SumsOf and CheckSums are blocking uses of it.
constexpr char kOriginalLabel[] = "Original file: ";
constexpr char kResultLabel[] = "Patched file: ";
constexpr std::size_t kBlock = 1 << 20;

// Control characters become '?', since a line break in a name would split the block's five lines
// and ParseSums would no longer find it. Bytes from 0x80 up pass unchanged; the cast keeps a
// signed char from making them look smaller than 0x20.
std::string Shown(const std::string& name) {
  std::string out = name;
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return out;
}

std::string Block(const char* label, const std::string& name, const FileSums& s) {
  // Most significant byte first, so the hex reads as the number does: 0x0A0B0C0D gives "0a0b0c0d".
  const unsigned char crc[4] = {static_cast<unsigned char>(s.crc32 >> 24),
                                static_cast<unsigned char>(s.crc32 >> 16),
                                static_cast<unsigned char>(s.crc32 >> 8),
                                static_cast<unsigned char>(s.crc32)};
  return std::string(label) + Shown(name) + "\n" +
         "  Size:  " + std::to_string(s.size) + " bytes\n" +
         "  CRC32: " + HexOf(crc, 4) + "\n" +
         "  MD5:   " + HexOf(s.md5.data(), s.md5.size()) + "\n" +
         "  SHA-1: " + HexOf(s.sha1.data(), s.sha1.size()) + "\n";
}

bool ReadHex(const std::string& text, unsigned char* out, std::size_t n) {
  if (text.size() != 2 * n) return false;
  for (std::size_t i = 0; i < 2 * n; ++i) {
    // Setting this bit turns A-F into a-f and leaves the digits alone, which have it already.
    const char c = static_cast<char>(text[i] | 0x20);
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else {
      return false;
    }
    // The first digit of a pair overwrites the byte and the second is merged in, so `out` needs no
    // clearing: "a7" gives 0xA0, then 0xA7. A bad digit later on leaves the bytes before it
    // written.
    out[i / 2] = static_cast<unsigned char>(i % 2 == 0 ? v << 4 : out[i / 2] | v);
  }
  return true;
}

// The value after `key` on `line` (a line of the text, its break and any CR taken off).
bool Value(const std::string& line, const char* key, std::string* value) {
  const std::size_t k = std::strlen(key);
  if (line.compare(0, k, key) != 0) return false;
  *value = line.substr(k);
  const std::size_t first = value->find_first_not_of(' ');
  *value = first == std::string::npos ? std::string() : value->substr(first);
  return true;
}

// Reads a block of five lines from `lines` at `at`.
bool ReadBlock(const std::vector<std::string>& lines, std::size_t at, const char* label,
               std::string* name, FileSums* s) {
  if (at + 5 > lines.size()) return false;
  const std::string& head = lines[at];
  if (head.compare(0, std::strlen(label), label) != 0) return false;
  *name = head.substr(std::strlen(label));
  std::string size, crc, md5, sha1;
  if (!Value(lines[at + 1], "  Size:", &size) || !Value(lines[at + 2], "  CRC32:", &crc) ||
      !Value(lines[at + 3], "  MD5:", &md5) || !Value(lines[at + 4], "  SHA-1:", &sha1))
    return false;
  const std::string bytes = " bytes";
  // At least one character must stand before the unit: "42 bytes" is cut to "42".
  if (size.size() <= bytes.size() || size.compare(size.size() - bytes.size(), bytes.size(), bytes) != 0)
    return false;
  size.resize(size.size() - bytes.size());
  // Nineteen digits are at most 9999999999999999999, below 2^64, so stoull can neither overflow
  // nor throw here.
  if (size.empty() || size.size() > 19 || size.find_first_not_of("0123456789") != std::string::npos)
    return false;
  s->size = std::stoull(size);
  unsigned char c[4];
  if (!ReadHex(crc, c, 4) || !ReadHex(md5, s->md5.data(), 16) || !ReadHex(sha1, s->sha1.data(), 20))
    return false;
  s->crc32 = (std::uint32_t{c[0]} << 24) | (std::uint32_t{c[1]} << 16) | (std::uint32_t{c[2]} << 8) | c[3];
  return true;
}

}  // namespace

std::string HexOf(const unsigned char* bytes, std::size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0xF];
  }
  return out;
}

std::string SumsLines(const PatchSums& sums) {
  return Block(kOriginalLabel, sums.original_name, sums.original) +
         Block(kResultLabel, sums.result_name, sums.result);
}

std::string WithSumsLines(const std::string& text, const PatchSums& sums) {
  std::string out = text;
  // Text with or without a final line break gets one blank line before the sums when it ends in at
  // most one break; empty text gets none.
  if (!out.empty()) {
    if (out.back() != '\n') out += '\n';
    out += '\n';
  }
  return out + SumsLines(sums);
}

bool ParseSums(const std::string& file_id, PatchSums* sums) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < file_id.size();) {
    std::size_t end = file_id.find('\n', at);
    if (end == std::string::npos) end = file_id.size();
    std::string line = file_id.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    // Steps over the break; for a last line without one this lands past the size, which ends the
    // loop too.
    at = end + 1;
  }
  // The lines are the text's last ten (blank lines after them aside).
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.size() < 10) return false;
  // With 12 lines left, the blocks start at 2 and 7, and the first two are the description's own.
  const std::size_t at = lines.size() - 10;
  // Filled apart from the caller's `sums`, which stays untouched unless both blocks parse.
  PatchSums found;
  if (!ReadBlock(lines, at, kOriginalLabel, &found.original_name, &found.original) ||
      !ReadBlock(lines, at + 5, kResultLabel, &found.result_name, &found.result))
    return false;
  *sums = found;
  return true;
}

SumsJob::SumsJob(std::vector<Piece> pieces) : pieces_(std::move(pieces)) {
  // Set before a thread starts; afterwards the threads write only their own digests.
  for (const Piece& p : pieces_) sums_.size += p.end - p.begin;
  for (int kind = 0; kind < 3; ++kind) threads_.emplace_back([this, kind] { Hash(kind); });
}

// Ends an abandoned job early: each thread sees the stop before its next block. The join must come
// before the members go, as the threads use them.
SumsJob::~SumsJob() {
  stop_ = true;
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
}

// Hashes the pieces as one run of bytes, in their order, without a break between them. The files
// the pieces point to must stay open until the threads are joined.
void SumsJob::Hash(int kind) {
  const auto which = static_cast<HashKind>(kind);
  Hasher hasher(which);
  if (!hasher.ok()) {
    failed_ = true;
    return;
  }
  std::vector<unsigned char> buffer(kBlock);
  for (const Piece& p : pieces_) {
    for (std::uint64_t at = p.begin; at < p.end;) {
      // One thread's failure ends the others as well, as the sums are then of no use.
      if (stop_ || failed_) return;
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, p.end - at));
      if (!p.file->ReadAt(at, buffer.data(), n)) {
        failed_ = true;
        return;
      }
      hasher.Update(buffer.data(), n);
      at += n;
    }
  }
  const std::vector<unsigned char> digest = hasher.Finish();
  if (which == HashKind::kCrc32 && digest.size() == 4) {
    sums_.crc32 = (std::uint32_t{digest[0]} << 24) | (std::uint32_t{digest[1]} << 16) |
                  (std::uint32_t{digest[2]} << 8) | digest[3];
  } else if (which == HashKind::kMd5 && digest.size() == 16) {
    std::copy(digest.begin(), digest.end(), sums_.md5.begin());
  } else if (which == HashKind::kSha1 && digest.size() == 20) {
    std::copy(digest.begin(), digest.end(), sums_.sha1.begin());
  } else {
    failed_ = true;
  }
}

// Joins first, so the flag and the sums are final when read. On failure `sums` is left as it was.
Status SumsJob::Wait(FileSums* sums) {
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
  if (failed_) return Fail(Error::kReadFailed);
  *sums = sums_;
  return {};
}

Status SumsOf(std::vector<Piece> pieces, FileSums* sums) {
  SumsJob job(std::move(pieces));
  return job.Wait(sums);
}

Status CheckSums(const File& file, const FileSums& expected) {
  Status s = Fail(Error::kSumsMismatch);
  // A different size settles it without reading the file.
  if (file.size() != expected.size) {
    s.detail = ExplainSizes(expected.size, file.size());
    return s;
  }
  FileSums actual;
  Status read = SumsOf({Piece{&file, 0, file.size()}}, &actual);
  // A read error is passed on as such, not reported as a mismatch.
  if (!read.ok()) return read;
  if (actual == expected) return {};
  std::string which;
  // Joins the names of the differing sums, such as "MD5, SHA-1".
  const auto add = [&which](bool differs, const char* name) {
    if (!differs) return;
    which += which.empty() ? "" : ", ";
    which += name;
  };
  add(actual.crc32 != expected.crc32, "CRC32");
  add(actual.md5 != expected.md5, "MD5");
  add(actual.sha1 != expected.sha1, "SHA-1");
  s.detail = "it has the size expected (" + GroupedBytes(file.size()) + ") but another " + which +
             ": it is another version or dump of the file";
  return s;
}

}  // namespace ppf
