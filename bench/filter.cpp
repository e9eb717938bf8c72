// Client-side filter evaluation: CTvSQLExplainer over an in-memory recordset
// of 1 000 000 records against SQLite evaluating the same WHERE clause on an
// in-memory table. Both collect the IDs of the matching records into a fresh
// list; items_per_second is records per second.
//
// "tvcore" reads from a recordset that writes numbers into the caller's
// variant in place; "tvcore-variant-assign" from one that uses COleVariant's
// assignment operators, which go through a temporary variant and show what
// that costs an engine per value; "tvcore-engine-recordset" from a recordset
// of the SQLite reference engine over the same records in a file (the
// recordset is opened, and so read, before the clock starts). The ratio is
// always that of "tvcore".
//
// A third of the Depth values are null: a comparison with a null does not
// hold for the evaluator, and leaves the WHERE clause not true in SQL. The
// evaluator compares numbers only; conditions on the text field Name (a
// comparison, like) are evaluated by the engine's Query in SQL
// ("tvcore-engine-query", the records read to the end) against SQLite
// running the same SELECT on the engine's file.

#include "BenchReport.h"

#include "datamodel/TvFieldInfo.h"
#include "datamodel/TvRecordset.h"
#include "engines/sqlite/TvSqliteDatasetVector.h"
#include "engines/sqlite/tvsqlite.h"
#include "tvcore.h"
#include "vector/TvSQLExplainer.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

const long kRecords = tvbench::Size(1000000, 50000);

// Columns of the table, in both stores.
struct Column {
    const char* name;
    short type;  // dbLong or dbDouble
};
const Column kColumns[] = {
    {"Population", dbLong}, {"Area", dbDouble}, {"Code", dbLong},
    {"Ratio", dbDouble},    {"Height", dbDouble}, {"Depth", dbDouble},
};
constexpr int kColumnCount = static_cast<int>(sizeof kColumns / sizeof kColumns[0]);

// Numbers (NaN: null) and, apart, the names.
struct Table {
    std::vector<long> ids;
    std::vector<double> values[kColumnCount];
    std::vector<std::string> names;
};

const Table& Data()
{
    static const Table table = [] {
        Table t;
        std::mt19937_64 rng(20240611);
        std::uniform_int_distribution<long> population(0, 10000);
        std::uniform_real_distribution<double> area(0.0, 1000.0);
        std::uniform_int_distribution<long> code(0, 9);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        std::uniform_int_distribution<int> letter(0, 25), length(3, 12);
        t.ids.reserve(kRecords);
        t.names.reserve(kRecords);
        for (auto& v : t.values)
            v.reserve(kRecords);
        for (long i = 0; i < kRecords; ++i) {
            t.ids.push_back(i + 1);
            t.values[0].push_back(static_cast<double>(population(rng)));
            t.values[1].push_back(area(rng));
            t.values[2].push_back(static_cast<double>(code(rng)));
            t.values[3].push_back(unit(rng));
            t.values[4].push_back(unit(rng) * 100.0);
            const double depth = unit(rng) * 100.0;
            t.values[5].push_back(unit(rng) < 1.0 / 3 ? std::nan("") : depth);
            std::string name(static_cast<size_t>(length(rng)), 'a');
            name[0] = static_cast<char>('A' + letter(rng));
            for (size_t k = 1; k < name.size(); ++k)
                name[k] = static_cast<char>('a' + letter(rng));
            t.names.push_back(name);
        }
        return t;
    }();
    return table;
}

// A read-only recordset over the columns above, as a simple engine would
// hold a table in memory: fields are found by name without regard to case.
// Values are written into the caller's variant in place, or, with bAssign,
// through COleVariant's assignment operators.
class CMemoryRecordset : public CTvRecordset {
public:
    CMemoryRecordset(const Table& table, bool bAssign) : m_table(table), m_bAssign(bAssign) {}

    long GetID() override { return m_table.ids[static_cast<size_t>(m_pos)]; }
    int IsBOF() override { return m_table.ids.empty() ? 1 : 0; }
    int IsEOF() override { return m_pos >= static_cast<long>(m_table.ids.size()) ? 1 : 0; }
    void Close() override {}
    void MoveFirst() override { m_pos = 0; }
    void MoveLast() override { m_pos = static_cast<long>(m_table.ids.size()) - 1; }
    void MoveNext() override { ++m_pos; }
    void MovePrev() override { --m_pos; }
    void MoveTo(long n) override { m_pos = n; }
    long GetRecordCount() override { return static_cast<long>(m_table.ids.size()); }

    int GetGeometryDirect(CElemGeometry*& pGeo) override
    {
        pGeo = nullptr;
        return 0;
    }
    int GetGeometry(CElemGeometry*& pGeo) override
    {
        pGeo = nullptr;
        return 0;
    }

    int GetFieldValue(long nIndex, COleVariant& value) override
    {
        if (nIndex < 0 || nIndex >= kColumnCount)
            return 0;
        const double d = m_table.values[nIndex][static_cast<size_t>(m_pos)];
        if (std::isnan(d)) {
            if (m_bAssign) {
                value = COleVariant();
                value.vt = VT_NULL;
            } else {
                if (value.vt == VT_BSTR || (value.vt & VT_ARRAY))
                    value.Clear();
                value.vt = VT_NULL;
            }
            return 1;
        }
        if (m_bAssign) {
            if (kColumns[nIndex].type == dbLong)
                value = static_cast<long>(d);
            else
                value = d;
            return 1;
        }
        // In place: the variant holds nothing to free unless a caller left a
        // text or an array in it.
        if (value.vt == VT_BSTR || (value.vt & VT_ARRAY))
            value.Clear();
        if (kColumns[nIndex].type == dbLong) {
            value.vt = VT_I4;
            value.lVal = static_cast<LONG>(d);
        } else {
            value.vt = VT_R8;
            value.dblVal = d;
        }
        return 1;
    }
    int GetFieldValue(const CString& strName, COleVariant& value) override
    {
        return GetFieldValue(FindColumn(strName), value);
    }

    int GetFieldInfos(CTvFieldInfos& infos, long) override
    {
        infos.RemoveAll();
        for (int i = 0; i < kColumnCount; ++i) {
            CTvFieldInfo info;
            FillInfo(i, info);
            infos.Add(info);
        }
        return 1;
    }
    int GetFieldInfo(long nIndex, CTvFieldInfo& info, long) override
    {
        if (nIndex < 0 || nIndex >= kColumnCount)
            return 0;
        FillInfo(static_cast<int>(nIndex), info);
        return 1;
    }
    int GetFieldInfo(const CString& strName, CTvFieldInfo& info, long nOptions) override
    {
        return GetFieldInfo(FindColumn(strName), info, nOptions);
    }
    long GetFieldCount() override { return kColumnCount; }

    // Writing is not supported.
    int DeleteAll() override { return 0; }
    int SetGeometry(CElemGeometry*) override { return 0; }
    int SetFieldValue(const CString&, const CString&) override { return 0; }
    int SetFieldValue(const CString&, const COleVariant&) override { return 0; }
    int FindFirst(const CString&) override { return 0; }
    int FindLast(const CString&) override { return 0; }
    int FindNext(const CString&) override { return 0; }
    int FindPrev(const CString&) override { return 0; }
    int SeekID(long) override { return 0; }
    int Update() override { return 0; }
    int Edit() override { return 0; }
    long AddNew(CElemGeometry*, int) override { return -1; }
    int Delete() override { return 0; }
    int CanAppend() override { return 0; }
    int ComputeBounds(CRect2D&, double&, double&) override { return 0; }

private:
    static long FindColumn(const CString& strName)
    {
        for (int i = 0; i < kColumnCount; ++i)
            if (strName.CompareNoCase(kColumns[i].name) == 0)
                return i;
        return -1;
    }
    static void FillInfo(int i, CTvFieldInfo& info)
    {
        info.m_strName = kColumns[i].name;
        info.m_nType = kColumns[i].type;
        info.m_lSize = kColumns[i].type == dbLong ? 4 : 8;
    }

    const Table& m_table;
    bool m_bAssign;
    long m_pos = 0;
};

// An in-memory SQLite table holding the same records.
class SqliteTable {
public:
    SqliteTable()
    {
        sqlite3_open(":memory:", &m_db);
        Exec("CREATE TABLE t (TvID INTEGER PRIMARY KEY, Population INTEGER, Area REAL, Code INTEGER, Ratio REAL, "
             "Height REAL, Depth REAL)");
        Exec("BEGIN");
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(m_db, "INSERT INTO t VALUES (?, ?, ?, ?, ?, ?, ?)", -1, &insert, nullptr);
        const Table& data = Data();
        for (size_t i = 0; i < data.ids.size(); ++i) {
            sqlite3_bind_int64(insert, 1, data.ids[i]);
            for (int c = 0; c < kColumnCount; ++c) {
                if (std::isnan(data.values[c][i]))
                    sqlite3_bind_null(insert, c + 2);
                else if (kColumns[c].type == dbLong)
                    sqlite3_bind_int64(insert, c + 2, static_cast<sqlite3_int64>(data.values[c][i]));
                else
                    sqlite3_bind_double(insert, c + 2, data.values[c][i]);
            }
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        Exec("COMMIT");
    }
    ~SqliteTable() { sqlite3_close(m_db); }

    // The IDs of the records meeting the condition.
    bool Select(const char* pszWhere, std::vector<long>& ids)
    {
        const std::string sql = std::string("SELECT TvID FROM t WHERE ") + pszWhere;
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
            return false;
        while (sqlite3_step(stmt) == SQLITE_ROW)
            ids.push_back(static_cast<long>(sqlite3_column_int64(stmt, 0)));
        sqlite3_finalize(stmt);
        return true;
    }

private:
    void Exec(const char* sql) { sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr); }
    sqlite3* m_db = nullptr;
};

SqliteTable& Sqlite()
{
    static SqliteTable table;
    return table;
}

// The same records in a file data source of the reference engine, and a
// second SQLite connection to that file.
class EngineTable {
public:
    EngineTable()
    {
        std::string dir = "/tmp";
        if (const char* t = std::getenv("TMPDIR"))
            dir = t;
        m_path = dir + "/tvbench_filter_" + std::to_string(getpid()) + ".qdb";
        RemoveFiles();
        m_src.reset(new CTvSqliteDataSource());
        if (!m_src->Create(m_path.c_str(), 0, CString()))
            return;
        m_ds = m_src->CreateDatasetVector("Records", CElemDatasetInfo::Tabular, 0, CRect2D());
        if (!m_ds)
            return;
        bool ok = true;
        for (const Column& c : kColumns)
            ok = ok && m_ds->CreateField(c.name, c.type, c.type == dbLong ? 4 : 8, 0);
        ok = ok && m_ds->CreateField("Name", dbText, 16, 0);
        CTvQueryDef none;
        none.m_strFilter = "1 < 0";
        CTvRecordset* rs = ok ? m_ds->Query(none) : nullptr;
        if (!rs || !m_src->BeginTrans())
            return;
        const Table& data = Data();
        for (size_t i = 0; i < data.ids.size() && ok; ++i) {
            ok = rs->AddNew(nullptr, 0) >= 0;
            for (int c = 0; c < kColumnCount && ok; ++c) {
                const double d = data.values[c][i];
                COleVariant v;
                if (std::isnan(d))
                    v.vt = VT_NULL;
                else if (kColumns[c].type == dbLong)
                    v = static_cast<long>(d);
                else
                    v = d;
                ok = rs->SetFieldValue(kColumns[c].name, v) != 0;
            }
            ok = ok && rs->SetFieldValue("Name", CString(data.names[i].c_str())) && rs->Update();
        }
        m_ds->ReleaseRecordset(rs);
        m_src->CommitTrans();
        auto* sds = dynamic_cast<CTvSqliteDatasetVector*>(m_ds);
        if (!ok || !sds || sqlite3_open_v2(m_path.c_str(), &m_db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
            return;
        m_table = sds->QuotedTable().Str();
        m_ok = true;
    }
    ~EngineTable()
    {
        sqlite3_close(m_db);
        m_src.reset();
        RemoveFiles();
    }
    bool Ok() const { return m_ok; }
    CDatasetVector* Dataset() const { return m_ds; }

    // The IDs of the records meeting the condition, through a query of the
    // engine, the records read to the end.
    bool Query(const char* pszWhere, std::vector<long>& ids)
    {
        CTvQueryDef def;
        def.m_strFilter = pszWhere;
        CTvRecordset* rs = m_ds->Query(def);
        if (!rs)
            return false;
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext())
            ids.push_back(rs->GetID());
        m_ds->ReleaseRecordset(rs);
        return true;
    }
    // The same SELECT run by SQLite itself on the engine's file.
    bool Select(const char* pszWhere, std::vector<long>& ids)
    {
        const std::string sql = "SELECT * FROM " + m_table + " WHERE " + pszWhere;
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
            return false;
        while (sqlite3_step(stmt) == SQLITE_ROW)
            ids.push_back(static_cast<long>(sqlite3_column_int64(stmt, 0)));
        sqlite3_finalize(stmt);
        return true;
    }

private:
    void RemoveFiles()
    {
        for (const char* suffix : {"", "-wal", "-shm", "-journal"})
            std::remove((m_path + suffix).c_str());
    }

    std::string m_path;
    std::unique_ptr<CTvSqliteDataSource> m_src;
    CDatasetVector* m_ds = nullptr;
    sqlite3* m_db = nullptr;
    std::string m_table;
    bool m_ok = false;
};

EngineTable& Engine()
{
    static EngineTable table;
    return table;
}

// Conditions written so that SQL precedence and the evaluator's left-to-right
// reading agree.
struct Condition {
    const char* name;
    const char* text;
};
const Condition kConditions[] = {
    // four comparisons joined by "and", about half of the records passing each
    {"filter-1e6/and-4", "Population > 5000 and Area < 500.5 and Code <> 3 and Ratio >= 0.5"},
    // five comparisons with "or", "in" and parentheses
    {"filter-1e6/or-in-5",
     "(Population > 2500 or Area < 100) and (Code in (1, 3, 5, 7) or Ratio > 0.9) and Height <= 75"},
    // six comparisons, each "or" decided mostly by its first side
    {"filter-1e6/or-6",
     "(Population < 9000 or Code = 5) and (Area >= 10 or Ratio < 0.2) and (Height > 1 or Code <> 8)"},
    // three comparisons, two of them on a field with nulls
    {"filter-1e6/null-3", "(Depth > 50 or Depth < 10) and Code <> 2"},
};
constexpr int kConditionCount = static_cast<int>(sizeof kConditions / sizeof kConditions[0]);

long ExpectedCount(int nCondition)
{
    static std::vector<long> counts(kConditionCount, -1);
    if (counts[nCondition] < 0) {
        std::vector<long> ids;
        Sqlite().Select(kConditions[nCondition].text, ids);
        counts[nCondition] = static_cast<long>(ids.size());
    }
    return counts[nCondition];
}

void Explainer(benchmark::State& state, int nCondition, bool bAssign)
{
    CMemoryRecordset recordset(Data(), bAssign);
    CTvSQLExplainer explainer{CString(kConditions[nCondition].text)};
    explainer.m_pRecordset = &recordset;
    const long expected = ExpectedCount(nCondition);
    for (auto _ : state) {
        explainer.m_aResultIDs.RemoveAll();
        if (!explainer.ExecuteSqlExpression()) {
            state.SkipWithError("the condition did not evaluate");
            return;
        }
        benchmark::DoNotOptimize(explainer.m_aResultIDs.GetData());
    }
    if (explainer.m_aResultIDs.GetSize() != expected) {
        state.SkipWithError("the evaluator and SQLite disagree");
        return;
    }
    state.counters["matches"] = static_cast<double>(expected);
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void ExplainerEngine(benchmark::State& state, int nCondition)
{
    EngineTable& engine = Engine();
    if (!engine.Ok()) {
        state.SkipWithError("the engine's records could not be written");
        return;
    }
    CTvRecordset* recordset = engine.Dataset()->Query(CTvQueryDef());
    if (!recordset) {
        state.SkipWithError("the engine's query failed");
        return;
    }
    CTvSQLExplainer explainer{CString(kConditions[nCondition].text)};
    explainer.m_pRecordset = recordset;
    const long expected = ExpectedCount(nCondition);
    bool ok = true;
    for (auto _ : state) {
        explainer.m_aResultIDs.RemoveAll();
        if (!explainer.ExecuteSqlExpression()) {
            ok = false;
            break;
        }
        benchmark::DoNotOptimize(explainer.m_aResultIDs.GetData());
    }
    engine.Dataset()->ReleaseRecordset(recordset);
    if (!ok || explainer.m_aResultIDs.GetSize() != expected) {
        state.SkipWithError(ok ? "the evaluator and SQLite disagree" : "the condition did not evaluate");
        return;
    }
    state.counters["matches"] = static_cast<double>(expected);
    state.SetItemsProcessed(state.iterations() * kRecords);
}

// Conditions on the text field, with and without nulls, evaluated in SQL.
const Condition kTextConditions[] = {
    {"text-1e6/range", "Name >= 'M' AND Name < 'P'"},
    {"text-1e6/like-prefix", "Name LIKE 'ba%'"},
    {"text-1e6/like-inner-null", "Name LIKE '%qu%' AND Depth IS NULL"},
};

template <bool Engine>
void TextQuery(benchmark::State& state, int nCondition)
{
    EngineTable& engine = ::Engine();
    if (!engine.Ok()) {
        state.SkipWithError("the engine's records could not be written");
        return;
    }
    size_t nMatches = 0;
    for (auto _ : state) {
        std::vector<long> ids;
        const char* where = kTextConditions[nCondition].text;
        if (!(Engine ? engine.Query(where, ids) : engine.Select(where, ids))) {
            state.SkipWithError("the query failed");
            return;
        }
        benchmark::DoNotOptimize(ids.data());
        nMatches = ids.size();
    }
    state.counters["matches"] = static_cast<double>(nMatches);
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void SqliteSelect(benchmark::State& state, int nCondition)
{
    SqliteTable& table = Sqlite();
    size_t nMatches = 0;
    for (auto _ : state) {
        // A fresh list each time, as the evaluator's list is emptied.
        std::vector<long> ids;
        if (!table.Select(kConditions[nCondition].text, ids)) {
            state.SkipWithError("SQLite refused the condition");
            return;
        }
        benchmark::DoNotOptimize(ids.data());
        nMatches = ids.size();
    }
    state.counters["matches"] = static_cast<double>(nMatches);
    state.SetItemsProcessed(state.iterations() * kRecords);
}

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 0; i < kConditionCount; ++i) {
        const std::string row = kConditions[i].name;
        benchmark::RegisterBenchmark((row + "/tvcore").c_str(),
                                     [i](benchmark::State& st) { Explainer(st, i, false); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((row + "/tvcore-variant-assign").c_str(),
                                     [i](benchmark::State& st) { Explainer(st, i, true); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((row + "/tvcore-engine-recordset").c_str(),
                                     [i](benchmark::State& st) { ExplainerEngine(st, i); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((row + "/sqlite").c_str(), [i](benchmark::State& st) { SqliteSelect(st, i); })
            ->Unit(benchmark::kMillisecond);
    }
    for (int i = 0; i < static_cast<int>(sizeof kTextConditions / sizeof kTextConditions[0]); ++i) {
        const std::string row = kTextConditions[i].name;
        benchmark::RegisterBenchmark((row + "/tvcore-engine-query").c_str(),
                                     [i](benchmark::State& st) { TextQuery<true>(st, i); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((row + "/sqlite-file").c_str(),
                                     [i](benchmark::State& st) { TextQuery<false>(st, i); })
            ->Unit(benchmark::kMillisecond);
    }
    return tvbench::RunWithRatios(argc, argv, "tvcore");
}
