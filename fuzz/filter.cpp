// The filter evaluator's condition language, run over a recordset of the
// reference engine: any text is either evaluated or refused before a
// record is read. The same text as the field name of a condition text
// (BuildFilter): a condition is either refused ("") or keeps its quotes in
// pairs when read character by character as the text class reads GBK, so
// that no byte of the name can hide a quote.
#include "FuzzSupport.h"
#include "FuzzEngine.h"

#include "afx/Mbcs.h"
#include "vector/TvSQLExplainer.h"

namespace {

// Single quotes of a text read character by character (a lead byte takes
// its trail byte along); a quote inside a double-byte character is none.
int QuoteCount(const CString& s)
{
    const char* p = s.GetString();
    const char* end = p + s.GetLength();
    int quotes = 0;
    while (p < end) {
        const size_t n = tv::CharLen(p, end);
        if (n == 1 && *p == '\'')
            ++quotes;
        p += n;
    }
    return quotes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CDatasetVector* ds = tvfuzz::SharedPoints();
    if (!ds)
        return 0;
    tvfuzz::Input in(data, size);
    const CString text = tvfuzz::Text(in.Rest());

    CTvDataSource* src = ds->GetDataSource();
    const COleVariant none;
    const CString byText = src->BuildFilter(text, dbText, tvsqlEqual, COleVariant("v"), none);
    tvfuzz::Check(byText.IsEmpty() || QuoteCount(byText) == 2);
    const CString byLike = src->BuildFilter(text, dbMemo, tvsqlLike, COleVariant("a'b"), none);
    tvfuzz::Check(byLike.IsEmpty() || QuoteCount(byLike) == 4);
    const CString byNumber = src->BuildFilter(text, dbLong, tvsqlBetween, COleVariant(1L), COleVariant(2L));
    tvfuzz::Check(byNumber.IsEmpty() || QuoteCount(byNumber) == 0);

    CTvRecordset* rs = ds->Query(CTvQueryDef());
    if (!rs)
        return 0;
    CTvSQLExplainer ex(text);
    ex.m_pRecordset = rs;
    if (!ex.ExecuteSqlExpression())
        tvfuzz::Check(ex.m_aResultIDs.GetSize() == 0);
    tvfuzz::Check(ex.m_aResultIDs.GetSize() <= 8);
    ds->ReleaseRecordset(rs);
    return 0;
}
