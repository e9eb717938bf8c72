// The connection matrix of a network node: which turns the node allows.
// Each position stands for one arc at the node (GetEdgeID gives its ID);
// the value in row r and column c says whether a way that arrives by the
// arc of position r may leave by the arc of position c (1 allowed, 0 not).
// A matrix is made empty; it is valid once it has positions.
#pragma once

#include "afx/WinTypes.h"

#include <vector>

class CTvConnectionMatix {
public:
    CTvConnectionMatix() = default;
    virtual ~CTvConnectionMatix() = default;
    // TRUE once the matrix has positions; FALSE while it is empty.
    virtual BOOL IsValid() const;

    CTvConnectionMatix(const CTvConnectionMatix&) = default;
    CTvConnectionMatix& operator=(const CTvConnectionMatix&) = default;

    // The number of positions (rows and columns alike).
    long GetCount() const { return static_cast<long>(m_edgeIDs.size()); }
    // The arc ID of a position; -1 outside the matrix.
    long GetEdgeID(long nPos) const;
    // The value of a cell; 0 outside the matrix.
    long GetValue(long nRow, long nCol) const;

    // Gives the matrix one position per arc ID, in order, every value 0.
    // A count of 0 or less (or a null array) empties it.
    void SetEdgeIDs(const long* pEdgeIDs, long nCount);
    // Sets a cell; FALSE outside the matrix.
    BOOL SetValue(long nRow, long nCol, long nValue);
    // Empties the matrix.
    void RemoveAll();

private:
    std::vector<long> m_edgeIDs;
    std::vector<long> m_values;  // row-major, GetCount() x GetCount()
};
