// Matching one street address: candidates from the street-name index,
// record-linkage scores over the house-number range, the name parts and the
// zone, and the placement of a point along each candidate.
#include "geocoding/TvGeocode.h"

#include "afx/Mbcs.h"
#include "afx/OleVariant.h"
#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"
#include "geocoding/TvGeocodeUtil.h"
#include "tvbase/TvOperator.h"
#include "tvgeom/GeoLine.h"
#include "vector/DatasetVector.h"

#include <cmath>
#include <memory>

using tv::geocode::DatasetOpener;

namespace {

// The chances of agreement for a true match (m) and by accident (u) of the
// compared elements.
struct Weight {
    double m;
    double u;
};
// A weight adds log2(m / u) on agreement and log2((1 - m) / (1 - u)) on disagreement. The house
// number gives about 4.32 or -9.89, the street name 6.49 or -3.31. The extremes in m_dMaxScore and
// m_dMinScore come from the same values, so a change here shifts the whole scale.
const Weight kHouseNumber = {0.999, 0.05};
const Weight kPreDir = {0.8, 0.1};
const Weight kPreType = {0.7, 0.1};
const Weight kStreetName = {0.9, 0.01};
const Weight kStreetType = {0.85, 0.1};
const Weight kSufDir = {0.85, 0.1};
const Weight kZone = {0.9, 0.01};

// The terms of a weight sum, added in one fixed order (the house number
// twice, prefix direction, prefix type, street name, street type, suffix
// direction, zone), so that a sum of all agreements or all disagreements
// equals the highest or lowest sum exactly.
enum Term { tHN1, tHN2, tPreDir, tPreType, tName, tType, tSufDir, tZone, tCount };

}  // namespace

double CTvGeocode::GetScore(double m, double u, int bAgree) const
{
    // The limits keep both quotients and logarithms finite: an m of 1 would otherwise take the
    // logarithm of 0 on disagreement, and a u of 0 would divide by 0 on agreement.
    const double lo = 1e-9;
    const double hi = 0.999999999;
    m = m < lo ? lo : (m > hi ? hi : m);
    u = u < lo ? lo : (u > hi ? hi : u);
    return bAgree ? std::log2(m / u) : std::log2((1 - m) / (1 - u));
}

// Sets the two ends of the scale NormalizeScore uses. With the present weights they are about
// 33.61 for full agreement and -35.32 for full disagreement. The array must keep the order of
// Term, house number twice, or a perfect sum could differ from the maximum in its last bits and be
// cut to 99.
void CTvGeocode::CountMaxAndMinScore()
{
    const Weight order[tCount] = {kHouseNumber, kHouseNumber, kPreDir, kPreType,
                                  kStreetName,  kStreetType,  kSufDir, kZone};
    double agree = 0;
    double disagree = 0;
    for (const Weight& w : order) {
        agree += GetScore(w.m, w.u, 1);
        disagree += GetScore(w.m, w.u, 0);
    }
    m_dMaxScore = agree > disagree ? agree : disagree;
    m_dMinScore = agree > disagree ? disagree : agree;
}

// Maps a weight sum linearly to 0-100 and drops the fraction. Full agreement gives 100. A refused
// house number with all else agreeing sums to about 5.18, and (5.18 + 35.32) / 68.93 gives 58.
long CTvGeocode::NormalizeScore(double dSum) const
{
    if (dSum > m_dMaxScore)
        return 100;
    if (dSum < m_dMinScore)
        return 0;
    const double span = m_dMaxScore - m_dMinScore;
    // No scale to measure on; GetIntersectionScore treats the negative answer as 0.
    if (std::fabs(span) < 1e-10)
        return -1;
    return static_cast<long>((dSum - m_dMinScore) / span * 100);
}

// Tests a house number against one side's range and gives its place from the from end. From 101 to
// 199, number 151 lies at 50 / 98, about 51 percent; with the range reversed it lies at about 49.
// dPercentage is left untouched on FALSE.
BOOL CTvGeocode::MatchHN(long lHN, long lFrom, long lTo, double& dPercentage) const
{
    // Parity counts only when both ends share it: 150 is refused in 101-199 but accepted in
    // 100-199. Other address types skip this test.
    if (m_lAddressType == 1 && lFrom % 2 == lTo % 2 && lHN % 2 != lFrom % 2)
        return FALSE;
    if (lFrom == lTo) {
        if (lHN != lFrom)
            return FALSE;
        // A range of a single number has no length to divide by, so the point goes to the middle.
        dPercentage = 50;
        return TRUE;
    }
    const long lo = lFrom < lTo ? lFrom : lTo;
    const long hi = lFrom < lTo ? lTo : lFrom;
    if (lHN < lo || lHN > hi)
        return FALSE;
    // The signed difference from lFrom serves falling ranges too, as both numerator and
    // denominator turn negative.
    dPercentage = (static_cast<double>(lHN) - static_cast<double>(lFrom)) /
                  (static_cast<double>(lTo) - static_cast<double>(lFrom)) * 100;
    return TRUE;
}

// Joins all digits of a range text before reading them, so "12-34" reads as 1234 and "12B" as 12.
// A minus sign is lost with the other characters.
BOOL CTvGeocode::GetNumByAddType(CString strText, long& lNum) const
{
    CString digits;
    for (int i = 0; i < strText.GetLength(); ++i)
        if (strText[i] >= '0' && strText[i] <= '9')
            digits += strText[i];
    lNum = tv::geocode::LeadingLong(digits.GetString());
    return TRUE;
}

void CTvGeocode::GetLetters(CString& strText) const
{
    // Whole characters: the trail byte of a double-byte character may look
    // like an ASCII letter.
    const char* p = strText.GetString();
    const char* end = p + strText.GetLength();
    std::string kept;
    while (p < end) {
        const size_t len = tv::CharLen(p, end);
        const char c = *p;
        // Blanks and punctuation go as well, so "N.W." and "N W" both become "NW".
        if (len == 1 && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            kept += c;
        p += len;
    }
    strText = CString(kept);
}

CString CTvGeocode::GetLinkValue(CStringArray& aValues, CString strLink) const
{
    // Values are found by the position of their link name, so an array of another length cannot be
    // trusted to line up and reads as empty.
    if (aValues.GetSize() != m_aLinkNames.GetSize())
        return CString();
    for (int i = 0; i < m_aLinkNames.GetSize(); ++i)
        if (m_aLinkNames[i].CompareNoCase(strLink) == 0)
            return aValues[i];
    return CString();
}

CString CTvGeocode::ElementOf(const CStringArray& aElements, long nKind) const
{
    const long pos = m_StandardizeAddress.GetFieldIndex(nKind);
    return pos >= 0 && pos < aElements.GetSize() ? aElements[static_cast<int>(pos)] : CString();
}

void CTvGeocode::ReadLinkValues(CTvRecordset* rs, CStringArray& aValues) const
{
    // One value per link name, in the same order; an unreadable field still takes its place as a
    // cleared value, or GetLinkValue would return a neighbour's.
    aValues.SetSize(m_aLinkNames.GetSize());
    for (int i = 0; i < m_aLinkNames.GetSize(); ++i) {
        const CString& field = m_aLinkValues[i];
        COleVariant value;
        // An unset link reads as empty.
        if (field.IsEmpty() || !rs->GetFieldValue(field, value))
            value.Clear();
        GetValue(value, aValues[i]);
    }
}

// Scores one reference segment against the standardised elements: each compared part puts its
// weight in its slot of terms, and the sum is normalised. Also gives the side and the percentage
// along it, which stay 0 unless a house number falls in a range. It reads no geometry;
// MatchCandidate places the point.
BOOL CTvGeocode::MatchOneAddress(CStringArray& aValues, CStringArray& aElements, CString strZone,
                                 TvAddressLocation& loc)
{
    if (aValues.GetSize() != m_aLinkNames.GetSize())
        return FALSE;
    if (!m_StandardizeAddress.DicTreeIsValid() && !m_StandardizeAddress.BuildDicTree())
        return FALSE;
    loc.dPercentage = 0;
    loc.lSide = 0;
    double terms[tCount] = {0, 0, 0, 0, 0, 0, 0, 0};

    // House number.
    const CString hnText = ElementOf(aElements, CTvStandardizeAddress::aeHouseNumber);
    const CString fromLeft = GetLinkValue(aValues, "FROMLEFT");
    const CString fromRight = GetLinkValue(aValues, "FROMRIGHT");
    const CString toLeft = GetLinkValue(aValues, "TOLEFT");
    const CString toRight = GetLinkValue(aValues, "TORIGHT");
    int hnTerm = -1;  // -1 none, 1 agreement, 0 disagreement
    if (hnText.IsEmpty()) {
        const bool hasLeft = !fromLeft.IsEmpty() || !toLeft.IsEmpty();
        const bool hasRight = !fromRight.IsEmpty() || !toRight.IsEmpty();
        // An address without a number gets no house-number term when both sides carry ranges,
        // which limits it to 87. When a side has no range texts it counts as agreement and can
        // still reach 100.
        hnTerm = hasLeft && hasRight ? -1 : 1;
    } else if (fromLeft.IsEmpty() && fromRight.IsEmpty() && toLeft.IsEmpty() && toRight.IsEmpty()) {
        hnTerm = -1;
    } else {
        const long hn = tv::geocode::LeadingLong(hnText.GetString());
        long fl = 0, fr = 0, tl = 0, tr = 0;
        GetNumByAddType(fromLeft, fl);
        GetNumByAddType(fromRight, fr);
        GetNumByAddType(toLeft, tl);
        GetNumByAddType(toRight, tr);
        double pctLeft = 0;
        double pctRight = 0;
        const BOOL left = MatchHN(hn, fl, tl, pctLeft);
        const BOOL right = MatchHN(hn, fr, tr, pctRight);
        // The right side is tested first, so a number that lies in both ranges is placed on the
        // right.
        if (right) {
            hnTerm = 1;
            loc.lSide = 2;
            loc.dPercentage = pctRight;
        } else if (left) {
            hnTerm = 1;
            loc.lSide = 1;
            loc.dPercentage = pctLeft;
        } else {
            hnTerm = 0;
        }
    }
    // Both slots get the same value, so the number counts double: a refusal adds about -19.78,
    // enough to hold the score to 58, under the default minimum of 60. With no term both slots
    // stay 0.
    if (hnTerm >= 0)
        terms[tHN1] = terms[tHN2] = GetScore(kHouseNumber.m, kHouseNumber.u, hnTerm);

    // Directions and types, reduced to letters and digits.
    struct Part {
        long kind;
        const char* link;
        Weight w;
        Term term;
    };
    const Part parts[] = {{CTvStandardizeAddress::aePreDir, "PREDIR", kPreDir, tPreDir},
                          {CTvStandardizeAddress::aePreType, "PRETYPE", kPreType, tPreType},
                          {CTvStandardizeAddress::aeStreetType, "STREETTYPE", kStreetType, tType},
                          {CTvStandardizeAddress::aeSufDir, "SUFDIR", kSufDir, tSufDir}};
    for (const Part& part : parts) {
        CString mine = ElementOf(aElements, part.kind);
        CString theirs = GetLinkValue(aValues, part.link);
        GetLetters(mine);
        GetLetters(theirs);
        // Two empty texts compare equal, so a direction or type missing on both sides counts as
        // agreement; one missing on a single side counts as disagreement.
        terms[part.term] = GetScore(part.w.m, part.w.u, mine.CompareNoCase(theirs) == 0);
    }

    // Street name: the reference name's words abbreviated as the address's
    // were.
    CString name = ElementOf(aElements, CTvStandardizeAddress::aeStreetName);
    GetLetters(name);
    CString refName = GetLinkValue(aValues, "STREETNAME");
    GetLetters(refName);
    CStringArray pieces;
    m_StandardizeAddress.SplitString(refName, pieces, ' ');
    CString joined;
    for (int i = 0; i < pieces.GetSize(); ++i) {
        CString piece = pieces[i];
        m_StandardizeAddress.GetAb(piece);
        joined += piece;
        joined += ' ';
    }
    joined.TrimRight(' ');
    joined.MakeUpper();
    terms[tName] = GetScore(kStreetName.m, kStreetName.u, name.CompareNoCase(joined) == 0);

    // Zone, without leading zeros.
    auto zoneKey = [this](CString z) {
        // Blanks go first, since a leading blank would shield the zeros: " 00501" becomes "501".
        // MatchIndex strips its zone of zeros in the same way.
        z.TrimLeft();
        z.TrimLeft('0');
        z.TrimRight();
        GetLetters(z);
        return z;
    };
    const CString zone = zoneKey(strZone);
    // Either side's zone is enough, whichever side the house number chose.
    const bool zoneAgrees = zone.CompareNoCase(zoneKey(GetLinkValue(aValues, "RIGHTZONE"))) == 0 ||
                            zone.CompareNoCase(zoneKey(GetLinkValue(aValues, "LEFTZONE"))) == 0;
    terms[tZone] = GetScore(kZone.m, kZone.u, zoneAgrees);

    double sum = 0;
    for (double t : terms)
        sum += t;
    loc.lScore = NormalizeScore(sum);
    loc.lStatus = loc.lScore < m_lMinMatchScore ? 1 : 0;
    return TRUE;
}

// Turns a percentage of the range into a point on the segment, kept clear of the ends by
// m_dEndOffset and moved sideways by m_dOffset. A missing or empty line gives (0, 0).
CPoint2D CTvGeocode::FindPoint(CGeoLine* pLine, double dPercentage, long lSide) const
{
    if (!pLine || pLine->IsEmpty())
        return CPoint2D(0, 0);
    double p = dPercentage;
    const double e = m_dEndOffset;
    // Squeezes 0-100 into e to 100 - e around a fixed middle. With e = 10, 0 becomes 10, 25
    // becomes 30, 75 becomes 70 and 100 becomes 90. The location's own dPercentage keeps the
    // unsqueezed value.
    if (e > 0 && e <= 50 && lSide != 4) {
        if (p < 50)
            p = e + p * (100 - 2 * e) * 0.01;
        else if (p > 50)
            p = 100 - (e + (100 - p) * (100 - 2 * e) * 0.01);
    }
    double d = 0;
    if (lSide == 1)
        d = m_dOffset;
    else if (lSide == 2)
        d = -m_dOffset;
    // The distance is measured on the parallel line by its own length, which may differ from the
    // segment's. If no parallel can be built, the point falls on the segment itself, without the
    // side offset.
    if ((lSide == 1 || lSide == 2) && std::fabs(d) >= 1e-10) {
        CPoint2Ds parallel;
        CGeoLine offsetLine;
        if (CTvOperator::ParallelLine(pLine->GetPoints(), pLine->GetPointCount(), d, parallel) &&
            offsetLine.MakePolyline(parallel.GetData(), parallel.GetSize(), 1))
            return offsetLine.FindPointOnLineByDistance(offsetLine.GetLength() * p * 0.01);
    }
    return pLine->FindPointOnLineByDistance(pLine->GetLength() * p * 0.01);
}

void CTvGeocode::GetUSSpecialHN(CString& strAddress, CString& strHouseNumber) const
{
    if (m_lAddressType == 1 || m_lAddressType == 4)
        return;
    CString address = strAddress;
    address.Trim();
    CString hn = strHouseNumber;
    hn.Trim();
    const int space = address.Find(' ');
    // With no blank there is no first word to take a pattern from, and the number stays as it was.
    if (space <= 0)
        return;
    // The first word's characters, its digits taken in turn from the house
    // number.
    const char* p = address.GetString();
    const char* end = p + space;
    int used = 0;
    CString result;
    while (p < end) {
        const size_t len = tv::CharLen(p, end);
        if (len == 1 && *p >= '0' && *p <= '9') {
            // When the number runs out, the remaining digits of the word are dropped: "12-34" with
            // 123 gives "12-3". Digits left over are appended after the loop, so 12345 gives
            // "12-345".
            if (used < hn.GetLength())
                result += hn[used++];
        } else {
            result += CString(p, static_cast<int>(len));
        }
        p += len;
    }
    result += hn.Mid(used);
    strHouseNumber = result;
}

// ---------------------------------------------------------------------------
// Candidates
// ---------------------------------------------------------------------------
BOOL CTvGeocode::MatchIndex(CStringArray& aElements, CString strZone, CArray<long, long>& aIDs)
{
    aIDs.RemoveAll();
    const long namePos = m_StandardizeAddress.GetFieldIndex(CTvStandardizeAddress::aeStreetName);
    if (!m_StandardizeAddress.IsValid() || !m_pIndexDt || !m_pDatasetReference || aElements.GetSize() != 6 ||
        namePos < 0 || namePos > 5)
        return FALSE;
    CString key = aElements[static_cast<int>(namePos)];
    GetIndexForWord(key);
    // Without a street key there is nothing to search by.
    if (key.IsEmpty())
        return FALSE;
    strZone.Trim();
    strZone.TrimLeft('0');

    // Every quote of the values is doubled, so that a value cannot end its
    // quoted text early.
    const CString zone = tv::geocode::QuoteValue(strZone);
    CString zones;
    // A segment with an empty zone on either side passes too, so that missing zones do not hide
    // it; MatchOneAddress then weighs the zone again.
    zones.Format(" ( %s = '%s' or %s = '%s' or  %s = '%s' or %s = '%s' ) ", "LeftZipNum", zone.GetString(),
                 "RightZipNum", zone.GetString(), "LeftZipNum", "", "RightZipNum", "");
    CString street;
    street.Format(" %s = '%s' ", "StreetNameIndex", tv::geocode::QuoteValue(key).GetString());

    CTvQueryDef def;
    def.m_strFilter = zones + " and " + street;
    def.m_lOptions = CTvQueryDef::QueryOptionAttributes;
    DatasetOpener index(m_pIndexDt);
    CTvRecordset* rs = index.Ok() ? m_pIndexDt->Query(def) : nullptr;
    if (!rs)
        return FALSE;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        COleVariant value;
        if (rs->GetFieldValue("XTVID", value))
            aIDs.Add(tv::geocode::VariantToLong(value));
    }
    m_pIndexDt->ReleaseRecordset(rs);
    return TRUE;
}

// Scores and places each candidate, adding it to the last group. The caller must therefore append
// its group just before this call.
BOOL CTvGeocode::MatchCandidate(CStringArray& aElements, CString strZone, CArray<long, long>& aIDs)
{
    if (!IsReferenceType() || aIDs.GetSize() == 0)
        return FALSE;
    DatasetOpener reference(m_pDatasetReference);
    if (!reference.Ok())
        return FALSE;
    CTvRecordset* rs = m_pDatasetReference->QueryWithIDs("TvID", aIDs.GetData(), aIDs.GetSize(), 3, 0);
    if (!rs)
        return FALSE;
    const long group = m_lLocationArrayCount - 1;

    CElemGeometry* geometry = nullptr;
    CStringArray values;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        ReadLinkValues(rs, values);
        TvAddressLocation scored;
        if (!MatchOneAddress(values, aElements, strZone, scored))
            continue;
        const long id = rs->GetID();
        // A segment whose geometry cannot be read or converted is still listed with its score, at
        // (0, 0).
        CPoint2D pnt(0, 0);
        if (rs->GetGeometry(geometry) && geometry) {
            if (CGeoLine* line = dynamic_cast<CGeoLine*>(geometry)) {
                pnt = FindPoint(line, scored.dPercentage, scored.lSide);
            } else {
                CGeoLine converted;
                if (geometry->ConvertToLine(converted))
                    pnt = FindPoint(&converted, scored.dPercentage, scored.lSide);
            }
        }
        TvAddressLocation* loc = nullptr;
        // The new location belongs to the group's list; the values scored into the local object
        // are copied over one by one.
        if (!AddNewAddressLocation(group, scored.lScore, loc))
            continue;
        loc->dPercentage = scored.dPercentage;
        loc->lSide = scored.lSide;
        loc->lSegmentID = id;
        loc->pnt = pnt;
        loc->lStatus = scored.lStatus;
        loc->bIntersection = 0;
    }
    // One geometry pointer serves all records and is freed once, after the loop.
    delete geometry;
    m_pDatasetReference->ReleaseRecordset(rs);
    return TRUE;
}

// Runs the steps in a fixed order: split off a crossing, standardise, make sure of the index,
// collect IDs, append the group, then score. A failure before the group is appended leaves the
// groups unchanged; an address that finds no segment answers FALSE but keeps its empty group.
BOOL CTvGeocode::MatchAddress(CString strAddress, CString strZone)
{
    if (strAddress.IsEmpty())
        return FALSE;
    strAddress.Trim();
    strZone.Trim();
    // A crossing of two streets. The separators are found by whole
    // characters, never inside a double-byte character.
    for (int i = 0; i < m_aSeparators.GetSize(); ++i) {
        // Separators are tried in list order, so the first one in the list that occurs decides the
        // split, even if another stands further left.
        const int pos = strAddress.Find(m_aSeparators[i].GetString());
        if (pos >= 0)
            return MatchIntersection(strAddress.Left(pos), strAddress.Mid(pos + m_aSeparators[i].GetLength()),
                                     strZone);
    }

    CStringArray elements;
    if (!m_StandardizeAddress.GetNormativeAddress(strAddress, elements))
        return FALSE;
    if (!EnsureIndex())
        return FALSE;
    CArray<long, long> ids;
    if (!MatchIndex(elements, strZone, ids))
        return FALSE;

    TvAddressLocationArray* group = nullptr;
    if (!AddNewAddressLocationArray(strAddress + " , " + strZone, group))
        return FALSE;
    const long hnPos = m_StandardizeAddress.GetFieldIndex(CTvStandardizeAddress::aeHouseNumber);
    if (hnPos >= 0 && hnPos < elements.GetSize()) {
        CString hn = elements[static_cast<int>(hnPos)];
        // Done after MatchIndex, which reads only the street name, and before the copy, so the
        // group shows the same number that is scored.
        GetUSSpecialHN(strAddress, hn);
        elements[static_cast<int>(hnPos)] = hn;
    }
    group->aElements.Copy(elements);
    return MatchCandidate(elements, strZone, ids);
}
