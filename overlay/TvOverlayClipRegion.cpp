// Clipping and erasing by one region: one counted loop over the source's
// records for every kind of source, with a decision per record. Each source
// record gives at most one target record (a network edge one per piece); the
// user ID and the attribute fields that source and target share are copied.
#include "overlay/TvOverlayAnalyst.h"

#include "afx/Module.h"
#include "afx/OleVariant.h"
#include "afx/WinApi.h"
#include "afx/Wnd.h"
#include "datamodel/TvDataSource.h"
#include "datamodel/TvFieldInfo.h"
#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"
#include "datamodel/TvWriteTransaction.h"
#include "overlay/TvOverlayRun.h"
#include "tvgeom/GeoLine.h"
#include "tvgeom/GeoLineM.h"
#include "tvgeom/GeoPoint.h"
#include "tvgeom/GeoPointZ.h"
#include "tvgeom/GeoRegion.h"
#include "tvgeom/GeoText.h"
#include "tvgeom/PreparedRegion.h"
#include "tvgeom/TvSpatialOperators.h"
#include "tvwidgets/TvDlgProgress.h"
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
const UINT kWorking = 13132;

// A source field whose value the target takes under the same name.
struct MatchedField {
    CString name;
    // Text longer than this many bytes is cut to it (0: no cut).
    long nCut = 0;
};

// The fields of the source that the target has too: from position 2 on in
// both lists, "TV..." names passed over, equal name (case ignored) and type.
// False when either field list cannot be read.
bool MatchFields(CDatasetVector* pSrc, CDatasetVector* pDest, std::vector<MatchedField>& matched)
{
    CTvFieldInfos src, dest;
    if (!pSrc->GetFieldInfos(src, FALSE, 4) || !pDest->GetFieldInfos(dest, FALSE, 4))
        return false;
    for (int i = 2; i < src.GetSize(); ++i) {
        const CTvFieldInfo& f = src[i];
        CString strHead = f.m_strName.Left(2);
        strHead.MakeUpper();
        if (strHead == "TV")
            continue;
        for (int j = 2; j < dest.GetSize(); ++j) {
            const CTvFieldInfo& g = dest[j];
            if (g.m_strName.CompareNoCase(f.m_strName) != 0 || g.m_nType != f.m_nType)
                continue;
            MatchedField m;
            m.name = f.m_strName;
            const bool bText = f.m_nType == dbText || f.m_nType == dbTextEx;
            m.nCut = bText && f.m_lSize > g.m_lSize ? g.m_lSize : 0;
            matched.push_back(m);
            break;
        }
    }
    return true;
}

// Writes target records with the current source record's user ID (and any
// further system values named) and matched fields.
class ClipWriter {
public:
    ClipWriter(CTvRecordset* pSource, CTvRecordset* pTarget, const std::vector<MatchedField>& matched)
        : m_pSource(pSource), m_pTarget(pTarget), m_matched(matched)
    {
    }

    // False when the target refuses the record or a matched value.
    bool Write(CElemGeometry* pGeometry, std::initializer_list<const char*> systemFields = {"TvUserID"})
    {
        if (m_pTarget->AddNew(pGeometry, FALSE) < 0)
            return false;
        COleVariant value;
        // A system value the source has is set when the target takes it.
        for (const char* pszName : systemFields)
            if (m_pSource->GetFieldValue(pszName, value))
                m_pTarget->SetFieldValue(pszName, value);
        for (const MatchedField& m : m_matched) {
            value.Clear();
            if (!m_pSource->GetFieldValue(m.name, value))
                continue;
            if (m.nCut > 0) {
                if (value.vt == VT_NULL || value.vt == VT_EMPTY)
                    continue;
                CString text;
                if (!tv::VariantToText(value, text))
                    continue;
                // Cut on a character boundary: half a double-byte character
                // would be a broken text.
                value = COleVariant(tv::LeftChars(text, static_cast<int>(m.nCut)));
            }
            if (!m_pTarget->SetFieldValue(m.name, value))
                return false;
        }
        return m_pTarget->Update() != 0;
    }

private:
    CTvRecordset* m_pSource;
    CTvRecordset* m_pTarget;
    const std::vector<MatchedField>& m_matched;
};

// The cancellable dialog of a one-region run, updated every 50 records.
class ClipDialog {
public:
    ClipDialog(int bShow, UINT nTitle, UINT nMessage)
    {
        if (!bShow)
            return;
        CWinThread* pThread = AfxGetThread();
        m_dialog = std::make_unique<CTvDlgProgressEx>(pThread ? pThread->m_pMainWnd : nullptr);
        if (m_dialog->Create(1) == 1)
            m_dialog->ShowWindow(SW_SHOW);
        m_dialog->SetProgressPos(0);
        m_dialog->RedrawWindow(nullptr, nullptr, RDW_UPDATENOW | RDW_ERASE | RDW_INVALIDATE);
        m_dialog->SetTitleMessage(nTitle);
        m_dialog->SetMessage(nMessage);
    }
    ~ClipDialog() { Close(); }
    ClipDialog(const ClipDialog&) = delete;
    ClipDialog& operator=(const ClipDialog&) = delete;

    // After the record at 0-based index i of n; false once cancelled.
    bool Step(long i, long n)
    {
        if (!m_dialog || i % 50 != 0)
            return true;
        m_dialog->SetProgressPos(MulDiv(static_cast<int>(i), 100, static_cast<int>(n)));
        m_bCanceled = m_dialog->IsCanceled() != FALSE;
        return !m_bCanceled;
    }
    bool IsCanceled() const { return m_bCanceled; }
    void Close()
    {
        if (!m_dialog)
            return;
        m_dialog->DestroyWindow();
        m_dialog.reset();
    }

private:
    std::unique_ptr<CTvDlgProgressEx> m_dialog;
    bool m_bCanceled = false;
};

// What one run needs.
struct ClipJob {
    CDatasetVector* pSrc;
    const CGeoRegion* pRegion;
    CDatasetVector* pDest;
    bool bErase;
    int bShowProgress;
    UINT nTitle;
    UINT nMessage;
    // Query the target even when the source query failed (the point and
    // network runs make both queries before testing either).
    bool bQueryBoth = false;
    // Save the target's data source at the end (regions).
    bool bSaveSource = false;
    // The rectangle that a clip queries the source by, when not the
    // region's bounds.
    const CRect2D* pClipQuery = nullptr;
};

// The decision for one record: false when the target refused a record.
using ClipStep = std::function<bool(CElemGeometry* pGeometry, ClipWriter& writer)>;

int RunClip(const ClipJob& job, const ClipStep& step)
{
    std::vector<MatchedField> matched;
    if (!MatchFields(job.pSrc, job.pDest, matched)) {
        tv::PostOverlayError(13140, __LINE__);
        return 0;
    }
    ClipDialog dialog(job.bShowProgress, job.nTitle, job.nMessage);

    // Clipping reads only the records within the region's bounds.
    const CRect2D rcQuery = job.bErase       ? job.pSrc->GetBounds()
                            : job.pClipQuery ? *job.pClipQuery
                                             : job.pRegion->GetBounds();
    tv::HeldRecordset source(job.pSrc, job.pSrc->QueryByBounds(rcQuery, tv::kOverlayCursorType, TRUE));
    tv::HeldRecordset target;
    if (source || job.bQueryBoth) {
        CTvQueryDef none;
        none.m_strFilter = " 1 < 0 ";
        target.Reset(job.pDest, job.pDest->Query(none));
    }
    if (!source || !target)
        return 0;

    ClipWriter writer(source.Get(), target.Get(), matched);
    bool bRefused = false;
    const long nCount = source->GetRecordCount();
    source->MoveFirst();
    tv::GeometryVar geometry;
    for (long i = 0; i < nCount; ++i) {
        if (geometry.Read(source.Get()) && !step(geometry.p, writer)) {
            bRefused = true;
            break;
        }
        if (!dialog.Step(i, nCount))
            break;
        source->MoveNext();
    }
    geometry.Drop();
    source.Release();
    target.Release();
    dialog.Close();
    if (bRefused) {
        tv::PostOverlayError(13262, __LINE__);
        return 0;
    }
    if (dialog.IsCanceled())
        return 0;
    if (job.bSaveSource && job.pDest->GetDataSource())
        job.pDest->GetDataSource()->SaveInfo();
    return 1;
}

int Run(const ClipJob& job, const ClipStep& step)
{
    // One transaction of the data source's own when the caller has none.
    tv::WriteTransaction trans(job.pDest);
    try {
        return RunClip(job, step);
    } catch (const std::bad_alloc&) {
        tv::PostOverlayError(31333, __LINE__);
        return 0;
    }
}

// Do the bounds of a geometry meet the region's.
bool BoundsMeet(const CRect2D& rcRegion, const CRect2D& rc) { return rcRegion.IsIntersect(rc) || rcRegion.Contain(rc); }

}  // namespace

// ---------------------------------------------------------------------------
// Lines, measured lines, regions
// ---------------------------------------------------------------------------
int CTvOverlayAnalyst::ClipLines(CDatasetVector* pSrc, CGeoRegion* pRegion, CDatasetVector* pDest, int bErase,
                                 int bShowProgress)
{
    if (!pSrc || !pRegion || !pDest || pSrc->GetType() != CElemDatasetInfo::Line)
        return 0;
    const ClipJob job{pSrc, pRegion, pDest, bErase != 0, bShowProgress, kWorking, bErase ? kErase : kClip};
    const CRect2D rcRegion = pRegion->GetBounds();
    const double dTolerance = m_dTolerance;
    // The region is converted once for every line of the run.
    const tv::PreparedRegion prepared(*pRegion);
    CGeoLine output;
    return Run(job, [&](CElemGeometry* pGeometry, ClipWriter& writer) {
        if (pGeometry->GetType() != CTvElement::GeoLine)
            return true;
        const CGeoLine& line = *static_cast<CGeoLine*>(pGeometry);
        if (!BoundsMeet(rcRegion, line.GetBounds()))
            return !job.bErase || writer.Write(pGeometry);
        // Clipping cuts exactly; erasing with the analyst's tolerance.
        if (!prepared.ClipLine(line, output, job.bErase ? 0 : 1, job.bErase ? dTolerance : 0.0))
            return true;
        return writer.Write(&output);
    });
}

int CTvOverlayAnalyst::ClipLineMs(CDatasetVector* pSrc, CGeoRegion* pRegion, CDatasetVector* pDest, int bErase,
                                  int bShowProgress)
{
    if (!pSrc || !pRegion || !pDest || pSrc->GetType() != CElemDatasetInfo::LineM)
        return 0;
    const ClipJob job{pSrc, pRegion, pDest, bErase != 0, bShowProgress, kWorking, bErase ? kErase : kClip};
    const CRect2D rcRegion = pRegion->GetBounds();
    CGeoLineM output;
    return Run(job, [&](CElemGeometry* pGeometry, ClipWriter& writer) {
        if (pGeometry->GetType() != CTvElement::GeoLineM)
            return true;
        const CGeoLineM& line = *static_cast<CGeoLineM*>(pGeometry);
        if (!BoundsMeet(rcRegion, line.GetBounds()))
            return !job.bErase || writer.Write(pGeometry);
        if (!CTvSpatialOperators::ClipLineM(line, *pRegion, output, job.bErase ? 0 : 1))
            return true;
        return writer.Write(&output);
    });
}

int CTvOverlayAnalyst::ClipRegions(CDatasetVector* pSrc, CGeoRegion* pRegion, CDatasetVector* pDest, int bErase,
                                   int bShowProgress)
{
    if (!pSrc || !pRegion || !pDest || pSrc->GetType() != CElemDatasetInfo::Region)
        return 0;
    ClipJob job{pSrc, pRegion, pDest, bErase != 0, bShowProgress, bErase ? kErase : kClip, kWorking};
    job.bSaveSource = true;
    const CRect2D rcRegion = pRegion->GetBounds();
    // The region is converted once for every area of the run.
    const tv::PreparedRegion prepared(*pRegion);
    CGeoRegion output;
    return Run(job, [&](CElemGeometry* pGeometry, ClipWriter& writer) {
        if (pGeometry->GetType() != CTvElement::GeoRegion)
            return true;
        const CGeoRegion& area = *static_cast<CGeoRegion*>(pGeometry);
        if (!BoundsMeet(rcRegion, area.GetBounds()))
            return !job.bErase || writer.Write(pGeometry);
        const BOOL bCut = prepared.ClipRegion(area, output, job.bErase ? 0 : 1);
        return !bCut || writer.Write(&output);
    });
}

// ---------------------------------------------------------------------------
// Points and 3D points: written as read, by their planar position
// ---------------------------------------------------------------------------
int CTvOverlayAnalyst::ClipPoints(CDatasetVector* pSrc, CGeoRegion* pRegion, CDatasetVector* pDest, int bErase,
                                  int bShowProgress)
{
    if (!pSrc || !pRegion || !pDest || pSrc->GetType() != CElemDatasetInfo::Point)
        return 0;
    ClipJob job{pSrc, pRegion, pDest, bErase != 0, bShowProgress, bErase ? kErase : kClip, kWorking};
    job.bQueryBoth = true;
    return Run(job, [&](CElemGeometry* pGeometry, ClipWriter& writer) {
        CPoint2D p;
        if (pGeometry->GetType() != CTvElement::GeoPoint || !static_cast<CGeoPoint*>(pGeometry)->GetPoint(p))
            return true;
        const bool bInside = pRegion->PtInRegion(p, 1) != FALSE;
        return bInside == job.bErase || writer.Write(pGeometry);
    });
}

int CTvOverlayAnalyst::ClipPointZ(CDatasetVector* pSrc, CGeoRegion* pRegion, CDatasetVector* pDest, int bErase,
                                  int bShowProgress)
{
    if (!pSrc || !pRegion || !pDest || pSrc->GetType() != CElemDatasetInfo::PointZ)
        return 0;
    ClipJob job{pSrc, pRegion, pDest, bErase != 0, bShowProgress, bErase ? kErase : kClip, kWorking};
    job.bQueryBoth = true;
    return Run(job, [&](CElemGeometry* pGeometry, ClipWriter& writer) {
        CPoint2D p;
        double z = 0.0;
        if (pGeometry->GetType() != CTvElement::GeoPointZ || !static_cast<CGeoPointZ*>(pGeometry)->GetPoint3D(p, z))
            return true;
        const bool bInside = pRegion->PtInRegion(p, 1) != FALSE;
        return bInside == job.bErase || writer.Write(pGeometry);
    });
}

// ---------------------------------------------------------------------------
// Texts: the sub-texts taken or left whole by their anchor
// ---------------------------------------------------------------------------
int CTvOverlayAnalyst::ClipText(CDatasetVector* pSrc, CGeoRegion* pRegion, CDatasetVector* pDest, int bErase,
                                int bShowProgress)
{
    if (!pSrc || !pRegion || !pDest || pSrc->GetType() != CElemDatasetInfo::Text)
        return 0;
    const ClipJob job{pSrc, pRegion, pDest, bErase != 0, bShowProgress, bErase ? kErase : kClip, kWorking};
    CGeoText result;
    return Run(job, [&](CElemGeometry* pGeometry, ClipWriter& writer) {
        if (pGeometry->GetType() != CTvElement::GeoText)
            return true;
        const CGeoText& text = *static_cast<CGeoText*>(pGeometry);
        const CTextHeader* pHeader = text.GetTextHeader();
        if (!pHeader)
            return true;
        const CTvTextStyle& style = pHeader->GetStyle();
        bool bFirst = true;
        const long nCount = pHeader->GetSubTextCount();
        for (long i = 0; i < nCount; ++i) {
            CPoint2D pt;
            long lValue = 0;
            CString strText;
            if (!text.GetSubText(i, pt, lValue, strText))
                continue;
            if ((pRegion->PtInRegion(pt, 1) != FALSE) == job.bErase)
                continue;
            if (!bFirst) {
                result.AddSubText(pt, strText, lValue);
                continue;
            }
            // The first sub-text taken makes the result anew; the source's
            // style then gives it the angle and every other setting.
            const UINT nAlign = job.bErase ? pHeader->GetAlign() : text.GetAlign();
            if (result.MakeText(pt, strText, pHeader->GetFontWidth(), pHeader->GetFontHeight(), pHeader->GetColor(),
                                text.GetFontName(), 0, nAlign, style.IsBold(), style.IsItalic(), style.IsUnderline(),
                                style.IsStroke(), 0, 0, 0, lValue)) {
                bFirst = false;
                CTvTextStyle copied;
                text.GetTextStyle(copied);
                result.SetTextStyle(copied);
            }
        }
        if (bFirst)
            return true;
        result.SetAlign(text.GetAlign());
        return writer.Write(&result);
    });
}

// ---------------------------------------------------------------------------
// Networks: every piece of an edge is an edge record of its own
// ---------------------------------------------------------------------------
int CTvOverlayAnalyst::ClipNetwork(CDatasetVector* pSrc, CGeoRegion* pRegion, CDatasetVector* pDest, int bErase,
                                   int bShowProgress)
{
    if (!pSrc || !pRegion || !pDest)
        return 0;
    ClipJob job{pSrc, pRegion, pDest, bErase != 0, bShowProgress, bErase ? kErase : kClip, kWorking};
    job.bQueryBoth = true;
    const CRect2D rcRegion = pRegion->GetBounds();
    const int nSide = bErase ? 0 : 1;
    const tv::PreparedRegion prepared(*pRegion);
    CGeoLine part, cut, piece;
    return Run(job, [&](CElemGeometry* pGeometry, ClipWriter& writer) {
        // The pieces keep the edge's user ID and its from- and to-node; no
        // node is made or renumbered.
        const auto write = [&writer](CElemGeometry* g) { return writer.Write(g, {"TvUserID", "TvFNode", "TvTNode"}); };
        if (pGeometry->GetType() != CTvElement::GeoLine)
            return true;
        const CGeoLine& edge = *static_cast<CGeoLine*>(pGeometry);
        if (!BoundsMeet(rcRegion, edge.GetBounds()))
            return !job.bErase || write(pGeometry);
        // Each part of a multi-part edge is cut on its own, so that no
        // segment joins the end of one part to the start of the next.
        const CPoint2D* pPoints = edge.GetPoints();
        const long* pParts = edge.GetPolyCounts();
        long nStart = 0;
        for (long k = 0; pPoints && pParts && k < edge.GetSubCount(); nStart += pParts[k], ++k) {
            if (!part.MakePolyline(pPoints + nStart, pParts[k]) || !prepared.ClipLine(part, cut, nSide))
                continue;
            const CPoint2D* pCut = cut.GetPoints();
            const long* pCounts = cut.GetPolyCounts();
            long nOffset = 0;
            for (long j = 0; pCut && pCounts && j < cut.GetSubCount(); nOffset += pCounts[j], ++j) {
                if (piece.MakePolyline(pCut + nOffset, pCounts[j], 1) && !write(&piece))
                    return false;
            }
        }
        return true;
    });
}

// ---------------------------------------------------------------------------
// CAD datasets: element by element
// ---------------------------------------------------------------------------
int CTvOverlayAnalyst::ClipCAD(CDatasetVector* pSrc, CGeoRegion* pRegion, CDatasetVector* pDest, int bErase,
                               int bShowProgress)
{
    if (!pSrc || !pRegion || !pDest)
        return 0;
    // The CAD run's own tolerance: the source's fuzzy tolerance, else a
    // millionth of the larger side of its bounds. The window is the
    // region's bounds grown by it.
    double dTolerance = pSrc->GetToleranceFuzzy();
    if (tv::NearZero(dTolerance)) {
        const CRect2D rcSource = pSrc->GetBounds();
        dTolerance = std::max(std::fabs(rcSource.Width()), std::fabs(rcSource.Height())) * 1e-6;
    }
    CRect2D rcWindow = pRegion->GetBounds();
    rcWindow.InflateRect(dTolerance);
    if (pSrc->GetType() != CElemDatasetInfo::CAD)
        return 0;

    ClipJob job{pSrc, pRegion, pDest, bErase != 0, bShowProgress, kWorking, bErase ? kErase : kClip};
    job.pClipQuery = &rcWindow;
    const bool bKeepInside = !job.bErase;
    // The relation of each geometry's rectangle to the region is that of
    // CTvSpatialOperators::IsIntersectRegionWithRect, with the region's area
    // prepared once for the run.
    const tv::PreparedRegion prepared(*pRegion);
    CGeoRegion clipPart;
    std::vector<tv::CadElement> elements;
    // One transaction of the data source's own when the caller has none.
    tv::WriteTransaction trans(pDest);
    return Run(job, [&](CElemGeometry* pGeometry, ClipWriter& writer) {
        // Nothing to place or cut (a NaN coordinate, a ring without area,
        // an empty compound): no record.
        if (!tv::IsUsable(pGeometry))
            return true;
        const CTvElement::Type nType = pGeometry->GetType();
        // Points, 3D points and texts are kept or dropped whole by their
        // test point in the whole region; a 3D point keeps its z.
        if (nType == CTvElement::GeoPoint || nType == CTvElement::GeoPointZ || nType == CTvElement::GeoText) {
            const tv::CadElement point(pGeometry);
            const bool bInside = pRegion->PtInRegion(point.TestPoint(), 1) != FALSE;
            return bInside != bKeepInside || writer.Write(pGeometry);
        }
        if (pGeometry->GetDimension() <= 0 && nType != CTvElement::GeoCompound)
            return true;
        const CRect2D rcBounds = pGeometry->GetBounds();
        if (job.bErase && !rcBounds.IsIntersect(rcWindow))
            return writer.Write(pGeometry);
        // The relation of the geometry's rectangle to the region: apart (0),
        // wholly inside (3), or partial, with the part of the region to cut
        // against in clipPart.
        CRect2D rcTest = rcBounds;
        rcTest.InflateRect(dTolerance);
        const int nRelation = prepared.RelationWithRect(rcTest, clipPart);
        if (nRelation == 0)
            return job.bErase ? writer.Write(pGeometry) : true;
        if (nRelation == 3)
            return job.bErase ? true : writer.Write(pGeometry);
        // Cut element by element; every element that survives is a record
        // of its own, each piece with its own element's style.
        if (!tv::CadElements(pGeometry, elements))
            return true;
        const int nSide = bKeepInside ? 1 : 0;
        for (const tv::CadElement& e : elements) {
            bool ok = true;
            switch (e.GetKind()) {
            case tv::CadElement::Point:
                if ((clipPart.PtInRegion(e.TestPoint(), 1) != FALSE) == bKeepInside)
                    ok = writer.Write(e.Geometry());
                break;
            case tv::CadElement::Line: {
                CGeoLine piece;
                e.StyleTo(piece);
                if (CTvSpatialOperators::ClipLine(e.AsLine(), clipPart, piece, nSide, 0.0))
                    ok = writer.Write(&piece);
                break;
            }
            case tv::CadElement::Region: {
                CGeoRegion piece;
                e.StyleTo(piece);
                if (piece.IntersectRegion(e.AsRegion(), clipPart, nSide))
                    ok = writer.Write(&piece);
                break;
            }
            case tv::CadElement::None:
                break;
            }
            if (!ok)
                return false;
        }
        return true;
    });
}
