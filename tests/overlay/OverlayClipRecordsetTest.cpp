// Clipping and erasing by the regions of a recordset: regions used one by one
// in recordset order, each part written once, the cached and the walked
// regions giving the same records, progress, and the entries' checks.
#include "OverlayFixture.h"

#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"
#include "tvgeom/tvgeom.h"

#include <functional>

using tvtest::AddFeature;
using tvtest::ErrorCapture;
using tvtest::FieldNames;
using tvtest::Line;
using tvtest::LogCapture;
using tvtest::MakeDataset;
using tvtest::OverlayAccess;
using tvtest::ReadRecords;
using tvtest::Record;
using tvtest::Rect;
using tvtest::TestEngine;

namespace {

using Names = std::vector<std::string>;

// Every record of a dataset as a recordset, handed back at the end.
class AllRecords {
public:
    // A fatal gtest assertion returns from its function and cannot be used in a constructor, so a
    // failed query is only recorded here and the pointer stays null.
    explicit AllRecords(CDatasetVector* pDataset, const char* pszFilter = "")
        : m_pDataset(pDataset), m_pRecords(pDataset->Query(Filter(pszFilter)))
    {
        EXPECT_NE(m_pRecords, nullptr);
    }
    // The recordset goes back to the dataset it was queried from. Declare this object after the
    // scene or engine that provides the dataset: locals are destroyed in reverse order, so the
    // release then happens while the dataset still exists.
    ~AllRecords()
    {
        if (m_pRecords)
            m_pDataset->ReleaseRecordset(m_pRecords);
    }
    // A copy would hand the same recordset back twice.
    AllRecords(const AllRecords&) = delete;
    AllRecords& operator=(const AllRecords&) = delete;
    CTvRecordset* Get() const { return m_pRecords; }

private:
    // Builds the query inside the initializer list, where the filter member could not be assigned.
    static CTvQueryDef Filter(const char* pszFilter)
    {
        CTvQueryDef def;
        def.m_strFilter = pszFilter;
        return def;
    }

    CDatasetVector* m_pDataset;
    CTvRecordset* m_pRecords;
};

// A source of the given kind with a NAME text field of 4 bytes, a CAD dataset
// of clipping regions (a CAD dataset may hold other kinds among them), and
// results made on demand.
struct Scene {
    explicit Scene(CElemDatasetInfo::Type t) : type(t)
    {
        // NAME holds 4 bytes, so the feature names in these tests have at most four letters.
        src = MakeDataset(engine.Source(), "Src", t, {{"NAME", dbText, 4}});
        // The regions have a field of their own, CODE, so a test can notice if it turns up in the
        // result.
        zones = MakeDataset(engine.Source(), "Zones", CElemDatasetInfo::CAD, {{"CODE", dbLong, 4}});
    }
    void AddSource(const CElemGeometry* g, const char* name)
    {
        AddFeature(src, g, {{"NAME", COleVariant(CString(name))}});
    }
    void AddZone(const CElemGeometry* g) { AddFeature(zones, g); }
    // Each call makes another empty dataset, Dest1, Dest2 and so on, of the source's kind and with
    // no user fields. User fields found in it afterwards were therefore put there by the overlay.
    CDatasetVector* Dest()
    {
        CString name;
        name.Format("Dest%d", ++m_nDest);
        return MakeDataset(engine.Source(), name, type, {});
    }

    // Declared first, so the engine exists when the constructor body creates the datasets and is
    // destroyed after the other members.
    TestEngine engine{CTvDataSourceStorage::ekQDB, false};
    CElemDatasetInfo::Type type;
    CDatasetVector* src;
    CDatasetVector* zones;

private:
    int m_nDest = 0;
};

int Call(CTvOverlayAnalyst& a, bool erase, CDatasetVector* src, CTvRecordset* regions, CDatasetVector* dest)
{
    return erase ? a.EraseDatasets(src, regions, dest) : a.ClipDatasets(src, regions, dest);
}

TEST(OverlayClipRecordset, OverlappingRegionsGiveEachPartOnce)
{
    Scene s(CElemDatasetInfo::Line);
    // Covered from x = 0 to x = 20 by r1 = [0, 12] and r2 = [8, 20].
    s.AddSource(Line({CPoint2D(-5, 5), CPoint2D(25, 5)}).get(), "long");
    // This line meets no region: clipping drops it, erasing keeps it unchanged.
    s.AddSource(Line({CPoint2D(40, 40), CPoint2D(45, 40)}).get(), "away");
    s.AddZone(Rect(0, 0, 12, 10).get());
    // A line among the regions is no region: passed over.
    s.AddZone(Line({CPoint2D(-1, 5), CPoint2D(30, 5)}).get());
    s.AddZone(Rect(8, 0, 20, 10).get());
    // The same recordset serves the clip and the erase below, so the second call must not depend
    // on the position where the first one left it.
    AllRecords regions(s.zones);
    {
        CDatasetVector* dest = s.Dest();
        CTvOverlayAnalyst a;
        ASSERT_EQ(a.ClipDatasets(s.src, regions.Get(), dest), 1);
        const std::vector<Record> out = ReadRecords(dest);
        ASSERT_EQ(out.size(), 2u);
        // First the part in r1, then what r2 holds beyond it.
        EXPECT_NEAR(out[0].geometry->GetLength(), 12.0, 1e-9);
        // r2 alone would cover 8 to 20, a length of 12. The stretch from 8 to 12 was already
        // written for r1, so 12 to 20 remains, a length of 8 starting at x = 12.
        EXPECT_NEAR(out[1].geometry->GetLength(), 8.0, 1e-9);
        EXPECT_EQ(out[0].geometry->GetBounds().left, 0.0);
        EXPECT_EQ(out[1].geometry->GetBounds().left, 12.0);
        EXPECT_EQ(out[0].Text("NAME"), "long");
        EXPECT_EQ(out[1].Text("NAME"), "long");
        // The source's own fields under their own names.
        EXPECT_EQ(FieldNames(dest), (Names{"NAME"}));
    }
    {
        CDatasetVector* dest = s.Dest();
        CTvOverlayAnalyst a;
        ASSERT_EQ(a.EraseDatasets(s.src, regions.Get(), dest), 1);
        const std::vector<Record> out = ReadRecords(dest);
        ASSERT_EQ(out.size(), 2u);
        // Both ends outside, in one record; the line far away whole.
        EXPECT_NEAR(out[0].geometry->GetLength(), 10.0, 1e-9);
        // The remainders -5 to 0 and 20 to 25 are 5 long each and stay together as two parts of
        // one record.
        EXPECT_EQ(dynamic_cast<const CGeoLine&>(*out[0].geometry).GetSubCount(), 2);
        EXPECT_NEAR(out[1].geometry->GetLength(), 5.0, 1e-9);
        EXPECT_EQ(out[1].Text("NAME"), "away");
    }
}

TEST(OverlayClipRecordset, RegionsAndPoints)
{
    {
        Scene s(CElemDatasetInfo::Region);
        // Area 200. Clipping gives 10 * 10 = 100 in the first zone and, without the overlap, 5 *
        // 10 = 50 in the second. Erasing leaves strips 2 and 3 wide at the two sides, 20 + 30 = 50
        // in one record.
        s.AddSource(Rect(-2, 0, 18, 10).get(), "sq");
        s.AddSource(Rect(1, 1, 2, 2).get(), "in");  // covered whole
        s.AddZone(Rect(0, 0, 10, 10).get());
        s.AddZone(Rect(5, 0, 15, 10).get());
        AllRecords regions(s.zones);
        for (int erase = 0; erase < 2; ++erase) {
            SCOPED_TRACE(erase ? "erase" : "clip");
            CDatasetVector* dest = s.Dest();
            CTvOverlayAnalyst a;
            ASSERT_EQ(Call(a, erase, s.src, regions.Get(), dest), 1);
            const std::vector<Record> out = ReadRecords(dest);
            std::vector<double> areas;
            for (const Record& r : out)
                areas.push_back(r.geometry->GetArea());
            // The areas follow the source features and, within a feature, the regions. The square
            // covered whole leaves no record when erased, not an empty one. Comparing doubles
            // exactly works here because the coordinates are whole numbers.
            if (erase)
                EXPECT_EQ(areas, (std::vector<double>{50.0}));
            else
                EXPECT_EQ(areas, (std::vector<double>{100.0, 50.0, 1.0}));
        }
    }
    {
        Scene s(CElemDatasetInfo::Point);
        // The point at x = 7 lies in both zones and must come out once. Clip and erase split the
        // points between them, so each point appears in exactly one of the two results.
        CGeoPoint both(CPoint2D(7, 5)), one(CPoint2D(1, 5)), none(CPoint2D(30, 5));
        s.AddSource(&both, "both");
        s.AddSource(&one, "one");
        s.AddSource(&none, "none");
        s.AddZone(Rect(0, 0, 10, 10).get());
        s.AddZone(Rect(5, 0, 15, 10).get());
        AllRecords regions(s.zones);
        for (int erase = 0; erase < 2; ++erase) {
            SCOPED_TRACE(erase ? "erase" : "clip");
            CDatasetVector* dest = s.Dest();
            CTvOverlayAnalyst a;
            ASSERT_EQ(Call(a, erase, s.src, regions.Get(), dest), 1);
            Names got;
            for (const Record& r : ReadRecords(dest))
                got.push_back(r.Text("NAME"));
            EXPECT_EQ(got, erase ? Names{"none"} : (Names{"both", "one"}));
        }
    }
}

// The stored form of a geometry: equal forms, equal geometries.
std::vector<BYTE> Bytes(const CElemGeometry& g)
{
    // The buffer must have the size the geometry itself reports before GetData fills it.
    std::vector<BYTE> out(static_cast<size_t>(g.GetSize()));
    EXPECT_TRUE(g.GetData(out.data(), g.GetSize()));
    return out;
}

// 499 regions are read once, 500 are read from their records per feature:
// the records written are the same.
TEST(OverlayClipRecordset, CachedAndWalkedRegionsGiveTheSameRecords)
{
    // Lines, measured lines and regions are run one after the other, since the source kind may
    // select a different way of cutting.
    Scene s(CElemDatasetInfo::Line);
    CDatasetVector* measured = MakeDataset(s.engine.Source(), "SrcM", CElemDatasetInfo::LineM, {});
    CDatasetVector* areas = MakeDataset(s.engine.Source(), "SrcR", CElemDatasetInfo::Region, {});
    for (int i = 0; i < 3; ++i) {
        // The offsets 0.37, 6.47 and 12.57 keep the ends of the features off the edges of the
        // squares. The features run from x = -1 to 21 while the squares cover 0 to 20.5, so
        // something remains at both ends after erasing.
        const double y = 0.37 + i * 6.1;
        s.AddSource(Line({CPoint2D(-1, y), CPoint2D(21, y + 2)}).get(), "l");
        std::unique_ptr<CGeoLineM> m(tvtest::MakeLineM({CPoint2D(-1, y), CPoint2D(21, y + 2)}, {0.0, 22.0}));
        AddFeature(measured, m.get());
        AddFeature(areas, Rect(-1, y, 21, y + 1.5).get());
    }
    // Overlapping squares of side 1.5 on a grid of step 1, then far ones up
    // to 500; the 499 leave the last one out.
    int k = 0;
    // 20 * 20 = 400 squares, neighbours overlapping by 0.5, so the order in which regions are used
    // shows in the pieces.
    for (int i = 0; i < 20; ++i)
        for (int j = 0; j < 20; ++j, ++k)
            s.AddZone(Rect(i, j, i + 1.5, j + 1.5).get());
    long nLast = 0;
    // The remaining 100 squares start at x = 1400, far from the sources. They raise the count
    // without changing the result, so leaving out the last one must make no difference.
    for (; k < 500; ++k)
        nLast = AddFeature(s.zones, Rect(1000 + k, 0, 1001 + k, 1).get());
    const std::string filter = "TvID <> " + std::to_string(nLast);
    AllRecords cached(s.zones, filter.c_str()), walked(s.zones);
    // The comparison means something only if the two recordsets lie on either side of the limit,
    // so the counts are checked before anything is cut.
    ASSERT_EQ(cached.Get()->GetRecordCount(), 499);
    ASSERT_EQ(walked.Get()->GetRecordCount(), 500);
    for (CDatasetVector* src : {s.src, measured, areas}) {
        for (int erase = 0; erase < 2; ++erase) {
            SCOPED_TRACE(testing::Message() << src->GetName().GetString() << (erase ? " erase" : " clip"));
            CDatasetVector* d1 = MakeDataset(s.engine.Source(), "D1", src->GetType(), {});
            CDatasetVector* d2 = MakeDataset(s.engine.Source(), "D2", src->GetType(), {});
            CTvOverlayAnalyst a;
            ASSERT_EQ(Call(a, erase, src, cached.Get(), d1), 1);
            ASSERT_EQ(Call(a, erase, src, walked.Get(), d2), 1);
            const std::vector<Record> r1 = ReadRecords(d1), r2 = ReadRecords(d2);
            // The sizes must agree before the loop below indexes both lists with the same i.
            ASSERT_EQ(r1.size(), r2.size());
            // Erasing leaves a remainder of each feature; clipping many pieces.
            if (erase)
                EXPECT_EQ(r1.size(), 3u);
            else
                EXPECT_GT(r1.size(), 30u);
            // The stored bytes are compared, so order, part structure and coordinates must agree
            // exactly, not just within a tolerance.
            for (size_t i = 0; i < r1.size(); ++i)
                EXPECT_EQ(Bytes(*r1[i].geometry), Bytes(*r2[i].geometry)) << "record " << i;
            // D1 and D2 are created again under the same names in the next round, so they have to
            // go first.
            s.engine.Source()->DeleteDataset("D1");
            s.engine.Source()->DeleteDataset("D2");
        }
    }
}

TEST(OverlayClipRecordset, ProgressFailuresAndEmptyOperands)
{
    Scene s(CElemDatasetInfo::Line);
    for (int i = 0; i < 3; ++i)
        s.AddSource(Line({CPoint2D(i, -1), CPoint2D(i, 11)}).get(), "l");
    s.AddZone(Rect(0, 0, 10, 10).get());
    AllRecords regions(s.zones);
    {
        tvtest::ProgressRecorder recorder;
        CTvOverlayAnalyst a;
        ASSERT_EQ(a.ClipDatasets(s.src, regions.Get(), s.Dest()), 1);
        // One start position, then one after each of three records, rounded: 1/3 is 33 and 2/3 is
        // 67. The second 100 comes after the last record's own.
        EXPECT_EQ(recorder.Positions(), (std::vector<int>{0, 33, 67, 100, 100}));
        EXPECT_EQ(recorder.Titles(), (std::vector<CString>{CString("裁剪数据集...")}));
        EXPECT_EQ(recorder.Messages(), (std::vector<CString>{CString("正在处理...")}));
    }
    {
        // Cancelled after the second record: what was written stays.
        tvtest::ProgressRecorder recorder;
        // The positions reported are 0, 33 and 67, so the third one falls just after the second
        // record has been written.
        recorder.CancelAfterPositions(3);
        CDatasetVector* dest = s.Dest();
        CTvOverlayAnalyst a;
        // Cancelling returns 0 like a failure, yet the result is not rolled back: a caller has to
        // reckon with a partly filled dataset.
        EXPECT_EQ(a.EraseDatasets(s.src, regions.Get(), dest), 0);
        EXPECT_EQ(recorder.Titles(), (std::vector<CString>{CString("擦除数据集...")}));
        EXPECT_EQ(ReadRecords(dest).size(), 2u);
    }
    {
        // No dialog once the analyst's flag is lowered.
        tvtest::ProgressRecorder recorder;
        CTvOverlayAnalyst a;
        OverlayAccess(a).SetShowProgress(FALSE);
        ASSERT_EQ(a.ClipDatasets(s.src, regions.Get(), s.Dest()), 1);
        EXPECT_TRUE(recorder.Events().empty());
    }
    // Empty operands: 13111 and 0.
    CDatasetVector* noZones = MakeDataset(s.engine.Source(), "NoZones", CElemDatasetInfo::Region, {});
    CDatasetVector* noLines = MakeDataset(s.engine.Source(), "NoLines", CElemDatasetInfo::Line, {});
    AllRecords none(noZones);
    for (int erase = 0; erase < 2; ++erase) {
        ErrorCapture errors;
        CTvOverlayAnalyst a;
        EXPECT_EQ(Call(a, erase, s.src, none.Get(), s.Dest()), 0);
        EXPECT_EQ(Call(a, erase, noLines, regions.Get(), s.Dest()), 0);
        // One error per call: an empty recordset of regions and an empty source are both reported.
        ASSERT_EQ(errors.Count(), 2);
        EXPECT_EQ(errors.Last().id, 13111u);
        EXPECT_TRUE(errors.Has(13111));
    }
}

TEST(OverlayClipRecordset, EntryChecks)
{
    Scene s(CElemDatasetInfo::Line);
    s.AddSource(Line({CPoint2D(-5, 5), CPoint2D(5, 5)}).get(), "a");
    s.AddZone(Rect(0, 0, 10, 10).get());
    AllRecords regions(s.zones);

    // Erasing needs an empty result; clipping appends.
    CDatasetVector* dest = s.Dest();
    // A record already in the result separates the two rules: erasing must refuse it, clipping
    // must add to it.
    AddFeature(dest, Line({CPoint2D(50, 50), CPoint2D(60, 60)}).get());
    {
        CTvOverlayAnalyst a;
        ErrorCapture errors;
        EXPECT_EQ(a.EraseDatasets(s.src, regions.Get(), dest), 0);
        ASSERT_EQ(errors.Count(), 1);
        EXPECT_EQ(errors.Last().id, 13125u);
        ASSERT_EQ(a.ClipDatasets(s.src, regions.Get(), dest), 1);
        // The old record plus the one clipped piece, from x = 0 to 5. The count also shows that
        // the refused erase wrote nothing, and that the analyst stays usable after it.
        EXPECT_EQ(ReadRecords(dest).size(), 2u);
    }
    // Null operands and the source as the result are logged.
    struct Case {
        const char* what;
        std::function<int(CTvOverlayAnalyst&)> call;
        UINT logId;
    };
    // The lambdas capture by reference and run in the loop below, while the scene and the
    // recordset still exist. A result dataset is made only when its case is run.
    const Case cases[] = {
        {"null source", [&](CTvOverlayAnalyst& a) { return a.ClipDatasets(nullptr, regions.Get(), s.Dest()); }, 13141},
        {"null regions", [&](CTvOverlayAnalyst& a) { return a.EraseDatasets(s.src, static_cast<CTvRecordset*>(nullptr), s.Dest()); }, 13141},
        {"null result", [&](CTvOverlayAnalyst& a) { return a.ClipDatasets(s.src, regions.Get(), nullptr); }, 13141},
        {"source as result", [&](CTvOverlayAnalyst& a) { return a.EraseDatasets(s.src, regions.Get(), s.src); }, 13124},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CTvOverlayAnalyst a;
        LogCapture log;
        ErrorCapture errors;
        EXPECT_EQ(c.call(a), 0);
        // These checks write one log entry and raise no error, unlike the empty operands and the
        // filled result, which raise errors. Code that watches only the error list will just see
        // the 0.
        ASSERT_EQ(log.Count(), 1);
        EXPECT_EQ(log.Last().id, c.logId);
        EXPECT_EQ(log.Last().level, 2);
        EXPECT_EQ(errors.Count(), 0);
    }
    // A kind without a recordset worker: 13138, the clip mode lowered, the
    // field lists set.
    CDatasetVector* texts = MakeDataset(s.engine.Source(), "Txt", CElemDatasetInfo::Text, {{"LABEL", dbText, 8}});
    CDatasetVector* textDest = MakeDataset(s.engine.Source(), "TxtOut", CElemDatasetInfo::Text, {});
    // Declared outside a block because its state is read after the failed call.
    CTvOverlayAnalyst a;
    ErrorCapture errors;
    EXPECT_EQ(a.ClipDatasets(texts, regions.Get(), textDest), 0);
    EXPECT_TRUE(errors.Has(13138));
    EXPECT_FALSE(OverlayAccess(a).ClipMode());
    CStringArray names;
    ASSERT_EQ(a.GetFieldSrc(names), 1);
    EXPECT_EQ(names[0], CString("LABEL"));
    // The regions' CODE field is not listed: with a recordset of regions, only the source side has
    // a field list.
    EXPECT_EQ(a.GetFieldRegion(names), 0);
}

TEST(OverlayClipRecordset, NetworkEdgesAreCutAsLines)
{
    TestEngine engine{CTvDataSourceStorage::ekQDB, false};
    CDatasetVector* net = MakeDataset(engine.Source(), "Net", CElemDatasetInfo::Network, {{"NAME", dbText, 8}});
    CDatasetVector* dest = MakeDataset(engine.Source(), "NetOut", CElemDatasetInfo::Network, {});
    CDatasetVector* zones = MakeDataset(engine.Source(), "Zones", CElemDatasetInfo::Region, {});
    // The edge runs from x = -5 to 15 and carries node numbers as a network record would. Clipping
    // cuts it like a line, leaving 0 to 10, and the NAME value goes along to the result.
    AddFeature(net, Line({CPoint2D(-5, 5), CPoint2D(15, 5)}).get(),
               {{"NAME", COleVariant(CString("e"))}, {"TvFNode", COleVariant(3L)}, {"TvTNode", COleVariant(4L)}});
    AddFeature(zones, Rect(0, 0, 10, 10).get());
    AllRecords regions(zones);
    CTvOverlayAnalyst a;
    ASSERT_EQ(a.ClipDatasets(net, regions.Get(), dest), 1);
    const std::vector<Record> out = ReadRecords(dest);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NEAR(out[0].geometry->GetLength(), 10.0, 1e-9);
    EXPECT_EQ(out[0].Text("NAME"), "e");
}

}  // namespace
