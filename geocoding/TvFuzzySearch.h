// Fuzzy matching of a free-text Chinese address against a CTvAddressData
// index: candidates are collected by intersections and unions of posting
// lists in three stages, scored against the address and returned best first.
//
// Stage 1 merges the intersection of the maximum-probability cut's pieces
// (words longer than one character by word, single characters by the words
// that begin with them) with the intersection of the atom cut's pieces; when
// either finds nothing the other's records stand. Stage 2, when nothing was
// found and at least two pieces end in one of 会处局院所, shortens those
// pieces and searches again. Stage 3 falls back to unions.
//
// Scores lie on a 0-100 scale: (1/L + full + cut + order) * 100 / 6.5 for a
// candidate address of L bytes, with full 3 (every piece of the query's cut
// occurs in the address) or 1, cut 2 (the query's cut found a word) or 2/3,
// and order 1 (all pieces in order) or 1/3 + 0.1 k (k pieces in order). A
// result carries its score plus 1/L. Above 10000 candidates none is cut or
// searched: each gets the lowest score of its length, (1/L + 5/3) * 100 /
// 6.5, plus 1/L.
//
// The index is borrowed from SetLoadMapData; one that SoSetMap creates is
// owned and freed with the search.
#pragma once

#include "afx/afx.h"
#include "datamodel/TvFieldInfo.h"
#include "geocoding/TvAddressData.h"

#include <memory>
#include <vector>

class CDatasetVector;

// One result of a fuzzy search.
struct CTvCHAddressLocation {
    long nReserved = 0;     // always 0
    double dScore = 0.0;    // the score
    CHtagAddressDataID id;  // dataset index and TvID of the record
    CString strAddress;     // the record's address from the index

    // Score descending, then dataset index and TvID ascending.
    bool operator<(const CTvCHAddressLocation& o) const
    {
        if (dScore != o.dScore)
            return dScore > o.dScore;
        return id < o.id;
    }
};
typedef CArray<CTvCHAddressLocation, CTvCHAddressLocation&> CTvCHAddressLocationArray;

class CTvFuzzySearch {
public:
    CTvFuzzySearch();
    virtual ~CTvFuzzySearch();
    CTvFuzzySearch(const CTvFuzzySearch&) = delete;
    CTvFuzzySearch& operator=(const CTvFuzzySearch&) = delete;

    // Attaches the caller's index, which must outlive its use; returns 1.
    int SetLoadMapData(CTvAddressData& data);
    // 1 and the attached index, or 0 and null.
    int GetLoadMapData(CTvAddressData*& pData);
    // 100 or more is stored as 99, 0 or less as 1; returns 1.
    int SetMinMatchScore(long nScore);
    int IsSetValid();

    // Matches an address. The address comes back standardised (trimmed,
    // paired spaces removed, upper-cased); a search dataset list of more than
    // one entry comes back sorted without duplicates. 0 for an empty address
    // or no index, else 1 (with or without results).
    int FuzzyMatchSearch(CString& strAddress, CArray<long, long>& aSearchDT, CTvCHAddressLocationArray& aResults);
    // Matches the address of every record of a dataset (the given fields'
    // trimmed values joined): the addresses, their cuts, the offset of each
    // address's first result and all results. 0 for a null dataset, no index,
    // a dataset that cannot be opened or a query that fails. Progress
    // 13277/13280 when asked.
    int MultiFuzzyMatchSearch(CDatasetVector* pDataset, CStringArray& aFieldNames, CStringArray& aAddresses,
                              CStringArray& aCuts, CArray<long, long>& aOffsets,
                              CTvCHAddressLocationArray& aResults, int bShowProgress);
    // Builds an index for one dataset (an own index when none is attached):
    // the dictionary file when one is named, the field values as address
    // texts, then the field values as dictionary words of frequency 100000.
    int SoSetMap(CDatasetVector* pDataset, CStringArray& aFieldNames, CString strDictFile);
    // Searches the attached index: the query's cut, and the TvID, score and
    // address of every result. 1 when there is a result.
    int SoSearch(CString strAddress, CString& strCut, CArray<long, long>& aIDs, CArray<double, double>& aScores,
                 CStringArray& aAddresses);

protected:
    typedef CHtagAddressDataIDArray IDs;

    // Set operations on the pieces of a cut.
    int UnionMapIDs(CStringArray& aPieces, CArray<long, long>& aSearchDT, IDs& aOut);
    int UnionMinMapIDs(CStringArray& aPieces, CArray<long, long>& aSearchDT, IDs& aOut);
    int InterSectMapIDs(CStringArray& aPieces, CArray<long, long>& aSearchDT, IDs& aOut);
    int InterSectMaxMapIDs(CStringArray& aPieces, CArray<long, long>& aSearchDT, IDs& aOut);
    // a followed by b, sorted; with one list empty the other alone. 0 when
    // both are empty.
    int MergeIDs(IDs& a, IDs& b, IDs& aOut);

    // Search stages; each standardises the address in place first.
    int Search(CString& strAddress, CArray<long, long>& aSearchDT, IDs& aOut);
    int SearchUnion(CString& strAddress, CArray<long, long>& aSearchDT, IDs& aOut);
    int SearchBySingleWord(CString& strAddress, CArray<long, long>& aSearchDT, IDs& aOut);
    int SearchBySingleWordUnion(CString& strAddress, CArray<long, long>& aSearchDT, IDs& aOut);
    CString DelSuffex(const CString& strAddress);

    // Institution suffixes, compared by whole characters.
    long SuffixCount(const CStringArray& aPieces, CArray<long, long>& aIndexes);
    long GetSuffixCount(const CString& strAddress);
    int IsDelSuffix(CStringArray& aPieces);

    // The first position at or after nStart where the pattern occurs ("?"
    // matches any byte), -1 when none.
    static long FindingString(const char* pszText, const char* pszPattern, long nStart);
    static int IsFullMatch(const char* pszText, const CStringArray& aPieces);
    static int IsOrderMatch(const char* pszText, const CStringArray& aPieces, long& nOrdered);
    double ComputeScore(const CString& strCandidate, const CString& strQuery);
    static double ComputeScore(const CString& strText, int bFull, int bOrder, int bCut);

    // Helpers that no public operation uses.
    int GetMapIDString(const CHtagAddressDataID& id, CString& strText);
    static int DatasetAddressFilter(long nLayerID, IDs& aIn, IDs& aOut);
    static int MatchingString(const char* pszText, const char* pszPattern, int bCaseSensitive);
    static int MultiMatching(const char* pszText, const char* pszPatterns, int bAll, int bNegate, int bCaseSensitive);
    int SetDatasetnLayer(long nLayerID);
    int SetSearchnLayers(CArray<long, long>& aLayers);
    int RemoveSearchnLayers();
    int SearchAtomInterSection(CString& strAddress, CArray<long, long>& aSearchDT, IDs& aOut);
    int SearchAtomUnion(CString& strAddress, CArray<long, long>& aSearchDT, IDs& aOut);
    int SearchSegInterSection(CString& strAddress, CArray<long, long>& aSearchDT, IDs& aOut);
    int SearchSegUnion(CString& strAddress, CArray<long, long>& aSearchDT, IDs& aOut);
    int SearchWholeInterSection(CString& strAddress, CArray<long, long>& aSearchDT, IDs& aOut);
    int SearchWholeUnion(CString& strAddress, CArray<long, long>& aSearchDT, IDs& aOut);
    int SearchAtomDifferences(CString& strAddress, CArray<long, long>& aSearchDT, IDs& aOut);
    int SearchSegDifferences(CString& strAddress, CArray<long, long>& aSearchDT, IDs& aOut);
    int SearchWholeDifferences(CString& strAddress, CArray<long, long>& aSearchDT, IDs& aOut);

    CTvAddressData* m_pAddressData = nullptr;
    int m_nScoreFilter = 1;
    long m_nMinMatchScore = 10;
    CArray<long, long> m_aSearchLayers;
    CDatasetVector* m_pDataset = nullptr;
    CTvFieldInfo m_FieldInfo;
    CString m_strResultField;

private:
    // One of the map members above.
    using MapIDsFn = int (CTvFuzzySearch::*)(CStringArray&, CArray<long, long>&, IDs&);
    // The search by an address's pieces: its atom cut (bAtoms) or its
    // maximum-probability cut, cut into pieces, their suffixes dropped
    // (bDropSuffix), mapped with onCut, or with onFailed when a
    // maximum-probability cut did not succeed.
    int MapPieces(CString& strAddress, CArray<long, long>& aSearchDT, IDs& aOut, bool bAtoms, bool bDropSuffix,
                  MapIDsFn onCut, MapIDsFn onFailed);

    // Postings of one piece, by word or by slot; false when the piece (or
    // its slot) is not in the index.
    bool ByWord(const CString& strPiece, CArray<long, long>& aSearchDT, IDs& aOut);
    bool BySlot(const CString& strPiece, CArray<long, long>& aSearchDT, IDs& aOut);
    // The same as a sorted list without duplicates, which borrows the
    // index's whole-slot list where it can instead of copying it.
    struct SortedIDs {
        const CHtagAddressDataID* p = nullptr;
        size_t n = 0;
        std::vector<CHtagAddressDataID> own;
        void UseOwn()
        {
            p = own.data();
            n = own.size();
        }
    };
    bool LookupSorted(const CString& strPiece, bool bBySlot, CArray<long, long>& aSearchDT, SortedIDs& aOut);
    static void IntersectSorted(SortedIDs& running, const SortedIDs& other);
    static void CopyOut(const SortedIDs& ids, IDs& aOut);
    // Score of a candidate against a query whose pieces and cut success are
    // known.
    static double Score(const CString& strCandidate, const CStringArray& aQueryPieces, bool bCut);

    std::unique_ptr<CTvAddressData> m_pOwnedData;
};
