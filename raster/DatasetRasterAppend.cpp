// Appending image and grid files to a raster dataset (Append).
//
// Every kind of file becomes a source of rows in the dataset's cell layout:
// the tvimgio readers (TIFF, BMP, BIL grid, USGS DEM, Arc/Info grid), raw
// red-green-blue pixels described by a ".ifo" side file, and text grids. A
// source is opened and checked completely before the first cell is
// written, so a file that cannot be read as its kind, or whose cells do not
// fit the dataset, leaves the dataset untouched. The rows are then written
// one by one through the scan-line interface; the block cache is flushed at
// every block-row boundary of the destination and the engine gets a preload
// hint for the next block row.
//
// A refused file is logged: one item (31335, unit TvDatasetRaster) naming
// the file and the reason.
//
// No-data cells: every reader that knows the file's no-data value (TIFF
// grids and TIFF bytes appended to a grid, BIL grids, USGS DEMs, Arc/Info
// grids, text grids) writes the dataset's no-value into those cells, as
// the cells hold it (cut to the cell format where it cannot hold it; see
// CDatasetRaster::GetNoValue). The dataset's no-value itself never changes.
#include "raster/DatasetRaster.h"

#include "afx/TextUtf8.h"
#include "afx/File.h"
#include "afx/Module.h"
#include "afx/WinApi.h"
#include "datamodel/TvWriteTransaction.h"
#include "tvbase/ImgScanLine.h"
#include "tvbase/TvBaseStrings.h"
#include "tvbase/TvImgToolkit.h"
#include "tvbase/TvLogManage.h"
#include "tvbase/TvNumeric.h"
#include "tvbase/TvToolkit.h"
#include "tvimgio/ImgFileBmp.h"
#include "tvimgio/ImgFileGrid.h"
#include "tvimgio/ImgFileTiff.h"
#include "tvwidgets/TvDlgProgress.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "grid cells are stored as little-endian words");

namespace {

// A cell offset: halves rounded away from zero (0 stays 0). Offsets far
// beyond any raster are held at ±2^40, where every row is refused alike.
long RoundOffset(double v)
{
    const double limit = 1099511627776.0;
    if (std::isnan(v))
        return 0;
    const double r = v > 0.0 ? v + 0.5 : v - 0.5;
    return static_cast<long>(tv::TruncateToInt64(r < -limit ? -limit : r > limit ? limit : r));
}

// ---------------------------------------------------------------------------
// Sources of rows
// ---------------------------------------------------------------------------
class RowSource {
public:
    virtual ~RowSource() = default;
    // Fills the line with source row j (rows are read in ascending order);
    // false when the row cannot be read. With bStore false the row is read
    // and checked but its cells may be dropped (it cannot land in the
    // dataset, and the line may be shorter than the row).
    virtual bool Read(long j, CImgScanLine& line, bool bStore) = 0;
    virtual void Close() = 0;

    long m_nWidth = 0;
    long m_nHeight = 0;
    // Source row 0 is the bottom row (bottom-up BMP).
    bool m_bBottomUp = false;
    // Bytes of the line's array.
    long m_nLineBytes = 0;
};

// Why a file was refused: the reason logged after the file's name, and
// the log level (4 a file that is missing or cannot be read, 8 one of a
// kind, band count or cell format the dataset cannot take).
struct Refusal {
    CString why;
    int level = TV_LOG_RESOURCE;
    Refusal& Set(const CString& strWhy, int nLevel)
    {
        why = strWhy;
        level = nLevel;
        return *this;
    }
};

// Gives the reason, for the openers' null answer.
std::nullptr_t Refuse(Refusal& why, const CString& strWhy, int nLevel)
{
    why.Set(strWhy, nLevel);
    return nullptr;
}

const char* FormatName(ImgPixelFormat f)
{
    switch (f) {
    case ipf1Bit: return "1-bit";
    case ipf4Bit: return "4-bit";
    case ipf8Bit: return "8-bit";
    case ipf16Bit: return "16-bit";
    case ipf24Bit: return "24-bit";
    case ipf32Bit: return "32-bit";
    case ipf64Bit: return "64-bit";
    case ipfLong: return "32-bit integer";
    case ipfFloat: return "32-bit real";
    case ipfDouble: return "64-bit real";
    }
    return "unknown";
}

const char* KindName(FileType nType)
{
    switch (nType) {
    case ftTIFF: return "TIFF";
    case ftBMP: return "BMP";
    case ftBILGrid: return "BIL grid";
    case ftUSGrid: return "USGS DEM";
    case ftArcGrid: return "Arc/Info grid";
    case ftRawImage: return "raw image";
    case ftAsciiGrid: return "text grid";
    }
    return "";
}

// A file or folder of that name exists.
bool Exists(const CString& strFile) { return GetFileAttributes(strFile) != INVALID_FILE_ATTRIBUTES; }

// Why a file could not be opened: missing, or there but not readable.
std::nullptr_t CannotOpen(Refusal& why, const CString& strFile)
{
    return Refuse(why, Exists(strFile) ? "the file cannot be opened" : "the file does not exist", TV_LOG_RESOURCE);
}

// One of the tvimgio readers.
class ReaderSource : public RowSource {
public:
    explicit ReaderSource(std::unique_ptr<CImgFile> reader, bool swapBlueRed)
        : m_pReader(std::move(reader)), m_bSwap(swapBlueRed)
    {
    }
    bool Read(long j, CImgScanLine& line, bool bStore) override
    {
        // The reader sizes the line to its row.
        if (m_pReader->ReadScanLine(j, line) < 0)
            return false;
        if (m_bSwap)
            line.SwapBlueRed();
        if (m_bNoData && bStore)
            for (long i = 0; i < m_nWidth; ++i)
                if (line.GetValue(i) == m_dNoData)
                    line.SetValue(i, m_dNoValue);
        return true;
    }
    void Close() override { m_pReader->Close(); }

    std::unique_ptr<CImgFile> m_pReader;
    bool m_bSwap;
    // Cells holding the file's no-data value take the dataset's no-value
    // (byte cells of a TIFF appended to a grid; the grid readers replace
    // them themselves).
    bool m_bNoData = false;
    double m_dNoData = 0.0;
    double m_dNoValue = 0.0;
};

// Opens a reader and checks that its rows fit the dataset's cell layout:
// images must have the dataset's pixel format, grids are converted into a
// grid format. Cells holding the file's no-data value take dNoValue (the
// dataset's no-value as its cells hold it): those of grid files always,
// those of a TIFF when bGrid (the dataset is a grid). Null, the reader
// closed and the reason given, otherwise.
std::unique_ptr<RowSource> OpenReader(FileType nType, const CString& strFile, int bShowProgress,
                                      ImgPixelFormat nFormat, double dNoValue, bool bGrid, Refusal& why)
{
    std::unique_ptr<CImgFile> reader;
    switch (nType) {
    case ftTIFF: reader.reset(new CImgFileTiff); break;
    case ftBMP: reader.reset(new CImgFileBmp); break;
    case ftBILGrid: reader.reset(new CImgFileBILGrid); break;
    case ftUSGrid: reader.reset(new CImgFileUSGrid); break;
    case ftArcGrid: reader.reset(new CImgFileArcGrd); break;
    default: {
        CString text;
        text.Format("file kind %d is not one Append reads", static_cast<int>(nType));
        return Refuse(why, text, TV_LOG_UNSUPPORTED);
    }
    }
    reader->bShowProgress = bShowProgress;
    if (!reader->OpenForRead(strFile)) {
        if (!Exists(strFile))
            return Refuse(why, "the file does not exist", TV_LOG_RESOURCE);
        CString text;
        text.Format("not a %s file that can be read", KindName(nType));
        return Refuse(why, text, TV_LOG_UNSUPPORTED);
    }
    CString text;
    if (!reader->LoadImageA()) {
        const int bands = reader->GetBandCount();
        text.Format("%d band%s of %s cells cannot be read (an image holds 1, 3 or 4 bands of bytes, a grid one "
                    "band of integers or reals)",
                    bands, bands == 1 ? "" : "s", reader->GetBandTypeName());
    } else if (nType == ftTIFF || nType == ftBMP) {
        if (reader->GetPixelFormat() != nFormat)
            text.Format("its %s cells do not fit the dataset's %s cells", FormatName(reader->GetPixelFormat()),
                        FormatName(nFormat));
    } else if (!static_cast<CImgFileGrid*>(reader.get())->SetCellFormat(nFormat, dNoValue)) {
        text.Format("the dataset's %s cells hold no grid values", FormatName(nFormat));
    }
    if (!text.IsEmpty()) {
        reader->Close();
        return Refuse(why, text, TV_LOG_UNSUPPORTED);
    }
    auto src = std::make_unique<ReaderSource>(std::move(reader), nType == ftTIFF);
    CImgFile* r = src->m_pReader.get();
    if (nType == ftTIFF && bGrid) {
        auto* tiff = static_cast<CImgFileTiff*>(r);
        double noData = 0.0;
        if (tiff->IsGrid())
            tiff->SetCellFormat(nFormat, dNoValue);  // the file's own format: only no-data replaced
        else if (tiff->GetNoData(noData)) {
            src->m_bNoData = true;
            src->m_dNoData = noData;
            src->m_dNoValue = dNoValue;
        }
    }
    src->m_nWidth = r->GetWidth();
    src->m_nHeight = r->GetHeight();
    src->m_bBottomUp = nType == ftBMP && !r->IsTopDown();
    src->m_nLineBytes = std::max(r->GetWidthBytes(), CImgScanLine::RowBytes(nFormat, r->GetWidth())) + 3;
    return src;
}

// Raw pixels: rows of width × 3 bytes, red first, top row first.
class RawSource : public RowSource {
public:
    ~RawSource() override { Close(); }
    bool Read(long, CImgScanLine& line, bool bStore) override
    {
        if (!m_pFile)
            return false;
        const size_t n = static_cast<size_t>(m_nWidth) * 3u;
        if (bStore) {
            if (std::fread(line.GetData(), 1, n, m_pFile) != n)
                return false;
            line.SwapBlueRed();
            return true;
        }
        char scratch[4096];
        for (size_t left = n; left > 0;) {
            const size_t k = left < sizeof(scratch) ? left : sizeof(scratch);
            if (std::fread(scratch, 1, k, m_pFile) != k)
                return false;
            left -= k;
        }
        return true;
    }
    void Close() override
    {
        if (m_pFile)
            std::fclose(m_pFile);
        m_pFile = nullptr;
    }
    FILE* m_pFile = nullptr;
};

// The width and height of a ".ifo" side file: for each line the first of
// the keys found decides it; a later line overrides an earlier one.
bool ReadSideFile(const CString& strSide, long& nWidth, long& nHeight)
{
    nWidth = 0;
    nHeight = 0;
    CStdioFile f;
    if (!f.Open(strSide, CFile::modeRead | CFile::typeText))
        return false;
    // "分辨率" is the cell size ("resolution"); like the origin it takes no
    // part in the append.
    static const char* const keys[] = {"Width=", "Height=", "Xmin=", "Ymin", "分辨率"};
    try {
        CString line;
        while (f.ReadString(line)) {
            int key = -1;
            for (int k = 0; k < 5 && key < 0; ++k)
                if (line.Find(keys[k]) >= 0)
                    key = k;
            if (key < 0)
                continue;
            const int eq = line.Find('=');
            const CString value = eq >= 0 ? line.Mid(eq + 1) : line;
            if (key == 0)
                nWidth = std::atol(value);
            else if (key == 1)
                nHeight = std::atol(value);
        }
    } catch (...) {
        return false;
    }
    return true;
}

std::unique_ptr<RowSource> OpenRaw(const CString& strFile, ImgPixelFormat nFormat, Refusal& why)
{
    CString text;
    // The pixels are colours: only a 24-bit dataset holds them as they are.
    if (nFormat != ipf24Bit) {
        text.Format("a raw image needs a 24-bit dataset, not %s cells", FormatName(nFormat));
        return Refuse(why, text, TV_LOG_UNSUPPORTED);
    }
    const CString side = CTvToolkit::ChangeExtName(strFile, ".ifo");
    CFileFind find;
    const BOOL found = find.FindFile(side);
    find.Close();
    long width = 0, height = 0;
    if (!found || !ReadSideFile(side, width, height)) {
        text.Format("its side file %s %s", side.GetString(), found ? "cannot be read" : "does not exist");
        return Refuse(why, text, TV_LOG_RESOURCE);
    }
    auto src = std::make_unique<RawSource>();
    src->m_pFile = tv::OpenFile(strFile, "rb");
    if (!src->m_pFile)
        return CannotOpen(why, strFile);
    // A missing or negative size reads no row; a row too long for one line
    // cannot be read.
    src->m_nWidth = width > 0 ? width : 0;
    src->m_nHeight = height > 0 ? height : 0;
    if (src->m_nWidth > (0x7FFFFFFFL - 3) / 3) {
        text.Format("rows of %ld cells are too long", src->m_nWidth);
        return Refuse(why, text, TV_LOG_UNSUPPORTED);
    }
    src->m_nLineBytes = src->m_nWidth * 3 + 3;
    return src;
}

// ---------------------------------------------------------------------------
// Text grids
// ---------------------------------------------------------------------------

// Whitespace-separated tokens of a file read in large chunks. A token longer
// than the bound is an error, never an overrun.
class TokenReader {
public:
    static constexpr size_t kMaxToken = 512;

    explicit TokenReader(FILE* f) : m_pFile(f), m_buf(kChunk + kMaxToken + 1) {}

    // The next token; false at the end of the file or for a token past the bound.
    bool Next(const char*& p, size_t& n)
    {
        for (;;) {
            while (m_pos < m_end && IsSpace(m_buf[m_pos]))
                ++m_pos;
            if (m_pos < m_end)
                break;
            if (!Fill(0))
                return false;
        }
        size_t end = m_pos;
        for (;;) {
            while (end < m_end && !IsSpace(m_buf[end]))
                ++end;
            if (end - m_pos > kMaxToken)
                return false;
            if (end < m_end || m_eof)
                break;
            // The token runs on into the next chunk: keep its start.
            const size_t have = end - m_pos;
            if (!Fill(have))
                break;
            end = have;
        }
        p = m_buf.data() + m_pos;
        n = end - m_pos;
        m_pos = end;
        return n > 0;
    }

private:
    static constexpr size_t kChunk = 1 << 20;
    static bool IsSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\v' || c == '\f'; }

    // Moves the last `keep` bytes to the front and reads the next chunk
    // behind them; false when nothing more could be read.
    bool Fill(size_t keep)
    {
        if (m_eof)
            return false;
        if (keep)
            std::memmove(m_buf.data(), m_buf.data() + m_pos, keep);
        m_pos = 0;
        const size_t got = std::fread(m_buf.data() + keep, 1, kChunk, m_pFile);
        if (got < kChunk)
            m_eof = true;
        m_end = keep + got;
        return got > 0;
    }

    FILE* m_pFile;
    std::vector<char> m_buf;
    size_t m_pos = 0;
    size_t m_end = 0;
    bool m_eof = false;
};

// A whole token as a number; false when it is no number. A leading '+' is
// allowed, as the C library's conversions allow it.
template <typename T>
bool ParseReal(const char* p, size_t n, T& v)
{
    if (n > 1 && *p == '+' && p[1] != '-' && p[1] != '+') {
        ++p;
        --n;
    }
    const std::from_chars_result r = std::from_chars(p, p + n, v);
    return r.ec == std::errc() && r.ptr == p + n;
}

// A whole token as an integer: digits with an optional sign, or else a real
// number within the 64-bit range, cut toward zero.
bool ParseInteger(const char* p, size_t n, int64_t& v)
{
    size_t i = 0;
    bool neg = false;
    if (n && (p[0] == '-' || p[0] == '+')) {
        neg = p[0] == '-';
        i = 1;
    }
    if (i < n && n - i <= 18) {
        int64_t x = 0;
        size_t k = i;
        for (; k < n; ++k) {
            const unsigned d = static_cast<unsigned char>(p[k]) - '0';
            if (d > 9)
                break;
            x = x * 10 + d;
        }
        if (k == n) {
            v = neg ? -x : x;
            return true;
        }
    }
    double d = 0.0;
    if (!ParseReal(p, n, d) || !(d >= -9.2e18 && d <= 9.2e18))
        return false;
    v = static_cast<int64_t>(d);
    return true;
}

class TextGridSource : public RowSource {
public:
    ~TextGridSource() override { Close(); }

    bool Read(long, CImgScanLine& line, bool bStore) override
    {
        BYTE* out = line.GetData();
        const char* p = nullptr;
        size_t n = 0;
        for (long x = 0; x < m_nWidth; ++x) {
            if (!m_pTokens->Next(p, n))
                return false;
            if (!bStore) {
                double v = 0.0;
                int64_t i = 0;
                if (m_nFormat == ipf16Bit || m_nFormat == ipfLong ? !ParseInteger(p, n, i) : !ParseReal(p, n, v))
                    return false;
                continue;
            }
            // A value equal to the file's no-data value stands for the
            // dataset's no-value (as its cells hold it).
            switch (m_nFormat) {
            case ipf16Bit: {
                int64_t v = 0;
                if (!ParseInteger(p, n, v))
                    return false;
                if (static_cast<double>(v) == m_dNoData)
                    v = static_cast<int64_t>(m_dNoValue);
                const uint16_t w = static_cast<uint16_t>(static_cast<uint64_t>(v));
                std::memcpy(out + 2 * x, &w, 2);
                break;
            }
            case ipfLong: {
                int64_t v = 0;
                if (!ParseInteger(p, n, v))
                    return false;
                if (static_cast<double>(v) == m_dNoData)
                    v = static_cast<int64_t>(m_dNoValue);
                const uint32_t w = static_cast<uint32_t>(static_cast<uint64_t>(v));
                std::memcpy(out + 4 * x, &w, 4);
                break;
            }
            case ipfFloat: {
                float v = 0.0f;
                if (!ParseReal(p, n, v))
                    return false;
                if (v == static_cast<float>(m_dNoData))
                    v = static_cast<float>(m_dNoValue);
                std::memcpy(out + 4 * x, &v, 4);
                break;
            }
            default: {
                double v = 0.0;
                if (!ParseReal(p, n, v))
                    return false;
                if (v == m_dNoData)
                    v = m_dNoValue;
                std::memcpy(out + 8 * x, &v, 8);
                break;
            }
            }
        }
        return true;
    }
    void Close() override
    {
        m_pTokens.reset();
        if (m_pFile)
            std::fclose(m_pFile);
        m_pFile = nullptr;
    }

    FILE* m_pFile = nullptr;
    std::unique_ptr<TokenReader> m_pTokens;
    ImgPixelFormat m_nFormat = ipfDouble;
    double m_dNoData = 0.0;   // the header's no-data value
    double m_dNoValue = 0.0;  // written in its place
};

// Opens a text grid and reads its header: six pairs of a keyword (any word)
// and a number: columns, rows, lower-left x, lower-left y, cell size (these
// three are read and not used) and the no-data value, whose cells take
// dNoValue. Null, with the reason, when the dataset's format holds no grid
// values (16-bit, 32-bit integer, float, double), the file cannot be
// opened, or a header number cannot be read.
std::unique_ptr<RowSource> OpenTextGrid(const CString& strFile, ImgPixelFormat nFormat, double dNoValue,
                                        Refusal& why)
{
    CString text;
    if (nFormat != ipf16Bit && nFormat != ipfLong && nFormat != ipfFloat && nFormat != ipfDouble) {
        text.Format("a text grid needs a 16-bit, 32-bit integer or real dataset, not %s cells", FormatName(nFormat));
        return Refuse(why, text, TV_LOG_UNSUPPORTED);
    }
    auto src = std::make_unique<TextGridSource>();
    src->m_nFormat = nFormat;
    src->m_pFile = tv::OpenFile(strFile, "rb");
    if (!src->m_pFile)
        return CannotOpen(why, strFile);
    src->m_pTokens = std::make_unique<TokenReader>(src->m_pFile);
    int64_t counts[2] = {0, 0};
    double reals[4] = {0.0, 0.0, 0.0, 0.0};
    for (int i = 0; i < 6; ++i) {
        const char* p = nullptr;
        size_t n = 0;
        bool ok = src->m_pTokens->Next(p, n) && src->m_pTokens->Next(p, n);
        if (ok && i < 2)
            ok = ParseInteger(p, n, counts[i]) && counts[i] >= 0 && counts[i] <= 0x7FFFFFFF;
        else if (ok)
            ok = ParseReal(p, n, reals[i - 2]);
        if (!ok) {
            text.Format("header number %d cannot be read (the header is six pairs of a word and a number: columns, "
                        "rows, x, y, cell size, no-data value)",
                        i + 1);
            return Refuse(why, text, TV_LOG_UNSUPPORTED);
        }
    }
    src->m_dNoData = reals[3];
    src->m_dNoValue = dNoValue;
    const long rowBytes = CTvImgToolkit::AlignWidth(nFormat, static_cast<long>(counts[0]));
    if (counts[0] > 0 && (rowBytes <= 0 || rowBytes > 0x7FFFFFFF - 3)) {
        text.Format("rows of %lld cells are too long", static_cast<long long>(counts[0]));
        return Refuse(why, text, TV_LOG_UNSUPPORTED);
    }
    src->m_nWidth = static_cast<long>(counts[0]);
    src->m_nHeight = static_cast<long>(counts[1]);
    src->m_nLineBytes = rowBytes + 3;
    return src;
}

// One log item for a refused file: the file and the reason.
void LogRefusal(const CString& strFile, const Refusal& why)
{
    const CString fmt(tv::FindBaseString(IDS_TVBASE_IMAGEFILE_REFUSED));
    TvGetLogManageObj()->StoreItem(IDS_TVBASE_IMAGEFILE_REFUSED, tv::FormatText1(fmt, strFile + ": " + why.why),
                                   why.level, CString("TvDatasetRaster"));
}

}  // namespace

int CDatasetRaster::Append(const CString& strFile, const CRect2D& rcTarget, FileType nType, int bShowProgress)
{
    Refusal why;
    const int wasOpen = IsOpen();
    if (!wasOpen && !Open()) {
        LogRefusal(strFile, why.Set("the dataset cannot be opened", TV_LOG_RESOURCE));
        return 0;
    }
    auto giveUp = [&](int result) {
        LogRefusal(strFile, why);
        if (!wasOpen)
            Close();
        return result;
    };
    // A name whose network file system would read a local file is not
    // handed to GDAL at all.
    if (const char* refused = CImgFile::RefusedName(strFile)) {
        why.Set(refused, TV_LOG_ARGUMENT);
        return giveUp(0);
    }

    // The stored georeference, not the substitute of a null one.
    const CRect2D g = m_imgHeader.GetGeoReference();
    const double gw = g.Width(), gh = g.Height();
    if (!(std::isfinite(gw) && std::isfinite(gh)) || gw == 0.0 || gh == 0.0) {
        why.Set("the dataset's georeference has no area", TV_LOG_ARGUMENT);
        return giveUp(0);
    }
    const long c0 = RoundOffset(static_cast<double>(Width()) * (rcTarget.left - g.left) / gw);
    const long r0 = RoundOffset(static_cast<double>(Height()) * (g.top - rcTarget.top) / gh);
    const ImgPixelFormat format = GetPixelFormat();
    const bool grid = GetType() == CElemDatasetInfo::Grid || GetType() == CElemDatasetInfo::DEM;

    std::unique_ptr<RowSource> src;
    switch (nType) {
    case ftRawImage: src = OpenRaw(strFile, format, why); break;
    case ftAsciiGrid: src = OpenTextGrid(strFile, format, GetCellNoValue(), why); break;
    // The tvimgio readers; OpenReader refuses any other kind.
    default: src = OpenReader(nType, strFile, bShowProgress, format, GetCellNoValue(), grid, why); break;
    }
    if (!src)
        return giveUp(0);
    // Rows of no cells write nothing: none is read (however many the file
    // claims).
    if (src->m_nWidth <= 0)
        src->m_nHeight = 0;
    // Rows that cannot land (they stick out at the left or the right) are
    // refused one by one; their cells are read and dropped, so that the
    // line never grows beyond the dataset's width.
    const bool fits = c0 >= 0 && static_cast<unsigned long long>(c0) + static_cast<unsigned long long>(src->m_nWidth) <=
                                     static_cast<unsigned long long>(Width());
    CImgScanLine line;
    if (!line.SetSize(fits ? src->m_nLineBytes : 16)) {
        src->Close();
        why.Set("no memory for a row", TV_LOG_RESOURCE);
        return giveUp(0);
    }
    line.SetPixelFormat(format);
    line.SetCellCount(src->m_nWidth);
    if (fits)
        line.SetByteCount(CImgScanLine::RowBytes(format, src->m_nWidth));

    std::unique_ptr<CTvDlgProgressEx> dlg;
    if (bShowProgress) {
        dlg.reset(new CTvDlgProgressEx(AfxGetMainWnd()));
        if (dlg->Create(1) == 1) {
            dlg->ShowWindow(SW_SHOW);
            dlg->SetProgressPos(0);
            dlg->RedrawWindow(nullptr, nullptr, RDW_UPDATENOW | RDW_ERASE | RDW_INVALIDATE);
            dlg->SetTitleMessage(13173);
        } else {
            dlg.reset();
        }
    }

    const long rows = src->m_nHeight;
    const long bs = GetBlockSize();
    const long rowBlocks = GetRowBlocks();
    const long nFailedSaves = m_nFailedSaves;
    // One transaction of the data source's own when the caller has none (its
    // first flush of cached blocks counts among the operation's saves).
    tv::WriteTransaction trans(this);
    for (long j = 0; j < rows; ++j) {
        const long dest = src->m_bBottomUp ? r0 + rows - 1 - j : r0 + j;
        // At a block-row boundary of the destination (the first row of a
        // block going down, its last row going up) the cache is flushed and
        // the engine hinted at the block row about to be written.
        const long edge = src->m_bBottomUp ? dest + 1 : dest;
        if (j == 0 || (bs > 0 && edge % bs == 0)) {
            ReleaseAllBlock();
            if (bs > 0 && dest >= 0 && dest / bs < rowBlocks)
                CacheByBlock(0, static_cast<int>(dest / bs), static_cast<int>(GetColBlocks()), 1, 1);
        }
        if (!src->Read(j, line, fits)) {
            // Like a reader's failed row: what was written stays cached.
            dlg.reset();
            src->Close();
            CString text;
            text.Format("row %ld cannot be read", j);
            LogRefusal(strFile, why.Set(text, TV_LOG_RESOURCE));
            return -4;
        }
        SetScanLine(dest, c0, line);
        if (j % 50 == 0 && dlg) {
            if (dlg->IsCanceled()) {
                ReleaseAllBlock();
                src->Close();
                return 0;
            }
            CString msg;
            msg.Format(13114u, static_cast<int>(j), static_cast<int>(rows));
            dlg->SetProgressPos(static_cast<int>(100 * static_cast<long long>(j) / rows));
            dlg->SetMessage(msg);
        }
    }
    ReleaseAllBlock();
    src->Close();

    // The saved blocks have widened the Z range.
    GetDatasetInfo()->SetExtremumValid(1);
    SaveInfo();
    UpdatePyramids(rcTarget, bShowProgress);
    dlg.reset();
    if (!wasOpen)
        Close();
    // Blocks the engine could not store are lost: the append failed.
    return m_nFailedSaves == nFailedSaves ? 1 : 0;
}
