/*
 * Cuts runs of two-byte characters into words by a cheapest-path search. For each run, CutRun has
 * GetTmpWords list the candidate words, calls GetPrev on them in index order to link each to its
 * cheapest predecessor, then follows the links back from the run's end. The steps share the
 * thread's candidate table, which the next run on that thread overwrites. The atom cut uses
 * neither table nor dictionary.
 */
#include "geocoding/TvMPWordSeg.h"

#include "geocoding/TvChineseUtil.h"
#include "geocoding/TvDictionary.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {
// The candidate table of the current thread, reused from run to run.
thread_local std::vector<CTvMPWordSeg::tagCandidate> t_candidates;

// A start this many bytes before a candidate's ends the predecessor scan.
constexpr long kScanReach = 8;
}  // namespace

// m_pOwnDict is declared before m_pDict and so is built first; the order matters because m_pDict
// is read from it.
CTvMPWordSeg::CTvMPWordSeg() : m_pOwnDict(new CTvDictionary), m_pDict(m_pOwnDict.get()) {}

CTvMPWordSeg::CTvMPWordSeg(const CTvMPWordSeg& other) : m_pOwnDict(new CTvDictionary), m_pDict(m_pOwnDict.get())
{
    *this = other;
}

// Only the pointer is taken over: a caller's dictionary is shared, not copied.
CTvMPWordSeg& CTvMPWordSeg::operator=(const CTvMPWordSeg& other)
{
    // The other's own dictionary is empty and dies with it: use ours.
    if (this != &other)
        m_pDict = other.m_pDict == other.m_pOwnDict.get() ? m_pOwnDict.get() : other.m_pDict;
    return *this;
}

// Defined here because the unique_ptr needs the full CTvDictionary type to delete it, and the
// header only declares the class.
CTvMPWordSeg::~CTvMPWordSeg() = default;

int CTvMPWordSeg::SetDict(CTvDictionary* pDict)
{
    m_pDict = pDict ? pDict : m_pOwnDict.get();
    return 1;
}

// Fills the table by rising start, then rising length. GetPrev relies on that order when it looks
// only at lower indexes.
long CTvMPWordSeg::GetTmpWords(const char* run, size_t len)
{
    std::vector<tagCandidate>& table = t_candidates;
    table.clear();
    const long maxLen = m_pDict->GetMaxWordLength();
    if (maxLen < 2)
        return 0;
    // No candidate is longer than the run: the scratch arrays are sized by
    // the run, however long the dictionary's longest word.
    const size_t maxBytes = std::min(static_cast<size_t>(maxLen) - static_cast<size_t>(maxLen) % 2, len - len % 2);
    if (maxBytes == 0)
        return 0;
    // A plain bool array, since std::vector<bool> packs its bits and has no bool pointer to pass.
    std::unique_ptr<bool[]> found(new bool[maxBytes / 2]());
    std::vector<long> freq(maxBytes / 2);
    for (size_t i = 0; i + 1 < len; i += 2) {
        const size_t n = std::min(len - i, maxBytes);
        // The lookups of every length at once; past `known` none is a word.
        const size_t known = m_pDict->LookupPrefixes(run + i, n, found.get(), freq.data());
        for (size_t k = 0; 2 * (k + 1) <= n; ++k) {
            const long f = k < known ? freq[k] : 0;
            // The single character is recorded even when unknown, so each even offset has a
            // candidate and the run can be crossed. Longer pieces need a nonzero frequency. A
            // two-character word with f = 99 costs -ln(0.0005), about 7.6, against 24.4 for two
            // unknown characters, so the whole word wins.
            if (k == 0 || f != 0) {
                // An unset (-1) or negative frequency counts as 0.
                double cost = -std::log((static_cast<double>(f > 0 ? f : 0) + 1.0) * 5e-6);
                table.push_back({static_cast<long>(i), static_cast<long>(2 * (k + 1)), -1, cost, 0.0});
            }
            if (k >= known)
                break;
        }
    }
    return static_cast<long>(table.size());
}

// Needs the totals of all lower indexes to be final, so the caller must go upward from 0. A
// candidate at offset 0 begins a path.
void CTvMPWordSeg::GetPrev(long i)
{
    std::vector<tagCandidate>& table = t_candidates;
    tagCandidate& c = table[static_cast<size_t>(i)];
    if (c.nStart == 0) {
        c.nPrev = -1;
        c.dTotal = c.dCost;
        return;
    }
    long best = -1;
    for (long k = i - 1; k >= 0; --k) {
        const tagCandidate& r = table[static_cast<size_t>(k)];
        // The best < 0 test must come first, as it keeps -1 from being used as an index. Past
        // offset 0 a match is always found: the single character just before c ends where c
        // starts.
        if (r.nStart + r.nLength == c.nStart && (best < 0 || r.dTotal <= table[static_cast<size_t>(best)].dTotal))
            best = k;
        // Tested after the comparison, so the record that ends the scan has itself been
        // considered.
        if (r.nStart <= c.nStart - kScanReach)
            break;
    }
    c.nPrev = best;
    c.dTotal = (best >= 0 ? table[static_cast<size_t>(best)].dTotal : 0.0) + c.dCost;
}

void CTvMPWordSeg::CutRun(const char* run, size_t len, std::string& out)
{
    len -= len % 2;
    const long n = GetTmpWords(run, len);
    for (long i = 0; i < n; ++i)
        GetPrev(i);
    const std::vector<tagCandidate>& table = t_candidates;
    long end = -1;
    for (long i = 0; i < n; ++i) {
        const tagCandidate& c = table[static_cast<size_t>(i)];
        // Only a candidate that ends exactly at len completes the run. An empty run has none, and
        // nothing is appended.
        if (static_cast<size_t>(c.nStart + c.nLength) == len &&
            (end < 0 || c.dTotal < table[static_cast<size_t>(end)].dTotal))
            end = i;
    }
    if (end < 0)
        return;
    std::vector<long> path;
    // The links lead from the last word to the first, so the path is collected backwards and
    // written out in reverse. Index 0 of path is the last word, which gets no separator.
    for (long k = end; k >= 0; k = table[static_cast<size_t>(k)].nPrev)
        path.push_back(k);
    for (size_t p = path.size(); p-- > 0;) {
        const tagCandidate& c = table[static_cast<size_t>(path[p])];
        out.append(run + c.nStart, static_cast<size_t>(c.nLength));
        if (p > 0)
            out += '*';
    }
}

CString CTvMPWordSeg::SegmentSentenceMP(CString strText)
{
    std::string out;
    tv::cn::SegmentRunsWith(
        strText.GetString(), static_cast<size_t>(strText.GetLength()),
        [this](const char* run, size_t len, std::string& o) { CutRun(run, len, o); }, out);
    return CString(out);
}

CString CTvMPWordSeg::SegmentHzStrMP(CString strRun)
{
    std::string out;
    CutRun(strRun.GetString(), static_cast<size_t>(strRun.GetLength()), out);
    while (!out.empty() && out.back() == '*')
        out.pop_back();
    return CString(out);
}

namespace {
// Has the parameters SegmentRunsWith passes to its callback, so AtomSegment can hand it over
// directly. The i + 1 < len bound leaves out a last odd byte.
void AtomRun(const char* run, size_t len, std::string& out)
{
    for (size_t i = 0; i + 1 < len; i += 2) {
        out.append(run + i, 2);
        out += '*';
    }
}
}  // namespace

// strText is a copy, so upper-casing it does not touch the caller's string.
CString CTvMPWordSeg::AtomSegment(CString strText)
{
    strText.MakeUpper();
    std::string out;
    tv::cn::SegmentRunsWith(strText.GetString(), static_cast<size_t>(strText.GetLength()), &AtomRun, out);
    return CString(out);
}

CString CTvMPWordSeg::CHWordAtomSegment(CString strRun)
{
    strRun.MakeUpper();
    std::string out;
    AtomRun(strRun.GetString(), static_cast<size_t>(strRun.GetLength()), out);
    return CString(out);
}
