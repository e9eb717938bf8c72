// The progress dialog of the network analyses, as they all show it: made
// with no parent, a title and a message from the string table, shown
// without activating it and repainted after each change of position, and
// destroyed when the object goes (or at Close). An object made with bShow
// false does nothing. Internal to the library.
#pragma once

#include "tvwidgets/TvDlgProgress.h"

#include <memory>

namespace tv {
namespace net {

class AnalysisProgress {
public:
    AnalysisProgress(bool bShow, UINT nTitleID, UINT nMessageID = 13132)
    {
        if (!bShow)
            return;
        m_pDlg = std::make_unique<CTvDlgProgress>(nullptr);
        m_pDlg->Create();
        m_pDlg->SetTitleMessage(nTitleID);
        m_pDlg->SetMessage(nMessageID);
        m_pDlg->ShowWindow(SW_SHOWNA);
    }
    ~AnalysisProgress() { Close(); }
    AnalysisProgress(const AnalysisProgress&) = delete;
    AnalysisProgress& operator=(const AnalysisProgress&) = delete;

    bool Shown() const { return m_pDlg != nullptr; }
    void Pos(int nPos)
    {
        if (!m_pDlg)
            return;
        m_pDlg->SetProgressPos(nPos);
        m_pDlg->RedrawWindow(nullptr, nullptr, RDW_UPDATENOW | RDW_ERASE | RDW_INVALIDATE);
    }
    void Message(UINT nID)
    {
        if (m_pDlg)
            m_pDlg->SetMessage(nID);
    }
    void Close()
    {
        if (m_pDlg)
            m_pDlg->DestroyWindow();
        m_pDlg.reset();
    }

private:
    std::unique_ptr<CTvDlgProgress> m_pDlg;
};

}  // namespace net
}  // namespace tv
