// The recordset's export into a worksheet: the statements it issues, the
// workbook written through the built-in driver, and its failures.
#include "datamodel/TvEngToolKit.h"
#include "datamodel/TvFieldInfo.h"
#include "engines/sqlite/TvSqliteInternal.h"
#include "support/TvTestEngine.h"
#include "support/TvTestImgFile.h"
#include "support/TvTestSupport.h"
#include "support/TvTestWorkbook.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

using tvtest::Gbk;
using tvtest::ReadWorkbook;
using tvtest::ScratchDir;

namespace {

// A data source holding the dataset T (a point dataset) with Name (Text)
// and Pop (Long): O'Neil 12 at (1, 1), an empty record at (2, 2), and
// Smith 7 at (3, 3).
class ExcelExport : public ::testing::Test {
protected:
    void SetUp() override
    {
        ds = engine->CreateDatasetVector("T", CElemDatasetInfo::Point, 0, CRect2D(0, 10, 10, 0));
        ASSERT_NE(nullptr, ds);
        CTvEngToolKit::CreateValidField(ds, "Name", dbText, 20, 0);
        CTvEngToolKit::CreateValidField(ds, "Pop", dbLong, 4, 0);
        ids[0] = Add(1, "O'Neil", 12);
        ids[1] = Add(2, nullptr, 0);
        ids[2] = Add(3, "Smith", 7);
        rs = ds->Query(CTvQueryDef());
        ASSERT_NE(nullptr, rs);
        fields.AddField("Name", dbText, 20, 0, FALSE, TRUE, "");
        fields.AddField("Pop", dbLong, 4, 0, FALSE, TRUE, "");
    }
    // A record at (x, x); a null name leaves both fields empty.
    long Add(double x, const char* name, long pop)
    {
        std::unique_ptr<CGeoPoint> pt(tvtest::MakePoint(x, x));
        CTvRecordset* r = ds->Query(CTvQueryDef());
        const long id = r->AddNew(pt.get(), 0);
        if (name) {
            r->SetFieldValue("Name", COleVariant(CString(name)));
            r->SetFieldValue("Pop", COleVariant(pop));
        }
        r->Update();
        ds->ReleaseRecordset(r);
        return id;
    }
    void TearDown() override
    {
        if (rs)
            ds->ReleaseRecordset(rs);
    }
    // Stores the bytes of a text into a field of record id as another SQLite
    // client would, bypassing the library.
    void StoreText(const char* field, long id, const std::string& bytes)
    {
        sqlite3* db = tv::sqlite::SourceInternals::GetDb(*engine.Source());
        CString sql;
        sql.Format("UPDATE \"TvDt%ld\" SET \"%s\" = ? WHERE TvID = %ld", static_cast<long>(ds->GetID()), field, id);
        sqlite3_stmt* st = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, sql, -1, &st, nullptr));
        sqlite3_bind_text(st, 1, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
        ASSERT_EQ(SQLITE_DONE, sqlite3_step(st));
        sqlite3_finalize(st);
    }
    // Exports a recordset into a new workbook and reads the workbook back.
    std::vector<tvtest::Worksheet> Exported(CTvRecordset* r)
    {
        ScratchDir dir;
        const std::string book = dir.Path("export.xlsx");
        EXPECT_EQ(1, r->ToExcel(book.c_str(), fields, 0, 0));
        return ReadWorkbook(book);
    }

    tvtest::TestEngine engine{CTvDataSourceStorage::ekQDB, false};
    CDatasetVector* ds = nullptr;
    CTvRecordset* rs = nullptr;
    long ids[3] = {};
    CTvFieldInfos fields;
};

}  // namespace

TEST_F(ExcelExport, IssuesTheTableAndOneInsertPerRecord)
{
    tvtest::RecordingSink sink;
    ASSERT_EQ(1, rs->ToExcel("/tmp/anything.xls", fields, 1, 0));
    ASSERT_EQ(1u, sink.Connections().size());
    EXPECT_EQ(CString("MICROSOFT EXCEL DRIVER (*.XLS)"), sink.Connections()[0].driver);
    EXPECT_EQ(CString("/tmp/anything.xls"), sink.Connections()[0].dataFile);
    EXPECT_TRUE(sink.Connections()[0].committed);
    const std::vector<CString> expected = {
        "Create Table \"T\" (\"Name\" Text,\"Pop\" Number)",
        "insert into \"T\" values('O'&Chr$(39)&'Neil',12)",
        "insert into \"T\" values(' ',0)",
        "insert into \"T\" values('Smith',7)",
    };
    EXPECT_EQ(expected, sink.Statements());

    // A field the recordset lacks is left out; names are quoted with their
    // own quotes doubled.
    CTvFieldInfos some;
    some.AddField("Missing", dbText, 20, 0, FALSE, TRUE, "");
    some.AddField("Pop", dbLong, 4, 0, FALSE, TRUE, "");
    ASSERT_EQ(1, rs->ToExcel("/tmp/anything.xls", some, 1, 0));
    EXPECT_EQ(CString("Create Table \"T\" (\"Pop\" Number)"), sink.Statements()[0]);
    EXPECT_EQ(CString("insert into \"T\" values(12)"), sink.Statements()[1]);
}

TEST_F(ExcelExport, TheCursorEndsWhereItWas)
{
    tvtest::RecordingSink sink;
    ASSERT_EQ(1, rs->SeekID(ids[1]));
    ASSERT_EQ(1, rs->ToExcel("/tmp/anything.xls", fields, 1, 0));
    EXPECT_EQ(ids[1], rs->GetID());
    EXPECT_EQ(4u, sink.Statements().size());
}

TEST_F(ExcelExport, ProgressMovesAfterEveryRecord)
{
    tvtest::RecordingSink sink;
    tvtest::ProgressRecorder progress;
    ASSERT_EQ(1, rs->ToExcel("/tmp/anything.xls", fields, 1, 1));
    EXPECT_EQ((std::vector<int>{0, MulDiv(100, 1, 3), MulDiv(100, 2, 3), 100}), progress.Positions());
    const std::vector<CString> messages = progress.Messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(CString("Exporting Data to Excel..."), messages.front());
    EXPECT_EQ(Gbk(u8"正在处理 (3/3)..."), messages.back());
}

TEST_F(ExcelExport, WritesTheWorkbook)
{
    ScratchDir dir;
    const std::string book = dir.Path("export.xls");
    ASSERT_EQ(1, rs->ToExcel(book.c_str(), fields, 0, 0));
    std::vector<tvtest::Worksheet> sheets = ReadWorkbook(book);
    ASSERT_EQ(1u, sheets.size());
    EXPECT_EQ("T", sheets[0].name);
    ASSERT_EQ(4u, sheets[0].rows.size());
    EXPECT_EQ((std::vector<std::string>{"Name", "Pop"}), sheets[0].rows[0]);
    EXPECT_EQ((std::vector<std::string>{"O'Neil", "12"}), sheets[0].rows[1]);
    EXPECT_EQ((std::vector<std::string>{" ", "0"}), sheets[0].rows[2]);

    // An existing file without bOverwrite: 0, the file untouched.
    const std::string before = tvtest::FileBytes(book);
    EXPECT_EQ(0, rs->ToExcel(book.c_str(), fields, 0, 0));
    EXPECT_EQ(before, tvtest::FileBytes(book));
    // With bOverwrite the sheet T already there refuses the export, and the
    // workbook stays as it was.
    EXPECT_EQ(0, rs->ToExcel(book.c_str(), fields, 1, 0));
    EXPECT_EQ(before, tvtest::FileBytes(book));

    // Another dataset's sheet is added beside T.
    CDatasetVector* other = engine->CreateDatasetVector("U", CElemDatasetInfo::Tabular, 0, CRect2D(0, 0, 0, 0));
    ASSERT_NE(nullptr, other);
    CTvEngToolKit::CreateValidField(other, "Name", dbText, 20, 0);
    tvtest::AddRecord(other, nullptr, "u1");
    CTvRecordset* urs = other->Query(CTvQueryDef());
    ASSERT_NE(nullptr, urs);
    EXPECT_EQ(1, urs->ToExcel(book.c_str(), fields, 1, 0));
    other->ReleaseRecordset(urs);
    sheets = ReadWorkbook(book);
    ASSERT_EQ(2u, sheets.size());
    EXPECT_EQ("T", sheets[0].name);
    EXPECT_EQ(4u, sheets[0].rows.size());
    EXPECT_EQ("U", sheets[1].name);
    EXPECT_EQ((std::vector<std::string>{"Name"}), sheets[1].rows[0]);
    EXPECT_EQ((std::vector<std::string>{"u1"}), sheets[1].rows[1]);
}

// A workbook named in GBK is the file a user sees under that name (UTF-8 on
// disk), and a second export finds it there.
TEST_F(ExcelExport, AChinesePathIsTheFileUsersSee)
{
    ScratchDir dir;
    ASSERT_EQ(1, rs->ToExcel(dir.Path("人口.xlsx").c_str(), fields, 0, 0));
    const std::string seen = dir.Path(u8"人口.xlsx");
    ASSERT_TRUE(std::filesystem::is_regular_file(seen));
    EXPECT_FALSE(std::filesystem::exists(dir.Path("人口.xlsx")));
    std::vector<tvtest::Worksheet> sheets = ReadWorkbook(seen);
    ASSERT_EQ(1u, sheets.size());
    EXPECT_EQ(4u, sheets[0].rows.size());
    const std::string before = tvtest::FileBytes(seen);
    EXPECT_EQ(0, rs->ToExcel(dir.Path("人口.xlsx").c_str(), fields, 0, 0));
    EXPECT_EQ(before, tvtest::FileBytes(seen));
}

TEST_F(ExcelExport, FailuresAnswerZeroAndLeaveNoNewWorkbook)
{
    ScratchDir dir;
    const std::string book = dir.Path("export.xlsx");
    // No file name; a failing sink (at the table, at a row, at the commit);
    // no sink at all.
    EXPECT_EQ(0, rs->ToExcel("", fields, 1, 0));
    for (int mode = 0; mode < 4; ++mode) {
        SCOPED_TRACE(mode);
        tvtest::RecordingSink sink;
        sink.PassToWorkbook(true);
        if (mode == 0)
            sink.FailStatement(1);
        else if (mode == 1)
            sink.FailStatement(3);
        else if (mode == 2)
            sink.FailCommit(true);
        else
            sink.FailOpen(true);
        EXPECT_EQ(0, rs->ToExcel(book.c_str(), fields, 1, 0));
        EXPECT_FALSE(std::filesystem::exists(book));
    }
    // Nothing left behind in the folder.
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path("")));

    // A folder, a folder that does not exist, and a file that is no workbook.
    EXPECT_EQ(0, rs->ToExcel(dir.Path("").c_str(), fields, 1, 0));
    EXPECT_EQ(0, rs->ToExcel(dir.Path("missing/book.xlsx").c_str(), fields, 1, 0));
    {
        std::FILE* f = std::fopen(dir.Path("text.xls").c_str(), "w");
        ASSERT_NE(nullptr, f);
        std::fputs("text", f);
        std::fclose(f);
    }
    EXPECT_EQ(0, rs->ToExcel(dir.Path("text.xls").c_str(), fields, 1, 0));
    EXPECT_EQ("text", tvtest::FileBytes(dir.Path("text.xls")));

    // Workbook names with quotes, semicolons or "DBQ=" name that file and no
    // other.
    const std::string odd = dir.Path("a'b;DBQ=c\";CREATE_DB=d.xls");
    EXPECT_EQ(1, rs->ToExcel(odd.c_str(), fields, 0, 0));
    EXPECT_EQ(1u, ReadWorkbook(odd).size());
    EXPECT_FALSE(std::filesystem::exists(dir.Path("c\"")));
    EXPECT_FALSE(std::filesystem::exists(dir.Path("d.xls")));
}

// A sink that refuses every statement, and at the first one lets another
// process point the folder link of the export's name elsewhere.
std::function<void()> g_atFirstStatement;

class PointingSink : public tv::DatabaseSink {
public:
    BOOL Execute(const CString&) override
    {
        if (g_atFirstStatement) {
            g_atFirstStatement();
            g_atFirstStatement = nullptr;
        }
        return FALSE;
    }
    BOOL Commit() override { return FALSE; }
};

std::unique_ptr<tv::DatabaseSink> MakePointingSink(const CString&, const CString&)
{
    return std::unique_ptr<tv::DatabaseSink>(new PointingSink);
}

// A failed export to a new workbook whose name runs through a folder link
// that another process points, meanwhile, at a folder holding a file of the
// same name: that file is none the export made, and it stays.
TEST_F(ExcelExport, AFailedExportRemovesNoFileItsNameReachesLater)
{
    ScratchDir dir;
    const std::string empty = dir.Path("empty"), other = dir.Path("other"), link = dir.Path("link");
    std::filesystem::create_directory(empty);
    std::filesystem::create_directory(other);
    {
        std::FILE* f = std::fopen((other + "/book.xlsx").c_str(), "w");
        ASSERT_NE(nullptr, f);
        std::fputs("theirs", f);
        std::fclose(f);
    }
    ASSERT_TRUE(tvtest::PointLinkAt(link, empty));
    g_atFirstStatement = [&] { tvtest::PointLinkAt(link, other); };
    const tv::DatabaseSinkFactory previous = tv::SetDatabaseSinkFactory(MakePointingSink);
    EXPECT_EQ(0, rs->ToExcel((link + "/book.xlsx").c_str(), fields, 1, 0));
    tv::SetDatabaseSinkFactory(previous);
    EXPECT_FALSE(g_atFirstStatement);
    EXPECT_EQ("theirs", tvtest::FileBytes(other + "/book.xlsx"));
    EXPECT_TRUE(std::filesystem::is_empty(empty));
}

TEST_F(ExcelExport, AnEmptyRecordsetExportsNothing)
{
    tvtest::RecordingSink sink;
    ds->ReleaseRecordset(rs);
    rs = ds->Query(CTvQueryDef());
    ASSERT_NE(nullptr, rs);
    CTvQueryDef none;
    none.m_nQueryType = CTvQueryDef::QueryGeneral;
    none.m_strFilter = "Pop > 1000";
    CTvRecordset* empty = ds->Query(none);
    ASSERT_NE(nullptr, empty);
    EXPECT_EQ(0, empty->ToExcel("/tmp/anything.xls", fields, 1, 0));
    ds->ReleaseRecordset(empty);
    EXPECT_TRUE(sink.Connections().empty());
}

// A value that another SQLite client stored as text in the numeric field
// Pop is no number: its cell is left empty, and the rest of the record and
// the other records are written.
TEST_F(ExcelExport, ANumberColumnTakesOnlyNumbers)
{
    const std::vector<std::string> texts = {"n/a", "1,2", "3),('x'", "O'Neil", "12 apples"};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        StoreText("Pop", ids[0], text);
        CTvRecordset* fresh = ds->Query(CTvQueryDef());
        ASSERT_NE(nullptr, fresh);
        {
            tvtest::RecordingSink sink;
            EXPECT_EQ(1, fresh->ToExcel("/tmp/anything.xls", fields, 1, 0));
            ASSERT_EQ(4u, sink.Statements().size());
            EXPECT_EQ(CString("insert into \"T\" values('O'&Chr$(39)&'Neil',NULL)"), sink.Statements()[1]);
        }
        const std::vector<tvtest::Worksheet> sheets = Exported(fresh);
        ds->ReleaseRecordset(fresh);
        ASSERT_EQ(1u, sheets.size());
        ASSERT_EQ(4u, sheets[0].rows.size());
        EXPECT_EQ((std::vector<std::string>{"O'Neil", ""}), sheets[0].rows[1]);
        EXPECT_EQ((std::vector<std::string>{"Smith", "7"}), sheets[0].rows[3]);
    }
}

// Every refusal answers 0 and logs one item that names the file and the
// reason; nothing goes to the error object.
TEST_F(ExcelExport, EachRefusalLogsItsReason)
{
    ScratchDir dir;
    const std::string book = dir.Path("export.xlsx");
    const std::string text = dir.Path("text.xls");
    {
        std::FILE* f = std::fopen(text.c_str(), "w");
        ASSERT_NE(nullptr, f);
        std::fputs("text", f);
        std::fclose(f);
    }
    CTvQueryDef none;
    none.m_nQueryType = CTvQueryDef::QueryGeneral;
    none.m_strFilter = "Pop > 1000";
    CTvRecordset* empty = ds->Query(none);
    ASSERT_NE(nullptr, empty);

    struct Case {
        const char* name;
        std::string file;
        int bOverwrite;
        CTvRecordset* recordset;
        int level;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"empty name", "", 1, rs, 2, "the file name is empty"},
        {"missing folder", dir.Path("missing/book.xlsx"), 1, rs, 2, "the folder does not exist"},
        {"folder as the file", dir.Path(""), 1, rs, 2, "the name is a folder"},
        {"existing file", book, 0, rs, 2, "the file exists and overwriting is off"},
        {"empty recordset", dir.Path("new.xlsx"), 1, empty, 2, "the recordset has no records"},
        {"existing sheet", book, 1, rs, 4, "a worksheet named \"T\" exists already"},
        {"no workbook", text, 1, rs, 4, "the file is no workbook"},
    };
    ASSERT_EQ(1, rs->ToExcel(book.c_str(), fields, 0, 0));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tvtest::LogCapture log;
        tvtest::ErrorCapture errors;
        EXPECT_EQ(0, c.recordset->ToExcel(c.file.c_str(), fields, c.bOverwrite, 0));
        EXPECT_EQ(0, errors.Count());
        ASSERT_EQ(1, log.Count());
        const tvtest::LogCapture::Item item = log.Last();
        EXPECT_EQ(31336u, item.id);
        EXPECT_EQ(c.level, item.level);
        EXPECT_EQ(CString("TvRecordset"), item.unit);
        const std::string message = tvtest::Utf8(item.text);
        EXPECT_NE(std::string::npos, message.find(u8"无法导出到工作簿")) << message;
        EXPECT_NE(std::string::npos, message.find(c.reason)) << message;
        EXPECT_NE(std::string::npos, message.find(tvtest::Utf8(CString(c.file.c_str())))) << message;
    }
    ds->ReleaseRecordset(empty);
    EXPECT_FALSE(std::filesystem::exists(dir.Path("new.xlsx")));
}

// A text value holding a NUL byte (stored by another SQLite client) is
// written up to that byte; the other values and records are written as
// they are.
TEST_F(ExcelExport, ATextIsWrittenUpToItsNulByte)
{
    StoreText("Name", ids[2], std::string("Sm\0ith", 6));
    CTvRecordset* fresh = ds->Query(CTvQueryDef());
    ASSERT_NE(nullptr, fresh);
    {
        tvtest::RecordingSink sink;
        EXPECT_EQ(1, fresh->ToExcel("/tmp/anything.xls", fields, 1, 0));
        ASSERT_EQ(4u, sink.Statements().size());
        EXPECT_EQ(CString("insert into \"T\" values('Sm',7)"), sink.Statements()[3]);
    }
    const std::vector<tvtest::Worksheet> sheets = Exported(fresh);
    ds->ReleaseRecordset(fresh);
    ASSERT_EQ(1u, sheets.size());
    ASSERT_EQ(4u, sheets[0].rows.size());
    EXPECT_EQ((std::vector<std::string>{"O'Neil", "12"}), sheets[0].rows[1]);
    EXPECT_EQ((std::vector<std::string>{"Sm", "7"}), sheets[0].rows[3]);
}

namespace {

// A tabular dataset of n records in the data source: Name "<name>-<i>"
// (Text) and Pop i * 7919 modulo 100003 (Long), so that its worksheet does
// not shrink to nothing when zipped.
CDatasetVector* MakeTable(CTvDataSource* pSource, const char* pszName, int n)
{
    CDatasetVector* p = pSource->CreateDatasetVector(pszName, CElemDatasetInfo::Tabular, 0, CRect2D(0, 0, 0, 0));
    if (!p)
        return nullptr;
    CTvEngToolKit::CreateValidField(p, "Name", dbText, 40, 0);
    CTvEngToolKit::CreateValidField(p, "Pop", dbLong, 4, 0);
    CTvQueryDef none;
    none.m_strFilter = " 1 < 0 ";
    CTvRecordset* rs = p->Query(none);
    if (!rs)
        return nullptr;
    bool ok = true;
    for (int i = 0; i < n && ok; ++i) {
        CString name;
        name.Format("%s-%d", pszName, i);
        ok = rs->AddNew(nullptr, 0) >= 0 && rs->SetFieldValue("Name", COleVariant(name)) &&
             rs->SetFieldValue("Pop", COleVariant(static_cast<long>(i * 7919L % 100003L))) && rs->Update();
    }
    p->ReleaseRecordset(rs);
    return ok ? p : nullptr;
}

// Exports every field of every record of the dataset into the workbook
// (replacing an existing one); the answer.
int ExportTable(CDatasetVector* p, const std::string& book)
{
    CTvRecordset* rs = p->Query(CTvQueryDef());
    if (!rs)
        return -1;
    const int answer = rs->ToExcel(book.c_str(), CTvFieldInfos(), 1, 0);
    p->ReleaseRecordset(rs);
    return answer;
}

void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    ASSERT_EQ(bytes.size(), std::fwrite(bytes.data(), 1, bytes.size(), f));
    ASSERT_EQ(0, std::fclose(f));
}

// The names of the entries of a folder, sorted.
std::vector<std::string> Entries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool SameSheets(const std::vector<tvtest::Worksheet>& a, const std::vector<tvtest::Worksheet>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].name != b[i].name || a[i].rows != b[i].rows)
            return false;
    return true;
}

const int kOwnRecords = 150;     // the user's own worksheet
const int kTableRecords = 1500;  // the worksheet exported

// Exports the table of kTableRecords records into the workbook in a child
// process whose files may grow to nLimit bytes (SIGXFSZ ignored: a write
// beyond the limit fails with EFBIG); in the child, the answer must be
// nAnswer, and a failure must log one item of level 4 and post nothing.
// True when the child saw all that.
bool ExportUnderLimit(const std::string& book, rlim_t nLimit, int nAnswer)
{
    return tvtest::InChild(120, [&]() {
        // The engine's data sources of the parent are dead in a child: the
        // records are made again in a data source of the child's own.
        tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
        CDatasetVector* table = MakeTable(engine.Source(), "T", kTableRecords);
        ASSERT_NE(nullptr, table);
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{nLimit, nLimit};
        ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limit));
        tvtest::LogCapture log;
        tvtest::ErrorCapture errors;
        EXPECT_EQ(nAnswer, ExportTable(table, book));
        EXPECT_EQ(0, errors.Count());
        if (nAnswer == 0) {
            ASSERT_EQ(1, log.Count());
            EXPECT_EQ(31336u, log.Last().id);
            EXPECT_EQ(4, log.Last().level);
            const std::string message = tvtest::Utf8(log.Last().text);
            EXPECT_NE(std::string::npos, message.find("the workbook was not written whole")) << message;
        }
    });
}

}  // namespace

// An export that meets a file size limit while it writes the workbook:
// either the whole workbook is in place (the user's worksheet and the new
// one, every record) and the answer is 1, or the user's workbook is as it
// was, byte for byte (a new one is not there at all), the answer 0 and the
// reason logged. Nothing of the export's own is left in the folder.
TEST(WorkbookReplaced, IsWrittenWholeOrNotAtAll)
{
    ScratchDir dir;
    const std::string book = dir.Path("book.xlsx"), whole = dir.Path("whole.xlsx");
    std::string own;
    std::vector<tvtest::Worksheet> wholeSheets;
    {
        tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
        CDatasetVector* ownTable = MakeTable(engine.Source(), "Own", kOwnRecords);
        CDatasetVector* table = MakeTable(engine.Source(), "T", kTableRecords);
        ASSERT_NE(nullptr, ownTable);
        ASSERT_NE(nullptr, table);
        // The user's workbook, and what the export makes of it with no limit.
        ASSERT_EQ(1, ExportTable(ownTable, book));
        own = tvtest::FileBytes(book);
        WriteBytes(whole, own);
        ASSERT_EQ(1, ExportTable(table, whole));
        wholeSheets = ReadWorkbook(whole);
        ASSERT_EQ(2u, wholeSheets.size());
        EXPECT_EQ(static_cast<size_t>(kOwnRecords + 1), wholeSheets[0].rows.size());
        EXPECT_EQ(static_cast<size_t>(kTableRecords + 1), wholeSheets[1].rows.size());
    }
    const rlim_t ownSize = own.size(), wholeSize = tvtest::FileBytes(whole).size();
    ASSERT_GT(wholeSize, ownSize + 8192);
    std::filesystem::remove(whole);

    struct Case {
        const char* what;
        bool bExisting;  // the export replaces the user's workbook
        rlim_t nLimit;
        bool bWhole;     // the whole workbook fits
    };
    const Case cases[] = {
        {"the user's workbook's size", true, ownSize, false},
        {"one byte more", true, ownSize + 1, false},
        {"half a kilobyte more", true, ownSize + 512, false},
        {"4 kilobytes more", true, ownSize + 4096, false},
        {"halfway to the whole", true, (ownSize + wholeSize) / 2, false},
        // GDAL still reads this one as the whole workbook.
        {"one byte short of the whole", true, wholeSize - 1, false},
        {"room for the whole", true, wholeSize + 65536, true},
        {"a new workbook, no byte", false, 0, false},
        {"a new workbook, 2 kilobytes", false, 2048, false},
        {"a new workbook, half the whole", false, wholeSize / 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(book);
        if (c.bExisting)
            WriteBytes(book, own);
        EXPECT_TRUE(ExportUnderLimit(book, c.nLimit, c.bWhole ? 1 : 0));
        if (c.bWhole) {
            EXPECT_TRUE(SameSheets(wholeSheets, ReadWorkbook(book)));
        } else if (c.bExisting) {
            const std::string now = tvtest::FileBytes(book);
            EXPECT_EQ(own.size(), now.size());
            EXPECT_TRUE(own == now);
        } else {
            EXPECT_FALSE(std::filesystem::exists(book));
        }
        EXPECT_EQ(std::vector<std::string>(c.bExisting ? 1 : 0, "book.xlsx"), Entries(dir.Path("")));
    }
}

namespace {

// Mounts a file system of 1 MiB in memory at the folder, in a mount
// namespace of the calling process's own (a child's: the machine's mounts
// stay as they were); false where the process may not.
bool MountSmallFileSystem(const std::string& folder)
{
    return ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("tvtest", folder.c_str(), "tmpfs", 0, "size=1m") == 0;
}

// Fills the file system of the folder until about n bytes are free.
bool LeaveBytesFree(const std::string& folder, unsigned long long n)
{
    struct statvfs fs {};
    if (::statvfs(folder.c_str(), &fs) != 0)
        return false;
    const unsigned long long avail = static_cast<unsigned long long>(fs.f_bavail) * fs.f_bsize;
    if (avail < n)
        return false;
    std::FILE* f = std::fopen((folder + "/filler").c_str(), "wb");
    if (!f)
        return false;
    const std::string block(4096, 'x');
    bool ok = true;
    for (unsigned long long left = avail - n; left > 0 && ok;) {
        const size_t k = static_cast<size_t>(std::min<unsigned long long>(left, block.size()));
        ok = std::fwrite(block.data(), 1, k, f) == k;
        left -= k;
    }
    return std::fclose(f) == 0 && ok;
}

}  // namespace

// An export onto a file system that fills up while it writes: either the
// whole workbook is in place, or the user's workbook is as it was, byte for
// byte (a new one is not there at all), the answer 0 and the reason "the
// workbook was not written whole" logged. (As root, in a child process with
// a small file system of its own.)
TEST(WorkbookReplaced, AFullFileSystemKeepsTheUsersWorkbook)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a small file system";
    ScratchDir dir;
    const std::string room = dir.Path("room");
    ASSERT_EQ(0, ::mkdir(room.c_str(), 0755));
    {
        const pid_t probe = fork();
        ASSERT_GE(probe, 0);
        if (probe == 0)
            _exit(MountSmallFileSystem(room) ? 0 : 1);
        int status = 0;
        ASSERT_EQ(probe, waitpid(probe, &status, 0));
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            GTEST_SKIP() << "the process may not mount a file system here";
    }
    const unsigned long long frees[] = {0, 4096, 16384, 65536, 262144, 900000};
    for (const bool bExisting : {true, false}) {
        for (const unsigned long long free : frees) {
            SCOPED_TRACE(std::string(bExisting ? "into the user's workbook, " : "into a new workbook, ") +
                         std::to_string(free) + " bytes free");
            EXPECT_TRUE(tvtest::InChild(120, [&]() {
                ASSERT_TRUE(MountSmallFileSystem(room));
                const std::string book = room + "/book.xlsx";
                tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
                CDatasetVector* ownTable = MakeTable(engine.Source(), "Own", kOwnRecords);
                CDatasetVector* table = MakeTable(engine.Source(), "T", kTableRecords);
                ASSERT_NE(nullptr, ownTable);
                ASSERT_NE(nullptr, table);
                if (bExisting) {
                    ASSERT_EQ(1, ExportTable(ownTable, book));
                }
                const std::string own = tvtest::FileBytes(book);
                ASSERT_TRUE(LeaveBytesFree(room, free));
                tvtest::LogCapture log;
                const int answer = ExportTable(table, book);
                if (answer == 1) {
                    const std::vector<tvtest::Worksheet> sheets = ReadWorkbook(book);
                    ASSERT_EQ(bExisting ? 2u : 1u, sheets.size());
                    EXPECT_EQ(static_cast<size_t>(kTableRecords + 1), sheets.back().rows.size());
                } else {
                    ASSERT_EQ(1, log.Count());
                    const std::string message = tvtest::Utf8(log.Last().text);
                    EXPECT_NE(std::string::npos, message.find("the workbook was not written whole")) << message;
                    EXPECT_EQ(bExisting, std::filesystem::exists(book));
                    EXPECT_TRUE(tvtest::FileBytes(book) == own);
                }
                if (free < 16384) {
                    EXPECT_EQ(0, answer);
                }
                EXPECT_EQ(std::vector<std::string>(answer == 1 || bExisting ? 1 : 0, "book.xlsx"),
                          [&] {
                              std::vector<std::string> names = Entries(room);
                              names.erase(std::remove(names.begin(), names.end(), "filler"), names.end());
                              return names;
                          }());
            }));
        }
    }
}

// A workbook the export replaces keeps its permissions, and its owner and
// group where the process may set them (as root); a new workbook takes the
// process's file mode creation mask.
TEST(WorkbookReplaced, KeepsItsModeAndOwner)
{
    ScratchDir dir;
    const std::string book = dir.Path("book.xlsx");
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* own = MakeTable(engine.Source(), "Own", 3);
    CDatasetVector* table = MakeTable(engine.Source(), "T", 3);
    ASSERT_NE(nullptr, own);
    ASSERT_NE(nullptr, table);
    const bool bRoot = geteuid() == 0;
    struct Case {
        const char* what;
        int nMode;  // of the user's workbook; -1: none
        mode_t nUmask;
        mode_t nExpected;
    };
    const Case cases[] = {
        {"0640 under the mask 022", 0640, 022, 0640},
        {"0664 under the mask 077", 0664, 077, 0664},
        {"0600 under the mask 000", 0600, 0, 0600},
        {"a new workbook under the mask 022", -1, 022, 0644},
        {"a new workbook under the mask 027", -1, 027, 0640},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(book);
        struct stat before {};
        if (c.nMode >= 0) {
            ASSERT_EQ(1, ExportTable(own, book));
            ASSERT_EQ(0, ::chmod(book.c_str(), static_cast<mode_t>(c.nMode)));
            if (bRoot) {
                ASSERT_EQ(0, ::chown(book.c_str(), 4321, 4322));
            }
            ASSERT_EQ(0, ::stat(book.c_str(), &before));
        }
        const mode_t mask = ::umask(c.nUmask);
        const int answer = ExportTable(table, book);
        ::umask(mask);
        ASSERT_EQ(1, answer);
        struct stat after {};
        ASSERT_EQ(0, ::stat(book.c_str(), &after));
        EXPECT_EQ(c.nExpected, after.st_mode & 07777) << std::oct << (after.st_mode & 07777);
        if (c.nMode >= 0) {
            EXPECT_NE(before.st_ino, after.st_ino);  // replaced, not written over
            EXPECT_EQ(2u, ReadWorkbook(book).size());
            if (bRoot) {
                EXPECT_EQ(4321u, after.st_uid);
                EXPECT_EQ(4322u, after.st_gid);
            }
        } else {
            EXPECT_EQ(geteuid(), after.st_uid);
        }
    }
}

// A recordset whose exported fields are named Field1 and Field2 exports
// them with their header row and every record.
TEST(WorkbookFields, NamedFieldNExportWithTheirHeaderRow)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* p = engine->CreateDatasetVector("T", CElemDatasetInfo::Tabular, 0, CRect2D(0, 0, 0, 0));
    ASSERT_NE(nullptr, p);
    CTvEngToolKit::CreateValidField(p, "Field1", dbText, 20, 0);
    CTvEngToolKit::CreateValidField(p, "Field2", dbLong, 4, 0);
    CTvRecordset* rs = p->Query(CTvQueryDef());
    ASSERT_NE(nullptr, rs);
    for (long i = 1; i <= 3; ++i) {
        ASSERT_GE(rs->AddNew(nullptr, 0), 0);
        CString text;
        text.Format("r%ld", i);
        rs->SetFieldValue("Field1", COleVariant(text));
        rs->SetFieldValue("Field2", COleVariant(i * 10));
        rs->Update();
    }
    p->ReleaseRecordset(rs);
    rs = p->Query(CTvQueryDef());
    ASSERT_NE(nullptr, rs);
    CTvFieldInfos fields;
    fields.AddField("Field1", dbText, 20, 0, FALSE, TRUE, "");
    fields.AddField("Field2", dbLong, 4, 0, FALSE, TRUE, "");
    ScratchDir dir;
    const std::string book = dir.Path("fields.xlsx");
    tvtest::LogCapture log;
    EXPECT_EQ(1, rs->ToExcel(book.c_str(), fields, 0, 0));
    p->ReleaseRecordset(rs);
    EXPECT_EQ(0, log.Count());
    const std::vector<tvtest::Worksheet> sheets = ReadWorkbook(book);
    ASSERT_EQ(1u, sheets.size());
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"Field1", "Field2"}, {"r1", "10"}, {"r2", "20"}, {"r3", "30"}}),
              sheets[0].rows);
}

namespace {

// Lowers the soft limit of descriptors so that exactly n numbers below it
// are free; false when that cannot be done.
bool LeaveDescriptorsFree(int n)
{
    rlimit now{};
    if (getrlimit(RLIMIT_NOFILE, &now) != 0)
        return false;
    int free = 0;
    for (rlim_t fd = 0; fd < now.rlim_cur; ++fd) {
        if (free == n) {
            rlimit lower{fd, now.rlim_max};
            return setrlimit(RLIMIT_NOFILE, &lower) == 0;
        }
        if (fcntl(static_cast<int>(fd), F_GETFD) < 0 && errno == EBADF)
            ++free;
    }
    return false;
}

}  // namespace

// An export with few descriptors free either writes the whole workbook or
// is refused with a reason that names the descriptors, never one that
// blames the workbook; the user's workbook stays as it was then.
TEST(WorkbookReplaced, FewDescriptorsFreeAreNamedAsTheReason)
{
    ScratchDir dir;
    const std::string book = dir.Path("book.xlsx");
    std::string own;
    {
        tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
        CDatasetVector* ownTable = MakeTable(engine.Source(), "Own", 20);
        ASSERT_NE(nullptr, ownTable);
        ASSERT_EQ(1, ExportTable(ownTable, book));
        own = tvtest::FileBytes(book);
        // An export refused through an exception before the children's: the
        // sanitizer build checks the type of an object of a virtual call the
        // first time it meets the type, through a pipe, which a child with
        // no descriptor free cannot make; the children inherit the check.
        ASSERT_EQ(0, ExportTable(ownTable, book));
        ASSERT_TRUE(own == tvtest::FileBytes(book));
    }
    for (const bool bExisting : {true, false}) {
        for (int n = 0; n <= 6; ++n) {
            SCOPED_TRACE(std::string(bExisting ? "into the user's workbook, " : "into a new workbook, ") +
                         std::to_string(n) + " descriptors free");
            std::filesystem::remove(book);
            if (bExisting)
                WriteBytes(book, own);
            EXPECT_TRUE(tvtest::InChild(120, [&]() {
                tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
                CDatasetVector* table = MakeTable(engine.Source(), "T", 50);
                ASSERT_NE(nullptr, table);
                CTvRecordset* rs = table->Query(CTvQueryDef());
                ASSERT_NE(nullptr, rs);
                rlimit before{};
                ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &before));
                tvtest::LogCapture log;
                ASSERT_TRUE(LeaveDescriptorsFree(n));
                const int answer = rs->ToExcel(book.c_str(), CTvFieldInfos(), 1, 0);
                ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &before));
                table->ReleaseRecordset(rs);
                if (answer == 1) {
                    const std::vector<tvtest::Worksheet> sheets = ReadWorkbook(book);
                    ASSERT_EQ(bExisting ? 2u : 1u, sheets.size());
                    EXPECT_EQ(51u, sheets.back().rows.size());
                } else {
                    ASSERT_EQ(1, log.Count());
                    const std::string message = tvtest::Utf8(log.Last().text);
                    EXPECT_NE(std::string::npos, message.find("descriptor")) << message;
                    if (bExisting) {
                        EXPECT_TRUE(tvtest::FileBytes(book) == own);
                    } else {
                        EXPECT_FALSE(std::filesystem::exists(book));
                    }
                }
                if (n >= 4) {
                    EXPECT_EQ(1, answer) << "the export needs more descriptors than it did";
                }
            }));
            // Nothing of the export's own is left.
            const std::vector<std::string> left = Entries(dir.Path(""));
            EXPECT_TRUE(left == std::vector<std::string>{"book.xlsx"} || (!bExisting && left.empty()));
        }
    }
}

// The workbook an export puts in place of a file gives no one more than the
// file did: no other user's file it becomes, no set-ID bit it keeps, the
// access control list it carries over.
TEST(WorkbookReplaced, GivesNoOneMoreThanTheFileDid)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* own = MakeTable(engine.Source(), "Own", 3);
    CDatasetVector* table = MakeTable(engine.Source(), "T", 3);
    ASSERT_NE(nullptr, own);
    ASSERT_NE(nullptr, table);
    tvtest::ExpectReplacedFilesGiveNoOneMore([&](const std::string& path) { ASSERT_EQ(1, ExportTable(own, path)); },
                                            [&](const std::string& path) {
                                                const int answer = ExportTable(table, path);
                                                EXPECT_EQ(2u, ReadWorkbook(path).size());
                                                return answer;
                                            });
}

namespace {

// Runs a Python script with the arguments; its output ("" when it fails).
std::string RunPython(const std::string& python, const ScratchDir& dir, const std::string& script,
                      const std::string& args)
{
    WriteBytes(dir.Path("script.py"), script);
    const std::string out = dir.Path("script.out");
    const std::string command = python + " " + dir.Path("script.py") + " " + args + " >" + out + " 2>&1";
    const int rc = std::system(command.c_str());
    const std::string text = tvtest::FileBytes(out);
    return rc == 0 ? text : "failed: " + text;
}

}  // namespace

// A workbook made by openpyxl (a formula without a cached value, a bold
// number in a format of its own, an empty column between filled ones, a
// column width, a defined name, a second sheet) reads back in openpyxl
// after an export into it with all of that as it was, and the new sheet
// with its header row and every record, numbers as numbers.
TEST(WorkbookReplaced, AWorkbookOfOpenpyxlKeepsWhatItHeld)
{
    const std::string python = tvtest::PythonWithOpenpyxl();
    if (python.empty())
        GTEST_SKIP() << "needs Python's openpyxl (Debian: python3-openpyxl)";
    ScratchDir dir;
    const std::string book = dir.Path("book.xlsx");
    const std::string made = RunPython(python, dir, R"py(
import sys, openpyxl
from openpyxl.styles import Font
from openpyxl.workbook.defined_name import DefinedName
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Own"
ws["A1"] = "Name"
ws["C1"] = 1000
ws["C1"].font = Font(bold=True)
ws["C1"].number_format = "#,##0.00"
ws["C2"] = 1000
ws["D1"] = "=SUM(C1:C2)"
ws.column_dimensions["A"].width = 30
wb.create_sheet("Second")["A1"] = 7
wb.defined_names.append(DefinedName("Total", attr_text="Own!$D$1"))
wb.save(sys.argv[1])
print("made")
)py",
                                       book);
    ASSERT_EQ("made\n", made);
    const std::map<std::string, std::string> before = tvtest::ReadZip(book);

    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* p = engine->CreateDatasetVector("T", CElemDatasetInfo::Tabular, 0, CRect2D(0, 0, 0, 0));
    ASSERT_NE(nullptr, p);
    CTvEngToolKit::CreateValidField(p, "Name", dbText, 40, 0);
    CTvEngToolKit::CreateValidField(p, "Pop", dbDouble, 8, 0);
    tvtest::AddRecord(p, nullptr, Gbk(u8"北京"));
    tvtest::AddRecord(p, nullptr, "a<b>&c 'd\"");
    CTvRecordset* rs = p->Query(CTvQueryDef());
    ASSERT_NE(nullptr, rs);
    CTvFieldInfos fields;
    fields.AddField("Name", dbText, 40, 0, FALSE, TRUE, "");
    fields.AddField("Pop", dbDouble, 8, 0, FALSE, TRUE, "");
    EXPECT_EQ(1, rs->ToExcel(book.c_str(), fields, 1, 0));
    p->ReleaseRecordset(rs);

    const std::map<std::string, std::string> after = tvtest::ReadZip(book);
    for (const auto& part : before) {
        SCOPED_TRACE(part.first);
        ASSERT_EQ(1u, after.count(part.first));
        const bool bList = part.first == "[Content_Types].xml" || part.first == "xl/workbook.xml" ||
                           part.first == "xl/_rels/workbook.xml.rels" || part.first == "docProps/app.xml";
        if (!bList) {
            EXPECT_TRUE(part.second == after.at(part.first)) << "the part changed";
        }
    }
    const std::string read = RunPython(python, dir, R"py(
import sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
print(wb.sheetnames)
own = wb["Own"]
print(own["C1"].value, type(own["C1"].value).__name__, own["C1"].number_format, own["C1"].font.b)
print(own["B1"].value, own["D1"].value, own.column_dimensions["A"].width)
print(sorted(wb.defined_names.definedName[i].name for i in range(len(wb.defined_names.definedName))))
print(wb["Second"]["A1"].value)
for row in wb["T"].iter_rows(values_only=True):
    print([(v, type(v).__name__) for v in row])
)py",
                                       book);
    const std::string expected = std::string("['Own', 'Second', 'T']\n"
                                             "1000 int #,##0.00 True\n"
                                             "None =SUM(C1:C2) 30.0\n"
                                             "['Total']\n"
                                             "7\n"
                                             "[('Name', 'str'), ('Pop', 'str')]\n") +
                                 u8"[('北京', 'str'), (" + "0, 'int')]\n" + "[('a<b>&c \\'d\"', 'str'), (0, 'int')]\n";
    EXPECT_EQ(expected, read);
}

namespace {

// The parts of the user's workbook with the text put into one of them
// before the last place of the anchor.
std::vector<tvtest::ZipPart> UserPartsWithText(const std::string& name, const std::string& anchor,
                                               const std::string& text)
{
    std::vector<tvtest::ZipPart> parts = tvtest::UserWorkbookParts();
    for (tvtest::ZipPart& p : parts)
        if (p.name == name)
            p.bytes.insert(p.bytes.rfind(anchor), text);
    return parts;
}

// The text repeated to n bytes.
std::string Repeated(const std::string& text, size_t n)
{
    std::string out;
    out.reserve(n);
    while (out.size() + text.size() <= n)
        out += text;
    return out;
}

}  // namespace

// An export into a workbook its driver refuses to extend answers 0 and logs
// one item with the reason the workbook's reader gives after the export's
// own text; the workbook stays as it was.
TEST_F(ExcelExport, ARefusedWorkbookSaysWhy)
{
    ScratchDir dir;
    const std::string book = dir.Path("book.xlsx");
    // A zip writer refuses a name twice: the second is renamed afterwards.
    std::vector<tvtest::ZipPart> twice = tvtest::UserWorkbookParts();
    twice.push_back({"xl/stylez.xml", "<styleSheet/>"});
    struct Case {
        const char* what;
        std::vector<tvtest::ZipPart> parts;
        const char* reason;
    };
    const Case cases[] = {
        {"a part twice", twice, "the archive holds xl/styles.xml twice"},
        {"a document type declaration", UserPartsWithText("xl/workbook.xml", "<workbook", "<!DOCTYPE workbook>"),
         "the workbook's part xl/workbook.xml does not read: a document type declaration"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(book);
        ASSERT_TRUE(tvtest::WriteZip(book, c.parts));
        std::string before = tvtest::FileBytes(book);
        for (size_t at = before.find("xl/stylez.xml"); at != std::string::npos; at = before.find("xl/stylez.xml", at))
            before[at + 8] = 's';
        WriteBytes(book, before);
        tvtest::LogCapture log;
        EXPECT_EQ(0, rs->ToExcel(book.c_str(), fields, 1, 0));
        ASSERT_EQ(1, log.Count());
        EXPECT_EQ(31336u, log.Last().id);
        EXPECT_EQ(4, log.Last().level);
        EXPECT_EQ(CString("TvRecordset"), log.Last().unit);
        const std::string message = tvtest::Utf8(log.Last().text);
        EXPECT_NE(std::string::npos,
                  message.find(book + ": the file is no workbook that can be read and written: " + c.reason))
            << message;
        EXPECT_TRUE(before == tvtest::FileBytes(book)) << "the workbook changed";
    }
}

namespace {

// A figure of /proc/self/status in KiB ("VmHWM:", "VmRSS:"); -1 where it
// cannot be read.
long StatusKiB(const char* key)
{
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    long value = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, key, std::strlen(key)) == 0)
            value = std::strtol(line + std::strlen(key), nullptr, 10);
    std::fclose(f);
    return value;
}

// Lets the peak size (VmHWM) start again from the present size; false
// where the system does not let it.
bool ResetPeak()
{
    std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (!f)
        return false;
    const bool written = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && written;
}

// The processor time the process has used, in seconds.
double CpuSeconds()
{
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    return static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
           static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

}  // namespace

// A small workbook whose lists inflate to tens of MiB (empty elements,
// blanks) is exported within seconds, its memory growing by a few times
// the list's size at most: the lists are read in one pass, without a tree
// of their elements. A list part beyond 64 MiB is refused with the reason
// and the bytes kept. (Each export in a child process, which reads back its
// own processor time and peak size.)
TEST(WorkbookLists, ReadInTimeAndMemoryOfTheirSize)
{
    ScratchDir dir;
    const std::string book = dir.Path("book.xlsx");
    const size_t k60MiB = 60u << 20;
    struct Case {
        const char* what;
        std::vector<tvtest::ZipPart> parts;
        double seconds;  // of processor time at most (generous for the sanitizer build on a busy machine)
        int answer;
        const char* reason;  // of a refusal
    };
    const Case cases[] = {
        {"the workbook part: 60 MiB of empty elements",
         UserPartsWithText("xl/workbook.xml", "</workbook>", Repeated("<x/>", k60MiB)), 30, 1, ""},
        {"the content types: 60 MiB of blanks",
         UserPartsWithText("[Content_Types].xml", "</Types>", std::string(k60MiB, ' ')), 5, 1, ""},
        {"the workbook's relationships: 60 MiB of empty elements",
         UserPartsWithText("xl/_rels/workbook.xml.rels", "</Relationships>", Repeated("<x/>", k60MiB)), 30, 1, ""},
        {"the titles: 60 MiB of empty titles",
         UserPartsWithText("docProps/app.xml", "</vt:vector></TitlesOfParts>", Repeated("<vt:lpstr/>", k60MiB)),
         30, 1, ""},
        {"the workbook part: 65 MiB of empty elements",
         UserPartsWithText("xl/workbook.xml", "</workbook>", Repeated("<x/>", 65u << 20)), 5, 0,
         "the workbook's part xl/workbook.xml inflates to more than 64 MiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(book);
        ASSERT_TRUE(tvtest::WriteZip(book, c.parts));
        const std::string before = tvtest::FileBytes(book);
        EXPECT_LT(before.size(), 1u << 20);
        const auto exportInChild = [&c, &book]() {
            tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
            CDatasetVector* table = MakeTable(engine.Source(), "T", 3);
            ASSERT_NE(nullptr, table);
            // The peak from here on (where the system lets it be reset).
            const bool bReset = ResetPeak();
            const long base = bReset ? StatusKiB("VmRSS:") : 0;
            const double cpu = CpuSeconds();
            tvtest::LogCapture log;
            EXPECT_EQ(c.answer, ExportTable(table, book));
            const double used = CpuSeconds() - cpu;
            const long grown = StatusKiB("VmHWM:") - base;
            std::printf("%s: %.2f s of CPU, %ld KiB more at the peak\n", c.what, used, grown);
            EXPECT_LT(used, c.seconds);
            EXPECT_LT(grown, (bReset ? 400L : 1000L) << 10);
            if (c.answer == 0) {
                ASSERT_EQ(1, log.Count());
                const std::string message = tvtest::Utf8(log.Last().text);
                EXPECT_NE(std::string::npos, message.find(c.reason)) << message;
            }
        };
        std::fflush(stdout);
        const bool bAnswered = tvtest::InChild(120, exportInChild);
        EXPECT_TRUE(bAnswered);
        if (!bAnswered)
            continue;
        if (c.answer == 0) {
            EXPECT_TRUE(before == tvtest::FileBytes(book)) << "the workbook changed";
            continue;
        }
        const std::vector<tvtest::Worksheet> sheets = ReadWorkbook(book);
        ASSERT_EQ(3u, sheets.size());
        EXPECT_EQ("Own", sheets[0].name);
        EXPECT_EQ("T", sheets[2].name);
        EXPECT_EQ(4u, sheets[2].rows.size());
    }
}

namespace {

// The bytes of a zip archive of the parts, each stored as it is (a writer
// of its own: GDAL's takes minutes for 50 000 entries), with Zip64's end
// records where they are 65 535 or more.
std::string StoredZip(const std::vector<tvtest::ZipPart>& parts)
{
    uint32_t table[256];
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    const auto put = [](std::string& out, uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i, v >>= 8)
            out += static_cast<char>(v & 0xFF);
    };
    std::string zip, central;
    const std::string* last = nullptr;  // the bytes of the last CRC (the worksheets' are alike)
    uint32_t crc = 0;
    for (const tvtest::ZipPart& p : parts) {
        if (!last || *last != p.bytes) {
            crc = 0xFFFFFFFFu;
            for (unsigned char c : p.bytes)
                crc = table[(crc ^ c) & 0xFF] ^ (crc >> 8);
            crc ^= 0xFFFFFFFFu;
            last = &p.bytes;
        }
        std::string header;
        put(header, 20, 2);  // the version needed
        put(header, 0, 6);   // flags, stored, time
        put(header, 0x21, 2);  // 1980-01-01
        put(header, crc, 4);
        put(header, p.bytes.size(), 4);
        put(header, p.bytes.size(), 4);
        put(header, p.name.size(), 2);
        put(header, 0, 2);
        put(central, 0x02014b50, 4);
        put(central, 20, 2);
        central += header;
        put(central, 0, 10);  // comment, disk, attributes
        put(central, zip.size(), 4);
        central += p.name;
        put(zip, 0x04034b50, 4);
        zip += header + p.name + p.bytes;
    }
    const size_t at = zip.size();
    zip += central;
    const size_t n = parts.size();
    if (n >= 0xFFFF) {
        // Zip64's end records: the count does not fit in 16 bits.
        const size_t end64 = zip.size();
        put(zip, 0x06064b50, 4);
        put(zip, 44, 8);
        put(zip, 45, 2);
        put(zip, 45, 2);
        put(zip, 0, 8);  // the disks
        put(zip, n, 8);
        put(zip, n, 8);
        put(zip, central.size(), 8);
        put(zip, at, 8);
        put(zip, 0x07064b50, 4);
        put(zip, 0, 4);
        put(zip, end64, 8);
        put(zip, 1, 4);
    }
    put(zip, 0x06054b50, 4);
    put(zip, 0, 4);
    put(zip, std::min<size_t>(n, 0xFFFF), 2);
    put(zip, std::min<size_t>(n, 0xFFFF), 2);
    put(zip, central.size(), 4);
    put(zip, at, 4);
    put(zip, 0, 2);
    return zip;
}

// A workbook of n worksheets (S1 to Sn, each its own part, named in every
// list: the content types, the workbook part and its relationships, the
// document properties' titles).
std::vector<tvtest::ZipPart> ManySheets(int n)
{
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
    const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    const std::string pkg = "http://schemas.openxmlformats.org/package/2006/relationships";
    const std::string ct = "application/vnd.openxmlformats-officedocument.";
    std::string types = head + "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                               "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package."
                               "relationships+xml\"/><Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                               "<Override PartName=\"/xl/workbook.xml\" ContentType=\"" +
                        ct + "spreadsheetml.sheet.main+xml\"/>";
    std::string titles, sheets, rels;
    std::vector<tvtest::ZipPart> parts;
    for (int i = 1; i <= n; ++i) {
        const std::string k = std::to_string(i);
        types += "<Override PartName=\"/xl/worksheets/sheet" + k + ".xml\" ContentType=\"" + ct +
                 "spreadsheetml.worksheet+xml\"/>";
        titles += "<vt:lpstr>S" + k + "</vt:lpstr>";
        sheets += "<sheet name=\"S" + k + "\" sheetId=\"" + k + "\" r:id=\"rId" + k + "\"/>";
        rels += "<Relationship Id=\"rId" + k + "\" Type=\"" + rel + "/worksheet\" Target=\"worksheets/sheet" + k +
                ".xml\"/>";
        parts.push_back({"xl/worksheets/sheet" + k + ".xml", "<worksheet xmlns=\"" + main + "\"><sheetData/></worksheet>",
                         true});
    }
    const std::string count = std::to_string(n);
    parts.push_back({"[Content_Types].xml", types + "</Types>"});
    parts.push_back({"_rels/.rels", head + "<Relationships xmlns=\"" + pkg + "\"><Relationship Id=\"rId1\" Type=\"" +
                                        rel + "/officeDocument\" Target=\"xl/workbook.xml\"/><Relationship Id=\"rId2\" "
                                        "Type=\"" + rel + "/extended-properties\" Target=\"docProps/app.xml\"/>"
                                        "</Relationships>"});
    parts.push_back({"docProps/app.xml",
                     head + "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                            "extended-properties\" xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                            "docPropsVTypes\"><HeadingPairs><vt:vector size=\"2\" baseType=\"variant\"><vt:variant>"
                            "<vt:lpstr>Worksheets</vt:lpstr></vt:variant><vt:variant><vt:i4>" +
                         count + "</vt:i4></vt:variant></vt:vector></HeadingPairs><TitlesOfParts><vt:vector size=\"" +
                         count + "\" baseType=\"lpstr\">" + titles + "</vt:vector></TitlesOfParts></Properties>"});
    parts.push_back({"xl/workbook.xml", head + "<workbook xmlns=\"" + main + "\" xmlns:r=\"" + rel + "\"><sheets>" +
                                            sheets + "</sheets></workbook>"});
    parts.push_back({"xl/_rels/workbook.xml.rels",
                     head + "<Relationships xmlns=\"" + pkg + "\">" + rels + "</Relationships>"});
    return parts;
}

}  // namespace

// An export into a workbook of 100 000 worksheets costs about ten times
// one into a workbook of 10 000, not a hundred times: nothing of the lists
// is matched against every sheet. (Processor time, the least of a few
// exports each; a wide margin.)
TEST(WorkbookLists, ManySheetsCostInProportion)
{
    ScratchDir dir;
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* table = MakeTable(engine.Source(), "T", 3);
    ASSERT_NE(nullptr, table);
    double least[2] = {0, 0};
    const int sizes[2] = {10000, 100000};
    for (int s = 0; s < 2; ++s) {
        const std::string book = dir.Path("book.xlsx");
        const std::string bytes = StoredZip(ManySheets(sizes[s]));
        for (int run = 0; run < 3 - s; ++run) {
            WriteBytes(book, bytes);
            const double cpu = CpuSeconds();
            ASSERT_EQ(1, ExportTable(table, book));
            const double used = CpuSeconds() - cpu;
            least[s] = run == 0 ? used : std::min(least[s], used);
        }
        std::printf("%d sheets: %.3f s of CPU\n", sizes[s], least[s]);
    }
    EXPECT_LT(least[1], 20 * least[0] + 0.25);
}

namespace {

// Another program that saves a workbook at a name when told: a process of
// its own that renames the file it was given over the name (as an office
// program saves) once it reads a line on its pipe, and then says "saved".
class SavingProgram {
public:
    SavingProgram(const std::string& from, const std::string& to)
    {
        if (::pipe2(m_go, O_CLOEXEC) != 0 || ::pipe2(m_done, O_CLOEXEC) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            char c;
            if (::read(m_go[0], &c, 1) != 1)
                _exit(1);
            const bool ok = std::rename(from.c_str(), to.c_str()) == 0;
            (void)!::write(m_done[1], ok ? "s" : "f", 1);
            _exit(ok ? 0 : 1);
        }
    }
    ~SavingProgram()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        for (int fd : {m_go[0], m_go[1], m_done[0], m_done[1]})
            if (fd >= 0)
                ::close(fd);
    }
    SavingProgram(const SavingProgram&) = delete;
    SavingProgram& operator=(const SavingProgram&) = delete;
    bool Started() const { return m_pid > 0; }
    // Tells it to save and waits until it did: true when it did.
    bool Save()
    {
        char c = 0;
        if (m_pid <= 0 || ::write(m_go[1], "g", 1) != 1 || ::read(m_done[0], &c, 1) != 1)
            return false;
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        return c == 's';
    }

private:
    pid_t m_pid = -1;
    int m_go[2] = {-1, -1};
    int m_done[2] = {-1, -1};
};

// Tells the program to save once the export's progress reaches half way.
class SaveHalfWay : public tvtest::ProgressRecorder {
public:
    explicit SaveHalfWay(SavingProgram& program) : m_program(program) {}
    void OnPos(int percent) override
    {
        if (percent >= 50 && !m_bTold) {
            m_bTold = true;
            m_bSaved = m_program.Save();
        }
    }
    bool Saved() const { return m_bSaved; }

private:
    SavingProgram& m_program;
    bool m_bTold = false;
    bool m_bSaved = false;
};

}  // namespace

// A workbook that another program saves at the export's name (a rename)
// while an export of 100 000 records writes, after the export read the
// workbook there or found nothing there, is never replaced: the export
// answers 0, logs why, and that workbook stays byte for byte. Nothing of
// the export's own is left.
TEST(WorkbookReplaced, AWorkbookSavedAtTheNameMeanwhileIsKept)
{
    ScratchDir dir;
    const std::string book = dir.Path("book.xlsx"), saved = dir.Path("saved.tmp");
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* ownTable = MakeTable(engine.Source(), "Own", kOwnRecords);
    CDatasetVector* newerTable = MakeTable(engine.Source(), "Newer", 10);
    CDatasetVector* table = MakeTable(engine.Source(), "T", 100000);
    ASSERT_NE(nullptr, ownTable);
    ASSERT_NE(nullptr, newerTable);
    ASSERT_NE(nullptr, table);
    // The user's workbook, and the newer version of it that the other
    // program saves.
    ASSERT_EQ(1, ExportTable(ownTable, book));
    const std::string own = tvtest::FileBytes(book);
    ASSERT_EQ(1, ExportTable(newerTable, book));
    const std::string newer = tvtest::FileBytes(book);
    for (const bool bExisting : {false, true}) {
        SCOPED_TRACE(bExisting ? "an existing workbook" : "a new workbook");
        std::filesystem::remove(book);
        if (bExisting)
            WriteBytes(book, own);
        WriteBytes(saved, newer);
        SavingProgram program(saved, book);
        ASSERT_TRUE(program.Started());
        tvtest::LogCapture log;
        int answer = -1;
        {
            SaveHalfWay progress(program);
            CTvRecordset* rs = table->Query(CTvQueryDef());
            ASSERT_NE(nullptr, rs);
            answer = rs->ToExcel(book.c_str(), CTvFieldInfos(), 1, 1);
            table->ReleaseRecordset(rs);
            ASSERT_TRUE(progress.Saved());
        }
        EXPECT_EQ(0, answer);
        EXPECT_TRUE(tvtest::FileBytes(book) == newer) << "the workbook saved meanwhile was replaced";
        EXPECT_NE(std::string::npos, log.Texts(31336).find("another program put a file at the name")) << log.Texts();
        EXPECT_EQ(std::vector<std::string>{"book.xlsx"}, Entries(dir.Path("")));
    }
}
