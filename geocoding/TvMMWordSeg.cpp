#include "geocoding/TvMMWordSeg.h"

#include "geocoding/TvChineseUtil.h"
#include "geocoding/TvDictionary.h"

#include <algorithm>
#include <vector>

CTvMMWordSeg::CTvMMWordSeg() : m_pOwnDict(new CTvDictionary), m_pDict(m_pOwnDict.get()) {}

CTvMMWordSeg::CTvMMWordSeg(const CTvMMWordSeg& other) : m_pOwnDict(new CTvDictionary), m_pDict(m_pOwnDict.get())
{
    *this = other;
}

CTvMMWordSeg& CTvMMWordSeg::operator=(const CTvMMWordSeg& other)
{
    // The other's own dictionary is empty and dies with it: use ours.
    if (this != &other)
        m_pDict = other.m_pDict == other.m_pOwnDict.get() ? m_pOwnDict.get() : other.m_pDict;
    return *this;
}

CTvMMWordSeg::~CTvMMWordSeg() = default;

int CTvMMWordSeg::SetDict(CTvDictionary* pDict)
{
    m_pDict = pDict ? pDict : m_pOwnDict.get();
    return 1;
}

void CTvMMWordSeg::CutRun(const char* run, size_t len, std::string& out) const
{
    len -= len % 2;
    if (len == 0)
        return;
    // Candidate lengths are whole characters: an odd maximum is rounded down.
    // No candidate is longer than the run, so the scratch arrays are sized
    // by the run, however long the dictionary's longest word.
    size_t maxLen = static_cast<size_t>(std::max(2L, m_pDict->GetMaxWordLength()));
    maxLen = std::min(maxLen - maxLen % 2, len);
    std::unique_ptr<bool[]> found(new bool[maxLen / 2]());
    std::vector<long> freq(maxLen / 2);
    bool* pFound = found.get();
    size_t pos = 0;
    while (pos < len) {
        size_t n = std::min(len - pos, maxLen);
        // The lookups of every length at once; past `known` none is a word.
        const size_t known = m_pDict->LookupPrefixes(run + pos, n, pFound, freq.data());
        auto at = [&](size_t bytes) { return bytes / 2 - 1; };
        bool accepted = at(n) < known && pFound[at(n)];
        while (!accepted && n > 2) {
            n -= 2;
            accepted = at(n) < known && pFound[at(n)] && freq[at(n)] != 0;
        }
        out.append(run + pos, n);
        out += '*';
        pos += n;
    }
}

CString CTvMMWordSeg::SegmentSentenceMM(CString strText)
{
    std::string out;
    tv::cn::SegmentRunsWith(
        strText.GetString(), static_cast<size_t>(strText.GetLength()),
        [this](const char* run, size_t len, std::string& o) { CutRun(run, len, o); }, out);
    return CString(out);
}

CString CTvMMWordSeg::SegmentHzStrMM(CString strRun)
{
    std::string out;
    CutRun(strRun.GetString(), static_cast<size_t>(strRun.GetLength()), out);
    return CString(out);
}
