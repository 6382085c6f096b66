// The patch creator's command line for a job, built by the standard command-line rules (which
// live in common/command_line.h and are shared with the patch creator itself).
#pragma once

#include <string>
#include <vector>

#include "common/command_line.h"

namespace drovane {

using cmdline::QuoteAlways;
using cmdline::QuoteArgument;
using cmdline::SplitCommandLine;

// The path of the extracted patch creator in `program_folder`: the folder, a separator unless it
// already ends in one ("C:\" gives "C:\_temp.exe", "/" gives "/_temp.exe"), then "_temp.exe".
std::string ToolPathIn(const std::string& program_folder);

// The patch creator's command line for a job: the tool's path in double quotes, " c ", then the
// working copy, the modified file and the patch path (`modified` + ".ppf"), each quoted only when
// it holds a space, tab or quote and separated by single spaces. Empty short forms stay empty, as
// they come. Without `validation`, the switch that leaves the validation block out goes right
// after " c ".
std::string PatchCreatorCommandLine(const std::string& tool_path, const std::string& work_copy,
                                    const std::string& modified, bool validation = true);

}  // namespace drovane
