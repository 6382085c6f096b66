// The program's resource "CUSTOM" 101: the executable image of our patch creator, linked into
// the program when it is built.
#pragma once

#include <cstddef>
#include <cstdint>

namespace drovane {

struct ToolImageBytes {
  const std::uint8_t* data;
  std::size_t size;
};

// The embedded bytes, valid for the life of the process.
ToolImageBytes EmbeddedToolImage();

}  // namespace drovane
