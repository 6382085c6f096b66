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

// A path as the wide file calls take it. Paths of MAX_PATH - 12 characters or more (the lowest
// limit, a folder's) go in the extended form: made absolute and canonical first, since that
// form is taken literally, then prefixed with \\?\ (\\?\UNC\ for a network path), so that they
// work whether or not the system has long paths enabled. Shorter paths, paths already in the
// \\?\ or \\.\ form, and paths that cannot be made absolute are only widened.
std::wstring WidePath(const std::string& utf8);
std::wstring ExtendedPath(const std::wstring& wide);
// A path from the system in the form the user knows: the \\?\ or \\?\UNC\ prefix of an
// extended drive or network path taken off. Other paths are returned as they are.
std::wstring PlainPath(const std::wstring& wide);

}  // namespace utf16
