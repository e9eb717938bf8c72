// The spatial-index policy of vector datasets.
//
// Engines build, store and query spatial indexes through the pure
// spatial-index operations of CDatasetVector. CTvSpatialIndex is what a
// client puts around them:
//  - which index kinds a dataset's engine supports (IsSupported), and the
//    refusal of the others (BuildSpatialIndex logs 13268 at level 8);
//  - recommended parameters for a kind (AnalyzeDataset), from the object
//    count and bounds and, on the engines 12 (OraStore) and 16 (MsSqlStore),
//    from a sampled distribution of object sizes;
//  - thin forwards of the maintenance operations to the dataset.
//
// A null dataset makes every operation answer FALSE (AnalyzeDataset: the
// default record with nType 0) without a log item. Failures of the engine
// come back unchanged as the result of the forwards.
//
// The usual order: AnalyzeDataset for the kind wanted, adjust the record,
// BuildSpatialIndex with it; later IsSpatialIndexDirty, UpdateSpatialIndex or
// ReBuildSpatialIndex, and DropSpatialIndex.
#pragma once

#include "vector/DatasetVector.h"
#include "vector/TvIndexInfo.h"

class CTvDataSource;

class CTvSpatialIndex {
public:
    CTvSpatialIndex() = default;
    CTvSpatialIndex(const CTvSpatialIndex& other) = default;
    CTvSpatialIndex& operator=(const CTvSpatialIndex& other) = default;
    virtual ~CTvSpatialIndex() = default;

    // The dataset's BuildSpatialIndex with the record when IsSupported holds
    // for the record's kind; otherwise log item 13268 at level 8 and FALSE.
    BOOL BuildSpatialIndex(CDatasetVector* pDataset, const TvSpatialIndexInfo& info);
    // The dataset's ReBuildSpatialIndex with progress.
    BOOL ReBuildSpatialIndex(CDatasetVector* pDataset);
    // The dataset's UpdateSpatialIndex with progress.
    BOOL UpdateSpatialIndex(CDatasetVector* pDataset);
    BOOL DropSpatialIndex(CDatasetVector* pDataset);
    BOOL IsSpatialIndexDirty(CDatasetVector* pDataset);
    // The dataset's StatisticIndex with the data source (which may be null).
    BOOL StatisticIndex(CTvDataSource* pDataSource, CDatasetVector* pDataset);

    // Whether the dataset's engine supports the kind. itNone holds for every
    // dataset with a data source; for the others, by engine kind, where
    // "point" means the types Point and PointGL (PointZ is not one):
    //   0 QDB, 14 QDBEx:                      itRTree
    //   12 OraStore, 16 MsSqlStore:           points itTile, itMultiLevelGrid;
    //                                         others itRTree to itMultiLevelGrid
    //   15 SybStore, 17 DmStore, 18 Db2Store,
    //   19 OtherDbStore:                      points itTile;
    //                                         others itRTree, itQuadTree, itTile
    //   any other engine:                     none
    // FALSE for a null dataset or one without a data source.
    BOOL IsSupported(CDatasetVector* pDataset, CDatasetVector::IndexType nType);

    void SetSpatialInfo(const TvSpatialIndexInfo& info) { m_SpatialInfo = info; }
    TvSpatialIndexInfo GetSpatialInfo() const { return m_SpatialInfo; }

    // Recommended parameters of the kind for the dataset, starting from the
    // default record with nType = the kind:
    //   itRTree: nLevel from the object count n, by c = n / 100000:
    //     c <= 5: 5; 6-7: 10; 8-10: 12; 11-20: 20; 21-30: 26; 31-40: 40;
    //     41-60: 60; 61-100: 80; above: trunc(sqrt(n) * 0.02666).
    //   itQuadTree: nLevel = trunc(ln n / ln 4) - 1 within 2 to 10 (2 for an
    //     empty dataset); 0 when the dataset cannot be opened.
    //   itTile: tiles of a thirtieth of the bounds' width and height; 0 when
    //     the dataset cannot be opened.
    //   itMultiLevelGrid: the centre of the bounds and the side of a square
    //     cell that holds 200 objects on average, refined by the distribution
    //     of object sizes for datasets of more than 102400 objects that are
    //     not points (see ConfigIndexByDataDistributing).
    // itQuadTree and itTile open the dataset when needed and close it again;
    // the refinement leaves it open.
    TvSpatialIndexInfo AnalyzeDataset(CDatasetVector* pDataset, CDatasetVector::IndexType nType);

    // TRUE when the dataset holds more than 1000 objects; FALSE for a null one.
    BOOL IsNeedBuiltIndex(CDatasetVector* pDataset);

private:
    // Refines the grid sizes from a histogram of the objects' smaller sides,
    // sampled from up to 1 000 000 records on the engines 12 and 16 (other
    // engines: unchanged). Always TRUE.
    BOOL ConfigIndexByDataDistributing(CDatasetVector* pDataset, TvSpatialIndexInfo& info);

    TvSpatialIndexInfo m_SpatialInfo;
};
