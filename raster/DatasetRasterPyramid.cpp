// Pyramid levels: refreshing every level over a changed ground rectangle.
#include "raster/DatasetRaster.h"

#include "afx/Module.h"
#include "afx/WinApi.h"
#include "datamodel/TvDataSource.h"
#include "datamodel/TvVersionManager.h"
#include "datamodel/TvWriteTransaction.h"
#include "tvbase/TvNumeric.h"
#include "tvwidgets/TvDlgProgress.h"

#include <algorithm>
#include <climits>
#include <cstring>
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
    // One transaction of the data source's own when the caller has none.
    tv::WriteTransaction trans(this);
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
    // Grid cells holding the no-value as the cells hold it take no part.
    const double nv = GetCellNoValue();
    // Images of 4 or 8 bits without a palette sum their values; other images
    // combine colours; grids average the cells that hold a value.
    const bool sumValues = image && (fmt == ipf4Bit || fmt == ipf8Bit) && !hasPalette;
    const bool realImage = image && (fmt == ipfFloat || fmt == ipfDouble);
    auto meanOf = [nv](const double (&v)[4]) {
        double sum = 0.0;
        int count = 0;
        for (double x : v)
            if (std::fabs(x - nv) > 1e-10) {
                sum += x;
                ++count;
            }
        return count ? sum / count : nv;
    };
    auto sumOf = [](const double (&v)[4]) {
        uint32_t sum = 0;
        for (double x : v)
            sum += static_cast<uint32_t>(tv::TruncateToInt64(x));
        return static_cast<unsigned long>(sum >> 2);
    };

    // One level cell through the accessors of the source and the level.
    auto CellByCell = [&](CDatasetRaster* src, CDatasetRaster* level, int row, int col) {
        const unsigned long sx = 2ul * static_cast<unsigned long>(col), sy = 2ul * static_cast<unsigned long>(row);
        const unsigned long x = static_cast<unsigned long>(col), y = static_cast<unsigned long>(row);
        if (grid || sumValues) {
            const double v[4] = {src->GetValue(sx, sy), src->GetValue(sx + 1, sy), src->GetValue(sx, sy + 1),
                                 src->GetValue(sx + 1, sy + 1)};
            if (grid)
                level->SetValue(x, y, meanOf(v));
            else
                level->SetPixel(x, y, sumOf(v));
            return;
        }
        unsigned long out = 0;
        GetImgPyramidValue(fmt, hasPalette, static_cast<unsigned long>(src->GetPixel(sx, sy)),
                           static_cast<unsigned long>(src->GetPixel(sx + 1, sy)),
                           static_cast<unsigned long>(src->GetPixel(sx, sy + 1)),
                           static_cast<unsigned long>(src->GetPixel(sx + 1, sy + 1)), out);
        level->SetPixel(x, y, out);
    };

    // The level cells from..to-1 of a row, all in one level block, read
    // straight from the source blocks and written into the level block, with
    // the results the accessors give. False (nothing written) when a block
    // cannot be fetched or a fetch evicted another one in use.
    auto RowPart = [&](CDatasetRaster* src, CDatasetRaster* level, int row, int from, int to) {
        const bool force = grid || sumValues;  // the value accessors load in any case
        long pr, pc, plx, ply;
        level->LocateCell(static_cast<unsigned long>(from), static_cast<unsigned long>(row), pr, pc, plx, ply);
        CGeoImgBlock* target = level->FetchBlock(pr, pc, grid);
        if (!target)
            return false;
        const unsigned long sw = src->Width(), sh = src->Height();
        const unsigned long sy0 = 2ul * static_cast<unsigned long>(row);
        const unsigned long sx0 = 2ul * static_cast<unsigned long>(from);
        long sr0, sc0, lx, ly;
        src->LocateCell(sx0, sy0, sr0, sc0, lx, ly);
        // The (at most) 2 × 2 source blocks of this part.
        CGeoImgBlock* blocks[2][2] = {{nullptr, nullptr}, {nullptr, nullptr}};
        long index[2][2] = {{-1, -1}, {-1, -1}};
        for (unsigned long sy = sy0; sy <= sy0 + 1 && sy < sh; ++sy)
            for (unsigned long sx = sx0; sx < 2ul * static_cast<unsigned long>(to) && sx < sw;
                 sx += static_cast<unsigned long>(bs) - (sx % static_cast<unsigned long>(bs))) {
                long br, bc, bx, by;
                src->LocateCell(sx, sy, br, bc, bx, by);
                const long i = br - sr0, j = bc - sc0;
                if (i < 0 || i > 1 || j < 0 || j > 1)
                    return false;
                if (!blocks[i][j]) {
                    blocks[i][j] = src->FetchBlock(br, bc, force);
                    if (!blocks[i][j])
                        return false;
                    index[i][j] = br * src->GetColBlocks() + bc;
                }
            }
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j)
                if (blocks[i][j] && src->m_blocks[static_cast<int>(index[i][j])] != blocks[i][j])
                    return false;

        const bool realFormat = fmt == ipfFloat || fmt == ipfDouble;
        const unsigned long background = src->m_imgHeader.GetBackColor();
        const double fallback = (src->GetType() == CElemDatasetInfo::Grid || src->GetType() == CElemDatasetInfo::DEM)
                                    ? src->GetCellNoValue()
                                    : static_cast<double>(static_cast<int32_t>(background));
        auto cellOf = [&](unsigned long sx, unsigned long sy, long& cx, long& cy) -> CGeoImgBlock* {
            long br, bc;
            src->LocateCell(sx, sy, br, bc, cx, cy);
            return blocks[br - sr0][bc - sc0];
        };
        auto valueAt = [&](unsigned long sx, unsigned long sy) {
            if (sx >= sw || sy >= sh)
                return fallback;
            long cx, cy;
            return cellOf(sx, sy, cx, cy)->GetValue(cx, cy);
        };
        auto colourAt = [&](unsigned long sx, unsigned long sy) -> unsigned long {
            if (sx >= sw || sy >= sh)
                return background;
            long cx, cy;
            CGeoImgBlock* b = cellOf(sx, sy, cx, cy);
            if (realFormat) {
                const double v = b->GetValue(cx, cy);
                if (std::fabs(v - static_cast<double>(src->GetNoValue())) <= 1e-10)
                    return 0xFFFFFFul;
                return src->m_gridColorset.GetColor(v);
            }
            return src->ImageIndexToColor(static_cast<long>(b->GetPixel(cx, cy)));
        };

        // True-colour images and real grids: cells whose four source cells
        // lie inside the source are combined straight from the stored
        // bytes. A 24-bit cell's colour is its stored value, so the channel
        // means are the means of the stored bytes; a real grid cell is the
        // mean of the values GetValue gives, stored as SetValue stores it.
        int col = from;
        const bool rawRgb = image && fmt == ipf24Bit;
        const bool rawReal = grid && realFormat;
        if ((rawRgb || rawReal) && bs % 2 == 0 && sy0 + 1 < sh) {
            const int full = static_cast<int>(std::min<unsigned long>(static_cast<unsigned long>(to), sw / 2));
            const size_t cell = rawRgb ? 3 : (fmt == ipfFloat ? 4 : 8);
            const size_t outLen = static_cast<size_t>(target->GetRowLength());
            BYTE* out = target->GetData() + static_cast<size_t>(ply) * outLen;
            for (; col < full; ++col, ++plx) {
                long cx, cy;
                // An even column and row of an even block size: the pair
                // and the row below lie in the same block.
                const CGeoImgBlock* b = cellOf(2ul * static_cast<unsigned long>(col), sy0, cx, cy);
                const size_t len = static_cast<size_t>(b->GetRowLength());
                const BYTE* p = b->GetData() + static_cast<size_t>(cy) * len + static_cast<size_t>(cx) * cell;
                const BYTE* q = p + len;
                BYTE* o = out + static_cast<size_t>(plx) * cell;
                if (rawRgb) {
                    for (int ch = 0; ch < 3; ++ch)
                        o[ch] = static_cast<BYTE>((p[ch] + p[ch + 3] + q[ch] + q[ch + 3]) >> 2);
                } else if (fmt == ipfFloat) {
                    float f[4];
                    std::memcpy(&f[0], p, 4);
                    std::memcpy(&f[1], p + 4, 4);
                    std::memcpy(&f[2], q, 4);
                    std::memcpy(&f[3], q + 4, 4);
                    const double v[4] = {f[0], f[1], f[2], f[3]};
                    const float m = static_cast<float>(meanOf(v));
                    std::memcpy(o, &m, 4);
                } else {
                    double v[4];
                    std::memcpy(&v[0], p, 8);
                    std::memcpy(&v[1], p + 8, 8);
                    std::memcpy(&v[2], q, 8);
                    std::memcpy(&v[3], q + 8, 8);
                    const double m = meanOf(v);
                    std::memcpy(o, &m, 8);
                }
            }
            target->SetModifiedFlag(TRUE);
        }
        for (; col < to; ++col, ++plx) {
            const unsigned long sx = 2ul * static_cast<unsigned long>(col);
            if (grid || sumValues) {
                const double v[4] = {valueAt(sx, sy0), valueAt(sx + 1, sy0), valueAt(sx, sy0 + 1),
                                     valueAt(sx + 1, sy0 + 1)};
                if (grid)
                    target->SetValue(plx, ply, meanOf(v));
                else
                    target->SetPixel(plx, ply, level->ColorToImageIndex(sumOf(v)));
                continue;
            }
            unsigned long out = 0;
            GetImgPyramidValue(fmt, hasPalette, colourAt(sx, sy0), colourAt(sx + 1, sy0), colourAt(sx, sy0 + 1),
                               colourAt(sx + 1, sy0 + 1), out);
            if (!realImage)
                target->SetPixel(plx, ply, level->ColorToImageIndex(out));
        }
        level->SetModifiedFlag(1);
        return true;
    };

    CDatasetRaster* src = this;
    bool lost = false;
    for (int k = 0; k < m_pyramidDatasets.GetSize(); ++k) {
        auto* level = dynamic_cast<CDatasetRaster*>(m_pyramidDatasets.GetAt(k));
        if (!level)
            return 0;
        const long nFailedSaves = level->GetFailedSaveCount();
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
            // The row in parts of one level block each: a part whose blocks
            // are at hand is computed straight from them, any other cell by
            // cell through the datasets' accessors.
            for (int from = c0; from < c1;) {
                const int to = std::min<int>(c1, (from / static_cast<int>(bs) + 1) * static_cast<int>(bs));
                if (!RowPart(src, level, row, from, to))
                    for (int col = from; col < to; ++col)
                        CellByCell(src, level, row, col);
                from = to;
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
        lost = lost || level->GetFailedSaveCount() != nFailedSaves;
        src = level;
    }
    m_info.SetPyramidFlag(1);
    SetModifiedFlag(1);
    // Level blocks the engine could not store are lost.
    return lost ? 0 : 1;
}
