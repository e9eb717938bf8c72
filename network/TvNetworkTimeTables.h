// The packed copy of the per-arc time-segment tables that the
// time-dependent search reads, laid out in the order of the model's
// adjacency records, so that pricing the records of a node reads one place
// in memory. Internal to the analyst.
#pragma once

#include "network/TvNetworkAnalyst.h"

#include <cstddef>
#include <vector>

struct AdjacencyRecord;

// Per place of the model's record block (from base) nBlock floats: the
// record's signed arc index, its arc's array index (-1: none) and the number
// of impedances of the record's direction (three 32-bit integers kept bit
// for bit), then nStride impedances. A place whose first integer is not the
// record's signed arc index holds nothing for it (0 for places of no
// record).
struct CTvNetworkTimePack {
    const AdjacencyRecord* base = nullptr;
    long nStride = 0;
    long nBlock = 3;
    size_t nPlaces = 0;
    std::vector<float> blocks;
};

struct CTvNetworkAnalyst::TimeImpPack : CTvNetworkTimePack {
};

namespace tv {
namespace net {

// The segment of an array that holds the time: segment k covers the times
// after end[k - 1] up to and including end[k]; -1 for a count below 1, a
// negative time or a time beyond the last end.
long FindTimeSegment(double t, const long* ends, long count);

// The time brought into a cycle of length T: a time beyond it loses whole
// cycles until it is not greater than T (a multiple of the cycle falls on
// its end).
double IntoCycle(double t, double T);

}  // namespace net
}  // namespace tv
