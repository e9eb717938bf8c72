// The connectivity searches that the network analyst and the path analyst
// share: breadth-first reachability over an adjacency reader, the closures
// of a node, and the critical nodes and arcs between two nodes. Internal to
// the library.
//
// An adjacency reader is called as read(node, direction, arcs, neighbours):
// it fills two vectors (emptied by the reader) with the arcs of one node in
// that direction and, per arc, the neighbour (node IDs taken as their
// absolute values by the readers that sign them), and answers whether it
// found an arc.
//
// The critical searches build the graphs of records that the analysts' own
// record types describe (network/TvCriticalRecords.h: tagCriticalOne50 /
// CriticalOne for the directed sub-network, tagCriticalNode50 / CriticalNode
// for the undirected graph),
// keyed by node ID in a map that owns them. They then decide every
// candidate in one pass: the directed search by the dominators of the end
// (Lengauer and Tarjan), with every arc standing as a node of its own
// between its two ends so that arcs that every path uses dominate the end
// as well; the undirected search by the low points of one depth-first
// search from the start (cut vertices and bridges on the tree path to the
// end). The single-candidate tests (TestNode, IsCriticalNode,
// IsCritiCalEdge) give the same answers one candidate at a time.
#pragma once

#include "afx/Collections.h"
#include "afx/AfxString.h"
#include "network/TvCriticalRecords.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

class CDatasetVector;
class CTvQueryDef;
class CTvRecordset;
class COleVariant;

namespace tv {
namespace crit {

// A node or arc ID as stored in an ID array (the 32-bit value, sign kept).
inline long ID(DWORD v) { return static_cast<long>(static_cast<int32_t>(v)); }

// A prime number of hash buckets for a map of about n entries.
inline UINT BucketsFor(size_t n)
{
    static const UINT primes[] = {17u,      53u,      193u,      769u,      3079u,      12289u,     49157u,
                                  196613u,  786433u,  3145739u,  12582917u, 50331653u,  201326611u};
    for (UINT p : primes)
        if (p >= n + n / 3)
            return p;
    return primes[sizeof(primes) / sizeof(primes[0]) - 1];
}

// ---------------------------------------------------------------------------
// Reading one node's arcs from a line dataset
// ---------------------------------------------------------------------------

// The query of one node's arcs, made once for an analysis that reads many
// nodes: the filter "%s=%d" on the from-node field (direction 1), on the
// to-node field (direction 2), both joined by " or " (direction 3; from-node
// first), no filter for another direction; records in TvID order. The field
// settings go into the texts as the dataset stores them, written by its data
// source (tv::FieldInText: a plain name stands bare, any other is quoted). With bListFields the query lists the from-node,
// to-node and arc fields; otherwise it reads every field. Each record's
// values are read by column, the columns looked up by name once (on the
// first recordset that has records).
class AdjacencyQuery {
public:
    struct Record {
        long nFrom;
        long nTo;
        long nArc;
        long nMask;  // the mask field's value (0 when none or unreadable)
    };

    // strMask: a field read beside the three ("" for none).
    AdjacencyQuery(CDatasetVector* pDataset, const CString& strFrom, const CString& strTo, const CString& strArc,
                   const CString& strMask, bool bListFields);
    ~AdjacencyQuery();
    AdjacencyQuery(const AdjacencyQuery&) = delete;
    AdjacencyQuery& operator=(const AdjacencyQuery&) = delete;

    // Opens the dataset (CTvDataset::Open), runs the query of the node and
    // fills records (emptied first), then releases the recordset. False when
    // the query gave no recordset.
    bool Read(long nNodeID, long nDirection, std::vector<Record>& records);

private:
    long Value(long nColumn, const CString& strName);

    CDatasetVector* m_pDataset;
    CString m_names[4];   // from, to, arc, mask: as the records are read by name
    CString m_quoted[2];  // from, to: as the filter names them
    std::unique_ptr<CTvQueryDef> m_pDef;
    bool m_bColumns = false;
    long m_columns[4] = {-1, -1, -1, -1};
    CTvRecordset* m_pRecordset = nullptr;  // the recordset being read
    std::unique_ptr<COleVariant> m_pValue;
};

// ---------------------------------------------------------------------------
// Reachability
// ---------------------------------------------------------------------------

// A breadth-first queue of (node, step count) pairs.
struct StepQueue {
    std::vector<std::pair<long, long>> items;
    size_t front = 0;
    bool Empty() const { return front >= items.size(); }
};

// The nodes reachable from nNode, breadth-first, each appended to the
// result when first met (the start only when a walk within the limit leads
// back to it).
// The result's own entries count as met already. The search stops when the
// queue runs empty or, with nLimit >= 1, when the next node to expand is
// nLimit steps away.
template <class Reader, class Result>
void ConnectedNodes(Reader& read, long nNode, long nDirection, long nLimit, Result& result)
{
    std::unordered_set<long> met;
    for (int i = 0; i < result.GetSize(); ++i)
        met.insert(static_cast<long>(static_cast<int32_t>(result[i])));
    std::vector<long> arcs;
    std::vector<long> nbrs;
    StepQueue q;
    q.items.emplace_back(nNode, 0);
    while (!q.Empty()) {
        const std::pair<long, long> f = q.items[q.front];
        read(f.first, nDirection, arcs, nbrs);
        for (long nb : nbrs) {
            if (met.insert(nb).second) {
                result.Add(nb);
                q.items.emplace_back(nb, f.second + 1);
            }
        }
        ++q.front;
        if (q.Empty() || (nLimit >= 1 && q.items[q.front].second >= nLimit))
            break;
    }
}

// The arcs met from nNode breadth-first, each appended once when first
// read (the result's own entries count as met); every node is expanded
// once. The search stops as ConnectedNodes does.
template <class Reader>
void ConnectedEdges(Reader& read, long nNode, long nDirection, long nLimit, CDWordArray& result)
{
    std::unordered_set<long> metArcs;
    for (int i = 0; i < result.GetSize(); ++i)
        metArcs.insert(ID(result[i]));
    std::unordered_set<long> visited{nNode};
    std::vector<long> arcs;
    std::vector<long> nbrs;
    StepQueue q;
    q.items.emplace_back(nNode, 0);
    while (!q.Empty()) {
        const std::pair<long, long> f = q.items[q.front];
        read(f.first, nDirection, arcs, nbrs);
        for (long a : arcs)
            if (metArcs.insert(a).second)
                result.Add(static_cast<DWORD>(a));
        for (long nb : nbrs)
            if (visited.insert(nb).second)
                q.items.emplace_back(nb, f.second + 1);
        ++q.front;
        if (q.Empty() || (nLimit >= 1 && q.items[q.front].second >= nLimit))
            break;
    }
}

// The downstream (1) or upstream (2) closure of a node, breadth-first:
// every node that visit() admits (answering true when it was not visited
// yet; the caller has admitted the start) is expanded once, and every arc
// read is appended with its from-node and to-node. With nLimit >= 1 no node
// farther than nLimit steps is expanded.
template <class Reader, class Visit>
void Closure(Reader& read, long nNode, long nDirection, long nLimit, Visit&& visit, CDWordArray& arcIDs,
             CDWordArray& arcEnds)
{
    std::vector<long> arcs;
    std::vector<long> nbrs;
    StepQueue q;
    q.items.emplace_back(nNode, 0);
    while (!q.Empty()) {
        const std::pair<long, long> f = q.items[q.front++];
        if (nLimit >= 1 && f.second > nLimit)
            break;
        read(f.first, nDirection, arcs, nbrs);
        for (size_t i = 0; i < arcs.size(); ++i) {
            const long nb = i < nbrs.size() ? nbrs[i] : f.first;
            arcIDs.Add(static_cast<DWORD>(arcs[i]));
            arcEnds.Add(static_cast<DWORD>(nDirection == 2 ? nb : f.first));
            arcEnds.Add(static_cast<DWORD>(nDirection == 2 ? f.first : nb));
        }
        for (long nb : nbrs)
            if (visit(nb))
                q.items.emplace_back(nb, f.second + 1);
    }
}

// ---------------------------------------------------------------------------
// Record graphs
// ---------------------------------------------------------------------------

// Records keyed by node ID, numbered in order of creation; owns them.
template <class Rec>
class RecordGraph {
public:
    using Map = CMap<long, long, Rec*, Rec*>;

    explicit RecordGraph(size_t nHint) : m_map(10) { m_map.InitHashTable(BucketsFor(nHint)); }
    ~RecordGraph()
    {
        for (Rec* r : m_recs)
            delete r;
    }
    RecordGraph(const RecordGraph&) = delete;
    RecordGraph& operator=(const RecordGraph&) = delete;

    Rec* Find(long nID) const
    {
        Rec* r = nullptr;
        return m_map.Lookup(nID, r) ? r : nullptr;
    }
    // The record of a node, made (with the next sequence number) when new.
    Rec* Get(long nID)
    {
        Rec*& slot = m_map[nID];
        if (!slot) {
            slot = new Rec;
            slot->m_nNodeID = nID;
            slot->m_nSequence = static_cast<long>(m_recs.size());
            m_recs.push_back(slot);
        }
        return slot;
    }
    Map* GetMap() { return &m_map; }
    const std::vector<Rec*>& Records() const { return m_recs; }
    long Count() const { return static_cast<long>(m_recs.size()); }

private:
    Map m_map;
    std::vector<Rec*> m_recs;
};

// The records of a map by sequence number (null where none has it).
template <class Rec>
std::vector<Rec*> BySequence(CMap<long, long, Rec*, Rec*>* pMap, long nCount)
{
    std::vector<Rec*> out(static_cast<size_t>(std::max(0L, nCount)), nullptr);
    if (!pMap)
        return out;
    POSITION pos = pMap->GetStartPosition();
    while (pos) {
        long key = 0;
        Rec* r = nullptr;
        pMap->GetNextAssoc(pos, key, r);
        if (r && r->m_nSequence >= 0 && r->m_nSequence < nCount)
            out[static_cast<size_t>(r->m_nSequence)] = r;
    }
    return out;
}

// Adds one arc to the directed sub-network: the from-node's record first.
template <class Rec>
void AddDirectedArc(RecordGraph<Rec>& g, long nArcID, long nFrom, long nTo)
{
    Rec* f = g.Get(nFrom);
    Rec* t = g.Get(nTo);
    f->m_DownNodeIDs.Add(static_cast<DWORD>(nTo));
    f->m_OutArcIDs.Add(static_cast<DWORD>(nArcID));
    f->m_DownPositions.Add(static_cast<DWORD>(t->m_nSequence));
    t->m_UpNodeIDs.Add(static_cast<DWORD>(nFrom));
    t->m_InArcIDs.Add(static_cast<DWORD>(nArcID));
    t->m_UpPositions.Add(static_cast<DWORD>(f->m_nSequence));
}

// Adds one arc to the undirected graph: it counts at both its ends.
template <class Rec>
void AddUndirectedArc(RecordGraph<Rec>& g, long nArcID, long nFrom, long nTo)
{
    Rec* f = g.Get(nFrom);
    Rec* t = g.Get(nTo);
    f->m_NodeIDs.Add(static_cast<DWORD>(nTo));
    f->m_ArcIDs.Add(static_cast<DWORD>(nArcID));
    f->m_Positions.Add(static_cast<DWORD>(t->m_nSequence));
    t->m_NodeIDs.Add(static_cast<DWORD>(nFrom));
    t->m_ArcIDs.Add(static_cast<DWORD>(nArcID));
    t->m_Positions.Add(static_cast<DWORD>(f->m_nSequence));
}

// Breadth-first step counts from the start over the given neighbour
// positions (m_DownPositions or m_Positions), -1 for records not reached.
template <class Rec>
std::vector<long> Levels(const std::vector<Rec*>& recs, long nStartSeq, CDWordArray Rec::*positions)
{
    std::vector<long> level(recs.size(), -1);
    if (nStartSeq < 0 || static_cast<size_t>(nStartSeq) >= recs.size())
        return level;
    std::vector<long> queue{nStartSeq};
    level[static_cast<size_t>(nStartSeq)] = 0;
    for (size_t i = 0; i < queue.size(); ++i) {
        const Rec* r = recs[static_cast<size_t>(queue[i])];
        const CDWordArray& pos = r->*positions;
        for (int j = 0; j < pos.GetSize(); ++j) {
            const size_t p = pos[j];
            if (p < level.size() && level[p] < 0) {
                level[p] = level[static_cast<size_t>(queue[i])] + 1;
                queue.push_back(static_cast<long>(p));
            }
        }
    }
    return level;
}

// ---------------------------------------------------------------------------
// Dominators
// ---------------------------------------------------------------------------

// A graph in compressed rows: the successors of v are adj[off[v] .. off[v+1]).
struct Rows {
    std::vector<int32_t> off;
    std::vector<int32_t> adj;
};

// Rows of n vertices from (from, to) pairs, in pair order per vertex.
Rows MakeRows(int32_t n, const std::vector<std::pair<int32_t, int32_t>>& pairs, bool bReverse);

// The immediate dominator of every vertex reached from the root (-1 for the
// root and for vertices not reached), by the algorithm of Lengauer and
// Tarjan with path compression.
std::vector<int32_t> Dominators(int32_t n, int32_t nRoot, const Rows& succ, const Rows& pred);

// ---------------------------------------------------------------------------
// The searches
// ---------------------------------------------------------------------------

// The arcs that the closure from the start (downstream) and the closure of
// the end (upstream) have in common, in the order of the shorter list (the
// end's when both are equally long), as (arc ID, from-node, to-node).
struct ArcEnds {
    long nArcID;
    long nFrom;
    long nTo;
};
std::vector<ArcEnds> CommonArcs(const CDWordArray& downArcs, const CDWordArray& downEnds, const CDWordArray& upArcs,
                                const CDWordArray& upEnds);

// The arcs of an attribute query of the whole dataset (opened first),
// listing the named fields (every field when none are named), for the
// undirected search: readRecords reads them from the recordset, called only
// when it has records, with room reserved for its record count. False when
// the query fails.
bool QueryArcEnds(CDatasetVector* pDataset, const std::vector<CString>& fields,
                  const std::function<void(CTvRecordset*, std::vector<ArcEnds>&)>& readRecords,
                  std::vector<ArcEnds>& arcs);

// The directed search between two nodes over the arcs that lie on some walk
// from the start to the end: the nodes (bNodes) or arcs that every such
// walk uses, appended in order from the end's side. Answers the number
// appended.
template <class Rec>
long DirectedCritical(const std::vector<ArcEnds>& common, long nStartID, long nEndID, bool bNodes, CDWordArray& out)
{
    if (common.empty() || nStartID == nEndID)
        return 0;
    RecordGraph<Rec> g(common.size());
    for (const ArcEnds& a : common)
        AddDirectedArc(g, a.nArcID, a.nFrom, a.nTo);
    const Rec* s = g.Find(nStartID);
    const Rec* e = g.Find(nEndID);
    if (!s || !e)
        return 0;
    const std::vector<Rec*>& recs = g.Records();
    const int32_t n = static_cast<int32_t>(recs.size());
    // Every arc k stands as the vertex n + k between its ends.
    std::vector<std::pair<int32_t, int32_t>> pairs;
    std::vector<long> arcIDs;
    pairs.reserve(common.size() * (bNodes ? 1 : 2));
    for (const Rec* r : recs) {
        for (int j = 0; j < r->m_DownPositions.GetSize(); ++j) {
            const int32_t to = static_cast<int32_t>(r->m_DownPositions[j]);
            if (bNodes) {
                pairs.emplace_back(static_cast<int32_t>(r->m_nSequence), to);
            } else {
                const int32_t mid = n + static_cast<int32_t>(arcIDs.size());
                arcIDs.push_back(ID(r->m_OutArcIDs[j]));
                pairs.emplace_back(static_cast<int32_t>(r->m_nSequence), mid);
                pairs.emplace_back(mid, to);
            }
        }
    }
    const int32_t total = n + static_cast<int32_t>(arcIDs.size());
    const Rows succ = MakeRows(total, pairs, false);
    const Rows pred = MakeRows(total, pairs, true);
    const std::vector<int32_t> idom = Dominators(total, static_cast<int32_t>(s->m_nSequence), succ, pred);
    long nAdded = 0;
    for (int32_t x = idom[static_cast<size_t>(e->m_nSequence)]; x >= 0 && x != s->m_nSequence;
         x = idom[static_cast<size_t>(x)]) {
        if (x < n) {
            if (bNodes) {
                out.Add(static_cast<DWORD>(recs[static_cast<size_t>(x)]->m_nNodeID));
                ++nAdded;
            }
        } else if (!bNodes) {
            out.Add(static_cast<DWORD>(arcIDs[static_cast<size_t>(x - n)]));
            ++nAdded;
        }
    }
    return nAdded;
}

// The undirected search between two nodes over all arcs given as (arc ID,
// from-node, to-node): the nodes (bNodes) or arcs whose removal separates
// the end from the start, appended in order from the end's side. Answers 1
// when the end was reached from the start (never for equal nodes).
template <class Rec>
int UndirectedCritical(const std::vector<ArcEnds>& arcs, long nStartID, long nEndID, bool bNodes, CDWordArray& out)
{
    RecordGraph<Rec> g(arcs.size());
    for (const ArcEnds& a : arcs)
        AddUndirectedArc(g, a.nArcID, a.nFrom, a.nTo);
    Rec* s = g.Find(nStartID);
    const Rec* e = g.Find(nEndID);
    if (!s || !e || s == e)
        return 0;
    const std::vector<Rec*>& recs = g.Records();
    const size_t n = recs.size();
    std::vector<int32_t> disc(n, -1), low(n, 0), parent(n, -1);
    std::vector<long> parentArc(n, 0);
    std::vector<unsigned char> skipped(n, 0);
    std::vector<int32_t> stack;
    int32_t t = 0;
    const int32_t root = static_cast<int32_t>(s->m_nSequence);
    disc[static_cast<size_t>(root)] = low[static_cast<size_t>(root)] = t++;
    s->m_nCursor = 0;
    stack.push_back(root);
    while (!stack.empty()) {
        const int32_t v = stack.back();
        Rec* r = recs[static_cast<size_t>(v)];
        if (r->m_nCursor < r->m_Positions.GetSize()) {
            const int j = static_cast<int>(r->m_nCursor++);
            const int32_t w = static_cast<int32_t>(r->m_Positions[j]);
            const long a = ID(r->m_ArcIDs[j]);
            if (w == v)
                continue;
            // The tree arc back to the parent is passed over once; a
            // parallel arc to the parent counts as a way back.
            if (w == parent[static_cast<size_t>(v)] && a == parentArc[static_cast<size_t>(v)] &&
                !skipped[static_cast<size_t>(v)]) {
                skipped[static_cast<size_t>(v)] = 1;
                continue;
            }
            if (disc[static_cast<size_t>(w)] < 0) {
                disc[static_cast<size_t>(w)] = low[static_cast<size_t>(w)] = t++;
                parent[static_cast<size_t>(w)] = v;
                parentArc[static_cast<size_t>(w)] = a;
                recs[static_cast<size_t>(w)]->m_nCursor = 0;
                stack.push_back(w);
            } else {
                low[static_cast<size_t>(v)] = std::min(low[static_cast<size_t>(v)], disc[static_cast<size_t>(w)]);
            }
        } else {
            stack.pop_back();
            const int32_t p = parent[static_cast<size_t>(v)];
            if (p >= 0)
                low[static_cast<size_t>(p)] = std::min(low[static_cast<size_t>(p)], low[static_cast<size_t>(v)]);
        }
    }
    const int32_t end = static_cast<int32_t>(e->m_nSequence);
    if (disc[static_cast<size_t>(end)] < 0)
        return 0;
    for (int32_t c = end; c != root;) {
        const int32_t p = parent[static_cast<size_t>(c)];
        if (bNodes) {
            if (p != root && low[static_cast<size_t>(c)] >= disc[static_cast<size_t>(p)])
                out.Add(static_cast<DWORD>(recs[static_cast<size_t>(p)]->m_nNodeID));
        } else if (low[static_cast<size_t>(c)] > disc[static_cast<size_t>(p)]) {
            out.Add(static_cast<DWORD>(parentArc[static_cast<size_t>(c)]));
        }
        c = p;
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Single-candidate tests
// ---------------------------------------------------------------------------

// Whether a depth-first search from the first record over the neighbour
// positions, never entering the skipped position (from the first record
// only when bSkipFromFirstOnly), meets a record of the given level.
template <class Rec>
bool MeetsLevel(const std::vector<Rec*>& recs, const Rec* first, long nSkipSeq, bool bSkipFromFirstOnly,
                CDWordArray Rec::*positions, const long* pLevels, long nLevels, long nLevel)
{
    std::vector<long> seen(pLevels, pLevels + nLevels);  // -2: visited
    std::vector<const Rec*> stack{first};
    seen[static_cast<size_t>(first->m_nSequence)] = -2;
    while (!stack.empty()) {
        const Rec* r = stack.back();
        stack.pop_back();
        const CDWordArray& pos = r->*positions;
        for (int j = 0; j < pos.GetSize(); ++j) {
            const long p = static_cast<long>(pos[j]);
            if (p < 0 || p >= nLevels)
                continue;
            if (p == nSkipSeq && (!bSkipFromFirstOnly || r == first))
                continue;
            if (pLevels[p] == nLevel)
                return true;
            if (seen[static_cast<size_t>(p)] != -2 && recs[static_cast<size_t>(p)]) {
                seen[static_cast<size_t>(p)] = -2;
                stack.push_back(recs[static_cast<size_t>(p)]);
            }
        }
    }
    return false;
}

// TestNode / TestPnt (positions m_UpPositions) and IsCriticalNode /
// IsCriticalPnt (m_Positions).
template <class Rec>
int TestCandidate(CMap<long, long, Rec*, Rec*>* pMap, long nEndID, long nCandidateID, const long* pLevels,
                  long nLevels, CDWordArray Rec::*positions)
{
    Rec* e = nullptr;
    Rec* c = nullptr;
    if (!pMap || !pLevels || nLevels <= 0 || nEndID == nCandidateID || !pMap->Lookup(nEndID, e) ||
        !pMap->Lookup(nCandidateID, c) || c->m_nSequence >= nLevels || e->m_nSequence >= nLevels)
        return 0;
    const std::vector<Rec*> recs = BySequence(pMap, nLevels);
    return MeetsLevel(recs, e, c->m_nSequence, false, positions, pLevels, nLevels, pLevels[c->m_nSequence]) ? 0 : 1;
}

// IsCritiCalEdge of both analysts.
template <class Rec>
int TestEdge(CMap<long, long, Rec*, Rec*>* pMap, long nUID, long nVID, const long* pLevels, long& nArcID)
{
    const long nLevels = nArcID;
    Rec* u = nullptr;
    Rec* v = nullptr;
    if (!pMap || !pLevels || nLevels <= 0 || !pMap->Lookup(nUID, u) || !pMap->Lookup(nVID, v) ||
        u->m_nSequence >= nLevels || v->m_nSequence >= nLevels)
        return 0;
    int nAt = -1;
    int nTimes = 0;
    for (int j = 0; j < u->m_NodeIDs.GetSize(); ++j) {
        if (ID(u->m_NodeIDs[j]) == nVID) {
            if (nAt < 0)
                nAt = j;
            ++nTimes;
        }
    }
    if (nTimes != 1)
        return 0;
    const std::vector<Rec*> recs = BySequence(pMap, nLevels);
    if (MeetsLevel(recs, u, v->m_nSequence, true, &Rec::m_Positions, pLevels, nLevels, pLevels[v->m_nSequence]))
        return 0;
    nArcID = ID(u->m_ArcIDs[nAt]);
    return 1;
}

}  // namespace crit
}  // namespace tv
