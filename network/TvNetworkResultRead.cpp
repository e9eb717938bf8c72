#include "network/TvNetworkResultRead.h"

#include "afx/OleVariant.h"
#include "datamodel/TvRecordset.h"
#include "network/TvNetworkValues.h"
#include "tvbase/TvOperator.h"
#include "tvgeom/GeoPoint.h"
#include "vector/DatasetVector.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace tv {
namespace net {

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
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

double ReadDouble(CTvRecordset* rs, const CString& strField)
{
    COleVariant v;
    double d = 0.0;
    if (!rs->GetFieldValue(strField, v) || !ToCost(v, d) || !std::isfinite(d))
        return 0.0;
    return d;
}

long ReadID(CTvRecordset* rs, const CString& strField)
{
    COleVariant v;
    if (!rs->GetFieldValue(strField, v))
        return 0;
    return ToID(v);
}

}  // namespace

bool ArcShapes::Read(CDatasetVector* pNetwork, const CString& strArcIDField, const CString& strFNodeField,
                     const CString& strTNodeField, const CString& strNodeIDField, const CString& strExtraField,
                     const std::vector<long>& arcIDs, std::vector<long>* pFromNodes)
{
    m_arcs.clear();
    m_nodes.clear();
    if (!pNetwork || arcIDs.empty())
        return false;
    pNetwork->Open();
    std::vector<long> ids = Distinct(arcIDs);
    CTvRecordset* rs = pNetwork->QueryWithIDs(strArcIDField, ids.data(), static_cast<long>(ids.size()), 3, 0);
    if (!rs)
        return false;
    std::vector<long> fromNodes;
    CElemGeometry* pGeo = nullptr;
    if (!rs->IsBOF() && rs->GetRecordCount() > 0) {
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
            const long nArcID = ReadID(rs, strArcIDField);
            const long nFNode = ReadID(rs, strFNodeField);
            if (pFromNodes)
                pFromNodes->push_back(nFNode);
            if (m_arcs.count(nArcID))
                continue;
            if (!rs->GetGeometry(pGeo) || !pGeo)
                continue;
            ArcShape arc;
            if (!pGeo->ConvertToLine(arc.line) || arc.line.GetPointCount() < 2)
                continue;
            arc.nFNode = nFNode;
            arc.nTNode = ReadID(rs, strTNodeField);
            if (!strExtraField.IsEmpty())
                arc.dExtra = ReadDouble(rs, strExtraField);
            fromNodes.push_back(nFNode);
            m_arcs.emplace(nArcID, std::move(arc));
        }
    }
    delete pGeo;
    pGeo = nullptr;
    pNetwork->ReleaseRecordset(rs);

    CDatasetVector* pNodes = pNetwork->GetNodeDataset();
    if (fromNodes.empty() || !pNodes)
        return true;
    pNodes->Open();
    fromNodes = Distinct(fromNodes);
    rs = pNodes->QueryWithIDs(strNodeIDField, fromNodes.data(), static_cast<long>(fromNodes.size()), 3, 0);
    if (!rs)
        return false;
    if (!rs->IsBOF() && rs->GetRecordCount() > 0) {
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
            const long nNodeID = ReadID(rs, strNodeIDField);
            if (m_nodes.count(nNodeID) || !rs->GetGeometry(pGeo) || !pGeo)
                continue;
            CPoint2D pnt;
            if (pGeo->GetCenterPoint(pnt))
                m_nodes.emplace(nNodeID, pnt);
        }
    }
    delete pGeo;
    pNodes->ReleaseRecordset(rs);
    return true;
}

const ArcShape* ArcShapes::Arc(long nArcID) const
{
    auto it = m_arcs.find(nArcID);
    return it == m_arcs.end() ? nullptr : &it->second;
}

const CPoint2D* ArcShapes::NodePoint(long nNodeID) const
{
    auto it = m_nodes.find(nNodeID);
    return it == m_nodes.end() ? nullptr : &it->second;
}

bool DrawnFrom(const CGeoLine& line, const CPoint2D& pnt)
{
    return CTvOperator::Distance(line.GetStartNode(), pnt) <= CTvOperator::Distance(line.GetEndNode(), pnt);
}

std::vector<double> VertexDistances(const CGeoLine& line)
{
    std::vector<double> dist(static_cast<size_t>(line.GetPointCount()), 0.0);
    const CPoint2D* pts = line.GetPoints();
    const long* counts = line.GetPolyCounts();
    double acc = 0.0;
    size_t k = 0;
    for (long part = 0; part < line.GetSubCount(); ++part) {
        for (long j = 0; j < counts[part] && k < dist.size(); ++j, ++k) {
            if (j > 0)
                acc += CTvOperator::Distance(pts[k - 1], pts[k]);
            dist[k] = acc;
        }
    }
    return dist;
}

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
    if (!rs->IsBOF() && rs->GetRecordCount() > 0)
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext())
            pairs.emplace_back(ReadID(rs, strIDField), rs->GetID());
    pDataset->ReleaseRecordset(rs);
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const std::pair<long, long>& a, const std::pair<long, long>& b) { return a.first < b.first; });
    return true;
}

long FindRecordID(const std::vector<std::pair<long, long>>& pairs, long nID)
{
    auto it = std::lower_bound(pairs.begin(), pairs.end(), nID,
                               [](const std::pair<long, long>& p, long id) { return p.first < id; });
    return it != pairs.end() && it->first == nID ? it->second : -1;
}

long NextRouteID(CDatasetVector* pDataset, CTvRecordset* pRecordset)
{
    if (pRecordset->IsBOF() || pRecordset->GetRecordCount() < 1)
        return 1;
    return static_cast<long>(ToID(pDataset->Statistic("Route_ID", 1))) + 1;
}

}  // namespace net
}  // namespace tv
