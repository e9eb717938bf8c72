/*
 * Drives the progress dialogs and the progress control without a user and checks what reaches an
 * observer. A ProgressRecorder stands in for that observer: it collects titles, messages and
 * positions, and can ask for a cancel. A dialog takes the recorder that is current when it is
 * constructed, so a recorder has to be declared before the dialog it watches. The control is
 * checked on its own, through window messages sent to its handle.
 */
#include "support/TvTestSupport.h"
#include "tvwidgets/tvwidgets.h"

#include <gtest/gtest.h>

namespace {

TEST(ProgressDialog, ObserverSeesTitlesMessagesAndPositions)
{
    tvtest::ProgressRecorder rec;
    CTvDlgProgress* dlg = new CTvDlgProgress(nullptr);
    int flag = 1;
    ASSERT_EQ(1, dlg->Create(flag));
    EXPECT_EQ(0, dlg->Create(flag));  // already created
    dlg->ShowWindow(SW_SHOWNA);
    EXPECT_TRUE(dlg->IsWindowVisible());
    // Titles and messages are passed as numbers of stored strings; the texts they stand for are
    // checked at the end. FormatMessageA also fills "Roads" into its string.
    dlg->SetTitleMessage(13226u);
    dlg->SetMessage(13132u);
    dlg->FormatMessageA(13118u, "Roads");
    for (int done = 1; done <= 3; ++done) {
        // MulDiv rounds to the nearest whole number, so thirds give 33, 67 and 100, where plain
        // integer division would give 66 for the second.
        dlg->SetProgressPos(MulDiv(100, done, 3));
        RedrawWindow(dlg->GetSafeHwnd(), nullptr, nullptr, RDW_UPDATENOW | RDW_ERASE | RDW_INVALIDATE);
    }
    dlg->SetProgressPos(250);  // kept within 0-100
    // Three redraws were requested in the loop; the later position change adds none.
    EXPECT_EQ(3, dlg->GetRedrawCount());
    EXPECT_TRUE(dlg->DestroyWindow());
    // The handle is the address of the dialog object, so this has to be asked before the delete
    // below.
    EXPECT_FALSE(IsWindow(reinterpret_cast<HWND>(dlg)));
    delete dlg;

    // The 250 is reported as a second 100: it is clamped first and passed on even though the
    // position stays the same.
    EXPECT_EQ((std::vector<int>{33, 67, 100, 100}), rec.Positions());
    ASSERT_EQ(1u, rec.Titles().size());
    EXPECT_EQ(CString("旅行商分析"), rec.Titles()[0]);
    ASSERT_EQ(2u, rec.Messages().size());
    EXPECT_EQ(CString("正在处理..."), rec.Messages()[0]);
    EXPECT_EQ(CString("正往数据集 Roads 里加记录..."), rec.Messages()[1]);
}

TEST(ProgressDialog, CancelIsRequestedByTheObserverAndSticks)
{
    tvtest::ProgressRecorder rec;
    // The recorder asks for a cancel at the second position, so the first must still leave the
    // dialog running.
    rec.CancelAfterPositions(2);
    CTvDlgProgressEx dlg(nullptr);
    ASSERT_EQ(1, dlg.Create(1));
    dlg.SetProgressPos(10);
    EXPECT_FALSE(dlg.IsCanceled());
    dlg.SetProgressPos(20);
    EXPECT_TRUE(dlg.IsCanceled());
    // Withdraws the request, to show that the dialog remembers the cancel itself and does not ask
    // the observer again.
    rec.CancelAfterPositions(-1);
    EXPECT_TRUE(dlg.IsCanceled());  // once cancelled, always cancelled
    dlg.DestroyWindow();
}

TEST(ProgressDialog, DialogsReportToTheObserverOfTheirCreation)
{
    CTvDlgProgress* early;
    tvtest::ProgressRecorder outer;
    {
        tvtest::ProgressRecorder inner;
        // Two recorders are alive here, and the dialog takes the inner one because it was made
        // last.
        early = new CTvDlgProgress;
        early->SetProgressPos(5);
        EXPECT_EQ(1u, inner.Positions().size());
    }
    // The inner observer is gone; a dialog made now reports to the outer one.
    CTvDlgProgress later;
    later.SetProgressPos(7);
    // Only the 7 arrives here; the 5 went to the inner recorder.
    EXPECT_EQ((std::vector<int>{7}), outer.Positions());
    // This dialog outlives its observer, so destroying it must not depend on the recorder still
    // being there.
    delete early;
}

TEST(ProgressControl, ReceivesPositionsByMessage)
{
    CProgressCtrl ctrl;
    RECT rc{0, 0, 100, 10};
    ASSERT_TRUE(ctrl.Create(0, rc, nullptr, 1));
    SendMessage(ctrl.GetSafeHwnd(), PBM_SETPOS, 42, 0);
    EXPECT_EQ(42, ctrl.GetPos());
    // A stale handle is ignored.
    ctrl.DestroyWindow();
    // The control object still exists but its window does not. The message must return 0 and leave
    // the position at 42 instead of setting 7.
    EXPECT_EQ(0, SendMessage(reinterpret_cast<HWND>(&ctrl), PBM_SETPOS, 7, 0));
    EXPECT_EQ(42, ctrl.GetPos());
}

}  // namespace
