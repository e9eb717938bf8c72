// Batch matching of an address dataset, re-matching corrected elements, and
// the match-result point dataset.
#include "geocoding/TvGeocode.h"

#include "afx/OleVariant.h"
#include "datamodel/TvDataSource.h"
#include "datamodel/TvFieldInfo.h"
#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"
#include "datamodel/TvWriteTransaction.h"
#include "geocoding/TvGeocodeUtil.h"
#include "tvgeom/GeoPoint.h"
#include "vector/DatasetVector.h"

using tv::geocode::DatasetOpener;
using tv::geocode::Progress;

// Walks the records once and hands each non-empty address, with its zone, to the single-address
// MatchAddress, which appends the groups. Groups don't line up with record numbers: a blank
// address adds none, nor does one that cannot be standardised or has no street key.
BOOL CTvGeocode::MatchAddress(CDatasetVector* pDataset, CString strAddressField, CString strZoneField,
                              int bShowProgress)
{
    if (!pDataset || strAddressField.IsEmpty())
        return FALSE;
    Progress progress(bShowProgress != 0, 13277, 13280);
    DatasetOpener opener(pDataset);
    if (!opener.Ok())
        return FALSE;
    CTvQueryDef def;
    def.m_lOptions = CTvQueryDef::QueryOptionAttributes;
    CTvRecordset* rs = pDataset->Query(def);
    if (!rs)
        return FALSE;  // nothing to walk; the earlier groups stay
    rs->MoveFirst();
    const long n = rs->GetRecordCount();
    // Cleared only after the query has succeeded, so that each earlier exit leaves the previous
    // groups readable.
    DeleteMemory();
    for (long i = 0; !rs->IsEOF(); ++i, rs->MoveNext()) {
        // The loop ends on IsEOF, not on the count, so i is capped at n to keep the progress at
        // 100 or below; a count of 0 skips the division.
        if (n > 0)
            progress.SetPos(static_cast<int>((100 * (i < n ? i : n)) / n));
        COleVariant value;
        CString address;
        if (!rs->GetFieldValue(strAddressField, value))
            value.Clear();
        GetValue(value, address);
        address.Trim();
        if (address.IsEmpty())
            continue;
        CString zone;
        // The variant still holds the address here. Without this, an empty zone field name, which
        // skips the read below, would pass the address on as the zone.
        value.Clear();
        if (!strZoneField.IsEmpty() && !rs->GetFieldValue(strZoneField, value))
            value.Clear();
        GetValue(value, zone);
        // The answer is ignored: one address without a match must not stop the batch.
        MatchAddress(address, zone);
    }
    pDataset->ReleaseRecordset(rs);
    return TRUE;
}

BOOL CTvGeocode::ReMatchAddress(CStringArray aElements, CString strZone, long lGroup)
{
    if (aElements.GetSize() != 6)
        return FALSE;
    // MatchIndex refuses to run without an index dataset, so the index has to exist first.
    if (!EnsureIndex())
        return FALSE;
    CArray<long, long> ids;
    if (!MatchIndex(aElements, strZone, ids))
        return FALSE;
    CString text;
    // The text is copied from the named group, which stays as it is; the corrected match becomes a
    // further group at the end.
    if (const TvAddressLocationArray* named = GroupAt(lGroup)) {
        text = named->strAddress;
    } else {
        for (int i = 0; i < aElements.GetSize(); ++i)
            text += aElements[i] + " ";
        text += strZone;
    }
    TvAddressLocationArray* group = nullptr;
    if (!AddNewAddressLocationArray(text, group))
        return FALSE;
    const long hnPos = m_StandardizeAddress.GetFieldIndex(CTvStandardizeAddress::aeHouseNumber);
    if (hnPos >= 0 && hnPos < aElements.GetSize()) {
        CString hn = aElements[static_cast<int>(hnPos)];
        // The pattern comes from the first word of the group's text. Only the by-value copy of the
        // elements changes, not the caller's array.
        GetUSSpecialHN(group->strAddress, hn);
        aElements[static_cast<int>(hnPos)] = hn;
    }
    group->aElements.Copy(aElements);
    // With no candidate IDs this answers FALSE, yet the new group remains, without locations.
    return MatchCandidate(aElements, strZone, ids);
}

BOOL CTvGeocode::SaveMatchResult(CTvDataSource* pDataSource, CString& strName, int bShowProgress)
{
    // One transaction of the data source's own when the caller has none.
    tv::WriteTransaction trans(pDataSource);
    // The test for no groups also keeps n above zero for the progress division below.
    if (!pDataSource || m_groups.empty())
        return FALSE;
    Progress progress(bShowProgress != 0, 13277, 13279);
    strName = pDataSource->GetUnoccupiedDatasetName(strName, nullptr);
    CDatasetVector* result = dynamic_cast<CDatasetVector*>(pDataSource->GetDataset(strName));
    // Remembered so that a failed query deletes only a dataset made by this call.
    const bool bCreated = !result;
    if (bCreated) {
        result = pDataSource->CreateDatasetVector(strName, CElemDatasetInfo::Point, 0, CRect2D(0, 0, 2000, 2000));
        if (!result)
            return FALSE;
    }
    // Text fields keep the engine's default size.
    const struct {
        const char* name;
        short type;
    } fields[] = {{"GeoCode_Address", dbText},
                  {"GeoCode_SCORE", dbLong},
                  {"GeoCode_Side", dbText},
                  {"GeoCode_Status", dbText},
                  {"GeoCode_MatchTVID", dbText}};
    for (const auto& f : fields) {
        CTvFieldInfo info;
        info.m_strName = f.name;
        info.m_nType = f.type;
        // Records without their attributes would be reported as saved.
        if (!result->CreateField(info))
            return FALSE;
    }

    result->Open();
    CTvQueryDef def;
    def.m_lOptions = CTvQueryDef::QueryOptionGeometry | CTvQueryDef::QueryOptionAttributes;
    CTvRecordset* rs = result->Query(def);
    if (!rs) {
        result->Close();
        if (bCreated)
            pDataSource->DeleteDataset(strName);
        return FALSE;
    }

    BOOL bOk = TRUE;
    const long n = static_cast<long>(m_groups.size());
    for (long i = 0; i < n && bOk; ++i) {
        progress.SetPos(static_cast<int>((100 * i) / n));
        const TvAddressLocation* best = m_groups[static_cast<size_t>(i)]->pFirst;
        // A group without locations gets no record, so the result may hold fewer points than there
        // are groups.
        if (!best)
            continue;
        CGeoPoint point(best->pnt);
        if (rs->AddNew(&point, FALSE) < 0) {
            bOk = FALSE;
            break;
        }
        CString side;
        // A crossing (4) and a location without a side (0) both leave the text empty.
        if (best->lSide == 1)
            side = "L";
        else if (best->lSide == 2)
            side = "R";
        CString ids;
        if (best->lSide == 4)
            ids.Format("%ld|%ld", best->lFirstSegmentID, best->lSecondSegmentID);
        else
            ids.Format("%ld", best->lSegmentID);
        // "M" once the best score reaches the minimum match score.
        const CString status = best->lScore >= m_lMinMatchScore ? "M" : "U";
        // The chain stops at the first field that fails, so Update runs only for a complete
        // record, and the loop then ends with FALSE.
        bOk = rs->SetFieldValue("GeoCode_Address", m_groups[static_cast<size_t>(i)]->strAddress) &&
              rs->SetFieldValue("GeoCode_SCORE", COleVariant(best->lScore)) &&
              rs->SetFieldValue("GeoCode_Side", side) && rs->SetFieldValue("GeoCode_Status", status) &&
              rs->SetFieldValue("GeoCode_MatchTVID", ids) && rs->Update();
    }
    result->ReleaseRecordset(rs);
    result->Close();
    return bOk;
}
