// Refusing the files of the program's open data sources, with a message.
//
// No call of the library opens a file that one of the program's open data
// sources uses (afx/DataSourceFiles.h). Where a call refuses such a name it
// logs one item: 31337 (level 2, "无法打开文件: <the file>: a file an open
// data source of this program uses") with the unit of the call. The file
// openers of the platform log the same item, without a unit, for every name
// they refuse that a caller gave (a name read from a store is refused
// without a word: such names are read where nothing is reported).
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
