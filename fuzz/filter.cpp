// The filter evaluator's condition language, run over a recordset of the
// reference engine: any text is either evaluated or refused before a
// record is read.
#include "FuzzSupport.h"
#include "FuzzEngine.h"

#include "vector/TvSQLExplainer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CDatasetVector* ds = tvfuzz::SharedPoints();
    if (!ds)
        return 0;
    tvfuzz::Input in(data, size);
    CTvRecordset* rs = ds->Query(CTvQueryDef());
    if (!rs)
        return 0;
    CTvSQLExplainer ex(tvfuzz::Text(in.Rest()));
    ex.m_pRecordset = rs;
    if (!ex.ExecuteSqlExpression())
        tvfuzz::Check(ex.m_aResultIDs.GetSize() == 0);
    tvfuzz::Check(ex.m_aResultIDs.GetSize() <= 8);
    ds->ReleaseRecordset(rs);
    return 0;
}
