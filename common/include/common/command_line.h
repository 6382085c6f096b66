// Command lines in the standard Windows form: items separated by spaces or tabs, double quotes
// group, backslashes escape a quote. The patch creator reads its line with these rules and the job
// builds that line with them. The POSIX process start splits a line with them as well, except
// that there the program item is read like every other item, since a POSIX folder name can hold
// a quote. Text is UTF-8; only ASCII bytes are special.
#pragma once

#include <string>
#include <vector>

namespace cmdline {

// `text` as one item: unchanged when it holds no space, tab or double quote (so empty text stays
// empty and adds no item); otherwise enclosed in double quotes, with each quote and the
// backslashes before a quote or before the closing quote escaped.
std::string QuoteArgument(const std::string& text);

// `text` always enclosed in double quotes, escaped as QuoteArgument does. For a text without
// quotes that does not end in a backslash this is plainly `"` + text + `"`.
std::string QuoteAlways(const std::string& text);

// Splits a line into its items. The first item, the program, ends at the first space or tab
// outside quotes; quotes in it only group and are dropped, and backslashes are literal. In the
// other items, a run of 2n backslashes before a quote gives n backslashes and the quote toggles
// quoting; 2n + 1 backslashes before a quote give n backslashes and a literal quote; other
// backslashes are literal; inside quotes, two quotes in a row give one literal quote. A quoted
// empty text ("") is an empty item.
std::vector<std::string> SplitCommandLine(const std::string& line);

// Splits a line as SplitCommandLine does, except that the program item follows the rules of the
// other items too. For starting a process where a program's path may hold quotes and
// backslashes (POSIX): every item written by QuoteAlways or QuoteArgument, the program's
// included, splits back into exactly its text.
std::vector<std::string> SplitArguments(const std::string& line);

}  // namespace cmdline
