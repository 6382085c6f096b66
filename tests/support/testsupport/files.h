// Files for tests: a scratch folder of its own, whole files written and read, a presence test.
// Shared by every test program of the Linux build; failures throw, so that a test cannot go on
// with data it never had.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

using Bytes = std::vector<std::uint8_t>;

// A fresh folder under $TMPDIR (or /tmp), named after `prefix` with a unique end, removed with
// everything in it when the object goes.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "drovane-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // `name` inside the folder.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Creates or truncates `path` and writes all of `bytes`; throws when it cannot.
void WriteFile(const std::string& path, const Bytes& bytes);
void WriteText(const std::string& path, const std::string& text);
// The whole file; throws when it cannot be opened.
Bytes ReadFile(const std::string& path);
std::string ReadText(const std::string& path);
// True when something has the name, a dangling symbolic link included.
bool Exists(const std::string& path);

}  // namespace testsupport
