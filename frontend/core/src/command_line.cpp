// The patch creator's command line for a job.
#include "drovane/command_line.h"

#include "drovane/job_names.h"
#include "ppfmake/validation.h"

namespace drovane {

namespace {

#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

}  // namespace

std::string ToolPathIn(const std::string& program_folder) {
  std::string path = program_folder;
  if (path.empty() || (path.back() != '\\' && path.back() != '/')) path += kSeparator;
  return path + kToolFileName;
}

std::string PatchCreatorCommandLine(const std::string& tool_path, const std::string& work_copy,
                                    const std::string& modified, bool validation) {
  const std::string command =
      validation ? " c " : std::string(" c ") + ppfmake::kNoValidationSwitch + " ";
  return QuoteAlways(tool_path) + command + QuoteArgument(work_copy) + " " +
         QuoteArgument(modified) + " " + QuoteArgument(modified + kPatchSuffix);
}

}  // namespace drovane
