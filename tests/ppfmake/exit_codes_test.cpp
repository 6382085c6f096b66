// The READMEs' tables of exit codes and the manual page's list against the one table in
// ppfmake/exit_codes.h, and the table itself: every code once, in order, each with its words.
// Also what the usage text and those documents must agree on besides, and the usage text's width.
#include <cctype>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app.h"
#include "ppf/format.h"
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

// The entries of the manual page's EXIT STATUS section, each ".TP" then ".B <code>" then the
// text, as plain words: marked-up words (".B a", ".BR u :") become words of the sentence, the
// first letter is made small and the closing full stop is dropped, as in the tables.
Rows ManualEntries(const std::string& page) {
  Rows rows;
  std::size_t at = page.find("\n.SH EXIT STATUS\n");
  if (at == std::string::npos) return rows;
  at = page.find('\n', at + 1);
  std::string code, text;
  const auto flush = [&] {
    if (code.empty()) return;
    if (!text.empty()) {
      text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
      if (text.back() == '.') text.pop_back();
    }
    rows.emplace_back(code, text);
    code.clear();
    text.clear();
  };
  while (at != std::string::npos && at + 1 < page.size()) {
    const std::size_t end = page.find('\n', at + 1);
    const std::string line = page.substr(at + 1, end == std::string::npos ? end : end - at - 1);
    at = end;
    if (line.rfind(".SH", 0) == 0) break;
    if (line == ".TP") {
      flush();
      continue;
    }
    std::string words = line;
    if (line.rfind(".BR ", 0) == 0) {
      words.clear();
      for (char c : line.substr(4)) {
        if (c != ' ') words += c;
      }
    } else if (line.rfind(".B ", 0) == 0) {
      words = line.substr(3);
      if (code.empty()) {
        code = words;
        continue;
      }
    }
    text += (text.empty() ? "" : " ") + words;
  }
  flush();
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
  // Codes are given out in blocks, so the table may skip some; it never repeats or reorders.
  int previous = -1;
  for (const ppfmake::ExitCodeEntry& entry : ppfmake::kExitCodes) {
    EXPECT_GT(entry.code, previous);
    previous = entry.code;
    EXPECT_FALSE(std::string(entry.meaning).empty()) << entry.code;
  }
  EXPECT_EQ(ppfmake::kExitCodes[0].code, ppfmake::kExitOk);
  EXPECT_EQ(previous, ppfmake::kExitNotRawImage);
}

TEST(ExitCodes, TheManualPageListsTheTableWordForWord) {
  EXPECT_EQ(ManualEntries(testsupport::ReadText(PPFMAKE_MANUAL)), Expected());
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

// The usage text is read on terminals of 80 columns: every line of it fits, whoever adds one.
TEST(UsageText, EveryLineFitsIn80Columns) {
  std::istringstream lines(ppfmake::UsageText());
  std::string line;
  while (std::getline(lines, line)) {
    EXPECT_LE(line.size(), 80u) << line;
  }
}

// The file_id.diz limit, written with its thousands separator in the usage text, both READMEs
// and the manual page alike, and as the library has it.
TEST(UsageText, TheFileIdLimitReadsTheSameEverywhere) {
  std::string digits = std::to_string(ppf::kMaxDizSize);
  std::string grouped = digits;
  for (std::size_t at = grouped.size(); at > 3; at -= 3) grouped.insert(at - 3, ",");
  ASSERT_NE(grouped, digits) << "no separator to check";
  const std::pair<const char*, std::string> texts[] = {
      {"the usage text", ppfmake::UsageText()},
      {DROVANE_README, testsupport::ReadText(DROVANE_README)},
      {PPFMAKE_README, testsupport::ReadText(PPFMAKE_README)},
      {PPFMAKE_MANUAL, testsupport::ReadText(PPFMAKE_MANUAL)},
  };
  for (const auto& [name, text] : texts) {
    SCOPED_TRACE(name);
    EXPECT_NE(text.find(grouped + " bytes"), std::string::npos);
    EXPECT_EQ(text.find(digits), std::string::npos);
  }
}

}  // namespace
