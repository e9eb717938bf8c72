/*
 * Checks the geometry that holds other geometries, nested compounds included. AddCompound hands an
 * element over to the compound, which from then on owns it and copies it deeply along with itself.
 * Bounds, length, transforms and the stored form are worked out from the elements, while an
 * optional origin is kept beside them.
 */
#include "GeomTestUtil.h"

#include <memory>

using geomtest::Line;
using geomtest::Region;

TEST(GeoCompound, OwnsItsElementsAndCopiesThemDeeply)
{
    CGeoCompound c;
    EXPECT_FALSE(c.AddCompound(nullptr));
    // A compound that contained itself would own itself, and walking or deleting it would not end.
    EXPECT_FALSE(c.AddCompound(&c));
    ASSERT_TRUE(c.AddCompound(new CGeoPoint(CPoint2D(1, 1))));
    ASSERT_TRUE(c.AddCompound(new CGeoLine(Line("LINESTRING (0 0, 4 3)"))));
    EXPECT_EQ(2, c.GetElementCount());
    EXPECT_EQ(CRect2D(0, 3, 4, 0), c.GetBounds());
    EXPECT_EQ(-1, c.GetDimension());
    EXPECT_DOUBLE_EQ(5.0, c.GetLength());

    CGeoCompound copy = c;
    ASSERT_EQ(2, copy.GetElementCount());
    EXPECT_NE(c.GetElement(1), copy.GetElement(1));
    static_cast<CGeoLine*>(copy.GetElement(1))->Empty();
    EXPECT_DOUBLE_EQ(5.0, c.GetLength()) << "the original's elements are its own";

    // Assignment replaces the emptied line with a new copy, so the length is 5 again.
    copy = c;
    EXPECT_DOUBLE_EQ(5.0, copy.GetLength());
    ASSERT_TRUE(copy.RemoveElement(0));
    EXPECT_FALSE(copy.RemoveElement(5));
    // Removing the point moved the line from index 1 to 0; an index past the end gives null.
    EXPECT_EQ(nullptr, copy.GetElement(1));
    EXPECT_EQ(CRect2D(0, 3, 4, 0), copy.GetBounds());
}

TEST(GeoCompound, CenterPointIsTheOriginWhenThereIsOne)
{
    CGeoCompound c;
    CPoint2D p;
    EXPECT_FALSE(c.GetCenterPoint(p));
    c.AddCompound(new CGeoPoint(CPoint2D(0, 0)));
    c.AddCompound(new CGeoPoint(CPoint2D(4, 2)));
    ASSERT_TRUE(c.GetCenterPoint(p));
    // Without an origin the centre comes from the elements: (0, 0) and (4, 2) give (2, 1).
    EXPECT_EQ(CPoint2D(2, 1), p);
    EXPECT_FALSE(c.HasOrigin());
    c.SetOrigin(CPoint2D(9, 9));
    EXPECT_TRUE(c.HasOrigin());
    ASSERT_TRUE(c.GetCenterPoint(p));
    EXPECT_EQ(CPoint2D(9, 9), p);
}

TEST(GeoCompound, ConversionIsAllOrNothing)
{
    CGeoCompound c;
    c.AddCompound(new CGeoPoint(CPoint2D(1, 1)));
    c.AddCompound(new CGeoPoint(CPoint2D(2, 2)));
    c.SetOrigin(CPoint2D(0, 0));
    int calls = 0;
    // The second conversion fails: nothing may have moved.
    EXPECT_FALSE(tv::TransformGeometry(c, [&calls](CPoint2D* p, long n) {
        // The converter runs once for the first point and succeeds, so that point must not be
        // written back until the second has succeeded too.
        if (++calls == 2)
            return FALSE;
        for (long i = 0; i < n; ++i)
            p[i].x += 100;
        return TRUE;
    }));
    EXPECT_EQ(CPoint2D(1, 1), static_cast<CGeoPoint*>(c.GetElement(0))->GetPoint2D());
    ASSERT_TRUE(c.Offset(10, 0));
    EXPECT_EQ(CPoint2D(11, 1), static_cast<CGeoPoint*>(c.GetElement(0))->GetPoint2D());
    // The origin moves with the elements, but the bounds below start at 11 and so do not include
    // it.
    EXPECT_EQ(CPoint2D(10, 0), c.GetOrigin());
    EXPECT_EQ(CRect2D(11, 2, 12, 1), c.GetBounds());
}

TEST(GeoCompound, StoredFormNestsElements)
{
    CGeoCompound c;
    c.SetID(5);
    c.SetOrigin(CPoint2D(3, 3));
    c.AddCompound(new CGeoRegion(Region("POLYGON ((0 0, 1 0, 1 1, 0 0))")));
    auto* inner = new CGeoCompound;
    inner->AddCompound(new CGeoPoint(CPoint2D(7, 7)));
    c.AddCompound(inner);
    std::vector<BYTE> bytes(static_cast<size_t>(c.GetSize()));
    ASSERT_TRUE(c.GetData(bytes.data(), static_cast<long>(bytes.size())));
    CGeoCompound back;
    ASSERT_TRUE(back.SetData(bytes.data(), static_cast<long>(bytes.size())));
    EXPECT_EQ(5, back.GetID());
    EXPECT_EQ(CPoint2D(3, 3), back.GetOrigin());
    ASSERT_EQ(2, back.GetElementCount());
    EXPECT_EQ(CTvElement::GeoCompound, back.GetElement(1)->GetType());
    EXPECT_EQ(c.GetBounds(), back.GetBounds());
}
