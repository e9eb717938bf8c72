// Equality conditions on a field value, as the dissolve and the attribute
// join send them to engines: the field name as the data source writes it
// (QuotedFieldName), followed by " = " and the value written by the field's
// type. Internal to the library.
//
// Numbers are written in the C locale. A number is written in the form of
// its kind ("%d", "%f", "%.10f", "%lf") when that text reads back to the
// same double; otherwise with 17 significant digits, so that the engine
// compares against exactly the stored value. Texts go between single quotes
// with every quote inside doubled.
#pragma once

#include "afx/AfxString.h"
#include "afx/OleVariant.h"

class CTvDataset;
class CDatasetVector;

namespace tv {

// A field name of pDataset as the library writes it into a text it hands to
// the dataset's engine: as the data source writes it
// (CTvDataSource::QuoteFieldName: a plain name that is no keyword bare, any
// other quoted), or by the base's rule (tv::SqlFieldName) when the dataset
// has no data source. Every name a filter, field list or group-by text
// carries goes through it, the stored spelling of the name rather than the
// caller's.
CString QuotedFieldName(CTvDataset* pDataset, const CString& strName);

// A field setting as it goes into an engine text: when the dataset has a
// field of that name, its stored name as QuotedFieldName writes it; otherwise
// the setting as it stands (an expression, or a name the dataset lacks,
// which the engine then refuses as it would any unknown name, rather than
// reading a quoted unknown name as a text).
CString FieldInText(CDatasetVector* pDataset, const CString& strSetting);

// Which of the two condition dialects.
enum class ConditionStyle {
    Group,  // dissolve groups: Single " = %f ", Double " = %.10f ", texts as they are
    Key     // join keys: Single and Double " = %lf ", texts trimmed at both ends
};

enum class ConditionResult {
    Made,         // strCondition holds the condition
    NoValue,      // the value is null or empty, or cannot be read as the type
    Unsupported   // the field type has no condition form
};

// The condition strQuotedName = value for a field of type nFieldType; the
// name comes as QuotedFieldName gives it and is used as it stands.
ConditionResult BuildValueCondition(const CString& strQuotedName, short nFieldType, const VARIANT& value,
                                    ConditionStyle style, CString& strCondition);

// The text of a number in the given printf form (a single floating
// conversion such as "%f") when it reads back to exactly d, else with 17
// significant digits ("%.17g"); both in the C locale.
CString ExactNumber(const char* pszNumberForm, double d);

// A text between single quotes, every single quote inside doubled.
CString QuotedText(const CString& strText);

}  // namespace tv
