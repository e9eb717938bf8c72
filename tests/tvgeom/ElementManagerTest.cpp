/*
 * Checks the factory functions that copy a geometry or create an empty one from a type code; the
 * caller owns the result.
 */
#include "GeomTestUtil.h"

#include <memory>

TEST(ElementManager, CloneIsADeepCopyOfTheSameKind)
{
    CGeoCompound c;
    c.SetID(3);
    c.AddCompound(new CGeoPoint(CPoint2D(1, 1)));
    std::unique_ptr<CElemGeometry> copy(CElementManager::CloneGeometry(&c));
    ASSERT_NE(nullptr, copy);
    ASSERT_EQ(CTvElement::GeoCompound, copy->GetType());
    // The cast relies on the type asserted above.
    auto* cc = static_cast<CGeoCompound*>(copy.get());
    EXPECT_EQ(3, cc->GetID());
    ASSERT_EQ(1, cc->GetElementCount());
    EXPECT_NE(c.GetElement(0), cc->GetElement(0));
    EXPECT_EQ(nullptr, CElementManager::CloneGeometry(nullptr));
}

TEST(ElementManager, CreatesEmptyGeometriesByType)
{
    for (int type : {1, 3, 5, 7, 15, 19, 20, 24, 25, 35, 101, 1000}) {
        std::unique_ptr<CElemGeometry> g(CElementManager::CreateGeometry(type));
        ASSERT_NE(nullptr, g) << type;
        EXPECT_EQ(type, static_cast<int>(g->GetType()));
        EXPECT_TRUE(g->IsEmpty()) << type;
        // A newly created geometry has no content yet, so it is empty and not valid.
        EXPECT_FALSE(g->IsValid()) << type;
        EXPECT_TRUE(g->GetBounds().IsRectNull()) << type;
    }
    // 4 and 6 are dataset types without a geometry class.
    for (int type : {0, 2, 4, 6, 109, 190, 999, -1})
        EXPECT_EQ(nullptr, CElementManager::CreateGeometry(type)) << type;
}
