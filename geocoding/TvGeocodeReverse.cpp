// Reverse geocoding: the segments near a point, a house number interpolated
// along each segment's range, an address text, and a score by closeness.
#include "geocoding/TvGeocode.h"

#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"
#include "geocoding/TvGeocodeUtil.h"
#include "tvbase/TvOperator.h"
#include "tvgeom/GeoLine.h"
#include "vector/DatasetVector.h"

#include <climits>
#include <cmath>

using tv::geocode::DatasetOpener;
using tv::geocode::Progress;

// Runs ReGeocodeSingle for each point in input order and passes its five arrays to AddNewPntLoc
// whatever it returned, so a point without a result still gets its call, with empty arrays. Both
// FALSE returns come before RemoveAllPntLoc, so a failed start does not reach that call.
BOOL CTvGeocode::ReGeocode(CPoint2Ds& points, double dDistance, long nSideMode, int bShowProgress)
{
    if (points.GetSize() == 0 || !m_pDatasetReference)
        return FALSE;
    // Held for the whole loop: the opener inside ReGeocodeSingle then finds the dataset open and
    // leaves it so, instead of opening and closing it for each point.
    DatasetOpener reference(m_pDatasetReference);
    if (!reference.Ok())
        return FALSE;
    Progress progress(bShowProgress != 0, 13281, 0);
    progress.SetPos(10);
    RemoveAllPntLoc();
    const long n = points.GetSize();
    for (long i = 0; i < n; ++i) {
        // With 4 points the bar goes 10, 32, 55, 77.
        progress.SetPos(static_cast<int>(10 + (90 * i) / n));
        CStringArray ids, addresses, zones;
        CArray<long, long> scores;
        CArray<double, double> distances;
        ReGeocodeSingle(points[static_cast<int>(i)], dDistance, ids, addresses, zones, scores, distances,
                        nSideMode);
        AddNewPntLoc(ids, addresses, zones, scores, distances);
    }
    return TRUE;
}

// Fills five arrays that share one index and are ordered by falling score. FALSE means the
// reference was unusable or the query gave no records; TRUE can still come with empty arrays, when
// every record was skipped.
BOOL CTvGeocode::ReGeocodeSingle(CPoint2D pnt, double dDistance, CStringArray& aIDs, CStringArray& aAddresses,
                                 CStringArray& aZones, CArray<long, long>& aScores,
                                 CArray<double, double>& aDistances, long nSideMode)
{
    aIDs.RemoveAll();
    aAddresses.RemoveAll();
    aZones.RemoveAll();
    aScores.RemoveAll();
    aDistances.RemoveAll();
    if (!IsReferenceType())
        return FALSE;
    DatasetOpener reference(m_pDatasetReference);
    if (!reference.Ok())
        return FALSE;

    double d = dDistance;
    // A distance below 1000 times the fuzzy tolerance, zero and negative ones included, is raised
    // to that floor.
    const double least = 1000 * m_pDatasetReference->GetToleranceFuzzy();
    if (!(d >= least))  // also a NaN distance
        d = least;
    CTvQueryDef def;
    def.m_nQueryType = CTvQueryDef::QueryBounds;
    def.m_lOptions = CTvQueryDef::QueryOptionGeometry | CTvQueryDef::QueryOptionAttributes;
    // A square of side 2d around the point, the larger y passed before the smaller. Its corners
    // lie farther than d from the point, so r below can exceed d.
    def.m_rcBounds = CRect2D(pnt.x - d, pnt.y + d, pnt.x + d, pnt.y - d);
    CTvRecordset* rs = m_pDatasetReference->Query(def);
    if (!rs)
        return FALSE;
    if (rs->IsBOF() || rs->GetRecordCount() < 1) {
        m_pDatasetReference->ReleaseRecordset(rs);
        return FALSE;
    }
    // d is still zero here when both the request and the tolerance are. The score divides by d - d
    // / 70 and needs a positive value.
    if (std::fabs(d) < 1e-10)
        d = 0.001;

    // One pointer serves all records: GetGeometry gets it again on each round and it is deleted
    // once after the loop. A line taken from it or from converted is therefore good for the
    // current record only.
    CElemGeometry* geometry = nullptr;
    CGeoLine converted;
    CStringArray values;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        ReadLinkValues(rs, values);
        const long id = rs->GetID();
        if (id < 0)
            continue;
        if (!rs->GetGeometry(geometry) || !geometry)
            continue;
        const CGeoLine* line = dynamic_cast<const CGeoLine*>(geometry);
        if (!line) {
            if (!geometry->ConvertToLine(converted))
                continue;
            line = &converted;
        }
        const CPoint2D* pts = line->GetPoints();
        const long count = line->GetPointCount();
        if (!pts || count < 1)
            continue;
        CPoint2D nearest;
        double along = 0;
        double dist = 0;
        CTvOperator::GetNearestPntToLineset(pts, count, pnt, nearest, along, dist);
        const BOOL left = CTvOperator::IsPntLeft(pts, count, pnt);
        const double r = CTvOperator::DistPtToLine(pts, count, pnt);
        // The house number divides by the length, so a segment without length is skipped.
        const double length = line->GetLength();
        if (std::fabs(length) < 1e-10)
            continue;

        long fromLeft = 0, fromRight = 0, toLeft = 0, toRight = 0;
        GetNumByAddType(GetLinkValue(values, "FROMLEFT"), fromLeft);
        GetNumByAddType(GetLinkValue(values, "FROMRIGHT"), fromRight);
        GetNumByAddType(GetLinkValue(values, "TOLEFT"), toLeft);
        GetNumByAddType(GetLinkValue(values, "TORIGHT"), toRight);

        // Closeness: 1 within a seventieth of the distance, 0 beyond it.
        double f;
        if (r < d / 70)
            f = 1;
        else if (r > d)
            f = 0;
        else
            f = (d - r) / (d - d / 70);
        // The scores run from 30 to 100, the cast dropping the fraction. With d = 70 and r = 35.5,
        // f is 34.5 / 69 = 0.5 and the score 65.
        const long score = 30 + static_cast<long>(70 * f);

        // Holding the position to 0..length keeps the number between a and b.
        const double m = along < 0 ? 0 : (along > length ? length : along);
        const bool useLeft = nSideMode == 1 || (nSideMode == 3 && !left);
        const long a = useLeft ? fromLeft : fromRight;
        const long b = useLeft ? toLeft : toRight;
        const CString zone = GetLinkValue(values, useLeft ? "LEFTZONE" : "RIGHTZONE");

        // The house number at the point's share of the length, moved by one
        // to the parity of the range's from number.
        const double step = std::trunc((static_cast<double>(b) - static_cast<double>(a)) * m / length);
        const double raw = static_cast<double>(a) + step;
        // Converting a double outside the long range is undefined, so the limits are tested before
        // the cast.
        long hn = raw >= static_cast<double>(LONG_MAX) ? LONG_MAX
                  : raw <= static_cast<double>(LONG_MIN) ? LONG_MIN
                                                         : static_cast<long>(raw);
        // For 101 to 199 at half the length, step is 49 and raw 150; 150 is even and 101 odd, so
        // hn becomes 151. At the upper end the move goes down, so that the number stays in the
        // range: 101 to 200 at full length gives 199.
        if (hn % 2 != a % 2) {
            const long top = a > b ? a : b;
            if (hn < top)
                ++hn;
            else
                --hn;
        }

        CString address;
        address.Format("%ld", hn);
        for (const char* link : {"PREDIR", "PRETYPE", "STREETNAME", "STREETTYPE", "SUFDIR"})
            address += " " + GetLinkValue(values, link);
        address.Trim();
        address.Replace("  ", " ");

        CString idText;
        idText.Format("%ld", id);
        // Before the first entry that scores lower: equal scores keep the
        // order of the query.
        int at = 0;
        // With scores 90, 65, 40 a new 65 goes to index 2. The five inserts below must use this
        // same index to stay in step.
        while (at < aScores.GetSize() && aScores[at] >= score)
            ++at;
        aIDs.InsertAt(at, idText);
        aAddresses.InsertAt(at, address);
        aZones.InsertAt(at, zone);
        aScores.InsertAt(at, score);
        aDistances.InsertAt(at, r);
    }
    delete geometry;
    m_pDatasetReference->ReleaseRecordset(rs);
    return TRUE;
}
