#include "support/TvTestImgFile.h"

#include <cpl_string.h>
#include <gdal.h>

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
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()))
        m_path = buf.data();
}

ScratchDir::~ScratchDir()
{
    if (!m_path.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
}

std::string ScratchDir::Path(const char* pszName) const { return m_path + "/" + pszName; }

bool WriteErdasImage(const std::string& path, int width, int height, int nBands, CellValue value,
                     const double* pGeoTransform, int nGdalType, std::initializer_list<const char*> options)
{
    GDALAllRegister();
    GDALDriverH driver = GDALGetDriverByName("HFA");
    if (!driver)
        return false;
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
    for (int b = 0; b < nBands && ok; ++b) {
        GDALRasterBandH band = GDALGetRasterBand(ds, b + 1);
        for (int y = 0; y < height && ok; ++y) {
            for (int x = 0; x < width; ++x)
                row[static_cast<size_t>(x)] = value(b, x, y);
            ok = GDALRasterIO(band, GF_Write, 0, y, width, 1, row.data(), width, 1, GDT_Float64, 0, 0) == CE_None;
        }
    }
    GDALClose(ds);
    return ok;
}

bool DecodeImageBytes(const void* pBytes, size_t nBytes, int& width, int& height,
                      std::vector<unsigned long>& colours)
{
    GDALAllRegister();
    static int counter = 0;
    const std::string name = "/vsimem/tvtest_decode_" + std::to_string(++counter);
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
            GDALRasterBandH band = GDALGetRasterBand(ds, bands >= 3 ? b + 1 : 1);
            ok = GDALRasterIO(band, GF_Read, 0, 0, width, height, rgb[b].data(), width, height, GDT_Byte, 0, 0) ==
                 CE_None;
        }
        if (ok) {
            colours.resize(n);
            for (size_t i = 0; i < n; ++i)
                colours[i] = rgb[0][i] | (static_cast<unsigned long>(rgb[1][i]) << 8) |
                             (static_cast<unsigned long>(rgb[2][i]) << 16);
        }
        GDALClose(ds);
    }
    VSIUnlink(name.c_str());
    return ok;
}

}  // namespace tvtest
