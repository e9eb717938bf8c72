// Appending and reading back point records through the reference engine,
// side by side with GDAL/OGR writing and reading the same records to a
// GeoPackage.
//
// append1000: 1000 records (a point, a text and a long field) appended to a
// file data source one Update at a time; tvcore-autocommit without a
// transaction (every Update commits on its own, durably against a crash of
// the program), tvcore-autocommit-exclusive the same on a data source made
// with the exclusive open option (2), own-transaction inside one explicit
// transaction (BeginTrans / CommitTrans; not compared). The ratios printed
// are those of tvcore-autocommit.
//
// append1000-table: 1000 records of the two fields without geometry (a
// tabular dataset; a GeoPackage attribute table) appended one at a time
// without a transaction, every append committing on its own, and the file
// closed inside the clock: tvcore-autocommit against gdal-gpkg-autocommit
// (CreateFeature outside a transaction). Making the empty file and
// deleting it are not timed.
//
// points1e6-write / points1e6-read: 1e6 such records written to a new file
// and read back whole (geometry and both fields of every record). tvcore
// writes through a recordset (AddNew, SetFieldValue, Update) inside one
// transaction of the data source and reads through a query; gdal-gpkg writes
// features to a GeoPackage layer (with its spatial index) inside one
// transaction and reads them back with GetNextFeature. Files are made anew in
// the temporary folder for every iteration; making them is timed, deleting
// them is not. Before timing, each side writes the records once and reads
// them back: both give every record with the same sums of x and Value, or the
// four rows fail.
#include "BenchReport.h"
#include "engines/sqlite/tvsqlite.h"
#include "tvcore.h"

#include <benchmark/benchmark.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>
#include <gdal.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <functional>
#include <memory>
#include <string>

namespace {

const long kMillion = tvbench::Size(1000000, 50000);

std::string TempPath(const char* name)
{
    std::string dir = "/tmp";
    if (const char* t = std::getenv("TMPDIR"))
        dir = t;
    return dir + "/tvbench_" + std::to_string(getpid()) + "_" + name;
}

void RemoveFiles(const std::string& path)
{
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        std::remove((path + suffix).c_str());
}

// A new file data source with one point dataset of two fields (with
// bTable, a tabular dataset of the two fields).
struct TvStore {
    std::unique_ptr<CTvSqliteDataSource> src;
    CDatasetVector* ds = nullptr;

    explicit TvStore(const std::string& path, unsigned long nOptions = 0, bool bTable = false)
    {
        RemoveFiles(path);
        src.reset(new CTvSqliteDataSource());
        if (!src->Create(path.c_str(), nOptions, CString()))
            return;
        ds = bTable ? src->CreateDatasetVector("Items", CElemDatasetInfo::Tabular, 0, CRect2D())
                    : src->CreateDatasetVector("Points", CElemDatasetInfo::Point, 0, CRect2D(0, 1000, 1000, 0));
        if (ds && (!ds->CreateField("Name", dbText, 16, 0) || !ds->CreateField("Value", dbLong, 4, 0)))
            ds = nullptr;
    }
};

bool TvAppend(CDatasetVector* ds, long n)
{
    CTvQueryDef none;
    none.m_strFilter = "1 < 0";
    CTvRecordset* rs = ds->Query(none);
    if (!rs)
        return false;
    bool ok = true;
    char name[32];
    const bool geometry = ds->HasGeometry() != FALSE;
    for (long i = 0; i < n && ok; ++i) {
        CGeoPoint pt(CPoint2D(static_cast<double>(i % 1000), static_cast<double>(i / 1000 % 1000)));
        std::snprintf(name, sizeof name, "P%ld", i);
        ok = rs->AddNew(geometry ? &pt : nullptr, 0) >= 0 && rs->SetFieldValue("Name", name) &&
             rs->SetFieldValue("Value", COleVariant(i)) && rs->Update();
    }
    ds->ReleaseRecordset(rs);
    return ok;
}

long TvReadAll(CDatasetVector* ds, double& sum)
{
    CTvRecordset* rs = ds->Query(CTvQueryDef());
    if (!rs)
        return -1;
    long count = 0;
    CElemGeometry* geo = nullptr;
    COleVariant name, value;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        CPoint2D pt;
        if (rs->GetGeometry(geo) && geo->GetCenterPoint(pt))
            sum += pt.x;
        rs->GetFieldValue("Name", name);
        rs->GetFieldValue("Value", value);
        sum += value.lVal;
        ++count;
    }
    delete geo;
    ds->ReleaseRecordset(rs);
    return count;
}

// The records written and read back by both sides agree (below).
const std::string& Checked(benchmark::State& state);

void Append1000(benchmark::State& state, bool bTransaction, unsigned long nOptions)
{
    const std::string path = TempPath("append.tvdb");
    for (auto _ : state) {
        state.PauseTiming();
        TvStore store(path, nOptions);
        if (!store.ds) {
            state.SkipWithError("cannot make the data source");
            break;
        }
        state.ResumeTiming();
        if (bTransaction)
            store.src->BeginTrans();
        const bool ok = TvAppend(store.ds, 1000);
        if (bTransaction)
            store.src->CommitTrans();
        if (!ok) {
            state.SkipWithError("append failed");
            break;
        }
        state.PauseTiming();
        store.src.reset();
        RemoveFiles(path);
        state.ResumeTiming();
    }
}

// Times the appends of the append1000-table rows: for each iteration, make
// (not timed) makes the empty file at path and answers the work to time,
// the appends and closing the file (null when the file cannot be made);
// the file is deleted after it (not timed).
using TimedWork = std::function<bool()>;
void TimeTableAppends(benchmark::State& state, const std::string& path, const std::function<TimedWork()>& make)
{
    for (auto _ : state) {
        state.PauseTiming();
        const TimedWork work = make();
        if (!work) {
            state.SkipWithError("cannot make the file");
            break;
        }
        state.ResumeTiming();
        if (!work()) {
            state.SkipWithError("append failed");
            break;
        }
        state.PauseTiming();
        RemoveFiles(path);
        state.ResumeTiming();
    }
}

void AppendTable1000(benchmark::State& state)
{
    const std::string path = TempPath("table.tvdb");
    TimeTableAppends(state, path, [&path]() -> TimedWork {
        auto store = std::make_shared<TvStore>(path, 0UL, true);
        if (!store->ds)
            return nullptr;
        return [store]() {
            const bool ok = TvAppend(store->ds, 1000);
            store->src.reset();
            return ok;
        };
    });
}

void TvWrite(benchmark::State& state)
{
    if (Checked(state).empty())
        return;
    const std::string path = TempPath("points.tvdb");
    for (auto _ : state) {
        TvStore store(path);
        store.src->BeginTrans();
        const bool ok = store.ds && TvAppend(store.ds, kMillion);
        store.src->CommitTrans();
        store.src->Close();
        if (!ok) {
            state.SkipWithError("write failed");
            break;
        }
        state.PauseTiming();
        store.src.reset();
        RemoveFiles(path);
        state.ResumeTiming();
    }
}

void TvRead(benchmark::State& state)
{
    const std::string& path = Checked(state);
    if (path.empty())
        return;
    for (auto _ : state) {
        std::unique_ptr<CTvSqliteDataSource> src(new CTvSqliteDataSource());
        double sum = 0;
        long n = -1;
        if (src->Open(path.c_str(), 0UL, CString())) {
            auto* ds = static_cast<CDatasetVector*>(src->GetDataset("Points"));
            if (ds && ds->Open())
                n = TvReadAll(ds, sum);
        }
        if (n != kMillion) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(sum);
    }
}

// ---- GDAL/OGR GeoPackage -------------------------------------------------------
// A new GeoPackage with one point layer of two fields (with bTable, an
// attribute table of the two fields).
struct GpkgFile {
    GDALDatasetH ds = nullptr;
    OGRLayerH layer = nullptr;

    explicit GpkgFile(const std::string& path, bool bTable = false)
    {
        GDALAllRegister();
        RemoveFiles(path);
        GDALDriverH drv = GDALGetDriverByName("GPKG");
        ds = GDALCreate(drv, path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
        if (!ds)
            return;
        layer = bTable ? GDALDatasetCreateLayer(ds, "Items", nullptr, wkbNone, nullptr)
                       : GDALDatasetCreateLayer(ds, "Points", nullptr, wkbPoint, nullptr);
        if (!layer)
            return;
        OGRFieldDefnH name = OGR_Fld_Create("Name", OFTString);
        OGR_Fld_SetWidth(name, 16);
        OGR_L_CreateField(layer, name, TRUE);
        OGR_Fld_Destroy(name);
        OGRFieldDefnH value = OGR_Fld_Create("Value", OFTInteger);
        OGR_L_CreateField(layer, value, TRUE);
        OGR_Fld_Destroy(value);
    }
    ~GpkgFile()
    {
        if (ds)
            GDALClose(ds);
    }
};

bool GdalAppend(OGRLayerH layer, long n)
{
    OGRFeatureDefnH defn = OGR_L_GetLayerDefn(layer);
    const bool geometry = OGR_L_GetGeomType(layer) != wkbNone;
    char name[32];
    bool ok = true;
    for (long i = 0; i < n && ok; ++i) {
        OGRFeatureH f = OGR_F_Create(defn);
        if (geometry) {
            OGRGeometryH pt = OGR_G_CreateGeometry(wkbPoint);
            OGR_G_SetPoint_2D(pt, 0, static_cast<double>(i % 1000), static_cast<double>(i / 1000 % 1000));
            OGR_F_SetGeometryDirectly(f, pt);
        }
        std::snprintf(name, sizeof name, "P%ld", i);
        OGR_F_SetFieldString(f, 0, name);
        OGR_F_SetFieldInteger(f, 1, static_cast<int>(i));
        ok = OGR_L_CreateFeature(layer, f) == OGRERR_NONE;
        OGR_F_Destroy(f);
    }
    return ok;
}

void GdalAppendTable1000(benchmark::State& state)
{
    const std::string path = TempPath("table.gpkg");
    TimeTableAppends(state, path, [&path]() -> TimedWork {
        auto file = std::make_shared<GpkgFile>(path, true);
        if (!file->layer)
            return nullptr;
        return [file]() {
            const bool ok = GdalAppend(file->layer, 1000);
            GDALClose(file->ds);
            file->ds = nullptr;
            return ok;
        };
    });
}

void GdalWrite(benchmark::State& state)
{
    if (Checked(state).empty())
        return;
    const std::string path = TempPath("points.gpkg");
    for (auto _ : state) {
        bool ok;
        {
            GpkgFile file(path);
            ok = file.layer && GDALDatasetStartTransaction(file.ds, FALSE) == OGRERR_NONE &&
                 GdalAppend(file.layer, kMillion) && GDALDatasetCommitTransaction(file.ds) == OGRERR_NONE;
        }
        if (!ok) {
            state.SkipWithError("write failed");
            break;
        }
        state.PauseTiming();
        RemoveFiles(path);
        state.ResumeTiming();
    }
}

// Reads every record of the GeoPackage; their number, -1 when it cannot be
// read.
long GdalReadAll(const std::string& path, double& sum)
{
    GDALDatasetH ds = GDALOpenEx(path.c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr);
    OGRLayerH layer = ds ? GDALDatasetGetLayerByName(ds, "Points") : nullptr;
    long n = -1;
    if (layer) {
        n = 0;
        OGR_L_ResetReading(layer);
        while (OGRFeatureH f = OGR_L_GetNextFeature(layer)) {
            if (OGRGeometryH g = OGR_F_GetGeometryRef(f))
                sum += OGR_G_GetX(g, 0);
            benchmark::DoNotOptimize(OGR_F_GetFieldAsString(f, 0));
            sum += OGR_F_GetFieldAsInteger(f, 1);
            OGR_F_Destroy(f);
            ++n;
        }
    }
    if (ds)
        GDALClose(ds);
    return n;
}

void GdalRead(benchmark::State& state)
{
    if (Checked(state).empty())
        return;
    const std::string path = TempPath("points_read.gpkg");
    for (auto _ : state) {
        double sum = 0;
        const long n = GdalReadAll(path, sum);
        if (n != kMillion) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(sum);
    }
}

// Before timing: each side writes the records into a file of its own as its
// write row does and reads them back as its read row does; both must give
// every record and the same sum of x and Value. The files are the read rows'
// inputs. The path of ours, "" (the row failed) when the sides differ.
struct WriteCheck {
    std::string ours = TempPath("points_read.tvdb");
    std::string peer = TempPath("points_read.gpkg");
    std::string why;

    WriteCheck()
    {
        long nOurs = -1, nPeer = -1;
        double sumOurs = 0, sumPeer = 0;
        {
            TvStore store(ours);
            if (store.ds) {
                store.src->BeginTrans();
                const bool ok = TvAppend(store.ds, kMillion);
                store.src->CommitTrans();
                store.src->Close();
                if (ok) {
                    CTvSqliteDataSource src;
                    if (src.Open(ours.c_str(), 0UL, CString())) {
                        auto* ds = static_cast<CDatasetVector*>(src.GetDataset("Points"));
                        if (ds && ds->Open())
                            nOurs = TvReadAll(ds, sumOurs);
                    }
                }
            }
        }
        {
            GpkgFile file(peer);
            if (!file.layer || GDALDatasetStartTransaction(file.ds, FALSE) != OGRERR_NONE ||
                !GdalAppend(file.layer, kMillion) || GDALDatasetCommitTransaction(file.ds) != OGRERR_NONE)
                nPeer = -2;
        }
        if (nPeer != -2)
            nPeer = GdalReadAll(peer, sumPeer);
        if (nOurs != kMillion || nPeer != kMillion || sumOurs != sumPeer)
            why = "records read back: tvcore " + std::to_string(nOurs) + " (sum " + std::to_string(sumOurs) +
                  "), gdal " + std::to_string(nPeer) + " (sum " + std::to_string(sumPeer) + ")";
    }
    ~WriteCheck()
    {
        RemoveFiles(ours);
        RemoveFiles(peer);
    }
};

const std::string& Checked(benchmark::State& state)
{
    static WriteCheck check;
    static const std::string none;
    if (check.why.empty())
        return check.ours;
    std::fprintf(stderr, "%s\n", check.why.c_str());
    state.SkipWithError("results differ");
    return none;
}

BENCHMARK_CAPTURE(Append1000, autocommit, false, 0UL)->Name("append1000/tvcore-autocommit")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Append1000, exclusive, false, 2UL)
    ->Name("append1000/tvcore-autocommit-exclusive")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Append1000, transaction, true, 0UL)->Name("append1000/own-transaction")->Unit(benchmark::kMillisecond);
BENCHMARK(AppendTable1000)->Name("append1000-table/tvcore-autocommit")->Unit(benchmark::kMillisecond);
BENCHMARK(GdalAppendTable1000)->Name("append1000-table/gdal-gpkg-autocommit")->Unit(benchmark::kMillisecond);
BENCHMARK(TvWrite)->Name("points1e6-write/tvcore")->Unit(benchmark::kSecond);
BENCHMARK(GdalWrite)->Name("points1e6-write/gdal-gpkg")->Unit(benchmark::kSecond);
BENCHMARK(TvRead)->Name("points1e6-read/tvcore")->Unit(benchmark::kSecond);
BENCHMARK(GdalRead)->Name("points1e6-read/gdal-gpkg")->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) { return tvbench::RunWithRatios(argc, argv); }
