// Clipping and erasing by the regions of a recordset. The regions are used
// one by one in recordset order, not merged: a feature is cut against each
// region that it meets, and the part inside that region is taken out of the
// feature before the next region is tried. Clipping thus writes one record per
// region met (never the same part twice), erasing at most one per feature.
// The result carries the source's values by position, through the result
// schema of the analyst.
#include "overlay/TvOverlayAnalyst.h"

#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"
#include "datamodel/TvWriteTransaction.h"
#include "overlay/TvOverlayRun.h"
#include "tvgeom/GeoLine.h"
#include "tvgeom/GeoLineM.h"
#include "tvgeom/GeoPoint.h"
#include "tvgeom/GeoRegion.h"
#include "vector/DatasetVector.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <new>
#include <vector>

namespace {

const UINT kClip = 13136;
const UINT kErase = 13137;

// The regions of the caller's recordset, in recordset order. Below the
// threshold every region geometry is read once and kept. From the threshold
// on only each region's bounds and record position are kept, and a region's
// geometry is read from its record when a feature's rectangle meets its
// bounds, so that one region geometry at most is held at a time. Either way
// a grid over the bounds finds the regions that a rectangle meets without
// looking at every region. Records whose geometry cannot be read, or is not
// a region, take no part.
class RegionRecords {
public:
    RegionRecords(CTvRecordset* pRecords, bool bCache) : m_pRecords(pRecords), m_bCache(bCache) {}

    void Load()
    {
        tv::GeometryVar var;
        long nPos = 0;
        for (m_pRecords->MoveFirst(); !m_pRecords->IsEOF(); m_pRecords->MoveNext(), ++nPos) {
            if (!var.Read(m_pRecords) || var.p->GetType() != CTvElement::GeoRegion)
                continue;
            Entry e;
            e.rc = var.p->GetBounds();
            e.nPos = nPos;
            if (m_bCache) {
                e.geometry.reset(var.p);
                var.p = nullptr;
            }
            // A rectangle that is not a number meets nothing.
            if (std::isfinite(e.rc.left) && std::isfinite(e.rc.right) && std::isfinite(e.rc.top) &&
                std::isfinite(e.rc.bottom))
                m_entries.push_back(std::move(e));
        }
        BuildGrid();
    }

    // Calls fn(region, its bounds, is it the last one) for each region whose
    // bounds meet rc, in recordset order, until fn answers false. rc must not
    // change while the walk runs (the caller narrows its own test rectangle
    // instead).
    void ForEach(const CRect2D& rc, const std::function<bool(const CGeoRegion&, const CRect2D&, bool)>& fn)
    {
        Candidates(rc);
        tv::GeometryVar var;
        for (size_t i = 0; i < m_hits.size(); ++i) {
            const Entry& e = m_entries[static_cast<size_t>(m_hits[i])];
            const CGeoRegion* pRegion = nullptr;
            if (e.geometry) {
                pRegion = static_cast<const CGeoRegion*>(e.geometry.get());
            } else {
                m_pRecords->MoveTo(e.nPos);
                if (!var.Read(m_pRecords) || var.p->GetType() != CTvElement::GeoRegion)
                    continue;
                pRegion = static_cast<const CGeoRegion*>(var.p);
            }
            if (!fn(*pRegion, e.rc, i + 1 == m_hits.size()))
                break;
        }
    }

private:
    struct Entry {
        CRect2D rc;
        long nPos = 0;
        std::unique_ptr<CElemGeometry> geometry;
    };

    // Cell range of a coordinate interval, clamped to the grid. The same
    // formula for regions and queries, so closed intervals that touch share
    // a cell.
    void Range(double lo, double hi, double origin, double size, int n, int& a, int& b) const
    {
        const auto cell = [&](double v) {
            const double c = std::floor((v - origin) / size);
            return c < 0 ? 0 : (c >= n ? n - 1 : static_cast<int>(c));
        };
        a = cell(lo);
        b = cell(hi);
    }

    void BuildGrid()
    {
        m_stamp.assign(m_entries.size(), 0);
        if (m_entries.empty())
            return;
        CRect2D all = m_entries[0].rc;
        for (const Entry& e : m_entries) {
            all.left = std::min(all.left, e.rc.left);
            all.right = std::max(all.right, e.rc.right);
            all.bottom = std::min(all.bottom, e.rc.bottom);
            all.top = std::max(all.top, e.rc.top);
        }
        // About one region per cell.
        const int n = std::max(1, static_cast<int>(std::sqrt(static_cast<double>(m_entries.size()))));
        m_nCols = m_nRows = n;
        m_x0 = all.left;
        m_y0 = all.bottom;
        m_dx = all.right > all.left ? (all.right - all.left) / n : 1.0;
        m_dy = all.top > all.bottom ? (all.top - all.bottom) / n : 1.0;
        m_cells.assign(static_cast<size_t>(m_nCols) * static_cast<size_t>(m_nRows), {});
        for (size_t k = 0; k < m_entries.size(); ++k) {
            int c0, c1, r0, r1;
            Range(m_entries[k].rc.left, m_entries[k].rc.right, m_x0, m_dx, m_nCols, c0, c1);
            Range(m_entries[k].rc.bottom, m_entries[k].rc.top, m_y0, m_dy, m_nRows, r0, r1);
            for (int r = r0; r <= r1; ++r)
                for (int c = c0; c <= c1; ++c)
                    m_cells[static_cast<size_t>(r) * static_cast<size_t>(m_nCols) + static_cast<size_t>(c)].push_back(
                        static_cast<int>(k));
        }
    }

    // The regions whose bounds meet rc, in recordset order, into m_hits.
    void Candidates(const CRect2D& rc)
    {
        m_hits.clear();
        if (m_entries.empty() || !(rc.left <= rc.right) || !(rc.bottom <= rc.top))
            return;
        int c0, c1, r0, r1;
        Range(rc.left, rc.right, m_x0, m_dx, m_nCols, c0, c1);
        Range(rc.bottom, rc.top, m_y0, m_dy, m_nRows, r0, r1);
        if (++m_nStamp == 0) {
            std::fill(m_stamp.begin(), m_stamp.end(), 0u);
            m_nStamp = 1;
        }
        for (int r = r0; r <= r1; ++r)
            for (int c = c0; c <= c1; ++c)
                for (int k : m_cells[static_cast<size_t>(r) * static_cast<size_t>(m_nCols) + static_cast<size_t>(c)]) {
                    if (m_stamp[static_cast<size_t>(k)] == m_nStamp)
                        continue;
                    m_stamp[static_cast<size_t>(k)] = m_nStamp;
                    if (m_entries[static_cast<size_t>(k)].rc.IsIntersect(rc))
                        m_hits.push_back(k);
                }
        std::sort(m_hits.begin(), m_hits.end());
    }

    CTvRecordset* m_pRecords;
    bool m_bCache;
    std::vector<Entry> m_entries;
    int m_nCols = 1, m_nRows = 1;
    double m_x0 = 0.0, m_y0 = 0.0, m_dx = 1.0, m_dy = 1.0;
    std::vector<std::vector<int>> m_cells;
    std::vector<unsigned> m_stamp;
    unsigned m_nStamp = 0;
    std::vector<int> m_hits;
};

// Appends result records: the geometry and the source record's values at the
// schema's source positions, set under the result fields' names. The values
// are read once per feature; a value that cannot be read is set empty.
class PositionWriter {
public:
    PositionWriter(CTvRecordset* pAppend, const tv::OverlaySchema& schema) : m_pAppend(pAppend), m_schema(schema) {}

    void NextFeature(CTvRecordset* pSource)
    {
        m_pSource = pSource;
        m_bRead = false;
    }

    // False when the result refuses the record.
    bool Write(CElemGeometry* pGeometry)
    {
        const int n = std::min(m_schema.srcPositions.GetSize(), m_schema.infos.GetSize());
        if (!m_bRead) {
            m_values.assign(static_cast<size_t>(n), COleVariant());
            for (int k = 0; k < n; ++k)
                m_pSource->GetFieldValue(static_cast<long>(m_schema.srcPositions[k]), m_values[static_cast<size_t>(k)]);
            m_bRead = true;
        }
        if (m_pAppend->AddNew(pGeometry, FALSE) < 0)
            return false;
        for (int k = 0; k < n; ++k)
            m_pAppend->SetFieldValue(m_schema.infos[k].m_strName, m_values[static_cast<size_t>(k)]);
        return m_pAppend->Update() != 0;
    }

private:
    CTvRecordset* m_pAppend;
    const tv::OverlaySchema& m_schema;
    CTvRecordset* m_pSource = nullptr;
    bool m_bRead = false;
    std::vector<COleVariant> m_values;
};

// The treatment of one source feature: false when the result refused a
// record.
using FeatureStep = std::function<bool(CElemGeometry* pFeature, RegionRecords& regions, PositionWriter& writer)>;

struct RecordsetJob {
    CDatasetVector* pSrc;
    CTvRecordset* pRegions;
    CDatasetVector* pDest;
    BOOL bShowProgress;
    bool bErase;
    std::function<int(tv::OverlaySchema&)> buildSchema;
};

int RunRecordset(const RecordsetJob& job, const FeatureStep& step)
{
    if (!job.pDest->Open() || !job.pSrc->Open()) {
        tv::LogArgument(13104);
        return 0;
    }
    if (!job.pDest->CanUpdate()) {
        tv::PostOverlayError(13109, __LINE__);
        return 0;
    }
    const long nSrc = job.pSrc->GetObjectCount();
    const long nRegions = job.pRegions->GetRecordCount();
    if (nSrc == 0 || nRegions == 0) {
        tv::PostOverlayError(13111, __LINE__);
        return 0;
    }
    tv::OverlayProgress progress(nullptr, job.bShowProgress, job.bErase ? kErase : kClip, 13132);
    progress.Start();

    // A result field that the result neither made nor has would lose every
    // value meant for it: end before anything is written.
    tv::OverlaySchema schema;
    if (!job.buildSchema(schema) && schema.infos.GetSize() > 0) {
        progress.Close();
        tv::PostOverlayError(13113, __LINE__);
        return 0;
    }

    tv::HeldRecordset source(job.pSrc, job.pSrc->Query(CTvQueryDef()));
    tv::HeldRecordset append;
    if (source)
        append.Reset(job.pDest, job.pDest->Query(CTvQueryDef()));
    if (!source || !append) {
        progress.Close();
        tv::PostOverlayError(13139, __LINE__);
        return 0;
    }

    RegionRecords regions(job.pRegions, nRegions < tv::kOverlayCacheThreshold);
    regions.Load();

    PositionWriter writer(append.Get(), schema);
    bool bRefused = false;
    long nDone = 0;
    tv::GeometryVar feature;
    for (source->MoveFirst(); !source->IsEOF();) {
        if (!feature.Read(source.Get())) {
            source->MoveNext();
            continue;
        }
        writer.NextFeature(source.Get());
        if (!step(feature.p, regions, writer)) {
            bRefused = true;
            break;
        }
        feature.Drop();
        source->MoveNext();
        ++nDone;
        if (!progress.Step(nDone, nSrc))
            break;
    }
    feature.Drop();

    job.pDest->SaveInfo();
    append.Release();
    source.Release();
    if (bRefused) {
        progress.Close();
        tv::PostOverlayError(13262, __LINE__);
        return 0;
    }
    if (progress.IsCanceled()) {
        progress.Close();
        return 0;
    }
    progress.Finish();
    return 1;
}

int Run(const RecordsetJob& job, const FeatureStep& step)
{
    // One transaction of the data source's own when the caller has none.
    tv::WriteTransaction trans(job.pDest);
    try {
        return RunRecordset(job, step);
    } catch (const std::bad_alloc&) {
        tv::PostOverlayError(31333, __LINE__);
        return 0;
    }
}

// Cuts a line kind region by region. Clip(region, out, side) cuts the
// feature into out (side 1 inside, 0 outside) and answers whether the cut was
// made.
template <class Line, class Clip>
bool CutLine(Line& rest, bool bErase, Line& piece, RegionRecords& regions, PositionWriter& writer, Clip clip)
{
    bool bOk = true;
    CRect2D rc = rest.GetBounds();
    regions.ForEach(rc, [&](const CGeoRegion& region, const CRect2D& rcRegion, bool bLast) {
        CRect2D meet;
        if (!meet.IntersectRect(rcRegion, rc))
            return true;
        // A cut that keeps nothing is no piece.
        if (!bErase && clip(region, piece, 1) && piece.GetLength() > 0.0 && !writer.Write(&piece)) {
            bOk = false;
            return false;
        }
        // When clipping, no region after the last one needs the remainder.
        if (!bErase && bLast)
            return false;
        clip(region, rest, 0);
        rc = rest.GetBounds();
        return rest.GetLength() > 0.0;
    });
    if (bOk && bErase && rest.GetLength() > 0.0)
        bOk = writer.Write(&rest);
    return bOk;
}

}  // namespace

int CTvOverlayAnalyst::ClipLines(CDatasetVector* pSrc, CTvRecordset* pRegions, CDatasetVector* pDest, int bErase)
{
    if (!pSrc || !pRegions || !pDest || !tv::IsType(pSrc, {CElemDatasetInfo::Line, CElemDatasetInfo::Network}))
        return 0;
    const RecordsetJob job{pSrc, pRegions, pDest, m_bShowProgress, bErase != 0, [&](tv::OverlaySchema& s) {
                               return CreateDestFeilds(pSrc, nullptr, pDest, 0, s.infos, s.srcPositions,
                                                       s.regionPositions);
                           }};
    const double dTolerance = m_dTolerance;
    CGeoLine converted, piece;
    return Run(job, [&](CElemGeometry* pFeature, RegionRecords& regions, PositionWriter& writer) {
        // A measured edge of a network is cut as a plain line.
        CGeoLine* pLine = tv::AsLine(pFeature, converted);
        if (!pLine)
            return true;
        CGeoLine& rest = *pLine;
        return CutLine(rest, job.bErase, piece, regions, writer, [&](const CGeoRegion& r, CGeoLine& out, int nSide) {
            return rest.ClipWithRegion(r, out, nSide, dTolerance) != FALSE;
        });
    });
}

int CTvOverlayAnalyst::ClipLineMs(CDatasetVector* pSrc, CTvRecordset* pRegions, CDatasetVector* pDest, int bErase)
{
    if (!pSrc || !pRegions || !pDest || !tv::IsType(pSrc, {CElemDatasetInfo::LineM}))
        return 0;
    const RecordsetJob job{pSrc, pRegions, pDest, m_bShowProgress, bErase != 0, [&](tv::OverlaySchema& s) {
                               return CreateDestFeilds(pSrc, nullptr, pDest, 0, s.infos, s.srcPositions,
                                                       s.regionPositions);
                           }};
    CGeoLineM piece;
    return Run(job, [&](CElemGeometry* pFeature, RegionRecords& regions, PositionWriter& writer) {
        if (pFeature->GetType() != CTvElement::GeoLineM)
            return true;
        CGeoLineM& rest = *static_cast<CGeoLineM*>(pFeature);
        return CutLine(rest, job.bErase, piece, regions, writer, [&](const CGeoRegion& r, CGeoLineM& out, int nSide) {
            return rest.ClipWithRegion(r, out, nSide) != FALSE;
        });
    });
}

int CTvOverlayAnalyst::ClipRegions(CDatasetVector* pSrc, CTvRecordset* pRegions, CDatasetVector* pDest, int bErase)
{
    if (!pSrc || !pRegions || !pDest || !tv::IsType(pSrc, {CElemDatasetInfo::Region}))
        return 0;
    const RecordsetJob job{pSrc, pRegions, pDest, m_bShowProgress, bErase != 0, [&](tv::OverlaySchema& s) {
                               return CreateDestFeilds(pSrc, nullptr, pDest, 0, s.infos, s.srcPositions,
                                                       s.regionPositions);
                           }};
    CGeoRegion piece;
    return Run(job, [&](CElemGeometry* pFeature, RegionRecords& regions, PositionWriter& writer) {
        if (pFeature->GetType() != CTvElement::GeoRegion)
            return true;
        CGeoRegion& rest = *static_cast<CGeoRegion*>(pFeature);
        bool bOk = true;
        CRect2D rc = rest.GetBounds();
        regions.ForEach(rc, [&](const CGeoRegion& region, const CRect2D& rcRegion, bool bLast) {
            CRect2D meet;
            if (!meet.IntersectRect(rcRegion, rc))
                return true;
            if (!job.bErase && piece.IntersectRegion(rest, region, 1) && piece.IsValid() && !writer.Write(&piece)) {
                bOk = false;
                return false;
            }
            if (!job.bErase && bLast)
                return false;
            // A cut the geometry library cannot make leaves the feature as
            // it was.
            rest.IntersectRegion(rest, region, 0);
            rc = rest.GetBounds();
            return rest.IsValid() != FALSE;
        });
        if (bOk && job.bErase && rest.IsValid())
            bOk = writer.Write(&rest);
        return bOk;
    });
}

int CTvOverlayAnalyst::ClipPoints(CDatasetVector* pSrc, CTvRecordset* pRegions, CDatasetVector* pDest, int bErase)
{
    if (!pSrc || !pRegions || !pDest || !tv::IsType(pSrc, {CElemDatasetInfo::Point}))
        return 0;
    const RecordsetJob job{pSrc, pRegions, pDest, m_bShowProgress, bErase != 0, [&](tv::OverlaySchema& s) {
                               return CreateDestFeilds(pSrc, nullptr, pDest, 0, s.infos, s.srcPositions,
                                                       s.regionPositions);
                           }};
    return Run(job, [&](CElemGeometry* pFeature, RegionRecords& regions, PositionWriter& writer) {
        // A record of another kind is no point to test.
        CPoint2D p;
        if (pFeature->GetType() != CTvElement::GeoPoint || !static_cast<CGeoPoint*>(pFeature)->GetPoint(p))
            return true;
        bool bInside = false;
        regions.ForEach(CRect2D(p.x, p.y, p.x, p.y), [&](const CGeoRegion& region, const CRect2D& rcRegion, bool) {
            bInside = rcRegion.PtInRect(p) && region.PtInRegion(p, 1);
            return !bInside;
        });
        return bInside == job.bErase || writer.Write(pFeature);
    });
}
