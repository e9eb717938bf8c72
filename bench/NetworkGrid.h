// The benchmark grid of the network benchmarks: a network of side × side
// nodes stored through the SQLite reference engine in a database file in the
// temporary folder, written once and reopened by later runs
// (TVCORE_BENCH_GRID overrides its path; TVCORE_BENCH_GRID_SIZE the grid
// side, for trials). Node ID 1 + row × side + col; arcs along the rows, then
// along the columns, with TvEdgeIDs 1, 2, ... in that order; FT and TF
// uniform in [1, 100), 5 % of the arcs one-way (TF -1).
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

namespace tvbench {

using Clock = std::chrono::steady_clock;

inline int GridSide()
{
    const char* s = std::getenv("TVCORE_BENCH_GRID_SIZE");
    const int full = static_cast<int>(tvbench::Size(1000, 150));
    const int n = s ? std::atoi(s) : full;
    return n >= 2 ? n : full;
}

inline std::string GridPath(int side)
{
    if (const char* p = std::getenv("TVCORE_BENCH_GRID"))
        return p;
    return (std::filesystem::temp_directory_path() / ("tvcore-bench-grid-" + std::to_string(side) + "-v1.tvdb"))
        .string();
}

// Resident and peak memory of the process in MiB (from /proc).
inline double ProcStatusMiB(const char* key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string k(key);
    while (std::getline(in, line))
        if (line.compare(0, k.size(), k) == 0)
            return std::atof(line.c_str() + k.size() + 1) / 1024.0;
    return 0.0;
}

// Writes the grid: node ID 1 + row × side + col, arcs along the rows, then
// along the columns; FT and TF uniform in [1, 100), 5 % of the arcs
// one-way (TF -1).
inline bool WriteGrid(CTvSqliteDataSource& src, int side)
{
    const double step = 10.0;
    const double extent = step * (side - 1);
    CDatasetVector* net = src.CreateDatasetVector("Grid", CElemDatasetInfo::Network, 0, CRect2D(0, extent, extent, 0));
    if (!net)
        return false;
    CTvEngToolKit::CreateValidField(net, "FT", dbDouble, 8, 0);
    CTvEngToolKit::CreateValidField(net, "TF", dbDouble, 8, 0);
    std::mt19937 rng(20240611);
    std::uniform_real_distribution<double> weight(1.0, 100.0);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    auto id = [side](long c, long r) { return 1L + r * side + c; };

    CTvQueryDef none;
    none.m_strFilter = " 1 < 0 ";
    const int chunk = 20000;
    if (!src.BeginTrans())
        return false;
    CTvRecordset* rs = nullptr;
    int inChunk = 0;
    auto add = [&](long a, long b, CPoint2D p, CPoint2D q) {
        if (!rs || inChunk == chunk) {
            if (rs)
                net->ReleaseRecordset(rs);
            rs = net->Query(none);
            inChunk = 0;
        }
        ++inChunk;
        CGeoLine line;
        const CPoint2D pts[] = {p, q};
        line.MakePolyline(pts, 2);
        rs->AddNew(&line, 0);
        rs->SetFieldValue("TvFNode", COleVariant(a));
        rs->SetFieldValue("TvTNode", COleVariant(b));
        rs->SetFieldValue("FT", COleVariant(weight(rng)));
        rs->SetFieldValue("TF", COleVariant(unit(rng) < 0.05 ? -1.0 : weight(rng)));
        rs->Update();
    };
    for (long r = 0; r < side; ++r)
        for (long c = 0; c + 1 < side; ++c)
            add(id(c, r), id(c + 1, r), CPoint2D(step * c, step * r), CPoint2D(step * (c + 1), step * r));
    for (long r = 0; r + 1 < side; ++r)
        for (long c = 0; c < side; ++c)
            add(id(c, r), id(c, r + 1), CPoint2D(step * c, step * r), CPoint2D(step * c, step * (r + 1)));
    net->ReleaseRecordset(rs);
    rs = nullptr;

    CDatasetVector* nodes = net->GetNodeDataset();
    for (long r = 0; r < side; ++r) {
        for (long c = 0; c < side; ++c) {
            if (!rs || inChunk == chunk) {
                if (rs)
                    nodes->ReleaseRecordset(rs);
                rs = nodes->Query(none);
                inChunk = 0;
            }
            ++inChunk;
            CGeoPoint pt(CPoint2D(step * c, step * r));
            rs->AddNew(&pt, 0);
            rs->SetFieldValue("TvNodeID", COleVariant(id(c, r)));
            rs->Update();
        }
    }
    nodes->ReleaseRecordset(rs);
    src.CommitTrans();
    return true;
}

// Counters of per-search times in milliseconds: the mean and the 95th
// percentile.
inline void Summarise(benchmark::State& st, std::vector<double>& ms)
{
    if (ms.empty())
        return;
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (double m : ms)
        sum += m;
    st.counters["mean_ms"] = sum / static_cast<double>(ms.size());
    st.counters["p95_ms"] = ms[static_cast<size_t>(0.95 * static_cast<double>(ms.size() - 1))];
}

// Opens the grid of the given side in src, writing its file first when it
// is missing (once; later runs reopen it). The "Grid" dataset, or null with
// what failed in error.
inline CDatasetVector* OpenGrid(CTvSqliteDataSource& src, int side, std::string& error)
{
    const std::string path = GridPath(side);
    if (!std::filesystem::exists(path)) {
        std::fprintf(stderr, "writing the %d x %d grid to %s (once)...\n", side, side, path.c_str());
        const auto t0 = Clock::now();
        if (!src.Create(path.c_str(), 0, CString()) || !WriteGrid(src, side)) {
            error = "cannot write the grid";
            std::filesystem::remove(path);
            return nullptr;
        }
        src.Close();
        std::fprintf(stderr, "written in %.1f s\n", std::chrono::duration<double>(Clock::now() - t0).count());
    }
    if (!src.Open(path.c_str(), 0UL, CString())) {
        error = "cannot open the grid";
        return nullptr;
    }
    auto* net = dynamic_cast<CDatasetVector*>(src.GetDataset("Grid"));
    if (!net)
        error = "no grid dataset";
    return net;
}

}  // namespace tvbench
