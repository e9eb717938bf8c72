// Appending records and networks, driven through the reference engine:
// field mapping, the type gate, argument failures and their channels,
// progress and cancel, refused writes, lent geometries, node- and edge-ID
// carry, and both ways of the network append.
#include "support/TvTestEngine.h"
#include "support/TvTestSupport.h"

#include "datamodel/TvEngToolKit.h"

#include <map>
#include <memory>

using tvtest::TestEngine;

namespace {

using IDs = std::vector<long>;
using Kind = CTvDataSourceStorage::Type;

CDatasetVector* Make(TestEngine& engine, const char* name, CElemDatasetInfo::Type type)
{
    CDatasetVector* p = engine->CreateDatasetVector(name, type, 0, CRect2D(0, 100, 100, 0));
    EXPECT_NE(p, nullptr) << name;
    return p;
}

void Field(CDatasetVector* ds, const char* name, short type, long size = 0)
{
    if (size == 0)
        size = (type == dbText) ? 20 : (type == dbMemo ? 0 : 4);
    ASSERT_TRUE(ds->CreateField(name, type, size, 0)) << name;
}

CTvQueryDef Fields(std::initializer_list<const char*> names)
{
    CTvQueryDef def;
    for (const char* n : names)
        def.m_aFields.Add(CString(n));
    return def;
}

// The value of one field of the record with this TvID (VT_EMPTY when none).
COleVariant ValueOf(CDatasetVector* ds, long id, const char* field)
{
    COleVariant v;
    CTvRecordset* rs = ds->QueryByIDs(&id, 1, 3, FALSE);
    if (rs && !rs->IsEOF())
        rs->GetFieldValue(CString(field), v);
    if (rs)
        ds->ReleaseRecordset(rs);
    return v;
}

long LongOf(const COleVariant& v)
{
    COleVariant t;
    if (v.vt == VT_EMPTY || v.vt == VT_NULL || FAILED(VariantChangeType(&t, &v, 0, VT_I4)))
        return -999;
    return t.lVal;
}

CString TextOf(const COleVariant& v)
{
    CString s;
    tv::VariantToText(v, s);
    return s;
}

// Every record of a dataset: TvID -> the values of the named fields.
std::map<long, std::vector<long>> LongsOf(CDatasetVector* ds, std::initializer_list<const char*> fields)
{
    std::map<long, std::vector<long>> out;
    CTvRecordset* rs = ds->Query(CTvQueryDef());
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        std::vector<long>& row = out[rs->GetID()];
        for (const char* f : fields) {
            COleVariant v;
            rs->GetFieldValue(CString(f), v);
            row.push_back(LongOf(v));
        }
    }
    ds->ReleaseRecordset(rs);
    return out;
}

int Append(CDatasetVector* target, CDatasetVector* source, const CTvQueryDef& def = CTvQueryDef(), int progress = 0)
{
    CTvRecordset* rs = source->Query(def);
    EXPECT_NE(rs, nullptr);
    const int r = target->Append(rs, progress, CString(), CRect2D(0, 0, 0, 0));
    EXPECT_TRUE(rs->IsEOF() || !r);  // a finished append leaves the source at its end
    source->ReleaseRecordset(rs);
    return r;
}

long Count(CDatasetVector* ds) { return static_cast<long>(tvtest::QueryIDs(ds, CTvQueryDef()).size()); }

}  // namespace

// ---------------------------------------------------------------------------
// Field mapping and the type gate
// ---------------------------------------------------------------------------
TEST(DatasetVectorAppend, FieldsMapByNameAndTypeClass)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* src = Make(engine, "Src", CElemDatasetInfo::Network);
    Field(src, "A", dbInteger, 2);
    Field(src, "B", dbLong);
    Field(src, "C", dbText);
    Field(src, "D", dbLong);
    Field(src, "E", dbSingle);
    CDatasetVector* tgt = Make(engine, "Tgt", CElemDatasetInfo::Network);
    Field(tgt, "A", dbLong);
    Field(tgt, "B", dbText);
    Field(tgt, "C", dbMemo);
    Field(tgt, "D", dbLong);
    Field(tgt, "E", dbDouble);

    std::unique_ptr<CGeoLine> line(tvtest::MakeLine({CPoint2D(0, 0), CPoint2D(3, 4)}));
    CTvRecordset* rs = src->Query(CTvQueryDef());
    rs->AddNew(line.get(), 0);
    rs->SetFieldValue("A", COleVariant(static_cast<short>(7)));
    rs->SetFieldValue("B", COleVariant(8L));
    rs->SetFieldValue("C", COleVariant(CString("text")));
    rs->SetFieldValue("D", COleVariant(9L));
    rs->SetFieldValue("E", COleVariant(1.5f));
    rs->SetFieldValue("TvFNode", COleVariant(42L));
    rs->Update();
    src->ReleaseRecordset(rs);

    // "t.D" stands for D; Integer goes into Long, Text into Memo, Single into
    // Double; Long does not go into Text, and TvLength is the target's own.
    ASSERT_EQ(Append(tgt, src, Fields({"A", "B", "C", "TvLength", "TvFNode", "D AS \"t.D\"", "E"})), 1);
    const IDs ids = tvtest::QueryIDs(tgt, CTvQueryDef());
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(LongOf(ValueOf(tgt, ids[0], "A")), 7);
    EXPECT_EQ(ValueOf(tgt, ids[0], "B").vt, VT_NULL);
    EXPECT_EQ(TextOf(ValueOf(tgt, ids[0], "C")), CString("text"));
    EXPECT_EQ(LongOf(ValueOf(tgt, ids[0], "TvFNode")), 42);
    EXPECT_EQ(LongOf(ValueOf(tgt, ids[0], "D")), 9);
    COleVariant e = ValueOf(tgt, ids[0], "E");
    ASSERT_EQ(e.vt, VT_R8);
    EXPECT_DOUBLE_EQ(e.dblVal, 1.5);
    COleVariant len = ValueOf(tgt, ids[0], "TvLength");
    ASSERT_EQ(len.vt, VT_R8);
    EXPECT_DOUBLE_EQ(len.dblVal, 5.0);

    // A name that begins with a point is matched whole: ".D" names no field.
    ASSERT_EQ(Append(tgt, src, Fields({"D AS \".D\""})), 1);
    const IDs after = tvtest::QueryIDs(tgt, CTvQueryDef());
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(ValueOf(tgt, after[1], "D").vt, VT_NULL);
}

TEST(DatasetVectorAppend, TypeGate)
{
    TestEngine engine;
    CDatasetVector* cad = Make(engine, "Drawing", CElemDatasetInfo::CAD);
    CDatasetVector* lineTarget = Make(engine, "MoreLines", CElemDatasetInfo::Line);
    CDatasetVector* regionTarget = Make(engine, "MoreRegions", CElemDatasetInfo::Region);
    CDatasetVector* tableTarget = Make(engine, "Members", CElemDatasetInfo::Tabular);
    Field(tableTarget, "Name", dbText);

    struct Case {
        const char* label;
        CDatasetVector* target;
        CDatasetVector* source;
        int result;
        long count;  // records in the target afterwards
    } cases[] = {
        {"a Line target takes a Network", lineTarget, engine.network, 1, 3},
        {"a Region target refuses a Line", regionTarget, engine.lines, 0, 0},
        {"a CAD target takes points", cad, engine.points, 1, 5},
        {"a CAD target takes regions", cad, engine.regions, 1, 8},
        {"a Tabular target takes anything", tableTarget, engine.points, 1, 5},
    };
    for (const Case& c : cases) {
        tvtest::ErrorCapture errors;
        EXPECT_EQ(Append(c.target, c.source), c.result) << c.label;
        EXPECT_EQ(Count(c.target), c.count) << c.label;
        EXPECT_EQ(errors.Has(13112), c.result == 0) << c.label;
    }
    // The table got the attributes only.
    const IDs ids = tvtest::QueryIDs(tableTarget, CTvQueryDef());
    ASSERT_EQ(ids.size(), 5u);
    EXPECT_EQ(TextOf(ValueOf(tableTarget, ids[2], "Name")), CString("P3"));

    // A recordset without geometries cannot fill a dataset that has them.
    CTvQueryDef attributesOnly;
    attributesOnly.m_lOptions = CTvQueryDef::QueryOptionAttributes;
    tvtest::ErrorCapture errors;
    EXPECT_EQ(Append(lineTarget, engine.lines, attributesOnly), 0);
    EXPECT_TRUE(errors.Has(13112));
}

TEST(DatasetVectorAppend, ArgumentFailuresAndTheirChannels)
{
    TestEngine engine;
    CDatasetVector* tgt = Make(engine, "Copy", CElemDatasetInfo::Point);
    {
        tvtest::LogCapture log;
        EXPECT_EQ(tgt->Append(nullptr, 0, CString(), CRect2D()), 0);
        EXPECT_TRUE(log.Has(13141, 2));
    }
    {
        // The source dataset must be open; Append does not open it.
        CTvRecordset* rs = engine.points->Query(CTvQueryDef());
        engine.points->Close();
        tvtest::ErrorCapture errors;
        EXPECT_EQ(tgt->Append(rs, 0, CString(), CRect2D()), 0);
        EXPECT_TRUE(errors.Has(13104));
        engine.points->Open();
        engine.points->ReleaseRecordset(rs);
    }
    {
        // A closed target is opened (and left open).
        tgt->Close();
        EXPECT_EQ(Append(tgt, engine.points), 1);
        EXPECT_EQ(tgt->IsOpen(), 1);
        EXPECT_EQ(Count(tgt), 5);
    }
    {
        // A target that cannot be opened: 0 and no message.
        tgt->Close();
        engine.FailOperation("OpenDataset", 1);
        CTvRecordset* rs = engine.points->Query(CTvQueryDef());
        tvtest::ErrorCapture errors;
        tvtest::LogCapture log;
        EXPECT_EQ(tgt->Append(rs, 0, CString(), CRect2D()), 0);
        EXPECT_EQ(log.Count(), 0);
        for (const auto& r : errors.Records())
            EXPECT_NE(r.unit, CString("TvDatasetVector"));
        engine.points->ReleaseRecordset(rs);
        tgt->Open();
    }
    {
        // A read-only target.
        TestEngine other;
        CDatasetVector* ro = Make(other, "ReadOnly", CElemDatasetInfo::Point);
        other->SetOpenOptions(1);
        tvtest::ErrorCapture errors;
        EXPECT_EQ(Append(ro, engine.points), 0);
        ASSERT_TRUE(errors.Has(13109));
        EXPECT_EQ(errors.Records()[0].unit, CString("TvDatasetVector"));
    }
    {
        // A target whose query fails.
        CTvRecordset* rs = engine.points->Query(CTvQueryDef());
        engine.FailOperation("Query", 1);
        EXPECT_EQ(tgt->Append(rs, 0, CString(), CRect2D()), 0);
        engine.points->ReleaseRecordset(rs);
        EXPECT_EQ(Count(tgt), 5);
    }
    EXPECT_EQ(tgt->GetRecordsetCount(), 0);
}

// ---------------------------------------------------------------------------
// Progress, cancel and refused writes
// ---------------------------------------------------------------------------
namespace {

// Records what the target's one recordset was asked for while the append
// runs, and can arm a failure of the target's engine at a given position.
class AppendWatcher : public tvtest::ProgressRecorder {
public:
    CDatasetVector* target = nullptr;
    CString filter;
    long options = -1;
    int failAt = -1;
    const char* failWhat = nullptr;
    CTvSqliteDataSource* engine = nullptr;

    void OnPos(int percent) override
    {
        ProgressRecorder::OnPos(percent);
        if (target && target->GetRecordsetCount() == 1) {
            CTvQueryDef def;
            target->GetRecordsetAt(0)->GetQueryDef(def);
            filter = def.m_strFilter;
            options = def.m_lOptions;
        }
        if (++m_seen == failAt)
            tvtest::FailOperation(*engine, failWhat, 1);
    }

private:
    int m_seen = 0;
};

void AddPoints(CDatasetVector* ds, int n)
{
    CTvQueryDef none;
    none.m_strFilter = "1<0";
    CTvRecordset* rs = ds->Query(none);
    for (int i = 0; i < n; ++i) {
        std::unique_ptr<CGeoPoint> pt(tvtest::MakePoint(i, i));
        rs->AddNew(pt.get(), 0);
        rs->Update();
    }
    ds->ReleaseRecordset(rs);
}

}  // namespace

TEST(DatasetVectorAppend, ProgressEveryHundredthRecord)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* src = Make(engine, "Many", CElemDatasetInfo::Point);
    AddPoints(src, 250);
    CDatasetVector* tgt = Make(engine, "Copy", CElemDatasetInfo::Point);

    AppendWatcher watch;
    watch.target = tgt;
    ASSERT_EQ(Append(tgt, src, CTvQueryDef(), 1), 1);
    EXPECT_EQ(Count(tgt), 250);
    EXPECT_EQ(watch.filter, CString("1<0"));
    EXPECT_EQ(watch.options, 3);

    std::vector<int> expected = {0, 0};
    for (int c = 0; c < 250; c += 2)
        expected.push_back(MulDiv(100, c, 250));
    EXPECT_EQ(watch.Positions(), expected);
    const std::vector<CString> messages = watch.Messages();
    ASSERT_GE(messages.size(), 4u);
    EXPECT_EQ(messages[0], CString("正在准备..."));
    EXPECT_EQ(messages[1], CString("正在创建字段..."));
    EXPECT_EQ(messages[2], CString("正在处理 (0/250)..."));
    EXPECT_EQ(messages[3], CString("正在处理 (2/250)..."));
    EXPECT_EQ(messages.back(), CString("正在处理 (248/250)..."));
    ASSERT_EQ(watch.Titles().size(), 1u);
    EXPECT_EQ(watch.Titles()[0], CString("正往数据集 Copy 里加记录..."));
}

TEST(DatasetVectorAppend, CancelKeepsTheRecordsSoFar)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* src = Make(engine, "Many", CElemDatasetInfo::Point);
    AddPoints(src, 250);
    CDatasetVector* tgt = Make(engine, "Copy", CElemDatasetInfo::Point);

    tvtest::ProgressRecorder progress;
    // Two positions while preparing, then one at counters 0, 2, 4, 6 and 8;
    // the test at counter 10 cancels, after the eleventh record.
    progress.CancelAfterPositions(7);
    EXPECT_EQ(Append(tgt, src, CTvQueryDef(), 1), 0);
    EXPECT_EQ(Count(tgt), 11);
    EXPECT_EQ(tgt->GetRecordsetCount(), 0);
}

TEST(DatasetVectorAppend, RefusedWritesEndTheAppend)
{
    for (const char* what : {"AddNew", "Update"}) {
        TestEngine engine(CTvDataSourceStorage::ekQDB, false);
        CDatasetVector* src = Make(engine, "Many", CElemDatasetInfo::Point);
        AddPoints(src, 250);
        TestEngine other(CTvDataSourceStorage::ekQDB, false);
        CDatasetVector* tgt = Make(other, "Copy", CElemDatasetInfo::Point);

        AppendWatcher watch;
        watch.engine = other.Source();
        watch.failWhat = what;
        // Armed at the position reported after the third record (two while
        // preparing, then counters 0 and 2): the fourth record is refused.
        watch.failAt = 4;
        EXPECT_EQ(Append(tgt, src, CTvQueryDef(), 1), 0) << what;
        EXPECT_EQ(Count(tgt), 3) << what;
        EXPECT_EQ(tgt->GetRecordsetCount(), 0) << what;

        // Refused at the first record: nothing is written, and the append
        // does not mark the target modified.
        tgt->SaveInfo();
        ASSERT_EQ(tgt->IsModified(), 0);
        other.FailOperation(what, 1);
        EXPECT_EQ(Append(tgt, src), 0) << what;
        EXPECT_EQ(Count(tgt), 3) << what;
        if (CString(what) == "AddNew") {
            EXPECT_EQ(tgt->IsModified(), 0);
        }
    }
}

// ---------------------------------------------------------------------------
// Geometries: records without one, lent geometries
// ---------------------------------------------------------------------------
TEST(DatasetVectorAppend, RecordsWithoutGeometryByTargetEngine)
{
    TestEngine engine;
    tvtest::AddRecord(engine.points, nullptr, "none");  // a sixth point without geometry
    struct Case {
        Kind kind;
        long count;
    } cases[] = {{CTvDataSourceStorage::ekMsSql, 5}, {CTvDataSourceStorage::ekQDB, 5}, {CTvDataSourceStorage::ekQDBEx, 6}};
    for (const Case& c : cases) {
        TestEngine other(c.kind, false);
        CDatasetVector* tgt = Make(other, "Copy", CElemDatasetInfo::Point);
        EXPECT_EQ(Append(tgt, engine.points), 1) << c.kind;
        EXPECT_EQ(Count(tgt), c.count) << c.kind;
    }
}

TEST(DatasetVectorAppend, DrawingFileEnginesLendTheirGeometries)
{
    // With every GetGeometry refused, only a source whose geometries are
    // lent (GetGeometryDirect) delivers any.
    struct Case {
        Kind kind;
        int enc;
        long count;
    } cases[] = {
        {CTvDataSourceStorage::ekDgnFile, 0, 5},      {CTvDataSourceStorage::ekDwgFile, 0, 5},
        {CTvDataSourceStorage::ekOtherCadFile, 0, 5}, {CTvDataSourceStorage::ekOtherCadFile, 1, 0},
        {CTvDataSourceStorage::ekQDB, 0, 0},          {CTvDataSourceStorage::ekMsSql, 0, 0},
    };
    for (const Case& c : cases) {
        TestEngine engine(c.kind);
        engine.points->GetDatasetInfo()->SetEncType(c.enc);
        TestEngine other(CTvDataSourceStorage::ekQDB, false);
        CDatasetVector* tgt = Make(other, "Copy", CElemDatasetInfo::Point);
        CTvRecordset* rs = engine.points->Query(CTvQueryDef());
        engine.FailOperation("GetGeometry");
        EXPECT_EQ(tgt->Append(rs, 0, CString(), CRect2D()), 1) << c.kind << "/" << c.enc;
        engine.ClearFailures();
        engine.points->ReleaseRecordset(rs);
        EXPECT_EQ(Count(tgt), c.count) << c.kind << "/" << c.enc;
        if (c.count) {
            // The lent geometries arrive whole.
            CTvRecordset* out = tgt->Query(CTvQueryDef());
            out->MoveTo(2);
            CElemGeometry* g = nullptr;
            ASSERT_TRUE(out->GetGeometry(g));
            EXPECT_EQ(g->GetBounds(), CRect2D(3, 3, 3, 3));
            delete g;
            tgt->ReleaseRecordset(out);
        }
    }
}

// ---------------------------------------------------------------------------
// Node IDs and edge IDs of networks
// ---------------------------------------------------------------------------
namespace {

// Sets a long field of every record to base + TvID.
void Renumber(CDatasetVector* ds, const char* field, long base)
{
    CTvRecordset* rs = ds->Query(CTvQueryDef());
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        rs->Edit();
        rs->SetFieldValue(CString(field), COleVariant(base + rs->GetID()));
        rs->Update();
    }
    ds->ReleaseRecordset(rs);
}

}  // namespace

TEST(DatasetVectorAppend, NodeDatasetsTakeTheSourceIDBetweenEngines)
{
    TestEngine engine;  // a file-database network
    CDatasetVector* srcNodes = engine.network->GetNodeDataset();
    Renumber(srcNodes, "TvNodeID", 100);
    struct Case {
        Kind kind;
        long base;  // the target's node ID is base + the source TvID
    } cases[] = {{CTvDataSourceStorage::ekMsSql, 0}, {CTvDataSourceStorage::ekQDB, 100}};
    for (const Case& c : cases) {
        TestEngine other(c.kind, false);
        CDatasetVector* net = Make(other, "Net", CElemDatasetInfo::Network);
        CDatasetVector* nodes = net->GetNodeDataset();
        ASSERT_EQ(Append(nodes, srcNodes), 1);
        const auto got = LongsOf(nodes, {"TvNodeID"});
        ASSERT_EQ(got.size(), 4u);
        long k = 1;
        for (const auto& row : got)
            EXPECT_EQ(row.second[0], c.base + k++) << c.kind;
    }
}

TEST(DatasetVectorAppend, EdgeIDsCarryBetweenNetworks)
{
    TestEngine engine;
    Renumber(engine.network, "TvEdgeID", 500);
    TestEngine other(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* net = Make(other, "Net", CElemDatasetInfo::Network);

    // The source's edge IDs go into the target's edge-ID field ...
    ASSERT_EQ(Append(net, engine.network), 1);
    // ... and when the source does not deliver them, its TvIDs do.
    ASSERT_EQ(Append(net, engine.network, Fields({"TvFNode", "TvTNode"})), 1);
    std::vector<long> edgeIDs;
    for (const auto& row : LongsOf(net, {"TvEdgeID"}))
        edgeIDs.push_back(row.second[0]);
    EXPECT_EQ(edgeIDs, (std::vector<long>{501, 502, 503, 1, 2, 3}));
}

// ---------------------------------------------------------------------------
// AppendNetwork
// ---------------------------------------------------------------------------
namespace {

// A network with edges (from, to, geometry or none) and nodes (TvNodeID, x, y).
struct NetSpec {
    struct Edge {
        long f, t;
        bool geometry;
        std::vector<CPoint2D> pts;
    };
    struct Node {
        long id;
        double x, y;
    };
    std::vector<Edge> edges;
    std::vector<Node> nodes;
};

CDatasetVector* BuildNetwork(TestEngine& engine, const char* name, const NetSpec& spec)
{
    CDatasetVector* net = Make(engine, name, CElemDatasetInfo::Network);
    CDatasetVector* nodes = net->GetNodeDataset();
    CTvEngToolKit::CreateValidField(net, "Road", dbText, 20, 0);
    CTvEngToolKit::CreateValidField(nodes, "Kind", dbText, 20, 0);
    CTvQueryDef none;
    none.m_strFilter = "1<0";
    CTvRecordset* rs = net->Query(none);
    int k = 0;
    for (const auto& e : spec.edges) {
        std::unique_ptr<CGeoLine> line(tvtest::MakeLine(e.pts));
        rs->AddNew(e.geometry ? line.get() : nullptr, 0);
        rs->SetFieldValue("TvFNode", COleVariant(e.f));
        rs->SetFieldValue("TvTNode", COleVariant(e.t));
        CString road;
        road.Format("%s%d", name, ++k);
        rs->SetFieldValue("Road", COleVariant(road));
        rs->Update();
    }
    net->ReleaseRecordset(rs);
    rs = nodes->Query(none);
    for (const auto& n : spec.nodes) {
        std::unique_ptr<CGeoPoint> pt(tvtest::MakePoint(n.x, n.y));
        rs->AddNew(pt.get(), 0);
        rs->SetFieldValue("TvNodeID", COleVariant(n.id));
        CString kind;
        kind.Format("%s-node%ld", name, n.id);
        rs->SetFieldValue("Kind", COleVariant(kind));
        rs->Update();
    }
    nodes->ReleaseRecordset(rs);
    return net;
}

int AppendNetwork(CDatasetVector* target, CDatasetVector* source, int progress = 0)
{
    CTvRecordset* rs = source->Query(CTvQueryDef());
    const int r = target->AppendNetwork(rs, progress);
    source->ReleaseRecordset(rs);
    return r;
}

// node ID -> (x, y) of a node dataset.
std::map<long, CPoint2D> NodesOf(CDatasetVector* net)
{
    std::map<long, CPoint2D> out;
    CDatasetVector* nodes = net->GetNodeDataset();
    CTvRecordset* rs = nodes->Query(CTvQueryDef());
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        COleVariant v;
        rs->GetFieldValue("TvNodeID", v);
        CElemGeometry* g = nullptr;
        rs->GetGeometry(g);
        CPoint2D pt;
        if (auto* p = dynamic_cast<CGeoPoint*>(g))
            p->GetPoint(pt);
        delete g;
        EXPECT_EQ(out.count(LongOf(v)), 0u) << "node ID " << LongOf(v) << " twice";
        out[LongOf(v)] = pt;
    }
    nodes->ReleaseRecordset(rs);
    return out;
}

// (from, to) of every edge, in TvID order.
std::vector<std::pair<long, long>> EdgesOf(CDatasetVector* net)
{
    std::vector<std::pair<long, long>> out;
    for (const auto& row : LongsOf(net, {"TvFNode", "TvTNode"}))
        out.emplace_back(row.second[0], row.second[1]);
    return out;
}

const NetSpec kSource = {
    {
        {11, 12, true, {CPoint2D(0, 0), CPoint2D(10, 0)}},
        {12, 13, true, {CPoint2D(10, 0), CPoint2D(20, 0)}},
        {13, 14, false, {}},  // no geometry: node 14 is not wanted
    },
    {{11, 0, 0}, {12, 10, 0}, {13, 20, 0}, {14, 30, 0}, {15, 40, 0}},
};

}  // namespace

TEST(DatasetVectorAppendNetwork, IntoAnEmptyNetworkCopiesTheUsedNodes)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* src = BuildNetwork(engine, "Src", kSource);
    TestEngine other(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* tgt = Make(other, "Tgt", CElemDatasetInfo::Network);
    CTvEngToolKit::CreateValidField(tgt->GetNodeDataset(), "Kind", dbText, 20, 0);

    ASSERT_EQ(AppendNetwork(tgt, src, 1), 1);
    EXPECT_EQ(EdgesOf(tgt), (std::vector<std::pair<long, long>>{{11, 12}, {12, 13}}));
    const auto nodes = NodesOf(tgt);
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes.at(11), CPoint2D(0, 0));
    EXPECT_EQ(nodes.at(12), CPoint2D(10, 0));
    EXPECT_EQ(nodes.at(13), CPoint2D(20, 0));
    EXPECT_EQ(tgt->IsModified(), 0);
    EXPECT_EQ(tgt->GetNodeDataset()->GetRecordsetCount(), 0);
    EXPECT_EQ(src->GetNodeDataset()->GetRecordsetCount(), 0);
}

TEST(DatasetVectorAppendNetwork, ArgumentChannelsFollowTheWay)
{
    TestEngine engine;
    TestEngine other(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* empty = Make(other, "Empty", CElemDatasetInfo::Network);
    {
        tvtest::ErrorCapture errors;
        tvtest::LogCapture log;
        EXPECT_EQ(empty->AppendNetwork(nullptr, 0), 0);
        EXPECT_TRUE(errors.Has(13141));
        EXPECT_EQ(log.Count(), 0);
    }
    {
        tvtest::ErrorCapture errors;
        tvtest::LogCapture log;
        EXPECT_EQ(engine.network->AppendNetwork(nullptr, 0), 0);
        EXPECT_TRUE(log.Has(13141, 2));
        EXPECT_EQ(errors.Count(), 0);
    }
    for (CDatasetVector* tgt : {empty, engine.network}) {
        tvtest::ErrorCapture errors;
        EXPECT_EQ(AppendNetwork(tgt, engine.lines), 0);
        EXPECT_TRUE(errors.Has(13112));
    }
    {
        CTvRecordset* rs = engine.network->Query(CTvQueryDef());
        engine.network->Close();
        tvtest::ErrorCapture errors;
        tvtest::LogCapture log;
        EXPECT_EQ(empty->AppendNetwork(rs, 0), 0);
        EXPECT_TRUE(errors.Has(13104));
        engine.network->Open();
        engine.network->ReleaseRecordset(rs);
    }
}

TEST(DatasetVectorAppendNetwork, MergeSnapsToNearNodesAndAddsFarOnes)
{
    // The target: one edge from (0, 0) to (10, 10) with nodes 1 and 2. Its
    // default node-snap tolerance is a ten-thousandth of the larger side
    // of its bounds (0.001).
    TestEngine other(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* tgt =
        BuildNetwork(other, "Tgt", {{{1, 2, true, {CPoint2D(0, 0), CPoint2D(10, 10)}}}, {{1, 0, 0}, {2, 10, 10}}});
    tgt->SetToleranceNodeSnap(5.0);  // reset to the default by the merge

    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* src = BuildNetwork(engine, "Src",
                                       {{{7, 8, true, {CPoint2D(10.0005, 10), CPoint2D(50, 50)}},
                                         {8, 8, true, {CPoint2D(50, 50), CPoint2D(60, 60), CPoint2D(50, 50)}},
                                         {9, 7, true, {CPoint2D(10.002, 10), CPoint2D(10.0005, 10)}}},
                                        {{7, 10.0005, 10}, {8, 50, 50}, {9, 10.002, 10}}});

    ASSERT_EQ(AppendNetwork(tgt, src), 1);
    EXPECT_DOUBLE_EQ(tgt->GetToleranceNodeSnap(), 0.001);
    const auto nodes = NodesOf(tgt);
    // Node 7 snapped to node 2; nodes 8 and 9 were added with fresh node IDs.
    ASSERT_EQ(nodes.size(), 4u);
    EXPECT_EQ(nodes.at(3), CPoint2D(50, 50));
    EXPECT_EQ(nodes.at(4), CPoint2D(10.002, 10));
    // Every edge names nodes that exist; the loop edge has one node at both ends.
    EXPECT_EQ(EdgesOf(tgt), (std::vector<std::pair<long, long>>{{1, 2}, {2, 3}, {3, 3}, {4, 2}}));
    // The found node was changed through Edit: it took the source node's
    // attributes and kept its node ID.
    CDatasetVector* tgtNodes = tgt->GetNodeDataset();
    EXPECT_EQ(tvtest::FilterIDs(tgtNodes, "Kind = 'Src-node7' AND TvNodeID = 2").size(), 1u);
    // The edges' own attributes came along.
    EXPECT_EQ(tvtest::FilterIDs(tgt, "Road = 'Src2' AND TvFNode = 3").size(), 1u);
    EXPECT_EQ(tgt->IsModified(), 0);
    EXPECT_EQ(tgt->GetRecordsetCount(), 0);
    EXPECT_EQ(tgtNodes->GetRecordsetCount(), 0);
    EXPECT_EQ(src->GetNodeDataset()->GetRecordsetCount(), 0);
}

TEST(DatasetVectorAppendNetwork, MergeRefusesAmbiguousAndMissingNodes)
{
    struct Case {
        const char* label;
        NetSpec source;
    } cases[] = {
        // Two target nodes lie within the snap distance of node 7.
        {"two candidates", {{{7, 8, true, {CPoint2D(5, 5), CPoint2D(50, 50)}}}, {{7, 5, 5}, {8, 50, 50}}}},
        // Node 9 is not in the source's node dataset.
        {"missing node", {{{8, 9, true, {CPoint2D(50, 50), CPoint2D(60, 60)}}}, {{8, 50, 50}}}},
    };
    for (const Case& c : cases) {
        TestEngine other(CTvDataSourceStorage::ekQDB, false);
        CDatasetVector* tgt = BuildNetwork(other, "Tgt",
                                           {{{1, 2, true, {CPoint2D(0, 0), CPoint2D(10000, 10000)}}},
                                            {{1, 0, 0}, {2, 10000, 10000}, {3, 5, 5}, {4, 5.5, 5}}});
        TestEngine engine(CTvDataSourceStorage::ekQDB, false);
        CDatasetVector* src = BuildNetwork(engine, "Src", c.source);
        tvtest::ErrorCapture errors;
        EXPECT_EQ(AppendNetwork(tgt, src), 0) << c.label;
        EXPECT_TRUE(errors.Has(13121)) << c.label;
        EXPECT_EQ(Count(tgt), 1) << c.label;  // no edge naming an unknown node
        EXPECT_EQ(tgt->GetRecordsetCount(), 0) << c.label;
        EXPECT_EQ(tgt->GetNodeDataset()->GetRecordsetCount(), 0) << c.label;
        EXPECT_EQ(src->GetNodeDataset()->GetRecordsetCount(), 0) << c.label;
    }
}

TEST(DatasetVectorAppendNetwork, MergeCancel)
{
    TestEngine other(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* tgt =
        BuildNetwork(other, "Tgt", {{{1, 2, true, {CPoint2D(0, 0), CPoint2D(10, 10)}}}, {{1, 0, 0}, {2, 10, 10}}});
    TestEngine engine;
    tvtest::ProgressRecorder progress;
    progress.CancelAfterPositions(2);  // the two preparing positions
    EXPECT_EQ(AppendNetwork(tgt, engine.network, 1), 0);
    EXPECT_EQ(Count(tgt), 2);  // the first edge stays
    EXPECT_EQ(tgt->GetRecordsetCount(), 0);
}
