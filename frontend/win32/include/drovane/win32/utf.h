// Conversions between the core's UTF-8 text and the wide text of the Win32 calls.
#pragma once

#include "common/utf16.h"

namespace drovane::win32 {

using utf16::ExtendedPath;
using utf16::Narrow;
using utf16::PlainPath;
using utf16::Widen;
using utf16::WidePath;

}  // namespace drovane::win32
