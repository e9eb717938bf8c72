// Cell formats of raster data. For the first seven the value is also the
// number of bits of one cell; the three grid formats carry their own codes.
#pragma once

enum ImgPixelFormat {
    ipf1Bit = 1,       // two-entry palette
    ipf4Bit = 4,       // 16-entry palette
    ipf8Bit = 8,       // 256-entry palette, or byte grid
    ipf16Bit = 16,     // 5-6-5 colour, or 16-bit grid
    ipf24Bit = 24,     // true colour: blue, green, red in byte order
    ipf32Bit = 32,     // 32 bits per cell
    ipf64Bit = 64,     // 64-bit integer cells
    ipfLong = 320,     // 32-bit signed integer grid
    ipfFloat = 3200,   // 32-bit floating-point grid
    ipfDouble = 6400   // 64-bit floating-point grid
};

// The edge of a square raster block, in cells (the library passes 64 and 256).
typedef long IBSizeOption;
