// Reading the records of a route's nodes or arcs for the path-guide
// builders. Internal to the network analyst.
#pragma once

#include "afx/AfxString.h"
#include "afx/Collections.h"

class CDatasetVector;
struct tagElemIDsInfo;

namespace tv {
namespace net {

// Reads the records of the dataset whose strIDField value is listed into
// info (emptied first): geometry, name (strNameField; "Anonymous" when
// unreadable, empty or null; trailing blanks removed with bTrim), for arcs
// the "TvLength" value, and {ID, position} sorted by ID. Records without a
// geometry are skipped. -1 when there is no dataset or the query gives no
// recordset, 0 when it gives no record, 1 otherwise.
int ReadElemRecords(CDatasetVector* pDataset, const CString& strIDField, const CString& strNameField,
                    const CDWordArray& ids, bool bArcs, bool bTrim, tagElemIDsInfo& info);

}  // namespace net
}  // namespace tv
