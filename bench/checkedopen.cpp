// What the library's checked opens cost while data sources are open.
//
// Every file the library opens by a name goes through tv::OpenFileChecked
// (afx/DataSourceFiles.h): an open that may change a file is refused where
// the file is one the program's open data sources use. Each row opens and
// closes an ordinary small file (no data source's) with 0, 1, 50 and 200
// data sources open (real SQLite data source files, opened read-write
// before the timing and kept open throughout it), against the same open
// without any check (unchecked):
//  - openread: tv::OpenFileChecked(name, O_RDONLY) and close(2), against
//    open(2) and close(2);
//  - fopen: tv::OpenFile(name, "rb") and fclose, against fopen and fclose of
//    the same name;
//  - cfile: a CFile opened for reading and closed, against fopen of the
//    file system's name, fstat and fclose (what CFile does with the file);
//  - truncate: an existing empty file opened with O_WRONLY | O_CREAT |
//    O_TRUNC and closed, through tv::OpenFileChecked and through open(2);
//  - create: the same flags on a name that does not exist (a new one each
//    iteration, in a folder of its own): the file is made and closed. The
//    files made are removed every 256 iterations with the clock paused;
//    their removal is not timed;
//  - image: a small GeoTIFF opened and closed through CImgFileTiff, against
//    GDALOpenEx of its name.
// The rows are named "<what>/dsNNN", NNN being the number of open data
// sources. The program uses only what every version of the checked opens
// offers (OpenFileChecked, OpenFile(name, mode), CFile), so that the same
// source builds against an earlier state of the library and both binaries
// can be run one after the other: the descriptors opened are closed with
// close(2), which is all a close of a file no data source uses needs.
//
// Before and after each row's timing the program checks that the data
// sources stand open, that the checks know their files (a data source's
// file opened for writing is refused) and that the files opened are none of
// theirs.
//
// The data source files and the files opened lie in folders of their own
// under the temporary folder (so that GDAL's listing of the image's folder
// does not grow with the data sources), made before the timing and removed
// at the end. Quick mode (TVBENCH_QUICK=1) changes nothing: the set-up
// takes a second or two.
#include "BenchReport.h"
#include "RasterBench.h"
#include "afx/DataSourceFiles.h"
#include "afx/File.h"
#include "afx/TextUtf8.h"
#include "engines/sqlite/tvsqlite.h"
#include "tvimgio/ImgFileTiff.h"

#include <benchmark/benchmark.h>
#include <cpl_error.h>
#include <gdal.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The numbers of open data sources of the rows.
const int kCounts[] = {0, 1, 50, 200};
const int kMostSources = 200;

// The flags of a truncating open and of a create.
const int kWrite = O_WRONLY | O_CREAT | O_TRUNC;

// How many files the create rows make before they are removed.
const size_t kCreateBatch = 256;

// The folders and files, made once.
struct Files {
    std::string error;
    fs::path sources;  // the data source files
    std::vector<std::string> dataSources;
    std::string plain;    // an ordinary small file, read
    std::string written;  // an ordinary file, truncated
    fs::path made;        // the folder of the files the create rows make
    std::string image;    // a small GeoTIFF
};

Files& TheFiles()
{
    static Files files;
    return files;
}

// A GeoTIFF of one band of 64 × 64 bytes, as GDAL writes it by default
// (in strips), with a geotransform.
bool WriteImage(const std::string& path)
{
    GDALDriverH driver = GDALGetDriverByName("GTiff");
    GDALDatasetH ds = driver ? GDALCreate(driver, path.c_str(), 64, 64, 1, GDT_Byte, nullptr) : nullptr;
    if (!ds)
        return false;
    double gt[6] = {500000, 10, 0, 4000000, 0, -10};
    std::vector<unsigned char> cells(64 * 64);
    for (size_t i = 0; i < cells.size(); ++i)
        cells[i] = static_cast<unsigned char>((i * 7) % 251);
    const bool ok = GDALSetGeoTransform(ds, gt) == CE_None &&
                    GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Write, 0, 0, 64, 64, cells.data(), 64, 64, GDT_Byte,
                                 0, 0) == CE_None;
    GDALClose(ds);
    return ok;
}

bool MakeFiles(Files& f)
{
    const fs::path root = tvbench::ScratchFolder("checkedopen");
    f.sources = root / "sources";
    const fs::path others = root / "files";
    f.made = root / "made";
    fs::create_directories(f.sources);
    fs::create_directories(others);
    fs::create_directories(f.made);
    f.plain = (others / "plain.dat").string();
    f.written = (others / "written.dat").string();
    f.image = (others / "image.tif").string();
    {
        std::vector<char> bytes(4096, 'x');
        std::FILE* out = std::fopen(f.plain.c_str(), "wb");
        if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fclose(out) != 0) {
            f.error = "cannot write the ordinary file";
            return false;
        }
        out = std::fopen(f.written.c_str(), "wb");
        if (!out || std::fclose(out) != 0) {
            f.error = "cannot write the file to be truncated";
            return false;
        }
    }
    if (!WriteImage(f.image)) {
        f.error = "cannot write the image";
        return false;
    }
    // One data source file made by the engine, copied for the others.
    const std::string first = (f.sources / "source000.tvdb").string();
    {
        CTvSqliteDataSource src;
        if (!src.Create(CString(first.c_str()), 0, CString())) {
            f.error = "cannot create a data source";
            return false;
        }
        src.Close();
    }
    f.dataSources.push_back(first);
    for (int i = 1; i < kMostSources; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "source%03d.tvdb", i);
        const fs::path copy = f.sources / name;
        std::error_code ec;
        if (!fs::copy_file(first, copy, ec)) {
            f.error = "cannot copy a data source file";
            return false;
        }
        f.dataSources.push_back(copy.string());
    }
    return true;
}

// The data sources open now.
std::vector<std::unique_ptr<CTvSqliteDataSource>> g_open;

void CloseAllSources()
{
    while (!g_open.empty()) {
        g_open.back()->Close();
        g_open.pop_back();
    }
}

// Whether the n data sources are open and known to the checks (a write open
// of the last one's file is refused), and the file a row opens is none of
// theirs. (Every version of the checks refuses a data source's file opened
// for writing, and refuses it before a byte of it changes.)
bool SourcesStandOpen(size_t n, const std::string& target, std::string& error)
{
    const Files& f = TheFiles();
    if (g_open.size() != n) {
        error = "not as many data sources open as the row says";
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        if (!g_open[i]->IsOpen() || !tv::ReachesDataSourceFile(f.dataSources[i])) {
            error = "a data source is not open, or not seen by the checks";
            return false;
        }
    }
    if (tv::ReachesDataSourceFile(target)) {
        error = "the file opened is taken for a data source's";
        return false;
    }
    if (n > 0) {
        const int fd = tv::OpenFileChecked(f.dataSources[n - 1], O_WRONLY);
        const int err = errno;
        if (fd >= 0 || err != tv::kDataSourceFileErrno) {
            if (fd >= 0)
                ::close(fd);
            error = "the checks do not refuse writing a data source's file";
            return false;
        }
    }
    return true;
}

// Opens or closes data sources until n are open (outside the timing), and
// checks that they stand open.
bool HaveSources(size_t n, const std::string& target, std::string& error)
{
    Files& f = TheFiles();
    if (!f.error.empty()) {
        error = f.error;
        return false;
    }
    while (g_open.size() > n) {
        g_open.back()->Close();
        g_open.pop_back();
    }
    while (g_open.size() < n) {
        auto src = std::make_unique<CTvSqliteDataSource>();
        if (!src->Open(CString(f.dataSources[g_open.size()].c_str()), 0, CString())) {
            error = "cannot open a data source";
            return false;
        }
        g_open.push_back(std::move(src));
    }
    return SourcesStandOpen(n, target, error);
}

// Runs the timed loop with n data sources open; body opens and closes the
// file once, false when the open fails.
template <class Body>
void Run(benchmark::State& st, size_t n, const std::string& target, Body body)
{
    std::string error;
    if (!HaveSources(n, target, error) || !body()) {
        st.SkipWithError(error.empty() ? "the open fails" : error.c_str());
        return;
    }
    for (auto _ : st) {
        if (!body()) {
            st.SkipWithError("the open fails");
            break;
        }
    }
    // Still open after the timing.
    if (!SourcesStandOpen(n, target, error))
        st.SkipWithError(error.c_str());
}

// ---- openread: a descriptor for reading ------------------------------------------
void OpenReadOurs(benchmark::State& st, size_t n)
{
    const std::string& name = TheFiles().plain;
    Run(st, n, name, [&]() {
        const int fd = tv::OpenFileChecked(name, O_RDONLY);
        return fd >= 0 && ::close(fd) == 0;
    });
}

void OpenReadUnchecked(benchmark::State& st, size_t n)
{
    const std::string& name = TheFiles().plain;
    Run(st, n, name, [&]() {
        const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        return fd >= 0 && ::close(fd) == 0;
    });
}

// ---- fopen: tv::OpenFile(name, "rb") and fclose ------------------------------------
void FopenOurs(benchmark::State& st, size_t n)
{
    const std::string& name = TheFiles().plain;
    Run(st, n, name, [&]() {
        std::FILE* f = tv::OpenFile(name.c_str(), "rb");
        return f && std::fclose(f) == 0;
    });
}

void FopenUnchecked(benchmark::State& st, size_t n)
{
    const std::string& name = TheFiles().plain;
    Run(st, n, name, [&]() {
        std::FILE* f = std::fopen(name.c_str(), "rb");
        return f && std::fclose(f) == 0;
    });
}

// ---- cfile: a CFile opened for reading and closed ----------------------------------
void CFileOurs(benchmark::State& st, size_t n)
{
    const std::string& name = TheFiles().plain;
    CFile file;
    Run(st, n, name, [&]() {
        if (!file.Open(name.c_str(), CFile::modeRead))
            return false;
        file.Close();
        return true;
    });
}

void CFileUnchecked(benchmark::State& st, size_t n)
{
    const std::string& name = TheFiles().plain;
    Run(st, n, name, [&]() {
        std::FILE* f = std::fopen(tv::FileSystemPath(name.c_str()).c_str(), "rb");
        if (!f)
            return false;
        struct stat info;
        benchmark::DoNotOptimize(::fstat(fileno(f), &info));
        return std::fclose(f) == 0;
    });
}

// ---- truncate: an existing file opened for writing, truncated ------------------------
void TruncateOurs(benchmark::State& st, size_t n)
{
    const std::string& name = TheFiles().written;
    Run(st, n, name, [&]() {
        const int fd = tv::OpenFileChecked(name, kWrite);
        return fd >= 0 && ::close(fd) == 0;
    });
}

void TruncateUnchecked(benchmark::State& st, size_t n)
{
    const std::string& name = TheFiles().written;
    Run(st, n, name, [&]() {
        const int fd = ::open(name.c_str(), kWrite | O_CLOEXEC, 0666);
        return fd >= 0 && ::close(fd) == 0;
    });
}

// ---- create: a file made under a new name -------------------------------------------
// The names of one batch, made once; the files of a batch are removed with
// the clock paused before the names are used again.
const std::vector<std::string>& CreateNames()
{
    static const std::vector<std::string> names = []() {
        std::vector<std::string> out;
        for (size_t i = 0; i < kCreateBatch; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "made%04zu.dat", i);
            out.push_back((TheFiles().made / name).string());
        }
        return out;
    }();
    return names;
}

void RemoveMade(size_t nCount)
{
    const std::vector<std::string>& names = CreateNames();
    for (size_t i = 0; i < nCount && i < names.size(); ++i)
        ::unlink(names[i].c_str());
}

template <class OpenFn>
void Create(benchmark::State& st, size_t n, OpenFn open)
{
    const std::vector<std::string>& names = CreateNames();
    std::string error;
    RemoveMade(names.size());
    if (!HaveSources(n, names[0], error)) {
        st.SkipWithError(error.c_str());
        return;
    }
    size_t next = 0;
    for (auto _ : st) {
        if (next == names.size()) {
            st.PauseTiming();
            RemoveMade(next);
            next = 0;
            st.ResumeTiming();
        }
        const int fd = open(names[next]);
        if (fd < 0 || ::close(fd) != 0) {
            st.SkipWithError("the create fails");
            break;
        }
        ++next;
    }
    RemoveMade(next);
    if (!SourcesStandOpen(n, names[0], error))
        st.SkipWithError(error.c_str());
}

void CreateOurs(benchmark::State& st, size_t n)
{
    Create(st, n, [](const std::string& name) { return tv::OpenFileChecked(name, kWrite); });
}

void CreateUnchecked(benchmark::State& st, size_t n)
{
    Create(st, n, [](const std::string& name) { return ::open(name.c_str(), kWrite | O_CLOEXEC, 0666); });
}

// ---- image: a GeoTIFF opened and closed through GDAL -----------------------------------
const char* const kTiffOnly[] = {"GTiff", nullptr};

void ImageOurs(benchmark::State& st, size_t n)
{
    const std::string& name = TheFiles().image;
    CImgFileTiff img;
    const CString file(name.c_str());
    Run(st, n, name, [&]() {
        if (!img.OpenForRead(file))
            return false;
        img.Close();
        return true;
    });
}

void ImageUnchecked(benchmark::State& st, size_t n)
{
    const std::string& name = TheFiles().image;
    Run(st, n, name, [&]() {
        GDALDatasetH h = GDALOpenEx(name.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, kTiffOnly, nullptr, nullptr);
        if (!h)
            return false;
        GDALClose(h);
        return true;
    });
}

// Registers the row's implementation for each number of open data sources,
// as "<what>/dsNNN/<implementation>" (so that the rows sort by that number).
template <class Fn>
void Register(const char* pszWhat, const char* pszImpl, Fn fn)
{
    for (int n : kCounts) {
        char name[96];
        std::snprintf(name, sizeof name, "%s/ds%03d/%s", pszWhat, n, pszImpl);
        benchmark::RegisterBenchmark(name, [fn, n](benchmark::State& st) { fn(st, static_cast<size_t>(n)); })
            ->Unit(benchmark::kMicrosecond);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    GDALAllRegister();
    CPLSetErrorHandler(CPLQuietErrorHandler);
    MakeFiles(TheFiles());
    Register("openread", "tvcore", OpenReadOurs);
    Register("openread", "unchecked", OpenReadUnchecked);
    Register("fopen", "tvcore", FopenOurs);
    Register("fopen", "unchecked", FopenUnchecked);
    Register("cfile", "tvcore", CFileOurs);
    Register("cfile", "unchecked", CFileUnchecked);
    Register("truncate", "tvcore", TruncateOurs);
    Register("truncate", "unchecked", TruncateUnchecked);
    Register("create", "tvcore", CreateOurs);
    Register("create", "unchecked", CreateUnchecked);
    Register("image", "tvcore", ImageOurs);
    Register("image", "unchecked", ImageUnchecked);
    const int rc = tvbench::RunWithRatios(argc, argv);
    CloseAllSources();
    std::error_code ec;
    fs::remove_all(tvbench::ScratchFolder("checkedopen"), ec);
    return rc;
}
