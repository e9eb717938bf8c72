/*
 * Reads arcs, node points and record IDs of a network by ID, and supplies the small ID and line
 * measurements that building the results needs. ArcShapes::Read queries the arcs first and then
 * the from-nodes of those it could use, filling arrays that run parallel to sorted ID lists; Arc
 * and NodePoint search these lists, so they answer only for the last Read. ReadRecordIDs and
 * FindRecordID work the same way, the first sorting the pairs that the second searches.
 * NextRouteID gives the dataset writers the number for the records they are about to append.
 */
#include "network/TvNetworkResultRead.h"

#include "afx/OleVariant.h"
#include "datamodel/TvFieldInfo.h"
#include "datamodel/TvRecordset.h"
#include "network/TvNetworkValues.h"
#include "tvbase/TvOperator.h"
#include "tvgeom/GeoPoint.h"
#include "vector/DatasetVector.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

namespace tv {
namespace net {

// Order and duplicates are kept. The cast through int32_t restores the sign, so 0xFFFFFFFF becomes
// -1 even where long has 64 bits.
std::vector<long> ToLongs(const CDWordArray& ids)
{
    std::vector<long> out(static_cast<size_t>(ids.GetSize()));
    for (int i = 0; i < ids.GetSize(); ++i)
        out[static_cast<size_t>(i)] = static_cast<int32_t>(ids[i]);
    return out;
}

namespace {

// The distinct values of a list, ascending.
std::vector<long> Distinct(std::vector<long> ids)
{
    // Sorting has to come first, because unique drops only equal neighbours: 5, 2, 5 becomes 2, 5.
    // Position relies on the ascending order too.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

// A value that cannot be read or converted, or is not finite, gives 0, so that one bad record
// cannot turn a sum into NaN.
double ReadDouble(CTvRecordset* rs, const CString& strField)
{
    COleVariant v;
    double d = 0.0;
    if (!rs->GetFieldValue(strField, v) || !ToCost(v, d) || !std::isfinite(d))
        return 0.0;
    return d;
}

// A field that cannot be read gives 0.
long ReadID(CTvRecordset* rs, const CString& strField)
{
    COleVariant v;
    if (!rs->GetFieldValue(strField, v))
        return 0;
    return ToID(v);
}

// The columns of a recordset found once by name (without regard to case),
// so that every record is read by position; a name the recordset does not
// list is read by name.
class Columns {
public:
    // The recordset is borrowed, not owned; it must outlive this object and is released by the
    // caller.
    explicit Columns(CTvRecordset* rs) : m_rs(rs) { rs->GetFieldInfos(m_infos, 4); }
    long Find(const CString& strName) const
    {
        for (int i = 0; i < m_infos.GetSize(); ++i)
            if (m_infos[i].m_strName.CompareNoCase(strName) == 0)
                return i;
        // This result is no error: ID and Double take it as the sign to read the field by name.
        return -1;
    }
    long ID(long nColumn, const CString& strName)
    {
        if (nColumn < 0)
            return ReadID(m_rs, strName);
        if (!m_rs->GetFieldValue(nColumn, m_value))
            return 0;
        return ToID(m_value);
    }
    double Double(long nColumn, const CString& strName)
    {
        if (nColumn < 0)
            return ReadDouble(m_rs, strName);
        double d = 0.0;
        // Keeps the same rule as ReadDouble, so both ways of reading give 0 for an unusable value.
        if (!m_rs->GetFieldValue(nColumn, m_value) || !ToCost(m_value, d) || !std::isfinite(d))
            return 0.0;
        return d;
    }

private:
    CTvRecordset* m_rs;
    CTvFieldInfos m_infos;
    // One value shared by the reads by position; the callers get plain numbers, so the next read
    // may overwrite it.
    COleVariant m_value;
};

// The position of the ID in an ascending list, or -1.
long Position(const std::vector<long>& ids, long nID)
{
    // In 2, 5, 9 the ID 5 is found at position 1, while 6 lands on 9, which differs, and gives -1.
    const auto it = std::lower_bound(ids.begin(), ids.end(), nID);
    return it != ids.end() && *it == nID ? static_cast<long>(it - ids.begin()) : -1;
}

}  // namespace

// Fails for a missing network, an empty list or a failed query. An arc that is missing or has no
// usable line is no failure; its mark stays 0 and Arc answers null for it. pFromNodes, when given,
// is appended to without being cleared and takes the from-node of each record the query returns,
// also of those skipped below.
bool ArcShapes::Read(CDatasetVector* pNetwork, const CString& strArcIDField, const CString& strFNodeField,
                     const CString& strTNodeField, const CString& strNodeIDField, const CString& strExtraField,
                     const std::vector<long>& arcIDs, std::vector<long>* pFromNodes)
{
    m_arcIDs.clear();
    m_arcs.clear();
    m_arcRead.clear();
    m_nodeIDs.clear();
    m_nodes.clear();
    m_nodeRead.clear();
    if (!pNetwork || arcIDs.empty())
        return false;
    pNetwork->Open();
    m_arcIDs = Distinct(arcIDs);
    CTvRecordset* rs =
        pNetwork->QueryWithIDs(strArcIDField, m_arcIDs.data(), static_cast<long>(m_arcIDs.size()), 3, 0);
    if (!rs)
        return false;
    m_arcs.resize(m_arcIDs.size());
    // One mark per arc, telling a filled entry from one that was merely sized.
    m_arcRead.assign(m_arcIDs.size(), 0);
    std::vector<long> fromNodes;
    fromNodes.reserve(m_arcIDs.size());
    CElemGeometry* pGeo = nullptr;
    // An empty result is told by the begin test alone: a record count would
    // cost the engine a counting query of its own.
    if (!rs->IsBOF()) {
        Columns cols(rs);
        const long cArc = cols.Find(strArcIDField);
        const long cFNode = cols.Find(strFNodeField);
        const long cTNode = cols.Find(strTNodeField);
        const long cExtra = strExtraField.IsEmpty() ? -1 : cols.Find(strExtraField);
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
            const long nArcID = cols.ID(cArc, strArcIDField);
            const long nFNode = cols.ID(cFNode, strFNodeField);
            if (pFromNodes)
                pFromNodes->push_back(nFNode);
            // The first record of an arc is taken.
            const long k = Position(m_arcIDs, nArcID);
            // The mark is set only at the end of the loop body, so a record without a usable line
            // does not block a later record of the same arc.
            if (k < 0 || m_arcRead[static_cast<size_t>(k)])
                continue;
            if (!rs->GetGeometry(pGeo) || !pGeo)
                continue;
            ArcShape& arc = m_arcs[static_cast<size_t>(k)];
            if (pGeo->GetType() == CTvElement::GeoLine) {
                // A line record hands its points and parts over instead of
                // copying them; the engine fills the emptied line again.
                CGeoLine& read = *static_cast<CGeoLine*>(pGeo);
                arc.line = std::move(read);
                read = CGeoLine();
            } else if (!pGeo->ConvertToLine(arc.line)) {
                continue;
            }
            if (arc.line.GetPointCount() < 2)
                continue;
            arc.nFNode = nFNode;
            arc.nTNode = cols.ID(cTNode, strTNodeField);
            if (!strExtraField.IsEmpty())
                arc.dExtra = cols.Double(cExtra, strExtraField);
            m_arcRead[static_cast<size_t>(k)] = 1;
            // Only from-nodes are looked up later: the point of one end is enough for DrawnFrom to
            // tell which way an arc is drawn.
            fromNodes.push_back(nFNode);
        }
    }
    delete pGeo;
    // The node loop passes this pointer to GetGeometry again, so it must not keep the address just
    // deleted.
    pGeo = nullptr;
    pNetwork->ReleaseRecordset(rs);

    CDatasetVector* pNodes = pNetwork->GetNodeDataset();
    // Without a usable arc or a node dataset the read still counts as done; NodePoint then answers
    // null for each ID.
    if (fromNodes.empty() || !pNodes)
        return true;
    pNodes->Open();
    m_nodeIDs = Distinct(std::move(fromNodes));
    rs = pNodes->QueryWithIDs(strNodeIDField, m_nodeIDs.data(), static_cast<long>(m_nodeIDs.size()), 3, 0);
    if (!rs) {
        // m_nodeRead is still empty at this point; with the IDs left in place, NodePoint would
        // find a position and index past its end.
        m_nodeIDs.clear();
        return false;
    }
    m_nodes.resize(m_nodeIDs.size());
    m_nodeRead.assign(m_nodeIDs.size(), 0);
    if (!rs->IsBOF()) {
        Columns cols(rs);
        const long cNode = cols.Find(strNodeIDField);
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
            const long k = Position(m_nodeIDs, cols.ID(cNode, strNodeIDField));
            if (k < 0 || m_nodeRead[static_cast<size_t>(k)] || !rs->GetGeometry(pGeo) || !pGeo)
                continue;
            // A node whose geometry gives no centre point stays unmarked and is treated as not
            // found.
            if (pGeo->GetCenterPoint(m_nodes[static_cast<size_t>(k)]))
                m_nodeRead[static_cast<size_t>(k)] = 1;
        }
    }
    delete pGeo;
    pNodes->ReleaseRecordset(rs);
    return true;
}

// The pointer leads into the arrays of this object and holds only until the next Read.
const ArcShape* ArcShapes::Arc(long nArcID) const
{
    const long k = Position(m_arcIDs, nArcID);
    return k >= 0 && m_arcRead[static_cast<size_t>(k)] ? &m_arcs[static_cast<size_t>(k)] : nullptr;
}

const CPoint2D* ArcShapes::NodePoint(long nNodeID) const
{
    const long k = Position(m_nodeIDs, nNodeID);
    return k >= 0 && m_nodeRead[static_cast<size_t>(k)] ? &m_nodes[static_cast<size_t>(k)] : nullptr;
}

// Compares the distances to both ends instead of testing for equality, so a node slightly off the
// line's end still gives an answer. A tie, as on a closed line, counts as drawn from the point.
bool DrawnFrom(const CGeoLine& line, const CPoint2D& pnt)
{
    return CTvOperator::Distance(line.GetStartNode(), pnt) <= CTvOperator::Distance(line.GetEndNode(), pnt);
}

// Gives the length along the line at each vertex; gaps between parts add nothing. Parts
// (0,0)-(3,0) and (10,0)-(14,0) give 0, 3, 3, 7, so the last entry is the drawn length.
std::vector<double> VertexDistances(const CGeoLine& line)
{
    std::vector<double> dist(static_cast<size_t>(line.GetPointCount()), 0.0);
    const CPoint2D* pts = line.GetPoints();
    const long* counts = line.GetPolyCounts();
    double acc = 0.0;
    size_t k = 0;
    for (long part = 0; part < line.GetSubCount(); ++part) {
        // The second test keeps the index in range should the part counts add up to more than the
        // number of points.
        for (long j = 0; j < counts[part] && k < dist.size(); ++j, ++k) {
            if (j > 0)
                acc += CTvOperator::Distance(pts[k - 1], pts[k]);
            dist[k] = acc;
        }
    }
    return dist;
}

// Fills pairs of ID value and record ID, sorted by ID. An ID without a record simply has no pair;
// false means no dataset or a failed query.
bool ReadRecordIDs(CDatasetVector* pDataset, const CString& strIDField, const std::vector<long>& ids,
                   std::vector<std::pair<long, long>>& pairs)
{
    pairs.clear();
    if (!pDataset)
        return false;
    pDataset->Open();
    std::vector<long> query = Distinct(ids);
    CTvRecordset* rs = pDataset->QueryWithIDs(strIDField, query.data(), static_cast<long>(query.size()), 3, 0);
    if (!rs)
        return false;
    if (!rs->IsBOF())
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext())
            pairs.emplace_back(ReadID(rs, strIDField), rs->GetID());
    pDataset->ReleaseRecordset(rs);
    // A stable sort keeps records with the same ID in query order, so FindRecordID picks the first
    // one returned.
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const std::pair<long, long>& a, const std::pair<long, long>& b) { return a.first < b.first; });
    return true;
}

long FindRecordID(const std::vector<std::pair<long, long>>& pairs, long nID)
{
    // Needs the pairs in the order ReadRecordIDs leaves them in.
    auto it = std::lower_bound(pairs.begin(), pairs.end(), nID,
                               [](const std::pair<long, long>& p, long id) { return p.first < id; });
    return it != pairs.end() && it->first == nID ? it->second : -1;
}

// An empty dataset starts at 1. The recordset serves only to test for emptiness, while the number
// itself comes from the dataset's statistic: a result of 4 gives 5.
long NextRouteID(CDatasetVector* pDataset, CTvRecordset* pRecordset)
{
    if (pRecordset->IsBOF() || pRecordset->GetRecordCount() < 1)
        return 1;
    return static_cast<long>(ToID(pDataset->Statistic("Route_ID", 1))) + 1;
}

}  // namespace net
}  // namespace tv
