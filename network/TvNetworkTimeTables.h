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
