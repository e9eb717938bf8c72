// Location and allocation: choosing among the candidate centres those that
// together serve the nodes best (a greedy minimum cover and the p-median
// solver), then assigning every node to its cheapest chosen centre and
// writing the allocation-nodes and allocation-centres datasets.
#include "network/TvNetworkAnalyst.h"

#include "datamodel/TvDataSource.h"
#include "datamodel/TvEngToolKit.h"
#include "datamodel/TvFieldInfo.h"
#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"
#include "datamodel/TvWriteTransaction.h"
#include "tvbase/TvErrorMsg.h"
#include "tvbase/TvPMedian.h"
#include "tvgeom/ElemDatasetInfo.h"
#include "vector/DatasetVector.h"
#include "vector/TvVectorWork.h"

#include <algorithm>
#include <vector>

namespace {

// Marks a node that a centre does not reach. The tests ask for a cost below this number, so a real
// cost at or above it would also count as not served. The matrices here have one row per centre
// and one column per node slot: the cost of centre c for node j is at c * d + j.
constexpr double kUnserved = 10000000.0;
constexpr unsigned int kBadType = 13190;
constexpr unsigned int kNoCandidates = 13192;
constexpr unsigned int kTooFewCandidates = 13193;

using CoverSets = CArray<CArray<long, long>, CArray<long, long>&>;

// Zeroes, in every row, each column that one of the rows in fixed serves.
void ZeroFixedColumns(double* pMatrix, long n, long d, const std::vector<long>& fixed)
{
    // Once a fixed centre serves a node, the solver should gain nothing by serving it again, so
    // the column costs zero in every row. With fixed costs (4, unserved, 9) columns 0 and 2 become
    // zero and column 1 keeps its costs. The real costs are overwritten, so callers refill the
    // matrix with GetLocationMtx before they read costs from it.
    for (long j = 0; j < d; ++j) {
        bool bServed = false;
        for (long f : fixed)
            if (pMatrix[f * d + j] < kUnserved) {
                bServed = true;
                break;
            }
        if (bServed)
            for (long r = 0; r < n; ++r)
                pMatrix[r * d + j] = 0.0;
    }
}

// The p-median choice among the rows that are not fixed: a matrix of those
// rows alone goes to the solver (so that it never picks a fixed centre a
// second time) and its answer is mapped back to centre positions.
bool SolveFree(const double* pMatrix, long n, long d, long p, const std::vector<long>& fixed,
               std::vector<long>& chosen)
{
    chosen.clear();
    std::vector<long> free;
    for (long r = 0; r < n; ++r)
        if (std::find(fixed.begin(), fixed.end(), r) == fixed.end())
            free.push_back(r);
    // The solver is asked only for at least one centre and for no more than there are free rows.
    if (p < 1 || p > static_cast<long>(free.size()))
        return false;
    std::vector<double> sub(free.size() * static_cast<size_t>(d));
    // Rows are copied without gaps, so row k of the small matrix is centre free[k].
    for (size_t k = 0; k < free.size(); ++k)
        std::copy_n(pMatrix + free[k] * d, d, sub.begin() + static_cast<std::ptrdiff_t>(k * static_cast<size_t>(d)));
    CDWordArray rows;
    CTvPMedian::PMedianProcess(sub.data(), d, static_cast<long>(free.size()), p, rows);
    // With five centres and 1 and 3 fixed, free is {0, 2, 4}; an answer of row 1 then means centre
    // 2.
    for (int i = 0; i < rows.GetSize(); ++i)
        chosen.push_back(free[rows[i]]);
    return !chosen.empty();
}

// Whether every column has some chosen row serving it.
bool CoversAll(const double* pMatrix, long d, const std::vector<long>& chosen)
{
    // No centres never count as a cover, even when there are no columns to serve.
    if (chosen.empty())
        return false;
    // The matrix must hold the real costs here: a column set to zero by ZeroFixedColumns would
    // look served by any row.
    for (long j = 0; j < d; ++j) {
        bool bServed = false;
        for (long r : chosen)
            if (pMatrix[r * d + j] < kUnserved) {
                bServed = true;
                break;
            }
        if (!bServed)
            return false;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// The location matrix
// ---------------------------------------------------------------------------
int CTvNetworkAnalyst::GetLocationMtx(double* pMatrix)
{
    // Fills the whole matrix from the current centres and demands, so it also serves to restore
    // one that was zeroed. The caller provides room for centres times demands values.
    const long d = m_NodeDemands.GetSize();
    for (long c = 0; c < m_Centers.GetSize(); ++c) {
        double* row = pMatrix + c * d;
        // A centre of type CenterNone is not searched. Its row is unserved throughout, so it can
        // never win a node in the assignment.
        if (m_Centers[c].nType != CenterNone)
            AllocateSingleCenter(c, row);
        else
            std::fill_n(row, d, kUnserved);
    }
    return TRUE;
}

// ---------------------------------------------------------------------------
// Location and allocation
// ---------------------------------------------------------------------------
int CTvNetworkAnalyst::LocateAllocate(TvLocateAllocateType nType, long nWanted, CDWordArray& chosenIDs, int bDirection,
                                      int /*nUnused*/)
{
    // Checks the request, builds the cost matrix and leaves the choice and the writing to
    // LocateMaxCover. Zero is a valid number of centres: it asks for the number to be worked out.
    if (nWanted < 0) {
        CString strWanted;
        strWanted.Format("%ld", nWanted);
        LogArgument(kBadType, strWanted);
        return FALSE;
    }
    const long n = m_Centers.GetSize();
    if (n == 0) {
        PostError(kNoCandidates, __LINE__);
        return FALSE;
    }
    if (n < nWanted) {
        PostError(kTooFewCandidates, __LINE__);
        return FALSE;
    }
    FacilityDirection(bDirection);
    const long d = m_NodeDemands.GetSize();
    // This refusal posts no message. It also catches demands that were never created, since n is
    // at least 1 here.
    if (d < n)
        return FALSE;
    if (nType < LocateAllocateType1 || nType > LocateAllocateType4) {
        PostError(kBadType, __LINE__);
        return FALSE;
    }
    std::vector<double> matrix(static_cast<size_t>(n) * static_cast<size_t>(d), -1.0);
    // The cover sets of this location run in the caller's direction.
    m_nCoverDirection = bDirection;
    // The rows have to be filled before the choice, because both the solver and the final
    // assignment read them.
    GetLocationMtx(matrix.data());
    const int bResult = LocateMaxCover(matrix.data(), nWanted, chosenIDs);
    // The direction is a member that CalculateMinControls reads, so it is put back to 1 for covers
    // that are run outside a location.
    m_nCoverDirection = 1;
    return bResult;
}

int CTvNetworkAnalyst::LocateMaxCover(double* pMatrix, long nWanted, CDWordArray& chosenIDs)
{
    // Chooses centre positions in one of four ways, then reports their ids and assigns the nodes.
    // With six centres, two of them fixed: 6 wanted takes all, 1 or 2 takes both fixed ones, 3
    // runs the greedy cover, and 4 or 5 has the solver add 2 or 3 free centres.
    if (nWanted == 0)
        return LocateMaxCover(pMatrix, chosenIDs);
    const long n = m_Centers.GetSize();
    const long d = m_NodeDemands.GetSize();
    CDWordArray positions;
    chosenIDs.RemoveAll();
    std::vector<long> fixed;
    for (long c = 0; c < n; ++c)
        if (m_Centers[c].nType == CenterFixed)
            fixed.push_back(c);
    const long k = static_cast<long>(fixed.size());

    if (nWanted == n) {
        for (long c = 0; c < n; ++c)
            positions.Add(static_cast<DWORD>(c));
    } else if (k >= nWanted) {
        // All fixed centres are kept, so the result can hold more centres than were wanted.
        for (long f : fixed)
            positions.Add(static_cast<DWORD>(f));
    } else if (k + 1 == nWanted) {
        // The greedy cover takes the fixed centres first, which leaves room for one more. It stops
        // early when the fixed ones already reach every node.
        if (CalculateMinControls(nWanted, positions) < 0)
            return FALSE;
    } else {
        if (k > 0)
            ZeroFixedColumns(pMatrix, n, d, fixed);
        std::vector<long> chosen;
        // The fixed centres are left out of both the count and the candidates; they are added to
        // the answer afterwards.
        if (!SolveFree(pMatrix, n, d, nWanted - k, fixed, chosen))
            return FALSE;
        for (long c : chosen)
            positions.Add(static_cast<DWORD>(c));
        for (long f : fixed)
            positions.Add(static_cast<DWORD>(f));
        // The zeroed columns hold no costs: the assignment needs them back.
        if (k > 0)
            GetLocationMtx(pMatrix);
    }
    // The caller gets node ids, while the assignment needs positions, since these select the
    // matrix rows and the entries of m_Centers.
    for (int i = 0; i < positions.GetSize(); ++i)
        chosenIDs.Add(static_cast<DWORD>(m_Centers[static_cast<long>(positions[i])].nNodeID));
    return AllocateFixedCenters(pMatrix, positions);
}

int CTvNetworkAnalyst::LocateMaxCover(double* pMatrix, CDWordArray& chosenIDs)
{
    const long n = m_Centers.GetSize();
    const long d = m_NodeDemands.GetSize();
    std::vector<long> fixed;
    for (long c = 0; c < n; ++c)
        if (m_Centers[c].nType == CenterFixed)
            fixed.push_back(c);
    const long k = static_cast<long>(fixed.size());
    CDWordArray cover;
    // The greedy cover gives a number of centres to start from. It is -1 when no cover was found,
    // and otherwise at least 1.
    const long c = CalculateMinControls(n, cover);
    if (c < 0)
        return FALSE;
    // The cover added nothing to the fixed centres, so they are the whole answer and go straight
    // to the assignment.
    if (c == k) {
        CDWordArray positions;
        chosenIDs.RemoveAll();
        for (long f : fixed) {
            positions.Add(static_cast<DWORD>(f));
            chosenIDs.Add(static_cast<DWORD>(m_Centers[f].nNodeID));
        }
        return AllocateFixedCenters(pMatrix, positions);
    }
    // The count passed on is at least 1, so the other overload does not treat it as zero and call
    // back here.
    if (c <= k + 2)
        return LocateMaxCover(pMatrix, c, chosenIDs);

    // Fewer centres than the greedy cover may still reach every node.
    long r = c;
    // Lowers the count while the solver's choice still reaches every node, and steps back by one
    // at the first count that fails; smaller counts are then not tried. With no fixed centres and
    // a cover of 5, success at 4 and failure at 3 gives 4.
    for (;;) {
        --r;
        // At least one free centre must remain for the solver. With one fixed centre the lowest
        // count tried is 2; reaching 1 steps back to 2.
        if (r - k < 1) {
            ++r;
            break;
        }
        // The columns are zeroed again on each pass, because the matrix is refilled before the
        // cover test.
        if (k > 0)
            ZeroFixedColumns(pMatrix, n, d, fixed);
        std::vector<long> chosen;
        const bool bSolved = SolveFree(pMatrix, n, d, r - k, fixed, chosen);
        if (k > 0) {
            chosen.insert(chosen.end(), fixed.begin(), fixed.end());
            // The cover test has to see the fixed centres and the real costs, so both are put back
            // before it.
            GetLocationMtx(pMatrix);
        }
        if (!bSolved || !CoversAll(pMatrix, d, chosen)) {
            ++r;
            break;
        }
    }
    // The loop settled only the number. This call makes the choice again for that number, then
    // reports and assigns it.
    return LocateMaxCover(pMatrix, r, chosenIDs);
}

// ---------------------------------------------------------------------------
// Greedy covers
// ---------------------------------------------------------------------------
bool CTvNetworkAnalyst::BuildCoverSets(CoverSets& sets, int bDirection)
{
    const long n = m_Centers.GetSize();
    // The chosen marks follow the centre list as it is now.
    m_CenterChosen.SetSize(n);
    // Needs centres, demands and the marks made by AllocatePreprocessing; without any one of them
    // both greedy covers end with -1.
    if (m_CenterChosen.GetSize() == 0 || m_NodeAllocated.GetSize() == 0 || m_NodeDemands.GetSize() == 0)
        return false;
    // Marks left by an earlier allocation or cover would stop every search
    // at its centre's own node.
    std::fill_n(m_NodeAllocated.GetData(), m_NodeAllocated.GetSize(), 0);
    sets.SetSize(n);
    for (long c = 0; c < n; ++c) {
        // The set is emptied first, so a centre whose search fails covers no node.
        sets[c].RemoveAll();
        // The search result is in a member that the searches share, so it is copied out before the
        // next centre runs.
        if (Allocate(AllocateTypeNode, c, bDirection))
            sets[c].Copy(m_AllocatedNodes);
    }
    // The greedy covers use this same array to mark what they have reached, so the marks of the
    // searches must not remain in it.
    std::fill_n(m_NodeAllocated.GetData(), m_NodeAllocated.GetSize(), 0);
    std::fill_n(m_CenterChosen.GetData(), n, 0);
    return true;
}

namespace {

// The number of nodes of a set that are still unmarked.
long Uncovered(const CArray<long, long>& set, const BYTE* marks, long nMarks)
{
    long count = 0;
    for (int i = 0; i < set.GetSize(); ++i) {
        const long v = set[i];
        // A position outside the marks is ignored, here and in Mark, so a gain counts only nodes
        // that marking can cover.
        if (v >= 0 && v < nMarks && !marks[v])
            ++count;
    }
    return count;
}

void Mark(const CArray<long, long>& set, BYTE* marks, long nMarks)
{
    for (int i = 0; i < set.GetSize(); ++i) {
        const long v = set[i];
        if (v >= 0 && v < nMarks)
            marks[v] = 1;
    }
}

// An empty table has nothing unmarked, which ends the greedy loops at once.
bool AnyUnmarked(const BYTE* marks, long nMarks) { return std::find(marks, marks + nMarks, 0) != marks + nMarks; }

}  // namespace

long CTvNetworkAnalyst::CalculateMinControls(long nMax, CDWordArray& centerPositions)
{
    // Takes the fixed centres, then repeatedly the candidate that reaches most unmarked nodes. It
    // returns the number taken, or -1. The marks of the reached nodes and chosen centres stay in
    // the members afterwards.
    centerPositions.RemoveAll();
    CoverSets sets;
    if (!BuildCoverSets(sets, m_nCoverDirection))
        return -1;
    const long n = m_Centers.GetSize();
    BYTE* marks = m_NodeAllocated.GetData();
    const long nMarks = m_NodeAllocated.GetSize();
    std::vector<bool> dropped(static_cast<size_t>(n), false);
    for (long c = 0; c < n; ++c) {
        if (m_Centers[c].nType != CenterFixed)
            continue;
        // Fixed centres are taken whatever nMax says, and their nodes are marked first so that the
        // candidates are judged only on what is left.
        Mark(sets[c], marks, nMarks);
        m_CenterChosen[c] = 1;
        dropped[static_cast<size_t>(c)] = true;
        centerPositions.Add(static_cast<DWORD>(c));
    }
    // The loop also ends at the limit, so a positive result does not by itself mean that every
    // node is reached.
    while (AnyUnmarked(marks, nMarks) && centerPositions.GetSize() < nMax) {
        long best = -1, bestGain = -1;
        for (long c = 0; c < n; ++c) {
            if (dropped[static_cast<size_t>(c)] || m_Centers[c].nType == CenterFixed)
                continue;
            const long gain = Uncovered(sets[c], marks, nMarks);
            // Only a strictly larger gain replaces the best so far, so the earliest centre wins a
            // tie: gains of 4, 6 and 6 pick the second centre.
            if (best < 0 || gain > bestGain) {
                best = c;
                bestGain = gain;
            }
        }
        // Nodes remain that no candidate can reach. The list is emptied, fixed centres included,
        // so that the result is -1 and not a partial cover.
        if (best < 0 || bestGain <= 0) {
            centerPositions.RemoveAll();
            break;
        }
        Mark(sets[best], marks, nMarks);
        m_CenterChosen[best] = 1;
        dropped[static_cast<size_t>(best)] = true;
        centerPositions.Add(static_cast<DWORD>(best));
    }
    return centerPositions.GetSize() > 0 ? centerPositions.GetSize() : -1;
}

long CTvNetworkAnalyst::CalculateMinControls(CDWordArray& centerIDs)
{
    CoverSets sets;
    // This overload always searches in direction 1, not in the direction of the current location.
    // It has no limit on the number of centres and returns node ids instead of positions.
    if (!BuildCoverSets(sets, 1)) {
        centerIDs.RemoveAll();
        return -1;
    }
    const long n = m_Centers.GetSize();
    BYTE* marks = m_NodeAllocated.GetData();
    const long nMarks = m_NodeAllocated.GetSize();
    std::vector<bool> dropped(static_cast<size_t>(n), false);
    // Ids already in the list stay there and count in the result: two present and three added give
    // 5. A failed cover empties the list, these ids included.
    const int nStart = centerIDs.GetSize();
    // Marks, chosen flag, dropped flag and id list change together here. Omitting the dropped flag
    // would leave the centre among the candidates.
    const auto take = [&](long c) {
        Mark(sets[c], marks, nMarks);
        m_CenterChosen[c] = 1;
        dropped[static_cast<size_t>(c)] = true;
        centerIDs.Add(static_cast<DWORD>(m_Centers[c].nNodeID));
    };
    for (long c = 0; c < n; ++c)
        if (m_Centers[c].nType == CenterFixed)
            take(c);
    std::vector<BYTE> scratch;
    // The candidate that covers most of what is left, strictly more
    // replacing an earlier one; -1 when none is left.
    const auto bestOf = [&](const BYTE* pMarks, long& gainOut) {
        // The marks are a parameter so that the same search can run on the real marks and on the
        // scratch copy of the step ahead.
        long best = -1;
        gainOut = -1;
        for (long c = 0; c < n; ++c) {
            if (dropped[static_cast<size_t>(c)] || m_Centers[c].nType == CenterFixed)
                continue;
            const long gain = Uncovered(sets[c], pMarks, nMarks);
            if (best < 0 || gain > gainOut) {
                best = c;
                gainOut = gain;
            }
        }
        return best;
    };
    bool bFailed = false;
    while (AnyUnmarked(marks, nMarks)) {
        long gain = 0;
        const long b = bestOf(marks, gain);
        if (b < 0 || gain <= 0) {
            bFailed = true;
            break;
        }
        const long nLeft = static_cast<long>(std::count(marks, marks + nMarks, 0));
        // When b alone reaches everything left, it has to be taken now. The step ahead would find
        // nothing left to gain and report a failure.
        if (gain == nLeft) {
            take(b);
            continue;
        }
        // One step ahead: with b taken, the centre that then covers most of
        // what is still left is taken instead of b.
        scratch.assign(marks, marks + nMarks);
        // Say nodes 0 to 5 are left, b reaches 0 to 3 and a reaches 3 to 5. With b marked in the
        // scratch copy a gains 4 and 5, so a is taken. The next round leaves 0 to 2, which b
        // reaches entirely, so b is taken then.
        Mark(sets[b], scratch.data(), nMarks);
        // b is set aside only for this search, so that it cannot be its own successor. Afterwards
        // it is a candidate again, as it has not been taken.
        dropped[static_cast<size_t>(b)] = true;
        long next = 0;
        const long a = bestOf(scratch.data(), next);
        dropped[static_cast<size_t>(b)] = false;
        // Nodes would remain after b, as its gain was below nLeft. If no other candidate reaches
        // any of them, the cover cannot be completed.
        if (a < 0 || next <= 0) {
            bFailed = true;
            break;
        }
        take(a);
    }
    if (bFailed) {
        centerIDs.RemoveAll();
        return -1;
    }
    // The result is -1 also when no centre was added, in which case the list keeps the ids it came
    // with.
    const long nAdded = centerIDs.GetSize() - nStart;
    return nAdded > 0 ? centerIDs.GetSize() : -1;
}

// ---------------------------------------------------------------------------
// Assigning the nodes and writing the results
// ---------------------------------------------------------------------------
int CTvNetworkAnalyst::AllocateFixedCenters(double* pMatrix, CDWordArray& chosenPositions)
{
    // Gives each node to the cheapest of the chosen centres, sums up per centre, and writes the
    // datasets that were asked for. The matrix must hold real costs, not zeroed columns.
    const long nChosen = chosenPositions.GetSize();
    const long d = m_NodeDemands.GetSize();
    if (!pMatrix || nChosen == 0 || d == 0)
        return FALSE;
    // With neither dataset wanted the assignment has no reader, so it is left out and the call
    // still succeeds.
    if (!IsLocationNodes() && !IsLocationCenters())
        return TRUE;
    struct CentreTotals {
        double dCost = 0.0;
        long nNodes = 0;
        double dDemand = 0.0;
    };
    std::vector<CentreTotals> totals(static_cast<size_t>(nChosen));
    // Holds an index into chosenPositions, not a position in m_Centers; -1 stands for a node that
    // no chosen centre serves.
    std::vector<long> serving(static_cast<size_t>(d), -1);
    std::vector<double> costs(static_cast<size_t>(d), -1.0);
    for (long i = 0; i < d; ++i) {
        long best = -1;
        double bestCost = kUnserved;
        for (long k = 0; k < nChosen; ++k) {
            // With chosen positions {4, 1} and ten nodes, node 3 compares entries 43 and 13. Costs
            // of 7.5 and 6 give it index 1, which is centre position 1. On equal costs the centre
            // that comes first in chosenPositions keeps the node.
            const double v = pMatrix[static_cast<long>(chosenPositions[k]) * d + i];
            if (v < bestCost) {
                bestCost = v;
                best = k;
            }
        }
        if (best < 0)
            continue;
        serving[static_cast<size_t>(i)] = best;
        costs[static_cast<size_t>(i)] = bestCost;
        CentreTotals& t = totals[static_cast<size_t>(best)];
        t.dDemand += m_NodeDemands[i];
        t.nNodes += 1;
        // The cost is added once per node and is not multiplied by the node's demand.
        t.dCost += bestCost;
    }
    if (!m_pOutputDataSource)
        return TRUE;

    tv::WriteTransaction trans(m_pOutputDataSource);
    CTvQueryDef def;
    def.m_lOptions = CTvQueryDef::QueryOptionAttributes;
    if (IsLocationNodes()) {
        CDatasetVector* pNodes = FindOrMakeResultDataset(m_ResultInfo.m_strAllocateNodesName,
                                                         CElemDatasetInfo::Tabular, "AllocateNodes_",
                                                         &m_ResultInfo.m_strAllocateNodesName);
        if (!pNodes)
            return FALSE;
        CTvEngToolKit::CreateValidField(pNodes, "NodeID", dbLong, 4, 0);
        CTvEngToolKit::CreateValidField(pNodes, "CenterID", dbLong, 4, 0);
        CTvEngToolKit::CreateValidField(pNodes, "Cost", dbDouble, 8, 0);
        tv::HeldRecordset rs(pNodes, pNodes->Query(def));
        if (!rs)
            return FALSE;
        for (long i = 0; i < d; ++i) {
            if (rs->AddNew(nullptr, FALSE) < 0)
                continue;
            const long k = serving[static_cast<size_t>(i)];
            // Every node slot gets a row. One that is not served is written with -1 as both centre
            // and cost.
            const long nCentre = k < 0 ? -1 : m_Centers[static_cast<long>(chosenPositions[k])].nNodeID;
            // The demand table can be longer than the node table, since NodeSlots takes the larger
            // count. Slots without a node id are written as -1.
            rs->SetFieldValue("NodeID", COleVariant(static_cast<long>(i < m_NodeIDs.GetSize() ? m_NodeIDs[i] : -1)));
            rs->SetFieldValue("CenterID", COleVariant(nCentre));
            rs->SetFieldValue("Cost", COleVariant(costs[static_cast<size_t>(i)]));
            rs->Update();
        }
        // The recordset is released before the dataset it belongs to is saved and closed.
        rs.Release();
        pNodes->SaveInfo();
        pNodes->Close();
    }
    if (IsLocationCenters()) {
        CDatasetVector* pCentres = FindOrMakeResultDataset(m_ResultInfo.m_strAllocateCentersName,
                                                           CElemDatasetInfo::Tabular, "AllocateCenters_",
                                                           &m_ResultInfo.m_strAllocateCentersName);
        if (!pCentres)
            return FALSE;
        // A configured name that the name rules refuse (a reserved word such
        // as "Resource") is kept under the valid name it is repaired to. A
        // name left empty (the default) asks for no field: none is made and
        // its values are not written.
        const CString* const settings[] = {&m_strCenterIDField, &m_strCenterCandidateField,
                                           &m_strCenterResourceField, &m_strCenterMaxImpedanceField};
        // settings, types, stored and the values written below are parallel arrays, so a change of
        // order in one has to be made in all four.
        const short types[] = {dbLong, dbLong, dbDouble, dbDouble};
        CString stored[4];
        for (int f = 0; f < 4; ++f) {
            if (settings[f]->IsEmpty())
                continue;
            stored[f] = MakeResultField(pCentres, *settings[f], types[f], types[f] == dbLong ? 4 : 8);
            // A field that was named but cannot be made ends the call with FALSE. The nodes
            // dataset has been filled by then if it was wanted.
            if (stored[f].IsEmpty())
                return FALSE;
        }
        CTvEngToolKit::CreateValidField(pCentres, "AltCost", dbDouble, 8, 0);
        CTvEngToolKit::CreateValidField(pCentres, "AltDemand", dbLong, 4, 0);
        CTvEngToolKit::CreateValidField(pCentres, "AltResource", dbDouble, 8, 0);
        CTvEngToolKit::CreateValidField(pCentres, "AveCost", dbDouble, 8, 0);
        tv::HeldRecordset rs(pCentres, pCentres->Query(def));
        if (!rs)
            return FALSE;
        for (long k = 0; k < nChosen; ++k) {
            if (rs->AddNew(nullptr, FALSE) < 0)
                continue;
            const tagCenterNode& c = m_Centers[static_cast<long>(chosenPositions[k])];
            const CentreTotals& t = totals[static_cast<size_t>(k)];
            const COleVariant values[] = {COleVariant(c.nNodeID), COleVariant(static_cast<long>(c.nType)),
                                          COleVariant(c.dResource), COleVariant(c.dMaxImpedance)};
            for (int f = 0; f < 4; ++f)
                if (!stored[f].IsEmpty())
                    rs->SetFieldValue(stored[f], values[f]);
            // Three nodes with costs 2, 3 and 7 and demands 10, 0 and 5 give AltCost 12, AltDemand
            // 3, AltResource 15 and AveCost 4. AltDemand is the number of nodes served, while the
            // summed demand goes into AltResource.
            rs->SetFieldValue("AltCost", COleVariant(t.dCost));
            rs->SetFieldValue("AltDemand", COleVariant(t.nNodes));
            rs->SetFieldValue("AltResource", COleVariant(t.dDemand));
            // A centre that serves no node has no mean cost: 0.
            rs->SetFieldValue("AveCost", COleVariant(t.nNodes > 0 ? t.dCost / t.nNodes : 0.0));
            rs->Update();
        }
        rs.Release();
        pCentres->SaveInfo();
        pCentres->Close();
    }
    return TRUE;
}

int CTvNetworkAnalyst::LocateMinCost(double*, long, CDWordArray&) { return FALSE; }
int CTvNetworkAnalyst::LocateMinPowerCost(double*, long, CDWordArray&) { return FALSE; }
int CTvNetworkAnalyst::LocateMaxAttend(double*, long, CDWordArray&) { return FALSE; }
