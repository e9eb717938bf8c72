// Maximum-probability segmentation of GB2312 text: the cut of a Chinese run
// whose words have the lowest summed cost -ln((f + 1) * 5e-6), f being a
// word's dictionary frequency (an unset or negative frequency and a missing
// word count as 0). Also the atom cut: one token per Chinese character.
//
// Frequency scale. The cost takes (f + 1) * 5e-6 as the word's probability,
// that is frequencies on a scale of about 200 000 for all words together
// (a single character not in the dictionary costs -ln(5e-6), about 12.2).
// A word then wins over its characters when its probability beats theirs
// multiplied together. Frequencies far above that scale break the balance:
// with a dictionary of raw corpus counts (tens of millions in all) a word
// counted more than about 200 000 times has a negative cost, so a cut into
// more pieces (frequent single characters among them) sums lower than the
// whole word. A user with a counts dictionary rescales it first:
// every frequency multiplied by 200 000 / (the sum of all frequencies),
// rounded, and at least 1 for a word that should stay a word (AddItem with
// the rescaled value, or a word-frequency file written with them).
// Results join the tokens with "*"; the text is split into runs as by
// CTvMMWordSeg.
//
// Candidates of a run are recorded in order of start, then of length; a
// single character is always a candidate. The best predecessor of a
// candidate is searched backwards among the records before it and the scan
// stops right after a record that starts 8 or more bytes earlier; among
// equal totals the record examined last wins. The end of the run is the
// candidate with the lowest total, the first recorded on equal totals.
//
// The candidate table is per thread and grows as a run needs, so that any
// number of segmenters may cut on different threads at once; on one thread
// the results are those of a single shared table.
//
// A segmenter owns an empty dictionary of its own, used until SetDict points
// it at a dictionary that stays the caller's (and must outlive its use).
#pragma once

#include "afx/afx.h"

#include <memory>
#include <string>

class CTvDictionary;

class CTvMPWordSeg {
public:
    CTvMPWordSeg();
    // A copy consults the same caller's dictionary, or an empty one of its own.
    CTvMPWordSeg(const CTvMPWordSeg& other);
    CTvMPWordSeg& operator=(const CTvMPWordSeg& other);
    ~CTvMPWordSeg();

    // Consults this dictionary from now on (null: the segmenter's own);
    // returns 1.
    int SetDict(CTvDictionary* pDict);

    // The whole text cut into tokens joined by "*".
    CString SegmentSentenceMP(CString strText);
    // A run of Chinese characters cut into words joined by "*".
    CString SegmentHzStrMP(CString strRun);
    // The atom cut: the text upper-cased, every Chinese character a token.
    CString AtomSegment(CString strText);
    // A run of Chinese characters, each character followed by "*" (a last
    // odd byte is dropped).
    CString CHWordAtomSegment(CString strRun);

    // One record of the candidate table.
    struct tagCandidate {
        long nStart;     // byte offset in the run
        long nLength;    // byte length (2, 4, 6, ...)
        long nPrev;      // index of the best predecessor, -1 for none
        double dCost;    // -ln((f + 1) * 5e-6)
        double dTotal;   // lowest summed cost from the run's start
    };

private:
    // Records the candidates of a run; answers their number.
    long GetTmpWords(const char* run, size_t len);
    // Sets the predecessor and total of candidate i.
    void GetPrev(long i);
    void CutRun(const char* run, size_t len, std::string& out);

    std::unique_ptr<CTvDictionary> m_pOwnDict;
    CTvDictionary* m_pDict;
};
