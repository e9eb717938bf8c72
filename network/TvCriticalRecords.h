// The node records of the critical-element searches: tagCriticalOne50 for
// the directed sub-network and tagCriticalNode50 for the undirected graph.
// The network analyst's and the path analyst's searches build them (the
// path analyst names them CriticalOne and CriticalNode), keyed by node ID in
// a CMap<long, long, record*, record*> that owns them, and their
// single-candidate tests (CTvNetworkAnalyst::TestNode, IsCriticalNode,
// IsCritiCalEdge; CTvPathAnalyst::TestPnt, IsCriticalPnt, IsCritiCalEdge)
// take such a map. IDs are stored as their 32-bit values.
#pragma once

#include "afx/Collections.h"

// One node of the directed sub-network that the directed critical search
// builds: per arc leaving it (within the sub-network) the downstream
// neighbour's ID, the arc's ID and the neighbour's sequence number; per arc
// entering it the upstream neighbour's ID, the arc's ID and its sequence
// number; its node ID, its sequence number (0, 1, 2 ... in order of
// creation, the index of the level arrays) and a search cursor.
struct tagCriticalOne50 {
    CDWordArray m_DownNodeIDs;
    CDWordArray m_UpNodeIDs;
    CDWordArray m_OutArcIDs;
    CDWordArray m_DownPositions;
    CDWordArray m_InArcIDs;
    CDWordArray m_UpPositions;
    long m_nNodeID = 0;
    long m_nSequence = 0;
    long m_nCursor = 0;
};

// One node of the undirected graph that the undirected critical search
// builds: per arc at the node (an arc counts at both its ends) the
// neighbour's ID, the arc's ID and the neighbour's sequence number; its node
// ID, sequence number and a search cursor.
struct tagCriticalNode50 {
    CDWordArray m_NodeIDs;
    CDWordArray m_ArcIDs;
    CDWordArray m_Positions;
    long m_nNodeID = 0;
    long m_nSequence = 0;
    long m_nCursor = 0;
};
