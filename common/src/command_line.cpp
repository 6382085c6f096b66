// Quoting and splitting of command lines by the standard Windows rules.
#include "common/command_line.h"

#include <utility>

namespace cmdline {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string QuoteAlways(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  std::size_t backslashes = 0;
  for (char c : text) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Every backslash before a quote must be doubled, and the quote itself escaped.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // Backslashes before the closing quote are doubled so that it stays a closing quote.
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::string QuoteArgument(const std::string& text) {
  if (text.find_first_of(" \t\"") == std::string::npos) return text;
  return QuoteAlways(text);
}

namespace {

// Reads the item that starts at `i` (not blank) by the rules of the items after the program,
// and leaves `i` at the blank or the end that ends it.
std::string ReadItem(const std::string& line, std::size_t& i) {
  const std::size_t n = line.size();
  std::string item;
  bool quoted = false;
  while (i < n) {
    const char c = line[i];
    if (IsBlank(c) && !quoted) break;
    if (c == '\\') {
      std::size_t run = 0;
      while (i < n && line[i] == '\\') {
        ++run;
        ++i;
      }
      if (i < n && line[i] == '"') {
        item.append(run / 2, '\\');
        if (run % 2 == 1) {
          item += '"';
          ++i;
        }
        // An even run leaves the quote to the next round, where it toggles quoting.
      } else {
        item.append(run, '\\');
      }
      continue;
    }
    if (c == '"') {
      if (quoted && i + 1 < n && line[i + 1] == '"') {
        item += '"';
        i += 2;
      } else {
        quoted = !quoted;
        ++i;
      }
      continue;
    }
    item += c;
    ++i;
  }
  return item;
}

std::vector<std::string> Split(const std::string& line, bool standard_program_item) {
  std::vector<std::string> items;
  const std::size_t n = line.size();
  std::size_t i = 0;

  // The program: up to the first blank outside quotes; quotes only group.
  while (i < n && IsBlank(line[i])) ++i;
  if (i < n && standard_program_item) {
    std::string program;
    bool quoted = false;
    for (; i < n && (quoted || !IsBlank(line[i])); ++i) {
      if (line[i] == '"') {
        quoted = !quoted;
      } else {
        program += line[i];
      }
    }
    items.push_back(std::move(program));
  }

  while (true) {
    while (i < n && IsBlank(line[i])) ++i;
    if (i >= n) break;
    items.push_back(ReadItem(line, i));
  }
  return items;
}

}  // namespace

std::vector<std::string> SplitCommandLine(const std::string& line) { return Split(line, true); }

std::vector<std::string> SplitArguments(const std::string& line) { return Split(line, false); }

}  // namespace cmdline
