// Refusing the files of the program's open data sources, with a message.
//
// No call of the library opens a file that one of the program's open data
// sources uses (afx/DataSourceFiles.h). A call that reports the files it
// cannot use and has no message of its own for them logs one item where it
// refuses such a name: 31337 (level 2, "无法打开文件: <the file>: a file an
// open data source of this program uses") with the unit of the call. The
// file openers of the platform refuse such names without a word, as every
// call that reports only through its result does.
#pragma once

#include "afx/AfxString.h"

namespace tv {

// Whether the name (narrow text) reaches a file an open data source of the
// program uses; when it does, logs the item with the unit given. Opens
// nothing.
bool RefuseDataSourceFile(const CString& strFile, const CString& strUnit);

// Logs the item for the name (narrow text) with the unit given.
void LogDataSourceFile(const CString& strFile, const CString& strUnit);

}  // namespace tv
