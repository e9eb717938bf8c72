#include "tvbase/TvStringMatch.h"

#include <vector>

namespace {

// One character: one byte, or a GBK lead byte and its trail byte.
struct Char {
    unsigned char b0;
    unsigned char b1;  // 0 for a single byte
};

std::vector<Char> Split(const CString& s)
{
    std::vector<Char> out;
    const int n = s.GetLength();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(static_cast<const char*>(s));
    for (int i = 0; i < n; ++i) {
        const unsigned char c = p[i];
        if (c >= 0x81 && c <= 0xFE && i + 1 < n) {
            out.push_back({c, p[i + 1]});
            ++i;
        } else {
            out.push_back({c, 0});
        }
    }
    return out;
}

unsigned char Fold(unsigned char c) { return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c; }

bool Same(const Char& a, const Char& b)
{
    if (a.b1 || b.b1)
        return a.b0 == b.b0 && a.b1 == b.b1;
    return Fold(a.b0) == Fold(b.b0);
}

}  // namespace

BOOL CTvStringMatch::MatchingString(const CString& strName, const CString& strPattern, int /*nFlag*/)
{
    const std::vector<Char> name = Split(strName);
    const std::vector<Char> pat = Split(strPattern);
    // Greedy matching with one step back to the last "*": linear for most
    // patterns, never worse than the product of the lengths.
    size_t n = 0, p = 0;
    size_t star = std::string::npos, mark = 0;
    while (n < name.size()) {
        if (p < pat.size() && !pat[p].b1 && pat[p].b0 == '*') {
            star = p++;
            mark = n;
        } else if (p < pat.size() && ((!pat[p].b1 && pat[p].b0 == '?') || Same(pat[p], name[n]))) {
            ++p;
            ++n;
        } else if (star != std::string::npos) {
            p = star + 1;
            n = ++mark;
        } else {
            return FALSE;
        }
    }
    while (p < pat.size() && !pat[p].b1 && pat[p].b0 == '*')
        ++p;
    return p == pat.size() ? TRUE : FALSE;
}
