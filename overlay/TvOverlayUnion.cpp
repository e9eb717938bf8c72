// The union of two region datasets, in two passes over the same record loop:
// the source's regions cut by the operand's (the overlaps with both
// operands' values, then what is left of each source region with the
// source's values), then the operand's regions cut by the source's (what is
// left of each, with the operand's values).
#include "overlay/TvOverlayAnalyst.h"

#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"
#include "datamodel/TvWriteTransaction.h"
#include "overlay/TvOverlayRun.h"
#include "tvgeom/GeoRegion.h"
#include "vector/DatasetVector.h"

#include <new>

using tv::HeldRecordset;
using tv::OverlaySchema;
using tv::OverlayWriter;
using tv::RegionCandidate;
using tv::RegionSource;

namespace {

const UINT kTitleUnion = 13135;

// Opens the datasets that are closed and closes exactly those again when it
// goes, in the order they were given.
class OpenedHere {
public:
    OpenedHere() = default;
    ~OpenedHere()
    {
        for (CDatasetVector* p : m_opened)
            p->Close();
    }
    OpenedHere(const OpenedHere&) = delete;
    OpenedHere& operator=(const OpenedHere&) = delete;

    void OpenIfClosed(CDatasetVector* p)
    {
        if (p->IsOpen())
            return;
        p->Open();
        m_opened.push_back(p);
    }

private:
    std::vector<CDatasetVector*> m_opened;
};

enum class PassEnd { Done, Canceled, Refused, QueryFailed };

// One pass: every region of the cursor cut by the regions of the other
// operand, in place. bPieces: the overlaps are written too, with the other
// operand's values (pass 1); without, only what is left (pass 2).
PassEnd RunPass(CTvRecordset* pCursor, long nTotal, RegionSource& others, OverlayWriter& writer, bool bPieces,
                tv::OverlayProgress& progress)
{
    CGeoRegion piece;
    long nDone = 0;
    for (pCursor->MoveFirst(); !pCursor->IsEOF();) {
        tv::GeometryVar feature;
        if (!feature.Read(pCursor)) {
            pCursor->MoveNext();
            continue;
        }
        writer.NextFeature(pCursor);
        if (feature.p->GetType() == CTvElement::GeoRegion) {
            CGeoRegion& rest = *static_cast<CGeoRegion*>(feature.p);
            const CRect2D rcQuery = rest.GetBounds();
            CRect2D rc = rcQuery;
            bool ok = true;
            const RegionSource::Walk walk = others.ForEach(rcQuery, TRUE, [&](const RegionCandidate& c) {
                if (!rc.IsIntersect(c.rcBounds))
                    return true;
                if (bPieces) {
                    if (!piece.IntersectRegion(rest, *c.pRegion, 1))
                        return true;
                    if (!(ok = writer.Write(&piece, &c)))
                        return false;
                }
                rest.IntersectRegion(rest, *c.pRegion, 0);
                rc = rest.GetBounds();
                return rest.IsValid() != FALSE;
            });
            if (walk == RegionSource::NoCursor)
                return PassEnd::QueryFailed;
            if (ok && rest.IsValid())
                ok = writer.Write(&rest, nullptr);
            if (!ok)
                return PassEnd::Refused;
        }
        pCursor->MoveNext();
        ++nDone;
        if (!progress.Step(nDone, nTotal))
            return PassEnd::Canceled;
    }
    return PassEnd::Done;
}

}  // namespace

int CTvOverlayAnalyst::UnionDatasets(CDatasetVector* pSrc, CDatasetVector* pRegion, CDatasetVector* pDest,
                                     int bAllFields, CProgressCtrl* pProgress)
{
    // The union uses no tolerance itself; the adopted value stays with the
    // analyst for later calls.
    if (tv::NearZero(m_dTolerance))
        SetTolerance(pSrc);
    if (!pSrc || !pRegion || !pDest || pSrc == pDest || pRegion == pDest || pSrc == pRegion)
        return 0;
    if (pSrc->GetType() != CElemDatasetInfo::Region || pRegion->GetType() != CElemDatasetInfo::Region ||
        pDest->GetType() != CElemDatasetInfo::Region) {
        tv::PostOverlayError(13130, __LINE__);
        return 0;
    }
    try {
        // Declared first, so that the datasets close after every cursor on
        // them was released.
        OpenedHere opened;
        opened.OpenIfClosed(pSrc);
        opened.OpenIfClosed(pRegion);
        opened.OpenIfClosed(pDest);
        // One transaction of the data source's own when the caller has none.
        tv::WriteTransaction trans(pDest);

        // A caller's control receives the positions of the passes only.
        tv::OverlayProgress progress(pProgress, m_bShowProgress, kTitleUnion, 13132);
        if (!pProgress)
            progress.Start();

        OverlaySchema schema;
        const int bSchema = bAllFields ? CreateDestFeilds(pSrc, pRegion, pDest, bAllFields, schema.infos,
                                                          schema.srcPositions, schema.regionPositions)
                                       : tv::IdentifierSchema(pSrc, pRegion, pDest, schema);
        if (!bSchema && schema.infos.GetSize() > 0) {
            progress.Close();
            tv::PostOverlayError(13113, __LINE__);
            return 0;
        }

        const long nS = pSrc->GetObjectCount();
        const long nO = pRegion->GetObjectCount();
        if (nS == 0 || nO == 0) {
            progress.Close();
            tv::PostOverlayError(13111, __LINE__);
            return 0;
        }

        HeldRecordset source(pSrc, pSrc->Query(CTvQueryDef()));
        HeldRecordset append(pDest, source ? pDest->Query(CTvQueryDef()) : nullptr);
        if (!source || !append) {
            progress.Close();
            tv::PostOverlayError(13139, __LINE__);
            return 0;
        }

        // Pass 1: the source's regions.
        PassEnd end = PassEnd::Done;
        {
            RegionSource operand(pRegion, schema.regionPositions);
            if (nO < tv::kOverlayCacheThreshold && !operand.BuildCache()) {
                progress.Close();
                tv::PostOverlayError(13139, __LINE__);
                return 0;
            }
            OverlayWriter writer(append.Get(), schema);
            end = RunPass(source.Get(), nS, operand, writer, true, progress);
        }
        source.Release();

        // Pass 2: the operand's regions, what the source leaves of them.
        if (end == PassEnd::Done) {
            progress.Complete();
            HeldRecordset operandCursor(pRegion, pRegion->Query(CTvQueryDef()));
            const CWordArray noValues;
            RegionSource sources(pSrc, noValues);
            if (!operandCursor || (nS < tv::kOverlayCacheThreshold && !sources.BuildCache())) {
                append.Release();
                pDest->SaveInfo();  // the records of pass 1 stay
                progress.Close();
                tv::PostOverlayError(13139, __LINE__);
                return 0;
            }
            OverlaySchema operandSchema;
            tv::OperandSchema(schema, operandSchema);
            OverlayWriter writer(append.Get(), operandSchema);
            end = RunPass(operandCursor.Get(), nO, sources, writer, false, progress);
        }

        append.Release();
        pDest->SaveInfo();
        progress.Close();
        if (end == PassEnd::Refused) {
            tv::PostOverlayError(13262, __LINE__);
            return 0;
        }
        if (end == PassEnd::QueryFailed) {
            tv::PostOverlayError(13139, __LINE__);
            return 0;
        }
        return end == PassEnd::Done ? 1 : 0;
    } catch (const std::bad_alloc&) {
        tv::PostOverlayError(31333, __LINE__);
        return 0;
    }
}
