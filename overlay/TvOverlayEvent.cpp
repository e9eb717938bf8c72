// Overlay of route event tables: events matched by their measures alone, the
// results written as attribute records (no geometry) into an event table.
//
// The other table's events that may match an event are found either by a
// filter handed to that table's engine, once per event (when the table
// being walked holds fewer than kEventQueryLimit events), or in memory after
// reading the other table once (from that many events on, where a query per
// event would cost one scan of the other table per event). Both ways select
// the same events, by the same comparisons, and hand them on in the other
// table's record order, so they write the same records.
#include "overlay/TvOverlayAnalyst.h"

#include "afx/WinTypes.h"
#include "datamodel/TvEventProperty.h"
#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"
#include "datamodel/TvWriteTransaction.h"
#include "overlay/TvOverlayRun.h"
#include "tvbase/TvLocale.h"
#include "tvbase/TvLogManage.h"
#include "tvgeom/TvSpatialOperators.h"
#include "vector/DatasetVector.h"
#include "vector/TvValueCondition.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <new>
#include <vector>

using tv::HeldRecordset;
using tv::OverlaySchema;
using tv::OverlayWriter;
using tv::RegionCandidate;

namespace {

// Measures closer than this count as equal.
const double kEps = 1.0e-10;
// A table walked with at least this many events reads the other table once.
const long kEventQueryLimit = 100;

const UINT kTitleUnion = 13135;

using Values = std::vector<std::pair<CString, COleVariant>>;

// ---------------------------------------------------------------------------
// Measure fields, values and conditions
// ---------------------------------------------------------------------------
// The measure fields of an event table, as the table stores their names,
// and the same names as the table's data source writes them in the filters
// (quoted unless plain).
struct MeasureFields {
    bool bLine = false;
    CString from, to;  // line events
    CString measure;   // point events
    CString qFrom, qTo, qMeasure;
};

// Why a table of a run is refused; the log item names the table and this.
void LogRefusal(UINT nId, CDatasetVector* pDataset, const CString& strWhy)
{
    CString text;
    text.Format("Event overlay: table %s %s", pDataset ? static_cast<const char*>(pDataset->GetName()) : "(none)",
                static_cast<const char*>(strWhy));
    TvGetLogManageObj()->StoreItem(nId, text, TV_LOG_ARGUMENT, CString("TvOverlayAnalyst"));
}

bool StoredName(CDatasetVector* pDataset, const CString& strName, CString& strStored, CString& strQuoted, UINT nId)
{
    CTvFieldInfo info;
    if (strName.IsEmpty() || !pDataset->GetFieldInfo(strName, info, 4)) {
        LogRefusal(nId, pDataset,
                   strName.IsEmpty() ? CString("has a description that names no measure field")
                                     : "lacks the measure field " + strName + " that its description names");
        return false;
    }
    strStored = info.m_strName;
    strQuoted = tv::QuotedFieldName(pDataset, info.m_strName);
    return true;
}

// The fields that the table's description names for its kind; false (with
// a log item naming the table and the field) when the table lacks one.
bool ResolveFields(CDatasetVector* pDataset, bool bLine, MeasureFields& fields, UINT nId)
{
    const CTvEventProperty& prop = pDataset->GetEventProperty();
    fields.bLine = bLine;
    if (bLine)
        return StoredName(pDataset, prop.m_strFromMeasureField, fields.from, fields.qFrom, nId) &&
               StoredName(pDataset, prop.m_strToMeasureField, fields.to, fields.qTo, nId);
    return StoredName(pDataset, prop.m_strMeasureField, fields.measure, fields.qMeasure, nId);
}

// The fields of the three tables of a run; false when one lacks one.
bool ResolveFields(CDatasetVector* pA, bool bLineA, MeasureFields& a, CDatasetVector* pB, bool bLineB,
                   MeasureFields& b, CDatasetVector* pR, bool bLineR, MeasureFields& r, UINT nId)
{
    return ResolveFields(pA, bLineA, a, nId) && ResolveFields(pB, bLineB, b, nId) &&
           ResolveFields(pR, bLineR, r, nId);
}

bool IsEventTableOf(CDatasetVector* pDataset, int nKind)
{
    return pDataset->IsEventTable() && pDataset->GetEventType() == nKind;
}

// IsEventTableOf with a log item naming the table and what it lacks when it
// is not such a table (under the id of the message the caller posts).
bool CheckEventTable(CDatasetVector* pDataset, int nKind, UINT nId)
{
    if (IsEventTableOf(pDataset, nKind))
        return true;
    const char* kind = nKind == 1 ? "point" : "line";
    CString why;
    if (!pDataset->IsEventTable())
        why.Format("holds no event description (wanted: %s events)", kind);
    else
        why.Format("holds events of kind %d (wanted: %s events)", pDataset->GetEventType(), kind);
    LogRefusal(nId, pDataset, why);
    return false;
}

// A measure as the matching takes it: an infinite measure lies beyond every
// other number, so it counts as the largest number of its sign.
double Measure(double d)
{
    if (std::isinf(d))
        return d > 0 ? DBL_MAX : -DBL_MAX;
    return d;
}

// A measure of the current record; false when it is not a number (null,
// text, NaN). Infinities come as the largest numbers (Measure).
bool ReadMeasure(CTvRecordset* pRecordset, const CString& strField, double& d)
{
    COleVariant v;
    if (!pRecordset->GetFieldValue(strField, v))
        return false;
    if (v.vt == VT_EMPTY || v.vt == VT_NULL || v.vt == VT_BSTR)
        return false;
    VARIANT r;
    VariantInit(&r);
    if (VariantChangeType(&r, &v, 0, VT_R8) != S_OK)
        return false;
    if (std::isnan(r.dblVal))
        return false;
    d = Measure(r.dblVal);
    return true;
}

// The event's measures: (from, to) of a line event, (m, m) of a point event.
bool ReadEvent(CTvRecordset* pRecordset, const MeasureFields& fields, double& from, double& to)
{
    if (!fields.bLine) {
        if (!ReadMeasure(pRecordset, fields.measure, from))
            return false;
        to = from;
        return true;
    }
    return ReadMeasure(pRecordset, fields.from, from) && ReadMeasure(pRecordset, fields.to, to);
}

// A number as a filter writes it: C locale, 17 significant digits, a
// negative one in parentheses (so that "F-(-5)" never reads as a comment).
CString Num(double d)
{
    CTvLocale cLocale;
    CString text;
    text.Format("%.17g", d);
    if (std::signbit(d))
        text = "(" + text + ")";
    return text;
}

// Which events of the other table an event selects.
enum class Match {
    LineLine,    // intervals that overlap by more than 1e-10
    LinePoint,   // points strictly inside the interval
    PointPoint,  // points at the measure
    PointUnion   // the same, in the unions' spelling
};

// The condition of one event: its kind and the event's measures (a and b,
// or the point measure twice), finite (Measure).
//
// The filter is what the other table's engine evaluates on the stored
// measures, infinities included; it selects every event that Holds accepts
// (on the measures as ReadMeasure gives them) and the caller checks each
// event it yields with Holds. Differences with an infinite stored measure
// come out infinite or not a number (no match), which only ever selects
// more than Holds, except where a point condition stands at the largest
// number: a stored infinity there differs from the measure by infinity, so
// the condition at +DBL_MAX (-DBL_MAX) is the one half that an infinity of
// that sign meets, and that no other number meets.
struct Condition {
    Match kind;
    double a;
    double b;

    // The filter on the other table's measure fields (names as the data
    // source writes them).
    CString Filter(const MeasureFields& other) const
    {
        switch (kind) {
        case Match::LineLine: {
            const CString lo = Num(std::min(a, b)), hi = Num(std::max(a, b));
            const CString& f = other.qFrom;
            const CString& t = other.qTo;
            return "((" + f + "-" + lo + ">1.0e-10) Or (" + t + "-" + lo + ">1.0e-10)) And ((" + hi + "-" + f +
                   ">1.0e-10) Or (" + hi + "-" + t + ">1.0e-10))";
        }
        case Match::LinePoint: {
            const CString& m = other.qMeasure;
            const CString sa = Num(a), sb = Num(b);
            return "((" + m + "-" + sa + ">1.0e-10) And (" + sb + "-" + m + ">1.0e-10)) Or ((" + m + "-" + sb +
                   ">1.0e-10) And (" + sa + "-" + m + ">1.0e-10))";
        }
        case Match::PointPoint:
        case Match::PointUnion: {
            const CString& m = other.qMeasure;
            const CString sm = Num(a);
            const char* gap = kind == Match::PointPoint ? " " : "";
            const CString below = "(" + m + gap + "-" + gap + sm + gap + "<" + gap + "1.0e-10)";
            const CString above = "(" + sm + gap + "-" + gap + m + gap + "<" + gap + "1.0e-10)";
            if (a == DBL_MAX)
                return above;
            if (a == -DBL_MAX)
                return below;
            return below + " And " + above;
        }
        }
        return CString();
    }

    // The filter's comparisons, on an event (from, to) of the other table.
    bool Holds(double from, double to) const
    {
        switch (kind) {
        case Match::LineLine: {
            const double lo = std::min(a, b), hi = std::max(a, b);
            return (from - lo > kEps || to - lo > kEps) && (hi - from > kEps || hi - to > kEps);
        }
        case Match::LinePoint:
            return (from - a > kEps && b - from > kEps) || (from - b > kEps && a - from > kEps);
        case Match::PointPoint:
        case Match::PointUnion:
            return from - a < kEps && a - from < kEps;
        }
        return false;
    }

    // A range of measures that holds every event the condition selects.
    void Range(double& lo, double& hi) const
    {
        lo = std::min(a, b);
        hi = std::max(a, b);
        if (kind == Match::PointPoint || kind == Match::PointUnion) {
            lo -= 2 * kEps;
            hi += 2 * kEps;
        }
    }
};

// ---------------------------------------------------------------------------
// The events of the other table
// ---------------------------------------------------------------------------
// One event of the other table that a condition selected, with its measures
// and the values it carries.
struct Partner {
    RegionCandidate candidate;
    double from = 0.0;
    double to = 0.0;
};

class Partners {
public:
    // aPositions: the fields whose values the results carry (may be empty).
    Partners(CDatasetVector* pDataset, const MeasureFields& fields, const CWordArray& aPositions)
        : m_pDataset(pDataset), m_fields(fields), m_aPositions(aPositions)
    {
        m_def.m_lOptions = CTvQueryDef::QueryOptionAttributes;
    }

    // Reads every event once (in record order); false when the query fails.
    bool ReadAll()
    {
        CTvQueryDef all;
        all.m_lOptions = CTvQueryDef::QueryOptionAttributes;
        HeldRecordset rs(m_pDataset, m_pDataset->Query(all));
        if (!rs)
            return false;
        long nOrder = 0;
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext(), ++nOrder) {
            Entry e;
            if (!ReadEvent(rs.Get(), m_fields, e.from, e.to))
                continue;
            if (!tv::ReadValues(rs.Get(), m_aPositions, e.values))
                return false;
            e.lo = std::min(e.from, e.to);
            e.hi = std::max(e.from, e.to);
            e.order = nOrder;
            m_entries.push_back(std::move(e));
        }
        std::sort(m_entries.begin(), m_entries.end(), [](const Entry& x, const Entry& y) { return x.lo < y.lo; });
        m_maxHi.assign(m_entries.size(), 0.0);
        Build(0, m_entries.size());
        m_bRead = true;
        return true;
    }

    // Calls fn for every event that the condition selects, in record order,
    // until fn answers false. False when the query of the other table fails.
    bool ForEach(const Condition& c, const std::function<bool(const Partner&)>& fn)
    {
        if (m_bRead) {
            double lo, hi;
            c.Range(lo, hi);
            m_found.clear();
            Collect(0, m_entries.size(), lo, hi);
            std::sort(m_found.begin(), m_found.end(),
                      [this](size_t x, size_t y) { return m_entries[x].order < m_entries[y].order; });
            for (size_t i : m_found) {
                const Entry& e = m_entries[i];
                if (!c.Holds(e.from, e.to))
                    continue;
                Partner p;
                p.candidate.pValues = &e.values;
                p.from = e.from;
                p.to = e.to;
                if (!fn(p))
                    break;
            }
            return true;
        }
        m_def.m_strFilter = c.Filter(m_fields);
        HeldRecordset rs(m_pDataset, m_pDataset->Query(m_def));
        if (!rs)
            return false;
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
            Partner p;
            if (!ReadEvent(rs.Get(), m_fields, p.from, p.to) || !c.Holds(p.from, p.to))
                continue;
            p.candidate.pCursor = rs.Get();
            if (!fn(p))
                break;
        }
        return true;
    }

private:
    struct Entry {
        double from = 0.0, to = 0.0, lo = 0.0, hi = 0.0;
        long order = 0;
        std::vector<COleVariant> values;
    };

    // The entries sorted by their low end form an implicit search tree: the
    // middle of each range is its node, which keeps the highest high end of
    // the range.
    double Build(size_t l, size_t r)
    {
        if (l >= r)
            return -HUGE_VAL;
        const size_t mid = l + (r - l) / 2;
        m_maxHi[mid] = std::max({m_entries[mid].hi, Build(l, mid), Build(mid + 1, r)});
        return m_maxHi[mid];
    }

    // The entries of [l, r) whose interval meets [lo, hi].
    void Collect(size_t l, size_t r, double lo, double hi)
    {
        if (l >= r)
            return;
        const size_t mid = l + (r - l) / 2;
        if (m_maxHi[mid] < lo)
            return;
        Collect(l, mid, lo, hi);
        if (m_entries[mid].lo > hi)
            return;
        if (m_entries[mid].hi >= lo)
            m_found.push_back(mid);
        Collect(mid + 1, r, lo, hi);
    }

    CDatasetVector* m_pDataset;
    MeasureFields m_fields;
    const CWordArray& m_aPositions;
    CTvQueryDef m_def;
    bool m_bRead = false;
    std::vector<Entry> m_entries;
    std::vector<double> m_maxHi;
    std::vector<size_t> m_found;
};

// The parts of [from, to] that none of the covered stretches overlaps, in
// the direction of (from, to); parts of 1e-10 or less are no parts.
std::vector<std::pair<double, double>> Uncovered(double from, double to, std::vector<std::pair<double, double>> covered)
{
    const double lo = std::min(from, to), hi = std::max(from, to);
    for (auto& c : covered)
        c = {std::min(c.first, c.second), std::max(c.first, c.second)};
    std::sort(covered.begin(), covered.end());
    std::vector<std::pair<double, double>> parts;
    double at = lo;
    for (const auto& c : covered) {
        if (c.first - at > kEps)
            parts.emplace_back(at, std::min(c.first, hi));
        at = std::max(at, c.second);
    }
    if (hi - at > kEps)
        parts.emplace_back(at, hi);
    if (from > to) {
        std::reverse(parts.begin(), parts.end());
        for (auto& p : parts)
            std::swap(p.first, p.second);
    }
    return parts;
}

// ---------------------------------------------------------------------------
// The frame of a run
// ---------------------------------------------------------------------------
enum class End { Done, Canceled, QueryFailed, Refused };

// One pass over the records of a table: for each event whose measures are
// numbers, the step; the progress step after every record.
struct Pass {
    CTvRecordset* pCursor;
    MeasureFields fields;
    long nTotal;
    tv::OverlayProgress& progress;
};

// The step of one event: false ends the pass (End::Refused when the step
// left bFailedQuery unset, End::QueryFailed otherwise).
using EventStep = std::function<bool(double from, double to, bool& bFailedQuery)>;

End RunPass(const Pass& pass, const EventStep& step)
{
    long nDone = 0;
    for (pass.pCursor->MoveFirst(); !pass.pCursor->IsEOF(); pass.pCursor->MoveNext()) {
        double from = 0.0, to = 0.0;
        // An event whose measures are not numbers selects nothing: it is
        // passed over (and counted).
        if (ReadEvent(pass.pCursor, pass.fields, from, to)) {
            bool bFailedQuery = false;
            if (!step(from, to, bFailedQuery))
                return bFailedQuery ? End::QueryFailed : End::Refused;
        }
        if (!pass.progress.Step(++nDone, pass.nTotal))
            return End::Canceled;
    }
    return End::Done;
}

// Posts the failure of a pass that ended early; 0.
int Failed(End end, tv::OverlayProgress& progress, int nLine)
{
    progress.Close();
    if (end == End::QueryFailed)
        tv::PostOverlayError(13139, nLine);
    else if (end == End::Refused)
        tv::PostOverlayError(13262, nLine);
    return 0;
}

// The measures a record receives under R's field names.
Values LineMeasures(const MeasureFields& r, double from, double to)
{
    return {{r.from, COleVariant(from)}, {r.to, COleVariant(to)}};
}

Values PointMeasure(const MeasureFields& r, double m) { return {{r.measure, COleVariant(m)}}; }

// What an intersection run knows.
struct IntersectJob {
    CDatasetVector* pA;
    CDatasetVector* pB;
    CDatasetVector* pR;
    BOOL bShowDialog;
    UINT nTitle;
    bool bLineA;
    bool bLineB;
    bool bLineR;
    std::function<int(OverlaySchema&)> buildSchema;
};

// The step of an intersection for one A event: writes its records.
using IntersectStep = std::function<bool(Partners& partners, OverlayWriter& writer, const MeasureFields& r,
                                         double from, double to, bool& bFailedQuery)>;

int RunIntersection(const IntersectJob& job, const IntersectStep& step)
{
    MeasureFields aFields, bFields, rFields;
    if (!ResolveFields(job.pA, job.bLineA, aFields, job.pB, job.bLineB, bFields, job.pR, job.bLineR, rFields,
                       13169)) {
        tv::PostOverlayError(13169, __LINE__);
        return 0;
    }
    const long nA = job.pA->GetObjectCount();
    const long nB = job.pB->GetObjectCount();
    if (nA == 0 || nB == 0) {
        tv::PostOverlayError(13111, __LINE__);
        return 0;
    }
    tv::WriteTransaction trans(job.pR);
    tv::OverlayProgress progress(nullptr, job.bShowDialog, job.nTitle, 13132);
    progress.Start();
    OverlaySchema schema;
    if (!job.buildSchema(schema) && schema.infos.GetSize() > 0) {
        progress.Close();
        tv::PostOverlayError(13113, __LINE__);
        return 0;
    }
    CTvQueryDef def;
    def.m_lOptions = CTvQueryDef::QueryOptionAttributes;
    HeldRecordset a(job.pA, job.pA->Query(def));
    HeldRecordset r(job.pR, a ? job.pR->Query(def) : nullptr);
    Partners partners(job.pB, bFields, schema.regionPositions);
    if (!a || !r || (nA >= kEventQueryLimit && !partners.ReadAll())) {
        progress.Close();
        tv::PostOverlayError(13139, __LINE__);
        return 0;
    }
    OverlayWriter writer(r.Get(), schema);
    const End end = RunPass({a.Get(), aFields, nA, progress}, [&](double from, double to, bool& bFailedQuery) {
        writer.NextFeature(a.Get());
        return step(partners, writer, rFields, from, to, bFailedQuery);
    });
    a.Release();
    r.Release();
    job.pR->SaveInfo();
    if (end != End::Done)
        return Failed(end, progress, __LINE__);
    progress.Finish();
    return 1;
}

// What a union run knows; the steps of its two passes.
struct UnionJob {
    CDatasetVector* pA;
    CDatasetVector* pB;
    CDatasetVector* pR;
    BOOL bShowDialog;
    bool bLine;
    std::function<int(OverlaySchema&)> buildSchema;
};

// The first pass's step for one A event, the second pass's for one B event
// (whose writer carries B's values alone).
using UnionStep = std::function<bool(Partners& partners, OverlayWriter& writer, const MeasureFields& r, double from,
                                     double to, bool& bFailedQuery)>;

int RunUnion(const UnionJob& job, const UnionStep& first, const UnionStep& second)
{
    MeasureFields aFields, bFields, rFields;
    if (!ResolveFields(job.pA, job.bLine, aFields, job.pB, job.bLine, bFields, job.pR, job.bLine, rFields, 13130)) {
        tv::PostOverlayError(13130, __LINE__);
        return 0;
    }
    tv::WriteTransaction trans(job.pR);
    tv::OverlayProgress progress(nullptr, job.bShowDialog, kTitleUnion, 13132);
    progress.Start();
    OverlaySchema schema;
    if (!job.buildSchema(schema) && schema.infos.GetSize() > 0) {
        progress.Close();
        tv::PostOverlayError(13113, __LINE__);
        return 0;
    }
    const long nA = job.pA->GetObjectCount();
    const long nB = job.pB->GetObjectCount();
    if (nA == 0 || nB == 0) {
        progress.Close();
        tv::PostOverlayError(13111, __LINE__);
        return 0;
    }
    CTvQueryDef def;
    def.m_lOptions = CTvQueryDef::QueryOptionAttributes;
    HeldRecordset r;
    End end = End::Done;
    {
        HeldRecordset a(job.pA, job.pA->Query(def));
        if (a)
            r.Reset(job.pR, job.pR->Query(def));
        Partners partners(job.pB, bFields, schema.regionPositions);
        if (!a || !r || (nA >= kEventQueryLimit && !partners.ReadAll())) {
            progress.Close();
            tv::PostOverlayError(13139, __LINE__);
            return 0;
        }
        OverlayWriter writer(r.Get(), schema);
        end = RunPass({a.Get(), aFields, nA, progress}, [&](double from, double to, bool& bFailedQuery) {
            writer.NextFeature(a.Get());
            return first(partners, writer, rFields, from, to, bFailedQuery);
        });
    }
    if (end == End::Done) {
        progress.Complete();
        // The second pass: B's events that the first pass did not write,
        // with B's values alone, counted against B's events.
        const CWordArray noValues;
        OverlaySchema operand;
        tv::OperandSchema(schema, operand);
        HeldRecordset b(job.pB, job.pB->Query(def));
        Partners partners(job.pA, aFields, noValues);
        if (!b || (nB >= kEventQueryLimit && !partners.ReadAll())) {
            end = End::QueryFailed;
        } else {
            OverlayWriter writer(r.Get(), operand);
            end = RunPass({b.Get(), bFields, nB, progress}, [&](double from, double to, bool& bFailedQuery) {
                writer.NextFeature(b.Get());
                return second(partners, writer, rFields, from, to, bFailedQuery);
            });
        }
    }
    r.Release();
    // A cancelled union leaves R's description as it was; a failed one
    // saves it with the records written so far.
    if (end != End::Canceled)
        job.pR->SaveInfo();
    if (end != End::Done)
        return Failed(end, progress, __LINE__);
    progress.Close();
    return 1;
}

// Line events with line events: one record per B interval that overlaps,
// with the common part in the direction of B's interval; a pair that shares
// no stretch writes nothing.
bool LineWithLines(Partners& partners, OverlayWriter& writer, const MeasureFields& r, double a, double b,
                   bool& bFailedQuery)
{
    bool ok = true;
    bFailedQuery = !partners.ForEach({Match::LineLine, a, b}, [&](const Partner& p) {
        double from = p.from, to = p.to;
        if (CTvSpatialOperators::IntersectMeasure(from, to, a, b)) {
            const Values m = LineMeasures(r, from, to);
            ok = writer.Write(nullptr, &p.candidate, &m);
        }
        return ok;
    });
    return ok && !bFailedQuery;
}

// Line events with point events: one record per B point strictly inside.
bool LineWithPoints(Partners& partners, OverlayWriter& writer, const MeasureFields& r, double a, double b,
                    bool& bFailedQuery)
{
    bool ok = true;
    bFailedQuery = !partners.ForEach({Match::LinePoint, a, b}, [&](const Partner& p) {
        const Values m = PointMeasure(r, p.from);
        return ok = writer.Write(nullptr, &p.candidate, &m);
    });
    return ok && !bFailedQuery;
}

// Point events with point events: one record, with the first B event at the
// measure; none without one.
bool PointWithPoints(Partners& partners, OverlayWriter& writer, const MeasureFields& r, double m, double,
                     bool& bFailedQuery)
{
    bool ok = true;
    bFailedQuery = !partners.ForEach({Match::PointPoint, m, m}, [&](const Partner& p) {
        const Values v = PointMeasure(r, p.from);
        ok = writer.Write(nullptr, &p.candidate, &v);
        return false;
    });
    return ok && !bFailedQuery;
}

// Point union, first pass: each A event with every B event at its measure,
// or alone.
bool PointUnionFirst(Partners& partners, OverlayWriter& writer, const MeasureFields& r, double m, double,
                     bool& bFailedQuery)
{
    const Values v = PointMeasure(r, m);
    bool ok = true, bAny = false;
    bFailedQuery = !partners.ForEach({Match::PointUnion, m, m}, [&](const Partner& p) {
        bAny = true;
        return ok = writer.Write(nullptr, &p.candidate, &v);
    });
    if (!ok || bFailedQuery)
        return false;
    return bAny || writer.Write(nullptr, nullptr, &v);
}

// Point union, second pass: each B event that no A event matches, alone.
bool PointUnionSecond(Partners& partners, OverlayWriter& writer, const MeasureFields& r, double m, double,
                      bool& bFailedQuery)
{
    bool bAny = false;
    bFailedQuery = !partners.ForEach({Match::PointUnion, m, m}, [&](const Partner&) {
        bAny = true;
        return false;
    });
    if (bFailedQuery)
        return false;
    const Values v = PointMeasure(r, m);
    return bAny || writer.Write(nullptr, nullptr, &v);
}

// Writes the parts of (from, to) that none of the covered stretches
// overlaps, with the writer's values alone.
bool WriteUncovered(OverlayWriter& writer, const MeasureFields& r, double from, double to,
                    const std::vector<std::pair<double, double>>& covered)
{
    for (const auto& part : Uncovered(from, to, covered)) {
        const Values m = LineMeasures(r, part.first, part.second);
        if (!writer.Write(nullptr, nullptr, &m))
            return false;
    }
    return true;
}

// Line union, first pass: the common parts of each A event with the B
// events that overlap it, then the parts of its interval that none overlaps.
bool LineUnionFirst(Partners& partners, OverlayWriter& writer, const MeasureFields& r, double a, double b,
                    bool& bFailedQuery)
{
    std::vector<std::pair<double, double>> covered;
    bool ok = true;
    bFailedQuery = !partners.ForEach({Match::LineLine, a, b}, [&](const Partner& p) {
        double from = p.from, to = p.to;
        if (!CTvSpatialOperators::IntersectMeasure(from, to, a, b))
            return true;
        covered.emplace_back(from, to);
        const Values m = LineMeasures(r, from, to);
        return ok = writer.Write(nullptr, &p.candidate, &m);
    });
    return ok && !bFailedQuery && WriteUncovered(writer, r, a, b, covered);
}

// Line union, second pass: the parts of each B event's interval that no A
// event overlaps.
bool LineUnionSecond(Partners& partners, OverlayWriter& writer, const MeasureFields& r, double from, double to,
                     bool& bFailedQuery)
{
    std::vector<std::pair<double, double>> covered;
    bFailedQuery = !partners.ForEach({Match::LineLine, from, to}, [&](const Partner& p) {
        double f = p.from, t = p.to;
        if (CTvSpatialOperators::IntersectMeasure(f, t, from, to))
            covered.emplace_back(f, t);
        return true;
    });
    return !bFailedQuery && WriteUncovered(writer, r, from, to, covered);
}

int Guarded(const std::function<int()>& run)
{
    try {
        return run();
    } catch (const std::bad_alloc&) {
        tv::PostOverlayError(31333, __LINE__);
        return 0;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Entries
// ---------------------------------------------------------------------------
namespace {

// The checks of the intersection entries; true when the call may go on.
bool CheckIntersection(CDatasetVector* pA, CDatasetVector* pB, CDatasetVector* pR, int nKindB)
{
    if (!pA || !pB || !pR) {
        tv::LogArgument(13141);
        return false;
    }
    if (pA == pB || pA == pR || pB == pR) {
        tv::LogArgument(13124);
        return false;
    }
    // R needs a description: its measure fields are named there.
    bool bTables = CheckEventTable(pB, nKindB, 13169);
    if (bTables && !pR->IsEventTable()) {
        LogRefusal(13169, pR, "holds no event description (the result's measure fields are named there)");
        bTables = false;
    }
    if (!bTables) {
        tv::PostOverlayError(13169, __LINE__);
        return false;
    }
    if (!pA->Open() || !pB->Open() || !pR->Open()) {
        tv::LogArgument(13104);
        return false;
    }
    if (!pR->CanUpdate()) {
        tv::PostOverlayError(13109, __LINE__);
        return false;
    }
    if (pR->GetObjectCount() > 0) {
        tv::PostOverlayError(13125, __LINE__);
        return false;
    }
    return true;
}

// The checks of the union entries; true when the call may go on.
bool CheckUnion(CDatasetVector* pA, CDatasetVector* pB, CDatasetVector* pR, int nKind)
{
    if (!pA || !pB || !pR || pA == pB || pA == pR || pB == pR)
        return false;
    if (!CheckEventTable(pA, nKind, 13130) || !CheckEventTable(pB, nKind, 13130) ||
        !CheckEventTable(pR, nKind, 13130)) {
        tv::PostOverlayError(13130, __LINE__);
        return false;
    }
    return true;
}

}  // namespace

int CTvOverlayAnalyst::IntersectLineEventDatasets(CDatasetVector* pSrc, CDatasetVector* pEvents,
                                                  CDatasetVector* pDest, int bAllFields)
{
    if (!CheckIntersection(pSrc, pEvents, pDest, 2))
        return 0;
    // An A that holds no line events ends the call with nothing posted; a
    // log item names the table and the reason.
    if (!CheckEventTable(pSrc, 2, 13138))
        return 0;
    return IntersectLineEvents(pSrc, pEvents, pDest, bAllFields);
}

int CTvOverlayAnalyst::IntersectPointEventDatasets(CDatasetVector* pSrc, CDatasetVector* pEvents,
                                                   CDatasetVector* pDest, int bAllFields)
{
    if (!CheckIntersection(pSrc, pEvents, pDest, 1))
        return 0;
    if (IsEventTableOf(pSrc, 1))
        return IntersectPointEvent(pSrc, pEvents, pDest, bAllFields);
    if (IsEventTableOf(pSrc, 2))
        return IntersectLineEvent(pSrc, pEvents, pDest, bAllFields);
    if (!pSrc->IsEventTable())
        LogRefusal(13138, pSrc, "holds no event description (wanted: point or line events)");
    else
        LogRefusal(13138, pSrc, "holds events of another kind (wanted: point or line events)");
    tv::PostOverlayError(13138, __LINE__);
    return 0;
}

// ---------------------------------------------------------------------------
// Intersections
// ---------------------------------------------------------------------------
int CTvOverlayAnalyst::IntersectLineEvents(CDatasetVector* pSrc, CDatasetVector* pEvents, CDatasetVector* pDest,
                                           int bAllFields)
{
    return IntersectEvents(pSrc, pEvents, pDest, bAllFields, true, true);
}

int CTvOverlayAnalyst::IntersectLineEvent(CDatasetVector* pSrc, CDatasetVector* pEvents, CDatasetVector* pDest,
                                          int bAllFields)
{
    return IntersectEvents(pSrc, pEvents, pDest, bAllFields, true, false);
}

int CTvOverlayAnalyst::IntersectPointEvent(CDatasetVector* pSrc, CDatasetVector* pEvents, CDatasetVector* pDest,
                                           int bAllFields)
{
    return IntersectEvents(pSrc, pEvents, pDest, bAllFields, false, false);
}

int CTvOverlayAnalyst::IntersectEvents(CDatasetVector* pSrc, CDatasetVector* pEvents, CDatasetVector* pDest,
                                       int bAllFields, bool bLineSrc, bool bLineEvents)
{
    if (!pSrc || !pEvents || !pDest)
        return 0;
    auto schema = [&](OverlaySchema& s) {
        return CreateDestFeilds(pSrc, pEvents, pDest, bAllFields, s.infos, s.srcPositions, s.regionPositions);
    };
    // R holds events of B's kind.
    const IntersectJob job{pSrc,      pEvents,     pDest,      m_bShowProgress, m_bClipMode ? 13136u : 13133u,
                           bLineSrc, bLineEvents, bLineEvents, schema};
    const IntersectStep step = !bLineSrc ? PointWithPoints : bLineEvents ? LineWithLines : LineWithPoints;
    return Guarded([&] { return RunIntersection(job, step); });
}

// ---------------------------------------------------------------------------
// Unions
// ---------------------------------------------------------------------------
int CTvOverlayAnalyst::UnionPointEventDatasets(CDatasetVector* pSrc, CDatasetVector* pEvents, CDatasetVector* pDest,
                                               int bAllFields)
{
    return UniteEvents(pSrc, pEvents, pDest, bAllFields, false);
}

int CTvOverlayAnalyst::UnionLineEventDatasets(CDatasetVector* pSrc, CDatasetVector* pEvents, CDatasetVector* pDest,
                                              int bAllFields)
{
    return UniteEvents(pSrc, pEvents, pDest, bAllFields, true);
}

int CTvOverlayAnalyst::UniteEvents(CDatasetVector* pSrc, CDatasetVector* pEvents, CDatasetVector* pDest,
                                   int bAllFields, bool bLine)
{
    if (!CheckUnion(pSrc, pEvents, pDest, bLine ? 2 : 1))
        return 0;
    auto schema = [&](OverlaySchema& s) {
        return bAllFields ? CreateDestFeilds(pSrc, pEvents, pDest, bAllFields, s.infos, s.srcPositions,
                                             s.regionPositions)
                          : tv::IdentifierSchema(pSrc, pEvents, pDest, s);
    };
    const UnionJob job{pSrc, pEvents, pDest, m_bShowProgress, bLine, schema};
    return Guarded([&] {
        return bLine ? RunUnion(job, LineUnionFirst, LineUnionSecond) : RunUnion(job, PointUnionFirst, PointUnionSecond);
    });
}
