// The walk over a patch's records that ForEachRecord makes, for the library's own loops that
// visit millions of records (the creator's check): with the visitor known here, it is inlined
// rather than called through a std::function for every record.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "ppf/error.h"
#include "ppf/format.h"
#include "ppf/reader.h"

namespace ppf {

// Positions past this are refused: no file system goes there, and sums stay far from overflow.
inline constexpr std::uint64_t kMaxPosition = std::uint64_t{1} << 62;

// Bytes a record of `length` data bytes takes in a patch of this kind: its position (8 bytes in
// 3.0, else 4), its length, its data and, where the patch has them, as many undo bytes.
inline std::uint32_t RecordSize(const PatchInfo& info, std::uint32_t length) {
  return (info.version == 3 ? 8u : 4u) + 1u + (info.has_undo ? 2u : 1u) * length;
}

// A record's position, of `position_size` bytes (8 or 4): with each size known at its call, one
// load.
inline std::uint64_t LoadPosition(const unsigned char* p, std::size_t position_size) {
  return position_size == 8 ? LoadLe(p, 8) : LoadLe(p, 4);
}

// Reads exactly n bytes at `offset`, which must lie within the source.
inline bool ReadWithin(const ByteSource& src, std::uint64_t offset, void* buffer, std::size_t n) {
  return offset <= src.size() && n <= src.size() - offset && src.ReadAt(offset, buffer, n);
}

// As ForEachRecord: visit(record) for every record in patch order; false stops the walk.
template <typename Visit>
Status VisitRecords(const ByteSource& src, const PatchInfo& info, Visit&& visit) {
  const std::size_t position_size = info.version == 3 ? 8 : 4;
  const std::size_t max_record = position_size + 1 + 2 * 255;
  constexpr std::size_t kBuffer = 1 << 20;
  std::vector<unsigned char> buffer;
  std::size_t used = 0;                          // bytes consumed from the buffer
  std::uint64_t pos = info.records_begin;
  while (pos < info.records_end) {
    // Keep at least one whole record (or the rest of the records) in the buffer.
    const std::uint64_t left = info.records_end - pos;
    if (buffer.size() - used < std::min<std::uint64_t>(left, max_record)) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kBuffer));
      buffer.resize(n);
      if (!ReadWithin(src, pos, buffer.data(), n)) return Fail(Error::kReadFailed);
      used = 0;
    }
    const unsigned char* p = buffer.data() + used;
    if (left < position_size + 1) return Fail(Error::kTruncated);
    Record r;
    r.offset = LoadPosition(p, position_size);
    r.length = p[position_size];
    if (r.length == 0 || r.offset > kMaxPosition) return Fail(Error::kCorrupt);
    const std::size_t record_size = RecordSize(info, r.length);
    if (left < record_size) return Fail(Error::kTruncated);
    r.data = p + position_size + 1;
    r.undo = info.has_undo ? r.data + r.length : nullptr;
    used += record_size;
    pos += record_size;
    if (!visit(r)) break;
  }
  return {};
}

}  // namespace ppf
