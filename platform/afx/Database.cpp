#include "afx/Database.h"

#include <atomic>
#include <cstring>

IMPLEMENT_DYNAMIC(CDBException, CException)
IMPLEMENT_DYNAMIC(CDatabase, CObject)

void AfxThrowDBException(const CString& strError)
{
    throw new CDBException(strError);
}

namespace tv {

namespace {

std::atomic<DatabaseSinkFactory> g_factory{nullptr};

const char kExcelDriver[] = "MICROSOFT EXCEL DRIVER (*.XLS)";

std::unique_ptr<DatabaseSink> BuiltInFactory(const CString& strDriver, const CString& strDataFile)
{
    if (strDriver.CompareNoCase(kExcelDriver) != 0)
        return nullptr;
    return MakeWorkbookSink(strDataFile);
}

}  // namespace

DatabaseSinkFactory SetDatabaseSinkFactory(DatabaseSinkFactory pfnFactory)
{
    return g_factory.exchange(pfnFactory);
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
        if (c != kKey[i])
            return CString();
    }
    p += n;
    const char* close = std::strchr(p, '}');
    if (!close)
        return CString();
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
    const tv::DatabaseSinkFactory pfn = tv::g_factory.load();
    std::unique_ptr<tv::DatabaseSink> sink =
        pfn ? pfn(strDriver, CString(lpszDataFile)) : tv::BuiltInFactory(strDriver, CString(lpszDataFile));
    if (!sink)
        return FALSE;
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
        const CString why = m_pSink->LastError();
        AfxThrowDBException(why.IsEmpty() ? CString("the statement was refused") : why);
    }
}

void CDatabase::Close()
{
    if (!m_pSink)
        return;
    std::unique_ptr<tv::DatabaseSink> sink = std::move(m_pSink);
    m_strConnect.Empty();
    if (!sink->Commit()) {
        const CString why = sink->LastError();
        AfxThrowDBException(why.IsEmpty() ? CString("the data file could not be written") : why);
    }
}
