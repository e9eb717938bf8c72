// A data source's connection as XML, in the current and the older layout,
// reopened through the reference engine; and the names of engine kinds.
#include "support/TvTestEngine.h"
#include "support/TvTestSupport.h"

#include <filesystem>

namespace {

// Any version above kOlder would do here, because ToXML and FromXML use the number to choose
// between two layouts.
const int kCurrent = 20050101;
// The highest version that still selects the older layout, so tests that pass it check the
// boundary value itself.
const int kOlder = 20020128;

// A workspace folder with a data source file in a sub-folder.
class XmlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
        // pointer to a literal.
        char t[] = "/tmp/tvxmlXXXXXX";
        m_root = mkdtemp(t);
        std::filesystem::create_directories(m_root + "/ws/data");
        // This folder gets no data sub-folder, so a stored "data/a.tvdb" resolved from here names
        // a file that does not exist.
        std::filesystem::create_directories(m_root + "/other");
        path = (m_root + "/ws/data/a.tvdb").c_str();
        // The project file itself is not created; the tests use its path as the base for relative
        // names.
        workspace = (m_root + "/ws/project.xml").c_str();
        // src is local to SetUp, so the tests reach the file through objects of their own. Its one
        // dataset, "A", is the count of 1 they expect after a successful read.
        CTvSqliteDataSource src;
        ASSERT_TRUE(src.Create(path, 0, CString()));
        ASSERT_NE(src.CreateDatasetVector("A", CElemDatasetInfo::Point, 0, CRect2D()), nullptr);
    }
    // Runs after the test body has returned, when the data sources declared there have already
    // been destroyed and no longer use the folder.
    void TearDown() override { std::filesystem::remove_all(m_root); }

    CString Other() const { return (m_root + "/other/project.xml").c_str(); }

    std::string m_root;
    CString path;
    CString workspace;
};

// Find gives a zero-based position and a negative value for no match, so 0, a match at the very
// start, has to count as found.
bool Contains(const CString& text, const char* part) { return text.Find(part) >= 0; }

TEST(EngineNames, KindsAndNames)
{
    // An empty name marks a kind that must convert to an empty string. The gaps inside the range
    // (1, 5) are listed beside values outside it (-1, 99), so adding a kind means moving its row
    // from one group to the other.
    struct Case {
        int kind;
        const char* name;
    } cases[] = {{0, "QDB"},          {2, "MsSql"},       {4, "LayerGate"}, {8, "DgnFile"},   {9, "DwgFile"},
                 {10, "OraGeo"},      {12, "OraStore"},   {14, "QDBEx"},    {15, "SybStore"}, {16, "MsSqlStore"},
                 {17, "DmStore"},     {18, "Db2Store"},   {1, ""},          {5, ""},          {19, ""},
                 {20, ""},            {23, ""},           {-1, ""},         {99, ""}};
    for (const Case& c : cases) {
        EXPECT_EQ(CTvDataSource::EngineTypeConvert(c.kind), CString(c.name)) << c.kind;
        // The enum name is the plain name with "ek" in front, so 0 gives "ekQDB". A kind without a
        // name must give an empty string and not a bare "ek".
        EXPECT_EQ(CTvDataSource::GetEngineEnumName(static_cast<CTvDataSourceStorage::Type>(c.kind)),
                  *c.name ? "ek" + CString(c.name) : CString())
            << c.kind;
        // The way back is tested for named kinds alone: an empty name converts to -1, which could
        // not return a kind such as 1 or 5.
        if (*c.name) {
            // Lower case shows that the lookup ignores case: "mssql" still gives 2.
            CString lower = c.name;
            lower.MakeLower();
            EXPECT_EQ(CTvDataSource::EngineTypeConvert(lower), c.kind) << c.name;
        }
    }
    EXPECT_EQ(CTvDataSource::EngineTypeConvert(CString("Nope")), -1);
    EXPECT_EQ(CTvDataSource::EngineTypeConvert(CString("")), -1);
    // The prefixed form is output of GetEngineEnumName and is not accepted as input here.
    EXPECT_EQ(CTvDataSource::EngineTypeConvert(CString("ekQDB")), -1);
}

TEST_F(XmlTest, CurrentLayoutStoresFilePathsRelativeToTheWorkspace)
{
    CTvSqliteDataSource src;
    // The options are a bit sum: 2 for exclusive and 4 for transacted make 6, which must survive
    // the trip through the XML.
    ASSERT_TRUE(src.Open(path, 6UL, CString()));
    src.SetAlias("数据");
    const CString xml = src.ToXML(workspace, kCurrent);
    EXPECT_TRUE(Contains(xml, "<tvl:Server>data/a.tvdb</tvl:Server>")) << xml.GetString();
    EXPECT_EQ(src.GetDatasourceConnection()->m_strServer, path);  // the data source keeps its path

    // Read against the same workspace: the data source opens.
    CTvSqliteDataSource back;
    // Automatic connection is left at its default, so FromXML goes on to open the file it has
    // resolved. The test has not closed src, so this open must succeed beside it.
    ASSERT_TRUE(back.FromXML(xml, workspace, kCurrent));
    EXPECT_EQ(back.IsOpen(), 1);
    EXPECT_EQ(back.GetName(), path);
    EXPECT_EQ(back.GetAlias(), CString("数据"));
    EXPECT_EQ(back.GetOpenOptions(), 6u);
    EXPECT_EQ(back.GetDatasetCount(), 1);

    // Against another workspace the path resolves there, where there is no
    // file: the open fails, and so does the reader.
    tvtest::ErrorCapture errors;
    // A fresh object, so that nothing left from the successful read can hide what a failed one
    // leaves behind.
    CTvSqliteDataSource elsewhere;
    EXPECT_FALSE(elsewhere.FromXML(xml, Other(), kCurrent));
    EXPECT_EQ(elsewhere.IsOpen(), 0);
    // The alias in the XML is not taken over when the open fails, but the resolved server path
    // does stay in the connection, as the next check shows.
    EXPECT_EQ(elsewhere.GetAlias(), CString());
    EXPECT_EQ(elsewhere.GetDatasourceConnection()->m_strServer, CString((m_root + "/other/data/a.tvdb").c_str()));
    EXPECT_TRUE(errors.Has(13105));

    // Versions up to 20020128 take the older layout.
    EXPECT_TRUE(Contains(src.ToXML(workspace, kOlder), "<tvl:DataSourceConnection>"));
}

TEST_F(XmlTest, CurrentLayoutWithoutAutoConnectionOnlyRecords)
{
    // The connection is filled by hand and never opened, so the test needs no server.
    CTvSqliteDataSource src(CTvDataSourceStorage::ekMsSql);
    CTvDataSourceConnection c;
    c.m_nEngineType = CTvDataSourceStorage::ekMsSql;
    c.m_strServer = "sqlhost\\inst";
    c.m_strDatabase = "gis";
    c.m_bExclusive = TRUE;
    c.m_bTransacted = TRUE;
    c.m_strAlias = "remote";
    src.SetDatasourceConnection(&c);
    const CString xml = src.ToXML(workspace, kCurrent);
    EXPECT_TRUE(Contains(xml, "<tvl:Server>sqlhost\\inst</tvl:Server>"));  // kind 2: unchanged

    CTvSqliteDataSource back(CTvDataSourceStorage::ekMsSql);
    // With automatic connection off, FromXML succeeds once the values are recorded; otherwise it
    // would go on to open the server.
    back.SetAutoConnection(0);
    // Reading against the other workspace shows that a server name is not resolved against any
    // folder.
    ASSERT_TRUE(back.FromXML(xml, Other(), kCurrent));
    EXPECT_EQ(back.IsOpen(), 0);
    EXPECT_EQ(back.GetName(), CString("sqlhost\\inst"));
    // Exclusive (2) plus transacted (4); read-only adds nothing.
    EXPECT_EQ(back.GetOpenOptions(), 6u);
    EXPECT_EQ(back.GetAlias(), CString("remote"));
    EXPECT_EQ(back.GetDatasourceConnection()->m_strDatabase, CString("gis"));

    // A missing attribute reads as FALSE in the current layout.
    const CString noExclusive =
        "<tvl:Datasource><tvl:EngineType>2</tvl:EngineType><tvl:Server>s</tvl:Server>"
        "<tvl:Options tvl:ReadOnly=\"FALSE\" tvl:Transacted=\"TRUE\" /></tvl:Datasource>";
    // back still holds 6 from the read before, so a result of 4 also proves that the old bits are
    // replaced and not merged.
    ASSERT_TRUE(back.FromXML(noExclusive, Other(), kCurrent));
    EXPECT_EQ(back.GetOpenOptions(), 4u);
    EXPECT_EQ(back.GetDatasourceConnection()->m_bExclusive, FALSE);
}

TEST_F(XmlTest, OlderLayoutRoundTrip)
{
    CTvSqliteDataSource src;
    // The call asks for transacted alone, 4. The password adds the encrypted bit, 8.
    ASSERT_TRUE(src.Open(path, 4UL, CString("secret")));
    src.SetAlias("old");
    CString xml = src.ToXMLV3(workspace);
    EXPECT_TRUE(Contains(xml, "<tvl:DataSourceName>data/a.tvdb</tvl:DataSourceName>")) << xml.GetString();
    EXPECT_TRUE(Contains(xml, "<tvl:EngineType>ekQDB</tvl:EngineType>"));
    // This layout writes its flags as 1 and 0, where the current one is read with TRUE and FALSE.
    EXPECT_TRUE(Contains(xml, "tvl:Transacted=\"1\""));
    EXPECT_TRUE(Contains(xml, "tvl:ReadOnly=\"0\""));
    EXPECT_TRUE(Contains(xml, "tvl:Encrypt=\"1\""));  // opened with a password
    // The password is written only when the caller asks for it.
    EXPECT_FALSE(Contains(xml, "secret"));
    // The pointer leads to the live connection, so the flag takes effect in the next ToXMLV3 call.
    src.GetDatasourceConnection()->m_bSavePassword = TRUE;
    EXPECT_TRUE(Contains(src.ToXMLV3(workspace), "<tvl:Password>secret</tvl:Password>"));
    src.GetDatasourceConnection()->m_bSavePassword = FALSE;

    CTvSqliteDataSource back;
    // xml was taken while the password was withheld, so back opens the file without one.
    ASSERT_TRUE(back.FromXMLV3(xml, workspace));
    EXPECT_EQ(back.IsOpen(), 1);
    EXPECT_EQ(back.GetName(), path);
    EXPECT_EQ(back.GetAlias(), CString("old"));
    // 4 + 8 = 12; the read-only (1) and exclusive (2) bits stay clear.
    EXPECT_EQ(back.GetOpenOptions(), 12u);  // transacted, and encrypted as the password said

    tvtest::ErrorCapture errors;
    CTvSqliteDataSource elsewhere;
    EXPECT_FALSE(elsewhere.FromXMLV3(xml, Other()));  // the automatic open fails
    EXPECT_EQ(elsewhere.GetAlias(), CString());
    CTvSqliteDataSource viaVersion;
    // Given kOlder, the general reader must take the same path as FromXMLV3 and fail with it.
    EXPECT_FALSE(viaVersion.FromXML(xml, Other(), kOlder));
}

TEST_F(XmlTest, OlderLayoutReader)
{
    CTvSqliteDataSource src;
    // The files named below do not exist, so the reader may record them but must not try to open
    // them.
    src.SetAutoConnection(0);
    // A missing attribute sets its bit in the older layout.
    ASSERT_TRUE(src.FromXMLV3("<tvl:DataSource><tvl:DataSourceConnection>"
                              "<tvl:DataSourceName>x.tvdb</tvl:DataSourceName><tvl:Alias>al</tvl:Alias>"
                              "<tvl:Options tvl:ReadOnly=\"0\" tvl:Encrypt=\"0\" tvl:Exclusive=\"0\" />"
                              "</tvl:DataSourceConnection></tvl:DataSource>",
                              workspace));
    // Three attributes are given as 0 and Transacted is absent, so its bit, 4, is the one left
    // set.
    EXPECT_EQ(src.GetOpenOptions(), 4u);
    EXPECT_EQ(src.GetName(), CString((m_root + "/ws/x.tvdb").c_str()));
    EXPECT_EQ(src.GetAlias(), CString("al"));

    // The name of the outer element does not matter, nor does the order of alias and name.
    ASSERT_TRUE(src.FromXMLV3("<any><tvl:DataSourceConnection><tvl:Alias>b</tvl:Alias>"
                              "<tvl:DataSourceName>y.tvdb</tvl:DataSourceName><tvl:Options />"
                              "</tvl:DataSourceConnection></any>",
                              workspace));
    // With no attributes at all the four bits are set: 1 + 2 + 4 + 8 = 15.
    EXPECT_EQ(src.GetOpenOptions(), 15u);
    EXPECT_EQ(src.GetAlias(), CString("b"));

    // The name and the alias are both required, and each of these two texts lacks one of them. The
    // absent Options element is not the cause, since the server text further down has none either
    // and is accepted.
    EXPECT_FALSE(src.FromXMLV3("<x><tvl:DataSourceConnection><tvl:Alias>b</tvl:Alias>"
                               "</tvl:DataSourceConnection></x>",
                               workspace));
    EXPECT_FALSE(src.FromXMLV3("<x><tvl:DataSourceConnection><tvl:DataSourceName>y</tvl:DataSourceName>"
                               "</tvl:DataSourceConnection></x>",
                               workspace));
    EXPECT_FALSE(src.FromXMLV3("not xml", workspace));

    // A server kind keeps its name as it stands.
    CTvSqliteDataSource server(CTvDataSourceStorage::ekOraStore);
    server.SetAutoConnection(0);
    ASSERT_TRUE(server.FromXMLV3("<r><tvl:DataSourceConnection><tvl:DataSourceName>orcl</tvl:DataSourceName>"
                                 "<tvl:Alias>o</tvl:Alias></tvl:DataSourceConnection></r>",
                                 workspace));
    EXPECT_EQ(server.GetName(), CString("orcl"));
}

TEST_F(XmlTest, OlderLayoutOfAnOracleStore)
{
    // The kind comes from the constructor; c sets none, yet the XML must name ekOraStore.
    CTvSqliteDataSource src(CTvDataSourceStorage::ekOraStore);
    CTvDataSourceConnection c;
    c.m_strServer = "orahost";
    c.m_strDatabase = "gisdb";
    src.SetDatasourceConnection(&c);
    // User and password are set on the data source itself, not through c.
    src.m_strUser = "scott";
    src.m_strPassword = "tiger";
    CString xml = src.ToXMLV3(workspace);
    // For this kind the name element holds a connection string built from server and database, not
    // a path.
    EXPECT_TRUE(Contains(xml, "<tvl:DataSourceName>Provider =MSDAORA.1;SERVER = orahost;Database = gisdb;"
                              "</tvl:DataSourceName>"))
        << xml.GetString();
    // The password element also carries the user, so it is written even when the password is
    // withheld; the part after "PWD = " then stays blank.
    EXPECT_TRUE(Contains(xml, "<tvl:Password>UID = scott;PWD = </tvl:Password>"));
    EXPECT_TRUE(Contains(xml, "<tvl:EngineType>ekOraStore</tvl:EngineType>"));
    src.GetDatasourceConnection()->m_bSavePassword = TRUE;
    xml = src.ToXMLV3(workspace);
    EXPECT_TRUE(Contains(xml, "<tvl:Password>UID = scott;PWD = tiger</tvl:Password>"));
}

TEST_F(XmlTest, AnEmptyNameIsLeftOut)
{
    // Never opened and given no connection, so there is no name to write. FromXMLV3 refuses a text
    // without a name, so this output cannot be read back.
    CTvSqliteDataSource src;
    const CString xml = src.ToXMLV3(workspace);
    EXPECT_FALSE(Contains(xml, "DataSourceName"));
    EXPECT_TRUE(Contains(xml, "tvl:Encrypt=\"0\""));
    EXPECT_TRUE(Contains(xml, "<tvl:EngineType>ekQDB</tvl:EngineType>"));
}

}  // namespace
