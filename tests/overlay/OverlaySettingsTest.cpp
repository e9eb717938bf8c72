// The analyst's settings and result fields: tolerance adoption, the field
// lists, the three schemas, field positions and the name shortener.
#include "OverlayFixture.h"

#include "datamodel/TvFieldInfo.h"
#include "tvgeom/tvgeom.h"

using tvtest::FieldNames;
using tvtest::MakeDataset;
using tvtest::OverlayAccess;
using tvtest::TestEngine;

namespace {

using Names = std::vector<std::string>;

// Copies the names in list order, so one comparison checks both which fields are listed and the
// order they stand in.
Names NamesOf(const CTvFieldInfos& infos)
{
    Names out;
    for (int i = 0; i < infos.GetSize(); ++i)
        out.push_back(infos[i].m_strName.GetString());
    return out;
}

// Widens the stored words to int, so a failed comparison prints plain numbers and the expected
// list can be written as a std::vector<int>.
std::vector<int> Positions(const CWordArray& a)
{
    std::vector<int> out;
    for (int i = 0; i < a.GetSize(); ++i)
        out.push_back(a[i]);
    return out;
}

// The names without the bounds and measure columns that the reference engine
// adds to every dataset with geometry.
Names WithoutEngineColumns(const Names& names)
{
    // Matches by substring, not by whole name, because the columns may carry a dataset prefix:
    // "Roads_TvLength" has to go just as "TvLength" does. The order of the remaining names is
    // kept. A user field with one of these words in its name would be dropped as well, so test
    // fields must not use them.
    Names out;
    for (const std::string& n : names)
        if (n.find("TvSdri") == std::string::npos && n.find("TvLength") == std::string::npos &&
            n.find("TvArea") == std::string::npos && n.find("TvPerimeter") == std::string::npos)
            out.push_back(n);
    return out;
}

// Keeps order and duplicates, which matters to the tests that list a name twice or expect the
// result in list order.
CStringArray Strings(std::initializer_list<const char*> names)
{
    CStringArray a;
    for (const char* n : names)
        a.Add(n);
    return a;
}

// Roads (lines, user field NAME) and Zones (regions, user field CODE), with
// an empty line dataset Out as destination.
struct RoadsAndZones {
    // Must stay the first member: the datasets below are made from engine.Source() in their
    // initializers, and members are initialized in the order of declaration.
    TestEngine engine{CTvDataSourceStorage::ekQDB, false};
    CDatasetVector* roads = MakeDataset(engine.Source(), "Roads", CElemDatasetInfo::Line, {{"NAME", dbText, 20}});
    CDatasetVector* zones = MakeDataset(engine.Source(), "Zones", CElemDatasetInfo::Region, {{"CODE", dbLong, 4}});
    CDatasetVector* out = MakeDataset(engine.Source(), "Result", CElemDatasetInfo::Line, {});
};

// A value that is not stored leaves the previous one standing; it does not reset it. The checks
// place the limit between 1e-10, which is ignored, and 2e-10, which is taken.
TEST(OverlaySettings, ToleranceIsStoredOnlyAboveTheZeroOfComparisons)
{
    CTvOverlayAnalyst a;
    EXPECT_EQ(a.GetTolerance(), 0.0);
    a.SetTolerance(1e-10);
    a.SetTolerance(0.0);
    // Zero and negative values take the same path as 1e-10: they are ignored without any error
    // being reported here.
    a.SetTolerance(-5.0);
    EXPECT_EQ(a.GetTolerance(), 0.0);
    a.SetTolerance(2e-10);
    EXPECT_EQ(a.GetTolerance(), 2e-10);
    // Now there is a stored value to lose. The refused 1e-10 must leave 2e-10 in place, so a
    // caller cannot clear the tolerance by passing a tiny number or zero.
    a.SetTolerance(1e-10);
    EXPECT_EQ(a.GetTolerance(), 2e-10);
}

// The analyst starts with tolerance 0, which means "not chosen yet". The first intersect fills it
// from its source dataset, and later calls on the same analyst keep that value whatever their own
// source says. Results of a reused analyst therefore depend on which dataset it saw first.
TEST(OverlaySettings, TheFirstSourcesFuzzyToleranceIsAdoptedAndKept)
{
    RoadsAndZones d;
    std::unique_ptr<CGeoRegion> zone(tvtest::MakeRect(0, 0, 10, 10));
    std::unique_ptr<CGeoLine> road(tvtest::MakeLine({CPoint2D(-5, 5), CPoint2D(15, 5)}));
    tvtest::AddFeature(d.zones, zone.get(), {{"CODE", COleVariant(7L)}});
    tvtest::AddFeature(d.roads, road.get(), {{"NAME", COleVariant(CString("Main"))}});
    // 0.5 and 0.25 are exact in binary, so the tolerances can be compared with EXPECT_EQ instead
    // of a near comparison.
    d.roads->SetToleranceFuzzy(0.5);

    CTvOverlayAnalyst a;
    EXPECT_EQ(a.IntersectDatasets(d.roads, d.zones, d.out, 0, nullptr), 1);
    EXPECT_EQ(a.GetTolerance(), 0.5);

    CDatasetVector* other = MakeDataset(d.engine.Source(), "Other", CElemDatasetInfo::Line, {});
    CDatasetVector* out2 = MakeDataset(d.engine.Source(), "Result2", CElemDatasetInfo::Line, {});
    tvtest::AddFeature(other, road.get());
    // A smaller tolerance than the adopted one. The call below succeeds and still leaves 0.5, so
    // the value is neither replaced nor lowered to the minimum of both.
    other->SetToleranceFuzzy(0.25);
    EXPECT_EQ(a.IntersectDatasets(other, d.zones, out2, 0, nullptr), 1);
    EXPECT_EQ(a.GetTolerance(), 0.5);

    // Even a refused call adopts the tolerance first.
    CTvOverlayAnalyst b;
    // The null destination makes the call return 0, but the tolerance of the source has been read
    // by then. A fresh analyst is needed because the first one would keep its 0.5.
    EXPECT_EQ(b.IntersectDatasets(other, d.zones, nullptr, 0, nullptr), 0);
    EXPECT_EQ(b.GetTolerance(), 0.25);
}

// Calls the adoption step directly through OverlayAccess, without running an overlay. A source
// whose fuzzy tolerance is 0 has nothing to offer, so its defaults are set first and the new value
// is then adopted. This changes the source dataset itself, not just the analyst.
TEST(OverlaySettings, AZeroFuzzyToleranceIsResetToTheDefaultsBeforeItIsAdopted)
{
    RoadsAndZones d;
    d.roads->SetToleranceFuzzy(0.0);
    d.roads->SetToleranceNodeSnap(0.0);
    // Cleared so that the IsModified check further down proves that the reset marks the dataset as
    // changed; the setters above could have set the flag already.
    d.roads->SetModifiedFlag(0);
    CTvOverlayAnalyst a;
    OverlayAccess(a).SetTolerance(d.roads);
    // The defaults follow the larger side of the bounds (100 here).
    EXPECT_DOUBLE_EQ(d.roads->GetToleranceFuzzy(), 100.0 / 1e6);
    // With a larger side of 100 the node snap tolerance becomes 0.01, a hundred times the fuzzy
    // one of 0.0001. The analyst takes the fuzzy one.
    EXPECT_DOUBLE_EQ(d.roads->GetToleranceNodeSnap(), 100.0 / 1e4);
    EXPECT_TRUE(d.roads->IsModified());
    EXPECT_DOUBLE_EQ(a.GetTolerance(), 1e-4);

    // Once adopted, a null source and other sources change nothing.
    OverlayAccess(a).SetTolerance(nullptr);
    // 3.0 would be a valid tolerance to adopt; it is passed over because the analyst already holds
    // 1e-4.
    d.zones->SetToleranceFuzzy(3.0);
    OverlayAccess(a).SetTolerance(d.zones);
    EXPECT_DOUBLE_EQ(a.GetTolerance(), 1e-4);
}

// The setters return the number of names they took. The getters return 1 and replace the caller's
// array when a list is set, or return 0 and leave the array alone when it is empty. A caller must
// look at the return value, as old contents survive a 0.
TEST(OverlaySettings, FieldListsAreReplacedAndReadBack)
{
    CTvOverlayAnalyst a;
    CStringArray mine = Strings({"keep"});
    EXPECT_EQ(a.GetFieldSrc(mine), 0);
    EXPECT_EQ(a.GetFieldRegion(mine), 0);
    ASSERT_EQ(mine.GetSize(), 1);  // untouched while the list is empty

    EXPECT_EQ(a.SetFieldSrc(Strings({"A", "B"})), 2);
    EXPECT_EQ(a.SetFieldRegion(Strings({"C"})), 1);
    EXPECT_EQ(a.GetFieldSrc(mine), 1);
    ASSERT_EQ(mine.GetSize(), 2);
    EXPECT_EQ(mine[1], CString("B"));
    EXPECT_EQ(a.GetFieldRegion(mine), 1);
    ASSERT_EQ(mine.GetSize(), 1);
    EXPECT_EQ(mine[0], CString("C"));

    // Setting an empty array is the way to clear a list. The array read next still holds "C" from
    // the region list, which shows that a 0 leaves stale names behind.
    EXPECT_EQ(a.SetFieldSrc(CStringArray()), 0);
    EXPECT_EQ(a.GetFieldSrc(mine), 0);
    EXPECT_EQ(mine[0], CString("C"));
}

// With no field lists set and clip mode off, the result gets the source's fields under the
// source's name. The fourth argument decides about the region operand: 0 adds just its TvID, 1
// adds its other fields too. The returned position lists tell where each value is read from in its
// own dataset.
TEST(OverlaySchema, DefaultSchemaPrefixesEveryFieldButTheGeometry)
{
    RoadsAndZones d;
    CTvOverlayAnalyst a;
    OverlayAccess access(a);
    // Taken before the call, because the new fields are numbered on from the count the destination
    // has at that moment.
    const long n = d.out->GetFieldCount();

    CTvFieldInfos infos;
    CWordArray src, region;
    EXPECT_EQ(access.CreateDestFeilds(d.roads, d.zones, d.out, 0, infos, src, region), 1);
    // Every field of Roads but TvGeometry, in field order, then Zones' TvID.
    EXPECT_EQ(NamesOf(infos), (Names{"Roads_TvID", "Roads_TvLength", "Roads_TvSdriW", "Roads_TvSdriN",
                                     "Roads_TvSdriE", "Roads_TvSdriS", "Roads_NAME", "Zones_TvID"}));
    EXPECT_EQ(WithoutEngineColumns(NamesOf(infos)), (Names{"Roads_TvID", "Roads_NAME", "Zones_TvID"}));
    // Position 2 is missing because TvGeometry stands there in a line dataset. NAME, the first
    // user field, is at 7. Positions refer to the source's own field list and not to the result,
    // so they must not be renumbered when a field is skipped.
    EXPECT_EQ(Positions(src), (std::vector<int>{0, 1, 3, 4, 5, 6, 7}));
    EXPECT_EQ(Positions(region), (std::vector<int>{0}));
    for (int i = 0; i < infos.GetSize(); ++i) {
        // Numbering runs on across both operands: Roads_TvID gets n and Zones_TvID, the eighth
        // entry, gets n + 7.
        EXPECT_EQ(infos[i].m_nOrdinalPosition, n + i);
        EXPECT_FALSE(infos[i].m_bRequired);
        // A renamed field is a plain writable field of the result.
        EXPECT_EQ(infos[i].m_nSystemMark, 0);
        EXPECT_TRUE(infos[i].m_bUpdatable);
        EXPECT_FALSE(infos[i].IsSystemField());
    }
    // Entry 6 is Roads_NAME, the last field taken from the source. The foreign name holds the
    // prefix with its underscore.
    EXPECT_EQ(infos[6].m_strForeignName, CString("Roads_"));
    EXPECT_EQ(FieldNames(d.out), NamesOf(infos));
    CTvFieldInfo created;
    // Asks the destination itself, since the checks above cover just the list that was handed
    // back. An ID copied under a new name has to be writable there, or its value could not be
    // filled in.
    ASSERT_TRUE(d.out->GetFieldInfo("Roads_TvID", created, 4));
    EXPECT_TRUE(created.CanUpdate());
    EXPECT_EQ(created.m_nType, dbLong);

    CDatasetVector* out2 = MakeDataset(d.engine.Source(), "Result2", CElemDatasetInfo::Line, {});
    // Emptied by hand so that the checks below see what the second call lists and nothing from the
    // first.
    infos.RemoveAll();
    src.RemoveAll();
    region.RemoveAll();
    EXPECT_EQ(access.CreateDestFeilds(d.roads, d.zones, out2, 1, infos, src, region), 1);
    EXPECT_EQ(WithoutEngineColumns(NamesOf(infos)), (Names{"Roads_TvID", "Roads_NAME", "Zones_TvID", "Zones_CODE"}));
    // A region dataset has its geometry at 3, one place later than a line dataset, so 3 is the gap
    // here and the user field CODE is at 8.
    EXPECT_EQ(Positions(region), (std::vector<int>{0, 1, 2, 4, 5, 6, 7, 8}));
    EXPECT_EQ(infos[infos.GetSize() - 1].m_strName, CString("Zones_CODE"));
}

// Two engines are needed to have two datasets whose names differ in case alone. The names count as
// alike without regard to case, so the region's prefix becomes "ZONES_1_" although "Zones_" and
// "ZONES_" are different strings.
TEST(OverlaySchema, TheRegionPrefixGetsASuffixWhenTheNamesAreAlike)
{
    TestEngine a(CTvDataSourceStorage::ekQDB, false), b(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* zones = MakeDataset(a.Source(), "Zones", CElemDatasetInfo::Region, {{"CODE", dbLong, 4}});
    CDatasetVector* upper = MakeDataset(b.Source(), "ZONES", CElemDatasetInfo::Region, {{"CODE", dbLong, 4}});
    CDatasetVector* out = MakeDataset(a.Source(), "Result", CElemDatasetInfo::Region, {});
    CTvOverlayAnalyst analyst;
    CTvFieldInfos infos;
    CWordArray src, region;
    OverlayAccess(analyst).CreateDestFeilds(zones, upper, out, 1, infos, src, region);
    EXPECT_EQ(WithoutEngineColumns(NamesOf(infos)), (Names{"Zones_TvID", "Zones_CODE", "ZONES_1_TvID", "ZONES_1_CODE"}));

    // Without a source the region operand keeps its own name as prefix.
    CDatasetVector* out2 = MakeDataset(a.Source(), "Result2", CElemDatasetInfo::Region, {});
    infos.RemoveAll();
    src.RemoveAll();
    region.RemoveAll();
    // No source means no name to clash with, so no suffix is added. The source positions stay
    // empty and the flag 0 leaves the region's TvID as the one field.
    OverlayAccess(analyst).CreateDestFeilds(nullptr, upper, out2, 0, infos, src, region);
    EXPECT_EQ(NamesOf(infos), (Names{"ZONES_TvID"}));
    EXPECT_EQ(src.GetSize(), 0);
}

// Setting a field list switches from the default schema to the listed one, and clip mode switches
// to a third. They differ in the prefix, in the use of the region operand and in how they treat
// the position arrays passed in.
TEST(OverlaySchema, ListedFieldsAndClipMode)
{
    RoadsAndZones d;
    CTvOverlayAnalyst a;
    OverlayAccess access(a);
    // One name in the wrong case, one geometry field and one unknown name. The first is matched
    // without regard to case and takes the dataset's spelling; the other two are skipped without
    // making the call fail.
    a.SetFieldSrc(Strings({"name", "TvGeometry", "NOPE"}));

    CTvFieldInfos infos;
    CWordArray src, region;
    region.Add(99);  // the listed-fields schema empties what it is given
    EXPECT_EQ(access.CreateDestFeilds(d.roads, d.zones, d.out, 0, infos, src, region), 1);
    EXPECT_EQ(NamesOf(infos), (Names{"Roads_NAME"}));
    EXPECT_EQ(Positions(src), (std::vector<int>{7}));
    EXPECT_EQ(region.GetSize(), 0);
    EXPECT_EQ(infos[0].m_nOrdinalPosition, 7);

    access.SetClipMode(TRUE);
    CDatasetVector* clip = MakeDataset(d.engine.Source(), "Clip", CElemDatasetInfo::Line, {});
    infos.RemoveAll();
    src.RemoveAll();
    region.RemoveAll();
    region.Add(5);  // the clip-mode schema leaves the region positions alone
    EXPECT_EQ(access.CreateDestFeilds(d.roads, d.zones, clip, 1, infos, src, region), 1);
    // In clip mode the result keeps the source's field name without a prefix. The flag 1, which
    // would add the region's fields in the default schema, adds nothing.
    EXPECT_EQ(NamesOf(infos), (Names{"NAME"}));
    EXPECT_EQ(infos[0].m_nOrdinalPosition, 7);  // as the source has it
    EXPECT_EQ(Positions(region), (std::vector<int>{5}));
    EXPECT_EQ(FieldNames(clip), (Names{"NAME"}));

    // Region names only, outside clip mode: the region fields alone.
    access.SetClipMode(FALSE);
    a.SetFieldSrc(CStringArray());
    // Listed out of dataset order. The result follows the list, so the positions come back as 8
    // and then 0.
    a.SetFieldRegion(Strings({"CODE", "TvID"}));
    CDatasetVector* out3 = MakeDataset(d.engine.Source(), "Result3", CElemDatasetInfo::Line, {});
    infos.RemoveAll();
    src.RemoveAll();
    region.RemoveAll();
    EXPECT_EQ(access.CreateDestFeilds(d.roads, d.zones, out3, 0, infos, src, region), 1);
    EXPECT_EQ(NamesOf(infos), (Names{"Zones_CODE", "Zones_TvID"}));
    EXPECT_EQ(Positions(region), (std::vector<int>{8, 0}));

    // Names that match nothing list nothing: 0, and no field is made.
    a.SetFieldRegion(Strings({"NOPE"}));
    CDatasetVector* out4 = MakeDataset(d.engine.Source(), "Result4", CElemDatasetInfo::Line, {});
    infos.RemoveAll();
    EXPECT_EQ(access.CreateDestFeilds(d.roads, d.zones, out4, 0, infos, src, region), 0);
    EXPECT_EQ(infos.GetSize(), 0);
    EXPECT_TRUE(FieldNames(out4).empty());
    // A null destination is refused with the same 0 as an empty schema, so the return value alone
    // does not tell the two apart.
    EXPECT_EQ(access.CreateDestFeilds(d.roads, d.zones, nullptr, 0, infos, src, region), 0);
}

// A field counts as present by its name. The existing Roads_NAME is 40 wide while the source's
// NAME is 20, and it is still used and not made a second time. This is checked for each of the
// three schemas, which would otherwise be able to create duplicates.
TEST(OverlaySchema, FieldsTheDestinationHasAlreadyAreUsedAsTheyAre)
{
    RoadsAndZones d;
    CDatasetVector* out =
        MakeDataset(d.engine.Source(), "Has", CElemDatasetInfo::Line, {{"Roads_NAME", dbText, 40}, {"NAME", dbText, 40}});
    CTvOverlayAnalyst a;
    OverlayAccess access(a);
    CTvFieldInfos infos;
    CWordArray src, region;
    EXPECT_EQ(access.CreateDestFeilds(d.roads, d.zones, out, 0, infos, src, region), 1);
    Names names = FieldNames(out);
    EXPECT_EQ(std::count(names.begin(), names.end(), "Roads_NAME"), 1);

    // The listed-fields schema makes only the fields the destination lacks.
    a.SetFieldSrc(Strings({"NAME", "TvID"}));
    infos.RemoveAll();
    src.RemoveAll();
    region.RemoveAll();
    CDatasetVector* out2 = MakeDataset(d.engine.Source(), "Has2", CElemDatasetInfo::Line, {{"Roads_NAME", dbText, 40}});
    EXPECT_EQ(access.CreateDestFeilds(d.roads, d.zones, out2, 0, infos, src, region), 1);
    // The existing field stays first and Roads_TvID is appended, although the list names NAME
    // before TvID; here that order and the list order agree.
    EXPECT_EQ(FieldNames(out2), (Names{"Roads_NAME", "Roads_TvID"}));

    // The same in clip mode.
    access.SetClipMode(TRUE);
    infos.RemoveAll();
    src.RemoveAll();
    // The destination from the first call has its own NAME field, the unprefixed name that clip
    // mode asks for.
    EXPECT_EQ(access.CreateDestFeilds(d.roads, d.zones, out, 0, infos, src, region), 1);
    names = FieldNames(out);
    EXPECT_EQ(std::count(names.begin(), names.end(), "NAME"), 1);
}

// The list is complete even when the call returns 0: 8 entries in the default schema, 1 in the
// listed one. Callers must therefore go by the return value and not by the size of the list, which
// says nothing about fields that exist in the destination.
TEST(OverlaySchema, AFieldTheDestinationRefusesMakesTheSchemaFail)
{
    RoadsAndZones d;
    CTvOverlayAnalyst a;
    OverlayAccess access(a);
    CTvFieldInfos infos;
    CWordArray src, region;
    d.engine.FailOperation("CreateField", 1);
    EXPECT_EQ(access.CreateDestFeilds(d.roads, d.zones, d.out, 0, infos, src, region), 0);
    EXPECT_EQ(infos.GetSize(), 8);
    // The failure is cleared before the next dataset is made and armed again afterwards, so that
    // it hits the schema's own field creation.
    d.engine.ClearFailures();

    a.SetFieldSrc(Strings({"NAME"}));
    CDatasetVector* out2 = MakeDataset(d.engine.Source(), "Result2", CElemDatasetInfo::Line, {});
    d.engine.FailOperation("CreateField", 1);
    infos.RemoveAll();
    EXPECT_EQ(access.CreateDestFeilds(d.roads, d.zones, out2, 0, infos, src, region), 0);
    EXPECT_EQ(infos.GetSize(), 1);
    d.engine.ClearFailures();
}

// The two fields differ in their last letter alone, which shortening cuts off, so both would end
// up under one name. The schema ends at 28 bytes here, while ModifyFieldName by itself allows 30.
TEST(OverlaySchema, LongPrefixedNamesAreShortenedAndKeptApart)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* src = MakeDataset(engine.Source(), "Transportation_Lines", CElemDatasetInfo::Line,
                                      {{"Surface_Material_A", dbText, 10}, {"Surface_Material_B", dbText, 10}});
    CDatasetVector* out = MakeDataset(engine.Source(), "Result", CElemDatasetInfo::Line, {});
    CTvOverlayAnalyst a;
    a.SetFieldSrc(Strings({"Surface_Material_A", "Surface_Material_B"}));
    CTvFieldInfos infos;
    CWordArray s, r;
    EXPECT_EQ(OverlayAccess(a).CreateDestFeilds(src, nullptr, out, 0, infos, s, r), 1);
    // 39 bytes each: both cut to the same 28 bytes; the second is cut to 26
    // and numbered.
    EXPECT_EQ(NamesOf(infos), (Names{"Transportation_Lines_Surface", "Transportation_Lines_Surfa_1"}));
    EXPECT_EQ(FieldNames(out), NamesOf(infos));
}

// Positions are returned in the order of the names asked for, matched without regard to case. A
// repeated name gives its position twice, so the result can be aligned with the matches but not
// with the input list: geometry and unknown names leave no placeholder.
TEST(OverlaySchema, FieldPositionsByName)
{
    RoadsAndZones d;
    CTvOverlayAnalyst a;
    OverlayAccess access(a);
    CWordArray pos;
    pos.Add(42);
    CStringArray names = Strings({"NAME", "tvgeometry", "nope", "tvid", "Name"});
    EXPECT_EQ(access.GetFieldIndex(pos, nullptr, names), 0);
    EXPECT_EQ(Positions(pos), (std::vector<int>{42}));  // untouched

    // With a dataset the array is emptied first, so 42 is gone. NAME gives 7, tvid gives 0 and
    // Name gives 7 again.
    EXPECT_EQ(access.GetFieldIndex(pos, d.roads, names), 1);
    EXPECT_EQ(Positions(pos), (std::vector<int>{7, 0, 7}));

    CStringArray none = Strings({"TvGeometry", "Nope"});
    // Nothing matches, which returns 0 as the null dataset does, but this time the old positions
    // are gone.
    EXPECT_EQ(access.GetFieldIndex(pos, d.roads, none), 0);
    EXPECT_EQ(pos.GetSize(), 0);
}

// Names up to 30 bytes pass unchanged. Longer ones are cut to fit, and a cut name that equals an
// earlier one gives up more bytes for a number, so the result still fits in 30.
TEST(OverlaySchema, TheNameShortenerCutsAndResolvesClashes)
{
    CTvOverlayAnalyst a;
    // Fills in nothing but the names, because the shortener works on the list in place and the
    // names are what is read back.
    auto run = [&a](const std::vector<CString>& in) {
        CTvFieldInfos infos;
        for (const CString& s : in) {
            CTvFieldInfo f;
            f.m_strName = s;
            infos.Add(f);
        }
        OverlayAccess(a).ModifyFieldName(infos);
        std::vector<CString> out;
        for (int i = 0; i < infos.GetSize(); ++i)
            out.push_back(infos[i].m_strName);
        return out;
    };
    const CString a30(std::string(30, 'a').c_str());
    const CString a31(std::string(31, 'a').c_str());
    const CString a28(std::string(28, 'a').c_str());
    const CString a26(std::string(26, 'a').c_str());
    EXPECT_EQ(run({"Short", a30}), (std::vector<CString>{"Short", a30}));
    // 28 letters and "_1" make 30 bytes; in the next case 26 letters and "_1_1" make 30 again. The
    // suffix takes its room from the name and never lengthens it.
    EXPECT_EQ(run({a31, a31}), (std::vector<CString>{a30, a28 + "_1"}));
    EXPECT_EQ(run({a31, a31, a31}), (std::vector<CString>{a30, a28 + "_1", a26 + "_1_1"}));
    // Short names that clash are left alone.
    EXPECT_EQ(run({"Same", "SAME"}), (std::vector<CString>{"Same", "SAME"}));
    // A GBK name is never cut inside a character: "x" and 15 two-byte
    // characters (31 bytes) keep 29 bytes.
    const CString gbk("x北京北京北京北京北京北京北京北");
    // Guards the encoding of this literal: 1 + 15 * 2 = 31 bytes. With three-byte characters it
    // would be 46 and the cut below would prove nothing. Byte 30 is the first half of the last
    // character, so a plain cut at 30 would split it; the cut has to fall back to 1 + 14 * 2 = 29.
    ASSERT_EQ(gbk.GetLength(), 31);
    const std::vector<CString> cut = run({gbk});
    EXPECT_EQ(cut[0], gbk.Left(29));
    // Many equal long names always come to an end.
    EXPECT_EQ(run(std::vector<CString>(20, a31)).size(), 20u);
}

}  // namespace
