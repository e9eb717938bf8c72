// The data-source info record.
#include "support/TvTestSupport.h"
#include "tvgeom/ElemDataSourceInfo.h"

// Pins what a new record holds: empty texts, both units at 10000, system and version at 0.
// Building a record is not a change, so the modified flag starts at 0.
TEST(ElemDataSourceInfo, Defaults)
{
    CElemDataSourceInfo info;
    EXPECT_STREQ("", info.GetDescription());
    EXPECT_EQ(10000, info.GetDistanceUnit());
    EXPECT_EQ(10000, info.GetCoordinateUnit());
    EXPECT_EQ(0, info.GetCoordinateSystem());
    EXPECT_EQ(0, info.GetVersion());
    EXPECT_STREQ("", info.GetProjectionString());
    EXPECT_EQ(0, info.IsModified());
}

TEST(ElemDataSourceInfo, EverySetterStoresAndMarksTheRecord)
{
    const struct {
        const char* what;
        // Plain function pointers are enough because the lambdas capture nothing; one with a
        // capture would not convert to them.
        void (*set)(CElemDataSourceInfo&);
        bool (*check)(const CElemDataSourceInfo&);
    } cases[] = {
        {"description", [](CElemDataSourceInfo& i) { i.SetDescription("道路"); },
         [](const CElemDataSourceInfo& i) { return i.GetDescription() == CString("道路"); }},
        {"distance unit", [](CElemDataSourceInfo& i) { i.SetDistanceUnit(10000000); },
         [](const CElemDataSourceInfo& i) { return i.GetDistanceUnit() == 10000000; }},
        {"coordinate unit", [](CElemDataSourceInfo& i) { i.SetCoordinateUnit(0); },
         [](const CElemDataSourceInfo& i) { return i.GetCoordinateUnit() == 0; }},
        {"coordinate system", [](CElemDataSourceInfo& i) { i.SetCoordinateSystem(-1); },
         [](const CElemDataSourceInfo& i) { return i.GetCoordinateSystem() == -1; }},
        {"version", [](CElemDataSourceInfo& i) { i.SetVersion(3002); },
         [](const CElemDataSourceInfo& i) { return i.GetVersion() == 3002; }},
        {"projection text", [](CElemDataSourceInfo& i) { i.SetProjectionString("+proj=longlat"); },
         [](const CElemDataSourceInfo& i) { return i.GetProjectionString() == CString("+proj=longlat"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh record for each case starts with a clear flag, so the 1 seen below can only come
        // from the one setter under test.
        CElemDataSourceInfo info;
        c.set(info);
        EXPECT_TRUE(c.check(info));
        EXPECT_EQ(1, info.IsModified());
        info.SetModifiedFlag(0);
        EXPECT_EQ(0, info.IsModified());
        // Clearing the flag must leave the stored value alone, so the check runs a second time.
        EXPECT_TRUE(c.check(info));
    }
}

TEST(ElemDataSourceInfo, CopiesAreIndependent)
{
    CElemDataSourceInfo info;
    info.SetDescription("a");
    info.SetVersion(2001);
    CElemDataSourceInfo copy(info);
    EXPECT_STREQ("a", copy.GetDescription());
    EXPECT_EQ(2001, copy.GetVersion());
    // The copy takes over the flag as well: the two setters left it at 1 in the source.
    EXPECT_EQ(1, copy.IsModified());
    copy.SetDescription("b");
    EXPECT_STREQ("a", info.GetDescription());
}
