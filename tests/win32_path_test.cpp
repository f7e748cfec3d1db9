// Windows: the one rule by which the library and both programs turn a UTF-8 path into
// the path the wide-character calls take.
#include <gtest/gtest.h>

#include <string>

#include "d88_win32_path.h"

namespace {

TEST(Win32Path, ShortPathsAsTheyAreLongOnesAbsoluteWithTheLongPathPrefix) {
    const std::string name(240, 'n');
    const std::wstring wide(240, L'n');
    struct Case {
        std::string path;
        std::wstring native;
    };
    const Case cases[] = {
        {"", L""},
        {"a.d88", L"a.d88"},
        {"dir/a.d88", L"dir/a.d88"},  // short paths go to the calls unchanged
        {"\xE3\x83\x97\xE3\x83\xAC.d88", L"\u30D7\u30EC.d88"},
        {"\xFF.d88", L""},      // not UTF-8
        {"\xE3\x83.d88", L""},  // a character cut short
        {std::string(239, 'n'), std::wstring(239, L'n')},
        {"C:\\" + name, L"\\\\?\\C:\\" + wide},
        {"C:/games/" + name, L"\\\\?\\C:\\games\\" + wide},
        {"C:\\games\\..\\" + name, L"\\\\?\\C:\\" + wide},
        {"\\\\server\\share\\" + name, L"\\\\?\\UNC\\server\\share\\" + wide},
        {"\\\\?\\C:\\" + name, L"\\\\?\\C:\\" + wide},
        {"\\\\.\\C:\\" + name, L"\\\\.\\C:\\" + wide},
    };
    for (const Case& c : cases) EXPECT_EQ(d88::win32::native_path(c.path), c.native) << c.path.substr(0, 24);
}

TEST(Win32Path, ALongRelativePathIsMadeAbsolute) {
    const std::wstring native = d88::win32::native_path(std::string(250, 'r'));
    ASSERT_TRUE(native.starts_with(L"\\\\?\\")) << "no long-path prefix";
    EXPECT_TRUE(native.ends_with(L"\\" + std::wstring(250, L'r')));
    EXPECT_EQ(native.find(L'/'), std::wstring::npos);
}

}  // namespace
