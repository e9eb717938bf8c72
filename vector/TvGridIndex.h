// A two-level grid index kept by database engines as the integer field
// TvGridID of every record.
//
// The grid is defined by one rectangle, the origin cell (W x H, centre
// (cx, cy)). Level 0 is the origin cell repeated; a level-1 cell is a block of
// 3 x 3 level-0 cells, the origin cell widened by W and H on every side and
// repeated. Rows grow upwards and columns to the right. A cell ID is
//   level * 2^30 + (row + offset) * 32768 + (col + offset)
// with offset 16383 at level 0 (rows and columns -16382 to 16382) and 5461 at
// level 1 (-5460 to 5460); -1 marks no cell. Consecutive columns of one row
// have consecutive IDs.
//
// The engine stores GetGridID of each object's rectangle and adds BuildSQL of
// a query rectangle to its spatial queries. Objects that fit no cell carry -1
// and are candidates of every query that asks for the second level.
#pragma once

#include "afx/Collections.h"
#include "tvbase/Point2D.h"
#include "tvbase/Rect2D.h"

class CTvGridIndex {
public:
    // The origin cell is null.
    CTvGridIndex() = default;
    // The origin cell is the rectangle, taken without a test.
    explicit CTvGridIndex(const CRect2D& rcOrg) : m_rcOrg(rcOrg) {}
    CTvGridIndex(const CTvGridIndex& src) = default;
    CTvGridIndex& operator=(const CTvGridIndex& src) = default;
    virtual ~CTvGridIndex();

    // FALSE, leaving the grid as it is, for an empty or null rectangle.
    BOOL SetOrgRect(const CRect2D& rcOrg);
    // FALSE when the origin cell is empty or null.
    BOOL GetOrgRect(CRect2D& rcOrg);

    // The level-0 cell of a point: a point on a column boundary belongs to
    // the column farther from the centre column, a point on a row boundary
    // to the row below it. -1 outside the grid or with an empty origin cell.
    long GetGridID(const CPoint2D& pnt);
    // The cell of an object's rectangle: the level-0 cell that holds it, else
    // the level-1 cell whose 3 x 3 block holds it, else -1. A rectangle
    // counts as shrunk by a millionth of the cell size on every side.
    long GetGridID(const CRect2D& rc);

    // Appends to aIDs the IDs of every cell the query rectangle meets, level
    // 0 then level 1 (column by column, each from the bottom row up; -1 for
    // cells outside the grid), then one -1. With an empty origin cell only
    // the -1 is appended. FALSE, appending nothing, when a level would need
    // more than 4 194 304 cells.
    BOOL GetInterSectGridId(const CRect2D& rcQuery, CArray<long, long>& aIDs);

    // The rectangle of a cell; FALSE for an invalid ID.
    BOOL GetBoundsByGridID(long lID, CRect2D& rc);

    // The SQL condition on TvGridID that selects the candidates of a query
    // rectangle: " (1=0) " with an empty origin cell; the empty string (no
    // condition) when the query meets more than 20 level-0 cells. A nonzero
    // nLevel adds the level-1 cells and the objects of no cell.
    CString BuildSQL(const CRect2D& rcQuery, int nLevel);

private:
    long GetGridIDByRCL(long lRow, long lCol, unsigned long nLevel);
    BOOL GetRCLByGridID(long& lRow, long& lCol, unsigned long& nLevel, long lID);
    // Replaces the contents of aIDs by the cells of one level.
    BOOL GetInterSectGridId(const CRect2D& rcBase, const CRect2D& rcQuery, long nLevel,
                            CArray<long, long>& aIDs);
    CString BuildInterSectSQL(const CRect2D& rcBase, const CRect2D& rcQuery, long nLevel);

    BOOL HasOrigin() const;
    // The origin cell widened by its width and height on every side.
    CRect2D LevelOneBase() const;

    CRect2D m_rcOrg;
};
