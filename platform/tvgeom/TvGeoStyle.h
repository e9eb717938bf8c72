// Drawing style of a geometry: point symbol, pen and brush.
//
// The style is a record of ten 32-bit words, in this order:
//   1 m_nSymbolID      point symbol (0: a dot)
//   2 m_nSymbolSize    point symbol size, 0.1 mm
//   3 m_nSymbolColor   point symbol colour (COLORREF)
//   4 m_nPenStyle      line style: 0 solid, 1 dash, 2 dot, 3 dash-dot, 4 dash-dot-dot
//   5 m_nPenColor      line colour (COLORREF)
//   6 m_nPenWidth      line width, 0.1 mm (0: the thinnest line)
//   7 m_nBrushStyle    fill: 0 solid, 1 hollow, 2 hatched
//   8 m_nBrushColor    fill colour (COLORREF)
//   9 m_nBrushBackColor background of a hatched fill (COLORREF)
//  10 m_nBrushOpaqueRate fill opacity in percent (0 transparent, 100 opaque)
// A word's position is also its bit in the mask of CElemGeometry::SetStyle:
// word k is bit k - 1.
#pragma once

#include "afx/WinTypes.h"

#include <cstdint>

class CTvGeoStyle {
public:
    static constexpr int kWordCount = 10;

    CTvGeoStyle() = default;

    bool operator==(const CTvGeoStyle& other) const;
    bool operator!=(const CTvGeoStyle& other) const { return !(*this == other); }

    // Word k (1 to kWordCount) of the record; 0 for any other k.
    int32_t GetWord(int k) const;
    // Sets word k (1 to kWordCount); FALSE for any other k.
    BOOL SetWord(int k, int32_t nValue);

    int32_t m_nSymbolID = 0;
    int32_t m_nSymbolSize = 24;
    int32_t m_nSymbolColor = 0;
    int32_t m_nPenStyle = 0;
    int32_t m_nPenColor = 0;
    int32_t m_nPenWidth = 1;
    int32_t m_nBrushStyle = 0;
    int32_t m_nBrushColor = 0xFFFFFF;
    int32_t m_nBrushBackColor = 0xFFFFFF;
    int32_t m_nBrushOpaqueRate = 100;
};
