/*
 * Checks the defaults, copying and equality of CTvEventProperty. LineEvents supplies a filled
 * record of type 2, and the equality test changes one member at a time in a copy of it. Which
 * measure fields count depends on m_nEventType: type 2 compares the from and to fields, type 1 the
 * single measure field, and type 3 is equal to nothing, not even itself. Copying takes more than
 * equality looks at, so two records that compare equal may still differ in some members.
 */
#include "datamodel/TvEventProperty.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

CTvEventProperty LineEvents()
{
    // All three measure fields are filled although type 2 compares two of them, so the same record
    // also serves the type 1 cases once its type is switched.
    CTvEventProperty p;
    p.m_nEventType = 2;
    p.m_strFromMeasureField = "FromM";
    p.m_strToMeasureField = "ToM";
    p.m_strMeasureField = "M";
    // The texts must not be empty: the "text case" row compares "text" with "TEXT", which shows
    // that case is ignored.
    for (CString* s : {&p.m_strProp1, &p.m_strProp2, &p.m_strProp3, &p.m_strProp4, &p.m_strProp5,
                       &p.m_strProp6, &p.m_strProp7})
        *s = "text";
    return p;
}

TEST(EventProperty, Defaults)
{
    CTvEventProperty p;
    EXPECT_EQ(1, p.m_nEventType);
    EXPECT_EQ(10000, p.m_nProp1);
    EXPECT_EQ(0, p.m_nProp2);
    for (const CString* s : {&p.m_strProp1, &p.m_strFromMeasureField, &p.m_strToMeasureField, &p.m_strMeasureField,
                             &p.m_strProp2, &p.m_strProp3, &p.m_strProp4, &p.m_strProp5, &p.m_strProp6,
                             &p.m_strProp7})
        EXPECT_TRUE(s->IsEmpty());
}

TEST(EventProperty, CopyTakesEveryMember)
{
    CTvEventProperty src = LineEvents();
    // 3 and 4 differ from the defaults 10000 and 0, so a copy that missed either number would be
    // noticed. Equality would not notice it, because it ignores both.
    src.m_nProp1 = 3;
    src.m_nProp2 = 4;
    src.m_strProp6 = "six";
    CTvEventProperty copy(src);
    CTvEventProperty assigned;
    assigned = src;
    for (const CTvEventProperty* p : {&copy, &assigned}) {
        EXPECT_EQ(2, p->m_nEventType);
        EXPECT_EQ(CString("FromM"), p->m_strFromMeasureField);
        EXPECT_EQ(CString("ToM"), p->m_strToMeasureField);
        EXPECT_EQ(CString("M"), p->m_strMeasureField);
        EXPECT_EQ(3, p->m_nProp1);
        EXPECT_EQ(4, p->m_nProp2);
        EXPECT_EQ(CString("six"), p->m_strProp6);
        EXPECT_EQ(CString("text"), p->m_strProp7);
    }
}

struct EqualCase {
    const char* what;
    int type;
    // Applied to the second record only, after it was copied from the first.
    std::function<void(CTvEventProperty&)> change;
    int expected;
};

TEST(EventProperty, Equality)
{
    const EqualCase cases[] = {
        {"same", 2, [](CTvEventProperty&) {}, 1},
        {"field name case", 2, [](CTvEventProperty& p) { p.m_strFromMeasureField = "FROMM"; }, 1},
        {"text case", 2, [](CTvEventProperty& p) { p.m_strProp3 = "TEXT"; }, 1},
        {"sixth text", 2, [](CTvEventProperty& p) { p.m_strProp6 = "other"; }, 1},
        {"first number", 2, [](CTvEventProperty& p) { p.m_nProp1 = 1; }, 1},
        {"second number", 2, [](CTvEventProperty& p) { p.m_nProp2 = 1; }, 1},
        {"point measure of line events", 2, [](CTvEventProperty& p) { p.m_strMeasureField = "X"; }, 1},
        {"from measure", 2, [](CTvEventProperty& p) { p.m_strFromMeasureField = "X"; }, 0},
        {"to measure", 2, [](CTvEventProperty& p) { p.m_strToMeasureField = "X"; }, 0},
        {"event type", 2, [](CTvEventProperty& p) { p.m_nEventType = 1; }, 0},
        {"seventh text", 2, [](CTvEventProperty& p) { p.m_strProp7 = "X"; }, 0},
        {"first text", 2, [](CTvEventProperty& p) { p.m_strProp1 = "X"; }, 0},
        {"second text", 2, [](CTvEventProperty& p) { p.m_strProp2 = "X"; }, 0},
        {"third text", 2, [](CTvEventProperty& p) { p.m_strProp3 = "X"; }, 0},
        {"fourth text", 2, [](CTvEventProperty& p) { p.m_strProp4 = "X"; }, 0},
        {"fifth text", 2, [](CTvEventProperty& p) { p.m_strProp5 = "X"; }, 0},
        {"point events, same", 1, [](CTvEventProperty&) {}, 1},
        {"point measure", 1, [](CTvEventProperty& p) { p.m_strMeasureField = "X"; }, 0},
        {"line measures of point events", 1, [](CTvEventProperty& p) { p.m_strToMeasureField = "X"; }, 1},
        {"measure field case", 1, [](CTvEventProperty& p) { p.m_strMeasureField = "m"; }, 1},
        {"unknown type, even unchanged", 3, [](CTvEventProperty&) {}, 0},
    };
    for (const EqualCase& c : cases) {
        CTvEventProperty a = LineEvents();
        // The type is set before the copy, so both records share it, except in the "event type"
        // row, where the change turns the second one from 2 into 1.
        a.m_nEventType = c.type;
        CTvEventProperty b = a;
        c.change(b);
        EXPECT_EQ(c.expected, a == b) << c.what;
        // Inequality must be the exact opposite of equality, also for type 3, where two unchanged
        // records give 0 for == and 1 for !=.
        EXPECT_EQ(c.expected ? 0 : 1, a != b) << c.what;
    }
    CTvEventProperty odd;
    odd.m_nEventType = 3;
    // Comparing an object with itself gives 0 as well, so there is no shortcut for identical
    // addresses. A search by == can't find a record of such a type.
    EXPECT_EQ(0, odd == odd);
}

}  // namespace
