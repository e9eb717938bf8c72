// Base of every element of the geometry library: geometries and the stored
// description records. An element knows whether it was changed since it was
// last stored and can write itself to, and read itself from, a byte form.
#pragma once

#include "afx/WinTypes.h"

class CTvElement {
public:
    // Element type codes that geometries report (CElemGeometry::GetType).
    enum Type : int {
        GeoUnknown = 0,
        GeoPoint = 1,
        GeoLine = 3,
        GeoRegion = 5,
        GeoText = 7,
        GeoCircle = 15,
        GeoEllipse = 19,
        GeoObliqueEllipse = 20,
        GeoArc = 24,
        GeoEllipticArc = 25,
        GeoLineM = 35,
        GeoPointZ = 101,
        GeoCompound = 1000
    };

    CTvElement() = default;
    virtual ~CTvElement() = default;

    // The modified flag is the owner's: the element sets it only when told.
    BOOL IsModified() const { return m_bModified; }
    void SetModifiedFlag(BOOL bModified = TRUE) { m_bModified = bModified ? TRUE : FALSE; }

    // Number of bytes of the element's stored form.
    virtual long GetSize() const = 0;
    // Writes the stored form into a buffer of at least GetSize() bytes.
    // FALSE when the buffer is null or too small.
    virtual BOOL GetData(BYTE* pBuffer, long nBufferSize) const = 0;
    // Replaces the element by the one a stored form describes. FALSE when
    // the bytes do not describe an element of this kind; the element is
    // then unchanged.
    virtual BOOL SetData(const BYTE* pData, long nSize) = 0;

protected:
    CTvElement(const CTvElement&) = default;
    CTvElement& operator=(const CTvElement&) = default;

private:
    BOOL m_bModified = FALSE;
};
