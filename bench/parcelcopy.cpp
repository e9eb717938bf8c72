// Parcel datasets with their parts: a parcel dataset of 1e5 parcels (5000 in
// quick mode), each with 4 part records (squares of 20 vertices) in its
// sub-dataset, in Gauss-Kruger zone 20 on Beijing 1954.
//
// Rows (one iteration is one whole operation; its result is removed after
// it with the timer paused):
//  - copy/tvcore: CopyDataset of the parcel between two file data sources of
//    the reference engine (the record road: the parcels, then the parts).
//  - copy/gdal-translate: GDALVectorTranslate of the same two layers from a
//    GeoPackage into a new GeoPackage.
//  - inverse/tvcore: PJInverse of the parcel and its parts into geographic
//    coordinates, on a fresh copy of the source file.
//  - inverse/gdal-translate: GDALVectorTranslate of the two layers with
//    -t_srs EPSG:4214 (from EPSG:21420, the same zone).
// Items are records (parcels and parts). Before timing, one result of each
// side is read back: the same numbers of parcels and parts with the same
// extent of the parts (to 1e-6), or both rows fail.

#include "BenchReport.h"
#include "RasterBench.h"
#include "datamodel/TvQueryDef.h"
#include "engines/sqlite/tvsqlite.h"
#include "tvgeom/tvgeom.h"
#include "tvproj/tvproj.h"
#include "vector/DatasetVector.h"

#include <benchmark/benchmark.h>
#include <gdal_priv.h>
#include <gdal_utils.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

const int kParcels = static_cast<int>(tvbench::Size(100000, 5000));
constexpr int kParts = 4;
constexpr int kVertices = 20;
const long kRecords = static_cast<long>(kParcels) * (1 + kParts);

// Part k of parcel i: a square ring of kVertices points (the first repeated
// last), 40 m a side, on a grid of parcels 100 m apart.
std::vector<CPoint2D> PartRing(int i, int k)
{
    const double x0 = 20500000.0 - 50000.0 + (i % 1000) * 100.0 + (k % 2) * 50.0;
    const double y0 = 3800000.0 + (i / 1000) * 100.0 + (k / 2) * 50.0;
    const double side = 40.0;
    std::vector<CPoint2D> ring;
    const int perSide = (kVertices - 1) / 4;  // 4 sides of 4 steps, and a closing point
    const CPoint2D corners[5] = {CPoint2D(x0, y0), CPoint2D(x0 + side, y0), CPoint2D(x0 + side, y0 + side),
                                 CPoint2D(x0, y0 + side), CPoint2D(x0, y0)};
    for (int s = 0; s < 4; ++s)
        for (int j = 0; j < perSide; ++j) {
            const double t = static_cast<double>(j) / perSide;
            ring.emplace_back(corners[s].x + (corners[s + 1].x - corners[s].x) * t,
                              corners[s].y + (corners[s + 1].y - corners[s].y) * t);
        }
    while (static_cast<int>(ring.size()) < kVertices)
        ring.push_back(corners[0]);
    return ring;
}

CTvPJCoordSys GaussKruger20()
{
    CTvPJGeoCoordSys gcs;
    gcs.Set(4214);
    CTvPJParams params;
    params.m_dCentralMeridian = 117.0;
    params.m_dFalseEasting = 20500000.0;
    CTvPJCoordSys cs;
    cs.Set("", gcs, CTvPJObject(43005), params, 10000);
    cs.Create();
    return cs;
}

std::string Folder() { return tvbench::ScratchFolder("parcel").string(); }

// The reference engine's file with the parcel "Lots" and its parts.
const std::string& SourceFile()
{
    static std::string path;
    if (!path.empty())
        return path;
    path = Folder() + "/source.tvdb";
    CTvSqliteDataSource src;
    if (!src.Create(path.c_str(), 0, CString()))
        return path;
    CDatasetVector* lots = src.CreateDatasetVector("Lots", CElemDatasetInfo::Parcel, 0, CRect2D(0, 0, 0, 0));
    CDatasetVector* parts = lots ? lots->GetSubDataset1() : nullptr;
    if (!parts)
        return path;
    lots->CreateField("Owner", dbText, 20, 0);
    parts->CreateField("Parcel", dbLong, 4, 0);
    src.BeginTrans();
    CTvRecordset* rs = lots->Query(CTvQueryDef());
    CTvRecordset* ps = parts->Query(CTvQueryDef());
    char owner[32];
    for (int i = 0; i < kParcels; ++i) {
        rs->AddNew(nullptr, 0);
        std::snprintf(owner, sizeof owner, "Owner %d", i);
        rs->SetFieldValue("Owner", COleVariant(CString(owner)));
        rs->Update();
        for (int k = 0; k < kParts; ++k) {
            const std::vector<CPoint2D> ring = PartRing(i, k);
            CGeoRegion g;
            g.MakePolygon(ring.data(), kVertices);
            ps->AddNew(&g, 0);
            ps->SetFieldValue("Parcel", COleVariant(static_cast<long>(i + 1)));
            ps->Update();
        }
    }
    lots->ReleaseRecordset(rs);
    parts->ReleaseRecordset(ps);
    src.CommitTrans();
    src.Close();
    return path;
}

// The same two layers in a GeoPackage, in EPSG:21420.
const std::string& GeoPackage()
{
    static std::string path;
    if (!path.empty())
        return path;
    GDALAllRegister();
    path = Folder() + "/source.gpkg";
    GDALDriver* drv = GetGDALDriverManager()->GetDriverByName("GPKG");
    GDALDataset* ds = drv->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
    OGRSpatialReference srs;
    srs.importFromEPSG(21420);
    OGRLayer* lots = ds->CreateLayer("Lots", nullptr, wkbNone, nullptr);
    OGRLayer* parts = ds->CreateLayer("Lots_Part", &srs, wkbPolygon, nullptr);
    OGRFieldDefn owner("Owner", OFTString);
    lots->CreateField(&owner);
    OGRFieldDefn parcel("Parcel", OFTInteger);
    parts->CreateField(&parcel);
    ds->StartTransaction();
    char text[32];
    for (int i = 0; i < kParcels; ++i) {
        OGRFeature* f = OGRFeature::CreateFeature(lots->GetLayerDefn());
        std::snprintf(text, sizeof text, "Owner %d", i);
        f->SetField(0, text);
        if (lots->CreateFeature(f) != OGRERR_NONE)
            std::fprintf(stderr, "parcel refused\n");
        OGRFeature::DestroyFeature(f);
        for (int k = 0; k < kParts; ++k) {
            OGRFeature* p = OGRFeature::CreateFeature(parts->GetLayerDefn());
            p->SetField(0, i + 1);
            OGRLinearRing ring;
            for (const CPoint2D& pt : PartRing(i, k))
                ring.addPoint(pt.x, pt.y);
            OGRPolygon poly;
            poly.addRing(&ring);
            p->SetGeometry(&poly);
            if (parts->CreateFeature(p) != OGRERR_NONE)
                std::fprintf(stderr, "part refused\n");
            OGRFeature::DestroyFeature(p);
        }
    }
    ds->CommitTransaction();
    GDALClose(ds);
    return path;
}

// What the parcel and its parts hold after an operation of ours: the number
// of parcels and of parts, and the extent of the parts.
std::string ContentTvcore(CDatasetVector* lots)
{
    CDatasetVector* parts = lots ? lots->GetSubDataset1() : nullptr;
    if (!parts)
        return "no parcel";
    const CRect2D b = parts->GetBounds();
    char extent[160];
    std::snprintf(extent, sizeof extent, "%.6f %.6f %.6f %.6f", b.left, std::min(b.top, b.bottom), b.right,
                  std::max(b.top, b.bottom));
    return "parcels " + std::to_string(lots->GetObjectCount()) + ", parts " + std::to_string(parts->GetObjectCount()) +
           ", extent " + extent;
}

std::string ContentGdal(const std::string& path)
{
    GDALDatasetH ds = GDALOpenEx(path.c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr);
    OGRLayerH lots = ds ? GDALDatasetGetLayerByName(ds, "Lots") : nullptr;
    OGRLayerH parts = ds ? GDALDatasetGetLayerByName(ds, "Lots_Part") : nullptr;
    std::string out = "no layers";
    OGREnvelope e;
    if (lots && parts && OGR_L_GetExtent(parts, &e, TRUE) == OGRERR_NONE) {
        char extent[160];
        std::snprintf(extent, sizeof extent, "%.6f %.6f %.6f %.6f", e.MinX, e.MinY, e.MaxX, e.MaxY);
        out = "parcels " + std::to_string(OGR_L_GetFeatureCount(lots, TRUE)) + ", parts " +
              std::to_string(OGR_L_GetFeatureCount(parts, TRUE)) + ", extent " + extent;
    }
    if (ds)
        GDALClose(ds);
    return out;
}

bool Translate(const std::string& out, std::vector<const char*> args);

// Before timing: one copy and one inverse of each side, their results read
// back: the same parcels and parts with the same extent (to 1e-6). "" when
// they agree.
struct Check {
    std::string copy, inverse;
    Check()
    {
        CTvPJCoordSys cs = GaussKruger20();
        std::string ours = "failed", theirs = "failed";
        const std::string outTv = Folder() + "/check.tvdb", outGdal = Folder() + "/check.gpkg";
        {
            CTvSqliteDataSource src, dst;
            std::filesystem::remove(outTv);
            if (src.Open(SourceFile().c_str(), 0UL, CString()) && dst.Create(outTv.c_str(), 0, CString())) {
                auto* copy = static_cast<CDatasetVector*>(
                    dst.CopyDataset(static_cast<CDatasetVector*>(src.GetDataset("Lots")), "Lots", 0,
                                    CElemDataEnc::encNone));
                if (copy)
                    ours = ContentTvcore(copy);
            }
        }
        std::filesystem::remove(outGdal);
        if (Translate(outGdal, {}))
            theirs = ContentGdal(outGdal);
        if (ours != theirs)
            copy = "copy: tvcore " + ours + "; gdal " + theirs;
        ours = theirs = "failed";
        {
            std::filesystem::copy_file(SourceFile(), outTv, std::filesystem::copy_options::overwrite_existing);
            CTvSqliteDataSource src;
            if (src.Open(outTv.c_str(), 0UL, CString())) {
                auto* lots = static_cast<CDatasetVector*>(src.GetDataset("Lots"));
                if (lots && lots->PJInverse(&cs, 0))
                    ours = ContentTvcore(lots);
            }
        }
        std::filesystem::remove(outGdal);
        if (Translate(outGdal, {"-t_srs", "EPSG:4214"}))
            theirs = ContentGdal(outGdal);
        if (ours != theirs)
            inverse = "inverse: tvcore " + ours + "; gdal " + theirs;
        std::filesystem::remove(outTv);
        std::filesystem::remove(outGdal);
    }
};

bool Usable(benchmark::State& state, bool bInverse)
{
    static Check check;
    const std::string& why = bInverse ? check.inverse : check.copy;
    if (why.empty())
        return true;
    std::fprintf(stderr, "%s\n", why.c_str());
    state.SkipWithError("results differ");
    return false;
}

void CopyTvcore(benchmark::State& state)
{
    if (!Usable(state, false))
        return;
    CTvSqliteDataSource src;
    if (!src.Open(SourceFile().c_str(), 0UL, CString())) {
        state.SkipWithError("no source");
        return;
    }
    auto* lots = static_cast<CDatasetVector*>(src.GetDataset("Lots"));
    const std::string out = Folder() + "/copy.tvdb";
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(out);
        CTvSqliteDataSource dst;
        dst.Create(out.c_str(), 0, CString());
        state.ResumeTiming();
        auto* copy = static_cast<CDatasetVector*>(dst.CopyDataset(lots, "Lots", 0, CElemDataEnc::encNone));
        const bool ok = copy && copy->GetSubDataset1() && copy->GetSubDataset1()->GetObjectCount() == kParcels * kParts;
        dst.Close();
        if (!ok) {
            state.SkipWithError("copy failed");
            break;
        }
    }
    std::filesystem::remove(out);
    state.SetItemsProcessed(state.iterations() * kRecords);
}

bool Translate(const std::string& out, std::vector<const char*> args)
{
    GDALDatasetH in = GDALOpenEx(GeoPackage().c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr);
    args.insert(args.begin(), {"-f", "GPKG"});
    args.push_back(nullptr);
    GDALVectorTranslateOptions* opts = GDALVectorTranslateOptionsNew(const_cast<char**>(args.data()), nullptr);
    int bUsageError = 0;
    GDALDatasetH res = GDALVectorTranslate(out.c_str(), nullptr, 1, &in, opts, &bUsageError);
    GDALVectorTranslateOptionsFree(opts);
    const bool ok = res != nullptr;
    if (res)
        GDALClose(res);
    GDALClose(in);
    return ok;
}

void TranslateGdal(benchmark::State& state, std::vector<const char*> args)
{
    GeoPackage();
    const std::string out = Folder() + "/gdal.gpkg";
    for (auto _ : state) {
        if (!Translate(out, args)) {
            state.SkipWithError("translate failed");
            break;
        }
        state.PauseTiming();
        std::filesystem::remove(out);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void CopyGdal(benchmark::State& state)
{
    if (Usable(state, false))
        TranslateGdal(state, {});
}

void InverseGdal(benchmark::State& state)
{
    if (Usable(state, true))
        TranslateGdal(state, {"-t_srs", "EPSG:4214"});
}

void InverseTvcore(benchmark::State& state)
{
    if (!Usable(state, true))
        return;
    const std::string work = Folder() + "/inverse.tvdb";
    CTvPJCoordSys cs = GaussKruger20();
    SourceFile();
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::copy_file(SourceFile(), work, std::filesystem::copy_options::overwrite_existing);
        CTvSqliteDataSource src;
        src.Open(work.c_str(), 0UL, CString());
        auto* lots = static_cast<CDatasetVector*>(src.GetDataset("Lots"));
        state.ResumeTiming();
        if (!lots || !lots->PJInverse(&cs, 0)) {
            state.SkipWithError("inverse failed");
            break;
        }
        src.Close();
    }
    std::filesystem::remove(work);
    state.SetItemsProcessed(state.iterations() * kRecords);
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::RegisterBenchmark("copy/tvcore", CopyTvcore)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("copy/gdal-translate", CopyGdal)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("inverse/tvcore", InverseTvcore)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("inverse/gdal-translate", InverseGdal)->Unit(benchmark::kMillisecond);
    const int rc = tvbench::RunWithRatios(argc, argv);
    std::error_code ec;
    std::filesystem::remove_all(Folder(), ec);
    return rc;
}
