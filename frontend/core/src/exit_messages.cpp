// From the patch creator's exit codes to the words the user reads, which are in words.h.
#include "drovane/exit_messages.h"

#include <string>
#include <utility>
#include <vector>

#include "drovane/words.h"
#include "ppfmake/exit_codes.h"

namespace drovane {

namespace {

using Fields = std::vector<std::pair<const char*, std::string>>;

// A byte count as the README writes it, digits in groups of three: "204,800 bytes", "1 byte".
std::string Bytes(std::uint64_t n) {
  std::string digits = std::to_string(n);
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits + words::kByteUnit.For(n);
}

std::string Fill(const char* templ, const JobFiles& files, int code, Fields fields = {}) {
  const std::string patch = files.patch.empty() ? std::string(words::kNoPatchPath) : files.patch;
  fields.insert(fields.end(), {{"{code}", std::to_string(code)},
                               {"{original}", files.original},
                               {"{modified}", files.modified},
                               {"{work_copy}", files.work_copy},
                               {"{patch}", patch}});
  return FillWords(templ, fields);
}

}  // namespace

// One pass over the template, so that a path holding a "{...}" text is left as it is.
std::string FillWords(const char* templ, const Fields& fields) {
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

std::string PatchCreatorMessage(int exit_code, const JobFiles& files) {
  if (exit_code == ppfmake::kExitOk) return std::string();
  for (const words::JobFailure& failure : words::kJobFailures) {
    if (failure.exit_code == exit_code) return Fill(failure.text, files, exit_code);
  }
  return Fill(words::kUnknownExitText, files, exit_code);
}

std::string PatchMissingMessage(const JobFiles& files) {
  return Fill(words::kPatchMissingText, files, 0);
}

std::string ShorterModifiedNotice(const JobFiles& files, std::uint64_t original_length,
                                  std::uint64_t modified_length) {
  if (modified_length >= original_length) return std::string();
  const std::uint64_t tail_length = original_length - modified_length;
  const std::string rest =
      Fill(words::kTailStays.For(tail_length), files, 0, {{"{tail}", Bytes(tail_length)}});
  return Fill(words::kShorterModifiedNotice, files, 0,
              {{"{kept}", Bytes(modified_length)},
               {"{whole}", Bytes(original_length)},
               {"{rest}", rest}});
}

}  // namespace drovane
