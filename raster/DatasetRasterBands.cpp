// Colour bands of 24-bit images: filling one band of an image from a raw
// band file or an 8-bit raster, and building an image from three rasters.
//
// A 24-bit cell holds blue, green and red in bytes 0, 1 and 2. Every
// operation walks whole rows through the scan-line interface and touches
// only the byte of its band.
#include "raster/DatasetRaster.h"

#include "afx/TextUtf8.h"
#include "afx/Module.h"
#include "afx/WinApi.h"
#include "datamodel/TvDataSource.h"
#include "datamodel/TvWriteTransaction.h"
#include "tvbase/ImgScanLine.h"
#include "tvwidgets/TvDlgProgress.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

const UINT kImageWork = 13173;  // title of raster work

// The byte of a 24-bit cell that holds each band.
enum : int { kBlueByte = 0, kGreenByte = 1, kRedByte = 2 };

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

struct DialogCloser {
    void operator()(CTvDlgProgress* p) const
    {
        if (p->GetSafeHwnd())
            p->DestroyWindow();
        delete p;
    }
};

// A progress dialog without cancel, titled for raster work; null when it
// cannot be made.
std::unique_ptr<CTvDlgProgress, DialogCloser> OpenProgress()
{
    std::unique_ptr<CTvDlgProgress, DialogCloser> dlg(
        new CTvDlgProgress(AfxGetThread() ? AfxGetMainWnd() : nullptr));
    if (dlg->Create() != 1)
        return nullptr;
    dlg->ShowWindow(SW_SHOW);
    dlg->SetProgressPos(0);
    dlg->RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    dlg->SetTitleMessage(kImageWork);
    return dlg;
}

// Sets the position of row r of h when it moved past the last one set.
void StepProgress(CTvDlgProgress* dlg, long r, long h, int& last)
{
    if (!dlg)
        return;
    const int p = MulDiv(static_cast<int>(r + 1), 100, static_cast<int>(h));
    if (p > last) {
        last = p;
        dlg->SetProgressPos(p);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Validation
// ---------------------------------------------------------------------------
int CDatasetRaster::IsValidBandData(CString strFile)
{
    if (!GetDataSource() || GetType() != CElemDatasetInfo::Image || GetPixelFormat() != ipf24Bit)
        return 0;
    FilePtr f(tv::OpenFile(strFile, "rb"));
    if (!f)
        return 0;
    if (std::fseek(f.get(), 0, SEEK_END) != 0)
        return 0;
    const long long size = std::ftell(f.get());
    const unsigned long long want =
        static_cast<unsigned long long>(Width()) * static_cast<unsigned long long>(Height());
    return size >= 0 && static_cast<unsigned long long>(size) == want ? 1 : 0;
}

int CDatasetRaster::IsValidBandData(CDatasetRaster* pBand)
{
    if (!pBand || GetPixelFormat() != ipf24Bit || pBand->GetPixelFormat() != ipf8Bit ||
        pBand->Width() != Width() || pBand->Height() != Height())
        return 0;
    if (!IsOpen())
        Open();
    if (!pBand->IsOpen())
        pBand->Open();
    return 1;
}

// ---------------------------------------------------------------------------
// A band from a file
// ---------------------------------------------------------------------------
int CDatasetRaster::SetBandFromFile(const CString& strFile, BandType nBandType, int nByte)
{
    if (!IsValidBandData(strFile))
        return 0;
    if (!IsOpen() && !Open())
        return 0;
    if (nBandType != btRawByte)
        return 0;
    FilePtr f(tv::OpenFile(strFile, "rb"));
    if (!f)
        return 0;
    const long width = static_cast<long>(Width());
    const long height = static_cast<long>(Height());
    std::vector<unsigned char> samples(static_cast<size_t>(width));
    CImgScanLine line;
    for (long r = 0; r < height; ++r) {
        // The length was checked; a file cut short meanwhile ends the work
        // before the row is touched.
        if (std::fread(samples.data(), 1, samples.size(), f.get()) != samples.size())
            return 0;
        if (!GetScanLine(r, line, 0))
            return 0;
        BYTE* cells = line.GetData();
        for (long k = 0; k < width; ++k)
            cells[3 * k + nByte] = samples[static_cast<size_t>(k)];
        if (!SetScanLine(r, line))
            return 0;
    }
    return 1;
}

int CDatasetRaster::SetRedBand(CString strFile, BandType nBandType)
{
    return SetBandFromFile(strFile, nBandType, kRedByte);
}

int CDatasetRaster::SetGreenBand(CString strFile, BandType nBandType)
{
    return SetBandFromFile(strFile, nBandType, kGreenByte);
}

int CDatasetRaster::SetBlueBand(CString strFile, BandType nBandType)
{
    return SetBandFromFile(strFile, nBandType, kBlueByte);
}

// ---------------------------------------------------------------------------
// A band from a raster
// ---------------------------------------------------------------------------
int CDatasetRaster::SetBandFromRaster(CDatasetRaster* pBand, int nByte)
{
    if (!IsValidBandData(pBand))
        return 0;
    std::unique_ptr<CTvDlgProgress, DialogCloser> dlg = OpenProgress();
    const long width = static_cast<long>(Width());
    const long height = static_cast<long>(Height());
    CImgScanLine line, band;
    int last = -1;
    for (long r = 0; r < height; ++r) {
        // A row that cannot be read on either side is not written back.
        if (!GetScanLine(r, line, 0) || !pBand->GetScanLine(r, band, 0))
            return 0;
        BYTE* cells = line.GetData();
        const BYTE* samples = band.GetData();
        for (long k = 0; k < width; ++k)
            cells[3 * k + nByte] = samples[k];
        if (!SetScanLine(r, line))
            return 0;
        StepProgress(dlg.get(), r, height, last);
    }
    return 1;
}

int CDatasetRaster::SetRedBand(CDatasetRaster* pBand) { return SetBandFromRaster(pBand, kRedByte); }

int CDatasetRaster::SetGreenBand(CDatasetRaster* pBand) { return SetBandFromRaster(pBand, kGreenByte); }

int CDatasetRaster::SetBlueBand(CDatasetRaster* pBand) { return SetBandFromRaster(pBand, kBlueByte); }

// ---------------------------------------------------------------------------
// Band combination
// ---------------------------------------------------------------------------
int CTvDataSource::CombineBand(const CString& strName, CDatasetRaster* pRed, CDatasetRaster* pGreen,
                               CDatasetRaster* pBlue)
{
    // One transaction of the data source's own when the caller has none.
    tv::WriteTransaction trans(this);
    if (!IsAvailableDatasetName(strName, nullptr))
        return 0;
    if (!pRed || !pGreen || !pBlue)
        return 0;
    if (pRed->Width() != pGreen->Width() || pGreen->Width() != pBlue->Width() ||
        pRed->Height() != pGreen->Height() || pRed->Height() != pBlue->Height())
        return 0;
    CDatasetRaster* sources[3] = {pRed, pGreen, pBlue};
    for (CDatasetRaster* p : sources)
        if (!p->IsOpen())
            p->Open();

    const long width = static_cast<long>(pRed->Width());
    const long height = static_cast<long>(pRed->Height());
    CArray<PALETTEENTRY, PALETTEENTRY> palette;
    CDatasetRaster* pNew =
        CreateDatasetRaster(strName, CElemDatasetInfo::Image, palette, ipf24Bit, width, height, 64, 0,
                            CElemDataEnc::encNone);
    if (!pNew)
        return 0;
    const CString newName = pNew->GetName();

    CRect2D geo = pRed->GetGeoReference();
    if (geo.IsRectEmpty())
        geo = CRect2D(0.0, 0.0, static_cast<double>(width), static_cast<double>(height));
    geo.NormalizeGeoRect();
    pNew->SetGeoReference(geo);

    std::unique_ptr<CTvDlgProgress, DialogCloser> dlg = OpenProgress();
    CImgScanLine line, red, green, blue;
    int last = -1;
    for (long r = 0; r < height; ++r) {
        if (!pNew->GetScanLine(r, line, 0) || !pRed->GetScanLine(r, red, 0) || !pGreen->GetScanLine(r, green, 0) ||
            !pBlue->GetScanLine(r, blue, 0)) {
            // A source row that cannot be read leaves no half-made image.
            dlg.reset();
            DeleteDataset(newName);
            return 0;
        }
        BYTE* cells = line.GetData();
        for (long k = 0; k < width; ++k) {
            cells[3 * k + kRedByte] = static_cast<BYTE>(red.GetPixel(k) & 0xFF);
            cells[3 * k + kGreenByte] = static_cast<BYTE>(green.GetPixel(k) & 0xFF);
            cells[3 * k + kBlueByte] = static_cast<BYTE>(blue.GetPixel(k) & 0xFF);
        }
        if (!pNew->SetScanLine(r, line)) {
            dlg.reset();
            DeleteDataset(newName);
            return 0;
        }
        StepProgress(dlg.get(), r, height, last);
    }
    return 1;
}
