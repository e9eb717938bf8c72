// The travelling salesman of the network analyst: one vehicle visits every
// stop at low network cost, and path finding then builds the route through
// the stops in that order.
//
// Two solvers serve the public entries:
//  - a path whose first and last stop are both fixed is ordered exactly by a
//    best-first branch and bound on reduced cost matrices (TSPAnalyse);
//  - an open path from the first stop and a round trip are ordered by a
//    farthest-first cheapest insertion tried from every start, each tour
//    improved by one pass of relocations and segment reversals
//    (LocalOptimize).
//
// Costs below 0 in a matrix are unusable: a pair without a path, or a move
// the solver forbids.
#include "network/TvNetworkAnalyst.h"

#include "afx/Wnd.h"
#include "tvbase/Point2Ds.h"
#include "tvbase/TvOperator.h"
#include "tvwidgets/TvDlgProgress.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// The tolerance of cost comparisons.
constexpr double kTol = 1e-10;

long At(const CDWordArray& a, long i) { return static_cast<long>(static_cast<int32_t>(a[i])); }

// Forbids what a path with fixed ends may not use: staying at a stop (the
// diagonal), leaving the last stop (the last row) and entering the first
// stop (the first column).
void ForbidFixedEnds(double* pMtx, long n)
{
    for (long i = 0; i < n; ++i) {
        pMtx[i * n + i] = -1.0;
        pMtx[(n - 1) * n + i] = -1.0;
        pMtx[i * n] = -1.0;
    }
}

// Where a bound goes in an ascending list of bounds: the position after
// which it is inserted, found by binary search (equal within the
// tolerance counts as equal); -1 when the search ends without a position.
long InsertPosIn(double dBound, const double* pBounds, long nCount)
{
    if (nCount <= 0)
        return 0;
    if (dBound - pBounds[nCount - 1] > kTol)
        return nCount - 1;
    long lo = 0;
    long hi = nCount - 1;
    while (lo <= hi) {
        const long mid = (lo + hi) / 2;
        if (dBound - pBounds[mid] > kTol) {
            lo = mid + 1;
            if (lo < nCount && (pBounds[lo] - dBound > kTol || CTvOperator::Is0(dBound - pBounds[lo])))
                return mid;
        } else {
            if (CTvOperator::Is0(dBound - pBounds[mid]))
                return mid;
            hi = mid - 1;
            if (hi >= 0 && dBound - pBounds[hi] > kTol)
                return hi;
        }
    }
    return -1;
}

// The farthest-first cheapest insertion from every start, on the n × n
// record matrix (row-major, unsorted) and its copy sorted by row and falling
// cost. Each complete tour is handed to the improver; the tour of the lowest
// score is kept (the earlier start on equal scores). false when no start
// gives a tour.
template <class Improve>
bool InsertionTour(const tagMTSP* pMtx, const tagMTSP* pSorted, long n, Improve improve, CDWordArray& best)
{
    auto cost = [pMtx, n](long a, long b) { return pMtx[a * n + b].dCost; };
    std::vector<unsigned char> marked(static_cast<size_t>(n));
    CDWordArray tour;
    bool bHave = false;
    double bestScore = 0.0;
    for (long s = 0; s < n; ++s) {
        std::fill(marked.begin(), marked.end(), 0);
        tour.RemoveAll();
        tour.Add(static_cast<DWORD>(s));
        marked[static_cast<size_t>(s)] = 1;
        const tagMTSP* row = pSorted + s * n;
        if (row[0].dCost < 0.0)
            continue;

        // The partner: the farthest unvisited stop that the start reaches
        // and that reaches the start, since the two-stop tour counts both
        // legs.
        long e = -1;
        for (long k = 0; k < n && e < 0; ++k) {
            const long c = row[k].nNIndex;
            if (!marked[static_cast<size_t>(c)] && cost(s, c) >= 0.0 && cost(c, s) >= 0.0)
                e = c;
        }
        if (e < 0)
            continue;
        tour.Add(static_cast<DWORD>(e));
        marked[static_cast<size_t>(e)] = 1;
        double score = cost(e, s) + cost(s, e);

        // The other stops, farthest from the start first, each at the place
        // of the least increase (the first place on equal increases).
        bool bOk = true;
        for (long k = 0; k < n && bOk; ++k) {
            const long c = row[k].nNIndex;
            if (marked[static_cast<size_t>(c)])
                continue;
            const long size = tour.GetSize();
            long place = -1;
            double least = 0.0;
            for (long p = 1; p <= size; ++p) {
                const long a = At(tour, p - 1);
                const long b = At(tour, p % size);
                const double ac = cost(a, c);
                const double cb = cost(c, b);
                const double ab = cost(a, b);
                if (ac < 0.0 || cb < 0.0 || ab < 0.0)
                    continue;
                const double inc = ac + cb - ab;
                if (place < 0 || inc < least) {
                    place = p;
                    least = inc;
                }
            }
            if (place < 0) {
                bOk = false;
                break;
            }
            if (place == size)
                tour.Add(static_cast<DWORD>(c));
            else
                tour.InsertAt(place, static_cast<DWORD>(c));
            marked[static_cast<size_t>(c)] = 1;
            score += least;
        }
        if (!bOk)
            continue;
        improve(tour, score);
        if (!bHave || score < bestScore) {
            best.Copy(tour);
            bestScore = score;
            bHave = true;
        }
    }
    return bHave;
}

// Turns the kept tour so that stop 0 comes first.
void RotateToFirst(CDWordArray& tour)
{
    const long n = tour.GetSize();
    long at = 0;
    while (at < n && tour[at] != 0)
        ++at;
    if (at == 0 || at == n)
        return;
    CDWordArray turned;
    for (long i = 0; i < n; ++i)
        turned.Add(tour[(at + i) % n]);
    tour.Copy(turned);
}

// The order array of the insertion solver: n - 1, then each further stop's
// position minus 1.
void WriteOrder(const CDWordArray& tour, CDWordArray& order)
{
    const long n = tour.GetSize();
    order.RemoveAll();
    order.Add(static_cast<DWORD>(n - 1));
    for (long i = 1; i < n; ++i)
        order.Add(static_cast<DWORD>(At(tour, i) - 1));
}

// The progress dialog of the fixed-ends point search, when asked for.
class TSPProgress {
public:
    explicit TSPProgress(bool bShow)
    {
        if (!bShow)
            return;
        m_pDlg = std::make_unique<CTvDlgProgress>(nullptr);
        m_pDlg->Create();
        m_pDlg->SetTitleMessage(13226);
        m_pDlg->SetMessage(13132);
        m_pDlg->SetProgressPos(0);
        m_pDlg->ShowWindow(SW_SHOWNA);
        m_pDlg->RedrawWindow(nullptr, nullptr, RDW_UPDATENOW | RDW_ERASE | RDW_INVALIDATE);
    }
    ~TSPProgress() { Close(); }
    TSPProgress(const TSPProgress&) = delete;
    TSPProgress& operator=(const TSPProgress&) = delete;

    void SetPos(int nPos)
    {
        if (!m_pDlg)
            return;
        m_pDlg->SetProgressPos(nPos);
        m_pDlg->RedrawWindow(nullptr, nullptr, RDW_UPDATENOW | RDW_ERASE | RDW_INVALIDATE);
    }
    void SetMessage(UINT nID)
    {
        if (m_pDlg)
            m_pDlg->SetMessage(nID);
    }
    void Close()
    {
        if (m_pDlg)
            m_pDlg->DestroyWindow();
        m_pDlg.reset();
    }

private:
    std::unique_ptr<CTvDlgProgress> m_pDlg;
};

// The stops (node IDs or points) in the order of the first n positions.
template <class Stops>
Stops InOrder(Stops& stops, const CDWordArray& positions, long n)
{
    Stops ordered;
    for (long i = 0; i < n; ++i)
        ordered.Add(stops[At(positions, i)]);
    return ordered;
}

// The insertion heuristic's tour through stops of either kind (node IDs or
// points): orderStops(matrix, tour) fills the cost matrix and orders the
// stops (false when either fails); the path through the stops in that order
// (the first again at the end for a round trip) is found with the order
// kept in stopOrder for its length, and the order is written out. Its cost;
// -1 for no stops or no order.
template <class Stops, class OrderStops>
double InsertionTour(CTvNetworkAnalyst& analyst, Stops& stops, CDWordArray& stopOrder, CDWordArray& order,
                     int bRound, OrderStops orderStops)
{
    const long n = stops.GetSize();
    if (n <= 0)
        return -1.0;
    std::vector<tagMTSP> mtx(static_cast<size_t>(n) * static_cast<size_t>(n));
    CDWordArray tour;
    if (!orderStops(mtx.data(), tour))
        return -1.0;

    stopOrder.Copy(tour);
    Stops ordered = InOrder(stops, tour, n);
    if (bRound)
        ordered.Add(ordered[0]);
    const double dCost = analyst.FindPath(ordered, 0);
    stopOrder.RemoveAll();
    WriteOrder(tour, order);
    return dCost;
}

// The stops (node IDs or points) ordered by the insertion heuristic
// (insertion: the analyst's FindTSPPath of stops, order, bEnd and bRound):
// with bEnd the last stop, the first again, makes the tour a round trip. On
// success the stops are rewritten in tour order (the first again at the
// end of a round trip). The tour's cost; the stops stay when it is not
// above 0.
template <class Stops, class Insertion>
double InsertionStops(Stops& stops, int bEnd, Insertion insertion)
{
    const long n = stops.GetSize();
    Stops given;
    given.Copy(stops);
    int bRound = 0;
    if (bEnd) {
        given.RemoveAt(n - 1);
        bRound = 1;
    }
    CDWordArray order;
    const double dCost = insertion(given, order, bEnd, bRound);
    if (dCost > 0.0) {
        stops.RemoveAll();
        stops.Add(given[0]);
        for (long k = 1; k < order.GetSize(); ++k)
            stops.Add(given[At(order, k) + 1]);
        if (bRound)
            stops.Add(given[0]);
    }
    return dCost;
}

}  // namespace

// ---------------------------------------------------------------------------
// Public entries
// ---------------------------------------------------------------------------
double CTvNetworkAnalyst::FindTSPPath(CDWordArray& nodeIDs, int bEnd, long nPrune, int /*nUnused*/)
{
    const long n = nodeIDs.GetSize();
    if (n < 2 || nPrune < 0)
        return -1.0;
    if (n == 2 && nodeIDs[0] == nodeIDs[1])
        return -1.0;
    RebuildForward();
    if (n == 2)
        return FindPath(nodeIDs, 0);

    if (bEnd && nodeIDs[0] != nodeIDs[n - 1]) {
        // Fixed ends: the exact search over the middle stops.
        std::vector<double> mtx(static_cast<size_t>(n) * static_cast<size_t>(n));
        if (!GetCostMtx(nodeIDs, mtx.data()))
            return -1.0;
        ForbidFixedEnds(mtx.data(), n);
        CDWordArray path;
        const double dCost = TSPAnalyse(mtx.data(), n, path, nPrune);
        // No order of the middle stops: the caller's list stays as it was
        // and nothing is written.
        if (path.GetSize() != n)
            return -1.0;
        nodeIDs.Copy(InOrder(nodeIDs, path, n));
        FindPath(nodeIDs, 0);
        return dCost;
    }

    return InsertionStops(nodeIDs, bEnd, [this](auto&... args) { return FindTSPPath(args...); });
}

double CTvNetworkAnalyst::FindTSPPath(CPoint2Ds& points, int bEnd, long nPrune, int bProgress)
{
    const long n = points.GetSize();
    if (n < 2 || nPrune < 0)
        return -1.0;
    RebuildForward();
    if (n == 2)
        return FindPath(points, 0);

    if (!bEnd || points[0] == points[n - 1])
        return InsertionStops(points, bEnd, [this](auto&... args) { return FindTSPPath(args...); });

    // Fixed ends: snap every point, cost every pair between the snapped
    // positions (partial arcs included) and search exactly.
    TSPProgress progress(bProgress != 0);
    CDWordArray stopNodes;
    std::vector<long> arcIDs(static_cast<size_t>(n));
    std::vector<long> nodeIDs(static_cast<size_t>(n));
    std::vector<double> percents(static_cast<size_t>(n));
    for (long i = 0; i < n; ++i) {
        long nArcID = 0;
        long nNodeID = 0;
        double dPercent = 0.0;
        short nSide = 0;
        if (!GetAnalyseNode(points[i], nArcID, nNodeID, dPercent, nSide))
            return -1.0;
        arcIDs[static_cast<size_t>(i)] = nArcID;
        nodeIDs[static_cast<size_t>(i)] = nNodeID;
        percents[static_cast<size_t>(i)] = dPercent;
        stopNodes.Add(static_cast<DWORD>(nNodeID));
    }
    std::vector<double> mtx(static_cast<size_t>(n) * static_cast<size_t>(n));
    std::vector<long> arrivals(static_cast<size_t>(n));
    for (long o = 0; o < n; ++o) {
        if (!ShortestPath(o, stopNodes, mtx.data() + o * n, arcIDs.data(), nodeIDs.data(), percents.data(),
                          arrivals.data())) {
            progress.SetPos(100);
            return -1.0;
        }
    }
    ForbidFixedEnds(mtx.data(), n);
    CDWordArray path;
    const double dCost = TSPAnalyse(mtx.data(), n, path, nPrune);
    progress.SetMessage(13228);
    progress.SetPos(100);
    if (path.GetSize() != n)
        return -1.0;
    points.Copy(InOrder(points, path, n));
    FindPath(points, 0);
    return dCost;
}

// ---------------------------------------------------------------------------
// The insertion heuristic
// ---------------------------------------------------------------------------
double CTvNetworkAnalyst::FindTSPPath(CDWordArray& nodeIDs, CDWordArray& order, int bEnd, int bRound)
{
    return InsertionTour(*this, nodeIDs, m_StopOrder, order, bRound, [&](tagMTSP* pMtx, CDWordArray& tour) {
        return GetCostMtx(nodeIDs, pMtx) && InsertionOrder(pMtx, nodeIDs.GetSize(), bEnd, tour);
    });
}

double CTvNetworkAnalyst::FindTSPPath(CPoint2Ds& points, CDWordArray& order, int bEnd, int bRound)
{
    return InsertionTour(*this, points, m_StopOrder, order, bRound, [&](tagMTSP* pMtx, CDWordArray& tour) {
        return GetCostMtx(points, pMtx) && InsertionOrder(pMtx, points.GetSize(), bEnd, tour);
    });
}

int CTvNetworkAnalyst::InsertionOrder(tagMTSP* pMtx, long n, int bEnd, CDWordArray& tour)
{
    // An open path: the way back to the start costs nothing.
    if (!bEnd)
        for (long r = 0; r < n; ++r)
            pMtx[r * n].dCost = 0.0;
    std::vector<tagMTSP> sorted(pMtx, pMtx + n * n);
    q_SortSCost(sorted.data(), n * n);
    auto improve = [this, pMtx, n](CDWordArray& t, double& score) { LocalOptimize(pMtx, n, t, score); };
    if (!InsertionTour(pMtx, sorted.data(), n, improve, tour))
        return FALSE;
    RotateToFirst(tour);
    return TRUE;
}

void CTvNetworkAnalyst::LocalOptimize(tagMTSP* pMtx, long n, CDWordArray& tour, double& dScore)
{
    if (!pMtx || n <= 0 || tour.GetSize() != n)
        return;
    auto cost = [pMtx, n](long a, long b) { return pMtx[a * n + b].dCost; };
    auto T = [&tour](long i) { return At(tour, i); };

    // Relocation: each stop in turn moves to the tour edge where it costs
    // the least, when that is less than what taking it out saves. A stop
    // whose neighbours cannot be joined directly stays.
    for (long i = 0; i < n; ++i) {
        const long c = T(i);
        const long b = T((i + n - 1) % n);
        const long d = T((i + 1) % n);
        const double bd = cost(b, d);
        if (bd < 0.0)
            continue;
        const double saving = cost(b, c) + cost(c, d) - bd;
        long at = -1;
        double least = saving - kTol;
        for (long j = 0; j < n; ++j) {
            const long f = (j + 1) % n;
            if (j == i || f == i)
                continue;
            const double xc = cost(T(j), c);
            const double cy = cost(c, T(f));
            const double xy = cost(T(j), T(f));
            if (xc < 0.0 || cy < 0.0 || xy < 0.0)
                continue;
            const double ins = xc + cy - xy;
            if (ins < least) {
                at = f;
                least = ins;
            }
        }
        if (at < 0)
            continue;
        if (at > i) {
            tour.InsertAt(at, static_cast<DWORD>(c));
            tour.RemoveAt(i);
        } else {
            tour.RemoveAt(i);
            tour.InsertAt(at, static_cast<DWORD>(c));
        }
        dScore -= saving - least;
    }

    // Reversal: segments of 2 .. n-1 stops that do not hold position 0 are
    // run backwards when that is cheaper (costs may differ by direction, so
    // the legs inside the segment are priced both ways). A reversal that
    // would use an unusable leg is not made. The legs along the tour are
    // summed once per change: fwd[x] and bwd[x] hold the legs between
    // positions 0 and x run forwards and backwards, bad[x] the number of
    // unusable backward ones.
    std::vector<double> fwd(static_cast<size_t>(n));
    std::vector<double> bwd(static_cast<size_t>(n));
    std::vector<long> bad(static_cast<size_t>(n));
    auto sumLegs = [&]() {
        for (long x = 1; x < n; ++x) {
            const size_t u = static_cast<size_t>(x);
            const double back = cost(T(x), T(x - 1));
            fwd[u] = fwd[u - 1] + cost(T(x - 1), T(x));
            bwd[u] = bwd[u - 1] + back;
            bad[u] = bad[u - 1] + (back < 0.0 ? 1 : 0);
        }
    };
    sumLegs();
    for (long k = 2; k <= n - 1; ++k) {
        for (long p = 1; p + k <= n; ++p) {
            const long q = p + k - 1;
            const size_t up = static_cast<size_t>(p);
            const size_t uq = static_cast<size_t>(q);
            const long a = T(p - 1);
            const long b = T(p);
            const long c = T(q);
            const long d = q == n - 1 ? T(0) : T(q + 1);
            const double ac = cost(a, c);
            const double bd = cost(b, d);
            if (ac < 0.0 || bd < 0.0 || bad[uq] != bad[up])
                continue;
            const double oldCost = cost(a, b) + cost(c, d) + (fwd[uq] - fwd[up]);
            const double newCost = ac + bd + (bwd[uq] - bwd[up]);
            if (!(newCost < oldCost - kTol))
                continue;
            for (long lo = p, hi = q; lo < hi; ++lo, --hi) {
                const DWORD t = tour[lo];
                tour[lo] = tour[hi];
                tour[hi] = t;
            }
            dScore -= oldCost - newCost;
            sumLegs();
        }
    }
}

// ---------------------------------------------------------------------------
// Branch and bound
// ---------------------------------------------------------------------------
double CTvNetworkAnalyst::TSPAnalyse(double* pMtx, long n, CDWordArray& path, long nPrune)
{
    if (!pMtx || n <= 0)
        return -1.0;
    const size_t cells = static_cast<size_t>(n) * static_cast<size_t>(n);

    // The open search nodes, sorted by lower bound ascending: each owns its
    // reduced matrix and its partial path (starting with stop 0).
    struct Open {
        std::unique_ptr<double[]> mtx;
        long last;
        std::vector<long> path;
    };
    std::vector<Open> open;
    std::vector<double> bounds;

    {
        Open root{std::make_unique<double[]>(cells), 0, {0}};
        std::copy(pMtx, pMtx + cells, root.mtx.get());
        bounds.push_back(GetTSPDivMatrix(root.mtx.get(), n));
        open.push_back(std::move(root));
    }
    double best = -1.0;
    std::vector<long> bestPath;
    long nChildren = 0;
    std::vector<unsigned char> inPath(static_cast<size_t>(n));

    while (!open.empty() && (best < 0.0 || best > bounds.front() + kTol)) {
        // Pruning keeps the search going deep: every node more than two
        // stops shallower than the deepest is dropped.
        if (nChildren > nPrune) {
            size_t deepest = 0;
            for (const Open& o : open)
                deepest = std::max(deepest, o.path.size());
            size_t kept = 0;
            for (size_t i = 0; i < open.size(); ++i) {
                if (open[i].path.size() + 2 < deepest)
                    continue;
                if (kept != i) {
                    open[kept] = std::move(open[i]);
                    bounds[kept] = bounds[i];
                }
                ++kept;
            }
            open.resize(kept);
            bounds.resize(kept);
            nChildren = 0;
        }

        // Expand the first node; it stays at the front (its children all go
        // after it) until it is removed below.
        std::unique_ptr<double[]> M = std::move(open.front().mtx);
        const std::vector<long> P = std::move(open.front().path);
        const long w = open.front().last;
        const double B = bounds.front();
        size_t parentAt = 0;
        std::fill(inPath.begin(), inPath.end(), 0);
        for (long s : P)
            inPath[static_cast<size_t>(s)] = 1;
        for (long j = 0; j < n; ++j) {
            const double step = M[static_cast<size_t>(w * n + j)];
            if (inPath[static_cast<size_t>(j)] || step < 0.0)
                continue;
            Open child{std::make_unique<double[]>(cells), j, P};
            child.path.push_back(j);
            double* C = child.mtx.get();
            std::copy(M.get(), M.get() + cells, C);
            for (long k = 0; k < n; ++k) {
                C[w * n + k] = -1.0;
                C[k * n + j] = -1.0;
            }
            const bool bComplete = static_cast<long>(child.path.size()) == n;
            // The tour may not close before every stop is in it.
            if (!bComplete)
                C[j * n] = -1.0;
            const double bound = B + step + GetTSPDivMatrix(C, n);
            if (bComplete && (best < 0.0 || best > bound)) {
                best = bound;
                bestPath = child.path;
            }
            const long pos = InsertPosIn(bound, bounds.data(), static_cast<long>(bounds.size()));
            // -1: below every bound in the list, so it goes first.
            const size_t at = pos < 0 ? 0 : std::min(static_cast<size_t>(pos) + 1, bounds.size());
            if (at <= parentAt)
                ++parentAt;
            bounds.insert(bounds.begin() + static_cast<std::ptrdiff_t>(at), bound);
            open.insert(open.begin() + static_cast<std::ptrdiff_t>(at), std::move(child));
            ++nChildren;
        }
        open.erase(open.begin() + static_cast<std::ptrdiff_t>(parentAt));
        bounds.erase(bounds.begin() + static_cast<std::ptrdiff_t>(parentAt));
    }

    // A complete path's bound is its cost; a tour of cost 0 (stops that
    // share a place) is a tour too.
    if (best >= 0.0 && !bestPath.empty()) {
        path.RemoveAll();
        for (long s : bestPath)
            path.Add(static_cast<DWORD>(s));
    }
    return best;
}

double CTvNetworkAnalyst::GetTSPDivMatrix(double* pMtx, long n)
{
    if (!pMtx || n <= 0)
        return 0.0;
    double sum = 0.0;
    // Reduces the n entries at pMtx[first + k × stride] by their smallest
    // entry above 0, unless one of them is 0 (the line is reduced already).
    auto reduce = [pMtx, n, &sum](long first, long stride) {
        double least = -1.0;
        for (long k = 0; k < n; ++k) {
            const double v = pMtx[first + k * stride];
            if (CTvOperator::Is0(v))
                return;
            if (v > 0.0 && (least < 0.0 || v < least))
                least = v;
        }
        if (least <= 0.0)
            return;
        for (long k = 0; k < n; ++k)
            pMtx[first + k * stride] -= least;
        sum += least;
    };
    for (long r = 0; r < n; ++r)
        reduce(r * n, 1);
    for (long c = 0; c < n; ++c)
        reduce(c, n);
    return sum;
}

long CTvNetworkAnalyst::GetInsertPos(double dBound, CList<double, double&>& bounds)
{
    std::vector<double> values;
    values.reserve(static_cast<size_t>(bounds.GetCount()));
    for (POSITION pos = bounds.GetHeadPosition(); pos;)
        values.push_back(bounds.GetNext(pos));
    return InsertPosIn(dBound, values.data(), static_cast<long>(values.size()));
}
