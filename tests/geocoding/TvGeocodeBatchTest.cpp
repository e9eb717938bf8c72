/*
 * Tests batch address matching, re-matching of a parsed address and saving of match results, run
 * against two small streets and a table of addresses. The fixture builds the streets and the table
 * in one world, and the geocoder drawn from that world keeps a list of match groups that the later
 * calls read. Matching a single address appends a group even when nothing is found, while a
 * successful batch replaces the list. Saving turns groups with a location into point records and
 * leaves the list intact, so expected group indexes depend on the order of calls within a test.
 */
#include "StreetFixture.h"

#include "datamodel/TvEngToolKit.h"
#include "support/TvTestSupport.h"

#include <gtest/gtest.h>

using tvtest::FieldTexts;
using tvtest::Joined;
using tvtest::Street;
using tvtest::StreetWorld;

namespace {

class GeocodeBatchTest : public ::testing::Test {
protected:
    // The streets meet at (100, 0): MAIN runs along the x axis to that point and ELM rises from
    // it, which is where the crossing tests expect their location. MAIN has even numbers on the
    // left and odd on the right, and only its left side has a zone. ELM has neither numbers nor
    // zones.
    void SetUp() override
    {
        Street main;
        main.fromLeft = "100";
        main.toLeft = "198";
        main.fromRight = "101";
        main.toRight = "199";
        main.preDir = "N";
        main.name = "MAIN";
        main.type = "ST";
        main.leftZone = "2134";
        mainID = world.AddStreet({CPoint2D(0, 0), CPoint2D(100, 0)}, main);
        Street elm;
        elm.name = "ELM";
        elm.type = "ST";
        elmID = world.AddStreet({CPoint2D(100, 0), CPoint2D(100, 100)}, elm);

        addresses = world.Source()->CreateDatasetVector("Addresses", CElemDatasetInfo::Tabular, 0,
                                                        CRect2D(0, 1, 1, 0));
        ASSERT_NE(addresses, nullptr);
        ASSERT_TRUE(CTvEngToolKit::CreateValidField(addresses, "Addr", dbText, 300, 0));
        ASSERT_TRUE(CTvEngToolKit::CreateValidField(addresses, "Zip", dbLong, 4, 0));
    }
    // Returns void because ASSERT_NE needs a void function. A failed assertion leaves only this
    // helper, not the calling test.
    void AddAddress(const char* address, long zip)
    {
        CTvQueryDef none;
        // This filter is true for no row, so the recordset starts empty and serves only to add
        // one.
        none.m_strFilter = " 1 < 0 ";
        CTvRecordset* rs = addresses->Query(none);
        ASSERT_NE(rs, nullptr);
        rs->AddNew(nullptr, 0);
        // For an empty address the field is never set, so the batch meets a row without a value,
        // unlike the row of blanks.
        if (*address)
            rs->SetFieldValue("Addr", CString(address));
        rs->SetFieldValue("Zip", COleVariant(zip));
        EXPECT_TRUE(rs->Update());
        addresses->ReleaseRecordset(rs);
    }
    CString GroupText(long i) const
    {
        CString text;
        CStringArray elements;
        EXPECT_TRUE(g->GetLocationInfo(i, text, elements));
        return text;
    }
    // Gives null when the source returns no dataset of that name, or one that is not a vector
    // dataset. FailedSaves relies on this to see that a dataset is gone.
    CDatasetVector* Saved(const CString& name) const
    {
        return dynamic_cast<CDatasetVector*>(world.Source()->GetDataset(name));
    }

    // Must stay declared before g: members are initialized in declaration order and g calls
    // world.Geocoder(). Destruction runs in reverse, so the geocoder goes before its world.
    StreetWorld world;
    std::unique_ptr<CTvGeocode> g = world.Geocoder();
    CDatasetVector* addresses = nullptr;
    long mainID = 0;
    long elmID = 0;
};

TEST_F(GeocodeBatchTest, MatchesEveryNonEmptyAddress)
{
    AddAddress("150 N MAIN ST", 2134);
    AddAddress("", 2134);
    AddAddress("   ", 2134);
    AddAddress("!!!", 2134);           // cleans to nothing: no group
    AddAddress("7 OAK ST", 2134);      // no candidate: an empty group
    AddAddress("MAIN ST @ ELM ST", 2134);
    EXPECT_TRUE(g->MatchAddress("1 ELM ST", ""));  // replaced by the batch
    tvtest::ProgressRecorder progress;
    ASSERT_TRUE(g->MatchAddress(addresses, "Addr", "Zip", 1));
    // Six rows give three groups: the unset, blank and "!!!" rows add none, and the earlier "1 ELM
    // ST" group is gone.
    ASSERT_EQ(g->GetLocationCount(), 3);
    EXPECT_EQ(GroupText(0), "150 N MAIN ST , 2134");
    EXPECT_EQ(GroupText(1), "7 OAK ST , 2134");
    EXPECT_EQ(GroupText(2), "MAIN ST | ELM ST , 2134");
    EXPECT_EQ(g->GetMutchLocationCount(0), 1);
    EXPECT_EQ(g->GetMutchLocationCount(1), 0);
    EXPECT_EQ(g->GetMutchLocationCount(2), 1);
    EXPECT_EQ(progress.Titles(), std::vector<CString>{CString("地理编码...")});
    EXPECT_EQ(progress.Messages(), std::vector<CString>{CString("批量地址匹配...")});
    // Skipped rows count as progress too. With six rows, row i reports i * 100 / 6 rounded down,
    // so row 2 gives 200 / 6 = 33; the last value is 83, not 100.
    EXPECT_EQ(progress.Positions(), (std::vector<int>{0, 0, 16, 33, 50, 66, 83}));
}

TEST_F(GeocodeBatchTest, RefusedBatches)
{
    AddAddress("150 N MAIN ST", 2134);
    EXPECT_FALSE(g->MatchAddress(nullptr, "Addr", "Zip", 0));
    EXPECT_FALSE(g->MatchAddress(addresses, "", "Zip", 0));

    // A dataset that cannot be queried: FALSE, the earlier groups stay.
    ASSERT_TRUE(g->MatchAddress("150 N MAIN ST", "2134"));
    world.engine.FailOperation("Query", 1);
    EXPECT_FALSE(g->MatchAddress(addresses, "Addr", "Zip", 0));
    world.engine.ClearFailures();
    EXPECT_EQ(g->GetLocationCount(), 1);

    // A closed address dataset is opened for the batch and closed again;
    // an unset zone field reads as no zone.
    addresses->Close();
    EXPECT_TRUE(g->MatchAddress(addresses, "Addr", "", 0));
    EXPECT_FALSE(addresses->IsOpen());
    // The separator stays even when the zone is empty. The changed text also shows that this batch
    // replaced the group matched with zone 2134.
    EXPECT_EQ(GroupText(0), "150 N MAIN ST , ");
}

TEST_F(GeocodeBatchTest, ReMatching)
{
    ASSERT_TRUE(g->MatchAddress("150 N MAIN ST", "2134"));
    CStringArray five;
    for (const char* v : {"150", "N", "", "MAIN", "ST"})
        five.Add(v);
    // Five elements are refused and no group is added; the accepted calls below pass six.
    EXPECT_FALSE(g->ReMatchAddress(five, "2134", 0));
    EXPECT_EQ(g->GetLocationCount(), 1);

    CStringArray six;
    for (const char* v : {"", "N", "", "MAIN", "ST", ""})
        six.Add(v);
    EXPECT_TRUE(g->ReMatchAddress(six, "Z", -1));
    // With index -1 the text is built from the elements and the zone, joined by single spaces.
    // Empty elements keep their space, hence the leading blank and the double ones.
    EXPECT_EQ(GroupText(1), " N  MAIN ST  Z");
    six[0] = "160";
    EXPECT_TRUE(g->ReMatchAddress(six, "2134", 0));
    ASSERT_EQ(g->GetLocationCount(), 3);
    // Only the text comes from group 0. The elements and the location below belong to the new
    // number, 160.
    EXPECT_EQ(GroupText(2), "150 N MAIN ST , 2134");  // borrowed from group 0
    EXPECT_EQ(GroupText(0), "150 N MAIN ST , 2134");  // which stays
    EXPECT_EQ(g->GetMutchLocationCount(0), 1);
    CString text;
    CStringArray elements;
    g->GetLocationInfo(2, text, elements);
    EXPECT_EQ(Joined(elements), "160|N||MAIN|ST|");
    int bInter;
    long id, score, side, first, second;
    CPoint2D pnt;
    double pct;
    // The output variables start uninitialized, so the test must stop here if the call fails.
    ASSERT_TRUE(g->GetMutchLocation(2, 0, bInter, id, score, pnt, pct, side, first, second));
    EXPECT_EQ(id, mainID);
    EXPECT_EQ(score, 100);
    // House number 160 lies 60 into the left range 100 to 198, whose span is 98, so the point sits
    // at 60/98 of the 100 units along MAIN.
    EXPECT_EQ(pnt, CPoint2D(100 * 60.0 / 98, 0));

    // Address type 2 gives the house number back the group text's pattern.
    g->SetAddressType(2);
    six[0] = "1234";
    EXPECT_TRUE(g->ReMatchAddress(six, "2134", -1));
    g->GetLocationInfo(3, text, elements);
    EXPECT_EQ(text, "1234 N  MAIN ST  2134");
    EXPECT_EQ(elements[0], "1234");
}

TEST_F(GeocodeBatchTest, SavesTheBestLocationOfEveryGroup)
{
    ASSERT_TRUE(g->MatchAddress("150 N MAIN ST", "2134"));     // 100: M, left
    // Returns FALSE but still adds a group, which is why five groups remain at the end while four
    // records are saved.
    EXPECT_FALSE(g->MatchAddress("150 N OAK ST", "2134"));     // empty: no record
    ASSERT_TRUE(g->MatchAddress("MAIN ST @ ELM ST", "2134"));  // a crossing
    ASSERT_TRUE(g->MatchAddress("151 N MAIN ST", "2134"));     // right side
    ASSERT_TRUE(g->MatchAddress("S MAIN AVE W", "9999"));      // a low score: U

    CString name("Result");
    tvtest::ProgressRecorder progress;
    ASSERT_TRUE(g->SaveMatchResult(world.Source(), name, 1));
    EXPECT_EQ(name, "Result");
    EXPECT_EQ(progress.Messages(), std::vector<CString>{CString("保存结果...")});
    // Five groups advance by 20 each, the empty one included.
    EXPECT_EQ(progress.Positions(), (std::vector<int>{0, 0, 20, 40, 60, 80}));
    CDatasetVector* saved = Saved(name);
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->GetType(), CElemDatasetInfo::Point);
    EXPECT_FALSE(saved->IsOpen());

    CTvFieldInfos fields;
    saved->Open();
    ASSERT_TRUE(saved->GetFieldInfos(fields, TRUE, 4));
    ASSERT_EQ(fields.GetSize(), 5);
    const char* names[] = {"GeoCode_Address", "GeoCode_SCORE", "GeoCode_Side", "GeoCode_Status",
                           "GeoCode_MatchTVID"};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(fields[i].m_strName, names[i]);
    EXPECT_EQ(fields[1].m_nType, dbLong);
    EXPECT_EQ(fields[0].m_lSize, 255);  // the engine's size for a text field made with size 0

    EXPECT_EQ(FieldTexts(saved, "GeoCode_Address"),
              (std::vector<std::string>{"150 N MAIN ST , 2134", "MAIN ST | ELM ST , 2134", "151 N MAIN ST , 2134",
                                        "S MAIN AVE W , 9999"}));
    // The side is blank for the crossing and for the address without a house number.
    EXPECT_EQ(FieldTexts(saved, "GeoCode_Side"), (std::vector<std::string>{"L", "", "R", ""}));
    EXPECT_EQ(FieldTexts(saved, "GeoCode_SCORE")[0], "100");
    EXPECT_EQ(FieldTexts(saved, "GeoCode_Status"), (std::vector<std::string>{"M", "M", "M", "U"}));
    CString ids;
    // A crossing stores the ids of both streets in one text value, separated by a bar.
    ids.Format("%ld|%ld", mainID, elmID);
    EXPECT_EQ(FieldTexts(saved, "GeoCode_MatchTVID"),
              (std::vector<std::string>{std::to_string(mainID), ids.GetString(), std::to_string(mainID),
                                        std::to_string(mainID)}));
    // The point is the best location's.
    CTvRecordset* rs = saved->Query(CTvQueryDef());
    ASSERT_NE(rs, nullptr);
    rs->MoveFirst();
    // The second record is the crossing, since the empty group wrote none.
    rs->MoveNext();
    CElemGeometry* geo = nullptr;
    ASSERT_TRUE(rs->GetGeometry(geo));
    CGeoPoint* pt = dynamic_cast<CGeoPoint*>(geo);
    ASSERT_NE(pt, nullptr);
    EXPECT_EQ(pt->GetPoint2D(), CPoint2D(100, 0));
    // The test frees the geometry it received. pt is the same object under another type, so it
    // must not be deleted as well.
    delete geo;
    saved->ReleaseRecordset(rs);
    saved->Close();

    // The groups stay; a taken name gives the next free name.
    EXPECT_EQ(g->GetLocationCount(), 5);
    CString again("Result");
    ASSERT_TRUE(g->SaveMatchResult(world.Source(), again, 0));
    // The name argument is also an output: it comes back holding the name really used, so callers
    // must look the dataset up by that.
    EXPECT_NE(again, "Result");
    EXPECT_NE(Saved(again), nullptr);
}

// The minimum is inclusive: a score of 58 is "M" at 58 and "U" at 59. The same group is saved
// twice without a new match, so the status is decided at save time.
TEST_F(GeocodeBatchTest, StatusFollowsTheMinimumMatchScore)
{
    ASSERT_TRUE(g->MatchAddress("500 N MAIN ST", "2134"));  // 58
    g->SetMinMatchScore(58);
    CString name("AtMinimum");
    ASSERT_TRUE(g->SaveMatchResult(world.Source(), name, 0));
    EXPECT_EQ(FieldTexts(Saved(name), "GeoCode_Status"), std::vector<std::string>{"M"});
    g->SetMinMatchScore(59);
    name = "BelowMinimum";
    ASSERT_TRUE(g->SaveMatchResult(world.Source(), name, 0));
    EXPECT_EQ(FieldTexts(Saved(name), "GeoCode_Status"), std::vector<std::string>{"U"});
}

TEST_F(GeocodeBatchTest, ALongAddressIsSavedWhole)
{
    std::string address = "150 N MAIN ST";
    std::string zone(300, '9');
    ASSERT_TRUE(g->MatchAddress(address.c_str(), zone.c_str()));
    // The zone matches nothing but the empty right zone of MAIN.
    ASSERT_EQ(g->GetLocationCount(), 1);
    ASSERT_EQ(g->GetMutchLocationCount(0), 1);
    CString name("Long");
    ASSERT_TRUE(g->SaveMatchResult(world.Source(), name, 0));
    const std::vector<std::string> saved = FieldTexts(Saved(name), "GeoCode_Address");
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0], address + " , " + zone);
    // 13 characters of address, 3 of separator and 300 of zone. That exceeds the 255 reported as
    // the field's size in the save test above, so the text must not be cut to that size.
    EXPECT_EQ(saved[0].size(), 316u);
}

// What a failed save leaves behind depends on the step that failed. Each injected failure is
// cleared before the next case so that it cannot affect later calls.
TEST_F(GeocodeBatchTest, FailedSaves)
{
    CString name("Kept");
    EXPECT_FALSE(g->SaveMatchResult(world.Source(), name, 0));  // no group
    ASSERT_TRUE(g->MatchAddress("150 N MAIN ST", "2134"));
    EXPECT_FALSE(g->SaveMatchResult(nullptr, name, 0));

    // A field that cannot be made: FALSE, the dataset stays.
    world.engine.FailOperation("CreateField", 1);
    EXPECT_FALSE(g->SaveMatchResult(world.Source(), name, 0));
    world.engine.ClearFailures();
    EXPECT_NE(Saved(name), nullptr);

    // A dataset that cannot be queried is deleted.
    name = "Gone";
    world.engine.FailOperation("Query", 1);
    EXPECT_FALSE(g->SaveMatchResult(world.Source(), name, 0));
    world.engine.ClearFailures();
    EXPECT_EQ(Saved("Gone"), nullptr);

    // A record that cannot be written is not reported as saved.
    name = "Partial";
    world.engine.FailOperation("Update", 1);
    // Only the return value is checked here; the test does not settle whether the dataset remains.
    EXPECT_FALSE(g->SaveMatchResult(world.Source(), name, 0));
    world.engine.ClearFailures();
}

}  // namespace
