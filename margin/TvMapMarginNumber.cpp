// Sheet sizes, sheet numbers in both standards, adjoining sheets and degree
// texts.
#include "margin/TvMapMargin.h"

#include "margin/TvMarginUtil.h"

#include <cmath>

namespace {

// The northmost row of 1:1 000 000 sheets, 84 to 88 degrees (row 22 in the
// old standard's numbers).
const char kLastRow = 'V';

// A sheet being narrowed down while a number is read: its south-west
// corner and size in degrees.
struct Sheet {
    double west;
    double south;
    double width;
    double height;

    // Sheets are held by their south-west corner, while rows in both standards count southwards,
    // so the north edge is derived here.
    double North() const { return south + height; }
    // The child sheet at (row, column), counted from the north-west corner
    // from 1, of the given size.
    Sheet Child(long nRow, long nColumn, const CSize2D& size) const
    {
        // The whole of nRow is subtracted because the result is a south edge: child (1, 1) of 3 by
        // 2 degrees in a sheet at west 114, south 36 starts at west 114, south 38. Row and column
        // are taken as given.
        return Sheet{west + (nColumn - 1) * size.cx, North() - nRow * size.cy, size.cx, size.cy};
    }
};

// Row and column (from 1) of a 2 x 2 quarter, by letter A to D or by one of
// the characters 甲乙丙丁.
bool ReadQuarter(const CString& strPart, long& nRow, long& nColumn)
{
    // Zero stands for no match. The outputs are written only on success, so a caller can go on to
    // try another form of the same part.
    long q = 0;
    if (strPart.GetLength() == 1 && strPart[0] >= 'A' && strPart[0] <= 'D') {
        q = strPart[0] - 'A' + 1;
    } else {
        // Four consecutive text ids stand for quarters 1 to 4, so their order in the resources
        // must match the order of the letters.
        for (UINT id = 13245; id <= 13248; ++id) {
            if (strPart == tv::LoadText(id)) {
                q = static_cast<long>(id - 13245 + 1);
                break;
            }
        }
    }
    if (q == 0)
        return false;
    // Quarters run west to east, then south: q = 3 gives row (3 - 1) / 2 + 1 = 2 and column 3 - 2
    // = 1.
    nRow = (q - 1) / 2 + 1;
    nColumn = q - 2 * (nRow - 1);
    return true;
}

// A number between an opening and a closing bracket, "[3]" or "(24)".
bool ReadBracketed(const CString& strPart, char chOpen, char chClose, long& n)
{
    const int len = strPart.GetLength();
    // Three characters are the least that hold both brackets and something between them.
    if (len < 3 || strPart[0] != chOpen || strPart[len - 1] != chClose)
        return false;
    // Reading starts behind the opening bracket. True means only that the brackets fit; the caller
    // still has to check the range of n.
    n = tv::LeadingNumber(static_cast<const char*>(strPart) + 1);
    return true;
}

// Row and column (from 1) of sheet n in a grid of nColumns columns.
void GridCell(long n, long nColumns, long& nRow, long& nColumn)
{
    // Expects n from 1. Sheet 17 in 12 columns gives row 16 / 12 + 1 = 2 and column 17 - 12 = 5.
    nRow = (n - 1) / nColumns + 1;
    nColumn = n - nColumns * (nRow - 1);
}

// Row and column (from 1) of the cell holding (x, y) in a grid of cells of
// the given size whose north-west corner is (west, north).
void CellOf(double x, double y, double west, double north, const CSize2D& size, long& nRow, long& nColumn)
{
    // Rows grow southwards, so a point exactly on a parallel between two rows would fall into the
    // southern one. GetBreadthNameFromPos shifts its position slightly north first, which turns
    // this round.
    nRow = static_cast<long>(std::floor((north - y) / size.cy + 1.0));
    nColumn = static_cast<long>(std::floor((x - west) / size.cx + 1.0));
}

}  // namespace

// ---- sheet sizes and scale letters ------------------------------------------------------

CSize2D CTvMapMargin::GetBreadthSize(long nScale)
{
    // Sizes of the series scales are in degrees, those of 1:500 to 1:2000 in coordinate units of
    // the margin system. An empty size means that the scale has no sheets or the units are
    // unusable, and callers test for it or validate the bounds.
    switch (nScale) {
    case 1000000: return CSize2D(6.0, 4.0);
    case 500000: return CSize2D(3.0, 2.0);
    case 250000: return CSize2D(1.5, 1.0);
    case 100000: return CSize2D(0.5, 1.0 / 3.0);
    case 50000: return CSize2D(0.25, 1.0 / 6.0);
    case 25000: return CSize2D(0.125, 1.0 / 12.0);
    case 10000: return CSize2D(0.0625, 1.0 / 24.0);
    case 5000: return CSize2D(0.03125, 1.0 / 48.0);
    case 500:
    case 1000:
    case 2000: {
        const long nUnits = m_PJCoordSys.GetUnits();
        if (nUnits <= 0)
            return CSize2D(0.0, 0.0);
        const double dScale = static_cast<double>(nScale);
        // Units are counted as 10000 to the metre, so 1:500 gives 500 * 5000 / 10000 = 250 m by
        // 200 m, a sheet of 50 by 40 cm on paper. Type 1 is the square sheet of 50 by 50 cm.
        if (m_nBigScaleBreadthType == 0)
            return CSize2D(dScale * 5000.0 / nUnits, dScale * 4000.0 / nUnits);
        if (m_nBigScaleBreadthType == 1)
            return CSize2D(dScale * 5000.0 / nUnits, dScale * 5000.0 / nUnits);
        return CSize2D(0.0, 0.0);
    }
    default: return CSize2D(0.0, 0.0);
    }
}

// The letter goes into new-standard numbers. 1:1 000 000 and the large scales have none and give
// an empty text.
CString CTvMapMargin::GetScaleFlag(long nScale) const
{
    switch (nScale) {
    case 500000: return "B";
    case 250000: return "C";
    case 100000: return "D";
    case 50000: return "E";
    case 25000: return "F";
    case 10000: return "G";
    case 5000: return "H";
    default: return "";
    }
}

// Inverse of GetScaleFlag; 0 marks an unknown letter, on which ParseBreadthName refuses the
// number.
long CTvMapMargin::GetScaleTypeFromFlag(char chFlag) const
{
    switch (chFlag) {
    case 'B': return 500000;
    case 'C': return 250000;
    case 'D': return 100000;
    case 'E': return 50000;
    case 'F': return 25000;
    case 'G': return 10000;
    case 'H': return 5000;
    default: return 0;
    }
}

// ---- position to number ------------------------------------------------------------------

CString CTvMapMargin::GetBreadthNameFromPos(double x, double y)
{
    // An empty name is the answer for every position or scale without a sheet number;
    // FillNeighborTableName stores it as it comes.
    CString strName;
    if (IsBigScale()) {
        // The south-west corner in kilometres.
        const long nUnits = m_PJCoordSys.GetUnits();
        if (nUnits <= 0 || !std::isfinite(x) || !std::isfinite(y))
            return strName;
        // Coordinate units per kilometre: 1000 for metres. Sheets of 1:500 start at steps of 0.25
        // or 0.2 km and need the second decimal below.
        const double dPerKm = 10000000.0 / nUnits;
        strName.Format(m_nScaleType == 500 ? "%0.2f-%0.2f" : "%0.1f-%0.1f", x / dPerKm, y / dPerKm);
        return strName;
    }
    // Written as a negated range so that a y that is not a number is refused too. Rows start at
    // the equator, and the bound on x keeps the later conversion to long in range.
    if (!(y >= 0.0 && y <= 88.0) || !std::isfinite(x) || std::fabs(x) > 1e6)
        return strName;
    // Longitudes counted eastwards past 180 are folded back: 190 becomes -170, which lies in
    // column 2.
    if (x > 180.0 && x < 360.0)
        x -= 360.0;
    // A position on an edge belongs to the sheet to its north and east.
    x += 1e-10;
    // The shift also absorbs rounding in corners such as thirds of a degree. ParseBreadthName and
    // FillNeighborTableName pass exact sheet corners and depend on it to get the intended sheet.
    y += 1e-10;

    const long r = static_cast<long>(std::floor(y * 0.25));
    // The series ends at 88 degrees: a position on that parallel would
    // belong to a row north of it, which has no sheets.
    if (r > kLastRow - 'A')
        return strName;
    // Rounding down, not towards zero, keeps western longitudes in the right column. At x = 116.4,
    // y = 39.9 the row index is 9 (J) and c is 19, which gives column 50.
    const long c = static_cast<long>(std::floor(x / 6.0));
    const char chRow = static_cast<char>('A' + r);
    const double west = 6.0 * c;
    const double north = 4.0 * (r + 1);

    if (m_nScaleType == 1000000) {
        if (m_bNewStandard)
            strName.Format("%c%02ld", chRow, c + 31);
        else
            strName.Format("%c-%ld", chRow, c + 31);
        return strName;
    }
    const CSize2D size = GetBreadthSize(m_nScaleType);
    if (!(size.cx > 0.0 && size.cy > 0.0))
        return strName;

    if (m_bNewStandard) {
        long nRow = 0, nColumn = 0;
        // At 1:50 000 the position 116.4, 39.9 lies in row 1, column 10 of J50, whose north-west
        // corner is 114, 40.
        CellOf(x, y, west, north, size, nRow, nColumn);
        strName.Format("%c%02ld%s%03ld%03ld", chRow, c + 31, static_cast<const char*>(GetScaleFlag(m_nScaleType)),
                       nRow, nColumn);
        // The blanks set off the scale letter: J50E001010 becomes J50 E 001010. The second index
        // already counts the first blank, and ParseBreadthName strips both.
        strName.Insert(3, ' ');
        strName.Insert(5, ' ');
        return strName;
    }

    // Old standard: the sheet inside the 1:1 000 000 sheet at the scale's own
    // grid (1:500 000 to 1:100 000) or at the 1:100 000 grid, then inside
    // the 1:100 000 sheet.
    const bool bSmall = m_nScaleType >= 100000;
    const CSize2D grid = bSmall ? size : GetBreadthSize(100000);
    long q = 0, p = 0;
    CellOf(x, y, west, north, grid, q, p);
    const long nColumns = std::lround(6.0 / grid.cx);
    // Running number, row by row from the north-west. For 116.4, 39.9 at 1:100 000, q = 1 and p =
    // 5 of 12 columns give J-50-5.
    const long n = p + nColumns * (q - 1);
    strName.Format("%c-%ld", chRow, c + 31);
    CString strPart;
    switch (m_nScaleType) {
    // Row and column are 1 or 2 here, so the sum runs from 65 to 68, the letters A to D.
    case 500000: strPart.Format("%c", static_cast<char>((q - 1) * 2 + p + 64)); break;
    case 250000: strPart.Format("[%ld]", n); break;
    case 100000: strPart.Format("%ld", n); break;
    default: {
        strPart.Format("%ld", n);
        // North-west corner of the 1:100 000 sheet, the origin for every finer grid: 116, 40 in
        // the example.
        const double west1 = west + (p - 1) * 0.5;
        const double north1 = north - (q - 1) / 3.0;
        if (m_nScaleType == 50000 || m_nScaleType == 25000) {
            const CSize2D s50 = GetBreadthSize(50000);
            long nC = 0, nD = 0;
            CellOf(x, y, west1, north1, s50, nC, nD);
            // The same A to D lettering, with 62 because nC counts from 1: row 1, column 2 gives
            // 66, the B of J-50-5-B.
            strPart.AppendFormat("-%c", static_cast<char>(2 * nC + nD + 62));
            if (m_nScaleType == 25000) {
                const double west2 = west1 + (nD - 1) * s50.cx;
                const double north2 = north1 - (nC - 1) * s50.cy;
                long a = 0, b = 0;
                CellOf(x, y, west2, north2, GetBreadthSize(25000), a, b);
                // Quarters of the 1:50 000 sheet are numbered 1 to 4; the example lies in row 2,
                // column 2 and becomes J-50-5-B-4.
                strPart.AppendFormat("-%ld", b + 2 * a - 2);
            }
        } else {
            const CSize2D s10 = GetBreadthSize(10000);
            long h = 0, l = 0;
            CellOf(x, y, west1, north1, s10, h, l);
            // 1:10 000 sheets divide the 1:100 000 sheet directly, 8 by 8, without passing through
            // 1:50 000. Row 3, column 7 gives 7 + 24 - 8 = 23, so J-50-5-(23).
            strPart.AppendFormat("-(%ld)", l + 8 * h - 8);
            if (m_nScaleType == 5000) {
                const double west2 = west1 + (l - 1) * s10.cx;
                const double north2 = north1 - (h - 1) * s10.cy;
                long a = 0, b = 0;
                CellOf(x, y, west2, north2, GetBreadthSize(5000), a, b);
                strPart.AppendFormat("-%c", static_cast<char>(2 * a + b + 62));
            }
        }
        break;
    }
    }
    strName += "-";
    strName += strPart;
    return strName;
}

// ---- number to sheet ------------------------------------------------------------------------

int CTvMapMargin::ParseBreadthName(CTvDataSource* pDataSource, const CString& strBreadthName, int bNewStandard)
{
    // Blanks and case do not matter, so numbers written by GetBreadthNameFromPos can be read back.
    CString text = strBreadthName;
    text.Remove(' ');
    text.MakeUpper();
    const int len = text.GetLength();
    if (len < 2)
        return 0;

    long nScale = 0;
    Sheet sheet{0.0, 0.0, 0.0, 0.0};
    // The form of the text decides how it is read, not bNewStandard. Other texts without a hyphen
    // go to the old-standard branch and fail there for want of a second part.
    if (text.Find('-') < 0 && (len == 3 || len == 10)) {
        // New standard: row letter, two-digit column, then scale letter,
        // row and column of three digits each.
        const char chRow = text[0];
        if (chRow < 'A' || chRow > kLastRow)
            return 0;
        const long nColumn = tv::LeadingNumber(text.Mid(1, 2));
        if (nColumn < 1 || nColumn > 60)
            return 0;
        // Column 50 starts at 49 * 6 - 180 = 114 degrees and row J at 36. Column 1 starts at 180
        // degrees west.
        const Sheet million{(nColumn - 1) * 6.0 - 180.0, 4.0 * (chRow - 'A'), 6.0, 4.0};
        if (len == 3) {
            nScale = 1000000;
            sheet = million;
        } else {
            nScale = GetScaleTypeFromFlag(text[3]);
            if (nScale == 0)
                return 0;
            const long r = tv::LeadingNumber(text.Mid(4, 3));
            const long c = tv::LeadingNumber(text.Mid(7, 3));
            // J50E001010 gives west 114 + 9 * 0.25 = 116.25 and a north edge of 40.
            sheet = million.Child(r, c, GetBreadthSize(nScale));
        }
    } else {
        // Old standard: up to five parts cut at the first four hyphens.
        CString parts[5];
        int nParts = 0, start = 0;
        while (nParts < 4) {
            const int pos = text.Find('-', start);
            if (pos < 0)
                break;
            parts[nParts++] = text.Mid(start, pos - start);
            start = pos + 1;
        }
        // The last part takes the rest of the text, including any further hyphens.
        parts[nParts++] = text.Mid(start);
        if (text[0] == '-' || nParts < 2 || parts[0].IsEmpty() || parts[1].IsEmpty())
            return 0;

        long nRowIndex = -1;
        if (parts[0][0] >= 'A' && parts[0][0] <= kLastRow) {
            nRowIndex = parts[0][0] - 'A';
        } else {
            // The row may also be given as a number from 1 to 22, so 10-50 names the same sheet as
            // J-50.
            const long n = tv::LeadingNumber(parts[0]);
            if (n >= 1 && n <= kLastRow - 'A' + 1)
                nRowIndex = n - 1;
        }
        if (nRowIndex < 0)
            return 0;
        const long nColumn = tv::LeadingNumber(parts[1]);
        if (nColumn < 1 || nColumn > 60)
            return 0;
        sheet = Sheet{(nColumn - 1) * 6.0 - 180.0, 4.0 * nRowIndex, 6.0, 4.0};

        long nRow = 0, nCol = 0, n = 0;
        if (nParts == 2) {
            nScale = 1000000;
        } else if (nParts == 3 && ReadQuarter(parts[2], nRow, nCol)) {
            nScale = 500000;
            sheet = sheet.Child(nRow, nCol, GetBreadthSize(nScale));
        } else if (nParts == 3 && ReadBracketed(parts[2], '[', ']', n)) {
            // 1:250 000 sheets lie 4 by 4 in the parent sheet.
            if (n < 1 || n > 16)
                return 0;
            nScale = 250000;
            GridCell(n, 4, nRow, nCol);
            sheet = sheet.Child(nRow, nCol, GetBreadthSize(nScale));
        } else {
            // Every scale from 1:100 000 down starts from one of the 12 by 12 sheets of 1:100 000.
            // The form of the fourth part then chooses the branch: a quarter leads to 1:50 000 and
            // 1:25 000, a bracketed number to 1:10 000 and 1:5000.
            n = tv::LeadingNumber(parts[2]);
            if (n < 1 || n > 144)
                return 0;
            GridCell(n, 12, nRow, nCol);
            sheet = sheet.Child(nRow, nCol, GetBreadthSize(100000));
            if (nParts == 3) {
                nScale = 100000;
            } else if (ReadQuarter(parts[3], nRow, nCol)) {
                sheet = sheet.Child(nRow, nCol, GetBreadthSize(50000));
                if (nParts == 4) {
                    nScale = 50000;
                } else {
                    const long k = tv::LeadingNumber(parts[4]);
                    if (k < 1 || k > 4)
                        return 0;
                    nScale = 25000;
                    GridCell(k, 2, nRow, nCol);
                    sheet = sheet.Child(nRow, nCol, GetBreadthSize(nScale));
                }
            } else if (ReadBracketed(parts[3], '(', ')', n)) {
                if (n < 1 || n > 64)
                    return 0;
                GridCell(n, 8, nRow, nCol);
                sheet = sheet.Child(nRow, nCol, GetBreadthSize(10000));
                if (nParts == 4) {
                    nScale = 10000;
                } else {
                    if (!ReadQuarter(parts[4], nRow, nCol))
                        return 0;
                    nScale = 5000;
                    sheet = sheet.Child(nRow, nCol, GetBreadthSize(nScale));
                }
            } else {
                return 0;
            }
        }
    }

    // Up to here a refusal leaves the members untouched. The checks below work on the stored scale
    // and bounds, so a refusal there comes after both have changed.
    m_nScaleType = nScale;
    const CSize2D size = GetBreadthSize(nScale);
    m_rcMapBounds = CRect2D(sheet.west, sheet.south + size.cy, sheet.west + size.cx, sheet.south);
    if (!IsValidScale(m_nScaleType) || !IsValidBounds(m_rcMapBounds))
        return 0;

    // Must be set before the name is made, which reads it. The number is rewritten in the wanted
    // standard: J-50-5 becomes J50 D 001005 when this is nonzero.
    m_bNewStandard = bNewStandard;
    m_strBreadthName = GetBreadthNameFromPos(m_rcMapBounds.left, m_rcMapBounds.bottom);
    m_nShowFlags = 0xFFFu;
    // Needs the new scale and west edge, from which it picks the zone when the current system is
    // not valid: a 1:50 000 sheet at 116 degrees falls in zone 20, central meridian 117.
    MakeDefaultPJCoordSys(pDataSource);
    MakeDefaultKMGridDist();
    MakeDefaultElevInterval();
    MakeDefaultSegmentCount();
    // Reads the scale, bounds and standard stored above.
    FillNeighborTableName();
    return 1;
}

// ---- adjoining sheets -----------------------------------------------------------------------

void CTvMapMargin::FillNeighborTableName()
{
    // There are eight entries at every scale; large-scale sheets get empty texts instead of
    // computed names.
    m_aNeighborTableName.SetSize(8);
    if (IsBigScale()) {
        for (int i = 0; i < 8; ++i)
            m_aNeighborTableName.SetAt(i, CString());
        return;
    }
    const CSize2D size = GetBreadthSize(m_nScaleType);
    const double L = m_rcMapBounds.left, B = m_rcMapBounds.bottom, w = size.cx, h = size.cy;
    const CPoint2D positions[8] = {
        {L - w, B + h}, {L, B + h}, {L + w, B + h},  // NW, N, NE
        {L - w, B},     {L + w, B},                  // W, E
        {L - w, B - h}, {L, B - h}, {L + w, B - h},  // SW, S, SE
    };
    // Each neighbour is named from its own south-west corner, in the order of the table above. One
    // south of the equator or north of 88 degrees gets an empty name.
    for (int i = 0; i < 8; ++i)
        m_aNeighborTableName.SetAt(i, GetBreadthNameFromPos(positions[i].x, positions[i].y));
}

// ---- degree texts ----------------------------------------------------------------------------

void CTvMapMargin::DegreeToDMS(double dDegree, CString& strDegree, CString& strMinute, CString& strSecond,
                               int bMark)
{
    // The sign is kept apart from the number so that half a degree south still reads -0 degrees 30
    // minutes.
    const char* pszSign = "";
    if (dDegree < 0.0) {
        pszSign = "-";
        dDegree = -dDegree;
    }
    // Keeps the conversion to long below within range; such values are shown as zero.
    if (!std::isfinite(dDegree) || dDegree > 2e9)
        dDegree = 0.0;
    long D = static_cast<long>(dDegree);
    const double fraction = (dDegree - D) * 60.0;
    long M = static_cast<long>(fraction);
    double S = (fraction - M) * 60.0;
    // Seconds that would be printed as 60 carry into the minutes.
    if (S >= 59.995 || std::fabs(S - 60.0) < 1e-10) {
        // 39.999999 degrees gives 59 minutes 59.9964 seconds, which would print as 60.00; the
        // carry turns it into 40 degrees 0 minutes 0 seconds.
        S = 0.0;
        ++M;
        if (M >= 60) {
            M = 0;
            ++D;
        }
    }
    strDegree.Format("%s%ld", pszSign, D);
    strMinute.Format("%ld", M);
    strSecond.Format("%.2f", S);
    // Trimming needs the decimal point as a stop: 30.00 becomes 30, while a text without one would
    // lose zeros of its whole number.
    if (strSecond.Find('.') >= 0) {
        strSecond.TrimRight('0');
        strSecond.TrimRight('.');
    }
    if (bMark) {
        strMinute.Format("%02ld", M);
        if (strSecond.GetLength() == 1)
            strSecond.Format("%02d", static_cast<int>(S));
        // Marks are added last because the padding above tests the length of the bare digits. The
        // text ids do not follow the order degree, minute, second.
        strDegree += tv::LoadText(13216);
        strMinute += tv::LoadText(13218);
        strSecond += tv::LoadText(13217);
    }
}

void CTvMapMargin::DMSToDegree(const CString& strDegree, const CString& strMinute, const CString& strSecond,
                               double& dDegree)
{
    // Degrees are read as a magnitude so that minutes and seconds add to it in both hemispheres.
    // Neither is limited to 60: 90 minutes count as 1.5 degrees.
    const double dDeg = std::fabs(static_cast<double>(tv::LeadingNumber(strDegree)));
    const double dMin = static_cast<double>(tv::LeadingNumber(strMinute));
    const double dSec = tv::LeadingReal(strSecond);
    dDegree = dDeg + dMin / 60.0 + dSec / 3600.0;
    // The sign comes from the text, since the number read from -0 has none: -0 degrees 30 minutes
    // gives -0.5.
    if (strDegree.GetLength() > 0 && strDegree[0] == '-')
        dDegree = -dDegree;
}
