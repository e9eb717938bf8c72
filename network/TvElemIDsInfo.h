// The names, geometries and lengths of a set of nodes or arcs of a network,
// read for the path-guide builders.
#pragma once

#include "afx/AfxString.h"
#include "afx/Collections.h"
#include "network/TvNetworkAnalyst.h"

class CElemGeometry;

// One entry per record read. m_arrIndex holds {ID, position} ascending by
// ID, so that CTvNetworkAnalyst::FindIndex finds an ID and its position
// indexes the other arrays. The geometries (a node's CGeoPoint, an arc's
// CGeoLine) belong to the holder of the record, which deletes them with
// Free (or lets the destructor do it); the guide builders only borrow them.
struct tagElemIDsInfo {
    tagElemIDsInfo() = default;
    tagElemIDsInfo(const tagElemIDsInfo&) = delete;
    tagElemIDsInfo& operator=(const tagElemIDsInfo&) = delete;
    ~tagElemIDsInfo() { Free(); }
    // Deletes the geometries and empties every array.
    void Free();

    CArray<tagIndex, tagIndex&> m_arrIndex;
    CArray<CElemGeometry*, CElemGeometry*> m_arrGeometry;
    CStringArray m_arrName;
    // Arcs only: the length of each arc.
    CArray<double, double> m_arrLength;
};
