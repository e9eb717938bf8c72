// CTvTextCodec: converts text between charsets.
//
// A codec is opened for one direction, target charset first, converts any
// number of texts and is closed (or destroyed). Charsets are named as
// GetCharsetName gives them ("GB2312", "UTF-8", "ISO-8859-1", "Big5" ...);
// other names that iconv knows are accepted as they are. The Windows charsets
// stand for their code pages, so "GB2312" converts as GBK (code page 936, the
// process code page), which holds every character of GB2312 and more.
//
// Characters that the target charset cannot hold, and bytes that are not
// valid in the source charset, become "?"; the conversion goes on and reports
// that it was not exact.
#pragma once

#include "afx/AfxString.h"
#include "afx/WinTypes.h"

#include <memory>

class CTvTextCodec {
public:
    // Charset numbers: the Windows charset byte codes, and two more for the
    // Unicode and Latin-1 documents.
    enum Charset {
        csAnsi = 0,
        csDefault = 1,  // the process's own
        csSymbol = 2,
        csMac = 77,
        csShiftJIS = 128,
        csHangul = 129,
        csJohab = 130,
        csGB2312 = 134,
        csBig5 = 136,
        csGreek = 161,
        csTurkish = 162,
        csVietnamese = 163,
        csHebrew = 177,
        csArabic = 178,
        csBaltic = 186,
        csRussian = 204,
        csThai = 222,
        csEastEurope = 238,
        csOem = 255,
        csUTF8 = 65536,
        csISO8859_1 = 65537
    };

    CTvTextCodec();
    ~CTvTextCodec();
    CTvTextCodec(const CTvTextCodec&) = delete;
    CTvTextCodec& operator=(const CTvTextCodec&) = delete;

    // Prepares conversion from pszFromCharset to pszToCharset, closing a
    // conversion opened before. FALSE, leaving the codec closed, when either
    // name is unknown.
    BOOL Open(const char* pszToCharset, const char* pszFromCharset);
    BOOL IsOpen() const;
    void Close();

    // Converts the text in place. TRUE when every character converted
    // exactly; FALSE when some became "?" (the text then holds the
    // conversion) or when the codec is not open (the text is left as it was).
    BOOL Convert(CString& strText);
    // The same, from strSrc into strDst.
    BOOL Convert(const CString& strSrc, CString& strDst);

    // The name of a charset number for the codec and for XML declarations;
    // "" for a number without a text encoding.
    static CString GetCharsetName(long nCharset);
    // The charset number of a name as GetCharsetName gives it, case ignored
    // (so an encoding read from a declaration can be recognised); -1 for any
    // other name.
    static long GetCharsetByName(const char* pszName);

private:
    struct Impl;
    std::unique_ptr<Impl> m_p;
};
