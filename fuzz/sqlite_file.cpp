// A data source file of the reference engine with damaged contents, opened
// and read through the library as a client would: every dataset opened,
// every record's fields and geometry read, a window query and statistics
// run, and a stored packed R-tree loaded and its leaves read; every cell of
// every raster and of its pyramid levels read. The first byte chooses the
// damage:
//   even: the rest of the input is the whole file, as bytes;
//   odd:  a file written by the library whose cells are overwritten by the
//         rest of the input, taken as edits: table, column, row, kind,
//         length, bytes. Bit 1 clear: points, lines, regions and a table,
//         with a spatial index (rows 0 to 7 reached), the table described as
//         an event table of line events when bit 2 is set; bit 1 set:
//         rasters of every cell format with pyramid levels (rows 0 to 127
//         reached).
// Each vector dataset's event description is read as well.
// Files live in a folder of their own under the temporary path and are
// removed after each input.
#include "FuzzSupport.h"
#include "FuzzStore.h"

#include "datamodel/TvEventProperty.h"
#include "datamodel/TvLongArray.h"
#include "engines/sqlite/TvSqliteDatasetVector.h"
#include "engines/sqlite/tvsqlite.h"
#include "raster/DatasetRaster.h"
#include "tvbase/TvByteArray.h"
#include "tvgeom/tvgeom.h"
#include "vector/DatasetVector.h"
#include "vector/TvDBRTree.h"
#include "vector/TvDBRTreeNode.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using tvfuzz::Folder;
using tvfuzz::Template;

namespace {

// Overwrites cells of the file at path with the edits of the input.
void ApplyEdits(const std::string& path, tvfuzz::Input& in, int nRows)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return;
    }
    std::vector<std::string> tables;
    {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name", -1, &st, nullptr);
        while (st && sqlite3_step(st) == SQLITE_ROW)
            tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
    }
    for (int edit = 0; edit < 16 && in.Left() >= 4 && !tables.empty(); ++edit) {
        const std::string& table = tables[in.Byte() % tables.size()];
        const uint8_t column = in.Byte(), row = in.Byte(), kind = in.Byte();
        const std::string value = in.Take(in.Byte() % 64);
        std::vector<std::string> columns;
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, ("PRAGMA table_info(\"" + table + "\")").c_str(), -1, &st, nullptr);
        while (st && sqlite3_step(st) == SQLITE_ROW)
            columns.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
        sqlite3_finalize(st);
        if (columns.empty())
            continue;
        const std::string sql = "UPDATE \"" + table + "\" SET \"" + columns[column % columns.size()] +
                                "\" = ?1 WHERE rowid = (SELECT rowid FROM \"" + table +
                                "\" ORDER BY rowid LIMIT 1 OFFSET ?2)";
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            sqlite3_finalize(st);
            continue;
        }
        int64_t i = 0;
        double d = 0;
        std::memcpy(&i, value.data(), value.size() < 8 ? value.size() : 8);
        std::memcpy(&d, value.data(), value.size() < 8 ? value.size() : 8);
        switch (kind % 5) {
        case 0: sqlite3_bind_int64(st, 1, i); break;
        case 1: sqlite3_bind_double(st, 1, d); break;
        case 2: sqlite3_bind_text(st, 1, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT); break;
        case 3: sqlite3_bind_blob(st, 1, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT); break;
        default: sqlite3_bind_null(st, 1); break;
        }
        sqlite3_bind_int(st, 2, row % nRows);
        sqlite3_step(st);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
}

// The stored packed R-tree of a dataset: its trunk read from the block
// table, its leaves read back through the dataset by window queries.
void ReadPackedTree(const std::string& path, CDatasetVector* ds)
{
    auto* sds = dynamic_cast<CTvSqliteDatasetVector*>(ds);
    if (!sds)
        return;
    std::string trunk;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        const std::string sql = "SELECT Data FROM \"" + std::string(sds->GetLeafTableName().Str()) + "\" WHERE BlockID = -1";
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
            const void* p = sqlite3_column_blob(st, 0);
            trunk.assign(static_cast<const char*>(p ? p : ""), static_cast<size_t>(sqlite3_column_bytes(st, 0)));
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    CTvByteArrayEx ar;
    ar.SetSize(static_cast<int>(trunk.size()));
    if (!trunk.empty())
        std::memcpy(ar.GetData(), trunk.data(), trunk.size());
    CTvDBRTree tree;
    tree.SetVector(ds);
    if (!tree.Load(ar))
        return;
    const CRect2D b = tree.GetBound();
    CTvLongArray ids;
    tree.QueryObjectIDs(b, ids);
    tree.QueryObjectIDs(CRect2D(b.left, (b.top + b.bottom) / 2, (b.left + b.right) / 2, b.bottom), ids);
    tree.QueryContainingObjectIDs(CRect2D(b.left, b.bottom, b.left, b.bottom), ids);
    CDWRect q;
    CTvLongArray inside, crossing;
    tree.Query(b, q, inside, crossing);
    for (int i = 0; i < inside.GetSize() && i < 64; ++i) {
        CTvDBRTreeLeaf leaf;
        leaf.m_nLeafID = inside[i];
        leaf.CollectObjectIDs(tree.GetLeafStore(), ids);
        unsigned char* copy = nullptr;
        if (ds->LoadRTreeLeafData(static_cast<unsigned long>(inside[i]), copy))
            delete[] copy;
    }
}

void ReadEverything(const std::string& path, CDatasetVector* ds)
{
    if (!ds->Open())
        return;
    ReadPackedTree(path, ds);
    if (ds->GetEventType() != -1) {
        const CTvEventProperty& prop = ds->GetEventProperty();
        CTvEventProperty copy = prop;
        (void)(copy == prop);
        ds->GetDimension();
    }
    ds->GetBounds();
    ds->GetObjectCount();
    CTvFieldInfos infos;
    ds->GetFieldInfos(infos, FALSE, 4);
    CTvQueryDef windowDef;
    windowDef.m_nQueryType = CTvQueryDef::QueryBounds;
    windowDef.m_rcBounds = CRect2D(0, 5, 5, 0);
    for (const CTvQueryDef& def : {CTvQueryDef(), windowDef}) {
        CTvRecordset* rs = ds->Query(def);
        if (!rs)
            continue;
        int budget = 64;
        for (rs->MoveFirst(); !rs->IsEOF() && budget-- > 0; rs->MoveNext()) {
            for (long f = 0; f < rs->GetFieldCount(); ++f) {
                COleVariant v;
                rs->GetFieldValue(f, v);
            }
            CElemGeometry* g = nullptr;
            if (rs->GetGeometry(g) && g) {
                g->GetArea();
                g->GetLength();
            }
            delete g;
        }
        ds->ReleaseRecordset(rs);
    }
    for (int f = 0; f < infos.GetSize(); ++f) {
        for (long mode = 1; mode <= 5; ++mode)
            ds->Statistic(infos[f].m_strName, mode);
    }
}

// Every cell of a raster and of its levels, and its statistics.
void ReadRaster(CDatasetRaster* p, int depth)
{
    if (!p || !p->Open())
        return;
    const unsigned long w = p->Width(), h = p->Height();
    if (static_cast<unsigned long long>(w) * h <= 4096) {
        for (unsigned long y = 0; y < h; ++y)
            for (unsigned long x = 0; x < w; ++x) {
                p->GetValue(x, y);
                p->GetPixel(x, y);
            }
    }
    p->GetGeoReference();
    p->GetResolutionX();
    CTvDatasets* levels = p->GetPyramidDatasets();
    for (int i = 0; levels && depth < 2 && i < levels->GetSize() && i < 8; ++i)
        ReadRaster(dynamic_cast<CDatasetRaster*>(levels->GetAt(i)), depth + 1);
    p->ReleaseAllBlock();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tvfuzz::Input in(data, size);
    const uint8_t mode = in.Byte();
    const std::string path = Folder() + "/input.tvdb";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        const std::string bytes = !(mode & 1) ? in.Rest()
                                  : (mode & 2)  ? tvfuzz::RasterTemplate()
                                  : (mode & 4)  ? tvfuzz::EventTemplate()
                                                : Template();
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    if (mode & 1)
        ApplyEdits(path, in, (mode & 2) ? 128 : 8);
    {
        CTvSqliteDataSource src;
        if (src.Open(path.c_str(), 0UL, CString())) {
            for (int i = 0; i < src.GetDatasetCount() && i < 16; ++i) {
                auto* ds = dynamic_cast<CDatasetVector*>(src.GetDatasetAt(i));
                if (ds)
                    ReadEverything(path, ds);
                ReadRaster(dynamic_cast<CDatasetRaster*>(src.GetDatasetAt(i)), 0);
            }
            src.Close();
        }
    }
    std::remove(path.c_str());
    std::remove((path + "-journal").c_str());
    return 0;
}
