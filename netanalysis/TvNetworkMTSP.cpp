// Multiple travelling salesmen: several centres share the demand stops, one
// round trip per centre. Demands are given out by cheapest insertion,
// farthest first; the routes are then balanced (GSX) and improved by moving
// single demands (Adjust) and runs of demands (AdjustBak); each route is
// finally ordered by the travelling-salesman heuristic, which also builds
// its results.
//
// While assigning and improving, a route is priced as the cycle centre ->
// first demand -> ... -> last demand -> centre. Every leg between the centre
// and a demand is read from the centre matrix (cost from the centre to the
// demand, the only direction measured), every leg between two demands from
// the demand matrix. Both matrices are row-major with m columns (m demands).
// Costs below -1e-10 mark a pair without a path.
//
// A move is only made when every leg it creates has a path. Then each
// route's tracked cost stays the sum of its legs, so every improving move
// lowers the total for real and the improvement loops end.
#include "network/TvNetworkAnalyst.h"

#include "tvbase/Point2Ds.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr double kTol = 1e-10;

bool Usable(double dCost)
{
    return dCost >= -kTol;
}

long At(const CDWordArray& route, long i)
{
    return static_cast<long>(route[static_cast<int>(i)]);
}

// The two matrices of one solve.
struct Matrices {
    const tagMTSP* pCenter;  // n × m: centre to demand
    const tagMTSP* pDemand;  // m × m: demand to demand
    long m;
    double C(long nCenter, long nDemand) const { return pCenter[nCenter * m + nDemand].dCost; }
    double D(long nFrom, long nTo) const { return pDemand[nFrom * m + nTo].dCost; }
};

// The best of the places offered one after another: a place counts when
// both legs it adds have a path; a later one wins only when cheaper by more
// than the tolerance.
struct BestPlace {
    bool bFound = false;
    double dIncrease = 0.0;
    long nPlace = 0;
    void Offer(double dIn, double dOut, double dReplaced, long nPlaceAt)
    {
        if (!Usable(dIn) || !Usable(dOut))
            return;
        const double v = dIn + dOut - dReplaced;
        if (!bFound || v < dIncrease - kTol) {
            bFound = true;
            dIncrease = v;
            nPlace = nPlaceAt;
        }
    }
};

// The cheapest place in route r (centre c) for a run of demands entered by
// nIn and left by nOut, the legs inside the run not counted. A single
// demand has nIn == nOut; an empty route then costs one leg from the centre
// (the caller counts the way back), while a run of several costs both.
BestPlace CheapestPlace(const CDWordArray& r, long c, long nIn, long nOut, bool bRun, const Matrices& k)
{
    BestPlace best;
    const long n = r.GetSize();
    if (n == 0) {
        const double dIn = k.C(c, nIn);
        const double dOut = bRun ? k.C(c, nOut) : 0.0;
        if (Usable(dIn) && Usable(dOut)) {
            best.bFound = true;
            best.dIncrease = dIn + dOut;
        }
        return best;
    }
    best.Offer(k.C(c, nIn), k.D(nOut, At(r, 0)), k.C(c, At(r, 0)), 0);
    for (long p = 1; p < n; ++p)
        best.Offer(k.D(At(r, p - 1), nIn), k.D(nOut, At(r, p)), k.D(At(r, p - 1), At(r, p)), p);
    best.Offer(k.D(At(r, n - 1), nIn), k.C(c, nOut), k.C(c, At(r, n - 1)), n);
    return best;
}

// What taking demand d out of route r (centre c) saves, and where it stood.
// bBridged tells whether the leg that then joins its neighbours has a path.
struct Removal {
    bool bFound = false;
    bool bBridged = true;
    double dSaving = 0.0;
    long nPlace = -1;
};

Removal RemoveOne(const CDWordArray& r, long c, long d, const Matrices& k)
{
    Removal out;
    const long n = r.GetSize();
    for (long i = 0; i < n; ++i) {
        if (At(r, i) == d) {
            out.nPlace = i;
            break;
        }
    }
    if (out.nPlace < 0)
        return out;
    out.bFound = true;
    const long i = out.nPlace;
    if (n == 1) {
        out.dSaving = 2.0 * k.C(c, d);
        return out;
    }
    double dBridge;
    if (i == 0) {
        dBridge = k.C(c, At(r, 1));
        out.dSaving = k.C(c, At(r, 0)) + k.D(At(r, 0), At(r, 1)) - dBridge;
    } else if (i == n - 1) {
        dBridge = k.C(c, At(r, n - 2));
        out.dSaving = k.D(At(r, n - 2), At(r, n - 1)) + k.C(c, At(r, n - 1)) - dBridge;
    } else {
        dBridge = k.D(At(r, i - 1), At(r, i + 1));
        out.dSaving = k.D(At(r, i - 1), At(r, i)) + k.D(At(r, i), At(r, i + 1)) - dBridge;
    }
    out.bBridged = Usable(dBridge);
    return out;
}

// A removal that a move may make: the demand is there, the route left
// behind has a path along every leg and the route does not grow.
bool Movable(const Removal& rm)
{
    return rm.bFound && rm.bBridged && rm.dSaving >= -kTol;
}

// The cheapest place for the run src[s .. s+len-1] in route t (centre c),
// run forwards or reversed, its inner legs included.
struct RunPlace {
    bool bFound = false;
    bool bReversed = false;
    double dIncrease = 0.0;
    long nPlace = 0;
};

RunPlace CheapestRunPlace(const CDWordArray& t, const CDWordArray& src, const Matrices& k, long c, long s, long len)
{
    RunPlace out;
    if (s < 0 || len < 1 || src.GetSize() < s + len)
        return out;
    const long f = At(src, s);
    const long l = At(src, s + len - 1);
    double dForwardInner = 0.0;
    for (long x = s; x < s + len - 1; ++x)
        dForwardInner += k.D(At(src, x), At(src, x + 1));
    double dReversedInner = 0.0;
    bool bReversedOk = true;
    for (long x = s + len - 1; x > s; --x) {
        const double v = k.D(At(src, x), At(src, x - 1));
        if (!Usable(v))
            bReversedOk = false;
        dReversedInner += v;
    }
    const BestPlace fwd = CheapestPlace(t, c, f, l, true, k);
    BestPlace rev;
    if (bReversedOk)
        rev = CheapestPlace(t, c, l, f, true, k);
    const double dFwd = fwd.dIncrease + dForwardInner;
    const double dRev = rev.dIncrease + dReversedInner;
    if (fwd.bFound && (!rev.bFound || !(dRev < dFwd - kTol))) {
        out.bFound = true;
        out.dIncrease = dFwd;
        out.nPlace = fwd.nPlace;
    } else if (rev.bFound) {
        out.bFound = true;
        out.bReversed = true;
        out.dIncrease = dRev;
        out.nPlace = rev.nPlace;
    }
    return out;
}

// What taking the run r[s .. s+len-1] out of route r (centre c) saves: the
// legs into, along and out of the run, less the leg that then joins its
// neighbours when the route keeps other demands. bBridged as for one demand.
Removal RemoveRun(const CDWordArray& r, long c, long s, long len, const Matrices& k)
{
    Removal out;
    const long n = r.GetSize();
    if (s < 0 || len < 1 || s + len > n)
        return out;
    out.bFound = true;
    out.nPlace = s;
    const long e = s + len - 1;  // the run's last place
    const double dEnter = s == 0 ? k.C(c, At(r, s)) : k.D(At(r, s - 1), At(r, s));
    const double dLeave = e == n - 1 ? k.C(c, At(r, e)) : k.D(At(r, e), At(r, e + 1));
    double dInner = 0.0;
    for (long x = s; x < e; ++x)
        dInner += k.D(At(r, x), At(r, x + 1));
    double dBridge = 0.0;
    if (n > len) {
        if (s == 0)
            dBridge = k.C(c, At(r, e + 1));
        else if (e == n - 1)
            dBridge = k.C(c, At(r, s - 1));
        else
            dBridge = k.D(At(r, s - 1), At(r, e + 1));
        out.bBridged = Usable(dBridge);
    }
    out.dSaving = dEnter + dLeave + dInner - dBridge;
    return out;
}

// Puts demand d at a place of the target route and takes it out of its source.
void MoveOne(CDWordArray* pRoutes, double* pCosts, long* pAssign, long d, long nSource, const Removal& rm,
             long nTarget, long nPlace, double dIncrease)
{
    pRoutes[nSource].RemoveAt(static_cast<int>(rm.nPlace));
    pCosts[nSource] -= rm.dSaving;
    pRoutes[nTarget].InsertAt(static_cast<int>(nPlace), static_cast<DWORD>(d));
    pCosts[nTarget] += dIncrease;
    pAssign[d] = nTarget;
}

}  // namespace

// ---------------------------------------------------------------------------
// Insertion and removal prices
// ---------------------------------------------------------------------------
double CTvNetworkAnalyst::FindInsertPos(CDWordArray& route, long nCenter, long nDemand, long& nPlace,
                                        tagMTSP* pCenterMtx, tagMTSP* pDemandMtx, long nDemands)
{
    if (!pCenterMtx || !pDemandMtx || nDemands <= 0)
        return -1.0;
    const BestPlace best = CheapestPlace(route, nCenter, nDemand, nDemand, false, {pCenterMtx, pDemandMtx, nDemands});
    if (!best.bFound)
        return -1.0;
    nPlace = best.nPlace;
    return best.dIncrease;
}

double CTvNetworkAnalyst::FindInsertPos(CDWordArray& target, CDWordArray& source, tagMTSP* pCenterMtx,
                                        tagMTSP* pDemandMtx, long nDemands, long nCenter, long nStart, long nLength,
                                        long& nPlace, int& bReversed)
{
    if (!pCenterMtx || !pDemandMtx || nDemands <= 0)
        return -1.0;
    const RunPlace best =
        CheapestRunPlace(target, source, {pCenterMtx, pDemandMtx, nDemands}, nCenter, nStart, nLength);
    if (!best.bFound)
        return -1.0;
    nPlace = best.nPlace;
    bReversed = best.bReversed ? TRUE : FALSE;
    return best.dIncrease;
}

double CTvNetworkAnalyst::GetReduceCost(CDWordArray& route, long nCenter, long nDemand, tagMTSP* pCenterMtx,
                                        tagMTSP* pDemandMtx, long nDemands, long& nPlace)
{
    if (!pCenterMtx || !pDemandMtx || nDemands <= 0)
        return -1.0;
    const Removal rm = RemoveOne(route, nCenter, nDemand, {pCenterMtx, pDemandMtx, nDemands});
    if (!rm.bFound)
        return -1.0;
    nPlace = rm.nPlace;
    return rm.dSaving;
}

// ---------------------------------------------------------------------------
// Assignment and improvement
// ---------------------------------------------------------------------------
int CTvNetworkAnalyst::IniAssign(CDWordArray* pRoutes, tagMTSP* pCenterMtx, tagMTSP* pDemandMtx,
                                 tagDemandNode* pOrder, double* pCosts, long* pAssign, long nCenters, long nDemands)
{
    if (!pRoutes || !pCenterMtx || !pDemandMtx || !pOrder || !pCosts || !pAssign || nCenters <= 0 || nDemands <= 0)
        return FALSE;
    const Matrices k{pCenterMtx, pDemandMtx, nDemands};
    for (long o = 0; o < nDemands; ++o) {
        const long d = pOrder[o].nPos;
        if (d < 0 || d >= nDemands)
            return FALSE;
        if (pAssign[d] >= 0)
            continue;
        long nBest = -1;
        BestPlace best;
        for (long c = 0; c < nCenters; ++c) {
            const BestPlace p = CheapestPlace(pRoutes[c], c, d, d, false, k);
            if (p.bFound && (nBest < 0 || p.dIncrease < best.dIncrease - kTol)) {
                nBest = c;
                best = p;
            }
        }
        if (nBest < 0)
            return FALSE;
        pRoutes[nBest].InsertAt(static_cast<int>(best.nPlace), static_cast<DWORD>(d));
        // A route of one demand runs out to it and back.
        pCosts[nBest] += pRoutes[nBest].GetSize() == 1 ? 2.0 * best.dIncrease : best.dIncrease;
        pAssign[d] = nBest;
    }
    return TRUE;
}

int CTvNetworkAnalyst::GSX(CDWordArray* pRoutes, tagMTSP* pCenterMtx, tagMTSP* pDemandMtx, double* pCosts,
                           long* pAssign, long nCenters, long nDemands)
{
    if (!pRoutes || !pCenterMtx || !pDemandMtx || !pCosts || !pAssign || nCenters <= 0 || nDemands <= 0)
        return FALSE;
    const Matrices k{pCenterMtx, pDemandMtx, nDemands};
    std::vector<tagDemandNode> order(static_cast<size_t>(nCenters));
    auto longest = [&]() {
        for (long c = 0; c < nCenters; ++c)
            order[static_cast<size_t>(c)] = {c, pCosts[c]};
        q_Sort(order.data(), nCenters);
        return order[0].nPos;
    };
    long nLongest = longest();
    std::vector<char> locked(static_cast<size_t>(nCenters), 0);
    locked[static_cast<size_t>(nLongest)] = 1;
    double dMax = pCosts[nLongest];
    for (;;) {
        const CDWordArray& source = pRoutes[nLongest];
        if (source.GetSize() <= 1)
            break;
        // The cheapest insertion of any demand of the longest route into a
        // route that is not locked.
        long nDemand = -1;
        long nTarget = -1;
        BestPlace best;
        for (long x = 0; x < source.GetSize(); ++x) {
            const long d = At(source, x);
            if (!Movable(RemoveOne(source, nLongest, d, k)))
                continue;
            for (long c = 0; c < nCenters; ++c) {
                if (locked[static_cast<size_t>(c)])
                    continue;
                const BestPlace p = CheapestPlace(pRoutes[c], c, d, d, false, k);
                if (p.bFound && (nTarget < 0 || p.dIncrease < best.dIncrease - kTol)) {
                    nDemand = d;
                    nTarget = c;
                    best = p;
                }
            }
        }
        if (nTarget < 0)
            break;
        if (pCosts[nTarget] + best.dIncrease <= dMax - kTol) {
            const Removal rm = RemoveOne(source, nLongest, nDemand, k);
            const double dIncrease = pRoutes[nTarget].GetSize() == 0 ? 2.0 * best.dIncrease : best.dIncrease;
            MoveOne(pRoutes, pCosts, pAssign, nDemand, nLongest, rm, nTarget, best.nPlace, dIncrease);
            const long nNow = longest();
            if (nNow != nLongest) {
                std::fill(locked.begin(), locked.end(), 0);
                locked[static_cast<size_t>(nNow)] = 1;
                nLongest = nNow;
            }
            dMax = pCosts[nLongest];
        } else {
            locked[static_cast<size_t>(nTarget)] = 1;
        }
    }
    return TRUE;
}

int CTvNetworkAnalyst::Adjust(CDWordArray* pRoutes, tagMTSP* pCenterMtx, tagMTSP* pDemandMtx, double* pCosts,
                              long* pAssign, long nCenters, long nDemands)
{
    if (!pRoutes || !pCenterMtx || !pDemandMtx || !pCosts || !pAssign || nCenters <= 0 || nDemands <= 0)
        return FALSE;
    const Matrices k{pCenterMtx, pDemandMtx, nDemands};
    std::vector<tagDemandNode> order(static_cast<size_t>(nCenters));
    for (long c = 0; c < nCenters; ++c)
        order[static_cast<size_t>(c)] = {c, pCosts[c]};
    q_Sort(order.data(), nCenters);
    const long nLocked = order[0].nPos;
    const double dMax = pCosts[nLocked];
    for (;;) {
        bool bMove = false;
        double dBestGain = 0.0;
        long nDemand = -1;
        long nSource = -1;
        long nTarget = -1;
        Removal bestRemoval;
        BestPlace bestPlace;
        double dBestIncrease = 0.0;
        for (long d = 0; d < nDemands; ++d) {
            const long a = pAssign[d];
            if (a < 0 || a >= nCenters || a == nLocked)
                continue;
            const Removal rm = RemoveOne(pRoutes[a], a, d, k);
            if (!Movable(rm) || (bMove && rm.dSaving < dBestGain - kTol))
                continue;
            // Its cheapest insertion into another route that stays below
            // the maximum.
            long nTo = -1;
            BestPlace to;
            double dTo = 0.0;
            for (long c = 0; c < nCenters; ++c) {
                if (c == a || c == nLocked)
                    continue;
                const BestPlace p = CheapestPlace(pRoutes[c], c, d, d, false, k);
                if (!p.bFound)
                    continue;
                const double dIncrease = pRoutes[c].GetSize() == 0 ? 2.0 * p.dIncrease : p.dIncrease;
                if (!(pCosts[c] + dIncrease < dMax - kTol))
                    continue;
                if (nTo < 0 || dIncrease < dTo - kTol) {
                    nTo = c;
                    to = p;
                    dTo = dIncrease;
                }
            }
            if (nTo < 0)
                continue;
            const double dGain = rm.dSaving - dTo;
            if (dGain < kTol)
                continue;
            if (!bMove || dGain > dBestGain + kTol) {
                bMove = true;
                dBestGain = dGain;
                nDemand = d;
                nSource = a;
                nTarget = nTo;
                bestRemoval = rm;
                bestPlace = to;
                dBestIncrease = dTo;
            }
        }
        if (!bMove)
            break;
        MoveOne(pRoutes, pCosts, pAssign, nDemand, nSource, bestRemoval, nTarget, bestPlace.nPlace, dBestIncrease);
    }
    return TRUE;
}

int CTvNetworkAnalyst::AdjustBak(CDWordArray* pRoutes, tagMTSP* pCenterMtx, tagMTSP* pDemandMtx, double* pCosts,
                                 long* pAssign, long nCenters, long nDemands)
{
    if (!pRoutes || !pCenterMtx || !pDemandMtx || !pCosts || !pAssign || nCenters <= 0 || nDemands <= 0)
        return FALSE;
    const Matrices k{pCenterMtx, pDemandMtx, nDemands};
    double dMax = pCosts[0];
    for (long c = 1; c < nCenters; ++c)
        if (pCosts[c] > dMax)
            dMax = pCosts[c];
    long len = 2;
    while (len <= nDemands) {
        bool bMove = false;
        double dBestGain = 0.0;
        long nSource = -1;
        long nTarget = -1;
        Removal bestRemoval;
        RunPlace bestPlace;
        for (long i = 0; i < nCenters; ++i) {
            const CDWordArray& r = pRoutes[i];
            for (long s = 0; s + len <= r.GetSize(); ++s) {
                const Removal rm = RemoveRun(r, i, s, len, k);
                if (!Movable(rm) || (bMove && rm.dSaving < dBestGain + kTol))
                    continue;
                long nTo = -1;
                RunPlace to;
                for (long j = 0; j < nCenters; ++j) {
                    if (j == i)
                        continue;
                    const RunPlace p = CheapestRunPlace(pRoutes[j], r, k, j, s, len);
                    if (!p.bFound || !(pCosts[j] + p.dIncrease <= dMax - kTol))
                        continue;
                    if (nTo < 0 || p.dIncrease < to.dIncrease - kTol) {
                        nTo = j;
                        to = p;
                    }
                }
                if (nTo < 0)
                    continue;
                const double dGain = rm.dSaving - to.dIncrease;
                if (dGain < kTol)
                    continue;
                if (!bMove || dGain > dBestGain + kTol) {
                    bMove = true;
                    dBestGain = dGain;
                    nSource = i;
                    nTarget = nTo;
                    bestRemoval = rm;
                    bestPlace = to;
                }
            }
        }
        if (!bMove) {
            ++len;
            continue;
        }
        // Move the run, reversed when that way in was cheaper.
        CDWordArray& source = pRoutes[nSource];
        CDWordArray run;
        for (long x = 0; x < len; ++x)
            run.Add(source[static_cast<int>(bestRemoval.nPlace + x)]);
        if (bestPlace.bReversed)
            std::reverse(run.begin(), run.end());
        source.RemoveAt(static_cast<int>(bestRemoval.nPlace), static_cast<int>(len));
        pCosts[nSource] -= bestRemoval.dSaving;
        pRoutes[nTarget].InsertAt(static_cast<int>(bestPlace.nPlace), &run);
        pCosts[nTarget] += bestPlace.dIncrease;
        for (long x = 0; x < len; ++x)
            pAssign[At(run, x)] = nTarget;
        Adjust(pRoutes, pCenterMtx, pDemandMtx, pCosts, pAssign, nCenters, nDemands);
        len = 2;
    }
    return TRUE;
}

// ---------------------------------------------------------------------------
// The whole solve
// ---------------------------------------------------------------------------
namespace {

bool SamePoint(const CPoint2D& a, const CPoint2D& b)
{
    return std::fabs(a.x - b.x) < kTol && std::fabs(a.y - b.y) < kTol;
}

// Takes the first entry not taken yet among those around index `at` that
// stand for the same stop; false when all of them are taken.
template <class Entry, class Same>
bool TakeUnused(const std::vector<Entry>& index, std::vector<char>& taken, long at, Same same, long& nPos)
{
    const long n = static_cast<long>(index.size());
    if (at < 0 || at >= n)
        return false;
    while (at > 0 && same(index[static_cast<size_t>(at - 1)]))
        --at;
    for (; at < n && same(index[static_cast<size_t>(at)]); ++at) {
        if (!taken[static_cast<size_t>(at)]) {
            taken[static_cast<size_t>(at)] = 1;
            nPos = index[static_cast<size_t>(at)].nPos;
            return true;
        }
    }
    return false;
}

}  // namespace

int CTvNetworkAnalyst::FindMTSPPath(CDWordArray& centerIDs, CDWordArray& demandIDs, CDWordArray& result,
                                    CArray<double, double>& costs, int bNoBalance, int /*nUnused*/)
{
    return SolveMTSP(&centerIDs, &demandIDs, nullptr, nullptr, result, costs, bNoBalance);
}

int CTvNetworkAnalyst::FindMTSPPath(CPoint2Ds& centers, CPoint2Ds& demands, CDWordArray& result,
                                    CArray<double, double>& costs, int bNoBalance, int /*nUnused*/)
{
    return SolveMTSP(nullptr, nullptr, &centers, &demands, result, costs, bNoBalance);
}

int CTvNetworkAnalyst::GetMTSPViaNode(CDWordArray& nodeIDs)
{
    if (m_ViaNodeIDs.GetSize() == 0)
        return FALSE;
    nodeIDs.Copy(m_ViaNodeIDs);
    return TRUE;
}

int CTvNetworkAnalyst::GetMTSPViaArc(CDWordArray& arcIDs)
{
    if (m_ViaArcIDs.GetSize() == 0)
        return FALSE;
    arcIDs.Copy(m_ViaArcIDs);
    return TRUE;
}

long CTvNetworkAnalyst::OrderMTSPRoute(CDWordArray* pCenterIDs, CDWordArray* pDemandIDs, CPoint2Ds* pCenters,
                                       CPoint2Ds* pDemands, long nCenter, CDWordArray& route, double& dCost)
{
    const long k = route.GetSize();
    std::vector<char> taken(static_cast<size_t>(k), 0);
    CDWordArray reordered;
    if (pCenters) {
        CPoint2Ds stops;
        stops.Add((*pCenters)[static_cast<int>(nCenter)]);
        for (long x = 0; x < k; ++x)
            stops.Add((*pDemands)[static_cast<int>(At(route, x))]);
        stops.Add((*pCenters)[static_cast<int>(nCenter)]);
        dCost = FindTSPPath(stops, 1, 10000, 0);
        if (stops.GetSize() != k + 2)
            return FALSE;
        std::vector<tagPointIndex> index(static_cast<size_t>(k));
        for (long x = 0; x < k; ++x)
            index[static_cast<size_t>(x)] = {static_cast<int32_t>(At(route, x)), (*pDemands)[static_cast<int>(At(route, x))]};
        q_Sort(index.data(), k);
        for (long x = 1; x <= k; ++x) {
            const CPoint2D pnt = stops[static_cast<int>(x)];
            long nPos = -1;
            if (!TakeUnused(index, taken, FindIndex(pnt, index.data(), k),
                            [&](const tagPointIndex& e) { return SamePoint(e.pnt, pnt); }, nPos))
                return FALSE;
            reordered.Add(static_cast<DWORD>(nPos));
        }
    } else {
        CDWordArray stops;
        stops.Add((*pCenterIDs)[static_cast<int>(nCenter)]);
        for (long x = 0; x < k; ++x)
            stops.Add((*pDemandIDs)[static_cast<int>(At(route, x))]);
        stops.Add((*pCenterIDs)[static_cast<int>(nCenter)]);
        dCost = FindTSPPath(stops, 1, 10000, 0);
        if (stops.GetSize() != k + 2)
            return FALSE;
        std::vector<tagIndex> index(static_cast<size_t>(k));
        for (long x = 0; x < k; ++x)
            index[static_cast<size_t>(x)] = {static_cast<int32_t>((*pDemandIDs)[static_cast<int>(At(route, x))]),
                                             static_cast<int32_t>(At(route, x))};
        q_Sort(index.data(), k);
        for (long x = 1; x <= k; ++x) {
            const int32_t nID = static_cast<int32_t>(stops[static_cast<int>(x)]);
            long nPos = -1;
            if (!TakeUnused(index, taken, FindIndex(nID, index.data(), k),
                            [&](const tagIndex& e) { return e.nKey == nID; }, nPos))
                return FALSE;
            reordered.Add(static_cast<DWORD>(nPos));
        }
    }
    route.Copy(reordered);
    return TRUE;
}

int CTvNetworkAnalyst::SolveMTSP(CDWordArray* pCenterIDs, CDWordArray* pDemandIDs, CPoint2Ds* pCenters,
                                 CPoint2Ds* pDemands, CDWordArray& result, CArray<double, double>& routeCosts,
                                 int bNoBalance)
{
    m_ViaArcIDs.RemoveAll();
    m_ViaNodeIDs.RemoveAll();
    const bool bPoints = pCenters != nullptr;
    const long n = bPoints ? pCenters->GetSize() : pCenterIDs->GetSize();
    const long m = bPoints ? pDemands->GetSize() : pDemandIDs->GetSize();
    if (n <= 0 || m <= 0)
        return FALSE;
    // The costs are those of the forward model, whatever an earlier analysis
    // left built.
    RebuildForward();

    // One centre: a single round trip through every demand. The heuristic's
    // order array is already the result's block.
    if (n == 1) {
        CDWordArray order;
        double dCost;
        if (bPoints) {
            CPoint2Ds stops;
            stops.Add((*pCenters)[0]);
            stops.Append(*pDemands);
            dCost = FindTSPPath(stops, order, 1, 1);
        } else {
            CDWordArray stops;
            stops.Add((*pCenterIDs)[0]);
            stops.Append(*pDemandIDs);
            dCost = FindTSPPath(stops, order, 1, 1);
        }
        if (!(dCost > 0.0))
            return FALSE;
        result.Copy(order);
        return TRUE;
    }

    const long nEntries = n * m;
    std::vector<tagMTSP> centerMtx(static_cast<size_t>(nEntries));
    std::vector<tagMTSP> demandMtx(static_cast<size_t>(m * m));
    const int bMatrices = bPoints ? (GetCostMtx(*pCenters, *pDemands, centerMtx.data()) &&
                                     GetCostMtx(*pDemands, demandMtx.data()))
                                  : (GetCostMtx(*pCenterIDs, *pDemandIDs, centerMtx.data()) &&
                                     GetCostMtx(*pDemandIDs, demandMtx.data()));
    if (!bMatrices)
        return FALSE;

    // Each demand's nearest centre among those that reach it. Ordered by
    // column, a demand's n entries stand together, cheapest first; a centre
    // without a path (-1.0) sorts before them and is passed over. A demand
    // that no centre reaches cannot be served.
    q_SortNCost(centerMtx.data(), nEntries);
    std::vector<tagDemandNode> order(static_cast<size_t>(m));
    std::vector<long> nearest(static_cast<size_t>(m), -1);
    for (long d = 0; d < m; ++d) {
        const tagMTSP* group = &centerMtx[static_cast<size_t>(d * n)];
        long e = 0;
        while (e < n && !Usable(group[e].dCost))
            ++e;
        if (e == n)
            return FALSE;
        order[static_cast<size_t>(d)] = {d, group[e].dCost};
        nearest[static_cast<size_t>(d)] = group[e].nSIndex;
    }
    // Farthest first: the demand whose nearest centre is farthest away
    // opens its centre's route.
    q_Sort(order.data(), m);
    std::vector<CDWordArray> routes(static_cast<size_t>(n));
    std::vector<double> costs(static_cast<size_t>(n), 0.0);
    std::vector<long> assign(static_cast<size_t>(m), -1);
    const long nFirst = order[0].nPos;
    const long nFirstCenter = nearest[static_cast<size_t>(nFirst)];
    routes[static_cast<size_t>(nFirstCenter)].Add(static_cast<DWORD>(nFirst));
    costs[static_cast<size_t>(nFirstCenter)] = 2.0 * order[0].dValue;
    assign[static_cast<size_t>(nFirst)] = nFirstCenter;
    q_SortSNIndex(centerMtx.data(), nEntries);

    tagMTSP* pC = centerMtx.data();
    tagMTSP* pD = demandMtx.data();
    if (!IniAssign(routes.data(), pC, pD, order.data(), costs.data(), assign.data(), n, m))
        return FALSE;
    if (!bNoBalance)
        GSX(routes.data(), pC, pD, costs.data(), assign.data(), n, m);

    // Order every route by network cost, building no result: the ordering
    // runs neither write datasets nor keep route lines or via lists. A
    // route's work cost becomes its network cost; an empty route, or one
    // whose run fails, keeps what the work table says of it.
    const int32_t nResultFlag = m_ResultInfo.m_nResultFlag;
    const BOOL bObjectUse = m_bObjectUse;
    m_ResultInfo.m_nResultFlag = 0;
    m_bObjectUse = FALSE;
    for (long c = 0; c < n; ++c) {
        CDWordArray& route = routes[static_cast<size_t>(c)];
        if (route.GetSize() == 0)
            continue;
        double dCost = -1.0;
        OrderMTSPRoute(pCenterIDs, pDemandIDs, pCenters, pDemands, c, route, dCost);
        if (dCost >= 0.0)
            costs[static_cast<size_t>(c)] = dCost;
    }
    m_ResultInfo.m_nResultFlag = nResultFlag;
    m_bObjectUse = bObjectUse;
    m_ViaArcIDs.RemoveAll();
    m_ViaNodeIDs.RemoveAll();

    Adjust(routes.data(), pC, pD, costs.data(), assign.data(), n, m);
    AdjustBak(routes.data(), pC, pD, costs.data(), assign.data(), n, m);

    // The final runs write each route's results and, under MTSP use, its
    // count-prefixed via lists.
    routeCosts.SetSize(static_cast<int>(n));
    if (IsPathGuide())
        RemoveallGuides();
    for (long c = 0; c < n; ++c) {
        CDWordArray& route = routes[static_cast<size_t>(c)];
        result.Add(static_cast<DWORD>(route.GetSize()));
        double dCost = -1.0;
        if (route.GetSize() > 0)
            OrderMTSPRoute(pCenterIDs, pDemandIDs, pCenters, pDemands, c, route, dCost);
        result.Append(route);
        routeCosts[static_cast<int>(c)] = dCost;
    }
    return TRUE;
}
