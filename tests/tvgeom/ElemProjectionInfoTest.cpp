// The projection record of a data source.
#include "support/TvTestSupport.h"
#include "tvgeom/ElemProjectionInfo.h"

TEST(ElemProjectionInfo, DefaultHoldsADefaultSystem)
{
    CElemProjectionInfo info;
    EXPECT_EQ(0, info.GetCoordSys().GetType());
    EXPECT_EQ(10000, info.GetCoordSys().GetUnits());
    EXPECT_EQ(0, info.IsModified());
}

TEST(ElemProjectionInfo, TakesACopyOfASystem)
{
    CTvPJGeoCoordSys gcs;
    ASSERT_TRUE(gcs.Set(4214));
    CTvPJParams params;
    params.m_dCentralMeridian = 117.0;
    params.m_dFalseEasting = 20500000.0;
    CTvPJCoordSys cs;
    ASSERT_TRUE(cs.Set("GK 20", gcs, CTvPJObject(43005), params, 10000));

    CElemProjectionInfo info;
    // Assigning a system marks the record, just as SetCoordSys does below.
    info = cs;
    EXPECT_EQ(1, info.IsModified());
    cs.SetPlanar(10);  // the record keeps what it was given
    EXPECT_EQ(-1, info.GetCoordSys().GetType());
    EXPECT_STREQ("GK 20", info.GetCoordSys().GetName());
    CPoint2D p(117.5, 35.0);
    ASSERT_TRUE(info.GetCoordSys().Forward(&p, 1));
    // The point lies half a degree east of the central meridian 117, so its easting is the false
    // easting 20500000 plus about 45645.
    EXPECT_NEAR(20545645.050397, p.x, 1e-6);

    // Cleared first, so that the 1 below comes from SetCoordSys and not from the earlier
    // assignment.
    info.SetModifiedFlag(0);
    info.SetCoordSys(cs);
    EXPECT_EQ(1, info.IsModified());
    EXPECT_EQ(0, info.GetCoordSys().GetType());
}
