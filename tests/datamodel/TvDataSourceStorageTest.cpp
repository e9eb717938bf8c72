/*
 * Pins down the engine numbers and defaults of CTvDataSourceStorage, the lookup between engine
 * numbers and names in namespace tv, and what a copy carries over. The first test ties the
 * enumerators to literal numbers; the lookup test then works with bare numbers, so the two have to
 * be changed together. The copy test expects the same result from the copy constructor and from
 * assignment, except for m_pReserved, which neither takes from the source.
 */
#include "datamodel/TvDataSourceStorage.h"

#include <gtest/gtest.h>

namespace {

TEST(DataSourceStorage, EngineKindNumbers)
{
    EXPECT_EQ(0, CTvDataSourceStorage::ekQDB);
    EXPECT_EQ(2, CTvDataSourceStorage::ekMsSql);
    EXPECT_EQ(4, CTvDataSourceStorage::ekLayerGate);
    EXPECT_EQ(5, CTvDataSourceStorage::ekImagePlugin);
    EXPECT_EQ(8, CTvDataSourceStorage::ekDgnFile);
    EXPECT_EQ(9, CTvDataSourceStorage::ekDwgFile);
    EXPECT_EQ(10, CTvDataSourceStorage::ekOraGeo);
    EXPECT_EQ(12, CTvDataSourceStorage::ekOraStore);
    EXPECT_EQ(14, CTvDataSourceStorage::ekQDBEx);
    EXPECT_EQ(15, CTvDataSourceStorage::ekSybStore);
    EXPECT_EQ(16, CTvDataSourceStorage::ekMsSqlStore);
    EXPECT_EQ(17, CTvDataSourceStorage::ekDmStore);
    EXPECT_EQ(18, CTvDataSourceStorage::ekDb2Store);
    EXPECT_EQ(19, CTvDataSourceStorage::ekOtherDbStore);
    EXPECT_EQ(20, CTvDataSourceStorage::ekOtherCadFile);
    EXPECT_EQ(23, CTvDataSourceStorage::ekOtherDb);
}

struct KindCase {
    long kind;
    const char* name;
    bool serverKind;
};

TEST(DataSourceStorage, EngineKindNamesAndServerKinds)
{
    // Name and server flag are independent: 19 has an empty name and still counts as a server
    // kind, while 5, 20 and 23 have neither. Numbers without an enumerator check above, such as 1,
    // -1 and 100, must give an empty string, not null, and false.
    const KindCase cases[] = {
        {0, "QDB", false},         {2, "MsSql", true},       {4, "LayerGate", true},
        {5, "", false},            {8, "DgnFile", false},    {9, "DwgFile", false},
        {10, "OraGeo", true},      {12, "OraStore", true},   {14, "QDBEx", false},
        {15, "SybStore", true},    {16, "MsSqlStore", true}, {17, "DmStore", true},
        {18, "Db2Store", true},    {19, "", true},           {20, "", false},
        {23, "", false},           {1, "", false},           {-1, "", false},
        {100, "", false},
    };
    for (const KindCase& c : cases) {
        EXPECT_STREQ(c.name, tv::EngineKindName(c.kind)) << c.kind;
        EXPECT_EQ(c.serverKind, tv::IsServerKind(c.kind)) << c.kind;
        // Several kinds share the empty name, so it cannot be turned back into one number; the
        // lookup answers -1 for it, as checked below.
        if (*c.name) {
            EXPECT_EQ(c.kind, tv::EngineKindFromName(c.name)) << c.name;
        }
    }
    // The lookup by name ignores case and returns -1 for an unknown name. The enumerator's "ek"
    // prefix is not part of the name.
    EXPECT_EQ(2, tv::EngineKindFromName("mssql"));
    EXPECT_EQ(14, tv::EngineKindFromName("QDBEX"));
    EXPECT_EQ(-1, tv::EngineKindFromName("Access"));
    EXPECT_EQ(-1, tv::EngineKindFromName(""));
    EXPECT_EQ(-1, tv::EngineKindFromName("ekQDB"));
}

TEST(DataSourceStorage, Defaults)
{
    CTvDataSourceStorage s;
    EXPECT_EQ(CTvDataSourceStorage::ekQDB, s.m_nEngineType);
    EXPECT_EQ(0u, s.m_nOptions);
    EXPECT_TRUE(s.m_strConnect.IsEmpty());
    EXPECT_TRUE(s.m_strAlias.IsEmpty());
    EXPECT_TRUE(s.m_strName.IsEmpty());
    EXPECT_EQ(nullptr, s.m_pReserved);
    EXPECT_EQ(FALSE, s.m_bAutoConnection);
    // The storage and its nested connection each have their own m_bAutoConnection, with opposite
    // defaults.
    EXPECT_EQ(TRUE, s.m_connection.m_bAutoConnection);
}

TEST(DataSourceStorage, CopiesEverythingButTheReservedValue)
{
    int marker = 0;
    CTvDataSourceStorage src;
    src.m_nEngineType = CTvDataSourceStorage::ekOraStore;
    src.m_nOptions = 6;
    src.m_strConnect = "connect";
    src.m_strAlias = "alias";
    src.m_strName = "/data/a.qdb";
    src.m_pReserved = &marker;
    src.m_connection.m_strServer = "srv";
    src.m_bAutoConnection = TRUE;

    CTvDataSourceStorage copy(src);
    EXPECT_EQ(nullptr, copy.m_pReserved);

    int other = 0;
    CTvDataSourceStorage assigned;
    assigned.m_pReserved = &other;
    assigned = src;
    // Assignment leaves the target's own pointer in place: it is still &other, neither &marker nor
    // null. The copy constructor has no earlier value to keep and starts from null.
    EXPECT_EQ(&other, assigned.m_pReserved);

    for (const CTvDataSourceStorage* s : {&copy, &assigned}) {
        EXPECT_EQ(CTvDataSourceStorage::ekOraStore, s->m_nEngineType);
        EXPECT_EQ(6u, s->m_nOptions);
        EXPECT_EQ(CString("connect"), s->m_strConnect);
        EXPECT_EQ(CString("alias"), s->m_strAlias);
        EXPECT_EQ(CString("/data/a.qdb"), s->m_strName);
        EXPECT_EQ(CString("srv"), s->m_connection.m_strServer);
        EXPECT_EQ(TRUE, s->m_bAutoConnection);
    }
}

}  // namespace
