// Conversions between the core's UTF-8 text and the wide text of the Win32 calls.
#pragma once

#include <string>

namespace drovane::win32 {

// Invalid sequences become U+FFFD rather than failing: text typed by the user is never refused.
std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& wide);
std::string Narrow(const wchar_t* wide, std::size_t length);

}  // namespace drovane::win32
