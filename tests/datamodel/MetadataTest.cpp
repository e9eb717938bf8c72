// Metadata documents: import (charsets, the merge with a template, the old
// metadata kept on failure), export (rebuilt from levels or filled into a
// template, system items, the dataset list), the mapping file, owner lists,
// and the reference engine's store.
#include "datamodel/TvMetadata.h"

#include "datamodel/TvDataSource.h"
#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"
#include "engines/sqlite/TvSqliteInternal.h"
#include "engines/sqlite/TvSqliteMetadata.h"
#include "support/TvTestEngine.h"
#include "support/TvTestRaster.h"
#include "support/TvTestSupport.h"
#include "tvbase/Markup.h"
#include "tvgeom/GeoPoint.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace tvtest {
// The private steps of the metadata class.
class MetadataAccess {
public:
    static int FileCharset(CTvMetadata& m, const std::string& path)
    {
        CString s(path.c_str());
        return m.GetFileCharset(s);
    }
    static void Mapping(CTvMetadata& m, const std::string& path, int bForward)
    {
        CString s(path.c_str());
        m.FilledMaping(s, bForward);
    }
    static int GetMaping(CTvMetadata& m, TvMetaMapping& map) { return m.GetMaping(map); }
};
}  // namespace tvtest

using namespace tvtest;

namespace {

using Elements = CArray<TV_META_ELEMENT, TV_META_ELEMENT>;

void WriteFile(const std::string& path, const std::string& text)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

TV_META_ELEMENT Element(int id, int level, const char* name, const char* value = "", int next = 0)
{
    TV_META_ELEMENT e;
    e.lID = id;
    e.lLevel = level;
    e.lNextID = next;
    e.strName = name;
    e.strValue = value;
    return e;
}

// A store in memory: records what the import hands it and serves the
// elements a test gives to the export.
class StubMetadata : public CTvMetadata {
public:
    Elements stored;
    std::vector<std::string> calls;
    std::vector<std::string> templatesRegistered;
    std::string parsed;          // the document ParseMetadata got
    std::string knownTemplate;   // a template the store knows by name
    CString lastFilter;

    int QueryMetadataWithFilter(CString strFilter, Elements& a) override
    {
        lastFilter = strFilter;
        a.Copy(stored);
        return 1;
    }
    int DeleteMetadata(TV_DATASET_TILE_ID) override
    {
        calls.push_back("delete");
        return 1;
    }
    int InsertMetaTemplate(CString& strPath) override
    {
        calls.push_back("insert");
        templatesRegistered.emplace_back(strPath);
        return 1;
    }

protected:
    int GetMetaTemplate(CString& strName, CString& strText) override
    {
        calls.push_back("get-template");
        if (strName != "Known")
            return 0;
        strText = knownTemplate.c_str();
        return 1;
    }
    void PrepareInit(int) override { calls.push_back("prepare"); }
    void ParseMetadata(CMarkup& doc, TV_META_ELEMENT&) override
    {
        calls.push_back("parse");
        parsed = std::string(doc.GetSubDoc());
    }
};

// The document text with blanks between elements removed, for comparing.
std::string Compact(const CString& xml)
{
    std::string out;
    bool bInTag = false;
    for (char c : std::string(xml)) {
        if (c == '<')
            bInTag = true;
        if (c == '>')
            bInTag = false;
        if (!bInTag && (c == '\n' || c == '\t' || c == '\r'))
            continue;
        out += c;
    }
    return out;
}

TV_DATASET_TILE_ID Owner(int32_t ds, int32_t tile, int32_t vector = 1)
{
    TV_DATASET_TILE_ID id;
    id.lDatasetID = ds;
    id.lTileID = tile;
    id.bVector = vector;
    return id;
}

}  // namespace

// ---------------------------------------------------------------------------
// Charsets, the header, base answers
// ---------------------------------------------------------------------------
TEST(Metadata, FileCharsetsByDeclarationOrBytes)
{
    TempFolderScope tmp;
    StubMetadata m;
    struct Case {
        std::string text;
        int charset;
    };
    const std::vector<Case> cases = {
        {"<?xml version=\"1.0\" encoding='UTF-8'?><a/>", 65536},
        {"<?xml version='1.0' encoding = 'iso-8859-1' ?><a/>", 65537},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>", 65536},
        {"<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><a/>", 65537},
        {"<?xml version=\"1.0\" encoding=\"GB2312\"?><a/>", 134},
        {"<?xml version='1.0' encoding='GB2312'?><a/>", 134},
        {"<?xml version=\"1.0\"\n    encoding=\"UTF-8\"\n?><a/>", 65536},
        // A byte-order mark declares UTF-8, whatever follows it.
        {"\xEF\xBB\xBF<a/>", 65536},
        {"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"GB2312\"?><a/>", 65536},
        // A declaration without an encoding, or none: UTF-8 only when the
        // bytes are UTF-8 holding a character beyond ASCII, anywhere in the
        // file; else the text is the system's.
        {"<?xml version=\"1.0\"?><a>" + std::string(u8"北") + "</a>", 65536},
        {"<?xml version='1.0' standalone='yes'?><a/>" + std::string(5000, ' ') + u8"<!-- 北 -->", 65536},
        {"<a>" + std::string(u8"北京") + "</a>", 65536},
        {"<?xml version=\"1.0\"?><a>\xB1\xB1\xBE\xA9</a>", 0},  // 北京 in GBK
        {"<a>\xB1\xB1\xBE\xA9</a>", 0},
        {"<a>" + std::string(u8"北") + "\xB1\xB1</a>", 0},  // UTF-8, then a GBK pair
        {"<?xml version=\"1.0\"?><a/>", 0},
        {"<?xml version='1.0' standalone='yes'?><a/>", 0},
        {"<a/>", 0},
        {"<a encoding=\"UTF-8\"/>", 0},
        {"<?xml-stylesheet href=\"a\" encoding=\"UTF-8\"?><a/>", 0},
        {"<?xml version=\"1.0\" encoding=\"" + std::string(10000, 'x') + "\"?><a/>", 0},
        {"<?xml version=\"1.0\" encoding=\"GBK\"?><a/>", 0},
    };
    for (const Case& c : cases) {
        const std::string path = tmp.Path() + "/c.xml";
        WriteFile(path, c.text);
        EXPECT_EQ(MetadataAccess::FileCharset(m, path), c.charset) << c.text.substr(0, 60);
    }
    EXPECT_EQ(MetadataAccess::FileCharset(m, tmp.Path() + "/missing.xml"), 0);
}

TEST(Metadata, HeaderAndBaseAnswers)
{
    CTvMetadata m;
    EXPECT_EQ(std::string(m.GetMetadataHeader()), "<?xml version=\"1.0\" encoding=\"GB2312\"?>");
    EXPECT_EQ(m.SetMetadataElement(3, "A", "b", 0), 0);
    TvMetaMapping map;
    map["X"] = "Y";
    EXPECT_EQ(MetadataAccess::GetMaping(m, map), 1);
    EXPECT_EQ(map.GetCount(), 1);
    EXPECT_EQ(m.m_id.lDatasetID, -1);
    EXPECT_EQ(m.m_id.lTileID, -1);
    EXPECT_EQ(m.m_id.bVector, 1);
    EXPECT_EQ(m.m_lObjectCount, -1);
    EXPECT_EQ(m.m_mapping.GetHashTableSize(), 17u);
}

TEST(Metadata, IntersectionOfOwnerLists)
{
    CTvMetadata m;
    CArray<TV_DATASET_TILE_ID, TV_DATASET_TILE_ID> first, second, result;
    for (auto id : {Owner(2, 0, 1), Owner(1, 0, 1), Owner(1, 0, 1), Owner(3, 0, 0)})
        first.Add(id);
    for (auto id : {Owner(1, 0, 1), Owner(3, 0, 0)})
        second.Add(id);
    ASSERT_EQ(m.GetIntersetTileIds(result, first, second), 1);
    ASSERT_EQ(result.GetSize(), 2);
    EXPECT_EQ(result[0].lDatasetID, 1);
    EXPECT_EQ(result[0].bVector, 1);
    EXPECT_EQ(result[1].lDatasetID, 3);
    EXPECT_EQ(result[1].bVector, 0);
    // Both inputs are left sorted: rasters first, then by dataset and tile.
    EXPECT_EQ(first[0].lDatasetID, 3);
    EXPECT_EQ(first[1].lDatasetID, 1);
    EXPECT_EQ(first[3].lDatasetID, 2);
    EXPECT_EQ(second[0].lDatasetID, 3);
    // An empty second list leaves the result as it was.
    CArray<TV_DATASET_TILE_ID, TV_DATASET_TILE_ID> none;
    EXPECT_EQ(m.GetIntersetTileIds(result, first, none), 1);
    EXPECT_EQ(result.GetSize(), 2);
}

// ---------------------------------------------------------------------------
// Import
// ---------------------------------------------------------------------------
TEST(MetadataImport, TheFileIsMergedWithItsTemplate)
{
    TempFolderScope tmp;
    const std::string file = tmp.Path() + "/m.xml";
    const std::string tmpl = tmp.Path() + "/t.xml";
    WriteFile(file, "<Root><A>a1</A><B></B><D><E>e</E></D></Root>");
    WriteFile(tmpl, "<root><B>b2</B><C>c2<F>f</F></C></root>");
    StubMetadata m;
    CString f(file.c_str()), t(tmpl.c_str());
    ASSERT_TRUE(m.ImportMetadata(Owner(4, 0), f, t, ""));
    // The template is registered before the document is stored.
    EXPECT_EQ(m.calls, (std::vector<std::string>{"prepare", "insert", "delete", "parse"}));
    CMarkup doc(m.parsed.c_str());
    ASSERT_TRUE(doc.FindElem("Root"));
    std::vector<std::pair<std::string, std::string>> children;
    while (doc.FindChildElem())
        children.emplace_back(std::string(doc.GetChildTagName()), std::string(doc.GetChildData()));
    std::sort(children.begin(), children.end());
    EXPECT_EQ(children, (std::vector<std::pair<std::string, std::string>>{
                            {"A", "a1"}, {"B", "b2"}, {"C", ""}, {"D", ""}}));
    // The file's D keeps its subtree, the template's C brings its own.
    EXPECT_NE(m.parsed.find("<E>e</E>"), std::string::npos);
    EXPECT_NE(m.parsed.find("<F>f</F>"), std::string::npos);
    EXPECT_NE(m.parsed.find("c2"), std::string::npos);
    EXPECT_EQ(m.m_id.lDatasetID, 4);
}

TEST(MetadataImport, AnotherRootKeepsTheFileAsItIs)
{
    TempFolderScope tmp;
    const std::string file = tmp.Path() + "/m.xml";
    const std::string tmpl = tmp.Path() + "/t.xml";
    WriteFile(file, "<Meta><A>a1</A></Meta>");
    WriteFile(tmpl, "<Other><B>b2</B></Other>");
    StubMetadata m;
    CString f(file.c_str()), t(tmpl.c_str());
    ASSERT_TRUE(m.ImportMetadata(Owner(1, 0), f, t, ""));
    EXPECT_EQ(Compact(m.parsed.c_str()), "<Meta><A>a1</A></Meta>");
}

TEST(MetadataImport, TemplatesThatNeedConversionGoThroughAFreshTemporaryFile)
{
    TempFolderScope tmp;
    const std::string utf8 = tmp.Path() + "/u.xml";
    const std::string gb = tmp.Path() + "/g.xml";
    WriteFile(utf8, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Meta><Title>" + std::string(u8"标题") +
                        "</Title></Meta>");
    WriteFile(gb, "<?xml version=\"1.0\" encoding=\"GB2312\"?><Meta><Title>x</Title></Meta>");
    // A file of the old fixed name must not be touched.
    WriteFile(tmp.Path() + "/u.xml.bak", "keep");
    StubMetadata m;
    CString empty, t(utf8.c_str());
    ASSERT_TRUE(m.ImportMetadata(Owner(1, 0), empty, t, ""));
    ASSERT_EQ(m.templatesRegistered.size(), 1u);
    const std::string copy = m.templatesRegistered[0];
    EXPECT_NE(copy, utf8);
    EXPECT_EQ(copy.rfind(tmp.Path(), 0), 0u);
    // It bears the template's name.
    EXPECT_EQ(std::filesystem::path(copy).filename(), "u.xml");
    // The copy holds the text in the system charset.
    std::string text;
    {
        FILE* f = std::fopen(copy.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        char buf[256];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0)
            text.append(buf, n);
        std::fclose(f);
    }
    EXPECT_NE(text.find(std::string(Gbk(u8"标题"))), std::string::npos);
    // Each conversion gets its own file.
    ASSERT_TRUE(m.ImportMetadata(Owner(1, 0), empty, t, ""));
    ASSERT_EQ(m.templatesRegistered.size(), 2u);
    EXPECT_NE(m.templatesRegistered[1], copy);
    // A GB2312 template goes under its own path.
    CString g(gb.c_str());
    ASSERT_TRUE(m.ImportMetadata(Owner(1, 0), empty, g, ""));
    EXPECT_EQ(m.templatesRegistered.back(), gb);
}

TEST(MetadataImport, AFailedImportKeepsTheOldMetadata)
{
    StubMetadata m;
    CString empty, unknown("NoSuchTemplate");
    EXPECT_FALSE(m.ImportMetadata(Owner(2, 0), empty, unknown, ""));
    EXPECT_EQ(m.calls, (std::vector<std::string>{"prepare", "get-template"}));
    // A known template by name is imported alone.
    m.calls.clear();
    m.knownTemplate = "<Meta><A>t</A></Meta>";
    CString known("Known");
    EXPECT_TRUE(m.ImportMetadata(Owner(2, 0), empty, known, ""));
    EXPECT_EQ(m.calls, (std::vector<std::string>{"prepare", "get-template", "delete", "parse"}));
}

TEST(MetadataImport, BadDocumentsAreRefusedWithoutHarm)
{
    TempFolderScope tmp;
    const std::string file = tmp.Path() + "/bad.xml";
    struct Case {
        std::string name;
        std::string text;
    };
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    for (int i = 0; i < 100000; ++i)
        deep += "</a>";
    const std::vector<Case> cases = {
        {"malformed", "<Meta><A>x</B></Meta>"},
        {"deep", deep},
        {"invalid bytes", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Meta><A>\xff\xfe\xc3</A></Meta>"},
        {"long encoding", "<?xml version=\"1.0\" encoding=\"" + std::string(10000, 'q') + "\"?><Meta/>"},
    };
    for (const Case& c : cases) {
        WriteFile(file, c.text);
        for (bool bWithTemplate : {false, true}) {
            StubMetadata m;
            m.knownTemplate = c.text;
            CString f(file.c_str()), t(bWithTemplate ? "Known" : "");
            const int r = m.ImportMetadata(Owner(1, 0), f, t, "");
            // Whatever the answer, nothing is deleted unless a document was stored.
            const bool bDeleted = std::find(m.calls.begin(), m.calls.end(), "delete") != m.calls.end();
            const bool bParsed = std::find(m.calls.begin(), m.calls.end(), "parse") != m.calls.end();
            EXPECT_EQ(bDeleted, bParsed) << c.name;
            EXPECT_EQ(r != 0, bParsed) << c.name;
            if (c.name == "deep" || c.name == "malformed") {
                EXPECT_FALSE(r) << c.name << " " << bWithTemplate;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Export
// ---------------------------------------------------------------------------
TEST(MetadataExport, RebuiltFromTheLevels)
{
    StubMetadata m;
    m.stored.Add(Element(1, 0, "R"));
    m.stored.Add(Element(2, 1, "A", "a"));
    m.stored.Add(Element(3, 1, "B"));
    m.stored.Add(Element(4, 2, "C", "c"));
    CString out("untouched");
    ASSERT_TRUE(m.GetMetadata(Owner(7, 0), out, ""));
    EXPECT_EQ(Compact(out), "<R><A>a</A><B><C>c</C></B></R>");
    EXPECT_EQ(std::string(m.lastFilter), " TvRID = 7 and TvTileID = 0 order by TvOID");
    // A root that comes last trades places with the first element.
    m.stored.RemoveAll();
    m.stored.Add(Element(1, 1, "A", "a"));
    m.stored.Add(Element(2, 1, "B", "b"));
    m.stored.Add(Element(3, 0, "R"));
    ASSERT_TRUE(m.GetMetadata(Owner(7, 0), out, ""));
    EXPECT_EQ(Compact(out), "<R><B>b</B><A>a</A></R>");
    // Next links put elements that come out of order back in document order.
    m.stored.RemoveAll();
    m.stored.Add(Element(10, 0, "R", "", 12));
    m.stored.Add(Element(11, 1, "B", "b", 0));
    m.stored.Add(Element(12, 1, "A", "a", 11));
    ASSERT_TRUE(m.GetMetadata(Owner(7, 0), out, ""));
    EXPECT_EQ(Compact(out), "<R><A>a</A><B>b</B></R>");
    // Nothing stored, or no root: FALSE and the output untouched.
    out = "untouched";
    m.stored.RemoveAll();
    EXPECT_FALSE(m.GetMetadata(Owner(7, 0), out, ""));
    m.stored.Add(Element(1, 1, "A"));
    EXPECT_FALSE(m.GetMetadata(Owner(7, 0), out, ""));
    EXPECT_EQ(std::string(out), "untouched");
}

TEST(MetadataExport, MappedItemsOnBothRoads)
{
    TestEngine engine;
    StubMetadata m;
    m.m_pDataSource = engine.Source();
    m.stored.Add(Element(1, 0, "Meta"));
    m.stored.Add(Element(2, 1, "east", "stored-east"));
    m.stored.Add(Element(3, 1, "Name", "stored-name"));
    m.m_mapping["EAST"] = "TvEastBL";
    const TV_DATASET_TILE_ID id = Owner(engine.points->GetID(), 0);
    CString out;
    ASSERT_TRUE(m.GetMetadata(id, out, ""));
    CString right;
    right.Format("%.16f", engine.points->GetBounds().right);
    EXPECT_NE(std::string(out).find("<east>" + std::string(right) + "</east>"), std::string::npos) << out;
    EXPECT_NE(std::string(out).find("stored-name"), std::string::npos);
    // The template road looks the tag up as written: "east" finds nothing
    // and takes the stored text.
    TempFolderScope tmp;
    const std::string tmpl = tmp.Path() + "/t.xml";
    WriteFile(tmpl, "<Meta><east/><Name/></Meta>");
    ASSERT_TRUE(m.GetMetadata(id, out, tmpl.c_str()));
    EXPECT_EQ(Compact(out), "<Meta><east>stored-east</east><Name>stored-name</Name></Meta>");
    // A mapped element of an owner whose description is not loaded shows
    // its own tag name and its children are not filled.
    m.m_mapping["Box"] = "TvWestBL";
    m.m_mapping["Group"] = "TvEastBL";
    WriteFile(tmpl, "<Meta><Box/><Group><Name/></Group><Name/></Meta>");
    ASSERT_TRUE(m.GetMetadata(Owner(999, 0), out, tmpl.c_str()));
    EXPECT_EQ(Compact(out), "<Meta><Box>Box</Box><Group><Name /></Group><Name>stored-name</Name></Meta>");
}

TEST(MetadataExport, TheDataSourceAsAWholeListsItsDatasets)
{
    TestEngine engine;
    MakeRaster(engine.Source(), "Img", CElemDatasetInfo::Image, ipf24Bit, 8, 8, 4);
    StubMetadata m;
    m.m_pDataSource = engine.Source();
    m.stored.Add(Element(1, 0, "Meta"));
    m.stored.Add(Element(2, 1, "Sets"));
    m.stored.Add(Element(3, 1, "Count"));
    m.stored.Add(Element(4, 1, "Made"));
    m.m_mapping["SETS"] = "TvDatasetInfos";
    m.m_mapping["COUNT"] = "TvObjectCount";
    m.m_mapping["MADE"] = "TvDTCreateTime";
    CString out;
    ASSERT_TRUE(m.GetMetadata(Owner(0, 0), out, ""));
    CMarkup doc(out);
    ASSERT_TRUE(doc.FindElem("Meta"));
    ASSERT_TRUE(doc.FindChildElem("Sets"));
    doc.IntoElem();
    int nSets = 0, nCounts = 0;
    while (doc.FindChildElem(Gbk(u8"数据集"))) {
        ++nSets;
        doc.IntoElem();
        doc.ResetChildPos();
        if (doc.FindChildElem(Gbk(u8"记录数")))
            ++nCounts;
        doc.ResetChildPos();
        doc.FindChildElem(Gbk(u8"类型"));
        const std::string type(doc.GetChildData());
        doc.OutOfElem();
        if (type == "Image") {
            EXPECT_EQ(nCounts, nSets - 1);
        }
    }
    EXPECT_EQ(nSets, engine->GetDatasetCount());
    EXPECT_EQ(nCounts, engine->GetDatasetCount() - 1);
    doc.OutOfElem();
    // No dataset has the ID 0: the description stays fresh.
    ASSERT_TRUE(doc.FindChildElem("Count"));
    EXPECT_EQ(std::string(doc.GetChildData()), "-1");
    ASSERT_TRUE(doc.FindChildElem("Made"));
    EXPECT_EQ(std::string(doc.GetChildData()), "1899-12-30 00:00:00");
}

TEST(MetadataExport, NothingOfAnEarlierOwnerShows)
{
    TestEngine engine;
    StubMetadata m;
    m.m_pDataSource = engine.Source();
    m.stored.Add(Element(1, 0, "Meta"));
    m.stored.Add(Element(2, 1, "Count"));
    m.stored.Add(Element(3, 1, "Name"));
    m.m_mapping["COUNT"] = "TvObjectCount";
    m.m_mapping["NAME"] = "TvDatasetName";
    CString out;
    ASSERT_TRUE(m.GetMetadata(Owner(engine.points->GetID(), 0), out, ""));
    EXPECT_EQ(Compact(out), "<Meta><Count>5</Count><Name>Points</Name></Meta>");
    ASSERT_TRUE(m.GetMetadata(Owner(0, 0), out, ""));
    EXPECT_EQ(Compact(out), "<Meta><Count>-1</Count><Name /></Meta>");
}

TEST(MetadataExport, TilesWithAndWithoutTheirCompanion)
{
    TestEngine engine;
    StubMetadata m;
    m.m_pDataSource = engine.Source();
    m.stored.Add(Element(1, 0, "Meta"));
    m.stored.Add(Element(2, 1, "Count", "stored"));
    m.m_mapping["Count"] = "TvObjectCount";
    TempFolderScope tmp;
    const std::string tmpl = tmp.Path() + "/t.xml";
    WriteFile(tmpl, "<Meta><Count/></Meta>");
    // Without a companion: TRUE, and the mapped element shows its tag name.
    CString out;
    ASSERT_TRUE(m.GetMetadata(Owner(engine.points->GetID(), 3), out, tmpl.c_str()));
    EXPECT_EQ(Compact(out), "<Meta><Count>Count</Count></Meta>");
}

// ---------------------------------------------------------------------------
// The mapping file
// ---------------------------------------------------------------------------
TEST(MetadataMapping, LinesOfPairs)
{
    TempFolderScope tmp;
    const std::string path = tmp.Path() + "/map.txt";
    struct Case {
        std::string line;
        int bForward;
        std::vector<std::pair<std::string, std::string>> pairs;
    };
    const std::vector<Case> cases = {
        {"|A|B|C|D", 1, {{"A", "B"}, {"C", "D"}}},
        {"A|B||C|D", 1, {{"A", "B"}}},
        {"A|B|C", 1, {{"A", "B"}}},
        {"abc", 1, {}},
        {"east|TvEastBL", 0, {{"TVEASTBL", "east"}}},
    };
    for (const Case& c : cases) {
        WriteFile(path, c.line + "\n");
        CTvMetadata m;
        MetadataAccess::Mapping(m, path, c.bForward);
        EXPECT_EQ(m.m_mapping.GetCount(), static_cast<int>(c.pairs.size())) << c.line;
        for (const auto& p : c.pairs) {
            CString v;
            EXPECT_TRUE(m.m_mapping.Lookup(p.first.c_str(), v)) << c.line;
            EXPECT_EQ(std::string(v), p.second) << c.line;
        }
    }
    // A file that cannot be opened empties the mapping.
    CTvMetadata m;
    m.m_mapping["X"] = "Y";
    MetadataAccess::Mapping(m, tmp.Path() + "/none.txt", 1);
    EXPECT_EQ(m.m_mapping.GetCount(), 0);
    // One line of a megabyte.
    WriteFile(path, std::string(1 << 20, 'a') + "|b\n");
    MetadataAccess::Mapping(m, path, 1);
    EXPECT_EQ(m.m_mapping.GetCount(), 1);
}

// ---------------------------------------------------------------------------
// The reference engine's store
// ---------------------------------------------------------------------------
TEST(SqliteMetadata, ImportThenExportRoundTrip)
{
    TestEngine engine;
    CTvMetadata* meta = engine->GetMetadata();
    ASSERT_NE(meta, nullptr);
    EXPECT_EQ(meta->m_pDataSource, engine.Source());
    TempFolderScope tmp;
    const std::string file = tmp.Path() + "/m.xml";
    WriteFile(file, "<Meta><Title>Roads</Title><Extent><West>1</West><East>2</East></Extent></Meta>");
    CString f(file.c_str()), none;
    const TV_DATASET_TILE_ID id = Owner(engine.lines->GetID(), 0);
    ASSERT_TRUE(meta->ImportMetadata(id, f, none, ""));
    CString out;
    ASSERT_TRUE(meta->GetMetadata(id, out, ""));
    EXPECT_EQ(Compact(out), "<Meta><Title>Roads</Title><Extent><West>1</West><East>2</East></Extent></Meta>");
    // One element changed through its ID.
    Elements elements;
    ASSERT_TRUE(meta->QueryMetadataWithFilter(" TvRID = " + CString(std::to_string(id.lDatasetID).c_str()) +
                                                  " and TvName = 'Title'",
                                              elements));
    ASSERT_EQ(elements.GetSize(), 1);
    EXPECT_EQ(meta->SetMetadataElement(elements[0].lID, "Title", "Streets", 0), 1);
    ASSERT_TRUE(meta->GetMetadata(id, out, ""));
    EXPECT_NE(std::string(out).find("Streets"), std::string::npos);
    // A second statement in a filter is refused.
    EXPECT_FALSE(meta->QueryMetadataWithFilter(" 1; DELETE FROM TvMetadata", elements));
    ASSERT_TRUE(meta->GetMetadata(id, out, ""));
    // A failed import keeps what was stored.
    CString unknown("NoSuch");
    EXPECT_FALSE(meta->ImportMetadata(id, none, unknown, ""));
    ASSERT_TRUE(meta->GetMetadata(id, out, ""));
    EXPECT_NE(std::string(out).find("Streets"), std::string::npos);
}

TEST(SqliteMetadata, TemplatesMappingAndConditions)
{
    TestEngine engine;
    CTvMetadata* meta = engine->GetMetadata();
    ASSERT_NE(meta, nullptr);
    TempFolderScope tmp;
    const std::string tmpl = tmp.Path() + "/Basic.xml";
    WriteFile(tmpl, "<Meta><Title>untitled</Title><Year>2000</Year></Meta>");
    CString t(tmpl.c_str()), none;
    ASSERT_TRUE(meta->ImportMetadata(Owner(engine.points->GetID(), 0), none, t, ""));
    // The registered template stays after its file is gone.
    std::filesystem::remove(tmpl);
    CString byName("Basic");
    ASSERT_TRUE(meta->ImportMetadata(Owner(engine.regions->GetID(), 0), none, byName, ""));
    CStringArray names;
    meta->GetMetaTemplates(names);
    ASSERT_EQ(names.GetSize(), 1);
    EXPECT_EQ(std::string(names[0]), "Basic");
    // The stored mapping comes to the export.
    CString mapping("YEAR|TvObjectCount\n");
    ASSERT_TRUE(meta->SetMaping(mapping));
    CString out;
    ASSERT_TRUE(meta->GetMetadata(Owner(engine.points->GetID(), 0), out, ""));
    EXPECT_EQ(Compact(out), "<Meta><Title>untitled</Title><Year>5</Year></Meta>");
    // Conditions over names and values.
    struct Case {
        const char* condition;
        int answer;
        int count;
    };
    const std::vector<Case> cases = {
        {"Title = 'untitled'", 1, 2},
        {"title = 'untitled' and Year >= 2000", 1, 2},
        {"Year > 2000", 1, 0},
        {"Title like 'unt%'", 1, 2},
        {"Title = 'x'' or ''1''=''1'", 1, 0},
        {"Title = ", 0, 0},
        {"1Title = 'a'", 0, 0},
        {"Title = 'a' or Year = 1", 0, 0},
    };
    for (const Case& c : cases) {
        CArray<TV_DATASET_TILE_ID, TV_DATASET_TILE_ID> ids;
        EXPECT_EQ(meta->QueryDTIDsWithFilter(c.condition, ids), c.answer) << c.condition;
        EXPECT_EQ(ids.GetSize(), c.count) << c.condition;
    }
}

// ---------------------------------------------------------------------------
// A failed store, a read-only data source, template names
// ---------------------------------------------------------------------------
namespace {

// The owner's document rebuilt from the store ("" when it has none).
std::string Stored(CTvMetadata* meta, const TV_DATASET_TILE_ID& id)
{
    CString out;
    return meta->GetMetadata(id, out, "") ? Compact(out) : std::string();
}

// A document of n elements below its root.
std::string Wide(int n)
{
    std::string text = "<Meta>";
    for (int i = 0; i < n; ++i)
        text += "<E" + std::to_string(i % 7) + ">value " + std::to_string(i) + "</E" + std::to_string(i % 7) + ">";
    return text + "</Meta>";
}

}  // namespace

TEST(SqliteMetadata, AFailedStoreKeepsTheOldDocument)
{
    struct Case {
        const char* operation;
        int after;  // calls that pass before the one that fails
        UINT message;
    };
    const std::vector<Case> cases = {
        {"DeleteMetadata", 0, 13251},
        {"WriteMetadata", 0, 13262},
        {"WriteMetadata", 3, 13262},
    };
    TempFolderScope tmp;
    const std::string file = tmp.Path() + "/m.xml";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.operation) + " after " + std::to_string(c.after));
        TestEngine engine;
        CTvMetadata* meta = engine->GetMetadata();
        ASSERT_NE(meta, nullptr);
        const TV_DATASET_TILE_ID id = Owner(engine.lines->GetID(), 0);
        const TV_DATASET_TILE_ID other = Owner(engine.points->GetID(), 0);
        CString f(file.c_str()), none;
        WriteFile(file, "<Meta><Title>Old</Title><Year>1999</Year></Meta>");
        ASSERT_TRUE(meta->ImportMetadata(id, f, none, ""));
        WriteFile(file, "<Meta><Other>kept</Other></Meta>");
        ASSERT_TRUE(meta->ImportMetadata(other, f, none, ""));
        const std::string before = Stored(meta, id);
        ASSERT_EQ(before, "<Meta><Title>Old</Title><Year>1999</Year></Meta>");

        WriteFile(file, "<Meta><Title>New</Title><A>1</A><B>2</B><C>3</C><D>4</D></Meta>");
        tv::sqlite::SourceInternals::FailOperation(*engine.Source(), c.operation, 1, c.after);
        ErrorCapture errors;
        EXPECT_EQ(meta->ImportMetadata(id, f, none, ""), 0);
        engine.ClearFailures();
        EXPECT_TRUE(errors.Has(c.message));
        EXPECT_EQ(std::string(errors.Last().unit), "TvSqliteMetadata");
        EXPECT_EQ(Stored(meta, id), before);
        EXPECT_EQ(Stored(meta, other), "<Meta><Other>kept</Other></Meta>");
        // The next import goes through.
        EXPECT_EQ(meta->ImportMetadata(id, f, none, ""), 1);
        EXPECT_EQ(Stored(meta, id), "<Meta><Title>New</Title><A>1</A><B>2</B><C>3</C><D>4</D></Meta>");
    }
}

// A data source file that has no room for the new document: the import
// answers 0, and the file, opened again, still holds the old document.
TEST(SqliteMetadata, AFullDatabaseKeepsTheOldDocumentInTheFile)
{
    TempFolderScope tmp;
    const CString path((tmp.Path() + "/meta.tvdb").c_str());
    const std::string file = tmp.Path() + "/m.xml";
    CString f(file.c_str()), none;
    const TV_DATASET_TILE_ID id = Owner(0, 0);
    {
        CTvSqliteDataSource src;
        ASSERT_TRUE(src.Create(path, 0, CString()));
        CTvMetadata* meta = src.GetMetadata();
        ASSERT_NE(meta, nullptr);
        WriteFile(file, "<Meta><Title>Old</Title></Meta>");
        ASSERT_TRUE(meta->ImportMetadata(id, f, none, ""));
        // No page beyond those the file has now.
        sqlite3* db = tv::sqlite::SourceInternals::GetDb(src);
        ASSERT_TRUE(tv::sqlite::Exec(db, "PRAGMA max_page_count = 1"));
        WriteFile(file, Wide(20000));
        ErrorCapture errors;
        EXPECT_EQ(meta->ImportMetadata(id, f, none, ""), 0);
        EXPECT_TRUE(errors.Has(13262));
        src.Close();
    }
    CTvSqliteDataSource again;
    ASSERT_TRUE(again.Open(path, 0UL, CString()));
    EXPECT_EQ(Stored(again.GetMetadata(), id), "<Meta><Title>Old</Title></Meta>");
}

TEST(SqliteMetadata, AReadOnlyDataSourceRefusesTheImport)
{
    TempFolderScope tmp;
    const CString path((tmp.Path() + "/meta.tvdb").c_str());
    const std::string file = tmp.Path() + "/m.xml";
    const std::string tmpl = tmp.Path() + "/Basic.xml";
    CString f(file.c_str()), none, t(tmpl.c_str());
    const TV_DATASET_TILE_ID id = Owner(0, 0);
    {
        CTvSqliteDataSource src;
        ASSERT_TRUE(src.Create(path, 0, CString()));
        WriteFile(file, "<Meta><Title>Old</Title></Meta>");
        ASSERT_TRUE(src.GetMetadata()->ImportMetadata(id, f, none, ""));
        src.Close();
    }
    CTvSqliteDataSource src;
    ASSERT_TRUE(src.Open(path, 1UL, CString()));
    ASSERT_TRUE(src.IsReadOnly());
    CTvMetadata* meta = src.GetMetadata();
    ASSERT_NE(meta, nullptr);
    WriteFile(file, "<Meta><Title>New</Title></Meta>");
    WriteFile(tmpl, "<Meta><Year>2000</Year></Meta>");
    // The refusal is logged; nothing goes to the error object.
    for (CString* pTemplate : {&none, &t}) {
        ErrorCapture errors;
        LogCapture log;
        EXPECT_EQ(meta->ImportMetadata(id, f, *pTemplate, ""), 0);
        EXPECT_EQ(errors.Count(), 0);
        EXPECT_TRUE(log.Has(13117, 2));
    }
    EXPECT_EQ(Stored(meta, id), "<Meta><Title>Old</Title></Meta>");
    CStringArray names;
    meta->GetMetaTemplates(names);
    EXPECT_EQ(names.GetSize(), 0);
}

// A template file is registered under its own name, whatever its charset and
// whether an import or an export registers it; a later import finds it by
// that name after the file is gone.
TEST(SqliteMetadata, TemplatesAreRegisteredUnderTheirNames)
{
    struct Case {
        const char* name;
        std::string declaration;
        bool bExport;
    };
    const std::vector<Case> cases = {
        {"Basic", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>", false},
        {"Latin", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", false},
        {"Plain", "<?xml version=\"1.0\" encoding=\"GB2312\"?>", false},
        {"Export", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolderScope tmp;
        TestEngine engine;
        CTvMetadata* meta = engine->GetMetadata();
        ASSERT_NE(meta, nullptr);
        const std::string tmpl = tmp.Path() + "/" + c.name + ".xml";
        WriteFile(tmpl, c.declaration + "<Meta><Title>untitled</Title></Meta>");
        CString t(tmpl.c_str()), none;
        const TV_DATASET_TILE_ID id = Owner(engine.points->GetID(), 0);
        if (c.bExport) {
            CString doc("<Meta><Title>x</Title></Meta>");
            const std::string file = tmp.Path() + "/m.xml";
            WriteFile(file, std::string(doc));
            CString f(file.c_str());
            ASSERT_TRUE(meta->ImportMetadata(id, f, none, ""));
            CString out;
            ASSERT_TRUE(meta->GetMetadata(id, out, t));
        } else {
            ASSERT_TRUE(meta->ImportMetadata(id, none, t, ""));
        }
        CStringArray names;
        meta->GetMetaTemplates(names);
        ASSERT_EQ(names.GetSize(), 1);
        EXPECT_EQ(std::string(names[0]), c.name);
        std::filesystem::remove(tmpl);
        CString byName(c.name);
        EXPECT_TRUE(meta->ImportMetadata(Owner(engine.regions->GetID(), 0), none, byName, ""));
        EXPECT_EQ(Stored(meta, Owner(engine.regions->GetID(), 0)), "<Meta><Title>untitled</Title></Meta>");
    }
}

// ---------------------------------------------------------------------------
// Charsets of imported documents and of exported ones
// ---------------------------------------------------------------------------
namespace {

std::string GbkBytes(const char* utf8) { return std::string(Gbk(utf8)); }

// The charset an XML reader takes a text in: a byte-order mark means UTF-8,
// then the declaration's encoding; a declaration without one, or none at
// all, means UTF-8.
std::string ReaderCharset(const std::string& text)
{
    if (text.rfind("\xEF\xBB\xBF", 0) == 0)
        return "UTF-8";
    if (text.rfind("<?xml", 0) != 0)
        return "UTF-8";
    const std::string decl = text.substr(0, text.find("?>"));
    const size_t at = decl.find("encoding");
    if (at == std::string::npos)
        return "UTF-8";
    const size_t q1 = decl.find_first_of("\"'", at);
    const size_t q2 = q1 == std::string::npos ? q1 : decl.find(decl[q1], q1 + 1);
    return q2 == std::string::npos ? std::string() : decl.substr(q1 + 1, q2 - q1 - 1);
}

// The text as an XML reader takes it, in UTF-8; "" when its bytes are not
// text of the charset it declares.
std::string AsReaderTakesIt(const std::string& text)
{
    const std::string charset = ReaderCharset(text);
    std::string out;
    if (charset.empty() || !tv::ConvertCharset(tv::IconvCharsetName(charset.c_str()), "UTF-8", text, out))
        return std::string();
    return out;
}

}  // namespace

// 北卡罗来纳 (and a Latin text) read from a metadata file or a template
// file under every form of declaration is stored as the same GBK text.
TEST(SqliteMetadata, TextIsStoredRightWhateverTheDeclaration)
{
    const char* const kState = u8"北卡罗来纳";
    struct Case {
        const char* name;
        std::string head;  // the bytes before the root
        bool bUtf8;        // the body is UTF-8; GBK otherwise
    };
    const std::vector<Case> cases = {
        {"double quotes", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", true},
        {"single quotes", "<?xml version='1.0' encoding='UTF-8'?>\n", true},
        {"no encoding", "<?xml version=\"1.0\"?>\n", true},
        {"no encoding, GBK text", "<?xml version=\"1.0\"?>\n", false},
        {"no encoding in single quotes, GBK text", "<?xml version='1.0' standalone='yes'?>\n", false},
        {"byte-order mark", "\xEF\xBB\xBF", true},
        {"byte-order mark and declaration", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", true},
        {"no declaration", "", false},
        {"no declaration, UTF-8 text", "", true},
        {"GB2312 in double quotes", "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n", false},
        {"GB2312 in single quotes", "<?xml version='1.0' encoding='GB2312'?>\n", false},
    };
    TempFolderScope tmp;
    for (const Case& c : cases) {
        for (bool bTemplate : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (bTemplate ? " (template)" : " (metadata file)"));
            TestEngine engine;
            CTvMetadata* meta = engine->GetMetadata();
            ASSERT_NE(meta, nullptr);
            const std::string state = c.bUtf8 ? std::string(kState) : GbkBytes(kState);
            const std::string path = tmp.Path() + "/State.xml";
            WriteFile(path, c.head + "<Meta><State>" + state + "</State></Meta>");
            CString doc(path.c_str()), none;
            const TV_DATASET_TILE_ID id = Owner(engine.points->GetID(), 0);
            ASSERT_EQ(bTemplate ? meta->ImportMetadata(id, none, doc, "") : meta->ImportMetadata(id, doc, none, ""), 1);
            EXPECT_EQ(Stored(meta, id), "<Meta><State>" + GbkBytes(kState) + "</State></Meta>");
        }
    }
    // A Latin-1 document in single quotes.
    TestEngine engine;
    CTvMetadata* meta = engine->GetMetadata();
    const std::string path = tmp.Path() + "/Latin.xml";
    WriteFile(path, "<?xml version='1.0' encoding='ISO-8859-1'?><Meta><Town>Bogot\xE1</Town></Meta>");
    CString doc(path.c_str()), none;
    const TV_DATASET_TILE_ID id = Owner(engine.points->GetID(), 0);
    ASSERT_EQ(meta->ImportMetadata(id, doc, none, ""), 1);
    EXPECT_EQ(Stored(meta, id), "<Meta><Town>" + GbkBytes(u8"Bogotá") + "</Town></Meta>");
}

// Element names with characters whose GBK trail byte is an ASCII mark
// (ー A9 60, 題 EE 7D) are read whole from a GBK and from a UTF-8 document,
// as a metadata file, as a template and merged, and stored as they are.
TEST(SqliteMetadata, NamesWithDoubleByteCharactersAreStoredWhole)
{
    const std::string weekly =
        u8"<週報><年月週>2007年1月第1週</年月週><業務報告リスト><業務報告><業務名>XMLエディターの作成</業務名>"
        u8"<業務コード>X3355-23</業務コード><問題点対策>特になし</問題点対策></業務報告></業務報告リスト></週報>";
    const std::string file = u8"<週報><業務コード>X3355-23</業務コード><問題点対策></問題点対策></週報>";
    const std::string tmpl = u8"<週報><問題点対策>未定</問題点対策><業務コード/><課題>ー</課題></週報>";
    const std::string merged =
        u8"<週報><業務コード>X3355-23</業務コード><課題>ー</課題><問題点対策>未定</問題点対策></週報>";
    struct Case {
        const char* name;
        std::string head;
        bool bUtf8;  // the document is UTF-8; GBK otherwise
    };
    const std::vector<Case> cases = {
        {"GBK", "<?xml version=\"1.0\" encoding=\"GBK\"?>\n", false},
        {"GB2312", "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n", false},
        {"UTF-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", true},
    };
    TempFolderScope tmp;
    for (const Case& c : cases) {
        const auto text = [&c](const std::string& utf8) { return c.head + (c.bUtf8 ? utf8 : GbkBytes(utf8.c_str())); };
        const std::string weeklyPath = tmp.Path() + "/weekly.xml";
        const std::string filePath = tmp.Path() + "/file.xml";
        const std::string tmplPath = tmp.Path() + "/Weekly.xml";
        WriteFile(weeklyPath, text(weekly));
        WriteFile(filePath, text(file));
        WriteFile(tmplPath, text(tmpl));
        CString w(weeklyPath.c_str()), f(filePath.c_str()), t(tmplPath.c_str()), none;
        for (int road = 0; road < 3; ++road) {
            SCOPED_TRACE(std::string(c.name) + (road == 0 ? " file" : road == 1 ? " template" : " merged"));
            TestEngine engine;
            CTvMetadata* meta = engine->GetMetadata();
            ASSERT_NE(meta, nullptr);
            ErrorCapture errors;
            LogCapture log;
            const TV_DATASET_TILE_ID id = Owner(engine.points->GetID(), 0);
            const int r = road == 0   ? meta->ImportMetadata(id, w, none, "")
                          : road == 1 ? meta->ImportMetadata(id, none, w, "")
                                      : meta->ImportMetadata(id, f, t, "");
            ASSERT_EQ(r, 1);
            EXPECT_EQ(Stored(meta, id), GbkBytes((road == 2 ? merged : weekly).c_str()));
            EXPECT_EQ(errors.Count(), 0);
            EXPECT_EQ(log.Count(), 0);
        }
    }
}

// A document read as UTF-8 whose bytes are not UTF-8 (GBK text under a
// UTF-8 declaration, or after a byte-order mark) is refused, and the old
// document stays: nothing is stored with "?" in place of its text, and such
// a template is not registered.
TEST(SqliteMetadata, BytesThatAreNoTextOfTheDeclaredCharsetRefuseTheImport)
{
    const char* const kState = u8"北卡罗来纳";
    const std::vector<std::pair<const char*, std::string>> heads = {
        {"double quotes", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"},
        {"single quotes", "<?xml version='1.0' encoding='utf-8'?>\n"},
        {"byte-order mark", "\xEF\xBB\xBF"},
    };
    TempFolderScope tmp;
    for (const auto& head : heads) {
        for (bool bTemplate : {false, true}) {
            SCOPED_TRACE(std::string(head.first) + (bTemplate ? " (template)" : " (metadata file)"));
            TestEngine engine;
            CTvMetadata* meta = engine->GetMetadata();
            ASSERT_NE(meta, nullptr);
            const TV_DATASET_TILE_ID id = Owner(engine.points->GetID(), 0);
            const std::string old = tmp.Path() + "/Old.xml";
            WriteFile(old, "<Meta><State>Old</State></Meta>");
            CString o(old.c_str()), none;
            ASSERT_EQ(meta->ImportMetadata(id, o, none, ""), 1);
            const std::string path = tmp.Path() + "/State.xml";
            WriteFile(path, head.second + "<Meta><State>" + GbkBytes(kState) + "</State></Meta>");
            CString doc(path.c_str());
            EXPECT_EQ(bTemplate ? meta->ImportMetadata(id, none, doc, "") : meta->ImportMetadata(id, doc, none, ""), 0);
            EXPECT_EQ(Stored(meta, id), "<Meta><State>Old</State></Meta>");
            CStringArray names;
            meta->GetMetaTemplates(names);
            EXPECT_EQ(names.GetSize(), 0);
        }
    }
}

// An export through a template, given as a file or by the name under which
// an import stored it, is text of the charset its declaration names.
TEST(SqliteMetadata, AnExportIsTextOfTheCharsetItDeclares)
{
    const char* const kState = u8"北卡罗来纳";
    const char* const kNote = u8"州";
    struct Case {
        const char* name;
        std::string head;
        bool bUtf8;
    };
    const std::vector<Case> cases = {
        {"double quotes", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", true},
        {"single quotes", "<?xml version='1.0' encoding='UTF-8' standalone='yes'?>\n", true},
        {"no encoding", "<?xml version=\"1.0\"?>\n", true},
        {"byte-order mark and declaration", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", true},
        {"GB2312", "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n", false},
    };
    TempFolderScope tmp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestEngine engine;
        CTvMetadata* meta = engine->GetMetadata();
        ASSERT_NE(meta, nullptr);
        const std::string tmpl = tmp.Path() + "/Basic.xml";
        const std::string note = c.bUtf8 ? std::string(kNote) : GbkBytes(kNote);
        WriteFile(tmpl, c.head + "<Meta><State/><Note>" + note + "</Note></Meta>");
        const std::string file = tmp.Path() + "/m.xml";
        WriteFile(file, "<Meta><State>" + GbkBytes(kState) + "</State></Meta>");
        CString f(file.c_str()), t(tmpl.c_str());
        const TV_DATASET_TILE_ID id = Owner(engine.points->GetID(), 0);
        // The import registers the template under the name "Basic".
        ASSERT_EQ(meta->ImportMetadata(id, f, t, ""), 1);
        for (const char* pszTemplate : {tmpl.c_str(), "Basic"}) {
            SCOPED_TRACE(pszTemplate);
            CString out;
            ASSERT_TRUE(meta->GetMetadata(id, out, pszTemplate));
            const std::string read = AsReaderTakesIt(std::string(out));
            EXPECT_NE(read.find(std::string("<State>") + kState + "</State>"), std::string::npos) << Utf8(out);
            EXPECT_NE(read.find(std::string("<Note>") + kNote + "</Note>"), std::string::npos) << Utf8(out);
        }
    }
    // A template stored in the system's text under a UTF-8 declaration (as
    // earlier versions stored converted templates).
    TestEngine engine;
    CTvMetadata* meta = engine->GetMetadata();
    ASSERT_NE(meta, nullptr);
    const std::string tmpl = tmp.Path() + "/Old.xml";
    WriteFile(tmpl, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Meta><Note>" + GbkBytes(kNote) + "</Note></Meta>");
    CString t(tmpl.c_str());
    ASSERT_EQ(meta->InsertMetaTemplate(t), 1);
    const std::string file = tmp.Path() + "/m.xml";
    WriteFile(file, "<Meta><State>" + GbkBytes(kState) + "</State></Meta>");
    CString f(file.c_str()), none;
    const TV_DATASET_TILE_ID id = Owner(engine.points->GetID(), 0);
    ASSERT_EQ(meta->ImportMetadata(id, f, none, ""), 1);
    CString out;
    ASSERT_TRUE(meta->GetMetadata(id, out, "Old"));
    EXPECT_NE(AsReaderTakesIt(std::string(out)).find(std::string("<Note>") + kNote + "</Note>"), std::string::npos)
        << Utf8(out);
}

// ---------------------------------------------------------------------------
// Templates that do not parse, and templates of failed imports
// ---------------------------------------------------------------------------
TEST(SqliteMetadata, ATemplateThatIsNoXmlRefusesTheImport)
{
    struct Case {
        const char* name;
        std::string text;
        bool bByName;  // registered first, then given by name
    };
    const std::vector<Case> cases = {
        {"cut short", "<Meta><broken", false},
        {"cut short, declared UTF-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Meta><broken", false},
        {"empty", "", false},
        {"two roots", "<Meta/><Meta/>", false},
        {"stored, cut short", "<Meta><broken", true},
    };
    TempFolderScope tmp;
    const std::string file = tmp.Path() + "/m.xml";
    const std::string tmpl = tmp.Path() + "/Broken.xml";
    for (const Case& c : cases) {
        for (bool bWithFile : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (bWithFile ? " with a metadata file" : " alone"));
            TestEngine engine;
            CTvMetadata* meta = engine->GetMetadata();
            ASSERT_NE(meta, nullptr);
            const TV_DATASET_TILE_ID id = Owner(engine.points->GetID(), 0);
            CString f(file.c_str()), none, t(tmpl.c_str());
            WriteFile(file, "<Meta><Title>Old</Title></Meta>");
            ASSERT_EQ(meta->ImportMetadata(id, f, none, ""), 1);
            WriteFile(tmpl, c.text);
            WriteFile(file, "<Meta><Title>New</Title></Meta>");
            CString byName("Broken");
            if (c.bByName) {
                ASSERT_EQ(meta->InsertMetaTemplate(t), 1);
            }
            EXPECT_EQ(meta->ImportMetadata(id, bWithFile ? f : none, c.bByName ? byName : t, ""), 0);
            EXPECT_EQ(Stored(meta, id), "<Meta><Title>Old</Title></Meta>");
            CStringArray names;
            meta->GetMetaTemplates(names);
            EXPECT_EQ(names.GetSize(), c.bByName ? 1 : 0);
        }
    }
}

// A template file that reads is registered before the document is stored,
// so it stays registered when the import then fails; the old document stays.
TEST(SqliteMetadata, ATemplateIsRegisteredBeforeTheDocumentIsStored)
{
    struct Case {
        const char* name;
        std::string metadata;
        std::string templateText;
        const char* failing;  // an engine operation that fails, or null
        bool bConverted;
    };
    const std::vector<Case> cases = {
        {"metadata file is no XML", "<Meta><A>", "<Meta><A>t</A></Meta>", nullptr, false},
        {"store fails", "<Meta><A>x</A></Meta>", "<Meta><A>t</A></Meta>", "WriteMetadata", false},
        {"converted template, store fails", "<Meta><A>x</A></Meta>",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Meta><A>t</A></Meta>", "WriteMetadata", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolderScope tmp;
        const std::string file = tmp.Path() + "/m.xml";
        const std::string tmpl = tmp.Path() + "/Basic.xml";
        WriteFile(file, "<Meta><A>old</A></Meta>");
        TestEngine engine;
        CTvMetadata* meta = engine->GetMetadata();
        ASSERT_NE(meta, nullptr);
        const TV_DATASET_TILE_ID id = Owner(engine.points->GetID(), 0);
        CString f(file.c_str()), t(tmpl.c_str()), none;
        ASSERT_EQ(meta->ImportMetadata(id, f, none, ""), 1);
        WriteFile(file, c.metadata);
        WriteFile(tmpl, c.templateText);
        if (c.failing)
            engine.FailOperation(c.failing, 1);
        EXPECT_EQ(meta->ImportMetadata(id, f, t, ""), 0);
        engine.ClearFailures();
        EXPECT_EQ(Stored(meta, id), "<Meta><A>old</A></Meta>");
        CStringArray names;
        meta->GetMetaTemplates(names);
        ASSERT_EQ(names.GetSize(), 1);
        EXPECT_EQ(std::string(names[0]), "Basic");
        // A converted template went to the engine as a copy in the
        // temporary folder, which is left in place.
        size_t nFiles = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(tmp.Path()))
            nFiles += entry.is_regular_file() ? 1 : 0;
        EXPECT_EQ(nFiles, c.bConverted ? 3u : 2u);
        if (c.failing) {
            EXPECT_EQ(meta->ImportMetadata(id, f, t, ""), 1);
            EXPECT_EQ(Stored(meta, id), "<Meta><A>x</A></Meta>");
            meta->GetMetaTemplates(names);
            EXPECT_EQ(names.GetSize(), 1);
        }
    }
}

// ---------------------------------------------------------------------------
// Element IDs
// ---------------------------------------------------------------------------
namespace {

void RunSql(CTvSqliteDataSource* src, const std::string& sql)
{
    ASSERT_TRUE(tv::sqlite::Exec(tv::sqlite::SourceInternals::GetDb(*src), sql.c_str())) << sql;
}

}  // namespace

// An import whose elements would take IDs past the highest ID an element
// record holds (2^31 - 1) is refused, and what was stored stays; one that
// just fits is stored with IDs read back whole.
TEST(SqliteMetadata, ElementIDsThatLeaveNoRoomRefuseTheImport)
{
    struct Case {
        const char* name;
        int64_t highest;  // the highest stored ID
        int nElements;    // elements of the new document
        int answer;
    };
    const std::vector<Case> cases = {
        {"the highest 64-bit ID", INT64_MAX, 1, 0},
        {"a 64-bit ID", int64_t(1) << 40, 1, 0},
        {"the highest ID", INT32_MAX, 1, 0},
        {"one too few", int64_t(INT32_MAX) - 3, 4, 0},
        {"just enough", int64_t(INT32_MAX) - 3, 3, 1},
    };
    TempFolderScope tmp;
    const std::string file = tmp.Path() + "/m.xml";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestEngine engine;
        CTvMetadata* meta = engine->GetMetadata();
        ASSERT_NE(meta, nullptr);
        const TV_DATASET_TILE_ID a = Owner(engine.points->GetID(), 0);
        const TV_DATASET_TILE_ID b = Owner(engine.lines->GetID(), 0);
        CString f(file.c_str()), none;
        WriteFile(file, "<Meta><Title>A</Title></Meta>");
        ASSERT_EQ(meta->ImportMetadata(a, f, none, ""), 1);
        WriteFile(file, "<Meta><Title>B</Title></Meta>");
        ASSERT_EQ(meta->ImportMetadata(b, f, none, ""), 1);
        // A's last element takes the highest ID (as another program may
        // have written it).
        RunSql(engine.Source(), "UPDATE TvMetadata SET TvOID = " + std::to_string(c.highest) +
                                    " WHERE TvOID = (SELECT MAX(TvOID) FROM TvMetadata WHERE TvRID = " +
                                    std::to_string(a.lDatasetID) + ")");
        std::string text = "<Meta>";
        for (int i = 1; i < c.nElements; ++i)
            text += "<E>" + std::to_string(i) + "</E>";
        WriteFile(file, text + "</Meta>");
        ErrorCapture errors;
        EXPECT_EQ(meta->ImportMetadata(b, f, none, ""), c.answer);
        EXPECT_EQ(Stored(meta, a), "<Meta><Title>A</Title></Meta>");
        if (c.answer == 0) {
            EXPECT_TRUE(errors.Has(13262));
            EXPECT_EQ(Stored(meta, b), "<Meta><Title>B</Title></Meta>");
            continue;
        }
        // The new elements are read with the IDs they were stored under:
        // the last one changes through its ID.
        Elements elements;
        CString filter;
        filter.Format(" TvRID = %ld and TvTileID = 0 order by TvOID", static_cast<long>(b.lDatasetID));
        ASSERT_TRUE(meta->QueryMetadataWithFilter(filter, elements));
        ASSERT_EQ(elements.GetSize(), c.nElements);
        EXPECT_EQ(elements[c.nElements - 1].lID, INT32_MAX);
        EXPECT_EQ(elements[c.nElements - 2].lNextID, INT32_MAX);
        EXPECT_EQ(meta->SetMetadataElement(INT32_MAX, "E", "last", 0), 1);
        EXPECT_NE(Stored(meta, b).find("<E>last</E>"), std::string::npos);
    }
}

// An element ID stored by another program beyond what an element record
// holds is not read cut to the ID of another element.
TEST(SqliteMetadata, ElementIDsAreNotReadCut)
{
    TestEngine engine;
    CTvMetadata* meta = engine->GetMetadata();
    ASSERT_NE(meta, nullptr);
    TempFolderScope tmp;
    const std::string file = tmp.Path() + "/m.xml";
    CString f(file.c_str()), none;
    const TV_DATASET_TILE_ID a = Owner(engine.points->GetID(), 0);
    WriteFile(file, "<Meta><Title>A</Title></Meta>");
    ASSERT_EQ(meta->ImportMetadata(a, f, none, ""), 1);
    // Elements of another owner whose IDs and link end in the 32 bits of
    // A's root.
    Elements elements;
    CString filter;
    filter.Format(" TvRID = %ld order by TvOID", static_cast<long>(a.lDatasetID));
    ASSERT_TRUE(meta->QueryMetadataWithFilter(filter, elements));
    ASSERT_EQ(elements.GetSize(), 2);
    const int64_t root = elements[0].lID;
    const int64_t high = (int64_t(1) << 32) + root;
    RunSql(engine.Source(), "INSERT INTO TvMetadata (TvOID, TvRID, TvTileID, TvVector, TvLevel, TvNextID, TvExtra1, "
                            "TvExtra2, TvExtra3, TvName, TvValue) VALUES (" + std::to_string(high) +
                                ", 77, 0, 1, 0, " + std::to_string(high) + ", 0, 0, 0, 'Other', '')");
    ASSERT_TRUE(meta->QueryMetadataWithFilter(" TvRID = 77 order by TvOID", elements));
    ASSERT_EQ(elements.GetSize(), 1);
    EXPECT_NE(elements[0].lID, root);
    EXPECT_NE(elements[0].lNextID, root);
    meta->SetMetadataElement(elements[0].lID, "Other", "changed", 0);
    EXPECT_EQ(Stored(meta, a), "<Meta><Title>A</Title></Meta>");
    // Owners whose numbers no dataset can have are not answered cut.
    RunSql(engine.Source(), "UPDATE TvMetadata SET TvRID = " + std::to_string((int64_t(1) << 32) + 5) +
                                " WHERE TvRID = 77");
    CArray<TV_DATASET_TILE_ID, TV_DATASET_TILE_ID> ids;
    ASSERT_EQ(meta->QueryDTIDsWithFilter("Other = ''", ids), 1);
    EXPECT_EQ(ids.GetSize(), 0);
}
