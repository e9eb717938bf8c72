/*
 * Keeps a bounded queue of failure records that are posted by id, system error or exception and
 * read back by index. Each posting method builds its text first, then hands a record to one append
 * routine, which takes the lock and drops the oldest entries beyond the limit. Readers take the
 * same lock for one call at a time, so an index may name a different record after a later post.
 */
#include "tvbase/TvErrorMsg.h"

#include "afx/ForkedChild.h"
#include "afx/Module.h"
#include "afx/WinApi.h"
#include "tvbase/TvBaseStrings.h"

#include <cstring>

namespace tv {

CString FormatText1(const CString& fmt, const CString& arg)
{
    int at = fmt.Find("%s");
    if (at < 0)
        return arg.IsEmpty() ? fmt : fmt + " " + arg;
    // For "open %s now" and "f", at is 5, so Left(5) and Mid(7) enclose the argument: "open f
    // now".
    return fmt.Left(at) + arg + fmt.Mid(at + 2);
}

}  // namespace tv

namespace {

// The lock of every error object's records (one in practice: the
// process's). Held across fork() (see TvLogManage.cpp).
std::mutex& TheLock() { return tv::ForkHeldLock(tv::ForkLock::Errors); }

}  // namespace

void CTvErrorMsg::Add(Record r)
{
    // The lock is taken here, so a posting method must not hold it already: std::mutex is not
    // recursive.
    std::lock_guard<std::mutex> g(TheLock());
    m_records.push_back(std::move(r));
    while (m_records.size() > static_cast<size_t>(kMaxRecords))
        m_records.pop_front();
}

void CTvErrorMsg::SetMessage(UINT id, int line, const CString& unit)
{
    const char* text = AfxFindString(id);
    Add({id, line, unit, CString(text)});
}

void CTvErrorMsg::FormatMessageA(UINT id, CString arg)
{
    const char* text = AfxFindString(id);
    Add({id, -1, CString(), tv::FormatText1(CString(text), arg)});
}

void CTvErrorMsg::CatchLastError()
{
    // Read before anything else, as later calls may replace the thread's last error.
    DWORD err = GetLastError();
    CString text;
    text.Format("system error %u: %s", static_cast<unsigned>(err), std::strerror(static_cast<int>(err)));
    Add({0, -1, CString(), text});
}

void CTvErrorMsg::CatchException(CException* e)
{
    // A null pointer is accepted and recorded under a fixed text.
    CString text = e ? e->Describe() : CString("unknown exception");
    Add({0, -1, CString(), text});
}

int CTvErrorMsg::GetRecordCount()
{
    std::lock_guard<std::mutex> g(TheLock());
    return static_cast<int>(m_records.size());
}

BOOL CTvErrorMsg::GetRecord(int i, UINT& id, int& line, CString& unit)
{
    std::lock_guard<std::mutex> g(TheLock());
    if (i < 0 || static_cast<size_t>(i) >= m_records.size())
        return FALSE;
    const Record& r = m_records[static_cast<size_t>(i)];
    id = r.id;
    line = r.line;
    unit = r.unit;
    return TRUE;
}

CString CTvErrorMsg::GetRecordText(int i)
{
    std::lock_guard<std::mutex> g(TheLock());
    if (i < 0 || static_cast<size_t>(i) >= m_records.size())
        return CString();
    // The result is built before the lock is released, since another thread could drop the record
    // right afterwards.
    return m_records[static_cast<size_t>(i)].text;
}

void CTvErrorMsg::Clear()
{
    std::lock_guard<std::mutex> g(TheLock());
    m_records.clear();
}

namespace {

// Made as the library loads (see TvGetLogManageObj).
__attribute__((constructor)) void MakeTheErrorObject() { TvGetErrorMsgObj(); }

}  // namespace

CTvErrorMsg* TvGetErrorMsgObj()
{
    // Lives for the whole process.
    static CTvErrorMsg* obj = new CTvErrorMsg;
    return obj;
}
