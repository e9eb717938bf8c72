#include "vector/TvGridIndex.h"

#include <algorithm>
#include <cmath>

namespace {

const char kGridField[] = "TvGridID";

// Rectangles count as shrunk by this fraction of the cell size on each side,
// so that floating-point noise at a cell boundary does not spill an object
// or a query into the next cell (1 / 1048575).
constexpr double kEdgeFactor = 9.536752259018191e-07;

// A query may ask for at most this many cells of one level.
constexpr double kMaxListedCells = 4194304.0;

// Cell indexes are only meaningful far inside this bound; anything beyond it
// (or not finite) is treated as outside every grid.
constexpr double kIndexLimit = 1e15;

struct Span {
    long first = 0;   // first column
    long last = 0;    // last column
    long top = 0;     // top row
    long bottom = 0;  // bottom row

    double Cells() const
    {
        return (static_cast<double>(top) - bottom + 1.0) * (static_cast<double>(last) - first + 1.0);
    }
};

bool ToIndex(double v, long& out)
{
    if (!std::isfinite(v) || std::fabs(v) > kIndexLimit)
        return false;
    out = static_cast<long>(v);
    return true;
}

// The columns and rows of the cells of size w x h around the base cell's
// centre that a rectangle meets. False when the rectangle lies too far out
// to be numbered.
bool CellSpan(const CRect2D& base, const CRect2D& r, Span& s)
{
    double w = base.Width();
    double h = base.Height();
    double bx = (base.left + base.right) / 2.0;
    double by = (base.top + base.bottom) / 2.0;
    double ew = w * kEdgeFactor;
    double eh = h * kEdgeFactor;
    return ToIndex(std::floor((r.left - bx + w / 2.0 + ew) / w), s.first) &&
           ToIndex(std::ceil((r.right - bx - w / 2.0 - ew) / w), s.last) &&
           ToIndex(std::ceil((r.top - by - h / 2.0 - eh) / h), s.top) &&
           ToIndex(std::floor((r.bottom - by + h / 2.0 + eh) / h), s.bottom);
}

// The level-1 block (3 x 3 level-0 cells) that holds level-0 index k: block
// B covers 3B - 1 to 3B + 1.
long BlockOf(long k)
{
    long n = k + 1;
    return n >= 0 ? n / 3 : -((-n + 2) / 3);
}

}  // namespace

CTvGridIndex::~CTvGridIndex() = default;

BOOL CTvGridIndex::HasOrigin() const
{
    return !m_rcOrg.IsRectEmpty() && !m_rcOrg.IsRectNull();
}

CRect2D CTvGridIndex::LevelOneBase() const
{
    CRect2D rc = m_rcOrg;
    rc.InflateRect(m_rcOrg.Width(), m_rcOrg.Height());
    return rc;
}

BOOL CTvGridIndex::SetOrgRect(const CRect2D& rcOrg)
{
    if (rcOrg.IsRectEmpty() || rcOrg.IsRectNull())
        return FALSE;
    m_rcOrg = rcOrg;
    return TRUE;
}

BOOL CTvGridIndex::GetOrgRect(CRect2D& rcOrg)
{
    if (!HasOrigin())
        return FALSE;
    rcOrg = m_rcOrg;
    return TRUE;
}

long CTvGridIndex::GetGridIDByRCL(long lRow, long lCol, unsigned long nLevel)
{
    long offset;
    if (nLevel == 0)
        offset = 16383;
    else if (nLevel == 1)
        offset = 5461;
    else
        return -1;
    long limit = offset - 1;
    if (lRow < -limit || lRow > limit || lCol < -limit || lCol > limit)
        return -1;
    return static_cast<long>(nLevel) * (1L << 30) + (lRow + offset) * 32768L + (lCol + offset);
}

BOOL CTvGridIndex::GetRCLByGridID(long& lRow, long& lCol, unsigned long& nLevel, long lID)
{
    if (lID < 0)
        return FALSE;
    long level = lID >> 30;
    long offset;
    if (level == 0)
        offset = 16383;
    else if (level == 1)
        offset = 5461;
    else
        return FALSE;
    long row = ((lID >> 15) & 0x7FFF) - offset;
    long col = (lID & 0x7FFF) - offset;
    long limit = offset - 1;
    if (row < -limit || row > limit || col < -limit || col > limit)
        return FALSE;
    lRow = row;
    lCol = col;
    nLevel = static_cast<unsigned long>(level);
    return TRUE;
}

long CTvGridIndex::GetGridID(const CPoint2D& pnt)
{
    if (!HasOrigin())
        return -1;
    double w = m_rcOrg.Width();
    double h = m_rcOrg.Height();
    double dx = pnt.x - (m_rcOrg.left + m_rcOrg.right) / 2.0;
    double dy = pnt.y - (m_rcOrg.top + m_rcOrg.bottom) / 2.0;
    long col, row = 0;
    if (!ToIndex(dx > 0 ? std::floor((dx + w / 2.0) / w) : std::ceil((dx - w / 2.0) / w), col))
        return -1;
    if (dy != 0 && !ToIndex(std::ceil((dy - h / 2.0) / h), row))
        return -1;
    return GetGridIDByRCL(row, col, 0);
}

long CTvGridIndex::GetGridID(const CRect2D& rc)
{
    if (!HasOrigin())
        return -1;
    Span s;
    if (!CellSpan(m_rcOrg, rc, s))
        return -1;
    if (s.first == s.last && s.top == s.bottom)
        return GetGridIDByRCL(s.top, s.first, 0);

    // Level 1 takes an object only when its level-0 cells all lie in one
    // 3 x 3 block: a query meets that block whenever it meets the object.
    // (A rectangle on a cell boundary has its first index one past its last;
    // both must lie in the block.)
    long colLo = std::min(s.first, s.last), colHi = std::max(s.first, s.last);
    long rowLo = std::min(s.bottom, s.top), rowHi = std::max(s.bottom, s.top);
    long blockRow = BlockOf(rowLo);
    long blockCol = BlockOf(colLo);
    if (BlockOf(rowHi) != blockRow || BlockOf(colHi) != blockCol)
        return -1;
    return GetGridIDByRCL(blockRow, blockCol, 1);
}

BOOL CTvGridIndex::GetInterSectGridId(const CRect2D& rcBase, const CRect2D& rcQuery, long nLevel,
                                      CArray<long, long>& aIDs)
{
    aIDs.RemoveAll();
    Span s;
    if (!CellSpan(rcBase, rcQuery, s))
        return FALSE;
    if (s.last < s.first || s.top < s.bottom)
        return TRUE;
    if (s.Cells() > kMaxListedCells)
        return FALSE;
    for (long col = s.first; col <= s.last; ++col)
        for (long row = s.bottom; row <= s.top; ++row)
            aIDs.Add(GetGridIDByRCL(row, col, static_cast<unsigned long>(nLevel)));
    return TRUE;
}

BOOL CTvGridIndex::GetInterSectGridId(const CRect2D& rcQuery, CArray<long, long>& aIDs)
{
    if (!HasOrigin()) {
        aIDs.Add(-1);
        return TRUE;
    }
    CArray<long, long> level0, level1;
    if (!GetInterSectGridId(m_rcOrg, rcQuery, 0, level0) ||
        !GetInterSectGridId(LevelOneBase(), rcQuery, 1, level1))
        return FALSE;
    aIDs.Append(level0);
    aIDs.Append(level1);
    aIDs.Add(-1);
    return TRUE;
}

BOOL CTvGridIndex::GetBoundsByGridID(long lID, CRect2D& rc)
{
    long row, col;
    unsigned long level;
    if (!GetRCLByGridID(row, col, level, lID))
        return FALSE;
    double w = m_rcOrg.Width();
    double h = m_rcOrg.Height();
    if (level == 0) {
        rc = m_rcOrg;
        rc.OffsetRect(col * w, row * h);
    } else {
        rc = LevelOneBase();
        rc.OffsetRect(col * 3.0 * w, row * 3.0 * h);
    }
    return TRUE;
}

CString CTvGridIndex::BuildInterSectSQL(const CRect2D& rcBase, const CRect2D& rcQuery, long nLevel)
{
    CString sql;
    Span s;
    if (!CellSpan(rcBase, rcQuery, s) || s.Cells() > 20.0)
        return sql;
    unsigned long level = static_cast<unsigned long>(nLevel);
    CString term;
    for (long row = s.bottom; row <= s.top; ++row) {
        long idFirst = GetGridIDByRCL(row, s.first, level);
        if (s.first == s.last) {
            term.Format(" %s = %ld ", kGridField, idFirst);
        } else {
            long idLast = GetGridIDByRCL(row, s.last, level);
            term.Format(" %s BETWEEN %ld AND %ld ", kGridField, idFirst, idLast);
        }
        if (!sql.IsEmpty())
            sql += " OR ";
        sql += term;
    }
    return sql;
}

CString CTvGridIndex::BuildSQL(const CRect2D& rcQuery, int nLevel)
{
    if (!HasOrigin())
        return CString(" (1=0) ");
    CString s0 = BuildInterSectSQL(m_rcOrg, rcQuery, 0);
    if (s0.IsEmpty())
        return CString();
    if (nLevel == 0)
        return " (" + s0 + ") ";

    CString s1 = BuildInterSectSQL(LevelOneBase(), rcQuery, 1);
    CString t;
    t.Format(" %s = -1 ", kGridField);
    // A query thinner than the level-1 edge allowance can meet no level-1
    // cell; its term is then left out rather than written empty.
    if (s1.IsEmpty())
        return " (" + s0 + " OR " + t + ") ";
    return " (" + s0 + " OR " + s1 + " OR " + t + ") ";
}
