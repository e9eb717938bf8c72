// Grid buffer and grid erase: two in-place cell operations of a raster.
//
// Buffer marks with 2 every cell holding exactly 0 that lies within a ground
// radius of the edge of a region of feature cells. A cell's class is its
// value truncated to an integer: 0 empty, 2 mark, anything else feature.
// Marking every zero cell within the radius of an edge cell (a feature cell
// with an empty or marked edge neighbour) marks exactly the zero cells within
// the radius of any feature cell: the feature cell nearest to a zero cell
// always has a non-feature edge neighbour on the way to it. The result does
// not depend on the order of the work, and a second run changes nothing.
//
// EraseByGrid erases every cell of this raster whose centre lies in the
// overlap of the two rasters' bounds and over a mask cell holding data:
// grids and DEMs take their no-value, images their background colour.
#include "raster/DatasetRaster.h"

#include "afx/Module.h"
#include "afx/WinApi.h"
#include "datamodel/TvWriteTransaction.h"
#include "tvbase/ImgScanLine.h"
#include "tvbase/TvErrorMsg.h"
#include "tvwidgets/TvDlgProgress.h"

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace {

// The class of a cell value: truncated toward zero to a 32-bit integer.
int32_t ClassOf(double v)
{
    if (!(v > -2147483648.0 && v < 2147483648.0))
        return v != v ? 0 : 1;  // NaN counts as empty, huge values as feature
    return static_cast<int32_t>(v);
}

bool IsOpenClass(int32_t c) { return c == 0 || c == 2; }

struct DialogCloser {
    void operator()(CTvDlgProgress* p) const
    {
        if (p->GetSafeHwnd())
            p->DestroyWindow();
        delete p;
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// Buffer
// ---------------------------------------------------------------------------
// The marked cells are exactly the zero cells whose squared distance to the
// nearest feature cell is at most R² (see the top of this file), so the
// work is an exact Euclidean distance transform capped at R: rows are taken
// in strips with R rows of margin above and below; per column the vertical
// distance to the nearest feature, then per row the lower envelope of the
// parabolas (x - q)² + g(q)². Each cell is read twice and written once,
// whatever R is.
int CDatasetRaster::Buffer(double dRadius)
{
    // One transaction of the data source's own when the caller has none.
    tv::WriteTransaction trans(this);
    const long height = static_cast<long>(Height());
    const long width = static_cast<long>(Width());
    if (height <= 0 || width <= 0)
        return 0;
    const double h = GetGeoReference().Height() / static_cast<double>(height);
    const double cells = dRadius / h;
    if (!(cells >= 1.0))
        return 0;
    const int64_t R = cells >= 2147483647.0 ? 2147483647 : static_cast<int64_t>(cells);
    const int64_t R2 = R * R;
    // Vertical distances beyond R (or beyond the raster) never count.
    const long reach = static_cast<long>(std::min<int64_t>(R, height));
    const long bs = std::max<long>(1, GetBlockSize());
    long strip = std::max<long>(bs, 2 * reach);
    strip = std::min<long>(((strip + bs - 1) / bs) * bs, std::max<long>(bs, height));
    const int32_t far = std::numeric_limits<int32_t>::max();

    CImgScanLine line;
    std::vector<uint8_t> feature;
    std::vector<int32_t> last(static_cast<size_t>(width)), vert;
    std::vector<double> f(static_cast<size_t>(width));
    std::vector<long> v(static_cast<size_t>(width));
    std::vector<double> z(static_cast<size_t>(width) + 1);
    for (long ys = 0; ys < height; ys += strip) {
        const long ye = std::min(height, ys + strip);
        const long lo = std::max(0L, ys - reach);
        const long hi = std::min(height, ye + reach);
        feature.assign(static_cast<size_t>((hi - lo) * width), 0);
        bool any = false;
        for (long y = lo; y < hi; ++y) {
            if (!GetScanLine(y, line, 0))
                continue;
            uint8_t* row = feature.data() + (y - lo) * width;
            for (long x = 0; x < width; ++x) {
                const int32_t c = ClassOf(line.GetValue(x));
                row[x] = IsOpenClass(c) ? 0 : 1;
                any = any || row[x];
            }
        }
        if (!any)
            continue;
        // Vertical distance to the nearest feature of the column, down and up.
        vert.assign(static_cast<size_t>((ye - ys) * width), far);
        std::fill(last.begin(), last.end(), -1);
        for (long y = lo; y < hi; ++y) {
            const uint8_t* row = feature.data() + (y - lo) * width;
            for (long x = 0; x < width; ++x) {
                if (row[x])
                    last[static_cast<size_t>(x)] = static_cast<int32_t>(y);
                if (y >= ys && y < ye && last[static_cast<size_t>(x)] >= 0)
                    vert[static_cast<size_t>((y - ys) * width + x)] = static_cast<int32_t>(y - last[static_cast<size_t>(x)]);
            }
        }
        std::fill(last.begin(), last.end(), -1);
        for (long y = hi - 1; y >= lo; --y) {
            const uint8_t* row = feature.data() + (y - lo) * width;
            for (long x = 0; x < width; ++x) {
                if (row[x])
                    last[static_cast<size_t>(x)] = static_cast<int32_t>(y);
                if (y >= ys && y < ye && last[static_cast<size_t>(x)] >= 0) {
                    int32_t& d = vert[static_cast<size_t>((y - ys) * width + x)];
                    d = std::min(d, static_cast<int32_t>(last[static_cast<size_t>(x)] - y));
                }
            }
        }
        // Per row: the lower envelope of the columns' parabolas.
        for (long y = ys; y < ye; ++y) {
            const int32_t* g = vert.data() + (y - ys) * width;
            long k = -1;
            for (long q = 0; q < width; ++q) {
                if (g[q] > reach)
                    continue;
                const double fq = static_cast<double>(g[q]) * g[q];
                f[static_cast<size_t>(q)] = fq;
                double s = -std::numeric_limits<double>::infinity();
                while (k >= 0) {
                    const long p = v[static_cast<size_t>(k)];
                    s = ((fq + static_cast<double>(q) * q) - (f[static_cast<size_t>(p)] + static_cast<double>(p) * p)) /
                        (2.0 * (q - p));
                    if (s > z[static_cast<size_t>(k)])
                        break;
                    --k;
                }
                ++k;
                v[static_cast<size_t>(k)] = q;
                z[static_cast<size_t>(k)] = k == 0 ? -std::numeric_limits<double>::infinity() : s;
                z[static_cast<size_t>(k) + 1] = std::numeric_limits<double>::infinity();
            }
            if (k < 0 || !GetScanLine(y, line, 0))
                continue;
            bool changed = false;
            long e = 0;
            for (long x = 0; x < width; ++x) {
                while (z[static_cast<size_t>(e) + 1] < static_cast<double>(x))
                    ++e;
                const long p = v[static_cast<size_t>(e)];
                const double d = static_cast<double>(x - p) * (x - p) + f[static_cast<size_t>(p)];
                if (d <= static_cast<double>(R2) && line.GetValue(x) == 0.0) {
                    line.SetValue(x, 2.0);
                    changed = true;
                }
            }
            if (changed)
                SetScanLine(y, line);
        }
    }
    return 1;
}

// ---------------------------------------------------------------------------
// EraseByGrid
// ---------------------------------------------------------------------------
int CDatasetRaster::EraseByGrid(CDatasetRaster* pMask, int bShowProgress)
{
    if (!IsOpen() && !Open()) {
        TvGetErrorMsgObj()->SetMessage(13200, -1, CString());
        return 0;
    }
    if (!pMask)
        return 0;
    if (!pMask->IsOpen() && !pMask->Open()) {
        TvGetErrorMsgObj()->SetMessage(13200, -1, CString());
        return 0;
    }
    CRect2D mb = pMask->GetBounds();
    CRect2D tb = GetBounds();
    mb.NormalizeRect();
    tb.NormalizeRect();
    if (!mb.IsIntersect(tb))
        return 1;
    CRect2D R;
    R.IntersectRect(mb, tb);
    R.NormalizeRect();

    const long width = static_cast<long>(Width());
    const long height = static_cast<long>(Height());
    // The cells whose centre may lie in the overlap, one cell of margin on
    // each side; the centre test below decides.
    long c0 = XToGrid(R.left) - 1, c1 = XToGrid(R.right) + 1;
    long r0 = YToGrid(R.top) - 1, r1 = YToGrid(R.bottom) + 1;
    if (c0 < 0)
        c0 = 0;
    if (r0 < 0)
        r0 = 0;
    if (c1 > width - 1)
        c1 = width - 1;
    if (r1 > height - 1)
        r1 = height - 1;

    std::unique_ptr<CTvDlgProgress, DialogCloser> dlg;
    if (bShowProgress) {
        dlg.reset(new CTvDlgProgress(AfxGetThread() ? AfxGetMainWnd() : nullptr));
        if (dlg->Create(0) == 1) {
            dlg->ShowWindow(SW_SHOW);
            dlg->SetProgressPos(0);
            dlg->RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
            CString title;
            title.Format("We are appending Raster Dataset %s", static_cast<const char*>(pMask->GetName()));
            dlg->SetTitleMessage(title);
        } else {
            dlg.reset();
        }
    }

    const int type = GetType();
    const bool image = type == CElemDatasetInfo::Image;
    const bool grid = type == CElemDatasetInfo::Grid || type == CElemDatasetInfo::DEM;
    const long bs = GetBlockSize() > 0 ? GetBlockSize() : 1;
    const long mbs = pMask->GetBlockSize() > 0 ? pMask->GetBlockSize() : 1;
    const unsigned long back = m_imgHeader.GetBackColor();
    const double noValue = static_cast<double>(m_nNoValue);

    const long nFailedSaves = m_nFailedSaves;
    // One transaction of the data source's own when the caller has none (its
    // first flush of cached blocks counts among the operation's saves).
    tv::WriteTransaction trans(this);
    ReleaseAllBlock();
    CacheByBlock(static_cast<int>(c0 / bs), static_cast<int>(r0 / bs), static_cast<int>((c1 - c0) / bs + 1), 1, 1);
    const long rows = r1 - r0 + 1;
    for (long y = r0; y <= r1 && (image || grid); ++y) {
        if (y != r0 && y % bs == 0) {
            ReleaseAllBlock();
            CacheByBlock(static_cast<int>(c0 / bs), static_cast<int>(y / bs), static_cast<int>((c1 - c0 + bs) / bs), 1,
                         1);
        }
        const double gy = GridToY(static_cast<int>(y));
        const int mr = pMask->YToGrid(gy);
        if (y == r0 || (mr >= 0 && mr % mbs == 0)) {
            pMask->ReleaseAllBlock();
            pMask->CacheByBlock(pMask->XToGrid(GridToX(static_cast<int>(c0))) / static_cast<int>(mbs),
                                mr / static_cast<int>(mbs), static_cast<int>(pMask->GetColBlocks()), 1, 1);
        }
        if (gy < R.bottom || gy > R.top)
            continue;
        for (long x = c0; x <= c1; ++x) {
            const double gx = GridToX(static_cast<int>(x));
            if (gx < R.left || gx > R.right)
                continue;
            const int mc = pMask->XToGrid(gx);
            const double v = pMask->GetValue(static_cast<unsigned long>(mc), static_cast<unsigned long>(mr));
            if (pMask->IsNoValueCell(v))
                continue;
            if (grid)
                SetValue(static_cast<unsigned long>(x), static_cast<unsigned long>(y), noValue);
            else
                SetPixel(static_cast<unsigned long>(x), static_cast<unsigned long>(y), back);
        }
        if (dlg && (y - r0) % 50 == 0) {
            dlg->SetProgressPos(MulDiv(static_cast<int>(y - r0 + 1), 100, static_cast<int>(rows)));
            CString text;
            text.Format("(%ld/%ld)", y - r0, rows);
            dlg->FormatMessageA(text);
            dlg->RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
        }
    }
    pMask->ReleaseAllBlock();
    ReleaseAllBlock();
    dlg.reset();
    SaveInfo();
    // Blocks the engine could not store are lost: the erase failed.
    return m_nFailedSaves == nFailedSaves ? 1 : 0;
}
