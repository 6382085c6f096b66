// The words the window shows at the end of a job, put together from the texts of words.h: why the
// patch was not made, from the exit codes that the patch creator documents
// (ppfmake/exit_codes.h); and what a patch made from a shorter modified file does to the original.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace drovane {

// `text` with each field name in it ("{path}") replaced by the field's value, in one pass, so
// that a value holding a field name is left as it is.
std::string FillWords(const char* text,
                      const std::vector<std::pair<const char*, std::string>>& fields);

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

// The notice for a patch made from a modified file shorter than the original: it rewrites only
// the first `modified_length` bytes, as a patch cannot shorten a file. Empty text when the
// modified file is as long as the original or longer.
std::string ShorterModifiedNotice(const JobFiles& files, std::uint64_t original_length,
                                  std::uint64_t modified_length);

}  // namespace drovane
