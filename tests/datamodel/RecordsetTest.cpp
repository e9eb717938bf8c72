// The recordset base, driven through the reference engine: the query
// definition it keeps, its options, the geometry kinds a dataset type takes,
// the registry lists, and the client-side spatial predicates.
#include "support/TvTestEngine.h"
#include "support/TvTestSupport.h"

#include "tvgeom/TvSpatialOperators.h"

#include <memory>

using tvtest::TestEngine;

namespace {

// Goes through the dataset types one by one: each gets a dataset of its own, the accepted kinds
// are added and stored, and the refused kinds must fail with error 13112 without beginning a
// record.
TEST(Recordset, GeometryKindsADatasetTypeTakes)
{
    struct Case {
        CElemDatasetInfo::Type type;
        std::vector<CTvElement::Type> accepted;
        std::vector<CTvElement::Type> refused;
    } cases[] = {
        {CElemDatasetInfo::Point, {CTvElement::GeoPoint}, {CTvElement::GeoLine, CTvElement::GeoRegion}},
        {CElemDatasetInfo::Line, {CTvElement::GeoLine}, {CTvElement::GeoLineM, CTvElement::GeoPoint}},
        {CElemDatasetInfo::Network, {CTvElement::GeoLine, CTvElement::GeoLineM}, {CTvElement::GeoRegion}},
        {CElemDatasetInfo::Region, {CTvElement::GeoRegion}, {CTvElement::GeoCircle, CTvElement::GeoLine}},
        {CElemDatasetInfo::LineM, {CTvElement::GeoLineM}, {CTvElement::GeoLine}},
        {CElemDatasetInfo::Parcel, {}, {CTvElement::GeoRegion, CTvElement::GeoPoint}},
        {CElemDatasetInfo::PointZ, {CTvElement::GeoPointZ}, {CTvElement::GeoPoint}},
        {CElemDatasetInfo::TIN, {}, {CTvElement::GeoRegion, CTvElement::GeoPoint}},
        {CElemDatasetInfo::PointGL, {}, {CTvElement::GeoPoint}},
        {CElemDatasetInfo::CAD,
         {CTvElement::GeoPoint, CTvElement::GeoRegion, CTvElement::GeoCircle, CTvElement::GeoText},
         {}},
        {CElemDatasetInfo::Tabular, {CTvElement::GeoPoint, CTvElement::GeoRegion}, {}},
    };
    auto make = [](CTvElement::Type t) -> CElemGeometry* {
        switch (t) {
        case CTvElement::GeoPoint: return tvtest::MakePoint(1, 1);
        case CTvElement::GeoLine: return tvtest::MakeLine({CPoint2D(0, 0), CPoint2D(1, 1)});
        case CTvElement::GeoRegion: return tvtest::MakeRect(0, 0, 1, 1);
        case CTvElement::GeoPointZ: return new CGeoPointZ(CPoint3D(1, 1, 1));
        case CTvElement::GeoLineM: {
            const CPoint3D pts[] = {CPoint3D(0, 0, 0), CPoint3D(1, 0, 1)};
            auto* l = new CGeoLineM;
            l->MakePolyline(pts, 2);
            return l;
        }
        case CTvElement::GeoCircle: {
            auto* c = new CGeoCircle;
            c->MakeCircle(CPoint2D(0, 0), 1);
            return c;
        }
        // Every kind without a case of its own becomes a text. A new kind in the table needs a
        // case here, or the test would add a text in its place.
        default: {
            auto* t2 = new CGeoText;
            t2->MakeText(CPoint2D(0, 0), "t", 1, 1, 0, "", 0, 0, 0, 0, 0, 0, 0, 0);
            return t2;
        }
        }
    };
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    int n = 0;
    for (const Case& c : cases) {
        CString name;
        name.Format("K%d", n++);
        CDatasetVector* ds = engine->CreateDatasetVector(name, c.type, 0, CRect2D());
        ASSERT_NE(ds, nullptr);
        CTvRecordset* rs = ds->Query(CTvQueryDef());
        for (auto t : c.accepted) {
            std::unique_ptr<CElemGeometry> g(make(t));
            EXPECT_GT(rs->AddNew(g.get(), 0), 0) << c.type << " takes " << t;
            EXPECT_TRUE(rs->Update());
        }
        for (auto t : c.refused) {
            // A fresh capture for each geometry, so that the 13112 looked for below belongs to
            // this AddNew.
            tvtest::ErrorCapture errors;
            std::unique_ptr<CElemGeometry> g(make(t));
            EXPECT_LT(rs->AddNew(g.get(), 0), 0) << c.type << " refuses " << t;
            EXPECT_TRUE(errors.Has(13112));
            EXPECT_FALSE(rs->Update());  // nothing was begun
        }
        // A record without geometry fits every kind.
        EXPECT_GT(rs->AddNew(nullptr, 0), 0);
        EXPECT_TRUE(rs->Update());
        // Each accepted geometry and the record without one count; the refused ones leave nothing
        // behind. A Network dataset, for example, ends with 2 + 1 = 3 records.
        EXPECT_EQ(ds->GetObjectCount(), static_cast<long>(c.accepted.size()) + 1);
        ds->ReleaseRecordset(rs);
    }
}


// A point that reports another element type: the TIN and PointGL codes have
// no geometry kind of their own.
class TypedPoint : public CGeoPoint {
public:
    explicit TypedPoint(int nType) : CGeoPoint(CPoint2D(1, 1)), m_nType(nType) {}
    // Whatever number was given comes back through the cast, while the coordinates stay those of a
    // point at (1, 1). The outcome of AddNew can then be put down to the type code.
    CTvElement::Type GetType() const override { return static_cast<CTvElement::Type>(m_nType); }

private:
    int m_nType;
};

// The code a TIN dataset takes depends on the query behind the recordset: 109 for a general query
// and 190 for a parts query, each refusing the other's code. PointGL takes 191, and Parcel takes
// none of the codes tried.
TEST(Recordset, TinAndPointGLCodesWithoutGeometryKinds)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* tin = engine->CreateDatasetVector("Terrain", CElemDatasetInfo::TIN, 0, CRect2D());
    CDatasetVector* gl = engine->CreateDatasetVector("GL", CElemDatasetInfo::PointGL, 0, CRect2D());
    CDatasetVector* parcel = engine->CreateDatasetVector("Lots", CElemDatasetInfo::Parcel, 0, CRect2D());
    ASSERT_NE(tin, nullptr);
    ASSERT_NE(gl, nullptr);
    ASSERT_NE(parcel, nullptr);
    CTvQueryDef general, parts;
    parts.m_nQueryType = CTvQueryDef::QueryTinParts;
    struct Case {
        const char* label;
        CDatasetVector* ds;
        const CTvQueryDef* def;
        int type;
        bool accepted;
    } cases[] = {
        {"TIN, general query, 109", tin, &general, 109, true},
        {"TIN, general query, 190", tin, &general, 190, false},
        {"TIN, parts query, 190", tin, &parts, 190, true},
        {"TIN, parts query, 109", tin, &parts, 109, false},
        {"PointGL, 191", gl, &general, 191, true},
        {"PointGL, 109", gl, &general, 109, false},
        {"Parcel, 109", parcel, &general, 109, false},
        {"Parcel, 190", parcel, &general, 190, false},
        {"Parcel, 191", parcel, &general, 191, false},
        {"Parcel, region", parcel, &general, CTvElement::GeoRegion, false},
    };
    for (const Case& c : cases) {
        CTvRecordset* rs = c.ds->Query(*c.def);
        ASSERT_NE(rs, nullptr) << c.label;
        tvtest::ErrorCapture errors;
        TypedPoint g(c.type);
        rs->AddNew(&g, 0);
        // AddNew's result is not looked at. Accepted means only that error 13112 did not come up,
        // and as no Update follows, the test does not show that such a record can be stored.
        EXPECT_EQ(!c.accepted, errors.Has(13112)) << c.label;
        c.ds->ReleaseRecordset(rs);
    }
}


TEST(Recordset, KeepsItsQueryDefinition)
{
    TestEngine engine;
    CTvQueryDef def;
    def.m_strFilter = "Value > 10";
    def.m_SequenceTime = COleDateTime(2001, 1, 1, 0, 0, 0);
    CTvRecordset* rs = engine.points->Query(def);
    CTvQueryDef kept;
    rs->GetQueryDef(kept);
    EXPECT_EQ(kept.m_SequenceTime, def.m_SequenceTime);
    EXPECT_EQ(rs->GetType(), CTvQueryDef::QueryGeneral);
    // A definition left at its default options asks for both parts of a record: bit 1 for the
    // geometry and bit 2 for what HasDBInfo reports.
    EXPECT_EQ(rs->GetOptions(), 3);
    EXPECT_EQ(rs->GetMode(), 0);
    EXPECT_EQ(rs->GetDataset(), engine.points);
    engine.points->ReleaseRecordset(rs);

    def.m_SequenceTime2 = COleDateTime(2002, 2, 2, 0, 0, 0);
    rs = engine.points->Query(def);
    rs->GetQueryDef(kept);
    // Once m_SequenceTime2 holds a time, the kept definition carries it in m_SequenceTime.
    EXPECT_EQ(kept.m_SequenceTime, def.m_SequenceTime2);
    // Setting the definition again follows the same rule.
    def.m_SequenceTime2.SetStatus(COleDateTime::null);
    // With the second time at null status, the first one counts again.
    rs->SetQueryDef(def);
    rs->GetQueryDef(kept);
    EXPECT_EQ(kept.m_SequenceTime, def.m_SequenceTime);
    engine.points->ReleaseRecordset(rs);
}

TEST(Recordset, OptionsSayWhatIsDelivered)
{
    TestEngine engine;
    for (long options = 0; options <= 3; ++options) {
        CTvQueryDef def;
        def.m_lOptions = options;
        CTvRecordset* rs = engine.points->Query(def);
        // Both calls hand back the bit itself, not TRUE: HasDBInfo gives 2 when its bit is set.
        // With options 2 the answers are 0 and 2, so callers must test for nonzero rather than
        // compare with TRUE.
        EXPECT_EQ(rs->HasGeometry(), options & 1);
        EXPECT_EQ(rs->HasDBInfo(), options & 2);
        engine.points->ReleaseRecordset(rs);
    }
}

TEST(Recordset, UnionBoundsAccumulates)
{
    CRect2D total;
    double dMin = 0, dMax = 0;
    // The last argument marks the first record: with 1 the running values are overwritten, not
    // joined. Otherwise dMin would stay at its starting 0 instead of becoming 5.
    CTvRecordset::UnionBounds(total, dMin, dMax, CRect2D(0, 2, 2, 0), 5, 6, 1);
    EXPECT_EQ(total, CRect2D(0, 2, 2, 0));
    EXPECT_DOUBLE_EQ(dMin, 5);
    EXPECT_DOUBLE_EQ(dMax, 6);
    // Rectangles are given as left, top, right, bottom with y upwards, so the union takes the
    // larger top and the smaller bottom: top max(2, 5) = 5, bottom min(0, 1) = 0. The maximum
    // stays max(6, 5.5) = 6.
    CTvRecordset::UnionBounds(total, dMin, dMax, CRect2D(1, 5, 4, 1), 7, 5.5, 0);
    EXPECT_EQ(total, CRect2D(0, 5, 4, 0));
    EXPECT_DOUBLE_EQ(dMin, 5);
    EXPECT_DOUBLE_EQ(dMax, 6);
    CTvRecordset::UnionBounds(total, dMin, dMax, CRect2D(-1, 1, 0, 0), -3, 9, 0);
    EXPECT_EQ(total, CRect2D(-1, 5, 4, 0));
    EXPECT_DOUBLE_EQ(dMin, -3);
    EXPECT_DOUBLE_EQ(dMax, 9);
    // The bounds of points and of straight horizontal lines have no area,
    // and count all the same.
    CTvRecordset::UnionBounds(total, dMin, dMax, CRect2D(10, 10, 10, 10), 0, 0, 0);
    EXPECT_EQ(total, CRect2D(-1, 10, 10, 0));
    CTvRecordset::UnionBounds(total, dMin, dMax, CRect2D(1, 1, 1, 1), 0, 0, 1);
    CTvRecordset::UnionBounds(total, dMin, dMax, CRect2D(3, 3, 3, 3), 0, 0, 0);
    EXPECT_EQ(total, CRect2D(1, 3, 3, 1));
    // A horizontal line at y = 7 raises the top from 3 to 7 and widens the box to run from 0 to 5,
    // although its own height is zero.
    CTvRecordset::UnionBounds(total, dMin, dMax, CRect2D(0, 7, 5, 7), 0, 0, 0);
    EXPECT_EQ(total, CRect2D(0, 7, 5, 1));
}

TEST(Recordset, RegistryListsReleaseAndClearHolderCells)
{
    TestEngine engine;
    CDatasetVector* ds = engine.lines;
    CTvRecordset* a = ds->Query(CTvQueryDef());
    CTvRecordset* b = ds->Query(CTvQueryDef());
    // The holder is the address of the variable that stores the pointer. Here it is a itself, so
    // releasing the recordset sets a to null.
    a->m_ppHolder = &a;
    EXPECT_EQ(ds->GetRecordsetAt(0), a);
    EXPECT_EQ(ds->GetRecordsetAt(1), b);
    // Positions follow the order of opening and start at 0; a position below 0 or past the last
    // gives null.
    EXPECT_EQ(ds->GetRecordsetAt(-1), nullptr);
    EXPECT_EQ(ds->GetRecordsetAt(2), nullptr);
    a->Close();  // a caller's close before the release's
    ds->ReleaseAllRecordsets();
    // The release cleared a through its holder even though the recordset had been closed. b named
    // no holder, so it still has its old value and must not be used from here on.
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(ds->GetRecordsetCount(), 0);
}

TEST(Recordset, DeletedDirectlyLeavesItsRegistry)
{
    // ReleaseRecordset is the documented way; a recordset deleted directly
    // must still leave its dataset's registry, so that nothing is closed or
    // deleted twice when the dataset or data source goes.
    auto engine = std::make_unique<TestEngine>();
    CDatasetVector* ds = engine->points;
    CTvRecordset* a = ds->Query(CTvQueryDef());
    CTvRecordset* b = ds->Query(CTvQueryDef());
    CTvRecordset* c = ds->Query(CTvQueryDef());
    ASSERT_EQ(ds->GetRecordsetCount(), 3);
    // A separate variable as the holder: after the delete, its null shows that the destructor
    // cleared the cell it was given.
    CTvRecordset* holder = a;
    a->m_ppHolder = &holder;
    delete a;
    EXPECT_EQ(holder, nullptr);
    EXPECT_EQ(ds->GetRecordsetCount(), 2);
    EXPECT_EQ(ds->GetRecordsetAt(0), b);
    EXPECT_EQ(ds->GetRecordsetAt(1), c);
    b->Close();
    delete b;  // closed first: the same
    EXPECT_EQ(ds->GetRecordsetCount(), 1);
    EXPECT_EQ(ds->ReleaseRecordset(c), 1);
    EXPECT_EQ(ds->GetRecordsetCount(), 0);
    // Left registered and deleted with the data source: released once.
    CTvRecordset* d = ds->Query(CTvQueryDef());
    ASSERT_NE(d, nullptr);
    delete ds->Query(CTvQueryDef());
    EXPECT_EQ(ds->GetRecordsetCount(), 1);
    // d goes with the data source here and is not touched again. There is nothing to check
    // afterwards; a second release would show as a crash or in a memory checker.
    engine.reset();
}

TEST(Recordset, TextLiteralsAreTextValues)
{
    TestEngine engine;
    CTvRecordset* rs = engine.points->Query(CTvQueryDef());
    ASSERT_NE(rs, nullptr);
    std::unique_ptr<CGeoPoint> pt(tvtest::MakePoint(7, 7));
    const long id = rs->AddNew(pt.get(), 0);
    ASSERT_GT(id, 0);
    // A typed variable, so that the call passes a const char* as a literal does, only a null one.
    const char* none = nullptr;
    EXPECT_TRUE(rs->SetFieldValue("Name", none));  // a null pointer is an empty text
    EXPECT_TRUE(rs->SetFieldValue("Name", "abc"));
    EXPECT_TRUE(rs->SetFieldValue("Value", "12"));  // converted to the field's type
    ASSERT_TRUE(rs->Update());
    engine.points->ReleaseRecordset(rs);

    // A new recordset, so that the values are read back from the dataset rather than from the
    // record under edit.
    rs = engine.points->Query(CTvQueryDef());
    ASSERT_TRUE(rs->SeekID(id));
    COleVariant name, value;
    ASSERT_TRUE(rs->GetFieldValue("Name", name));
    ASSERT_TRUE(rs->GetFieldValue("Value", value));
    CString text;
    tv::VariantToText(name, text);
    EXPECT_EQ(text, CString("abc"));
    // lVal has a meaning only if the variant holds VT_I4, and the text "12" must have become that
    // integer on the way in.
    EXPECT_EQ(value.vt, VT_I4);
    EXPECT_EQ(value.lVal, 12);
    engine.points->ReleaseRecordset(rs);
}

// A spatial query kind as the predicate type.
CTvQueryDef::QueryType K(int n) { return static_cast<CTvQueryDef::QueryType>(n); }

TEST(SpatialPredicates, WellKnownAnswers)
{
    std::unique_ptr<CGeoRegion> square(tvtest::MakeRect(0, 0, 10, 10));
    // The crossing line passes right through the square, overlapping shares the quarter from 5 to
    // 10 with it, and same is a separate object with equal corners, so identity goes by shape and
    // not by pointer.
    std::unique_ptr<CElemGeometry> inside(tvtest::MakePoint(5, 5)), outside(tvtest::MakePoint(20, 20)),
        crossing(tvtest::MakeLine({CPoint2D(-5, 5), CPoint2D(15, 5)})),
        small(tvtest::MakeRect(2, 2, 4, 4)), overlapping(tvtest::MakeRect(5, 5, 15, 15)),
        same(tvtest::MakeRect(0, 0, 10, 10));
    // The record's geometry comes first and the query's second, which decides the one-sided kinds:
    // small is contained by the square (18 gives 1) but does not contain it (19 gives 0).
    struct Case {
        const char* label;
        CElemGeometry* geo;
        int kind;
        int result;
    } cases[] = {
        {"point in, extent", inside.get(), 10, 1},         {"point out, extent", outside.get(), 10, 0},
        {"point in polygon", inside.get(), 22, 1},         {"point out of polygon", outside.get(), 22, 0},
        {"point contained", inside.get(), 18, 1},          {"point disjoint", outside.get(), 27, 1},
        {"point in, not disjoint", inside.get(), 27, 0},   {"line crosses", crossing.get(), 12, 1},
        {"line not contained", crossing.get(), 18, 0},     {"small contained", small.get(), 18, 1},
        {"small not containing", small.get(), 19, 0},      {"overlap", overlapping.get(), 26, 1},
        {"overlap not contained", overlapping.get(), 18, 0}, {"identical", same.get(), 24, 1},
        {"small not identical", small.get(), 24, 0},       {"area intersect", overlapping.get(), 16, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CTvRecordset::IsInSpatialQuery(c.geo, square.get(), K(c.kind)), c.result) << c.label;

    // Outside 10 to 31, and with a null geometry, the answer is 0.
    for (int kind : {0, 1, 2, 3, 9, 32, 100})
        EXPECT_EQ(CTvRecordset::IsInSpatialQuery(inside.get(), square.get(), K(kind)), 0) << kind;
    EXPECT_EQ(CTvRecordset::IsInSpatialQuery(nullptr, square.get(), K(22)), 0);
    EXPECT_EQ(CTvRecordset::IsInSpatialQuery(inside.get(), nullptr, K(22)), 0);
    EXPECT_EQ(CTvRecordset::IsCompoundInSpatialQuery(inside.get(), nullptr, K(22)), 0);
}

TEST(SpatialPredicates, EveryKindUsesItsPredicate)
{
    typedef BOOL (*Predicate)(const CElemGeometry*, const CElemGeometry*);
    // In order of kind: the first entry is kind 10, the last kind 31, and an entry is found at
    // kind - 10. Moving or leaving out an entry would shift the kinds after it.
    const Predicate predicates[] = {
        &CTvSpatialOperators::IsExtentOverlap,          &CTvSpatialOperators::IsCommonPoint,
        &CTvSpatialOperators::IsLineCross,              &CTvSpatialOperators::IsCommonLine,
        &CTvSpatialOperators::IsCommonPointOrLineCross, &CTvSpatialOperators::IsEdgeTouchOrAreaIntersect,
        &CTvSpatialOperators::IsAreaIntersect,          &CTvSpatialOperators::IsAreaIntersectNoEdgeTouch,
        &CTvSpatialOperators::IsContainedBy,            &CTvSpatialOperators::IsContaining,
        &CTvSpatialOperators::IsContainedByNoEdgeTouch, &CTvSpatialOperators::IsContainingNoEdgeTouch,
        &CTvSpatialOperators::IsPointInPolygon,         &CTvSpatialOperators::IsCentroidInPolygon,
        &CTvSpatialOperators::IsIdentical,              &CTvSpatialOperators::IsTangent,
        &CTvSpatialOperators::IsOverlap,                &CTvSpatialOperators::IsDisjoint,
        &CTvSpatialOperators::IsTouch,                  &CTvSpatialOperators::IsContainOrIsOverlap,
        &CTvSpatialOperators::IsTouchNoIsCross,         &CTvSpatialOperators::IsCommonLineOrIsOverlap,
    };
    std::unique_ptr<CGeoRegion> query(tvtest::MakeRect(0, 0, 10, 10));
    std::vector<std::unique_ptr<CElemGeometry>> geos;
    // Positions that tell similar predicates apart: inside, on the left edge, a line right
    // through, a line along the left edge, a neighbour sharing the right edge, a square around the
    // query, and its equal.
    geos.emplace_back(tvtest::MakePoint(5, 5));
    geos.emplace_back(tvtest::MakePoint(0, 5));
    geos.emplace_back(tvtest::MakeLine({CPoint2D(-5, 5), CPoint2D(15, 5)}));
    geos.emplace_back(tvtest::MakeLine({CPoint2D(0, 0), CPoint2D(0, 10)}));
    geos.emplace_back(tvtest::MakeRect(10, 0, 20, 10));
    geos.emplace_back(tvtest::MakeRect(-5, -5, 15, 15));
    geos.emplace_back(tvtest::MakeRect(0, 0, 10, 10));
    // 22 kinds by 7 geometries make 154 comparisons with a direct call of the predicate. They show
    // that each kind leads to its predicate with the arguments in the same order, not that the
    // predicate itself is right.
    for (int kind = 10; kind <= 31; ++kind)
        for (const auto& g : geos)
            EXPECT_EQ(CTvRecordset::IsInSpatialQuery(g.get(), query.get(), K(kind)),
                      predicates[kind - 10](g.get(), query.get()) ? 1 : 0)
                << "kind " << kind << " geometry " << g->GetType();
}

TEST(SpatialPredicates, CurvesAreTestedAsLines)
{
    // A small square inside a circle meets the circle's area, not its line.
    CGeoCircle circle;
    ASSERT_TRUE(circle.MakeCircle(CPoint2D(0, 0), 5));
    std::unique_ptr<CGeoRegion> small(tvtest::MakeRect(-1, -1, 1, 1));
    CGeoRegion disc;
    // The filled disc does meet the small square, which shows that the 0 for kind 16 below comes
    // from taking the circle as a line.
    ASSERT_TRUE(circle.ConvertToRegion(disc));
    EXPECT_TRUE(CTvSpatialOperators::IsAreaIntersect(&disc, small.get()));
    EXPECT_EQ(CTvRecordset::IsInSpatialQuery(&circle, small.get(), K(16)), 0);
    std::unique_ptr<CGeoRegion> across(tvtest::MakeRect(4, -1, 6, 1));
    EXPECT_EQ(CTvRecordset::IsInSpatialQuery(&circle, across.get(), K(11)), 1);

    // A circle as the query is tested as its line too.
    std::unique_ptr<CElemGeometry> centre(tvtest::MakePoint(0, 0));
    // The centre is 5 units from the line, hence no common point, while (5, 0) lies on it.
    EXPECT_EQ(CTvRecordset::IsInSpatialQuery(centre.get(), &circle, K(11)), 0);
    std::unique_ptr<CElemGeometry> rim(tvtest::MakePoint(5, 0));
    EXPECT_EQ(CTvRecordset::IsInSpatialQuery(rim.get(), &circle, K(11)), 1);
}

TEST(SpatialPredicates, ACompoundRecordIsTheOutlineOfItsBounds)
{
    CGeoCompound compound;
    compound.AddCompound(tvtest::MakePoint(0, 0));
    compound.AddCompound(tvtest::MakePoint(10, 10));
    // The outline runs along (4..6, 0): the query meets it although neither
    // point lies in it.
    std::unique_ptr<CGeoRegion> onEdge(tvtest::MakeRect(4, -1, 6, 1));
    EXPECT_EQ(CTvRecordset::IsInSpatialQuery(&compound, onEdge.get(), K(11)), 1);
    std::unique_ptr<CGeoRegion> centre(tvtest::MakeRect(4, 4, 6, 6));
    // This square lies inside the outline without reaching it. Kind 11 finds no common point, but
    // kind 10 compares only the extents, and they overlap.
    EXPECT_EQ(CTvRecordset::IsInSpatialQuery(&compound, centre.get(), K(11)), 0);
    EXPECT_EQ(CTvRecordset::IsInSpatialQuery(&compound, centre.get(), K(10)), 1);
}

TEST(SpatialPredicates, ACompoundQueryIsTestedPartByPart)
{
    std::unique_ptr<CGeoRegion> big(tvtest::MakeRect(0, 0, 100, 100));
    std::unique_ptr<CElemGeometry> point(tvtest::MakePoint(15, 15));
    CGeoCompound parts;
    parts.AddCompound(tvtest::MakeRect(10, 10, 20, 20));
    parts.AddCompound(tvtest::MakeRect(50, 50, 60, 60));
    CGeoCompound touching;
    touching.AddCompound(tvtest::MakeRect(10, 10, 20, 20));
    touching.AddCompound(tvtest::MakeRect(100, 0, 110, 10));  // touches the big square's edge
    CGeoCompound none;

    // The table shows how the answers of the parts combine. Kind 16 needs one part that fits, and
    // so fails without parts. Kinds 19 and 21 need every part, and so hold without parts. One part
    // touching an edge is enough to refuse 17. Kinds 24 and 31 expect 0.
    struct Case {
        const char* label;
        CElemGeometry* geo;
        CGeoCompound* query;
        int kind;
        int result;
    } cases[] = {
        {"any part meets", point.get(), &parts, 16, 1},
        {"point in one part", point.get(), &parts, 22, 1},
        {"contains every part", big.get(), &parts, 19, 1},
        {"does not contain a touching part", big.get(), &touching, 21, 0},
        {"containing without parts", big.get(), &none, 19, 1},
        {"containing no edge touch without parts", big.get(), &none, 21, 1},
        {"edge touch refuses 17", big.get(), &touching, 17, 0},
        {"17 without touch", big.get(), &parts, 17, 1},
        {"edge touch refuses 20", big.get(), &touching, 20, 0},
        {"identical is never true", big.get(), &parts, 24, 0},
        {"24 without parts", big.get(), &none, 24, 0},
        {"31 is never true", big.get(), &parts, 31, 0},
        {"no part meets", point.get(), &none, 16, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CTvRecordset::IsCompoundInSpatialQuery(c.geo, c.query, K(c.kind)), c.result) << c.label;
        EXPECT_EQ(CTvRecordset::IsInSpatialQuery(c.geo, c.query, K(c.kind)), c.result) << c.label;
    }

    // With an origin, the test is against the origin as a point.
    CGeoCompound anchored;
    // The part lies outside the big square and would fail kind 19 by itself; the answer 1 shows
    // that the origin (50, 50), inside the square, is used in its place.
    anchored.AddCompound(tvtest::MakeRect(200, 200, 210, 210));
    anchored.SetOrigin(CPoint2D(50, 50));
    EXPECT_EQ(CTvRecordset::IsCompoundInSpatialQuery(big.get(), &anchored, K(19)), 1);
    EXPECT_EQ(CTvRecordset::IsInSpatialQuery(big.get(), &anchored, K(16)), 1);
}

}  // namespace
