// UTF-8 <-> UTF-16 through the Win32 converters.
#include "ppf/utf16_win.h"

#include <windows.h>

namespace ppf {

// Both directions call the Win32 converter twice: once without a buffer for the length needed,
// then into a string of that length. Passing the source's length keeps embedded nulls and adds no
// terminator. Empty text returns early, since the converters reject a length of zero.
std::wstring Utf8ToWide(const std::string& text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                    nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string WideToUtf8(const std::wstring& text) {
  if (text.empty()) return {};
  // The last two arguments must be null for CP_UTF8.
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                    nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

}  // namespace ppf
