// Helpers of the linked-image painters. Private to the library.
#pragma once

#include <utility>
#include <vector>

namespace tv {

// A decoded window of a linked image on its way to the target: its rows
// (top first, rowBytes each, bits per pixel), where it goes (its left edge
// in target units, its exact lower edge, width and height), and whether it
// is transferred in strips (LinkStrips).
struct LinkWindow {
    const unsigned char* data = nullptr;
    long width = 0, height = 0, rowBytes = 0;
    int bits = 0;
    int x = 0;
    double yLow = 0.0, destWidth = 0.0, destHeight = 0.0;
    bool strips = false;
};

// The horizontal strips in which a decoded window of nRows rows is painted,
// so that no transfer takes much more than 800 rows: one strip up to 800
// rows; above, the first n of 2, 3, 4 and 5 for which nRows / n <= 800 (5 at
// most), each of nRows / n rows except the last, which takes the rest. Each
// strip as its first row (counted from the top) and its row count; empty
// for no rows.
std::vector<std::pair<long, long>> LinkStrips(long nRows);

}  // namespace tv
