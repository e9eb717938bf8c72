// Forward maximum matching of GB2312 text: at every position the longest
// dictionary word is taken. The result joins the tokens with "*".
//
// The text is split into runs: single-byte runs (a run that begins with a
// space is dropped, one that begins with a line break is kept without a
// separator), Chinese runs (cut into words) and symbol runs (cut at the
// full-width delimiters; one that begins with the ideographic space is
// dropped). A lone lead byte at the end of the text is dropped. Candidate
// lengths come from the dictionary's maximum word length rounded down to an
// even number, so that no two-byte character is ever split.
//
// A segmenter owns an empty dictionary of its own, used until SetDict points
// it at a dictionary that stays the caller's (and must outlive its use).
#pragma once

#include "afx/afx.h"

#include <memory>
#include <string>

class CTvDictionary;

class CTvMMWordSeg {
public:
    CTvMMWordSeg();
    // A copy consults the same caller's dictionary, or an empty one of its own.
    CTvMMWordSeg(const CTvMMWordSeg& other);
    CTvMMWordSeg& operator=(const CTvMMWordSeg& other);
    ~CTvMMWordSeg();

    // Consults this dictionary from now on (null: the segmenter's own);
    // returns 1.
    int SetDict(CTvDictionary* pDict);

    // The whole text cut into tokens joined by "*".
    CString SegmentSentenceMM(CString strText);
    // A run of Chinese characters cut into words, each followed by "*".
    CString SegmentHzStrMM(CString strRun);

private:
    void CutRun(const char* run, size_t len, std::string& out) const;

    std::unique_ptr<CTvDictionary> m_pOwnDict;
    CTvDictionary* m_pDict;
};
