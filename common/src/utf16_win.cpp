// UTF-8 <-> UTF-16 through the Win32 converters.
#include "common/utf16.h"

#include <windows.h>

#include <climits>
#include <cwchar>

namespace utf16 {

// Converts text between UTF-8 and UTF-16 and puts long paths into and out of the extended form.
// Each conversion asks the Win32 converter for the length first, then fills a string of that size;
// the explicit counts keep embedded nulls and add no terminator. Empty text returns early because
// the converters fail on a zero count, and text over INT_MAX gives empty text. WidePath chains
// widening and extending, while PlainPath reverses the prefixing.
std::wstring Widen(const std::string& utf8) {
  if (utf8.empty() || utf8.size() > INT_MAX) return {};
  const int size = static_cast<int>(utf8.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
  return wide;
}

std::string Narrow(const wchar_t* wide, std::size_t length) {
  if (length == 0 || length > INT_MAX) return {};
  const int size = static_cast<int>(length);
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, size, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, size, utf8.data(), bytes, nullptr, nullptr);
  return utf8;
}

std::string Narrow(const std::wstring& wide) { return Narrow(wide.data(), wide.size()); }

namespace {

// CreateDirectoryW's limit; files have a few characters more.
constexpr std::size_t kExtendFrom = MAX_PATH - 12;

bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
  return text.compare(0, std::wcslen(prefix), prefix) == 0;
}

bool IsDrivePath(const std::wstring& path) {
  return path.size() >= 3 && ((path[0] >= L'A' && path[0] <= L'Z') ||
                              (path[0] >= L'a' && path[0] <= L'z')) &&
         path[1] == L':' && path[2] == L'\\';
}

}  // namespace

std::wstring ExtendedPath(const std::wstring& wide) {
  if (wide.size() < kExtendFrom) return wide;
  if (StartsWith(wide, L"\\\\?\\") || StartsWith(wide, L"\\\\.\\")) return wide;
  // Without a buffer the call counts the terminating null; on success the second call does not, so
  // `length` must be below `needed`.
  const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return wide;
  std::wstring full(needed, L'\0');
  const DWORD length = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return wide;
  full.resize(length);
  if (IsDrivePath(full)) return L"\\\\?\\" + full;
  // The two leading backslashes give way to the prefix: \\server\share\f becomes
  // \\?\UNC\server\share\f.
  if (StartsWith(full, L"\\\\") && full.size() > 2) return L"\\\\?\\UNC\\" + full.substr(2);
  return wide;
}

std::wstring WidePath(const std::string& utf8) { return ExtendedPath(Widen(utf8)); }

std::wstring PlainPath(const std::wstring& wide) {
  if (StartsWith(wide, L"\\\\?\\UNC\\")) return L"\\\\" + wide.substr(8);
  if (StartsWith(wide, L"\\\\?\\") && IsDrivePath(wide.substr(4))) return wide.substr(4);
  return wide;
}

}  // namespace utf16
