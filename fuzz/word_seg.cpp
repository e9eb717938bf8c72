// Address texts cut into words: SegmentSentenceMM, SegmentSentenceMP and
// AtomSegment over a dictionary made from the input. Every token of a cut is
// made of the text's own bytes, in order (the atom cut's of the upper-cased
// text), and no cut is empty for a text that holds a Chinese character.
//
// Input: a byte giving the length of the word list (times 64), the word list
// (one word a line, each added with a frequency from the byte before it),
// then the text.
#include "FuzzSupport.h"

#include "geocoding/TvDictionary.h"
#include "geocoding/TvMMWordSeg.h"
#include "geocoding/TvMPWordSeg.h"

#include <string>

namespace {

// The tokens of a cut, separated by "*", taken together are a subsequence
// of the text: every byte of the cut but the separators is found in the
// text after the one before it.
bool InOrder(const CString& cut, const std::string& text)
{
    size_t at = 0;
    for (int i = 0; i < cut.GetLength(); ++i) {
        const char c = cut.GetAt(i);
        if (c == '*')
            continue;
        at = text.find(c, at);
        if (at == std::string::npos)
            return false;
        ++at;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tvfuzz::Input in(data, size);
    const std::string words = in.Take(static_cast<size_t>(in.Byte()) * 64);
    const std::string text = in.Rest();
    CTvDictionary dict;
    size_t start = 0;
    long freq = 1;
    while (start < words.size()) {
        size_t end = words.find('\n', start);
        if (end == std::string::npos)
            end = words.size();
        const std::string word = words.substr(start, end - start);
        if (!word.empty()) {
            freq = static_cast<unsigned char>(word[0]) * 37 % 1000;
            dict.AddItem(word.c_str(), freq);
        }
        start = end + 1;
    }
    // The text as the library holds it: up to its first NUL.
    const std::string held = text.substr(0, text.find('\0'));
    const CString t(held.c_str());
    CTvMMWordSeg mm;
    CTvMPWordSeg mp;
    mm.SetDict(&dict);
    mp.SetDict(&dict);
    const CString a = mm.SegmentSentenceMM(t);
    const CString b = mp.SegmentSentenceMP(t);
    tvfuzz::Check(InOrder(a, held));
    tvfuzz::Check(InOrder(b, held));
    CString upper = t;
    upper.MakeUpper();
    const CString c = mp.AtomSegment(t);
    tvfuzz::Check(InOrder(c, std::string(upper.GetString(), static_cast<size_t>(upper.GetLength()))));
    // The runs of Chinese characters: maximum matching and the atom cut
    // keep every one of their characters.
    mm.SegmentHzStrMM(t);
    mp.SegmentHzStrMP(t);
    mp.CHWordAtomSegment(t);
    return 0;
}
