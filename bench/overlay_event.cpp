// Overlay of route event tables: the overlay analyst's event intersections and
// line union against SQLite computing the same records in one statement.
//
// Rows (TVCORE_BENCH_EVENT_N sets the event count, 1e5 by default):
//   line-x-line   1e5 line events A with 1e5 line events B on one route:
//                 random intervals of length 0 to 20 (either direction) over
//                 0 to 1e6;
//   line-x-point  A with 1e5 point events over 0 to 1e6;
//   line-union    A with B, every event of both written: the common parts
//                 of overlapping pairs, then what of each event's interval
//                 no event of the other table overlaps.
// Implementations:
//   tvcore          the analyst on the reference engine (attribute tables of
//                   an in-memory SQLite data source with event descriptions):
//                   reads A once and, A holding 100 events or more, B once;
//                   writes every result record with A's fields, B's TvID and
//                   the measures into a new event table; no dialog;
//   sqlite-btree    one INSERT .. SELECT on plain tables in an in-memory
//                   SQLite database, with a B-tree index on B's low end (the
//                   from-measure of ascending intervals, the point measure);
//                   the join bounds B's low end by A's interval widened by
//                   B's greatest length;
//   sqlite-rtree    the same with a one-dimensional R*Tree over B's
//                   intervals (points: the B-tree row).
// Indexes are built before the clock starts; each SQLite run writes into a
// new table inside one transaction. Every output is checked (once per row)
// against the sqlite-btree run: the record count and the total length of the
// written intervals (line results) or the sum of the written measures (point
// results), within 1e-9 relative.

#include "BenchReport.h"
#include "datamodel/TvEventProperty.h"
#include "engines/sqlite/tvsqlite.h"
#include "overlay/TvOverlayAnalyst.h"
#include "vector/DatasetVector.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

enum class Op { LineLine, LinePoint, LineUnion };

int EventCount()
{
    const char* s = std::getenv("TVCORE_BENCH_EVENT_N");
    return s ? std::max(100, std::atoi(s)) : static_cast<int>(tvbench::Size(100000, 5000));
}

struct Event {
    double from, to;
};

struct Output {
    long records = 0;
    double measure = 0.0;
};

CTvSqliteDataSource& Source()
{
    static CTvSqliteDataSource* src = [] {
        auto* s = new CTvSqliteDataSource();
        s->Create(":memory:", 0, CString());
        return s;
    }();
    return *src;
}

void Describe(CDatasetVector* p, bool bLine, const char* from, const char* to, const char* measure)
{
    CTvEventProperty prop;
    prop.m_nEventType = bLine ? 2 : 1;
    prop.m_strFromMeasureField = from;
    prop.m_strToMeasureField = to;
    prop.m_strMeasureField = measure;
    p->AddEvent(prop);
}

CDatasetVector* EventTable(const char* name, bool bLine, const std::vector<Event>& events)
{
    CDatasetVector* p = Source().CreateDatasetVector(name, CElemDatasetInfo::Tabular, 0, CRect2D());
    if (bLine) {
        p->CreateField("FromM", dbDouble, 8, 0);
        p->CreateField("ToM", dbDouble, 8, 0);
    } else {
        p->CreateField("M", dbDouble, 8, 0);
    }
    p->CreateField("NAME", dbText, 16, 0);
    Describe(p, bLine, "FromM", "ToM", "M");
    CTvQueryDef none;
    none.m_strFilter = "1<0";
    CTvRecordset* rs = p->Query(none);
    Source().BeginTrans();
    for (size_t i = 0; i < events.size(); ++i) {
        rs->AddNew(nullptr, FALSE);
        if (bLine) {
            rs->SetFieldValue("FromM", COleVariant(events[i].from));
            rs->SetFieldValue("ToM", COleVariant(events[i].to));
        } else {
            rs->SetFieldValue("M", COleVariant(events[i].from));
        }
        CString text;
        text.Format("E%zu", i);
        rs->SetFieldValue("NAME", COleVariant(text));
        rs->Update();
    }
    Source().CommitTrans();
    p->ReleaseRecordset(rs);
    p->SaveInfo();
    return p;
}

// ---------------------------------------------------------------------------
// The inputs, in the engine and in a plain SQLite database
// ---------------------------------------------------------------------------
struct Scene {
    std::vector<Event> a, b, points;
    CDatasetVector* A = nullptr;
    CDatasetVector* B = nullptr;
    CDatasetVector* P = nullptr;
    sqlite3* db = nullptr;
    double maxLen = 0.0;  // B's greatest interval length
};

void Exec(sqlite3* db, const std::string& sql)
{
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::fprintf(stderr, "sqlite: %s\n  in %s\n", err ? err : "?", sql.c_str());
        sqlite3_free(err);
    }
}

void Fill(sqlite3* db, const char* table, const std::vector<Event>& events, bool bLine)
{
    sqlite3_stmt* st = nullptr;
    const std::string sql = std::string("INSERT INTO ") + table +
                            (bLine ? " VALUES (?1, ?2, ?3, min(?2, ?3), max(?2, ?3), ?4)" : " VALUES (?1, ?2, ?3)");
    sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    for (size_t i = 0; i < events.size(); ++i) {
        const std::string name = "E" + std::to_string(i);
        sqlite3_bind_int64(st, 1, static_cast<sqlite3_int64>(i + 1));
        sqlite3_bind_double(st, 2, events[i].from);
        if (bLine) {
            sqlite3_bind_double(st, 3, events[i].to);
            sqlite3_bind_text(st, 4, name.c_str(), -1, SQLITE_TRANSIENT);
        } else {
            sqlite3_bind_text(st, 3, name.c_str(), -1, SQLITE_TRANSIENT);
        }
        sqlite3_step(st);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
}

Scene& Get()
{
    static Scene* made = [] {
        auto* s = new Scene;
        const int n = EventCount();
        std::mt19937 rng(49);
        std::uniform_real_distribution<double> pos(0, 1e6), len(0, 20);
        std::bernoulli_distribution down(0.5);
        auto intervals = [&](std::vector<Event>& out) {
            for (int i = 0; i < n; ++i) {
                const double f = pos(rng), l = len(rng);
                out.push_back(down(rng) ? Event{f + l, f} : Event{f, f + l});
            }
        };
        intervals(s->a);
        intervals(s->b);
        for (int i = 0; i < n; ++i) {
            const double m = pos(rng);
            s->points.push_back({m, m});
        }
        for (const Event& e : s->b)
            s->maxLen = std::max(s->maxLen, std::fabs(e.to - e.from));
        s->A = EventTable("A", true, s->a);
        s->B = EventTable("B", true, s->b);
        s->P = EventTable("P", false, s->points);

        sqlite3_open(":memory:", &s->db);
        Exec(s->db, "CREATE TABLE A (id INTEGER PRIMARY KEY, f REAL, t REAL, lo REAL, hi REAL, name TEXT);"
                    "CREATE TABLE B (id INTEGER PRIMARY KEY, f REAL, t REAL, lo REAL, hi REAL, name TEXT);"
                    "CREATE TABLE P (id INTEGER PRIMARY KEY, m REAL, name TEXT);"
                    "CREATE VIRTUAL TABLE BR USING rtree(id, lo, hi);");
        Exec(s->db, "BEGIN");
        Fill(s->db, "A", s->a, true);
        Fill(s->db, "B", s->b, true);
        Fill(s->db, "P", s->points, false);
        Exec(s->db, "INSERT INTO BR SELECT id, lo, hi FROM B; CREATE INDEX B_lo ON B(lo); CREATE INDEX P_m ON P(m);"
                    "COMMIT");
        return s;
    }();
    return *made;
}

// ---------------------------------------------------------------------------
// SQLite
// ---------------------------------------------------------------------------
// The pairs of A and B whose intervals share more than 1e-10, by the index
// named: B's low end between A's interval widened by B's greatest length
// (B-tree), or the R*Tree's overlap.
std::string Pairs(bool bRtree, double maxLen)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", maxLen);
    const std::string common = "max(a.lo, b.lo) AS lo, min(a.hi, b.hi) AS hi";
    if (bRtree)
        return "SELECT a.id AS aid, a.f AS af, a.t AS at, a.name AS aname, b.id AS bid, b.f AS bf, b.t AS bt, " + common +
               " FROM A a CROSS JOIN BR r ON r.lo < a.hi AND r.hi > a.lo JOIN B b ON b.id = r.id"
               " WHERE min(a.hi, b.hi) - max(a.lo, b.lo) > 1e-10";
    return "SELECT a.id AS aid, a.f AS af, a.t AS at, a.name AS aname, b.id AS bid, b.f AS bf, b.t AS bt, " + common +
           " FROM A a JOIN B b ON b.lo > a.lo - " + buf + " AND b.lo < a.hi"
           " WHERE min(a.hi, b.hi) - max(a.lo, b.lo) > 1e-10";
}

// The statement that writes the records of the operation into table R.
std::string Statement(Op op, bool bRtree, double maxLen)
{
    // A common part in the direction of B's interval.
    const std::string directed =
        "CASE WHEN bf <= bt THEN lo ELSE hi END AS rf, CASE WHEN bf <= bt THEN hi ELSE lo END AS rt";
    if (op == Op::LineLine)
        return "CREATE TABLE R AS SELECT aid, af, at, aname, bid, " + directed + " FROM (" + Pairs(bRtree, maxLen) +
               ")";
    if (op == Op::LinePoint)
        return "CREATE TABLE R AS SELECT a.id AS aid, a.f AS af, a.t AS at, a.name AS aname, p.id AS pid, p.m AS m"
               " FROM A a JOIN P p"
               " ON p.m > a.lo AND p.m < a.hi WHERE p.m - a.lo > 1e-10 AND a.hi - p.m > 1e-10";
    // The union: the common parts, then the gaps of each A interval, then
    // those of each B interval; a gap lies between the running end of the
    // covered parts and the next covered part.
    const std::string pairs = Pairs(bRtree, maxLen);
    auto gaps = [](const std::string& side, const std::string& cover) {
        return "SELECT e.id AS id, e.lo AS lo, e.hi AS hi, c.lo AS clo, c.hi AS chi, "
               "max(c.hi) OVER (PARTITION BY e.id ORDER BY c.lo ROWS BETWEEN UNBOUNDED PRECEDING AND 1 PRECEDING) "
               "AS prev, max(c.hi) OVER (PARTITION BY e.id) AS last, min(c.lo) OVER (PARTITION BY e.id) AS first "
               "FROM " + side + " e LEFT JOIN " + cover + " c ON c.id = e.id";
    };
    const std::string gapRows = [&] {
        std::string out;
        for (const auto& [side, key] : {std::make_pair(std::string("A"), std::string("aid")),
                                        std::make_pair(std::string("B"), std::string("bid"))}) {
            const std::string g = "(" + gaps(side, "(SELECT " + key + " AS id, lo, hi FROM p)") + ")";
            // inner gaps, leading gap, trailing gap, no cover at all
            out += " UNION ALL SELECT '" + side + "', id, prev, clo FROM " + g + " WHERE clo - prev > 1e-10";
            out += " UNION ALL SELECT DISTINCT '" + side + "', id, lo, first FROM " + g +
                   " WHERE clo IS NOT NULL AND first - lo > 1e-10";
            out += " UNION ALL SELECT DISTINCT '" + side + "', id, last, hi FROM " + g +
                   " WHERE clo IS NOT NULL AND hi - last > 1e-10";
            out += " UNION ALL SELECT '" + side + "', id, lo, hi FROM " + g + " WHERE clo IS NULL";
        }
        return out;
    }();
    return "CREATE TABLE R AS WITH p AS MATERIALIZED (" + pairs + ") SELECT 'P', aid, lo, hi FROM p" + gapRows;
}

Output MeasureSql(sqlite3* db, Op op)
{
    Output out;
    sqlite3_stmt* st = nullptr;
    const char* sql = op == Op::LinePoint ? "SELECT count(*), total(m) FROM R"
                      : op == Op::LineLine ? "SELECT count(*), total(abs(rt - rf)) FROM R"
                                           : "SELECT count(*), total(abs(hi - lo)) FROM R";
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
        out.records = static_cast<long>(sqlite3_column_int64(st, 0));
        out.measure = sqlite3_column_double(st, 1);
    } else {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    }
    sqlite3_finalize(st);
    return out;
}

Output RunSql(Op op, bool bRtree)
{
    Scene& s = Get();
    Exec(s.db, "DROP TABLE IF EXISTS R");
    Exec(s.db, "BEGIN");
    Exec(s.db, Statement(op, bRtree && op != Op::LinePoint, s.maxLen));
    Exec(s.db, "COMMIT");
    return {};
}

const Output& ReferenceOf(Op op)
{
    static std::map<Op, Output> refs;
    auto it = refs.find(op);
    if (it == refs.end()) {
        RunSql(op, false);
        it = refs.emplace(op, MeasureSql(Get().db, op)).first;
    }
    return it->second;
}

void Check(benchmark::State& state, const Output& got, Op op)
{
    const Output& want = ReferenceOf(op);
    const double tol = 1e-9 * std::max(1.0, std::fabs(want.measure));
    if (got.records != want.records || std::fabs(got.measure - want.measure) > tol) {
        const std::string why = "records " + std::to_string(got.records) + " vs " + std::to_string(want.records) +
                                ", measure " + std::to_string(got.measure) + " vs " + std::to_string(want.measure);
        state.SkipWithError(why.c_str());
    }
    state.counters["records"] = static_cast<double>(got.records);
}

void BM_Sqlite(benchmark::State& state, Op op, bool bRtree)
{
    Get();
    ReferenceOf(op);
    for (auto _ : state)
        RunSql(op, bRtree);
    Check(state, MeasureSql(Get().db, op), op);
}

// ---------------------------------------------------------------------------
// The analyst
// ---------------------------------------------------------------------------
Output MeasureResult(CDatasetVector* r, bool bLine)
{
    Output out;
    CTvQueryDef def;
    def.m_lOptions = CTvQueryDef::QueryOptionAttributes;
    CTvRecordset* rs = r->Query(def);
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        ++out.records;
        COleVariant f, t;
        if (bLine) {
            rs->GetFieldValue("RF", f);
            rs->GetFieldValue("RT", t);
            out.measure += std::fabs(t.dblVal - f.dblVal);
        } else {
            rs->GetFieldValue("RM", f);
            out.measure += f.dblVal;
        }
    }
    r->ReleaseRecordset(rs);
    return out;
}

void BM_Tvcore(benchmark::State& state, Op op)
{
    Scene& s = Get();
    Output out;
    int n = 0;
    const bool bLine = op != Op::LinePoint;
    for (auto _ : state) {
        state.PauseTiming();
        const CString name = CString("Result") + std::to_string(++n).c_str();
        CDatasetVector* r = Source().CreateDatasetVector(name, CElemDatasetInfo::Tabular, 0, CRect2D());
        if (bLine) {
            r->CreateField("RF", dbDouble, 8, 0);
            r->CreateField("RT", dbDouble, 8, 0);
        } else {
            r->CreateField("RM", dbDouble, 8, 0);
        }
        Describe(r, bLine, "RF", "RT", "RM");
        CTvOverlayAnalyst analyst;
        state.ResumeTiming();
        const int ok = op == Op::LineLine    ? analyst.IntersectLineEventDatasets(s.A, s.B, r, 0)
                       : op == Op::LinePoint ? analyst.IntersectPointEventDatasets(s.A, s.P, r, 0)
                                             : analyst.UnionLineEventDatasets(s.A, s.B, r, 0);
        state.PauseTiming();
        if (ok != 1)
            state.SkipWithError("the analyst failed");
        out = MeasureResult(r, bLine);
        Source().DeleteDataset(name);
        state.ResumeTiming();
    }
    Check(state, out, op);
}

void Register()
{
    const std::pair<Op, const char*> rows[] = {
        {Op::LineLine, "line-x-line"}, {Op::LinePoint, "line-x-point"}, {Op::LineUnion, "line-union"}};
    for (const auto& [op, name] : rows) {
        const std::string row = name;
        benchmark::RegisterBenchmark((row + "/tvcore").c_str(), BM_Tvcore, op)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((row + "/sqlite-btree").c_str(), BM_Sqlite, op, false)
            ->Unit(benchmark::kMillisecond);
        if (op != Op::LinePoint)
            benchmark::RegisterBenchmark((row + "/sqlite-rtree").c_str(), BM_Sqlite, op, true)
                ->Unit(benchmark::kMillisecond);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    Register();
    return tvbench::RunWithRatios(argc, argv);
}
