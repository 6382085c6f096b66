// Pulls the patch creator's executable into the program's read-only data at link time. The
// build copies the freshly built patch creator to DROVANE_TOOL_IMAGE_FILE and rebuilds this
// file whenever that copy changes.
#include "tool_image.h"

#ifndef DROVANE_TOOL_IMAGE_FILE
#error "DROVANE_TOOL_IMAGE_FILE must name the patch creator's executable"
#endif

__asm__(
    ".pushsection .rodata.drovane_tool_image, \"a\", @progbits\n"
    ".balign 16\n"
    ".type drovane_tool_image_begin, @object\n"
    "drovane_tool_image_begin:\n"
    ".incbin \"" DROVANE_TOOL_IMAGE_FILE "\"\n"
    "drovane_tool_image_end:\n"
    ".popsection\n");

extern "C" {
extern const std::uint8_t drovane_tool_image_begin[];
extern const std::uint8_t drovane_tool_image_end[];
}

namespace drovane {

ToolImageBytes EmbeddedToolImage() {
  return {drovane_tool_image_begin,
          static_cast<std::size_t>(drovane_tool_image_end - drovane_tool_image_begin)};
}

}  // namespace drovane
