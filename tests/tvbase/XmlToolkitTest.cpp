/*
 * Checks two static helpers that produce text for XML: one builds the declaration line for a
 * charset number, the other turns a variant into a string. The header is also tried in a real
 * document, to show that the markup class accepts it as a start and adds the root after it.
 */
#include "support/TvTestSupport.h"
#include "tvbase/Markup.h"
#include "tvbase/TvXmlToolkit.h"

#include <gtest/gtest.h>

namespace {

TEST(XmlToolkit, HeaderNamesTheCharset)
{
    EXPECT_EQ(CString("<?xml version=\"1.0\" encoding=\"GB2312\"?>\n"), CTvXmlToolkit::GetXmlHeader(134));
    EXPECT_EQ(CString("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"), CTvXmlToolkit::GetXmlHeader(65536));
    EXPECT_EQ(CString("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"), CTvXmlToolkit::GetXmlHeader(65537));
    EXPECT_EQ(CString("<?xml version=\"1.0\"?>\n"), CTvXmlToolkit::GetXmlHeader(2));  // symbol: no text encoding

    // A document started with the header keeps it in front of its root.
    CMarkup xml;
    xml.SetDoc(CTvXmlToolkit::GetXmlHeader(134));
    ASSERT_TRUE(xml.AddElem("TalvorenProjection"));
    // Finding the text at position 0 proves that the header comes first and the root follows
    // directly after its line break.
    EXPECT_EQ(0, xml.GetDoc().Find("<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<TalvorenProjection"));
    EXPECT_TRUE(xml.IsWellFormed());
}

TEST(XmlToolkit, TextOfValues)
{
    COleVariant nullValue;
    nullValue.vt = VT_NULL;
    // A VT_BOOL variant stores true as -1, and the text keeps that number.
    COleVariant boolValue(static_cast<short>(-1), VT_BOOL);
    COleVariant bytesValue;
    CByteArray bytes;
    bytes.Add(1);
    bytesValue = bytes;
    // Empty, null and byte array values all give an empty string. The currency's second argument
    // counts ten-thousandths, so 12 and 5000 make 12.5.
    const struct {
        const char* title;
        COleVariant value;
        const char* text;
    } cases[] = {
        {"Empty", COleVariant(), ""},
        {"Null", nullValue, ""},
        {"Text", COleVariant("北京 O'Neil"), "北京 O'Neil"},
        {"Long", COleVariant(-2147483647L - 1), "-2147483648"},
        {"Short", COleVariant(static_cast<short>(42)), "42"},
        {"Byte", COleVariant(static_cast<BYTE>(200)), "200"},
        {"Double", COleVariant(1.5), "1.5"},
        {"DoubleTenth", COleVariant(0.1), "0.1"},
        {"DoubleLarge", COleVariant(1e20), "1E+20"},
        {"DoubleNegative", COleVariant(-123456.789), "-123456.789"},
        {"Float", COleVariant(0.25f), "0.25"},
        {"Bool", boolValue, "-1"},
        {"Currency", COleVariant(COleCurrency(12, 5000)), "12.5"},
        {"Bytes", bytesValue, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(CString(c.text), CTvXmlToolkit::ToString(c.value));
    }
}

}  // namespace
