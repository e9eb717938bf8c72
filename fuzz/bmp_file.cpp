// BMP files from outside, read by CImgFileBmp row by row and appended to
// small images of an in-memory data source (the file append reads BMP files
// through it, and so does the polygon clip). Whatever the bytes, a row reads
// as its bytes or as -1, and the append answers 1, 0 or -4.
//
// Input: a byte choosing the image appended to (bit 0: 24-bit, else
// 8-bit), then the file's bytes.
#include "FuzzSupport.h"

#include "engines/sqlite/tvsqlite.h"
#include "raster/DatasetRaster.h"
#include "tvbase/ImgScanLine.h"
#include "tvimgio/ImgFileBmp.h"

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

// Larger files are read for real work, not for a fuzz run.
const long kMaxCells = 1L << 18;

CDatasetRaster* Image(int k)
{
    static CTvSqliteDataSource* src = [] {
        auto* s = new CTvSqliteDataSource();
        s->Create(":memory:", 0, CString());
        return s;
    }();
    static CDatasetRaster* images[2] = {};
    if (!images[k]) {
        CArray<PALETTEENTRY, PALETTEENTRY> none;
        images[k] = src->CreateDatasetRaster(k ? "Rgb" : "Grey", CElemDatasetInfo::Image, none,
                                             k ? ipf24Bit : ipf8Bit, 8, 8, 4, 0, CElemDataEnc::encNone);
        if (images[k])
            images[k]->SetGeoReference(CRect2D(0, 8, 8, 0));
    }
    return images[k];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tvfuzz::Input in(data, size);
    const int k = in.Byte() & 1;
    const std::string body = in.Rest();
    char name[] = "/tmp/tvcore-fuzz-bmp-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0)
        return 0;
    ::close(fd);
    const std::string file = std::string(name) + ".bmp";
    if (FILE* f = std::fopen(file.c_str(), "wb")) {
        std::fwrite(body.data(), 1, body.size(), f);
        std::fclose(f);
    }
    bool small = false;
    {
        CImgFileBmp bmp;
        if (bmp.OpenForRead(CString(file.c_str())) && bmp.LoadImageA() && bmp.GetWidth() > 0 &&
            bmp.GetHeight() > 0 && bmp.GetWidth() * bmp.GetHeight() <= kMaxCells) {
            small = true;
            tvfuzz::Check(bmp.IsTopDown() == 0 || bmp.IsTopDown() == 1);
            CImgScanLine line;
            for (long r = 0; r < bmp.GetHeight(); ++r) {
                const long n = bmp.ReadScanLine(r, line);
                tvfuzz::Check(n == -1 || (n > 0 && n <= line.GetSize() && line.GetCellCount() == bmp.GetWidth()));
            }
            tvfuzz::Check(bmp.ReadScanLine(bmp.GetHeight(), line) == -1);
        }
    }
    // The append opens what the reader opens; files the reader refuses are
    // refused alike, so only the small ones are appended.
    CDatasetRaster* image = small ? Image(k) : nullptr;
    if (image) {
        const int result = image->Append(CString(file.c_str()), CRect2D(0, 8, 8, 0), ftBMP, 0);
        tvfuzz::Check(result == 1 || result == 0 || result == -4);
        image->ReleaseAllBlock();
    }
    std::remove(file.c_str());
    std::remove(name);
    return 0;
}
