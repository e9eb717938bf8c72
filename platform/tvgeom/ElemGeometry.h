// Base of every geometry: ID, kind, bounds, style, measures, conversions,
// projection in place and the stored byte form.
//
// Geometries are plain values: each kind can be copied and assigned, and
// CElementManager::CloneGeometry copies one through a base pointer. Nothing
// here throws; operations answer FALSE (or 0) when they cannot be done and
// then leave the geometry as it was.
#pragma once

#include "afx/AfxString.h"
#include "tvbase/Point2D.h"
#include "tvbase/Rect2D.h"
#include "tvgeom/TvElement.h"
#include "tvgeom/TvGeoStyle.h"

#include <functional>

class CDC;
class CElemGeometry;
class CGeoLine;
class CGeoRegion;
class CTvPJCoordSys;
class CTvPJTranslator;
class CTvDrawParamaters;

namespace tv {

class ByteWriter;
class ByteReader;

// Converts a run of points in place; FALSE when a point cannot be converted.
using PointConverter = std::function<BOOL(CPoint2D* pPoints, long nCount)>;

// Converts every coordinate of a geometry. All or nothing: when the
// converter fails, the geometry keeps its coordinates. Curves and texts
// convert the points that define them and take their radii and sizes from
// the converted points. The projection operations are built on this.
BOOL TransformGeometry(CElemGeometry& geometry, const PointConverter& convert);

}  // namespace tv

class CElemGeometry : public CTvElement {
public:
    ~CElemGeometry() override = default;

    long GetID() const { return m_nID; }
    void SetID(long nID) { m_nID = nID; }

    // The element type code (CTvElement::Type).
    virtual CTvElement::Type GetType() const = 0;
    // 0 points and texts, 1 line kinds, 2 region kinds, -1 compounds.
    virtual int GetDimension() const = 0;

    // Bounds of the coordinates; the null rectangle for an empty geometry.
    CRect2D GetBounds() const { return m_rcBounds; }
    const CRect2D* GetBoundsPointer() const { return &m_rcBounds; }
    // Recomputes the bounds, for callers that changed points in place.
    virtual void ComputeBounds() = 0;

    // Empty: holds no coordinates. Valid: something is left that can be
    // drawn or measured (a line of positive length, a region of positive
    // area, a text with a sub-text ...).
    virtual BOOL IsEmpty() const = 0;
    virtual BOOL IsValid() const = 0;
    // Removes the coordinates; ID and style stay.
    virtual void Empty() = 0;

    // Fill a plain line or region with this geometry's outline or area.
    // Curves sample themselves with nSegments points per full turn (0: 72).
    // FALSE when the kind has no such form; the target is then unchanged.
    virtual BOOL ConvertToLine(CGeoLine& line, long nSegments = 0) const;
    virtual BOOL ConvertToRegion(CGeoRegion& region, long nSegments = 0) const;
    // A representative point: the point itself, a text's anchor, the middle
    // of a line along its length, a point inside a region (its centroid
    // when that lies inside), a curve's centre. FALSE when empty.
    virtual BOOL GetCenterPoint(CPoint2D& pt) const;

    // Planar measures in the geometry's own units. Length: the length of a
    // line kind or the outline of a region kind. Area: region kinds.
    // Perimeter: the outline of a region kind. 0 where a kind has none.
    virtual double GetLength() const;
    virtual double GetArea() const;
    virtual double GetPerimeter() const;
    // Length of a line kind, or perimeter of a region kind, whose
    // coordinates are longitude and latitude in degrees, measured on the
    // sphere of radius dAxis (the spheroid's semi-major axis, in metres).
    // The result is in the distance unit nUnits: a code from 1 to
    // 999999999 is a length unit counted in 0.1 mm (10: millimetres,
    // 10000: metres, 10000000: kilometres); any other code gives metres.
    virtual double GetLengthBL(double dAxis, long nUnits) const;

    // Moves every coordinate by (dx, dy).
    virtual BOOL Offset(double dx, double dy);

    // Projection in place: Forward takes degrees onto the plane of the
    // system, Inverse takes plane coordinates back to degrees, Convert runs
    // the translator (bInverse non-zero: from destination to source).
    // FALSE (and no change) for a null argument or a failed point.
    virtual BOOL PJForward(CTvPJCoordSys* pCoordSys);
    virtual BOOL PJInverse(CTvPJCoordSys* pCoordSys);
    virtual BOOL PJConvert(CTvPJTranslator* pTranslator, int bInverse = 0);

    // Style. With bHasStyle 0 the geometry carries no style of its own;
    // otherwise the words of the style whose bits are set in dwMask (word
    // k is bit k - 1) are taken, and the name is stored with it.
    BOOL SetStyle(int bHasStyle, const CTvGeoStyle& style, const CString& strStyleName, DWORD dwMask = 0xFFFF);
    // The geometry's style (a default style when it has none) and, when
    // pStyleName is not null, its name. FALSE when it has no style.
    BOOL GetStyle(CTvGeoStyle& style, CString* pStyleName) const;
    BOOL HasStyle() const { return m_bHasStyle; }

    // Draws the geometry into pDC with the pen and brush selected there,
    // mapped by pParams (map units to logical units, y up): points as a
    // filled dot of the parameters' symbol size, lines as polylines,
    // regions filled by the even-odd rule and outlined, texts as the
    // outline of their bounds, curves through their line or region form,
    // compounds element by element. A part that maps to a single logical
    // point is drawn as one pen dot. FALSE for null arguments or an empty
    // geometry.
    virtual BOOL Draw(CDC* pDC, CTvDrawParamaters* pParams) const;

    // Stored form, little-endian and fixed-width: the type code (int32),
    // the ID (int64), a style flag (uint8) followed, when set, by the ten
    // style words (int32) and the style name (uint32 length and bytes),
    // then the kind's own values (coordinates as float64). Read it back
    // with SetData or CElementManager::CreateGeometryFromData.
    long GetSize() const override;
    BOOL GetData(BYTE* pBuffer, long nBufferSize) const override;
    BOOL SetData(const BYTE* pData, long nSize) override;

protected:
    CElemGeometry() = default;
    CElemGeometry(const CElemGeometry&) = default;
    CElemGeometry& operator=(const CElemGeometry&) = default;
    // Moves take the style name; the kinds that live in growing arrays
    // move their coordinates with it instead of copying them.
    CElemGeometry(CElemGeometry&&) noexcept = default;
    CElemGeometry& operator=(CElemGeometry&&) noexcept = default;

    // A new copy of the same kind, owned by the caller.
    virtual CElemGeometry* Clone() const = 0;
    // Runs the converter over the coordinates (see tv::TransformGeometry)
    // and recomputes the bounds.
    virtual BOOL TransformPoints(const tv::PointConverter& convert) = 0;
    // The kind's part of the stored form, which ends it. ReadPayload
    // changes the geometry only when the payload was read whole and no
    // byte is left over.
    virtual void WritePayload(tv::ByteWriter& writer) const = 0;
    virtual BOOL ReadPayload(tv::ByteReader& reader) = 0;

    void SetBounds(const CRect2D& rc) { m_rcBounds = rc; }
    void WriteData(tv::ByteWriter& writer) const;

    friend class CElementManager;
    friend class CGeoCompound;
    friend BOOL tv::TransformGeometry(CElemGeometry& geometry, const tv::PointConverter& convert);

private:
    long m_nID = 0;
    CRect2D m_rcBounds;
    BOOL m_bHasStyle = FALSE;
    CTvGeoStyle m_style;
    CString m_strStyleName;
};
