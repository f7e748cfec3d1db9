// Windows: how a UTF-8 path reaches the wide-character calls. Shared by the library's
// Windows file code and the programs' Windows console code, so that both name every
// file alike. Windows only.
#ifndef D88_WIN32_PATH_H
#define D88_WIN32_PATH_H

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <climits>
#include <string>
#include <string_view>

namespace d88::win32 {

// UTF-8 as UTF-16, so that every file name opens whatever the system's code page;
// empty for text that is not UTF-8.
inline std::wstring widen(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int size = static_cast<int>(std::min<size_t>(utf8.size(), INT_MAX));
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
    if (n <= 0) return {};
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide.data(), n);
    return wide;
}

// A path as the wide-character calls take it. A long one (240 characters or more) is
// made absolute and given the \\?\ prefix, which lifts the 260-character limit; a
// network path becomes \\?\UNC\..., and one that has a \\?\ or \\.\ prefix keeps it.
// Empty for a path that is not UTF-8.
inline std::wstring native_path(std::string_view utf8) {
    std::wstring path = widen(utf8);
    if (path.size() < 240) return path;
    DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0) return path;
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
    full.resize(n);
    if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) return full;
    if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

}  // namespace d88::win32

#endif  // D88_WIN32_PATH_H
