// The uniform grid of point buckets that pairs the coincident boundary
// nodes of the sheets of a multi-sheet river network. Internal to the
// analyses (the multi-sheet model builds one per build); not exported.
//
// The grid covers the union of the sheets' bounds with rows = columns =
// the integer square root of the number of nodes (at most 10000 cells);
// every node point goes into the chain of its cell, and a point is compared
// only with the points of the nine cells around its own, so pairing costs
// about n × (n / cells) comparisons instead of n².
#pragma once

#include "afx/Collections.h"
#include "afx/AfxString.h"
#include "tvbase/Point2D.h"
#include "tvbase/Rect2D.h"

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
    // the grid); dropped when the grid has no cells or a cell of no width or
    // height.
    void Insert(const CPoint2D& pnt, long nSheet, long nNodeID);
    // The chain head of a cell, NULL outside the grid or for an empty cell.
    BoundaryPoint* GetCell(long nRow, long nColumn) const;
    // Every pair of points of different sheets that are equal within the
    // tolerance, each pair twice (once from each point), cell by cell.
    void FindPairs(CDWordArray& nodeIDsA, CDWordArray& nodeIDsB, CDWordArray& sheetsA, CDWordArray& sheetsB) const;

    long Rows() const { return m_nRows; }
    long Columns() const { return m_nColumns; }
    double Tolerance() const { return m_dTolerance; }

private:
    void FindPairsInCell(long nRow, long nColumn, CDWordArray& nodeIDsA, CDWordArray& nodeIDsB,
                         CDWordArray& sheetsA, CDWordArray& sheetsB) const;
    void MatchChains(const BoundaryPoint* pA, const BoundaryPoint* pB, CDWordArray& nodeIDsA, CDWordArray& nodeIDsB,
                     CDWordArray& sheetsA, CDWordArray& sheetsB) const;
    void Clear();

    BoundaryPoint** m_pCells = nullptr;
    // The last point of each chain, so that appending is constant time.
    BoundaryPoint** m_pTails = nullptr;
    long m_nRows = -1;
    long m_nColumns = -1;
    double m_dCellHeight = -1.0;
    double m_dCellWidth = -1.0;
    double m_dTolerance = -1.0;
    CRect2D m_rcBounds;
};
