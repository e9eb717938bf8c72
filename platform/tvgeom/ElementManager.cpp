/*
 * Builds geometries from another geometry, from a type number or from stored bytes; the caller
 * owns each result. The byte route reads the type, makes an empty object through CreateGeometry
 * and lets that object's SetData fill itself. For a compound this comes back here once per
 * element, through CGeoCompound::ReadPayload.
 */
#include "tvgeom/ElementManager.h"

#include "tvgeom/GeoArc.h"
#include "tvgeom/GeoBytes.h"
#include "tvgeom/GeoCircle.h"
#include "tvgeom/GeoCompound.h"
#include "tvgeom/GeoEllipse.h"
#include "tvgeom/GeoEllipticArc.h"
#include "tvgeom/GeoLine.h"
#include "tvgeom/GeoLineM.h"
#include "tvgeom/GeoObliqueEllipse.h"
#include "tvgeom/GeoPoint.h"
#include "tvgeom/GeoPointZ.h"
#include "tvgeom/GeoRegion.h"
#include "tvgeom/GeoText.h"

#include <memory>

CElemGeometry* CElementManager::CloneGeometry(const CElemGeometry* pGeometry)
{
    return pGeometry ? pGeometry->Clone() : nullptr;
}

CElemGeometry* CElementManager::CreateGeometry(int nType)
{
    switch (nType) {
    case CTvElement::GeoPoint:
        return new CGeoPoint;
    case CTvElement::GeoLine:
        return new CGeoLine;
    case CTvElement::GeoRegion:
        return new CGeoRegion;
    case CTvElement::GeoText:
        return new CGeoText;
    case CTvElement::GeoCircle:
        return new CGeoCircle;
    case CTvElement::GeoEllipse:
        return new CGeoEllipse;
    case CTvElement::GeoObliqueEllipse:
        return new CGeoObliqueEllipse;
    case CTvElement::GeoArc:
        return new CGeoArc;
    case CTvElement::GeoEllipticArc:
        return new CGeoEllipticArc;
    case CTvElement::GeoLineM:
        return new CGeoLineM;
    case CTvElement::GeoPointZ:
        return new CGeoPointZ;
    case CTvElement::GeoCompound:
        return new CGeoCompound;
    default:
        return nullptr;
    }
}

CElemGeometry* CElementManager::CreateGeometryFromData(const BYTE* pData, long nSize)
{
    // Compounds nest through this function; a limit keeps a crafted byte
    // form from exhausting the stack.
    thread_local int depth = 0;
    // The outermost call sees 0, so 64 calls can be open on one thread and the next one gives
    // null, on which the enclosing compound's ReadPayload returns FALSE.
    if (depth >= 64)
        return nullptr;
    tv::ByteReader reader(pData, nSize);
    const int32_t type = reader.I32();
    if (!reader.Ok())
        return nullptr;
    std::unique_ptr<CElemGeometry> g(CreateGeometry(type));
    if (!g)
        return nullptr;
    ++depth;
    // SetData gets the bytes from the start again, type included, because the reader above only
    // peeked at the type. If it fails, the unique_ptr deletes the half-made object.
    const BOOL ok = g->SetData(pData, nSize);
    --depth;
    return ok ? g.release() : nullptr;
}
