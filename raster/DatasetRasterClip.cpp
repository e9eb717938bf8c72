// Clipping a raster by a rectangle (Clip) and by a polygon (PolygonClip).
//
// Cut areas are snapped to whole cells of the source (rounding halves away
// from zero). Linked images, and grids cut by a rectangle, are copied whole
// and get the cut area as their clip region; images, and grids and DEMs cut
// by a polygon, are copied cell by cell into a new dataset covering the cut.
//
// Clip stages the rows of an image in a temporary file of a unique name
// (removed on every path), so that the source's and the result's blocks are
// not held at once. Each row holds exactly the bytes of the output cells; for
// 1- and 4-bit cells the row is shifted left by the cell offset of the first
// column within its byte, so the first output cell is the first source cell
// of the rectangle.
#include "raster/DatasetRaster.h"

#include "afx/DataSourceFiles.h"
#include "afx/TextUtf8.h"
#include "afx/Module.h"
#include "afx/Rgn.h"
#include "afx/WinApi.h"
#include "datamodel/TvDataSource.h"
#include "datamodel/TvWriteTransaction.h"
#include "tvbase/ImgScanLine.h"
#include "tvbase/TvErrorMsg.h"
#include "tvimgio/ImgFileBmp.h"
#include "tvwidgets/TvDlgProgress.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Names the source unit in each message posted through PostError; the bitmap message in
// CheckParameters is formatted without it.
const char* const kUnit = "TvDatasetRaster";

// Only records the message id with the caller's line. It does not stop anything, so each caller
// returns its own failure value right after it.
void PostError(UINT nId, int nLine) { TvGetErrorMsgObj()->SetMessage(nId, nLine, kUnit); }

// Bits of one cell.
long BitsOf(ImgPixelFormat f)
{
    // For the formats not listed, the enumerator's own value is taken as the bit count. The listed
    // ones need a width of their own, so a new format whose value is not its bit count needs a
    // case here.
    switch (f) {
    case ipfLong:
    case ipfFloat: return 32;
    case ipfDouble: return 64;
    default: return static_cast<long>(f);
    }
}

// Rounding to the nearest integer, halves away from zero.
long R(double v) { return static_cast<long>(v < 0 ? std::ceil(v - 0.5) : std::floor(v + 0.5)); }

// Takes the base pointer, so one closer serves both dialog types. The window is destroyed before
// the object is deleted; a dialog whose Create failed has no window, hence the handle test.
struct DialogCloser {
    void operator()(CTvDlgProgress* p) const
    {
        if (p->GetSafeHwnd())
            p->DestroyWindow();
        delete p;
    }
};
using Dialog = std::unique_ptr<CTvDlgProgress, DialogCloser>;
using DialogEx = std::unique_ptr<CTvDlgProgressEx, DialogCloser>;

// AfxGetMainWnd is asked only when the calling thread has an MFC thread object; otherwise the
// dialogs get a null parent.
CWnd* Parent() { return AfxGetThread() ? AfxGetMainWnd() : nullptr; }

// A staging file of a unique name in the temporary folder, removed (from
// the folder it was made in) when it goes.
class StagingFile {
public:
    // No failure is thrown or reported from here: if the file cannot be made or opened as a
    // stream, Get() stays null, and Clip tests for that before it writes.
    StagingFile()
    {
        char buf[4096] = {};
        // GetTempPath returns the length it needs when the buffer is too small, so a result of
        // sizeof(buf) or more means that buf holds no usable path. That case and a result of 0
        // fall back to /tmp/.
        const DWORD n = GetTempPath(sizeof(buf), buf);
        std::string dir = (n > 0 && n < sizeof(buf)) ? std::string(buf) : std::string("/tmp/");
        std::replace(dir.begin(), dir.end(), '\\', '/');
        const int fd = m_own.MakeUnique(tv::FileSystemPath(dir.c_str()), "Talvoren", "", O_RDWR);
        if (fd < 0)
            return;
        // From here the stream owns the descriptor and fclose closes both. Only when fdopen fails
        // must the descriptor be closed by hand.
        m_file = fdopen(fd, "w+b");
        if (!m_file)
            close(fd);
    }
    ~StagingFile()
    {
        // The stream is closed before the file is removed.
        if (m_file)
            std::fclose(m_file);
        m_own.Remove();
    }
    // Not copyable, because two objects would close the same stream twice.
    StagingFile(const StagingFile&) = delete;
    StagingFile& operator=(const StagingFile&) = delete;
    FILE* Get() const { return m_file; }

private:
    tv::OwnFile m_own;
    FILE* m_file = nullptr;
};

// Snapping of a ground rectangle to the source's cells.
struct Snap {
    // cols and rows give the size of the cut in cells; c0 and r0 are its first column and row in
    // the source, with row 0 at the top.
    long cols = 0, rows = 0, c0 = 0, r0 = 0;
    // The ground rectangle of exactly these cells, which can differ from the requested one by part
    // of a cell on each side.
    CRect2D geo;
};

// Takes the source's extent g, the wanted part i and the source's size in cells. Both rectangles
// must be normalized, and width and height must not be zero, since they are divisors. The result
// can have zero columns or rows, which the callers must refuse.
Snap SnapToCells(const CRect2D& g, const CRect2D& i, long width, long height)
{
    Snap s;
    const double ch = g.Height() / static_cast<double>(height);
    const double cw = g.Width() / static_cast<double>(width);
    // The count comes from the size, not from the two rounded edges, so a cut of a given size does
    // not grow or shrink with its position. With cells 10 wide and i from 24 to 57, the size gives
    // R(3.3) = 3 columns, while the edges 2 and 6 would give 4.
    s.rows = R(i.Height() / ch);
    s.cols = R(i.Width() / cw);
    s.c0 = R((i.left - g.left) / cw);
    // Ground y grows upwards and rows count downwards, so the offset is measured from the top
    // edge.
    s.r0 = R((g.top - i.top) / ch);
    // The rectangle never leaves the source.
    s.c0 = std::max(0L, std::min(s.c0, width));
    s.r0 = std::max(0L, std::min(s.r0, height));
    // Must follow the clamping of the origin, as it uses what is left beyond it. For a strip from
    // 9.5 to 10 cells in a source of 10 columns, c0 rounds to 10 and cols to 1; no column remains
    // after c0, so cols becomes 0.
    s.cols = std::max(0L, std::min(s.cols, width - s.c0));
    s.rows = std::max(0L, std::min(s.rows, height - s.r0));
    // Computed from the clamped cell numbers, so the cells keep their ground position. For the
    // example of 24 to 57 in a source starting at 0, this gives 20 to 50.
    s.geo = CRect2D(g.left + s.c0 * cw, g.top - s.r0 * ch, g.left + (s.c0 + s.cols) * cw,
                    g.top - (s.r0 + s.rows) * ch);
    return s;
}

// Gives FALSE for anything that is not a string, without trying to convert numbers to text.
bool IsTextVariant(const COleVariant& v, CString& text)
{
    const VARIANT* p = &v;
    // Script callers may pass a variant that refers to another one; a single level of reference is
    // followed.
    if (p->vt == (VT_BYREF | VT_VARIANT) && p->byref)
        p = static_cast<const VARIANT*>(p->byref);
    if (p->vt != VT_BSTR)
        return false;
    return tv::VariantToText(*p, text) != FALSE;
}

// The raw bytes of one cell holding the value (cells of 8 bits and more).
std::vector<BYTE> CellBytes(ImgPixelFormat f, bool grid, long nValue)
{
    // The value goes through a scan line of one cell, so its bytes get the same layout as the rows
    // into which PolygonClip copies them.
    CImgScanLine one(f, 1);
    // Grid cells hold numbers and are set by value; image cells are set as pixels.
    if (grid)
        one.SetValue(0, static_cast<double>(nValue));
    else
        one.SetPixel(0, static_cast<unsigned long>(nValue));
    const long n = BitsOf(f) / 8;
    return std::vector<BYTE>(one.GetData(), one.GetData() + std::max(1L, n));
}

}  // namespace

// ---------------------------------------------------------------------------
// Private helpers
// ---------------------------------------------------------------------------
CString CDatasetRaster::TransString(CString& str)
{
    // Every backslash, or pair of backslashes, becomes a pair; a backslash at
    // the end is dropped.
    const std::string s(static_cast<const char*>(str));
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') {
            out.push_back(s[i]);
            continue;
        }
        // Only a backslash that was not already taken as the second of a pair gets here, so a text
        // ending in a pair keeps that pair.
        if (i + 1 == s.size())
            break;
        // A single backslash is doubled and an existing pair is kept, so a second pass changes
        // nothing. Three in a row count as a pair and a single one and become four.
        out += "\\\\";
        if (s[i + 1] == '\\')
            ++i;
    }
    return CString(out.c_str());
}

// Shifts a packed row left in place by nOffset cells, so that the cell at that offset becomes the
// first. nLen counts bytes, not cells. Formats other than 1 and 4 bits, and offsets outside the
// range for the format, leave the row as it is and still give TRUE.
BOOL CDatasetRaster::AdjastScanLine(CImgScanLine& line, ImgPixelFormat nFormat, long nLen, long nOffset)
{
    BYTE* p = line.GetData();
    const long size = line.GetSize();
    if (!p || nLen <= 0)
        return TRUE;
    nLen = std::min(nLen, size);
    // The byte after the end of the line reads as 0, so zeros are shifted into the last byte.
    auto next = [&](long i) -> BYTE { return i + 1 < size ? p[i + 1] : 0; };
    // Going upwards is what makes the shift work in place: byte i needs only itself and byte i +
    // 1, which is still unchanged. With offset 3, the bytes 0xB6 0x40 give 0xB0 | 0x02 = 0xB2 as
    // the first byte.
    if (nFormat == ipf1Bit && nOffset > 0 && nOffset < 8) {
        for (long i = 0; i < nLen; ++i)
            p[i] = static_cast<BYTE>((p[i] << nOffset) | (next(i) >> (8 - nOffset)));
    } else if (nFormat == ipf4Bit && nOffset == 1) {
        for (long i = 0; i < nLen; ++i)
            p[i] = static_cast<BYTE>((p[i] << 4) | (next(i) >> 4));
    }
    return TRUE;
}

// A comparison callback in the style of qsort. The elements must be of type long, despite the
// name. The values are compared rather than subtracted, as a difference could overflow.
int CDatasetRaster::CompareInt(const void* a, const void* b)
{
    const long x = *static_cast<const long*>(a);
    const long y = *static_cast<const long*>(b);
    return x > y ? 1 : (x < y ? -1 : 0);
}

// Takes the low n bits from a and the others from b: with n = 4, a = 0x15 and b = 0xA0 the result
// is 0xA5. For n outside 1 to 7 the result is 0, neither a nor b.
unsigned char CDatasetRaster::CombineBytes(unsigned char a, unsigned char b, unsigned char n)
{
    if (n < 1 || n > 7)
        return 0;
    const unsigned char mask = static_cast<unsigned char>((1u << n) - 1u);
    return static_cast<unsigned char>((b & ~mask) | (a & mask));
}

// Narrows region to its part inside rc. The rectangle is normalized in a copy, so the caller's rc
// keeps its order of corners.
BOOL CDatasetRaster::GetNewRegion(CGeoRegion& region, CRect2D& rc)
{
    CGeoRegion box;
    CRect2D r = rc;
    r.NormalizeRect();
    if (!box.MakeRectRegion(r))
        return FALSE;
    CGeoRegion out;
    if (!out.IntersectRegion(region, box, 1))
        return FALSE;
    // Assigned only after both steps have succeeded, so a failure does not replace the caller's
    // region.
    region = out;
    return TRUE;
}

// Copies the cells named by the spans from src over dst, then shifts dst so that the cell at
// nOffset becomes the first. Cells outside the spans keep what dst held. Only packed formats are
// handled; others give FALSE.
BOOL CDatasetRaster::CombineScanLine(CImgScanLine& src, CImgScanLine& dst,
                                     CArray<tagFillScanlineStruct, tagFillScanlineStruct&>& spans, long nLen,
                                     long nOffset)
{
    const ImgPixelFormat f = src.GetPixelFormat();
    if (f != ipf1Bit && f != ipf4Bit)
        return FALSE;
    const long bits = f == ipf1Bit ? 1 : 4;
    // The number of cells that fit in the shorter of the two lines: 3 bytes of 4-bit cells give 6.
    // Spans are cut to this range, so they may start below 0 or run past the end.
    const long cells = std::min(src.GetSize(), dst.GetSize()) * 8 / bits;
    for (int k = 0; k < spans.GetSize(); ++k) {
        const tagFillScanlineStruct& s = spans[k];
        for (long c = std::max(0L, s.nStart); c < s.nStart + s.nCount && c < cells; ++c)
            dst.SetPixel(c, src.GetPixel(c));
    }
    // Span positions count cells before the shift, so the shift has to come last.
    return AdjastScanLine(dst, f, nLen, nOffset);
}

// Run by Clip and PolygonClip before they create anything, so a refusal leaves the target without
// a new dataset.
BOOL CDatasetRaster::CheckParameters(CTvDataSource* pTarget, CString& strName, COleVariant& fill)
{
    if (!pTarget) {
        PostError(13157, __LINE__);
        return FALSE;
    }
    // Within the same data source, this dataset's own name is refused regardless of case, in
    // addition to the names that the target itself reports as taken.
    if (pTarget == m_pDataSource) {
        if (strName.CompareNoCase(GetName()) == 0 || !pTarget->IsAvailableDatasetName(strName, nullptr)) {
            PostError(13122, __LINE__);
            return FALSE;
        }
    } else if (!pTarget->IsAvailableDatasetName(strName, nullptr)) {
        PostError(13122, __LINE__);
        return FALSE;
    }
    // These types pass without a look at the value. Any other type must be a text, and one that is
    // not fails without posting a message.
    switch (fill.vt) {
    case VT_EMPTY:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_UI4: return TRUE;
    default: break;
    }
    CString path;
    if (!IsTextVariant(fill, path))
        return FALSE;
    // A text names a fill bitmap, which must open and have this dataset's
    // cell format.
    CImgFileBmp bmp;
    if (!bmp.OpenForRead(path)) {
        TvGetErrorMsgObj()->FormatMessageA(31334, path);
        return FALSE;
    }
    // The cell format is read only after the image has been loaded. The bitmap serves just for
    // this check and goes with the local object.
    if (!bmp.LoadImageA() || bmp.GetPixelFormat() != GetPixelFormat()) {
        PostError(13160, __LINE__);
        return FALSE;
    }
    return TRUE;
}

// ---------------------------------------------------------------------------
// Clip
// ---------------------------------------------------------------------------
CDatasetRaster* CDatasetRaster::Clip(CRect2D rc, CTvDataSource* pTarget, CString strName)
{
    // One transaction of the data source's own when the caller has none.
    tv::WriteTransaction trans(pTarget);
    // Clip has no fill of its own; a plain number satisfies CheckParameters without the bitmap
    // check.
    COleVariant one(1L, VT_I4);
    if (!CheckParameters(pTarget, strName, one))
        return nullptr;
    const int type = GetType();
    // DEM is not among these types nor an image, so a DEM gets null from Clip without a message;
    // PolygonClip does handle it.
    if (type == CElemDatasetInfo::ECW || type == CElemDatasetInfo::MrSID || type == CElemDatasetInfo::Grid) {
        CRect2D g = GetGeoReference();
        g.NormalizeRect();
        rc.NormalizeRect();
        CRect2D i;
        if (!i.IntersectRect(g, rc) || i.Width() <= 0 || i.Height() <= 0)
            return nullptr;
        auto* copy = dynamic_cast<CDatasetRaster*>(
            pTarget->CopyDataset(this, strName, 0, static_cast<CElemDataEnc::encType>(-1)));
        if (!copy)
            return nullptr;
        CGeoRegion region;
        // The region is the exact intersection; SnapToCells is not used on this path, as no cells
        // are cut out.
        region.MakeRectRegion(i);
        copy->SetClipRegion(&region);
        copy->SetModifiedFlag(1);
        copy->SaveInfo();
        return copy;
    }
    if (type != CElemDatasetInfo::Image)
        return nullptr;

    // Progress is optional: if the window cannot be created, the pointer is reset and the clip
    // goes on, so each later use must test dlg.
    Dialog dlg(new CTvDlgProgress(Parent()));
    if (dlg->Create() == 1) {
        dlg->SetProgressPos(0);
        dlg->SetTitleMessage(13161);
    } else {
        dlg.reset();
    }
    if (!IsOpen())
        Open();
    if (!IsOpen()) {
        PostError(13104, __LINE__);
        return nullptr;
    }
    rc.NormalizeRect();
    CRect2D g = GetGeoReference();
    g.NormalizeRect();
    CRect2D inter;
    if (!inter.IntersectRect(rc, g) || inter.Width() <= 0 || inter.Height() <= 0) {
        PostError(13152, __LINE__);
        return nullptr;
    }
    const long width = static_cast<long>(Width());
    const long height = static_cast<long>(Height());
    const Snap s = SnapToCells(g, inter, width, height);
    if (s.cols <= 0 || s.rows <= 0) {
        PostError(13152, __LINE__);
        return nullptr;
    }

    StagingFile staging;
    if (!staging.Get()) {
        PostError(13153, __LINE__);
        return nullptr;
    }
    const ImgPixelFormat fmt = GetPixelFormat();
    const long bits = BitsOf(fmt);
    // Bytes of one output row. The staging file has no header or row marks, so writing and reading
    // must use the same m.
    const long m = CImgScanLine::RowBytes(fmt, s.cols);
    const bool packed = fmt == ipf1Bit || fmt == ipf4Bit;
    // Cells in one byte: 8 for 1-bit and 2 for 4-bit cells. It is 1 for the other formats, whose
    // position is computed from bits.
    const long perByte = packed ? 8 / bits : 1;

    if (dlg) {
        dlg->SetTitleMessage(13162);
        dlg->SetProgressPos(10);
    }
    CImgScanLine line;
    // One byte more than the output row, because a packed cut that starts inside a byte can touch
    // one more source byte. Eight 1-bit columns from c0 = 5 need m = 1, but lie in bytes 0 and 1.
    std::vector<BYTE> row(static_cast<size_t>(m) + 1);
    // All source rows are read before the target dataset is created, so a failed read here leaves
    // nothing to delete.
    for (long r = s.r0; r < s.r0 + s.rows; ++r) {
        if (!GetScanLine(r, line, 0)) {
            PostError(13153, __LINE__);
            return nullptr;
        }
        const BYTE* data = line.GetData();
        const long size = line.GetSize();
        // The source byte that holds the first column. For 1-bit cells, c0 = 13 gives byte 1, with
        // 5 cells left for the shift; for 24-bit cells, c0 = 10 gives byte 30.
        const long from = packed ? s.c0 / perByte : s.c0 * bits / 8;
        // Cleared for each row, as the copy stops at the end of the source line and would
        // otherwise leave bytes of the row before.
        std::fill(row.begin(), row.end(), 0);
        for (long k = 0; k < m + 1 && from + k < size; ++k)
            row[static_cast<size_t>(k)] = data[from + k];
        if (packed) {
            // Sized in cells so that its buffer takes all m + 1 bytes; the extra one supplies the
            // last bits of byte m - 1 during the shift.
            CImgScanLine shifted(fmt, (m + 1) * perByte);
            std::memcpy(shifted.GetData(), row.data(), static_cast<size_t>(m) + 1);
            AdjastScanLine(shifted, fmt, m, s.c0 % perByte);
            std::memcpy(row.data(), shifted.GetData(), static_cast<size_t>(m));
            // The bits after the last cell are cleared.
            const long tail = (s.cols * bits) % 8;
            if (tail)
                row[static_cast<size_t>(m) - 1] &= static_cast<BYTE>(0xFF << (8 - tail));
        }
        if (std::fwrite(row.data(), 1, static_cast<size_t>(m), staging.Get()) != static_cast<size_t>(m)) {
            PostError(13153, __LINE__);
            return nullptr;
        }
        if (dlg)
            dlg->SetProgressPos(10 + static_cast<int>(40 * (r - s.r0 + 1) / s.rows));
    }
    std::fflush(staging.Get());
    if (dlg) {
        dlg->SetTitleMessage(13163);
        dlg->SetProgressPos(50);
    }
    CArray<PALETTEENTRY, PALETTEENTRY> palette;
    GetPalette(palette);
    // Unlike PolygonClip, which passes on the source's block size, options and encoding, this
    // creates the image with fixed settings and without an encoding.
    CDatasetRaster* out = pTarget->CreateDatasetRaster(strName, CElemDatasetInfo::Image, palette, fmt, s.cols, s.rows,
                                                       64, 0, CElemDataEnc::encNone);
    if (!out) {
        PostError(13154, __LINE__);
        return nullptr;
    }
    // C requires a flush or a repositioning between writing to a stream and reading from it; this
    // also goes back to the first staged row.
    std::rewind(staging.Get());
    CImgScanLine outLine(fmt, s.cols);
    for (long j = 0; j < s.rows; ++j) {
        if (std::fread(outLine.GetData(), 1, static_cast<size_t>(m), staging.Get()) != static_cast<size_t>(m)) {
            // The dataset exists by now, so a failure has to take the partly filled result out of
            // the target again.
            pTarget->DeleteDataset(strName);
            PostError(13153, __LINE__);
            return nullptr;
        }
        out->SetScanLine(j, outLine);
        if (dlg)
            dlg->SetProgressPos(60 + static_cast<int>(40 * (j + 1) / s.rows));
    }
    // The snapped rectangle, not the requested one; with rc the cells would be stretched or moved
    // on the ground.
    out->SetGeoReference(s.geo);
    out->SetModifiedFlag(1);
    out->SaveInfo();
    return out;
}

// ---------------------------------------------------------------------------
// PolygonClip
// ---------------------------------------------------------------------------
CDatasetRaster* CDatasetRaster::PolygonClip(CGeoRegion& region, CTvDataSource* pTarget, CString strName,
                                            COleVariant& fill, int bShowProgress)
{
    // One transaction of the data source's own when the caller has none.
    tv::WriteTransaction trans(pTarget);
    if (!CheckParameters(pTarget, strName, fill))
        return nullptr;
    CRect2D g = GetGeoReference();
    g.NormalizeRect();
    CGeoRegion box;
    box.MakeRectRegion(g);
    CGeoRegion P;
    // From here P is the polygon cut to the source's extent. A polygon that misses the source
    // gives null without a message.
    if (!P.IntersectRegion(box, region, 1) || P.IsEmpty())
        return nullptr;
    // Must come before GetBounds is used below to find the cell rectangle.
    P.ComputeBounds();

    // Stays in force when fill is empty or cannot be converted to a number. For grids and DEMs it
    // is replaced further down.
    long fillValue = 0xFFFFFF;
    {
        COleVariant v;
        if (fill.vt != VT_EMPTY && fill.vt != VT_NULL && SUCCEEDED(VariantChangeType(&v, &fill, 0, VT_I4)))
            fillValue = v.lVal;
    }
    const int type = GetType();
    if (type == CElemDatasetInfo::ECW || type == CElemDatasetInfo::MrSID) {
        auto* copy = dynamic_cast<CDatasetRaster*>(
            pTarget->CopyDataset(this, strName, 0, static_cast<CElemDataEnc::encType>(-1)));
        if (!copy)
            return nullptr;
        copy->SetClipRegion(&P);
        copy->SetModifiedFlag(1);
        copy->SaveInfo();
        return copy;
    }
    // DEMs are treated as grids from here on: for the fill value, the way in which it is stored
    // and the colour set.
    const bool grid = type == CElemDatasetInfo::Grid || type == CElemDatasetInfo::DEM;
    if (type != CElemDatasetInfo::Image && !grid)
        return nullptr;
    if (!IsOpen())
        Open();
    if (!IsOpen()) {
        PostError(13104, __LINE__);
        return nullptr;
    }

    DialogEx dlg;
    if (bShowProgress) {
        dlg.reset(new CTvDlgProgressEx(Parent()));
        if (dlg->Create(1) == 1) {
            dlg->SetProgressPos(0);
            dlg->SetMessage(13136);
        } else {
            dlg.reset();
        }
    }

    const long width = static_cast<long>(Width());
    const long height = static_cast<long>(Height());
    // Only the rectangle around the polygon becomes the new dataset; the cells in it but outside
    // the polygon get the fill.
    CRect2D b = P.GetBounds();
    b.NormalizeRect();
    CRect2D inter;
    inter.IntersectRect(b, g);
    const Snap s = SnapToCells(g, inter, width, height);
    if (s.cols <= 0 || s.rows <= 0)
        return nullptr;

    // The polygon in source cell coordinates, even-odd filled.
    const double cw = g.Width() / static_cast<double>(width);
    const double ch = g.Height() / static_cast<double>(height);
    std::vector<POINT> pts;
    std::vector<int> counts;
    // The points of all rings go into one array, with one count per ring. A ring that is skipped
    // must therefore add to neither, or the later rings would be read from the wrong points.
    for (long k = 0; k < P.GetSubCount(); ++k) {
        const CPoint2D* p = P.GetSubPointer(k);
        const long n = P.GetSubPointCount(k);
        if (!p || n < 3)
            continue;
        for (long i = 0; i < n; ++i) {
            POINT q;
            q.x = static_cast<LONG>(R((p[i].x - g.left) / cw));
            // Turns the upward ground y into a row line counted from the top. With height 10,
            // cells 5 high and bottom 0, y = 35 gives 10 - 7 = 3.
            q.y = static_cast<LONG>(height - R((p[i].y - g.bottom) / ch));
            pts.push_back(q);
        }
        counts.push_back(static_cast<int>(n));
    }
    CRgn rgn;
    // With ALTERNATE, a ring inside another one cuts a hole. If no ring has three points, there is
    // nothing to fill and the result is null.
    if (counts.empty() ||
        !rgn.CreatePolyPolygonRgn(pts.data(), counts.data(), static_cast<int>(counts.size()), ALTERNATE))
        return nullptr;

    CArray<PALETTEENTRY, PALETTEENTRY> palette;
    GetPalette(palette);
    // Option bit 4 is held back from the new dataset. The source's flag 4 is looked at again at
    // the end, where BuildPyramid runs once all rows are in place.
    CDatasetRaster* out = pTarget->CreateDatasetRaster(strName, GetType(), palette, GetPixelFormat(), s.cols, s.rows,
                                                       GetBlockSize(), static_cast<unsigned long>(GetOptions()) & ~4ul,
                                                       GetEncType());
    if (!out)
        return nullptr;
    // Set before any row is written, because EncodeBlock and DecodeBlock pass it to the grid
    // coders.
    out->m_nNoValue = m_nNoValue;
    out->SetGeoReference(s.geo);
    // For grids the caller's fill is ignored: cells outside the polygon get the no-value shared by
    // source and result.
    if (grid)
        fillValue = m_nNoValue;

    const ImgPixelFormat fmt = GetPixelFormat();
    const long bits = BitsOf(fmt);
    const bool packed = fmt == ipf1Bit || fmt == ipf4Bit;
    // Built once for all rows. Packed cells share bytes and cannot be filled by copying bytes, so
    // they have no pattern.
    const std::vector<BYTE> fillBytes = packed ? std::vector<BYTE>() : CellBytes(fmt, grid, fillValue);
    const long cellBytes = packed ? 0 : bits / 8;

    CImgScanLine src;
    CImgScanLine dst(fmt, s.cols);
    std::vector<std::pair<int, int>> spansA, spansB;
    std::vector<char> inside(static_cast<size_t>(s.cols));
    for (long j = 0; j < s.rows; ++j) {
        const long r = s.r0 + j;
        // The row is asked for from column c0 on, so cell i of src belongs to cell i of dst. Clip
        // passes 0 instead and does the offset itself.
        GetScanLine(r, src, static_cast<int>(s.c0));
        // A cell is inside when the region holds the point (c, r) or the
        // point (c + 1, r + 1).
        std::fill(inside.begin(), inside.end(), 0);
        // Spans are half open, with second as the first column outside. Both sets are cut to the
        // columns of the result.
        rgn.GetRowSpans(static_cast<int>(r), spansA);
        rgn.GetRowSpans(static_cast<int>(r + 1), spansB);
        for (const auto& sp : spansA)
            for (long c = std::max<long>(sp.first, s.c0); c < std::min<long>(sp.second, s.c0 + s.cols); ++c)
                inside[static_cast<size_t>(c - s.c0)] = 1;
        // The point (c + 1, r + 1) belongs to cell c, so the spans of the next row are moved one
        // column to the left: a span from 4 to 7 marks the cells 3, 4 and 5.
        for (const auto& sp : spansB)
            for (long c = std::max<long>(sp.first - 1, s.c0); c < std::min<long>(sp.second - 1, s.c0 + s.cols); ++c)
                inside[static_cast<size_t>(c - s.c0)] = 1;
        if (packed) {
            for (long i = 0; i < s.cols; ++i)
                dst.SetPixel(i, inside[static_cast<size_t>(i)] ? src.GetPixel(i) : static_cast<unsigned long>(fillValue));
        } else {
            const BYTE* from = src.GetData();
            BYTE* to = dst.GetData();
            const long srcCells = src.GetCellCount();
            for (long i = 0; i < s.cols; ++i) {
                BYTE* cell = to + i * cellBytes;
                // A source line shorter than the cut gives fill for the missing cells instead of a
                // read past its end.
                if (inside[static_cast<size_t>(i)] && i < srcCells)
                    std::memcpy(cell, from + i * cellBytes, static_cast<size_t>(cellBytes));
                else
                    std::memcpy(cell, fillBytes.data(), static_cast<size_t>(cellBytes));
            }
        }
        out->SetScanLine(j, dst);
        if (dlg) {
            // Cancelling drops the partial result and returns null without a message. The blocks
            // are released while out is still usable; after DeleteDataset it must not be touched.
            if (dlg->IsCanceled()) {
                dlg.reset();
                out->ReleaseAllBlock();
                pTarget->DeleteDataset(strName);
                return nullptr;
            }
            if (j % 200 == 0)
                dlg->SetProgressPos(MulDiv(static_cast<int>(j), 100, static_cast<int>(s.rows)));
        }
    }
    if (dlg)
        dlg->SetProgressPos(MulDiv(static_cast<int>(s.rows), 100, static_cast<int>(s.rows)));
    // The cells were chosen by the polygon alone. The source's own clip region is brought in here,
    // so that parts hidden in the source stay hidden in the result.
    if (!m_clipRegion.IsEmpty()) {
        CGeoRegion both;
        if (both.IntersectRegion(m_clipRegion, P, 1))
            P = both;
    }
    out->SetClipRegion(&P);
    if (grid)
        out->SetGridColorset(GetColorset());
    dlg.reset();
    out->SaveInfo();
    if (HasFlag(4))
        out->BuildPyramid(0, 0);
    out->ReleaseAllBlock();
    // Read only after ReleaseAllBlock, so that a failure to store during the release is counted as
    // well.
    if (out->GetFailedSaveCount() != 0) {
        // Blocks the engine could not store are lost.
        pTarget->DeleteDataset(strName);
        return nullptr;
    }
    return out;
}
