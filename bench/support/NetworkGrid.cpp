// The benchmark grid (see bench/NetworkGrid.h).
#include "NetworkGrid.h"

#include "datamodel/TvEngToolKit.h"
#include "datamodel/TvFieldInfo.h"
#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"
#include "network/TvNetworkAnalyst.h"
#include "tvgeom/tvgeom.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

namespace tvbench {

// Builds a square test network once, keeps it in a file and binds it to an analyst, with small
// helpers for memory readings and timing figures. OpenGrid asks GridPath for the file, has
// WriteGrid fill it when it does not exist, then closes and reopens it, so a first run and a later
// one both measure an opened file. BindGrid comes last, on the dataset OpenGrid returned. The side
// is part of the default file name, so grids of different sizes do not share a file.
int GridSide(int full, int quick)
{
    const char* s = std::getenv("TVCORE_BENCH_GRID_SIZE");
    const int fallback = static_cast<int>(Size(full, quick));
    // atoi gives 0 for text that is no number, so "abc" and "1" both end at the fallback; with
    // fewer than two nodes a side there would be no arcs.
    const int n = s ? std::atoi(s) : fallback;
    return n >= 2 ? n : fallback;
}

std::string GridPath(int side)
{
    // A path from the environment is taken as it stands, without the side, so the caller's side
    // must match the grid in that file.
    if (const char* p = std::getenv("TVCORE_BENCH_GRID"))
        return p;
    return (std::filesystem::temp_directory_path() / ("tvcore-bench-grid-" + std::to_string(side) + "-v1.tvdb"))
        .string();
}

double ProcStatusMiB(const char* key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string k(key);
    // Lines look like "VmHWM:    2048 kB". The offset steps over the key and its colon, atof skips
    // the blanks and stops at the unit, and 2048 kB comes back as 2.0. The key is passed without
    // the colon; one that is not found gives 0.
    while (std::getline(in, line))
        if (line.compare(0, k.size(), k) == 0)
            return std::atof(line.c_str() + k.size() + 1) / 1024.0;
    return 0.0;
}

// Writes the arcs first and the nodes second, all in one transaction. A side of 3 gives 6
// horizontal and 6 vertical arcs, 9 nodes and an extent of 20.
bool WriteGrid(CTvSqliteDataSource& src, int side)
{
    const double step = 10.0;
    const double extent = step * (side - 1);
    CDatasetVector* net = src.CreateDatasetVector("Grid", CElemDatasetInfo::Network, 0, CRect2D(0, extent, extent, 0));
    if (!net)
        return false;
    CTvEngToolKit::CreateValidField(net, "FT", dbDouble, 8, 0);
    CTvEngToolKit::CreateValidField(net, "TF", dbDouble, 8, 0);
    // The fixed seed makes the weights repeatable, but they also depend on the order of the draws:
    // adding or moving one changes the arcs after it.
    std::mt19937 rng(20240611);
    std::uniform_real_distribution<double> weight(1.0, 100.0);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // Ids run row by row from 1: with side 3, column 2 of row 1 is 1 + 3 + 2 = 6. Arc ends and
    // node records must both use this numbering to agree.
    auto id = [side](long c, long r) { return 1L + r * side + c; };

    CTvQueryDef none;
    // No record meets this filter, so the recordset starts empty and serves only for adding.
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
        // About one arc in twenty gets -1 against its drawing direction, the sign that GridCopy
        // tests for; FT is always positive.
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
    // The null pointer makes the first node open a recordset on the node dataset, which also
    // resets the count left over from the arcs.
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

// Sorts the caller's vector in place; without samples no counters are set.
void Summarise(benchmark::State& st, std::vector<double>& ms)
{
    if (ms.empty())
        return;
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (double m : ms)
        sum += m;
    st.counters["mean_ms"] = sum / static_cast<double>(ms.size());
    // The rank is cut down to a whole index: 20 samples give 0.95 * 19 = 18.05, so entry 18, the
    // second largest.
    st.counters["p95_ms"] = ms[static_cast<size_t>(0.95 * static_cast<double>(ms.size() - 1))];
}

CDatasetVector* OpenGrid(CTvSqliteDataSource& src, int side, std::string& error)
{
    const std::string path = GridPath(side);
    if (!std::filesystem::exists(path)) {
        std::fprintf(stderr, "writing the %d x %d grid to %s (once)...\n", side, side, path.c_str());
        const auto t0 = Clock::now();
        if (!src.Create(path.c_str(), 0, CString()) || !WriteGrid(src, side)) {
            error = "cannot write the grid";
            // The test above looks only at whether the file exists, so a half-written one left
            // here would pass for a finished grid on the next run.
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
    // The cast gives null both for a missing dataset and for one of another kind.
    auto* net = dynamic_cast<CDatasetVector*>(src.GetDataset("Grid"));
    if (!net)
        error = "no grid dataset";
    return net;
}

// The network and its weight fields are set before CreateAdjMatrix, which works from them.
// nResultFlag counts only when bSetResults is true.
bool BindGrid(CTvNetworkAnalyst& analyst, CDatasetVector* pGrid, std::string& error, bool bSetResults,
              int nResultFlag)
{
    analyst.SetDatasetNetwork(pGrid);
    analyst.SetFTWeightField("FT");
    analyst.SetTFWeightField("TF");
    if (bSetResults) {
        tagResultInfo info;
        info.m_nResultFlag = nResultFlag;
        analyst.SetResultInfos(info);
    }
    if (!analyst.CreateAdjMatrix()) {
        error = "CreateAdjMatrix failed";
        return false;
    }
    return true;
}

}  // namespace tvbench
