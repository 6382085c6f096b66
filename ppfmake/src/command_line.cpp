// The standard command-line splitting rules.
#include "command_line.h"

namespace ppfmake {

// Splits the line in one pass of index `i`: the program's name first, under its simpler quoting,
// then the other items until only blanks are left. No input is refused: a quote left open runs to
// the end of the line, and an empty or blank line gives no items.
std::vector<std::string> SplitCommandLine(const std::string& line) {
  std::vector<std::string> items;
  std::size_t i = 0;
  const std::size_t n = line.size();
  auto blank = [&](std::size_t k) { return line[k] == ' ' || line[k] == '\t'; };

  // The program name: up to the first blank outside quotes.
  while (i < n && blank(i)) ++i;
  if (i < n) {
    std::string program;
    bool quoted = false;
    for (; i < n && (quoted || !blank(i)); ++i) {
      if (line[i] == '"') {
        quoted = !quoted;
      } else {
        program += line[i];
      }
    }
    items.push_back(program);
  }

  for (;;) {
    while (i < n && blank(i)) ++i;
    if (i >= n) break;
    std::string item;
    bool quoted = false;
    while (i < n && (quoted || !blank(i))) {
      if (line[i] == '\\') {
        std::size_t slashes = 0;
        while (i < n && line[i] == '\\') {
          ++slashes;
          ++i;
        }
        if (i < n && line[i] == '"') {
          item.append(slashes / 2, '\\');
          if (slashes % 2 == 1) {
            item += '"';
            ++i;
          }
          // An even count leaves the quote to the code below.
        } else {
          item.append(slashes, '\\');
        }
        continue;
      }
      if (line[i] == '"') {
        // Quoting stays on after the pair, so "a""b c" is the one item a"b c.
        if (quoted && i + 1 < n && line[i + 1] == '"') {
          item += '"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      item += line[i++];
    }
    // Pushed even when empty, so a lone "" on the line still counts as an item.
    items.push_back(item);
  }
  return items;
}

}  // namespace ppfmake
