// The engine's data source: files and in-memory stores, the catalogue that
// survives a reopening, read-only stores, dataset creation and deletion,
// duplicates, transactions, posing and failure injection.
#include "support/TvTestEngine.h"
#include "support/TvTestImgFile.h"
#include "support/TvTestSupport.h"

#include "afx/DataSourceFiles.h"

#include "engines/sqlite/TvSqliteDatasetVector.h"
#include "engines/sqlite/TvSqliteInternal.h"

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using tvtest::TestEngine;

namespace {

// A folder of its own for each test, removed afterwards.
class TempDir {
public:
    TempDir()
    {
        char t[] = "/tmp/tvsqliteXXXXXX";
        m_path = mkdtemp(t);
    }
    ~TempDir() { std::filesystem::remove_all(m_path); }
    CString File(const char* name) const { return CString((m_path + "/" + name).c_str()); }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

std::vector<CString> FieldNames(CDatasetVector* ds, BOOL bNoSystem = FALSE)
{
    CTvFieldInfos infos;
    ds->GetFieldInfos(infos, bNoSystem, 4);
    std::vector<CString> names;
    for (int i = 0; i < infos.GetSize(); ++i)
        names.push_back(infos[i].m_strName);
    return names;
}

// Makes a file data source with one point dataset of two records.
void MakeFile(const CString& path)
{
    CTvSqliteDataSource src;
    ASSERT_TRUE(src.Create(path, 0, CString()));
    CDatasetVector* ds = src.CreateDatasetVector("Points", CElemDatasetInfo::Point, 0, CRect2D(0, 10, 10, 0));
    ASSERT_NE(ds, nullptr);
    ASSERT_TRUE(ds->CreateField("Name", dbText, 20, 0));
    std::unique_ptr<CGeoPoint> a(tvtest::MakePoint(1, 2)), b(tvtest::MakePoint(3, 4));
    ASSERT_EQ(tvtest::AddRecord(ds, a.get(), "a"), 1);
    ASSERT_EQ(tvtest::AddRecord(ds, b.get(), "b"), 2);
    src.Close();
}

TEST(SqliteDataSource, AFileKeepsItsDatasetsFieldsAndInfoRecords)
{
    TempDir dir;
    const CString path = dir.File("store.tvdb");
    {
        CTvSqliteDataSource src;
        ASSERT_TRUE(src.Create(path, 0, CString()));
        EXPECT_EQ(src.IsOpen(), 1);
        EXPECT_EQ(src.GetName(), path);
        src.SetDescription("描述");
        src.SetDistanceUnit(10000);
        CDatasetVector* ds = src.CreateDatasetVector("道路", CElemDatasetInfo::Line, 0x4, CRect2D(0, 50, 50, 0));
        ASSERT_NE(ds, nullptr);
        CTvFieldInfo name;
        name.m_strName = "名称";
        name.m_nType = dbText;
        name.m_lSize = 40;
        name.m_strDefaultValue = "无";
        ASSERT_TRUE(ds->CreateField(name));
        ASSERT_TRUE(ds->CreateField("Lanes", dbInteger, 2, 0));
        std::unique_ptr<CGeoLine> line(tvtest::MakeLine({CPoint2D(1, 1), CPoint2D(4, 5)}));
        ASSERT_EQ(tvtest::AddRecord(ds, line.get()), 1);
        ds->SetDescription("主干道");
        static_cast<CDatasetVector*>(ds)->SetToleranceFuzzy(0.25);
        src.Close();
        EXPECT_EQ(src.IsOpen(), 0);
    }
    CTvSqliteDataSource src;
    ASSERT_TRUE(src.Open(path, 0UL, CString()));
    EXPECT_EQ(src.GetDescription(), CString("描述"));
    EXPECT_EQ(src.GetDistanceUnit(), 10000);
    ASSERT_EQ(src.GetDatasetCount(), 1);
    auto* ds = dynamic_cast<CDatasetVector*>(src.GetDataset("道路"));
    ASSERT_NE(ds, nullptr);
    EXPECT_EQ(ds->GetType(), CElemDatasetInfo::Line);
    EXPECT_EQ(ds->GetDescription(), CString("主干道"));
    EXPECT_EQ(ds->GetObjectCount(), 1);
    EXPECT_EQ(ds->GetMaxID(), 2);
    EXPECT_TRUE(ds->GetBounds().EqualRect(CRect2D(1, 5, 4, 1)));
    EXPECT_DOUBLE_EQ(ds->GetToleranceFuzzy(), 0.25);
    EXPECT_EQ(ds->GetOptions() & 0x4, 0x4);
    EXPECT_EQ(FieldNames(ds, TRUE), (std::vector<CString>{"名称", "Lanes"}));
    CTvFieldInfo info;
    ASSERT_TRUE(ds->GetFieldInfo("名称", info, 4));
    EXPECT_EQ(info.m_nType, dbText);
    EXPECT_EQ(info.m_lSize, 40);
    EXPECT_EQ(info.m_strDefaultValue, CString("无"));
    ASSERT_TRUE(ds->GetFieldInfo("lanes", info, 4));
    EXPECT_EQ(info.m_nType, dbInteger);

    // Loaded datasets start closed; queries wait for Open.
    tvtest::ErrorCapture errors;
    EXPECT_EQ(ds->IsOpen(), 0);
    EXPECT_EQ(ds->Query(CTvQueryDef()), nullptr);
    EXPECT_TRUE(errors.Has(13200));
    ASSERT_TRUE(ds->Open());
    CTvRecordset* rs = ds->Query(CTvQueryDef());
    ASSERT_NE(rs, nullptr);
    COleVariant v;
    ASSERT_TRUE(rs->GetFieldValue("名称", v));
    CString text;
    tv::VariantToText(v, text);
    EXPECT_EQ(text, CString("无"));  // the default value
    ASSERT_TRUE(rs->GetFieldValue("TvLength", v));
    EXPECT_DOUBLE_EQ(v.dblVal, 5.0);
    ds->ReleaseRecordset(rs);
}

TEST(SqliteDataSource, CountsAndNextIDComeFromTheRecordsWhenTheInfoWasNotSaved)
{
    TempDir dir;
    const CString path = dir.File("s.tvdb");
    MakeFile(path);
    {
        CTvSqliteDataSource src;
        ASSERT_TRUE(src.Open(path, 0UL, CString()));
        auto* ds = dynamic_cast<CDatasetVector*>(src.GetDataset("Points"));
        ds->Open();
        std::unique_ptr<CGeoPoint> c(tvtest::MakePoint(5, 5));
        ASSERT_EQ(tvtest::AddRecord(ds, c.get()), 3);
        // Leave without saving: a failure makes the last writes of the info
        // records fail.
        tvtest::FailOperation(src, "SaveInfo");
        tvtest::FailOperation(src, "SaveDatasetInfo");
        src.Close();
    }
    CTvSqliteDataSource src;
    ASSERT_TRUE(src.Open(path, 0UL, CString()));
    CTvDataset* ds = src.GetDataset("Points");
    EXPECT_EQ(ds->GetObjectCount(), 3);
    EXPECT_EQ(static_cast<CDatasetVector*>(ds)->GetMaxID(), 4);
}

TEST(SqliteDataSource, OpenAndCreateRefuseWhatTheyCannotUse)
{
    TempDir dir;
    tvtest::ErrorCapture errors;
    const CString path = dir.File("x.tvdb");
    MakeFile(path);

    CTvSqliteDataSource a;
    EXPECT_FALSE(a.Create(path, 0, CString()));  // never overwrites
    EXPECT_TRUE(errors.Has(13105));
    EXPECT_EQ(a.IsOpen(), 0);
    EXPECT_FALSE(a.Open(dir.File("missing.tvdb"), 0UL, CString()));
    EXPECT_FALSE(a.Open(CString(), 0UL, CString()));

    std::ofstream(dir.File("plain.txt").GetString()) << "not a database";
    EXPECT_FALSE(a.Open(dir.File("plain.txt"), 0UL, CString()));
    EXPECT_EQ(a.IsOpen(), 0);

    ASSERT_TRUE(a.Open(path, 0UL, CString()));
    EXPECT_FALSE(a.Open(path, 0UL, CString()));  // already open
    EXPECT_FALSE(a.Create(dir.File("y.tvdb"), 0, CString()));
    EXPECT_EQ(a.GetDatasetCount(), 1);
}

// A data source named in GBK (the library's text) is the file a user sees
// under that name: 数据.tvdb in UTF-8 on disk, found again by the same name.
TEST(SqliteDataSource, AChinesePathIsTheFileUsersSee)
{
    TempDir dir;
    const CString path = dir.File("数据.tvdb");
    MakeFile(path);
    EXPECT_TRUE(std::filesystem::exists(dir.Path() + "/" + u8"数据.tvdb"));
    EXPECT_FALSE(std::filesystem::exists(path.GetString()));  // no file named by the GBK bytes
    CTvSqliteDataSource src;
    ASSERT_TRUE(src.Open(path, 0UL, CString()));
    EXPECT_EQ(src.GetDatasetCount(), 1);
    EXPECT_EQ(src.GetName(), path);
    src.Close();
    EXPECT_TRUE(DeleteFile(path));
    EXPECT_FALSE(std::filesystem::exists(dir.Path() + "/" + u8"数据.tvdb"));
}

TEST(SqliteDataSource, ANameThatLooksLikeAUriIsAPath)
{
    TempDir dir;
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    CTvSqliteDataSource src;
    const bool created = src.Create("file:uri.tvdb", 0, CString()) != 0;
    src.Close();
    const bool exists = std::filesystem::exists("file:uri.tvdb");
    const bool other = std::filesystem::exists("uri.tvdb");
    ASSERT_EQ(chdir(old), 0);
    EXPECT_TRUE(created);
    EXPECT_TRUE(exists);  // a file of that very name
    EXPECT_FALSE(other);
}

// The folders of the swap test: the create's name runs through the link,
// which points at the empty folder when the create looks at the name, and
// at the folder of the open data source's file of the same name once
// another process has pointed it there.
std::string g_link, g_data;

void PointAtTheData(const char* pszStep)
{
    if (std::string(pszStep) == "make")
        tvtest::PointLinkAt(g_link, g_data);
}

// Another process points a folder link of a create's name from an empty
// folder at the folder where an open data source's file of that name lies:
// just before SQLite opens the name, or just before the file is made (in the
// folder the create looked at). The create fails, the open data source's file is the same file with its
// records, and the create leaves nothing behind (a file it made where it
// looked at the name goes again).
TEST(SqliteDataSource, ACreateWhoseNameIsPointedElsewhereRemovesNothing)
{
    TempDir dir;
    const std::string empty = dir.Path() + "/empty";
    g_data = dir.Path() + "/data";
    g_link = dir.Path() + "/link";
    std::filesystem::create_directory(empty);
    std::filesystem::create_directory(g_data);
    const CString file = (g_data + "/x.tvdb").c_str();
    MakeFile(file);
    CTvSqliteDataSource open;
    ASSERT_TRUE(open.Open(file, 0UL, CString()));
    struct stat before;
    ASSERT_EQ(0, ::stat(file.GetString(), &before));

    struct Case {
        const char* what;
        bool bBeforeTheMake;  // else before SQLite's open
    };
    const Case cases[] = {
        {"pointed elsewhere before SQLite opens the name", false},
        {"pointed elsewhere once the folder was looked at, before the file is made in it", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(tvtest::PointLinkAt(g_link, empty));
        tvtest::ErrorCapture errors;
        tvtest::LogCapture log;
        CTvSqliteDataSource created;
        if (c.bBeforeTheMake)
            tv::SetCheckedOpenObserver(PointAtTheData);
        else
            tv::sqlite::SourceInternals::SetCreateObserver(created, [] { tvtest::PointLinkAt(g_link, g_data); });
        EXPECT_FALSE(created.Create((g_link + "/x.tvdb").c_str(), 0, CString()));
        tv::SetCheckedOpenObserver(nullptr);
        EXPECT_EQ(created.IsOpen(), 0);
        EXPECT_TRUE(errors.Has(13105));
        // The file cannot be used (the name led elsewhere).
        EXPECT_NE(log.Texts(32004), "") << log.Texts();

        struct stat after;
        ASSERT_EQ(0, ::stat(file.GetString(), &after));
        EXPECT_EQ(before.st_ino, after.st_ino);
        EXPECT_EQ(before.st_dev, after.st_dev);
        EXPECT_TRUE(std::filesystem::is_empty(empty));
        auto* points = dynamic_cast<CDatasetVector*>(open.GetDataset("Points"));
        ASSERT_NE(points, nullptr);
        EXPECT_EQ(points->GetObjectCount(), 2);
    }
    open.Close();
    CTvSqliteDataSource again;
    ASSERT_TRUE(again.Open(file, 0UL, CString()));
    auto* points = dynamic_cast<CDatasetVector*>(again.GetDataset("Points"));
    ASSERT_NE(points, nullptr);
    ASSERT_TRUE(points->Open());
    CTvRecordset* rs = points->Query(CTvQueryDef());
    ASSERT_NE(rs, nullptr);
    EXPECT_EQ(rs->GetRecordCount(), 2);
    points->ReleaseRecordset(rs);
}

namespace {

// The bytes of a file ("(none)" where it cannot be read).
std::string FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "(none)";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// Another process points the folder link of a create's name, between the
// make of its file and SQLite's open, at a folder where another program's
// SQLite file of that name lies (no catalogue in it, not open in this
// program): the create finds that SQLite opened a file it did not make and
// fails before it writes a thing. The other file keeps its bytes, gets no
// log or journal beside it, and the file the create made goes again.
TEST(SqliteDataSource, ACreateWhoseNameIsPointedAtAnotherSqliteFileWritesNothingIntoIt)
{
    TempDir dir;
    const std::string empty = dir.Path() + "/empty";
    const std::string other = dir.Path() + "/other";
    const std::string link = dir.Path() + "/link";
    std::filesystem::create_directory(empty);
    std::filesystem::create_directory(other);
    const std::string foreign = other + "/x.tvdb";
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(foreign.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE notes(n); INSERT INTO notes VALUES ('kept');", nullptr, nullptr,
                               nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    const std::string bytes = FileBytes(foreign);
    ASSERT_TRUE(tvtest::PointLinkAt(link, empty));

    tvtest::ErrorCapture errors;
    tvtest::LogCapture log;
    CTvSqliteDataSource created;
    tv::sqlite::SourceInternals::SetCreateObserver(created, [&] { tvtest::PointLinkAt(link, other); });
    EXPECT_FALSE(created.Create((link + "/x.tvdb").c_str(), 0, CString()));
    EXPECT_EQ(created.IsOpen(), 0);
    EXPECT_TRUE(errors.Has(13105));
    EXPECT_NE(log.Texts(32004).find("did not make"), std::string::npos) << log.Texts();

    EXPECT_EQ(FileBytes(foreign), bytes);
    for (const char* companion : {"-wal", "-shm", "-journal"})
        EXPECT_FALSE(std::filesystem::exists(foreign + companion)) << companion;
    EXPECT_TRUE(std::filesystem::is_empty(empty));
}

TEST(SqliteDataSource, PosesAsTheKindItIsGiven)
{
    const CTvDataSourceStorage::Type kinds[] = {CTvDataSourceStorage::ekQDB, CTvDataSourceStorage::ekMsSql,
                                                CTvDataSourceStorage::ekOraStore, CTvDataSourceStorage::ekDwgFile,
                                                CTvDataSourceStorage::ekOtherDb};
    for (auto kind : kinds) {
        TestEngine engine(kind, false);
        EXPECT_EQ(engine->GetEngineType(), kind);
        EXPECT_EQ(engine->GetDatasourceConnection()->m_nEngineType, kind);
        EXPECT_NE(engine->CreateDatasetVector("A", CElemDatasetInfo::Point, 0, CRect2D()), nullptr);
    }
}

TEST(SqliteDataSource, InjectedFailuresCountDown)
{
    TempDir dir;
    const CString path = dir.File("f.tvdb");
    MakeFile(path);
    tvtest::ErrorCapture errors;
    CTvSqliteDataSource src;
    tvtest::FailOperation(src, "Open", 2);
    EXPECT_FALSE(src.Open(path, 0UL, CString()));
    EXPECT_FALSE(src.Open(path, 0UL, CString()));
    EXPECT_EQ(errors.Count(), 2);
    EXPECT_EQ(errors.Last().id, 13105u);
    EXPECT_EQ(errors.Last().unit, CString("TvSqliteDataSource"));
    EXPECT_TRUE(src.Open(path, 0UL, CString()));
    src.Close();

    tvtest::FailOperation(src, "Open");
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(src.Open(path, 0UL, CString()));
    tvtest::ClearFailures(src);
    EXPECT_TRUE(src.Open(path, 0UL, CString()));

    tvtest::FailOperation(src, "CreateDatasetVector", 1);
    EXPECT_EQ(src.CreateDatasetVector("Fresh", CElemDatasetInfo::Point, 0, CRect2D()), nullptr);
    EXPECT_TRUE(errors.Has(13154));
    EXPECT_NE(src.CreateDatasetVector("Fresh", CElemDatasetInfo::Point, 0, CRect2D()), nullptr);
    tvtest::FailOperation(src, "Nothing", 0);  // no count: nothing is armed
    EXPECT_NE(src.CreateDatasetVector("Fresh2", CElemDatasetInfo::Point, 0, CRect2D()), nullptr);
}

TEST(SqliteDataSource, AReadOnlyStoreRefusesEveryWrite)
{
    TempDir dir;
    const CString path = dir.File("ro.tvdb");
    MakeFile(path);
    const auto before = std::filesystem::file_size(path.GetString());

    CTvSqliteDataSource src;
    ASSERT_TRUE(src.Open(path, 1UL, CString()));
    EXPECT_TRUE(src.IsReadOnly());
    auto* ds = dynamic_cast<CDatasetVector*>(src.GetDataset("Points"));
    ASSERT_TRUE(ds->Open());
    EXPECT_EQ(ds->CanUpdate(), 0);

    tvtest::ErrorCapture errors;
    EXPECT_EQ(src.CreateDatasetVector("More", CElemDatasetInfo::Point, 0, CRect2D()), nullptr);
    EXPECT_TRUE(errors.Has(13117));
    EXPECT_FALSE(src.DeleteDataset("Points"));
    EXPECT_FALSE(ds->CreateField("Extra", dbLong, 4, 0));
    EXPECT_TRUE(errors.Has(13109));
    EXPECT_FALSE(ds->DeleteAllRecords());
    EXPECT_FALSE(ds->UpdateField("Name", COleVariant(CString("x")), CString()));
    EXPECT_FALSE(ds->Rename("Other"));
    EXPECT_EQ(ds->SaveInfo(), 0);

    CTvRecordset* rs = ds->Query(CTvQueryDef());
    ASSERT_NE(rs, nullptr);  // reading works
    EXPECT_EQ(rs->GetRecordCount(), 2);
    EXPECT_EQ(rs->CanAppend(), 0);
    std::unique_ptr<CGeoPoint> pt(tvtest::MakePoint(7, 7));
    EXPECT_LT(rs->AddNew(pt.get(), 0), 0);
    EXPECT_FALSE(rs->Edit());
    EXPECT_FALSE(rs->Delete());
    EXPECT_FALSE(rs->DeleteAll());
    ds->ReleaseRecordset(rs);
    ds->SetToleranceFuzzy(3.0);  // modified in memory only
    src.Close();
    EXPECT_EQ(std::filesystem::file_size(path.GetString()), before);

    // A writable store told to be read-only refuses the same way.
    TestEngine engine;
    engine->SetOpenOptions(1);
    EXPECT_EQ(engine.points->CanUpdate(), 0);
    EXPECT_LT(tvtest::AddRecord(engine.points, pt.get()), 0);
}

struct TypeCase {
    CElemDatasetInfo::Type type;
    std::vector<CString> systemFields;
};

TEST(SqliteDataSource, EveryVectorTypeGetsItsSystemFields)
{
    const std::vector<CString> geo = {"TvGeometry", "TvSdriW", "TvSdriN", "TvSdriE", "TvSdriS"};
    auto with = [&geo](std::vector<CString> v) {
        v.insert(v.end(), geo.begin(), geo.end());
        return v;
    };
    const TypeCase cases[] = {
        {CElemDatasetInfo::Tabular, {"TvID"}},
        {CElemDatasetInfo::Point, with({"TvID"})},
        {CElemDatasetInfo::Line, with({"TvID", "TvLength"})},
        {CElemDatasetInfo::Network,
         with({"TvID", "TvEdgeID", "TvFNode", "TvTNode", "TvLength", "TvResistanceA", "TvResistanceB"})},
        {CElemDatasetInfo::Region, with({"TvID", "TvArea", "TvPerimeter"})},
        {CElemDatasetInfo::Parcel, with({"TvID", "TvArea", "TvPerimeter"})},
        {CElemDatasetInfo::Text, with({"TvID"})},
        {CElemDatasetInfo::Traverse, with({"TvID", "TvLength"})},
        {CElemDatasetInfo::LineM, with({"TvID", "TvLength"})},
        {CElemDatasetInfo::PointZ, with({"TvID"})},
        {CElemDatasetInfo::LineZ, with({"TvID", "TvLength"})},
        {CElemDatasetInfo::RegionZ, with({"TvID", "TvArea", "TvPerimeter"})},
        {CElemDatasetInfo::TextZ, with({"TvID"})},
        {CElemDatasetInfo::PointGL, with({"TvID"})},
        {CElemDatasetInfo::TIN, with({"TvID"})},
        {CElemDatasetInfo::CAD, with({"TvID"})},
    };
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    int n = 0;
    for (const TypeCase& c : cases) {
        CString name;
        name.Format("D%d", n++);
        CDatasetVector* ds = engine->CreateDatasetVector(name, c.type, 0, CRect2D(0, 1, 1, 0));
        ASSERT_NE(ds, nullptr) << c.type;
        EXPECT_EQ(ds->GetType(), c.type);
        EXPECT_EQ(ds->IsOpen(), 1);
        EXPECT_EQ(ds->HasGeometry(), c.type != CElemDatasetInfo::Tabular ? TRUE : FALSE);
        EXPECT_EQ(FieldNames(ds), c.systemFields) << c.type;
        EXPECT_TRUE(FieldNames(ds, TRUE).empty());
        CTvFieldInfo id;
        ASSERT_TRUE(ds->GetFieldInfo(0L, id, 4));
        EXPECT_EQ(id.m_strName, CString("TvID"));
        EXPECT_EQ(id.IsSystemField(), 1);
        EXPECT_EQ(id.CanUpdate(), 0);
    }
    EXPECT_EQ(engine->GetDatasetCount(), 16);
}

TEST(SqliteDataSource, CreateRefusesRasterTypesBadNamesAndClosedStores)
{
    TestEngine engine;
    tvtest::ErrorCapture errors;
    tvtest::LogCapture log;
    for (int type : {81, 82, 83, 84, 85, 2, 200}) {
        EXPECT_EQ(engine->CreateDatasetVector("R", static_cast<CElemDatasetInfo::Type>(type), 0, CRect2D()), nullptr);
        EXPECT_EQ(errors.Last().id, 13274u);
    }
    CArray<PALETTEENTRY, PALETTEENTRY> palette;
    EXPECT_EQ(engine->CreateDatasetRaster("G", CElemDatasetInfo::Grid, palette, static_cast<ImgPixelFormat>(320), 10,
                                          10, static_cast<IBSizeOption>(0), 0, static_cast<CElemDataEnc::encType>(0)),
              nullptr);

    EXPECT_EQ(engine->CreateDatasetVector("points", CElemDatasetInfo::Point, 0, CRect2D()), nullptr);  // taken
    EXPECT_TRUE(log.Has(13116, 2));
    EXPECT_EQ(engine->CreateDatasetVector("a-b", CElemDatasetInfo::Point, 0, CRect2D()), nullptr);
    EXPECT_TRUE(log.Has(13115, 2));
    EXPECT_EQ(engine->CreateDatasetVector("", CElemDatasetInfo::Point, 0, CRect2D()), nullptr);
    EXPECT_EQ(errors.Last().id, 13154u);
    EXPECT_EQ(engine->GetDatasetCount(), 5);

    engine->Close();
    EXPECT_EQ(engine->CreateDatasetVector("Late", CElemDatasetInfo::Point, 0, CRect2D()), nullptr);
    EXPECT_EQ(errors.Last().id, 13202u);
}

TEST(SqliteDataSource, CreateDatasetTakesTheWholeDescription)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CElemDatasetInfo info;
    info.SetType(CElemDatasetInfo::Region);
    info.SetBounds(CRect2D(0, 200, 100, 0));
    info.SetToleranceFuzzy(0.5);
    info.SetCharset(1);
    info.SetOptions(0x10);
    info.SetElementCount(99);
    info.SetNextID(50);
    CTvDataset* ds = engine->CreateDataset("Parcels", info);
    ASSERT_NE(ds, nullptr);
    EXPECT_EQ(ds->GetType(), CElemDatasetInfo::Region);
    EXPECT_EQ(ds->GetBounds(), CRect2D(0, 200, 100, 0));
    EXPECT_DOUBLE_EQ(static_cast<CDatasetVector*>(ds)->GetToleranceFuzzy(), 0.5);
    EXPECT_EQ(ds->GetCharset(), 1);
    EXPECT_EQ(ds->HasFlag(0x10), 1);
    EXPECT_EQ(ds->GetObjectCount(), 0);  // counts start afresh
    EXPECT_EQ(static_cast<CDatasetVector*>(ds)->GetMaxID(), 1);

    info.SetType(CElemDatasetInfo::Grid);
    EXPECT_EQ(engine->CreateDataset("Grid", info), nullptr);
}

TEST(SqliteDataSource, ANetworkOwnsItsNodeDatasetOutsideTheList)
{
    TestEngine engine;
    CDatasetVector* net = engine.network;
    CDatasetVector* nodes = net->GetNodeDataset();
    ASSERT_NE(nodes, nullptr);
    EXPECT_EQ(net->GetSubDataset1(), nodes);
    EXPECT_EQ(net->GetSubDataset2(), nullptr);
    EXPECT_EQ(nodes->GetType(), CElemDatasetInfo::Point);
    EXPECT_EQ(nodes->GetName(), CString("Network_Node"));
    EXPECT_EQ(nodes->GetParentDataset(), net);
    EXPECT_EQ(net->GetParentDataset(), nullptr);
    EXPECT_EQ(engine.points->GetNodeDataset(), nullptr);
    EXPECT_EQ(engine->GetDataset("Network_Node"), nullptr);
    EXPECT_FALSE(engine->ValidateDataset(nodes));
    EXPECT_TRUE(engine->IsAvailableDatasetName("Network_Node", nullptr));
    EXPECT_EQ(nodes->GetObjectCount(), 4);
    CTvFieldInfo info;
    EXPECT_TRUE(nodes->GetFieldInfo("TvNodeID", info, 4));
    EXPECT_TRUE(info.CanUpdate());

    // Node and edge IDs default to the records' own IDs.
    CTvRecordset* rs = nodes->Query(CTvQueryDef());
    rs->SeekID(3);
    COleVariant v;
    ASSERT_TRUE(rs->GetFieldValue("TvNodeID", v));
    EXPECT_EQ(v.lVal, 3);
    nodes->ReleaseRecordset(rs);
    EXPECT_EQ(tvtest::FilterIDs(net, "TvEdgeID = TvID"), (std::vector<long>{1, 2, 3}));
    EXPECT_EQ(tvtest::FilterIDs(net, "TvFNode = 2"), std::vector<long>{2});

    // It follows its network through closing, renaming and reopening.
    net->Close();
    EXPECT_EQ(nodes->IsOpen(), 0);
    net->Open();
    EXPECT_EQ(nodes->IsOpen(), 1);
    ASSERT_TRUE(net->Rename("Roads"));
    EXPECT_EQ(nodes->GetName(), CString("Roads_Node"));
}

// The analyses read a network one node at a time: the arcs from (or to) a
// node with their ends and edge IDs, in TvID order. A network is made with
// from- and to-node indexes that answer that query on their own. A file whose
// network has one-column indexes (as older versions made them) opens and
// answers the same records in the same order.
TEST(SqliteDataSource, ANetworkIsMadeWithIndexesThatAnswerItsPerNodeArcQueries)
{
    TempDir dir;
    const CString path = dir.File("net.tvdb");
    const char* const filters[] = {"TvFNode = 2", "TvTNode = 3", "TvFNode = 3 or TvTNode = 3"};
    auto read = [&filters](CDatasetVector* net) {
        std::vector<std::vector<long>> answers;
        for (const char* filter : filters) {
            CTvQueryDef def;
            def.m_lOptions = CTvQueryDef::QueryOptionAttributes;
            def.m_aFields.Add("TvFNode");
            def.m_aFields.Add("TvTNode");
            def.m_aFields.Add("TvEdgeID");
            def.m_strFilter = filter;
            def.m_strSort = "ORDER BY TvID";
            answers.push_back(tvtest::QueryIDs(net, def));
        }
        return answers;
    };
    std::vector<std::vector<long>> made;
    {
        CTvSqliteDataSource src;
        ASSERT_TRUE(src.Create(path, 0, CString()));
        CDatasetVector* net = src.CreateDatasetVector("Net", CElemDatasetInfo::Network, 0, CRect2D(0, 10, 10, 0));
        ASSERT_NE(net, nullptr);
        // Arcs 2-3, 3-4, 1-2, 3-2, 2-4 (IDs 1 to 5).
        const long ends[][2] = {{2, 3}, {3, 4}, {1, 2}, {3, 2}, {2, 4}};
        for (const auto& e : ends) {
            std::unique_ptr<CGeoLine> arc(tvtest::MakeLine({CPoint2D(e[0], 0), CPoint2D(e[1], 1)}));
            CTvRecordset* rs = net->Query(CTvQueryDef());
            ASSERT_NE(rs, nullptr);
            ASSERT_GT(rs->AddNew(arc.get(), 0), 0);
            rs->SetFieldValue("TvFNode", COleVariant(e[0]));
            rs->SetFieldValue("TvTNode", COleVariant(e[1]));
            ASSERT_TRUE(rs->Update());
            net->ReleaseRecordset(rs);
        }
        made = read(net);
        EXPECT_EQ(made, (std::vector<std::vector<long>>{{1, 5}, {1}, {1, 2, 4}}));
        sqlite3* db = tv::sqlite::SourceInternals::GetDb(src);
        auto* store = dynamic_cast<CTvSqliteDatasetVector*>(net);
        ASSERT_NE(store, nullptr);
        for (const char* where : {"\"TvFNode\" = 2", "\"TvTNode\" = 3"}) {
            SCOPED_TRACE(where);
            tv::sqlite::Statement plan(db, "EXPLAIN QUERY PLAN SELECT \"TvID\", \"TvFNode\", \"TvTNode\", "
                                           "\"TvEdgeID\" FROM " + store->QuotedTable() + " WHERE " + where +
                                           " ORDER BY \"TvID\"");
            ASSERT_TRUE(plan.Ok());
            std::string steps;
            while (plan.Step() == SQLITE_ROW)
                steps += std::string(plan.ColumnText(3).GetString()) + "; ";
            EXPECT_NE(steps.find("COVERING INDEX"), std::string::npos) << steps;
            EXPECT_EQ(steps.find("TEMP B-TREE"), std::string::npos) << steps;
        }
        // The network as older versions stored it: one-column indexes.
        for (const char* field : {"TvFNode", "TvTNode"}) {
            const CString name = tv::sqlite::QuoteName(store->StoreTable() + "_" + field);
            ASSERT_TRUE(tv::sqlite::Exec(db, "DROP INDEX " + name));
            ASSERT_TRUE(tv::sqlite::Exec(db, "CREATE INDEX " + name + " ON " + store->QuotedTable() + " (\"" +
                                                 CString(field) + "\")"));
        }
    }
    CTvSqliteDataSource src;
    ASSERT_TRUE(src.Open(path, 0UL, CString()));
    auto* net = dynamic_cast<CDatasetVector*>(src.GetDataset("Net"));
    ASSERT_NE(net, nullptr);
    ASSERT_TRUE(net->Open());
    EXPECT_EQ(read(net), made);
}

TEST(SqliteDataSource, DeleteDatasetRemovesItsTablesAndRecordsets)
{
    TestEngine engine;
    tvtest::ErrorCapture errors;
    CTvRecordset* held = engine.network->Query(CTvQueryDef());
    held->m_ppHolder = &held;
    CTvRecordset* nodeHeld = engine.network->GetNodeDataset()->Query(CTvQueryDef());
    nodeHeld->m_ppHolder = &nodeHeld;
    ASSERT_TRUE(engine->DeleteDataset("NETWORK"));
    EXPECT_EQ(held, nullptr);
    EXPECT_EQ(nodeHeld, nullptr);
    EXPECT_EQ(engine->GetDataset("Network"), nullptr);
    EXPECT_EQ(engine->GetDatasetCount(), 4);

    EXPECT_FALSE(engine->DeleteDataset("Network"));
    EXPECT_EQ(errors.Last().id, 13122u);
    engine.FailOperation("DeleteDataset", 1);
    EXPECT_FALSE(engine->DeleteDataset("Points"));
    EXPECT_EQ(errors.Last().id, 13249u);
    EXPECT_NE(engine->GetDataset("Points"), nullptr);

    // The name is free again, and the new dataset starts empty.
    CDatasetVector* again = engine->CreateDatasetVector("Network", CElemDatasetInfo::Network, 0, CRect2D());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->GetObjectCount(), 0);
    EXPECT_EQ(again->GetNodeDataset()->GetObjectCount(), 0);
    EXPECT_TRUE(tvtest::QueryIDs(again, CTvQueryDef()).empty());
}

TEST(SqliteDataSource, DuplicateDatasetCopiesFieldsRecordsAndNodes)
{
    TestEngine engine;
    CTvDataset* copy = engine->DuplicateDataset(engine.points, "PointsCopy", 0, static_cast<CElemDataEnc::encType>(0));
    ASSERT_NE(copy, nullptr);
    auto* dup = dynamic_cast<CDatasetVector*>(copy);
    EXPECT_EQ(engine->GetDataset("PointsCopy"), copy);
    EXPECT_EQ(FieldNames(dup), FieldNames(engine.points));
    EXPECT_EQ(dup->GetObjectCount(), 5);
    EXPECT_EQ(dup->GetMaxID(), engine.points->GetMaxID());
    EXPECT_EQ(dup->GetBounds(), engine.points->GetBounds());
    EXPECT_EQ(tvtest::FilterIDs(dup, "Value >= 30"), (std::vector<long>{3, 4, 5}));
    // Bounds queries work on the copy's own index.
    CTvRecordset* rs = dup->QueryByBounds(CRect2D(1.5, 3.5, 3.5, 1.5), 3, FALSE);
    EXPECT_EQ(tvtest::IDsOf(rs), (std::vector<long>{2, 3}));
    dup->ReleaseRecordset(rs);
    // The copy is independent of its source.
    ASSERT_TRUE(dup->DeleteAllRecords());
    EXPECT_EQ(engine.points->GetObjectCount(), 5);

    auto* net = dynamic_cast<CDatasetVector*>(
        engine->DuplicateDataset(engine.network, "Network2", 0, static_cast<CElemDataEnc::encType>(0)));
    ASSERT_NE(net, nullptr);
    ASSERT_NE(net->GetNodeDataset(), nullptr);
    EXPECT_NE(net->GetNodeDataset(), engine.network->GetNodeDataset());
    EXPECT_EQ(net->GetNodeDataset()->GetObjectCount(), 4);
    EXPECT_EQ(tvtest::FilterIDs(net, "TvTNode = 4"), std::vector<long>{3});

    tvtest::ErrorCapture errors;
    TestEngine other;
    EXPECT_EQ(engine->DuplicateDataset(other.points, "Foreign", 0, static_cast<CElemDataEnc::encType>(0)), nullptr);
    EXPECT_EQ(errors.Last().id, 13123u);
    EXPECT_EQ(engine->DuplicateDataset(engine.points, "Lines", 0, static_cast<CElemDataEnc::encType>(0)), nullptr);
    EXPECT_EQ(engine->DuplicateDataset(nullptr, "X", 0, static_cast<CElemDataEnc::encType>(0)), nullptr);
}

TEST(SqliteDataSource, TransactionsCommitAndRollBack)
{
    TestEngine engine;
    EXPECT_EQ(engine->BeginTrans(), 1);
    EXPECT_EQ(engine->IsTransStarted(), 1);
    EXPECT_EQ(engine->BeginTrans(), 0);  // one at a time
    std::unique_ptr<CGeoPoint> pt(tvtest::MakePoint(9, 9));
    EXPECT_EQ(tvtest::AddRecord(engine.points, pt.get()), 6);
    engine->CommitTrans();
    EXPECT_EQ(engine->IsTransStarted(), 0);
    EXPECT_EQ(engine.points->GetObjectCount(), 6);

    ASSERT_EQ(engine->BeginTrans(), 1);
    EXPECT_EQ(tvtest::AddRecord(engine.points, pt.get()), 7);
    ASSERT_TRUE(engine.lines->CreateField("Extra", dbLong, 4, 0));
    ASSERT_NE(engine->CreateDatasetVector("Temporary", CElemDatasetInfo::Point, 0, CRect2D()), nullptr);
    ASSERT_TRUE(engine->DeleteDataset("Regions"));
    engine->Rollback();
    EXPECT_EQ(engine->IsTransStarted(), 0);

    CDatasetVector* points = engine.Dataset("Points");
    EXPECT_EQ(points->GetObjectCount(), 6);
    EXPECT_EQ(tvtest::QueryIDs(points, CTvQueryDef()).size(), 6u);
    EXPECT_EQ(engine->GetDataset("Temporary"), nullptr);
    CDatasetVector* regions = engine.Dataset("Regions");
    ASSERT_NE(regions, nullptr);  // back, as a new object, closed
    EXPECT_EQ(regions->IsOpen(), 0);
    regions->Open();
    EXPECT_EQ(regions->GetObjectCount(), 3);
    CTvFieldInfo info;
    EXPECT_FALSE(engine.Dataset("Lines")->GetFieldInfo("Extra", info, 4));

    engine->CommitTrans();  // no transaction: nothing happens
    engine->Rollback();
    EXPECT_EQ(engine->GetDatasetCount(), 5);
}

// A dataset whose catalogue rows are still there after a rollback but that
// cannot be read again (another program left a record whose ID the library
// cannot carry) is not deleted: the object its callers hold stays in the
// data source, closed. Open fails (13104), queries fail as on any closed
// dataset (13200) and its recordsets write nothing, until the table can be
// read again: then Open reads it and the dataset is whole again. A network
// whose nodes cannot be read stays so with its node dataset. A dataset made
// in the transaction still goes.
TEST(SqliteDataSource, ADatasetThatCannotBeReadAgainAfterARollbackStaysClosed)
{
    struct Case {
        const char* name;
        bool nodes;  // the unreadable records are the nodes of the network
    };
    for (const Case& c : {Case{"points", false}, Case{"network nodes", true}}) {
        SCOPED_TRACE(c.name);
        TestEngine engine;
        CDatasetVector* owner = c.nodes ? engine.network : engine.points;  // the dataset of the list
        CDatasetVector* ds = c.nodes ? engine.network->GetNodeDataset() : engine.points;
        ASSERT_NE(ds, nullptr);
        const CString ownerName = owner->GetName();
        const std::vector<long> ids = tvtest::QueryIDs(ds, CTvQueryDef());
        ASSERT_FALSE(ids.empty());
        CTvRecordset* rs = ds->Query(CTvQueryDef());
        ASSERT_NE(rs, nullptr);

        sqlite3* db = tv::sqlite::SourceInternals::GetDb(*engine.Source());
        auto run = [db](const CString& sql) { return sqlite3_exec(db, sql.GetString(), nullptr, nullptr, nullptr); };
        CString table;
        {
            tv::sqlite::Statement st(db, "SELECT TableName FROM TvDatasets WHERE DatasetID = ?1");
            st.BindInt(1, ds->GetID());
            ASSERT_TRUE(st.Ok() && st.Step() == SQLITE_ROW);
            table = st.ColumnText(0);
        }
        // Beyond 32 bits: no ID list of the library can carry it.
        CString plant, repair;
        plant.Format("UPDATE \"%s\" SET TvID = 1099511627776 WHERE TvID = %ld", table.GetString(), ids.back());
        repair.Format("UPDATE \"%s\" SET TvID = %ld WHERE TvID = 1099511627776", table.GetString(), ids.back());
        ASSERT_EQ(run(plant), SQLITE_OK);

        ASSERT_EQ(engine->BeginTrans(), 1);
        std::unique_ptr<CGeoPoint> pt(tvtest::MakePoint(9, 9));
        EXPECT_GT(tvtest::AddRecord(ds, pt.get()), 0);
        ASSERT_NE(engine->CreateDatasetVector("Temporary", CElemDatasetInfo::Point, 0, CRect2D()), nullptr);
        {
            tvtest::ErrorCapture errors;
            engine->Rollback();
            EXPECT_TRUE(errors.Has(13104));
        }
        EXPECT_EQ(engine->IsTransStarted(), 0);
        EXPECT_EQ(engine->GetDataset("Temporary"), nullptr);
        ASSERT_EQ(engine->GetDataset(ownerName), owner);
        if (c.nodes) {
            ASSERT_EQ(engine.network->GetNodeDataset(), ds);
        }
        EXPECT_EQ(engine->GetDatasetCount(), 5);
        EXPECT_EQ(engine.lines->IsOpen(), 1);  // the others are read again as usual

        {
            tvtest::ErrorCapture errors;
            EXPECT_EQ(owner->IsOpen(), 0);
            EXPECT_EQ(ds->IsOpen(), 0);
            EXPECT_EQ(ds->Open(), 0);
            EXPECT_EQ(errors.Last().id, 13104u);
            EXPECT_EQ(ds->Query(CTvQueryDef()), nullptr);
            EXPECT_EQ(errors.Last().id, 13200u);
            EXPECT_EQ(rs->AddNew(pt.get(), 0), -1);
            EXPECT_EQ(ds->CanUpdate(), 0);
            EXPECT_FALSE(ds->CreateField("Extra", dbLong, 4, 0));
            EXPECT_EQ(ds->Rename("Other"), 0);
            EXPECT_EQ(owner->SaveInfo(), 0);
        }

        ASSERT_EQ(run(repair), SQLITE_OK);
        ASSERT_EQ(owner->Open(), 1);
        EXPECT_EQ(ds->IsOpen(), 1);
        EXPECT_EQ(tvtest::QueryIDs(ds, CTvQueryDef()), ids);
        EXPECT_EQ(ds->GetObjectCount(), static_cast<long>(ids.size()));
        EXPECT_EQ(tvtest::AddRecord(ds, pt.get()), ids.back() + 1);
        EXPECT_NE(rs->AddNew(pt.get(), 0), -1);
        ds->ReleaseRecordset(rs);
        tvtest::ErrorCapture errors;
        engine->Close();
        EXPECT_EQ(errors.Count(), 0);
    }
}

TEST(SqliteDataSource, SaveInfoWritesPendingChangesAndCloseIsHarmlessWhenRepeated)
{
    TestEngine engine;
    engine.points->SetToleranceDangle(2.0);
    engine->SetDescription("x");
    EXPECT_EQ(engine->IsModified(), 1);
    engine->SaveInfo();
    EXPECT_EQ(engine->IsModified(), 0);
    EXPECT_EQ(engine.points->IsModified(), 0);

    engine.FailOperation("SaveInfo", 1);
    tvtest::ErrorCapture errors;
    engine->SetDescription("y");
    engine->SaveInfo();
    EXPECT_EQ(errors.Last().id, 13262u);
    EXPECT_EQ(engine->IsModified(), 1);

    engine->Close();
    engine->Close();
    EXPECT_EQ(engine->IsOpen(), 0);
    engine->SaveInfo();  // nothing to write to
    EXPECT_EQ(engine->BeginTrans(), 0);
}

}  // namespace
