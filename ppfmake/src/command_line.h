// Splitting a command line into items the standard Windows way.
#pragma once

#include <string>
#include <vector>

namespace ppfmake {

// Spaces and tabs outside double quotes separate items; a double quote toggles quoting and is
// dropped; inside quotes "" stands for one quote. Backslashes are literal except before a
// quote: 2n backslashes and a quote give n backslashes and toggle quoting, 2n+1 give n
// backslashes and a literal quote. The first item (the program) takes quotes only, no
// backslash rules. Text is UTF-8; only ASCII bytes are special, so other characters pass.
std::vector<std::string> SplitCommandLine(const std::string& line);

}  // namespace ppfmake
