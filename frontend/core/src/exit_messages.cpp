// From the patch creator's exit codes to the words the user reads. "{original}", "{modified}",
// "{work_copy}" and "{patch}" in a text stand for the paths of the job's files.
#include "drovane/exit_messages.h"

#include <string>
#include <utility>

#include "ppfmake/exit_codes.h"

namespace drovane {

namespace {

// The words for each documented code come with the code itself (ppfmake/exit_codes.h); a code
// the patch creator does not document gets these.
constexpr const char* kUnknownExitText =
    "The patch was not made: the patch creator stopped with exit code {code}.\n\n"
    "Patch file: {patch}";

constexpr const char* kPatchMissingText =
    "The patch was not made: the patch creator ended without writing the patch file.\n\n"
    "Patch file: {patch}";

// A byte count as the README writes it, digits in groups of three: "204,800 bytes", "1 byte".
std::string Bytes(std::uint64_t n) {
  std::string digits = std::to_string(n);
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits + (n == 1 ? " byte" : " bytes");
}

// One pass over the template, so that a path holding a "{...}" text is left as it is.
std::string Fill(const char* templ, const JobFiles& files, int code) {
  const std::string patch = files.patch.empty() ? std::string("(none)") : files.patch;
  const std::pair<const char*, std::string> fields[] = {
      {"{code}", std::to_string(code)}, {"{original}", files.original},
      {"{modified}", files.modified},   {"{work_copy}", files.work_copy},
      {"{patch}", patch},
  };
  const std::string in = templ;
  std::string out;
  std::size_t i = 0;
  while (i < in.size()) {
    bool replaced = false;
    if (in[i] == '{') {
      for (const auto& field : fields) {
        const std::string name = field.first;
        if (in.compare(i, name.size(), name) == 0) {
          out += field.second;
          i += name.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += in[i++];
  }
  return out;
}

}  // namespace

std::string PatchCreatorMessage(int exit_code, const JobFiles& files) {
  if (exit_code == ppfmake::kExitOk) return std::string();
  for (const ppfmake::ExitCodeEntry& entry : ppfmake::kExitCodes) {
    if (entry.code == exit_code) return Fill(entry.job_message, files, exit_code);
  }
  return Fill(kUnknownExitText, files, exit_code);
}

std::string PatchMissingMessage(const JobFiles& files) {
  return Fill(kPatchMissingText, files, 0);
}

std::string ShorterModifiedNotice(const JobFiles& files, std::uint64_t original_length,
                                  std::uint64_t modified_length) {
  if (modified_length >= original_length) return std::string();
  const std::uint64_t tail_length = original_length - modified_length;
  const std::string kept = Bytes(modified_length);
  const std::string whole = Bytes(original_length);
  const std::string rest =
      tail_length == 1 ? "The last byte of the original stays as it is"
                       : "The last " + Bytes(tail_length) + " of the original stay as they are";
  return "The patch is made, but applied to the original it does not give the modified file: a "
         "PPF patch cannot shorten a file.\n\n"
         "It makes the first " + kept + " of the original equal to the modified file. " + rest +
         ", so the patched file keeps the original's length of " + whole + "; cut it to " + kept +
         " to get the modified file.\n\n"
         "Original file: " + files.original + " (" + whole + ")\n"
         "Modified file: " + files.modified + " (" + kept + ")";
}

}  // namespace drovane
