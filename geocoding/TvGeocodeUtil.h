// Helpers shared by the units of the street geocoder (not installed for
// clients' use; the names live in tv::geocode).
#pragma once

#include "afx/AfxString.h"
#include "afx/WinTypes.h"

#include <memory>

class CTvDataset;
class CTvDlgProgress;
struct VARIANT;

namespace tv {
namespace geocode {

// Opens a dataset for the time of a scope when it is closed, and closes it
// again at the end of the scope only when it opened it.
class DatasetOpener {
public:
    explicit DatasetOpener(CTvDataset* pDataset);
    ~DatasetOpener();
    DatasetOpener(const DatasetOpener&) = delete;
    DatasetOpener& operator=(const DatasetOpener&) = delete;
    // The dataset is open.
    bool Ok() const { return m_bOk; }

private:
    CTvDataset* m_pDataset;
    bool m_bOpened = false;
    bool m_bOk = false;
};

// A progress dialog without parent shown for the time of a scope (nothing
// when bShow is false): the title and message ids (0: none), shown without
// activation and repainted at once; closed at the end of the scope.
class Progress {
public:
    Progress(bool bShow, UINT nTitle, UINT nMessage);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    void SetPos(int nPos);

private:
    std::unique_ptr<CTvDlgProgress> m_pDlg;
};

// The value as a long: numbers converted (rounded), texts parsed; 0 when it
// cannot be converted.
long VariantToLong(const VARIANT& value);

// The text with every single quote doubled, for a value between quotes in a
// filter text.
CString QuoteValue(const CString& strValue);

// The leading integer of a text as C's atol reads it (spaces, a sign, the
// digits), held at the long range instead of overflowing.
long LeadingLong(const char* psz);

}  // namespace geocode
}  // namespace tv
