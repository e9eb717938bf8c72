// The measured lines of a route: the route's own geometry read piece by
// piece from its linear dataset, and a measured line joined from a
// recordset of line records.
#include "network/GeoRoute.h"

#include "afx/OleVariant.h"
#include "datamodel/TvFieldInfo.h"
#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"
#include "network/TvNetworkValues.h"
#include "network/TvRouteLine.h"
#include "tvbase/TvOperator.h"
#include "tvgeom/ElemDatasetInfo.h"
#include "tvgeom/GeoLine.h"
#include "vector/DatasetVector.h"
#include "vector/TvValueCondition.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace {

// One tolerance serves three quantities in this file: measures (the -9999 test), percentage
// positions of sections, and lengths along a line. Changing it therefore shifts which sections
// merge, which segments are passed over and which measures count as missing, all at once.
constexpr double kTol = 1e-10;
constexpr double kNoMeasure = -9999.0;
// The most line records the nearest-end modes take.
constexpr long kMaxNearestRecords = 100;

bool NoMeasure(double m) { return std::fabs(m - kNoMeasure) < kTol; }

// A run of points: one part of a piece or of a built line.
using Run = std::vector<CPoint2D>;

// A piece of one line: its runs (more than one where the line's parts do
// not touch), in the order they are drawn.
struct Piece {
    std::vector<Run> runs;
    // Needs at least one run and no empty run at either end. The callers keep to this by testing
    // runs.empty() after DropShortRuns, or by pushing a point before they ask for Back().
    const CPoint2D& Front() const { return runs.front().front(); }
    const CPoint2D& Back() const { return runs.back().back(); }
    void Reverse()
    {
        // Both levels are turned: the order of the runs and the points inside each run. Runs A B
        // and C D become D C and B A, so the old Back() is the new Front() and the gap stays
        // between B and C.
        std::reverse(runs.begin(), runs.end());
        for (Run& r : runs)
            std::reverse(r.begin(), r.end());
    }
};

// Appends a point to the piece's last run unless it repeats the run's last
// point; bNewRun starts a new run (when the last one holds anything).
void PushPoint(Piece& piece, const CPoint2D& p, bool bNewRun)
{
    // The new run is opened before the repeat test below, so a point that starts a run is stored
    // even when it equals the last point of the run before. Asking for a new run while the last
    // one is still empty reuses that one instead of leaving an empty run behind.
    if (piece.runs.empty() || (bNewRun && !piece.runs.back().empty()))
        piece.runs.emplace_back();
    Run& run = piece.runs.back();
    if (run.empty() || !(run.back() == p))
        run.push_back(p);
}

// Drops runs that hold fewer than two points.
void DropShortRuns(Piece& piece)
{
    piece.runs.erase(std::remove_if(piece.runs.begin(), piece.runs.end(), [](const Run& r) { return r.size() < 2; }),
                     piece.runs.end());
}

// Whether vertex v starts a part of the line other than the first.
bool StartsLaterPart(const CGeoLine& line, long v)
{
    // Walks the running sum of the part sizes, which is the index of each part's first vertex.
    // With parts of 3 and 4 vertices the starts are 0 and 3: vertex 3 answers true, vertex 0 false
    // because it opens the first part, and vertex 4 false because no part starts there.
    const long* counts = line.GetPolyCounts();
    long start = 0;
    for (long k = 0; k < line.GetSubCount(); ++k) {
        if (start == v)
            return k > 0;
        if (start > v)
            return false;
        start += counts[k];
    }
    return false;
}

// The whole line as a piece: its parts, joined where they touch.
Piece WholeLine(const CGeoLine& line)
{
    Piece piece;
    const CPoint2D* pts = line.GetPoints();
    const long* counts = line.GetPolyCounts();
    long start = 0;
    for (long k = 0; k < line.GetSubCount(); ++k) {
        for (long j = 0; j < counts[k]; ++j) {
            const CPoint2D& p = pts[start + j];
            // Only the first vertex of a later part can break the run, and only when it differs
            // from the last point gathered. When the two are equal, PushPoint drops the repeated
            // point and the parts grow into one run.
            const bool bBreak = j == 0 && k > 0 && !piece.runs.empty() && !(piece.runs.back().back() == p);
            PushPoint(piece, p, bBreak);
        }
        start += counts[k];
    }
    DropShortRuns(piece);
    return piece;
}

// Builds a measured line from gathered runs; FALSE when none holds two points.
BOOL MakeLineM(const std::vector<Run>& parts, CGeoLineM& line, const std::vector<std::vector<double>>* pMeasures)
{
    // Flattens the runs into one point array plus a count per part, the form MakePolyPolyline
    // takes. When pMeasures is given it must have the same shape as parts, since it is read with
    // the same two indexes; without it every point gets -9999. The line is not touched when no run
    // qualifies.
    std::vector<CPoint3D> pts;
    std::vector<long> counts;
    for (size_t k = 0; k < parts.size(); ++k) {
        if (parts[k].size() < 2)
            continue;
        for (size_t j = 0; j < parts[k].size(); ++j)
            pts.emplace_back(parts[k][j], pMeasures ? (*pMeasures)[k][j] : kNoMeasure);
        counts.push_back(static_cast<long>(parts[k].size()));
    }
    if (counts.empty())
        return FALSE;
    return line.MakePolyPolyline(pts.data(), counts.data(), static_cast<long>(counts.size()));
}

// Opens a dataset for the time of a build and closes it again when the
// build opened it.
class OpenScope {
public:
    // Remembers whether the opening happened here: a dataset that was open on entry stays open
    // afterwards. A failed opening is not reported by the constructor, so callers must test Ok()
    // before they query.
    explicit OpenScope(CTvDataset* pDataset) : m_pDataset(pDataset)
    {
        if (m_pDataset && !m_pDataset->IsOpen()) {
            m_pDataset->Open();
            m_bOpened = m_pDataset->IsOpen() != 0;
        }
    }
    ~OpenScope()
    {
        if (m_bOpened)
            m_pDataset->Close();
    }
    OpenScope(const OpenScope&) = delete;
    OpenScope& operator=(const OpenScope&) = delete;
    bool Ok() const { return m_pDataset && m_pDataset->IsOpen(); }

private:
    CTvDataset* m_pDataset;
    bool m_bOpened = false;
};

// A recordset handed back to its dataset when the scope ends.
class RecordsetScope {
public:
    // Accepts a null recordset, which is how a failed query arrives; the destructor then does
    // nothing and the caller tests Get(). The dataset must outlive the scope, because the release
    // goes through it.
    RecordsetScope(CDatasetVector* pDataset, CTvRecordset* pRecordset) : m_pDataset(pDataset), m_pRecordset(pRecordset)
    {
    }
    ~RecordsetScope()
    {
        if (m_pRecordset)
            m_pDataset->ReleaseRecordset(m_pRecordset);
    }
    RecordsetScope(const RecordsetScope&) = delete;
    RecordsetScope& operator=(const RecordsetScope&) = delete;
    CTvRecordset* Get() const { return m_pRecordset; }

private:
    CDatasetVector* m_pDataset;
    CTvRecordset* m_pRecordset;
};

// A recordset handed in by a caller holds no record (its cursor may stand
// anywhere).
bool IsEmptyRecordset(CTvRecordset* rs) { return rs->GetRecordCount() < 1; }

}  // namespace

// ---------------------------------------------------------------------------
// The cached line
// ---------------------------------------------------------------------------
int CGeoRoute::GetGeoLineM(CGeoLineM& line)
{
    if (!m_bLineStale) {
        line = m_LineM;
        return 1;
    }
    // Built into a local line so that a failure leaves both the caller's line and the cache as
    // they were. The stale flag is cleared last, after the cache holds the new line.
    CGeoLineM built;
    if (!GetGeoLineM(built, CString(), 0.0, rcpRecordOrder, 0, 0, nullptr, 0.0))
        return 0;
    m_LineM = built;
    line = built;
    m_bLineStale = 0;
    return 1;
}

// ---------------------------------------------------------------------------
// The route's geometry from its sections
// ---------------------------------------------------------------------------
int CGeoRoute::GetGeoLineM(CGeoLineM& line, const CString&, double, RouteCoordPri, int, int, CPoint2D*, double)
{
    if (!m_pLinearDataset || m_aSections.GetSize() == 0)
        return 0;
    const tv::route::MergedSections merged = tv::route::MergeSections(m_aSections);
    CDWordArray ids;
    for (size_t i = 0; i < merged.sections.size(); ++i)
        if (i == 0 || merged.sections[i].m_nLineID != merged.sections[i - 1].m_nLineID)
            ids.Add(static_cast<DWORD>(merged.sections[i].m_nLineID));

    // Declared before the recordset scopes below, so it is destroyed after them: the recordsets go
    // back to the dataset before the dataset is closed, on the early returns too.
    OpenScope open(m_pLinearDataset);
    if (!open.Ok())
        return 0;
    // The field that holds the lines' IDs; a plain line dataset has no edge
    // IDs and is read by its record IDs.
    CString strField = m_pLinearDataset->GetFieldNameBySign(CDatasetVector::fsEdgeID);
    CTvFieldInfo info;
    if (strField.IsEmpty() || !m_pLinearDataset->GetFieldInfo(strField, info, 4))
        strField = "TvID";
    else
        strField = info.m_strName;
    // Decided by the name and not by the fallback above, so a dataset whose edge-ID role itself
    // points at TvID is read by record IDs as well and skips the uniqueness query.
    const bool bByRecordID = strField.CompareNoCase("TVID") == 0;
    // The field goes into the query texts as the dataset's data source writes
    // names (quoted unless plain).
    const CString quoted = tv::QuotedFieldName(m_pLinearDataset, strField);

    // The IDs must name one record each. Record IDs do by construction;
    // any other field is checked with one grouped query.
    if (!bByRecordID) {
        CTvQueryDef check;
        check.m_aFields.Add("count(*) as bb");
        // The grouping yields a row only for a value that occurs more than once, so the first row
        // is enough to decide. For the values 4, 4, 9 there is one row, holding 2, and the build
        // stops; for 4, 5, 9 there is no row and it goes on.
        check.m_strGroupBy = " group by " + quoted + " having count(*)>1 ";
        check.m_lOptions = CTvQueryDef::QueryOptionAttributes;
        check.m_nCursorType = CTvQueryDef::CursorStatic;
        RecordsetScope rs(m_pLinearDataset, m_pLinearDataset->Query(check));
        if (!rs.Get())
            return 0;
        rs.Get()->MoveFirst();
        if (!rs.Get()->IsEOF()) {
            COleVariant v;
            double d = 0.0;
            if (rs.Get()->GetFieldValue(0L, v) && tv::net::ToCost(v, d) && d > 0.0)
                return 0;
        }
    }

    // The route's lines, by ID.
    tv::route::LineMap lines;
    CTvRecordset* pRead = nullptr;
    if (bByRecordID) {
        std::vector<long> list(ids.GetSize());
        // The IDs were stored as unsigned 32-bit values; going through int32_t brings the sign
        // back where long is wider than 32 bits. An ID of -1 is stored as 4294967295 and returns
        // here as -1.
        for (int i = 0; i < ids.GetSize(); ++i)
            list[i] = static_cast<long>(static_cast<int32_t>(ids[i]));
        pRead = m_pLinearDataset->QueryByIDs(list.data(), static_cast<long>(list.size()), CTvQueryDef::CursorStatic,
                                             FALSE);
    } else {
        CTvQueryDef def;
        // May reorder ids, which does no harm here because they are not used again; the route's
        // order is kept in merged.order.
        def.m_strFilter = BuildQueryFilter(ids, quoted);
        pRead = m_pLinearDataset->Query(def);
    }
    RecordsetScope rs(m_pLinearDataset, pRead);
    if (!pRead)
        return 0;
    {
        // FindIndex takes a writable pointer while merged is const, hence the copy. It also relies
        // on the sections being sorted by line ID, which MergeSections provides.
        std::vector<CGeoSection> sorted = merged.sections;
        CElemGeometry* pGeo = nullptr;
        for (pRead->MoveFirst(); !pRead->IsEOF(); pRead->MoveNext()) {
            long nID = 0;
            if (bByRecordID) {
                nID = pRead->GetID();
            } else {
                COleVariant v;
                if (!pRead->GetFieldValue(strField, v))
                    continue;
                nID = tv::net::ToID(v);
            }
            // Passes over a line that is already stored and records that no section asks for. A
            // record without a readable ID or geometry is passed over too; JoinPieces then leaves
            // out the sections on that line, and the route is built from the rest.
            if (lines.count(nID) || FindIndex(nID, sorted.data(), static_cast<long>(sorted.size())) < 0)
                continue;
            if (!pRead->GetGeometry(pGeo) || !pGeo)
                continue;
            // The geometry is kept: the next record gets a new one.
            std::unique_ptr<CGeoLine> pLine = tv::route::AsLine(std::unique_ptr<CElemGeometry>(pGeo));
            pGeo = nullptr;
            if (pLine)
                lines[nID] = std::move(pLine);
        }
        // Frees a geometry left in pGeo by a call that ended without handing it on; after a normal
        // pass the pointer is null and the delete does nothing.
        delete pGeo;
    }
    return tv::route::JoinPieces(merged, lines, line);
}

// ---------------------------------------------------------------------------
// Joining the pieces of a route
// ---------------------------------------------------------------------------
namespace tv {
namespace route {

MergedSections MergeSections(const CArray<CGeoSection, CGeoSection&>& sections)
{
    const long n = sections.GetSize();
    std::vector<long> idx(static_cast<size_t>(n));
    for (long i = 0; i < n; ++i)
        idx[i] = i;
    // Sorts indexes instead of sections, so that m.order can keep each section's place in the
    // route. Being stable, sections with the same line and start stay in route order, which makes
    // the merge below repeatable.
    std::stable_sort(idx.begin(), idx.end(), [&sections](long a, long b) {
        const CGeoSection& sa = sections[a];
        const CGeoSection& sb = sections[b];
        if (sa.m_nLineID != sb.m_nLineID)
            return sa.m_nLineID < sb.m_nLineID;
        return sa.m_dFromPos < sb.m_dFromPos;
    });
    MergedSections m;
    m.sections.reserve(static_cast<size_t>(n));
    m.order.reserve(static_cast<size_t>(n));
    for (long i : idx) {
        m.sections.push_back(sections[i]);
        m.order.push_back(i);
    }
    // Touching sections of one line merge into one, the chain into its
    // first; only sections that run with the line merge (one that runs
    // against it belongs to another stretch of the route). Walked from the
    // end, so that chains collapse as they are met.
    std::vector<bool> gone(m.sections.size(), false);
    // Going backwards lets a section that has already absorbed its followers be absorbed in turn.
    // On one line, 0-30, 30-60 and 60-100 first become 0-30 and 30-100, then 0-100. Taking the
    // smaller order puts the result where the earliest of them stood in the route.
    for (long i = static_cast<long>(m.sections.size()) - 1; i >= 1; --i) {
        CGeoSection& prev = m.sections[i - 1];
        const CGeoSection& cur = m.sections[i];
        const bool bForward = prev.m_dFromPos <= prev.m_dToPos + kTol && cur.m_dFromPos <= cur.m_dToPos + kTol;
        if (prev.m_nLineID == cur.m_nLineID && bForward && std::fabs(prev.m_dToPos - cur.m_dFromPos) < kTol) {
            prev.m_dToPos = cur.m_dToPos;
            m.order[i - 1] = std::min(m.order[i - 1], m.order[i]);
            gone[i] = true;
        }
    }
    // Closes the gaps in place. The write index w does not pass the read index i, so no section is
    // overwritten before it is read, and sections and order stay parallel.
    size_t w = 0;
    for (size_t i = 0; i < m.sections.size(); ++i) {
        if (gone[i])
            continue;
        m.sections[w] = m.sections[i];
        m.order[w] = m.order[i];
        ++w;
    }
    m.sections.resize(w);
    m.order.resize(w);
    return m;
}

std::unique_ptr<CGeoLine> AsLine(std::unique_ptr<CElemGeometry> geo)
{
    if (!geo)
        return nullptr;
    std::unique_ptr<CGeoLine> line;
    if (auto* p = dynamic_cast<CGeoLine*>(geo.get())) {
        // Ownership passes from geo to line here. Without the release both pointers would own the
        // same object and delete it twice. In the other branches geo keeps the original and frees
        // it on return.
        geo.release();
        line.reset(p);
    } else if (geo->GetType() == CTvElement::GeoLineM) {
        line = std::make_unique<CGeoLine>();
        if (!geo->ConvertToLine(*line))
            return nullptr;
    }
    if (line && line->GetPointCount() < 2)
        return nullptr;
    return line;
}

CPoint2D PointAtPos(const CGeoLine* pLine, double dPos, long* pVertex)
{
    const CPoint2D none(kNoMeasure, kNoMeasure);
    // Written as a negated range test so that a NaN position is refused as well. The vertex index
    // is left alone on these early returns, which lets JoinPieces detect them by its starting
    // value of -1.
    if (!pLine || !(dPos >= 0.0 && dPos <= 100.0))
        return none;
    const long n = pLine->GetPointCount();
    if (n < 2)
        return none;
    const CPoint2D* pts = pLine->GetPoints();
    const double len = pLine->GetLength();
    const double target = std::min(std::max(dPos * len * 0.01, 0.0), len);
    if (target < kTol) {
        if (pVertex)
            *pVertex = 0;
        return pts[0];
    }
    if (len - target < kTol) {
        // The index names the segment that ends at the last vertex, not that vertex, so the loop
        // over inner vertices in JoinPieces stops before it and the end point is added once,
        // separately.
        if (pVertex)
            *pVertex = n - 2;
        return pts[n - 1];
    }
    const long* counts = pLine->GetPolyCounts();
    double acc = 0.0;
    long start = 0;
    for (long k = 0; k < pLine->GetSubCount(); ++k) {
        for (long v = start; v + 1 < start + counts[k]; ++v) {
            const double seg = CTvOperator::Distance(pts[v], pts[v + 1]);
            if (seg < kTol)
                continue;
            // The strict comparison puts a position that falls on a vertex at the start of the
            // next segment. Take a line with vertices at distances 0, 50 and 200: position 25 is
            // distance 50, which the first segment does not exceed, so the answer is index 1 with
            // t = 0. Position 40 is distance 80, giving index 1 and t = 30 / 150 = 0.2.
            if (acc + seg > target) {
                const double t = (target - acc) / seg;
                if (pVertex)
                    *pVertex = v;
                return CPoint2D(pts[v].x + t * (pts[v + 1].x - pts[v].x), pts[v].y + t * (pts[v + 1].y - pts[v].y));
            }
            acc += seg;
        }
        start += counts[k];
    }
    if (pVertex)
        *pVertex = n - 1;
    return CPoint2D();
}

BOOL JoinPieces(const MergedSections& merged, const LineMap& lines, CGeoLineM& line)
{
    const size_t n = merged.sections.size();
    // One piece per merged section, in route order.
    std::vector<size_t> byRoute(n);
    for (size_t i = 0; i < n; ++i)
        byRoute[i] = i;
    // Brings the pieces back from line order to route order. The order values are distinct, since
    // each comes from a different section, so a plain sort is enough.
    std::sort(byRoute.begin(), byRoute.end(),
              [&merged](size_t a, size_t b) { return merged.order[a] < merged.order[b]; });
    std::vector<Piece> pieces;
    pieces.reserve(n);
    for (size_t k : byRoute) {
        const CGeoSection& s = merged.sections[k];
        auto it = lines.find(s.m_nLineID);
        if (it == lines.end() || !it->second)
            continue;
        const CGeoLine& ln = *it->second;
        Piece piece;
        const bool bReversed = s.m_dFromPos > s.m_dToPos;
        // A section covering the full length in either direction takes the line's stored vertices
        // as they are, without computing points along it. Merged chains such as 0-30 and 30-100
        // end up here too.
        if (std::fabs(std::fabs(s.m_dToPos - s.m_dFromPos) - 100.0) < kTol) {
            piece = WholeLine(ln);
        } else {
            // The piece is gathered along the line from the lower to the higher position whatever
            // the direction of travel; a section running from 80 to 20 is cut as 20 to 80 and
            // turned afterwards.
            const double a = bReversed ? s.m_dToPos : s.m_dFromPos;
            const double b = bReversed ? s.m_dFromPos : s.m_dToPos;
            long i = -1;
            long j = -1;
            const CPoint2D from = PointAtPos(&ln, a, &i);
            const CPoint2D to = PointAtPos(&ln, b, &j);
            if (i < 0 || j < 0)
                continue;
            const CPoint2D* pts = ln.GetPoints();
            PushPoint(piece, from, false);
            // Adds the vertices strictly between the two cut points: i starts the segment of the
            // first, j that of the second. With vertices at distances 0, 50 and 200, a section
            // from 10 to 40 has i = 0 and j = 1, so vertex 1 is added between the computed points
            // at 20 and 80.
            for (long v = i + 1; v <= j; ++v)
                PushPoint(piece, pts[v], StartsLaterPart(ln, v) && !(piece.Back() == pts[v]));
            PushPoint(piece, to, false);
            // A cut falling exactly where a part ends is placed at the start of the next part,
            // which can leave a run of one point behind. That run goes here, as does a section
            // whose two positions coincide; such a piece becomes empty and is skipped.
            DropShortRuns(piece);
        }
        if (piece.runs.empty())
            continue;
        if (bReversed)
            piece.Reverse();
        pieces.push_back(std::move(piece));
    }

    // Pieces joined end to end, in route order.
    std::vector<Run> parts;
    for (size_t k = 0; k < pieces.size(); ++k) {
        Piece& piece = pieces[k];
        bool bJoined = false;
        if (!parts.empty()) {
            const CPoint2D last = parts.back().back();
            if (piece.Front() == last) {
                bJoined = true;
            } else if (piece.Back() == last) {
                piece.Reverse();
                bJoined = true;
            }
        }
        if (!bJoined && k + 1 < pieces.size()) {
            // A piece that starts a part is turned when its start, and not
            // its end, meets the next piece.
            const Piece& next = pieces[k + 1];
            auto meets = [&next](const CPoint2D& p) { return p == next.Front() || p == next.Back(); };
            // Without this look ahead the first piece would keep its stored direction and the next
            // one could not join. With (0,0)-(10,0) followed by (0,0)-(0,5), the first is turned
            // to end at (0,0), and the second then continues it.
            if (!meets(piece.Back()) && meets(piece.Front()))
                piece.Reverse();
        }
        for (size_t r = 0; r < piece.runs.size(); ++r) {
            const Run& run = piece.runs[r];
            // Only the first run can continue the current part, and it leaves out its first point,
            // which is the part's last one. Later runs of the piece lie beyond a gap and start
            // parts of their own.
            if (r == 0 && bJoined)
                parts.back().insert(parts.back().end(), run.begin() + 1, run.end());
            else
                parts.push_back(run);
        }
    }
    return MakeLineM(parts, line, nullptr);
}

}  // namespace route
}  // namespace tv

// ---------------------------------------------------------------------------
// A measured line from line records
// ---------------------------------------------------------------------------
int CGeoRoute::GetGeoLineM(CTvRecordset* pRecordset, CGeoLineM& line, const CString& strLengthField,
                           double dStartMeasure, RouteCoordPri nCoordPri, int bNoComputeM, int bAllowGap,
                           CPoint2D* pStartPoint, double dTolerance)
{
    if (!pRecordset || !pRecordset->GetDataset() || IsEmptyRecordset(pRecordset))
        return 0;
    const int nType = pRecordset->GetDataset()->GetType();
    if (nType != CElemDatasetInfo::Line && nType != CElemDatasetInfo::Network)
        return 0;
    const bool bNearest = nCoordPri != rcpRecordOrder;
    // Counts records and not usable lines, so the limit applies before any geometry is read.
    // GetNearestGeometry refuses more than the same number, and the two must stay in step.
    if (bNearest && pRecordset->GetRecordCount() > kMaxNearestRecords)
        return 0;

    const bool bHasLength = !strLengthField.IsEmpty();
    // The measure at the end of the lines joined so far, carried from line to line. Together with
    // end, it is changed by a successful add and by nothing else.
    double s = dStartMeasure;
    // The current record's measure length; -9999 for none.
    auto lengthOf = [&]() {
        COleVariant v;
        double d = kNoMeasure;
        if (!bHasLength || !pRecordset->GetFieldValue(strLengthField, v) || !tv::net::ToCost(v, d))
            return kNoMeasure;
        return d;
    };

    std::vector<Run> parts;
    std::vector<std::vector<double>> measures;
    CPoint2D end;
    // Converts one line and joins it: bJoin appends its first run to the
    // current part without its first point; otherwise it starts a part.
    auto add = [&](CGeoLine* pLine, double dLength, int bForward, bool bJoin) {
        const long n = pLine->GetPointCount();
        // The line's own point count is enough room, since joining touching parts can only reduce
        // the number of points. The fill with -9999 is needed: ConvertLineToM sets measures at the
        // first and last point only and leaves the others as it finds them.
        std::vector<CPoint3D> pts(static_cast<size_t>(n), CPoint3D(0.0, 0.0, kNoMeasure));
        CArray<long, long> counts;
        const long written = ConvertLineToM(pLine, pts.data(), n, s, dLength, bAllowGap, bForward, dTolerance, &counts);
        if (written < 2)
            return false;
        long start = 0;
        for (int r = 0; r < counts.GetSize(); ++r) {
            const long c = counts[r];
            const bool bAppend = r == 0 && bJoin && !parts.empty();
            if (!bAppend) {
                parts.emplace_back();
                measures.emplace_back();
            }
            // When joining, the first point is left out and the current part keeps its own end
            // point, even if the two differ by up to the tolerance. Points and measures are pushed
            // in pairs because MakeLineM reads them with the same indexes.
            for (long j = bAppend ? 1 : 0; j < c; ++j) {
                parts.back().push_back(pts[start + j].ToPoint2D());
                measures.back().push_back(pts[start + j].z);
            }
            start += c;
        }
        const CPoint3D& last = pts[written - 1];
        // With lengths 12.5 and 7.5 from a start of 0, s becomes 12.5 and then 20; a gap between
        // lines adds nothing. Once a line has no length, s stays at -9999 for the lines after it.
        s = (NoMeasure(last.z) || NoMeasure(s)) ? kNoMeasure : last.z;
        end = last.ToPoint2D();
        return true;
    };

    if (!bNearest) {
        CElemGeometry* pGeo = nullptr;
        bool bFirst = true;
        for (pRecordset->MoveFirst(); !pRecordset->IsEOF(); pRecordset->MoveNext()) {
            if (!pRecordset->GetGeometry(pGeo) || !pGeo)
                continue;
            // The geometry is kept: the next record gets a new one.
            std::unique_ptr<CGeoLine> pLine = tv::route::AsLine(std::unique_ptr<CElemGeometry>(pGeo));
            pGeo = nullptr;
            if (!pLine || pLine->GetPointCount() < 2)
                continue;
            // Reads the current record, so it must run before the cursor moves on.
            const double dLength = lengthOf();
            if (bFirst) {
                // If this line could not be converted, the next one takes the role of the first,
                // because end holds no joined point yet to test against.
                if (add(pLine.get(), dLength, 1, false))
                    bFirst = false;
                continue;
            }
            // Only the start point is tested: in this mode a line is not turned, so one whose end
            // point touches counts as not joining.
            const bool bTouch = IsPointsInTolerance(pLine->GetStartNode(), end, dTolerance) != 0;
            if (!bTouch && !bAllowGap)
                break;
            add(pLine.get(), dLength, 1, bTouch);
        }
        delete pGeo;
    } else {
        // Every record's line, in record order.
        CArray<long, long> ids;
        CArray<CElemGeometry*, CElemGeometry*> lines;
        CElemGeometry* pGeo = nullptr;
        for (pRecordset->MoveFirst(); !pRecordset->IsEOF(); pRecordset->MoveNext()) {
            if (!pRecordset->GetGeometry(pGeo) || !pGeo)
                continue;
            std::unique_ptr<CGeoLine> pLine = tv::route::AsLine(std::unique_ptr<CElemGeometry>(pGeo));
            pGeo = nullptr;
            if (!pLine || pLine->GetPointCount() < 2)
                continue;
            ids.Add(pRecordset->GetID());
            lines.Add(pLine.release());
        }
        delete pGeo;
        auto take = [&](long k, int bForward, bool bJoin) {
            CGeoLine* pLine = static_cast<CGeoLine*>(lines[k]);
            // The reading loop has left the cursor at the end, so the record is sought again by
            // its ID to read its length. A failed seek gives the line no measure but still adds
            // it.
            const double dLength = pRecordset->SeekID(ids[k]) ? lengthOf() : kNoMeasure;
            add(pLine, dLength, bForward, bJoin);
            delete pLine;
            // Both arrays drop the same index so that IDs and lines keep matching. Later lines
            // move down by one, so an index found before this call is no longer valid after it.
            lines.RemoveAt(k);
            ids.RemoveAt(k);
        };
        if (lines.GetSize() > 0) {
            CPoint2D ref;
            // GetRefPoint has no corner for rcpGivenPoint and would answer (-1, -1), hence the
            // explicit left-top corner when no point was given.
            if (nCoordPri == rcpGivenPoint)
                ref = pStartPoint ? *pStartPoint : GetRefPoint(pRecordset, rcpLeftTop);
            else
                ref = GetRefPoint(pRecordset, nCoordPri);
            int bAtFirst = 1;
            const long k = GetNearestGeometry(ids, lines, ref, bAtFirst);
            if (k >= 0)
                take(k, bAtFirst, false);
        }
        // Each pass either takes one line out of the array or leaves the loop, so it ends. The
        // lines stay in record order, so when several touch the current end the earliest record is
        // chosen, and its start point is tested before its end point.
        while (lines.GetSize() > 0) {
            long found = -1;
            int bForward = 1;
            for (int k = 0; k < lines.GetSize() && found < 0; ++k) {
                const CGeoLine* pLine = static_cast<const CGeoLine*>(lines[k]);
                if (IsPointsInTolerance(pLine->GetStartNode(), end, dTolerance)) {
                    found = k;
                    bForward = 1;
                } else if (IsPointsInTolerance(pLine->GetEndNode(), end, dTolerance)) {
                    found = k;
                    bForward = 0;
                }
            }
            if (found >= 0) {
                take(found, bForward, true);
                continue;
            }
            if (!bAllowGap)
                break;
            int bAtFirst = 1;
            found = GetNearestGeometry(ids, lines, end, bAtFirst);
            if (found < 0)
                break;
            take(found, bAtFirst, false);
        }
        // Frees the lines left over when the joining stopped at a gap; those taken earlier have
        // already been deleted and removed.
        for (int k = 0; k < lines.GetSize(); ++k)
            delete lines[k];
    }

    // The caller's line is emptied here, after all the refusals above, so a return of 0 leaves it
    // as it was.
    line.Empty();
    if (!parts.empty())
        MakeLineM(parts, line, &measures);
    if (!bHasLength)
        line.SetMAsDistance(s, 1.0, 1);
    if (!bNoComputeM)
        line.CaculateNoM(1);
    return 1;
}

// ---------------------------------------------------------------------------
// Helpers of the builds
// ---------------------------------------------------------------------------
long CGeoRoute::ConvertLineToM(CGeoLine* pLine, CPoint3D* pPoints, long nCapacity, double dStartMeasure,
                               double dLength, int bAllowGap, int bForward, double, CArray<long, long>* pPartCounts)
{
    if (!pLine || !pLine->IsValid() || !pPoints)
        return -1;
    const bool bNoMeasure = NoMeasure(dLength) || NoMeasure(dStartMeasure);
    CGeoLine reversed;
    const CGeoLine* src = pLine;
    if (!bForward) {
        // Turns a copy, since the caller still owns the line and its stored direction must stay.
        reversed = *pLine;
        reversed.Reverse();
        src = &reversed;
    }
    if (pPartCounts)
        pPartCounts->RemoveAll();
    const CPoint2D* pts = src->GetPoints();
    const long* counts = src->GetPolyCounts();
    long written = 0;
    long runStart = 0;
    CPoint2D end;
    long start = 0;
    for (long k = 0; k < src->GetSubCount(); ++k) {
        const long c = counts[k];
        const CPoint2D* part = pts + start;
        start += c;
        if (c < 2)
            continue;
        long first = 0;
        // Parts of 3 and 4 points that touch give 6 points and the single count 6, as the shared
        // point is written once. With a gap between them and bAllowGap set they give 7 points and
        // the counts 3 and 4; without it, 3 points and the count 3.
        if (written > 0) {
            if (part[0] == end) {
                first = 1;
            } else if (!bAllowGap) {
                break;
            } else {
                // The part starts a new run of the line.
                if (pPartCounts)
                    pPartCounts->Add(written - runStart);
                runStart = written;
            }
        }
        // A part is written whole or not at all, so the array is not overrun and no part is cut in
        // the middle.
        if (written + c - first > nCapacity)
            break;
        for (long j = first; j < c; ++j) {
            pPoints[written].x = part[j].x;
            pPoints[written].y = part[j].y;
            ++written;
        }
        end = part[c - 1];
    }
    if (written == 0)
        return -1;
    if (pPartCounts)
        pPartCounts->Add(written - runStart);
    pPoints[0].z = dStartMeasure;
    pPoints[written - 1].z = bNoMeasure ? kNoMeasure : dStartMeasure + dLength;
    return written;
}

CPoint2D CGeoRoute::GetXYAtPos(CGeoLine* pLine, double dPos, long* pVertex)
{
    return tv::route::PointAtPos(pLine, dPos, pVertex);
}

long CGeoRoute::GetNearestGeometry(const CArray<long, long>&, const CArray<CElemGeometry*, CElemGeometry*>& lines,
                                   const CPoint2D& point, int& bAtFirst)
{
    const long n = lines.GetSize();
    if (n < 1 || n > kMaxNearestRecords)
        return -1;
    long best = -1;
    double dBest = 0.0;
    for (long k = 0; k < n; ++k) {
        const CGeoLine* pLine = dynamic_cast<const CGeoLine*>(lines[k]);
        if (!pLine || pLine->GetPointCount() < 1)
            continue;
        const double dFirst = CTvOperator::Distance(pLine->GetStartNode(), point);
        const double dLast = CTvOperator::Distance(pLine->GetEndNode(), point);
        if (best < 0) {
            best = k;
            // The first usable line sets the mark, with its last point winning a tie. Distances 5
            // and 5 choose its last point; a following line with 5 and 3 replaces it by its last
            // point, and a third with 3 and 3 changes nothing.
            bAtFirst = dLast <= dFirst ? 0 : 1;
            dBest = std::min(dFirst, dLast);
            continue;
        }
        if (dFirst < dBest) {
            best = k;
            bAtFirst = 1;
            dBest = dFirst;
        }
        if (dLast < dBest) {
            best = k;
            bAtFirst = 0;
            dBest = dLast;
        }
    }
    return best;
}

CPoint2D CGeoRoute::GetRefPoint(CTvRecordset* pRecordset, RouteCoordPri nCoordPri)
{
    CTvDataset* pDataset = pRecordset ? pRecordset->GetDataset() : m_pLinearDataset;
    if (!pDataset)
        return CPoint2D(-1.0, -1.0);
    const CRect2D rc = pDataset->GetBounds();
    switch (nCoordPri) {
    case rcpLeftTop:
        return CPoint2D(rc.left, rc.top);
    case rcpRightTop:
        return CPoint2D(rc.right, rc.top);
    case rcpLeftBottom:
        return CPoint2D(rc.left, rc.bottom);
    case rcpRightBottom:
        return CPoint2D(rc.right, rc.bottom);
    default:
        return CPoint2D(-1.0, -1.0);
    }
}
