// Where a data source file lies and by which name a read-only open reaches
// it, while another program (the sqlite3 shell, a process of its own)
// writes it: the file in its own folder, in a folder the reader cannot
// write, in a folder mounted read-only elsewhere, mounted alone onto a name
// in another folder (read-only or read-write, as a container's volume of
// one file), or reached through a symbolic or a hard link; in
// write-ahead-log mode and with a rollback journal; read by a program that
// can write the folder its name lies in or by one that cannot. Every read
// answers a state the file had after a commit, or fails and says why; none
// hands out a state that was never committed.
#include "support/TvTestEngine.h"
#include "support/TvTestFileStore.h"
#include "support/TvTestPeer.h"
#include "support/TvTestSupport.h"

#include "engines/sqlite/tvsqlite.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using tvtest::Report;
using tvtest::Reported;

// ---- the other program ----------------------------------------------------------
// The sqlite3 shell kept running on a file between its statements (a busy
// timeout of 5 s; the first failing statement ends it): another program
// that holds the file open, a process of its own, so that it shares none of
// the reader's SQLite (its connections, its record of the locks the process
// holds).
class ShellSession {
public:
    ShellSession() = default;
    ~ShellSession() { Kill(); }
    ShellSession(const ShellSession&) = delete;
    ShellSession& operator=(const ShellSession&) = delete;

    // Starts the shell on the file at path; false when it cannot be started.
    // The shell opens the file as it starts, but reads it first at its
    // first statement.
    bool Start(const std::string& path)
    {
        int toShell[2], fromShell[2];
        if (pipe2(toShell, O_CLOEXEC) != 0)
            return false;
        if (pipe2(fromShell, O_CLOEXEC) != 0) {
            close(toShell[0]);
            close(toShell[1]);
            return false;
        }
        const pid_t child = fork();
        if (child == 0) {
            // What it prints and its failures come back on one pipe; it
            // keeps no other descriptor of the test (the report pipe, the
            // reader's files).
            dup2(toShell[0], 0);
            dup2(fromShell[1], 1);
            dup2(fromShell[1], 2);
            if (close_range(3, ~0U, 0) != 0)
                for (int fd = 3; fd < 1024; ++fd)
                    close(fd);
            execlp("sqlite3", "sqlite3", "-batch", "-bail", "-cmd", ".timeout 5000", path.c_str(),
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(toShell[0]);
        close(fromShell[1]);
        if (child < 0) {
            close(toShell[1]);
            close(fromShell[0]);
            return false;
        }
        m_pid = child;
        m_in = toShell[1];
        m_out = fromShell[0];
        return true;
    }

    // Runs the SQL text and waits until the shell has run it (it prints a
    // marker after it); false when a statement failed (the shell then ends).
    // out receives what it printed.
    bool Run(const std::string& sql, std::string& out)
    {
        static const std::string kDone = "~placement-done~\n";
        out.clear();
        if (m_pid < 0 || !Send(sql + "\n.print " + kDone))
            return false;
        char buf[512];
        while (out.size() < kDone.size() || out.compare(out.size() - kDone.size(), kDone.size(), kDone) != 0) {
            const ssize_t n = read(m_out, buf, sizeof buf);
            if (n <= 0)
                return false;
            out.append(buf, static_cast<size_t>(n));
        }
        out.resize(out.size() - kDone.size());
        return true;
    }

    // Ends the shell as a program ends (it closes the file, rolling back a
    // transaction it holds) and waits for it: true when it ended with exit
    // code 0. out receives what it printed since its last Run.
    bool End(std::string& out)
    {
        out.clear();
        if (m_pid < 0)
            return false;
        close(m_in);
        char buf[512];
        for (ssize_t n; (n = read(m_out, buf, sizeof buf)) > 0;)
            out.append(buf, static_cast<size_t>(n));
        close(m_out);
        int status = 0;
        const bool ended = waitpid(m_pid, &status, 0) == m_pid;
        m_pid = m_in = m_out = -1;
        return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    void Kill()
    {
        if (m_pid < 0)
            return;
        kill(m_pid, SIGKILL);
        close(m_in);
        close(m_out);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = m_in = m_out = -1;
    }

private:
    bool Send(const std::string& text)
    {
        for (size_t done = 0; done < text.size();) {
            const ssize_t n = write(m_in, text.data() + done, text.size() - done);
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
};

// What the shell printed, on one line.
std::string OneLine(std::string text)
{
    for (char& c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

// ---- the file and its committed states ----------------------------------------------
// The file holds the dataset "T" (no geometry; fields Name and Value) with
// kRecords records, Value 1 to kRecords, each Name kNameLength characters
// long, so that an update of every record dirties far more pages than a
// cache of 5 holds. A committing writer appends kCommits records, one per
// commit, Value kAppended + k for the k-th; a writer that holds its
// transaction open raises every Value by kRaised.
const long kRecords = 400;
const size_t kNameLength = 500;
const int kCommits = 3;
const long kAppended = 1000;
const long kRaised = 100000;

// The number of records and the sum of their Values after the k-th commit.
long CountAfter(int k) { return kRecords + k; }
long SumAfter(int k)
{
    long sum = kRecords * (kRecords + 1) / 2;
    for (int i = 1; i <= k; ++i)
        sum += kAppended + i;
    return sum;
}

// The committed state (0 to kCommits) that a count and a sum of Values
// match; -1 when none does.
int StateOf(long nCount, long nSum)
{
    for (int k = 0; k <= kCommits; ++k)
        if (nCount == CountAfter(k) && nSum == SumAfter(k))
            return k;
    return -1;
}
int StateOfCount(long nCount)
{
    for (int k = 0; k <= kCommits; ++k)
        if (nCount == CountAfter(k))
            return k;
    return -1;
}

// Makes the file at path with the engine, in write-ahead-log mode (the
// engine's own for the files it writes) or with a rollback journal (DELETE,
// set through the shell); its table's name, or "" with the reason in why.
std::string MakeFile(const std::string& path, bool bWal, std::string& why)
{
    std::string table;
    {
        CTvSqliteDataSource src;
        if (!src.Create(path.c_str(), 0, CString())) {
            why = "the file cannot be made";
            return std::string();
        }
        CDatasetVector* ds = src.CreateDatasetVector("T", CElemDatasetInfo::Tabular, 0, CRect2D());
        if (!ds || !ds->CreateField("Name", dbText, static_cast<long>(kNameLength), 0) ||
            !ds->CreateField("Value", dbLong, 4, 0) || !src.BeginTrans()) {
            why = "the dataset cannot be made";
            return std::string();
        }
        for (long i = 1; i <= kRecords; ++i) {
            const std::string name(kNameLength, static_cast<char>('a' + i % 26));
            if (tvtest::AddRecord(ds, nullptr, name.c_str(), &i) != i) {
                why = "record " + std::to_string(i) + " cannot be appended";
                return std::string();
            }
        }
        src.CommitTrans();
        table = "TvDt" + std::to_string(ds->GetID());
    }
    std::string out;
    const char* mode = bWal ? "wal" : "delete";
    tvtest::RunSqliteShell(path, std::string("PRAGMA journal_mode=") + mode + ";", &out);
    if (OneLine(out) != mode) {
        why = "the journal mode cannot be set: " + OneLine(out);
        return std::string();
    }
    // The file as the readers expect it, and nothing beside it.
    const std::string state =
        std::to_string(CountAfter(0)) + "|" + std::to_string(SumAfter(0)) + "|" + std::to_string(kNameLength);
    tvtest::RunSqliteShell(path, "SELECT COUNT(*), SUM(Value), MIN(length(Name)) FROM " + table + ";", &out);
    if (OneLine(out) != state || std::filesystem::exists(path + "-wal") || std::filesystem::exists(path + "-journal")) {
        why = "the file is not as made: " + OneLine(out);
        return std::string();
    }
    return table;
}

// ---- the table ---------------------------------------------------------------------------
enum class Place { OwnFolder, UnwritableFolder, ReadOnlyFolder, FileReadOnly, FileReadWrite, SymbolicLink, HardLink };

// The writers, in the order of the answers of a placement: none; one that
// commits through the reader's name; one that commits through the file's
// other name; one that holds an uncommitted transaction whose pages spilled
// out of its cache (through the other name where there is one); programs
// that commit one short session each (open, one transaction, close, no
// checkpoint of their own), through the reader's name and through the
// other name (where there is one).
enum Writer { NoWriter, SameName, OtherName, Spilled, Sessions, OtherSessions, kWriters };

// Whether the writer is a program of a session per commit, rather than one
// that holds the file throughout.
bool InSessions(Writer writer) { return writer == Sessions || writer == OtherSessions; }

const char* PlaceText(Place place)
{
    switch (place) {
    case Place::OwnFolder:
        return "(a) own folder";
    case Place::UnwritableFolder:
        return "(b) folder reader cannot write";
    case Place::ReadOnlyFolder:
        return "(c) folder mounted read-only";
    case Place::FileReadOnly:
        return "(d) file mounted alone read-only";
    case Place::FileReadWrite:
        return "(e) file mounted alone read-write";
    case Place::SymbolicLink:
        return "(f) symbolic link";
    case Place::HardLink:
        return "(g) hard link";
    }
    return "?";
}

bool HasOtherName(Place place) { return place != Place::OwnFolder && place != Place::UnwritableFolder; }

// A placement and a reader: the answers with each writer (null: no such
// writer), in write-ahead-log mode and with a rollback journal (DELETE).
struct PlacementCase {
    Place place;
    bool bNobody;  // the reader is an ordinary user (else root, as the writer always is)
    const char* wal[kWriters];
    const char* journal[kWriters];
};

// One row of the table.
struct Row {
    Place place;
    bool bNobody;
    bool bWal;
    Writer writer;
    std::string expected;
    std::string actual;
    std::string reads;  // every read's outcome, for a row that does not answer as expected
};

// The names of a row's file under its own fresh folder base: the file by
// the name it was made under (in base/data, root's 0755), the name the
// reader opens, and the file's other name (empty where it has none).
struct Layout {
    explicit Layout(const std::string& strBase, Place place)
        : base(strBase), data(base + "/data"), file(data + "/f.tvdb")
    {
        switch (place) {
        case Place::OwnFolder:
        case Place::UnwritableFolder:
            reader = file;
            break;
        case Place::ReadOnlyFolder:
            aside = base + "/ro";
            reader = aside + "/f.tvdb";
            break;
        case Place::FileReadOnly:
        case Place::FileReadWrite:
            aside = base + "/app";
            reader = aside + "/f.tvdb";
            break;
        case Place::SymbolicLink:
        case Place::HardLink:
            aside = base + "/links";
            reader = aside + "/f.tvdb";
            break;
        }
        other = HasOtherName(place) ? file : std::string();
    }
    // The name a writer writes through.
    const std::string& WriterName(Writer writer) const
    {
        return writer == SameName || writer == Sessions || other.empty() ? reader : other;
    }

    std::string base, data, file;
    std::string aside;  // the other folder: mount point or the links' folder
    std::string reader, other;
};

// Makes the row's folders, its file (a copy of the file made for its
// journal mode, world-readable in root's folder 0755) and the names around
// it; false with the reason in why.
bool Prepare(const Row& row, const Layout& names, const std::string& made, std::string& why)
{
    std::error_code ec;
    std::filesystem::remove_all(names.base, ec);
    if (!std::filesystem::create_directory(names.base, ec) || !std::filesystem::create_directory(names.data, ec) ||
        (!names.aside.empty() && !std::filesystem::create_directory(names.aside, ec)) ||
        !std::filesystem::copy_file(made, names.file, ec)) {
        why = "the folders or the file cannot be made: " + ec.message();
        return false;
    }
    for (const std::string& d : {names.base, names.data, names.aside})
        if (!d.empty())
            chmod(d.c_str(), 0755);
    chmod(names.file.c_str(), 0644);
    if (row.place == Place::FileReadOnly || row.place == Place::FileReadWrite)
        std::ofstream(names.reader).close();  // the name the file is mounted onto
    if (row.place == Place::SymbolicLink)
        std::filesystem::create_symlink(names.file, names.reader, ec);
    if (row.place == Place::HardLink)
        std::filesystem::create_hard_link(names.file, names.reader, ec);
    // (A folder mounted read-only shows the file only in the reader's
    // process, once mounted.)
    if (ec || (row.place != Place::ReadOnlyFolder && !std::filesystem::exists(names.reader))) {
        why = "the reader's name cannot be made: " + ec.message();
        return false;
    }
    return true;
}

// ---- the reader ----------------------------------------------------------------------------
// A read-only open of the file by the reader's name, opened at its first
// read (and at every later one until an open succeeds).
class Reader {
public:
    explicit Reader(std::string path) : m_path(std::move(path)) {}

    // One read: the count of the dataset's records, and a walk through them
    // that counts them and sums their Values. Its outcome: "S<k>" (the state
    // after the k-th commit), "F <reason>" (the open or a query failed and
    // said why) or "W <what>" (a state that was never committed, or a
    // failure that says nothing). nCommitted: the commits so far.
    std::string Read(int nCommitted)
    {
        tvtest::ErrorCapture errors;
        tvtest::LogCapture log;
        // A failure that says why: a text in the log or on the error object.
        auto failed = [&](const char* pszWhat) {
            // The log's texts, each followed by "|" (an entry stored by its
            // id alone has none).
            std::string why = log.Texts();
            if (why.find_first_not_of('|') == std::string::npos)
                why.clear();
            for (const auto& r : errors.Records())
                if (why.empty() && !r.text.IsEmpty())
                    why = tvtest::Utf8(r.text);
            if (why.empty())
                return "W " + std::string(pszWhat) + " failed saying nothing";
            return "F " + OneLine(why);
        };
        if (!m_src) {
            auto src = std::make_unique<CTvSqliteDataSource>();
            if (!src->Open(m_path.c_str(), 1UL, CString()))
                return failed("the open");
            m_src = std::move(src);
        }
        auto* ds = dynamic_cast<CDatasetVector*>(m_src->GetDataset("T"));
        if (!ds || !ds->Open())
            return failed("the dataset's open");
        const int nLogged = log.Count(), nPosted = errors.Count();
        const long count = ds->GetObjectCount();
        const bool countFailed = log.Count() > nLogged || errors.Count() > nPosted;
        CTvRecordset* rs = ds->Query(CTvQueryDef());
        if (!rs)
            return failed("the query");
        long records = 0, sum = 0, raised = 0, unread = 0;
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
            ++records;
            COleVariant v;
            if (!rs->GetFieldValue("Value", v)) {
                ++unread;
                continue;
            }
            sum += v.lVal;
            raised += v.lVal > kRaised ? 1 : 0;
        }
        ds->ReleaseRecordset(rs);
        const std::string walk = std::to_string(records) + " records (sum " + std::to_string(sum) + ")";
        if (raised > 0)
            return "W " + std::to_string(raised) + " raised of " + std::to_string(records) + " records";
        if (countFailed || errors.Count() > nPosted || log.Count() > nLogged)
            return failed(countFailed ? "the count" : "the walk");
        if (unread > 0)
            return "W " + walk + ", " + std::to_string(unread) + " without a Value";
        const int state = StateOf(records, sum);
        if (state < 0 || state > nCommitted)
            return "W " + walk + ", no committed state";
        if (StateOfCount(count) != state)
            return "W count " + std::to_string(count) + " beside " + walk;
        return "S" + std::to_string(state);
    }

private:
    std::string m_path;
    std::unique_ptr<CTvSqliteDataSource> m_src;
};

// ---- one row, in a child process ----------------------------------------------------------
// In the child, in a mount namespace of its own: makes the row's mounts,
// starts the writer (root, before the reader may become nobody: a started
// process keeps its user), and reads through readers A (open before the
// writer's first statement) and B (open once the writer holds the file).
// Reports "mounts", then each read as "read<i>" = "<reader><phase><commits>
// <outcome>" (phase: b before the writer, d while it holds its connection,
// a after it ended), or "setup"/"writer" with what went wrong.
void RunRow(int out, const Row& row, const Layout& names, const std::string& table)
{
    signal(SIGPIPE, SIG_IGN);
    umask(022);  // the writer's log and shared-memory file can be read by every user
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        Report(out, "mounts", std::string("no: ") + std::strerror(errno));
        return;
    }
    bool mounted = true;
    if (row.place == Place::ReadOnlyFolder || row.place == Place::FileReadOnly) {
        const std::string& from = row.place == Place::ReadOnlyFolder ? names.data : names.file;
        const std::string& to = row.place == Place::ReadOnlyFolder ? names.aside : names.reader;
        mounted = mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                  mount(nullptr, to.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    } else if (row.place == Place::FileReadWrite) {
        mounted = mount(names.file.c_str(), names.reader.c_str(), nullptr, MS_BIND, nullptr) == 0;
    }
    Report(out, "mounts", mounted ? std::string("yes") : std::string("no: ") + std::strerror(errno));
    if (!mounted)
        return;

    ShellSession writer;
    if (row.writer != NoWriter && !InSessions(row.writer) && !writer.Start(names.WriterName(row.writer))) {
        Report(out, "setup", "the sqlite3 shell cannot be started");
        return;
    }
    if (row.bNobody && !tvtest::BecomeNobody()) {
        Report(out, "setup", "the reader cannot become an ordinary user");
        return;
    }
    // The reader can write the folder its name lies in where the placement
    // says so, and only there.
    const std::string folder = std::filesystem::path(names.reader).parent_path().string();
    const bool canWrite = access(folder.c_str(), W_OK) == 0;
    if (canWrite != (!row.bNobody && row.place != Place::ReadOnlyFolder)) {
        Report(out, "setup", std::string("the reader ") + (canWrite ? "can" : "cannot") + " write " + folder);
        return;
    }

    Reader a(names.reader), b(names.reader);
    int nReads = 0, nCommitted = 0;
    auto read = [&](Reader& r, char who, char phase) {
        Report(out, "read" + std::to_string(nReads++),
               std::string(1, who) + phase + std::to_string(nCommitted) + " " + r.Read(nCommitted));
    };
    auto write = [&](const std::string& sql) {
        std::string printed;
        if (writer.Run(sql, printed) && OneLine(printed).empty())
            return true;
        Report(out, "writer", "failed: " + OneLine(printed));
        return false;
    };

    read(a, 'A', 'b');
    if (row.writer == Spilled) {
        if (!write("PRAGMA cache_size=5; BEGIN; UPDATE " + table + " SET Value = Value + " + std::to_string(kRaised) +
                   ";"))
            return;
        read(a, 'A', 'd');
        read(b, 'B', 'd');
    } else if (row.writer == NoWriter) {
        read(a, 'A', 'd');
        read(b, 'B', 'd');
    } else {
        for (int k = 1; k <= kCommits; ++k) {
            const std::string insert =
                "INSERT INTO " + table + " (Name, Value) VALUES ('appended', " + std::to_string(kAppended + k) + ");";
            std::string printed;
            if (InSessions(row.writer) &&
                !(tvtest::RunSqliteShell(names.WriterName(row.writer), insert, &printed) && OneLine(printed).empty())) {
                Report(out, "writer", "failed: " + OneLine(printed));
                return;
            }
            if (!InSessions(row.writer) && !write(insert))
                return;
            ++nCommitted;
            read(a, 'A', 'd');
            read(b, 'B', 'd');
        }
    }
    if (row.writer != NoWriter && !InSessions(row.writer)) {
        std::string printed;
        if (!writer.End(printed)) {
            Report(out, "writer", "did not end cleanly: " + OneLine(printed));
            return;
        }
    }
    read(a, 'A', 'a');
    read(b, 'B', 'a');
    Report(out, "reads", std::to_string(nReads));
}

// The answer of one reader from its reads (each "<phase><commits> <outcome>").
std::string AnswerOf(const std::vector<std::string>& reads, Writer writer)
{
    bool failed = false, older = false;
    for (const std::string& r : reads) {
        const char kind = r.size() > 3 ? r[3] : '?';
        if (kind == 'W')
            return "WRONG: " + r.substr(5);
        failed = failed || kind == 'F';
        older = older || (kind == 'S' && r.substr(3) != "S" + std::string(1, r[1]));
    }
    const std::string& last = reads.back();
    if (last[0] != 'a')
        return "no read after the writer";
    if (last[3] == 'F')
        return "fails to the end";
    if (last.substr(3) != "S" + std::string(1, last[1]))
        return "stale";
    switch (writer) {
    case NoWriter:
        return failed ? "fails" : "reads";
    case Spilled:
        return failed ? "locked" : "committed";
    default:
        return failed ? "fails" : older ? "in-file" : "follows";
    }
}

// The row's answer from the child's report: one answer where both readers
// give it, else "A <answer>, B <answer>"; what went wrong where the row did
// not run to its end.
std::string RowAnswer(const Row& row, const std::map<std::string, std::string>& report, std::string& reads)
{
    std::map<char, std::vector<std::string>> byReader;
    for (int i = 0;; ++i) {
        const std::string r = Reported(report, ("read" + std::to_string(i)).c_str());
        if (r == "(none)")
            break;
        reads += (reads.empty() ? "" : "\n    ") + r;
        if (r.size() > 4)
            byReader[r[0]].push_back(r.substr(1));
    }
    for (const char* key : {"setup", "writer"})
        if (Reported(report, key) != "(none)")
            return std::string(key) + " " + Reported(report, key);
    if (Reported(report, "reads") == "(none)")
        return "the reader's process ended early (exit " + Reported(report, "exit") + ")";
    const std::string a = AnswerOf(byReader['A'], row.writer), b = AnswerOf(byReader['B'], row.writer);
    return a == b ? a : "A " + a + ", B " + b;
}

// A row running in a child process with a mount namespace of its own (its
// mounts end with it), which reports through a pipe.
struct RowProcess {
    size_t nRow = 0;
    pid_t pid = -1;
    tvtest::Dialogue talk;
};

// Starts the row's process; false when it cannot be started.
bool StartRow(RowProcess& p, const Row& row, const Layout& names, const std::string& table)
{
    if (!p.talk.Open())
        return false;
    p.pid = fork();
    if (p.pid == 0) {
        const int out = p.talk.ChildSide();
        alarm(120);
        RunRow(out, row, names, table);
        close(out);
        _exit(0);
    }
    p.talk.ParentSide();
    if (p.pid < 0)
        p.talk.Close();
    return p.pid > 0;
}

// The report of a row's process that ended with that status (of waitpid),
// with "exit" its exit code. (A process that ended left nothing to read
// behind in its pipe but its report: the shells it started hold no end of
// it.)
std::map<std::string, std::string> FinishRow(RowProcess& p, int status)
{
    std::map<std::string, std::string> report;
    p.talk.ReadAll(report);
    p.talk.Close();
    report["exit"] = WIFEXITED(status) ? std::to_string(WEXITSTATUS(status)) : "signal";
    return report;
}

const char* WriterText(const Row& row)
{
    switch (row.writer) {
    case NoWriter:
        return "none";
    case SameName:
        return "same name";
    case Sessions:
        return "same name, sessions";
    case OtherSessions:
        return "other name, sessions";
    case OtherName:
        return "other name";
    default:
        return HasOtherName(row.place) ? "spilled (other name)" : "spilled (same name)";
    }
}

}  // namespace

// A read-only open of a data source file, wherever the file lies and by
// whichever name it is reached, reads the states that another program
// committed or fails and says why, and never hands out a state that was
// never committed. The table prints every row's answer:
// - follows: every read gave the file's current committed state;
// - in-file: the reads gave committed states, older ones while the writer
//   held the file open, the current one once it ended (its commits reached
//   the file as it closed);
// - fails: some reads failed saying why, and the read after the writer
//   ended gave the current state;
// - reads: with no writer, every read gave the file's state;
// - committed / locked: while the writer held an uncommitted transaction,
//   every read gave the state before it (committed), or some failed saying
//   why (locked);
// - stale: the read after the writer ended gave an older state;
// - WRONG: a read handed out a state that was never committed.
TEST(SqliteFilePlacement, EveryPlacementReadsCommittedStatesOrSaysWhy)
{
    ASSERT_TRUE(tvtest::HasSqliteShell()) << "the sqlite3 shell is needed (scripts/deps.sh test installs it)";
    // clang-format off
    const PlacementCase cases[] = {
        // placement              nobody   write-ahead log: none, same name, other name, spilled, sessions, sessions through the other name
        //                                 rollback journal: alike
        // (sessions: root's, as the reader of those rows)
        {Place::OwnFolder,        false, {"reads", "follows", nullptr, "committed", nullptr, nullptr},
                                         {"reads", "follows", nullptr, "locked", nullptr, nullptr}},
        {Place::UnwritableFolder, true,  {"reads", "follows", nullptr, "committed", nullptr, nullptr},
                                         {"reads", "follows", nullptr, "locked", nullptr, nullptr}},
        {Place::ReadOnlyFolder,   false, {"reads", nullptr, "follows", "committed", nullptr, "follows"},
                                         {"reads", nullptr, "follows", "locked", nullptr, "follows"}},
        {Place::FileReadOnly,     false, {"reads", nullptr, "fails", "locked", nullptr, "follows"},
                                         {"reads", nullptr, "follows", "locked", nullptr, "follows"}},
        {Place::FileReadOnly,     true,  {"reads", nullptr, "fails", "locked", nullptr, nullptr},
                                         {"reads", nullptr, "follows", "locked", nullptr, nullptr}},
        {Place::FileReadWrite,    false, {"reads", "follows", "fails", "locked", "follows", "follows"},
                                         {"reads", "follows", "follows", "locked", "follows", "follows"}},
        {Place::FileReadWrite,    true,  {"reads", "follows", "fails", "locked", nullptr, nullptr},
                                         {"reads", "follows", "follows", "locked", nullptr, nullptr}},
        {Place::SymbolicLink,     false, {"reads", "follows", "follows", "committed", nullptr, "follows"},
                                         {"reads", "follows", "follows", "locked", nullptr, "follows"}},
        {Place::SymbolicLink,     true,  {"reads", "follows", "follows", "committed", nullptr, nullptr},
                                         {"reads", "follows", "follows", "locked", nullptr, nullptr}},
        {Place::HardLink,         false, {"reads", "follows", "fails", "locked", "follows", "follows"},
                                         {"reads", "follows", "follows", "locked", "follows", "follows"}},
        {Place::HardLink,         true,  {"reads", "follows", "fails", "locked", nullptr, nullptr},
                                         {"reads", "follows", "follows", "locked", nullptr, nullptr}},
    };
    // clang-format on
    std::vector<Row> rows;
    for (const PlacementCase& c : cases)
        for (const bool bWal : {true, false})
            for (int w = NoWriter; w < kWriters; ++w)
                if (const char* expected = (bWal ? c.wal : c.journal)[w])
                    rows.push_back({c.place, c.bNobody, bWal, static_cast<Writer>(w), expected, "", ""});

    // The file of each journal mode is made once; every row reads and writes
    // a copy of its own in a fresh folder.
    const std::string root = "/tmp/tvplacement_" + std::to_string(getpid());
    std::filesystem::remove_all(root);
    std::filesystem::create_directory(root);
    chmod(root.c_str(), 0755);
    std::string why;
    const std::string made[] = {root + "/wal.tvdb", root + "/delete.tvdb"};
    const std::string table = MakeFile(made[0], true, why);
    ASSERT_FALSE(table.empty()) << why;
    ASSERT_EQ(MakeFile(made[1], false, why), table) << why;

    // The rows run a few at a time (a row whose reads wait for the busy
    // timeout while the writer holds the file spends most of its time
    // waiting), each to its end whatever the others answer.
    const size_t kAtOnce = 8;
    std::vector<RowProcess> running;
    std::string noMounts;
    // Waits for the next row's process to end (any of them: the rows take
    // their own times), and takes its answer. (Only the rows' processes are
    // waited for: another process the test program started is none of
    // this test's.)
    auto finish = [&]() {
        int status = 0;
        auto it = running.end();
        while (it == running.end()) {
            it = std::find_if(running.begin(), running.end(),
                              [&](const RowProcess& p) { return waitpid(p.pid, &status, WNOHANG) != 0; });
            if (it == running.end())
                usleep(10000);
        }
        RowProcess p = *it;
        running.erase(it);
        const auto report = FinishRow(p, status);
        Row& row = rows[p.nRow];
        const std::string mounts = Reported(report, "mounts");
        if (mounts.rfind("no", 0) == 0)
            noMounts = mounts;
        row.actual = RowAnswer(row, report, row.reads);
    };
    // The rows whose writer holds its transaction start first: they take
    // longest.
    std::vector<size_t> order;
    for (const bool bSpilled : {true, false})
        for (size_t i = 0; i < rows.size(); ++i)
            if ((rows[i].writer == Spilled) == bSpilled)
                order.push_back(i);
    for (const size_t i : order) {
        Row& row = rows[i];
        const Layout names(root + "/" + std::to_string(i), row.place);
        RowProcess p;
        p.nRow = i;
        if (!Prepare(row, names, made[row.bWal ? 0 : 1], why))
            row.actual = "setup " + why;
        else if (!StartRow(p, row, names, table))
            row.actual = "setup the row's process cannot be started";
        else
            running.push_back(p);
        if (running.size() >= kAtOnce)
            finish();
    }
    while (!running.empty())
        finish();
    std::filesystem::remove_all(root);
    if (!noMounts.empty())
        GTEST_SKIP() << "no mount namespace or mount can be made here (" << noMounts << ")";

    std::printf("%-34s %-7s %-6s %-20s %-10s %s\n", "placement", "journal", "reader", "writer", "expected", "actual");
    for (const Row& row : rows)
        std::printf("%-34s %-7s %-6s %-20s %-10s %s\n", PlaceText(row.place), row.bWal ? "WAL" : "DELETE",
                    row.bNobody ? "nobody" : "root", WriterText(row), row.expected.c_str(), row.actual.c_str());
    std::fflush(stdout);
    for (const Row& row : rows)
        EXPECT_EQ(row.actual, row.expected)
            << PlaceText(row.place) << ", " << (row.bWal ? "WAL" : "DELETE") << ", "
            << (row.bNobody ? "nobody" : "root") << ", " << WriterText(row) << "; reads:\n    " << row.reads;
}
