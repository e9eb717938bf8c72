// Buffers: the area within a distance of a geometry.
#pragma once

#include "afx/WinTypes.h"

class CElemGeometry;
class CGeoRegion;

class CTvBuffer {
public:
    CTvBuffer() = default;

    // The buffer distance (negative shrinks a region) and the number of
    // segments that approximate a quarter circle at round corners and ends
    // (below 1: 8).
    void SetParam(double dDistance, long nSegments);
    double GetDistance() const { return m_dDistance; }
    long GetSegments() const { return m_nSegments; }

    // The buffer of a geometry of any kind into result (which keeps its ID
    // and style). TRUE when an area results; FALSE when none does (result
    // empty) or the buffer cannot be computed (result unchanged).
    BOOL CreateBuffer(const CElemGeometry& source, CGeoRegion& result) const;

private:
    double m_dDistance = 0.0;
    long m_nSegments = 8;
};
