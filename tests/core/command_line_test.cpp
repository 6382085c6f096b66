// The patch creator's path and command line for a job.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drovane/command_line.h"

namespace drovane {
namespace {

using Items = std::vector<std::string>;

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
  // A job whose patch must leave the validation block out says so right after the command.
  EXPECT_EQ(PatchCreatorCommandLine("C:\\_temp.exe", "A.TMP", "B.MAP", false),
            "\"C:\\_temp.exe\" c -n A.TMP B.MAP B.MAP.ppf");
  // Empty short forms stay empty: the line then holds fewer than three paths.
  EXPECT_EQ(PatchCreatorCommandLine("/p/_temp.exe", "", ""), "\"/p/_temp.exe\" c   .ppf");
  EXPECT_EQ(SplitCommandLine(PatchCreatorCommandLine("/p/_temp.exe", "", "")),
            (Items{"/p/_temp.exe", "c", ".ppf"}));
}

}  // namespace
}  // namespace drovane
