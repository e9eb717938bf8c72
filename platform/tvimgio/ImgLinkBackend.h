// What the readers of linked images (CImgFileMrSID20, CImgFileECW) decode
// through: a back end that opens one image file and decodes windows of it.
//
// The readers ask for whole cells of the full-resolution image, the window
// [left, right) × [top, bottom) (column and row counted from the upper-left
// cell), at an output size of at most that many pixels; the back end decodes
// it and records in the window what it really decoded. The readers take
// what the back end gives: a back end may deliver another window than the
// one asked for (the painters place it by its own rectangle, and the block
// loaders never copy more than a block holds).
//
// Two back ends exist:
// - GDAL (the default): a regular image file whose bands hold bytes,
//   opened only with the drivers of image files (GeoTIFF, BMP, JPEG, PNG,
//   GIF, WebP, JPEG 2000, and ECW and MrSID where GDAL has them): no VRT or
//   other file that names further files, no network, no virtual file system
//   (a name beginning with "/vsi" is refused), and no side files (external
//   overviews, masks, .aux.xml): the back end opens the file itself (a
//   regular file only, opened as a stored name: never a name under /proc
//   or /dev/fd or one reached through a descriptor's name; see
//   afx/DataSourceFiles.h) and GDAL reads it through that one descriptor
//   under a name of the back end's, so it is read as if it stood alone in its
//   folder, nothing under a side file's name (a pipe, a device) is opened,
//   and an open link holds one descriptor however often GDAL opens its
//   file. A window is one GDALDatasetRasterIO at the output size
//   (nearest neighbour), so the file's internal overviews serve zoomed-out
//   windows. The georeference is the file's geotransform (rotation terms
//   are not applied); a BMP file is placed by its world file (".bpw",
//   ".bmpw" or ".wld" beside it, looked for as GDAL's BMP driver looks for
//   them) when that is a regular file. The proprietary ECW and MrSID
//   formats have no driver in Debian's GDAL, so a real .ecw or .sid file
//   does not open (GDAL's ECW driver, which takes only names ending in
//   ".ecw", would not take the name GDAL reads it under either).
// - a scripted back end that tests set up (tests/support/TvTestLinkBackend.h):
//   a client or a test installs a factory with SetImgLinkBackendFactory,
//   and every reader opened from then on takes its back end from it.
#pragma once

#include "afx/AfxString.h"

#include <functional>
#include <memory>
#include <vector>

namespace tv {

// A decoded window.
struct ImgLinkWindow {
    // The cells of the full-resolution image it shows: [left, right) ×
    // [top, bottom).
    long nLeft = 0, nTop = 0, nRight = 0, nBottom = 0;
    // Its size in pixels, and the bytes of one row (at least nWidth ×
    // the bytes per pixel). Rows come top first; a pixel holds one byte per
    // band it was decoded with: 1 band as it is, 2 bands in their order,
    // 3 bands as blue, green, red (bands 3, 2, 1), 4 or more as blue, green,
    // red and band 4.
    long nWidth = 0, nHeight = 0, nRowBytes = 0;
    std::vector<unsigned char> aBytes;
};

// The bytes per pixel of a decoded window for a file of nBands bands:
// min(nBands, 4), at least 1.
int ImgLinkPixelBytes(int nBands);

// The bytes of a decoded window of nWidth × nHeight pixels (rows of whole
// 32-bit words); 0 for an empty size.
long long ImgLinkWindowBytes(long nWidth, long nHeight, int nBands);
// The largest window decoded at once (256 MiB): the readers refuse a window
// (or an ECW row) that would be larger, whatever the file declares.
const long long kMaxImgLinkWindowBytes = 256LL << 20;

// Checks a window a back end delivered for a file of nBands bands and gives
// its rows the layout the readers hand out: rows of whole 32-bit words, as
// a DIB's (repacked when the back end's rows are longer). false for a
// window that is empty, whose rectangle is empty, whose rows are shorter
// than its pixels or whose bytes are fewer than its rows.
bool NormalizeImgLinkWindow(ImgLinkWindow& window, int nBands);

class ImgLinkBackend {
public:
    virtual ~ImgLinkBackend();
    // Opens the file; 1 on success, 0 when it cannot be read as an image of
    // byte bands. A back end that was open closes its file first.
    virtual int Open(const CString& strFile) = 0;
    virtual void Close() = 0;
    virtual long GetWidth() const = 0;
    virtual long GetHeight() const = 0;
    virtual int GetBandCount() const = 0;
    // The file's georeference: the upper-left corner of the image and the
    // cell increments in x and y (y negative for an image whose rows run
    // southwards). 0 when the file carries none.
    virtual int GetGeoTransform(double& dOriginX, double& dOriginY, double& dCellX, double& dCellY) const = 0;
    // Decodes the cells [nLeft, nRight) × [nTop, nBottom), which lie inside
    // the image and are not empty, at nOutWidth × nOutHeight pixels (both at
    // least 1 and at most the cells asked for). 1 with the window filled, 0
    // on failure.
    virtual int Decode(long nLeft, long nTop, long nRight, long nBottom, long nOutWidth, long nOutHeight,
                       ImgLinkWindow& window) = 0;
    // Called before rows are read one by one at full resolution (the ECW
    // reader's SetOutputBound); 1 when rows can be read. GDAL has nothing
    // to prepare.
    virtual int BeginRows() { return 1; }
};

// What both readers keep: the back end of the open file and the window it
// decoded last, its rows as NormalizeImgLinkWindow leaves them.
class ImgLinkSource {
public:
    ImgLinkSource();
    ~ImgLinkSource();
    ImgLinkSource(const ImgLinkSource&) = delete;
    ImgLinkSource& operator=(const ImgLinkSource&) = delete;

    // Opens the file through a back end of MakeImgLinkBackend (closing the
    // file open before); 1 when it opens as an image of at least one cell
    // and one band.
    int Open(const CString& strFile);
    void Close();
    ImgLinkBackend* GetBackend() const { return m_pBackend.get(); }
    long GetWidth() const;
    long GetHeight() const;
    int GetBandCount() const;

    // Decodes as ImgLinkBackend::Decode does, the cells cut to the image;
    // 1 with the window kept, 0 (no window) when nothing is left of the
    // cells, the window would exceed kMaxImgLinkWindowBytes, the back end
    // fails or delivers a window that does not check.
    int Decode(long nLeft, long nTop, long nRight, long nBottom, long nOutWidth, long nOutHeight);
    // The window decoded last (no bytes when none).
    const ImgLinkWindow& GetWindow() const { return m_window; }
    const unsigned char* GetData() const { return m_window.aBytes.empty() ? nullptr : m_window.aBytes.data(); }
    // Frees the window (a buffer of a few MiB is kept for the next one).
    void Release();

private:
    std::unique_ptr<ImgLinkBackend> m_pBackend;
    ImgLinkWindow m_window;
};

// A new GDAL back end (not open).
std::unique_ptr<ImgLinkBackend> MakeGdalLinkBackend();

// Makes the back end of a reader that opens strFile; null falls back to
// GDAL.
using ImgLinkBackendFactory = std::function<std::unique_ptr<ImgLinkBackend>(const CString& strFile)>;
// Installs the process-wide factory (an empty one restores GDAL). The
// readers already open keep their back ends.
void SetImgLinkBackendFactory(ImgLinkBackendFactory factory);
// The back end for a reader about to open strFile.
std::unique_ptr<ImgLinkBackend> MakeImgLinkBackend(const CString& strFile);

}  // namespace tv
