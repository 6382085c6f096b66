// The patch reader: header, file description, and a bounded, buffered walk over the records.
#include "ppf/reader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "records.h"

namespace ppf {

// Copies exactly n bytes or fails without touching the buffer; there are no short reads.
bool MemorySource::ReadAt(std::uint64_t offset, void* buffer, std::size_t n) const {
  // Comparing n with the space left avoids computing offset + n, which could wrap for a huge
  // offset. A zero-byte read at offset == size_ still succeeds.
  if (offset > size_ || n > size_ - offset) return false;
  // memcpy needs valid pointers even for zero bytes, so an empty read skips it.
  if (n > 0) std::memcpy(buffer, data_ + offset, n);
  return true;
}

namespace {

// Looks for a file description at the end of the patch. `length_size` is 2 (3.0) or 4 (2.0).
// A description counts only when both markers sit where its length says; otherwise the
// trailing bytes belong to the records.
Status ReadFileId(const ByteSource& src, std::size_t length_size, PatchInfo* info) {
  const std::uint64_t size = src.size();
  const std::uint64_t frame = kDizBeginSize + kDizEndSize + length_size;
  // Too small for an empty description is not an error: info stays as it was. This check also
  // keeps the subtractions below from wrapping.
  if (size < info->records_begin + frame) return {};
  unsigned char tail[kDizEndSize + 4];
  const std::size_t tail_size = kDizEndSize + length_size;
  if (!ReadWithin(src, size - tail_size, tail, tail_size)) return Fail(Error::kReadFailed);
  if (std::memcmp(tail + kDizEndSize - 4, ".DIZ", 4) != 0) return {};
  // The tail holds the end marker followed by the little-endian length.
  const std::uint64_t length = LoadLe(tail + kDizEndSize, length_size);
  if (length > size - info->records_begin - frame) return {};
  if (std::memcmp(tail, kDizEnd, kDizEndSize) != 0) return {};
  // With size 1000, frame 40 and length 100, the begin marker starts at 860 and the text follows
  // it.
  const std::uint64_t begin = size - frame - length;
  unsigned char marker[kDizBeginSize];
  if (!ReadWithin(src, begin, marker, kDizBeginSize)) return Fail(Error::kReadFailed);
  if (std::memcmp(marker, kDizBegin, kDizBeginSize) != 0) return {};
  // Tested only after both markers match, so record bytes that merely resemble a length are not
  // reported as corrupt.
  if (length > 0xFFFF) return Fail(Error::kCorrupt);  // only a 2.0 length field can say so
  info->file_id.resize(static_cast<std::size_t>(length));
  if (length > 0 &&
      !ReadWithin(src, begin + kDizBeginSize, info->file_id.data(), info->file_id.size()))
    return Fail(Error::kReadFailed);
  info->has_file_id = true;
  // The record walk must stop at the begin marker, or the description would be parsed as records.
  info->records_end = begin;
  return {};
}

// Clears info first, so results from an earlier patch cannot linger. After a failure info may be
// partly filled.
Status ReadHeader(const ByteSource& src, PatchInfo* info) {
  *info = PatchInfo{};
  const std::uint64_t size = src.size();
  unsigned char head[kHeader3Size];
  // A short patch leaves the rest of head uninitialised, which is why each version checks its size
  // before using later fields.
  const std::size_t have = static_cast<std::size_t>(std::min<std::uint64_t>(size, kHeader3Size));
  if (!ReadWithin(src, 0, head, have)) return Fail(Error::kReadFailed);
  if (have < kMagicSize + 1) {
    return have >= 3 && std::memcmp(head, "PPF", 3) == 0 ? Fail(Error::kTruncated)
                                                         : Fail(Error::kNotAPatch);
  }
  const auto description = [&head] {
    // Fixed width: padding and any NUL bytes stay in the string.
    return std::string(reinterpret_cast<const char*>(head + kDescriptionAt), kDescriptionSize);
  };
  // Magic and method byte must agree; a mismatched pair counts as no known version.
  const auto is = [&head](const char* magic, std::uint8_t method) {
    return std::memcmp(head + kMagicAt, magic, kMagicSize) == 0 && head[kMethodAt] == method;
  };
  const bool v1 = is(kMagic1, kMethod1);
  const bool v2 = is(kMagic2, kMethod2);
  const bool v3 = is(kMagic3, kMethod3);
  if (!v1 && !v2 && !v3) return Fail(Error::kNotAPatch);

  if (v1) {
    if (size < kHeader1Size) return Fail(Error::kTruncated);
    info->version = 1;
    info->description = description();
    info->records_begin = kHeader1Size;
    info->records_end = size;
    return {};
  }
  if (v2) {
    if (size < kHeader2Size) return Fail(Error::kTruncated);
    info->version = 2;
    info->description = description();
    unsigned char original_size[kOriginalSize2Size];
    if (!ReadWithin(src, kOriginalSize2At, original_size, kOriginalSize2Size) ||
        !ReadWithin(src, kValidation2At, info->validation.data(), kValidationSize))
      return Fail(Error::kReadFailed);
    info->has_original_size = true;
    info->original_size = LoadLe(original_size, kOriginalSize2Size);
    info->has_validation = true;
    info->validation_offset = kValidationOffsetBin;
    info->records_begin = kHeader2Size;
    // Set before ReadFileId, which lowers it only when a description is found.
    info->records_end = size;
    return ReadFileId(src, 4, info);
  }
  if (size < kHeader3Size) return Fail(Error::kTruncated);
  info->version = 3;
  info->description = description();
  // Checked before the cast below, so only 0 or 1 reaches ImageType.
  if (head[kImageTypeAt] > 1 || head[kValidationFlagAt] > 1 || head[kUndoFlagAt] > 1) {
    return Fail(Error::kCorrupt);
  }
  info->image_type = static_cast<ImageType>(head[kImageTypeAt]);
  info->has_validation = head[kValidationFlagAt] == 1;
  info->has_undo = head[kUndoFlagAt] == 1;
  info->records_begin = kHeader3Size;
  if (info->has_validation) {
    if (size < kHeader3Size + kValidationSize) return Fail(Error::kTruncated);
    if (!ReadWithin(src, kHeader3Size, info->validation.data(), kValidationSize))
      return Fail(Error::kReadFailed);
    info->validation_offset = ValidationOffset(info->image_type);
    // The validation block sits between header and records, and ReadFileId uses this start as its
    // lower bound.
    info->records_begin += kValidationSize;
  }
  info->records_end = size;
  return ReadFileId(src, 2, info);
}

}  // namespace

Status ForEachRecord(const ByteSource& src, const PatchInfo& info, const RecordVisitor& visit) {
  return VisitRecords(src, info, visit);
}

Status ReadPatchHeader(const ByteSource& src, PatchInfo* info) { return ReadHeader(src, info); }

// The totals are stored only after the whole walk succeeds; if it fails, info keeps just the
// header fields.
Status ReadPatch(const ByteSource& src, PatchInfo* info) {
  Status s = ReadHeader(src, info);
  if (!s.ok()) return s;
  std::uint64_t count = 0, changed = 0, end = 0;
  s = ForEachRecord(src, *info, [&](const Record& r) {
    ++count;
    changed += r.length;
    // Takes the maximum because the last record need not reach furthest. Records at 100 and 105,
    // each 10 long, give an end of 115 but 20 bytes changed, since overlaps count twice.
    end = std::max(end, r.offset + r.length);
    return true;
  });
  if (!s.ok()) return s;
  info->record_count = count;
  info->bytes_changed = changed;
  info->image_end = end;
  return {};
}

}  // namespace ppf
