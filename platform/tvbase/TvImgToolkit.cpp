/*
 * Answers bit counts, palette sizes and row widths for raster pixel formats, and recolours single
 * COLORREF values, without keeping any state. The row width builds on the bit count, so an unknown
 * format gives 0 there too. Brightness and contrast both run through one per-channel helper that
 * clamps, while the 5-6-5 conversions use integer arithmetic alone.
 */
#include "tvbase/TvImgToolkit.h"

#include <algorithm>
#include <cmath>

int CTvImgToolkit::BitCount(ImgPixelFormat nFormat)
{
    switch (nFormat) {
    case ipf1Bit:
    case ipf4Bit:
    case ipf8Bit:
    case ipf16Bit:
    case ipf24Bit:
    case ipf32Bit:
    case ipf64Bit:
        // The enumerators of these formats must equal their bit counts, because the value itself
        // is returned.
        return static_cast<int>(nFormat);
    case ipfLong:
    case ipfFloat:
        return 32;
    case ipfDouble:
        return 64;
    }
    return 0;
}

int CTvImgToolkit::PaletteSize(ImgPixelFormat nFormat)
{
    switch (nFormat) {
    case ipf1Bit:
        return 2;
    case ipf4Bit:
        return 16;
    case ipf8Bit:
        return 256;
    default:
        return 0;
    }
}

long CTvImgToolkit::AlignWidth(ImgPixelFormat nFormat, long nWidth)
{
    // 24-bit cells at width 5 take 120 bits: (120 + 31) / 32 = 4 words, so 16 bytes.
    long bits = BitCount(nFormat);
    if (nWidth <= 0 || bits == 0)
        return 0;
    // 64-bit arithmetic: no overflow for any width a raster can have.
    return ((nWidth * bits + 31) / 32) * 4;
}

BOOL CTvImgToolkit::IsGrayPalette(const CArray<PALETTEENTRY, PALETTEENTRY>& aPalette)
{
    return IsGrayPalette(aPalette.GetData(), aPalette.GetSize());
}

BOOL CTvImgToolkit::IsGrayPalette(const PALETTEENTRY* pEntries, int nCount)
{
    if (pEntries == nullptr || nCount <= 0)
        return TRUE;
    int previous = -1;
    for (int i = 0; i < nCount; ++i) {
        const PALETTEENTRY& e = pEntries[i];
        if (e.peRed != e.peGreen || e.peGreen != e.peBlue || e.peRed < previous)
            return FALSE;
        previous = e.peRed;
    }
    return TRUE;
}

namespace {

int ClampChannel(long v)
{
    return static_cast<int>(std::min(255L, std::max(0L, v)));
}

template <class F>
COLORREF MapChannels(COLORREF clr, F f)
{
    COLORREF out = clr & 0xFF000000u;
    // f may leave the range 0 to 255; clamping has to come before the shift, or the excess would
    // spill into the next channel.
    for (int shift = 0; shift < 24; shift += 8)
        out |= static_cast<COLORREF>(ClampChannel(f(static_cast<int>((clr >> shift) & 0xFF)))) << shift;
    return out;
}

}  // namespace

COLORREF CTvImgToolkit::Brightness(COLORREF clr, int nBrightness)
{
    long n = std::min(100, std::max(-100, nBrightness));
    long delta = std::lround(255.0 * static_cast<double>(n) / 100.0);
    return MapChannels(clr, [delta](int c) { return c + delta; });
}

COLORREF CTvImgToolkit::Contrast(COLORREF clr, int nContrast)
{
    double factor = (100.0 + std::min(100, std::max(-100, nContrast))) / 100.0;
    return MapChannels(clr, [factor](int c) { return std::lround((c - 128) * factor + 128.0); });
}

COLORREF CTvImgToolkit::Color565ToRGB(unsigned long nWord)
{
    const unsigned long r = (nWord >> 11) & 0x1F, g = (nWord >> 5) & 0x3F, b = nWord & 0x1F;
    // Adding half the divisor rounds to the nearest: a 5-bit 16 gives (4080 + 15) / 31 = 132,
    // which RGBToColor565 turns back into 16.
    return static_cast<COLORREF>((r * 255 + 15) / 31 | ((g * 255 + 31) / 63) << 8 | ((b * 255 + 15) / 31) << 16);
}

unsigned long CTvImgToolkit::RGBToColor565(COLORREF clr)
{
    const unsigned long r = clr & 0xFF, g = (clr >> 8) & 0xFF, b = (clr >> 16) & 0xFF;
    return (r * 31 + 127) / 255 << 11 | (g * 63 + 127) / 255 << 5 | (b * 31 + 127) / 255;
}
