// Helpers shared by the Chinese dictionary, the segmenters and the address
// index: GB2312 slot numbers, the splitting of text into runs, file reading
// and the optional progress dialog. Internal to the library.
#pragma once

#include "afx/afx.h"

#include <cstddef>
#include <string>

class CTvDlgProgress;
class CDatasetVector;

namespace tv {
namespace cn {

// Number of GB2312 hanzi (rows 0xB0 to 0xF7, 94 characters a row).
constexpr int kHanziSlots = 6768;

// Slot number of the character with bytes b1, b2: (b1 - 0xB0) * 94 + (b2 - 0xA1).
// The second byte is not checked, so the result may lie outside 0..6767.
inline long SlotOf(unsigned char b1, unsigned char b2)
{
    return (static_cast<long>(b1) - 0xB0) * 94 + (static_cast<long>(b2) - 0xA1);
}
// The two bytes of slot s (0..6767).
inline unsigned char SlotLead(long s) { return static_cast<unsigned char>(s / 94 + 0xB0); }
inline unsigned char SlotTrail(long s) { return static_cast<unsigned char>(s % 94 + 0xA1); }

inline unsigned char Byte(const char* p, size_t i) { return static_cast<unsigned char>(p[i]); }

// Byte comparison as C strings of unsigned bytes, on spans without NUL.
inline int CompareSpan(const char* a, size_t na, const char* b, size_t nb)
{
    size_t n = na < nb ? na : nb;
    int c = n ? std::char_traits<char>::compare(a, b, n) : 0;
    if (c != 0)
        return c;
    return na < nb ? -1 : (na > nb ? 1 : 0);
}

// Splits a text into runs and hands each Chinese run to a run cutter:
//  - a run of single bytes up to the next byte of 0x80 or above, line feed
//    or carriage return: dropped when it begins with a space, kept as it is
//    (no separator) when it begins with a line break, else followed by "*";
//  - a run of two-byte characters whose lead bytes are 0xB0 or above: cut by
//    the cutter, its last word followed by one "*" (none when the cut is
//    empty);
//  - a symbol run of characters with lead bytes 0xA1 to 0xAF up to the next
//    full-width delimiter (at least one character): followed by "*", unless
//    it begins with the ideographic space, which drops it.
// A lone lead byte at the very end of the text is dropped, and so is the
// odd byte it would leave in a Chinese run. Trailing "*" are removed.
class RunCutter {
public:
    virtual ~RunCutter() = default;
    // Appends the cut of a Chinese run (an even number of bytes).
    virtual void CutChinese(const char* run, size_t len, std::string& out) = 0;
};
void SegmentRuns(const char* text, size_t len, RunCutter& cutter, std::string& out);

// The same with a callable f(run, len, out) as the cutter.
template <class F>
void SegmentRunsWith(const char* text, size_t len, F f, std::string& out)
{
    struct Cutter : RunCutter {
        explicit Cutter(F& fn) : m_fn(fn) {}
        void CutChinese(const char* run, size_t n, std::string& o) override { m_fn(run, n, o); }
        F& m_fn;
    } cutter(f);
    SegmentRuns(text, len, cutter, out);
}

// True for the full-width delimiters that end a symbol run.
bool IsFullWidthDelimiter(unsigned char b1, unsigned char b2);

// Reads a whole file; false when it cannot be opened or read.
bool ReadFile(const char* pszFile, std::string& bytes);
// Writes a whole file; false when it cannot be created or written.
bool WriteFile(const char* pszFile, const std::string& bytes);

// Splits bytes into lines: the line feed ends a line and a carriage return
// before it is dropped; a last line without line feed counts too.
template <class F>
void ForEachLine(const std::string& bytes, F f)
{
    size_t pos = 0;
    const size_t n = bytes.size();
    while (pos < n) {
        size_t nl = bytes.find('\n', pos);
        size_t end = nl == std::string::npos ? n : nl;
        size_t stop = end;
        if (stop > pos && bytes[stop - 1] == '\r')
            --stop;
        f(bytes.data() + pos, stop - pos);
        pos = nl == std::string::npos ? n : nl + 1;
    }
}

// A progress dialog without parent that is shown only when asked for; it is
// destroyed with this object.
class Progress {
public:
    Progress(bool bShow, int nCreateFlag, UINT nTitle, UINT nMessage);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    void SetPos(long nPos);
    bool Shown() const { return m_pDlg != nullptr; }

private:
    CTvDlgProgress* m_pDlg = nullptr;
    long m_nLast = -1;
};

// Opens a dataset that is closed; closes it at the end only when it was
// opened here.
class OpenGuard {
public:
    explicit OpenGuard(CDatasetVector* pDataset);
    ~OpenGuard();
    OpenGuard(const OpenGuard&) = delete;
    OpenGuard& operator=(const OpenGuard&) = delete;
    bool IsOpen() const;

private:
    CDatasetVector* m_pDataset;
    bool m_bOpened = false;
};

// The text of a variant field value: a null or empty value gives "", other
// kinds their text form.
CString ValueText(const COleVariant& v);

}  // namespace cn
}  // namespace tv
