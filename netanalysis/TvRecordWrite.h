// Writing values computed per arc or node into a field of a dataset's
// records, each record found by the ID it holds. Internal to the analyses.
#pragma once

#include "afx/AfxString.h"

#include <functional>

class CDatasetVector;

namespace tv {
namespace net {

// Opens the dataset and writes a Long value into every record whose ID
// field holds an ID that value(id, v) answers true for; the other records
// keep theirs. false when the query gives no recordset.
bool WriteLongByID(CDatasetVector* pDataset, const CString& strIDField, const CString& strField,
                   const std::function<bool(long, long&)>& value);

}  // namespace net
}  // namespace tv
