// Path guide records and path guide building: the element builders that turn
// a route's node and arc lists into a guide, the makers for stops given as
// snapped points or as node IDs, and the analyst's guide list.
#include "network/TvPathGuide.h"

#include "network/TvElemIDsInfo.h"
#include "network/TvNetworkAnalyst.h"
#include "network/TvNetworkElemRead.h"

#include "tvbase/Point2Ds.h"
#include "tvbase/TvOperator.h"
#include "tvgeom/ElemGeometry.h"
#include "tvgeom/GeoLine.h"
#include "tvgeom/GeoPoint.h"
#include "vector/DatasetVector.h"

#include <algorithm>
#include <cmath>
#include <vector>

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------
TvElemInfo::TvElemInfo(TvElemInfo& other) { *this = other; }

TvElemInfo::TvElemInfo(const TvElemInfo& other) { *this = other; }

// Both copy constructors go through this operator, so a field added to the record must be copied
// here too, or copies of the record would lose it.
TvElemInfo& TvElemInfo::operator=(const TvElemInfo& other)
{
    if (this == &other)
        return *this;
    m_bStop = other.m_bStop;
    m_nID = other.m_nID;
    m_nNumber = other.m_nNumber;
    m_byType = other.m_byType;
    m_byTurn = other.m_byTurn;
    m_byDirection = other.m_byDirection;
    m_nSide = other.m_nSide;
    m_dWeight = other.m_dWeight;
    m_dLength = other.m_dLength;
    m_dTurnAngle = other.m_dTurnAngle;
    m_dDirectionAngle = other.m_dDirectionAngle;
    m_strName = other.m_strName;
    m_rcBounds = other.m_rcBounds;
    m_dDistance = other.m_dDistance;
    m_geoLine = other.m_geoLine;
    return *this;
}

TvElemInfo::~TvElemInfo() = default;

TvPathGuide::TvPathGuide(TvPathGuide& other) : m_arrElemInfo(other.m_arrElemInfo), m_nGuideID(other.m_nGuideID) {}

TvPathGuide::TvPathGuide(const TvPathGuide& other)
    : m_arrElemInfo(other.m_arrElemInfo), m_nGuideID(other.m_nGuideID)
{
}

TvPathGuide& TvPathGuide::operator=(const TvPathGuide& other)
{
    // The array is emptied before it is filled, so assigning a guide to itself would wipe its
    // elements without this test.
    if (this == &other)
        return *this;
    m_arrElemInfo.RemoveAll();
    m_arrElemInfo.Copy(other.m_arrElemInfo);
    m_nGuideID = other.m_nGuideID;
    return *this;
}

TvPathGuide::~TvPathGuide() = default;

long TvPathGuide::Add(TvElemInfo elem) { return m_arrElemInfo.Add(elem); }

// Takes over the elements alone; this guide keeps its own ID.
int TvPathGuide::Append(TvPathGuide& other) { return m_arrElemInfo.Append(other.m_arrElemInfo); }

void TvPathGuide::RemoveAll()
{
    // An emptied guide returns to ID 1, the ID the makers below give to the first guide in an
    // empty list.
    m_arrElemInfo.RemoveAll();
    m_nGuideID = 1;
}

// ---------------------------------------------------------------------------
// Building the elements of a leg
// ---------------------------------------------------------------------------
namespace {

const double kMergeAngle = 30.0;  // degrees: same-name arcs bending less merge

// The ID arrays hold unsigned values. Going through int32_t brings negative IDs back, 0xFFFFFFFF
// becoming -1, even where long has 64 bits.
inline long ToLong(DWORD id) { return static_cast<int32_t>(id); }

// A node whose record is missing keeps found as false and nGeoID as -1; its point is then no real
// position.
struct LegNode {
    CPoint2D pt;
    long nGeoID = -1;
    CString name;
    bool found = false;
};

struct LegArc {
    long nGeoID = -1;
    CString name;
    double length = 0.0;
    CRect2D bounds;
    // Borrowed from the record set that was read for the leg, which must outlive the build. It is
    // null for a geometry that is not a line, even though found is true.
    const CGeoLine* line = nullptr;
    bool found = false;
};

// How one leg is built.
struct LegInput {
    // In travel order, with one node more than arcs: arc i runs from node i to node i + 1.
    // BuildLeg indexes both lists by this rule without checking it.
    std::vector<LegNode> nodes;
    std::vector<LegArc> arcs;
    // Per arc i < m - 1: may arc i merge into arc i + 1 (names and angle
    // are tested besides).
    std::vector<bool> mayMerge;
    bool bShapeTurns = true;    // turn values from the arc lines
    bool bOrient = true;        // lines turned to the direction of travel
    bool bFailOnMissing = true; // a missing arc or end node fails the walk
    bool bListIDs = false;      // element IDs from the lists, not the geometries
    double dTolerance = 0.0;
};

void ReadNode(const CElemGeometry* pGeo, const CString& name, LegNode& node)
{
    if (!pGeo)
        return;
    // A geometry other than a point stands at its centre.
    if (const CGeoPoint* pPoint = dynamic_cast<const CGeoPoint*>(pGeo))
        pPoint->GetPoint(node.pt);
    else
        pGeo->GetCenterPoint(node.pt);
    node.nGeoID = pGeo->GetID();
    node.name = name;
    node.found = true;
}

void ReadArc(const CElemGeometry* pGeo, const CString& name, double dLength, LegArc& arc)
{
    if (!pGeo)
        return;
    arc.nGeoID = pGeo->GetID();
    arc.name = name;
    arc.length = dLength;
    arc.bounds = pGeo->GetBounds();
    arc.line = dynamic_cast<const CGeoLine*>(pGeo);
    arc.found = true;
}

// The network's fuzzy tolerance, reset to the defaults when it is zero.
double FuzzyTolerance(CDatasetVector* pNetwork)
{
    if (!pNetwork)
        return TV_TOLERANCE;
    double d = pNetwork->GetToleranceFuzzy();
    // Anything below 1e-10 counts as zero. The reset changes the tolerance settings of the dataset
    // object itself, so later readers of it see the defaults as well.
    if (d < 1e-10) {
        pNetwork->SetToleranceToDefault();
        d = pNetwork->GetToleranceFuzzy();
    }
    return d;
}

// The smallest rectangle holding both; degenerate rectangles (the bounds of
// a horizontal or vertical line) count.
CRect2D UnionBounds(const CRect2D& a, const CRect2D& b)
{
    // Top is the larger y here, so it takes the maximum and bottom the minimum: (0, 5, 10, 5) and
    // (10, 8, 10, 5), as left, top, right, bottom, give (0, 8, 10, 5).
    return CRect2D(std::min(a.left, b.left), std::max(a.top, b.top), std::max(a.right, b.right),
                   std::min(a.bottom, b.bottom));
}

// Works in three passes: weights, turns and directions per node and arc, then the merging of arcs,
// then the output. The guide receives node, arc, node and so on, beginning and ending with a node;
// m arcs of which q merge into their successor give 2 * (m - q) + 1 elements. Callers must ensure
// that n is m + 1. On a return of 0 the guide may already hold some elements and should be
// dropped.
int BuildLeg(CTvNetworkAnalyst& analyst, const CDWordArray& nodeIDs, const CDWordArray& arcIDs, LegInput& in,
             TvPathGuide& guide)
{
    const int n = nodeIDs.GetSize();
    const int m = arcIDs.GetSize();
    CPoint2Ds pts;
    pts.SetSize(n);
    for (int i = 0; i < n; ++i)
        pts[i] = in.nodes[static_cast<size_t>(i)].pt;

    CArray<unsigned char, unsigned char> codes;
    CArray<double, double> dirAngles;
    analyst.GetArcDirections(pts, codes, dirAngles);

    std::vector<double> nodeW(static_cast<size_t>(n), 0.0);
    // A node's weight depends on the arc that arrives and the arc that leaves, so the first and
    // last nodes, which lack one of them, keep 0.
    for (int i = 1; i + 1 < n; ++i)
        nodeW[static_cast<size_t>(i)] =
            analyst.GetNodeImp(ToLong(nodeIDs[i]), ToLong(arcIDs[i - 1]), ToLong(arcIDs[i]));

    CArray<unsigned char, unsigned char> turns;
    CArray<double, double> turnAngles;
    if (in.bShapeTurns) {
        CArray<CGeoLine*, CGeoLine*> lines;
        lines.SetSize(m);
        // An arc without a line puts null in its slot, so that the lines stay parallel to the
        // arcs.
        for (int i = 0; i < m; ++i)
            lines[i] = const_cast<CGeoLine*>(in.arcs[static_cast<size_t>(i)].line);
        analyst.GetTurnValue(pts, turns, turnAngles, lines);
    } else {
        analyst.GetTurnValue(pts, turns, turnAngles);
    }

    std::vector<double> arcW(static_cast<size_t>(m), 0.0);
    std::vector<double> length(static_cast<size_t>(m), 0.0);
    std::vector<CRect2D> bounds(static_cast<size_t>(m));
    for (int i = 0; i < m; ++i) {
        arcW[static_cast<size_t>(i)] = analyst.GetEdgeImp(ToLong(arcIDs[i]), ToLong(nodeIDs[i]), ToLong(nodeIDs[i + 1]));
        length[static_cast<size_t>(i)] = in.arcs[static_cast<size_t>(i)].length;
        bounds[static_cast<size_t>(i)] = in.arcs[static_cast<size_t>(i)].bounds;
    }

    // Runs of same-name arcs that bend less than 30 degrees accumulate into
    // the last arc of the run.
    std::vector<bool> marked(static_cast<size_t>(m), false);
    // The pass runs forward so that a run can grow: what arc i has gathered moves on into arc i +
    // 1. The last arc of the leg is never marked, which is why the output always closes with an
    // arc and the end node.
    for (int i = 0; i + 1 < m; ++i) {
        const size_t a = static_cast<size_t>(i);
        if (!in.mayMerge[a] || !in.arcs[a].found || !in.arcs[a + 1].found)
            continue;
        // The angle at node i + 1 is the bend between the two arcs. Names are compared without
        // regard to case, and two empty names count as equal. A bend of exactly 30 degrees keeps
        // the arcs apart.
        if (in.arcs[a].name.CompareNoCase(in.arcs[a + 1].name) != 0 || !(turnAngles[i + 1] < kMergeAngle))
            continue;
        // The node between the arcs gets no element of its own, so its weight goes into the arc.
        // Arcs of 4, 5 and 6 with node weights 1 and 2 between them give 4 + 1 + 5 = 10 and then
        // 10 + 2 + 6 = 18. Lengths add up without the nodes.
        arcW[a + 1] = arcW[a] + nodeW[a + 1] + arcW[a + 1];
        length[a + 1] += length[a];
        bounds[a + 1] = UnionBounds(bounds[a], bounds[a + 1]);
        marked[a] = true;
    }

    CGeoLine running;
    bool bNodePending = true;
    long nCounter = 1;
    for (int i = 0; i < n; ++i) {
        const size_t k = static_cast<size_t>(i);
        if (i < m) {
            const LegArc& arc = in.arcs[k];
            const bool bEnds = in.nodes[k].found && in.nodes[k + 1].found;
            // In this mode a gap gives up the whole leg. In the other mode the walk goes on: a
            // missing arc adds nothing to the line but still gets its element.
            if (in.bFailOnMissing && (!arc.found || !bEnds))
                return 0;
            if (arc.line && arc.line->GetPointCount() > 0) {
                // The line in the records may serve several arcs or legs, so it is a copy that
                // gets turned round.
                CGeoLine copy(*arc.line);
                // An arc drawn from B to A but travelled from A to B is reversed, so that joined
                // lines follow the route. Both ends must match, which needs the positions of both
                // nodes; otherwise the line stays as drawn.
                if (in.bOrient && bEnds &&
                    CTvOperator::EQ(in.nodes[k].pt, copy.GetEndNode(), in.dTolerance) &&
                    CTvOperator::EQ(in.nodes[k + 1].pt, copy.GetStartNode(), in.dTolerance))
                    copy.Reverse();
                if (running.GetPointCount() == 0)
                    running.MakePolylineFrom(copy);
                else
                    running.Joint(copy);
            }
        }
        // Set for the first node and again after each arc that was put out. Nodes inside a merged
        // run find it false and are skipped.
        if (bNodePending) {
            const LegNode& node = in.nodes[k];
            TvElemInfo e;
            e.m_byType = TvElemInfo::TypeNode;
            e.m_nID = in.bListIDs ? ToLong(nodeIDs[i]) : node.nGeoID;
            e.m_strName = node.name;
            e.m_byTurn = turns[i];
            e.m_dTurnAngle = turnAngles[i];
            e.m_dWeight = nodeW[k];
            if (node.found)
                e.m_rcBounds = CRect2D(node.pt.x, node.pt.y, node.pt.x, node.pt.y);
            // For a node that is no stop, this is the number of network arcs merged into the guide
            // arc before it. The first node gets 0, a node after a single arc 1, and a node after
            // a run of three arcs 3. Stops have the value overwritten with their own number later.
            e.m_nNumber = nCounter - 1;
            guide.Add(e);
            nCounter = 1;
        }
        bNodePending = false;
        ++nCounter;
        // A marked arc puts out nothing: its weight, length and bounds are already in the next
        // arc, and its line waits in running. The element of a run therefore has the ID, name and
        // direction of the run's last arc.
        if (i < m && !marked[k]) {
            const LegArc& arc = in.arcs[k];
            TvElemInfo e;
            e.m_byType = TvElemInfo::TypeArc;
            e.m_nID = in.bListIDs ? ToLong(arcIDs[i]) : arc.nGeoID;
            e.m_strName = arc.name;
            e.m_dWeight = arcW[k];
            e.m_dLength = length[k];
            e.m_byDirection = codes[i];
            e.m_dDirectionAngle = dirAngles[i];
            e.m_rcBounds = bounds[k];
            e.m_geoLine = running;
            guide.Add(e);
            // The next guide arc must begin with an empty line, or it would repeat the stretch
            // just put out.
            running.Empty();
            bNodePending = true;
        }
    }
    return 1;
}

}  // namespace

int CTvNetworkAnalyst::GetAnalyseInfo(CDWordArray& nodeIDs, CDWordArray& arcIDs, tagElemIDsInfo& nodeInfo,
                                      tagElemIDsInfo& arcInfo, TvPathGuide& guide, long nFlags)
{
    const int n = nodeIDs.GetSize();
    const int m = arcIDs.GetSize();
    // Both the weights and the walk rely on each arc having a node at either end.
    if (n != m + 1)
        return 0;
    LegInput in;
    in.nodes.resize(static_cast<size_t>(n));
    in.arcs.resize(static_cast<size_t>(m));
    for (int i = 0; i < n; ++i) {
        const long pos = FindIndex(ToLong(nodeIDs[i]), nodeInfo.m_arrIndex.GetData(), nodeInfo.m_arrIndex.GetSize());
        if (pos < 0)
            continue;
        // The index entry found for the ID gives the record's position, which is common to the
        // geometry and name arrays. IDs without a record leave their node or arc as not found, and
        // BuildLeg then fails in this mode.
        const int k = nodeInfo.m_arrIndex[static_cast<int>(pos)].nPos;
        ReadNode(nodeInfo.m_arrGeometry[k], nodeInfo.m_arrName[k], in.nodes[static_cast<size_t>(i)]);
    }
    for (int i = 0; i < m; ++i) {
        const long pos = FindIndex(ToLong(arcIDs[i]), arcInfo.m_arrIndex.GetData(), arcInfo.m_arrIndex.GetSize());
        if (pos < 0)
            continue;
        const int k = arcInfo.m_arrIndex[static_cast<int>(pos)].nPos;
        // The length array may be shorter than the others; an arc beyond its end gets the length
        // 0.
        const double dLength = k < arcInfo.m_arrLength.GetSize() ? arcInfo.m_arrLength[k] : 0.0;
        ReadArc(arcInfo.m_arrGeometry[k], arcInfo.m_arrName[k], dLength, in.arcs[static_cast<size_t>(i)]);
    }
    in.mayMerge.assign(static_cast<size_t>(std::max(m, 0)), true);
    for (int i = 0; i + 1 < m; ++i) {
        // Bit 1 lets the first arc merge into the second, bit 2 the last but one into the last.
        // With no flags and four arcs, just the second may merge into the third. With two arcs, i
        // = 0 is both cases and needs both bits. MakeSnappedGuide relies on this, as it corrects
        // the outer arcs by the share of one single network arc.
        if ((i == 0 && !(nFlags & 1)) || (i == m - 2 && !(nFlags & 2)))
            in.mayMerge[static_cast<size_t>(i)] = false;
    }
    in.dTolerance = FuzzyTolerance(m_pDatasetNetwork);
    return BuildLeg(*this, nodeIDs, arcIDs, in, guide);
}

// Reads its own records from the network, the arcs from the dataset and the nodes from its node
// dataset. Turns come from the node positions alone, lines stay as drawn, and missing records are
// tolerated.
int CTvNetworkAnalyst::GetAnalyseInfo(CDWordArray& nodeIDs, CDWordArray& arcIDs, const CDWordArray& stopIDs,
                                      TvPathGuide& guide)
{
    const int n = nodeIDs.GetSize();
    const int m = arcIDs.GetSize();
    if (n != m + 1 || !m_pDatasetNetwork)
        return 0;
    OpenNetwork();
    tagElemIDsInfo arcRecords;
    tagElemIDsInfo nodeRecords;
    if (tv::net::ReadElemRecords(m_pDatasetNetwork, m_strArcIDField, m_ResultInfo.m_strArcNameField, arcIDs, true,
                                 false, arcRecords) < 0)
        return 0;
    if (tv::net::ReadElemRecords(m_pDatasetNetwork->GetNodeDataset(), m_strNodeIDField,
                                 m_ResultInfo.m_strNodeNameField, nodeIDs, false, false, nodeRecords) < 0)
        return 0;

    LegInput in;
    in.bShapeTurns = false;
    in.bOrient = false;
    in.bFailOnMissing = false;
    // MakePathGuide compares the element IDs with the stop IDs, so they must be the listed ones
    // even where a record is missing and has no geometry ID.
    in.bListIDs = true;
    in.nodes.resize(static_cast<size_t>(n));
    in.arcs.resize(static_cast<size_t>(m));
    for (int i = 0; i < n; ++i) {
        const long pos =
            FindIndex(ToLong(nodeIDs[i]), nodeRecords.m_arrIndex.GetData(), nodeRecords.m_arrIndex.GetSize());
        if (pos < 0)
            continue;
        const int k = nodeRecords.m_arrIndex[static_cast<int>(pos)].nPos;
        ReadNode(nodeRecords.m_arrGeometry[k], nodeRecords.m_arrName[k], in.nodes[static_cast<size_t>(i)]);
    }
    for (int i = 0; i < m; ++i) {
        const long pos = FindIndex(ToLong(arcIDs[i]), arcRecords.m_arrIndex.GetData(), arcRecords.m_arrIndex.GetSize());
        if (pos < 0)
            continue;
        const int k = arcRecords.m_arrIndex[static_cast<int>(pos)].nPos;
        ReadArc(arcRecords.m_arrGeometry[k], arcRecords.m_arrName[k], arcRecords.m_arrLength[k],
                in.arcs[static_cast<size_t>(i)]);
    }
    // No arc merges across a node that is one of the stops.
    std::vector<long> stops(static_cast<size_t>(stopIDs.GetSize()));
    for (int i = 0; i < stopIDs.GetSize(); ++i)
        stops[static_cast<size_t>(i)] = ToLong(stopIDs[i]);
    // Sorted for the FindIndex calls below.
    if (!stops.empty())
        CTvOperator::QuickSort(stops.data(), 0, static_cast<long>(stops.size()) - 1);
    in.mayMerge.assign(static_cast<size_t>(std::max(m, 0)), true);
    // The node between arcs i and i + 1 is node i + 1. Were it merged away, MakePathGuide would
    // find no element to mark as that stop.
    for (int i = 0; i + 1 < m; ++i)
        in.mayMerge[static_cast<size_t>(i)] =
            FindIndex(ToLong(nodeIDs[i + 1]), stops.empty() ? nullptr : stops.data(), static_cast<long>(stops.size())) <
            0;
    in.dTolerance = FuzzyTolerance(m_pDatasetNetwork);
    return BuildLeg(*this, nodeIDs, arcIDs, in, guide);
}

// ---------------------------------------------------------------------------
// Guides for snapped stops
// ---------------------------------------------------------------------------
namespace {

// Leg k's node and arc IDs out of lists that hold, leg after leg, a count
// and that many IDs. Legs beyond the lists are empty.
void SplitLegs(const CDWordArray& lists, long nLegCount, std::vector<CDWordArray>& legs)
{
    legs.assign(static_cast<size_t>(std::max(nLegCount, 0L)), CDWordArray());
    // With three legs, the list 2, 11, 12, 0, 1, 15 splits into (11, 12), an empty leg and (15). A
    // count that is zero or negative gives an empty leg, and a list that breaks off early ends the
    // leg there.
    int pos = 0;
    for (long k = 0; k < nLegCount && pos < lists.GetSize(); ++k) {
        const long nCount = ToLong(lists[pos++]);
        for (long j = 0; j < nCount && pos < lists.GetSize(); ++j)
            legs[static_cast<size_t>(k)].Add(lists[pos++]);
    }
}

// Completes a leg's node list with the far ends of the arcs on which its
// stops lie: before the first node the end of the start's arc that is not
// that node, after the last node the end of the end stop's arc that is not
// that node.
void CompleteLegNodes(const tagNodeInfo& S, const tagNodeInfo& T, CDWordArray& nodes)
{
    if (!S.m_bOnNode) {
        if (nodes.GetSize() == 0) {
            // A leg that stays on one arc passes no node: it runs from the
            // end behind the start, as the two positions tell.
            long nFirst = S.m_nNodeID;
            // The percentage counts from the from-node. With the start at 20 and the end stop at
            // 70 the leg runs from the from-node, and the block below then adds the to-node; with
            // the two swapped it is the other way round.
            if (!T.m_bOnNode && T.m_nArcID == S.m_nArcID)
                nFirst = T.m_dPercent >= S.m_dPercent ? S.m_nFNodeID : S.m_nTNodeID;
            nodes.Add(static_cast<DWORD>(nFirst));
        } else {
            const long nFirst = ToLong(nodes[0]);
            // For an arc with ends 10 and 20 and a leg beginning at 20, node 10 goes in front. The
            // partly used arc at the stop thus has a node at either end, as GetAnalyseInfo
            // requires.
            nodes.InsertAt(0, static_cast<DWORD>(nFirst == S.m_nFNodeID ? S.m_nTNodeID : S.m_nFNodeID));
        }
    }
    if (!T.m_bOnNode && nodes.GetSize() > 0) {
        const long nLast = ToLong(nodes[nodes.GetSize() - 1]);
        nodes.Add(static_cast<DWORD>(nLast == T.m_nFNodeID ? T.m_nTNodeID : T.m_nFNodeID));
    }
}

// The side of a stop in a guide (-1 right, 1 left, as seen along the travel)
// from its snapping side (-1 left of the arc as drawn from its from-node).
short GuideSide(short nSnapSide, bool bAlongArc)
{
    // Left of the arc is -1 when snapped and 1 in the guide. Travelling along the arc therefore
    // changes the sign, and travelling against it swaps left and right once more, which leaves the
    // value as it is.
    return static_cast<short>(bAlongArc ? -nSnapSide : nSnapSide);
}

// Turns the end element of a leg into a stop. For a stop inside an arc, that element was built
// from the node at the arc's far end, so its bounds move to the stop point and its ID becomes -1;
// the later pass over stops on nodes uses this to pass it over.
void MarkStop(TvElemInfo& e, const tagNodeInfo& stop, long nNumber)
{
    e.m_bStop = 1;
    e.m_nNumber = nNumber;
    e.m_dDistance = stop.m_dDistance;
    e.m_rcBounds = CRect2D(stop.m_pntStop.x, stop.m_pntStop.y, stop.m_pntStop.x, stop.m_pntStop.y);
    if (!stop.m_bOnNode)
        e.m_nID = -1;
}

// Cuts a line at the point: from the start (the line then begins at the
// point) or from the end (it then ends there). Nothing happens when no
// segment passes within the tolerance of the point, or the line has parts.
void CutLine(CGeoLine& line, const CPoint2D& P, double dTolerance, bool bFromStart)
{
    const long n = line.GetPointCount();
    // The line is rebuilt as a single part, so one with several parts is left alone.
    if (n < 2 || line.GetSubCount() != 1)
        return;
    std::vector<CPoint2D> pts(line.GetPoints(), line.GetPoints() + n);
    if (bFromStart) {
        for (long t = 0; t + 1 < n; ++t) {
            if (CTvOperator::DistPointToLinesect(pts[static_cast<size_t>(t)], pts[static_cast<size_t>(t + 1)], P) <
                dTolerance) {
                // With points A, B, C, D and a hit between B and C, B becomes the cut point and A
                // is dropped, leaving P, C, D. The first hit from the start counts if the line
                // passes the point more than once.
                pts[static_cast<size_t>(t)] = P;
                pts.erase(pts.begin(), pts.begin() + t);
                break;
            }
        }
    } else {
        // Runs backwards, so the last passage counts. A hit between B and C turns C into the cut
        // point and drops D, leaving A, B, P.
        for (long t = n - 1; t >= 1; --t) {
            if (CTvOperator::DistPointToLinesect(pts[static_cast<size_t>(t - 1)], pts[static_cast<size_t>(t)], P) <
                dTolerance) {
                pts[static_cast<size_t>(t)] = P;
                pts.erase(pts.begin() + t + 1, pts.end());
                break;
            }
        }
    }
    if (pts.size() >= 2)
        line.MakePolyline(pts.data(), static_cast<long>(pts.size()));
}

}  // namespace

int CTvNetworkAnalyst::MakePathGuide60(CArray<tagNodeInfo, tagNodeInfo&>& stops, CDWordArray& nodeLists,
                                       CDWordArray& arcLists, long nLegCount)
{
    // With cutting, the outer arcs of each leg have their lines, lengths and weights trimmed to
    // the stops.
    return MakeSnappedGuide(stops, nodeLists, arcLists, nLegCount, TRUE);
}

int CTvNetworkAnalyst::MakePathGuide(CArray<tagNodeInfo, tagNodeInfo&>& stops, CDWordArray& nodeLists,
                                     CDWordArray& arcLists, long nLegCount)
{
    // Without cutting, the outer arcs keep their full line and length, and just their weight is
    // reduced to the part travelled.
    return MakeSnappedGuide(stops, nodeLists, arcLists, nLegCount, FALSE);
}

int CTvNetworkAnalyst::MakeSnappedGuide(CArray<tagNodeInfo, tagNodeInfo&>& stops, CDWordArray& nodeLists,
                                        CDWordArray& arcLists, long nLegCount, BOOL bCut)
{
    // Each leg joins two neighbouring stops, hence one stop more than legs. An arc list of a
    // single value can hold no more than a count and so describes no route.
    if (nLegCount < 1 || stops.GetSize() != nLegCount + 1 || arcLists.GetSize() == 1)
        return 0;
    std::vector<CDWordArray> legNodes;
    std::vector<CDWordArray> legArcs;
    SplitLegs(nodeLists, nLegCount, legNodes);
    SplitLegs(arcLists, nLegCount, legArcs);
    CDWordArray allNodes;
    CDWordArray allArcs;
    for (long k = 0; k < nLegCount; ++k) {
        const size_t s = static_cast<size_t>(k);
        // All legs are completed before any is built, because the turn at a leg's end looks ahead
        // to the first node of the next leg.
        CompleteLegNodes(stops[static_cast<int>(k)], stops[static_cast<int>(k + 1)], legNodes[s]);
        allNodes.Append(legNodes[s]);
        allArcs.Append(legArcs[s]);
    }
    tagElemIDsInfo nodeRecords;
    tagElemIDsInfo arcRecords;
    // One read serves all legs. The lines in these records are borrowed while the legs are built,
    // so both record sets must live through the loop.
    GetNodeInfos(allNodes, nodeRecords);
    GetArcInfos(allArcs, arcRecords);

    TvPathGuide combined;
    for (long k = 1; k <= nLegCount; ++k) {
        const size_t s = static_cast<size_t>(k - 1);
        CDWordArray& nodes = legNodes[s];
        CDWordArray& arcs = legArcs[s];
        if (arcs.GetSize() == 0)
            continue;
        const tagNodeInfo& S = stops[static_cast<int>(k - 1)];
        const tagNodeInfo& T = stops[static_cast<int>(k)];
        // An outer arc may merge when its stop is on a node, since it is then travelled in full.
        // Next to a stop inside an arc it must stay single, as its weight and length are worked
        // out below from that arc alone.
        const long nFlags = bCut ? ((S.m_bOnNode ? 1 : 0) | (T.m_bOnNode ? 2 : 0)) : 0;
        TvPathGuide leg;
        if (!GetAnalyseInfo(nodes, arcs, nodeRecords, arcRecords, leg, nFlags))
            continue;
        const int nElems = leg.m_arrElemInfo.GetSize();
        // A leg needs at least node, arc and node for the four references below. With exactly
        // three elements, firstArc and lastArc are the same one.
        if (nElems < 3)
            continue;
        TvElemInfo& first = leg.m_arrElemInfo[0];
        TvElemInfo& last = leg.m_arrElemInfo[nElems - 1];
        TvElemInfo& firstArc = leg.m_arrElemInfo[1];
        TvElemInfo& lastArc = leg.m_arrElemInfo[nElems - 2];
        MarkStop(first, S, k);
        MarkStop(last, T, k + 1);

        const long nInserted = ToLong(nodes[0]);
        const long nAppended = ToLong(nodes[nodes.GetSize() - 1]);
        // CompleteLegNodes put the end behind the start in front, so beginning at the from-node
        // means travelling along the arc as drawn. At the end stop, likewise, the appended node is
        // the one ahead.
        const bool bStartAlong = nInserted == S.m_nFNodeID;  // leaves towards the to-node
        const bool bEndAlong = nAppended == T.m_nTNodeID;    // arrives running to the to-node
        // Taken before any trimming, because firstArc and lastArc may be one element and the end
        // stop's share applies to the full length.
        const double dFirstLength = firstArc.m_dLength;
        const double dLastLength = lastArc.m_dLength;
        if (!S.m_bOnNode) {
            const double p = S.m_dPercent;
            first.m_nSide = GuideSide(S.m_nSide, bStartAlong);
            if (bCut) {
                // A stop at 25 percent on an arc of length 100 that costs 8 along its direction
                // leaves 75 * 8 * 0.01 = 6 and a length of 75. Against the direction, 25 percent
                // of the opposite cost and a length of 25 remain.
                firstArc.m_dWeight = bStartAlong ? (100.0 - p) * S.m_dFTImp * 0.01 : p * S.m_dTFImp * 0.01;
                firstArc.m_dLength = dFirstLength * (bStartAlong ? (100.0 - p) : p) * 0.01;
            } else {
                // Takes off the part behind the stop: from a weight of 8 with the stop at 25
                // percent, 2 goes and 6 remains, as with cutting.
                firstArc.m_dWeight -= bStartAlong ? p * S.m_dFTImp * 0.01 : (100.0 - p) * S.m_dTFImp * 0.01;
            }
        }
        if (!T.m_bOnNode) {
            const double p = T.m_dPercent;
            last.m_nSide = GuideSide(T.m_nSide, bEndAlong);
            if (bCut) {
                if (&firstArc == &lastArc && !S.m_bOnNode && S.m_nArcID == T.m_nArcID) {
                    // Both stops on the one arc of the leg: only the stretch
                    // between them is run.
                    const double share = std::fabs(p - S.m_dPercent);
                    lastArc.m_dWeight = share * (bStartAlong ? T.m_dFTImp : T.m_dTFImp) * 0.01;
                    lastArc.m_dLength = dFirstLength * share * 0.01;
                } else {
                    lastArc.m_dWeight = bEndAlong ? p * T.m_dFTImp * 0.01 : (100.0 - p) * T.m_dTFImp * 0.01;
                    lastArc.m_dLength = dLastLength * (bEndAlong ? p : (100.0 - p)) * 0.01;
                }
            } else {
                // If both stops are on one arc, this follows the subtraction for the start: 8
                // loses 1.6 before 20 percent and 2.4 beyond 70 percent, which leaves 4.
                lastArc.m_dWeight -= bEndAlong ? (100.0 - p) * T.m_dFTImp * 0.01 : p * T.m_dTFImp * 0.01;
            }
        }

        if (bCut) {
            const double dTolerance = FuzzyTolerance(m_pDatasetNetwork);
            auto stopPoint = [&](const tagNodeInfo& stop, CPoint2D& P) -> bool {
                const long pos =
                    FindIndex(stop.m_nArcID, arcRecords.m_arrIndex.GetData(), arcRecords.m_arrIndex.GetSize());
                if (pos < 0)
                    return false;
                const int r = arcRecords.m_arrIndex[static_cast<int>(pos)].nPos;
                const CGeoLine* pLine = dynamic_cast<const CGeoLine*>(arcRecords.m_arrGeometry[r]);
                if (!pLine)
                    return false;
                // The percentage applies to the arc as it lies in the records, so the point is
                // taken from that line and not from the leg's copy, which may be reversed or
                // already cut.
                P = pLine->FindPointOnLineByDistance(pLine->GetLength() * stop.m_dPercent * 0.01);
                return true;
            };
            CPoint2D P;
            if (!S.m_bOnNode) {
                // A stop whose arc has no line record gives up the whole call, and no guide is
                // added.
                if (!stopPoint(S, P))
                    return 0;
                CutLine(firstArc.m_geoLine, P, dTolerance, true);
            }
            if (!T.m_bOnNode) {
                if (!stopPoint(T, P))
                    return 0;
                // If both stops are on one arc, this shortens the line the start stop has already
                // cut, so the stretch between them remains.
                CutLine(lastArc.m_geoLine, P, dTolerance, false);
            }
        }

        // The turn at the leg's end stop, when another leg leaves it.
        bool bTurnSet = false;
        if (k < nLegCount && legArcs[s + 1].GetSize() > 0 && legNodes[s + 1].GetSize() > 0) {
            const long nNextFirstNode = ToLong(legNodes[s + 1][0]);
            const long nNextFirstArc = ToLong(legArcs[s + 1][0]);
            const long nLastArc = ToLong(arcs[arcs.GetSize() - 1]);
            bool bBack;
            if (T.m_bOnNode) {
                // The route turns back at a stop on a node when the next leg leaves by the arc
                // just used, or when its node list begins at another node.
                bBack = nAppended != nNextFirstNode || nLastArc == nNextFirstArc;
            } else {
                // Inside an arc the leg ends at the end ahead of the stop and
                // the next leg starts at the end behind it: the two are one
                // node only when the next leg runs back the way it came.
                bBack = nAppended == nNextFirstNode;
            }
            if (bBack) {
                last.m_byTurn = TvElemInfo::TurnBack;
                bTurnSet = true;
            }
        }
        // For a stop on a node the turn is settled by the pass after the loop, which needs the
        // arcs of both legs.
        if (!bTurnSet && !T.m_bOnNode)
            last.m_byTurn = TvElemInfo::TurnStraight;

        // The leg's first stop is the previous leg's last, which is already in the guide with its
        // turn. This must come after all the work above, because first, last and the arc
        // references point into the same array.
        if (combined.m_arrElemInfo.GetSize() > 0)
            leg.m_arrElemInfo.RemoveAt(0);
        combined.Append(leg);
    }

    // The turn at an intermediate stop on a node, from the direction codes
    // of the arcs on either side of it.
    const int nCount = combined.m_arrElemInfo.GetSize();
    if (nCount >= 5) {
        // An inner stop has an arc on either side; the first and last nodes do not, and the arc
        // next to the end node is passed by as well.
        for (int e = 2; e <= nCount - 3; ++e) {
            TvElemInfo& elem = combined.m_arrElemInfo[e];
            if (!elem.m_bStop || elem.m_nID <= 0)
                continue;
            const int L = combined.m_arrElemInfo[e - 1].m_byDirection;
            const int M = combined.m_arrElemInfo[e + 1].m_byDirection;
            if (L == M)
                elem.m_byTurn = TvElemInfo::TurnStraight;
            else if (L == M + 1 || L == M - 3)
                elem.m_byTurn = TvElemInfo::TurnLeft;
            else if (M == L + 1 || M == L - 3)
                elem.m_byTurn = TvElemInfo::TurnRight;
        }
    }
    // One more than the ID of the last guide in the list, so the IDs ascend until the list is
    // cleared.
    combined.m_nGuideID = m_PathGuides.GetSize() == 0 ? 1 : m_PathGuides[m_PathGuides.GetSize() - 1].m_nGuideID + 1;
    m_PathGuides.Add(combined);
    return 1;
}

// Makes a separate guide from the start to each target, replacing the guides held before. A route
// that fails adds no guide, so a guide's position in the list need not be that of its target.
int CTvNetworkAnalyst::MakePathGuides(tagNodeInfo& start, CArray<tagNodeInfo, tagNodeInfo&>& targets,
                                      CDWordArray& nodeLists, CDWordArray& arcLists, long nCount)
{
    RemoveallGuides();
    const long nRoutes = std::min(nCount, static_cast<long>(targets.GetSize()));
    std::vector<CDWordArray> routeNodes;
    std::vector<CDWordArray> routeArcs;
    SplitLegs(nodeLists, nRoutes, routeNodes);
    SplitLegs(arcLists, nRoutes, routeArcs);
    for (long k = 0; k < nRoutes; ++k) {
        const size_t s = static_cast<size_t>(k);
        CArray<tagNodeInfo, tagNodeInfo&> two;
        two.Add(start);
        two.Add(targets[static_cast<int>(k)]);
        CDWordArray nodes;
        CDWordArray arcs;
        // MakeSnappedGuide splits its lists itself, so each route gets its count put back in
        // front. A target without arcs yields the list 0 alone, whose size of 1 is refused there.
        nodes.Add(static_cast<DWORD>(routeNodes[s].GetSize()));
        nodes.Append(routeNodes[s]);
        arcs.Add(static_cast<DWORD>(routeArcs[s].GetSize()));
        arcs.Append(routeArcs[s]);
        MakePathGuide(two, nodes, arcs, 1);
    }
    return m_PathGuides.GetSize() > 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Guides for stops given as node IDs
// ---------------------------------------------------------------------------
int CTvNetworkAnalyst::MakePathGuide(CDWordArray& nodeIDs, CDWordArray& arcIDs, const CDWordArray& stopIDs)
{
    const int nStops = stopIDs.GetSize();
    if (nStops < 2)
        return 0;
    TvPathGuide guide;
    if (!GetAnalyseInfo(nodeIDs, arcIDs, stopIDs, guide))
        return 0;
    const int nElems = guide.m_arrElemInfo.GetSize();
    if (nElems > 0) {
        // With two stops the ends of the route are marked without comparing IDs.
        if (nStops == 2) {
            TvElemInfo& first = guide.m_arrElemInfo[0];
            TvElemInfo& last = guide.m_arrElemInfo[nElems - 1];
            first.m_bStop = 1;
            first.m_nNumber = 1;
            first.m_nSide = 0;
            last.m_bStop = 1;
            last.m_nNumber = 2;
            last.m_nSide = 0;
        } else {
            int nCursor = 0;
            // Nodes stand at the even positions, hence the step of 2. The stops must be listed in
            // the order of travel, since the cursor moves on just after a match: for nodes 5, 8, 5
            // and the same stops, the elements get the numbers 1, 2 and 3, although 5 occurs
            // twice.
            for (int e = 0; e < nElems && nCursor < nStops; e += 2) {
                TvElemInfo& elem = guide.m_arrElemInfo[e];
                if (elem.m_nID != ToLong(stopIDs[nCursor]))
                    continue;
                elem.m_bStop = 1;
                elem.m_nNumber = nCursor + 1;
                elem.m_nSide = 0;
                ++nCursor;
            }
        }
    }
    guide.m_nGuideID = m_PathGuides.GetSize() == 0 ? 1 : m_PathGuides[m_PathGuides.GetSize() - 1].m_nGuideID + 1;
    m_PathGuides.Add(guide);
    return 1;
}

// Each route is its own guide with its first and last nodes as the two stops. Routes without nodes
// are passed over, and the result is 1 even if no guide was made.
int CTvNetworkAnalyst::MakePathGuides(CDWordArray& nodeLists, CDWordArray& arcLists, long nCount)
{
    RemoveallGuides();
    std::vector<CDWordArray> routeNodes;
    std::vector<CDWordArray> routeArcs;
    SplitLegs(nodeLists, nCount, routeNodes);
    SplitLegs(arcLists, nCount, routeArcs);
    for (long k = 0; k < nCount; ++k) {
        CDWordArray& nodes = routeNodes[static_cast<size_t>(k)];
        if (nodes.GetSize() == 0)
            continue;
        CDWordArray stops;
        stops.Add(nodes[0]);
        stops.Add(nodes[nodes.GetSize() - 1]);
        MakePathGuide(nodes, routeArcs[static_cast<size_t>(k)], stops);
    }
    return 1;
}

// ---------------------------------------------------------------------------
// The guide list
// ---------------------------------------------------------------------------
void CTvNetworkAnalyst::GetPathGuide(TvPathGuide& guide)
{
    if (!IsPathGuide() || m_PathGuides.GetSize() == 0)
        return;
    // Hands out a copy of the guide added last. If there is none, the caller's guide stays as it
    // was.
    guide = m_PathGuides[m_PathGuides.GetSize() - 1];
}

int CTvNetworkAnalyst::GetPathGuides(CArray<TvPathGuide, TvPathGuide&>& guides)
{
    if (!IsPathGuide() || m_PathGuides.GetSize() == 0)
        return 0;
    // Adds to the caller's array without clearing it, so guides already in there remain in front.
    guides.Append(m_PathGuides);
    return 1;
}

int CTvNetworkAnalyst::RemoveallGuides()
{
    // The next guide made after this gets ID 1 again.
    m_PathGuides.RemoveAll();
    return 1;
}

int CTvNetworkAnalyst::GetCostInfo(CArray<double, double&>& costs)
{
    if (m_LegCosts.GetSize() == 0)
        return 0;
    // Replaces what the caller's array held; when there are no costs, the return above leaves it
    // untouched.
    costs.SetSize(m_LegCosts.GetSize());
    for (int i = 0; i < m_LegCosts.GetSize(); ++i)
        costs[i] = m_LegCosts[i];
    return 1;
}
