// Cell, value and scan-line access and the georeference transforms.
#include "raster/DatasetRaster.h"

#include "datamodel/TvDataSource.h"
#include "tvbase/ImgScanLine.h"
#include "tvbase/TvErrorMsg.h"
#include "tvbase/TvNumeric.h"
#include "tvbase/TvToolkit.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

const char* const kUnit = "TvDatasetRaster";

// Callers pass __LINE__, so the posted message tells which range check refused the cell. It only
// reports; each caller still has to return by itself.
void PostBadCell(int nLine) { TvGetErrorMsgObj()->SetMessage(13103, nLine, CString(kUnit)); }

// Channels scaled between 8 bits and 5 or 6 bits, rounding to the nearest.
unsigned long To5(unsigned long c) { return (c * 31 + 127) / 255; }
unsigned long To6(unsigned long c) { return (c * 63 + 127) / 255; }
// Half the divisor is added before the integer division, which makes it round. From5(16) is 4095 /
// 31 = 132, and To5(132) is 4219 / 255 = 16, so a 5-bit level survives the trip to 8 bits and
// back.
unsigned long From5(unsigned long c) { return (c * 255 + 15) / 31; }
unsigned long From6(unsigned long c) { return (c * 255 + 31) / 63; }

}  // namespace

// ---------------------------------------------------------------------------
// Colours
// ---------------------------------------------------------------------------
unsigned long CDatasetRaster::ImageIndexToColor(long nValue)
{
    // Channel order depends on the pixel format: 1-bit entries put red in the low byte, 4- and
    // 8-bit entries put blue there. ColorToImageIndex takes colours apart in the same order per
    // format, so the two must change together.
    const int count = m_colorTable.GetCount();
    switch (GetPixelFormat()) {
    case ipf1Bit: {
        const int i = nValue != 0 ? 1 : 0;
        if (i >= count)  // no such entry: black and white
            return i ? 0xFFFFFFul : 0ul;
        const PALETTEENTRY e = m_colorTable.GetAt(i);
        return static_cast<unsigned long>(e.peRed) | static_cast<unsigned long>(e.peGreen) << 8 |
               static_cast<unsigned long>(e.peBlue) << 16;
    }
    case ipf4Bit:
    case ipf8Bit: {
        // The remainder keeps the sign of nValue, so a negative value stays negative and fails the
        // range test below instead of reaching the palette.
        const long i = nValue % (GetPixelFormat() == ipf4Bit ? 16 : 256);
        if (i >= 0 && i < count) {
            const PALETTEENTRY e = m_colorTable.GetAt(static_cast<int>(i));
            return static_cast<unsigned long>(e.peBlue) | static_cast<unsigned long>(e.peGreen) << 8 |
                   static_cast<unsigned long>(e.peRed) << 16;
        }
        if (GetPixelFormat() == ipf4Bit)
            return static_cast<unsigned long>(i);
        // An 8-bit value with no palette entry becomes a grey with three equal channels: 0x40
        // gives 0x404040. The mask also turns a negative remainder into a byte, so -1 gives white.
        return static_cast<unsigned long>(i & 0xFF) * 0x010101ul;
    }
    case ipf16Bit: {
        const unsigned long w = static_cast<unsigned long>(nValue) & 0xFFFFul;
        return From5((w >> 11) & 0x1F) | From6((w >> 5) & 0x3F) << 8 | From5(w & 0x1F) << 16;
    }
    default: return static_cast<unsigned long>(nValue);
    }
}

unsigned long CDatasetRaster::ColorToImageIndex(unsigned long nColor)
{
    // The channels are named by position, not by colour, because the low byte is compared with red
    // in 1-bit datasets and with blue in 4- and 8-bit ones.
    const long c0 = static_cast<long>(nColor & 0xFF), c1 = static_cast<long>((nColor >> 8) & 0xFF),
               c2 = static_cast<long>((nColor >> 16) & 0xFF);
    const int count = m_colorTable.GetCount();
    switch (GetPixelFormat()) {
    case ipf1Bit: {
        auto same = [&](int i) {
            const PALETTEENTRY e = m_colorTable.GetAt(i);
            return i < count && c0 == e.peRed && c1 == e.peGreen && c2 == e.peBlue;
        };
        // Exact palette matches go first, and entry 0 wins when both entries hold the same colour.
        // Only a colour that matches neither is decided by its brightness.
        if (same(0))
            return 0;
        if (same(1))
            return 1;
        // Weighted brightness with c0 as red: pure green gives 149 and so bit 1, pure red gives 76
        // and so bit 0.
        const long l = static_cast<long>(c1 * 0.587 + c0 * 0.299 + c2 * 0.114);
        unsigned long bit = l > 127 ? 1 : 0;
        const PALETTEENTRY e0 = m_colorTable.GetAt(0);
        // In a two-entry palette that starts with white, bright colours belong to index 0, so the
        // bit chosen by brightness is turned round.
        if (count == 2 && e0.peRed == 255 && e0.peGreen == 255 && e0.peBlue == 255)
            bit ^= 1u;
        return bit;
    }
    case ipf4Bit:
    case ipf8Bit: {
        if (count <= 0)
            return nColor;
        // Squared distance is enough to find the nearest entry, so no root is taken. Its largest
        // value, 3 * 255 * 255 = 195075, fits easily in a long.
        auto distance = [&](int i) {
            const PALETTEENTRY e = m_colorTable.GetAt(i);
            const long d0 = c0 - e.peBlue, d1 = c1 - e.peGreen, d2 = c2 - e.peRed;
            return d0 * d0 + d1 * d1 + d2 * d2;
        };
        // The search stops at the highest index a cell can hold, even if the palette is longer: 15
        // for 4-bit cells, 255 for 8-bit cells.
        const int last = std::min(count - 1, GetPixelFormat() == ipf4Bit ? 15 : 255);
        int best = 0;
        long bestDistance = distance(0);
        for (int i = 1; i <= last; ++i) {
            const long d = distance(i);
            if (d == 0)
                return static_cast<unsigned long>(i);
            // The strict comparison keeps the lowest index on a tie. With c0 = 10 and two entries
            // that differ only in blue, 0 and 16, the distances are 100 and 36, so index 1 is
            // taken.
            if (d < bestDistance) {
                best = i;
                bestDistance = d;
            }
        }
        return static_cast<unsigned long>(best);
    }
    case ipf16Bit:
        // The low byte goes to the top five bits, mirroring ImageIndexToColor. 0x0000FF packs to
        // 31 << 11 = 0xF800 and unpacks to 255 again.
        return To5(static_cast<unsigned long>(c0)) << 11 | To6(static_cast<unsigned long>(c1)) << 5 |
               To5(static_cast<unsigned long>(c2));
    default: return nColor;
    }
}

// ---------------------------------------------------------------------------
// Cells as colours
// ---------------------------------------------------------------------------
long CDatasetRaster::GetPixel(unsigned long x, unsigned long y)
{
    // Reading outside the raster is answered with the background colour and posts no message,
    // unlike SetPixel. A cell inside whose block cannot be fetched gives 0 instead.
    if (x >= Width() || y >= Height())
        return static_cast<long>(m_imgHeader.GetBackColor());
    long row, col, lx, ly;
    // Splits the raster position into the block's row and column, which FetchBlock takes, and the
    // position inside that block, which the block's own accessors take.
    LocateCell(x, y, row, col, lx, ly);
    CGeoImgBlock* b = FetchBlock(row, col, false);
    if (!b)
        return 0;
    if (GetPixelFormat() == ipfFloat || GetPixelFormat() == ipfDouble) {
        const double v = b->GetValue(lx, ly);
        // Real cells are compared with the no-value within a tolerance and drawn white when they
        // match. Other values are coloured by the grid colour set, not by the palette.
        if (std::fabs(v - static_cast<double>(m_nNoValue)) <= 1e-10)
            return 0xFFFFFF;
        return static_cast<long>(m_gridColorset.GetColor(v));
    }
    return static_cast<long>(ImageIndexToColor(static_cast<long>(b->GetPixel(lx, ly))));
}

void CDatasetRaster::SetPixel(unsigned long x, unsigned long y, unsigned long nColor)
{
    // Linked datasets are not written through this class: the pixel and value setters return
    // silently, and the SetScanLine overloads return FALSE.
    if (IsLinkType())
        return;
    if (x >= Width() || y >= Height()) {
        PostBadCell(__LINE__);
        return;
    }
    long row, col, lx, ly;
    LocateCell(x, y, row, col, lx, ly);
    CGeoImgBlock* b = FetchBlock(row, col, false);
    // There is no way back from a colour to a real value, so float and double cells stay as they
    // are and the dataset is not marked as modified.
    if (!b || GetPixelFormat() == ipfFloat || GetPixelFormat() == ipfDouble)
        return;
    // With a 4- or 8-bit palette the cell stores the nearest entry's index, so GetPixel may later
    // return a slightly different colour from the one set here.
    b->SetPixel(lx, ly, ColorToImageIndex(nColor));
    SetModifiedFlag(1);
}

// ---------------------------------------------------------------------------
// Cells as values
// ---------------------------------------------------------------------------
namespace {

// What a getter answers for a cell without a block: the no-value of grids,
// the background colour of images.
long FallbackValue(CDatasetRaster* p)
{
    if (p->GetType() == CElemDatasetInfo::Grid || p->GetType() == CElemDatasetInfo::DEM)
        return p->GetNoValue();
    // Going through 32 bits keeps the sign the same whatever the width of long: 0xFFFFFFFF becomes
    // -1, not 4294967295.
    return static_cast<long>(static_cast<int32_t>(p->m_imgHeader.GetBackColor()));
}

}  // namespace

// One getter: the block's answer at the in-block position, else the fallback.
#define TV_RASTER_GETTER(TYPE, NAME, FALLBACK)                                                    \
    TYPE CDatasetRaster::NAME(unsigned long x, unsigned long y)                                   \
    {                                                                                             \
        if (CGeoImgBlock* b = HitTest(x, y)) {                                                    \
            long row, col, lx, ly;                                                                \
            LocateCell(x, y, row, col, lx, ly);                                                   \
            return b->NAME(lx, ly);                                                               \
        }                                                                                         \
        const long v = FallbackValue(this);                                                       \
        (void)v;                                                                                  \
        return FALLBACK;                                                                          \
    }

// The third argument uses v, a local of the macro body that holds FallbackValue's answer, so
// renaming it there breaks these lines. The casts cut the fallback to the getter's type: a
// no-value of 70000 comes back from GetShortValue as 4464, while -9999 comes back unchanged.
TV_RASTER_GETTER(int, GetBitValue, static_cast<int>(v))
TV_RASTER_GETTER(unsigned char, GetFBitValue, static_cast<unsigned char>(v))
TV_RASTER_GETTER(unsigned char, GetByteValue, static_cast<unsigned char>(v))
TV_RASTER_GETTER(short, GetShortValue, static_cast<short>(static_cast<uint16_t>(v)))
TV_RASTER_GETTER(int, GetRGBValue, static_cast<int>(v))
TV_RASTER_GETTER(int, GetLongValue, static_cast<int>(v))
TV_RASTER_GETTER(float, GetFloatValue, static_cast<float>(v))
TV_RASTER_GETTER(double, GetDoubleValue, static_cast<double>(v))
TV_RASTER_GETTER(double, GetValue, static_cast<double>(v))
#undef TV_RASTER_GETTER

// One setter: nothing for the link kinds and for cells without a block.
#define TV_RASTER_SETTER(TYPE, NAME)                                                              \
    void CDatasetRaster::NAME(unsigned long x, unsigned long y, TYPE value)                       \
    {                                                                                             \
        if (IsLinkType())                                                                         \
            return;                                                                               \
        if (CGeoImgBlock* b = HitTest(x, y)) {                                                    \
            long row, col, lx, ly;                                                                \
            LocateCell(x, y, row, col, lx, ly);                                                   \
            b->NAME(lx, ly, value);                                                               \
            SetModifiedFlag(1);                                                                   \
        }                                                                                         \
    }

TV_RASTER_SETTER(int, SetBitValue)
TV_RASTER_SETTER(unsigned char, SetFBitValue)
TV_RASTER_SETTER(unsigned char, SetByteValue)
TV_RASTER_SETTER(short, SetShortValue)
TV_RASTER_SETTER(int, SetRGBValue)
TV_RASTER_SETTER(int, SetLongValue)
TV_RASTER_SETTER(float, SetFloatValue)
TV_RASTER_SETTER(double, SetDoubleValue)
TV_RASTER_SETTER(double, SetValue)
#undef TV_RASTER_SETTER

// ---------------------------------------------------------------------------
// Scan lines
// ---------------------------------------------------------------------------
BOOL CDatasetRaster::GetScanLine(long nRow, CImgScanLine& line, int nStartCol)
{
    // The dataset is opened before the range checks, and the block table is sized before the loop
    // asks for blocks. A negative start column is read as 0, but one at or past the width is
    // refused.
    if (!Open())
        return FALSE;
    if (nRow < 0 || static_cast<unsigned long>(nRow) >= Height()) {
        PostBadCell(__LINE__);
        return FALSE;
    }
    if (nStartCol < 0)
        nStartCol = 0;
    if (static_cast<unsigned long>(nStartCol) >= Width()) {
        PostBadCell(__LINE__);
        return FALSE;
    }
    if (!SizeBlockTable())
        return FALSE;
    if (m_pDataSource && m_pDataSource->GetEngineType() == CTvDataSourceStorage::ekImagePlugin)
        return FALSE;
    // Rows of a linked ECW image come from its reader alone.
    if (GetType() == CElemDatasetInfo::ECW)
        return GetLinkScanLine(nRow, line, nStartCol);
    // The line is set up for the cells from nStartCol to the right edge. The caller's previous
    // format, cell count and size are replaced.
    const long cells = static_cast<long>(Width()) - nStartCol;
    const long bytes = CImgScanLine::RowBytes(GetPixelFormat(), cells);
    line.SetPixelFormat(GetPixelFormat());
    line.SetCellCount(cells);
    if (!line.SetSize(bytes) || !line.SetByteCount(bytes))
        return FALSE;
    const long bs = GetBlockSize();
    // The row lies in one block row, and the columns are gathered block by block. With blocks of
    // 256, row 600 and start column 300 give block row 2, inner row 88, first block column 1 and
    // offset 44.
    const long blockRow = nRow / bs, inRow = nRow % bs;
    long offset = nStartCol % bs, pos = 0;
    for (long c = nStartCol / bs; c < GetColBlocks(); ++c) {
        CGeoImgBlock* b = FetchBlock(blockRow, c, false);
        // A block that is missing or fails ends the read. The line may then already hold the cells
        // of the blocks to its left, so its contents count only when TRUE is returned.
        if (!b || !b->GetScanLine(inRow, offset, line, pos))
            return FALSE;
        // pos counts cells in the line, not bytes. In the example the first block supplies 256 -
        // 44 = 212 cells, and the following blocks are read from their column 0.
        pos += bs - offset;
        offset = 0;
    }
    return TRUE;
}

BOOL CDatasetRaster::SetScanLine(long nRow, CImgScanLine& line)
{
    if (!Open() || IsLinkType())
        return FALSE;
    if (nRow < 0 || static_cast<unsigned long>(nRow) >= Height()) {
        PostBadCell(__LINE__);
        return FALSE;
    }
    // The line is taken as one full row: its cell count, byte count and format are overwritten
    // with the dataset's. The caller must have filled it in the dataset's cell layout, since
    // nothing is converted here.
    line.SetCellCount(static_cast<long>(Width()));
    if (!line.SetByteCount(m_imgHeader.GetRowBytes()))
        return FALSE;
    line.SetPixelFormat(GetPixelFormat());
    if (!SizeBlockTable())
        return FALSE;
    const long bs = GetBlockSize();
    const long blockRow = nRow / bs, inRow = nRow % bs;
    for (long c = 0; c < GetColBlocks(); ++c) {
        CGeoImgBlock* b = FetchBlock(blockRow, c, false);
        // Each block takes its cells from position c * bs of the line. A failure does not undo the
        // blocks already written to its left.
        if (!b || !b->SetScanLine(inRow, 0, line, c * bs))
            return FALSE;
    }
    SetModifiedFlag(1);
    return TRUE;
}

BOOL CDatasetRaster::SetScanLine(long nRow, long nStartCol, CImgScanLine& line)
{
    if (!Open() || IsLinkType())
        return FALSE;
    if (nRow < 0 || static_cast<unsigned long>(nRow) >= Height()) {
        PostBadCell(__LINE__);
        return FALSE;
    }
    // The sum is made in 64 bits so that it cannot wrap at 32. With a width of 1000, 100 cells
    // from column 900 are accepted and 101 are refused. Append ignores this method's result, so
    // rows that fall outside the dataset are skipped one by one.
    if (nStartCol < 0 || static_cast<unsigned long long>(nStartCol) + static_cast<unsigned long long>(line.GetCellCount()) >
                             static_cast<unsigned long long>(Width())) {
        PostBadCell(__LINE__);
        return FALSE;
    }
    // This only labels the line; the cells must already be in the dataset's format.
    line.SetPixelFormat(GetPixelFormat());
    if (!SizeBlockTable())
        return FALSE;
    const long bs = GetBlockSize();
    const long blockRow = nRow / bs, inRow = nRow % bs;
    long offset = nStartCol % bs, pos = 0;
    // The loop ends when the line is used up, not at the last block, so untouched blocks are not
    // fetched. With blocks of 256, 100 cells from column 900 start in block 3 at offset 132; pos
    // then becomes 124 and the loop stops.
    for (long c = nStartCol / bs; pos < line.GetCellCount(); ++c) {
        CGeoImgBlock* b = FetchBlock(blockRow, c, false);
        if (!b || !b->SetScanLine(inRow, offset, line, pos))
            return FALSE;
        pos += bs - offset;
        offset = 0;
    }
    SetModifiedFlag(1);
    return TRUE;
}

// ---------------------------------------------------------------------------
// Georeference
// ---------------------------------------------------------------------------
CRect2D CDatasetRaster::GetGeoReference()
{
    // This getter can write: a null georeference is replaced in the header by a rectangle in cell
    // units, with y growing upwards. Code that must tell a null georeference from a real one has
    // to read the header directly, as Append does.
    if (m_imgHeader.GetGeoReference().IsRectNull())
        m_imgHeader.SetGeoReference(
            CRect2D(0.0, static_cast<double>(Height()), static_cast<double>(Width()), 0.0));
    return m_imgHeader.GetGeoReference();
}

void CDatasetRaster::SetGeoReference(const CRect2D& rc)
{
    CRect2D g = rc;
    // Normalising comes first so that the header, the pyramid levels and the cache all receive the
    // same ordered rectangle.
    g.NormalizeGeoRect();
    m_imgHeader.SetGeoReference(g);
    // Pyramid levels receive the same rectangle, not a scaled one. Each level works out its own
    // cell size from its own width and height in this same method.
    for (int i = 0; i < m_pyramidDatasets.GetSize(); ++i)
        if (auto* p = dynamic_cast<CDatasetRaster*>(m_pyramidDatasets.GetAt(i)))
            p->SetGeoReference(g);
    // Must follow the header update, because the cache and the resolution are computed from the
    // header's rectangle.
    PrepareGeoRefrence();
    SetModifiedFlag(1);
}

void CDatasetRaster::PrepareGeoRefrence()
{
    const CRect2D g = m_imgHeader.GetGeoReference();
    // An empty rectangle is replaced in the cache only, and the header keeps it. Map units then
    // equal cells, with a resolution of 1 in both directions.
    if (g.IsRectEmpty())
        m_rcGeoRefCache = CRect2D(0.0, static_cast<double>(Height()), static_cast<double>(Width()), 0.0);
    else
        m_rcGeoRefCache = g;
    // Map units per cell: a rectangle 500 units wide over 1000 columns gives 0.5. A raster without
    // columns or rows gets 0 rather than a division by zero.
    m_ptResolution.x = Width() ? m_rcGeoRefCache.Width() / static_cast<double>(Width()) : 0.0;
    m_ptResolution.y = Height() ? m_rcGeoRefCache.Height() / static_cast<double>(Height()) : 0.0;
    // The transforms test only this flag. A change to the header's rectangle or to the raster size
    // has no effect on them until this method runs again.
    m_bGeoRefPrepared = 1;
}

namespace {

// A georeference read from a world file is taken only when every edge and
// the cell size are numbers and the rectangle has a positive size: large
// numbers in the file could otherwise overflow into infinite bounds.
bool IsUsableGeoReference(CRect2D rc, double w, double h)
{
    rc.NormalizeGeoRect();
    const double width = rc.right - rc.left, height = rc.top - rc.bottom;
    // A NaN or infinite edge fails these tests, as does a raster of no cells. The quotients are
    // tested as well because a tiny extent divided by many cells can underflow to 0, and the
    // transforms divide by that cell size.
    return std::isfinite(rc.left) && std::isfinite(rc.top) && std::isfinite(rc.right) && std::isfinite(rc.bottom) &&
           std::isfinite(width) && std::isfinite(height) && width > 0.0 && height > 0.0 && w > 0.0 && h > 0.0 &&
           std::isfinite(width / w) && std::isfinite(height / h) && width / w > 0.0 && height / h > 0.0;
}

}  // namespace

BOOL CDatasetRaster::SetGeoreferenceFromFile(CString strFile)
{
    // The kind of file is chosen by the last three characters, so trailing blanks have to go
    // first. Any other ending returns FALSE and leaves the georeference unchanged.
    strFile.TrimRight();
    CString ext = strFile.Right(3);
    ext.MakeUpper();
    const double w = static_cast<double>(Width()), h = static_cast<double>(Height());
    if (ext == "QDW" || ext == "TFW") {
        CPoint2D origin;
        CSize2D cell;
        if (!CTvToolkit::GetGeoreferenceFromTFW_QDW(strFile, origin, cell))
            return FALSE;
        // The origin is used as the top-left corner, and y falls as rows go down. Origin (1000,
        // 2000) with cells of 2 and 100 by 50 cells gives right 1200 and bottom 1900.
        const CRect2D rc(origin.x, origin.y, origin.x + w * cell.cx, origin.y - h * cell.cy);
        if (!IsUsableGeoReference(rc, w, h))
            return FALSE;
        SetGeoReference(rc);
        return TRUE;
    }
    if (ext == "DOM") {
        POINT ref{0, 0};
        CPoint2D origin;
        CSize2D cell;
        if (!CTvToolkit::GetGeoreferenceFromDOM(strFile, ref, origin, cell))
            return FALSE;
        // Here the origin belongs to the cell position ref, so the corner is found by stepping
        // back ref.x cells to the left and ref.y cells up. With ref (10, 20), cells of 2 and
        // origin (1000, 2000), left is 980 and top is 2040.
        const double left = origin.x - ref.x * cell.cx, top = origin.y + ref.y * cell.cy;
        const CRect2D rc(left, top, left + w * cell.cx, top - h * cell.cy);
        if (!IsUsableGeoReference(rc, w, h))
            return FALSE;
        SetGeoReference(rc);
        return TRUE;
    }
    return FALSE;
}

double CDatasetRaster::GetResolutionX()
{
    if (!m_bGeoRefPrepared)
        PrepareGeoRefrence();
    return m_ptResolution.x;
}

double CDatasetRaster::GetResolutionY()
{
    if (!m_bGeoRefPrepared)
        PrepareGeoRefrence();
    return m_ptResolution.y;
}

// Map y grows upwards from the bottom edge, image y downwards from the top. With left 100, bottom
// 0, resolution 0.5 and 100 rows, (110, 45) becomes (20, 10). Results are fractional and not
// clamped to the raster.
void CDatasetRaster::XYToImg(double& x, double& y)
{
    if (!m_bGeoRefPrepared)
        PrepareGeoRefrence();
    const CRect2D& g = m_rcGeoRefCache;
    x = (x - g.left) / m_ptResolution.x;
    y = static_cast<double>(Height()) - (y - g.bottom) / m_ptResolution.y;
}

// The inverse of XYToImg: in the same example (20, 10) returns to (110, 45).
void CDatasetRaster::ImgToXY(double& x, double& y)
{
    if (!m_bGeoRefPrepared)
        PrepareGeoRefrence();
    const CRect2D& g = m_rcGeoRefCache;
    x = m_ptResolution.x * x + g.left;
    y = (static_cast<double>(Height()) - y) * m_ptResolution.y + g.bottom;
}

void CDatasetRaster::XYToImg(CPoint2D& ptIn, CPoint2D& ptOut)
{
    // Working on copies leaves ptIn unchanged and lets both arguments be the same object.
    double x = ptIn.x, y = ptIn.y;
    XYToImg(x, y);
    ptOut = CPoint2D(x, y);
}

void CDatasetRaster::ImgToXY(CPoint2D& ptIn, CPoint2D& ptOut)
{
    double x = ptIn.x, y = ptIn.y;
    ImgToXY(x, y);
    ptOut = CPoint2D(x, y);
}

void CDatasetRaster::XYToImg(CRect2D& rcIn, CRect2D& rcOut)
{
    if (!m_bGeoRefPrepared || m_rcGeoRefCache.IsRectEmpty())
        PrepareGeoRefrence();
    // Two opposite corners are enough, because the transform has no rotation. As y is flipped, the
    // top of the resulting rectangle is the smaller number.
    double l = rcIn.left, t = rcIn.top, r = rcIn.right, b = rcIn.bottom;
    XYToImg(l, t);
    XYToImg(r, b);
    rcOut = CRect2D(l, t, r, b);
}

void CDatasetRaster::ImgToXY(CRect2D& rcIn, CRect2D& rcOut)
{
    double l = rcIn.left, t = rcIn.top, r = rcIn.right, b = rcIn.bottom;
    ImgToXY(l, t);
    ImgToXY(r, b);
    rcOut = CRect2D(l, t, r, b);
}

int CDatasetRaster::XToGrid(double x)
{
    if (!m_bGeoRefPrepared)
        PrepareGeoRefrence();
    const CRect2D& g = m_rcGeoRefCache;
    // Subtracting a half before rounding picks the cell that contains x, and a point on an inner
    // boundary goes to the right-hand cell. With left 0 and resolution 1, x = 0 would give -0.5
    // and round to -1; the added 1e-10 brings it to column 0. Points outside yield columns outside
    // the raster, so callers must check the range.
    int c = tv::RoundHalfAway((x + 1e-10 - g.left) / m_ptResolution.x - 0.5);
    // The right edge still belongs to the last column: with 100 columns of width 1 from 0, x = 100
    // rounds to 100 and is moved to 99.
    if (static_cast<long long>(c) == static_cast<long long>(Width()) && std::fabs(x - g.right) <= 1e-10)
        c = static_cast<int>(Width()) - 1;
    return c;
}

int CDatasetRaster::YToGrid(double y)
{
    if (!m_bGeoRefPrepared)
        PrepareGeoRefrence();
    const CRect2D& g = m_rcGeoRefCache;
    // k counts rows from the bottom edge, and the next line turns it into a row counted from the
    // top. With 50 rows of height 1 from 0, y = 49.5 gives k = 49 and row 0.
    const int k = tv::RoundHalfAway((y + 1e-10 - g.bottom) / m_ptResolution.y - 0.5);
    int r = static_cast<int>(static_cast<long long>(Height()) - k - 1);
    // The top edge still belongs to row 0; otherwise y = 50 in that example would give row -1.
    if (r == -1 && std::fabs(y - g.top) <= 1e-10)
        r = 0;
    return r;
}

void CDatasetRaster::XYToGrid(const CPoint2D& pt, CPoint& cell)
{
    cell.x = XToGrid(pt.x);
    cell.y = YToGrid(pt.y);
}

double CDatasetRaster::GridToX(int nCol)
{
    if (!m_bGeoRefPrepared)
        PrepareGeoRefrence();
    // Gives the centre of the cell, not its edge: column 0 with left 0 and resolution 2 is at x =
    // 1.
    return (nCol + 0.5) * m_ptResolution.x + m_rcGeoRefCache.left;
}

double CDatasetRaster::GridToY(int nRow)
{
    if (!m_bGeoRefPrepared)
        PrepareGeoRefrence();
    // Signed 64-bit arithmetic keeps a row below the raster negative instead of wrapping round as
    // an unsigned height would. Row 0 of 50 lies 49.5 cells above the bottom edge.
    const long long rows = static_cast<long long>(Height()) - nRow;
    return (static_cast<double>(rows) - 0.5) * m_ptResolution.y + m_rcGeoRefCache.bottom;
}

void CDatasetRaster::GridToXY(const CPoint& cell, CPoint2D& pt)
{
    pt.x = GridToX(cell.x);
    pt.y = GridToY(cell.y);
}

void CDatasetRaster::XYToView(CRect2D& rcIn, CRect2D& rcOut)
{
    const CRect2D& d = m_rcView;
    const double s = m_dViewScale;
    CRect2D out;
    // The lower-left corner of m_rcView lands on the view origin and everything else is scaled
    // from there, without flipping y. With d.left 100, scale 2 and origin 10, x = 150 maps to 110.
    out.left = (rcIn.left - d.left) * s + m_ptViewOrigin.x;
    out.bottom = (rcIn.bottom - d.bottom) * s + m_ptViewOrigin.y;
    // The far edges come from the scaled size, so they depend on left and bottom having been set
    // first.
    out.right = rcIn.Width() * s + out.left;
    out.top = rcIn.Height() * s + out.bottom;
    rcOut = out;
}

void CDatasetRaster::ViewToXY(CRect2D& rcIn, CRect2D& rcOut)
{
    // The inverse of XYToView.
    const CRect2D& d = m_rcView;
    const double s = m_dViewScale;
    // A zero scale has no inverse, so a default rectangle is returned instead of dividing by it.
    if (s == 0.0) {
        rcOut = CRect2D();
        return;
    }
    // The result is built apart from rcOut, so rcIn can be passed as the output too without being
    // overwritten halfway.
    CRect2D out;
    out.left = (rcIn.left - m_ptViewOrigin.x) / s + d.left;
    out.bottom = (rcIn.bottom - m_ptViewOrigin.y) / s + d.bottom;
    out.right = rcIn.Width() / s + out.left;
    out.top = rcIn.Height() / s + out.bottom;
    rcOut = out;
}

CString CDatasetRaster::DumpInfo()
{
    CString s, part;
    part.Format("\r\nWidth\t: %d ", static_cast<int>(Width()));
    s += part;
    part.Format("\r\nHeight\t: %d", static_cast<int>(Height()));
    s += part;
    s += "\r\nGeoReference Rectangle Coordinate:";
    // The edges come from the cached rectangle and are cut to whole numbers, so 12.9 prints as 12;
    // the text is too coarse for restoring a georeference in fractional units.
    part.Format("\r\nLeft,Bottom:%d,%d", tv::TruncateToInt(m_rcGeoRefCache.left), tv::TruncateToInt(m_rcGeoRefCache.bottom));
    s += part;
    part.Format("\r\nRight,Top:%d,%d", tv::TruncateToInt(m_rcGeoRefCache.right), tv::TruncateToInt(m_rcGeoRefCache.top));
    s += part;
    return s;
}
