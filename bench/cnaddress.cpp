// The Chinese address index against SQLite FTS5 with its trigram tokenizer,
// on the same synthetic addresses (GB2312 for us, UTF-8 for FTS5).
//
// build/N: ours reads the N records of a reference-engine dataset and builds
// the index with its three cuts (the single-field load), with jieba's word
// list (GB2312 hanzi words) as the dictionary, loaded outside the timing;
// FTS5 fills a trigram table from a plain table of the same texts in the
// same in-memory database kind.
//
// search/N: 1000 queries, each an indexed address without its province and
// building and, for one in four, with a character of its district dropped.
// Ours runs FuzzyMatchSearch and keeps every scored result; FTS5 matches
// the query's trigrams joined by OR and takes the 10 best by its rank. The
// counters give the latency percentiles in microseconds and how often the
// address the query came from is among the first 10 results.

#include "BenchReport.h"
#include "CnBenchData.h"

#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"
#include "datamodel/TvEngToolKit.h"
#include "engines/sqlite/tvsqlite.h"
#include "geocoding/TvAddressData.h"
#include "geocoding/TvFuzzySearch.h"
#include "vector/DatasetVector.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <unistd.h>

namespace {

// One iteration runs all the queries, so the time of a search row is for 1000 of them; the time of
// a single query is in the counters.
constexpr int kQueries = 1000;

std::string DictionaryFile()
{
    // The path doubles as the mark that the file has been made: it stays empty until the first
    // call has finished, and later calls return it at once.
    static std::string path;
    if (!path.empty())
        return path;
    const char* candidates[] = {"/usr/lib/python3/dist-packages/jieba/dict.txt",
                                "/usr/share/python3-jieba/dict.txt"};
    std::vector<cnbench::Word> words;
    for (const char* c : candidates)
        if ((words = cnbench::JiebaWords(c)).size())
            break;
    CTvDictionary d;
    for (const cnbench::Word& w : words)
        d.AddItem(w.gbk.c_str(), w.freq);
    // mkstemp writes the chosen name into this array, so it has to be writable. Only the name is
    // needed, so the descriptor is closed before SaveAsTxt writes to the file.
    char name[] = "/tmp/tvcnaddrXXXXXX";
    close(mkstemp(name));
    d.SaveAsTxt(name);
    path = name;
    std::printf("dictionary: %ld words\n", d.GetWordCount());
    return path;
}

// The texts of one size in the reference engine and in a plain SQLite table.
struct Corpus {
    // gbk and utf8 run in parallel: position i holds the same address in both encodings, and its
    // row in the SQLite table is i + 1.
    std::vector<std::string> gbk;
    std::vector<std::string> utf8;
    std::unique_ptr<CTvSqliteDataSource> source;
    // The dataset comes from source and is used only while source lives.
    CDatasetVector* dataset = nullptr;
    sqlite3* db = nullptr;

    explicit Corpus(size_t n) : gbk(cnbench::Addresses(n))
    {
        utf8.resize(n);
        for (size_t i = 0; i < n; ++i)
            tv::ConvertCharset("GBK", "UTF-8", gbk[i], utf8[i]);

        source.reset(new CTvSqliteDataSource());
        // Both engines keep their data in memory, so neither side's times include disk access.
        source->Create(":memory:", 0, CString());
        dataset = source->CreateDatasetVector("Addr", CElemDatasetInfo::Tabular, 0, CRect2D(0, 100, 100, 0));
        CTvEngToolKit::CreateValidField(dataset, "Address", dbText, 250, 0);
        CTvQueryDef none;
        // The filter matches nothing; the recordset is only needed for adding records.
        none.m_strFilter = " 1 < 0 ";
        CTvRecordset* rs = dataset->Query(none);
        // The addresses go in by order of gbk. The search rows rely on this, as they expect the
        // address at position k to have the ID k + 1.
        for (const std::string& a : gbk) {
            rs->AddNew(nullptr, 0);
            rs->SetFieldValue("Address", COleVariant(CString(a)));
            rs->Update();
        }
        dataset->ReleaseRecordset(rs);

        sqlite3_open(":memory:", &db);
        sqlite3_exec(db, "CREATE TABLE src(addr TEXT)", nullptr, nullptr, nullptr);
        // One transaction around all inserts avoids a commit for each row.
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* ins = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO src(rowid, addr) VALUES(?, ?)", -1, &ins, nullptr);
        for (size_t i = 0; i < n; ++i) {
            // The rowid is set explicitly to the position plus one, so the first address is row 1,
            // in step with the numbers MakeQueries stores.
            sqlite3_bind_int64(ins, 1, static_cast<sqlite3_int64>(i + 1));
            // SQLITE_STATIC makes SQLite read the text in place without a copy. That holds because
            // utf8 is not changed before the statement is finalized.
            sqlite3_bind_text(ins, 2, utf8[i].data(), static_cast<int>(utf8[i].size()), SQLITE_STATIC);
            sqlite3_step(ins);
            sqlite3_reset(ins);
        }
        sqlite3_finalize(ins);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    ~Corpus()
    {
        sqlite3_close(db);
    }
};

Corpus& CorpusOf(size_t n)
{
    // A corpus is made on first use and kept until the program ends, so the build and search rows
    // of one size work on the same data. The cost falls before the timed loops, where the rows
    // call this.
    static std::map<size_t, std::unique_ptr<Corpus>> corpora;
    auto& c = corpora[n];
    if (!c)
        c.reset(new Corpus(n));
    return *c;
}

bool BuildOurs(Corpus& c, CTvAddressData& index)
{
    CArray<CDatasetVector*, CDatasetVector*> datasets;
    datasets.Add(c.dataset);
    CStringArray fields;
    fields.Add("Address");
    // LoadMapData reports success with 1; any other value counts as a failed build.
    return index.LoadMapData(datasets, fields, 0) == 1;
}

bool BuildFts(Corpus& c)
{
    // The build runs many times on one connection. Without the drop, creating the table would fail
    // from the second time on.
    sqlite3_exec(c.db, "DROP TABLE IF EXISTS fts", nullptr, nullptr, nullptr);
    return sqlite3_exec(c.db, "CREATE VIRTUAL TABLE fts USING fts5(addr, tokenize='trigram')", nullptr, nullptr,
                        nullptr) == SQLITE_OK &&
           sqlite3_exec(c.db, "INSERT INTO fts(rowid, addr) SELECT rowid, addr FROM src", nullptr, nullptr,
                        nullptr) == SQLITE_OK;
}

void BM_BuildOurs(benchmark::State& state, size_t n)
{
    Corpus& c = CorpusOf(n);
    const std::string dict = DictionaryFile();
    for (auto _ : state) {
        state.PauseTiming();
        // Each iteration needs a new index, so that no build starts from one already filled.
        // Creating it and loading the dictionary happen with the clock stopped.
        std::unique_ptr<CTvAddressData> index(new CTvAddressData);
        index->LoadDict(dict.c_str(), 0);
        state.ResumeTiming();
        if (!BuildOurs(c, *index))
            state.SkipWithError("the index could not be built");
        state.PauseTiming();
        // The index is freed while the clock is paused; otherwise its destruction would count as
        // build time.
        index.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}

void BM_BuildFts(benchmark::State& state, size_t n)
{
    Corpus& c = CorpusOf(n);
    for (auto _ : state)
        if (!BuildFts(c))
            state.SkipWithError(sqlite3_errmsg(c.db));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}

// The three vectors share one index: query i in both encodings and the number of the address it
// was made from.
struct Queries {
    std::vector<std::string> gbk, utf8;
    std::vector<long> source;  // TvID / rowid of the address each came from
};

Queries MakeQueries(const Corpus& c)
{
    Queries q;
    // The fixed seed means both engines get the same queries for the same corpus. The generator is
    // also passed on to cnbench::Query, so picking and altering addresses draw from one sequence.
    std::mt19937 rng(7);
    for (int i = 0; i < kQueries; ++i) {
        size_t k = rng() % c.gbk.size();
        q.gbk.push_back(cnbench::Query(c.gbk[k], rng));
        std::string u;
        tv::ConvertCharset("GBK", "UTF-8", q.gbk.back(), u);
        q.utf8.push_back(u);
        // Position k becomes k + 1 because rows are numbered from one.
        q.source.push_back(static_cast<long>(k + 1));
    }
    return q;
}

// Sorts the times in place and reads the percentiles by position, so micros must not be empty.
// With 1000 times these are positions 500 and 990; 750 hits would give 0.75.
void Report(benchmark::State& state, std::vector<double>& micros, int hits)
{
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
    state.counters["hit_at_10"] = static_cast<double>(hits) / static_cast<double>(micros.size());
}

void BM_SearchOurs(benchmark::State& state, size_t n)
{
    Corpus& c = CorpusOf(n);
    CTvAddressData index;
    index.LoadDict(DictionaryFile().c_str(), 0);
    // The index is built once before the loop, so only the searches are measured.
    BuildOurs(c, index);
    CTvFuzzySearch search;
    search.SetLoadMapData(index);
    Queries q = MakeQueries(c);
    std::vector<double> micros;
    int hits = 0;
    for (auto _ : state) {
        // Times and hits start again with each iteration, so the counters describe the last pass
        // only and the share of hits stays relative to 1000 queries.
        micros.clear();
        hits = 0;
        for (int i = 0; i < kQueries; ++i) {
            // The clock covers preparing the query text as well as the search, as it does on the
            // FTS5 side. Checking for the hit comes after the second reading.
            auto t0 = std::chrono::steady_clock::now();
            CString a(q.gbk[static_cast<size_t>(i)]);
            CArray<long, long> none;
            CTvCHAddressLocationArray results;
            search.FuzzyMatchSearch(a, none, results);
            auto t1 = std::chrono::steady_clock::now();
            micros.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
            // The search may return fewer than ten results, so the smaller number limits the loop.
            // Results are taken in the order the search left them.
            for (int r = 0; r < std::min(10, results.GetSize()); ++r)
                if (results[r].id.nID == q.source[static_cast<size_t>(i)])
                    ++hits;
        }
    }
    Report(state, micros, hits);
}

// The query's trigrams (of characters) as an FTS5 expression of phrases
// joined by OR.
std::string TrigramQuery(const std::string& utf8)
{
    std::vector<std::string> chars;
    for (size_t i = 0; i < utf8.size();) {
        size_t len = 1;
        // The first byte of a UTF-8 character tells its length: a common hanzi starts with a byte
        // from 0xE0 up and takes three bytes. Cutting by bytes instead would split characters.
        unsigned char b = static_cast<unsigned char>(utf8[i]);
        if (b >= 0xF0)
            len = 4;
        else if (b >= 0xE0)
            len = 3;
        else if (b >= 0xC0)
            len = 2;
        chars.push_back(utf8.substr(i, len));
        i += len;
    }
    std::string expr;
    // Five characters give three overlapping trigrams, starting at 0, 1 and 2. Adding to i rather
    // than subtracting from the size keeps the unsigned comparison from wrapping; with fewer than
    // three characters the expression stays empty.
    for (size_t i = 0; i + 3 <= chars.size(); ++i) {
        if (!expr.empty())
            expr += " OR ";
        // The quotes make each trigram a phrase, so its characters are not read as query syntax.
        expr += "\"" + chars[i] + chars[i + 1] + chars[i + 2] + "\"";
    }
    return expr;
}

void BM_SearchFts(benchmark::State& state, size_t n)
{
    Corpus& c = CorpusOf(n);
    // The table is built anew here, so the row also works when the build row was filtered out.
    BuildFts(c);
    Queries q = MakeQueries(c);
    sqlite3_stmt* st = nullptr;
    // In FTS5 a smaller rank is a better match, so the plain ascending order puts the best ten
    // first.
    if (sqlite3_prepare_v2(c.db, "SELECT rowid FROM fts WHERE fts MATCH ? ORDER BY rank LIMIT 10", -1, &st,
                           nullptr) != SQLITE_OK) {
        state.SkipWithError(sqlite3_errmsg(c.db));
        return;
    }
    std::vector<double> micros;
    int hits = 0;
    for (auto _ : state) {
        micros.clear();
        hits = 0;
        for (int i = 0; i < kQueries; ++i) {
            auto t0 = std::chrono::steady_clock::now();
            // Building the expression is timed too, since it is part of answering a query with
            // FTS5.
            std::string expr = TrigramQuery(q.utf8[static_cast<size_t>(i)]);
            sqlite3_bind_text(st, 1, expr.c_str(), -1, SQLITE_TRANSIENT);
            std::vector<long> rows;
            while (sqlite3_step(st) == SQLITE_ROW)
                rows.push_back(static_cast<long>(sqlite3_column_int64(st, 0)));
            // The statement has to be reset before the next query can be bound to it. It is
            // prepared once, outside the timing.
            sqlite3_reset(st);
            auto t1 = std::chrono::steady_clock::now();
            micros.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
            if (std::find(rows.begin(), rows.end(), q.source[static_cast<size_t>(i)]) != rows.end())
                ++hits;
        }
    }
    sqlite3_finalize(st);
    Report(state, micros, hits);
}

}  // namespace

int main(int argc, char** argv)
{
    for (size_t n : {size_t(tvbench::Size(100000, 10000)), size_t(tvbench::Size(1000000, 50000))}) {
        // The round sizes get short names; a smaller size is spelled out, so 10000 gives
        // "build_10000/tvcore".
        const std::string size = n == 100000 ? "1e5" : n == 1000000 ? "1e6" : std::to_string(n);
        benchmark::RegisterBenchmark(("build_" + size + "/tvcore").c_str(), BM_BuildOurs, n)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("build_" + size + "/fts5-trigram").c_str(), BM_BuildFts, n)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("search1000_" + size + "/tvcore").c_str(), BM_SearchOurs, n)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("search1000_" + size + "/fts5-trigram").c_str(), BM_SearchFts, n)
            ->Unit(benchmark::kMillisecond);
    }
    return tvbench::RunWithRatios(argc, argv);
}
