// Demands and centres, and allocation: the centre list, node and arc
// demands read from fields, the allocation of nodes, arcs and both, the
// exclusive mode, the amounts written to the centre records and the
// allocated-node and allocated-arc datasets.
#include "datamodel/TvEngToolKit.h"
#include "datamodel/TvFieldInfo.h"
#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"
#include "engines/sqlite/TvSqliteInternal.h"
#include "network/TvNetworkAnalyst.h"
#include "network/TvNetworkModel.h"
#include "support/TvTestArrays.h"
#include "support/TvTestNetwork.h"
#include "support/TvTestSupport.h"
#include "tvgeom/ElemDatasetInfo.h"
#include "tvgeom/GeoPoint.h"
#include "vector/DatasetVector.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

using namespace tvtest;

namespace {

class AllocateProbe : public CTvNetworkAnalyst {
public:
    using CTvNetworkAnalyst::Allocate;
    using CTvNetworkAnalyst::m_ArcDemandLists;
    using CTvNetworkAnalyst::m_NodeAllocated;
    using CTvNetworkAnalyst::m_NodeDemands;
    using CTvNetworkAnalyst::m_NodeIDs;
    using CTvNetworkAnalyst::m_ResultLines;
    using CTvNetworkAnalyst::SetCenterGeometry;
};

// Sets a field of the records whose key field holds the given IDs, making
// the field first; values not listed stay null.
void SetValues(CDatasetVector* ds, const char* pszKey, const char* pszField, short nType,
               const std::map<long, COleVariant>& values)
{
    ds->Open();
    CTvEngToolKit::CreateValidField(ds, pszField, nType, nType == dbText ? 20 : 8, 0);
    CTvQueryDef def;
    CTvRecordset* rs = ds->Query(def);
    ASSERT_NE(rs, nullptr);
    COleVariant key;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        rs->GetFieldValue(pszKey, key);
        key.ChangeType(VT_I4);
        const auto it = values.find(key.lVal);
        if (it == values.end())
            continue;
        rs->Edit();
        rs->SetFieldValue(pszField, it->second);
        rs->Update();
    }
    ds->ReleaseRecordset(rs);
}

void SetNodeDemands(CDatasetVector* nodes, const std::map<long, double>& demands)
{
    std::map<long, COleVariant> v;
    for (const auto& d : demands)
        v[d.first] = COleVariant(d.second);
    SetValues(nodes, "TvNodeID", "Demand", dbDouble, v);
}

// Arc demands by arc ID (the arcs' TvEdgeID is their position + 1).
void SetArcDemands(CDatasetVector* network, const std::map<long, double>& demands)
{
    std::map<long, COleVariant> v;
    for (const auto& d : demands)
        v[d.first] = COleVariant(d.second);
    SetValues(network, "TvEdgeID", "ArcDemand", dbDouble, v);
}

// A chain 1 - 2 - 3 - 4 of unit costs both ways (x = 0, 10, 20, 30).
NetSpec UnitChain(int n = 4)
{
    NetSpec s;
    for (int i = 1; i <= n; ++i)
        s.AddNode(i, 10.0 * (i - 1), 0.0);
    for (int i = 1; i < n; ++i)
        s.AddArc(i, i + 1, 1.0, 1.0);
    return s;
}

// A point dataset for the centre records, and the two allocation outputs.
struct Outputs {
    CDatasetVector* centres = nullptr;
    CDatasetVector* nodes = nullptr;
    CDatasetVector* arcs = nullptr;
};

Outputs MakeOutputs(CTvSqliteDataSource* src)
{
    Outputs o;
    const CRect2D rc(0, 2000, 2000, 0);
    o.centres = src->CreateDatasetVector("Centres", CElemDatasetInfo::Point, 0, rc);
    o.nodes = src->CreateDatasetVector("DmdNodes", CElemDatasetInfo::Tabular, 0, rc);
    o.arcs = src->CreateDatasetVector("DmdArcs", CElemDatasetInfo::Tabular, 0, rc);
    return o;
}

// (key field value, other field value) of every record, in TvID order.
std::vector<std::pair<long, double>> Pairs(CDatasetVector* ds, const char* pszKey, const char* pszValue)
{
    std::vector<std::pair<long, double>> out;
    ds->Open();
    CTvQueryDef def;
    CTvRecordset* rs = ds->Query(def);
    if (!rs)
        return out;
    COleVariant k, v;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        rs->GetFieldValue(pszKey, k);
        rs->GetFieldValue(pszValue, v);
        const bool bNull = v.vt == VT_NULL || v.vt == VT_EMPTY;
        k.ChangeType(VT_I4);
        if (!bNull)
            v.ChangeType(VT_R8);
        out.emplace_back(k.lVal, bNull ? -12345.0 : v.dblVal);
    }
    ds->ReleaseRecordset(rs);
    return out;
}

// A network with node demands read and allocation outputs bound.
struct AllocNet {
    explicit AllocNet(const NetSpec& spec) : net(spec)
    {
        ok = BindAndBuild(analyst, net.network);
        analyst.SetNodeDemandField("Demand");
        analyst.SetArcDemandField("ArcDemand");
        out = MakeOutputs(net.Source());
        analyst.SetDatasetCenter(out.centres);
        analyst.SetDatasetDMDNode(out.nodes);
        analyst.SetDatasetDMDArc(out.arcs);
    }
    TestNetwork net;
    AllocateProbe analyst;
    Outputs out;
    int ok = 0;
};

}  // namespace

// ---------------------------------------------------------------------------
// Centres
// ---------------------------------------------------------------------------
TEST(NetworkCentres, SetReplacesByNodeIDAndRefusesNegatives)
{
    CTvNetworkAnalyst a;
    CArray<tagCenterNode, tagCenterNode&> got;
    EXPECT_FALSE(a.GetCenters(got));
    EXPECT_TRUE(a.SetCenter(7, 10.0, 0.0, CTvNetworkAnalyst::CenterFixed));
    EXPECT_TRUE(a.SetCenter(7, 3.0, 2.0, CTvNetworkAnalyst::CenterCandidate));
    ASSERT_TRUE(a.GetCenters(got));
    ASSERT_EQ(got.GetSize(), 1);
    EXPECT_EQ(got[0].nType, CTvNetworkAnalyst::CenterCandidate);
    EXPECT_EQ(got[0].nNodeID, 7);
    EXPECT_DOUBLE_EQ(got[0].dResource, 3.0);
    EXPECT_DOUBLE_EQ(got[0].dMaxImpedance, 2.0);

    EXPECT_FALSE(a.SetCenter(-1, 1.0, 0.0, CTvNetworkAnalyst::CenterFixed));
    EXPECT_FALSE(a.SetCenter(8, -1.0, 0.0, CTvNetworkAnalyst::CenterFixed));
    EXPECT_FALSE(a.SetCenter(8, 1.0, -0.5, CTvNetworkAnalyst::CenterFixed));
    EXPECT_TRUE(a.SetCenter(8, 0.0, 0.0, CTvNetworkAnalyst::CenterFixed));
    EXPECT_FALSE(a.CancelCenter(99));
    EXPECT_TRUE(a.CancelCenter(7));
    ASSERT_TRUE(a.GetCenters(got));
    EXPECT_EQ(got.GetSize(), 1);
    EXPECT_TRUE(a.CancelAllCenters());
    EXPECT_FALSE(a.GetCenters(got));
}

// ---------------------------------------------------------------------------
// Demands
// ---------------------------------------------------------------------------
TEST(NetworkDemands, NodeDemandsAreConvertedAndNonPositiveOnesAreNone)
{
    AllocNet n(UnitChain());
    ASSERT_TRUE(n.ok);
    std::map<long, COleVariant> text{{1, COleVariant("2.5")}, {2, COleVariant("0")}, {3, COleVariant("-4")},
                                     {4, COleVariant("abc")}};
    SetValues(n.net.nodes, "TvNodeID", "TextDemand", dbText, text);
    n.analyst.SetNodeDemandField("TextDemand");
    ASSERT_TRUE(n.analyst.CreateNodeDemand());
    ASSERT_EQ(n.analyst.m_NodeDemands.GetSize(), 4);
    EXPECT_DOUBLE_EQ(n.analyst.m_NodeDemands[0], 2.5);
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(n.analyst.m_NodeDemands[i], 0.0) << i;
    // The marks are sized and clear.
    ASSERT_EQ(n.analyst.m_NodeAllocated.GetSize(), 4);
    n.analyst.DeleteNodeDemand();
    EXPECT_EQ(n.analyst.m_NodeDemands.GetSize(), 0);
    EXPECT_EQ(n.analyst.m_NodeAllocated.GetSize(), 0);
}

TEST(NetworkDemands, UnknownNodeIDPosts13156)
{
    AllocNet n(UnitChain());
    ASSERT_TRUE(n.ok);
    // A node record added after the model was built is not in its table.
    CTvQueryDef def;
    CTvRecordset* rs = n.net.nodes->Query(def);
    ASSERT_NE(rs, nullptr);
    CGeoPoint pt;
    pt.SetPoint(CPoint2D(50, 50));
    ASSERT_GE(rs->AddNew(&pt, FALSE), 0);
    rs->SetFieldValue("TvNodeID", COleVariant(99L));
    rs->Update();
    n.net.nodes->ReleaseRecordset(rs);
    SetNodeDemands(n.net.nodes, {{1, 1.0}, {99, 3.0}});

    ErrorCapture errors;
    EXPECT_FALSE(n.analyst.CreateNodeDemand());
    ASSERT_TRUE(errors.Has(13156));
    EXPECT_EQ(errors.Last().unit, CString("TvNetworkAnalyst"));
    // Without a field or a network nothing is read.
    CTvNetworkAnalyst bare;
    bare.SetNodeDemandField("Demand");
    EXPECT_FALSE(bare.CreateNodeDemand());
}

namespace {

// The log item that names a field: its id, level 2 and a text that holds
// the field's name.
bool LoggedField(const LogCapture& log, UINT id, const char* pszField)
{
    for (const LogCapture::Item& it : log.Items())
        if (it.id == id && it.level == 2 && it.text.Find(pszField) >= 0 && it.unit == CString("TvNetworkAnalyst"))
            return true;
    return false;
}

}  // namespace

// A demand field that the dataset does not have is refused, and the
// demands read before stay as they were.
TEST(NetworkDemands, DemandFieldsTheDatasetLacksAreRefused)
{
    AllocNet n(UnitChain());
    ASSERT_TRUE(n.ok);
    SetNodeDemands(n.net.nodes, {{2, 3.0}});
    SetArcDemands(n.net.network, {{1, 4.0}});
    ASSERT_TRUE(n.analyst.CreateNodeDemand());
    ASSERT_TRUE(n.analyst.CreateArcDemand());
    struct Case {
        const char* what;
        bool bNodes;
    };
    for (const Case& c : {Case{"node demand", true}, Case{"arc demand", false}}) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        if (c.bNodes) {
            n.analyst.SetNodeDemandField("NoSuchDemand");
            EXPECT_FALSE(n.analyst.CreateNodeDemand());
        } else {
            n.analyst.SetArcDemandField("NoSuchDemand");
            EXPECT_FALSE(n.analyst.CreateArcDemand());
        }
        EXPECT_TRUE(LoggedField(log, 13140, "NoSuchDemand"));
    }
    ASSERT_EQ(n.analyst.m_NodeDemands.GetSize(), 4);
    EXPECT_DOUBLE_EQ(n.analyst.m_NodeDemands[1], 3.0);
    ASSERT_EQ(n.analyst.m_ArcDemandLists.GetSize(), 4);
    ASSERT_NE(n.analyst.m_ArcDemandLists[0], nullptr);
    EXPECT_DOUBLE_EQ(n.analyst.m_ArcDemandLists[0]->m_pRecords[0].dCost, 4.0);
}

TEST(NetworkDemands, ArcsWithoutDemandGetNoRecordAtEitherEnd)
{
    AllocNet n(UnitChain());
    ASSERT_TRUE(n.ok);
    SetArcDemands(n.net.network, {{1, 4.0}, {3, -2.0}});  // arc 2 left empty
    ASSERT_TRUE(n.analyst.CreateArcDemand());
    const auto& lists = n.analyst.m_ArcDemandLists;
    ASSERT_EQ(lists.GetSize(), 4);
    // Node indexes 0..3 are nodes 1..4.
    ASSERT_NE(lists[0], nullptr);
    EXPECT_EQ(lists[0]->m_nCount, 1);
    EXPECT_EQ(lists[0]->m_pRecords[0].nValue, 1);
    EXPECT_DOUBLE_EQ(lists[0]->m_pRecords[0].dCost, 4.0);
    ASSERT_NE(lists[1], nullptr);
    EXPECT_EQ(lists[1]->m_nCount, 1);  // arc 2 is not listed
    ASSERT_NE(lists[2], nullptr);
    EXPECT_EQ(lists[2]->m_nCount, 1);
    EXPECT_EQ(lists[2]->m_pRecords[0].nValue, 3);
    EXPECT_EQ(lists[2]->m_pRecords[0].nID, -1);  // a negative demand closes its record
    ASSERT_NE(lists[3], nullptr);
    EXPECT_EQ(lists[3]->m_nCount, 1);
}

TEST(NetworkDemands, CentreGeometryIsWrittenOnlyIntoAnEmptyDataset)
{
    AllocNet n(UnitChain());
    ASSERT_TRUE(n.ok);
    n.analyst.SetCenter(3, 5.0, 0.0, CTvNetworkAnalyst::CenterFixed);
    n.analyst.SetCenter(1, 2.0, 7.0, CTvNetworkAnalyst::CenterCandidate);
    n.analyst.SetCenterGeometry();
    // Node dataset order: node 1 first.
    const auto ids = Pairs(n.out.centres, "CenterID", "MaxImp");
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids[0].first, 1);
    EXPECT_DOUBLE_EQ(ids[0].second, 7.0);
    EXPECT_EQ(ids[1].first, 3);
    EXPECT_DOUBLE_EQ(ids[1].second, 0.0);
    // "Resource" is a reserved word of the name rules: the resources are
    // kept under the name the field-name repair gives.
    CTvFieldInfo info;
    EXPECT_FALSE(n.out.centres->GetFieldInfo("Resource", info, 4));
    EXPECT_EQ(Pairs(n.out.centres, "CenterID", "User_Resource"),
              (std::vector<std::pair<long, double>>{{1, 2.0}, {3, 5.0}}));
    const auto types = Pairs(n.out.centres, "CenterID", "CenterType");
    EXPECT_DOUBLE_EQ(types[0].second, 1.0);
    EXPECT_DOUBLE_EQ(types[1].second, 2.0);

    n.analyst.SetCenter(4, 1.0, 0.0, CTvNetworkAnalyst::CenterFixed);
    n.analyst.SetCenterGeometry();
    EXPECT_EQ(Pairs(n.out.centres, "CenterID", "MaxImp").size(), 2u);
}

// An empty centre dataset that already has the repaired resource field
// (its records deleted after an earlier run) gets the resources there; no
// second resource field is made.
TEST(NetworkDemands, CentreResourceFieldMadeEarlierIsUsedAgain)
{
    AllocNet n(UnitChain());
    ASSERT_TRUE(n.ok);
    ASSERT_TRUE(n.out.centres->CreateField("User_Resource", dbDouble, 8, 0));
    n.analyst.SetCenter(2, 6.0, 0.0, CTvNetworkAnalyst::CenterFixed);
    n.analyst.SetCenterGeometry();
    EXPECT_EQ(Pairs(n.out.centres, "CenterID", "User_Resource"), (std::vector<std::pair<long, double>>{{2, 6.0}}));
    CTvFieldInfos infos;
    ASSERT_TRUE(n.out.centres->GetFieldInfos(infos, TRUE, 4));
    std::vector<std::string> names;
    for (int i = 0; i < infos.GetSize(); ++i)
        names.emplace_back(infos[i].m_strName.GetString());
    EXPECT_EQ(names, (std::vector<std::string>{"User_Resource", "CenterID", "MaxImp", "CenterType"}));
}

// ---------------------------------------------------------------------------
// Allocation
// ---------------------------------------------------------------------------
// An allocation that writes the centres logs nothing: the resource field's
// name, which the name rules refuse, is repaired without a refusal being
// logged, whether the field is made now or was made by an earlier run.
TEST(NetworkAllocate, WritingCentresLogsNoRefusalOfARepairedName)
{
    for (const bool bMadeEarlier : {false, true}) {
        SCOPED_TRACE(bMadeEarlier ? "field made earlier" : "new dataset");
        AllocNet n(UnitChain());
        ASSERT_TRUE(n.ok);
        if (bMadeEarlier) {
            ASSERT_TRUE(n.out.centres->CreateField("User_Resource", dbDouble, 8, 0));
        }
        SetNodeDemands(n.net.nodes, {{1, 1.0}, {2, 1.0}});
        ASSERT_TRUE(n.analyst.CreateNodeDemand());
        n.analyst.SetCenter(1, 2.0, 0.0, CTvNetworkAnalyst::CenterFixed);
        LogCapture log;
        ASSERT_TRUE(n.analyst.Allocate(CTvNetworkAnalyst::AllocateTypeNode, 1, 0, 0));
        for (const LogCapture::Item& it : log.Items()) {
            ADD_FAILURE() << "logged " << it.id << " at level " << it.level;
        }
        EXPECT_EQ(Pairs(n.out.centres, "CenterID", "User_Resource"), (std::vector<std::pair<long, double>>{{1, 2.0}}));
    }
}

TEST(NetworkAllocate, NodeGrowthStopsAtTheFirstDemandThatDoesNotFit)
{
    AllocNet n(UnitChain());
    ASSERT_TRUE(n.ok);
    SetNodeDemands(n.net.nodes, {{1, 0.0}, {2, 2.0}, {3, 5.0}, {4, 1.0}});
    ASSERT_TRUE(n.analyst.CreateNodeDemand());
    // The centre dataset lists another centre first: the amount must land
    // on the record of centre 1 all the same.
    CGeoPoint pt;
    CTvQueryDef def;
    CTvEngToolKit::CreateValidField(n.out.centres, "CenterID", dbLong, 4, 0);
    CTvRecordset* rs = n.out.centres->Query(def);
    ASSERT_NE(rs, nullptr);
    for (long id : {4L, 1L}) {
        pt.SetPoint(CPoint2D(id, 0));
        ASSERT_GE(rs->AddNew(&pt, FALSE), 0);
        rs->SetFieldValue("CenterID", COleVariant(id));
        rs->Update();
    }
    n.out.centres->ReleaseRecordset(rs);

    n.analyst.SetCenter(1, 4.0, 0.0, CTvNetworkAnalyst::CenterFixed);
    ASSERT_TRUE(n.analyst.Allocate(CTvNetworkAnalyst::AllocateTypeNode, 1, 0, 0));
    CDWordArray nodes;
    n.analyst.GetAllocateNode(nodes);
    EXPECT_EQ(ToVector(nodes), (std::vector<long>{0, 1}));  // node indexes of 1 and 2
    const auto allot = Pairs(n.out.centres, "CenterID", "RealAllot");
    ASSERT_EQ(allot.size(), 2u);
    EXPECT_EQ(allot[0].first, 4);
    EXPECT_DOUBLE_EQ(allot[0].second, -12345.0);  // untouched
    EXPECT_EQ(allot[1].first, 1);
    EXPECT_DOUBLE_EQ(allot[1].second, 2.0);
    const auto out = Pairs(n.out.nodes, "TvNodeID", "CenterID");
    EXPECT_EQ(out, (std::vector<std::pair<long, double>>{{1, 1.0}, {2, 1.0}}));
    // One result line per centre, its arcs as sections.
    EXPECT_EQ(n.analyst.m_ResultLines.GetSize(), 1);
    // A centre whose own demand does not fit takes nothing.
    n.analyst.CancelAllCenters();
    n.analyst.SetCenter(2, 1.0, 0.0, CTvNetworkAnalyst::CenterFixed);
    ASSERT_TRUE(n.analyst.Allocate(CTvNetworkAnalyst::AllocateTypeNode, 1, 0, 0));
    n.analyst.GetAllocateNode(nodes);
    EXPECT_EQ(nodes.GetSize(), 0);
}

TEST(NetworkAllocate, MaximumImpedanceLimitsTheTreeAndZeroMeansNone)
{
    struct Case {
        double dMax;
        std::vector<long> nodes;
    };
    for (const Case& c : {Case{0.0, {0, 1, 2, 3}}, Case{1.0, {0, 1}}, Case{2.0 + 5e-11, {0, 1, 2}}}) {
        AllocNet n(UnitChain());
        ASSERT_TRUE(n.ok);
        SetNodeDemands(n.net.nodes, {{2, 1.0}, {3, 1.0}, {4, 1.0}});
        ASSERT_TRUE(n.analyst.CreateNodeDemand());
        n.analyst.SetCenter(1, 100.0, c.dMax, CTvNetworkAnalyst::CenterFixed);
        ASSERT_TRUE(n.analyst.Allocate(CTvNetworkAnalyst::AllocateTypeNode, 1, 0, 0));
        CDWordArray nodes;
        n.analyst.GetAllocateNode(nodes);
        EXPECT_EQ(ToVector(nodes), c.nodes) << c.dMax;
    }
}

// Each centre's result lines are its own arcs' (one line per arc, one line
// ID per centre), and a second allocation replaces the first one's lines.
TEST(NetworkAllocate, ResultLinesAreEachCentresOwnAndReplacedByTheNextCall)
{
    AllocNet n(UnitChain(6));
    ASSERT_TRUE(n.ok);
    SetNodeDemands(n.net.nodes, {{2, 1.0}, {3, 1.0}, {4, 1.0}, {5, 1.0}});
    ASSERT_TRUE(n.analyst.CreateNodeDemand());
    n.analyst.SetCenter(1, 2.0, 0.0, CTvNetworkAnalyst::CenterFixed);  // nodes 1, 2, 3: arcs 1 and 2
    n.analyst.SetCenter(6, 1.0, 0.0, CTvNetworkAnalyst::CenterFixed);  // nodes 6, 5: arc 5
    for (int call = 0; call < 2; ++call) {
        ASSERT_TRUE(n.analyst.Allocate(CTvNetworkAnalyst::AllocateTypeNode, 1, 0, 0));
        std::vector<long> ids;
        std::vector<double> starts;
        for (int i = 0; i < n.analyst.m_ResultLines.GetSize(); ++i) {
            ids.push_back(n.analyst.m_ResultLines[i].GetID());
            starts.push_back(n.analyst.m_ResultLines[i].GetPoints()[0].x);
        }
        EXPECT_EQ(ids, (std::vector<long>{0, 0, 1})) << "call " << call;
        // Whole arcs, each from its from-node (arc 5 runs from node 5 at x = 40).
        EXPECT_EQ(starts, (std::vector<double>{0.0, 10.0, 40.0})) << "call " << call;
    }
}

TEST(NetworkAllocate, ArcsAndNodeArcAllocation)
{
    // Arc allocation: arc 3 has a negative demand and ends the growth.
    {
        AllocNet n(UnitChain());
        ASSERT_TRUE(n.ok);
        SetNodeDemands(n.net.nodes, {{2, 1.0}});
        ASSERT_TRUE(n.analyst.CreateNodeDemand());
        SetArcDemands(n.net.network, {{1, 1.0}, {2, 2.0}, {3, -1.0}});
        ASSERT_TRUE(n.analyst.CreateArcDemand());
        n.analyst.SetCenter(1, 100.0, 0.0, CTvNetworkAnalyst::CenterFixed);
        ASSERT_TRUE(n.analyst.Allocate(CTvNetworkAnalyst::AllocateTypeArc, 1, 0, 0));
        CDWordArray arcs;
        n.analyst.GetAllocateArc(arcs);
        EXPECT_EQ(ToVector(arcs), (std::vector<long>{1, 2}));
        const auto out = Pairs(n.out.arcs, "TvEdgeID", "CenterID");
        EXPECT_EQ(out, (std::vector<std::pair<long, double>>{{1, 1.0}, {2, 1.0}}));
        EXPECT_EQ(Pairs(n.out.nodes, "TvNodeID", "CenterID").size(), 0u);
        EXPECT_DOUBLE_EQ(Pairs(n.out.centres, "CenterID", "RealAllot")[0].second, 3.0);
    }
    // Node and arc: the node where the maximum is passed is still taken
    // with its arc.
    {
        AllocNet n(UnitChain());
        ASSERT_TRUE(n.ok);
        SetNodeDemands(n.net.nodes, {{2, 1.0}, {3, 1.0}, {4, 1.0}});
        ASSERT_TRUE(n.analyst.CreateNodeDemand());
        SetArcDemands(n.net.network, {{1, 1.0}, {2, 1.0}, {3, 1.0}});
        ASSERT_TRUE(n.analyst.CreateArcDemand());
        n.analyst.SetCenter(1, 100.0, 1.5, CTvNetworkAnalyst::CenterFixed);
        ASSERT_TRUE(n.analyst.Allocate(CTvNetworkAnalyst::AllocateTypeNodeArc, 1, 0, 0));
        CDWordArray nodes, arcs;
        n.analyst.GetAllocateNode(nodes);
        n.analyst.GetAllocateArc(arcs);
        EXPECT_EQ(ToVector(nodes), (std::vector<long>{0, 1, 2}));
        EXPECT_EQ(ToVector(arcs), (std::vector<long>{1, 2}));
        EXPECT_DOUBLE_EQ(Pairs(n.out.centres, "CenterID", "RealAllot")[0].second, 4.0);
    }
}

TEST(NetworkAllocate, FailuresAndMessages)
{
    AllocNet n(UnitChain());
    ASSERT_TRUE(n.ok);
    SetNodeDemands(n.net.nodes, {{2, 1.0}});
    ASSERT_TRUE(n.analyst.CreateNodeDemand());
    {
        ErrorCapture errors;
        EXPECT_FALSE(n.analyst.Allocate(CTvNetworkAnalyst::AllocateTypeNode, 1, 0, 0));
        EXPECT_TRUE(errors.Has(13189));
    }
    n.analyst.SetCenter(1, 1.0, 0.0, CTvNetworkAnalyst::CenterNone);
    {
        ErrorCapture errors;
        EXPECT_FALSE(n.analyst.Allocate(CTvNetworkAnalyst::AllocateTypeNode, 0L, 1));
        EXPECT_TRUE(errors.Has(13194));
        EXPECT_FALSE(n.analyst.Allocate(CTvNetworkAnalyst::AllocateTypeNode, 5L, 1));
    }
    {
        ErrorCapture errors;
        EXPECT_FALSE(n.analyst.Allocate(static_cast<CTvNetworkAnalyst::TvAllocateType>(9), 1, 0, 0));
        EXPECT_TRUE(errors.Has(13190));
    }
    // Without a centre dataset, or without both outputs: FALSE, no message.
    n.analyst.SetDatasetCenter(nullptr);
    {
        ErrorCapture errors;
        EXPECT_FALSE(n.analyst.Allocate(CTvNetworkAnalyst::AllocateTypeNode, 1, 0, 0));
        EXPECT_EQ(errors.Count(), 0);
    }
    n.analyst.SetDatasetCenter(n.out.centres);
    n.analyst.SetDatasetDMDNode(nullptr);
    n.analyst.SetDatasetDMDArc(nullptr);
    EXPECT_FALSE(n.analyst.Allocate(CTvNetworkAnalyst::AllocateTypeNode, 1, 0, 0));
}

TEST(NetworkAllocate, CandidatesAreSkippedButCountedByTheProgress)
{
    AllocNet n(UnitChain());
    ASSERT_TRUE(n.ok);
    SetNodeDemands(n.net.nodes, {{1, 1.0}, {2, 1.0}, {3, 1.0}, {4, 1.0}});
    ASSERT_TRUE(n.analyst.CreateNodeDemand());
    n.analyst.SetCenter(1, 1.0, 0.0, CTvNetworkAnalyst::CenterCandidate);
    n.analyst.SetCenter(3, 1.0, 0.0, CTvNetworkAnalyst::CenterFixed);
    n.analyst.SetCenter(4, 1.0, 0.0, CTvNetworkAnalyst::CenterFixed);
    ProgressRecorder progress;
    ASSERT_TRUE(n.analyst.Allocate(CTvNetworkAnalyst::AllocateTypeNode, 1, 0, 1));
    const auto positions = progress.Positions();
    EXPECT_EQ(positions, (std::vector<int>{0, 33, 67, 100, 100}));
    const auto messages = progress.Messages();
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(Utf8(messages[1]), u8"正在处理 (1/3)...");
    EXPECT_EQ(Utf8(progress.Titles().at(0)), u8"资源分配");
    const auto allot = Pairs(n.out.centres, "CenterID", "RealAllot");
    ASSERT_EQ(allot.size(), 3u);
    EXPECT_DOUBLE_EQ(allot[0].second, -12345.0);  // the candidate gets none
    EXPECT_DOUBLE_EQ(allot[1].second, 1.0);
    EXPECT_DOUBLE_EQ(allot[2].second, 1.0);
}

TEST(NetworkAllocate, ExclusiveCentresTakeDisjointNodesAndKeepTheBarriers)
{
    // A chain of 7 with centres at both ends and in the middle: without the
    // exclusive mode their trees overlap.
    AllocNet n(UnitChain(7));
    ASSERT_TRUE(n.ok);
    std::map<long, double> demands;
    for (long i = 1; i <= 7; ++i)
        demands[i] = 1.0;
    SetNodeDemands(n.net.nodes, demands);
    ASSERT_TRUE(n.analyst.CreateNodeDemand());
    n.analyst.SetCenter(4, 5.0, 0.0, CTvNetworkAnalyst::CenterFixed);
    n.analyst.SetCenter(1, 5.0, 0.0, CTvNetworkAnalyst::CenterFixed);
    n.analyst.SetCenter(7, 5.0, 0.0, CTvNetworkAnalyst::CenterFixed);
    CDWordArray before;
    before.Add(99);  // an unknown ID: nothing is closed
    n.analyst.SetBarrierNodes(before);
    CDWordArray arcBarrier;
    arcBarrier.Add(6);
    n.analyst.SetBarrierArcs(arcBarrier);
    CDWordArray barrierNodes, barrierArcs;
    n.analyst.GetBarrierNodes(barrierNodes);
    n.analyst.GetBarrierArcs(barrierArcs);

    std::vector<std::vector<std::pair<long, double>>> runs;
    for (int run = 0; run < 2; ++run) {
        ASSERT_TRUE(n.analyst.Allocate(CTvNetworkAnalyst::AllocateTypeNode, 1, 1, 0));
        runs.push_back(Pairs(n.out.centres, "CenterID", "RealAllot"));
        CDWordArray nodes, arcs;
        n.analyst.GetBarrierNodes(nodes);
        n.analyst.GetBarrierArcs(arcs);
        EXPECT_EQ(ToVector(nodes), ToVector(barrierNodes));
        EXPECT_EQ(ToVector(arcs), ToVector(barrierArcs));
    }
    EXPECT_EQ(runs[0], runs[1]);
    // Centre 4 takes 2..6 (5 nodes); 1 and 7 keep their own nodes only (7
    // also lies behind the closed arc 6).
    std::map<long, double> allot(runs[0].begin(), runs[0].end());
    EXPECT_DOUBLE_EQ(allot[4], 5.0);
    EXPECT_DOUBLE_EQ(allot[1], 1.0);
    EXPECT_DOUBLE_EQ(allot[7], 1.0);
    // Node sets of one run are disjoint.
    const auto out = Pairs(n.out.nodes, "TvNodeID", "CenterID");
    std::set<long> seen;
    for (size_t i = 0; i < out.size() / 2; ++i)
        EXPECT_TRUE(seen.insert(out[i].first).second) << out[i].first;
}

namespace {

// A 4 × 4 grid, node ID 1 + 4 row + col, 10 apart; arcs along the rows,
// then along the columns, with costs that differ by arc and direction.
NetSpec SmallGrid()
{
    NetSpec s;
    for (long r = 0; r < 4; ++r)
        for (long c = 0; c < 4; ++c)
            s.AddNode(1 + 4 * r + c, 10.0 * c, 10.0 * r);
    long k = 0;
    for (long r = 0; r < 4; ++r)
        for (long c = 0; c + 1 < 4; ++c, ++k)
            s.AddArc(1 + 4 * r + c, 2 + 4 * r + c, 1.0 + k % 3, 1.5 + k % 4);
    for (long r = 0; r + 1 < 4; ++r)
        for (long c = 0; c < 4; ++c, ++k)
            s.AddArc(1 + 4 * r + c, 5 + 4 * r + c, 1.0 + k % 5, 2.0 + k % 2);
    return s;
}

// Every node demand 1, every arc demand 0.5.
void DemandEverywhere(AllocNet& n)
{
    std::map<long, double> nodes;
    for (long id = 1; id <= 16; ++id)
        nodes[id] = 1.0;
    SetNodeDemands(n.net.nodes, nodes);
    std::map<long, double> arcs;
    for (long id = 1; id <= 24; ++id)
        arcs[id] = 0.5;
    SetArcDemands(n.net.network, arcs);
}

}  // namespace

// The allocation searches reuse their labels from one search to the next:
// each must start as clean as a search on a fresh analyst, whatever the
// searches before it reached.
TEST(NetworkAllocate, EachSearchStartsAsOnAFreshAnalyst)
{
    struct Case {
        CTvNetworkAnalyst::TvAllocateType nType;
        long nCentre;  // node ID
        double dResource;
        double dMax;
    };
    const Case cases[] = {
        {CTvNetworkAnalyst::AllocateTypeNode, 1, 16.0, 0.0},      // the whole grid
        {CTvNetworkAnalyst::AllocateTypeNode, 16, 3.0, 0.0},      // the far corner
        {CTvNetworkAnalyst::AllocateTypeArc, 6, 100.0, 4.0},      // limited by the impedance
        {CTvNetworkAnalyst::AllocateTypeNodeArc, 11, 7.5, 0.0},   // by the resource
        {CTvNetworkAnalyst::AllocateTypeArc, 1, 3.0, 0.0},
        {CTvNetworkAnalyst::AllocateTypeNode, 6, 5.0, 2.5},
        {CTvNetworkAnalyst::AllocateTypeNodeArc, 16, 100.0, 3.0},
    };
    const auto run = [](AllocNet& n, const Case& c, std::vector<long>& nodes, std::vector<long>& arcs) {
        n.analyst.CancelAllCenters();
        n.analyst.SetCenter(c.nCentre, c.dResource, c.dMax, CTvNetworkAnalyst::CenterFixed);
        ASSERT_TRUE(n.analyst.Allocate(c.nType, 1, 0, 0));
        CDWordArray a;
        n.analyst.GetAllocateNode(a);
        nodes = c.nType == CTvNetworkAnalyst::AllocateTypeArc ? std::vector<long>() : ToVector(a);
        n.analyst.GetAllocateArc(a);
        arcs = c.nType == CTvNetworkAnalyst::AllocateTypeNode ? std::vector<long>() : ToVector(a);
    };
    AllocNet shared(SmallGrid());
    ASSERT_TRUE(shared.ok);
    DemandEverywhere(shared);
    ASSERT_TRUE(shared.analyst.CreateNodeDemand());
    ASSERT_TRUE(shared.analyst.CreateArcDemand());
    // Twice through the table, so that every case also follows every other.
    for (int pass = 0; pass < 2; ++pass) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << "pass " << pass << ", type " << c.nType << ", centre " << c.nCentre);
            AllocNet fresh(SmallGrid());
            ASSERT_TRUE(fresh.ok);
            DemandEverywhere(fresh);
            ASSERT_TRUE(fresh.analyst.CreateNodeDemand());
            ASSERT_TRUE(fresh.analyst.CreateArcDemand());
            std::vector<long> wantNodes, wantArcs, gotNodes, gotArcs;
            run(fresh, c, wantNodes, wantArcs);
            run(shared, c, gotNodes, gotArcs);
            EXPECT_FALSE(wantNodes.empty() && wantArcs.empty());
            EXPECT_EQ(gotNodes, wantNodes);
            EXPECT_EQ(gotArcs, wantArcs);
        }
    }
}

// The public allocation keeps the sorted arc ID table from one call to the
// next, and reads it again once the model is marked or built anew.
TEST(NetworkAllocate, ArcIDTableIsReadAgainOnlyAfterTheModelChanges)
{
    AllocNet n(SmallGrid());
    ASSERT_TRUE(n.ok);
    DemandEverywhere(n);
    ASSERT_TRUE(n.analyst.CreateNodeDemand());
    n.analyst.SetCenter(6, 4.0, 0.0, CTvNetworkAnalyst::CenterFixed);
    // Queries of the network for its arc IDs alone.
    int nReads = 0;
    CDatasetVector* network = n.net.network;
    tv::sqlite::SourceInternals::SetQueryObserver(*n.net.Source(),
                                                  [&nReads, network](CDatasetVector& ds, const CTvQueryDef& def) {
                                                      if (&ds == network && def.m_aFields.GetSize() == 1 &&
                                                          def.m_aFields[0].CompareNoCase("TvEdgeID") == 0)
                                                          ++nReads;
                                                  });
    std::vector<std::pair<long, double>> first;
    const auto allocate = [&]() {
        ASSERT_TRUE(n.analyst.Allocate(CTvNetworkAnalyst::AllocateTypeNode, 1, 0, 0));
        const auto out = Pairs(n.out.centres, "CenterID", "RealAllot");
        if (first.empty())
            first = out;
        EXPECT_EQ(out, first);
    };
    allocate();
    EXPECT_EQ(nReads, 1);
    allocate();
    allocate();
    EXPECT_EQ(nReads, 1);
    // A client that changed the data marks the model: every call reads the
    // table until the model is built.
    n.analyst.SetNetEnvModified(TRUE);
    allocate();
    allocate();
    EXPECT_EQ(nReads, 3);
    ASSERT_TRUE(n.analyst.CreateAdjMatrix());
    allocate();
    allocate();
    EXPECT_EQ(nReads, 4);
    tv::sqlite::SourceInternals::SetQueryObserver(*n.net.Source(), nullptr);
}
