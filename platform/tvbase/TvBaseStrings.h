// Texts of the base library's own string table: the log and error items that
// other libraries name by id (31332 linked image file missing, 31333 block
// cache over its budget, 31334 linked image file unreadable, 31335 an image
// or grid file that a raster cannot take, 31336 a worksheet export that is
// refused, 31337 a file a call cannot open or write, with the reason: one
// an open data source of the program uses, another user's link or file in
// a shared folder, what is no regular file), and the unit
// words of scale bars (31311 metres, 31312 kilometres). The table is
// registered when the base library is loaded.
#pragma once

#include "afx/AfxString.h"
#include "afx/WinTypes.h"

#define IDS_TVBASE_UNIT_METRE 31311
#define IDS_TVBASE_UNIT_KILOMETRE 31312
#define IDS_TVBASE_LINKFILE_MISSING 31332
#define IDS_TVBASE_CACHE_OVER_BUDGET 31333
#define IDS_TVBASE_LINKFILE_UNREADABLE 31334
#define IDS_TVBASE_IMAGEFILE_REFUSED 31335
#define IDS_TVBASE_WORKBOOK_REFUSED 31336
#define IDS_TVBASE_FILE_IN_USE 31337

namespace tv {
const char* FindBaseString(unsigned int id);
HMODULE BaseModuleHandle();
// fmt with arg in place of its first "%s" (appended after a space when fmt has
// none).
CString FormatText1(const CString& fmt, const CString& arg);
}  // namespace tv
