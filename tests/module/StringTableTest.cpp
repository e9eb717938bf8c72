/*
 * Checks the core library's string table and the module registrations its lookups depend on. The
 * string tests go from which ids exist to their exact bytes; the registration tests count the core
 * module's entries as InittvcoreDLL and DllMain add or remove them. That count is shared by the
 * whole process, so a test that changes it must leave the module registered for the tests after
 * it.
 */
#include "module/StringTable.h"
#include "module/TvModule.h"
#include "support/TvTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(StringTable, EveryIdButTheUnusedOneIsPresent)
{
    // Ids 13101 to 13342 are 242 numbers; 13224 has no text, which leaves 241.
    EXPECT_EQ(241, tv::CoreStringCount());
    for (UINT id = 13101; id <= 13342; ++id) {
        CString text;
        BOOL found = text.LoadString(id);
        if (id == 13224) {
            EXPECT_FALSE(found);
            EXPECT_TRUE(text.IsEmpty());
        } else {
            EXPECT_TRUE(found) << id;
            EXPECT_FALSE(text.IsEmpty()) << id;
        }
    }
    CString none;
    EXPECT_FALSE(none.LoadString(13100));
    EXPECT_FALSE(none.LoadString(13343));
}

TEST(StringTable, TextsAreGbkBytes)
{
    struct Case {
        UINT id;
        const char* gbkHex;  // the text's bytes in code page 936
    } cases[] = {
        {13104, "B4F2BFAACAFDBEDDBCAFCAA7B0DC"},  // 打开数据集失败
        {13114, "D5FDD4DAB4A6C0ED202825642F2564292E2E2E"},
        {13216, "A1E3"},                          // °
        {13217, "A1E5"},                          // ″
        {13218, "A1E4"},                          // ′
    };
    for (const Case& c : cases) {
        CString text;
        ASSERT_TRUE(text.LoadString(c.id));
        std::string hex;
        char b[3];
        for (int i = 0; i < text.GetLength(); ++i) {
            // Without the cast, a signed char such as B4 would widen to FFFFFFB4 and be cut to FF
            // in the three-byte buffer.
            std::snprintf(b, sizeof b, "%02X", static_cast<unsigned char>(text[i]));
            hex += b;
        }
        EXPECT_EQ(std::string(c.gbkHex), hex) << c.id;
    }
}

TEST(StringTable, TextsWithQuotesAndLineBreaks)
{
    // Line breaks must match exactly: 13131 has carriage return and line feed, 13152 a bare line
    // feed.
    CString t;
    ASSERT_TRUE(t.LoadString(13115));
    EXPECT_EQ(CString(" 字符串里包含了非法的字符或系统前缀 (\"Tv\")."), t);
    ASSERT_TRUE(t.LoadString(13131));
    EXPECT_EQ(CString("测量员:      \r\n\r\n绘图员:     \r\n\r\n检查员:      "), t);
    ASSERT_TRUE(t.LoadString(13152));
    EXPECT_EQ(CString("剪裁边界和影像边界没有相交部分，\n剪裁操作失败！"), t);
    ASSERT_TRUE(t.LoadString(13222));
    EXPECT_EQ(CString("数据集导出为 Talvoren Image File (QIT)"), t);
    ASSERT_TRUE(t.LoadString(13332));
    EXPECT_EQ(CString("沿着[%s]，朝%s行走%lf%s，在第%d个路口%s进入[%s]"), t);
}

TEST(StringTable, CompanionTextsComeFromTheBaseLibrary)
{
    // These ids lie outside the range tested above; their presence is checked, not their wording.
    for (UINT id : {31332u, 31333u, 31334u}) {
        CString t;
        EXPECT_TRUE(t.LoadString(id)) << id;
    }
}

TEST(ModuleRegistration, LoadRegistersOnceAndInitAddsMore)
{
    HMODULE core = tv::CoreModuleHandle();
    int before = TvGetModuleRegistrationCount(core);
    EXPECT_GE(before, 1);  // the load registered the library

    CDynLinkLibrary* a = InittvcoreDLL();
    CDynLinkLibrary* b = InittvcoreDLL();
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    EXPECT_NE(a, b);
    EXPECT_EQ(before + 2, TvGetModuleRegistrationCount(core));

    char buf[64];
    EXPECT_GT(AfxLoadString(13104, buf, sizeof buf), 0);
    EXPECT_STREQ("打开数据集失败", buf);
    // A short buffer gets a cut, terminated text.
    EXPECT_EQ(3, AfxLoadString(13104, buf, 4));
    // The size counts bytes and includes the terminator: 4 leaves B4 F2 BF, a cut inside the
    // second character.
    EXPECT_EQ('\0', buf[3]);

    // Deleting the two objects removes their registrations and brings the count back to its
    // starting value.
    delete b;
    delete a;
    EXPECT_EQ(before, TvGetModuleRegistrationCount(core));
}

TEST(ModuleRegistration, ThreadNotificationsChangeNothing)
{
    HMODULE core = tv::CoreModuleHandle();
    int before = TvGetModuleRegistrationCount(core);
    EXPECT_EQ(1, DllMain(core, DLL_THREAD_ATTACH, nullptr));
    EXPECT_EQ(1, DllMain(core, DLL_THREAD_DETACH, nullptr));
    EXPECT_EQ(before, TvGetModuleRegistrationCount(core));
}

TEST(ModuleRegistration, AttachFailsWithoutAModule)
{
    EXPECT_EQ(0, DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr));
}

TEST(ModuleRegistration, TerminationRemovesTheModulesRegistrations)
{
    HMODULE core = tv::CoreModuleHandle();
    InittvcoreDLL();
    ASSERT_GE(TvGetModuleRegistrationCount(core), 2);
    // One detach drops all the module's registrations, including the one just added, so the lookup
    // below fails.
    EXPECT_EQ(1, DllMain(core, DLL_PROCESS_DETACH, nullptr));
    EXPECT_EQ(0, TvGetModuleRegistrationCount(core));
    CString t;
    EXPECT_FALSE(t.LoadString(13104));
    // Loading again restores the registration.
    EXPECT_EQ(1, DllMain(core, DLL_PROCESS_ATTACH, nullptr));
    // Exactly one registration returns, however many there were before.
    EXPECT_EQ(1, TvGetModuleRegistrationCount(core));
    EXPECT_TRUE(t.LoadString(13104));
}

}  // namespace
