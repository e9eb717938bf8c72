// Pairing the boundary nodes of a multi-sheet river network against a
// Boost.Geometry packed R-tree.
//
// The sheets: a 10 × 10 layout of network datasets, each a square of side
// 1000 holding side × side nodes (100 by default, TVCORE_BENCH_SHEET_SIDE
// overrides; 10 in quick mode): 1e6 nodes in all. A sheet's border nodes lie
// on its edges, exactly on the border nodes of the sheets next to it; its
// inner nodes are moved at random by up to 30 % of the node spacing. Node
// IDs 1 .. side² in every sheet; arcs along every row and along the first
// column (a spanning tree). Stored through the SQLite engine in a file of
// the temporary folder, written once, one transaction per sheet.
//
// Rows "<what>/<nodes>":
//  - pairing: the node points read once beforehand (point, sheet, node
//    ID), then tvcore's BoundaryPointGrid (Size, Insert of every point,
//    FindPairs) against a bgi::rtree built from the range (packing) and
//    queried per point with the box of the tolerance around it, keeping the
//    points of other sheets within the tolerance (every pair found twice,
//    once from each point). The tolerance is the one the grid takes from
//    the sheets.
//  - build: BoundaryPointGrid::Build from the sheets, the reads of every
//    node dataset included. No peer.
// Before timing, both pairings and a pairing after Build are checked to
// find the same set of pairs.
#include "BenchReport.h"

#include "afx/OleVariant.h"
#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"
#include "engines/sqlite/tvsqlite.h"
#include "netanalysis/TvBoundaryPointGrid.h"
#include "tvbase/TvOperator.h"
#include "tvgeom/tvgeom.h"
#include "vector/DatasetVector.h"

#include <benchmark/benchmark.h>
#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;

using Clock = std::chrono::steady_clock;

constexpr long kLayout = 10;        // sheets per row and column
constexpr double kSheetSize = 1000.0;

long SheetSide()
{
    const char* s = std::getenv("TVCORE_BENCH_SHEET_SIDE");
    const long n = s ? std::atol(s) : 0;
    return n >= 2 ? n : tvbench::Size(100, 10);
}

std::string SheetsPath(long side)
{
    return (std::filesystem::temp_directory_path() / ("tvcore-bench-sheets-" + std::to_string(side) + "-v1.tvdb"))
        .string();
}

// The position of node k (row-major from the bottom) of sheet (column,
// row). Border nodes are computed from the node's place in the whole
// layout, so that two sheets give bit-equal coordinates for them.
CPoint2D NodeAt(long side, long column, long row, long k, std::mt19937& rng)
{
    const double step = kSheetSize / static_cast<double>(side - 1);
    const long c = k % side, r = k / side;
    double x = static_cast<double>(column * (side - 1) + c) * step;
    double y = static_cast<double>(row * (side - 1) + r) * step;
    std::uniform_real_distribution<double> jitter(-0.3 * step, 0.3 * step);
    const double dx = jitter(rng), dy = jitter(rng);
    if (c > 0 && c < side - 1 && r > 0 && r < side - 1) {
        x += dx;
        y += dy;
    }
    return CPoint2D(x, y);
}

bool WriteSheets(CTvSqliteDataSource& src, long side)
{
    std::mt19937 rng(20261215);
    for (long s = 0; s < kLayout * kLayout; ++s) {
        const long column = s % kLayout, row = s / kLayout;
        const CRect2D rc(column * kSheetSize, (row + 1) * kSheetSize, (column + 1) * kSheetSize, row * kSheetSize);
        const std::string name = "Sheet" + std::to_string(s);
        CDatasetVector* net = src.CreateDatasetVector(name.c_str(), CElemDatasetInfo::Network, 0, rc);
        if (!net)
            return false;
        std::vector<CPoint2D> pts;
        for (long k = 0; k < side * side; ++k)
            pts.push_back(NodeAt(side, column, row, k, rng));
        if (!src.BeginTrans())
            return false;
        CTvQueryDef none;
        none.m_strFilter = " 1 < 0 ";
        CTvRecordset* rs = net->Query(none);
        if (!rs)
            return false;
        auto arc = [&](long a, long b) {
            CGeoLine line;
            const CPoint2D ends[] = {pts[static_cast<size_t>(a)], pts[static_cast<size_t>(b)]};
            line.MakePolyline(ends, 2);
            rs->AddNew(&line, 0);
            rs->SetFieldValue("TvFNode", COleVariant(a + 1));
            rs->SetFieldValue("TvTNode", COleVariant(b + 1));
            rs->Update();
        };
        for (long r = 0; r < side; ++r)
            for (long c = 0; c + 1 < side; ++c)
                arc(r * side + c, r * side + c + 1);
        for (long r = 0; r + 1 < side; ++r)
            arc(r * side, (r + 1) * side);
        net->ReleaseRecordset(rs);
        CDatasetVector* nodes = net->GetNodeDataset();
        rs = nodes->Query(none);
        if (!rs)
            return false;
        for (long k = 0; k < side * side; ++k) {
            CGeoPoint pt(pts[static_cast<size_t>(k)]);
            rs->AddNew(&pt, 0);
            rs->SetFieldValue("TvNodeID", COleVariant(k + 1));
            rs->Update();
        }
        nodes->ReleaseRecordset(rs);
        src.CommitTrans();
    }
    return true;
}

// A node point as read from a sheet.
struct Node {
    CPoint2D pnt;
    long nSheet;
    long nNodeID;
};

// A pair as (sheet A, node A, sheet B, node B).
using PairKey = std::tuple<long, long, long, long>;

using BPoint = bg::model::point<double, 2, bg::cs::cartesian>;
using BBox = bg::model::box<BPoint>;
using BValue = std::pair<BPoint, uint32_t>;
using RTree = bgi::rtree<BValue, bgi::quadratic<16>>;

struct Sheets {
    long side = 0;
    long nNodes = 0;
    std::unique_ptr<CTvSqliteDataSource> src;
    CArray<CDatasetVector*, CDatasetVector*> sheets;
    std::vector<Node> nodes;
    CRect2D bounds;
    double dTolerance = 0.0;
    std::string error;
};

// Our pairing over points in memory.
void GridPairs(const Sheets& s, CDWordArray& a, CDWordArray& b, CDWordArray& sa, CDWordArray& sb)
{
    BoundaryPointGrid grid;
    grid.Size(s.bounds, static_cast<long>(s.nodes.size()), s.dTolerance);
    for (const Node& n : s.nodes)
        grid.Insert(n.pnt, n.nSheet, n.nNodeID);
    grid.FindPairs(a, b, sa, sb);
}

// The R-tree pairing: pairs of point indexes, each pair from both points.
void TreePairs(const Sheets& s, std::vector<std::pair<uint32_t, uint32_t>>& out)
{
    std::vector<BValue> values;
    values.reserve(s.nodes.size());
    for (size_t i = 0; i < s.nodes.size(); ++i)
        values.emplace_back(BPoint(s.nodes[i].pnt.x, s.nodes[i].pnt.y), static_cast<uint32_t>(i));
    const RTree tree(values.begin(), values.end());
    const double t = s.dTolerance;
    std::vector<BValue> hits;
    for (size_t i = 0; i < s.nodes.size(); ++i) {
        const Node& p = s.nodes[i];
        hits.clear();
        tree.query(bgi::intersects(BBox(BPoint(p.pnt.x - t, p.pnt.y - t), BPoint(p.pnt.x + t, p.pnt.y + t))),
                   std::back_inserter(hits));
        for (const BValue& h : hits) {
            const Node& q = s.nodes[h.second];
            if (q.nSheet != p.nSheet && std::hypot(q.pnt.x - p.pnt.x, q.pnt.y - p.pnt.y) <= t)
                out.emplace_back(static_cast<uint32_t>(i), h.second);
        }
    }
}

std::vector<PairKey> Keys(const CDWordArray& a, const CDWordArray& b, const CDWordArray& sa, const CDWordArray& sb)
{
    std::vector<PairKey> keys;
    for (int i = 0; i < a.GetSize(); ++i)
        keys.emplace_back(static_cast<long>(sa[i]), static_cast<long>(a[i]), static_cast<long>(sb[i]),
                          static_cast<long>(b[i]));
    std::sort(keys.begin(), keys.end());
    return keys;
}

bool ReadNodes(Sheets& s)
{
    for (int j = 0; j < s.sheets.GetSize(); ++j) {
        CDatasetVector* nodes = s.sheets[j]->GetNodeDataset();
        if (!nodes || (!nodes->IsOpen() && !nodes->Open()))
            return false;
        CTvQueryDef def;
        def.m_lOptions = CTvQueryDef::QueryOptionGeometry | CTvQueryDef::QueryOptionAttributes;
        CTvRecordset* rs = nodes->Query(def);
        if (!rs)
            return false;
        CElemGeometry* geo = nullptr;
        COleVariant v;
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
            CPoint2D pt;
            if (!rs->GetGeometry(geo) || !geo || geo->GetType() != CTvElement::GeoPoint ||
                !static_cast<CGeoPoint*>(geo)->GetPoint(pt))
                continue;
            rs->GetFieldValue("TvNodeID", v);
            s.nodes.push_back(Node{pt, j, v.vt == VT_I4 ? static_cast<long>(v.lVal) : 0});
        }
        delete geo;
        nodes->ReleaseRecordset(rs);
    }
    return true;
}

Sheets* Open()
{
    static std::unique_ptr<Sheets> s;
    if (s)
        return s->error.empty() ? s.get() : nullptr;
    s = std::make_unique<Sheets>();
    s->side = SheetSide();
    s->nNodes = kLayout * kLayout * s->side * s->side;
    s->src = std::make_unique<CTvSqliteDataSource>();
    const std::string path = SheetsPath(s->side);
    if (!std::filesystem::exists(path)) {
        std::fprintf(stderr, "writing 100 sheets of %ld nodes to %s (once)...\n", s->side * s->side, path.c_str());
        const auto t0 = Clock::now();
        if (!s->src->Create(path.c_str(), 0, CString()) || !WriteSheets(*s->src, s->side)) {
            s->error = "cannot write the sheets";
            s->src.reset();
            std::filesystem::remove(path);
            return nullptr;
        }
        s->src->Close();
        std::fprintf(stderr, "written in %.1f s\n", std::chrono::duration<double>(Clock::now() - t0).count());
    }
    if (!s->src->Open(path.c_str(), 0UL, CString())) {
        s->error = "cannot open the sheets";
        return nullptr;
    }
    for (long i = 0; i < kLayout * kLayout; ++i) {
        const std::string name = "Sheet" + std::to_string(i);
        auto* ds = dynamic_cast<CDatasetVector*>(s->src->GetDataset(name.c_str()));
        if (!ds) {
            s->error = "a sheet is missing";
            return nullptr;
        }
        s->sheets.Add(ds);
    }
    // The grid over the sheets gives the tolerance (the sheets' fuzzy
    // tolerances, reset to their defaults when 0) and the reference pairs.
    BoundaryPointGrid built;
    if (!built.Build(s->sheets, "TvNodeID")) {
        s->error = "Build failed";
        return nullptr;
    }
    s->dTolerance = built.Tolerance();
    CDWordArray a, b, sa, sb;
    built.FindPairs(a, b, sa, sb);
    const std::vector<PairKey> fromBuild = Keys(a, b, sa, sb);

    if (!ReadNodes(*s) || static_cast<long>(s->nodes.size()) != s->nNodes) {
        s->error = "cannot read the nodes";
        return nullptr;
    }
    for (int i = 0; i < s->sheets.GetSize(); ++i) {
        const CRect2D rc = s->sheets[i]->GetBounds();
        if (i == 0)
            s->bounds = rc;
        else
            s->bounds.UnionRect(CRect2D(s->bounds), rc);
    }

    // The checks: the three pairings find the same pairs; every border
    // node shared by two sheets gives 2 entries, by four 12.
    a.RemoveAll();
    b.RemoveAll();
    sa.RemoveAll();
    sb.RemoveAll();
    GridPairs(*s, a, b, sa, sb);
    const std::vector<PairKey> ours = Keys(a, b, sa, sb);
    std::vector<std::pair<uint32_t, uint32_t>> tree;
    TreePairs(*s, tree);
    std::vector<PairKey> peer;
    for (const auto& p : tree) {
        const Node& x = s->nodes[p.first];
        const Node& y = s->nodes[p.second];
        peer.emplace_back(x.nSheet, x.nNodeID, y.nSheet, y.nNodeID);
    }
    std::sort(peer.begin(), peer.end());
    const long edges = 2 * kLayout * (kLayout - 1);          // shared sheet edges
    const long corners = (kLayout - 1) * (kLayout - 1);      // points where four sheets meet
    const long expected = edges * s->side * 2 - corners * 4 * 2 + corners * 12;
    std::fprintf(stderr, "pairs: grid %zu, after Build %zu, R-tree %zu, expected %ld; tolerance %g\n", ours.size(),
                 fromBuild.size(), peer.size(), expected, s->dTolerance);
    if (ours != peer || ours != fromBuild || static_cast<long>(ours.size()) != expected) {
        s->error = "the pairings differ";
        return nullptr;
    }
    return s.get();
}

void Pairing(benchmark::State& st)
{
    Sheets* s = Open();
    if (!s) {
        st.SkipWithError("no sheets");
        return;
    }
    for (auto _ : st) {
        CDWordArray a, b, sa, sb;
        GridPairs(*s, a, b, sa, sb);
        benchmark::DoNotOptimize(a.GetData());
    }
}

void TreePairing(benchmark::State& st)
{
    Sheets* s = Open();
    if (!s) {
        st.SkipWithError("no sheets");
        return;
    }
    for (auto _ : st) {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        TreePairs(*s, out);
        benchmark::DoNotOptimize(out.data());
    }
}

void Build(benchmark::State& st)
{
    Sheets* s = Open();
    if (!s) {
        st.SkipWithError("no sheets");
        return;
    }
    for (auto _ : st) {
        BoundaryPointGrid grid;
        benchmark::DoNotOptimize(grid.Build(s->sheets, "TvNodeID"));
    }
}

void Register()
{
    const std::string k = std::to_string(kLayout * kLayout * SheetSide() * SheetSide());
    auto reg = [&](const std::string& name, void (*f)(benchmark::State&)) {
        benchmark::RegisterBenchmark(name.c_str(), f)->Unit(benchmark::kMillisecond);
    };
    reg("pairing/" + k + "/tvcore", Pairing);
    reg("pairing/" + k + "/boost-rtree", TreePairing);
    reg("build/" + k + "/tvcore", Build);
}

}  // namespace

int main(int argc, char** argv)
{
    Register();
    return tvbench::RunWithRatios(argc, argv);
}
