// Command lines: quoting, splitting by the standard rules, and the patch creator's line.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drovane/command_line.h"

namespace drovane {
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
      {"\"a b\" c", {"a b", "c"}},
      {"x\"a b\"y", {"xa by"}},
      {"\"\" b", {"", "b"}},
      {"a\\b c\\\\d", {"a\\b", "c\\\\d"}},
      {"a\\\"b", {"a\"b"}},
      {"a\\\\\"b c\"", {"a\\b c"}},
      {"\"a\\\\\\\"b\"", {"a\\\"b"}},
      {"\"a\"\"b\" c", {"a\"b", "c"}},
      {"\"unterminated text", {"unterminated text"}},
      {"\"C:\\Program Files\\_temp.exe\" c A.TMP B.MAP B.MAP.ppf",
       {"C:\\Program Files\\_temp.exe", "c", "A.TMP", "B.MAP", "B.MAP.ppf"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitCommandLine(c.first), c.second) << c.first;
}

// Whatever an item holds, quoting it and splitting the line gives it back.
TEST(CommandLine, QuotedItemsSplitBackIntoThemselves) {
  const char alphabet[] = {'a', 'Z', ' ', '\t', '"', '\\', '/', '.', '~', '\xd0', '\x9a'};
  std::mt19937 gen(7);
  for (int round = 0; round < 2000; ++round) {
    Items items(1 + gen() % 4);
    std::string line;
    for (std::string& item : items) {
      const std::size_t length = 1 + gen() % 12;  // empty items are left out, as the job does
      for (std::size_t i = 0; i < length; ++i) item += alphabet[gen() % sizeof alphabet];
      if (!line.empty()) line += ' ';
      line += QuoteArgument(item);
    }
    ASSERT_EQ(SplitCommandLine(line), items) << line;
  }
}

TEST(CommandLine, PatchCreatorPathBesideTheProgram) {
  EXPECT_EQ(ToolPathIn("C:\\"), "C:\\_temp.exe");  // a drive root: no doubled backslash
  EXPECT_EQ(ToolPathIn("/"), "/_temp.exe");
  EXPECT_EQ(ToolPathIn("/opt/My Tools"), "/opt/My Tools/_temp.exe");
  EXPECT_EQ(ToolPathIn("/opt/tools/"), "/opt/tools/_temp.exe");
}

TEST(CommandLine, PatchCreatorLineKeepsItsShape) {
  // Short names without spaces: no quotes but the tool's.
  EXPECT_EQ(PatchCreatorCommandLine("C:\\_temp.exe", "C:\\MAPS\\ORIGIN~1.TMP", "C:\\MAPS\\MODIFI~1.MAP"),
            "\"C:\\_temp.exe\" c C:\\MAPS\\ORIGIN~1.TMP C:\\MAPS\\MODIFI~1.MAP C:\\MAPS\\MODIFI~1.MAP.ppf");
  // A tool folder with spaces is still one item; so are paths that kept their spaces.
  const std::string line = PatchCreatorCommandLine("C:\\Program Files\\Drovane\\_temp.exe",
                                                   "D:\\My Maps\\a.map.tmp", "D:\\My Maps\\b.map");
  EXPECT_EQ(line,
            "\"C:\\Program Files\\Drovane\\_temp.exe\" c \"D:\\My Maps\\a.map.tmp\" "
            "\"D:\\My Maps\\b.map\" \"D:\\My Maps\\b.map.ppf\"");
  EXPECT_EQ(SplitCommandLine(line).size(), 5u);
  // Empty short forms stay empty: the line then holds fewer than three paths.
  EXPECT_EQ(PatchCreatorCommandLine("/p/_temp.exe", "", ""), "\"/p/_temp.exe\" c   .ppf");
  EXPECT_EQ(SplitCommandLine(PatchCreatorCommandLine("/p/_temp.exe", "", "")),
            (Items{"/p/_temp.exe", "c", ".ppf"}));
}

}  // namespace
}  // namespace drovane
