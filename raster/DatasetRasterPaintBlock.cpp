// Painting one cached block of a raster onto a device context.
//
// A block becomes a device-independent bitmap in one of three ways:
// - multi-band composite (both band companions set): a 24-bit composition of
//   this dataset's block (red) and the companions' blocks at the same block
//   position (green, blue);
// - grid colouring (Grid and DEM datasets): a 24-bit composition that colours
//   every cell by the colour set, unique values or value ranges;
// - images: the block's own cells with the palette or bit masks of the paint
//   header, or a 24-bit composition for a transparent background, or an
//   adjusted copy for brightness and contrast of true colour.
// The bitmap then goes to the target directly (opacity 100), through a
// memory bitmap blended with CTvEspecialFill::TransparentBitblt (any other
// opacity), or, on printers, through the printer transfers.
//
// The block's cell rows are stored top row first and are described as a
// bottom-up DIB; in the target's y-up map mode that shows the top row at the
// top. The DIB rows of a 24-bit composition are whole 32-bit words long.
#include "raster/DatasetRaster.h"
#include "raster/RasterPaintTransfer.h"

#include "afx/Dc.h"
#include "afx/WinApi.h"
#include "tvbase/TvDib.h"
#include "tvbase/TvErrorMsg.h"
#include "tvbase/TvImgToolkit.h"
#include "tvfilllib/TvEspecialFill.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using tv::paint::Bits;
using tv::paint::BlendThroughMemory;
using tv::paint::DeviceUnits;
using tv::paint::Placement;

// Bytes of the DIB headers the painter hands to the canvas.
constexpr size_t kV4Header = 108;
constexpr size_t kInfoHeader = 40;
constexpr size_t kPaletteBytes = 256 * 4;

void CatchLastError() { TvGetErrorMsgObj()->CatchLastError(); }

// Makes dst a 24-bit composition block of src: the place and size of src,
// fresh zeroed cells (black) in rows of whole 32-bit words.
BOOL MakeComposition(CGeoImgBlock& dst, const CGeoImgBlock& src)
{
    dst.Empty();
    dst.SetPixelFormat(ipf24Bit);
    dst.SetSize(src.GetHeight(), src.GetWidth());
    dst.SetRowLength(CTvDib::RowBytes24(src.GetWidth()));
    dst.SetValidSize(src.GetValidWidth(), src.GetValidHeight());
    dst.SetBlockPos(src.GetBlockRow(), src.GetBlockCol());
    dst.SetFirstCell(src.GetFirstCol(), src.GetFirstRow());
    dst.SetBounds(src.GetBounds());
    dst.SetExtra(0, src.GetExtra(0));
    dst.SetExtra(1, src.GetExtra(1));
    return dst.Init();
}

// The valid cells of a block that exist in its cell buffer.
long ValidCols(const CGeoImgBlock& b) { return std::min(b.GetValidWidth(), b.GetWidth()); }
long ValidRows(const CGeoImgBlock& b) { return std::min(b.GetValidHeight(), b.GetHeight()); }

// One byte of a band for the composite. 8-bit cells give their low byte;
// 16-bit samples are kept when the band's largest value is at most 255 and
// otherwise scaled into 0-255 by it, so the whole range of the band stays
// visible. A missing block (the companion could not give it) paints 0.
unsigned long BandSample(const CGeoImgBlock* b, long x, long y, double dMaxZ)
{
    if (!b)
        return 0;
    const unsigned long v = b->GetPixel(x, y);
    if (b->GetPixelFormat() != ipf16Bit)
        return v & 0xFF;
    if (!(dMaxZ > 255.0))
        return std::min(v, 255ul);
    const double s = std::floor(static_cast<double>(v) * 255.0 / dMaxZ + 0.5);
    return static_cast<unsigned long>(std::min(255.0, std::max(0.0, s)));
}

// Brightness then contrast of a colour value, each when not 0.
COLORREF Adjust(COLORREF c, int nBrightness, int nContrast)
{
    if (nBrightness != 0)
        c = CTvImgToolkit::Brightness(c, nBrightness);
    if (nContrast != 0)
        c = CTvImgToolkit::Contrast(c, nContrast);
    return c;
}

// The transfer of a bitmap at opacity 100: printers get the rows reversed
// and stretched in device units, screens a straight stretch (through the
// mask when there is one).
void TransferDirect(CDC* pDC, const Bits& bits, const Placement& p, long nRowBytes, long nRows)
{
    if (pDC->IsPrinting()) {
        // Rows SY .. SY + SH - 1 in reverse order, in place of the same rows.
        std::vector<BYTE> reversed(static_cast<size_t>(nRowBytes) * static_cast<size_t>(nRows), 0);
        for (int k = 0; k < p.SH; ++k) {
            const long from = p.SY + p.SH - 1 - k, to = p.SY + k;
            if (from < 0 || from >= nRows || to < 0 || to >= nRows)
                continue;
            std::memcpy(&reversed[static_cast<size_t>(to) * static_cast<size_t>(nRowBytes)],
                        bits.data + static_cast<size_t>(from) * static_cast<size_t>(nRowBytes),
                        static_cast<size_t>(nRowBytes));
        }
        CPoint corner(p.X, p.Y + p.DH - 3);
        CSize size(p.DW, p.DH);
        pDC->LPtoDP(&corner);
        pDC->LPtoDP(&size);
        DeviceUnits device(pDC);
        if (pDC->StretchDIBits(corner.x, corner.y, size.cx, size.cy, p.SX, p.SY, p.SW, p.SH, reversed.data(), bits.bmi,
                               DIB_RGB_COLORS, SRCCOPY) == 0)
            CatchLastError();
        return;
    }
    if (bits.mask) {
        if (pDC->StretchDIBits(p.X, p.Y, p.DW, p.DH, p.SX, p.SY, p.SW, p.SH, bits.mask, bits.maskBmi, DIB_RGB_COLORS,
                               SRCAND) == 0)
            CatchLastError();
        if (pDC->StretchDIBits(p.X, p.Y, p.DW, p.DH, p.SX, p.SY, p.SW, p.SH, bits.data, bits.bmi, DIB_RGB_COLORS,
                               SRCPAINT) == 0)
            CatchLastError();
        return;
    }
    if (pDC->StretchDIBits(p.X, p.Y, p.DW, p.DH, p.SX, p.SY, p.SW, p.SH, bits.data, bits.bmi, DIB_RGB_COLORS,
                           SRCCOPY) == 0)
        CatchLastError();
}

// Printers: a block with far more source bits than destination pixels is
// first reduced with HALFTONE into a bitmap of the destination size. FALSE
// when the path does not apply or fails, so that the general transfer
// follows.
bool TransferHalftone(CDC* pDC, const Bits& bits, int nBitCount, const Placement& p, long lOpacity)
{
    if (!pDC->IsPrinting() || p.DW <= 0 || p.DH <= 0)
        return false;
    if (static_cast<double>(nBitCount) * p.SW * p.SH <= 64.0 * p.DW * p.DH)
        return false;
    CDC mem;
    CBitmap bmp;
    if (!mem.CreateCompatibleDC(pDC) || !bmp.CreateCompatibleBitmap(pDC, p.DW, p.DH))
        return false;
    CBitmap* pOld = mem.SelectObject(&bmp);
    mem.SetStretchBltMode(HALFTONE);
    bool ok = mem.StretchDIBits(0, 0, p.DW, p.DH, p.SX, p.SY, p.SW, p.SH, bits.data, bits.bmi, DIB_RGB_COLORS,
                                SRCCOPY) != 0;
    if (ok) {
        if (lOpacity == 100) {
            ok = pDC->BitBlt(p.X, p.Y, p.DW, p.DH, &mem, 0, 0, SRCCOPY) != FALSE;
        } else {
            // The bitmap holds the block's bottom row first; blending copies
            // rows as they are, so turn it upright first.
            CBitmap upright;
            if (upright.CreateCompatibleBitmap(pDC, p.DW, p.DH)) {
                for (int y = 0; y < p.DH; ++y)
                    std::memcpy(upright.Pixels() + static_cast<size_t>(y) * p.DW,
                                bmp.Pixels() + static_cast<size_t>(p.DH - 1 - y) * p.DW, static_cast<size_t>(p.DW) * 4);
                CPoint corner(p.X, p.Y);
                pDC->LPtoDP(&corner);
                DeviceUnits device(pDC);
                ok = CTvEspecialFill::TransparentBitblt(pDC, &upright, corner.x, corner.y - p.DH, p.DW, p.DH,
                                                        lOpacity) != FALSE;
            } else {
                ok = false;
            }
        }
    }
    mem.SelectObject(pOld);
    return ok;
}

}  // namespace

void CDatasetRaster::PaintBlock(CGeoImgBlock* pBlock, CDC* pDC, long lOpacity)
{
    if (!pBlock || !pDC || !pDC->GetSafeHdc() || !pBlock->HasData())
        return;

    // ---- geometry: the cells of the block that are in the raster and the view
    CRect cells(static_cast<int>(pBlock->GetFirstCol()), static_cast<int>(pBlock->GetFirstRow()),
                static_cast<int>(pBlock->GetFirstCol() + pBlock->GetValidWidth()),
                static_cast<int>(pBlock->GetFirstRow() + pBlock->GetValidHeight()));
    CRect raster(0, 0, static_cast<int>(Width()), static_cast<int>(Height()));
    CRect view = m_rcDrawPixels;
    cells.NormalizeRect();
    raster.NormalizeRect();
    view.NormalizeRect();
    CRect r;
    if (!r.IntersectRect(cells, raster) || !r.IntersectRect(r, view))
        return;

    BITMAPV4HEADER& hdr = *reinterpret_cast<BITMAPV4HEADER*>(m_bmiPaint);
    hdr.bV4Width = static_cast<LONG>(pBlock->GetWidth());
    hdr.bV4Height = static_cast<LONG>(ValidRows(*pBlock));

    const double rx = m_ptCellToDevice.x, ry = m_ptCellToDevice.y;
    Placement p;
    p.X = static_cast<int>((r.left - m_rcViewImage.left) * rx) + m_ptViewOrigin.x;
    // m_rcViewDevice.top already holds the view origin's y.
    p.Y = static_cast<int>(std::ceil(m_rcViewDevice.top - (r.bottom - m_rcViewImage.top) * ry)) + 2;
    p.DW = static_cast<int>(std::ceil(r.Width() * rx)) + 2;
    p.DH = static_cast<int>(std::ceil(r.Height() * ry)) + 2;
    p.SX = r.left - static_cast<int>(pBlock->GetFirstCol());
    p.SY = r.top - static_cast<int>(pBlock->GetFirstRow());
    p.SW = r.Width();
    p.SH = r.Height();

    const bool printing = pDC->IsPrinting() != FALSE;
    const CElemDatasetInfo::Type type = GetType();
    const long cols = ValidCols(*pBlock), rows = ValidRows(*pBlock);

    // ---- multi-band composite and grid colouring: 24-bit compositions
    if ((m_pBandDatasets[0] && m_pBandDatasets[1]) || type == CElemDatasetInfo::Grid ||
        type == CElemDatasetInfo::DEM) {
        if (!m_pScratchBlock)
            m_pScratchBlock = new CGeoImgBlock;
        CGeoImgBlock& scratch = *m_pScratchBlock;
        std::unique_ptr<CGeoImgBlock> mask;

        if (m_pBandDatasets[0] && m_pBandDatasets[1]) {
            const ImgPixelFormat f = pBlock->GetPixelFormat();
            if (f != ipf8Bit && f != ipf16Bit)
                return;
            if (!MakeComposition(scratch, *pBlock))
                return;
            const CGeoImgBlock* band[3] = {pBlock, nullptr, nullptr};
            double maxZ[3] = {0, 0, 0};
            for (int i = 0; i < 2; ++i) {
                CDatasetRaster* b = m_pBandDatasets[i];
                if (!b->IsOpen())
                    b->Open();
                CGeoImgBlock* got = nullptr;
                if (b->IsOpen() && b->GetBlockAt(pBlock->GetBlockRow(), pBlock->GetBlockCol(), got) && got &&
                    got->HasData())
                    band[i + 1] = got;
            }
            for (int i = 0; i < 3; ++i)
                if (band[i] && band[i]->GetPixelFormat() == ipf16Bit)
                    maxZ[i] = i == 0 ? GetMaxZ() : m_pBandDatasets[i - 1]->GetMaxZ();
            for (long y = 0; y < rows; ++y)
                for (long x = 0; x < cols; ++x) {
                    const unsigned long s1 = BandSample(band[0], x, y, maxZ[0]),
                                        s2 = BandSample(band[1], x, y, maxZ[1]),
                                        s3 = BandSample(band[2], x, y, maxZ[2]);
                    scratch.SetPixel(x, y, s1 | s2 << 8 | s3 << 16);
                }
        } else {
            if (!MakeComposition(scratch, *pBlock))
                return;
            const int count = m_pGridColors ? static_cast<int>(m_pGridColors->GetSize()) : 0;
            auto colorAt = [&](long i) -> int32_t {
                if (i < 0 || i >= count)
                    return static_cast<int32_t>(m_clrGridDefault);
                return static_cast<int32_t>(m_pGridColors->GetAt(static_cast<int>(i)));
            };
            for (long y = 0; y < rows; ++y)
                for (long x = 0; x < cols; ++x) {
                    const double v = pBlock->GetValue(x, y);
                    int32_t color;
                    bool noValueCell = false;
                    if (IsNoValueCell(v) || std::fabs(v - m_dGridTranspData) <= m_dGridTolerance) {
                        color = static_cast<int32_t>(m_clrNoValue);
                        noValueCell = true;
                    } else if (m_nGridColorMode == 0) {
                        color = static_cast<int32_t>(m_gridColorset.GetColor(v));
                    } else if (m_nGridColorMode == 1) {
                        // The integer part of the value among the unique values.
                        const bool inRange = std::fabs(v) < 2147483648.0;
                        const int key = inRange ? static_cast<int>(std::trunc(v)) : 0;
                        long found = -1;
                        const int n = m_pGridValues && inRange ? static_cast<int>(m_pGridValues->GetSize()) : 0;
                        for (int i = 0; i < n && found < 0; ++i)
                            if (m_pGridValues->GetAt(i) == key)
                                found = i;
                        color = found >= 0 ? colorAt(found) : static_cast<int32_t>(m_clrGridDefault);
                    } else if (m_nGridColorMode == 2) {
                        // Ranges: a value at a break belongs to the range above it.
                        long lo = 0, hi = m_pGridBreaks ? static_cast<long>(m_pGridBreaks->GetSize()) - 1 : -1;
                        while (hi >= lo) {
                            const long mid = (lo + hi) / 2;
                            if (v < m_pGridBreaks->GetAt(static_cast<int>(mid)))
                                hi = mid - 1;
                            else
                                lo = mid + 1;
                        }
                        color = colorAt(lo);
                    } else {
                        color = static_cast<int32_t>(m_clrGridDefault);
                    }
                    if (color >= 0) {
                        COLORREF c = static_cast<COLORREF>(color);
                        if (!(noValueCell || c == static_cast<COLORREF>(m_clrNoValue)))
                            c = Adjust(c, m_nBrightness, m_nContrast);
                        scratch.SetPixel(x, y, c);
                    } else if (printing) {
                        scratch.SetPixel(x, y, 0xFFFFFF);
                    } else {
                        scratch.SetPixel(x, y, 0);
                        if (!mask) {
                            mask.reset(new CGeoImgBlock);
                            if (!MakeComposition(*mask, *pBlock))
                                return;
                        }
                        mask->SetPixel(x, y, 0xFFFFFF);
                    }
                }
        }

        hdr.bV4V4Compression = BI_RGB;
        hdr.bV4BitCount = 24;
        const BITMAPINFO* bmi = reinterpret_cast<const BITMAPINFO*>(m_bmiPaint);
        Bits bits{scratch.GetData(), bmi, mask ? mask->GetData() : nullptr, mask ? bmi : nullptr};

        // A composite shrunk for a printer: reduced to the destination size
        // and set unstretched.
        if (m_pBandDatasets[0] && m_pBandDatasets[1] && printing && p.DW < p.SW && p.DH < p.SH) {
            const long stride = CTvDib::RowBytes24(p.DW);
            std::vector<BYTE> shrunk(static_cast<size_t>(stride) * static_cast<size_t>(p.DH));
            const BYTE* first = scratch.GetData() + static_cast<size_t>(p.SY) * static_cast<size_t>(scratch.GetRowLength()) +
                                static_cast<size_t>(p.SX) * 3;
            if (!CTvDib::ShrinkData(first, p.SW, p.SH, shrunk.data(), p.DW, p.DH, scratch.GetRowLength()))
                return;
            // Its own header: the reduced size, rows of whole words, top row
            // first as the block's rows are.
            std::vector<BYTE> own(m_bmiPaint, m_bmiPaint + kV4Header + kPaletteBytes);
            BITMAPV4HEADER& h = *reinterpret_cast<BITMAPV4HEADER*>(own.data());
            h.bV4Width = p.DW;
            h.bV4Height = -p.DH;
            h.bV4SizeImage = static_cast<DWORD>(shrunk.size());
            hdr.bV4SizeImage = h.bV4SizeImage;
            Bits small{shrunk.data(), reinterpret_cast<const BITMAPINFO*>(own.data()), nullptr, nullptr};
            if (lOpacity == 100) {
                // The reduced rows run top row first from the destination's
                // upper-left corner, in device pixels.
                CPoint corner(p.X, p.Y + p.DH);
                pDC->LPtoDP(&corner);
                DeviceUnits device(pDC);
                if (pDC->SetDIBitsToDevice(corner.x, corner.y, static_cast<DWORD>(p.DW), static_cast<DWORD>(p.DH), 0, 0,
                                           0, static_cast<UINT>(p.DH), small.data, small.bmi, DIB_RGB_COLORS) == 0)
                    CatchLastError();
            } else {
                BlendThroughMemory(pDC, small, p, lOpacity, false, true);
            }
            return;
        }

        if (lOpacity == 100)
            TransferDirect(pDC, bits, p, scratch.GetRowLength(), scratch.GetHeight());
        else
            BlendThroughMemory(pDC, bits, p, lOpacity, false, false);
        return;
    }

    // ---- images
    // The header: the long one, or a 40-byte copy where the short form is in
    // use. Bit masks of a 16-bit header move into the first three palette
    // words of the copy, where a 40-byte header carries them.
    alignas(DWORD) BYTE shortHeader[kInfoHeader + kPaletteBytes];
    bool bShortHeader = false;
    auto makeShortHeader = [&]() {
        std::memcpy(shortHeader, m_bmiPaint, kInfoHeader);
        std::memcpy(shortHeader + kInfoHeader, m_bmiPaint + kV4Header, kPaletteBytes);
        BITMAPINFOHEADER& h = *reinterpret_cast<BITMAPINFOHEADER*>(shortHeader);
        h.biSize = static_cast<DWORD>(kInfoHeader);
        if (h.biCompression == BI_BITFIELDS)
            std::memcpy(shortHeader + kInfoHeader, &hdr.bV4RedMask, 3 * sizeof(DWORD));
        bShortHeader = true;
    };
    if (m_bUseInfoHeader)
        makeShortHeader();
    auto header = [&]() -> const BITMAPINFO* {
        return reinterpret_cast<const BITMAPINFO*>(bShortHeader ? shortHeader : m_bmiPaint);
    };

    std::unique_ptr<CGeoImgBlock> mask;
    const BYTE* data = pBlock->GetData();
    long rowBytes = pBlock->GetRowLength(), nRows = pBlock->GetHeight();
    int bitCount = CTvImgToolkit::BitCount(pBlock->GetPixelFormat());
    std::vector<BYTE> packed;

    if (m_clrNoValue < 0 && m_pScratchBlock && !printing) {
        // Transparent background: pixels within the tolerance of the
        // background colour in all three channels show the target.
        CGeoImgBlock& scratch = *m_pScratchBlock;
        mask.reset(new CGeoImgBlock);
        if (!MakeComposition(scratch, *pBlock) || !MakeComposition(*mask, *pBlock))
            return;
        const COLORREF back = m_imgHeader.GetBackColor();
        const int tol = m_nTransparentTolerance;
        auto near = [tol](COLORREF a, COLORREF b, int shift) {
            return std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) <= tol;
        };
        for (long y = 0; y < rows; ++y)
            for (long x = 0; x < cols; ++x) {
                const COLORREF c = static_cast<COLORREF>(ImageIndexToColor(static_cast<long>(pBlock->GetPixel(x, y))));
                if (near(c, back, 0) && near(c, back, 8) && near(c, back, 16)) {
                    mask->SetPixel(x, y, 0xFFFFFF);
                    scratch.SetPixel(x, y, 0);
                } else {
                    scratch.SetPixel(x, y, Adjust(c, m_nBrightness, m_nContrast));
                }
            }
        if (!bShortHeader)
            makeShortHeader();
        BITMAPINFOHEADER& h = *reinterpret_cast<BITMAPINFOHEADER*>(shortHeader);
        h.biCompression = BI_RGB;
        h.biBitCount = 24;
        data = scratch.GetData();
        rowBytes = scratch.GetRowLength();
        nRows = scratch.GetHeight();
        bitCount = 24;
    } else if (CTvImgToolkit::BitCount(GetPixelFormat()) > 8 && (m_nBrightness != 0 || m_nContrast != 0) &&
               m_pScratchBlock) {
        // Adjusted true colour: a copy of the block's cells.
        CGeoImgBlock& scratch = *m_pScratchBlock;
        scratch.Empty();
        scratch.SetPixelFormat(pBlock->GetPixelFormat());
        scratch.SetRowLength(pBlock->GetRowLength());
        scratch.SetSize(pBlock->GetHeight(), pBlock->GetWidth());
        scratch.SetValidSize(pBlock->GetValidWidth(), pBlock->GetValidHeight());
        scratch.SetExtra(1, pBlock->GetExtra(1));
        if (!scratch.Init())
            return;
        std::memcpy(scratch.GetData(), pBlock->GetData(), static_cast<size_t>(pBlock->GetDataSize()));
        scratch.Brightness(m_nBrightness, m_clrNoValue);
        scratch.Contrast(m_nContrast, m_clrNoValue);
        data = scratch.GetData();
    }

    // The canvas reads DIB rows of whole 32-bit words; a block whose rows are
    // shorter (small blocks of narrow cells) is repacked.
    const long dibRow = CTvImgToolkit::AlignWidth(bitCount == 24 ? ipf24Bit : pBlock->GetPixelFormat(),
                                                  header()->bmiHeader.biWidth);
    if (dibRow > 0 && dibRow != rowBytes && !mask) {
        packed.assign(static_cast<size_t>(dibRow) * static_cast<size_t>(nRows), 0);
        const size_t n = static_cast<size_t>(std::min(dibRow, rowBytes));
        for (long y = 0; y < nRows; ++y)
            std::memcpy(&packed[static_cast<size_t>(y) * static_cast<size_t>(dibRow)],
                        data + static_cast<size_t>(y) * static_cast<size_t>(rowBytes), n);
        data = packed.data();
        rowBytes = dibRow;
    }

    Bits bits{data, header(), mask ? mask->GetData() : nullptr, header()};
    if (TransferHalftone(pDC, bits, bitCount, p, lOpacity))
        return;
    if (lOpacity == 100)
        TransferDirect(pDC, bits, p, rowBytes, nRows);
    else
        BlendThroughMemory(pDC, bits, p, lOpacity, true, false);
}
