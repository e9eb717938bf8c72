// Drawing objects for a style: the pen and brush that geometries of one
// dimension draw with, selected into a device context until released.
//
// What a style gives, by dimension:
// - 0 (points and texts): pen and brush in the symbol colour; the symbol
//   size becomes the parameters' symbol size in logical units.
// - 1 (lines): the pen of the style; a hollow brush.
// - 2 (regions) and any other dimension (compounds, -1): the pen and the
//   brush of the style.
// Pens: styles 0 solid, 1 dash, 2 dot, 3 dash-dot, 4 dash-dot-dot (any
// other value solid); the width, in 0.1 mm, becomes device pixels at the
// context's resolution, at least one. Brushes: style 1, or an opacity of 0,
// is hollow; any other style (hatched ones included) fills solid in the
// brush colour, opaque whatever the opacity. Fills follow the even-odd
// rule while the objects are selected. Fonts are not made: texts draw as
// the outline of their bounds.
//
// One maker prepares one context at a time; it must be released before the
// context is deleted (the destructor releases what is still selected).
#pragma once

#include "afx/Dc.h"

class CTvDrawParamaters;
class CTvGeoStyle;

class CTvGDIMaker {
public:
    CTvGDIMaker() = default;
    CTvGDIMaker(const CTvGDIMaker&) = delete;
    CTvGDIMaker& operator=(const CTvGDIMaker&) = delete;
    ~CTvGDIMaker();

    // Makes the pen and brush for the style and the dimension and selects
    // them into pDC, releasing first what this maker had selected. pParams,
    // when not null, receives the symbol size. FALSE for a null context.
    BOOL PrepareGDIs(CDC* pDC, CTvDrawParamaters* pParams, CTvGeoStyle& style, int nDimension);
    // Selects back what PrepareGDIs replaced in pDC and frees the objects.
    // pParams is not used and may be null. FALSE when nothing of pDC is
    // selected by this maker.
    BOOL ReleaseGDIs(CDC* pDC, CTvDrawParamaters* pParams);

    // Pixels per 0.1 mm for a context (its logical pixels per inch / 254).
    static double PixelsPerTenthMM(CDC* pDC);

private:
    CDC* m_pDC = nullptr;
    CPen m_pen;
    CBrush m_brush;
    CPen* m_pOldPen = nullptr;
    CBrush* m_pOldBrush = nullptr;
    int m_nOldPolyFill = 0;
};
