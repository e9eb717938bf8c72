// Linking a file of any bytes to a MrSID or ECW dataset of an in-memory
// data source through the GDAL back end, then reading every block (and an
// ECW link's rows and raw file) and painting one plain and one turned view.
// Whatever the bytes, the link is made or refused (0), blocks are whole
// blocks or none, and nothing is read or written out of bounds. GDAL runs
// with all its drivers registered: the link itself opens image files only
// (no VRT, no network, no side files).
//
// Input: a byte of choices (bit 0: ECW rather than MrSID; bits 1-2: the
// file's extension, .tif, .jp2, .png, .bmp; bits 3-4: the view's angle, 0,
// 30, 90 or -45 degrees; bit 5: opacity 50), then the file's bytes.
#include "FuzzSupport.h"

#include "afx/Dc.h"
#include "engines/sqlite/tvsqlite.h"
#include "raster/DatasetRaster.h"
#include "tvbase/ImgScanLine.h"
#include "tvbase/TvOperator.h"
#include "tvgeom/TvDrawParamaters.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

// Larger images are linked but not read cell by cell in a fuzz run.
const unsigned long long kMaxCells = 1ull << 20;

CDatasetRaster* Link(bool bEcw)
{
    static CTvSqliteDataSource* src = [] {
        auto* s = new CTvSqliteDataSource();
        s->Create(":memory:", 0, CString());
        return s;
    }();
    static CDatasetRaster* links[2] = {};
    CDatasetRaster*& p = links[bEcw ? 1 : 0];
    if (!p) {
        CArray<PALETTEENTRY, PALETTEENTRY> none;
        p = src->CreateDatasetRaster(bEcw ? "Ecw" : "Sid", bEcw ? CElemDatasetInfo::ECW : CElemDatasetInfo::MrSID,
                                     none, ipf24Bit, 8, 8, 64, 0, CElemDataEnc::encNone);
    }
    return p;
}

void Paint(CDatasetRaster* p, int nAngle, long lOpacity)
{
    CDC dc;
    CBitmap bmp;
    if (!dc.CreateCompatibleDC(nullptr) || !bmp.CreateCompatibleBitmap(&dc, 64, 64))
        return;
    dc.SelectObject(&bmp);
    CTvOperator::SetGeoMapMode(&dc, MM_ISOTROPIC);
    dc.SetViewportOrg(0, 64);
    const CRect2D g = p->GetGeoReference();
    const double w = g.Width(), h = g.Height();
    if (!(w > 0.0) || !(h > 0.0))
        return;
    const double scale = 64.0 / std::max(w, h);
    p->Draw(&dc, g, CPoint(0, 0), scale, lOpacity, 0, CRect());
    if (!p->IsOpen())
        p->Open();
    CTvDrawParamaters params;
    params.ChangeLogicalBounds(CRect(0, 64, 64, 0));
    params.SetView(g.CenterPoint(), scale);
    static const double angles[4] = {0.0, 30.0, 90.0, -45.0};
    params.SetAngle(angles[nAngle & 3]);
    p->DrawECWMrSID(&dc, &params, lOpacity);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tvfuzz::Input in(data, size);
    const uint8_t choice = in.Byte();
    const std::string body = in.Rest();
    CDatasetRaster* p = Link((choice & 1) != 0);
    if (!p)
        return 0;

    char dirName[] = "/tmp/tvcore-fuzz-link-XXXXXX";
    if (!::mkdtemp(dirName))
        return 0;
    const std::string dir = dirName;
    static const char* const exts[4] = {".tif", ".jp2", ".png", ".bmp"};
    const std::string file = dir + "/f" + exts[(choice >> 1) & 3];
    if (FILE* f = std::fopen(file.c_str(), "wb")) {
        std::fwrite(body.data(), 1, body.size(), f);
        std::fclose(f);
    }

    if (!p->IsOpen())
        p->Open();
    const bool ecw = (choice & 1) != 0;
    const BOOL linked = ecw ? p->CreateECWLink(CString(file.c_str()), 0) : p->CreateMrSIDLink(CString(file.c_str()), 0);
    if (linked) {
        tvfuzz::Check(p->Width() > 0 && p->Height() > 0);
        const unsigned long long cells = static_cast<unsigned long long>(p->Width()) * p->Height();
        if (cells <= kMaxCells) {
            for (long r = 0; r < p->GetRowBlocks(); ++r)
                for (long c = 0; c < p->GetColBlocks(); ++c) {
                    CGeoImgBlock* b = nullptr;
                    if (p->GetBlockAt(r, c, b) && b) {
                        tvfuzz::Check(b->GetDataSize() == p->m_imgHeader.GetBlockBytes());
                        tvfuzz::Check(b->GetValidWidth() <= 64 && b->GetValidHeight() <= 64);
                    }
                }
            p->ReleaseAllBlock();
            if (ecw) {
                CImgScanLine line;
                for (long row = 0; row < static_cast<long>(p->Height()); ++row)
                    if (p->GetScanLine(row, line, 0))
                        tvfuzz::Check(line.GetCellCount() == static_cast<long>(p->Width()));
                p->RestoreState();
                const std::string raw = dir + "/raw.bin";
                if (!p->CreateTempFileForEcw(CString(raw.c_str())))
                    tvfuzz::Check(!std::filesystem::exists(raw));
            }
        }
        Paint(p, (choice >> 3) & 3, (choice & 0x20) ? 50 : 100);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
