// Rasterizing contexts and thumbnails of raster datasets.
#include "raster/DatasetRaster.h"

#include "afx/DataSourceFiles.h"
#include "afx/TextUtf8.h"
#include "afx/Dc.h"
#include "afx/WinApi.h"
#include "tvbase/TvOperator.h"
#include "tvbase/TvToolkit.h"
#include "tvgeom/TvDrawParamaters.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Rounded half away from zero; values beyond the int range are held at its
// ends.
int RoundToInt(double d)
{
    // Adding or subtracting 0.5 before cutting moves halves outward: 2.5 gives floor(3.0) = 3 and
    // -2.5 gives ceil(-3.0) = -3.
    const double r = d < 0 ? std::ceil(d - 0.5) : std::floor(d + 0.5);
    // The negated comparison is also true for NaN, which becomes 0. Both range checks must come
    // before the cast, since casting a double outside the int range is undefined.
    if (!(r > -2147483648.0))
        return d != d ? 0 : INT32_MIN;
    if (r > 2147483647.0)
        return INT32_MAX;
    return static_cast<int>(r);
}

}  // namespace

// ---------------------------------------------------------------------------
// Rasterizing
// ---------------------------------------------------------------------------

namespace {

// A rectangle in map units as cells of the raster (rows counted down from
// the top), each edge rounded half away from zero.
CRect MapToCells(CDatasetRaster& r, const CRect2D& rc)
{
    // The extent and resolution read below are cached members, so they are prepared first when the
    // cache is not ready or its rectangle is empty.
    if (!r.m_bGeoRefPrepared || r.m_rcGeoRefCache.IsRectEmpty())
        r.PrepareGeoRefrence();
    const CRect2D& g = r.m_rcGeoRefCache;
    const double cx = r.m_ptResolution.x, cy = r.m_ptResolution.y;
    const double h = static_cast<double>(r.Height());
    // Without a positive cell size there is nothing to divide by. The empty rectangle returned
    // makes both map-unit callers end with a null context.
    if (!(cx > 0) || !(cy > 0))
        return CRect();
    // Map y is measured up from g.bottom and subtracted from the height to count rows down: with
    // 100 rows, a cell height of 2 and g.bottom at 0, y = 50 gives 100 - 25 = row 75.
    return CRect(RoundToInt((rc.left - g.left) / cx), RoundToInt(h - (rc.top - g.bottom) / cy),
                 RoundToInt((rc.right - g.left) / cx), RoundToInt(h - (rc.bottom - g.bottom) / cy));
}

}  // namespace

// Clips the cells to the raster and gives null when nothing is left. In that case an earlier
// period stays open, because the overload that ends it is not reached.
CDC* CDatasetRaster::RasterizeBegin(CRect& rcCells)
{
    CRect cells = rcCells;
    cells.NormalizeRect();
    const CRect raster(0, 0, static_cast<int>(Width()), static_cast<int>(Height()));
    CRect r;
    if (!r.IntersectRect(raster, cells))
        return nullptr;
    // The clipped rectangle sets the size of the bitmap; the caller's rectangle is left as it was.
    m_rcRaster = r;
    return RasterizeBegin();
}

CDC* CDatasetRaster::RasterizeBegin(CRect2D& rcMap)
{
    CRect cells = MapToCells(*this, rcMap);
    return RasterizeBegin(cells);
}

// Unlike RasterizeBegin, this neither clips nor normalizes: the bitmap may reach beyond the
// raster, and a rectangle with swapped edges counts as empty and is refused.
CDC* CDatasetRaster::RasterizeBeginForce(CRect& rcCells)
{
    if (rcCells.IsRectEmpty())
        return nullptr;
    m_rcRaster = rcCells;
    return RasterizeBegin();
}

CDC* CDatasetRaster::RasterizeBeginForce(CRect2D& rcMap)
{
    CRect cells = MapToCells(*this, rcMap);
    return RasterizeBeginForce(cells);
}

// Expects m_rcRaster to be set by the caller. The context returned stays owned by the dataset and
// lives until RasterizeEnd or the next begin.
CDC* CDatasetRaster::RasterizeBegin()
{
    // An earlier period still open would otherwise lose its context.
    RasterizeEnd();
    HDC hScreen = GetDC(nullptr);
    CDC* pScreen = CDC::FromHandle(hScreen);
    m_pRasterDC = new CDC;
    m_pRasterBitmap = new CBitmap;
    // The bitmap is made compatible with the screen, not with the new memory context, whose
    // initial bitmap is monochrome and would give a monochrome one.
    if (m_pRasterDC->CreateCompatibleDC(pScreen) &&
        m_pRasterBitmap->CreateCompatibleBitmap(pScreen, m_rcRaster.Width(), m_rcRaster.Height())) {
        m_pRasterOldBitmap = m_pRasterDC->SelectObject(m_pRasterBitmap);
    } else {
        RasterizeEnd();
    }
    ReleaseDC(nullptr, hScreen);
    // Null after a failed creation, since RasterizeEnd has then reset the member.
    return m_pRasterDC;
}

int CDatasetRaster::RasterizeEnd()
{
    // The old bitmap goes back first, because GDI does not delete a bitmap still selected into a
    // context. Each pointer is tested and reset, so a call with no open period, or after a
    // half-finished begin, does no harm.
    if (m_pRasterDC) {
        if (m_pRasterOldBitmap)
            m_pRasterDC->SelectObject(static_cast<CBitmap*>(m_pRasterOldBitmap));
        m_pRasterDC->DeleteDC();
        delete m_pRasterDC;
        m_pRasterDC = nullptr;
    }
    m_pRasterOldBitmap = nullptr;
    if (m_pRasterBitmap) {
        m_pRasterBitmap->DeleteObject();
        delete m_pRasterBitmap;
        m_pRasterBitmap = nullptr;
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Thumbnails
// ---------------------------------------------------------------------------

int CDatasetRaster::CalcuThumbSize()
{
    const unsigned long w = Width();
    if (w == 0)
        return 0;
    // The width is fixed at 1600 and the height follows in proportion, cut to whole pixels: 3200 x
    // 1000 cells give 1600 x 500 and a scale of 0.5. The product is formed in 64 bits so that a
    // tall raster does not overflow it.
    m_imgHeader.m_rcThumb = CRect(0, 0, 1600, static_cast<int>(static_cast<unsigned long long>(Height()) * 1600 / w));
    m_dThumbScale = 1600.0 / static_cast<double>(w);
    return 1;
}

int CDatasetRaster::BuildThumb()
{
    m_aThumb.RemoveAll();
    return 0;
}

int CDatasetRaster::BuildThumb(CByteArray&) { return 0; }

void CDatasetRaster::DeleteThumb() { m_aThumb.RemoveAll(); }

int CDatasetRaster::PaintThumb(CDC*) { return 0; }

namespace {

// Reads a whole file into the array; FALSE for a file that cannot be read
// or is empty.
BOOL ReadWholeFile(const char* pszFile, CByteArray& aBytes)
{
    FILE* f = tv::OpenFile(pszFile, "rb");
    if (!f)
        return FALSE;
    std::vector<BYTE> data;
    BYTE buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        data.insert(data.end(), buf, buf + n);
    // fread returns 0 both at the end of the file and on an error, so only ferror tells them
    // apart. The output array is not touched until the whole file has been read.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed || data.empty())
        return FALSE;
    aBytes.SetSize(static_cast<INT_PTR>(data.size()));
    std::memcpy(aBytes.GetData(), data.data(), data.size());
    return TRUE;
}

}  // namespace

// Draws the dataset into a memory bitmap and returns it in aBytes as the bytes of a BMP file.
// Gives 0 for a side of 9 pixels or less, empty bounds, or a failed drawing, save or read.
int CDatasetRaster::CreateThumb(const CSize& size, const CTvGeoStyle&, CByteArray& aBytes)
{
    if (size.cx <= 9 || size.cy <= 9)
        return 0;
    CDC mem;
    CBitmap bmp;
    {
        CClientDC screen(nullptr);
        if (!mem.CreateCompatibleDC(nullptr) || !bmp.CreateCompatibleBitmap(&screen, size.cx, size.cy))
            return 0;
    }
    const CRect2D bounds = GetBounds();
    if (bounds.IsRectEmpty())
        return 0;

    // The bitmap in the geographic map mode with logical (0, 0) at its
    // lower-left corner, and the dataset's bounds fitted into it.
    CTvOperator::SetGeoMapMode(&mem, MM_ISOTROPIC);
    CRect logical(0, 0, size.cx, size.cy);
    mem.DPtoLP(&logical);
    // With the origin starting at 0, negating the measured corner moves it to (0, 0): a lower edge
    // read as -200 sets the origin to 200, and the edge then reads 0.
    mem.SetWindowOrg(-logical.left, -logical.bottom);
    // The new origin makes the first conversion out of date, so the device rectangle is converted
    // again.
    logical = CRect(0, 0, size.cx, size.cy);
    mem.DPtoLP(&logical);
    CTvDrawParamaters params;
    params.ChangeLogicalBounds(logical);
    params.SetMapBounds(bounds);
    params.ViewEntire(0);
    if (std::fabs(params.GetScale()) < 1e-10)
        return 0;

    // No early return follows from here on, so the cleanup at the end is reached whether or not
    // the drawing succeeds.
    CBitmap* pOldBitmap = mem.SelectObject(&bmp);
    CBrush white(0xFFFFFF);
    mem.FillRect(&logical, &white);

    // Draw works with the dataset's own m_rcDraw, so the thumbnail's rectangle is lent to it and
    // the previous one put back straight after, also when drawing fails.
    const CRect savedDraw = m_rcDraw;
    m_rcDraw = params.GetLogicalBounds();
    const BOOL drawn = Draw(&mem, params.GetViewBounds(), CPoint(0, 0), params.GetScale(), 100, 0, CRect());
    m_rcDraw = savedDraw;

    int result = 0;
    if (drawn) {
        // A one-unit black frame on the dataset's bounds.
        CRect frame;
        params.MapToLogical(bounds, frame);
        CPen black(PS_SOLID, 1, 0);
        CPen* pOldPen = mem.SelectObject(&black);
        // The hollow brush keeps Rectangle from filling its inside and covering the drawn image.
        CGdiObject* pOldBrush = mem.SelectStockObject(HOLLOW_BRUSH);
        mem.Rectangle(&frame);
        mem.SelectObject(pOldPen);
        if (pOldBrush)
            mem.SelectObject(static_cast<CBrush*>(pOldBrush));

        // Saved as a BMP file under a fresh temporary name, read back and
        // removed (from the folder it was made in), whatever happened in
        // between.
        const CString folder = CTvToolkit::GetTempPath();
        tv::OwnFile file;
        const int fd = file.MakeUnique(tv::FileSystemPath(folder), "Thumb", ".tmp", O_RDWR);
        // Only the reserved name is needed: the bitmap is saved and read back by name, so the
        // descriptor is closed at once.
        if (fd >= 0) {
            ::close(fd);
            const CString name = folder + CString(file.Name().c_str());
            if (CTvToolkit::SaveBitmapFile(mem.GetSafeHdc(), static_cast<HBITMAP>(bmp), name, nullptr) &&
                ReadWholeFile(name, aBytes))
                result = 1;
            file.Remove();
        }
    }
    // The bitmap must leave the context before it can be deleted.
    mem.SelectObject(pOldBitmap);
    bmp.DeleteObject();
    mem.DeleteDC();
    return result;
}
