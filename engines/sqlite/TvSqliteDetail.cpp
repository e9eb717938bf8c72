// The engine's own log texts and the detail it logs beside the library's
// messages when an operation fails.
#include "engines/sqlite/TvSqliteDataSource.h"

#include "engines/sqlite/TvSqliteUtil.h"
#include "afx/Module.h"
#include "tvbase/TvBaseStrings.h"
#include "tvbase/TvErrorMsg.h"
#include "tvbase/TvLogManage.h"

namespace {

// Maps message IDs to format texts for two users: the module's resource lookup, set up as the
// library loads, and the engine's own logging. A failed operation goes through PostError, which
// sets the library's message first, then turns SQLite's noted failure, if there is one, into a
// single line for the log manager.
struct Entry {
    unsigned int id;
    const char* text;
};

const Entry kTable[] = {
    {IDS_TVSQLITE_SQL_FAILED, "SQLite 数据库操作失败: %s"},
    {IDS_TVSQLITE_FILE_EXISTS, "数据源文件已存在: %s"},
    {IDS_TVSQLITE_FILE_MISSING, "数据源文件不存在: %s"},
    {IDS_TVSQLITE_FILE_UNUSABLE, "无法打开数据源文件: %s"},
    {IDS_TVSQLITE_OPEN_ALREADY, "数据源已经打开: %s"},
    {IDS_TVSQLITE_NAME_REFUSED, "数据源文件中的名称不符合命名规则: %s"},
    {IDS_TVSQLITE_FILE_CHANGED, "数据源文件在读取时被另一个程序修改: %s"},
    {IDS_TVSQLITE_STANDARD_LOCKS,
     "数据源文件所在的文件系统不支持打开文件描述的"
     "锁, 使用 SQLite 的标准锁: %s"},
};

// Null for an ID outside the table; LogEngineDetail then logs the detail bare.
const char* FindString(UINT id)
{
    for (const Entry& e : kTable)
        if (e.id == id)
            return e.text;
    return nullptr;
}

const TvModuleResources kResources = {"tvsqlite", &FindString};
AFX_EXTENSION_MODULE g_tvsqliteDLL;

// Runs as the loader brings the library in; kTable holds only constants, so it is ready by then.
__attribute__((constructor)) void OnLoad()
{
    if (AfxInitExtensionModule(g_tvsqliteDLL, &kResources))
        new CDynLinkLibrary(g_tvsqliteDLL);
}

__attribute__((destructor)) void OnUnload() { AfxTermExtensionModule(g_tvsqliteDLL); }

}  // namespace

void tv::sqlite::LogEngineDetail(UINT nEngineId, const CString& strDetail, const char* pszUnit)
{
    // The engine's own table answers even where another module registered
    // the same id.
    const char* fmt = FindString(nEngineId);
    const CString text = fmt ? tv::FormatText1(CString(fmt), strDetail) : strDetail;
    TvGetLogManageObj()->StoreItem(nEngineId, text, TV_LOG_RESOURCE, CString(pszUnit));
}

void CTvSqliteDataSource::LogDetail(UINT nEngineId, const CString& strDetail, const char* pszUnit)
{
    tv::sqlite::LogEngineDetail(nEngineId, strDetail, pszUnit);
}

void CTvSqliteDataSource::PostError(UINT nId, int nLine, const char* pszUnit, const char* pszOperation)
{
    TvGetErrorMsgObj()->SetMessage(nId, nLine, CString(pszUnit));
    tv::sqlite::Failure f;
    // With no failure noted, the message set above stands alone and nothing is logged.
    if (!tv::sqlite::TakeLastFailure(f))
        return;
    CString detail;
    // "SaveEvent" with code 5 gives "SaveEvent: database is locked (SQLite 5); SQL: ...". A null
    // operation becomes empty text, since %s must not get a null pointer.
    detail.Format("%s: %s (SQLite %d); SQL: %s; file: %s", pszOperation ? pszOperation : "", f.message.GetString(),
                  f.code, f.sql.GetString(), f.path.GetString());
    // Logged under the engine's ID; nId goes only to the message object.
    LogDetail(IDS_TVSQLITE_SQL_FAILED, detail, pszUnit);
}
