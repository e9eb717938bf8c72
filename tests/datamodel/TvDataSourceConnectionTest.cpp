#include "datamodel/TvDataSourceConnection.h"
#include "support/TvTestSupport.h"

#include <gtest/gtest.h>

namespace {

// ---------------------------------------------------------------------------
// Connect strings
// ---------------------------------------------------------------------------

struct SplitCase {
    const char* what;
    const char* connect;
    const char* login;
    BOOL result;
    const char* server;
    const char* database;
    const char* instance;
    const char* user;
    const char* password;
};

TEST(DataSourceConnection, SplitConnectStr)
{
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
