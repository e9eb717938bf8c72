/*
 * Turns a fractional view rectangle and a scale into a window of whole cells and has a
 * tv::ImgLinkSource decode it. The view and resolution set beforehand are only read in GetImage,
 * which clamps them and hands cell edges and an output size to the source. The source holds the
 * pixels, so a pointer from GetBuffer must not be used after the next GetImage, Open, Close or
 * ReleaseCacheBuffer.
 */
#include "tvimgio/ImgFileMrSID20.h"

#include "tvimgio/ImgLinkBackend.h"

#include <algorithm>
#include <cmath>

CImgFileMrSID20::CImgFileMrSID20() : m_pSource(new tv::ImgLinkSource) {}

CImgFileMrSID20::~CImgFileMrSID20() = default;

int CImgFileMrSID20::Open(const CString& strFile)
{
    ReleaseCacheBuffer();
    if (!m_pSource->Open(strFile))
        return 0;
    // ImgLinkPixelBytes limits the count to 1 to 4, so a file of 7 bands takes the default case. A
    // failed Open has returned by now and leaves the former format in place.
    switch (tv::ImgLinkPixelBytes(m_pSource->GetBandCount())) {
    case 1: m_nPixelFormat = ipf8Bit; break;
    case 2: m_nPixelFormat = ipf16Bit; break;
    case 3: m_nPixelFormat = ipf24Bit; break;
    default: m_nPixelFormat = ipf32Bit; break;
    }
    return 1;
}

void CImgFileMrSID20::Close()
{
    ReleaseCacheBuffer();
    m_pSource->Close();
}

int CImgFileMrSID20::IsOpen() const { return m_pSource->GetBackend() ? 1 : 0; }
long CImgFileMrSID20::GetWidth() const { return m_pSource->GetWidth(); }
long CImgFileMrSID20::GetHeight() const { return m_pSource->GetHeight(); }
int CImgFileMrSID20::GetBandCount() const { return m_pSource->GetBandCount(); }
const BYTE* CImgFileMrSID20::GetBuffer() const { return m_pSource->GetData(); }
long CImgFileMrSID20::GetWindowWidth() const { return m_pSource->GetWindow().nWidth; }
long CImgFileMrSID20::GetWindowHeight() const { return m_pSource->GetWindow().nHeight; }
long CImgFileMrSID20::GetWindowRowBytes() const { return m_pSource->GetWindow().nRowBytes; }

CRect2D CImgFileMrSID20::GetDecodedRect() const
{
    const tv::ImgLinkWindow& w = m_pSource->GetWindow();
    return CRect2D(w.nLeft, w.nTop, w.nRight, w.nBottom);
}

void CImgFileMrSID20::ReleaseCacheBuffer() { m_pSource->Release(); }

int CImgFileMrSID20::GetImage()
{
    ReleaseCacheBuffer();
    if (!IsOpen())
        return 0;
    CRect2D r = m_rcView;
    if (!std::isfinite(r.left) || !std::isfinite(r.right) || !std::isfinite(r.top) || !std::isfinite(r.bottom))
        return 0;
    // The view counts rows downwards: top is the smaller value.
    r = CRect2D(std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right),
                std::max(r.top, r.bottom));
    // Stored before the test for a miss, so it also changes when the view lies outside the image.
    m_rcRequested = r;
    // The whole cells the view touches inside the image.
    const double w = static_cast<double>(GetWidth()), h = static_cast<double>(GetHeight());
    const long l = static_cast<long>(std::floor(std::max(0.0, std::min(r.left, w))));
    const long t = static_cast<long>(std::floor(std::max(0.0, std::min(r.top, h))));
    const long rr = static_cast<long>(std::ceil(std::max(0.0, std::min(r.right, w))));
    const long b = static_cast<long>(std::ceil(std::max(0.0, std::min(r.bottom, h))));
    if (l >= rr || t >= b)
        return 0;
    double res = m_dResolution;
    if (!(res > 0.0) || res > 1.0)
        res = 1.0;
    // The 1e-9 keeps rounding noise from adding a pixel: 100 cells at 0.07 give 7.000000000000001,
    // which must become 7 and not 8. A true fraction still rounds up: 10 cells at 0.25 give 3.
    const long outW = std::max(1L, std::min(rr - l, static_cast<long>(std::ceil((rr - l) * res - 1e-9))));
    const long outH = std::max(1L, std::min(b - t, static_cast<long>(std::ceil((b - t) * res - 1e-9))));
    return m_pSource->Decode(l, t, rr, b, outW, outH);
}
