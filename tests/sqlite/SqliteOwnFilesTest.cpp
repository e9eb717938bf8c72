// The files of the program's own open data sources: no call of the library
// other than the data sources' own connections writes them, under any name;
// reading them, by any call and any other code of the program that opens
// and closes them, leaves the data sources' locks (of their connections'
// own open file descriptions) in place, so another program never takes a
// file for unused while the program still uses it.
#include "support/TvTestForkedProgram.h"
#include "support/TvTestImgFile.h"
#include "support/TvTestOwnFiles.h"
#include "support/TvTestPeer.h"
#include "support/TvTestRaster.h"
#include "support/TvTestSupport.h"

#include "afx/DataSourceFiles.h"
#include "engines/sqlite/TvSqliteInternal.h"
#include "engines/sqlite/TvSqliteVfs.h"

#include "datamodel/TvMetadata.h"
#include "geocoding/TvDictionary.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// A fresh folder of the test's own under /tmp.
std::string FreshFolder(const char* pszName)
{
    const std::string dir = std::string("/tmp/tvownfiles_") + pszName + "_" + std::to_string(getpid());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

using tvtest::Shell;

double Cell(int b, int x, int y) { return (x * 3 + y * 5 + b * 70) % 256; }

// A data source file with the empty dataset "T" (no geometry; fields Name
// and Value) and the ECW link "L" to the image given; the table's name in
// the file.
std::string MakeFile(const std::string& path, const std::string& image)
{
    CTvSqliteDataSource src;
    if (!src.Create(path.c_str(), 0, CString()))
        return std::string();
    CDatasetVector* ds = src.CreateDatasetVector("T", CElemDatasetInfo::Tabular, 0, CRect2D());
    if (!ds || !ds->CreateField("Name", dbText, 20, 0) || !ds->CreateField("Value", dbLong, 4, 0))
        return std::string();
    CDatasetRaster* link = tvtest::MakeRaster(&src, "L", CElemDatasetInfo::ECW, ipf24Bit, 8, 8, 64);
    if (!link || !link->CreateECWLink(image.c_str(), 0) || !link->SaveInfo())
        return std::string();
    return "TvDt" + std::to_string(ds->GetID());
}

// The open dataset of that name of a data source, or null.
template <class T>
T* Opened(CTvSqliteDataSource& src, const char* pszName)
{
    auto* ds = dynamic_cast<T*>(src.GetDataset(pszName));
    return ds && ds->Open() ? ds : nullptr;
}

// In the program (a child process): four appends to the dataset (Value 1
// to 4), each committed and followed by what afterEach does, another
// program writing the file and closing it after the first (after every one
// but the last with bShellEachTime); then the program is killed before it
// closes anything.
void AppendFourAndDie(CDatasetVector* ds, const std::string& path, const std::function<void()>& afterEach = {},
                      bool bShellEachTime = false)
{
    ASSERT_NE(ds, nullptr);
    for (long k = 1; k <= 4; ++k) {
        ASSERT_EQ(tvtest::AddRecord(ds, nullptr, "r", &k), k);
        if (afterEach)
            afterEach();
        if (k == 1 || (bShellEachTime && k < 4)) {
            ASSERT_EQ(Shell(path, "UPDATE TvDataSourceInfo SET Description = 'other';"), "");
        }
    }
    raise(SIGKILL);
}

// In the test: the program of AppendFourAndDie was killed, and the file
// holds every record it committed and the other program's write, whole.
void ExpectTheKilledProgramsCommits(pid_t child, const std::string& path, const std::string& table)
{
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(Shell(path, "SELECT COUNT(*), SUM(Value) FROM " + table + ";"), "4|10");
    EXPECT_EQ(Shell(path, "SELECT Description FROM TvDataSourceInfo;"), "other");
    EXPECT_EQ(Shell(path, "PRAGMA integrity_check;"), "ok");
}

// Runs the program (which opens the file read-write and calls
// AppendFourAndDie) in a child process, and checks the file after its kill.
void RunAKilledProgram(const std::string& path, const std::string& table,
                       const std::function<void(CTvSqliteDataSource& editor)>& program)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        [&]() {
            CTvSqliteDataSource editor;
            ASSERT_TRUE(editor.Open(path.c_str(), 0UL, CString()));
            program(editor);
        }();
        _exit(1);
    }
    ExpectTheKilledProgramsCommits(child, path, table);
}

// Where the program reads the link from.
enum class Reader { Editor, Viewer, Crafted };

}  // namespace

// A stored link name that reaches the program's own open data source file
// (its path, another spelling, a symbolic or hard link, its log or
// shared-memory file, the descriptor SQLite holds on it) gives no block: a
// name under /proc or /dev/fd is not opened, and any other is read and is no
// image. The program keeps its locks on the file either way. The program (one
// file open read-write and read-only, four appends, each committed, another
// program writing and closing the file after the first, a kill before anything
// is closed) loses no committed record, whether the name is stored in the file
// itself or in a second, crafted data source the program only views.
TEST(SqliteOwnFiles, AStoredLinkToTheProgramsOwnFileKeepsItsLocks)
{
    ASSERT_TRUE(tvtest::HasSqliteShell()) << "the sqlite3 shell is needed (scripts/deps.sh test installs it)";
    const std::string dir = FreshFolder("links");
    const std::string path = dir + "/t.tvdb", crafted = dir + "/c.tvdb", image = dir + "/a.tif";
    const struct {
        const char* what;
        Reader reader;
        // The stored name; fd is the descriptor SQLite holds on the file.
        std::function<std::string(int fd)> name;
    } cases[] = {
        {"its path", Reader::Editor, [&](int) { return path; }},
        {"its path, read through the read-only open", Reader::Viewer, [&](int) { return path; }},
        {"its name beside the data source", Reader::Viewer, [](int) { return std::string("t.tvdb"); }},
        {"another spelling", Reader::Editor, [&](int) { return dir + "/sub/.././/t.tvdb"; }},
        {"a symbolic link", Reader::Viewer, [](int) { return std::string("sub/s.tvdb"); }},
        {"a hard link", Reader::Editor, [](int) { return std::string("sub/h.tvdb"); }},
        {"its shared-memory file", Reader::Viewer, [](int) { return std::string("t.tvdb-shm"); }},
        {"its write-ahead log", Reader::Editor, [](int) { return std::string("t.tvdb-wal"); }},
        {"the descriptor", Reader::Editor, [](int fd) { return "/proc/self/fd/" + std::to_string(fd); }},
        {"the descriptor as /dev/fd", Reader::Viewer, [](int fd) { return "/dev/fd/" + std::to_string(fd); }},
        {"a crafted data source naming the file", Reader::Crafted, [&](int) { return path; }},
        {"a crafted data source naming the descriptor", Reader::Crafted,
         [](int fd) { return "/proc/self/fd/" + std::to_string(fd); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir + "/sub");
        ASSERT_TRUE(tvtest::WriteGdalImage("GTiff", image, 20, 10, 3, Cell));
        const std::string table = MakeFile(path, image);
        ASSERT_FALSE(table.empty());
        ASSERT_FALSE(MakeFile(crafted, image).empty());
        std::filesystem::create_symlink("../t.tvdb", dir + "/sub/s.tvdb");
        std::filesystem::create_hard_link(path, dir + "/sub/h.tvdb");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            [&]() {
                // The descriptor SQLite holds on the file: the same in the
                // same sequence of opens.
                int fd = -1;
                {
                    CTvSqliteDataSource editor, viewer;
                    ASSERT_TRUE(editor.Open(path.c_str(), 0UL, CString()));
                    ASSERT_TRUE(viewer.Open(path.c_str(), 1UL, CString()));
                    fd = tvtest::DescriptorOf(path);
                }
                ASSERT_GE(fd, 0);
                // Another program stores the name.
                const std::string stored = c.name(fd);
                ASSERT_EQ(Shell(c.reader == Reader::Crafted ? crafted : path,
                                "UPDATE TvRasterLevels SET LinkFile = '" + stored + "' WHERE Level = 0;"),
                          "");
                CTvSqliteDataSource editor, viewer, other;
                ASSERT_TRUE(editor.Open(path.c_str(), 0UL, CString()));
                ASSERT_TRUE(viewer.Open(path.c_str(), 1UL, CString()));
                ASSERT_EQ(tvtest::DescriptorOf(path), fd);
                if (c.reader == Reader::Crafted) {
                    ASSERT_TRUE(other.Open(crafted.c_str(), 1UL, CString()));
                }
                CTvSqliteDataSource& linking =
                    c.reader == Reader::Editor ? editor : c.reader == Reader::Viewer ? viewer : other;
                CDatasetRaster* link = Opened<CDatasetRaster>(linking, "L");
                ASSERT_NE(link, nullptr);
                ASSERT_EQ(link->GetLinkFileName(), CString(stored.c_str()));
                CGeoImgBlock* block = nullptr;
                EXPECT_FALSE(link->GetBlockAt(0, 0, block));
                AppendFourAndDie(Opened<CDatasetVector>(editor, "T"), path);
            }();
            _exit(1);
        }
        ExpectTheKilledProgramsCommits(child, path, table);
    }
    std::filesystem::remove_all(dir);
}

namespace {

// What a call answered and posted for a name it was given.
struct Posted {
    bool bRefused = false;
    std::vector<tvtest::ErrorCapture::Record> errors;
    std::vector<tvtest::LogCapture::Item> log;
};

bool HasError(const Posted& p, UINT id, const std::string& text = std::string())
{
    for (const auto& r : p.errors)
        if (r.id == id && (text.empty() || r.text.Find(text.c_str()) >= 0))
            return true;
    return false;
}

// A log item of that id naming the file and the reason.
bool HasRefusal(const Posted& p, UINT id, const std::string& name, const char* pszUnit = nullptr)
{
    for (const auto& item : p.log)
        if (item.id == id && item.level == 2 && item.text.Find(name.c_str()) >= 0 &&
            item.text.Find("a file an open data source of this program uses") >= 0 &&
            (!pszUnit || item.unit == CString(pszUnit)))
            return true;
    return false;
}

// Nothing posted or logged: the calls that report only through their
// results refuse such a name as a file they cannot use.
bool Silent(const Posted& p, const std::string&) { return p.errors.empty() && p.log.empty(); }

// The size and change time of a file, looked at by name (reading the file
// would open and close it).
std::string Stamp(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return "none";
    return std::to_string(st.st_size) + "@" + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec);
}

}  // namespace

// Every call that writes a file refuses a name that reaches one of the
// program's open data source files (its path, another spelling, a symbolic
// or hard link, the descriptor SQLite holds on it, its log, its
// shared-memory file, a journal beside it): with the message the call gives
// for a file it cannot use, naming the file and saying why (nothing where
// the call reports only through its result), before a byte changes. Every
// call that reads a file reads such a name as any other (it is no file of
// its kind, and the call fails as it fails for one). The files stay as they
// were and the program keeps SQLite's locks on them, so its next commits
// reach other programs.
TEST(SqliteOwnFiles, CallsWriteNoneOfTheProgramsOwnFilesAndReadThemHarmlessly)
{
    ASSERT_TRUE(tvtest::HasSqliteShell()) << "the sqlite3 shell is needed (scripts/deps.sh test installs it)";
    const std::string dir = FreshFolder("calls");
    const std::string path = dir + "/t.tvdb", image = dir + "/a.tif";
    std::filesystem::create_directories(dir + "/sub");
    ASSERT_TRUE(tvtest::WriteGdalImage("GTiff", image, 20, 10, 3, Cell));
    const std::string table = MakeFile(path, image);
    ASSERT_FALSE(table.empty());
    std::filesystem::create_symlink("../t.tvdb", dir + "/sub/s.tvdb");
    std::filesystem::create_hard_link(path, dir + "/sub/h.tvdb");

    CTvSqliteDataSource editor, viewer;
    ASSERT_TRUE(editor.Open(path.c_str(), 0UL, CString()));
    ASSERT_TRUE(viewer.Open(path.c_str(), 1UL, CString()));
    CDatasetVector* records = Opened<CDatasetVector>(editor, "T");
    ASSERT_NE(records, nullptr);
    long one = 1;
    ASSERT_EQ(tvtest::AddRecord(records, nullptr, "r", &one), 1);
    CDatasetRaster* ecw = Opened<CDatasetRaster>(editor, "L");
    ASSERT_NE(ecw, nullptr);
    CDatasetRaster* sid = tvtest::MakeRaster(&editor, "S", CElemDatasetInfo::MrSID, ipf24Bit, 8, 8, 64);
    CDatasetRaster* picture = tvtest::MakeRaster(&editor, "I", CElemDatasetInfo::Image, ipf24Bit, 20, 10, 64);
    ASSERT_TRUE(sid && picture);
    picture->SetGeoReference(CRect2D(0, 10, 20, 0));
    ASSERT_TRUE(picture->SaveInfo() && sid->SaveInfo());
    CTvMetadata* meta = editor.GetMetadata();
    ASSERT_NE(meta, nullptr);
    const int fd = tvtest::DescriptorOf(path);
    ASSERT_GE(fd, 0);
    const int locks = tvtest::RecordLocksOn(path), shmLocks = tvtest::RecordLocksOn(path + "-shm");
    ASSERT_GT(locks + shmLocks, 0);

    // What a call that reads says: it reads the file, which is no file of
    // its kind, and fails or not as for any such file.
    const auto reads = [](const Posted&, const std::string&) { return true; };
    const struct {
        const char* what;
        bool bWrites;
        std::function<bool(const std::string&)> call;  // true: refused (a writer)
        // The messages a writer's refusal gives (the name and, where the
        // call logs a reason, the reason).
        std::function<bool(const Posted&, const std::string&)> says;
    } calls[] = {
        {"CreateECWLink", false, [&](const std::string& n) { return !ecw->CreateECWLink(n.c_str(), 0); }, reads},
        {"CreateMrSIDLink", false, [&](const std::string& n) { return !sid->CreateMrSIDLink(n.c_str(), 0); }, reads},
        {"image append", false,
         [&](const std::string& n) { return picture->Append(n.c_str(), CRect2D(0, 10, 20, 0), ftTIFF, 0) == 0; },
         reads},
        {"QIT import", false,
         [&](const std::string& n) { return editor.ImportQIT(n.c_str(), "Q", CString(), 0, 0) == 0; }, reads},
        {"Erdas import", false,
         [&](const std::string& n) {
             return editor.ImportErdasImage(n.c_str(), "E", CRect2D(), 1, 2, 3, CElemDataEnc::encNone, 0) == 0;
         },
         reads},
        {"text import", false,
         [&](const std::string& n) {
             CRect2D rc;
             return records->ImportFromTxt(n.c_str(), rc, 0, ",") == 0;
         },
         reads},
        {"metadata import", false,
         [&](const std::string& n) {
             TV_DATASET_TILE_ID id;
             id.lDatasetID = records->GetID();
             id.lTileID = 0;
             id.bVector = 1;
             CString file(n.c_str()), tmpl;
             return !meta->ImportMetadata(id, file, tmpl, "");
         },
         reads},
        {"dictionary load", false, [](const std::string& n) { return CTvDictionary().Load(n.c_str()) == 0; }, reads},
        {"QIT export", true, [&](const std::string& n) { return picture->ExportQIT(n.c_str(), 0) == 0; },
         [](const Posted& p, const std::string& n) {
             return HasError(p, 31337) && HasRefusal(p, 31337, n, "TvDatasetRaster");
         }},
        {"band QIT export", true,
         [&](const std::string& n) { return picture->ExportSingleBandToQIT(n.c_str(), 0, 0) == 0; },
         [](const Posted& p, const std::string& n) {
             return HasError(p, 31337) && HasRefusal(p, 31337, n, "TvDatasetRaster");
         }},
        {"ECW rows", true, [&](const std::string& n) { return ecw->CreateTempFileForEcw(n.c_str()) == 0; },
         [](const Posted& p, const std::string& n) { return HasRefusal(p, 31337, n, "TvDatasetRaster"); }},
        {"workbook export", true,
         [&](const std::string& n) {
             CTvRecordset* rs = records->Query(CTvQueryDef());
             const int done = rs ? rs->ToExcel(n.c_str(), CTvFieldInfos(), 1, 0) : 1;
             records->ReleaseRecordset(rs);
             return done == 0;
         },
         [](const Posted& p, const std::string& n) { return HasRefusal(p, 31336, n, "TvRecordset"); }},
        {"text export", true,
         [&](const std::string& n) {
             CTvRecordset* rs = records->Query(CTvQueryDef());
             CString file(n.c_str());
             CRect2D rc;
             double count = 0;
             const int done = rs ? rs->Export2Txt(file, ExportTextV1, rc, count, 0, 0, ",") : 1;
             records->ReleaseRecordset(rs);
             return done == 0;
         },
         [](const Posted& p, const std::string& n) { return HasError(p, 13262) && HasRefusal(p, 31337, n); }},
        {"dictionary save", true, [](const std::string& n) { return CTvDictionary().SaveAsTxt(n.c_str()) == 0; },
         Silent},
    };
    const std::string names[] = {path,
                                 dir + "/sub/.././t.tvdb",
                                 dir + "/sub/s.tvdb",
                                 dir + "/sub/h.tvdb",
                                 "/proc/self/fd/" + std::to_string(fd),
                                 path + "-wal",
                                 path + "-shm",
                                 path + "-journal"};
    // The file itself changes only where its log is folded in, which the
    // program's locks keep other programs from doing; its log and
    // shared-memory file grow with the data source's own writes only.
    const std::string before = Stamp(path);
    const auto size = [](const std::string& file) {
        struct stat st;
        return ::stat(file.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1LL;
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        for (const auto& c : calls) {
            SCOPED_TRACE(c.what);
            const long long wal = size(path + "-wal"), shm = size(path + "-shm");
            Posted posted;
            {
                tvtest::ErrorCapture errors;
                tvtest::LogCapture log;
                posted.bRefused = c.call(name);
                posted.errors = errors.Records();
                posted.log = log.Items();
            }
            if (c.bWrites) {
                EXPECT_TRUE(posted.bRefused);
                EXPECT_TRUE(c.says(posted, name));
            }
            EXPECT_EQ(before, Stamp(path));
            EXPECT_LE(wal, size(path + "-wal"));
            EXPECT_LE(shm, size(path + "-shm"));
            EXPECT_EQ("none", Stamp(path + "-journal"));
            EXPECT_EQ(locks, tvtest::RecordLocksOn(path));
            EXPECT_EQ(shmLocks, tvtest::RecordLocksOn(path + "-shm"));
        }
    }
    EXPECT_EQ(editor.GetDataset("Q"), nullptr);
    EXPECT_EQ(editor.GetDataset("E"), nullptr);
    EXPECT_EQ(CString(), sid->GetLinkFileName());
    // The program's locks held: another program's write and close leaves
    // its log in place, and the program's next commit reaches the file.
    ASSERT_EQ(Shell(path, "UPDATE TvDataSourceInfo SET Description = 'other';"), "");
    long two = 2;
    ASSERT_EQ(tvtest::AddRecord(records, nullptr, "r", &two), 2);
    EXPECT_EQ(Shell(path, "SELECT COUNT(*), SUM(Value) FROM " + table + ";"), "2|3");
    viewer.Close();
    editor.Close();
    EXPECT_EQ(Shell(path, "PRAGMA integrity_check;"), "ok");
    std::filesystem::remove_all(dir);
}

namespace {

// Opens and closes the name through the library's file openers, for
// reading or (bWrite) for writing without changing a byte; how many of
// them opened it.
int OpenedThroughTheOpeners(const std::string& name, bool bWrite)
{
    int opened = 0;
    CFile file;
    if (file.Open(name.c_str(), bWrite ? CFile::modeReadWrite : CFile::modeRead)) {
        ++opened;
        file.Close();
    }
    for (const char* mode : {bWrite ? "ab" : "rb", bWrite ? "r+b" : "r"})
        if (FILE* f = tv::OpenFile(name.c_str(), mode)) {
            ++opened;
            std::fclose(f);
        }
    return opened;
}

// Other code of the program: opens and closes each name with open(2) and
// close(2), as any library or the program's own code may; how many it
// opened.
int OpenedAndClosedPlainly(const std::vector<std::string>& names)
{
    int opened = 0;
    for (const std::string& name : names) {
        const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            ++opened;
            ::close(fd);
        }
    }
    return opened;
}

}  // namespace

// From the moment an open's connection holds SQLite's locks on the file, no
// call of the library on another thread writes the file or its log or
// shared-memory file, under any name (the data source's file is known from
// before SQLite opens it), and its reads of them drop none of the
// connection's locks; nor does the close of a descriptor opened before the
// data source opened the file. The program (a descriptor of the file opened
// first and closed once the data source is open, four appends each
// committed, another program writing and closing the file after the first,
// a kill) loses no committed record.
TEST(SqliteOwnFiles, NoCallDropsTheLocksOfADataSourceThatIsOpening)
{
    ASSERT_TRUE(tvtest::HasSqliteShell()) << "the sqlite3 shell is needed (scripts/deps.sh test installs it)";
    const std::string dir = FreshFolder("opening");
    const std::string path = dir + "/t.tvdb";
    std::filesystem::create_directories(dir + "/sub");
    const std::string table = tvtest::MakeRecordsFile(path);
    ASSERT_FALSE(table.empty());
    std::filesystem::create_hard_link(path, dir + "/sub/h.tvdb");
    {
        SCOPED_TRACE("another thread, at the moment the open's connection holds its locks");
        CTvSqliteDataSource src;
        int read = -1, written = -1, locks = -1, locksAfter = -1;
        tv::sqlite::SourceInternals::SetConnectObserver(src, [&]() {
            locks = tvtest::RecordLocksOn(path) + tvtest::RecordLocksOn(path + "-shm");
            std::thread other([&]() {
                read = written = 0;
                for (const std::string& name :
                     {path, dir + "/sub/../t.tvdb", dir + "/sub/h.tvdb",
                      "/proc/self/fd/" + std::to_string(tvtest::DescriptorOf(path)), path + "-wal", path + "-shm"}) {
                    read += OpenedThroughTheOpeners(name, false);
                    written += OpenedThroughTheOpeners(name, true);
                }
            });
            other.join();
            locksAfter = tvtest::RecordLocksOn(path) + tvtest::RecordLocksOn(path + "-shm");
        });
        ASSERT_TRUE(src.Open(path.c_str(), 0UL, CString()));
        EXPECT_EQ(read, 18);
        EXPECT_EQ(written, 0);
        EXPECT_GT(locks, 0);
        EXPECT_EQ(locks, locksAfter);
        src.Close();
    }
    {
        SCOPED_TRACE("a descriptor opened before the data source, closed once it is open; a kill");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            [&]() {
                CFile before;
                ASSERT_TRUE(before.Open(path.c_str(), CFile::modeRead));
                CTvSqliteDataSource editor;
                ASSERT_TRUE(editor.Open(path.c_str(), 0UL, CString()));
                const int locks = tvtest::RecordLocksOn(path) + tvtest::RecordLocksOn(path + "-shm");
                before.Close();
                ASSERT_EQ(locks, tvtest::RecordLocksOn(path) + tvtest::RecordLocksOn(path + "-shm"));
                AppendFourAndDie(Opened<CDatasetVector>(editor, "T"), path);
            }();
            _exit(1);
        }
        ExpectTheKilledProgramsCommits(child, path, table);
    }
    std::filesystem::remove_all(dir);
}

// A worksheet export whose workbook is to replace a file that became an
// open data source's file after the export's connection looked at it (a
// data source made under that name meanwhile): the close fails, and the
// data source's file stays with its records.
TEST(SqliteOwnFiles, AWorkbookIsNotPutInPlaceOfADataSourceMadeSinceItsConnectionOpened)
{
    ASSERT_TRUE(tvtest::HasSqliteShell()) << "the sqlite3 shell is needed (scripts/deps.sh test installs it)";
    const std::string dir = FreshFolder("workbook");
    const std::string path = dir + "/book.tvdb";
    {
        CDatabase db;
        ASSERT_TRUE(db.OpenEx("DRIVER={MICROSOFT EXCEL DRIVER (*.XLS)}", 0, path.c_str()));
        db.ExecuteSQL("Create Table W (a Text)");
        CTvSqliteDataSource src;
        ASSERT_TRUE(src.Create(path.c_str(), 0, CString()));
        CDatasetVector* ds = src.CreateDatasetVector("T", CElemDatasetInfo::Tabular, 0, CRect2D());
        ASSERT_NE(ds, nullptr);
        ASSERT_TRUE(ds->CreateField("Name", dbText, 20, 0));
        ASSERT_EQ(tvtest::AddRecord(ds, nullptr, "r"), 1);
        CString why;
        try {
            db.Close();
        } catch (CDBException* e) {
            why = e->m_strError;
            e->Delete();
        }
        EXPECT_EQ(CString("the workbook cannot be put in place of the file"), why);
        const std::string table = "TvDt" + std::to_string(ds->GetID());
        EXPECT_EQ(Shell(path, "SELECT Name FROM " + table), "r");
        src.Close();
        EXPECT_EQ(Shell(path, "SELECT Name FROM " + table), "r");
    }
    std::filesystem::remove_all(dir);
}

// A data source opened by a relative name, after which the program changes
// its working folder: the files it opened stay refused to writers by their
// absolute names (the program keeps its lock on the shared-memory file),
// and the program's own files that only share their names in the new
// working folder are written as any other.
TEST(SqliteOwnFiles, TheFilesOfADataSourceOpenedByARelativeNameStayItsOwn)
{
    const std::string dir = FreshFolder("relative");
    const std::string elsewhere = dir + "/elsewhere";
    std::filesystem::create_directories(elsewhere);
    ASSERT_FALSE(tvtest::MakeRecordsFile(dir + "/t.tvdb").empty());
    for (const char* suffix : {"-wal", "-shm"})
        std::ofstream(elsewhere + "/t.tvdb" + suffix) << "the program's own file";
    char cwd[PATH_MAX];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    {
        CTvSqliteDataSource src;
        ASSERT_TRUE(src.Open("t.tvdb", 0UL, CString()));
        const int shmLocks = tvtest::RecordLocksOn(dir + "/t.tvdb-shm");
        ASSERT_GT(shmLocks, 0);
        ASSERT_EQ(::chdir(elsewhere.c_str()), 0);
        for (const char* suffix : {"-wal", "-shm"}) {
            SCOPED_TRACE(suffix);
            EXPECT_EQ(OpenedThroughTheOpeners(dir + "/t.tvdb" + suffix, true), 0);
            EXPECT_EQ(OpenedThroughTheOpeners(dir + "/t.tvdb" + suffix, false), 3);
            EXPECT_EQ(OpenedThroughTheOpeners(std::string("t.tvdb") + suffix, true), 3);
            EXPECT_EQ(tvtest::RecordLocksOn(dir + "/t.tvdb-shm"), shmLocks);
        }
        src.Close();
    }
    ASSERT_EQ(::chdir(cwd), 0);
    std::filesystem::remove_all(dir);
}

// Other code of the program that opens and closes the data source's file,
// its log and its shared-memory file by name (plain open and close, the
// library's readers, GDAL given "/vsicurl/file://" names of them through a
// raster append, which refuses them) after each of the program's appends,
// with another program writing and closing the file between the appends:
// the program's connection keeps its locks throughout, so the other
// program never takes the file for unused (it leaves the log alone), and
// after a kill every committed record is in the file, whole.
TEST(SqliteOwnFiles, OtherCodeOpeningAndClosingTheFilesDropsNoLock)
{
    ASSERT_TRUE(tvtest::HasSqliteShell()) << "the sqlite3 shell is needed (scripts/deps.sh test installs it)";
    const std::string dir = FreshFolder("othercode");
    const std::string path = dir + "/t.tvdb", image = dir + "/a.tif";
    const std::vector<std::string> names = {path, path + "-wal", path + "-shm"};
    const struct {
        const char* what;
        // After each append; false when it did not do what it does.
        std::function<bool(CTvSqliteDataSource& editor)> other;
    } cases[] = {
        {"open(2) and close(2)", [&](CTvSqliteDataSource&) { return OpenedAndClosedPlainly(names) == 3; }},
        {"the library's readers",
         [&](CTvSqliteDataSource&) {
             int read = 0;
             for (const std::string& name : names)
                 read += OpenedThroughTheOpeners(name, false);
             return read == 9;
         }},
        {"raster append of /vsicurl/file:// names",
         [&](CTvSqliteDataSource& editor) {
             CDatasetRaster* picture = Opened<CDatasetRaster>(editor, "I");
             bool refused = picture != nullptr;
             for (const std::string& name : names)
                 for (const std::string& url : {"/vsicurl/file://" + name, "/vsicurl?url=file%3A%2F%2F" + name})
                     refused = refused && picture->Append(url.c_str(), CRect2D(0, 10, 20, 0), ftTIFF, 0) == 0;
             return refused;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        ASSERT_TRUE(tvtest::WriteGdalImage("GTiff", image, 20, 10, 3, Cell));
        const std::string table = MakeFile(path, image);
        ASSERT_FALSE(table.empty());
        {
            CTvSqliteDataSource src;
            ASSERT_TRUE(src.Open(path.c_str(), 0UL, CString()));
            CDatasetRaster* picture = tvtest::MakeRaster(&src, "I", CElemDatasetInfo::Image, ipf24Bit, 20, 10, 64);
            ASSERT_NE(picture, nullptr);
            picture->SetGeoReference(CRect2D(0, 10, 20, 0));
            ASSERT_TRUE(picture->SaveInfo());
        }
        RunAKilledProgram(path, table, [&](CTvSqliteDataSource& editor) {
            AppendFourAndDie(
                Opened<CDatasetVector>(editor, "T"), path, [&]() { ASSERT_TRUE(c.other(editor)); }, true);
        });
    }
    std::filesystem::remove_all(dir);
}

// The same with a thread of the program opening and closing the file, its
// log and its shared-memory file in a tight loop while the program appends.
TEST(SqliteOwnFiles, AThreadOpeningAndClosingTheFilesInALoopDropsNoLock)
{
    ASSERT_TRUE(tvtest::HasSqliteShell()) << "the sqlite3 shell is needed (scripts/deps.sh test installs it)";
    const std::string dir = FreshFolder("loop");
    const std::string path = dir + "/t.tvdb";
    const std::string table = tvtest::MakeRecordsFile(path);
    ASSERT_FALSE(table.empty());
    RunAKilledProgram(path, table, [&](CTvSqliteDataSource& editor) {
        std::atomic<long> rounds{0};
        std::thread other([&]() {
            for (;; ++rounds)
                OpenedAndClosedPlainly({path, path + "-wal", path + "-shm"});
        });
        // Each append waits for some rounds of the loop, so that they fall
        // among its opens and closes. (The kill ends the loop.)
        const auto someRounds = [&]() {
            const long from = rounds.load();
            while (rounds.load() < from + 50)
                std::this_thread::yield();
        };
        AppendFourAndDie(Opened<CDatasetVector>(editor, "T"), path, someRounds, true);
    });
    std::filesystem::remove_all(dir);
}

// Where the file system refuses locks of open file descriptions, the
// connections take SQLite's standard locks, and a log item (32008) names
// the file: another program's write transaction still keeps the program's
// append waiting (it fails busy), and once that commits, the append goes
// in. A file system that takes them logs nothing.
TEST(SqliteOwnFiles, WhereOwnLocksAreRefusedTheConnectionsTakeStandardLocks)
{
    ASSERT_TRUE(tvtest::HasSqliteShell()) << "the sqlite3 shell is needed (scripts/deps.sh test installs it)";
    const std::string dir = FreshFolder("standard");
    const std::string path = dir + "/t.tvdb";
    const std::string table = tvtest::MakeRecordsFile(path);
    ASSERT_FALSE(table.empty());
    for (const bool bRefused : {false, true}) {
        SCOPED_TRACE(bRefused ? "refused" : "taken");
        CTvSqliteDataSource src;
        tvtest::LogCapture log;
        tv::sqlite::SetOwnLocksRefused(bRefused);
        const bool opened = src.Open(path.c_str(), 0UL, CString()) != 0;
        tv::sqlite::SetOwnLocksRefused(false);
        ASSERT_TRUE(opened);
        const std::string logged = log.Texts(IDS_TVSQLITE_STANDARD_LOCKS);
        EXPECT_EQ(bRefused ? 1 : 0, std::count(logged.begin(), logged.end(), '|')) << logged;
        EXPECT_EQ(bRefused, logged.find(path) != std::string::npos) << logged;
        CDatasetVector* ds = Opened<CDatasetVector>(src, "T");
        ASSERT_NE(ds, nullptr);
        tvtest::SqliteShellSession other;
        ASSERT_TRUE(other.Start(path));
        ASSERT_TRUE(other.Run("BEGIN IMMEDIATE; UPDATE TvDataSourceInfo SET Description = 'other';"));
        long one = 1;
        {
            tvtest::ErrorCapture errors;
            EXPECT_LT(tvtest::AddRecord(ds, nullptr, "r", &one), 0);
        }
        ASSERT_TRUE(other.Run("COMMIT;"));
        ASSERT_TRUE(other.End());
        EXPECT_GT(tvtest::AddRecord(ds, nullptr, "r", &one), 0);
        src.Close();
        // Closed, the file is none of the program's data sources' any more.
        EXPECT_FALSE(tv::ReachesDataSourceFile(path));
        EXPECT_EQ(Shell(path, "SELECT COUNT(*) FROM " + table + " WHERE Value = 1;"), bRefused ? "2" : "1");
    }
    std::filesystem::remove_all(dir);
}

namespace {

// The program's connection in that journal mode ("wal" or "delete"),
// switched while it is the only one on the file; false when it is not.
bool InJournalMode(CTvSqliteDataSource& src, const char* pszMode)
{
    sqlite3* db = tv::sqlite::SourceInternals::GetDb(src);
    tv::sqlite::Statement st(db, (std::string("PRAGMA journal_mode=") + pszMode).c_str());
    return st.Ok() && st.Step() == SQLITE_ROW && st.ColumnText(0) == CString(pszMode);
}

// Kills a process whose parent is gone (it cannot be waited for) when it
// goes out of scope.
struct KillOnExit {
    pid_t pid = -1;
    ~KillOnExit()
    {
        if (pid > 0)
            ::kill(pid, SIGKILL);
    }
};

}  // namespace

// A child the program forks without exec, which lives on and never touches
// the data source (a worker, a daemonising helper), holds none of the
// program's locks once the program is gone: the program is killed with four
// appends committed, inside a write transaction or outside one, in
// write-ahead-log mode and in a rollback journal, and while the child lives
// the sqlite3 shell writes the file at once and, closing last, folds the
// log in; every committed record is kept, whole.
TEST(SqliteOwnFiles, AForkedChildKeepsNoneOfTheProgramsLocks)
{
    ASSERT_TRUE(tvtest::HasSqliteShell()) << "the sqlite3 shell is needed (scripts/deps.sh test installs it)";
    const std::string dir = FreshFolder("fork");
    const std::string path = dir + "/t.tvdb";
    for (const char* mode : {"wal", "delete"}) {
        for (const bool bInTransaction : {true, false}) {
            SCOPED_TRACE(std::string(mode) + (bInTransaction ? ", inside a write transaction" : ", outside one"));
            std::filesystem::remove_all(dir);
            std::filesystem::create_directories(dir);
            const std::string table = tvtest::MakeRecordsFile(path);
            ASSERT_FALSE(table.empty());
            int pids[2];
            ASSERT_EQ(::pipe(pids), 0);
            const pid_t program = fork();
            ASSERT_GE(program, 0);
            if (program == 0) {
                [&]() {
                    CTvSqliteDataSource editor;
                    ASSERT_TRUE(editor.Open(path.c_str(), 0UL, CString()));
                    ASSERT_TRUE(InJournalMode(editor, mode));
                    CDatasetVector* ds = Opened<CDatasetVector>(editor, "T");
                    ASSERT_NE(ds, nullptr);
                    for (long k = 1; k <= 4; ++k)
                        ASSERT_EQ(tvtest::AddRecord(ds, nullptr, "r", &k), k);
                    if (bInTransaction) {
                        ASSERT_TRUE(editor.BeginTrans());
                        long five = 5;
                        ASSERT_EQ(tvtest::AddRecord(ds, nullptr, "r", &five), 5);
                    }
                    const pid_t worker = fork();
                    ASSERT_GE(worker, 0);
                    if (worker == 0) {
                        ::sleep(60);
                        _exit(0);
                    }
                    ASSERT_EQ(::write(pids[1], &worker, sizeof worker), static_cast<ssize_t>(sizeof worker));
                    raise(SIGKILL);
                }();
                _exit(1);
            }
            ::close(pids[1]);
            KillOnExit worker;
            const bool bTold = ::read(pids[0], &worker.pid, sizeof worker.pid) == static_cast<ssize_t>(sizeof worker.pid);
            ::close(pids[0]);
            int status = 0;
            ASSERT_EQ(waitpid(program, &status, 0), program);
            ASSERT_TRUE(bTold && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
            ASSERT_EQ(::kill(worker.pid, 0), 0) << "the child lives on";
            // A short busy timeout: a lock the child kept fails the write.
            EXPECT_EQ(Shell(path, ".timeout 300\nUPDATE TvDataSourceInfo SET Description = 'other';"), "");
            EXPECT_EQ("none", Stamp(path + "-wal"));
            EXPECT_EQ("none", Stamp(path + "-journal"));
            EXPECT_EQ(Shell(path, "SELECT COUNT(*), SUM(Value) FROM " + table + ";"), "4|10");
            EXPECT_EQ(Shell(path, "SELECT Description FROM TvDataSourceInfo;"), "other");
            EXPECT_EQ(Shell(path, "PRAGMA integrity_check;"), "ok");
        }
    }
    std::filesystem::remove_all(dir);
}

// A program that holds a connection of its own to the file through SQLite's
// default file layer (its own code, or a library's): a data source opened
// after another connection closed (SQLite keeps the closed one's descriptor
// for reuse while that connection holds its locks, and hands it to the next
// open), that of a data source or another of the program's own, takes its
// locks on its own open file description all the same and logs nothing
// about the file system; other code's open and close of the file, its log
// and its shared-memory file drop none of them (the shell's write is
// refused while the data source holds its write), and after a kill every
// committed record is kept.
TEST(SqliteOwnFiles, AProgramsOwnSqliteConnectionToTheFileTakesNoLockAway)
{
    ASSERT_TRUE(tvtest::HasSqliteShell()) << "the sqlite3 shell is needed (scripts/deps.sh test installs it)";
    const std::string dir = FreshFolder("ownsqlite");
    const std::string path = dir + "/t.tvdb";
    const std::vector<std::string> names = {path, path + "-wal", path + "-shm"};
    for (const bool bClosedSourcesOwn : {true, false}) {
        SCOPED_TRACE(bClosedSourcesOwn ? "a data source closed first" : "another own connection closed first");
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        const std::string table = tvtest::MakeRecordsFile(path);
        ASSERT_FALSE(table.empty());
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            [&]() {
                // The program's own connection reads the file and keeps it
                // open in write-ahead-log mode (with SQLite's locks on it).
                const std::string count = "SELECT COUNT(*) FROM " + table;
                sqlite3* own = nullptr;
                ASSERT_EQ(sqlite3_open_v2(path.c_str(), &own, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
                ASSERT_EQ(sqlite3_exec(own, count.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
                if (bClosedSourcesOwn) {
                    CTvSqliteDataSource first;
                    ASSERT_TRUE(first.Open(path.c_str(), 0UL, CString()));
                } else {
                    sqlite3* second = nullptr;
                    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &second, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
                    ASSERT_EQ(sqlite3_exec(second, count.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
                    sqlite3_close(second);
                }
                tvtest::LogCapture log;
                CTvSqliteDataSource editor;
                ASSERT_TRUE(editor.Open(path.c_str(), 0UL, CString()));
                ASSERT_EQ(log.Texts(IDS_TVSQLITE_STANDARD_LOCKS), "");
                sqlite3* db = tv::sqlite::SourceInternals::GetDb(editor);
                AppendFourAndDie(
                    Opened<CDatasetVector>(editor, "T"), path,
                    [&]() {
                        ASSERT_EQ(OpenedAndClosedPlainly(names), 3);
                        ASSERT_TRUE(tv::sqlite::Exec(db, "BEGIN IMMEDIATE"));
                        ASSERT_EQ(OpenedAndClosedPlainly(names), 3);
                        const std::string refused =
                            Shell(path, ".timeout 100\nUPDATE TvDataSourceInfo SET Description = 'refused';");
                        ASSERT_TRUE(tv::sqlite::Exec(db, "ROLLBACK"));
                        ASSERT_EQ(refused.rfind("(failed)", 0), 0u) << refused;
                    },
                    true);
            }();
            _exit(1);
        }
        ExpectTheKilledProgramsCommits(child, path, table);
    }
    std::filesystem::remove_all(dir);
}

namespace {

// A pipe whose ends a test and the processes it forks share; closes what
// is left of it.
struct Pipe {
    int fds[2] = {-1, -1};
    Pipe()
    {
        if (::pipe(fds) != 0)
            fds[0] = fds[1] = -1;
    }
    ~Pipe()
    {
        for (int fd : fds)
            if (fd >= 0)
                ::close(fd);
    }
    void CloseWrite()
    {
        ::close(fds[1]);
        fds[1] = -1;
    }
    void Say(const std::string& text) const
    {
        const std::string line = text + "\n";
        (void)!::write(fds[1], line.data(), line.size());
    }
    // Everything written until every writer closed its end.
    std::string ReadToEnd() const
    {
        std::string all;
        char buf[256];
        ssize_t n;
        while ((n = ::read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0)
                all.append(buf, static_cast<size_t>(n));
        return all;
    }
};

// Waits for a child process for up to nSeconds, then kills it; its status
// in status: false when it had to be killed.
bool WaitOrKill(pid_t pid, int nSeconds, int& status)
{
    // (Looked at often at first: most children end within milliseconds.)
    for (long waited = 0, pause = 1000; waited < nSeconds * 1000000L; waited += pause, pause = std::min(pause * 2, 100000L)) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return true;
        ::usleep(static_cast<useconds_t>(pause));
    }
    ::kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return false;
}

double SecondsSince(const std::chrono::steady_clock::time_point& t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// The data source of the program of the inherited-data-source test: a
// static object, whose destructor a child's exit() runs.
std::unique_ptr<CTvSqliteDataSource> g_pProgramsSource;

}  // namespace

// A daemon the program forks closes every descriptor it inherited, opens 64
// files of its own (they take the lowest numbers, those of the program's
// data source files among them) and a data source of its own, and forks a
// worker that writes each of the 64 files: every write lands, and the
// daemon's data source still writes. What a child opens is its own, in it
// and in every child it forks, whatever it closed before.
TEST(SqliteOwnFiles, ADaemonsOwnFilesStayItsOwnInTheWorkersItForks)
{
    const std::string dir = FreshFolder("daemon");
    const std::string path = dir + "/t.tvdb", own = dir + "/own.tvdb";
    ASSERT_FALSE(tvtest::MakeRecordsFile(path).empty());
    ASSERT_FALSE(tvtest::MakeRecordsFile(own).empty());
    Pipe told;
    const pid_t program = fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        ::close(told.fds[0]);
        CTvSqliteDataSource editor;
        long one = 1;
        if (!editor.Open(path.c_str(), 0UL, CString()) ||
            tvtest::AddRecord(Opened<CDatasetVector>(editor, "T"), nullptr, "r", &one) != 1)
            _exit(1);
        const pid_t daemon = fork();
        if (daemon == 0) {
            ::close_range(3, ~0U, 0);
            std::vector<int> files;
            for (int i = 0; i < 64; ++i)
                files.push_back(
                    ::open((dir + "/log" + std::to_string(i)).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
            CTvSqliteDataSource mine;
            if (!mine.Open(own.c_str(), 0UL, CString()))
                _exit(2);
            const pid_t worker = fork();
            if (worker == 0) {
                int failed = 0;
                for (int fd : files)
                    failed += ::write(fd, "worker\n", 7) != 7;
                _exit(failed == 0 ? 0 : 3);
            }
            int status = 0;
            if (worker < 0 || waitpid(worker, &status, 0) != worker || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
                _exit(4);
            for (int fd : files) {
                char line[8] = {};
                if (::pread(fd, line, 7, 0) != 7 || std::string(line) != "worker\n")
                    _exit(5);
            }
            long two = 2;
            _exit(tvtest::AddRecord(Opened<CDatasetVector>(mine, "T"), nullptr, "r", &two) == 1 ? 0 : 6);
        }
        int status = 0;
        const bool waited = daemon > 0 && waitpid(daemon, &status, 0) == daemon;
        told.Say(waited && WIFEXITED(status) ? std::to_string(WEXITSTATUS(status)) : "no daemon");
        _exit(0);
    }
    told.CloseWrite();
    int status = 0;
    ASSERT_TRUE(WaitOrKill(program, 60, status));
    EXPECT_EQ(told.ReadToEnd(), "0\n") << "1: the program, 2: the daemon's data source, 3-5: the worker's writes, "
                                          "6: the daemon's data source after the worker";
    std::filesystem::remove_all(dir);
}

// A child the program forks without exec and that uses the data source it
// inherited (the program inside a write transaction): it closes it, commits
// it, appends a record and commits, or calls exit() with the data source in
// a static object. Each of its calls fails at once and says that the data
// source was opened before the fork; nothing it does reaches the program's
// files. The program's own commit goes through, at once after the child or
// while the child runs, and it goes on committing until it is killed: in
// write-ahead-log mode and in a rollback journal, every record the program
// committed is in the file, none of the child's, and the file is sound.
TEST(SqliteOwnFiles, AChildUsesNoneOfTheFilesOfADataSourceItInherited)
{
    ASSERT_TRUE(tvtest::HasSqliteShell()) << "the sqlite3 shell is needed (scripts/deps.sh test installs it)";
    enum class Does { Close, Commit, AppendAndCommit, Exit };
    struct Case {
        const char* what;
        Does does;
    };
    const Case kinds[] = {{"closes it", Does::Close},
                          {"commits it", Does::Commit},
                          {"appends and commits", Does::AppendAndCommit},
                          {"exits with it in a static object", Does::Exit}};
    const std::string dir = FreshFolder("inherited");
    const std::string path = dir + "/t.tvdb";
    for (const char* mode : {"wal", "delete"}) {
        for (const Case& c : kinds) {
            for (const bool bAtOnce : {true, false}) {
                SCOPED_TRACE(std::string(mode) + ": the child " + c.what +
                             (bAtOnce ? ", the program then commits" : ", while the program commits"));
                std::filesystem::remove_all(dir);
                std::filesystem::create_directories(dir);
                const std::string table = tvtest::MakeRecordsFile(path);
                ASSERT_FALSE(table.empty());
                Pipe told;
                const pid_t program = fork();
                ASSERT_GE(program, 0);
                if (program == 0) {
                    ::close(told.fds[0]);
                    g_pProgramsSource.reset(new CTvSqliteDataSource);
                    CTvSqliteDataSource& editor = *g_pProgramsSource;
                    CDatasetVector* ds = nullptr;
                    bool ready = editor.Open(path.c_str(), 0UL, CString()) && InJournalMode(editor, mode) &&
                                 (ds = Opened<CDatasetVector>(editor, "T")) != nullptr;
                    for (long k = 1; ready && k <= 5; ++k) {
                        if (k == 4)
                            ready = editor.BeginTrans() != 0;
                        ready = ready && tvtest::AddRecord(ds, nullptr, "r", &k) == k;
                    }
                    if (!ready) {
                        told.Say("program: not ready");
                        _exit(1);
                    }
                    const pid_t child = fork();
                    if (child == 0) {
                        tvtest::ErrorCapture errors;
                        tvtest::LogCapture log;
                        const auto start = std::chrono::steady_clock::now();
                        bool failed = true;
                        switch (c.does) {
                        case Does::Close: editor.Close(); break;
                        case Does::Commit:
                            editor.CommitTrans();
                            failed = errors.Has(13262);
                            break;
                        case Does::AppendAndCommit: {
                            long mine = 1000;
                            failed = tvtest::AddRecord(ds, nullptr, "child", &mine) <= 0;
                            editor.CommitTrans();
                            failed = failed && errors.Has(13262);
                            break;
                        }
                        case Does::Exit:
                            told.Say("child: exits");
                            std::exit(0);
                        }
                        const bool said = log.Texts().find("opened before this process was forked") != std::string::npos;
                        told.Say(std::string("child: ") + (failed ? "failed" : "answered success") +
                                 (said ? ", said why" : ", said nothing: " + log.Texts()) +
                                 (SecondsSince(start) < 1 ? ", at once" : ", after a wait"));
                        _exit(0);
                    }
                    if (bAtOnce)
                        waitpid(child, nullptr, 0);
                    tvtest::ErrorCapture errors;
                    editor.CommitTrans();
                    long committed = 5;
                    for (long k = 6; k <= 25 && errors.Count() == 0; ++k)
                        if (tvtest::AddRecord(ds, nullptr, "r", &k) == k)
                            committed = k;
                    told.Say("program: committed " + std::to_string(committed) +
                             (errors.Count() ? " with an error posted" : ""));
                    raise(SIGKILL);
                }
                told.CloseWrite();
                int status = 0;
                ASSERT_TRUE(WaitOrKill(program, 60, status));
                ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
                // (Read to the end: the child, which outlives the program,
                // has said what it had to say.)
                const std::string said = told.ReadToEnd();
                EXPECT_NE(said.find("program: committed 25\n"), std::string::npos) << said;
                if (c.does != Does::Exit) {
                    EXPECT_NE(said.find("child: failed, said why, at once\n"), std::string::npos) << said;
                }
                EXPECT_EQ(Shell(path, "SELECT COUNT(*), SUM(Value) FROM " + table + ";"), "25|325");
                EXPECT_EQ(Shell(path, "PRAGMA integrity_check;"), "ok");
            }
        }
    }
    std::filesystem::remove_all(dir);
}

// One thread of the program opens a data source whose shared-memory file
// is a FIFO another user put beside it (in a shared folder, sticky like
// /tmp; the program's user cannot write the FIFO, so an open of it for
// reading would wait for a writer). The open is refused at once with its
// reason, and meanwhile another thread forks a child, opens and closes a
// plain SQLite connection to another file and opens another data source,
// each within a second.
TEST(SqliteOwnFiles, AnOpenThatWouldWaitHoldsBackNothingElseOfTheProgram)
{
    const std::string dir = FreshFolder("fifo");
    ASSERT_EQ(::chmod(dir.c_str(), 01777), 0);
    const std::string path = dir + "/t.tvdb", other = dir + "/other.tvdb", plain = dir + "/plain.db";
    ASSERT_FALSE(tvtest::MakeRecordsFile(path).empty());
    ASSERT_FALSE(tvtest::MakeRecordsFile(other).empty());
    for (const std::string& file : {path, other})
        ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
    ASSERT_EQ(::mkfifo((path + "-shm").c_str(), 0444), 0);
    const pid_t program = fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        // Root may write any FIFO: the program runs as another user.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            _exit(10);
        tvtest::ErrorCapture errors;
        tvtest::LogCapture log;
        std::atomic<int> opened{-1};
        double openSeconds = 0;
        std::thread opener([&] {
            const auto start = std::chrono::steady_clock::now();
            CTvSqliteDataSource src;
            opened = src.Open(path.c_str(), 0UL, CString());
            openSeconds = SecondsSince(start);
        });
        int failed = 0;
        auto start = std::chrono::steady_clock::now();
        const pid_t child = fork();
        if (child == 0)
            _exit(0);
        failed |= child < 0 || waitpid(child, nullptr, 0) != child || SecondsSince(start) > 1 ? 1 : 0;
        start = std::chrono::steady_clock::now();
        sqlite3* db = nullptr;
        failed |= sqlite3_open(plain.c_str(), &db) != SQLITE_OK ||
                          sqlite3_exec(db, "CREATE TABLE t(x)", nullptr, nullptr, nullptr) != SQLITE_OK
                      ? 2
                      : 0;
        failed |= sqlite3_close(db) != SQLITE_OK || SecondsSince(start) > 1 ? 2 : 0;
        start = std::chrono::steady_clock::now();
        {
            CTvSqliteDataSource another;
            failed |= !another.Open(other.c_str(), 0UL, CString()) || SecondsSince(start) > 1 ? 4 : 0;
        }
        opener.join();
        const std::string logged = log.Texts(32004);
        failed |= opened != 0 || openSeconds > 1 || !errors.Has(13105) ? 8 : 0;
        failed |= logged.find(path + "-shm") == std::string::npos || logged.find("FIFO") == std::string::npos ? 16 : 0;
        _exit(failed);
    }
    int status = 0;
    EXPECT_TRUE(WaitOrKill(program, 20, status)) << "the program waits";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "status " << WEXITSTATUS(status)
        << " (1: the fork, 2: the plain connection, 4: the other data source, 8: the open, 16: its reason)";
    std::filesystem::remove_all(dir);
}

// A log, shared-memory file or journal at a data source's name that is no
// regular file (a FIFO, a folder, a socket, a device) makes an open, read-
// write or read-only, fail at once (13105), the log naming the file and
// what it is; no open waits for it.
TEST(SqliteOwnFiles, ACompanionThatIsNoRegularFileIsRefusedAtOnce)
{
    const std::string dir = FreshFolder("companion");
    const std::string path = dir + "/t.tvdb";
    struct Kind {
        const char* what;  // as the log says it
        std::function<bool(const std::string&)> make;
    };
    std::vector<Kind> kinds = {
        {"FIFO", [](const std::string& name) { return ::mkfifo(name.c_str(), 0644) == 0; }},
        {"folder", [](const std::string& name) { return ::mkdir(name.c_str(), 0755) == 0; }},
        {"socket",
         [](const std::string& name) {
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             struct sockaddr_un addr = {};
             addr.sun_family = AF_UNIX;
             std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", name.c_str());
             const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
             ::close(fd);
             return bound;
         }},
    };
    // (Only root may make a device node.)
    if (::geteuid() == 0)
        kinds.push_back({"character device", [](const std::string& name) {
                             return ::mknod(name.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
                         }});
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        for (const Kind& kind : kinds) {
            for (const bool bReadOnly : {false, true}) {
                SCOPED_TRACE(std::string(kind.what) + " at " + suffix + (bReadOnly ? ", read-only" : ", read-write"));
                std::filesystem::remove_all(dir);
                std::filesystem::create_directories(dir);
                ASSERT_FALSE(tvtest::MakeRecordsFile(path).empty());
                ASSERT_TRUE(kind.make(path + suffix));
                const pid_t program = fork();
                ASSERT_GE(program, 0);
                if (program == 0) {
                    tvtest::ErrorCapture errors;
                    tvtest::LogCapture log;
                    CTvSqliteDataSource src;
                    CTvDataSourceConnection conn;
                    conn.m_strServer = path.c_str();
                    conn.m_bReadOnly = bReadOnly;
                    const bool opened = src.Open(&conn) != 0;
                    const std::string logged = log.Texts(32004);
                    _exit(opened ? 1
                          : !errors.Has(13105) ? 2
                          : logged.find(path + suffix) == std::string::npos || logged.find(kind.what) == std::string::npos
                              ? 3
                              : 0);
                }
                int status = 0;
                EXPECT_TRUE(WaitOrKill(program, 10, status)) << "the open waits";
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                    << "status " << WEXITSTATUS(status) << " (1: opened, 2: no 13105, 3: the log says not why)";
            }
        }
    }
    std::filesystem::remove_all(dir);
}

namespace {

// Whether the build is AddressSanitizer's, whose allocator (GCC 12's) takes
// no care of fork(): a child forked while another thread is inside it may
// wait for ever for it, whatever the library does.
constexpr bool kSanitizerAllocator =
#if defined(__SANITIZE_ADDRESS__)
    true;
#else
    false;
#endif

}  // namespace

namespace {

// The records of the dataset "T" a query of the open data source answers;
// -1 where the query fails.
long CountOf(CTvSqliteDataSource& src)
{
    CDatasetVector* ds = Opened<CDatasetVector>(src, "T");
    CTvRecordset* rs = ds ? ds->Query(CTvQueryDef()) : nullptr;
    if (!rs)
        return -1;
    const long n = rs->GetRecordCount();
    ds->ReleaseRecordset(rs);
    return n;
}

// What a file holds, read by name; "(none)" where it cannot be read.
std::string Contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "(none)";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

namespace {

// How many descriptors of the process are open on the file at path (as
// /proc/self/fd names them).
int DescriptorsOf(const std::string& path)
{
    struct stat file;
    if (::stat(path.c_str(), &file) != 0)
        return 0;
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        struct stat st;
        if (::stat(entry.path().c_str(), &st) == 0 && st.st_dev == file.st_dev && st.st_ino == file.st_ino)
            ++n;
    }
    return n;
}

}  // namespace

// The program keeps a plain SQLite connection of its own on the file
// (SQLite's default file layer, as GDAL's drivers open one, whose record
// locks belong to the process) inside a transaction, and opens, walks and
// closes a data source of the file, read-write or read-only: the plain
// connection keeps every lock it holds (a close of a descriptor of a file
// would drop them all), so the sqlite3 shell is refused what those locks
// forbid until the plain COMMIT, which succeeds; no commit of either is
// lost. Write-ahead-log and rollback journal; a write transaction and a
// read. Once the plain connection is gone, the next data source that opens
// and closes leaves no descriptor of the file behind.
TEST(SqliteOwnFiles, AProgramsPlainConnectionInATransactionKeepsItsLocksAsADataSourceCloses)
{
    ASSERT_TRUE(tvtest::HasSqliteShell()) << "the sqlite3 shell is needed (scripts/deps.sh test installs it)";
    const std::string dir = FreshFolder("plainlocks");
    const std::string path = dir + "/t.tvdb";
    const std::string refusedWrite = ".timeout 100\nUPDATE TvDataSourceInfo SET Description = 'shell';";
    for (const bool bWal : {false, true}) {
        for (const bool bWriting : {true, false}) {
            for (const bool bReadOnly : {false, true}) {
                SCOPED_TRACE(std::string(bWal ? "wal" : "rollback") + (bWriting ? ", writing" : ", reading") +
                             (bReadOnly ? ", read-only data source" : ", read-write data source"));
                std::filesystem::remove_all(dir);
                std::filesystem::create_directories(dir);
                const std::string table = tvtest::MakeRecordsFile(path);
                ASSERT_FALSE(table.empty());
                ASSERT_EQ(Shell(path, bWal ? "PRAGMA journal_mode=wal;" : "PRAGMA journal_mode=delete;"),
                          bWal ? "wal" : "delete");
                sqlite3* plain = nullptr;
                ASSERT_EQ(sqlite3_open_v2(path.c_str(), &plain, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
                ASSERT_EQ(sqlite3_exec(plain, "SELECT COUNT(*) FROM sqlite_master", nullptr, nullptr, nullptr), SQLITE_OK);
                // (With the plain connection using the file, a commit stays in
                // the log: a reader then reads through it.)
                ASSERT_EQ(Shell(path, "UPDATE TvDataSourceInfo SET Description = 'before';"), "");
                const std::string begin = bWriting ? "BEGIN IMMEDIATE; UPDATE TvDataSourceInfo SET Description = 'plain';"
                                                   : "BEGIN; SELECT COUNT(*) FROM " + table + ";";
                ASSERT_EQ(sqlite3_exec(plain, begin.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
                {
                    CTvSqliteDataSource src;
                    ASSERT_TRUE(src.Open(path.c_str(), bReadOnly ? 1UL : 0UL, CString()));
                    EXPECT_EQ(CountOf(src), 0);
                    src.Close();
                }
                // What the plain connection's locks forbid the shell: a write
                // while it writes; in a rollback journal a write while it
                // reads; in the log, its reset while it reads through it.
                if (bWriting || !bWal) {
                    const std::string refused = Shell(path, refusedWrite);
                    EXPECT_EQ(refused.rfind("(failed)", 0), 0u) << refused;
                } else {
                    EXPECT_EQ(Shell(path, ".timeout 100\nPRAGMA wal_checkpoint(TRUNCATE);").substr(0, 2), "1|");
                }
                EXPECT_EQ(sqlite3_exec(plain, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(plain);
                EXPECT_EQ(Shell(path, "SELECT Description FROM TvDataSourceInfo;"), bWriting ? "plain" : "before");
                EXPECT_EQ(Shell(path, "UPDATE TvDataSourceInfo SET Description = 'shell';"), "");
                EXPECT_EQ(Shell(path, "SELECT Description FROM TvDataSourceInfo;"), "shell");
                sqlite3_close(plain);
                {
                    CTvSqliteDataSource src;
                    ASSERT_TRUE(src.Open(path.c_str(), 0UL, CString()));
                    EXPECT_EQ(CountOf(src), 0);
                }
                EXPECT_EQ(DescriptorsOf(path), 0);
                EXPECT_EQ(DescriptorsOf(path + "-shm"), 0);
                EXPECT_EQ(Shell(path, "PRAGMA integrity_check;"), "ok");
            }
        }
    }
    std::filesystem::remove_all(dir);
}

// A descriptor a data source kept for the plain connection's locks is
// closed only while it is still the description it kept: the program closes
// that number (code that closes descriptors it does not own) and opens a
// file of its own, or the same file again as SQLite opens it, which gets the
// number; once the plain connection is gone, the next data source's open and
// close leave the program's descriptor open.
TEST(SqliteOwnFiles, AKeptDescriptorsNumberReusedByTheProgramIsNeverClosed)
{
    for (const bool bSameFile : {false, true}) {
        SCOPED_TRACE(bSameFile ? "the same file opened again" : "a file of the program's");
        const std::string dir = FreshFolder("keptnumber");
        const std::string path = dir + "/t.tvdb", mine = dir + "/mine.txt";
        ASSERT_FALSE(tvtest::MakeRecordsFile(path).empty());
        std::ofstream(mine) << "the program's own";
        sqlite3* plain = nullptr;
        ASSERT_EQ(sqlite3_open_v2(path.c_str(), &plain, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(plain, "BEGIN IMMEDIATE; UPDATE TvDataSourceInfo SET Description = 'plain';", nullptr,
                               nullptr, nullptr),
                  SQLITE_OK);
        const int before = DescriptorsOf(path);
        {
            CTvSqliteDataSource src;
            ASSERT_TRUE(src.Open(path.c_str(), 1UL, CString()));
            EXPECT_EQ(CountOf(src), 0);
        }
        ASSERT_GT(DescriptorsOf(path), before) << "the data source keeps its descriptor of the file";
        // The highest descriptor of the file is the kept one (the plain
        // connection's came first).
        int kept = -1;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            struct stat st, file;
            const int n = std::atoi(entry.path().filename().c_str());
            if (::stat(entry.path().c_str(), &st) == 0 && ::stat(path.c_str(), &file) == 0 &&
                st.st_ino == file.st_ino && st.st_dev == file.st_dev)
                kept = std::max(kept, n);
        }
        ASSERT_GE(kept, 0);
        ASSERT_EQ(::close(kept), 0);
        const int reused = ::open((bSameFile ? path : mine).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(reused, kept) << "the program's open takes the number";
        EXPECT_EQ(sqlite3_exec(plain, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(plain);
        {
            CTvSqliteDataSource src;
            ASSERT_TRUE(src.Open(path.c_str(), 0UL, CString()));
            EXPECT_EQ(CountOf(src), 0);
        }
        char text[32] = {};
        EXPECT_EQ(::pread(reused, text, 16, 0), 16) << "the program's descriptor is still open at its number";
        EXPECT_STREQ(text, bSameFile ? "SQLite format 3" : "the program's ow");
        ::close(reused);
        EXPECT_EQ(DescriptorsOf(path), 0);
        std::filesystem::remove_all(dir);
    }
}

// Where the file system refuses locks of open file descriptions, a data
// source's connection takes SQLite's standard locks, which belong to the
// process: the open of a second data source of the file, which tries the
// file before it falls back, drops none of them, nor does its close. Inside
// the first data source's transaction (a rollback journal) the shell is
// refused, and the first data source's commit succeeds and keeps its
// record.
TEST(SqliteOwnFiles, WhereOwnLocksAreRefusedASecondDataSourceDropsNoneOfTheFirstsLocks)
{
    ASSERT_TRUE(tvtest::HasSqliteShell()) << "the sqlite3 shell is needed (scripts/deps.sh test installs it)";
    const std::string dir = FreshFolder("standardsecond");
    const std::string path = dir + "/t.tvdb";
    const std::string table = tvtest::MakeRecordsFile(path);
    ASSERT_FALSE(table.empty());
    tv::sqlite::SetOwnLocksRefused(true);
    {
        CTvSqliteDataSource first;
        ASSERT_TRUE(first.Open(path.c_str(), 0UL, CString()));
        ASSERT_TRUE(InJournalMode(first, "delete"));
        CDatasetVector* ds = Opened<CDatasetVector>(first, "T");
        ASSERT_NE(ds, nullptr);
        ASSERT_EQ(first.BeginTrans(), 1);
        long one = 1;
        ASSERT_GT(tvtest::AddRecord(ds, nullptr, "r", &one), 0);
        for (const unsigned long options : {0UL, 1UL}) {
            CTvSqliteDataSource second;
            EXPECT_TRUE(second.Open(path.c_str(), options, CString()));
            second.Close();
        }
        const std::string refused = Shell(path, ".timeout 100\nUPDATE TvDataSourceInfo SET Description = 'shell';");
        EXPECT_EQ(refused.rfind("(failed)", 0), 0u) << refused;
        tvtest::ErrorCapture errors;
        first.CommitTrans();
        EXPECT_EQ(errors.Count(), 0) << (errors.Count() ? errors.Last().text.GetString() : "");
    }
    tv::sqlite::SetOwnLocksRefused(false);
    EXPECT_EQ(Shell(path, "UPDATE TvDataSourceInfo SET Description = 'shell';"), "");
    EXPECT_EQ(Shell(path, "SELECT COUNT(*), SUM(Value) FROM " + table + ";"), "1|1");
    EXPECT_EQ(Shell(path, "SELECT Description FROM TvDataSourceInfo;"), "shell");
    std::filesystem::remove_all(dir);
}

// A program holds a plain SQLite connection of its own on the file (SQLite's
// default file layer, whose record locks belong to the process) and closes
// a read-write data source of it, then forks a daemon the usual way (fork,
// setsid, fork, every descriptor closed). The daemon opens 64 files of its
// own, which take the lowest numbers (those of the program's connections
// among them), and a data source of the file: it opens at once, the first
// time, and appends; each of the 64 files holds exactly the daemon's own
// lines, and the file holds every record, sound. In write-ahead-log mode and
// in a rollback journal, with and without the program's own connection.
TEST(SqliteOwnFiles, ADaemonOpensTheProgramsFileAfreshAndWritesOnlyItsOwnFiles)
{
    ASSERT_TRUE(tvtest::HasSqliteShell()) << "the sqlite3 shell is needed (scripts/deps.sh test installs it)";
    const std::string dir = FreshFolder("daemonafresh");
    const std::string path = dir + "/t.tvdb", status = dir + "/status";
    for (const char* mode : {"wal", "delete"}) {
        for (const bool bOwnConnection : {true, false}) {
            SCOPED_TRACE(std::string(mode) + (bOwnConnection ? ", the program's own connection open" : ", none"));
            std::filesystem::remove_all(dir);
            std::filesystem::create_directories(dir);
            const std::string table = tvtest::MakeRecordsFile(path);
            ASSERT_FALSE(table.empty());
            const pid_t program = fork();
            ASSERT_GE(program, 0);
            if (program == 0) {
                {
                    CTvSqliteDataSource first;
                    if (!first.Open(path.c_str(), 0UL, CString()) || !InJournalMode(first, mode))
                        _exit(1);
                }
                sqlite3* own = nullptr;
                if (bOwnConnection &&
                    (sqlite3_open_v2(path.c_str(), &own, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
                     sqlite3_exec(own, ("SELECT COUNT(*) FROM " + table).c_str(), nullptr, nullptr, nullptr) !=
                         SQLITE_OK))
                    _exit(2);
                {
                    CTvSqliteDataSource editor;
                    long one = 1;
                    if (!editor.Open(path.c_str(), 0UL, CString()) ||
                        tvtest::AddRecord(Opened<CDatasetVector>(editor, "T"), nullptr, "program", &one) != 1)
                        _exit(3);
                }
                const pid_t first = fork();
                if (first == 0) {
                    ::setsid();
                    if (fork() != 0)
                        _exit(0);
                    // The daemon.
                    ::close_range(0, ~0U, 0);
                    std::vector<int> files;
                    for (int i = 0; i < 64; ++i)
                        files.push_back(::open((dir + "/log" + std::to_string(i)).c_str(),
                                               O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
                    const auto start = std::chrono::steady_clock::now();
                    int result = 0;
                    tvtest::LogCapture log;
                    tvtest::ErrorCapture errors;
                    {
                        CTvSqliteDataSource mine;
                        long two = 2;
                        if (!mine.Open(path.c_str(), 0UL, CString()))
                            result = 1;
                        else if (SecondsSince(start) > 1)
                            result = 2;
                        else if (tvtest::AddRecord(Opened<CDatasetVector>(mine, "T"), nullptr, "daemon", &two) != 2)
                            result = 3;
                    }
                    for (size_t i = 0; i < files.size(); ++i) {
                        const std::string line = "daemon's file " + std::to_string(i) + "\n";
                        if (::write(files[i], line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                            result = result ? result : 4;
                    }
                    std::ofstream(status) << result << (result ? " " + log.Texts() : std::string());
                    _exit(0);
                }
                waitpid(first, nullptr, 0);
                // The program lives on, its own connection open, until the
                // daemon is done.
                for (int tenths = 0; tenths < 300 && !std::filesystem::exists(status); ++tenths)
                    ::usleep(100000);
                sqlite3_close(own);
                _exit(0);
            }
            int code = 0;
            ASSERT_TRUE(WaitOrKill(program, 60, code));
            ASSERT_TRUE(WIFEXITED(code) && WEXITSTATUS(code) == 0) << "the program failed: " << WEXITSTATUS(code);
            EXPECT_EQ(Contents(status), "0")
                << "1: the daemon's open failed, 2: it waited, 3: its append failed, 4: a write to its files";
            for (int i = 0; i < 64; ++i)
                EXPECT_EQ(Contents(dir + "/log" + std::to_string(i)), "daemon's file " + std::to_string(i) + "\n");
            EXPECT_EQ(Shell(path, "PRAGMA integrity_check;"), "ok");
            EXPECT_EQ(Shell(path, "SELECT COUNT(*), SUM(Value) FROM " + table + ";"), "2|3");
        }
    }
    std::filesystem::remove_all(dir);
}

namespace {

std::atomic<bool> g_bLeaseBroken{false};
void NoteLeaseBreak(int) { g_bLeaseBroken = true; }

// In a process of its own: takes a read lease on the file (as a file server
// or a sync tool may) and says so ("leased\n", or "no lease\n" where the
// system refuses one); once the system asks for it, gives it up 0.3 s
// later.
[[noreturn]] void HoldALease(const std::string& path, const Pipe& told)
{
    struct sigaction sa = {};
    sa.sa_handler = NoteLeaseBreak;
    ::sigaction(SIGIO, &sa, nullptr);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fcntl(fd, F_SETLEASE, F_RDLCK) != 0) {
        told.Say("no lease");
        _exit(0);
    }
    told.Say("leased");
    for (int ms = 0; ms < 20000 && !g_bLeaseBroken; ++ms)
        ::usleep(1000);
    ::usleep(300000);
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    _exit(0);
}

// The first line a pipe gives, without its end.
std::string ReadLine(const Pipe& pipe)
{
    std::string line;
    char c;
    while (::read(pipe.fds[0], &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

}  // namespace

// Another process holds a read lease on the data source's file and gives it
// up 0.3 s after the system asked it to: a read-write open waits for that,
// as a plain open does, and then opens and appends. With a FIFO at the
// journal's name besides, the open that waited for the lease is refused
// within a second after, naming the FIFO.
TEST(SqliteOwnFiles, AnOpenWaitsForAnotherProcessToGiveUpItsLease)
{
    const std::string dir = FreshFolder("lease");
    const std::string path = dir + "/t.tvdb";
    ASSERT_FALSE(tvtest::MakeRecordsFile(path).empty());
    for (const bool bFifo : {false, true}) {
        SCOPED_TRACE(bFifo ? "a FIFO at the journal's name" : "the file alone");
        if (bFifo) {
            ASSERT_EQ(::mkfifo((path + "-journal").c_str(), 0644), 0);
        }
        Pipe told;
        const pid_t holder = fork();
        ASSERT_GE(holder, 0);
        if (holder == 0)
            HoldALease(path, told);
        const std::string said = ReadLine(told);
        if (said != "leased") {
            waitpid(holder, nullptr, 0);
            GTEST_SKIP() << "the system gives no lease on " << path;
        }
        tvtest::ErrorCapture errors;
        tvtest::LogCapture log;
        const auto start = std::chrono::steady_clock::now();
        CTvSqliteDataSource src;
        const bool opened = src.Open(path.c_str(), 0UL, CString()) != 0;
        const double seconds = SecondsSince(start);
        int code = 0;
        EXPECT_TRUE(WaitOrKill(holder, 30, code));
        EXPECT_GE(seconds, 0.25) << "the open did not wait for the lease";
        if (!bFifo) {
            ASSERT_TRUE(opened) << log.Texts();
            EXPECT_LT(seconds, 5);
            long one = 1;
            EXPECT_EQ(tvtest::AddRecord(Opened<CDatasetVector>(src, "T"), nullptr, "r", &one), 1);
        } else {
            EXPECT_FALSE(opened);
            EXPECT_LT(seconds, 1.3);
            EXPECT_TRUE(errors.Has(13105));
            const std::string logged = log.Texts(32004);
            EXPECT_NE(logged.find(path + "-journal"), std::string::npos) << logged;
            EXPECT_NE(logged.find("FIFO"), std::string::npos) << logged;
        }
    }
    std::filesystem::remove_all(dir);
}

// While another thread of the program holds the lock over the program's
// data source files again and again (as one that opens and closes data
// sources without end does; where the build's allocator allows, one that
// does so), the program forks children that each try a text export onto
// the name of the program's open data source file: every child refuses it
// (the program's data sources are known in every child), and the file
// stays whole with its 50 records.
TEST(SqliteOwnFiles, EveryChildRefusesToWriteTheProgramsOpenFile)
{
    ASSERT_TRUE(tvtest::HasSqliteShell()) << "the sqlite3 shell is needed (scripts/deps.sh test installs it)";
    const std::string dir = FreshFolder("childexport");
    const std::string path = dir + "/t.tvdb", other = dir + "/other.tvdb", source = dir + "/source.tvdb";
    const std::string table = tvtest::MakeRecordsFile(path);
    ASSERT_FALSE(table.empty());
    ASSERT_FALSE(tvtest::MakeRecordsFile(other).empty());
    ASSERT_FALSE(tvtest::MakeRecordsFile(source).empty());
    {
        CTvSqliteDataSource src;
        ASSERT_TRUE(src.Open(path.c_str(), 0UL, CString()));
        CDatasetVector* ds = Opened<CDatasetVector>(src, "T");
        ASSERT_TRUE(src.BeginTrans());
        for (long k = 1; k <= 50; ++k)
            ASSERT_EQ(tvtest::AddRecord(ds, nullptr, "r", &k), k);
        src.CommitTrans();
    }
    for (const bool bOpening : {false, true}) {
        if (bOpening && kSanitizerAllocator)
            continue;
        SCOPED_TRACE(bOpening ? "the thread opens and closes data sources" : "the thread holds the lock");
        const pid_t program = fork();
        ASSERT_GE(program, 0);
        if (program == 0) {
            CTvSqliteDataSource main;
            if (!main.Open(path.c_str(), 0UL, CString()) || CountOf(main) != 50)
                _exit(100);
            std::atomic<bool> stop{false};
            std::atomic<bool> started{false};
            std::thread busy([&] {
                for (; !stop.load(); started = true) {
                    if (bOpening) {
                        CTvSqliteDataSource src;
                        src.Open(other.c_str(), 0UL, CString());
                    } else {
                        tv::CallHoldingDataSourceFiles([] { ::usleep(300); });
                    }
                }
            });
            // (The thread started: the sanitizer build's allocator is not
            // to be copied while it sets up the new thread.)
            while (!started.load())
                std::this_thread::yield();
            int written = 0, hung = 0;
            for (int i = 0; i < (bOpening ? 300 : 100); ++i) {
                const pid_t child = fork();
                if (child == 0) {
                    CTvSqliteDataSource src;
                    CDatasetVector* ds =
                        src.Open(source.c_str(), 0UL, CString()) ? Opened<CDatasetVector>(src, "T") : nullptr;
                    CTvRecordset* rs = ds ? ds->Query(CTvQueryDef()) : nullptr;
                    CString file(path.c_str());
                    CRect2D rc;
                    double count = 0;
                    const int done = rs ? rs->Export2Txt(file, ExportTextV1, rc, count, 0, 0, ",") : 1;
                    _exit(done == 0 ? 0 : 1);
                }
                int code = 0;
                if (child < 0 || !WaitOrKill(child, 10, code))
                    ++hung;
                else if (!WIFEXITED(code) || WEXITSTATUS(code) != 0)
                    ++written;
            }
            stop = true;
            busy.join();
            _exit(CountOf(main) != 50 ? 101 : std::min(written + 10 * hung, 99));
        }
        int code = 0;
        ASSERT_TRUE(WaitOrKill(program, 240, code));
        EXPECT_TRUE(WIFEXITED(code) && WEXITSTATUS(code) == 0)
            << "status " << WEXITSTATUS(code) << " (ones: children that wrote, tens: children that waited, 100 on: "
            << "the program's own reads)";
        EXPECT_EQ(Shell(path, "PRAGMA integrity_check;"), "ok");
        EXPECT_EQ(Shell(path, "SELECT COUNT(*) FROM " + table + ";"), "50");
    }
    std::filesystem::remove_all(dir);
}

// Children forked by a thread that noted an engine failure just before (a
// query naming a field that does not exist) call exit() while a static
// object holds the data source they inherited, in write-ahead-log mode and
// in a rollback journal with the program inside a write transaction: every
// child ends with status 0.
TEST(SqliteOwnFiles, ChildrenThatExitWithAnInheritedDataSourceEndWell)
{
    const std::string dir = FreshFolder("childexit");
    const std::string path = dir + "/t.tvdb";
    for (const char* mode : {"wal", "delete"}) {
        SCOPED_TRACE(mode);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        ASSERT_FALSE(tvtest::MakeRecordsFile(path).empty());
        const pid_t program = fork();
        ASSERT_GE(program, 0);
        if (program == 0) {
            g_pProgramsSource.reset(new CTvSqliteDataSource);
            CTvSqliteDataSource& editor = *g_pProgramsSource;
            CDatasetVector* ds = nullptr;
            if (!editor.Open(path.c_str(), 0UL, CString()) || !InJournalMode(editor, mode) ||
                !(ds = Opened<CDatasetVector>(editor, "T")))
                _exit(100);
            long one = 1;
            if (std::string(mode) == "delete" &&
                (!editor.BeginTrans() || tvtest::AddRecord(ds, nullptr, "r", &one) != 1))
                _exit(101);
            int failed = 0;
            for (int i = 0; i < 10; ++i) {
                CTvQueryDef misspelt;
                misspelt.m_strFilter = "Valeu = 1";
                if (CTvRecordset* rs = ds->Query(misspelt))
                    ds->ReleaseRecordset(rs);
                const pid_t child = fork();
                if (child == 0)
                    std::exit(0);
                // (A child's exit takes half a second in the sanitizer
                // build, many times that on a busy machine: a generous bound
                // that still catches one that waits for ever.)
                int code = 0;
                failed += child < 0 || !WaitOrKill(child, 60, code) || !WIFEXITED(code) || WEXITSTATUS(code) != 0;
            }
            _exit(failed);
        }
        int code = 0;
        ASSERT_TRUE(WaitOrKill(program, 900, code));
        EXPECT_TRUE(WIFEXITED(code) && WEXITSTATUS(code) == 0)
            << "status " << WEXITSTATUS(code) << " (children that did not end with 0; 100 on: the program)";
    }
    std::filesystem::remove_all(dir);
}


// Children forked while another thread of the program is inside SQLite (it
// holds one of SQLite's own locks in turn: its allocator's, its page
// cache's, its random numbers', its list of file systems'; and, where the
// build's allocator allows, it opens, queries and closes data sources) each
// open a data source afresh, query it, log and close it, all within 10 s.
TEST(SqliteOwnFiles, ChildrenForkedWhileAnotherThreadUsesSqliteOpenAfresh)
{
    const std::string dir = FreshFolder("childopen");
    const std::string other = dir + "/other.tvdb", mine = dir + "/mine.tvdb";
    ASSERT_FALSE(tvtest::MakeRecordsFile(other).empty());
    ASSERT_FALSE(tvtest::MakeRecordsFile(mine).empty());
    for (const bool bOpening : {false, true}) {
        if (bOpening && kSanitizerAllocator)
            continue;
        SCOPED_TRACE(bOpening ? "the thread opens and queries" : "the thread holds SQLite's locks");
        const pid_t program = fork();
        ASSERT_GE(program, 0);
        if (program == 0) {
            std::atomic<bool> stop{false};
            std::atomic<bool> started{false};
            std::thread using_([&] {
                const int ids[] = {SQLITE_MUTEX_STATIC_MEM, SQLITE_MUTEX_STATIC_MAIN, SQLITE_MUTEX_STATIC_PMEM,
                                   SQLITE_MUTEX_STATIC_PRNG, SQLITE_MUTEX_STATIC_VFS1, SQLITE_MUTEX_STATIC_LRU};
                for (int k = 0; !stop.load(); ++k, started = true) {
                    if (bOpening) {
                        CTvSqliteDataSource src;
                        if (src.Open(other.c_str(), 0UL, CString()))
                            CountOf(src);
                        continue;
                    }
                    sqlite3_mutex* m = sqlite3_mutex_alloc(ids[k % 6]);
                    sqlite3_mutex_enter(m);
                    ::usleep(500);
                    sqlite3_mutex_leave(m);
                }
            });
            // (As in the test above: the thread has started.)
            while (!started.load())
                std::this_thread::yield();
            int failed = 0;
            for (int i = 0; i < 40; ++i) {
                const pid_t child = fork();
                if (child == 0) {
                    CTvSqliteDataSource src;
                    const bool ok = src.Open(mine.c_str(), 0UL, CString()) && CountOf(src) == 0;
                    TvGetLogManageObj()->StoreItem(CString("child"), TV_LOG_RESOURCE);
                    src.Close();
                    _exit(ok ? 0 : 1);
                }
                int code = 0;
                failed += child < 0 || !WaitOrKill(child, 10, code) || !WIFEXITED(code) || WEXITSTATUS(code) != 0;
            }
            stop = true;
            using_.join();
            _exit(std::min(failed, 100));
        }
        int code = 0;
        ASSERT_TRUE(WaitOrKill(program, 500, code));
        EXPECT_TRUE(WIFEXITED(code) && WEXITSTATUS(code) == 0) << WEXITSTATUS(code) << " children waited or failed";
    }
    std::filesystem::remove_all(dir);
}

// A fork does not wait for a thread that waits inside SQLite: a plain
// SQLite connection of the program (SQLite's default file layer) opens the
// shared-memory file beside its database, a FIFO that nobody writes, and
// waits there holding SQLite's lock of its file layer. The program forks
// within 2 s; the child opens and queries a data source of the engine
// (which needs nothing of that layer), and refuses, with the reason, a data
// source that would go through that layer (a file system that refuses the
// engine's locks) rather than wait for ever.
TEST(SqliteOwnFiles, AForkDoesNotWaitForAThreadThatWaitsInsideSqlite)
{
    const std::string dir = FreshFolder("forkwaiting");
    const std::string waiting = dir + "/waiting.tvdb", mine = dir + "/mine.tvdb";
    const std::string table = tvtest::MakeRecordsFile(waiting);
    ASSERT_FALSE(table.empty());
    ASSERT_FALSE(tvtest::MakeRecordsFile(mine).empty());
    {
        CTvSqliteDataSource src;
        ASSERT_TRUE(src.Open(waiting.c_str(), 0UL, CString()));
        ASSERT_TRUE(InJournalMode(src, "wal"));
    }
    std::filesystem::remove(waiting + "-shm");
    ASSERT_EQ(::mkfifo((waiting + "-shm").c_str(), 0600), 0);
    const pid_t program = fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        std::thread plain([&] {
            sqlite3* db = nullptr;
            const std::string uri = "file:" + waiting + "?readonly_shm=1";
            if (sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI, nullptr) == SQLITE_OK)
                (void)sqlite3_exec(db, ("SELECT COUNT(*) FROM " + table).c_str(), nullptr, nullptr, nullptr);
            sqlite3_close(db);
        });
        // The thread waits in the open of the FIFO once it holds the lock.
        sqlite3_mutex* layer = sqlite3_mutex_alloc(SQLITE_MUTEX_STATIC_VFS1);
        int waited = 0;
        for (; waited < 500; ++waited, ::usleep(10000)) {
            if (sqlite3_mutex_try(layer) != SQLITE_OK)
                break;
            sqlite3_mutex_leave(layer);
        }
        int code = waited < 500 ? 0 : 10;
        const auto before = std::chrono::steady_clock::now();
        const pid_t child = code ? -1 : fork();
        if (child == 0) {
            CTvSqliteDataSource src;
            const bool ok = src.Open(mine.c_str(), 0UL, CString()) && CountOf(src) == 0;
            src.Close();
            tvtest::LogCapture log;
            tv::sqlite::SetOwnLocksRefused(true);
            CTvSqliteDataSource refused;
            const bool opened = refused.Open(mine.c_str(), 0UL, CString());
            const bool reason = log.Texts(IDS_TVSQLITE_FILE_UNUSABLE).find("VFS1") != std::string::npos;
            _exit(!ok ? 1 : opened ? 2 : !reason ? 3 : 0);
        }
        if (!code && SecondsSince(before) > 2)
            code = 11;
        int status = 0;
        if (child > 0 && (!WaitOrKill(child, 20, status) || !WIFEXITED(status)))
            code = 12;
        else if (child > 0)
            code = code ? code : WEXITSTATUS(status);
        // A writer lets the thread's open go on.
        const int writer = ::open((waiting + "-shm").c_str(), O_WRONLY | O_NONBLOCK);
        plain.join();
        if (writer >= 0)
            ::close(writer);
        _exit(code);
    }
    int status = 0;
    ASSERT_TRUE(WaitOrKill(program, 60, status)) << "the program's fork waited";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the child could not use the engine, 2 or 3: it opened through the "
                                         "torn layer or gave no reason, 10: the thread never waited, 11: the fork "
                                         "took more than 2 s, 12: the child waited";
    std::filesystem::remove_all(dir);
}

// Forks beside a thread that opens, walks and closes data sources, with
// SQLite's shared cache on (a program's or another library's choice: SQLite
// then holds a lock of its own across the engine's opens; before, the fork
// and the open waited for each other within tens of forks) and off: 300 and
// 100 forks, none waits, every child ends (and where the build's allocator
// allows it, every tenth opens and walks a data source of the file).
TEST(SqliteOwnFiles, ForksBesideAThreadThatOpensDataSourcesNeverWait)
{
    const std::string dir = FreshFolder("forkshared");
    const std::string path = dir + "/t.tvdb";
    ASSERT_FALSE(tvtest::MakeRecordsFile(path).empty());
    for (const bool bShared : {true, false}) {
        SCOPED_TRACE(bShared ? "shared cache" : "private caches");
        const pid_t program = fork();
        ASSERT_GE(program, 0);
        if (program == 0) {
            sqlite3_enable_shared_cache(bShared ? 1 : 0);
            std::atomic<bool> stop{false};
            std::atomic<long> walks{0};
            std::thread opening([&] {
                while (!stop.load()) {
                    CTvSqliteDataSource src;
                    if (src.Open(path.c_str(), 0UL, CString()) && CountOf(src) == 0)
                        ++walks;
                }
            });
            while (walks.load() == 0)
                std::this_thread::yield();
            int failed = 0;
            for (int i = 0; i < (bShared ? 300 : 100); ++i) {
                const pid_t child = fork();
                if (child == 0) {
                    // (The sanitizer build's allocator may be held by the
                    // other thread as it forked: its children allocate
                    // nothing. Elsewhere every tenth child uses the engine.)
                    if (kSanitizerAllocator || i % 10 != 0)
                        _exit(0);
                    CTvSqliteDataSource src;
                    _exit(src.Open(path.c_str(), 0UL, CString()) && CountOf(src) == 0 ? 0 : 1);
                }
                int status = 0;
                failed += child < 0 || !WaitOrKill(child, 20, status) || !WIFEXITED(status) || WEXITSTATUS(status);
            }
            stop = true;
            opening.join();
            _exit(std::min(failed, 100));
        }
        int status = 0;
        ASSERT_TRUE(WaitOrKill(program, 300, status)) << "a fork waited";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << WEXITSTATUS(status) << " children failed";
    }
    std::filesystem::remove_all(dir);
}

// The engine makes and writes the files beside a data source's file as
// SQLite's own programs do: a log or journal it makes takes the database
// file's permissions and, where the process may give it (root), its owner;
// and on a full disk a write fails with SQLite's "database or disk is full",
// the records committed before kept and the file sound.
TEST(SqliteOwnFiles, TheFilesBesideADataSourcesFileAreMadeAndWrittenAsSqlitesOwnAre)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root may give a file away and mount a small file system";
    const std::string dir = FreshFolder("filelayer");
    const std::string path = dir + "/t.tvdb";
    {
        SCOPED_TRACE("the modes and owners of the files made");
        ASSERT_FALSE(tvtest::MakeRecordsFile(path).empty());
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
        const auto modeAndOwner = [](const std::string& name) {
            struct stat st;
            if (::stat(name.c_str(), &st) != 0)
                return std::string("none");
            char text[64];
            std::snprintf(text, sizeof text, "%o %u:%u", static_cast<unsigned>(st.st_mode & 07777),
                          static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_gid));
            return std::string(text);
        };
        const mode_t mask = ::umask(022);
        CTvSqliteDataSource src;
        ASSERT_TRUE(src.Open(path.c_str(), 0UL, CString()));
        ASSERT_TRUE(InJournalMode(src, "wal"));
        long one = 1;
        ASSERT_EQ(tvtest::AddRecord(Opened<CDatasetVector>(src, "T"), nullptr, "r", &one), 1);
        EXPECT_EQ(modeAndOwner(path + "-wal"), "640 65534:65534");
        EXPECT_EQ(modeAndOwner(path + "-shm"), "640 65534:65534");
        ASSERT_TRUE(InJournalMode(src, "delete"));
        ASSERT_TRUE(src.BeginTrans());
        long two = 2;
        ASSERT_EQ(tvtest::AddRecord(Opened<CDatasetVector>(src, "T"), nullptr, "r", &two), 2);
        EXPECT_EQ(modeAndOwner(path + "-journal"), "640 65534:65534");
        src.CommitTrans();
        ::umask(mask);
    }
    {
        SCOPED_TRACE("a full disk");
        Pipe told;
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(told.fds[0]);
            const std::string small = dir + "/small";
            std::filesystem::create_directories(small);
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") != 0) {
                told.Say("no mount");
                _exit(0);
            }
            const std::string full = small + "/t.tvdb";
            const std::string table = tvtest::MakeRecordsFile(full);
            tvtest::LogCapture log;
            long committed = 0;
            {
                CTvSqliteDataSource src;
                CDatasetVector* ds = src.Open(full.c_str(), 0UL, CString()) ? Opened<CDatasetVector>(src, "T") : nullptr;
                const std::string text(1000, 'x');
                for (long k = 1; ds && k <= 1000; ++k) {
                    if (tvtest::AddRecord(ds, nullptr, text.c_str(), &k) != k)
                        break;
                    committed = k;
                }
            }
            told.Say(std::string("committed ") + (committed > 0 && committed < 1000 ? "some" : std::to_string(committed)));
            told.Say(log.Texts().find("database or disk is full") != std::string::npos ? "full" : "said: " + log.Texts());
            std::string out;
            tvtest::RunSqliteShell(full, "PRAGMA integrity_check; SELECT COUNT(*) = " + std::to_string(committed) +
                                             " FROM " + table + ";",
                                   &out);
            told.Say(out == "ok\n1\n" ? "sound" : "shell: " + out);
            _exit(0);
        }
        told.CloseWrite();
        int code = 0;
        ASSERT_TRUE(WaitOrKill(child, 120, code));
        const std::string said = told.ReadToEnd();
        if (said == "no mount\n")
            GTEST_SKIP() << "no file system can be mounted here";
        EXPECT_EQ(said, "committed some\nfull\nsound\n");
    }
    std::filesystem::remove_all(dir);
}
