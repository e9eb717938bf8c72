/*
 * Turns a typed address into a scored list of stored addresses. The attached address data object
 * cuts the text into pieces; each piece is looked up as a list of posting IDs, and the lists are
 * intersected or united into candidates. FuzzyMatchSearch tries strict stages first and looser
 * ones while nothing is found, then scores the candidates by how many query pieces they hold and
 * in what order. An address data object must be attached through SetLoadMapData or SoSetMap
 * beforehand: the lookups and stages use the pointer without testing it. Layer filters must be
 * sorted, since they are searched by bisection.
 */
#include "geocoding/TvFuzzySearch.h"

#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"
#include "geocoding/TvChineseUtil.h"
#include "vector/DatasetVector.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace {

typedef CHtagAddressDataIDArray IDs;

// The institution suffixes, as one GB2312 text of five characters.
const char kSuffixes[] = "会处局院所";

// With exactly 10000 candidates each one is still compared with the query's pieces; from 10001 on
// they get the flat score.
constexpr long kFlatScoreAbove = 10000;
// Brings a sum of score parts to about 0..100. The parts reach at most 3 + 2 + 1 plus 1/length, so
// a two-byte address with full marks has 6.5 and scores 100, and one of 20 bytes has 6.05 and
// scores 93.1.
constexpr double kScale = 100.0 / 6.5;

// Puts the IDs in ascending order and drops repeats. The sort must come first, as std::unique
// removes equal neighbours only.
void SortUnique(IDs& a)
{
    if (!std::is_sorted(a.begin(), a.end()))
        std::sort(a.begin(), a.end());
    auto end = std::unique(a.begin(), a.end());
    const int keep = static_cast<int>(end - a.begin());
    if (keep < a.GetSize())
        a.RemoveAt(keep, a.GetSize() - keep);
}

// Byte offsets of the characters of a GB2312 text.
std::vector<size_t> CharStarts(const CString& s)
{
    // The text has to be walked from its start: the second byte of a character can itself lie in
    // the range of first bytes, so a boundary cannot be told from the end. A first byte with
    // nothing after it counts as a character of one byte.
    std::vector<size_t> starts;
    const size_t n = static_cast<size_t>(s.GetLength());
    for (size_t i = 0; i < n;) {
        starts.push_back(i);
        unsigned char b = static_cast<unsigned char>(s[static_cast<int>(i)]);
        i += (b >= 0x81 && b <= 0xFE && i + 1 < n) ? 2 : 1;
    }
    return starts;
}

// True when the piece's last whole character is one of the suffixes.
bool EndsWithSuffix(const CString& piece)
{
    std::vector<size_t> starts = CharStarts(piece);
    if (starts.empty())
        return false;
    const size_t last = starts.back();
    // A last character of one byte, such as a digit, cannot be a suffix, and the test keeps the
    // read of last + 1 below inside the text.
    if (static_cast<size_t>(piece.GetLength()) - last != 2)
        return false;
    // The - 1 leaves out the terminating NUL; k takes the values 0, 2, 4, 6 and 8, the starts of
    // the five characters.
    for (size_t k = 0; k + 1 < sizeof kSuffixes - 1; k += 2)
        if (piece[static_cast<int>(last)] == kSuffixes[k] && piece[static_cast<int>(last) + 1] == kSuffixes[k + 1])
            return true;
    return false;
}

// True when the piece is one suffix or a run of them as they stand in
// "会处局院所", starting on a character of that text.
bool IsSuffixRun(const CString& piece)
{
    const size_t n = static_cast<size_t>(piece.GetLength());
    const size_t total = sizeof kSuffixes - 1;
    if (n == 0 || n % 2 != 0 || n > total)
        return false;
    // Steps of two bytes keep a match from starting in the middle of a character. "局院" matches at
    // k = 4; "院局" does not match, as the order of the text counts.
    for (size_t k = 0; k + n <= total; k += 2)
        if (std::memcmp(kSuffixes + k, piece.GetString(), n) == 0)
            return true;
    return false;
}

// Removes the last whole character of a text.
void DropLastChar(CString& s)
{
    // Cutting at the start of the last character removes both of its bytes together; an empty text
    // stays empty.
    std::vector<size_t> starts = CharStarts(s);
    if (!starts.empty())
        s = s.Left(static_cast<int>(starts.back()));
}

// 1/L, or 0 for an empty address (which would otherwise score infinitely).
double InverseLength(long L) { return L > 0 ? 1.0 / static_cast<double>(L) : 0.0; }


}  // namespace

CTvFuzzySearch::CTvFuzzySearch() : m_strResultField("Name") {}

CTvFuzzySearch::~CTvFuzzySearch() = default;

// Keeps the address of the object, not a copy, so the caller's object must outlive the searches.
// SoSetMap then loads into this object instead of making its own.
int CTvFuzzySearch::SetLoadMapData(CTvAddressData& data)
{
    m_pAddressData = &data;
    return 1;
}

int CTvFuzzySearch::GetLoadMapData(CTvAddressData*& pData)
{
    pData = m_pAddressData;
    return pData ? 1 : 0;
}

int CTvFuzzySearch::SetMinMatchScore(long nScore)
{
    // Keeps the threshold within 1..99: 100 becomes 99, and 0 or a negative number becomes 1.
    m_nMinMatchScore = nScore >= 100 ? 99 : (nScore <= 0 ? 1 : nScore);
    return 1;
}

int CTvFuzzySearch::IsSetValid() { return m_pAddressData && m_pAddressData->IsSetValid() ? 1 : 0; }

// ---------------------------------------------------------------------------
// Lookups and set operations
// ---------------------------------------------------------------------------
bool CTvFuzzySearch::ByWord(const CString& strPiece, CArray<long, long>& aSearchDT, IDs& aOut)
{
    return m_pAddressData->FindWordIDs(strPiece.GetString(), aSearchDT, aOut, 1) != 0;
}

bool CTvFuzzySearch::BySlot(const CString& strPiece, CArray<long, long>& aSearchDT, IDs& aOut)
{
    // A number outside the index is filed under the last slot, and looked up
    // there too.
    long slot = m_pAddressData->GetCharPos(strPiece.GetString());
    if (slot < 0 || slot >= CTvAddressData::SlotCount)
        slot = CTvAddressData::SlotCount - 1;
    const std::vector<CHtagAddressDataID>& all = m_pAddressData->SlotPostings(slot);
    if (all.empty())
        return false;
    // An empty filter lets all layers through. A filled one must be in ascending order for
    // binary_search; FuzzyMatchSearch sorts it before its stages run.
    const bool filter = !aSearchDT.IsEmpty();
    for (const CHtagAddressDataID& id : all) {
        if (filter && !std::binary_search(aSearchDT.begin(), aSearchDT.end(), id.nLayerID))
            continue;
        CHtagAddressDataID copy = id;
        aOut.Add(copy);
    }
    // True says that the slot has postings, even when the filter let none of them through.
    return true;
}

// Unites the word lookups of the pieces longer than two bytes, so a single hanzi adds nothing
// here. aOut is not cleared first, and the answer is 1 even when nothing was found.
int CTvFuzzySearch::UnionMinMapIDs(CStringArray& aPieces, CArray<long, long>& aSearchDT, IDs& aOut)
{
    for (int i = 0; i < aPieces.GetSize(); ++i)
        if (aPieces[i].GetLength() > 2)
            ByWord(aPieces[i], aSearchDT, aOut);
    SortUnique(aOut);
    return 1;
}

// The broader union: pieces of any length are looked up by their slot. It too adds to what aOut
// already holds, then sorts the whole and drops repeats.
int CTvFuzzySearch::UnionMapIDs(CStringArray& aPieces, CArray<long, long>& aSearchDT, IDs& aOut)
{
    for (int i = 0; i < aPieces.GetSize(); ++i)
        BySlot(aPieces[i], aSearchDT, aOut);
    SortUnique(aOut);
    return 1;
}

bool CTvFuzzySearch::LookupSorted(const CString& strPiece, bool bBySlot, CArray<long, long>& aSearchDT,
                                  SortedIDs& aOut)
{
    // The result is either a view of postings kept by the address data or a list of its own. In
    // both cases it must be in ascending order for IntersectSorted. In the slot case the answer is
    // false when the slot is empty; in the word case it is the answer of the lookup.
    aOut = SortedIDs();
    if (bBySlot) {
        long slot = m_pAddressData->GetCharPos(strPiece.GetString());
        if (slot < 0 || slot >= CTvAddressData::SlotCount)
            slot = CTvAddressData::SlotCount - 1;
        const std::vector<CHtagAddressDataID>& all = m_pAddressData->SlotPostings(slot);
        if (all.empty())
            return false;
        if (aSearchDT.IsEmpty()) {
            // Without a filter the list is not copied but points into the address data's vector.
            // It holds only as long as that vector is not changed, and as nothing sorts it here,
            // the postings of a slot have to be stored in ascending order.
            aOut.p = all.data();
            aOut.n = all.size();
            return true;
        }
        // Filtering keeps the order of the postings, so no sort is needed. UseOwn comes after the
        // last push_back, because a growing vector moves its elements.
        for (const CHtagAddressDataID& id : all)
            if (std::binary_search(aSearchDT.begin(), aSearchDT.end(), id.nLayerID))
                aOut.own.push_back(id);
        aOut.UseOwn();
        return true;
    }
    IDs found;
    const bool ok = ByWord(strPiece, aSearchDT, found);
    // The word lookup's IDs are sorted and freed of repeats here, so that the intersection does
    // not depend on the order in which they were found.
    aOut.own.assign(found.begin(), found.end());
    std::sort(aOut.own.begin(), aOut.own.end());
    aOut.own.erase(std::unique(aOut.own.begin(), aOut.own.end()), aOut.own.end());
    aOut.UseOwn();
    return ok;
}

void CTvFuzzySearch::IntersectSorted(SortedIDs& running, const SortedIDs& other)
{
    // The result is gathered aside, since a or b may point into running's own storage until the
    // last comparison is done.
    std::vector<CHtagAddressDataID> out;
    const CHtagAddressDataID* a = running.p;
    const CHtagAddressDataID* b = other.p;
    size_t na = running.n, nb = other.n;
    // Makes a the shorter list; an intersection is the same either way round.
    if (na > nb) {
        std::swap(a, b);
        std::swap(na, nb);
    }
    // 10 IDs against 1000 give 160 < 1000, so each of the 10 is looked up by bisection, about ten
    // comparisons apiece. 100 against 1000 give 1600, and the two lists are walked side by side.
    if (na * 16 < nb) {
        // A short list against a long one: search the long one.
        const CHtagAddressDataID* from = b;
        for (size_t i = 0; i < na; ++i) {
            // As a ascends, the next ID cannot lie before the place of the last one, so each
            // search starts where the previous one ended. Once the end of b is reached, the
            // remaining IDs are larger still and cannot be found.
            from = std::lower_bound(from, b + nb, a[i]);
            if (from == b + nb)
                break;
            if (*from == a[i])
                out.push_back(a[i]);
        }
    } else {
        std::set_intersection(a, a + na, b, b + nb, std::back_inserter(out));
    }
    running.own = std::move(out);
    running.UseOwn();
}

void CTvFuzzySearch::CopyOut(const SortedIDs& ids, IDs& aOut)
{
    // Replaces the contents of aOut, unlike the union functions, which add to them.
    IDs out;
    out.SetSize(static_cast<int>(ids.n));
    std::copy(ids.p, ids.p + ids.n, out.begin());
    aOut = std::move(out);
}

// The strict intersection: an address must be in the list of every piece. Pieces of one or two
// bytes are looked up by slot, longer ones as words. A piece without postings empties the result,
// and the loop stops there. With no pieces aOut is emptied and the answer is 0.
int CTvFuzzySearch::InterSectMapIDs(CStringArray& aPieces, CArray<long, long>& aSearchDT, IDs& aOut)
{
    SortedIDs running;
    for (int i = 0; i < aPieces.GetSize(); ++i) {
        SortedIDs p;
        LookupSorted(aPieces[i], aPieces[i].GetLength() < 3, aSearchDT, p);
        // The first list starts the running one; intersecting it with the empty start would leave
        // nothing.
        if (i == 0)
            running = std::move(p);
        else
            IntersectSorted(running, p);
        if (running.n == 0)
            break;
    }
    CopyOut(running, aOut);
    return aOut.IsEmpty() ? 0 : 1;
}

// The tolerant intersection: a piece that is not in the index ends the search instead of emptying
// it, provided two pieces were intersected before. With pieces A, B, X, C and X unknown, the
// result is what A and B share, and C is not looked at. If the second piece is the unknown one,
// the result is empty.
int CTvFuzzySearch::InterSectMaxMapIDs(CStringArray& aPieces, CArray<long, long>& aSearchDT, IDs& aOut)
{
    // Here the slot number decides the kind of lookup, not the length as in InterSectMapIDs. A
    // negative number also passes the test, and LookupSorted then takes the last slot for it.
    auto bySlot = [&](const CString& piece) { return m_pAddressData->GetCharPos(piece.GetString()) < 6768; };
    if (aPieces.IsEmpty())
        return 0;
    SortedIDs running;
    // A first piece that is not in the index leaves the output as it was.
    if (!LookupSorted(aPieces[0], bySlot(aPieces[0]), aSearchDT, running))
        return 0;
    for (int i = 1; i < aPieces.GetSize(); ++i) {
        // Nothing can come back into an empty intersection, so the remaining lookups are spared.
        if (running.n == 0) {
            aOut.RemoveAll();
            return 0;
        }
        SortedIDs p;
        if (!LookupSorted(aPieces[i], bySlot(aPieces[i]), aSearchDT, p)) {
            // What two or more pieces had in common stands.
            if (i < 2)
                running = SortedIDs();
            CopyOut(running, aOut);
            return aOut.IsEmpty() ? 0 : 1;
        }
        IntersectSorted(running, p);
    }
    CopyOut(running, aOut);
    return aOut.IsEmpty() ? 0 : 1;
}

int CTvFuzzySearch::MergeIDs(IDs& a, IDs& b, IDs& aOut)
{
    // The union is built aside, so aOut may be one of the inputs. It is sorted but keeps repeats;
    // FuzzyMatchSearch drops them afterwards with SortUnique.
    IDs out;
    if (a.IsEmpty() && b.IsEmpty()) {
        aOut.RemoveAll();
        return 0;
    }
    out.Append(a);
    out.Append(b);
    std::sort(out.begin(), out.end());
    aOut = std::move(out);
    return 1;
}

// ---------------------------------------------------------------------------
// Suffixes
// ---------------------------------------------------------------------------
long CTvFuzzySearch::SuffixCount(const CStringArray& aPieces, CArray<long, long>& aIndexes)
{
    // Counts pieces, not suffix characters, and lists them from the last to the first: the pieces
    // 北京, 教育局, 办公室, 人事处 give the indexes 3 and 1 and the count 2.
    aIndexes.RemoveAll();
    for (int i = aPieces.GetSize() - 1; i >= 0; --i)
        if (EndsWithSuffix(aPieces[i]))
            aIndexes.Add(i);
    return aIndexes.GetSize();
}

long CTvFuzzySearch::GetSuffixCount(const CString& strAddress)
{
    if (strAddress.IsEmpty() || !m_pAddressData)
        return 0;
    CString cut;
    // An address that could not be cut properly counts as having no suffixes, so FuzzyMatchSearch
    // skips its second stage for it.
    if (!m_pAddressData->IsChAdressSegSucess(strAddress, cut))
        return 0;
    CStringArray pieces;
    m_pAddressData->GetAdressSeg(cut, pieces);
    CArray<long, long> indexes;
    return SuffixCount(pieces, indexes);
}

// Drops the last piece when the whole of it is a suffix or a run of them: "局" or "院所" goes, "教育局"
// stays. At least two pieces are required, so that a query made of a suffix alone still has
// something to search for.
int CTvFuzzySearch::IsDelSuffix(CStringArray& aPieces)
{
    if (aPieces.GetSize() >= 2 && IsSuffixRun(aPieces[aPieces.GetSize() - 1])) {
        aPieces.RemoveAt(aPieces.GetSize() - 1);
        return 1;
    }
    return 0;
}

CString CTvFuzzySearch::DelSuffex(const CString& strAddress)
{
    if (strAddress.IsEmpty() || !m_pAddressData)
        return CString();
    CString cut = m_pAddressData->CHAdressSeg(strAddress);
    CStringArray pieces;
    m_pAddressData->GetAdressSeg(cut, pieces);
    CArray<long, long> indexes;
    // With fewer than two suffix pieces nothing is shortened, and the pieces are joined again as
    // they were cut.
    if (SuffixCount(pieces, indexes) >= 2) {
        for (int k = 0; k < indexes.GetSize(); ++k) {
            CString& piece = pieces[static_cast<int>(indexes[k])];
            // Shortens the piece until at most four bytes, two hanzi, are left. Each pass drops
            // one character, and a second one when what remains is a dictionary word with a
            // frequency above 0. "人民法院" (8 bytes) becomes "人民法"; if that is a word, the next drop
            // gives "人民" and the loop ends. As each pass drops at least one character, the loop
            // cannot run forever.
            while (piece.GetLength() > 4) {
                DropLastChar(piece);
                if (m_pAddressData->DictGetWordFre(piece.GetString()) > 0)
                    DropLastChar(piece);
            }
        }
    }
    CString joined;
    for (int i = 0; i < pieces.GetSize(); ++i)
        joined += pieces[i];
    return joined;
}

// ---------------------------------------------------------------------------
// Search stages
// ---------------------------------------------------------------------------
int CTvFuzzySearch::MapPieces(CString& strAddress, CArray<long, long>& aSearchDT, IDs& aOut, bool bAtoms,
                              bool bDropSuffix, MapIDsFn onCut, MapIDsFn onFailed)
{
    // The common path of the stages: cut the address, split the cut into pieces, drop a trailing
    // suffix if asked, and hand the pieces to one of two set operations. The cut into words
    // reports whether it succeeded, which chooses between onCut and onFailed. The cut into atoms
    // reports nothing, so success stays 1 and onCut runs.
    CString cut;
    int success = 1;
    if (bAtoms)
        cut = m_pAddressData->CHAdressAtomSeg(strAddress);
    else
        success = m_pAddressData->IsChAdressSegSucess(strAddress, cut);
    CStringArray pieces;
    m_pAddressData->GetAdressSeg(cut, pieces);
    if (bDropSuffix)
        IsDelSuffix(pieces);
    return (this->*(success ? onCut : onFailed))(pieces, aSearchDT, aOut);
}

// The stages standardize the address first; only the first keeps the
// pieces' suffixes.
int CTvFuzzySearch::Search(CString& strAddress, CArray<long, long>& aSearchDT, IDs& aOut)
{
    // PreStand works on the caller's string and may leave it empty, hence the test after it. A
    // caller that still needs the text as typed must keep a copy, as FuzzyMatchSearch does.
    m_pAddressData->PreStand(strAddress);
    if (strAddress.IsEmpty())
        return 0;
    // After a good cut every piece has to match; after a failed one the tolerant intersection is
    // used, which can stop at an unknown piece and keep what was found.
    return MapPieces(strAddress, aSearchDT, aOut, false, false, &CTvFuzzySearch::InterSectMapIDs,
                     &CTvFuzzySearch::InterSectMaxMapIDs);
}

int CTvFuzzySearch::SearchBySingleWord(CString& strAddress, CArray<long, long>& aSearchDT, IDs& aOut)
{
    m_pAddressData->PreStand(strAddress);
    if (strAddress.IsEmpty())
        return 0;
    // Atoms with the tolerant intersection; a trailing suffix piece is dropped first, so it does
    // not narrow the result.
    return MapPieces(strAddress, aSearchDT, aOut, true, true, &CTvFuzzySearch::InterSectMaxMapIDs,
                     &CTvFuzzySearch::InterSectMaxMapIDs);
}

int CTvFuzzySearch::SearchUnion(CString& strAddress, CArray<long, long>& aSearchDT, IDs& aOut)
{
    m_pAddressData->PreStand(strAddress);
    if (strAddress.IsEmpty())
        return 0;
    // A good cut unites the words longer than two bytes; a failed one falls back to the slots of
    // all pieces.
    return MapPieces(strAddress, aSearchDT, aOut, false, true, &CTvFuzzySearch::UnionMinMapIDs,
                     &CTvFuzzySearch::UnionMapIDs);
}

int CTvFuzzySearch::SearchBySingleWordUnion(CString& strAddress, CArray<long, long>& aSearchDT, IDs& aOut)
{
    m_pAddressData->PreStand(strAddress);
    if (strAddress.IsEmpty())
        return 0;
    // The loosest stage: sharing the slot of one atom is enough to become a candidate.
    return MapPieces(strAddress, aSearchDT, aOut, true, true, &CTvFuzzySearch::UnionMapIDs,
                     &CTvFuzzySearch::UnionMapIDs);
}

// ---------------------------------------------------------------------------
// Strings and scores
// ---------------------------------------------------------------------------
long CTvFuzzySearch::FindingString(const char* pszText, const char* pszPattern, long nStart)
{
    // Answers the byte offset of the first match at or after nStart, or -1. An empty pattern
    // matches at nStart itself.
    if (!pszText || !pszPattern || nStart < 0)
        return -1;
    const long m = static_cast<long>(std::strlen(pszPattern));
    if (m == 0)
        return nStart;
    const long n = static_cast<long>(std::strlen(pszText));
    // Also covers a start beyond the end of the text, where the difference is negative.
    if (n - nStart < m)
        return -1;
    if (std::strchr(pszPattern, '?')) {
        // "?" matches any byte: compared position by position, since a
        // failure table cannot stand for a wildcard.
        for (long i = nStart; i + m <= n; ++i) {
            long k = 0;
            while (k < m && (pszPattern[k] == '?' || pszPattern[k] == pszText[i + k]))
                ++k;
            if (k == m)
                return i;
        }
        return -1;
    }
    // Knuth-Morris-Pratt.
    std::vector<long> fail(static_cast<size_t>(m), 0);
    // fail[i] is the length of the longest proper prefix of the pattern that also ends at i; for
    // "abab" the table is 0, 0, 1, 2.
    for (long i = 1, k = 0; i < m; ++i) {
        while (k > 0 && pszPattern[i] != pszPattern[k])
            k = fail[static_cast<size_t>(k - 1)];
        if (pszPattern[i] == pszPattern[k])
            ++k;
        fail[static_cast<size_t>(i)] = k;
    }
    // The text is read once without stepping back; after a mismatch only q falls. Searching "abab"
    // in "abaabab", the mismatch at i = 3 takes q from 3 to 1 and then 0, and the match is
    // complete at i = 6, which gives 6 - 4 + 1 = 3.
    for (long i = nStart, q = 0; i < n; ++i) {
        while (q > 0 && pszPattern[q] != pszText[i])
            q = fail[static_cast<size_t>(q - 1)];
        if (pszPattern[q] == pszText[i])
            ++q;
        if (q == m)
            return i - m + 1;
    }
    return -1;
}

int CTvFuzzySearch::IsFullMatch(const char* pszText, const CStringArray& aPieces)
{
    // With no text or no pieces there is nothing to contradict, and the match counts as full.
    if (!pszText || aPieces.IsEmpty())
        return 1;
    // Each piece is sought from the start of the text, so order plays no part and two equal pieces
    // are satisfied by one occurrence.
    for (int i = 0; i < aPieces.GetSize(); ++i)
        if (FindingString(pszText, aPieces[i].GetString(), 0) < 0)
            return 0;
    return 1;
}

int CTvFuzzySearch::IsOrderMatch(const char* pszText, const CStringArray& aPieces, long& nOrdered)
{
    // Counts the pieces whose first occurrences do not run backwards, up to the first one that
    // does. In "北京市海淀区" the pieces 海淀区, 北京市 stand at 6 and 0, so nOrdered is 1 and the answer 0. A
    // missing piece is skipped but not counted, so the answer is 1 only when all pieces are
    // present and in order.
    nOrdered = 0;
    long previous = -1;
    for (int i = 0; i < aPieces.GetSize(); ++i) {
        const long pos = FindingString(pszText, aPieces[i].GetString(), 0);
        if (pos < 0)
            continue;  // passed over
        if (pos < previous)
            break;
        ++nOrdered;
        previous = pos;
    }
    return nOrdered == aPieces.GetSize() ? 1 : 0;
}

double CTvFuzzySearch::ComputeScore(const CString& strText, int bFull, int bOrder, int bCut)
{
    if (strText.IsEmpty())
        return 0.0;
    // Shorter texts score a little higher. With all three flags set, 10 bytes give 0.1 + 3 + 2 + 1
    // = 6.1, which is 93.8 after scaling.
    double x = 1.0 / strText.GetLength();
    x += bFull ? 3.0 : 1.0;
    x += bCut ? 2.0 : 2.0 / 3.0;
    if (bOrder)
        x += 1.0;
    return x * kScale;
}

double CTvFuzzySearch::Score(const CString& strCandidate, const CStringArray& aQueryPieces, bool bCut)
{
    const long L = strCandidate.GetLength();
    if (L == 0)
        return 0.0;
    // The same parts as in the form with flags, but worked out from the pieces, and with partial
    // credit for order. A candidate of 20 bytes that lacks a piece, has two in order and comes
    // from a good cut gets 0.05 + 1 + 2 + 0.533 = 3.583, or 55.1 after scaling.
    double x = 1.0 / static_cast<double>(L);
    x += IsFullMatch(strCandidate.GetString(), aQueryPieces) ? 3.0 : 1.0;
    x += bCut ? 2.0 : 2.0 / 3.0;
    long ordered = 0;
    if (IsOrderMatch(strCandidate.GetString(), aQueryPieces, ordered))
        x += 1.0;
    else if (ordered > 0)
        x += 1.0 / 3.0 + 0.1 * static_cast<double>(ordered);
    return x * kScale;
}

double CTvFuzzySearch::ComputeScore(const CString& strCandidate, const CString& strQuery)
{
    if (strCandidate.IsEmpty() || !m_pAddressData)
        return 0.0;
    CString cut;
    // Only the query is cut; the candidate is searched as plain text. The success of the cut
    // itself is worth 2 instead of 2/3 in the score.
    const bool success = m_pAddressData->IsChAdressSegSucess(strQuery, cut) != 0;
    CStringArray pieces;
    m_pAddressData->GetAdressSeg(cut, pieces);
    return Score(strCandidate, pieces, success);
}

// ---------------------------------------------------------------------------
// Searches
// ---------------------------------------------------------------------------
int CTvFuzzySearch::FuzzyMatchSearch(CString& strAddress, CArray<long, long>& aSearchDT,
                                     CTvCHAddressLocationArray& aResults)
{
    if (strAddress.IsEmpty() || !m_pAddressData)
        return 0;
    // The stages standardize strAddress in place; the suffix stage and the scoring cut the text as
    // it was typed.
    const CString query = strAddress;
    // The lookups search this filter by bisection, so it must be sorted. The caller's own array is
    // reordered and loses its repeats.
    if (aSearchDT.GetSize() > 1) {
        std::sort(aSearchDT.begin(), aSearchDT.end());
        auto end = std::unique(aSearchDT.begin(), aSearchDT.end());
        const int keep = static_cast<int>(end - aSearchDT.begin());
        aSearchDT.RemoveAt(keep, aSearchDT.GetSize() - keep);
    }

    // Stage 1: the cut's words and the single characters.
    IDs candidates;
    {
        // Both searches run whatever the first one finds, and their results are united.
        IDs p1, p2;
        Search(strAddress, aSearchDT, p1);
        SearchBySingleWord(strAddress, aSearchDT, p2);
        MergeIDs(p1, p2, candidates);
    }
    // Stage 2: institution names with their suffixes shortened.
    if (candidates.IsEmpty() && GetSuffixCount(query) > 1) {
        // Reached only when stage 1 found nothing and at least two pieces end with a suffix, the
        // same number DelSuffex needs before it shortens anything.
        CString shortened = DelSuffex(query);
        IDs p1, p2;
        Search(shortened, aSearchDT, p1);
        SearchBySingleWord(shortened, aSearchDT, p2);
        MergeIDs(p1, p2, candidates);
    }
    // Stage 3: unions.
    if (candidates.IsEmpty()) {
        IDs u1;
        SearchUnion(strAddress, aSearchDT, u1);
        // Two candidates from the words are enough. With none or one, the much broader union of
        // single characters is added to them.
        if (u1.GetSize() >= 2) {
            candidates = std::move(u1);
        } else {
            IDs u2;
            SearchBySingleWordUnion(strAddress, aSearchDT, u2);
            MergeIDs(u1, u2, candidates);
        }
    }
    // An address found by both searches of a stage is in the list twice, and without this would be
    // reported twice.
    SortUnique(candidates);

    aResults.RemoveAll();
    const long total = m_pAddressData->GetMapIDCount();
    const long n = candidates.GetSize();
    if (n > kFlatScoreAbove) {
        // Too many to cut and search each: the lowest score of its length.
        for (CHtagAddressDataID& id : candidates) {
            CTvCHAddressLocation loc;
            long length = 0;
            if (!m_pAddressData->FindMapAdress(total, id, loc.strAddress, length))
                continue;
            // The score of a candidate with no full match, no good cut and no order: 1 + 2/3 +
            // 1/length. An address of 20 bytes gets 1.717, or 26.4 after scaling.
            const double s = (InverseLength(length) + 5.0 / 3.0) * kScale;
            // For the flat score the threshold applies only while m_nScoreFilter is not 0; the
            // scoring by pieces below applies it regardless.
            if (s < m_nMinMatchScore && m_nScoreFilter != 0)
                continue;
            // The threshold was compared with s. The stored score is higher by 1/length, unscaled
            // and so at most one point, which sets a shorter address above a longer one of equal
            // s.
            loc.dScore = s + InverseLength(length);
            loc.id = id;
            aResults.Add(loc);
        }
    } else if (n > 0) {
        CString cut;
        // The query is cut once, before the loop, and its pieces serve all candidates.
        const bool success = m_pAddressData->IsChAdressSegSucess(query, cut) != 0;
        CStringArray pieces;
        m_pAddressData->GetAdressSeg(cut, pieces);
        for (CHtagAddressDataID& id : candidates) {
            CTvCHAddressLocation loc;
            long length = 0;
            if (!m_pAddressData->FindMapAdress(total, id, loc.strAddress, length))
                continue;
            const double s = Score(loc.strAddress, pieces, success);
            if (s < m_nMinMatchScore)
                continue;
            loc.dScore = s + InverseLength(length);
            loc.id = id;
            aResults.Add(loc);
        }
    }
    std::sort(aResults.begin(), aResults.end());
    // 1 says that the search ran, not that it found anything; callers look at aResults, as
    // SoSearch does.
    return 1;
}

int CTvFuzzySearch::MultiFuzzyMatchSearch(CDatasetVector* pDataset, CStringArray& aFieldNames,
                                          CStringArray& aAddresses, CStringArray& aCuts,
                                          CArray<long, long>& aOffsets, CTvCHAddressLocationArray& aResults,
                                          int bShowProgress)
{
    // The outputs are emptied before the checks, so a refused call leaves no results of an earlier
    // one behind.
    aAddresses.RemoveAll();
    aCuts.RemoveAll();
    aOffsets.RemoveAll();
    aResults.RemoveAll();
    if (!pDataset || !m_pAddressData)
        return 0;
    tv::cn::Progress progress(bShowProgress != 0, 0, 13277, 13280);
    {
        // The block ends the dataset's opening before the searches begin; the recordset is
        // released while the guard still exists.
        tv::cn::OpenGuard open(pDataset);
        if (!open.IsOpen())
            return 0;
        CTvQueryDef def;
        def.m_lOptions = CTvQueryDef::QueryOptionAttributes;
        CTvRecordset* rs = pDataset->Query(def);
        if (!rs)
            return 0;
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
            CString address;
            for (int f = 0; f < aFieldNames.GetSize(); ++f) {
                // The fields are joined in the order given, with nothing between them, and a field
                // that cannot be read is passed over. A record without any text still adds an
                // empty address, which keeps the arrays in step with the records.
                COleVariant value;
                if (!rs->GetFieldValue(aFieldNames[f], value))
                    continue;
                CString text = tv::cn::ValueText(value);
                text.Trim(' ');
                address += text;
            }
            aAddresses.Add(address);
            aCuts.Add(m_pAddressData->CHAdressSeg(address));
        }
        pDataset->ReleaseRecordset(rs);
    }
    const long n = aAddresses.GetSize();
    for (long k = 0; k < n; ++k) {
        progress.SetPos(100L * k / n);
        // A copy, because the search rewrites its argument while aAddresses is to keep the text as
        // read.
        CString address = aAddresses[static_cast<int>(k)];
        CArray<long, long> none;
        CTvCHAddressLocationArray results;
        FuzzyMatchSearch(address, none, results);
        // Offset k is where the results of address k begin in aResults; they end at the next
        // offset, or at the end of the array for the last address. Result counts of 3, 0 and 2
        // give the offsets 0, 3, 3.
        aOffsets.Add(aResults.GetSize());
        aResults.Append(results);
    }
    return 1;
}

int CTvFuzzySearch::SoSetMap(CDatasetVector* pDataset, CStringArray& aFieldNames, CString strDictFile)
{
    if (!pDataset || aFieldNames.IsEmpty())
        return 0;
    // An object of its own is made only when none is attached; m_pOwnedData owns it, and
    // m_pAddressData merely points to it. It stays attached even if a later step fails.
    if (!m_pAddressData) {
        m_pOwnedData.reset(new CTvAddressData);
        m_pAddressData = m_pOwnedData.get();
    }
    // An empty file name skips this step and leaves the dictionary as it is.
    if (!strDictFile.IsEmpty() && !m_pAddressData->LoadDict(strDictFile.GetString(), 0))
        return 0;
    // LoadMapData takes several datasets with a field list each, so the single dataset and its
    // fields are wrapped in arrays of one element.
    CArray<CDatasetVector*, CDatasetVector*> datasets;
    datasets.Add(pDataset);
    CArray<CStringArray, CStringArray&> lists;
    lists.Add(aFieldNames);
    if (!m_pAddressData->LoadMapData(datasets, lists, 0))
        return 0;
    return m_pAddressData->AddDtWordToDict(pDataset, aFieldNames, 100000);
}

int CTvFuzzySearch::SoSearch(CString strAddress, CString& strCut, CArray<long, long>& aIDs,
                             CArray<double, double>& aScores, CStringArray& aAddresses)
{
    aIDs.RemoveAll();
    aScores.RemoveAll();
    aAddresses.RemoveAll();
    strCut.Empty();
    if (strAddress.IsEmpty() || !m_pAddressData)
        return 0;
    // The cut is taken before the search, which rewrites strAddress. That parameter is a copy, so
    // the caller's text is not touched. strCut stays filled even when no address is found.
    strCut = m_pAddressData->CHAdressSeg(strAddress);
    if (strCut.IsEmpty())
        return 0;
    CArray<long, long> none;
    CTvCHAddressLocationArray results;
    FuzzyMatchSearch(strAddress, none, results);
    if (results.IsEmpty())
        return 0;
    // The three arrays run in parallel, one entry per result in the order of the search; the layer
    // of a result is not handed out.
    for (const CTvCHAddressLocation& r : results) {
        aIDs.Add(r.id.nID);
        aScores.Add(r.dScore);
        aAddresses.Add(r.strAddress);
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Helpers that no public operation uses
// ---------------------------------------------------------------------------
int CTvFuzzySearch::GetMapIDString(const CHtagAddressDataID& id, CString& strText)
{
    if (!m_pAddressData || id.nLayerID < 0 || id.nID < 0 || id.nLayerID >= m_pAddressData->GetDataSetCount())
        return 0;
    m_pDataset = m_pAddressData->GetDataSetAt(id.nLayerID);
    if (!m_pDataset)
        return 0;
    tv::cn::OpenGuard open(m_pDataset);
    CTvQueryDef def;
    def.m_lOptions = CTvQueryDef::QueryOptionAttributes;
    CTvRecordset* rs = m_pDataset->Query(def);
    if (!rs)
        return 0;
    // Becomes 1 only when both the seek and the field read succeed; otherwise strText keeps its
    // old value. The recordset is released in either case.
    int ok = 0;
    COleVariant value;
    // A TvID the dataset does not hold reads nothing.
    if (rs->SeekID(id.nID) && rs->GetFieldValue(m_strResultField, value)) {
        strText = tv::cn::ValueText(value);
        ok = 1;
    }
    m_pDataset->ReleaseRecordset(rs);
    return ok;
}

int CTvFuzzySearch::DatasetAddressFilter(long nLayerID, IDs& aIn, IDs& aOut)
{
    // Collected aside, so aIn and aOut may be the same array; the order is kept.
    IDs out;
    for (CHtagAddressDataID& id : aIn)
        if (id.nLayerID == nLayerID)
            out.Add(id);
    aOut = std::move(out);
    return 1;
}

int CTvFuzzySearch::MatchingString(const char* pszText, const char* pszPattern, int bCaseSensitive)
{
    if (!pszText || !pszPattern)
        return 0;
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes of Chinese text are where char is signed.
    auto fold = [&](char c) {
        return bCaseSensitive ? c : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    };
    const size_t n = std::strlen(pszText), m = std::strlen(pszPattern);
    // star is the place of the last "*" met and mark the text position up to which it has
    // swallowed. The pattern must cover the whole text. For "abcbd" and "a*bd" the first "b" fails
    // at "c", so the star takes "b" and then "c", and "bd" matches at the end.
    size_t t = 0, p = 0, star = std::string::npos, mark = 0;
    while (t < n) {
        // The pattern's "*" is excluded first, so that a "*" in the text does not use it up as an
        // ordinary character.
        if (p < m && pszPattern[p] != '*' && (pszPattern[p] == '?' || fold(pszPattern[p]) == fold(pszText[t]))) {
            ++t;
            ++p;
        } else if (p < m && pszPattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (star != std::string::npos) {
            // Only the last star is tried again, with one more byte; giving more to an earlier one
            // could not help.
            p = star + 1;
            t = ++mark;
        } else {
            return 0;
        }
    }
    // Stars left at the end of the pattern match the empty rest.
    while (p < m && pszPattern[p] == '*')
        ++p;
    return p == m ? 1 : 0;
}

int CTvFuzzySearch::MultiMatching(const char* pszText, const char* pszPatterns, int bAll, int bNegate,
                                  int bCaseSensitive)
{
    // A null argument answers 0 even with bNegate set.
    if (!pszText || !pszPatterns)
        return 0;
    std::vector<std::string> patterns;
    std::string all(pszPatterns);
    size_t pos = 0;
    for (;;) {
        // Splits at commas and keeps empty parts: "a,,b" gives "a", "" and "b", and an empty text
        // gives one empty pattern.
        size_t comma = all.find(',', pos);
        patterns.push_back(all.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
        if (comma == std::string::npos)
            break;
        pos = comma + 1;
    }
    bool result;
    if (bAll) {
        result = true;
        // An empty pattern counts here and matches only an empty text, whereas the branch for one
        // match out of several skips it.
        for (const std::string& p : patterns)
            if (!MatchingString(pszText, p.c_str(), bCaseSensitive)) {
                result = false;
                break;
            }
    } else {
        result = false;
        for (const std::string& p : patterns)
            if (!p.empty() && MatchingString(pszText, p.c_str(), bCaseSensitive)) {
                result = true;
                break;
            }
    }
    return (result != (bNegate != 0)) ? 1 : 0;
}

int CTvFuzzySearch::SetDatasetnLayer(long nLayerID)
{
    if (!m_pAddressData || nLayerID < 0 || nLayerID >= m_pAddressData->GetDataSetCount())
        return 0;
    // Replaces the list with this one layer; SetSearchnLayers adds to the list instead.
    m_aSearchLayers.RemoveAll();
    m_aSearchLayers.Add(nLayerID);
    return 1;
}

int CTvFuzzySearch::SetSearchnLayers(CArray<long, long>& aLayers)
{
    if (aLayers.IsEmpty())
        return 0;
    m_aSearchLayers.Append(aLayers);
    return 1;
}

int CTvFuzzySearch::RemoveSearchnLayers()
{
    m_aSearchLayers.RemoveAll();
    if (m_pAddressData)
        m_pAddressData->RemoveDatasetnLayer();
    return 1;
}

int CTvFuzzySearch::SearchAtomInterSection(CString& strAddress, CArray<long, long>& aSearchDT, IDs& aOut)
{
    if (strAddress.IsEmpty() || !m_pAddressData)
        return 0;
    // Cleared here because the tolerant intersection leaves the output alone when the first piece
    // is not in the index. Unlike the search stages, this neither standardizes the address nor
    // drops a suffix.
    aOut.RemoveAll();
    return MapPieces(strAddress, aSearchDT, aOut, true, false, &CTvFuzzySearch::InterSectMaxMapIDs,
                     &CTvFuzzySearch::InterSectMaxMapIDs);
}

int CTvFuzzySearch::SearchAtomUnion(CString& strAddress, CArray<long, long>& aSearchDT, IDs& aOut)
{
    if (strAddress.IsEmpty() || !m_pAddressData)
        return 0;
    // The union functions add to their output, so earlier contents have to go first.
    aOut.RemoveAll();
    return MapPieces(strAddress, aSearchDT, aOut, true, false, &CTvFuzzySearch::UnionMapIDs,
                     &CTvFuzzySearch::UnionMapIDs);
}

int CTvFuzzySearch::SearchSegInterSection(CString& strAddress, CArray<long, long>& aSearchDT, IDs& aOut)
{
    if (strAddress.IsEmpty() || !m_pAddressData)
        return 0;
    return MapPieces(strAddress, aSearchDT, aOut, false, false, &CTvFuzzySearch::InterSectMapIDs,
                     &CTvFuzzySearch::InterSectMaxMapIDs);
}

int CTvFuzzySearch::SearchSegUnion(CString& strAddress, CArray<long, long>& aSearchDT, IDs& aOut)
{
    if (strAddress.IsEmpty() || !m_pAddressData)
        return 0;
    // aOut is not cleared: SearchWholeUnion relies on this to add the words' IDs to those of the
    // atoms.
    return MapPieces(strAddress, aSearchDT, aOut, false, false, &CTvFuzzySearch::UnionMinMapIDs,
                     &CTvFuzzySearch::UnionMapIDs);
}

int CTvFuzzySearch::SearchWholeInterSection(CString& strAddress, CArray<long, long>& aSearchDT, IDs& aOut)
{
    aOut.RemoveAll();
    SearchAtomInterSection(strAddress, aSearchDT, aOut);
    SearchSegInterSection(strAddress, aSearchDT, aOut);
    return aOut.IsEmpty() ? 0 : 1;
}

int CTvFuzzySearch::SearchWholeUnion(CString& strAddress, CArray<long, long>& aSearchDT, IDs& aOut)
{
    // Cleared before both searches, so the result is the union of the atom and the word lookups
    // and nothing older.
    aOut.RemoveAll();
    SearchAtomUnion(strAddress, aSearchDT, aOut);
    SearchSegUnion(strAddress, aSearchDT, aOut);
    return aOut.IsEmpty() ? 0 : 1;
}

int CTvFuzzySearch::SearchAtomDifferences(CString&, CArray<long, long>&, IDs&) { return 1; }

int CTvFuzzySearch::SearchSegDifferences(CString&, CArray<long, long>&, IDs&) { return 1; }

int CTvFuzzySearch::SearchWholeDifferences(CString&, CArray<long, long>&, IDs& aOut)
{
    aOut.RemoveAll();
    return 1;
}
