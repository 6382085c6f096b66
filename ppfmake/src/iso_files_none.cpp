// Builds without libiso9660 list no files of an ISO 9660 image.
#include "iso_files.h"

namespace ppfmake {

bool CanListIsoFiles() { return false; }

bool ReadIsoEntries(const std::string&, bool, std::vector<IsoEntry>*, std::string* why) {
  *why = "this build of ppfmake reads no ISO 9660 directories";
  return false;
}

}  // namespace ppfmake
