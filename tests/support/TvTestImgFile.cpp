/*
 * Writes test images cell by cell through GDAL, reads them back or decodes them from memory, and
 * supplies the scratch folders, links, side file names and child processes around them.
 * WriteErdasImage and WriteGdalImage both end in WriteImage, which creates the file in place or,
 * for a driver that can only copy, first calls itself for a GeoTIFF in memory. The functions that
 * look up a driver or open a dataset register GDAL's drivers themselves, so no setup call has to
 * come before them.
 */
#include "support/TvTestImgFile.h"

#include <cpl_conv.h>
#include <cpl_string.h>
#include <gdal.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace tvtest {

ScratchDir::ScratchDir()
{
    std::error_code ec;
    std::string base = std::filesystem::temp_directory_path(ec).string();
    if (base.empty())
        base = "/tmp";
    std::string pattern = base + "/tvtest-XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a writable buffer that ends in a
    // null byte. When it fails, m_path stays empty and the destructor removes nothing.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()))
        m_path = buf.data();
    // The folder's real name (a temporary folder reached through a symbolic
    // link is named as the library names it once links are resolved).
    if (!m_path.empty()) {
        const std::filesystem::path real = std::filesystem::canonical(m_path, ec);
        if (!ec)
            m_path = real.string();
    }
}

ScratchDir::~ScratchDir()
{
    if (!m_path.empty()) {
        std::error_code ec;
        // The overload with an error code reports a file system error instead of throwing it,
        // since an exception leaving a destructor would end the program.
        std::filesystem::remove_all(m_path, ec);
    }
}

std::string ScratchDir::Path(const char* pszName) const { return m_path + "/" + pszName; }

bool PointLinkAt(const std::string& link, const std::string& folder)
{
    // The new link is made beside the old one and renamed over it, so the name link exists at
    // every moment of the switch. A ".new" left by an earlier call is removed first, as creating a
    // link over it would fail.
    const std::string fresh = link + ".new";
    std::error_code ec;
    std::filesystem::remove(fresh, ec);
    std::filesystem::create_directory_symlink(folder, fresh, ec);
    if (!ec)
        std::filesystem::rename(fresh, link, ec);
    return !ec;
}

namespace {

bool WriteImage(const char* pszDriver, const std::string& path, int width, int height, int nBands, CellValue value,
                const double* pGeoTransform, int nGdalType, std::initializer_list<const char*> options,
                int nOverviews)
{
    GDALAllRegister();
    GDALDriverH driver = GDALGetDriverByName(pszDriver);
    if (!driver)
        return false;
    // Drivers that cannot create in place (JPEG 2000) write a copy of a
    // dataset made in memory.
    const bool direct = GDALGetMetadataItem(driver, GDAL_DCAP_CREATE, nullptr) != nullptr;
    if (!direct) {
        // The address of path tells apart calls under way at the same time. The inner call uses
        // the GTiff driver, which can create in place, so it goes no deeper.
        const std::string mem = "/vsimem/tvtest_image_" + std::to_string(reinterpret_cast<uintptr_t>(&path)) + ".tif";
        // The options belong to the target driver, so the GeoTIFF gets none and GDALCreateCopy
        // below gets them.
        if (!WriteImage("GTiff", mem, width, height, nBands, value, pGeoTransform, nGdalType, {}, 0))
            return false;
        GDALDatasetH src = GDALOpen(mem.c_str(), GA_ReadOnly);
        char** list = nullptr;
        for (const char* o : options)
            list = CSLAddString(list, o);
        // FALSE lets the driver accept a copy that is not exact where its format cannot hold
        // everything.
        GDALDatasetH copy = src ? GDALCreateCopy(driver, path.c_str(), src, FALSE, list, nullptr, nullptr) : nullptr;
        CSLDestroy(list);
        if (copy)
            GDALClose(copy);
        if (src)
            GDALClose(src);
        // A /vsimem file takes up memory until it is unlinked, which comes after src is closed.
        VSIUnlink(mem.c_str());
        return copy != nullptr;
    }
    char** list = nullptr;
    for (const char* o : options)
        list = CSLAddString(list, o);
    const GDALDataType type = static_cast<GDALDataType>(nGdalType);
    GDALDatasetH ds = GDALCreate(driver, path.c_str(), width, height, nBands, type, list);
    CSLDestroy(list);
    if (!ds)
        return false;
    bool ok = true;
    if (pGeoTransform) {
        double gt[6];
        for (int i = 0; i < 6; ++i)
            gt[i] = pGeoTransform[i];
        ok = GDALSetGeoTransform(ds, gt) == CE_None;
    }
    std::vector<double> row(static_cast<size_t>(width));
    // value counts bands from 0, GDAL from 1.
    for (int b = 0; b < nBands && ok; ++b) {
        GDALRasterBandH band = GDALGetRasterBand(ds, b + 1);
        for (int y = 0; y < height && ok; ++y) {
            for (int x = 0; x < width; ++x)
                row[static_cast<size_t>(x)] = value(b, x, y);
            // The row holds doubles and GDAL converts them to the band's type, rounding and
            // clamping: in a byte band 300 is stored as 255.
            ok = GDALRasterIO(band, GF_Write, 0, y, width, 1, row.data(), width, 1, GDT_Float64, 0, 0) == CE_None;
        }
    }
    if (ok && nOverviews > 0) {
        std::vector<int> factors;
        // Each level halves the one before: nOverviews = 3 gives the factors 2, 4 and 8.
        for (int i = 1; i <= nOverviews; ++i)
            factors.push_back(1 << i);
        ok = GDALBuildOverviews(ds, "NEAREST", nOverviews, factors.data(), 0, nullptr, nullptr, nullptr) == CE_None;
    }
    // Closing writes out what GDAL still holds in its cache, so the file is complete only after
    // this.
    GDALClose(ds);
    return ok;
}

}  // namespace

bool WriteErdasImage(const std::string& path, int width, int height, int nBands, CellValue value,
                     const double* pGeoTransform, int nGdalType, std::initializer_list<const char*> options)
{
    return WriteImage("HFA", path, width, height, nBands, value, pGeoTransform, nGdalType, options, 0);
}

bool WriteGdalImage(const char* pszDriver, const std::string& path, int width, int height, int nBands,
                    CellValue value, const double* pGeoTransform, std::initializer_list<const char*> options,
                    int nOverviews)
{
    // The 1 is cast to GDALDataType in WriteImage, where it means GDT_Byte.
    return WriteImage(pszDriver, path, width, height, nBands, value, pGeoTransform, 1, options, nOverviews);
}

bool ReadGdalWindow(const std::string& path, int x, int y, int w, int h, std::vector<unsigned char>& bytes)
{
    long rowBytes = 0;
    // Equal window and output sizes mean no resampling, and false leaves the rows without padding.
    return ReadGdalWindow(path, x, y, w, h, w, h, false, bytes, rowBytes);
}

bool ReadGdalWindow(const std::string& path, int x, int y, int w, int h, int outW, int outH, bool bWordRows,
                    std::vector<unsigned char>& bytes, long& rowBytes)
{
    GDALAllRegister();
    GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
    if (!ds)
        return false;
    // An image of two bands is read as one band, its first.
    const int bands = GDALGetRasterCount(ds) >= 3 ? 3 : 1;
    // Three bands come out in the order 3, 2, 1, so an RGB image yields blue, green, red for each
    // pixel.
    int map[3] = {3, 2, 1};
    if (bands == 1)
        map[0] = 1;
    rowBytes = static_cast<long>(outW) * bands;
    // Rounds up to a multiple of four: 5 pixels of 3 bands take 15 bytes and become 16. The
    // padding stays 0 from the assign below.
    if (bWordRows)
        rowBytes = (rowBytes + 3) / 4 * 4;
    bytes.assign(static_cast<size_t>(rowBytes) * static_cast<size_t>(outH), 0);
    // The spacings interleave the pixels: the next pixel lies bands bytes on, the next row
    // rowBytes on, and the next band 1 byte on.
    const bool ok = GDALDatasetRasterIO(ds, GF_Read, x, y, w, h, bytes.data(), outW, outH, GDT_Byte, bands, map,
                                        bands, rowBytes, 1) == CE_None;
    GDALClose(ds);
    return ok;
}

bool DecodeImageBytes(const void* pBytes, size_t nBytes, int& width, int& height,
                      std::vector<unsigned long>& colours)
{
    GDALAllRegister();
    // The counter gives each call a /vsimem name of its own, so a decode cannot meet a file of an
    // earlier one.
    static int counter = 0;
    const std::string name = "/vsimem/tvtest_decode_" + std::to_string(++counter);
    // FALSE leaves the memory with the caller: GDAL reads the bytes where they lie, so they must
    // stay valid until the unlink at the end.
    VSILFILE* f = VSIFileFromMemBuffer(name.c_str(), static_cast<GByte*>(const_cast<void*>(pBytes)),
                                       static_cast<vsi_l_offset>(nBytes), FALSE);
    if (!f)
        return false;
    VSIFCloseL(f);
    bool ok = false;
    GDALDatasetH ds = GDALOpen(name.c_str(), GA_ReadOnly);
    if (ds) {
        width = GDALGetRasterXSize(ds);
        height = GDALGetRasterYSize(ds);
        const int bands = GDALGetRasterCount(ds);
        const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
        std::vector<GByte> rgb[3];
        ok = bands >= 1;
        for (int b = 0; ok && b < 3; ++b) {
            rgb[b].resize(n);
            // With fewer than three bands the first is read three times, which makes the colour a
            // grey.
            GDALRasterBandH band = GDALGetRasterBand(ds, bands >= 3 ? b + 1 : 1);
            ok = GDALRasterIO(band, GF_Read, 0, 0, width, height, rgb[b].data(), width, height, GDT_Byte, 0, 0) ==
                 CE_None;
        }
        if (ok) {
            colours.resize(n);
            // Red is the lowest byte: red 255, green 128, blue 0 gives 255 + 128 * 256 = 33023.
            for (size_t i = 0; i < n; ++i)
                colours[i] = rgb[0][i] | (static_cast<unsigned long>(rgb[1][i]) << 8) |
                             (static_cast<unsigned long>(rgb[2][i]) << 16);
        }
        GDALClose(ds);
    }
    VSIUnlink(name.c_str());
    return ok;
}

namespace {

std::string Cased(std::string s, bool upper)
{
    // toupper and tolower are undefined for negative values other than EOF, which a plain char
    // above 127 may be; hence the casts.
    for (char& c : s)
        c = static_cast<char>(upper ? std::toupper(static_cast<unsigned char>(c))
                                    : std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// For "a.tif" the first loop gives "a.tfw", "a.tifw", "a.wld" and so on, the second "a.tif.ovr"
// and its like, each in lower and upper case: 14 + 8 = 22 names. Only the added or replaced ending
// changes case. The file needs a non-empty extension, because front and back are taken from it.
std::vector<std::string> SideNames(const std::string& file)
{
    const size_t dot = file.rfind('.');
    const std::string base = file.substr(0, dot + 1), ext = file.substr(dot + 1);
    std::vector<std::string> names;
    for (const std::string& e : {std::string{ext.front(), ext.back(), 'w'}, ext + "w", std::string("wld"),
                                 std::string("ovr"), std::string("aux"), std::string("msk"), std::string("tab")})
        for (const bool upper : {false, true})
            names.push_back(base + Cased(e, upper));
    for (const char* s : {".ovr", ".aux", ".msk", ".aux.xml"})
        for (const bool upper : {false, true})
            names.push_back(file + Cased(s, upper));
    return names;
}

bool CopyWithGdal(const std::string& from, const std::string& to)
{
    GDALAllRegister();
    // CPLCopyFile takes the target first and answers 0 on success. It goes through GDAL's file
    // layer, so /vsimem and similar paths work as well.
    return CPLCopyFile(to.c_str(), from.c_str()) == 0;
}

// One region maps the whole file from offset 0 to offset 0, so nBytes serves as both the total and
// the region length. With bRelative GDAL looks for the file beside the description.
std::string SparseDescription(const std::string& file, bool bRelative, size_t nBytes)
{
    const std::string n = std::to_string(nBytes);
    return "<VSISparseFile><Length>" + n + "</Length><SubfileRegion><Filename relative=\"" +
           (bRelative ? "1" : "0") + "\">" + file +
           "</Filename><DestinationOffset>0</DestinationOffset><SourceOffset>0</SourceOffset><RegionLength>" + n +
           "</RegionLength></SubfileRegion></VSISparseFile>\n";
}

// Must run inside a test, as it asks for the current test's result. Failures in the child are
// recorded only in the child's copy of that result, so the caller has to check the answer.
bool InChild(unsigned seconds, const std::function<void()>& body)
{
    const ::testing::TestResult* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    const int before = result->total_part_count();
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        // SIGALRM ends a child that runs too long; it then did not exit normally, and the parent
        // answers false.
        alarm(seconds);
        body();
        bool failed = false;
        // The fork copied the failures the test already had; starting at before leaves those out
        // and counts just what body added.
        for (int i = before; i < result->total_part_count(); ++i)
            failed = failed || result->GetTestPartResult(i).failed();
        // What the child reported, before _exit drops the buffers.
        std::fflush(stdout);
        // _exit skips the exit handlers and static destructors the child inherited, and keeps it
        // from going on with the parent's remaining tests.
        _exit(failed ? 1 : 0);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace tvtest
