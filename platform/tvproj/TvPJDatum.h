// The geodetic datum of a geographic coordinate system.
#pragma once

#include "afx/AfxString.h"
#include "afx/WinTypes.h"
#include "tvproj/TvPJSpheroid.h"

// Datum codes (EPSG): 6214 Beijing 1954, 6326 WGS 1984, 1043 China 2000
// (CGCS2000), 6610 Xian 1980. A default-constructed datum is WGS 1984.
class CTvPJDatum {
public:
    CTvPJDatum();

    // TRUE and the datum of that code with its spheroid; FALSE, unchanged,
    // for an unknown code.
    BOOL Set(long nType);

    long GetType() const { return m_nType; }
    CString GetName() const;
    CTvPJSpheroid GetSpheroid() const;

private:
    long m_nType;
};
