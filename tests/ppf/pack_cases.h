// The table of images with known patch sizes, shared by the packer's own test and the test of
// whole patches, so that both hold the record packing to the same figures.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace ppf_test {

struct ChangedRun {
  std::size_t offset, length;
};

struct PackCase {
  std::string name;  // also a test name: letters, digits and underscores
  std::size_t image_length;
  std::vector<ChangedRun> runs;
  std::uint64_t records;       // expected record bytes without undo data
  std::uint64_t records_undo;  // ... and with undo data
};

// Keeps the case's name, not a dump of its runs, in test listings.
inline void PrintTo(const PackCase& c, std::ostream* os) { *os << c.name; }

// Record bytes by hand: a record costs 9 + L (9 + 2L with undo data); a lone change far from
// the end also pays for a 1-byte record at the last byte (10, or 11 with undo).
inline std::vector<PackCase> PackCases() {
  std::vector<PackCase> cases = {
      {"empty", 0, {}, 0, 0},
      {"identical", 1000, {}, 10, 11},
      {"one_byte_image", 1, {}, 10, 11},
      {"one_byte_image_changed", 1, {{0, 1}}, 10, 11},
      {"first_byte", 1000, {{0, 1}}, 20, 22},
      {"last_byte", 1000, {{999, 1}}, 10, 11},
      {"first_and_last_byte", 1000, {{0, 1}, {999, 1}}, 20, 22},
      {"tail_run", 1000, {{990, 10}}, 19, 29},
      {"fully_different", 1000, {{0, 1000}}, 4 * 9 + 1000, 4 * 9 + 2000},
      {"run_255", 1000, {{100, 255}}, 264 + 10, 519 + 11},
      {"run_256", 1000, {{100, 256}}, 274 + 10, 530 + 11},
      {"run_510", 1000, {{100, 510}}, 2 * 9 + 510 + 10, 2 * 9 + 1020 + 11},
      {"run_255_ending_at_the_last_byte", 1000, {{745, 255}}, 264, 519},
      {"run_256_ending_at_the_last_byte", 1000, {{744, 256}}, 274, 530},
      // A merge that would pass 255 bytes: 250 changed, 3 same, 10 changed. Merged they would
      // need two records (281); apart they cost 259 + 19.
      {"merge_over_255", 1000, {{0, 250}, {253, 10}}, 259 + 19 + 10, 509 + 29 + 11},
      {"merge_over_255_inside", 1000, {{10, 250}, {263, 10}}, 278 + 10, 509 + 29 + 11},
      // Skipping the wider of two soft gaps keeps the rest within two records.
      {"choice_of_the_gap_to_skip", 1000, {{10, 200}, {211, 50}, {263, 10}}, 279 + 10,
       511 + 29 + 11},
      // Unchanged bytes just before the last byte are rewritten when that is cheaper.
      {"near_end", 1000, {{995, 1}}, 9 + 5, 9 + 10},
  };
  // Two single-byte changes g bytes apart, far from the end: merged they cost 9 + k(2 + g),
  // apart 2 (9 + k). Break-even is g = 9 without undo data and between 4 and 5 with it.
  for (std::size_t g = 1; g <= 12; ++g) {
    cases.push_back({"gap_" + std::to_string(g), 1000, {{100, 1}, {101 + g, 1}},
                     std::min<std::uint64_t>(20, 11 + g) + 10,
                     std::min<std::uint64_t>(22, 13 + 2 * g) + 11});
  }
  return cases;
}

}  // namespace ppf_test
