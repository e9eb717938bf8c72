// The recordset's exports through its cursor: the records into a worksheet
// (ToExcel) and the geometries into the strokes of a point symbol
// (ConvertToSymbol).
#include "datamodel/TvRecordset.h"

#include "afx/DataSourceFiles.h"
#include "afx/Database.h"
#include "afx/DatabaseStatement.h"
#include "afx/Module.h"
#include "afx/TextUtf8.h"
#include "afx/WinApi.h"
#include "datamodel/TvDataset.h"
#include "datamodel/TvFieldInfo.h"
#include "tvbase/TvBaseStrings.h"
#include "tvbase/TvLogManage.h"
#include "tvbase/TvOperator.h"
#include "tvbase/TvXmlToolkit.h"
#include "tvgeom/GeoCircle.h"
#include "tvgeom/GeoEllipse.h"
#include "tvgeom/GeoEllipticArc.h"
#include "tvgeom/GeoLine.h"
#include "tvgeom/GeoObliqueEllipse.h"
#include "tvgeom/GeoPoint.h"
#include "tvgeom/GeoRegion.h"
#include "tvgeom/GeoText.h"
#include "tvsymlib/TvSymbol.h"
#include "tvwidgets/TvDlgProgress.h"

#include <charconv>
#include <cmath>
#include <exception>
#include <memory>
#include <vector>

namespace {

// ---- the worksheet export ----------------------------------------------------------------------

// The column type of a field: the number types become Number columns,
// every other type a Text column.
bool ExcelColumnType(short nType)
{
    switch (nType) {
    case dbBoolean:
    case dbByte:
    case dbInteger:
    case dbLong:
    case dbCurrency:
    case dbSingle:
    case dbDouble:
    case dbFloat:
        return true;
    default:
        return false;
    }
}

const char kExcelDriver[] = "MICROSOFT EXCEL DRIVER (*.XLS)";
// The connection text; the driver reads the data file from its own argument,
// not from the text.
const char kExcelConnect[] = "DRIVER={%s};DSN='''';FIRSTROWHASNAMES=1;READONLY=FALSE;CREATE_DB=\"%s\";DBQ=%s";

// One log item for a refused export: the file and the reason, at level 2
// for the caller's arguments and 4 for a workbook that refuses the work.
void LogRefusal(const CString& strFile, const CString& strWhy, int nLevel, const char* pszUnit = "TvRecordset")
{
    const CString fmt(tv::FindBaseString(IDS_TVBASE_WORKBOOK_REFUSED));
    const CString detail = strFile.IsEmpty() ? strWhy : strFile + ": " + strWhy;
    TvGetLogManageObj()->StoreItem(IDS_TVBASE_WORKBOOK_REFUSED, tv::FormatText1(fmt, detail), nLevel,
                                   CString(pszUnit));
}

// While an export opens its connection, the reason its driver refuses the
// data file is kept here: the export logs it in its own item.
thread_local CString* t_pOpenRefusal = nullptr;

// The report of a data file that a connection's driver refuses: one log
// item, as an export's, from the connection.
void ReportDatabaseRefusal(const CString& strDataFile, const CString& strWhy)
{
    if (t_pOpenRefusal)
        *t_pOpenRefusal = strWhy;
    else
        LogRefusal(strDataFile, strWhy, TV_LOG_RESOURCE, "CDatabase");
}

__attribute__((constructor)) void PutDatabaseRefusalReport() { tv::SetDatabaseRefusalReport(ReportDatabaseRefusal); }

// Opens the export's connection; where the driver refuses the data file,
// its reason in strRefused (and no log item of the connection's own).
BOOL OpenExport(CDatabase& db, const CString& strConnect, const CString& strFile, CString& strRefused)
{
    struct Keep {
        CString* previous;
        explicit Keep(CString& why) : previous(t_pOpenRefusal) { t_pOpenRefusal = &why; }
        ~Keep() { t_pOpenRefusal = previous; }
    } keep(strRefused);
    return db.OpenEx(strConnect, CDatabase::noOdbcDialog, strFile);
}

// The value types written as numbers into a Number column.
bool IsNumberValue(const VARIANT& v)
{
    switch (v.vt) {
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_INT:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UI8:
    case VT_UINT:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_BOOL:
        return true;
    default:
        return false;
    }
}

// A number of a record as the text of the statement: a real in the
// shortest text that reads back as the same value (up to 17 significant
// digits for a double, 9 for a single), so that the cell holds the record's
// number and not a neighbour of it; any other number as its variant's text.
CString NumberText(const VARIANT& v)
{
    char buf[32];
    std::to_chars_result r{buf, std::errc::invalid_argument};
    if (v.vt == VT_R8 && std::isfinite(v.dblVal))
        r = std::to_chars(buf, buf + sizeof buf, v.dblVal);
    else if (v.vt == VT_R4 && std::isfinite(v.fltVal))
        r = std::to_chars(buf, buf + sizeof buf, v.fltVal);
    if (r.ec != std::errc())
        return CTvXmlToolkit::ToString(v);
    return CString(buf, static_cast<int>(r.ptr - buf));
}

// The folder that would hold the file exists.
bool FolderExists(const CString& strFile)
{
    const int slash = strFile.ReverseFind('/');
    if (slash < 0)
        return true;  // the working folder
    const CString folder = slash == 0 ? CString("/") : strFile.Left(slash);
    const DWORD attr = GetFileAttributes(folder);
    return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY);
}

struct DialogCloser {
    void operator()(CTvDlgProgress* p) const
    {
        if (p->GetSafeHwnd())
            p->DestroyWindow();
        delete p;
    }
};

// ---- the symbol conversion ---------------------------------------------------------------------

const long kMaxStrokes = 255;
const double kThinning = 1.0 / 255.0;
const double kTenthsToRadians = 0.0017453292519943296;  // pi / 1800

// Maps data coordinates into the symbol's unit square (y downwards) by the
// square centred on the records' bounds. A square without extent maps every
// point to the centre.
class SymbolSpace {
public:
    explicit SymbolSpace(const CRect2D& rc)
    {
        const double w = rc.Width(), h = rc.Height();
        m_left = rc.left;
        m_bottom = rc.bottom;
        if (h >= w) {
            m_side = h;
            m_left -= (m_side - w) / 2.0;
        } else {
            m_side = w;
            m_bottom -= (m_side - h) / 2.0;
        }
        m_bFlat = !(std::fabs(m_side) > 1e-10);
    }
    // x and y before the flip.
    double X(double x) const { return m_bFlat ? 0.5 : (x - m_left) / m_side; }
    double Y(double y) const { return m_bFlat ? 0.5 : (y - m_bottom) / m_side; }
    CPoint2D Map(const CPoint2D& p) const { return CPoint2D(X(p.x), 1.0 - Y(p.y)); }
    CPoint2D Map(double x, double y) const { return Map(CPoint2D(x, y)); }
    double Length(double d) const { return m_bFlat ? 0.0 : d / m_side; }

private:
    double m_left = 0.0, m_bottom = 0.0, m_side = 0.0;
    bool m_bFlat = true;
};

// Adds strokes to the symbol, at most kMaxStrokes of them.
class StrokeWriter {
public:
    explicit StrokeWriter(CTvSymbol& symbol) : m_symbol(symbol) {}
    bool Full() const { return m_nCount >= kMaxStrokes; }
    // Makes a stroke with the call and hands it to the symbol when made.
    template <class Make>
    void Add(Make make)
    {
        if (Full())
            return;
        std::unique_ptr<CTvSymStroke> stroke(new CTvSymStroke);
        if (!make(*stroke))
            return;
        if (m_symbol.ImportStroke(stroke.release()))
            ++m_nCount;
    }
    // Polyline pieces of at most 255 points, consecutive pieces sharing no
    // point.
    void AddPieces(const CPoint2D* pPoints, long nCount)
    {
        long start = 0, left = nCount;
        while (left > kMaxStrokes && !Full()) {
            Add([&](CTvSymStroke& s) { return s.MakeStroke_PolyLine(pPoints + start, kMaxStrokes, 0, 1, 0, 0); });
            start += kMaxStrokes;
            left -= kMaxStrokes;
        }
        if (left > 0)
            Add([&](CTvSymStroke& s) { return s.MakeStroke_PolyLine(pPoints + start, left, 0, 1, 0, 0); });
    }

private:
    CTvSymbol& m_symbol;
    long m_nCount = 0;
};

// Thins one part to 1/255 of the square; false when thinning fails.
bool Thin(std::vector<CPoint2D>& pts, BOOL bClosed)
{
    long count = static_cast<long>(pts.size());
    if (count < 1 || !CTvOperator::ReSample(pts.data(), &count, 1, bClosed, kThinning))
        return false;
    pts.resize(static_cast<size_t>(count));
    return true;
}

// The point at angle t (radians) of an ellipse turned by theta, in the
// unit square: a and b already scaled, the centre scaled and not yet
// flipped.
CPoint2D EllipsePoint(double cx, double cy, double a, double b, double theta, double t)
{
    const double x = a * std::cos(theta) * std::cos(t) - b * std::sin(theta) * std::sin(t) + cx;
    const double y = 1.0 - (a * std::sin(theta) * std::cos(t) + b * std::cos(theta) * std::sin(t) + cy);
    return CPoint2D(x, y);
}

void AddPolyGeometry(StrokeWriter& out, const SymbolSpace& space, const CPoint2D* pPoints, long nPoints,
                     const long* pCounts, long nParts, BOOL bClosed)
{
    if (!pPoints || !pCounts || nParts < 1)
        return;
    long total = 0;
    for (long i = 0; i < nParts; ++i) {
        if (pCounts[i] < 0 || pCounts[i] > nPoints - total)
            return;
        total += pCounts[i];
    }
    std::vector<CPoint2D> pts(static_cast<size_t>(total));
    for (long i = 0; i < total; ++i)
        pts[static_cast<size_t>(i)] = space.Map(pPoints[i]);
    std::vector<long> counts(pCounts, pCounts + nParts);
    if (total < 1 || !CTvOperator::ReSample(pts.data(), counts.data(), nParts, bClosed, kThinning))
        return;
    long first = 0;
    for (long i = 0; i < nParts && !out.Full(); ++i) {
        out.AddPieces(pts.data() + first, counts[static_cast<size_t>(i)]);
        first += counts[static_cast<size_t>(i)];
    }
}

void AddText(StrokeWriter& out, const SymbolSpace& space, const CGeoText& text)
{
    const CTextHeader* pHeader = text.GetTextHeader();
    if (!pHeader || text.GetSubTextCount() < 1)
        return;
    const double fh = pHeader->GetFontHeight();
    const double fw = pHeader->GetFontWidth() != 0.0 ? pHeader->GetFontWidth() : fh;
    const UINT nAlign = pHeader->GetAlign();
    const long col = static_cast<long>(nAlign % 3), row = static_cast<long>(nAlign / 3);
    for (long i = 0; i < text.GetSubTextCount() && !out.Full(); ++i) {
        CPoint2D pt;
        long value = 0;
        CString str;
        if (!text.GetSubText(i, pt, value, str))
            continue;
        const double len = static_cast<double>(str.GetLength());
        const double x1 = pt.x - col * len * fw, y1 = pt.y + row * fh;
        const double x2 = x1 + len * fw, y2 = y1 - fh;
        out.Add([&](CTvSymStroke& s) {
            return s.MakeStroke_Text(space.Map(x1, y1), space.Map(x2, y2), str, 0, pHeader->GetColor());
        });
    }
}

void AddObliqueEllipse(StrokeWriter& out, const SymbolSpace& space, const CGeoObliqueEllipse& e)
{
    const double cx = space.X(e.GetCenter().x), cy = space.Y(e.GetCenter().y);
    const double a = space.Length(e.GetPrimaryAxis()), b = space.Length(e.GetSecondaryAxis());
    const double theta = e.GetRotation() * kTenthsToRadians;
    std::vector<CPoint2D> pts;
    for (int k = 0; k < 72; ++k)
        pts.push_back(EllipsePoint(cx, cy, a, b, theta, 5.0 * k * 10.0 * kTenthsToRadians));
    pts.push_back(pts.front());
    if (!Thin(pts, FALSE))
        return;
    out.Add([&](CTvSymStroke& s) {
        return s.MakeStroke_Polygon(pts.data(), static_cast<long>(pts.size()), 0, 1, 0, 0, 0, 0, 16777215);
    });
}

void AddEllipticArc(StrokeWriter& out, const SymbolSpace& space, const CGeoEllipticArc& arc)
{
    const double cx = space.X(arc.GetCenter().x), cy = space.Y(arc.GetCenter().y);
    const double a = space.Length(arc.GetPrimaryAxis()), b = space.Length(arc.GetSecondaryAxis());
    const double start = arc.GetStartAngle(), end = arc.GetEndAngle(), rotation = arc.GetRotation();
    if (CTvOperator::Is0(rotation)) {
        const double s = start * kTenthsToRadians, e = end * kTenthsToRadians;
        const CPoint2D p1(cx + a * std::cos(s), 1.0 - (cy + b * std::sin(s)));
        const CPoint2D p2(cx + a * std::cos(e), 1.0 - (cy + b * std::sin(e)));
        const CPoint2D p3(cx - a, 1.0 - cy), p4(cx, 1.0 - (cy - b));
        out.Add([&](CTvSymStroke& st) { return st.MakeStrokeStroke_Arc(p1, p2, p3, p4, 0, 1, 0, 0); });
        return;
    }
    const double span = (end - start) / 50.0;
    if (!(span >= 1.0) || span > 1e6)
        return;
    const long n = static_cast<long>(span);
    const double theta = rotation * kTenthsToRadians;
    std::vector<CPoint2D> pts;
    for (long k = 0; k < n; ++k)
        pts.push_back(EllipsePoint(cx, cy, a, b, theta, (start + 50.0 * k) * kTenthsToRadians));
    pts.push_back(EllipsePoint(cx, cy, a, b, theta, end * kTenthsToRadians));
    if (!Thin(pts, FALSE))
        return;
    out.Add([&](CTvSymStroke& s) {
        return s.MakeStroke_PolyLine(pts.data(), static_cast<long>(pts.size()), 0, 1, 0, 0);
    });
}

void AddGeometry(StrokeWriter& out, const SymbolSpace& space, const CElemGeometry* pGeo)
{
    switch (pGeo->GetType()) {
    case CTvElement::GeoPoint: {
        const CPoint2D p = space.Map(static_cast<const CGeoPoint*>(pGeo)->GetPoint2D());
        out.Add([&](CTvSymStroke& s) { return s.MakeStroke_Point(p, 1, 0, 0); });
        break;
    }
    case CTvElement::GeoLine: {
        const CGeoLine* l = static_cast<const CGeoLine*>(pGeo);
        AddPolyGeometry(out, space, l->GetPoints(), l->GetPointCount(), l->GetPolyCounts(), l->GetSubCount(), FALSE);
        break;
    }
    case CTvElement::GeoRegion: {
        const CGeoRegion* r = static_cast<const CGeoRegion*>(pGeo);
        AddPolyGeometry(out, space, r->GetPoints(), r->GetPointCount(), r->GetPolyCounts(), r->GetSubCount(), TRUE);
        break;
    }
    case CTvElement::GeoText:
        AddText(out, space, *static_cast<const CGeoText*>(pGeo));
        break;
    case CTvElement::GeoCircle: {
        const CGeoCircle* c = static_cast<const CGeoCircle*>(pGeo);
        const CPoint2D o = c->GetCenter();
        const double r = c->GetRadius();
        const CPoint2D tl = space.Map(o.x - r, o.y + r), br = space.Map(o.x + r, o.y - r);
        out.Add([&](CTvSymStroke& s) { return s.MakeStroke_Ellipse(tl, br, 0, 1, 0, 0, 0, 0, 16777215); });
        break;
    }
    case CTvElement::GeoEllipse: {
        const CRect2D rc = static_cast<const CGeoEllipse*>(pGeo)->GetEllipseRect();
        const CPoint2D tl = space.Map(rc.left, rc.top), br = space.Map(rc.right, rc.bottom);
        out.Add([&](CTvSymStroke& s) { return s.MakeStroke_Ellipse(tl, br, 0, 1, 0, 0, 0, 0, 16777215); });
        break;
    }
    case CTvElement::GeoObliqueEllipse:
        AddObliqueEllipse(out, space, *static_cast<const CGeoObliqueEllipse*>(pGeo));
        break;
    case CTvElement::GeoEllipticArc:
        AddEllipticArc(out, space, *static_cast<const CGeoEllipticArc*>(pGeo));
        break;
    default:
        break;
    }
}

}  // namespace

int CTvRecordset::ToExcel(const CString& strFile, const CTvFieldInfos& fields, int bOverwrite, int bShowProgress)
{
    if (strFile.IsEmpty()) {
        LogRefusal(strFile, "the file name is empty", TV_LOG_ARGUMENT);
        return 0;
    }
    const long nCount = GetRecordCount();
    const long nCurrent = GetID();
    if (nCount < 1) {
        LogRefusal(strFile, "the recordset has no records", TV_LOG_ARGUMENT);
        return 0;
    }
    // The name is a name, not a search pattern.
    const DWORD attr = GetFileAttributes(strFile);
    const bool bExisted = attr != INVALID_FILE_ATTRIBUTES;
    if (bExisted && (attr & FILE_ATTRIBUTE_DIRECTORY)) {
        LogRefusal(strFile, "the name is a folder", TV_LOG_ARGUMENT);
        return 0;
    }
    if (bExisted && !bOverwrite) {
        LogRefusal(strFile, "the file exists and overwriting is off", TV_LOG_ARGUMENT);
        return 0;
    }
    if (!bExisted && !FolderExists(strFile)) {
        LogRefusal(strFile, "the folder does not exist", TV_LOG_ARGUMENT);
        return 0;
    }
    // A file an open data source of the program uses is neither read nor
    // replaced.
    if (tv::ReachesDataSourceFile(tv::FileSystemPath(strFile))) {
        LogRefusal(strFile, tv::kDataSourceFileReason, TV_LOG_ARGUMENT);
        return 0;
    }

    std::unique_ptr<CTvDlgProgress, DialogCloser> dlg;
    if (bShowProgress) {
        dlg.reset(new CTvDlgProgress(AfxGetThread() ? AfxGetMainWnd() : nullptr));
        if (dlg->Create() == 1) {
            dlg->SetMessage(CString("Exporting Data to Excel..."));
            dlg->SetProgressPos(0);
        } else {
            dlg.reset();
        }
    }

    MoveFirst();
    CTvFieldInfos list;
    if (fields.GetSize() > 0)
        list = fields;
    else
        GetFieldInfos(list, 4);
    std::vector<tv::SqlColumn> columns;
    for (int i = 0; i < list.GetSize(); ++i) {
        CTvFieldInfo info;
        if (GetFieldInfo(list[i].m_strName, info, 4))
            columns.push_back({info.m_strName, ExcelColumnType(info.m_nType)});
    }

    const CString strTable = tv::QuoteSqlName(m_pDataset ? m_pDataset->GetName() : CString());
    CString strConnect;
    strConnect.Format(kExcelConnect, kExcelDriver, static_cast<const char*>(strFile),
                      static_cast<const char*>(strFile));
    CString strProgress;
    strProgress.LoadString(13114);

    bool ok = false;
    CString strWhy;
    {
        CDatabase db;
        try {
            CString strRefused;
            if (!OpenExport(db, strConnect, strFile, strRefused)) {
                strWhy = bExisted ? "the file is no workbook that can be read and written"
                                  : "the workbook cannot be created";
                if (!strRefused.IsEmpty())
                    strWhy += ": " + strRefused;
            } else {
                // Each column or value is followed by a comma, the last one by
                // the closing parenthesis (no value text ends with a comma).
                CString sql = "Create Table " + strTable + " (";
                for (size_t k = 0; k < columns.size(); ++k) {
                    sql += tv::QuoteSqlName(columns[k].strName);
                    sql += columns[k].bNumber ? " Number" : " Text";
                    sql += k + 1 < columns.size() ? "," : "";
                }
                sql += ")";
                db.ExecuteSQL(sql);

                long nDone = 0;
                COleVariant value;
                while (!IsEOF()) {
                    sql = "insert into " + strTable + " values(";
                    for (size_t k = 0; k < columns.size(); ++k) {
                        const tv::SqlColumn& c = columns[k];
                        value.Clear();
                        const bool bRead = GetFieldValue(c.strName, value) != 0;
                        if (!bRead || value.vt == VT_EMPTY || value.vt == VT_NULL) {
                            sql += c.bNumber ? "0" : "' '";
                        } else if (c.bNumber) {
                            // Only a number goes in as a number: a text that
                            // another client stored in a numeric field would
                            // otherwise become part of the statement.
                            const CString text = IsNumberValue(value) ? NumberText(value) : CString();
                            sql += text.IsEmpty() ? CString("NULL") : text;
                        } else {
                            // A statement is a C string: a text goes in up
                            // to its first NUL byte, as a cell holds it.
                            const CString text = CTvXmlToolkit::ToString(value);
                            sql += tv::QuoteSqlText(CString(static_cast<const char*>(text)));
                        }
                        sql += k + 1 < columns.size() ? "," : "";
                    }
                    sql += ")";
                    db.ExecuteSQL(sql);
                    MoveNext();
                    ++nDone;
                    if (dlg) {
                        dlg->SetProgressPos(MulDiv(100, static_cast<int>(nDone), static_cast<int>(nCount)));
                        CString msg;
                        msg.Format(strProgress, static_cast<int>(nDone), static_cast<int>(nCount));
                        dlg->SetMessage(msg);
                    }
                }
                db.Close();
                ok = true;
            }
        } catch (CException* e) {
            strWhy = e->Describe();
            e->Delete();
        } catch (const std::exception& e) {
            strWhy = e.what();
        }
    }

    dlg.reset();
    SeekID(nCurrent);
    // A failed export made no file (a connection that does not close leaves
    // its data file as it was): whatever lies under the name now is no file
    // of this call's, and stays.
    if (!ok)
        LogRefusal(strFile, strWhy.IsEmpty() ? CString("the workbook cannot be written") : strWhy, TV_LOG_RESOURCE);
    return ok ? 1 : 0;
}

int CTvRecordset::ConvertToSymbol(CTvSymbol& symbol)
{
    CRect2D rc;
    double dMin = 0.0, dMax = 0.0;
    if (!ComputeBounds(rc, dMin, dMax))
        return 0;
    const SymbolSpace space(rc);
    StrokeWriter out(symbol);

    const long nCount = GetRecordCount();
    MoveFirst();
    CElemGeometry* pGeo = nullptr;
    for (long i = 0; i < nCount && !IsEOF() && !out.Full(); ++i) {
        if (GetGeometry(pGeo) && pGeo)
            AddGeometry(out, space, pGeo);
        MoveNext();
    }
    delete pGeo;
    return 1;
}
