/*
 * Classifies field descriptions as system, geometry or read-only fields by comparing their names
 * with fixed tables, and tidies lists of them. A mark can override the name in the system test,
 * and a flag can forbid updating before any name is looked at. The list methods work in place on
 * the array of values: one drops system fields, another shortens and numbers names. Renaming goes
 * from front to back and compares each name only with those before it, so earlier names are final
 * when a later one is judged.
 */
#include "datamodel/TvFieldInfo.h"

#include "afx/Mbcs.h"

#include <climits>

const char* const CTvFieldInfo::s_systemFieldNames[] = {
    "TvID",          "TvKey",          "TvLTKey",         "TvRBKey",         "TvGeoPos",
    "TvGeometry",    "TvGeoType",      "TvSdriW",         "TvSdriN",         "TvSdriE",
    "TvSdriS",       "TvGranule",      "TvSdriT",         "TvSdriB",         "TvSdriI",
    "TvNodeID",      "TvFNode",        "TvTNode",         "TvX",             "TvY",
    "TvZ",           "TvLength",       "TvArea",          "TvPerimeter",     "TvAspect",
    "TvSlope",       "TvTopoError",    "TvRouteID",       "TvUserRouteID",   "TvEdgeID",
    "TvFromMeasure", "TvToMeasure",    "TvFromPos",       "TvToPos",         "TvTopoLPolygon",
    "TvTopoRPolygon", "TvResistanceA", "TvResistanceB",   "TvSequenceStart", "TvSequenceEnd",
    "TvSequenceState", "TvSequenceOrgID", "TvLibTileID",
};
const int CTvFieldInfo::s_systemFieldCount =
    static_cast<int>(sizeof(s_systemFieldNames) / sizeof(s_systemFieldNames[0]));

// Not a subset of the system names: TvCheckedUserID and TvEditState stand only here, while system
// fields such as TvX or TvNodeID are missing and so stay updatable by name.
const char* const CTvFieldInfo::s_readOnlyFieldNames[] = {
    "TvID",      "TvKey",           "TvGeometry",    "TvGeoType",       "TvSdriW",
    "TvSdriN",   "TvSdriE",         "TvSdriS",       "TvGranule",       "TvCheckedUserID",
    "TvEditState", "TvLength",      "TvArea",        "TvPerimeter",     "TvSequenceStart",
    "TvSequenceEnd", "TvSequenceState", "TvSequenceOrgID",
};
const int CTvFieldInfo::s_readOnlyFieldCount =
    static_cast<int>(sizeof(s_readOnlyFieldNames) / sizeof(s_readOnlyFieldNames[0]));

namespace {

bool IsOneOf(const CString& name, const char* const* names, int count)
{
    for (int i = 0; i < count; ++i)
        if (name.CompareNoCase(names[i]) == 0)
            return true;
    return false;
}

// The first nMax bytes of s, one byte less when the cut would split a
// double-byte character: a shortened name never ends in half a character.
CString CutToBytes(const CString& s, int nMax)
{
    if (s.GetLength() <= nMax)
        return s;
    const char* p = s.GetString();
    const char* end = p + s.GetLength();
    int n = 0;
    while (p + n < end) {
        // Steps by whole characters: with nMax 28, 27 single bytes and then a double-byte
        // character, the sum 27 + 2 exceeds 28 and the cut falls at 27.
        int len = static_cast<int>(tv::CharLen(p + n, end));
        if (n + len > nMax)
            break;
        n += len;
    }
    return s.Left(n);
}

// The decimal number that the leading digits of s spell, 0 when there are
// none; saturates instead of overflowing.
long long LeadingNumber(const CString& s)
{
    long long v = 0;
    for (int i = 0; i < s.GetLength(); ++i) {
        char c = s.GetAt(i);
        if (c < '0' || c > '9')
            break;
        // Digits past this bound are dropped. The result stays below about half of LLONG_MAX, so
        // the caller can still add 1 and count on without overflow.
        if (v < LLONG_MAX / 20)
            v = v * 10 + (c - '0');
    }
    return v;
}

bool NameTakenBefore(const CTvFieldInfos& infos, int nBefore, const CString& name)
{
    for (int j = 0; j < nBefore; ++j)
        if (infos.GetAt(j).m_strName.CompareNoCase(name) == 0)
            return true;
    return false;
}

CString Numbered(const CString& base, long long n)
{
    CString s;
    s.Format("%s_%lld", base.GetString(), n);
    return s;
}

}  // namespace

// ---------------------------------------------------------------------------
// CTvFieldInfo
// ---------------------------------------------------------------------------

CTvFieldInfo::CTvFieldInfo()
{
    m_bAllowZeroLength = TRUE;
}

CTvFieldInfo::CTvFieldInfo(const CDaoFieldInfo& info) : CTvFieldInfo()
{
    *this = info;
}

CTvFieldInfo& CTvFieldInfo::operator=(const CDaoFieldInfo& info)
{
    // When info is this object's own DAO part the copy is skipped, but the engine members below
    // are reset all the same.
    if (static_cast<const CDaoFieldInfo*>(this) != &info)
        static_cast<CDaoFieldInfo&>(*this) = info;
    m_nSystemMark = 0;
    m_nEngineValue1 = 0;
    m_nEngineValue2 = 18;
    m_strEngineText1.Empty();
    return *this;
}

int CTvFieldInfo::IsTypeEqual(const CTvFieldInfo& other) const
{
    if (m_strName.CompareNoCase(other.m_strName) != 0 || m_nType != other.m_nType)
        return 0;
    // For the other types the size is ignored: two dbDouble fields with sizes 0 and 8 count as
    // equal.
    if (m_nType == dbText || m_nType == dbMemo || m_nType == dbTextEx)
        return m_lSize == other.m_lSize ? 1 : 0;
    return 1;
}

int CTvFieldInfo::IsSystemField() const
{
    if (m_nSystemMark == 1)
        return 1;
    if (m_nSystemMark == -1)
        return 0;
    CString name = m_strName;
    // "Roads.TvID" is tested as "TvID". A dot in first position has no table name before it and is
    // left in place.
    int dot = name.Find('.');
    if (dot > 0)
        name = name.Mid(dot + 1);
    return IsOneOf(name, s_systemFieldNames, s_systemFieldCount) ? 1 : 0;
}

int CTvFieldInfo::IsGeoField() const
{
    static const char* const prefixes[] = {"TVGEOMETRY", "TVX", "TVY", "TVZ"};
    CString name = m_strName;
    name.MakeUpper();
    for (const char* prefix : prefixes) {
        if (name.Find(prefix) == 0)
            return 1;
        CString dotted = CString(".") + prefix;
        // The search starts at 1, so a dot that opens the name does not count. "Roads.TvX" becomes
        // "ROADS.TVX" and matches ".TVX" at position 5.
        if (name.Find(dotted, 1) > 0)
            return 1;
    }
    return 0;
}

int CTvFieldInfo::CanUpdate() const
{
    if (!m_bUpdatable)
        return 0;
    return IsOneOf(m_strName, s_readOnlyFieldNames, s_readOnlyFieldCount) ? 0 : 1;
}

// ---------------------------------------------------------------------------
// CTvFieldInfos
// ---------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CTvFieldInfos, CObject)

int CTvFieldInfos::AddField(CString strName, short nType, long lSize, long lAttributes, BOOL bRequired,
                            BOOL bAllowZeroLength, CString strDefaultValue)
{
    CTvFieldInfo info;
    info.m_strName = strName;
    info.m_nType = nType;
    info.m_lSize = lSize;
    info.m_lAttributes = lAttributes;
    info.m_bRequired = bRequired;
    info.m_bAllowZeroLength = bAllowZeroLength;
    info.m_strDefaultValue = strDefaultValue;
    return Add(info);
}

long CTvFieldInfos::RemoveSystemFileds()
{
    long removed = 0;
    // Runs from the end, because RemoveAt moves later elements down and a forward loop would skip
    // the one that follows each removal.
    for (int i = GetSize() - 1; i >= 0; --i) {
        if (GetAt(i).IsSystemField()) {
            RemoveAt(i);
            ++removed;
        }
    }
    return removed;
}

int CTvFieldInfos::AdjustFieldNames()
{
    // Once a name has changed, every later element is written back, so that
    // the foreign-name repair reaches the array from that element onwards.
    bool changed = false;
    for (int i = 0; i < GetSize(); ++i) {
        // A copy: changes to info and name reach the array only through SetAt below.
        CTvFieldInfo info = GetAt(i);
        CString name = info.m_strName;
        if (name.GetLength() > 30) {
            name = CutToBytes(name, 28);
            changed = true;
        }
        // Tested after shortening, since two long names that differ only in their tails can become
        // equal through the cut.
        if (NameTakenBefore(*this, i, name)) {
            changed = true;
            // Leaves two bytes for a suffix such as "_1" within the 28.
            name = CutToBytes(name, 26);
            long long counter = 1;
            int underscore = name.ReverseFind('_');
            // An existing number is continued instead of getting a second suffix: a repeated
            // "Road_3" gives base "Road" and counter 4. Without a positive number after the last
            // underscore the whole name is the base, so "Road_0" becomes "Road_0_1", as does a
            // name whose only underscore comes first.
            if (underscore > 0) {
                long long n = LeadingNumber(name.Mid(underscore + 1));
                if (n > 0) {
                    counter = n + 1;
                    name = name.Left(underscore);
                }
            }
            CString candidate = Numbered(name, counter++);
            // Ends after at most i further tries, as each candidate differs from the last and only
            // i names stand before this one. The list Road, Road, Road_1 becomes Road, Road_1,
            // Road_2: the third name collides with the new second one and counts on from it.
            while (NameTakenBefore(*this, i, candidate))
                candidate = Numbered(name, counter++);
            name = candidate;
        }
        if (info.m_strForeignName.GetLength() > 28)
            info.m_strForeignName = name;
        if (changed) {
            info.m_strName = name;
            SetAt(i, info);
        }
    }
    return changed ? 1 : 0;
}

CString CTvFieldInfos::ToXML() const
{
    return CString();
}
