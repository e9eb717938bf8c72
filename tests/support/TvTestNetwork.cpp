/*
 * Turns plain lists of nodes and arcs into network datasets in a SQLite source, and gives tests
 * the means to check what an analyst makes of them. The spec builders produce a NetSpec;
 * AddNetwork stores it, and RefCosts computes independent shortest costs from the same spec with
 * Boost. The Bind functions name the weight and turn fields and then build, the Read functions
 * bring stored fields back in TvID order, and SqlTrace records the statements a source runs. In a
 * spec a negative weight closes that direction for RefCosts, while NaN leaves the stored field
 * unset.
 */
#include "support/TvTestNetwork.h"

#include "datamodel/TvEngToolKit.h"
#include "engines/sqlite/TvSqliteInternal.h"
#include "network/TvNetworkAnalyst.h"

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <map>
#include <random>
#include <set>
#include <utility>

namespace tvtest {

// n nodes on a line, joined by n - 1 arcs. ChainSpec(3, 10) gives nodes 10, 20 and 30 at x = 0, 10
// and 20, with arcs 10-20 and 20-30.
NetSpec ChainSpec(int n, long idStep)
{
    NetSpec spec;
    for (int i = 1; i <= n; ++i)
        spec.AddNode(idStep * i, 10.0 * (i - 1), 0.0);
    for (int i = 1; i < n; ++i)
        spec.AddArc(idStep * i, idStep * (i + 1), 10.0, 10.0);
    return spec;
}

// The direct arc from 1 to 2 costs 10, but the way through node 3 costs 4 + 4 = 8, so the cheapest
// path has more arcs than the shortest one.
NetSpec TriangleSpec()
{
    NetSpec s;
    s.AddNode(1, 0, 0);
    s.AddNode(2, 10, 0);
    s.AddNode(3, 5, 3);
    s.AddArc(1, 2, 10, 10);
    s.AddArc(1, 3, 4, 4);
    s.AddArc(3, 2, 4, 4);
    return s;
}

// Each arc costs 1 forwards and tf backwards; a negative tf makes them all one-way for RefCosts.
NetSpec ArcsSpec(const std::vector<std::pair<long, long>>& arcs, double tf)
{
    std::vector<NetArc> weighted;
    for (const auto& a : arcs)
        weighted.push_back({a.first, a.second, 1.0, tf});
    return WeightedArcsSpec(weighted);
}

NetSpec UnitSpec(const std::vector<NetNode>& nodes, const std::vector<std::pair<long, long>>& arcs)
{
    NetSpec s;
    s.nodes = nodes;
    for (const auto& a : arcs)
        s.AddArc(a.first, a.second, 1, 1);
    return s;
}

// Derives the nodes from the arc ends. The set drops repeated IDs and sorts them, so spec.nodes is
// in ascending ID order whatever the order of the arcs. Positions follow from the ID: node 4 lies
// at (40, 7), as 4 % 3 = 1.
NetSpec WeightedArcsSpec(const std::vector<NetArc>& arcs)
{
    NetSpec s;
    std::set<long> nodes;
    for (const auto& a : arcs) {
        nodes.insert(a.from);
        nodes.insert(a.to);
    }
    for (long n : nodes)
        s.AddNode(n, 10.0 * n, (n % 3) * 7.0);
    for (const auto& a : arcs)
        s.AddArc(a.from, a.to, a.ft, a.tf);
    return s;
}

struct RefCosts::Graph {
    explicit Graph(size_t nNodes) : g(nNodes) {}
    boost::adjacency_list<boost::vecS, boost::vecS, boost::directedS, boost::no_property,
                          boost::property<boost::edge_weight_t, double>>
        g;
    // From node ID to vertex number, which is the node's position in spec.nodes.
    std::map<long, size_t> index;
};

// Each arc becomes up to two directed edges, ft from its first node to its second and tf back. A
// weight below zero adds no edge, and neither does NaN, since it fails the comparison; zero is a
// valid cost. With bReversed every edge is turned round, so From(n) then gives the cost from each
// node to n.
RefCosts::RefCosts(const NetSpec& spec, bool bReversed) : m_graph(new Graph(spec.nodes.size()))
{
    for (size_t i = 0; i < spec.nodes.size(); ++i)
        m_graph->index[spec.nodes[i].id] = i;
    for (const NetArc& a : spec.arcs) {
        size_t u = Index(a.from), v = Index(a.to);
        if (bReversed)
            std::swap(u, v);
        if (a.ft >= 0)
            boost::add_edge(u, v, a.ft, m_graph->g);
        if (a.tf >= 0)
            boost::add_edge(v, u, a.tf, m_graph->g);
    }
}

RefCosts::~RefCosts() = default;

// An ID that is not in the spec throws std::out_of_range.
size_t RefCosts::Index(long nodeID) const
{
    return m_graph->index.at(nodeID);
}

// The costs stand in the order of spec.nodes, not by ID. Boost leaves unreachable vertices at the
// largest double, which becomes -1 here.
std::vector<double> RefCosts::From(long nodeID) const
{
    std::vector<double> dist(boost::num_vertices(m_graph->g));
    boost::dijkstra_shortest_paths(m_graph->g, Index(nodeID), boost::distance_map(dist.data()));
    for (double& d : dist)
        if (d == std::numeric_limits<double>::max())
            d = -1.0;
    return dist;
}

// A square with a spur to node 5. Arc 3-5 is closed both ways, so node 5 is reached only through
// node 2. From 3 to 1 the way through 4 costs 30 + 40 = 70 and the way through 2 costs arc2TF +
// 10, so an arc2TF above 60, or a negative one, moves the path to node 4.
NetSpec SquareSpec(double arc2TF)
{
    NetSpec s;
    s.AddNode(1, 0, 0);
    s.AddNode(2, 100, 0);
    s.AddNode(3, 100, 100);
    s.AddNode(4, 0, 100);
    s.AddNode(5, 200, 0);
    s.AddArc(1, 2, 10, 10);
    s.AddArc(2, 3, 20, arc2TF);
    s.AddArc(3, 4, 30, 30);
    s.AddArc(4, 1, 40, 40);
    s.AddArc(2, 5, 50, 50);
    s.AddArc(3, 5, -1, -1);
    return s;
}

NetSpec GridSpec(int cols, int rows)
{
    NetSpec spec;
    // IDs count from 1 along each row: with 4 columns, column 2 of row 1 is 1 + 4 + 2 = 7.
    auto id = [cols](int c, int r) { return 1L + static_cast<long>(r) * cols + c; };
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            spec.AddNode(id(c, r), 10.0 * c, 10.0 * r);
    // All arcs along the rows come before those between rows, which fixes the order in which
    // AddNetwork stores them.
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c + 1 < cols; ++c)
            spec.AddArc(id(c, r), id(c + 1, r), 10.0, 10.0);
    for (int r = 0; r + 1 < rows; ++r)
        for (int c = 0; c < cols; ++c)
            spec.AddArc(id(c, r), id(c, r + 1), 10.0, 10.0);
    return spec;
}

// Every value comes from one generator, so adding, dropping or moving a draw changes all that
// follows for a given seed. The standard fixes the output of mt19937 but not that of the
// distributions, so a seed may give another network with another standard library.
NetSpec RandomSpec(uint32_t seed, int nNodes, int nArcs, double oneWayShare, double isolatedShare)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> pos(0.0, 1000.0);
    std::uniform_real_distribution<double> weight(1.0, 100.0);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    NetSpec spec;
    std::vector<long> connected;
    for (int i = 0; i < nNodes; ++i) {
        // IDs run 7, 10, 13 and so on, so code that confuses an ID with an index shows up.
        const long id = 3L * i + 7;
        spec.AddNode(id, pos(rng), pos(rng));
        // A node left out here stays in the spec but gets no arcs.
        if (unit(rng) >= isolatedShare)
            connected.push_back(id);
    }
    // Also keeps size() - 1 below from wrapping round when no node is connected.
    if (connected.size() < 2)
        return spec;
    std::uniform_int_distribution<size_t> pick(0, connected.size() - 1);
    for (int k = 0; k < nArcs; ++k) {
        const long a = connected[pick(rng)];
        long b = connected[pick(rng)];
        // One draw decides both rare cases: below 0.02 a self-loop, above 0.97 a parallel arc.
        // Parallel arcs come on top of nArcs, so the spec can hold more arcs than asked for.
        const double u = unit(rng);
        if (u < 0.02)
            b = a;  // a self-loop now and then
        else if (b == a)
            b = connected[(pick(rng) + 1) % connected.size()];
        const double ft = weight(rng);
        // Only the backward direction is ever closed; ft is always open.
        const double tf = unit(rng) < oneWayShare ? -1.0 : weight(rng);
        spec.AddArc(a, b, ft, tf);
        if (u > 0.97)
            spec.AddArc(a, b, weight(rng), weight(rng));  // a parallel arc
    }
    return spec;
}

// Stores the arcs as lines of the network and the nodes as points of its node dataset. A network
// that cannot be created is a test failure and gives null.
CDatasetVector* AddNetwork(CTvSqliteDataSource* pSource, const char* pszName, const NetSpec& spec, bool bTransaction)
{
    CRect2D rc;
    bool first = true;
    for (const NetNode& n : spec.nodes) {
        if (first) {
            rc = CRect2D(n.x, n.y, n.x, n.y);
            first = false;
        } else {
            rc.left = std::min(rc.left, n.x);
            rc.right = std::max(rc.right, n.x);
            rc.bottom = std::min(rc.bottom, n.y);
            rc.top = std::max(rc.top, n.y);
        }
    }
    CDatasetVector* net = pSource->CreateDatasetVector(pszName, CElemDatasetInfo::Network, 0, rc);
    if (!net) {
        ADD_FAILURE() << "cannot make the network " << pszName;
        return nullptr;
    }
    CTvEngToolKit::CreateValidField(net, "FT", dbDouble, 8, 0);
    CTvEngToolKit::CreateValidField(net, "TF", dbDouble, 8, 0);
    // Committed at the end only if a transaction was really begun here.
    const bool bTrans = bTransaction && pSource->BeginTrans();

    std::map<long, CPoint2D> where;
    for (const NetNode& n : spec.nodes)
        where[n.id] = CPoint2D(n.x, n.y);

    // A filter that matches no record: the recordset serves only to append.
    CTvQueryDef none;
    none.m_strFilter = " 1 < 0 ";
    CTvRecordset* rs = net->Query(none);
    std::map<std::pair<long, long>, int> seen;
    for (const NetArc& a : spec.arcs) {
        const CPoint2D p = where[a.from];
        const CPoint2D q = where[a.to];
        std::vector<CPoint2D> pts;
        // Counts the earlier arcs between the same two nodes, whatever their direction, so 1-2 and
        // 2-1 share a counter.
        const int repeat = seen[{std::min(a.from, a.to), std::max(a.from, a.to)}]++;
        if (a.from == a.to) {
            // A self-loop needs a line with some length, so it is drawn as a small closed
            // triangle.
            pts = {p, CPoint2D(p.x + 1, p.y), CPoint2D(p.x, p.y + 1), p};
        } else if (repeat > 0) {
            // Repeated arcs bend away from the first so that their lines differ. The third arc
            // between (0, 0) and (10, 0) has repeat = 2 and bends at (7, 2).
            const double mx = (p.x + q.x) / 2 + repeat, my = (p.y + q.y) / 2 + repeat;
            pts = {p, CPoint2D(mx, my), q};
        } else {
            pts = {p, q};
        }
        std::unique_ptr<CGeoLine> line(MakeLine(pts));
        rs->AddNew(line.get(), 0);
        rs->SetFieldValue("TvFNode", COleVariant(a.from));
        rs->SetFieldValue("TvTNode", COleVariant(a.to));
        // NaN leaves the field untouched, whereas -1 is stored as a value.
        if (!std::isnan(a.ft))
            rs->SetFieldValue("FT", COleVariant(a.ft));
        if (!std::isnan(a.tf))
            rs->SetFieldValue("TF", COleVariant(a.tf));
        rs->Update();
    }
    net->ReleaseRecordset(rs);

    CDatasetVector* nodes = net->GetNodeDataset();
    rs = nodes->Query(none);
    for (const NetNode& n : spec.nodes) {
        std::unique_ptr<CGeoPoint> pt(MakePoint(n.x, n.y));
        rs->AddNew(pt.get(), 0);
        rs->SetFieldValue("TvNodeID", COleVariant(n.id));
        rs->Update();
    }
    nodes->ReleaseRecordset(rs);
    if (bTrans)
        pSource->CommitTrans();
    return net;
}

TestNetwork::TestNetwork(const NetSpec& spec, const char* pszName) : m_engine(CTvDataSourceStorage::ekQDB, false)
{
    network = AddNetwork(m_engine.Source(), pszName, spec);
    nodes = network ? network->GetNodeDataset() : nullptr;
}

// Values go to the records in TvID order, the first to the lowest TvID. Whichever runs out first,
// records or values, ends the loop. An existing field is used as it is; nType then only decides
// how the values are passed.
void SetRecordValues(CDatasetVector* pDataset, const char* pszField, short nType, const std::vector<double>& values)
{
    CTvFieldInfo info;
    if (!pDataset->GetFieldInfo(pszField, info, 4))
        pDataset->CreateField(pszField, nType, nType == dbDouble ? 8 : 4, 0);
    CTvQueryDef def;
    def.m_strSort = "ORDER BY TvID ";
    CTvRecordset* rs = pDataset->Query(def);
    if (!rs) {
        ADD_FAILURE() << "cannot query " << pszField;
        return;
    }
    size_t i = 0;
    if (!rs->IsBOF()) {
        for (rs->MoveFirst(); !rs->IsEOF() && i < values.size(); rs->MoveNext(), ++i) {
            // The loop still moves on to the next record and value, so NaN skips one record
            // without shifting the rest.
            if (std::isnan(values[i]))
                continue;
            rs->Edit();
            if (nType == dbDouble)
                rs->SetFieldValue(pszField, COleVariant(values[i]));
            else
                rs->SetFieldValue(pszField, COleVariant(static_cast<long>(values[i])));
            rs->Update();
        }
    }
    pDataset->ReleaseRecordset(rs);
}

namespace {

// Hands the value of a field of every record of a dataset, in TvID order, to
// a reader; a dataset that cannot be queried is a test failure.
template <class Read>
void ReadValues(CDatasetVector* pDataset, const char* pszField, Read read)
{
    CTvQueryDef def;
    def.m_strSort = "ORDER BY TvID ";
    CTvRecordset* rs = pDataset ? pDataset->Query(def) : nullptr;
    if (!rs) {
        ADD_FAILURE() << "cannot query";
        return;
    }
    COleVariant v;
    if (!rs->IsBOF())
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
            // Nothing of the previous record's value may remain in v.
            v.Clear();
            rs->GetFieldValue(pszField, v);
            read(v);
        }
    pDataset->ReleaseRecordset(rs);
}

}  // namespace

// Null and empty values come back as -99, which a test cannot tell from a stored -99. Other values
// are read as lVal, so the field must be of a long type.
std::vector<long> ReadLongs(CDatasetVector* pDataset, const char* pszField)
{
    std::vector<long> out;
    ReadValues(pDataset, pszField, [&](const COleVariant& v) {
        out.push_back(v.vt == VT_NULL || v.vt == VT_EMPTY ? -99 : static_cast<long>(v.lVal));
    });
    return out;
}

// Whatever is not a double, null and integer values included, comes back as NaN.
std::vector<double> ReadDoubles(CDatasetVector* pDataset, const char* pszField)
{
    std::vector<double> out;
    ReadValues(pDataset, pszField,
               [&](const COleVariant& v) { out.push_back(v.vt == VT_R8 ? v.dblVal : std::nan("")); });
    return out;
}

std::vector<ArcRow> ReadArcRows(CDatasetVector* pNetwork)
{
    std::vector<ArcRow> rows;
    CTvQueryDef def;
    def.m_strSort = "ORDER BY TvID ";
    CTvRecordset* rs = pNetwork->Query(def);
    if (!rs) {
        ADD_FAILURE() << "cannot query the network";
        return rows;
    }
    if (!rs->IsBOF()) {
        COleVariant v;
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
            ArcRow r{};
            rs->GetFieldValue("TvID", v);
            r.id = v.lVal;
            rs->GetFieldValue("TvFNode", v);
            r.from = v.lVal;
            rs->GetFieldValue("TvTNode", v);
            r.to = v.lVal;
            rs->GetFieldValue("TvLength", v);
            // A length that is not a double, such as null, reads as 0.
            r.length = v.vt == VT_R8 ? v.dblVal : 0.0;
            rows.push_back(r);
        }
    }
    pNetwork->ReleaseRecordset(rs);
    return rows;
}

// Expects the FT and TF fields that AddNetwork makes. The network and the field names are set
// before the matrix is built from them, and the result is that of CreateAdjMatrix.
int BindAndBuild(CTvNetworkAnalyst& analyst, CDatasetVector* pNetwork)
{
    analyst.SetDatasetNetwork(pNetwork);
    analyst.SetFTWeightField("FT");
    analyst.SetTFWeightField("TF");
    return analyst.CreateAdjMatrix();
}

// Makes the networks Sheet0, Sheet1 and so on in one source. directions may be shorter than specs
// or hold empty entries; those sheets get no Direction values.
TestSheets::TestSheets(const std::vector<NetSpec>& specs, const std::vector<std::vector<double>>& directions)
    : m_engine(CTvDataSourceStorage::ekQDB, false)
{
    for (size_t i = 0; i < specs.size(); ++i) {
        const std::string name = "Sheet" + std::to_string(i);
        CDatasetVector* ds = AddNetwork(m_engine.Source(), name.c_str(), specs[i]);
        if (ds && i < directions.size() && !directions[i].empty())
            SetRecordValues(ds, "Direction", dbLong, directions[i]);
        // A failed sheet is kept as null, so sheets[i] still belongs to specs[i].
        sheets.push_back(ds);
    }
}

// Names the weight fields before handing over the sheets, whose order is kept.
int BindSheets(CTvNetworkAnalyst& analyst, const TestSheets& sheets)
{
    analyst.SetFTWeightField("FT");
    analyst.SetTFWeightField("TF");
    CArray<CDatasetVector*, CDatasetVector*> a;
    for (CDatasetVector* ds : sheets.sheets)
        a.Add(ds);
    return analyst.SetDtNetWorks(a);
}

// Turns refer to arcs by ID, so the networks must be stored first if a test takes those IDs from
// ReadArcRows. A NaN weight leaves TurnCost unset.
CDatasetVector* AddTurnTable(CTvSqliteDataSource* pSource, const char* pszName, const std::vector<NetTurn>& turns)
{
    CDatasetVector* ds = pSource->CreateDatasetVector(pszName, CElemDatasetInfo::Tabular, 0, CRect2D());
    if (!ds) {
        ADD_FAILURE() << "cannot make the turn table " << pszName;
        return nullptr;
    }
    CTvEngToolKit::CreateValidField(ds, "TurnNode", dbLong, 4, 0);
    CTvEngToolKit::CreateValidField(ds, "FromArc", dbLong, 4, 0);
    CTvEngToolKit::CreateValidField(ds, "ToArc", dbLong, 4, 0);
    CTvEngToolKit::CreateValidField(ds, "TurnCost", dbDouble, 8, 0);
    CTvQueryDef none;
    none.m_strFilter = " 1 < 0 ";
    CTvRecordset* rs = ds->Query(none);
    for (const NetTurn& t : turns) {
        rs->AddNew(nullptr, 0);
        rs->SetFieldValue("TurnNode", COleVariant(t.node));
        rs->SetFieldValue("FromArc", COleVariant(t.fromArc));
        rs->SetFieldValue("ToArc", COleVariant(t.toArc));
        if (!std::isnan(t.weight))
            rs->SetFieldValue("TurnCost", COleVariant(t.weight));
        rs->Update();
    }
    ds->ReleaseRecordset(rs);
    return ds;
}

// The column names must match those AddTurnTable creates, and are set before CreateTRN is called.
int BindTurns(CTvNetworkAnalyst& analyst, CDatasetVector* pTurns)
{
    analyst.SetTRNNodeIDField("TurnNode");
    analyst.SetTRNArcFromIDField("FromArc");
    analyst.SetTRNArcToIDField("ToArc");
    analyst.SetTRNWeightField("TurnCost");
    analyst.SetDatasetTRN(pTurns);
    return analyst.CreateTRN();
}

}  // namespace tvtest

namespace tvtest {

namespace {

// For SQLITE_TRACE_STMT the last argument is the statement's SQL text; ctx is the SqlTrace given
// at registration.
int OnTrace(unsigned, void* ctx, void*, void* x)
{
    static_cast<SqlTrace*>(ctx)->Add(static_cast<const char*>(x));
    return 0;
}

}  // namespace

// SQLite keeps one trace callback per connection, so a second SqlTrace on the same source replaces
// the first, and the end of either stops the tracing. The source must outlive this object, whose
// destructor uses its connection.
SqlTrace::SqlTrace(CTvSqliteDataSource* pSource) : m_source(pSource)
{
    sqlite3_trace_v2(tv::sqlite::SourceInternals::GetDb(*m_source), SQLITE_TRACE_STMT, OnTrace, this);
}

SqlTrace::~SqlTrace() { sqlite3_trace_v2(tv::sqlite::SourceInternals::GetDb(*m_source), 0, nullptr, nullptr); }

// A plain substring search, sensitive to case and spacing.
bool SqlTrace::Saw(const std::string& text) const
{
    for (const std::string& s : m_statements)
        if (s.find(text) != std::string::npos)
            return true;
    return false;
}

}  // namespace tvtest
