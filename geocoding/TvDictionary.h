// The Chinese word dictionary: GB2312 words with a frequency each, filed by
// the code of their first character, with its own text files.
//
// The dictionary is a fixed table of 6768 slots, one for each hanzi of the
// two GB2312 levels. The character with bytes b1, b2 has the slot
// (b1 - 0xB0) * 94 + (b2 - 0xA1); the second byte is not checked, and a slot
// outside 0..6767 is refused. A slot holds its words sorted by their text
// (the word without its first character), compared as C strings of unsigned
// bytes, and is searched by bisection. Slot 3755 (the unassigned code
// 0xD7FA) is also the delimiter slot: words that begin with a delimiter
// character are filed there under their whole text.
//
// Files (GB2312 bytes, no header):
//  - text layout (SaveAsTxt, Load): for every slot in order its character,
//    the word count, then every word as the whole word (the slot's character
//    and the text), its frequency and its stored length; every token is
//    followed by one space and nothing else separates them. Load accepts a
//    file only when every one of the 6768 slots is present and begins with
//    its own character; otherwise it fails, logs where the file stopped
//    being one, and the dictionary stays as it was. A slot listed out of
//    order is put in order (equal words keep their order).
//  - compact layout (SaveAs, written only): for every slot the word count,
//    then for every word its frequency, its stored length and, when the
//    length is positive, its text as a C string; nothing between them.
//  - word list (LoadNotWithFreq): whitespace-separated whole words.
//  - word-frequency lines (AddWordItemsFormTxt, DelWordItemsFormTxt): one
//    word a line, optionally followed by one space and a decimal frequency.
//    A line is read when its word is GB2312 text that the dictionary
//    accepts; other lines (GBK beyond GB2312, a word that begins with a
//    letter) are passed over. A file of which no line can be read answers 0
//    and logs the first line that failed and the encoding expected; blank
//    lines are not counted.
//
// UTF-8 files are refused by all four readers (Load, LoadNotWithFreq,
// AddWordItemsFormTxt, DelWordItemsFormTxt): UTF-8 bytes read as GB2312
// pairs make other words than the file's ("两个" would be filed as
// "涓や釜"). A file that is valid UTF-8 throughout and holds at least one
// sequence of more than one byte answers 0, changes nothing and logs that
// it is UTF-8 (with the line of its first character beyond ASCII) and that
// the dictionary reads GB2312. A file of ASCII only is read as before.
// GB2312 text is told apart by its bytes: it is valid UTF-8 only when every
// one of its characters has the shape of a UTF-8 sequence (a first byte
// 0xC2-0xDF before a second byte 0xA1-0xBF, or three or four bytes that
// begin with 0xE0-0xF4 and go on with 0xA1-0xBF), and the commonest
// characters do not (北 0xB1B1: 0xB1 begins no UTF-8 sequence; 上 0xC9CF,
// 中 0xD6D0: 0xCF and 0xD0 cannot follow 0xC9 and 0xD6); a dictionary text
// file never is (its first slot character 0xB0A1 is none). A GB2312 file
// made only of characters of that shape ("涓や釜") is refused as UTF-8.
//
// The maximum word length (8 after construction) follows the longest word
// filed by any load or add, so that the segmenters match every word whole;
// a token that is not filed does not raise it. It never shrinks.
// Tokens and lines of any length are read; a line's trailing carriage return
// is dropped.
//
// The operations that take a word as char* trim its spaces in place; the
// const char* forms work on a copy.
#pragma once

#include "afx/afx.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// One word of a slot.
struct tagWordItem {
    long nLength = 0;    // stored length of the text in bytes
    long nFreq = 0;      // frequency; -1 means unset
    std::string sWord;   // the word without its first character (the whole
                         // word in the delimiter slot); no NUL inside
};

// One slot: its words, sorted by text.
struct tagIndexTable {
    long nCount = 0;  // always the size of aWordItems
    std::vector<tagWordItem> aWordItems;
};

class CTvDictionary {
public:
    enum { SlotCount = 6768, DelimiterSlot = 3755 };

    CTvDictionary();
    CTvDictionary(const CTvDictionary& other);
    CTvDictionary& operator=(const CTvDictionary& other);
    ~CTvDictionary();

    // Replaces the contents with a dictionary text file (frequency 10 for
    // every word when bFixedFreq is set). 0 for a null name, a file that
    // cannot be read, or one that is not a whole dictionary text file (the
    // contents then stay as they were; a UTF-8 file is none); else 1.
    // Progress 13282/13283.
    int Load(const char* pszFile, int bFixedFreq = 0, int bShowProgress = 0);
    // Replaces the contents with a word list, every word with frequency 10
    // and a stored length one above its text's; duplicates are kept. 0 for a
    // file that cannot be read or a UTF-8 file (the contents then stay).
    int LoadNotWithFreq(const char* pszFile, int bShowProgress = 0);
    int SaveAsTxt(const char* pszFile);
    int SaveAs(const char* pszFile);
    // Add or delete the words of a word-frequency file. 0 for a file that
    // cannot be read, a UTF-8 file (nothing changes) or one of which no line
    // can be read; else 1.
    int AddWordItemsFormTxt(const char* pszFile);
    int DelWordItemsFormTxt(const char* pszFile);

    // Adds the word, or adds nFreq to its frequency (an unset one becomes
    // nFreq). 0 when the word is not accepted. The maximum word length
    // follows the word.
    int AddItem(char* pszWord, long nFreq);
    int AddItem(const char* pszWord, long nFreq);
    // Adds the word, or raises its frequency: old + 1 when old > 0 and
    // old >= nFreq, else nFreq. The maximum word length follows the word.
    int AddItemIncreasingFreq(char* pszWord, long nFreq);
    int AddItemIncreasingFreq(const char* pszWord, long nFreq);
    int DelItem(char* pszWord);
    int DelItem(const char* pszWord);
    int IsGetWord(char* pszWord);
    int IsGetWord(const char* pszWord);
    long GetFreq(char* pszWord);
    long GetFreq(const char* pszWord);
    long GetSameWordCount(char* pszWord);
    long GetSameWordCount(const char* pszWord);

    long GetWordCount();
    long GetMaxWordLength() const { return m_nMaxWordLength; }
    // Merges another dictionary into this one; returns 1.
    int Merge(CTvDictionary other);

protected:
    // Bisection in a slot: 1 and the entry's index when found, else 0 and
    // the index of the last entry that sorts before the text (-1 for none).
    int FindInOriginalTable(int nSlot, const char* pszText, int* pnPos);

    // Character and word types, and the rarely used helpers.
    static int GetCharType(const char* psz);
    static int GetWordType(const char* psz);
    static int IsAllChinese(const char* psz);
    // The first occurrence of the pattern; null when there is none or when
    // it starts at an odd byte offset.
    static const char* CCFind(const char* psz, const char* pszPattern);
    // Removes one of every pair of adjacent equal words.
    void Optimum();

    std::unique_ptr<tagIndexTable[]> m_IndexTable;  // SlotCount slots
    long m_nMaxWordLength = 8;

private:
    friend class CTvMMWordSeg;
    friend class CTvMPWordSeg;

    // Lookup of the bytes [p, p + n) as a word, without copying (the
    // segmenters' path): what IsGetWord (the result) and GetFreq (nFreq, 0
    // when absent) answer for that word.
    bool LookupSpan(const char* p, size_t n, long& nFreq) const;
    // The lookups of the words [p, p + j) for j = 2, 4, ... up to nMax bytes
    // at once, as LookupSpan answers them: found[k] and freq[k] for the
    // length 2 (k + 1). Stops as soon as no word of the slot begins with the
    // bytes (every longer length is then absent) and answers how many
    // lengths it filled; the caller treats the rest as absent.
    size_t LookupPrefixes(const char* p, size_t nMax, bool* found, long* freq) const;

    // Accepts a word: trims it in place, gives its slot and text. 0 when the
    // word is rejected. The flag is not used.
    int PreProcessing(char* pszWord, int* pnSlot, std::string& strText, int nFlag);

    int Locate(const char* p, size_t n, int& nSlot, const char*& pText, size_t& nText) const;
    // Reads a word-frequency file, adding (bAdd) or deleting its words.
    int ReadWordFile(const char* pszFile, bool bAdd);
    int Find(int nSlot, const char* pText, size_t nText, int& nPos) const;
    void InsertAt(int nSlot, int nPos, const char* pText, size_t nText, long nLength, long nFreq);
    int AddItemSpan(const char* p, size_t n, long nFreq, bool bIncreasing);
    int DelItemSpan(const char* p, size_t n);
    long GetSameWordCountSpan(const char* p, size_t n) const;
};
