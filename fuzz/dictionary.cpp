// The Chinese word dictionary's files: the text layout (Load, with and
// without fixed frequencies), word lists (LoadNotWithFreq) and word-frequency
// lines (AddWordItemsFormTxt, DelWordItemsFormTxt). Whatever was read is
// written with SaveAsTxt and loaded into a fresh dictionary, which must hold
// the same words, frequencies and stored lengths; a few cuts with the
// dictionary then run.
//
// A file in UTF-8 (iconv decodes it and it holds a byte of 0x80 or above)
// is refused by every reader and changes nothing. (Lead bytes from 0xF4 on
// are left out of that test: iconv also takes code points beyond U+10FFFF,
// which are no UTF-8.)
//
// Input: a byte choosing the reader (low two bits) and, for the text layout,
// the fixed-frequency flag (bit 2); then the file's bytes.
#include "FuzzSupport.h"

#include "geocoding/TvDictionary.h"
#include "geocoding/TvMMWordSeg.h"
#include "geocoding/TvMPWordSeg.h"
#include "afx/WinApi.h"

#include <algorithm>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace {

// A file of its own for the input (the readers open files by name).
class TempFile {
public:
    explicit TempFile(const std::string& bytes)
    {
        char name[] = "/tmp/fuzz-dict-XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0)
            return;
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        close(fd);
        m_path = name;
    }
    ~TempFile()
    {
        if (!m_path.empty())
            unlink(m_path.c_str());
    }
    const char* Path() const { return m_path.c_str(); }
    bool Ok() const { return !m_path.empty(); }

private:
    std::string m_path;
};

// Reaches the slots to compare two dictionaries entry by entry.
class Probe : public CTvDictionary {
public:
    const tagIndexTable& Slot(int s) const { return m_IndexTable[s]; }
};

bool SameEntries(const Probe& a, const Probe& b)
{
    for (int s = 0; s < CTvDictionary::SlotCount; ++s) {
        const tagIndexTable& x = a.Slot(s);
        const tagIndexTable& y = b.Slot(s);
        if (x.nCount != y.nCount || x.aWordItems.size() != y.aWordItems.size())
            return false;
        for (size_t i = 0; i < x.aWordItems.size(); ++i) {
            const tagWordItem& p = x.aWordItems[i];
            const tagWordItem& q = y.aWordItems[i];
            if (p.sWord != q.sWord || p.nFreq != q.nFreq || p.nLength != q.nLength)
                return false;
        }
    }
    return true;
}

// True when a word's text survives the text layout: written as one token,
// it reads back as the same bytes.
bool SurvivesTextLayout(const Probe& d)
{
    for (int s = 0; s < CTvDictionary::SlotCount; ++s)
        for (const tagWordItem& w : d.Slot(s).aWordItems)
            for (char c : w.sWord)
                if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f')
                    return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tvfuzz::Input in(data, size);
    const uint8_t mode = in.Byte();
    const std::string bytes = in.Rest();
    TempFile file(bytes);
    if (!file.Ok())
        return 0;
    std::string wide;
    const bool beyondAscii = std::any_of(bytes.begin(), bytes.end(), [](char c) { return (c & 0x80) != 0; });
    const bool highLead = std::any_of(bytes.begin(), bytes.end(),
                                      [](char c) { return static_cast<unsigned char>(c) >= 0xF4; });
    const bool utf8 =
        beyondAscii && !highLead && tv::ConvertCharset("UTF-8", "WCHAR_T", bytes, wide);
    Probe d;
    d.AddItem("北京", 3);
    d.AddItem("上海市", 4);
    int done = 0;
    switch (mode & 3) {
    case 0: done = d.Load(file.Path(), (mode & 4) ? 1 : 0, 0); break;
    case 1: done = d.LoadNotWithFreq(file.Path(), 0); break;
    case 2: done = d.AddWordItemsFormTxt(file.Path()); break;
    case 3: done = d.DelWordItemsFormTxt(file.Path()); break;
    }
    if (utf8) {
        tvfuzz::Check(done == 0);
        tvfuzz::Check(d.GetWordCount() == 2 && d.GetFreq("北京") == 3 && d.GetFreq("上海市") == 4);
    }
    const long maxLength = d.GetMaxWordLength();
    tvfuzz::Check(maxLength >= 8);

    // Written and read back: the same entries (when every text is one token).
    TempFile saved{std::string()};
    if (saved.Ok() && d.SaveAsTxt(saved.Path()) && SurvivesTextLayout(d)) {
        Probe again;
        tvfuzz::Check(again.Load(saved.Path(), 0, 0) == 1);
        tvfuzz::Check(SameEntries(d, again));
        tvfuzz::Check(again.GetWordCount() == d.GetWordCount());
    }

    // The dictionary at work: cuts of a few texts.
    CTvMMWordSeg mm;
    CTvMPWordSeg mp;
    mm.SetDict(&d);
    mp.SetDict(&d);
    const char* texts[] = {"北京市朝阳区建国路88号", "上海市北京路", "中华人民共和国"};
    for (const char* t : texts) {
        mm.SegmentSentenceMM(CString(t));
        mp.SegmentSentenceMP(CString(t));
    }
    return 0;
}
