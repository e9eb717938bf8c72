// Inputs and output checks that the overlay benchmarks share: random
// hexagons, grids and polylines; an operand held as a dataset of the
// reference engine, an OGR memory layer and GEOS geometries; a GEOS index of
// an operand; record counts and total area or length of a result; the
// timing of GDAL's layer overlays.
// The bodies are in bench/support/OverlayBench.cpp (library tvbenchsupport).
#pragma once

#include "afx/Wnd.h"
#include "engines/sqlite/tvsqlite.h"
#include "tvgeom/tvgeom.h"
#include "vector/DatasetVector.h"

#include <benchmark/benchmark.h>
#include <geos_c.h>
#include <ogrsf_frmts.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace ovbench {

using Ring = std::vector<CPoint2D>;

// ---------------------------------------------------------------------------
// Inputs
// ---------------------------------------------------------------------------
Ring Hexagon(double cx, double cy, double r, double turn);

// n hexagons of circumradius r in [0, extent]^2 whose circumcircles do not
// meet, so that no two overlap.
std::vector<Ring> Hexagons(int n, double r, double extent, unsigned seed);

std::vector<Ring> Grid(int n);

std::vector<Ring> Polylines(int n, double extent, unsigned seed);

std::vector<CPoint2D> Points(int n, double extent, unsigned seed);

enum class Kind { Region, Line, Point };

// One operand, held three ways: a dataset of the reference engine, an OGR
// memory layer, and GEOS geometries.
struct Operand {
    Kind kind;
    std::vector<Ring> rings;  // regions and lines
    std::vector<CPoint2D> points;
    CDatasetVector* dataset = nullptr;
    std::unique_ptr<GDALDataset> gdal;
    OGRLayer* layer = nullptr;
    std::vector<GEOSGeometry*> geos;
    size_t Count() const { return kind == Kind::Point ? points.size() : rings.size(); }
};

GEOSContextHandle_t Geos();

CTvSqliteDataSource& Source();

// A file data source of the reference engine and a GeoPackage, side by side
// in a temporary folder made on first use and removed at exit, for the rows
// that read and write files.
struct FileStores {
    std::string dir;
    std::unique_ptr<CTvSqliteDataSource> tv;
    std::unique_ptr<GDALDataset> gpkg;
};

FileStores& Files();

GEOSGeometry* GeosOf(Kind kind, const Ring& ring);

std::unique_ptr<CElemGeometry> TvOf(Kind kind, const Ring& ring);

OGRGeometry* OgrOf(Kind kind, const Ring& ring);

// The operand in all three forms; the dataset gets a text field (sources) or
// a long field (region operands) filled for every record. By default the
// dataset lies in the in-memory data source Source() and the layer in an OGR
// memory data source of its own; pTv and pGpkg put them into a file data
// source and a GeoPackage instead (each written in one transaction).
Operand* MakeOperand(const std::string& name, Kind kind, std::vector<Ring> rings, std::vector<CPoint2D> points,
                     bool bSource, CTvSqliteDataSource* pTv = nullptr, GDALDataset* pGpkg = nullptr);

// An STRtree of GEOS geometries (node capacity 10), each optionally
// prepared: how the GEOS rows of the overlay benchmarks find the pieces of
// an operand that meet a geometry.
class GeosIndex {
public:
    GeosIndex(const std::vector<GEOSGeometry*>& geoms, bool bPrepare);
    ~GeosIndex();
    GeosIndex(const GeosIndex&) = delete;
    GeosIndex& operator=(const GeosIndex&) = delete;
    // The positions of the geometries whose envelopes meet g's, ascending.
    void Candidates(const GEOSGeometry* g, std::vector<size_t>& out) const;
    // The prepared geometry at a position (when prepared).
    const GEOSPreparedGeometry* Prepared(size_t i) const { return m_prepared[i]; }

private:
    GEOSSTRtree* m_tree;
    std::vector<const GEOSPreparedGeometry*> m_prepared;
};

// ---------------------------------------------------------------------------
// Output checks
// ---------------------------------------------------------------------------
struct Output {
    long records = 0;
    double measure = 0.0;  // area of regions, length of lines
};

double GeosMeasure(const GEOSGeometry* g);

bool Matches(const Output& got, const Output& ref, std::string& why);

Output Measure(OGRLayer* layer);

Output MeasureDataset(CDatasetVector* ds);

// ---------------------------------------------------------------------------
// The GDAL rows
// ---------------------------------------------------------------------------
// An overlay method of OGRLayer (Intersection, Identity, Clip, Erase, Union).
using OgrOverlay = OGRErr (OGRLayer::*)(OGRLayer*, OGRLayer*, char**, GDALProgressFunc, void*);

// Times (src->*method)(ops, result) once per iteration, lower-dimension
// pieces and failures skipped, into a new result layer made outside the
// timing: in a memory data source of its own or, with pGpkg, in that
// GeoPackage inside one transaction, its spatial index built inside the
// clock on the calling thread (the layer removed after). The output of
// the last iteration; a failure ends the row ("GDAL failed").
Output TimeOgrOverlay(benchmark::State& state, OGRLayer* src, OGRLayer* ops, OgrOverlay method,
                      GDALDataset* pGpkg = nullptr);

}  // namespace ovbench
