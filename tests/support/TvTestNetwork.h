// Network datasets for tests and benchmarks, stored through the reference
// engine.
//
// A NetSpec lists nodes (ID and position) and arcs (from-node ID, to-node
// ID, FT and TF weight). AddNetwork writes it as a Network dataset with the
// Double fields "FT" and "TF" (a NaN weight is left null) beside the system
// fields; arcs get the TvIDs (and TvEdgeIDs) 1, 2, ... in list order, and
// nodes the given TvNodeIDs. An arc's line runs from its from-node to its
// to-node; a self-loop is drawn as a small triangle, and a repeated pair of
// end nodes bends through an offset middle point.
#pragma once

#include "support/TvTestEngine.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CTvNetworkAnalyst;

namespace tvtest {

struct NetNode {
    long id;
    double x;
    double y;
};

struct NetArc {
    long from;
    long to;
    double ft;
    double tf;
};

constexpr double kNoWeight = std::numeric_limits<double>::quiet_NaN();

struct NetSpec {
    std::vector<NetNode> nodes;
    std::vector<NetArc> arcs;

    void AddNode(long id, double x, double y) { nodes.push_back({id, x, y}); }
    // Answers the arc's ID (its position + 1).
    long AddArc(long from, long to, double ft, double tf)
    {
        arcs.push_back({from, to, ft, tf});
        return static_cast<long>(arcs.size());
    }
};

// A chain of n nodes (IDs idStep, 2 idStep, ... n idStep, 10 apart on the x
// axis from the origin) with an arc from each node to the next of cost 10
// both ways.
NetSpec ChainSpec(int n, long idStep = 1);
// A square 1-2-3-4 (100 apart) with a spur 2-5 and an arc 3-5 closed both
// ways:
//   arc 1: 1->2 10/10, arc 2: 2->3 20/arc2TF, arc 3: 3->4 30/30,
//   arc 4: 4->1 40/40, arc 5: 2->5 50/50, arc 6: 3->5 closed.
// Nodes: 1 (0, 0), 2 (100, 0), 3 (100, 100), 4 (0, 100), 5 (200, 0).
NetSpec SquareSpec(double arc2TF = 20.0);
// A triangle N1 (0, 0), N2 (10, 0), N3 (5, 3): arc 1 N1-N2 cost 10, arcs 2
// N1-N3 and 3 N3-N2 cost 4, all both ways.
NetSpec TriangleSpec();
// A network of the given arcs (from-node ID, to-node ID), each of cost 1
// forward and tf backward; node n at (10 n, (n % 3) * 7).
NetSpec ArcsSpec(const std::vector<std::pair<long, long>>& arcs, double tf = 1.0);
// The same with each arc's own weights.
NetSpec WeightedArcsSpec(const std::vector<NetArc>& arcs);
// The nodes as given, in their order, and arcs (from-node ID, to-node ID)
// of cost 1 both ways.
NetSpec UnitSpec(const std::vector<NetNode>& nodes, const std::vector<std::pair<long, long>>& arcs);
// A grid of cols × rows nodes 10 apart; node ID 1 + row × cols + col; arcs
// along rows first, then along columns, cost 10 both ways.
NetSpec GridSpec(int cols, int rows);
// A random connected-ish network: n nodes at random positions, m arcs
// between random distinct nodes with weights in [1, 100); a share of the
// arcs one-way (TF -1), a share of the nodes isolated (no arc touches them),
// and a few self-loops and parallel arcs. Node IDs are 3 × index + 7.
NetSpec RandomSpec(uint32_t seed, int nNodes, int nArcs, double oneWayShare, double isolatedShare);

// Least costs over a network description by Boost Graph's Dijkstra, the
// reference the searches are checked against. An arc gives an edge each way
// whose weight is not negative; bReversed runs every arc against its
// direction (the costs to a node instead of from it).
class RefCosts {
public:
    explicit RefCosts(const NetSpec& spec, bool bReversed = false);
    ~RefCosts();
    RefCosts(const RefCosts&) = delete;
    RefCosts& operator=(const RefCosts&) = delete;
    // The cost from the node to every node, in the order of spec.nodes; -1
    // where there is no path.
    std::vector<double> From(long nodeID) const;
    // The node's position in spec.nodes.
    size_t Index(long nodeID) const;

private:
    struct Graph;
    std::unique_ptr<Graph> m_graph;
};

// Writes the network into the data source; null on failure (a test
// failure is added). bTransaction wraps the writes in one transaction.
CDatasetVector* AddNetwork(CTvSqliteDataSource* pSource, const char* pszName, const NetSpec& spec,
                           bool bTransaction = true);

// An in-memory data source holding one network made from a spec.
class TestNetwork {
public:
    explicit TestNetwork(const NetSpec& spec, const char* pszName = "Net");
    CTvSqliteDataSource* Source() const { return m_engine.Source(); }
    CDatasetVector* network = nullptr;
    CDatasetVector* nodes = nullptr;

private:
    TestEngine m_engine;
};

// Binds the analyst to the network with the weights "FT" and "TF" and
// builds the model; answers CreateAdjMatrix's result.
int BindAndBuild(CTvNetworkAnalyst& analyst, CDatasetVector* pNetwork);

// The map sheets of a multi-sheet network: one Network dataset per NetSpec,
// named "Sheet0", "Sheet1", ..., in one in-memory data source. directions,
// when given, holds per sheet the direction value of each arc (in arc
// order), written into the Long field "Direction".
class TestSheets {
public:
    explicit TestSheets(const std::vector<NetSpec>& specs,
                        const std::vector<std::vector<double>>& directions = {});
    CTvSqliteDataSource* Source() const { return m_engine.Source(); }
    std::vector<CDatasetVector*> sheets;

private:
    TestEngine m_engine;
};

// Sets the weights "FT" and "TF" and hands the analyst the sheets; answers
// SetDtNetWorks's result.
int BindSheets(CTvNetworkAnalyst& analyst, const TestSheets& sheets);

// One turn record: at the node, from one arc into another, with a weight
// (negative forbids; NaN is left null).
struct NetTurn {
    long node;
    long fromArc;
    long toArc;
    double weight;
};

// Writes turn records as a Tabular dataset with the Long fields "TurnNode",
// "FromArc", "ToArc" and the Double field "TurnCost"; null on failure.
CDatasetVector* AddTurnTable(CTvSqliteDataSource* pSource, const char* pszName, const std::vector<NetTurn>& turns);

// Names those four fields in the analyst's turn settings and sets the
// dataset; answers CreateTRN's result.
int BindTurns(CTvNetworkAnalyst& analyst, CDatasetVector* pTurns);

// Sets a field of every record of a dataset in TvID order: value i goes to
// the i-th record; the field is made (of the type) when missing; NaN leaves
// that record's value as it is.
void SetRecordValues(CDatasetVector* pDataset, const char* pszField, short nType, const std::vector<double>& values);
// A Long field of every record of a dataset in TvID order (-99 for a null).
std::vector<long> ReadLongs(CDatasetVector* pDataset, const char* pszField);
// A Double field of every record of a dataset in TvID order (NaN for a null).
std::vector<double> ReadDoubles(CDatasetVector* pDataset, const char* pszField);

// The topology of every arc record in TvID order, read back.
struct ArcRow {
    long id;
    long from;
    long to;
    double length;
};
std::vector<ArcRow> ReadArcRows(CDatasetVector* pNetwork);

}  // namespace tvtest

namespace tvtest {

// Records the text of every SQL statement that the data source's database
// runs while it exists.
class SqlTrace {
public:
    explicit SqlTrace(CTvSqliteDataSource* pSource);
    ~SqlTrace();
    SqlTrace(const SqlTrace&) = delete;
    SqlTrace& operator=(const SqlTrace&) = delete;
    const std::vector<std::string>& Statements() const { return m_statements; }
    // Whether some statement contains the text.
    bool Saw(const std::string& text) const;
    void Add(const char* sql) { m_statements.emplace_back(sql ? sql : ""); }

private:
    CTvSqliteDataSource* m_source;
    std::vector<std::string> m_statements;
};

}  // namespace tvtest
