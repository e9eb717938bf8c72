/*
 * Supports the geocoder with two scope guards and a few value conversions. The guards do their
 * work in the constructor and undo it in the destructor, so early returns in the caller need no
 * cleanup. The conversions keep no state and answer 0 or a range limit rather than report an
 * error.
 */
#include "geocoding/TvGeocodeUtil.h"

#include "afx/OleVariant.h"
#include "datamodel/TvDataset.h"
#include "tvwidgets/TvDlgProgress.h"

#include <climits>

namespace tv {
namespace geocode {

// A null dataset leaves both flags false, so Ok() fails and the destructor does nothing. A dataset
// found open sets only m_bOk, which is what lets openers nest: just the one that opened it closes
// it.
DatasetOpener::DatasetOpener(CTvDataset* pDataset) : m_pDataset(pDataset)
{
    if (!m_pDataset)
        return;
    if (m_pDataset->IsOpen()) {
        m_bOk = true;
        return;
    }
    m_bOpened = m_pDataset->Open() != 0;
    m_bOk = m_bOpened && m_pDataset->IsOpen();
}

DatasetOpener::~DatasetOpener()
{
    if (m_bOpened)
        m_pDataset->Close();
}

Progress::Progress(bool bShow, UINT nTitle, UINT nMessage)
{
    if (!bShow)
        return;
    m_pDlg.reset(new CTvDlgProgress(nullptr));
    const int nFlag = 0;
    m_pDlg->Create(nFlag);
    if (nTitle)
        m_pDlg->SetTitleMessage(nTitle);
    if (nMessage)
        m_pDlg->SetMessage(nMessage);
    m_pDlg->SetProgressPos(0);
    m_pDlg->ShowWindow(SW_SHOWNA);
    m_pDlg->RedrawWindow(nullptr, nullptr, RDW_UPDATENOW | RDW_ERASE | RDW_INVALIDATE);
}

Progress::~Progress()
{
    if (m_pDlg)
        m_pDlg->DestroyWindow();
}

// Does nothing when the dialog was not asked for, so callers need not test.
void Progress::SetPos(int nPos)
{
    if (m_pDlg)
        m_pDlg->SetProgressPos(nPos);
}

long VariantToLong(const VARIANT& value)
{
    VARIANT out;
    VariantInit(&out);
    long result = 0;
    if (SUCCEEDED(VariantChangeType(&out, &value, 0, VT_I8)))
        result = static_cast<long>(out.llVal);
    // Also right after a failed conversion, since VariantInit left out empty.
    VariantClear(&out);
    return result;
}

CString QuoteValue(const CString& strValue)
{
    CString quoted = strValue;
    quoted.Replace("'", "''");
    return quoted;
}

// Null or a text without leading digits gives 0.
long LeadingLong(const char* psz)
{
    if (!psz)
        return 0;
    while (*psz == ' ' || (*psz >= '\t' && *psz <= '\r'))
        ++psz;
    bool negative = false;
    if (*psz == '+' || *psz == '-')
        negative = *psz++ == '-';
    long value = 0;
    for (; *psz >= '0' && *psz <= '9'; ++psz) {
        const int digit = *psz - '0';
        // Negative numbers are built downward, because LONG_MIN has no positive counterpart. Each
        // test runs before the multiplication: with a 32-bit long, -214748364 still takes an 8,
        // but a 9 returns LONG_MIN.
        if (negative) {
            if (value < (LONG_MIN + digit) / 10)
                return LONG_MIN;
            value = value * 10 - digit;
        } else {
            if (value > (LONG_MAX - digit) / 10)
                return LONG_MAX;
            value = value * 10 + digit;
        }
    }
    return value;
}

}  // namespace geocode
}  // namespace tv
