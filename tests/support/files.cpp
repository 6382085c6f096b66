// Files for tests.
#include "testsupport/files.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testsupport {

TempDir::TempDir(const std::string& prefix) {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset; otherwise the folder would land in the root directory.
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" +
                        prefix + "-XXXXXX";
  // mkdtemp replaces the X's inside the string it is given, so pattern holds the real folder name
  // afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing, which in a destructor would end
  // the program.
  std::filesystem::remove_all(path_, ignored);
}

namespace {

void Write(const std::string& path, const char* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data, static_cast<std::streamsize>(size));
  if (!out) throw std::runtime_error("cannot write " + path);
}

template <typename Container>
Container Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  // Stream buffer iterators copy raw characters, whitespace included, and an empty file gives an
  // empty container.
  return Container(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

void WriteFile(const std::string& path, const Bytes& bytes) {
  Write(path, reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

void WriteText(const std::string& path, const std::string& text) {
  Write(path, text.data(), text.size());
}

Bytes ReadFile(const std::string& path) { return Read<Bytes>(path); }

std::string ReadText(const std::string& path) { return Read<std::string>(path); }

bool Exists(const std::string& path) {
  std::error_code ignored;
  // symlink_status looks at the link itself rather than its target, and a missing path answers
  // false instead of throwing.
  return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

}  // namespace testsupport
