// The data-source info record: what a storage engine keeps about one data
// source besides its datasets.
#pragma once

#include "afx/AfxString.h"
#include "afx/WinTypes.h"

// Every setter stores its value and raises the modified flag, so that the
// engine writes the record back; the engine clears the flag with
// SetModifiedFlag(0) once it has.
//
// Units are unit codes in tenths of a millimetre per unit (10000 is the
// metre); a geographic data source has coordinate unit 0. The
// coordinate-system kind is that of CTvPJCoordSys::GetType: 0 planar,
// 1 geographic, -1 projected.
class CElemDataSourceInfo {
public:
    // Defaults: description ""; distance and coordinate unit 10000 (the
    // metre); coordinate-system kind 0 (planar), as a default coordinate
    // system; version 0; projection text ""; not modified.
    CElemDataSourceInfo() = default;

    CString GetDescription() const { return m_strDescription; }
    void SetDescription(const CString& str);

    long GetDistanceUnit() const { return m_lDistanceUnit; }
    void SetDistanceUnit(long nUnit);
    long GetCoordinateUnit() const { return m_lCoordinateUnit; }
    void SetCoordinateUnit(long nUnit);

    long GetCoordinateSystem() const { return m_lCoordinateSystem; }
    void SetCoordinateSystem(long nKind);

    // The data version of the store.
    long GetVersion() const { return m_lVersion; }
    void SetVersion(long nVersion);

    CString GetProjectionString() const { return m_strProjection; }
    void SetProjectionString(const CString& str);

    int IsModified() const { return m_bModified; }
    void SetModifiedFlag(int bModified) { m_bModified = bModified ? 1 : 0; }

private:
    CString m_strDescription;
    long m_lDistanceUnit = 10000;
    long m_lCoordinateUnit = 10000;
    long m_lCoordinateSystem = 0;
    long m_lVersion = 0;
    CString m_strProjection;
    int m_bModified = 0;
};
