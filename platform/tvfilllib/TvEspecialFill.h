// Special fills onto a device context.
#pragma once

#include "afx/WinTypes.h"

class CDC;
class CBitmap;

class CTvEspecialFill {
public:
    // Blends the upper-left nWidth × nHeight pixels of the bitmap onto the
    // device pixels of pDC from (x, y): each channel becomes
    // dst + (src - dst) × α with α = lOpacity / 100 (clamped to 0-100),
    // rounded to the nearest integer. The target's clip region applies.
    // FALSE when the context or bitmap is missing.
    static BOOL TransparentBitblt(CDC* pDC, CBitmap* pBitmap, int x, int y, int nWidth, int nHeight, long lOpacity);
};
