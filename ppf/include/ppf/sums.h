// Checksums that travel with a patch: the size, CRC32, MD5 and SHA-1 of the file a patch is made
// for and of the file it gives, written as plain lines at the end of its file_id.diz text (which
// appliers show to their users) and read back from there. The hashes come from the system's own
// libraries: OpenSSL's libcrypto and zlib on POSIX, CNG and the native CRC32 on Windows.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "ppf/error.h"
#include "ppf/file.h"

namespace ppf {

struct FileSums {
  std::uint64_t size = 0;
  std::uint32_t crc32 = 0;
  std::array<unsigned char, 16> md5{};
  std::array<unsigned char, 20> sha1{};
  bool operator==(const FileSums& o) const {
    return size == o.size && crc32 == o.crc32 && md5 == o.md5 && sha1 == o.sha1;
  }
};

// The sums of both files, each with the name it is shown by (a file name, no folder).
struct PatchSums {
  std::string original_name, result_name;
  FileSums original, result;
};

// The lines, e.g. "Original file: game.bin\n  Size:  1234 bytes\n  CRC32: ...\n  MD5: ...\n
// SHA-1: ...\n", then the same under "Patched file: ...". Line breaks or other control
// characters in a name become '?'.
std::string SumsLines(const PatchSums& sums);

// `text` with the lines added at its end: after a blank line when it has text of its own.
std::string WithSumsLines(const std::string& text, const PatchSums& sums);

// Finds the lines at the end of a file_id.diz text; false when it carries none (or they are not
// whole: a line missing, a figure that does not read).
bool ParseSums(const std::string& file_id, PatchSums* sums);

// A stretch of a file; streams are made of such pieces, so that the result of a patch that
// cannot shorten its original (the modified file, then the original's tail) has sums too.
struct Piece {
  const File* file;
  std::uint64_t begin, end;
};

// Hashes one stream of pieces with all three hashes, each on a thread of its own that reads the
// pieces itself (so a slow hash does not hold up the others), beside whatever the caller does
// meanwhile. Wait() returns kReadFailed when a piece cannot be read; the destructor stops and
// joins the threads when Wait() was not called.
class SumsJob {
 public:
  explicit SumsJob(std::vector<Piece> pieces);
  ~SumsJob();
  SumsJob(const SumsJob&) = delete;
  SumsJob& operator=(const SumsJob&) = delete;

  Status Wait(FileSums* sums);

 private:
  void Hash(int kind);

  std::vector<Piece> pieces_;
  std::vector<std::thread> threads_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> failed_{false};
  FileSums sums_;
  bool joined_ = false;
};

// The sums of one stream, on the caller's behalf (blocks until done).
Status SumsOf(std::vector<Piece> pieces, FileSums* sums);

// Compares `file` with `expected`. Refuses with kSumsMismatch, its detail a sentence on what
// differs: the sizes (with what they suggest, see ExplainSizes in ppf/explain.h), or with equal
// sizes the hashes that differ. kReadFailed when the file cannot be read.
Status CheckSums(const File& file, const FileSums& expected);

// The hashes' texts, lower-case hexadecimal.
std::string HexOf(const unsigned char* bytes, std::size_t n);

}  // namespace ppf
