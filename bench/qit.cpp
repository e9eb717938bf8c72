// The tiled image file against GDAL's tiled GeoTIFF: writing and reading an
// 8192 × 8192 true-colour image with two pyramid levels, zipped and JPEG.
//
//   export/<enc>/tvcore        CDatasetRaster::ExportQIT of a dataset of the
//                              reference engine (in memory) stored in that
//                              encoding, with its two pyramid levels: every
//                              block is read from the engine (decoded) and
//                              encoded again into the file.
//   export/<enc>/gdal-...      GDALCreateCopy of a MEM dataset holding the
//                              same cells and two overviews into a GeoTIFF,
//                              tiled 256, COPY_SRC_OVERVIEWS=YES; DEFLATE at
//                              GDAL's default level 6 and at our level 8;
//                              JPEG at quality 75 in YCbCr (4:2:0, as ours).
//   import/<enc>/tvcore        CTvDataSource::ImportQIT of that file into a
//                              new dataset of the engine (full resolution;
//                              the engine stores each block encoded again).
//   import/<enc>/gdal-...      GDALOpen of the GeoTIFF and one RasterIO of
//                              the full-resolution image into memory.
// Throughput is over the raw cells of the full-resolution image (192 MiB);
//   .../gdal-...-threads       the same with GDAL's threads (NUM_THREADS=
//                              ALL_CPUS when writing and opening), the
//                              thread-count-matched peer.
// Every row counts the processor time of the whole process
// (MeasureProcessCPUTime). The counter "MiB" is the size of the file,
// "cpu_s" the processor time of all threads per iteration (ours encodes and decodes the blocks of a row
// on several threads; on a busy machine it tells the work apart from the
// waiting). The cells are a smooth field
// with edges, texture and a little noise, made before the clock starts.
#include "BenchReport.h"
#include "RasterBench.h"
#include "datamodel/TvDataSource.h"
#include "engines/sqlite/tvsqlite.h"
#include "raster/DatasetRaster.h"

#include <benchmark/benchmark.h>
#include <cpl_conv.h>
#include <cpl_string.h>
#include <gdal.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

const long kSide = tvbench::Size(8192, 1024);
constexpr long kBlock = 256;
const int64_t kRaw = int64_t(kSide) * kSide * 3;

fs::path Folder() { return tvbench::ScratchFolder("qit"); }

// Blue, green, red bytes of every cell, row by row.
const std::vector<unsigned char>& Image()
{
    static std::vector<unsigned char> img;
    if (img.empty()) {
        img.resize(static_cast<size_t>(kRaw));
        std::vector<double> sx(kSide), sy(kSide);
        for (long i = 0; i < kSide; ++i) {
            sx[i] = 40 * std::sin(0.013 * i);
            sy[i] = std::cos(0.021 * i);
        }
        uint32_t seed = 12345;
        unsigned char* p = img.data();
        for (long y = 0; y < kSide; ++y)
            for (long x = 0; x < kSide; ++x) {
                seed ^= seed << 13;
                seed ^= seed >> 17;
                seed ^= seed << 5;
                const double field = sx[x] * sy[y];
                const double edge = ((x / 700 + y / 500) % 2) ? 30 : -30;
                const double texture = 6 * (((x * 7 + y * 3) & 15) - 8) / 8.0;
                const double noise = static_cast<int>(seed % 7) - 3;
                for (int c = 0; c < 3; ++c) {
                    const double v = 110 + 20 * c + field * (c + 1) / 3 + edge + texture + noise;
                    *p++ = static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
                }
            }
    }
    return img;
}

CTvSqliteDataSource* Source()
{
    static CTvSqliteDataSource* src = [] {
        auto* s = new CTvSqliteDataSource();
        s->Create(":memory:", 0, CString());
        return s;
    }();
    return src;
}

// The engine's dataset in an encoding, filled and with two pyramid levels.
CDatasetRaster* Dataset(CElemDataEnc::encType enc)
{
    const CString name = enc == CElemDataEnc::encJpeg ? "SrcJpeg" : "SrcZip";
    if (auto* p = dynamic_cast<CDatasetRaster*>(Source()->GetDataset(name)))
        return p;
    CArray<PALETTEENTRY, PALETTEENTRY> none;
    CDatasetRaster* p =
        Source()->CreateDatasetRaster(name, CElemDatasetInfo::Image, none, ipf24Bit, kSide, kSide, kBlock, 0, enc);
    if (!p)
        return nullptr;
    const unsigned char* img = Image().data();
    const long blocks = kSide / kBlock;
    for (long r = 0; r < blocks; ++r) {
        for (long c = 0; c < blocks; ++c) {
            CGeoImgBlock* b = nullptr;
            if (!p->GetBlockAt(r, c, b) || !b)
                return nullptr;
            for (long y = 0; y < kBlock; ++y)
                std::memcpy(b->GetData() + y * b->GetRowLength(), img + ((r * kBlock + y) * kSide + c * kBlock) * 3,
                            kBlock * 3);
            b->SetModifiedFlag(TRUE);
        }
        p->ReleaseAllBlock();
    }
    p->BuildPyramid(2, 0);
    return p;
}

// The same cells in a MEM dataset (red, green, blue bands) with two
// overviews.
GDALDatasetH MemDataset()
{
    static GDALDatasetH mem = [] {
        GDALDatasetH ds = GDALCreate(GDALGetDriverByName("MEM"), "", kSide, kSide, 3, GDT_Byte, nullptr);
        int bands[3] = {3, 2, 1};
        if (GDALDatasetRasterIO(ds, GF_Write, 0, 0, kSide, kSide, const_cast<unsigned char*>(Image().data()), kSide,
                                kSide, GDT_Byte, 3, bands, 3, kSide * 3, 1) != CE_None)
            return static_cast<GDALDatasetH>(nullptr);
        int levels[2] = {2, 4};
        if (GDALBuildOverviews(ds, "AVERAGE", 2, levels, 0, nullptr, nullptr, nullptr) != CE_None)
            return static_cast<GDALDatasetH>(nullptr);
        return ds;
    }();
    return mem;
}

double MiB(const fs::path& p)
{
    std::error_code ec;
    return static_cast<double>(fs::file_size(p, ec)) / (1024.0 * 1024.0);
}

// Processor seconds of the whole process so far.
double CpuSeconds()
{
    rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

// Counts processor time from its making to Done.
class CpuClock {
public:
    CpuClock() : m_start(CpuSeconds()) {}
    void Done(benchmark::State& state, const fs::path& file) const
    {
        state.SetBytesProcessed(state.iterations() * kRaw);
        state.counters["MiB"] = MiB(file);
        state.counters["cpu_s"] = (CpuSeconds() - m_start) / static_cast<double>(std::max<int64_t>(1, state.iterations()));
    }

private:
    double m_start;
};

fs::path QitPath(CElemDataEnc::encType enc) { return Folder() / (enc == CElemDataEnc::encJpeg ? "jpeg.qit" : "zip.qit"); }

void ExportOurs(benchmark::State& state, CElemDataEnc::encType enc)
{
    CDatasetRaster* p = Dataset(enc);
    if (!p) {
        state.SkipWithError("no dataset");
        return;
    }
    const fs::path file = QitPath(enc);
    const CpuClock clock;
    for (auto _ : state) {
        if (p->ExportQIT(file.c_str(), 0) != 1) {
            state.SkipWithError("export failed");
            return;
        }
    }
    clock.Done(state, file);
}

void ImportOurs(benchmark::State& state, CElemDataEnc::encType enc)
{
    const fs::path file = QitPath(enc);
    if (!fs::exists(file) && (!Dataset(enc) || Dataset(enc)->ExportQIT(file.c_str(), 0) != 1)) {
        state.SkipWithError("no file");
        return;
    }
    const CpuClock clock;
    for (auto _ : state) {
        if (Source()->ImportQIT(file.c_str(), "Imported", "", 0, 0) != 1) {
            state.SkipWithError("import failed");
            return;
        }
        state.PauseTiming();
        Source()->DeleteDataset("Imported");
        state.ResumeTiming();
    }
    clock.Done(state, file);
}

struct TiffKind {
    const char* file;
    std::vector<std::string> options;
};

const TiffKind kDeflate6{"deflate6.tif", {"COMPRESS=DEFLATE"}};
const TiffKind kDeflate8{"deflate8.tif", {"COMPRESS=DEFLATE", "ZLEVEL=8"}};
const TiffKind kJpeg{"jpeg.tif", {"COMPRESS=JPEG", "JPEG_QUALITY=75", "PHOTOMETRIC=YCBCR"}};
// The same with GDAL's own threads, as many as the machine has (matching
// ours, which encodes and decodes a row's blocks side by side).
const TiffKind kDeflate8Threads{"deflate8.tif", {"COMPRESS=DEFLATE", "ZLEVEL=8", "NUM_THREADS=ALL_CPUS"}};
const TiffKind kJpegThreads{"jpeg.tif", {"COMPRESS=JPEG", "JPEG_QUALITY=75", "PHOTOMETRIC=YCBCR", "NUM_THREADS=ALL_CPUS"}};

bool WriteTiff(const TiffKind& kind)
{
    GDALDatasetH mem = MemDataset();
    if (!mem)
        return false;
    char** options = nullptr;
    options = CSLAddString(options, "TILED=YES");
    options = CSLAddString(options, "BLOCKXSIZE=256");
    options = CSLAddString(options, "BLOCKYSIZE=256");
    options = CSLAddString(options, "COPY_SRC_OVERVIEWS=YES");
    for (const std::string& o : kind.options)
        options = CSLAddString(options, o.c_str());
    GDALDatasetH out = GDALCreateCopy(GDALGetDriverByName("GTiff"), (Folder() / kind.file).c_str(), mem, FALSE,
                                      options, nullptr, nullptr);
    CSLDestroy(options);
    if (!out)
        return false;
    GDALClose(out);
    return true;
}

void ExportGdal(benchmark::State& state, const TiffKind& kind)
{
    if (!MemDataset()) {
        state.SkipWithError("no MEM dataset");
        return;
    }
    const CpuClock clock;
    for (auto _ : state) {
        if (!WriteTiff(kind)) {
            state.SkipWithError("GDALCreateCopy failed");
            return;
        }
    }
    clock.Done(state, Folder() / kind.file);
}

void ImportGdal(benchmark::State& state, const TiffKind& kind)
{
    const fs::path file = Folder() / kind.file;
    if (!fs::exists(file) && !WriteTiff(kind)) {
        state.SkipWithError("no file");
        return;
    }
    std::vector<unsigned char> cells(static_cast<size_t>(kRaw));
    const CpuClock clock;
    const bool threads = std::find(kind.options.begin(), kind.options.end(), "NUM_THREADS=ALL_CPUS") != kind.options.end();
    const char* openOptions[] = {"NUM_THREADS=ALL_CPUS", nullptr};
    for (auto _ : state) {
        GDALDatasetH ds = GDALOpenEx(file.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr,
                                     threads ? openOptions : nullptr, nullptr);
        int bands[3] = {3, 2, 1};
        const bool ok = ds && GDALDatasetRasterIO(ds, GF_Read, 0, 0, kSide, kSide, cells.data(), kSide, kSide,
                                                  GDT_Byte, 3, bands, 3, kSide * 3, 1) == CE_None;
        if (ds)
            GDALClose(ds);
        if (!ok) {
            state.SkipWithError("RasterIO failed");
            return;
        }
    }
    clock.Done(state, file);
}

void Register(const std::string& name, void (*fn)(benchmark::State&))
{
    // Ours runs several threads: every row counts the processor time of the
    // whole process.
    benchmark::RegisterBenchmark(name.c_str(), fn)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
}

}  // namespace

int main(int argc, char** argv)
{
    GDALAllRegister();
    CPLSetConfigOption("CPL_LOG", "/dev/null");
    CPLSetConfigOption("GDAL_CACHEMAX", "512");
    Register("export/zip/tvcore", [](benchmark::State& s) { ExportOurs(s, CElemDataEnc::encZip); });
    Register("export/zip/gdal-deflate6", [](benchmark::State& s) { ExportGdal(s, kDeflate6); });
    Register("export/zip/gdal-deflate8", [](benchmark::State& s) { ExportGdal(s, kDeflate8); });
    Register("export/zip/gdal-deflate8-threads", [](benchmark::State& s) { ExportGdal(s, kDeflate8Threads); });
    Register("export/jpeg/tvcore", [](benchmark::State& s) { ExportOurs(s, CElemDataEnc::encJpeg); });
    Register("export/jpeg/gdal-jpeg", [](benchmark::State& s) { ExportGdal(s, kJpeg); });
    Register("export/jpeg/gdal-jpeg-threads", [](benchmark::State& s) { ExportGdal(s, kJpegThreads); });
    Register("import/zip/tvcore", [](benchmark::State& s) { ImportOurs(s, CElemDataEnc::encZip); });
    Register("import/zip/gdal-deflate6", [](benchmark::State& s) { ImportGdal(s, kDeflate6); });
    Register("import/zip/gdal-deflate8", [](benchmark::State& s) { ImportGdal(s, kDeflate8); });
    Register("import/zip/gdal-deflate8-threads", [](benchmark::State& s) { ImportGdal(s, kDeflate8Threads); });
    Register("import/jpeg/tvcore", [](benchmark::State& s) { ImportOurs(s, CElemDataEnc::encJpeg); });
    Register("import/jpeg/gdal-jpeg", [](benchmark::State& s) { ImportGdal(s, kJpeg); });
    Register("import/jpeg/gdal-jpeg-threads", [](benchmark::State& s) { ImportGdal(s, kJpegThreads); });
    const int rc = tvbench::RunWithRatios(argc, argv);
    std::error_code ec;
    fs::remove_all(Folder(), ec);
    return rc;
}
