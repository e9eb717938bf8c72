// The barrier bookkeeping that the network model and the trace model share:
// a barrier node's list is parked (its slot holds null meanwhile) and a
// barrier arc closes one record of the arc in each end's list, each closed
// record giving one entry {node index, neighbour it held, arc ID, record
// position}. Generic over the list type (AdjacencyRecordList or
// ArcRecordList) and the parked-node entry; and the barriers kept over a
// rebuild of either model. Internal to the analyst.
#pragma once

#include "network/TvNetworkAnalyst.h"
#include "network/TvNetworkModel.h"

#include <cstdint>

// A parked adjacency list of a barrier node (the node's slot in the model
// holds null meanwhile), and one closed record of a barrier arc.
struct tagBarrierNode {
    AdjacencyRecordList* pList;
    int32_t nNodeIndex;
};
struct tagBarrierArc {
    int32_t nNodeIndex;  // the node in whose list a record was closed
    int32_t nNeighbour;  // the neighbour that record held
    int32_t nArcID;
    int32_t nRecord;     // the record's position in that list
};
// The same for the trace model's lists.
struct tagTraceBarrierNode {
    ArcRecordList* pList;
    int32_t nNodeIndex;
};

namespace tv {
namespace net {
namespace barrier {

// The neighbour and the arc of a record of either list type.
inline int32_t& Neighbour(AdjacencyRecord& r) { return r.nNeighbour; }
inline int32_t& Neighbour(ArcRecord& r) { return r.nID; }
inline int32_t ArcOf(const AdjacencyRecord& r) { return r.nArcID; }
inline int32_t ArcOf(const ArcRecord& r) { return r.nValue; }

// A node's list: its slot, or its newest parked list; null for none.
template <class List, class Parked>
List* ListOf(const CArray<List*, List*>& slots, const CArray<Parked, Parked&>& parked, long nNodeIndex)
{
    if (nNodeIndex < 0 || nNodeIndex >= slots.GetSize())
        return nullptr;
    if (List* pList = slots[static_cast<int>(nNodeIndex)])
        return pList;
    for (int i = parked.GetSize() - 1; i >= 0; --i)
        if (parked[i].nNodeIndex == nNodeIndex)
            return parked[i].pList;
    return nullptr;
}

// The parked nodes' IDs, oldest first; TRUE when any.
template <class Parked, class NodeIDs>
BOOL GetNodes(const CArray<Parked, Parked&>& parked, const NodeIDs& nodeIDTable, CDWordArray& nodeIDs)
{
    nodeIDs.RemoveAll();
    for (int i = 0; i < parked.GetSize(); ++i) {
        const int32_t idx = parked[i].nNodeIndex;
        if (idx >= 0 && idx < nodeIDTable.GetSize())
            nodeIDs.Add(static_cast<DWORD>(nodeIDTable[idx]));
    }
    return nodeIDs.GetSize() > 0 ? TRUE : FALSE;
}

// The closed arcs' IDs in entry order, an ID repeated by the next entry
// written once; FALSE when there is none.
inline BOOL GetArcs(const CArray<tagBarrierArc, tagBarrierArc&>& arcs, CDWordArray& arcIDs)
{
    arcIDs.RemoveAll();
    if (arcs.GetSize() == 0)
        return FALSE;
    for (int i = 0; i < arcs.GetSize(); ++i)
        if (i == 0 || arcs[i].nArcID != arcs[i - 1].nArcID)
            arcIDs.Add(static_cast<DWORD>(arcs[i].nArcID));
    return TRUE;
}

// The changes of one model's barriers: its list slots, parked nodes and
// closed records.
template <class List, class Parked>
struct Lists {
    CArray<List*, List*>& slots;
    CArray<Parked, Parked&>& parked;
    CArray<tagBarrierArc, tagBarrierArc&>& arcs;

    List* ListOf(long nNodeIndex) const { return barrier::ListOf(slots, parked, nNodeIndex); }

    // Parks a node's list; false when it has none.
    bool Park(long nNodeIndex)
    {
        if (nNodeIndex < 0 || nNodeIndex >= slots.GetSize())
            return false;
        List*& slot = slots[static_cast<int>(nNodeIndex)];
        if (!slot)
            return false;
        Parked entry{slot, static_cast<int32_t>(nNodeIndex)};
        parked.Add(entry);
        slot = nullptr;
        return true;
    }

    // Puts the newest parked list of the node back; false when it has none.
    bool Unpark(long nNodeIndex)
    {
        if (nNodeIndex < 0 || nNodeIndex >= slots.GetSize())
            return false;
        for (int j = parked.GetSize() - 1; j >= 0; --j) {
            if (parked[j].nNodeIndex != nNodeIndex)
                continue;
            List*& slot = slots[static_cast<int>(nNodeIndex)];
            if (slot)
                delete parked[j].pList;  // cannot happen while the lists are consistent
            else
                slot = parked[j].pList;
            parked.RemoveAt(j);
            return true;
        }
        return false;
    }

    // Every parked list back, newest first; FALSE, changing nothing,
    // without slots.
    BOOL UnparkAll()
    {
        if (slots.GetSize() == 0)
            return FALSE;
        for (int i = parked.GetSize() - 1; i >= 0; --i) {
            const Parked& b = parked[i];
            if (b.nNodeIndex >= 0 && b.nNodeIndex < slots.GetSize() && !slots[b.nNodeIndex])
                slots[b.nNodeIndex] = b.pList;
            else
                delete b.pList;
        }
        parked.RemoveAll();
        return TRUE;
    }

    // Closes the first open record of the arc in each end's list.
    void CloseArc(int32_t nArcID, long nFrom, long nTo)
    {
        const long ends[2][2] = {{nFrom, nTo}, {nTo, nFrom}};
        for (const auto& e : ends) {
            List* pList = ListOf(e[0]);
            if (!pList)
                continue;
            for (int32_t r = 0; r < pList->m_nCount; ++r) {
                auto& rec = pList->m_pRecords[r];
                if (ArcOf(rec) != nArcID || Neighbour(rec) == -1)
                    continue;
                tagBarrierArc entry{static_cast<int32_t>(e[0]), Neighbour(rec), nArcID, r};
                arcs.Add(entry);
                Neighbour(rec) = -1;
                break;
            }
        }
    }

    // Reopens the entries of each arc, newest first; the number of arcs of
    // which two entries were reopened.
    long ReopenArcs(const CDWordArray& arcIDs)
    {
        long nCount = 0;
        for (int i = 0; i < arcIDs.GetSize(); ++i) {
            const int32_t nArcID = static_cast<int32_t>(arcIDs[i]);
            int nRestored = 0;
            for (int j = arcs.GetSize() - 1; j >= 0; --j) {
                const tagBarrierArc b = arcs[j];
                if (b.nArcID != nArcID)
                    continue;
                Restore(b);
                arcs.RemoveAt(j);
                if (++nRestored == 2) {
                    ++nCount;
                    break;
                }
            }
        }
        return nCount;
    }

    // Reopens every closed record, newest first, so that a record closed
    // twice gets its first neighbour back; FALSE, changing nothing, without
    // slots.
    BOOL ReopenAllArcs()
    {
        if (slots.GetSize() == 0)
            return FALSE;
        for (int i = arcs.GetSize() - 1; i >= 0; --i)
            Restore(arcs[i]);
        arcs.RemoveAll();
        return TRUE;
    }

    // Takes every barrier out and answers the node IDs (read from
    // nodeIDTable) and arc IDs, to be applied again: records reopened and
    // lists put back where the slots can take them, parked lists freed
    // where they cannot (the model was deleted).
    template <class NodeIDs>
    void Lift(const NodeIDs& nodeIDTable, CDWordArray& nodeIDs, CDWordArray& arcIDs)
    {
        barrier::GetNodes(parked, nodeIDTable, nodeIDs);
        barrier::GetArcs(arcs, arcIDs);
        ReopenAllArcs();
        UnparkAll();
        for (int i = 0; i < parked.GetSize(); ++i)
            delete parked[i].pList;
        parked.RemoveAll();
        arcs.RemoveAll();
    }

private:
    void Restore(const tagBarrierArc& b)
    {
        List* pList = ListOf(b.nNodeIndex);
        if (pList && b.nRecord >= 0 && b.nRecord < pList->m_nCount)
            Neighbour(pList->m_pRecords[b.nRecord]) = b.nNeighbour;
    }
};

// Keeps a model's barriers over a rebuild of its lists: they refer to the
// old model's node indexes and records, so they are lifted on construction
// and applied again by ID, on destruction, to whatever the rebuild leaves,
// however it ends. lift, addNodes and addArcs are that model's members.
class Keep {
public:
    using Lift = void (CTvNetworkAnalyst::*)(CDWordArray&, CDWordArray&);
    using Add = long (CTvNetworkAnalyst::*)(const CDWordArray&);

    Keep(CTvNetworkAnalyst& analyst, Lift lift, Add addNodes, Add addArcs)
        : m_analyst(analyst), m_addNodes(addNodes), m_addArcs(addArcs)
    {
        (analyst.*lift)(m_nodeIDs, m_arcIDs);
    }
    Keep(const Keep&) = delete;
    Keep& operator=(const Keep&) = delete;
    ~Keep()
    {
        if (m_nodeIDs.GetSize() > 0)
            (m_analyst.*m_addNodes)(m_nodeIDs);
        if (m_arcIDs.GetSize() > 0)
            (m_analyst.*m_addArcs)(m_arcIDs);
    }

private:
    CTvNetworkAnalyst& m_analyst;
    Add m_addNodes;
    Add m_addArcs;
    CDWordArray m_nodeIDs;
    CDWordArray m_arcIDs;
};

}  // namespace barrier
}  // namespace net
}  // namespace tv
