// The projection record that a storage engine keeps with a data source.
#pragma once

#include "afx/WinTypes.h"
#include "tvproj/TvPJCoordSys.h"

// Holds a copy of a coordinate system. Storing one (assignment or
// SetCoordSys) raises the modified flag; the engine clears it once it has
// written the record (for instance as CTvPJCoordSys::ToXML).
class CElemProjectionInfo {
public:
    // Defaults: a default coordinate system (planar, metres); not modified.
    CElemProjectionInfo() = default;

    CElemProjectionInfo& operator=(const CTvPJCoordSys& coordSys)
    {
        SetCoordSys(coordSys);
        return *this;
    }

    void SetCoordSys(const CTvPJCoordSys& coordSys);
    const CTvPJCoordSys& GetCoordSys() const { return m_coordSys; }

    int IsModified() const { return m_bModified; }
    void SetModifiedFlag(int bModified) { m_bModified = bModified ? 1 : 0; }

private:
    CTvPJCoordSys m_coordSys;
    int m_bModified = 0;
};
