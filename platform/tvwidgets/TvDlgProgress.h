// Modeless progress dialogs, without a screen. CTvDlgProgress shows a title,
// a message and a position in percent; CTvDlgProgressEx adds a cancel test.
#pragma once

#include "afx/AfxString.h"
#include "afx/Wnd.h"
#include "tvwidgets/TvProgressObserver.h"

class CTvDlgProgress : public CWnd {
    DECLARE_DYNAMIC(CTvDlgProgress)
public:
    explicit CTvDlgProgress(CWnd* pParent = nullptr);
    ~CTvDlgProgress() override;

    // Makes the dialog's window; 1 on success, 0 when it already has one.
    // The flag is kept as given (GetCreateFlag).
    int Create(const int& nFlag = 1);

    void SetTitleMessage(UINT nID);
    void SetTitleMessage(const CString& strTitle);
    void SetMessage(UINT nID);
    void SetMessage(const CString& strMessage);
    // The text of an id with the argument in place of its "%s".
    void FormatMessageA(UINT nID, const CString& strArg);
    // A ready-made message text.
    void FormatMessageA(const CString& strMessage);
    // Position in percent, kept within 0-100.
    void SetProgressPos(int nPos);

    CString GetTitle() const { return m_strTitle; }
    CString GetMessage() const { return m_strMessage; }
    int GetProgressPos() const { return m_nPos; }
    int GetCreateFlag() const { return m_nCreateFlag; }
    CWnd* GetParentWnd() const { return m_pParentWnd; }

protected:
    ITvProgressObserver* m_pObserver;
    CWnd* m_pParentWnd;
    CString m_strTitle;
    CString m_strMessage;
    int m_nPos = 0;
    int m_nCreateFlag = 0;
};

class CTvDlgProgressEx : public CTvDlgProgress {
    DECLARE_DYNAMIC(CTvDlgProgressEx)
public:
    explicit CTvDlgProgressEx(CWnd* pParent = nullptr) : CTvDlgProgress(pParent) {}

    int Create(int nFlag = 1) { return CTvDlgProgress::Create(nFlag); }

    // TRUE once cancel was asked for (by the observer or by Cancel); it stays
    // TRUE from then on.
    BOOL IsCanceled();
    // The cancel button.
    void Cancel() { m_bCanceled = TRUE; }

private:
    BOOL m_bCanceled = FALSE;
};
