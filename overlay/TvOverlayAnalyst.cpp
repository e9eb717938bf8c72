// The overlay analyst's settings and its result-field schemas.
#include "overlay/TvOverlayAnalyst.h"

#include "afx/Mbcs.h"
#include "datamodel/TvEngToolKit.h"
#include "datamodel/TvFieldInfo.h"
#include "vector/DatasetVector.h"

#include <cmath>

namespace {

const long kInfoOptions = 4;

bool IsGeometryName(const CString& strName) { return strName.CompareNoCase("TvGeometry") == 0; }

// A field of an operand as a result field: named after the operand
// ("prefix_name"), foreign name prefixed the same way, at the given ordinal
// position, not required. The copy is a plain writable field of the result,
// whatever the operand's field was (its TvID is a read-only system field).
void PrefixField(CTvFieldInfo& info, const CString& strPrefix, long nOrdinal)
{
    info.m_strName = strPrefix + "_" + info.m_strName;
    info.m_strForeignName = strPrefix + "_" + info.m_strForeignName;
    info.m_nOrdinalPosition = static_cast<short>(nOrdinal);
    info.m_bRequired = FALSE;
    info.m_nSystemMark = 0;
    info.m_bUpdatable = TRUE;
}

// The region operand's prefix: its name, with "_1" when the source has the
// same name (case ignored), so that the two sets of names stay apart.
CString RegionPrefix(CDatasetVector* pSrc, CDatasetVector* pRegion)
{
    CString strPrefix = pRegion->GetName();
    if (pSrc && pSrc->GetName().CompareNoCase(strPrefix) == 0)
        strPrefix += "_1";
    return strPrefix;
}

// The fields at the given positions of the dataset, prefixed, appended to the
// list with their positions; a position whose field cannot be read is left
// out of both.
void AppendPrefixed(CDatasetVector* pDataset, const CWordArray& aFrom, const CString& strPrefix, long& nOrdinal,
                    CTvFieldInfos& infos, CWordArray& aPositions)
{
    for (int i = 0; i < aFrom.GetSize(); ++i) {
        CTvFieldInfo info;
        if (!pDataset->GetFieldInfo(static_cast<long>(aFrom[i]), info, kInfoOptions))
            continue;
        PrefixField(info, strPrefix, nOrdinal++);
        infos.Add(info);
        aPositions.Add(aFrom[i]);
    }
}

// Is every field of the list a field of the dataset now.
bool AllFieldsPresent(CDatasetVector* pDest, const CTvFieldInfos& infos)
{
    for (int i = 0; i < infos.GetSize(); ++i) {
        CTvFieldInfo found;
        if (!pDest->GetFieldInfo(infos[i].m_strName, found, kInfoOptions))
            return false;
    }
    return true;
}

// The longest prefix of at most nBytes bytes that ends on a character
// boundary.
CString LeftChars(const CString& s, int nBytes)
{
    if (nBytes <= 0)
        return CString();
    const int n = s.GetLength();
    if (nBytes >= n)
        return s;
    int k = nBytes;
    while (k > 0 && !tv::IsCharBoundary(s.GetString(), static_cast<size_t>(n), static_cast<size_t>(k)))
        --k;
    return s.Left(k);
}

// The longest suffix of at most nBytes bytes that starts on a character
// boundary.
CString RightChars(const CString& s, int nBytes)
{
    if (nBytes <= 0)
        return CString();
    const int n = s.GetLength();
    if (nBytes >= n)
        return s;
    int k = n - nBytes;
    while (k < n && !tv::IsCharBoundary(s.GetString(), static_cast<size_t>(n), static_cast<size_t>(k)))
        ++k;
    return s.Mid(k);
}

}  // namespace

CTvOverlayAnalyst::CTvOverlayAnalyst()
    : m_bShowProgress(TRUE), m_bClipMode(FALSE), m_dTolerance(0.0)
{
}

CTvOverlayAnalyst::~CTvOverlayAnalyst()
{
    m_aFieldSrc.RemoveAll();
    m_aFieldRegion.RemoveAll();
}

void CTvOverlayAnalyst::SetTolerance(double dTolerance)
{
    if (dTolerance > 1e-10)
        m_dTolerance = dTolerance;
}

void CTvOverlayAnalyst::SetTolerance(CDatasetVector* pSrc)
{
    if (m_dTolerance > 1e-10 || !pSrc)
        return;
    double d = pSrc->GetToleranceFuzzy();
    if (d < 1e-10) {
        pSrc->SetToleranceToDefault();
        d = pSrc->GetToleranceFuzzy();
    }
    m_dTolerance = d;
}

long CTvOverlayAnalyst::SetFieldSrc(const CStringArray& aNames)
{
    m_aFieldSrc.RemoveAll();
    m_aFieldSrc.Append(aNames);
    return m_aFieldSrc.GetSize();
}

long CTvOverlayAnalyst::SetFieldRegion(const CStringArray& aNames)
{
    m_aFieldRegion.RemoveAll();
    m_aFieldRegion.Append(aNames);
    return m_aFieldRegion.GetSize();
}

int CTvOverlayAnalyst::GetFieldSrc(CStringArray& aNames) const
{
    if (m_aFieldSrc.GetSize() == 0)
        return 0;
    aNames.RemoveAll();
    aNames.Append(m_aFieldSrc);
    return 1;
}

int CTvOverlayAnalyst::GetFieldRegion(CStringArray& aNames) const
{
    if (m_aFieldRegion.GetSize() == 0)
        return 0;
    aNames.RemoveAll();
    aNames.Append(m_aFieldRegion);
    return 1;
}

int CTvOverlayAnalyst::GetFieldIndex(CWordArray& positions, CDatasetVector* pDataset, CStringArray& names)
{
    if (!pDataset)
        return 0;
    CTvFieldInfos fields;
    if (!pDataset->GetFieldInfos(fields, FALSE, kInfoOptions))
        return 0;
    positions.RemoveAll();
    for (int i = 0; i < names.GetSize(); ++i) {
        if (IsGeometryName(names[i]))
            continue;
        for (int j = 0; j < fields.GetSize(); ++j) {
            if (fields[j].m_strName.CompareNoCase(names[i]) == 0) {
                positions.Add(static_cast<WORD>(j));
                break;
            }
        }
    }
    return positions.GetSize() > 0 ? 1 : 0;
}

int CTvOverlayAnalyst::CreateDestFeilds(CDatasetVector* pSrc, CDatasetVector* pRegion, CDatasetVector* pDest,
                                        int bAllFields, CTvFieldInfos& infos, CWordArray& srcPositions,
                                        CWordArray& regionPositions)
{
    if (!pDest)
        return 0;
    if (m_aFieldSrc.GetSize() > 0 || m_aFieldRegion.GetSize() > 0) {
        if (m_bClipMode)
            return CreateDestFeildsWithVariable2(pSrc, pRegion, pDest, infos, srcPositions);
        return CreateDestFeildsWithVariable(pSrc, pRegion, pDest, infos, srcPositions, regionPositions);
    }

    long nOrdinal = pDest->GetFieldCount();
    if (pSrc) {
        CWordArray aAll;
        const long nCount = pSrc->GetFieldCount();
        for (long i = 0; i < nCount; ++i) {
            CTvFieldInfo info;
            if (pSrc->GetFieldInfo(i, info, kInfoOptions) && !IsGeometryName(info.m_strName))
                aAll.Add(static_cast<WORD>(i));
        }
        AppendPrefixed(pSrc, aAll, pSrc->GetName(), nOrdinal, infos, srcPositions);
    }
    if (pRegion) {
        CWordArray aWanted;
        const long nCount = pRegion->GetFieldCount();
        for (long i = 0; i < nCount; ++i) {
            CTvFieldInfo info;
            if (!pRegion->GetFieldInfo(i, info, kInfoOptions) || IsGeometryName(info.m_strName))
                continue;
            if (bAllFields) {
                aWanted.Add(static_cast<WORD>(i));
            } else if (info.m_strName.CompareNoCase("TvID") == 0) {
                aWanted.Add(static_cast<WORD>(i));
                break;
            }
        }
        AppendPrefixed(pRegion, aWanted, RegionPrefix(pSrc, pRegion), nOrdinal, infos, regionPositions);
    }

    infos.AdjustFieldNames();
    if (infos.GetSize() == 0)
        return 0;
    // Fields the destination has already are not created again; their
    // values go into the fields of that name.
    CTvEngToolKit::CreateValidFields(pDest, infos);
    return AllFieldsPresent(pDest, infos) ? 1 : 0;
}

int CTvOverlayAnalyst::CreateDestFeildsWithVariable(CDatasetVector* pSrc, CDatasetVector* pRegion,
                                                    CDatasetVector* pDest, CTvFieldInfos& infos,
                                                    CWordArray& srcPositions, CWordArray& regionPositions)
{
    if (!pDest)
        return 0;
    infos.RemoveAll();
    srcPositions.RemoveAll();
    regionPositions.RemoveAll();
    long nOrdinal = pDest->GetFieldCount();

    CWordArray aFound;
    if (GetFieldIndex(aFound, pSrc, m_aFieldSrc))
        AppendPrefixed(pSrc, aFound, pSrc->GetName(), nOrdinal, infos, srcPositions);
    aFound.RemoveAll();
    if (GetFieldIndex(aFound, pRegion, m_aFieldRegion))
        AppendPrefixed(pRegion, aFound, RegionPrefix(pSrc, pRegion), nOrdinal, infos, regionPositions);

    infos.AdjustFieldNames();
    if (infos.GetSize() == 0)
        return 0;
    // One CreateFields call for the fields the destination lacks: handing it
    // a field it has already would make the engine refuse the whole list.
    CTvFieldInfos missing;
    for (int i = 0; i < infos.GetSize(); ++i) {
        CTvFieldInfo found;
        if (!pDest->GetFieldInfo(infos[i].m_strName, found, kInfoOptions))
            missing.Add(infos[i]);
    }
    if (missing.GetSize() > 0)
        pDest->CreateFields(missing);
    return AllFieldsPresent(pDest, infos) ? 1 : 0;
}

int CTvOverlayAnalyst::CreateDestFeildsWithVariable2(CDatasetVector* pSrc, CDatasetVector* /*pRegion*/,
                                                     CDatasetVector* pDest, CTvFieldInfos& infos,
                                                     CWordArray& srcPositions)
{
    if (!pDest)
        return 0;
    infos.RemoveAll();
    srcPositions.RemoveAll();

    CWordArray aFound;
    if (GetFieldIndex(aFound, pSrc, m_aFieldSrc)) {
        for (int i = 0; i < aFound.GetSize(); ++i) {
            CTvFieldInfo info;
            if (!pSrc->GetFieldInfo(static_cast<long>(aFound[i]), info, kInfoOptions))
                continue;
            infos.Add(info);
            srcPositions.Add(aFound[i]);
        }
    }
    infos.AdjustFieldNames();
    if (infos.GetSize() == 0)
        return 0;
    CTvEngToolKit::CreateValidFields(pDest, infos);
    return AllFieldsPresent(pDest, infos) ? 1 : 0;
}

void CTvOverlayAnalyst::ModifyFieldName(CTvFieldInfos& infos)
{
    // r counts the retries of one field after a clash. The name keeps its
    // first 28 - 2r bytes, "_1" and its last 2r bytes, so the retries end
    // once nothing of the head is left to give up.
    const int nMaxRetry = 14;
    int r = 0;
    for (int i = 0; i < infos.GetSize();) {
        CString strName = infos[i].m_strName;
        if (strName.GetLength() <= 30 && r == 0) {
            ++i;
            continue;
        }
        strName = LeftChars(strName, 30);
        bool bClash = false;
        for (int j = 0; j < infos.GetSize() && !bClash; ++j)
            bClash = j != i && infos[j].m_strName.CompareNoCase(strName) == 0;
        if (bClash && r <= nMaxRetry)
            strName = LeftChars(strName, 28 - 2 * r) + "_1" + RightChars(strName, 2 * r);
        infos[i].m_strName = strName;
        if (bClash && r < nMaxRetry) {
            ++r;
        } else {
            r = 0;
            ++i;
        }
    }
}
