// Module1: three plain helper routines over the platform layer, used by the window's handlers.
// None keeps state between calls.
#pragma once

#include <cstdint>
#include <string>

#include "drovane/platform.h"

namespace drovane {

// A top-level window whose whole title equals `title`, letter case ignored, hidden windows
// included; 0 when there is none. No trap of its own: a platform failure reaches the caller.
std::uintptr_t FindWindowByTitle(System& system, const std::string& title);

// The short form of `path`: empty text when a one-name listing (which ignores folders, hidden and
// system files) does not find it, or when the platform cannot shorten it. Fetched whole, however
// long. Where the volume keeps no short names it is the path itself, spaces included. Never throws.
std::string ShortPathOf(System& system, const std::string& path);

// True when the platform can report the attributes of `path` (a file or a folder, hidden or not).
// Never throws.
bool FileExists(System& system, const std::string& path);

}  // namespace drovane
