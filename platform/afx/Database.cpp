/*
 * Turns a connect text and a data file into a sink, then hands it statements until Close commits
 * them. OpenEx takes the driver name from the text and asks the installed factory, or the built-in
 * one, for the sink. A factory that answers null can leave its reason in a per-thread string,
 * which OpenEx reads right after the call and passes to the report. Factory and report are
 * process-wide atomics, so replacing one affects later opens, not sinks already made.
 */
#include "afx/Database.h"

#include <atomic>
#include <cstring>
#include <string>

IMPLEMENT_DYNAMIC(CDBException, CException)
IMPLEMENT_DYNAMIC(CDatabase, CObject)

void AfxThrowDBException(const CString& strError)
{
    throw new CDBException(strError);
}

namespace tv {

namespace {

std::atomic<DatabaseSinkFactory> g_factory{nullptr};
std::atomic<DatabaseRefusalReport> g_report{nullptr};
// Why the factory of the thread's OpenEx made no sink ("" where it did not
// say).
thread_local std::string t_refusal;

const char kExcelDriver[] = "MICROSOFT EXCEL DRIVER (*.XLS)";

std::unique_ptr<DatabaseSink> BuiltInFactory(const CString& strDriver, const CString& strDataFile)
{
    if (strDriver.CompareNoCase(kExcelDriver) != 0) {
        SetSinkRefusal("no driver of that name is installed");
        return nullptr;
    }
    return MakeWorkbookSink(strDataFile);
}

}  // namespace

DatabaseSinkFactory SetDatabaseSinkFactory(DatabaseSinkFactory pfnFactory)
{
    return g_factory.exchange(pfnFactory);
}

void SetSinkRefusal(const CString& strWhy)
{
    t_refusal.assign(strWhy.GetString(), static_cast<size_t>(strWhy.GetLength()));
}

DatabaseRefusalReport SetDatabaseRefusalReport(DatabaseRefusalReport pfnReport)
{
    return g_report.exchange(pfnReport);
}

CString ConnectDriver(const CString& strConnect)
{
    const char* p = strConnect.GetString();
    while (*p == ' ' || *p == '\t')
        ++p;
    static const char kKey[] = "DRIVER={";
    const size_t n = sizeof kKey - 1;
    for (size_t i = 0; i < n; ++i) {
        char c = p[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        // The terminating NUL matches no key character, so a text shorter than the key returns
        // here before anything past its end is read.
        if (c != kKey[i])
            return CString();
    }
    p += n;
    const char* close = std::strchr(p, '}');
    if (!close)
        return CString();
    // For " driver={ABC};X=1" p stands on 'A' and close on '}', so the length is 3 and the result
    // "ABC".
    return CString(p, static_cast<int>(close - p));
}

}  // namespace tv

CDatabase::~CDatabase() = default;

BOOL CDatabase::OpenEx(const char* lpszConnectString, DWORD dwOptions, const char* lpszDataFile)
{
    if (m_pSink || !lpszConnectString || !lpszDataFile || !*lpszDataFile)
        return FALSE;
    const CString strConnect(lpszConnectString);
    const CString strDriver = tv::ConnectDriver(strConnect);
    if (strDriver.IsEmpty())
        return FALSE;
    // Loaded once, so that a factory change on another thread cannot come between the null test
    // and the call.
    const tv::DatabaseSinkFactory pfn = tv::g_factory.load();
    // Drops any reason left by earlier work on this thread, which would otherwise be reported for
    // this file.
    tv::t_refusal.clear();
    std::unique_ptr<tv::DatabaseSink> sink =
        pfn ? pfn(strDriver, CString(lpszDataFile)) : tv::BuiltInFactory(strDriver, CString(lpszDataFile));
    if (!sink) {
        const CString why = tv::t_refusal.empty() ? CString("the driver cannot open the data file")
                                                  : CString(tv::t_refusal.c_str());
        tv::t_refusal.clear();
        if (const tv::DatabaseRefusalReport report = tv::g_report.load())
            report(CString(lpszDataFile), why);
        return FALSE;
    }
    // The members change only once a sink exists, so a refused open leaves the object closed and
    // ready for another try.
    m_pSink = std::move(sink);
    m_strConnect = strConnect;
    m_dwOptions = dwOptions;
    return TRUE;
}

void CDatabase::ExecuteSQL(const char* lpszSQL)
{
    if (!m_pSink)
        AfxThrowDBException("the connection is not open");
    if (!lpszSQL)
        AfxThrowDBException("the statement was refused");
    if (!m_pSink->Execute(CString(lpszSQL))) {
        // The sink stays in place after a refusal, so the connection is still open when the
        // exception leaves.
        const CString why = m_pSink->LastError();
        AfxThrowDBException(why.IsEmpty() ? CString("the statement was refused") : why);
    }
}

void CDatabase::Close()
{
    if (!m_pSink)
        return;
    // Taking the sink out first makes IsOpen false even when Commit fails and this throws; the
    // local still supplies LastError and is destroyed on the way out.
    std::unique_ptr<tv::DatabaseSink> sink = std::move(m_pSink);
    m_strConnect.Empty();
    if (!sink->Commit()) {
        const CString why = sink->LastError();
        AfxThrowDBException(why.IsEmpty() ? CString("the data file could not be written") : why);
    }
}
