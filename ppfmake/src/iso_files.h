// The files and folders of an ISO 9660 image with the sectors each takes, for s to say which of
// them a patch changes. Read through libiso9660 where the build has it (iso_files_cdio.cpp);
// elsewhere (the static Windows program) the list is left out (iso_files_none.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ppfmake {

struct IsoEntry {
  std::string path;            // on the disc, from "/", with Rock Ridge or Joliet names
  std::uint64_t first_sector;  // the image's sector number of its first sector
  std::uint64_t sectors;       // how many it takes (a folder: its directory records)
  bool folder;
};

// Whether this build can read ISO 9660 directories at all.
bool CanListIsoFiles();

// Reads every file and folder of the ISO 9660 image at `image` (2,048-byte sectors, or with
// `raw` 2,352-byte ones whose first is the image's sector 0). False, with `why`, when it has no
// ISO 9660 file system that can be read.
bool ReadIsoEntries(const std::string& image, bool raw, std::vector<IsoEntry>* out,
                    std::string* why);

}  // namespace ppfmake
