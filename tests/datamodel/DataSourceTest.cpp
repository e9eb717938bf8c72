// The data source base, driven through the reference engine: open options
// and flags, engine predicates, the dataset list, units, the modified state,
// the open and flush paths and the base answers.
#include "support/TvTestEngine.h"
#include "support/TvTestSupport.h"

#include "tvproj/TvPJCoordSys.h"

#include <filesystem>
#include <memory>

using tvtest::TestEngine;

namespace {

// Bit 1 is read-only, 2 exclusive, 4 transacted. Read-only clears 2 and 4, so 7 is stored as 1.
// With none of the three set, 2 is added, so 8 becomes 10. Bit 8 is kept beside the others (15
// becomes 9), and 16 is dropped, which leaves 0 and so gives 2.
TEST(DataSource, SetOpenOptionsNormalises)
{
    struct Case {
        unsigned long in, stored;
        // The predicates answer with the bit itself, not with 1: IsExclusive gives 2 and
        // IsTransacted gives 4.
        int readOnly, exclusive, transacted;
    } cases[] = {
        {0, 2, 0, 2, 0},  {1, 1, 1, 0, 0},  {2, 2, 0, 2, 0},   {3, 1, 1, 0, 0},   {4, 4, 0, 0, 4},
        {5, 1, 1, 0, 0},  {6, 6, 0, 2, 4},  {7, 1, 1, 0, 0},   {8, 10, 0, 2, 0},  {9, 9, 1, 0, 0},
        {12, 12, 0, 0, 4}, {14, 14, 0, 2, 4}, {15, 9, 1, 0, 0}, {16, 2, 0, 2, 0},
    };
    // One object serves all cases, so each call has to replace the former options completely: the
    // 8 stored for input 15 must be gone again for input 16.
    CTvSqliteDataSource src;
    for (const Case& c : cases) {
        src.SetOpenOptions(c.in);
        EXPECT_EQ(src.GetOpenOptions(), c.stored) << c.in;
        EXPECT_EQ(src.IsReadOnly(), c.readOnly) << c.in;
        EXPECT_EQ(src.IsExclusive(), c.exclusive) << c.in;
        EXPECT_EQ(src.IsTransacted(), c.transacted) << c.in;
    }
}

// All bits asked for must be set: options 4 have only part of 6 and give 0, while 14 contains 6
// and gives 1. Flags of 0 ask for nothing, so the answer is 1.
TEST(DataSource, HasFlagNeedsEveryBit)
{
    CTvSqliteDataSource src;
    struct Case {
        unsigned long options, flags;
        int result;
    } cases[] = {{6, 6, 1}, {4, 6, 0}, {2, 6, 0}, {14, 6, 1}, {10, 8, 1}, {2, 0, 1}, {1, 2, 0}};
    for (const Case& c : cases) {
        src.SetOpenOptions(c.options);
        EXPECT_EQ(src.HasFlag(c.flags), c.result) << c.options << " " << c.flags;
    }
}

// The three answers are nested: a spatial database kind is also a database engine, and a database
// engine is also a database type. Kinds 19 and 23 are a database type only; 2 and 12 stop at
// engine.
TEST(DataSource, EnginePredicatesByKind)
{
    struct Case {
        int kind;
        int databaseType, databaseEngine, spatialDb;
    } cases[] = {
        {0, 0, 0, 0},  {2, 1, 1, 0},  {4, 1, 1, 1},  {5, 0, 0, 0},  {8, 0, 0, 0},  {9, 0, 0, 0},
        {10, 1, 1, 1}, {12, 1, 1, 0}, {14, 0, 0, 0}, {15, 1, 1, 1}, {16, 1, 1, 1}, {17, 1, 1, 1},
        {18, 1, 1, 1}, {19, 1, 0, 0}, {20, 0, 0, 0}, {23, 1, 0, 0}, {1, 0, 0, 0},  {24, 0, 0, 0},
    };
    for (const Case& c : cases) {
        CTvSqliteDataSource src(static_cast<CTvDataSourceStorage::Type>(c.kind));
        EXPECT_EQ(src.GetEngineType(), c.kind);
        EXPECT_EQ(src.IsDatabaseType(), c.databaseType) << c.kind;
        EXPECT_EQ(src.IsDatabaseEngine(), c.databaseEngine) << c.kind;
        EXPECT_EQ(src.IsTvSpatialDbEng(), c.spatialDb) << c.kind;
    }
}

TEST(DataSource, OpenFillsTheConnectionAndLeavesTheOptionsToTheEngine)
{
    CTvSqliteDataSource src;
    src.SetOpenOptions(4);
    // The failure separates the two steps: the connection is filled before the engine opens, while
    // the stored options change only if the engine gets to set them.
    tvtest::FailOperation(src, "Open");  // the engine opens nothing
    EXPECT_FALSE(src.Open(CString("/no/such/file.tvdb"), 7UL, CString("pw")));
    EXPECT_EQ(src.GetOpenOptions(), 4u);
    // The pointer is fetched once and read again after the later Open and Create, so both must
    // fill this same connection object and not put another in its place.
    const CTvDataSourceConnection* c = src.GetDatasourceConnection();
    // The connection takes the bits of 7 as they were passed. Normalised options would have kept
    // only read-only, with exclusive and transacted at 0.
    EXPECT_EQ(c->m_bReadOnly, 1);
    EXPECT_EQ(c->m_bExclusive, 2);
    EXPECT_EQ(c->m_bTransacted, 4);
    EXPECT_EQ(c->m_bEncrypt, 0);
    EXPECT_EQ(c->m_strServer, CString("/no/such/file.tvdb"));
    EXPECT_EQ(c->m_nEngineType, 0);

    // The four flags are read-only, exclusive, transacted and encrypt, in that order.
    EXPECT_FALSE(src.Open(CString("x"), FALSE, TRUE, FALSE, TRUE, CString()));
    EXPECT_EQ(c->m_bReadOnly, 0);
    EXPECT_NE(c->m_bExclusive, 0);
    EXPECT_EQ(c->m_bTransacted, 0);
    EXPECT_NE(c->m_bEncrypt, 0);

    // Create fills the connection the same way.
    tvtest::ClearFailures(src);
    ASSERT_TRUE(src.Create(":memory:", 6, CString()));
    EXPECT_EQ(c->m_bTransacted, 4);
    EXPECT_EQ(src.GetOpenOptions(), 6u);  // the engine stores them
}

TEST(DataSource, ConnectOpensByTheStoredNameAndOptions)
{
    // mkdtemp writes the generated name over the X characters, so the template must be a writable
    // array.
    char t[] = "/tmp/tvdsXXXXXX";
    const std::string dir = mkdtemp(t);
    const CString path = (dir + "/c.tvdb").c_str();
    {
        // The inner scope destroys the creating data source before the file is opened again.
        CTvSqliteDataSource src;
        ASSERT_TRUE(src.Create(path, 0, CString()));
        src.CreateDatasetVector("A", CElemDatasetInfo::Point, 0, CRect2D());
    }
    CTvSqliteDataSource src;
    ASSERT_TRUE(src.Open(path, 1UL, CString()));
    src.Close();
    EXPECT_EQ(src.IsOpen(), 0);
    // Connect takes no arguments, so the name and options must survive Close. Read-only proves the
    // options did, since the default options 0 would be stored as 2.
    ASSERT_TRUE(src.Connect());
    EXPECT_EQ(src.IsReadOnly(), 1);
    EXPECT_EQ(src.GetDatasetCount(), 1);
    src.Close();
    std::filesystem::remove_all(dir);
}

TEST(DataSource, DatasetLookups)
{
    TestEngine engine;
    EXPECT_EQ(engine->GetDatasetCount(), 5);
    EXPECT_EQ(engine->GetDataset("pOiNtS"), engine.points);
    EXPECT_EQ(engine->GetDataset("Nope"), nullptr);
    EXPECT_EQ(engine->GetDatasetAt(0), engine.points);
    EXPECT_EQ(engine->GetDatasetAt(4), engine.table);
    EXPECT_EQ(engine->GetDatasetAt(-1), nullptr);
    EXPECT_EQ(engine->GetDatasetAt(5), nullptr);
    EXPECT_EQ(engine->HaveDataset("LINES"), 1);
    // The node dataset belongs to its network and is not in the data source's own list, so neither
    // its name nor its pointer is found.
    EXPECT_EQ(engine->HaveDataset("Network_Node"), 0);
    EXPECT_EQ(engine->ValidateDataset(engine.regions), 1);
    EXPECT_EQ(engine->ValidateDataset(engine.network->GetNodeDataset()), 0);
    EXPECT_EQ(engine->ValidateDataset(nullptr), 0);
    // A second engine set up the same way shows that a dataset counts only in the data source that
    // holds it.
    TestEngine other;
    EXPECT_EQ(engine->ValidateDataset(other.points), 0);
}

TEST(DataSource, SetCoordinateUnitByKindOfSystem)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    ASSERT_EQ(engine->m_coordSys.GetType(), 0);  // planar
    // A known unit, set past the setter, shows that -1 and 0 are ignored and do not reset it.
    engine->m_info.SetCoordinateUnit(5);
    engine->SetCoordinateUnit(-1);
    EXPECT_EQ(engine->GetCoordinateUnit(), 5);
    engine->SetCoordinateUnit(0);
    EXPECT_EQ(engine->GetCoordinateUnit(), 5);
    engine->SetCoordinateUnit(3);
    EXPECT_EQ(engine->GetCoordinateUnit(), 3);
    EXPECT_EQ(engine->m_coordSys.GetUnits(), 3);

    CTvPJCoordSys geographic;
    ASSERT_TRUE(geographic.SetEarth(CTvPJGeoCoordSys(), 0));
    engine->SetProjection(geographic);
    EXPECT_EQ(engine->GetCoordinateSystem(), 1);
    // For a geographic system the unit passed is not taken: 3 leaves the data source's unit at 0
    // and the system geographic.
    engine->SetCoordinateUnit(3);
    EXPECT_EQ(engine->GetCoordinateUnit(), 0);
    EXPECT_EQ(engine->m_coordSys.GetType(), 1);
    CTvPJCoordSys copy;
    engine->GetProjection(copy);
    EXPECT_EQ(copy.GetType(), 1);
}

TEST(DataSource, SetProjectionKeepsTheProjectionRecordOfMiddleVersions)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CTvPJCoordSys geographic;
    ASSERT_TRUE(geographic.SetEarth(CTvPJGeoCoordSys(), 0));
    // The data version decides whether SetProjection also writes m_projInfo: at 1500 it keeps type
    // 0, at 2001 it takes type 1. The exact limits are not tested here.
    engine->SetDataVersion(1500);
    engine->SetProjection(geographic);
    EXPECT_EQ(engine->m_projInfo.GetCoordSys().GetType(), 0);  // unchanged
    engine->SetDataVersion(2001);
    engine->SetProjection(geographic);
    EXPECT_EQ(engine->m_projInfo.GetCoordSys().GetType(), 1);
}

TEST(DataSource, ModifiedStateCoversTheDatasets)
{
    TestEngine engine;
    // Saving first gives a clean start, so that a later modified state can come only from the flag
    // set here.
    engine->SaveInfo();
    EXPECT_EQ(engine->IsModified(), 0);
    engine.lines->SetModifiedFlag(1);
    EXPECT_EQ(engine->IsModified(), 1);
    // Clearing goes down to the datasets, but setting does not: the flag set on the data source
    // below leaves the lines unmodified.
    engine->SetModifiedFlag(0);
    EXPECT_EQ(engine->IsModified(), 0);
    EXPECT_EQ(engine.lines->IsModified(), 0);
    engine->SetModifiedFlag(1);
    EXPECT_EQ(engine->IsModified(), 1);
    EXPECT_EQ(engine.lines->IsModified(), 0);
    engine->SetModifiedFlag(0);
    engine->SetGrouped(1);
    EXPECT_EQ(engine->GetGrouped(), 1);
    EXPECT_EQ(engine->IsModified(), 1);
}

TEST(DataSource, FlushSavesTheDataSourceOrOneDataset)
{
    TestEngine engine;
    engine.points->SetToleranceGrain(2.0);
    EXPECT_EQ(engine->Flush(""), 1);
    // IsModified also covers the datasets, so 0 shows that the changed points were saved too.
    EXPECT_EQ(engine->IsModified(), 0);
    EXPECT_EQ(engine->Flush("Nope"), 0);
    engine.lines->SetToleranceGrain(2.0);
    EXPECT_EQ(engine->Flush("LINES"), 1);
    EXPECT_EQ(engine.lines->IsModified(), 0);
    // The lines are unmodified at this point, so the 0 below also shows that flushing a named
    // dataset saves it regardless of its flag.
    engine.FailOperation("SaveDatasetInfo", 1);
    EXPECT_EQ(engine->Flush("Lines"), 0);
}

TEST(DataSource, NamesAliasAndConnection)
{
    TestEngine engine;
    engine->SetAlias("别名");
    EXPECT_EQ(engine->GetAlias(), CString("别名"));
    EXPECT_EQ(engine->GetDatasourceConnection()->m_strAlias, CString("别名"));
    EXPECT_EQ(engine->GetName(), CString(":memory:"));
    engine->SetAutoConnection(0);
    EXPECT_EQ(engine->GetAutoConnection(), 0);
    EXPECT_EQ(engine->m_bAutoConnection, 0);
    CTvDataSourceConnection c;
    c.m_strServer = "srv";
    c.m_strPassword = "secret";
    engine->SetDatasourceConnection(&c);
    EXPECT_EQ(engine->GetPassword(), CString("secret"));
    // A null connection is ignored, and the one set before stays.
    engine->SetDatasourceConnection(nullptr);
    EXPECT_EQ(engine->GetDatasourceConnection()->m_strServer, CString("srv"));
}

TEST(DataSource, BaseAnswers)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    for (long a = 0; a < 10; ++a)
        EXPECT_EQ(engine->HasAbility(a), (a == 1 || a == 5 || a == 7) ? 1 : 0) << a;
    EXPECT_EQ(engine->IsSupport(19), 1);
    EXPECT_EQ(engine->IsSupport(18), 0);
    EXPECT_EQ(engine->IsConnected(), 1);
    EXPECT_EQ(engine->CloneSelf(), 1);
    // The qualified name bypasses virtual dispatch and reaches the base answer.
    EXPECT_EQ(engine->CTvDataSource::GetMetadata(), nullptr);  // the engine has its own
    EXPECT_EQ(engine->SetCurrentVersion(3), 1);
    EXPECT_EQ(engine->GetCurrentVersion("ignored"), 3);
    const COleDateTime t = engine->GetCurServerTime();
    // The base returns a fixed time, zero as time_t, and does not read a clock.
    EXPECT_EQ(t, COleDateTime(static_cast<time_t>(0)));
    EXPECT_EQ(engine->QuickImportDBF("a", "b", "c", "d"), nullptr);
    engine->SetLogLevel(4);
    EXPECT_EQ(engine->GetLogLevel(), 4);
}

}  // namespace
