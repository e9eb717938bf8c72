// The reader of a linked MrSID image, on a back end (tvimgio/ImgLinkBackend.h).
//
// The proprietary MrSID decoder is not available on this platform: the
// reader opens any file its back end opens (with GDAL: a tiled GeoTIFF with
// overviews, a JPEG 2000 file, ...), and a real .sid file fails to open.
//
// Use: Open, then for each window SetResolution (output pixels per
// full-resolution cell), SetViewRect (the window in full-resolution cells),
// GetImage (decodes), GetBuffer with GetWindowWidth and GetWindowHeight,
// and ReleaseCacheBuffer. The reader keeps one decoded window at a time.
//
// Windows: the view rectangle counts columns from the left and rows from the
// top (top < bottom) and may be fractional or reach beyond the image. The
// reader decodes the whole cells it touches inside the image (the decoded
// rectangle) at the resolution, never above full resolution: a window of
// ceil(cells × resolution) pixels a side, at least 1, at most the cells.
// The buffer's rows are those of a bottom-up DIB of the reader's pixel
// format read top row first: one byte per band (3 bands as blue, green, red),
// each row padded to 4 bytes.
#pragma once

#include "afx/AfxString.h"
#include "afx/WinTypes.h"
#include "tvbase/ImgPixelFormat.h"
#include "tvbase/Rect2D.h"

#include <memory>

namespace tv {
class ImgLinkSource;
}

class CImgFileMrSID20 {
public:
    CImgFileMrSID20();
    virtual ~CImgFileMrSID20();
    CImgFileMrSID20(const CImgFileMrSID20&) = delete;
    CImgFileMrSID20& operator=(const CImgFileMrSID20&) = delete;

    // The password of a protected file. Kept, but no back end here reads
    // protected files: GDAL ignores it.
    void SetPassetword(const CString& strPassword) { m_strPassword = strPassword; }
    CString GetPassetword() const { return m_strPassword; }

    // Opens the file (closing the one open before); 1 on success.
    int Open(const CString& strFile);
    void Close();
    int IsOpen() const;

    long GetWidth() const;
    long GetHeight() const;
    int GetBandCount() const;
    // ipf8Bit for 1 band, ipf16Bit for 2, ipf24Bit for 3, ipf32Bit for more.
    ImgPixelFormat GetPixelFormat() const { return m_nPixelFormat; }

    // Output pixels per full-resolution cell; values above 1 (and values
    // that are not positive numbers) decode at full resolution.
    void SetResolution(double dResolution) { m_dResolution = dResolution; }
    void SetViewRect(const CRect2D& rcView) { m_rcView = rcView; }
    // Decodes the view at the resolution; 1 on success. Nothing is decoded
    // (0, no buffer) without an open file or when the view misses the image.
    int GetImage();
    // The decoded window (null when none) and its size in pixels.
    const BYTE* GetBuffer() const;
    long GetWindowWidth() const;
    long GetWindowHeight() const;
    // Bytes of one row of the buffer (a multiple of 4).
    long GetWindowRowBytes() const;
    // The rectangle of full-resolution cells the buffer shows, and the view
    // rectangle it was decoded for (both: left, top, right, bottom, y down).
    CRect2D GetDecodedRect() const;
    CRect2D GetRequestedRect() const { return m_rcRequested; }
    // Frees the decoded window.
    void ReleaseCacheBuffer();

private:
    std::unique_ptr<tv::ImgLinkSource> m_pSource;
    CString m_strPassword;
    ImgPixelFormat m_nPixelFormat = ipf8Bit;
    double m_dResolution = 1.0;
    CRect2D m_rcView;
    CRect2D m_rcRequested;
};
