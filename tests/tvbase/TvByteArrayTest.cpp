/*
 * Checks the byte array classes by appending values and comparing the raw bytes, the returned
 * indexes and the values read back. The Add calls append at the end and return an index, while the
 * Get…At calls take a position by reference and move it past what they read, so reads must follow
 * the order of the writes. A failed read must leave both the position and the output as they were.
 * Integers and doubles are little-endian with fixed widths, and a text is a four-byte length
 * followed by its bytes.
 */
#include "support/TvTestSupport.h"
#include "tvbase/TvByteArray.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

namespace {

// Copying into a vector lets one EXPECT_EQ compare size and contents together, and an empty array
// gives an empty vector.
std::vector<unsigned char> BytesOf(const CByteArray& ar)
{
    return std::vector<unsigned char>(ar.GetData(), ar.GetData() + ar.GetSize());
}

TEST(TvByteArray, StoresEachValueLittleEndianWithAFixedWidth)
{
    struct Case {
        const char* what;
        // Lambdas without captures convert to this plain function pointer, so each row fixes the
        // Add overload at compile time through its argument type. The cast to BYTE, for instance,
        // selects the one-byte form, where a bare 9 would be an int and take four bytes.
        void (*add)(CTvByteArrayEx&);
        std::vector<unsigned char> bytes;
    } cases[] = {
        {"long", [](CTvByteArrayEx& a) { a.Add(0x01020304L); }, {4, 3, 2, 1}},
        {"negative long", [](CTvByteArrayEx& a) { a.Add(-2L); }, {0xFE, 0xFF, 0xFF, 0xFF}},
        {"int", [](CTvByteArrayEx& a) { a.Add(7); }, {7, 0, 0, 0}},
        {"BOOL", [](CTvByteArrayEx& a) { a.Add(TRUE); }, {1, 0, 0, 0}},
        {"byte", [](CTvByteArrayEx& a) { a.Add(static_cast<BYTE>(9)); }, {9}},
        {"AddByte", [](CTvByteArrayEx& a) { a.AddByte(0xAB); }, {0xAB}},
        {"int32", [](CTvByteArrayEx& a) { a.AddInt32(INT32_MIN); }, {0, 0, 0, 0x80}},
        {"uint32", [](CTvByteArrayEx& a) { a.AddUInt32(0xA1B2C3D4u); }, {0xD4, 0xC3, 0xB2, 0xA1}},
        {"int64", [](CTvByteArrayEx& a) { a.AddInt64(-0x0102030405060708LL); },
         {0xF8, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE}},
        {"double", [](CTvByteArrayEx& a) { a.AddDouble(1.0); }, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
        {"text", [](CTvByteArrayEx& a) { a.Add(CString("ab")); }, {2, 0, 0, 0, 'a', 'b'}},
        {"empty text", [](CTvByteArrayEx& a) { a.Add(CString()); }, {0, 0, 0, 0}},
        {"GBK text", [](CTvByteArrayEx& a) { a.Add(CString("北京")); }, {4, 0, 0, 0, 0xB1, 0xB1, 0xBE, 0xA9}},
    };
    for (const Case& c : cases) {
        CTvByteArrayEx ar;
        c.add(ar);
        EXPECT_EQ(c.bytes, BytesOf(ar)) << c.what;
    }
}

// The index returned is the size before the append. The long fills 0 to 3, the text takes 4 + 3
// bytes from 4, the double takes 8 from 11, and the byte lands at 19, which makes 20 in all.
TEST(TvByteArray, AddReturnsTheFirstIndexOfTheValue)
{
    CTvByteArrayEx ar;
    EXPECT_EQ(0, ar.Add(5L));
    EXPECT_EQ(4, ar.Add(CString("xyz")));
    EXPECT_EQ(11, ar.AddDouble(2.5));
    EXPECT_EQ(19, ar.AddByte(1));
    EXPECT_EQ(20, ar.GetSize());
}

// The stored form has four bytes, so a long outside the int32 range returns -1 and appends
// nothing. The + 1 and - 1 need a long of 64 bits; with 32 bits they would overflow before Add is
// called.
TEST(TvByteArray, RefusesALongWiderThan32Bits)
{
    CTvByteArrayEx ar;
    ar.Add(1L);
    EXPECT_EQ(-1, ar.Add(static_cast<long>(INT32_MAX) + 1));
    EXPECT_EQ(-1, ar.Add(static_cast<long>(INT32_MIN) - 1));
    EXPECT_EQ(4, ar.GetSize());
    EXPECT_EQ(4, ar.Add(static_cast<long>(INT32_MIN)));
}

TEST(TvByteArray, ReadsBackWhatWasAppended)
{
    // The sequence a connection description writes: five longs, six texts,
    // one long; then the other kinds.
    CTvByteArrayEx ar;
    const long longs[] = {12, 1, 0, -1, 0};
    // The explicit length 3 keeps the NUL inside the text, which a plain literal would cut to "p".
    // The empty text checks that a zero length still takes its four bytes.
    const CString texts[] = {"db", "服务器", "", "sa", CString("p\0w", 3), "alias"};
    for (long v : longs)
        ar.Add(v);
    for (const CString& t : texts)
        ar.Add(t);
    ar.Add(1L);
    ar.AddByte(0xFE);
    ar.AddUInt32(4000000000u);
    ar.AddInt64(-5000000000LL);
    ar.AddDouble(-0.1);

    int pos = 0;
    for (long expected : longs) {
        // Starting from 99, a value that is not in the list, shows up a read that returns TRUE
        // without storing anything.
        long v = 99;
        ASSERT_TRUE(ar.GetLongAt(pos, v));
        EXPECT_EQ(expected, v);
    }
    for (const CString& expected : texts) {
        CString t;
        ASSERT_TRUE(ar.GetStringAt(pos, t));
        EXPECT_EQ(expected.GetLength(), t.GetLength());
        EXPECT_EQ(expected, t);
    }
    long last = 0;
    ASSERT_TRUE(ar.GetLongAt(pos, last));
    EXPECT_EQ(1, last);
    BYTE b = 0;
    ASSERT_TRUE(ar.GetByteAt(pos, b));
    EXPECT_EQ(0xFE, b);
    uint32_t u = 0;
    ASSERT_TRUE(ar.GetUInt32At(pos, u));
    EXPECT_EQ(4000000000u, u);
    int64_t i64 = 0;
    ASSERT_TRUE(ar.GetInt64At(pos, i64));
    EXPECT_EQ(-5000000000LL, i64);
    double d = 0;
    ASSERT_TRUE(ar.GetDoubleAt(pos, d));
    EXPECT_EQ(-0.1, d);
    // Ending exactly at the size proves that each read advanced by the width its append had used.
    EXPECT_EQ(ar.GetSize(), pos);
}

TEST(TvByteArray, ReadsPastTheEndFailAndChangeNothing)
{
    CTvByteArrayEx ar;
    // With five bytes, indexes 0 to 4 are valid. A long at 2 would need index 5, a uint32 at 3 has
    // two bytes left, and the eight-byte kinds do not fit even at 0.
    ar.AddInt32(0x11223344);
    ar.AddByte(0x55);  // 5 bytes

    struct Case {
        const char* what;
        int pos;
        // true when the read succeeded or changed its output
        bool (*read)(const CTvByteArrayEx&, int&);
    } cases[] = {
        {"long at 2", 2, [](const CTvByteArrayEx& a, int& p) { long v = 7; BOOL ok = a.GetLongAt(p, v); return ok || v != 7; }},
        {"long at -1", -1, [](const CTvByteArrayEx& a, int& p) { long v = 7; BOOL ok = a.GetLongAt(p, v); return ok || v != 7; }},
        {"byte at 5", 5, [](const CTvByteArrayEx& a, int& p) { BYTE v = 7; BOOL ok = a.GetByteAt(p, v); return ok || v != 7; }},
        {"int32 at 4", 4, [](const CTvByteArrayEx& a, int& p) { int32_t v = 7; BOOL ok = a.GetInt32At(p, v); return ok || v != 7; }},
        {"uint32 at 3", 3, [](const CTvByteArrayEx& a, int& p) { uint32_t v = 7; BOOL ok = a.GetUInt32At(p, v); return ok || v != 7u; }},
        {"int64 at 0", 0, [](const CTvByteArrayEx& a, int& p) { int64_t v = 7; BOOL ok = a.GetInt64At(p, v); return ok || v != 7; }},
        {"double at 0", 0, [](const CTvByteArrayEx& a, int& p) { double v = 7; BOOL ok = a.GetDoubleAt(p, v); return ok || v != 7.0; }},
        {"bytes at 4", 4, [](const CTvByteArrayEx& a, int& p) { unsigned char v[2] = {7, 7}; BOOL ok = a.GetBytesAt(p, v, 2); return ok || v[0] != 7; }},
        {"text at 5", 5, [](const CTvByteArrayEx& a, int& p) { CString v("x"); BOOL ok = a.GetStringAt(p, v); return ok || v != "x"; }},
        {"pos past INT_MAX", INT_MAX - 1, [](const CTvByteArrayEx& a, int& p) { long v = 7; BOOL ok = a.GetLongAt(p, v); return ok || v != 7; }},
    };
    // The row at INT_MAX - 1 matters because adding the width 4 to that position overflows an int,
    // so a bounds check written as pos + 4 <= size could wrongly pass.
    for (const Case& c : cases) {
        int pos = c.pos;
        EXPECT_FALSE(c.read(ar, pos)) << c.what;
        EXPECT_EQ(c.pos, pos) << c.what;
    }
}

// The length prefix is checked against the bytes that remain. In the first row it says 5 but two
// bytes follow; the next two decode to -1 and 2147483647, and the last has half a prefix. The
// position must stay at 0 even where the prefix itself could be read.
TEST(TvByteArray, RefusesTextsWhoseLengthDoesNotFit)
{
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
    } cases[] = {
        {"length beyond the end", {5, 0, 0, 0, 'a', 'b'}},
        {"negative length", {0xFF, 0xFF, 0xFF, 0xFF, 'a'}},
        {"huge length", {0xFF, 0xFF, 0xFF, 0x7F, 'a'}},
        {"length cut short", {2, 0}},
    };
    for (const Case& c : cases) {
        CTvByteArrayEx ar;
        ar.SetBytes(c.bytes.data(), static_cast<int>(c.bytes.size()));
        int pos = 0;
        CString t("kept");
        EXPECT_FALSE(ar.GetStringAt(pos, t)) << c.what;
        EXPECT_EQ(0, pos) << c.what;
        EXPECT_EQ(CString("kept"), t) << c.what;
    }
}

TEST(TvByteArray, BulkCopiesStayInsideTheArray)
{
    CTvByteArray ar;
    const unsigned char data[] = {1, 2, 3, 4};
    EXPECT_EQ(0, ar.AddBytes(data, 4));
    // The source lies in the array's own buffer, which may move when the array grows, so the bytes
    // must survive the growth.
    EXPECT_EQ(4, ar.AddBytes(ar.GetData() + 1, 3));  // a part of itself
    EXPECT_EQ((std::vector<unsigned char>{1, 2, 3, 4, 2, 3, 4}), BytesOf(ar));
    EXPECT_EQ(-1, ar.AddBytes(nullptr, 2));
    EXPECT_EQ(-1, ar.AddBytes(data, -1));
    EXPECT_EQ(7, ar.AddBytes(nullptr, 0));

    unsigned char out[3] = {0, 0, 0};
    EXPECT_TRUE(ar.GetBytes(4, out, 3));
    EXPECT_EQ(2, out[0]);
    // Three bytes from 5 would end at 8, past the size 7. A count of zero at 7, the very end, is
    // still accepted below.
    EXPECT_FALSE(ar.GetBytes(5, out, 3));
    EXPECT_FALSE(ar.GetBytes(-1, out, 1));
    EXPECT_FALSE(ar.GetBytes(0, out, -1));
    EXPECT_TRUE(ar.GetBytes(7, out, 0));

    // Elements 2 to 4 of 1 2 3 4 2 3 4 are 3 4 2; they must be kept while the array shrinks to
    // hold them.
    EXPECT_TRUE(ar.SetBytes(ar.GetData() + 2, 3));  // a part of itself
    EXPECT_EQ((std::vector<unsigned char>{3, 4, 2}), BytesOf(ar));
    EXPECT_TRUE(ar.SetBytes(nullptr, 0));
    EXPECT_EQ(0, ar.GetSize());
    EXPECT_FALSE(ar.SetBytes(nullptr, 1));
}

TEST(TvByteArray, AreRuntimeTypedByteArrays)
{
    CTvByteArrayEx ex;
    CObject* p = &ex;
    EXPECT_TRUE(p->IsKindOf(RUNTIME_CLASS(CTvByteArrayEx)));
    EXPECT_TRUE(p->IsKindOf(RUNTIME_CLASS(CTvByteArray)));
    EXPECT_TRUE(p->IsKindOf(RUNTIME_CLASS(CByteArray)));
    CTvByteArray plain;
    // The relation runs one way: the Ex class is a kind of the plain one, but not the reverse.
    EXPECT_FALSE(static_cast<CObject*>(&plain)->IsKindOf(RUNTIME_CLASS(CTvByteArrayEx)));
}

}  // namespace
