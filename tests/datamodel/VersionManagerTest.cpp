// The version manager: a front end that forwards to data sources and
// datasets, and refuses null arguments and empty version names.
#include "support/TvTestEngine.h"
#include "support/TvTestSupport.h"

#include "datamodel/TvVersionManager.h"

using tvtest::TestEngine;

namespace {

// Runs as one sequence on a single engine: the version number set to 3 and the flag set by
// Register are read back by later lines, so the order of the calls matters.
TEST(VersionManager, ForwardsToTheDataSourceAndDataset)
{
    TestEngine engine;
    CTvVersionManager vm;
    CString name = "v1", description = "d", empty;
    // A null data source reads as version -1, while the refused changes below answer 0.
    EXPECT_EQ(vm.GetCurrentVersion(nullptr), -1);
    EXPECT_EQ(vm.CreateDataVersion(nullptr, name, description), 0);
    EXPECT_EQ(vm.CreateDataVersion(engine.Source(), empty, description), 0);
    EXPECT_EQ(vm.CreateDataVersion(engine.Source(), name, description), 0);  // the engine keeps no versions
    EXPECT_EQ(vm.DeleteDataVersion(engine.Source(), empty), 0);
    EXPECT_EQ(vm.SetCurrentVersion(nullptr, 3), 0);
    EXPECT_EQ(vm.SetCurrentVersion(engine.Source(), 3), 1);
    EXPECT_EQ(vm.GetCurrentVersion(engine.Source()), 3);
    // The empty name is refused, whereas a name with text is accepted on the next line. Neither
    // call moves the current version number, which still reads 3 afterwards.
    EXPECT_EQ(vm.SetCurrentVersion(engine.Source(), empty), 0);
    EXPECT_EQ(vm.SetCurrentVersion(engine.Source(), name), 1);
    EXPECT_EQ(vm.GetCurrentVersion(engine.Source()), 3);

    EXPECT_EQ(vm.Register(nullptr), 0);
    EXPECT_EQ(vm.Register(engine.points), 1);
    // Registration shows on the dataset itself as flag 0x100000, which UnRegister takes off again.
    EXPECT_EQ(engine.points->HasFlag(0x100000), 1);
    EXPECT_EQ(vm.UnRegister(engine.points), 1);
    EXPECT_EQ(engine.points->HasFlag(0x100000), 0);
    EXPECT_EQ(vm.UnRegister(nullptr), 0);

    CArray<TvCheckConflict, TvCheckConflict> conflicts;
    // An empty version name, then a null dataset, then valid arguments: all three answer 0.
    EXPECT_EQ(vm.PostToMainVersion(static_cast<CTvDataset*>(engine.points), CString(), 0, conflicts), 0);
    EXPECT_EQ(vm.PostToMainVersion(static_cast<CTvDataset*>(nullptr), name, 0, conflicts), 0);
    EXPECT_EQ(vm.PostToMainVersion(static_cast<CTvDataset*>(engine.points), name, 0, conflicts), 0);
    EXPECT_EQ(vm.RollBackVersion(engine.points, 1), 0);
    EXPECT_EQ(vm.RollBackVersion(nullptr, 1), 0);
}

}  // namespace
