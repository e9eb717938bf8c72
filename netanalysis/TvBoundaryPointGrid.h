// The uniform grid of point buckets that pairs the coincident boundary
// nodes of the sheets of a multi-sheet river network. Internal to the
// analyses (the multi-sheet model builds one per build); not exported.
//
// The grid covers the union of the sheets' bounds with rows = columns =
// the integer square root of the number of nodes (at most 10000 cells);
// every node point goes into the chain of its cell, and a point is compared
// only with the points of the nine cells around its own (of more when the
// tolerance is wider than a cell), so pairing never compares every point
// with every other.
#pragma once

#include "afx/Collections.h"
#include "afx/AfxString.h"
#include "tvbase/Point2D.h"
#include "tvbase/Rect2D.h"

#include <memory>
#include <vector>

class CDatasetVector;

struct BoundaryPoint {
    CPoint2D pnt;
    long nSheet;
    long nNodeID;
    BoundaryPoint* pNext;
};

class BoundaryPointGrid {
public:
    BoundaryPointGrid() = default;
    // Frees every chain and the cells.
    ~BoundaryPointGrid();
    BoundaryPointGrid(const BoundaryPointGrid&) = delete;
    BoundaryPointGrid& operator=(const BoundaryPointGrid&) = delete;

    // Sizes the grid over the sheets and inserts every node of every
    // sheet's node dataset (its point, the sheet index and its value of the
    // node-ID field). The tolerance becomes the greatest fuzzy tolerance of
    // the sheets (a sheet whose tolerance is 0 has its tolerances reset to
    // their defaults first). FALSE when a sheet is not a network, a node
    // dataset cannot be opened or queried, or the union of bounds is empty
    // or holds no nodes.
    BOOL Build(const CArray<CDatasetVector*, CDatasetVector*>& sheets, const CString& strNodeIDField);
    // Sizes an empty grid for nPoints points over the bounds with the
    // tolerance (what Build does before it reads the sheets). FALSE for no
    // points or empty bounds.
    BOOL Size(const CRect2D& bounds, long nPoints, double dTolerance);
    // Appends the point to the chain of its cell (edge points clamped into
    // the grid); dropped when the grid has no cells, a cell of no width or
    // height, or a coordinate of the point that is not a finite number.
    void Insert(const CPoint2D& pnt, long nSheet, long nNodeID);
    // The chain head of a cell, NULL outside the grid or for an empty cell.
    BoundaryPoint* GetCell(long nRow, long nColumn) const;
    // Every pair of points of different sheets that are equal within the
    // tolerance (CTvOperator::EQ), each pair twice (once from each point),
    // appended to the outputs: cell by cell in index order; for a cell, its
    // neighbours in the order (row, column offset) (-1, -1), (-1, 0),
    // (-1, +1), (0, +1), (+1, +1), (+1, 0), (+1, -1), (0, -1), (0, 0) (when
    // the tolerance is wider than a cell: every cell within reach, row by
    // row); for a neighbour, the cell's points in chain order, each with the
    // neighbour's points in chain order. Two points of one sheet are never
    // paired.
    void FindPairs(CDWordArray& nodeIDsA, CDWordArray& nodeIDsB, CDWordArray& sheetsA, CDWordArray& sheetsB) const;

    long Rows() const { return m_nRows; }
    long Columns() const { return m_nColumns; }
    double Tolerance() const { return m_dTolerance; }

private:
    // The extent, the sheets and the number of the points of one cell, kept
    // up to date by Insert, so that pairing passes over cells and
    // neighbours that cannot hold a pair without looking at their points.
    struct CellSummary {
        double minX, minY, maxX, maxY;
        long nSheet;  // the one sheet of its points; -1 no points, -2 points of several sheets
        unsigned long nCount;
    };
    // Raw storage for points, which are built in place as they come.
    struct BlockDeleter {
        void operator()(BoundaryPoint* p) const;
    };
    struct Block {
        std::unique_ptr<BoundaryPoint, BlockDeleter> pPoints;
        long nSize;
    };
    // The work of one FindPairs run (defined with it).
    struct PairRun;

    void FindPairsInCell(PairRun& run, long nRow, long nColumn) const;
    void MatchChains(PairRun& run, long nCellA, long nCellB) const;
    // Whether a cell and a neighbour can hold a pair, by their summaries.
    bool MayPair(const PairRun& run, long nCellA, long nCellB) const;
    void ReadCells(PairRun& run) const;
    void Clear();

    BoundaryPoint** m_pCells = nullptr;
    // The last point of each chain, so that appending is constant time.
    BoundaryPoint** m_pTails = nullptr;
    CellSummary* m_pSummaries = nullptr;
    long m_nRows = -1;
    long m_nColumns = -1;
    double m_dCellHeight = -1.0;
    double m_dCellWidth = -1.0;
    double m_dTolerance = -1.0;
    CRect2D m_rcBounds;
    // The points live in blocks (the first sized for the expected count),
    // in insertion order, and are freed together; m_pointCells holds the
    // cell of each point in the same order.
    std::vector<Block> m_blocks;
    long m_nBlockUsed = 0;
    long m_nExpected = 0;
    std::vector<unsigned int> m_pointCells;
};
