// Geometry edits of a whole vector dataset: resampling and smoothing of
// lines, erasing by a region, and the record closest to a point.
#include "vector/DatasetVector.h"

#include "datamodel/TvWriteTransaction.h"
#include "tvbase/TvErrorMsg.h"
#include "tvgeom/GeoLine.h"
#include "tvgeom/GeoPoint.h"
#include "tvgeom/GeoRegion.h"
#include "tvgeom/GeoText.h"
#include "tvgeom/PreparedRegion.h"
#include "tvgeom/TvSpatialOperators.h"
#include "vector/TvVectorWork.h"
#include "afx/WinApi.h"

#include <cmath>
#include <memory>
#include <vector>

namespace {

// Walks the dataset's records through a recordset and reads each geometry into one object held by
// a unique_ptr. Resample and Smooth check their argument and pass a line operation to ChangeLines,
// which opens the dataset if needed and writes back the lines it changed. EraseByRegion clips
// records in a first pass and deletes the fully erased ones through a second query.
// FindClosestGeometry writes nothing: it remembers the ID of the best record and reads that
// geometry again at the end. In the editing methods the write transaction is declared before the
// recordsets, so it outlives them on every return path.
const char* const kUnit = "TvDatasetVector";

void PostError(UINT nId, int nLine) { TvGetErrorMsgObj()->SetMessage(nId, nLine, kUnit); }

// A dialog made and shown as the record loops here show theirs; null when
// none is wanted or Create does not answer 1.
tv::Progress LoopDialog(int bShowProgress, UINT nMessage, UINT nTitle)
{
    tv::Progress dlg;
    if (!bShowProgress)
        return dlg;
    dlg.reset(new CTvDlgProgress(tv::ProgressParent()));
    if (dlg->Create(1) != 1) {
        dlg.reset();
        return dlg;
    }
    dlg->ShowWindow(SW_SHOW);
    dlg->SetMessage(nMessage);
    dlg->SetProgressPos(0);
    if (nTitle)
        dlg->SetTitleMessage(nTitle);
    tv::Repaint(dlg.get());
    return dlg;
}

// Format given a number loads its pattern from the string resources; the two values filled in are
// the records done and the total.
void ShowCount(CTvDlgProgress* dlg, long n, long total, int pos)
{
    CString msg;
    msg.Format(13114, static_cast<int>(n), static_cast<int>(total));
    dlg->SetMessage(msg);
    dlg->SetProgressPos(pos);
}

// Resample and Smooth: the line operation on every line, written when it
// changed the line.
template <class Op>
int ChangeLines(CDatasetVector* ds, int bShowProgress, UINT nTitle, Op op)
{
    const int nType = ds->GetType();
    if (nType != CElemDatasetInfo::Line && nType != CElemDatasetInfo::Network) {
        PostError(13108, __LINE__);
        return 0;
    }
    if (!ds->IsOpen() && !ds->Open()) {
        PostError(13104, __LINE__);
        return 0;
    }
    // One transaction of the data source's own when the caller has none.
    tv::WriteTransaction trans(ds);
    tv::HeldRecordset rs(ds, ds->Query(CTvQueryDef()));
    if (!rs)
        return 0;
    tv::Progress dlg = LoopDialog(bShowProgress, 13119, nTitle);

    const long total = ds->GetObjectCount();
    long n = 0;
    int last = 0;
    std::unique_ptr<CElemGeometry> owned;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        // GetGeometry takes the pointer by reference and may set it, so ownership is given up for
        // the call and whatever comes back is taken over again. This also covers the continue
        // below, and the next round hands the same object in once more.
        CElemGeometry* g = owned.release();
        const int got = rs->GetGeometry(g);
        owned.reset(g);
        if (!got || !g)
            continue;
        // The type test must come before the cast, since other geometries are passed over
        // untouched. The operation alters the line in memory; only a true result leads to Edit,
        // SetGeometry and Update, in that order.
        if (g->GetType() == CTvElement::GeoLine && op(*static_cast<CGeoLine*>(g))) {
            if (rs->Edit() && rs->SetGeometry(g))
                rs->Update();
        }
        if (dlg) {
            ++n;
            const int pos = MulDiv(static_cast<int>(n), 100, static_cast<int>(total));
            // Redraws only when the rounded percentage rises. With 10,000 records MulDiv gives 0
            // at 49, 1 at 50 and still 1 at 149, so about a hundred redraws take the place of
            // 10,000.
            if (pos > last) {
                ShowCount(dlg.get(), n, total, pos);
                last = pos;
            }
        }
    }
    owned.reset();
    rs.Release();
    ds->SetModifiedFlag(1);
    return 1;
}

}  // namespace

int CDatasetVector::Resample(const double& dTolerance, BOOL bShowProgress)
{
    // Written as a negated comparison so that NaN is refused along with zero and negative
    // tolerances.
    if (!(dTolerance > 0.0)) {
        PostError(13107, __LINE__);
        return 0;
    }
    const double tol = dTolerance;
    return ChangeLines(this, bShowProgress, 13166, [tol](CGeoLine& line) { return line.Resample(tol) != FALSE; });
}

int CDatasetVector::Smooth(long nSmoothness, BOOL bShowProgress)
{
    if (nSmoothness < 2) {
        PostError(13107, __LINE__);
        return 0;
    }
    return ChangeLines(this, bShowProgress, 0,
                       [nSmoothness](CGeoLine& line) { return line.SmoothEX(nSmoothness) != FALSE; });
}

// Returns 1 on success, -2 when the dataset cannot be updated, -5 when no outside region can be
// built, -1 for a null region or a failed query, and 0 when the final deletion fails. A null
// region together with bEraseOutside gives -5, not -1.
int CDatasetVector::EraseByRegion(CGeoRegion* pRegion, BOOL bEraseOutside, BOOL bShowProgress)
{
    if (!CanUpdate())
        return -2;
    if (!pRegion)
        return bEraseOutside ? -5 : -1;

    // The erasing region: the given one, or the dataset's bounds minus it.
    std::unique_ptr<CGeoRegion> outside;
    // A borrowed pointer to either the caller's region or the one held by outside. The query
    // definition keeps it too, so outside has to live as long as both.
    CGeoRegion* pErase = pRegion;
    if (bEraseOutside) {
        outside.reset(new CGeoRegion);
        CRect2D bounds = GetBounds();
        bounds.NormalizeRect();
        if (!outside->MakeRectRegion(bounds, 1, 0) || !outside->IntersectRegion(*outside, *pRegion, 0) ||
            !outside->IsValid())
            return -5;
        pErase = outside.get();
    }

    CTvQueryDef select;
    select.m_nQueryType = CTvQueryDef::QueryEdgeTouchOrAreaIntersect;
    select.m_lOptions = CTvQueryDef::QueryOptionGeometry;
    select.m_lMode = 0;
    select.m_nCursorType = CTvQueryDef::CursorDynamic;
    select.m_pGeometry = pErase;
    // One transaction of the data source's own when the caller has none.
    tv::WriteTransaction trans(this);
    tv::HeldRecordset rs(this, Query(select));
    if (!rs)
        return -1;
    tv::Progress dlg = LoopDialog(bShowProgress, 13137, 13137);

    const long total = rs->GetRecordCount();
    long n = 0;
    // IDs are gathered here and deleted after the loop, so that no record disappears from the
    // recordset while it is being walked.
    std::vector<long> erased;
    // The erasing region is converted once for every record.
    const tv::PreparedRegion prepared(*pErase);
    std::unique_ptr<CElemGeometry> owned;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        CElemGeometry* g = owned.release();
        const int got = rs->GetGeometry(g);
        owned.reset(g);
        if (got && g) {
            // A geometry wholly inside the erasing region is dropped as a record; only the others
            // reach the switch, where lines and regions are cut, and a text goes or stays whole by
            // its anchor point.
            if (CTvSpatialOperators::IsContain(pErase, g)) {
                erased.push_back(rs->GetID());
            } else {
                switch (g->GetType()) {
                case CTvElement::GeoLine: {
                    CGeoLine rest;
                    if (prepared.ClipLine(*static_cast<CGeoLine*>(g), rest, 0, 0.0) &&
                        rest.IsValid() && rs->Edit() && rs->SetGeometry(&rest))
                        rs->Update();
                    break;
                }
                case CTvElement::GeoRegion: {
                    auto* r = static_cast<CGeoRegion*>(g);
                    // Clips in place, which is harmless to later records because g is read afresh
                    // for each one.
                    if (prepared.ClipRegion(*r, *r, 0) && r->IsValid() && rs->Edit() && rs->SetGeometry(r))
                        rs->Update();
                    break;
                }
                case CTvElement::GeoText:
                    if (pErase->PtInRegion(static_cast<CGeoText*>(g)->GetAnchorPoint(), 1))
                        erased.push_back(rs->GetID());
                    break;
                default: break;
                }
            }
        }
        if (dlg) {
            ++n;
            // Of 25 records, the dialog changes at the 10th (40) and the 20th (80).
            if (n % 10 == 0)
                ShowCount(dlg.get(), n, total, MulDiv(static_cast<int>(n), 100, static_cast<int>(total)));
        }
    }
    // The first recordset is closed and released before the second query runs on the same dataset.
    owned.reset();
    rs->Close();
    rs.Release();

    if (erased.empty())
        return 1;
    CTvQueryDef drop;
    drop.m_nQueryType = CTvQueryDef::QueryIDs;
    drop.m_lOptions = CTvQueryDef::QueryOptionGeometry;
    drop.m_nCursorType = CTvQueryDef::CursorDynamic;
    drop.m_pGeometry = nullptr;
    drop.m_aIDs.SetSize(static_cast<int>(erased.size()));
    for (size_t i = 0; i < erased.size(); ++i)
        drop.m_aIDs[static_cast<int>(i)] = erased[i];
    tv::HeldRecordset del(this, Query(drop));
    // Records that should be gone but stay make the call a failure.
    if (!del || !del->DeleteAll())
        return 0;
    del->Close();
    return 1;
}

// The caller owns the returned geometry and must delete it. Null means no records, a distance type
// above dtCenterDistance, nothing measurable, or a failed read; a negative type counts as
// dtCenterDistance.
CElemGeometry* CDatasetVector::FindClosestGeometry(const CPoint2D& pt, TvDistanceType nType)
{
    if (!IsOpen())
        Open();
    if (GetObjectCount() <= 0 || nType > dtCenterDistance)
        return nullptr;
    if (nType < 0)
        nType = dtCenterDistance;
    tv::HeldRecordset rs(this, Query(CTvQueryDef()));
    if (!rs)
        return nullptr;

    CGeoPoint point;
    point.SetPoint(pt);
    // Negative means nothing has been measured yet; bestID has no meaning until this changes.
    double best = -1.0;
    long bestID = 0;
    std::unique_ptr<CElemGeometry> owned;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        CElemGeometry* g = owned.release();
        const int got = rs->GetGeometry(g);
        owned.reset(g);
        if (!got || !g)
            continue;  // a record without a geometry is passed over
        double d;
        switch (nType) {
        case dtMaxDistance: d = CTvSpatialOperators::MaxDistance(*g, point); break;
        case dtMinDistance: d = CTvSpatialOperators::Distance(*g, point); break;
        default: {
            CPoint2D c;
            if (!g->GetCenterPoint(c))
                continue;
            // The squared distance is enough, as it is only compared with other squares: offsets
            // of 3 and 4 give 25, which beats 26 just as 5 beats its root.
            d = (c.x - pt.x) * (c.x - pt.x) + (c.y - pt.y) * (c.y - pt.y);
            break;
        }
        }
        // A geometry that cannot be measured (-1, NaN) takes no part.
        if (!(d >= 0.0))
            continue;
        // The strict comparison lets the earliest record win a tie.
        if (best < 0.0 || d < best) {
            best = d;
            bestID = rs->GetID();
        }
    }
    owned.reset();
    if (best < 0.0 || !rs->SeekID(bestID))
        return nullptr;
    CElemGeometry* result = nullptr;
    if (!rs->GetGeometry(result)) {
        // A failed read may still have set the pointer; deleting null does nothing.
        delete result;
        return nullptr;
    }
    return result;
}
