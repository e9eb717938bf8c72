// The benchmark grid of the network benchmarks: a network of side × side
// nodes stored through the SQLite reference engine in a database file in the
// temporary folder, written once and reopened by later runs
// (TVCORE_BENCH_GRID overrides its path; TVCORE_BENCH_GRID_SIZE the grid
// side, for trials). Node ID 1 + row × side + col; arcs along the rows, then
// along the columns, with TvEdgeIDs 1, 2, ... in that order; FT and TF
// uniform in [1, 100), 5 % of the arcs one-way (TF -1).
// The bodies are in bench/support/NetworkGrid.cpp (library tvbenchsupport);
// the grid's Boost copy is in GridGraph.h.
#pragma once

#include "BenchReport.h"
#include "datamodel/TvEngToolKit.h"
#include "datamodel/TvFieldInfo.h"
#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"
#include "engines/sqlite/tvsqlite.h"
#include "tvgeom/tvgeom.h"
#include "vector/DatasetVector.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

class CTvNetworkAnalyst;

namespace tvbench {

using Clock = std::chrono::steady_clock;

// The grid side: TVCORE_BENCH_GRID_SIZE when it is 2 or more, else the
// program's default, full or, in quick mode (tvbench::Size), quick.
int GridSide(int full = 1000, int quick = 150);
// The grid's file: TVCORE_BENCH_GRID, else a file of that side in the
// temporary folder.
std::string GridPath(int side);

// Resident and peak memory of the process in MiB (from /proc).
double ProcStatusMiB(const char* key);

// Writes the grid: node ID 1 + row × side + col, arcs along the rows, then
// along the columns; FT and TF uniform in [1, 100), 5 % of the arcs
// one-way (TF -1).
bool WriteGrid(CTvSqliteDataSource& src, int side);

// Counters of per-search times in milliseconds: the mean and the 95th
// percentile.
void Summarise(benchmark::State& st, std::vector<double>& ms);

// Opens the grid of the given side in src, writing its file first when it
// is missing (once; later runs reopen it). The "Grid" dataset, or null with
// what failed in error.
CDatasetVector* OpenGrid(CTvSqliteDataSource& src, int side, std::string& error);

// The IDs of the grid's nodes and arcs by column and row.
struct GridIds {
    long side = 0;
    long NodeID(long c, long r) const { return 1 + r * side + c; }
    // Arcs along the rows first, then along the columns, IDs from 1.
    long RowArc(long c, long r) const { return 1 + r * (side - 1) + c; }
    long ColArc(long c, long r) const { return 1 + (side - 1) * side + r * side + c; }
    long Nodes() const { return side * side; }
};

// Binds the analyst to the grid with the weights "FT" and "TF", sets the
// result flag (when bSetResults: 0, no result datasets, unless the program
// names other results) and builds the model; false with what failed in
// error.
bool BindGrid(CTvNetworkAnalyst& analyst, CDatasetVector* pGrid, std::string& error, bool bSetResults = true,
              int nResultFlag = 0);

}  // namespace tvbench
