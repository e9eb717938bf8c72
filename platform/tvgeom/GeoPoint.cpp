/*
 * Holds one plane position with a flag that tells a set point from an unset one, and sends changes
 * through SetPoint or Empty so that position, flag and bounds stay in step.
 */
#include "tvgeom/GeoPoint.h"

#include "tvgeom/GeoBytes.h"
#include "tvgeom/GeomUtil.h"

CGeoPoint::CGeoPoint(const CPoint2D& pt)
{
    SetPoint(pt);
}

BOOL CGeoPoint::GetPoint(CPoint2D& pt) const
{
    if (!m_bSet)
        return FALSE;
    pt = m_pt;
    return TRUE;
}

void CGeoPoint::SetPoint(const CPoint2D& pt)
{
    m_pt = pt;
    m_bSet = TRUE;
    ComputeBounds();
}

void CGeoPoint::ComputeBounds()
{
    SetBounds(m_bSet ? CRect2D(m_pt.x, m_pt.y, m_pt.x, m_pt.y) : CRect2D());
}

void CGeoPoint::Empty()
{
    m_pt = CPoint2D();
    m_bSet = FALSE;
    ComputeBounds();
}

BOOL CGeoPoint::TransformPoints(const tv::PointConverter& convert)
{
    if (!m_bSet)
        return TRUE;
    CPoint2D p = m_pt;
    if (!convert(&p, 1))
        return FALSE;
    SetPoint(p);
    return TRUE;
}

void CGeoPoint::WritePayload(tv::ByteWriter& writer) const
{
    writer.U8(m_bSet ? 1 : 0);
    writer.Point(m_pt);
}

BOOL CGeoPoint::ReadPayload(tv::ByteReader& reader)
{
    const bool set = reader.U8() != 0;
    const CPoint2D p = reader.Point();
    // Nothing is stored before this check, so a payload that is too short or has bytes left over
    // leaves the point as it was.
    if (!reader.Ok() || !reader.AtEnd())
        return FALSE;
    if (set)
        SetPoint(p);
    else
        Empty();
    return TRUE;
}
