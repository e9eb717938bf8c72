// Street crossings: each street matched by itself, the candidate segments of
// the two streets that share an end point paired, each shared point stored
// with a score combining the two street scores.
#include "geocoding/TvGeocode.h"

#include "datamodel/TvRecordset.h"
#include "geocoding/TvGeocodeUtil.h"
#include "tvgeom/GeoLine.h"
#include "vector/DatasetVector.h"

#include <cmath>
#include <vector>

using tv::geocode::DatasetOpener;

namespace {

// The first and last point of a segment's geometry; false without points.
bool EndPoints(CElemGeometry* geometry, CPoint2D& start, CPoint2D& end)
{
    // Only the two ends matter, since segments are paired where they touch end to end. A geometry
    // that is not a CGeoLine is converted first; one with a single point gives that point as both
    // start and end.
    if (!geometry)
        return false;
    if (const CGeoLine* line = dynamic_cast<const CGeoLine*>(geometry)) {
        if (line->GetPointCount() < 1)
            return false;
        start = line->GetPoints()[0];
        end = line->GetPoints()[line->GetPointCount() - 1];
        return true;
    }
    CGeoLine converted;
    if (!geometry->ConvertToLine(converted) || converted.GetPointCount() < 1)
        return false;
    start = converted.GetPoints()[0];
    end = converted.GetPoints()[converted.GetPointCount() - 1];
    return true;
}

}  // namespace

// Combines two street scores into one from 0 to 100. Each street was scored with a refused house
// number, so the product of the raised scores makes up for that loss. With the weights of
// TvGeocodeMatch.cpp the span is about 68.93 and base is 2 * (4 + 9) = 26; two streets at 58 give
// 65.98 * 65.98 * 100 / 4751, cut to 91, then 93 after the added 2.
long CTvGeocode::GetIntersectionScore(long lScore1, long lScore2) const
{
    if (lScore1 < 0 || lScore2 < 0)
        return 0;
    // Equal extremes would make the divisor below zero.
    if (m_dMaxScore == m_dMinScore)
        return 100;
    const double span = m_dMaxScore - m_dMinScore;
    const double r1 = span * lScore1 * 0.01;
    const double r2 = span * lScore2 * 0.01;
    // Both house-number terms, which a crossing never earns, as a base.
    const double agree = std::trunc(GetScore(0.999, 0.05, 1));
    const double disagree = std::trunc(GetScore(0.999, 0.05, 0));
    const double base = 2 * (std::fabs(agree) + std::fabs(disagree));
    long score = static_cast<long>((base + r1) * (base + r2) * 100 / (span * span));
    if (score <= 100)
        score += 2;
    return score > 100 ? 100 : score;
}

// Scores one street of a crossing on its own. The four output arrays run in parallel: index i of
// each describes the same segment.
BOOL CTvGeocode::MatchIntersection(CString strStreet, CString strZone, CPoint2Ds& aStarts, CPoint2Ds& aEnds,
                                   CArray<long, long>& aIDs, CArray<long, long>& aScores)
{
    aStarts.RemoveAll();
    aEnds.RemoveAll();
    aIDs.RemoveAll();
    aScores.RemoveAll();
    if (!IsReferenceType() || strStreet.IsEmpty())
        return FALSE;
    CStringArray elements;
    if (!m_StandardizeAddress.GetNormativeAddress(strStreet, elements))
        return FALSE;
    // A house number below every ordinary range: the range test refuses it.
    const long hnPos = m_StandardizeAddress.GetFieldIndex(CTvStandardizeAddress::aeHouseNumber);
    // The element is filled even when the street has no number, because MatchOneAddress may count
    // an empty number as agreement. Range ends are read from digits alone and so are not negative.
    // A segment with range texts then scores 58 at best, one without them 87.
    if (hnPos >= 0 && hnPos <= 5 && hnPos < elements.GetSize())
        elements[static_cast<int>(hnPos)] = "-100";
    CArray<long, long> candidates;
    if (!MatchIndex(elements, strZone, candidates) || candidates.GetSize() == 0)
        return FALSE;
    DatasetOpener reference(m_pDatasetReference);
    if (!reference.Ok())
        return FALSE;
    CTvRecordset* rs =
        m_pDatasetReference->QueryWithIDs("TvID", candidates.GetData(), candidates.GetSize(), 3, 0);
    if (!rs)
        return FALSE;
    CElemGeometry* geometry = nullptr;
    CStringArray values;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        ReadLinkValues(rs, values);
        TvAddressLocation scored;
        if (!MatchOneAddress(values, elements, strZone, scored))
            continue;
        CPoint2D start;
        // Ends are read before anything is added, so a segment without usable geometry is left out
        // of all four arrays together.
        CPoint2D end;
        if (!rs->GetGeometry(geometry) || !EndPoints(geometry, start, end))
            continue;
        aStarts.Add(start);
        aEnds.Add(end);
        aIDs.Add(rs->GetID());
        aScores.Add(scored.lScore);
    }
    delete geometry;
    m_pDatasetReference->ReleaseRecordset(rs);
    return TRUE;
}

// Matches both streets first and appends a group only when both succeed. Two streets that share no
// end point still give TRUE, with a group that has no locations.
BOOL CTvGeocode::MatchIntersection(CString strFirst, CString strSecond, CString strZone)
{
    if (!IsReferenceType() || strFirst.IsEmpty() || strSecond.IsEmpty())
        return FALSE;
    if (!EnsureIndex())
        return FALSE;
    CPoint2Ds starts1, ends1, starts2, ends2;
    CArray<long, long> ids1, scores1, ids2, scores2;
    if (!MatchIntersection(strFirst, strZone, starts1, ends1, ids1, scores1) ||
        !MatchIntersection(strSecond, strZone, starts2, ends2, ids2, scores2))
        return FALSE;

    struct Pair {
        CPoint2D pnt;
        long id1, id2, score1, score2;
    };
    std::vector<Pair> pairs;
    for (int a = 0; a < ids1.GetSize(); ++a) {
        for (int b = 0; b < ids2.GetSize(); ++b) {
            // The first coincidence in this order: start-start, start-end,
            // end-start, end-end.
            CPoint2D shared;
            // Each pair of segments gives at most one location, even when both their ends
            // coincide. Several pairs may share one point: where two segments of each street meet,
            // four locations are stored at the same position.
            if (starts1[a] == starts2[b])
                shared = starts2[b];
            else if (starts1[a] == ends2[b])
                shared = ends2[b];
            else if (ends1[a] == starts2[b])
                shared = starts2[b];
            else if (ends1[a] == ends2[b])
                shared = ends2[b];
            else
                continue;
            pairs.push_back({shared, ids1[a], ids2[b], scores1[a], scores2[b]});
        }
    }

    TvAddressLocationArray* group = nullptr;
    if (!AddNewAddressLocationArray(strFirst + "|" + strSecond + " , " + strZone, group))
        return FALSE;
    // The group just appended is the last one, so its index is the count less one.
    const long index = m_lLocationArrayCount - 1;
    for (const Pair& pair : pairs) {
        const long score = GetIntersectionScore(pair.score1, pair.score2);
        TvAddressLocation* loc = nullptr;
        if (!AddNewAddressLocation(index, score, loc))
            continue;
        loc->lSegmentID = -1;
        loc->pnt = pair.pnt;
        loc->dPercentage = 0;
        loc->lSide = 4;
        loc->bIntersection = 1;
        loc->lFirstSegmentID = pair.id1;
        loc->lSecondSegmentID = pair.id2;
        // Judged by the combined score, not by the status each street got in MatchOneAddress.
        loc->lStatus = score < m_lMinMatchScore ? 1 : 0;
    }
    return TRUE;
}
