// The mapping of a view for drawing: from map units to the logical units of
// a device context in the geographic map mode, where y grows upwards in both.
//
// The logical bounds are the area of the context drawn into; the scale is
// logical units per map unit; the view centre is the map point shown at the
// centre of the logical bounds. So a map point p lands at
//   logical = centre of the logical bounds + (p - view centre) × scale,
// rounded half away from zero and kept within ±2^26 logical units. The view
// rectangle is the map area that the logical bounds show.
//
// Views of rasters (CDatasetRaster::DrawECWMrSID) also read:
// - the rotation angle in degrees: the map is shown turned counter-clockwise
//   by the angle about the view centre, so the logical bounds show the view
//   rectangle turned clockwise by the angle on the map (MapToLogical does
//   not rotate);
// - two coordinate systems: the source system of the data drawn and the
//   destination system of the map, with a translator between them (source
//   to destination), unless coordinate systems are ignored; the painter
//   converts map points back into the data's system;
// - whether sizes in logical units are device pixels already (no
//   conversion through the context).
// The coordinate systems and the translator are borrowed: the caller keeps
// them alive while the parameters use them.
#pragma once

#include "afx/GdiTypes.h"
#include "tvbase/Point2D.h"
#include "tvbase/Rect2D.h"

class CTvPJCoordSys;
class CTvPJTranslator;

class CTvDrawParamaters {
public:
    CTvDrawParamaters() = default;

    // The logical rectangle drawn into, as the context gives it (in the
    // geographic map mode top is above bottom). The scale and view centre
    // stay, so the view rectangle follows the new bounds.
    void ChangeLogicalBounds(const CRect& rcLogical);
    CRect GetLogicalBounds() const { return m_rcLogical; }

    // The map rectangle that ViewEntire fits (a dataset's bounds).
    void SetMapBounds(const CRect2D& rcMap);
    CRect2D GetMapBounds() const { return m_rcMap; }

    // Fits the map bounds into the logical bounds, nMargin logical units in
    // from each side (a margin that leaves no room counts as 0), centred,
    // with one scale for both axes. A map side of zero length takes the
    // scale of the other; when both are zero, or the logical bounds are
    // empty, or the map bounds are not finite, the scale becomes 0 and
    // the answer is FALSE.
    BOOL ViewEntire(long nMargin);

    // Logical units per map unit; 0 until a view is set.
    double GetScale() const { return m_dScale; }
    // Sets the view directly: the map point at the centre of the logical
    // bounds and the scale (FALSE, nothing changed, for a scale that is not
    // a positive finite number).
    BOOL SetView(const CPoint2D& ptCenter, double dScale);
    CPoint2D GetViewCenter() const { return m_ptCenter; }
    // The map rectangle the logical bounds show (empty while the scale is 0).
    CRect2D GetViewBounds() const;

    // Map to logical units. The rectangle form maps each side: with y up,
    // its top stays above its bottom.
    void MapToLogical(const CRect2D& rcMap, CRect& rcLogical) const;
    void MapToLogical(const CPoint2D& ptMap, POINT& ptLogical) const;
    void MapToLogical(const CPoint2D* pMap, POINT* pLogical, long nCount) const;
    // A map length in logical units (not rounded).
    double MapToLogical(double dMapLength) const { return dMapLength * m_dScale; }
    // Logical to map units.
    void LogicalToMap(const POINT& ptLogical, CPoint2D& ptMap) const;

    // The point-symbol size in logical units, set by the drawing-object
    // maker for the style being drawn and read by points when they draw.
    double GetSymbolSize() const { return m_dSymbolSize; }
    void SetSymbolSize(double dSize) { m_dSymbolSize = dSize; }

    // The logical point of the view's lower-left corner: the lower-left
    // corner of the logical bounds.
    CPoint GetOrigin() const;
    // The rotation in degrees, counter-clockwise (default 0).
    double GetAngle() const { return m_dAngle; }
    void SetAngle(double dDegrees) { m_dAngle = dDegrees; }
    // Coordinate systems are ignored (no translation) when set; default 0.
    BOOL IsIgnoreCoordSys() const { return m_bIgnoreCoordSys; }
    void SetIgnoreCoordSys(BOOL bIgnore) { m_bIgnoreCoordSys = bIgnore ? TRUE : FALSE; }
    // The source (data) and destination (map) systems; null when not set.
    void SetPJCoordSys(const CTvPJCoordSys* pSrc, const CTvPJCoordSys* pDes)
    {
        m_pCoordSysSrc = pSrc;
        m_pCoordSysDes = pDes;
    }
    const CTvPJCoordSys* GetPJCoordSysSrc() const { return m_pCoordSysSrc; }
    const CTvPJCoordSys* GetPJCoordSysDes() const { return m_pCoordSysDes; }
    // The translator the painters start from (its settings are copied and
    // given the two systems); null makes them use a fresh one.
    void SetPJTranslator(CTvPJTranslator* pTranslator) { m_pTranslator = pTranslator; }
    CTvPJTranslator* GetPJTranslator() const { return m_pTranslator; }
    // Logical units are device pixels (default 0: sizes are converted with
    // the context's LPtoDP).
    BOOL IsDeviceUnits() const { return m_bDeviceUnits; }
    void SetDeviceUnits(BOOL bDevice) { m_bDeviceUnits = bDevice ? TRUE : FALSE; }

private:
    double LogicalCenterX() const { return (double(m_rcLogical.left) + m_rcLogical.right) / 2.0; }
    double LogicalCenterY() const { return (double(m_rcLogical.top) + m_rcLogical.bottom) / 2.0; }

    CRect m_rcLogical;
    CRect2D m_rcMap;
    CPoint2D m_ptCenter;
    double m_dScale = 0.0;
    double m_dSymbolSize = 1.0;
    double m_dAngle = 0.0;
    BOOL m_bIgnoreCoordSys = FALSE;
    BOOL m_bDeviceUnits = FALSE;
    const CTvPJCoordSys* m_pCoordSysSrc = nullptr;
    const CTvPJCoordSys* m_pCoordSysDes = nullptr;
    CTvPJTranslator* m_pTranslator = nullptr;
};
