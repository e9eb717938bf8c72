// The entries of overlay by a region dataset: the order of their checks,
// where each refusal is reported, and the dispatch by the source's type.
#include "OverlayFixture.h"

#include "tvgeom/tvgeom.h"

using tvtest::AddFeature;
using tvtest::ErrorCapture;
using tvtest::FieldNames;
using tvtest::LogCapture;
using tvtest::MakeDataset;
using tvtest::OverlayAccess;
using tvtest::ReadRecords;
using tvtest::TestEngine;

namespace {

using Names = std::vector<std::string>;

// The enumerators index the names array in EntryName, so a new entry needs a name at the same
// position there and a case in Call.
enum Entry { Intersect, Identity, Erase, Union };
const char* EntryName(Entry e)
{
    static const char* const names[] = {"intersect", "identity", "erase", "union"};
    return names[e];
}

// Gives the four entries one signature so that the tests can loop over them. Erase takes no fourth
// and fifth argument, unlike the others.
int Call(CTvOverlayAnalyst& a, Entry e, CDatasetVector* s, CDatasetVector* r, CDatasetVector* d)
{
    switch (e) {
    case Intersect:
        return a.IntersectDatasets(s, r, d, 1, nullptr);
    case Identity:
        return a.IdentityDatasets(s, r, d, 1, nullptr);
    case Erase:
        return a.EraseDatasets(s, r, d);
    case Union:
        return a.UnionDatasets(s, r, d, 1, nullptr);
    }
    // No listed entry reaches this. The tests expect 0 or 1, so -1 would fail the comparison
    // instead of passing for a refusal.
    return -1;
}

// A data source with datasets of several kinds, each with one record (or
// none, for the empty destinations), every dataset closed.
struct Kinds {
    Kinds()
    {
        // Takes ownership of the geometry, which is freed when the lambda returns, after
        // AddFeature has used it. A null geometry adds no record, which is how the text dataset
        // stays empty. The record's NAME value is the dataset's own name, so an output record can
        // be traced to its source.
        auto make = [this](const char* name, CElemDatasetInfo::Type t, CElemGeometry* g) {
            CDatasetVector* p = MakeDataset(engine.Source(), name, t, {{"NAME", dbText, 20}});
            std::unique_ptr<CElemGeometry> owned(g);
            if (g)
                AddFeature(p, g, {{"NAME", COleVariant(CString(name))}});
            return p;
        };
        points = make("Pts", CElemDatasetInfo::Point, new CGeoPoint(CPoint2D(5, 5)));
        lines = make("Lns", CElemDatasetInfo::Line, tvtest::MakeLine({CPoint2D(0, 5), CPoint2D(20, 5)}));
        network = make("Net", CElemDatasetInfo::Network, tvtest::MakeLine({CPoint2D(0, 5), CPoint2D(20, 5)}));
        regions = make("Rgn", CElemDatasetInfo::Region, tvtest::MakeRect(0, 0, 10, 10));
        regions2 = make("Rgn2", CElemDatasetInfo::Region, tvtest::MakeRect(5, 5, 15, 15));
        cad = make("Cad", CElemDatasetInfo::CAD, tvtest::MakeRect(2, 2, 3, 3));
        text = make("Txt", CElemDatasetInfo::Text, nullptr);
        full = make("Full", CElemDatasetInfo::Region, tvtest::MakeRect(0, 0, 1, 1));
        // Everything starts closed, so a dataset found open later was opened after this point. A
        // dataset added to the fixture belongs both in this list and in the one in AnyOpen.
        for (const char* name : {"Pts", "Lns", "Net", "Rgn", "Rgn2", "Cad", "Txt", "Full"})
            engine.Dataset(name)->Close();
    }
    // An empty, closed destination of the type.
    CDatasetVector* Dest(CElemDatasetInfo::Type t)
    {
        CString name;
        // The counter keeps names distinct within one engine, Dest1, Dest2 and so on, so a test
        // can ask for several destinations.
        name.Format("Dest%d", ++m_nDest);
        CDatasetVector* p = MakeDataset(engine.Source(), name, t, {});
        p->Close();
        return p;
    }
    // Looks at the eight fixed datasets only. A destination made by Dest is not covered.
    bool AnyOpen() const
    {
        for (CDatasetVector* p : {points, lines, network, regions, regions2, cad, text, full})
            if (p->IsOpen())
                return true;
        return false;
    }

    TestEngine engine{CTvDataSourceStorage::ekQDB, false};
    // Set in the constructor body from what MakeDataset returns; Kinds never deletes them.
    CDatasetVector *points, *lines, *network, *regions, *regions2, *cad, *text, *full;

private:
    int m_nDest = 0;
};

struct Expect {
    int result;
    UINT logId;    // 0: no log item
    UINT errorId;  // 0: no message
};

// Compares one call's outcome with its Expect. A result of 1 with errorId 0 leaves the messages
// unchecked, while a result of 0 with errorId 0 demands that there are none: a silent refusal. The
// ASSERT macros leave only this function, so the calling loop goes on to its next case.
void Check(const char* what, Entry e, const Expect& x, const LogCapture& log, const ErrorCapture& errors, int r)
{
    SCOPED_TRACE(testing::Message() << what << " / " << EntryName(e));
    EXPECT_EQ(r, x.result);
    if (x.logId) {
        // Must stop here on a wrong count, since Last is read next.
        ASSERT_EQ(log.Count(), 1);
        EXPECT_EQ(log.Last().id, x.logId);
        EXPECT_EQ(log.Last().level, 2);
    } else {
        EXPECT_EQ(log.Count(), 0);
    }
    if (x.errorId) {
        ASSERT_GE(errors.Count(), 1);
        // Only the first message is compared; later ones are tolerated. This is what lets a case
        // with two possible refusals show which check comes first.
        EXPECT_EQ(errors.Records()[0].id, x.errorId);
        EXPECT_EQ(errors.Records()[0].unit, CString("TvOverlayAnalyst"));
    } else if (x.result == 0) {
        EXPECT_EQ(errors.Count(), 0);
    }
}

TEST(OverlayEntries, ChecksInTheirOrder)
{
    struct Case {
        const char* what;
        // Fills in source, region operand and destination through references, and runs again on a
        // new Kinds for each entry.
        std::function<void(Kinds&, CDatasetVector*&, CDatasetVector*&, CDatasetVector*&)> setup;
        Expect intersect, identity, erase, unite;
        // True demands that the refusal comes before any of the fixed datasets is opened. False
        // makes no claim either way.
        bool nothingOpened;
    };
    // The expectations stand in the order intersect, identity, erase, union, each as result, log
    // id, message id. In the first four cases union also returns 0, but with neither log item nor
    // message.
    const Case cases[] = {
        {"one dataset three times",
         [](Kinds& k, CDatasetVector*& s, CDatasetVector*& r, CDatasetVector*& d) { s = r = d = k.regions; },
         {0, 13124, 0}, {0, 13124, 0}, {0, 13124, 0}, {0, 0, 0}, true},
        {"source as destination",
         [](Kinds& k, CDatasetVector*& s, CDatasetVector*& r, CDatasetVector*& d) {
             // The operand differs here, so source and destination being the same is enough for
             // 13124.
             s = d = k.regions;
             r = k.regions2;
         },
         {0, 13124, 0}, {0, 13124, 0}, {0, 13124, 0}, {0, 0, 0}, true},
        {"null destination",
         [](Kinds& k, CDatasetVector*& s, CDatasetVector*& r, CDatasetVector*& d) {
             s = k.regions;
             r = k.regions2;
             d = nullptr;
         },
         {0, 13141, 0}, {0, 13141, 0}, {0, 13141, 0}, {0, 0, 0}, true},
        {"null source",
         [](Kinds& k, CDatasetVector*& s, CDatasetVector*& r, CDatasetVector*& d) {
             s = nullptr;
             r = k.regions2;
             d = k.Dest(CElemDatasetInfo::Region);
         },
         {0, 13141, 0}, {0, 13141, 0}, {0, 13141, 0}, {0, 0, 0}, true},
        {"a point region operand",
         [](Kinds& k, CDatasetVector*& s, CDatasetVector*& r, CDatasetVector*& d) {
             // Source and destination are both regions, leaving the operand as the only misfit.
             // Each entry answers in its own way: 13126, 13129, silence, 13130.
             s = k.regions;
             r = k.points;
             d = k.Dest(CElemDatasetInfo::Region);
         },
         {0, 0, 13126}, {0, 0, 13129}, {0, 0, 0}, {0, 0, 13130}, false},
        {"a line region operand",
         [](Kinds& k, CDatasetVector*& s, CDatasetVector*& r, CDatasetVector*& d) {
             s = k.lines;
             r = k.network;
             d = k.Dest(CElemDatasetInfo::Line);
         },
         {0, 0, 13126}, {0, 0, 13129}, {0, 0, 0}, {0, 0, 13130}, false},
        {"a destination with a record",
         [](Kinds& k, CDatasetVector*& s, CDatasetVector*& r, CDatasetVector*& d) {
             s = k.regions;
             r = k.regions2;
             d = k.full;
         },
         // The union makes no emptiness test: it runs.
         {0, 0, 13125}, {0, 0, 13125}, {0, 0, 13125}, {1, 0, 0}, false},
        {"a CAD source",
         [](Kinds& k, CDatasetVector*& s, CDatasetVector*& r, CDatasetVector*& d) {
             // Intersect alone accepts a CAD source. Union reports the same 13130 as for an
             // unsuitable operand.
             s = k.cad;
             r = k.regions;
             d = k.Dest(CElemDatasetInfo::CAD);
         },
         {1, 0, 0}, {0, 0, 13138}, {0, 0, 13138}, {0, 0, 13130}, false},
        {"a text source",
         [](Kinds& k, CDatasetVector*& s, CDatasetVector*& r, CDatasetVector*& d) {
             s = k.text;
             r = k.regions;
             d = k.Dest(CElemDatasetInfo::Text);
         },
         {0, 0, 13138}, {0, 0, 13138}, {0, 0, 13138}, {0, 0, 13130}, false},
    };
    const Entry entries[] = {Intersect, Identity, Erase, Union};
    for (const Case& c : cases) {
        for (Entry e : entries) {
            // Each of the 36 runs gets new datasets, because a call may open them or write to
            // them, as the union into Full does.
            Kinds k;
            CDatasetVector *s = nullptr, *r = nullptr, *d = nullptr;
            c.setup(k, s, r, d);
            // The captures start after setup, so that they surround the call under test and not
            // the creation of datasets.
            LogCapture log;
            ErrorCapture errors;
            CTvOverlayAnalyst a;
            const int result = Call(a, e, s, r, d);
            const Expect& x = e == Intersect ? c.intersect : e == Identity ? c.identity : e == Erase ? c.erase : c.unite;
            Check(c.what, e, x, log, errors, result);
            if (c.nothingOpened) {
                EXPECT_FALSE(k.AnyOpen()) << c.what << " / " << EntryName(e);
            }
        }
    }
}

TEST(OverlayEntries, AReadOnlyDestinationWithARecord)
{
    // Intersect tests the update right first, identity the emptiness.
    for (Entry e : {Intersect, Identity, Erase}) {
        Kinds k;
        // Set after the constructor has added the records and closed the datasets, so the option
        // is in force when the entry opens them.
        k.engine->SetOpenOptions(1);
        LogCapture log;
        ErrorCapture errors;
        CTvOverlayAnalyst a;
        const int r = Call(a, e, k.regions, k.regions2, k.full);
        // Full holds a record, so both refusals apply and the first id reported gives the order.
        // Erase behaves like intersect: 13109 comes before 13125.
        Check("read-only", e, {0, 0, e == Identity ? 13125u : 13109u}, log, errors, r);
    }
}

TEST(OverlayEntries, ADatasetThatDoesNotOpen)
{
    for (Entry e : {Intersect, Identity, Erase}) {
        Kinds k;
        LogCapture log;
        ErrorCapture errors;
        CTvOverlayAnalyst a;
        k.engine.FailOperation("OpenDataset", 1);
        const int r = Call(a, e, k.regions, k.regions2, k.Dest(CElemDatasetInfo::Region));
        k.engine.ClearFailures();
        EXPECT_EQ(r, 0);
        // Has accepts further log items beside 13104, unlike the exact count in Check.
        EXPECT_TRUE(log.Has(13104, 2)) << EntryName(e);
    }
}

TEST(OverlayEntries, OperandsStayOpenAndTheSourcesKindPicksTheWorker)
{
    // One fixture serves all four rounds, so from the second round on the region operand is
    // already open when the calls begin.
    Kinds k;
    struct Case {
        CDatasetVector* src;
        CElemDatasetInfo::Type dest;
        // The operand is the square from 0 to 10. The line from (0,5) to (20,5) gives intersect
        // the piece up to x = 10; identity also keeps the piece from 10 to 20, hence 1 and 2. The
        // region from 5 to 15 gives the shared square from 5 to 10, and identity adds the
        // remainder as a second record.
        size_t intersectRecords;
        size_t identityRecords;
    };
    // A point inside, a line half inside, a network edge the same, a region
    // overlapping half of the operand region.
    const Case cases[] = {{k.points, CElemDatasetInfo::Point, 1, 1},
                          {k.lines, CElemDatasetInfo::Line, 1, 2},
                          {k.network, CElemDatasetInfo::Line, 1, 2},
                          {k.regions2, CElemDatasetInfo::Region, 1, 2}};
    for (const Case& c : cases) {
        CTvOverlayAnalyst a;
        CDatasetVector* d1 = k.Dest(c.dest);
        CDatasetVector* d2 = k.Dest(c.dest);
        ASSERT_EQ(a.IntersectDatasets(c.src, k.regions, d1, 0, nullptr), 1);
        ASSERT_EQ(a.IdentityDatasets(c.src, k.regions, d2, 0, nullptr), 1);
        EXPECT_EQ(ReadRecords(d1).size(), c.intersectRecords) << c.src->GetName().GetString();
        EXPECT_EQ(ReadRecords(d2).size(), c.identityRecords) << c.src->GetName().GetString();
        // The fixture closed the source and the operand, so finding them open shows that the
        // entries leave them that way.
        EXPECT_TRUE(c.src->IsOpen() && k.regions->IsOpen() && d1->IsOpen() && d2->IsOpen());
    }
}

TEST(OverlayEntries, EraseSetsTheFieldListsForLaterCalls)
{
    Kinds k;
    CTvOverlayAnalyst a;
    CStringArray listed;
    listed.Add("Other");
    // A list that is not empty beforehand makes it visible that erase clears it: GetFieldRegion
    // returns 0 below.
    a.SetFieldRegion(listed);
    ASSERT_EQ(a.EraseDatasets(k.regions, k.regions2, k.Dest(CElemDatasetInfo::Region)), 1);
    CStringArray names;
    ASSERT_EQ(a.GetFieldSrc(names), 1);
    ASSERT_EQ(names.GetSize(), 1);
    EXPECT_EQ(names[0], CString("NAME"));
    EXPECT_EQ(a.GetFieldRegion(names), 0);
    EXPECT_FALSE(OverlayAccess(a).ClipMode());

    // An unsupported source still leaves the lists set and clip mode down.
    a.SetFieldSrc(CStringArray());
    ErrorCapture errors;
    EXPECT_EQ(a.EraseDatasets(k.cad, k.regions, k.Dest(CElemDatasetInfo::CAD)), 0);
    EXPECT_TRUE(errors.Has(13138));
    EXPECT_EQ(a.GetFieldSrc(names), 1);
    EXPECT_FALSE(OverlayAccess(a).ClipMode());

    // A later intersect builds the listed schema: the source's listed fields,
    // prefixed, and nothing of the region operand.
    CDatasetVector* d = k.Dest(CElemDatasetInfo::Region);
    // Relies on the lists left by the refused erase: NAME from the CAD source, nothing for the
    // operand. Rgn2 has a NAME field too, so it is the one written, under the dataset's name as
    // prefix.
    ASSERT_EQ(a.IntersectDatasets(k.regions2, k.regions, d, 1, nullptr), 1);
    EXPECT_EQ(FieldNames(d), (Names{"Rgn2_NAME"}));
    const std::vector<tvtest::Record> out = ReadRecords(d);
    // The two squares share only the area from 5 to 10, hence one record, carrying the NAME value
    // stored for Rgn2.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].Text("Rgn2_NAME"), "Rgn2");
}

TEST(OverlayEntries, AnEraseOperandThatIsNotARegionDatasetIsRefusedSilently)
{
    Kinds k;
    LogCapture log;
    ErrorCapture errors;
    CTvOverlayAnalyst a;
    EXPECT_EQ(a.EraseDatasets(k.points, k.lines, k.Dest(CElemDatasetInfo::Point)), 0);
    EXPECT_EQ(log.Count(), 0);
    EXPECT_EQ(errors.Count(), 0);
    EXPECT_FALSE(k.AnyOpen());
    CStringArray names;
    // The analyst is new, so an empty list shows that this refusal comes before erase sets the
    // lists, whereas the CAD source above was refused after that step.
    EXPECT_EQ(a.GetFieldSrc(names), 0);
}

}  // namespace
