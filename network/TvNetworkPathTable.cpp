// Path tables: the tabular form of a found route, one row per node and one
// row per arc in route order, appended under a new route number.
#include "network/TvNetworkAnalyst.h"

#include "afx/OleVariant.h"
#include "datamodel/TvEngToolKit.h"
#include "datamodel/TvFieldInfo.h"
#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"
#include "datamodel/TvWriteTransaction.h"
#include "network/TvNetworkResultRead.h"
#include "network/TvNetworkValues.h"
#include "tvbase/Point2Ds.h"
#include "tvgeom/ElemDatasetInfo.h"
#include "tvgeom/ElemGeometry.h"
#include "vector/DatasetVector.h"

#include <algorithm>
#include <map>
#include <vector>

namespace {

// An empty name counts as an absent field, so callers can pass a name they were not given. pInfo
// is written only on success; otherwise it keeps what the caller had in it.
bool HasField(CDatasetVector* pDataset, const CString& strName, CTvFieldInfo* pInfo = nullptr)
{
    CTvFieldInfo info;
    if (strName.IsEmpty() || !pDataset->GetFieldInfo(strName, info, 4))
        return false;
    if (pInfo)
        *pInfo = info;
    return true;
}

bool HasValue(const COleVariant& v) { return v.vt != VT_EMPTY && v.vt != VT_NULL; }

// What a row takes from a node or arc record.
struct ElemRecord {
    // The record's own ID, which goes into the ElemID column. It is not the node or arc ID that
    // keys the map. -1 stands for no record.
    long nRecordID = -1;
    CPoint2D pnt;
    bool bName = false;  // the name field was read
    COleVariant name;
    bool bType = false;  // "PointType" or "RoadLevel" was read
    long nType = 0;
    // Filled for arcs from "TvLength"; stays 0 when that field can't be read or converted to a
    // cost.
    double dLength = 0.0;
};

// Reads the records of the query by their ID field value (the first record
// of a value wins).
std::map<long, ElemRecord> ReadElems(CTvRecordset* rs, const CString& strIDField, const CString& strNameField,
                                     bool bName, const char* pszTypeField, bool bType, bool bArcs)
{
    std::map<long, ElemRecord> out;
    if (rs->IsBOF() || rs->GetRecordCount() < 1)
        return out;
    // Starts null and is passed to GetGeometry for node records. The delete after the loop frees
    // what it last holds, and does nothing if it is still null, as it is for arcs.
    CElemGeometry* pGeo = nullptr;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        COleVariant v;
        rs->GetFieldValue(strIDField, v);
        const long nID = tv::net::ToID(v);
        // Must come before the out[nID] below, which inserts the key: a later record with the same
        // ID would otherwise overwrite the first.
        if (out.count(nID))
            continue;
        ElemRecord& rec = out[nID];
        rec.nRecordID = rs->GetID();
        if (!bArcs && rs->GetGeometry(pGeo) && pGeo)
            pGeo->GetCenterPoint(rec.pnt);
        // bName tells "field read, value may be null" from "no name field asked for". The writer
        // labels a node as unnamed in the first case and leaves its name unset in the second.
        if (bName)
            rec.bName = rs->GetFieldValue(strNameField, rec.name) != 0;
        if (bType) {
            // The variant still holds the ID here and is cleared before it is used for another
            // field.
            v.Clear();
            // A null type leaves bType false, so the row falls back to the default type of its
            // kind: 1 for a node, 0 for an arc.
            if (rs->GetFieldValue(CString(pszTypeField), v) && HasValue(v)) {
                rec.bType = true;
                rec.nType = tv::net::ToID(v);
            }
        }
        if (bArcs) {
            v.Clear();
            double d = 0.0;
            if (rs->GetFieldValue(CString("TvLength"), v) && tv::net::ToCost(v, d))
                rec.dLength = d;
        }
    }
    delete pGeo;
    return out;
}

// The count-prefixed block at the position, which moves past it.
CDWordArray NextBlock(const CDWordArray& lists, int& pos)
{
    CDWordArray block;
    if (pos >= lists.GetSize())
        return block;
    // Read as signed, so a negative count gives an empty block. A count larger than what is left
    // stops at the end of the list. With lists {2, 7, 9, 1, 5} and pos 0, the block is {7, 9} and
    // pos becomes 3; the next call gives {5} and pos 5.
    const long n = static_cast<int32_t>(lists[pos++]);
    for (long k = 0; k < n && pos < lists.GetSize(); ++k)
        block.Add(lists[pos++]);
    return block;
}

}  // namespace

// bSkipFirst and bSkipLast suppress just the row of that end node. The node still takes part in
// the points, turns and directions and as an end of its arc, so the lists must be complete even
// when its row is unwanted.
int CTvNetworkAnalyst::WritePathTable(CDatasetVector* pTable, CDWordArray& nodeIDs, CDWordArray& arcIDs,
                                      const CString& strNodeNameField, const CString& strArcNameField,
                                      bool bSkipFirst, bool bSkipLast)
{
    // One transaction of the data source's own when the caller has none.
    tv::WriteTransaction trans(pTable);
    // The size rule is what the row loop relies on: 3 nodes need 2 arcs. It also means there is at
    // least one node, so nodes.size() - 1 can't wrap around, and arcs[i - 1], arcs[i] and nodes[i
    // + 1] stay in range.
    if (!pTable || nodeIDs.GetSize() != arcIDs.GetSize() + 1 || pTable->GetType() != CElemDatasetInfo::Tabular)
        return 0;
    CDatasetVector* pNodes = m_pDatasetNetwork ? m_pDatasetNetwork->GetNodeDataset() : nullptr;
    if (!pNodes)
        return 0;
    m_pDatasetNetwork->Open();
    pNodes->Open();
    const std::vector<long> nodes = tv::net::ToLongs(nodeIDs);
    const std::vector<long> arcs = tv::net::ToLongs(arcIDs);
    // The queries get copies, so whatever they do to these buffers, nodes and arcs keep the route
    // order used below.
    std::vector<long> queryArcs(arcs);
    std::vector<long> queryNodes(nodes);
    CTvRecordset* rsArcs = m_pDatasetNetwork->QueryWithIDs(m_strArcIDField, queryArcs.data(),
                                                           static_cast<long>(queryArcs.size()), 3, 0);
    CTvRecordset* rsNodes =
        pNodes->QueryWithIDs(m_strNodeIDField, queryNodes.data(), static_cast<long>(queryNodes.size()), 3, 0);
    // Either query may fail by itself, so the one that succeeded has to be released before
    // leaving.
    if (!rsArcs || !rsNodes) {
        if (rsArcs)
            m_pDatasetNetwork->ReleaseRecordset(rsArcs);
        if (rsNodes)
            pNodes->ReleaseRecordset(rsNodes);
        return 0;
    }

    // The table's fields.
    pTable->Open();
    CTvFieldInfo nodeName;
    CTvFieldInfo arcName;
    const bool bNodeName = HasField(pNodes, strNodeNameField, &nodeName);
    const bool bArcName = HasField(m_pDatasetNetwork, strArcNameField, &arcName);
    CTvEngToolKit::CreateValidField(pTable, "ElemID", dbLong, 4, 0);
    if (bNodeName || bArcName) {
        // Node and arc names share one column, which takes the wider of the two: sizes 50 and 80
        // give 80. A field that is missing counts as 0.
        const long lSize = std::max(bNodeName ? nodeName.m_lSize : 0L, bArcName ? arcName.m_lSize : 0L);
        CTvEngToolKit::CreateValidField(pTable, "ElemName", dbText, lSize, 0);
    }
    CTvEngToolKit::CreateValidField(pTable, "ElemType", dbLong, 4, 0);
    CTvEngToolKit::CreateValidField(pTable, "ElemLength", dbDouble, 8, 0);
    CTvEngToolKit::CreateValidField(pTable, "ElemWeight", dbDouble, 8, 0);
    CTvEngToolKit::CreateValidField(pTable, "ElemTurn", dbLong, 4, 0);
    CTvEngToolKit::CreateValidField(pTable, "Route_ID", dbLong, 4, 0);
    if (bNodeName)
        CTvEngToolKit::CreateValidField(pTable, "NodeNO", dbLong, 4, 0);
    CTvEngToolKit::CreateValidField(pTable, "Direction", dbDouble, 8, 0);
    // Asked of the table itself after the create calls, so the name columns are written only where
    // they really exist.
    const bool bElemName = HasField(pTable, "ElemName");
    const bool bNodeNo = bNodeName && HasField(pTable, "NodeNO");

    // The records of the route's nodes and arcs, and the turn values and
    // directions from the node points.
    const std::map<long, ElemRecord> nodeRecs = ReadElems(rsNodes, m_strNodeIDField, strNodeNameField, bNodeName,
                                                          "PointType", HasField(pNodes, "PointType"), false);
    const std::map<long, ElemRecord> arcRecs = ReadElems(rsArcs, m_strArcIDField, strArcNameField, bArcName,
                                                         "RoadLevel", HasField(m_pDatasetNetwork, "RoadLevel"), true);
    // The maps hold copies of the values, so both recordsets can go before the table is queried.
    m_pDatasetNetwork->ReleaseRecordset(rsArcs);
    pNodes->ReleaseRecordset(rsNodes);
    CPoint2Ds points;
    for (long nNodeID : nodes) {
        auto it = nodeRecs.find(nNodeID);
        // A node without a record still adds a default point. Dropping it would shift the later
        // points, and turns[i] and angles[i] would belong to other nodes and arcs.
        points.Add(it == nodeRecs.end() ? CPoint2D() : it->second.pnt);
    }
    CArray<long, long> turns;
    CArray<double, double> angles;
    GetTurnValue(points, turns);
    GetArcDirections(points, angles);

    CTvQueryDef def;
    def.m_lOptions = CTvQueryDef::QueryOptionAttributes;
    CTvRecordset* rs = pTable->Query(def);
    if (!rs)
        return 0;
    // Taken once, before the first row is added, so the rows of this route share one number.
    const long nRouteID = tv::net::NextRouteID(pTable, rs);
    // Numbers the unnamed nodes within a run. For names A, null, null, B, null, NodeNO is 1 and 2
    // for the first two nulls, then 1 again after B. Skipped nodes and nodes without a record
    // neither count nor end a run.
    long nUnnamed = 1;
    const size_t nLast = nodes.size() - 1;
    // Each pass writes node i and then arc i, giving N0 A0 N1 A1 N2 for two arcs. The last node
    // has no arc after it, and a skipped node still gets its arc row.
    for (size_t i = 0; i < nodes.size(); ++i) {
        const bool bSkip = (i == 0 && bSkipFirst) || (i == nLast && bSkipLast);
        if (!bSkip && rs->AddNew(nullptr, 0) >= 0) {
            auto it = nodeRecs.find(nodes[i]);
            const ElemRecord* rec = it == nodeRecs.end() ? nullptr : &it->second;
            rs->SetFieldValue("ElemID", COleVariant(rec ? rec->nRecordID : -1L));
            if (rec && rec->bName) {
                const bool bAnonymous = !HasValue(rec->name);
                if (bElemName)
                    rs->SetFieldValue("ElemName", bAnonymous ? COleVariant("Anonymous") : rec->name);
                if (bAnonymous) {
                    if (bNodeNo)
                        rs->SetFieldValue("NodeNO", COleVariant(nUnnamed));
                    ++nUnnamed;
                } else {
                    nUnnamed = 1;
                }
            } else if (!rec && bElemName) {
                rs->SetFieldValue("ElemName", COleVariant(""));
            }
            rs->SetFieldValue("ElemType", COleVariant(rec && rec->bType ? rec->nType : 1L));
            // A turn needs an arc in and an arc out. With 3 nodes, node 1 uses arcs[0] and
            // arcs[1]; the two end nodes have just one side, so they get 0 and the index stays in
            // range.
            const double dTurnCost = (i == 0 || i == nLast) ? 0.0 : GetNodeImp(nodes[i], arcs[i - 1], arcs[i]);
            rs->SetFieldValue("ElemWeight", COleVariant(dTurnCost));
            rs->SetFieldValue("ElemTurn", COleVariant(i < static_cast<size_t>(turns.GetSize()) ? turns[i] : 0L));
            rs->SetFieldValue("Route_ID", COleVariant(nRouteID));
            rs->Update();
        }
        if (i >= arcs.size() || rs->AddNew(nullptr, 0) < 0)
            continue;
        auto it = arcRecs.find(arcs[i]);
        const ElemRecord* rec = it == arcRecs.end() ? nullptr : &it->second;
        rs->SetFieldValue("ElemID", COleVariant(rec ? rec->nRecordID : -1L));
        // Unlike a node, an arc with a null name gets that null as it is, with no "Anonymous"
        // label and no number.
        if (rec && rec->bName && bElemName)
            rs->SetFieldValue("ElemName", rec->name);
        else if (!rec && bElemName)
            rs->SetFieldValue("ElemName", COleVariant(""));
        rs->SetFieldValue("ElemType", COleVariant(rec && rec->bType ? rec->nType : 0L));
        rs->SetFieldValue("ElemLength", COleVariant(rec ? rec->dLength : 0.0));
        rs->SetFieldValue("Route_ID", COleVariant(nRouteID));
        rs->SetFieldValue("Direction", COleVariant(i < static_cast<size_t>(angles.GetSize()) ? angles[i] : 0.0));
        // The end nodes are passed in travel order, which may be the reverse of the arc's stored
        // ends.
        rs->SetFieldValue("ElemWeight", COleVariant(GetEdgeImp(arcs[i], nodes[i], nodes[i + 1])));
        rs->Update();
    }
    pTable->ReleaseRecordset(rs);
    return 1;
}

// Handles routes that start or end partway along an arc. Take nodes {2, 3} and arcs {10, 11, 12},
// where 10 joins 1 and 2, and 12 joins 3 and 4. The list becomes {1, 2, 3, 4}, and rows are
// written for nodes 2 and 3 and the three arcs.
int CTvNetworkAnalyst::WritePointsPathTable(CDatasetVector* pTable, CDWordArray& nodeIDs, CDWordArray& arcIDs,
                                            const CString& strNodeNameField, const CString& strArcNameField)
{
    // The node list is completed on a copy with the far nodes of the end
    // arcs, which get no row; the caller's lists stay as they are.
    CDWordArray nodes;
    nodes.Copy(nodeIDs);
    const int nArcs = arcIDs.GetSize();
    bool bAddedFirst = false;
    bool bAddedLast = false;
    // Gives null for an arc that is not in m_ArcInfos. The ID goes through int32_t so that a
    // negative ID stored as a DWORD gets its sign back.
    auto arcInfo = [this, &arcIDs](int k) -> const tagArcInfo* {
        const long idx = FindIndex(static_cast<long>(static_cast<int32_t>(arcIDs[k])), m_ArcInfos.GetData(),
                                   m_ArcInfos.GetSize());
        return idx < 0 ? nullptr : &m_ArcInfos[static_cast<int>(idx)];
    };
    // Compares in both directions, since the route may run against the arc's stored direction.
    auto sameEnds = [](const tagArcInfo* a, DWORD p, DWORD q) {
        const DWORD f = static_cast<DWORD>(a->nFNodeID);
        const DWORD t = static_cast<DWORD>(a->nTNodeID);
        return (f == p && t == q) || (f == q && t == p);
    };
    // Both route ends lie on the same arc. Its two ends are added in stored order, from and to,
    // and both are skipped, leaving a single arc row.
    if (nArcs == 1 && nodes.GetSize() == 0) {
        const tagArcInfo* a = arcInfo(0);
        if (!a)
            return 0;
        nodes.Add(static_cast<DWORD>(a->nFNodeID));
        nodes.Add(static_cast<DWORD>(a->nTNodeID));
        // An empty node list with any other number of arcs also passes through here and is then
        // turned down by the size check in WritePathTable.
        bAddedFirst = bAddedLast = true;
    } else if (nodes.GetSize() == nArcs + 1 || nodes.GetSize() == 0) {
        // Nothing to complete.
    } else if (nArcs == 0) {
        return 0;
    } else {
        const tagArcInfo* first = arcInfo(0);
        if (!first)
            return 0;
        const DWORD n0 = nodes[0];
        // With a single node, n1 repeats n0, so the test below matches only an arc that loops back
        // to that node. Nodes {5} with arcs 4-5 and 5-6 become {4, 5}, then {4, 5, 6}.
        const DWORD n1 = nodes.GetSize() > 1 ? nodes[1] : n0;
        if (!sameEnds(first, n0, n1)) {
            const DWORD f = static_cast<DWORD>(first->nFNodeID);
            // Adds the end of the arc that the list doesn't have yet: the from node unless it is
            // n0 or n1, otherwise the to node.
            nodes.InsertAt(0, (f != n0 && f != n1) ? f : static_cast<DWORD>(first->nTNodeID));
            bAddedFirst = true;
        }
        const tagArcInfo* last = arcInfo(nArcs - 1);
        if (!last)
            return 0;
        // Counted again because a node may just have been inserted at the front; m1 can be that
        // node.
        const int n = nodes.GetSize();
        const DWORD m0 = nodes[n - 1];
        const DWORD m1 = n > 1 ? nodes[n - 2] : m0;
        if (!sameEnds(last, m0, m1)) {
            const DWORD f = static_cast<DWORD>(last->nFNodeID);
            nodes.Add((f != m0 && f != m1) ? f : static_cast<DWORD>(last->nTNodeID));
            bAddedLast = true;
        }
    }
    return WritePathTable(pTable, nodes, arcIDs, strNodeNameField, strArcNameField, bAddedFirst, bAddedLast);
}

int CTvNetworkAnalyst::GetAnalyseInfo(CDatasetVector* pTable, CDWordArray& nodeIDs, CDWordArray& arcIDs,
                                      const CString& strNodeNameField, const CString& strArcNameField)
{
    return WritePathTable(pTable, nodeIDs, arcIDs, strNodeNameField, strArcNameField, false, false);
}

// Uses the via lists held by the analyst, which must already describe the route when this is
// called.
int CTvNetworkAnalyst::GetAnalyseInfo(CDatasetVector* pTable, const CString& strNodeNameField,
                                      const CString& strArcNameField)
{
    return WritePointsPathTable(pTable, m_ViaNodeIDs, m_ViaArcIDs, strNodeNameField, strArcNameField);
}

CDatasetVector* CTvNetworkAnalyst::FindOrMakePathTable()
{
    return FindOrMakeResultDataset(m_ResultInfo.m_strPathTableName, CElemDatasetInfo::Tabular, "Route_", nullptr);
}

int CTvNetworkAnalyst::GetPathTable(CDWordArray& nodeIDs, CDWordArray& arcIDs)
{
    CDatasetVector* pTable = FindOrMakePathTable();
    if (!pTable)
        return 0;
    return WritePathTable(pTable, nodeIDs, arcIDs, m_ResultInfo.m_strNodeNameField, m_ResultInfo.m_strArcNameField,
                          false, false);
}

// Both lists hold one count-prefixed block per route: nodes {3, 1, 2, 3, 2, 8, 9} with arcs {2,
// 10, 11, 1, 20} are two routes. A route that can't be written does not stop the others, because
// its blocks have already been consumed, and the result is 1 regardless.
int CTvNetworkAnalyst::GetPathTable(CDWordArray& nodeLists, CDWordArray& arcLists, long nRoutes)
{
    int nodePos = 0;
    int arcPos = 0;
    for (long k = 0; k < nRoutes; ++k) {
        if (nodePos >= nodeLists.GetSize() && arcPos >= arcLists.GetSize())
            break;
        CDWordArray nodes = NextBlock(nodeLists, nodePos);
        CDWordArray arcs = NextBlock(arcLists, arcPos);
        GetPathTable(nodes, arcs);
    }
    return 1;
}

// The counterpart of GetPathTable for routes whose node list may lack the far nodes of the end
// arcs.
int CTvNetworkAnalyst::GetPointsPathTable(CDWordArray& nodeIDs, CDWordArray& arcIDs)
{
    CDatasetVector* pTable = FindOrMakePathTable();
    if (!pTable)
        return 0;
    return WritePointsPathTable(pTable, nodeIDs, arcIDs, m_ResultInfo.m_strNodeNameField,
                                m_ResultInfo.m_strArcNameField);
}
