// Result datasets of path finding: the route dataset of measured lines, the
// stops table, and the via-node and via-edge datasets that copy the records
// a path passes. Each is found or made in the output data source; records
// are only appended, each call under a new route number.
#include "network/TvNetworkAnalyst.h"

#include "afx/OleVariant.h"
#include "datamodel/TvDataSource.h"
#include "datamodel/TvEngToolKit.h"
#include "datamodel/TvFieldInfo.h"
#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"
#include "datamodel/TvWriteTransaction.h"
#include "network/TvNetworkResultRead.h"
#include "network/TvNetworkValues.h"
#include "tvgeom/ElemDatasetInfo.h"
#include "tvgeom/GeoLineM.h"
#include "vector/DatasetVector.h"

#include <map>
#include <memory>
#include <vector>

namespace {

// Creates the field when the dataset lacks it or has it with another type.
void EnsureField(CDatasetVector* pDataset, const CString& strName, short nType, long lSize)
{
    CTvFieldInfo info;
    if (!pDataset->GetFieldInfo(strName, info, 4) || info.m_nType != nType)
        pDataset->CreateField(strName, nType, lSize, 0);
}

// An empty name counts as absent without the dataset being asked.
bool HasField(CDatasetVector* pDataset, const CString& strName)
{
    CTvFieldInfo info;
    return !strName.IsEmpty() && pDataset->GetFieldInfo(strName, info, 4);
}

}  // namespace

// Splits three ways on what the output data source holds under the name: nothing there makes a new
// dataset, one of the wanted type is taken as it is, and one of another type is left untouched
// while a new dataset is made under a free name asked for with pszBaseName. The result comes back
// opened, or null without an output data source or when no dataset could be made.
CDatasetVector* CTvNetworkAnalyst::FindOrMakeResultDataset(const CString& strName, int nType, const char* pszBaseName,
                                                           CString* pStoredName)
{
    if (!m_pOutputDataSource)
        return nullptr;
    const auto type = static_cast<CElemDatasetInfo::Type>(nType);
    const CRect2D rcBounds(0.0, 2000.0, 2000.0, 0.0);
    CDatasetVector* pDataset = nullptr;
    CTvDataset* pFound = m_pOutputDataSource->GetDataset(strName);
    if (!pFound) {
        pDataset = m_pOutputDataSource->CreateDatasetVector(strName, type, 0, rcBounds);
    } else if (pFound->GetType() == type) {
        // A found dataset that is not a vector one gives null here, which the callers treat as
        // failure.
        pDataset = dynamic_cast<CDatasetVector*>(pFound);
    } else {
        const CString strFree = m_pOutputDataSource->GetUnoccupiedDatasetName(pszBaseName, nullptr);
        pDataset = m_pOutputDataSource->CreateDatasetVector(strFree, type, 0, rcBounds);
        // The substitute name is reported only when the caller passes a place for it. The via
        // writer passes its own name setting, so its next call looks up the new dataset; the route
        // and stops writers pass null.
        if (pDataset && pStoredName)
            *pStoredName = strFree;
    }
    if (pDataset)
        pDataset->Open();
    return pDataset;
}

// ---------------------------------------------------------------------------
// Route dataset
// ---------------------------------------------------------------------------
CDatasetVector* CTvNetworkAnalyst::CreateResultRouteDT(const CString& strName, int bLineIDs)
{
    // One transaction of the data source's own when the caller has none.
    tv::WriteTransaction trans(m_pOutputDataSource);
    CDatasetVector* pRoute = FindOrMakeResultDataset(strName, CElemDatasetInfo::LineM, "Route_", nullptr);
    if (!pRoute)
        return nullptr;
    const CString strExtra = m_ResultInfo.m_strExtraField;
    EnsureField(pRoute, "Route_ID", dbLong, 4);
    EnsureField(pRoute, "Cost", dbDouble, 8);
    if (!strExtra.IsEmpty())
        EnsureField(pRoute, strExtra, dbDouble, 8);

    CTvQueryDef def;
    CTvRecordset* rs = pRoute->Query(def);
    if (!rs)
        return nullptr;
    // Taken once before the first AddNew, so the lines of one call share a number even though the
    // loop itself adds Route_ID values.
    const long nRouteID = tv::net::NextRouteID(pRoute, rs);
    double dSum = 0.0;
    for (int i = 0; i < m_ResultLines.GetSize(); ++i) {
        CGeoLineM& line = m_ResultLines[i];
        // The extras may be a shorter list than the lines; a line without one counts as 0.
        const double dExtra = i < m_ResultLineExtras.GetSize() ? m_ResultLineExtras[i] : 0.0;
        // A line the recordset refuses is passed over, and its extra stays out of the total as
        // well.
        if (rs->AddNew(&line, 0) < 0)
            continue;
        // A path line is measured from 0 to its cost, so its largest measure is that cost. A
        // section line keeps the measures of its section: one running from 3 to 8 gives 8, not 5.
        rs->SetFieldValue("Cost", COleVariant(line.GetMaxMeasure()));
        if (!strExtra.IsEmpty())
            rs->SetFieldValue(strExtra, COleVariant(dExtra));
        // With bLineIDs set the line's own ID is written, which the section lines of one route
        // share, so several routes written in one call stay apart.
        rs->SetFieldValue("Route_ID", COleVariant(bLineIDs ? line.GetID() : nRouteID));
        rs->Update();
        dSum += dExtra;
    }
    // One total is added per call that got its recordset, also when no extra field is set; it is
    // then 0.
    m_RouteExtraTotals.Add(dSum);
    // The lines are now stored; left in place, the next call would append them a second time.
    ClearResultLines();
    // These entries hold positions in m_ResultLines, which has just been emptied, so they have to
    // go with it.
    m_SectionLineIndex.RemoveAll();
    m_SectionLines.RemoveAll();

    pRoute->ReleaseRecordset(rs);
    pRoute->SaveInfo();
    pRoute->Close();
    // The dataset is handed back already closed.
    return pRoute;
}

// ---------------------------------------------------------------------------
// Stops dataset
// ---------------------------------------------------------------------------
int CTvNetworkAnalyst::GetStops(CDWordArray& stopValues, CArray<double, double>& legCosts)
{
    // One transaction of the data source's own when the caller has none.
    tv::WriteTransaction trans(m_pOutputDataSource);
    CDatasetVector* pStops = FindOrMakeResultDataset(m_ResultInfo.m_strStopsName, CElemDatasetInfo::Tabular,
                                                     "Stops_", nullptr);
    if (!pStops)
        return 0;
    // The order field is made and filled only when a stop order is present.
    const bool bOrder = m_StopOrder.GetSize() > 0;
    CTvEngToolKit::CreateValidField(pStops, "FromNode", dbLong, 4, 0);
    CTvEngToolKit::CreateValidField(pStops, "ToNode", dbLong, 4, 0);
    CTvEngToolKit::CreateValidField(pStops, "Cost", dbDouble, 8, 0);
    if (bOrder)
        CTvEngToolKit::CreateValidField(pStops, "ViaOrder", dbLong, 4, 0);
    CTvEngToolKit::CreateValidField(pStops, "Route_ID", dbLong, 4, 0);

    CTvQueryDef def;
    // The stops table is tabular, so the query asks for attributes alone and AddNew below gets no
    // geometry.
    def.m_lOptions = CTvQueryDef::QueryOptionAttributes;
    CTvRecordset* rs = pStops->Query(def);
    if (!rs)
        return 0;
    const long nRouteID = tv::net::NextRouteID(pStops, rs);
    // A leg needs both its stops.
    const int nLegs = std::min(legCosts.GetSize(), stopValues.GetSize() - 1);
    // With 4 stops and 5 costs nLegs is 3. With no stops it is -1 and the loop does not run; the
    // table is still made and 1 returned.
    for (int i = 0; i < nLegs; ++i) {
        if (rs->AddNew(nullptr, 0) < 0)
            continue;
        // The list holds unsigned values; going through int32_t first restores the sign, so
        // 0xFFFFFFFF is written as -1 whatever the width of long.
        rs->SetFieldValue("FromNode", COleVariant(static_cast<long>(static_cast<int32_t>(stopValues[i]))));
        rs->SetFieldValue("ToNode", COleVariant(static_cast<long>(static_cast<int32_t>(stopValues[i + 1]))));
        rs->SetFieldValue("Cost", COleVariant(legCosts[i]));
        rs->SetFieldValue("Route_ID", COleVariant(nRouteID));
        // The order is written one higher than it is held, so 0 becomes 1. A leg beyond the end of
        // m_StopOrder gets no value.
        if (bOrder && i < m_StopOrder.GetSize())
            rs->SetFieldValue("ViaOrder", COleVariant(static_cast<long>(static_cast<int32_t>(m_StopOrder[i])) + 1));
        rs->Update();
    }
    pStops->ReleaseRecordset(rs);
    pStops->SaveInfo();
    pStops->Close();
    return 1;
}

// ---------------------------------------------------------------------------
// Via datasets
// ---------------------------------------------------------------------------
namespace {

// A source record kept for copying: its geometry and the values of the
// collected user fields.
struct SourceRecord {
    // Owned here and freed with the map; AddNew is only lent the pointer.
    std::unique_ptr<CElemGeometry> geometry;
    // Runs parallel to the list of user fields: values[f] belongs to userFields[f].
    std::vector<COleVariant> values;
};

}  // namespace

// Reads the source records of the listed IDs with one query into a map, then walks the list itself
// and appends one copy per entry. The output therefore follows the order of the list, whatever
// order the query answers in, and an ID listed twice gives two records. With pLegCounts each
// record also carries the number of its leg.
int CTvNetworkAnalyst::WriteViaRecords(bool bNodes, CDWordArray& ids, const CArray<long, long>* pLegCounts)
{
    // One transaction of the data source's own when the caller has none.
    tv::WriteTransaction trans(m_pOutputDataSource);
    if (!m_pOutputDataSource)
        return 0;
    CDatasetVector* pSource = bNodes ? (m_pDatasetNetwork ? m_pDatasetNetwork->GetNodeDataset() : nullptr)
                                     : m_pDatasetNetwork;
    if (!pSource)
        return 0;
    // A reference to the setting, not a copy, because a substitute dataset name is written back
    // through it.
    CString& strViaName = bNodes ? m_ResultInfo.m_strViaNodeName : m_ResultInfo.m_strViaEdgeName;
    CDatasetVector* pVia = FindOrMakeResultDataset(
        strViaName, bNodes ? CElemDatasetInfo::Point : CElemDatasetInfo::Line, bNodes ? "ViaPoint_" : "ViaEdge_",
        &strViaName);
    if (!pVia)
        return 0;

    // The source records of the listed IDs, by ID value.
    const CString& strIDField = bNodes ? m_strNodeIDField : m_strArcIDField;
    const std::vector<long> list = tv::net::ToLongs(ids);
    pSource->Open();
    CTvRecordset* rsSource = pSource->QueryWithIDs(strIDField, const_cast<long*>(list.data()),
                                                   static_cast<long>(list.size()), 3, 0);
    if (!rsSource)
        return 0;
    // Gathered before any record is read, since the values of each record are laid out in the
    // order of this list.
    CTvFieldInfos userFields;
    for (long i = 0; i < pSource->GetFieldCount(); ++i) {
        CTvFieldInfo info;
        if (pSource->GetFieldInfo(i, info, 4) && !info.IsSystemField())
            userFields.Add(info);
    }
    std::map<long, SourceRecord> records;
    if (!rsSource->IsBOF() && rsSource->GetRecordCount() > 0) {
        for (rsSource->MoveFirst(); !rsSource->IsEOF(); rsSource->MoveNext()) {
            COleVariant v;
            rsSource->GetFieldValue(strIDField, v);
            const long nID = tv::net::ToID(v);
            // The first record of an ID is kept. The test must stand before records[nID], which
            // would itself create the entry.
            if (records.count(nID))
                continue;
            SourceRecord& rec = records[nID];
            // Null again for each record, so that no record is handed the geometry an earlier one
            // already owns.
            CElemGeometry* pGeo = nullptr;
            rsSource->GetGeometry(pGeo);
            rec.geometry.reset(pGeo);
            rec.values.resize(static_cast<size_t>(userFields.GetSize()));
            for (int f = 0; f < userFields.GetSize(); ++f)
                rsSource->GetFieldValue(userFields[f].m_strName, rec.values[static_cast<size_t>(f)]);
        }
    }
    // From here on the copying works from the map alone, so the source recordset is no longer
    // needed.
    pSource->ReleaseRecordset(rsSource);

    if (userFields.GetSize() > 0)
        CTvEngToolKit::CreateValidFields(pVia, userFields);
    CTvEngToolKit::CreateValidField(pVia, "Route_ID", dbLong, 4, 0);
    if (pLegCounts)
        CTvEngToolKit::CreateValidField(pVia, "Via_ID", dbLong, 4, 0);
    // Only the fields the via dataset has are written: a user field it could
    // not take, and "TvUserID" unless it holds one of that name.
    std::vector<bool> bCopy(static_cast<size_t>(userFields.GetSize()), false);
    for (int f = 0; f < userFields.GetSize(); ++f) {
        const CString& name = userFields[f].m_strName;
        // The route and leg numbers are the writer's own.
        if (name.CompareNoCase("Route_ID") == 0 || (pLegCounts && name.CompareNoCase("Via_ID") == 0))
            continue;
        bCopy[static_cast<size_t>(f)] = HasField(pVia, name);
    }
    const bool bUserID = HasField(pVia, "TvUserID");

    CTvQueryDef def;
    CTvRecordset* rs = pVia->Query(def);
    if (!rs)
        return 0;
    const long nRouteID = tv::net::NextRouteID(pVia, rs);
    // nLeg counts from 1 and nLegEnd is the list position at which the current leg ends. With
    // counts 2, 0, 3 positions 0 and 1 are leg 1; at position 2 the end stays 2 for the empty leg
    // 2 and then moves to 5, so positions 2 to 4 are leg 3.
    long nLeg = 1;
    long nLegEnd = 0;
    long nWritten = 0;
    int nNextLeg = 0;
    if (pLegCounts && pLegCounts->GetSize() > 0)
        nLegEnd = (*pLegCounts)[nNextLeg++];
    for (size_t i = 0; i < list.size(); ++i) {
        // Legs whose count the position has reached are done (an empty leg
        // is passed over).
        while (pLegCounts && static_cast<long>(i) >= nLegEnd && nNextLeg < pLegCounts->GetSize()) {
            // Once the counts are used up the loop above no longer runs, and any further positions
            // stay with the last leg.
            nLegEnd += (*pLegCounts)[nNextLeg++];
            ++nLeg;
        }
        // An ID without a source record is skipped, but its position still counts towards its leg,
        // so the later records keep their leg numbers.
        auto it = records.find(list[i]);
        if (it == records.end())
            continue;
        if (rs->AddNew(it->second.geometry.get(), 0) < 0)
            continue;
        // Counted only after AddNew succeeded, so the total can be lower than the length of the
        // list.
        ++nWritten;
        rs->SetFieldValue("Route_ID", COleVariant(nRouteID));
        if (pLegCounts)
            rs->SetFieldValue("Via_ID", COleVariant(nLeg));
        for (int f = 0; f < userFields.GetSize(); ++f)
            if (bCopy[static_cast<size_t>(f)])
                rs->SetFieldValue(userFields[f].m_strName, it->second.values[static_cast<size_t>(f)]);
        // Written after the copied fields, so the listed ID stands in this field even when a user
        // field of the same name was copied.
        if (bUserID)
            rs->SetFieldValue("TvUserID", COleVariant(list[i]));
        rs->Update();
    }
    pVia->ReleaseRecordset(rs);
    pVia->SaveInfo();
    if (bNodes)
        pVia->Close();
    // Per call the number of records written, which the region records of
    // a list of service areas carry.
    (bNodes ? m_ViaNodeCounts : m_ViaEdgeCounts).Add(nWritten);
    return 1;
}

int CTvNetworkAnalyst::GetViaNode(CDWordArray& nodeIDs, CArray<long, long>& legCounts)
{
    return WriteViaRecords(true, nodeIDs, &legCounts);
}

int CTvNetworkAnalyst::GetViaEdge(CDWordArray& arcIDs, CArray<long, long>& legCounts)
{
    return WriteViaRecords(false, arcIDs, &legCounts);
}

// Without leg counts the Via_ID field is neither made nor written.
int CTvNetworkAnalyst::GetViaNode(CDWordArray& nodeIDs) { return WriteViaRecords(true, nodeIDs, nullptr); }

int CTvNetworkAnalyst::GetViaEdge(CDWordArray& arcIDs) { return WriteViaRecords(false, arcIDs, nullptr); }

namespace {

// Calls the writer once per count-prefixed block of the list.
template <class Writer>
int ForEachBlock(CDWordArray& lists, long nBlocks, Writer write)
{
    // The list 2, 7, 9, 1, 4 with two blocks gives the blocks 7, 9 and 4. A list that ends early
    // cuts the last block short and leaves out the rest.
    int pos = 0;
    for (long b = 0; b < nBlocks && pos < lists.GetSize(); ++b) {
        // Read as signed, so a negative count gives an empty block rather than a huge one; the
        // writer is called for an empty block too.
        const long n = static_cast<int32_t>(lists[pos++]);
        CDWordArray block;
        for (long k = 0; k < n && pos < lists.GetSize(); ++k)
            block.Add(lists[pos++]);
        write(block);
    }
    return 1;
}

}  // namespace

int CTvNetworkAnalyst::GetViaNode(CDWordArray& nodeLists, long nBlocks)
{
    // Each block is a write call of its own, so it gets its own route number and its own entry in
    // the record counts.
    return ForEachBlock(nodeLists, nBlocks, [this](CDWordArray& block) { GetViaNode(block); });
}

int CTvNetworkAnalyst::GetViaEdge(CDWordArray& arcLists, long nBlocks)
{
    return ForEachBlock(arcLists, nBlocks, [this](CDWordArray& block) { GetViaEdge(block); });
}

// ---------------------------------------------------------------------------
// Record IDs of the last path
// ---------------------------------------------------------------------------
namespace {

// Turns values of the ID field into record IDs. With object use, or when the ID field is TvID, the
// list is copied unchanged and the dataset is not touched, so a null dataset matters only on the
// other path.
int TranslateIDs(BOOL bObjectUse, CDatasetVector* pDataset, const CString& strIDField, const CDWordArray& ids,
                 CDWordArray& recordIDs)
{
    if (bObjectUse || strIDField.CompareNoCase("TvID") == 0) {
        recordIDs.Copy(ids);
        return 1;
    }
    const std::vector<long> list = tv::net::ToLongs(ids);
    std::vector<std::pair<long, long>> pairs;
    if (!tv::net::ReadRecordIDs(pDataset, strIDField, list, pairs))
        return 0;
    // Emptied only after the read succeeded, so a failure leaves the caller's list as it was.
    recordIDs.RemoveAll();
    for (long nID : list) {
        const long nRecord = tv::net::FindRecordID(pairs, nID);
        // IDs without a record are left out, so the result can be shorter than the input and
        // positions in the two lists need not match.
        if (nRecord >= 0)
            recordIDs.Add(static_cast<DWORD>(nRecord));
    }
    return 1;
}

}  // namespace

int CTvNetworkAnalyst::GetViaArcIDs(CDWordArray& recordIDs)
{
    return TranslateIDs(m_bObjectUse, m_pDatasetNetwork, m_strArcIDField, m_ViaArcIDs, recordIDs);
}

int CTvNetworkAnalyst::GetViaNodeIDs(CDWordArray& recordIDs)
{
    return TranslateIDs(m_bObjectUse, m_pDatasetNetwork ? m_pDatasetNetwork->GetNodeDataset() : nullptr,
                        m_strNodeIDField, m_ViaNodeIDs, recordIDs);
}
