/*
 * Implements the engine-neutral part of a vector dataset: the registry of open recordsets, the
 * info record with its tolerances and bounds, index descriptions, field naming, the event
 * description, the cache list and a few record operations built on Query. The registry owns its
 * recordsets, so whoever gets one gives it back through ReleaseRecordset and does not delete it.
 * Most setters of the info record also raise the modified flag. The record operations open the
 * dataset if needed, describe the records in a CTvQueryDef, work through the recordset that Query
 * returns and then release it. Many remaining methods are fixed answers that do no work.
 */
#include "vector/DatasetVector.h"

#include "datamodel/TvDataSource.h"
#include "datamodel/TvEventProperty.h"
#include "datamodel/TvNameRules.h"
#include "vector/TvVectorWork.h"
#include "tvbase/TvErrorMsg.h"
#include "tvbase/TvLogManage.h"
#include "tvbase/TvToolkit.h"
#include "afx/WinApi.h"

#include <algorithm>
#include <functional>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <ctime>
#include <new>
#include <vector>

IMPLEMENT_DYNAMIC(CDatasetVector, CTvDataset)

CDatasetVector::CDatasetVector() : m_pSpatialIndexInfo(new TvSpatialIndexInfo)
{
    // The default lies at the lower end of the range that GetSpatialIndexInfo accepts, so a new
    // dataset reports an R-tree until SetSpatialIndexInfo replaces the description.
    m_pSpatialIndexInfo->nType = itRTree;
}

CDatasetVector::~CDatasetVector()
{
    delete m_pEventProperty;
    m_pEventProperty = nullptr;
    delete m_pSpatialIndexInfo;
    m_pSpatialIndexInfo = nullptr;
    m_caches.RemoveAll();
    m_indexInfos.RemoveAll();
    m_recordsets.ReleaseAll();
}

// ---------------------------------------------------------------------------
// Recordset registry
// ---------------------------------------------------------------------------
namespace {

// Closes a recordset, clears its holder cell and deletes it.
void CloseAndDelete(CTvRecordset* p)
{
    p->Close();
    // The holder cell is a pointer kept elsewhere that refers to this recordset. It is cleared
    // before the delete, so its owner finds null instead of a dangling pointer.
    if (p->m_ppHolder) {
        *p->m_ppHolder = nullptr;
        p->m_ppHolder = nullptr;
    }
    delete p;
}

}  // namespace

// A null is ignored, but a repeat is not detected. Register a recordset once: ReleaseRecordset
// removes only the first matching entry, and a second one would go on pointing to the deleted
// object.
void CDatasetVector::RegisterRecordset(CTvRecordset* pRecordset)
{
    if (pRecordset)
        m_recordsets.Add(pRecordset);
}

// The pointer is only compared with the registry until a match is found, so one that is not
// registered here is neither closed nor deleted. That case and a null are logged and answered with
// 0.
int CDatasetVector::ReleaseRecordset(CTvRecordset* pRecordset)
{
    if (pRecordset) {
        for (int i = 0; i < m_recordsets.GetSize(); ++i) {
            if (m_recordsets.GetAt(i) == pRecordset) {
                // The entry leaves the registry before the object is deleted, so the list never
                // holds a pointer to a deleted recordset.
                m_recordsets.RemoveAt(i);
                CloseAndDelete(pRecordset);
                return 1;
            }
        }
    }
    TvGetLogManageObj()->StoreItem(13106, TV_LOG_RESOURCE);
    return 0;
}

int CDatasetVector::ReleaseRecordset(long nIndex)
{
    CTvRecordset* p = m_recordsets[nIndex];
    if (!p) {
        TvGetLogManageObj()->StoreItem(13106, TV_LOG_RESOURCE);
        return 0;
    }
    // Later entries move down by one, so a caller that releases several by index should go from
    // the highest to the lowest.
    m_recordsets.RemoveAt(static_cast<int>(nIndex));
    CloseAndDelete(p);
    return 1;
}

void CDatasetVector::ReleaseAllRecordsets()
{
    // Along the chain of next datasets; each one releases its sub-datasets
    // (and their chains). A dataset already visited, through any link, is
    // not visited again, so no cycle of links can recurse without end.
    std::vector<CDatasetVector*> seen;
    // The function object captures itself by reference in order to recurse; this holds because it
    // is only called before this method returns.
    std::function<void(CDatasetVector*)> release = [&seen, &release](CDatasetVector* first) {
        for (CDatasetVector* p = first; p; p = p->m_pNextDataset) {
            // Leaving the whole chain here loses nothing: the walk that first met p also covers
            // what follows it.
            if (std::find(seen.begin(), seen.end(), p) != seen.end())
                return;
            // Marked before the sub-datasets are entered, so a link from them back to p ends at
            // the test above.
            seen.push_back(p);
            p->m_recordsets.ReleaseAll();
            release(p->m_pSubDataset1);
            release(p->m_pSubDataset2);
        }
    };
    release(this);
}

// ---------------------------------------------------------------------------
// Tolerances and the info record
// ---------------------------------------------------------------------------
namespace {
inline bool Storable(double d) { return d >= 0.0; }  // false for NaN too
}  // namespace

// A negative or NaN value is refused: the stored tolerance is answered and the dataset is not
// marked as modified. The other tolerance setters that take a value keep the same rule, so callers
// can compare the result with what they passed.
double CDatasetVector::SetToleranceSmallPolygon(double d)
{
    if (!Storable(d))
        return m_info.GetToleranceSmallPolygon();
    SetModifiedFlag(1);
    return m_info.SetToleranceSmallPolygon(d);
}

double CDatasetVector::SetToleranceDangle(double d)
{
    if (!Storable(d))
        return m_info.GetToleranceDangle();
    SetModifiedFlag(1);
    return m_info.SetToleranceDangle(d);
}

double CDatasetVector::SetToleranceNodeSnap(double d)
{
    if (!Storable(d))
        return m_info.GetToleranceNodeSnap();
    SetModifiedFlag(1);
    return m_info.SetToleranceNodeSnap(d);
}

// There is no separate value for this tolerance; setting it changes the node snap tolerance, and
// the reverse.
double CDatasetVector::SetToleranceExtendDangle(double d) { return SetToleranceNodeSnap(d); }

double CDatasetVector::SetToleranceGrain(double d)
{
    if (!Storable(d))
        return m_info.GetToleranceGrain();
    SetModifiedFlag(1);
    return m_info.SetToleranceGrain(d);
}

double CDatasetVector::SetToleranceFuzzy(double d)
{
    if (!Storable(d))
        return m_info.GetToleranceFuzzy();
    SetModifiedFlag(1);
    return m_info.SetToleranceFuzzy(d);
}

void CDatasetVector::SetToleranceToDefault()
{
    m_info.SetToleranceToDefault();
    SetModifiedFlag(1);
}

void CDatasetVector::EmptyTolerance()
{
    m_info.EmptyTolerance();
    SetModifiedFlag(1);
}

void CDatasetVector::SetStyleFlag(int bStyle)
{
    m_info.SetStyleFlag(bStyle);
    SetModifiedFlag(1);
}

// Records the extent that IsSpatialIndexDirty compares with the dataset's bounds.
void CDatasetVector::SetIndexBounds(CRect2D rc)
{
    m_info.SetIndexedBounds(rc);
    SetModifiedFlag(1);
}

void CDatasetVector::SetMinZ(double dMinZ)
{
    m_info.SetMinZ(dMinZ);
    SetModifiedFlag(1);
}

double CDatasetVector::GetMinZ() { return m_info.GetMinZ(); }

void CDatasetVector::SetMaxZ(double dMaxZ)
{
    m_info.SetMaxZ(dMaxZ);
    SetModifiedFlag(1);
}

double CDatasetVector::GetMaxZ() { return m_info.GetMaxZ(); }

long CDatasetVector::GetDimension()
{
    // A table has a dimension only through its event description: type 1 answers 0 and type 2
    // answers 1. Without a description GetEventType answers -1, which falls to the default.
    if (GetType() == CElemDatasetInfo::Tabular) {
        switch (GetEventType()) {
        case 1: return 0;
        case 2: return 1;
        default: return -1;
        }
    }
    return DimensionOfType(GetType());
}

CRect2D CDatasetVector::GetBounds() { return m_info.GetBounds(); }

void CDatasetVector::SetBoundsPre(CRect2D rc)
{
    // Bounds that are already set win; this method only fills in empty ones.
    if (!GetBounds().IsRectEmpty())
        return;
    // The qualified name runs the base class version even if a derived class overrides SetBounds.
    // The index bounds then get the same rectangle.
    CTvDataset::SetBounds(rc);
    SetIndexBounds(rc);
}

// ---------------------------------------------------------------------------
// Spatial index and attribute indexes
// ---------------------------------------------------------------------------
TvSpatialIndexInfo CDatasetVector::GetSpatialIndexInfo() const
{
    // Works on a copy, so an index type out of range is answered as itNone while the stored
    // description keeps its value.
    TvSpatialIndexInfo info = *m_pSpatialIndexInfo;
    if (info.nType < itRTree || info.nType > itMultiLevelGrid)
        info.nType = itNone;
    return info;
}

void CDatasetVector::SetSpatialIndexInfo(const TvSpatialIndexInfo& info) { *m_pSpatialIndexInfo = info; }

long CDatasetVector::RecommendSpatialIndexLevel()
{
    if (!IsOpen())
        Open();
    const long n = GetObjectCount();
    if (n < 1)
        return 0;
    // One less than the whole part of the base-4 logarithm of the object count, then kept between
    // 2 and 10. For 100000 objects the logarithm is about 8.3, which gives 7; for 10 objects it
    // gives 0, which is raised to 2.
    long level = static_cast<long>(std::trunc(std::log(static_cast<double>(n)) / std::log(4.0))) - 1;
    return std::max(2L, std::min(10L, level));
}

// Names are compared without regard to case. When nothing matches, info keeps what the caller had
// in it.
int CDatasetVector::GetIndexInfo(const CString& strName, CTvIndexInfo& info)
{
    for (int i = 0; i < m_indexInfos.GetSize(); ++i) {
        if (m_indexInfos[i].m_strName.CompareNoCase(strName) == 0) {
            info = m_indexInfos[i];
            return 1;
        }
    }
    return 0;
}

int CDatasetVector::GetIndexInfo(int nIndex, CTvIndexInfo& info)
{
    if (nIndex < 0 || nIndex >= m_indexInfos.GetSize())
        return 0;
    info = m_indexInfos[nIndex];
    return 1;
}

int CDatasetVector::GetIndexInfoByFieldName(CTvIndexInfo& info, const CString& strField)
{
    for (int i = 0; i < m_indexInfos.GetSize(); ++i) {
        const CTvIndexInfo& x = m_indexInfos[i];
        // Only an index over this one field counts; an index over several fields is passed over
        // even if it contains the field.
        if (x.m_aFields.GetSize() == 1 && x.m_aFields[0].CompareNoCase(strField) == 0) {
            info = x;
            return 1;
        }
    }
    return 0;
}

int CDatasetVector::IsSpatialIndexDirty()
{
    if (!HasGeometry())
        return 0;
    // The index counts as dirty when the extent it was recorded for differs from the current
    // bounds. Edits that leave the bounds as they are do not show here.
    return m_info.GetBounds() != m_info.GetIndexedBounds() ? 1 : 0;
}

// Binary search, so aSorted must be in ascending order. Looking for 30 in 10, 20, 30, 40 tries
// index 1, moves low to 2 and answers 2. An empty array starts with high at -1 and answers -1 at
// once; among equal IDs any of their indexes may come back.
long CDatasetVector::TracingSequceID(long lID, CArray<long, long&>& aSorted)
{
    long low = 0, high = aSorted.GetSize() - 1;
    while (low <= high) {
        long mid = (low + high) / 2;
        long v = aSorted[static_cast<int>(mid)];
        if (v == lID)
            return mid;
        if (v < lID)
            low = mid + 1;
        else
            high = mid - 1;
    }
    return -1;
}

// ---------------------------------------------------------------------------
// Field-name rules and roles
// ---------------------------------------------------------------------------
int CDatasetVector::IsAvailableFieldName(const CString& strName)
{
    // A 0 also covers the cases where the name could not be checked, with no data source or no
    // readable field list, so it does not prove that the name is taken.
    if (!m_pDataSource)
        return 0;
    int code = 0;
    if (!m_pDataSource->IsValidFieldOrTableName(strName, code))
        return 0;
    CTvFieldInfos infos;
    if (!GetFieldInfos(infos, FALSE, 4))
        return 0;
    for (int i = 0; i < infos.GetSize(); ++i)
        if (infos[i].m_strName.CompareNoCase(strName) == 0)
            return 0;
    return 1;
}

namespace {

// Compares plain ASCII ranges, so the result does not depend on the locale and bytes outside ASCII
// count as neither letter nor digit.
bool IsAsciiAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Splits a text into its part up to and including its last non-digit and
// the value of its trailing digits (0 when there are none).
void SplitTrailingDigits(const CString& s, CString& strText, long& lValue)
{
    // "Road12" splits into "Road" and 12, and "12" into an empty text and 12. Leading zeros are
    // lost in the value: "A007" gives 7.
    int end = s.GetLength();
    while (end > 0 && IsDigit(s[end - 1]))
        --end;
    strText = s.Left(end);
    const CString digits = s.Mid(end);
    // Long runs of digits saturate rather than overflow.
    lValue = digits.IsEmpty() ? 0 : static_cast<long>(std::min(std::strtod(digits, nullptr), 1e9));
}

// One renaming step of a taken field name; the counter carries over.
CString RenameTakenField(CString name, long& counter)
{
    // Long names are shortened to make room for a number, and then trailing characters other than
    // ASCII letters and digits are dropped, though at least one character is kept.
    if (name.GetLength() > 26) {
        name = CTvToolkit::GetString(name, 26);
        while (name.GetLength() > 1 && !IsAsciiAlnum(name[name.GetLength() - 1]))
            name = name.Left(name.GetLength() - 1);
    }
    // An underscore at the very start does not count as a separator, hence 1 and not 0.
    const int us = name.ReverseFind('_');
    if (us >= 1) {
        CString head = name.Left(us + 1);
        CString text;
        long v = 0;
        SplitTrailingDigits(name.Mid(us + 1), text, v);
        // With the counter at 1, "Name_3" becomes "Name_4" and "Name_ab" becomes "Name_ab2".
        // Taking the larger of counter and old number keeps the numbers rising from one step to
        // the next.
        counter = std::max(counter, v) + 1;
        CString suffix;
        suffix.Format("%s%ld", text.GetString(), counter);
        // The part before the underscore gives way and the suffix stays whole, since the number is
        // what makes the name differ.
        if (head.GetLength() + suffix.GetLength() > 28)
            head = CTvToolkit::GetString(head, std::max(0, 28 - suffix.GetLength()));
        return head + suffix;
    }
    // "Name" with the counter at 1 becomes "Name_1" and the counter goes to 2. If that is taken
    // too, the underscore branch answers "Name_3", so 2 is skipped.
    if (name.IsEmpty() || !IsDigit(name[name.GetLength() - 1])) {
        CString s;
        s.Format("%ld", counter);
        ++counter;
        // The limit is 27 rather than 28 because the underscore is still to be added.
        if (name.GetLength() + s.GetLength() > 27)
            name = CTvToolkit::GetString(name, std::max(0, 27 - s.GetLength()));
        return name + "_" + s;
    }
    CString text;
    long v = 0;
    SplitTrailingDigits(name, text, v);
    // "Road5" with the counter at 1 comes back unchanged, but the counter is now 6, so the
    // caller's next round answers "Road6".
    const long number = std::max(counter, v);
    counter = number + 1;
    CString digits;
    digits.Format("%ld", number);
    if (text.GetLength() + digits.GetLength() > 28)
        text = CTvToolkit::GetString(text, std::max(0, 28 - digits.GetLength()));
    return text + digits;
}

// One repair of a field name that the name rules refuse with a reason code.
CString RepairFieldName(const CString& name, int code)
{
    // Repairs one reason only, and a repair can cause another: a prefix may make the name too
    // long. Callers therefore check again after each step. An unknown code leaves the name as it
    // is.
    switch (code) {
    case CTvDataSource::neEmpty: return CString("NewObject");
    case CTvDataSource::neTooLong: return CTvToolkit::GetString(name, 28);
    case CTvDataSource::neBadCharacter: return tv::ReplaceBadNameCharacters(name);
    case 5:
    case CTvDataSource::neLeadingDigit: return "T_" + name;
    case CTvDataSource::neReserved: return "User_" + name;
    default: return name;
    }
}

}  // namespace

CString tv::ValidFieldName(const CString& strName)
{
    CString name = strName;
    // The bound ends the loop if repairs never satisfy the rules; the name is then answered as it
    // stands after the last step.
    for (int round = 0; round < 64; ++round) {
        const int code = tv::NameRuleCode(name);
        if (code == 0)
            break;
        name = RepairFieldName(name, code);
    }
    return name;
}

CString CDatasetVector::GetUnoccupiedFieldName(const CString& strName, CStringArray* pNames)
{
    CString name = strName;
    // Without a data source the naming rules are skipped and only clashes with taken names are
    // resolved.
    if (m_pDataSource) {
        int code = 0;
        // The check fills in code before the repair reads it, and the round test comes first, so
        // at most 64 repairs are made.
        for (int round = 0; round < 64 && !m_pDataSource->IsValidFieldOrTableName(name, code); ++round)
            name = RepairFieldName(name, code);
    }

    // The caller's names are copied, so the field names added below do not show up in its array.
    // They let it reserve names for fields that do not exist yet.
    CStringArray taken;
    if (pNames)
        taken.Copy(*pNames);
    CTvFieldInfos infos;
    if (GetFieldInfos(infos, FALSE, 4))
        for (int i = 0; i < infos.GetSize(); ++i)
            taken.Add(infos[i].m_strName);

    // Lives across the rounds, so a later renaming continues from the earlier numbers instead of
    // repeating them.
    long counter = 1;
    // Each renaming raises the counter, so the scan comes to a free name; the
    // bound only guards against a list that is not finite in practice.
    for (long round = 0; round < 1000000; ++round) {
        // The whole list is scanned again for each candidate, because a new name may clash with an
        // entry that the old one had already passed.
        bool clash = false;
        for (int i = 0; i < taken.GetSize(); ++i) {
            if (taken[i].CompareNoCase(name) == 0) {
                clash = true;
                break;
            }
        }
        if (!clash)
            return name;
        name = RenameTakenField(name, counter);
    }
    return name;
}

// A sign without a fixed name here answers an empty string, so callers should test for that before
// using it as a field name.
CString CDatasetVector::GetFieldNameBySign(FieldSign nSign)
{
    switch (nSign) {
    case fsNodeID: return CString("TvNodeID");
    case fsFNode: return CString("TvFNode");
    case fsTNode: return CString("TvTNode");
    case fsEdgeID: return CString("TvEdgeID");
    case fsRouteID: return CString("TvRouteID");
    default: return CString();
    }
}

int CDatasetVector::SetFieldSign(const CString&, FieldSign) { return 0; }
CString CDatasetVector::GetGeoColName() const { return CString("TvGeometry"); }
CString CDatasetVector::GetIDColName() const { return CString("TvID"); }

// ---------------------------------------------------------------------------
// Event tables
// ---------------------------------------------------------------------------
const CTvEventProperty& CDatasetVector::GetEventProperty() const
{
    // Callers test GetEventType first; a dataset without a description
    // answers a default one rather than a null reference.
    static const CTvEventProperty kNone;
    return m_pEventProperty ? *m_pEventProperty : kNone;
}

void CDatasetVector::SetEventProperty(const CTvEventProperty& prop)
{
    // The dataset owns its description and copies prop into it, so the caller's object need not
    // outlive the call.
    if (!m_pEventProperty)
        m_pEventProperty = new CTvEventProperty;
    *m_pEventProperty = prop;
}

int CDatasetVector::AddEvent(const CTvEventProperty& prop)
{
    if (m_pEventProperty && !(*m_pEventProperty == prop))
        DeleteEvent();
    // Tested after DeleteEvent, so a pointer cleared there gets a new object. The DeleteEvent
    // below leaves the old object in place, and the assignment then overwrites it.
    if (!m_pEventProperty) {
        // The non-throwing form answers null when memory runs out, so that case can be reported
        // and answered with 0 instead of passing an exception to the caller.
        m_pEventProperty = new (std::nothrow) CTvEventProperty;
        if (!m_pEventProperty) {
            CMemoryException e;
            TvGetErrorMsgObj()->CatchException(&e);
            return 0;
        }
    }
    *m_pEventProperty = prop;
    return 1;
}

int CDatasetVector::DeleteEvent() { return 0; }
int CDatasetVector::IsEventTable() { return m_pEventProperty ? 1 : 0; }
int CDatasetVector::BuildEventGeometry() { return 0; }
int CDatasetVector::SaveEvent() { return 0; }
int CDatasetVector::GetEventType() { return m_pEventProperty ? m_pEventProperty->m_nEventType : -1; }

// ---------------------------------------------------------------------------
// Cache datasets
// ---------------------------------------------------------------------------
namespace {

// The y axis points up, so top is the larger value. Shared edges count as covered: a rectangle
// covers itself.
bool Covers(const CRect2D& r, const CRect2D& q)
{
    return r.left <= q.left && r.top >= q.top && r.right >= q.right && r.bottom <= q.bottom;
}

}  // namespace

CTvDataset* CDatasetVector::BuildCache(const CRect2D&, const CString&) { return nullptr; }

int CDatasetVector::ReleaseCache(const CString& strName)
{
    for (int i = 0; i < m_caches.GetSize(); ++i) {
        tagCacheEntry& e = m_caches[i];
        if (e.strName.CompareNoCase(strName) != 0)
            continue;
        // A cache dataset has a data source of its own, which is closed and deleted as a whole;
        // the dataset is not deleted separately.
        CTvDataSource* pSource = e.pDataset ? e.pDataset->GetDataSource() : nullptr;
        if (pSource) {
            // Copied before the delete, since the connection is reached through the source and the
            // path is still needed afterwards.
            const CString path = pSource->GetDatasourceConnection()->m_strServer;
            pSource->Close();
            delete pSource;
            if (!path.IsEmpty()) {
                // Done only after the source is closed and deleted, so the files are no longer in
                // use by it. Both are named after the server path, with the extension changed.
                DeleteFile(CTvToolkit::ChangeExtName(path, ".qdd"));
                DeleteFile(CTvToolkit::ChangeExtName(path, ".qdb"));
            }
        }
        // The reference e points into the array and must not be used after this.
        m_caches.RemoveAt(i);
        return 1;
    }
    return 0;
}

void CDatasetVector::ReleaseAllCache()
{
    // Runs from the end, so removing an entry does not shift those still to come.
    for (int i = m_caches.GetSize() - 1; i >= 0; --i) {
        if (i >= m_caches.GetSize())
            continue;  // an engine's release may have taken more than one
        // A copy, because ReleaseCache takes its name by reference and removes the entry that
        // holds the string. It works by name, so of two entries with the same name the earlier one
        // goes first.
        const CString name = m_caches[i].strName;
        ReleaseCache(name);
    }
    m_caches.RemoveAll();
}

CString CDatasetVector::GetCache(const CRect2D& rc)
{
    // The first entry that covers the rectangle wins, in list order, even if a later one fits more
    // closely. GetCacheDataset with a rectangle chooses in the same way, so the two agree on an
    // unchanged list.
    for (int i = 0; i < m_caches.GetSize(); ++i)
        if (Covers(m_caches[i].rcBounds, rc))
            return m_caches[i].strName;
    return CString();
}

CTvDataset* CDatasetVector::GetCacheDataset(const CString& strName)
{
    for (int i = 0; i < m_caches.GetSize(); ++i)
        if (m_caches[i].strName.CompareNoCase(strName) == 0)
            return m_caches[i].pDataset;
    return nullptr;
}

CTvDataset* CDatasetVector::GetCacheDataset(const CRect2D& rc)
{
    for (int i = 0; i < m_caches.GetSize(); ++i)
        if (Covers(m_caches[i].rcBounds, rc))
            return m_caches[i].pDataset;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Record maintenance
// ---------------------------------------------------------------------------
int CDatasetVector::DeleteRecords(long* pIDs, int nCount)
{
    if (!pIDs)
        return 0;
    // An empty list is a success with nothing to do, unlike a null pointer, which is refused.
    if (nCount < 1)
        return 1;
    CTvQueryDef def;
    def.m_nQueryType = CTvQueryDef::QueryIDs;
    def.m_nCursorType = CTvQueryDef::CursorDynamic;
    def.m_aIDs.SetSize(nCount);
    for (int i = 0; i < nCount; ++i)
        def.m_aIDs[i] = pIDs[i];
    // Remembered so that both ways out below close the dataset only if it was closed on entry.
    const int wasOpen = IsOpen();
    Open();
    CTvRecordset* rs = Query(def);
    if (!rs) {
        if (!wasOpen)
            Close();
        return 0;
    }
    const int deleted = rs->DeleteAll();
    rs->Close();
    ReleaseRecordset(rs);
    if (!wasOpen)
        Close();
    return deleted ? 1 : 0;
}

int CDatasetVector::RemoveZeroObject()
{
    if (!IsOpen())
        Open();
    CTvQueryDef def;
    def.m_nQueryType = CTvQueryDef::QueryGeneral;
    def.m_nCursorType = CTvQueryDef::CursorDynamic;
    const int type = GetType();
    // Lines are judged by their length and every other type by its area. A value of exactly 0 is
    // included.
    def.m_strFilter = (type == CElemDatasetInfo::Line || type == CElemDatasetInfo::LineM) ? " TvLength <= 0"
                                                                                          : " TvArea <= 0";
    CTvRecordset* rs = Query(def);
    if (!rs)
        return 0;
    const int deleted = rs->DeleteAll();
    rs->Close();
    ReleaseRecordset(rs);
    return deleted ? 1 : 0;
}

int CDatasetVector::GetIDComplementSet(const CDWordArray& aIDs, CDWordArray& aResult)
{
    if (!IsOpen() && !Open())
        return 0;
    CTvQueryDef def;
    def.m_nQueryType = CTvQueryDef::QueryGeneral;
    def.m_lOptions = CTvQueryDef::QueryOptionAttributes;
    def.m_nCursorType = CTvQueryDef::CursorStatic;
    // Without a data source the QDB engine is assumed. The two QDB engines are queried without a
    // field list; for the others only TvID is asked for.
    const CTvDataSourceStorage::Type engine = m_pDataSource ? m_pDataSource->GetEngineType() : CTvDataSourceStorage::ekQDB;
    if (engine != CTvDataSourceStorage::ekQDB && engine != CTvDataSourceStorage::ekQDBEx)
        def.m_aFields.Add(CString("TvID"));
    CTvRecordset* rs = Query(def);
    if (!rs)
        return 0;
    const long n = rs->GetRecordCount();
    if (n <= 0) {
        ReleaseRecordset(rs);
        return 1;
    }
    std::vector<DWORD> mine;
    mine.reserve(static_cast<size_t>(n));
    rs->MoveFirst();
    // Stops at whichever comes first, the reported count or the end of the records, so a count
    // that is too high does no harm.
    for (long i = 0; i < n && !rs->IsEOF(); ++i) {
        // IDs are compared as unsigned 32-bit values, the type of the caller's list: an ID of -1
        // becomes 4294967295.
        mine.push_back(static_cast<DWORD>(rs->GetID()));
        rs->MoveNext();
    }
    ReleaseRecordset(rs);

    // A set difference of two sorted lists: every dataset ID that the list
    // lacks, whatever else (foreign IDs, repeats) the list holds.
    std::vector<DWORD> other(aIDs.begin(), aIDs.end());
    // set_difference needs both inputs sorted in the same order. With 1, 2, 3, 4 in the dataset
    // and 9, 4, 2 in the list, the result is 1, 3.
    std::sort(mine.begin(), mine.end());
    std::sort(other.begin(), other.end());
    std::vector<DWORD> result;
    result.reserve(mine.size());
    std::set_difference(mine.begin(), mine.end(), other.begin(), other.end(), std::back_inserter(result));
    aResult.SetSize(static_cast<int>(result.size()));
    for (size_t i = 0; i < result.size(); ++i)
        aResult[static_cast<int>(i)] = result[i];
    return 1;
}

CTvRecordset* CDatasetVector::GetIDComplementSet(CTvRecordset* pRecordset)
{
    if (!pRecordset)
        return nullptr;
    CDWordArray ids;
    const long n = pRecordset->GetRecordCount();
    // The walk moves the caller's own recordset, which is not put back to its former record.
    pRecordset->MoveFirst();
    for (long i = 0; i < n && !pRecordset->IsEOF(); ++i) {
        ids.Add(static_cast<DWORD>(pRecordset->GetID()));
        pRecordset->MoveNext();
    }
    CDWordArray complement;
    if (!GetIDComplementSet(ids, complement))
        return nullptr;
    CTvQueryDef def;
    // Starts from the definition of the given recordset so that its other settings carry over;
    // only the query type and the ID list are replaced.
    pRecordset->GetQueryDef(def);
    def.m_nQueryType = CTvQueryDef::QueryIDs;
    def.m_aIDs.SetSize(complement.GetSize());
    // Undoes the conversion to DWORD: going through int32_t turns 4294967295 back into -1, also
    // where long has 64 bits and a direct cast would keep the large positive value.
    for (int i = 0; i < complement.GetSize(); ++i)
        def.m_aIDs[i] = static_cast<long>(static_cast<int32_t>(complement[i]));
    return Query(def);
}

// ---------------------------------------------------------------------------
// Base answers
// ---------------------------------------------------------------------------
CTvRecordset* CDatasetVector::QueryWithLibTileID(long, CStringArray&) { return nullptr; }
// The answers in this section do no work: mostly 0 or null, with output arguments left as they
// were unless a method sets them itself.
int CDatasetVector::GetLibTileIDs(CRect2D&, CDWordArray&) { return 0; }
int CDatasetVector::GetLibTileInfo(int, CRect2D&, int&, int&, CString&) { return 0; }
int CDatasetVector::ReloadData() { return 0; }
int CDatasetVector::LoadAttrValues(const CTvFieldInfos&, CArray<long, long>&, int&, unsigned char*, const CString&)
{
    return 0;
}
int CDatasetVector::GetCacheFile(CString&, int) { return 0; }
int CDatasetVector::Draw(CDC*, CTvDrawParamaters*) { return 0; }
int CDatasetVector::ImportFromTxt(CString, CRect2D&, double, CString) { return 0; }
int CDatasetVector::CheckOut() { return 0; }
int CDatasetVector::CheckIn(int) { return 0; }
int CDatasetVector::UndoCheckOut(int) { return 0; }
long CDatasetVector::GetDirtyRecordCount() { return 0; }
int CDatasetVector::StatisticIndex(CTvDataSource*) { return 0; }
int CDatasetVector::LoadRTreeLeafData(unsigned long, unsigned char*&) { return 0; }
int CDatasetVector::ReadRTreeLeaf(unsigned long, const unsigned char*& pData, unsigned long& nSize)
{
    // Both outputs are cleared, so a caller that ignores the 0 finds a null block of size 0 rather
    // than leftover values.
    pData = nullptr;
    nSize = 0;
    return 0;
}
int CDatasetVector::StoreRTreeLeaf(unsigned long, unsigned long, const unsigned char*) { return 0; }
int CDatasetVector::StoreRTreeTrunk(unsigned long, const unsigned char*) { return 0; }
int CDatasetVector::CreateIndex(const CString&, const CString&) { return 0; }
int CDatasetVector::DropIndex(const CString&) { return 0; }
int CDatasetVector::QueryRottenData(CArray<long, long>&) { return 0; }
CTvRecordset* CDatasetVector::QueryWithIDs(CString, long*, long, long, long) { return nullptr; }
int CDatasetVector::SetFieldInfo(long, CTvFieldInfo&) { return 0; }
int CDatasetVector::SetFieldInfo(const CString&, CTvFieldInfo&) { return 0; }
// Answers success, unlike its neighbors: the list in m_indexInfos simply stays as it is.
int CDatasetVector::RefreshIndexInfos() { return 1; }
CTvRecordset* CDatasetVector::QueryMetaData(const CTvQueryDef&) { return nullptr; }
int CDatasetVector::ImportMetaData(const CString&) { return 0; }
int CDatasetVector::ExportMetaData2XML(const CString&) { return 0; }
long CDatasetVector::AddMetadataDesc(long, CString, CString) { return 0; }
int CDatasetVector::GetMetadataDesc(long, long&, CString&, CString&) { return 0; }
// Failure is -1 here and not 0, so a caller must not test the result merely for being nonzero.
int CDatasetVector::CalculateUniqueValues(const CString&, CArray<COleVariant, COleVariant&>&) { return -1; }
int CDatasetVector::ComputeRecCount() { return 0; }

int CDatasetVector::SetMaxGeoSize(int nSize)
{
    m_lMaxGeoSize = nSize;
    return 1;
}

// Answers the next ID kept in the info record; no records are searched for the highest ID in use.
long CDatasetVector::GetMaxID() { return m_info.GetNextID(); }
int CDatasetVector::RefreshInfo() { return 0; }
// The cast selects the time_t constructor, so the answer is the start of 1970 and not an invalid
// date.
COleDateTime CDatasetVector::GetRegistSequenceTime() { return COleDateTime(static_cast<time_t>(0)); }
COleDateTime CDatasetVector::GetLUSequenceTime() { return COleDateTime(static_cast<time_t>(0)); }
long CDatasetVector::GetLTID() { return 0; }
int CDatasetVector::ExportSequenceToQdb(COleDateTime, CString) { return 0; }
int CDatasetVector::CreateTag(TV_DATASET_TAG&) { return 0; }
int CDatasetVector::DeleteTag(CString&) { return 0; }
int CDatasetVector::ModifyTag(TV_DATASET_TAG&) { return 0; }
int CDatasetVector::GetTags(CArray<TV_DATASET_TAG, TV_DATASET_TAG>&) { return 0; }
CTvSequence* CDatasetVector::GetSequence() { return nullptr; }
int CDatasetVector::DigIn(CString&, CTvDataSource*) { return 0; }
int CDatasetVector::DigOut(CTvQueryDef&, CString, CTvDataSource*) { return 0; }
int CDatasetVector::ClipOut(CTvQueryDef&, CString, CTvDataSource*) { return 0; }
CDatasetVector* CDatasetVector::GetParentDataset() { return nullptr; }
int CDatasetVector::Buffer() { return 0; }
long CDatasetVector::GetDtRole() { return 0; }
int CDatasetVector::QueryIDsByGeometry(const CElemGeometry*, double, CArray<long, long&>&, CArray<long, long&>&,
                                       CArray<long, long&>&, int)
{
    return 0;
}
// Derived from the table name alone: "Roads" gives "Lib_Roads", whether or not such a dataset
// exists.
CString CDatasetVector::GetMiniatureDtName() { return CString("Lib_") + m_strTableName; }
