// Command lines in the standard Windows form: items separated by spaces or tabs, double quotes
// group, backslashes escape a quote. The job builds the patch creator's line with these rules, and
// the POSIX process start splits a line with them, so both platforms read one line alike.
#pragma once

#include <string>
#include <vector>

namespace drovane {

// `text` as one item: unchanged when it holds no space, tab or double quote (so empty text stays
// empty and adds no item); otherwise enclosed in double quotes, with each quote and the
// backslashes before a quote or before the closing quote escaped.
std::string QuoteArgument(const std::string& text);

// `text` always enclosed in double quotes, escaped as QuoteArgument does. For a text without
// quotes that does not end in a backslash this is plainly `"` + text + `"`.
std::string QuoteAlways(const std::string& text);

// Splits a line into its items. Outside quotes, spaces and tabs separate items. A run of 2n
// backslashes before a quote gives n backslashes and the quote toggles quoting; 2n + 1 backslashes
// before a quote give n backslashes and a literal quote; other backslashes are literal. Inside
// quotes, two quotes in a row give one literal quote. The first item follows the same rules as
// the others. A quoted empty text ("") is an empty item.
std::vector<std::string> SplitCommandLine(const std::string& line);

// The path of the extracted patch creator in `program_folder`: the folder, a separator unless it
// already ends in one ("C:\" gives "C:\_temp.exe", "/" gives "/_temp.exe"), then "_temp.exe".
std::string ToolPathIn(const std::string& program_folder);

// The patch creator's command line for a job: the tool's path in double quotes, " c ", then the
// working copy, the modified file and the patch path (`modified` + ".ppf"), each quoted only when
// it holds a space, tab or quote and separated by single spaces. Empty short forms stay empty, as
// they come.
std::string PatchCreatorCommandLine(const std::string& tool_path, const std::string& work_copy,
                                    const std::string& modified);

}  // namespace drovane
