// Refusing files a call cannot open or write, with a message.
//
// No call of the library writes a file that one of the program's open data
// sources uses, nor one another user's link in a shared folder leads to, nor
// anything but a regular file (afx/DataSourceFiles.h). A call that reports
// the files it cannot use and has no message of its own for them logs one
// item where its open refuses such a file with a reason: 31337 (level 2,
// "无法打开文件: <the file>: <the reason>", such as "a file an open data
// source of this program uses") with the unit of the call. The file openers
// of the platform refuse such files without a word, as every call that
// reports only through its result does.
#pragma once

#include "afx/AfxString.h"

namespace tv {

// Logs the item for the name (narrow text) with the unit given.
void LogDataSourceFile(const CString& strFile, const CString& strUnit);

// Logs the same item (31337) for a file a call cannot open or write, with
// the reason: "无法打开文件: <the file>: <the reason>".
void LogRefusedFile(const CString& strFile, const CString& strWhy, const CString& strUnit);

}  // namespace tv
