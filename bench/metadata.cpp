// Metadata documents and dataset selection against their peers.
//
// export/rebuilt and export/template: CTvMetadata::GetMetadata of an owner
// with 10 000 stored elements on 4 levels through the reference engine (in
// memory), rebuilt from the levels and filled into a template of the same
// shape; against pugixml building the same tree from the same element list
// in memory, and for the template row reading the template file and filling
// each of its elements as ours does (the value of the first stored element of
// that name, letters compared without case, on elements without element
// children). The peer does not read the store: the engine's read is included
// in ours.
// import/merge: ImportMetadata of a 10 000-element file merged with a
// 10 000-element template into the reference engine; against the same merge
// written over pugixml's DOM (parse both files, merge, write the text);
// pugixml-stored: the same merge with its elements stored as rows the way
// ours are (delete and insert in an in-memory SQLite table of the same
// columns and index, one transaction), what storing the rows costs.
// select/10000: QueryDatasets on a data source of 10 000 datasets with a
// name pattern, a count range and bounds; against one SQLite query (GLOB,
// BETWEEN and an R*Tree) over a catalogue table of the same datasets.
// Before timing, each row compares the two sides' results and fails (on both
// sides) when they differ: the documents element by element (level, name,
// text; ours as stored for the import) and the names of the selected
// datasets.
#include "BenchReport.h"

#include "datamodel/TvMetadata.h"
#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"
#include "engines/sqlite/tvsqlite.h"
#include "tvgeom/GeoPoint.h"
#include "vector/DatasetVector.h"

#include <benchmark/benchmark.h>
#include <pugixml.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr int kElements = 10000;
const char kOwner[] = " TvRID = 1 and TvTileID = 0 order by TvOID";

std::string TempPath(const char* pszName)
{
    return (std::filesystem::temp_directory_path() / (std::string("tvcore-bench-meta-") + pszName)).string();
}

// A document of 4 levels: root, 10 groups, 100 items each, 9 values each.
std::string Document(const char* pszRoot, const char* pszValue)
{
    std::string s = std::string("<") + pszRoot + ">";
    int n = 1;
    for (int g = 0; g < 10 && n < kElements; ++g) {
        s += "<G" + std::to_string(g) + ">";
        ++n;
        for (int i = 0; i < 100 && n < kElements; ++i) {
            s += "<I" + std::to_string(i) + ">";
            ++n;
            for (int v = 0; v < 9 && n < kElements; ++v, ++n)
                s += "<V" + std::to_string(v) + ">" + pszValue + "</V" + std::to_string(v) + ">";
            s += "</I" + std::to_string(i) + ">";
        }
        s += "</G" + std::to_string(g) + ">";
    }
    return s + "</" + pszRoot + ">";
}

void Write(const std::string& path, const std::string& text)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

// One element of a document in document order.
struct Node {
    int level;
    std::string name;
    std::string value;
    bool operator==(const Node& o) const { return level == o.level && name == o.name && value == o.value; }
};
using Nodes = std::vector<Node>;

bool HasElementChild(pugi::xml_node n)
{
    for (pugi::xml_node c : n.children())
        if (c.type() == pugi::node_element)
            return true;
    return false;
}

// The text of an element without element children, "" otherwise (as
// CMarkup::GetData gives it).
std::string TextOf(pugi::xml_node n)
{
    if (HasElementChild(n))
        return std::string();
    std::string v;
    for (pugi::xml_node c : n.children())
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata)
            v += c.value();
    return v;
}

void Flatten(pugi::xml_node n, int level, Nodes& out)
{
    for (pugi::xml_node c : n.children())
        if (c.type() == pugi::node_element) {
            out.push_back({level, c.name(), TextOf(c)});
            Flatten(c, level + 1, out);
        }
}

Nodes FlattenText(const std::string& text)
{
    pugi::xml_document doc;
    Nodes out;
    if (doc.load_string(text.c_str()))
        Flatten(doc, 0, out);
    return out;
}

Nodes FlattenElements(const CArray<TV_META_ELEMENT, TV_META_ELEMENT>& elements)
{
    Nodes out;
    for (int i = 0; i < elements.GetSize(); ++i)
        out.push_back({elements[i].lLevel, static_cast<const char*>(elements[i].strName),
                       static_cast<const char*>(elements[i].strValue)});
    return out;
}

// "" when the two lists are equal, else where they first differ.
std::string Differ(const Nodes& ours, const Nodes& peer)
{
    if (ours.empty())
        return "ours is empty";
    const size_t n = std::min(ours.size(), peer.size());
    for (size_t i = 0; i < n; ++i)
        if (!(ours[i] == peer[i]))
            return "element " + std::to_string(i) + ": tvcore " + ours[i].name + "=" + ours[i].value + " at " +
                   std::to_string(ours[i].level) + ", peer " + peer[i].name + "=" + peer[i].value + " at " +
                   std::to_string(peer[i].level);
    if (ours.size() != peer.size())
        return "tvcore " + std::to_string(ours.size()) + " elements, peer " + std::to_string(peer.size());
    return std::string();
}

struct Sink : pugi::xml_writer {
    std::string s;
    void write(const void* data, size_t size) override { s.append(static_cast<const char*>(data), size); }
};

std::string Lower(const char* p)
{
    std::string s(p);
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The peers, each returning its document text.
std::string PeerRebuilt(const CArray<TV_META_ELEMENT, TV_META_ELEMENT>& elements)
{
    pugi::xml_document doc;
    std::vector<pugi::xml_node> stack{doc};
    for (int i = 0; i < elements.GetSize(); ++i) {
        const TV_META_ELEMENT& e = elements[i];
        stack.resize(static_cast<size_t>(e.lLevel) + 1);
        pugi::xml_node n = stack.back().append_child(static_cast<const char*>(e.strName));
        if (!e.strValue.IsEmpty())
            n.text().set(static_cast<const char*>(e.strValue));
        stack.push_back(n);
    }
    Sink sink;
    doc.save(sink);
    return sink.s;
}

// Fills every element of the template that has no element children with the
// value of the first element of its name (letters without case).
void Fill(pugi::xml_node n, const std::unordered_map<std::string, const char*>& values)
{
    for (pugi::xml_node c : n.children()) {
        if (c.type() != pugi::node_element)
            continue;
        if (HasElementChild(c)) {
            Fill(c, values);
            continue;
        }
        auto it = values.find(Lower(c.name()));
        if (it == values.end())
            continue;
        while (c.first_child())
            c.remove_child(c.first_child());
        if (*it->second)
            c.append_child(pugi::node_pcdata).set_value(it->second);
    }
}

std::string PeerTemplate(const CArray<TV_META_ELEMENT, TV_META_ELEMENT>& elements, const std::string& tmpl)
{
    std::unordered_map<std::string, const char*> values;
    for (int i = 0; i < elements.GetSize(); ++i)
        values.emplace(Lower(elements[i].strName), static_cast<const char*>(elements[i].strValue));
    pugi::xml_document doc;
    doc.load_file(tmpl.c_str());
    Fill(doc, values);
    Sink sink;
    doc.save(sink);
    return sink.s;
}

// The merge rule over pugixml: file children keep their texts (an empty one
// takes the template's), template children the file lacks are added.
void Merge(pugi::xml_node out, pugi::xml_node file, pugi::xml_node tmpl)
{
    std::vector<std::string> matched;
    for (pugi::xml_node c : file.children()) {
        if (c.type() != pugi::node_element)
            continue;
        pugi::xml_node t = tmpl.child(c.name());
        if (!t) {
            out.append_copy(c);
            continue;
        }
        matched.emplace_back(c.name());
        pugi::xml_node n = out.append_child(c.name());
        const char* v = c.child_value();
        n.text().set(*v ? v : t.child_value());
        Merge(n, c, t);
    }
    for (pugi::xml_node t : tmpl.children())
        if (t.type() == pugi::node_element &&
            std::find(matched.begin(), matched.end(), std::string(t.name())) == matched.end())
            out.prepend_copy(t);
}

// The file merged with the template into out.
void PeerMerge(const std::string& filePath, const std::string& tmplPath, pugi::xml_document& out)
{
    pugi::xml_document file, tmpl;
    file.load_file(filePath.c_str());
    tmpl.load_file(tmplPath.c_str());
    pugi::xml_node root = out.append_child(file.document_element().name());
    Merge(root, file.document_element(), tmpl.document_element());
}

std::string PeerImport(const std::string& filePath, const std::string& tmplPath)
{
    pugi::xml_document out;
    PeerMerge(filePath, tmplPath, out);
    Sink sink;
    out.save(sink);
    return sink.s;
}

// The same merge with its elements stored as ours are: the owner's rows
// deleted and one row per element inserted (document order, level, the next
// element's ID, name, text) into a table of the same columns and owner index
// in an in-memory SQLite database, in one transaction. What any store of
// the elements as rows costs beside the merge. Answers the rows stored.
struct RowStore {
    sqlite3* db = nullptr;
    sqlite3_stmt* del = nullptr;
    sqlite3_stmt* ins = nullptr;
    RowStore()
    {
        sqlite3_open(":memory:", &db);
        sqlite3_exec(db,
                     "CREATE TABLE m (oid INTEGER PRIMARY KEY, rid INTEGER, tile INTEGER, vec INTEGER, level INTEGER, "
                     "next INTEGER, e1 INTEGER, e2 INTEGER, e3 INTEGER, name TEXT, value TEXT);"
                     "CREATE INDEX m_owner ON m (rid, tile, vec);",
                     nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(db, "DELETE FROM m WHERE rid = 1 AND tile = 0 AND vec = 1", -1, &del, nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO m VALUES (?, 1, 0, 1, ?, ?, 0, 0, 0, ?, ?)", -1, &ins, nullptr);
    }
    ~RowStore()
    {
        sqlite3_finalize(del);
        sqlite3_finalize(ins);
        sqlite3_close(db);
    }
    long Store(const Nodes& nodes)
    {
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_step(del);
        sqlite3_reset(del);
        sqlite3_int64 next = 1;
        {
            sqlite3_stmt* top = nullptr;
            sqlite3_prepare_v2(db, "SELECT COALESCE(MAX(oid), 0) FROM m", -1, &top, nullptr);
            if (sqlite3_step(top) == SQLITE_ROW)
                next = sqlite3_column_int64(top, 0) + 1;
            sqlite3_finalize(top);
        }
        long stored = 0;
        for (size_t i = 0; i < nodes.size(); ++i, ++next) {
            sqlite3_bind_int64(ins, 1, next);
            sqlite3_bind_int(ins, 2, nodes[i].level);
            sqlite3_bind_int64(ins, 3, i + 1 < nodes.size() ? next + 1 : 0);
            sqlite3_bind_text(ins, 4, nodes[i].name.c_str(), static_cast<int>(nodes[i].name.size()), SQLITE_STATIC);
            sqlite3_bind_text(ins, 5, nodes[i].value.c_str(), static_cast<int>(nodes[i].value.size()), SQLITE_STATIC);
            if (sqlite3_step(ins) == SQLITE_DONE)
                ++stored;
            sqlite3_reset(ins);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        return stored;
    }
};

long PeerImportStored(RowStore& store, const std::string& filePath, const std::string& tmplPath)
{
    pugi::xml_document out;
    PeerMerge(filePath, tmplPath, out);
    Nodes nodes;
    Flatten(out, 0, nodes);
    return store.Store(nodes);
}

struct MetaState {
    std::unique_ptr<CTvSqliteDataSource> src;
    CTvMetadata* meta = nullptr;
    TV_DATASET_TILE_ID id;
    std::string file = TempPath("file.xml");
    std::string tmpl = TempPath("tmpl.xml");
    CArray<TV_META_ELEMENT, TV_META_ELEMENT> elements;
    bool ok = false;
    // Where ours and the peer differ, per row; "" when they agree.
    std::string rebuiltDiffers, templateDiffers, importDiffers;
    long importRows = 0;  // the elements the merged import stores

    MetaState()
    {
        src = std::make_unique<CTvSqliteDataSource>();
        src->Create(":memory:", 0, CString());
        meta = src->GetMetadata();
        id.lDatasetID = 1;
        id.lTileID = 0;
        Write(file, Document("Meta", "value"));
        Write(tmpl, Document("Meta", "template"));
        CString f(file.c_str()), t(tmpl.c_str()), none;
        // The merged import first, compared as stored; then the file alone,
        // the owner's document for the export rows.
        ok = meta && meta->ImportMetadata(id, f, t, "");
        if (!ok)
            return;
        meta->QueryMetadataWithFilter(kOwner, elements);
        importRows = elements.GetSize();
        importDiffers = Differ(FlattenElements(elements), FlattenText(PeerImport(file, tmpl)));
        ok = meta->ImportMetadata(id, f, none, "");
        if (!ok)
            return;
        meta->QueryMetadataWithFilter(kOwner, elements);
        CString out;
        meta->GetMetadata(id, out, "");
        rebuiltDiffers = Differ(FlattenText(static_cast<const char*>(out)), FlattenText(PeerRebuilt(elements)));
        out.Empty();
        meta->GetMetadata(id, out, tmpl.c_str());
        templateDiffers =
            Differ(FlattenText(static_cast<const char*>(out)), FlattenText(PeerTemplate(elements, tmpl)));
    }

    // False, with the row failed, when the set-up failed or the row's
    // results differ.
    bool Usable(benchmark::State& st, const std::string& differs) const
    {
        if (!ok) {
            st.SkipWithError("set-up failed");
            return false;
        }
        if (!differs.empty()) {
            std::fprintf(stderr, "%s\n", differs.c_str());
            st.SkipWithError("results differ from the peer's");
            return false;
        }
        return true;
    }
    ~MetaState()
    {
        std::remove(file.c_str());
        std::remove(tmpl.c_str());
    }
};

MetaState& Meta()
{
    static MetaState s;
    return s;
}

void BM_ExportRebuilt(benchmark::State& st)
{
    MetaState& s = Meta();
    if (!s.Usable(st, s.rebuiltDiffers))
        return;
    for (auto _ : st) {
        CString out;
        benchmark::DoNotOptimize(s.meta->GetMetadata(s.id, out, ""));
    }
    st.counters["elements"] = s.elements.GetSize();
}

void BM_ExportTemplate(benchmark::State& st)
{
    MetaState& s = Meta();
    if (!s.Usable(st, s.templateDiffers))
        return;
    for (auto _ : st) {
        CString out;
        benchmark::DoNotOptimize(s.meta->GetMetadata(s.id, out, s.tmpl.c_str()));
    }
}

void BM_ExportPugixml(benchmark::State& st)
{
    MetaState& s = Meta();
    if (!s.Usable(st, s.rebuiltDiffers))
        return;
    for (auto _ : st)
        benchmark::DoNotOptimize(PeerRebuilt(s.elements).size());
}

void BM_ExportTemplatePugixml(benchmark::State& st)
{
    MetaState& s = Meta();
    if (!s.Usable(st, s.templateDiffers))
        return;
    for (auto _ : st)
        benchmark::DoNotOptimize(PeerTemplate(s.elements, s.tmpl).size());
}

void BM_ImportMerge(benchmark::State& st)
{
    MetaState& s = Meta();
    if (!s.Usable(st, s.importDiffers))
        return;
    CString f(s.file.c_str()), t(s.tmpl.c_str());
    for (auto _ : st)
        benchmark::DoNotOptimize(s.meta->ImportMetadata(s.id, f, t, ""));
}

void BM_ImportPugixml(benchmark::State& st)
{
    MetaState& s = Meta();
    if (!s.Usable(st, s.importDiffers))
        return;
    for (auto _ : st)
        benchmark::DoNotOptimize(PeerImport(s.file, s.tmpl).size());
}

void BM_ImportPugixmlStored(benchmark::State& st)
{
    MetaState& s = Meta();
    if (!s.Usable(st, s.importDiffers))
        return;
    RowStore store;
    const long rows = PeerImportStored(store, s.file, s.tmpl);
    if (rows != s.importRows) {
        st.SkipWithError("the stored rows differ in number from ours");
        return;
    }
    for (auto _ : st)
        benchmark::DoNotOptimize(PeerImportStored(store, s.file, s.tmpl));
}

// ---- selection -----------------------------------------------------------------
// Each dataset is a table of its own: quick mode makes a tenth of them.
const int kDatasets = static_cast<int>(tvbench::Size(10000, 1000));

struct SelectState {
    std::unique_ptr<CTvSqliteDataSource> src;
    sqlite3* peer = nullptr;
    bool ok = false;
    std::string differs;
    SelectState()
    {
        src = std::make_unique<CTvSqliteDataSource>();
        if (!src->Create(":memory:", 0, CString()))
            return;
        sqlite3_open(":memory:", &peer);
        sqlite3_exec(peer,
                     "CREATE TABLE cat (id INTEGER PRIMARY KEY, name TEXT, count INTEGER);"
                     "CREATE VIRTUAL TABLE cat_rt USING rtree(id, minx, maxx, miny, maxy);",
                     nullptr, nullptr, nullptr);
        sqlite3_stmt* ins = nullptr;
        sqlite3_stmt* rt = nullptr;
        sqlite3_prepare_v2(peer, "INSERT INTO cat VALUES (?, ?, ?)", -1, &ins, nullptr);
        sqlite3_prepare_v2(peer, "INSERT INTO cat_rt VALUES (?, ?, ?, ?, ?)", -1, &rt, nullptr);
        std::mt19937 rng(38);
        std::uniform_real_distribution<double> pos(0.0, 1000.0);
        std::uniform_int_distribution<int> count(0, 5);
        src->BeginTrans();
        sqlite3_exec(peer, "BEGIN", nullptr, nullptr, nullptr);
        CTvQueryDef none;
        none.m_strFilter = " 1 < 0 ";
        for (int i = 0; i < kDatasets; ++i) {
            const std::string name = (i % 3 == 0 ? "Road" : "Area") + std::to_string(i);
            CDatasetVector* ds = src->CreateDatasetVector(name.c_str(), CElemDatasetInfo::Point, 0, CRect2D());
            if (!ds)
                return;
            const double x = pos(rng), y = pos(rng);
            const int n = count(rng);
            CTvRecordset* rs = ds->Query(none);
            for (int k = 0; k < n; ++k) {
                CGeoPoint pt(CPoint2D(x + k, y + k));
                rs->AddNew(&pt, 0);
                rs->Update();
            }
            ds->ReleaseRecordset(rs);
            ds->SaveInfo();
            sqlite3_bind_int(ins, 1, i + 1);
            sqlite3_bind_text(ins, 2, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(ins, 3, n);
            sqlite3_step(ins);
            sqlite3_reset(ins);
            const CRect2D b = ds->GetBounds();
            sqlite3_bind_int(rt, 1, i + 1);
            sqlite3_bind_double(rt, 2, b.left);
            sqlite3_bind_double(rt, 3, b.right);
            sqlite3_bind_double(rt, 4, std::min(b.top, b.bottom));
            sqlite3_bind_double(rt, 5, std::max(b.top, b.bottom));
            sqlite3_step(rt);
            sqlite3_reset(rt);
        }
        src->CommitTrans();
        sqlite3_exec(peer, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_finalize(ins);
        sqlite3_finalize(rt);
        ok = true;
        // Both sides select the same datasets.
        std::vector<std::string> ours, theirs;
        CTvDatasets out;
        src->QueryDatasets(Def(), out);
        for (int i = 0; i < out.GetSize(); ++i)
            ours.emplace_back(static_cast<const char*>(out[i]->GetName()));
        out.RemoveAll();
        sqlite3_stmt* q = Prepare();
        while (sqlite3_step(q) == SQLITE_ROW)
            theirs.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(q, 1)));
        sqlite3_finalize(q);
        std::sort(ours.begin(), ours.end());
        std::sort(theirs.begin(), theirs.end());
        if (ours.empty() || ours != theirs)
            differs = "tvcore selects " + std::to_string(ours.size()) + " datasets, the peer " +
                      std::to_string(theirs.size()) + (ours.size() == theirs.size() ? " (other names)" : "");
    }

    static CTvDtQueryDef Def()
    {
        CTvDtQueryDef def;
        def.m_strName = "Road*";
        def.m_lMinCount = 1;
        def.m_lMaxCount = 3;
        def.m_rcBounds = CRect2D(200, 800, 800, 200);
        return def;
    }

    sqlite3_stmt* Prepare() const
    {
        sqlite3_stmt* q = nullptr;
        sqlite3_prepare_v2(peer,
                           "SELECT cat.id, cat.name FROM cat JOIN cat_rt ON cat.id = cat_rt.id WHERE cat.name GLOB "
                           "'Road*' AND cat.count BETWEEN 1 AND 3 AND cat_rt.maxx >= 200 AND cat_rt.minx <= 800 AND "
                           "cat_rt.maxy >= 200 AND cat_rt.miny <= 800",
                           -1, &q, nullptr);
        return q;
    }

    bool Usable(benchmark::State& st) const
    {
        if (!ok) {
            st.SkipWithError("set-up failed");
            return false;
        }
        if (!differs.empty()) {
            std::fprintf(stderr, "%s\n", differs.c_str());
            st.SkipWithError("selections differ");
            return false;
        }
        return true;
    }
    ~SelectState()
    {
        if (peer)
            sqlite3_close(peer);
    }
};

SelectState& Select()
{
    static SelectState s;
    return s;
}

void BM_SelectTvcore(benchmark::State& st)
{
    SelectState& s = Select();
    if (!s.Usable(st))
        return;
    const CTvDtQueryDef def = SelectState::Def();
    long n = 0;
    for (auto _ : st) {
        CTvDatasets out;
        s.src->QueryDatasets(def, out);
        n = out.GetSize();
        out.RemoveAll();
    }
    st.counters["selected"] = static_cast<double>(n);
}

void BM_SelectSqlite(benchmark::State& st)
{
    SelectState& s = Select();
    if (!s.Usable(st))
        return;
    sqlite3_stmt* q = s.Prepare();
    long n = 0;
    for (auto _ : st) {
        n = 0;
        while (sqlite3_step(q) == SQLITE_ROW)
            ++n;
        sqlite3_reset(q);
    }
    sqlite3_finalize(q);
    st.counters["selected"] = static_cast<double>(n);
}

}  // namespace

BENCHMARK(BM_ExportRebuilt)->Name("export/rebuilt/tvcore")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportPugixml)->Name("export/rebuilt/pugixml")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportTemplate)->Name("export/template/tvcore")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportTemplatePugixml)->Name("export/template/pugixml")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportMerge)->Name("import/merge/tvcore")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportPugixml)->Name("import/merge/pugixml")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportPugixmlStored)->Name("import/merge/pugixml-stored")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectTvcore)->Name("select/10000/tvcore")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SelectSqlite)->Name("select/10000/sqlite")->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) { return tvbench::RunWithRatios(argc, argv, "tvcore"); }
