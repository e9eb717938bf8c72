// Turn tables: the per-node table and its lookup, reading the turn-table
// dataset, exporting it, and the turn-aware search, checked as a property
// against Boost Graph's Dijkstra on the line graph (one vertex per directed
// arc, one edge per allowed turn).
#include "AnalystProbe.h"

#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"
#include "network/TurnTable.h"
#include "support/TvTestNetwork.h"
#include "support/TvTestSupport.h"

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <tuple>

using namespace tvtest;

namespace {

std::vector<std::pair<long, long>> Entries(const TurnTable& t)
{
    std::vector<std::pair<long, long>> out;
    for (int32_t i = 0; i < t.m_nCount; ++i)
        out.emplace_back(t.m_pEntries[i].nKey, t.m_pEntries[i].nOther);
    return out;
}

// The turn rules of a network, as the search must honour them.
struct TurnRules {
    std::map<std::tuple<long, long, long>, double> cost;  // (node, in, out)
    double At(long node, long in, long out) const
    {
        if (in < 0)
            return 0.0;
        auto it = cost.find({node, in, out});
        return it == cost.end() ? 0.0 : it->second;
    }
};

TurnRules RulesOf(const std::vector<NetTurn>& turns)
{
    TurnRules rules;
    for (const NetTurn& t : turns)
        if (!std::isnan(t.weight) && std::fabs(t.weight) >= 1e-10)
            rules.cost[{t.node, t.fromArc, t.toArc}] = t.weight;
    return rules;
}

// Boost's Dijkstra on the line graph: vertex 0 is the start as entered by
// the start arc; vertex 1 + 2i arrives at arc i's to-node running it
// forwards, 2 + 2i at its from-node running it backwards (arc ID i + 1).
struct LineGraph {
    using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::directedS, boost::no_property,
                                        boost::property<boost::edge_weight_t, double>>;

    LineGraph(const NetSpec& spec, const TurnRules& rules) : spec(spec), rules(rules)
    {
        for (size_t i = 0; i < spec.arcs.size(); ++i) {
            const NetArc& a = spec.arcs[i];
            if (a.ft >= 0)
                leaving[a.from].push_back({static_cast<long>(i), true});
            if (a.tf >= 0)
                leaving[a.to].push_back({static_cast<long>(i), false});
        }
    }
    struct Way {
        long arc;  // index
        bool forward;
    };
    long Vertex(const Way& w) const { return 1 + 2 * w.arc + (w.forward ? 0 : 1); }
    long Head(const Way& w) const { return w.forward ? spec.arcs[w.arc].to : spec.arcs[w.arc].from; }
    double Weight(const Way& w) const { return w.forward ? spec.arcs[w.arc].ft : spec.arcs[w.arc].tf; }

    // The least cost, -1 when unreachable.
    double Cost(long from, long to, long startArc, long endArc) const
    {
        if (from == to)
            return 0.0;
        const std::vector<double>& dist = Distances(from, startArc);
        double best = std::numeric_limits<double>::max();
        for (size_t i = 0; i < spec.arcs.size(); ++i) {
            for (bool fwd : {true, false}) {
                const Way in{static_cast<long>(i), fwd};
                const double d = dist[static_cast<size_t>(Vertex(in))];
                if (Head(in) != to || d == std::numeric_limits<double>::max())
                    continue;
                const long a = in.arc + 1;
                const double y = (endArc <= 0 || a == endArc) ? 0.0 : rules.At(to, a, endArc);
                if (y >= 0)
                    best = std::min(best, d + y);
            }
        }
        return best == std::numeric_limits<double>::max() ? -1.0 : best;
    }

    // Dijkstra's distances on the line graph from the start as entered by
    // the start arc; one run serves every end node of that start.
    const std::vector<double>& Distances(long from, long startArc) const
    {
        auto known = distances.find({from, startArc});
        if (known != distances.end())
            return known->second;
        Graph g(1 + 2 * spec.arcs.size());
        auto ways = [&](long node) {
            auto it = leaving.find(node);
            return it == leaving.end() ? std::vector<Way>() : it->second;
        };
        for (const Way& w : ways(from)) {
            const long b = w.arc + 1;
            const double t = (startArc > 0 && b == startArc) ? 0.0 : rules.At(from, startArc > 0 ? startArc : -1, b);
            if (t >= 0)
                boost::add_edge(0, Vertex(w), Weight(w) + t, g);
        }
        for (size_t i = 0; i < spec.arcs.size(); ++i) {
            for (bool fwd : {true, false}) {
                const Way in{static_cast<long>(i), fwd};
                const long x = Head(in);
                for (const Way& w : ways(x)) {
                    const double t = rules.At(x, in.arc + 1, w.arc + 1);
                    if (t >= 0)
                        boost::add_edge(Vertex(in), Vertex(w), Weight(w) + t, g);
                }
            }
        }
        std::vector<double> dist(boost::num_vertices(g));
        boost::dijkstra_shortest_paths(g, 0, boost::distance_map(dist.data()));
        return distances.emplace(std::make_pair(from, startArc), std::move(dist)).first->second;
    }

    // The cost of a path given as arc and node IDs with every turn; -1 when
    // it is not a path or uses a forbidden turn.
    double PathCost(long from, long to, long startArc, long endArc, const CDWordArray& arcs,
                    const CDWordArray& nodes) const
    {
        const int na = arcs.GetSize();
        if (na == 0 || nodes.GetSize() != na + 1 || static_cast<long>(nodes[0]) != from ||
            static_cast<long>(nodes[na]) != to)
            return -1.0;
        double total = 0.0;
        for (int i = 0; i < na; ++i) {
            const long id = static_cast<long>(arcs[i]);
            if (id < 1 || id > static_cast<long>(spec.arcs.size()))
                return -1.0;
            const NetArc& a = spec.arcs[static_cast<size_t>(id - 1)];
            const long u = static_cast<long>(nodes[i]), v = static_cast<long>(nodes[i + 1]);
            // A self-loop may be run either way: the cheaper open one.
            double w = std::numeric_limits<double>::max();
            if (a.from == u && a.to == v && a.ft >= 0)
                w = a.ft;
            if (a.to == u && a.from == v && a.tf >= 0)
                w = std::min(w, a.tf);
            if (w == std::numeric_limits<double>::max())
                return -1.0;
            double t;
            if (i == 0)
                t = (startArc > 0 && id == startArc) ? 0.0 : rules.At(u, startArc > 0 ? startArc : -1, id);
            else
                t = rules.At(u, static_cast<long>(arcs[i - 1]), id);
            if (t < 0)
                return -1.0;
            total += w + t;
        }
        const long last = static_cast<long>(arcs[na - 1]);
        const double y = (endArc <= 0 || last == endArc) ? 0.0 : rules.At(to, last, endArc);
        return y < 0 ? -1.0 : total + y;
    }

    const NetSpec& spec;
    const TurnRules& rules;
    std::map<long, std::vector<Way>> leaving;
    mutable std::map<std::pair<long, long>, std::vector<double>> distances;  // by (from, start arc)
};

// A network with its turn dataset, the analyst built on both.
struct TurnNet {
    TurnNet(const NetSpec& s, const std::vector<NetTurn>& t) : spec(s), turns(t), net(s), rules(RulesOf(t))
    {
        built = BindAndBuild(analyst, net.network);
        turnDataset = AddTurnTable(net.Source(), "Turns", turns);
        turnsBuilt = BindTurns(analyst, turnDataset);
    }
    NetSpec spec;
    std::vector<NetTurn> turns;
    TestNetwork net;
    TurnRules rules;
    AnalystProbe analyst;
    CDatasetVector* turnDataset = nullptr;
    int built = 0;
    int turnsBuilt = 0;
};

// Random turn records at a share of the nodes: forbidden, penalised and
// U-turn entries between arcs that meet at the node.
std::vector<NetTurn> RandomTurns(const NetSpec& spec, uint32_t seed, double nodeShare)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::map<long, std::vector<long>> atNode;
    for (size_t i = 0; i < spec.arcs.size(); ++i) {
        atNode[spec.arcs[i].from].push_back(static_cast<long>(i + 1));
        if (spec.arcs[i].to != spec.arcs[i].from)
            atNode[spec.arcs[i].to].push_back(static_cast<long>(i + 1));
    }
    std::vector<NetTurn> turns;
    for (const auto& [node, arcs] : atNode) {
        if (unit(rng) >= nodeShare)
            continue;
        std::set<std::pair<long, long>> used;
        for (long in : arcs) {
            for (long out : arcs) {
                const double u = unit(rng);
                if (u < 0.35 || !used.insert({in, out}).second)
                    continue;
                double w;
                if (in == out)
                    w = u < 0.7 ? -1.0 : 0.5 + 40 * unit(rng);  // U-turns: mostly forbidden
                else if (u < 0.55)
                    w = -1.0;
                else if (u < 0.6)
                    w = 0.0;  // no turn at all
                else
                    w = 0.5 + 30 * unit(rng);
                turns.push_back({node, in, out, w});
            }
        }
    }
    return turns;
}

// Arcs meeting at a node.
std::vector<long> ArcsAt(const NetSpec& spec, long node)
{
    std::vector<long> out;
    for (size_t i = 0; i < spec.arcs.size(); ++i)
        if (spec.arcs[i].from == node || spec.arcs[i].to == node)
            out.push_back(static_cast<long>(i + 1));
    return out;
}

void ExpectSameCost(double got, double expected)
{
    if (expected < 0)
        EXPECT_EQ(got, -1.0);
    else
        EXPECT_NEAR(got, expected, 1e-9 * std::max(1.0, expected));
}

}  // namespace

// ---------------------------------------------------------------------------
// The table of one node
// ---------------------------------------------------------------------------
TEST(TurnTable, KeepsKeysThenOthersDescending)
{
    TurnTable t;
    ASSERT_TRUE(t.Insert(7, 1, 1.5));
    ASSERT_TRUE(t.Insert(9, 5, 2.5));
    ASSERT_TRUE(t.Insert(7, 5, 3.5));
    ASSERT_TRUE(t.Insert(7, 3, 4.5));
    EXPECT_EQ(Entries(t), (std::vector<std::pair<long, long>>{{9, 5}, {7, 5}, {7, 3}, {7, 1}}));
    EXPECT_EQ(t.GetTurnCost(7, 3), 4.5);
    EXPECT_EQ(t.GetTurnCost(9, 5), 2.5);
    EXPECT_EQ(t.GetTurnCost(7, 1), 1.5);
    EXPECT_EQ(t.GetTurnCost(7, 2), 0.0);   // not listed
    EXPECT_EQ(t.GetTurnCost(8, 5), 0.0);   // key not listed
    EXPECT_EQ(t.GetTurnCost(-1, 11), 0.0);  // no arrival arc
    EXPECT_EQ(t.GetTurnCost(10, -1), -1.0);
    EXPECT_EQ(t.GetTurnCost(7, -1), -1.0);

    // A repeated pair stands before the one inserted earlier and counts.
    ASSERT_TRUE(t.Insert(7, 3, -1.0));
    EXPECT_EQ(t.GetTurnCost(7, 3), -1.0);
    EXPECT_EQ(t.m_nCount, 5);

    TurnTable empty;
    EXPECT_EQ(empty.GetTurnCost(1, 2), 0.0);
    EXPECT_EQ(empty.GetTurnCost(1, -2), -1.0);
    empty.m_nCount = -1;
    EXPECT_FALSE(empty.Insert(1, 2, 3.0));
    empty.m_nCount = 0;
}

TEST(TurnTable, StaysSortedUnderRandomInsertions)
{
    std::mt19937 rng(5);
    std::uniform_int_distribution<long> arc(1, 12);
    TurnTable t;
    std::map<std::pair<long, long>, double> last;
    for (int i = 0; i < 300; ++i) {
        const long k = arc(rng), o = arc(rng);
        const double c = i;
        ASSERT_TRUE(t.Insert(k, o, c));
        last[{k, o}] = c;
    }
    const auto e = Entries(t);
    EXPECT_TRUE(std::is_sorted(e.begin(), e.end(), std::greater<>()));
    for (const auto& [pair, c] : last)
        EXPECT_EQ(t.GetTurnCost(pair.first, pair.second), c);
}

// ---------------------------------------------------------------------------
// The turn-table dataset
// ---------------------------------------------------------------------------
namespace {

// Nodes 1 (0,0), 5 (10,0), 2 (20,0) with arc 10: 1-5 and arc 11: 5-2 (cost
// 10 each way); arcs 1-9 form a separate chain between nodes 100..109.
NetSpec JunctionSpec()
{
    NetSpec spec;
    for (long i = 0; i < 10; ++i)
        spec.AddNode(100 + i, 100.0 + 10 * i, 100.0);
    for (long i = 0; i < 9; ++i)
        spec.AddArc(100 + i, 101 + i, 1, 1);
    spec.AddNode(1, 0, 0);
    spec.AddNode(5, 10, 0);
    spec.AddNode(2, 20, 0);
    spec.AddArc(1, 5, 10, 10);  // 10
    spec.AddArc(5, 2, 10, 10);  // 11
    return spec;
}

}  // namespace

TEST(NetworkTurns, SetDatasetTRNTakesOnlyTables)
{
    TestEngine engine;
    AnalystProbe a;
    ErrorCapture errors;
    EXPECT_FALSE(a.SetDatasetTRN(engine.lines));
    EXPECT_TRUE(errors.Has(13237));
    EXPECT_EQ(errors.Last().unit, CString("TvNetworkAnalyst"));
    EXPECT_EQ(a.GetDatasetTRN(), nullptr);
    EXPECT_FALSE(a.m_bTRNModified);

    EXPECT_TRUE(a.SetDatasetTRN(engine.table));
    EXPECT_EQ(a.GetDatasetTRN(), engine.table);
    EXPECT_TRUE(a.m_bTRNModified);
    EXPECT_TRUE(a.SetDatasetTRN(nullptr));
    EXPECT_EQ(a.GetDatasetTRN(), nullptr);
    EXPECT_FALSE(a.IsOpenTRN());
}

TEST(NetworkTurns, ZeroWeightMakesNoEntryAndForbiddenTurnIsOneWay)
{
    TurnNet t(JunctionSpec(), {{5, 10, 11, -1.0}, {5, 11, 10, 0.0}, {5, 11, 11, kNoWeight}});
    ASSERT_TRUE(t.built);
    ASSERT_TRUE(t.turnsBuilt);
    EXPECT_TRUE(t.analyst.IsOpenTRN());
    EXPECT_FALSE(t.analyst.m_bTRNModified);
    ASSERT_EQ(t.analyst.m_TurnTables.GetSize(), t.analyst.m_NodeIDs.GetSize());
    const TurnTable* table = t.analyst.m_TurnTables[t.analyst.FindIndex(5)];
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(Entries(*table), (std::vector<std::pair<long, long>>{{10, 11}}));
    EXPECT_EQ(t.analyst.m_TurnTables[t.analyst.FindIndex(1)], nullptr);

    CDWordArray arcs, nodes;
    EXPECT_EQ(t.analyst.ShortestPathWithTRN(1, 2, arcs, nodes, 0, 0), -1.0);
    EXPECT_EQ(arcs.GetSize(), 0);
    EXPECT_EQ(t.analyst.ShortestPathWithTRN(2, 1, arcs, nodes, 0, 0), 20.0);
    EXPECT_EQ(arcs.GetSize(), 2);
    // The node searches honour the table too.
    CDWordArray a2, n2;
    EXPECT_EQ(t.analyst.ShortestPath(1, 2, a2, n2), -1.0);
    EXPECT_EQ(t.analyst.ShortestPath(2, 1, a2, n2), 20.0);

    // Closed tables are not applied; reopening needs the dataset.
    t.analyst.CloseTRN();
    EXPECT_EQ(t.analyst.ShortestPathWithTRN(1, 2, arcs, nodes, 0, 0), 20.0);
    EXPECT_TRUE(t.analyst.SetDatasetTRN(t.turnDataset));  // the same dataset: reopened, not rebuilt
    EXPECT_TRUE(t.analyst.IsOpenTRN());
    EXPECT_FALSE(t.analyst.m_bTRNModified);
    EXPECT_EQ(t.analyst.ShortestPathWithTRN(1, 2, arcs, nodes, 0, 0), -1.0);

    t.analyst.DeleteTRN();
    EXPECT_EQ(t.analyst.m_TurnTables.GetSize(), 0);
    EXPECT_FALSE(t.analyst.IsOpenTRN());
    t.analyst.OpenTRN();  // no tables: stays closed
    EXPECT_FALSE(t.analyst.IsOpenTRN());
}

TEST(NetworkTurns, CreateTRNFailures)
{
    TurnNet t(JunctionSpec(), {{5, 10, 11, 3.0}});
    ASSERT_TRUE(t.turnsBuilt);
    AnalystProbe& a = t.analyst;
    {
        ErrorCapture errors;
        // Nothing marked: TRUE at once.
        EXPECT_TRUE(a.CreateTRN());
        EXPECT_EQ(errors.Count(), 0);
    }
    {
        ErrorCapture errors;
        a.SetTRNWeightField("");
        EXPECT_FALSE(a.CreateTRN());
        EXPECT_TRUE(errors.Has(13239));
        EXPECT_TRUE(a.m_bTRNModified);
        a.SetTRNWeightField("TurnCost");
    }
    {
        ErrorCapture errors;
        a.SetNodeIDField("");
        EXPECT_FALSE(a.CreateTRN());
        EXPECT_TRUE(errors.Has(13240));
        a.SetNodeIDField("TvNodeID");
    }
    // A weight field the dataset lacks fails the query.
    a.SetTRNWeightField("NoSuchField");
    EXPECT_FALSE(a.CreateTRN());
    EXPECT_TRUE(a.m_bTRNModified);
    a.SetTRNWeightField("TurnCost");
    EXPECT_TRUE(a.CreateTRN());

    // A turn at a node that the node table lacks.
    CDatasetVector* bad = AddTurnTable(t.net.Source(), "BadTurns", {{5, 10, 11, 2.0}, {77, 10, 11, 2.0}});
    ASSERT_TRUE(a.SetDatasetTRN(bad));
    {
        ErrorCapture errors;
        EXPECT_FALSE(a.CreateTRN());
        EXPECT_TRUE(errors.Has(13156));
    }
    EXPECT_TRUE(a.m_bTRNModified);
    EXPECT_FALSE(a.IsOpenTRN());
    // The table read before the failure stays.
    ASSERT_NE(a.m_TurnTables[a.FindIndex(5)], nullptr);

    // No network: FALSE.
    AnalystProbe lone;
    lone.SetDatasetTRN(t.turnDataset);
    EXPECT_FALSE(lone.CreateTRN());
}

TEST(NetworkTurns, ExportWritesTheDatasetOrientationAfterAReversedBuild)
{
    const std::vector<NetTurn> turns{
        {5, 10, 11, 3.0}, {5, 11, 10, -1.0}, {5, 10, 10, 7.5}, {1, 10, 10, -1.0}, {2, 11, 11, 0.0}};
    for (BOOL reverse : {FALSE, TRUE}) {
        SCOPED_TRACE(reverse);
        TurnNet t(JunctionSpec(), {});
        AnalystProbe& a = t.analyst;
        a.m_bReverse = reverse;
        a.SetNetEnvModified(TRUE);
        ASSERT_TRUE(a.CreateAdjMatrix());
        CDatasetVector* src = AddTurnTable(t.net.Source(), "Read", turns);
        ASSERT_TRUE(BindTurns(a, src));
        const TurnTable* table = a.m_TurnTables[a.FindIndex(5)];
        ASSERT_NE(table, nullptr);
        // A reversed model keys by the to-arc.
        EXPECT_EQ(table->GetTurnCost(reverse ? 11 : 10, reverse ? 10 : 11), 3.0);

        CDatasetVector* out = t.net.Source()->CreateDatasetVector("Written", CElemDatasetInfo::Tabular, 0, CRect2D());
        ASSERT_NE(out, nullptr);
        ASSERT_TRUE(a.ExportTRN(out));
        std::multiset<std::tuple<long, long, long, double>> written, expected;
        for (const NetTurn& n : turns)
            if (n.weight != 0.0)
                expected.insert({n.node, n.fromArc, n.toArc, n.weight});
        CTvQueryDef def;
        CTvRecordset* rs = out->Query(def);
        ASSERT_NE(rs, nullptr);
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
            COleVariant n, f, to, w;
            rs->GetFieldValue(CString("TurnNode"), n);
            rs->GetFieldValue(CString("FromArc"), f);
            rs->GetFieldValue(CString("ToArc"), to);
            rs->GetFieldValue(CString("TurnCost"), w);
            written.insert({n.lVal, f.lVal, to.lVal, w.dblVal});
        }
        out->ReleaseRecordset(rs);
        EXPECT_EQ(written, expected);
        CTvFieldInfo info;
        ASSERT_TRUE(out->GetFieldInfo(CString("TurnNode"), info, 4));
        EXPECT_EQ(info.m_nType, dbLong);
        ASSERT_TRUE(out->GetFieldInfo(CString("TurnCost"), info, 4));
        EXPECT_EQ(info.m_nType, dbDouble);

        EXPECT_FALSE(a.ExportTRN(nullptr));
        EXPECT_FALSE(a.ExportTRN(t.net.network));
    }
}

// ---------------------------------------------------------------------------
// The turn-aware search
// ---------------------------------------------------------------------------
TEST(NetworkTurnSearch, EqualsBoostOnTheLineGraphOfRandomNetworks)
{
    for (uint32_t seed : {11u, 12u, 13u, 14u}) {
        SCOPED_TRACE(seed);
        const NetSpec spec = RandomSpec(seed, 26, 48, 0.2, 0.05);
        TurnNet t(spec, RandomTurns(spec, seed * 7, 0.6));
        ASSERT_TRUE(t.built);
        ASSERT_TRUE(t.turnsBuilt);
        const LineGraph ref(t.spec, t.rules);
        std::mt19937 rng(seed);
        int found = 0;
        for (const NetNode& s : spec.nodes) {
            for (const NetNode& e : spec.nodes) {
                // Start and end arcs: none, or one of the arcs meeting there.
                const std::vector<long> sa = ArcsAt(spec, s.id), ea = ArcsAt(spec, e.id);
                const long startArc = (sa.empty() || rng() % 2) ? 0 : sa[rng() % sa.size()];
                const long endArc = (ea.empty() || rng() % 2) ? 0 : ea[rng() % ea.size()];
                SCOPED_TRACE(::testing::Message() << s.id << " -> " << e.id << " arcs " << startArc << ", " << endArc);
                CDWordArray arcs, nodes;
                const double c = t.analyst.ShortestPathWithTRN(s.id, e.id, arcs, nodes, startArc, endArc);
                const double expected = ref.Cost(s.id, e.id, startArc, endArc);
                ExpectSameCost(c, expected);
                if (c > 0) {
                    ++found;
                    EXPECT_NEAR(ref.PathCost(s.id, e.id, startArc, endArc, arcs, nodes), c, 1e-9 * std::max(1.0, c));
                } else {
                    EXPECT_EQ(arcs.GetSize(), 0);
                }
            }
        }
        EXPECT_GT(found, 100);
    }
}

TEST(NetworkTurnSearch, TiedArrivalsReadBackThePathOfTheCost)
{
    // A grid of equal costs: many arrivals tie, and turn penalties differ.
    const NetSpec spec = GridSpec(5, 5);
    std::vector<NetTurn> turns;
    std::mt19937 rng(3);
    for (const NetNode& n : spec.nodes) {
        const std::vector<long> arcs = ArcsAt(spec, n.id);
        for (long in : arcs)
            for (long out : arcs)
                if (rng() % 3 == 0)
                    turns.push_back({n.id, in, out, rng() % 4 == 0 ? -1.0 : 5.0});
    }
    TurnNet t(spec, turns);
    ASSERT_TRUE(t.turnsBuilt);
    const LineGraph ref(t.spec, t.rules);
    for (const NetNode& s : spec.nodes) {
        for (const NetNode& e : spec.nodes) {
            SCOPED_TRACE(::testing::Message() << s.id << " -> " << e.id);
            CDWordArray arcs, nodes;
            const double c = t.analyst.ShortestPathWithTRN(s.id, e.id, arcs, nodes, 0, 0);
            ExpectSameCost(c, ref.Cost(s.id, e.id, 0, 0));
            if (c > 0) {
                EXPECT_DOUBLE_EQ(ref.PathCost(s.id, e.id, 0, 0, arcs, nodes), c);
            }
        }
    }
}

namespace {

// S (1) -a:1- X (2) -c:3- T (3); S -b:2- Y (4) -d:4- X. At X the turn from
// a into c is forbidden; from d into c it is allowed. Costs scaled.
NetSpec DetourSpec(double scale)
{
    NetSpec spec;
    spec.AddNode(1, 0, 0);
    spec.AddNode(2, 10, 0);
    spec.AddNode(3, 20, 0);
    spec.AddNode(4, 5, 10);
    spec.AddArc(1, 2, 1 * scale + 0.3, 1 * scale + 0.3);   // a = 1
    spec.AddArc(1, 4, 5 * scale + 0.7, 5 * scale + 0.7);   // b = 2
    spec.AddArc(2, 3, 1 * scale + 0.11, 1 * scale + 0.11);  // c = 3
    spec.AddArc(4, 2, 1 * scale + 0.13, 1 * scale + 0.13);  // d = 4
    return spec;
}

}  // namespace

TEST(NetworkTurnSearch, FindsTheDetourWhereTheDirectTurnIsForbidden)
{
    {
        // Turning back at Y is allowed: S, X, Y, X, T.
        TurnNet t(DetourSpec(1.0), {{2, 1, 3, -1.0}, {2, 1, 1, -1.0}});
        ASSERT_TRUE(t.turnsBuilt);
        CDWordArray arcs, nodes;
        EXPECT_NEAR(t.analyst.ShortestPathWithTRN(1, 3, arcs, nodes, 0, 0), 1.3 + 2 * 1.13 + 1.11, 1e-12);
        EXPECT_EQ(std::vector<DWORD>(arcs.begin(), arcs.end()), (std::vector<DWORD>{1, 4, 4, 3}));
        EXPECT_EQ(std::vector<DWORD>(nodes.begin(), nodes.end()), (std::vector<DWORD>{1, 2, 4, 2, 3}));
    }
    TurnNet t(DetourSpec(1.0), {{2, 1, 3, -1.0}, {2, 1, 1, -1.0}, {4, 4, 4, -1.0}});
    ASSERT_TRUE(t.turnsBuilt);
    CDWordArray arcs, nodes;
    const double c = t.analyst.ShortestPathWithTRN(1, 3, arcs, nodes, 0, 0);
    EXPECT_NEAR(c, 5.7 + 1.13 + 1.11, 1e-12);
    EXPECT_EQ(std::vector<DWORD>(arcs.begin(), arcs.end()), (std::vector<DWORD>{2, 4, 3}));
    EXPECT_EQ(std::vector<DWORD>(nodes.begin(), nodes.end()), (std::vector<DWORD>{1, 4, 2, 3}));

    // The node search settles X by a and cannot turn into c.
    CDWordArray a2, n2;
    EXPECT_EQ(t.analyst.ShortestPath(1, 3, a2, n2), -1.0);
}

TEST(NetworkTurnSearch, LargeCostsAreStillReadBack)
{
    for (double scale : {1e6, 1e7, 3.3e8}) {
        SCOPED_TRACE(scale);
        TurnNet t(DetourSpec(scale), {{2, 1, 3, -1.0}, {2, 4, 3, 0.37}, {4, 4, 4, -1.0}});
        ASSERT_TRUE(t.turnsBuilt);
        CDWordArray arcs, nodes;
        const double c = t.analyst.ShortestPathWithTRN(1, 3, arcs, nodes, 0, 0);
        const double expected = (5 * scale + 0.7) + (1 * scale + 0.13) + 0.37 + (1 * scale + 0.11);
        EXPECT_NEAR(c, expected, 1e-9 * expected);
        EXPECT_EQ(std::vector<DWORD>(arcs.begin(), arcs.end()), (std::vector<DWORD>{2, 4, 3}));
    }
}

TEST(NetworkTurnSearch, LongPathsOfLargeCostsAreReadBack)
{
    // A chain with a turn penalty at every node and costs near 1e7: the read
    // back adds the costs in another order than the search.
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    NetSpec spec;
    const int n = 40;
    for (int i = 1; i <= n; ++i)
        spec.AddNode(i, 10.0 * i, 0.0);
    std::vector<NetTurn> turns;
    for (int i = 1; i < n; ++i) {
        const double c = 1e7 * (1 + unit(rng)) + unit(rng);
        spec.AddArc(i, i + 1, c, c);
        if (i > 1)
            turns.push_back({i, i - 1, i, 0.1 + unit(rng) / 3});
    }
    TurnNet t(spec, turns);
    ASSERT_TRUE(t.turnsBuilt);
    const LineGraph ref(t.spec, t.rules);
    for (long to : {2L, 3L, 17L, 40L}) {
        SCOPED_TRACE(to);
        CDWordArray arcs, nodes;
        const double c = t.analyst.ShortestPathWithTRN(1, to, arcs, nodes, 0, 0);
        ExpectSameCost(c, ref.Cost(1, to, 0, 0));
        EXPECT_EQ(arcs.GetSize(), to - 1);
        EXPECT_NEAR(ref.PathCost(1, to, 0, 0, arcs, nodes), c, 1e-9 * c);
    }
}

TEST(NetworkTurnSearch, StartAndEndArcs)
{
    // Chain 1 -1- 2 -2- 3 -3- 4, cost 10 each; turns at 3: 2 into 3 costs 4,
    // 2 into 2 (back) costs 6; at 2: 1 into 2 forbidden, 2 into 2 costs 1.
    NetSpec spec = ChainSpec(4);
    TurnNet t(spec, {{3, 2, 3, 4.0}, {3, 2, 2, 6.0}, {2, 1, 2, -1.0}, {2, 2, 2, 1.0}});
    ASSERT_TRUE(t.turnsBuilt);
    AnalystProbe& a = t.analyst;
    CDWordArray arcs, nodes;
    // Ending on the arc of arrival charges no end turn.
    EXPECT_EQ(a.ShortestPathWithTRN(2, 3, arcs, nodes, 0, 2), 10.0);
    // Ending on arc 3 charges the turn 2 -> 3 at the target.
    arcs.RemoveAll();
    nodes.RemoveAll();
    EXPECT_EQ(a.ShortestPathWithTRN(2, 3, arcs, nodes, 0, 3), 14.0);
    EXPECT_EQ(std::vector<DWORD>(arcs.begin(), arcs.end()), (std::vector<DWORD>{2}));
    // Starting as if arrived by arc 1: the turn 1 -> 2 at 2 is forbidden.
    arcs.RemoveAll();
    nodes.RemoveAll();
    EXPECT_EQ(a.ShortestPathWithTRN(2, 4, arcs, nodes, 1, 0), -1.0);
    // Starting as if arrived by arc 2: leaving by it again costs no turn.
    EXPECT_EQ(a.ShortestPathWithTRN(2, 1, arcs, nodes, 2, 0), 10.0);
    EXPECT_EQ(a.ShortestPathWithTRN(2, 4, arcs, nodes, 2, 0), 24.0);
    // Equal IDs and unknown IDs.
    EXPECT_EQ(a.ShortestPathWithTRN(2, 2, arcs, nodes, 0, 0), 0.0);
    EXPECT_EQ(a.ShortestPathWithTRN(2, 99, arcs, nodes, 0, 0), -1.0);
}

TEST(NetworkTurnSearch, TheNodeSearchReachesATargetWithATable)
{
    // A target with a turn table is reached by the plain two-node search
    // (no end arc) and by the two-ended one with a negative end arc.
    TurnNet t(ChainSpec(3), {{3, 2, 2, 5.0}, {2, 1, 2, 2.0}});
    ASSERT_TRUE(t.turnsBuilt);
    CDWordArray arcs, nodes;
    EXPECT_EQ(t.analyst.ShortestPath(1, 3, arcs, nodes), 22.0);
    CDWordArray a2, n2;
    EXPECT_EQ(t.analyst.ShortestPathP(1, 3, a2, n2, -1, -1, TRUE), 22.0);
    EXPECT_EQ(t.analyst.ShortestPathWithTRN(1, 3, a2, n2, -1, -1), 22.0);
}
