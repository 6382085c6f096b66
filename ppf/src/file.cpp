// What files do alike on every platform, over the two transfer primitives of each.
#include <utility>

#include "ppf/file.h"

namespace ppf {

File::~File() { Close(); }

File::File(File&& o) noexcept { *this = std::move(o); }

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    Close();
    handle_ = o.handle_;
    size_ = o.size_;
    id_ = o.id_;
    writable_ = o.writable_;
    o.handle_ = -1;
  }
  return *this;
}

bool File::ReadAt(std::uint64_t offset, void* buffer, std::size_t n) const {
  auto* p = static_cast<unsigned char*>(buffer);
  while (n > 0) {
    const std::ptrdiff_t got = ReadSomeAt(offset, p, n);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

bool File::WriteAt(std::uint64_t offset, const void* buffer, std::size_t n) {
  const auto* p = static_cast<const unsigned char*>(buffer);
  while (n > 0) {
    const std::ptrdiff_t put = WriteSomeAt(offset, p, n);
    if (put <= 0) return false;
    p += put;
    n -= static_cast<std::size_t>(put);
    offset += static_cast<std::uint64_t>(put);
    if (offset > size_) size_ = offset;
  }
  return true;
}

}  // namespace ppf
