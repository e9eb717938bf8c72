// Cost matrices between stop lists, and the orderings of their records.
//
// Every row comes from one ShortestPathGroup from the row's stop to all the
// column stops; a pair without a path costs -1.0. Points are snapped to the
// network first and the matrix measures between the nodes that snapping
// chose, not between the points themselves.
#include "network/TvNetworkAnalyst.h"

#include "tvbase/Point2Ds.h"

#include <algorithm>
#include <vector>

namespace {

// Node IDs as the searches take them.
std::vector<long> IDsOf(const CDWordArray& ids)
{
    std::vector<long> out(static_cast<size_t>(ids.GetSize()));
    for (int i = 0; i < ids.GetSize(); ++i)
        out[static_cast<size_t>(i)] = static_cast<long>(static_cast<int32_t>(ids[i]));
    return out;
}

// Costs within the tolerance are equal; otherwise -1 or 1 as a is below or
// above b.
int CompareCost(double a, double b)
{
    const double d = a - b;
    if (d > -1e-10 && d < 1e-10)
        return 0;
    return d < 0 ? -1 : 1;
}

int CompareIndex(long a, long b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Sorts the records by a three-way comparison. A merge sort: it never reads
// outside the array whatever the comparison answers, and keeps records
// that compare equal in their order.
template <class Compare>
void SortRecords(tagMTSP* pArray, long nCount, Compare compare)
{
    if (!pArray || nCount < 2)
        return;
    std::stable_sort(pArray, pArray + nCount,
                     [&compare](const tagMTSP& a, const tagMTSP& b) { return compare(a, b) < 0; });
}

}  // namespace

int CTvNetworkAnalyst::GetCostMtx(CDWordArray& nodeIDs, double* pMatrix)
{
    if (!pMatrix)
        return FALSE;
    std::vector<long> ids = IDsOf(nodeIDs);
    const long n = static_cast<long>(ids.size());
    for (long i = 0; i < n; ++i)
        if (!ShortestPathGroup(ids[static_cast<size_t>(i)], ids.data(), n, pMatrix + i * n))
            return FALSE;
    return TRUE;
}

int CTvNetworkAnalyst::GetCostMtx(CDWordArray& nodeIDs, tagMTSP* pMatrix) { return GetCostMtx(nodeIDs, nodeIDs, pMatrix); }

int CTvNetworkAnalyst::GetCostMtx(CDWordArray& rowIDs, CDWordArray& colIDs, tagMTSP* pMatrix)
{
    if (!pMatrix)
        return FALSE;
    const std::vector<long> rows = IDsOf(rowIDs);
    std::vector<long> cols = IDsOf(colIDs);
    const long nCols = static_cast<long>(cols.size());
    std::vector<double> costs(cols.size());
    for (long i = 0; i < static_cast<long>(rows.size()); ++i) {
        if (!ShortestPathGroup(rows[static_cast<size_t>(i)], cols.data(), nCols, costs.data()))
            return FALSE;
        tagMTSP* row = pMatrix + i * nCols;
        for (long j = 0; j < nCols; ++j)
            row[j] = {i, j, costs[static_cast<size_t>(j)]};
    }
    return TRUE;
}

namespace {

// The node that snapping chooses for each point; false at the first point
// that cannot be snapped.
template <class Snap>
bool SnapAll(const CPoint2Ds& points, CDWordArray& nodeIDs, Snap snap)
{
    nodeIDs.RemoveAll();
    for (int i = 0; i < points.GetSize(); ++i) {
        long nNodeID = 0;
        if (!snap(points[i], nNodeID))
            return false;
        nodeIDs.Add(static_cast<DWORD>(nNodeID));
    }
    return true;
}

}  // namespace

int CTvNetworkAnalyst::GetCostMtx(CPoint2Ds& points, tagMTSP* pMatrix)
{
    if (!pMatrix)
        return FALSE;
    auto snap = [this](const CPoint2D& pnt, long& nNodeID) {
        long nArcID = 0;
        double dPercent = 0.0;
        short nSide = 0;
        return GetAnalyseNode(pnt, nArcID, nNodeID, dPercent, nSide) != 0;
    };
    CDWordArray nodeIDs;
    if (!SnapAll(points, nodeIDs, snap))
        return FALSE;
    return GetCostMtx(nodeIDs, nodeIDs, pMatrix);
}

int CTvNetworkAnalyst::GetCostMtx(CPoint2Ds& rowPoints, CPoint2Ds& colPoints, tagMTSP* pMatrix)
{
    if (!pMatrix)
        return FALSE;
    auto snap = [this](const CPoint2D& pnt, long& nNodeID) {
        long nArcID = 0;
        double dPercent = 0.0;
        short nSide = 0;
        return GetAnalyseNode(pnt, nArcID, nNodeID, dPercent, nSide) != 0;
    };
    CDWordArray rowIDs;
    CDWordArray colIDs;
    if (!SnapAll(rowPoints, rowIDs, snap) || !SnapAll(colPoints, colIDs, snap))
        return FALSE;
    return GetCostMtx(rowIDs, colIDs, pMatrix);
}

void CTvNetworkAnalyst::q_SortSCost(tagMTSP* pArray, long nCount)
{
    SortRecords(pArray, nCount, [](const tagMTSP& a, const tagMTSP& b) {
        const int c = CompareIndex(a.nSIndex, b.nSIndex);
        return c ? c : CompareCost(b.dCost, a.dCost);
    });
}

void CTvNetworkAnalyst::q_SortNCost(tagMTSP* pArray, long nCount)
{
    SortRecords(pArray, nCount, [](const tagMTSP& a, const tagMTSP& b) {
        const int c = CompareIndex(a.nNIndex, b.nNIndex);
        return c ? c : CompareCost(a.dCost, b.dCost);
    });
}

void CTvNetworkAnalyst::q_SortSNIndex(tagMTSP* pArray, long nCount)
{
    SortRecords(pArray, nCount, [](const tagMTSP& a, const tagMTSP& b) {
        const int c = CompareIndex(a.nSIndex, b.nSIndex);
        return c ? c : CompareIndex(a.nNIndex, b.nNIndex);
    });
}

void CTvNetworkAnalyst::q_SortNSIndex(tagMTSP* pArray, long nCount)
{
    SortRecords(pArray, nCount, [](const tagMTSP& a, const tagMTSP& b) {
        const int c = CompareIndex(a.nNIndex, b.nNIndex);
        return c ? c : CompareIndex(a.nSIndex, b.nSIndex);
    });
}

void CTvNetworkAnalyst::q_SortCost(tagMTSP* pArray, long nCount)
{
    SortRecords(pArray, nCount, [](const tagMTSP& a, const tagMTSP& b) { return CompareCost(a.dCost, b.dCost); });
}
