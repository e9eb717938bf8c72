/*
 * Checks the field record CTvFieldInfo and its list CTvFieldInfos. The record tests cover
 * defaults, taking over a CDaoFieldInfo, copying, and the questions asked of a field by type, name
 * and marks: whether it is a system field, a geometry field, or may be written. These questions
 * treat a table prefix such as "T." differently, so their case tables are not interchangeable. The
 * list tests build on them: removing system fields follows the same mark and name rules, and
 * adjusting names makes them short and unique while working on byte lengths of double-byte text.
 */
#include "datamodel/TvFieldInfo.h"
#include "support/TvTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The record starts from the defaults, so its system mark is 0 and it is updatable; tests that
// need other marks set them afterwards.
CTvFieldInfo Field(const char* name, short type = dbLong, long size = 4)
{
    CTvFieldInfo f;
    f.m_strName = name;
    f.m_nType = type;
    f.m_lSize = size;
    return f;
}

TEST(FieldInfo, DefaultRecord)
{
    CTvFieldInfo f;
    EXPECT_TRUE(f.m_strName.IsEmpty());
    EXPECT_EQ(0, f.m_nType);
    EXPECT_EQ(0, f.m_lSize);
    EXPECT_EQ(0, f.m_lAttributes);
    EXPECT_EQ(0, f.m_nOrdinalPosition);
    EXPECT_EQ(0, f.m_bRequired);
    // Three defaults are not zero or empty: this one, m_nEngineValue2 with 18, and m_bUpdatable
    // with 1. A zero-filled record is therefore not a default record.
    EXPECT_EQ(1, f.m_bAllowZeroLength);
    EXPECT_EQ(0, f.m_lCollatingOrder);
    EXPECT_TRUE(f.m_strForeignName.IsEmpty());
    EXPECT_TRUE(f.m_strSourceField.IsEmpty());
    EXPECT_TRUE(f.m_strSourceTable.IsEmpty());
    EXPECT_TRUE(f.m_strValidationRule.IsEmpty());
    EXPECT_TRUE(f.m_strValidationText.IsEmpty());
    EXPECT_TRUE(f.m_strDefaultValue.IsEmpty());
    EXPECT_EQ(0, f.m_nSystemMark);
    EXPECT_EQ(0, f.m_nEngineValue1);
    EXPECT_EQ(18, f.m_nEngineValue2);
    EXPECT_TRUE(f.m_strEngineText1.IsEmpty());
    EXPECT_TRUE(f.m_strEngineText2.IsEmpty());
    EXPECT_EQ(1, f.m_bUpdatable);
}

CDaoFieldInfo DaoRecord()
{
    // Each value set here differs from the default of CTvFieldInfo, so a member skipped by a
    // conversion would be noticed in ExpectDaoMembers.
    CDaoFieldInfo dao;
    dao.m_strName = "Name";
    dao.m_nType = dbText;
    dao.m_lSize = 40;
    dao.m_lAttributes = 2;
    dao.m_nOrdinalPosition = 3;
    dao.m_bRequired = TRUE;
    dao.m_bAllowZeroLength = FALSE;
    dao.m_lCollatingOrder = 1033;
    dao.m_strForeignName = "名称";
    dao.m_strSourceField = "SrcField";
    dao.m_strSourceTable = "SrcTable";
    dao.m_strValidationRule = "Len(Name) > 0";
    dao.m_strValidationText = "name needed";
    dao.m_strDefaultValue = "none";
    return dao;
}

// The copy test also passes a CTvFieldInfo as the second argument, which relies on that type being
// usable as a CDaoFieldInfo. The engine members and m_bUpdatable are not covered here; callers
// check them on their own.
void ExpectDaoMembers(const CTvFieldInfo& f, const CDaoFieldInfo& dao)
{
    EXPECT_EQ(dao.m_strName, f.m_strName);
    EXPECT_EQ(dao.m_nType, f.m_nType);
    EXPECT_EQ(dao.m_lSize, f.m_lSize);
    EXPECT_EQ(dao.m_lAttributes, f.m_lAttributes);
    EXPECT_EQ(dao.m_nOrdinalPosition, f.m_nOrdinalPosition);
    EXPECT_EQ(dao.m_bRequired, f.m_bRequired);
    EXPECT_EQ(dao.m_bAllowZeroLength, f.m_bAllowZeroLength);
    EXPECT_EQ(dao.m_lCollatingOrder, f.m_lCollatingOrder);
    EXPECT_EQ(dao.m_strForeignName, f.m_strForeignName);
    EXPECT_EQ(dao.m_strSourceField, f.m_strSourceField);
    EXPECT_EQ(dao.m_strSourceTable, f.m_strSourceTable);
    EXPECT_EQ(dao.m_strValidationRule, f.m_strValidationRule);
    EXPECT_EQ(dao.m_strValidationText, f.m_strValidationText);
    EXPECT_EQ(dao.m_strDefaultValue, f.m_strDefaultValue);
}

TEST(FieldInfo, AssigningDaoRecordResetsEngineMarksButKeepsUpdatableAndSecondText)
{
    CTvFieldInfo f;
    f.m_nSystemMark = 1;
    f.m_nEngineValue1 = 7;
    f.m_nEngineValue2 = 9;
    f.m_strEngineText1 = "e1";
    f.m_strEngineText2 = "e2";
    f.m_bUpdatable = FALSE;

    CDaoFieldInfo dao = DaoRecord();
    // Besides the DAO members, the assignment puts four engine members back to their defaults: 1,
    // 7, 9 and "e1" become 0, 0, 18 and empty. m_strEngineText2 and m_bUpdatable keep their old
    // values, so reusing a record that was read-only leaves it read-only.
    f = dao;
    ExpectDaoMembers(f, dao);
    EXPECT_EQ(0, f.m_nSystemMark);
    EXPECT_EQ(0, f.m_nEngineValue1);
    EXPECT_EQ(18, f.m_nEngineValue2);
    EXPECT_TRUE(f.m_strEngineText1.IsEmpty());
    EXPECT_EQ(CString("e2"), f.m_strEngineText2);
    EXPECT_EQ(0, f.m_bUpdatable);
}

TEST(FieldInfo, ConstructionFromDaoRecordStartsFromDefaults)
{
    CDaoFieldInfo dao = DaoRecord();
    CTvFieldInfo f(dao);
    ExpectDaoMembers(f, dao);
    // A new record has no earlier values to keep, so the members that assignment leaves alone hold
    // their defaults here.
    EXPECT_EQ(18, f.m_nEngineValue2);
    EXPECT_EQ(1, f.m_bUpdatable);
}

TEST(FieldInfo, CopyTakesEveryMember)
{
    CTvFieldInfo src(DaoRecord());
    // These six values all differ from the defaults, so a copy that dropped one, or reset it as
    // the DAO assignment does, would fail below.
    src.m_nSystemMark = -1;
    src.m_nEngineValue1 = 5;
    src.m_nEngineValue2 = 6;
    src.m_strEngineText1 = "t1";
    src.m_strEngineText2 = "t2";
    src.m_bUpdatable = FALSE;

    CTvFieldInfo copy(src);
    CTvFieldInfo assigned;
    assigned = src;
    for (const CTvFieldInfo* f : {&copy, &assigned}) {
        ExpectDaoMembers(*f, src);
        EXPECT_EQ(-1, f->m_nSystemMark);
        EXPECT_EQ(5, f->m_nEngineValue1);
        EXPECT_EQ(6, f->m_nEngineValue2);
        EXPECT_EQ(CString("t1"), f->m_strEngineText1);
        EXPECT_EQ(CString("t2"), f->m_strEngineText2);
        EXPECT_EQ(0, f->m_bUpdatable);
    }
}

struct TypeEqualCase {
    const char* nameA;
    short typeA;
    long sizeA;
    const char* nameB;
    short typeB;
    long sizeB;
    int expected;
};

TEST(FieldInfo, IsTypeEqual)
{
    // Name and type must match in every case; the size counts just for dbText, dbMemo and
    // dbTextEx. Binary fields of 10 and 11 bytes are therefore equal, while memo fields of 10 and
    // 11 are not.
    const TypeEqualCase cases[] = {
        {"Count", dbLong, 4, "Count", dbLong, 8, 1},       // size of a number is not compared
        {"Name", dbText, 20, "Name", dbText, 30, 0},       // length of a text is
        {"Name", dbText, 20, "NAME", dbText, 20, 1},       // names ignore case
        {"Note", dbMemo, 10, "Note", dbMemo, 11, 0},
        {"Note", dbTextEx, 10, "Note", dbTextEx, 11, 0},
        {"Note", dbTextEx, 10, "Note", dbTextEx, 10, 1},
        {"Bin", dbBinary, 10, "Bin", dbBinary, 11, 1},
        {"Count", dbLong, 4, "Count", dbDouble, 4, 0},
        {"Count", dbLong, 4, "Amount", dbLong, 4, 0},
        {"道路", dbText, 20, "道路", dbText, 20, 1},
        {"丄", dbLong, 4, "乤", dbLong, 4, 0},  // trail bytes 'A' and 'a' are not folded
    };
    for (const TypeEqualCase& c : cases) {
        CTvFieldInfo a = Field(c.nameA, c.typeA, c.sizeA);
        CTvFieldInfo b = Field(c.nameB, c.typeB, c.sizeB);
        EXPECT_EQ(c.expected, a.IsTypeEqual(b)) << tvtest::Utf8(c.nameA) << " / " << tvtest::Utf8(c.nameB);
    }
}

struct NameCase {
    const char* name;
    // The meaning depends on the test: the system mark in IsSystemField, the updatable flag in
    // CanUpdate, and unused in IsGeoField.
    short mark;
    int expected;
};

TEST(FieldInfo, IsSystemField)
{
    // The mark comes first: 1 means yes and -1 means no, whatever the name. With any other mark
    // the part after the first dot is looked up, ignoring case: "T.TvGeometry" is tested as
    // "TvGeometry", but "a.b.TvID" as "b.TvID", which is not in the list.
    const NameCase cases[] = {
        {"tvid", 0, 1},
        {"TVID", 0, 1},
        {"T.TvGeometry", 0, 1},
        {"Roads.TvID", 0, 1},
        {"道路.TvNodeID", 0, 1},
        {"a.b.TvID", 0, 0},   // only the first dot splits
        {".TvID", 0, 0},      // a dot in the first position is kept
        {"TvUserID", 0, 0},   // reserved but not a system field
        {"TvCheckedUserID", 0, 0},
        {"TvEditState", 0, 0},
        {"TvIDs", 0, 0},
        {"Name", 0, 0},
        {"", 0, 0},
        {"Name", 1, 1},       // the mark decides
        {"", 1, 1},
        {"TvID", -1, 0},
        {"TvID", 2, 1},       // any other mark: the name decides
        {"Name", -2, 0},
    };
    for (const NameCase& c : cases) {
        CTvFieldInfo f = Field(c.name);
        f.m_nSystemMark = c.mark;
        EXPECT_EQ(c.expected, f.IsSystemField()) << tvtest::Utf8(c.name) << " mark " << c.mark;
    }
}

TEST(FieldInfo, EverySystemNameIsSystemFieldInAnyCase)
{
    // The order matters too, since each name is compared with the entry at the same index of
    // s_systemFieldNames, in its exact spelling.
    const std::vector<std::string> names = {
        "TvID", "TvKey", "TvLTKey", "TvRBKey", "TvGeoPos", "TvGeometry", "TvGeoType", "TvSdriW", "TvSdriN",
        "TvSdriE", "TvSdriS", "TvGranule", "TvSdriT", "TvSdriB", "TvSdriI", "TvNodeID", "TvFNode", "TvTNode",
        "TvX", "TvY", "TvZ", "TvLength", "TvArea", "TvPerimeter", "TvAspect", "TvSlope", "TvTopoError",
        "TvRouteID", "TvUserRouteID", "TvEdgeID", "TvFromMeasure", "TvToMeasure", "TvFromPos", "TvToPos",
        "TvTopoLPolygon", "TvTopoRPolygon", "TvResistanceA", "TvResistanceB", "TvSequenceStart",
        "TvSequenceEnd", "TvSequenceState", "TvSequenceOrgID", "TvLibTileID"};
    // This has to stop the test on failure: the loop runs to s_systemFieldCount and would read
    // past the end of the shorter list.
    ASSERT_EQ(static_cast<int>(names.size()), CTvFieldInfo::s_systemFieldCount);
    for (int i = 0; i < CTvFieldInfo::s_systemFieldCount; ++i) {
        EXPECT_EQ(names[static_cast<size_t>(i)], CTvFieldInfo::s_systemFieldNames[i]);
        CString lower(names[static_cast<size_t>(i)].c_str());
        lower.MakeLower();
        EXPECT_EQ(1, Field(lower).IsSystemField()) << names[static_cast<size_t>(i)];
        EXPECT_EQ(1, Field(CString("Tab.") + lower).IsSystemField()) << names[static_cast<size_t>(i)];
    }
}

TEST(FieldInfo, IsGeoField)
{
    // Unlike IsSystemField, this matches a beginning and not a whole name, and it also finds one
    // after a later dot: "a.b.tvgeometry" counts here, whereas "a.b.TvID" is no system field. So
    // "TVXMAX" is a geometry field by its first three letters.
    const NameCase cases[] = {
        {"TvGeometry", 0, 1},
        {"tvgeometryEx", 0, 1},
        {"TvX", 0, 1},
        {"tvy", 0, 1},
        {"TvZ", 0, 1},
        {"TVXMAX", 0, 1},        // a prefix counts as it is
        {"T.TvX", 0, 1},
        {"a.b.tvgeometry", 0, 1},
        {".TvX", 0, 0},          // the dot must stand after the first character
        {"aTvX", 0, 0},
        {"TvID", 0, 0},
        {"Name", 0, 0},
        {"", 0, 0},
        {"道路.TvY", 0, 1},
    };
    for (const NameCase& c : cases)
        EXPECT_EQ(c.expected, Field(c.name).IsGeoField()) << tvtest::Utf8(c.name);
}

TEST(FieldInfo, CanUpdate)
{
    // A zero flag always wins; otherwise the name is looked up, ignoring case, among the read-only
    // names. That list and the system names overlap without one containing the other: TvEditState
    // is read-only but no system field, and TvNodeID is the reverse. No table prefix is removed,
    // so "T.TvArea" stays writable.
    const NameCase cases[] = {
        {"TvEditState", 1, 0},
        {"TvCheckedUserID", 1, 0},
        {"tvarea", 1, 0},
        {"TvID", 1, 0},
        {"TvSequenceOrgID", 1, 0},
        {"T.TvArea", 1, 1},   // the whole name counts here
        {"TvNodeID", 1, 1},   // a system field that may be written
        {"Name", 1, 1},
        {"Name", 0, 0},       // marked read-only
        {"T.TvArea", 0, 0},
    };
    for (const NameCase& c : cases) {
        CTvFieldInfo f = Field(c.name);
        // The flag must be set explicitly here, because Field leaves it at 1 and the read-only
        // rows would otherwise never be tried.
        f.m_bUpdatable = c.mark;
        EXPECT_EQ(c.expected, f.CanUpdate()) << c.name << " updatable " << c.mark;
    }
    EXPECT_EQ(18, CTvFieldInfo::s_readOnlyFieldCount);
}

// ---------------------------------------------------------------------------
// CTvFieldInfos
// ---------------------------------------------------------------------------

CTvFieldInfos List(const std::vector<const char*>& names)
{
    CTvFieldInfos infos;
    for (const char* n : names)
        infos.Add(Field(n));
    return infos;
}

// Names pass through Utf8 before they are compared, so expected names have to go through it as
// well, as AdjustFieldNames does.
std::vector<std::string> Names(const CTvFieldInfos& infos)
{
    std::vector<std::string> out;
    for (int i = 0; i < infos.GetSize(); ++i)
        out.push_back(tvtest::Utf8(infos[i].m_strName));
    return out;
}

TEST(FieldInfos, IsRuntimeTyped)
{
    CTvFieldInfos infos;
    EXPECT_TRUE(infos.IsKindOf(RUNTIME_CLASS(CTvFieldInfos)));
    EXPECT_TRUE(infos.IsKindOf(RUNTIME_CLASS(CObject)));
    EXPECT_STREQ("CTvFieldInfos", infos.GetRuntimeClass()->m_lpszClassName);
    // An empty list gives an empty string, not an empty root element.
    EXPECT_TRUE(infos.ToXML().IsEmpty());
}

TEST(FieldInfos, AddFieldAppendsDefaultRecordWithTheGivenMembers)
{
    CTvFieldInfos infos;
    // The return value is the index of the new record, so the first call gives 0 and the second 1.
    EXPECT_EQ(0, infos.AddField("Name", dbText, 40, 2, TRUE, FALSE, "none"));
    EXPECT_EQ(1, infos.AddField("Count", dbLong, 4, 0, FALSE, TRUE, ""));
    ASSERT_EQ(2, infos.GetSize());
    const CTvFieldInfo& f = infos[0];
    EXPECT_EQ(CString("Name"), f.m_strName);
    EXPECT_EQ(dbText, f.m_nType);
    EXPECT_EQ(40, f.m_lSize);
    EXPECT_EQ(2, f.m_lAttributes);
    EXPECT_EQ(TRUE, f.m_bRequired);
    EXPECT_EQ(FALSE, f.m_bAllowZeroLength);
    EXPECT_EQ(CString("none"), f.m_strDefaultValue);
    // Members without a parameter in AddField keep the record defaults, here 18 and 1.
    EXPECT_EQ(18, f.m_nEngineValue2);
    EXPECT_EQ(1, f.m_bUpdatable);
    EXPECT_EQ(CString("Count"), infos[1].m_strName);
}

TEST(FieldInfos, RemoveSystemFiledsKeepsTheOthersInOrder)
{
    CTvFieldInfos infos = List({"TvID", "Name", "TvGeometry", "Value"});
    // The return value is the number of removed fields, not the number left.
    EXPECT_EQ(2, infos.RemoveSystemFileds());
    EXPECT_EQ((std::vector<std::string>{"Name", "Value"}), Names(infos));

    CTvFieldInfos marked = List({"A", "B", "TvID", "T.TvX", "C"});
    marked[0].m_nSystemMark = 1;   // marked as a system field
    // Removal goes by the mark before the name. "A" is removed because of its mark 1, "TvID" stays
    // because of -1, and "T.TvX" has no mark and goes by its name without the prefix, which makes
    // two removed.
    marked[2].m_nSystemMark = -1;  // marked as none
    EXPECT_EQ(2, marked.RemoveSystemFileds());
    EXPECT_EQ((std::vector<std::string>{"B", "TvID", "C"}), Names(marked));

    CTvFieldInfos none;
    EXPECT_EQ(0, none.RemoveSystemFileds());
}

struct AdjustCase {
    const char* what;
    std::vector<const char*> in;
    std::vector<const char*> out;
    // 1 if at least one name was changed, else 0; it is not a count, as the "third repeat" row
    // with two changed names shows.
    int expected;
};

TEST(FieldInfos, AdjustFieldNames)
{
    const char* n30 = "abcdefghijklmnopqrstuvwxyz0123";   // 30 bytes
    const char* n31 = "abcdefghijklmnopqrstuvwxyz01234";  // 31 bytes
    const char* n28 = "abcdefghijklmnopqrstuvwxyz01";     // 28 bytes
    const char* n26 = "abcdefghijklmnopqrstuvwxyz";       // 26 bytes
    // A name over 30 bytes is first cut to 28. A repeat of an earlier name, ignoring case, then
    // gets a number: one ending in "_n" counts on from n, any other is cut to 26 bytes and gets
    // "_1", and taken numbers are passed over. For "Road_3", "Road_4", "Road_3" the last one tries
    // 4, finds it taken and becomes "Road_5". What follows the digits is lost, so "Road_7x" turns
    // into "Road_8". The first holder of a name keeps it.
    const AdjustCase cases[] = {
        {"empty list", {}, {}, 0},
        {"distinct names", {"A", "B", "TvID"}, {"A", "B", "TvID"}, 0},
        {"30 bytes stay", {n30}, {n30}, 0},
        {"31 bytes are cut to 28", {n31}, {n28}, 1},
        {"repeated name", {"NAME", "NAME"}, {"NAME", "NAME_1"}, 1},
        {"names ignore case", {"Name", "NAME"}, {"Name", "NAME_1"}, 1},
        {"third repeat", {"A", "A", "A"}, {"A", "A_1", "A_2"}, 1},
        {"numbered name counts on", {"Road_3", "Road_3"}, {"Road_3", "Road_4"}, 1},
        {"taken numbers are skipped", {"Road_3", "Road_4", "Road_3"}, {"Road_3", "Road_4", "Road_5"}, 1},
        {"taken suffix is skipped", {"A", "A_1", "A"}, {"A", "A_1", "A_2"}, 1},
        {"underscore word", {"my_field", "my_field"}, {"my_field", "my_field_1"}, 1},
        {"zero is no number", {"Road_0", "Road_0"}, {"Road_0", "Road_0_1"}, 1},
        {"leading digits count", {"Road_7x", "Road_7x"}, {"Road_7x", "Road_8"}, 1},
        {"underscore first", {"_5", "_5"}, {"_5", "_5_1"}, 1},
        {"repeat of a long name is cut to 26", {n28, n28}, {n28, "abcdefghijklmnopqrstuvwxyz_1"}, 1},
        {"cut names that collide", {n31, n31}, {n28, "abcdefghijklmnopqrstuvwxyz_1"}, 1},
        {"26 bytes stay before the suffix", {n26, n26}, {n26, "abcdefghijklmnopqrstuvwxyz_1"}, 1},
        {"GBK repeat", {"道路名称", "道路名称"}, {"道路名称", "道路名称_1"}, 1},
        {"GBK trail bytes are not folded", {"丄", "乤"}, {"丄", "乤"}, 0},
        // 乢 ends in the byte of "_": it is not a separator.
        {"GBK trail byte is no underscore", {"路乢5", "路乢5"}, {"路乢5", "路乢5_1"}, 1},
        {"GBK numbered name", {"道路_2", "道路_2"}, {"道路_2", "道路_3"}, 1},
    };
    for (const AdjustCase& c : cases) {
        CTvFieldInfos infos = List(c.in);
        EXPECT_EQ(c.expected, infos.AdjustFieldNames()) << c.what;
        std::vector<std::string> expected;
        for (const char* n : c.out)
            expected.push_back(tvtest::Utf8(n));
        // The whole list is compared in order, so a change to a field that should have stayed as
        // it was fails too.
        EXPECT_EQ(expected, Names(infos)) << c.what;
    }
}

TEST(FieldInfos, AdjustFieldNamesNeverSplitsADoubleByteCharacter)
{
    // "a" and 15 Chinese characters: 31 bytes. Its first 28 bytes would end
    // in half a character, so the name keeps 27.
    CString name = CString("a") + "道路名称字段道路名称字段道路名";
    // The byte counts below hold only if each Chinese character takes two bytes in a CString, so
    // the test stops here if that is not the case.
    ASSERT_EQ(31, name.GetLength());
    CTvFieldInfos infos;
    infos.Add(Field(name));
    EXPECT_EQ(1, infos.AdjustFieldNames());
    // The "a" takes byte 1 and the 14th character bytes 28 and 29, so a cut at 28 falls inside it.
    // Thirteen whole characters remain: 1 + 13 * 2 = 27.
    EXPECT_EQ(CString("a") + "道路名称字段道路名称字段道", infos[0].m_strName);

    // A repeat of a 28-byte name of that kind is cut to 25 bytes before its
    // suffix.
    CString twentyEight = CString("a") + "道路名称字段道路名称字段道" + "b";
    ASSERT_EQ(28, twentyEight.GetLength());
    CTvFieldInfos twice;
    twice.Add(Field(twentyEight));
    twice.Add(Field(twentyEight));
    EXPECT_EQ(1, twice.AdjustFieldNames());
    // The 13th character takes bytes 26 and 27, so the cut at 26 falls back to 1 + 12 * 2 = 25,
    // and "_1" makes it 27 bytes. The first field is within the limit and stays as it is.
    EXPECT_EQ(CString("a") + "道路名称字段道路名称字段_1", twice[1].m_strName);
}

TEST(FieldInfos, AdjustFieldNamesRepairsLongForeignNamesFromTheFirstChange)
{
    const char* longForeign = "a foreign name of thirty bytes";
    // The limits differ: a field name of 30 bytes is kept, but a foreign name of 30 bytes already
    // counts as too long.
    ASSERT_EQ(30, CString(longForeign).GetLength());

    // No name changes: nothing is written back, the foreign names stay.
    CTvFieldInfos untouched = List({"A", "B"});
    untouched[0].m_strForeignName = longForeign;
    EXPECT_EQ(0, untouched.AdjustFieldNames());
    EXPECT_EQ(CString(longForeign), untouched[0].m_strForeignName);

    // Before the first change nothing is written back; from it on, a long
    // foreign name becomes the field's name; short ones stay.
    CTvFieldInfos infos = List({"A", "A", "C", "D"});
    infos[0].m_strForeignName = longForeign;
    infos[1].m_strForeignName = longForeign;
    infos[2].m_strForeignName = longForeign;
    infos[3].m_strForeignName = "short";
    // The first change is at index 1, where the second "A" becomes "A_1". Index 0 lies before it
    // and keeps its long foreign name. Index 1 takes the adjusted name, not the old "A", and index
    // 2 has its foreign name replaced although its own name "C" never changed.
    EXPECT_EQ(1, infos.AdjustFieldNames());
    EXPECT_EQ(CString(longForeign), infos[0].m_strForeignName);
    EXPECT_EQ(CString("A_1"), infos[1].m_strForeignName);
    EXPECT_EQ(CString("C"), infos[2].m_strForeignName);
    EXPECT_EQ(CString("short"), infos[3].m_strForeignName);
}

TEST(FieldInfos, CopiesAreIndependent)
{
    CTvFieldInfos a = List({"A", "B"});
    CTvFieldInfos b(a);
    // Both a changed element and a removed one must leave the source list alone, so the copy has
    // to hold its own records.
    b[0].m_strName = "Z";
    b.RemoveAt(1);
    EXPECT_EQ((std::vector<std::string>{"A", "B"}), Names(a));
    EXPECT_EQ((std::vector<std::string>{"Z"}), Names(b));
}

}  // namespace
