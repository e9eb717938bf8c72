// Conversions between datasets of a data source: labels to text objects,
// point datasets from coordinate fields, from table keys and from the centres
// of objects, and the update of regions from the points inside them.
#include "datamodel/TvDataSource.h"

#include "afx/Module.h"
#include "datamodel/TvFieldInfo.h"
#include "datamodel/TvWriteTransaction.h"
#include "tvbase/TvLocale.h"
#include "tvgeom/ElementManager.h"
#include "tvgeom/GeoPoint.h"
#include "tvgeom/GeoRegion.h"
#include "tvgeom/GeoText.h"
#include "tvgeom/TvTextStyle.h"
#include "vector/DatasetVector.h"
#include "vector/TvVectorWork.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

CDatasetVector* Vector(CTvDataset* p) { return p ? dynamic_cast<CDatasetVector*>(p) : nullptr; }

// Only a missing value counts as empty; a zero, a FALSE or a text of length zero does not.
bool IsEmptyValue(const VARIANT& v) { return v.vt == VT_EMPTY || v.vt == VT_NULL; }

// The cancellable dialog of the conversions: made with Create(1), shown at
// position 0 with the title 13132; null when none is wanted or it cannot be
// made.
tv::ProgressEx ConvertDialog(BOOL bShowProgress)
{
    // Both ways out without a dialog return null, and StepDialog accepts null, so the record loops
    // run the same with or without a dialog.
    tv::ProgressEx dlg;
    if (!bShowProgress)
        return dlg;
    dlg.reset(new CTvDlgProgressEx(tv::ProgressParent()));
    if (!dlg->Create(1)) {
        dlg.reset();
        return dlg;
    }
    dlg->ShowWindow(SW_SHOW);
    dlg->SetProgressPos(0);
    tv::Repaint(dlg.get());
    dlg->SetTitleMessage(13132);
    return dlg;
}

// After record n of total: false when the user cancelled; otherwise the
// message "n/total" and the position n * 100 / total.
bool StepDialog(CTvDlgProgressEx* dlg, long n, long total)
{
    if (!dlg)
        return true;
    if (dlg->IsCanceled())
        return false;
    CString count;
    count.Format("%ld/%ld", n, total);
    dlg->FormatMessageA(13181, count);
    // The test keeps a record count of zero from leading to a division by zero. Record 50 of 200
    // gives position 25.
    if (total > 0)
        dlg->SetProgressPos(static_cast<int>(n * 100 / total));
    return true;
}

// ---------------------------------------------------------------------------
// Label texts
// ---------------------------------------------------------------------------

// Blanks trimmed; trailing zeros of a number with a point removed, then a
// trailing point.
CString TidyNumber(CString text)
{
    text.Trim();
    // Zeros are trimmed only when there is a point, so "100" stays "100", while "12.500000"
    // becomes "12.5" and "3.000000" becomes first "3." and then "3".
    if (text.Find('.') >= 0)
        text.TrimRight('0');
    if (!text.IsEmpty() && text[text.GetLength() - 1] == '.')
        text.Delete(text.GetLength() - 1);
    return text;
}

// The result is initialised before any test, so a caller may clear it even after a failure. False
// means a missing value or one that does not fit the wanted type: 300 does not convert to VT_UI1,
// because VariantChangeType reports an overflow.
bool Convert(const VARIANT& v, VARTYPE vt, VARIANT& out)
{
    VariantInit(&out);
    return !IsEmptyValue(v) && VariantChangeType(&out, &v, 0, vt) == S_OK;
}

// Formats a value by the declared type of its field, not by the type the variant happens to hold:
// each numeric case first converts to the type it prints. A missing value, a failed conversion or
// a field type without a case gives an empty text.
CString LabelText(short nType, const VARIANT& value)
{
    CTvLocale cLocale;
    CString text;
    VARIANT v;
    VariantInit(&v);
    switch (nType) {
    case dbBoolean:
        if (Convert(value, VT_BOOL, v))
            text = v.boolVal ? "True" : "False";
        break;
    case dbByte:
        if (Convert(value, VT_UI1, v))
            text.Format("%d", static_cast<int>(v.bVal));
        break;
    case dbInteger:
        if (Convert(value, VT_I2, v))
            text.Format("%d", static_cast<int>(v.iVal));
        break;
    case dbLong:
        if (Convert(value, VT_I4, v))
            text.Format("%ld", static_cast<long>(v.lVal));
        break;
    case dbCurrency:
        if (Convert(value, VT_CY, v))
            text = COleCurrency(v.cyVal).Format(0, LANG_USER_DEFAULT);
        break;
    case dbSingle:
        if (Convert(value, VT_R4, v)) {
            text.Format("%g", static_cast<double>(v.fltVal));
            text = TidyNumber(text);
        }
        break;
    case dbDouble:
        if (Convert(value, VT_R8, v)) {
            // The format prints six decimals, so 0.25 is first "0.250000" and then "0.25"; digits
            // beyond the sixth decimal are rounded away.
            text.Format("%f", v.dblVal);
            text = TidyNumber(text);
        }
        break;
    case dbDate:
        if (Convert(value, VT_DATE, v)) {
            const COleDateTime date(v.date);
            // The time of day is dropped, and month and day get no leading zero, so March is
            // written as "3".
            text.Format("%d : %d : %d", date.GetYear(), date.GetMonth(), date.GetDay());
        }
        break;
    case dbText:
    case dbTextEx:
        if (!IsEmptyValue(value) && tv::VariantToText(value, text))
            text.Trim();
        break;
    default: break;
    }
    VariantClear(&v);
    return text;
}

// The point a label stands at: a point's point, a line's or region's
// centre, a text's anchor.
bool LabelPoint(const CElemGeometry* g, CPoint2D& pt)
{
    // The static casts rely on GetType naming the real class of the object. A false result makes
    // LabelToText pass over the record.
    switch (g->GetType()) {
    case CTvElement::GeoPoint: return static_cast<const CGeoPoint*>(g)->GetPoint(pt) != FALSE;
    case CTvElement::GeoLine:
    case CTvElement::GeoRegion: return g->GetCenterPoint(pt) != FALSE;
    case CTvElement::GeoText: pt = static_cast<const CGeoText*>(g)->GetAnchorPoint(); return true;
    default: return false;
    }
}

// Decides which source datasets LabelToText and Geocode accept. A dataset type added here also
// needs its object type handled in LabelPoint and in the switch of Geocode; otherwise its records
// are passed over.
bool IsLabelledType(int nType)
{
    return nType == CElemDatasetInfo::Point || nType == CElemDatasetInfo::Line ||
           nType == CElemDatasetInfo::Network || nType == CElemDatasetInfo::Region || nType == CElemDatasetInfo::Text;
}

// ---------------------------------------------------------------------------
// Copied fields of the point datasets made from tables
// ---------------------------------------------------------------------------

// Adds the field to the copied fields when its type is copied: same name,
// type and size, attributes 0, not required, default ""; texts allow a zero
// length.
void AddCopiedField(const CTvFieldInfo& src, CTvFieldInfos& copied)
{
    const short t = src.m_nType;
    const bool text = t == dbText || t == dbTextEx;
    // The range test relies on the DAO numbering, where dbBoolean to dbDate run from 1 to 8
    // without a gap: Boolean, byte, integer, long, currency, single, double and date. A type
    // outside both tests, such as dbBinary with 9, is left out without an error.
    const bool plain = (t >= dbBoolean && t <= dbDate) || t == dbLongBinary || t == dbMemo || t == dbGUID;
    if (text || plain)
        copied.AddField(src.m_strName, t, src.m_lSize, 0, FALSE, text ? TRUE : FALSE, CString());
}

// Writes "TvUserID" (when the new dataset has that field) and every copied
// field from the table record into the new record, each when it is read.
void CopyValues(CTvRecordset* from, CTvRecordset* to, bool bUserID, const CTvFieldInfos& copied)
{
    // The target record must be between AddNew and Update here, as both callers arrange. Values
    // travel by name, so the field order of the two datasets may differ. A value that cannot be
    // read leaves the field of the new record untouched.
    COleVariant v;
    if (bUserID && from->GetFieldValue(CString("TvUserID"), v))
        to->SetFieldValue(CString("TvUserID"), v);
    for (int i = 0; i < copied.GetSize(); ++i)
        if (from->GetFieldValue(copied[i].m_strName, v))
            to->SetFieldValue(copied[i].m_strName, v);
}

bool HasField(CDatasetVector* ds, const char* pszName)
{
    CTvFieldInfo info;
    return ds->GetFieldInfo(CString(pszName), info, 4) != FALSE;
}

// A coordinate read whole as a decimal number in the C locale (blanks
// around it allowed); false for anything else.
bool ParseCoordinate(const CString& text, double& d)
{
    const char* p = text;
    while (*p == ' ' || *p == '\t')
        ++p;
    // The first character must be able to open a decimal number, which already turns away an empty
    // text, "inf" and "nan".
    if (!(std::isdigit(static_cast<unsigned char>(*p)) || *p == '+' || *p == '-' || *p == '.'))
        return false;
    // By itself strtod would accept "0x1F" as 31, and "-inf" gets past the test of the first
    // character. An exponent is still allowed: "1e3" gives 1000.
    for (const char* q = p; *q; ++q)
        if (*q == 'x' || *q == 'X' || *q == 'n' || *q == 'N' || *q == 'i' || *q == 'I')
            return false;  // no hexadecimal, NaN or infinity
    CTvLocale cLocale;
    char* end = nullptr;
    d = std::strtod(p, &end);
    if (end == p)
        return false;
    while (*end == ' ' || *end == '\t')
        ++end;
    // Text left after the number, as in "12.5 m", fails the whole value, and so does "1e999",
    // which overflows to infinity.
    return *end == '\0' && std::isfinite(d);
}

// Turns a field value into a coordinate, again by the declared field type. Types outside these
// cases, such as currency and dates, give false, so a table whose X or Y field has such a type
// yields no points at all.
bool Coordinate(short nType, const VARIANT& value, double& d)
{
    VARIANT v;
    switch (nType) {
    case dbByte:
    case dbInteger:
    case dbLong:
    case dbSingle:
    case dbDouble:
        if (!Convert(value, VT_R8, v))
            return false;
        d = v.dblVal;
        return std::isfinite(d);
    case dbText:
    case dbTextEx: {
        CString text;
        return !IsEmptyValue(value) && tv::VariantToText(value, text) && ParseCoordinate(text, d);
    }
    default: return false;
    }
}

// ---------------------------------------------------------------------------
// Location points
// ---------------------------------------------------------------------------

struct Carried {
    CTvFieldInfo info;
    long position;  // in its dataset
};

// The user fields of a dataset, with their positions.
std::vector<Carried> UserFields(CDatasetVector* ds)
{
    std::vector<Carried> out;
    const long n = ds->GetFieldCount();
    for (long i = 0; i < n; ++i) {
        CTvFieldInfo info;
        // The position counts system fields too: with two of them in front, the first user field
        // is entry 0 of the vector but has position 2. GetFieldValue is called with the position,
        // so the two numbers must not be mixed up.
        if (ds->GetFieldInfo(i, info, 4) && !info.IsSystemField())
            out.push_back({info, i});
    }
    return out;
}

bool IsIntegerOrFloat(VARTYPE vt)
{
    switch (vt) {
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_UI2:
    case VT_UI4:
    case VT_I8:
    case VT_UI8: return true;
    default: return false;
    }
}

// Whether a later point's value v agrees with the value kept so far.
bool Agrees(const COleVariant& kept, const COleVariant& v)
{
    // Types are compared before values, so a missing value never agrees with a present one.
    if (kept.vt != v.vt)
        return false;
    if (IsIntegerOrFloat(kept.vt)) {
        VARIANT a, b;
        if (!Convert(kept, VT_R8, a) || !Convert(v, VT_R8, b))
            return false;
        // The values 5.0 and 5.00000000001 differ by 1e-11 and agree; 5.0 and 5.001 do not.
        // UpdateFromLocPoints compares with the first point's value and not with the previous
        // point's, so small differences cannot add up.
        return std::fabs(a.dblVal - b.dblVal) < 1e-10;
    }
    if (kept.vt == VT_BSTR) {
        CString s1, s2;
        tv::VariantToText(kept, s1);
        tv::VariantToText(v, s2);
        return s1 == s2;
    }
    // Bytes, currency, dates, Booleans and the rest: the same value exactly.
    return kept == v;
}

}  // namespace

// ---------------------------------------------------------------------------
// LabelToText
// ---------------------------------------------------------------------------
int CTvDataSource::LabelToText(CTvDataset* pSource, CTvDataset* pTextDataset, const CString& strLabelField,
                               CTvTextStyle* pStyle, BOOL bFitSize, const CArray<CString, CString&>& aCopyFields,
                               BOOL bShowProgress)
{
    if (!pStyle)
        return 0;
    const CTvTextStyle style = *pStyle;
    CDatasetVector* src = Vector(pSource);
    CDatasetVector* dst = Vector(pTextDataset);
    if (!src || !dst || dst->GetType() != CElemDatasetInfo::Text || !IsLabelledType(src->GetType()))
        return 0;

    tv::ProgressEx dlg = ConvertDialog(bShowProgress);
    tv::DatasetInUse srcInUse(src);
    tv::DatasetInUse dstInUse(dst);
    // One transaction of the data source's own when the caller has none.
    tv::WriteTransaction trans(dst);

    CTvFieldInfos infos;
    if (!src->GetFieldInfos(infos, FALSE, 4))
        return 1;
    int label = -1;
    for (int i = 0; i < infos.GetSize() && label < 0; ++i)
        if (infos[i].m_strName.CompareNoCase(strLabelField) == 0)
            label = i;
    if (label < 0)
        return 1;
    const short nLabelType = infos[label].m_nType;

    {
        CTvQueryDef def;
        def.m_nCursorType = CTvQueryDef::CursorStatic;
        tv::HeldRecordset rs(src, src->Query(def));
        def.m_nCursorType = CTvQueryDef::CursorDynamic;
        tv::HeldRecordset out(dst, rs ? dst->Query(def) : nullptr);
        if (rs && out) {
            // The count is taken before any text is added. A text dataset is accepted as the
            // source, so source and target may be the same dataset, and the fixed count keeps the
            // loop from running on over its own new records.
            const long total = rs->GetRecordCount();
            std::unique_ptr<CElemGeometry> owned;
            CGeoText text;
            rs->MoveFirst();
            // The count of records, and the end of the recordset, both stop it.
            for (long j = 0; j < total && !rs->IsEOF();) {
                // GetGeometry receives the object of the previous record, null at first, and hands
                // back through g the one to use from now on. Ownership leaves the unique_ptr for
                // the call and returns right after it, so the unique_ptr never holds a pointer
                // that the call may have replaced.
                CElemGeometry* g = owned.release();
                const int got = rs->GetGeometry(g);
                owned.reset(g);
                CPoint2D pt;
                COleVariant value;
                // A record without a usable object, label point or field value gets no text, but
                // it still counts for the progress.
                if (got && g && LabelPoint(g, pt) && rs->GetFieldValue(strLabelField, value)) {
                    double w = style.GetFontWidth(), h = style.GetFontHeight();
                    if (bFitSize) {
                        const CRect2D* rc = g->GetBoundsPointer();
                        // Half of the shorter side of the bounds serves as both width and height:
                        // an object 40 by 10 gives a text size of 5.
                        w = h = std::min(std::fabs(rc->Width()), std::fabs(rc->Height())) / 2.0;
                    }
                    if (text.MakeText(pt, LabelText(nLabelType, value), w, h, style.GetColor(), style.GetFontName(),
                                      style.GetAngle(), style.GetAlign(), style.IsBold(), style.IsItalic(),
                                      style.IsUnderline(), style.IsStroke(), style.IsShowOutline(),
                                      style.IsShowShadow(), style.GetBackColor(), 0)) {
                        // MakeText is given no argument for the fixed size, so a text that needs
                        // it has its style read back, changed and set again.
                        if (style.IsFixedSize()) {
                            CTvTextStyle made;
                            text.GetTextStyle(made);
                            made.SetFixedSize(style.IsFixedSize());
                            text.SetTextStyle(made);
                        }
                        // The copied values go in after AddNew and before Update, which finishes
                        // the record. A field that cannot be read from the source is skipped on
                        // its own.
                        if (out->AddNew(&text, 0) >= 0) {
                            for (int k = 0; k < aCopyFields.GetSize(); ++k) {
                                COleVariant v;
                                if (rs->GetFieldValue(aCopyFields[k], v))
                                    out->SetFieldValue(aCopyFields[k], v);
                            }
                            out->Update();
                        }
                    }
                }
                rs->MoveNext();
                ++j;
                if (!StepDialog(dlg.get(), j, total))
                    return 0;
            }
        }
    }
    // The origin is appended and does not replace the old text, so several runs leave several
    // entries. A source "Roads" in a data source "City" with the label field "Name" adds
    // "From:City->Roads->Name".
    CString description = dst->GetDescription();
    description += "From:" + GetName() + "->" + src->GetName() + "->" + strLabelField;
    dst->SetDescription(description);
    return 1;
}

// ---------------------------------------------------------------------------
// CreatePoints
// ---------------------------------------------------------------------------
long CTvDataSource::CreatePoints(CTvDataset* pTable, const CString& strXField, const CString& strYField,
                                 const CString& strNewName, BOOL bShowProgress)
{
    CDatasetVector* table = Vector(pTable);
    if (!table || !IsAvailableDatasetName(strNewName, nullptr))
        return 0;
    // One transaction of the data source's own when the caller has none.
    tv::WriteTransaction trans(this);
    CTvQueryDef attributes;
    attributes.m_lOptions = CTvQueryDef::QueryOptionAttributes;
    tv::HeldRecordset rs(table, table->Query(attributes));
    tv::ProgressEx dlg = ConvertDialog(bShowProgress);
    if (!rs)
        return 0;

    CTvFieldInfos infos;
    if (!rs->GetFieldInfos(infos, 4))
        return 0;
    short xType = -1, yType = -1;
    CTvFieldInfos copied;
    for (int i = 0; i < infos.GetSize(); ++i) {
        const CTvFieldInfo& f = infos[i];
        // The two coordinate fields are not copied, as their values end up in the geometry; nor
        // are the first two fields of the table. One field named for both X and Y is taken as X
        // only, so yType stays -1 and the call returns 0.
        if (f.m_strName.CompareNoCase(strXField) == 0)
            xType = f.m_nType;
        else if (f.m_strName.CompareNoCase(strYField) == 0)
            yType = f.m_nType;
        else if (i >= 2)
            AddCopiedField(f, copied);
    }
    if (xType < 0 || yType < 0)
        return 0;

    // The field checks come first, so a wrong field name creates no dataset. The bounds given here
    // are provisional: ComputeBounds works them out again from the points at the end.
    CDatasetVector* points =
        CreateDatasetVector(strNewName, CElemDatasetInfo::Point, 0, CRect2D(0, 0, 2000, 2000));
    if (!points)
        return 0;
    long result = 0;
    bool cancelled = false;
    if (copied.GetSize() == 0 || points->CreateFields(copied)) {
        const bool bUserID = HasField(points, "TvUserID");
        tv::HeldRecordset out(points, points->Query(CTvQueryDef()));
        if (out) {
            const long total = rs->GetRecordCount();
            long n = 0;
            CGeoPoint pt;
            for (rs->MoveFirst(); !rs->IsEOF();) {
                COleVariant vx, vy;
                double x, y;
                // A record with a missing or unreadable coordinate gives no point and does not
                // stop the run. x and y start without a value; the && chain makes sure that both
                // were set before they are used.
                if (rs->GetFieldValue(strXField, vx) && rs->GetFieldValue(strYField, vy) &&
                    Coordinate(xType, vx, x) && Coordinate(yType, vy, y)) {
                    pt.SetPoint(x, y);
                    if (out->AddNew(&pt, 0) >= 0) {
                        CopyValues(rs.get(), out.get(), bUserID, copied);
                        out->Update();
                    }
                }
                rs->MoveNext();
                ++n;
                if (!StepDialog(dlg.get(), n, total)) {
                    cancelled = true;
                    break;
                }
            }
            // The answer is the number of points in the new dataset, so skipped records are not in
            // it.
            result = out->GetRecordCount();
        }
    }
    if (cancelled)
        return 0;
    // The dialog goes before the index is rebuilt, as ReBuildSpatialIndex is itself told whether
    // to show progress.
    dlg.reset();
    points->ReleaseAllRecordsets();
    points->ComputeBounds();
    points->ReBuildSpatialIndex(bShowProgress);
    return result;
}

// ---------------------------------------------------------------------------
// Geocode
// ---------------------------------------------------------------------------
long CTvDataSource::Geocode(CTvDataset* pTable, const CString& strTableKey, CTvDataset* pGeoDataset,
                            const CString& strGeoKey, const CString& strNewName, double)
{
    CDatasetVector* table = Vector(pTable);
    CDatasetVector* geo = Vector(pGeoDataset);
    if (!table || table->GetType() != CElemDatasetInfo::Tabular || !geo || !IsLabelledType(geo->GetType()) ||
        !IsAvailableDatasetName(strNewName, nullptr))
        return 0;
    // One transaction of the data source's own when the caller has none.
    tv::WriteTransaction trans(this);
    tv::HeldRecordset geoRs(geo, geo->Query(CTvQueryDef()));
    CTvQueryDef attributes;
    attributes.m_lOptions = CTvQueryDef::QueryOptionAttributes;
    tv::HeldRecordset tableRs(table, geoRs ? table->Query(attributes) : nullptr);
    if (!geoRs || !tableRs)
        return 0;

    CTvFieldInfos tableInfos, geoInfos;
    if (!tableRs->GetFieldInfos(tableInfos, 4) || !geoRs->GetFieldInfos(geoInfos, 4))
        return 0;
    long tableKey = -1, geoKey = -1;
    short tableKeyType = 0, geoKeyType = 0;
    CTvFieldInfos copied;
    for (int i = 0; i < tableInfos.GetSize(); ++i) {
        const CTvFieldInfo& f = tableInfos[i];
        // There is no else after this test, unlike in CreatePoints: the key field is copied to the
        // points as well, unless it is one of the first two fields.
        if (tableKey < 0 && f.m_strName.CompareNoCase(strTableKey) == 0) {
            tableKey = i;
            tableKeyType = f.m_nType;
        }
        if (i >= 2)
            AddCopiedField(f, copied);
    }
    for (int i = 0; i < geoInfos.GetSize() && geoKey < 0; ++i) {
        if (geoInfos[i].m_strName.CompareNoCase(strGeoKey) == 0) {
            geoKey = i;
            geoKeyType = geoInfos[i].m_nType;
        }
    }
    // The equality of COleVariant compares the type as well as the value, so a long key never
    // equals a text key; keys of different declared types are turned away before anything is
    // created.
    if (tableKey < 0 || geoKey < 0 || tableKeyType != geoKeyType)
        return 0;

    CDatasetVector* points =
        CreateDatasetVector(strNewName, CElemDatasetInfo::Point, 0, CRect2D(0, 0, 2000, 2000));
    if (!points)
        return 0;
    long result = 0;
    if (copied.GetSize() == 0 || points->CreateFields(copied)) {
        const bool bUserID = HasField(points, "TvUserID");
        tv::HeldRecordset out(points, points->Query(CTvQueryDef()));
        if (out) {
            std::unique_ptr<CElemGeometry> owned;
            // At most one point is made per object, not per table record: objects sharing a key
            // each get a point with the same attributes, and table records without an object get
            // none. The table is searched from its start for each object, so 1000 objects and 500
            // records can need 500,000 comparisons.
            for (geoRs->MoveFirst(); !geoRs->IsEOF(); geoRs->MoveNext()) {
                COleVariant key;
                if (!geoRs->GetFieldValue(geoKey, key))
                    continue;
                // The first table record whose key equals the object's.
                bool found = false;
                for (tableRs->MoveFirst(); !tableRs->IsEOF(); tableRs->MoveNext()) {
                    COleVariant k;
                    if (tableRs->GetFieldValue(tableKey, k) && k == key) {
                        // Leaving the loop here keeps tableRs on the matching record, which is
                        // where CopyValues reads the attributes from.
                        found = true;
                        break;
                    }
                }
                if (!found)
                    continue;
                CElemGeometry* g = owned.release();
                const int got = geoRs->GetGeometry(g);
                owned.reset(g);
                if (!got || !g)
                    continue;
                std::unique_ptr<CElemGeometry> point;
                CPoint2D c;
                // A point object is cloned; a line, region or text is reduced to its centre. For
                // texts that is the centre and not the anchor that LabelPoint uses. Other types
                // leave the pointer null, and the object is skipped.
                switch (g->GetType()) {
                case CTvElement::GeoPoint: point.reset(CElementManager::CloneGeometry(g)); break;
                case CTvElement::GeoLine:
                case CTvElement::GeoRegion:
                case CTvElement::GeoText:
                    if (g->GetCenterPoint(c))
                        point.reset(new CGeoPoint(c));
                    break;
                default: break;
                }
                if (!point || out->AddNew(point.get(), 0) < 0)
                    continue;
                CopyValues(tableRs.get(), out.get(), bUserID, copied);
                out->Update();
            }
            result = out->GetRecordCount();
        }
    }
    points->ReleaseAllRecordsets();
    TvSpatialIndexInfo info;
    info.nType = 0;
    info.nLevel = 0;
    info.strText1.Empty();
    info.strText2.Empty();
    info.dTileWidth = 0.0;
    info.dTileHeight = 0.0;
    info.pntCenter = CPoint2D(0.0, 0.0);
    info.dGridSize1 = 0.0;
    info.dGridSize2 = 0.0;
    info.dGridSize3 = 0.0;
    info.dExtraParam = 1.0;
    info.nExtraParam = 1;
    points->BuildSpatialIndex(info);
    return result;
}

// ---------------------------------------------------------------------------
// CreateLocPoints
// ---------------------------------------------------------------------------
int CTvDataSource::CreateLocPoints(CTvDataset* pSource, const CString& strNewName, BOOL bShowProgress)
{
    CDatasetVector* src = Vector(pSource);
    if (!src || !IsAvailableDatasetName(strNewName, nullptr) || src->GetObjectCount() <= 0)
        return 0;
    const std::vector<Carried> carried = UserFields(src);
    // At least one user field is required: a dataset that has objects but only system fields gives
    // 0, and nothing is created.
    if (carried.empty())
        return 0;
    // One transaction of the data source's own when the caller has none.
    tv::WriteTransaction trans(this);
    CDatasetVector* points =
        CreateDatasetVector(strNewName, CElemDatasetInfo::Point, 0, CRect2D(0, 0, 2000, 2000));
    if (!points)
        return 0;
    CTvFieldInfos fields;
    for (Carried c : carried)
        fields.Add(c.info);
    points->CreateFields(fields);

    tv::DatasetInUse inUse(src);
    tv::HeldRecordset rs(src, src->Query(CTvQueryDef()));
    tv::HeldRecordset out(points, rs ? points->Query(CTvQueryDef()) : nullptr);
    if (!rs || !out)
        return 0;
    tv::ProgressEx dlg = ConvertDialog(bShowProgress);

    const long total = rs->GetRecordCount();
    long n = 0;
    std::unique_ptr<CElemGeometry> owned;
    CGeoPoint pt;
    for (rs->MoveFirst(); !rs->IsEOF();) {
        CElemGeometry* g = owned.release();
        const int got = rs->GetGeometry(g);
        owned.reset(g);
        if (!got || !g)
            return 0;  // the points written so far stay
        CPoint2D c;
        // An object without a centre gives no point, yet it is counted for the progress; an object
        // that cannot be read ends the whole call above.
        if (g->GetCenterPoint(c)) {
            pt.SetPoint(c);
            if (out->AddNew(&pt, 0) >= 0) {
                for (const Carried& f : carried) {
                    COleVariant v;
                    // Values are read by position in the source but written by name, because the
                    // new dataset may number its fields differently.
                    if (rs->GetFieldValue(f.position, v))
                        out->SetFieldValue(f.info.m_strName, v);
                }
                out->Update();
            }
        }
        rs->MoveNext();
        ++n;
        if (!StepDialog(dlg.get(), n, total))
            return 0;
    }
    owned.reset();
    rs.Release();
    out.Release();
    points->ComputeBounds();
    points->ReBuildSpatialIndex(bShowProgress);
    return 1;
}

// ---------------------------------------------------------------------------
// UpdateFromLocPoints
// ---------------------------------------------------------------------------
int CTvDataSource::UpdateFromLocPoints(CTvDataset* pPoints, CTvDataset* pRegions, const CString& strCountField,
                                       BOOL bShowProgress)
{
    CDatasetVector* points = Vector(pPoints);
    CDatasetVector* regions = Vector(pRegions);
    if (!points || !regions || !regions->IsAvailableFieldName(strCountField) ||
        points->GetType() != CElemDatasetInfo::Point || regions->GetType() != CElemDatasetInfo::Region)
        return 0;
    if (!points->IsOpen())
        points->Open();
    if (!regions->IsOpen())
        regions->Open();
    // One transaction of the data source's own when the caller has none.
    tv::WriteTransaction trans(regions);

    // The point fields to carry: a field the regions have with another type
    // is left out; those they lack are made first. A field that cannot be
    // made ends the call before any region is written.
    std::vector<Carried> carried;
    CTvFieldInfos lacking;
    for (const Carried& c : UserFields(points)) {
        CTvFieldInfo there;
        if (regions->GetFieldInfo(c.info.m_strName, there, 4)) {
            if (there.m_nType == c.info.m_nType)
                carried.push_back(c);
            continue;
        }
        carried.push_back(c);
        CTvFieldInfo info = c.info;
        lacking.Add(info);
    }
    if (lacking.GetSize() > 0 && !regions->CreateFields(lacking))
        return 0;
    if (!regions->CreateField(strCountField, dbInteger, 2, 0))
        return 0;

    tv::HeldRecordset rs(regions, regions->Query(CTvQueryDef()));
    if (!rs)
        return 0;
    tv::ProgressEx dlg = ConvertDialog(bShowProgress);

    const long total = rs->GetRecordCount();
    long n = 0;
    std::unique_ptr<CElemGeometry> region;
    for (rs->MoveFirst(); !rs->IsEOF();) {
        CElemGeometry* g = region.release();
        const int got = rs->GetGeometry(g);
        region.reset(g);
        // A record without a region is passed over unchanged: neither its fields nor the progress
        // count are touched.
        if (!got || !g || g->GetType() != CTvElement::GeoRegion) {
            rs->MoveNext();
            continue;
        }
        const CGeoRegion& r = *static_cast<const CGeoRegion*>(g);

        CTvQueryDef within;
        within.m_nQueryType = CTvQueryDef::QueryBounds;
        within.m_lOptions = CTvQueryDef::QueryOptionGeometry | CTvQueryDef::QueryOptionAttributes;
        // The query by bounds only narrows down the candidates; PtInRegion decides below, as a
        // point can lie in the bounding rectangle and still be outside the region.
        within.m_rcBounds = r.GetBounds();
        tv::HeldRecordset prs(points, points->Query(within));
        if (!prs)
            return 0;

        long k = 0;
        // The counter k holds the number of points inside, and merged has one value per carried
        // field, in the same order as carried; both start afresh for each region.
        std::vector<COleVariant> merged(carried.size());
        if (prs->GetRecordCount() > 0) {
            std::unique_ptr<CElemGeometry> owned;
            for (prs->MoveFirst(); !prs->IsEOF(); prs->MoveNext()) {
                CElemGeometry* pg = owned.release();
                const int gotPoint = prs->GetGeometry(pg);
                owned.reset(pg);
                CPoint2D pt;
                if (!gotPoint || !pg || !pg->GetCenterPoint(pt) || !r.PtInRegion(pt, 1))
                    continue;
                for (size_t i = 0; i < carried.size(); ++i) {
                    COleVariant v;
                    prs->GetFieldValue(carried[i].position, v);
                    // The first point inside sets the value, and each later one can only confirm
                    // or clear it. The values 5, 5, 7, 5 keep 5 for two points, are cleared at 7
                    // and stay empty afterwards, because an empty value is not compared again. For
                    // the same reason a field that is missing at the first point stays empty.
                    if (k == 0)
                        merged[i] = v;
                    else if (!IsEmptyValue(merged[i]) && !Agrees(merged[i], v))
                        merged[i].Clear();
                }
                ++k;
            }
        }

        if (rs->Edit()) {
            // A region without points keeps its carried fields as they are, but its count field is
            // still set to 0.
            if (k > 0) {
                for (size_t i = 0; i < carried.size(); ++i) {
                    const CString& name = carried[i].info.m_strName;
                    // This is the one field that gets 0 in place of an empty value; the other
                    // carried fields are written empty when the points disagree.
                    if (name.CompareNoCase("tvuserid") == 0 && IsEmptyValue(merged[i]))
                        rs->SetFieldValue(name, COleVariant(0L));
                    else
                        rs->SetFieldValue(name, merged[i]);
                }
            }
            // The count field is a 16-bit integer: a larger count is written
            // as its largest value.
            rs->SetFieldValue(strCountField, COleVariant(static_cast<short>(std::min<long>(k, 32767))));
        }
        prs.Release();
        rs->Update();
        rs->MoveNext();
        ++n;
        if (!StepDialog(dlg.get(), n, total))
            return 0;
    }
    return 1;
}
