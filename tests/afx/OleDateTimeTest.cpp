/*
 * Checks COleDateTime against fixed values: building it from fields and from a day count, the
 * status bad fields give, formatting, parsing, arithmetic, order and conversion from time_t. A
 * date is held as a count of days in m_dt beside a status, and a test reads the status first where
 * a bad value is possible. Text is the usual yardstick, as one string compares all fields at once.
 * The tests share no objects, so they may run in any order.
 */
#include "afx/afx.h"

#include <gtest/gtest.h>

namespace {

// Runs each case both ways, fields to number and number to fields. The whole part gives the day
// and the size of the fraction gives the time: -1.25 is day -1, 29 December, plus a quarter of a
// day, 06:00. So -1.25 is a later moment than -1.0.
TEST(COleDateTime, DaysCountFrom18991230)
{
    struct Case {
        int y, mo, d, h, mi, s;
        double dt;
    } cases[] = {
        {1899, 12, 30, 0, 0, 0, 0.0},
        {1899, 12, 31, 0, 0, 0, 1.0},
        {1900, 1, 1, 0, 0, 0, 2.0},
        {1899, 12, 29, 6, 0, 0, -1.25},  // before the epoch the fraction still runs forward
        {2000, 1, 1, 12, 0, 0, 36526.5},
        {1970, 1, 1, 0, 0, 0, 25569.0},
        {9999, 12, 31, 0, 0, 0, 2958465.0},
        {100, 1, 1, 0, 0, 0, -657434.0},
    };
    for (const Case& c : cases) {
        COleDateTime t(c.y, c.mo, c.d, c.h, c.mi, c.s);
        ASSERT_EQ(COleDateTime::valid, t.GetStatus());
        EXPECT_DOUBLE_EQ(c.dt, t.m_dt) << c.y << "-" << c.mo << "-" << c.d;
        COleDateTime back(c.dt);
        EXPECT_EQ(c.y, back.GetYear());
        EXPECT_EQ(c.mo, back.GetMonth());
        EXPECT_EQ(c.d, back.GetDay());
        EXPECT_EQ(c.h, back.GetHour());
    }
}

TEST(COleDateTime, InvalidFieldsGiveInvalidStatus)
{
    // 2001 is not a leap year; 2000 is one, being divisible by 400.
    EXPECT_EQ(COleDateTime::invalid, COleDateTime(2001, 2, 29, 0, 0, 0).GetStatus());
    EXPECT_EQ(COleDateTime::valid, COleDateTime(2000, 2, 29, 0, 0, 0).GetStatus());
    EXPECT_EQ(COleDateTime::invalid, COleDateTime(2000, 13, 1, 0, 0, 0).GetStatus());
    EXPECT_EQ(COleDateTime::invalid, COleDateTime(2000, 1, 1, 24, 0, 0).GetStatus());
    // The year 99 lies just below 100, the earliest year in the table above.
    EXPECT_EQ(COleDateTime::invalid, COleDateTime(99, 1, 1, 0, 0, 0).GetStatus());
    COleDateTime t;
    // SetDate answers 1 for month 0, and the field getters then give -1 rather than a stale date.
    EXPECT_EQ(1, t.SetDate(2000, 0, 1));
    EXPECT_EQ(-1, t.GetYear());
}

TEST(COleDateTime, FormatsWithTimeAsHourMinuteSecond)
{
    // Fields below ten show the padding: %m writes 01, %#m writes 1.
    COleDateTime t(2006, 1, 2, 3, 4, 5);
    EXPECT_EQ(CString("2006-01-02 03:04:05"), t.Format("%Y-%m-%d %X"));
    EXPECT_EQ(CString("2006-1-2"), t.Format("%Y-%#m-%#d"));
    EXPECT_EQ(CString("06 Mon January 002 AM 100%"), t.Format("%y %a %B %j %p 100%%"));
    EXPECT_EQ(CString("1899-12-30 00:00:00"), COleDateTime(0.0).Format("%Y-%m-%d %X"));
    // Without a pattern the month, day and hour are unpadded, and a time of midnight is left out.
    EXPECT_EQ(CString("2006-1-2 3:04:05"), t.Format());
    EXPECT_EQ(CString("2006-1-2"), COleDateTime(2006, 1, 2, 0, 0, 0).Format());

    COleDateTime n;
    // The status outranks the pattern: null gives no text, invalid gives a fixed message.
    n.SetStatus(COleDateTime::null);
    EXPECT_EQ(CString(""), n.Format("%Y"));
    n.SetStatus(COleDateTime::invalid);
    EXPECT_EQ(CString("Invalid DateTime"), n.Format("%Y"));
}

TEST(COleDateTime, ParsesDatesAndTimes)
{
    // A time alone lands on day 0, 1899-12-30. With the year last, the month comes first: 1/2/2006
    // is 2 January. Text left over after the time fails the whole parse.
    struct Case {
        const char* text;
        bool ok;
        const char* formatted;
    } cases[] = {
        {"2006-01-02 03:04:05", true, "2006-01-02 03:04:05"},
        {"2006/1/2", true, "2006-01-02 00:00:00"},
        {"2006.12.31 23:59", true, "2006-12-31 23:59:00"},
        {"1/2/2006", true, "2006-01-02 00:00:00"},
        {"  13:30:00 ", true, "1899-12-30 13:30:00"},
        {"1:05 PM", true, "1899-12-30 13:05:00"},
        {"2006-02-30", false, ""},
        {"yesterday", false, ""},
        {"", false, ""},
        {"2006-01-02 25:00", false, ""},
        {"2006-01-02 10:00 extra", false, ""},
    };
    for (const Case& c : cases) {
        COleDateTime t;
        EXPECT_EQ(c.ok ? TRUE : FALSE, t.ParseDateTime(c.text)) << c.text;
        if (c.ok)
            EXPECT_EQ(CString(c.formatted), t.Format("%Y-%m-%d %X")) << c.text;
        else
            EXPECT_EQ(COleDateTime::invalid, t.GetStatus()) << c.text;
    }
    // Every formatted value reads back to itself.
    COleDateTime a(1987, 6, 5, 4, 3, 2), b;
    ASSERT_TRUE(b.ParseDateTime(a.Format("%Y-%m-%d %X")));
    EXPECT_EQ(a, b);
}

TEST(COleDateTime, ArithmeticAndOrdering)
{
    // The value is -1.25, and adding 20/24 directly would give about -0.4167, read as 10:00 on the
    // 30th. The sum has to be made on an even time scale: 06:00 plus 20 hours is 02:00 the next
    // day.
    COleDateTime a(1899, 12, 29, 6, 0, 0);
    COleDateTime b = a + COleDateTimeSpan(0, 20, 0, 0);  // crosses the epoch
    EXPECT_EQ(CString("1899-12-30 02:00:00"), b.Format("%Y-%m-%d %X"));
    EXPECT_TRUE(a < b);
    EXPECT_NEAR(20.0, (b - a).GetTotalHours(), 1e-9);
    // Days of the week count from 1 for Sunday to 7 for Saturday.
    EXPECT_EQ(7, COleDateTime(2006, 1, 7, 0, 0, 0).GetDayOfWeek());  // a Saturday
    EXPECT_EQ(1, COleDateTime(2006, 1, 8, 0, 0, 0).GetDayOfWeek());
}

TEST(COleDateTime, FromCTimeIsLocalTime)
{
    // The cast makes the argument a time_t and not a day count. Comparing with localtime_r lets
    // the test hold in any time zone.
    COleDateTime t(static_cast<time_t>(0));
    struct tm lt;
    time_t zero = 0;
    localtime_r(&zero, &lt);
    EXPECT_EQ(lt.tm_year + 1900, t.GetYear());
    EXPECT_EQ(lt.tm_hour, t.GetHour());
}

}  // namespace
