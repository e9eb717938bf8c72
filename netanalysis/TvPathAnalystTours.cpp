// The path analyst's tours through stops, tours through every node, the
// service edges of a node within a cost, and their small helpers.
#include "netanalysis/TvPathAnalyst.h"

#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"
#include "netanalysis/TvPathAnalystWork.h"
#include "tvbase/Point2Ds.h"
#include "tvgeom/GeoLine.h"
#include "vector/DatasetVector.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace {

constexpr double kNoConnection = 90000000000000.0;  // 9e13
constexpr double kTol = 1e-10;

long At(const CDWordArray& a, int i) { return static_cast<long>(static_cast<int32_t>(a[i])); }

// A graph of the analyst's own for one call, freed with the object.
struct OwnGraph {
    tv::path::NodeMap map{10};
    ~OwnGraph() { tv::path::FreeNodes(map); }
};

// The shortest path between two nodes of a tour's graph: its cost (below 0
// when there is none), also written to d, with its arcs appended.
using LegPath = std::function<double(long nFrom, long nTo, double& d, CDWordArray& arcIDs)>;

// The legs between the stops: rows p < nRows (the positions a tour can
// leave), columns q < nCols (every position), nothing between a stop and
// itself; a leg without a path costs kNoConnection and is not linked.
struct TourLegs {
    TourLegs(const LegPath& path, const CDWordArray& stops, long nRowCount, long nColCount)
        : nCols(nColCount), matrix(static_cast<size_t>(nRowCount * nColCount), 0.0), linked(matrix.size(), 1)
    {
        CDWordArray scratch;
        for (long p = 0; p < nRowCount; ++p) {
            for (long q = 0; q < nCols; ++q) {
                const size_t at = static_cast<size_t>(p * nCols + q);
                if (p == q || At(stops, static_cast<int>(p)) == At(stops, static_cast<int>(q)))
                    continue;
                double d = 0.0;
                scratch.RemoveAll();
                if (path(At(stops, static_cast<int>(p)), At(stops, static_cast<int>(q)), d, scratch) < 0.0) {
                    matrix[at] = kNoConnection;
                    linked[at] = 0;
                } else {
                    matrix[at] = d;
                }
            }
        }
    }
    // The leg between positions p and q (counted from 1).
    double Cost(long p, long q) const { return matrix[static_cast<size_t>((p - 1) * nCols + (q - 1))]; }
    bool Linked(long p, long q) const { return linked[static_cast<size_t>((p - 1) * nCols + (q - 1))] != 0; }

    long nCols;
    std::vector<double> matrix;
    std::vector<unsigned char> linked;
};

// The identity order 1..nVisit as the first best tour with its cost (no
// closing leg), and the search's start: first {1}, remaining {2..nVisit}.
double IdentityOrder(const TourLegs& legs, long nVisit, CDWordArray& best, CDWordArray& first,
                     CDWordArray& remaining)
{
    double dBest = 0.0;
    for (long p = 1; p <= nVisit; ++p) {
        best.Add(static_cast<DWORD>(p));
        if (p > 1)
            dBest += legs.Cost(p - 1, p);
    }
    first.Add(1);
    for (long p = 2; p <= nVisit; ++p)
        remaining.Add(static_cast<DWORD>(p));
    return dBest;
}

// The tour's arcs: the shortest path of each leg in turn, appended.
void AppendLegPaths(const LegPath& path, const CDWordArray& tour, CDWordArray& arcIDs)
{
    for (int i = 0; i + 1 < tour.GetSize(); ++i) {
        double d = 0.0;
        path(At(tour, i), At(tour, i + 1), d, arcIDs);
    }
}

// The branch and bound of Next and NextEx: the tour extended by each
// remaining position in turn (positions count from 1 in a matrix of rows of
// nRowLength); a level gives up at its first extension that is not cheaper
// than the best, and a complete tour cheaper than the best becomes the best.
// A complete tour adds the way from its last position to nEnd (0: none).
void BranchAndBound(const double* pMatrix, long nRowLength, CDWordArray& bestTour, double& dBestCost,
                    const CDWordArray& remaining, const CDWordArray& tour, double dCost, long nEnd)
{
    if (!pMatrix || remaining.GetSize() == 0 || tour.GetSize() == 0)
        return;
    const long last = At(tour, tour.GetSize() - 1);
    const int n = remaining.GetSize();
    for (int j = 0; j < n; ++j) {
        const long p = At(remaining, j);
        double ext = dCost + pMatrix[(last - 1) * nRowLength + (p - 1)];
        if (n == 1 && nEnd > 0)
            ext += pMatrix[(p - 1) * nRowLength + (nEnd - 1)];
        if (!(ext < dBestCost))
            return;
        if (n > 1) {
            CDWordArray rest;
            for (int k = 0; k < n; ++k)
                if (k != j)
                    rest.Add(remaining[k]);
            CDWordArray longer;
            longer.Copy(tour);
            longer.Add(static_cast<DWORD>(p));
            BranchAndBound(pMatrix, nRowLength, bestTour, dBestCost, rest, longer, ext, nEnd);
        } else {
            bestTour.Copy(tour);
            bestTour.Add(static_cast<DWORD>(p));
            dBestCost = ext;
            return;
        }
    }
}

// The positions 1..n of a tour as stop IDs.
void ToStops(const CDWordArray& positions, const CDWordArray& stops, CDWordArray& out)
{
    out.RemoveAll();
    for (int i = 0; i < positions.GetSize(); ++i)
        out.Add(stops[static_cast<int>(positions[i]) - 1]);
}

}  // namespace

// ---------------------------------------------------------------------------
// Branch and bound
// ---------------------------------------------------------------------------
void CTvPathAnalyst::Next(double* pMatrix, long nRowLength, CDWordArray& bestTour, double& dBestCost,
                          CDWordArray& remaining, CDWordArray& tour, double dCost, bool bClosing)
{
    BranchAndBound(pMatrix, nRowLength, bestTour, dBestCost, remaining, tour, dCost, bClosing ? 1 : 0);
}

void CTvPathAnalyst::NextEx(double* pMatrix, long nRowLength, CDWordArray& bestTour, double& dBestCost,
                            CDWordArray& remaining, CDWordArray& tour, double dCost)
{
    BranchAndBound(pMatrix, nRowLength, bestTour, dBestCost, remaining, tour, dCost, nRowLength);
}

// ---------------------------------------------------------------------------
// Tours through stops
// ---------------------------------------------------------------------------
namespace {

// The tour graph of one call: every record, with the two cost fields when
// both are named (a way whose field has no value for the record costs its
// "TvLength"), else "TvLength" both ways. False when the query fails.
bool BuildTourGraph(CDatasetVector* pDataset, const CString& strForward, const CString& strBackward,
                    tv::path::NodeMap& map)
{
    pDataset->Open();
    CTvQueryDef def;
    def.m_lOptions = CTvQueryDef::QueryOptionAttributes;
    CTvRecordset* rs = pDataset->Query(def);
    if (!rs)
        return false;
    tv::path::PrepareMap(map, pDataset->GetObjectCount());
    if (!rs->IsBOF()) {
        tv::path::RecordReader read(rs);
        const CString strID("TvID"), strF("TvFNode"), strT("TvTNode"), strL("TvLength");
        const long cID = read.Column(strID), cF = read.Column(strF), cT = read.Column(strT),
                   cL = read.Column(strL);
        const bool bFields = !strForward.IsEmpty() && !strBackward.IsEmpty();
        const long cFwd = bFields ? read.Column(strForward) : -1;
        const long cBwd = bFields ? read.Column(strBackward) : -1;
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
            // As in the filtered graph, a way whose cost field has no value
            // for the record costs the length.
            const double dLength = read.Double(cL, strL);
            double dForward = dLength, dBackward = dLength;
            if (bFields) {
                dForward = read.CostOr(cFwd, strForward, dLength);
                dBackward = read.CostOr(cBwd, strBackward, dLength);
            }
            tv::path::AddLine(map, read.ID(cID, strID), read.ID(cF, strF), read.ID(cT, strT), dForward, dBackward);
        }
    }
    pDataset->ReleaseRecordset(rs);
    return true;
}

}  // namespace

long CTvPathAnalyst::FindTSPPath(long nStartID, long nEndID, CDWordArray& stops, CDWordArray& tour, double& dCost,
                                 CDWordArray& arcIDs)
{
    OwnGraph g;
    if (NoDataset(m_pDataset) || !BuildTourGraph(m_pDataset, m_strForwardCostField, m_strBackwardCostField, g.map))
        return -1;
    const LegPath path = [&, nNodes = g.map.GetCount()](long nFrom, long nTo, double& d, CDWordArray& arcs) {
        return shortPath(&g.map, nFrom, nTo, d, nNodes, arcs);
    };
    stops.InsertAt(0, static_cast<DWORD>(nStartID));
    const bool bClosed = nStartID == nEndID;
    if (!bClosed)
        stops.Add(static_cast<DWORD>(nEndID));
    // Rows: the positions a tour can leave (all but a fixed end); columns:
    // every position.
    const long nCols = stops.GetSize();
    const long nRows = bClosed ? nCols : nCols - 1;
    TourLegs legs(path, stops, nRows, nCols);
    // The identity order is the first best; the search may improve it.
    CDWordArray best, first, remaining;
    const long nVisit = nRows;  // positions 1..nVisit are ordered
    double dBest = IdentityOrder(legs, nVisit, best, first, remaining);
    dBest += legs.Cost(nVisit, bClosed ? 1 : nCols);
    if (bClosed)
        Next(legs.matrix.data(), nCols, best, dBest, remaining, first, 0.0, true);
    else
        NextEx(legs.matrix.data(), nCols, best, dBest, remaining, first, 0.0);
    // A tour that needs a leg without a path is no tour.
    for (int i = 0; i < best.GetSize(); ++i) {
        const long p = At(best, i);
        const long q = i + 1 < best.GetSize() ? At(best, i + 1) : (bClosed ? 1 : nCols);
        if (!legs.Linked(p, q))
            return -1;
    }
    ToStops(best, stops, tour);
    if (!bClosed)
        tour.Add(static_cast<DWORD>(nEndID));
    dCost = dBest;
    AppendLegPaths(path, tour, arcIDs);
    return tour.GetSize();
}

long CTvPathAnalyst::FindTSPPath(long nStartID, CDWordArray& stops, CDWordArray& tour, double& dCost,
                                 CDWordArray& arcIDs)
{
    OwnGraph g;
    if (NoDataset(m_pDataset) || !BuildTourGraph(m_pDataset, m_strForwardCostField, m_strBackwardCostField, g.map))
        return -1;
    const LegPath path = [&, nNodes = g.map.GetCount()](long nFrom, long nTo, double& d, CDWordArray& arcs) {
        return shortPath(&g.map, nFrom, nTo, d, nNodes, arcs);
    };
    stops.InsertAt(0, static_cast<DWORD>(nStartID));
    const long n = stops.GetSize();
    TourLegs legs(path, stops, n, n);
    CDWordArray best, first, remaining;
    double dBest = IdentityOrder(legs, n, best, first, remaining);
    Next(legs.matrix.data(), n, best, dBest, remaining, first, 0.0, false);
    for (int i = 0; i + 1 < best.GetSize(); ++i)
        if (!legs.Linked(At(best, i), At(best, i + 1)))
            return -1;
    ToStops(best, stops, tour);
    dCost = dBest;
    arcIDs.RemoveAll();
    AppendLegPaths(path, tour, arcIDs);
    return tour.GetSize();
}

// ---------------------------------------------------------------------------
// Tours through every node (nothing calls them)
// ---------------------------------------------------------------------------
namespace {

// One node of the all-node tours: its sequence number, ID, neighbours and
// the costs to them.
struct TravelNode {
    long nSequence = 0;
    long nNodeID = 0;
    CDWordArray neighbours;
    CDWordArray neighbourSequences;
    CArray<double, double> costs;
    bool bAsFrom = false;  // some record starts at the node
    bool bAsTo = false;    // some record ends at it
};

struct TravelMap {
    CMap<long, long, TravelNode*, TravelNode*> map{10};
    std::vector<TravelNode*> inOrder;  // first appearance
    ~TravelMap()
    {
        for (TravelNode* p : inOrder)
            delete p;
    }
    TravelNode* Get(long id)
    {
        TravelNode*& slot = map[id];
        if (!slot) {
            slot = new TravelNode;
            slot->nNodeID = id;
            inOrder.push_back(slot);
        }
        return slot;
    }
};

// Reads every record into the travel map with the costs of each way.
bool ReadTravel(CDatasetVector* pDataset, const CString& strForward, const CString& strBackward, TravelMap& tm)
{
    pDataset->Open();
    CTvQueryDef def;
    def.m_lOptions = CTvQueryDef::QueryOptionAttributes;
    CTvRecordset* rs = pDataset->Query(def);
    if (!rs)
        return false;
    if (!rs->IsBOF()) {
        tv::path::RecordReader read(rs);
        const CString strF("TvFNode"), strT("TvTNode");
        const long cF = read.Column(strF), cT = read.Column(strT);
        const long cFwd = read.Column(strForward), cBwd = read.Column(strBackward);
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
            const long nFrom = read.ID(cF, strF);
            const long nTo = read.ID(cT, strT);
            const double dForward = read.Double(cFwd, strForward);
            const double dBackward = read.Double(cBwd, strBackward);
            TravelNode* f = tm.Get(nFrom);
            TravelNode* t = tm.Get(nTo);
            f->bAsFrom = true;
            t->bAsTo = true;
            f->neighbours.Add(static_cast<DWORD>(nTo));
            f->costs.Add(dForward);
            t->neighbours.Add(static_cast<DWORD>(nFrom));
            t->costs.Add(dBackward);
        }
    }
    pDataset->ReleaseRecordset(rs);
    return true;
}

// The n × n matrix of the nodes by sequence number: 9e13 off the diagonal
// where no record joins two nodes.
std::vector<double> TravelMatrix(const TravelMap& tm, long n)
{
    std::vector<double> m(static_cast<size_t>(n * n), kNoConnection);
    for (long i = 0; i < n; ++i)
        m[static_cast<size_t>(i * n + i)] = 0.0;
    for (const TravelNode* p : tm.inOrder) {
        for (int j = 0; j < p->neighbours.GetSize(); ++j) {
            TravelNode* q = nullptr;
            if (tm.map.Lookup(At(p->neighbours, j), q) && q)
                m[static_cast<size_t>(p->nSequence * n + q->nSequence)] = p->costs[j];
        }
    }
    return m;
}

}  // namespace

void CTvPathAnalyst::TravelAllNode(long nStartID, double dBaseCost, CDWordArray& tour)
{
    tour.RemoveAll();
    RemoveAllElementInMap();
    if (NoDataset(m_pDataset))
        return;
    TravelMap tm;
    const bool bFields = !m_strForwardCostField.IsEmpty();
    if (!ReadTravel(m_pDataset, bFields ? m_strForwardCostField : CString("TvResistanceA"),
                    bFields ? m_strBackwardCostField : CString("TvResistanceB"), tm))
        return;
    // Sequence numbers in the map's own order; the start takes number 0.
    std::vector<TravelNode*> order;
    POSITION pos = tm.map.GetStartPosition();
    while (pos) {
        long id = 0;
        TravelNode* p = nullptr;
        tm.map.GetNextAssoc(pos, id, p);
        p->nSequence = static_cast<long>(order.size());
        order.push_back(p);
    }
    const long n = static_cast<long>(order.size());
    if (n == 0)
        return;
    TravelNode* start = nullptr;
    if (tm.map.Lookup(nStartID, start) && start && start->nSequence != 0) {
        order[0]->nSequence = start->nSequence;
        std::swap(order[0], order[static_cast<size_t>(start->nSequence)]);
        start->nSequence = 0;
    }
    std::vector<double> m = TravelMatrix(tm, n);
    CDWordArray best, first, remaining;
    double dBest = dBaseCost;
    for (long p = 1; p <= n; ++p) {
        best.Add(static_cast<DWORD>(p));
        dBest += m[static_cast<size_t>((p - 1) * n + (p % n))];
    }
    first.Add(1);
    for (long p = 2; p <= n; ++p)
        remaining.Add(static_cast<DWORD>(p));
    Next(m.data(), n, best, dBest, remaining, first, dBaseCost, true);
    tour.RemoveAll();
    for (int i = 0; i < best.GetSize(); ++i)
        tour.Add(static_cast<DWORD>(order[static_cast<size_t>(At(best, i) - 1)]->nNodeID));
}

void CTvPathAnalyst::TravelAllNodeEx(long nStartID, long nEndID, double dBaseCost, CDWordArray& tour)
{
    tour.RemoveAll();
    if (NoDataset(m_pDataset))
        return;
    TravelMap tm;
    if (!ReadTravel(m_pDataset, m_strForwardCostField.IsEmpty() ? CString("TvResistanceA") : m_strForwardCostField,
                    m_strBackwardCostField.IsEmpty() ? CString("TvResistanceB") : m_strBackwardCostField, tm))
        return;
    const long n = static_cast<long>(tm.inOrder.size());
    for (long i = 0; i < n; ++i)
        tm.inOrder[static_cast<size_t>(i)]->nSequence = i;
    // The start must begin some record and the end must finish one.
    TravelNode* start = nullptr;
    TravelNode* end = nullptr;
    if (n < 2 || nStartID == nEndID || !tm.map.Lookup(nStartID, start) || !tm.map.Lookup(nEndID, end) ||
        !start->bAsFrom || !end->bAsTo)
        return;
    // The start takes number 0 and the end n - 1; the nodes that had them
    // take the start's and the end's former numbers.
    std::vector<TravelNode*>& order = tm.inOrder;
    auto place = [&order](TravelNode* p, long nNumber) {
        TravelNode* other = order[static_cast<size_t>(nNumber)];
        std::swap(order[static_cast<size_t>(nNumber)], order[static_cast<size_t>(p->nSequence)]);
        other->nSequence = p->nSequence;
        p->nSequence = nNumber;
    };
    place(start, 0);
    place(end, n - 1);
    std::vector<double> m = TravelMatrix(tm, n);
    CDWordArray best, first, remaining;
    double dBest = dBaseCost;
    for (long p = 1; p <= n - 1; ++p) {
        best.Add(static_cast<DWORD>(p));
        dBest += m[static_cast<size_t>((p - 1) * n + p)];
    }
    first.Add(1);
    for (long p = 2; p <= n - 1; ++p)
        remaining.Add(static_cast<DWORD>(p));
    NextEx(m.data(), n, best, dBest, remaining, first, dBaseCost);
    tour.RemoveAll();
    for (int i = 0; i < best.GetSize(); ++i)
        tour.Add(static_cast<DWORD>(order[static_cast<size_t>(At(best, i) - 1)]->nNodeID));
    tour.Add(static_cast<DWORD>(nEndID));
}

int CTvPathAnalyst::FindNodesA(long nNodeID, int nDirection, NodesForE*& pNodes, double dBaseCost)
{
    if (NoDataset(m_pDataset))
        return 0;
    m_pDataset->Open();
    CTvQueryDef def;
    def.m_lOptions = CTvQueryDef::QueryOptionAttributes;
    def.m_strFilter.Format("%s=%d or %s=%d", "TvFNode", static_cast<int>(nNodeID), "TvTNode",
                           static_cast<int>(nNodeID));
    CTvRecordset* rs = m_pDataset->Query(def);
    if (!rs)
        return 0;
    auto out = std::make_unique<NodesForE>();
    if (!rs->IsBOF()) {
        tv::path::RecordReader read(rs);
        const CString strID("TvID"), strF("TvFNode"), strT("TvTNode");
        const long cID = read.Column(strID), cF = read.Column(strF), cT = read.Column(strT);
        const long cFwd = read.Column(m_strForwardCostField), cBwd = read.Column(m_strBackwardCostField);
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
            const long nFrom = read.ID(cF, strF);
            const long nTo = read.ID(cT, strT);
            long nOther;
            bool bAlong;
            if (nFrom == nNodeID) {
                nOther = nTo;
                bAlong = true;
            } else if (nTo == nNodeID) {
                nOther = nFrom;
                bAlong = false;
            } else {
                continue;
            }
            // Direction 1 leaves the node: along a line the forward field,
            // against it the backward field; direction 2 the other way.
            double dCost = 0.0;
            if (nDirection == 1 || nDirection == 2) {
                const bool bForward = (nDirection == 1) == bAlong;
                dCost = bForward ? read.Double(cFwd, m_strForwardCostField)
                                 : read.Double(cBwd, m_strBackwardCostField);
            }
            out->m_ArcIDs.Add(read.ID(cID, strID));
            out->m_NodeIDs.Add(nOther);
            out->m_Costs.Add(dCost + dBaseCost);
        }
    }
    m_pDataset->ReleaseRecordset(rs);
    const int n = out->m_NodeIDs.GetSize();
    if (n == 0)
        return 0;
    // A stable exchange sort by cost, passes from the back.
    for (bool bSwapped = true; bSwapped;) {
        bSwapped = false;
        for (int i = n - 1; i > 0; --i) {
            if (out->m_Costs[i] < out->m_Costs[i - 1]) {
                std::swap(out->m_Costs[i], out->m_Costs[i - 1]);
                std::swap(out->m_NodeIDs[i], out->m_NodeIDs[i - 1]);
                std::swap(out->m_ArcIDs[i], out->m_ArcIDs[i - 1]);
                bSwapped = true;
            }
        }
    }
    pNodes = out.release();
    return 1;
}

// ---------------------------------------------------------------------------
// Service edges
// ---------------------------------------------------------------------------
long CTvPathAnalyst::FindAllNodeEdges(long nStartID, double dMaxCost, CPoint2Ds& points, CDWordArray& arcIDs)
{
    if (NoDataset(m_pDataset))
        return -1;
    CDWordArray arcs;
    LabelRun run;
    run.pMap = &m_FilteredGraph;
    run.nNodeCount = m_FilteredGraph.GetCount();
    run.pFresh = &m_bFilteredFresh;
    run.nStartID = nStartID;
    run.bHasEnd = false;
    run.bLimit = true;
    run.dLimit = dMaxCost;
    run.pLeftArcs = &arcs;
    if (LabelSearch(run) == -2.0)
        return -1;
    m_pDataset->Open();
    CTvQueryDef def;
    CTvRecordset* rs = m_pDataset->Query(def);
    if (!rs)
        return -1;
    points.RemoveAll();
    tv::path::RecordReader read(rs);
    const CString strF("TvFNode"), strT("TvTNode");
    const long cF = read.Column(strF), cT = read.Column(strT);
    // The point on arc a at the budget left at node n, from n's end.
    auto cut = [&](const CTvPathNode* n, const PathNodeLink& link, double dBudget) {
        if (!rs->SeekID(link.m_nArcID))
            return;
        CElemGeometry* pGeo = nullptr;
        rs->GetGeometry(pGeo);
        std::unique_ptr<CElemGeometry> owner(pGeo);
        auto* line = dynamic_cast<CGeoLine*>(pGeo);
        if (!line || line->GetPointCount() < 1)
            return;
        const double d = line->GetLength() * dBudget / link.m_dCost;
        const long nFrom = read.ID(cF, strF);
        const long nTo = read.ID(cT, strT);
        CPoint2D p;
        CPoint2D* pts = const_cast<CPoint2D*>(line->GetPoints());
        const long np = line->GetPointCount();
        if (FindPoint(pts, np, d, p, nFrom == n->m_nNodeID))
            points.Add(p);
        if (nFrom == nTo && FindPoint(pts, np, d, p, nFrom != n->m_nNodeID))
            points.Add(p);
    };
    auto insert = [&arcs, this](long a) {
        const long at = FindIDPos(arcs, a);
        if (at >= 0)
            arcs.InsertAt(static_cast<int>(at), static_cast<DWORD>(a));
    };
    for (const CTvPathNode* n : run.frontier) {
        const double dBudget = dMaxCost - n->m_dCost;
        for (int i = 0; i < n->m_Links.GetSize(); ++i) {
            const PathNodeLink& link = n->m_Links[i];
            const CTvPathNode* t = link.m_pNode;
            if (!t || link.m_dCost == 0.0)
                continue;
            insert(link.m_nArcID);
            if (!t->m_bLabelled) {
                cut(n, link, dBudget);
            } else if (2.0 * dMaxCost <= n->m_dCost + t->m_dCost + link.m_dCost) {
                cut(n, link, dBudget);
            }
        }
    }
    m_pDataset->ReleaseRecordset(rs);
    arcIDs.Copy(arcs);
    return std::max<long>(points.GetSize(), arcIDs.GetSize());
}

// ---------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------
bool CTvPathAnalyst::FindPoint(CPoint2D* pPoints, long nCount, double dDistance, CPoint2D& pnt, bool bFromStart)
{
    if (!pPoints || nCount <= 0 || !(dDistance >= 0.0))
        return false;
    auto vertex = [&](long i) -> const CPoint2D& { return pPoints[bFromStart ? i : nCount - 1 - i]; };
    if (nCount == 1 || dDistance <= kTol) {
        if (dDistance > kTol)
            return false;
        pnt = vertex(0);
        return true;
    }
    double dSum = 0.0;
    for (long i = 0; i + 1 < nCount; ++i) {
        const CPoint2D& a = vertex(i);
        const CPoint2D& b = vertex(i + 1);
        const double dSeg = std::hypot(b.x - a.x, b.y - a.y);
        if (std::fabs(dDistance - (dSum + dSeg)) <= kTol) {
            pnt = b;
            return true;
        }
        if (dDistance < dSum + dSeg) {
            const double t = (dDistance - dSum) / dSeg;
            pnt = CPoint2D(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t);
            return true;
        }
        dSum += dSeg;
    }
    return false;
}

long CTvPathAnalyst::FindIDPos(CDWordArray& ids, long nID)
{
    const long n = ids.GetSize();
    if (n == 0)
        return 0;
    if (nID > At(ids, static_cast<int>(n - 1)))
        return n;
    if (nID < At(ids, 0))
        return 0;
    long lo = 0, hi = n - 1, mid = 0;
    while (lo <= hi) {
        mid = (lo + hi) / 2;
        const long v = At(ids, static_cast<int>(mid));
        if (v == nID)
            return -1;
        if (nID < v)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return At(ids, static_cast<int>(mid)) < nID ? mid + 1 : mid;
}
