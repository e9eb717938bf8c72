#include "tvimgio/TvTextCodec.h"

#include "tvbase/TvToolkit.h"

#include <cerrno>
#include <iconv.h>
#include <string>

namespace {

const iconv_t kNoConv = reinterpret_cast<iconv_t>(-1);

// The text is taken apart into wide characters and put together again in the
// target charset, so that a failure is always known to be either a bad source
// byte (first step) or a character the target lacks (second step).
const char kWide[] = "WCHAR_T";

}  // namespace

struct CTvTextCodec::Impl {
    iconv_t decode = kNoConv;  // source charset -> wide characters
    iconv_t encode = kNoConv;  // wide characters -> target charset

    void Close()
    {
        if (decode != kNoConv)
            iconv_close(decode);
        if (encode != kNoConv)
            iconv_close(encode);
        decode = encode = kNoConv;
    }

    // Source bytes to wide characters; an invalid byte becomes '?'.
    bool Decode(const std::string& src, std::wstring& wide)
    {
        bool exact = true;
        iconv(decode, nullptr, nullptr, nullptr, nullptr);
        char* in = const_cast<char*>(src.data());
        size_t inLeft = src.size();
        wchar_t chunk[1024];
        for (;;) {
            char* out = reinterpret_cast<char*>(chunk);
            size_t outLeft = sizeof chunk;
            size_t rc = inLeft ? iconv(decode, &in, &inLeft, &out, &outLeft)
                               : iconv(decode, nullptr, nullptr, &out, &outLeft);
            int err = errno;
            wide.append(chunk, (sizeof chunk - outLeft) / sizeof(wchar_t));
            if (rc != static_cast<size_t>(-1)) {
                if (!inLeft)
                    return exact;
                continue;
            }
            if (err == E2BIG)
                continue;
            if (!inLeft)  // the final flush failed: nothing more to do
                return false;
            // EILSEQ: an invalid sequence; EINVAL: a sequence cut off at the end.
            wide += L'?';
            ++in;
            --inLeft;
            exact = false;
            iconv(decode, nullptr, nullptr, nullptr, nullptr);
        }
    }

    // Wide characters to target bytes; a character the target lacks becomes '?'.
    bool Encode(const std::wstring& wide, std::string& dst)
    {
        bool exact = true;
        iconv(encode, nullptr, nullptr, nullptr, nullptr);
        std::wstring src = wide;
        char* in = reinterpret_cast<char*>(&src[0]);
        size_t inLeft = src.size() * sizeof(wchar_t);
        char chunk[4096];
        for (;;) {
            char* out = chunk;
            size_t outLeft = sizeof chunk;
            size_t rc = inLeft ? iconv(encode, &in, &inLeft, &out, &outLeft)
                               : iconv(encode, nullptr, nullptr, &out, &outLeft);
            int err = errno;
            dst.append(chunk, sizeof chunk - outLeft);
            if (rc != static_cast<size_t>(-1)) {
                if (!inLeft)
                    return exact;
                continue;
            }
            if (err == E2BIG)
                continue;
            if (!inLeft || err != EILSEQ)
                return false;
            // Put a question mark in place of the character.
            wchar_t mark = L'?';
            char* markIn = reinterpret_cast<char*>(&mark);
            size_t markLeft = sizeof mark;
            char* markOut = chunk;
            size_t markOutLeft = sizeof chunk;
            if (iconv(encode, &markIn, &markLeft, &markOut, &markOutLeft) != static_cast<size_t>(-1))
                dst.append(chunk, sizeof chunk - markOutLeft);
            in += sizeof(wchar_t);
            inLeft -= sizeof(wchar_t);
            exact = false;
        }
    }
};

CTvTextCodec::CTvTextCodec() : m_p(new Impl) {}

CTvTextCodec::~CTvTextCodec() { m_p->Close(); }

BOOL CTvTextCodec::Open(const char* pszToCharset, const char* pszFromCharset)
{
    m_p->Close();
    if (!pszToCharset || !*pszToCharset || !pszFromCharset || !*pszFromCharset)
        return FALSE;
    m_p->decode = iconv_open(kWide, tv::IconvCharsetName(pszFromCharset));
    m_p->encode = iconv_open(tv::IconvCharsetName(pszToCharset), kWide);
    if (m_p->decode == kNoConv || m_p->encode == kNoConv) {
        m_p->Close();
        return FALSE;
    }
    return TRUE;
}

BOOL CTvTextCodec::IsOpen() const { return m_p->decode != kNoConv ? TRUE : FALSE; }

void CTvTextCodec::Close() { m_p->Close(); }

BOOL CTvTextCodec::Convert(const CString& strSrc, CString& strDst)
{
    if (!IsOpen())
        return FALSE;
    std::wstring wide;
    std::string out;
    bool exact = m_p->Decode(strSrc.Str(), wide);
    exact = m_p->Encode(wide, out) && exact;
    strDst = CString(out);
    return exact ? TRUE : FALSE;
}

BOOL CTvTextCodec::Convert(CString& strText)
{
    CString converted;
    if (!IsOpen())
        return FALSE;
    BOOL exact = Convert(strText, converted);
    strText = converted;
    return exact;
}

CString CTvTextCodec::GetCharsetName(long nCharset) { return CString(tv::CharsetName(nCharset)); }

long CTvTextCodec::GetCharsetByName(const char* pszName) { return tv::CharsetOfName(pszName); }
