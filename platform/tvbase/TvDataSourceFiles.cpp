/*
 * Logs refused files as items of one kind: one function supplies a fixed reason, the other joins
 * file and reason, fills them into the base table's text and stores the item.
 */
#include "tvbase/TvDataSourceFiles.h"

#include "afx/DataSourceFiles.h"
#include "afx/TextUtf8.h"
#include "tvbase/TvBaseStrings.h"
#include "tvbase/TvLogManage.h"

namespace tv {

void LogDataSourceFile(const CString& strFile, const CString& strUnit)
{
    LogRefusedFile(strFile, kDataSourceFileReason, strUnit);
}

void LogRefusedFile(const CString& strFile, const CString& strWhy, const CString& strUnit)
{
    const CString fmt(FindBaseString(IDS_TVBASE_FILE_IN_USE));
    TvGetLogManageObj()->StoreItem(IDS_TVBASE_FILE_IN_USE, FormatText1(fmt, strFile + ": " + strWhy),
                                   TV_LOG_ARGUMENT, strUnit);
}

}  // namespace tv
