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

#include <cstdio>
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
