/*
 * Keeps an in-memory index from the words of text fields to the records that hold them. A load
 * strips the spaces from a field value, has it cut into words joined by "*", and files each word
 * in a slot chosen by its leading bytes, with a posting of dataset index and record ID. The values
 * themselves go to m_aAddresses, which must be sorted by ID before FindMapAdress searches it, so
 * the loads end with SortAddresses. A dataset index is a position in m_aDatasets, and
 * m_aFieldNames and m_aRecordCounts run parallel to it. The dictionary steers the cuts, so it is
 * filled before the data are loaded.
 */
#include "geocoding/TvAddressData.h"

#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"
#include "geocoding/TvChineseUtil.h"
#include "vector/DatasetVector.h"

#include <algorithm>
#include <climits>
#include <cstring>

using tv::cn::Byte;

namespace {

// Slots below this number belong to words led by a byte from 0xB0 to 0xF7, and m_aCharEntry has
// one pointer for each. The slots from here up are shared groups, such as 6768 for words that
// begin with a single-byte character.
constexpr long kFirstClassSlot = 6768;
constexpr long kOtherSlot = 6773;

bool IsIndexDelimiter(unsigned char c)
{
    switch (c) {
    case '"': case '!': case ',': case '.': case '?': case '(': case ')':
    case '[': case ']': case '{': case '}': case '+': case '=': case '\0':
        return true;
    default:
        return false;
    }
}

// The slot of a word of n bytes (n may be 0).
long SlotOfWord(const char* p, size_t n)
{
    // A missing byte counts as 0, so an empty word is taken for the delimiter '\0' and gives 6772.
    // For "A1" the first byte is 0x41, below 0x80 and no delimiter, which gives 6768 whatever
    // follows.
    const unsigned char b1 = n > 0 ? Byte(p, 0) : 0;
    const unsigned char b2 = n > 1 ? Byte(p, 1) : 0;
    if (b1 < 0x80)
        return IsIndexDelimiter(b1) ? 6772 : 6768;
    if (b1 == 0xA3) {
        // After the lead byte 0xA3 these two ranges are the full-width capital and small letters;
        // 0xB0 to 0xB9 below are the full-width digits.
        if ((b2 >= 0xC1 && b2 <= 0xDA) || (b2 >= 0xE1 && b2 <= 0xFA))
            return 6769;
        if (b2 >= 0xB0 && b2 <= 0xB9)
            return 6770;
        return 6772;
    }
    if (b1 == 0xA2)
        return 6771;
    if (b1 == 0xA1)
        return 6772;
    if (b1 >= 0xB0 && b1 <= 0xF7)
        return tv::cn::SlotOf(b1, b2);
    return kOtherSlot;
}

// The slot a word is filed under: numbers outside the index go to 6773.
long FiledSlot(const char* p, size_t n)
{
    // Load and FindWordIDs must both number a word through this function; if one of them used
    // SlotOfWord directly, a word with a number out of range would be filed in one place and
    // sought in another.
    long slot = SlotOfWord(p, n);
    return slot < 0 || slot >= CTvAddressData::SlotCount ? kOtherSlot : slot;
}

// A query of every record's attributes, in TvID order when bSorted.
CTvQueryDef AttributeQuery(bool bSorted)
{
    CTvQueryDef def;
    def.m_lOptions = CTvQueryDef::QueryOptionAttributes;
    // The loads that replace the index ask for this order; the appends do not, and leave the
    // ordering to SortAddresses.
    if (bSorted)
        def.m_strSort = " Order By TvID ";
    return def;
}


}  // namespace

// The maximum-matching segmenter gets the dictionary here, while m_MPWordSeg, which CHAdressSeg
// and CHAdressAtomSeg use, gets it when a dictionary load or AddDtWordToDict succeeds.
CTvAddressData::CTvAddressData()
    : m_pWordIndex(new tagChWordSlot[SlotCount]),
      m_aSlotCache(SlotCount),
      m_aSlotCached(SlotCount, false),
      m_aCharEntry(kFirstClassSlot, nullptr)
{
    m_MMWordSeg.SetDict(&m_Dict);
}

CTvAddressData::~CTvAddressData() = default;

// ---------------------------------------------------------------------------
// Dictionary and text
// ---------------------------------------------------------------------------
int CTvAddressData::LoadDict(const char* pszFile, int bFixedFreq)
{
    int ok = m_Dict.Load(pszFile, bFixedFreq, 1);
    if (ok)
        m_MPWordSeg.SetDict(&m_Dict);
    return ok;
}

int CTvAddressData::LoadNotWithFreq(const char* pszFile, int bShowProgress)
{
    int ok = m_Dict.LoadNotWithFreq(pszFile, bShowProgress);
    if (ok)
        m_MPWordSeg.SetDict(&m_Dict);
    return ok;
}

long CTvAddressData::DictGetWordFre(const char* pszWord) { return m_Dict.GetFreq(pszWord); }

// Feeds the values of a dataset's text fields to the dictionary as words, each with nFreq. Names
// that are unknown or not of type dbText are passed over, so the result is 1 even when no field
// qualifies; 0 means no names, no dataset, or one that could not be opened or queried.
int CTvAddressData::AddDtWordToDict(CDatasetVector* pDataset, CStringArray& aFieldNames, long nFreq)
{
    if (aFieldNames.IsEmpty() || !pDataset)
        return 0;
    tv::cn::OpenGuard open(pDataset);
    if (!open.IsOpen())
        return 0;
    // The text fields among the names, examined from the last to the first.
    CStringArray fields;
    for (int i = aFieldNames.GetSize() - 1; i >= 0; --i) {
        CTvFieldInfo info;
        if (pDataset->GetFieldInfo(aFieldNames[i], info, 4) && info.m_nType == dbText)
            fields.Add(aFieldNames[i]);
    }
    CTvRecordset* rs = pDataset->Query(AttributeQuery(false));
    if (!rs)
        return 0;
    tv::cn::Progress progress(true, 0, 13282, 13283);
    const long total = rs->GetRecordCount();
    long k = 0;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext(), ++k) {
        // A recordset may yield more records than it reports.
        progress.SetPos(100L * k / std::max(total, k + 1));
        for (int f = 0; f < fields.GetSize(); ++f) {
            COleVariant value;
            if (!rs->GetFieldValue(fields[f], value))
                continue;
            CString text = tv::cn::ValueText(value);
            text.Trim(' ');
            if (!text.IsEmpty())
                m_Dict.AddItemIncreasingFreq(text.GetString(), nFreq);
        }
    }
    pDataset->ReleaseRecordset(rs);
    m_MPWordSeg.SetDict(&m_Dict);
    return 1;
}

// Gives the raw number, without the redirection of FiledSlot, so it can lie outside the index;
// check its range before using it as a slot. Null is treated as an empty word.
long CTvAddressData::GetCharPos(const char* pszWord)
{
    if (!pszWord)
        return SlotOfWord("", 0);
    return SlotOfWord(pszWord, std::strlen(pszWord));
}

// Pairs of spaces are removed, not reduced to one: inside the text a run of two or four spaces
// vanishes, and a run of three leaves one. The loop ends with the first pass that leaves the
// length unchanged.
int CTvAddressData::PreStand(CString& strAddress)
{
    strAddress.Trim(' ');
    int before;
    do {
        before = strAddress.GetLength();
        strAddress.Replace("  ", "");
    } while (strAddress.GetLength() != before);
    strAddress.MakeUpper();
    return 1;
}

// Trims the caller's strCut as well as splitting it. "*A*B*" gives "A" and "B", "A**B" gives an
// empty piece between the two, and an empty text gives one empty piece.
int CTvAddressData::GetAdressSeg(CString& strCut, CStringArray& aPieces)
{
    aPieces.RemoveAll();
    strCut.Trim('*');
    const std::string& s = strCut.Str();
    size_t pos = 0;
    for (;;) {
        size_t star = s.find('*', pos);
        if (star == std::string::npos) {
            aPieces.Add(CString(s.substr(pos)));
            break;
        }
        aPieces.Add(CString(s.substr(pos, star - pos)));
        pos = star + 1;
    }
    return 1;
}

CString CTvAddressData::CHAdressSeg(const CString& strText) { return m_MPWordSeg.SegmentSentenceMP(strText); }

CString CTvAddressData::CHAdressAtomSeg(const CString& strText) { return m_MPWordSeg.AtomSegment(strText); }

int CTvAddressData::IsChAdressSegSucess(const CString& strText)
{
    CString cut;
    return IsChAdressSegSucess(strText, cut);
}

int CTvAddressData::IsChAdressSegSucess(const CString& strText, CString& strCut)
{
    strCut = CHAdressSeg(strText);
    const long L = strText.GetLength();
    const long C = strCut.GetLength();
    // Tells whether the cut joined at least two characters into a word. A text of two-byte
    // characters cut into single ones gains L / 2 - 1 separators, which is the limit here: for 8
    // bytes that is 8 + 3 = 11, so a cut of 11 bytes gives 0 and one of 10 gives 1. strCut holds
    // the cut in both cases.
    return C < L + (L - 2) / 2 ? 1 : 0;
}

int CTvAddressData::IsSetValid() { return m_aFieldNames.IsEmpty() ? 0 : 1; }

// ---------------------------------------------------------------------------
// The word index
// ---------------------------------------------------------------------------
void CTvAddressData::ChangedIndex()
{
    // Swapping with an empty vector gives the memory back, which clear() would not do. The flags
    // must fall together with the lists, or SlotPostings would hand out an emptied list as the
    // slot's postings.
    std::fill(m_aSlotCached.begin(), m_aSlotCached.end(), false);
    for (auto& v : m_aSlotCache)
        std::vector<CHtagAddressDataID>().swap(v);
}

// Empties the words, the postings and the addresses. The datasets, field names and record counts
// stay, so a load that starts afresh clears those itself.
void CTvAddressData::ClearIndex()
{
    for (long s = 0; s < SlotCount; ++s)
        m_pWordIndex[s].aWordItems.clear();
    // These pointers lead into the word maps just cleared, so they must be reset before the next
    // Load follows one.
    std::fill(m_aCharEntry.begin(), m_aCharEntry.end(), nullptr);
    m_aAddresses.clear();
    ChangedIndex();
}

// Adds one occurrence of a word. Both IDs must fit the 32-bit fields of a posting and the word
// must not be empty, or nothing is stored and the result is 0. A word that occurs twice in a
// record gets two postings.
int CTvAddressData::Load(long nLayerID, long nID, const char* pWord, size_t nWord)
{
    if (nLayerID < 0 || nID < 0 || nWord == 0 || nLayerID > INT32_MAX || nID > INT32_MAX)
        return 0;
    const long slot = FiledSlot(pWord, nWord);
    // A slot's own character is found without hashing.
    const bool own = nWord == 2 && slot < kFirstClassSlot && Byte(pWord, 0) == tv::cn::SlotLead(slot) &&
                     Byte(pWord, 1) == tv::cn::SlotTrail(slot);
    ChtagWordItem* pItem = own ? m_aCharEntry[static_cast<size_t>(slot)] : nullptr;
    if (!pItem) {
        // A key buffer of the thread's: looking up a word indexed before
        // makes no allocation.
        static thread_local std::string key;
        key.assign(pWord, nWord);
        auto& words = m_pWordIndex[slot].aWordItems;
        auto it = words.find(key);
        if (it == words.end())
            it = words.emplace(key, ChtagWordItem()).first;
        pItem = &it->second;
        // The pointer may be kept because the map's elements do not move when it grows; it lasts
        // until ClearIndex.
        if (own)
            m_aCharEntry[static_cast<size_t>(slot)] = pItem;
    }
    ChtagWordItem& item = *pItem;
    item.nLength = static_cast<long>(nWord);
    ++item.nCount;
    item.aIDs.emplace_back(static_cast<int32_t>(nLayerID), static_cast<int32_t>(nID));
    // The new posting makes the merged list of this slot stale. Only this slot is dropped, and
    // SlotPostings rebuilds it on the next request.
    if (m_aSlotCached[static_cast<size_t>(slot)]) {
        m_aSlotCached[static_cast<size_t>(slot)] = false;
        std::vector<CHtagAddressDataID>().swap(m_aSlotCache[static_cast<size_t>(slot)]);
    }
    return 1;
}

int CTvAddressData::Load(long nLayerID, long nID, CStringArray& aPieces)
{
    // Stops at the first piece that Load refuses, such as an empty one; the pieces before it stay
    // in the index.
    for (int i = 0; i < aPieces.GetSize(); ++i)
        if (!Load(nLayerID, nID, aPieces[i].GetString(), static_cast<size_t>(aPieces[i].GetLength())))
            return 0;
    return 1;
}

int CTvAddressData::Load(long nLayerID, long nID, CString strCut) { return LoadCut(nLayerID, nID, strCut); }

// Works on the text in place, without building the piece array. As Load refuses an empty piece,
// "A**B" files "A" and then returns 0, and so does an empty text without filing anything.
int CTvAddressData::LoadCut(long nLayerID, long nID, const CString& strCut)
{
    // The pieces GetAdressSeg gives: "*" trimmed at both ends, then every
    // "*" separates (an empty text is one empty piece).
    const char* p = strCut.GetString();
    const char* end = p + strCut.GetLength();
    while (p < end && *p == '*')
        ++p;
    while (end > p && end[-1] == '*')
        --end;
    for (;;) {
        const char* star = static_cast<const char*>(std::memchr(p, '*', static_cast<size_t>(end - p)));
        const char* stop = star ? star : end;
        if (!Load(nLayerID, nID, p, static_cast<size_t>(stop - p)))
            return 0;
        if (!star)
            return 1;
        p = star + 1;
    }
}

// The map has no useful order, so the words are sorted by their bytes to make the result
// repeatable. The pointers lead into the index and hold only until ClearIndex.
std::vector<const std::pair<const std::string, ChtagWordItem>*> CTvAddressData::SortedWords(long nSlot) const
{
    std::vector<const std::pair<const std::string, ChtagWordItem>*> out;
    if (nSlot < 0 || nSlot >= SlotCount)
        return out;
    for (const auto& entry : m_pWordIndex[nSlot].aWordItems)
        out.push_back(&entry);
    std::sort(out.begin(), out.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    return out;
}

// Only the first nCount entries are searched, and they must be in ascending order. A count beyond
// the array is cut to its size.
int CTvAddressData::FindIndexDT(long nLayerID, const CArray<long, long>& aSorted, long nCount)
{
    nCount = std::min(nCount, static_cast<long>(aSorted.GetSize()));
    if (nCount <= 0)
        return 0;
    return std::binary_search(aSorted.begin(), aSorted.begin() + nCount, nLayerID) ? 1 : 0;
}

namespace {
// Appends a word's postings; with a filter, only those whose dataset index
// is in the sorted search dataset list.
void AppendPostings(const ChtagWordItem& item, const CArray<long, long>& aSearchDT, bool bFilter,
                    CHtagAddressDataIDArray& aIDs)
{
    // An empty dataset list means no restriction, even when a filter is asked for. The list must
    // be ascending for the binary search below.
    const bool filter = bFilter && !aSearchDT.IsEmpty();
    for (const auto& p : item.aIDs) {
        if (filter && !std::binary_search(aSearchDT.begin(), aSearchDT.end(), static_cast<long>(p.first)))
            continue;
        CHtagAddressDataID id(p.first, p.second);
        aIDs.Add(id);
    }
}
}  // namespace

// Looks up the exact word and adds its postings to aIDs without clearing it, in load order and
// with repeats. The result tells whether the word is indexed: it is 1 even if the filter lets no
// posting through.
int CTvAddressData::FindWordIDs(const char* pszWord, CArray<long, long>& aSearchDT, CHtagAddressDataIDArray& aIDs,
                                int bFilter)
{
    if (!pszWord)
        return 0;
    const size_t n = std::strlen(pszWord);
    const auto& words = m_pWordIndex[FiledSlot(pszWord, n)].aWordItems;
    static thread_local std::string key;
    key.assign(pszWord, n);
    auto it = words.find(key);
    if (it == words.end())
        return 0;
    AppendPostings(it->second, aSearchDT, bFilter != 0, aIDs);
    return 1;
}

// Adds the postings of every word in the slot, word by word in byte order, so a record that holds
// several of these words comes up several times. SlotPostings gives the merged list.
int CTvAddressData::FindWordIDs(long& nSlot, CArray<long, long>& aSearchDT, CHtagAddressDataIDArray& aIDs,
                                int bFilter)
{
    if (nSlot < 0 || nSlot >= SlotCount || m_pWordIndex[nSlot].aWordItems.empty())
        return 0;
    for (const auto* entry : SortedWords(nSlot))
        AppendPostings(entry->second, aSearchDT, bFilter != 0, aIDs);
    return 1;
}

// Gives the distinct postings of a slot in ascending order, built on the first request and kept.
// The reference is to the cache itself: a later Load into the slot, or ClearIndex, empties the
// list behind it, so copy what must outlast a change.
const std::vector<CHtagAddressDataID>& CTvAddressData::SlotPostings(long nSlot)
{
    static const std::vector<CHtagAddressDataID> none;
    if (nSlot < 0 || nSlot >= SlotCount)
        return none;
    std::vector<CHtagAddressDataID>& cache = m_aSlotCache[static_cast<size_t>(nSlot)];
    if (!m_aSlotCached[static_cast<size_t>(nSlot)]) {
        cache.clear();
        for (const auto& entry : m_pWordIndex[nSlot].aWordItems)
            for (const auto& p : entry.second.aIDs)
                cache.emplace_back(p.first, p.second);
        std::sort(cache.begin(), cache.end());
        cache.erase(std::unique(cache.begin(), cache.end()), cache.end());
        m_aSlotCached[static_cast<size_t>(nSlot)] = true;
    }
    return cache;
}

int CTvAddressData::FindMapAdress(long nLimit, const CHtagAddressDataID& id, CString& strAddress, long& nLength)
{
    // The limit is held between 0 and the number of addresses: -1 searches nothing, and 5 with
    // three addresses searches all three.
    const size_t n = static_cast<size_t>(std::max(0L, std::min(nLimit, static_cast<long>(m_aAddresses.size()))));
    auto end = m_aAddresses.begin() + static_cast<std::ptrdiff_t>(n);
    auto it = std::lower_bound(m_aAddresses.begin(), end, id,
                               [](const CHtagAddressRecord& r, const CHtagAddressDataID& k) { return r.id < k; });
    if (it == end || it->id != id)
        return 0;
    strAddress = it->strAddress;
    nLength = it->nLength;
    return 1;
}

long CTvAddressData::GetMapIDCount() { return static_cast<long>(m_aAddresses.size()); }

void CTvAddressData::SortAddresses()
{
    // The check spares a sort when records arrived in order. The stable sort keeps load order
    // among equal IDs, so FindMapAdress finds the one loaded first.
    auto less = [](const CHtagAddressRecord& a, const CHtagAddressRecord& b) { return a.id < b.id; };
    if (!std::is_sorted(m_aAddresses.begin(), m_aAddresses.end(), less))
        std::stable_sort(m_aAddresses.begin(), m_aAddresses.end(), less);
}

// Takes out every space, not just those at the ends. A blank value becomes a single space, because
// Load refuses an empty word; the record can then still be found through that space, in slot 6768.
CString CTvAddressData::PrepareValue(const COleVariant& value)
{
    CString text = tv::cn::ValueText(value);
    text.Remove(' ');
    if (text.IsEmpty())
        text = " ";
    return text;
}

// ---------------------------------------------------------------------------
// Loads
// ---------------------------------------------------------------------------
int CTvAddressData::LoadMapData(CArray<CDatasetVector*, CDatasetVector*>& aDatasets,
                                CArray<CStringArray, CStringArray&>& aFieldLists, int /*nFlag*/)
{
    // One field-name list per dataset, or nothing is read.
    if (aDatasets.GetSize() != aFieldLists.GetSize())
        return 0;
    // From here the former index is gone, whatever the result; a mismatch of the two arrays,
    // tested above, leaves it untouched.
    ClearIndex();
    m_aRecordCounts.RemoveAll();
    m_aDatasets.RemoveAll();
    m_aFieldNames.RemoveAll();
    CStringArray firstNames;
    // A dataset is registered with the first of its field names, or with an empty name if its list
    // is empty, so that m_aFieldNames stays parallel to m_aDatasets.
    for (int j = 0; j < aFieldLists.GetSize(); ++j)
        firstNames.Add(aFieldLists[j].IsEmpty() ? CString() : aFieldLists[j][0]);
    SetDatasets(aDatasets, firstNames);

    int result = 1;
    for (int j = 0; j < aDatasets.GetSize(); ++j) {
        CDatasetVector* ds = aDatasets[j];
        tv::cn::OpenGuard open(ds);
        CTvRecordset* rs = open.IsOpen() ? ds->Query(AttributeQuery(true)) : nullptr;
        if (!rs) {
            // A dataset that cannot be opened or queried ends the load.
            result = 0;
            break;
        }
        long count = 0;
        const CStringArray& fields = aFieldLists[j];
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext(), ++count) {
            const long t = rs->GetID();
            std::string address;
            for (int f = 0; f < fields.GetSize(); ++f) {
                COleVariant value;
                rs->GetFieldValue(fields[f], value);
                CString v = PrepareValue(value);
                // The words of the cut and then the whole value are filed, so a search for the
                // complete text also hits. A value that the cut leaves in one piece is filed
                // twice.
                LoadCut(j, t, CHAdressSeg(v));
                LoadCut(j, t, v);
                // The record's address is its values joined by "*": "A" and "B" make "A*B" once
                // the last separator is dropped, with nLength 3.
                address += v.Str();
                address += '*';
            }
            if (!address.empty())
                address.pop_back();
            CHtagAddressRecord rec;
            rec.nLength = static_cast<long>(address.size());
            rec.id = CHtagAddressDataID(j, t);
            rec.strAddress = CString(address);
            m_aAddresses.push_back(std::move(rec));
        }
        ds->ReleaseRecordset(rs);
        m_aRecordCounts.Add(count);
    }
    // Datasets not reached after a failure count 0 records, which keeps the counts parallel to
    // m_aDatasets.
    while (m_aRecordCounts.GetSize() < m_aDatasets.GetSize())
        m_aRecordCounts.Add(0);
    SortAddresses();
    return result;
}

// Replaces the index with one field per dataset. A dataset that does not open or lacks the field
// is passed over with a count of 0; only a failed query ends the load with 0, and what was read
// before it stays indexed.
int CTvAddressData::LoadMapData(CArray<CDatasetVector*, CDatasetVector*>& aDatasets, CStringArray& aFieldNames,
                                int bShowProgress)
{
    tv::cn::Progress progress(bShowProgress != 0, 1, 13277, 13284);
    ClearIndex();
    m_aRecordCounts.RemoveAll();
    m_aDatasets.RemoveAll();
    m_aFieldNames.RemoveAll();
    // SetDatasets appends, hence the clearing above. If it refuses the arrays, m_aDatasets stays
    // empty and the loop below has nothing to do.
    SetDatasets(aDatasets, aFieldNames);
    progress.SetPos(1);

    int result = 1;
    for (int j = 0; j < m_aDatasets.GetSize() && result; ++j) {
        CDatasetVector* ds = m_aDatasets[j];
        const CString& field = m_aFieldNames[j];
        long count = 0;
        if (ds && ds->Open() && ds->GetFieldInfo(field, m_FieldInfo, 4) &&
            m_FieldInfo.m_strName.CompareNoCase(field) == 0) {
            CTvRecordset* rs = ds->Query(AttributeQuery(true));
            if (!rs) {
                result = 0;
                break;
            }
            const long total = rs->GetRecordCount();
            // A negative count cast to size_t would ask for an enormous reservation.
            if (total > 0)
                m_aAddresses.reserve(m_aAddresses.size() + static_cast<size_t>(total));
            for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext(), ++count) {
                // Reading takes the positions 1 to 90: record 100 of 200 gives 9000 / 200 + 1 =
                // 46.
                progress.SetPos(90L * count / std::max(total, count + 1) + 1);
                const long t = rs->GetID();
                COleVariant value;
                rs->GetFieldValue(field, value);
                CString v = PrepareValue(value);
                CHtagAddressRecord rec;
                rec.nLength = v.GetLength();
                rec.id = CHtagAddressDataID(j, t);
                rec.strAddress = v;
                m_aAddresses.push_back(std::move(rec));
                LoadCut(j, t, CHAdressSeg(v));
                LoadCut(j, t, v);
                // This load files the atoms too, besides the cut and the whole value. A word that
                // comes out of more than one of the three is posted each time.
                LoadCut(j, t, CHAdressAtomSeg(v));
            }
            ds->ReleaseRecordset(rs);
        }
        m_aRecordCounts.Add(count);
    }
    while (m_aRecordCounts.GetSize() < m_aDatasets.GetSize())
        m_aRecordCounts.Add(0);
    SortAddresses();
    return result;
}

// Adds datasets to the index without clearing it. CheckDatasetValid first strikes unusable pairs
// from the caller's own arrays, so these may come back shorter. Only the words of the cut are
// filed, not the whole value or its atoms.
int CTvAddressData::AppendMapData(CArray<CDatasetVector*, CDatasetVector*>& aDatasets, CStringArray& aFieldNames)
{
    if (!CheckDatasetValid(aDatasets, aFieldNames) || aDatasets.IsEmpty())
        return 0;
    // New datasets are numbered from the present count: with three registered, the first new one
    // is 3. The numbers agree with the later registration because m_aDatasets does not change
    // before AppendDatasets.
    const long b = GetDataSetCount();
    int result = 1;
    for (int i = 0; i < aDatasets.GetSize(); ++i) {
        CDatasetVector* ds = aDatasets[i];
        const CString& field = aFieldNames[i];
        long count = 0;
        // Once a query has failed, the remaining datasets are not read, but each still gets a
        // count of 0. The field name must match in case here, unlike in LoadMapData.
        if (result && ds->Open() && ds->IsOpen() && ds->GetFieldInfo(field, m_FieldInfo, 4) &&
            m_FieldInfo.m_strName.Compare(field) == 0) {
            CTvRecordset* rs = ds->Query(AttributeQuery(false));
            if (!rs) {
                result = 0;  // the datasets are still registered below
            } else {
                for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext(), ++count) {
                    const long t = rs->GetID();
                    COleVariant value;
                    rs->GetFieldValue(field, value);
                    CString v = PrepareValue(value);
                    CHtagAddressRecord rec;
                    rec.nLength = v.GetLength();
                    rec.id = CHtagAddressDataID(b + i, t);
                    rec.strAddress = v;
                    m_aAddresses.push_back(std::move(rec));
                    LoadCut(b + i, t, CHAdressSeg(v));
                }
                ds->ReleaseRecordset(rs);
            }
        }
        m_aRecordCounts.Add(count);
    }
    AppendDatasets(aDatasets, aFieldNames);
    SortAddresses();
    return result;
}

// Appends a single dataset and registers it only after its records are read; a missing field or a
// failed query returns 0 with the index and the dataset list as they were.
int CTvAddressData::AppendMapData(CDatasetVector* pDataset, const CString& strFieldName)
{
    if (!pDataset)
        return 0;
    const long b = GetDataSetCount();
    pDataset->Open();
    if (!pDataset->GetFieldInfo(strFieldName, m_FieldInfo, 4) || m_FieldInfo.m_strName.Compare(strFieldName) != 0)
        return 0;
    CTvRecordset* rs = pDataset->Query(AttributeQuery(false));
    if (!rs)
        return 0;
    long count = 0;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext(), ++count) {
        const long t = rs->GetID();
        COleVariant value;
        rs->GetFieldValue(strFieldName, value);
        CString v = PrepareValue(value);
        CHtagAddressRecord rec;
        rec.nLength = v.GetLength();
        rec.id = CHtagAddressDataID(b, t);
        rec.strAddress = v;
        m_aAddresses.push_back(std::move(rec));
        LoadCut(b, t, CHAdressSeg(v));
    }
    pDataset->ReleaseRecordset(rs);
    m_aRecordCounts.Add(count);
    m_aDatasets.Add(pDataset);
    m_aFieldNames.Add(strFieldName);
    SortAddresses();
    return 1;
}

// ---------------------------------------------------------------------------
// Datasets
// ---------------------------------------------------------------------------
int CTvAddressData::SetDatasets(CArray<CDatasetVector*, CDatasetVector*>&, CArray<CStringArray, CStringArray&>&)
{
    // Registers nothing: the load with field lists goes through the overload below, with one name
    // per dataset.
    return 1;
}

// Adds to what is registered instead of replacing it. Empty or unequal arrays are refused as a
// whole, so the two members grow in step.
int CTvAddressData::SetDatasets(CArray<CDatasetVector*, CDatasetVector*>& aDatasets, CStringArray& aFieldNames)
{
    if (aDatasets.IsEmpty() || aFieldNames.IsEmpty() || aDatasets.GetSize() != aFieldNames.GetSize())
        return 0;
    m_aDatasets.Append(aDatasets);
    m_aFieldNames.Append(aFieldNames);
    return 1;
}

int CTvAddressData::AppendDatasets(CArray<CDatasetVector*, CDatasetVector*>& aDatasets, CStringArray& aFieldNames)
{
    if (aDatasets.IsEmpty() || aFieldNames.IsEmpty() || aDatasets.GetSize() != aFieldNames.GetSize())
        return 0;
    // Going from the last pair to the first keeps a removal from shifting pairs not yet examined.
    // The caller's arrays are shortened.
    for (int i = aDatasets.GetSize() - 1; i >= 0; --i) {
        if (!IsDatasetValid(aDatasets[i], aFieldNames[i])) {
            aDatasets.RemoveAt(i);
            aFieldNames.RemoveAt(i);
        }
    }
    m_aDatasets.Append(aDatasets);
    m_aFieldNames.Append(aFieldNames);
    return 1;
}

int CTvAddressData::CheckDatasetValid(CArray<CDatasetVector*, CDatasetVector*>& aDatasets, CStringArray& aFieldNames)
{
    if (aDatasets.GetSize() != aFieldNames.GetSize())
        return 0;
    for (int i = aDatasets.GetSize() - 1; i >= 0; --i) {
        if (!IsDatasetValid(aDatasets[i], aFieldNames[i])) {
            aDatasets.RemoveAt(i);
            aFieldNames.RemoveAt(i);
        }
    }
    return 1;
}

// Valid means fit to be added: a dataset that is not null, has a field name and is not registered
// yet.
int CTvAddressData::IsDatasetValid(CDatasetVector* pDataset, const CString& strFieldName)
{
    return pDataset && !strFieldName.IsEmpty() && GetDatasetLayerID(pDataset) < 0 ? 1 : 0;
}

// Forgets the pointers without deleting the datasets. The words, addresses, field names and record
// counts remain.
int CTvAddressData::ReleaseDatasets()
{
    m_aDatasets.RemoveAll();
    return 1;
}

long CTvAddressData::GetDataSetCount() { return m_aDatasets.GetSize(); }

CDatasetVector* CTvAddressData::GetDataSetAt(long nIndex)
{
    return nIndex >= 0 && nIndex < m_aDatasets.GetSize() ? m_aDatasets[static_cast<int>(nIndex)] : nullptr;
}

long CTvAddressData::GetDatasetLayerID(CDatasetVector* pDataset)
{
    for (int i = 0; i < m_aDatasets.GetSize(); ++i)
        if (m_aDatasets[i] == pDataset)
            return i;
    return -1;
}

// Adds to the present list and sorts it, since the posting filter and FindIndexDT search by
// halving. The result tells whether the list as a whole has entries, not whether this call added
// some.
int CTvAddressData::SetSearchDT(CArray<long, long>& aLayers)
{
    m_aSearchDT.Append(aLayers);
    std::sort(m_aSearchDT.begin(), m_aSearchDT.end());
    return m_aSearchDT.IsEmpty() ? 0 : 1;
}

// Adds one index to the search list and keeps those set earlier; call RemoveDatasetnLayer first to
// search in this one alone.
int CTvAddressData::SetDatasetnLayer(long nLayerID)
{
    if (nLayerID < -1 || nLayerID >= GetDataSetCount())
        return 0;
    CArray<long, long> one;
    one.Add(nLayerID);
    SetSearchDT(one);
    return 1;
}

int CTvAddressData::RemoveDatasetnLayer()
{
    m_aSearchDT.RemoveAll();
    return 1;
}

// ---------------------------------------------------------------------------
// Helpers that the index's own operations do not use
// ---------------------------------------------------------------------------
int CTvAddressData::IsAllChinese(const char* psz)
{
    if (!psz)
        return 0;
    size_t n = std::strlen(psz);
    if (n % 2 != 0)
        return 0;
    // Only the lead byte of each pair is tested, for 0xB0 to 0xF7; the trail byte is not looked
    // at. An empty text passes.
    for (size_t i = 0; i < n; i += 2)
        if (Byte(psz, i) < 0xB0 || Byte(psz, i) > 0xF7)
            return 0;
    return 1;
}

int CTvAddressData::IsAllSingleByte(const char* psz)
{
    if (!psz)
        return 0;
    for (; *psz; ++psz)
        if (static_cast<unsigned char>(*psz) >= 0x80)
            return 0;
    return 1;
}

const char* CTvAddressData::CHWordFind(const char* psz, const char* pszPattern)
{
    if (!psz || !pszPattern)
        return nullptr;
    const char* hit = std::strstr(psz, pszPattern);
    // In text of two-byte characters a match at an odd offset straddles two of them: A1 B0 matches
    // at offset 1 in B0 A1 B0 A2, and gives null. Only the first match is considered.
    return hit && (hit - psz) % 2 == 0 ? hit : nullptr;
}

int CTvAddressData::FindInOriginalTable(long nSlot, const char* pszWord, CHtagWordChain*& pChain)
{
    pChain = nullptr;
    // Tells only that the word's number is nSlot, not that the word is indexed; the overload below
    // looks in the index.
    return nSlot >= 0 && nSlot < SlotCount && pszWord && GetCharPos(pszWord) == nSlot ? 1 : 0;
}

int CTvAddressData::FindInOriginalTable(long nSlot, const char* pszWord)
{
    if (nSlot < 0 || nSlot >= SlotCount || !pszWord || m_pWordIndex[nSlot].aWordItems.empty())
        return 0;
    return m_pWordIndex[nSlot].aWordItems.count(pszWord) ? 1 : 0;
}

int CTvAddressData::FindPreNodeInOriginalTable(long, const char*, long& nPos)
{
    nPos = -1;
    return 1;
}

// Counts how often the word was loaded, repeats within a record included; the overload with a slot
// alone counts distinct words.
long CTvAddressData::GetWordCount(long nSlot, const char* pszWord)
{
    if (nSlot < 0 || nSlot >= SlotCount || !pszWord)
        return 0;
    const auto& words = m_pWordIndex[nSlot].aWordItems;
    auto it = words.find(pszWord);
    return it == words.end() ? 0 : it->second.nCount;
}

long CTvAddressData::GetWordCount(long nSlot)
{
    if (nSlot < 0 || nSlot >= SlotCount)
        return 0;
    return static_cast<long>(m_pWordIndex[nSlot].aWordItems.size());
}

long CTvAddressData::GetWordTotalCount()
{
    long total = 0;
    for (long s = 0; s < SlotCount; ++s)
        total += GetWordCount(s);
    return total;
}

// Counts the slots that hold at least one word, not the words; GetWordTotalCount gives those.
long CTvAddressData::GetCHWordTotalCount()
{
    long slots = 0;
    for (long s = 0; s < SlotCount; ++s)
        if (!m_pWordIndex[s].aWordItems.empty())
            ++slots;
    return slots;
}

// The largest number of distinct words in one slot, leaving out the shared groups from 6768 up.
long CTvAddressData::GetCHWordMaxCount()
{
    long most = 0;
    for (long s = 0; s < kFirstClassSlot; ++s)
        most = std::max(most, GetWordCount(s));
    return most;
}

long CTvAddressData::GetMapWordIDSCount(long nSlot, const char* pszWord)
{
    if (nSlot < 0 || nSlot >= SlotCount || !pszWord)
        return 0;
    const auto& words = m_pWordIndex[nSlot].aWordItems;
    auto it = words.find(pszWord);
    return it == words.end() ? 0 : static_cast<long>(it->second.aIDs.size());
}

// Sums over the words of the slot, so a record counts once for each posting; the size of
// SlotPostings is the number of distinct records.
long CTvAddressData::GetMapWordIDSCount(long nSlot)
{
    if (nSlot < 0 || nSlot >= SlotCount)
        return 0;
    long total = 0;
    for (const auto& entry : m_pWordIndex[nSlot].aWordItems)
        total += static_cast<long>(entry.second.aIDs.size());
    return total;
}

long CTvAddressData::GetMapWordIDSTotalCount()
{
    long total = 0;
    for (long s = 0; s < SlotCount; ++s)
        total += GetMapWordIDSCount(s);
    return total;
}

long CTvAddressData::GetSigleAddressSegCount(const CString& strCut)
{
    // GetAdressSeg trims its argument, so it works on a copy. "A*B*C" gives 3, and an empty text
    // gives 1 for its one empty piece.
    CString cut = strCut;
    CStringArray pieces;
    GetAdressSeg(cut, pieces);
    return pieces.GetSize();
}
