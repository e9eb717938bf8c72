// Drawing a raster dataset into a device context: the view mapping, the
// choice of a pyramid level, the DIB description, the clip polygon, opacity
// blending through a memory bitmap and the walk over the visible blocks.
#include "raster/DatasetRaster.h"

#include "afx/Dc.h"
#include "tvbase/TvImgToolkit.h"
#include "tvbase/TvNumeric.h"
#include "tvbase/TvOperator.h"
#include "tvbase/TvToolkit.h"
#include "tvfilllib/TvEspecialFill.h"
#include "tvgeom/TvSpatialOperators.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Cell positions are kept within this bound so that differences of them
// cannot overflow however far a view lies from the raster.
const double kCellBound = 1073741824.0;

int ClampedFloor(double d) { return tv::FloorToInt(std::max(-kCellBound, std::min(kCellBound, d))); }
int ClampedCeil(double d) { return tv::CeilToInt(std::max(-kCellBound, std::min(kCellBound, d))); }

CDatasetRaster* LevelOf(CDatasetRaster* p, int i)
{
    if (!p || i < 0 || i >= p->GetPyramidDatasets()->GetSize())
        return nullptr;
    return dynamic_cast<CDatasetRaster*>(p->GetPyramidDatasets()->GetAt(i));
}

// The coordinate settings of a context, saved around a switch to device
// units and restored afterwards.
struct MapState {
    int nMode;
    CPoint winOrg, vpOrg;
    CSize winExt, vpExt;
};

MapState SaveMap(const CDC* p) { return {p->GetMapMode(), p->GetWindowOrg(), p->GetViewportOrg(), p->GetWindowExt(), p->GetViewportExt()}; }

void RestoreMap(CDC* p, const MapState& s)
{
    p->SetMapMode(s.nMode);
    p->SetWindowExt(s.winExt);
    p->SetViewportExt(s.vpExt);
    p->SetWindowOrg(s.winOrg);
    p->SetViewportOrg(s.vpOrg);
}

// A rectangle of logical units in device pixels, normalised.
CRect ToDeviceRect(const CDC* p, const CRect& rc)
{
    CRect d = rc;
    p->LPtoDP(&d);
    d.NormalizeRect();
    return d;
}

DWORD PaletteWord(const PALETTEENTRY& e)
{
    DWORD w;
    std::memcpy(&w, &e, 4);
    return w;
}

}  // namespace

// ---------------------------------------------------------------------------
// Draw and the level choice
// ---------------------------------------------------------------------------
BOOL CDatasetRaster::Draw(CDC* pDC, CRect2D rcView, CPoint ptOrigin, double dScale, long lOpacity, int nFlag,
                          CRect /*rcIgnored*/)
{
    if (!pDC)
        return 0;
    if (!IsOpen())
        Open();
    if (!IsOpen())
        return 0;

    if (!MapView(rcView, rcView, ptOrigin, dScale))
        return 0;

    const CElemDatasetInfo::Type type = GetType();
    if (type == CElemDatasetInfo::MrSID) {
        PaintMrSID(pDC, lOpacity, nFlag);
    } else if (type == CElemDatasetInfo::ECW) {
        PaintECW(pDC, lOpacity, nFlag);
        Close();  // the linked file stays open only while it is painted
    } else {
        const int nLevel = ChoosePyramidLevel(pDC);
        if (nLevel >= 0)
            return DrawPyramidLevel(nLevel, pDC, rcView, ptOrigin, dScale, lOpacity, nFlag);
        Paint(pDC, lOpacity, nFlag);
    }
    return 1;
}

bool CDatasetRaster::MapView(const CRect2D& rcArea, const CRect2D& rcView, CPoint ptOrigin, double dScale)
{
    m_rcView = rcView;
    m_ptViewOrigin = ptOrigin;
    m_dViewScale = dScale;
    if (!m_bGeoRefPrepared || m_rcGeoRefCache.IsRectEmpty())
        PrepareGeoRefrence();
    const CRect2D& g = m_rcGeoRefCache;
    const double cx = m_ptResolution.x, cy = m_ptResolution.y;
    if (!(cx > 0.0) || !(cy > 0.0))
        return false;  // a raster without cells
    const double h = static_cast<double>(Height());

    m_rcViewImage.left = (rcArea.left - g.left) / cx;
    m_rcViewImage.right = (rcArea.right - g.left) / cx;
    m_rcViewImage.top = h - (rcArea.top - g.bottom) / cy;
    m_rcViewImage.bottom = h - (rcArea.bottom - g.bottom) / cy;

    const double viewW = std::fabs(rcView.Width()), viewH = std::fabs(rcView.Height());
    m_rcViewDevice.left = ptOrigin.x;
    m_rcViewDevice.bottom = ptOrigin.y;
    m_rcViewDevice.right = ptOrigin.x + viewW * dScale;
    m_rcViewDevice.top = ptOrigin.y + viewH * dScale;

    const double imgW = std::fabs(m_rcViewImage.right - m_rcViewImage.left);
    const double imgH = std::fabs(m_rcViewImage.bottom - m_rcViewImage.top);
    if (!(imgW >= 1.0) || !(imgH >= 1.0))
        return false;

    const double devW = std::fabs(m_rcViewDevice.right - m_rcViewDevice.left);
    const double devH = std::fabs(m_rcViewDevice.top - m_rcViewDevice.bottom);
    m_ptCellToDevice.x = devW / imgW;
    m_ptCellToDevice.y = devH / imgH;
    const double cellsLeft = std::floor(m_rcViewImage.left), cellsTop = std::floor(m_rcViewImage.top);
    m_rcDrawPixels = CRect(ClampedFloor(m_rcViewImage.left), ClampedFloor(m_rcViewImage.top),
                           ClampedCeil(m_rcViewImage.right), ClampedCeil(m_rcViewImage.bottom));
    m_ptCellOffset.x = tv::RoundHalfAway((m_rcViewImage.left - cellsLeft) * m_ptCellToDevice.x);
    m_ptCellOffset.y = tv::RoundHalfAway((m_rcViewImage.top - cellsTop) * m_ptCellToDevice.y);
    return true;
}

int CDatasetRaster::ChoosePyramidLevel(CDC* pDC)
{
    const int nLevels = static_cast<int>(m_pyramidDatasets.GetSize());
    const double cells = std::fabs(m_rcViewImage.right - m_rcViewImage.left);  // the view's width in cells
    if (nLevels <= 0 || !(cells > 0.0))
        return -1;
    // The view's width in device pixels: logical units converted by the
    // target, or one and a half logical units per pixel on a printer.
    int64_t w = tv::TruncateToInt64(std::fabs(m_rcView.Width()) * m_dViewScale);
    if (pDC->IsPrinting()) {
        w = tv::TruncateToInt64(static_cast<double>(w) * 1.5);
    } else {
        SIZE sz{static_cast<LONG>(std::min<int64_t>(w, INT_MAX)), 0};
        pDC->LPtoDP(&sz);
        w = std::abs(static_cast<int64_t>(sz.cx));
    }
    // log2 of the cells per device pixel: below 1 the full resolution is
    // drawn, from 1 on level index log2 - 1, capped at the last level.
    int nIndex;
    if (w <= 0) {
        nIndex = nLevels - 1;
    } else {
        const double level = std::log(cells / static_cast<double>(w)) / std::log(2.0);
        if (!(level >= 1.0))
            return -1;
        nIndex = level - 1.0 >= nLevels - 1 ? nLevels - 1 : static_cast<int>(level) - 1;
    }
    // Band companions draw at the same index, so the level must exist for
    // every band: the deepest level they all have, or none.
    for (CDatasetRaster* pBand : m_pBandDatasets) {
        if (!pBand)
            continue;
        if (!pBand->IsOpen())
            pBand->Open();
        nIndex = std::min(nIndex, static_cast<int>(pBand->GetPyramidDatasets()->GetSize()) - 1);
    }
    return nIndex;
}

int CDatasetRaster::DrawPyramidLevel(int nIndex, CDC* pDC, const CRect2D& rcView, CPoint ptOrigin, double dScale,
                                     long lOpacity, int nFlag)
{
    CDatasetRaster* p = LevelOf(this, nIndex);
    if (!p)
        return 0;
    // The level's companions are the companions' levels at the same index;
    // a band that is not set here is not set on the level either, so that
    // an earlier multi-band draw leaves nothing behind.
    for (int k = 0; k < 2; ++k) {
        CDatasetRaster* pBandLevel = LevelOf(m_pBandDatasets[k], nIndex);
        if (pBandLevel && !pBandLevel->IsOpen())
            pBandLevel->Open();
        p->m_pBandDatasets[k] = pBandLevel;
    }
    if (!p->IsOpen())
        p->Open();
    if (!p->IsOpen())
        return 0;

    p->m_rcDraw = m_rcDraw;
    p->SetGeoReference(m_rcGeoRefCache);
    p->m_pPrintClipRgn = m_pPrintClipRgn;
    p->m_nGridColorMode = m_nGridColorMode;
    p->m_pGridBreaks = m_pGridBreaks;
    p->m_pGridColors = m_pGridColors;
    p->m_pGridValues = m_pGridValues;
    p->m_clrGridDefault = m_clrGridDefault;
    p->m_clipRegion = m_clipRegion;
    p->m_nBrightness = m_nBrightness;
    p->m_nContrast = m_nContrast;
    p->m_clrNoValue = m_clrNoValue;
    p->m_imgHeader.SetBackColor(m_imgHeader.GetBackColor());
    p->m_nTransparentTolerance = m_nTransparentTolerance;
    p->m_dGridTranspData = m_dGridTranspData;
    p->m_dGridTolerance = m_dGridTolerance;
    p->SetNoValue(GetNoValue());

    const CElemDatasetInfo::Type type = GetType();
    if (type == CElemDatasetInfo::Image && CTvImgToolkit::BitCount(GetPixelFormat()) <= 8)
        p->m_colorTable = m_colorTable;
    const CElemDatasetInfo::Type levelType = p->GetType();
    if ((levelType == CElemDatasetInfo::Grid || levelType == CElemDatasetInfo::DEM) && !m_gridColorset.IsEmpty())
        p->SetGridColorset(GetColorset());

    const int nResult = p->Draw(pDC, rcView, ptOrigin, dScale, lOpacity, nFlag, CRect());

    p->SetModifiedFlag(0);
    p->Close();
    p->m_nBrightness = 0;
    p->m_nContrast = 0;
    p->m_clrNoValue = 0xFFFFFF;
    p->m_imgHeader.SetBackColor(0xFFFFFF);
    p->m_nTransparentTolerance = 0;
    p->m_pPrintClipRgn = nullptr;
    p->m_nGridColorMode = 0;
    p->m_pGridBreaks = nullptr;
    p->m_pGridColors = nullptr;
    p->m_pGridValues = nullptr;
    return nResult;
}

void CDatasetRaster::SetMultiBand(CDatasetRaster* pBand2, CDatasetRaster* pBand3)
{
    m_pBandDatasets[0] = pBand2;
    m_pBandDatasets[1] = pBand3;
}

// ---------------------------------------------------------------------------
// Painting the view
// ---------------------------------------------------------------------------
void CDatasetRaster::Paint(CDC* pDC, long lOpacity, int /*nFlag*/)
{
    const unsigned long w = Width(), h = Height();
    m_imgHeader.m_rcThumb = CRect(0, 0, 1600, w ? static_cast<int>(h * 1600ul / w) : 0);
    m_dThumbScale = w ? 1600.0 / static_cast<double>(w) : 0.0;
    PaintLevel1(pDC, lOpacity);
}

void CDatasetRaster::PaintBegin(CDC* pDC)
{
    const ImgPixelFormat fmt = GetPixelFormat();
    BITMAPV4HEADER& hdr = *reinterpret_cast<BITMAPV4HEADER*>(m_bmiPaint);
    RGBQUAD* pal = reinterpret_cast<RGBQUAD*>(m_bmiPaint + sizeof(BITMAPV4HEADER));
    const int nTable = m_colorTable.GetCount();

    // Palette: a grey ramp under the colour table's words (byte for byte,
    // they are in DIB order already).
    auto fillPalette = [&]() {
        for (int i = 0; i < 256; ++i) {
            pal[i].rgbBlue = pal[i].rgbGreen = pal[i].rgbRed = static_cast<BYTE>(i);
            pal[i].rgbReserved = 0;
        }
        if (nTable > 0)
            std::memcpy(pal, m_colorTable.GetData(), static_cast<size_t>(std::min(nTable, 256)) * 4);
    };
    const int n = CTvImgToolkit::PaletteSize(fmt);
    if (n > 0) {
        fillPalette();
        if (m_nBrightness != 0 || m_nContrast != 0) {
            for (int i = 0; i < n && i < 256; ++i) {
                COLORREF c = RGB(pal[i].rgbRed, pal[i].rgbGreen, pal[i].rgbBlue);
                if (m_nBrightness != 0)
                    c = CTvImgToolkit::Brightness(c, m_nBrightness);
                if (m_nContrast != 0)
                    c = CTvImgToolkit::Contrast(c, m_nContrast);
                pal[i].rgbRed = GetRValue(c);
                pal[i].rgbGreen = GetGValue(c);
                pal[i].rgbBlue = GetBValue(c);
            }
        }
    }

    std::memset(&hdr, 0, sizeof(hdr));
    hdr.bV4Size = sizeof(BITMAPV4HEADER);
    hdr.bV4Planes = 1;
    hdr.bV4BitCount = static_cast<WORD>(CTvImgToolkit::BitCount(fmt));
    hdr.bV4V4Compression = BI_RGB;
    if (fmt == ipf16Bit) {
        if (nTable == 3) {
            // Three words are the red, green and blue bit masks.
            const PALETTEENTRY* e = m_colorTable.GetData();
            hdr.bV4RedMask = PaletteWord(e[0]);
            hdr.bV4GreenMask = PaletteWord(e[1]);
            hdr.bV4BlueMask = PaletteWord(e[2]);
            hdr.bV4V4Compression = BI_BITFIELDS;
        } else if (nTable > 3) {
            fillPalette();
        } else {
            // The cells are 5-6-5 words.
            hdr.bV4RedMask = 0xF800;
            hdr.bV4GreenMask = 0x07E0;
            hdr.bV4BlueMask = 0x001F;
            hdr.bV4V4Compression = BI_BITFIELDS;
        }
    }

    pDC->SetStretchBltMode(COLORONCOLOR);

    if (!CTvToolkit::IsWindowsNT()) {
        m_bUseInfoHeader = TRUE;
        BITMAPINFOHEADER info;
        std::memcpy(&info, &hdr, sizeof(info));
        info.biSize = sizeof(BITMAPINFOHEADER);
        std::memcpy(m_bmiPaintInfo, &info, sizeof(info));
        std::memcpy(m_bmiPaintInfo + sizeof(info), pal, 256 * 4);
        if (hdr.bV4V4Compression == BI_BITFIELDS) {
            // The short header carries its masks where the palette starts.
            const DWORD masks[3] = {hdr.bV4RedMask, hdr.bV4GreenMask, hdr.bV4BlueMask};
            std::memcpy(m_bmiPaintInfo + sizeof(info), masks, sizeof(masks));
        }
    } else {
        m_bUseInfoHeader = FALSE;
    }

    const CElemDatasetInfo::Type type = GetType();
    if ((type == CElemDatasetInfo::Grid || type == CElemDatasetInfo::DEM) && m_gridColorset.IsEmpty())
        SetGridColorset(nullptr);
    else if (type == CElemDatasetInfo::Image && fmt == ipf16Bit && !m_info.IsValidExtremum())
        CalculateExtremum();
}

void CDatasetRaster::PaintLevel1(CDC* pDC, long lOpacity)
{
    if (!pDC)
        return;
    PaintBegin(pDC);

    CRgn clip;
    bool bClipped = false;
    if (!m_clipRegion.IsEmpty()) {
        if (!SelectClipPolygon(pDC, clip))
            return;  // the clip region leaves nothing of the view
        bClipped = true;
    }

    if (lOpacity != 100 && !pDC->IsPrinting())
        PaintBlended(pDC, lOpacity);
    else
        PaintVisibleBlocks(pDC);

    if (bClipped)
        UnselectClipPolygon(pDC, clip);
}

void CDatasetRaster::UnselectClipPolygon(CDC* pDC, CRgn& clip)
{
    if (pDC->IsPrinting() && m_pPrintClipRgn)
        pDC->SelectClipRgn(m_pPrintClipRgn, RGN_COPY);
    else
        pDC->SelectClipRgn(nullptr);
    clip.DeleteObject();
    m_aClipPoints.RemoveAll();
}

CRect CDatasetRaster::DrawRectOrView() const
{
    if (m_rcDraw.left != m_rcDraw.right && m_rcDraw.top != m_rcDraw.bottom)
        return m_rcDraw;
    // No drawing rectangle set: the view's own extent on the target (top
    // the upper edge, bottom the lower one, as the caller's rectangle).
    return CRect(tv::RoundHalfAway(m_rcViewDevice.left), tv::RoundHalfAway(m_rcViewDevice.top),
                 tv::RoundHalfAway(m_rcViewDevice.right), tv::RoundHalfAway(m_rcViewDevice.bottom));
}

bool CDatasetRaster::SelectClipPolygon(CDC* pDC, CRgn& clip) { return SelectClipPolygon(pDC, clip, m_clipRegion); }

bool CDatasetRaster::SelectClipPolygon(CDC* pDC, CRgn& clip, const CGeoRegion& rgnView)
{
    CGeoRegion region = rgnView;
    if (region.GetBounds().IsRectNull())
        region.ComputeBounds();
    const CRect2D& v = m_rcView;
    const double viewW = std::fabs(v.Width()), viewH = std::fabs(v.Height());
    const CRect2D b = region.GetBounds();
    if (std::fabs(b.Height()) > 5.0 * viewH || std::fabs(b.Width()) > 5.0 * viewW) {
        // A region far larger than the view is cut to the view and a
        // margin first, so that the device polygon stays small.
        CRect2D around(std::min(v.left, v.right) - viewW / 16.0, std::max(v.top, v.bottom) + viewH / 16.0,
                       std::max(v.left, v.right) + viewW / 16.0, std::min(v.top, v.bottom) - viewH / 16.0);
        CGeoRegion cut;
        if (CTvSpatialOperators::ClipRegionWithRect(region, around, cut))
            region = cut;
        else if (cut.IsEmpty())
            return false;
    }

    const long nParts = region.GetSubCount();
    const long nPoints = region.GetPointCount();
    const CPoint2D* pts = region.GetPoints();
    if (nParts <= 0 || nPoints <= 0 || !pts)
        return false;
    m_aClipPoints.RemoveAll();
    m_aClipPoints.SetSize(nPoints);
    for (long i = 0; i < nPoints; ++i) {
        POINT p;
        p.x = tv::TruncateToInt((pts[i].x - v.left) * m_dViewScale + m_ptViewOrigin.x);
        p.y = tv::TruncateToInt((pts[i].y - v.bottom) * m_dViewScale + m_ptViewOrigin.y);
        pDC->LPtoDP(&p);
        m_aClipPoints[i] = CPoint(p.x, p.y);
    }
    std::vector<int> counts(static_cast<size_t>(nParts));
    const long* pc = region.GetPolyCounts();
    for (long i = 0; i < nParts; ++i)
        counts[static_cast<size_t>(i)] = static_cast<int>(pc[i]);
    CRgn polygon;
    if (!polygon.CreatePolyPolygonRgn(m_aClipPoints.GetData(), counts.data(), static_cast<int>(nParts), ALTERNATE)) {
        m_aClipPoints.RemoveAll();
        return false;
    }

    if (pDC->IsPrinting()) {
        if (m_pPrintClipRgn)
            clip.CombineRgn(&polygon, m_pPrintClipRgn, RGN_AND);
        else
            clip.CopyRgn(&polygon);
        pDC->SelectClipRgn(&clip, RGN_COPY);
    } else {
        // Within the drawing rectangle, and within the target's own clipping.
        const CRect d = ToDeviceRect(pDC, DrawRectOrView());
        CRgn rect;
        rect.CreateRectRgn(d.left, d.top, d.right, d.bottom);
        clip.CombineRgn(&polygon, &rect, RGN_AND);
        pDC->SelectClipRgn(&clip, RGN_AND);
    }
    return true;
}

void CDatasetRaster::PaintBlended(CDC* pDC, long lOpacity)
{
    // The raster's bounds on the target, cut to the drawing rectangle.
    const CRect2D r = GetGeoReference();
    const CRect2D& v = m_rcView;
    const double s = m_dViewScale;
    const CRect draw = DrawRectOrView();
    CRect area(tv::RoundHalfAway((r.left - v.left) * s) + draw.left, tv::RoundHalfAway((r.top - v.bottom) * s) + draw.bottom,
               tv::RoundHalfAway((r.right - v.left) * s) + draw.left,
               tv::RoundHalfAway((r.bottom - v.bottom) * s) + draw.bottom);
    area.NormalizeRect();
    CRect drawNorm = draw;
    drawNorm.NormalizeRect();
    CRect inter;
    if (!inter.IntersectRect(area, drawNorm))
        return;

    const CRect dev = ToDeviceRect(pDC, inter);
    if (dev.Width() <= 0 || dev.Height() <= 0)
        return;
    CDC mem;
    if (!mem.CreateCompatibleDC(pDC))
        return;
    CBitmap bitmap;
    if (!bitmap.CreateCompatibleBitmap(pDC, dev.Width(), dev.Height()))
        return;
    CBitmap* pOld = mem.SelectObject(&bitmap);

    // The memory context maps like the target, with the area's upper-left
    // corner at its first pixel.
    const int nMode = pDC->GetMapMode();
    CTvOperator::SetGeoMapMode(&mem, nMode);
    mem.SetWindowExt(pDC->GetWindowExt());
    mem.SetViewportExt(pDC->GetViewportExt());
    const int upper = nMode == MM_TEXT ? inter.top : inter.bottom;  // y grows upwards in the map modes
    mem.SetWindowOrg(inter.left, upper);
    mem.SetViewportOrg(0, 0);

    // The target's pixels under the area, so that the blend keeps them
    // wherever no block is painted.
    const MapState memState = SaveMap(&mem), dcState = SaveMap(pDC);
    mem.SetMapMode(MM_TEXT);
    mem.SetWindowOrg(0, 0);
    pDC->SetMapMode(MM_TEXT);
    pDC->SetWindowOrg(0, 0);
    pDC->SetViewportOrg(0, 0);
    mem.BitBlt(0, 0, dev.Width(), dev.Height(), pDC, dev.left, dev.top, SRCCOPY);
    RestoreMap(pDC, dcState);
    RestoreMap(&mem, memState);

    PaintVisibleBlocks(&mem);

    mem.SelectObject(pOld);
    pDC->SetMapMode(MM_TEXT);
    pDC->SetWindowOrg(0, 0);
    pDC->SetViewportOrg(0, 0);
    CTvEspecialFill::TransparentBitblt(pDC, &bitmap, dev.left, dev.top, dev.Width(), dev.Height(), lOpacity);
    RestoreMap(pDC, dcState);
    mem.DeleteDC();
    bitmap.DeleteObject();
}

void CDatasetRaster::PaintVisibleBlocks(CDC* pTarget)
{
    const long bs = GetBlockSize();
    const long rows = GetRowBlocks(), cols = GetColBlocks();
    if (bs <= 0 || rows <= 0 || cols <= 0)
        return;
    CRect cells = m_rcDrawPixels;
    cells.NormalizeRect();
    cells.left = std::max<long>(cells.left, 0);
    cells.top = std::max<long>(cells.top, 0);
    cells.right = static_cast<LONG>(std::min<long long>(cells.right, static_cast<long long>(Width())));
    cells.bottom = static_cast<LONG>(std::min<long long>(cells.bottom, static_cast<long long>(Height())));
    if (cells.right <= cells.left || cells.bottom <= cells.top)
        return;  // the view misses the raster
    // Block columns and rows holding the covering cells (the right and
    // bottom edges are exclusive).
    const long c0 = std::max(0L, static_cast<long>(cells.left) / bs);
    const long c1 = std::min(cols - 1, static_cast<long>(cells.right - 1) / bs);
    const long r0 = std::max(0L, static_cast<long>(cells.top) / bs);
    const long r1 = std::min(rows - 1, static_cast<long>(cells.bottom - 1) / bs);
    for (long r = r0; r <= r1; ++r) {
        // Only one row of blocks is held at a time.
        ReleaseAllBlock();
        if (c1 < c0)
            continue;
        CacheByBlock(static_cast<int>(c0), static_cast<int>(r), static_cast<int>(c1 - c0 + 1), 1, 1);
        for (long c = c0; c <= c1; ++c) {
            CGeoImgBlock* pBlock = nullptr;
            if (GetBlockAt(r, c, pBlock) && pBlock)
                PaintBlock(pBlock, pTarget, 100);
        }
    }
    ReleaseAllBlock();
}
