// Grid overlay: two float grids combined cell by cell into a new grid.
//
// The grids are placed on each other by whole-cell offsets: the result's
// cell (row, column) is A's cell (row - aRow, column - aCol) and B's cell
// (row - bRow, column - bCol), where the offsets come from the distances
// between the grids' edges, rounded to whole cells half away from zero.
// Grids of the same extent, size and block size are walked block by block
// (each block of A, B and the result fetched once); all others row by row.
#include "overlay/TvOverlayAnalyst.h"

#include "afx/WinApi.h"
#include "datamodel/TvDataSource.h"
#include "datamodel/TvWriteTransaction.h"
#include "overlay/TvOverlayRun.h"
#include "raster/DatasetRaster.h"
#include "tvbase/ImgScanLine.h"
#include "tvbase/TvLogManage.h"
#include "tvgeom/GeoImgBlock.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace {

enum class GridOp { Clip, Erase, Identity, Union };

enum class Relation { Identical, AInsideB, BInsideA, Disjoint, Partial };

// x rounded half away from zero. Callers have bounded x.
long R(double x) { return static_cast<long>(x > 0 ? std::floor(x + 0.5) : std::ceil(x - 0.5)); }

// The largest count of cells or offset the walk takes on.
const double kMaxCells = 2147483647.0;

bool Near(double x, double y) { return x - y > -1e-10 && x - y < 1e-10; }

// Where the grids lie in the result.
struct Layout {
    Relation relation = Relation::Partial;
    CRect2D extent;
    long width = 0, height = 0;
    // The result's cell (r, c) is A's (r - aRow, c - aCol) and B's
    // (r - bRow, c - bCol).
    long aRow = 0, aCol = 0, bRow = 0, bCol = 0;
    // Erase and identity: the rows and columns that B's extent covers.
    long bandRow = 0, bandRows = 0, bandCol = 0, bandCols = 0;
};

// Everything a run reads of its operands.
struct Grids {
    CDatasetRaster* pA;
    CDatasetRaster* pB;
    CRect2D ga, gb;   // georeferences
    long aw, ah, bw, bh;  // sizes in cells
    double nv;        // A's no-value
    double nvB;       // B's own no-value
    ImgPixelFormat format;
};

// A rounded count or offset, refused when it lies outside what a grid can
// address.
bool Rounded(double x, long& out)
{
    if (!std::isfinite(x) || std::fabs(x) > kMaxCells)
        return false;
    out = R(x);
    return true;
}

// The relation of the grids and the result's layout for the operation;
// false when a size or an offset cannot be addressed.
bool MakeLayout(GridOp op, const Grids& g, Layout& lay)
{
    const CRect2D& A = g.ga;
    const CRect2D& B = g.gb;
    CRect2D I;
    I.IntersectRect(A, B);
    if (I.EqualRect(A) && I.EqualRect(B))
        lay.relation = Relation::Identical;
    else if (I.EqualRect(A))
        lay.relation = Relation::AInsideB;
    else if (I.EqualRect(B))
        lay.relation = Relation::BInsideA;
    else if (I.IsRectEmpty())
        lay.relation = Relation::Disjoint;
    else
        lay.relation = Relation::Partial;

    // B's offset from A, in A's cells: B's cell = A's cell - (offR, offC).
    long offR = 0, offC = 0;
    bool ok = Rounded(g.ah * (A.top - B.top) / A.Height(), offR) && Rounded(g.aw * (B.left - A.left) / A.Width(), offC);

    switch (op) {
    case GridOp::Clip:
        lay.extent = I;
        switch (lay.relation) {
        case Relation::Identical:
        case Relation::AInsideB:
            lay.width = g.aw;
            lay.height = g.ah;
            lay.bRow = offR;
            lay.bCol = offC;
            break;
        case Relation::BInsideA: {
            lay.width = g.bw;
            lay.height = g.bh;
            long r = 0, c = 0;
            ok = ok && Rounded(g.bh * (A.top - I.top) / I.Height(), r) && Rounded(g.bw * (I.left - A.left) / I.Width(), c);
            lay.aRow = -r;
            lay.aCol = -c;
            break;
        }
        default: {
            long r = 0, c = 0;
            ok = ok && Rounded(I.Width() * g.aw / A.Width(), lay.width) &&
                 Rounded(I.Height() * g.ah / A.Height(), lay.height) && Rounded(g.ah * (A.top - I.top) / A.Height(), r) &&
                 Rounded(g.aw * (I.left - A.left) / A.Width(), c);
            lay.aRow = -r;
            lay.aCol = -c;
            lay.bRow = lay.aRow + offR;
            lay.bCol = lay.aCol + offC;
            break;
        }
        }
        break;
    case GridOp::Erase:
    case GridOp::Identity:
        lay.extent = A;
        lay.width = g.aw;
        lay.height = g.ah;
        lay.bRow = offR;
        lay.bCol = offC;
        switch (lay.relation) {
        case Relation::Identical:
        case Relation::AInsideB:
            lay.bandRows = g.ah;
            lay.bandCols = g.aw;
            break;
        case Relation::BInsideA:
            ok = ok && Rounded(g.ah * (A.top - I.top) / A.Height(), lay.bandRow) &&
                 Rounded(g.aw * (I.left - A.left) / A.Width(), lay.bandCol);
            lay.bandRows = g.bh;
            lay.bandCols = g.bw;
            break;
        case Relation::Disjoint:
            break;
        case Relation::Partial:
            ok = ok && Rounded(g.ah * (A.top - I.top) / A.Height(), lay.bandRow) &&
                 Rounded(g.aw * (I.left - A.left) / A.Width(), lay.bandCol) &&
                 Rounded(I.Height() * g.ah / A.Height(), lay.bandRows) && Rounded(I.Width() * g.aw / A.Width(), lay.bandCols);
            break;
        }
        break;
    case GridOp::Union: {
        CRect2D U;
        U.UnionRect(A, B, 0);
        lay.extent = U;
        long r = 0, c = 0;
        ok = ok && Rounded(U.Width() * g.aw / A.Width(), lay.width) && Rounded(U.Height() * g.ah / A.Height(), lay.height);
        ok = ok && lay.width > 0 && lay.height > 0 && Rounded((A.left - U.left) * lay.width / U.Width(), c) &&
             Rounded((U.top - A.top) * lay.height / U.Height(), r);
        lay.aCol = c;
        lay.aRow = r;
        ok = ok && Rounded((B.left - U.left) * lay.width / U.Width(), c) &&
             Rounded((U.top - B.top) * lay.height / U.Height(), r);
        lay.bCol = c;
        lay.bRow = r;
        break;
    }
    }
    return ok && lay.width > 0 && lay.height > 0;
}

// The cell rule: A's no-value when a cell of either grid holds it (B's own
// no-value counting as one), else b + f x a.
inline double Rule(double a, double b, const Grids& g, double f)
{
    if (Near(a, g.nv) || Near(b, g.nv) || Near(b, g.nvB))
        return g.nv;
    return b + f * a;
}

// A cell of B on its own: its value, or A's no-value for an empty cell.
inline double OwnB(double b, const Grids& g) { return Near(b, g.nv) || Near(b, g.nvB) ? g.nv : b; }

template <typename T>
inline double Cell(const BYTE* p, long i)
{
    T v;
    std::memcpy(&v, p + i * static_cast<long>(sizeof(T)), sizeof(T));
    return static_cast<double>(v);
}

template <typename T>
inline void Put(BYTE* p, long i, double d)
{
    const T v = static_cast<T>(d);
    std::memcpy(p + i * static_cast<long>(sizeof(T)), &v, sizeof(T));
}

// The columns [first, end) of a grid that the result's row takes: those of
// its cells that lie in the result.
struct Span {
    long first = 0, end = 0;
};

Span SpanOf(long offset, long cells, long width)
{
    Span s;
    s.first = std::max(0L, -offset);
    s.end = std::min(cells, width - offset);
    if (s.end < s.first)
        s.end = s.first;
    return s;
}

// The result's columns [from, to) that a row read from a span covers.
struct Columns {
    long from = 0, to = 0;
};

Columns Covered(long offset, const Span& s) { return {offset + s.first, offset + s.end}; }

Columns Both(const Columns& x, const Columns& y) { return {std::max(x.from, y.from), std::min(x.to, y.to)}; }

// One result row of the row walk, in stretches of columns: A's no-value,
// then what one grid alone gives where it covers the row, then the rule
// where both do. a and b are the A and B rows from their span's first
// column on (null where the result row has none); bBand tells whether the
// row lies in the band.
template <typename T>
void CombineRow(GridOp op, const Layout& lay, const Grids& g, double f, const BYTE* a, const Span& sa,
                const BYTE* b, const Span& sb, bool bBand, BYTE* out)
{
    const Columns ca = a ? Covered(lay.aCol, sa) : Columns{};
    const Columns cb = b ? Covered(lay.bCol, sb) : Columns{};
    const Columns band = bBand ? Columns{lay.bandCol, lay.bandCol + lay.bandCols} : Columns{};
    const auto A = [&](long c) { return Cell<T>(a, c - ca.from); };
    const auto B = [&](long c) { return Cell<T>(b, c - cb.from); };
    for (long c = 0; c < lay.width; ++c)
        Put<T>(out, c, g.nv);
    // Where A alone decides: its cells (erase and identity outside the
    // band, union everywhere A lies).
    if (op != GridOp::Clip) {
        for (long c = std::max(0L, ca.from); c < std::min(lay.width, ca.to); ++c)
            Put<T>(out, c, A(c));
    }
    if (op == GridOp::Union) {
        for (long c = std::max(0L, cb.from); c < std::min(lay.width, cb.to); ++c)
            if (c < ca.from || c >= ca.to)
                Put<T>(out, c, OwnB(B(c), g));
    }
    // Where both decide.
    Columns rule = Both(ca, cb);
    if (op == GridOp::Erase || op == GridOp::Identity)
        rule = Both(band, op == GridOp::Erase ? ca : rule);
    const long from = std::max(0L, rule.from), to = std::min(lay.width, rule.to);
    for (long c = from; c < to; ++c)
        Put<T>(out, c, op == GridOp::Erase ? g.nv : Rule(A(c), B(c), g, f));
}

// One line of the block walk: the rule on every cell (nv for erase).
template <typename T>
void CombineLine(GridOp op, const Grids& g, double f, const BYTE* a, const BYTE* b, long n, BYTE* out)
{
    for (long i = 0; i < n; ++i)
        Put<T>(out, i, op == GridOp::Erase ? g.nv : Rule(Cell<T>(a, i), Cell<T>(b, i), g, f));
}

enum class Walk { Done, Canceled, Failed };

// Do two blocks hold their cells alike (format, size, line length), with
// cells to read.
bool SameLayout(const CGeoImgBlock& x, const CGeoImgBlock& y)
{
    return x.HasData() && y.HasData() && x.GetPixelFormat() == y.GetPixelFormat() && x.GetWidth() == y.GetWidth() &&
           x.GetHeight() == y.GetHeight() && x.GetRowLength() == y.GetRowLength() &&
           x.GetRowLength() >= x.GetWidth() * static_cast<long>(x.GetPixelFormat() == ipfFloat ? 4 : 8);
}

// Identical extents, sizes and block sizes: block by block.
Walk BlockWalk(GridOp op, const Grids& g, double f, CDatasetRaster* pOut, tv::OverlayProgress& progress)
{
    const long rows = g.pA->GetRowBlocks(), cols = g.pA->GetColBlocks();
    CImgScanLine la, lb, lo;
    bool bSized = false;
    long nCells = 0;
    for (long br = 0; br < rows; ++br) {
        for (long bc = 0; bc < cols; ++bc) {
            CGeoImgBlock *pa = nullptr, *pb = nullptr, *po = nullptr;
            if (!g.pA->GetBlockAt(br, bc, pa) || (op != GridOp::Erase && !g.pB->GetBlockAt(br, bc, pb)) ||
                !pOut->GetBlockAt(br, bc, po))
                return Walk::Failed;
            if (!bSized) {
                // The buffers are sized once, from A's first block.
                nCells = pa->GetWidth();
                la.Create(g.format, nCells);
                lb.Create(g.format, nCells);
                lo.Create(g.format, nCells);
                bSized = true;
            }
            if (op == GridOp::Erase) {
                po->Fill(g.nv);
            } else if (SameLayout(*pa, *pb) && SameLayout(*pa, *po)) {
                // The cells in place, line by line: the three blocks lay
                // their lines out alike.
                const long n = pa->GetWidth(), step = pa->GetRowLength();
                for (long y = 0; y < pa->GetHeight(); ++y) {
                    const long at = y * step;
                    if (g.format == ipfFloat)
                        CombineLine<float>(op, g, f, pa->GetData() + at, pb->GetData() + at, n, po->GetData() + at);
                    else
                        CombineLine<double>(op, g, f, pa->GetData() + at, pb->GetData() + at, n, po->GetData() + at);
                }
            } else {
                for (long y = 0; y < pa->GetHeight(); ++y) {
                    if (!pa->GetScanLine(y, 0, la, 0) || !pb->GetScanLine(y, 0, lb, 0))
                        return Walk::Failed;
                    if (g.format == ipfFloat)
                        CombineLine<float>(op, g, f, la.GetData(), lb.GetData(), nCells, lo.GetData());
                    else
                        CombineLine<double>(op, g, f, la.GetData(), lb.GetData(), nCells, lo.GetData());
                    if (!po->SetScanLine(y, 0, lo, 0))
                        return Walk::Failed;
                }
            }
            po->SetModifiedFlag(TRUE);
        }
        if (!progress.Step(br, rows, op == GridOp::Clip))
            return Walk::Canceled;
    }
    return Walk::Done;
}

// Every other relation: row by row.
Walk RowWalk(GridOp op, const Layout& lay, const Grids& g, double f, CDatasetRaster* pOut,
             tv::OverlayProgress& progress)
{
    CImgScanLine la(g.format, g.aw), lb(g.format, g.bw), lo(g.format, lay.width);
    // Each row is read from the first column that the result takes.
    const Span sa = SpanOf(lay.aCol, g.aw, lay.width), sb = SpanOf(lay.bCol, g.bw, lay.width);
    // The rows whose cells the operation combines (or empties) move the
    // progress; the others are copies of A's rows.
    const bool bBandOnly = op == GridOp::Erase || op == GridOp::Identity;
    const long loopFirst = bBandOnly ? lay.bandRow : 0;
    const long loopRows = bBandOnly ? lay.bandRows : lay.height;
    for (long r = 0; r < lay.height; ++r) {
        const long ra = r - lay.aRow, rb = r - lay.bRow;
        const bool bBand = bBandOnly && r >= lay.bandRow && r < lay.bandRow + lay.bandRows;
        const bool haveA = ra >= 0 && ra < g.ah && sa.end > sa.first;
        // Erase never reads B's values.
        const bool haveB = op != GridOp::Erase && (op != GridOp::Identity || bBand) && rb >= 0 && rb < g.bh &&
                           sb.end > sb.first;
        if ((haveA && !g.pA->GetScanLine(ra, la, static_cast<int>(sa.first))) ||
            (haveB && !g.pB->GetScanLine(rb, lb, static_cast<int>(sb.first))))
            return Walk::Failed;
        const BYTE* a = haveA ? la.GetData() : nullptr;
        const BYTE* b = haveB ? lb.GetData() : nullptr;
        if (g.format == ipfFloat)
            CombineRow<float>(op, lay, g, f, a, sa, b, sb, bBand, lo.GetData());
        else
            CombineRow<double>(op, lay, g, f, a, sa, b, sb, bBand, lo.GetData());
        if (!pOut->SetScanLine(r, lo))
            return Walk::Failed;
        if ((!bBandOnly || bBand) && !progress.Step(r - loopFirst, loopRows, op == GridOp::Clip))
            return Walk::Canceled;
    }
    return Walk::Done;
}

// The cell width and height of a grid; false when its georeference has no
// area or it has no cells.
bool CellSize(const CRect2D& rc, long w, long h, double& cw, double& ch)
{
    if (w <= 0 || h <= 0 || !(rc.Width() > 0) || !(rc.Height() > 0) || !std::isfinite(rc.Width()) ||
        !std::isfinite(rc.Height()))
        return false;
    cw = rc.Width() / static_cast<double>(w);
    ch = rc.Height() / static_cast<double>(h);
    return true;
}

bool Within1Percent(double x, double y) { return std::fabs(x - y) <= 0.01 * std::min(x, y); }

// A refused pair of grids, or a refused factor: one log item that names
// the reason (level 2 for arguments that do not fit each other, 8 for a
// cell format the overlay does not take). An item that goes with a message
// posted to the error object carries that message's id, so that the two
// can be told to belong together; one logged alone carries none.
void Refuse(const CString& strReason, LogLevelType nLevel, UINT nId = 0)
{
    TvGetLogManageObj()->StoreItem(nId, "Grid overlay: " + strReason, nLevel, CString("TvOverlayAnalyst"));
}

// A refusal of the pair that posts 13152: its log item goes with it.
void RefusePair(const CString& strReason, LogLevelType nLevel, int nLine)
{
    Refuse(strReason, nLevel, 13152);
    tv::PostOverlayError(13152, nLine);
}

CString Named(const CDatasetRaster* p) { return "\"" + p->GetName() + "\""; }

// Whether the two grids can be overlaid, with the result's layout; a
// refusal is reported. The four tests of the pair (a common area for the
// clip, the same cell format, a float or double format, cells of the same
// size) each post 13152 to the error object, the format and cell-size
// refusals after a log item that names their reason; a result too large to
// address only logs its reason.
bool CheckGrids(GridOp op, const Grids& g, bool bMeet, Layout& lay)
{
    CString text;
    if (op == GridOp::Clip && !bMeet) {
        tv::PostOverlayError(13152, __LINE__);
        return false;
    }
    const ImgPixelFormat formatB = g.pB->GetPixelFormat();
    if (formatB != g.format) {
        text.Format("the cell formats of %s (%d) and %s (%d) differ", static_cast<const char*>(Named(g.pA)),
                    static_cast<int>(g.format), static_cast<const char*>(Named(g.pB)), static_cast<int>(formatB));
        RefusePair(text, TV_LOG_ARGUMENT, __LINE__);
        return false;
    }
    if (g.format != ipfFloat && g.format != ipfDouble) {
        text.Format("the cell format %d of %s and %s is not one of float cells (%d) or double cells (%d)",
                    static_cast<int>(g.format), static_cast<const char*>(Named(g.pA)),
                    static_cast<const char*>(Named(g.pB)), static_cast<int>(ipfFloat), static_cast<int>(ipfDouble));
        RefusePair(text, TV_LOG_UNSUPPORTED, __LINE__);
        return false;
    }
    double cwA = 0, chA = 0, cwB = 0, chB = 0;
    const bool bCellsA = CellSize(g.ga, g.aw, g.ah, cwA, chA);
    if (!bCellsA || !CellSize(g.gb, g.bw, g.bh, cwB, chB)) {
        text.Format("%s has no cells, or its georeference has no area",
                    static_cast<const char*>(Named(bCellsA ? g.pB : g.pA)));
        RefusePair(text, TV_LOG_ARGUMENT, __LINE__);
        return false;
    }
    if (!Within1Percent(cwA, cwB) || !Within1Percent(chA, chB)) {
        text.Format("the cells of %s (%g x %g) and %s (%g x %g) differ in size by more than 1 %%",
                    static_cast<const char*>(Named(g.pA)), cwA, chA, static_cast<const char*>(Named(g.pB)), cwB, chB);
        RefusePair(text, TV_LOG_ARGUMENT, __LINE__);
        return false;
    }
    if (!MakeLayout(op, g, lay)) {
        text.Format("the result of %s and %s is too large to address in cells", static_cast<const char*>(Named(g.pA)),
                    static_cast<const char*>(Named(g.pB)));
        Refuse(text, TV_LOG_ARGUMENT);
        return false;
    }
    return true;
}

const UINT kTitles[] = {13136, 13137, 13134, 13135};

CDatasetRaster* RunGrid(GridOp op, CDatasetRaster* pA, CDatasetRaster* pB, CTvDataSource* pDataSource,
                        const CString& strName, double dFactor, BOOL bShowProgress)
{
    if (!pA || !pB || !pDataSource)
        return nullptr;
    // The factor weighs A's cells; erase does not use it.
    if (op != GridOp::Erase && !std::isfinite(dFactor)) {
        Refuse("the factor is not a finite number", TV_LOG_ARGUMENT);
        return nullptr;
    }
    if ((!pA->IsOpen() && !pA->Open()) || (!pB->IsOpen() && !pB->Open())) {
        tv::LogArgument(13104);
        return nullptr;
    }
    Grids g{pA, pB, pA->GetGeoReference(), pB->GetGeoReference(), static_cast<long>(pA->Width()),
            static_cast<long>(pA->Height()), static_cast<long>(pB->Width()), static_cast<long>(pB->Height()),
            static_cast<double>(pA->GetNoValue()), static_cast<double>(pB->GetNoValue()), pA->GetPixelFormat()};
    g.ga.NormalizeRect();
    g.gb.NormalizeRect();
    CRect2D I;
    const bool bMeet = I.IntersectRect(g.ga, g.gb) && !I.IsRectEmpty();
    Layout lay;
    if (!CheckGrids(op, g, bMeet, lay))
        return nullptr;

    // One transaction of the data source's own when the caller has none.
    tv::WriteTransaction trans(pDataSource);
    tv::OverlayProgress progress(nullptr, bShowProgress, kTitles[static_cast<int>(op)], 13132,
                                 op == GridOp::Clip ? 1 : 0);
    progress.Start();
    CArray<PALETTEENTRY, PALETTEENTRY> noPalette;
    CDatasetRaster* pOut = pDataSource->CreateDatasetRaster(strName, CElemDatasetInfo::Grid, noPalette, g.format,
                                                            lay.width, lay.height, pA->GetBlockSize(), 0,
                                                            CElemDataEnc::encNone);
    if (!pOut) {
        progress.Close();
        return nullptr;
    }
    // The cells written with A's no-value are empty cells of the result.
    pOut->SetNoValue(pA->GetNoValue());
    const long nFailedSaves = pOut->GetFailedSaveCount();

    const bool bBlocks = lay.relation == Relation::Identical && g.aw == g.bw && g.ah == g.bh &&
                         lay.width == g.aw && lay.height == g.ah && pA->GetBlockSize() == pB->GetBlockSize();
    const Walk walk = bBlocks ? BlockWalk(op, g, dFactor, pOut, progress)
                              : RowWalk(op, lay, g, dFactor, pOut, progress);
    if (walk == Walk::Failed) {
        progress.Close();
        pDataSource->DeleteDataset(strName);
        return nullptr;
    }

    // The finish (also after a cancelled clip).
    pOut->SetGeoReference(lay.extent);
    pOut->ReleaseAllBlock();
    if (pOut->GetFailedSaveCount() != nFailedSaves) {
        // Blocks the engine could not store are lost.
        progress.Close();
        pDataSource->DeleteDataset(strName);
        return nullptr;
    }
    if (std::fabs(pOut->GetMaxZ() - pOut->GetMinZ()) < 1e-10 && !pOut->GetDatasetInfo()->IsValidExtremum()) {
        double dMax = 0.0, dMin = 0.0;
        pOut->CalculateExtremum(dMax, dMin);
    }
    pOut->SetGridColorset(nullptr);
    pOut->SetModifiedFlag(1);
    pOut->SaveInfo();
    if (walk == Walk::Canceled) {
        progress.Close();
        return nullptr;
    }
    progress.Finish();
    return pOut;
}

CDatasetRaster* Guarded(GridOp op, CDatasetRaster* pA, CDatasetRaster* pB, CTvDataSource* pDataSource,
                        const CString& strName, double dFactor, BOOL bShowProgress)
{
    try {
        return RunGrid(op, pA, pB, pDataSource, strName, dFactor, bShowProgress);
    } catch (const std::bad_alloc&) {
        tv::PostOverlayError(31333, __LINE__);
        return nullptr;
    }
}

}  // namespace

CDatasetRaster* CTvOverlayAnalyst::GridClip(CDatasetRaster* pA, CDatasetRaster* pB, CTvDataSource* pDataSource,
                                            CString& strName, double dFactor)
{
    return Guarded(GridOp::Clip, pA, pB, pDataSource, strName, dFactor, m_bShowProgress);
}

CDatasetRaster* CTvOverlayAnalyst::GridErase(CDatasetRaster* pA, CDatasetRaster* pB, CTvDataSource* pDataSource,
                                             CString& strName, double dFactor)
{
    return Guarded(GridOp::Erase, pA, pB, pDataSource, strName, dFactor, m_bShowProgress);
}

CDatasetRaster* CTvOverlayAnalyst::GridIndentity(CDatasetRaster* pA, CDatasetRaster* pB, CTvDataSource* pDataSource,
                                                 CString& strName, double dFactor)
{
    return Guarded(GridOp::Identity, pA, pB, pDataSource, strName, dFactor, m_bShowProgress);
}

CDatasetRaster* CTvOverlayAnalyst::GridUnion(CDatasetRaster* pA, CDatasetRaster* pB, CTvDataSource* pDataSource,
                                             CString& strName, double dFactor)
{
    return Guarded(GridOp::Union, pA, pB, pDataSource, strName, dFactor, m_bShowProgress);
}
