// The parameters of a projection.
#pragma once

// A plain record. Angles are in degrees, false easting and northing in
// metres. A projection reads only the members it needs: Gauss-Kruger the
// central meridian, central parallel and scale factor; the conic projections
// the central meridian, central parallel and both standard parallels; every
// projection the false easting and northing.
class CTvPJParams {
public:
    CTvPJParams() = default;

    bool operator==(const CTvPJParams& other) const;
    bool operator!=(const CTvPJParams& other) const { return !(*this == other); }

    double m_dFalseEasting = 0.0;
    double m_dFalseNorthing = 0.0;
    double m_dCentralMeridian = 0.0;
    double m_dCentralParallel = 0.0;
    double m_dStandardParallel1 = 0.0;
    double m_dStandardParallel2 = 0.0;
    double m_dScaleFactor = 1.0;
};
