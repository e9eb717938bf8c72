// Import of three bands of an Erdas IMG file as a new 24-bit image.
//
// The file is read band by band and row by row; the three chosen bands
// become the red, green and blue bytes of the new image's cells. Every
// check that can fail is made before the dataset is created (the band
// handles are loaded first), and a row that cannot be read or written
// afterwards removes the new dataset again, so a failed import leaves
// nothing behind.
#include "datamodel/TvDataSource.h"

#include "afx/WinApi.h"
#include "datamodel/TvWriteTransaction.h"
#include "raster/DatasetRaster.h"
#include "tvbase/ImgScanLine.h"
#include "tvimgio/ImgFileImg.h"
#include "tvwidgets/TvDlgProgress.h"

#include <memory>

namespace {

const long kBlockSize = 256;

struct DialogCloser {
    void operator()(CTvDlgProgress* p) const
    {
        if (p->GetSafeHwnd())
            p->DestroyWindow();
        delete p;
    }
};

}  // namespace

int CTvDataSource::ImportErdasImage(const CString& strFile, const CString& strName, CRect2D rcGeoRef,
                                    int nRedBand, int nGreenBand, int nBlueBand, CElemDataEnc::encType nEncType,
                                    int bShowProgress)
{
    // One transaction of the data source's own when the caller has none.
    tv::WriteTransaction trans(this);
    if (nRedBand < 1 || nGreenBand < 1 || nBlueBand < 1)
        return 0;
    CImgFileImg reader;
    if (!reader.OpenForRead(strFile) || !reader.LoadImageA(0))
        return 0;

    std::unique_ptr<CTvDlgProgress, DialogCloser> dlg;
    if (bShowProgress) {
        dlg.reset(new CTvDlgProgress(nullptr));
        dlg->Create(1);
        dlg->ShowWindow(SW_SHOW);
        dlg->SetTitleMessage(CString("Importing Erdas image file..."));
        dlg->SetProgressPos(0);
        dlg->RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    }

    const long width = reader.GetWidth();
    const long height = reader.GetHeight();
    CRect2D geo = rcGeoRef;
    if (rcGeoRef.IsRectNull() && !reader.GetMapExtent(geo))
        geo = CRect2D(0.0, static_cast<double>(height), static_cast<double>(width), 0.0);

    const int bands = reader.GetBandCount();
    if (bands < 3 || nRedBand > bands || nGreenBand > bands || nBlueBand > bands ||
        reader.GetPixelFormat() != ipf8Bit)
        return 0;
    // Every chosen band must be of 8-bit samples, not only the first.
    HFABand* pBlue = nullptr;
    HFABand* pGreen = nullptr;
    HFABand* pRed = nullptr;
    if (!reader.LoadBandImg(nBlueBand - 1, pBlue) || !reader.LoadBandImg(nGreenBand - 1, pGreen) ||
        !reader.LoadBandImg(nRedBand - 1, pRed))
        return 0;
    if (pBlue->GetPixelFormat() != ipf8Bit || pGreen->GetPixelFormat() != ipf8Bit ||
        pRed->GetPixelFormat() != ipf8Bit)
        return 0;

    CArray<PALETTEENTRY, PALETTEENTRY> palette;
    CDatasetRaster* pNew = CreateDatasetRaster(strName, CElemDatasetInfo::Image, palette, ipf24Bit, width, height,
                                               kBlockSize, 0, nEncType);
    if (!pNew)
        return 0;
    const CString newName = pNew->GetName();

    CImgScanLine red(ipf8Bit, width, 3), green(ipf8Bit, width, 3), blue(ipf8Bit, width, 3);
    CImgScanLine out(ipf24Bit, width, 3);
    const int blockCols = static_cast<int>((width + kBlockSize - 1) / kBlockSize);
    for (long i = 0; i < height; ++i) {
        if (i == 0 || i % kBlockSize == 0) {
            pNew->ReleaseAllBlock();
            pNew->CacheByBlock(0, static_cast<int>(i / kBlockSize), blockCols, 1, 1);
        }
        // A row the file cannot deliver fails the import instead of
        // repeating the previous row's samples.
        bool ok = reader.ReadScanLine(i, red, pRed) >= 0 && reader.ReadScanLine(i, green, pGreen) >= 0 &&
                  reader.ReadScanLine(i, blue, pBlue) >= 0;
        if (ok) {
            BYTE* cells = out.GetData();
            const BYTE* r = red.GetData();
            const BYTE* g = green.GetData();
            const BYTE* b = blue.GetData();
            for (long k = 0; k < width; ++k) {
                cells[3 * k] = b[k];
                cells[3 * k + 1] = g[k];
                cells[3 * k + 2] = r[k];
            }
            ok = pNew->SetScanLine(i, out) != FALSE;
        }
        if (!ok) {
            dlg.reset();
            reader.Close();
            DeleteDataset(newName);
            return 0;
        }
        if (dlg && i % 50 == 0) {
            CString msg;
            msg.Format("(%ld/%ld) has been transed", i, height);
            dlg->SetProgressPos(static_cast<int>(static_cast<long long>(i) * 100 / height));
            dlg->FormatMessageA(msg);
        }
    }
    pNew->ReleaseAllBlock();
    if (pNew->GetFailedSaveCount() != 0) {
        // Blocks the engine could not store are lost.
        dlg.reset();
        reader.Close();
        DeleteDataset(newName);
        return 0;
    }
    pNew->SetGeoReference(geo);
    pNew->SaveInfo();
    return 1;
}
