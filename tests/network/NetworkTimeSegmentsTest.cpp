// Time segments: arrays of segment lengths, windows, impedances loaded from
// records and time tables, and the impedance of an arc at a time.
#include "AnalystProbe.h"

#include "datamodel/TvEngToolKit.h"
#include "support/TvTestArrays.h"
#include "support/TvTestNetwork.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace tvtest;

namespace {

class TimeProbe : public AnalystProbe {
public:
    using CTvNetworkAnalyst::GetEdgeImpTimeSensitive;
    using CTvNetworkAnalyst::GetValidTimeSegIDs;
    using CTvNetworkAnalyst::m_ArcFTImps;
    using CTvNetworkAnalyst::m_ArcTimeSeg;
    using CTvNetworkAnalyst::m_fTimeSegTime;
    using CTvNetworkAnalyst::m_TimeSegEnds;
};

std::vector<long> Window(TimeProbe& an, float t, long id)
{
    CArray<long, long&> ids;
    if (!an.GetValidTimeSegIDs(t, id, ids))
        return {-1};
    return std::vector<long>(ids.GetData(), ids.GetData() + ids.GetSize());
}

// Sets the impedance of every segment of an arc direction to base + segment.
void SetAll(TimeProbe& an, long signedArc, long array, long nSegments, float base, float t = -1.0f)
{
    TimeSegmentInfo info;
    info.m_nArcID = signedArc;
    info.m_nTimeSegID = array;
    for (long s = 0; s < nSegments; ++s) {
        info.m_aSegIndexes.Add(s);
        info.m_aImps.Add(base + static_cast<float>(s));
    }
    ASSERT_EQ(an.SetTimeSegmentInfo(info, t), 1);
}

// A chain of 13 nodes (IDs 1..13) and 12 arcs (IDs 1..12, arc i from node i
// to node i + 1).
class TimeSegments : public ::testing::Test {
protected:
    static void SetUpTestSuite() { net = new TestNetwork(ChainSpec(13)); }
    static void TearDownTestSuite()
    {
        delete net;
        net = nullptr;
    }
    void SetUp() override
    {
        ASSERT_EQ(BindAndBuild(an, net->network), TRUE);
        ASSERT_EQ(an.InitTimeSegMatrix(0.0f), 1);
    }
    static TestNetwork* net;
    TimeProbe an;
};
TestNetwork* TimeSegments::net = nullptr;

}  // namespace

TEST_F(TimeSegments, ArraysAndSegments)
{
    // Without a network, a model or InitTimeSegMatrix nothing is kept.
    TimeProbe bare;
    CArray<long, long> one = Longs({5});
    EXPECT_EQ(bare.InitTimeSegMatrix(1.0f), 0);
    EXPECT_EQ(bare.SetTimeSegmentArray(one, 1), 0);
    TimeProbe unsized;
    ASSERT_EQ(BindAndBuild(unsized, net->network), TRUE);
    EXPECT_EQ(unsized.SetTimeSegmentArray(one, 1), 0);

    CArray<long, long> lengths = Longs({7, 2, 8, 2, 5});
    ASSERT_EQ(an.SetTimeSegmentArray(lengths, 1), 1);
    const CArray<long, long>& ends = an.m_TimeSegEnds[0];
    EXPECT_EQ(std::vector<long>(ends.GetData(), ends.GetData() + ends.GetSize()),
              (std::vector<long>{7, 9, 17, 19, 24}));

    // Each segment's impedance is 10 + its index; the time is cut to a
    // whole number and brought into the cycle.
    SetAll(an, 3, 1, 5, 10.0f);
    struct Case {
        float t;
        double imp;
    };
    for (const Case& c : std::vector<Case>{{0, 10}, {7, 10}, {7.5f, 10}, {9, 11}, {9.9f, 11}, {10, 12}, {24, 14},
                                           {31, 10}, {48, 14}, {-1, -1}}) {
        SCOPED_TRACE(c.t);
        EXPECT_EQ(an.GetEdgeImpTimeSensitive(3, 3, 4, c.t), c.imp);
    }
    // The other direction was never set; an arc of another array, a wrong
    // node pair and an untied arc give -1.
    EXPECT_EQ(an.GetEdgeImpTimeSensitive(3, 4, 3, 9.0f), 0.0);
    EXPECT_EQ(an.GetEdgeImpTimeSensitive(3, 5, 4, 9.0f), -1.0);
    EXPECT_EQ(an.GetEdgeImpTimeSensitive(4, 4, 5, 9.0f), -1.0);

    // Lengths holding 0 or a negative value change nothing.
    for (auto bad : {Longs({7, 0, 8}), Longs({-1}), Longs({})}) {
        EXPECT_EQ(an.SetTimeSegmentArray(bad, 1), 0);
        EXPECT_EQ(an.SetTimeSegmentArray(bad, 5), 0);
    }
    CArray<long, long> got;
    ASSERT_EQ(an.GetTimeSegmentArray(1, got), 1);
    EXPECT_EQ(got.GetSize(), 5);
    EXPECT_EQ(an.GetTimeSegmentArray(5, got), 0);

    // The same count keeps the arc's values, another count starts it afresh.
    CArray<long, long> same = Longs({5, 5, 5, 5, 5});
    ASSERT_EQ(an.SetTimeSegmentArray(same, 1), 1);
    EXPECT_EQ(an.GetEdgeImpTimeSensitive(3, 3, 4, 6.0f), 11.0);
    CArray<long, long> three = Longs({5, 5, 5});
    ASSERT_EQ(an.SetTimeSegmentArray(three, 1), 1);
    EXPECT_EQ(an.GetEdgeImpTimeSensitive(3, 3, 4, 6.0f), 0.0);
    EXPECT_EQ(an.m_ArcFTImps[2].GetSize(), 3);
}

TEST_F(TimeSegments, DeletingAnArrayKeepsTheLaterOnesTied)
{
    for (long id : {10, 20, 30}) {
        CArray<long, long> lengths = Longs({id, id});
        ASSERT_EQ(an.SetTimeSegmentArray(lengths, id), 1);
    }
    SetAll(an, 1, 10, 2, 1.0f);
    SetAll(an, 2, 20, 2, 2.0f);
    SetAll(an, 3, 30, 2, 3.0f);
    ASSERT_EQ(an.DeleteTimeSegmentArray(10), 1);
    EXPECT_EQ(an.DeleteTimeSegmentArray(10), 0);
    EXPECT_EQ(an.m_ArcTimeSeg[0], -1);
    EXPECT_EQ(an.m_ArcTimeSeg[1], 0);
    EXPECT_EQ(an.m_ArcTimeSeg[2], 1);
    EXPECT_EQ(an.GetEdgeImpTimeSensitive(1, 1, 2, 1.0f), -1.0);
    EXPECT_EQ(an.GetEdgeImpTimeSensitive(2, 2, 3, 25.0f), 3.0);
    EXPECT_EQ(an.GetEdgeImpTimeSensitive(3, 3, 4, 35.0f), 4.0);
}

TEST_F(TimeSegments, RecordsOfOneArcDirection)
{
    CArray<long, long> lengths = Longs({7, 2, 8, 2, 5});
    ASSERT_EQ(an.SetTimeSegmentArray(lengths, 1), 1);
    // Arc -12: the to-from direction of arc 12.
    SetAll(an, -12, 1, 5, 40.0f);
    EXPECT_EQ(an.GetEdgeImpTimeSensitive(12, 13, 12, 8.0f), 41.0);
    EXPECT_EQ(an.GetEdgeImpTimeSensitive(12, 12, 13, 8.0f), 0.0);

    TimeSegmentInfo bad;
    bad.m_nArcID = 12;
    bad.m_nTimeSegID = 1;
    bad.m_aSegIndexes.Add(0);
    EXPECT_EQ(an.SetTimeSegmentInfo(bad, 0.0f), 0);  // lists of unequal lengths
    bad.m_aImps.Add(5.0f);
    bad.m_nTimeSegID = 2;
    EXPECT_EQ(an.SetTimeSegmentInfo(bad, 0.0f), 0);  // unknown array
    bad.m_nTimeSegID = 1;
    bad.m_nArcID = 99;
    EXPECT_EQ(an.SetTimeSegmentInfo(bad, 0.0f), 0);  // unknown arc

    // One segment of several arcs: arcs tied elsewhere or untied are passed over.
    TimeSegmentInfoEx ex;
    ex.m_nSegIndex = 3;
    ex.m_nTimeSegID = -1;
    for (long id : {12L, -12L, 5L, 99L}) {
        ex.m_aArcIDs.Add(id);
        ex.m_aImps.Add(70.0f + static_cast<float>(id));
    }
    ASSERT_EQ(an.SetTimeSegmentInfo(ex, 0.0f), 1);
    EXPECT_EQ(an.GetEdgeImpTimeSensitive(12, 12, 13, 18.0f), 82.0);
    EXPECT_EQ(an.GetEdgeImpTimeSensitive(12, 13, 12, 18.0f), 58.0);
    EXPECT_EQ(an.GetEdgeImpTimeSensitive(5, 5, 6, 18.0f), -1.0);
    ex.m_nSegIndex = -1;
    EXPECT_EQ(an.SetTimeSegmentInfo(ex, 0.0f), 0);
    ex.m_nSegIndex = 0;
    ex.m_nTimeSegID = 7;
    EXPECT_EQ(an.SetTimeSegmentInfo(ex, 0.0f), 0);
}

TEST_F(TimeSegments, TimeTableDataset)
{
    CArray<long, long> a1 = Longs({10, 10});
    CArray<long, long> a2 = Longs({5, 5, 5});
    ASSERT_EQ(an.SetTimeSegmentArray(a1, 1), 1);
    ASSERT_EQ(an.SetTimeSegmentArray(a2, 2), 1);
    CDatasetVector* table = net->Source()->GetDataset("Times")
                                ? dynamic_cast<CDatasetVector*>(net->Source()->GetDataset("Times"))
                                : net->Source()->CreateDatasetVector("Times", CElemDatasetInfo::Tabular, 0, CRect2D());
    ASSERT_NE(table, nullptr);
    if (table->GetFieldCount() < 3) {
        CTvEngToolKit::CreateValidField(table, "SegID", dbLong, 4, 0);
        CTvEngToolKit::CreateValidField(table, "Arc", dbLong, 4, 0);
        CTvEngToolKit::CreateValidField(table, "FT0", dbDouble, 8, 0);
        CTvEngToolKit::CreateValidField(table, "FT1", dbDouble, 8, 0);
        CTvEngToolKit::CreateValidField(table, "TF1", dbDouble, 8, 0);
        struct Rec {
            long seg, arc;
            double ft0, ft1, tf1;
        };
        // Array 9 is unknown (passed over); arc 99 is not in the model (the
        // load stops there, arc 6 after it is not read).
        const Rec recs[] = {{1, 2, 1.5, 2.5, 3.5}, {9, 3, 9, 9, 9}, {2, 4, 4.5, 5.5, 6.5}, {1, 99, 0, 0, 0},
                            {1, 6, 7, 7, 7}};
        CTvRecordset* rs = table->Query(CTvQueryDef());
        for (const Rec& r : recs) {
            rs->AddNew(nullptr, 0);
            rs->SetFieldValue("SegID", COleVariant(r.seg));
            rs->SetFieldValue("Arc", COleVariant(r.arc));
            rs->SetFieldValue("FT0", COleVariant(r.ft0));
            rs->SetFieldValue("FT1", COleVariant(r.ft1));
            rs->SetFieldValue("TF1", COleVariant(r.tf1));
            rs->Update();
        }
        table->ReleaseRecordset(rs);
    }
    CStringArray ft;
    ft.Add("ft0");
    ft.Add("Ft1");
    ft.Add("Missing");
    CArray<long, long> ftSegs = Longs({0, 1, 2});
    CStringArray tf;
    tf.Add("TF1");
    CArray<long, long> tfSegs = Longs({1});
    EXPECT_EQ(an.SetTimeSegmentInfo(table, "SegID", "Arc", -1, ft, ftSegs, tf, tfSegs, 0.0f), 0);
    EXPECT_EQ(an.GetEdgeImpTimeSensitive(2, 2, 3, 5.0f), 1.5);
    EXPECT_EQ(an.GetEdgeImpTimeSensitive(2, 2, 3, 15.0f), 2.5);
    EXPECT_EQ(an.GetEdgeImpTimeSensitive(2, 3, 2, 15.0f), 3.5);
    EXPECT_EQ(an.GetEdgeImpTimeSensitive(4, 4, 5, 7.0f), 5.5);
    EXPECT_EQ(an.GetEdgeImpTimeSensitive(4, 4, 5, 12.0f), 0.0);  // segment 2 was never given
    EXPECT_EQ(an.GetEdgeImpTimeSensitive(3, 3, 4, 5.0f), -1.0);
    EXPECT_EQ(an.GetEdgeImpTimeSensitive(6, 6, 7, 5.0f), -1.0);

    // One array's records only ("SegID=2"): the unknown arc is not among them.
    ASSERT_EQ(an.SetTimeSegmentInfo(table, "SegID", "Arc", 2, ft, ftSegs, tf, tfSegs, 0.0f), 1);
    EXPECT_EQ(an.SetTimeSegmentInfo(table, "SegID", "Arc", 3, ft, ftSegs, tf, tfSegs, 0.0f), 0);
    CArray<long, long> shortSegs = Longs({0});
    EXPECT_EQ(an.SetTimeSegmentInfo(table, "SegID", "Arc", 2, ft, shortSegs, tf, tfSegs, 0.0f), 0);
    EXPECT_EQ(an.SetTimeSegmentInfo(nullptr, "SegID", "Arc", 2, ft, ftSegs, tf, tfSegs, 0.0f), 0);
}

TEST_F(TimeSegments, Windows)
{
    CArray<long, long> lengths = Longs({7, 2, 8, 2, 5});
    ASSERT_EQ(an.SetTimeSegmentArray(lengths, 1), 1);
    // Without a window there is none.
    EXPECT_EQ(Window(an, 20.0f, 1), (std::vector<long>{-1}));
    long first = 7, last = 7;
    EXPECT_EQ(an.GetValidTimeSegIDs(20.0f, 0L, first, last), 0);
    EXPECT_EQ(first, 7);

    struct Case {
        float window;
        float t;
        std::vector<long> ids;
        int notWrapped;
    };
    const std::vector<Case> cases{
        {6, 20, {4, 0}, 0},         {100, 3, {0, 1, 2, 3, 4}, 0}, {1, 9, {1, 2}, 1},  {0.1f, 9.5f, {2}, 1},
        {0.1f, 24, {4, 0}, 0},      {0.1f, 31, {0, 1}, 1},       {0.1f, 48, {4, 0}, 0}, {2, 1, {0}, 1},
        {24, 8, {1, 2, 3, 4, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.window << " at " << c.t);
        TimeProbe w;
        ASSERT_EQ(BindAndBuild(w, net->network), TRUE);
        ASSERT_EQ(w.InitTimeSegMatrix(c.window), 1);
        ASSERT_EQ(w.SetTimeSegmentArray(lengths, 1), 1);
        const std::vector<long> ids = Window(w, c.t, 1);
        EXPECT_EQ(ids, c.ids);
        long f = 0, l = 0;
        EXPECT_EQ(w.GetValidTimeSegIDs(c.t, 0L, f, l), c.notWrapped);
        EXPECT_EQ(f, ids.front());
        EXPECT_EQ(Window(w, c.t, 2), (std::vector<long>{-1}));
    }
}

TEST_F(TimeSegments, AChangeOfTimeLaysEveryWindowedArcOut)
{
    TimeProbe w;
    ASSERT_EQ(BindAndBuild(w, net->network), TRUE);
    ASSERT_EQ(w.InitTimeSegMatrix(6.0f), 1);
    CArray<long, long> lengths = Longs({7, 2, 8, 2, 5});
    ASSERT_EQ(w.SetTimeSegmentArray(lengths, 1), 1);
    // Without a time, a windowed load has nothing to lay out.
    TimeSegmentInfo none;
    none.m_nArcID = 1;
    none.m_nTimeSegID = 1;
    EXPECT_EQ(w.SetTimeSegmentInfo(none, -1.0f), 0);

    // At time 3 the window holds segments 0 and 1; arc a gets 10 a + s.
    for (long arc : {1L, 2L, 3L})
        SetAll(w, arc, 1, 5, 10.0f * static_cast<float>(arc), 3.0f);
    EXPECT_EQ(w.m_ArcFTImps[0].GetSize(), 2);
    EXPECT_EQ(w.GetEdgeImpTimeSensitive(2, 2, 3, 8.0f), 21.0);
    EXPECT_EQ(w.GetEdgeImpTimeSensitive(2, 2, 3, 12.0f), -1.0);  // segment 2 is outside the window
    // At time 8 the window holds segments 1 and 2: arc 1 gets segment 2 set,
    // arcs 2 and 3 keep segment 1 and read 0 for segment 2.
    TimeSegmentInfo one;
    one.m_nArcID = 1;
    one.m_nTimeSegID = 1;
    one.m_aSegIndexes.Add(2);
    one.m_aImps.Add(99.0f);
    ASSERT_EQ(w.SetTimeSegmentInfo(one, 8.0f), 1);
    EXPECT_EQ(w.m_fTimeSegTime, 8.0f);
    for (long arc : {1L, 2L, 3L}) {
        SCOPED_TRACE(arc);
        EXPECT_EQ(w.GetEdgeImpTimeSensitive(arc, arc, arc + 1, 8.0f), 10.0 * arc + 1);
        EXPECT_EQ(w.GetEdgeImpTimeSensitive(arc, arc, arc + 1, 12.0f), arc == 1 ? 99.0 : 0.0);
        EXPECT_EQ(w.GetEdgeImpTimeSensitive(arc, arc, arc + 1, 3.0f), -1.0);
    }
    // The segment-wise form at time 10 (window: segment 2 alone) keeps
    // what both windows hold.
    TimeSegmentInfoEx ex;
    ex.m_nSegIndex = 2;
    ex.m_aArcIDs.Add(3);
    ex.m_aImps.Add(77.0f);
    ASSERT_EQ(w.SetTimeSegmentInfo(ex, 10.0f), 1);
    EXPECT_EQ(w.GetEdgeImpTimeSensitive(3, 3, 4, 12.0f), 77.0);
    EXPECT_EQ(w.GetEdgeImpTimeSensitive(2, 2, 3, 12.0f), 0.0);
    EXPECT_EQ(w.GetEdgeImpTimeSensitive(1, 1, 2, 12.0f), 99.0);
    EXPECT_EQ(w.GetEdgeImpTimeSensitive(1, 1, 2, 8.0f), -1.0);
    EXPECT_EQ(w.m_ArcFTImps[1].GetSize(), 1);
}
