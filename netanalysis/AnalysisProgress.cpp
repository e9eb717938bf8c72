/*
 * Drives an optional progress dialog: the constructor decides whether one exists, and from then on
 * a null m_dialog makes the public methods do nothing.
 */
#include "netanalysis/AnalysisProgress.h"

#include "afx/Wnd.h"
#include "tvwidgets/TvDlgProgress.h"

namespace tv {
namespace net {

AnalysisProgress::AnalysisProgress(bool bShow, UINT nTitle, UINT nMessage, int nCreateFlag)
{
    if (!bShow)
        return;
    m_dialog = std::make_unique<CTvDlgProgress>(nullptr);
    m_dialog->Create(nCreateFlag);
    m_dialog->SetTitleMessage(nTitle);
    m_dialog->SetMessage(nMessage);
    m_dialog->SetProgressPos(0);
    m_dialog->ShowWindow(SW_SHOWNA);
    Repaint();
}

AnalysisProgress::~AnalysisProgress() { Close(); }

void AnalysisProgress::Pos(int nPercent)
{
    if (!m_dialog)
        return;
    m_dialog->SetProgressPos(nPercent);
    Repaint();
}

void AnalysisProgress::Message(UINT nID)
{
    if (m_dialog)
        m_dialog->SetMessage(nID);
}

void AnalysisProgress::Message(const CString& strText)
{
    if (m_dialog)
        m_dialog->SetMessage(strText);
}

// A second call finds no dialog and does nothing, so the destructor may follow an explicit Close.
void AnalysisProgress::Close()
{
    if (m_dialog)
        m_dialog->DestroyWindow();
    m_dialog.reset();
}

// Callers must make sure m_dialog is set; RDW_UPDATENOW paints before the call returns, without
// waiting for the message loop.
void AnalysisProgress::Repaint() { m_dialog->RedrawWindow(nullptr, nullptr, RDW_UPDATENOW | RDW_ERASE | RDW_INVALIDATE); }

}  // namespace net
}  // namespace tv
