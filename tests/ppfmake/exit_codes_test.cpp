// The READMEs' tables of exit codes against the one table in ppfmake/exit_codes.h, and the
// table itself: every code once, in order, each with its words.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ppfmake/exit_codes.h"
#include "testsupport/files.h"

namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;  // code, meaning

std::string Trim(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The rows of the first Markdown table after the line that holds `heading`, with the code type
// marks taken out of the meanings.
Rows TableAfter(const std::string& markdown, const std::string& heading) {
  Rows rows;
  std::size_t at = markdown.find(heading);
  if (at == std::string::npos) return rows;
  at = markdown.find('\n', at);
  bool in_table = false;
  while (at != std::string::npos && at + 1 < markdown.size()) {
    const std::size_t end = markdown.find('\n', at + 1);
    const std::string line = markdown.substr(at + 1, end == std::string::npos ? end : end - at - 1);
    at = end;
    if (line.empty() || line[0] != '|') {
      if (in_table) break;
      continue;
    }
    in_table = true;
    const std::size_t bar = line.find('|', 1);
    const std::string code = Trim(line.substr(1, bar - 1));
    if (code == "code" || code.find("---") != std::string::npos) continue;
    std::string meaning = Trim(line.substr(bar + 1, line.rfind('|') - bar - 1));
    std::string plain;
    for (char c : meaning) {
      if (c != '`') plain += c;
    }
    rows.emplace_back(code, plain);
  }
  return rows;
}

Rows Expected() {
  Rows rows;
  for (const ppfmake::ExitCodeEntry& entry : ppfmake::kExitCodes) {
    rows.emplace_back(std::to_string(entry.code), entry.meaning);
  }
  return rows;
}

TEST(ExitCodes, TheTableHoldsEveryCodeOnceInOrderWithItsWords) {
  int next = 0;
  for (const ppfmake::ExitCodeEntry& entry : ppfmake::kExitCodes) {
    EXPECT_EQ(entry.code, next++);
    EXPECT_FALSE(std::string(entry.meaning).empty()) << entry.code;
    EXPECT_EQ(std::string(entry.job_message).empty(), entry.code == ppfmake::kExitOk)
        << entry.code;
  }
  EXPECT_EQ(next, ppfmake::kExitWouldOverwriteInput + 1);
}

TEST(ExitCodes, BothReadmesListTheTableWordForWord) {
  const std::pair<const char*, const char*> readmes[] = {
      {DROVANE_README, "Exit codes, which the front-end turns back into messages"},
      {PPFMAKE_README, "## Exit codes"},
  };
  for (const auto& [path, heading] : readmes) {
    SCOPED_TRACE(path);
    const Rows rows = TableAfter(testsupport::ReadText(path), heading);
    ASSERT_FALSE(rows.empty()) << "no table after \"" << heading << "\"";
    EXPECT_EQ(rows, Expected());
  }
}

}  // namespace
