// What the margin tests share: access to the generator's private members,
// coordinate systems, and a reference-engine data source to write into.
#pragma once

#include "margin/TvMapMargin.h"
#include "support/TvTestEngine.h"
#include "support/TvTestSupport.h"
#include "tvgeom/tvgeom.h"
#include "tvproj/tvproj.h"

#include <functional>
#include <memory>
#include <vector>

namespace tvtest {

class MarginAccess {
public:
    static CString NameFromPos(CTvMapMargin& m, double x, double y) { return m.GetBreadthNameFromPos(x, y); }
    static CString ScaleFlag(const CTvMapMargin& m, long n) { return m.GetScaleFlag(n); }
    static long ScaleFromFlag(const CTvMapMargin& m, char c) { return m.GetScaleTypeFromFlag(c); }
    static void MakeDefaultPJCoordSys(CTvMapMargin& m, CTvDataSource* ds) { m.MakeDefaultPJCoordSys(ds); }
    static void MakeDefaultKMGridDist(CTvMapMargin& m) { m.MakeDefaultKMGridDist(); }
    static void MakeDefaultElevInterval(CTvMapMargin& m) { m.MakeDefaultElevInterval(); }
    static void MakeDefaultSegmentCount(CTvMapMargin& m) { m.MakeDefaultSegmentCount(); }
    static int ConvertBLSize(CTvMapMargin& m, const CPoint2D& p, CSize2D& s) { return m.ConvertBLSize(p, s); }
    static int Rectify(CTvMapMargin& m, CDatasetVector* ds) { return m.RectifyPJCoordinate(ds); }
    static const CTvPJCoordSys& CoordSys(const CTvMapMargin& m) { return m.m_PJCoordSys; }
    static unsigned ShowFlags(const CTvMapMargin& m) { return m.m_nShowFlags; }
    static int InBox(CTvMapMargin& m, CGeoLine& line) { return m.GenerateInBox(line); }
    static int OutBox(CTvMapMargin& m, CGeoLine& line, double d) { return m.GenerateOutBox(line, d); }
    static int OutBand(CTvMapMargin& m, CGeoRegion& r, double d, double w) { return m.GenerateOutBox(r, d, w); }
    static int CrossGrid(CTvMapMargin& m, CTvRecordset* rs, double arm) { return m.GenerateCrossKMGrid(rs, arm); }
    static int KMGrid(CTvMapMargin& m, CTvRecordset* rs, double ts, double margin, double offset)
    {
        return m.GenerateKMGrid(rs, ts, margin, offset);
    }
    static int NeighborGrid(CTvMapMargin& m, CTvRecordset* rs, double dist, double ts, double gap)
    {
        return m.GenerateNeighborKMGrid(rs, dist, ts, gap);
    }
    static int BLGrid(CTvMapMargin& m, CTvRecordset* rs, double lon, double lat)
    {
        return m.GenerateBLGrid(rs, lon, lat);
    }
    static int Text(CTvMapMargin& m, CTvRecordset* rs, int anchor, double dx, double dy, const CString& text,
                    double width, double height, const CString& font, unsigned long color, long angle,
                    unsigned align, int bold, int shiftLeft)
    {
        return m.GenerateText(rs, anchor, dx, dy, text, width, height, font, color, angle, align, bold, shiftLeft);
    }
    static int NeighborTable(CTvMapMargin& m, CTvRecordset* rs, const CPoint2D& corner, double dx, double dy,
                             double cw, double ch, const CString& font, double ts)
    {
        return m.GenerateNeighborTable(rs, corner, dx, dy, cw, ch, font, ts);
    }
    static int NeighborName(CTvMapMargin& m, CTvRecordset* rs, double ts, double dist, double adjust)
    {
        return m.GenerateNeighborName(rs, ts, dist, adjust);
    }
    static int StripText(CTvMapMargin& m, CTvRecordset* rs, const CPoint2D& c, double w, double h,
                         const CString& text)
    {
        return m.GenerateStripText(rs, c, w, h, text);
    }
    static int SlopeRuler(CTvMapMargin& m, CTvRecordset* rs, double dx, double dy, double note, double label)
    {
        return m.GenerateSlopeRuler(rs, dx, dy, note, label);
    }
    static int SlopeRuler(CTvMapMargin& m, CTvRecordset* rs, double dx, double dy, double note, double label,
                          const CPoint2D& base, double sx, double sy, int n)
    {
        return m.GenerateSlopeRuler(rs, dx, dy, note, label, base, sx, sy, n);
    }
    static int ThreeNorth(CTvMapMargin& m, CTvRecordset* rs, double am, double ag, double dx, double dy,
                          double spread, double length, double ts)
    {
        return m.GenerateThreeNorthGraph(rs, am, ag, dx, dy, spread, length, ts);
    }
    static int Arrow(CTvMapMargin& m, CGeoCompound* c, const CPoint2D& tip, const CPoint2D& tail, double a)
    {
        return m.GenerateArrow(c, tip, tail, a);
    }
};

// Coordinate systems.
CTvPJCoordSys Geographic(long gcs);
CTvPJCoordSys Planar(long units);
// Gauss-Kruger on the geographic system gcs with this central meridian and
// false easting (metres), in the given unit.
CTvPJCoordSys GaussKruger(long gcs, double meridian, double falseEasting, long units = 10000);

// An open in-memory data source of the reference engine in a given system.
class MarginSource {
public:
    MarginSource() : m_engine(CTvDataSourceStorage::ekQDB, false) {}
    explicit MarginSource(const CTvPJCoordSys& cs) : MarginSource() { SetProjection(cs); }
    CTvSqliteDataSource* operator->() const { return m_engine.Source(); }
    CTvSqliteDataSource* Get() const { return m_engine.Source(); }
    TestEngine& Engine() { return m_engine; }
    void SetProjection(const CTvPJCoordSys& cs) { m_engine->SetProjection(cs); }

private:
    TestEngine m_engine;
};

using Geometries = std::vector<std::unique_ptr<CElemGeometry>>;

// Every geometry of a dataset, in record order.
Geometries ReadAll(CDatasetVector* pDataset);
// Runs a writer on a recordset over a new CAD dataset of the source and
// answers what it wrote; *pResult receives the writer's answer.
Geometries RunWriter(MarginSource& src, const std::function<int(CTvRecordset*)>& writer, int* pResult);

// The texts among geometries, and the lines.
std::vector<const CGeoText*> Texts(const Geometries& g);
std::vector<const CGeoLine*> Lines(const Geometries& g);
CString TextOf(const CGeoText* t);

// Sets or clears every show flag.
void SetAllFlags(CTvMapMargin& m, int b);
// Generates the sheet of a scale at a south-west corner (new-standard
// numbers) into the source under a fresh name and reads it back.
Geometries Sheet(MarginSource& src, CTvMapMargin& m, long scale, const CPoint2D& sw);
// Record i as a text, or null.
const CGeoText* AsText(const Geometries& g, size_t i);
// The first text record of this text, or null.
const CGeoText* Find(const Geometries& g, const CString& s);
// The first compound record holding a text of this text, or null.
const CGeoCompound* CompoundWith(const Geometries& g, const CString& s);

}  // namespace tvtest
