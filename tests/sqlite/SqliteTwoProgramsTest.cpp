// Two programs on one data source file: the library and the sqlite3 shell
// (a process of its own), in write-ahead-log mode and in a rollback
// journal; and two data sources of one program on one file, which exclude
// each other's writes as two programs do.
#include "support/TvTestEngine.h"
#include "support/TvTestFileStore.h"
#include "support/TvTestPeer.h"
#include "support/TvTestRaster.h"
#include "support/TvTestSupport.h"

#include "datamodel/TvEventProperty.h"
#include "datamodel/TvMetadata.h"
#include "engines/sqlite/TvSqliteInternal.h"

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

namespace {

enum class Journal { Wal, Rollback };

// The file of one row in one journal mode: the dataset "T" (no geometry;
// fields Name and Value) with 20 records of Value 1 to 20 that the shell
// wrote ("20|210": their count and the sum of their Values).
struct FileCase {
    std::string dir;
    std::string path;
    std::string table;  // the dataset's table in the file
    Journal journal;
};

// The lines the shell printed, joined by ", ", without the last line end.
std::string Lines(std::string out)
{
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    for (size_t at; (at = out.find('\n')) != std::string::npos;)
        out.replace(at, 1, ", ");
    return out;
}

// Runs the SQL in the sqlite3 shell on the file, with the busy timeout
// given, and waits for the shell to end (it closes the file). What it
// printed, its error messages included (its standard error goes with its
// output); "busy (database is locked)" when it failed on a lock another
// connection held, "(failed) ..." when it failed otherwise.
std::string Shell(const std::string& path, const std::string& sql, int nTimeoutMs = 5000)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "(failed) no pipe";
    const std::string timeout = ".timeout " + std::to_string(nTimeoutMs);
    const pid_t child = fork();
    if (child == 0) {
        // The SQL comes as an argument: the shell reads no input.
        const int none = open("/dev/null", O_RDONLY);
        dup2(none, 0);
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        execlp("sqlite3", "sqlite3", "-batch", "-bail", "-cmd", timeout.c_str(), path.c_str(), sql.c_str(),
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buf[512];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    const bool ended = child > 0 && waitpid(child, &status, 0) == child;
    if (ended && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return Lines(out);
    if (out.find("database is locked") != std::string::npos)
        return "busy (database is locked)";
    return "(failed) " + Lines(out);
}

// "in" for a write of the shell that printed nothing.
std::string ShellWrite(const std::string& path, const std::string& sql, int nTimeoutMs = 5000)
{
    const std::string out = Shell(path, sql, nTimeoutMs);
    return out.empty() ? "in" : out;
}

// The records of the file and the sum of their Values as the shell reads
// them, and its integrity check: "20|210, ok".
std::string FileState(const FileCase& f)
{
    return Shell(f.path, "SELECT COUNT(*), SUM(Value) FROM " + f.table + "; PRAGMA integrity_check;");
}

// The files beside the data source file: "-wal -shm", "-journal" or "none".
std::string Beside(const FileCase& f)
{
    std::string files;
    for (const char* suffix : {"-wal", "-shm", "-journal"})
        if (std::filesystem::exists(f.path + suffix))
            files += (files.empty() ? "" : " ") + std::string(suffix);
    return files.empty() ? "none" : files;
}

// A fresh file for the case (see FileCase); false when it cannot be made.
bool MakeFile(FileCase& f)
{
    std::filesystem::remove_all(f.dir);
    std::filesystem::create_directories(f.dir);
    {
        CTvSqliteDataSource src;
        if (!src.Create(f.path.c_str(), 0, CString()))
            return false;
        CDatasetVector* ds = src.CreateDatasetVector("T", CElemDatasetInfo::Tabular, 0, CRect2D());
        if (!ds || !ds->CreateField("Name", dbText, 20, 0) || !ds->CreateField("Value", dbLong, 4, 0))
            return false;
        f.table = "TvDt" + std::to_string(ds->GetID());
    }
    const std::string seed =
        "INSERT INTO " + f.table + " (Name, Value) SELECT 'seed', value FROM generate_series(1, 20);";
    if (f.journal == Journal::Rollback)
        return Shell(f.path, "PRAGMA journal_mode=DELETE; " + seed) == "delete";
    return Shell(f.path, seed).empty();
}

// The journal mode of the data source's connection ("wal", "delete").
std::string JournalOf(CTvSqliteDataSource& src)
{
    tv::sqlite::Statement st(tv::sqlite::SourceInternals::GetDb(src), "PRAGMA journal_mode");
    return st.Ok() && st.Step() == SQLITE_ROW ? tvtest::Utf8(st.ColumnText(0)) : std::string("(none)");
}

// The open dataset "T" of a data source, or null.
CDatasetVector* TableOf(CTvSqliteDataSource& src)
{
    auto* ds = dynamic_cast<CDatasetVector*>(src.GetDataset("T"));
    return ds && ds->Open() ? ds : nullptr;
}

// Opens the file read-write in the library. A read-write open puts a file
// in a rollback journal back into write-ahead-log mode when no other
// connection reads it; in a rollback journal the shell reads the file
// during the open, so that the open keeps the journal (its switch waits
// for the shell's read and gives up after the busy timeout). False when it
// does not open, or its connection is not in the case's journal mode.
bool OpenWriter(CTvSqliteDataSource& src, const FileCase& f)
{
    tvtest::SqliteShellSession reading;
    if (f.journal == Journal::Rollback &&
        (!reading.Start(f.path) || !reading.Run("BEGIN; SELECT COUNT(*) FROM " + f.table + ";")))
        return false;
    const bool opened = src.Open(f.path.c_str(), 0UL, CString()) != 0;
    reading.End();
    return opened && TableOf(src) && JournalOf(src) == (f.journal == Journal::Wal ? "wal" : "delete");
}

// Opens the file read-only in the library (the journal mode stays as it is).
bool OpenReader(CTvSqliteDataSource& src, const FileCase& f)
{
    return src.Open(f.path.c_str(), 1UL, CString()) && TableOf(src);
}

// What an append of a record (Value nValue) by the library answers: "in";
// "busy after the wait" when it failed (13262) after the busy timeout with
// a log item that names the file and SQLite's reason ("database is
// locked"), "busy at once" when it did so without waiting; anything else as
// it came.
std::string Append(CDatasetVector* ds, long nValue, const FileCase& f)
{
    tvtest::ErrorCapture errors;
    tvtest::LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    const long id = tvtest::AddRecord(ds, nullptr, "lib", &nValue);
    const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - start;
    const std::string texts = log.Texts();
    if (id > 0 && errors.Count() == 0)
        return "in";
    if (id < 0 && errors.Has(13262) && texts.find("database is locked") != std::string::npos &&
        texts.find(f.path) != std::string::npos)
        return waited.count() >= 1.5 ? "busy after the wait" : "busy at once";
    std::string ids;
    for (const auto& r : errors.Records())
        ids += std::to_string(r.id) + " ";
    return "answered " + std::to_string(id) + ", posted " + ids + "logged " + texts;
}

// A walk of the library through the records of the dataset, which calls
// during (when given) once it has handed out nDuring records:
// "<records>/<sum of Value>", followed by ", then failed (...)" when a step
// failed; "refused (...)" when the query gives no recordset. What failed
// says "13139, 32007 names the file" when 13139 was posted with a log item
// 32007 naming the file.
std::string Walk(CDatasetVector* ds, const FileCase& f, const std::function<void()>& during = {},
                 long nDuring = 10)
{
    tvtest::ErrorCapture errors;
    tvtest::LogCapture log;
    CTvRecordset* rs = ds->Query(CTvQueryDef());
    std::string walk = "refused";
    if (rs) {
        long n = 0, sum = 0, handed = 0;
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
            COleVariant v;
            if (rs->GetFieldValue("Value", v)) {
                ++n;
                sum += v.lVal;
            }
            if (during && ++handed == nDuring)
                during();
        }
        ds->ReleaseRecordset(rs);
        walk = std::to_string(n) + "/" + std::to_string(sum);
        if (errors.Count() > 0)
            walk += ", then failed";
    }
    if (errors.Count() > 0) {
        const std::string named = log.Texts(IDS_TVSQLITE_FILE_CHANGED);
        walk += errors.Has(13139) && named.find(f.path) != std::string::npos
                    ? " (13139, 32007 names the file)"
                    : " (" + std::to_string(errors.Last().id) + "; " + log.Texts() + ")";
    } else if (!rs) {
        walk += " (nothing posted)";
    }
    return walk;
}

// A library call that commits: "ok" when it posted nothing.
std::string Quietly(const std::function<void()>& call)
{
    tvtest::ErrorCapture errors;
    tvtest::LogCapture log;
    call();
    return errors.Count() == 0 ? "ok" : "posted " + std::to_string(errors.Last().id) + ": " + log.Texts();
}

// The rows: what one of the two programs does while the other uses the file.

std::string OpenBesideTheShell(FileCase& f)
{
    std::string answer;
    {
        CTvSqliteDataSource alone;
        if (!alone.Open(f.path.c_str(), 0UL, CString()))
            return "no open";
        answer = "alone: " + JournalOf(alone);
    }
    if (f.journal == Journal::Rollback && Shell(f.path, "PRAGMA journal_mode=DELETE;") != "delete")
        return answer + "; the shell cannot switch the journal back";
    tvtest::SqliteShellSession reading;
    if (!reading.Start(f.path) || !reading.Run("BEGIN; SELECT COUNT(*) FROM " + f.table + ";"))
        return answer + "; no shell";
    CTvSqliteDataSource beside;
    {
        tvtest::ErrorCapture errors;
        if (!beside.Open(f.path.c_str(), 0UL, CString()))
            return answer + "; no open beside the shell's read";
        answer += "; beside the shell's read: " + JournalOf(beside);
        if (errors.Count() > 0)
            answer += " (posted " + std::to_string(errors.Last().id) + ")";
    }
    reading.End();
    CDatasetVector* ds = TableOf(beside);
    answer += "; append: " + (ds ? Append(ds, 1000, f) : "no dataset");
    beside.Close();
    return answer + "; file: " + FileState(f);
}

std::string ShellWritesDuringAWalk(FileCase& f)
{
    CTvSqliteDataSource reader;
    if (!OpenReader(reader, f))
        return "no open";
    CDatasetVector* ds = TableOf(reader);
    std::string during;
    const std::string walk = Walk(ds, f, [&]() {
        during = ShellWrite(f.path, "INSERT INTO " + f.table + " (Name, Value) VALUES ('shell', 1000);", 200);
    });
    const std::string after = ShellWrite(f.path, "INSERT INTO " + f.table + " (Name, Value) VALUES ('shell', 2000);");
    return "shell during the walk: " + during + "; walk: " + walk + "; shell after: " + after +
           "; next walk: " + Walk(ds, f);
}

// What the shell's checkpoint of the log (TRUNCATE: it copies the whole
// log into the file and empties it, or stops where a reader still reads
// the file as it was) answers: "whole", "stops at a reader", "no log" (a
// rollback journal).
std::string Checkpoint(const FileCase& f)
{
    const std::string out = Shell(f.path, "PRAGMA wal_checkpoint(TRUNCATE);", 200);
    const size_t bar = out.find('|');
    if (bar == std::string::npos || out.find('|', bar + 1) == std::string::npos)
        return out;
    if (out.compare(bar + 1, 3, "-1|") == 0)
        return "no log";
    return out.compare(0, bar, "1") == 0 ? "stops at a reader" : "whole";
}

// The shell writes, closes and checkpoints the log between two queries of
// an analysis of the library, which reads through a read-only open, or
// (bWriter) a read-write one.
std::string ShellWritesDuringAnAnalysis(FileCase& f, bool bWriter)
{
    CTvSqliteDataSource reader;
    if (!(bWriter ? OpenWriter(reader, f) : OpenReader(reader, f)))
        return "no open";
    CDatasetVector* ds = TableOf(reader);
    if (!reader.BeginReadTrans())
        return "no read transaction";
    const std::string first = Walk(ds, f);
    const std::string shell = ShellWrite(f.path, "INSERT INTO " + f.table + " (Name, Value) VALUES ('shell', 1000);");
    const std::string checkpoint = Checkpoint(f);
    const std::string second = Walk(ds, f);
    reader.EndReadTrans();
    const std::string after = Walk(ds, f);
    return "first query: " + first + "; shell: " + shell + "; checkpoint: " + checkpoint +
           "; second query: " + second + "; after the analysis: " + after + "; checkpoint: " + Checkpoint(f);
}

std::string AppendDuringTheShellsRead(FileCase& f)
{
    CTvSqliteDataSource writer;
    if (!OpenWriter(writer, f))
        return "no open";
    CDatasetVector* ds = TableOf(writer);
    tvtest::SqliteShellSession shell;
    std::string before, during, after;
    if (!shell.Start(f.path) || !shell.Run("BEGIN; SELECT COUNT(*), SUM(Value) FROM " + f.table + ";", &before))
        return "no shell";
    const std::string append = Append(ds, 1000, f);
    shell.Run("SELECT COUNT(*), SUM(Value) FROM " + f.table + ";", &during);
    shell.Run("COMMIT; SELECT COUNT(*), SUM(Value) FROM " + f.table + ";", &after);
    shell.End();
    const std::string again = Append(ds, 1000, f);
    writer.Close();
    return "shell's read: " + Lines(before) + "; append: " + append + "; shell's read then: " + Lines(during) +
           "; shell after its commit: " + Lines(after) + "; append again: " + again + "; file: " + FileState(f);
}

// The library appends while the shell holds the transaction begun by the
// SQL given.
std::string AppendDuringTheShellsTransaction(FileCase& f, const std::string& sql)
{
    CTvSqliteDataSource writer;
    if (!OpenWriter(writer, f))
        return "no open";
    CDatasetVector* ds = TableOf(writer);
    tvtest::SqliteShellSession shell;
    if (!shell.Start(f.path) || !shell.Run(sql))
        return "no shell";
    const std::string read = Walk(ds, f);
    const std::string append = Append(ds, 1000, f);
    const std::string commit = shell.Run("COMMIT;") && shell.End() ? "ok" : "failed";
    const std::string again = Append(ds, 1000, f);
    writer.Close();
    return "library reads: " + read + "; append: " + append + "; shell commits: " + commit +
           "; append again: " + again + "; file: " + FileState(f);
}

std::string ShellWritesDuringTheLibrarysTransaction(FileCase& f)
{
    CTvSqliteDataSource writer;
    if (!OpenWriter(writer, f))
        return "no open";
    CDatasetVector* ds = TableOf(writer);
    if (!writer.BeginTrans())
        return "no transaction";
    const std::string append = Append(ds, 1000, f);
    const std::string read = Shell(f.path, "SELECT COUNT(*), SUM(Value) FROM " + f.table + ";");
    const std::string write =
        ShellWrite(f.path, "INSERT INTO " + f.table + " (Name, Value) VALUES ('shell', 100);", 200);
    // The shell's next write waits for the lock (5 s at most) while the
    // library commits.
    tvtest::SqliteShellSession waiting;
    if (!waiting.Start(f.path) ||
        !waiting.Send("INSERT INTO " + f.table + " (Name, Value) VALUES ('shell', 200);\n"))
        return "no shell";
    const std::string commit = Quietly([&]() { writer.CommitTrans(); });
    const std::string waited = waiting.End() ? "in" : "failed";
    writer.Close();
    return "append in the transaction: " + append + "; shell reads: " + read + "; shell's write: " + write +
           "; commit: " + commit + "; shell's write sent before the commit: " + waited + "; file: " + FileState(f);
}

// Whether the rollback journal beside the file is hot (its header written,
// which a transaction does before it changes the file itself) or not (a
// transaction that changed nothing in the file yet): " (hot)", " (not
// hot)"; "" when there is none.
std::string JournalHeat(const FileCase& f)
{
    FILE* journal = std::fopen((f.path + "-journal").c_str(), "rb");
    if (!journal)
        return std::string();
    const int first = std::fgetc(journal);
    std::fclose(journal);
    return first > 0 ? " (hot)" : " (not hot)";
}

// The size of the file's write-ahead log and a hash of the file's bytes,
// as text.
std::string Stamp(const FileCase& f)
{
    std::FILE* file = std::fopen(f.path.c_str(), "rb");
    if (!file)
        return "none";
    std::string bytes;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, file)) > 0;)
        bytes.append(buf, n);
    std::fclose(file);
    struct stat log;
    const long long logSize = ::stat((f.path + "-wal").c_str(), &log) == 0 ? log.st_size : -1;
    return std::to_string(logSize) + " " + std::to_string(std::hash<std::string>()(bytes));
}

// What a transaction wrote beside its journal, seen from the stamps of
// before and after it: "the file", "the log", "nothing" (or both).
std::string Written(const std::string& before, const std::string& after)
{
    const size_t a = before.find(' '), b = after.find(' ');
    if (a == std::string::npos || b == std::string::npos)
        return "(no stamp)";
    const bool log = std::stoll(after.substr(0, b)) > std::stoll(before.substr(0, a));
    const bool file = after.substr(b) != before.substr(a);
    return file && log ? "the file and the log" : file ? "the file" : log ? "the log" : "nothing";
}

// The program (a child process) appends one record (Value 1000) and
// commits it, then begins a transaction of appends (Value 5000) and is
// killed before it commits. With bSpill its connection's page cache holds
// five pages, so that the transaction writes pages into the file (a
// rollback journal) or into the log before the kill, as a transaction
// larger than the cache does.
std::string KilledTransaction(FileCase& f, bool bSpill)
{
    tvtest::Dialogue talk;
    if (!talk.Open())
        return "no pipes";
    const pid_t child = fork();
    if (child < 0)
        return "no child";
    if (child == 0) {
        const int out = talk.ChildSide();
        CTvSqliteDataSource writer;
        if (!OpenWriter(writer, f))
            _exit(2);
        CDatasetVector* ds = TableOf(writer);
        long committed = 1000, killed = 5000;
        if (tvtest::AddRecord(ds, nullptr, "lib", &committed) <= 0 || !writer.BeginTrans())
            _exit(3);
        if (bSpill && sqlite3_exec(tv::sqlite::SourceInternals::GetDb(writer), "PRAGMA cache_size=5", nullptr,
                                   nullptr, nullptr) != SQLITE_OK)
            _exit(4);
        // The test stamps the files once the last commit is in.
        tvtest::Report(out, "committed", "");
        talk.WaitForGo();
        for (int k = 0; k < (bSpill ? 400 : 5); ++k)
            if (tvtest::AddRecord(ds, nullptr, "killed by the end of its transaction", &killed) <= 0)
                _exit(5);
        raise(SIGKILL);
        _exit(6);
    }
    talk.ParentSide();
    std::map<std::string, std::string> report;
    const bool bCommitted = talk.ReadUntil("committed", report);
    const std::string committed = bCommitted ? Stamp(f) : "(not committed)";
    if (bCommitted) {
        // A child that ended meanwhile must not end the test with SIGPIPE.
        struct sigaction ignore = {}, before = {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, &before);
        talk.Go();
        sigaction(SIGPIPE, &before, nullptr);
    }
    talk.Close();
    int status = 0;
    if (waitpid(child, &status, 0) != child)
        return "child lost";
    if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL)
        return "child ended with " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    const std::string written = Written(committed, Stamp(f));
    const std::string left = Beside(f) + JournalHeat(f);
    const std::string read = FileState(f);
    const std::string after = Beside(f) + JournalHeat(f);
    CTvSqliteDataSource reader;
    const std::string library = OpenReader(reader, f) ? Walk(TableOf(reader), f) : "no open";
    return "killed after writing " + written + "; left beside: " + left + "; shell reads: " + read +
           "; beside then: " + after + "; library reads: " + library;
}

// Both programs have the file open (and have read it, the library after an
// append); the first to close is the library (bLibraryFirst) or the shell.
std::string CloseInTurn(FileCase& f, bool bLibraryFirst)
{
    tvtest::SqliteShellSession shell;
    CTvSqliteDataSource writer;
    if (!OpenWriter(writer, f))
        return "no open";
    const std::string append = Append(TableOf(writer), 1000, f);
    if (!shell.Start(f.path) || !shell.Run("SELECT COUNT(*) FROM " + f.table + ";"))
        return "no shell";
    const std::string open = Beside(f);
    if (bLibraryFirst)
        writer.Close();
    else
        shell.End();
    const std::string first = Beside(f);
    if (bLibraryFirst)
        shell.End();
    else
        writer.Close();
    return "append: " + append + "; both open: " + open + "; " + (bLibraryFirst ? "library" : "shell") +
           " closed: " + first + "; " + (bLibraryFirst ? "shell" : "library") + " closed: " + Beside(f) +
           "; file: " + FileState(f);
}

std::string TwoDataSourcesOfTheProgram(FileCase& f)
{
    CTvSqliteDataSource a, b;
    if (!OpenWriter(a, f) || !OpenWriter(b, f))
        return "no open";
    CDatasetVector* inA = TableOf(a);
    CDatasetVector* inB = TableOf(b);
    if (!a.BeginTrans())
        return "no transaction";
    const std::string appendA = Append(inA, 1000, f);
    const std::string readB = Walk(inB, f);
    const std::string appendB = Append(inB, 2000, f);
    const std::string shell = Shell(f.path, "SELECT COUNT(*), SUM(Value) FROM " + f.table + ";");
    const std::string commit = Quietly([&]() { a.CommitTrans(); });
    const std::string againB = Append(inB, 2000, f);
    const std::string readA = Walk(inA, f);
    a.Close();
    b.Close();
    return "A appends in its transaction: " + appendA + "; B reads: " + readB + "; B appends: " + appendB +
           "; shell reads: " + shell + "; A commits: " + commit + "; B appends again: " + againB +
           "; A reads: " + readA + "; file: " + FileState(f);
}

}  // namespace

// Each row in write-ahead-log mode (the mode the library gives the files it
// writes) and in a rollback journal (the shell switches the file to it
// before the library opens it; a read-write open keeps it only while the
// shell reads the file, see OpenWriter), with the answer expected in each.
// The library reads through a read-only open where a row says it reads. A
// write of the shell that is to meet a lock waits 200 ms, the library's
// wait 2 s (its busy timeout). Nothing committed is ever lost: the rows end
// with the records in the file and its integrity check.
TEST(SqliteTwoPrograms, TheLibraryAndTheShellShareAFileAsTwoProgramsDo)
{
    ASSERT_TRUE(tvtest::HasSqliteShell()) << "the sqlite3 shell is needed (scripts/deps.sh test installs it)";
    const std::string dir = "/tmp/tvtwoprograms_" + std::to_string(getpid());
    const struct {
        const char* what;
        const char* wal;       // the answer in write-ahead-log mode
        const char* rollback;  // the answer in a rollback journal
        std::function<std::string(FileCase&)> run;
    } rows[] = {
        {"the library opens the file read-write alone, then while the shell reads it",
         "alone: wal; beside the shell's read: wal; append: in; file: 21|1210, ok",
         // Alone, the open puts the file into write-ahead-log mode; the
         // shell's read keeps it from doing so.
         "alone: wal; beside the shell's read: delete; append: in; file: 21|1210, ok", OpenBesideTheShell},
        {"the shell writes and closes while a walk of the library is under way",
         "shell during the walk: in; walk: 20/210; shell after: in; next walk: 22/3210",
         "shell during the walk: busy (database is locked); walk: 20/210; shell after: in; next walk: 21/2210",
         ShellWritesDuringAWalk},
        {"the shell writes, closes and checkpoints between two queries of an analysis (read-only open)",
         // The analysis reads the file itself (the log was empty when it
         // began): the checkpoint copies nothing into the file under it.
         "first query: 20/210; shell: in; checkpoint: stops at a reader; second query: 20/210; "
         "after the analysis: 21/1210; checkpoint: whole",
         "first query: 20/210; shell: in; checkpoint: no log; second query: refused (13139, 32007 names the "
         "file); after the analysis: 21/1210; checkpoint: no log",
         [](FileCase& f) { return ShellWritesDuringAnAnalysis(f, false); }},
        {"the shell writes, closes and checkpoints between two queries of an analysis (read-write open)",
         "first query: 20/210; shell: in; checkpoint: stops at a reader; second query: 20/210; "
         "after the analysis: 21/1210; checkpoint: whole",
         // A read-write open stays in a rollback journal only where another
         // program's read kept it from taking a write-ahead log as it opened
         // the file (see OpenWriter): there its analysis holds no read
         // transaction and compares no data version, and its second query
         // reads the file as the shell left it.
         "first query: 20/210; shell: in; checkpoint: no log; second query: 21/1210; after the analysis: "
         "21/1210; checkpoint: no log",
         [](FileCase& f) { return ShellWritesDuringAnAnalysis(f, true); }},
        {"the library appends while the shell holds a read transaction",
         "shell's read: 20|210; append: in; shell's read then: 20|210; shell after its commit: 21|1210; "
         "append again: in; file: 22|2210, ok",
         "shell's read: 20|210; append: busy after the wait; shell's read then: 20|210; "
         "shell after its commit: 20|210; append again: in; file: 21|1210, ok",
         AppendDuringTheShellsRead},
        {"the library appends while the shell holds BEGIN IMMEDIATE",
         "library reads: 20/210; append: busy after the wait; shell commits: ok; append again: in; "
         "file: 21|1210, ok",
         "library reads: 20/210; append: busy after the wait; shell commits: ok; append again: in; "
         "file: 21|1210, ok",
         [](FileCase& f) { return AppendDuringTheShellsTransaction(f, "BEGIN IMMEDIATE;"); }},
        {"the library appends while the shell holds an uncommitted write",
         "library reads: 20/210; append: busy after the wait; shell commits: ok; append again: in; "
         "file: 22|1310, ok",
         "library reads: 20/210; append: busy after the wait; shell commits: ok; append again: in; "
         "file: 22|1310, ok",
         [](FileCase& f) {
             return AppendDuringTheShellsTransaction(
                 f, "BEGIN; INSERT INTO " + f.table + " (Name, Value) VALUES ('shell', 100);");
         }},
        {"the shell writes while the library holds a transaction with an append",
         "append in the transaction: in; shell reads: 20|210; shell's write: busy (database is locked); "
         "commit: ok; shell's write sent before the commit: in; file: 22|1410, ok",
         "append in the transaction: in; shell reads: 20|210; shell's write: busy (database is locked); "
         "commit: ok; shell's write sent before the commit: in; file: 22|1410, ok",
         ShellWritesDuringTheLibrarysTransaction},
        {"a transaction of the library is killed half-way; then the shell opens the file",
         "killed after writing nothing; left beside: -wal -shm; shell reads: 21|1210, ok; beside then: none; "
         "library reads: 21/1210",
         // The journal of a transaction that changed nothing in the file
         // yet is no hot journal: SQLite leaves it, and reads the file.
         "killed after writing nothing; left beside: -journal (not hot); shell reads: 21|1210, ok; "
         "beside then: -journal (not hot); library reads: 21/1210",
         [](FileCase& f) { return KilledTransaction(f, false); }},
        {"a transaction of the library that wrote pages before its end is killed; then the shell opens the file",
         // The shell recovers the log without the transaction, and
         // rolls the hot journal back.
         "killed after writing the log; left beside: -wal -shm; shell reads: 21|1210, ok; beside then: none; "
         "library reads: 21/1210",
         "killed after writing the file; left beside: -journal (hot); shell reads: 21|1210, ok; "
         "beside then: none; library reads: 21/1210",
         [](FileCase& f) { return KilledTransaction(f, true); }},
        {"the library closes first, then the shell",
         "append: in; both open: -wal -shm; library closed: -wal -shm; shell closed: none; file: 21|1210, ok",
         "append: in; both open: none; library closed: none; shell closed: none; file: 21|1210, ok",
         [](FileCase& f) { return CloseInTurn(f, true); }},
        {"the shell closes first, then the library",
         "append: in; both open: -wal -shm; shell closed: -wal -shm; library closed: none; file: 21|1210, ok",
         "append: in; both open: none; shell closed: none; library closed: none; file: 21|1210, ok",
         [](FileCase& f) { return CloseInTurn(f, false); }},
        {"two data sources of the program: A holds a transaction with an append, B appends",
         "A appends in its transaction: in; B reads: 20/210; B appends: busy after the wait; shell reads: 20|210; "
         "A commits: ok; B appends again: in; A reads: 22/3210; file: 22|3210, ok",
         "A appends in its transaction: in; B reads: 20/210; B appends: busy after the wait; shell reads: 20|210; "
         "A commits: ok; B appends again: in; A reads: 22/3210; file: 22|3210, ok",
         TwoDataSourcesOfTheProgram},
    };
    for (const auto& row : rows) {
        for (const Journal journal : {Journal::Wal, Journal::Rollback}) {
            const bool bWal = journal == Journal::Wal;
            SCOPED_TRACE(std::string(row.what) + (bWal ? " (write-ahead log)" : " (rollback journal)"));
            FileCase f{dir, dir + "/t.tvdb", std::string(), journal};
            ASSERT_TRUE(MakeFile(f));
            EXPECT_EQ(bWal ? row.wal : row.rollback, row.run(f));
        }
    }
    std::filesystem::remove_all(dir);
}

namespace {

// The library's wait for another program's lock in the tests below (its
// own is 2 s): long enough for SQLite to meet the lock, short for the test.
const int kShortWaitMs = 200;

// What a failure the library reported says: "<id> (the file and \"database
// is locked\" logged)" when the log names the file and SQLite's reason,
// else the ids and the log as they came; "nothing posted" when none.
std::string Reported(const tvtest::ErrorCapture& errors, const tvtest::LogCapture& log, const FileCase& f)
{
    if (errors.Count() == 0)
        return "nothing posted";
    std::string ids;
    for (const auto& r : errors.Records())
        ids += (ids.empty() ? "" : " ") + std::to_string(r.id);
    const std::string texts = log.Texts();
    if (texts.find("database is locked") != std::string::npos && texts.find(f.path) != std::string::npos)
        return ids + " (the file and \"database is locked\" logged)";
    return texts.empty() ? ids : ids + " (" + texts + ")";
}

// Opens the file read-write as OpenWriter does, the open's switch to
// write-ahead log and every later wait of the library for another
// program's lock lasting kShortWaitMs.
bool OpenShortWaitingWriter(CTvSqliteDataSource& src, const FileCase& f)
{
    tv::sqlite::SourceInternals::SetConnectObserver(src, [&]() {
        sqlite3_busy_timeout(tv::sqlite::SourceInternals::GetDb(src), kShortWaitMs);
    });
    return OpenWriter(src, f);
}

// The library begins a transaction while the shell holds a read
// transaction; when the read has ended, it appends (inside the transaction
// when it began one, which it then commits) and begins one more with an
// append of its own; the shell writes in between.
std::string BeginTransDuringTheShellsRead(FileCase& f)
{
    CTvSqliteDataSource writer;
    if (!OpenShortWaitingWriter(writer, f))
        return "no open";
    sqlite3* db = tv::sqlite::SourceInternals::GetDb(writer);
    CDatasetVector* ds = TableOf(writer);
    // An append leaves the dataset's info record to be saved, which
    // BeginTrans saves (and commits) before it begins.
    const std::string first = Append(ds, 1000, f);
    const std::string pending = ds->IsModified() ? "yes" : "no";
    tvtest::SqliteShellSession reading;
    if (!reading.Start(f.path) || !reading.Run("BEGIN; SELECT COUNT(*) FROM " + f.table + ";"))
        return "no shell";
    std::string begin;
    int began = 0;
    {
        tvtest::ErrorCapture errors;
        tvtest::LogCapture log;
        began = writer.BeginTrans();
        begin = std::to_string(began) + ", " + Reported(errors, log, f);
    }
    const std::string inTransaction = sqlite3_get_autocommit(db) ? "no" : "yes";
    const std::string stillPending = ds->IsModified() ? "yes" : "no";
    reading.Run("COMMIT;");
    reading.End();
    std::string append = Append(ds, 2000, f);
    if (began)
        append += ", commit: " + Quietly([&]() { writer.CommitTrans(); });
    const std::string shell =
        ShellWrite(f.path, "INSERT INTO " + f.table + " (Name, Value) VALUES ('shell', 3000);", kShortWaitMs);
    std::string again = std::to_string(writer.BeginTrans());
    again += ", append: " + Append(ds, 4000, f);
    again += ", commit: " + Quietly([&]() { writer.CommitTrans(); });
    writer.Close();
    return "append: " + first + "; info record to save: " + pending + "; BeginTrans during the read: " + begin +
           "; connection in a transaction: " + inTransaction + "; info record to save: " + stillPending +
           "; after the read, append: " + append + "; shell writes: " + shell + "; BeginTrans: " + again +
           "; file: " + FileState(f);
}

// The library adds two fields in one call while the shell holds a read
// transaction; the second fails (the engine's failure hook), so the first
// is undone. When the read has ended, the library appends and the shell
// writes.
std::string FailedWriteDuringTheShellsRead(FileCase& f)
{
    CTvSqliteDataSource writer;
    if (!OpenShortWaitingWriter(writer, f))
        return "no open";
    sqlite3* db = tv::sqlite::SourceInternals::GetDb(writer);
    CDatasetVector* ds = TableOf(writer);
    tvtest::SqliteShellSession reading;
    if (!reading.Start(f.path) || !reading.Run("BEGIN; SELECT COUNT(*) FROM " + f.table + ";"))
        return "no shell";
    tv::sqlite::SourceInternals::FailOperation(writer, "CreateField", 1, 1);
    CTvFieldInfos fields;
    CTvFieldInfo a, b;
    a.m_strName = "A";
    a.m_nType = dbLong;
    b.m_strName = "B";
    b.m_nType = dbLong;
    fields.Add(a);
    fields.Add(b);
    std::string create;
    {
        tvtest::ErrorCapture errors;
        tvtest::LogCapture log;
        const BOOL created = ds->CreateFields(fields);
        create = std::to_string(created) + ", " + Reported(errors, log, f);
    }
    const std::string inTransaction = sqlite3_get_autocommit(db) ? "no" : "yes";
    reading.Run("COMMIT;");
    reading.End();
    const std::string append = Append(ds, 2000, f);
    const std::string shell =
        ShellWrite(f.path, "INSERT INTO " + f.table + " (Name, Value) VALUES ('shell', 3000);", kShortWaitMs);
    writer.Close();
    return "CreateFields: " + create + "; connection in a transaction: " + inTransaction +
           "; after the read, append: " + append + "; shell writes: " + shell + "; file: " + FileState(f) +
           "; columns: " + Shell(f.path, "SELECT COUNT(*) FROM pragma_table_info('" + f.table + "');");
}

// Opens the file (read-only with bReadOnly) while the shell takes the
// file's exclusive lock as the open starts to read the list of datasets,
// and holds it past the library's wait; then opens it again once the shell
// has ended. A read-write open keeps the rollback journal because the
// shell reads the file as it opens (see OpenWriter); the shell ends that
// read as it takes the lock.
std::string OpenWhileTheCatalogueIsLocked(FileCase& f, bool bReadOnly)
{
    tvtest::SqliteShellSession shell;
    if (!shell.Start(f.path) || (!bReadOnly && !shell.Run("BEGIN; SELECT COUNT(*) FROM " + f.table + ";")))
        return "no shell";
    struct Trace {
        tvtest::SqliteShellSession* shell;
        bool bReading;
        std::string locked = "not taken";
    } trace{&shell, !bReadOnly};
    CTvSqliteDataSource src;
    tv::sqlite::SourceInternals::SetConnectObserver(src, [&]() {
        sqlite3* db = tv::sqlite::SourceInternals::GetDb(src);
        sqlite3_busy_timeout(db, kShortWaitMs);
        sqlite3_trace_v2(
            db, SQLITE_TRACE_STMT,
            [](unsigned, void* p, void* stmt, void*) -> int {
                auto* t = static_cast<Trace*>(p);
                const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
                if (t->locked == "not taken" && sql && std::string(sql).find("WHERE ParentID = 0") != std::string::npos)
                    t->locked = t->shell->Run(t->bReading ? "COMMIT; BEGIN EXCLUSIVE;" : "BEGIN EXCLUSIVE;") ? "taken"
                                                                                                             : "failed";
                return 0;
            },
            &trace);
    });
    std::string open;
    {
        tvtest::ErrorCapture errors;
        tvtest::LogCapture log;
        const int opened = src.Open(f.path.c_str(), bReadOnly ? 1UL : 0UL, CString());
        open = std::to_string(opened) + (opened ? ", datasets: " + std::to_string(src.GetDatasetCount()) : "") +
               ", " + Reported(errors, log, f);
        if (opened)
            sqlite3_trace_v2(tv::sqlite::SourceInternals::GetDb(src), 0, nullptr, nullptr);
    }
    shell.End();
    src.Close();
    CTvSqliteDataSource again;
    std::string after = std::to_string(again.Open(f.path.c_str(), bReadOnly ? 1UL : 0UL, CString()));
    after += ", datasets:";
    for (long i = 0; i < again.GetDatasetCount(); ++i)
        after += " " + tvtest::Utf8(again.GetDatasetAt(i)->GetName());
    return "lock " + trace.locked + "; open under the lock: " + open + "; open afterwards: " + after;
}

}  // namespace

// A transaction begun while another program reads the file: in a rollback
// journal the info records BeginTrans saves first cannot be committed until
// the read ends, so BeginTrans fails and says so, leaving the connection in
// no transaction (the info record is saved later); what is appended after
// is committed as it is acknowledged, and the other program reads and
// writes the file as before.
TEST(SqliteTwoPrograms, BeginTransWhileAnotherProgramReads)
{
    ASSERT_TRUE(tvtest::HasSqliteShell()) << "the sqlite3 shell is needed (scripts/deps.sh test installs it)";
    const std::string dir = "/tmp/tvbegintrans_" + std::to_string(getpid());
    for (const Journal journal : {Journal::Wal, Journal::Rollback}) {
        const bool bWal = journal == Journal::Wal;
        SCOPED_TRACE(bWal ? "write-ahead log" : "rollback journal");
        FileCase f{dir, dir + "/t.tvdb", std::string(), journal};
        ASSERT_TRUE(MakeFile(f));
        EXPECT_EQ(bWal ? "append: in; info record to save: yes; BeginTrans during the read: 1, nothing posted; "
                         "connection in a transaction: yes; info record to save: no; after the read, append: in, "
                         "commit: ok; shell writes: in; BeginTrans: 1, append: in, commit: ok; file: 24|10210, ok"
                       : "append: in; info record to save: yes; BeginTrans during the read: 0, 13262 (the file and "
                         "\"database is locked\" logged); connection in a transaction: no; info record to save: "
                         "yes; after the read, append: in; shell writes: in; BeginTrans: 1, append: in, commit: ok; "
                         "file: 24|10210, ok",
                  BeginTransDuringTheShellsRead(f));
    }
    std::filesystem::remove_all(dir);
}

// A write of several statements that fails half-way while another program
// reads the file is undone whole, and leaves the connection in no
// transaction (in a rollback journal, ending what the write began cannot
// wait for the read): what is appended after is committed as it is
// acknowledged, and the other program writes the file as before.
TEST(SqliteTwoPrograms, AWriteUndoneWhileAnotherProgramReads)
{
    ASSERT_TRUE(tvtest::HasSqliteShell()) << "the sqlite3 shell is needed (scripts/deps.sh test installs it)";
    const std::string dir = "/tmp/tvwriteundone_" + std::to_string(getpid());
    for (const Journal journal : {Journal::Wal, Journal::Rollback}) {
        SCOPED_TRACE(journal == Journal::Wal ? "write-ahead log" : "rollback journal");
        FileCase f{dir, dir + "/t.tvdb", std::string(), journal};
        ASSERT_TRUE(MakeFile(f));
        EXPECT_EQ("CreateFields: 0, 13113; connection in a transaction: no; after the read, append: in; "
                  "shell writes: in; file: 22|5210, ok; columns: 3",
                  FailedWriteDuringTheShellsRead(f));
    }
    std::filesystem::remove_all(dir);
}

// An open whose list of datasets cannot be read (another program holds the
// file's exclusive lock past the wait) fails and says why, instead of
// opening with fewer datasets than the file holds.
TEST(SqliteTwoPrograms, OpenWhileAnotherProgramLocksTheCatalogue)
{
    ASSERT_TRUE(tvtest::HasSqliteShell()) << "the sqlite3 shell is needed (scripts/deps.sh test installs it)";
    const std::string dir = "/tmp/tvopenlocked_" + std::to_string(getpid());
    for (const bool bReadOnly : {true, false}) {
        SCOPED_TRACE(bReadOnly ? "read-only open" : "read-write open");
        FileCase f{dir, dir + "/t.tvdb", std::string(), Journal::Rollback};
        ASSERT_TRUE(MakeFile(f));
        EXPECT_EQ("lock taken; open under the lock: 0, 13105 (the file and \"database is locked\" logged); "
                  "open afterwards: 1, datasets: T",
                  OpenWhileTheCatalogueIsLocked(f, bReadOnly));
    }
    std::filesystem::remove_all(dir);
}

namespace {

// Has the shell take the file's exclusive lock (ending its read first when
// it holds one) as the first statement of the connection whose text holds
// the fragment (with bWhole: is the fragment) starts, and hold it past the
// library's wait (kShortWaitMs); when given, it lets go of the lock as a
// later statement whose text holds strUntil starts.
struct LockAtStatement {
    LockAtStatement(tvtest::SqliteShellSession& s, const std::string& strFragment, bool bWholeText = false,
                    const std::string& strLetGoAt = std::string())
        : shell(&s), fragment(strFragment), bWhole(bWholeText), strUntil(strLetGoAt)
    {
    }
    tvtest::SqliteShellSession* shell;
    std::string fragment;
    bool bWhole;
    std::string strUntil;
    bool bReading = false;
    std::string state = "not taken";

    void Install(sqlite3* db)
    {
        sqlite3_busy_timeout(db, kShortWaitMs);
        sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &LockAtStatement::OnStatement, this);
    }
    static void Remove(sqlite3* db) { sqlite3_trace_v2(db, 0, nullptr, nullptr); }
    static int OnStatement(unsigned, void* p, void* stmt, void*)
    {
        auto* self = static_cast<LockAtStatement*>(p);
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
        const std::string text = sql ? sql : "";
        const bool match = self->bWhole ? text == self->fragment : text.find(self->fragment) != std::string::npos;
        if (self->state == "not taken" && match)
            self->state = self->shell->Run(self->bReading ? "COMMIT; BEGIN EXCLUSIVE;" : "BEGIN EXCLUSIVE;")
                              ? "taken"
                              : "failed";
        else if (self->state == "taken" && !self->strUntil.empty() && text.find(self->strUntil) != std::string::npos)
            self->state = self->shell->Run("ROLLBACK;") ? "taken, then let go" : "not let go";
        return 0;
    }
};

// The file of the rows below, in a rollback journal: the dataset "T" (no
// geometry; fields Name, Value, FromM, ToM) with a line-event description,
// the parcel "Lots" with its parts, and two metadata templates ("a", "b").
bool MakeListsFile(FileCase& f)
{
    std::filesystem::remove_all(f.dir);
    std::filesystem::create_directories(f.dir);
    {
        CTvSqliteDataSource src;
        if (!src.Create(f.path.c_str(), 0, CString()))
            return false;
        CDatasetVector* ds = src.CreateDatasetVector("T", CElemDatasetInfo::Tabular, 0, CRect2D());
        if (!ds || !ds->CreateField("Name", dbText, 20, 0) || !ds->CreateField("Value", dbLong, 4, 0) ||
            !ds->CreateField("FromM", dbDouble, 8, 0) || !ds->CreateField("ToM", dbDouble, 8, 0))
            return false;
        f.table = "TvDt" + std::to_string(ds->GetID());
        CTvEventProperty events;
        events.m_nEventType = 2;
        events.m_strFromMeasureField = "FromM";
        events.m_strToMeasureField = "ToM";
        if (ds->AddEvent(events) != 1 || !tvtest::MakeParcel(&src, "Lots"))
            return false;
        CTvMetadata* meta = src.GetMetadata();
        for (const char* name : {"a", "b"}) {
            const std::string file = f.dir + "/" + name + ".xml";
            std::FILE* out = std::fopen(file.c_str(), "w");
            if (!out || std::fputs("<Metadata/>\n", out) < 0 || std::fclose(out) != 0)
                return false;
            CString templatePath(file.c_str());
            if (!meta || meta->InsertMetaTemplate(templatePath) != 1)
                return false;
        }
    }
    return Shell(f.path, "PRAGMA journal_mode=DELETE;") == "delete";
}

// What a read-only open answers, and what the data source then holds of
// the dataset "T" (its event description) and the parcel (its parts).
std::string WhatAnOpenReads(const FileCase& f)
{
    CTvSqliteDataSource src;
    tvtest::ErrorCapture errors;
    tvtest::LogCapture log;
    const int opened = src.Open(f.path.c_str(), 1UL, CString());
    std::string answer = "Open: " + std::to_string(opened) + ", " + Reported(errors, log, f);
    if (opened) {
        auto* t = dynamic_cast<CDatasetVector*>(src.GetDataset("T"));
        auto* lots = dynamic_cast<CDatasetVector*>(src.GetDataset("Lots"));
        answer += std::string("; T ") + (t && t->GetEventType() != -1 ? "with" : "without") +
                  " its event description; Lots " + (lots && lots->GetSubDataset1() ? "with" : "without") +
                  " its parts";
    }
    return answer;
}

// A rollback of a transaction that deleted the parcel, whose read of the
// list of datasets to bring back meets the lock: what it posts, and the
// datasets the data source lists then.
std::string RollbackWithALockedList(const FileCase& f)
{
    CTvSqliteDataSource writer;
    if (!OpenShortWaitingWriter(writer, f))
        return "no open";
    if (!writer.BeginTrans() || !writer.DeleteDataset("Lots"))
        return "no delete in a transaction";
    tvtest::SqliteShellSession shell;
    if (!shell.Start(f.path))
        return "no shell";
    sqlite3* db = tv::sqlite::SourceInternals::GetDb(writer);
    LockAtStatement lock(shell, "WHERE ParentID = 0");
    lock.Install(db);
    std::string rollback;
    {
        tvtest::ErrorCapture errors;
        tvtest::LogCapture log;
        writer.Rollback();
        rollback = Reported(errors, log, f);
    }
    LockAtStatement::Remove(db);
    std::string listed;
    for (long i = 0; i < writer.GetDatasetCount(); ++i)
        listed += " " + tvtest::Utf8(writer.GetDatasetAt(i)->GetName());
    return "lock " + lock.state + "; Rollback: " + rollback + "; datasets:" + listed;
}

// The names of the metadata templates read through a read-only open while
// the lock meets the read of the list: what GetMetaTemplates answers, and
// the names it gave.
std::string TemplatesWithALock(const FileCase& f)
{
    CTvSqliteDataSource src;
    if (!OpenReader(src, f))
        return "no open";
    CTvMetadata* meta = src.GetMetadata();
    if (!meta)
        return "no metadata";
    tvtest::SqliteShellSession shell;
    if (!shell.Start(f.path))
        return "no shell";
    LockAtStatement lock(shell, "FROM TvMetaTemplates ORDER BY Name");
    lock.Install(tv::sqlite::SourceInternals::GetDb(src));
    tvtest::ErrorCapture errors;
    tvtest::LogCapture log;
    CStringArray names;
    const int answer = meta->GetMetaTemplates(names);
    LockAtStatement::Remove(tv::sqlite::SourceInternals::GetDb(src));
    std::string listed;
    for (int i = 0; i < names.GetSize(); ++i)
        listed += " " + tvtest::Utf8(names[i]);
    return "lock " + lock.state + "; GetMetaTemplates: " + std::to_string(answer) + ", " +
           Reported(errors, log, f) + "; names:" + listed;
}

}  // namespace

// A list of the store that another program's lock cuts short (it holds the
// file's exclusive lock past the library's wait as the list is read) fails
// the call that reads it, and says why, instead of answering a shorter
// list: the datasets a rollback brings back, the names of the metadata
// templates. Each row in a rollback journal (the lock comes as the
// statement of the list starts); once the lock is gone, the data source
// reads everything again: the datasets, their event descriptions and
// sub-datasets.
TEST(SqliteTwoPrograms, AListCutShortByAnotherProgramsLockFailsTheCall)
{
    ASSERT_TRUE(tvtest::HasSqliteShell()) << "the sqlite3 shell is needed (scripts/deps.sh test installs it)";
    const std::string dir = "/tmp/tvlistlocked_" + std::to_string(getpid());
    const struct {
        const char* what;
        const char* expected;
        std::function<std::string(const FileCase&)> run;
    } rows[] = {
        {"the datasets a rollback brings back",
         "lock taken; Rollback: 13104 (the file and \"database is locked\" logged); datasets: T",
         RollbackWithALockedList},
        {"the names of the metadata templates",
         "lock taken; GetMetaTemplates: 0, 13139 (the file and \"database is locked\" logged); names:",
         TemplatesWithALock},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        FileCase f{dir, dir + "/t.tvdb", std::string(), Journal::Rollback};
        ASSERT_TRUE(MakeListsFile(f));
        EXPECT_EQ(row.expected, row.run(f));
        // Without the lock, everything is read.
        EXPECT_EQ("Open: 1, nothing posted; T with its event description; Lots with its parts", WhatAnOpenReads(f));
    }
    std::filesystem::remove_all(dir);
}

namespace {

// DeleteEvent of the dataset "T" through a read-write open while the lock
// meets its look-up of the table of event descriptions: what it answers,
// whether the dataset still holds its description, and what an open reads
// once the lock is gone.
std::string DeleteEventWithALock(FileCase& f)
{
    std::string answer;
    {
        CTvSqliteDataSource writer;
        if (!OpenShortWaitingWriter(writer, f))
            return "no open";
        CDatasetVector* t = TableOf(writer);
        tvtest::SqliteShellSession shell;
        if (!shell.Start(f.path))
            return "no shell";
        sqlite3* db = tv::sqlite::SourceInternals::GetDb(writer);
        LockAtStatement lock(shell, "name = 'TvEventTables'");
        lock.Install(db);
        tvtest::ErrorCapture errors;
        tvtest::LogCapture log;
        const int deleted = t->DeleteEvent();
        LockAtStatement::Remove(db);
        answer = "lock " + lock.state + "; DeleteEvent: " + std::to_string(deleted) + ", " +
                 Reported(errors, log, f) + "; T holds " + (t->GetEventType() != -1 ? "its" : "no") +
                 " description";
    }
    return answer + "; then " + WhatAnOpenReads(f);
}

// A read-only open of a file with the raster "R" (four stored blocks) whose
// count of the raster's stored blocks meets the lock: what Open answers,
// and the count the raster then gives.
std::string OpenWithALockedBlockCount(FileCase& f)
{
    {
        CTvSqliteDataSource src;
        if (!src.Open(f.path.c_str(), 0UL, CString()))
            return "no open";
        CDatasetRaster* r = tvtest::MakeRaster(&src, "R", CElemDatasetInfo::Grid, ipf16Bit, 8, 8, 4);
        for (unsigned long y = 0; y < 8; ++y)
            for (unsigned long x = 0; x < 8; ++x)
                r->SetShortValue(x, y, static_cast<short>(x + y));
    }
    if (Shell(f.path, "PRAGMA journal_mode=DELETE;") != "delete")
        return "no rollback journal";
    tvtest::SqliteShellSession shell;
    if (!shell.Start(f.path))
        return "no shell";
    // The lock is let go as the next read of the raster (its pyramid levels)
    // starts: only the count meets it.
    LockAtStatement lock(shell, "SELECT COUNT(*) FROM TvRasterBlocks WHERE DatasetID = ?1 AND Level = ?2", true,
                         "FROM TvRasterLevels WHERE DatasetID = ?1 AND Level IS NOT 0");
    CTvSqliteDataSource src;
    tv::sqlite::SourceInternals::SetConnectObserver(
        src, [&]() { lock.Install(tv::sqlite::SourceInternals::GetDb(src)); });
    tvtest::ErrorCapture errors;
    tvtest::LogCapture log;
    const int opened = src.Open(f.path.c_str(), 1UL, CString());
    std::string answer = "lock " + lock.state + "; Open: " + std::to_string(opened) + ", " + Reported(errors, log, f);
    if (opened) {
        LockAtStatement::Remove(tv::sqlite::SourceInternals::GetDb(src));
        auto* r = dynamic_cast<CDatasetRaster*>(src.GetDataset("R"));
        answer += "; stored blocks of R: " + (r ? std::to_string(r->GetObjectCount()) : std::string("no R"));
    }
    shell.End();
    src.Close();
    CTvSqliteDataSource again;
    auto* r = again.Open(f.path.c_str(), 1UL, CString()) ? dynamic_cast<CDatasetRaster*>(again.GetDataset("R"))
                                                         : nullptr;
    return answer + "; then stored blocks of R: " + (r ? std::to_string(r->GetObjectCount()) : std::string("no R"));
}

}  // namespace

// A look-up that another program's lock keeps from being read (it holds
// the file's exclusive lock past the library's wait) is not taken for
// "none": a description whose table cannot be looked at is not deleted
// with success answered while the file keeps it, and a raster whose stored
// blocks cannot be counted does not open with none (the count is stored
// back with its level). Each row in a rollback journal.
TEST(SqliteTwoPrograms, ALookUpKeptFromBeingReadIsNotTakenForNone)
{
    ASSERT_TRUE(tvtest::HasSqliteShell()) << "the sqlite3 shell is needed (scripts/deps.sh test installs it)";
    const std::string dir = "/tmp/tvlookuplocked_" + std::to_string(getpid());
    const struct {
        const char* what;
        const char* expected;
        std::function<std::string(FileCase&)> run;
    } rows[] = {
        {"the table of event descriptions, as a description is deleted",
         "lock taken; DeleteEvent: 0, 13262 (the file and \"database is locked\" logged); T holds its description; "
         "then Open: 1, nothing posted; T with its event description; Lots with its parts",
         DeleteEventWithALock},
        {"the count of a raster's stored blocks, as the file opens",
         "lock taken; Open: 0, 13105 (the file and \"database is locked\" logged); then stored blocks of R: 4",
         OpenWithALockedBlockCount},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        FileCase f{dir, dir + "/t.tvdb", std::string(), Journal::Rollback};
        ASSERT_TRUE(MakeListsFile(f));
        EXPECT_EQ(row.expected, row.run(f));
    }
    std::filesystem::remove_all(dir);
}
