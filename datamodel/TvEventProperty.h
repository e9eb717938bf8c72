// Description of a route event table: a tabular dataset whose records locate
// points (event type 1) or stretches (event type 2) along routes by measures.
//
// The library reads only the event type and the measure fields; the other
// texts and numbers are carried for clients and engines, copied and (most of
// the texts) compared.
#pragma once

#include "afx/AfxString.h"

class CTvEventProperty {
public:
    CTvEventProperty() = default;
    CTvEventProperty(const CTvEventProperty& other) = default;
    CTvEventProperty& operator=(const CTvEventProperty& other) = default;
    ~CTvEventProperty() = default;

    // 1 when both describe the same event table, texts compared without
    // regard to case: event type and m_strProp7, m_strProp1, the measure
    // field(s) of the event type, then m_strProp2 to m_strProp5. Event types
    // other than 1 and 2 are never equal. m_strProp6, m_nProp1 and m_nProp2
    // are not compared.
    int operator==(const CTvEventProperty& other) const;
    int operator!=(const CTvEventProperty& other) const { return *this == other ? 0 : 1; }

    CString m_strProp1;
    int m_nEventType = 1;           // 1 point events, 2 line events
    CString m_strFromMeasureField;  // line events: measure where a stretch begins
    CString m_strToMeasureField;    // line events: measure where a stretch ends
    CString m_strMeasureField;      // point events: measure of the point
    int m_nProp1 = 10000;
    CString m_strProp2;
    int m_nProp2 = 0;
    CString m_strProp3;
    CString m_strProp4;
    CString m_strProp5;
    CString m_strProp6;
    CString m_strProp7;
};
