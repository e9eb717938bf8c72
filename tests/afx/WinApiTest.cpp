/*
 * Checks the Windows calls this library offers on a POSIX system: rounding division, code page and
 * language, memory figures, text conversion, temporary files and the tick count. Results are
 * compared with fixed values, or with limits where the machine decides. The language and memory
 * tests override settings of the whole process and give them back by setting 0 at the end. A new
 * test that overrides one must do the same, or later tests see its value.
 */
#include "afx/afx.h"
#include "support/TvTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>

namespace {

TEST(MulDiv, RoundsHalfAwayFromZero)
{
    // The product needs more than 32 bits: 0x7FFFFFFF * 2 / 2 must come back whole. A result of -1
    // reports failure but is also an ordinary answer, as in -1 * 1 / 2, so a caller can't tell
    // them apart by the value alone.
    struct Case {
        int a, b, c, expected;
    } cases[] = {
        {100, 1, 3, 33},      // 33.33
        {100, 2, 3, 67},      // 66.67
        {1, 1, 2, 1},         // 0.5 -> 1
        {-1, 1, 2, -1},       // -0.5 -> -1
        {3, 1, -2, -2},       // -1.5 -> -2
        {-3, -1, 2, 2},       // 1.5 -> 2
        {5, 2, 4, 3},         // 2.5 -> 3
        {0, 7, 9, 0},
        {100, 50, 50, 100},
        {0x7FFFFFFF, 2, 2, 0x7FFFFFFF},  // no intermediate overflow
        {7, 3, 0, -1},                   // zero divisor
        {0x7FFFFFFF, 2, 1, -1},          // result beyond int
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, MulDiv(c.a, c.b, c.c)) << c.a << "*" << c.b << "/" << c.c;
}

TEST(WinApi, CodePageIs936AndLanguageIsSettable)
{
    EXPECT_EQ(936u, GetACP());
    EXPECT_EQ(0x0804, GetUserDefaultLangID());
    TvSetUserDefaultLangID(0x041D);  // Swedish
    EXPECT_EQ(0x041D, GetUserDefaultLangID());
    EXPECT_EQ(LANG_SWEDISH, PRIMARYLANGID(GetUserDefaultLangID()));
    // 0 is no language here; it brings back the default.
    TvSetUserDefaultLangID(0);
    EXPECT_EQ(0x0804, GetUserDefaultLangID());
}

TEST(WinApi, MemoryStatusIsSettable)
{
    MEMORYSTATUS ms;
    GlobalMemoryStatus(&ms);
    EXPECT_GT(ms.dwTotalPhys, 0u);  // read from the machine
    TvSetMemoryStatus(64ull << 20, 16ull << 20);
    GlobalMemoryStatus(&ms);
    EXPECT_EQ(64ull << 20, ms.dwTotalPhys);
    EXPECT_EQ(16ull << 20, ms.dwAvailPhys);
    // Zeros bring back the machine's own figures.
    TvSetMemoryStatus(0, 0);
    GlobalMemoryStatus(&ms);
    EXPECT_NE(64ull << 20, ms.dwTotalPhys);
}

TEST(WinApi, CodePageConversionRoundTrips)
{
    const char* gbk = "北京市海淀区";
    // A length of -1 means the source ends at its NUL, which is then counted. With no buffer the
    // call only returns the size needed, so each conversion is made in two calls.
    int n = MultiByteToWideChar(CP_ACP, 0, gbk, -1, nullptr, 0);
    ASSERT_EQ(7, n);  // six characters and the NUL
    std::wstring w(static_cast<size_t>(n), L'\0');
    ASSERT_EQ(n, MultiByteToWideChar(CP_ACP, 0, gbk, -1, &w[0], n));
    EXPECT_EQ(L'\x5317', w[0]);  // 北

    int m = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(m), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, &utf8[0], m, nullptr, nullptr);
    EXPECT_EQ(std::string(u8"北京市海淀区") + '\0', utf8);

    // A buffer that is too small fails rather than overflowing.
    wchar_t small[2];
    // Seven characters are needed and two fit, so the result is 0; an unknown code page gives 0 as
    // well.
    EXPECT_EQ(0, MultiByteToWideChar(CP_ACP, 0, gbk, -1, small, 2));
    EXPECT_EQ(0, MultiByteToWideChar(12345, 0, gbk, -1, nullptr, 0));
}

TEST(WinApi, TempFilesAreUniqueAndDeletable)
{
    char dir[MAX_PATH];
    DWORD n = GetTempPath(MAX_PATH, dir);
    ASSERT_GT(n, 0u);
    EXPECT_EQ('/', dir[n - 1]);

    char a[MAX_PATH], b[MAX_PATH];
    // The name is built from the first three letters of the prefix and the number in hexadecimal:
    // "Thumb" and 3000 give "ThuBB8". The second call must avoid the file the first one made.
    ASSERT_NE(0u, GetTempFileName(dir, "Thumb", 3000, a));
    ASSERT_NE(0u, GetTempFileName(dir, "Thumb", 3000, b));
    EXPECT_STRNE(a, b);  // a fixed number still gives distinct files
    EXPECT_NE(nullptr, std::strstr(a, "/ThuBB8"));
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributes(a));
    EXPECT_TRUE(SetFileAttributes(a, FILE_ATTRIBUTE_READONLY));
    // Root may write to the file whatever its mode, so the read-only check is waived for it.
    EXPECT_TRUE(GetFileAttributes(a) & FILE_ATTRIBUTE_READONLY || getuid() == 0);
    EXPECT_TRUE(SetFileAttributes(a, FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(DeleteFile(a));
    EXPECT_TRUE(DeleteFile(b));
    EXPECT_FALSE(DeleteFile(a));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributes(a));
    EXPECT_TRUE(GetFileAttributes(dir) & FILE_ATTRIBUTE_DIRECTORY);
}

TEST(WinApi, TickCountAdvances)
{
    DWORD a = GetTickCount();
    // Sleeps 20 ms but asks for only 10, to allow for a coarse clock. The unsigned difference
    // stays right if the counter wraps between the readings.
    usleep(20000);
    DWORD b = GetTickCount();
    EXPECT_GE(static_cast<DWORD>(b - a), 10u);
}

}  // namespace
