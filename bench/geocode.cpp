// The street geocoder on a grid of 5e4 reference segments in an in-memory
// data source of the reference engine:
//
//  reverse/1e4pts     reverse geocoding of 1e4 random points (search
//                     distance 50, segments 100 long, streets 100 apart):
//                     CTvGeocode::ReGeocode against a GEOS STRtree nearest-
//                     segment query plus GEOSProject_r on the same segments
//                     (tree built before the clock starts, as the engine's
//                     R*Tree is). Before timing, the nearest candidate of
//                     every point must lie at GEOS's nearest distance.
//  batch/1e4addr      batch matching of 1e4 addresses of a table
//                     (CTvGeocode::MatchAddress over a dataset), the
//                     street-name index built before the clock starts.
//  batch-keyindex     the same with an SQLite index on the street keys of
//                     the street-name index table (the reference engine
//                     makes no attribute indexes; this shows one that does).
//  *-engine-share     the engine's part of each: the queries the geocoder
//                     sends (recorded during one run) replayed through the
//                     engine, with every record walked and read as the
//                     geocoder reads it.
//
// The batch counts the engine queries per address ("queries/addr", which
// must be 2: the street-name index, then the candidate segments).
//
// Layout: 250 east-west streets (y = 100 j), each of 200 segments of length
// 100 (x = 100 i); the left (north) side holds the even numbers
// 100 i + 2 .. 100 i + 98, the right side the odd ones; every 20 segments of
// a street share a zone. Street names are made of two syllables.
//
// Quick mode (TVBENCH_QUICK): 50 streets, 1000 points and 1000 addresses;
// the row names carry the counts.
#include "BenchReport.h"

#include "datamodel/TvEngToolKit.h"
#include "engines/sqlite/TvSqliteInternal.h"
#include "engines/sqlite/tvsqlite.h"
#include "geocoding/TvGeocode.h"
#include "tvgeom/tvgeom.h"
#include "vector/DatasetVector.h"

#include <geos_c.h>
#include <sqlite3.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Quick mode: 50 streets of 200 segments, 1000 points and 1000 addresses.
const int kRows = static_cast<int>(tvbench::Size(250, 50));
const int kCols = 200;
const int kPoints = static_cast<int>(tvbench::Size(10000, 1000));
const int kAddresses = static_cast<int>(tvbench::Size(10000, 1000));
const double kSearch = 50;

// A count in row names: 1e4 for 10 000, else its digits.
std::string CountName(int n) { return n == 10000 ? "1e4" : std::to_string(n); }

const char* const kFields[] = {"FromLeft", "ToLeft", "FromRight", "ToRight",  "PreDir",   "PreType",
                               "Name",     "StType", "SufDir",    "LeftZone", "RightZone"};
const char* const kLinks[] = {"FROMLEFT", "TOLEFT", "FROMRIGHT", "TORIGHT",  "PREDIR",   "PRETYPE",
                              "STREETNAME", "STREETTYPE", "SUFDIR", "LEFTZONE", "RIGHTZONE"};

std::string StreetName(int row)
{
    static const char* const first[] = {"BAR", "COL", "DEN", "FAL", "GAR", "HIL", "JUN", "KEL", "LOM", "MAR",
                                        "NOR", "PAL", "QUI", "ROS", "SAL", "TOR"};
    static const char* const second[] = {"WOOD", "TON", "FIELD", "BROOK", "DALE", "MONT", "RIDGE", "VALE",
                                         "HAVEN", "CREST", "BURG", "GATE", "LAKE", "MOOR", "PORT", "SIDE"};
    return std::string(first[row % 16]) + second[(row / 16) % 16];
}

CString Zone(int row, int col)
{
    CString z;
    z.Format("%05d", 10000 + row * 10 + col / 20);
    return z;
}

struct World {
    std::unique_ptr<CTvSqliteDataSource> src{new CTvSqliteDataSource()};
    CDatasetVector* cls = nullptr;
    CDatasetVector* streets = nullptr;
    CDatasetVector* addresses = nullptr;
    std::unique_ptr<CTvGeocode> geocoder{new CTvGeocode};
    CPoint2Ds points;
    std::vector<CElemGeometry*> none;

    World()
    {
        src->Create(":memory:", 0, CString());
        cls = src->CreateDatasetVector("Cls", CElemDatasetInfo::Tabular, 0, CRect2D(0, 1, 1, 0));
        for (const char* f : {"Word", "Ab", "Code"})
            CTvEngToolKit::CreateValidField(cls, f, dbText, 20, 0);
        const char* words[][3] = {{"N", "N", "D"},  {"S", "S", "D"},     {"E", "E", "D"},
                                  {"W", "W", "D"},  {"STREET", "ST", "T"}, {"ST", "ST", "T"},
                                  {"AVENUE", "AVE", "T"}, {"AVE", "AVE", "T"}};
        CTvQueryDef nothing;
        nothing.m_strFilter = " 1 < 0 ";
        CTvRecordset* rs = cls->Query(nothing);
        for (auto& w : words) {
            rs->AddNew(nullptr, 0);
            rs->SetFieldValue("Word", CString(w[0]));
            rs->SetFieldValue("Ab", CString(w[1]));
            rs->SetFieldValue("Code", CString(w[2]));
            rs->Update();
        }
        cls->ReleaseRecordset(rs);

        streets = src->CreateDatasetVector("Streets", CElemDatasetInfo::Line, 0,
                                           CRect2D(0, 100.0 * kRows, 100.0 * kCols, 0));
        for (const char* f : kFields)
            CTvEngToolKit::CreateValidField(streets, f, dbText, 40, 0);
        streets->SetToleranceFuzzy(0);
        src->BeginTrans();
        rs = streets->Query(nothing);
        for (int j = 0; j < kRows; ++j) {
            const CString name(StreetName(j).c_str());
            for (int i = 0; i < kCols; ++i) {
                const CPoint2D pts[] = {CPoint2D(100.0 * i, 100.0 * j), CPoint2D(100.0 * (i + 1), 100.0 * j)};
                CGeoLine line;
                line.MakePolyline(pts, 2);
                rs->AddNew(&line, 0);
                CString v;
                v.Format("%d", 100 * i + 2);
                rs->SetFieldValue("FromLeft", v);
                v.Format("%d", 100 * i + 98);
                rs->SetFieldValue("ToLeft", v);
                v.Format("%d", 100 * i + 1);
                rs->SetFieldValue("FromRight", v);
                v.Format("%d", 100 * i + 99);
                rs->SetFieldValue("ToRight", v);
                rs->SetFieldValue("Name", name);
                rs->SetFieldValue("StType", CString("ST"));
                rs->SetFieldValue("LeftZone", Zone(j, i));
                rs->SetFieldValue("RightZone", Zone(j, i));
                rs->Update();
            }
        }
        streets->ReleaseRecordset(rs);
        src->CommitTrans();

        std::mt19937 rng(42);
        std::uniform_real_distribution<double> ux(0, 100.0 * kCols), uy(0, 100.0 * (kRows - 1));
        for (int k = 0; k < kPoints; ++k)
            points.Add(ux(rng), uy(rng));

        addresses = src->CreateDatasetVector("Addresses", CElemDatasetInfo::Tabular, 0, CRect2D(0, 1, 1, 0));
        CTvEngToolKit::CreateValidField(addresses, "Addr", dbText, 80, 0);
        CTvEngToolKit::CreateValidField(addresses, "Zip", dbText, 10, 0);
        src->BeginTrans();
        rs = addresses->Query(nothing);
        std::uniform_int_distribution<int> row(0, kRows - 1), col(0, kCols - 1), num(1, 99);
        for (int k = 0; k < kAddresses; ++k) {
            const int j = row(rng), i = col(rng);
            CString a;
            a.Format("%d %s Street", 100 * i + num(rng), StreetName(j).c_str());
            rs->AddNew(nullptr, 0);
            rs->SetFieldValue("Addr", a);
            rs->SetFieldValue("Zip", Zone(j, i));
            rs->Update();
        }
        addresses->ReleaseRecordset(rs);
        src->CommitTrans();

        CTvGeocode& g = *geocoder;
        g.m_StandardizeAddress.SetDatasetCLS(cls);
        g.m_StandardizeAddress.SetCLSWordField("Word");
        g.m_StandardizeAddress.SetCLSAbField("Ab");
        g.m_StandardizeAddress.SetCLSTypeField("Code");
        g.SetDatasetReference(streets);
        for (int k = 0; k < 11; ++k)
            g.SetVariableFieldLink(kLinks[k], kFields[k]);
        g.BuildIndex("", 0);
    }
};

World& TheWorld()
{
    static World w;
    return w;
}

// The queries a run sends, recorded once.
struct Recorded {
    std::vector<std::pair<CDatasetVector*, CTvQueryDef>> queries;
};

Recorded Record(const std::function<void()>& run)
{
    World& w = TheWorld();
    Recorded r;
    tv::sqlite::SourceInternals::SetQueryObserver(
        *w.src, [&r](CDatasetVector& ds, const CTvQueryDef& def) { r.queries.emplace_back(&ds, def); });
    run();
    tv::sqlite::SourceInternals::SetQueryObserver(*w.src, nullptr);
    return r;
}

// Replays queries through the engine, reading every record as the geocoder
// does: the reference's eleven fields and geometry, the index's XTVID, the
// address table's two fields.
void Replay(const Recorded& r, benchmark::State& state)
{
    World& w = TheWorld();
    CElemGeometry* geo = nullptr;
    long records = 0;
    for (const auto& [ds, def] : r.queries) {
        // The geocoder opens the index for each lookup and closes it again.
        const bool opened = !ds->IsOpen() && ds->Open();
        CTvRecordset* rs = ds->Query(def);
        if (!rs) {
            state.SkipWithError("query failed");
            return;
        }
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
            COleVariant v;
            if (ds == w.streets) {
                for (const char* f : kFields)
                    rs->GetFieldValue(f, v);
                if (def.m_lOptions & 1)
                    rs->GetGeometry(geo);
                rs->GetID();
            } else if (ds == w.addresses) {
                rs->GetFieldValue("Addr", v);
                rs->GetFieldValue("Zip", v);
            } else {
                rs->GetFieldValue("XTVID", v);
            }
            ++records;
        }
        ds->ReleaseRecordset(rs);
        if (opened)
            ds->Close();
    }
    delete geo;
    benchmark::DoNotOptimize(records);
}

const std::string& CompareReverse();

void ReverseTv(benchmark::State& state)
{
    if (!CompareReverse().empty()) {
        state.SkipWithError(CompareReverse().c_str());
        return;
    }
    World& w = TheWorld();
    for (auto _ : state) {
        if (!w.geocoder->ReGeocode(w.points, kSearch, 3, 0))
            state.SkipWithError("ReGeocode failed");
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}

void ReverseEngine(benchmark::State& state)
{
    World& w = TheWorld();
    const Recorded r = Record([&w] { w.geocoder->ReGeocode(w.points, kSearch, 3, 0); });
    for (auto _ : state)
        Replay(r, state);
    state.SetItemsProcessed(state.iterations() * kPoints);
}

// ---- GEOS ----------------------------------------------------------------------
void GeosMessage(const char*, void*) {}

struct GeosSide {
    GEOSContextHandle_t ctx = GEOS_init_r();
    std::vector<GEOSGeometry*> lines;
    std::vector<GEOSGeometry*> points;
    GEOSSTRtree* tree = nullptr;

    GeosSide()
    {
        GEOSContext_setNoticeMessageHandler_r(ctx, GeosMessage, nullptr);
        GEOSContext_setErrorMessageHandler_r(ctx, GeosMessage, nullptr);
        tree = GEOSSTRtree_create_r(ctx, 10);
        for (int j = 0; j < kRows; ++j) {
            for (int i = 0; i < kCols; ++i) {
                GEOSCoordSequence* seq = GEOSCoordSeq_create_r(ctx, 2, 2);
                GEOSCoordSeq_setXY_r(ctx, seq, 0, 100.0 * i, 100.0 * j);
                GEOSCoordSeq_setXY_r(ctx, seq, 1, 100.0 * (i + 1), 100.0 * j);
                GEOSGeometry* line = GEOSGeom_createLineString_r(ctx, seq);
                lines.push_back(line);
                GEOSSTRtree_insert_r(ctx, tree, line, line);
            }
        }
        const CPoint2Ds& pts = TheWorld().points;
        for (int k = 0; k < pts.GetSize(); ++k)
            points.push_back(GEOSGeom_createPointFromXY_r(ctx, pts[k].x, pts[k].y));
        // The tree is built by its first query.
        GEOSSTRtree_nearest_r(ctx, tree, points[0]);
    }
    ~GeosSide()
    {
        GEOSSTRtree_destroy_r(ctx, tree);
        for (GEOSGeometry* g : lines)
            GEOSGeom_destroy_r(ctx, g);
        for (GEOSGeometry* g : points)
            GEOSGeom_destroy_r(ctx, g);
        GEOS_finish_r(ctx);
    }
};

GeosSide& TheGeosSide()
{
    static GeosSide side;
    return side;
}

// Compares the reverse geocoder with GEOS before timing: for every point the
// nearest of its candidate segments must lie at GEOS's distance to the
// nearest segment (every point is within the search distance of a street).
// An empty text when they agree.
const std::string& CompareReverse()
{
    static const std::string why = [] {
        World& w = TheWorld();
        GeosSide& side = TheGeosSide();
        if (!w.geocoder->ReGeocode(w.points, kSearch, 3, 0))
            return std::string("ReGeocode failed");
        if (w.geocoder->GetPntLocCount() != kPoints)
            return "ReGeocode kept " + std::to_string(w.geocoder->GetPntLocCount()) + " records of " +
                   std::to_string(kPoints) + " points";
        for (int k = 0; k < kPoints; ++k) {
            CStringArray ids, addresses, zones;
            CArray<long, long> scores;
            CArray<double, double> distances;
            w.geocoder->GetPntLoc(k, ids, addresses, zones, scores, distances);
            double ours = -1;
            for (int i = 0; i < distances.GetSize(); ++i)
                if (ours < 0 || distances[i] < ours)
                    ours = distances[i];
            const GEOSGeometry* nearest = GEOSSTRtree_nearest_r(side.ctx, side.tree, side.points[size_t(k)]);
            double theirs = -1;
            if (!nearest || !GEOSDistance_r(side.ctx, nearest, side.points[size_t(k)], &theirs))
                return std::string("GEOS found no nearest segment");
            if (ours < 0 || std::fabs(ours - theirs) > 1e-9)
                return "point " + std::to_string(k) + ": nearest candidate at " + std::to_string(ours) +
                       ", GEOS's nearest segment at " + std::to_string(theirs);
        }
        return std::string();
    }();
    return why;
}

void ReverseGeos(benchmark::State& state)
{
    if (!CompareReverse().empty()) {
        state.SkipWithError(CompareReverse().c_str());
        return;
    }
    GeosSide& side = TheGeosSide();
    for (auto _ : state) {
        double sum = 0;
        for (GEOSGeometry* p : side.points) {
            const GEOSGeometry* nearest = GEOSSTRtree_nearest_r(side.ctx, side.tree, p);
            if (nearest)
                sum += GEOSProject_r(side.ctx, nearest, p);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}

// ---- batch matching ----------------------------------------------------------------

// An SQLite index on the street keys of the street-name index table, for
// the rows that show an engine with attribute indexes (the reference engine
// makes none by itself). Dropped again when it goes.
class KeyIndex {
public:
    explicit KeyIndex(bool bOn) : m_db(tv::sqlite::SourceInternals::GetDb(*TheWorld().src))
    {
        if (!bOn)
            return;
        sqlite3_stmt* st = nullptr;
        CString table;
        if (sqlite3_prepare_v2(m_db, "SELECT TableName FROM TvDatasets WHERE Name = ?1", -1, &st, nullptr) ==
            SQLITE_OK) {
            const CString name = TheWorld().geocoder->GetIndexDt()->GetName();
            sqlite3_bind_text(st, 1, name.GetString(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(st) == SQLITE_ROW)
                table = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        }
        sqlite3_finalize(st);
        const CString sql = "CREATE INDEX bench_street_key ON \"" + table + "\" (StreetNameIndex)";
        m_bMade = !table.IsEmpty() && sqlite3_exec(m_db, sql.GetString(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~KeyIndex()
    {
        if (m_bMade)
            sqlite3_exec(m_db, "DROP INDEX bench_street_key", nullptr, nullptr, nullptr);
    }
    bool Made() const { return m_bMade; }

private:
    sqlite3* m_db;
    bool m_bMade = false;
};

void BatchTv(benchmark::State& state, bool bKeyIndex)
{
    World& w = TheWorld();
    KeyIndex index(bKeyIndex);
    if (bKeyIndex && !index.Made())
        state.SkipWithError("cannot index the street keys");
    uint64_t queries = 0;
    long matched = 0;
    for (auto _ : state) {
        const uint64_t before = tv::sqlite::SourceInternals::GetQueryCount(*w.src);
        if (!w.geocoder->MatchAddress(w.addresses, "Addr", "Zip", 0))
            state.SkipWithError("batch failed");
        // The batch's own query of the address table is not per address.
        queries += tv::sqlite::SourceInternals::GetQueryCount(*w.src) - before - 1;
        matched = 0;
        for (long i = 0; i < w.geocoder->GetLocationCount(); ++i)
            matched += w.geocoder->GetMutchLocationCount(i) > 0;
    }
    state.counters["queries/addr"] = static_cast<double>(queries) / (state.iterations() * kAddresses);
    state.counters["matched"] = static_cast<double>(matched);
    state.SetItemsProcessed(state.iterations() * kAddresses);
}

void BatchEngine(benchmark::State& state, bool bKeyIndex)
{
    World& w = TheWorld();
    KeyIndex index(bKeyIndex);
    const Recorded r = Record([&w] { w.geocoder->MatchAddress(w.addresses, "Addr", "Zip", 0); });
    for (auto _ : state)
        Replay(r, state);
    state.counters["queries"] = static_cast<double>(r.queries.size());
    state.SetItemsProcessed(state.iterations() * kAddresses);
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string pts = "/" + CountName(kPoints) + "pts", addr = "/" + CountName(kAddresses) + "addr";
    benchmark::RegisterBenchmark(("reverse" + pts + "/tvcore").c_str(), ReverseTv)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("reverse" + pts + "/geos-strtree+project").c_str(), ReverseGeos)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("reverse-engine-share" + pts + "/own-engine").c_str(), ReverseEngine)
        ->Unit(benchmark::kMillisecond);
    for (bool keyIndex : {false, true}) {
        const std::string variant = keyIndex ? "-keyindex" : "";
        benchmark::RegisterBenchmark(("batch" + variant + addr + "/tvcore").c_str(), BatchTv, keyIndex)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("batch" + variant + "-engine-share" + addr + "/own-engine").c_str(),
                                     BatchEngine, keyIndex)
            ->Unit(benchmark::kMillisecond);
    }
    return tvbench::RunWithRatios(argc, argv);
}
