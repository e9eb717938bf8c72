// Linked images: making the link, its georeference, checking it, opening
// the reader of a link read back from the store, cutting blocks out of the
// linked file, reading an ECW link's rows and writing them to a raw file.
#include "raster/DatasetRaster.h"

#include "afx/DataSourceFiles.h"
#include "afx/TextUtf8.h"
#include "afx/WinApi.h"

#include "datamodel/TvDataSource.h"
#include "tvbase/ImgScanLine.h"
#include "tvbase/TvBaseStrings.h"
#include "tvbase/TvDataSourceFiles.h"
#include "tvbase/TvErrorMsg.h"
#include "tvbase/TvLogManage.h"
#include "tvbase/TvToolkit.h"
#include "tvimgio/ImgFileECW.h"
#include "tvimgio/ImgFileMrSID20.h"
#include "tvimgio/ImgLinkBackend.h"
#include "raster/RasterLinkPaint.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>

namespace {

const char* const kUnit = "TvDatasetRaster";

// The link kinds kept in the image header.
const int kLinkKindMrSID = 16;
const int kLinkKindECW = 18;

// A path made absolute against the working folder (the link must name the
// file that was checked, whatever folder the data source lies in). The file
// system names the working folder in UTF-8; the path is narrow text.
CString AbsoluteFile(const CString& strFile)
{
    if (strFile.IsEmpty() || strFile[0] == '/')
        return strFile;
    char buf[4096];
    if (!::getcwd(buf, sizeof buf))
        return strFile;
    return CTvToolkit::GetAbsolutePath(tv::FromFileSystemPath(buf) + "/", strFile);
}

// An absolute path with the folder it lies in resolved as the system
// resolves it (symbolic links, "." and ".."), its last name kept as given.
// Names relative to one another are then computed and read back by their
// text alike whether a folder was reached through a symbolic link or not:
// the system takes ".." from the folder a link points to. The path as it
// is when its folder does not exist.
CString ResolvedFolder(const CString& strPath)
{
    const int slash = strPath.ReverseFind('/');
    if (slash < 0)
        return strPath;
    char* real = ::realpath(tv::FileSystemPath(slash == 0 ? CString("/") : strPath.Left(slash)).c_str(), nullptr);
    if (!real)
        return strPath;
    CString folder = tv::FromFileSystemPath(real);
    std::free(real);
    if (folder.IsEmpty() || folder[folder.GetLength() - 1] != '/')
        folder += "/";
    return folder + strPath.Mid(slash + 1);
}

// The data source's name made absolute (an engine that keeps a relative
// name has it resolved against the working folder), its folder resolved:
// the base of a link's relative name.
CString LinkBase(const CTvDataSource* pSource)
{
    return pSource ? ResolvedFolder(AbsoluteFile(pSource->GetName())) : CString();
}

// True when the path names a regular file (through symbolic links). Only
// such a file is linked: a pipe or a device would block or never end the
// image driver's reads.
bool IsRegularFile(const CString& strPath) { return tv::IsRegularFile(tv::FileSystemPath(strPath)); }

// A name no link reads: one under /proc or /dev/fd, which stands for
// whatever file the process holds open under a descriptor's number.
bool RefusedLinkName(const CString& strPath) { return tv::IsRefusedStoredName(tv::FileSystemPath(strPath)); }

// The world file beside strFile with the extension pszExt ("QDW") in upper
// or lower case, a regular file; "" when there is none.
CString WorldFile(const CString& strFile, const char* pszExt)
{
    CString ext = CString(".") + pszExt;
    CString name = CTvToolkit::ChangeExtName(strFile, ext);
    if (IsRegularFile(name))
        return name;
    ext.MakeLower();
    name = CTvToolkit::ChangeExtName(strFile, ext);
    return IsRegularFile(name) ? name : CString();
}

bool UsableRect(const CRect2D& r)
{
    return std::isfinite(r.left) && std::isfinite(r.right) && std::isfinite(r.top) && std::isfinite(r.bottom) &&
           r.right > r.left && r.top > r.bottom;
}

// The georeference of a W × H image from its world files, tried in the
// order of the extensions given (each of "QDW", "TFW", "DOM"); false when
// none of them gives a rectangle.
bool GeoFromWorldFiles(const CString& strFile, double w, double h, std::initializer_list<const char*> exts,
                       CRect2D& rc)
{
    for (const char* ext : exts) {
        const CString world = WorldFile(strFile, ext);
        if (world.IsEmpty())
            continue;
        CPoint2D origin;
        CSize2D cell;
        CRect2D r;
        if (std::strcmp(ext, "DOM") == 0) {
            POINT ref{0, 0};
            if (!CTvToolkit::GetGeoreferenceFromDOM(world, ref, origin, cell))
                continue;
            const double x0 = origin.x - ref.x * cell.cx, y0 = origin.y + ref.y * cell.cy;
            r = CRect2D(x0, y0, x0 + w * cell.cx, y0 - h * cell.cy);
        } else {
            if (!CTvToolkit::GetGeoreferenceFromTFW_QDW(world, origin, cell))
                continue;
            r = CRect2D(origin.x, origin.y, origin.x + w * cell.cx, origin.y - h * cell.cy);
        }
        r.NormalizeGeoRect();
        if (UsableRect(r)) {
            rc = r;
            return true;
        }
    }
    return false;
}

void PutLE32(unsigned char* p, int32_t v)
{
    const uint32_t u = static_cast<uint32_t>(v);
    p[0] = static_cast<unsigned char>(u);
    p[1] = static_cast<unsigned char>(u >> 8);
    p[2] = static_cast<unsigned char>(u >> 16);
    p[3] = static_cast<unsigned char>(u >> 24);
}

}  // namespace

// ---------------------------------------------------------------------------
// Making the link
// ---------------------------------------------------------------------------
BOOL CDatasetRaster::CreateMrSIDLink(CString strFile, int /*nReserved*/) { return CreateLink(strFile, true); }

BOOL CDatasetRaster::CreateECWLink(CString strFile, int /*nReserved*/) { return CreateLink(strFile, false); }

BOOL CDatasetRaster::CreateLink(const CString& strGiven, bool bMrSID)
{
    const CElemDatasetInfo::Type want = bMrSID ? CElemDatasetInfo::MrSID : CElemDatasetInfo::ECW;
    const char* const call = bMrSID ? "CreateMrSIDLink" : "CreateECWLink";
    if (GetType() != want) {
        // Only a dataset of the link's own kind links a file.
        CString what, text;
        what.LoadString(13237);
        text.Format("%s: %s: dataset \"%s\" is of type %d, only a %s dataset (type %d) links such a file",
                    what.GetString(), call, GetName().GetString(),
                    static_cast<int>(GetType()), bMrSID ? "MrSID" : "ECW", static_cast<int>(want));
        TvGetLogManageObj()->StoreItem(13237, text, TV_LOG_UNSUPPORTED, CString(kUnit));
        return FALSE;
    }
    if (!IsOpen()) {
        CString what, text;
        what.LoadString(13104);
        text.Format("%s: %s: dataset \"%s\" is not open", what.GetString(), call,
                    GetName().GetString());
        TvGetLogManageObj()->StoreItem(13104, text, TV_LOG_ARGUMENT, CString(kUnit));
        return FALSE;
    }
    if (!IsRegularFile(strGiven)) {
        TvGetErrorMsgObj()->FormatMessageA(IDS_TVBASE_LINKFILE_MISSING, strGiven);
        return FALSE;
    }
    const CString strFile = AbsoluteFile(strGiven);
    // A file an open data source of the program uses is not opened at all,
    // nor a name the link could not be read back by (the descriptors under
    // /proc and /dev/fd): such a file is not read as an image.
    if (RefusedLinkName(strFile)) {
        TvGetErrorMsgObj()->FormatMessageA(IDS_TVBASE_LINKFILE_UNREADABLE, strGiven);
        return FALSE;
    }

    // The stored name: in a file data source, relative to the data
    // source's name ("img/x.tif", "../img/x.tif"), so that the link still
    // opens when the data source and its images move together; whole in a
    // database.
    CString stored = strFile;
    if (!m_pDataSource || !m_pDataSource->IsDatabaseEngine()) {
        const CString base = LinkBase(m_pDataSource);
        if (base.IsEmpty() || strFile.IsEmpty()) {
            TvGetErrorMsgObj()->SetMessage(13105, __LINE__, CString(kUnit));
            return FALSE;
        }
        stored = CTvToolkit::GetRelativePath(base, ResolvedFolder(strFile));
    }
    // A name the header cannot hold whole would link another file.
    if (stored.GetLength() > CElemImgHeader::MaxLinkFileName()) {
        TvGetErrorMsgObj()->SetMessage(13105, __LINE__, CString(kUnit));
        return FALSE;
    }

    // A new reader; the dataset keeps it only when the file opens.
    std::unique_ptr<CImgFileMrSID20> sid;
    std::unique_ptr<CImgFileECW> ecw;
    ImgPixelFormat format;
    long w, h;
    if (bMrSID) {
        sid.reset(new CImgFileMrSID20);
        sid->SetPassetword(m_strLinkPassword);
        if (!sid->Open(strFile)) {
            TvGetErrorMsgObj()->FormatMessageA(IDS_TVBASE_LINKFILE_UNREADABLE, strGiven);
            return FALSE;
        }
        format = sid->GetPixelFormat();
        w = sid->GetWidth();
        h = sid->GetHeight();
    } else {
        ecw.reset(new CImgFileECW);
        if (!ecw->Open(strFile)) {
            TvGetErrorMsgObj()->FormatMessageA(IDS_TVBASE_LINKFILE_UNREADABLE, strGiven);
            return FALSE;
        }
        format = ecw->GetBandCount() == 1 ? ipf8Bit : ipf24Bit;
        w = ecw->GetWidth();
        h = ecw->GetHeight();
    }
    CElemImgHeader header = m_imgHeader;
    if (!header.Setup(format, static_cast<unsigned long>(w), static_cast<unsigned long>(h), GetBlockSize())) {
        // A size whose block table the header cannot describe.
        TvGetErrorMsgObj()->FormatMessageA(IDS_TVBASE_LINKFILE_UNREADABLE, strGiven);
        return FALSE;
    }
    header.SetLinkFileName(stored);
    header.SetLinkKind(bMrSID ? kLinkKindMrSID : kLinkKindECW);

    // The georeference.
    const double dw = static_cast<double>(w), dh = static_cast<double>(h);
    CRect2D geo(0.0, dh, dw, 0.0);
    if (bMrSID) {
        GeoFromWorldFiles(strFile, dw, dh, {"QDW", "TFW", "DOM"}, geo);
    } else {
        tagECWFileInfo* info = nullptr;
        if (ecw->GetECWFileInfo(info) && info) {
            CRect2D own(info->dOriginX, info->dOriginY, info->dOriginX + std::fabs(info->dCellIncrementX) * dw,
                        info->dOriginY - std::fabs(info->dCellIncrementY) * dh);
            own.NormalizeGeoRect();
            if (UsableRect(own))
                geo = own;
            auto unit = [](double d) { return d > 0.9999999999 && d < 1.0000000001; };
            // An image without georeference: its world files say where it is.
            if (std::fabs(info->dOriginX) < 1e-10 && std::fabs(info->dOriginY) < 1e-10 &&
                unit(info->dCellIncrementX) && unit(info->dCellIncrementY))
                GeoFromWorldFiles(strFile, dw, dh, {"TFW", "DOM"}, geo);
        }
    }

    // The link replaces whatever the dataset linked before.
    ReleaseAllBlock();
    m_blocks.DeleteAll();
    m_nMemoryUsed = 0;
    m_imgHeader = header;
    if (bMrSID) {
        delete m_pMrSIDFile;
        m_pMrSIDFile = sid.release();
    } else {
        delete m_pECWFile;
        m_pECWFile = ecw.release();
    }
    m_bECWOutputBound = 0;
    SetGeoReference(geo);
    SetModifiedFlag(1);
    return TRUE;
}

CString CDatasetRaster::GetLinkFilePath() const
{
    const CString link = GetLinkFileName();
    if (link.IsEmpty())
        return CString();
    // An absolute name is the one the caller linked.
    if (link[0] == '/')
        return link;
    const CString base = LinkBase(m_pDataSource);
    if (base.IsEmpty())
        return CString();
    return CTvToolkit::GetAbsolutePath(base, link);
}

int CDatasetRaster::IsValidExternalFileLink()
{
    if (!IsLinkType())
        return 1;
    const CString base = m_pDataSource ? m_pDataSource->GetName() : CString();
    if (base.IsEmpty() || GetLinkFileName().IsEmpty())
        return 0;
    return IsRegularFile(GetLinkFilePath()) ? 1 : 0;
}

bool CDatasetRaster::OpenLinkReader()
{
    const CElemDatasetInfo::Type type = GetType();
    if (type == CElemDatasetInfo::MrSID && m_pMrSIDFile)
        return true;
    if (type == CElemDatasetInfo::ECW && m_pECWFile)
        return true;
    if (!IsLinkType())
        return false;
    // A link read back from the store: its file, when it still fits.
    // Nothing is reported when it does not (IsValidExternalFileLink tells a
    // caller whether the file is there); each use tries again.
    const CString link = GetLinkFileName();
    if (link.IsEmpty())
        return false;
    const CString path = GetLinkFilePath();
    if (!IsRegularFile(path) || RefusedLinkName(path))
        return false;
    const long w = static_cast<long>(Width()), h = static_cast<long>(Height());
    if (type == CElemDatasetInfo::MrSID) {
        std::unique_ptr<CImgFileMrSID20> sid(new CImgFileMrSID20);
        sid->SetPassetword(m_strLinkPassword);
        if (!sid->Open(path) || sid->GetWidth() != w || sid->GetHeight() != h ||
            sid->GetPixelFormat() != GetPixelFormat())
            return false;
        m_pMrSIDFile = sid.release();
    } else {
        std::unique_ptr<CImgFileECW> ecw(new CImgFileECW);
        if (!ecw->Open(path) || ecw->GetWidth() != w || ecw->GetHeight() != h ||
            (ecw->GetBandCount() == 1 ? ipf8Bit : ipf24Bit) != GetPixelFormat())
            return false;
        m_pECWFile = ecw.release();
        m_bECWOutputBound = 0;
    }
    return true;
}

int CDatasetRaster::GetLinkBandCount()
{
    if (GetType() != CElemDatasetInfo::ECW || !OpenLinkReader())
        return 0;
    return m_pECWFile->GetBandCount();
}

// ---------------------------------------------------------------------------
// Blocks
// ---------------------------------------------------------------------------
CGeoImgBlock* CDatasetRaster::LoadMrSIDBlock(long nRow, long nCol) { return LoadLinkBlock(nRow, nCol, true); }

CGeoImgBlock* CDatasetRaster::LoadECWBlock(long nRow, long nCol) { return LoadLinkBlock(nRow, nCol, false); }

CGeoImgBlock* CDatasetRaster::LoadLinkBlock(long nRow, long nCol, bool bMrSID)
{
    if (GetType() != (bMrSID ? CElemDatasetInfo::MrSID : CElemDatasetInfo::ECW) || !OpenLinkReader())
        return nullptr;
    const long b = GetBlockSize();
    const long long w = static_cast<long long>(Width()), h = static_cast<long long>(Height());
    if (b <= 0 || nRow < 0 || nCol < 0)
        return nullptr;
    // The block's cells inside the image, the last column and row included.
    const long long l = static_cast<long long>(nCol) * b, t = static_cast<long long>(nRow) * b;
    const long long r = std::min(l + b, w), bt = std::min(t + b, h);
    if (l >= r || t >= bt)
        return nullptr;
    const int bands = bMrSID ? m_pMrSIDFile->GetBandCount() : m_pECWFile->GetBandCount();
    const ImgPixelFormat format = GetPixelFormat();
    // Cells of one byte or of blue, green, red only, as the block holds them.
    if (!((bands == 1 && format == ipf8Bit) || (bands == 3 && format == ipf24Bit)))
        return nullptr;

    tv::LinkWindow win;
    CRect2D decoded;
    if (!DecodeLinkCells(static_cast<long>(l), static_cast<long>(t), static_cast<long>(r), static_cast<long>(bt), 1.0,
                         1.0, win, decoded)) {
        ReleaseLinkWindow();
        return nullptr;
    }
    const BYTE* src = win.data;
    const long srcW = win.width, srcH = win.height, srcRow = win.rowBytes;

    const long blockBytes = m_imgHeader.GetBlockBytes();
    const long rowLength = blockBytes / b;
    std::unique_ptr<CGeoImgBlock> block(new (std::nothrow) CGeoImgBlock);
    if (!block) {
        ReleaseLinkWindow();
        return nullptr;
    }
    block->SetPixelFormat(format);
    block->SetSize(b, b);
    block->SetRowLength(rowLength);
    if (!block->Init()) {
        ReleaseLinkWindow();
        return nullptr;
    }
    // At most a block of rows, each at most a block row long: a reader that
    // delivers a larger window than asked for writes nothing beyond.
    const long rows = std::min(srcH, b);
    const size_t n = static_cast<size_t>(std::min<long long>(rowLength, static_cast<long long>(srcW) * bands));
    BYTE* dst = block->GetData();
    for (long y = 0; y < rows; ++y)
        std::memcpy(dst + static_cast<size_t>(y) * static_cast<size_t>(rowLength),
                    src + static_cast<size_t>(y) * static_cast<size_t>(srcRow), n);
    ReleaseLinkWindow();

    const long colBlocks = static_cast<long>((w - 1) / b + 1);
    m_imgHeader.SetColBlocks(colBlocks);
    block->SetBlockPos(nRow, nCol);
    block->SetFirstCell(static_cast<long>(l), static_cast<long>(t));
    block->SetValidSize(static_cast<long>(r - l), static_cast<long>(bt - t));
    block->SetLoaded(1);
    block->SetIndex(nCol + nRow * colBlocks);
    const CRect2D g = m_imgHeader.GetGeoReference();
    const double cx = g.Width() / static_cast<double>(w), cy = g.Height() / static_cast<double>(h);
    CRect2D bounds;
    bounds.left = g.left + static_cast<double>(l) * cx;
    bounds.right = bounds.left + static_cast<double>(r - l) * cx;
    bounds.top = g.top - static_cast<double>(t) * cy;
    bounds.bottom = bounds.top - static_cast<double>(bt - t) * cy;
    bounds.NormalizeGeoRect();
    block->SetBounds(bounds);
    m_nMemoryUsed += static_cast<unsigned long>(blockBytes);
    return block.release();
}

bool CDatasetRaster::DecodeLinkCells(long c0, long r0, long c1, long r1, double dResX, double dResY,
                                     tv::LinkWindow& win, CRect2D& rcCells)
{
    win = tv::LinkWindow();
    if (GetType() == CElemDatasetInfo::MrSID && m_pMrSIDFile) {
        CImgFileMrSID20* f = m_pMrSIDFile;
        // The reader takes one resolution for both axes.
        f->SetResolution(std::min(dResX, dResY));
        f->SetViewRect(CRect2D(c0, r0, c1, r1));
        if (!f->GetImage() || !f->GetBuffer())
            return false;
        win.data = f->GetBuffer();
        win.width = f->GetWindowWidth();
        win.height = f->GetWindowHeight();
        win.rowBytes = f->GetWindowRowBytes();
        win.bits = 8 * tv::ImgLinkPixelBytes(f->GetBandCount());
        rcCells = f->GetDecodedRect();
    } else if (GetType() == CElemDatasetInfo::ECW && m_pECWFile) {
        CImgFileECW* f = m_pECWFile;
        auto size = [](long n, double res) {
            if (!(res > 0.0) || res >= 1.0)
                return std::max(1L, n);
            return std::max(1L, std::min(n, static_cast<long>(std::ceil(static_cast<double>(n) * res - 1e-9))));
        };
        const long outW = size(c1 - c0, dResX), outH = size(r1 - r0, dResY);
        const CRect cells(static_cast<int>(c0), static_cast<int>(r0), static_cast<int>(c1), static_cast<int>(r1));
        if (!f->SetFileView(cells, outW, outH, nullptr, 0) || !f->GetBuffer())
            return false;
        win.data = f->GetBuffer();
        win.width = f->GetBufferWidth();
        win.height = f->GetBufferHeight();
        win.rowBytes = f->GetBufferRowBytes();
        win.bits = 8 * tv::ImgLinkPixelBytes(f->GetBandCount());
        const CRect read = f->GetBufferCells();
        rcCells = CRect2D(read.left, read.top, read.right, read.bottom);
    } else {
        return false;
    }
    return win.width > 0 && win.height > 0 && rcCells.right > rcCells.left && rcCells.bottom > rcCells.top;
}

void CDatasetRaster::ReleaseLinkWindow()
{
    if (m_pMrSIDFile)
        m_pMrSIDFile->ReleaseCacheBuffer();
    if (m_pECWFile)
        m_pECWFile->ReleaseCacheBuffer();
}

// ---------------------------------------------------------------------------
// Rows of an ECW link and the raw file
// ---------------------------------------------------------------------------
BOOL CDatasetRaster::GetLinkScanLine(long nRow, CImgScanLine& line, int nStartCol)
{
    if (GetType() != CElemDatasetInfo::ECW || !OpenLinkReader())
        return FALSE;
    // The reader is bound to the whole image once, on the first row read,
    // and stays so until RestoreState.
    if (!m_bECWOutputBound) {
        if (!m_pECWFile->SetOutputBound())
            return FALSE;
        m_bECWOutputBound = 1;
    }
    if (!m_pECWFile->GetScanLine(nRow, line))
        return FALSE;
    if (nStartCol > 0) {
        // The cells from the first column asked for.
        const long cells = line.GetCellCount();
        if (nStartCol >= cells)
            return FALSE;
        const long bpc = line.GetByteCount() / cells;
        const long keep = (cells - nStartCol) * bpc;
        std::memmove(line.GetData(), line.GetData() + static_cast<size_t>(nStartCol) * static_cast<size_t>(bpc),
                     static_cast<size_t>(keep));
        line.SetCellCount(cells - nStartCol);
        line.SetByteCount(keep);
    }
    return TRUE;
}

void CDatasetRaster::RestoreState() { m_bECWOutputBound = 0; }

int CDatasetRaster::CreateTempFileForEcw(CString strPath)
{
    if (GetType() != CElemDatasetInfo::ECW)
        return 0;
    if (!IsOpen())
        Open();
    if (!IsOpen() || !OpenLinkReader() || strPath.IsEmpty())
        return 0;
    // Opened as every file written at a caller's name is (a file an open
    // data source of the program uses is not written); a refusal is logged
    // with its reason.
    const char* pszWhy = nullptr;
    FILE* f = tv::OpenFile(strPath, "wb", &pszWhy);
    if (!f) {
        if (pszWhy)
            tv::LogRefusedFile(strPath, pszWhy, CString(kUnit));
        return 0;
    }
    // The file written: a failure removes it from the folder it lies in,
    // never what its name reaches by then.
    tv::OwnFile written;
    written.Take(tv::FileSystemPath(strPath), ::fileno(f));
    auto fail = [&]() {
        std::fclose(f);
        written.Remove();
        return 0;
    };
    const long w = m_pECWFile->GetWidth(), h = m_pECWFile->GetHeight();
    unsigned char word[4];
    PutLE32(word, static_cast<int32_t>(w));
    if (std::fwrite(word, 1, 4, f) != 4)
        return fail();
    PutLE32(word, static_cast<int32_t>(h));
    if (std::fwrite(word, 1, 4, f) != 4)
        return fail();
    CImgScanLine line;
    long rowBytes = -1;
    for (long row = h - 1; row >= 0; --row) {
        if (!GetScanLine(row, line, 0))
            return fail();
        const long n = line.GetByteCount();
        if (rowBytes < 0) {
            rowBytes = n;
            PutLE32(word, static_cast<int32_t>(rowBytes));
            if (std::fwrite(word, 1, 4, f) != 4)
                return fail();
        }
        // Every row is as long as the first, as the header says.
        if (n != rowBytes ||
            std::fwrite(line.GetData(), 1, static_cast<size_t>(n), f) != static_cast<size_t>(n))
            return fail();
    }
    if (std::fclose(f) != 0) {
        written.Remove();
        return 0;
    }
    return 1;
}
