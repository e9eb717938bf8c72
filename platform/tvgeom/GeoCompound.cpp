/*
 * Owns a list of geometries through raw pointers and answers length, area, perimeter and bounds by
 * combining theirs. Operations that replace the whole list build the new elements first, then call
 * Clear, take over the new pointers and recompute the bounds. Stored elements are complete
 * geometry forms, so compounds can nest.
 */
#include "tvgeom/GeoCompound.h"

#include "tvgeom/ElementManager.h"
#include "tvgeom/GeoBytes.h"
#include "tvgeom/GeomUtil.h"

#include <memory>

// The list starts empty here, so the Clear inside the assignment has nothing to delete.
CGeoCompound::CGeoCompound(const CGeoCompound& other) : CElemGeometry(other)
{
    *this = other;
}

CGeoCompound& CGeoCompound::operator=(const CGeoCompound& other)
{
    // Returning early also keeps pointers lent by GetElement valid on self-assignment.
    if (this == &other)
        return *this;
    std::vector<CElemGeometry*> copies;
    for (const CElemGeometry* e : other.m_elements) {
        CElemGeometry* c = CElementManager::CloneGeometry(e);
        if (c)
            copies.push_back(c);
    }
    Clear();
    CElemGeometry::operator=(other);
    m_elements = std::move(copies);
    m_bHasOrigin = other.m_bHasOrigin;
    m_ptOrigin = other.m_ptOrigin;
    ComputeBounds();
    return *this;
}

CGeoCompound::~CGeoCompound()
{
    Clear();
}

// Ownership passes only when the answer is TRUE; after FALSE the caller still has to deal with the
// pointer. A pointer must not be added twice, because Clear deletes every entry.
BOOL CGeoCompound::AddCompound(CElemGeometry* pGeometry)
{
    if (!pGeometry || pGeometry == this)
        return FALSE;
    m_elements.push_back(pGeometry);
    ComputeBounds();
    return TRUE;
}

// Nothing here notices changes made through the lent pointer; call ComputeBounds on the compound
// after altering an element's shape.
CElemGeometry* CGeoCompound::GetElement(long nIndex)
{
    if (nIndex < 0 || nIndex >= GetElementCount())
        return nullptr;
    return m_elements[static_cast<size_t>(nIndex)];
}

const CElemGeometry* CGeoCompound::GetElement(long nIndex) const
{
    if (nIndex < 0 || nIndex >= GetElementCount())
        return nullptr;
    return m_elements[static_cast<size_t>(nIndex)];
}

BOOL CGeoCompound::RemoveElement(long nIndex)
{
    if (nIndex < 0 || nIndex >= GetElementCount())
        return FALSE;
    delete m_elements[static_cast<size_t>(nIndex)];
    // Erasing drops only the pointer, hence the delete before it. Later elements move down by one
    // index.
    m_elements.erase(m_elements.begin() + nIndex);
    ComputeBounds();
    return TRUE;
}

void CGeoCompound::SetOrigin(const CPoint2D& pt)
{
    m_ptOrigin = pt;
    m_bHasOrigin = TRUE;
}

// Empty elements are skipped so that their default rectangle does not stretch the result. The
// origin does not count towards the bounds.
void CGeoCompound::ComputeBounds()
{
    CRect2D rc;
    bool first = true;
    for (const CElemGeometry* e : m_elements) {
        if (!e->IsEmpty())
            tv::GrowBounds(rc, first, e->GetBounds());
    }
    SetBounds(rc);
}

BOOL CGeoCompound::IsValid() const
{
    for (const CElemGeometry* e : m_elements) {
        if (e->IsValid())
            return TRUE;
    }
    return FALSE;
}

void CGeoCompound::Empty()
{
    Clear();
    ComputeBounds();
}

BOOL CGeoCompound::GetCenterPoint(CPoint2D& pt) const
{
    if (m_bHasOrigin) {
        pt = m_ptOrigin;
        return TRUE;
    }
    if (m_elements.empty())
        return FALSE;
    pt = GetBounds().CenterPoint();
    return TRUE;
}

double CGeoCompound::GetLength() const
{
    double d = 0.0;
    for (const CElemGeometry* e : m_elements)
        d += e->GetLength();
    return d;
}

double CGeoCompound::GetArea() const
{
    double d = 0.0;
    for (const CElemGeometry* e : m_elements)
        d += e->GetArea();
    return d;
}

double CGeoCompound::GetPerimeter() const
{
    double d = 0.0;
    for (const CElemGeometry* e : m_elements)
        d += e->GetPerimeter();
    return d;
}

BOOL CGeoCompound::TransformPoints(const tv::PointConverter& convert)
{
    // Convert copies first so that a failure leaves every element as it was.
    std::vector<std::unique_ptr<CElemGeometry>> copies;
    for (const CElemGeometry* e : m_elements) {
        copies.emplace_back(CElementManager::CloneGeometry(e));
        if (!copies.back() || !tv::TransformGeometry(*copies.back(), convert))
            return FALSE;
    }
    CPoint2D origin = m_ptOrigin;
    if (m_bHasOrigin && !convert(&origin, 1))
        return FALSE;
    // From here on nothing can be refused. The old elements are deleted, so pointers lent by
    // GetElement before the transform are no longer valid.
    Clear();
    for (auto& c : copies)
        m_elements.push_back(c.release());
    m_ptOrigin = origin;
    ComputeBounds();
    return TRUE;
}

void CGeoCompound::WritePayload(tv::ByteWriter& writer) const
{
    writer.U8(m_bHasOrigin ? 1 : 0);
    writer.Point(m_ptOrigin);
    writer.U32(static_cast<uint32_t>(m_elements.size()));
    for (const CElemGeometry* e : m_elements) {
        // Each element goes into its own writer first because its size must precede it. The inner
        // writer shares the count-only mode, so a sizing pass gives the same total: one element of
        // s bytes makes a payload of 1 + 16 + 4 + 4 + s.
        tv::ByteWriter inner(writer.CountOnly());
        e->WriteData(inner);
        writer.U32(static_cast<uint32_t>(inner.Size()));
        writer.Append(inner);
    }
}

BOOL CGeoCompound::ReadPayload(tv::ByteReader& reader)
{
    const bool hasOrigin = reader.U8() != 0;
    const CPoint2D origin = reader.Point();
    // Each element needs at least its 4-byte size, so with 8 bytes left a count above 2 fails the
    // reader before the loop starts.
    const uint32_t n = reader.Count(4);
    std::vector<std::unique_ptr<CElemGeometry>> elements;
    for (uint32_t i = 0; i < n && reader.Ok(); ++i) {
        const uint32_t size = reader.U32();
        // Take cuts out exactly one element's bytes, which matters because the elements' own
        // readers refuse leftovers. A size of 0 fails in CreateGeometryFromData, as no type can be
        // read.
        const BYTE* p = reader.Take(size);
        if (!p)
            return FALSE;
        elements.emplace_back(CElementManager::CreateGeometryFromData(p, static_cast<long>(size)));
        if (!elements.back())
            return FALSE;
    }
    if (!reader.Ok() || !reader.AtEnd())
        return FALSE;
    Clear();
    for (auto& e : elements)
        m_elements.push_back(e.release());
    m_bHasOrigin = hasOrigin ? TRUE : FALSE;
    m_ptOrigin = origin;
    ComputeBounds();
    return TRUE;
}

// Leaves the bounds alone; callers that keep the compound in use run ComputeBounds once the new
// list is in place.
void CGeoCompound::Clear()
{
    for (CElemGeometry* e : m_elements)
        delete e;
    m_elements.clear();
}
