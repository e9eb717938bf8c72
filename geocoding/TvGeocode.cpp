// The geocoder's settings, its street-name index and its result lists.
#include "geocoding/TvGeocode.h"

#include "afx/Mbcs.h"
#include "afx/OleVariant.h"
#include "datamodel/TvDataSource.h"
#include "datamodel/TvFieldInfo.h"
#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"
#include "datamodel/TvWriteTransaction.h"
#include "geocoding/TvGeocodeUtil.h"
#include "vector/DatasetVector.h"

using tv::geocode::DatasetOpener;
using tv::geocode::Progress;

namespace {

// The constructor gives each of these names an empty value at the same index, so a link is looked
// up by position in two parallel arrays. BuildIndex asks for STREETNAME, LEFTZONE and RIGHTZONE by
// these spellings.
const char* const kLinkNames[] = {"FROMLEFT", "FROMRIGHT", "TOLEFT",   "TORIGHT",  "PREDIR",   "PRETYPE",
                                  "STREETNAME", "STREETTYPE", "SUFDIR", "LEFTZONE", "RIGHTZONE"};

// A field description of the index dataset.
CTvFieldInfo IndexField(const char* pszName, short nType, long lSize, const char* pszDefault)
{
    CTvFieldInfo info;
    info.m_strName = pszName;
    info.m_nType = nType;
    info.m_lSize = lSize;
    info.m_strDefaultValue = pszDefault;
    info.m_bAllowZeroLength = FALSE;
    return info;
}

}  // namespace

// Fills the link arrays pairwise; the name and value arrays must keep equal length and order,
// since the link methods use an index found in one to address the other.
CTvGeocode::CTvGeocode()
{
    for (const char* name : kLinkNames) {
        m_aLinkNames.Add(name);
        m_aLinkValues.Add(CString());
    }
    for (const char* sep : {"@", "|", "&"})
        m_aSeparators.Add(sep);
    CountMaxAndMinScore();
}

// Frees the result groups and the point records, which this object owns. The reference and index
// datasets are not deleted here.
CTvGeocode::~CTvGeocode()
{
    DeleteMemory();
    RemoveAllPntLoc();
}

BOOL CTvGeocode::IsValid() const
{
    return m_StandardizeAddress.IsValid() && m_pDatasetReference && m_pIndexDt;
}

BOOL CTvGeocode::IsReferenceType() const
{
    if (!m_pDatasetReference)
        return FALSE;
    const CElemDatasetInfo::Type type = m_pDatasetReference->GetType();
    return type == CElemDatasetInfo::Line || type == CElemDatasetInfo::Network || type == CElemDatasetInfo::LineM;
}

// Takes only the three line types that IsReferenceType accepts. A refused dataset leaves the
// earlier reference in place.
BOOL CTvGeocode::SetDatasetReference(CDatasetVector* pDataset)
{
    if (!pDataset)
        return FALSE;
    const CElemDatasetInfo::Type type = pDataset->GetType();
    if (type != CElemDatasetInfo::Line && type != CElemDatasetInfo::Network && type != CElemDatasetInfo::LineM)
        return FALSE;
    m_pDatasetReference = pDataset;
    return TRUE;
}

// Link names match without regard to case, and an unknown name changes nothing. The field name is
// stored unchecked; BuildIndex is where it is looked up in the reference dataset.
BOOL CTvGeocode::SetVariableFieldLink(CString strLink, CString strField)
{
    for (int i = 0; i < m_aLinkNames.GetSize(); ++i) {
        if (m_aLinkNames[i].CompareNoCase(strLink) == 0) {
            m_aLinkValues[i] = strField;
            return TRUE;
        }
    }
    return FALSE;
}

// An unknown link and a link that was never set both give an empty string, so callers cannot tell
// them apart.
CString CTvGeocode::GetVariableFieldLink(CString strLink) const
{
    for (int i = 0; i < m_aLinkNames.GetSize(); ++i)
        if (m_aLinkNames[i].CompareNoCase(strLink) == 0)
            return m_aLinkValues[i];
    return CString();
}

CString CTvGeocode::GetReferenceFieldNameByLink(CString strLink) const
{
    if (strLink.IsEmpty())
        return CString();
    return GetVariableFieldLink(strLink);
}

// Null is accepted and detaches the current index, after which EnsureIndex builds a new one.
BOOL CTvGeocode::SetIndexDt(CDatasetVector* pDataset)
{
    m_pIndexDt = pDataset;
    return TRUE;
}

BOOL CTvGeocode::RemoveIndexDt()
{
    if (!m_pIndexDt || !m_pIndexDt->GetDataSource())
        return FALSE;
    if (!m_pIndexDt->GetDataSource()->DeleteDataset(m_pIndexDt->GetName()))
        return FALSE;
    // Cleared only once the delete has succeeded, so a failed delete leaves the index attached.
    m_pIndexDt = nullptr;
    return TRUE;
}

BOOL CTvGeocode::SetOffset(double dOffset)
{
    m_dOffset = dOffset;
    return TRUE;
}

BOOL CTvGeocode::SetEndOffset(double dOffset)
{
    // Clamps to 0 to 50: 72 becomes 50 and -3 becomes 0. The negated test matters, because a NaN
    // fails every comparison and would slip past a plain "<= 0".
    if (dOffset >= 50)
        dOffset = 50;
    else if (!(dOffset > 0))  // also a NaN
        dOffset = 0;
    m_dEndOffset = dOffset;
    return TRUE;
}

BOOL CTvGeocode::SetMinMatchScore(long lScore)
{
    // Keeps the score within 1 to 99: 100 becomes 99, 0 becomes 1, and 60 stays 60.
    m_lMinMatchScore = lScore >= 100 ? 99 : (lScore <= 0 ? 1 : lScore);
    return TRUE;
}

BOOL CTvGeocode::SetCandidateScore(long lScore)
{
    m_lCandidateScore = lScore >= 100 ? 99 : (lScore <= 0 ? 1 : lScore);
    return TRUE;
}

BOOL CTvGeocode::SetAddressType(long lType)
{
    m_lAddressType = lType;
    return TRUE;
}

// Returns TRUE in every case, so an empty text may mean a null field, an unconvertible value or a
// blank one.
BOOL CTvGeocode::GetValue(const COleVariant& value, CString& strText) const
{
    strText.Empty();
    if (value.vt == VT_EMPTY || value.vt == VT_NULL)
        return TRUE;
    // A value that cannot be made text (binary data) reads as empty.
    if (!tv::VariantToText(value, strText))
        strText.Empty();
    strText.Trim();
    return TRUE;
}

// Reduces a name in place to a phonetic key: its first character and three digits. ROBERT gives R,
// then 1 for B, 6 for R and 3 for T, so R163. An empty name returns FALSE and stays empty. Any
// search by this key must code its names the same way, or it will not find the rows BuildIndex
// wrote.
BOOL CTvGeocode::GetIndexForWord(CString& strName) const
{
    strName.Trim();
    strName.MakeUpper();
    if (strName.IsEmpty())
        return FALSE;
    // The first character stays as it is (a double-byte one whole).
    const char* p = strName.GetString();
    const char* end = p + strName.GetLength();
    const size_t firstLen = tv::CharLen(p, end);
    CString key(p, static_cast<int>(firstLen));

    // The rest: vowels, H, W and Y go; letters become their codes; then
    // only digits stay, and runs of one digit collapse.
    std::string digits;
    // Steps by whole characters, because the second byte of a double-byte character can equal an
    // ASCII letter and would otherwise be coded. Double-byte characters after the first add
    // nothing to the key.
    for (const char* q = p + firstLen; q < end;) {
        const size_t len = tv::CharLen(q, end);
        char code = 0;
        if (len == 1) {
            switch (*q) {
            case 'B': case 'F': case 'P': case 'V': code = '1'; break;
            case 'C': case 'G': case 'J': case 'K': case 'Q': case 'S': case 'X': case 'Z': code = '2'; break;
            case 'D': case 'T': code = '3'; break;
            case 'L': code = '4'; break;
            case 'M': case 'N': code = '5'; break;
            case 'R': code = '6'; break;
            default:
                if (*q >= '0' && *q <= '9')
                    code = *q;
                break;
            }
        }
        // Compares with the last digit kept, not with the neighbouring letter, so skipped letters
        // do not separate equal codes: BANANA has two N's but gives one 5, hence B500. The first
        // character's own code is not compared either, so PF at the start of a name still yields a
        // 1.
        if (code && (digits.empty() || digits.back() != code))
            digits += code;
        q += len;
    }
    // Padding first guarantees that three digits can be taken: "34" becomes "34000" and then
    // "340", while a longer run such as "1234" is cut to "123".
    digits += "000";
    key += CString(digits.substr(0, 3));
    strName = key;
    return TRUE;
}

// ---------------------------------------------------------------------------
// The street-name index
// ---------------------------------------------------------------------------
BOOL CTvGeocode::BuildIndex(CString strName, int bShowProgress)
{
    // One transaction of the data source's own when the caller has none.
    tv::WriteTransaction trans(m_pDatasetReference);
    // Detached before anything can fail and set again only at the very end, so a failed build
    // leaves no index attached and EnsureIndex will try again.
    m_pIndexDt = nullptr;
    if (!m_pDatasetReference)
        return FALSE;
    Progress progress(bShowProgress != 0, 13277, 13278);
    if (strName.IsEmpty())
        strName = "tv_GeoCode_Index";
    CTvDataSource* source = m_pDatasetReference->GetDataSource();
    if (!source)
        return FALSE;
    progress.SetPos(10);
    // From here on strName is the name the data source returned, which the lookup, the creation
    // and the deletion in giveUp all use.
    strName = source->GetUnoccupiedDatasetName(strName, nullptr);

    CDatasetVector* index = dynamic_cast<CDatasetVector*>(source->GetDataset(strName));
    // Remembers who made the dataset, so that giveUp never deletes one that existed before this
    // call.
    const bool bCreated = !index;
    if (bCreated) {
        index = source->CreateDatasetVector(strName, CElemDatasetInfo::Tabular, 0, CRect2D(0, 0, 2000, 2000));
        if (!index)
            return FALSE;
    }

    CTvFieldInfo fields[] = {IndexField("XTVID", dbLong, 4, "0"), IndexField("StreetNameIndex", dbText, 32, ""),
                             IndexField("LeftZipNum", dbText, 32, ""), IndexField("RightZipNum", dbText, 32, "")};
    for (CTvFieldInfo& field : fields)
        if (!index->CreateField(field))
            return FALSE;  // the dataset stays

    index->Open();
    // If the reference cannot be opened, rsRef stays null and the check after giveUp ends the
    // build.
    DatasetOpener reference(m_pDatasetReference);
    CTvQueryDef def;
    def.m_lOptions = CTvQueryDef::QueryOptionAttributes;
    CTvRecordset* rsRef = reference.Ok() ? m_pDatasetReference->Query(def) : nullptr;
    CTvRecordset* rsIndex = index->Query(def);

    // Gives up: releases the recordsets, closes the index and deletes it
    // when this build made it.
    auto giveUp = [&](bool bDelete) {
        // Either query may have failed, hence the null checks. The recordsets are released before
        // the index is closed, and it is closed before it is deleted.
        if (rsRef)
            m_pDatasetReference->ReleaseRecordset(rsRef);
        if (rsIndex)
            index->ReleaseRecordset(rsIndex);
        index->Close();
        if (bDelete && bCreated)
            source->DeleteDataset(strName);
        return FALSE;
    };

    const long n = rsRef ? rsRef->GetRecordCount() : 0;
    // An empty reference is refused, which also keeps n from being zero in the progress division
    // below. An index that already holds rows is refused too, so rows are never added to an
    // earlier build's.
    if (!rsRef || n <= 0 || !rsIndex || rsIndex->GetRecordCount() > 0)
        return giveUp(true);

    // A link counts as set only when it names a field of the reference.
    CString linked[3];
    // The order counts: the row loop reads linked[0] as the street name, linked[1] as the left
    // zone and linked[2] as the right zone.
    const char* const needed[] = {"STREETNAME", "LEFTZONE", "RIGHTZONE"};
    for (int k = 0; k < 3; ++k) {
        linked[k] = GetReferenceFieldNameByLink(needed[k]);
        CTvFieldInfo info;
        if (linked[k].IsEmpty() || !m_pDatasetReference->GetFieldInfo(linked[k], info, 4))
            return giveUp(true);
    }

    progress.SetPos(20);
    // Unlike the other failures after the queries, this one closes the index dataset but does not
    // delete it, even when it was created here.
    if (!m_StandardizeAddress.DicTreeIsValid() && !m_StandardizeAddress.BuildDicTree())
        return giveUp(false);

    long i = 0;
    for (rsRef->MoveFirst(); !rsRef->IsEOF(); ++i) {
        // Maps the rows onto 20 to 100: with n = 400, row 100 gives 20 + 8000 / 400 = 40. Capping
        // i at n holds the position at 100 if the recordset yields more rows than it counted.
        progress.SetPos(static_cast<int>(20 + (80 * (i < n ? i : n)) / n));
        if (rsIndex->AddNew(nullptr, FALSE) < 0)
            return giveUp(true);
        COleVariant id;
        rsRef->GetFieldValue("TvID", id);
        // XTVID carries the reference record's TvID, which ties each index row back to its street
        // segment.
        bool ok = rsIndex->SetFieldValue("XTVID", id) != 0;

        COleVariant value;
        CString text;
        // The variant is reused for the zones below, so a failed read must clear it or the
        // previous field's value would be written in its place.
        if (!rsRef->GetFieldValue(linked[0], value))
            value.Clear();
        GetValue(value, text);
        text.Trim();
        // The key is computed from the text as GetAb leaves it, so these two calls cannot change
        // places. For an empty name GetIndexForWord fails and leaves the text empty, and the row
        // is still written with an empty key.
        m_StandardizeAddress.GetAb(text);
        GetIndexForWord(text);
        // With ok on the right of &&, the field is written even after an earlier failure; the
        // combined result is tested once, before Update.
        ok = rsIndex->SetFieldValue("StreetNameIndex", text) && ok;
        for (int k = 1; k < 3; ++k) {
            if (!rsRef->GetFieldValue(linked[k], value))
                value.Clear();
            GetValue(value, text);
            ok = rsIndex->SetFieldValue(k == 1 ? "LeftZipNum" : "RightZipNum", text) && ok;
        }
        rsRef->MoveNext();
        // An index that lacks a segment would miss it silently.
        if (!ok || !rsIndex->Update())
            return giveUp(true);
    }

    m_pDatasetReference->ReleaseRecordset(rsRef);
    index->ReleaseRecordset(rsIndex);
    index->Close();
    // Attached only after every row was stored. The dataset has been closed by then, so code that
    // reads the index has to open it.
    m_pIndexDt = index;
    return TRUE;
}

// Builds an index only when none is attached, and without showing progress.
BOOL CTvGeocode::EnsureIndex()
{
    return m_pIndexDt || BuildIndex("tv_GeoCode_index", 0);
}

// ---------------------------------------------------------------------------
// Result groups and point records
// ---------------------------------------------------------------------------
CTvGeocode::TvAddressLocationArray* CTvGeocode::GroupAt(long lGroup) const
{
    // The one range check for group numbers; callers turn the null into FALSE or -1.
    if (lGroup < 0 || lGroup >= static_cast<long>(m_groups.size()))
        return nullptr;
    return m_groups[static_cast<size_t>(lGroup)];
}

// Each group is held twice: in m_groups, which gives access by number, and in the pNext chain that
// starts at m_pLocationArrays. Both must be kept in the same order. The new group's number is the
// count less one. The caller gets a pointer it must not delete, valid until DeleteMemory.
BOOL CTvGeocode::AddNewAddressLocationArray(CString strAddress, TvAddressLocationArray*& pGroup)
{
    pGroup = new TvAddressLocationArray;
    pGroup->strAddress = strAddress;
    if (m_groups.empty())
        m_pLocationArrays = pGroup;
    else
        m_groups.back()->pNext = pGroup;
    m_groups.push_back(pGroup);
    m_lLocationArrayCount = static_cast<long>(m_groups.size());
    return TRUE;
}

// Inserts by score and hands the location back for the caller to fill in. Its lScore must not be
// changed afterwards, since the list is not sorted again.
BOOL CTvGeocode::AddNewAddressLocation(long lGroup, long lScore, TvAddressLocation*& pLoc)
{
    pLoc = nullptr;
    TvAddressLocationArray* group = GroupAt(lGroup);
    if (!group)
        return FALSE;
    pLoc = new TvAddressLocation;
    pLoc->lScore = lScore;
    // Before the first location that does not score higher: the newest of
    // equal scores comes first.
    TvAddressLocation** pp = &group->pFirst;
    // Walking the links rather than the nodes lets an insertion at the head work like one further
    // on. With 90, 80, 70 in the list, a new 80 stops at the old 80 and goes in front of it.
    while (*pp && (*pp)->lScore > lScore)
        pp = &(*pp)->pNext;
    pLoc->pNext = *pp;
    *pp = pLoc;
    ++group->lCount;
    return TRUE;
}

void CTvGeocode::DeleteMemory()
{
    for (TvAddressLocationArray* group : m_groups) {
        TvAddressLocation* loc = group->pFirst;
        while (loc) {
            // The successor is read before the delete, because loc cannot be touched afterwards.
            TvAddressLocation* next = loc->pNext;
            delete loc;
            loc = next;
        }
        delete group;
    }
    // The vector, the chain's head and the count are reset together, so a second call, such as the
    // destructor's after RemoveAllCandidate, finds nothing to free.
    m_groups.clear();
    m_pLocationArrays = nullptr;
    m_lLocationArrayCount = 0;
}

BOOL CTvGeocode::RemoveAllCandidate()
{
    DeleteMemory();
    return TRUE;
}

// Returns -1 when the group does not exist, as distinct from 0 for a group without locations.
long CTvGeocode::GetMutchLocationCount(long lGroup) const
{
    const TvAddressLocationArray* group = GroupAt(lGroup);
    return group ? group->lCount : -1;
}

BOOL CTvGeocode::GetLocationInfo(long lGroup, CString& strAddress, CStringArray& aElements) const
{
    const TvAddressLocationArray* group = GroupAt(lGroup);
    if (!group)
        return FALSE;
    strAddress = group->strAddress;
    aElements.Copy(group->aElements);
    return TRUE;
}

// Index 0 is the best score, as the list is kept in descending order. Each call walks from the
// head, so reading a whole group costs quadratic time. On failure the output arguments are left as
// they were.
BOOL CTvGeocode::GetMutchLocation(long lGroup, long lIndex, int& bIntersection, long& lSegmentID, long& lScore,
                                  CPoint2D& pnt, double& dPercentage, long& lSide, long& lFirstSegmentID,
                                  long& lSecondSegmentID) const
{
    const TvAddressLocationArray* group = GroupAt(lGroup);
    if (!group || lIndex < 0 || lIndex >= group->lCount)
        return FALSE;
    const TvAddressLocation* loc = group->pFirst;
    for (long i = 0; i < lIndex && loc; ++i)
        loc = loc->pNext;
    if (!loc)
        return FALSE;
    bIntersection = loc->bIntersection;
    lSegmentID = loc->lSegmentID;
    lScore = loc->lScore;
    pnt = loc->pnt;
    dPercentage = loc->dPercentage;
    lSide = loc->lSide;
    lFirstSegmentID = loc->lFirstSegmentID;
    lSecondSegmentID = loc->lSecondSegmentID;
    return TRUE;
}

BOOL CTvGeocode::AddNewPntLoc(CStringArray& aIDs, CStringArray& aAddresses, CStringArray& aZones,
                              CArray<long, long>& aScores, CArray<double, double>& aDistances)
{
    // Checked before the allocation, so a refused call stores nothing.
    if (aAddresses.GetSize() != aZones.GetSize() || aAddresses.GetSize() != aScores.GetSize())
        return FALSE;
    TvPntLoc* rec = new TvPntLoc;
    rec->aIDs.Copy(aIDs);
    rec->aAddresses.Copy(aAddresses);
    rec->aZones.Copy(aZones);
    rec->aScores.Copy(aScores);
    rec->aDistances.Copy(aDistances);
    // Point records are held like the groups, in a vector and a pNext chain; the vector's last
    // element is the chain's tail, so appending needs no walk.
    if (m_pntLocs.empty())
        m_pPntLocs = rec;
    else
        m_pntLocs.back()->pNext = rec;
    m_pntLocs.push_back(rec);
    m_lPntLocCount = static_cast<long>(m_pntLocs.size());
    return TRUE;
}

// Leaves the result groups alone, just as RemoveAllCandidate leaves the point records.
BOOL CTvGeocode::RemoveAllPntLoc()
{
    for (TvPntLoc* rec : m_pntLocs)
        delete rec;
    m_pntLocs.clear();
    m_pPntLocs = nullptr;
    m_lPntLocCount = 0;
    return TRUE;
}

BOOL CTvGeocode::GetPntLoc(long lIndex, CStringArray& aIDs, CStringArray& aAddresses, CStringArray& aZones,
                           CArray<long, long>& aScores, CArray<double, double>& aDistances) const
{
    if (lIndex < 0 || lIndex >= static_cast<long>(m_pntLocs.size()))
        return FALSE;
    const TvPntLoc* rec = m_pntLocs[static_cast<size_t>(lIndex)];
    const int n = rec->aIDs.GetSize();
    // Position k in each of the five lists describes the same entry, so a record with unequal
    // lengths is not handed out.
    if (rec->aAddresses.GetSize() != n || rec->aZones.GetSize() != n || rec->aScores.GetSize() != n ||
        rec->aDistances.GetSize() != n)
        return FALSE;
    // Appends rather than replaces, unlike GetLocationInfo: successive calls gather several
    // records in the same arrays, and a caller who wants a single record must pass empty ones.
    aIDs.Append(rec->aIDs);
    aAddresses.Append(rec->aAddresses);
    aZones.Append(rec->aZones);
    aScores.Append(rec->aScores);
    aDistances.Append(rec->aDistances);
    return TRUE;
}
