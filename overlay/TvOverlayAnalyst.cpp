// The overlay analyst's settings and its result-field schemas.
#include "overlay/TvOverlayAnalyst.h"

#include "afx/Mbcs.h"
#include "datamodel/TvEngToolKit.h"
#include "datamodel/TvFieldInfo.h"
#include "overlay/TvOverlayRun.h"
#include "vector/DatasetVector.h"

#include <cmath>

namespace {

const long kInfoOptions = 4;

// The match ignores case. Both the default schema in CreateDestFeilds and the name lookup in
// GetFieldIndex use it to keep the geometry field out of the attribute fields of a result.
bool IsGeometryName(const CString& strName) { return strName.CompareNoCase("TvGeometry") == 0; }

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
        // The ordinal advances only for fields that could be read, and it is the caller's
        // variable, so the region fields appended after the source fields continue the same
        // numbering.
        tv::PrefixResultField(info, strPrefix, nOrdinal++);
        infos.Add(info);
        aPositions.Add(aFrom[i]);
    }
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
    // The cut moves forward, never back, so the result may be shorter than asked but never longer.
    // With two-byte characters, 3 bytes of a 4-byte string start at offset 1, inside a character;
    // the start moves to 2 and 2 bytes are returned.
    while (k < n && !tv::IsCharBoundary(s.GetString(), static_cast<size_t>(n), static_cast<size_t>(k)))
        ++k;
    return s.Mid(k);
}

}  // namespace

// A tolerance of 0 stands for "not set yet": SetTolerance with a dataset fills it in only while it
// is no larger than 1e-10.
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
    // A value of 1e-10 or less is ignored and the former tolerance stays, so passing 0 does not
    // reset it.
    if (dTolerance > 1e-10)
        m_dTolerance = dTolerance;
}

// Takes the tolerance from the dataset only when none is set, so an explicit value, or one taken
// from an earlier dataset, wins. A dataset without a usable tolerance is itself changed: it is
// given its default, which is then read back.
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
    // An empty list answers 0 and leaves the caller's array as it was, so its old contents must
    // not be read as the setting.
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

// Turns names into field positions, in the order of the names and not of the dataset. With fields
// TvID, A, B, the names B, X, A give positions 2 and 1: the unknown X is dropped without an error,
// and a name listed twice gives its position twice. A null dataset or a failed field read answers
// 0 before the positions are cleared; when no name matches, the answer is also 0 but the list is
// empty.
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

// Chooses the result schema and creates its fields in the destination: clip mode first, then the
// listed fields, and with both lists empty the default of all source fields plus the region's
// fields or just its TvID. The position lists tell which operand field each entry of infos came
// from, source entries before region entries. The default path appends without clearing, so its
// three output lists should come in empty.
int CTvOverlayAnalyst::CreateDestFeilds(CDatasetVector* pSrc, CDatasetVector* pRegion, CDatasetVector* pDest,
                                        int bAllFields, CTvFieldInfos& infos, CWordArray& srcPositions,
                                        CWordArray& regionPositions)
{
    if (!pDest)
        return 0;
    // In clip mode the result carries the listed source fields and nothing
    // else, even when no field is listed (a source without user fields):
    // nothing of the region operand belongs in a clip or erase result.
    if (m_bClipMode)
        return CreateDestFeildsWithVariable2(pSrc, pRegion, pDest, infos, srcPositions);
    if (m_aFieldSrc.GetSize() > 0 || m_aFieldRegion.GetSize() > 0)
        return CreateDestFeildsWithVariable(pSrc, pRegion, pDest, infos, srcPositions, regionPositions);

    // Numbering starts after the fields the destination already has.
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
                // Without bAllFields the region's TvID alone is carried, enough to trace a result
                // back to its region record, so the search can stop here.
                break;
            }
        }
        AppendPrefixed(pRegion, aWanted, tv::RegionFieldPrefix(pSrc, pRegion), nOrdinal, infos, regionPositions);
    }

    infos.AdjustFieldNames();
    if (infos.GetSize() == 0)
        return 0;
    // Fields the destination has already are not created again; their
    // values go into the fields of that name.
    CTvEngToolKit::CreateValidFields(pDest, infos);
    return tv::AllFieldsPresent(pDest, infos) ? 1 : 0;
}

// Replaces both field lists. For a null source both end up empty, which outside clip mode selects
// the default schema in CreateDestFeilds, not a result without fields.
void CTvOverlayAnalyst::UseSourceFieldsOnly(CDatasetVector* pSrc)
{
    CStringArray aNames;
    if (pSrc)
        tv::NonSystemFieldNames(pSrc, aNames);
    SetFieldSrc(aNames);
    SetFieldRegion(CStringArray());
}

tv::OverlayJob CTvOverlayAnalyst::OperandJob(CDatasetVector* pSrc, CDatasetVector* pOperand, CDatasetVector* pDest,
                                             int bAllFields, CProgressCtrl* pProgress, UINT nTitle)
{
    // The lambda holds this object and the dataset pointers, not copies of the settings. It reads
    // the clip mode and field lists when it is called, so the analyst and the datasets must live
    // until then, and settings changed in between take effect.
    auto schema = [=](tv::OverlaySchema& s) {
        return CreateDestFeilds(pSrc, pOperand, pDest, bAllFields, s.infos, s.srcPositions, s.regionPositions);
    };
    return tv::MakeJob(pSrc, pOperand, pDest, pProgress, m_bShowProgress, nTitle, schema);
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
    // A null operand makes GetFieldIndex answer 0, so it adds no fields and its name is never
    // asked for.
    if (GetFieldIndex(aFound, pSrc, m_aFieldSrc))
        AppendPrefixed(pSrc, aFound, pSrc->GetName(), nOrdinal, infos, srcPositions);
    aFound.RemoveAll();
    if (GetFieldIndex(aFound, pRegion, m_aFieldRegion))
        AppendPrefixed(pRegion, aFound, tv::RegionFieldPrefix(pSrc, pRegion), nOrdinal, infos, regionPositions);

    infos.AdjustFieldNames();
    if (infos.GetSize() == 0)
        return 0;
    // One CreateFields call for the fields the destination lacks: handing it
    // a field it has already would make the engine refuse the whole list.
    CTvFieldInfos missing;
    // The lookup uses the adjusted names, so it has to come after AdjustFieldNames; otherwise it
    // would test names that are not the ones created.
    for (int i = 0; i < infos.GetSize(); ++i) {
        CTvFieldInfo found;
        if (!pDest->GetFieldInfo(infos[i].m_strName, found, kInfoOptions))
            missing.Add(infos[i]);
    }
    if (missing.GetSize() > 0)
        pDest->CreateFields(missing);
    // The result of CreateFields is not used; success is judged by whether every field of infos
    // can be found in the destination.
    return tv::AllFieldsPresent(pDest, infos) ? 1 : 0;
}

// The clip form: source fields keep their own names, without prefix or ordinal, since no region
// fields are mixed in. The answer 0 also covers the case where no source field was found to carry,
// not just a failed creation.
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
    return tv::AllFieldsPresent(pDest, infos) ? 1 : 0;
}

// Shortens names to at most 30 bytes and makes the shortened ones distinct, ignoring case. Names
// already within 30 bytes are passed over, even if two of them are equal. Of two long names with
// the same first 30 bytes, the first normally keeps the plain cut, because the second is still
// uncut when compared; the second then clashes and becomes its first 28 bytes plus "_1".
void CTvOverlayAnalyst::ModifyFieldName(CTvFieldInfos& infos)
{
    // r counts the retries of one field after a clash. The name keeps its
    // first 28 - 2r bytes, "_1" and its last 2r bytes, so the retries end
    // once nothing of the head is left to give up.
    const int nMaxRetry = 14;
    int r = 0;
    for (int i = 0; i < infos.GetSize();) {
        CString strName = infos[i].m_strName;
        // The test on r keeps a rewritten name in play: it now fits in 30 bytes, so its length
        // alone would skip the check for a new clash.
        if (strName.GetLength() <= 30 && r == 0) {
            ++i;
            continue;
        }
        strName = tv::LeftChars(strName, 30);
        bool bClash = false;
        for (int j = 0; j < infos.GetSize() && !bClash; ++j)
            bClash = j != i && infos[j].m_strName.CompareNoCase(strName) == 0;
        // The parts add up to at most 30 bytes at every retry: 28 + 2 + 0 at r = 0, 26 + 2 + 2 at
        // r = 1, and 0 + 2 + 28 at r = 14.
        if (bClash && r <= nMaxRetry)
            strName = tv::LeftChars(strName, 28 - 2 * r) + "_1" + RightChars(strName, 2 * r);
        infos[i].m_strName = strName;
        // After a clash the index stays put, so the new name is compared with all the others on
        // the next pass. At r = 14 the loop moves on with the last name built, which bounds the
        // work per field.
        if (bClash && r < nMaxRetry) {
            ++r;
        } else {
            r = 0;
            ++i;
        }
    }
}
