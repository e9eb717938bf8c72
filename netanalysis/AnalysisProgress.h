// The progress dialog of a network analysis: made without a parent window
// with a title and a message from the string table, shown without
// activation and repainted at once after every change, destroyed when the
// object goes. An object made with bShow false does nothing. nCreateFlag is
// handed to the dialog's Create. Internal to the analyses.
#pragma once

#include "afx/AfxString.h"
#include "afx/WinTypes.h"

#include <memory>

class CTvDlgProgress;

namespace tv {
namespace net {

class AnalysisProgress {
public:
    AnalysisProgress(bool bShow, UINT nTitle, UINT nMessage = 13132, int nCreateFlag = 1);
    ~AnalysisProgress();
    AnalysisProgress(const AnalysisProgress&) = delete;
    AnalysisProgress& operator=(const AnalysisProgress&) = delete;

    void Pos(int nPercent);
    void Message(UINT nID);
    void Message(const CString& strText);
    // Destroys the dialog now.
    void Close();
    bool Shown() const { return m_dialog != nullptr; }
    // The dialog itself (null when not shown), for an operation that moves it.
    CTvDlgProgress* Dialog() const { return m_dialog.get(); }

private:
    void Repaint();
    std::unique_ptr<CTvDlgProgress> m_dialog;
};

}  // namespace net
}  // namespace tv
