// The dataset-info record: what a storage engine keeps about one dataset.
#pragma once

#include "afx/WinTypes.h"
#include "tvbase/Rect2D.h"

// A plain record of numbers: it holds no pointer and no text, so a byte copy
// of it (memcpy) is a valid copy, and so are the copy constructor and
// assignment.
//
// The setters store what they are given and nothing else; in particular
// none of them raises the modified flag, which its owner sets with
// SetModifiedFlag when it wants the record written back.
//
// Tolerances, in the units of the dataset's coordinates (small polygon in
// square units). SetToleranceToDefault sets them from the larger side S of
// the bounds (S = 1 when the bounds have no extent):
//   fuzzy          S / 1 000 000
//   node snap      S / 10 000
//   dangle         S / 10 000
//   grain          S / 1 000
//   small polygon  (S / 10 000)^2
// A newly made record has empty tolerances (all 0), so that its owner sets
// the defaults once the bounds are known.
class CElemDatasetInfo {
public:
    // Dataset type codes. Codes below 81 and from 100 on are vector kinds;
    // 81 to 99 are raster kinds.
    enum Type {
        Tabular = 0,
        Point = 1,
        Line = 3,
        Network = 4,
        Region = 5,
        Parcel = 6,
        Text = 7,
        Traverse = 33,
        LineM = 35,
        Image = 81,
        MrSID = 82,   // link to an external image
        Grid = 83,
        DEM = 84,
        ECW = 85,     // link to an external image
        PointZ = 101,
        LineZ = 103,
        RegionZ = 105,
        TextZ = 107,
        PointGL = 137,
        TIN = 139,
        CAD = 149,
    };

    // Defaults: type Tabular; null bounds and indexed bounds; Z range 0 to 0,
    // marked not valid; counts 0; next ID 1; no options; no style; charset
    // 134 (GB2312); encoding 0 (none); not zipped; no pyramids; empty
    // tolerances; not modified.
    CElemDatasetInfo() = default;

    Type GetType() const { return m_nType; }
    void SetType(Type nType) { m_nType = nType; }

    CRect2D GetBounds() const { return m_rcBounds; }
    void SetBounds(const CRect2D& rc) { m_rcBounds = rc; }
    // The bounds the spatial index was built for.
    CRect2D GetIndexedBounds() const { return m_rcIndexedBounds; }
    void SetIndexedBounds(const CRect2D& rc) { m_rcIndexedBounds = rc; }

    double GetMinZ() const { return m_dMinZ; }
    void SetMinZ(double d) { m_dMinZ = d; }
    double GetMaxZ() const { return m_dMaxZ; }
    void SetMaxZ(double d) { m_dMaxZ = d; }
    // Whether the Z range holds the true extremes of the values.
    int IsValidExtremum() const { return m_bExtremumValid; }
    void SetExtremumValid(int bValid) { m_bExtremumValid = bValid ? 1 : 0; }

    // Number of elements (geometries) and of records.
    long GetElementCount() const { return m_lElementCount; }
    void SetElementCount(long n) { m_lElementCount = n; }
    long GetRecordCount() const { return m_lRecordCount; }
    void SetRecordCount(long n) { m_lRecordCount = n; }
    // The ID that the next new record gets.
    long GetNextID() const { return m_lNextID; }
    void SetNextID(long n) { m_lNextID = n; }

    // Option bits. SetOptions adds the given bits to those already set;
    // UnRegisterOption clears them (always 1). HasFlag is 1 when every bit of
    // nFlags is set.
    unsigned long GetOptions() const { return m_nOptions; }
    void SetOptions(unsigned long nOptions) { m_nOptions |= nOptions; }
    int UnRegisterOption(unsigned long nOptions)
    {
        m_nOptions &= ~nOptions;
        return 1;
    }
    int HasFlag(unsigned long nFlags) const { return (m_nOptions & nFlags) == nFlags ? 1 : 0; }

    // Whether the records carry styles.
    int HasStyle() const { return m_bStyle; }
    void SetStyleFlag(int bStyle) { m_bStyle = bStyle ? 1 : 0; }

    unsigned char GetCharset() const { return m_nCharset; }
    void SetCharset(unsigned char nCharset) { m_nCharset = nCharset; }

    // The storage encoding of raster blocks (the codes of the block codec).
    int GetEncType() const { return m_nEncType; }
    void SetEncType(int nEncType) { m_nEncType = nEncType; }

    int IsZipped() const { return m_bZipped; }
    void SetZippedFlag(int bZipped) { m_bZipped = bZipped ? 1 : 0; }
    // Whether the pyramid levels of a raster are built.
    int HasPyramid() const { return m_bPyramid; }
    void SetPyramidFlag(int bPyramid) { m_bPyramid = bPyramid ? 1 : 0; }

    // Tolerances. A setter stores a value of 0 or more and returns the
    // tolerance now held; a negative value or NaN changes nothing.
    double GetToleranceFuzzy() const { return m_dTolFuzzy; }
    double SetToleranceFuzzy(double d) { return SetTolerance(m_dTolFuzzy, d); }
    double GetToleranceDangle() const { return m_dTolDangle; }
    double SetToleranceDangle(double d) { return SetTolerance(m_dTolDangle, d); }
    double GetToleranceNodeSnap() const { return m_dTolNodeSnap; }
    double SetToleranceNodeSnap(double d) { return SetTolerance(m_dTolNodeSnap, d); }
    double GetToleranceSmallPolygon() const { return m_dTolSmallPolygon; }
    double SetToleranceSmallPolygon(double d) { return SetTolerance(m_dTolSmallPolygon, d); }
    double GetToleranceGrain() const { return m_dTolGrain; }
    double SetToleranceGrain(double d) { return SetTolerance(m_dTolGrain, d); }
    // Sets the five tolerances to their defaults for the current bounds.
    void SetToleranceToDefault();
    // Sets the five tolerances to 0.
    void EmptyTolerance();
    // 1 when all five tolerances are below 1e-10.
    int IsToleranceEmpty() const;

    int IsModified() const { return m_bModified; }
    void SetModifiedFlag(int bModified) { m_bModified = bModified ? 1 : 0; }

private:
    static double SetTolerance(double& dTolerance, double d)
    {
        if (d >= 0.0)
            dTolerance = d;
        return dTolerance;
    }

    Type m_nType = Tabular;
    CRect2D m_rcBounds;
    CRect2D m_rcIndexedBounds;
    double m_dMinZ = 0.0;
    double m_dMaxZ = 0.0;
    int m_bExtremumValid = 0;
    long m_lElementCount = 0;
    long m_lRecordCount = 0;
    long m_lNextID = 1;
    unsigned long m_nOptions = 0;
    int m_bStyle = 0;
    unsigned char m_nCharset = 134;
    int m_nEncType = 0;
    int m_bZipped = 0;
    int m_bPyramid = 0;
    double m_dTolFuzzy = 0.0;
    double m_dTolDangle = 0.0;
    double m_dTolNodeSnap = 0.0;
    double m_dTolSmallPolygon = 0.0;
    double m_dTolGrain = 0.0;
    int m_bModified = 0;
};
