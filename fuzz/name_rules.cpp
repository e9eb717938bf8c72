// The name rules for datasets and fields: the validity check, and the free
// name that the repairs reach, which must itself be available. A valid name,
// and every repaired one, is text of code page 936 from its first byte to
// its last (its user-defined areas included).
#include "FuzzSupport.h"
#include "FuzzEngine.h"

#include "afx/WinApi.h"
#include "datamodel/TvNameRules.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CTvSqliteDataSource* src = tvfuzz::SharedSource();
    CDatasetVector* ds = tvfuzz::SharedPoints();
    if (!ds)
        return 0;
    tvfuzz::Input in(data, size);
    const uint8_t language = in.Byte();
    const CString name = tvfuzz::Text(in.Take(in.Byte() % 64));
    CStringArray taken;
    while (in.Left())
        taken.Add(tvfuzz::Text(in.Take(1 + in.Byte() % 40)));
    TvSetUserDefaultLangID(language & 1 ? 0x041D : 0);  // Swedish or the default
    // Whole text of the code page: iconv decodes every byte. GB18030 reads
    // GBK and the code page's user-defined areas alike.
    auto isText = [](const CString& s) {
        std::string out;
        return tv::ConvertCharset("GB18030", "WCHAR_T", std::string(s.GetString(), s.GetLength()), out);
    };
    int code = 0;
    if (src->IsValidFieldOrTableName(name, code))
        tvfuzz::Check(isText(name));
    tvfuzz::Check(isText(tv::ReplaceBadNameCharacters(name)));
    const CString free = src->GetUnoccupiedDatasetName(name, &taken);
    tvfuzz::Check(src->IsAvailableDatasetName(free, &taken) != 0);
    tvfuzz::Check(isText(free));
    const CString field = ds->GetUnoccupiedFieldName(name, &taken);
    tvfuzz::Check(!field.IsEmpty());
    TvSetUserDefaultLangID(0);
    return 0;
}
