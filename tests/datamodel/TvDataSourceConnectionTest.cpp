/*
 * Checks how the settings of a data source connection are kept, copied and carried to other forms
 * and back. A connection filled with values unlike the defaults goes out through ToXML or Load and
 * comes in through FromXML or Store on another object, and the two are then compared.
 * m_bSavePassword decides whether the password goes along; otherwise its place is written empty.
 * XML may lack parts, whose members then stay as they were, while a byte array that is too short
 * changes nothing. Splitting a connect string may fill some members and still fail.
 */
#include "datamodel/TvDataSourceConnection.h"
#include "support/TvTestSupport.h"
#include "tvbase/Markup.h"
#include "tvbase/TvByteArray.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// Every member set here differs from its default, so one lost on the way shows up. m_bSavePassword
// stays FALSE; tests that want the password written set it themselves.
CTvDataSourceConnection FullConnection()
{
    CTvDataSourceConnection c;
    c.m_nEngineType = 16;
    c.m_bReadOnly = TRUE;
    c.m_bTransacted = 4;  // the open operations may store the bit value
    c.m_bExclusive = FALSE;
    // Like the 4 above, nonzero but not TRUE. A byte array brings such a value back as it is, the
    // XML form only as TRUE.
    c.m_bEncrypt = 8;
    c.m_strDatabase = "数据库";
    c.m_strServer = "db.example.org";
    c.m_strInstance = "{SQL Server}";
    c.m_strUser = "sa";
    // Holds characters that XML must escape, so a round trip also tests the escaping.
    c.m_strPassword = "s3cr<e>t&";
    c.m_strAlias = "城市";
    c.m_bAutoConnection = FALSE;
    return c;
}

// Without flagsExact only zero against nonzero counts, as the XML form needs. m_bSavePassword is
// not compared: neither form carries it, and the copy test checks it by hand.
void ExpectSame(const CTvDataSourceConnection& a, const CTvDataSourceConnection& b, bool flagsExact = true)
{
    EXPECT_EQ(a.m_nEngineType, b.m_nEngineType);
    if (flagsExact) {
        EXPECT_EQ(a.m_bReadOnly, b.m_bReadOnly);
        EXPECT_EQ(a.m_bTransacted, b.m_bTransacted);
        EXPECT_EQ(a.m_bExclusive, b.m_bExclusive);
        EXPECT_EQ(a.m_bEncrypt, b.m_bEncrypt);
        EXPECT_EQ(a.m_bAutoConnection, b.m_bAutoConnection);
    } else {
        EXPECT_EQ(a.m_bReadOnly != 0, b.m_bReadOnly != 0);
        EXPECT_EQ(a.m_bTransacted != 0, b.m_bTransacted != 0);
        EXPECT_EQ(a.m_bExclusive != 0, b.m_bExclusive != 0);
        EXPECT_EQ(a.m_bEncrypt != 0, b.m_bEncrypt != 0);
        EXPECT_EQ(a.m_bAutoConnection != 0, b.m_bAutoConnection != 0);
    }
    EXPECT_EQ(a.m_strDatabase, b.m_strDatabase);
    EXPECT_EQ(a.m_strServer, b.m_strServer);
    EXPECT_EQ(a.m_strInstance, b.m_strInstance);
    EXPECT_EQ(a.m_strUser, b.m_strUser);
    EXPECT_EQ(a.m_strPassword, b.m_strPassword);
    EXPECT_EQ(a.m_strAlias, b.m_strAlias);
}

using Children = std::vector<std::pair<std::string, std::string>>;

Children RootChildren(const CString& text, CMarkup& xml)
{
    Children out;
    EXPECT_TRUE(xml.SetDoc(text));
    EXPECT_TRUE(xml.FindElem("tvl:Datasource"));
    while (xml.FindChildElem())
        out.emplace_back(xml.GetChildTagName().Str(), xml.GetChildData().Str());
    // The walk has used up the children; going back to the start lets the caller search the same
    // document with FindChildElem.
    xml.ResetChildPos();
    return out;
}

// ---------------------------------------------------------------------------
// Defaults and copies
// ---------------------------------------------------------------------------

TEST(DataSourceConnection, Defaults)
{
    CTvDataSourceConnection c;
    EXPECT_EQ(0, c.m_nEngineType);
    EXPECT_EQ(FALSE, c.m_bReadOnly);
    EXPECT_EQ(FALSE, c.m_bTransacted);
    EXPECT_EQ(TRUE, c.m_bExclusive);
    EXPECT_EQ(FALSE, c.m_bEncrypt);
    for (const CString* s : {&c.m_strDatabase, &c.m_strServer, &c.m_strInstance, &c.m_strUser, &c.m_strPassword,
                             &c.m_strAlias})
        EXPECT_TRUE(s->IsEmpty());
    EXPECT_EQ(TRUE, c.m_bAutoConnection);
    EXPECT_EQ(FALSE, c.m_bSavePassword);
}

TEST(DataSourceConnection, CopyTakesEveryMember)
{
    CTvDataSourceConnection src = FullConnection();
    src.m_bSavePassword = TRUE;
    CTvDataSourceConnection copy(src);
    CTvDataSourceConnection assigned;
    assigned = src;
    ExpectSame(src, copy);
    ExpectSame(src, assigned);
    EXPECT_EQ(TRUE, copy.m_bSavePassword);
    EXPECT_EQ(TRUE, assigned.m_bSavePassword);
    // Assignment to itself, through a reference: an operator that emptied its strings before
    // copying would lose them here.
    CTvDataSourceConnection& self = assigned;
    assigned = self;
    ExpectSame(src, assigned);
}

// ---------------------------------------------------------------------------
// XML
// ---------------------------------------------------------------------------

TEST(ConnectionXml, DefaultConnection)
{
    CTvDataSourceConnection c;
    CMarkup xml;
    Children expected = {{"tvl:EngineType", "0"}, {"tvl:Server", ""},   {"tvl:Instance", ""},
                         {"tvl:Database", ""},   {"tvl:User", ""},     {"tvl:Password", ""},
                         {"tvl:Alias", ""},      {"tvl:Options", ""},  {"tvl:AutoConnection", "TRUE"}};
    CString text = c.ToXML(0);
    EXPECT_EQ(expected, RootChildren(text, xml));
    ASSERT_TRUE(xml.FindChildElem("tvl:Options"));
    EXPECT_EQ(CString("FALSE"), xml.GetChildAttrib("tvl:ReadOnly"));
    EXPECT_EQ(CString("FALSE"), xml.GetChildAttrib("tvl:Encrypt"));
    EXPECT_EQ(CString("TRUE"), xml.GetChildAttrib("tvl:Exclusive"));
    EXPECT_EQ(CString("FALSE"), xml.GetChildAttrib("tvl:Transacted"));
    EXPECT_EQ(-1, text.Find("xmlns"));
    // The attributes stand in their order.
    int r = text.Find("tvl:ReadOnly"), e = text.Find("tvl:Encrypt"), x = text.Find("tvl:Exclusive"),
        t = text.Find("tvl:Transacted");
    EXPECT_TRUE(r >= 0 && r < e && e < x && x < t) << text.GetString();
}

TEST(ConnectionXml, PasswordIsWrittenOnlyWhenAskedFor)
{
    CTvDataSourceConnection c = FullConnection();
    CMarkup xml;
    Children withheld = RootChildren(c.ToXML(0), xml);
    ASSERT_EQ(9u, withheld.size());
    // The element is the sixth of nine and is still there, only empty, so the order of the
    // children does not change.
    EXPECT_EQ(std::make_pair(std::string("tvl:Password"), std::string()), withheld[5]);
    // Searches the raw text for the part before the first special character, since the rest would
    // appear escaped.
    EXPECT_EQ(-1, c.ToXML(0).Find("s3cr"));

    c.m_bSavePassword = TRUE;
    Children saved = RootChildren(c.ToXML(0), xml);
    EXPECT_EQ(std::make_pair(std::string("tvl:Password"), std::string("s3cr<e>t&")), saved[5]);
}

TEST(ConnectionXml, RoundTrip)
{
    CTvDataSourceConnection src = FullConnection();
    src.m_bSavePassword = TRUE;
    CTvDataSourceConnection back;
    ASSERT_TRUE(back.FromXML(src.ToXML(0), 0));
    ExpectSame(src, back, false);
    EXPECT_EQ(TRUE, back.m_bEncrypt);

    // Without the request the password comes back empty; reading takes
    // whatever the document holds.
    src.m_bSavePassword = FALSE;
    CTvDataSourceConnection withheld;
    // An old value shows the difference between an empty element, which empties the member, and a
    // missing one, which would leave it alone.
    withheld.m_strPassword = "old";
    ASSERT_TRUE(withheld.FromXML(src.ToXML(0), 0));
    EXPECT_TRUE(withheld.m_strPassword.IsEmpty());
    EXPECT_EQ(src.m_strUser, withheld.m_strUser);
}

TEST(ConnectionXml, ReadsEitherRootName)
{
    CTvDataSourceConnection c;
    // ToXML writes the root as tvl:Datasource; the spelling tvl:DataSource is read as well.
    ASSERT_TRUE(c.FromXML("<tvl:DataSource><tvl:EngineType>12</tvl:EngineType><tvl:Server>srv</tvl:Server>"
                          "<tvl:Password>pw</tvl:Password></tvl:DataSource>",
                          0));
    EXPECT_EQ(12, c.m_nEngineType);
    EXPECT_EQ(CString("srv"), c.m_strServer);
    EXPECT_EQ(CString("pw"), c.m_strPassword);
}

TEST(ConnectionXml, WithoutRootReadingFails)
{
    // A root without the prefix or with a small d is refused, just like a text that is not XML.
    const char* texts[] = {
        "",
        "<tvl:Connection><tvl:Server>srv</tvl:Server></tvl:Connection>",
        "<Datasource><tvl:Server>srv</tvl:Server></Datasource>",
        "<tvl:datasource><tvl:Server>srv</tvl:Server></tvl:datasource>",
        "garbage",
    };
    for (const char* text : texts) {
        // Starts from a filled connection, so that a failed read that had reset or changed members
        // would be noticed.
        CTvDataSourceConnection c = FullConnection();
        EXPECT_FALSE(c.FromXML(text, 0)) << text;
        ExpectSame(FullConnection(), c);
    }
}

TEST(ConnectionXml, ChildrenAreReadOnlyInTheirOrder)
{
    // Each child is looked for after the one found before it. With Alias
    // written before Server, Server is found and Alias, looked for after it,
    // is not.
    CTvDataSourceConnection c;
    c.m_strAlias = "kept";
    ASSERT_TRUE(c.FromXML("<tvl:Datasource><tvl:Alias>a</tvl:Alias><tvl:Server>srv</tvl:Server>"
                          "<tvl:User>u</tvl:User></tvl:Datasource>",
                          0));
    EXPECT_EQ(CString("srv"), c.m_strServer);
    EXPECT_EQ(CString("u"), c.m_strUser);
    EXPECT_EQ(CString("kept"), c.m_strAlias);

    // Server written last: everything looked for after it is missed.
    CTvDataSourceConnection d;
    ASSERT_TRUE(d.FromXML("<tvl:Datasource><tvl:EngineType>2</tvl:EngineType><tvl:Instance>i</tvl:Instance>"
                          "<tvl:Alias>a</tvl:Alias><tvl:Options tvl:ReadOnly=\"TRUE\"/><tvl:Server>srv</tvl:Server>"
                          "</tvl:Datasource>",
                          0));
    EXPECT_EQ(2, d.m_nEngineType);
    EXPECT_EQ(CString("srv"), d.m_strServer);
    EXPECT_TRUE(d.m_strInstance.IsEmpty());
    EXPECT_TRUE(d.m_strAlias.IsEmpty());
    // Options was missed, so the flags keep their defaults. Had it been found without an Exclusive
    // attribute, m_bExclusive would be FALSE, as the next test shows.
    EXPECT_EQ(FALSE, d.m_bReadOnly);
    EXPECT_EQ(TRUE, d.m_bExclusive);
}

TEST(ConnectionXml, OptionFlagsAreTrueOnlyForTheWordTrue)
{
    struct Case {
        const char* attribute;
        BOOL expected;
    };
    // The word is compared without regard to case but otherwise exactly: a leading space or the
    // number 1 makes it FALSE.
    const Case cases[] = {
        {"tvl:Exclusive=\"TRUE\"", TRUE},
        {"tvl:Exclusive=\"true\"", TRUE},
        {"tvl:Exclusive=\"True\"", TRUE},
        {"tvl:Exclusive=\"1\"", FALSE},
        {"tvl:Exclusive=\"FALSE\"", FALSE},
        {"tvl:Exclusive=\" true\"", FALSE},
        {"", FALSE},  // missing
    };
    for (const Case& c : cases) {
        CString text;
        text.Format("<tvl:Datasource><tvl:Options %s/><tvl:AutoConnection>yes</tvl:AutoConnection>"
                    "</tvl:Datasource>",
                    c.attribute);
        CTvDataSourceConnection conn;
        // Set beforehand, because Options does not name ReadOnly in these cases: once the element
        // is found, a missing attribute writes FALSE over the TRUE.
        conn.m_bReadOnly = TRUE;
        ASSERT_TRUE(conn.FromXML(text, 0)) << c.attribute;
        EXPECT_EQ(c.expected, conn.m_bExclusive) << c.attribute;
        EXPECT_EQ(FALSE, conn.m_bReadOnly) << c.attribute;
        EXPECT_EQ(FALSE, conn.m_bAutoConnection) << c.attribute;
    }
}

TEST(ConnectionXml, MissingChildrenLeaveTheirMembers)
{
    CTvDataSourceConnection c = FullConnection();
    // Options is missing altogether here, so even the 4 and the 8 stay exactly as they were.
    ASSERT_TRUE(c.FromXML("<tvl:Datasource><tvl:User>other</tvl:User></tvl:Datasource>", 0));
    CTvDataSourceConnection expected = FullConnection();
    expected.m_strUser = "other";
    ExpectSame(expected, c);
}

// ---------------------------------------------------------------------------
// Byte arrays
// ---------------------------------------------------------------------------

TEST(ConnectionBytes, LayoutAndPasswordOnRequest)
{
    CTvDataSourceConnection c = FullConnection();
    CTvByteArrayEx ar;
    // Load fills the array from the connection; Store is the call that reads it back.
    ASSERT_TRUE(c.Load(ar));

    // Each read moves pos past the value it took, so the order of the checks is the order in the
    // array.
    int pos = 0;
    long v = 0;
    const long longs[] = {16, 8, 0, 1, 4};  // kind, encrypt, exclusive, read-only, transacted
    for (long expected : longs) {
        ASSERT_TRUE(ar.GetLongAt(pos, v));
        EXPECT_EQ(expected, v);
    }
    // The empty fifth text is the password, withheld because m_bSavePassword is FALSE; its place
    // is kept so that the alias after it is still found.
    const char* texts[] = {"数据库", "db.example.org", "{SQL Server}", "sa", "", "城市"};
    for (const char* expected : texts) {
        CString s;
        ASSERT_TRUE(ar.GetStringAt(pos, s));
        EXPECT_EQ(CString(expected), s);
    }
    // The last number is m_bAutoConnection, and after it the array must end.
    ASSERT_TRUE(ar.GetLongAt(pos, v));
    EXPECT_EQ(0, v);
    EXPECT_EQ(ar.GetSize(), pos);
    // The first value is a 32-bit little-endian integer.
    EXPECT_EQ(16, ar[0]);
    EXPECT_EQ(0, ar[1]);
    EXPECT_EQ(0, ar[3]);

    c.m_bSavePassword = TRUE;
    CTvByteArrayEx saved;
    ASSERT_TRUE(c.Load(saved));
    CTvDataSourceConnection back;
    ASSERT_TRUE(back.Store(saved));
    ExpectSame(c, back);
}

TEST(ConnectionBytes, WithheldPasswordComesBackEmpty)
{
    CTvDataSourceConnection c = FullConnection();
    CTvByteArrayEx ar;
    ASSERT_TRUE(c.Load(ar));
    CTvDataSourceConnection back;
    back.m_strPassword = "old";
    ASSERT_TRUE(back.Store(ar));
    CTvDataSourceConnection expected = c;
    expected.m_strPassword.Empty();
    ExpectSame(expected, back);
}

TEST(ConnectionBytes, DefaultRoundTripAndAppending)
{
    CTvDataSourceConnection c;
    CTvByteArrayEx ar;
    ASSERT_TRUE(c.Load(ar));
    int size = ar.GetSize();
    ASSERT_TRUE(c.Load(ar));  // appends
    EXPECT_EQ(2 * size, ar.GetSize());
    // A filled target, so that every default has to be written over something else. Store reads
    // one connection from the start and accepts the bytes left after it.
    CTvDataSourceConnection back = FullConnection();
    ASSERT_TRUE(back.Store(ar));
    ExpectSame(c, back);
}

TEST(ConnectionBytes, ShortArrayChangesNothing)
{
    CTvDataSourceConnection c = FullConnection();
    c.m_bSavePassword = TRUE;
    CTvByteArrayEx full;
    ASSERT_TRUE(c.Load(full));
    // The cuts leave nothing, part of the first number, exactly the five leading numbers (5 x 4
    // bytes) without a text, and everything but the last byte. In the last case all but the
    // closing number can be read, so Store must have read the whole before it changes a member.
    for (int cut : {0, 3, 20, full.GetSize() - 1}) {
        CTvByteArrayEx ar;
        ar.SetBytes(full.GetData(), cut);
        CTvDataSourceConnection target;
        EXPECT_FALSE(target.Store(ar)) << cut;
        ExpectSame(CTvDataSourceConnection(), target);
    }
}

// ---------------------------------------------------------------------------
// Connect strings
// ---------------------------------------------------------------------------

struct SplitCase {
    const char* what;
    const char* connect;
    const char* login;
    // FALSE does not mean untouched: the members filled before the failing pair keep what was
    // read, and the cases state those values.
    BOOL result;
    const char* server;
    const char* database;
    const char* instance;
    const char* user;
    const char* password;
};

TEST(DataSourceConnection, SplitConnectStr)
{
    // The connect string is worked through first, then the login. A pair is cut at its first value
    // sign, so "Driver=x=y" gives "x=y", and white space around keys and values is dropped. In
    // "server=s;junk;database=d" the server is taken, then junk ends the call, so neither the
    // database nor the user is read.
    const SplitCase cases[] = {
        {"driver, server, database and login", "Driver={SQL Server};server=srv1;database=db1", "uid=sa;pwd=secret",
         TRUE, "srv1", "db1", "{SQL Server}", "sa", "secret"},
        {"any case, any order, closing semicolons, white space",
         " DATABASE = db1 ; Server= srv1;driver=drv;", "UID = sa ; PWD = secret;", TRUE, "srv1", "db1", "drv", "sa",
         "secret"},
        {"provider and unknown connect keys are passed over", "provider=MSDAORA.1;server=srv;Port=5;database=db", "",
         TRUE, "srv", "db", "", "", ""},
        {"other login key fails after the connect string was taken", "server=srv;database=db", "uid=sa;role=admin",
         FALSE, "srv", "db", "", "sa", ""},
        {"login pair without a value sign", "server=srv", "secret;", FALSE, "srv", "", "", "", ""},
        {"connect pair without a value sign ends the call", "server=s;junk;database=d", "uid=u", FALSE, "s", "", "",
         "", ""},
        {"file path", "/data/城市.qdb", "secret", FALSE, "/data/城市.qdb", "", "", "", ""},
        {"file path after pairs", "database=d;C:\\data\\a.qdb", "", FALSE, "C:\\data\\a.qdb", "d", "", "", ""},
        {"nothing at all", "", "", TRUE, "", "", "", "", ""},
        {"value holding a value sign", "Driver=x=y", "pwd=a=b", TRUE, "", "", "x=y", "", "a=b"},
        {"GBK values", "server=服务器;database=数据库", "uid=用户;pwd=口令", TRUE, "服务器", "数据库", "", "用户",
         "口令"},
    };
    for (const SplitCase& c : cases) {
        CTvDataSourceConnection conn;
        EXPECT_EQ(c.result, conn.SplitConnectStr(c.connect, c.login)) << c.what;
        EXPECT_EQ(CString(c.server), conn.m_strServer) << c.what;
        EXPECT_EQ(CString(c.database), conn.m_strDatabase) << c.what;
        EXPECT_EQ(CString(c.instance), conn.m_strInstance) << c.what;
        EXPECT_EQ(CString(c.user), conn.m_strUser) << c.what;
        EXPECT_EQ(CString(c.password), conn.m_strPassword) << c.what;
    }
}

TEST(DataSourceConnection, FilePathLeavesThePasswordAsItWas)
{
    CTvDataSourceConnection conn;
    conn.m_strPassword = "kept";
    // A file path goes to m_strServer and ends the call with FALSE before the login is looked at,
    // so a user and password given there have no effect.
    EXPECT_FALSE(conn.SplitConnectStr("/data/a.qdb", "uid=sa;pwd=secret"));
    EXPECT_EQ(CString("/data/a.qdb"), conn.m_strServer);
    EXPECT_EQ(CString("kept"), conn.m_strPassword);
    EXPECT_TRUE(conn.m_strUser.IsEmpty());
}

TEST(DataSourceConnection, ImportDoesNothing)
{
    CTvDataSourceConnection conn;
    conn.m_strServer = "s";
    EXPECT_FALSE(conn.Import("anything"));
    EXPECT_EQ(CString("s"), conn.m_strServer);
}

}  // namespace
