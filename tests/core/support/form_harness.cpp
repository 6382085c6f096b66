// The form on the test backend.
#include "form_harness.h"

#include <sys/stat.h>

namespace drovane::testing {

namespace {

std::string MakeFolder(const TempDir& dir, const std::string& name) {
  const std::string path = dir / name;
  ::mkdir(path.c_str(), 0777);
  return path;
}

}  // namespace

// Members are built in the order the struct declares them: dir before the program folder made
// inside it, the image before the system that takes it, window and system before the form that
// gets both.
FormHarness::FormHarness(const std::string& program_folder_name)
    : program_folder(MakeFolder(dir, program_folder_name)),
      tool_image(RandomBytes(3000, 101)),
      system(tool_image, program_folder),
      form(window, system) {
  window.form = &form;
  form.Form_Load();
}

std::string FormHarness::File(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  const std::string path = dir / name;
  WriteFile(path, bytes);
  return path;
}

void FormHarness::SetPaths(const std::string& original, const std::string& modified) {
  window.SetText(Control::fromtxt, original);
  window.SetText(Control::totxt, modified);
  // Drops everything logged so far, loading included, so the log starts with what the test does
  // next.
  window.log.clear();
}

int FormHarness::TickUntilComplete(int limit) {
  int ticks = 0;
  while (ticks < limit && window.Tick(Timer::CheckIt)) ++ticks;
  // A result equal to limit can mean the timer is still on.
  return ticks;
}

int FormHarness::TickUntilClean(int limit) {
  int ticks = 0;
  while (ticks < limit && window.Tick(Timer::DeletFiles)) ++ticks;
  return ticks;
}

}  // namespace drovane::testing
