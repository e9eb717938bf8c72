// Mosaicking: copies the cells of another raster into this one wherever the
// two overlap on the ground.
//
// The destination is walked row by row over the cells of the overlap; each
// cell takes the source cell under its centre, so the two rasters may
// differ in size, cell size and block size. Both block caches are flushed
// and given a preload hint at each of their own block rows, so that about
// one block row of each raster is held at a time.
#include "raster/DatasetRaster.h"

#include "afx/Module.h"
#include "afx/WinApi.h"
#include "datamodel/TvWriteTransaction.h"
#include "tvbase/TvErrorMsg.h"
#include "tvbase/TvLogManage.h"
#include "tvbase/TvNumeric.h"
#include "tvbase/TvOperator.h"
#include "tvwidgets/TvDlgProgress.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

const UINT kTypeMismatch = 13267;  // the raster kinds do not match
const UINT kNotOpen = 13200;       // the dataset is not open
const UINT kImageWork = 13173;     // title of raster work
const UINT kProcessing = 13114;    // "(%d/%d)" progress message

struct DialogCloser {
    void operator()(CTvDlgProgressEx* p) const
    {
        if (p->GetSafeHwnd())
            p->DestroyWindow();
        delete p;
    }
};

bool IsGridKind(int type) { return type == CElemDatasetInfo::Grid || type == CElemDatasetInfo::DEM; }

// Whether a source of kind src may be copied into a target of kind dst.
bool KindsMatch(int dst, int src)
{
    if (dst == CElemDatasetInfo::Image)
        return src == CElemDatasetInfo::Image;
    if (IsGridKind(dst))
        return IsGridKind(src);
    return true;
}

}  // namespace

int CDatasetRaster::Append(CDatasetRaster* pSource, int bShowProgress)
{
    if (!pSource)
        return 0;
    const int type = GetType();
    if (!KindsMatch(type, pSource->GetType()) || GetPixelFormat() != pSource->GetPixelFormat()) {
        TvGetLogManageObj()->StoreItem(kTypeMismatch, TV_LOG_UNSUPPORTED);
        return 0;
    }
    const bool wasOpen = IsOpen() != 0;
    if (!wasOpen && (!Open() || !IsOpen())) {
        TvGetErrorMsgObj()->SetMessage(kNotOpen, -1, CString());
        return 0;
    }
    if (!pSource->IsOpen() && (!pSource->Open() || !pSource->IsOpen())) {
        TvGetErrorMsgObj()->SetMessage(kNotOpen, -1, CString());
        return 0;
    }

    const CRect2D tb = GetBounds();
    const CRect2D sb = pSource->GetBounds();
    if (!tb.IsIntersect(sb))
        return 0;
    CRect2D R;
    R.IntersectRect(tb, sb);
    // Bounds that only touch share no ground.
    if (!(R.right > R.left && R.top > R.bottom))
        return 0;

    // The destination window: from the column holding R's left edge to the
    // last column whose centre is not right of R's right edge, and from the
    // first row whose centre is not above R's top edge to the row holding
    // R's bottom edge; both ends included, kept inside the raster.
    const long width = static_cast<long>(Width());
    const long height = static_cast<long>(Height());
    const double rx = GetResolutionX();
    const double ry = GetResolutionY();
    const long c0 = std::max<long>(0, XToGrid(R.left));
    const long r0 = std::max<long>(0, YToGrid(R.top - ry / 2));
    const long c1 = std::min<long>(width - 1, XToGrid(R.right - rx / 2));
    const long r1 = std::min<long>(height - 1, YToGrid(R.bottom));
    if (c0 > c1 || r0 > r1)
        return 0;  // the overlap holds no cell of this raster

    std::unique_ptr<CTvDlgProgressEx, DialogCloser> dlg;
    if (bShowProgress) {
        dlg.reset(new CTvDlgProgressEx(AfxGetThread() ? AfxGetMainWnd() : nullptr));
        if (dlg->Create(1)) {
            dlg->ShowWindow(SW_SHOW);
            dlg->SetProgressPos(0);
            dlg->RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
            dlg->SetTitleMessage(kImageWork);
        } else {
            dlg.reset();
        }
    }

    const long bs = std::max<long>(1, GetBlockSize());
    const long sbs = std::max<long>(1, pSource->GetBlockSize());
    const long swidth = static_cast<long>(pSource->Width());
    const long sheight = static_cast<long>(pSource->Height());
    const int blockCols = static_cast<int>((c1 - c0) / bs + 1);
    const long nFailedSaves = m_nFailedSaves;
    // One transaction of the data source's own when the caller has none (its
    // first flush of cached blocks counts among the operation's saves).
    tv::WriteTransaction trans(this);
    ReleaseAllBlock();
    CacheByBlock(static_cast<int>(c0 / bs), static_cast<int>(r0 / bs), blockCols, 1, 1);

    // The source's clip region restricts an image copy only when it holds
    // polygons that meet the source's bounds.
    CGeoRegion clip;
    bool useClip = false;
    if (type == CElemDatasetInfo::Image && pSource->m_clipRegion.GetSubCount() > 0 &&
        clip.MakePolyPolygon(pSource->m_clipRegion.GetPoints(), pSource->m_clipRegion.GetPolyCounts(),
                             pSource->m_clipRegion.GetSubCount(), 1, 1)) {
        const CRect2D cb = clip.GetBounds();
        useClip = !cb.IsRectEmpty() && !cb.IsRectNull() && cb.IsIntersect(sb);
    }

    // The source column under each destination column of the window.
    std::vector<long> srcCol(static_cast<size_t>(c1 - c0 + 1));
    for (long c = c0; c <= c1; ++c)
        srcCol[static_cast<size_t>(c - c0)] = pSource->XToGrid(GridToX(static_cast<int>(c)));
    const long firstSrcCol = std::max<long>(0, srcCol.front());
    // The source's no-value as its cells hold it (cut to its format when the
    // format cannot hold it), and as a cell without a readable block reads.
    const int32_t sourceNoValue = static_cast<int32_t>(pSource->GetNoValue());
    const int32_t sourceCellNoValue = tv::TruncateToInt(pSource->GetCellNoValue());

    long lastSrcBlockRow = -1;
    bool canceled = false;
    const long span = r1 - r0;
    for (long r = r0; r <= r1; ++r) {
        if (r != r0 && r % bs == 0) {
            ReleaseAllBlock();
            CacheByBlock(static_cast<int>(c0 / bs), static_cast<int>(r / bs), blockCols, 1, 1);
        }
        const double y = GridToY(static_cast<int>(r));
        const long sr = pSource->YToGrid(y);
        if (sr >= 0 && sr < sheight && sr / sbs != lastSrcBlockRow) {
            // The source's block row changed (a finer source may skip the
            // row that starts it): flush and hint the new one.
            lastSrcBlockRow = sr / sbs;
            pSource->ReleaseAllBlock();
            const long sbc = firstSrcCol / sbs;
            pSource->CacheByBlock(static_cast<int>(sbc), static_cast<int>(lastSrcBlockRow),
                                  static_cast<int>(pSource->GetColBlocks() - sbc), 1, 1);
        }
        // A cell whose centre no source cell lies under (at the window's
        // edges, where the overlap cuts a cell) keeps its value.
        if (sr >= 0 && sr < sheight) {
            for (long c = c0; c <= c1; ++c) {
                const long sc = srcCol[static_cast<size_t>(c - c0)];
                if (sc < 0 || sc >= swidth)
                    continue;
                const unsigned long ux = static_cast<unsigned long>(c), uy = static_cast<unsigned long>(r);
                const unsigned long usx = static_cast<unsigned long>(sc), usy = static_cast<unsigned long>(sr);
                if (type == CElemDatasetInfo::Image) {
                    if (useClip) {
                        const CPoint2D centre(GridToX(static_cast<int>(c)), y);
                        if (!CTvOperator::PointInPolyPolygon(clip.GetPoints(), clip.GetPolyCounts(),
                                                             clip.GetSubCount(), centre))
                            continue;
                    }
                    SetPixel(ux, uy, static_cast<unsigned long>(pSource->GetPixel(usx, usy)));
                } else if (IsGridKind(type)) {
                    const double v = pSource->GetValue(usx, usy);
                    const int32_t iv = tv::TruncateToInt(v);
                    if (iv != sourceNoValue && iv != sourceCellNoValue)
                        SetValue(ux, uy, v);
                }
            }
        }
        if (dlg && (r - r0) % 50 == 0) {
            if (dlg->IsCanceled()) {
                canceled = true;
                break;
            }
            dlg->SetProgressPos(MulDiv(static_cast<int>(r - r0 + 1), 100, static_cast<int>(span)));
            CString msg;
            msg.Format(kProcessing, static_cast<int>(r - r0), static_cast<int>(span));
            dlg->FormatMessageA(msg);
            dlg->RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
        }
    }
    pSource->ReleaseAllBlock();
    ReleaseAllBlock();
    dlg.reset();
    if (canceled) {
        if (!wasOpen)
            Close();
        return 0;
    }

    int extremaValid = 1;
    if (IsGridKind(type)) {
        // Merge the Z ranges; a raster without a range yet takes the source's.
        const double smin = pSource->GetMinZ(), smax = pSource->GetMaxZ();
        const double tmin = GetMinZ(), tmax = GetMaxZ();
        if (tmin < tmax) {
            SetMinZ(std::min(tmin, smin));
            SetMaxZ(std::max(tmax, smax));
        } else {
            SetMinZ(smin);
            SetMaxZ(smax);
        }
        // An empty range (neither raster ever held a value) is not marked
        // valid.
        extremaValid = GetMinZ() <= GetMaxZ() ? 1 : 0;
    }
    m_info.SetExtremumValid(extremaValid);
    SetModifiedFlag(1);
    SaveInfo();
    UpdatePyramids(R, bShowProgress);
    if (!wasOpen)
        Close();
    // Blocks the engine could not store are lost: the mosaic failed.
    return m_nFailedSaves == nFailedSaves ? 1 : 0;
}
