// Attribute join of a vector dataset against SQLite's UPDATE .. FROM on the
// same tables.
//
// Row join/1e5x1e5: a table dataset T of 1e5 records with a Long key K
// (0 to 99999 in a shuffled order) takes the fields A (Long), B (Double)
// and C (Text) from a table dataset J of 1e5 records with the same keys in
// another shuffled order. J's key column is indexed in the engine's
// database, as an administrator would index a key that is looked up; both
// implementations run on these tables with this index.
// Implementations:
//   tvcore  CDatasetVector::Joint(J, "K", "", {A, B, C}) on the reference
//           engine (an in-memory SQLite data source): creates the three
//           fields in T, then one look-up query in J per record of T and
//           one record update;
//   sqlite  one statement on the engine's tables of T (whose fields A, B
//           and C are created beforehand) and J:
//             UPDATE T SET A = j.A, B = j.B, C = j.C FROM J AS j
//             WHERE T.K = j.K
// T is rebuilt, untimed, before every iteration. Each output is checked:
// every record of T holds A = 3K, B = K / 2 and C = "N" K.

#include "BenchReport.h"
#include "engines/sqlite/TvSqliteDatasetVector.h"
#include "engines/sqlite/TvSqliteInternal.h"
#include "engines/sqlite/tvsqlite.h"
#include "vector/DatasetVector.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

const long kRecords = tvbench::Size(100000, 10000);

CTvSqliteDataSource& Source()
{
    static CTvSqliteDataSource* src = [] {
        auto* s = new CTvSqliteDataSource();
        s->Create(":memory:", 0, CString());
        return s;
    }();
    return *src;
}

sqlite3* Db() { return tv::sqlite::SourceInternals::GetDb(Source()); }

std::vector<long> Keys(unsigned seed)
{
    std::vector<long> keys(kRecords);
    std::iota(keys.begin(), keys.end(), 0L);
    std::shuffle(keys.begin(), keys.end(), std::mt19937(seed));
    return keys;
}

CString Text(long k)
{
    CString s;
    s.Format("N%ld", k);
    return s;
}

CTvSqliteDatasetVector* Table(const CString& name, bool bValues, bool bFields)
{
    CDatasetVector* ds = Source().CreateDatasetVector(name, CElemDatasetInfo::Tabular, 0, CRect2D());
    ds->CreateField("K", dbLong, 4, 0);
    if (bFields) {
        ds->CreateField("A", dbLong, 4, 0);
        ds->CreateField("B", dbDouble, 8, 0);
        ds->CreateField("C", dbText, 16, 0);
    }
    CTvQueryDef none;
    none.m_strFilter = "1<0";
    CTvRecordset* rs = ds->Query(none);
    for (long k : Keys(bValues ? 11 : 13)) {
        rs->AddNew(nullptr, FALSE);
        rs->SetFieldValue("K", COleVariant(k));
        if (bValues) {
            rs->SetFieldValue("A", COleVariant(3 * k));
            rs->SetFieldValue("B", COleVariant(k / 2.0));
            rs->SetFieldValue("C", COleVariant(Text(k)));
        }
        rs->Update();
    }
    ds->ReleaseRecordset(rs);
    ds->SaveInfo();
    return static_cast<CTvSqliteDatasetVector*>(ds);
}

// The join table, with its key indexed; made once.
CTvSqliteDatasetVector* JoinTable()
{
    static CTvSqliteDatasetVector* j = [] {
        CTvSqliteDatasetVector* ds = Table("J", true, true);
        const CString sql = "CREATE INDEX bench_join_key ON " + ds->QuotedTable() + " (\"K\")";
        if (sqlite3_exec(Db(), sql.GetString(), nullptr, nullptr, nullptr) != SQLITE_OK)
            std::fprintf(stderr, "cannot index the join key: %s\n", sqlite3_errmsg(Db()));
        return ds;
    }();
    return j;
}

// The records of T that hold the values of their key.
long Joined(CTvSqliteDatasetVector* t)
{
    const CString sql = "SELECT COUNT(*) FROM " + t->QuotedTable() +
                        " WHERE \"A\" = 3 * \"K\" AND \"B\" = \"K\" / 2.0 AND \"C\" = 'N' || \"K\"";
    sqlite3_stmt* st = nullptr;
    long n = -1;
    if (sqlite3_prepare_v2(Db(), sql.GetString(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        n = static_cast<long>(sqlite3_column_int64(st, 0));
    sqlite3_finalize(st);
    return n;
}

void Check(benchmark::State& state, long joined)
{
    if (joined != kRecords)
        state.SkipWithError(("joined records " + std::to_string(joined)).c_str());
    state.counters["joined"] = static_cast<double>(joined);
}

void BM_Tvcore(benchmark::State& state)
{
    CTvSqliteDatasetVector* j = JoinTable();
    long joined = 0;
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const CString name = CString("T") + std::to_string(++n).c_str();
        CTvSqliteDatasetVector* t = Table(name, false, false);
        CArray<CString, CString&> fields;
        for (const char* f : {"A", "B", "C"}) {
            CString s(f);
            fields.Add(s);
        }
        state.ResumeTiming();
        const int r = t->Joint(j, "K", "", fields, FALSE);
        state.PauseTiming();
        if (r != 1)
            state.SkipWithError("Joint failed");
        joined = Joined(t);
        Source().DeleteDataset(name);
        state.ResumeTiming();
    }
    Check(state, joined);
}

void BM_Sqlite(benchmark::State& state)
{
    CTvSqliteDatasetVector* j = JoinTable();
    long joined = 0;
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const CString name = CString("S") + std::to_string(++n).c_str();
        CTvSqliteDatasetVector* t = Table(name, false, true);
        const CString table = t->QuotedTable();
        const CString sql = "UPDATE " + table + " SET \"A\" = j.\"A\", \"B\" = j.\"B\", \"C\" = j.\"C\" FROM " +
                            j->QuotedTable() + " AS j WHERE " + table + ".\"K\" = j.\"K\"";
        state.ResumeTiming();
        const int rc = sqlite3_exec(Db(), sql.GetString(), nullptr, nullptr, nullptr);
        state.PauseTiming();
        if (rc != SQLITE_OK)
            state.SkipWithError(sqlite3_errmsg(Db()));
        joined = Joined(t);
        Source().DeleteDataset(name);
        state.ResumeTiming();
    }
    Check(state, joined);
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::RegisterBenchmark("join/1e5x1e5/tvcore", BM_Tvcore)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("join/1e5x1e5/sqlite", BM_Sqlite)->Unit(benchmark::kMillisecond);
    return tvbench::RunWithRatios(argc, argv);
}
