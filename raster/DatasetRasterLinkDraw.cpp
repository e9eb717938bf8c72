// Painting linked images: the plain view of Draw (PaintMrSID, PaintECW) and
// views rotated and translated between coordinate systems (DrawECWMrSID,
// PaintMrSIDEx, PaintECWEx), and the image plug-in's entry
// (DrawImagePlugin).
//
// A painter has the reader decode the visible cells at the resolution of
// the target (never above full resolution), then transfers the decoded
// window as a DIB whose rows run top row first (a bottom-up DIB, as block
// painting describes blocks: in the target's y-up map mode the top row shows
// at the top), placed as a block is placed: two target units larger than its
// exact size each way and two units up, so that neighbours overlap.
#include "raster/DatasetRaster.h"
#include "raster/RasterLinkPaint.h"
#include "raster/RasterPaintTransfer.h"

#include "afx/Dc.h"
#include "tvbase/TvImgToolkit.h"
#include "tvbase/TvNumeric.h"
#include "tvbase/TvOperator.h"
#include "tvgeom/TvDrawParamaters.h"
#include "tvimgio/ImgFileECW.h"
#include "tvimgio/ImgFileMrSID20.h"
#include "tvproj/TvPJCoordSys.h"
#include "tvproj/TvPJTranslator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace tv {

std::vector<std::pair<long, long>> LinkStrips(long nRows)
{
    std::vector<std::pair<long, long>> strips;
    if (nRows <= 0)
        return strips;
    long n = 1;
    if (nRows > 800) {
        n = 5;
        for (long k = 2; k <= 5; ++k)
            if (nRows / k <= 800) {
                n = k;
                break;
            }
    }
    const long each = nRows / n;
    for (long k = 0; k < n; ++k)
        strips.emplace_back(k * each, k == n - 1 ? nRows - k * each : each);
    return strips;
}

}  // namespace tv

namespace {

using tv::paint::Placement;

// The output grid of a rotated view is never larger than this a side.
const long kMaxGrid = 1L << 15;

int CeilInt(double d) { return tv::CeilToInt(std::max(-1e9, std::min(1e9, d))); }

// The pixels a reader decodes for n cells at a resolution (output pixels
// per cell, at most 1): ceil(n × resolution), at least 1, at most n.
long LinkOutputSize(long nCells, double dResolution)
{
    if (!(dResolution > 0.0) || dResolution >= 1.0)
        return nCells;
    const double d = std::ceil(static_cast<double>(nCells) * dResolution - 1e-9);
    return std::max(1L, std::min(nCells, static_cast<long>(d)));
}

int TruncInt(double d) { return tv::TruncateToInt(std::max(-1e9, std::min(1e9, d))); }

ImgPixelFormat FormatOfBits(int bits)
{
    switch (bits) {
    case 8: return ipf8Bit;
    case 16: return ipf16Bit;
    case 24: return ipf24Bit;
    default: return ipf32Bit;
    }
}

// A target size in logical units as device pixels (absolute values).
CSize DeviceSize(CDC* pDC, double w, double h, bool bDevice)
{
    CSize s(CeilInt(w), CeilInt(h));
    if (!bDevice)
        pDC->LPtoDP(&s);
    return CSize(std::abs(s.cx), std::abs(s.cy));
}

// A rotated and translated view of drawing parameters. Points of the view
// (map units of the map's system) go to the data by turning them back by
// the angle about the view centre and converting them into the data's
// system; points of the data come into the view the other way round.
class ViewFrame {
public:
    explicit ViewFrame(CTvDrawParamaters* p)
    {
        view = p->GetViewBounds();
        view.NormalizeGeoRect();
        scale = p->GetScale();
        origin = p->GetOrigin();
        deviceUnits = p->IsDeviceUnits() != FALSE;
        angle = p->GetAngle() * 0.017453292519943295;
        if (!std::isfinite(angle))
            angle = 0.0;
        rotated = std::fabs(angle) >= 1e-10;
        cosA = std::cos(angle);
        sinA = std::sin(angle);
        centre = view.CenterPoint();
        const CTvPJCoordSys* src = p->GetPJCoordSysSrc();
        const CTvPJCoordSys* des = p->GetPJCoordSysDes();
        if (!p->IsIgnoreCoordSys() && src && des && src->IsValid() && des->IsValid()) {
            if (p->GetPJTranslator())
                translator = *p->GetPJTranslator();
            translate = translator.Create(*src, *des) != FALSE;
        }
    }

    // View points into the data's system, in place; false when a point
    // cannot be converted.
    bool ToData(CPoint2D* pts, long n) const
    {
        if (rotated)
            for (long i = 0; i < n; ++i)
                CTvOperator::RotatePoint(pts[i], centre, cosA, -sinA);
        return !translate || translator.Convert(pts, n, 1);
    }
    // Data points into the view, in place.
    bool ToView(CPoint2D* pts, long n) const
    {
        if (translate && !translator.Convert(pts, n, 0))
            return false;
        if (rotated)
            for (long i = 0; i < n; ++i)
                CTvOperator::RotatePoint(pts[i], centre, cosA, sinA);
        return true;
    }

    // The bounds of a rectangle carried into the other system: along its
    // outline, 72 points a side when the systems differ (a projection bends
    // the sides), its corners otherwise. false when a point fails.
    bool Carry(const CRect2D& rc, bool bToData, CRect2D& out, bool bTurn = true) const
    {
        const long seg = translate ? 72 : 1;
        std::vector<CPoint2D> ring;
        ring.reserve(static_cast<size_t>(4 * seg));
        const CPoint2D corners[4] = {rc.TopLeft(), rc.TopRight(), rc.BottomRight(), rc.BottomLeft()};
        for (int side = 0; side < 4; ++side) {
            const CPoint2D a = corners[side], b = corners[(side + 1) % 4];
            for (long k = 0; k < seg; ++k) {
                const double t = static_cast<double>(k) / static_cast<double>(seg);
                ring.emplace_back(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t);
            }
        }
        const long n = static_cast<long>(ring.size());
        if (!bTurn) {
            if (translate && !translator.Convert(ring.data(), n, bToData ? 1 : 0))
                return false;
        } else if (!(bToData ? ToData(ring.data(), n) : ToView(ring.data(), n))) {
            return false;
        }
        out = CRect2D(ring[0].x, ring[0].y, ring[0].x, ring[0].y);
        for (const CPoint2D& p : ring) {
            if (!std::isfinite(p.x) || !std::isfinite(p.y))
                return false;
            out.UnionPoint(p);
        }
        return true;
    }

    // The area of the data that the view shows.
    bool Footprint(CRect2D& out) const
    {
        if (!translate) {
            out = view;
            out.UnionRotate(centre, -angle);
            return std::isfinite(out.left) && std::isfinite(out.right) && std::isfinite(out.top) &&
                   std::isfinite(out.bottom);
        }
        return Carry(view, true, out);
    }

    CRect2D view;
    double scale = 0.0;
    CPoint origin;
    bool deviceUnits = false;
    double angle = 0.0;
    bool rotated = false;
    double cosA = 1.0, sinA = 0.0;
    CPoint2D centre;
    CTvPJTranslator translator;
    bool translate = false;
};

}  // namespace

// ---------------------------------------------------------------------------
// The transfer of a decoded window
// ---------------------------------------------------------------------------
void CDatasetRaster::PaintLinkWindow(CDC* pDC, const tv::LinkWindow& window, long lOpacity, const CGeoRegion* pClip)
{
    tv::LinkWindow win = window;
    if (!win.data || win.width <= 0 || win.height <= 0)
        return;
    PaintBegin(pDC);
    CRgn clip;
    if (pClip && !SelectClipPolygon(pDC, clip, *pClip))
        return;  // nothing of the view is left to paint

    // Brightness and contrast of true colour adjust a copy in the scratch
    // block.
    if (CTvImgToolkit::BitCount(GetPixelFormat()) > 8 && win.bits > 8 && (m_nBrightness != 0 || m_nContrast != 0)) {
        if (!m_pScratchBlock)
            m_pScratchBlock = new CGeoImgBlock;
        CGeoImgBlock& s = *m_pScratchBlock;
        s.Empty();
        s.SetPixelFormat(FormatOfBits(win.bits));
        s.SetRowLength(win.rowBytes);
        s.SetSize(win.height, win.width);
        s.SetValidSize(win.width, win.height);
        if (s.Init()) {
            std::memcpy(s.GetData(), win.data, static_cast<size_t>(win.rowBytes) * static_cast<size_t>(win.height));
            s.Brightness(m_nBrightness, m_clrNoValue);
            s.Contrast(m_nContrast, m_clrNoValue);
            win.data = s.GetData();
        }
    }

    BITMAPV4HEADER& hdr = *reinterpret_cast<BITMAPV4HEADER*>(m_bmiPaint);
    const BITMAPINFO* bmi = reinterpret_cast<const BITMAPINFO*>(m_bmiPaint);
    hdr.bV4BitCount = static_cast<WORD>(win.bits);
    hdr.bV4Width = static_cast<LONG>(win.width);
    if (win.bits != 16)
        hdr.bV4V4Compression = BI_RGB;
    Placement whole;
    whole.X = win.x;
    whole.Y = CeilInt(win.yLow) + 2;
    whole.DW = CeilInt(win.destWidth) + 2;
    whole.DH = CeilInt(win.destHeight) + 2;
    whole.SW = static_cast<int>(win.width);
    whole.SH = static_cast<int>(win.height);
    if (lOpacity != 100) {
        // Through a memory bitmap blended with the opacity.
        hdr.bV4Height = static_cast<LONG>(win.height);
        const tv::paint::Bits bits{win.data, bmi, nullptr, nullptr};
        tv::paint::BlendThroughMemory(pDC, bits, whole, lOpacity, true, false);
    } else {
        const std::vector<std::pair<long, long>> strips =
            win.strips ? tv::LinkStrips(win.height) : std::vector<std::pair<long, long>>{{0L, win.height}};
        // The strip stored last (the lowest rows) first, each next one above
        // it; the strips share the window's place between them, edge to edge.
        auto edge = [&](long rowsBelow) {
            return whole.Y + tv::RoundHalfAway(static_cast<double>(whole.DH) * static_cast<double>(rowsBelow) /
                                               static_cast<double>(win.height));
        };
        for (auto it = strips.rbegin(); it != strips.rend(); ++it) {
            const long first = it->first, count = it->second;
            const long below = win.height - first - count;
            hdr.bV4Height = static_cast<LONG>(count);
            const int y = edge(below);
            pDC->StretchDIBits(whole.X, y, whole.DW, edge(below + count) - y, 0, 0, whole.SW, static_cast<int>(count),
                               win.data + static_cast<size_t>(first) * static_cast<size_t>(win.rowBytes), bmi,
                               DIB_RGB_COLORS, SRCCOPY);
        }
    }
    if (pClip)
        UnselectClipPolygon(pDC, clip);
}

// ---------------------------------------------------------------------------
// The plain view (Draw)
// ---------------------------------------------------------------------------
namespace {

// The view Draw set up: the cells it shows (left, top, width, height, rows
// counted down), the target's upper edge and the target units per cell.
struct PlainView {
    explicit PlainView(const CDatasetRaster& ds)
    {
        const CRect2D& img = ds.m_rcViewImage;
        left = std::min(img.left, img.right);
        top = std::min(img.top, img.bottom);
        width = std::fabs(img.right - img.left);
        height = std::fabs(img.bottom - img.top);
        devTop = std::max(ds.m_rcViewDevice.top, ds.m_rcViewDevice.bottom);
        devWidth = std::fabs(ds.m_rcViewDevice.right - ds.m_rcViewDevice.left);
        devHeight = std::fabs(ds.m_rcViewDevice.top - ds.m_rcViewDevice.bottom);
        originX = ds.m_ptViewOrigin.x;
    }
    bool Usable() const { return width > 0.0 && height > 0.0; }
    // Places a window showing the cells [l, r) × [t, b).
    void Place(tv::LinkWindow& w, double l, double t, double r, double b) const
    {
        const double rx = devWidth / width, ry = devHeight / height;
        w.x = TruncInt((l - left) * rx) + originX;
        w.yLow = devTop - (b - top) * ry;
        w.destWidth = (r - l) * rx;
        w.destHeight = (b - t) * ry;
    }
    double left = 0, top = 0, width = 0, height = 0, devTop = 0, devWidth = 0, devHeight = 0;
    int originX = 0;
};

}  // namespace

void CDatasetRaster::PaintMrSID(CDC* pDC, long lOpacity, int nFlag)
{
    if (!pDC || GetType() != CElemDatasetInfo::MrSID || !OpenLinkReader())
        return;
    CImgFileMrSID20* reader = m_pMrSIDFile;
    const PlainView view(*this);
    // Pictures of one band (grey or palette) or three (true colour) only.
    if ((reader->GetBandCount() != 1 && reader->GetBandCount() != 3) || !view.Usable())
        return;
    const CSize dev = DeviceSize(pDC, static_cast<double>(tv::RoundHalfAway(view.devWidth)),
                                 static_cast<double>(tv::RoundHalfAway(view.devHeight)), nFlag != 0);
    reader->SetResolution(static_cast<double>(dev.cx) / view.width);
    reader->SetViewRect(CRect2D(view.left, view.top, view.left + view.width, view.top + view.height));
    if (reader->GetImage() && reader->GetBuffer()) {
        tv::LinkWindow win;
        win.data = reader->GetBuffer();
        win.width = reader->GetWindowWidth();
        win.height = reader->GetWindowHeight();
        win.rowBytes = reader->GetWindowRowBytes();
        win.bits = CTvImgToolkit::BitCount(reader->GetPixelFormat());
        win.strips = true;
        // Placed by the cells it shows.
        const CRect2D a = reader->GetDecodedRect();
        view.Place(win, a.left, a.top, a.right, a.bottom);
        PaintLinkWindow(pDC, win, lOpacity, m_clipRegion.IsEmpty() ? nullptr : &m_clipRegion);
    }
    reader->ReleaseCacheBuffer();
}

void CDatasetRaster::PaintECW(CDC* pDC, long lOpacity, int nFlag)
{
    if (!pDC || GetType() != CElemDatasetInfo::ECW || !OpenLinkReader())
        return;
    CImgFileECW* reader = m_pECWFile;
    const PlainView view(*this);
    // Pictures of one band (grey) or three (true colour) only: the buffer
    // holds a byte per band, as the DIB of the dataset's format describes.
    if ((reader->GetBandCount() != 1 && reader->GetBandCount() != 3) || !view.Usable())
        return;
    CRect cells = m_rcDrawPixels;
    cells.NormalizeRect();
    CRect r;
    if (!r.IntersectRect(CRect(0, 0, static_cast<int>(Width()), static_cast<int>(Height())), cells))
        return;
    const CSize dev = DeviceSize(pDC, view.devWidth, view.devHeight, nFlag != 0);
    // The output: the device pixels over the cells, never more than the cells.
    const long cols = std::max(1L, std::min<long>(r.Width(), CeilInt(r.Width() / view.width * dev.cx)));
    const long rows = std::max(1L, std::min<long>(r.Height(), CeilInt(r.Height() / view.height * dev.cy)));
    if (reader->SetFileView(r, cols, rows, nullptr, 0) && reader->GetBuffer()) {
        tv::LinkWindow win;
        win.data = reader->GetBuffer();
        win.width = reader->GetViewWndWidth();
        win.height = reader->GetViewWndHeight();
        win.rowBytes = reader->GetBufferRowBytes();
        win.bits = CTvImgToolkit::BitCount(GetPixelFormat());
        const CRect a = reader->GetBufferCells();
        view.Place(win, a.left, a.top, a.right, a.bottom);
        PaintLinkWindow(pDC, win, lOpacity, m_clipRegion.IsEmpty() ? nullptr : &m_clipRegion);
    }
    reader->ReleaseCacheBuffer();
}

// ---------------------------------------------------------------------------
// Rotated and translated views
// ---------------------------------------------------------------------------
int CDatasetRaster::DrawECWMrSID(CDC* pDC, CTvDrawParamaters* pParams, long lOpacity)
{
    if (!pDC || !pParams)
        return 0;
    const CElemDatasetInfo::Type type = GetType();
    if (type != CElemDatasetInfo::MrSID && type != CElemDatasetInfo::ECW)
        return 0;
    return DrawRotated(pDC, pParams, lOpacity, type);
}

int CDatasetRaster::DrawImagePlugin(CDC* pDC, CTvDrawParamaters* pParams, long lOpacity)
{
    if (!pDC || !pParams || GetType() != CElemDatasetInfo::Image)
        return 0;
    return DrawRotated(pDC, pParams, lOpacity, CElemDatasetInfo::Image);
}

int CDatasetRaster::DrawRotated(CDC* pDC, CTvDrawParamaters* pParams, long lOpacity, CElemDatasetInfo::Type nType)
{
    if (!IsOpen())
        Open();
    if (!IsOpen())
        return 0;
    const ViewFrame frame(pParams);
    CRect2D footprint;
    if (!(frame.scale > 0.0) || !frame.Footprint(footprint))
        return 0;
    if (!MapView(footprint, frame.view, frame.origin, frame.scale))
        return 0;
    if (nType == CElemDatasetInfo::MrSID)
        PaintMrSIDEx(pDC, pParams, lOpacity);
    else if (nType == CElemDatasetInfo::ECW)
        PaintECWEx(pDC, pParams, lOpacity);
    else
        PaintImageEx(pDC, pParams, lOpacity);
    return 1;
}

void CDatasetRaster::PaintMrSIDEx(CDC* pDC, CTvDrawParamaters* pParams, long lOpacity)
{
    PaintLinkEx(pDC, pParams, lOpacity, true);
}

void CDatasetRaster::PaintECWEx(CDC* pDC, CTvDrawParamaters* pParams, long lOpacity)
{
    PaintLinkEx(pDC, pParams, lOpacity, false);
}

void CDatasetRaster::PaintLinkEx(CDC* pDC, CTvDrawParamaters* pParams, long lOpacity, bool bMrSID)
{
    if (!pDC || !pParams || GetType() != (bMrSID ? CElemDatasetInfo::MrSID : CElemDatasetInfo::ECW) ||
        !OpenLinkReader())
        return;
    const int bands = bMrSID ? m_pMrSIDFile->GetBandCount() : m_pECWFile->GetBandCount();
    if (bands != 1 && bands != 3)
        return;
    const ViewFrame frame(pParams);
    const CRect2D& v = frame.view;
    const double s = frame.scale;
    CRect2D footprint;
    if (!(s > 0.0) || !frame.Footprint(footprint))
        return;

    // The cells to read: the footprint on the image, in whole cells.
    CRect2D g = GetGeoReference();
    g.NormalizeGeoRect();
    const long w = static_cast<long>(Width()), h = static_cast<long>(Height());
    if (w <= 0 || h <= 0 || !(g.Width() > 0.0) || !(g.Height() > 0.0))
        return;
    const double cx = g.Width() / w, cy = g.Height() / h;
    CRect2D area;
    if (!area.IntersectRect(footprint, g))
        return;
    auto clampCells = [](double d, long hi) { return static_cast<long>(std::max(0.0, std::min(static_cast<double>(hi), d))); };
    const long c0 = clampCells(std::floor((area.left - g.left) / cx), w);
    const long c1 = clampCells(std::ceil((area.right - g.left) / cx), w);
    const long r0 = clampCells(std::floor((g.top - area.top) / cy), h);
    const long r1 = clampCells(std::ceil((g.top - area.bottom) / cy), h);
    if (c0 >= c1 || r0 >= r1)
        return;
    const CRect2D cellArea(g.left + c0 * cx, g.top - r0 * cy, g.left + c1 * cx, g.top - r1 * cy);

    // Its image in the view, cut to the view: the destination.
    CRect2D inView, visible;
    if (!frame.Carry(cellArea, false, inView) || !visible.IntersectRect(inView, v) || !(visible.Width() > 0.0) ||
        !(visible.Height() > 0.0))
        return;
    tv::LinkWindow win;
    win.x = TruncInt((visible.left - v.left) * s) + frame.origin.x;
    win.yLow = frame.origin.y + (visible.bottom - v.bottom) * s;
    win.destWidth = visible.Width() * s;
    win.destHeight = visible.Height() * s;
    const CSize dev = DeviceSize(pDC, CeilInt(win.destWidth) + 2, CeilInt(win.destHeight) + 2, frame.deviceUnits);
    if (dev.cx <= 0 || dev.cy <= 0)
        return;

    // The output grid: cells of the image's cell size (the smaller side, in
    // the view's units) across the visible part, at most the destination's
    // pixels each way. Turning keeps lengths; a translation scales them.
    double kx = 1.0, ky = 1.0;
    CRect2D moved;
    if (frame.translate && frame.Carry(cellArea, false, moved, false) && moved.Width() > 0.0 && moved.Height() > 0.0) {
        kx = moved.Width() / cellArea.Width();
        ky = moved.Height() / cellArea.Height();
    }
    const double cellView = std::min(cx * kx, cy * ky);
    if (!(cellView > 0.0))
        return;
    long cols = CeilInt(std::min(1e9, visible.Width() / cellView - 1e-9));
    long rows = CeilInt(std::min(1e9, visible.Height() / cellView - 1e-9));
    cols = std::max(1L, std::min({cols, static_cast<long>(dev.cx), kMaxGrid}));
    rows = std::max(1L, std::min({rows, static_cast<long>(dev.cy), kMaxGrid}));

    // The reader decodes the cells at the resolution of the device: on each
    // axis of the image, the device pixels one cell covers (turning keeps
    // lengths, so a cell is as long on the target whichever way it lies),
    // at most one pixel per cell. The device pixels per view unit are those
    // of the target's larger axis.
    double perUnit = s;
    if (!frame.deviceUnits) {
        CSize unit(1 << 16, 1 << 16);
        pDC->LPtoDP(&unit);
        perUnit *= static_cast<double>(std::max(std::abs(unit.cx), std::abs(unit.cy))) / 65536.0;
    }
    double resX = std::min(1.0, cx * kx * perUnit), resY = std::min(1.0, cy * ky * perUnit);
    // Never more than about the device's size on either axis: a decode
    // beyond the cap is refused, whatever shape the image has.
    const long cap = 2 * std::max<long>(dev.cx, dev.cy) + 2;
    auto fits = [&](double rx, double ry) {
        return LinkOutputSize(c1 - c0, rx) <= cap && LinkOutputSize(r1 - r0, ry) <= cap;
    };
    if (bMrSID) {
        // One resolution for both axes: the finer one when it fits.
        const double fine = std::max(resX, resY), coarse = std::min(resX, resY);
        resX = resY = fits(fine, fine) ? fine : coarse;
    }
    if (!fits(resX, resY))
        return;
    tv::LinkWindow decoded;
    CRect2D a;
    if (!DecodeLinkCells(c0, r0, c1, r1, resX, resY, decoded, a)) {
        ReleaseLinkWindow();
        return;
    }
    const BYTE* src = decoded.data;
    const long ww = decoded.width, wh = decoded.height, wrow = decoded.rowBytes;

    // One nearest pixel of the window per output cell; white where none.
    const long outRow = (cols * bands + 3) / 4 * 4;
    std::vector<BYTE> out;
    try {
        out.assign(static_cast<size_t>(outRow) * static_cast<size_t>(rows), 0xFF);
    } catch (const std::bad_alloc&) {
        ReleaseLinkWindow();
        return;
    }
    const double winLeft = g.left + a.left * cx, winTop = g.top - a.top * cy;
    const double pw = (a.right - a.left) * cx / ww, ph = (a.bottom - a.top) * cy / wh;
    const double cw = visible.Width() / cols, ch = visible.Height() / rows;
    std::vector<CPoint2D> pts(static_cast<size_t>(cols));
    std::vector<char> lost(static_cast<size_t>(cols), 0);
    for (long j = 0; j < rows; ++j) {
        const double y = visible.top - (j + 0.5) * ch;
        for (long i = 0; i < cols; ++i)
            pts[static_cast<size_t>(i)] = CPoint2D(visible.left + (i + 0.5) * cw, y);
        std::fill(lost.begin(), lost.end(), 0);
        if (!frame.ToData(pts.data(), cols)) {
            // Some point of the row cannot be converted: one by one, and the
            // cells of the points that fail stay white.
            for (long i = 0; i < cols; ++i) {
                CPoint2D q(visible.left + (i + 0.5) * cw, y);
                if (frame.ToData(&q, 1))
                    pts[static_cast<size_t>(i)] = q;
                else
                    lost[static_cast<size_t>(i)] = 1;
            }
        }
        BYTE* line = out.data() + static_cast<size_t>(j) * static_cast<size_t>(outRow);
        for (long i = 0; i < cols; ++i) {
            if (lost[static_cast<size_t>(i)])
                continue;
            const double fx = (pts[static_cast<size_t>(i)].x - winLeft) / pw;
            const double fy = (winTop - pts[static_cast<size_t>(i)].y) / ph;
            if (!(fx >= 0.0) || !(fy >= 0.0) || fx >= ww || fy >= wh)
                continue;
            const BYTE* p = src + static_cast<size_t>(fy) * static_cast<size_t>(wrow) + static_cast<size_t>(fx) * bands;
            std::memcpy(line + static_cast<size_t>(i) * bands, p, static_cast<size_t>(bands));
        }
    }
    ReleaseLinkWindow();

    // A clip region clips the image's part of it, turned into the view.
    CGeoRegion cut;
    if (!m_clipRegion.IsEmpty()) {
        CGeoRegion image;
        image.MakeRectRegion(g);
        if (!cut.IntersectRegion(image, m_clipRegion, 1))
            return;
        if ((frame.rotated || frame.translate) && !frame.ToView(cut.GetPoints(), cut.GetPointCount()))
            return;
        cut.ComputeBounds();
    }
    win.data = out.data();
    win.width = cols;
    win.height = rows;
    win.rowBytes = outRow;
    win.bits = bands * 8;
    PaintLinkWindow(pDC, win, lOpacity, m_clipRegion.IsEmpty() ? nullptr : &cut);
}
