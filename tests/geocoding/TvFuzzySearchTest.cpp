// Fuzzy address search through the reference engine: the three stages, the
// scores, large candidate sets, the batch and short forms, and the string
// helpers.
#include "support/TvTestEngine.h"
#include "support/TvTestSupport.h"

#include "geocoding/TvFuzzySearch.h"
#include "geocoding/TvGeocodeCHS.h"

#include "CnTestFiles.h"

#include <cmath>

using cntest::AddressDataset;
using cntest::Hex;
using cntest::TempDir;
using tvtest::TestEngine;

namespace {

// Runs fuzzy address search over small datasets whose contents are known, so that expected record
// IDs and scores can be worked out by hand. SearchProbe opens the protected steps of
// CTvFuzzySearch, and Fixture chains the parts: addresses go into a dataset, words into a
// dictionary file, both into an index, and the index is attached to the search. Cases then either
// call Find, which goes through all the stages, or call one step directly with hand-made pieces.
// IDs count from 1 in the order the addresses are given, and lengths and offsets are in GBK bytes,
// two for each Chinese character.
class SearchProbe : public CTvFuzzySearch {
public:
    using CTvFuzzySearch::ComputeScore;
    using CTvFuzzySearch::DatasetAddressFilter;
    using CTvFuzzySearch::DelSuffex;
    using CTvFuzzySearch::FindingString;
    using CTvFuzzySearch::GetMapIDString;
    using CTvFuzzySearch::GetSuffixCount;
    using CTvFuzzySearch::InterSectMapIDs;
    using CTvFuzzySearch::InterSectMaxMapIDs;
    using CTvFuzzySearch::IsDelSuffix;
    using CTvFuzzySearch::IsFullMatch;
    using CTvFuzzySearch::IsOrderMatch;
    using CTvFuzzySearch::MatchingString;
    using CTvFuzzySearch::MergeIDs;
    using CTvFuzzySearch::MultiMatching;
    using CTvFuzzySearch::RemoveSearchnLayers;
    using CTvFuzzySearch::Search;
    using CTvFuzzySearch::SearchAtomDifferences;
    using CTvFuzzySearch::SearchAtomInterSection;
    using CTvFuzzySearch::SearchAtomUnion;
    using CTvFuzzySearch::SearchBySingleWord;
    using CTvFuzzySearch::SearchSegDifferences;
    using CTvFuzzySearch::SearchSegInterSection;
    using CTvFuzzySearch::SearchSegUnion;
    using CTvFuzzySearch::SearchUnion;
    using CTvFuzzySearch::SearchWholeDifferences;
    using CTvFuzzySearch::SearchWholeInterSection;
    using CTvFuzzySearch::SearchWholeUnion;
    using CTvFuzzySearch::SetDatasetnLayer;
    using CTvFuzzySearch::SetSearchnLayers;
    using CTvFuzzySearch::SuffixCount;
    // Gives the threshold as stored, after clamping. SetMinMatchScore answers 1 even for a value
    // it had to change, so its return value does not show what is in force.
    long MinScore() const { return m_nMinMatchScore; }
    const CArray<long, long>& Layers() const { return m_aSearchLayers; }
};

using IDs = CHtagAddressDataIDArray;

// Keeps the order of the array, so comparing with a literal vector checks sorting and duplicates
// as well as membership. The dataset index in nLayerID is dropped, so equal IDs from two datasets
// look the same here.
std::vector<long> TvIDs(const IDs& ids)
{
    std::vector<long> out;
    for (const CHtagAddressDataID& id : ids)
        out.push_back(id.nID);
    return out;
}

std::vector<long> TvIDs(const CTvCHAddressLocationArray& results)
{
    std::vector<long> out;
    for (const CTvCHAddressLocation& r : results)
        out.push_back(r.id.nID);
    return out;
}

// The steps that shorten or reuse their piece list need a named array, so callers store the result
// in a variable before passing it on to those.
CStringArray Pieces(std::initializer_list<const char*> pieces)
{
    CStringArray out;
    for (const char* p : pieces)
        out.Add(p);
    return out;
}

// An index over one dataset of addresses (single-field load) with a
// dictionary of the given words.
struct Fixture {
    // The words reach the index through a saved text file, because LoadDict takes a path. The
    // dictionary is loaded before the addresses. bFieldLists picks the LoadMapData overload that
    // takes one list of fields for each dataset; the two loads do not index the same things, so
    // cases that depend on single-character postings must choose with care.
    explicit Fixture(const std::vector<std::string>& addresses,
                     const std::vector<std::pair<const char*, long>>& words = {}, bool bFieldLists = false)
        : engine(CTvDataSourceStorage::ekQDB, false)
    {
        ds = AddressDataset(engine, "Addr", addresses);
        CTvDictionary d;
        for (const auto& w : words)
            d.AddItem(w.first, w.second);
        std::string path = dir.File("dict.txt");
        d.SaveAsTxt(path.c_str());
        index.LoadDict(path.c_str(), 0);
        CArray<CDatasetVector*, CDatasetVector*> datasets;
        datasets.Add(ds);
        if (bFieldLists) {
            CArray<CStringArray, CStringArray&> lists;
            lists.Add(Pieces({"Address"}));
            EXPECT_EQ(1, index.LoadMapData(datasets, lists, 0));
        } else {
            CStringArray fields;
            fields.Add("Address");
            EXPECT_EQ(1, index.LoadMapData(datasets, fields, 0));
        }
        // The search keeps the address of this index rather than a copy, so the index has to
        // outlive it.
        search.SetLoadMapData(index);
    }
    // FuzzyMatchSearch rewrites the address and sorts the dataset list it is given, so both are
    // locals here. The empty list means that no dataset is excluded. The call must answer 1 even
    // when nothing is found; an empty result is not a failure.
    CTvCHAddressLocationArray Find(const char* address)
    {
        CString a(address);
        CArray<long, long> none;
        CTvCHAddressLocationArray results;
        EXPECT_EQ(1, search.FuzzyMatchSearch(a, none, results));
        return results;
    }

    // Member order matters: destruction runs backwards, so the search goes before the index it
    // points to, the index before the engine that holds the dataset, and the folder last.
    TempDir dir;
    TestEngine engine;
    CDatasetVector* ds = nullptr;
    CTvAddressData index;
    SearchProbe search;
};

TEST(FuzzySearch, SettingsAndAttachment)
{
    SearchProbe s;
    EXPECT_EQ(10, s.MinScore());
    struct {
        // Values are clamped to 1..99: 150 and 100 become 99, while 0 and -5 become 1.
        long given, stored;
    } cases[] = {{150, 99}, {100, 99}, {99, 99}, {50, 50}, {1, 1}, {0, 1}, {-5, 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(1, s.SetMinMatchScore(c.given));
        EXPECT_EQ(c.stored, s.MinScore()) << c.given;
    }
    // A non-null value that is never dereferenced. It shows that GetLoadMapData sets the pointer
    // to null when no index is attached, rather than leaving it as it was.
    CTvAddressData* p = reinterpret_cast<CTvAddressData*>(&s);
    EXPECT_EQ(0, s.GetLoadMapData(p));
    EXPECT_EQ(nullptr, p);
    EXPECT_EQ(0, s.IsSetValid());
    CString address("北京");
    CArray<long, long> none;
    CTvCHAddressLocationArray results;
    EXPECT_EQ(0, s.FuzzyMatchSearch(address, none, results));  // no index

    CTvAddressData index;
    EXPECT_EQ(1, s.SetLoadMapData(index));
    EXPECT_EQ(1, s.GetLoadMapData(p));
    EXPECT_EQ(&index, p);
    // Attaching an index is not enough to make the search valid; the index must also have address
    // fields loaded.
    EXPECT_EQ(0, s.IsSetValid());  // no address fields yet
    CString empty;
    EXPECT_EQ(0, s.FuzzyMatchSearch(empty, none, results));
}

TEST(FuzzySearch, ScoresOfTheSameAddress)
{
    Fixture f({"北京市", "上海市"}, {{"北京", 10}, {"上海", 10}});
    // The sum is 1/6 for the six-byte address plus 3 + 2 + 1 for a complete match, scaled by 100 /
    // 6.5: 6.1667 * 15.3846 = 94.8718.
    EXPECT_NEAR(94.8718, f.search.ComputeScore("北京市", "北京市"), 1e-4);
    CTvCHAddressLocationArray r = f.Find("北京市");
    ASSERT_EQ(1, r.GetSize());
    // A full search adds a further 1/L after scaling, L being the address length in bytes: 94.8718
    // + 1/6 = 95.0385. Direct calls to ComputeScore do not include this term.
    EXPECT_NEAR(95.0385, r[0].dScore, 1e-4);
    EXPECT_EQ(0, r[0].id.nLayerID);
    EXPECT_EQ(1, r[0].id.nID);
    EXPECT_EQ(CString("北京市"), r[0].strAddress);
    EXPECT_EQ(0, r[0].nReserved);

    // The score's parts.
    EXPECT_NEAR((1.0 / 6 + 3 + 2 + 1) * 100 / 6.5, SearchProbe::ComputeScore("北京市", 1, 1, 1), 1e-9);
    // With all three arguments 0 the sum does not fall to nothing: 1/6 + 1 + 2/3 = 1.8333, which
    // scales to 28.205. Large candidate sets use this same floor.
    EXPECT_NEAR((1.0 / 6 + 1 + 2.0 / 3) * 100 / 6.5, SearchProbe::ComputeScore("北京市", 0, 0, 0), 1e-9);
    EXPECT_EQ(0.0, SearchProbe::ComputeScore("", 1, 1, 1));
    // An empty address gives 0 outright, which also keeps 1/L from dividing by zero.
    EXPECT_EQ(0.0, f.search.ComputeScore("", "北京市"));
    // Pieces out of order: 市 found before 北京's position stops the count.
    EXPECT_NEAR((1.0 / 6 + 3 + 2 + 1.0 / 3 + 0.1) * 100 / 6.5, f.search.ComputeScore("市北京", "北京市"), 1e-9);
}

TEST(FuzzySearch, MinimumScoreDropsCandidates)
{
    Fixture f({"北京市", "北京市海淀区中关村大街一号院"}, {{"北京", 10}});
    CTvCHAddressLocationArray all = f.Find("北京市");
    ASSERT_EQ(2, all.GetSize());
    EXPECT_EQ(1, all[0].id.nID);  // the shorter address scores higher
    EXPECT_GT(all[0].dScore, all[1].dScore);
    // 93 lies between the two scores. The 28-byte address gets (1/28 + 6) * 100 / 6.5 + 1/28 =
    // 92.89 and is dropped, while the six-byte one keeps its 95.04.
    f.search.SetMinMatchScore(93);
    CTvCHAddressLocationArray best = f.Find("北京市");
    EXPECT_EQ((std::vector<long>{1}), TvIDs(best));
    // Stored as 99, which even an identical six-byte address at 95.04 does not reach.
    f.search.SetMinMatchScore(150);
    EXPECT_TRUE(f.Find("北京市").IsEmpty());
}

// Both arguments are changed for the caller: spaces are removed from the address, inside it as
// well as at its ends, and the dataset list is sorted and loses its duplicates, so {3, 1, 3} comes
// back as {1, 3}.
TEST(FuzzySearch, CallerSeesItsAddressStandardisedAndItsListSorted)
{
    Fixture f({"北京市", "上海市"}, {{"北京", 10}});
    CString address(" 北京  市 ");
    CArray<long, long> layers;
    layers.Add(3);
    layers.Add(1);
    layers.Add(3);
    CTvCHAddressLocationArray results;
    ASSERT_EQ(1, f.search.FuzzyMatchSearch(address, layers, results));
    EXPECT_EQ(CString("北京市"), address);
    EXPECT_EQ((std::vector<long>{1, 3}), std::vector<long>(layers.begin(), layers.end()));
    EXPECT_TRUE(results.IsEmpty());  // dataset 0 is not searched

    CArray<long, long> zero;
    zero.Add(0);
    CString again("北京市");
    // The list holds dataset indexes counted from 0, unlike record IDs, which start at 1. Index 0
    // is the only dataset of the fixture.
    ASSERT_EQ(1, f.search.FuzzyMatchSearch(again, zero, results));
    EXPECT_EQ((std::vector<long>{1}), TvIDs(results));
}

TEST(FuzzySearch, StageOneKeepsWhatEitherSearchFinds)
{
    // The field-list load indexes no atoms: the single-character search
    // finds nothing (no word begins with 京), the word search finds the
    // record.
    Fixture f({"北京市", "上海市"}, {{"北京", 10}}, true);
    CString a("北京市");
    CArray<long, long> none;
    // The two searches get separate arrays so that each contribution to the first stage can be
    // seen alone before they are merged.
    IDs words, singles;
    f.search.Search(a, none, words);
    f.search.SearchBySingleWord(a, none, singles);
    EXPECT_EQ((std::vector<long>{1}), TvIDs(words));
    EXPECT_TRUE(singles.IsEmpty());
    EXPECT_EQ((std::vector<long>{1}), TvIDs(f.Find("北京市")));

    IDs merged;
    EXPECT_EQ(1, f.search.MergeIDs(singles, words, merged));
    EXPECT_EQ((std::vector<long>{1}), TvIDs(merged));
    IDs empty1, empty2;
    // Merging two empty lists answers 0 and clears the output, which still held record 1 from the
    // call before.
    EXPECT_EQ(0, f.search.MergeIDs(empty1, empty2, merged));
    EXPECT_TRUE(merged.IsEmpty());
    IDs a2, b2;
    CHtagAddressDataID x(0, 5), y(0, 2), z(0, 5);
    a2.Add(x);
    b2.Add(y);
    b2.Add(z);
    EXPECT_EQ(1, f.search.MergeIDs(a2, b2, merged));
    EXPECT_EQ((std::vector<long>{2, 5, 5}), TvIDs(merged));  // sorted, duplicates kept
}

TEST(FuzzySearch, StageTwoShortensInstitutionNames)
{
    Fixture f({"北京公交法院", "上海"}, {{"北京", 100}, {"公安局", 100}, {"公安", 100}, {"法院", 100}});
    EXPECT_EQ(2, f.search.GetSuffixCount("北京公安局法院"));
    // Of the two institution names, 公安局 shrinks to 公 while the last one, 法院, stays whole. The
    // stored address 北京公交法院 contains 北京, 公 and 法院 but not 公安局, so the shortened text fits it where
    // the full one does not.
    EXPECT_EQ(CString("北京公法院"), f.search.DelSuffex("北京公安局法院"));
    CTvCHAddressLocationArray r = f.Find("北京公安局法院");
    EXPECT_EQ((std::vector<long>{1}), TvIDs(r));
    // One suffix is not enough for the second stage; the unions then find
    // the record by its words.
    EXPECT_EQ(1, f.search.GetSuffixCount("北京公安局"));
    EXPECT_EQ(0, f.search.GetSuffixCount(""));
    EXPECT_EQ(0, f.search.GetSuffixCount("局处"));  // no word: the cut failed
}

// IsDelSuffix and SuffixCount apply different rules. The first drops a last piece that is itself a
// run of characters from 会处局院所, in that order, so 局院 goes and 院局 stays. The second counts pieces
// that merely end in such a character, so 公安局 counts there but is not dropped here.
TEST(FuzzySearch, SuffixesAreWholeCharacters)
{
    SearchProbe s;
    struct {
        CStringArray pieces;
        int dropped;
    } cases[] = {
        {Pieces({"北", "京", "局"}), 1},
        {Pieces({"北", "局院"}), 1},
        {Pieces({"北", "会处局院所"}), 1},
        {Pieces({"北", "院局"}), 0},
        {Pieces({"局"}), 0},  // a single piece stays
        {Pieces({"北", "公安局"}), 0},  // ends with a suffix, is none
        {Pieces({"北", "\xE1\xB4"}), 0},  // the bytes of 会's end and 处's start
    };
    for (auto& c : cases) {
        // The array is shortened in place, so its size has to be taken before the call; the return
        // value is the number of pieces removed.
        int before = c.pieces.GetSize();
        EXPECT_EQ(c.dropped, s.IsDelSuffix(c.pieces));
        EXPECT_EQ(before - c.dropped, c.pieces.GetSize());
    }
    CArray<long, long> indexes;
    CStringArray pieces = Pieces({"公安局", "\xE1\xB4", "a会", "法院", "处x", "所"});
    // Positions are listed from the last piece to the first. 公安局, a会, 法院 and 所 end in a suffix
    // character; 处x does not, and the bytes E1 B4 only straddle two characters.
    EXPECT_EQ(4, s.SuffixCount(pieces, indexes));
    EXPECT_EQ((std::vector<long>{5, 3, 2, 0}), std::vector<long>(indexes.begin(), indexes.end()));
}

TEST(FuzzySearch, StageThreeFallsBackToUnions)
{
    Fixture f({"北京市", "上海市", "天津市"}, {{"北京", 10}, {"上海", 10}});
    // No address holds both 北京 and 上海, so an intersection is empty and the union gives one record
    // for each word. Both addresses are six bytes long; the expected order is that of their IDs.
    CTvCHAddressLocationArray r = f.Find("北京上海");
    EXPECT_EQ((std::vector<long>{1, 2}), TvIDs(r));
    EXPECT_NEAR((1.0 / 6 + 1 + 2 + 1.0 / 3 + 0.1) * 100 / 6.5 + 1.0 / 6, r[0].dScore, 1e-9);
    // A single posting from the word union is completed by the characters.
    CTvCHAddressLocationArray one = f.Find("北京天");
    EXPECT_EQ((std::vector<long>{1, 3}), TvIDs(one));
    // Nothing in common at all.
    EXPECT_TRUE(f.Find("重庆").IsEmpty());
}

TEST(FuzzySearch, LargeCandidateSetsGetTheLowestScoreOfTheirLength)
{
    std::vector<std::string> addresses;
    // 10001 records all contain 北京, and their addresses run from 5 bytes (北京1) to 9 (北京10001), so
    // within this set the score depends on length alone.
    for (int i = 1; i <= 10001; ++i)
        addresses.push_back("北京" + std::to_string(i));
    Fixture f(addresses);
    CTvCHAddressLocationArray r = f.Find("北京");
    ASSERT_EQ(10001, r.GetSize());
    for (const CTvCHAddressLocation& loc : r) {
        // Length is in bytes. At L = 5 the score is (1/5 + 5/3) * 100 / 6.5 + 1/5 = 28.92, and at
        // L = 9 it is 27.46, which puts the longest numbers last.
        const double L = loc.strAddress.GetLength();
        EXPECT_NEAR((1 / L + 5.0 / 3) * 100 / 6.5 + 1 / L, loc.dScore, 1e-9) << loc.id.nID;
        EXPECT_EQ(addresses[static_cast<size_t>(loc.id.nID - 1)], loc.strAddress.Str());
    }
    // Best first: the shortest addresses, then by TvID.
    EXPECT_EQ(1, r[0].id.nID);
    EXPECT_EQ(2, r[1].id.nID);
    EXPECT_EQ(10001, r[r.GetSize() - 1].id.nID);
    // The minimum score still applies.
    f.search.SetMinMatchScore(28);  // (1/L + 5/3) * 100 / 6.5 is 28.2 at 6 bytes, 27.8 at 7
    CTvCHAddressLocationArray high = f.Find("北京");
    for (const CTvCHAddressLocation& loc : high)
        EXPECT_LE(loc.strAddress.GetLength(), 6);
    // Six bytes leave room for two digits after 北京, so the numbers 1 to 99 remain. The added 1/L
    // does not change the cut: seven bytes reach 27.84 + 0.14 = 27.98, still under 28.
    EXPECT_EQ(99, high.GetSize());
}

// After records 1 and 3 are deleted, IDs 2, 4 and 5 remain and no longer equal positions. ID 4 is
// now the second record, so a lookup that took IDs for positions would attach another record's
// address.
TEST(FuzzySearch, DeletedRecordsKeepTheirOwnAddresses)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* ds = AddressDataset(engine, "Addr", {"北京一号", "北京二号", "北京三号", "北京四号", "北京五号"});
    ASSERT_TRUE(cntest::DeleteRecord(ds, 1));
    ASSERT_TRUE(cntest::DeleteRecord(ds, 3));
    CTvAddressData index;
    CArray<CDatasetVector*, CDatasetVector*> datasets;
    datasets.Add(ds);
    CStringArray fields;
    fields.Add("Address");
    ASSERT_EQ(1, index.LoadMapData(datasets, fields, 0));
    CTvFuzzySearch search;
    search.SetLoadMapData(index);
    CString a("北京");
    CArray<long, long> none;
    CTvCHAddressLocationArray r;
    ASSERT_EQ(1, search.FuzzyMatchSearch(a, none, r));
    ASSERT_EQ(3, r.GetSize());
    // Indexed by record ID; the empty string at 0 fills the place of an ID that is not used.
    const char* expected[] = {"", "北京一号", "北京二号", "北京三号", "北京四号", "北京五号"};
    for (const CTvCHAddressLocation& loc : r)
        EXPECT_EQ(CString(expected[loc.id.nID]), loc.strAddress) << loc.id.nID;

    CString four("北京四号");
    ASSERT_EQ(1, search.FuzzyMatchSearch(four, none, r));
    ASSERT_FALSE(r.IsEmpty());
    EXPECT_EQ(4, r[0].id.nID);
    EXPECT_EQ(CString("北京四号"), r[0].strAddress);
}

TEST(FuzzySearch, SetOperations)
{
    // Loaded through field lists. 北京 is in records 1 and 2, 上海 in 3, and 市 in 1 and 3; the
    // expected sets below follow from these postings.
    Fixture f({"北京市", "北京", "上海市"}, {{"北京", 10}, {"上海", 10}}, true);
    CArray<long, long> none;
    IDs out;
    CStringArray p = Pieces({"北京", "市"});
    EXPECT_EQ(1, f.search.InterSectMapIDs(p, none, out));
    EXPECT_EQ((std::vector<long>{1}), TvIDs(out));
    p = Pieces({"上海", "北京"});
    // Having no record in common answers 0 and clears the output, unlike the case below where the
    // very first piece is unknown.
    EXPECT_EQ(0, f.search.InterSectMapIDs(p, none, out));
    EXPECT_TRUE(out.IsEmpty());

    // The first piece not in the index leaves the output as it was.
    CHtagAddressDataID marker(7, 7);
    // A value no search here could produce, so that an untouched output can be told from a cleared
    // one. Callers must look at the return value before using the array.
    out.Add(marker);
    p = Pieces({"重", "北"});
    EXPECT_EQ(0, f.search.InterSectMaxMapIDs(p, none, out));
    EXPECT_EQ((std::vector<long>{7}), TvIDs(out));
    // One piece: the records of the words that begin with it (北京, 北京市).
    p = Pieces({"北"});
    EXPECT_EQ(1, f.search.InterSectMaxMapIDs(p, none, out));
    EXPECT_EQ((std::vector<long>{1, 2}), TvIDs(out));
    // A later piece not in the index: what two pieces had in common stands,
    // one piece alone does not.
    p = Pieces({"北", "市", "重"});
    EXPECT_EQ(1, f.search.InterSectMaxMapIDs(p, none, out));
    EXPECT_EQ((std::vector<long>{1}), TvIDs(out));
    p = Pieces({"北", "重"});
    EXPECT_EQ(0, f.search.InterSectMaxMapIDs(p, none, out));
    EXPECT_TRUE(out.IsEmpty());

    // Private forms that combine them.
    CString a("北京市");
    EXPECT_EQ(1, f.search.SearchWholeUnion(a, none, out));
    EXPECT_EQ((std::vector<long>{1, 2, 3}), TvIDs(out));
    // 北京 gives {1, 2} and 市 gives {1, 3}; together they cover all three records, and only record 1
    // is in both.
    EXPECT_EQ(1, f.search.SearchWholeInterSection(a, none, out));
    EXPECT_EQ((std::vector<long>{1}), TvIDs(out));
    EXPECT_EQ(1, f.search.SearchAtomUnion(a, none, out));
    EXPECT_EQ((std::vector<long>{1, 2, 3}), TvIDs(out));
    EXPECT_EQ(1, f.search.SearchSegUnion(a, none, out));  // accumulates: 北京 and 市's words
    EXPECT_EQ((std::vector<long>{1, 2, 3}), TvIDs(out));
    EXPECT_EQ(1, f.search.SearchSegInterSection(a, none, out));
    EXPECT_EQ((std::vector<long>{1}), TvIDs(out));
    EXPECT_EQ(0, f.search.SearchAtomInterSection(a, none, out));  // 京 begins no word
    EXPECT_TRUE(out.IsEmpty());
    EXPECT_EQ(1, f.search.SearchAtomDifferences(a, none, out));
    EXPECT_EQ(1, f.search.SearchSegDifferences(a, none, out));
    EXPECT_EQ(1, f.search.SearchWholeDifferences(a, none, out));
    EXPECT_TRUE(out.IsEmpty());
    CString empty;
    EXPECT_EQ(0, f.search.SearchAtomUnion(empty, none, out));

    IDs in, filtered;
    CHtagAddressDataID a0(0, 1), b1(1, 2), a2(0, 3);
    in.Add(a0);
    in.Add(b1);
    in.Add(a2);
    // Keeps the entries whose dataset index is 0 and their order; the entry with ID 2 belongs to
    // dataset 1 and is left out.
    EXPECT_EQ(1, SearchProbe::DatasetAddressFilter(0, in, filtered));
    EXPECT_EQ((std::vector<long>{1, 3}), TvIDs(filtered));
}

TEST(FuzzySearch, StringSearchWithWildcards)
{
    // Start and result are byte offsets from the beginning of the text, not from the start
    // position. 海淀 follows three two-byte characters, so it is found at 6, and a search from 7
    // misses it. A question mark stands for exactly one byte, an empty pattern is found at the
    // start position, and a negative start finds nothing.
    struct {
        const char* text;
        const char* pattern;
        long start;
        long found;
    } cases[] = {
        {"北京市海淀区", "海淀", 0, 6},
        {"北京市海淀区", "海淀", 7, -1},
        {"abcabd", "abd", 0, 3},
        {"aaab", "aab", 0, 1},
        {"abab", "a?b", 0, -1},  // a failure table with a wildcard would say 1
        {"axbab", "a?b", 0, 0},
        {"xxayb", "a?b", 0, 2},
        {"abc", "", 2, 2},
        {"ab", "abc", 0, -1},
        {"abc", "c", -1, -1},
        {"abc", "???", 0, 0},
        {"abc", "????", 0, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.found, SearchProbe::FindingString(c.text, c.pattern, c.start)) << c.text << " " << c.pattern;
    EXPECT_EQ(-1, SearchProbe::FindingString(nullptr, "a", 0));
    EXPECT_EQ(-1, SearchProbe::FindingString("a", nullptr, 0));

    EXPECT_EQ(1, SearchProbe::IsFullMatch("北京市", Pieces({"北京", "市"})));
    EXPECT_EQ(0, SearchProbe::IsFullMatch("北京市", Pieces({"北京", "区"})));
    // A null text counts as a full match whatever the pieces are, and so does an empty piece list,
    // so a caller that needs real text must check for it first.
    EXPECT_EQ(1, SearchProbe::IsFullMatch(nullptr, Pieces({"区"})));
    EXPECT_EQ(1, SearchProbe::IsFullMatch("北京", CStringArray()));
    long k = -1;
    // k receives the number of pieces found in order, and the answer is 1 when that covers them
    // all. A piece missing from the text is skipped and counting goes on; a piece found before the
    // previous one ends it, so the 区 after 市 in the last case is not counted.
    EXPECT_EQ(1, SearchProbe::IsOrderMatch("北京市", Pieces({"北京", "市"}), k));
    EXPECT_EQ(2, k);
    EXPECT_EQ(0, SearchProbe::IsOrderMatch("北京市", Pieces({"北京", "区", "市"}), k));
    EXPECT_EQ(2, k);  // 区 is passed over
    EXPECT_EQ(0, SearchProbe::IsOrderMatch("市北京区", Pieces({"北京", "市", "区"}), k));
    EXPECT_EQ(1, k);  // 市 before 北京 stops the count
}

TEST(FuzzySearch, WildcardMatching)
{
    // The pattern has to cover the whole text: *jin fails on Beijing because the final g is left
    // over. A star may stand for nothing, so it matches the empty text, whereas an empty pattern
    // matches the empty text alone.
    struct {
        const char* text;
        const char* pattern;
        int caseSensitive;
        int match;
    } cases[] = {
        {"Beijing", "B*g", 1, 1},
        {"Beijing", "b*G", 1, 0},
        {"Beijing", "b*G", 0, 1},
        {"Beijing", "Be?jing", 1, 1},
        {"Beijing", "**jing", 1, 1},
        {"Beijing", "*jin", 1, 0},
        {"", "", 1, 1},
        {"a", "", 1, 0},
        {"", "*", 1, 1},
        {"北京市", "北*市", 1, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.match, SearchProbe::MatchingString(c.text, c.pattern, c.caseSensitive)) << c.text << " " << c.pattern;
    EXPECT_EQ(0, SearchProbe::MatchingString(nullptr, "a", 1));

    // Patterns are separated by commas. With the third argument 0 one match is enough, with 1
    // every pattern must match; the fourth argument reverses the final answer, including the 0
    // that a list of empty patterns gives.
    EXPECT_EQ(1, SearchProbe::MultiMatching("Beijing", "Sh*,B*", 0, 0, 1));
    EXPECT_EQ(0, SearchProbe::MultiMatching("Beijing", "Sh*,B*", 1, 0, 1));
    EXPECT_EQ(1, SearchProbe::MultiMatching("Beijing", "*g,B*", 1, 0, 1));
    EXPECT_EQ(0, SearchProbe::MultiMatching("Beijing", "*g,B*", 1, 1, 1));
    EXPECT_EQ(0, SearchProbe::MultiMatching("Beijing", ",", 0, 0, 1));  // empty patterns do not count
    EXPECT_EQ(1, SearchProbe::MultiMatching("Beijing", ",", 0, 1, 1));
}

TEST(FuzzySearch, BatchSearchOverADataset)
{
    Fixture f({"北京市", "上海市"}, {{"北京", 10}, {"上海", 10}});
    // Each query is built from both fields after trimming, so " 北京 " and "市" become 北京市. The third
    // record is empty and the fourth matches nothing; both still take a place in the outputs.
    CDatasetVector* queries =
        AddressDataset(f.engine, "Queries", {" 北京 ", "上海", "", "重庆"}, {"市", " 市 ", "", ""});
    // The dataset has no field named Missing; the batch goes on with the fields that exist.
    CStringArray fields = Pieces({"Address", "Extra", "Missing"});
    CStringArray addresses, cuts;
    CArray<long, long> offsets;
    CTvCHAddressLocationArray results;
    tvtest::ProgressRecorder rec;
    ASSERT_EQ(1, f.search.MultiFuzzyMatchSearch(queries, fields, addresses, cuts, offsets, results, 1));
    ASSERT_EQ(4, addresses.GetSize());
    EXPECT_EQ(CString("北京市"), addresses[0]);
    EXPECT_EQ(CString("上海市"), addresses[1]);
    EXPECT_EQ(CString(""), addresses[2]);
    EXPECT_EQ(CString("北京*市"), cuts[0]);
    // Each entry is where that query's results begin in the shared result array, and they end
    // where the next query's begin. Queries 1 and 2 own one result each; query 3 spans 2 to 2, so
    // it has none, and query 4 starts at the end of the array.
    EXPECT_EQ((std::vector<long>{0, 1, 2, 2}), std::vector<long>(offsets.begin(), offsets.end()));
    ASSERT_EQ(2, results.GetSize());
    EXPECT_EQ(1, results[0].id.nID);
    EXPECT_EQ(2, results[1].id.nID);
    EXPECT_EQ(CString("地理编码..."), rec.Titles().at(0));
    EXPECT_EQ(CString("批量地址匹配..."), rec.Messages().at(0));
    // Progress is 100 * i / 4 before each of the four records, so it stops at 75 and does not
    // report 100.
    EXPECT_EQ((std::vector<int>{0, 25, 50, 75}), rec.Positions());

    // Failures leave the outputs empty.
    cntest::FailQueries(f.engine, 1);
    EXPECT_EQ(0, f.search.MultiFuzzyMatchSearch(queries, fields, addresses, cuts, offsets, results, 0));
    EXPECT_TRUE(addresses.IsEmpty());
    EXPECT_TRUE(results.IsEmpty());
    EXPECT_EQ(0, f.search.MultiFuzzyMatchSearch(nullptr, fields, addresses, cuts, offsets, results, 0));
    // Closed so that the next call has to open the dataset itself and runs into the single failure
    // set up below.
    queries->Close();
    cntest::FailOpens(f.engine, 1);
    EXPECT_EQ(0, f.search.MultiFuzzyMatchSearch(queries, fields, addresses, cuts, offsets, results, 0));
    CTvFuzzySearch unattached;
    EXPECT_EQ(0, unattached.MultiFuzzyMatchSearch(queries, fields, addresses, cuts, offsets, results, 0));
    // The injected failure is used up, so this call can open the dataset. It closes it again
    // afterwards, leaving it in the state it was found in.
    ASSERT_EQ(1, f.search.MultiFuzzyMatchSearch(queries, fields, addresses, cuts, offsets, results, 0));
    EXPECT_FALSE(queries->IsOpen());
}

TEST(FuzzySearch, ShortFormsBuildTheirOwnIndex)
{
    TempDir dir;
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* ds = AddressDataset(engine, "Addr", {"中关村大街", "学院路"}, {"海淀", "海淀"});
    ASSERT_TRUE(cntest::DeleteRecord(AddressDataset(engine, "Spare", {"x"}), 1));
    CTvFuzzySearch search;
    CStringArray fields = Pieces({"Address", "Extra"});
    EXPECT_EQ(0, search.SoSetMap(nullptr, fields, ""));
    CStringArray none;
    EXPECT_EQ(0, search.SoSetMap(ds, none, ""));
    EXPECT_EQ(0, search.SoSetMap(ds, fields, dir.File("missing.txt").c_str()));
    CTvAddressData* own = nullptr;
    ASSERT_EQ(1, search.GetLoadMapData(own));  // created, and freed with the search
    // own was fetched before this call and is read after it, so SoSetMap has to fill the existing
    // index rather than put a new one in its place.
    ASSERT_EQ(1, search.SoSetMap(ds, fields, ""));
    // Field values become dictionary words. The first occurrence is filed at 100000 and a repeat
    // adds 1, so 海淀, present in both records, has 100001.
    EXPECT_EQ(100001, own->DictGetWordFre("海淀"));  // two records hold it
    EXPECT_EQ(100000, own->DictGetWordFre("中关村大街"));

    CString cut;
    CArray<long, long> ids;
    CArray<double, double> scores;
    CStringArray addresses;
    ASSERT_EQ(1, search.SoSearch("学院路", cut, ids, scores, addresses));
    EXPECT_EQ(CString("学院路"), cut);
    ASSERT_GE(ids.GetSize(), 1);
    EXPECT_EQ(2, ids[0]);  // a TvID, not a dataset index
    // Several fields of one record are joined with an asterisk in the returned address.
    EXPECT_EQ(CString("学院路*海淀"), addresses[0]);
    EXPECT_EQ(ids.GetSize(), scores.GetSize());
    EXPECT_EQ(0, search.SoSearch("", cut, ids, scores, addresses));
    EXPECT_TRUE(ids.IsEmpty());
    // Finding nothing answers 0 here, whereas FuzzyMatchSearch answers 1 with an empty result.
    EXPECT_EQ(0, search.SoSearch("重庆", cut, ids, scores, addresses));
    EXPECT_EQ(0, search.SoSearch(" ", cut, ids, scores, addresses));  // an empty cut

    // A dictionary file given to the short form.
    CTvDictionary d;
    d.AddItem("学院", 50);
    ASSERT_EQ(1, d.SaveAsTxt(dir.File("d.txt").c_str()));
    CTvFuzzySearch withDict;
    ASSERT_EQ(1, withDict.SoSetMap(ds, fields, dir.File("d.txt").c_str()));
    CTvAddressData* index = nullptr;
    withDict.GetLoadMapData(index);
    // The frequency comes from the given file; a word taken from a field value would start at
    // 100000.
    EXPECT_EQ(50, index->DictGetWordFre("学院"));
}

TEST(FuzzySearch, RarelyUsedHelpers)
{
    Fixture f({"北京市"});
    CString text;
    f.search.SetLoadMapData(f.index);
    EXPECT_EQ(0, f.search.GetMapIDString(CHtagAddressDataID(0, 1), text));  // no field "Name"
    // The field is added after the index was loaded, yet its value is found below, so
    // GetMapIDString reads the dataset at the time of the call and not the index.
    CTvEngToolKit::CreateValidField(f.ds, "Name", dbText, 20, 0);
    CTvRecordset* rs = f.ds->Query(CTvQueryDef());
    ASSERT_TRUE(rs->SeekID(1));
    rs->Edit();
    rs->SetFieldValue("Name", COleVariant(CString("甲")));
    rs->Update();
    f.ds->ReleaseRecordset(rs);
    EXPECT_EQ(1, f.search.GetMapIDString(CHtagAddressDataID(0, 1), text));
    EXPECT_EQ(CString("甲"), text);
    EXPECT_EQ(0, f.search.GetMapIDString(CHtagAddressDataID(0, 9), text));  // no such record
    EXPECT_EQ(0, f.search.GetMapIDString(CHtagAddressDataID(1, 1), text));
    EXPECT_EQ(0, f.search.GetMapIDString(CHtagAddressDataID(-1, 1), text));
    EXPECT_TRUE(f.ds->IsOpen());  // open before, open after

    // A single dataset index is checked against the datasets loaded: 0 exists and 1 does not.
    EXPECT_EQ(1, f.search.SetDatasetnLayer(0));
    EXPECT_EQ(0, f.search.SetDatasetnLayer(1));
    CArray<long, long> layers;
    EXPECT_EQ(0, f.search.SetSearchnLayers(layers));
    layers.Add(4);
    // The list form adds to what is already there and accepts 4 although only dataset 0 is loaded,
    // so the stored list can hold indexes without a dataset. An empty list is refused with 0.
    EXPECT_EQ(1, f.search.SetSearchnLayers(layers));
    EXPECT_EQ((std::vector<long>{0, 4}), std::vector<long>(f.search.Layers().begin(), f.search.Layers().end()));
    EXPECT_EQ(1, f.search.RemoveSearchnLayers());
    EXPECT_TRUE(f.search.Layers().IsEmpty());
}

TEST(AddressFile, EveryLineIsReadToTheEnd)
{
    TempDir dir;
    CTvGeocodeCHS geocoder;
    cntest::WriteBytes(dir.File("empty.txt"), "");
    EXPECT_EQ(1, geocoder.WholeSearch(dir.File("empty.txt").c_str(), 0));
    EXPECT_EQ(0, geocoder.WholeSearch(dir.File("missing.txt").c_str(), 0));
    EXPECT_EQ(0, geocoder.WholeSearch(nullptr, 0));
    // LF, CRLF and a blank line in one file; none of them may end the reading early or turn the
    // answer to 0.
    cntest::WriteBytes(dir.File("short.txt"), "a\nb\r\n\n");
    EXPECT_EQ(1, geocoder.WholeSearch(dir.File("short.txt").c_str(), 0));
    std::string longLine;
    for (int i = 0; i < 2500; ++i)
        longLine += "京";
    // The middle line is 5000 bytes long and the last one has no line break, so neither a long
    // line nor a missing final break may make the call fail.
    cntest::WriteBytes(dir.File("long.txt"), "北京市\r\n" + longLine + "\n海淀区");
    EXPECT_EQ(1, geocoder.WholeSearch(dir.File("long.txt").c_str(), 0));
    EXPECT_EQ(0, geocoder.WholeSearch(dir.File("").c_str(), 0));  // a folder
    // Nothing changes: neither the dictionary nor the index.
    EXPECT_EQ(0, geocoder.GetMapIDCount());
    EXPECT_EQ(0, geocoder.DictGetWordFre("北京"));
}

}  // namespace
