// Path guides: a found route described as the sequence a driver meets it.
//
// A guide (TvPathGuide) is a list of elements (TvElemInfo) that alternate
// node, arc, node, ..., node: the node where the route starts, the road it
// follows, the node where it turns, the next road, and so on to the end.
// Consecutive arcs of one road that run on almost straight may stand as one
// arc element. The network analyst builds guides after a path search, keeps
// them and hands out copies; its text directions turn a guide into
// sentences.
//
// Both are plain values: copies are deep (names and lines are copied).
#pragma once

#include "afx/AfxString.h"
#include "afx/Collections.h"
#include "tvbase/Rect2D.h"
#include "tvgeom/GeoLine.h"

#include <cstdint>

// One element of a guide: a node (m_byType 1) or an arc (m_byType 0).
class TvElemInfo {
public:
    // Kinds of element.
    enum { TypeArc = 0, TypeNode = 1 };
    // Turn values at a node.
    enum { TurnEnd = 0, TurnLeft = 1, TurnRight = 2, TurnStraight = 3, TurnBack = 4 };
    // Direction codes of an arc.
    enum { DirectionEast = 0, DirectionSouth = 1, DirectionWest = 2, DirectionNorth = 3 };
    // Sides of a stop that lies inside an arc, as seen along the direction
    // of travel on the map (y up).
    enum { SideRight = -1, SideOnRoad = 0, SideLeft = 1 };

    TvElemInfo() = default;
    TvElemInfo(TvElemInfo& other);
    TvElemInfo(const TvElemInfo& other);
    TvElemInfo& operator=(const TvElemInfo& other);
    ~TvElemInfo();

    // 1 when the element stands for a stop of the route.
    int32_t m_bStop = 0;
    // ID of the node or arc; -1 for a stop inside an arc (no node of its own).
    long m_nID = -1;
    // A stop: its number along the route from 1. Another node: the number
    // of network arcs that the arc element before it covers (0 first).
    long m_nNumber = -1;
    // TypeNode or TypeArc; set by every builder.
    unsigned char m_byType = TypeNode;
    // Turn value at a node (Turn...); set on nodes only.
    unsigned char m_byTurn = TurnEnd;
    // Direction code of an arc (Direction...); set on arcs only.
    unsigned char m_byDirection = DirectionEast;
    // A stop inside an arc: SideRight, SideOnRoad or SideLeft.
    short m_nSide = SideOnRoad;
    // The turn cost at a node; the traversal cost of an arc (merged arcs:
    // their costs and the turn costs between them).
    double m_dWeight = 0.0;
    // Length of an arc element (only the traversed part at a stop).
    double m_dLength = 0.0;
    // Deflection at a node in degrees: 0 straight on up to 180 turning back.
    double m_dTurnAngle = -1.0;
    // Direction of an arc element in degrees, 0 to 360 counterclockwise
    // from east.
    double m_dDirectionAngle = -1.0;
    // The name field's value; "Anonymous" when the field is empty.
    CString m_strName;
    // A node: its point; an arc: the bounds of its line.
    CRect2D m_rcBounds;
    // A stop given as a point: its distance from the network; -1.0 otherwise.
    double m_dDistance = -1.0;
    // An arc element's line, in the direction of travel; empty for nodes.
    CGeoLine m_geoLine;
};

// The guide of one route.
class TvPathGuide {
public:
    TvPathGuide() = default;
    TvPathGuide(TvPathGuide& other);
    TvPathGuide(const TvPathGuide& other);
    TvPathGuide& operator=(const TvPathGuide& other);
    ~TvPathGuide();

    // Appends a copy of the element; returns its index (the count before).
    long Add(TvElemInfo elem);
    // Appends copies of the other guide's elements; returns the count
    // before. The guide number stays.
    int Append(TvPathGuide& other);
    // Frees every element and sets the guide number back to 1.
    void RemoveAll();

    // The elements in route order.
    CArray<TvElemInfo, TvElemInfo&> m_arrElemInfo;
    // The number of the guide in the analyst's guide list (1, 2, ...).
    int32_t m_nGuideID = 1;
};
