// Image and grid files from outside, read directly and appended to small
// rasters of an in-memory data source: TIFF, BMP, BIL with its ".hdr", USGS
// DEM, Arc/Info binary grids (a folder of four files), Arc ASCII grids, raw
// images with their ".ifo"; band files (SetRed/Green/BlueBand); and world
// files (.tfw, .qdw, .dom) through SetGeoreferenceFromFile. A world file
// that is taken gives a georeference of numbers with a positive size.
//
// Input: a byte choosing the kind (modulo 11: TIFF, BMP, BIL, DEM, Arc grid,
// ASCII grid, raw, band file, .tfw, .qdw, .dom; the high bits choose the
// raster appended to), then three side files, each a length byte (times 4)
// and its bytes (BIL: the ".hdr"; raw: the ".ifo"; Arc grid: "hdr.adf",
// "dblbnd.adf" and "w001001x.adf", beside a fixed "sta.adf"), then the main
// file.
#include "FuzzSupport.h"

#include "engines/sqlite/tvsqlite.h"
#include "raster/DatasetRaster.h"
#include "tvbase/ImgScanLine.h"
#include "tvimgio/ImgFileBmp.h"
#include "tvimgio/ImgFileGrid.h"
#include "tvimgio/ImgFileTiff.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

// Larger files are read for real work, not for a fuzz run.
const long kMaxCells = 1L << 18;

CDatasetRaster* Raster(int k)
{
    static CTvSqliteDataSource* src = [] {
        auto* s = new CTvSqliteDataSource();
        s->Create(":memory:", 0, CString());
        return s;
    }();
    static const ImgPixelFormat formats[] = {ipf24Bit, ipf8Bit, ipf16Bit, ipfLong, ipfFloat, ipfDouble};
    static CDatasetRaster* rasters[6] = {};
    if (!rasters[k]) {
        CArray<PALETTEENTRY, PALETTEENTRY> none;
        const auto type = formats[k] == ipf24Bit || formats[k] == ipf8Bit ? CElemDatasetInfo::Image
                                                                          : CElemDatasetInfo::Grid;
        CString name;
        name.Format("R%d", k);
        rasters[k] = src->CreateDatasetRaster(name, type, none, formats[k], 8, 8, 4, 0, CElemDataEnc::encNone);
        if (rasters[k])
            rasters[k]->SetGeoReference(CRect2D(0, 8, 8, 0));
    }
    return rasters[k];
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

// Reads every row of a file the reader could open.
void ReadRows(CImgFile& img, const std::string& path)
{
    if (!img.OpenForRead(CString(path.c_str())) || !img.LoadImageA())
        return;
    if (img.GetWidth() <= 0 || img.GetHeight() <= 0 || img.GetWidth() * img.GetHeight() > kMaxCells)
        return;
    CImgScanLine line;
    for (long r = 0; r < img.GetHeight(); ++r)
        img.ReadScanLine(r, line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tvfuzz::Input in(data, size);
    const uint8_t choice = in.Byte();
    const int kind = choice % 11;
    std::string sides[3];
    for (std::string& s : sides)
        s = in.Take(static_cast<size_t>(in.Byte()) * 4);
    const std::string body = in.Rest();

    char dirName[] = "/tmp/tvcore-fuzz-image-XXXXXX";
    if (!::mkdtemp(dirName))
        return 0;
    const std::string dir = dirName;
    static const char* const names[] = {"f.tif", "f.bmp", "f.bil", "f.dem", "grid/w001001.adf", "f.asc",
                                        "f.raw", "f.band", "f.tfw", "f.qdw", "f.dom"};
    const std::string file = dir + "/" + names[kind];
    if (kind == 4) {
        std::filesystem::create_directories(dir + "/grid");
        WriteFile(dir + "/grid/hdr.adf", sides[0]);
        WriteFile(dir + "/grid/dblbnd.adf", sides[1]);
        WriteFile(dir + "/grid/w001001x.adf", sides[2]);
        // The statistics file GDAL looks for first: minimum 0, maximum 100,
        // mean 50, deviation 1 (big-endian doubles); not taken from the input.
        static const char stats[32] = {0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0x59, 0, 0, 0, 0, 0, 0,
                                       0x40, 0x49, 0, 0, 0, 0, 0, 0, 0x3f, static_cast<char>(0xf0), 0, 0, 0, 0, 0, 0};
        WriteFile(dir + "/grid/sta.adf", std::string(stats, sizeof stats));
    } else if (kind == 2) {
        WriteFile(dir + "/f.hdr", sides[0]);
    } else if (kind == 6) {
        WriteFile(dir + "/f.ifo", sides[0]);
    }
    WriteFile(file, body);

    CDatasetRaster* target = Raster((choice / 11) % 6);
    const CRect2D whole(0, 8, 8, 0);
    switch (kind) {
    case 0: {
        CImgFileTiff img;
        ReadRows(img, file);
        break;
    }
    case 1: {
        CImgFileBmp img;
        ReadRows(img, file);
        break;
    }
    case 2: {
        CImgFileBILGrid img;
        ReadRows(img, file);
        break;
    }
    case 3: {
        CImgFileUSGrid img;
        ReadRows(img, file);
        break;
    }
    case 4: {
        CImgFileArcGrd img;
        ReadRows(img, dir + "/grid");
        break;
    }
    default: break;
    }
    static const FileType types[] = {ftTIFF, ftBMP, ftBILGrid, ftUSGrid, ftArcGrid, ftAsciiGrid, ftRawImage};
    if (target && kind <= 6) {
        const std::string path = kind == 4 ? dir + "/grid" : file;
        const int result = target->Append(CString(path.c_str()), whole, types[kind], 0);
        tvfuzz::Check(result == 1 || result == 0 || result == -4);
        target->ReleaseAllBlock();
    } else if (kind == 7) {
        if (CDatasetRaster* image = Raster(0)) {
            const CDatasetRaster::BandType raw = CDatasetRaster::btRawByte;
            const int band = (choice / 11) % 3;
            if (band == 0)
                image->SetRedBand(CString(file.c_str()), raw);
            else if (band == 1)
                image->SetGreenBand(CString(file.c_str()), raw);
            else
                image->SetBlueBand(CString(file.c_str()), raw);
            image->ReleaseAllBlock();
        }
    } else if (target) {
        target->SetGeoReference(whole);
        if (target->SetGeoreferenceFromFile(CString(file.c_str()))) {
            CRect2D g = target->GetGeoReference();
            tvfuzz::Check(std::isfinite(g.left) && std::isfinite(g.right) && std::isfinite(g.top) &&
                          std::isfinite(g.bottom) && g.right > g.left && g.top > g.bottom);
            tvfuzz::Check(std::isfinite(target->GetResolutionX()) && target->GetResolutionX() > 0);
            tvfuzz::Check(std::isfinite(target->GetResolutionY()) && target->GetResolutionY() > 0);
        }
    }
    std::filesystem::remove_all(dir);
    return 0;
}
