// The progress dialog of the network analyses.
#include "netanalysis/AnalysisProgress.h"

#include "support/TvTestSupport.h"
#include "tvwidgets/TvDlgProgress.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Runs the progress wrapper with and without a visible dialog, while a recorder created beforehand
// collects the titles, messages and positions that the checks then compare.
TEST(AnalysisProgress, ShowsTitleMessageAndPositions)
{
    tvtest::ProgressRecorder progress;
    {
        tv::net::AnalysisProgress dlg(true, 13291, 13292);
        ASSERT_NE(dlg.Dialog(), nullptr);
        // Made with the create flag 1 unless told otherwise.
        EXPECT_EQ(dlg.Dialog()->GetCreateFlag(), 1);
        dlg.Message(13298);
        dlg.Pos(85);
    }
    ASSERT_EQ(progress.Titles().size(), 1u);
    EXPECT_EQ(tvtest::Utf8(progress.Titles()[0]), u8"分幅水系追踪...");
    // Message() ran once but two texts are recorded: the first comes from construction, so the
    // text for 13298 is at index 1.
    ASSERT_EQ(progress.Messages().size(), 2u);
    EXPECT_EQ(tvtest::Utf8(progress.Messages()[1]), u8"下游追踪...");
    // The leading 0 is recorded without a Pos(0) call here.
    EXPECT_EQ(progress.Positions(), (std::vector<int>{0, 85}));
}

TEST(AnalysisProgress, CreateFlagAndHiddenDialog)
{
    tvtest::ProgressRecorder progress;
    tv::net::AnalysisProgress zero(true, 13291, 13292, 0);
    ASSERT_NE(zero.Dialog(), nullptr);
    EXPECT_EQ(zero.Dialog()->GetCreateFlag(), 0);
    tv::net::AnalysisProgress hidden(false, 13291, 13292, 0);
    EXPECT_EQ(hidden.Dialog(), nullptr);
    // Without a dialog, Pos() and Message() must still be callable.
    hidden.Pos(50);
    hidden.Message(13298);
    // The single title is from zero; hidden adds none.
    EXPECT_EQ(progress.Titles().size(), 1u);
}

}  // namespace
