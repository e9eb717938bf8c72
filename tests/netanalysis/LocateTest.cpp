// Location and allocation: the choice of centres (greedy cover, the wanted
// number, fixed centres), the assignment of nodes and the two result
// datasets, and the direction of the costs.
#include "datamodel/TvDataSource.h"
#include "datamodel/TvEngToolKit.h"
#include "datamodel/TvFieldInfo.h"
#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"
#include "network/TvNetworkAnalyst.h"
#include "support/TvTestArrays.h"
#include "support/TvTestNetwork.h"
#include "support/TvTestSupport.h"
#include "tvgeom/ElemDatasetInfo.h"
#include "vector/DatasetVector.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace tvtest;

namespace {

// Every node of the test network gets the demand 1 in a "Demand" field.
void DemandEverywhere(CDatasetVector* nodes)
{
    // The field is created before the query is opened, because the loop writes "Demand" through
    // the recordset. Each write sits between Edit and Update, and the recordset goes back to the
    // dataset that handed it out.
    nodes->Open();
    CTvEngToolKit::CreateValidField(nodes, "Demand", dbDouble, 8, 0);
    CTvQueryDef def;
    CTvRecordset* rs = nodes->Query(def);
    // A fatal assertion returns only from the function it stands in, which must return void. After
    // a failure here the LocNet constructor therefore carries on, and the test itself stops only
    // if ok ends up zero.
    ASSERT_NE(rs, nullptr);
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        rs->Edit();
        rs->SetFieldValue("Demand", COleVariant(1.0));
        rs->Update();
    }
    nodes->ReleaseRecordset(rs);
}

// One user field as the recordset describes it. The name is copied into a std::string, so it stays
// valid after the field infos and the recordset it was read from are gone.
struct Field {
    std::string name;
    short type;
    long size;
};

// Reads the field layout through a recordset opened with a default query, which is released before
// returning. A failed query gives an empty list, the same as a dataset without user fields, so
// callers compare against a non-empty expected list to notice it.
std::vector<Field> UserFields(CDatasetVector* ds)
{
    std::vector<Field> out;
    CTvFieldInfos infos;
    CTvQueryDef def;
    CTvRecordset* rs = ds->Query(def);
    if (!rs)
        return out;
    rs->GetFieldInfos(infos, 4);
    for (int i = 0; i < infos.GetSize(); ++i) {
        const CTvFieldInfo& f = infos[i];
        // System fields are left out, so the tests can demand an exact list of fields without
        // naming the ones the engine adds itself.
        if (f.IsSystemField())
            continue;
        out.push_back({std::string(f.m_strName), f.m_nType, f.m_lSize});
    }
    ds->ReleaseRecordset(rs);
    return out;
}

// The names of a dataset's user fields, in their order.
std::vector<std::string> UserFieldNames(CDatasetVector* ds)
{
    std::vector<std::string> names;
    for (const Field& f : UserFields(ds))
        names.push_back(f.name);
    return names;
}

// The records of a dataset: per record the values of the fields, as doubles.
std::vector<std::vector<double>> Rows(CDatasetVector* ds, const std::vector<const char*>& fields)
{
    // The dataset pointer must not be null, since it is opened at once. A failed query yields no
    // rows. Otherwise the rows keep the order of the recordset, and the tests compare them in that
    // order.
    std::vector<std::vector<double>> out;
    ds->Open();
    CTvQueryDef def;
    CTvRecordset* rs = ds->Query(def);
    if (!rs)
        return out;
    COleVariant v;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        std::vector<double> row;
        for (const char* f : fields) {
            rs->GetFieldValue(f, v);
            // Converting to VT_R8 lets long fields such as NodeID and double fields such as Cost
            // both be read from dblVal, so one table of doubles can hold a mixed row.
            v.ChangeType(VT_R8);
            row.push_back(v.dblVal);
        }
        out.push_back(row);
    }
    ds->ReleaseRecordset(rs);
    return out;
}

// A chain with unit costs: 1 - 2 - ... - n.
NetSpec Chain(int n, double ft = 1.0, double tf = 1.0)
{
    // Builds n nodes spaced 10 apart on the x axis and the n - 1 arcs between neighbours, where ft
    // is the cost from i to i + 1 and tf the cost back. The costs do not follow the spacing:
    // Chain(3) has nodes at x = 0, 10 and 20, but going from 1 to 3 costs 2.
    NetSpec s;
    for (int i = 1; i <= n; ++i)
        s.AddNode(i, 10.0 * (i - 1), 0.0);
    for (int i = 1; i < n; ++i)
        s.AddArc(i, i + 1, ft, tf);
    return s;
}

// A test network with an analyst made ready for location: the network is bound, each node has
// demand 1, and the result names are set. Tests add their centres and call LocateAllocate, after
// checking ok. The net member is declared before the analyst, so the analyst is destroyed first,
// while the network it is bound to still exists.
struct LocNet {
    // bCentreFields: name the four centre fields; otherwise they keep their
    // default, empty names.
    explicit LocNet(const NetSpec& spec, int nFlags = 32 | 64, bool bCentreFields = true) : net(spec)
    {
        ok = BindAndBuild(analyst, net.network);
        DemandEverywhere(net.nodes);
        // The field has to be filled by DemandEverywhere and named here before CreateNodeDemand
        // runs. That call is skipped if binding or building has already failed, so ok stays zero.
        analyst.SetNodeDemandField("Demand");
        ok = ok && analyst.CreateNodeDemand();
        if (bCentreFields) {
            analyst.SetCenterIDField("CID");
            analyst.SetCenterCandidateField("CType");
            analyst.SetCenterResourceField("CRes");
            analyst.SetCenterMaxImpedanceField("CMax");
        }
        // The flags decide which datasets a run writes: with 0 the tests expect neither. They pass
        // 64 alone where only the node table is examined, and 32 alone where a field of the centre
        // table is made to fail.
        tagResultInfo info;
        info.m_nResultFlag = nFlags;
        info.m_strAllocateNodesName = "LocNodes";
        info.m_strAllocateCentersName = "LocCentres";
        analyst.SetResultInfos(info);
    }
    CDatasetVector* Dataset(const char* pszName) const
    {
        // The cast gives null when there is no dataset of that name or when it is not a vector
        // dataset. Tables and point datasets both pass, so a test that cares about the kind must
        // check GetType as well.
        return dynamic_cast<CDatasetVector*>(net.Source()->GetDataset(pszName));
    }
    TestNetwork net;
    CTvNetworkAnalyst analyst;
    int ok = 0;
};

}  // namespace

TEST(NetworkLocate, ResultDatasetsHaveExactlyTheirFields)
{
    LocNet n(Chain(6));
    ASSERT_TRUE(n.ok);
    // The arguments after the node are the centre's resource and its maximum impedance. An
    // impedance of 0 sets no limit: node 3 is served from centre 1 at cost 2 below.
    n.analyst.SetCenter(1, 3.0, 0.0, CTvNetworkAnalyst::CenterCandidate);
    n.analyst.SetCenter(6, 3.0, 0.0, CTvNetworkAnalyst::CenterCandidate);
    n.analyst.SetCenter(3, 1.0, 0.0, CTvNetworkAnalyst::CenterCandidate);
    CDWordArray chosen;
    // The two centres of resource 3 together meet the demand of 6. Taking centre 3 with its
    // resource of 1 instead of either would leave nodes unserved.
    ASSERT_TRUE(n.analyst.LocateAllocate(CTvNetworkAnalyst::LocateAllocateType2, 2, chosen, 1, 0));
    EXPECT_EQ(ToVector(chosen), (std::vector<long>{1, 6}));
    CDatasetVector* nodes = n.Dataset("LocNodes");
    CDatasetVector* centres = n.Dataset("LocCentres");
    ASSERT_NE(nodes, nullptr);
    ASSERT_NE(centres, nullptr);
    nodes->Open();
    centres->Open();
    const std::vector<std::pair<std::string, short>> nodeFields{
        {"NodeID", dbLong}, {"CenterID", dbLong}, {"Cost", dbDouble}};
    const auto nf = UserFields(nodes);
    // The sizes are asserted first, because the loop indexes both lists by the same i and an extra
    // or missing field must fail the test.
    ASSERT_EQ(nf.size(), nodeFields.size());
    for (size_t i = 0; i < nf.size(); ++i) {
        EXPECT_EQ(nf[i].name, nodeFields[i].first);
        EXPECT_EQ(nf[i].type, nodeFields[i].second);
        EXPECT_EQ(nf[i].size, nf[i].type == dbLong ? 4 : 8);
    }
    const std::vector<std::pair<std::string, short>> centreFields{
        {"CID", dbLong},     {"CType", dbLong},     {"CRes", dbDouble},       {"CMax", dbDouble},
        {"AltCost", dbDouble}, {"AltDemand", dbLong}, {"AltResource", dbDouble}, {"AveCost", dbDouble}};
    const auto cf = UserFields(centres);
    ASSERT_EQ(cf.size(), centreFields.size());
    for (size_t i = 0; i < cf.size(); ++i) {
        EXPECT_EQ(cf[i].name, centreFields[i].first);
        EXPECT_EQ(cf[i].type, centreFields[i].second);
        EXPECT_EQ(cf[i].size, cf[i].type == dbLong ? 4 : 8);
    }
    // Nodes 1..3 go to centre 1 (costs 0, 1, 2), 4..6 to centre 6.
    const auto rows = Rows(nodes, {"NodeID", "CenterID", "Cost"});
    const std::vector<std::vector<double>> expected{{1, 1, 0}, {2, 1, 1}, {3, 1, 2},
                                                    {4, 6, 2}, {5, 6, 1}, {6, 6, 0}};
    EXPECT_EQ(rows, expected);
    // Centre 1 serves nodes 1 to 3 at costs 0, 1 and 2, so AltCost is 3, AltDemand and AltResource
    // are 3, and AveCost is 3 / 3 = 1. Centre 6 mirrors it from the other end.
    const auto crows = Rows(centres, {"CID", "CType", "CRes", "AltCost", "AltDemand", "AltResource", "AveCost"});
    EXPECT_EQ(crows, (std::vector<std::vector<double>>{{1, 1, 3, 3, 3, 3, 1}, {6, 1, 3, 3, 3, 3, 1}}));
}

TEST(NetworkLocate, UnreachedNodesAndIdleCentres)
{
    // Every centre chosen, one of type "none": its row serves nothing.
    LocNet n(Chain(5));
    ASSERT_TRUE(n.ok);
    // Resource 2 is enough for node 1 itself and node 2. Nodes 3 to 5 are left over and get -1 as
    // both centre and cost, even node 5, because the centre standing on it has type "none".
    n.analyst.SetCenter(1, 2.0, 0.0, CTvNetworkAnalyst::CenterFixed);
    n.analyst.SetCenter(5, 1.0, 0.0, CTvNetworkAnalyst::CenterNone);
    CDWordArray chosen;
    ASSERT_TRUE(n.analyst.LocateAllocate(CTvNetworkAnalyst::LocateAllocateType1, 2, chosen, 1, 0));
    EXPECT_EQ(ToVector(chosen), (std::vector<long>{1, 5}));
    const auto rows = Rows(n.Dataset("LocNodes"), {"NodeID", "CenterID", "Cost"});
    const std::vector<std::vector<double>> expected{{1, 1, 0}, {2, 1, 1}, {3, -1, -1}, {4, -1, -1}, {5, -1, -1}};
    EXPECT_EQ(rows, expected);
    // Centre 1 has cost 0 + 1 over demand 2, so its average is 0.5. The idle centre still has a
    // row, with an average of 0 although its demand is 0.
    const auto crows = Rows(n.Dataset("LocCentres"), {"CID", "AltDemand", "AveCost"});
    EXPECT_EQ(crows, (std::vector<std::vector<double>>{{1, 2, 0.5}, {5, 0, 0.0}}));
}

TEST(NetworkLocate, FixedCentresAreAlwaysKept)
{
    LocNet n(Chain(6), 0);
    ASSERT_TRUE(n.ok);
    // The candidate at node 1 is set first, yet it must not be chosen: the two fixed centres
    // already exceed the one centre wanted.
    n.analyst.SetCenter(1, 1.0, 0.0, CTvNetworkAnalyst::CenterCandidate);
    n.analyst.SetCenter(3, 1.0, 0.0, CTvNetworkAnalyst::CenterFixed);
    n.analyst.SetCenter(5, 1.0, 0.0, CTvNetworkAnalyst::CenterFixed);
    CDWordArray chosen;
    // Fewer wanted than fixed centres: all fixed ones all the same.
    ASSERT_TRUE(n.analyst.LocateAllocate(CTvNetworkAnalyst::LocateAllocateType1, 1, chosen, 1, 0));
    EXPECT_EQ(ToVector(chosen), (std::vector<long>{3, 5}));
    // Nothing asked for: no dataset is made.
    EXPECT_EQ(n.Dataset("LocNodes"), nullptr);
    EXPECT_EQ(n.Dataset("LocCentres"), nullptr);
}

TEST(NetworkLocate, WantedNumberAndTheLeastCover)
{
    // Chain of 9; centres of resource 3 (each covers itself and one node
    // each way) at 2, 5, 8 and at every other node with resource 1.
    LocNet n(Chain(9));
    ASSERT_TRUE(n.ok);
    for (long i = 1; i <= 9; ++i)
        n.analyst.SetCenter(i, (i == 2 || i == 5 || i == 8) ? 3.0 : 1.0, 0.0, CTvNetworkAnalyst::CenterCandidate);
    CDWordArray chosen;
    // A wanted number of 0 asks for the fewest centres that serve all the demand. Nine nodes of
    // demand 1 need a resource of 9, and only the three centres of resource 3 reach that with
    // three centres. The result is sorted because the order of choice is not what is tested.
    ASSERT_TRUE(n.analyst.LocateAllocate(CTvNetworkAnalyst::LocateAllocateType1, 0, chosen, 1, 0));
    std::vector<long> got = ToVector(chosen);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<long>{2, 5, 8}));
    // The same cover twice (the marks of one run do not stop the next).
    CDWordArray cover1, cover2;
    EXPECT_EQ(n.analyst.CalculateMinControls(cover1), 3);
    EXPECT_EQ(n.analyst.CalculateMinControls(cover2), 3);
    // Compared unsorted, so the second run must also repeat the order of choice.
    EXPECT_EQ(ToVector(cover1), ToVector(cover2));
    // Three wanted through the p-median solver.
    CDWordArray three;
    ASSERT_TRUE(n.analyst.LocateAllocate(CTvNetworkAnalyst::LocateAllocateType3, 3, three, 1, 0));
    got = ToVector(three);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<long>{2, 5, 8}));
}

TEST(NetworkLocate, EqualCostsGoToTheFirstChosenCentre)
{
    LocNet n(Chain(3));
    ASSERT_TRUE(n.ok);
    // Node 3 is set before node 1, and the expected choice keeps that order. This separates "first
    // chosen" from "lowest node ID" in the tie at node 2. Each resource of 5 exceeds the total
    // demand of 3, so a shortage cannot decide it.
    n.analyst.SetCenter(3, 5.0, 0.0, CTvNetworkAnalyst::CenterCandidate);
    n.analyst.SetCenter(1, 5.0, 0.0, CTvNetworkAnalyst::CenterCandidate);
    CDWordArray chosen;
    ASSERT_TRUE(n.analyst.LocateAllocate(CTvNetworkAnalyst::LocateAllocateType1, 2, chosen, 1, 0));
    EXPECT_EQ(ToVector(chosen), (std::vector<long>{3, 1}));
    const auto rows = Rows(n.Dataset("LocNodes"), {"NodeID", "CenterID"});
    // Node 2 lies at cost 1 from both: the first chosen (3) serves it.
    EXPECT_EQ(rows, (std::vector<std::vector<double>>{{1, 1}, {2, 3}, {3, 3}}));
}

TEST(NetworkLocate, ResultNamesHeldByAnotherKindGiveANewTable)
{
    LocNet n(Chain(3), 64);
    ASSERT_TRUE(n.ok);
    const CRect2D rc(0, 2000, 2000, 0);
    // A point dataset takes the name first, so the run cannot use it for its table and has to
    // generate another name.
    ASSERT_NE(n.net.Source()->CreateDatasetVector("LocNodes", CElemDatasetInfo::Point, 0, rc), nullptr);
    n.analyst.SetCenter(1, 5.0, 0.0, CTvNetworkAnalyst::CenterCandidate);
    CDWordArray chosen;
    ASSERT_TRUE(n.analyst.LocateAllocate(CTvNetworkAnalyst::LocateAllocateType1, 1, chosen, 1, 0));
    // The generated name is written back into the analyst's result infos. That is how a caller
    // finds the table, and why the second run below appends to it: 3 rows become 6.
    const CString strNew = n.analyst.GetResultInfos().m_strAllocateNodesName;
    EXPECT_NE(strNew, CString("LocNodes"));
    EXPECT_EQ(strNew.Left(14), CString("AllocateNodes_"));
    CDatasetVector* made = n.Dataset(strNew);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetType(), CElemDatasetInfo::Tabular);
    EXPECT_EQ(Rows(made, {"NodeID"}).size(), 3u);
    // A table of the stored name is appended to.
    ASSERT_TRUE(n.analyst.LocateAllocate(CTvNetworkAnalyst::LocateAllocateType1, 1, chosen, 1, 0));
    EXPECT_EQ(Rows(made, {"NodeID"}).size(), 6u);
}

TEST(NetworkLocate, RefusalsPostTheirMessages)
{
    LocNet n(Chain(3));
    ASSERT_TRUE(n.ok);
    CDWordArray chosen;
    {
        // Each capture has its own scope, so a message from one refusal cannot satisfy the check
        // of the next. Here no centre has been set yet.
        ErrorCapture errors;
        EXPECT_FALSE(n.analyst.LocateAllocate(CTvNetworkAnalyst::LocateAllocateType1, 1, chosen, 1, 0));
        EXPECT_TRUE(errors.Has(13192));
    }
    // With one centre set, asking for two fails on the number. The call with type 7 can then fail
    // only on its type, since a centre exists and only one is wanted.
    n.analyst.SetCenter(1, 5.0, 0.0, CTvNetworkAnalyst::CenterCandidate);
    {
        ErrorCapture errors;
        EXPECT_FALSE(n.analyst.LocateAllocate(CTvNetworkAnalyst::LocateAllocateType1, 2, chosen, 1, 0));
        EXPECT_TRUE(errors.Has(13193));
    }
    {
        ErrorCapture errors;
        EXPECT_FALSE(n.analyst.LocateAllocate(static_cast<CTvNetworkAnalyst::TvLocateAllocateType>(7), 1, chosen, 1,
                                              0));
        EXPECT_TRUE(errors.Has(13190));
    }
    // A negative number of centres is an argument error, with or without
    // fixed centres (which would otherwise be chosen alone).
    for (auto type : {CTvNetworkAnalyst::CenterCandidate, CTvNetworkAnalyst::CenterFixed}) {
        n.analyst.SetCenter(1, 5.0, 0.0, type);
        LogCapture log;
        // Emptied before the call, so the size check below shows that the refused run added
        // nothing to the list.
        chosen.RemoveAll();
        EXPECT_FALSE(n.analyst.LocateAllocate(CTvNetworkAnalyst::LocateAllocateType1, -1, chosen, 1, 0));
        EXPECT_TRUE(log.Has(13190, 2));
        // The message has to quote the offending number, not just carry the right ID.
        EXPECT_GE(log.Last().text.Find("-1"), 0);
        EXPECT_EQ(chosen.GetSize(), 0);
        // This network was made with the flags for both datasets, so a missing table here comes
        // from the refusal and not from the flags.
        EXPECT_EQ(n.Dataset("LocNodes"), nullptr);
    }
}

// Centre field names that the name rules refuse are stored under the
// valid name that the field-name repair gives, the same field on every
// run that appends to the dataset, and no refusal of such a name is
// logged. A centre field whose name is empty is not made and its values
// are not written; the other fields are.
TEST(NetworkLocate, CentreFieldsAreStoredUnderValidNames)
{
    LocNet n(Chain(3));
    ASSERT_TRUE(n.ok);
    // "Resource" is stored as "User_Resource" and "Max Imp" as "Max_Imp", while the names left at
    // "CID" and "CType" stay as they are.
    n.analyst.SetCenterResourceField("Resource");
    n.analyst.SetCenterMaxImpedanceField("Max Imp");
    n.analyst.SetCenter(1, 5.0, 2.5, CTvNetworkAnalyst::CenterCandidate);
    CDWordArray chosen;
    // The first run creates the dataset and the second appends to it. If the repaired names
    // differed between runs, the second would add fields or leave values out. Hence the same field
    // list is expected both times, with as many equal rows as there have been runs.
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        LogCapture log;
        ASSERT_TRUE(n.analyst.LocateAllocate(CTvNetworkAnalyst::LocateAllocateType1, 1, chosen, 1, 0));
        for (const LogCapture::Item& it : log.Items()) {
            ADD_FAILURE() << "logged " << it.id << " at level " << it.level;
        }
        CDatasetVector* centres = n.Dataset("LocCentres");
        ASSERT_NE(centres, nullptr);
        centres->Open();
        const std::vector<std::string> names = UserFieldNames(centres);
        EXPECT_EQ(names, (std::vector<std::string>{"CID", "CType", "User_Resource", "Max_Imp", "AltCost", "AltDemand",
                                                   "AltResource", "AveCost"}));
        const auto rows = Rows(centres, {"CID", "User_Resource", "Max_Imp"});
        EXPECT_EQ(rows, std::vector<std::vector<double>>(static_cast<size_t>(run), {1, 5, 2.5}));
    }

    // Pairs a centre field with the setter that names it, so one loop can blank each of the four
    // in turn.
    struct Case {
        const char* field;  // the field that the empty setting leaves out
        void (CTvNetworkAnalyst::*set)(const CString&);
    };
    const Case cases[] = {{"CID", &CTvNetworkAnalyst::SetCenterIDField},
                          {"CType", &CTvNetworkAnalyst::SetCenterCandidateField},
                          {"CRes", &CTvNetworkAnalyst::SetCenterResourceField},
                          {"CMax", &CTvNetworkAnalyst::SetCenterMaxImpedanceField}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        // A new network for each case, so the centre table is created afresh and holds no field
        // from an earlier case.
        LocNet m(Chain(3));
        ASSERT_TRUE(m.ok);
        (m.analyst.*c.set)(CString());
        m.analyst.SetCenter(1, 5.0, 2.5, CTvNetworkAnalyst::CenterCandidate);
        LogCapture log;
        ASSERT_TRUE(m.analyst.LocateAllocate(CTvNetworkAnalyst::LocateAllocateType1, 1, chosen, 1, 0));
        EXPECT_EQ(log.Count(), 0);
        EXPECT_EQ(Rows(m.Dataset("LocNodes"), {"NodeID"}).size(), 3u);
        CDatasetVector* centres = m.Dataset("LocCentres");
        ASSERT_NE(centres, nullptr);
        centres->Open();
        std::vector<const char*> kept;
        std::vector<double> values;
        // The full row for this centre: candidate type 1, resource 5, impedance 2.5, and three
        // nodes served at costs 0, 1 and 2, which sum to 3 and average 1. The loop below drops the
        // blanked field from both the names and the values, keeping the two lists in step.
        const std::pair<const char*, double> all[] = {{"CID", 1}, {"CType", 1}, {"CRes", 5}, {"CMax", 2.5},
                                                      {"AltCost", 3}, {"AltDemand", 3}, {"AltResource", 3},
                                                      {"AveCost", 1}};
        for (const auto& f : all)
            if (std::string(f.first) != c.field) {
                kept.push_back(f.first);
                values.push_back(f.second);
            }
        const std::vector<std::string> names = UserFieldNames(centres);
        EXPECT_EQ(names, std::vector<std::string>(kept.begin(), kept.end()));
        EXPECT_EQ(Rows(centres, kept), std::vector<std::vector<double>>{values});
    }
    // A field the engine does not make is refused, named.
    LocNet m(Chain(3), 32);
    ASSERT_TRUE(m.ok);
    m.analyst.SetCenter(1, 5.0, 0.0, CTvNetworkAnalyst::CenterCandidate);
    // Set only after the network has been built and the demand field created, so the failure hits
    // the fields of the result table and not the preparation.
    FailOperation(*m.net.Source(), "CreateField");
    LogCapture log;
    EXPECT_FALSE(m.analyst.LocateAllocate(CTvNetworkAnalyst::LocateAllocateType1, 1, chosen, 1, 0));
    // Other messages may be logged too, so the loop looks for one entry that has the ID, the level
    // and the field name together.
    bool bNamed = false;
    for (const LogCapture::Item& it : log.Items())
        bNamed = bNamed || (it.id == 13113 && it.level == 2 && it.text.Find("CID") >= 0);
    EXPECT_TRUE(bNamed);
}

// With the default result flags (every result) and the default, empty
// centre field names, location succeeds: both datasets are written, the
// centres with the four fields of the allocation only.
TEST(NetworkLocate, DefaultCentreFieldsAndFlagsWriteBothDatasets)
{
    LocNet n(Chain(3), tagResultInfo().m_nResultFlag, false);
    ASSERT_TRUE(n.ok);
    // These two checks pin the defaults the test relies on. If a default changed, the test would
    // stop here instead of quietly covering another case.
    ASSERT_EQ(n.analyst.GetResultInfos().m_nResultFlag, -1);
    ASSERT_TRUE(n.analyst.GetCenterIDField().IsEmpty());
    n.analyst.SetCenter(1, 5.0, 0.0, CTvNetworkAnalyst::CenterCandidate);
    n.analyst.SetCenter(3, 1.0, 0.0, CTvNetworkAnalyst::CenterCandidate);
    CDWordArray chosen;
    // With 0 wanted, the least cover is centre 1 alone: its resource of 5 serves all three nodes,
    // so centre 3 with resource 1 is not needed.
    ASSERT_TRUE(n.analyst.LocateAllocate(CTvNetworkAnalyst::LocateAllocateType1, 0, chosen, 1, 0));
    EXPECT_EQ(ToVector(chosen), (std::vector<long>{1}));
    EXPECT_EQ(Rows(n.Dataset("LocNodes"), {"NodeID", "CenterID", "Cost"}),
              (std::vector<std::vector<double>>{{1, 1, 0}, {2, 1, 1}, {3, 1, 2}}));
    CDatasetVector* centres = n.Dataset("LocCentres");
    ASSERT_NE(centres, nullptr);
    centres->Open();
    const std::vector<std::string> names = UserFieldNames(centres);
    EXPECT_EQ(names, (std::vector<std::string>{"AltCost", "AltDemand", "AltResource", "AveCost"}));
    EXPECT_EQ(Rows(centres, {"AltCost", "AltDemand", "AltResource", "AveCost"}),
              (std::vector<std::vector<double>>{{3, 3, 3, 1}}));
}

TEST(NetworkLocate, TowardsTheCentresEqualsAwayOnTheSwappedNetwork)
{
    // One-way-ish costs: forward 1, backward 4 along a chain of 7.
    LocNet towards(Chain(7, 1.0, 4.0));
    LocNet swapped(Chain(7, 4.0, 1.0));
    ASSERT_TRUE(towards.ok);
    ASSERT_TRUE(swapped.ok);
    for (LocNet* n : {&towards, &swapped}) {
        // Both analysts get the same centres in the same order, because the order of setting can
        // decide ties. Centre 4 also has an impedance limit of 5, and centre 7 is fixed, so both
        // rules are exercised in each direction.
        n->analyst.SetCenter(2, 3.0, 0.0, CTvNetworkAnalyst::CenterCandidate);
        n->analyst.SetCenter(4, 4.0, 5.0, CTvNetworkAnalyst::CenterCandidate);
        n->analyst.SetCenter(6, 3.0, 0.0, CTvNetworkAnalyst::CenterCandidate);
        n->analyst.SetCenter(7, 2.0, 0.0, CTvNetworkAnalyst::CenterFixed);
    }
    for (long wanted : {0L, 2L, 3L}) {
        CDWordArray a, b;
        // The fourth argument is the direction: 0 measures from the nodes to the centre, 1 from
        // the centre to the nodes. Node 5 reaches centre 4 against the chain at cost 4 on the
        // first network; on the swapped one, centre 4 reaches node 5 along the chain, also at cost
        // 4.
        const int ra = towards.analyst.LocateAllocate(CTvNetworkAnalyst::LocateAllocateType1, wanted, a, 0, 0);
        const int rb = swapped.analyst.LocateAllocate(CTvNetworkAnalyst::LocateAllocateType1, wanted, b, 1, 0);
        EXPECT_EQ(ra, rb) << wanted;
        EXPECT_EQ(ToVector(a), ToVector(b)) << wanted;
    }
    // The runs share their result names and a table of the same name is appended to, so these
    // comparisons cover the rows of all the runs together, not just the last.
    EXPECT_EQ(Rows(towards.Dataset("LocNodes"), {"NodeID", "CenterID", "Cost"}),
              Rows(swapped.Dataset("LocNodes"), {"NodeID", "CenterID", "Cost"}));
    EXPECT_EQ(Rows(towards.Dataset("LocCentres"), {"CID", "AltCost", "AltDemand"}),
              Rows(swapped.Dataset("LocCentres"), {"CID", "AltCost", "AltDemand"}));
}
