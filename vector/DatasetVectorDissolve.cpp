// Dissolve and concatenate: the records of one vector dataset that share a
// value of a field are merged in place, group by group.
//
// A group query (the field, its count, GROUP BY ... HAVING COUNT > 1) lists
// the groups; a member query per group, whose condition is written by the
// field's type, reads the group's records. Regions of a group that share a
// stretch of boundary are united, lines are joined end to end where exactly
// two line ends meet, point events of one measure collapse to one record and
// the ranges of line events are merged. The first record of each merge
// keeps its ID and takes the merged geometry or range; the records merged
// into it are deleted.
//
// How a group is merged:
//  - The merges are worked out in memory first, in the order of the member
//    query: a pass takes each record in turn as the survivor and offers it
//    the later records; passes repeat while one merged something. Only then
//    is the group written: each survivor's new geometry (or range) first,
//    and the records merged into it are deleted only when that write
//    succeeded. A refused write leaves the survivor and every record merged
//    into it as they were stored.
//  - Lines: a pass walks the survivors in order and looks for the next later
//    line that has an end meeting one of its ends through a grid of line
//    ends, so a pass costs the number of candidates, not the square of the
//    group; the order of the tests, the junction rules and the point order
//    of the joined line are those of the pairwise walk.
//  - Regions: when the regions of a group do not overlap (their areas only
//    meet along edges), uniting a survivor with a region changes with which
//    other regions it shares an edge only by the edges of that region; then
//    every connected set of regions that share edges ends as one record,
//    the first one read, holding the union of the set. The sets are found
//    with candidate pairs from a sweep over the bounds, and each set is
//    united at once (one cascaded union, not pair by pair). When the united
//    area falls short of the summed areas (regions overlap), the group is
//    merged pair by pair instead, on the growing geometries.
//  - Sliver parts: a union of more than one part loses every part (ring)
//    whose area is below the smallest part area of the group's regions
//    before merging, or whose bounds are lower than the lowest such part
//    (both thresholds start from the dataset's bounds). The last part is
//    never removed.
//  - Line events (Dissolve and Concatenate): the later records of the group
//    are offered, in record order, to the range that starts as the first
//    record's; sweeps over the records not merged yet repeat while one
//    merged something, so that a range that only reaches the accumulated
//    range after another one was merged is taken too.
#include "vector/DatasetVector.h"

#include "datamodel/TvDataSource.h"
#include "datamodel/TvEventProperty.h"
#include "datamodel/TvWriteTransaction.h"
#include "tvbase/TvErrorMsg.h"
#include "tvbase/TvOperator.h"
#include "tvgeom/ElementManager.h"
#include "tvgeom/GeoLine.h"
#include "tvgeom/GeoRegion.h"
#include "tvgeom/TvRegionUnion.h"
#include "tvgeom/TvSpatialOperators.h"
#include "vector/TvValueCondition.h"
#include "vector/TvVectorWork.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <unordered_map>
#include <vector>

namespace {

const char* const kUnit = "TvDatasetVector";

void PostError(UINT nId, int nLine) { TvGetErrorMsgObj()->SetMessage(nId, nLine, kUnit); }

// ---------------------------------------------------------------------------
// Writing a group
// ---------------------------------------------------------------------------

// One record that survives a merge: its new geometry (regions and lines) and
// the records merged into it.
struct Survivor {
    long id = 0;
    const CElemGeometry* geometry = nullptr;
    std::vector<long> merged;
};

bool SeekRecord(CTvRecordset* rs, long id)
{
    if (!rs->SeekID(id))
        return false;
    // An engine whose seek lands beside the record gets a second try.
    return rs->GetID() == id || (rs->SeekID(id) && rs->GetID() == id);
}

bool StoreGeometry(CTvRecordset* rs, long id, const CElemGeometry* g)
{
    if (!SeekRecord(rs, id) || !rs->Edit())
        return false;
    std::unique_ptr<CElemGeometry> copy(CElementManager::CloneGeometry(g));
    if (!copy)
        return false;
    return rs->SetGeometry(copy.get()) && rs->Update();
}

void DeleteRecords(CTvRecordset* rs, const std::vector<long>& ids)
{
    for (long id : ids)
        if (rs->SeekID(id))
            rs->Delete();
}

void Commit(CTvRecordset* rs, const std::vector<Survivor>& survivors)
{
    for (const Survivor& s : survivors)
        if (!s.merged.empty() && StoreGeometry(rs, s.id, s.geometry))
            DeleteRecords(rs, s.merged);
}

// ---------------------------------------------------------------------------
// Reading a group
// ---------------------------------------------------------------------------

template <class T>
struct Member {
    long id = 0;
    std::unique_ptr<T> geo;
};

// The group's geometries of element type nType, in the order the recordset
// yields them; a record whose geometry cannot be read, or is of another
// type, is left out.
template <class T>
std::vector<Member<T>> ReadMembers(CTvRecordset* rs, CTvElement::Type nType)
{
    std::vector<Member<T>> out;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        CElemGeometry* g = nullptr;
        const int got = rs->GetGeometry(g);
        std::unique_ptr<CElemGeometry> owned(g);
        if (!got || !g || g->GetType() != nType)
            continue;
        Member<T> m;
        m.id = rs->GetID();
        m.geo.reset(static_cast<T*>(owned.release()));
        m.geo->SetID(m.id);
        out.push_back(std::move(m));
    }
    return out;
}

// ---------------------------------------------------------------------------
// Regions
// ---------------------------------------------------------------------------

struct SliverRule {
    double minArea;
    double minHeight;
};

SliverRule SliverThresholds(CDatasetVector* ds, const std::vector<Member<CGeoRegion>>& members)
{
    const CRect2D rc = ds->GetBounds();
    SliverRule rule{rc.Width() * rc.Height(), rc.Height()};
    CGeoRegion part;
    CGeoRegion* pPart = &part;
    for (const auto& m : members) {
        for (long k = 0; k < m.geo->GetSubCount(); ++k) {
            if (!m.geo->GetSubPolygon(k, pPart))
                continue;
            rule.minArea = std::min(rule.minArea, part.GetArea());
            rule.minHeight = std::min(rule.minHeight, part.GetBounds().Height());
        }
    }
    return rule;
}

// Removes, from the last part to the first, the parts below the thresholds
// of a region of more than one part, keeping at least one part.
void RemoveSlivers(CGeoRegion& a, const SliverRule& rule)
{
    if (a.GetSubCount() <= 1)
        return;
    CGeoRegion part;
    CGeoRegion* pPart = &part;
    for (long k = a.GetSubCount() - 1; k >= 0 && a.GetSubCount() > 1; --k) {
        if (!a.GetSubPolygon(k, pPart))
            continue;
        if (part.GetArea() < rule.minArea || part.GetBounds().Height() < rule.minHeight)
            a.RemoveSubPolygon(k);
    }
    a.ComputeBounds();
}

// The pairwise passes on the growing geometries. Each region in the list
// absorbs, in list order, the later regions that share an edge with it.
void MergeRegionsPairwise(std::vector<Member<CGeoRegion>>& members, const SliverRule& rule,
                          std::vector<Survivor>& out)
{
    struct Item {
        CGeoRegion* geo;
        long id;
        std::vector<long> merged;
    };
    std::vector<Item> list;
    for (auto& m : members)
        list.push_back({m.geo.get(), m.id, {}});

    bool changed = true;
    while (changed && list.size() >= 2) {
        changed = false;
        for (size_t i = 0; i + 1 < list.size(); ++i) {
            Item& a = list[i];
            for (size_t j = i + 1; j < list.size(); ++j) {
                Item& b = list[j];
                if (!a.geo->GetBounds().IsIntersect(b.geo->GetBounds()) ||
                    !CTvSpatialOperators::IsEdgeTouch(a.geo, b.geo))
                    continue;
                CGeoRegion before(*a.geo);
                if (!a.geo->IntersectRegion(*a.geo, *b.geo, 2) || a.geo->IsEmpty()) {
                    *a.geo = before;  // no union: both stay as they are
                    continue;
                }
                RemoveSlivers(*a.geo, rule);
                a.merged.push_back(b.id);
                a.merged.insert(a.merged.end(), b.merged.begin(), b.merged.end());
                list.erase(list.begin() + static_cast<long>(j));
                changed = true;
                // The walk goes on at the next position, which passes over
                // the region that moved into the place of the one removed.
            }
        }
    }
    for (Item& it : list)
        if (!it.merged.empty())
            out.push_back({it.id, it.geo, std::move(it.merged)});
}

// The pairs of regions whose bounds meet, from a sweep along x.
std::vector<std::pair<size_t, size_t>> BoundsPairs(const std::vector<Member<CGeoRegion>>& members)
{
    std::vector<size_t> order(members.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return members[a].geo->GetBounds().left < members[b].geo->GetBounds().left;
    });
    std::vector<std::pair<size_t, size_t>> pairs;
    for (size_t k = 0; k < order.size(); ++k) {
        const CRect2D ra = members[order[k]].geo->GetBounds();
        for (size_t l = k + 1; l < order.size(); ++l) {
            const CRect2D rb = members[order[l]].geo->GetBounds();
            if (rb.left > ra.right)
                break;
            if (ra.IsIntersect(rb))
                pairs.emplace_back(std::min(order[k], order[l]), std::max(order[k], order[l]));
        }
    }
    return pairs;
}

size_t FindRoot(std::vector<size_t>& parent, size_t i)
{
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

// The sets of regions sharing edges, each united at once into a region that
// store keeps. False when the regions of the group overlap or a union
// fails: the caller then merges pair by pair.
bool MergeRegionSets(const std::vector<Member<CGeoRegion>>& members, const SliverRule& rule,
                     std::vector<std::unique_ptr<CGeoRegion>>& store, std::vector<Survivor>& out)
{
    const size_t n = members.size();
    std::vector<size_t> parent(n);
    std::iota(parent.begin(), parent.end(), size_t(0));
    for (const auto& pr : BoundsPairs(members)) {
        if (!CTvSpatialOperators::IsEdgeTouch(members[pr.first].geo.get(), members[pr.second].geo.get()))
            continue;
        const size_t a = FindRoot(parent, pr.first), b = FindRoot(parent, pr.second);
        if (a != b)
            parent[std::max(a, b)] = std::min(a, b);  // the first region read stays the root
    }
    std::vector<std::vector<size_t>> sets(n);
    for (size_t i = 0; i < n; ++i)
        sets[FindRoot(parent, i)].push_back(i);

    std::vector<Survivor> result;
    for (size_t root = 0; root < n; ++root) {
        const std::vector<size_t>& set = sets[root];
        if (set.size() < 2)
            continue;
        std::vector<const CGeoRegion*> parts;
        double summed = 0.0;
        for (size_t i : set) {
            parts.push_back(members[i].geo.get());
            summed += members[i].geo->GetArea();
        }
        std::unique_ptr<CGeoRegion> united(new CGeoRegion(*members[root].geo));
        if (!tv::UnionRegions(parts, *united))
            return false;
        if (summed - united->GetArea() > 1e-9 * std::fabs(summed))
            return false;  // the regions overlap
        RemoveSlivers(*united, rule);
        Survivor s;
        s.id = members[root].id;
        s.geometry = united.get();
        store.push_back(std::move(united));
        for (size_t i : set)
            if (i != root)
                s.merged.push_back(members[i].id);
        result.push_back(std::move(s));
    }
    out.insert(out.end(), std::make_move_iterator(result.begin()), std::make_move_iterator(result.end()));
    return true;
}

void MergeRegions(CDatasetVector* ds, CTvRecordset* rs)
{
    std::vector<Member<CGeoRegion>> members = ReadMembers<CGeoRegion>(rs, CTvElement::GeoRegion);
    if (members.size() < 2)
        return;
    const SliverRule rule = SliverThresholds(ds, members);
    std::vector<Survivor> survivors;
    std::vector<std::unique_ptr<CGeoRegion>> store;
    if (!MergeRegionSets(members, rule, store, survivors))
        MergeRegionsPairwise(members, rule, survivors);
    Commit(rs, survivors);
}

// ---------------------------------------------------------------------------
// Lines
// ---------------------------------------------------------------------------

// A grid of line ends with cells as wide as the tolerance, so that every
// end within the tolerance of a point lies in the point's cell or a
// neighbouring one.
class EndGrid {
public:
    explicit EndGrid(double tol) : m_cell(tol > 0.0 ? tol : 1.0) {}

    void Add(const CPoint2D& pt, size_t line)
    {
        int64_t cx, cy;
        if (Cell(pt, cx, cy))
            m_cells[Key(cx, cy)].push_back(line);
    }
    void Remove(const CPoint2D& pt, size_t line)
    {
        int64_t cx, cy;
        if (!Cell(pt, cx, cy))
            return;
        auto it = m_cells.find(Key(cx, cy));
        if (it == m_cells.end())
            return;
        std::vector<size_t>& v = it->second;
        auto pos = std::find(v.begin(), v.end(), line);
        if (pos != v.end())
            v.erase(pos);
    }
    // The lines with an end in the cells around the point (a line may come
    // twice).
    template <class F>
    void Near(const CPoint2D& pt, F&& visit) const
    {
        int64_t cx, cy;
        if (!Cell(pt, cx, cy))
            return;
        for (int64_t dx = -1; dx <= 1; ++dx)
            for (int64_t dy = -1; dy <= 1; ++dy) {
                auto it = m_cells.find(Key(cx + dx, cy + dy));
                if (it != m_cells.end())
                    for (size_t line : it->second)
                        visit(line);
            }
    }

private:
    bool Cell(const CPoint2D& pt, int64_t& cx, int64_t& cy) const
    {
        const double fx = std::floor(pt.x / m_cell), fy = std::floor(pt.y / m_cell);
        // Points too far out for a cell number meet nothing through the grid.
        if (!(std::fabs(fx) < 4e18) || !(std::fabs(fy) < 4e18))
            return false;
        cx = static_cast<int64_t>(fx);
        cy = static_cast<int64_t>(fy);
        return true;
    }
    static uint64_t Key(int64_t cx, int64_t cy)
    {
        return static_cast<uint64_t>(cx) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(cy);
    }

    double m_cell;
    std::unordered_map<uint64_t, std::vector<size_t>> m_cells;
};

class LineMerger {
public:
    LineMerger(std::vector<Member<CGeoLine>>& members, double tol)
        : m_members(members), m_tol(tol), m_grid(tol), m_next(members.size()), m_prev(members.size()),
          m_alive(members.size(), true), m_merged(members.size())
    {
        const size_t n = members.size();
        for (size_t i = 0; i < n; ++i) {
            m_next[i] = i + 1 < n ? i + 1 : kNone;
            m_prev[i] = i > 0 ? i - 1 : kNone;
            AddEnds(i);
        }
        m_first = n ? 0 : kNone;
        m_count = n;
    }

    void Run()
    {
        bool changed = true;
        while (changed && m_count >= 2) {
            changed = false;
            for (size_t c = m_first; c != kNone && m_next[c] != kNone; c = m_next[c])
                if (Walk(c))
                    changed = true;
        }
    }

    void Collect(std::vector<Survivor>& out)
    {
        for (size_t i = m_first; i != kNone; i = m_next[i])
            if (!m_merged[i].empty())
                out.push_back({m_members[i].id, m_members[i].geo.get(), std::move(m_merged[i])});
    }

private:
    static constexpr size_t kNone = static_cast<size_t>(-1);

    CGeoLine& Line(size_t i) const { return *m_members[i].geo; }
    static const CPoint2D& First(const CGeoLine& l) { return l.GetPoints()[0]; }
    static const CPoint2D& Last(const CGeoLine& l) { return l.GetPoints()[l.GetPointCount() - 1]; }
    bool Meet(const CPoint2D& a, const CPoint2D& b) const
    {
        return a == b || CTvOperator::Distance(a, b) < m_tol;
    }

    void AddEnds(size_t i)
    {
        if (Line(i).GetPointCount() < 1)
            return;
        m_grid.Add(First(Line(i)), i);
        m_grid.Add(Last(Line(i)), i);
    }
    void RemoveEnds(size_t i)
    {
        if (Line(i).GetPointCount() < 1)
            return;
        m_grid.Remove(First(Line(i)), i);
        m_grid.Remove(Last(Line(i)), i);
    }

    // The later lines (from position 'from' on) with an end near an end of
    // c, in list order.
    std::vector<size_t> Candidates(size_t c, size_t from) const
    {
        std::vector<size_t> out;
        auto take = [&](size_t l) {
            if (l >= from && l != c && m_alive[l])
                out.push_back(l);
        };
        m_grid.Near(First(Line(c)), take);
        m_grid.Near(Last(Line(c)), take);
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    }

    // Another line of the list, neither c nor w, with an end at the junction.
    bool Crowded(const CPoint2D& junction, size_t c, size_t w) const
    {
        bool found = false;
        m_grid.Near(junction, [&](size_t l) {
            if (found || l == c || l == w || !m_alive[l])
                return;
            const CGeoLine& o = Line(l);
            if (Meet(First(o), junction) || Meet(Last(o), junction))
                found = true;
        });
        return found;
    }

    // Offers c the later lines in list order; true when it took one.
    bool Walk(size_t c)
    {
        bool took = false;
        size_t from = m_next[c];
        std::vector<size_t> cands = Candidates(c, from);
        size_t k = 0;
        while (from != kNone && k < cands.size()) {
            const size_t w = cands[k];
            if (w < from || !m_alive[w]) {
                ++k;
                continue;
            }
            if (!TryJoin(c, w)) {
                from = m_next[w];
                ++k;
                continue;
            }
            took = true;
            // The walk goes on at the next position, which passes over the
            // line that moved into the place of the one removed.
            const size_t after = m_next[w];
            Unlink(w);
            from = after == kNone ? kNone : m_next[after];
            if (from == kNone)
                break;
            cands = Candidates(c, from);
            k = 0;
        }
        return took;
    }

    bool TryJoin(size_t c, size_t w)
    {
        CGeoLine& lc = Line(c);
        CGeoLine& lw = Line(w);
        const CPoint2D cf = First(lc), cl = Last(lc), wf = First(lw), wl = Last(lw);
        CPoint2D junction;
        if (Meet(cf, wf) || Meet(cf, wl))
            junction = cf;
        else if (Meet(cl, wf) || Meet(cl, wl))
            junction = cl;
        else
            return false;
        if (Crowded(junction, c, w))
            return false;
        if (lc.GetSubCount() != 1 || lw.GetSubCount() != 1)
            return false;

        const long nc = lc.GetPointCount(), nw = lw.GetPointCount();
        const CPoint2D* pc = lc.GetPoints();
        const CPoint2D* pw = lw.GetPoints();
        std::vector<CPoint2D> pts;
        pts.reserve(static_cast<size_t>(nc + nw - 1));
        const bool cForward = Meet(cl, wf) || Meet(cl, wl);
        const bool wForward = Meet(cl, wf) || (!Meet(cl, wl) && Meet(cf, wf));
        if (cForward)
            pts.insert(pts.end(), pc, pc + nc);
        else
            pts.insert(pts.end(), std::reverse_iterator<const CPoint2D*>(pc + nc),
                       std::reverse_iterator<const CPoint2D*>(pc));
        if (wForward)
            pts.insert(pts.end(), pw + 1, pw + nw);
        else
            for (long k = nw - 2; k >= 0; --k)
                pts.push_back(pw[k]);

        CGeoLine joined(lc);
        if (!joined.RemoveSubPolyline(0) || !joined.MakePolyline(pts.data(), static_cast<long>(pts.size()), 1))
            return false;  // c could not be rebuilt: the pair stays apart
        RemoveEnds(c);
        RemoveEnds(w);
        lc = joined;
        AddEnds(c);
        m_merged[c].push_back(m_members[w].id);
        m_merged[c].insert(m_merged[c].end(), m_merged[w].begin(), m_merged[w].end());
        m_merged[w].clear();
        return true;
    }

    void Unlink(size_t w)
    {
        m_alive[w] = false;
        if (m_prev[w] != kNone)
            m_next[m_prev[w]] = m_next[w];
        else
            m_first = m_next[w];
        if (m_next[w] != kNone)
            m_prev[m_next[w]] = m_prev[w];
        --m_count;
    }

    std::vector<Member<CGeoLine>>& m_members;
    double m_tol;
    EndGrid m_grid;
    std::vector<size_t> m_next, m_prev;
    std::vector<bool> m_alive;
    std::vector<std::vector<long>> m_merged;
    size_t m_first = kNone;
    size_t m_count = 0;
};

void MergeLines(CDatasetVector* ds, CTvRecordset* rs)
{
    double tol = ds->GetToleranceFuzzy();
    if (tol > -1e-10 && tol < 1e-10) {
        ds->SetToleranceToDefault();
        tol = ds->GetToleranceFuzzy();
    }
    std::vector<Member<CGeoLine>> members = ReadMembers<CGeoLine>(rs, CTvElement::GeoLine);
    // A line without points takes no part.
    members.erase(std::remove_if(members.begin(), members.end(),
                                 [](const Member<CGeoLine>& m) { return m.geo->GetPointCount() < 1; }),
                  members.end());
    if (members.size() < 2)
        return;
    LineMerger merger(members, tol);
    merger.Run();
    std::vector<Survivor> survivors;
    merger.Collect(survivors);
    Commit(rs, survivors);
}

// ---------------------------------------------------------------------------
// Events
// ---------------------------------------------------------------------------

bool ReadDouble(CTvRecordset* rs, const CString& strField, double& d)
{
    COleVariant v;
    if (!rs->GetFieldValue(strField, v))
        return false;
    VARIANT out;
    VariantInit(&out);
    if (v.vt == VT_EMPTY || v.vt == VT_NULL || VariantChangeType(&out, &v, 0, VT_R8) != S_OK)
        return false;
    d = out.dblVal;
    return !std::isnan(d);
}

void MergePointEvents(CTvRecordset* rs, const CString& strMeasure)
{
    std::vector<double> measures;
    std::vector<long> ids;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        double m;
        if (ReadDouble(rs, strMeasure, m)) {
            measures.push_back(m);
            ids.push_back(rs->GetID());
        }
    }
    std::vector<bool> gone(ids.size(), false);
    for (size_t i = 0; i < ids.size(); ++i) {
        if (gone[i])
            continue;
        for (size_t k = i + 1; k < ids.size(); ++k) {
            if (gone[k] || std::fabs(measures[k] - measures[i]) >= 1e-10)
                continue;
            gone[k] = true;
            if (rs->SeekID(ids[k]))
                rs->Delete();
        }
    }
}

using MeasureMerge = BOOL (*)(double&, double&, double, double);

void MergeLineEvents(CTvRecordset* rs, const CString& strFrom, const CString& strTo, MeasureMerge merge)
{
    struct Range {
        long id;
        double from, to;
    };
    std::vector<Range> ranges;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        Range r;
        r.id = rs->GetID();
        if (ReadDouble(rs, strFrom, r.from) && ReadDouble(rs, strTo, r.to))
            ranges.push_back(r);
    }
    if (ranges.size() < 2)
        return;
    double accFrom = ranges[0].from, accTo = ranges[0].to;
    std::vector<bool> taken(ranges.size(), false);
    std::vector<long> merged;
    bool changed = true;
    while (changed) {
        changed = false;
        for (size_t k = 1; k < ranges.size(); ++k) {
            if (taken[k] || !merge(accFrom, accTo, ranges[k].from, ranges[k].to))
                continue;
            taken[k] = true;
            merged.push_back(ranges[k].id);
            changed = true;
        }
    }
    if (merged.empty())
        return;
    // The first record takes the range before the records merged into it go.
    if (!SeekRecord(rs, ranges[0].id) || !rs->Edit() || !rs->SetFieldValue(strFrom, COleVariant(accFrom)) ||
        !rs->SetFieldValue(strTo, COleVariant(accTo)) || !rs->Update())
        return;
    DeleteRecords(rs, merged);
}

// ---------------------------------------------------------------------------
// The group loop
// ---------------------------------------------------------------------------

enum class GroupMode { Dissolve, Concatenate };

int RunGroups(CDatasetVector* ds, const CString& strField, int bShowProgress, GroupMode mode)
{
    if (ds->GetDataSource() && ds->GetDataSource()->IsReadOnly())
        return 0;
    ds->Open();
    CTvFieldInfo field;
    if (!ds->GetFieldInfo(strField, field, 4)) {
        PostError(13140, __LINE__);
        return 0;
    }
    // The field goes into the query texts under the name the dataset gives
    // it, as its data source writes names (quoted unless plain), so that the
    // caller's text is only ever used to look the field up and any stored
    // name stays one name.
    const CString name = tv::QuotedFieldName(ds, field.m_strName);
    const bool bEvent = ds->IsEventTable() != 0;

    CTvQueryDef def;
    def.m_nQueryType = CTvQueryDef::QueryGeneral;
    def.m_lOptions = CTvQueryDef::QueryOptionAttributes;
    def.m_aFields.Add(name);
    CString count;
    count.Format(" COUNT(%s) as ObjCount ", static_cast<const char*>(name));
    def.m_aFields.Add(count);
    def.m_strGroupBy.Format(" GROUP BY  %s HAVING COUNT(%s) > 1 ", static_cast<const char*>(name),
                            static_cast<const char*>(name));
    def.m_strFilter.Empty();
    if (mode == GroupMode::Dissolve)
        def.m_nCursorType = CTvQueryDef::CursorStatic;

    tv::HeldRecordset groups(ds, ds->Query(def));
    if (!groups)
        return 0;
    if (groups->IsBOF())
        return 1;
    groups->MoveFirst();

    def.m_aFields.RemoveAll();
    def.m_strSort.Empty();
    def.m_lOptions = (mode == GroupMode::Dissolve && !bEvent)
                         ? (CTvQueryDef::QueryOptionGeometry | CTvQueryDef::QueryOptionAttributes)
                         : CTvQueryDef::QueryOptionAttributes;

    tv::Progress dlg;
    if (bShowProgress) {
        dlg.reset(new CTvDlgProgress(tv::ProgressParent()));
        if (dlg->Create(1)) {
            dlg->ShowWindow(SW_SHOW);
            dlg->SetMessage(13168);
            dlg->SetProgressPos(0);
            tv::Repaint(dlg.get());
        } else {
            dlg.reset();
        }
    }

    // One transaction of the data source's own when the caller has none.
    tv::WriteTransaction trans(ds);
    const CTvEventProperty& event = ds->GetEventProperty();
    const int nType = ds->GetType();
    const long total = groups->GetRecordCount();
    long done = 0;
    for (; !groups->IsEOF(); groups->MoveNext()) {
        COleVariant n;
        groups->GetFieldValue(1L, n);
        if (n.vt == VT_I4 && n.lVal <= 1)
            continue;
        COleVariant value;
        groups->GetFieldValue(0L, value);
        if (value.vt == VT_NULL || value.vt == VT_EMPTY) {
            ++done;
            continue;
        }
        CString condition;
        switch (tv::BuildValueCondition(name, field.m_nType, value, tv::ConditionStyle::Group, condition)) {
        case tv::ConditionResult::Unsupported: return 0;
        case tv::ConditionResult::NoValue: ++done; continue;
        case tv::ConditionResult::Made: break;
        }
        def.m_strFilter = condition;
        def.m_strGroupBy.Empty();
        def.m_nCursorType = CTvQueryDef::CursorDynamic;
        tv::HeldRecordset members(ds, ds->Query(def));
        if (!members) {
            ++done;
            continue;
        }
        if (members->GetRecordCount() < 2)
            continue;

        if (mode == GroupMode::Concatenate)
            MergeLineEvents(members.get(), event.m_strFromMeasureField, event.m_strToMeasureField,
                            &CTvSpatialOperators::ConcatenateMeasure);
        else if (nType == CElemDatasetInfo::Region)
            MergeRegions(ds, members.get());
        else if (nType == CElemDatasetInfo::Line)
            MergeLines(ds, members.get());
        else if (bEvent && ds->GetEventType() == 1)
            MergePointEvents(members.get(), event.m_strMeasureField);
        else if (bEvent && ds->GetEventType() == 2)
            MergeLineEvents(members.get(), event.m_strFromMeasureField, event.m_strToMeasureField,
                            &CTvSpatialOperators::DissolveMeasure);

        members.Release();
        ++done;
        if (dlg && total > 0)
            dlg->SetProgressPos(static_cast<int>(std::lround(done * 100.0 / total)));
    }
    return 1;
}

}  // namespace

int CDatasetVector::Dissolve(CString strField, int bShowProgress)
{
    const int nType = GetType();
    if (nType != CElemDatasetInfo::Region && nType != CElemDatasetInfo::Line && !IsEventTable()) {
        PostError(13169, __LINE__);
        return 0;
    }
    if (strField.CompareNoCase("TvID") == 0)
        return 1;
    return RunGroups(this, strField, bShowProgress, GroupMode::Dissolve);
}

int CDatasetVector::Concatenate(CString strField, int bShowProgress)
{
    if (!IsEventTable() || GetEventType() != 2) {
        PostError(13169, __LINE__);
        return 0;
    }
    if (strField.CompareNoCase("TvID") == 0)
        return 0;
    return RunGroups(this, strField, bShowProgress, GroupMode::Concatenate);
}
