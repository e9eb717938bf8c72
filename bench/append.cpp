// Appending records between two file data sources.
//
// Rows:
//  - points-1e6: 1e6 points with 10 attribute fields (3 Long, 3 Double,
//    4 Text);
//  - lines-1e5x100: 1e5 lines of 100 vertices with the same fields.
// Ours: a new file data source of the reference engine, a dataset with the
// same fields, CDatasetVector::Append of every source record, and closing
// the data source. The peer: GDALVectorTranslate from a GeoPackage holding
// the same records into a new GeoPackage, and closing it. Items are records.
// The sources are written once into a temporary folder and removed at the
// end. Before timing, one append of each side is read back: both results
// hold every source record, or both rows fail.

#include "BenchReport.h"
#include "RasterBench.h"
#include "engines/sqlite/tvsqlite.h"
#include "tvgeom/tvgeom.h"
#include "vector/DatasetVector.h"

#include <benchmark/benchmark.h>
#include <gdal_priv.h>
#include <gdal_utils.h>
#include <ogrsf_frmts.h>

#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <cstdlib>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Size yields one of its two counts. The row names in main are fixed text, so they read the same
// whichever count is in use.
const int kPoints = static_cast<int>(tvbench::Size(1000000, 50000));
const int kLines = static_cast<int>(tvbench::Size(100000, 5000));
constexpr int kVertices = 100;

struct FieldDef {
    const char* name;
    short type;
};
// The order matters: WriteSources finds fields by position, longs at 0 to 2, doubles at 3 to 5 and
// texts at 6 to 9. A field added or moved here needs the same change in its loops and in Record.
const FieldDef kFields[] = {{"L1", dbLong},   {"L2", dbLong},   {"L3", dbLong},   {"D1", dbDouble}, {"D2", dbDouble},
                            {"D3", dbDouble}, {"T1", dbText},   {"T2", dbText},   {"T3", dbText},   {"T4", dbText}};

fs::path Folder() { return tvbench::ScratchFolder("append"); }

struct Record {
    std::vector<CPoint2D> pts;
    long l[3];
    double d[3];
    std::string t[4];
};

// Each record takes its random numbers from the shared generator in a fixed order: the start
// point, two per vertex, then the three doubles. A point therefore uses 2 + 2 + 3 = 7 draws, and
// changing the order or number of draws changes every later record.
Record MakeRecord(std::mt19937_64& rng, int i, int vertices)
{
    std::uniform_real_distribution<double> u(0, 1000);
    Record r;
    double x = u(rng), y = u(rng);
    for (int k = 0; k < vertices; ++k) {
        r.pts.emplace_back(x, y);
        // The step is below 1 and never negative, so a line only runs up and to the right from its
        // start.
        x += u(rng) / 1000;
        y += u(rng) / 1000;
    }
    for (int k = 0; k < 3; ++k) {
        // Values do not repeat between records: record 2 gets 6, 7 and 8. With a million records
        // the largest is 2999999, which fits the 32-bit integer field of the GeoPackage.
        r.l[k] = i * 3 + k;
        r.d[k] = u(rng);
    }
    for (int k = 0; k < 4; ++k)
        r.t[k] = "name-" + std::to_string(i) + "-" + std::to_string(k);
    return r;
}

// Writes the source records into a data source of ours and a GeoPackage.
void WriteSources(const std::string& name, int count, int vertices)
{
    const fs::path ours = Folder() / (name + ".tvdb");
    const fs::path gpkg = Folder() / (name + ".gpkg");
    // Only the presence of both files is tested here, not what they hold. Differs later compares
    // the record counts of what is copied from them with the expected count.
    if (fs::exists(ours) && fs::exists(gpkg))
        return;

    CTvSqliteDataSource src;
    src.Create(CString(ours.c_str()), 0, CString());
    CDatasetVector* ds =
        src.CreateDatasetVector("Src", vertices == 1 ? CElemDatasetInfo::Point : CElemDatasetInfo::Line, 0, CRect2D());
    for (const FieldDef& f : kFields)
        ds->CreateField(f.name, f.type, f.type == dbText ? 40 : (f.type == dbLong ? 4 : 8), 0);

    GDALDriver* drv = GetGDALDriverManager()->GetDriverByName("GPKG");
    std::unique_ptr<GDALDataset> g(drv->Create(gpkg.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
    OGRLayer* layer = g->CreateLayer("Src", nullptr, vertices == 1 ? wkbPoint : wkbLineString, nullptr);
    for (const FieldDef& f : kFields) {
        OGRFieldDefn def(f.name, f.type == dbText ? OFTString : (f.type == dbLong ? OFTInteger : OFTReal));
        layer->CreateField(&def);
    }

    // Each side inserts all its records inside a single transaction, so that the set-up does not
    // pay for a commit per record.
    src.BeginTrans();
    g->StartTransaction();
    CTvQueryDef none;
    // A condition that no row meets gives an empty recordset, which serves only as the way to add
    // new records.
    none.m_strFilter = "1<0";
    CTvRecordset* rs = ds->Query(none);
    // The fixed seed gives the same records in every run, and both files are filled from the same
    // Record r.
    std::mt19937_64 rng(11);
    for (int i = 0; i < count; ++i) {
        Record r = MakeRecord(rng, i, vertices);
        std::unique_ptr<CElemGeometry> geo;
        OGRFeature* feat = OGRFeature::CreateFeature(layer->GetLayerDefn());
        if (vertices == 1) {
            // geo keeps ownership on our side: AddNew is handed the bare pointer, and the geometry
            // is deleted at the end of each pass.
            geo.reset(new CGeoPoint(r.pts[0]));
            // SetGeometryDirectly takes over the new geometry, so it must not be deleted here; it
            // goes with the feature.
            feat->SetGeometryDirectly(new OGRPoint(r.pts[0].x, r.pts[0].y));
        } else {
            auto* line = new CGeoLine;
            line->MakePolyline(r.pts.data(), vertices);
            geo.reset(line);
            auto* ogr = new OGRLineString;
            // FALSE leaves the coordinates unset, which is fine because the loop below sets every
            // vertex.
            ogr->setNumPoints(vertices, FALSE);
            for (int k = 0; k < vertices; ++k)
                ogr->setPoint(k, r.pts[static_cast<size_t>(k)].x, r.pts[static_cast<size_t>(k)].y);
            feat->SetGeometryDirectly(ogr);
        }
        rs->AddNew(geo.get(), 0);
        // One pass fills a long and a double: k = 1 sets L2 from l[1] and, at position 3 + 1, D2
        // from d[1].
        for (int k = 0; k < 3; ++k) {
            rs->SetFieldValue(kFields[k].name, COleVariant(r.l[k]));
            feat->SetField(kFields[k].name, static_cast<int>(r.l[k]));
            rs->SetFieldValue(kFields[3 + k].name, COleVariant(r.d[k]));
            feat->SetField(kFields[3 + k].name, r.d[k]);
        }
        for (int k = 0; k < 4; ++k) {
            rs->SetFieldValue(kFields[6 + k].name, COleVariant(CString(r.t[k].c_str())));
            feat->SetField(kFields[6 + k].name, r.t[k].c_str());
        }
        rs->Update();
        if (layer->CreateFeature(feat) != OGRERR_NONE)
            std::abort();
        OGRFeature::DestroyFeature(feat);
    }
    ds->ReleaseRecordset(rs);
    src.CommitTrans();
    g->CommitTransaction();
    // Only our data source is closed by hand; the GeoPackage is closed when g is destroyed on
    // return.
    src.Close();
}

// One append of ours into a new file data source.
bool AppendOnce(CDatasetVector* ds, const fs::path& out)
{
    // Creating the file, its fields and the closing all belong to the measured work, as they do on
    // the peer's side. The callers remove out beforehand, so each call starts without a file.
    CTvSqliteDataSource tgt;
    tgt.Create(CString(out.c_str()), 0, CString());
    // The type is taken from the source dataset, so one function serves both the point and the
    // line rows.
    CDatasetVector* copy = tgt.CreateDatasetVector("Copy", ds->GetType(), 0, CRect2D());
    if (!copy)
        return false;
    for (const FieldDef& f : kFields)
        copy->CreateField(f.name, f.type, f.type == dbText ? 40 : (f.type == dbLong ? 4 : 8), 0);
    CTvRecordset* rs = ds->Query(CTvQueryDef());
    // The result is kept rather than returned at once, so the recordset is released and the target
    // closed after a failed append too.
    const bool ok = copy->Append(rs, 0, CString(), CRect2D(0, 0, 0, 0));
    ds->ReleaseRecordset(rs);
    tgt.Close();
    return ok;
}

// One translation of the peer into a new GeoPackage.
bool TranslateOnce(GDALDatasetH in, GDALVectorTranslateOptions* options, const fs::path& out)
{
    int err = 0;
    // The target is given by name with a null dataset, which makes GDAL create it. The one source
    // handle stays open and belongs to the caller.
    GDALDatasetH res = GDALVectorTranslate(out.c_str(), nullptr, 1, &in, options, &err);
    // Closing writes out what is still pending, so it has to happen here, inside the timed call.
    // Afterwards res serves only as a flag for success.
    if (res)
        GDALClose(res);
    return res && !err;
}

// The records in the result of ours, -1 when it cannot be read.
long CountTvcore(const fs::path& path)
{
    // The file is opened anew, so the count reflects what was stored and not what the appending
    // objects held in memory.
    CTvSqliteDataSource src;
    if (!src.Open(CString(path.c_str()), 0, CString()))
        return -1;
    auto* ds = dynamic_cast<CDatasetVector*>(src.GetDataset("Copy"));
    if (!ds || !ds->Open())
        return -1;
    long n = 0;
    CTvRecordset* rs = ds->Query(CTvQueryDef());
    if (!rs)
        return -1;
    // The records are counted by walking through them, so each one has to be reachable, not merely
    // included in a stored total.
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext())
        ++n;
    ds->ReleaseRecordset(rs);
    return n;
}

long CountGdal(const fs::path& path)
{
    std::unique_ptr<GDALDataset> ds(
        GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr));
    // The translation keeps the layer name of its source, hence "Src" here, while AppendOnce names
    // its dataset "Copy".
    OGRLayer* layer = ds ? ds->GetLayerByName("Src") : nullptr;
    return layer ? static_cast<long>(layer->GetFeatureCount(TRUE)) : -1;
}

// Before timing: one append of each side, and the records each result holds
// (the source's count on both sides). "" when they agree.
const std::string& Differs(const std::string& name, int count, int vertices)
{
    // The outcome is kept per row name, so the two benchmarks on the same data, and any repeated
    // call of them, share one check.
    static std::map<std::string, std::string> done;
    auto it = done.find(name);
    if (it != done.end())
        return it->second;
    WriteSources(name, count, vertices);
    // This inserts an empty text, which already means agreement; it is replaced only when a count
    // is off.
    std::string& why = done[name];
    // The value -1 stays when a side could not be opened, written or read, so a failure never
    // equals a real count.
    long ours = -1, theirs = -1;
    {
        CTvSqliteDataSource src;
        if (src.Open(CString((Folder() / (name + ".tvdb")).c_str()), 0, CString())) {
            auto* ds = dynamic_cast<CDatasetVector*>(src.GetDataset("Src"));
            const fs::path out = Folder() / (name + "-check.tvdb");
            // A leftover from an interrupted run is removed first, since AppendOnce is meant to
            // start without a file.
            fs::remove(out);
            if (ds && ds->Open() && AppendOnce(ds, out))
                ours = CountTvcore(out);
            fs::remove(out);
        }
    }
    if (GDALDatasetH in =
            GDALOpenEx((Folder() / (name + ".gpkg")).c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr)) {
        char* argv[] = {const_cast<char*>("-f"), const_cast<char*>("GPKG"), nullptr};
        GDALVectorTranslateOptions* options = GDALVectorTranslateOptionsNew(argv, nullptr);
        const fs::path out = Folder() / (name + "-check.gpkg");
        fs::remove(out);
        if (TranslateOnce(in, options, out))
            theirs = CountGdal(out);
        fs::remove(out);
        GDALVectorTranslateOptionsFree(options);
        GDALClose(in);
    }
    // Both sides must match the source, not just each other. If the translation fails on 5000
    // lines, the text reads "records written: tvcore 5000, gdal -1, source 5000".
    if (ours != count || theirs != count)
        why = "records written: tvcore " + std::to_string(ours) + ", gdal " + std::to_string(theirs) + ", source " +
              std::to_string(count);
    return why;
}

bool Usable(benchmark::State& state, const std::string& name, int count, int vertices)
{
    const std::string& why = Differs(name, count, vertices);
    if (why.empty())
        return true;
    // The counts go to stderr, as the benchmark row itself only says that the results differ.
    std::fprintf(stderr, "%s: %s\n", name.c_str(), why.c_str());
    state.SkipWithError("results differ");
    return false;
}

void AppendTvcore(benchmark::State& state, const std::string& name, int count, int vertices)
{
    if (!Usable(state, name, count, vertices))
        return;
    // The source is opened once and stays open for all iterations, so its opening is not timed.
    CTvSqliteDataSource src;
    if (!src.Open(CString((Folder() / (name + ".tvdb")).c_str()), 0, CString())) {
        state.SkipWithError("cannot open the source");
        return;
    }
    auto* ds = dynamic_cast<CDatasetVector*>(src.GetDataset("Src"));
    ds->Open();
    const fs::path out = Folder() / (name + "-out.tvdb");
    for (auto _ : state) {
        // Removing the previous result is not part of an append, so the clock is stopped for it.
        state.PauseTiming();
        fs::remove(out);
        state.ResumeTiming();
        if (!AppendOnce(ds, out))
            state.SkipWithError("append failed");
    }
    state.SetItemsProcessed(state.iterations() * count);
    fs::remove(out);
}

void AppendGdal(benchmark::State& state, const std::string& name, int count, int vertices)
{
    if (!Usable(state, name, count, vertices))
        return;
    GDALDatasetH in = GDALOpenEx((Folder() / (name + ".gpkg")).c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr);
    if (!in) {
        state.SkipWithError("cannot open the source");
        return;
    }
    const fs::path out = Folder() / (name + "-out.gpkg");
    char* argv[] = {const_cast<char*>("-f"), const_cast<char*>("GPKG"), nullptr};
    // The options are parsed once before the loop and used again by each translation, then freed
    // after the last one.
    GDALVectorTranslateOptions* options = GDALVectorTranslateOptionsNew(argv, nullptr);
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(out);
        state.ResumeTiming();
        if (!TranslateOnce(in, options, out))
            state.SkipWithError("translate failed");
    }
    GDALVectorTranslateOptionsFree(options);
    GDALClose(in);
    // Items are records: three iterations over 100000 lines count as 300000.
    state.SetItemsProcessed(state.iterations() * count);
    fs::remove(out);
}

}  // namespace

int main(int argc, char** argv)
{
    // The drivers must be registered before any row runs, since the rows look up GPKG and open
    // files through them.
    GDALAllRegister();
    CPLSetConfigOption("CPL_LOG", "/dev/null");
    struct Row {
        std::string name;
        int count;
        int vertices;
    } rows[] = {{"points-1e6", kPoints, 1}, {"lines-1e5x100", kLines, kVertices}};
    for (const Row& r : rows) {
        // The lambda copies the row, so it does not depend on the loop variable when the benchmark
        // runs later.
        benchmark::RegisterBenchmark((r.name + "/tvcore").c_str(),
                                     [r](benchmark::State& st) { AppendTvcore(st, r.name, r.count, r.vertices); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((r.name + "/gdal-gpkg").c_str(),
                                     [r](benchmark::State& st) { AppendGdal(st, r.name, r.count, r.vertices); })
            ->Unit(benchmark::kMillisecond);
    }
    const int rc = tvbench::RunWithRatios(argc, argv);
    std::error_code ec;
    // With an error code the removal does not throw, so a failed clean-up leaves the exit status
    // as it was.
    fs::remove_all(Folder(), ec);
    return rc;
}
