// The workbook sink of the Excel driver: the statements' tables become
// worksheets of an Office Open XML workbook.
//
// The sink writes the workbook's package itself. Each table's worksheet is
// made as its statements come: a header row of the column names, then a
// row per insert (numbers as numbers, texts as inline strings in UTF-8),
// deflated into memory. Commit writes the package into a new file in the
// data file's folder, without a name where the file system allows that
// (O_TMPFILE; else under a fresh hidden name): for an existing workbook,
// every entry of its archive as it lies there (the other worksheets, the
// styles, the shared strings, charts, drawings and whatever else it holds,
// their compressed bytes copied untouched) but for the lists that must name
// a new worksheet (the content types, the workbook part and its
// relationships, the document properties' titles), which get their
// additions; then the new worksheets. The file is flushed to the disk and
// read back: its directory must be the one written, every copied entry's
// bytes those of the data file, every new part must inflate to what was
// deflated, and each new worksheet must hold its header row and every row
// inserted. Only then does it take the data file's place, with what the
// data file let whom do, and only while the data file is the one the open
// read (or, for a new workbook, while nothing lies at its name): a workbook
// another program saved there meanwhile is kept as it is, and the commit
// fails saying so (afx/DataSourceFiles.h: FileReplacement). Without a
// commit nothing is made, and a commit that fails removes its file.
//
// The data file's name is found as every file the library writes at a
// caller's name is: a link that anyone may have put in a shared folder is
// followed only where the system would follow it; its open waits for
// another process's lease on the file, as a blocking open would, and
// refuses anything but a regular file at once.
//
// Descriptors: the data file's folder and the data file are held from the
// open on (the workbook is written, renamed and removed in that folder,
// whatever the data file's name reaches by then); the commit opens one
// more, the file it writes, and reads it back through that descriptor.
#include "afx/Database.h"
#include "afx/DataSourceFiles.h"
#include "afx/DatabaseStatement.h"
#include "afx/DatabaseWorkbook.h"
#include "afx/DatabaseZip.h"
#include "afx/TextUtf8.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace tv {

namespace {

// A worksheet holds at most this many rows and columns.
const long kMaxRows = 1048576;
const size_t kMaxColumns = 16384;
// Worksheets are deflated at zlib's default level; the lists too.
const int kLevel = 6;
// Row text is handed to the deflater in pieces of about this size.
const size_t kPiece = 1 << 16;

const char kNotWhole[] = "the workbook was not written whole";

// The reason for a failure of the system call that set errno: the process
// or the system out of descriptors or memory says so; a file that cannot
// grow (a full file system, a quota, a file size limit) leaves a workbook
// not written whole.
CString SystemReason(int nErr, const char* pszOtherwise)
{
    switch (nErr) {
    case EMFILE: return "the process has no file descriptor free";
    case ENFILE: return "the system has no file descriptor free";
    case ENOMEM: return "the process is out of memory";
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kNotWhole;
    default: return pszOtherwise;
    }
}

bool IsShortage(int nErr) { return nErr == EMFILE || nErr == ENFILE || nErr == ENOMEM; }

// The column's letters: A to Z, AA to ZZ, AAA to XFD.
std::string ColumnName(size_t nColumn)
{
    std::string s;
    for (size_t n = nColumn + 1; n > 0; n = (n - 1) / 26)
        s.insert(s.begin(), static_cast<char>('A' + (n - 1) % 26));
    return s;
}

// Whether a text begins or ends with a blank that a reader would drop.
bool NeedsPreserve(const std::string& s)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    return !s.empty() && (blank(s.front()) || blank(s.back()));
}

// A table made by the statements: its worksheet, deflated as it grows.
struct Table {
    CString strName;
    std::string strPart;          // the worksheet's part in the archive
    std::vector<bool> numbers;    // per column: a Number column
    std::vector<std::string> refs;  // per column: its letters
    long nRows = 0;               // rows inserted
    std::unique_ptr<zip::Deflater> pSheet;
    std::string pending;          // row text not yet deflated

    bool Flush()
    {
        const bool ok = pSheet->Add(pending);
        pending.clear();
        return ok;
    }
    // The row r (from 1) of cells that AddCell put into pending after
    // nStart; an empty row where none was.
    void CloseRow(size_t nStart, long r)
    {
        std::string head = "<row r=\"" + std::to_string(r) + "\"";
        if (pending.size() == nStart) {
            pending += head + "/>";
        } else {
            pending.insert(nStart, head + ">");
            pending += "</row>";
        }
    }
    void AddText(size_t k, long r, const std::string& utf8)
    {
        pending += "<c r=\"";
        pending += refs[k];
        pending += std::to_string(r);
        pending += NeedsPreserve(utf8) ? "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">"
                                       : "\" t=\"inlineStr\"><is><t>";
        AppendXmlText(pending, utf8, false);
        pending += "</t></is></c>";
    }
    void AddNumber(size_t k, long r, double d)
    {
        char buf[32];
        const std::to_chars_result res = std::to_chars(buf, buf + sizeof buf, d);
        pending += "<c r=\"";
        pending += refs[k];
        pending += std::to_string(r);
        pending += "\"><v>";
        pending.append(buf, res.ptr);
        pending += "</v></c>";
    }
};

// Counts the rows of a worksheet as its text comes in pieces.
class RowCounter {
public:
    bool operator()(const char* p, size_t n)
    {
        static const char kRow[] = "<row r=\"";
        const size_t k = sizeof kRow - 1;
        m_tail.append(p, n);
        size_t at = 0;
        while ((at = m_tail.find(kRow, at)) != std::string::npos) {
            ++m_nRows;
            at += k;
        }
        // What may begin a row at the next piece's start: fewer bytes than a
        // whole mark, so that none is counted twice.
        m_tail.erase(0, m_tail.size() - std::min(m_tail.size(), k - 1));
        return true;
    }
    long Rows() const { return m_nRows; }

private:
    std::string m_tail;
    long m_nRows = 0;
};

// Whether the bytes of two files agree over a range.
bool SameBytes(int nA, uint64_t atA, int nB, uint64_t atB, uint64_t n)
{
    const size_t room = static_cast<size_t>(std::min<uint64_t>(n, 1 << 16));
    std::vector<char> a(room), b(room);
    while (n > 0) {
        const size_t k = static_cast<size_t>(std::min<uint64_t>(n, a.size()));
        if (!zip::ReadAt(nA, atA, a.data(), k) || !zip::ReadAt(nB, atB, b.data(), k) ||
            std::memcmp(a.data(), b.data(), k) != 0)
            return false;
        atA += k;
        atB += k;
        n -= k;
    }
    return true;
}

class WorkbookSink : public DatabaseSink {
public:
    // False where the data file cannot be written as a workbook; the
    // reason in m_strError, and in m_nErrno the errno of a system call
    // that failed.
    bool Open(const CString& strDataFile)
    {
        // The data file's GBK name as the file system names it. A link is
        // followed to the workbook it names, where that exists (a link to
        // nothing is written over as a link); the open waits for another
        // process's lease on the workbook, as a blocking open would.
        if (!m_file.Find(tv::FileSystemPath(strDataFile), true))
            return Failed(m_file.Errno(), m_file.Why().c_str());
        m_nOld = m_file.Old();
        if (!m_file.Existed()) {
            m_package.New();
            return true;
        }
        struct stat st;
        if (::fstat(m_nOld, &st) != 0)
            return Failed(errno, "the file cannot be read");
        std::string why;
        if (!m_package.Read(m_nOld, static_cast<uint64_t>(st.st_size), why))
            return Failed(errno == ENOMEM ? ENOMEM : 0, why.c_str());
        return true;
    }

    // Refuses every statement with the reason its open failed (the process
    // out of descriptors or memory: nErr), so that the caller hears it
    // rather than blaming the file.
    void RefuseAll(int nErr)
    {
        m_bRefusing = true;
        Failed(nErr, "");
    }

    BOOL Execute(const CString& strSQL) override
    {
        if (m_bRefusing)
            return FALSE;
        if (m_bDone)
            return Fail("the workbook is closed");
        SqlStatement st;
        if (!ReadSqlStatement(strSQL, st))
            return Fail("the statement does not read");
        try {
            return st.nKind == SqlStatement::CreateTable ? CreateTable(st) : Insert(st);
        } catch (const std::bad_alloc&) {
            return Failed(ENOMEM, "");
        }
    }

    BOOL Commit() override
    {
        if (m_bRefusing)
            return FALSE;
        if (m_bDone)
            return Fail("the workbook is closed");
        m_bDone = true;
        // Nothing made: nothing to write.
        if (m_tables.empty())
            return TRUE;
        try {
            return Write() ? TRUE : FALSE;
        } catch (const std::bad_alloc&) {
            RemoveWork();
            return Failed(ENOMEM, "");
        }
    }

    CString LastError() const override { return m_strError; }

private:
    // Keeps the reason; FALSE.
    BOOL Fail(const CString& strWhy)
    {
        m_strError = strWhy;
        return FALSE;
    }
    BOOL Failed(int nErr, const char* pszOtherwise)
    {
        m_nErrno = nErr;
        return Fail(SystemReason(nErr, pszOtherwise));
    }

    // A worksheet of that name, case ignored: the workbook's or one made
    // here.
    bool HasSheet(const CString& strName) const
    {
        for (const std::string& s : m_package.SheetNames())
            if (FromUtf8(s).CompareNoCase(strName) == 0)
                return true;
        return false;
    }

    BOOL CreateTable(const SqlStatement& st)
    {
        if (HasSheet(st.strTable))
            return Fail("a worksheet named \"" + st.strTable + "\" exists already");
        if (st.columns.size() > kMaxColumns)
            return Fail("a worksheet holds at most 16384 columns");
        std::unique_ptr<Table> t(new Table);
        t->strName = st.strTable;
        t->pSheet.reset(new zip::Deflater(kLevel));
        t->pending = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet xmlns=\"" +
                     m_package.MainNamespace() + "\"><sheetData>";
        // The header row: the column names.
        const size_t start = t->pending.size();
        for (size_t k = 0; k < st.columns.size(); ++k) {
            t->numbers.push_back(st.columns[k].bNumber);
            t->refs.push_back(ColumnName(k));
            t->AddText(k, 1, ToUtf8(st.columns[k].strName));
        }
        t->CloseRow(start, 1);
        if (!t->Flush())
            return Failed(ENOMEM, "");
        std::string why;
        t->strPart = m_package.AddSheet(ToUtf8(st.strTable), why);
        if (t->strPart.empty())
            return Fail(why.c_str());
        m_tables.push_back(std::move(t));
        return TRUE;
    }

    BOOL Insert(const SqlStatement& st)
    {
        Table* t = nullptr;
        for (const std::unique_ptr<Table>& p : m_tables)
            if (p->strName.CompareNoCase(st.strTable) == 0)
                t = p.get();
        if (!t)
            return Fail("there is no worksheet named \"" + st.strTable + "\"");
        if (st.values.size() != t->numbers.size())
            return Fail("a row of another number of values than the worksheet has columns");
        for (size_t k = 0; k < st.values.size(); ++k) {
            const SqlValue& v = st.values[k];
            if ((v.nKind == SqlValue::Number && !t->numbers[k]) || (v.nKind == SqlValue::Text && t->numbers[k]))
                return Fail("a value of another kind than its column");
        }
        if (t->nRows + 1 >= kMaxRows)
            return Fail("a worksheet holds at most 1048576 rows");
        const long r = t->nRows + 2;  // below the header row
        const size_t start = t->pending.size();
        for (size_t k = 0; k < st.values.size(); ++k) {
            const SqlValue& v = st.values[k];
            if (v.nKind == SqlValue::Number)
                t->AddNumber(k, r, v.dNumber);
            else if (v.nKind == SqlValue::Text)
                t->AddText(k, r, ToUtf8(v.strText));
        }
        t->CloseRow(start, r);
        ++t->nRows;
        if (t->pending.size() >= kPiece && !t->Flush())
            return Failed(ENOMEM, "");
        return TRUE;
    }

    // Writes the workbook beside the data file, checks it and puts it in
    // place of the data file.
    bool Write()
    {
        for (const std::unique_ptr<Table>& t : m_tables) {
            t->pending += "</sheetData></worksheet>";
            if (!t->Flush() || !t->pSheet->Finish())
                return Failed(ENOMEM, "");
        }
        // The new file, beside the data file: the process's alone where it
        // is to replace a file, as a new file is made otherwise.
        if (!m_file.Make(".tvbook-", ".xlsx"))
            return Failed(m_file.Errno(), "the workbook cannot be made");
        m_nWork = m_file.Fd();

        zip::Writer out(m_nWork);
        std::vector<const zip::Entry*> copied;  // per entry written: the data file's, or null
        bool ok = true;
        uint16_t time = 0, date = 0;
        zip::DosNow(time, date);
        zip::Entry fresh;
        fresh.time = time;
        fresh.date = date;
        const auto addList = [&](const WorkbookPackage::Part& part, const zip::Entry& like) {
            zip::Deflater d(kLevel);
            zip::Entry e = like;
            e.name = part.name;
            copied.push_back(nullptr);
            return part.Write([&d](const char* p, size_t n) { return d.Add(p, n); }) && d.Finish() && out.Add(d, e);
        };
        for (const zip::Entry& e : m_package.Archive().entries) {
            if (!ok)
                break;
            if (m_package.IsList(e.name)) {
                for (const WorkbookPackage::Part& p : m_package.Lists())
                    if (p.name == e.name)
                        ok = addList(p, e);
            } else {
                copied.push_back(&e);
                ok = out.Copy(m_nOld, e);
            }
        }
        for (const WorkbookPackage::Part& p : m_package.Lists())
            if (ok && p.bNew)
                ok = addList(p, fresh);
        for (const std::unique_ptr<Table>& t : m_tables) {
            if (!ok)
                break;
            zip::Entry e = fresh;
            e.name = t->strPart;
            copied.push_back(nullptr);
            ok = out.Add(*t->pSheet, e);
            t->pSheet->Release();
        }
        ok = ok && out.Finish(m_package.Archive().comment);
        if (!ok) {
            const int err = out.Error() ? out.Error() : ENOMEM;
            RemoveWork();
            return Failed(err, kNotWhole);
        }
        if (::fsync(m_nWork) != 0) {
            const int err = errno;
            RemoveWork();
            return Failed(err, kNotWhole);
        }
        if (!Verify(out.Entries(), copied)) {
            RemoveWork();
            return false;
        }
        // In place of the data file, only while it is the file the open
        // read (or nothing lies at its name, for a new workbook), and
        // unless that is (by now) a file an open data source of the program
        // uses.
        if (!m_file.Put()) {
            const int err = m_file.Errno();
            const std::string why = m_file.Why();
            RemoveWork();
            return Failed(err, why == kSavedMeanwhileReason ? kSavedMeanwhileReason
                                                            : "the workbook cannot be put in place of the file");
        }
        m_file.Finish();
        m_nWork = m_nOld = -1;
        return true;
    }

    // Whether the workbook written reads back as written: its directory
    // the one written, each copied entry the data file's bytes, each new
    // part its size and CRC, each new worksheet its header row and rows.
    bool Verify(const std::vector<zip::Entry>& written, const std::vector<const zip::Entry*>& copied)
    {
        struct stat st;
        if (::fstat(m_nWork, &st) != 0)
            return Failed(errno, kNotWhole);
        zip::Directory dir;
        std::string why;
        if (!zip::ReadDirectory(m_nWork, static_cast<uint64_t>(st.st_size), dir, why) ||
            dir.entries.size() != written.size())
            return Fail(kNotWhole);
        size_t table = 0;
        const size_t firstSheet = written.size() - m_tables.size();
        for (size_t i = 0; i < written.size(); ++i) {
            const zip::Entry& a = dir.entries[i];
            const zip::Entry& b = written[i];
            if (a.name != b.name || a.localAt != b.localAt || a.dataAt != b.dataAt || a.endAt != b.endAt ||
                a.crc != b.crc || a.packed != b.packed || a.size != b.size || a.method != b.method)
                return Fail(kNotWhole);
            if (const zip::Entry* old = copied[i]) {
                if (!SameBytes(m_nWork, a.localAt, m_nOld, old->localAt, old->endAt - old->localAt))
                    return Fail(kNotWhole);
            } else if (i >= firstSheet) {
                RowCounter rows;
                if (!zip::ReadEntry(m_nWork, a, std::ref(rows)) || rows.Rows() != m_tables[table]->nRows + 1)
                    return Fail(kNotWhole);
                ++table;
            } else if (!zip::ReadEntry(m_nWork, a, [](const char*, size_t) { return true; })) {
                return Fail(kNotWhole);
            }
        }
        return true;
    }

    // Removes the file the commit made, and lets go of the data file.
    void RemoveWork()
    {
        const int err = errno;
        m_file.Abandon();
        m_nWork = m_nOld = -1;
        errno = err;
    }

    FileReplacement m_file;    // the data file and the workbook put in its place
    int m_nOld = -1;           // the data file, held (m_file's)
    WorkbookPackage m_package;
    std::vector<std::unique_ptr<Table>> m_tables;
    int m_nWork = -1;          // the file the commit writes (m_file's)
    bool m_bRefusing = false;
    bool m_bDone = false;
    int m_nErrno = 0;
    CString m_strError;  // why the last statement or the commit failed

public:
    int OpenErrno() const { return m_nErrno; }
};

}  // namespace

std::unique_ptr<DatabaseSink> MakeWorkbookSink(const CString& strDataFile)
{
    if (strDataFile.IsEmpty())
        return nullptr;
    std::unique_ptr<WorkbookSink> sink(new (std::nothrow) WorkbookSink);
    if (!sink)
        return nullptr;
    bool opened = false;
    int err = 0;
    try {
        opened = sink->Open(strDataFile);
        err = sink->OpenErrno();
    } catch (const std::bad_alloc&) {
        err = ENOMEM;
    }
    if (!opened) {
        if (!IsShortage(err)) {
            // The reader's reason goes with the refusal.
            SetSinkRefusal(sink->LastError());
            return nullptr;
        }
        sink->RefuseAll(err);
    }
    return sink;
}

}  // namespace tv
