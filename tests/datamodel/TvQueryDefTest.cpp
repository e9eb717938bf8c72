/*
 * Checks what a CTvQueryDef holds by default, what copying it takes along, how ToXML writes it and
 * how FromXML reads it back, and who frees its region. Most tests start from one fully set
 * definition, send it through a copy or the XML text, and compare the outcome with a fresh one.
 * The written text is parsed again with CMarkup, so element names and order are checked apart from
 * the reader. The region tests rely on a split between a region the definition made while reading,
 * which it frees, and one the caller put into m_pGeometry, which it leaves alone. The last tests
 * cover CTvDtQueryDef, whose XML calls carry no data.
 */
#include "datamodel/TvQueryDef.h"
#include "support/TvTestSupport.h"
#include "tvbase/Markup.h"
#include "tvgeom/GeoRegion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

using Children = std::vector<std::pair<std::string, std::string>>;

// The child elements of the main element: names and data, in order.
Children ChildrenOf(CMarkup& xml)
{
    // The child position is part of the CMarkup object. Resetting it before the loop catches
    // children that an earlier search had passed, and resetting it afterwards lets the caller's
    // next FindChildElem start from the first child again.
    Children out;
    xml.ResetChildPos();
    while (xml.FindChildElem())
        out.emplace_back(xml.GetChildTagName().Str(), xml.GetChildData().Str());
    xml.ResetChildPos();
    return out;
}

// The children of the root element "tvl:QueryDef" of a written text.
Children RootChildren(const CString& text)
{
    CMarkup xml;
    // EXPECT is used here because the fatal ASSERT macros need a function that returns void. After
    // a failure the child list is still built, and the caller's comparison fails as well.
    EXPECT_TRUE(xml.SetDoc(text));
    EXPECT_TRUE(xml.FindElem("tvl:QueryDef"));
    return ChildrenOf(xml);
}

// Drops the data so that a test can compare the order of the elements without spelling out their
// content.
std::vector<std::string> NamesOf(const Children& children)
{
    std::vector<std::string> names;
    for (const auto& c : children)
        names.push_back(c.first);
    return names;
}

tagJoinItem Join(long type, const char* table, const char* filter, const char* name, const char* alias)
{
    tagJoinItem j;
    j.nJoinType = type;
    j.strForeignTable = table;
    j.strJoinFilter = filter;
    j.strJoinName = name;
    j.strDataSourceAlias = alias;
    return j;
}

// A definition with every member set away from its default.
CTvQueryDef FullDefinition()
{
    // The region pointer stays null, since the region tests attach their own. The numbers differ
    // from the defaults of 0, 3, 0, 0, 4, 2 and 2, so a member that a copy or the reader skips
    // shows up in a comparison.
    CTvQueryDef q;
    q.m_nQueryType = CTvQueryDef::QueryIDs;
    q.m_lOptions = CTvQueryDef::QueryOptionAttributes;
    q.m_lMode = 2;
    q.m_lParam1 = 11;
    q.m_lParam2 = 12;
    // Mixes Chinese text with & and <, which have to be escaped in XML and restored on reading.
    q.m_strFilter = "Name = '北京' AND Pop > 10 & 1 < 2";
    q.m_strSort = "ORDER BY Name ";
    q.m_aFields.Add("Name");
    // The spaces at both ends are deliberate: trimming on the way through the XML would make the
    // comparison fail. The sort and group texts end in a space for the same reason.
    q.m_aFields.Add(" COUNT(Name) as ObjCount ");
    q.m_aJoinItems.Add(Join(CTvQueryDef::LeftJoin, "Cities", "Roads.CityID = Cities.ID", "j1", "ds1"));
    q.m_aJoinItems.Add(Join(CTvQueryDef::FullJoin, "道路", "a = b", "j2", "ds2"));
    q.m_strGroupBy = " GROUP BY  Name HAVING COUNT(Name) > 1 ";
    // The order is left, top, right, bottom. These fractions are exact both in binary and in six
    // decimals, so the rectangle can be compared for equality after a round trip.
    q.m_rcBounds = CRect2D(1.5, 40.25, 3.0, -2.75);
    q.m_aIDs.Add(7);
    q.m_aIDs.Add(-3);
    // The largest signed 32-bit value, next to a negative one, covers the sign and the upper end
    // of the ID conversion.
    q.m_aIDs.Add(2147483647);
    q.m_nCursorType = CTvQueryDef::CursorStatic;
    q.m_nCursorLocation = CTvQueryDef::CursorClient;
    // One-digit month, day, minute and second show whether the written time is padded with zeros.
    q.m_SequenceTime.SetDateTime(2004, 3, 9, 14, 5, 7);
    q.m_strParam1 = "p1";
    q.m_strParam2 = "p2";
    q.m_SequenceTime2.SetDateTime(2001, 1, 2, 3, 4, 5);
    return q;
}

void ExpectSameJoins(const CTvQueryDef& a, const CTvQueryDef& b)
{
    // The sizes must agree before the loop indexes both lists. A failed ASSERT leaves this helper
    // but not the test that called it, so later checks still run.
    ASSERT_EQ(a.m_aJoinItems.GetSize(), b.m_aJoinItems.GetSize());
    for (int i = 0; i < a.m_aJoinItems.GetSize(); ++i) {
        EXPECT_EQ(a.m_aJoinItems[i].nJoinType, b.m_aJoinItems[i].nJoinType) << i;
        EXPECT_EQ(a.m_aJoinItems[i].strForeignTable, b.m_aJoinItems[i].strForeignTable) << i;
        EXPECT_EQ(a.m_aJoinItems[i].strJoinFilter, b.m_aJoinItems[i].strJoinFilter) << i;
        EXPECT_EQ(a.m_aJoinItems[i].strJoinName, b.m_aJoinItems[i].strJoinName) << i;
        EXPECT_EQ(a.m_aJoinItems[i].strDataSourceAlias, b.m_aJoinItems[i].strDataSourceAlias) << i;
    }
}

// Compares the members that the XML carries, apart from the region. The two long parameters, the
// two string parameters and m_SequenceTime2 are left out, so tests that care about them check them
// on their own. The region pointer is left out because equal definitions may hold different region
// objects.
void ExpectSameSerialised(const CTvQueryDef& a, const CTvQueryDef& b)
{
    EXPECT_EQ(a.m_nQueryType, b.m_nQueryType);
    EXPECT_EQ(a.m_lOptions, b.m_lOptions);
    EXPECT_EQ(a.m_lMode, b.m_lMode);
    EXPECT_EQ(a.m_nCursorType, b.m_nCursorType);
    EXPECT_EQ(a.m_nCursorLocation, b.m_nCursorLocation);
    EXPECT_EQ(a.m_strFilter, b.m_strFilter);
    EXPECT_EQ(a.m_strSort, b.m_strSort);
    EXPECT_EQ(a.m_strGroupBy, b.m_strGroupBy);
    ASSERT_EQ(a.m_aFields.GetSize(), b.m_aFields.GetSize());
    for (int i = 0; i < a.m_aFields.GetSize(); ++i)
        EXPECT_EQ(a.m_aFields[i], b.m_aFields[i]);
    ExpectSameJoins(a, b);
    ASSERT_EQ(a.m_aIDs.GetSize(), b.m_aIDs.GetSize());
    for (int i = 0; i < a.m_aIDs.GetSize(); ++i)
        EXPECT_EQ(a.m_aIDs[i], b.m_aIDs[i]);
    EXPECT_EQ(a.m_rcBounds, b.m_rcBounds);
    // The status is compared first because it tells a null time from an invalid or valid one,
    // whatever text Format gives for them. The text then compares down to the second, the
    // precision that the XML keeps.
    EXPECT_EQ(a.m_SequenceTime.GetStatus(), b.m_SequenceTime.GetStatus());
    EXPECT_EQ(a.m_SequenceTime.Format("%Y-%m-%d %H:%M:%S"), b.m_SequenceTime.Format("%Y-%m-%d %H:%M:%S"));
}

// ---------------------------------------------------------------------------
// Defaults and copies
// ---------------------------------------------------------------------------

TEST(QueryDef, Defaults)
{
    CTvQueryDef q;
    EXPECT_EQ(CTvQueryDef::QueryGeneral, q.m_nQueryType);
    // 3 is the geometry option 1 combined with the attribute option 2, so both are on by default.
    EXPECT_EQ(3, q.m_lOptions);
    EXPECT_EQ(0, q.m_lMode);
    EXPECT_EQ(0, q.m_lParam1);
    EXPECT_EQ(4, q.m_lParam2);
    EXPECT_TRUE(q.m_strFilter.IsEmpty());
    EXPECT_TRUE(q.m_strSort.IsEmpty());
    EXPECT_TRUE(q.m_strGroupBy.IsEmpty());
    EXPECT_EQ(0, q.m_aFields.GetSize());
    EXPECT_EQ(0, q.m_aJoinItems.GetSize());
    EXPECT_EQ(0, q.m_aIDs.GetSize());
    EXPECT_EQ(nullptr, q.m_pGeometry);
    EXPECT_EQ(CRect2D(), q.m_rcBounds);
    EXPECT_EQ(2, q.m_nCursorType);
    EXPECT_EQ(2, q.m_nCursorLocation);
    EXPECT_EQ(COleDateTime::null, q.m_SequenceTime.GetStatus());
    EXPECT_EQ(COleDateTime::null, q.m_SequenceTime2.GetStatus());
    EXPECT_TRUE(q.m_strParam1.IsEmpty());
    EXPECT_TRUE(q.m_strParam2.IsEmpty());
}

// The query type is stored in the XML as its number, so renumbering the enumeration would change
// the meaning of texts already written. These checks hold the values in place.
TEST(QueryDef, QueryTypeNumbers)
{
    EXPECT_EQ(0, CTvQueryDef::QueryGeneral);
    EXPECT_EQ(1, CTvQueryDef::QueryBounds);
    EXPECT_EQ(2, CTvQueryDef::QueryIDs);
    EXPECT_EQ(3, CTvQueryDef::QueryTinParts);
    EXPECT_EQ(10, CTvQueryDef::QueryExtentOverlap);
    EXPECT_EQ(16, CTvQueryDef::QueryAreaIntersect);
    EXPECT_EQ(22, CTvQueryDef::QueryPointInPolygon);
    EXPECT_EQ(31, CTvQueryDef::QueryCommonLineOrOverlap);
    EXPECT_EQ(1, CTvQueryDef::QueryOptionGeometry);
    EXPECT_EQ(2, CTvQueryDef::QueryOptionAttributes);
    EXPECT_EQ(3, CTvQueryDef::CursorStatic);
    EXPECT_EQ(3, CTvQueryDef::CursorClient);
}

// Runs the copy constructor and the assignment through the same checks, because a member added to
// one and forgotten in the other would otherwise go unnoticed.
TEST(QueryDef, CopyTakesEveryMember)
{
    const CTvQueryDef src = FullDefinition();
    CTvQueryDef copy(src);
    CTvQueryDef assigned;
    assigned = src;
    for (const CTvQueryDef* q : {&copy, &assigned}) {
        ExpectSameSerialised(src, *q);
        EXPECT_EQ(11, q->m_lParam1);
        EXPECT_EQ(12, q->m_lParam2);
        EXPECT_EQ(CString("p1"), q->m_strParam1);
        EXPECT_EQ(CString("p2"), q->m_strParam2);
        EXPECT_EQ(src.m_SequenceTime2, q->m_SequenceTime2);
    }
}

TEST(QueryDef, AssignmentReplacesListsOfTheTarget)
{
    CTvQueryDef target = FullDefinition();
    CTvQueryDef empty;
    // The target starts with filled lists, so an assignment that appended the source's items
    // instead of replacing them would leave entries behind.
    target = empty;
    EXPECT_EQ(0, target.m_aFields.GetSize());
    EXPECT_EQ(0, target.m_aJoinItems.GetSize());
    EXPECT_EQ(0, target.m_aIDs.GetSize());
    EXPECT_TRUE(target.m_strFilter.IsEmpty());
    EXPECT_EQ(COleDateTime::null, target.m_SequenceTime.GetStatus());

    CTvQueryDef self = FullDefinition();
    CTvQueryDef& alias = self;
    // Self-assignment goes through a reference. An operator that cleared its lists before copying
    // would lose them here, because source and target are the same object.
    self = alias;
    ExpectSameSerialised(FullDefinition(), self);
}

TEST(QueryDef, CopiesShareABorrowedRegionAndNeverFreeIt)
{
    // The region is the caller's: copies point at the same object and none
    // of them touches it (the sanitizer would catch a free of this storage).
    alignas(16) static unsigned char storage[64];
    // No region is ever constructed in these bytes; the pointer may be compared and copied but not
    // followed. Any use of it by the copy code would read zeros as a region.
    CGeoRegion* pRegion = reinterpret_cast<CGeoRegion*>(storage);
    {
        // The inner scope makes all the definitions run their destructors before the test ends,
        // which is where a wrong free would happen.
        CTvQueryDef q;
        q.m_pGeometry = pRegion;
        CTvQueryDef copy(q);
        CTvQueryDef assigned;
        assigned = q;
        EXPECT_EQ(pRegion, copy.m_pGeometry);
        EXPECT_EQ(pRegion, assigned.m_pGeometry);
        CTvQueryDef cleared;
        assigned = cleared;
        EXPECT_EQ(nullptr, assigned.m_pGeometry);
    }
    SUCCEED();
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

TEST(QueryDefXml, DefaultWritesTheFiveNumbersOnly)
{
    // Empty texts and lists, a null time, a missing region and a null rectangle leave no element
    // behind, while the five numbers are written even when they hold their defaults.
    CTvQueryDef q;
    Children expected = {{"tvl:QueryType", "0"},
                         {"tvl:Options", "3"},
                         {"tvl:Mode", "0"},
                         {"tvl:CursorType", "2"},
                         {"tvl:CursorLocation", "2"}};
    CString text = q.ToXML(0);
    EXPECT_EQ(expected, RootChildren(text));
    EXPECT_EQ(-1, text.Find("xmlns"));  // no namespace declaration
}

TEST(QueryDefXml, WritesTheElementsInOrder)
{
    CTvQueryDef q = FullDefinition();
    CString text = q.ToXML(0);
    Children children = RootChildren(text);
    // The order is part of the format: the reader looks for the leading numbers front to back and
    // for the time after the joins, so a moved element could be missed on reading.
    EXPECT_EQ((std::vector<std::string>{"tvl:QueryType", "tvl:Options", "tvl:Mode", "tvl:CursorType",
                                        "tvl:CursorLocation", "tvl:Filter", "tvl:GroupBy", "tvl:Sort", "tvl:Fields",
                                        "tvl:JoinItems", "tvl:SequenceTime", "tvl:IDs", "tvl:Rect2D"}),
              NamesOf(children));
    EXPECT_EQ("2", children[0].second);
    EXPECT_EQ("2", children[1].second);
    EXPECT_EQ("2", children[2].second);
    EXPECT_EQ("3", children[3].second);
    EXPECT_EQ("3", children[4].second);
    EXPECT_EQ(q.m_strFilter.Str(), children[5].second);
    EXPECT_EQ("2004-03-09 14:05:07", children[10].second);

    // Parsed a second time to look into the nested elements. FindChildElem goes forward from the
    // current child, so the sections are visited in document order, and each IntoElem needs its
    // OutOfElem before the next section is searched.
    CMarkup xml(text);
    ASSERT_TRUE(xml.FindElem("tvl:QueryDef"));
    ASSERT_TRUE(xml.FindChildElem("tvl:Fields"));
    xml.IntoElem();
    EXPECT_EQ((Children{{"tvl:Field", "Name"}, {"tvl:Field", " COUNT(Name) as ObjCount "}}), ChildrenOf(xml));
    xml.OutOfElem();

    ASSERT_TRUE(xml.FindChildElem("tvl:JoinItems"));
    xml.IntoElem();
    ASSERT_TRUE(xml.FindChildElem("tvl:JoinItem"));
    xml.IntoElem();
    EXPECT_EQ((Children{{"tvl:JoinName", "j1"},
                        {"tvl:DataSourceAlias", "ds1"},
                        {"tvl:JoinType", "LeftJoin"},
                        {"tvl:ForeignTable", "Cities"},
                        {"tvl:JoinFilter", "Roads.CityID = Cities.ID"}}),
              ChildrenOf(xml));
    xml.OutOfElem();
    ASSERT_TRUE(xml.FindChildElem("tvl:JoinItem"));
    xml.IntoElem();
    ASSERT_TRUE(xml.FindChildElem("tvl:JoinType"));
    EXPECT_EQ(CString("FullJoin"), xml.GetChildData());
    xml.OutOfElem();
    // The search has moved past both items, so a further hit would mean that an extra one was
    // written.
    EXPECT_FALSE(xml.FindChildElem("tvl:JoinItem"));
    xml.OutOfElem();

    ASSERT_TRUE(xml.FindChildElem("tvl:IDs"));
    xml.IntoElem();
    EXPECT_EQ((Children{{"tvl:ID", "7"}, {"tvl:ID", "-3"}, {"tvl:ID", "2147483647"}}), ChildrenOf(xml));
    xml.OutOfElem();

    ASSERT_TRUE(xml.FindChildElem("tvl:Rect2D"));
    xml.IntoElem();
    // The sides are written as left, right, top, bottom, which differs from the order of the
    // CRect2D constructor, and with six decimals.
    EXPECT_EQ((Children{{"tvl:Left", "1.500000"},
                        {"tvl:Right", "3.000000"},
                        {"tvl:Top", "40.250000"},
                        {"tvl:Bottom", "-2.750000"}}),
              ChildrenOf(xml));
}

TEST(QueryDefXml, EachJoinTypeHasItsName)
{
    const char* names[] = {"InnerJoin", "LeftJoin", "RightJoin", "FullJoin"};
    // The loop counter is the stored join type and also the index of the expected name, so the
    // table has to follow the order of the enumeration.
    for (long t = 0; t < 4; ++t) {
        CTvQueryDef q;
        q.m_aJoinItems.Add(Join(t, "T", "f", "n", "a"));
        CMarkup xml(q.ToXML(0));
        ASSERT_TRUE(xml.FindElem("tvl:QueryDef"));
        ASSERT_TRUE(xml.FindChildElem("tvl:JoinItems"));
        xml.IntoElem();
        ASSERT_TRUE(xml.FindChildElem("tvl:JoinItem"));
        xml.IntoElem();
        ASSERT_TRUE(xml.FindChildElem("tvl:JoinType"));
        EXPECT_EQ(CString(names[t]), xml.GetChildData());
    }
}

// The element is left out when the rectangle is both null and empty. Testing for one of the two
// would be wrong: the second row touches the origin with two sides at 0, and the third has no area
// but a left side of 1.
TEST(QueryDefXml, RectangleIsWrittenUnlessNullAndEmpty)
{
    struct Case {
        CRect2D rc;
        bool written;
    };
    const Case cases[] = {
        {CRect2D(0, 0, 0, 0), false},
        {CRect2D(0, 5, 5, 0), true},    // a real rectangle at the origin
        {CRect2D(1, 0, 0, 0), true},    // empty but not null
        {CRect2D(-1, 1, 1, -1), true},
    };
    for (const Case& c : cases) {
        CTvQueryDef q;
        q.m_rcBounds = c.rc;
        std::vector<std::string> names = NamesOf(RootChildren(q.ToXML(0)));
        bool written = std::find(names.begin(), names.end(), "tvl:Rect2D") != names.end();
        EXPECT_EQ(c.written, written) << c.rc.left << " " << c.rc.top << " " << c.rc.right << " " << c.rc.bottom;
    }
}

TEST(QueryDefXml, UnserialisedMembersAreNotWritten)
{
    CTvQueryDef q;
    q.m_lParam1 = 99;
    q.m_lParam2 = 98;
    q.m_strParam1 = "secretParam";
    q.m_strParam2 = "otherParam";
    q.m_SequenceTime2.SetDateTime(2010, 1, 1, 0, 0, 0);
    CString text = q.ToXML(0);
    // The default definition gives five elements, so a sixth would reveal an unserialised member.
    // The text searches also catch a value that ended up in an attribute or inside another
    // element.
    EXPECT_EQ(5u, RootChildren(text).size());
    EXPECT_EQ(-1, text.Find("secretParam"));
    EXPECT_EQ(-1, text.Find("2010"));
}

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

TEST(QueryDefXml, RoundTripKeepsEverySerialisedMember)
{
    CTvQueryDef src = FullDefinition();
    CTvQueryDef back;
    // The target gets its own values in the members the XML does not carry. They must survive the
    // read, which shows that FromXML does not reset the whole definition first.
    back.m_lParam1 = 21;
    back.m_lParam2 = 22;
    back.m_strParam1 = "own1";
    back.m_strParam2 = "own2";
    back.m_SequenceTime2.SetDateTime(1999, 9, 9, 9, 9, 9);
    COleDateTime ownTime2 = back.m_SequenceTime2;

    ASSERT_TRUE(back.FromXML(src.ToXML(0), 0));
    ExpectSameSerialised(src, back);
    EXPECT_EQ(21, back.m_lParam1);
    EXPECT_EQ(22, back.m_lParam2);
    EXPECT_EQ(CString("own1"), back.m_strParam1);
    EXPECT_EQ(CString("own2"), back.m_strParam2);
    EXPECT_EQ(ownTime2, back.m_SequenceTime2);
}

TEST(QueryDefXml, RoundTripOfTheDefaultDefinition)
{
    // Starts from a filled definition so that the five numbers really have to be read back, for
    // example the options from 2 to 3. The texts, the rectangle and the time are cleared by hand
    // because reading keeps them when their elements are missing.
    CTvQueryDef back = FullDefinition();
    back.m_aFields.RemoveAll();
    back.m_aJoinItems.RemoveAll();
    back.m_aIDs.RemoveAll();
    back.m_rcBounds = CRect2D();
    back.m_strFilter.Empty();
    back.m_strSort.Empty();
    back.m_strGroupBy.Empty();
    back.m_SequenceTime.SetStatus(COleDateTime::null);
    ASSERT_TRUE(back.FromXML(CTvQueryDef().ToXML(0), 0));
    ExpectSameSerialised(CTvQueryDef(), back);
}

// The root must be exactly tvl:QueryDef at the top level: a missing prefix, other letter case or
// an extra outer element is refused. The root is checked before anything is changed, so a refused
// text leaves the definition as it was.
TEST(QueryDefXml, RefusesADocumentWithAnotherRoot)
{
    const char* texts[] = {
        "<tvl:Query><tvl:QueryType>1</tvl:QueryType><tvl:Filter>a</tvl:Filter></tvl:Query>",
        "<QueryDef><tvl:QueryType>1</tvl:QueryType></QueryDef>",
        "<tvl:querydef><tvl:QueryType>1</tvl:QueryType></tvl:querydef>",
        "<root><tvl:QueryDef><tvl:QueryType>1</tvl:QueryType></tvl:QueryDef></root>",
        "",
        "not xml at all",
    };
    for (const char* text : texts) {
        CTvQueryDef q = FullDefinition();
        EXPECT_FALSE(q.FromXML(text, 0)) << text;
        ExpectSameSerialised(FullDefinition(), q);
    }
}

TEST(QueryDefXml, LeadingNumbersAreReadOnlyInTheirOrder)
{
    // Options stands before QueryType: the search for it starts after
    // QueryType and does not find it.
    CTvQueryDef q;
    q.m_lOptions = 1;
    ASSERT_TRUE(q.FromXML("<tvl:QueryDef><tvl:Options>2</tvl:Options><tvl:QueryType>1</tvl:QueryType>"
                          "<tvl:Mode>5</tvl:Mode></tvl:QueryDef>",
                          0));
    EXPECT_EQ(CTvQueryDef::QueryBounds, q.m_nQueryType);
    EXPECT_EQ(1, q.m_lOptions);
    EXPECT_EQ(5, q.m_lMode);

    // A missing number does not move the search.
    CTvQueryDef r;
    // The search for QueryType finds nothing and stays at the front, and so does the one for
    // Options, which lets Mode be found. CursorType is then missing after Mode, and CursorLocation
    // is still reached.
    ASSERT_TRUE(r.FromXML("<tvl:QueryDef><tvl:Mode>7</tvl:Mode><tvl:CursorLocation>3</tvl:CursorLocation>"
                          "</tvl:QueryDef>",
                          0));
    EXPECT_EQ(CTvQueryDef::QueryGeneral, r.m_nQueryType);
    EXPECT_EQ(3, r.m_lOptions);
    EXPECT_EQ(7, r.m_lMode);
    EXPECT_EQ(2, r.m_nCursorType);
    EXPECT_EQ(3, r.m_nCursorLocation);
}

// Each text is looked for from the first child again, so Sort may stand before Filter. QueryType
// comes last and is still found, since it is the first number searched for and no earlier hit has
// moved the position.
TEST(QueryDefXml, TextsAreFoundAnywhereAmongTheChildren)
{
    CTvQueryDef q;
    ASSERT_TRUE(q.FromXML("<tvl:QueryDef><tvl:Sort>ORDER BY A </tvl:Sort><tvl:Filter>A &gt; 1</tvl:Filter>"
                          "<tvl:GroupBy>GROUP BY A </tvl:GroupBy><tvl:QueryType>1</tvl:QueryType></tvl:QueryDef>",
                          0));
    EXPECT_EQ(CString("A > 1"), q.m_strFilter);
    EXPECT_EQ(CString("ORDER BY A "), q.m_strSort);
    EXPECT_EQ(CString("GROUP BY A "), q.m_strGroupBy);
    EXPECT_EQ(CTvQueryDef::QueryBounds, q.m_nQueryType);
}

// Lists are emptied even when their elements are missing, while texts, rectangle, time and numbers
// keep their old values. Whoever reads into a used definition gets a mixture and should start from
// a fresh one if that is not wanted.
TEST(QueryDefXml, ListsAreReplacedAndTextsKeptWhenMissing)
{
    CTvQueryDef q = FullDefinition();
    ASSERT_TRUE(q.FromXML("<tvl:QueryDef><tvl:QueryType>0</tvl:QueryType></tvl:QueryDef>", 0));
    EXPECT_EQ(0, q.m_aFields.GetSize());
    EXPECT_EQ(0, q.m_aJoinItems.GetSize());
    EXPECT_EQ(0, q.m_aIDs.GetSize());
    EXPECT_EQ(FullDefinition().m_strFilter, q.m_strFilter);
    EXPECT_EQ(FullDefinition().m_strSort, q.m_strSort);
    EXPECT_EQ(FullDefinition().m_strGroupBy, q.m_strGroupBy);
    EXPECT_EQ(FullDefinition().m_rcBounds, q.m_rcBounds);
    EXPECT_EQ(COleDateTime::valid, q.m_SequenceTime.GetStatus());
    EXPECT_EQ(2, q.m_lOptions);  // not in the document: kept
}

// Conversion takes the leading part that is a number: 12abc gives 12, x and an empty element give
// 0, and 1.5e1 gives 15. An ID that does not convert still takes its place in the list as 0, so
// the count stays 2.
TEST(QueryDefXml, NumbersThatDoNotConvertGiveZero)
{
    CTvQueryDef q;
    ASSERT_TRUE(q.FromXML("<tvl:QueryDef><tvl:QueryType>x</tvl:QueryType><tvl:Options>12abc</tvl:Options>"
                          "<tvl:Mode></tvl:Mode><tvl:IDs><tvl:ID>5</tvl:ID><tvl:ID>five</tvl:ID></tvl:IDs>"
                          "<tvl:Rect2D><tvl:Left>1.5e1</tvl:Left><tvl:Top>n</tvl:Top></tvl:Rect2D>"
                          "</tvl:QueryDef>",
                          0));
    EXPECT_EQ(0, q.m_nQueryType);
    EXPECT_EQ(12, q.m_lOptions);
    EXPECT_EQ(0, q.m_lMode);
    ASSERT_EQ(2, q.m_aIDs.GetSize());
    EXPECT_EQ(5, q.m_aIDs[0]);
    EXPECT_EQ(0, q.m_aIDs[1]);
    EXPECT_EQ(15.0, q.m_rcBounds.left);
    EXPECT_EQ(0.0, q.m_rcBounds.top);
}

TEST(QueryDefXml, UnknownQueryTypeIsCarriedAsItIs)
{
    CTvQueryDef q;
    ASSERT_TRUE(q.FromXML("<tvl:QueryDef><tvl:QueryType>99</tvl:QueryType></tvl:QueryDef>", 0));
    EXPECT_EQ(99, static_cast<int>(q.m_nQueryType));
    // Only the first child is compared, as the other four numbers follow it in the written text.
    EXPECT_EQ((Children{{"tvl:QueryType", "99"}}), Children{RootChildren(q.ToXML(0))[0]});
}

TEST(QueryDefXml, RectangleSidesArePresentOrKept)
{
    CTvQueryDef q;
    q.m_rcBounds = CRect2D(1, 2, 3, 4);
    ASSERT_TRUE(q.FromXML("<tvl:QueryDef><tvl:Rect2D><tvl:Bottom>-8.5</tvl:Bottom><tvl:Left>-1</tvl:Left>"
                          "</tvl:Rect2D></tvl:QueryDef>",
                          0));
    // Bottom stands before Left and both are found, so the sides do not depend on order. Top 2 and
    // right 3 are missing from the text and keep their earlier values.
    EXPECT_EQ(CRect2D(-1, 2, 3, -8.5), q.m_rcBounds);
}

TEST(QueryDefXml, JoinTypeNamesIgnoreCaseAndUnknownTypesAreSkipped)
{
    CTvQueryDef q;
    ASSERT_TRUE(q.FromXML("<tvl:QueryDef><tvl:JoinItems>"
                          "<tvl:JoinItem><tvl:JoinName>a</tvl:JoinName><tvl:DataSourceAlias>da</tvl:DataSourceAlias>"
                          "<tvl:JoinType>rightjoin</tvl:JoinType><tvl:ForeignTable>TA</tvl:ForeignTable>"
                          "<tvl:JoinFilter>fa</tvl:JoinFilter></tvl:JoinItem>"
                          "<tvl:JoinItem><tvl:JoinName>b</tvl:JoinName><tvl:DataSourceAlias>db</tvl:DataSourceAlias>"
                          "<tvl:JoinType>CrossJoin</tvl:JoinType><tvl:ForeignTable>TB</tvl:ForeignTable>"
                          "<tvl:JoinFilter>fb</tvl:JoinFilter></tvl:JoinItem>"
                          "<tvl:JoinItem><tvl:JoinName>c</tvl:JoinName><tvl:DataSourceAlias>dc</tvl:DataSourceAlias>"
                          "<tvl:JoinType>FULLJOIN</tvl:JoinType><tvl:ForeignTable>TC</tvl:ForeignTable>"
                          "<tvl:JoinFilter>fc</tvl:JoinFilter></tvl:JoinItem>"
                          "</tvl:JoinItems></tvl:QueryDef>",
                          0));
    // The item with the unknown type CrossJoin is dropped as a whole, and reading goes on with the
    // next, so the third item of the text lands at index 1.
    ASSERT_EQ(2, q.m_aJoinItems.GetSize());
    EXPECT_EQ(CTvQueryDef::RightJoin, q.m_aJoinItems[0].nJoinType);
    EXPECT_EQ(CString("a"), q.m_aJoinItems[0].strJoinName);
    EXPECT_EQ(CString("TA"), q.m_aJoinItems[0].strForeignTable);
    EXPECT_EQ(CTvQueryDef::FullJoin, q.m_aJoinItems[1].nJoinType);
    EXPECT_EQ(CString("c"), q.m_aJoinItems[1].strJoinName);
    EXPECT_EQ(CString("dc"), q.m_aJoinItems[1].strDataSourceAlias);
    EXPECT_EQ(CString("TC"), q.m_aJoinItems[1].strForeignTable);
    EXPECT_EQ(CString("fc"), q.m_aJoinItems[1].strJoinFilter);
}

TEST(QueryDefXml, JoinItemWithoutTypeIsAnInnerJoinWhenFirst)
{
    // The first item lacks its type: it is read as an inner join with empty
    // table and filter. The third lacks it too and carries over what the
    // second had.
    CTvQueryDef q;
    ASSERT_TRUE(q.FromXML("<tvl:QueryDef><tvl:JoinItems>"
                          "<tvl:JoinItem><tvl:JoinName>a</tvl:JoinName><tvl:ForeignTable>TA</tvl:ForeignTable>"
                          "</tvl:JoinItem>"
                          "<tvl:JoinItem><tvl:JoinName>b</tvl:JoinName><tvl:DataSourceAlias>db</tvl:DataSourceAlias>"
                          "<tvl:JoinType>LeftJoin</tvl:JoinType><tvl:ForeignTable>TB</tvl:ForeignTable>"
                          "<tvl:JoinFilter>fb</tvl:JoinFilter></tvl:JoinItem>"
                          "<tvl:JoinItem><tvl:JoinName>c</tvl:JoinName></tvl:JoinItem>"
                          "</tvl:JoinItems></tvl:QueryDef>",
                          0));
    ASSERT_EQ(3, q.m_aJoinItems.GetSize());
    EXPECT_EQ(CTvQueryDef::InnerJoin, q.m_aJoinItems[0].nJoinType);
    EXPECT_EQ(CString("a"), q.m_aJoinItems[0].strJoinName);
    EXPECT_TRUE(q.m_aJoinItems[0].strDataSourceAlias.IsEmpty());
    // The text does hold the table TA, but without a join type the reader does not take it over.
    EXPECT_TRUE(q.m_aJoinItems[0].strForeignTable.IsEmpty());
    EXPECT_TRUE(q.m_aJoinItems[0].strJoinFilter.IsEmpty());
    EXPECT_EQ(CTvQueryDef::LeftJoin, q.m_aJoinItems[2].nJoinType);
    EXPECT_EQ(CString("c"), q.m_aJoinItems[2].strJoinName);
    // Only the name comes from the third item. Its other values are still those of the second,
    // since the reader does not clear them between items.
    EXPECT_EQ(CString("db"), q.m_aJoinItems[2].strDataSourceAlias);
    EXPECT_EQ(CString("TB"), q.m_aJoinItems[2].strForeignTable);
    EXPECT_EQ(CString("fb"), q.m_aJoinItems[2].strJoinFilter);
}

// The search for the time goes on from JoinItems when that element exists, and from the first
// child when it does not. That is why a time before the joins is missed although a time in front
// of QueryType is found. Text that is no date gives the status invalid rather than null, and
// FromXML still succeeds.
TEST(QueryDefXml, SequenceTime)
{
    struct Case {
        const char* what;
        const char* xml;
        COleDateTime::DateTimeStatus status;
        const char* value;
    };
    const Case cases[] = {
        {"written form", "<tvl:QueryDef><tvl:SequenceTime>2004-03-09 14:05:07</tvl:SequenceTime></tvl:QueryDef>",
         COleDateTime::valid, "2004-03-09 14:05:07"},
        {"date alone", "<tvl:QueryDef><tvl:SequenceTime>2004/3/9</tvl:SequenceTime></tvl:QueryDef>",
         COleDateTime::valid, "2004-03-09 00:00:00"},
        {"not a date", "<tvl:QueryDef><tvl:SequenceTime>yesterday</tvl:SequenceTime></tvl:QueryDef>",
         COleDateTime::invalid, nullptr},
        {"after the joins",
         "<tvl:QueryDef><tvl:JoinItems/><tvl:SequenceTime>2001-02-03 04:05:06</tvl:SequenceTime></tvl:QueryDef>",
         COleDateTime::valid, "2001-02-03 04:05:06"},
        {"before the joins is not read",
         "<tvl:QueryDef><tvl:SequenceTime>2001-02-03 04:05:06</tvl:SequenceTime><tvl:JoinItems/></tvl:QueryDef>",
         COleDateTime::null, nullptr},
        {"first child without joins",
         "<tvl:QueryDef><tvl:SequenceTime>2001-02-03 04:05:06</tvl:SequenceTime><tvl:QueryType>1</tvl:QueryType>"
         "</tvl:QueryDef>",
         COleDateTime::valid, "2001-02-03 04:05:06"},
        {"missing", "<tvl:QueryDef/>", COleDateTime::null, nullptr},
    };
    for (const Case& c : cases) {
        CTvQueryDef q;
        ASSERT_TRUE(q.FromXML(c.xml, 0)) << c.what;
        EXPECT_EQ(c.status, q.m_SequenceTime.GetStatus()) << c.what;
        // Rows without a valid time have no expected text; for them the status alone decides.
        if (c.value) {
            EXPECT_EQ(CString(c.value), q.m_SequenceTime.Format("%Y-%m-%d %H:%M:%S")) << c.what;
        }
    }
}

TEST(QueryDefXml, GbkAndMarkupCharactersSurvive)
{
    CTvQueryDef q;
    // Covers the characters with a special meaning in XML, both kinds of quotes, and two-byte
    // Chinese text around them.
    q.m_strFilter = "名称 = '<北京&上海>' AND \"a\" <> 'b'";
    q.m_aFields.Add("表.字段");
    CTvQueryDef back;
    ASSERT_TRUE(back.FromXML(q.ToXML(0), 0));
    EXPECT_EQ(q.m_strFilter, back.m_strFilter);
    ASSERT_EQ(1, back.m_aFields.GetSize());
    EXPECT_EQ(CString("表.字段"), back.m_aFields[0]);
}

// ---------------------------------------------------------------------------
// The query region
// ---------------------------------------------------------------------------

CGeoRegion Square(double x, double y, double size)
{
    CGeoRegion r;
    // x and y give the lower left corner, and the top is y + size because y grows upwards. The
    // area is size times size, which the tests use to tell one region from another.
    EXPECT_TRUE(r.MakeRectRegion(CRect2D(x, y + size, x + size, y)));
    return r;
}

CString WithRegion(const CGeoRegion& region)
{
    CTvQueryDef q;
    q.m_nQueryType = CTvQueryDef::QueryAreaIntersect;
    // m_pGeometry is not const, hence the cast; writing does not change the region. The local
    // definition merely borrows it, so its destructor leaves the caller's object alone, and a
    // temporary may be passed because the text is finished before it goes away.
    q.m_pGeometry = const_cast<CGeoRegion*>(&region);
    return q.ToXML(0);
}

TEST(QueryDefRegion, IsWrittenWithItsTypeAndGml)
{
    CGeoRegion region = Square(0, 0, 10);
    CTvQueryDef q = FullDefinition();
    q.m_pGeometry = &region;
    CString text = q.ToXML(0);
    std::vector<std::string> names = NamesOf(RootChildren(text));
    // The neighbours are checked instead of a fixed index, so the test states just that the region
    // stands between the time and the IDs. The full definition provides both, which keeps at - 1
    // and at + 1 inside the list.
    auto at = std::find(names.begin(), names.end(), "tvl:Geometry");
    ASSERT_NE(names.end(), at);
    EXPECT_EQ("tvl:SequenceTime", *(at - 1));
    EXPECT_EQ("tvl:IDs", *(at + 1));

    CMarkup xml(text);
    ASSERT_TRUE(xml.FindElem("tvl:QueryDef"));
    ASSERT_TRUE(xml.FindChildElem("tvl:Geometry"));
    xml.IntoElem();
    std::vector<std::string> inside = NamesOf(ChildrenOf(xml));
    EXPECT_EQ((std::vector<std::string>{"tvl:Type", "gml:Polygon"}), inside);
    ASSERT_TRUE(xml.FindChildElem("tvl:Type"));
    // 5 is the type number under which the reader creates a region.
    EXPECT_EQ(CString("5"), xml.GetChildData());
}

TEST(QueryDefRegion, ReadIntoADefinitionWithoutOneMakesARegionItOwns)
{
    CGeoRegion region = Square(1, 2, 3);
    CString text = WithRegion(region);
    CTvQueryDef q;
    ASSERT_TRUE(q.FromXML(text, 0));
    ASSERT_NE(nullptr, q.m_pGeometry);
    // The definition holds a region built from the text, not the one that was written. Its area is
    // 3 * 3 = 9.
    EXPECT_NE(&region, q.m_pGeometry);
    EXPECT_DOUBLE_EQ(9.0, q.m_pGeometry->GetArea());
    EXPECT_EQ(CTvQueryDef::QueryAreaIntersect, q.m_nQueryType);

    // Reading again parses into the region the definition already has.
    CGeoRegion* first = q.m_pGeometry;
    ASSERT_TRUE(q.FromXML(WithRegion(Square(0, 0, 5)), 0));
    EXPECT_EQ(first, q.m_pGeometry);
    EXPECT_DOUBLE_EQ(25.0, q.m_pGeometry->GetArea());
    // The definition frees its region; the leak checker sees any loss.
}

TEST(QueryDefRegion, ReadIntoTheCallersRegionLeavesItTheCallers)
{
    // Starts with an area of 1, so the 16 at the end proves that the text was parsed into this
    // very object. Checking it after the scope also shows that neither the definition nor its copy
    // freed it.
    CGeoRegion mine = Square(0, 0, 1);
    {
        CTvQueryDef q;
        q.m_pGeometry = &mine;
        ASSERT_TRUE(q.FromXML(WithRegion(Square(0, 0, 4)), 0));
        EXPECT_EQ(&mine, q.m_pGeometry);
        CTvQueryDef copy(q);
        EXPECT_EQ(&mine, copy.m_pGeometry);
    }
    EXPECT_DOUBLE_EQ(16.0, mine.GetArea());
}

TEST(QueryDefRegion, CopiesOfAnOwningDefinitionOwnTheirOwnRegion)
{
    CTvQueryDef copy;
    CTvQueryDef assigned;
    {
        CTvQueryDef owner;
        ASSERT_TRUE(owner.FromXML(WithRegion(Square(0, 0, 2)), 0));
        // The copy constructor must clone an owned region; if both shared one pointer, the two
        // destructors would free it twice.
        CTvQueryDef constructed(owner);
        copy = constructed;
        ASSERT_TRUE(assigned.FromXML(WithRegion(Square(0, 0, 7)), 0));  // owns one already
        // The target already owns a 7 by 7 region, which the assignment has to free before it
        // takes a clone of the 2 by 2 one. The area of 4 below shows which of them it holds.
        assigned = owner;
        EXPECT_NE(owner.m_pGeometry, constructed.m_pGeometry);
        EXPECT_NE(owner.m_pGeometry, assigned.m_pGeometry);
        EXPECT_NE(constructed.m_pGeometry, copy.m_pGeometry);
    }
    // Both sources are gone: the copies' regions are still theirs.
    ASSERT_NE(nullptr, copy.m_pGeometry);
    ASSERT_NE(nullptr, assigned.m_pGeometry);
    EXPECT_DOUBLE_EQ(4.0, copy.m_pGeometry->GetArea());
    EXPECT_DOUBLE_EQ(4.0, assigned.m_pGeometry->GetArea());

    // Assigning a definition without a region drops the owned one.
    assigned = CTvQueryDef();
    EXPECT_EQ(nullptr, assigned.m_pGeometry);
}

// m_pGeometry is public and can be overwritten after a read, so having read a region once does not
// mean that the current pointer is owned. The definition must still free the region it made, leave
// the caller's alone, and pass the caller's on to copies without cloning it.
TEST(QueryDefRegion, ABorrowedRegionSetOverAnOwnedOneStaysBorrowed)
{
    CGeoRegion mine = Square(0, 0, 3);
    {
        CTvQueryDef q;
        ASSERT_TRUE(q.FromXML(WithRegion(Square(0, 0, 2)), 0));
        q.m_pGeometry = &mine;  // the caller's region replaces the one read
        CTvQueryDef copy(q);
        EXPECT_EQ(&mine, copy.m_pGeometry);

        CTvQueryDef owner;
        ASSERT_TRUE(owner.FromXML(WithRegion(Square(0, 0, 5)), 0));
        owner = q;  // frees the region owner had read, borrows mine
        EXPECT_EQ(&mine, owner.m_pGeometry);
    }
    // Read after the three definitions are gone: the area of 3 * 3 is intact, so none of them
    // freed or changed the borrowed region.
    EXPECT_DOUBLE_EQ(9.0, mine.GetArea());
}

// A type other than 5, or no type at all, leaves the pointer null even though a polygon element is
// present. FromXML still answers true, so callers have to test the pointer themselves.
TEST(QueryDefRegion, OnlyARegionTypeMakesARegion)
{
    CTvQueryDef other;
    ASSERT_TRUE(other.FromXML("<tvl:QueryDef><tvl:Geometry><tvl:Type>3</tvl:Type>"
                              "<gml:Polygon/></tvl:Geometry></tvl:QueryDef>",
                              0));
    EXPECT_EQ(nullptr, other.m_pGeometry);

    CTvQueryDef untyped;
    ASSERT_TRUE(untyped.FromXML("<tvl:QueryDef><tvl:Geometry><gml:Polygon/></tvl:Geometry></tvl:QueryDef>", 0));
    EXPECT_EQ(nullptr, untyped.m_pGeometry);

    // A region type without GML still makes an (empty) region.
    CTvQueryDef bare;
    ASSERT_TRUE(bare.FromXML("<tvl:QueryDef><tvl:Geometry><tvl:Type>5</tvl:Type></tvl:Geometry></tvl:QueryDef>", 0));
    ASSERT_NE(nullptr, bare.m_pGeometry);
    EXPECT_TRUE(bare.m_pGeometry->IsEmpty());
}

// ---------------------------------------------------------------------------
// CTvDtQueryDef
// ---------------------------------------------------------------------------

TEST(DtQueryDef, DefaultsSetNoCondition)
{
    CTvDtQueryDef q;
    EXPECT_TRUE(q.m_strName.IsEmpty());
    EXPECT_TRUE(q.m_strMetaFilter.IsEmpty());
    // The count limits span the whole signed 32-bit range, so they exclude nothing until one of
    // them is narrowed.
    EXPECT_EQ(-2147483648L, q.m_lMinCount);
    EXPECT_EQ(2147483647L, q.m_lMaxCount);
    EXPECT_TRUE(q.m_rcBounds.IsRectNull());
    EXPECT_EQ(0, q.m_aTypes.GetSize());
}

TEST(DtQueryDef, CopyAndXml)
{
    CTvDtQueryDef src;
    src.m_strName = "Road*";
    src.m_strMetaFilter = "Title like '%a%'";
    src.m_lMinCount = 1;
    src.m_lMaxCount = 100;
    src.m_rcBounds = CRect2D(0, 10, 10, 0);
    src.m_aTypes.Add(1);
    src.m_aTypes.Add(5);
    CTvDtQueryDef copy(src);
    CTvDtQueryDef assigned;
    // Three entries against two in the source: an assignment that overwrote without shortening the
    // list would leave the third one behind.
    assigned.m_aTypes.Add(9);
    assigned.m_aTypes.Add(9);
    assigned.m_aTypes.Add(9);
    assigned = src;
    for (const CTvDtQueryDef* q : {&copy, &assigned}) {
        EXPECT_EQ(CString("Road*"), q->m_strName);
        EXPECT_EQ(src.m_strMetaFilter, q->m_strMetaFilter);
        EXPECT_EQ(1, q->m_lMinCount);
        EXPECT_EQ(100, q->m_lMaxCount);
        EXPECT_EQ(src.m_rcBounds, q->m_rcBounds);
        ASSERT_EQ(2, q->m_aTypes.GetSize());
        EXPECT_EQ(1, q->m_aTypes[0]);
        EXPECT_EQ(5, q->m_aTypes[1]);
    }
    // Writing gives an empty text, and reading accepts an empty text as well as an unrelated root
    // while leaving the members alone. A true result therefore does not mean that anything was
    // read.
    EXPECT_TRUE(src.ToXML(0).IsEmpty());
    EXPECT_TRUE(copy.FromXML("<anything/>", 0));
    EXPECT_TRUE(copy.FromXML("", 0));
    EXPECT_EQ(CString("Road*"), copy.m_strName);
}

}  // namespace
