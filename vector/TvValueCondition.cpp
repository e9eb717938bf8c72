/*
 * Builds the text of an equality condition from a field name and a variant. The name functions
 * settle how the field is spelled; BuildValueCondition converts the variant to the field's own
 * type, writes floating values through ExactNumber and texts through QuotedText, and puts the name
 * in front. A value that does not convert shows in the result code, not in an altered condition.
 */
#include "vector/TvValueCondition.h"

#include "datamodel/TvDataSource.h"
#include "datamodel/TvDataset.h"
#include "datamodel/TvFieldInfo.h"
#include "datamodel/TvNameRules.h"
#include "vector/DatasetVector.h"
#include "tvbase/TvLocale.h"

#include <cmath>
#include <cstdlib>

namespace tv {

namespace {

// The value converted to vt; false for null, empty or a value that does not
// convert.
bool As(const VARIANT& value, VARTYPE vt, VARIANT& out)
{
    VariantInit(&out);
    if (value.vt == VT_EMPTY || value.vt == VT_NULL)
        return false;
    // A value outside the range of vt fails here too: 300 asked for as VT_UI1 overflows, so the
    // caller answers NoValue instead of comparing against a truncated number.
    return VariantChangeType(&out, &value, 0, vt) == S_OK;
}

}  // namespace

CString QuotedFieldName(CTvDataset* pDataset, const CString& strName)
{
    if (CTvDataSource* pSource = pDataset ? pDataset->GetDataSource() : nullptr)
        return pSource->QuoteFieldName(strName);
    return SqlFieldName(strName);
}

CString FieldInText(CDatasetVector* pDataset, const CString& strSetting)
{
    CTvFieldInfo info;
    if (!pDataset || strSetting.IsEmpty() || !pDataset->GetFieldInfo(strSetting, info, 4))
        return strSetting;
    return QuotedFieldName(pDataset, info.m_strName);
}

CString ExactNumber(const char* pszNumberForm, double d)
{
    // Has to stay in scope for both the formatting and the strtod, which must agree on the decimal
    // separator.
    CTvLocale cLocale;
    CString text;
    text.Format(pszNumberForm, d);
    char* end = nullptr;
    const double back = std::strtod(text, &end);
    if (end && *end == '\0' && back == d)
        return text;
    // Reached when the short form loses digits: 1e-7 in "%f" becomes 0.000000, which reads back as
    // 0, so the text is 9.9999999999999995e-08.
    text.Format("%.17g", d);
    return text;
}

CString QuotedText(const CString& strText)
{
    CString text = strText;
    // Runs before the outer quotes are added, which must stay single: O'Neil becomes 'O''Neil'.
    text.Replace("'", "''");
    return "'" + text + "'";
}

ConditionResult BuildValueCondition(const CString& strQuotedName, short nFieldType, const VARIANT& value,
                                    ConditionStyle style, CString& strCondition)
{
    const bool key = style == ConditionStyle::Key;
    VARIANT v;
    ConditionResult result = ConditionResult::NoValue;
    CString tail;
    switch (nFieldType) {
    case dbByte:
        if (As(value, VT_UI1, v)) {
            tail.Format(" = %d ", static_cast<int>(v.bVal));
            result = ConditionResult::Made;
        }
        break;
    case dbInteger:
        if (As(value, VT_I2, v)) {
            tail.Format(" = %d ", static_cast<int>(v.iVal));
            result = ConditionResult::Made;
        }
        break;
    case dbLong:
        if (As(value, VT_I4, v)) {
            tail.Format(" = %d ", static_cast<int>(v.lVal));
            result = ConditionResult::Made;
        }
        break;
    case dbCurrency:
        if (As(value, VT_CY, v)) {
            tail = " = " + COleCurrency(v.cyVal).Format(0, LANG_USER_DEFAULT);
            result = ConditionResult::Made;
        }
        break;
    case dbSingle:
        if (As(value, VT_R4, v) && std::isfinite(v.fltVal)) {
            // Widening a Single can expose digits that "%f" drops: 0.1 goes out as
            // 0.10000000149011612, while 0.5 stays 0.500000.
            tail = " = " + ExactNumber(key ? "%lf" : "%f", static_cast<double>(v.fltVal)) + " ";
            result = ConditionResult::Made;
        }
        break;
    case dbDouble:
        if (As(value, VT_R8, v) && std::isfinite(v.dblVal)) {
            tail = " = " + ExactNumber(key ? "%lf" : "%.10f", v.dblVal) + " ";
            result = ConditionResult::Made;
        }
        break;
    case dbDate:
        if (As(value, VT_DATE, v) && std::isfinite(v.date)) {
            // The date goes out as its day number with the time as fraction, so 36526.5 is written
            // 36526.500000.
            tail = " = " + ExactNumber("%f", v.date) + " ";
            result = ConditionResult::Made;
        }
        break;
    case dbText:
    case dbTextEx: {
        CString text;
        if (value.vt != VT_EMPTY && value.vt != VT_NULL && tv::VariantToText(value, text)) {
            if (key)
                text.Trim();
            tail = " = " + QuotedText(text);
            result = ConditionResult::Made;
        }
        break;
    }
    default:
        return ConditionResult::Unsupported;
    }
    VariantClear(&v);
    // For NoValue the caller's strCondition keeps its former content, as it does for Unsupported,
    // which has returned above.
    if (result == ConditionResult::Made)
        strCondition = strQuotedName + tail;
    return result;
}

}  // namespace tv
