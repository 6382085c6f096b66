// UTF-8 <-> UTF-16 at the edge of the Win32 calls (Windows builds only).
#pragma once

#include <string>

namespace ppf {

std::wstring Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::wstring& text);

}  // namespace ppf
