// Disc images as files: telling a raw CD image (2,352-byte sectors) or a cooked one (2,048-byte
// ISO 9660 sectors) from other files, and finding the sectors whose codes no longer match their
// data (see cdsector.h), with the codes that would mend them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "ppf/cdsector.h"
#include "ppf/create.h"
#include "ppf/error.h"
#include "ppf/file.h"

namespace ppf::cd {

// Whether the file is a raw CD image: not empty, its size a multiple of 2,352 bytes, and the
// sync pattern at the start of its first sector and of its 17th (where a data track has its
// volume descriptor), where it has one. Sectors without sync later on (audio) are allowed.
bool IsRawImage(const File& file);

// Whether the file is a cooked ISO 9660 image: its size a multiple of 2,048 bytes and a volume
// descriptor ("CD001") in its 17th sector.
bool IsCookedIsoImage(const File& file);

// The sector numbers (ascending, each once) that the byte ranges touch; ranges come in any
// order. For a patch's records, say.
class SectorSet {
 public:
  explicit SectorSet(std::size_t sector_size = kRawSectorSize) : sector_size_(sector_size) {}
  void AddRange(std::uint64_t offset, std::uint64_t length);
  // Sorted and without repeats; call once all ranges are in.
  const std::vector<std::uint64_t>& Sectors();

 private:
  std::size_t sector_size_;
  std::vector<std::uint64_t> sectors_;
  bool sorted_ = true;
};

// Reads the 2,352 bytes of sector `index`; false when it cannot.
using SectorReader = std::function<bool(std::uint64_t index, unsigned char* sector)>;

struct StaleSectors {
  static constexpr std::size_t kListed = 5;
  std::uint64_t checked = 0;          // sectors with codes that were looked at
  std::uint64_t stale = 0;            // of those, whose codes do not match their data
  std::vector<std::uint64_t> first;   // the numbers of the first kListed stale sectors
  // The mended codes of every stale sector, at their places in the image (when asked for).
  std::vector<Replacement> mended;
};

// Checks the 2,352-byte `sector`, number `index`, and counts it in `out`; a sector of a layout
// without codes is passed over. Mends `sector` in place when it is stale.
void CheckSector(std::uint64_t index, unsigned char* sector, bool keep_mended, StaleSectors* out);

// Checks the sectors `sectors` (ascending), read through `read`. With `keep_mended`, also puts
// each stale sector's mended codes in `out->mended`. A sector without sync, or of a layout
// without codes, is passed over. Errors: kReadFailed (the path left empty).
Status CheckSectors(const std::vector<std::uint64_t>& sectors, const SectorReader& read,
                    bool keep_mended, StaleSectors* out);

// The same over every sector of the raw image `file`, read a large block at a time, by up to 6
// threads (the file is read at positions, which File allows from several threads).
Status CheckWholeImage(const File& file, bool keep_mended, StaleSectors* out);

}  // namespace ppf::cd
