// libFuzzer target over what ppfmake reads of disc images: any bytes as a cue sheet (first byte
// even) or as a CD sector (odd). The cue reader must neither crash nor accept a sheet that does
// not hold together; a sector that MendCodes rewrites must then be sound, and only its codes may
// have changed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ppf/cdsector.h"
#include "ppf/cuesheet.h"

namespace {

void CueSheet(const std::uint8_t* data, std::size_t size) {
  std::vector<ppf::CueFile> files;
  if (!ppf::ParseCueSheet(std::string(data, data + size), "disc/sheet.cue", &files).ok()) return;
  if (files.empty()) std::abort();
  int last = 0;
  for (const ppf::CueFile& f : files) {
    if (f.name.empty() || f.tracks.empty()) std::abort();
    if (f.type != "BINARY" && f.type != "MOTOROLA") std::abort();
    for (const ppf::CueTrack& t : f.tracks) {
      if (t.number <= last || t.number > 99 || t.sector_size == 0) std::abort();
      last = t.number;
    }
  }
}

void Sector(const std::uint8_t* data, std::size_t size) {
  std::vector<unsigned char> sector(ppf::cd::kRawSectorSize, 0);
  std::memcpy(sector.data(), data, std::min(size, sector.size()));
  // Most inputs should reach the layouts with codes: give them the sync pattern.
  if (size > 0 && (data[0] & 2)) {
    sector[0] = sector[11] = 0;
    std::memset(sector.data() + 1, 0xFF, 10);
  }
  const std::vector<unsigned char> before = sector;
  const ppf::cd::Layout layout = ppf::cd::LayoutOf(sector.data());
  const bool changed = ppf::cd::MendCodes(sector.data());
  if (changed != (sector != before)) std::abort();
  if (!ppf::cd::CodesSound(sector.data())) std::abort();
  if (ppf::cd::LayoutOf(sector.data()) != layout) std::abort();
  const ppf::cd::ByteRange codes = ppf::cd::CodeBytes(layout);
  for (std::size_t i = 0; i < sector.size(); ++i) {
    if ((i < codes.begin || i >= codes.end) && sector[i] != before[i]) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1) {
    Sector(data + 1, size - 1);
  } else {
    CueSheet(data + 1, size - 1);
  }
  return 0;
}
