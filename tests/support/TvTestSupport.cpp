/*
 * Lets tests watch and borrow process-wide state: the error object, the log manager, the progress
 * observer and the TMPDIR variable. The error and log captures keep no records of their own; they
 * empty the shared object when made and when destroyed and read it afresh at each call, so an
 * inner capture also wipes what an outer one would report. The progress recorder and the
 * temporary-folder scope save the value they find and put it back when destroyed, so nested ones
 * must end in reverse order.
 */
#include "support/TvTestSupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

void PrintTo(const CString& s, std::ostream* os) { *os << '"' << tvtest::Utf8(s) << '"'; }

namespace tvtest {

std::string Utf8(const CString& gbk)
{
    std::string out;
    // A failed conversion falls back to the raw bytes, so a trace still shows something.
    if (!tv::ConvertCharset("GBK", "UTF-8", gbk.Str(), out))
        return gbk.Str();
    return out;
}

CString Gbk(const std::string& utf8)
{
    std::string out;
    tv::ConvertCharset("UTF-8", "GBK", utf8, out);
    return CString(out);
}

ErrorCapture::ErrorCapture() { TvGetErrorMsgObj()->Clear(); }
ErrorCapture::~ErrorCapture() { TvGetErrorMsgObj()->Clear(); }

int ErrorCapture::Count() const { return TvGetErrorMsgObj()->GetRecordCount(); }

std::vector<ErrorCapture::Record> ErrorCapture::Records() const
{
    std::vector<Record> out;
    CTvErrorMsg* e = TvGetErrorMsgObj();
    for (int i = 0; i < e->GetRecordCount(); ++i) {
        Record r{};
        e->GetRecord(i, r.id, r.line, r.unit);
        r.text = e->GetRecordText(i);
        out.push_back(r);
    }
    return out;
}

bool ErrorCapture::Has(UINT id) const
{
    for (const Record& r : Records())
        if (r.id == id)
            return true;
    return false;
}

ErrorCapture::Record ErrorCapture::Last() const
{
    std::vector<Record> all = Records();
    // With nothing posted the answer is a record of id 0 with empty texts, so a test can compare
    // the id without asking for the count first.
    return all.empty() ? Record{0, 0, CString(), CString()} : all.back();
}

LogCapture::LogCapture() { TvGetLogManageObj()->Clear(); }
LogCapture::~LogCapture() { TvGetLogManageObj()->Clear(); }

int LogCapture::Count() const { return TvGetLogManageObj()->GetItemCount(); }

std::vector<LogCapture::Item> LogCapture::Items() const
{
    std::vector<Item> out;
    CTvLogManage* log = TvGetLogManageObj();
    for (int i = 0; i < log->GetItemCount(); ++i) {
        Item it{};
        log->GetItem(i, it.id, it.level, it.text);
        it.unit = log->GetItemUnit(i);
        out.push_back(it);
    }
    return out;
}

bool LogCapture::Has(UINT id, int level) const
{
    for (const Item& it : Items())
        if (it.id == id && it.level == level)
            return true;
    return false;
}

bool LogCapture::HasText(const char* text, int level) const
{
    for (const Item& it : Items())
        if (it.text == text && it.level == level)
            return true;
    return false;
}

std::string LogCapture::Texts(UINT id) const
{
    std::string texts;
    // With the items 5 "a" and 7 "b", id 0 gives "a|b|" and id 7 gives "b|".
    for (const Item& it : Items())
        if (id == 0 || it.id == id)
            texts += Utf8(it.text) + "|";
    return texts;
}

LogCapture::Item LogCapture::Last() const
{
    std::vector<Item> all = Items();
    return all.empty() ? Item{0, 0, CString(), CString()} : all.back();
}

// The old observer is read in the initializer, before the body installs this one; the other way
// round the recorder would save itself.
ProgressRecorder::ProgressRecorder() : m_previous(TvGetProgressObserver()) { TvSetProgressObserver(this); }
ProgressRecorder::~ProgressRecorder() { TvSetProgressObserver(m_previous); }

void ProgressRecorder::OnTitle(const CString& title) { m_events.push_back({Title, title, 0}); }
void ProgressRecorder::OnMessage(const CString& message) { m_events.push_back({Message, message, 0}); }
void ProgressRecorder::OnPos(int percent)
{
    m_events.push_back({Pos, CString(), percent});
    ++m_positions;
}

BOOL ProgressRecorder::WantCancel()
{
    ++m_cancelQueries;
    // The count runs over all dialogs together and is not reset: after CancelAfterPositions(2)
    // this answers FALSE at one position and TRUE from the second on.
    return (m_cancelAfter >= 0 && m_positions >= m_cancelAfter) ? TRUE : FALSE;
}

std::vector<int> ProgressRecorder::Positions() const
{
    std::vector<int> out;
    for (const Event& e : m_events)
        if (e.kind == Pos)
            out.push_back(e.pos);
    return out;
}

std::vector<CString> ProgressRecorder::Titles() const
{
    std::vector<CString> out;
    for (const Event& e : m_events)
        if (e.kind == Title)
            out.push_back(e.text);
    return out;
}

std::vector<CString> ProgressRecorder::Messages() const
{
    std::vector<CString> out;
    for (const Event& e : m_events)
        if (e.kind == Message)
            out.push_back(e.text);
    return out;
}

TempFolderScope::TempFolderScope()
{
    if (const char* old = std::getenv("TMPDIR")) {
        m_hadOld = true;
        m_old = old;
    }
    std::error_code ec;
    // This lookup honours TMPDIR, so a nested scope makes its folder inside the outer one.
    std::string base = std::filesystem::temp_directory_path(ec).string();
    if (base.empty())
        base = "/tmp";
    std::string pattern = base + "/tvtmp-XXXXXX";
    // mkdtemp writes the real name over the X's in pattern; if it fails, m_path stays empty and
    // TMPDIR is left alone.
    if (mkdtemp(pattern.data())) {
        m_path = pattern;
        setenv("TMPDIR", m_path.c_str(), 1);
    }
}

TempFolderScope::~TempFolderScope()
{
    if (m_hadOld)
        setenv("TMPDIR", m_old.c_str(), 1);
    else
        unsetenv("TMPDIR");
    if (!m_path.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
}

bool MakeSharedFolders(const std::string& shared, unsigned nFolderOwner, const std::string& theirs, unsigned nThem)
{
    std::error_code ec;
    std::filesystem::remove_all(shared, ec);
    std::filesystem::remove_all(theirs, ec);
    // The umask cuts the mode given to mkdir, so chmod sets 01777 exactly. The chain stops at the
    // first step that fails.
    return ::mkdir(shared.c_str(), 0755) == 0 && ::chmod(shared.c_str(), 01777) == 0 &&
           ::chown(shared.c_str(), nFolderOwner, nFolderOwner) == 0 && ::mkdir(theirs.c_str(), 0755) == 0 &&
           ::chown(theirs.c_str(), nThem, nThem) == 0;
}

}  // namespace tvtest
