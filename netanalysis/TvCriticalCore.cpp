// The non-template parts of the shared connectivity searches.
#include "netanalysis/TvCriticalCore.h"

#include "afx/OleVariant.h"
#include "datamodel/TvFieldInfo.h"
#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"
#include "network/TvNetworkValues.h"
#include "vector/DatasetVector.h"
#include "vector/TvValueCondition.h"

namespace tv {
namespace crit {

// ---------------------------------------------------------------------------
// AdjacencyQuery
// ---------------------------------------------------------------------------
AdjacencyQuery::AdjacencyQuery(CDatasetVector* pDataset, const CString& strFrom, const CString& strTo,
                               const CString& strArc, const CString& strMask, bool bListFields)
    : m_pDataset(pDataset), m_pDef(new CTvQueryDef), m_pValue(new COleVariant)
{
    // The plain names serve to look up columns and read values from a recordset, while the quoted
    // forms go into the filter and field-list texts. Keep the two apart: the column lookup
    // compares the plain names with the recordset's field names.
    m_names[0] = strFrom;
    m_names[1] = strTo;
    m_names[2] = strArc;
    m_names[3] = strMask;
    m_quoted[0] = FieldInText(pDataset, strFrom);
    m_quoted[1] = FieldInText(pDataset, strTo);
    m_pDef->m_lOptions = CTvQueryDef::QueryOptionAttributes;
    if (bListFields) {
        m_pDef->m_aFields.Add(m_quoted[0]);
        m_pDef->m_aFields.Add(m_quoted[1]);
        m_pDef->m_aFields.Add(FieldInText(pDataset, strArc));
    }
    // In record order, whichever index the engine reads the arcs through.
    m_pDef->m_strSort = "ORDER BY " + QuotedFieldName(pDataset, "TvID") + " ";
}

// Defined here, where the query definition and the variant are complete types; the header only
// forward-declares them, and unique_ptr needs the full type to delete its object.
AdjacencyQuery::~AdjacencyQuery() = default;

// A column of -1 means the lookup did not find the field, so the value is read by name instead.
// The one variant is reused for every field, so without the Clear a failed read would hand back
// the previous field's value. Needs m_pRecordset, which Read sets for the time it walks the
// records.
long AdjacencyQuery::Value(long nColumn, const CString& strName)
{
    const int ok = nColumn >= 0 ? m_pRecordset->GetFieldValue(nColumn, *m_pValue)
                                : m_pRecordset->GetFieldValue(strName, *m_pValue);
    // A value that cannot be read counts as none.
    if (!ok)
        m_pValue->Clear();
    return tv::net::ToID(*m_pValue);
}

bool AdjacencyQuery::Read(long nNodeID, long nDirection, std::vector<Record>& records)
{
    records.clear();
    if (!m_pDataset)
        return false;
    m_pDataset->Open();
    // The filter's text, built without a format pass: it is made once per
    // node of a search.
    const std::string id = std::to_string(static_cast<int>(nNodeID));
    CString& filter = m_pDef->m_strFilter;
    filter.Empty();
    auto equals = [&filter, &id](const CString& field) {
        filter += field;
        filter += '=';
        filter += id.c_str();
    };
    // For node 7, direction 1 gives from=7, direction 2 gives to=7 and direction 3 gives from=7 or
    // to=7, with the quoted field names in place of from and to. For other directions the filter
    // stays as emptied above, so the previous node's text does not carry over.
    if (nDirection == 1) {
        equals(m_quoted[0]);
    } else if (nDirection == 2) {
        equals(m_quoted[1]);
    } else if (nDirection == 3) {
        equals(m_quoted[0]);
        filter += " or ";
        equals(m_quoted[1]);
    }
    CTvRecordset* rs = m_pDataset->Query(*m_pDef);
    if (!rs)
        return false;
    m_pRecordset = rs;
    // An empty result still returns true with no records, and leaves the column lookup to a later
    // call that finds some.
    if (!rs->IsBOF()) {
        if (!m_bColumns) {
            // The same query lists the same columns every time.
            CTvFieldInfos infos;
            rs->GetFieldInfos(infos, 4);
            // The first column whose name matches, ignoring case, is taken. An empty mask name
            // skips the inner loop and keeps -1.
            for (int k = 0; k < 4; ++k) {
                m_columns[k] = -1;
                for (int i = 0; i < infos.GetSize() && !m_names[k].IsEmpty(); ++i) {
                    if (infos[i].m_strName.CompareNoCase(m_names[k]) == 0) {
                        m_columns[k] = i;
                        break;
                    }
                }
            }
            m_bColumns = true;
        }
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
            Record r{};
            r.nFrom = Value(m_columns[0], m_names[0]);
            r.nTo = Value(m_columns[1], m_names[1]);
            r.nArc = Value(m_columns[2], m_names[2]);
            r.nMask = m_names[3].IsEmpty() ? 0 : Value(m_columns[3], m_names[3]);
            records.push_back(r);
        }
    }
    // Value reads through this pointer, so it is dropped before the recordset it points to is
    // released.
    m_pRecordset = nullptr;
    m_pDataset->ReleaseRecordset(rs);
    return true;
}

// A counting sort in two passes over the pairs; every end must lie in 0 to n - 1. With n = 3 and
// the pairs (0,1), (0,2), (2,1), off becomes 0, 2, 2, 3 and adj becomes 1, 2, 1. Reversed, off is
// 0, 0, 2, 3 and adj is 0, 2, 0.
Rows MakeRows(int32_t n, const std::vector<std::pair<int32_t, int32_t>>& pairs, bool bReverse)
{
    Rows rows;
    rows.off.assign(static_cast<size_t>(n) + 1, 0);
    // Each count goes one slot past its vertex, so that the running sum below turns off[v] into
    // the start of v's row.
    for (const auto& p : pairs)
        ++rows.off[static_cast<size_t>(bReverse ? p.second : p.first) + 1];
    for (int32_t v = 0; v < n; ++v)
        rows.off[static_cast<size_t>(v) + 1] += rows.off[static_cast<size_t>(v)];
    rows.adj.resize(pairs.size());
    // The next free place in each row; a copy, because off must keep the row starts.
    std::vector<int32_t> fill(rows.off.begin(), rows.off.end() - 1);
    for (const auto& p : pairs) {
        const int32_t from = bReverse ? p.second : p.first;
        rows.adj[static_cast<size_t>(fill[static_cast<size_t>(from)]++)] = bReverse ? p.first : p.second;
    }
    return rows;
}

// succ and pred must hold the same edges, one the reverse of the other. For the edges 0-1, 0-2,
// 1-3 and 2-3 with root 0, vertex 3 gets 0 as its dominator, since neither 1 nor 2 lies on both
// paths.
std::vector<int32_t> Dominators(int32_t n, int32_t nRoot, const Rows& succ, const Rows& pred)
{
    const size_t N = static_cast<size_t>(n);
    std::vector<int32_t> idom(N, -1);
    if (nRoot < 0 || nRoot >= n)
        return idom;
    // Depth-first numbering from the root.
    std::vector<int32_t> dfn(N, -1), vertex, parent(N, -1), cursor(N, 0);
    vertex.reserve(N);
    std::vector<int32_t> stack{nRoot};
    dfn[static_cast<size_t>(nRoot)] = 0;
    vertex.push_back(nRoot);
    cursor[static_cast<size_t>(nRoot)] = succ.off[static_cast<size_t>(nRoot)];
    // An explicit stack with a cursor per vertex replaces recursion, so a long chain of arcs
    // cannot exhaust the call stack.
    while (!stack.empty()) {
        const int32_t v = stack.back();
        int32_t& c = cursor[static_cast<size_t>(v)];
        if (c < succ.off[static_cast<size_t>(v) + 1]) {
            const int32_t w = succ.adj[static_cast<size_t>(c++)];
            if (dfn[static_cast<size_t>(w)] < 0) {
                dfn[static_cast<size_t>(w)] = static_cast<int32_t>(vertex.size());
                vertex.push_back(w);
                parent[static_cast<size_t>(w)] = v;
                cursor[static_cast<size_t>(w)] = succ.off[static_cast<size_t>(w)];
                stack.push_back(w);
            }
        } else {
            stack.pop_back();
        }
    }
    // Semidominators as depth-first numbers; a forest linked as vertices are
    // processed, evaluated with path compression.
    std::vector<int32_t> semi(dfn), label(N), ancestor(N, -1), bucketHead(N, -1), bucketNext(N, -1);
    for (size_t v = 0; v < N; ++v)
        label[v] = static_cast<int32_t>(v);
    std::vector<int32_t> path;
    // Gives the vertex with the smallest semidominator on the forest path from v up to, but not
    // including, the forest root; an unlinked v gives itself.
    auto eval = [&](int32_t v) -> int32_t {
        if (ancestor[static_cast<size_t>(v)] < 0)
            return v;
        // Compress the path from v towards the forest root.
        int32_t x = v;
        while (ancestor[static_cast<size_t>(ancestor[static_cast<size_t>(x)])] >= 0) {
            path.push_back(x);
            x = ancestor[static_cast<size_t>(x)];
        }
        // Works from the top of the path down, so each ancestor is already compressed when the
        // vertex below takes over its label and link. With links 3 to 2 to 1 to 0, vertex 2 is
        // relinked to 0 first, then 3.
        while (!path.empty()) {
            x = path.back();
            path.pop_back();
            const int32_t a = ancestor[static_cast<size_t>(x)];
            if (semi[static_cast<size_t>(label[static_cast<size_t>(a)])] <
                semi[static_cast<size_t>(label[static_cast<size_t>(x)])])
                label[static_cast<size_t>(x)] = label[static_cast<size_t>(a)];
            ancestor[static_cast<size_t>(x)] = ancestor[static_cast<size_t>(a)];
        }
        return label[static_cast<size_t>(v)];
    };
    // Runs in falling depth-first order and stops before the root, so the vertices already linked
    // are those numbered higher than w.
    for (size_t i = vertex.size(); i-- > 1;) {
        const int32_t w = vertex[i];
        for (int32_t k = pred.off[static_cast<size_t>(w)]; k < pred.off[static_cast<size_t>(w) + 1]; ++k) {
            const int32_t v = pred.adj[static_cast<size_t>(k)];
            // A predecessor the root does not reach has no number and cannot affect dominance; its
            // -1 would also win every comparison below.
            if (dfn[static_cast<size_t>(v)] < 0)
                continue;
            const int32_t u = eval(v);
            if (semi[static_cast<size_t>(u)] < semi[static_cast<size_t>(w)])
                semi[static_cast<size_t>(w)] = semi[static_cast<size_t>(u)];
        }
        // The dominator of w cannot be settled yet, so w waits in the bucket of its semidominator
        // until the tree path below that vertex is linked.
        const int32_t s = vertex[static_cast<size_t>(semi[static_cast<size_t>(w)])];
        bucketNext[static_cast<size_t>(w)] = bucketHead[static_cast<size_t>(s)];
        bucketHead[static_cast<size_t>(s)] = w;
        const int32_t p = parent[static_cast<size_t>(w)];
        ancestor[static_cast<size_t>(w)] = p;
        for (int32_t v = bucketHead[static_cast<size_t>(p)]; v >= 0; v = bucketNext[static_cast<size_t>(v)]) {
            const int32_t u = eval(v);
            idom[static_cast<size_t>(v)] = semi[static_cast<size_t>(u)] < semi[static_cast<size_t>(v)] ? u : p;
        }
        // Emptied so that the next child of p does not go through the same vertices again.
        bucketHead[static_cast<size_t>(p)] = -1;
    }
    for (size_t i = 1; i < vertex.size(); ++i) {
        const int32_t w = vertex[i];
        if (idom[static_cast<size_t>(w)] != vertex[static_cast<size_t>(semi[static_cast<size_t>(w)])])
            idom[static_cast<size_t>(w)] = idom[static_cast<size_t>(idom[static_cast<size_t>(w)])];
    }
    idom[static_cast<size_t>(nRoot)] = -1;
    return idom;
}

bool QueryArcEnds(CDatasetVector* pDataset, const std::vector<CString>& fields,
                  const std::function<void(CTvRecordset*, std::vector<ArcEnds>&)>& readRecords,
                  std::vector<ArcEnds>& arcs)
{
    pDataset->Open();
    CTvQueryDef def;
    def.m_lOptions = CTvQueryDef::QueryOptionAttributes;
    for (const CString& strField : fields)
        def.m_aFields.Add(FieldInText(pDataset, strField));
    CTvRecordset* rs = pDataset->Query(def);
    if (!rs)
        return false;
    // The count only sizes the reservation; a count of zero or less is passed over, and whether
    // there are records is decided by IsBOF.
    const long nRecords = rs->GetRecordCount();
    if (nRecords > 0)
        arcs.reserve(static_cast<size_t>(nRecords));
    if (!rs->IsBOF())
        readRecords(rs, arcs);
    pDataset->ReleaseRecordset(rs);
    return true;
}

// An arc listed several times is taken as often as the list with fewer entries for it has it. With
// downArcs 5, 5, 8 and upArcs 5, 9, the upstream list is walked: 5 is taken once and 9 is dropped.
std::vector<ArcEnds> CommonArcs(const CDWordArray& downArcs, const CDWordArray& downEnds, const CDWordArray& upArcs,
                                const CDWordArray& upEnds)
{
    // Walk the shorter list (the end's when equally long) and take each arc
    // that the other list holds, once per entry there.
    const bool bWalkUp = upArcs.GetSize() <= downArcs.GetSize();
    const CDWordArray& walk = bWalkUp ? upArcs : downArcs;
    const CDWordArray& ends = bWalkUp ? upEnds : downEnds;
    const CDWordArray& other = bWalkUp ? downArcs : upArcs;
    std::unordered_map<long, int> count;
    count.reserve(static_cast<size_t>(other.GetSize()));
    for (int i = 0; i < other.GetSize(); ++i)
        ++count[ID(other[i])];
    std::vector<ArcEnds> common;
    for (int i = 0; i < walk.GetSize(); ++i) {
        auto it = count.find(ID(walk[i]));
        if (it == count.end() || it->second == 0)
            continue;
        --it->second;
        // The ends lie in pairs, from-node first, so the arc at index 3 has its ends at 6 and 7.
        // An arc whose pair is cut short is left out.
        const int e = 2 * i;
        if (e + 1 < ends.GetSize())
            common.push_back({ID(walk[i]), ID(ends[e]), ID(ends[e + 1])});
    }
    return common;
}

}  // namespace crit
}  // namespace tv
