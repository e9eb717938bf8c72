// Element information and turn geometry of found routes: the readers that
// fetch names, geometries and lengths of a route's nodes and arcs, the
// deflection angle, the turn values at the nodes and the direction codes of
// the arcs.
#include "network/TvElemIDsInfo.h"
#include "network/TvNetworkAnalyst.h"
#include "network/TvNetworkElemRead.h"
#include "network/TvNetworkValues.h"

#include "afx/OleVariant.h"
#include "datamodel/TvRecordset.h"
#include "tvbase/Point2Ds.h"
#include "tvbase/TvOperator.h"
#include "tvgeom/ElemGeometry.h"
#include "tvgeom/GeoLine.h"
#include "tvgeom/TvSpatialOperators.h"
#include "vector/DatasetVector.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

using tv::net::ToID;

namespace {

const double kDegrees = 57.29577951308232;       // 180 / pi
const double kTurnBack = 2.356194490192345;      // 135 degrees
const double kStraight = 0.08726646259971647;    // 5 degrees
// Used only by the GetTurnValue overload with long codes. A deflection of 20 degrees is straight
// there but a left or right turn in the other two, whose limit is 5 degrees.
const double kCoarseStraight = 0.5235987755982988;  // 30 degrees

// The direction code of an angle in degrees: 3 north, 2 west, 1 south, 0 east.
unsigned char DirectionCode(double d)
{
    // Each range includes its lower limit and excludes its upper one: 45 gives 3 and 135 gives 2.
    // East is what remains, below 45 and from 315 on.
    if (d >= 45.0 && d < 135.0)
        return 3;
    if (d >= 135.0 && d < 225.0)
        return 2;
    if (d >= 225.0 && d < 315.0)
        return 1;
    return 0;
}

// The vertex of a line next to its end at pnt: the second vertex when the
// first one is pnt, else the second-to-last one. FALSE for a line of fewer
// than two vertices.
BOOL VertexNextTo(const CGeoLine* pLine, const CPoint2D& pnt, CPoint2D& out)
{
    // On FALSE, out is left untouched. GetTurnValue relies on this, having put its fallback point
    // there beforehand.
    if (!pLine || pLine->GetPointCount() < 2)
        return FALSE;
    const CPoint2D* p = pLine->GetPoints();
    const long n = pLine->GetPointCount();
    // The comparison covers only the first vertex. A pnt that differs from it is taken to be the
    // last vertex without a test, so the caller must pass one of the line's ends.
    out = (p[0] == pnt) ? p[1] : p[n - 2];
    return TRUE;
}

// A value of a variant as a name: "Anonymous" for a value that was not
// read, is empty or null, or cannot be made text; otherwise its text,
// trailing blanks removed when asked.
CString NameOf(BOOL bRead, const COleVariant& v, bool bTrim)
{
    CString text;
    // Only a missing value becomes "Anonymous". A text that is empty, or blank until trimmed,
    // stays an empty name.
    if (!bRead || v.vt == VT_EMPTY || v.vt == VT_NULL || !tv::VariantToText(v, text))
        return CString("Anonymous");
    if (bTrim)
        text.TrimRight();
    return text;
}

}  // namespace

// ---------------------------------------------------------------------------
// The record holder
// ---------------------------------------------------------------------------
void tagElemIDsInfo::Free()
{
    // The holder owns its geometries, so they are deleted before the array drops the pointers.
    // Emptying the arrays afterwards makes a second Free harmless.
    for (int i = 0; i < m_arrGeometry.GetSize(); ++i)
        delete m_arrGeometry[i];
    m_arrGeometry.RemoveAll();
    m_arrIndex.RemoveAll();
    m_arrName.RemoveAll();
    m_arrLength.RemoveAll();
}

namespace tv {
namespace net {

// Fills info with parallel arrays in record order and an index sorted by ID, whose nPos leads back
// into them. Records with the IDs 30 and 10 give the index entries (10, 1) and (30, 0). Lengths
// are filled for arcs only. Returns -1 without a dataset or recordset, 0 when no record had a
// geometry, and 1 otherwise.
int ReadElemRecords(CDatasetVector* pDataset, const CString& strIDField, const CString& strNameField,
                    const CDWordArray& ids, bool bArcs, bool bTrim, tagElemIDsInfo& info)
{
    // Done before any return, so a failed call cannot leave the elements of an earlier one in
    // info.
    info.Free();
    if (!pDataset)
        return -1;
    pDataset->Open();
    std::vector<long> list(static_cast<size_t>(ids.GetSize()));
    for (int i = 0; i < ids.GetSize(); ++i)
        list[static_cast<size_t>(i)] = static_cast<int32_t>(ids[i]);
    // The data() of an empty vector may or may not be null, so an empty list is passed as nullptr
    // explicitly.
    CTvRecordset* rs = pDataset->QueryWithIDs(strIDField, list.empty() ? nullptr : list.data(),
                                              static_cast<long>(list.size()), 3, 0);
    if (!rs)
        return -1;
    const long nCount = rs->GetRecordCount();
    if (nCount < 1 || rs->IsBOF()) {
        pDataset->ReleaseRecordset(rs);
        return 0;
    }
    info.m_arrIndex.SetSize(static_cast<int>(nCount));
    info.m_arrGeometry.SetSize(static_cast<int>(nCount));
    info.m_arrName.SetSize(static_cast<int>(nCount));
    if (bArcs)
        info.m_arrLength.SetSize(static_cast<int>(nCount));
    int k = 0;
    COleVariant v;
    // The test on k keeps the writes inside the arrays even if the recordset walks past the count
    // it reported.
    for (rs->MoveFirst(); !rs->IsEOF() && k < nCount; rs->MoveNext()) {
        CElemGeometry* pGeo = nullptr;
        // k does not advance here, so the next record with a geometry takes this slot and the
        // arrays stay without gaps.
        if (!rs->GetGeometry(pGeo) || !pGeo) {
            delete pGeo;
            continue;
        }
        if (bArcs) {
            v.Clear();
            // Starts at zero, so an arc whose TvLength field cannot be read gets the length 0.
            double dLength = 0.0;
            if (rs->GetFieldValue(CString("TvLength"), v))
                tv::net::ToCost(v, dLength);
            info.m_arrLength[k] = dLength;
        }
        v.Clear();
        // Without a name field nothing is read, and NameOf turns that into "Anonymous".
        const BOOL bName = strNameField.IsEmpty() ? FALSE : rs->GetFieldValue(strNameField, v);
        info.m_arrName[k] = NameOf(bName, v, bTrim);
        v.Clear();
        rs->GetFieldValue(strIDField, v);
        info.m_arrIndex[k].nKey = ToID(v);
        info.m_arrIndex[k].nPos = k;
        // From here on info owns the geometry, and its Free deletes it.
        info.m_arrGeometry[k] = pGeo;
        ++k;
    }
    pDataset->ReleaseRecordset(rs);
    // Entries left over by records without a geometry are dropped, so that
    // no ID lookup can find them.
    info.m_arrIndex.SetSize(k);
    info.m_arrGeometry.SetSize(k);
    info.m_arrName.SetSize(k);
    if (bArcs)
        info.m_arrLength.SetSize(k);
    // Only the index is sorted; the other arrays must keep their order, because nPos refers to it.
    // The stable sort leaves records with the same ID in the order they were read.
    std::stable_sort(info.m_arrIndex.begin(), info.m_arrIndex.end(),
                     [](const tagIndex& a, const tagIndex& b) { return a.nKey < b.nKey; });
    return k > 0 ? 1 : 0;
}

}  // namespace net
}  // namespace tv

// ---------------------------------------------------------------------------
// Readers
// ---------------------------------------------------------------------------
int CTvNetworkAnalyst::GetNodeInfos(CDWordArray& nodeIDs, tagElemIDsInfo& info)
{
    const CString strName = m_ResultInfo.m_strNodeNameField;
    OpenNetwork();
    // Nodes have a dataset of their own below the network. A null here is passed on, and
    // ReadElemRecords answers it with -1.
    CDatasetVector* pNodes = m_pDatasetNetwork ? m_pDatasetNetwork->GetNodeDataset() : nullptr;
    // Both -1 and 0 become 0, so the caller cannot tell a failed query from one that found
    // nothing.
    return tv::net::ReadElemRecords(pNodes, m_strNodeIDField, strName, nodeIDs, false, true, info) > 0 ? 1 : 0;
}

// Reads from the network dataset itself, where the arcs are the records, and asks for lengths as
// well.
int CTvNetworkAnalyst::GetArcInfos(CDWordArray& arcIDs, tagElemIDsInfo& info)
{
    const CString strName = m_ResultInfo.m_strArcNameField;
    OpenNetwork();
    return tv::net::ReadElemRecords(m_pDatasetNetwork, m_strArcIDField, strName, arcIDs, true, true, info) > 0 ? 1
                                                                                                              : 0;
}

// ---------------------------------------------------------------------------
// Angles and turn values
// ---------------------------------------------------------------------------
double CTvNetworkAnalyst::GetAngle(const CPoint2D& A, const CPoint2D& B, const CPoint2D& C)
{
    if (A == B || B == C || A == C)
        return 0.0;
    const double ab = (B.x - A.x) * (B.x - A.x) + (B.y - A.y) * (B.y - A.y);
    const double bc = (C.x - B.x) * (C.x - B.x) + (C.y - B.y) * (C.y - B.y);
    const double ac = (C.x - A.x) * (C.x - A.x) + (C.y - A.y) * (C.y - A.y);
    // ab, bc and ac are squared distances, so this is the law of cosines at B. The minus sign
    // turns the inner angle into the deflection from going straight on. For (0,0), (1,0), (1,1)
    // they are 1, 1 and 2, x is 0 and the result is 90 degrees; for (0,0), (1,0), (2,0) ac is 4, x
    // is 1 and the result is 0.
    const double x = -(ab + bc - ac) / (2.0 * std::sqrt(ab * bc));
    // Rounding can push x slightly outside -1 to 1, where acos would return NaN.
    if (x > 1.0)
        return 0.0;
    if (x < -1.0)
        return 3.141592653589793;
    return std::acos(x);
}

namespace {

// The turn value of a deflection theta at B on the way A, B, C.
unsigned char TurnValueOf(double theta, const CPoint2D& A, const CPoint2D& B, const CPoint2D& C)
{
    // Codes: 4 back, 3 straight on, 1 left, 2 right. Theta has no sign, so the side needs a test
    // of its own, made only once both limits are ruled out. Exactly 135 degrees still counts as a
    // left or right turn.
    if (theta > kTurnBack)
        return 4;
    if (theta < kStraight)
        return 3;
    return CTvSpatialOperators::IsTurnLeft(A, B, C) ? 1 : 2;
}

}  // namespace

int CTvNetworkAnalyst::GetTurnValue(CPoint2Ds& nodePoints, CArray<unsigned char, unsigned char>& turns,
                                    CArray<double, double>& angles, CArray<CGeoLine*, CGeoLine*>& arcLines)
{
    const int n = nodePoints.GetSize();
    turns.SetSize(n);
    angles.SetSize(n);
    if (n < 1)
        return 1;
    // The ends have no turn: the start gets 3 and the end 0. The order matters for a single node,
    // which is both and keeps 0.
    turns[0] = 3;
    turns[n - 1] = 0;
    angles[0] = 0.0;
    angles[n - 1] = 0.0;
    for (int i = 1; i <= n - 2; ++i) {
        const CPoint2D B = nodePoints[i];
        // An arc line that is missing or too short to show its end falls
        // back to the neighbouring node point.
        CPoint2D A = nodePoints[i - 1];
        CPoint2D C = nodePoints[i + 1];
        // arcLines may be shorter than the route; the nodes beyond it use the neighbouring node
        // points.
        if (i - 1 < arcLines.GetSize())
            VertexNextTo(arcLines[i - 1], B, A);
        if (i < arcLines.GetSize())
            VertexNextTo(arcLines[i], B, C);
        const double theta = GetAngle(A, B, C);
        turns[i] = TurnValueOf(theta, A, B, C);
        angles[i] = theta * kDegrees;
    }
    return 1;
}

// Does the same from the node points alone. Each arc counts as a straight line between its nodes,
// so a bend close to a node does not show in the angle.
int CTvNetworkAnalyst::GetTurnValue(CPoint2Ds& nodePoints, CArray<unsigned char, unsigned char>& turns,
                                    CArray<double, double>& angles)
{
    const int n = nodePoints.GetSize();
    turns.SetSize(n);
    angles.SetSize(n);
    if (n < 1)
        return 1;
    turns[0] = 3;
    turns[n - 1] = 0;
    angles[0] = 0.0;
    angles[n - 1] = 0.0;
    for (int i = 1; i <= n - 2; ++i) {
        const CPoint2D& A = nodePoints[i - 1];
        const CPoint2D& B = nodePoints[i];
        const CPoint2D& C = nodePoints[i + 1];
        const double theta = GetAngle(A, B, C);
        turns[i] = TurnValueOf(theta, A, B, C);
        angles[i] = theta * kDegrees;
    }
    return 1;
}

// Gives codes only and has no code for turning back: a deflection of 170 degrees is reported as
// left or right.
int CTvNetworkAnalyst::GetTurnValue(CPoint2Ds& nodePoints, CArray<long, long>& turns)
{
    const int n = nodePoints.GetSize();
    turns.SetSize(n);
    if (n < 1)
        return 1;
    turns[0] = 3;
    turns[n - 1] = 0;
    for (int i = 1; i <= n - 2; ++i) {
        const CPoint2D& A = nodePoints[i - 1];
        const CPoint2D& B = nodePoints[i];
        const CPoint2D& C = nodePoints[i + 1];
        if (GetAngle(A, B, C) < kCoarseStraight)
            turns[i] = 3;
        else
            turns[i] = CTvSpatialOperators::IsTurnLeft(A, B, C) ? 1 : 2;
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Arc directions
// ---------------------------------------------------------------------------
int CTvNetworkAnalyst::GetArcDirections(CPoint2Ds& nodePoints, CArray<unsigned char, unsigned char>& codes,
                                        CArray<double, double>& angles)
{
    // A route of n nodes has n - 1 segments. The max keeps an empty route at 0 rather than passing
    // -1 to SetSize.
    const int n = std::max(nodePoints.GetSize() - 1, 0);
    codes.SetSize(n);
    angles.SetSize(n);
    for (int i = 0; i < n; ++i) {
        const double d = CTvSpatialOperators::GetDirectAngle(nodePoints[i], nodePoints[i + 1]) * kDegrees;
        angles[i] = d;
        codes[i] = DirectionCode(d);
    }
    return 1;
}

// The same angles without the codes, for callers that need only degrees.
int CTvNetworkAnalyst::GetArcDirections(CPoint2Ds& nodePoints, CArray<double, double>& angles)
{
    const int n = std::max(nodePoints.GetSize() - 1, 0);
    angles.SetSize(n);
    for (int i = 0; i < n; ++i)
        angles[i] = CTvSpatialOperators::GetDirectAngle(nodePoints[i], nodePoints[i + 1]) * kDegrees;
    return 1;
}

// Takes the direction in which each arc arrives at its end node, from the vertex before it, not
// the straight line between the nodes. arcIDs[i] must be the arc from node i to node i + 1.
int CTvNetworkAnalyst::GetArcDirections(CPoint2Ds& nodePoints, CArray<unsigned char, unsigned char>& codes,
                                        CArray<double, double>& angles, CDWordArray& arcIDs)
{
    if (!m_pDatasetNetwork)
        return 0;
    OpenNetwork();
    std::vector<long> list(static_cast<size_t>(arcIDs.GetSize()));
    for (int i = 0; i < arcIDs.GetSize(); ++i)
        list[static_cast<size_t>(i)] = static_cast<int32_t>(arcIDs[i]);
    CTvRecordset* rs = m_pDatasetNetwork->QueryWithIDs(m_strArcIDField, list.empty() ? nullptr : list.data(),
                                                       static_cast<long>(list.size()), 3, 0);
    if (!rs)
        return 0;
    // The engine may hand the records back in any order: each segment takes
    // the line of the record whose arc ID it names.
    std::map<long, std::unique_ptr<CElemGeometry>> lines;
    if (!rs->IsBOF()) {
        COleVariant v;
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
            CElemGeometry* pGeo = nullptr;
            if (!rs->GetGeometry(pGeo) || !pGeo) {
                delete pGeo;
                continue;
            }
            v.Clear();
            rs->GetFieldValue(m_strArcIDField, v);
            // The map owns the geometries and frees them on every return below. If an arc ID
            // occurs twice, reset deletes the earlier line and keeps the later one.
            lines[ToID(v)].reset(pGeo);
        }
    }
    m_pDatasetNetwork->ReleaseRecordset(rs);

    const int n = std::max(nodePoints.GetSize() - 1, 0);
    // Sized before the loop, so a return of 0 from inside it leaves only the entries before the
    // failing segment filled. Use the arrays only when the result is 1.
    codes.SetSize(n);
    angles.SetSize(n);
    for (int i = 0; i < n; ++i) {
        if (i >= arcIDs.GetSize())
            return 0;
        auto it = lines.find(static_cast<int32_t>(arcIDs[i]));
        // An arc that was not read and a geometry that is not a line both end as null, which
        // VertexNextTo answers with FALSE.
        const CGeoLine* pLine = it == lines.end() ? nullptr : dynamic_cast<const CGeoLine*>(it->second.get());
        const CPoint2D E = nodePoints[i + 1];
        CPoint2D V;
        // There is no fallback to the node points here, unlike in GetTurnValue: one unusable line
        // ends the whole call.
        if (!VertexNextTo(pLine, E, V))
            return 0;
        const double d = CTvSpatialOperators::GetDirectAngle(V, E) * kDegrees;
        angles[i] = d;
        codes[i] = DirectionCode(d);
    }
    return 1;
}

// Angles and stop sides belong together by position, so they are handed out only when both are
// filled and equally long. Otherwise the result is 0 and the caller's arrays stay as they were.
int CTvNetworkAnalyst::GetDirections(CArray<double, double>& angles, CArray<short, short>& sides)
{
    if (m_Angles.GetSize() == 0 || m_StopSides.GetSize() == 0 || m_Angles.GetSize() != m_StopSides.GetSize())
        return 0;
    angles.Copy(m_Angles);
    sides.Copy(m_StopSides);
    return 1;
}
