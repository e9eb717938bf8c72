// The network model: the sorted node table, the arc table and the
// adjacency lists, built from one query of the network dataset; and the
// sorted-array toolkit that the analyses share.
#include "network/TvNetworkAnalyst.h"

#include "afx/OleVariant.h"
#include "datamodel/TvFieldInfo.h"
#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"
#include "network/TvBarrierCore.h"
#include "network/TvNetworkModel.h"
#include "network/TvNetworkValues.h"
#include "tvbase/TvErrorMsg.h"
#include "tvbase/TvLogManage.h"
#include "vector/DatasetVector.h"
#include "vector/TvValueCondition.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

using tv::net::ToCost;
using tv::net::ToID;

namespace {

const char kUnit[] = "TvNetworkAnalyst";
const char kFTAlias[] = "TvFTWeightExpress";
const char kTFAlias[] = "TvTFWeightExpress";

// The position of a column of the recordset, found by name without regard
// to case; -1 when the recordset does not list it.
long ColumnIndex(const CTvFieldInfos& infos, const CString& strName)
{
    for (int i = 0; i < infos.GetSize(); ++i)
        if (infos[i].m_strName.CompareNoCase(strName) == 0)
            return i;
    return -1;
}

// Reads a column by position when known, else by name.
void ReadColumn(CTvRecordset* rs, long nIndex, const CString& strName, COleVariant& value)
{
    value.Clear();
    if (nIndex >= 0)
        rs->GetFieldValue(nIndex, value);
    else
        rs->GetFieldValue(strName, value);
}

// The part of a weight setting before an alias: "Length * 2 AS L" gives
// "Length * 2 " (the blank before AS stays); a setting without " AS " at
// position 1 or later is taken whole.
CString WeightExpression(const CString& strSetting)
{
    CString upper(strSetting);
    upper.MakeUpper();
    const int p = upper.Find(" AS ");
    return p >= 1 ? strSetting.Left(p + 1) : strSetting;
}

// Reads the values of one column of a query into an ID table, one entry
// per record read.
BOOL ReadIDColumn(CDatasetVector* pDataset, const CString& strField, CArray<int32_t, int32_t>& table)
{
    CTvQueryDef def;
    def.m_nQueryType = CTvQueryDef::QueryGeneral;
    def.m_aFields.Add(tv::FieldInText(pDataset, strField));
    def.m_lOptions = CTvQueryDef::QueryOptionAttributes;
    def.m_nCursorType = 0;
    CTvRecordset* rs = pDataset->Query(def);
    if (!rs)
        return FALSE;
    // An empty result is told by the begin test alone: a record count
    // would cost the engine a counting query of its own.
    std::vector<int32_t> ids;
    if (!rs->IsBOF()) {
        CTvFieldInfos infos;
        rs->GetFieldInfos(infos, 4);
        const long col = ColumnIndex(infos, strField);
        COleVariant v;
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
            ReadColumn(rs, col, strField, v);
            ids.push_back(ToID(v));
        }
    }
    pDataset->ReleaseRecordset(rs);
    if (ids.empty())
        return FALSE;
    std::sort(ids.begin(), ids.end());
    table.SetSize(static_cast<int>(ids.size()));
    std::copy(ids.begin(), ids.end(), table.GetData());
    return TRUE;
}

}  // namespace

void CTvNetworkAnalyst::PostError(unsigned int nID, int nLine) { TvGetErrorMsgObj()->SetMessage(nID, nLine, kUnit); }

BOOL CTvNetworkAnalyst::OpenNetwork()
{
    if (!m_pDatasetNetwork)
        return FALSE;
    if (!m_pDatasetNetwork->IsOpen() && !m_pDatasetNetwork->Open())
        return FALSE;
    return m_pDatasetNetwork->IsOpen() ? TRUE : FALSE;
}

// ---------------------------------------------------------------------------
// Node and arc ID tables
// ---------------------------------------------------------------------------
BOOL CTvNetworkAnalyst::SortNodeIDs()
{
    m_NodeIDs.RemoveAll();
    if (m_strNodeIDField == "NodeType")
        m_strNodeIDField = "TvNodeID";
    CDatasetVector* pNodes = m_pDatasetNetwork ? m_pDatasetNetwork->GetNodeDataset() : nullptr;
    if (!pNodes)
        return FALSE;
    pNodes->Open();
    // The table holds one entry per node record read: an object count that
    // the node dataset's info record reports wrongly would otherwise leave
    // phantom nodes of ID 0 or drop nodes.
    return ReadIDColumn(pNodes, m_strNodeIDField, m_NodeIDs);
}

BOOL CTvNetworkAnalyst::SortArcIDs()
{
    m_ArcIDs.RemoveAll();
    m_bArcIDsModified = TRUE;
    if (!m_pDatasetNetwork || !ReadIDColumn(m_pDatasetNetwork, m_strArcIDField, m_ArcIDs))
        return FALSE;
    m_bArcIDsModified = FALSE;
    return TRUE;
}

// ---------------------------------------------------------------------------
// Building the model
// ---------------------------------------------------------------------------
BOOL CTvNetworkAnalyst::CreateAdjMatrix()
{
    if (!m_pDatasetNetwork)
        return FALSE;
    return CreateAdjMatrix(m_pDatasetNetwork->GetBounds());
}

void CTvNetworkAnalyst::DeleteAdjMatrix()
{
    for (int i = 0; i < m_BarrierNodes.GetSize(); ++i) {
        AdjacencyRecordList* pList = m_BarrierNodes[i].pList;
        if (pList && pList->IsBorrowed())
            pList->Reserve(pList->m_nCount);
    }
    for (int i = 0; i < m_AdjLists.GetSize(); ++i)
        delete m_AdjLists[i];
    m_AdjLists.RemoveAll();
    std::free(m_pAdjRecords);
    m_pAdjRecords = nullptr;
}

BOOL CTvNetworkAnalyst::CreateAdjMatrix(const CRect2D& rcBounds)
{
    if (!m_bNetEnvModified)
        return TRUE;
    if (!m_pDatasetNetwork) {
        TvGetLogManageObj()->StoreItem(13238, TV_LOG_ARGUMENT);
        return FALSE;
    }
    if (m_strFTWeightField.IsEmpty() || m_strTFWeightField.IsEmpty()) {
        PostError(13241, __LINE__);
        return FALSE;
    }
    if (m_strArcIDField.IsEmpty() || m_strNodeIDField.IsEmpty()) {
        PostError(13240, __LINE__);
        return FALSE;
    }
    // Barriers are lifted before the node table changes.
    const tv::net::barrier::Keep keep(*this, &CTvNetworkAnalyst::LiftBarriers, &CTvNetworkAnalyst::AddBarrierNodes,
                                      &CTvNetworkAnalyst::AddBarrierArcs);

    // The dataset is read again: its arcs may have changed since the arc ID
    // table was read.
    m_bArcIDsModified = TRUE;
    m_pDatasetNetwork->Open();
    if (!SortNodeIDs())
        return FALSE;

    if (!m_bWeightExpress) {
        CTvFieldInfo info;
        if (!m_pDatasetNetwork->GetFieldInfo(m_strFTWeightField, info, 4) ||
            !m_pDatasetNetwork->GetFieldInfo(m_strTFWeightField, info, 4))
            m_bWeightExpress = TRUE;
    }
    DeleteAdjMatrix();
    const BOOL bSame = m_strFTWeightField.CompareNoCase(m_strTFWeightField) == 0;

    CTvQueryDef def;
    def.m_nQueryType = CTvQueryDef::QueryBounds;
    def.m_rcBounds = rcBounds;
    def.m_nCursorType = 0;
    // Field settings go in as the dataset stores them (quoted unless plain);
    // a weight expression goes in as it stands (as a field's name when it is
    // one).
    CDatasetVector* const pNet = m_pDatasetNetwork;
    def.m_aFields.Add(tv::FieldInText(pNet, m_strArcIDField));
    def.m_aFields.Add(tv::FieldInText(pNet, m_strFNodeIDField));
    def.m_aFields.Add(tv::FieldInText(pNet, m_strTNodeIDField));
    CString strFT = m_strFTWeightField;
    CString strTF = m_strTFWeightField;
    if (m_bWeightExpress) {
        CString s;
        s.Format("(%s) AS %s", static_cast<const char*>(tv::FieldInText(pNet, WeightExpression(m_strFTWeightField))),
                 kFTAlias);
        def.m_aFields.Add(s);
        strFT = kFTAlias;
        strTF = kTFAlias;
    } else {
        def.m_aFields.Add(tv::FieldInText(pNet, m_strFTWeightField));
    }
    if (m_bUseRoadRule)
        def.m_aFields.Add(tv::FieldInText(pNet, m_strRoadRuleField));
    if (!bSame) {
        if (m_bWeightExpress) {
            CString s;
            s.Format("(%s) AS %s",
                     static_cast<const char*>(tv::FieldInText(pNet, WeightExpression(m_strTFWeightField))), kTFAlias);
            def.m_aFields.Add(s);
        } else {
            def.m_aFields.Add(tv::FieldInText(pNet, m_strTFWeightField));
        }
    }
    if (!m_strArcFilter.IsEmpty())
        def.m_strFilter = m_strArcFilter;

    CTvRecordset* rs = m_pDatasetNetwork->Query(def);
    if (!rs)
        return FALSE;
    BOOL bOk = rs->GetRecordCount() >= 1 ? ReadModelRecords(rs, bSame, strFT, strTF) : FALSE;
    m_pDatasetNetwork->ReleaseRecordset(rs);
    if (!bOk)
        return FALSE;
    m_bNetEnvModified = FALSE;
    m_bReBuildDMatrix = TRUE;
    return TRUE;
}

BOOL CTvNetworkAnalyst::ReadModelRecords(CTvRecordset* rs, BOOL bSame, const CString& strFT, const CString& strTF)
{
    const long nRecords = rs->GetRecordCount();
    const long nNodes = m_NodeIDs.GetSize();
    m_ArcInfos.RemoveAll();
    m_ArcInfos.SetSize(nRecords);
    m_AdjLists.SetSize(nNodes);
    std::fill(m_AdjLists.begin(), m_AdjLists.end(), nullptr);

    CTvFieldInfos infos;
    rs->GetFieldInfos(infos, 4);
    const long colArc = ColumnIndex(infos, m_strArcIDField);
    const long colFrom = ColumnIndex(infos, m_strFNodeIDField);
    const long colTo = ColumnIndex(infos, m_strTNodeIDField);
    const long colFT = ColumnIndex(infos, strFT);
    const long colTF = bSame ? -1 : ColumnIndex(infos, strTF);
    const long colRule = m_bUseRoadRule ? ColumnIndex(infos, m_strRoadRuleField) : -1;

    // The FT column must exist and hold numbers.
    if (colFT < 0) {
        PostError(13223, __LINE__);
        return FALSE;
    }
    const short nType = infos[colFT].m_nType;
    if (nType != dbInteger && nType != dbLong && nType != dbDouble && nType != dbFloat) {
        PostError(13223, __LINE__);
        return FALSE;
    }

    // First pass: the arcs as read, with their end nodes' indexes and their
    // costs away from each end.
    struct Read {
        int32_t from, to;
        double forward, backward;
    };
    std::vector<Read> read;
    read.reserve(static_cast<size_t>(nRecords));
    std::vector<int32_t> degree(static_cast<size_t>(nNodes), 0);
    tagArcInfo* arcs = m_ArcInfos.GetData();
    COleVariant v;
    long r = 0;
    for (rs->MoveFirst(); !rs->IsEOF() && r < nRecords; rs->MoveNext(), ++r) {
        tagArcInfo& arc = arcs[r];
        ReadColumn(rs, colArc, m_strArcIDField, v);
        arc.nArcID = ToID(v);
        ReadColumn(rs, colFrom, m_strFNodeIDField, v);
        arc.nFNodeID = ToID(v);
        ReadColumn(rs, colTo, m_strTNodeIDField, v);
        arc.nTNodeID = ToID(v);

        double dFT = 0.0;
        ReadColumn(rs, colFT, strFT, v);
        if (!ToCost(v, dFT)) {
            PostError(13223, __LINE__);
            return FALSE;
        }
        double dTF = dFT;
        if (!bSame) {
            ReadColumn(rs, colTF, strTF, v);
            if (!ToCost(v, dTF)) {
                PostError(13223, __LINE__);
                return FALSE;
            }
        }

        const long from = FindIndex(arc.nFNodeID);
        const long to = from < 0 ? -1 : FindIndex(arc.nTNodeID);
        if (from < 0 || to < 0) {
            PostError(13156, __LINE__);
            return FALSE;
        }
        if (m_bUseRoadRule) {
            ReadColumn(rs, colRule, m_strRoadRuleField, v);
            ApplyRoadRule(v, dFT, dTF);
        }
        // Every record carries the cost of running the arc away from the
        // list's node; a reversed model exchanges the two directions.
        read.push_back({static_cast<int32_t>(from), static_cast<int32_t>(to), m_bReverse ? dTF : dFT,
                        m_bReverse ? dFT : dTF});
        ++degree[static_cast<size_t>(from)];
        ++degree[static_cast<size_t>(to)];
    }
    if (r < nRecords)
        m_ArcInfos.SetSize(r);

    // Second pass: one block of records in node order; each node's records
    // in read order, the arc from its from-node with k + 1 and from its
    // to-node with -(k + 1) (k: read position, re-indexed below).
    m_pAdjRecords = static_cast<AdjacencyRecord*>(std::malloc(sizeof(AdjacencyRecord) * (2 * read.size() + 1)));
    if (!m_pAdjRecords)
        return FALSE;
    AdjacencyRecordList** lists = m_AdjLists.GetData();
    size_t offset = 0;
    for (long i = 0; i < nNodes; ++i) {
        const int32_t d = degree[static_cast<size_t>(i)];
        if (d == 0)
            continue;
        lists[i] = new AdjacencyRecordList;
        lists[i]->Borrow(m_pAdjRecords + offset, d);
        offset += static_cast<size_t>(d);
    }
    for (size_t k = 0; k < read.size(); ++k) {
        const Read& a = read[k];
        const int32_t id = arcs[k].nArcID;
        lists[a.from]->AddBorrowed(a.to, id, a.forward, static_cast<int32_t>(k) + 1);
        lists[a.to]->AddBorrowed(a.from, id, a.backward, -(static_cast<int32_t>(k) + 1));
    }

    // Sort the arc table by arc ID and give each record the arc's sorted
    // index, keeping the sign of its direction. (Re-signing by arc ID alone
    // would give both records of a self-loop, which share one list, the same
    // sign, and lose its forward way.)
    const long n = m_ArcInfos.GetSize();
    std::vector<std::pair<int32_t, int32_t>> order(static_cast<size_t>(n));
    for (long k = 0; k < n; ++k)
        order[static_cast<size_t>(k)] = {arcs[k].nArcID, static_cast<int32_t>(k)};
    std::sort(order.begin(), order.end());
    std::vector<int32_t> sortedOf(static_cast<size_t>(n));
    std::vector<tagArcInfo> sorted(static_cast<size_t>(n));
    for (long k = 0; k < n; ++k) {
        const int32_t pos = order[static_cast<size_t>(k)].second;
        sortedOf[static_cast<size_t>(pos)] = static_cast<int32_t>(k);
        sorted[static_cast<size_t>(k)] = arcs[pos];
    }
    std::copy(sorted.begin(), sorted.end(), arcs);
    for (size_t j = 0; j < offset; ++j) {
        AdjacencyRecord& rec = m_pAdjRecords[j];
        const int32_t s = rec.nArcIndex;
        const int32_t k = sortedOf[static_cast<size_t>((s > 0 ? s : -s) - 1)];
        rec.nArcIndex = s > 0 ? k + 1 : -(k + 1);
    }
    return TRUE;
}

// ---------------------------------------------------------------------------
// Sorted-array toolkit
// ---------------------------------------------------------------------------
namespace {

template <class T, class KeyOf>
long BinarySearch(long nKey, const T* pArray, long nCount, KeyOf key)
{
    if (!pArray || nCount <= 0)
        return -1;
    long lo = 0;
    long hi = nCount - 1;
    while (lo <= hi) {
        const long mid = (lo + hi) / 2;
        const long k = key(pArray[mid]);
        if (k == nKey)
            return mid;
        if (nKey < k)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return -1;
}

// -1, 0 or 1; values within 1e-10 of each other are equal.
int CompareTolerant(double a, double b)
{
    const double d = a - b;
    if (d > -TV_TOLERANCE && d < TV_TOLERANCE)
        return 0;
    return d < 0 ? -1 : 1;
}

int ComparePoints(const CPoint2D& a, const CPoint2D& b)
{
    const int cx = CompareTolerant(a.x, b.x);
    return cx != 0 ? cx : CompareTolerant(a.y, b.y);
}

}  // namespace

long CTvNetworkAnalyst::FindIndex(long nNodeID) const
{
    return FindIndex(nNodeID, m_NodeIDs.GetData(), m_NodeIDs.GetSize());
}

long CTvNetworkAnalyst::FindIndex(long nKey, const int32_t* pArray, long nCount)
{
    return BinarySearch(nKey, pArray, nCount, [](int32_t v) { return static_cast<long>(v); });
}

long CTvNetworkAnalyst::FindIndex(long nKey, const long* pArray, long nCount)
{
    return BinarySearch(nKey, pArray, nCount, [](long v) { return v; });
}

long CTvNetworkAnalyst::FindIndex(long nKey, const tagIndex* pArray, long nCount)
{
    return BinarySearch(nKey, pArray, nCount, [](const tagIndex& v) { return static_cast<long>(v.nKey); });
}

long CTvNetworkAnalyst::FindIndex(long nArcID, const tagArcInfo* pArray, long nCount)
{
    return BinarySearch(nArcID, pArray, nCount, [](const tagArcInfo& v) { return static_cast<long>(v.nArcID); });
}

long CTvNetworkAnalyst::FindIndex(long nNodeID, const tagCenterNode* pArray, long nCount)
{
    return BinarySearch(nNodeID, pArray, nCount, [](const tagCenterNode& v) { return v.nNodeID; });
}

long CTvNetworkAnalyst::FindIndex(const CPoint2D& pnt, const tagPointIndex* pArray, long nCount)
{
    if (!pArray || nCount <= 0)
        return -1;
    long lo = 0;
    long hi = nCount - 1;
    while (lo <= hi) {
        const long mid = (lo + hi) / 2;
        const int c = ComparePoints(pnt, pArray[mid].pnt);
        if (c == 0)
            return mid;
        if (c < 0)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return -1;
}

// Equal keys may come in any order. The orderings with a tolerance are not
// strict weak orders (equality within 1e-10 is not transitive), so they run
// on a merge sort, which stays within the array whatever the comparison says.
void CTvNetworkAnalyst::q_Sort(tagArcInfo* pArray, long nCount)
{
    if (pArray && nCount > 1)
        std::sort(pArray, pArray + nCount, [](const tagArcInfo& a, const tagArcInfo& b) { return a.nArcID < b.nArcID; });
}

void CTvNetworkAnalyst::q_Sort(tagIndex* pArray, long nCount)
{
    if (pArray && nCount > 1)
        std::sort(pArray, pArray + nCount, [](const tagIndex& a, const tagIndex& b) { return a.nKey < b.nKey; });
}

void CTvNetworkAnalyst::q_Sort(tagPointIndex* pArray, long nCount)
{
    if (pArray && nCount > 1)
        std::stable_sort(pArray, pArray + nCount,
                         [](const tagPointIndex& a, const tagPointIndex& b) { return ComparePoints(a.pnt, b.pnt) < 0; });
}

void CTvNetworkAnalyst::q_Sort(tagDemandNode* pArray, long nCount)
{
    if (pArray && nCount > 1)
        std::stable_sort(pArray, pArray + nCount, [](const tagDemandNode& a, const tagDemandNode& b) {
            return CompareTolerant(a.dValue, b.dValue) > 0;
        });
}

void CTvNetworkAnalyst::q_Sort(tagCenterNode* pArray, long nCount)
{
    if (pArray && nCount > 1)
        std::sort(pArray, pArray + nCount,
                  [](const tagCenterNode& a, const tagCenterNode& b) { return a.nNodeID < b.nNodeID; });
}
