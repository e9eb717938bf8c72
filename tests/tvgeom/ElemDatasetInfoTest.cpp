// The dataset-info record.
#include "support/TvTestSupport.h"
#include "tvgeom/ElemDatasetInfo.h"

#include <cstring>
#include <limits>

namespace {

// Compares two records getter by getter. The EXPECT macros do not stop at the first difference, so
// one run reports all the members that were lost. A member added to the record has to be added
// here and in FilledRecord, or the copy test will not notice it.
void ExpectSameRecord(const CElemDatasetInfo& a, const CElemDatasetInfo& b)
{
    EXPECT_EQ(a.GetType(), b.GetType());
    EXPECT_TRUE(a.GetBounds() == b.GetBounds());
    EXPECT_TRUE(a.GetIndexedBounds() == b.GetIndexedBounds());
    EXPECT_EQ(a.GetMinZ(), b.GetMinZ());
    EXPECT_EQ(a.GetMaxZ(), b.GetMaxZ());
    EXPECT_EQ(a.IsValidExtremum(), b.IsValidExtremum());
    EXPECT_EQ(a.GetElementCount(), b.GetElementCount());
    EXPECT_EQ(a.GetRecordCount(), b.GetRecordCount());
    EXPECT_EQ(a.GetNextID(), b.GetNextID());
    EXPECT_EQ(a.GetOptions(), b.GetOptions());
    EXPECT_EQ(a.HasStyle(), b.HasStyle());
    EXPECT_EQ(a.GetCharset(), b.GetCharset());
    EXPECT_EQ(a.GetEncType(), b.GetEncType());
    EXPECT_EQ(a.IsZipped(), b.IsZipped());
    EXPECT_EQ(a.HasPyramid(), b.HasPyramid());
    EXPECT_EQ(a.GetToleranceFuzzy(), b.GetToleranceFuzzy());
    EXPECT_EQ(a.GetToleranceDangle(), b.GetToleranceDangle());
    EXPECT_EQ(a.GetToleranceNodeSnap(), b.GetToleranceNodeSnap());
    EXPECT_EQ(a.GetToleranceSmallPolygon(), b.GetToleranceSmallPolygon());
    EXPECT_EQ(a.GetToleranceGrain(), b.GetToleranceGrain());
    EXPECT_EQ(a.IsModified(), b.IsModified());
}

// Builds a record whose values differ from the defaults, so that a member left out of a copy shows
// up. The bounds have to be set before SetToleranceToDefault, which derives the tolerances from
// them: the sides are 10 and 30, so the fuzzy tolerance becomes 30 / 1000000 = 0.00003.
CElemDatasetInfo FilledRecord()
{
    CElemDatasetInfo info;
    info.SetType(CElemDatasetInfo::LineM);
    info.SetBounds(CRect2D(100.0, 50.0, 110.0, 20.0));
    info.SetIndexedBounds(CRect2D(99.0, 51.0, 111.0, 19.0));
    info.SetMinZ(-12.5);
    info.SetMaxZ(8848.0);
    info.SetExtremumValid(1);
    info.SetElementCount(250);
    info.SetRecordCount(251);
    info.SetNextID(300);
    info.SetOptions(0x100000 | 4);
    info.SetStyleFlag(1);
    info.SetCharset(0);
    info.SetEncType(11);
    info.SetZippedFlag(1);
    info.SetPyramidFlag(1);
    info.SetToleranceToDefault();
    // Has to follow the reset above, which would otherwise overwrite it with 30 / 1000 = 0.03.
    info.SetToleranceGrain(0.5);
    info.SetModifiedFlag(1);
    return info;
}

}  // namespace

TEST(ElemDatasetInfo, Defaults)
{
    CElemDatasetInfo info;
    EXPECT_EQ(CElemDatasetInfo::Tabular, info.GetType());
    EXPECT_TRUE(info.GetBounds().IsRectNull());
    EXPECT_TRUE(info.GetIndexedBounds().IsRectNull());
    EXPECT_EQ(0.0, info.GetMinZ());
    EXPECT_EQ(0.0, info.GetMaxZ());
    EXPECT_EQ(0, info.IsValidExtremum());
    EXPECT_EQ(0, info.GetElementCount());
    EXPECT_EQ(0, info.GetRecordCount());
    EXPECT_EQ(1, info.GetNextID());
    EXPECT_EQ(0u, info.GetOptions());
    EXPECT_EQ(0, info.HasStyle());
    EXPECT_EQ(134, info.GetCharset());
    EXPECT_EQ(0, info.GetEncType());
    EXPECT_EQ(0, info.IsZipped());
    EXPECT_EQ(0, info.HasPyramid());
    EXPECT_EQ(1, info.IsToleranceEmpty());
    EXPECT_EQ(0.0, info.GetToleranceFuzzy());
    EXPECT_EQ(0, info.IsModified());
}

TEST(ElemDatasetInfo, TypeCodes)
{
    const struct {
        CElemDatasetInfo::Type type;
        int code;
    } codes[] = {
        {CElemDatasetInfo::Tabular, 0},  {CElemDatasetInfo::Point, 1},     {CElemDatasetInfo::Line, 3},
        {CElemDatasetInfo::Network, 4},  {CElemDatasetInfo::Region, 5},    {CElemDatasetInfo::Parcel, 6},
        {CElemDatasetInfo::Text, 7},     {CElemDatasetInfo::Traverse, 33}, {CElemDatasetInfo::LineM, 35},
        {CElemDatasetInfo::Image, 81},   {CElemDatasetInfo::MrSID, 82},    {CElemDatasetInfo::Grid, 83},
        {CElemDatasetInfo::DEM, 84},     {CElemDatasetInfo::ECW, 85},      {CElemDatasetInfo::PointZ, 101},
        {CElemDatasetInfo::LineZ, 103},  {CElemDatasetInfo::RegionZ, 105}, {CElemDatasetInfo::TextZ, 107},
        {CElemDatasetInfo::PointGL, 137}, {CElemDatasetInfo::TIN, 139},    {CElemDatasetInfo::CAD, 149},
    };
    for (const auto& c : codes)
        EXPECT_EQ(c.code, static_cast<int>(c.type));
}

TEST(ElemDatasetInfo, OptionsAreBitsAddedAndCleared)
{
    CElemDatasetInfo info;
    info.SetOptions(4);
    info.SetOptions(0x100000);
    // The second call adds its bit to the first: 4 | 0x100000 = 0x100004.
    EXPECT_EQ(0x100004u, info.GetOptions());
    EXPECT_EQ(1, info.HasFlag(4));
    EXPECT_EQ(1, info.HasFlag(0x100004));
    // HasFlag wants all the bits of the mask. 0x100005 also asks for bit 0, which is not set, so
    // the answer is 0; an empty mask asks for nothing and gives 1.
    EXPECT_EQ(0, info.HasFlag(0x100005));
    EXPECT_EQ(1, info.HasFlag(0));

    // The mask may name bits that were not set: 0x80 is simply ignored, 0x100000 is cleared, and 4
    // stays.
    EXPECT_EQ(1, info.UnRegisterOption(0x100000 | 0x80));
    EXPECT_EQ(4u, info.GetOptions());
    EXPECT_EQ(0, info.HasFlag(0x100000));
    EXPECT_EQ(0, info.IsModified());  // the owner marks the record
}

// A flag setter turns a nonzero argument, negative ones included, into 1. Code that compares a
// flag with 1, as these tests do, depends on that.
TEST(ElemDatasetInfo, FlagsAreZeroOrOne)
{
    CElemDatasetInfo info;
    info.SetExtremumValid(7);
    info.SetStyleFlag(-1);
    info.SetZippedFlag(2);
    info.SetPyramidFlag(9);
    info.SetModifiedFlag(5);
    EXPECT_EQ(1, info.IsValidExtremum());
    EXPECT_EQ(1, info.HasStyle());
    EXPECT_EQ(1, info.IsZipped());
    EXPECT_EQ(1, info.HasPyramid());
    EXPECT_EQ(1, info.IsModified());
    info.SetZippedFlag(0);
    EXPECT_EQ(0, info.IsZipped());
}

// Unlike the data source record, where a setter marks the record itself, this one is marked only
// through SetModifiedFlag. Code that changes it has to set the flag as well.
TEST(ElemDatasetInfo, SettersLeaveTheModifiedFlagAlone)
{
    CElemDatasetInfo info;
    info.SetBounds(CRect2D(0, 10, 10, 0));
    info.SetMinZ(1.0);
    info.SetMaxZ(2.0);
    info.SetCharset(0);
    info.SetZippedFlag(1);
    info.SetEncType(8);
    info.SetToleranceFuzzy(0.1);
    info.SetToleranceToDefault();
    EXPECT_EQ(0, info.IsModified());
}

// A setter returns the value held after the call, so a refused argument shows as the old value
// coming back.
TEST(ElemDatasetInfo, ToleranceSettersStoreOnlyNonNegativeValues)
{
    using Setter = double (CElemDatasetInfo::*)(double);
    using Getter = double (CElemDatasetInfo::*)() const;
    const struct {
        const char* name;
        Setter set;
        Getter get;
    } tolerances[] = {
        {"fuzzy", &CElemDatasetInfo::SetToleranceFuzzy, &CElemDatasetInfo::GetToleranceFuzzy},
        {"dangle", &CElemDatasetInfo::SetToleranceDangle, &CElemDatasetInfo::GetToleranceDangle},
        {"node snap", &CElemDatasetInfo::SetToleranceNodeSnap, &CElemDatasetInfo::GetToleranceNodeSnap},
        {"small polygon", &CElemDatasetInfo::SetToleranceSmallPolygon, &CElemDatasetInfo::GetToleranceSmallPolygon},
        {"grain", &CElemDatasetInfo::SetToleranceGrain, &CElemDatasetInfo::GetToleranceGrain},
    };
    for (const auto& t : tolerances) {
        SCOPED_TRACE(t.name);
        CElemDatasetInfo info;
        // The inner parentheses are required: a call binds tighter than .* does.
        EXPECT_EQ(2.5, (info.*t.set)(2.5));
        EXPECT_EQ(2.5, (info.*t.get)());
        EXPECT_EQ(2.5, (info.*t.set)(-1.0));
        // Comparisons with NaN are false, so a guard written as "refuse if below zero" would let
        // it in; the value has to be accepted only if it is at least zero.
        EXPECT_EQ(2.5, (info.*t.set)(std::numeric_limits<double>::quiet_NaN()));
        EXPECT_EQ(2.5, (info.*t.get)());
        EXPECT_EQ(0.0, (info.*t.set)(0.0));
        EXPECT_EQ(0.0, (info.*t.get)());
    }
}

// The side is the larger of width and height without regard to sign, and 1 when it is zero or not
// finite. For the bounds (100, 50, 110, 20) the width is 10 and the height 30, so 30 is used; in
// the last case max - (-max) overflows to infinity.
TEST(ElemDatasetInfo, DefaultTolerancesFollowTheLargerSideOfTheBounds)
{
    const struct {
        const char* what;
        CRect2D bounds;
        double side;
    } cases[] = {
        {"wider than high", CRect2D(0, 1000, 2000, 0), 2000.0},
        {"higher than wide", CRect2D(100, 50, 110, 20), 30.0},
        {"sides in the wrong order", CRect2D(2000, 0, 0, 1000), 2000.0},
        {"null bounds", CRect2D(), 1.0},
        {"a single point", CRect2D(5, 5, 5, 5), 1.0},
        {"no finite extent", CRect2D(-std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
                                     std::numeric_limits<double>::max(), -std::numeric_limits<double>::max()),
         1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CElemDatasetInfo info;
        info.SetBounds(c.bounds);
        info.SetToleranceToDefault();
        // For a side of 2000 this gives 0.002 for fuzzy, 0.2 for node snap and dangle, and 2 for
        // grain.
        EXPECT_DOUBLE_EQ(c.side / 1000000.0, info.GetToleranceFuzzy());
        EXPECT_DOUBLE_EQ(c.side / 10000.0, info.GetToleranceNodeSnap());
        EXPECT_DOUBLE_EQ(c.side / 10000.0, info.GetToleranceDangle());
        EXPECT_DOUBLE_EQ(c.side / 1000.0, info.GetToleranceGrain());
        // An area, so it grows with the square of the side: 2000 * 2000 / 1e8 = 0.04, which is the
        // node snap of 0.2 squared.
        EXPECT_DOUBLE_EQ(c.side * c.side / 1e8, info.GetToleranceSmallPolygon());
        // Callers reset the tolerances when the fuzzy one is below 1e-10 and
        // read it again: the default must then be above it.
        EXPECT_GE(info.GetToleranceFuzzy(), 1e-10);
        EXPECT_EQ(0, info.IsToleranceEmpty());
    }
}

TEST(ElemDatasetInfo, EmptyTolerance)
{
    CElemDatasetInfo info;
    info.SetBounds(CRect2D(0, 100, 100, 0));
    info.SetToleranceToDefault();
    info.EmptyTolerance();
    EXPECT_EQ(1, info.IsToleranceEmpty());
    EXPECT_EQ(0.0, info.GetToleranceNodeSnap());
    // One tolerance is enough to make the set not empty.
    info.SetToleranceSmallPolygon(1e-9);
    // The set counts as empty only when the tolerances are zero; a value as small as 1e-9 is not
    // rounded away.
    EXPECT_EQ(0, info.IsToleranceEmpty());
}

TEST(ElemDatasetInfo, CopiesHoldEveryMember)
{
    const CElemDatasetInfo original = FilledRecord();
    CElemDatasetInfo copy(original);
    ExpectSameRecord(original, copy);

    // Built first and assigned afterwards, so that the assignment operator runs and not the copy
    // constructor.
    CElemDatasetInfo assigned;
    assigned = original;
    ExpectSameRecord(original, assigned);

    // Engines copy the record byte for byte.
    CElemDatasetInfo bytes;
    // This holds only while the record has no member that owns memory. With a string or a pointer
    // to owned data inside, both records would refer to one buffer and release it twice.
    std::memcpy(static_cast<void*>(&bytes), &original, sizeof original);
    ExpectSameRecord(original, bytes);

    // The copies are independent.
    copy.SetToleranceFuzzy(9.0);
    copy.UnRegisterOption(4);
    EXPECT_NE(9.0, original.GetToleranceFuzzy());
    EXPECT_EQ(1, original.HasFlag(4));
}
