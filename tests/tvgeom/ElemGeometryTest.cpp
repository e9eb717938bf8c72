/*
 * Runs the behaviour shared by all geometry kinds over one sample of each, built by EveryKind. The
 * samples are written with GetSize and GetData through the helper Bytes, then read back with
 * CreateGeometryFromData or SetData, and damaged forms have to be refused with the target left as
 * it was. Other tests send the samples through transforms and projections, where a failure must
 * not leave a half-changed geometry. The rest use single geometries to check style masks, lengths
 * on a sphere and the modified flag.
 */
#include "GeomTestUtil.h"

#include <functional>
#include <memory>

using geomtest::Line;
using geomtest::LineM;
using geomtest::Region;

namespace {

// One geometry of every kind, with an ID and, for some, a style.
std::vector<std::unique_ptr<CElemGeometry>> EveryKind()
{
    // TypeCodesAndDimensions matches this list by position, so a new kind has to be added at the
    // same place in its table.
    std::vector<std::unique_ptr<CElemGeometry>> all;
    all.push_back(std::make_unique<CGeoPoint>(CPoint2D(1, 2)));
    all.push_back(std::make_unique<CGeoPointZ>(CPoint3D(1, 2, 3)));
    all.push_back(std::make_unique<CGeoLine>(Line("MULTILINESTRING ((0 0, 1 1), (2 2, 3 2, 4 4))")));
    all.push_back(std::make_unique<CGeoLineM>(LineM("LINESTRING M (0 0 1, 1 1 N)")));
    all.push_back(std::make_unique<CGeoRegion>(Region("POLYGON ((0 0, 4 0, 4 4, 0 0), (1 1, 2 1, 2 2, 1 1))")));
    auto text = std::make_unique<CGeoText>();
    text->MakeText(CPoint2D(1, 1), "文字", 0, 2, 0, "黑体", 0, 4, 1, 0, 0, 0, 0, 0);
    all.push_back(std::move(text));
    auto circle = std::make_unique<CGeoCircle>();
    circle->MakeCircle(CPoint2D(1, 1), 2);
    all.push_back(std::move(circle));
    auto ellipse = std::make_unique<CGeoEllipse>();
    ellipse->MakeEllipse(CRect2D(0, 2, 4, 0));
    all.push_back(std::move(ellipse));
    auto oblique = std::make_unique<CGeoObliqueEllipse>();
    oblique->MakeObliqueEllipse(CPoint2D(0, 0), 3, 1, 300);
    all.push_back(std::move(oblique));
    auto arc = std::make_unique<CGeoArc>();
    arc->MakeArc(CPoint2D(0, 0), 1, 0, 2);
    all.push_back(std::move(arc));
    auto earc = std::make_unique<CGeoEllipticArc>();
    earc->MakeEllipticArc(CPoint2D(0, 0), 3, 1, 100, 1200, 450);
    all.push_back(std::move(earc));
    auto compound = std::make_unique<CGeoCompound>();
    // The compound takes ownership of the raw pointers; they must not be deleted here.
    compound->AddCompound(new CGeoPoint(CPoint2D(5, 5)));
    compound->AddCompound(new CGeoLine(Line("LINESTRING (0 0, 1 0)")));
    all.push_back(std::move(compound));
    long id = 100;
    for (auto& g : all) {
        g->SetID(id++);
        // The ID has already been incremented at this point. The first geometry gets ID 100 and no
        // style, since id is now 101; the second gets ID 101 and a style with pen width 102. So
        // the samples with odd IDs are the styled ones.
        if (id % 2 == 0) {
            CTvGeoStyle style;
            style.m_nPenWidth = static_cast<int32_t>(id);
            g->SetStyle(1, style, "style");
        }
    }
    return all;
}

// Returns the stored form in a buffer of exactly GetSize bytes. A failed write is reported with
// EXPECT, because ASSERT returns without a value and cannot be used in a function that returns
// one.
std::vector<BYTE> Bytes(const CElemGeometry& g)
{
    std::vector<BYTE> b(static_cast<size_t>(g.GetSize()));
    EXPECT_TRUE(g.GetData(b.data(), static_cast<long>(b.size())));
    return b;
}

}  // namespace

TEST(ElemGeometry, TypeCodesAndDimensions)
{
    struct Expect {
        CTvElement::Type type;
        int code;
        int dimension;
    } want[] = {
        {CTvElement::GeoPoint, 1, 0},        {CTvElement::GeoPointZ, 101, 0},       {CTvElement::GeoLine, 3, 1},
        {CTvElement::GeoLineM, 35, 1},       {CTvElement::GeoRegion, 5, 2},         {CTvElement::GeoText, 7, 0},
        {CTvElement::GeoCircle, 15, 2},      {CTvElement::GeoEllipse, 19, 2},       {CTvElement::GeoObliqueEllipse, 20, 2},
        {CTvElement::GeoArc, 24, 1},         {CTvElement::GeoEllipticArc, 25, 1},  {CTvElement::GeoCompound, 1000, -1},
    };
    const auto all = EveryKind();
    // Stops the test if the table and the samples differ in number; the loop would otherwise index
    // past the shorter one.
    ASSERT_EQ(std::size(want), all.size());
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(want[i].type, all[i]->GetType());
        EXPECT_EQ(want[i].code, static_cast<int>(all[i]->GetType()));
        EXPECT_EQ(want[i].dimension, all[i]->GetDimension()) << want[i].code;
        EXPECT_TRUE(all[i]->IsValid()) << want[i].code;
    }
}

TEST(ElemGeometry, StoredFormRoundTripsEveryKind)
{
    for (const auto& g : EveryKind()) {
        SCOPED_TRACE(static_cast<int>(g->GetType()));
        const std::vector<BYTE> bytes = Bytes(*g);
        std::unique_ptr<CElemGeometry> back(
            CElementManager::CreateGeometryFromData(bytes.data(), static_cast<long>(bytes.size())));
        ASSERT_NE(nullptr, back);
        EXPECT_EQ(g->GetType(), back->GetType());
        EXPECT_EQ(g->GetID(), back->GetID());
        EXPECT_EQ(g->GetBounds(), back->GetBounds());
        EXPECT_EQ(g->HasStyle(), back->HasStyle());
        CTvGeoStyle s1, s2;
        CString n1, n2;
        g->GetStyle(s1, &n1);
        back->GetStyle(s2, &n2);
        EXPECT_EQ(s1, s2);
        EXPECT_EQ(n1, n2);
        // Comparing the bytes also covers content that the getters above do not look at, such as
        // the single vertices.
        EXPECT_EQ(bytes, Bytes(*back)) << "writing again gives the same bytes";
    }
}

TEST(ElemGeometry, BrokenStoredFormsAreRefusedWithoutChange)
{
    for (const auto& g : EveryKind()) {
        SCOPED_TRACE(static_cast<int>(g->GetType()));
        std::vector<BYTE> bytes = Bytes(*g);
        std::unique_ptr<CElemGeometry> target(CElementManager::CloneGeometry(g.get()));
        // The samples have IDs from 100 up, so an ID of 1 reveals a refused read that had already
        // stored part of its data.
        target->SetID(1);
        // Every shorter prefix, and one extra byte, are refused.
        for (size_t n = 0; n < bytes.size(); ++n)
            EXPECT_FALSE(target->SetData(bytes.data(), static_cast<long>(n))) << n;
        std::vector<BYTE> longer = bytes;
        longer.push_back(0);
        // The length has to match exactly: bytes left over after the geometry are an error too.
        EXPECT_FALSE(target->SetData(longer.data(), static_cast<long>(longer.size())));
        EXPECT_EQ(nullptr, CElementManager::CreateGeometryFromData(longer.data(), static_cast<long>(longer.size())));
        EXPECT_EQ(1, target->GetID());
        EXPECT_EQ(g->GetBounds(), target->GetBounds());
        // Writing checks the room first; a buffer one byte short is refused.
        EXPECT_FALSE(target->GetData(bytes.data(), static_cast<long>(bytes.size()) - 1));
        EXPECT_FALSE(target->GetData(nullptr, 1000));
    }
    // A form of another kind is refused.
    const std::vector<BYTE> point = Bytes(CGeoPoint(CPoint2D(1, 1)));
    CGeoLine line = Line("LINESTRING (0 0, 1 1)");
    EXPECT_FALSE(line.SetData(point.data(), static_cast<long>(point.size())));
    EXPECT_EQ(2, line.GetPointCount());
    EXPECT_FALSE(line.SetData(nullptr, 10));
}

TEST(ElemGeometry, HugeCountsInAStoredFormAreRefused)
{
    std::vector<BYTE> bytes = Bytes(Line("LINESTRING (0 0, 1 1)"));
    // Type (4), ID (8), no style (1), then the part count.
    bytes[13] = 0xFF;
    // The count starts at offset 4 + 8 + 1 = 13, low byte first, so the four bytes FF FF FF 7F
    // make 0x7FFFFFFF parts. The reader has to check such a count against the bytes that are left.
    bytes[14] = 0xFF;
    bytes[15] = 0xFF;
    bytes[16] = 0x7F;
    EXPECT_EQ(nullptr, CElementManager::CreateGeometryFromData(bytes.data(), static_cast<long>(bytes.size())));
}

TEST(ElemGeometry, DeeplyNestedCompoundsAreRefused)
{
    CGeoCompound* top = new CGeoCompound;
    CGeoCompound* at = top;
    // Puts each new compound into the previous one, 101 levels with the top. The pointer stays
    // usable after AddCompound because the compound keeps that very object.
    for (int i = 0; i < 100; ++i) {
        auto* inner = new CGeoCompound;
        at->AddCompound(inner);
        at = inner;
    }
    const std::vector<BYTE> bytes = Bytes(*top);
    // Writing this depth succeeds, as Bytes expects; it is the reader that sets a limit.
    EXPECT_EQ(nullptr, CElementManager::CreateGeometryFromData(bytes.data(), static_cast<long>(bytes.size())));
    // Frees the whole chain, since each compound owns the one inside it.
    delete top;
}

TEST(ElemGeometry, StyleTakesTheMaskedWords)
{
    CGeoPoint p(CPoint2D(0, 0));
    CTvGeoStyle got;
    CString name = "x";
    EXPECT_FALSE(p.HasStyle());
    EXPECT_FALSE(p.GetStyle(got, &name));
    EXPECT_EQ(CTvGeoStyle(), got);

    CTvGeoStyle style;
    // Words are counted from 1 and mask bits from 0, so word k belongs to bit k - 1. The value
    // 1000 + k tells which word ended up in which member.
    for (int k = 1; k <= CTvGeoStyle::kWordCount; ++k)
        style.SetWord(k, 1000 + k);
    // Only words 4 and 6 (bits 3 and 5).
    ASSERT_TRUE(p.SetStyle(1, style, "pen", (1u << 3) | (1u << 5)));
    ASSERT_TRUE(p.GetStyle(got, &name));
    EXPECT_EQ(CString("pen"), name);
    EXPECT_EQ(1004, got.m_nPenStyle);
    EXPECT_EQ(1006, got.m_nPenWidth);
    // A word outside the mask keeps its default; the 1000 + k given for it is dropped.
    EXPECT_EQ(CTvGeoStyle().m_nPenColor, got.m_nPenColor);
    ASSERT_TRUE(p.SetStyle(1, style, "", 0xFFFF));
    p.GetStyle(got, nullptr);
    EXPECT_EQ(style, got);
    // A first argument of 0 removes the style, whatever the mask says.
    ASSERT_TRUE(p.SetStyle(0, style, "", 0xFFFF));
    EXPECT_FALSE(p.HasStyle());
}

TEST(ElemGeometry, TransformIsAllOrNothing)
{
    for (const auto& g : EveryKind()) {
        SCOPED_TRACE(static_cast<int>(g->GetType()));
        const CRect2D before = g->GetBounds();
        // The converter changes the points and only then reports failure. The bounds stay the same
        // only if it was given copies that are written back after success.
        EXPECT_FALSE(tv::TransformGeometry(*g, [](CPoint2D* p, long n) {
            for (long i = 0; i < n; ++i)
                p[i].x += 1000;
            return FALSE;
        }));
        EXPECT_EQ(before, g->GetBounds());
        ASSERT_TRUE(g->Offset(10, 20));
        CRect2D moved = before;
        moved.OffsetRect(10, 20);
        EXPECT_TRUE(moved.EqualRect(g->GetBounds())) << g->GetBounds().left << " " << moved.left;
    }
    CGeoPoint p(CPoint2D(1, 1));
    // A converter built without a function makes the call fail instead of being invoked.
    EXPECT_FALSE(tv::TransformGeometry(p, tv::PointConverter()));
}

TEST(ElemGeometry, ProjectionWithoutASystemFails)
{
    for (const auto& g : EveryKind()) {
        EXPECT_FALSE(g->PJForward(nullptr));
        EXPECT_FALSE(g->PJInverse(nullptr));
        EXPECT_FALSE(g->PJConvert(nullptr, 0));
    }
}

TEST(ElemGeometry, LengthOnTheSphere)
{
    const double axis = 6378137.0;
    // A quarter of the equator, and a meridian from the equator to the pole.
    const double quarter = 3.14159265358979323846 / 2 * axis;
    // The two arcs of 45 degrees add up to the quarter. With unit 10000 the result is in the unit
    // of the axis.
    EXPECT_NEAR(quarter, Line("LINESTRING (0 0, 45 0, 90 0)").GetLengthBL(axis, 10000), 1e-6);
    // A unit 1000 times larger gives a length 1000 times smaller.
    EXPECT_NEAR(quarter / 1000, Line("LINESTRING (10 0, 10 90)").GetLengthBL(axis, 10000000), 1e-9);
    // The perimeter of a region: a cell of 1 degree on the equator, whose
    // northern side is shorter by the cosine of its latitude.
    const double deg = quarter / 90;
    const double north = deg * std::cos(3.14159265358979323846 / 180);
    // Three sides measure one degree of a great circle. Along the northern side, the parallel and
    // the great circle differ by less than a millimetre, so the margin of 0.01 accepts either.
    EXPECT_NEAR(3 * deg + north, Region("POLYGON ((0 0, 1 0, 1 1, 0 1, 0 0))").GetLengthBL(axis, 10000), 0.01);
    EXPECT_EQ(0.0, CGeoPoint(CPoint2D(1, 1)).GetLengthBL(axis, 10000));
    // A sphere without a radius gives a length of 0.
    EXPECT_EQ(0.0, Line("LINESTRING (0 0, 1 0)").GetLengthBL(0, 10000));
}

TEST(ElemGeometry, ModifiedFlagIsTheOwners)
{
    CGeoLine l = Line("LINESTRING (0 0, 1 1)");
    EXPECT_FALSE(l.IsModified());
    // Reversing changes the vertex order, yet does not mark the geometry: whoever edits it has to
    // call SetModifiedFlag. Copies take the flag along.
    l.Reverse();
    EXPECT_FALSE(l.IsModified());
    l.SetModifiedFlag(1);
    EXPECT_TRUE(l.IsModified());
    CGeoLine copy = l;
    EXPECT_TRUE(copy.IsModified());
}
