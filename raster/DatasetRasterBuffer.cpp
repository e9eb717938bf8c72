// Grid buffer and grid erase: two in-place cell operations of a raster.
//
// Buffer marks with 2 every cell holding exactly 0 that lies within a ground
// radius of a boundary cell (a feature cell with an empty or marked edge
// neighbour). Marks count as empty in the boundary test, so the boundary
// cells never change during the scan and the result does not depend on the
// order of the blocks: every zero cell within the radius of a feature cell
// ends up marked.
//
// EraseByGrid erases every cell of this raster whose centre lies in the
// overlap of the two rasters' bounds and over a mask cell holding data:
// grids and DEMs take their no-value, images their background colour.
#include "raster/DatasetRaster.h"

#include "afx/Module.h"
#include "afx/WinApi.h"
#include "tvbase/TvErrorMsg.h"
#include "tvwidgets/TvDlgProgress.h"

#include <cmath>
#include <cstdint>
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
int CDatasetRaster::Buffer(double dRadius)
{
    const long height = static_cast<long>(Height());
    const long width = static_cast<long>(Width());
    if (height <= 0 || width <= 0)
        return 0;
    const double h = GetGeoReference().Height() / static_cast<double>(height);
    const double cells = dRadius / h;
    if (!(cells >= 1.0))
        return 0;
    const int32_t R = cells >= 2147483647.0 ? 2147483647 : static_cast<int32_t>(cells);

    std::vector<std::pair<int, int>> stencil;
    for (int64_t dx = -R; dx <= R; ++dx)
        for (int64_t dy = -R; dy <= R; ++dy)
            if (dx * dx + dy * dy <= static_cast<int64_t>(R) * R)
                stencil.emplace_back(static_cast<int>(dx), static_cast<int>(dy));

    auto classAt = [&](long x, long y) -> int32_t {
        // Cells left of or above the raster read as GetValue gives them there.
        return ClassOf(GetValue(static_cast<unsigned long>(x), static_cast<unsigned long>(y)));
    };

    const long bs = GetBlockSize();
    const long colBlocks = GetColBlocks();
    const long rowBlocks = GetRowBlocks();
    for (long bc = 0; bc < colBlocks; ++bc) {
        for (long br = 0; br < rowBlocks; ++br) {
            CGeoImgBlock* block = nullptr;
            if (!GetBlockAt(br, bc, block) || !block)
                continue;
            const long W = block->GetValidWidth();
            const long H = block->GetValidHeight();
            const long x0 = bc * bs;
            const long y0 = br * bs;
            std::vector<int32_t> prev(W + 2, 0), cur(W + 2, 0), next(W + 2, 0);
            auto fill = [&](std::vector<int32_t>& row, long y) {
                for (long k = 0; k < W + 2; ++k)
                    row[k] = classAt(x0 + k - 1, y);
            };
            fill(next, y0);
            for (long r = 0; r < H; ++r) {
                const long y = y0 + r;
                std::swap(prev, cur);
                std::swap(cur, next);
                fill(next, y + 1);
                for (long g = 0; g < W; ++g) {
                    const int32_t c = cur[g + 1];
                    if (IsOpenClass(c))
                        continue;
                    if (!IsOpenClass(prev[g + 1]) && !IsOpenClass(cur[g]) && !IsOpenClass(cur[g + 2]) && !IsOpenClass(next[g + 1]))
                        continue;
                    const long x = x0 + g;
                    for (const auto& o : stencil) {
                        const long tx = x + o.first;
                        const long ty = y + o.second;
                        if (tx < 0 || ty < 0 || tx >= width || ty >= height)
                            continue;
                        const unsigned long ux = static_cast<unsigned long>(tx);
                        const unsigned long uy = static_cast<unsigned long>(ty);
                        if (GetValue(ux, uy) == 0.0)
                            SetValue(ux, uy, 2.0);
                    }
                }
            }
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
    const double maskNoValue = static_cast<double>(pMask->GetNoValue());
    const unsigned long back = m_imgHeader.GetBackColor();
    const double noValue = static_cast<double>(m_nNoValue);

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
            if (v - maskNoValue > -1e-10 && v - maskNoValue < 1e-10)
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
    return 1;
}
