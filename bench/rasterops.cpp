// Raster copy, polygon clip and grid buffer, side by side with GDAL.
//
// Rows:
//  - copy-10000sq-8bit: a 10 000 × 10 000 8-bit raster in blocks of 256.
//    Ours: CTvDataSource::CopyDataset from one file data source of the
//    reference engine into a new one, with zip (deflate) blocks. The peer:
//    GDALCreateCopy from an untiled GeoTIFF into a tiled (256) DEFLATE
//    GeoTIFF. Bytes are the raster's cells (MB/s).
//  - polyclip-10000sq: a 10 000 × 10 000 32-bit integer grid clipped by a
//    polygon of 10 000 vertices with two holes. Ours: PolygonClip into the
//    grid's own (file) data source. The peer: GDALRasterizeGeometries of the
//    same polygon into a byte mask, then the mask applied row by row to the
//    grid (outside cells set to the no-value) into a new in-memory raster.
//  - buffer-4096sq/R: a 4096 × 4096 class raster (discs of feature cells on
//    zeros), R = 5, 20, 50 cells. Ours: Buffer on an in-memory raster of the
//    reference engine (restored between runs). The peer:
//    GDALComputeProximity with MAXDIST = R in pixels, then the zero cells
//    within R marked.
// The sources are written once into a temporary folder removed at the end.

#include "BenchReport.h"
#include "RasterBench.h"
#include "datamodel/TvDataSource.h"
#include "engines/sqlite/tvsqlite.h"
#include "raster/DatasetRaster.h"
#include "tvbase/ImgScanLine.h"
#include "tvgeom/GeoRegion.h"

#include <benchmark/benchmark.h>
#include <cpl_conv.h>
#include <gdal.h>
#include <gdal_alg.h>
#include <ogr_api.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The sides come from the run's settings, so loops, buffers and the clip polygon are all sized
// from these constants and not from a literal 10000.
const long kCopySide = tvbench::Size(10000, 1000);
const long kClipSide = tvbench::Size(10000, 1000);
constexpr long kBufferSide = 4096;

// Every file path below is built on this folder, and main deletes it as a whole, so a new source
// or output file needs no cleanup of its own as long as it lives here.
fs::path Folder() { return tvbench::ScratchFolder("raster"); }

// One row (or the whole band when rows > 1) through GDAL; a failed read or
// write ends the benchmark.
void Rows(GDALRasterBandH band, GDALRWFlag flag, long y, long width, long rows, void* data, GDALDataType type)
{
    // The buffer has the same size as the window, so GDAL does not resample. The two zero spacings
    // mean tightly packed cells and rows, so data must hold width × rows cells of the given type.
    if (GDALRasterIO(band, flag, 0, static_cast<int>(y), static_cast<int>(width), static_cast<int>(rows), data,
                     static_cast<int>(width), static_cast<int>(rows), type, 0, 0) != CE_None)
        std::abort();
}

// The mask keeps the low eight bits of the sum: x = 700, y = 50 gives 100 + 10 + (35000 >> 6 =
// 546) = 656, stored as 656 - 512 = 144.
uint8_t CopyCell(long x, long y) { return static_cast<uint8_t>((x / 7 + y / 5 + ((x * y) >> 6)) & 0xFF); }
// Values start at 0 and reach 39996 at (9999, 9999), so no source cell can be mistaken for the
// -9999 that ClipGdal writes outside the polygon.
int32_t ClipCell(long x, long y) { return static_cast<int32_t>(x * 3 + y); }

// ---------------------------------------------------------------------------
// Copy
// ---------------------------------------------------------------------------
void WriteCopySources()
{
    // Both copy benchmarks call this before their timed loops. Whichever runs first writes the two
    // sources, and the other finds them ready.
    static bool done = false;
    if (done)
        return;
    done = true;
    CTvSqliteDataSource src;
    src.Create(CString((Folder() / "copy.tvdb").c_str()), 0, CString());
    CArray<PALETTEENTRY, PALETTEENTRY> palette;
    // The blocks are stored without encoding, so the timed copy has to compress its output but not
    // decompress its input.
    CDatasetRaster* r = src.CreateDatasetRaster("Src", CElemDatasetInfo::Image, palette, ipf8Bit, kCopySide,
                                                kCopySide, 256, 0, CElemDataEnc::encNone);
    GDALDriverH gtiff = GDALGetDriverByName("GTiff");
    // Without creation options GTiff writes uncompressed strips, which leaves both the tiling and
    // the compression to the timed copy.
    GDALDatasetH g = GDALCreate(gtiff, (Folder() / "copy.tif").c_str(), kCopySide, kCopySide, 1, GDT_Byte, nullptr);
    GDALRasterBandH band = GDALGetRasterBand(g, 1);
    // In this format a cell is one byte, so the same buffer can be indexed by x, handed to
    // SetScanLine and written by GDAL as GDT_Byte. Both sources therefore hold identical cells.
    CImgScanLine line(ipf8Bit, kCopySide);
    for (long y = 0; y < kCopySide; ++y) {
        for (long x = 0; x < kCopySide; ++x)
            line.GetData()[x] = CopyCell(x, y);
        r->SetScanLine(y, line);
        Rows(band, GF_Write, static_cast<int>(y), kCopySide, 1, line.GetData(), GDT_Byte);
    }
    // The benchmarks reopen both files by path, so everything is finished here: the raster's
    // blocks and info first, while its data source is still open, then the data source.
    r->ReleaseAllBlock();
    r->SaveInfo();
    src.Close();
    // GDAL may still hold written rows in its block cache. Closing the dataset flushes them to the
    // file that CopyGdal opens.
    GDALClose(g);
}

void CopyTvcore(benchmark::State& state)
{
    WriteCopySources();
    CTvSqliteDataSource src;
    if (!src.Open(CString((Folder() / "copy.tvdb").c_str()), 0, CString())) {
        state.SkipWithError("cannot open the source");
        return;
    }
    CTvDataset* ds = src.GetDataset("Src");
    const fs::path out = Folder() / "copy-out.tvdb";
    for (auto _ : state) {
        state.PauseTiming();
        // Each run creates its target anew, so the previous one is deleted with the timer paused.
        // On the first run there may be no file, which fs::remove reports by returning false, not
        // by throwing.
        fs::remove(out);
        state.ResumeTiming();
        // Creating, filling and closing the target are all inside the timing, as GDALCreateCopy
        // and GDALClose are in CopyGdal.
        CTvSqliteDataSource tgt;
        tgt.Create(CString(out.c_str()), 0, CString());
        if (!tgt.CopyDataset(ds, "Copy", 0, CElemDataEnc::encZip)) {
            state.SkipWithError("copy failed");
            break;
        }
        tgt.Close();
    }
    // A cell is one byte, so side × side is the byte count of the uncompressed raster: 100 000 000
    // for a side of 10000. The size of the compressed output plays no part.
    state.SetBytesProcessed(state.iterations() * kCopySide * kCopySide);
    fs::remove(out);
}

void CopyGdal(benchmark::State& state)
{
    WriteCopySources();
    GDALDatasetH in = GDALOpen((Folder() / "copy.tif").c_str(), GA_ReadOnly);
    const fs::path out = Folder() / "copy-out.tif";
    // Block size and compression match the 256-cell blocks and encZip of CopyTvcore. Changing them
    // on one side only would make the two rows incomparable. GDAL needs the closing nullptr to
    // find the end of the list.
    char* options[] = {const_cast<char*>("TILED=YES"), const_cast<char*>("BLOCKXSIZE=256"),
                       const_cast<char*>("BLOCKYSIZE=256"), const_cast<char*>("COMPRESS=DEFLATE"), nullptr};
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(out);
        state.ResumeTiming();
        GDALDatasetH res = GDALCreateCopy(GDALGetDriverByName("GTiff"), out.c_str(), in, FALSE, options, nullptr,
                                          nullptr);
        // GDALCreateCopy returns null on failure, so only a real dataset is closed. That close
        // stays inside the timing because it writes out whatever is still cached.
        if (!res) {
            state.SkipWithError("copy failed");
            break;
        }
        else
            GDALClose(res);
    }
    GDALClose(in);
    state.SetBytesProcessed(state.iterations() * kCopySide * kCopySide);
    fs::remove(out);
}

// ---------------------------------------------------------------------------
// Polygon clip
// ---------------------------------------------------------------------------
// A wavy ring of n vertices around (cx, cy).
std::vector<CPoint2D> Ring(double cx, double cy, double r, double wave, int n, bool reverse)
{
    std::vector<CPoint2D> pts;
    for (int i = 0; i < n; ++i) {
        // Reversing negates the angle, which turns the winding around. The angle stops one step
        // short of a full turn, so the first vertex is not repeated and the ring is left open.
        const double a = (reverse ? -1 : 1) * 2 * M_PI * i / n;
        // The radius swings between r - wave and r + wave. Because 37 is a whole number, it meets
        // its starting value again after a full turn. In the full-size outer ring, vertex 2000 of
        // 8000 has a = π/2 and sin(37a) = 1, so rr = 4800 and the vertex is (5000, 9800).
        const double rr = r + wave * std::sin(a * 37);
        pts.emplace_back(cx + rr * std::cos(a), cy + rr * std::sin(a));
    }
    return pts;
}

// The rings lie end to end in pts, and counts gives the length of each. A ring therefore starts at
// the sum of the counts before it: 0, 8000 and 9000 here.
struct ClipPolygon {
    std::vector<CPoint2D> pts;
    std::vector<long> counts;
};

ClipPolygon MakeClipPolygon()
{
    ClipPolygon p;
    auto add = [&](const std::vector<CPoint2D>& ring) {
        p.pts.insert(p.pts.end(), ring.begin(), ring.end());
        p.counts.push_back(static_cast<long>(ring.size()));
    };
    // Laid out on the full-size grid and scaled to the grid of the run.
    const double k = kClipSide / 10000.0;
    // The outer ring must come first, since OGR takes a polygon's first ring as its exterior and
    // the later ones as holes. At full size the holes reach at most 1500 + 860 = 2360 from the
    // centre, well inside the outer ring's smallest radius of 4200, and they span x 2640 to 4360
    // and 5640 to 7360, so they do not meet.
    add(Ring(5000 * k, 5000 * k, 4500 * k, 300 * k, 8000, false));
    add(Ring(3500 * k, 5000 * k, 800 * k, 60 * k, 1000, true));
    add(Ring(6500 * k, 5000 * k, 800 * k, 60 * k, 1000, true));
    return p;
}

void WriteClipSource()
{
    // Only ClipTvcore needs this file. ClipGdal builds its grid in memory from the same ClipCell,
    // so the values agree.
    static bool done = false;
    if (done)
        return;
    done = true;
    CTvSqliteDataSource src;
    src.Create(CString((Folder() / "clip.tvdb").c_str()), 0, CString());
    CArray<PALETTEENTRY, PALETTEENTRY> palette;
    CDatasetRaster* r = src.CreateDatasetRaster("Grid", CElemDatasetInfo::Grid, palette, ipfLong, kClipSide, kClipSide,
                                                256, 0, CElemDataEnc::encNone);
    CImgScanLine line(ipfLong, kClipSide);
    for (long y = 0; y < kClipSide; ++y) {
        // The scan line hands out raw bytes. An ipfLong cell is filled here as four bytes, so x
        // must index int32_t cells and not bytes.
        int32_t* cells = reinterpret_cast<int32_t*>(line.GetData());
        for (long x = 0; x < kClipSide; ++x)
            cells[x] = ClipCell(x, y);
        r->SetScanLine(y, line);
    }
    r->ReleaseAllBlock();
    r->SaveInfo();
    src.Close();
}

void ClipTvcore(benchmark::State& state)
{
    WriteClipSource();
    CTvSqliteDataSource src;
    if (!src.Open(CString((Folder() / "clip.tvdb").c_str()), 0, CString())) {
        state.SkipWithError("cannot open the source");
        return;
    }
    auto* grid = dynamic_cast<CDatasetRaster*>(src.GetDataset("Grid"));
    grid->Open();
    const ClipPolygon poly = MakeClipPolygon();
    CGeoRegion region;
    // The region is built once, before the loop, so only the clip itself is timed and not the
    // making of the polygon.
    region.MakePolyPolygon(poly.pts.data(), poly.counts.data(), static_cast<long>(poly.counts.size()));
    COleVariant fill;
    for (auto _ : state) {
        // The result is stored in the same data source under a fixed name. It has to be deleted by
        // that name before the next run can create it again, which is done with the timer paused.
        CDatasetRaster* out = grid->PolygonClip(region, &src, "Clipped", fill, 0);
        if (!out) {
            state.SkipWithError("clip failed");
            break;
        }
        state.PauseTiming();
        src.DeleteDataset("Clipped");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kClipSide * kClipSide);
}

void ClipGdal(benchmark::State& state)
{
    GDALDriverH mem = GDALGetDriverByName("MEM");
    GDALDatasetH grid = GDALCreate(mem, "", kClipSide, kClipSide, 1, GDT_Int32, nullptr);
    // This one row buffer first fills the grid and is then reused inside the timed loop for
    // reading, masking and writing.
    std::vector<int32_t> row(static_cast<size_t>(kClipSide));
    for (long y = 0; y < kClipSide; ++y) {
        for (long x = 0; x < kClipSide; ++x)
            row[static_cast<size_t>(x)] = ClipCell(x, y);
        Rows(GDALGetRasterBand(grid, 1), GF_Write, static_cast<int>(y), kClipSide, 1, row.data(), GDT_Int32);
    }
    // Ground = cells, north up: (0, kClipSide) at the top left.
    double gt[6] = {0, 1, 0, static_cast<double>(kClipSide), 0, -1};
    GDALSetGeoTransform(grid, gt);
    const ClipPolygon poly = MakeClipPolygon();
    OGRGeometryH polygon = OGR_G_CreateGeometry(wkbPolygon);
    // Index in pts of the current ring's first vertex; it moves on by the ring's length after each
    // ring.
    size_t at = 0;
    for (long n : poly.counts) {
        OGRGeometryH ring = OGR_G_CreateGeometry(wkbLinearRing);
        for (long i = 0; i < n; ++i)
            OGR_G_AddPoint_2D(ring, poly.pts[at + i].x, poly.pts[at + i].y);
        // OGR expects a linear ring to end where it began, while Ring leaves it open, so the first
        // vertex is added again: 8000 vertices become 8001 points.
        OGR_G_AddPoint_2D(ring, poly.pts[at].x, poly.pts[at].y);
        // The polygon takes ownership of the ring, so destroying the polygon later frees its rings
        // too. A ring must not be destroyed separately.
        OGR_G_AddGeometryDirectly(polygon, ring);
        at += static_cast<size_t>(n);
    }
    for (auto _ : state) {
        // A new MEM band starts as zeros, so a cell that is not burned counts as outside. A mask
        // kept from an earlier run would have to be cleared first.
        GDALDatasetH mask = GDALCreate(mem, "", kClipSide, kClipSide, 1, GDT_Byte, nullptr);
        // The rasterizer places the vertices through the mask's own geotransform, so it must equal
        // the grid's. With a side of 10000, the vertex (5000, 9800) falls at row 10000 - 9800 =
        // 200.
        GDALSetGeoTransform(mask, gt);
        int bands[] = {1};
        double burn[] = {1};
        // Without options, a cell is burned when its centre lies inside the polygon; cells in the
        // holes stay 0.
        if (GDALRasterizeGeometries(mask, 1, bands, 1, &polygon, nullptr, nullptr, burn, nullptr, nullptr, nullptr) !=
            CE_None)
            state.SkipWithError("rasterize failed");
        GDALDatasetH out = GDALCreate(mem, "", kClipSide, kClipSide, 1, GDT_Int32, nullptr);
        std::vector<uint8_t> m(static_cast<size_t>(kClipSide));
        for (long y = 0; y < kClipSide; ++y) {
            // The row is read afresh from the grid each time, so overwriting its outside cells
            // with -9999 changes only the buffer and the output, and the grid stays intact for the
            // next run.
            Rows(GDALGetRasterBand(grid, 1), GF_Read, static_cast<int>(y), kClipSide, 1, row.data(), GDT_Int32);
            Rows(GDALGetRasterBand(mask, 1), GF_Read, static_cast<int>(y), kClipSide, 1, m.data(), GDT_Byte);
            for (long x = 0; x < kClipSide; ++x)
                if (!m[static_cast<size_t>(x)])
                    row[static_cast<size_t>(x)] = -9999;
            Rows(GDALGetRasterBand(out, 1), GF_Write, static_cast<int>(y), kClipSide, 1, row.data(), GDT_Int32);
        }
        GDALClose(out);
        GDALClose(mask);
    }
    OGR_G_DestroyGeometry(polygon);
    GDALClose(grid);
    state.SetItemsProcessed(state.iterations() * kClipSide * kClipSide);
}

// ---------------------------------------------------------------------------
// Buffer
// ---------------------------------------------------------------------------
// Discs of feature cells (1) on zeros.
const std::vector<uint8_t>& BufferClasses()
{
    // Built on first use and shared by both sides, so every radius and both engines work on the
    // same cells.
    static const std::vector<uint8_t> cells = [] {
        std::vector<uint8_t> c(static_cast<size_t>(kBufferSide * kBufferSide), 0);
        // The fixed seed makes the discs the same each time the program runs.
        std::mt19937 rng(11);
        std::uniform_int_distribution<long> pos(0, kBufferSide - 1), rad(3, 30);
        for (int k = 0; k < 400; ++k) {
            const long cx = pos(rng), cy = pos(rng), r = rad(rng);
            // The square around the disc is cut off at the raster's edge: a centre at 10 with
            // radius 30 scans from 0 to 40, not from -20. Inside it the squared distance decides;
            // with r = 3, an offset of (2, 2) gives 8 <= 9 and is in, while (3, 1) gives 10 and is
            // out. Overlapping discs simply set 1 again.
            for (long y = std::max(0L, cy - r); y <= std::min(kBufferSide - 1, cy + r); ++y)
                for (long x = std::max(0L, cx - r); x <= std::min(kBufferSide - 1, cx + r); ++x)
                    if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r)
                        c[static_cast<size_t>(y * kBufferSide + x)] = 1;
        }
        return c;
    }();
    return cells;
}

// Buffer works on the raster itself, so every row is written back before each run; otherwise a run
// would start from the previous result.
void FillBufferRaster(CDatasetRaster* r)
{
    const std::vector<uint8_t>& c = BufferClasses();
    CImgScanLine line(ipf8Bit, kBufferSide);
    for (long y = 0; y < kBufferSide; ++y) {
        // Cells are single bytes and the rows are contiguous, so row y starts at byte y × 4096 and
        // the cell count is also the byte count.
        std::memcpy(line.GetData(), c.data() + y * kBufferSide, static_cast<size_t>(kBufferSide));
        r->SetScanLine(y, line);
    }
}

void BufferTvcore(benchmark::State& state, int R)
{
    CTvSqliteDataSource src;
    src.Create(":memory:", 0, CString());
    CArray<PALETTEENTRY, PALETTEENTRY> palette;
    CDatasetRaster* r = src.CreateDatasetRaster("Classes", CElemDatasetInfo::Grid, palette, ipf8Bit, kBufferSide,
                                                kBufferSide, 256, 0, CElemDataEnc::encNone);
    // The class cells are only 0 and 1, so a no-value of 255 leaves no source cell marked as
    // empty.
    r->SetNoValue(255);
    for (auto _ : state) {
        // Restoring the classes and releasing the blocks used for it are kept out of the timing.
        // The release after Buffer is timed.
        state.PauseTiming();
        FillBufferRaster(r);
        r->ReleaseAllBlock();
        state.ResumeTiming();
        if (!r->Buffer(R + 0.5)) {
            state.SkipWithError("buffer failed");
            break;
        }
        r->ReleaseAllBlock();
    }
    state.SetItemsProcessed(state.iterations() * kBufferSide * kBufferSide);
}

void BufferGdal(benchmark::State& state, int R)
{
    GDALDriverH mem = GDALGetDriverByName("MEM");
    GDALDatasetH cls = GDALCreate(mem, "", kBufferSide, kBufferSide, 1, GDT_Byte, nullptr);
    GDALDatasetH prox = GDALCreate(mem, "", kBufferSide, kBufferSide, 1, GDT_Float32, nullptr);
    // The options array below points into this string, so it must live as long as the loop that
    // uses them.
    const std::string maxdist = "MAXDIST=" + std::to_string(R);
    // Distances are measured in cells to the nearest cell of value 1. Cells farther away than
    // MAXDIST receive -1, which the d >= 0 test in the loop relies on.
    char* options[] = {const_cast<char*>("VALUES=1"), const_cast<char*>(maxdist.c_str()),
                       const_cast<char*>("DISTUNITS=PIXEL"), const_cast<char*>("NODATA=-1"), nullptr};
    std::vector<uint8_t> c(static_cast<size_t>(kBufferSide));
    std::vector<float> d(static_cast<size_t>(kBufferSide));
    for (auto _ : state) {
        state.PauseTiming();
        // The previous run left its 2s in this band, so the whole band is rewritten in one call.
        // GDALRasterIO takes a non-const pointer, but with GF_Write it only reads from the buffer,
        // so the cast is harmless to the shared classes. The distance band needs no reset, since
        // each run overwrites it.
        Rows(GDALGetRasterBand(cls, 1), GF_Write, 0, kBufferSide, kBufferSide, const_cast<uint8_t*>(BufferClasses().data()), GDT_Byte);
        state.ResumeTiming();
        if (GDALComputeProximity(GDALGetRasterBand(cls, 1), GDALGetRasterBand(prox, 1), options, nullptr, nullptr) !=
            CE_None)
            state.SkipWithError("proximity failed");
        for (long y = 0; y < kBufferSide; ++y) {
            Rows(GDALGetRasterBand(cls, 1), GF_Read, static_cast<int>(y), kBufferSide, 1, c.data(), GDT_Byte);
            Rows(GDALGetRasterBand(prox, 1), GF_Read, static_cast<int>(y), kBufferSide, 1, d.data(), GDT_Float32);
            // Feature cells have distance 0 and would pass the distance test, so the check for 0
            // keeps them at 1. With R = 5, a zero cell 3 across and 4 down from its nearest
            // feature is at distance 5 and becomes 2; one at 4 and 4 is about 5.66 away, holds -1
            // and stays 0.
            for (long x = 0; x < kBufferSide; ++x)
                if (c[static_cast<size_t>(x)] == 0 && d[static_cast<size_t>(x)] >= 0 && d[static_cast<size_t>(x)] <= R)
                    c[static_cast<size_t>(x)] = 2;
            Rows(GDALGetRasterBand(cls, 1), GF_Write, static_cast<int>(y), kBufferSide, 1, c.data(), GDT_Byte);
        }
    }
    GDALClose(prox);
    GDALClose(cls);
    state.SetItemsProcessed(state.iterations() * kBufferSide * kBufferSide);
}

}  // namespace

int main(int argc, char** argv)
{
    // The benchmarks look up the GTiff and MEM drivers by name, so the drivers must be registered
    // before any of them runs.
    GDALAllRegister();
    // GDAL's default error handler then writes its messages there and not to stderr, which keeps
    // them out of the benchmark's output.
    CPLSetConfigOption("CPL_LOG", "/dev/null");
    // The fixed count replaces the library's own choice of iterations, which keeps these long runs
    // short.
    benchmark::RegisterBenchmark("copy-10000sq-8bit/tvcore", CopyTvcore)->Unit(benchmark::kMillisecond)->Iterations(2);
    benchmark::RegisterBenchmark("copy-10000sq-8bit/gdal-gtiff", CopyGdal)->Unit(benchmark::kMillisecond)->Iterations(2);
    benchmark::RegisterBenchmark("polyclip-10000sq/tvcore", ClipTvcore)->Unit(benchmark::kMillisecond)->Iterations(2);
    benchmark::RegisterBenchmark("polyclip-10000sq/gdal-rasterize", ClipGdal)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(2);
    for (int R : {5, 20, 50}) {
        const std::string row = "buffer-4096sq/R" + std::to_string(R);
        // R is captured by value because the lambda runs only later, in RunWithRatios, when this
        // loop variable no longer exists.
        benchmark::RegisterBenchmark((row + "/tvcore").c_str(), [R](benchmark::State& st) { BufferTvcore(st, R); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(2);
        benchmark::RegisterBenchmark((row + "/gdal-proximity").c_str(),
                                     [R](benchmark::State& st) { BufferGdal(st, R); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(2);
    }
    // All benchmarks run inside this call and create their sources on demand, so the folder can be
    // removed only after it returns.
    const int rc = tvbench::RunWithRatios(argc, argv);
    std::error_code ec;
    // The overload with an error code does not throw, so a failed cleanup cannot replace the
    // benchmark's own return code.
    fs::remove_all(Folder(), ec);
    return rc;
}
