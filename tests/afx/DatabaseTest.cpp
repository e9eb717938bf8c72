// The database stand-in: the statement reader, the connection and its sink,
// and the workbooks that the built-in Excel driver writes.
#include "afx/afx.h"
#include "datamodel/TvFieldInfo.h"
#include "support/TvTestEngine.h"
#include "support/TvTestImgFile.h"
#include "support/TvTestLease.h"
#include "support/TvTestSupport.h"
#include "support/TvTestWorkbook.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

using tvtest::Gbk;
using tvtest::ReadWorkbook;
using tvtest::ScratchDir;

namespace {

const char kConnect[] = "DRIVER={MICROSOFT EXCEL DRIVER (*.XLS)};DSN='''';FIRSTROWHASNAMES=1";

// Runs statements through one connection to the built-in driver and closes
// it; false when one of them is refused or the close fails.
bool WriteBook(const std::string& path, const std::vector<const char*>& statements)
{
    CDatabase db;
    if (!db.OpenEx(kConnect, CDatabase::noOdbcDialog, path.c_str()))
        return false;
    try {
        for (const char* s : statements)
            db.ExecuteSQL(s);
        db.Close();
    } catch (CException* e) {
        e->Delete();
        return false;
    }
    return true;
}

// Whether the call throws a database exception (which is then deleted).
template <class F>
bool ThrowsDB(F f)
{
    try {
        f();
    } catch (CDBException* e) {
        e->Delete();
        return true;
    }
    return false;
}

size_t FilesIn(const std::string& dir)
{
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        (void)entry;
        ++n;
    }
    return n;
}

}  // namespace

TEST(DatabaseStatement, ReadsTheTwoShapes)
{
    tv::SqlStatement st;
    ASSERT_TRUE(tv::ReadSqlStatement("Create Table \"T\" (\"Name\" Text,\"Pop\" Number)", st));
    EXPECT_EQ(tv::SqlStatement::CreateTable, st.nKind);
    EXPECT_EQ(CString("T"), st.strTable);
    ASSERT_EQ(2u, st.columns.size());
    EXPECT_EQ(CString("Name"), st.columns[0].strName);
    EXPECT_FALSE(st.columns[0].bNumber);
    EXPECT_EQ(CString("Pop"), st.columns[1].strName);
    EXPECT_TRUE(st.columns[1].bNumber);

    ASSERT_TRUE(tv::ReadSqlStatement("insert into \"T\" values('O'&Chr$(39)&'Neil',12)", st));
    EXPECT_EQ(tv::SqlStatement::Insert, st.nKind);
    ASSERT_EQ(2u, st.values.size());
    EXPECT_EQ(tv::SqlValue::Text, st.values[0].nKind);
    EXPECT_EQ(CString("O'Neil"), st.values[0].strText);
    EXPECT_EQ(tv::SqlValue::Number, st.values[1].nKind);
    EXPECT_EQ(12.0, st.values[1].dNumber);

    // Keywords in any case, blanks between the parts, bare names, quotes
    // doubled inside a name, blanks and empty texts, numbers in every form.
    ASSERT_TRUE(tv::ReadSqlStatement("  CREATE  table\tT_1 ( a number , \"b\"\"c\" TEXT )  ", st));
    EXPECT_EQ(CString("T_1"), st.strTable);
    EXPECT_EQ(CString("b\"c"), st.columns[1].strName);
    ASSERT_TRUE(tv::ReadSqlStatement("INSERT INTO T values( ' ' , '' , -1.5e3 , +7 , nan , 'a,b)' & chr$( 39 ) & 'c' )",
                                     st));
    ASSERT_EQ(6u, st.values.size());
    EXPECT_EQ(CString(" "), st.values[0].strText);
    EXPECT_EQ(CString(""), st.values[1].strText);
    EXPECT_EQ(-1500.0, st.values[2].dNumber);
    EXPECT_EQ(7.0, st.values[3].dNumber);
    EXPECT_EQ(tv::SqlValue::Empty, st.values[4].nKind);
    EXPECT_EQ(CString("a,b)'c"), st.values[5].strText);
    // NULL, in any case, is an empty value.
    ASSERT_TRUE(tv::ReadSqlStatement("insert into T values(NULL, null ,'x')", st));
    ASSERT_EQ(3u, st.values.size());
    EXPECT_EQ(tv::SqlValue::Empty, st.values[0].nKind);
    EXPECT_EQ(tv::SqlValue::Empty, st.values[1].nKind);
    EXPECT_EQ(tv::SqlValue::Text, st.values[2].nKind);
    // Double-byte names and texts.
    ASSERT_TRUE(tv::ReadSqlStatement(Gbk(u8"insert into 人口 values('北京')"), st));
    EXPECT_EQ(Gbk(u8"人口"), st.strTable);
    EXPECT_EQ(Gbk(u8"北京"), st.values[0].strText);
}

TEST(DatabaseStatement, RefusesEverythingElse)
{
    const char* const refused[] = {
        "",
        "Create Table",
        "Create Table T",
        "Create Table T ()",
        "Create Table \"\" (a Text)",
        "Create Table T (a Date)",
        "Create Table T (a Text,)",
        "Create Table T (a Text) extra",
        "Create Table T (a Text); drop table T",
        "CreateTable T (a Text)",
        "insert into T values()",
        "insert into T values(1",
        "insert into T values('a)",
        "insert into T values('a' 'b')",
        "insert into T values('a'&Chr$(40)&'b')",
        "insert into T values(1 2)",
        "insert into T values(12abc)",
        "insert into T values(1,,2)",
        "insert into T values(nullx)",
        "insert into T values(null 1)",
        "insert into T values(1); insert into T values(2)",
        "insert T values(1)",
        "insert into \"T values(1)",
        "delete from T",
    };
    for (const char* s : refused) {
        tv::SqlStatement st;
        EXPECT_FALSE(tv::ReadSqlStatement(s, st)) << s;
    }
}

TEST(DatabaseStatement, QuotedNamesAndTextsReadBackAsThemselves)
{
    const char* const texts[] = {"plain", "O'Neil", "''", "'", "a\"b", "&Chr$(39)&", "x'&Chr$(39)&'y", "", " ",
                                 "semi;colon DBQ=x", u8"北京'市"};
    for (const char* utf8 : texts) {
        const CString text = Gbk(utf8);
        SCOPED_TRACE(utf8);
        tv::SqlStatement st;
        ASSERT_TRUE(tv::ReadSqlStatement("insert into " + tv::QuoteSqlName(text.IsEmpty() ? "x" : text) +
                                             " values(" + tv::QuoteSqlText(text) + ")",
                                         st));
        EXPECT_EQ(text.IsEmpty() ? CString("x") : text, st.strTable);
        ASSERT_EQ(1u, st.values.size());
        EXPECT_EQ(text, st.values[0].strText);
    }
    // A stray lead byte does not swallow the quote after it.
    for (const char* raw : {"\x85\"", "\x9d'", "x\xb0'y\xfe\"z", "\x81\x40'"}) {
        const CString text(raw);
        tv::SqlStatement st;
        ASSERT_TRUE(tv::ReadSqlStatement("insert into " + tv::QuoteSqlName(text) + " values(" +
                                             tv::QuoteSqlText(text) + ")",
                                         st))
            << raw;
        EXPECT_EQ(text, st.strTable);
        ASSERT_EQ(1u, st.values.size());
        EXPECT_EQ(text, st.values[0].strText);
    }
    EXPECT_EQ(CString("\"a\"\"b\""), tv::QuoteSqlName("a\"b"));
    EXPECT_EQ(CString("'O'&Chr$(39)&'Neil'"), tv::QuoteSqlText("O'Neil"));
}

TEST(Database, ConnectionsHandTheirStatementsToTheSink)
{
    EXPECT_EQ(CString("MICROSOFT EXCEL DRIVER (*.XLS)"), tv::ConnectDriver(kConnect));
    EXPECT_EQ(CString("x"), tv::ConnectDriver("  driver={x};DBQ=y"));
    EXPECT_EQ(CString(""), tv::ConnectDriver("DSN=a;DRIVER={x}"));
    EXPECT_EQ(CString(""), tv::ConnectDriver("DRIVER={x"));

    tvtest::RecordingSink sink;
    {
        CDatabase db;
        EXPECT_FALSE(db.IsOpen());
        // Nothing to run a statement on.
        EXPECT_TRUE(ThrowsDB([&] { db.ExecuteSQL("insert into T values(1)"); }));
        // The data file is its own argument: what the connect text says of a
        // file is not read.
        ASSERT_TRUE(db.OpenEx("DRIVER={Any};DBQ=/elsewhere.xlsx", CDatabase::noOdbcDialog, "/tmp/book.xlsx"));
        EXPECT_TRUE(db.IsOpen());
        EXPECT_EQ(static_cast<DWORD>(8), db.GetOptions());
        EXPECT_FALSE(db.OpenEx(kConnect, 0, "/tmp/other.xlsx"));  // already open
        db.ExecuteSQL("Create Table T (a Text)");
        db.Close();
        EXPECT_FALSE(db.IsOpen());
        db.Close();  // nothing to close
    }
    ASSERT_EQ(1u, sink.Connections().size());
    EXPECT_EQ(CString("Any"), sink.Connections()[0].driver);
    EXPECT_EQ(CString("/tmp/book.xlsx"), sink.Connections()[0].dataFile);
    EXPECT_TRUE(sink.Connections()[0].committed);

    // A refused statement throws; a connection destroyed open commits
    // nothing; a refused commit throws and closes the connection.
    sink.FailStatement(2);
    {
        CDatabase db;
        ASSERT_TRUE(db.OpenEx(kConnect, 0, "/tmp/book.xlsx"));
        db.ExecuteSQL("Create Table T (a Text)");
        EXPECT_TRUE(ThrowsDB([&] { db.ExecuteSQL("insert into T values('a')"); }));
    }
    EXPECT_FALSE(sink.Connections()[1].committed);
    sink.FailStatement(0);
    sink.FailCommit(true);
    {
        CDatabase db;
        ASSERT_TRUE(db.OpenEx(kConnect, 0, "/tmp/book.xlsx"));
        EXPECT_TRUE(ThrowsDB([&] { db.Close(); }));
        EXPECT_FALSE(db.IsOpen());
    }
    sink.FailOpen(true);
    CDatabase db;
    EXPECT_FALSE(db.OpenEx(kConnect, 0, "/tmp/book.xlsx"));
    EXPECT_FALSE(db.OpenEx("DSN=x", 0, "/tmp/book.xlsx"));
    EXPECT_FALSE(db.OpenEx(kConnect, 0, ""));
}

TEST(Database, TheExcelDriverWritesWorkbooks)
{
    ScratchDir dir;
    const std::string book = dir.Path("book.xls");  // any extension
    ASSERT_TRUE(WriteBook(book, {"Create Table \"T\" (\"Name\" Text,\"Pop\" Number)",
                                 "insert into \"T\" values('O'&Chr$(39)&'Neil',12)", "insert into T values(' ',0)"}));
    std::vector<tvtest::Worksheet> sheets = ReadWorkbook(book);
    ASSERT_EQ(1u, sheets.size());
    EXPECT_EQ("T", sheets[0].name);
    ASSERT_EQ(3u, sheets[0].rows.size());
    EXPECT_EQ((std::vector<std::string>{"Name", "Pop"}), sheets[0].rows[0]);
    EXPECT_EQ((std::vector<std::string>{"O'Neil", "12"}), sheets[0].rows[1]);
    EXPECT_EQ((std::vector<std::string>{" ", "0"}), sheets[0].rows[2]);
    // Nothing of the sink's own is left beside the workbook.
    EXPECT_EQ(1u, FilesIn(dir.Path("")));

    // A second table goes into the same workbook; the first keeps its rows.
    ASSERT_TRUE(WriteBook(book, {Gbk(u8"Create Table 城市 (名称 Text)"), Gbk(u8"insert into 城市 values('北京')")}));
    sheets = ReadWorkbook(book);
    ASSERT_EQ(2u, sheets.size());
    EXPECT_EQ("T", sheets[0].name);
    EXPECT_EQ(3u, sheets[0].rows.size());
    EXPECT_EQ(u8"城市", sheets[1].name);
    EXPECT_EQ(u8"北京", sheets[1].rows[1][0]);

    // A worksheet of the same name (case ignored) refuses the table, and the
    // workbook stays as it was, byte for byte.
    const std::string before = tvtest::FileBytes(book);
    EXPECT_FALSE(WriteBook(book, {"Create Table \"t\" (a Text)"}));
    EXPECT_EQ(before, tvtest::FileBytes(book));
    // So does a failure after some rows were written.
    EXPECT_FALSE(WriteBook(book, {"Create Table U (a Number)", "insert into U values(1)", "insert into U values('x')"}));
    EXPECT_EQ(before, tvtest::FileBytes(book));
    // Rows of another table, or of the wrong width, are refused.
    EXPECT_FALSE(WriteBook(book, {"Create Table U (a Number)", "insert into V values(1)"}));
    EXPECT_FALSE(WriteBook(book, {"Create Table U (a Number)", "insert into U values(1,2)"}));
    EXPECT_EQ(before, tvtest::FileBytes(book));
    EXPECT_EQ(1u, FilesIn(dir.Path("")));

    // NULL leaves its cell empty.
    ASSERT_TRUE(WriteBook(dir.Path("nulls.xlsx"), {"Create Table N (a Text,b Number)", "insert into N values(NULL,NULL)",
                                                   "insert into N values('x',1)"}));
    sheets = ReadWorkbook(dir.Path("nulls.xlsx"));
    ASSERT_EQ(1u, sheets.size());
    ASSERT_EQ(3u, sheets[0].rows.size());
    EXPECT_EQ((std::vector<std::string>{"", ""}), sheets[0].rows[1]);
    EXPECT_EQ((std::vector<std::string>{"x", "1"}), sheets[0].rows[2]);
    std::filesystem::remove(dir.Path("nulls.xlsx"));

    // A new workbook whose work fails is never made.
    EXPECT_FALSE(WriteBook(dir.Path("new.xlsx"), {"Create Table U (a Number)", "insert into U values('x')"}));
    EXPECT_FALSE(std::filesystem::exists(dir.Path("new.xlsx")));
    EXPECT_EQ(1u, FilesIn(dir.Path("")));
}

// The close reads the workbook written back before it puts it in place: a
// whole workbook of any shape passes, in a new file and with a table added
// to it afterwards (tables without rows, wherever they stand, and rows of
// empty cells at the end of a table included).
TEST(Database, EveryWholeWorkbookIsPutInPlace)
{
    ScratchDir dir;
    const std::string book = dir.Path("book.xlsx");
    struct Case {
        const char* what;
        std::vector<const char*> statements;
    };
    const Case cases[] = {
        {"a table without rows", {"Create Table E (a Text)"}},
        {"a table without rows before one with rows",
         {"Create Table E (a Text)", "Create Table F (b Number)", "insert into F values(1)"}},
        {"a table without rows after one with rows",
         {"Create Table F (b Number)", "insert into F values(1)", "Create Table E (a Text)"}},
        {"rows of empty cells at the end",
         {"Create Table N (a Text,b Number)", "insert into N values('x',1)", "insert into N values(NULL,NULL)",
          "insert into N values(NULL,NULL)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(book);
        EXPECT_TRUE(WriteBook(book, c.statements));
        ASSERT_TRUE(WriteBook(book, {"Create Table Z (z Text)", "insert into Z values('z')"}));
        const std::vector<tvtest::Worksheet> sheets = ReadWorkbook(book);
        ASSERT_FALSE(sheets.empty());
        EXPECT_EQ("Z", sheets.back().name);
        EXPECT_EQ((std::vector<std::vector<std::string>>{{"z"}, {"z"}}), sheets.back().rows);
        for (const tvtest::Worksheet& sheet : sheets) {
            if (sheet.name == "N") {
                EXPECT_EQ(4u, sheet.rows.size());
            }
        }
        EXPECT_EQ(1u, FilesIn(dir.Path("")));
    }
}

// The workbook is written in the folder where the connection found its data
// file, and put in place of that file there: another process pointing a
// folder link of the name elsewhere before the close (at a folder that holds
// a file of the data file's name) changes nothing of what lies there.
TEST(Database, TheWorkbookGoesWhereTheNameLedAtTheOpen)
{
    ScratchDir dir;
    const std::string here = dir.Path("here"), other = dir.Path("other"), link = dir.Path("link");
    const auto write = [](const std::string& path, const char* text) {
        std::FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(nullptr, f);
        std::fputs(text, f);
        std::fclose(f);
    };
    for (const bool bExisting : {false, true}) {
        SCOPED_TRACE(bExisting ? "an existing workbook" : "a new workbook");
        std::filesystem::remove_all(here);
        std::filesystem::remove_all(other);
        std::filesystem::create_directory(here);
        std::filesystem::create_directory(other);
        write(other + "/book.xlsx", "theirs");
        if (bExisting) {
            ASSERT_TRUE(WriteBook(here + "/book.xlsx", {"Create Table S (a Text)", "insert into S values('s')"}));
        }
        ASSERT_TRUE(tvtest::PointLinkAt(link, here));

        CDatabase db;
        ASSERT_TRUE(db.OpenEx(kConnect, 0, (link + "/book.xlsx").c_str()));
        db.ExecuteSQL("Create Table T (a Text)");
        db.ExecuteSQL("insert into T values('t')");
        // Nothing is written before the close.
        EXPECT_EQ(bExisting ? 1u : 0u, FilesIn(here));
        ASSERT_TRUE(tvtest::PointLinkAt(link, other));
        EXPECT_FALSE(ThrowsDB([&] { db.Close(); }));

        EXPECT_TRUE(tvtest::FileBytes(other + "/book.xlsx") == "theirs") << "the other file was replaced";
        EXPECT_EQ(1u, FilesIn(other)) << "something was written in the other folder";
        const std::vector<tvtest::Worksheet> sheets = ReadWorkbook(here + "/book.xlsx");
        ASSERT_EQ(bExisting ? 2u : 1u, sheets.size());
        EXPECT_EQ("T", sheets.back().name);
        EXPECT_EQ(1u, FilesIn(here));
    }
}

// The exception of a refused statement says why the workbook refused it.
TEST(Database, TheExcelDriverSaysWhyItRefuses)
{
    struct Case {
        std::vector<const char*> statements;  // the last one is refused
        const char* reason;
    };
    const std::vector<Case> cases = {
        {{"Create Table T (a Text)", "Create Table \"t\" (b Text)"}, "a worksheet named \"t\" exists already"},
        {{"Create Table T (a Text)", "insert into U values('x')"}, "there is no worksheet named \"U\""},
        {{"Create Table T (a Text)", "insert into T values('x','y')"},
         "a row of another number of values than the worksheet has columns"},
        {{"Create Table T (a Number)", "insert into T values('x')"}, "a value of another kind than its column"},
        {{"Create Table T (a Text)", "insert T values('x')"}, "the statement does not read"},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        CDatabase db;
        ASSERT_TRUE(db.OpenEx(kConnect, 0, dir.Path("why.xlsx").c_str()));
        CString why;
        for (size_t i = 0; i < c.statements.size(); ++i) {
            try {
                db.ExecuteSQL(c.statements[i]);
                EXPECT_LT(i + 1, c.statements.size());
            } catch (CDBException* e) {
                EXPECT_EQ(i + 1, c.statements.size());
                why = e->m_strError;
                e->Delete();
            }
        }
        EXPECT_EQ(CString(c.reason), why);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.Path("why.xlsx")));
}

TEST(Database, TheExcelDriverRefusesWhatIsNoWorkbook)
{
    ScratchDir dir;
    CDatabase db;
    // A folder, a file that is no workbook, a folder that does not exist, a
    // folder without write permission.
    EXPECT_FALSE(db.OpenEx(kConnect, 0, dir.Path("").c_str()));
    {
        std::FILE* f = std::fopen(dir.Path("text.xlsx").c_str(), "w");
        ASSERT_NE(nullptr, f);
        std::fputs("no workbook", f);
        std::fclose(f);
    }
    EXPECT_FALSE(db.OpenEx(kConnect, 0, dir.Path("text.xlsx").c_str()));
    EXPECT_EQ("no workbook", tvtest::FileBytes(dir.Path("text.xlsx")));
    EXPECT_FALSE(db.OpenEx(kConnect, 0, dir.Path("missing/book.xlsx").c_str()));
    if (geteuid() != 0) {
        ASSERT_EQ(0, mkdir(dir.Path("locked").c_str(), 0500));
        EXPECT_FALSE(db.OpenEx(kConnect, 0, dir.Path("locked/book.xlsx").c_str()));
    }
    // Names with quotes, semicolons or "DBQ=" are names like any other.
    const std::string odd = dir.Path("a'b;DBQ=c\".xlsx");
    ASSERT_TRUE(WriteBook(odd, {"Create Table T (a Text)", "insert into T values('x')"}));
    EXPECT_EQ(1u, ReadWorkbook(odd).size());
    EXPECT_FALSE(std::filesystem::exists(dir.Path("c\".xlsx")));
}

namespace {

// The text with the piece put in before the last place of the anchor.
std::string InsertedBefore(std::string text, const std::string& anchor, const std::string& piece)
{
    const size_t at = text.rfind(anchor);
    return at == std::string::npos ? std::string() : text.insert(at, piece);
}

}  // namespace

// A worksheet added to a user's workbook (a formula without a cached value,
// a styled number, an empty column between filled ones, a second sheet, a
// defined name, shared strings, a binary part) leaves every part of the
// package but the lists of its sheets as it was, byte for byte, compressed
// as it was; the lists only get the new sheet's entries; the new sheet holds
// a header row and every row, and the workbook reads back in GDAL.
TEST(Database, AnExistingWorkbookKeepsEveryPartButTheListsOfItsSheets)
{
    ScratchDir dir;
    const std::string book = dir.Path("book.xlsx");
    ASSERT_TRUE(tvtest::WriteZip(book, tvtest::UserWorkbookParts()));
    const std::map<std::string, std::string> before = tvtest::ReadZip(book), rawBefore = tvtest::RawEntries(book);
    ASSERT_EQ(tvtest::UserWorkbookParts().size(), before.size());
    ASSERT_EQ(before.size(), rawBefore.size());
    ASSERT_EQ(2u, ReadWorkbook(book).size());  // GDAL reads the user's workbook

    ASSERT_TRUE(WriteBook(book, {Gbk(u8"Create Table T (名称 Text,Pop Number)"),
                                 Gbk(u8"insert into T values('北京 ',1.5)"), "insert into T values(' O'&Chr$(39)&'Neil',NULL)",
                                 "insert into T values('a<b>&c',-7e-05)", "insert into T values('u_x0041_\x01v',0)"}));
    const std::map<std::string, std::string> after = tvtest::ReadZip(book), rawAfter = tvtest::RawEntries(book);
    ASSERT_EQ(before.size() + 1, after.size());
    const std::vector<std::string> lists(std::begin(tvtest::kUserWorkbookLists), std::end(tvtest::kUserWorkbookLists));
    for (const auto& part : before) {
        SCOPED_TRACE(part.first);
        ASSERT_EQ(1u, after.count(part.first));
        if (std::find(lists.begin(), lists.end(), part.first) == lists.end()) {
            EXPECT_TRUE(part.second == after.at(part.first)) << "the part changed";
            EXPECT_TRUE(rawBefore.at(part.first) == rawAfter.at(part.first)) << "the part was packed anew";
        }
    }
    const std::string sheet = "xl/worksheets/sheet3.xml";
    ASSERT_EQ(1u, after.count(sheet));
    EXPECT_EQ(InsertedBefore(before.at("[Content_Types].xml"), "</Types>",
                             "<Override PartName=\"/" + sheet +
                                 "\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml."
                                 "worksheet+xml\"/>"),
              after.at("[Content_Types].xml"));
    EXPECT_EQ(InsertedBefore(before.at("xl/workbook.xml"), "</sheets>", "<sheet name=\"T\" sheetId=\"5\" r:id=\"rId5\"/>"),
              after.at("xl/workbook.xml"));
    EXPECT_EQ(InsertedBefore(before.at("xl/_rels/workbook.xml.rels"), "</Relationships>",
                             "<Relationship Id=\"rId5\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                             "relationships/worksheet\" Target=\"worksheets/sheet3.xml\"/>"),
              after.at("xl/_rels/workbook.xml.rels"));
    // The titles: the new sheet after the other worksheets, before the
    // named range, counted.
    std::string app = before.at("docProps/app.xml");
    for (const auto& edit : std::vector<std::pair<std::string, std::string>>{
             {"<vt:i4>2</vt:i4>", "<vt:i4>3</vt:i4>"},
             {"size=\"3\"", "size=\"4\""},
             {"<vt:lpstr>Second</vt:lpstr>", "<vt:lpstr>Second</vt:lpstr><vt:lpstr>T</vt:lpstr>"}})
        app.replace(app.find(edit.first), edit.first.size(), edit.second);
    EXPECT_EQ(app, after.at("docProps/app.xml"));

    // The new sheet: numbers as numbers, texts inline, blanks kept.
    const std::string& xml = after.at(sheet);
    EXPECT_NE(std::string::npos, xml.find(u8"<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>名称</t></is></c>"
                                          "<c r=\"B1\" t=\"inlineStr\"><is><t>Pop</t></is></c></row>"))
        << xml;
    EXPECT_NE(std::string::npos, xml.find("<c r=\"B2\"><v>1.5</v></c>")) << xml;
    // A text that would read as an escape of the workbook's, and a
    // character XML cannot hold, are escaped as the workbook's format has it.
    EXPECT_NE(std::string::npos, xml.find("<t>u_x005F_x0041__x0001_v</t>")) << xml;
    EXPECT_NE(std::string::npos, xml.find("<row r=\"3\"><c r=\"A3\" t=\"inlineStr\"><is><t xml:space=\"preserve\"> "
                                          "O'Neil</t></is></c></row>"))
        << xml;
    const std::vector<tvtest::Worksheet> sheets = ReadWorkbook(book);
    ASSERT_EQ(3u, sheets.size());
    EXPECT_EQ("Own", sheets[0].name);
    EXPECT_EQ("Second", sheets[1].name);
    EXPECT_EQ("T", sheets[2].name);
    EXPECT_EQ((std::vector<std::vector<std::string>>{{u8"名称", "Pop"},
                                                     {u8"北京 ", "1.5"},
                                                     {" O'Neil", ""},
                                                     {"a<b>&c", "-7e-05"},
                                                     {"u_x005F_x0041__x0001_v", "0"}}),
              sheets[2].rows);
    EXPECT_EQ(1u, FilesIn(dir.Path("")));
}

// Columns named as GDAL names columns it has no names for (Field1,
// Field2, ...) are columns like any other: the worksheet has its header
// row, and every row below it.
TEST(Database, ColumnsNamedFieldNHaveTheirHeaderRow)
{
    ScratchDir dir;
    const std::string book = dir.Path("fields.xlsx");
    ASSERT_TRUE(WriteBook(book, {"Create Table T (Field1 Text, Field2 Number)", "insert into T values('a',1)",
                                 "insert into T values('b',2)"}));
    const std::vector<tvtest::Worksheet> sheets = ReadWorkbook(book);
    ASSERT_EQ(1u, sheets.size());
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"Field1", "Field2"}, {"a", "1"}, {"b", "2"}}), sheets[0].rows);
}

// ---- the workbook export's opens ----------------------------------------------

namespace {

// A pipe between a test and a child process it forks.
struct Pipe {
    int fds[2] = {-1, -1};
    Pipe()
    {
        if (::pipe2(fds, O_CLOEXEC) != 0)
            fds[0] = fds[1] = -1;
    }
    ~Pipe()
    {
        for (int fd : fds)
            if (fd >= 0)
                ::close(fd);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    // The end the child writes, closed in the parent once the child is
    // made: a child that ends before it says anything ends the parent's
    // wait for a line.
    void CloseWrite()
    {
        ::close(fds[1]);
        fds[1] = -1;
    }
    void Say(const std::string& line) const
    {
        const std::string text = line + "\n";
        (void)!::write(fds[1], text.data(), text.size());
    }
    // The next line, without its end ("" once the other end is closed).
    std::string Line() const
    {
        std::string line;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n')
            line += c;
        return line;
    }
};

// The bytes of a file, read in large pieces ("" when it cannot be read).
std::string Contents(const std::string& path)
{
    std::string bytes;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        std::vector<char> buf(1 << 20);
        size_t n;
        while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0)
            bytes.append(buf.data(), n);
        std::fclose(f);
    }
    return bytes;
}

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Exports the reference engine's table "Attributes" (four records: Name
// T1..T4, Value 1..4) into the workbook as a client does, replacing an
// existing one; the answer. The engine is made here: the data sources of a
// parent are dead in a child process.
int ExportAttributes(const std::string& book, int bShowProgress = 0)
{
    tvtest::TestEngine engine;
    CTvRecordset* rs = engine.table->Query(CTvQueryDef());
    if (!rs)
        return -1;
    const int answer = rs->ToExcel(book.c_str(), CTvFieldInfos(), 1, bShowProgress);
    engine.table->ReleaseRecordset(rs);
    return answer;
}

// Whether a workbook holds the worksheets given, in order, and then the
// export's worksheet "Attributes", whole: its header row and four rows.
bool HoldsAttributesAfter(const std::string& book, const std::vector<tvtest::Worksheet>& before)
{
    const std::vector<tvtest::Worksheet> sheets = ReadWorkbook(book);
    if (sheets.size() != before.size() + 1)
        return false;
    for (size_t i = 0; i < before.size(); ++i)
        if (sheets[i].name != before[i].name || sheets[i].rows != before[i].rows)
            return false;
    const tvtest::Worksheet& last = sheets.back();
    if (last.name != "Attributes" || last.rows.size() != 5)
        return false;
    for (size_t r = 1; r < last.rows.size(); ++r)
        if (std::find(last.rows[r].begin(), last.rows[r].end(), "T" + std::to_string(r)) == last.rows[r].end())
            return false;
    return true;
}

std::atomic<bool> g_bLeaseBroken{false};
void NoteLeaseBreak(int) { g_bLeaseBroken = true; }

// In a process of its own: takes a write lease on the file (as a file
// server does for its clients) and says so ("leased", or "no lease" with the
// reason where the system refuses one); once the system asks for it, puts
// a FIFO at the file's name where asked to, and gives the lease up 0.3 s
// later.
[[noreturn]] void HoldAWriteLease(const std::string& path, const Pipe& told, bool bFifoMeanwhile)
{
    struct sigaction sa = {};
    sa.sa_handler = NoteLeaseBreak;
    ::sigaction(SIGIO, &sa, nullptr);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fcntl(fd, F_SETLEASE, F_WRLCK) != 0) {
        told.Say(std::string("no lease: ") + std::strerror(errno));
        _exit(0);
    }
    told.Say("leased");
    for (int ms = 0; ms < 20000 && !g_bLeaseBroken; ++ms)
        ::usleep(1000);
    if (bFifoMeanwhile) {
        const std::string fifo = path + ".fifo";
        if (::mkfifo(fifo.c_str(), 0644) != 0 || ::rename(fifo.c_str(), path.c_str()) != 0)
            _exit(1);
    }
    ::usleep(300000);
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    _exit(0);
}

}  // namespace

// Another process holds a write lease on the user's workbook and gives it
// up 0.3 s after the system asked it to: the export waits for that, as a
// plain open would, and adds its worksheet. Where that process puts a FIFO
// at the workbook's name meanwhile, the export refuses it at once, without
// waiting on it, and leaves it there.
TEST(WorkbookOpens, AnExportWaitsForALeaseAndRefusesWhatIsNoRegularFile)
{
    ScratchDir dir;
    const std::string book = dir.Path("book.xlsx");
    for (const bool bFifo : {false, true}) {
        SCOPED_TRACE(bFifo ? "a FIFO put at the name meanwhile" : "the workbook alone");
        std::filesystem::remove(book);
        ASSERT_TRUE(WriteBook(book, {"Create Table Own (a Text)", "insert into Own values('own')"}));
        const std::vector<tvtest::Worksheet> before = ReadWorkbook(book);
        ASSERT_EQ(1u, before.size());
        Pipe told;
        const pid_t holder = fork();
        ASSERT_GE(holder, 0);
        if (holder == 0)
            HoldAWriteLease(book, told, bFifo);
        told.CloseWrite();
        const std::string said = told.Line();
        if (said != "leased") {
            waitpid(holder, nullptr, 0);
            GTEST_SKIP() << "the system gives no lease on " << book << " (" << said << ")";
        }
        EXPECT_TRUE(tvtest::InChild(120, [&]() {
            const auto start = std::chrono::steady_clock::now();
            const int answer = ExportAttributes(book);
            const double seconds = SecondsSince(start);
            EXPECT_EQ(bFifo ? 0 : 1, answer);
            EXPECT_GE(seconds, bFifo ? 0.0 : 0.25) << "the export did not wait for the lease";
            EXPECT_LT(seconds, 20.0) << "the export waited beyond the lease";
        }));
        int status = 0;
        ASSERT_EQ(holder, waitpid(holder, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        struct stat st;
        ASSERT_EQ(0, ::lstat(book.c_str(), &st));
        if (bFifo) {
            EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was not left where it was";
        } else {
            EXPECT_TRUE(HoldsAttributesAfter(book, before));
        }
        EXPECT_EQ(1u, FilesIn(dir.Path("")));
    }
}

// Another process holds a write lease on the user's workbook and answers
// every request of the system at once: it gives the lease up and takes a new
// one right after. The export is let through the moment the lease is given
// up, as a blocking open is, and adds its worksheet within moments (not
// after the system's lease break time).
TEST(WorkbookOpens, AHolderThatTakesANewLeaseAtOnceDoesNotStarveTheExport)
{
    ScratchDir dir;
    const std::string book = dir.Path("book.xlsx");
    ASSERT_TRUE(WriteBook(book, {"Create Table Own (a Text)", "insert into Own values('own')"}));
    const std::vector<tvtest::Worksheet> before = ReadWorkbook(book);
    ASSERT_EQ(1u, before.size());
    tvtest::LeaseHolder holder;
    if (!holder.Start(book, tvtest::LeaseHolder::Answer::ReleaseAndRelease))
        GTEST_SKIP() << "the system gives no lease on " << book << " (" << holder.Why() << ")";
    EXPECT_TRUE(tvtest::InChild(120, [&]() {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(1, ExportAttributes(book));
        EXPECT_LT(SecondsSince(start), 5.0) << "the export waited out the lease break time";
    }));
    EXPECT_GE(holder.Stop(), 1) << "the holder was never asked to give the lease up";
    EXPECT_TRUE(HoldsAttributesAfter(book, before));
    EXPECT_EQ(1u, FilesIn(dir.Path("")));
}

// As root, in a sticky folder that others may write (as /tmp), a symbolic
// link is followed only where the system follows one with
// fs.protected_symlinks set: where it belongs to the process's user or to
// the folder's owner. Another user's link there to that user's workbook, or
// to that user's folder in front of the workbook's name, is not followed:
// the export answers 0 and the workbook stays byte for byte, with its owner
// and mode.
TEST(WorkbookOpens, ALinkInASharedFolderIsFollowedOnlyWhereTheSystemWould)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to plant another user's links";
    ScratchDir dir;
    ASSERT_EQ(0, ::chmod(dir.Path("").c_str(), 0755));
    const std::string shared = dir.Path("shared"), theirs = dir.Path("theirs"), book = theirs + "/book.xlsx";
    const uid_t kThem = 4321, kFolderOwner = 4322;
    struct Case {
        const char* what;
        const char* pszLink;    // in the shared folder
        std::string target;     // of the link
        uid_t nLinkOwner;
        uid_t nFolderOwner;     // of the shared folder
        const char* pszExport;  // the name exported to, in the shared folder
        bool bFollowed;
    };
    const Case cases[] = {
        {"another user's link to their workbook", "book.xlsx", book, kThem, 0, "book.xlsx", false},
        {"another user's link to their folder", "d", theirs, kThem, 0, "d/book.xlsx", false},
        {"the process's own link", "book.xlsx", book, 0, 0, "book.xlsx", true},
        {"the link of the folder's owner", "d", theirs, kFolderOwner, kFolderOwner, "d/book.xlsx", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(tvtest::MakeSharedFolders(shared, c.nFolderOwner, theirs, kThem));
        ASSERT_TRUE(WriteBook(book, {"Create Table Theirs (a Text)", "insert into Theirs values('theirs')"}));
        ASSERT_EQ(0, ::chown(book.c_str(), kThem, kThem));
        ASSERT_EQ(0, ::chmod(book.c_str(), 0666));
        const std::string link = shared + "/" + c.pszLink;
        ASSERT_EQ(0, ::symlink(c.target.c_str(), link.c_str()));
        ASSERT_EQ(0, ::lchown(link.c_str(), c.nLinkOwner, c.nLinkOwner));
        const std::string bytes = tvtest::FileBytes(book);
        const std::vector<tvtest::Worksheet> before = ReadWorkbook(book);

        tvtest::LogCapture log;
        EXPECT_EQ(c.bFollowed ? 1 : 0, ExportAttributes(shared + "/" + c.pszExport));
        struct stat st, linked;
        ASSERT_EQ(0, ::stat(book.c_str(), &st));
        ASSERT_EQ(0, ::lstat(link.c_str(), &linked));
        EXPECT_TRUE(S_ISLNK(linked.st_mode)) << "the link was replaced";
        EXPECT_EQ(kThem, st.st_uid);
        EXPECT_EQ(0666u, st.st_mode & 07777) << std::oct << (st.st_mode & 07777);
        if (c.bFollowed) {
            EXPECT_TRUE(HoldsAttributesAfter(book, before));
        } else {
            EXPECT_TRUE(tvtest::FileBytes(book) == bytes) << "the workbook behind the link changed";
            EXPECT_TRUE(log.Has(31336, 4)) << log.Texts();
            EXPECT_NE(std::string::npos, log.Texts(31336).find("a symbolic link of another user")) << log.Texts();
        }
        EXPECT_EQ(1u, FilesIn(shared));
        EXPECT_EQ(1u, FilesIn(theirs));
    }
}

namespace {

// Says "commit" on the pipe once the export's progress reaches its end:
// every record is written, and the workbook is put together next.
class SayAtTheEnd : public tvtest::ProgressRecorder {
public:
    explicit SayAtTheEnd(const Pipe& pipe) : m_pipe(pipe) {}
    void OnPos(int percent) override
    {
        if (percent == 100)
            m_pipe.Say("commit");
        ProgressRecorder::OnPos(percent);
    }

private:
    const Pipe& m_pipe;
};

// Forks a child that exports into the workbook and says "commit" as it
// begins to put the workbook together, then ends.
pid_t ExportInAChild(const std::string& book, Pipe& pipe)
{
    const pid_t child = fork();
    if (child == 0) {
        SayAtTheEnd progress(pipe);
        _exit(ExportAttributes(book, 1) == 1 ? 0 : 1);
    }
    pipe.CloseWrite();
    return child;
}

}  // namespace

// An export killed at any moment while it puts the workbook together leaves
// no file of its own in the user's folder (but for the whole new workbook,
// where the kill falls between its link and its rename), and the user's
// workbook (a large one, so that it takes a while to copy) is either as it
// was, byte for byte, or the new one, whole.
TEST(WorkbookOpens, AKilledExportLeavesNoFileOfItsOwn)
{
    ScratchDir dir;
    const std::string book = dir.Path("book.xlsx");
    std::vector<tvtest::ZipPart> parts = tvtest::UserWorkbookParts();
    std::string big(8 << 20, '\0');
    std::mt19937 random(109);
    for (char& c : big)
        c = static_cast<char>(random());
    parts.push_back({"xl/media/big.bin", big, true});
    ASSERT_TRUE(tvtest::WriteZip(book, parts));
    const std::string old = Contents(book);
    const std::vector<tvtest::Worksheet> before = ReadWorkbook(book);
    ASSERT_EQ(2u, before.size());
    const auto restore = [&]() {
        std::filesystem::remove(book);
        std::ofstream(book, std::ios::binary) << old;
    };

    // How long putting the workbook together takes, run to its end.
    double seconds = 0;
    {
        Pipe pipe;
        const pid_t child = ExportInAChild(book, pipe);
        ASSERT_GE(child, 0);
        ASSERT_EQ("commit", pipe.Line());
        const auto start = std::chrono::steady_clock::now();
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        seconds = SecondsSince(start);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        ASSERT_TRUE(HoldsAttributesAfter(book, before));
    }
    for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE("killed after " + std::to_string(k) + "/8 of the time");
        restore();
        Pipe pipe;
        const pid_t child = ExportInAChild(book, pipe);
        ASSERT_GE(child, 0);
        ASSERT_EQ("commit", pipe.Line());
        ::usleep(static_cast<useconds_t>(seconds * 1e6 * k / 8));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        const bool bOld = Contents(book) == old;
        EXPECT_TRUE(bOld || HoldsAttributesAfter(book, before))
            << "the workbook is neither the old one nor the new one";
        // Only a kill between the calls that put the new workbook in place
        // leaves a file, under a hidden name: between its link under that
        // name and its exchange with the old one, the new workbook, whole;
        // between the exchange and the removal of the old one, the old
        // workbook, byte for byte.
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path(""))) {
            const std::string name = entry.path().filename().string();
            if (name == "book.xlsx")
                continue;
            EXPECT_TRUE(name.rfind(".tvbook-", 0) == 0 &&
                        (bOld ? HoldsAttributesAfter(entry.path().string(), before)
                              : Contents(entry.path().string()) == old))
                << "the export left a file of its own: " << name;
            std::filesystem::remove(entry.path());
        }
    }
}

namespace {

// The parts of the user's workbook with one part's bytes replaced (or a
// part added where it has none of that name).
std::vector<tvtest::ZipPart> UserPartsWith(const std::string& name, const std::string& bytes)
{
    std::vector<tvtest::ZipPart> parts = tvtest::UserWorkbookParts();
    for (tvtest::ZipPart& p : parts)
        if (p.name == name) {
            p.bytes = bytes;
            return parts;
        }
    parts.push_back({name, bytes});
    return parts;
}

std::string UserPart(const std::string& name)
{
    for (const tvtest::ZipPart& p : tvtest::UserWorkbookParts())
        if (p.name == name)
            return p.bytes;
    return std::string();
}

uint32_t Le32(const std::string& b, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<size_t>(i)]);
    return v;
}

// The archive's bytes with the local header of its last entry moved onto
// its first one's (in the central directory): two entries share bytes.
std::string OverlappingEntries(std::string zip)
{
    const size_t end = zip.rfind(std::string("PK\x05\x06", 4));
    if (end == std::string::npos)
        return std::string();
    size_t at = Le32(zip, end + 16), last = 0;
    const uint32_t first = Le32(zip, at + 42);
    for (unsigned n = Le32(zip, end + 10) & 0xFFFF; n > 0; --n) {
        last = at;
        at += 46 + (Le32(zip, at + 28) & 0xFFFF) + (Le32(zip, at + 30) & 0xFFFF) + (Le32(zip, at + 32) & 0xFFFF);
    }
    for (int i = 0; i < 4; ++i)
        zip[last + 42 + static_cast<size_t>(i)] = static_cast<char>((first >> (8 * i)) & 0xFF);
    return zip;
}

}  // namespace

// A workbook the driver refuses to extend makes OpenEx refuse the
// connection, with the reader's reason in one log item of the connection's
// (31336, level 4), and leaves the workbook's bytes as they were. So are a
// list part beyond 64 MiB and a workbook part that lists more sheets than
// the archive holds parts.
TEST(DatabaseRefusal, TheReasonOfARefusedWorkbookIsLogged)
{
    ScratchDir dir;
    const std::string book = dir.Path("book.xlsx");
    const std::string workbook = UserPart("xl/workbook.xml");
    std::string manySheets = workbook;
    for (int i = 10; i < 30; ++i)
        manySheets.insert(manySheets.find("</sheets>"),
                          "<sheet name=\"S" + std::to_string(i) + "\" sheetId=\"" + std::to_string(i) + "\"/>");
    std::string big = workbook;
    big.insert(big.find("</workbook>"), std::string((65u << 20) + 1, ' '));
    ASSERT_TRUE(tvtest::WriteZip(book, tvtest::UserWorkbookParts()));
    const std::string overlapping = OverlappingEntries(tvtest::FileBytes(book));
    ASSERT_FALSE(overlapping.empty());
    // A zip writer refuses a name twice: the second is renamed afterwards.
    ASSERT_TRUE(tvtest::WriteZip(book, UserPartsWith("xl/stylez.xml", UserPart("xl/styles.xml"))));
    std::string twice = tvtest::FileBytes(book);
    for (size_t at = twice.find("xl/stylez.xml"); at != std::string::npos; at = twice.find("xl/stylez.xml", at))
        twice[at + 8] = 's';

    struct Case {
        const char* what;
        std::vector<tvtest::ZipPart> parts;  // written as an archive, unless bytes are given
        std::string bytes;
        const char* reason;
    };
    const Case cases[] = {
        {"a part twice", {}, twice, "the archive holds xl/styles.xml twice"},
        {"a document type declaration",
         UserPartsWith("xl/workbook.xml", "<!DOCTYPE workbook>" + workbook), "",
         "the workbook's part xl/workbook.xml does not read: a document type declaration"},
        {"entries that overlap", {}, overlapping, "entries of the archive overlap"},
        {"no archive", {}, "PK no archive", "the file does not end as a zip archive does"},
        {"a list part beyond 64 MiB", UserPartsWith("xl/workbook.xml", big), "",
         "the workbook's part xl/workbook.xml inflates to more than 64 MiB"},
        {"more sheets than parts", UserPartsWith("xl/workbook.xml", manySheets), "",
         "the workbook part lists more sheets than the archive holds parts"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(book);
        if (c.parts.empty()) {
            std::FILE* f = std::fopen(book.c_str(), "wb");
            ASSERT_NE(nullptr, f);
            ASSERT_EQ(c.bytes.size(), std::fwrite(c.bytes.data(), 1, c.bytes.size(), f));
            ASSERT_EQ(0, std::fclose(f));
        } else {
            ASSERT_TRUE(tvtest::WriteZip(book, c.parts));
        }
        const std::string before = tvtest::FileBytes(book);
        tvtest::LogCapture log;
        CDatabase db;
        EXPECT_FALSE(db.OpenEx(kConnect, CDatabase::noOdbcDialog, book.c_str()));
        ASSERT_EQ(1, log.Count());
        EXPECT_EQ(31336u, log.Last().id);
        EXPECT_EQ(4, log.Last().level);
        EXPECT_EQ(CString("CDatabase"), log.Last().unit);
        const std::string message = tvtest::Utf8(log.Last().text);
        EXPECT_NE(std::string::npos, message.find(book + ": " + c.reason)) << message;
        EXPECT_TRUE(before == tvtest::FileBytes(book)) << "the workbook changed";
        EXPECT_EQ(1u, FilesIn(dir.Path("")));
    }
}

// Names the workbook's own bytes give (an entry's name, a relationship's
// target, its character references decoded) reach the log items of OpenEx
// and of ToExcel with their control characters shown escaped and cut to a
// few hundred bytes, the reason still there: a newline, ESC or BEL in a
// name another user put in a workbook writes no line or terminal escape of
// its own into a program's log, and a target of 1 MiB makes no item of
// 1 MiB.
TEST(DatabaseRefusal, TextOfTheWorkbookReachesTheLogEscapedAndCut)
{
    ScratchDir dir;
    const std::string book = dir.Path("book.xlsx");
    // A zip writer refuses a name twice and takes no control character the
    // same way everywhere: names of placeholders, put right afterwards.
    const std::string placeholder = "xl/x@31336 FAKE LOG LINE~[2J^.xml";
    std::string other = placeholder;
    other.back() = 'z';
    std::vector<tvtest::ZipPart> parts = UserPartsWith(placeholder, "<a/>");
    parts.push_back({other, "<b/>"});
    ASSERT_TRUE(tvtest::WriteZip(book, parts));
    std::string twice = tvtest::FileBytes(book);
    for (size_t at = twice.find(other); at != std::string::npos; at = twice.find(other, at))
        twice.replace(at, other.size(), placeholder);
    for (size_t at = twice.find(placeholder); at != std::string::npos; at = twice.find(placeholder, at)) {
        twice[at + 4] = '\n';
        twice[at + 24] = '\x1b';
        twice[at + 28] = '\x07';
    }
    std::string rels = UserPart("_rels/.rels");
    const std::string target = "Target=\"xl/workbook.xml\"";
    ASSERT_NE(std::string::npos, rels.find(target));
    std::string forged = rels;
    forged.replace(forged.find(target), target.size(), "Target=\"xl/x&#10;31336 FAKE LOG LINE&#27;[2J&#7;.xml\"");
    std::string huge = rels;
    huge.replace(huge.find(target), target.size(), "Target=\"xl/" + std::string(1 << 20, 'a') + ".xml\"");

    struct Case {
        const char* what;
        std::vector<tvtest::ZipPart> parts;  // written as an archive, unless bytes are given
        std::string bytes;
        const char* reason;
    };
    const Case cases[] = {
        {"a duplicate entry's name with a newline, ESC and BEL", {}, twice,
         "the archive holds xl/x\\n31336 FAKE LOG LINE\\x1b[2J\\x07.xml twice"},
        {"a target with them through character references", UserPartsWith("_rels/.rels", forged), "",
         "the workbook has no part xl/x\\n31336 FAKE LOG LINE\\x1b[2J\\x07.xml"},
        {"a target of 1 MiB", UserPartsWith("_rels/.rels", huge), "", "the workbook has no part xl/aaaa"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(book);
        if (c.parts.empty()) {
            std::ofstream(book, std::ios::binary) << c.bytes;
        } else {
            ASSERT_TRUE(tvtest::WriteZip(book, c.parts));
        }
        const std::string before = tvtest::FileBytes(book);
        for (const bool bExport : {false, true}) {
            SCOPED_TRACE(bExport ? "ToExcel" : "OpenEx");
            tvtest::LogCapture log;
            if (bExport) {
                EXPECT_EQ(0, ExportAttributes(book));
            } else {
                CDatabase db;
                EXPECT_FALSE(db.OpenEx(kConnect, CDatabase::noOdbcDialog, book.c_str()));
            }
            ASSERT_EQ(1, log.Count());
            EXPECT_EQ(31336u, log.Last().id);
            EXPECT_EQ(CString(bExport ? "TvRecordset" : "CDatabase"), log.Last().unit);
            const CString text = log.Last().text;
            EXPECT_LT(text.GetLength(), 1024) << "a log item of " << text.GetLength() << " bytes";
            for (int i = 0; i < text.GetLength(); ++i) {
                const unsigned char ch = static_cast<unsigned char>(text[i]);
                ASSERT_TRUE(ch >= 0x20 && ch != 0x7F) << "a control byte " << int(ch) << " at " << i;
            }
            const std::string message = tvtest::Utf8(text);
            EXPECT_NE(std::string::npos, message.find(c.reason)) << message;
            EXPECT_TRUE(before == tvtest::FileBytes(book)) << "the workbook changed";
        }
    }
}

// The sheet number of a new worksheet is a free one within 1 to
// 4294967295, whatever numbers (or texts) the workbook's sheets have: after
// the largest where there is one after it, else the lowest free one.
TEST(WorkbookSheetNumbers, ANewSheetTakesAFreeNumberInRange)
{
    ScratchDir dir;
    const std::string book = dir.Path("book.xlsx");
    struct Case {
        const char* second;  // the sheetId of the user's second sheet (the first has 1)
        uint64_t expected;
    };
    const Case cases[] = {
        {"4294967295", 2},
        {"99999999999999999999", 2},
        {"4294967294", 4294967295u},
        {"-5", 2},
        {" +007 ", 8},
        {"x", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.second);
        std::string workbook = UserPart("xl/workbook.xml");
        const std::string old = "sheetId=\"4\"";
        workbook.replace(workbook.find(old), old.size(), "sheetId=\"" + std::string(c.second) + "\"");
        std::filesystem::remove(book);
        ASSERT_TRUE(tvtest::WriteZip(book, UserPartsWith("xl/workbook.xml", workbook)));
        ASSERT_TRUE(WriteBook(book, {"Create Table T (a Text)", "insert into T values('x')"}));
        const std::string after = tvtest::ReadZip(book)["xl/workbook.xml"];
        const std::string mark = "<sheet name=\"T\" sheetId=\"";
        const size_t at = after.find(mark);
        ASSERT_NE(std::string::npos, at) << after;
        const std::string number = after.substr(at + mark.size(), after.find('"', at + mark.size()) - at - mark.size());
        EXPECT_EQ(std::to_string(c.expected), number);
        const std::vector<tvtest::Worksheet> sheets = ReadWorkbook(book);
        ASSERT_EQ(3u, sheets.size());
        EXPECT_EQ("T", sheets[2].name);
        EXPECT_EQ((std::vector<std::vector<std::string>>{{"a"}, {"x"}}), sheets[2].rows);
    }
}

// A package whose relationships name the workbook part as its document
// properties too: the workbook part is one list and is written once, so
// that the workbook reads as before and takes another worksheet later.
TEST(WorkbookListParts, ThePartOfTwoListsIsWrittenOnce)
{
    ScratchDir dir;
    const std::string book = dir.Path("book.xlsx");
    std::string rels = UserPart("_rels/.rels");
    const std::string app = "Target=\"docProps/app.xml\"";
    rels.replace(rels.find(app), app.size(), "Target=\"xl/workbook.xml\"");
    ASSERT_TRUE(tvtest::WriteZip(book, UserPartsWith("_rels/.rels", rels)));
    ASSERT_TRUE(WriteBook(book, {"Create Table T (a Text)", "insert into T values('t')"}));
    ASSERT_TRUE(WriteBook(book, {"Create Table U (a Text)", "insert into U values('u')"}));
    const std::vector<tvtest::Worksheet> sheets = ReadWorkbook(book);
    ASSERT_EQ(4u, sheets.size());
    EXPECT_EQ("T", sheets[2].name);
    EXPECT_EQ("U", sheets[3].name);
    EXPECT_EQ(tvtest::UserWorkbookParts().size() + 2, tvtest::RawEntries(book).size());
}
