/*
 * Tests CMarkup, an XML document class with a movable position, by building documents, reading
 * them back and comparing the results byte for byte. The position is a main element plus an
 * optional child: the find calls move forward, IntoElem makes the child the main element, and
 * OutOfElem climbs back. Many cases pass GetDoc() to a second CMarkup, so that the writer is
 * checked against the parser. Plain literals with Chinese or Japanese text must compile to GBK for
 * the expectations to hold, while u8 literals stay UTF-8. Table cases run as parameterised suites,
 * and the file cases share a temporary folder.
 */
#include "support/TvTestSupport.h"
#include "tvbase/Markup.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Binary mode keeps CR LF pairs as they are. A file that cannot be opened gives an empty string,
// so the caller sees it as a failed comparison.
std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stream closes when the function returns, so the file is complete before a test loads it.
// Write errors are not reported here; they would show up in the Load that follows.
void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// A private folder for the file cases.
class MarkupFiles : public ::testing::Test {
protected:
    // A fatal failure in here makes gtest skip the test body, so the cases can rely on the folder
    // being there.
    void SetUp() override
    {
        // mkdtemp overwrites the six X characters in place, so this has to be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/markup_test_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        m_dir = tmpl;
    }
    // Removes the folder with whatever the test left in it. The single quotes hold because the
    // path is the fixed prefix plus the characters mkdtemp fills in.
    void TearDown() override { std::system(("rm -rf '" + m_dir + "'").c_str()); }
    // Only joins the names and creates nothing, so a test can also use it for a path that must not
    // exist.
    std::string Path(const char* name) const { return m_dir + "/" + name; }

    // Set by SetUp, without a trailing slash; Path adds the separator.
    std::string m_dir;
};

// ---- building and reading back ------------------------------------------------

TEST(Markup, BuildsADocumentThatReadsBack)
{
    CMarkup out;
    ASSERT_TRUE(out.AddElem("tvl:QueryDef"));
    EXPECT_TRUE(out.AddChildElem("tvl:QueryType", "0"));
    EXPECT_TRUE(out.AddChildElem("tvl:Filter", "名称 = '北京' AND Pop > 3"));
    // An added child becomes the current child, which is why the IntoElem below enters tvl:Fields.
    EXPECT_TRUE(out.AddChildElem("tvl:Fields"));
    ASSERT_TRUE(out.IntoElem());
    EXPECT_TRUE(out.AddChildElem("tvl:Field", "TvID"));
    EXPECT_TRUE(out.AddChildElem("tvl:Field", " COUNT(Name) as ObjCount "));
    // Back in tvl:QueryDef the current child is tvl:Fields again, so the next element is added
    // after it.
    ASSERT_TRUE(out.OutOfElem());
    EXPECT_TRUE(out.AddChildElem("tvl:Empty", ""));
    EXPECT_TRUE(out.IsWellFormed());

    CMarkup in;
    ASSERT_TRUE(in.SetDoc(out.GetDoc()));
    ASSERT_TRUE(in.FindElem("tvl:QueryDef"));
    EXPECT_EQ(CString("tvl:QueryDef"), in.GetTagName());
    ASSERT_TRUE(in.FindChildElem("tvl:QueryType"));
    EXPECT_EQ(CString("0"), in.GetChildData());
    ASSERT_TRUE(in.FindChildElem("tvl:Filter"));
    EXPECT_EQ(CString("名称 = '北京' AND Pop > 3"), in.GetChildData());
    ASSERT_TRUE(in.FindChildElem("tvl:Fields"));
    ASSERT_TRUE(in.IntoElem());
    std::vector<CString> fields;
    // Each hit moves the child position on, so the loop ends by itself when no further tvl:Field
    // follows.
    while (in.FindChildElem("tvl:Field"))
        fields.push_back(in.GetChildData());
    ASSERT_EQ(2u, fields.size());
    EXPECT_EQ(CString("TvID"), fields[0]);
    // The blanks at both ends are part of the data and must survive the round trip.
    EXPECT_EQ(CString(" COUNT(Name) as ObjCount "), fields[1]);
    ASSERT_TRUE(in.OutOfElem());
    // Found because the search resumes after tvl:Fields, the element just left, and tvl:Empty was
    // added behind it.
    ASSERT_TRUE(in.FindChildElem("tvl:Empty"));
    EXPECT_EQ(CString(""), in.GetChildData());
}

// ---- the search moves forward only ---------------------------------------------

struct FindCase {
    // Becomes the last part of the test name, so it must be unique within the suite and use only
    // letters, digits or underscores.
    const char* title;
    // Must have as many entries as the list of expected results; the test checks this before it
    // starts.
    std::vector<const char*> names;  // searched one after another (null: any name)
    std::vector<const char*> found;  // data of the element found, null when none
};

class MarkupFindOrder : public ::testing::TestWithParam<FindCase> {};

TEST_P(MarkupFindOrder, ChildSearchContinuesAfterTheLastFound)
{
    const FindCase& c = GetParam();
    // The name b occurs twice with different data, so the data shows which of the two was found.
    // The comment between b and c must be passed over by the search.
    CMarkup xml("<r><a>1</a><b>2</b><!-- note --><c>3</c><b>4</b><d>5</d></r>");
    ASSERT_TRUE(xml.FindElem("r"));
    ASSERT_EQ(c.names.size(), c.found.size());
    for (size_t i = 0; i < c.names.size(); ++i) {
        SCOPED_TRACE(i);
        // The calls share one position, so the result of each entry depends on the entries before
        // it.
        bool ok = xml.FindChildElem(c.names[i]);
        if (c.found[i]) {
            ASSERT_TRUE(ok);
            EXPECT_EQ(CString(c.found[i]), xml.GetChildData());
        } else {
            EXPECT_FALSE(ok);
        }
    }
}

// In NullFindsNextOfAnyName the first two searches give 1 and 2, c gives 3, and the last takes
// whatever follows c, the second b with 4. In EmptyNameLikeNull the search for d reaches the last
// child, so the empty name after it finds nothing. MissingDoesNotMove shows that a failed search
// leaves the position alone: b is still found after x was not.
INSTANTIATE_TEST_SUITE_P(
    Cases, MarkupFindOrder,
    ::testing::Values(FindCase{"InOrder", {"a", "b", "c", "d"}, {"1", "2", "3", "5"}},
                      FindCase{"OutOfOrderNotFound", {"b", "a"}, {"2", nullptr}},
                      FindCase{"SameNameAgainFindsTheNextOne", {"b", "b", "b"}, {"2", "4", nullptr}},
                      FindCase{"SkipsOverOthers", {"c", "b"}, {"3", "4"}},
                      FindCase{"MissingDoesNotMove", {"a", "x", "b"}, {"1", nullptr, "2"}},
                      FindCase{"NullFindsNextOfAnyName", {nullptr, nullptr, "c", nullptr}, {"1", "2", "3", "4"}},
                      FindCase{"EmptyNameLikeNull", {"", "", "d", ""}, {"1", "2", "5", nullptr}},
                      FindCase{"NamesAreCaseSensitive", {"A", "a"}, {nullptr, "1"}}),
    [](const ::testing::TestParamInfo<FindCase>& info) { return std::string(info.param.title); });

TEST(Markup, ResetChildPosStartsTheChildSearchAgain)
{
    CMarkup xml("<r><a>1</a><b>2</b></r>");
    ASSERT_TRUE(xml.FindElem());
    ASSERT_TRUE(xml.FindChildElem("b"));
    EXPECT_FALSE(xml.FindChildElem("a"));
    // Drops only the child position; r stays the main element, so the search for a can start at
    // once without another FindElem.
    xml.ResetChildPos();
    ASSERT_TRUE(xml.FindChildElem("a"));
    EXPECT_EQ(CString("1"), xml.GetChildData());
}

TEST(Markup, MainLevelSearchAndResets)
{
    CMarkup xml("<r><a>1</a><b>2</b><a>3</a></r>");
    ASSERT_TRUE(xml.FindElem("r"));
    EXPECT_FALSE(xml.FindElem("r"));  // only one root
    ASSERT_TRUE(xml.IntoElem());
    // After IntoElem the main level is the list of children of r, so FindElem now looks among a, b
    // and a.
    ASSERT_TRUE(xml.FindElem("b"));
    EXPECT_EQ(CString("2"), xml.GetData());
    ASSERT_TRUE(xml.FindElem("a"));
    // The search went on from b, so it reached the second a; the first one lies behind the
    // position.
    EXPECT_EQ(CString("3"), xml.GetData());
    // Goes back to before the first element of the same level, not to the root: the next a found
    // is the first child, with 1.
    xml.ResetMainPos();
    ASSERT_TRUE(xml.FindElem("a"));
    EXPECT_EQ(CString("1"), xml.GetData());
    // Leaves all levels. There is no main element until the next search, which begins at the root
    // again.
    xml.ResetPos();
    EXPECT_EQ(CString(""), xml.GetTagName());
    ASSERT_TRUE(xml.FindElem());
    EXPECT_EQ(CString("r"), xml.GetTagName());
}

TEST(Markup, FindChildElemWithoutMainElementTakesTheRootFirst)
{
    CMarkup xml("<?xml version=\"1.0\"?><root><x>7</x></root>");
    // Several tests below use this shortcut and call FindChildElem on a fresh document without
    // FindElem.
    ASSERT_TRUE(xml.FindChildElem("x"));
    EXPECT_EQ(CString("root"), xml.GetTagName());
    EXPECT_EQ(CString("7"), xml.GetChildData());

    // With no root to take, the shortcut has nothing to stand on and both searches fail.
    CMarkup empty;
    EXPECT_FALSE(empty.FindChildElem("x"));
    EXPECT_FALSE(empty.FindElem());
}

TEST(Markup, WrongRootIsNotFound)
{
    CMarkup xml("<tvl:Other><tvl:QueryType>1</tvl:QueryType></tvl:Other>");
    EXPECT_FALSE(xml.FindElem("tvl:QueryDef"));
    // The failed search does not settle on the root it passed over; there is still no main
    // element.
    EXPECT_EQ(CString(""), xml.GetTagName());
}

TEST(Markup, IntoAndOutOfElements)
{
    CMarkup xml("<r><p><q>1</q><q>2</q></p><s>3</s></r>");
    EXPECT_FALSE(xml.IntoElem());  // no main element yet
    EXPECT_FALSE(xml.OutOfElem());  // already at the top
    ASSERT_TRUE(xml.FindElem("r"));
    ASSERT_TRUE(xml.FindChildElem("p"));
    ASSERT_TRUE(xml.IntoElem());
    EXPECT_EQ(CString("p"), xml.GetTagName());  // the child became the main element
    ASSERT_TRUE(xml.FindChildElem("q"));
    ASSERT_TRUE(xml.FindChildElem("q"));
    EXPECT_EQ(CString("2"), xml.GetChildData());
    // The parent becomes the main element and the element just left becomes its current child. The
    // position that was held inside p is given up.
    ASSERT_TRUE(xml.OutOfElem());
    EXPECT_EQ(CString("r"), xml.GetTagName());
    EXPECT_EQ(CString("p"), xml.GetChildTagName());  // the child search goes on after p
    ASSERT_TRUE(xml.FindChildElem());
    EXPECT_EQ(CString("s"), xml.GetChildTagName());
    EXPECT_FALSE(xml.OutOfElem());  // r stands at the top
}

TEST(Markup, IntoElemWithoutChildStartsBeforeTheFirstChild)
{
    CMarkup xml("<r><a/><b/></r>");
    ASSERT_TRUE(xml.FindElem());
    // Succeeds although no child was chosen. The position is then among the children of r but on
    // none of them.
    ASSERT_TRUE(xml.IntoElem());
    EXPECT_EQ(CString(""), xml.GetTagName());
    ASSERT_TRUE(xml.FindElem("b"));
    // a was skipped on the way to b, and the main search does not go back either.
    EXPECT_FALSE(xml.FindElem("a"));
}

// ---- adding -------------------------------------------------------------------

CString ChildNames(CMarkup xml)
{
    // The document was passed by value, so the reset and the search move only this copy and the
    // caller keeps its position. Each name is followed by one blank, the last one too, so the
    // expected strings end in a blank.
    xml.ResetPos();
    xml.FindElem();
    CString names;
    while (xml.FindChildElem())
        names += xml.GetChildTagName() + " ";
    return names;
}

TEST(Markup, AddAndInsertPlaceElementsAroundThePosition)
{
    CMarkup xml;
    ASSERT_TRUE(xml.AddElem("r"));
    EXPECT_TRUE(xml.AddChildElem("b"));
    // The inserted element becomes the current child, just as an added one does. So a2 below goes
    // after a, which gives a, a2, b.
    EXPECT_TRUE(xml.InsertChildElem("a"));  // before the current child b
    EXPECT_TRUE(xml.AddChildElem("a2"));    // after the current child a
    xml.ResetChildPos();
    EXPECT_TRUE(xml.AddChildElem("z"));     // no child: after the last one
    xml.ResetChildPos();
    EXPECT_TRUE(xml.InsertChildElem("first"));  // no child: before the first one
    EXPECT_EQ(CString("first a a2 b z "), ChildNames(xml));

    // The current child is the element named first, inserted last, so it becomes the main element
    // and the search for a2 goes on from there.
    ASSERT_TRUE(xml.IntoElem());
    ASSERT_TRUE(xml.FindElem("a2"));
    EXPECT_TRUE(xml.AddElem("a3"));
    // AddElem made a3 the main element, so this lands between a2 and a3.
    EXPECT_TRUE(xml.InsertElem("a25"));
    ASSERT_TRUE(xml.OutOfElem());
    EXPECT_EQ(CString("first a a2 a25 a3 b z "), ChildNames(xml));
}

TEST(Markup, AddRefusesWhatCannotBeWritten)
{
    CMarkup xml;
    EXPECT_FALSE(xml.AddChildElem("c"));  // no main element
    EXPECT_FALSE(xml.AddAttrib("a", "1"));
    EXPECT_FALSE(xml.SetData("x"));
    ASSERT_TRUE(xml.AddElem("r"));
    // An empty name and names holding a blank or a character with a meaning in markup. Any of them
    // would give text that does not read back as the same element or attribute.
    for (const char* bad : {"", "a b", "a<b", "a/b", "x=y", "q\"", "&e"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(xml.AddChildElem(bad));
        EXPECT_FALSE(xml.AddAttrib(bad, "1"));
    }
    // A null name means any name in a search, but there is nothing to write for it, so the builder
    // refuses it.
    EXPECT_FALSE(xml.AddChildElem(nullptr));
    EXPECT_EQ(CString(""), ChildNames(xml));
}

// A name is accepted by the builders exactly when the parser reads it as a
// name: every builder refuses the others and leaves the document as it was,
// and every name it accepts reads back.
TEST(Markup, BuildersTakeOnlyNamesTheParserReads)
{
    // A mark is part of a name only as the trail byte of a GBK lead byte
    // (0x81-0xFE): not after 0x80 or 0xFF, nor after a byte that is itself
    // a trail byte.
    const char* refused[] = {"1", "-a", ".a", "@", "(", "#", "~", "\x7f", "a\x7f", "a@b", "a(b)", "9lives", "a;b",
                             "\x80@", "\xff}", "\x81\x81}", "\xb1\xb1`", "\x81\x7f", "\x81<", "\x81 "};
    // In the last name 0xFF is a name byte of its own, 0x81 0x5C is one character whose trail byte
    // is a backslash, and 0xFF follows alone again. In "a\x81\x40" the mark @ is allowed only
    // because 0x81 leads it.
    const char* accepted[] = {"a", "_", ":", "a1", "a-b", "a.b", "x:y", "_9", "\xb1\xb1\xbe\xa9", "\xb1\xb1-1",
                              "\xee\x7d", "\xa9\x60", "a\x81\x40", "\x81\x7e-1", "\xff\x81\x5c\xff"};
    // Two names of this list traced: in "\x81\x81}" the first two bytes pair up, so the brace
    // stands alone and is refused. In "\x81\x7f" the second byte is no GBK trail byte, so there is
    // no pair at all.
    for (const char* name : refused) {
        SCOPED_TRACE(name);
        CMarkup xml;
        // With a main element and a child in place, the child and attribute builders have
        // somewhere to write, so the name is what makes them refuse.
        ASSERT_TRUE(xml.SetDoc("<k><c/></k>"));
        ASSERT_TRUE(xml.FindElem());
        ASSERT_TRUE(xml.FindChildElem());
        const CString before = xml.GetDoc();
        EXPECT_FALSE(xml.AddElem(name));
        EXPECT_FALSE(xml.InsertElem(name));
        EXPECT_FALSE(xml.AddChildElem(name));
        EXPECT_FALSE(xml.InsertChildElem(name));
        EXPECT_FALSE(xml.AddAttrib(name, "v"));
        EXPECT_FALSE(xml.AddChildAttrib(name, "v"));
        // A refusal must leave no trace, so the text is compared as a whole after all six calls.
        EXPECT_EQ(before, xml.GetDoc());
    }
    for (const char* name : accepted) {
        SCOPED_TRACE(name);
        CMarkup xml;
        ASSERT_TRUE(xml.SetDoc("<k/>"));
        ASSERT_TRUE(xml.FindElem());
        EXPECT_TRUE(xml.AddChildElem(name));
        // Goes to the child just added, while AddAttrib below goes to k. The different values v
        // and w tell the two apart after reading.
        EXPECT_TRUE(xml.AddChildAttrib(name, "v"));
        EXPECT_TRUE(xml.AddAttrib(name, "w"));
        CMarkup again;
        ASSERT_TRUE(again.SetDoc(xml.GetDoc()));
        ASSERT_TRUE(again.FindElem("k"));
        EXPECT_EQ(CString("w"), again.GetAttrib(name));
        ASSERT_TRUE(again.FindChildElem(name));
        EXPECT_EQ(CString("v"), again.GetChildAttrib(name));
    }
}

TEST(Markup, AddElemAfterTheDeclarationOfAHeader)
{
    CMarkup xml;
    // The result is false, yet the text is kept, so the root added next comes after this
    // declaration.
    EXPECT_FALSE(xml.SetDoc("<?xml version=\"1.0\" encoding=\"GB2312\"?>\n"));  // no root yet
    ASSERT_TRUE(xml.AddElem("TalvorenProjection"));
    EXPECT_TRUE(xml.AddAttrib("tvl:Version", "20050301"));
    ASSERT_TRUE(xml.IntoElem());
    // IntoElem entered the still empty root, so the part becomes its first child.
    EXPECT_TRUE(xml.AddSubDoc("<CoordSys><Name>西安 1980</Name></CoordSys>"));
    CString doc = xml.GetDoc();
    EXPECT_EQ(0, doc.Find("<?xml version=\"1.0\" encoding=\"GB2312\"?>"));

    CMarkup in(doc);
    EXPECT_TRUE(in.IsWellFormed());
    ASSERT_TRUE(in.FindElem("TalvorenProjection"));
    EXPECT_EQ(CString("20050301"), in.GetAttrib("tvl:Version"));
    ASSERT_TRUE(in.FindChildElem("CoordSys"));
    ASSERT_TRUE(in.IntoElem());
    ASSERT_TRUE(in.FindChildElem("Name"));
    EXPECT_EQ(CString("西安 1980"), in.GetChildData());
}

// ---- texts ----------------------------------------------------------------------

struct TextCase {
    const char* title;
    // The bytes to write and to get back unchanged, given unescaped.
    const char* value;
};

class MarkupTexts : public ::testing::TestWithParam<TextCase> {};

TEST_P(MarkupTexts, DataAndAttributesComeBackAsGiven)
{
    const char* value = GetParam().value;
    CMarkup out;
    ASSERT_TRUE(out.AddElem("r"));
    // The same value goes into a root attribute, element data and a child attribute, because
    // quotes, blanks and line breaks matter differently in each place.
    ASSERT_TRUE(out.AddAttrib("名字", value));
    ASSERT_TRUE(out.AddChildElem("数据", value));
    ASSERT_TRUE(out.AddChildAttrib("v", value));

    CMarkup in(out.GetDoc());
    ASSERT_TRUE(in.IsWellFormed());
    ASSERT_TRUE(in.FindElem("r"));
    EXPECT_EQ(CString(value), in.GetAttrib("名字"));
    ASSERT_TRUE(in.FindChildElem("数据"));
    EXPECT_EQ(CString(value), in.GetChildData());
    EXPECT_EQ(CString(value), in.GetChildAttrib("v"));
}

// LooksLikeAnEntity needs every ampersand escaped on writing; otherwise "&#65;" would come back as
// the letter A. OnlyBlanks must not be dropped as if it were layout between tags. LineBreaks has
// to come back with CR LF and LF as given, also from attributes, where standard XML processing
// would turn line breaks into blanks.
INSTANTIATE_TEST_SUITE_P(
    Cases, MarkupTexts,
    ::testing::Values(TextCase{"Gbk", "北京市海淀区"},
                      // 0x955C: trail byte '\\'; 0x8140..: trail bytes that are ASCII letters
                      TextCase{"GbkTrailBytes", "\x95\x5C\x81\x40\x81\x61\x81\x7A"},
                      TextCase{"Markup", "a < b && c > \"d\" 'e'"},
                      TextCase{"LooksLikeAnEntity", "&amp; &lt; &#65; &bogus;"},
                      TextCase{"Blanks", "  two  spaces  "},
                      TextCase{"OnlyBlanks", "   "},
                      TextCase{"LineBreaks", "one\r\ntwo\nthree"},
                      TextCase{"Number", "-12.500000"}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.title); });

TEST(Markup, ReadsEntitiesAndCharacterReferences)
{
    // The hexadecimal 5317 and the decimal 20140 are the code points of the two characters
    // expected for b, so both notations are covered. In d come the five predefined entities and
    // then 65 and hexadecimal 42, the letters A and B.
    CMarkup xml("<r a='say \"hi\"' b=\"&#x5317;&#20140;\" c=\"&#x1F600;\">"
                "<d>&lt;&gt;&amp;&quot;&apos;&#65;&#x42;</d>"
                "<e><![CDATA[<raw> & stuff]]></e>"
                "<f>&nbsp;x</f></r>");
    ASSERT_TRUE(xml.FindElem("r"));
    EXPECT_EQ(CString("say \"hi\""), xml.GetAttrib("a"));
    EXPECT_EQ(CString("北京"), xml.GetAttrib("b"));     // references become GBK
    EXPECT_EQ(CString("&#x1F600;"), xml.GetAttrib("c"));  // GBK cannot hold it: kept as written
    EXPECT_EQ(CString(""), xml.GetAttrib("missing"));
    ASSERT_TRUE(xml.FindChildElem("d"));
    EXPECT_EQ(CString("<>&\"'AB"), xml.GetChildData());
    ASSERT_TRUE(xml.FindChildElem("e"));
    EXPECT_EQ(CString("<raw> & stuff"), xml.GetChildData());
    ASSERT_TRUE(xml.FindChildElem("f"));
    // nbsp is not among the five entities that XML predefines, so it stays in the data as written.
    EXPECT_EQ(CString("&nbsp;x"), xml.GetChildData());

    // Written back after a change, the single-quoted value still reads the same.
    ASSERT_TRUE(xml.AddAttrib("n", "1"));
    // The value holds double quotes. Written bare between double quotes it would end after "say ",
    // so rereading it proves that the writer takes care of them.
    CMarkup again(xml.GetDoc());
    ASSERT_TRUE(again.IsWellFormed());
    ASSERT_TRUE(again.FindElem("r"));
    EXPECT_EQ(CString("say \"hi\""), again.GetAttrib("a"));
}

TEST(Markup, AddAttribReplacesAnExistingValue)
{
    CMarkup xml("<r a=\"1\"/>");
    ASSERT_TRUE(xml.FindElem());
    ASSERT_TRUE(xml.AddAttrib("a", "2"));
    ASSERT_TRUE(xml.AddAttrib("b", "3"));
    CString doc = xml.GetDoc();
    // The old value must be gone: a second attribute of the same name would make the element
    // ill-formed.
    EXPECT_EQ(-1, doc.Find("\"1\""));
    CMarkup in(doc);
    ASSERT_TRUE(in.FindElem());
    EXPECT_EQ(CString("2"), in.GetAttrib("a"));
    EXPECT_EQ(CString("3"), in.GetAttrib("b"));
}

TEST(Markup, DataOfElementsWithChildren)
{
    CMarkup xml("<r>text<c>1</c></r>");
    ASSERT_TRUE(xml.FindElem());
    EXPECT_EQ(CString(""), xml.GetData());  // has a child element
    // Refused for an element that has children, so c is still there for the steps below.
    EXPECT_FALSE(xml.SetData("new"));
    ASSERT_TRUE(xml.FindChildElem("c"));
    EXPECT_TRUE(xml.SetChildData("2"));
    EXPECT_EQ(CString("2"), xml.GetChildData());
    // Empty data is a valid value, and the element can be filled again afterwards.
    EXPECT_TRUE(xml.SetChildData(""));
    EXPECT_EQ(CString(""), xml.GetChildData());
    EXPECT_TRUE(xml.SetChildData("x & y"));
    CMarkup in(xml.GetDoc());
    ASSERT_TRUE(in.FindChildElem("c"));
    EXPECT_EQ(CString("x & y"), in.GetChildData());
}

TEST(Markup, ElementNamesInGbkAndWithPrefixes)
{
    CMarkup xml;
    ASSERT_TRUE(xml.AddElem("数据集"));
    ASSERT_TRUE(xml.AddChildElem("名字", "道路"));
    ASSERT_TRUE(xml.AddChildElem("gml:Polygon"));
    CMarkup in(xml.GetDoc());
    ASSERT_TRUE(in.FindElem("数据集"));
    ASSERT_TRUE(in.FindChildElem("名字"));
    EXPECT_EQ(CString("道路"), in.GetChildData());
    ASSERT_TRUE(in.FindChildElem("gml:Polygon"));
    EXPECT_EQ(CString("gml:Polygon"), in.GetChildTagName());
    in.ResetChildPos();
    EXPECT_FALSE(in.FindChildElem("Polygon"));  // a prefix is part of the name
}

// ---- names with double-byte characters --------------------------------------------

// GBK characters whose trail byte is an ASCII mark, one for each such mark.
const char* const kMarkTrails[] = {
    "\x81\x40",  // @
    "\x81\x5b",  // [
    "\x95\x5c",  // backslash
    "\x81\x5d",  // ]
    "\x81\x5e",  // ^
    "ー",        // A9 60, `
    "\x81\x7b",  // {
    "\x81\x7c",  // |
    "題",        // EE 7D, }
    "\x81\x7e",  // ~
};

// Names that hold such characters are written by every builder and found,
// named and read again after the text goes round: start and end tags, empty
// elements, attributes, sub-documents.
TEST(Markup, NamesWithDoubleByteCharactersGoRound)
{
    for (const char* c : kMarkTrails) {
        SCOPED_TRACE(tvtest::Utf8(CString(c)));
        const CString ch(c);
        // A character stands at the end of root, at both ends of full and alone in empty, so it
        // meets each kind of name boundary. The name in first begins with a digit and is valid
        // only with the underscore put before it.
        const CString root = "r" + ch, full = ch + "x" + ch, empty = ch, first = "1" + ch;
        CMarkup out;
        ASSERT_TRUE(out.AddElem(root));
        ASSERT_TRUE(out.AddAttrib(ch, "a"));
        ASSERT_TRUE(out.AddChildElem(full, "data " + ch));
        ASSERT_TRUE(out.AddChildAttrib(ch + ch, ch));
        ASSERT_TRUE(out.AddChildElem(empty));
        // The sub-document has the character in its root name, in an attribute name, in a child
        // name and in the data, next to the marks that end each of them.
        const CString subDoc = "<" + ch + "s " + ch + "='v'><" + ch + ">" + ch + "</" + ch + "></" + ch + "s>";
        ASSERT_TRUE(out.AddChildSubDoc(subDoc));
        // Without a current child the insert goes to the front. The children are then the
        // underscore name, full, empty and the sub-document.
        out.ResetChildPos();
        ASSERT_TRUE(out.InsertChildElem("_" + first));
        const CString doc = out.GetDoc();
        // Checks the written text itself, not only what the parser makes of it: a writer and a
        // parser with the same error could still agree with each other.
        EXPECT_NE(-1, doc.Find("<" + full + " " + ch + ch + "=\"" + ch + "\">data " + ch + "</" + full + ">"));

        CMarkup in;
        ASSERT_TRUE(in.SetDoc(doc));
        EXPECT_EQ(doc, in.GetDoc());
        ASSERT_TRUE(in.FindElem(root));
        EXPECT_EQ(root, in.GetTagName());
        EXPECT_EQ(CString("a"), in.GetAttrib(ch));
        ASSERT_TRUE(in.FindChildElem(full));
        EXPECT_EQ(full, in.GetChildTagName());
        EXPECT_EQ("data " + ch, in.GetChildData());
        EXPECT_EQ(ch, in.GetChildAttrib(ch + ch));
        // An unnamed search must stop at the very next child. Had a name been cut in two or joined
        // to another, it would stop elsewhere.
        ASSERT_TRUE(in.FindChildElem());
        EXPECT_EQ(empty, in.GetChildTagName());
        ASSERT_TRUE(in.FindChildElem(ch + "s"));
        EXPECT_EQ(CString("v"), in.GetChildAttrib(ch));
        // The text of the child stands as a document of its own, so it is parsed and searched
        // separately while the position in the outer one stays.
        CMarkup sub(in.GetChildSubDoc());
        ASSERT_TRUE(sub.IsWellFormed());
        ASSERT_TRUE(sub.FindChildElem(ch));
        EXPECT_EQ(ch, sub.GetChildData());
        in.ResetChildPos();
        ASSERT_TRUE(in.FindChildElem());
        EXPECT_EQ("_" + first, in.GetChildTagName());
    }
}

// A GBK document read as it stands: its names end only where GBK characters
// end, and nothing else of it is read or written otherwise.
TEST(Markup, GbkDocumentWithMarksAsTrailBytesInNames)
{
    // The comment holds something that looks like a tag, the CDATA holds a real brace after a
    // character whose trail byte is a brace, and the tags have uneven blanks and both kinds of
    // quotes.
    const char* text =
        "<?xml version=\"1.0\" encoding=\"GBK\"?>\r\n"
        "<週報>\r\n"
        "  <!-- <問題点対策 ー=\"題\"> -->\r\n"
        "  <業務コード 問題点対策='題 ー' 種別=\"a\">ー&amp;題</業務コード>\r\n"
        "  <問題点対策><![CDATA[<題}>]]></問題点対策>\r\n"
        "  <業務コード  />\r\n"
        "</週報  >\r\n";
    CMarkup xml;
    ASSERT_TRUE(xml.SetDoc(text));
    EXPECT_EQ(CString(text), xml.GetDoc());
    ASSERT_TRUE(xml.FindElem("週報"));
    ASSERT_TRUE(xml.FindChildElem("業務コード"));
    EXPECT_EQ(CString("業務コード"), xml.GetChildTagName());
    EXPECT_EQ(CString("題 ー"), xml.GetChildAttrib("問題点対策"));
    EXPECT_EQ(CString("a"), xml.GetChildAttrib("種別"));
    EXPECT_EQ(CString("ー&題"), xml.GetChildData());
    ASSERT_TRUE(xml.FindChildElem("問題点対策"));
    EXPECT_EQ(CString("<題}>"), xml.GetChildData());
    // The second element of this name is the empty one, so its data is empty.
    ASSERT_TRUE(xml.FindChildElem("業務コード"));
    EXPECT_EQ(CString(""), xml.GetChildData());
    EXPECT_FALSE(xml.FindChildElem());

    // Written anew after a change, with the comment and the CDATA as they were.
    ASSERT_TRUE(xml.SetChildData("題"));
    const CString rewritten = xml.GetDoc();
    EXPECT_NE(-1, rewritten.Find("<!-- <問題点対策 ー=\"題\"> -->"));
    // The rewritten tag has double quotes around both values, though the first was single-quoted,
    // and the ampersand is escaped again.
    EXPECT_NE(-1, rewritten.Find("<業務コード 問題点対策=\"題 ー\" 種別=\"a\">ー&amp;題</業務コード>"));
    EXPECT_NE(-1, rewritten.Find("<問題点対策><![CDATA[<題}>]]></問題点対策>"));
    // The empty element now has data, so it is written with a start and an end tag.
    EXPECT_NE(-1, rewritten.Find("<業務コード>題</業務コード>"));
    CMarkup again(rewritten);
    ASSERT_TRUE(again.IsWellFormed());
    ASSERT_TRUE(again.FindChildElem("問題点対策"));
    EXPECT_EQ(CString("<題}>"), again.GetChildData());
}

// Bytes of other charsets (0xFF, 0xFD) in names beside such a character are
// read as they are.
TEST(Markup, OtherBytesInNamesBesideDoubleByteCharacters)
{
    // 0xFF cannot lead a GBK character. 0xFD could, but the blank, slash or angle bracket after it
    // is below 0x40 and so no trail byte; it must still end the name. In "\xee\x7d\xff" the first
    // two bytes are one character and 0xFF follows alone.
    const char* text =
        "<r\xff\xfd a\xff\xff='1' \xee\x7d\xff='2'>"
        "<\xee\x7d\xff\xfd/><\xff\xee\x7d\xff>3</\xff\xee\x7d\xff>"
        "</r\xff\xfd>";
    CMarkup xml;
    ASSERT_TRUE(xml.SetDoc(text));
    ASSERT_TRUE(xml.FindElem("r\xff\xfd"));
    EXPECT_EQ(CString("r\xff\xfd"), xml.GetTagName());
    EXPECT_EQ(CString("1"), xml.GetAttrib("a\xff\xff"));
    EXPECT_EQ(CString("2"), xml.GetAttrib("\xee\x7d\xff"));
    ASSERT_TRUE(xml.FindChildElem());
    EXPECT_EQ(CString("\xee\x7d\xff\xfd"), xml.GetChildTagName());
    ASSERT_TRUE(xml.FindChildElem());
    EXPECT_EQ(CString("\xff\xee\x7d\xff"), xml.GetChildTagName());
    EXPECT_EQ(CString("3"), xml.GetChildData());
    // The change makes GetDoc write the text anew, so the names below have passed through the
    // writer as well.
    ASSERT_TRUE(xml.AddAttrib("n", "4"));
    CMarkup again(xml.GetDoc());
    ASSERT_TRUE(again.FindElem("r\xff\xfd"));
    EXPECT_EQ(CString("2"), again.GetAttrib("\xee\x7d\xff"));
    ASSERT_TRUE(again.FindChildElem("\xee\x7d\xff\xfd"));
    ASSERT_TRUE(again.FindChildElem("\xff\xee\x7d\xff"));
}

// ---- sub-documents ----------------------------------------------------------------

const char kRegion[] =
    "<gml:Polygon><gml:outerBoundaryIs><gml:LinearRing>"
    "<gml:coordinates>0,0 10,0 10,10 0,0</gml:coordinates>"
    "</gml:LinearRing></gml:outerBoundaryIs></gml:Polygon>";

TEST(Markup, SubDocumentsCarryTheirWholeSubtree)
{
    CMarkup out;
    ASSERT_TRUE(out.AddElem("tvl:QueryDef"));
    ASSERT_TRUE(out.AddChildElem("tvl:Geometry"));
    ASSERT_TRUE(out.IntoElem());
    ASSERT_TRUE(out.AddChildElem("tvl:Type", "5"));
    ASSERT_TRUE(out.AddChildSubDoc(kRegion));
    EXPECT_EQ(CString("gml:Polygon"), out.GetChildTagName());  // the added one is the child
    // Goes after the whole polygon, not inside it, because the root of the sub-document is the
    // current child.
    ASSERT_TRUE(out.AddChildElem("tvl:After"));
    ASSERT_TRUE(out.OutOfElem());

    CMarkup in(out.GetDoc());
    ASSERT_TRUE(in.FindElem("tvl:QueryDef"));
    ASSERT_TRUE(in.FindChildElem("tvl:Geometry"));
    ASSERT_TRUE(in.IntoElem());
    ASSERT_TRUE(in.FindChildElem("tvl:Type"));
    ASSERT_TRUE(in.FindChildElem("gml:Polygon"));
    // The text returned includes the tags of gml:Polygon itself, so that element is the root of
    // the new document.
    CMarkup region(in.GetChildSubDoc());
    ASSERT_TRUE(region.IsWellFormed());
    ASSERT_TRUE(region.FindElem("gml:Polygon"));
    // From here FindElem and IntoElem alternate: each IntoElem opens the next level without a main
    // element, and FindElem then picks one there.
    ASSERT_TRUE(region.IntoElem());
    ASSERT_TRUE(region.FindElem("gml:outerBoundaryIs"));
    ASSERT_TRUE(region.IntoElem());
    ASSERT_TRUE(region.FindElem("gml:LinearRing"));
    ASSERT_TRUE(region.FindChildElem("gml:coordinates"));
    EXPECT_EQ(CString("0,0 10,0 10,10 0,0"), region.GetChildData());
    // Taking the sub-document did not move the position, so the search goes on after the polygon.
    EXPECT_TRUE(in.FindChildElem("tvl:After"));
}

TEST(Markup, InsertChildSubDocGoesBeforeTheCurrentChild)
{
    CMarkup out("<m><A>a</A><B>b</B></m>");
    ASSERT_TRUE(out.FindElem());
    ASSERT_TRUE(out.FindChildElem("B"));
    ASSERT_TRUE(out.InsertChildSubDoc("<C><D>d</D></C>"));
    // ChildNames works on a copy, so C is still the current child of out for the next insert.
    EXPECT_EQ(CString("A C B "), ChildNames(out));
    ASSERT_TRUE(out.InsertChildSubDoc("<E/>"));  // before C, the child added last
    EXPECT_EQ(CString("A E C B "), ChildNames(out));
}

TEST(Markup, MainLevelSubDocuments)
{
    CMarkup xml;
    // Into an empty document the part goes in as the root. Since "<r>" is found at offset 0, the
    // comment before it is left behind together with the declaration.
    ASSERT_TRUE(xml.AddSubDoc("<?xml version=\"1.0\"?>\n<!-- lead -->\n<r><k>1</k></r>"));
    EXPECT_EQ(CString("r"), xml.GetTagName());
    EXPECT_EQ(0, xml.GetDoc().Find("<r>"));  // the declaration of the part is not taken
    ASSERT_TRUE(xml.IntoElem());
    ASSERT_TRUE(xml.FindElem("k"));
    // k is the main element here, so the part goes in front of it.
    ASSERT_TRUE(xml.InsertSubDoc("<j>0</j>"));
    ASSERT_TRUE(xml.OutOfElem());
    EXPECT_EQ(CString("j k "), ChildNames(xml));
}

TEST(Markup, NothingGoesBesideTheRootElement)
{
    // Each way of adding at the top level, with and without a position.
    const struct {
        const char* what;
        // Takes the document by reference, so that any change made by the call shows in the
        // comparison afterwards.
        std::function<bool(CMarkup&)> add;
    } cases[] = {
        {"AddElem", [](CMarkup& m) { return m.AddElem("second"); }},
        {"InsertElem", [](CMarkup& m) { return m.InsertElem("second"); }},
        {"AddSubDoc", [](CMarkup& m) { return m.AddSubDoc("<s/>"); }},
        {"InsertSubDoc", [](CMarkup& m) { return m.InsertSubDoc("<s><t/></s>"); }},
    };
    for (const auto& c : cases) {
        // Without a position the builder could append or prepend, with one it could go beside r.
        // Both would give a second root, so both must fail.
        for (bool positioned : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (positioned ? " at the root" : " before any search"));
            CMarkup xml("<r><k>1</k></r>");
            if (positioned) {
                ASSERT_TRUE(xml.FindElem("r"));
            }
            const CString before = xml.GetDoc();
            EXPECT_FALSE(c.add(xml));
            EXPECT_EQ(before, xml.GetDoc());
            EXPECT_TRUE(xml.IsWellFormed());
            // The document still reads back as itself.
            CMarkup again;
            // SetDoc returns whether the text is well formed, so this fails if a second root got
            // into the text.
            EXPECT_TRUE(again.SetDoc(xml.GetDoc()));
        }
    }
}

TEST(Markup, FaultySubDocumentsAreRefused)
{
    CMarkup xml("<r/>");
    ASSERT_TRUE(xml.FindElem());
    CString before = xml.GetDoc();
    // The four texts are an end tag that does not match, text without an element, an empty string
    // and null. None of them has a complete root.
    EXPECT_FALSE(xml.AddChildSubDoc("<a><b></a>"));
    EXPECT_FALSE(xml.AddChildSubDoc("just text"));
    EXPECT_FALSE(xml.AddChildSubDoc(""));
    EXPECT_FALSE(xml.AddChildSubDoc(nullptr));
    EXPECT_EQ(before, xml.GetDoc());
    CMarkup none;
    EXPECT_FALSE(none.AddChildSubDoc("<a/>"));  // no main element
}

TEST(Markup, GetSubDocOfNothingIsEmpty)
{
    CMarkup xml("<r/>");
    EXPECT_EQ(CString(""), xml.GetSubDoc());
    ASSERT_TRUE(xml.FindElem());
    EXPECT_EQ(CString(""), xml.GetChildSubDoc());
    // A sub-document is written by the class, with a blank before the slash and a line break at
    // the end. It is not cut out of the text as read, which was "<r/>".
    EXPECT_EQ(CString("<r />\n"), xml.GetSubDoc());
}

// ---- the document text -------------------------------------------------------------

TEST(Markup, UnchangedDocumentComesBackByteForByte)
{
    // The uneven blanks, the single quotes, the CR LF line ends, the comment and the numeric
    // reference would each change if the text were written anew instead of kept.
    const char* text =
        "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n"
        "<!-- 元数据 -->\r\n"
        "<元数据   x='1' >\r\n  <标识>\x95\x5C &#20013; &amp;</标识>\r\n<空/>\r\n</元数据>\r\n";
    CMarkup xml;
    EXPECT_TRUE(xml.SetDoc(text));
    ASSERT_TRUE(xml.FindElem("元数据"));
    ASSERT_TRUE(xml.FindChildElem("标识"));
    // 20013 is the code point of 中. The reference is resolved in the data returned, while the
    // stored text keeps it.
    EXPECT_EQ(CString("\x95\x5C 中 &"), xml.GetChildData());
    EXPECT_EQ(CString(text), xml.GetDoc());  // reading changes nothing

    CMarkup copy;
    copy.SetDoc(xml.GetDoc());
    EXPECT_EQ(CString(text), copy.GetDoc());

    // From the first change on, GetDoc returns newly written text. The declaration and the comment
    // must be carried over into it.
    ASSERT_TRUE(xml.SetChildData("改"));
    CString rewritten = xml.GetDoc();
    EXPECT_NE(CString(text), rewritten);
    EXPECT_EQ(0, rewritten.Find("<?xml version=\"1.0\" encoding=\"GB2312\"?>"));
    EXPECT_NE(-1, rewritten.Find("<!-- 元数据 -->"));
    EXPECT_NE(-1, rewritten.Find("<标识>改</标识>"));
}

TEST(Markup, DocumentBytesInOtherCharsetsAreKeptAsTheyAre)
{
    // UTF-8 bytes are neither checked nor converted: the caller converts them.
    std::string utf8 = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><m><t>") + u8"北京" + "</t></m>";
    CMarkup xml;
    ASSERT_TRUE(xml.SetDoc(utf8.c_str()));
    ASSERT_TRUE(xml.FindChildElem("t"));
    // The u8 literal holds the same UTF-8 bytes as the document, so equality means that nothing
    // was converted.
    EXPECT_EQ(CString(u8"北京"), xml.GetChildData());
    EXPECT_EQ(CString(utf8), xml.GetDoc());
}

struct WellFormedCase {
    const char* title;
    // May be null, which counts as an empty document.
    const char* text;
    // Expected both from SetDoc and from IsWellFormed afterwards; the two must agree.
    bool wellFormed;
};

class MarkupWellFormed : public ::testing::TestWithParam<WellFormedCase> {};

TEST_P(MarkupWellFormed, JudgesTheText)
{
    CMarkup xml;
    EXPECT_EQ(GetParam().wellFormed, xml.SetDoc(GetParam().text));
    EXPECT_EQ(GetParam().wellFormed, xml.IsWellFormed());
    // The text is kept whatever the verdict, so a caller can still fetch a faulty document as it
    // was given.
    EXPECT_EQ(CString(GetParam().text ? GetParam().text : ""), xml.GetDoc());
}

// EndTagOfAnotherDoubleByteName differs from its start tag only in the trail byte, 0x7E against
// 0x7D, so whole characters must be compared. In EndTagCutInsideACharacter the lead byte 0xEE is
// followed by an angle bracket, which is no trail byte; the name is that single byte and does not
// match. In MarkAfterATrailByte the two 0xB1 bytes form one character, which leaves the brace
// alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, MarkupWellFormed,
    ::testing::Values(WellFormedCase{"Null", nullptr, false}, WellFormedCase{"Empty", "", false},
                      WellFormedCase{"OneRoot", "<a/>", true},
                      WellFormedCase{"WithDeclaration", "<?xml version=\"1.0\"?>\n<a>1</a>\n", true},
                      WellFormedCase{"DeclarationOnly", "<?xml version=\"1.0\"?>", false},
                      WellFormedCase{"Unclosed", "<a><b></a>", false},
                      WellFormedCase{"TwoRoots", "<a/><b/>", false},
                      WellFormedCase{"TextOnly", "hello", false},
                      WellFormedCase{"MarksAsTrailBytesInNames", "<題><ー \x81\x40='1'/></題>", true},
                      WellFormedCase{"EndTagOfAnotherDoubleByteName", "<題></\xee\x7e>", false},
                      WellFormedCase{"EndTagCutInsideACharacter", "<題></\xee>", false},
                      WellFormedCase{"MarkAfterALetter", "<a}></a}>", false},
                      WellFormedCase{"MarkAfterANonLeadByte", "<\x80}/>", false},
                      WellFormedCase{"MarkAfterATrailByte", "<\xb1\xb1}/>", false}),
    [](const ::testing::TestParamInfo<WellFormedCase>& info) { return std::string(info.param.title); });

TEST(Markup, FaultyDocumentIsNavigableUpToTheFault)
{
    CMarkup xml;
    // The text breaks off in the start tag of the third child. The two complete children before it
    // can still be found and read.
    EXPECT_FALSE(xml.SetDoc("<r><a>1</a><b>2</b><c"));
    ASSERT_TRUE(xml.FindElem("r"));
    ASSERT_TRUE(xml.FindChildElem("b"));
    EXPECT_EQ(CString("2"), xml.GetChildData());

    // The same object is loaded again while its position is on b. The second text has double-byte
    // names before the break.
    EXPECT_FALSE(xml.SetDoc("<週報><業務コード>1</業務コード><問題点対策>2</問題点対策><c"));
    ASSERT_TRUE(xml.FindElem("週報"));
    ASSERT_TRUE(xml.FindChildElem("問題点対策"));
    EXPECT_EQ(CString("2"), xml.GetChildData());
}

TEST(Markup, SetDocResetsThePosition)
{
    CMarkup xml("<a><b/></a>");
    ASSERT_TRUE(xml.FindChildElem("b"));
    // Leaves the position one level down, on b, so that there is something for SetDoc to clear.
    ASSERT_TRUE(xml.IntoElem());
    xml.SetDoc("<c><d/></c>");
    EXPECT_EQ(CString(""), xml.GetTagName());
    // The way up into the old document must be gone as well, not only the main element.
    EXPECT_FALSE(xml.OutOfElem());
    EXPECT_TRUE(xml.FindElem("c"));
}

TEST(Markup, CopiesAreIndependentAndKeepThePosition)
{
    CMarkup a("<r><x>1</x><y>2</y><z>3</z></r>");
    ASSERT_TRUE(a.FindElem());
    ASSERT_TRUE(a.FindChildElem("y"));
    // The copy starts on y like the original, and from here on each moves and changes without the
    // other.
    CMarkup b(a);
    EXPECT_EQ(CString("y"), b.GetChildTagName());
    ASSERT_TRUE(b.FindChildElem());
    EXPECT_EQ(CString("z"), b.GetChildTagName());
    ASSERT_TRUE(b.SetChildData("changed"));

    EXPECT_EQ(CString("y"), a.GetChildTagName());
    ASSERT_TRUE(a.FindChildElem("z"));
    // The change made through b to the element of the same name must not show here.
    EXPECT_EQ(CString("3"), a.GetChildData());

    CMarkup c;
    // Assignment takes over the document and the position: c stands on the changed z and can enter
    // it at once.
    c = b;
    EXPECT_EQ(CString("changed"), c.GetChildData());
    EXPECT_TRUE(c.IntoElem());
    EXPECT_EQ(CString("z"), c.GetTagName());
    EXPECT_TRUE(c.OutOfElem());
    // Assigning an object to itself must lose neither the document nor the position.
    c = c;
    EXPECT_EQ(CString("r"), c.GetTagName());
}

// ---- files --------------------------------------------------------------------------

TEST_F(MarkupFiles, SaveAndLoad)
{
    CMarkup out;
    // Returns false for want of a root, which is expected; only the declaration is needed so that
    // the root can follow it.
    out.SetDoc("<?xml version=\"1.0\" encoding=\"GB2312\"?>\n");
    ASSERT_TRUE(out.AddElem("元数据"));
    ASSERT_TRUE(out.AddChildElem("名字", "道路"));
    std::string path = Path("m.xml");
    ASSERT_TRUE(out.Save(path.c_str()));
    // The file must hold exactly the bytes of GetDoc, with no conversion and nothing added.
    EXPECT_EQ(out.GetDoc().Str(), ReadBytes(path));

    CMarkup in;
    ASSERT_TRUE(in.Load(path.c_str()));
    ASSERT_TRUE(in.FindChildElem("名字"));
    EXPECT_EQ(CString("道路"), in.GetChildData());

    // Save does not create missing folders; it reports failure.
    EXPECT_FALSE(out.Save(Path("no/such/folder/m.xml").c_str()));
}

TEST_F(MarkupFiles, SaveAndLoadNamesWithDoubleByteCharacters)
{
    CMarkup out;
    out.SetDoc("<?xml version=\"1.0\" encoding=\"GBK\"?>\n");
    ASSERT_TRUE(out.AddElem("週報"));
    ASSERT_TRUE(out.AddChildElem("業務コード", "A-1"));
    ASSERT_TRUE(out.AddChildAttrib("問題点対策", "題"));
    std::string path = Path("w.xml");
    ASSERT_TRUE(out.Save(path.c_str()));
    EXPECT_EQ(out.GetDoc().Str(), ReadBytes(path));

    CMarkup in;
    ASSERT_TRUE(in.Load(path.c_str()));
    // Loading keeps the text as it stands, so both documents give the same bytes before any
    // element is looked up.
    EXPECT_EQ(out.GetDoc(), in.GetDoc());
    ASSERT_TRUE(in.FindElem("週報"));
    ASSERT_TRUE(in.FindChildElem("業務コード"));
    EXPECT_EQ(CString("A-1"), in.GetChildData());
    EXPECT_EQ(CString("題"), in.GetChildAttrib("問題点対策"));
}

TEST_F(MarkupFiles, LoadKeepsTheFileBytes)
{
    // The first three bytes are the UTF-8 byte order mark. It stays at the front of the document
    // text and must not keep the parser from finding the root.
    std::string bytes = std::string("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<m>") + u8"数据" +
                        "</m>\r\n";
    std::string path = Path("u.xml");
    WriteBytes(path, bytes);
    CMarkup xml;
    ASSERT_TRUE(xml.Load(path.c_str()));
    EXPECT_EQ(bytes, xml.GetDoc().Str());
    ASSERT_TRUE(xml.FindElem("m"));
    EXPECT_EQ(CString(u8"数据"), xml.GetData());
}

TEST_F(MarkupFiles, LoadOfAMissingFileKeepsTheDocument)
{
    CMarkup xml("<keep/>");
    // A failed load, by a missing file or a null path, leaves the former document in place instead
    // of clearing it.
    EXPECT_FALSE(xml.Load(Path("missing.xml").c_str()));
    EXPECT_FALSE(xml.Load(nullptr));
    EXPECT_EQ(CString("<keep/>"), xml.GetDoc());
    EXPECT_TRUE(xml.IsWellFormed());
}

}  // namespace
