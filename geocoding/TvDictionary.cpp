#include "geocoding/TvDictionary.h"

#include "geocoding/TvChineseUtil.h"
#include "afx/TextUtf8.h"
#include "tvbase/TvLogManage.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

using tv::cn::Byte;
using tv::cn::CompareSpan;

namespace {

// Sums frequencies without overflowing: the result sticks at the limits.
long AddFreq(long a, long b)
{
    long r;
    if (__builtin_add_overflow(a, b, &r))
        return b > 0 ? LONG_MAX : LONG_MIN;
    return r;
}

bool IsSingleByteDelimiter(unsigned char c)
{
    switch (c) {
    case '"': case '!': case ',': case '.': case '?': case '(': case ')':
    case '[': case ']': case '{': case '}': case '+': case '=': case ' ': case '\0':
        return true;
    default:
        return false;
    }
}

// Character type of the first one or two bytes of [p, p + n).
int CharTypeOf(const char* p, size_t n)
{
    unsigned char b1 = n > 0 ? Byte(p, 0) : 0;
    unsigned char b2 = n > 1 ? Byte(p, 1) : 0;
    if (b1 < 0x80)
        return IsSingleByteDelimiter(b1) ? 6 : 5;
    if (b1 == 0xA1)
        return 6;
    if (b1 == 0xA3) {
        if ((b2 >= 0xC1 && b2 <= 0xDA) || (b2 >= 0xE1 && b2 <= 0xFA))
            return 8;
        if (b2 >= 0xB0 && b2 <= 0xB9)
            return 9;
        return 6;
    }
    if (b1 >= 0xB0 && b1 <= 0xF7)
        return 7;
    if (b1 == 0xA2)
        return 10;
    return 17;
}

// A reader of whitespace-separated tokens and decimal numbers over bytes,
// in the manner of the C library's formatted input: a number that cannot be
// read leaves the position at the start of what follows the white space.
class Scanner {
public:
    explicit Scanner(const std::string& bytes) : m_p(bytes.data()), m_end(bytes.data() + bytes.size()) {}

    bool Token(const char*& p, size_t& n)
    {
        SkipSpace();
        if (m_p == m_end)
            return false;
        p = m_p;
        while (m_p < m_end && !IsSpace(*m_p))
            ++m_p;
        n = static_cast<size_t>(m_p - p);
        return true;
    }

    bool Number(long& value)
    {
        SkipSpace();
        const char* q = m_p;
        bool neg = false;
        if (q < m_end && (*q == '+' || *q == '-')) {
            neg = *q == '-';
            ++q;
        }
        if (q == m_end || !std::isdigit(static_cast<unsigned char>(*q)))
            return false;
        long v = 0;
        bool overflow = false;
        while (q < m_end && std::isdigit(static_cast<unsigned char>(*q))) {
            int d = *q - '0';
            if (!overflow && (__builtin_mul_overflow(v, 10L, &v) || __builtin_add_overflow(v, neg ? -d : d, &v)))
                overflow = true;
            ++q;
        }
        value = overflow ? (neg ? LONG_MIN : LONG_MAX) : v;
        m_p = q;
        return true;
    }

    // Bytes read so far.
    size_t Offset(const std::string& bytes) const { return static_cast<size_t>(m_p - bytes.data()); }

    // True when nothing but white space is left.
    bool AtEnd()
    {
        SkipSpace();
        return m_p == m_end;
    }

private:
    static bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
    void SkipSpace()
    {
        while (m_p < m_end && IsSpace(*m_p))
            ++m_p;
    }
    const char* m_p;
    const char* m_end;
};

// Leading decimal number of a text (white space and a sign allowed), 0 when
// there is none; clamped to the range of long.
long LeadingNumber(const char* p, size_t n)
{
    std::string s(p, n);
    return std::strtol(s.c_str(), nullptr, 10);
}

// True for GB2312 text: single bytes below 0x80 and pairs of a lead byte
// 0xA1 to 0xF7 and a second byte 0xA1 to 0xFE. Text in another encoding
// (UTF-8, GBK beyond GB2312) fails.
bool IsGb2312Text(const char* p, size_t n)
{
    for (size_t i = 0; i < n;) {
        const unsigned char b = Byte(p, i);
        if (b < 0x80) {
            ++i;
            continue;
        }
        if (b < 0xA1 || b > 0xF7 || i + 1 >= n || Byte(p, i + 1) < 0xA1 || Byte(p, i + 1) > 0xFE)
            return false;
        i += 2;
    }
    return true;
}

// Refuses a file in UTF-8: the dictionary's files are GB2312, and UTF-8
// bytes read as GB2312 pairs make other words than the file's. True (and a
// log item saying so) when the file is UTF-8 text.
bool RefuseUtf8(const char* pszFile, const std::string& bytes);

// Logs why a dictionary file could not be read: the file, where, and what
// the reader expected there.
void LogUnreadable(const char* pszFile, const CString& strWhere, const char* pszExpected)
{
    CString text;
    text.Format("%s: %s: %s", pszFile ? pszFile : "", strWhere.GetString(), pszExpected);
    TvGetLogManageObj()->StoreItem(text, TV_LOG_RESOURCE, CString("TvDictionary"));
}

// A line of a word file as it can be quoted in a log: its first 40 bytes.
CString Quoted(const char* p, size_t n)
{
    std::string q(p, std::min<size_t>(n, 40));
    for (char& c : q)
        if (c == '\0')
            c = ' ';
    return CString(q.c_str());
}

bool RefuseUtf8(const char* pszFile, const std::string& bytes)
{
    long line = 0;
    if (!tv::IsUtf8Text(bytes.data(), bytes.size(), &line))
        return false;
    CString where;
    where.Format("UTF-8 text (line %ld holds its first character beyond ASCII)", line);
    LogUnreadable(pszFile, where,
                  "the dictionary reads GB2312 text (code page 936) only; convert the file to GB2312 first");
    return true;
}

const char* const kWordFileRule =
    "word files are GB2312 text, one word a line (a GB2312 character or a delimiter first), optionally followed "
    "by a space and a decimal frequency";

// The text of a stored word, cut at the first NUL.
size_t TextLength(const char* p, size_t n)
{
    const void* z = std::memchr(p, 0, n);
    return z ? static_cast<size_t>(static_cast<const char*>(z) - p) : n;
}

}  // namespace

CTvDictionary::CTvDictionary() : m_IndexTable(new tagIndexTable[SlotCount]) {}

CTvDictionary::CTvDictionary(const CTvDictionary& other)
    : m_IndexTable(new tagIndexTable[SlotCount]), m_nMaxWordLength(other.m_nMaxWordLength)
{
    std::copy(other.m_IndexTable.get(), other.m_IndexTable.get() + SlotCount, m_IndexTable.get());
}

CTvDictionary& CTvDictionary::operator=(const CTvDictionary& other)
{
    if (this != &other) {
        std::copy(other.m_IndexTable.get(), other.m_IndexTable.get() + SlotCount, m_IndexTable.get());
        m_nMaxWordLength = other.m_nMaxWordLength;
    }
    return *this;
}

CTvDictionary::~CTvDictionary() = default;

// ---------------------------------------------------------------------------
// Types
// ---------------------------------------------------------------------------
int CTvDictionary::GetCharType(const char* psz)
{
    if (!psz)
        return 6;
    return CharTypeOf(psz, psz[0] ? 2 : 1);
}

int CTvDictionary::IsAllChinese(const char* psz)
{
    if (!psz)
        return 0;
    size_t n = std::strlen(psz);
    if (n % 2 != 0)
        return 0;
    for (size_t i = 0; i < n; i += 2) {
        unsigned char b = Byte(psz, i);
        if (b < 0xB0 || b > 0xF7)
            return 0;
    }
    return 1;
}

int CTvDictionary::GetWordType(const char* psz)
{
    if (!psz || !psz[0])
        return 2;
    int type = GetCharType(psz);
    if (type == 7 && IsAllChinese(psz))
        return 1;
    if (type == 6)
        return 0;
    return 2;
}

const char* CTvDictionary::CCFind(const char* psz, const char* pszPattern)
{
    if (!psz || !pszPattern)
        return nullptr;
    const char* hit = std::strstr(psz, pszPattern);
    if (!hit || (hit - psz) % 2 != 0)
        return nullptr;
    return hit;
}

// ---------------------------------------------------------------------------
// Accepting and finding words
// ---------------------------------------------------------------------------
int CTvDictionary::Locate(const char* p, size_t n, int& nSlot, const char*& pText, size_t& nText) const
{
    if (!p)
        return 0;
    n = TextLength(p, n);
    // The type comes from the word as given: a word with a leading space is
    // a delimiter word, filed under its whole trimmed text.
    const int type = CharTypeOf(p, n);
    const char* s = p;
    const char* e = p + n;
    while (s < e && *s == ' ')
        ++s;
    while (e > s && e[-1] == ' ')
        --e;
    if (s == e)
        return 0;
    if (type == 7) {
        // A lone lead byte has no second byte to number it by.
        if (e - s < 2)
            return 0;
        long slot = tv::cn::SlotOf(Byte(s, 0), Byte(s, 1));
        if (slot < 0 || slot >= SlotCount)
            return 0;
        nSlot = static_cast<int>(slot);
        pText = s + 2;
        nText = static_cast<size_t>(e - s - 2);
        return 1;
    }
    if (type == 6) {
        nSlot = DelimiterSlot;
        pText = s;
        nText = static_cast<size_t>(e - s);
        return 1;
    }
    return 0;
}

namespace {
// Removes the spaces at both ends of a C string, in place.
void TrimInPlace(char* psz)
{
    size_t n = std::strlen(psz);
    size_t s = 0, e = n;
    while (s < e && psz[s] == ' ')
        ++s;
    while (e > s && psz[e - 1] == ' ')
        --e;
    if (s > 0)
        std::memmove(psz, psz + s, e - s);
    psz[e - s] = '\0';
}
}  // namespace

int CTvDictionary::PreProcessing(char* pszWord, int* pnSlot, std::string& strText, int /*nFlag*/)
{
    if (!pszWord)
        return 0;
    int slot;
    const char* text;
    size_t nText;
    int ok = Locate(pszWord, std::strlen(pszWord), slot, text, nText);
    if (ok) {
        if (pnSlot)
            *pnSlot = slot;
        strText.assign(text, nText);
    }
    TrimInPlace(pszWord);
    return ok;
}

int CTvDictionary::Find(int nSlot, const char* pText, size_t nText, int& nPos) const
{
    const std::vector<tagWordItem>& items = m_IndexTable[nSlot].aWordItems;
    int lo = 0, hi = static_cast<int>(items.size()) - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        const std::string& w = items[static_cast<size_t>(mid)].sWord;
        int c = CompareSpan(w.data(), w.size(), pText, nText);
        if (c == 0) {
            nPos = mid;
            return 1;
        }
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    nPos = hi;
    return 0;
}

int CTvDictionary::FindInOriginalTable(int nSlot, const char* pszText, int* pnPos)
{
    int pos = -1;
    int found = 0;
    if (nSlot >= 0 && nSlot < SlotCount && pszText)
        found = Find(nSlot, pszText, std::strlen(pszText), pos);
    if (pnPos)
        *pnPos = pos;
    return found;
}

bool CTvDictionary::LookupSpan(const char* p, size_t n, long& nFreq) const
{
    int slot, pos;
    const char* text;
    size_t nText;
    nFreq = 0;
    if (!Locate(p, n, slot, text, nText) || !Find(slot, text, nText, pos))
        return false;
    nFreq = m_IndexTable[slot].aWordItems[static_cast<size_t>(pos)].nFreq;
    return true;
}

size_t CTvDictionary::LookupPrefixes(const char* p, size_t nMax, bool* found, long* freq) const
{
    const size_t lengths = nMax / 2;
    if (lengths == 0)
        return 0;
    const unsigned char b1 = Byte(p, 0);
    if (b1 < 0xB0 || b1 > 0xF7)
        return 0;  // neither a hanzi nor a delimiter: no word
    // The word lookup cuts a span at its first NUL and trims its trailing
    // spaces: the text looked up for length 2 (k + 1) is the span's bytes
    // from the third on, up to the NUL, without a last space. These texts
    // only grow with k, so the words that begin with them are narrowed
    // byte by byte, once for all lengths, and the lookups stop where no
    // word begins with the text: nothing is read past the last byte a word
    // of the slot could match, and no word is compared whole.
    const size_t nul = TextLength(p, 2 * lengths);
    if (nul < 2)
        return 0;  // no second byte: no character
    const long slot = tv::cn::SlotOf(b1, Byte(p, 1));
    if (slot < 0 || slot >= SlotCount)
        return 0;
    const std::vector<tagWordItem>& items = m_IndexTable[slot].aWordItems;
    auto lo = items.begin();
    auto hi = items.end();
    size_t m = 0;  // text bytes every word in [lo, hi) begins with
    for (size_t k = 0; k < lengths; ++k) {
        size_t end = std::min(2 * (k + 1), nul);
        while (end > 0 && p[end - 1] == ' ')
            --end;
        if (end < 2) {
            // Trimmed to less than a character: no word.
            found[k] = false;
            freq[k] = 0;
            continue;
        }
        const size_t t = end - 2;
        for (; m < t && lo != hi; ++m) {
            // Words as long as the matched text sort first and drop out;
            // keep those whose next byte is the text's.
            while (lo != hi && lo->sWord.size() == m)
                ++lo;
            const unsigned char c = Byte(p, 2 + m);
            lo = std::lower_bound(lo, hi, c, [m](const tagWordItem& w, unsigned char key) {
                return static_cast<unsigned char>(w.sWord[m]) < key;
            });
            hi = std::upper_bound(lo, hi, c, [m](unsigned char key, const tagWordItem& w) {
                return key < static_cast<unsigned char>(w.sWord[m]);
            });
        }
        if (lo == hi || m < t) {
            // No word begins with this text, nor with any longer one.
            found[k] = false;
            freq[k] = 0;
            return k + 1;
        }
        found[k] = lo->sWord.size() == t;
        freq[k] = 0;
        if (found[k]) {
            // Equal words (a word list keeps them): the bisection decides
            // which one answers, as for a single lookup.
            int pos = static_cast<int>(lo - items.begin());
            if (hi - lo > 1 && (lo + 1)->sWord.size() == t)
                Find(static_cast<int>(slot), p + 2, t, pos);
            freq[k] = items[static_cast<size_t>(pos)].nFreq;
        }
    }
    return lengths;
}

void CTvDictionary::InsertAt(int nSlot, int nPos, const char* pText, size_t nText, long nLength, long nFreq)
{
    tagIndexTable& slot = m_IndexTable[nSlot];
    tagWordItem item;
    item.nLength = nLength;
    item.nFreq = nFreq;
    item.sWord.assign(pText, nText);
    slot.aWordItems.insert(slot.aWordItems.begin() + nPos, std::move(item));
    slot.nCount = static_cast<long>(slot.aWordItems.size());
}

// ---------------------------------------------------------------------------
// Editing
// ---------------------------------------------------------------------------
int CTvDictionary::AddItemSpan(const char* p, size_t n, long nFreq, bool bIncreasing)
{
    int slot, pos;
    const char* text;
    size_t nText;
    if (!Locate(p, n, slot, text, nText))
        return 0;
    if (Find(slot, text, nText, pos)) {
        long& f = m_IndexTable[slot].aWordItems[static_cast<size_t>(pos)].nFreq;
        if (bIncreasing)
            f = (f > 0 && f >= nFreq) ? AddFreq(f, 1) : nFreq;
        else
            f = f == -1 ? nFreq : AddFreq(f, nFreq);
    } else {
        InsertAt(slot, pos + 1, text, nText, static_cast<long>(nText), nFreq);
    }
    // The maximum follows every word added, so that the segmenters match it
    // whole: the slot's character and the text, or the text alone for a
    // delimiter word.
    long whole = static_cast<long>(nText) + (CharTypeOf(p, n) == 7 ? 2 : 0);
    m_nMaxWordLength = std::max(m_nMaxWordLength, whole);
    return 1;
}

int CTvDictionary::AddItem(char* pszWord, long nFreq)
{
    if (!pszWord)
        return 0;
    std::string given(pszWord);
    TrimInPlace(pszWord);
    return AddItem(given.c_str(), nFreq);
}

int CTvDictionary::AddItem(const char* pszWord, long nFreq)
{
    return pszWord ? AddItemSpan(pszWord, std::strlen(pszWord), nFreq, false) : 0;
}

int CTvDictionary::AddItemIncreasingFreq(char* pszWord, long nFreq)
{
    if (!pszWord)
        return 0;
    std::string given(pszWord);
    TrimInPlace(pszWord);
    return AddItemIncreasingFreq(given.c_str(), nFreq);
}

int CTvDictionary::AddItemIncreasingFreq(const char* pszWord, long nFreq)
{
    return pszWord ? AddItemSpan(pszWord, std::strlen(pszWord), nFreq, true) : 0;
}

int CTvDictionary::DelItemSpan(const char* p, size_t n)
{
    int slot, pos;
    const char* text;
    size_t nText;
    if (!Locate(p, n, slot, text, nText) || !Find(slot, text, nText, pos))
        return 0;
    tagIndexTable& table = m_IndexTable[slot];
    table.aWordItems.erase(table.aWordItems.begin() + pos);
    table.nCount = static_cast<long>(table.aWordItems.size());
    return 1;
}

int CTvDictionary::DelItem(char* pszWord)
{
    if (!pszWord)
        return 0;
    std::string given(pszWord);
    TrimInPlace(pszWord);
    return DelItem(given.c_str());
}

int CTvDictionary::DelItem(const char* pszWord) { return pszWord ? DelItemSpan(pszWord, std::strlen(pszWord)) : 0; }

int CTvDictionary::IsGetWord(char* pszWord)
{
    if (!pszWord)
        return 0;
    std::string given(pszWord);
    TrimInPlace(pszWord);
    return IsGetWord(given.c_str());
}

int CTvDictionary::IsGetWord(const char* pszWord)
{
    long f;
    return pszWord && LookupSpan(pszWord, std::strlen(pszWord), f) ? 1 : 0;
}

long CTvDictionary::GetFreq(char* pszWord)
{
    if (!pszWord)
        return 0;
    std::string given(pszWord);
    TrimInPlace(pszWord);
    return GetFreq(given.c_str());
}

long CTvDictionary::GetFreq(const char* pszWord)
{
    long f = 0;
    if (pszWord)
        LookupSpan(pszWord, std::strlen(pszWord), f);
    return f;
}

long CTvDictionary::GetSameWordCountSpan(const char* p, size_t n) const
{
    int slot;
    const char* text;
    size_t nText;
    if (!Locate(p, n, slot, text, nText))
        return 0;
    long count = 0;
    for (const tagWordItem& item : m_IndexTable[slot].aWordItems)
        if (CompareSpan(item.sWord.data(), item.sWord.size(), text, nText) == 0)
            ++count;
    return count;
}

long CTvDictionary::GetSameWordCount(char* pszWord)
{
    if (!pszWord)
        return 0;
    std::string given(pszWord);
    TrimInPlace(pszWord);
    return GetSameWordCount(given.c_str());
}

long CTvDictionary::GetSameWordCount(const char* pszWord)
{
    return pszWord ? GetSameWordCountSpan(pszWord, std::strlen(pszWord)) : 0;
}

long CTvDictionary::GetWordCount()
{
    long total = 0;
    for (int s = 0; s < SlotCount; ++s)
        total += m_IndexTable[s].nCount;
    return total;
}

namespace {
std::string SlotChar(int s)
{
    std::string c;
    c += static_cast<char>(tv::cn::SlotLead(s));
    c += static_cast<char>(tv::cn::SlotTrail(s));
    return c;
}
}  // namespace

int CTvDictionary::Merge(CTvDictionary other)
{
    for (int s = 0; s < SlotCount; ++s) {
        std::vector<tagWordItem>& mine = m_IndexTable[s].aWordItems;
        const std::vector<tagWordItem>& theirs = other.m_IndexTable[s].aWordItems;
        const std::string lead = SlotChar(s);
        size_t i = 0, j = 0;
        // The end test reads this slot's live count, which grows with every
        // word added.
        while (i < mine.size() && j < theirs.size()) {
            const tagWordItem& t = theirs[j];
            int c = CompareSpan(mine[i].sWord.data(), mine[i].sWord.size(), t.sWord.data(), t.sWord.size());
            if (c == 0) {
                mine[i].nFreq = AddFreq(mine[i].nFreq, t.nFreq);
                ++i;
                ++j;
            } else if (c < 0) {
                ++i;
            } else {
                if (t.nFreq >= 1)
                    AddItem((lead + t.sWord).c_str(), t.nFreq);
                ++j;
            }
        }
        for (; j < theirs.size(); ++j)
            if (theirs[j].nFreq >= 1)
                AddItem((lead + theirs[j].sWord).c_str(), theirs[j].nFreq);
    }
    return 1;
}

void CTvDictionary::Optimum()
{
    for (int s = 0; s < SlotCount; ++s) {
        const std::string lead = SlotChar(s);
        std::string prev;
        bool havePrev = false;
        // The walk goes on with the next index after a removal, so a run of
        // three equal words keeps two.
        for (size_t k = 0; k < m_IndexTable[s].aWordItems.size(); ++k) {
            std::string word = lead + m_IndexTable[s].aWordItems[k].sWord;
            if (havePrev && word == prev)
                DelItem(prev.c_str());
            prev = std::move(word);
            havePrev = true;
        }
    }
}

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------
int CTvDictionary::Load(const char* pszFile, int bFixedFreq, int bShowProgress)
{
    if (!pszFile)
        return 0;
    std::string bytes;
    if (!tv::cn::ReadFile(pszFile, bytes) || RefuseUtf8(pszFile, bytes))
        return 0;
    tv::cn::Progress progress(bShowProgress != 0, 1, 13282, 13283);
    std::unique_ptr<tagIndexTable[]> table(new tagIndexTable[SlotCount]);
    progress.SetPos(10);
    long maxLength = m_nMaxWordLength;
    Scanner in(bytes);
    long freq = 0, length = 0;  // an unreadable number keeps the last value read
    // Says where the file stops being a dictionary text file, and answers 0.
    auto refuse = [&](int nSlot) {
        CString where;
        where.Format("not a dictionary text file at byte %lu (slot %d of %d)",
                     static_cast<unsigned long>(in.Offset(bytes)), nSlot, static_cast<int>(SlotCount));
        LogUnreadable(pszFile, where,
                      "the file lists every slot in order as its GB2312 character and its word count, then each "
                      "word, its frequency and its stored length, all separated by spaces");
        return 0;
    };
    for (int s = 0; s < SlotCount; ++s) {
        progress.SetPos(90L * s / SlotCount + 10);
        const char* tok;
        size_t nTok;
        // Every slot must be there and begin with its own character: a file
        // cut short or in another encoding is refused whole.
        if (!in.Token(tok, nTok) || nTok != 2 || Byte(tok, 0) != tv::cn::SlotLead(s) ||
            Byte(tok, 1) != tv::cn::SlotTrail(s))
            return refuse(s);
        // A count that cannot be read counts as 0, but a file that ends here
        // is cut short.
        long count = 0;
        if (in.AtEnd())
            return refuse(s);
        if (!in.Number(count) || count < 0)
            count = 0;
        std::vector<tagWordItem>& items = table[s].aWordItems;
        for (long k = 0; k < count; ++k) {
            if (!in.Token(tok, nTok) || in.AtEnd())
                return refuse(s);
            in.Number(freq);
            if (in.AtEnd())
                return refuse(s);
            in.Number(length);
            // The text is at most what the token holds after its first
            // character, and a stored length at most that plus its NUL.
            size_t rest = nTok > 2 ? nTok - 2 : 0;
            size_t copy = length > 0 ? std::min(static_cast<size_t>(length), rest) : 0;
            tagWordItem item;
            item.sWord.assign(tok + (nTok > 2 ? 2 : nTok), TextLength(tok + (nTok > 2 ? 2 : nTok), copy));
            // A NUL inside the token ends the text: the stored length is at
            // most the text kept and its NUL, so that the word writes and
            // reads back the same.
            item.nLength = std::max(0L, std::min(length, static_cast<long>(item.sWord.size()) + 1));
            item.nFreq = bFixedFreq ? 10 : freq;
            items.push_back(std::move(item));
            maxLength = std::max(maxLength, static_cast<long>(nTok));
        }
        table[s].nCount = static_cast<long>(items.size());
    }
    // A file edited by hand may list a slot's words out of order: the slot is
    // put in order (equal words keep theirs), so that bisection finds every
    // word.
    for (int s = 0; s < SlotCount; ++s) {
        std::vector<tagWordItem>& items = table[s].aWordItems;
        auto less = [](const tagWordItem& a, const tagWordItem& b) {
            return CompareSpan(a.sWord.data(), a.sWord.size(), b.sWord.data(), b.sWord.size()) < 0;
        };
        if (!std::is_sorted(items.begin(), items.end(), less))
            std::stable_sort(items.begin(), items.end(), less);
    }
    m_IndexTable = std::move(table);
    m_nMaxWordLength = maxLength;
    return 1;
}

int CTvDictionary::LoadNotWithFreq(const char* pszFile, int bShowProgress)
{
    std::string bytes;
    if (!pszFile || !tv::cn::ReadFile(pszFile, bytes) || RefuseUtf8(pszFile, bytes))
        return 0;
    tv::cn::Progress progress(bShowProgress != 0, 1, 13282, 13283);
    for (int s = 0; s < SlotCount; ++s) {
        m_IndexTable[s].aWordItems.clear();
        m_IndexTable[s].nCount = 0;
    }
    progress.SetPos(10);
    const long long u = static_cast<long long>(bytes.size()) / std::max(1L, m_nMaxWordLength);
    Scanner in(bytes);
    const char* tok;
    size_t nTok;
    long long k = 0;
    while (in.Token(tok, nTok)) {
        if (nTok < 2)
            continue;
        if (progress.Shown() && u > 0) {
            long long pos = 90 * k / u + 10;
            if (pos < 100)
                progress.SetPos(static_cast<long>(pos));
        }
        ++k;
        long slot = tv::cn::SlotOf(Byte(tok, 0), Byte(tok, 1));
        if (slot < 0 || slot >= SlotCount)
            continue;
        const char* text = tok + 2;
        size_t nText = TextLength(text, nTok - 2);
        // The maximum follows the words filed only: a token that is skipped
        // (or its bytes after a NUL) makes no word longer.
        m_nMaxWordLength = std::max(m_nMaxWordLength, static_cast<long>(nText + 2));
        std::vector<tagWordItem>& items = m_IndexTable[slot].aWordItems;
        // Before the first word that sorts at or after it; equal words stay.
        auto at = std::lower_bound(items.begin(), items.end(), 0, [&](const tagWordItem& w, int) {
            return CompareSpan(w.sWord.data(), w.sWord.size(), text, nText) < 0;
        });
        InsertAt(static_cast<int>(slot), static_cast<int>(at - items.begin()), text, nText,
                 static_cast<long>(nText) + 1, 10);
    }
    return 1;
}

int CTvDictionary::SaveAsTxt(const char* pszFile)
{
    std::string out;
    out.reserve(SlotCount * 8);
    char num[32];
    for (int s = 0; s < SlotCount; ++s) {
        const std::string lead = SlotChar(s);
        const tagIndexTable& slot = m_IndexTable[s];
        out += lead;
        std::snprintf(num, sizeof num, " %ld ", slot.nCount);
        out += num;
        for (const tagWordItem& item : slot.aWordItems) {
            out += lead;
            out += item.sWord;
            std::snprintf(num, sizeof num, " %ld %ld ", item.nFreq, item.nLength);
            out += num;
        }
    }
    return tv::cn::WriteFile(pszFile, out) ? 1 : 0;
}

int CTvDictionary::SaveAs(const char* pszFile)
{
    std::string out;
    char num[48];
    for (int s = 0; s < SlotCount; ++s) {
        const tagIndexTable& slot = m_IndexTable[s];
        std::snprintf(num, sizeof num, "%ld", slot.nCount);
        out += num;
        for (const tagWordItem& item : slot.aWordItems) {
            std::snprintf(num, sizeof num, "%ld%ld", item.nFreq, item.nLength);
            out += num;
            if (item.nLength > 0)
                out += item.sWord;
        }
    }
    return tv::cn::WriteFile(pszFile, out) ? 1 : 0;
}

int CTvDictionary::ReadWordFile(const char* pszFile, bool bAdd)
{
    std::string bytes;
    if (!pszFile || !tv::cn::ReadFile(pszFile, bytes) || RefuseUtf8(pszFile, bytes))
        return 0;
    long line = 0, read = 0, firstBad = 0;
    CString badText;
    tv::cn::ForEachLine(bytes, [&](const char* p, size_t n) {
        ++line;
        if (std::all_of(p, p + n, [](char c) { return c == ' ' || c == '\t'; }))
            return;  // a blank line holds nothing to read
        const char* sp = static_cast<const char*>(std::memchr(p, ' ', n));
        const size_t nWord = sp ? static_cast<size_t>(sp - p) : n;
        const std::string word(p, nWord);
        int slot;
        const char* text;
        size_t nText;
        bool ok = IsGb2312Text(word.data(), word.size());
        if (ok && bAdd)
            ok = AddItem(word.c_str(), sp ? LeadingNumber(sp + 1, n - nWord - 1) : 1) != 0;
        else if (ok)
            ok = Locate(word.c_str(), std::strlen(word.c_str()), slot, text, nText) != 0;
        if (ok && !bAdd)
            DelItem(word.c_str());
        if (ok)
            ++read;
        else if (!firstBad) {
            firstBad = line;
            badText = Quoted(p, n);
        }
    });
    if (read == 0 && firstBad) {
        CString where;
        where.Format("no line can be read; line %ld (\"%s\") is not a word", firstBad, badText.GetString());
        LogUnreadable(pszFile, where, kWordFileRule);
        return 0;
    }
    return 1;
}

int CTvDictionary::AddWordItemsFormTxt(const char* pszFile) { return ReadWordFile(pszFile, true); }

int CTvDictionary::DelWordItemsFormTxt(const char* pszFile) { return ReadWordFile(pszFile, false); }
