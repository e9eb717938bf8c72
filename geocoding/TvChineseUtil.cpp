/*
 * Helpers shared by the Chinese text code: a splitter of mixed GB2312 and single-byte text,
 * whole-file reading and writing, a progress dialog wrapper, a dataset open guard and a
 * variant-to-text conversion. The splitter walks the text once, groups bytes into runs by lead
 * byte, and hands only the hanzi runs to the caller's cutter; other runs are copied through or
 * dropped. Pieces are separated by "*". The dialog and the dataset are released by destructors, so
 * early returns in callers need no cleanup.
 */
#include "geocoding/TvChineseUtil.h"

#include "afx/TextUtf8.h"
#include "tvwidgets/TvDlgProgress.h"
#include "vector/DatasetVector.h"

#include <cstdio>
#include <memory>

namespace tv {
namespace cn {

bool IsFullWidthDelimiter(unsigned char b1, unsigned char b2)
{
    if (b1 == 0xA1 && ((b2 >= 0xA2 && b2 <= 0xA8) || (b2 >= 0xAB && b2 <= 0xBF)))
        return true;
    if (b1 == 0xA3 && (b2 == 0xA1 || b2 == 0xAC))
        return true;
    // Holds for every row 0xA1 to 0xAF, so A1 A9, outside the ranges of the first test, still
    // counts as a delimiter here.
    if (b1 >= 0xA1 && b1 <= 0xAF && (b2 == 0xA8 || b2 == 0xA9 || b2 == 0xBA || b2 == 0xBB || b2 == 0xBF))
        return true;
    return false;
}

void SegmentRuns(const char* text, size_t len, RunCutter& cutter, std::string& out)
{
    out.clear();
    size_t pos = 0;
    while (pos < len) {
        const unsigned char b = Byte(text, pos);
        if (b < 0x80) {
            size_t end = pos + 1;
            while (end < len) {
                unsigned char c = Byte(text, end);
                if (c >= 0x80 || c == '\n' || c == '\r')
                    break;
                ++end;
            }
            if (b == ' ') {
                // A run that begins with a space is dropped whole.
            } else if (b == '\n' || b == '\r') {
                // No "*" follows a run that starts at a line break, so "\nab" joins whatever piece
                // comes next.
                out.append(text + pos, end - pos);
            } else {
                out.append(text + pos, end - pos);
                out += '*';
            }
            pos = end;
        } else if (b >= 0xB0) {
            size_t end = pos;
            while (end < len && Byte(text, end) >= 0xB0)
                end += 2;
            size_t next = end;
            // Only lead bytes are tested, two at a time, so an odd tail overshoots: with 5 hanzi
            // bytes from 0, end reaches 6, the cutter gets 4 bytes and the scan resumes at 5.
            if (end > len) {
                end = len - 1;  // a lone lead byte at the end is dropped
                next = len;
            }
            // The cut's words end with one "*", whether or not the cutter
            // ends them so; a cut that gives nothing adds nothing.
            const size_t before = out.size();
            cutter.CutChinese(text + pos, end - pos, out);
            if (out.size() > before && out.back() != '*')
                out += '*';
            pos = next;
        } else {
            size_t end = pos;
            while (end + 1 < len) {
                unsigned char c1 = Byte(text, end), c2 = Byte(text, end + 1);
                if (c1 < 0xA1 || c1 > 0xAF || IsFullWidthDelimiter(c1, c2))
                    break;
                end += 2;
            }
            // No pair was taken: a delimiter, or a lead byte below 0xA1, becomes a two-byte piece
            // of its own. This also guarantees that the scan advances.
            if (end == pos) {
                if (pos + 1 >= len)
                    break;  // a lone lead byte at the end is dropped
                end = pos + 2;
            }
            // Only the first pair is tested, so a full-width space drops the run it begins but is
            // kept inside a later one.
            if (!(b == 0xA1 && Byte(text, pos + 1) == 0xA1)) {
                out.append(text + pos, end - pos);
                out += '*';
            }
            pos = end;
        }
    }
    while (!out.empty() && out.back() == '*')
        out.pop_back();
}

bool ReadFile(const char* pszFile, std::string& bytes)
{
    bytes.clear();
    if (!pszFile)
        return false;
    std::unique_ptr<FILE, int (*)(FILE*)> f(tv::OpenFile(pszFile, "rb"), &std::fclose);
    if (!f)
        return false;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0)
        bytes.append(buf, n);
    // After a read error the bytes read so far stay in the buffer.
    return !std::ferror(f.get());
}

bool WriteFile(const char* pszFile, const std::string& bytes)
{
    if (!pszFile)
        return false;
    FILE* f = tv::OpenFile(pszFile, "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first so that the file is closed even after a short write; it also reports
    // errors from flushing buffered data.
    ok = std::fclose(f) == 0 && ok;
    return ok;
}

Progress::Progress(bool bShow, int nCreateFlag, UINT nTitle, UINT nMessage)
{
    if (!bShow)
        return;
    m_pDlg = new CTvDlgProgress(nullptr);
    m_pDlg->Create(nCreateFlag);
    m_pDlg->SetTitleMessage(nTitle);
    m_pDlg->SetMessage(nMessage);
    SetPos(0);
    m_pDlg->ShowWindow(SW_SHOWNA);
    m_pDlg->RedrawWindow(nullptr, nullptr, RDW_UPDATENOW | RDW_ERASE | RDW_INVALIDATE);
}

Progress::~Progress()
{
    if (m_pDlg) {
        m_pDlg->DestroyWindow();
        delete m_pDlg;
    }
}

void Progress::SetPos(long nPos)
{
    if (!m_pDlg || nPos == m_nLast)
        return;
    m_nLast = nPos;
    m_pDlg->SetProgressPos(static_cast<int>(nPos));
}

OpenGuard::OpenGuard(CDatasetVector* pDataset) : m_pDataset(pDataset)
{
    if (m_pDataset && !m_pDataset->IsOpen()) {
        m_pDataset->Open();
        // Set only when this guard did the opening, so nested guards leave the dataset open for
        // the outer one.
        m_bOpened = m_pDataset->IsOpen() != 0;
    }
}

OpenGuard::~OpenGuard()
{
    if (m_bOpened)
        m_pDataset->Close();
}

bool OpenGuard::IsOpen() const { return m_pDataset && m_pDataset->IsOpen(); }

CString ValueText(const COleVariant& v)
{
    CString text;
    if (v.vt == VT_EMPTY || v.vt == VT_NULL)
        return text;
    if (!tv::VariantToText(v, text))
        text.Empty();
    return text;
}

}  // namespace cn
}  // namespace tv
