// UTF-8 <-> UTF-16 at the edge of the Win32 calls (Windows builds only). Everything inside the
// programs holds UTF-8; the wide calls get and give UTF-16. Invalid sequences become U+FFFD
// rather than failing, so text typed by a user is never refused.
#pragma once

#include <cstddef>
#include <string>

namespace utf16 {

std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& wide);
std::string Narrow(const wchar_t* wide, std::size_t length);

}  // namespace utf16
