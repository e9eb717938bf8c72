/*
 * Keeps the title, message and percent position of a progress dialog and passes each change on to
 * an observer, if there is one. The setters that take a text id load the text and end in the
 * CString overloads, so storing and notifying happen in one place.
 */
#include "tvwidgets/TvDlgProgress.h"

#include "afx/Module.h"
#include "tvbase/TvBaseStrings.h"

#include <atomic>

IMPLEMENT_DYNAMIC(CTvDlgProgress, CWnd)
IMPLEMENT_DYNAMIC(CTvDlgProgressEx, CTvDlgProgress)

namespace {
std::atomic<ITvProgressObserver*> g_observer{nullptr};
}

// The default handlers do nothing and never cancel, so an observer overrides only what it needs.
ITvProgressObserver::~ITvProgressObserver() = default;
void ITvProgressObserver::OnTitle(const CString&) {}
void ITvProgressObserver::OnMessage(const CString&) {}
void ITvProgressObserver::OnPos(int) {}
BOOL ITvProgressObserver::WantCancel() { return FALSE; }

void TvSetProgressObserver(ITvProgressObserver* observer) { g_observer.store(observer); }
ITvProgressObserver* TvGetProgressObserver() { return g_observer.load(); }

// The observer is read once, here: a later TvSetProgressObserver does not reach this dialog, and
// the observer must outlive it.
CTvDlgProgress::CTvDlgProgress(CWnd* pParent) : m_pObserver(g_observer.load()), m_pParentWnd(pParent) {}

CTvDlgProgress::~CTvDlgProgress() = default;

int CTvDlgProgress::Create(const int& nFlag)
{
    m_nCreateFlag = nFlag;
    return CreateHeadless(m_pParentWnd) ? 1 : 0;
}

void CTvDlgProgress::SetTitleMessage(UINT nID) { SetTitleMessage(CString(AfxFindString(nID))); }

void CTvDlgProgress::SetTitleMessage(const CString& strTitle)
{
    m_strTitle = strTitle;
    if (m_pObserver)
        m_pObserver->OnTitle(strTitle);
}

void CTvDlgProgress::SetMessage(UINT nID) { SetMessage(CString(AfxFindString(nID))); }

void CTvDlgProgress::SetMessage(const CString& strMessage)
{
    m_strMessage = strMessage;
    if (m_pObserver)
        m_pObserver->OnMessage(strMessage);
}

void CTvDlgProgress::FormatMessageA(UINT nID, const CString& strArg)
{
    SetMessage(tv::FormatText1(CString(AfxFindString(nID)), strArg));
}

void CTvDlgProgress::FormatMessageA(const CString& strMessage) { SetMessage(strMessage); }

void CTvDlgProgress::SetProgressPos(int nPos)
{
    // Clamped before it is stored or reported: -5 becomes 0 and 250 becomes 100.
    if (nPos < 0)
        nPos = 0;
    if (nPos > 100)
        nPos = 100;
    m_nPos = nPos;
    if (m_pObserver)
        m_pObserver->OnPos(nPos);
}

BOOL CTvDlgProgressEx::IsCanceled()
{
    // The observer is asked on each call until it agrees; after that, or after Cancel, it is not
    // asked again.
    if (!m_bCanceled && m_pObserver && m_pObserver->WantCancel())
        m_bCanceled = TRUE;
    return m_bCanceled;
}
