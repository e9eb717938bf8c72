// Appending a text grid or a raw image with its ".ifo" side file to small
// rasters: any bytes give 1, 0 or -4, and nothing is read or written out of
// bounds.
//
// Input: a byte choosing the kind (even: text grid, odd: raw image) and the
// dataset (its format and where the file goes), a byte giving the length of
// the ".ifo" text (raw images), then the file's bytes.
#include "FuzzSupport.h"

#include "engines/sqlite/tvsqlite.h"
#include "raster/DatasetRaster.h"

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

CDatasetRaster* Raster(int k)
{
    static CTvSqliteDataSource* src = [] {
        auto* s = new CTvSqliteDataSource();
        s->Create(":memory:", 0, CString());
        return s;
    }();
    static const ImgPixelFormat formats[] = {ipf16Bit, ipfLong, ipfFloat, ipfDouble, ipf24Bit, ipf8Bit};
    static CDatasetRaster* rasters[6] = {};
    if (!rasters[k]) {
        CArray<PALETTEENTRY, PALETTEENTRY> none;
        const auto type = formats[k] == ipf24Bit ? CElemDatasetInfo::Image : CElemDatasetInfo::Grid;
        CString name;
        name.Format("R%d", k);
        rasters[k] = src->CreateDatasetRaster(name, type, none, formats[k], 8, 8, 4, 0, CElemDataEnc::encNone);
        if (rasters[k])
            rasters[k]->SetGeoReference(CRect2D(0, 8, 8, 0));
    }
    return rasters[k];
}

std::string WriteFile(const std::string& path, const std::string& bytes)
{
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tvfuzz::Input in(data, size);
    const uint8_t choice = in.Byte();
    const bool raw = choice & 1;
    CDatasetRaster* r = Raster(raw ? 4 : (choice >> 1) % 6 == 4 ? 5 : (choice >> 1) % 6);
    if (!r)
        return 0;
    const std::string ifo = in.Take(static_cast<size_t>(in.Byte()) * 2);
    const std::string body = in.Rest();

    char dir[] = "/tmp/tvcore-fuzz-append-XXXXXX";
    if (!::mkdtemp(dir))
        return 0;
    const std::string file = WriteFile(std::string(dir) + "/f.raw", body);
    const std::string side = std::string(dir) + "/f.ifo";
    if (raw)
        WriteFile(side, ifo);
    // Offsets of -1, 0 or 1 cells, so that rows also stick out.
    const double dx = static_cast<double>((choice >> 4) % 3) - 1.0, dy = static_cast<double>((choice >> 6) % 3) - 1.0;
    const int result = r->Append(file.c_str(), CRect2D(dx, 8 - dy, 8, 0), raw ? ftRawImage : ftAsciiGrid, 0);
    tvfuzz::Check(result == 1 || result == 0 || result == -4);
    r->ReleaseAllBlock();
    std::remove(file.c_str());
    std::remove(side.c_str());
    ::rmdir(dir);
    return 0;
}
