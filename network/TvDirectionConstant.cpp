// Text directions: path guides turned into sentences a driver can follow.
// Every word and sentence pattern is a text of the library's string table
// (code page 936), filled with printf rules.
#include "network/TvNetworkAnalyst.h"
#include "network/TvPathGuide.h"

namespace {

// String-table ids of the words and patterns.
enum : unsigned int {
    // Bases of two runs of consecutive texts: GetDirection and GetRoadDirection add their argument
    // to them, so the order within each run must match the turn values 0-4 and the sector values
    // 0-7.
    kTurnWords = 13307,     // 13307-13311: end, left, right, straight, back
    kCompassWords = 13312,  // 13312-13319: east, north-east, ... south-east
    kSideOnRoad = 13320,
    kSideLeft = 13321,
    kSideRight = 13322,
    kDefaultUnit = 13323,
    kStart = 13324,
    kStartNamed = 13325,
    kAnonymousArc = 13326,
    kStartLine = 13327,
    kEnd = 13328,
    kEndNamed = 13329,
    kEndSide = 13330,
    kEndNamedSide = 13331,
    kAtCount = 13332,
    kAtNext = 13333,
    kFromCountNamed = 13334,
    kFromNamed = 13335,
    kAlong = 13336,
    kStop = 13337,
    kStopNamed = 13338,
    kStopTurn = 13341,
    kStopTurnInto = 13342
};

CString Text(unsigned int nID)
{
    CString s;
    s.LoadString(nID);
    return s;
}

// d lies within 1e-10 of x.
bool Near(double d, double x) { return -1e-10 < d - x && d - x < 1e-10; }

// An arc's name, or the word for an anonymous arc when it has none.
CString ArcName(const TvElemInfo& e) { return e.m_strName.IsEmpty() ? Text(kAnonymousArc) : e.m_strName; }

}  // namespace

// The turn value is an offset into the turn words: 2 gives 13309, the word for right. A value
// outside 0-4 gives the literal ERROR, which then stands in the sentence.
CString CTvNetworkAnalyst::GetDirection(long nTurnValue)
{
    if (nTurnValue < 0 || nTurnValue > 4)
        return CString("ERROR");
    return Text(kTurnWords + static_cast<unsigned int>(nTurnValue));
}

// Unlike the turn and side words, a sector outside 0-7 gives an empty string, not ERROR.
CString CTvNetworkAnalyst::GetRoadDirection(TvDirectionConstant nSector)
{
    const int n = static_cast<int>(nSector);
    if (n < 0 || n > 7)
        return CString();
    return Text(kCompassWords + static_cast<unsigned int>(n));
}

// The sign tells the side: -1 is right, 1 is left and 0 is on the road itself.
CString CTvNetworkAnalyst::GetVia2RoadPosition(long nSide)
{
    switch (nSide) {
    case -1:
        return Text(kSideRight);
    case 0:
        return Text(kSideOnRoad);
    case 1:
        return Text(kSideLeft);
    default:
        return CString("ERROR");
    }
}

// Angles are in degrees, counterclockwise from east, in eight sectors of 45 degrees centred on the
// compass points. East straddles 0, so it is tested first, as two ranges; the other seven follow
// in a loop.
CTvNetworkAnalyst::TvDirectionConstant CTvNetworkAnalyst::GetDirectionByDegree(double d)
{
    // Each sector holds its upper bound and not its lower one; angles below
    // 0 or above 360 fall to east.
    if ((d > 0.0 && d < 22.5) || Near(d, 0.0) || Near(d, 22.5) || Near(d, 360.0) || (d > 337.5 && d < 360.0))
        return DirectionEast;
    // In order of rising angle, since entry i covers the angles from 22.5 + 45i to 67.5 + 45i. For
    // 100 degrees, i = 1 spans 67.5 to 112.5 and gives north.
    static const TvDirectionConstant kSectors[] = {DirectionNorthEast, DirectionNorth,     DirectionNorthWest,
                                                   DirectionWest,      DirectionSouthWest, DirectionSouth,
                                                   DirectionSouthEast};
    for (int i = 0; i < 7; ++i) {
        const double lower = 22.5 + 45.0 * i;
        const double upper = lower + 45.0;
        // An angle a rounding error above a bound still belongs to the lower sector, because that
        // sector is tried first: 67.5 is north-east, not north.
        if ((d > lower && d < upper) || Near(d, upper))
            return kSectors[i];
    }
    // A NaN also ends here, as it fails every comparison above.
    return DirectionEast;
}

// Each guide is read as a start, then arcs and nodes in turn, then an end. An arc's sentence looks
// ahead to the next node and arc, so the element order matters. Returns 0 with the sentences
// emptied when there are no guides, otherwise 1.
int CTvNetworkAnalyst::MakePathGuides(CArray<TvPathGuide, TvPathGuide&>& guides, CString strSeparator,
                                      CString strUnit, CStringArray& sentences)
{
    sentences.RemoveAll();
    if (guides.GetSize() == 0)
        return 0;
    const CString unit = strUnit.IsEmpty() ? Text(kDefaultUnit) : strUnit;
    for (int g = 0; g < guides.GetSize(); ++g) {
        // The separator is an entry of its own between guides, so entries of the result are not
        // all sentences.
        if (g > 0)
            sentences.Add(strSeparator);
        const CArray<TvElemInfo, TvElemInfo&>& elems = guides[g].m_arrElemInfo;
        const int nCount = elems.GetSize();
        for (int e = 0; e < nCount; ++e) {
            const TvElemInfo& elem = elems[e];
            CString line;
            // Tested before the end case, so a guide of a single element gives only a start
            // sentence.
            if (e == 0) {
                CString label;
                if (elem.m_strName.IsEmpty())
                    label = Text(kStart);
                else
                    label.Format(kStartNamed, elem.m_strName.GetString());
                line.Format(kStartLine, label.GetString());
            } else if (e == nCount - 1) {
                // The arc just before the end; only the patterns that tell a side use it.
                const CString arcName = ArcName(elems[e - 1]);
                if (elem.m_nSide != 0) {
                    const CString side = GetVia2RoadPosition(elem.m_nSide);
                    if (elem.m_strName.IsEmpty())
                        line.Format(kEndSide, arcName.GetString(), side.GetString());
                    else
                        line.Format(kEndNamedSide, elem.m_strName.GetString(), arcName.GetString(), side.GetString());
                } else if (elem.m_strName.IsEmpty()) {
                    line = Text(kEnd);
                } else {
                    line.Format(kEndNamed, elem.m_strName.GetString());
                }
            } else if (elem.m_byType != TvElemInfo::TypeArc) {
                // A node that is not a stop gets no sentence here; the preceding arc's sentence
                // tells its turn and includes its weight.
                if (!elem.m_bStop)
                    continue;
                CString label;
                if (elem.m_strName.IsEmpty())
                    label.Format(kStop, static_cast<int>(elem.m_nNumber));
                else
                    label.Format(kStopNamed, static_cast<int>(elem.m_nNumber), elem.m_strName.GetString());
                const CString turn = GetDirection(elem.m_byTurn);
                // Turning back names no arc to turn into. Otherwise the next element is read,
                // which exists because the last element was handled above.
                if (elem.m_byTurn == TvElemInfo::TurnBack)
                    line.Format(kStopTurn, label.GetString(), turn.GetString());
                else
                    line.Format(kStopTurnInto, label.GetString(), turn.GetString(), ArcName(elems[e + 1]).GetString());
            } else {
                const CString compass = GetRoadDirection(GetDirectionByDegree(elem.m_dDirectionAngle));
                const CString arcName = ArcName(elem);
                // No turn is told when the next element is the end or a stop, as each has its own
                // sentence. With five elements, the arc at 3 stops here (3 + 2 >= 5), while the
                // arc at 1 goes on to read elements 2 and 3.
                if (e + 2 >= nCount || elems[e + 1].m_bStop) {
                    line.Format(kAlong, arcName.GetString(), compass.GetString(), elem.m_dWeight, unit.GetString());
                } else {
                    const TvElemInfo& node = elems[e + 1];
                    const CString nextArc = ArcName(elems[e + 2]);
                    const CString turn = GetDirection(node.m_byTurn);
                    // The node's weight is added to the arc's because the node has no sentence of
                    // its own: 12.5 and 0.5 are told as 13.
                    const double cost = elem.m_dWeight + node.m_dWeight;
                    const int n = static_cast<int>(node.m_nNumber);
                    // Four patterns, by whether the node has a name and a number of at least 1.
                    // Each takes its arguments in its own order and count, so a changed text must
                    // keep matching its call.
                    if (!node.m_strName.IsEmpty()) {
                        if (n >= 1)
                            line.Format(kFromCountNamed, arcName.GetString(), compass.GetString(), cost,
                                        unit.GetString(), n, node.m_strName.GetString(), turn.GetString(),
                                        nextArc.GetString());
                        else
                            line.Format(kFromNamed, arcName.GetString(), compass.GetString(), cost, unit.GetString(),
                                        node.m_strName.GetString(), turn.GetString(), nextArc.GetString());
                    } else if (n >= 1) {
                        line.Format(kAtCount, arcName.GetString(), compass.GetString(), cost, unit.GetString(), n,
                                    turn.GetString(), nextArc.GetString());
                    } else {
                        line.Format(kAtNext, arcName.GetString(), compass.GetString(), cost, unit.GetString(),
                                    turn.GetString(), nextArc.GetString());
                    }
                }
            }
            sentences.Add(line);
        }
    }
    return 1;
}
