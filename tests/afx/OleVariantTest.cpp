/*
 * Checks the variant and currency classes: which type tag a value gets, how it converts, compares,
 * copies and moves, and what a failed conversion throws. The tag in vt decides which member holds
 * the value, so tests look at vt before reading a member. Text and byte arrays are owned by the
 * variant, and several tests replace, copy or move such values to see that each owner keeps its
 * own. Results of mixed types are compared as text through tv::VariantToText.
 */
#include "afx/afx.h"
#include "support/TvTestSupport.h"

#include <gtest/gtest.h>

namespace {

TEST(COleVariant, ConstructionKinds)
{
    EXPECT_EQ(VT_EMPTY, COleVariant().vt);
    EXPECT_EQ(VT_I4, COleVariant(5L).vt);
    EXPECT_EQ(VT_I4, COleVariant(5).vt);
    EXPECT_EQ(VT_I2, COleVariant(static_cast<short>(5)).vt);
    // A plain short becomes VT_I2; only the explicit tag makes it a boolean, and 1 is then stored
    // as VARIANT_TRUE, which is -1.
    EXPECT_EQ(VT_BOOL, COleVariant(static_cast<short>(1), VT_BOOL).vt);
    EXPECT_EQ(VARIANT_TRUE, COleVariant(static_cast<short>(1), VT_BOOL).boolVal);
    EXPECT_EQ(VT_R8, COleVariant(2.5).vt);
    EXPECT_EQ(VT_R4, COleVariant(2.5f).vt);
    EXPECT_EQ(VT_UI1, COleVariant(static_cast<BYTE>(7)).vt);
    EXPECT_EQ(VT_BSTR, COleVariant("道路").vt);
    EXPECT_EQ(VT_DATE, COleVariant(COleDateTime(2000, 1, 1, 0, 0, 0)).vt);
    EXPECT_EQ(VT_CY, COleVariant(COleCurrency(3, 2500)).vt);

    // A 64-bit long keeps its low 32 bits, as the integer member is 32-bit.
    EXPECT_EQ(-1, COleVariant(0xFFFFFFFFL).lVal);
}

TEST(COleVariant, ChangeTypeTable)
{
    // One text column serves every target type. The pair 2.5 to 2 and 3.5 to 4 pins the rounding:
    // half away from zero would give 3 and 4. A true boolean reads as -1, and an empty variant
    // converts to 0 or to empty text.
    struct Case {
        COleVariant in;
        VARTYPE to;
        const char* expectedText;  // the result converted to text
    } cases[] = {
        {COleVariant(2.5), VT_I4, "2"},  // half to even
        {COleVariant(3.5), VT_I4, "4"},
        {COleVariant(-2.5), VT_I4, "-2"},
        {COleVariant(42L), VT_R8, "42"},
        {COleVariant("  17 "), VT_I4, "17"},
        {COleVariant("1.25"), VT_R8, "1.25"},
        {COleVariant(0.1), VT_BSTR, "0.1"},
        {COleVariant(1e20), VT_BSTR, "1E+20"},
        {COleVariant(static_cast<short>(1), VT_BOOL), VT_BSTR, "-1"},
        {COleVariant("true"), VT_BOOL, "-1"},
        {COleVariant(COleCurrency(12, 5000)), VT_BSTR, "12.5"},
        {COleVariant(), VT_I4, "0"},
        {COleVariant(), VT_BSTR, ""},
        {COleVariant(COleDateTime(2006, 1, 2, 3, 4, 5)), VT_BSTR, "2006-1-2 3:04:05"},
        {COleVariant("2006-01-02"), VT_DATE, "2006-1-2"},
    };
    for (Case& c : cases) {
        // The conversion works in place, so it is done on a copy.
        COleVariant v(c.in);
        v.ChangeType(c.to);
        EXPECT_EQ(c.to, v.vt);
        CString text;
        ASSERT_TRUE(tv::VariantToText(v, text));
        EXPECT_EQ(CString(c.expectedText), text);
    }
}

TEST(COleVariant, FailedConversionsThrowOleExceptions)
{
    // Text that is not wholly a number is a type mismatch. A number too large for the target is an
    // overflow: 70000 exceeds 32767, the most a VT_I2 holds.
    struct Case {
        COleVariant in;
        VARTYPE to;
        SCODE sc;
    } cases[] = {
        {COleVariant("abc"), VT_R8, DISP_E_TYPEMISMATCH},
        {COleVariant("12abc"), VT_I4, DISP_E_TYPEMISMATCH},
        {COleVariant(1e12), VT_I4, DISP_E_OVERFLOW},
        {COleVariant(70000L), VT_I2, DISP_E_OVERFLOW},
    };
    for (Case& c : cases) {
        COleVariant v(c.in);
        // Stays S_OK if nothing is thrown, and the comparison below then fails.
        SCODE caught = S_OK;
        try {
            v.ChangeType(c.to);
        } catch (COleException* e) {
            caught = e->m_sc;
            // MFC exceptions are thrown by pointer, so whoever catches one must release it with
            // Delete.
            e->Delete();
        }
        EXPECT_EQ(c.sc, caught);
    }
    COleVariant null;
    // The tag is set by hand; VT_NULL has no value member to fill.
    null.vt = VT_NULL;
    // The inner handler releases the exception and throws an int instead, so EXPECT_THROW has a
    // type to match and no exception object is leaked.
    EXPECT_THROW(
        {
            try {
                null.ChangeType(VT_I4);
            } catch (COleException* e) {
                e->Delete();
                throw 1;
            }
        },
        int);
}

TEST(COleVariant, EqualityNeedsSameTypeAndValue)
{
    // No conversion takes place: 5 as VT_I4 differs from 5 as VT_I2 or VT_R8. Text is compared by
    // content, since the two sides own separate buffers.
    EXPECT_TRUE(COleVariant(5L) == COleVariant(5L));
    EXPECT_FALSE(COleVariant(5L) == COleVariant(static_cast<short>(5)));
    EXPECT_FALSE(COleVariant(5L) == COleVariant(5.0));
    EXPECT_TRUE(COleVariant("北京") == COleVariant(CString("北京")));
    EXPECT_FALSE(COleVariant("北京") == COleVariant("北"));
    EXPECT_TRUE(COleVariant() == COleVariant());
}

TEST(COleVariant, CopiesOwnTheirText)
{
    COleVariant a("河流");
    COleVariant b(a);
    a = 3L;  // frees the first text
    ASSERT_EQ(VT_BSTR, b.vt);
    EXPECT_STREQ("河流", b.bstrVal);
    // The move empties the source, which leaves the text with a single owner.
    COleVariant c = std::move(b);
    EXPECT_EQ(VT_EMPTY, b.vt);
    EXPECT_STREQ("河流", c.bstrVal);
    // Freeing the old text before copying would destroy the very value being assigned.
    c = c;  // self assignment keeps the value
    EXPECT_STREQ("河流", c.bstrVal);
}

TEST(COleVariant, BinaryValuesRoundTrip)
{
    // The 300 bytes go past one full run of byte values: the cast wraps at 256, so element 299
    // holds 299 - 256 = 43.
    CByteArray bytes;
    for (int i = 0; i < 300; ++i)
        bytes.Add(static_cast<BYTE>(i));
    COleVariant v(bytes);
    EXPECT_EQ(VT_ARRAY | VT_UI1, v.vt);
    COleVariant w(v);
    CByteArray out;
    ASSERT_TRUE(tv::VariantToBytes(w, out));
    ASSERT_EQ(300, out.GetSize());
    EXPECT_EQ(44, out[44]);
    EXPECT_EQ(43, out[299]);
    EXPECT_TRUE(v == w);
    // A scalar is refused rather than turned into bytes.
    EXPECT_FALSE(tv::VariantToBytes(COleVariant(1L), out));
}

TEST(COleCurrency, FormatsWithoutTrailingZeros)
{
    // The second argument counts ten-thousandths: 5000 is .5 and 1 is .0001.
    EXPECT_EQ(CString("12.5"), COleCurrency(12, 5000).Format(0, 0x400));
    EXPECT_EQ(CString("-3"), COleCurrency(-3, 0).Format());
    EXPECT_EQ(CString("0.0001"), COleCurrency(0, 1).Format());
    COleCurrency c;
    EXPECT_TRUE(c.ParseCurrency("1234.5678"));
    EXPECT_EQ(CString("1234.5678"), c.Format());
    EXPECT_FALSE(c.ParseCurrency("x"));
    EXPECT_EQ(COleCurrency::invalid, c.GetStatus());
}

}  // namespace

namespace {

TEST(COleVariant, ScalarAssignmentReplacesTextAndArrays)
{
    // Goes from text to scalar, then from array to scalar, so each kind of owned storage is
    // replaced once.
    COleVariant v("道路");
    v = 2.5;
    EXPECT_EQ(VT_R8, v.vt);
    EXPECT_EQ(2.5, v.dblVal);
    CByteArray bytes;
    bytes.Add(1);
    v = bytes;
    v = 7L;
    EXPECT_EQ(VT_I4, v.vt);
    EXPECT_EQ(7, v.lVal);
    v = static_cast<short>(-3);
    EXPECT_TRUE(v == COleVariant(static_cast<short>(-3)));
    v = COleDateTime(2000, 1, 1, 0, 0, 0);
    EXPECT_EQ(VT_DATE, v.vt);
    v = COleCurrency(1, 5000);
    EXPECT_EQ(VT_CY, v.vt);
    // Currency is stored as a whole number of ten-thousandths: 1.5 gives 15000.
    EXPECT_EQ(15000, v.cyVal.int64);
}

}  // namespace
