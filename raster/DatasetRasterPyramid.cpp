// Pyramid levels: refreshing every level over a changed ground rectangle.
#include "raster/DatasetRaster.h"

#include "afx/Module.h"
#include "afx/WinApi.h"
#include "datamodel/TvDataSource.h"
#include "datamodel/TvVersionManager.h"
#include "tvbase/TvNumeric.h"
#include "tvwidgets/TvDlgProgress.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>

namespace {

// The mean of each byte of the four words (the low nBytes bytes).
unsigned long ChannelMean(unsigned long a, unsigned long b, unsigned long c, unsigned long d, int nBytes)
{
    unsigned long out = 0;
    for (int i = 0; i < nBytes; ++i) {
        const int shift = 8 * i;
        const unsigned long sum =
            ((a >> shift) & 0xFF) + ((b >> shift) & 0xFF) + ((c >> shift) & 0xFF) + ((d >> shift) & 0xFF);
        out |= (sum / 4) << shift;
    }
    return out;
}

}  // namespace

void CDatasetRaster::GetImgPyramidValue(ImgPixelFormat nFormat, int bHasPalette, unsigned long a, unsigned long b,
                                        unsigned long c, unsigned long d, unsigned long& nOut)
{
    if (nFormat == ipf24Bit || nFormat == ipf1Bit || !bHasPalette) {
        // Colours are averaged channel by channel; summing whole words would
        // carry one channel into the next.
        nOut = ChannelMean(a, b, c, d, nFormat == ipf32Bit ? 4 : 3);
        return;
    }
    const double m = (static_cast<double>(a) + static_cast<double>(b) + static_cast<double>(c) +
                      static_cast<double>(d)) * 0.25;
    const unsigned long values[4] = {a, b, c, d};
    nOut = a;
    double best = -1.0;
    for (unsigned long v : values) {
        const double dist = std::fabs(std::trunc(static_cast<double>(v) - m));
        if (best < 0.0 || dist < best) {
            best = dist;
            nOut = v;
        }
    }
}

int CDatasetRaster::UpdatePyramids(const CRect2D& rc, int bShowProgress)
{
    CRect2D r;
    if (!r.IntersectRect(rc, GetGeoReference()) || r.IsRectEmpty())
        return 1;
    if (m_pyramidDatasets.GetSize() == 0)
        return 0;

    const int kind = GetType();
    CArray<PALETTEENTRY, PALETTEENTRY> palette;
    const int hasPalette = GetPalette(palette) && palette.GetSize() > 0 ? 1 : 0;
    const ImgPixelFormat fmt = GetPixelFormat();

    std::unique_ptr<CTvDlgProgressEx> dlg;
    if (bShowProgress) {
        dlg.reset(new CTvDlgProgressEx(AfxGetMainWnd()));
        if (dlg->Create()) {
            dlg->SetTitleMessage(13182);
            dlg->SetProgressPos(0);
        } else {
            dlg.reset();
        }
    }

    if (HasFlag(TV_OPTION_VERSIONED) && m_pDataSource && m_pDataSource->GetCurrentVersion(CString()) > 0) {
        CTvVersionManager versions;
        for (int i = 0; i < m_pyramidDatasets.GetSize(); ++i) {
            CTvDataset* p = m_pyramidDatasets.GetAt(i);
            if (p && !p->HasFlag(TV_OPTION_VERSIONED))
                versions.Register(p);
        }
    }

    const bool image = kind == CElemDatasetInfo::Image;
    const bool grid = kind == CElemDatasetInfo::Grid || kind == CElemDatasetInfo::DEM;
    if (!image && !grid)
        return 0;

    const long bs = GetBlockSize();
    const double nv = static_cast<double>(m_nNoValue);
    CDatasetRaster* src = this;
    for (int k = 0; k < m_pyramidDatasets.GetSize(); ++k) {
        auto* level = dynamic_cast<CDatasetRaster*>(m_pyramidDatasets.GetAt(k));
        if (!level)
            return 0;
        level->Open();
        if (!level->m_bGeoRefPrepared || level->m_rcGeoRefCache.IsRectEmpty())
            level->PrepareGeoRefrence();

        double x0 = r.left, y0 = r.top, x1 = r.right, y1 = r.bottom;
        level->XYToImg(x0, y0);
        level->XYToImg(x1, y1);
        int c0 = std::max(0, tv::FloorToInt(x0)), r0 = std::max(0, tv::FloorToInt(y0));
        int c1 = tv::CeilToInt(x1), r1 = tv::CeilToInt(y1);
        c1 = static_cast<int>(std::min<long long>(c1, static_cast<long long>(Width()) - 1));
        r1 = static_cast<int>(std::min<long long>(r1, static_cast<long long>(Height()) - 1));
        const int bc0 = c0 / static_cast<int>(bs), bc1 = c1 / static_cast<int>(bs);
        const int n = bc1 - bc0 + 1;
        if (dlg) {
            CString title;
            title.Format(13184u, k + 1);
            dlg->SetTitleMessage(title);
        }

        for (int row = r0; row < r1; ++row) {
            if (row != r0 && row % bs == 0) {
                level->ReleaseAllBlock();
                level->CacheByBlock(bc0, static_cast<int>(row / bs), n, 1, 1);
                src->ReleaseAllBlock();
                src->CacheByBlock(2 * bc0, static_cast<int>(2 * (row / bs)), 2 * n, 2, 1);
            }
            const unsigned long sy = 2ul * static_cast<unsigned long>(row);
            for (int col = c0; col < c1; ++col) {
                const unsigned long sx = 2ul * static_cast<unsigned long>(col);
                if (grid) {
                    const double v[4] = {src->GetValue(sx, sy), src->GetValue(sx + 1, sy), src->GetValue(sx, sy + 1),
                                         src->GetValue(sx + 1, sy + 1)};
                    double sum = 0.0;
                    int count = 0;
                    for (double x : v)
                        if (std::fabs(x - nv) > 1e-10) {
                            sum += x;
                            ++count;
                        }
                    level->SetValue(static_cast<unsigned long>(col), static_cast<unsigned long>(row),
                                    count ? sum / count : nv);
                } else if ((fmt == ipf4Bit || fmt == ipf8Bit) && !hasPalette) {
                    uint32_t sum = 0;
                    sum += static_cast<uint32_t>(static_cast<int64_t>(src->GetValue(sx, sy)));
                    sum += static_cast<uint32_t>(static_cast<int64_t>(src->GetValue(sx + 1, sy)));
                    sum += static_cast<uint32_t>(static_cast<int64_t>(src->GetValue(sx, sy + 1)));
                    sum += static_cast<uint32_t>(static_cast<int64_t>(src->GetValue(sx + 1, sy + 1)));
                    level->SetPixel(static_cast<unsigned long>(col), static_cast<unsigned long>(row), sum >> 2);
                } else {
                    unsigned long out = 0;
                    GetImgPyramidValue(fmt, hasPalette, static_cast<unsigned long>(src->GetPixel(sx, sy)),
                                       static_cast<unsigned long>(src->GetPixel(sx + 1, sy)),
                                       static_cast<unsigned long>(src->GetPixel(sx, sy + 1)),
                                       static_cast<unsigned long>(src->GetPixel(sx + 1, sy + 1)), out);
                    level->SetPixel(static_cast<unsigned long>(col), static_cast<unsigned long>(row), out);
                }
            }
            if (dlg && (row - r0) % 10 == 0) {
                if (dlg->IsCanceled()) {
                    src->ReleaseAllBlock();
                    level->ReleaseAllBlock();
                    return 0;
                }
                dlg->SetProgressPos(MulDiv(100, row - r0 + 1, r1 - r0 + 1));
                CString count;
                count.Format("%ld/%ld", static_cast<long>(row - r0 + 1), static_cast<long>(r1 - r0 + 1));
                dlg->FormatMessageA(13183, count);
            }
        }
        src->ReleaseAllBlock();
        level->ReleaseAllBlock();
        src = level;
    }
    m_info.SetPyramidFlag(1);
    SetModifiedFlag(1);
    return 1;
}
