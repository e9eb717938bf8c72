// The Chinese address index through the reference engine: text helpers,
// slots, the four load forms, postings, addresses of records with gaps in
// their TvIDs, the dataset lists and the dictionary fed from field values.
#include "support/TvTestEngine.h"
#include "support/TvTestSupport.h"

#include "geocoding/TvAddressData.h"

#include "CnTestFiles.h"

using cntest::AddressDataset;
using cntest::Hex;
using cntest::TempDir;
using tvtest::TestEngine;

namespace {

// Makes inherited helpers public for the tests and turns postings and addresses into standard
// types that EXPECT_EQ can compare and print.
class IndexProbe : public CTvAddressData {
public:
    using CTvAddressData::CHWordFind;
    using CTvAddressData::FindInOriginalTable;
    using CTvAddressData::FindPreNodeInOriginalTable;
    using CTvAddressData::GetCHWordMaxCount;
    using CTvAddressData::GetCHWordTotalCount;
    using CTvAddressData::GetMapWordIDSCount;
    using CTvAddressData::GetMapWordIDSTotalCount;
    using CTvAddressData::GetSigleAddressSegCount;
    using CTvAddressData::GetWordCount;
    using CTvAddressData::GetWordTotalCount;
    using CTvAddressData::IsAllChinese;
    using CTvAddressData::IsAllSingleByte;
    using CTvAddressData::Load;

    const CArray<long, long>& SearchDT() const { return m_aSearchDT; }
    const CArray<long, long>& RecordCounts() const { return m_aRecordCounts; }
    const CStringArray& FieldNames() const { return m_aFieldNames; }
    // The postings of a word as (dataset, TvID) pairs.
    std::vector<std::pair<long, long>> Postings(const std::string& word)
    {
        // An empty dataset list does not restrict the search, even with the last argument 1, so
        // postings of all datasets come back.
        CArray<long, long> none;
        CHtagAddressDataIDArray ids;
        // The result is ignored on purpose: an unknown word simply leaves the array, and so the
        // returned vector, empty.
        FindWordIDs(word.c_str(), none, ids, 1);
        std::vector<std::pair<long, long>> out;
        for (const CHtagAddressDataID& id : ids)
            out.emplace_back(id.nLayerID, id.nID);
        return out;
    }
    std::string Address(long layer, long id)
    {
        CString text;
        // Starts at -1, which no text length can equal, so a call that succeeds without setting it
        // is noticed below.
        long length = -1;
        if (!FindMapAdress(GetMapIDCount(), CHtagAddressDataID(layer, id), text, length))
            return "<none>";
        EXPECT_EQ(text.GetLength(), length);
        return text.Str();
    }
};

using Postings = std::vector<std::pair<long, long>>;

// A dictionary text file holding the given words.
std::string DictFile(TempDir& dir, const std::vector<std::pair<const char*, long>>& words)
{
    // The file is written by the dictionary class itself, so the tests need not know its text
    // format.
    CTvDictionary d;
    for (const auto& w : words)
        d.AddItem(w.first, w.second);
    std::string path = dir.File("dict.txt");
    EXPECT_EQ(1, d.SaveAsTxt(path.c_str()));
    return path;
}

TEST(AddressData, TextHelpers)
{
    CTvAddressData index;
    // Spaces go in pairs: two between characters leave none, three leave one. Single inner spaces
    // stay, as in "ABC 路", and spaces at the ends are trimmed.
    struct {
        std::string in, out;
    } stand[] = {
        {"北  京", "北京"},
        {"北   京", "北 京"},
        {" 北京  市 ", "北京市"},
        {"abc 路", "ABC 路"},
        {Hex("81 61") + "abc", Hex("81 61") + "ABC"},  // a trail byte is no letter
        {"", ""},
    };
    for (const auto& c : stand) {
        CString s(c.in.c_str());
        EXPECT_EQ(1, index.PreStand(s));
        EXPECT_EQ(c.out, s.Str()) << c.in;
    }

    // Stars at either end add no pieces, while two stars inside leave an empty piece between them.
    // An empty cut gives one empty piece, not an empty array.
    struct {
        const char* cut;
        std::vector<std::string> pieces;
    } segs[] = {
        {"北京*市", {"北京", "市"}},
        {"**北京*市**", {"北京", "市"}},
        {"北京**市", {"北京", "", "市"}},
        {"", {""}},
        {"北京", {"北京"}},
    };
    for (const auto& c : segs) {
        CString cut(c.cut);
        CStringArray pieces;
        EXPECT_EQ(1, index.GetAdressSeg(cut, pieces));
        std::vector<std::string> got;
        for (int i = 0; i < pieces.GetSize(); ++i)
            got.push_back(pieces[i].Str());
        EXPECT_EQ(c.pieces, got) << c.cut;
    }
}

TEST(AddressData, SegmentationSuccessNeedsAWordOfTwoCharacters)
{
    TempDir dir;
    CTvAddressData index;
    // Without a dictionary each Chinese character becomes its own piece, so no word of two
    // characters exists and the result is 0 although a cut is made.
    EXPECT_EQ(0, index.IsChAdressSegSucess("北京市"));
    EXPECT_EQ(CString("北*京*市"), index.CHAdressSeg("北京市"));
    ASSERT_EQ(1, index.LoadDict(DictFile(dir, {{"北京", 10}}).c_str(), 0));
    CString cut;
    // The dictionary now keeps 北京 whole, and that one word is enough for success even though 市
    // stays single.
    EXPECT_EQ(1, index.IsChAdressSegSucess("北京市", cut));
    EXPECT_EQ(CString("北京*市"), cut);
    // The atom cut ignores the dictionary: 北京 is split again. The Latin run stays one atom and is
    // put in upper case.
    EXPECT_EQ(CString("北*京*市*ABC"), index.CHAdressAtomSeg("北京市abc"));
    EXPECT_EQ(10, index.DictGetWordFre("北京"));
    EXPECT_EQ(0, index.IsChAdressSegSucess(""));

    // A dictionary file that cannot be read leaves the cuts as they were.
    CTvAddressData other;
    EXPECT_EQ(0, other.LoadDict(dir.File("missing.txt").c_str(), 0));
    EXPECT_EQ(CString("北*京*市"), other.CHAdressSeg("北京市"));
    cntest::WriteBytes(dir.File("words.txt"), "北京\n");
    // This form reads bare words, one to a line, with no frequencies. It also works on an index
    // whose earlier dictionary load failed.
    EXPECT_EQ(1, other.LoadNotWithFreq(dir.File("words.txt").c_str(), 0));
    EXPECT_EQ(CString("北京*市"), other.CHAdressSeg("北京市"));
}

TEST(AddressData, SlotsOfWords)
{
    CTvAddressData index;
    // The first character picks the slot. For the main Chinese range it is (lead - B0) * 94 +
    // (trail - A1) in hexadecimal byte values: 北 is B1 B1, so 94 + 16 = 110, and F7 FE gives 71 *
    // 94 + 93 = 6767. The slots from 6768 on take the other kinds of characters. B0 40 has a trail
    // byte below A1, so the same formula gives 0 - 97 = -97.
    struct {
        std::string word;
        long slot;
    } cases[] = {
        {"北京", 110},
        {"啊", 0},
        {Hex("F7 FE"), 6767},
        {"abc", 6768},
        {" ", 6768},  // the space is no delimiter here
        {"ＡＢ", 6769},
        {"ｂ", 6769},
        {"１２", 6770},
        {Hex("A2 B1"), 6771},
        {",", 6772},
        {"=", 6772},
        {"", 6772},
        {"、", 6772},
        {"，", 6772},
        {Hex("81 40"), 6773},
        {Hex("B0 40"), -97},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.slot, index.GetCharPos(c.word.c_str())) << tvtest::Utf8(CString(c.word.c_str()));
}

TEST(AddressData, IndexesPiecesOfCuts)
{
    IndexProbe index;
    // Arguments are dataset index, TvID and cut; each piece between stars gets its own posting for
    // that pair.
    EXPECT_EQ(1, index.Load(0, 1, CString("北京*市")));
    EXPECT_EQ(1, index.Load(0, 2, CString("北京")));
    EXPECT_EQ(1, index.Load(1, 1, CString("北京")));
    EXPECT_EQ((Postings{{0, 1}, {0, 2}, {1, 1}}), index.Postings("北京"));
    EXPECT_EQ((Postings{{0, 1}}), index.Postings("市"));

    // An empty piece ends the cut; negative indexes index nothing.
    EXPECT_EQ(0, index.Load(0, 3, CString("上海**市")));
    EXPECT_EQ((Postings{{0, 3}}), index.Postings("上海"));
    EXPECT_EQ((Postings{{0, 1}}), index.Postings("市"));
    EXPECT_EQ(0, index.Load(-1, 4, CString("天津")));
    EXPECT_EQ(0, index.Load(0, -4, CString("天津")));
    EXPECT_EQ(Postings{}, index.Postings("天津"));

    // Filtering by a search dataset list.
    CArray<long, long> only1;
    only1.Add(1);
    CHtagAddressDataIDArray ids;
    // The last argument switches the dataset list on. With 1 just the posting of dataset 1
    // remains; with 0 the list is ignored and all three come back.
    EXPECT_EQ(1, index.FindWordIDs("北京", only1, ids, 1));
    ASSERT_EQ(1, ids.GetSize());
    EXPECT_EQ(1, ids[0].nLayerID);
    ids.RemoveAll();
    EXPECT_EQ(1, index.FindWordIDs("北京", only1, ids, 0));
    EXPECT_EQ(3, ids.GetSize());
    EXPECT_EQ(0, index.FindWordIDs("天津", only1, ids, 1));

    // The slot form: every word of the slot, in word order.
    long slot = index.GetCharPos("北");
    ids.RemoveAll();
    CArray<long, long> none;
    // Slot 110 now holds two words: 北 with one posting and 北京 with three, which makes the four
    // expected below.
    index.Load(0, 5, CString("北"));
    EXPECT_EQ(1, index.FindWordIDs(slot, none, ids, 1));
    ASSERT_EQ(4, ids.GetSize());
    EXPECT_EQ(5, ids[0].nID);  // 北 sorts before 北京
    // Slots end at 6773, so this is the first number past the table and must be refused.
    long outside = 6774;
    EXPECT_EQ(0, index.FindWordIDs(outside, none, ids, 1));
    // A valid slot that holds no word also gives 0. The named variable matters: a literal 0 is
    // also a null pointer constant and could compete for the form that takes a word.
    long empty = 0;
    EXPECT_EQ(0, index.FindWordIDs(empty, none, ids, 1));
}

TEST(AddressData, WordsOfNegativeSlotsAreFoundWhereTheyAreFiled)
{
    IndexProbe index;
    // This first character has the computed slot -97, which cannot index the table. Loading and
    // searching must redirect it in the same way, or the word would be filed but not found.
    const std::string odd = Hex("B0 40") + "路";
    EXPECT_EQ(1, index.Load(0, 7, CString(odd.c_str())));
    EXPECT_EQ((Postings{{0, 7}}), index.Postings(odd));
    // The count shows where the word went: the last slot, 6773, rather than a negative one.
    EXPECT_EQ(1, index.GetWordCount(6773));
}

TEST(AddressData, SingleFieldLoadIndexesThreeCuts)
{
    TempDir dir;
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    // The three values cover a word the dictionary knows, an empty field and mixed text with a
    // space. The empty one still takes a record, so TvIDs and addresses stay in step.
    CDatasetVector* ds = AddressDataset(engine, "Addr", {"北京市", "", "北京 abc"});
    ASSERT_NE(ds, nullptr);
    IndexProbe index;
    ASSERT_EQ(1, index.LoadDict(DictFile(dir, {{"北京", 10}}).c_str(), 0));
    CArray<CDatasetVector*, CDatasetVector*> datasets;
    datasets.Add(ds);
    CStringArray fields;
    fields.Add("address");  // the case of the name does not matter here
    // Created before the load so that it catches the load's titles, messages and positions.
    tvtest::ProgressRecorder rec;
    ASSERT_EQ(1, index.LoadMapData(datasets, fields, 1));
    EXPECT_EQ(3, index.GetMapIDCount());
    EXPECT_EQ("北京市", index.Address(0, 1));
    EXPECT_EQ(" ", index.Address(0, 2));  // an empty value
    EXPECT_EQ("北京abc", index.Address(0, 3));  // spaces removed
    // Cut, whole value and atoms.
    EXPECT_EQ((Postings{{0, 1}, {0, 3}}), index.Postings("北京"));
    EXPECT_EQ((Postings{{0, 1}}), index.Postings("北京市"));
    EXPECT_EQ((Postings{{0, 1}, {0, 3}}), index.Postings("北"));  // atoms only
    // Postings are not merged: 市 comes once from the dictionary cut 北京*市 and once from the atoms
    // 北*京*市, so record 1 appears twice.
    EXPECT_EQ((Postings{{0, 1}, {0, 1}}), index.Postings("市"));
    EXPECT_EQ((Postings{{0, 2}}), index.Postings(" "));
    EXPECT_EQ((Postings{{0, 3}}), index.Postings("abc"));  // the cut keeps the case
    EXPECT_EQ((Postings{{0, 3}}), index.Postings("ABC"));  // the atom cut does not
    EXPECT_EQ(1, index.IsSetValid());
    EXPECT_EQ(1, index.GetDataSetCount());
    EXPECT_EQ((std::vector<long>{3}), std::vector<long>(index.RecordCounts().begin(), index.RecordCounts().end()));

    EXPECT_EQ(CString("地理编码..."), rec.Titles().at(0));
    EXPECT_EQ(CString("加载数据..."), rec.Messages().at(0));
    std::vector<int> pos = rec.Positions();
    EXPECT_EQ((std::vector<int>{0, 1, 31, 61}), pos);
}

TEST(AddressData, SingleFieldLoadSkipsWhatItCannotRead)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* a = AddressDataset(engine, "A", {"北京"});
    CDatasetVector* b = AddressDataset(engine, "B", {"上海"});
    CDatasetVector* c = AddressDataset(engine, "C", {"天津"});
    IndexProbe index;
    CArray<CDatasetVector*, CDatasetVector*> datasets;
    datasets.Add(a);
    datasets.Add(b);
    datasets.Add(c);
    // Field names pair with datasets by index, so B gets a name it does not have.
    CStringArray fields;
    fields.Add("Address");
    fields.Add("NoSuchField");
    fields.Add("Address");
    ASSERT_EQ(1, index.LoadMapData(datasets, fields, 0));
    EXPECT_EQ(3, index.GetDataSetCount());
    EXPECT_EQ(2, index.GetMapIDCount());
    // C is still dataset 2 although nothing was read from B: a skipped dataset keeps its index,
    // and postings and addresses depend on that numbering.
    EXPECT_EQ("天津", index.Address(2, 1));
    // One count for each registered dataset, with 0 for the one skipped.
    EXPECT_EQ((std::vector<long>{1, 0, 1}),
              std::vector<long>(index.RecordCounts().begin(), index.RecordCounts().end()));

    // A query that fails is a failure, not a smaller index.
    cntest::FailQueries(engine, 1);
    EXPECT_EQ(0, index.LoadMapData(datasets, fields, 0));
    EXPECT_EQ(3, index.RecordCounts().GetSize());
    cntest::ClearFailures(engine);

    // Arrays of different sizes register nothing and read nothing.
    fields.RemoveAt(2);
    EXPECT_EQ(1, index.LoadMapData(datasets, fields, 0));
    EXPECT_EQ(0, index.GetDataSetCount());
    EXPECT_EQ(0, index.GetMapIDCount());
}

TEST(AddressData, FieldListLoadIndexesCutsAndWholeValues)
{
    TempDir dir;
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    // The second list fills the Extra field. Record 2 has an empty value there, to show how a gap
    // looks in the joined address.
    CDatasetVector* ds = AddressDataset(engine, "Addr", {"北京", "上海 市"}, {"海淀", ""});
    IndexProbe index;
    ASSERT_EQ(1, index.LoadDict(DictFile(dir, {{"北京", 10}}).c_str(), 0));
    CArray<CDatasetVector*, CDatasetVector*> datasets;
    datasets.Add(ds);
    CArray<CStringArray, CStringArray&> lists;
    CStringArray names;
    names.Add("Address");
    names.Add("Extra");
    lists.Add(names);
    ASSERT_EQ(1, index.LoadMapData(datasets, lists, 0));
    // The address joins the field values with a star, in the order of the field list; an empty
    // value takes part as a space, as in the next record.
    EXPECT_EQ("北京*海淀", index.Address(0, 1));
    EXPECT_EQ("上海市* ", index.Address(0, 2));
    // 北京 is both the cut and the whole value.
    EXPECT_EQ((Postings{{0, 1}, {0, 1}}), index.Postings("北京"));
    EXPECT_EQ((Postings{{0, 1}}), index.Postings("海淀"));
    // The dictionary knows just 北京, so 海淀 is cut to 海*淀 and 上海 市 to 上*海*市, and both records meet
    // under 海.
    EXPECT_EQ((Postings{{0, 1}, {0, 2}}), index.Postings("海"));  // cuts of 海淀 and 上海市
    EXPECT_EQ((Postings{{0, 2}}), index.Postings("上海市"));
    EXPECT_EQ((Postings{{0, 2}}), index.Postings(" "));
    // Whole values are indexed field by field; the joined address is not a word of its own.
    EXPECT_EQ(Postings{}, index.Postings("北京*海淀"));
    EXPECT_EQ(1, index.GetDataSetCount());
    EXPECT_EQ(CString("Address"), index.FieldNames()[0]);
}

TEST(AddressData, FieldListLoadFailsWithoutReadingPastItsArrays)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* a = AddressDataset(engine, "A", {"北京"});
    CDatasetVector* b = AddressDataset(engine, "B", {"上海"});
    IndexProbe index;
    CArray<CDatasetVector*, CDatasetVector*> datasets;
    datasets.Add(a);
    datasets.Add(b);
    CArray<CStringArray, CStringArray&> lists;
    CStringArray names;
    names.Add("Address");
    lists.Add(names);
    // Unlike the single-field form, which returns 1 for arrays of different sizes, this form
    // reports 0.
    EXPECT_EQ(0, index.LoadMapData(datasets, lists, 0));  // two datasets, one list
    EXPECT_EQ(0, index.GetMapIDCount());

    lists.Add(names);
    cntest::FailQueries(engine);
    EXPECT_EQ(0, index.LoadMapData(datasets, lists, 0));  // no recordset: 0
    cntest::ClearFailures(engine);
    EXPECT_EQ(1, index.LoadMapData(datasets, lists, 0));
    // Each load starts afresh, so the count is that of this load alone.
    EXPECT_EQ(2, index.GetMapIDCount());

    // A dataset that cannot be opened ends the load; what was read stays.
    b->Close();
    cntest::FailOpens(engine);
    EXPECT_EQ(0, index.LoadMapData(datasets, lists, 0));
    cntest::ClearFailures(engine);
    EXPECT_EQ(1, index.GetMapIDCount());
    EXPECT_EQ("北京", index.Address(0, 1));
    // Both datasets have a count entry even though the load stopped at the second.
    EXPECT_EQ(2, index.RecordCounts().GetSize());
    EXPECT_FALSE(b->IsOpen());
    // A dataset opened by the load is closed again.
    ASSERT_EQ(1, index.LoadMapData(datasets, lists, 0));
    // The load restores what it found: b was closed before and is closed again, while a was open
    // and stays open.
    EXPECT_FALSE(b->IsOpen());
    EXPECT_TRUE(a->IsOpen());
}

TEST(AddressData, AddressesFollowTheirOwnTvIDs)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* ds = AddressDataset(engine, "Addr", {"一号", "二号", "三号", "四号", "五号"});
    // Leaves TvIDs 1, 4 and 5, so a record's position no longer equals its TvID. An index that
    // looked up by position would return 五号 or nothing for TvID 4.
    ASSERT_TRUE(cntest::DeleteRecord(ds, 2));
    ASSERT_TRUE(cntest::DeleteRecord(ds, 3));
    CDatasetVector* other = AddressDataset(engine, "Other", {"甲", "乙"});
    ASSERT_TRUE(cntest::DeleteRecord(other, 1));

    IndexProbe index;
    CArray<CDatasetVector*, CDatasetVector*> datasets;
    datasets.Add(ds);
    datasets.Add(other);
    CStringArray fields;
    fields.Add("Address");
    fields.Add("Address");
    ASSERT_EQ(1, index.LoadMapData(datasets, fields, 0));
    EXPECT_EQ("一号", index.Address(0, 1));
    EXPECT_EQ("<none>", index.Address(0, 2));
    EXPECT_EQ("四号", index.Address(0, 4));
    EXPECT_EQ("五号", index.Address(0, 5));
    EXPECT_EQ("乙", index.Address(1, 2));
    EXPECT_EQ("<none>", index.Address(1, 1));
    // TvIDs start at 1, and there are two datasets, so id 0 and dataset 2 must find nothing rather
    // than a neighbour's address.
    EXPECT_EQ("<none>", index.Address(0, 0));
    EXPECT_EQ("<none>", index.Address(2, 1));
    // Every posting of a word leads to an address that holds the word.
    CArray<long, long> none;
    CHtagAddressDataIDArray ids;
    // With no dictionary loaded, 号 is a piece of its own in each value of the first dataset.
    ASSERT_EQ(1, index.FindWordIDs("号", none, ids, 1));
    for (const CHtagAddressDataID& id : ids) {
        std::string address = index.Address(id.nLayerID, id.nID);
        EXPECT_NE(std::string::npos, address.find("号")) << id.nID;
    }
    // The limit counts address records.
    CString text;
    long length;
    // TvID 4 belongs to the second address record. A limit of 1 stops after TvID 1; a limit of 2
    // reaches it.
    EXPECT_EQ(0, index.FindMapAdress(1, CHtagAddressDataID(0, 4), text, length));
    EXPECT_EQ(1, index.FindMapAdress(2, CHtagAddressDataID(0, 4), text, length));
}

TEST(AddressData, AppendingDatasets)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* a = AddressDataset(engine, "A", {"北京"});
    CDatasetVector* b = AddressDataset(engine, "B", {"上海", "上海市"});
    CDatasetVector* c = AddressDataset(engine, "C", {"天津"});
    IndexProbe index;
    // The single form registers the dataset and reads it at once, giving A the index 0.
    ASSERT_EQ(1, index.AppendMapData(a, "Address"));
    EXPECT_EQ(1, index.GetDataSetCount());

    CArray<CDatasetVector*, CDatasetVector*> datasets;
    CStringArray fields;
    datasets.Add(c);
    fields.Add("Address");
    datasets.Add(a);  // registered already: removed
    fields.Add("Address");
    datasets.Add(b);
    fields.Add("Address");
    datasets.Add(nullptr);  // removed
    fields.Add("Address");
    datasets.Add(c);
    fields.Add("");  // no name: removed
    // The call edits the caller's arrays, removing rejected pairs from both. Of five pairs C and B
    // remain; they follow A in that order and get the indexes 1 and 2.
    ASSERT_EQ(1, index.AppendMapData(datasets, fields));
    ASSERT_EQ(2, datasets.GetSize());
    EXPECT_EQ(c, datasets[0]);
    EXPECT_EQ(b, datasets[1]);
    EXPECT_EQ(3, index.GetDataSetCount());
    EXPECT_EQ(c, index.GetDataSetAt(1));
    EXPECT_EQ(b, index.GetDataSetAt(2));
    // An index outside the list gives a null pointer at both ends, and an unregistered dataset
    // below gives -1.
    EXPECT_EQ(nullptr, index.GetDataSetAt(3));
    EXPECT_EQ(nullptr, index.GetDataSetAt(-1));
    EXPECT_EQ(2, index.GetDatasetLayerID(b));
    EXPECT_EQ(-1, index.GetDatasetLayerID(nullptr));
    EXPECT_EQ("天津", index.Address(1, 1));
    EXPECT_EQ("上海市", index.Address(2, 2));
    // Only the cut is indexed here (single characters without a dictionary).
    EXPECT_EQ(Postings{}, index.Postings("天津"));
    EXPECT_EQ((Postings{{1, 1}}), index.Postings("天"));

    // The field name must match exactly here.
    CDatasetVector* d = AddressDataset(engine, "D", {"重庆"});
    // The single form refuses the wrong case and registers nothing, so the count stays 3; the list
    // form below accepts the same name and uses up index 3.
    EXPECT_EQ(0, index.AppendMapData(d, "address"));
    EXPECT_EQ(3, index.GetDataSetCount());
    CArray<CDatasetVector*, CDatasetVector*> one;
    one.Add(d);
    CStringArray lower;
    lower.Add("address");
    ASSERT_EQ(1, index.AppendMapData(one, lower));
    EXPECT_EQ(4, index.GetDataSetCount());  // registered, nothing read
    EXPECT_EQ("<none>", index.Address(3, 1));

    // Nothing valid left, or arrays of different sizes.
    CArray<CDatasetVector*, CDatasetVector*> again;
    again.Add(a);
    CStringArray againNames;
    againNames.Add("Address");
    // A is registered already, so its pair is removed, nothing is left to append and both arrays
    // end up empty.
    EXPECT_EQ(0, index.AppendMapData(again, againNames));
    EXPECT_EQ(0, again.GetSize());
    EXPECT_EQ(0, againNames.GetSize());
    again.Add(c);
    againNames.Add("Address");
    againNames.Add("Address");
    // The sizes are compared before any pair is removed, so the arrays come back untouched.
    EXPECT_EQ(0, index.AppendMapData(again, againNames));
    EXPECT_EQ(2, againNames.GetSize());

    // The single form adds a registered dataset again.
    ASSERT_EQ(1, index.AppendMapData(a, "Address"));
    EXPECT_EQ(5, index.GetDataSetCount());
    // A now has two indexes, 0 and 4, after C, B and D took 1 to 3.
    EXPECT_EQ("北京", index.Address(4, 1));
}

TEST(AddressData, DatasetAndSearchLists)
{
    TestEngine engine;
    IndexProbe index;
    CArray<CDatasetVector*, CDatasetVector*> datasets;
    datasets.Add(engine.points);
    datasets.Add(engine.lines);
    CStringArray names;
    names.Add("Name");
    // Two datasets against one name are refused; the second name makes the same call succeed.
    EXPECT_EQ(0, index.SetDatasets(datasets, names));
    names.Add("Name");
    EXPECT_EQ(1, index.SetDatasets(datasets, names));
    CArray<CStringArray, CStringArray&> lists;
    EXPECT_EQ(1, index.SetDatasets(datasets, lists));  // does nothing
    EXPECT_EQ(2, index.GetDataSetCount());
    // Valid here means that the dataset could still be added: it must not be null or registered
    // already, and the field name must not be empty.
    EXPECT_EQ(0, index.IsDatasetValid(engine.points, "Name"));
    EXPECT_EQ(1, index.IsDatasetValid(engine.regions, "Name"));
    EXPECT_EQ(0, index.IsDatasetValid(engine.regions, ""));
    EXPECT_EQ(0, index.IsDatasetValid(nullptr, "Name"));

    CArray<long, long> layers;
    layers.Add(3);
    layers.Add(1);
    layers.Add(3);
    // The list is stored sorted with duplicates kept. Its entries are not compared with the
    // registered datasets: 3 is accepted although there are just two.
    EXPECT_EQ(1, index.SetSearchDT(layers));
    EXPECT_EQ((std::vector<long>{1, 3, 3}), std::vector<long>(index.SearchDT().begin(), index.SearchDT().end()));
    // This form adds a single index and does check it: -1 is accepted, while 2 is refused with two
    // datasets registered, as is -2. The new entry is put in sorted position, here at the front.
    EXPECT_EQ(1, index.SetDatasetnLayer(-1));
    EXPECT_EQ(0, index.SetDatasetnLayer(2));
    EXPECT_EQ(0, index.SetDatasetnLayer(-2));
    EXPECT_EQ((std::vector<long>{-1, 1, 3, 3}), std::vector<long>(index.SearchDT().begin(), index.SearchDT().end()));
    // The last argument is the number of leading entries to search. In -1, 1, 3, 3 the value 3 is
    // found within four entries but not within two; 0 searches nothing, and 99 is more than the
    // list holds and does no harm.
    EXPECT_EQ(1, index.FindIndexDT(3, index.SearchDT(), 4));
    EXPECT_EQ(0, index.FindIndexDT(3, index.SearchDT(), 2));
    EXPECT_EQ(0, index.FindIndexDT(-1, index.SearchDT(), 0));
    EXPECT_EQ(1, index.FindIndexDT(-1, index.SearchDT(), 99));
    EXPECT_EQ(1, index.RemoveDatasetnLayer());
    EXPECT_EQ(0, index.SearchDT().GetSize());
    CArray<long, long> empty;
    // An empty list is not accepted as a search list; clearing is done with RemoveDatasetnLayer.
    EXPECT_EQ(0, index.SetSearchDT(empty));

    EXPECT_EQ(1, index.ReleaseDatasets());
    EXPECT_EQ(0, index.GetDataSetCount());
    EXPECT_EQ(1, index.IsSetValid());  // the field names stay
}

TEST(AddressData, FieldValuesFeedTheDictionary)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    // The first and last address differ just in outer spaces, so they must count as the same word
    // once trimmed.
    CDatasetVector* ds = AddressDataset(engine, "Addr", {" 中关村大街 ", "abc", "", "中关村大街"}, {"海淀", "北京"});
    IndexProbe index;
    CStringArray fields;
    fields.Add("Address");
    fields.Add("Number");  // not a text field
    fields.Add("Extra");
    fields.Add("Missing");
    // Taken before the dictionary is fed, to show that the changed cut further down comes from the
    // field values.
    EXPECT_EQ(CString("中*关*村*大*街"), index.CHAdressSeg("中关村大街"));
    tvtest::ProgressRecorder rec;
    ASSERT_EQ(1, index.AddDtWordToDict(ds, fields, 100000));
    // The first occurrence enters the word with the given frequency 100000 and the second adds 1.
    EXPECT_EQ(100001, index.DictGetWordFre("中关村大街"));
    EXPECT_EQ(100000, index.DictGetWordFre("海淀"));
    EXPECT_EQ(0, index.DictGetWordFre("abc"));  // refused by the dictionary
    // The Number field is passed over because of its type. The missing field is skipped as well,
    // and neither makes the call fail.
    EXPECT_EQ(0, index.DictGetWordFre("1"));
    EXPECT_EQ(CString("中关村大街"), index.CHAdressSeg("中关村大街"));
    EXPECT_EQ(CString("中文地理编码..."), rec.Titles().at(0));
    EXPECT_EQ(CString("加载词典..."), rec.Messages().at(0));
    EXPECT_EQ((std::vector<int>{0, 25, 50, 75}), rec.Positions());

    EXPECT_EQ(0, index.AddDtWordToDict(nullptr, fields, 1));
    CStringArray none;
    EXPECT_EQ(0, index.AddDtWordToDict(ds, none, 1));
    cntest::FailQueries(engine, 1);
    EXPECT_EQ(0, index.AddDtWordToDict(ds, fields, 1));
    ds->Close();
    // One failing open is enough here: the next call with the same arguments succeeds without
    // clearing failures first.
    cntest::FailOpens(engine, 1);
    EXPECT_EQ(0, index.AddDtWordToDict(ds, fields, 1));
    EXPECT_FALSE(ds->IsOpen());
    EXPECT_EQ(1, index.AddDtWordToDict(ds, fields, 1));
    EXPECT_FALSE(ds->IsOpen());  // closed again by the call that opened it
}

TEST(AddressData, CountsAndRarelyUsedHelpers)
{
    IndexProbe index;
    // Together these cuts hold four words, 北京, 市, 区 and abc, with five postings, since 北京 occurs
    // in two records. The counts below all follow from that.
    index.Load(0, 1, CString("北京*市"));
    index.Load(0, 2, CString("北京*区"));
    index.Load(0, 3, CString("abc"));
    // With a word given, this counts the word's postings, here 2; with the slot alone it counts
    // the different words in it, here 1.
    EXPECT_EQ(2, index.GetWordCount(110, "北京"));
    EXPECT_EQ(0, index.GetWordCount(110, "北海"));
    EXPECT_EQ(1, index.GetWordCount(110));
    EXPECT_EQ(0, index.GetWordCount(6774));
    EXPECT_EQ(4, index.GetWordTotalCount());
    EXPECT_EQ(4, index.GetCHWordTotalCount());  // 北, 市, 区 and 6768
    // The largest number of words sharing one slot; here each used slot has a single word.
    EXPECT_EQ(1, index.GetCHWordMaxCount());
    EXPECT_EQ(2, index.GetMapWordIDSCount(110, "北京"));
    EXPECT_EQ(2, index.GetMapWordIDSCount(110));
    EXPECT_EQ(5, index.GetMapWordIDSTotalCount());
    // The leading star adds no empty piece, so the result is the three words.
    EXPECT_EQ(3, index.GetSigleAddressSegCount("*北京*市*区"));
    EXPECT_EQ(1, index.FindInOriginalTable(110, "北京"));
    EXPECT_EQ(0, index.FindInOriginalTable(110, "北海"));
    EXPECT_EQ(0, index.FindInOriginalTable(0, "啊"));  // empty slot
    // A non-null start value that is not to be dereferenced; it is there to prove that the call
    // sets the pointer to null.
    CHtagWordChain* chain = reinterpret_cast<CHtagWordChain*>(&index);
    // In this form 1 means that the slot holds words, not that the word was found; a null chain
    // says that it was not. Slot 111 is empty and gives 0.
    EXPECT_EQ(1, index.FindInOriginalTable(110, "北海", chain));
    EXPECT_EQ(nullptr, chain);
    EXPECT_EQ(0, index.FindInOriginalTable(111, "北海", chain));
    // Starts at 5 so that the -1 is seen to be written. It stands for no predecessor, as 北京 is
    // first in its slot.
    long pos = 5;
    EXPECT_EQ(1, index.FindPreNodeInOriginalTable(110, "北京", pos));
    EXPECT_EQ(-1, pos);
    EXPECT_EQ(1, IndexProbe::IsAllChinese("北京"));
    EXPECT_EQ(0, IndexProbe::IsAllChinese("北京a"));
    EXPECT_EQ(1, IndexProbe::IsAllSingleByte("abc"));
    // Mixed text fails both checks, so a 0 from one of them does not imply a 1 from the other.
    EXPECT_EQ(0, IndexProbe::IsAllSingleByte("a北"));
    const char* text = "北京市";
    // Each Chinese character takes two bytes here, so the second one starts at offset 2.
    EXPECT_EQ(text + 2, IndexProbe::CHWordFind(text, "京"));
    // These two bytes do occur in the text, as the end of 北 (B1 B1) and the start of 京 (BE A9). A
    // plain byte search would match at offset 1; this search must move by whole characters and
    // find nothing.
    EXPECT_EQ(nullptr, IndexProbe::CHWordFind(text, "\xB1\xBE"));
}

}  // namespace
