/*
 * Keeps a process-wide set of live window handles and routes handle-based calls to the CWnd they
 * name. A handle is the object's own address, registered by CreateHeadless and taken out by
 * DestroyWindow or the destructor. The free functions resolve it through FromHandle and answer 0
 * or FALSE when it is not in the set. The mutex guards the set alone: the pointer from FromHandle
 * is used after the lock is released, so the window must outlive the call.
 */
#include "afx/Wnd.h"

#include <mutex>
#include <unordered_set>

IMPLEMENT_DYNAMIC(CWnd, CObject)
IMPLEMENT_DYNAMIC(CProgressCtrl, CWnd)

namespace {

// Live window handles, so that a stale or foreign handle is refused rather
// than followed.
std::mutex& HandleLock()
{
    static std::mutex m;
    return m;
}
std::unordered_set<HWND>& Handles()
{
    // Allocated once and not deleted, so that a CWnd with static lifetime can still erase its
    // handle at program exit.
    static auto* s = new std::unordered_set<HWND>;
    return *s;
}

}  // namespace

CWnd::~CWnd()
{
    if (m_hWnd) {
        std::lock_guard<std::mutex> g(HandleLock());
        Handles().erase(m_hWnd);
        m_hWnd = nullptr;
    }
}

CWnd* CWnd::FromHandle(HWND hWnd)
{
    std::lock_guard<std::mutex> g(HandleLock());
    if (!hWnd || !Handles().count(hWnd))
        return nullptr;
    return reinterpret_cast<CWnd*>(hWnd);
}

BOOL CWnd::CreateHeadless(CWnd* pParentWnd)
{
    if (m_hWnd)
        return FALSE;
    m_pParent = pParentWnd;
    m_hWnd = reinterpret_cast<HWND>(this);
    std::lock_guard<std::mutex> g(HandleLock());
    Handles().insert(m_hWnd);
    return TRUE;
}

BOOL CWnd::DestroyWindow()
{
    if (!m_hWnd)
        return FALSE;
    {
        std::lock_guard<std::mutex> g(HandleLock());
        Handles().erase(m_hWnd);
    }
    m_hWnd = nullptr;
    m_bVisible = FALSE;
    return TRUE;
}

BOOL CWnd::ShowWindow(int nCmdShow)
{
    BOOL was = m_bVisible;
    if (m_hWnd)
        m_bVisible = nCmdShow != SW_HIDE;
    return was;
}

BOOL CWnd::RedrawWindow(LPCRECT, CRgn*, UINT)
{
    if (!m_hWnd)
        return FALSE;
    // Counted before OnRedraw, so an override that reads GetRedrawCount finds the current repaint
    // included.
    ++m_nRedraws;
    OnRedraw();
    return TRUE;
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Runs WindowProc directly on the calling thread; the call is virtual, so a CProgressCtrl gets
    // its own override.
    return m_hWnd ? WindowProc(message, wParam, lParam) : 0;
}

LRESULT CWnd::WindowProc(UINT, WPARAM, LPARAM) { return 0; }

BOOL RedrawWindow(HWND hWnd, LPCRECT lprcUpdate, HRGN, UINT flags)
{
    CWnd* w = CWnd::FromHandle(hWnd);
    return w ? w->RedrawWindow(lprcUpdate, nullptr, flags) : FALSE;
}

LRESULT SendMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    CWnd* w = CWnd::FromHandle(hWnd);
    return w ? w->SendMessage(msg, wParam, lParam) : 0;
}

BOOL ShowWindow(HWND hWnd, int nCmdShow)
{
    CWnd* w = CWnd::FromHandle(hWnd);
    return w ? w->ShowWindow(nCmdShow) : FALSE;
}

BOOL IsWindow(HWND hWnd) { return CWnd::FromHandle(hWnd) ? TRUE : FALSE; }

BOOL CProgressCtrl::Create(DWORD, const RECT&, CWnd* pParentWnd, UINT)
{
    return CreateHeadless(pParentWnd);
}

int CProgressCtrl::SetPos(int nPos)
{
    int old = m_nPos;
    m_nPos = nPos;
    return old;
}

LRESULT CProgressCtrl::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // The sender gets the previous position back: at 30, a message carrying 50 returns 30.
    if (message == PBM_SETPOS)
        return SetPos(static_cast<int>(wParam));
    return CWnd::WindowProc(message, wParam, lParam);
}
