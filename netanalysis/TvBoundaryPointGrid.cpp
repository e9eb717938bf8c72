// The grid of point buckets that pairs the coincident boundary nodes of the
// sheets of a multi-sheet network.
//
// Pairing visits the cells in index order and, for each, the cells around
// it (the fixed order of kNeighbours), and reports every point of the cell,
// in chain order, with every point of the neighbour, in chain order, that
// lies on another sheet within the tolerance. The result is exactly what
// comparing the two chains point by point gives, but found faster:
//  - a cell whose points all lie on one sheet pairs nothing with itself or
//    with a neighbour of that same sheet, and a neighbour whose points lie
//    farther than the tolerance from the cell's points pairs nothing; both
//    are told from the summaries Insert keeps, without reading a point;
//  - a cell that must be compared is read once into an array sorted by x,
//    and two such arrays are swept side by side, so that only points whose
//    x lie within the tolerance are measured; the pairs a sweep finds are
//    put back into chain order before they are reported.
// Most cells of a river network lie inside one sheet, so only the cells
// along sheet boundaries are ever read.
#include "netanalysis/TvBoundaryPointGrid.h"

#include "afx/OleVariant.h"
#include "datamodel/TvFieldInfo.h"
#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"
#include "network/TvNetworkValues.h"
#include "tvbase/TvOperator.h"
#include "tvgeom/ElemDatasetInfo.h"
#include "tvgeom/ElemGeometry.h"
#include "tvgeom/GeoPoint.h"
#include "vector/DatasetVector.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <new>

namespace {

// The most cells a grid gets: rows and columns are the integer square root
// of the point count, capped so.
const long kMaxCells = 10000;
// A cell side or a tolerance this close to 0 counts as 0.
const double kZero = 1e-10;
// The first block of points holds at most this many (a grid sized for more
// takes further blocks as the points come), later blocks this many.
const long kMaxFirstBlock = 1L << 20;
const long kBlock = 1L << 16;
// Summary sheet values: a cell without points, a cell with points of
// several sheets.
const long kNoSheet = -1;
const long kMixedSheets = -2;

// The cells around a cell, itself last, in the order their pairs are
// reported: (row offset, column offset).
const int kNeighbours[9][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}, {0, 0}};

// The integer part of the square root of n (n >= 0).
long IntegerSqrt(long n)
{
    long r = static_cast<long>(std::sqrt(static_cast<double>(n)));
    while (r > 0 && r * r > n)
        --r;
    while ((r + 1) * (r + 1) <= n)
        ++r;
    return r;
}

// The position of a coordinate along an axis, clamped into 0 .. nCount - 1.
long CellOf(double dOffset, double dSide, long nCount)
{
    const double d = dOffset / dSide;
    if (!(d > 0.0))
        return 0;
    if (d >= static_cast<double>(nCount))
        return nCount - 1;
    return std::min(static_cast<long>(d), nCount - 1);
}

// How many cells away along an axis a point within dWithin of another can
// lie (at least 1, at most nCount). The margin covers the rounding of the
// cell positions near a cell edge.
long ReachOf(double dWithin, double dSide, long nCount)
{
    const double q = dWithin / dSide + 1e-9;
    if (!(q < static_cast<double>(nCount)))
        return nCount;
    return static_cast<long>(q) + 1;
}

// The column of a field in a recordset's field list (case ignored); -1
// when it is not listed.
long ColumnOf(CTvRecordset* rs, const CString& strName)
{
    CTvFieldInfos infos;
    if (!rs->GetFieldInfos(infos, 4))
        return -1;
    for (int i = 0; i < infos.GetSize(); ++i)
        if (infos[i].m_strName.CompareNoCase(strName) == 0)
            return i;
    return -1;
}

// Reads the node points of one sheet into the grid: every record whose
// geometry is a point gives its point with the sheet index and the value of
// the node-ID field. FALSE when the node dataset cannot be opened or
// queried.
BOOL ReadNodes(BoundaryPointGrid& grid, CDatasetVector* pNodes, long nSheet, const CString& strNodeIDField)
{
    const BOOL bOpened = pNodes->IsOpen() ? FALSE : TRUE;
    if (bOpened)
        pNodes->Open();
    if (!pNodes->IsOpen())
        return FALSE;
    CTvQueryDef def;
    def.m_nQueryType = CTvQueryDef::QueryGeneral;
    def.m_lOptions = CTvQueryDef::QueryOptionGeometry | CTvQueryDef::QueryOptionAttributes;
    CTvRecordset* rs = pNodes->Query(def);
    if (!rs) {
        if (bOpened)
            pNodes->Close();
        return FALSE;
    }
    if (!rs->IsBOF()) {
        const long nColumn = ColumnOf(rs, strNodeIDField);
        CElemGeometry* pGeo = nullptr;
        COleVariant value;
        CPoint2D pnt;
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
            if (!rs->GetGeometry(pGeo) || !pGeo || pGeo->GetType() != CTvElement::GeoPoint)
                continue;
            if (!static_cast<const CGeoPoint*>(pGeo)->GetPoint(pnt))
                continue;
            value.Clear();
            if (nColumn >= 0)
                rs->GetFieldValue(nColumn, value);
            else
                rs->GetFieldValue(strNodeIDField, value);
            grid.Insert(pnt, nSheet, static_cast<long>(tv::net::ToID(value)));
        }
        delete pGeo;
    }
    pNodes->ReleaseRecordset(rs);
    if (bOpened)
        pNodes->Close();
    return TRUE;
}

}  // namespace

// ---------------------------------------------------------------------------
// Life cycle
// ---------------------------------------------------------------------------
BoundaryPointGrid::~BoundaryPointGrid() { Clear(); }

void BoundaryPointGrid::BlockDeleter::operator()(BoundaryPoint* p) const { ::operator delete(p); }

void BoundaryPointGrid::Clear()
{
    delete[] m_pCells;
    delete[] m_pTails;
    delete[] m_pSummaries;
    m_pCells = nullptr;
    m_pTails = nullptr;
    m_pSummaries = nullptr;
    // Every chain's points live in the blocks.
    std::vector<Block>().swap(m_blocks);
    std::vector<unsigned int>().swap(m_pointCells);
    m_nBlockUsed = 0;
    m_nExpected = 0;
    m_nRows = -1;
    m_nColumns = -1;
    m_dCellHeight = -1.0;
    m_dCellWidth = -1.0;
    m_dTolerance = -1.0;
    m_rcBounds = CRect2D();
}

BOOL BoundaryPointGrid::Size(const CRect2D& bounds, long nPoints, double dTolerance)
{
    Clear();
    if (nPoints <= 0 || bounds.IsRectEmpty())
        return FALSE;
    const long nSide = std::max(1L, IntegerSqrt(std::min(nPoints, kMaxCells)));
    const long nCells = nSide * nSide;
    m_pCells = new BoundaryPoint*[static_cast<size_t>(nCells)]();
    m_pTails = new BoundaryPoint*[static_cast<size_t>(nCells)]();
    m_pSummaries = new CellSummary[static_cast<size_t>(nCells)];
    for (long i = 0; i < nCells; ++i)
        m_pSummaries[i] = CellSummary{0.0, 0.0, 0.0, 0.0, kNoSheet, 0};
    m_nRows = nSide;
    m_nColumns = nSide;
    m_rcBounds = bounds;
    m_dCellHeight = bounds.Height() / static_cast<double>(m_nRows);
    m_dCellWidth = bounds.Width() / static_cast<double>(m_nColumns);
    m_dTolerance = dTolerance;
    m_nExpected = nPoints;
    return TRUE;
}

// ---------------------------------------------------------------------------
// Filling
// ---------------------------------------------------------------------------
BOOL BoundaryPointGrid::Build(const CArray<CDatasetVector*, CDatasetVector*>& sheets, const CString& strNodeIDField)
{
    Clear();
    const int nSheets = sheets.GetSize();
    CRect2D bounds;
    bool bFirst = true;
    long long nNodes = 0;
    for (int i = 0; i < nSheets; ++i) {
        CDatasetVector* pSheet = sheets[i];
        if (!pSheet || pSheet->GetType() != CElemDatasetInfo::Network)
            return FALSE;
        CDatasetVector* pNodes = pSheet->GetNodeDataset();
        if (!pNodes)
            return FALSE;
        const CRect2D rc = pSheet->GetBounds();
        if (bFirst) {
            bounds = rc;
            bFirst = false;
        } else {
            bounds.UnionRect(CRect2D(bounds), rc);
        }
        const long n = pNodes->GetObjectCount();
        if (n > 0)
            nNodes += n;
    }
    if (nNodes <= 0 || bounds.IsRectEmpty())
        return FALSE;
    if (!Size(bounds, static_cast<long>(std::min<long long>(nNodes, LONG_MAX)), -1.0))
        return FALSE;

    for (int j = 0; j < nSheets; ++j) {
        CDatasetVector* pSheet = sheets[j];
        double dTolerance = pSheet->GetToleranceFuzzy();
        if (std::fabs(dTolerance) <= kZero) {
            pSheet->SetToleranceToDefault();
            dTolerance = pSheet->GetToleranceFuzzy();
        }
        if (dTolerance > m_dTolerance)
            m_dTolerance = dTolerance;
        if (!ReadNodes(*this, pSheet->GetNodeDataset(), j, strNodeIDField))
            return FALSE;
    }
    return TRUE;
}

void BoundaryPointGrid::Insert(const CPoint2D& pnt, long nSheet, long nNodeID)
{
    if (!m_pCells || std::fabs(m_dCellWidth) <= kZero || std::fabs(m_dCellHeight) <= kZero)
        return;
    // A point without a place (NaN or infinite coordinates) cannot be
    // placed in a cell nor be equal to another.
    if (!std::isfinite(pnt.x) || !std::isfinite(pnt.y))
        return;
    const long nRow = CellOf(m_rcBounds.top - pnt.y, m_dCellHeight, m_nRows);
    const long nColumn = CellOf(pnt.x - m_rcBounds.left, m_dCellWidth, m_nColumns);
    const long nCell = nRow * m_nColumns + nColumn;

    if (m_blocks.empty() || m_nBlockUsed == m_blocks.back().nSize) {
        const long nSize = m_blocks.empty() ? std::max(256L, std::min(m_nExpected, kMaxFirstBlock)) : kBlock;
        if (m_pointCells.empty())
            m_pointCells.reserve(static_cast<size_t>(nSize));
        m_blocks.push_back(Block{std::unique_ptr<BoundaryPoint, BlockDeleter>(static_cast<BoundaryPoint*>(
                                     ::operator new(sizeof(BoundaryPoint) * static_cast<size_t>(nSize)))),
                                 nSize});
        m_nBlockUsed = 0;
    }
    BoundaryPoint* p = new (m_blocks.back().pPoints.get() + m_nBlockUsed++) BoundaryPoint{pnt, nSheet, nNodeID, nullptr};
    m_pointCells.push_back(static_cast<unsigned int>(nCell));
    if (m_pTails[nCell])
        m_pTails[nCell]->pNext = p;
    else
        m_pCells[nCell] = p;
    m_pTails[nCell] = p;

    CellSummary& s = m_pSummaries[nCell];
    if (s.nCount++ == 0) {
        s.minX = s.maxX = pnt.x;
        s.minY = s.maxY = pnt.y;
        s.nSheet = nSheet;
        return;
    }
    s.minX = std::min(s.minX, pnt.x);
    s.maxX = std::max(s.maxX, pnt.x);
    s.minY = std::min(s.minY, pnt.y);
    s.maxY = std::max(s.maxY, pnt.y);
    if (s.nSheet != nSheet)
        s.nSheet = kMixedSheets;
}

BoundaryPoint* BoundaryPointGrid::GetCell(long nRow, long nColumn) const
{
    if (!m_pCells || nRow < 0 || nColumn < 0 || nRow >= m_nRows || nColumn >= m_nColumns)
        return nullptr;
    return m_pCells[nRow * m_nColumns + nColumn];
}

// ---------------------------------------------------------------------------
// Pairing
// ---------------------------------------------------------------------------
struct BoundaryPointGrid::PairRun {
    // A point of a cell read for pairing, with its place in the cell's chain.
    struct Key {
        double x;
        double y;
        long nSheet;
        uint32_t nPos;
        DWORD nNodeID;
    };
    // A pair found by a sweep: the two points' places in their chains and
    // their keys.
    struct Match {
        uint64_t order;
        size_t a;
        size_t b;
    };

    // The points of the cells that take part in pairing, cell after cell,
    // each cell's sorted by x; per cell where they start (-1: not read).
    std::vector<Key> keys;
    std::vector<long long> first;
    std::vector<Match> matches;
    // The grid tolerance, and the bound on a coordinate difference that
    // every pair the tolerance accepts meets (a little wider, so that no
    // rounding drops a pair).
    double dTolerance = 0.0;
    double dWithin = 0.0;
    long nReachRows = 1;
    long nReachColumns = 1;
    CDWordArray* pNodeIDsA = nullptr;
    CDWordArray* pNodeIDsB = nullptr;
    CDWordArray* pSheetsA = nullptr;
    CDWordArray* pSheetsB = nullptr;

    // Whether two keys are a pair: other sheets, equal within the tolerance.
    bool IsPair(const Key& a, const Key& b) const
    {
        return a.nSheet != b.nSheet && std::fabs(b.y - a.y) <= dWithin &&
               CTvOperator::EQ(CPoint2D(a.x, a.y), CPoint2D(b.x, b.y), dTolerance);
    }

    void Found(size_t a, size_t b) { matches.push_back(Match{(uint64_t(keys[a].nPos) << 32) | keys[b].nPos, a, b}); }

    // Reports the pairs found, in chain order of the first point, then of
    // the second.
    void Report()
    {
        std::sort(matches.begin(), matches.end(), [](const Match& l, const Match& r) { return l.order < r.order; });
        for (const Match& m : matches) {
            const Key& a = keys[m.a];
            const Key& b = keys[m.b];
            pNodeIDsA->Add(a.nNodeID);
            pNodeIDsB->Add(b.nNodeID);
            pSheetsA->Add(static_cast<DWORD>(a.nSheet));
            pSheetsB->Add(static_cast<DWORD>(b.nSheet));
        }
        matches.clear();
    }
};

void BoundaryPointGrid::FindPairs(CDWordArray& nodeIDsA, CDWordArray& nodeIDsB, CDWordArray& sheetsA,
                                  CDWordArray& sheetsB) const
{
    if (!m_pCells)
        return;
    PairRun run;
    run.dTolerance = m_dTolerance;
    const double dTolerance = std::fabs(m_dTolerance);
    // A tolerance that is not a number accepts no pair.
    if (std::isnan(dTolerance))
        return;
    run.dWithin = dTolerance * (1.0 + 1e-9) + 1e-150;
    // A tolerance wider than a cell reaches past the cells next to a cell.
    run.nReachRows = ReachOf(run.dWithin, m_dCellHeight, m_nRows);
    run.nReachColumns = ReachOf(run.dWithin, m_dCellWidth, m_nColumns);
    run.pNodeIDsA = &nodeIDsA;
    run.pNodeIDsB = &nodeIDsB;
    run.pSheetsA = &sheetsA;
    run.pSheetsB = &sheetsB;
    ReadCells(run);
    if (run.keys.empty())
        return;
    for (long nRow = 0; nRow < m_nRows; ++nRow)
        for (long nColumn = 0; nColumn < m_nColumns; ++nColumn)
            FindPairsInCell(run, nRow, nColumn);
}

// Reads the points of every cell that can pair with itself or a neighbour,
// in one pass over the points in insertion order (the chains' order), and
// sorts each cell's by x.
void BoundaryPointGrid::ReadCells(PairRun& run) const
{
    const size_t nCells = static_cast<size_t>(m_nRows) * static_cast<size_t>(m_nColumns);
    run.first.assign(nCells, -1);
    size_t nKeys = 0;
    for (long r = 0; r < m_nRows; ++r)
        for (long c = 0; c < m_nColumns; ++c) {
            const long nCell = r * m_nColumns + c;
            if (!m_pCells[nCell])
                continue;
            for (long dr = -run.nReachRows; dr <= run.nReachRows; ++dr)
                for (long dc = -run.nReachColumns; dc <= run.nReachColumns; ++dc) {
                    const long r2 = r + dr, c2 = c + dc;
                    if (r2 < 0 || c2 < 0 || r2 >= m_nRows || c2 >= m_nColumns)
                        continue;
                    const long nOther = r2 * m_nColumns + c2;
                    if (!m_pCells[nOther] || !MayPair(run, nCell, nOther))
                        continue;
                    for (const long n : {nCell, nOther})
                        if (run.first[static_cast<size_t>(n)] < 0) {
                            run.first[static_cast<size_t>(n)] = static_cast<long long>(nKeys);
                            nKeys += m_pSummaries[n].nCount;
                        }
                }
        }
    if (nKeys == 0)
        return;
    run.keys.resize(nKeys);
    std::vector<uint32_t> next(nCells, 0);
    size_t i = 0;
    for (const Block& block : m_blocks) {
        const long nUsed = &block == &m_blocks.back() ? m_nBlockUsed : block.nSize;
        const BoundaryPoint* pPoints = block.pPoints.get();
        for (long j = 0; j < nUsed; ++j, ++i) {
            const unsigned int nCell = m_pointCells[i];
            const long long nFirst = run.first[nCell];
            if (nFirst < 0)
                continue;
            const BoundaryPoint& p = pPoints[j];
            const uint32_t nPos = next[nCell]++;
            run.keys[static_cast<size_t>(nFirst) + nPos] =
                PairRun::Key{p.pnt.x, p.pnt.y, p.nSheet, nPos, static_cast<DWORD>(p.nNodeID)};
        }
    }
    for (size_t c = 0; c < nCells; ++c) {
        const long long nFirst = run.first[c];
        if (nFirst < 0)
            continue;
        auto from = run.keys.begin() + static_cast<std::ptrdiff_t>(nFirst);
        std::sort(from, from + static_cast<std::ptrdiff_t>(m_pSummaries[c].nCount),
                  [](const PairRun::Key& a, const PairRun::Key& b) { return a.x < b.x; });
    }
}

void BoundaryPointGrid::FindPairsInCell(PairRun& run, long nRow, long nColumn) const
{
    const long nCell = nRow * m_nColumns + nColumn;
    if (!m_pCells[nCell])
        return;
    auto visit = [&](long dr, long dc) {
        const long r = nRow + dr, c = nColumn + dc;
        if (GetCell(r, c))
            MatchChains(run, nCell, r * m_nColumns + c);
    };
    if (run.nReachRows == 1 && run.nReachColumns == 1) {
        for (const auto& d : kNeighbours)
            visit(d[0], d[1]);
        return;
    }
    // A tolerance wider than a cell: every cell within reach, row by row.
    for (long dr = -run.nReachRows; dr <= run.nReachRows; ++dr)
        for (long dc = -run.nReachColumns; dc <= run.nReachColumns; ++dc)
            visit(dr, dc);
}

bool BoundaryPointGrid::MayPair(const PairRun& run, long nCellA, long nCellB) const
{
    const CellSummary& sa = m_pSummaries[nCellA];
    const CellSummary& sb = m_pSummaries[nCellB];
    // Points of one sheet are never paired.
    if (sa.nSheet >= 0 && sa.nSheet == sb.nSheet)
        return false;
    // Every pair's coordinate differences are at least the gaps between
    // the two extents.
    const double w = run.dWithin;
    return nCellA == nCellB ||
           !(sb.minX - sa.maxX > w || sa.minX - sb.maxX > w || sb.minY - sa.maxY > w || sa.minY - sb.maxY > w);
}

void BoundaryPointGrid::MatchChains(PairRun& run, long nCellA, long nCellB) const
{
    if (!MayPair(run, nCellA, nCellB))
        return;
    const double w = run.dWithin;
    const size_t a0 = static_cast<size_t>(run.first[static_cast<size_t>(nCellA)]);
    const size_t b0 = static_cast<size_t>(run.first[static_cast<size_t>(nCellB)]);
    const size_t aEnd = a0 + m_pSummaries[nCellA].nCount;
    const size_t bEnd = b0 + m_pSummaries[nCellB].nCount;
    const std::vector<PairRun::Key>& k = run.keys;
    if (nCellA == nCellB) {
        // Each two points of the cell are measured once and, when they pair,
        // reported from both.
        for (size_t i = a0; i < aEnd; ++i)
            for (size_t j = i + 1; j < aEnd && k[j].x - k[i].x <= w; ++j)
                if (run.IsPair(k[i], k[j])) {
                    run.Found(i, j);
                    run.Found(j, i);
                }
    } else {
        size_t lo = b0;
        for (size_t i = a0; i < aEnd; ++i) {
            const double x = k[i].x;
            while (lo < bEnd && x - k[lo].x > w)
                ++lo;
            for (size_t j = lo; j < bEnd && k[j].x - x <= w; ++j)
                if (run.IsPair(k[i], k[j]))
                    run.Found(i, j);
        }
    }
    if (!run.matches.empty())
        run.Report();
}
