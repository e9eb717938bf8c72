/*
 * Chooses and sizes spatial indexes for vector datasets and leaves the index work itself to the
 * dataset. A build first passes the engine table; the other maintenance calls go straight through
 * after a null test. AnalyzeDataset turns object count and bounds into parameters by kind, and its
 * grid branch goes on to a histogram of object sizes for large non-point datasets. It does not
 * consult the engine table, so a recommended record can still be refused by the build. The stored
 * info member plays no part here: the record travels by parameter and return value.
 */
#include "vector/TvSpatialIndex.h"

#include "datamodel/TvDataSource.h"
#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"
#include "tvbase/TvLogManage.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr double kZero = 1e-10;

// Point datasets for the support table: Point and PointGL. PointZ is not one.
bool IsPointDataset(const CDatasetVector* pDataset)
{
    const CElemDatasetInfo::Type t = pDataset->GetType();
    return t == CElemDatasetInfo::Point || t == CElemDatasetInfo::PointGL;
}

// Opens the dataset when it is not open; true when this call opened it.
bool OpenIfClosed(CDatasetVector* pDataset)
{
    // False covers both a dataset that was open already and one that failed to open, so callers
    // test IsOpen again before reading and close only on true.
    if (pDataset->IsOpen())
        return false;
    pDataset->Open();
    return pDataset->IsOpen() != 0;
}

// R-tree node-size number for n objects.
long RTreeLevel(long n)
{
    // The division drops the remainder, so 599999 objects give c = 5 and level 5, while 600000
    // give c = 6 and level 10.
    const long c = n / 100000;
    if (c <= 5)
        return 5;
    if (c <= 7)
        return 10;
    if (c <= 10)
        return 12;
    if (c <= 20)
        return 20;
    if (c <= 30)
        return 26;
    if (c <= 40)
        return 40;
    if (c <= 60)
        return 60;
    if (c <= 100)
        return 80;
    return static_cast<long>(std::sqrt(static_cast<double>(n)) * 0.02666);
}

// Levels of the level-based tree for n objects: trunc(ln n / ln 4) - 1,
// within 2 to 10. An empty dataset, where the logarithm has no value, gets
// the smallest tree.
long QuadTreeLevel(long n)
{
    if (n < 1)
        return 2;
    // For 1000000 objects the quotient is about 9.97, which truncates to 9 and gives level 8. The
    // clamp below holds counts under 256 at 2 and counts above about 4.2 million (4 to the 11th)
    // at 10.
    const long level = static_cast<long>(std::trunc(std::log(static_cast<double>(n)) / std::log(4.0))) - 1;
    return std::max(2L, std::min(10L, level));
}

// The value of a computed size column as a number; false for a value that
// is no usable extent (null, not a number, negative).
bool ReadSize(CTvRecordset* pRecordset, const char* pszField, double& d)
{
    COleVariant value;
    if (!pRecordset->GetFieldValue(CString(pszField), value))
        return false;
    VARIANT r8;
    VariantInit(&r8);
    // A null fails this conversion, which keeps records without bounds out of the sample.
    if (FAILED(VariantChangeType(&r8, &value, 0, VT_R8)))
        return false;
    d = r8.dblVal;
    return std::isfinite(d) && d >= 0.0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Forwards
// ---------------------------------------------------------------------------
BOOL CTvSpatialIndex::BuildSpatialIndex(CDatasetVector* pDataset, const TvSpatialIndexInfo& info)
{
    if (!pDataset)
        return FALSE;
    if (!IsSupported(pDataset, static_cast<CDatasetVector::IndexType>(info.nType))) {
        TvGetLogManageObj()->StoreItem(13268, TV_LOG_UNSUPPORTED);
        return FALSE;
    }
    return pDataset->BuildSpatialIndex(info);
}

BOOL CTvSpatialIndex::ReBuildSpatialIndex(CDatasetVector* pDataset)
{
    return pDataset ? pDataset->ReBuildSpatialIndex(TRUE) : FALSE;
}

BOOL CTvSpatialIndex::UpdateSpatialIndex(CDatasetVector* pDataset)
{
    return pDataset ? pDataset->UpdateSpatialIndex(TRUE) : FALSE;
}

BOOL CTvSpatialIndex::DropSpatialIndex(CDatasetVector* pDataset)
{
    return pDataset ? pDataset->DropSpatialIndex() : FALSE;
}

BOOL CTvSpatialIndex::IsSpatialIndexDirty(CDatasetVector* pDataset)
{
    return pDataset ? pDataset->IsSpatialIndexDirty() : FALSE;
}

BOOL CTvSpatialIndex::StatisticIndex(CTvDataSource* pDataSource, CDatasetVector* pDataset)
{
    return pDataset ? pDataset->StatisticIndex(pDataSource) : FALSE;
}

// ---------------------------------------------------------------------------
// Support table
// ---------------------------------------------------------------------------
BOOL CTvSpatialIndex::IsSupported(CDatasetVector* pDataset, CDatasetVector::IndexType nType)
{
    if (!pDataset)
        return FALSE;
    CTvDataSource* pDataSource = pDataset->GetDataSource();
    if (!pDataSource)
        return FALSE;
    if (nType == CDatasetVector::itNone)
        return TRUE;

    const bool bPoint = IsPointDataset(pDataset);
    switch (pDataSource->GetEngineType()) {
    case CTvDataSourceStorage::ekQDB:
    case CTvDataSourceStorage::ekQDBEx:
        return nType == CDatasetVector::itRTree;
    case CTvDataSourceStorage::ekOraStore:
    case CTvDataSourceStorage::ekMsSqlStore:
        if (bPoint)
            return nType == CDatasetVector::itTile || nType == CDatasetVector::itMultiLevelGrid;
        // The range tests here and below rest on the enumerator order itRTree, itQuadTree, itTile,
        // itMultiLevelGrid; a kind inserted between them would be accepted without any change
        // here.
        return nType >= CDatasetVector::itRTree && nType <= CDatasetVector::itMultiLevelGrid;
    case CTvDataSourceStorage::ekSybStore:
    case CTvDataSourceStorage::ekDmStore:
    case CTvDataSourceStorage::ekDb2Store:
    case CTvDataSourceStorage::ekOtherDbStore:
        if (bPoint)
            return nType == CDatasetVector::itTile;
        return nType >= CDatasetVector::itRTree && nType <= CDatasetVector::itTile;
    default:
        return FALSE;
    }
}

// ---------------------------------------------------------------------------
// Recommendation
// ---------------------------------------------------------------------------
BOOL CTvSpatialIndex::IsNeedBuiltIndex(CDatasetVector* pDataset)
{
    if (!pDataset)
        return FALSE;
    return pDataset->GetObjectCount() > 1000 ? TRUE : FALSE;
}

TvSpatialIndexInfo CTvSpatialIndex::AnalyzeDataset(CDatasetVector* pDataset, CDatasetVector::IndexType nType)
{
    TvSpatialIndexInfo info;
    if (!pDataset)
        return info;
    info.nType = nType;

    switch (nType) {
    case CDatasetVector::itRTree:
        info.nLevel = RTreeLevel(pDataset->GetObjectCount());
        break;

    case CDatasetVector::itQuadTree: {
        const bool bOpened = OpenIfClosed(pDataset);
        if (pDataset->IsOpen()) {
            info.nLevel = QuadTreeLevel(pDataset->GetObjectCount());
            if (bOpened)
                pDataset->Close();
        }
        break;
    }

    case CDatasetVector::itTile: {
        const bool bOpened = OpenIfClosed(pDataset);
        if (pDataset->IsOpen()) {
            // The factor is one thirtieth: bounds 3000 wide and 1500 high give tiles of 100 by 50.
            const CRect2D rc = pDataset->GetBounds();
            info.dTileWidth = rc.Width() * 0.03333333333333333;
            info.dTileHeight = rc.Height() * 0.03333333333333333;
            info.strText2.Empty();
            if (bOpened)
                pDataset->Close();
        }
        break;
    }

    case CDatasetVector::itMultiLevelGrid: {
        const long n = pDataset->GetObjectCount();
        const CRect2D rc = pDataset->GetBounds();
        // Raised to at least 1, since fewer than 200 objects would give 0 and a division by zero
        // below. With 20000 objects in bounds of 1000 by 1000, cells is 100 and the side is
        // sqrt(1000000 / 100) = 100.
        const long cells = std::max(1L, n / 200);
        const double area = rc.Width() * rc.Height();
        // Empty (or inverted) bounds give no cell size.
        info.dGridSize1 = area > 0.0 ? std::sqrt(area / static_cast<double>(cells)) : 0.0;
        info.pntCenter = rc.CenterPoint();
        info.dGridSize2 = 0.0;
        info.dGridSize3 = 0.0;
        info.dExtraParam = 1.0;

        // Unlike IsPointDataset, this test counts PointZ as a point, because points have no extent
        // to refine by.
        const CElemDatasetInfo::Type t = pDataset->GetType();
        const bool bPointKind =
            t == CElemDatasetInfo::Point || t == CElemDatasetInfo::PointGL || t == CElemDatasetInfo::PointZ;
        if (!bPointKind && std::fabs(info.dGridSize1) >= kZero && n > 102400)
            ConfigIndexByDataDistributing(pDataset, info);
        break;
    }

    default:
        break;
    }
    return info;
}

// ---------------------------------------------------------------------------
// Size distribution
// ---------------------------------------------------------------------------
BOOL CTvSpatialIndex::ConfigIndexByDataDistributing(CDatasetVector* pDataset, TvSpatialIndexInfo& info)
{
    if (!pDataset->IsOpen())
        pDataset->Open();  // left open

    // The limit counts records read, not records used, and the sample is the first ones the query
    // delivers rather than a random pick.
    const long nSample = std::min(pDataset->GetObjectCount(), 1000000L);
    CTvDataSource* pDataSource = pDataset->GetDataSource();
    if (!pDataSource)
        return TRUE;
    const CTvDataSourceStorage::Type engine = pDataSource->GetEngineType();
    if (engine != CTvDataSourceStorage::ekOraStore && engine != CTvDataSourceStorage::ekMsSqlStore)
        return TRUE;

    CTvQueryDef def;
    def.m_nQueryType = CTvQueryDef::QueryGeneral;
    def.m_lOptions = 2;
    def.m_nCursorType = 3;
    def.m_strFilter.Empty();
    def.m_aFields.RemoveAll();
    // Both aliases are read back by name through ReadSize below, so the spellings have to change
    // together.
    def.m_aFields.Add("(TvSdriE-TvSdriW) as TvWidth_D");
    def.m_aFields.Add("(TvSdriN-TvSdriS) as TvHigth_D");

    // The smaller side of every record read, and the range of both sides.
    std::vector<double> sides;
    double dMin = 0.0;
    double dMax = 0.0;
    CTvRecordset* pRecordset = pDataset->Query(def);
    if (pRecordset) {
        if (!pRecordset->IsEOF()) {
            sides.reserve(static_cast<size_t>(std::max(0L, std::min(nSample, 65536L))));
            for (long nRead = 0; nRead < nSample && !pRecordset->IsEOF(); ++nRead) {
                double w = 0.0;
                double h = 0.0;
                const bool bUsable = ReadSize(pRecordset, "TvWidth_D", w) && ReadSize(pRecordset, "TvHigth_D", h);
                // Advances before the usability test; otherwise the continue below would read the
                // same record again.
                pRecordset->MoveNext();
                if (!bUsable)
                    continue;  // a record without bounds says nothing about sizes
                // The range mixes both sides: dMin comes from the smaller ones and dMax from the
                // larger, so a few long thin objects stretch the histogram although only their
                // short side is counted.
                const double lo = std::min(w, h);
                const double hi = std::max(w, h);
                if (sides.empty()) {
                    dMin = lo;
                    dMax = hi;
                } else {
                    dMin = std::min(dMin, lo);
                    dMax = std::max(dMax, hi);
                }
                sides.push_back(lo);
            }
        }
        pRecordset->Close();
        pDataset->ReleaseRecordset(pRecordset);
    }

    // Nothing read, or every size the same: the sample shows no spread of
    // sizes to refine by, so the cell size from the object count stands.
    const double R = static_cast<double>(sides.size());
    const double step = (dMax - dMin) * 0.01;
    if (sides.empty() || !(step > 0.0))
        return TRUE;

    // Bin b collects sides from min + (b - 0.9) * step up to, not including,
    // min + (b + 0.1) * step; the ends are clamped into the first and last bin.
    long hist[100] = {};
    for (double s : sides) {
        // With dMin = 0 and step = 1, a side of 0 gives x = 0.9 and bin 0, 0.1 gives 1.0 and bin
        // 1, and 1.05 gives 1.95 and still bin 1.
        const double x = (s - dMin + 0.9 * step) / step;
        const int bin = x < 1.0 ? 0 : (x >= 99.0 ? 99 : static_cast<int>(x));
        ++hist[bin];
    }

    // First level: the size that takes in more than 60% of the objects.
    double sum = 0.0;
    int b1 = 99;
    for (int b = 0; b < 100; ++b) {
        sum += static_cast<double>(hist[b]);
        if (sum / R > 0.6) {
            b1 = b;
            break;
        }
    }
    // Takes the bin's far end, so the size covers the sides in bins 0 to b1. With dMin = 0, step =
    // 1 and 1000 sides, 500 of them in bin 0 and 200 in bin 1, the share goes from 0.5 to 0.7, so
    // b1 = 1 and the size is 2.
    info.dGridSize1 = dMin + (b1 + 1) * step;
    const double rest1 = R - sum;
    if (!(rest1 > 0.0))
        return TRUE;  // the first level takes in every object

    if (dMax / info.dGridSize1 > 7.0) {
        // A wide spread of sizes: three levels.
        sum = 0.0;
        for (int b = b1 + 1; b < 100; ++b) {
            sum += static_cast<double>(hist[b]);
            if (sum / rest1 > 0.7) {
                info.dGridSize2 = dMin + (b + 1) * step;
                const double rest2 = rest1 - sum;
                // The second level leaves less than 30% of rest1, so this can hold only when rest1
                // is more than a third of the sample. With R = 1000 and rest1 = 390, a second
                // level that takes 280 (0.718) leaves 110, a share of 0.11, and a third level is
                // added.
                if (rest2 / R > 0.1) {
                    const int k = b + 1;
                    // Puts the third size two thirds of the way from the second to the end of the
                    // histogram: b = 9 gives k = 10 and 89 * 2 / 3 + 11 = 70.33, so b3 = 70.
                    const int b3 = static_cast<int>(std::trunc((99 - k) * 2.0 / 3.0 + k + 1));
                    info.dGridSize3 = dMin + b3 * step;
                }
                break;
            }
        }
    } else {
        sum = 0.0;
        for (int b = b1 + 1; b < 100; ++b) {
            sum += static_cast<double>(hist[b]);
            // The share is of the objects the first level left over, not of the whole sample.
            // dGridSize3 keeps the 0 that AnalyzeDataset set.
            if (sum / rest1 > 0.75) {
                info.dGridSize2 = dMin + (b + 1) * step;
                break;
            }
        }
    }
    return TRUE;
}
