// Conversion of coordinates between two coordinate systems.
#pragma once

#include "afx/WinTypes.h"
#include "tvbase/Point2D.h"
#include "tvproj/TvPJCoordSys.h"

#include <memory>

namespace tv {
class PJHandle;
}

// Converts points from a source to a destination coordinate system:
//   - planar to planar: the coordinates are scaled from the source's unit to
//     the destination's;
//   - geographic or projected to geographic or projected: the source's
//     inverse projection, then, when the two geographic systems differ, the
//     datum transformation that PROJ's database gives for the area of the
//     point (none where it knows none), then the destination's projection;
//   - planar to an earth-referenced system or back: not possible (IsValid 0).
// The translator keeps copies of both systems. The conversion is prepared
// by Create, or by the first call that needs it, and again after either
// system is replaced. One object is used by one thread at a time.
class CTvPJTranslator {
public:
    CTvPJTranslator();
    CTvPJTranslator(const CTvPJTranslator& other);
    CTvPJTranslator& operator=(const CTvPJTranslator& other);
    virtual ~CTvPJTranslator();

    // Takes copies of both systems; TRUE when points can be converted
    // between them (the systems are kept either way).
    BOOL Set(const CTvPJCoordSys& src, const CTvPJCoordSys& des);
    void SetPJCoordSysSrc(const CTvPJCoordSys& src);
    void SetPJCoordSysDes(const CTvPJCoordSys& des);
    const CTvPJCoordSys& GetPJCoordSysSrc() const { return m_src; }
    const CTvPJCoordSys& GetPJCoordSysDes() const { return m_des; }

    // Prepares the conversion; TRUE when points can be converted.
    BOOL Create();
    // Set, then Create.
    BOOL Create(const CTvPJCoordSys& src, const CTvPJCoordSys& des);
    // The same answer as Create, preparing the conversion when needed.
    BOOL IsValid() const;

    // Converts points in place from the source system to the destination
    // system (bInverse 0) or back (non-zero). FALSE when a point fails.
    // Every point that can be converted is; a point that cannot keeps its
    // coordinates. FALSE and nothing changed when the translator is not
    // valid, or for a null array or a negative count.
    BOOL Convert(CPoint2D* pPoints, long nCount, int bInverse = 0) const;

private:
    enum Mode { modeNone, modeScale, modeEarth };

    bool Prepare() const;
    void ResetConversion();
    bool ConvertPoint(double& x, double& y, bool bInverse) const;

    CTvPJCoordSys m_src;
    CTvPJCoordSys m_des;

    // Prepared state: m_nPrepared 0 not tried, 1 ready, -1 not possible.
    mutable int m_nPrepared;
    mutable Mode m_mode;
    mutable std::unique_ptr<tv::PJHandle> m_pDatum;  // null when the datums agree
};
