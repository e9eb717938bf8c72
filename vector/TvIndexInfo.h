// Spatial-index and attribute-index descriptions of a vector dataset.
#pragma once

#include "afx/AfxString.h"
#include "afx/Collections.h"
#include "tvbase/Point2D.h"

// The parameters of a spatial index, copied by value. nType is a
// CDatasetVector::IndexType; which fields count depends on it:
//   itRTree (2): nLevel, the node-size number of the R-tree;
//   itQuadTree (3): nLevel, the number of levels;
//   itTile (4): dTileWidth, dTileHeight;
//   itMultiLevelGrid (5): pntCenter, dGridSize1 to dGridSize3 (0 = no level).
// strText1, strText2, dExtraParam and nExtraParam are the engines'.
struct TvSpatialIndexInfo {
    long nType = 0;
    long nLevel = 0;
    CString strText1;
    CString strText2;
    double dTileWidth = 0.0;
    double dTileHeight = 0.0;
    CPoint2D pntCenter;
    double dGridSize1 = 0.0;
    double dGridSize2 = 0.0;
    double dGridSize3 = 0.0;
    double dExtraParam = 1.0;
    long nExtraParam = 1;
};

// An attribute index: its name and the fields it covers. Engines fill these
// records; the library copies and searches them.
class CTvIndexInfo {
public:
    CTvIndexInfo() = default;
    CTvIndexInfo(const CTvIndexInfo& other) { *this = other; }
    CTvIndexInfo& operator=(const CTvIndexInfo& other)
    {
        if (this != &other) {
            m_lValue1 = other.m_lValue1;
            m_lValue2 = other.m_lValue2;
            m_strText = other.m_strText;
            m_strName = other.m_strName;
            m_aFields.Copy(other.m_aFields);
        }
        return *this;
    }
    virtual ~CTvIndexInfo() = default;

    long m_lValue1 = 0;  // engines'
    long m_lValue2 = 0;  // engines'
    CString m_strText;   // engines'
    CString m_strName;
    CStringArray m_aFields;
};
