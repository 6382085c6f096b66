// The standard command-line rules: quoting, and splitting a line back into its items.
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/command_line.h"

namespace cmdline {
namespace {

using Items = std::vector<std::string>;

TEST(CommandLine, QuotesOnlyWhatNeedsIt) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},  // empty stays empty
      {"C:\\MAPS\\ORIGIN~1.TMP", "C:\\MAPS\\ORIGIN~1.TMP"},
      {"/home/u/Карта.map", "/home/u/Карта.map"},
      {"a b", "\"a b\""},
      {"a\tb", "\"a\tb\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\My Maps\\", "\"C:\\My Maps\\\\\""},      // a trailing backslash is doubled
      {"a\\\\\"b c", "\"a\\\\\\\\\\\"b c\""},        // backslashes before a quote are doubled
      {"C:\\My Maps\\x.map", "\"C:\\My Maps\\x.map\""},  // other backslashes stay as they are
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteArgument(c.first), c.second) << c.first;
  EXPECT_EQ(QuoteAlways("C:\\_temp.exe"), "\"C:\\_temp.exe\"");
  EXPECT_EQ(QuoteAlways(""), "\"\"");
}

TEST(CommandLine, SplitsByTheStandardRules) {
  const std::pair<std::string, Items> cases[] = {
      {"", {}},
      {"  \t ", {}},
      {"a b  c", {"a", "b", "c"}},
      {"x  c\t a   b ", {"x", "c", "a", "b"}},
      {"\"a b\" c", {"a b", "c"}},
      {"x a\"b c\"d", {"x", "ab cd"}},
      {"x \"\" b", {"x", "", "b"}},
      {"x a\\b c\\\\d", {"x", "a\\b", "c\\\\d"}},
      {"x a\\\"b", {"x", "a\"b"}},
      {"x a\\\\\"b c\"", {"x", "a\\b c"}},
      {"x \"a\\\\\\\"b\"", {"x", "a\\\"b"}},
      {"x \"a\"\"b\" c", {"x", "a\"b", "c"}},
      {"x \"say \"\"hi\"\"\"", {"x", "say \"hi\""}},
      {"x \\\\\\\"a", {"x", "\\\"a"}},
      {"x C:\\dir\\ \"C:\\dir\\\\\" \\\"q\\\"", {"x", "C:\\dir\\", "C:\\dir\\", "\"q\""}},
      {"x \"unterminated text", {"x", "unterminated text"}},
      {"x \xc3\xbc.bin", {"x", "\xc3\xbc.bin"}},
      // The program item: quotes only group, backslashes are literal.
      {"\"C:\\Program Files\\_temp.exe\" c A.TMP B.MAP B.MAP.ppf",
       {"C:\\Program Files\\_temp.exe", "c", "A.TMP", "B.MAP", "B.MAP.ppf"}},
      {"C:\\dir\\\"x y\\\" z", {"C:\\dir\\x y\\", "z"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitCommandLine(c.first), c.second) << c.first;
}

// The split for a POSIX process start reads the program item like the others, so a program
// whose folder holds quotes or backslashes is found; the items after it split as before.
TEST(CommandLine, SplitArgumentsReadsTheProgramLikeTheOtherItems) {
  const std::pair<std::string, Items> cases[] = {
      {"", {}},
      {"\"/opt/prog\\\"x/_temp.exe\" c a b", {"/opt/prog\"x/_temp.exe", "c", "a", "b"}},
      {"\"/opt/prog\\\\\\\" x/_temp.exe\" c", {"/opt/prog\\\" x/_temp.exe", "c"}},
      {"\"/opt/prog\\\\\" c", {"/opt/prog\\", "c"}},
      {"/opt/a\\b/_temp.exe \"x y\" z\\\"q", {"/opt/a\\b/_temp.exe", "x y", "z\"q"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitArguments(c.first), c.second) << c.first;
  // On a line whose program holds no quote or escaped quote both splits agree.
  const std::string line = "\"C:\\Program Files\\_temp.exe\" c \"a b\" x\\\"y";
  EXPECT_EQ(SplitArguments(line), SplitCommandLine(line));
}

// Whatever an item holds, quoting it and splitting the line gives it back.
TEST(CommandLine, QuotedItemsSplitBackIntoThemselves) {
  const char alphabet[] = {'a', 'Z', ' ', '\t', '"', '\\', '/', '.', '~', '\xd0', '\x9a'};
  std::mt19937 gen(7);
  for (int round = 0; round < 2000; ++round) {
    Items items(1 + gen() % 4);
    std::string line = "\"/opt/my tools/_temp.exe\"";
    for (std::string& item : items) {
      const std::size_t length = 1 + gen() % 12;  // empty items are left out, as the job does
      for (std::size_t i = 0; i < length; ++i) item += alphabet[gen() % sizeof alphabet];
      line += ' ' + QuoteArgument(item);
    }
    items.insert(items.begin(), "/opt/my tools/_temp.exe");
    ASSERT_EQ(SplitCommandLine(line), items) << line;
    // With the program quoted like the rest, a program of any text splits back too.
    std::string program;
    for (std::size_t i = 0, n = 1 + gen() % 12; i < n; ++i)
      program += alphabet[gen() % sizeof alphabet];
    items[0] = program;
    const std::string posix_line = QuoteAlways(program) + line.substr(line.find(".exe\"") + 5);
    ASSERT_EQ(SplitArguments(posix_line), items) << posix_line;
  }
}

}  // namespace
}  // namespace cmdline
