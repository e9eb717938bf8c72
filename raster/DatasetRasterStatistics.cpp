// Raster statistics: the whole-grid extremes with the positions of their
// first cells, and the count, sum and extremes of the cells under the valid
// cells of a mask raster.
//
// A cell read as an integer has no value when it equals the no-value; a
// real cell when it lies within 1e-10 of it (or is not a number). The
// extremes are stored, and marked valid, only when a computation finished
// and found a cell with a value: a cancel or a failure stores nothing and
// leaves the validity as it was, and a grid without any value marks the
// stored extremes invalid (there are none).
#include "raster/DatasetRaster.h"

#include "afx/WinApi.h"
#include "raster/RasterRowScan.h"
#include "vector/TvVectorWork.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>

namespace {

// The running extremes of a walk and the positions of their first cells.
template <class T>
struct Extremes {
    bool found = false;
    T max{}, min{};
    long maxCol = 0, maxRow = 0, minCol = 0, minRow = 0;

    void Take(T v, long c, long r)
    {
        if (!found) {
            found = true;
            max = min = v;
            maxCol = minCol = c;
            maxRow = minRow = r;
        } else if (v > max) {
            max = v;
            maxCol = c;
            maxRow = r;
        } else if (v < min) {
            min = v;
            minCol = c;
            minRow = r;
        }
    }
};

// True when a real cell holds no value.
inline bool NoRealValue(double v, double noValue)
{
    const double d = v - noValue;
    return !(d <= -1e-10 || d >= 1e-10);  // NaN has no value either
}

// Integer cells: v(cells, i) reads the i-th cell of a piece.
template <class Read>
tv::RowScanResult ScanIntegers(CDatasetRaster* p, long long noValue, Extremes<long long>& ex,
                               const std::function<bool(long)>& beforeRow, Read read)
{
    return tv::ScanRasterRows(p, beforeRow, [&](const BYTE* cells, long x0, long n, long y) {
        for (long i = 0; i < n; ++i) {
            const long long v = read(cells, i);
            if (v != noValue)
                ex.Take(v, x0 + i, y);
        }
    });
}

// Long cells, the common grid: a tight loop over the piece, the first cell
// with a value starting the running extremes.
tv::RowScanResult ScanLongs(CDatasetRaster* p, long long noValue, Extremes<long long>& ex,
                            const std::function<bool(long)>& beforeRow)
{
    return tv::ScanRasterRows(p, beforeRow, [&](const BYTE* cells, long x0, long n, long y) {
        long i = 0;
        if (!ex.found) {
            for (; i < n; ++i) {
                const int32_t v = tv::LoadCell32(cells + 4 * i);
                if (v != noValue) {
                    ex.Take(v, x0 + i, y);
                    ++i;
                    break;
                }
            }
            if (!ex.found)
                return;
        }
        int32_t mx = static_cast<int32_t>(ex.max), mn = static_cast<int32_t>(ex.min);
        const bool nvFits = noValue >= INT32_MIN && noValue <= INT32_MAX;
        const int32_t nv = nvFits ? static_cast<int32_t>(noValue) : 0;
        for (; i < n; ++i) {
            const int32_t v = tv::LoadCell32(cells + 4 * i);
            if ((v > mx || v < mn) && !(nvFits && v == nv)) {
                if (v > mx) {
                    mx = v;
                    ex.maxCol = x0 + i;
                    ex.maxRow = y;
                } else {
                    mn = v;
                    ex.minCol = x0 + i;
                    ex.minRow = y;
                }
            }
        }
        ex.max = mx;
        ex.min = mn;
    });
}

// Real cells.
template <class Read>
tv::RowScanResult ScanReals(CDatasetRaster* p, double noValue, Extremes<double>& ex,
                            const std::function<bool(long)>& beforeRow, Read read)
{
    return tv::ScanRasterRows(p, beforeRow, [&](const BYTE* cells, long x0, long n, long y) {
        for (long i = 0; i < n; ++i) {
            const double v = read(cells, i);
            if (!NoRealValue(v, noValue))
                ex.Take(v, x0 + i, y);
        }
    });
}

}  // namespace

int CDatasetRaster::GetExtremum(double& dMax, double& dMin)
{
    dMax = m_info.GetMaxZ();
    dMin = m_info.GetMinZ();
    return 1;
}

void CDatasetRaster::CalculateExtremum()
{
    double dMax = 0.0, dMin = 0.0;
    CalculateExtremum(dMax, dMin, nullptr, nullptr, nullptr, 0);
}

BOOL CDatasetRaster::CalculateExtremum(double& dMax, double& dMin, CGeoRegion* pRegion, CPoint* pMaxPos,
                                       CPoint* pMinPos, int bShowProgress)
{
    // The base evaluates no region: an engine that can computes it in its
    // own override.
    if (pRegion)
        return FALSE;
    if (GetType() == CElemDatasetInfo::Image || IsLinkType()) {
        dMax = dMin = 0.0;
        return TRUE;
    }
    if (!IsOpen() && !Open())
        return FALSE;

    tv::ProgressEx dlg;
    if (bShowProgress) {
        dlg.reset(new CTvDlgProgressEx(tv::ProgressParent()));
        if (dlg->Create(1) == 1) {
            dlg->ShowWindow(SW_SHOW);
            dlg->SetProgressPos(0);
            tv::Repaint(dlg.get());
            dlg->SetTitleMessage(13173);
        } else {
            dlg.reset();
        }
    }

    const long height = static_cast<long>(Height());
    const std::function<bool(long)> beforeRow = [&](long y) {
        // The rows are reported when they start; row 0 before it is read.
        if (!dlg || y % 50 != 0)
            return true;
        if (dlg->IsCanceled())
            return false;
        dlg->SetProgressPos(MulDiv(static_cast<int>(y), 100, static_cast<int>(height)));
        CString text;
        text.Format(13114, static_cast<int>(y), static_cast<int>(height));
        dlg->FormatMessageA(text);
        tv::Repaint(dlg.get());
        return true;
    };

    // Cells are compared with the no-value as they hold it: in a grid whose
    // format cannot hold the no-value, the cut value (a cell never written).
    const long long nv = static_cast<long long>(GetCellNoValue());
    const double dnv = GetCellNoValue();
    Extremes<long long> ei;
    Extremes<double> er;
    bool real = false;
    tv::RowScanResult result = tv::RowScanDone;
    switch (GetPixelFormat()) {
    case ipf1Bit:
        result = ScanIntegers(this, nv, ei, beforeRow, [](const BYTE* c, long i) -> long long {
            return (c[i >> 3] >> (7 - (i & 7))) & 1;
        });
        break;
    case ipf4Bit:
        result = ScanIntegers(this, nv, ei, beforeRow, [](const BYTE* c, long i) -> long long {
            return (i & 1) ? (c[i >> 1] & 0x0F) : (c[i >> 1] >> 4);
        });
        break;
    case ipf8Bit:
        result = ScanIntegers(this, nv, ei, beforeRow, [](const BYTE* c, long i) -> long long { return c[i]; });
        break;
    case ipf16Bit:
        result = ScanIntegers(this, nv, ei, beforeRow,
                              [](const BYTE* c, long i) -> long long { return tv::LoadCell16(c + 2 * i); });
        break;
    case ipf24Bit:
        // The colour value of the cell (red in the low byte).
        result = ScanIntegers(this, nv, ei, beforeRow, [](const BYTE* c, long i) -> long long {
            const BYTE* p = c + 3 * i;
            return p[2] | p[1] << 8 | p[0] << 16;
        });
        break;
    case ipfLong: result = ScanLongs(this, nv, ei, beforeRow); break;
    case ipfFloat:
        real = true;
        result = ScanReals(this, dnv, er, beforeRow, [](const BYTE* c, long i) -> double {
            const uint32_t bits = static_cast<uint32_t>(tv::LoadCell32(c + 4 * i));
            float f;
            std::memcpy(&f, &bits, sizeof f);
            return f;
        });
        break;
    case ipfDouble:
        real = true;
        result = ScanReals(this, dnv, er, beforeRow, [](const BYTE* c, long i) -> double {
            const uint64_t bits = tv::LoadCell64(c + 8 * i);
            double d;
            std::memcpy(&d, &bits, sizeof d);
            return d;
        });
        break;
    default: break;  // 32- and 64-bit cells are not read: no value found
    }
    if (result != tv::RowScanDone)
        return FALSE;

    const bool found = real ? er.found : ei.found;
    if (found) {
        dMax = real ? er.max : static_cast<double>(ei.max);
        dMin = real ? er.min : static_cast<double>(ei.min);
        if (pMaxPos && pMinPos) {
            *pMaxPos = real ? CPoint(er.maxCol, er.maxRow) : CPoint(ei.maxCol, ei.maxRow);
            *pMinPos = real ? CPoint(er.minCol, er.minRow) : CPoint(ei.minCol, ei.minRow);
        }
    } else {
        dMax = dMin = static_cast<double>(m_nNoValue);
        if (pMaxPos && pMinPos)
            *pMaxPos = *pMinPos = CPoint(0, 0);
    }

    // Stored in the dataset and every pyramid level: the values when a cell
    // held one, else only the mark that there are no valid extremes.
    auto store = [&](CDatasetRaster* p, bool bFitted) {
        if (found) {
            if (bFitted) {
                p->SetMaxZ(dMax);
                p->SetMinZ(dMin);
            } else {
                p->m_info.SetMaxZ(dMax);
                p->m_info.SetMinZ(dMin);
            }
        }
        p->m_info.SetExtremumValid(found ? 1 : 0);
        p->SetModifiedFlag(1);
        p->SaveInfo();
    };
    store(this, false);
    for (int i = 0; i < m_pyramidDatasets.GetSize(); ++i)
        if (auto* level = dynamic_cast<CDatasetRaster*>(m_pyramidDatasets[i]))
            store(level, true);
    return TRUE;
}

int CDatasetRaster::CalculateExtremum(CDatasetRaster* pMask, int& nCount, double& dSum, double& dMax, double& dMin,
                                      CPoint* pMaxPos, CPoint* pMinPos)
{
    if (!IsOpen() && !Open())
        return 0;
    if (!pMaxPos || !pMinPos || !pMask)
        return 0;

    CRect2D mb = pMask->GetBounds(), tb = GetBounds();
    mb.NormalizeRect();
    tb.NormalizeRect();
    CRect2D R;
    const bool meets = R.IntersectRect(mb, tb) != 0;

    const long width = static_cast<long>(Width()), height = static_cast<long>(Height());
    long c0 = 0, c1 = 0, r0 = 0, r1 = -1;
    if (meets) {
        c0 = XToGrid(R.left);
        c1 = XToGrid(R.right);
        r0 = YToGrid(R.top);
        r1 = YToGrid(R.bottom);
        // The end column is exclusive: a window reaching this raster's
        // right edge takes the last column as well.
        if (std::fabs(R.right - tb.right) <= 1e-10)
            c1 = width;
        c0 = std::max(c0, 0L);
        r0 = std::max(r0, 0L);
        c1 = std::min(c1, width);
        r1 = std::min(r1, height - 1);
    }

    nCount = 0;
    dSum = 0.0;
    tv::ProgressEx dlg(new CTvDlgProgressEx(tv::ProgressParent()));
    if (dlg->Create(1) == 1) {
        dlg->ShowWindow(SW_SHOW);
        dlg->SetProgressPos(0);
        tv::Repaint(dlg.get());
        dlg->SetTitleMessage(13173);
    } else {
        dlg.reset();
    }

    const long bs = GetBlockSize() > 0 ? GetBlockSize() : 1;
    const long mbs = pMask->GetBlockSize() > 0 ? pMask->GetBlockSize() : 1;
    const double nv = static_cast<double>(m_nNoValue);
    Extremes<double> ex;
    const long rows = r1 - r0;

    ReleaseAllBlock();
    if (c0 < c1 && r0 <= r1)
        CacheByBlock(static_cast<int>(c0 / bs), static_cast<int>(r0 / bs), static_cast<int>((c1 - c0) / bs + 1), 1, 1);
    for (long r = r0; r <= r1 && c0 < c1; ++r) {
        if (r != r0 && r % bs == 0) {
            ReleaseAllBlock();
            CacheByBlock(static_cast<int>(c0 / bs), static_cast<int>(r / bs),
                         static_cast<int>((bs - c0 + c1 - 1) / bs), 1, 1);
        }
        const double y = GridToY(static_cast<int>(r));
        const int mr = pMask->YToGrid(y);
        if (r == r0 || (mr >= 0 && mr % mbs == 0)) {
            const int mc = pMask->XToGrid(GridToX(0));
            pMask->ReleaseAllBlock();
            pMask->CacheByBlock(std::max(mc, 0) / static_cast<int>(mbs), std::max(mr, 0) / static_cast<int>(mbs),
                                static_cast<int>(pMask->GetColBlocks()), 1, 1);
        }
        for (long c = c0; c < c1; ++c) {
            const int mc = pMask->XToGrid(GridToX(static_cast<int>(c)));
            // A position outside the mask has no value, like its no-value cells.
            const bool inside = mc >= 0 && mr >= 0 && static_cast<unsigned long>(mc) < pMask->Width() &&
                                static_cast<unsigned long>(mr) < pMask->Height();
            if (!inside ||
                pMask->IsNoValueCell(pMask->GetValue(static_cast<unsigned long>(mc), static_cast<unsigned long>(mr))))
                continue;
            const double v = GetValue(static_cast<unsigned long>(c), static_cast<unsigned long>(r));
            if (IsNoValueCell(v))
                continue;
            dSum += v;
            ++nCount;
            ex.Take(v, c, r);
        }
        if ((r - r0) % 50 == 0 && dlg) {
            if (dlg->IsCanceled()) {
                ReleaseAllBlock();
                pMask->ReleaseAllBlock();
                return 0;
            }
            dlg->SetProgressPos(MulDiv(static_cast<int>(r - r0 + 1), 100, static_cast<int>(rows)));
            CString text;
            text.Format(13114, static_cast<int>(r - r0), static_cast<int>(rows));
            dlg->FormatMessageA(text);
            tv::Repaint(dlg.get());
        }
    }
    ReleaseAllBlock();
    pMask->ReleaseAllBlock();
    if (ex.found) {
        dMax = ex.max;
        dMin = ex.min;
        *pMaxPos = CPoint(ex.maxCol, ex.maxRow);
        *pMinPos = CPoint(ex.minCol, ex.minRow);
    } else {
        dMax = dMin = nv;
        *pMaxPos = *pMinPos = CPoint(0, 0);
    }
    return 1;
}
