// A colour ramp: an ordered list of colours spread evenly over 0 .. 1.
//
// Colours are COLORREF values (red in byte 0). A position between two
// neighbouring colours blends them linearly, channel by channel.
#pragma once

#include "afx/afx.h"

class CTvColorsetEx {
public:
    CTvColorsetEx() = default;
    virtual ~CTvColorsetEx() = default;
    CTvColorsetEx(const CTvColorsetEx&) = default;
    CTvColorsetEx& operator=(const CTvColorsetEx&) = default;

    int GetSize() const { return m_aColors.GetSize(); }
    virtual BOOL IsEmpty() const { return m_aColors.IsEmpty(); }
    // Sizes the list; new colours are black.
    void SetSize(int nCount) { m_aColors.SetSize(nCount); }
    void RemoveAll() { m_aColors.RemoveAll(); }
    // Appends a colour; returns its index.
    int Add(COLORREF clr) { return m_aColors.Add(clr); }

    // Colour i; 0 for an index outside the list.
    COLORREF GetColorAt(int i) const;
    // Sets colour i; FALSE for an index outside the list.
    BOOL SetColor(int i, COLORREF clr);

    // The colour at position t of the ramp: t <= 0 (and NaN) gives the
    // first colour, t >= 1 the last, and a ramp of one colour that colour.
    // Byte 3 of the result is 0. An empty ramp gives 0.
    COLORREF GetRampColor(double t) const;

    BOOL operator==(const CTvColorsetEx& other) const;
    BOOL operator!=(const CTvColorsetEx& other) const { return !(*this == other); }

protected:
    CArray<COLORREF, COLORREF> m_aColors;
};
