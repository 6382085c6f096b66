// libFuzzer target over the patch reader: any bytes as a patch. The reader must neither crash
// nor read outside its input, and what it accepts must hold together: records inside the
// record area, lengths 1 to 255, every byte of every record readable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ppf/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly `size` bytes on the heap, so that AddressSanitizer sees any over-read.
  std::vector<unsigned char> patch(data, data + size);
  ppf::MemorySource source(patch.data(), patch.size());
  ppf::PatchInfo info;
  if (!ppf::ReadPatch(source, &info).ok()) return 0;
  if (info.records_begin > info.records_end || info.records_end > size) std::abort();
  if (info.has_file_id && info.file_id.size() > 0xFFFF) std::abort();

  // Apply the patch to a small image in memory, as an applier would.
  std::vector<unsigned char> image(4096, 0);
  std::uint64_t count = 0, changed = 0;
  unsigned sum = 0;
  const ppf::Status walk = ppf::ForEachRecord(source, info, [&](const ppf::Record& r) {
    if (r.length < 1 || r.length > 255) std::abort();
    for (std::uint32_t i = 0; i < r.length; ++i) {
      sum += r.data[i];
      if (r.undo != nullptr) sum += r.undo[i];
      if (r.offset + i < image.size()) image[r.offset + i] = r.data[i];
    }
    ++count;
    changed += r.length;
    return true;
  });
  // A second walk over what the first accepted must agree with it.
  if (!walk.ok() || count != info.record_count || changed != info.bytes_changed) std::abort();
  volatile unsigned sink = sum;
  (void)sink;
  return 0;
}
