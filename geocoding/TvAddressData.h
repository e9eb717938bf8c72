// The Chinese address index: the address texts of the records of one or more
// vector datasets, kept in memory, and for every word of every address its
// postings, the (dataset index, TvID) pairs of the records that hold it.
//
// Words come from the maximum-probability cut, the atom cut and the whole
// field value, made with the index's own dictionary. The word index has 6774
// slots: 0..6767 are the GB2312 hanzi (numbered as in CTvDictionary), and
// 6768..6773 six classes of words that do not begin with a hanzi:
//   6768 a single byte outside the delimiter set (the space included),
//   6769 a full-width letter, 6770 a full-width digit, 6771 a row-0xA2
//   symbol, 6772 a single-byte delimiter (" ! , . ? ( ) [ ] { } + =) or any
//   other character of rows 0xA1 and 0xA3, 6773 anything else (and every
//   number outside 0..6773 that the hanzi formula gives).
// A slot keeps its words sorted as C strings of unsigned bytes.
//
// A posting's address is found through its own (dataset index, TvID) pair,
// so datasets with gaps in their TvIDs (deleted records) give every record
// its own address. The datasets are borrowed and must outlive the index's
// use of them; the dictionary is the index's own.
//
// Thread use: one index at a time per thread (the segmenters' candidate
// table is per thread).
#pragma once

#include "afx/afx.h"
#include "datamodel/TvFieldInfo.h"
#include "geocoding/TvDictionary.h"
#include "geocoding/TvMMWordSeg.h"
#include "geocoding/TvMPWordSeg.h"

#include <cstdint>
#include <unordered_map>
#include <memory>
#include <string>
#include <vector>

class CDatasetVector;

// A posting: the dataset index and the TvID of a record.
struct CHtagAddressDataID {
    long nLayerID = -1;  // position of the dataset in the index's list
    long nID = -1;       // TvID

    CHtagAddressDataID() = default;
    CHtagAddressDataID(long nLayer, long nTvID) : nLayerID(nLayer), nID(nTvID) {}
    bool operator<(const CHtagAddressDataID& o) const
    {
        return nLayerID != o.nLayerID ? nLayerID < o.nLayerID : nID < o.nID;
    }
    bool operator==(const CHtagAddressDataID& o) const { return nLayerID == o.nLayerID && nID == o.nID; }
    bool operator!=(const CHtagAddressDataID& o) const { return !(*this == o); }
};
typedef CArray<CHtagAddressDataID, CHtagAddressDataID&> CHtagAddressDataIDArray;

// One word of the index. The word itself is the key it is filed under.
struct ChtagWordItem {
    long nLength = 0;  // byte length of the word
    long nCount = 0;   // how many times the word was indexed
    // One posting per time the word was indexed, in indexing order;
    // duplicates are kept. Stored as 32-bit pairs (TvIDs are 32-bit).
    std::vector<std::pair<int32_t, int32_t>> aIDs;
};

// A word entry followed by another; kept for the lookups that name it.
struct CHtagWordChain {
    ChtagWordItem item;
    CHtagWordChain* pNext = nullptr;
};

// The address text of one indexed record.
struct CHtagAddressRecord {
    long nLength = 0;         // byte length of the address
    CHtagAddressDataID id;    // dataset index and TvID of the record
    CString strAddress;       // the address as indexed
};

// One slot of the word index: its words, hashed (SortedWords gives them in
// their order as C strings of unsigned bytes).
struct tagChWordSlot {
    std::unordered_map<std::string, ChtagWordItem> aWordItems;
};

class CTvAddressData {
public:
    enum { SlotCount = 6774 };

    CTvAddressData();
    virtual ~CTvAddressData();
    CTvAddressData(const CTvAddressData&) = delete;
    CTvAddressData& operator=(const CTvAddressData&) = delete;

    // ---- dictionary and text -----------------------------------------------------
    // Loads the dictionary text file (with its progress dialog); on success
    // the index cuts with it.
    int LoadDict(const char* pszFile, int bFixedFreq);
    int LoadNotWithFreq(const char* pszFile, int bShowProgress);
    long DictGetWordFre(const char* pszWord);
    // Adds the text values of the named fields (text fields only) with
    // AddItemIncreasingFreq and frequency nFreq; the index then cuts with
    // the dictionary. 0 for a null dataset, no names, a dataset that cannot
    // be opened or a query that fails.
    int AddDtWordToDict(CDatasetVector* pDataset, CStringArray& aFieldNames, long nFreq);

    long GetCharPos(const char* pszWord);
    // Trims spaces at both ends, removes pairs of adjacent spaces until none
    // is left and upper-cases single-byte letters; returns 1.
    int PreStand(CString& strAddress);
    // Splits a "*"-separated cut into its pieces (leading and trailing "*"
    // removed; adjacent "*" give an empty piece; an empty text one empty
    // piece); returns 1.
    int GetAdressSeg(CString& strCut, CStringArray& aPieces);
    CString CHAdressSeg(const CString& strText);
    CString CHAdressAtomSeg(const CString& strText);
    // 1 when the maximum-probability cut found a word of two or more
    // characters: cut length < L + (L - 2) / 2 for a text of L bytes.
    int IsChAdressSegSucess(const CString& strText);
    int IsChAdressSegSucess(const CString& strText, CString& strCut);
    int IsSetValid();

    // ---- building and lookup ----------------------------------------------------------
    // Rebuilds the index from the datasets, several fields a record: the
    // maximum-probability cut and the whole value of every field. 0 when the
    // two arrays differ in size, a dataset cannot be opened or a query
    // fails (what was read stays indexed). The flag is not used.
    int LoadMapData(CArray<CDatasetVector*, CDatasetVector*>& aDatasets,
                    CArray<CStringArray, CStringArray&>& aFieldLists, int nFlag);
    // Rebuilds the index from the datasets, one field a record: the
    // maximum-probability cut, the whole value and the atom cut. Datasets
    // that cannot be opened or lack the field are skipped; 0 when a query
    // fails. Progress 13277/13284 when asked.
    int LoadMapData(CArray<CDatasetVector*, CDatasetVector*>& aDatasets, CStringArray& aFieldNames,
                    int bShowProgress);
    // Adds datasets to the index (the invalid pairs are removed from the
    // caller's arrays first); 0 when none is left or a query fails.
    int AppendMapData(CArray<CDatasetVector*, CDatasetVector*>& aDatasets, CStringArray& aFieldNames);
    int AppendMapData(CDatasetVector* pDataset, const CString& strFieldName);
    // Indexes every piece of a cut for the record; 0 at the first piece that
    // cannot be indexed (an empty one, or a negative index or TvID).
    int Load(long nLayerID, long nID, CString strCut);
    int Load(long nLayerID, long nID, CStringArray& aPieces);
    // Appends the postings of the word (filtered by the search dataset list
    // when bFilter is set and the list is not empty); 1 when the word is in
    // the index.
    int FindWordIDs(const char* pszWord, CArray<long, long>& aSearchDT, CHtagAddressDataIDArray& aIDs,
                    int bFilter);
    // The same for every word of a slot; 0 for a slot outside 0..6773 or an
    // empty slot.
    int FindWordIDs(long& nSlot, CArray<long, long>& aSearchDT, CHtagAddressDataIDArray& aIDs, int bFilter);
    // The address of a posting among the first nLimit address records; 0
    // when it has none.
    int FindMapAdress(long nLimit, const CHtagAddressDataID& id, CString& strAddress, long& nLength);
    long GetMapIDCount();

    // ---- datasets ---------------------------------------------------------------------
    int SetDatasets(CArray<CDatasetVector*, CDatasetVector*>& aDatasets,
                    CArray<CStringArray, CStringArray&>& aFieldLists);
    int SetDatasets(CArray<CDatasetVector*, CDatasetVector*>& aDatasets, CStringArray& aFieldNames);
    int AppendDatasets(CArray<CDatasetVector*, CDatasetVector*>& aDatasets, CStringArray& aFieldNames);
    // Removes the invalid pairs (null datasets included) from both arrays,
    // examined from the last to the first; 0 when the sizes differ.
    int CheckDatasetValid(CArray<CDatasetVector*, CDatasetVector*>& aDatasets, CStringArray& aFieldNames);
    int IsDatasetValid(CDatasetVector* pDataset, const CString& strFieldName);
    int ReleaseDatasets();
    long GetDataSetCount();
    CDatasetVector* GetDataSetAt(long nIndex);
    long GetDatasetLayerID(CDatasetVector* pDataset);
    int SetSearchDT(CArray<long, long>& aLayers);
    int SetDatasetnLayer(long nLayerID);
    int RemoveDatasetnLayer();
    // 1 when nLayerID is among the first nCount entries of the sorted list.
    int FindIndexDT(long nLayerID, const CArray<long, long>& aSorted, long nCount);

protected:
    friend class CTvFuzzySearch;

    // The postings of every word of the slot, sorted and without duplicates
    // (what the fuzzy search makes of a slot's postings), computed once per
    // slot and kept until the index changes; empty outside 0..6773.
    const std::vector<CHtagAddressDataID>& SlotPostings(long nSlot);

    // Indexes one word for a record.
    int Load(long nLayerID, long nID, const char* pWord, size_t nWord);
    // Indexes the pieces of a "*"-separated cut as Load with a cut does,
    // without making a piece array.
    int LoadCut(long nLayerID, long nID, const CString& strCut);
    // The words of a slot in their order.
    std::vector<const std::pair<const std::string, ChtagWordItem>*> SortedWords(long nSlot) const;

    // Helpers that the index's own operations do not use.
    static int IsAllChinese(const char* psz);
    static int IsAllSingleByte(const char* psz);
    static const char* CHWordFind(const char* psz, const char* pszPattern);
    int FindInOriginalTable(long nSlot, const char* pszWord, CHtagWordChain*& pChain);
    int FindInOriginalTable(long nSlot, const char* pszWord);
    int FindPreNodeInOriginalTable(long nSlot, const char* pszWord, long& nPos);
    long GetWordCount(long nSlot, const char* pszWord);
    long GetWordCount(long nSlot);
    long GetWordTotalCount();
    long GetCHWordTotalCount();
    long GetCHWordMaxCount();
    long GetMapWordIDSCount(long nSlot, const char* pszWord);
    long GetMapWordIDSCount(long nSlot);
    long GetMapWordIDSTotalCount();
    long GetSigleAddressSegCount(const CString& strCut);

    // Empties the word index and the address records.
    void ClearIndex();
    // Prepares a field value: text, every space removed, empty as " ".
    static CString PrepareValue(const COleVariant& value);
    // Sorts the address records by posting when they are not sorted yet.
    void SortAddresses();
    void ChangedIndex();

    CTvMMWordSeg m_MMWordSeg;
    std::unique_ptr<tagChWordSlot[]> m_pWordIndex;
    CTvDictionary m_Dict;
    CTvMPWordSeg m_MPWordSeg;
    CArray<CDatasetVector*, CDatasetVector*> m_aDatasets;
    CArray<long, long> m_aSearchDT;
    CStringArray m_aFieldNames;
    std::vector<CHtagAddressRecord> m_aAddresses;
    CArray<long, long> m_aRecordCounts;
    CTvFieldInfo m_FieldInfo;

private:
    // Whole-slot postings, sorted and unique; empty when not computed.
    std::vector<std::vector<CHtagAddressDataID>> m_aSlotCache;
    std::vector<bool> m_aSlotCached;
    // The entry of each hanzi slot's own character as a word (atoms and
    // one-character pieces are most of what is indexed); null until indexed.
    std::vector<ChtagWordItem*> m_aCharEntry;
};
