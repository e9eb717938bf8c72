// The data source files that the sqlite_file target damages, kept as bytes
// and shared with the seed writer, which aims its edits at them:
//  - Template(): a small file written by the library (points, lines, regions
//    with a stored R-tree, and a table; fields Name, Value (long) and Score
//    (double); six records each);
//  - EventTemplate(): Template() with its table "Members" described as an
//    event table of line events (from Value to Score), so that the file
//    holds a stored event description;
//  - RasterTemplate(): rasters of every cell format, each of 20 x 17 cells
//    in blocks of 8, in one of the block encodings, with a pyramid level.
#pragma once

#include "datamodel/TvEventProperty.h"

#include "engines/sqlite/tvsqlite.h"
#include "raster/DatasetRaster.h"
#include "tvgeom/tvgeom.h"
#include "vector/DatasetVector.h"
#include "vector/TvDBRTree.h"

#include <algorithm>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>

namespace tvfuzz {

inline std::string Folder()
{
    static const std::string dir = [] {
        char t[] = "/tmp/tvfuzzXXXXXX";
        const char* d = mkdtemp(t);
        return std::string(d ? d : "/tmp");
    }();
    return dir;
}

inline void AddRecords(CDatasetVector* ds, int kind)
{
    ds->Open();
    CTvRecordset* rs = ds->Query(CTvQueryDef());
    if (!rs)
        return;
    for (int i = 1; i <= 6; ++i) {
        std::unique_ptr<CElemGeometry> g;
        if (kind == 0) {
            g.reset(new CGeoPoint(CPoint2D(i, i)));
        } else if (kind == 1) {
            const CPoint2D pts[3] = {{0, double(i)}, {double(i), double(i)}, {double(i), 0}};
            auto* line = new CGeoLine();
            line->MakePolyline(pts, 3);
            g.reset(line);
        } else if (kind == 2) {
            auto* r = new CGeoRegion();
            r->MakeRectRegion(CRect2D(i, i + 2.0, i + 2.0, i), 1, 0);
            g.reset(r);
        }
        if (rs->AddNew(g.get(), 0) < 0)
            break;
        CString name;
        name.Format("R%d", i);
        rs->SetFieldValue("Name", COleVariant(name));
        rs->SetFieldValue("Value", COleVariant(static_cast<long>(i * 7)));
        rs->SetFieldValue("Score", COleVariant(i * 0.25));
        rs->Update();
    }
    ds->ReleaseRecordset(rs);
}

// A packed R-tree over the records' bounds, its leaf blocks and its trunk
// kept by the dataset.
inline void StorePackedTree(CDatasetVector* ds)
{
    const CRect2D bounds = ds->GetBounds();
    const double unit = std::max(bounds.Width(), bounds.Height()) / 4294967295.0;
    auto toUnit = [unit](double d) { return static_cast<uint32_t>(std::max(0.0, d / unit)); };
    CArray<CTvDBRTreeNodeItem, CTvDBRTreeNodeItem&> items;
    CTvRecordset* rs = ds->Query(CTvQueryDef());
    if (!rs || !(unit > 0))
        return;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        CElemGeometry* g = nullptr;
        if (rs->GetGeometry(g) && g) {
            const CRect2D rc = g->GetBounds();
            CTvDBRTreeNodeItem item(rs->GetID(), CDWRect(toUnit(rc.left - bounds.left), toUnit(rc.top - bounds.bottom),
                                                        toUnit(rc.right - bounds.left),
                                                        toUnit(rc.bottom - bounds.bottom)));
            items.Add(item);
        }
        delete g;
    }
    ds->ReleaseRecordset(rs);
    CTvDBRTree tree;
    tree.SetVector(ds);
    // Each object twenty times, so that the leaves (at most 50 objects)
    // have a trunk above them.
    const int n = items.GetSize();
    for (int copy = 1; copy < 20; ++copy) {
        for (int i = 0; i < n; ++i) {
            CTvDBRTreeNodeItem item = items[i];
            items.Add(item);
        }
    }
    CTvByteArrayEx trunk;
    if (tree.Create(&items, bounds, 1, true) && tree.Store(trunk))
        ds->StoreRTreeTrunk(static_cast<unsigned long>(trunk.GetSize()), trunk.GetData());
}

// The bytes of a small file the library wrote.
inline const std::string& Template()
{
    static const std::string bytes = [] {
        const std::string path = Folder() + "/template.tvdb";
        std::remove(path.c_str());
        {
            CTvSqliteDataSource src;
            if (!src.Create(path.c_str(), 0, CString()))
                return std::string();
            const CElemDatasetInfo::Type kinds[4] = {CElemDatasetInfo::Point, CElemDatasetInfo::Line,
                                                     CElemDatasetInfo::Region, CElemDatasetInfo::Tabular};
            const char* names[4] = {"Points", "Lines", "Regions", "Members"};
            for (int k = 0; k < 4; ++k) {
                CDatasetVector* ds = src.CreateDatasetVector(names[k], kinds[k], 0, CRect2D(0, 10, 10, 0));
                if (!ds)
                    continue;
                ds->CreateField("Name", dbText, 20, 0);
                ds->CreateField("Value", dbLong, 4, 0);
                ds->CreateField("Score", dbDouble, 8, 0);
                AddRecords(ds, k);
                if (k == 2) {
                    TvSpatialIndexInfo rtree;
                    rtree.nType = CDatasetVector::itRTree;
                    rtree.nLevel = 1;
                    ds->BuildSpatialIndex(rtree);
                    StorePackedTree(ds);
                }
            }
            src.Close();
        }
        std::ifstream in(path, std::ios::binary);
        std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::remove(path.c_str());
        return b;
    }();
    return bytes;
}

// The bytes of a file at path, which is then removed.
inline std::string TakeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    std::remove(path.c_str());
    return b;
}

// The bytes of Template() with "Members" made an event table.
inline const std::string& EventTemplate()
{
    static const std::string bytes = [] {
        const std::string path = Folder() + "/events.tvdb";
        {
            const std::string& t = Template();
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(t.data(), static_cast<std::streamsize>(t.size()));
        }
        {
            CTvSqliteDataSource src;
            if (!src.Open(path.c_str(), 0UL, CString()))
                return std::string();
            if (auto* ds = dynamic_cast<CDatasetVector*>(src.GetDataset("Members"))) {
                CTvEventProperty prop;
                prop.m_nEventType = 2;
                prop.m_strFromMeasureField = "Value";
                prop.m_strToMeasureField = "Score";
                prop.m_strProp1 = "route";
                ds->AddEvent(prop);
            }
            src.Close();
        }
        return TakeFile(path);
    }();
    return bytes;
}

// One raster of the raster template.
struct RasterKind {
    const char* name;
    CElemDatasetInfo::Type type;
    ImgPixelFormat format;
    CElemDataEnc::encType enc;
    bool zipped;
};

inline const RasterKind* RasterKinds(size_t& n)
{
    static const RasterKind kinds[] = {
        {"CellsBits", CElemDatasetInfo::Image, ipf1Bit, CElemDataEnc::encNone, false},
        {"CellsNibbles", CElemDatasetInfo::Image, ipf4Bit, CElemDataEnc::encZip, false},
        {"CellsGrey", CElemDatasetInfo::Image, ipf8Bit, CElemDataEnc::encPng, false},
        {"CellsShort", CElemDatasetInfo::Grid, ipf16Bit, CElemDataEnc::encGridInt, true},
        {"CellsColour", CElemDatasetInfo::Image, ipf24Bit, CElemDataEnc::encJpeg, false},
        {"CellsMini", CElemDatasetInfo::Image, ipf24Bit, CElemDataEnc::encMiniJpeg, false},
        {"CellsWide", CElemDatasetInfo::Image, ipf32Bit, CElemDataEnc::encNone, true},
        {"CellsLong", CElemDatasetInfo::Grid, ipfLong, CElemDataEnc::encGridDEM, false},
        {"CellsFloat", CElemDatasetInfo::Grid, ipfFloat, CElemDataEnc::encZip, false},
        {"CellsHeight", CElemDatasetInfo::DEM, ipfDouble, CElemDataEnc::encGridDEM, true},
    };
    n = sizeof kinds / sizeof kinds[0];
    return kinds;
}

inline const std::string& RasterTemplate()
{
    static const std::string bytes = [] {
        const std::string path = Folder() + "/rasters.tvdb";
        std::remove(path.c_str());
        {
            CTvSqliteDataSource src;
            if (!src.Create(path.c_str(), 0, CString()))
                return std::string();
            size_t n = 0;
            const RasterKind* kinds = RasterKinds(n);
            CArray<PALETTEENTRY, PALETTEENTRY> none;
            for (size_t k = 0; k < n; ++k) {
                const RasterKind& r = kinds[k];
                CDatasetRaster* p = src.CreateDatasetRaster(r.name, r.type, none, r.format, 20, 17, 8, 0, r.enc);
                if (!p)
                    continue;
                p->SetZippedFlag(r.zipped ? 1 : 0);
                p->SetGeoReference(CRect2D(100, 217, 120, 200));
                for (unsigned long y = 0; y < 17; ++y)
                    for (unsigned long x = 0; x < 20; ++x) {
                        if (r.type == CElemDatasetInfo::Image)
                            p->SetPixel(x, y, RGB(x * 12, y * 15, (x + y) * 6));
                        else
                            p->SetValue(x, y, (x + 3 * y) % 11 == 0 ? -9999.0 : 100.0 + x * 2.5 - y);
                    }
                p->BuildPyramid(1, 0);
            }
            src.Close();
        }
        return TakeFile(path);
    }();
    return bytes;
}

}  // namespace tvfuzz
