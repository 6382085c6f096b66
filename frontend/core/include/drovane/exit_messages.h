// The words the window shows when a job's patch creator has failed, from the exit codes that the
// patch creator documents (ppfmake/exit_codes.h). One table, in exit_messages.cpp.
#pragma once

#include <optional>
#include <string>

namespace drovane {

// The files of one job, as the messages name them.
struct JobFiles {
  std::string original;   // the text of fromtxt
  std::string modified;   // the text of totxt
  std::string work_copy;  // the original's path + ".tmp"
  std::string patch;      // the patch path handed to the patch creator (may be empty)
};

// The message for a patch creator that ended with `exit_code`: empty text for success (0),
// a plain description of what went wrong for every other code, with a general text for a code
// the patch creator does not document.
std::string PatchCreatorMessage(int exit_code, const JobFiles& files);

// The message for a patch creator whose exit status is not known and whose patch is missing.
std::string PatchMissingMessage(const JobFiles& files);

}  // namespace drovane
