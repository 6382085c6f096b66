// A form on the test backend: a temporary folder with a program folder inside it, a TestSystem
// whose patch creator image is a few known bytes, a FakeWindow whose ticks reach the form, and
// the form itself, loaded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "drovane/form1.h"
#include "fake_window.h"
#include "test_system.h"

namespace drovane::testing {

struct FormHarness {
  // `program_folder_name`: the program folder, created inside the temporary folder.
  explicit FormHarness(const std::string& program_folder_name = "prog");

  TempDir dir;
  std::string program_folder;
  std::vector<std::uint8_t> tool_image;
  TestSystem system;
  FakeWindow window;
  Form1 form;

  // Writes `bytes` to `name` in the temporary folder and returns its path.
  std::string File(const std::string& name, const std::vector<std::uint8_t>& bytes);
  // Puts the two paths into the boxes, as typing would.
  void SetPaths(const std::string& original, const std::string& modified);
  // Ticks CheckIt until it is off (at most `limit` ticks); returns the ticks fired.
  int TickUntilComplete(int limit = 100);
  // Ticks DeletFiles until it is off (at most `limit` ticks); returns the ticks fired.
  int TickUntilClean(int limit = 100);
};

}  // namespace drovane::testing
