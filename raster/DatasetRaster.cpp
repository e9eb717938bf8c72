/*
 * Keeps a raster as a table of square blocks, loaded on first use and unloaded when memory runs
 * short. HitTest and GetBlockAt go through FetchBlock, which sizes the table, evicts by the chosen
 * policy when memory is tight, then calls the engine's loader or a linked-file loader. Evicted
 * blocks pass through UnloadBlock and SaveBlock, which also widens the Z range. Loaders add to
 * m_nMemoryUsed and the eviction walk subtracts from it, so both must count the same block size. A
 * block pointer stays valid only until a later fetch or release unloads that block.
 */
#include "raster/DatasetRaster.h"

#include "afx/WinApi.h"
#include "datamodel/TvDataSource.h"
#include "tvbase/TvBaseStrings.h"
#include "tvbase/TvImgToolkit.h"
#include "tvbase/TvLogManage.h"
#include "tvbase/TvNumeric.h"
#include "tvimgio/ImgFileECW.h"
#include "tvimgio/ImgFileMrSID20.h"

#include <cfloat>
#include <climits>
#include <cmath>

IMPLEMENT_DYNAMIC(CDatasetRaster, CTvDataset)

namespace {

const char* const kUnit = "TvDatasetRaster";

}  // namespace

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------
CDatasetRaster::CDatasetRaster()
{
    m_pScratchBlock = new CGeoImgBlock;
    m_nMemoryBudget = GetBestMemo();
    // The empty range goes straight into the info record: SetMaxZ and SetMinZ would cut it to the
    // pixel format and mark the new dataset modified. With the maximum below the minimum, the
    // first real value widens both ends.
    m_info.SetMaxZ(-DBL_MAX);
    m_info.SetMinZ(DBL_MAX);
    m_info.SetExtremumValid(1);
}

// Loaded blocks are not saved from here. The engine's part of the object is already destroyed, so
// a SaveBlock call would reach the base version, which writes no cells.
CDatasetRaster::~CDatasetRaster()
{
    delete m_pScratchBlock;
    m_pScratchBlock = nullptr;
    delete[] m_pCodecBuffer;
    m_pCodecBuffer = nullptr;
    m_nCodecBufferSize = 0;
    m_pyramidDatasets.ReleaseAll();
    RasterizeEnd();  // a rasterizing period left open
    delete m_pMrSIDFile;
    m_pMrSIDFile = nullptr;
    delete m_pECWFile;
    m_pECWFile = nullptr;
}

int CDatasetRaster::IsLinkType() const
{
    return (GetType() == CElemDatasetInfo::MrSID || GetType() == CElemDatasetInfo::ECW) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Z range and no-value
// ---------------------------------------------------------------------------
namespace {

// Brings a Z value to what an integer cell can hold, keeping the low bits instead of clamping. In
// 8 bits 300.7 becomes 44 and -1 becomes 255; in 16 bits, which are signed, 40000 becomes -25536.
// At 1 bit anything not practically zero is 1, so 0.3 gives 1. The 24-bit format is treated as a
// signed 32-bit integer here, and real formats pass unchanged.
double FitToFormat(ImgPixelFormat nFormat, double z)
{
    switch (nFormat) {
    case ipf1Bit: return std::fabs(z) < 1e-10 ? 0.0 : 1.0;
    case ipf4Bit: return static_cast<double>(tv::TruncateToInt64(z) & 0x0F);
    case ipf8Bit: return static_cast<double>(tv::TruncateToInt64(z) & 0xFF);
    case ipf16Bit: return static_cast<double>(static_cast<int16_t>(tv::TruncateToInt64(z)));
    case ipf24Bit:
    case ipf32Bit:
    case ipfLong: return static_cast<double>(static_cast<int32_t>(tv::TruncateToInt64(z)));
    case ipf64Bit: return static_cast<double>(tv::TruncateToInt64(z));
    default: return z;
    }
}

}  // namespace

void CDatasetRaster::SetMinZ(double dMinZ)
{
    m_info.SetMinZ(IsLinkType() ? dMinZ : FitToFormat(GetPixelFormat(), dMinZ));
    SetModifiedFlag(1);
}

double CDatasetRaster::GetMinZ() { return m_info.GetMinZ(); }

void CDatasetRaster::SetMaxZ(double dMaxZ)
{
    m_info.SetMaxZ(IsLinkType() ? dMaxZ : FitToFormat(GetPixelFormat(), dMaxZ));
    SetModifiedFlag(1);
}

double CDatasetRaster::GetMaxZ() { return m_info.GetMaxZ(); }

double CDatasetRaster::GetCellNoValue() const
{
    const long nv = m_nNoValue;
    // A 1-bit cell holds the no-value 0 or 1 as it is; any other no-value
    // is held by no such cell (both values are data), so it is not cut.
    if (GetPixelFormat() == ipf1Bit)
        return static_cast<double>(nv);
    // Only grids and DEMs compare against the cut value. In other kinds the no-value must match a
    // cell exactly, so it is returned whole.
    const CElemDatasetInfo::Type type = GetType();
    if (type != CElemDatasetInfo::Grid && type != CElemDatasetInfo::DEM)
        return static_cast<double>(nv);
    // What a cell reads back once the no-value was written into it.
    switch (GetPixelFormat()) {
    case ipf4Bit: return static_cast<double>(nv & 0x0F);
    case ipf8Bit: return static_cast<double>(nv & 0xFF);
    // The unsigned step keeps the low 16 bits, and the signed step then reads them as a cell does,
    // so 40000 becomes -25536.
    case ipf16Bit: return static_cast<double>(static_cast<int16_t>(static_cast<uint16_t>(nv)));
    case ipf24Bit: return static_cast<double>(nv & 0xFFFFFF);
    case ipf32Bit:
    case ipfLong: return static_cast<double>(static_cast<int32_t>(static_cast<uint32_t>(nv)));
    // A float has 24 significant bits, so a large no-value is rounded the same way the cell rounds
    // it: 16777217 compares as 16777216.
    case ipfFloat: return static_cast<double>(static_cast<float>(nv));
    default: return static_cast<double>(nv);
    }
}

bool CDatasetRaster::IsNoValueCell(double v) const
{
    // This test must come first, since each comparison below is false for a NaN.
    if (std::isnan(v))
        return true;
    // Two candidates are compared because a value can arrive in either form. In an 8-bit grid with
    // no-value -9999, a stored cell reads 241 and matches a, while an answer of -9999 itself
    // matches b.
    const double a = v - GetCellNoValue(), b = v - static_cast<double>(m_nNoValue);
    return (a > -1e-10 && a < 1e-10) || (b > -1e-10 && b < 1e-10);
}

void CDatasetRaster::SetNoValue(long nNoValue)
{
    if (nNoValue == m_nNoValue)
        return;
    const double mx = m_info.GetMaxZ(), mn = m_info.GetMinZ();
    // A range spanning all doubles counts as unknown, so it does not mark the extremes invalid.
    // The constructor's empty range needs no such test: its minimum lies above its maximum, and no
    // value falls between them.
    const bool full = std::fabs(mx - DBL_MAX) <= 1e-10 && std::fabs(mn + DBL_MAX) <= 1e-10;
    const double v = static_cast<double>(nNoValue);
    if (!full && mn < v && v < mx) {
        // The extremes were computed while cells of this value still counted as data, so they can
        // no longer be relied on once it becomes the no-value.
        m_info.SetExtremumValid(0);
        SetModifiedFlag(1);
    }
    bool suits;
    switch (GetPixelFormat()) {
    case ipf1Bit: suits = nNoValue == 0 || nNoValue == 1; break;
    case ipf4Bit: suits = nNoValue >= 0 && nNoValue <= 15; break;
    case ipf8Bit: suits = nNoValue >= 0 && nNoValue <= 255; break;
    // Both the signed and the unsigned 16-bit ranges are accepted. A value above 32767 is held by
    // the signed cell as its negative counterpart, which GetCellNoValue works out for grids.
    case ipf16Bit: suits = nNoValue >= -32768 && nNoValue <= 65535; break;
    default: suits = true; break;
    }
    if (!suits) {
        TvGetLogManageObj()->StoreItem(CString("Setting NoValue failure"), 4, CString(kUnit));
        return;
    }
    m_nNoValue = nNoValue;
    SetModifiedFlag(1);
}

// ---------------------------------------------------------------------------
// Base answers of the engine and later slots
// ---------------------------------------------------------------------------
int CDatasetRaster::Rename(const CString&) { return 0; }
CRect2D CDatasetRaster::GetBounds() { return GetGeoReference(); }
BOOL CDatasetRaster::CacheByBlock(int, int, int, int, int) { return FALSE; }
void CDatasetRaster::PaintImageEx(CDC*, CTvDrawParamaters*, long) {}
BOOL CDatasetRaster::BuildPyramid(long, int) { return FALSE; }
BOOL CDatasetRaster::RemovePyramids() { return FALSE; }

// ---------------------------------------------------------------------------
// Palette
// ---------------------------------------------------------------------------
long CDatasetRaster::GetPalette(CArray<PALETTEENTRY, PALETTEENTRY>& aPalette)
{
    if (GetType() == CElemDatasetInfo::ECW) {
        aPalette.RemoveAll();
        // The band count comes from the linked file's reader, so the dataset has to be open before
        // it is asked for.
        if (!IsOpen())
            Open();
        // The array was emptied above, so a link with several bands, or with no reader, leaves the
        // caller an empty palette and the answer 0.
        if (GetLinkBandCount() != 1)
            return 0;
        aPalette.SetSize(256);
        // Each entry has three equal colour bytes, so the ramp reads the same in blue-green-red
        // and in red-green-blue order.
        for (int i = 0; i < 256; ++i)
            aPalette[i] = PALETTEENTRY{static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i), 0};
        return 1;
    }
    m_colorTable.GetEntries(aPalette);
    return aPalette.GetSize() > 0 ? 1 : 0;
}

long CDatasetRaster::SetPalette(CArray<PALETTEENTRY, PALETTEENTRY>& aPalette)
{
    if (GetEncType() == CElemDataEnc::encJpeg && !CTvImgToolkit::IsGrayPalette(aPalette)) {
        // Blocks stored as JPEG stay JPEG; switching the encoding under them
        // would have them read as zip.
        if (GetObjectCount() > 0)
            return 0;
        // Zip keeps palette indexes exactly. This runs only while no block is stored, so no
        // existing data changes its meaning.
        m_info.SetEncType(CElemDataEnc::encZip);
        SetModifiedFlag(1);
    }
    m_colorTable.SetEntries(aPalette);
    return 1;
}

// ---------------------------------------------------------------------------
// Block table and fetch
// ---------------------------------------------------------------------------
unsigned long CDatasetRaster::GetBestMemo()
{
    MEMORYSTATUS ms;
    GlobalMemoryStatus(&ms);
    const unsigned long long total = ms.dwTotalPhys, avail = ms.dwAvailPhys;
    // Takes the smaller of an eighth of physical memory and half of what is free. With 2 GiB in
    // total and 1 GiB free the choices are 256 MiB and 512 MiB, so the budget is 256 MiB. A result
    // under 1 MiB is replaced by a fixed 8 MiB, so the cache can still hold some blocks.
    unsigned long long budget = std::min(total >> 3, avail >> 1);
    if (budget < 0x100000ull)
        budget = 0x800000ull;
    return static_cast<unsigned long>(budget);
}

BOOL CDatasetRaster::SizeBlockTable()
{
    // A table that has been sized is kept as it is, so a later change of width, height or block
    // size in the header does not resize it.
    if (m_blocks.GetSize() > 0)
        return TRUE;
    const long cols = CElemImgHeader::BlockCount(Width(), GetBlockSize());
    const long rows = CElemImgHeader::BlockCount(Height(), GetBlockSize());
    // The product is formed in 64 bits, because two large counts could overflow before the limit
    // is checked. The table is indexed by int, hence INT_MAX.
    const long long n = static_cast<long long>(rows) * cols;
    if (n <= 0 || n > INT_MAX)
        return FALSE;
    m_blocks.SetSize(static_cast<int>(n));
    m_imgHeader.SetColBlocks(cols);
    m_imgHeader.SetRowBlocks(rows);
    const long bs = GetBlockSize();
    // Finds the shift LocateCell uses in place of division: a block size of 256 gives 8. Any size
    // that is no power of two leaves -1, which selects the division path.
    m_nBlockShift = -1;
    for (int shift = 0; shift < 31; ++shift)
        if ((1l << shift) == bs)
            m_nBlockShift = shift;
    return TRUE;
}

// The steps are ordered on purpose: eviction comes before loading, so the new block cannot be
// evicted by its own fetch, and it enters the table only once loaded. A failed load leaves the
// slot empty, and the next access tries again. Eviction may delete blocks that callers still point
// to, so do not keep a pointer from one fetch across another.
CGeoImgBlock* CDatasetRaster::FetchBlock(long nRow, long nCol, bool bForce)
{
    if (!SizeBlockTable())
        return nullptr;
    const long cols = GetColBlocks();
    if (nRow < 0 || nCol < 0 || nRow >= GetRowBlocks() || nCol >= cols)
        return nullptr;
    const long index = nRow * cols + nCol;
    if (CGeoImgBlock* p = m_blocks[static_cast<int>(index)])
        return p;

    MEMORYSTATUS ms;
    GlobalMemoryStatus(&ms);
    // Eviction starts on either of two signs: the cache has used its budget, or free memory is
    // down to a sixteenth of the total, for example 1 GiB free of 16 GiB. AdjustMemory repeats
    // this test and the choice of policy, so change both together.
    const bool trigger =
        m_nMemoryUsed >= m_nMemoryBudget || (ms.dwTotalPhys > 0 && ms.dwTotalPhys / 16 >= ms.dwAvailPhys);
    if (trigger) {
        BOOL ok;
        switch (m_nMemoryAdjustMode) {
        case mamSeq: ok = AdjustMemorySeq(); break;
        case mamRev: ok = AdjustMemoryRev(); break;
        case mamDual: ok = AdjustMemoryDual(); break;
        case mamProtect: ok = AdjustMemoryProtect(); break;
        default: ok = FALSE; break;
        }
        // Without bForce an unsuccessful eviction ends the access. With it the block is loaded
        // anyway, and the cache may go further over its budget.
        if (!ok && !bForce)
            return nullptr;
    }

    // The link kinds cut their blocks out of the image file; other kinds ask the engine. The
    // loader, not this method, adds the block's bytes to m_nMemoryUsed.
    CGeoImgBlock* p;
    if (GetType() == CElemDatasetInfo::ECW)
        p = LoadECWBlock(nRow, nCol);
    else if (GetType() == CElemDatasetInfo::MrSID)
        p = LoadMrSIDBlock(nRow, nCol);
    else
        p = LoadBlock(nRow, nCol);
    if (!p)
        return nullptr;
    // The block belongs in the slot it was loaded for, whatever index the
    // loader gave it.
    p->SetIndex(index);
    m_blocks[static_cast<int>(index)] = p;
    return p;
}

BOOL CDatasetRaster::GetBlockAt(long nRow, long nCol, CGeoImgBlock*& pBlock)
{
    pBlock = nullptr;
    if (!SizeBlockTable())
        return FALSE;
    // A row or column outside the table names no slot (a negative one would
    // otherwise reach before the table).
    if (nRow < 0 || nCol < 0 || nRow >= GetRowBlocks() || nCol >= GetColBlocks())
        return FALSE;
    pBlock = FetchBlock(nRow, nCol, false);
    return pBlock ? TRUE : FALSE;
}

CGeoImgBlock* CDatasetRaster::HitTest(unsigned long x, unsigned long y)
{
    if (x >= Width() || y >= Height())
        return nullptr;
    long row, col, lx, ly;
    // On the very first call the table is not yet sized and the shift is still -1, so LocateCell
    // divides. It gives the same position as the shifts used later.
    LocateCell(x, y, row, col, lx, ly);
    return FetchBlock(row, col, true);
}

BOOL CDatasetRaster::UnloadBlock(long nIndex)
{
    if (m_blocks.GetSize() <= 0 || nIndex < 0 || nIndex >= m_blocks.GetSize())
        return FALSE;
    CGeoImgBlock* p = m_blocks[static_cast<int>(nIndex)];
    if (!p)
        return FALSE;
    // Link blocks are copies of cells in the image file, so there is nothing to write back. For
    // other kinds a failed save is only counted: the block is still dropped below, and its changes
    // are lost.
    if (!IsLinkType() && !SaveBlock(p))
        ++m_nFailedSaves;
    m_blocks[static_cast<int>(nIndex)] = nullptr;
    p->Empty();
    delete p;
    return TRUE;
}

void CDatasetRaster::ReleaseAllBlock()
{
    if (m_blocks.GetSize() <= 0)
        return;
    // Row-major slots: row by row, columns ascending.
    for (int i = 0; i < m_blocks.GetSize(); ++i)
        UnloadBlock(i);
    // UnloadBlock leaves the memory count to its caller, so it is reset here once the table is
    // empty.
    m_nMemoryUsed = 0;
}

BOOL CDatasetRaster::SaveBlock(CGeoImgBlock* pBlock)
{
    if (!pBlock)
        return FALSE;
    // An unmodified block holds what the store holds, which the range
    // already covers (every block was widened into it when written): its
    // cells need not be scanned again on every unload.
    if (!pBlock->IsModified())
        return TRUE;
    // No-value cells as the cells hold them: a cell never written widens
    // nothing.
    const double nv = GetCellNoValue();
    // Widens the stored range by the block's extremes: a range of 10 to 50 and a block holding 5
    // to 70 give 5 to 70. The comparisons with nv keep the no-value itself from becoming an
    // extreme.
    double mn, mx;
    pBlock->GetZRange(nv, mn, mx);
    if (GetMaxZ() < mx && std::fabs(mx - nv) > 1e-10) {
        SetMaxZ(mx);
        SetModifiedFlag(1);
    }
    if (GetMinZ() > mn && std::fabs(mn - nv) > 1e-10) {
        SetMinZ(mn);
        SetModifiedFlag(1);
    }
    return TRUE;
}

// ---------------------------------------------------------------------------
// Eviction
// ---------------------------------------------------------------------------
namespace {

// Walks slots in the order the visitor gives them, unloading each until the
// memory used falls below 0.67 of the budget.
class EvictionWalk {
public:
    explicit EvictionWalk(CDatasetRaster* p) : m_p(p) {}
    // True once the mark is reached.
    bool Visit(long nIndex)
    {
        // An empty slot frees nothing, so the walk moves on without testing the mark.
        if (!m_p->UnloadBlock(nIndex))
            return false;
        // Subtracts the header's block length, the same amount a loader adds. The count stops at 0
        // because an unsigned subtraction would otherwise wrap to a huge number and cause constant
        // eviction.
        const unsigned long bytes = static_cast<unsigned long>(m_p->m_imgHeader.GetBlockBytes());
        m_p->m_nMemoryUsed = m_p->m_nMemoryUsed > bytes ? m_p->m_nMemoryUsed - bytes : 0;
        // Going well below the budget avoids evicting again on the next load. With a budget of
        // 100, 120 used and blocks of 10, six blocks are unloaded: 70 is still above the mark of
        // 67, and 60 is below it.
        return static_cast<double>(m_p->m_nMemoryBudget) * 0.67 > static_cast<double>(m_p->m_nMemoryUsed);
    }
    // The answer of a walk that ended without reaching the mark.
    BOOL Finish()
    {
        // Missing the mark is still a success if the count is under the budget, for example at 80
        // of 100. This also covers a walk that found nothing to unload when only the machine's
        // free memory was low.
        if (m_p->m_nMemoryUsed < m_p->m_nMemoryBudget)
            return TRUE;
        TvGetLogManageObj()->StoreItem(IDS_TVBASE_CACHE_OVER_BUDGET, 4);
        return FALSE;
    }

private:
    CDatasetRaster* m_p;
};

}  // namespace

BOOL CDatasetRaster::AdjustMemory()
{
    MEMORYSTATUS ms;
    GlobalMemoryStatus(&ms);
    if (!(m_nMemoryUsed >= m_nMemoryBudget || (ms.dwTotalPhys > 0 && ms.dwTotalPhys / 16 >= ms.dwAvailPhys)))
        return TRUE;
    switch (m_nMemoryAdjustMode) {
    case mamSeq: return AdjustMemorySeq();
    case mamRev: return AdjustMemoryRev();
    case mamDual: return AdjustMemoryDual();
    case mamProtect: return AdjustMemoryProtect();
    default: return FALSE;
    }
}

BOOL CDatasetRaster::AdjustMemorySeq()
{
    EvictionWalk walk(this);
    const long rows = GetRowBlocks(), cols = GetColBlocks();
    for (long r = 0; r < rows; ++r)
        for (long c = 0; c < cols; ++c)
            if (walk.Visit(r * cols + c))
                return TRUE;
    return walk.Finish();
}

BOOL CDatasetRaster::AdjustMemoryRev()
{
    EvictionWalk walk(this);
    const long rows = GetRowBlocks(), cols = GetColBlocks();
    for (long r = rows - 1; r >= 0; --r)
        for (long c = 0; c < cols; ++c)
            if (walk.Visit(r * cols + c))
                return TRUE;
    return walk.Finish();
}

BOOL CDatasetRaster::AdjustMemoryDual()
{
    EvictionWalk walk(this);
    const long rows = GetRowBlocks(), cols = GetColBlocks();
    const long bs = GetBlockSize();
    // With blocks of 256 cells and drawn cells from 1024 to 2047, t is 4 and b is 7. The first
    // loop unloads rows 0 to 2 and the second goes from the last row up to row 9, so rows 3 to 8
    // stay loaded.
    const long t = m_rcDrawPixels.top / bs, b = m_rcDrawPixels.bottom / bs;
    for (long r = 0; r <= t - 2 && r < rows; ++r)
        for (long c = 0; c < cols; ++c)
            if (walk.Visit(r * cols + c))
                return TRUE;
    for (long r = rows - 1; r >= b + 2 && r >= 0; --r)
        for (long c = cols - 1; c >= 0; --c)
            if (walk.Visit(r * cols + c))
                return TRUE;
    return walk.Finish();
}

BOOL CDatasetRaster::AdjustMemoryProtect()
{
    EvictionWalk walk(this);
    const long rows = GetRowBlocks(), cols = GetColBlocks();
    const long bs = GetBlockSize();
    // Normalised on a copy, because the test below needs left before right and top before bottom,
    // and the stored rectangle must stay as the drawing code set it.
    CRect drawn = m_rcDrawPixels;
    drawn.NormalizeRect();
    for (long r = 0; r < rows; ++r)
        for (long c = 0; c < cols; ++c) {
            // The centre cell decides for the whole block: column 2 with blocks of 256 has its
            // centre at 640. A block the drawing only touches at an edge can therefore still be
            // unloaded.
            const long cx = c * bs + bs / 2, cy = r * bs + bs / 2;
            if (cx >= drawn.left && cx < drawn.right && cy >= drawn.top && cy < drawn.bottom)
                continue;
            if (walk.Visit(r * cols + c))
                return TRUE;
        }
    return walk.Finish();
}

// ---------------------------------------------------------------------------
// Caching requests and estimates
// ---------------------------------------------------------------------------
namespace {

// The cells (first column, first row, last column, last row) of a ground
// rectangle, as floors of the continuous image coordinates. False for a
// raster without extent.
bool GeoRectToCells(CDatasetRaster* p, const CRect2D& rc, int& c0, int& r0, int& c1, int& r1)
{
    const CRect2D g = p->GetGeoReference();
    if (g.Width() <= 0.0 || g.Height() <= 0.0)
        return false;
    const double sx = static_cast<double>(p->Width()) / g.Width();
    const double sy = static_cast<double>(p->Height()) / g.Height();
    // Rows count downwards while ground y grows upwards, so rows are measured from the top edge.
    // If the raster's top is 100 with 2 cells per unit, a rectangle from 90 down to 80 gives rows
    // 20 to 40. The results are not limited to the raster.
    r0 = tv::FloorToInt((g.top - rc.top) * sy);
    c0 = tv::FloorToInt((rc.left - g.left) * sx);
    c1 = tv::FloorToInt((rc.right - g.left) * sx);
    r1 = tv::FloorToInt((g.top - rc.bottom) * sy);
    return true;
}

}  // namespace

BOOL CDatasetRaster::CacheByGeoRef(const CRect2D& rc)
{
    int c0, r0, c1, r1;
    const int bs = static_cast<int>(GetBlockSize());
    if (bs <= 0 || !GeoRectToCells(this, rc, c0, r0, c1, r1))
        return FALSE;
    // The last cell counts as included, so both end blocks are requested: cells 300 to 800 with
    // blocks of 256 lie in blocks 1 to 3, and the count is 3 - 1 + 1 = 3.
    return CacheByBlock(c0 / bs, r0 / bs, c1 / bs - c0 / bs + 1, r1 / bs - r0 / bs + 1, 1);
}

BOOL CDatasetRaster::CacheByPixel(int x, int y, int nWidth, int nHeight)
{
    const int bs = static_cast<int>(GetBlockSize());
    if (bs <= 0)
        return FALSE;
    // Sizes are widened to 64 bits so that adding the position and the extent below cannot
    // overflow an int.
    const long long w = static_cast<long long>(Width()), h = static_cast<long long>(Height());
    if (x < 0)
        x = 0;
    if (y < 0)
        y = 0;
    if (static_cast<long long>(x) + nWidth > w)
        nWidth = static_cast<int>(w - x);
    if (static_cast<long long>(y) + nHeight > h)
        nHeight = static_cast<int>(h - y);
    return CacheByBlock(x / bs, y / bs, (x + nWidth) / bs - x / bs + 1, (y + nHeight) / bs - y / bs + 1, 1);
}

long CDatasetRaster::EstimateCachSizeByBlock(int, int, int nCols, int nRows)
{
    // The position does not matter, because each block counts at the header's full length whether
    // or not it is already loaded: 3 by 2 blocks of 65536 bytes give 393216.
    return static_cast<long>(nCols) * static_cast<long>(m_imgHeader.GetBlockBytes()) * static_cast<long>(nRows);
}

long CDatasetRaster::EstimateCachSizeByPixel(int x, int y, int nWidth, int nHeight)
{
    const int bs = static_cast<int>(GetBlockSize());
    if (bs <= 0)
        return 0;
    const int c0 = (x - 1) / bs, r0 = (y - 1) / bs;
    const int c1 = (x + nWidth - 1) / bs, r1 = (y - nHeight - 1) / bs;
    return EstimateCachSizeByBlock(c0, r0, c1 - c0 + 1, r0 - r1 + 1);
}

long CDatasetRaster::EstimateCachSizeByGeoRef(const CRect2D& rc)
{
    int c0, r0, c1, r1;
    const int bs = static_cast<int>(GetBlockSize());
    if (bs <= 0 || !GeoRectToCells(this, rc, c0, r0, c1, r1))
        return 0;
    return EstimateCachSizeByBlock(c0 / bs, r0 / bs, c1 / bs - c0 / bs + 1, r1 / bs - r0 / bs + 1);
}

// ---------------------------------------------------------------------------
// Clip region
// ---------------------------------------------------------------------------
BOOL CDatasetRaster::SetClipRegion(const CGeoRegion* pRegion)
{
    // One routine serves the dataset and its levels, so they keep the same clip region whichever
    // of them is drawn. A null region is stored as a default-constructed one.
    auto apply = [pRegion](CDatasetRaster* p) {
        if (pRegion)
            p->m_clipRegion = *pRegion;
        else
            p->m_clipRegion = CGeoRegion();
        p->SetModifiedFlag(1);
        p->SaveInfo();
    };
    apply(this);
    // List entries that are not raster datasets are skipped by the cast.
    for (int i = 0; i < m_pyramidDatasets.GetSize(); ++i)
        if (auto* p = dynamic_cast<CDatasetRaster*>(m_pyramidDatasets.GetAt(i)))
            apply(p);
    return TRUE;
}
