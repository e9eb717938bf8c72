// Route tools: routes from line and network records, and route datasets
// from line datasets grouped by a route-ID field.
#include "network/TvRouteTools.h"

#include "afx/OleVariant.h"
#include "datamodel/TvEngToolKit.h"
#include "datamodel/TvFieldInfo.h"
#include "datamodel/TvQueryDef.h"
#include "datamodel/TvWriteTransaction.h"
#include "datamodel/TvRecordset.h"
#include "network/TvNetworkValues.h"
#include "network/TvRouteLine.h"
#include "tvgeom/ElemDatasetInfo.h"
#include "tvgeom/GeoLine.h"
#include "tvgeom/GeoLineM.h"
#include "vector/DatasetVector.h"
#include "vector/TvValueCondition.h"

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace {

// Network arc records hold the IDs of their two end nodes in these fields. GetConnectedNode
// collects the nodes from them and FindAdjacentElement searches by them, so both must read the
// same names.
const char* const kFNode = "TvFNode";
const char* const kTNode = "TvTNode";
const char* const kArcID = "TvID";

// Accepts a null dataset and an empty name, answering false, so callers can pass on unchecked
// arguments.
bool HasField(CDatasetVector* pDataset, const CString& strName)
{
    CTvFieldInfo info;
    return pDataset && !strName.IsEmpty() && pDataset->GetFieldInfo(strName, info, 4);
}

// The given field of the dataset, or the default when the name is empty or
// not a field of it.
CString FieldOr(CDatasetVector* pDataset, const CString& strName, const char* pszDefault)
{
    // The default is returned without a lookup, so the result may still name no field of the
    // dataset; code that reads values through it needs its own fallback, as DoubleValue has.
    return HasField(pDataset, strName) ? strName : CString(pszDefault);
}

// The cast gives null when the recordset's dataset is not a vector dataset, so one null check in
// the caller covers both a missing recordset and a wrong kind of dataset.
CDatasetVector* VectorOf(CTvRecordset* pRecordset)
{
    return pRecordset ? dynamic_cast<CDatasetVector*>(pRecordset->GetDataset()) : nullptr;
}

// The dataset types accepted as a source of lines by both CreateRoute methods that fill a route
// dataset.
bool IsLineKind(int nType)
{
    return nType == CElemDatasetInfo::Line || nType == CElemDatasetInfo::Network || nType == CElemDatasetInfo::LineM;
}

// A double field value; the default when the record holds none.
double DoubleValue(CTvRecordset* pRecordset, const CString& strField, double dDefault)
{
    // The default is returned explicitly on failure instead of d, so the result does not depend on
    // what a failed conversion leaves in d.
    COleVariant v;
    double d = dDefault;
    if (!pRecordset->GetFieldValue(strField, v) || !tv::net::ToCost(v, d))
        return dDefault;
    return d;
}

// Opens a dataset and closes it at the end when it was not open before.
class OpenScope {
public:
    // Only a dataset found closed is opened here. One that the caller already had open is left
    // alone and stays open after the scope.
    explicit OpenScope(CTvDataset* pDataset) : m_pDataset(pDataset)
    {
        if (m_pDataset && !m_pDataset->IsOpen()) {
            m_pDataset->Open();
            // The state is read again after Open, so a failed open is neither saved nor closed by
            // the destructor; Ok then reports false.
            m_bOpened = m_pDataset->IsOpen() != 0;
        }
    }
    ~OpenScope()
    {
        if (m_bOpened) {
            m_pDataset->SaveInfo();
            m_pDataset->Close();
        }
    }
    // Not copyable: a copy would carry the same m_bOpened flag and close the dataset a second
    // time.
    OpenScope(const OpenScope&) = delete;
    OpenScope& operator=(const OpenScope&) = delete;
    bool Ok() const { return m_pDataset && m_pDataset->IsOpen(); }

private:
    CTvDataset* m_pDataset;
    // True only when this scope did the opening, and so has to do the closing.
    bool m_bOpened = false;
};

// A recordset handed back to its dataset at the end of the scope.
class Released {
public:
    // Takes the result of a query directly, null included. The dataset must be the one that made
    // the recordset and must outlive this object, since the destructor calls it.
    Released(CDatasetVector* pDataset, CTvRecordset* pRecordset) : m_pDataset(pDataset), m_pRecordset(pRecordset) {}
    ~Released()
    {
        if (m_pRecordset)
            m_pDataset->ReleaseRecordset(m_pRecordset);
    }
    // Not copyable, since two holders would release the same recordset twice.
    Released(const Released&) = delete;
    Released& operator=(const Released&) = delete;
    // Lends the pointer; the recordset still goes back to the dataset at the end of the scope.
    // Null when the query gave none, so callers test it first.
    CTvRecordset* Get() const { return m_pRecordset; }

private:
    CDatasetVector* m_pDataset;
    CTvRecordset* m_pRecordset;
};

// The stored name of the grouping field of the line records when it is an
// Integer or a Long field; "" otherwise.
CString IntegerField(CDatasetVector* pDataset, const CString& strField)
{
    CTvFieldInfo info;
    if (!pDataset || strField.IsEmpty() || !pDataset->GetFieldInfo(strField, info, 4))
        return CString();
    // Returns the name from the field info rather than the caller's spelling, because StoreGroups
    // puts it into query texts. The integer types are required because the filters there are
    // written with %d; any other type gives "", which the callers take as a reason to stop.
    return info.m_nType == dbInteger || info.m_nType == dbLong ? info.m_strName : CString();
}

// The section of a route that the current line record makes: its whole
// line, measured from 0 to the record's length.
CGeoSection LineSection(CTvRecordset* pRecordset, long nRouteID, const CString& strLengthField)
{
    CGeoSection section;
    section.m_nLineID = pRecordset->GetID();
    section.m_nRouteID = nRouteID;
    section.m_dFromMeasure = 0.0;
    // A record without a readable length gets -9999 as its end measure. The section is still
    // added, since its positions 0 to 100 are enough to cut the whole line.
    section.m_dToMeasure = DoubleValue(pRecordset, strLengthField, -9999.0);
    section.m_dFromPos = 0.0;
    section.m_dToPos = 100.0;
    return section;
}

// Whether a route's lines can be taken from its group's records: the route's
// dataset reads its lines by record ID (no edge-ID field) and the group's
// records hold geometries.
bool LinesInGroup(CDatasetVector* pDataset, CTvRecordset* pGroup)
{
    // Without geometries in the group there is nothing to take, and the route has to read its
    // lines itself.
    if (!pDataset || !pGroup->HasGeometry())
        return false;
    const CString strEdge = pDataset->GetFieldNameBySign(CDatasetVector::fsEdgeID);
    // TVID as the edge field means the record ID, in either case of letters. A name that is not a
    // field of the dataset is treated the same way. Any other edge field could hold IDs that
    // differ from the record IDs under which TakeLine files the lines.
    return strEdge.CompareNoCase("TVID") == 0 || !HasField(pDataset, strEdge);
}

// The current record's line into lines, under its record ID. pGeo is the
// reading buffer (deleted by the caller).
void TakeLine(CTvRecordset* pGroup, tv::route::LineMap& lines, CElemGeometry*& pGeo)
{
    // On a failed read pGeo is left as it is: it may still hold a buffer for the next record, and
    // the caller deletes whatever remains after its loop.
    if (!pGroup->GetGeometry(pGeo) || !pGeo)
        return;
    const long nID = pGroup->GetID();
    std::unique_ptr<CGeoLine> pLine = tv::route::AsLine(std::unique_ptr<CElemGeometry>(pGeo));
    // AsLine has taken ownership of the geometry, so the pointer is cleared; otherwise the next
    // read would reuse it and the caller's final delete would free it again.
    pGeo = nullptr;
    if (pLine)
        lines.emplace(nID, std::move(pLine));
}

// The route's line, as CGeoRoute::GetGeoLineM builds it, from the lines of
// its group when they hold every section's line; else the route reads them.
bool JoinedLine(CGeoRoute& route, const tv::route::LineMap& lines, CGeoLineM& line)
{
    CArray<CGeoSection, CGeoSection&> sections;
    bool bAll = true;
    // Stops at the first section whose line is not in the map. The list is then incomplete, but it
    // is not used, because bAll is false.
    for (long i = 0; i < route.GetSectionCount() && bAll; ++i) {
        // A named copy is needed because the array's Add takes a non-const reference, which a
        // temporary cannot bind to.
        CGeoSection s = route.GetSectionAt(i);
        bAll = lines.count(s.m_nLineID) > 0;
        sections.Add(s);
    }
    // A route without sections also goes to GetGeoLineM, so the result for an empty route is
    // decided in one place.
    if (bAll && sections.GetSize() > 0)
        return tv::route::JoinPieces(tv::route::MergeSections(sections), lines, line) != FALSE;
    return route.GetGeoLineM(line) != 0;
}

// The route's line. Where its lines can be taken from the group's records
// (already read), no second query reads them.
bool RouteLine(CGeoRoute& route, CTvRecordset* pGroup, CGeoLineM& line)
{
    // The test uses the route's own dataset, as that decides how the section line IDs are to be
    // read.
    if (!LinesInGroup(route.GetLinearDataset(), pGroup))
        return route.GetGeoLineM(line) != 0;
    tv::route::LineMap lines;
    CElemGeometry* pGeo = nullptr;
    // Walks the group from its first record and leaves it at the end, so a caller that needs the
    // current record must position it again.
    for (pGroup->MoveFirst(); !pGroup->IsEOF(); pGroup->MoveNext())
        TakeLine(pGroup, lines, pGeo);
    delete pGeo;
    return JoinedLine(route, lines, line);
}

}  // namespace

// ---------------------------------------------------------------------------
// Route datasets
// ---------------------------------------------------------------------------
int CTvRouteTools::CreateRoute(CDatasetVector* pRouteDataset, CDatasetVector* pLineDataset, const CString&,
                               const CString& strGroupField, const CString& strRouteIDField,
                               const CString& strLengthField, CGeoRoute::RouteCoordPri nCoordPri, int nFlag, int)
{
    if (!pRouteDataset || !pLineDataset || pRouteDataset->GetType() != CElemDatasetInfo::LineM ||
        !IsLineKind(pLineDataset->GetType()))
        return 0;
    // The order of the locals matters: they are destroyed in reverse, so the recordsets declared
    // further down are released before these scopes close the datasets they came from.
    OpenScope openRoute(pRouteDataset);
    if (!openRoute.Ok() || !pRouteDataset->CanUpdate())
        return 0;
    OpenScope openLines(pLineDataset);
    if (!openLines.Ok())
        return 0;
    const CString strLength = FieldOr(pLineDataset, strLengthField, "TvLength");
    // Not checked against the dataset, unlike the length field, because CreateValidField is called
    // for this name below.
    const CString strRouteID = strRouteIDField.IsEmpty() ? CString("TvRouteID") : strRouteIDField;
    const CString strGroup = IntegerField(pLineDataset, strGroupField);
    if (strGroup.IsEmpty())
        return 0;
    // Done before the route dataset is queried, so that the recordset is opened with the field in
    // place for StoreGroups to fill.
    CTvEngToolKit::CreateValidField(pRouteDataset, strRouteID, dbLong, 4, 0);

    const CTvQueryDef def;
    Released routes(pRouteDataset, pRouteDataset->Query(def));
    if (!routes.Get() || !routes.Get()->CanAppend())
        return 0;
    Released lines(pLineDataset, pLineDataset->Query(def));
    if (!lines.Get())
        return 0;
    return StoreGroups(pRouteDataset, routes.Get(), lines.Get(), strGroup, strRouteID, strLength, nCoordPri, nFlag);
}

int CTvRouteTools::CreateRoute(CDatasetVector* pRouteDataset, CTvRecordset* pLines, const CString&,
                               const CString& strGroupField, const CString& strRouteIDField,
                               const CString& strLengthField, CGeoRoute::RouteCoordPri nCoordPri, int nFlag)
{
    // The line dataset comes from the recordset and is not opened here: the caller's recordset is
    // already in use on it, and it stays the caller's to release.
    CDatasetVector* pLineDataset = VectorOf(pLines);
    if (!pRouteDataset || !pLineDataset || pRouteDataset->GetType() != CElemDatasetInfo::LineM ||
        !IsLineKind(pLineDataset->GetType()))
        return 0;
    OpenScope openRoute(pRouteDataset);
    if (!openRoute.Ok() || !pRouteDataset->CanUpdate())
        return 0;
    const CString strRouteID = strRouteIDField.IsEmpty() ? CString("TvRouteID") : strRouteIDField;
    const CString strGroup = IntegerField(pLineDataset, strGroupField);
    if (strGroup.IsEmpty())
        return 0;
    CTvEngToolKit::CreateValidField(pRouteDataset, strRouteID, dbLong, 4, 0);
    Released routes(pRouteDataset, pRouteDataset->Query(CTvQueryDef()));
    if (!routes.Get() || !routes.Get()->CanAppend())
        return 0;
    // The length field is passed as given; StoreGroups or the single-route CreateRoute replaces an
    // unknown name with TvLength.
    return StoreGroups(pRouteDataset, routes.Get(), pLines, strGroup, strRouteID, strLengthField, nCoordPri, nFlag);
}

int CTvRouteTools::StoreGroups(CDatasetVector* pRouteDataset, CTvRecordset* pRouteRecords, CTvRecordset* pLines,
                               const CString& strGroupField, const CString& strRouteIDField,
                               const CString& strLengthField, CGeoRoute::RouteCoordPri nCoordPri, int nFlag)
{
    CDatasetVector* pLineDataset = VectorOf(pLines);
    // The grouping field (its stored name) goes into the texts as the line
    // dataset's data source writes names (quoted unless plain).
    const CString quoted = tv::QuotedFieldName(pLineDataset, strGroupField);
    // One record per value of the grouping field.
    CTvQueryDef base;
    // Starting from the query behind pLines keeps its filter, so both the grouping and the queries
    // per route cover only the records the caller selected.
    pLines->GetQueryDef(base);
    CTvQueryDef groupDef = base;
    groupDef.m_aFields.RemoveAll();
    groupDef.m_aFields.Add(quoted);
    groupDef.m_lOptions = CTvQueryDef::QueryOptionAttributes;
    groupDef.m_strSort.Format("GROUP BY %s ", static_cast<const char*>(quoted));
    // The IDs are gathered first and the grouping recordset is released at the end of the block,
    // before the queries per route and the writing begin.
    std::vector<long> routeIDs;
    {
        Released groups(pLineDataset, pLineDataset->Query(groupDef));
        if (!groups.Get())
            return 0;
        CTvRecordset* rs = groups.Get();
        // Every group record in turn, to the end (as many as the record
        // count, which is not asked for: an engine may count by running the
        // grouping a second time).
        if (!rs->IsBOF()) {
            for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
                COleVariant v;
                // Records without a route ID belong to no route.
                if (!rs->GetFieldValue(0L, v) || v.vt == VT_EMPTY || v.vt == VT_NULL)
                    continue;
                routeIDs.push_back(static_cast<long>(tv::net::ToID(v)));
            }
        }
    }

    // The routes are written in one transaction when the caller has none.
    tv::WriteTransaction trans(pRouteDataset);
    // Turns 0 once a route gets no line or cannot be stored, while the loop goes on with the
    // remaining routes. A 0 therefore does not mean that nothing was written. With no route IDs at
    // all the result stays 1.
    int nResult = 1;
    for (long nRouteID : routeIDs) {
        CTvQueryDef def = base;
        CString cond;
        // The casts are needed because Format takes variable arguments: %s needs a plain character
        // pointer and %d an int, which long may exceed in size.
        cond.Format("%s = %d", static_cast<const char*>(quoted), static_cast<int>(nRouteID));
        // The brackets keep the caller's filter whole, because And binds tighter than Or. With a
        // base filter A Or B and route 7 on a field named Road, the text is (A Or B) And (Road =
        // 7); without a base filter it is just Road = 7.
        def.m_strFilter = base.m_strFilter.IsEmpty() ? cond : "(" + base.m_strFilter + ") And (" + cond + ")";
        Released group(pLineDataset, pLineDataset->Query(def));
        if (!group.Get())
            continue;
        CTvRecordset* rs = group.Get();
        std::unique_ptr<CGeoRoute> route;
        CGeoLineM line;
        bool bLine = false;
        // Only plain line datasets whose records carry the lines take this path, which reads each
        // record once. The others build the route first and then get the line through RouteLine.
        if (pLineDataset->GetType() == CElemDatasetInfo::Line && LinesInGroup(pLineDataset, rs)) {
            // Line records in one walk: the route's sections as
            // CreateRouteFromLine makes them, and the lines they join.
            const CString strLength = FieldOr(pLineDataset, strLengthField, "TvLength");
            route = std::make_unique<CGeoRoute>(pLineDataset);
            tv::route::LineMap lines;
            CElemGeometry* pGeo = nullptr;
            for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
                // LineSection and TakeLine both read the current record and neither moves the
                // cursor, so the section and its line are sure to share one record ID.
                CGeoSection section = LineSection(rs, nRouteID, strLength);
                route->Add(section);
                TakeLine(rs, lines, pGeo);
            }
            delete pGeo;
            bLine = JoinedLine(*route, lines, line);
        } else {
            // The route returned is owned by the caller, hence the reset into the unique_ptr. A
            // null route leaves bLine false through the short circuit.
            route.reset(CreateRoute(rs, nRouteID, nCoordPri, strGroupField, strLengthField, nFlag, 1));
            bLine = route && RouteLine(*route, rs, line);
        }
        if (!bLine) {
            nResult = 0;
            continue;
        }
        // JoinPieces leaves -9999 as the measure at all vertices, so the measures have to be set
        // before the line is stored.
        line.SetMAsDistance(0.0, 1.0, 1);
        // The steps depend on each other and stop at the first failure: the record is added with
        // its line, then gets its route ID, and Update is called only when both worked.
        if (pRouteRecords->AddNew(&line, 0) < 0 ||
            !pRouteRecords->SetFieldValue(strRouteIDField, COleVariant(nRouteID)) || !pRouteRecords->Update())
            nResult = 0;
    }
    return nResult;
}

// ---------------------------------------------------------------------------
// Single routes
// ---------------------------------------------------------------------------
CGeoRoute* CTvRouteTools::CreateRoute(CTvRecordset* pRecordset, long nRouteID, long nStartNodeID,
                                      const CString& strLineIDField, const CString& strLengthField, int nUnused1,
                                      int nUnused2)
{
    CDatasetVector* pDataset = VectorOf(pRecordset);
    const CString strLineID = FieldOr(pDataset, strLineIDField, "TvID");
    const CString strLength = FieldOr(pDataset, strLengthField, "TvLength");
    // Must come before CreateRouteFromNetwork, which takes the node records from this member and
    // returns null without them. The call also runs pRecordset to its end.
    m_pNodeRecordset = GetConnectedNode(pRecordset);
    return CreateRouteFromNetwork(pRecordset, nRouteID, nStartNodeID, strLineID, strLength, nUnused1, nUnused2);
}

CGeoRoute* CTvRouteTools::CreateRoute(CTvRecordset* pRecordset, long nRouteID, CPoint2D pntStart,
                                      const CString& strLineIDField, const CString& strLengthField, int nUnused1,
                                      int nUnused2)
{
    CDatasetVector* pDataset = VectorOf(pRecordset);
    if (!pDataset || pDataset->GetType() != CElemDatasetInfo::Network)
        return nullptr;
    long nStartNode = 0;
    if (!FindNodeInCorner(pRecordset, pntStart, nStartNode))
        return nullptr;
    return CreateRoute(pRecordset, nRouteID, nStartNode, strLineIDField, strLengthField, nUnused1, nUnused2);
}

CGeoRoute* CTvRouteTools::CreateRoute(CTvRecordset* pRecordset, long nRouteID, CGeoRoute::RouteCoordPri nCoordPri,
                                      const CString& strLineIDField, const CString& strLengthField, int nFlag,
                                      int nUnused)
{
    CDatasetVector* pDataset = VectorOf(pRecordset);
    if (!pDataset)
        return nullptr;
    const CString strLineID = FieldOr(pDataset, strLineIDField, "TvID");
    const CString strLength = FieldOr(pDataset, strLengthField, "TvLength");
    // The type of the dataset picks the way the sections are made; a type outside these cases
    // gives null. A returned route belongs to the caller.
    switch (pDataset->GetType()) {
    case CElemDatasetInfo::Line:
        return CreateRouteFromLine(pRecordset, nRouteID, strLineID, strLength, nCoordPri, nFlag, nUnused);
    case CElemDatasetInfo::Network: {
        long nStartNode = 0;
        if (!FindNodeInCorner(pRecordset, nCoordPri, nStartNode))
            return nullptr;
        return CreateRoute(pRecordset, nRouteID, nStartNode, strLineID, strLength, nFlag, nUnused);
    }
    case CElemDatasetInfo::LineM:
        return CreateRouteFromRoute(pRecordset, nRouteID, strLineID, strLength, nCoordPri, nFlag, nUnused);
    default:
        return nullptr;
    }
}

// Makes one section per record in record order, with no check that the lines touch. A recordset
// without records gives a route without sections, not null. The caller owns the result.
CGeoRoute* CTvRouteTools::CreateRouteFromLine(CTvRecordset* pRecordset, long nRouteID, const CString&,
                                              const CString& strLengthField, CGeoRoute::RouteCoordPri, int, int)
{
    if (!pRecordset)
        return nullptr;
    auto route = std::make_unique<CGeoRoute>(VectorOf(pRecordset));
    for (pRecordset->MoveFirst(); !pRecordset->IsEOF(); pRecordset->MoveNext()) {
        CGeoSection section = LineSection(pRecordset, nRouteID, strLengthField);
        route->Add(section);
    }
    return route.release();
}

// Walks the network breadth first from the start node, adding a section for each arc it reaches
// and measuring it from the node it was reached from. Example: arcs AB of length 10, AC of 4 and
// BC of 3, found in that order from A, give AB 0 to 10, AC 0 to 4 and BC 10 to 13.
CGeoRoute* CTvRouteTools::CreateRouteFromNetwork(CTvRecordset* pRecordset, long nRouteID, long nStartNodeID,
                                                 const CString&, const CString& strLengthField, int, int)
{
    if (!pRecordset || !m_pNodeRecordset)
        return nullptr;
    auto route = std::make_unique<CGeoRoute>(VectorOf(pRecordset));
    // No node records means a route without sections; null is kept for a missing recordset.
    if (m_pNodeRecordset->IsBOF() || m_pNodeRecordset->GetRecordCount() < 1)
        return route.release();

    // Nodes waiting for their turn, each with the measure at which it was reached. A node can wait
    // more than once when several arcs lead to it.
    std::deque<std::pair<long, double>> queue{{nStartNodeID, 0.0}};
    // Keeps an arc from getting a second section when a node that was queued twice has its second
    // turn.
    std::set<long> usedArcs;
    // The measure of each node taken, from its first turn.
    std::map<long, double> visited;
    while (!queue.empty()) {
        const long nNode = queue.front().first;
        double dMeasure = queue.front().second;
        queue.pop_front();
        auto seen = visited.find(nNode);
        // A repeated node keeps its first measure. In the example above C waits with 4 and again
        // with 13; its second turn uses 4.
        if (seen != visited.end())
            dMeasure = seen->second;
        CDWordArray arcs;
        CDWordArray nodes;
        // Mode 3 finds arcs at either end, so the walk ignores their direction. The arcs are
        // collected into arrays first because SeekID below moves the same cursor that the search
        // runs on.
        FindAdjacentElement(pRecordset, nNode, 3, arcs, nodes);
        for (int i = 0; i < arcs.GetSize(); ++i) {
            // The arrays hold unsigned 32-bit values. Going back through int32_t restores negative
            // IDs where long is wider: 4294967295 becomes -1 again.
            const long nArc = static_cast<int32_t>(arcs[i]);
            const long nOther = static_cast<int32_t>(nodes[i]);
            // Skips the arc by which this node was reached, as well as arcs already taken from
            // their other end. This is what brings the walk to an end in a network with loops.
            if (visited.count(nOther))
                continue;
            // Stays 0 when the arc's record is not found or has no readable length; the section
            // then has equal measures at both ends and the walk still goes on.
            double dLength = 0.0;
            if (!usedArcs.count(nArc)) {
                if (pRecordset->SeekID(nArc))
                    dLength = DoubleValue(pRecordset, strLengthField, 0.0);
                CGeoSection section;
                section.m_nLineID = nArc;
                section.m_nRouteID = nRouteID;
                section.m_dFromMeasure = dMeasure;
                section.m_dToMeasure = dMeasure + dLength;
                section.m_dFromPos = 0.0;
                section.m_dToPos = 100.0;
                route->Add(section);
                usedArcs.insert(nArc);
            }
            queue.emplace_back(nOther, dMeasure + dLength);
        }
        // Marked only after all its arcs are handled, so an arc that starts and ends at this node
        // still gets its section. emplace leaves an earlier measure untouched on a repeated turn.
        visited.emplace(nNode, dMeasure);
    }
    return route.release();
}

CTvRecordset* CTvRouteTools::GetConnectedNode(CTvRecordset* pRecordset)
{
    CDatasetVector* pNetwork = VectorOf(pRecordset);
    CDatasetVector* pNodes = pNetwork ? pNetwork->GetNodeDataset() : nullptr;
    if (!pNodes)
        return nullptr;
    // Neighbouring arcs share nodes; the set keeps each ID once for the query below.
    std::set<long> ids;
    for (pRecordset->MoveFirst(); !pRecordset->IsEOF(); pRecordset->MoveNext()) {
        COleVariant v;
        if (pRecordset->GetFieldValue(kFNode, v))
            ids.insert(tv::net::ToID(v));
        if (pRecordset->GetFieldValue(kTNode, v))
            ids.insert(tv::net::ToID(v));
    }
    std::vector<long> list(ids.begin(), ids.end());
    // Opened when needed and left open, since the recordset returned goes on using it.
    if (!pNodes->IsOpen())
        pNodes->Open();
    // Node IDs are values of the node dataset's node-ID field.
    const CString strNodeID = pNodes->GetFieldNameBySign(CDatasetVector::fsNodeID);
    return pNodes->QueryWithIDs(strNodeID, list.data(), static_cast<long>(list.size()), CTvQueryDef::CursorStatic, 0);
}

// Appends to arcIDs the arcs at a node and to nodeIDs, at the same index, the node at the other
// end. Mode 1 takes arcs that start at the node, mode 2 those that end there, mode 3 both. For an
// arc 12 from node 5 to node 9, mode 3 gives node 9 when asked for 5 and node 5 when asked for 9.
int CTvRouteTools::FindAdjacentElement(CTvRecordset* pRecordset, long nNodeID, long nMode, CDWordArray& arcIDs,
                                       CDWordArray& nodeIDs)
{
    if (!pRecordset || nMode < 1 || nMode > 3)
        return 0;
    CDatasetVector* pDataset = VectorOf(pRecordset);
    const CString from = tv::QuotedFieldName(pDataset, kFNode);
    const CString to = tv::QuotedFieldName(pDataset, kTNode);
    CString cond;
    const int node = static_cast<int>(nNodeID);
    if (nMode == 1)
        cond.Format("%s=%d", static_cast<const char*>(from), node);
    else if (nMode == 2)
        cond.Format("%s=%d", static_cast<const char*>(to), node);
    else
        cond.Format("%s=%d or %s=%d", static_cast<const char*>(from), node, static_cast<const char*>(to), node);
    // The arrays are not emptied, so the result compares sizes to tell whether this call added
    // anything.
    const int nBefore = arcIDs.GetSize();
    pRecordset->MoveFirst();
    for (int bFound = pRecordset->FindFirst(cond); bFound; bFound = pRecordset->FindNext(cond)) {
        COleVariant v;
        long nFrom = 0;
        long nTo = 0;
        if (pRecordset->GetFieldValue(kFNode, v))
            nFrom = tv::net::ToID(v);
        if (pRecordset->GetFieldValue(kTNode, v))
            nTo = tv::net::ToID(v);
        // The record ID stands in when the TvID field cannot be read.
        long nArc = pRecordset->GetID();
        if (pRecordset->GetFieldValue(kArcID, v))
            nArc = tv::net::ToID(v);
        arcIDs.Add(static_cast<DWORD>(nArc));
        // The start node is the other end for mode 2, and for mode 3 when the arc ends at the
        // given node; the condition below covers the remaining cases. An arc with both ends at the
        // node gives the node itself.
        long nOther = nFrom;
        if (nMode == 1 || (nMode == 3 && nFrom == nNodeID))
            nOther = nTo;
        nodeIDs.Add(static_cast<DWORD>(nOther));
    }
    return arcIDs.GetSize() > nBefore ? 1 : 0;
}

CGeoRoute* CTvRouteTools::CreateRouteFromRoute(CTvRecordset*, long, const CString&, const CString&,
                                               CGeoRoute::RouteCoordPri, int, int)
{
    return nullptr;
}

int CTvRouteTools::FindNodeInCorner(CTvRecordset*, const CPoint2D&, long&) { return 0; }
int CTvRouteTools::FindNodeInCorner(CTvRecordset*, CGeoRoute::RouteCoordPri, long&) { return 0; }

// ---------------------------------------------------------------------------
// Kept for the interface
// ---------------------------------------------------------------------------
int CTvRouteTools::CalibrateRoute(CDatasetVector*, CDatasetVector*, const CString&, double, int, int) { return 0; }
int CTvRouteTools::MeasureRoute(CDatasetVector*, const CString&, CGeoRoute::RouteCoordPri, int) { return 0; }
int CTvRouteTools::AppendRoute(CDatasetVector*, CTvRecordset*, const CString&, const CString&,
                               CGeoRoute::RouteCoordPri, int)
{
    return 0;
}
int CTvRouteTools::UpdateBy() { return 0; }
int CTvRouteTools::RouteToLine(CDatasetVector*, CDatasetVector*, long) { return 0; }
int CTvRouteTools::CreateEventFromPoint() { return 0; }
int CTvRouteTools::CreateEventFromLine() { return 0; }
int CTvRouteTools::CreateEventFromPolygon() { return 0; }
int CTvRouteTools::GetXYFromPos(CGeoLine*, double, double, CPoint2D&, CPoint2D&) { return 0; }
int CTvRouteTools::GetXYFromPos(CGeoLine*, double, double, CPoint2D&, CPoint2D&, CPoint&) { return 0; }
