// Pixel-format tables and colour adjustments for raster images.
//
// Colours are COLORREF values: red in byte 0, green in byte 1, blue in
// byte 2. The adjustments change those three bytes and keep byte 3.
#pragma once

#include "afx/afx.h"
#include "tvbase/ImgPixelFormat.h"

class CTvImgToolkit {
public:
    // Bits of one cell: 1, 4, 8, 16, 24, 32 or 64; 32 for ipfLong and
    // ipfFloat, 64 for ipfDouble; 0 for a value that is no pixel format.
    static int BitCount(ImgPixelFormat nFormat);

    // Entries of the palette a format uses: 2 for 1 bit, 16 for 4 bits,
    // 256 for 8 bits, 0 for every other format.
    static int PaletteSize(ImgPixelFormat nFormat);

    // Bytes of one device-independent bitmap row of nWidth cells: the
    // packed bits rounded up to whole 32-bit words. 0 for a width of 0 or
    // less, or for an unknown format.
    static long AlignWidth(ImgPixelFormat nFormat, long nWidth);

    // TRUE when every entry is a grey (red = green = blue) and the greys
    // never grow darker from one entry to the next, so that a cell's index
    // orders like its brightness; an empty palette counts as grey.
    static BOOL IsGrayPalette(const CArray<PALETTEENTRY, PALETTEENTRY>& aPalette);
    static BOOL IsGrayPalette(const PALETTEENTRY* pEntries, int nCount);

    // Brightness: nBrightness (clamped to -100 .. 100) percent of full scale,
    // 255 × nBrightness / 100 rounded to the nearest integer, is added to
    // each channel, clamped to 0 .. 255.
    static COLORREF Brightness(COLORREF clr, int nBrightness);

    // Contrast: each channel is stretched about the middle grey 128 by the
    // factor (100 + nContrast) / 100, nContrast clamped to -100 .. 100,
    // rounded to the nearest integer and clamped to 0 .. 255. -100 gives
    // middle grey, 100 doubles the distance from it.
    static COLORREF Contrast(COLORREF clr, int nContrast);

    // A 5-6-5 word (red in bits 11-15, green 5-10, blue 0-4) as a COLORREF
    // and back; channels are scaled between 8 bits and 5 or 6 bits with
    // rounding.
    static COLORREF Color565ToRGB(unsigned long nWord);
    static unsigned long RGBToColor565(COLORREF clr);
};
