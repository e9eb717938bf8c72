/*
 * Holds a plane position with a height and a set flag, where bounds, centre and coordinate
 * conversion use only the plane part and the height is just carried along.
 */
#include "tvgeom/GeoPointZ.h"

#include "tvgeom/GeoBytes.h"

CGeoPointZ::CGeoPointZ(const CPoint3D& pt)
{
    SetPoint3D(pt);
}

BOOL CGeoPointZ::GetPoint3D(CPoint2D& pt, double& z) const
{
    if (!m_bSet)
        return FALSE;
    pt = m_pt.ToPoint2D();
    z = m_pt.z;
    return TRUE;
}

void CGeoPointZ::SetPoint3D(const CPoint3D& pt)
{
    m_pt = pt;
    m_bSet = TRUE;
    ComputeBounds();
}

void CGeoPointZ::ComputeBounds()
{
    SetBounds(m_bSet ? CRect2D(m_pt.x, m_pt.y, m_pt.x, m_pt.y) : CRect2D());
}

void CGeoPointZ::Empty()
{
    m_pt = CPoint3D();
    m_bSet = FALSE;
    ComputeBounds();
}

BOOL CGeoPointZ::GetCenterPoint(CPoint2D& pt) const
{
    if (!m_bSet)
        return FALSE;
    pt = m_pt.ToPoint2D();
    return TRUE;
}

BOOL CGeoPointZ::TransformPoints(const tv::PointConverter& convert)
{
    if (!m_bSet)
        return TRUE;
    // The converter works on a copy, so a failed conversion leaves the stored point alone.
    CPoint2D p = m_pt.ToPoint2D();
    if (!convert(&p, 1))
        return FALSE;
    // The old height goes back in unchanged, and SetPoint3D renews the bounds for the new x and y.
    SetPoint3D(CPoint3D(p.x, p.y, m_pt.z));
    return TRUE;
}

void CGeoPointZ::WritePayload(tv::ByteWriter& writer) const
{
    writer.U8(m_bSet ? 1 : 0);
    writer.F64(m_pt.x);
    writer.F64(m_pt.y);
    writer.F64(m_pt.z);
}

BOOL CGeoPointZ::ReadPayload(tv::ByteReader& reader)
{
    const bool set = reader.U8() != 0;
    CPoint3D p;
    p.x = reader.F64();
    p.y = reader.F64();
    p.z = reader.F64();
    // Checked before storing, so a bad payload changes nothing.
    if (!reader.Ok() || !reader.AtEnd())
        return FALSE;
    if (set)
        SetPoint3D(p);
    else
        Empty();
    return TRUE;
}
