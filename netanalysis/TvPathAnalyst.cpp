// The path analyst's object, settings and graphs: the basic graph and the
// filtered graph built from the line dataset, and the one-node reader.
#include "netanalysis/TvPathAnalyst.h"

#include "afx/OleVariant.h"
#include "datamodel/TvFieldInfo.h"
#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"
#include "netanalysis/TvCriticalCore.h"
#include "netanalysis/TvPathAnalystWork.h"
#include "network/TvNetworkValues.h"
#include "tvbase/TvLogManage.h"
#include "tvgeom/GeoPoint.h"
#include "vector/DatasetVector.h"

#include <memory>
#include <unordered_set>

// ---------------------------------------------------------------------------
// Shared helpers
// ---------------------------------------------------------------------------
namespace tv {
namespace path {

// Caches the field names once, so Column can turn a name into a position. When the recordset is
// null or gives no field information the list stays empty, Column answers -1 and Read goes by name
// instead.
RecordReader::RecordReader(CTvRecordset* pRecordset) : m_rs(pRecordset)
{
    CTvFieldInfos infos;
    if (m_rs && m_rs->GetFieldInfos(infos, 4))
        for (int i = 0; i < infos.GetSize(); ++i)
            m_names.Add(infos[i].m_strName);
}

// Compares without regard to case and takes the first match. -1 is not an error for the callers:
// they pass it on to Read, which then looks the field up by name.
long RecordReader::Column(const CString& strName) const
{
    for (int i = 0; i < m_names.GetSize(); ++i)
        if (m_names[i].CompareNoCase(strName) == 0)
            return i;
    return -1;
}

// Needs a non-null recordset, positioned on the record to read; the constructor tolerates null,
// this does not.
bool RecordReader::Read(long nColumn, const CString& strName)
{
    // Cleared first so that a failed read cannot leave the previous record's value behind.
    m_value.Clear();
    const int ok = nColumn >= 0 ? m_rs->GetFieldValue(nColumn, m_value) : m_rs->GetFieldValue(strName, m_value);
    return ok != 0;
}

// An ID that cannot be read comes back as 0, the same as a stored 0, so a line without a readable
// end node is linked to node 0.
long RecordReader::ID(long nColumn, const CString& strName)
{
    if (!Read(nColumn, strName))
        return 0;
    return tv::net::ToID(m_value);
}

double RecordReader::Double(long nColumn, const CString& strName)
{
    double d = 0.0;
    if (!Read(nColumn, strName) || !tv::net::ToCost(m_value, d))
        return 0.0;
    return d;
}

// Unlike Double, lets the caller tell a missing value from a stored 0: dNone comes back only when
// the read or the conversion fails.
double RecordReader::CostOr(long nColumn, const CString& strName, double dNone)
{
    double d = 0.0;
    if (!Read(nColumn, strName) || !tv::net::ToCost(m_value, d))
        return dNone;
    return d;
}

void PrepareMap(NodeMap& map, long nRecords)
{
    // The map owns its nodes, so they are deleted before the table is set up anew. The record
    // count only sizes the buckets; it does not limit how many nodes can be added.
    FreeNodes(map);
    map.InitHashTable(tv::crit::BucketsFor(nRecords > 0 ? static_cast<size_t>(nRecords) : 0));
}

// Links hold plain pointers to other nodes and own nothing, so the nodes can be deleted in any
// order. GetNextAssoc has already moved pos on when p is deleted, and the emptied map keeps no
// dangling pointers.
void FreeNodes(NodeMap& map)
{
    POSITION pos = map.GetStartPosition();
    while (pos) {
        long id = 0;
        CTvPathNode* p = nullptr;
        map.GetNextAssoc(pos, id, p);
        delete p;
    }
    map.RemoveAll();
}

CTvPathNode* NodeOf(NodeMap& map, long nNodeID)
{
    // The reference is to the map's own entry, so assigning to it stores the new node. Nodes live
    // on the heap, and pointers to them in links stay good while the map grows.
    CTvPathNode*& slot = map[nNodeID];
    if (!slot)
        slot = new CTvPathNode(nNodeID);
    return slot;
}

// Files the forward link under the from-node and the backward link under the to-node. With arc 7
// from 1 to 2, forward 5 and backward -1, node 1 gets a link to 2 at cost 5 and node 2 gets none.
// Both nodes are created even when both ways are closed, so an ID in the map does not imply a
// link.
void AddLine(NodeMap& map, long nArcID, long nFrom, long nTo, double dForward, double dBackward)
{
    CTvPathNode* f = NodeOf(map, nFrom);
    CTvPathNode* t = NodeOf(map, nTo);
    if (dForward >= 0.0) {
        PathNodeLink link;
        link.m_pNode = t;
        link.m_dCost = dForward;
        link.m_nArcID = nArcID;
        f->m_Links.Add(link);
        ++f->m_nOpenLinks;
    }
    if (dBackward >= 0.0) {
        PathNodeLink link;
        link.m_pNode = f;
        link.m_dCost = dBackward;
        link.m_nArcID = nArcID;
        t->m_Links.Add(link);
        ++t->m_nOpenLinks;
    }
}

}  // namespace path
}  // namespace tv

namespace {

const char kID[] = "TvID";
const char kFNode[] = "TvFNode";
const char kTNode[] = "TvTNode";
const char kLength[] = "TvLength";
const char kResA[] = "TvResistanceA";
const char kResB[] = "TvResistanceB";

// A query of the attribute fields of every record meeting the filter.
CTvQueryDef AttributeQuery(const CString& strFilter)
{
    CTvQueryDef def;
    def.m_lOptions = CTvQueryDef::QueryOptionAttributes;
    def.m_strFilter = strFilter;
    return def;
}

}  // namespace

// ---------------------------------------------------------------------------
// Object and settings
// ---------------------------------------------------------------------------
CTvPathAnalyst::CTvPathAnalyst() : m_BasicGraph(10), m_FilteredGraph(10) {}

CTvPathAnalyst::CTvPathAnalyst(CDatasetVector* pDataset, int bBestPath)
    : m_BasicGraph(10), m_FilteredGraph(10), m_bBestPath(bBestPath), m_strRuleMaskField("TvUserID")
{
    if (NoDataset(pDataset))
        return;
    m_pDataset = pDataset;
    // Must come last, because the build reads both the dataset and the best-path flag.
    CreateAdjMatrix();
}

CTvPathAnalyst::~CTvPathAnalyst()
{
    RemoveAllElementInMap();
    RemoveAllElementInMapEx();
}

bool CTvPathAnalyst::NoDataset(const CDatasetVector* pDataset) const
{
    if (pDataset)
        return false;
    TvGetLogManageObj()->StoreItem(13123, TV_LOG_ARGUMENT);
    return true;
}

void CTvPathAnalyst::FromHandle(CDatasetVector* pDataset, int bBestPath, int bFiltered)
{
    if (NoDataset(pDataset))
        return;
    // Done even when only the filtered graph is built next, so the basic graph holds no nodes of
    // the former dataset.
    if (m_pDataset)
        RemoveAllElementInMap();
    m_pDataset = pDataset;
    m_bBestPath = bBestPath;
    if (bFiltered)
        CreateAdjMatrixEx();
    else
        CreateAdjMatrix();
}

void CTvPathAnalyst::SetDataset(CDatasetVector* pDataset)
{
    if (pDataset)
        m_pDataset = pDataset;
}

void CTvPathAnalyst::RemoveAllElementInMap() { tv::path::FreeNodes(m_BasicGraph); }

void CTvPathAnalyst::RemoveAllElementInMapEx() { tv::path::FreeNodes(m_FilteredGraph); }

// ---------------------------------------------------------------------------
// The basic graph
// ---------------------------------------------------------------------------
void CTvPathAnalyst::CreateAdjMatrix()
{
    // Emptied before anything can fail, so a failed query leaves an empty graph and not the old
    // one.
    RemoveAllElementInMap();
    if (!m_pDataset)
        return;
    m_pDataset->Open();
    CTvRecordset* rs = m_pDataset->Query(AttributeQuery(CString()));
    if (!rs)
        return;
    m_nBasicCount = m_pDataset->GetObjectCount();
    tv::path::PrepareMap(m_BasicGraph, m_nBasicCount);
    if (!rs->IsBOF()) {
        tv::path::RecordReader read(rs);
        // Positions are looked up once here, which saves a search by name for each record.
        const long cID = read.Column(kID), cF = read.Column(kFNode), cT = read.Column(kTNode);
        const long cL = read.Column(kLength), cA = read.Column(kResA), cB = read.Column(kResB);
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
            const long nArc = read.ID(cID, kID);
            const long nFrom = read.ID(cF, kFNode);
            const long nTo = read.ID(cT, kTNode);
            const double dLength = read.Double(cL, kLength);
            double dForward = dLength;
            double dBackward = dLength;
            // With length 100, resistance A 1.5 and resistance B -1, the costs are 150 and -100,
            // and AddLine then makes only the forward link. A resistance that cannot be read
            // counts as 0 and gives cost 0, not the length.
            if (m_bBestPath) {
                dForward = read.Double(cA, kResA) * dLength;
                dBackward = read.Double(cB, kResB) * dLength;
            }
            tv::path::AddLine(m_BasicGraph, nArc, nFrom, nTo, dForward, dBackward);
        }
    }
    m_pDataset->ReleaseRecordset(rs);
    m_bBasicFresh = 1;
}

// ---------------------------------------------------------------------------
// The filtered graph
// ---------------------------------------------------------------------------
void CTvPathAnalyst::CreateAdjMatrixEx()
{
    RemoveAllElementInMapEx();
    if (!m_pDataset)
        return;
    m_pDataset->Open();
    CTvRecordset* rs = m_pDataset->Query(AttributeQuery(m_strLineFilter));
    if (!rs)
        return;
    // The node filter is a second condition on the same lines: the IDs of
    // the lines that meet it.
    std::unordered_set<long> nodeFilterIDs;
    const bool bNodeFilter = !m_strNodeFilter.IsEmpty();
    if (bNodeFilter) {
        CTvQueryDef def = AttributeQuery(m_strNodeFilter);
        def.m_aFields.Add(kID);
        CTvRecordset* nf = m_pDataset->Query(def);
        if (!nf) {
            // The line recordset is already open here, so it has to be released before leaving;
            // the graph stays empty.
            m_pDataset->ReleaseRecordset(rs);
            return;
        }
        if (!nf->IsBOF())
            for (nf->MoveFirst(); !nf->IsEOF(); nf->MoveNext())
                nodeFilterIDs.insert(nf->GetID());
        m_pDataset->ReleaseRecordset(nf);
    }
    m_nFilteredCount = m_pDataset->GetObjectCount();
    tv::path::PrepareMap(m_FilteredGraph, m_nFilteredCount);
    if (!rs->IsBOF()) {
        tv::path::RecordReader read(rs);
        const long cID = read.Column(kID), cF = read.Column(kFNode), cT = read.Column(kTNode);
        const long cL = read.Column(kLength);
        const long cMask = m_strRuleMaskField.IsEmpty() ? -1 : read.Column(m_strRuleMaskField);
        // The forward name alone decides: when it is empty, both ways cost the length, whatever
        // the backward name is.
        const bool bCostFields = !m_strForwardCostField.IsEmpty();
        const long cFwd = bCostFields ? read.Column(m_strForwardCostField) : -1;
        const long cBwd = bCostFields ? read.Column(m_strBackwardCostField) : -1;
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
            const long nRecord = rs->GetID();
            // With mask 6 a value of 7 passes (7 & 6 is 6) and a value of 4 does not. A value that
            // cannot be read counts as 0 and passes only a mask of 0.
            if (!m_strRuleMaskField.IsEmpty() && !PassesMask(read.ID(cMask, m_strRuleMaskField)))
                continue;
            const long nFrom = read.ID(cF, kFNode);
            const long nTo = read.ID(cT, kTNode);
            if (bNodeFilter && nodeFilterIDs.count(nRecord) == 0)
                continue;
            const long nArc = read.ID(cID, kID);
            const double dLength = read.Double(cL, kLength);
            double dForward = dLength;
            double dBackward = dLength;
            // A cost field without a value for this record (the field
            // missing, null or not a number) leaves that way at the length:
            // the default fields name resistances that many datasets never
            // fill, and a link of cost 0 would make every path free.
            if (bCostFields) {
                // The field's value is the whole cost here, not a factor on the length as in the
                // basic graph. With length 80, no forward value and a backward value of -1, the
                // forward link costs 80 and the backward way is closed.
                dForward = read.CostOr(cFwd, m_strForwardCostField, dLength);
                dBackward = read.CostOr(cBwd, m_strBackwardCostField, dLength);
            }
            tv::path::AddLine(m_FilteredGraph, nArc, nFrom, nTo, dForward, dBackward);
        }
    }
    m_pDataset->ReleaseRecordset(rs);
    m_bFilteredFresh = 1;
}

// ---------------------------------------------------------------------------
// One node with its neighbours
// ---------------------------------------------------------------------------
int CTvPathAnalyst::GetNode(long nNodeID, CTvPathNodeEx*& pNode, CMap<long, long, CTvPathNodeEx*, CTvPathNodeEx*>& nodes)
{
    if (!m_pDataset)
        return 0;
    m_pDataset->Open();
    CDatasetVector* pNodes = m_pDataset->GetNodeDataset();
    if (!pNodes)
        return 0;
    pNodes->Open();
    CTvQueryDef nodeDef;
    nodeDef.m_strFilter.Format("%s=%d", kID, static_cast<int>(nNodeID));
    CTvRecordset* nrs = pNodes->Query(nodeDef);
    if (!nrs)
        return 0;
    CPoint2D pnt;
    bool bFound = false;
    if (!nrs->IsBOF()) {
        nrs->MoveFirst();
        CElemGeometry* pGeo = nullptr;
        if (!nrs->IsEOF() && nrs->GetGeometry(pGeo) && pGeo) {
            // A geometry of another type leaves bFound false, and the node counts as not found.
            // The geometry is this method's to free, whatever its type.
            if (auto* p = dynamic_cast<CGeoPoint*>(pGeo)) {
                p->GetPoint(pnt);
                bFound = true;
            }
        }
        delete pGeo;
    }
    pNodes->ReleaseRecordset(nrs);
    if (!bFound)
        return 0;

    CTvQueryDef lineDef;
    lineDef.m_nQueryType = CTvQueryDef::QueryBounds;
    // A rectangle of no width or height at the node's point. Lines that merely have the point
    // inside their bounds can match too, which is why the loop below checks the end nodes.
    lineDef.m_rcBounds = CRect2D(pnt.x, pnt.y, pnt.x, pnt.y);
    CTvRecordset* rs = m_pDataset->Query(lineDef);
    if (!rs)
        return 0;
    if (rs->IsBOF() || rs->GetRecordCount() < 1) {
        m_pDataset->ReleaseRecordset(rs);
        return 0;
    }
    auto* p = new CTvPathNodeEx;
    p->m_nNodeID = nNodeID;
    CTvPathNodeEx*& slot = nodes[nNodeID];
    // The map owns its records, so a pointer handed out earlier for this node is invalid from here
    // on.
    delete slot;  // a record made for the same node before
    slot = p;
    tv::path::RecordReader read(rs);
    const long cID = read.Column(kID), cF = read.Column(kFNode), cT = read.Column(kTNode);
    const long cL = read.Column(kLength);
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        const long nArc = read.ID(cID, kID);
        const long nFrom = read.ID(cF, kFNode);
        const long nTo = read.ID(cT, kTNode);
        const double dLength = read.Double(cL, kLength);
        // Direction plays no part: a line from 5 to 9 read for node 9 gives neighbour 5. A loop at
        // the node lists the node itself, once. If no line passes, the record is still returned,
        // with a count of 0.
        if (dLength < 0.0 || (nFrom != nNodeID && nTo != nNodeID))
            continue;
        // The three arrays run in parallel, so each kept line must add to all of them.
        p->m_Lengths.Add(dLength);
        p->m_NodeIDs.Add(nFrom == nNodeID ? nTo : nFrom);
        p->m_ArcIDs.Add(nArc);
    }
    p->m_nCount = p->m_NodeIDs.GetSize();
    m_pDataset->ReleaseRecordset(rs);
    pNode = p;
    return 1;
}
