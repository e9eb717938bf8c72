// The colour set of grids and elevation models: it maps a grid value to a
// colour with two ramps split at a water level.
//
// The land ramp (the colour list this class inherits) runs from the water
// level up to the Z ceiling; the water ramp runs from the Z floor (its first
// colour, the deepest) up to the water level (its last colour). A value is
// coloured as follows, with lo and hi the smaller and larger of the floor
// and the ceiling:
//   - values below the water level, when the water ramp has colours and the
//     water level lies above lo: the water ramp at (z - lo) / (w - lo), w the
//     water level capped at hi;
//   - every other value: the land ramp at (z - b) / (hi - b), where b is
//     the capped water level when the water ramp takes part and lo
//     otherwise (position 0 when hi <= b);
//   - positions are clamped to 0 .. 1, so values outside the range take the
//     end colours, and NaN takes the first land colour.
// A set with only water colours uses the water ramp over lo .. hi. A set
// with no colours at all (as constructed) colours values with the ramps of
// CreateDefault over its own range.
#pragma once

#include "tvbase/TvColorsetEx.h"

class CTvTerrianColorset : public CTvColorsetEx {
public:
    // No colours; Z floor -11023, Z ceiling 8848.400390625, water level 0.
    CTvTerrianColorset();
    ~CTvTerrianColorset() override = default;
    CTvTerrianColorset(const CTvTerrianColorset&) = default;
    CTvTerrianColorset& operator=(const CTvTerrianColorset&) = default;

    // Replaces both ramps by the default terrain colours (water: deep to
    // shallow blue; land: greens, yellow, browns, snow white) and the range
    // by the defaults of the constructor.
    void CreateDefault();

    // The colour of a grid value (byte 3 is 0).
    COLORREF GetColor(double dValue) const;

    // TRUE when neither ramp has a colour.
    BOOL IsEmpty() const override;
    // Empties both ramps; the range stays.
    void RemoveAll();

    CTvColorsetEx& GetWaterColors() { return m_waterColors; }
    const CTvColorsetEx& GetWaterColors() const { return m_waterColors; }

    double GetZCeiling() const { return m_dZCeiling; }
    void SetZCeiling(double d) { m_dZCeiling = d; }
    double GetZFloor() const { return m_dZFloor; }
    void SetZFloor(double d) { m_dZFloor = d; }
    double GetWaterLevel() const { return m_dWaterLevel; }
    void SetWaterLevel(double d) { m_dWaterLevel = d; }

    BOOL operator==(const CTvTerrianColorset& other) const;
    BOOL operator!=(const CTvTerrianColorset& other) const { return !(*this == other); }

private:
    // The colour of a value with the given ramps over this set's range.
    COLORREF Colour(const CTvColorsetEx& land, const CTvColorsetEx& water, double dValue) const;

    CTvColorsetEx m_waterColors;
    double m_dZCeiling;
    double m_dZFloor;
    double m_dWaterLevel;
};
