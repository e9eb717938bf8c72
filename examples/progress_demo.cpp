// A small tour of the library's foundation: the string table found through
// the module registration (the dialog's title and messages are its texts),
// and a progress dialog drawn as a terminal bar by a progress observer.
#include "tvcore.h"

#include <cstdio>
#include <string>

namespace {

class TerminalBar : public ITvProgressObserver {
public:
    void OnTitle(const CString& title) override { std::printf("\n%s\n", tv::ToUtf8(title).c_str()); }
    void OnMessage(const CString& message) override { m_message = tv::ToUtf8(message); Draw(); }
    void OnPos(int percent) override { m_pos = percent; Draw(); }

private:
    void Draw()
    {
        const int width = 40;
        int filled = m_pos * width / 100;
        std::printf("\r[%s%s] %3d%% %s", std::string(static_cast<size_t>(filled), '#').c_str(),
                    std::string(static_cast<size_t>(width - filled), '.').c_str(), m_pos, m_message.c_str());
        std::fflush(stdout);
    }
    std::string m_message;
    int m_pos = 0;
};

}  // namespace

int main()
{
    TerminalBar bar;
    TvSetProgressObserver(&bar);

    CTvDlgProgress* dlg = new CTvDlgProgress(AfxGetMainWnd());
    int flag = 1;
    if (dlg->Create(flag) == 1) {
        dlg->ShowWindow(SW_SHOWNA);
        dlg->SetTitleMessage(13119);
        const int total = 20;
        for (int done = 1; done <= total; ++done) {
            CString msg;
            msg.Format(13114, done, total);
            dlg->FormatMessageA(msg);
            dlg->SetProgressPos(MulDiv(100, done, total));
            dlg->RedrawWindow(nullptr, nullptr, RDW_UPDATENOW | RDW_ERASE | RDW_INVALIDATE);
        }
        dlg->DestroyWindow();
    }
    delete dlg;
    std::printf("\n");

    TvSetProgressObserver(nullptr);
    return 0;
}
