/*
 * These tests check the settings of CTvGeocode, its phonetic keys and the index that BuildIndex
 * derives from a street dataset. The fixture adds segments to a StreetWorld, takes a geocoder
 * linked to it, builds, and then compares the index columns as text. Each index row joins a street
 * record's id with a key made from the standardised name and with both zones. The failure cases
 * inject errors through the engine and then look at two things separately: what the geocoder still
 * holds and what remains in the data source.
 */
#include "StreetFixture.h"

#include "datamodel/TvEngToolKit.h"
#include "support/TvTestSupport.h"

#include <gtest/gtest.h>

using tvtest::FieldTexts;
using tvtest::Street;
using tvtest::StreetWorld;

namespace {

class GeocodeIndexTest : public ::testing::Test {
protected:
    // Every segment gets the same geometry, as the index tests compare only attribute text. Zones
    // left out are empty.
    long Add(const char* name, const char* lz = "", const char* rz = "")
    {
        Street s;
        s.name = name;
        s.leftZone = lz;
        s.rightZone = rz;
        return world.AddStreet({CPoint2D(0, 0), CPoint2D(100, 0)}, s);
    }
    // Asks the data source, not the geocoder, so it also finds datasets the geocoder no longer
    // holds.
    bool Exists(const char* name) const { return world.Source()->GetDataset(name) != nullptr; }

    StreetWorld world;
};

TEST(GeocodeSettings, DefaultsAndClamps)
{
    CTvGeocode g;
    EXPECT_EQ(g.GetMinMatchScore(), 60);
    EXPECT_EQ(g.GetCandidateScore(), 60);
    EXPECT_EQ(g.GetAddressType(), 1);
    EXPECT_EQ(g.GetEndOffset(), 0);
    EXPECT_EQ(g.GetOffset(), 0);
    EXPECT_EQ(g.GetLocationCount(), 0);
    EXPECT_EQ(g.GetPntLocCount(), 0);
    EXPECT_FALSE(g.IsValid());
    // These sums are the ends of the scale on which raw scores are normalised to 0 to 100, so a
    // changed weight moves both and every score with them.
    EXPECT_NEAR(TvGeocodeTestAccess::MaxSum(g), 33.607, 5e-4);
    EXPECT_NEAR(TvGeocodeTestAccess::MinSum(g), -35.323, 5e-4);

    const struct {
        long in, out;
    } scores[] = {{150, 99}, {100, 99}, {99, 99}, {60, 60}, {1, 1}, {0, 1}, {-5, 1}};
    // The setters return TRUE even when they clamp: 150 is stored as 99 and 0 as 1. A caller
    // learns the value in force only by reading it back.
    for (const auto& c : scores) {
        EXPECT_TRUE(g.SetMinMatchScore(c.in));
        EXPECT_EQ(g.GetMinMatchScore(), c.out) << c.in;
        EXPECT_TRUE(g.SetCandidateScore(c.in));
        EXPECT_EQ(g.GetCandidateScore(), c.out) << c.in;
    }
    // The limit is 50 because the offset applies at both ends: on a segment of length 100, an
    // offset of 10 places the ends at 10 and 90, and 50 would make them meet.
    const struct {
        double in, out;
    } ends[] = {{80, 50}, {50, 50}, {49.5, 49.5}, {10, 10}, {0, 0}, {-3, 0}};
    for (const auto& c : ends) {
        EXPECT_TRUE(g.SetEndOffset(c.in));
        EXPECT_EQ(g.GetEndOffset(), c.out) << c.in;
    }
    // Unlike the values above, the offset and the address type are stored unchanged, negative or
    // unlisted values included.
    EXPECT_TRUE(g.SetOffset(-12.5));
    EXPECT_EQ(g.GetOffset(), -12.5);
    EXPECT_TRUE(g.SetAddressType(7));
    EXPECT_EQ(g.GetAddressType(), 7);
}

TEST_F(GeocodeIndexTest, ReferenceAndLinks)
{
    CTvGeocode g;
    EXPECT_FALSE(g.SetDatasetReference(nullptr));
    EXPECT_TRUE(g.SetDatasetReference(world.streets));
    tvtest::TestEngine kinds;
    // A refused dataset must not disturb the reference already set; line and network datasets are
    // accepted, regions and points are not.
    EXPECT_FALSE(g.SetDatasetReference(kinds.regions));
    EXPECT_FALSE(g.SetDatasetReference(kinds.points));
    EXPECT_EQ(g.GetDatasetReference(), world.streets);
    EXPECT_TRUE(g.SetDatasetReference(kinds.network));
    EXPECT_EQ(g.GetDatasetReference(), kinds.network);

    EXPECT_TRUE(g.SetVariableFieldLink("streetname", "Name"));
    EXPECT_EQ(g.GetVariableFieldLink("STREETNAME"), "Name");
    EXPECT_EQ(g.GetVariableFieldLink("StreetName"), "Name");
    // An unknown link name is refused. Reading it gives the same empty text as a known link that
    // is unset, so the getter cannot tell the two apart.
    EXPECT_FALSE(g.SetVariableFieldLink("STREET", "Name"));
    EXPECT_EQ(g.GetVariableFieldLink("STREET"), "");
    EXPECT_EQ(g.GetVariableFieldLink("LEFTZONE"), "");
}

TEST_F(GeocodeIndexTest, PhoneticKeys)
{
    CTvGeocode g;
    // The keys differ from standard Soundex. The first character's own code is not compared with
    // the next, so PFISTER keeps F as 1 and gives P123, and BB gives B100. A repeated code is
    // dropped even across a vowel: in TYMCZAK, M gives 5, C gives 2, and Z and K add nothing,
    // hence T520. Later digits and spaces are skipped, while a leading digit or double-byte
    // character is kept whole.
    const struct {
        const char* name;
        const char* key;
    } cases[] = {{"PFISTER", "P123"}, {"TYMCZAK", "T520"}, {"HONEYMAN", "H500"}, {"ROBERT", "R163"},
                 {"L", "L000"},       {"  main ", "M500"}, {"MAIN ST", "M523"}, {"A11B", "A100"},
                 {"5TH", "5300"},     {"1ST", "1230"},     {"BB", "B100"},      {"北京", "北000"},
                 {"AEIOU", "A000"}};
    for (const auto& c : cases)
        EXPECT_EQ(TvGeocodeTestAccess::Key(g, c.name), c.key) << c.name;
    // A blank name gets no key at all, not one padded with zeros.
    EXPECT_EQ(TvGeocodeTestAccess::Key(g, "   "), "");
}

TEST_F(GeocodeIndexTest, BuildsOneRecordPerSegment)
{
    const char* names[] = {"PFISTER", "TYMCZAK", "HONEYMAN", "ROBERT", "L", "NORTH", ""};
    for (const char* n : names)
        Add(n, " 02134 ", "9");
    auto g = world.Geocoder();
    // The recorder must exist before the build, or the early positions would be missed.
    tvtest::ProgressRecorder progress;
    ASSERT_TRUE(g->BuildIndex("", 1));
    CDatasetVector* index = g->GetIndexDt();
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->GetName(), "tv_GeoCode_Index");
    EXPECT_EQ(index->GetType(), CElemDatasetInfo::Tabular);
    // The finished index is left closed, and the geocoder counts as valid all the same.
    EXPECT_FALSE(index->IsOpen());
    EXPECT_TRUE(g->IsValid());

    CTvFieldInfos fields;
    ASSERT_TRUE(index->GetFieldInfos(fields, TRUE, 4));
    ASSERT_EQ(fields.GetSize(), 4);
    const struct {
        const char* name;
        short type;
        long size;
        const char* def;
    } expected[] = {{"XTVID", dbLong, 4, "0"},
                    {"StreetNameIndex", dbText, 32, ""},
                    {"LeftZipNum", dbText, 32, ""},
                    {"RightZipNum", dbText, 32, ""}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(fields[i].m_strName, expected[i].name);
        EXPECT_EQ(fields[i].m_nType, expected[i].type);
        EXPECT_EQ(fields[i].m_lSize, expected[i].size);
        EXPECT_EQ(fields[i].m_strDefaultValue, expected[i].def);
        EXPECT_FALSE(fields[i].m_bAllowZeroLength);
    }
    // The name NORTH is abbreviated (N) before it is keyed.
    EXPECT_EQ(FieldTexts(index, "StreetNameIndex"),
              (std::vector<std::string>{"P123", "T520", "H500", "R163", "L000", "N000", ""}));
    // XTVID holds the street record's id, which leads from an index row back to its segment. The
    // nameless seventh street still gets a row.
    EXPECT_EQ(FieldTexts(index, "XTVID"), (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7"}));
    // Zones are trimmed but stay text, so the leading zero survives.
    EXPECT_EQ(FieldTexts(index, "LeftZipNum")[0], "02134");
    EXPECT_EQ(FieldTexts(index, "RightZipNum")[0], "9");

    EXPECT_EQ(progress.Titles(), std::vector<CString>{CString("地理编码...")});
    EXPECT_EQ(progress.Messages(), std::vector<CString>{CString("创建索引...")});
    // Preparation reports 0, 10 and 20, then record i of 7 reports 20 + 80 * i / 7 in integers.
    // Record 0 repeats the 20, and record 6 ends the run at 20 + 68 = 88, not at 100.
    const std::vector<int> pos = progress.Positions();
    ASSERT_GE(pos.size(), 4u);
    EXPECT_EQ(pos[0], 0);
    EXPECT_EQ(pos[1], 10);
    EXPECT_EQ(pos[2], 20);
    EXPECT_EQ(pos[3], 20);
    EXPECT_EQ(pos.back(), 20 + 80 * 6 / 7);

    // A second build takes the next free name; removing deletes the index.
    ASSERT_TRUE(g->BuildIndex("", 0));
    EXPECT_NE(g->GetIndexDt()->GetName(), "tv_GeoCode_Index");
    const CString second = g->GetIndexDt()->GetName();
    EXPECT_TRUE(g->RemoveIndexDt());
    EXPECT_EQ(g->GetIndexDt(), nullptr);
    EXPECT_FALSE(Exists(second.GetString()));
    EXPECT_TRUE(Exists("tv_GeoCode_Index"));
    // The geocoder tracks only its latest index, so the first one stays in the source and there is
    // nothing left to remove here.
    EXPECT_FALSE(g->RemoveIndexDt());
}

TEST_F(GeocodeIndexTest, RefusedBuildsLeaveNoIndex)
{
    auto g = world.Geocoder();
    // No records.
    EXPECT_FALSE(g->BuildIndex("Idx", 0));
    EXPECT_FALSE(Exists("Idx"));
    EXPECT_EQ(g->GetIndexDt(), nullptr);

    Add("MAIN");
    // An unset link, or one naming a field the reference lacks.
    for (const char* link : {"STREETNAME", "LEFTZONE", "RIGHTZONE"}) {
        for (const char* field : {"", "NoSuchField"}) {
            // A fresh geocoder for each case keeps the other links intact, so one bad link alone
            // must stop the build.
            auto h = world.Geocoder();
            h->SetVariableFieldLink(link, field);
            EXPECT_FALSE(h->BuildIndex("Idx", 0)) << link << " " << field;
            EXPECT_FALSE(Exists("Idx")) << link << " " << field;
            EXPECT_EQ(h->GetIndexDt(), nullptr);
        }
    }
    CTvGeocode none;
    EXPECT_FALSE(none.BuildIndex("Idx", 0));

    // A record that cannot be written: an incomplete index is not kept.
    world.engine.FailOperation("Update", 1);
    EXPECT_FALSE(g->BuildIndex("Idx", 0));
    EXPECT_FALSE(Exists("Idx"));
    world.engine.ClearFailures();
    EXPECT_EQ(g->GetIndexDt(), nullptr);

    // The reference stays as it was (open here).
    EXPECT_TRUE(world.streets->IsOpen());
    EXPECT_TRUE(g->BuildIndex("Idx", 0));
    EXPECT_TRUE(Exists("Idx"));
}

// Unlike a failed record write, these failures leave the new dataset in the source while the
// geocoder does not hold it, so RemoveIndexDt cannot reach it.
TEST_F(GeocodeIndexTest, KeptDatasetWhenAFieldOrTheDictionaryFails)
{
    Add("MAIN");
    auto g = world.Geocoder();
    world.engine.FailOperation("CreateField", 1);
    EXPECT_FALSE(g->BuildIndex("Idx", 0));
    EXPECT_TRUE(Exists("Idx"));
    EXPECT_EQ(g->GetIndexDt(), nullptr);

    CTvGeocode bare;  // the standardiser has no classification dataset
    bare.SetDatasetReference(world.streets);
    world.Link(bare);
    EXPECT_FALSE(bare.BuildIndex("Idx2", 0));
    CDatasetVector* kept = dynamic_cast<CDatasetVector*>(world.Source()->GetDataset("Idx2"));
    ASSERT_NE(kept, nullptr);
    // The name is standardised before its row is written, so the failure comes with the table
    // still empty.
    EXPECT_TRUE(FieldTexts(kept, "XTVID").empty());
}

// BuildIndex opens a closed reference for its own use and restores the state it found.
TEST_F(GeocodeIndexTest, AClosedReferenceIsClosedAgain)
{
    Add("MAIN");
    world.streets->Close();
    auto g = world.Geocoder();
    EXPECT_TRUE(g->BuildIndex("", 0));
    EXPECT_FALSE(world.streets->IsOpen());
}

TEST_F(GeocodeIndexTest, AValueThatCannotBeTextReadsAsEmpty)
{
    ASSERT_TRUE(CTvEngToolKit::CreateValidField(world.streets, "Blob", dbLongBinary, 0, 0));
    Add("MAIN", "7", "8");
    CTvRecordset* rs = world.streets->Query(CTvQueryDef());
    ASSERT_NE(rs, nullptr);
    rs->MoveFirst();
    ASSERT_TRUE(rs->Edit());
    CByteArray bytes;
    bytes.Add(1);
    bytes.Add(2);
    ASSERT_TRUE(rs->SetFieldValue("Blob", COleVariant(bytes)));
    ASSERT_TRUE(rs->Update());
    // The recordset goes back to the dataset that produced it, before the build queries the same
    // streets.
    world.streets->ReleaseRecordset(rs);

    auto g = world.Geocoder();
    // RIGHTZONE keeps its normal link as a control: its 8 must arrive although the other two
    // values are unreadable. Such a value does not fail the build, and an empty left zone makes
    // the segment a candidate in any zone.
    g->SetVariableFieldLink("STREETNAME", "Blob");
    g->SetVariableFieldLink("LEFTZONE", "Blob");
    ASSERT_TRUE(g->BuildIndex("", 0));
    EXPECT_EQ(FieldTexts(g->GetIndexDt(), "StreetNameIndex"), std::vector<std::string>{""});
    EXPECT_EQ(FieldTexts(g->GetIndexDt(), "LeftZipNum"), std::vector<std::string>{""});
    EXPECT_EQ(FieldTexts(g->GetIndexDt(), "RightZipNum"), std::vector<std::string>{"8"});
}

}  // namespace
