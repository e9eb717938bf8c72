/*
 * Holds the engine-independent part of a recordset and the registry that owns recordsets. Spatial
 * tests enter through IsInSpatialQuery, which turns curves and compounds into lines, picks a
 * predicate by query kind and passes a compound query on to IsCompoundInSpatialQuery; that one
 * tests the parts, or calls back with a single point. A recordset and its registry point at each
 * other, so whichever goes first must cut the link: the recordset's destructor takes itself out of
 * the list, and ReleaseAll clears the back pointer before it deletes.
 */
#include "datamodel/TvRecordset.h"

#include "datamodel/TvDataset.h"
#include "tvgeom/GeoCompound.h"
#include "tvgeom/GeoLine.h"
#include "tvgeom/GeoPoint.h"
#include "tvgeom/TvSpatialOperators.h"

#include <memory>

IMPLEMENT_DYNAMIC(CTvRecordset, CObject)
IMPLEMENT_DYNAMIC(CTvRecordsets, CObject)

CTvRecordset::CTvRecordset() { m_queryDef.m_lOptions = CTvQueryDef::QueryOptionAttributes; }

CTvRecordset::~CTvRecordset()
{
    // Runs from the end because RemoveAt moves later entries down; going backwards, no entry is
    // skipped even when this recordset is listed twice.
    if (m_pRegistry) {
        for (int i = m_pRegistry->GetSize() - 1; i >= 0; --i)
            if (m_pRegistry->GetAt(i) == this)
                m_pRegistry->RemoveAt(i);
        m_pRegistry = nullptr;
    }
    // The holder is a pointer variable kept elsewhere that refers to this recordset. Setting it to
    // null keeps it from dangling, so the variable itself must still exist at this point.
    if (m_ppHolder) {
        *m_ppHolder = nullptr;
        m_ppHolder = nullptr;
    }
}

void CTvRecordset::SetQueryDef(const CTvQueryDef& def)
{
    m_queryDef = def;
    // The second sequence time wins when it is set. The copy made above is adjusted, while the
    // caller's definition stays as it was.
    if (def.m_SequenceTime2.GetStatus() != COleDateTime::null)
        m_queryDef.m_SequenceTime = def.m_SequenceTime2;
}

void CTvRecordset::UnionBounds(CRect2D& rcTotal, double& dMin, double& dMax, const CRect2D& rc, double d1, double d2,
                               int bFirst)
{
    // The first call overwrites the totals, so the caller need not initialise them.
    if (bFirst) {
        rcTotal = rc;
        dMin = d1;
        dMax = d2;
        return;
    }
    // Every rectangle counts, also one without area: the bounds of a point
    // or of a straight horizontal line widen the total like any other.
    rcTotal.UnionRect(rcTotal, rc, FALSE);
    // The minimum is compared with d1 only and the maximum with d2 only, so a pair must come as
    // low, high. With a range of 2 to 5, the pair 1 and 4 gives 1 to 5.
    if (d1 < dMin)
        dMin = d1;
    if (d2 > dMax)
        dMax = d2;
}

int CTvRecordset::IsGeometryTypeValid(CTvElement::Type& type)
{
    const int nDatasetType = m_pDataset ? static_cast<int>(m_pDataset->GetType()) : -1;
    const int t = static_cast<int>(type);
    switch (nDatasetType) {
    case CElemDatasetInfo::Tabular:
    case CElemDatasetInfo::CAD:
        return 1;
    case CElemDatasetInfo::Network:
        return (t == CTvElement::GeoLine || t == CTvElement::GeoLineM) ? 1 : 0;
    case CElemDatasetInfo::Parcel:
        return 0;
    case CElemDatasetInfo::LineM:
        return t == CTvElement::GeoLineM ? 1 : 0;
    case CElemDatasetInfo::PointGL:
        return t == 191 ? 1 : 0;
    case CElemDatasetInfo::TIN:
        // The accepted type depends on the query definition in force, so the same TIN dataset can
        // accept a type under one query and refuse it under another.
        return t == (m_queryDef.m_nQueryType == CTvQueryDef::QueryTinParts ? 190 : 109) ? 1 : 0;
    case -1:
        return 0;  // no dataset: nothing can be written
    default:
        // For the remaining dataset types the dataset code is itself the code of the one geometry
        // type accepted.
        return t == nDatasetType ? 1 : 0;
    }
}

namespace {

// The predicate of a spatial query kind; null for kinds outside 10 to 31.
typedef BOOL (*Predicate)(const CElemGeometry*, const CElemGeometry*);

// The numbers are the values of CTvQueryDef::QueryType; 18, QueryContainedBy, gives IsContainedBy.
// The non-spatial kinds 0 to 3 end in null, which callers must check before calling.
Predicate PredicateOf(int nKind)
{
    switch (nKind) {
    case 10: return &CTvSpatialOperators::IsExtentOverlap;
    case 11: return &CTvSpatialOperators::IsCommonPoint;
    case 12: return &CTvSpatialOperators::IsLineCross;
    case 13: return &CTvSpatialOperators::IsCommonLine;
    case 14: return &CTvSpatialOperators::IsCommonPointOrLineCross;
    case 15: return &CTvSpatialOperators::IsEdgeTouchOrAreaIntersect;
    case 16: return &CTvSpatialOperators::IsAreaIntersect;
    case 17: return &CTvSpatialOperators::IsAreaIntersectNoEdgeTouch;
    case 18: return &CTvSpatialOperators::IsContainedBy;
    case 19: return &CTvSpatialOperators::IsContaining;
    case 20: return &CTvSpatialOperators::IsContainedByNoEdgeTouch;
    case 21: return &CTvSpatialOperators::IsContainingNoEdgeTouch;
    case 22: return &CTvSpatialOperators::IsPointInPolygon;
    case 23: return &CTvSpatialOperators::IsCentroidInPolygon;
    case 24: return &CTvSpatialOperators::IsIdentical;
    case 25: return &CTvSpatialOperators::IsTangent;
    case 26: return &CTvSpatialOperators::IsOverlap;
    case 27: return &CTvSpatialOperators::IsDisjoint;
    case 28: return &CTvSpatialOperators::IsTouch;
    case 29: return &CTvSpatialOperators::IsContainOrIsOverlap;
    case 30: return &CTvSpatialOperators::IsTouchNoIsCross;
    case 31: return &CTvSpatialOperators::IsCommonLineOrIsOverlap;
    default: return nullptr;
    }
}

bool IsCurve(int nType)
{
    return nType == CTvElement::GeoCircle || nType == CTvElement::GeoEllipse ||
           nType == CTvElement::GeoObliqueEllipse || nType == CTvElement::GeoArc ||
           nType == CTvElement::GeoEllipticArc;
}

// The line of a curve, or null when the conversion gives none.
std::unique_ptr<CGeoLine> CurveAsLine(const CElemGeometry* g)
{
    std::unique_ptr<CGeoLine> line(new CGeoLine);
    // A line needs two points. On null the caller goes on with the curve itself.
    if (!g->ConvertToLine(*line) || line->GetPointCount() < 2)
        return nullptr;
    return line;
}

// The closed outline of a geometry's bounds, corner by corner from the
// top-left round to it again.
std::unique_ptr<CGeoLine> BoundsOutline(const CElemGeometry* g)
{
    CRect2D rc = g->GetBounds();
    // Five points for four corners: the first is repeated at the end to close the outline, which
    // is one part.
    CPoint2D pts[5] = {CPoint2D(rc.left, rc.top), CPoint2D(rc.left, rc.bottom), CPoint2D(rc.right, rc.bottom),
                       CPoint2D(rc.right, rc.top), CPoint2D(rc.left, rc.top)};
    std::unique_ptr<CGeoLine> line(new CGeoLine);
    if (!line->MakePolyline(pts, 5, 1))
        return nullptr;
    return line;
}

}  // namespace

// Answers 1 when pGeo meets the predicate of nType against pQuery. The record's geometry is the
// first operand throughout, so QueryContaining asks whether the record contains the query
// geometry, not the reverse. Null geometries and kinds without a predicate give 0.
int CTvRecordset::IsInSpatialQuery(CElemGeometry* pGeo, CElemGeometry* pQuery, CTvQueryDef::QueryType nType)
{
    if (!pGeo || !pQuery)
        return 0;

    // Lines made here are freed on every path by their owners.
    std::unique_ptr<CGeoLine> geoLine, queryLine;
    const CElemGeometry* geo = pGeo;
    const CElemGeometry* query = pQuery;

    const int geoType = static_cast<int>(pGeo->GetType());
    if (IsCurve(geoType)) {
        geoLine = CurveAsLine(pGeo);
        if (geoLine)
            geo = geoLine.get();
    } else if (geoType == CTvElement::GeoCompound) {
        // A compound record is represented by the outline of its bounds; its parts are not looked
        // at. Without an outline it is tested as it is.
        geoLine = BoundsOutline(pGeo);
        if (geoLine)
            geo = geoLine.get();
    }

    const int queryType = static_cast<int>(pQuery->GetType());
    // The geometry passed on may be the line owned by geoLine, which lives until this call
    // returns.
    if (queryType == CTvElement::GeoCompound)
        return IsCompoundInSpatialQuery(const_cast<CElemGeometry*>(geo), static_cast<CGeoCompound*>(pQuery), nType);
    // An arc as the query geometry is tested as it is.
    if (IsCurve(queryType) && queryType != CTvElement::GeoArc) {
        queryLine = CurveAsLine(pQuery);
        if (queryLine)
            query = queryLine.get();
    }

    Predicate pred = PredicateOf(static_cast<int>(nType));
    return (pred && pred(geo, query)) ? 1 : 0;
}

int CTvRecordset::IsCompoundInSpatialQuery(CElemGeometry* pGeo, CGeoCompound* pCompound, CTvQueryDef::QueryType nType)
{
    if (!pGeo || !pCompound)
        return 0;

    // A compound with an origin counts as one point, its centre, and its parts are ignored. The
    // query geometry is then no compound, so the call back does not return here.
    if (pCompound->HasOrigin()) {
        CPoint2D centre;
        pCompound->GetCenterPoint(centre);
        CGeoPoint point(centre);
        return IsInSpatialQuery(pGeo, &point, nType);
    }

    const long nParts = pCompound->GetElementCount();
    // Missing parts are skipped here, whereas in the test below a missing part makes the answer
    // false. Without parts this one is false and the other true.
    auto any = [&](Predicate pred) {
        for (long i = 0; i < nParts; ++i) {
            const CElemGeometry* part = pCompound->GetElement(i);
            if (part && pred(pGeo, part))
                return true;
        }
        return false;
    };
    auto all = [&](Predicate pred) {
        for (long i = 0; i < nParts; ++i) {
            const CElemGeometry* part = pCompound->GetElement(i);
            if (!part || !pred(pGeo, part))
                return false;
        }
        return true;
    };

    switch (static_cast<int>(nType)) {
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
    case 16:
    case 18:
    case 22:
    case 23:
        // PredicateOf has an entry for each kind listed above, so the predicate is not null. One
        // matching part is enough: for 18, a geometry must lie within a single part, and one
        // spread over two parts does not match.
        return any(PredicateOf(nType)) ? 1 : 0;
    case 17:
        // A touching edge on any part rules the geometry out, even if it overlaps another:
        // overlapping part 0 and touching part 1 gives 0.
        if (any(&CTvSpatialOperators::IsEdgeTouch))
            return 0;
        return any(&CTvSpatialOperators::IsAreaIntersect) ? 1 : 0;
    case 20:
        if (any(&CTvSpatialOperators::IsEdgeTouch))
            return 0;
        return any(&CTvSpatialOperators::IsContainedBy) ? 1 : 0;
    case 19:
        // Containing a compound means containing all of its parts; two out of three gives 0.
        return all(&CTvSpatialOperators::IsContaining) ? 1 : 0;
    case 21:
        if (any(&CTvSpatialOperators::IsEdgeTouch))
            return 0;
        return all(&CTvSpatialOperators::IsContaining) ? 1 : 0;
    default:
        // Kinds 24 to 31 match nothing here, although they have predicates for single geometries.
        return 0;
    }
}

// From here to CheckOut nothing is done: the answers are 0 or an empty text, and reference
// arguments keep their values.
int CTvRecordset::IsSupport(TvEngAction) { return 0; }
int CTvRecordset::Export2Txt(CString&, EXPORT_TYPE_VERSION, CRect2D&, double&, long, int, CString) { return 0; }
int CTvRecordset::GetWordRectBounds(CDWRect&) { return 0; }
int CTvRecordset::Lock() { return 0; }
int CTvRecordset::UnLock() { return 0; }
CString CTvRecordset::GetRecordCheckedBy() { return CString(); }
int CTvRecordset::UndoCheckOutCurrent(int) { return 0; }
int CTvRecordset::CheckInCurrent(int) { return 0; }
int CTvRecordset::CheckOutCurrent() { return 0; }
int CTvRecordset::UndoCheckOut(int) { return 0; }
int CTvRecordset::CheckIn(int) { return 0; }
int CTvRecordset::CheckOut() { return 0; }

// ---------------------------------------------------------------------------
// CTvRecordsets
// ---------------------------------------------------------------------------
CTvRecordsets::~CTvRecordsets() { ReleaseAll(); }

CTvRecordset* CTvRecordsets::operator[](long nIndex) const
{
    // Null also comes back for a valid index whose entry was added as null.
    if (nIndex < 0 || nIndex >= GetSize())
        return nullptr;
    return GetAt(static_cast<int>(nIndex));
}

int CTvRecordsets::Add(CTvRecordset* pRecordset)
{
    // The back pointer lets the recordset remove itself when deleted. The registry owns what it
    // holds, so a recordset must come from new and be added once.
    if (pRecordset)
        pRecordset->m_pRegistry = this;
    return CArray<CTvRecordset*, CTvRecordset*>::Add(pRecordset);
}

void CTvRecordsets::ReleaseAll()
{
    // Take the elements out first, so that a recordset whose destructor
    // reaches back into the registry finds it already empty.
    CArray<CTvRecordset*, CTvRecordset*> all;
    all.Copy(*this);
    RemoveAll();
    for (int i = 0; i < all.GetSize(); ++i) {
        CTvRecordset* p = all[i];
        if (!p)
            continue;
        // Cleared first so that the destructor does not search the registry again.
        p->m_pRegistry = nullptr;
        // Closing comes before the holder is cleared, so during Close the holder still points at a
        // whole object.
        p->Close();
        if (p->m_ppHolder) {
            *p->m_ppHolder = nullptr;
            p->m_ppHolder = nullptr;
        }
        delete p;
    }
}
