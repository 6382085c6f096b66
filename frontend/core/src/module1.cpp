// The helper routines of Module1.
#include "drovane/module1.h"

#include <exception>

namespace drovane {

std::uintptr_t FindWindowByTitle(System& system, const std::string& title) {
  return system.FindWindow(title);
}

std::string ShortPathOf(System& system, const std::string& path) {
  try {
    if (system.ListOne(path).empty()) return std::string();
  } catch (const std::exception&) {
    // A listing that fails counts as one that finds nothing.
    return std::string();
  }
  try {
    return system.ShortPathName(path);
  } catch (const std::exception&) {
    return std::string();
  }
}

bool FileExists(System& system, const std::string& path) {
  if (path.empty()) return false;
  try {
    return system.Attributes(path).has_value();
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace drovane
