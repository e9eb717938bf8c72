// The p-median problem over a cost matrix: choose p rows of an n × d matrix
// (one row per candidate, one column per demand point, row-major) so that
// the sum over the columns of the cheapest chosen row's entry is least.
#pragma once

#include "afx/Collections.h"

class CTvPMedian {
public:
    CTvPMedian() = delete;

    // Fills rows with p row positions in ascending order and answers 1; 0
    // (rows emptied) for a null matrix, d or n below 1, or p outside 1..n.
    // The matrix is read only.
    //
    // When the number of row subsets, n choose p, is at most
    // kExactSubsetLimit, every subset is tried and the least sum found
    // exactly (the first subset in lexicographic order among equal sums).
    // Otherwise the rows are chosen greedily (each step adds the row that
    // lowers the sum most) and then improved by exchanges: the exchange of a
    // chosen and an unchosen row that lowers the sum most is made until none
    // lowers it by more than a relative 1e-12. The result is deterministic
    // (ties go to the lower row positions) but need not be optimal.
    static int PMedianProcess(double* pMatrix, long d, long n, long p, CDWordArray& rows);

    static constexpr long kExactSubsetLimit = 20000;
};
