// Dataset selection by a dataset query, and condition texts for one field.
#include "datamodel/TvDataSource.h"

#include "datamodel/TvMetadata.h"
#include "datamodel/TvQueryDef.h"
#include "afx/Mbcs.h"
#include "tvbase/TvCrack.h"
#include "tvbase/TvStringMatch.h"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <vector>

namespace {

bool IsTextType(short nType) { return nType == 10 || nType == 12 || nType == 18 || nType == 127; }

// Letters, digits, "_" and double-byte characters, not starting with a digit.
// A lead byte makes a double-byte character only together with a trail byte
// (the text class's rule): one before a quote, a space or at the end is a
// byte of its own and no name character, so that no byte of the name can
// take the quote or blank after it out of a reader's sight.
bool IsPlainName(const char* p, int n)
{
    if (n <= 0)
        return false;
    const char* end = p + n;
    for (int i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(p[i]);
        if (tv::IsLeadByte(c)) {
            if (tv::CharLen(p + i, end) != 2)
                return false;
            ++i;  // the trail byte
            continue;
        }
        const bool bLetter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        const bool bDigit = c >= '0' && c <= '9';
        if (!bLetter && !(bDigit && i > 0))
            return false;
    }
    return true;
}

// A plain name, with at most one "table." before it.
bool IsFieldName(const CString& s)
{
    const char* p = s;
    const int n = s.GetLength();
    const char* dot = static_cast<const char*>(std::memchr(p, '.', static_cast<size_t>(n)));
    if (!dot)
        return IsPlainName(p, n);
    const int k = static_cast<int>(dot - p);
    return IsPlainName(p, k) && IsPlainName(dot + 1, n - k - 1);
}

// The text reads whole as a finite number.
bool IsNumber(const CString& s)
{
    if (s.IsEmpty())
        return false;
    const char* p = s;
    char* end = nullptr;
    const double d = std::strtod(p, &end);
    return end && *end == '\0' && end != p && d == d && d - d == 0.0;
}

CString Quoted(const CString& s)
{
    CString out("'");
    const char* p = s;
    for (int i = 0; i < s.GetLength(); ++i) {
        out += p[i];
        if (p[i] == '\'')
            out += '\'';
    }
    out += '\'';
    return out;
}

bool IsEmptyValue(const COleVariant& v) { return v.vt == VT_EMPTY || v.vt == VT_NULL; }

}  // namespace

// ---------------------------------------------------------------------------
// Condition texts
// ---------------------------------------------------------------------------
CString CTvDataSource::BuildFilter(const CString& strField, short nFieldType, TV_SQL_OPERATOR nOperator,
                                   const COleVariant& value1, const COleVariant& value2)
{
    if (nOperator < tvsqlEqual || nOperator > tvsqlLike || !IsFieldName(strField))
        return "";
    // The name as the data source writes names (QuoteFieldName): a plain
    // name bare, a double-byte name or a keyword quoted, the table's name
    // and the field's each on its own.
    const int nDot = strField.Find('.');
    const CString strName = nDot < 0 ? QuoteFieldName(strField)
                                     : QuoteFieldName(strField.Left(nDot)) + "." +
                                           QuoteFieldName(strField.Mid(nDot + 1));
    const bool bText = IsTextType(nFieldType);
    if (nOperator == tvsqlIsNull || nOperator == tvsqlIsNotNull) {
        if (!IsEmptyValue(value1))
            return "";
        return " (" + strName + (nOperator == tvsqlIsNull ? " IS NULL) " : " IS NOT NULL) ");
    }
    if (nOperator == tvsqlLike && !bText)
        return "";
    const CString s1 = CTvCrack::strVARIANT(value1);
    const CString s2 = CTvCrack::strVARIANT(value2);
    // A bare value must be a number, so that it cannot carry anything else.
    if (!bText && (!IsNumber(s1) || (nOperator == tvsqlBetween && !IsNumber(s2))))
        return "";
    const CString v1 = bText ? Quoted(s1) : s1;
    const CString v2 = bText ? Quoted(s2) : s2;
    static const char* const kOps[] = {"", "=", "<>", ">", "<", ">=", "<="};
    switch (nOperator) {
    case tvsqlBetween:
        return " (" + strName + " BETWEEN " + v1 + " and " + v2 + ") ";
    case tvsqlLike:
        return " (" + strName + " like " + v1 + ") ";
    default:
        return " (" + strName + kOps[nOperator] + v1 + ") ";
    }
}

// ---------------------------------------------------------------------------
// Dataset selection
// ---------------------------------------------------------------------------
int CTvDataSource::QueryDatasets(const CTvDtQueryDef& def, CTvDatasets& result)
{
    if (!IsOpen())
        return 0;
    result.RemoveAll();
    result.FreeExtra();

    // The owners whose metadata meets the condition, when it can be asked.
    bool bMetaApplied = false;
    CArray<TV_DATASET_TILE_ID, TV_DATASET_TILE_ID> owners;
    if (!def.m_strMetaFilter.IsEmpty()) {
        if (CTvMetadata* pMeta = GetMetadata()) {
            pMeta->QueryDTIDsWithFilter(def.m_strMetaFilter, owners);
            bMetaApplied = true;
        }
    }
    // The default pair (the 32-bit extremes) sets no range.
    const bool bRange = def.m_lMinCount != INT32_MIN || def.m_lMaxCount != INT32_MAX;
    const bool bBounds = !def.m_rcBounds.IsRectNull();
    CRect2D rc = def.m_rcBounds;
    rc.NormalizeRect();
    const double dx = std::fabs(rc.Width()) * 1e-6;
    const double dy = std::fabs(rc.Height()) * 1e-6;
    const double left = rc.left - dx, right = rc.right + dx;
    const double bottom = std::min(rc.top, rc.bottom) - dy, top = std::max(rc.top, rc.bottom) + dy;

    const long n = GetDatasetCount();
    for (long d = 0; d < n; ++d) {
        CTvDataset* ds = m_datasets[d];
        if (!ds)
            continue;
        if (!def.m_strName.IsEmpty() && !CTvStringMatch::MatchingString(ds->GetName(), def.m_strName, 0))
            continue;
        if (bRange) {
            if (!ds->IsVector())
                continue;
            const long nCount = ds->GetObjectCount();
            if (nCount < def.m_lMinCount || nCount > def.m_lMaxCount)
                continue;
        }
        if (def.m_aTypes.GetSize() > 0) {
            bool bType = false;
            for (int k = 0; k < def.m_aTypes.GetSize() && !bType; ++k)
                bType = def.m_aTypes[k] == static_cast<long>(ds->GetType());
            if (!bType)
                continue;
        }
        if (bBounds) {
            CRect2D b = ds->GetBounds();
            b.NormalizeRect();
            const double bb = std::min(b.top, b.bottom), bt = std::max(b.top, b.bottom);
            if (b.right < left || b.left > right || bt < bottom || bb > top)
                continue;
        }
        if (bMetaApplied) {
            bool bFound = false;
            for (int k = 0; k < owners.GetSize() && !bFound; ++k)
                bFound = owners[k].lDatasetID == ds->GetID() && owners[k].bVector == ds->IsVector();
            if (!bFound)
                continue;
        }
        result.Add(ds);
    }
    return 1;
}
