// The name rules for datasets and fields: the validity check, and the free
// name that the repairs reach, which must itself be available. A valid name,
// and every repaired one, is GBK text from its first byte to its last.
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
    // Whole GBK text: iconv decodes every byte.
    auto isGbk = [](const CString& s) {
        std::string out;
        return tv::ConvertCharset("GBK", "WCHAR_T", std::string(s.GetString(), s.GetLength()), out);
    };
    int code = 0;
    if (src->IsValidFieldOrTableName(name, code))
        tvfuzz::Check(isGbk(name));
    tvfuzz::Check(isGbk(tv::ReplaceBadNameCharacters(name)));
    const CString free = src->GetUnoccupiedDatasetName(name, &taken);
    tvfuzz::Check(src->IsAvailableDatasetName(free, &taken) != 0);
    tvfuzz::Check(isGbk(free));
    const CString field = ds->GetUnoccupiedFieldName(name, &taken);
    tvfuzz::Check(!field.IsEmpty());
    TvSetUserDefaultLangID(0);
    return 0;
}
