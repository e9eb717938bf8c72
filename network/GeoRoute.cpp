// Route sections and routes: the value operations and the helpers that the
// measured-line builds use to find and read a route's lines.
#include "network/GeoRoute.h"

#include "tvbase/TvOperator.h"

#include <algorithm>
#include <cstdint>
#include <utility>

// ---------------------------------------------------------------------------
// CGeoSection
// ---------------------------------------------------------------------------
namespace {

// Equal within an absolute tolerance of 1e-10, both bounds excluded, whatever the size of the
// values. A NaN on either side fails both tests, so it matches nothing, not even another NaN.
bool Near(double a, double b)
{
    const double d = a - b;
    return d > -1e-10 && d < 1e-10;
}

}  // namespace

// IDs must match exactly, measures and positions only through Near. Equality is therefore not
// transitive: two sections can each equal a third and still differ from one another.
bool CGeoSection::operator==(const CGeoSection& other) const
{
    return m_nLineID == other.m_nLineID && m_nRouteID == other.m_nRouteID &&
           Near(m_dFromMeasure, other.m_dFromMeasure) && Near(m_dToMeasure, other.m_dToMeasure) &&
           Near(m_dFromPos, other.m_dFromPos) && Near(m_dToPos, other.m_dToPos);
}

// ---------------------------------------------------------------------------
// CGeoRoute: copies and comparison
// ---------------------------------------------------------------------------
CGeoRoute::CGeoRoute(const CGeoRoute& other)
    : m_pLinearDataset(other.m_pLinearDataset), m_aSections(other.m_aSections), m_nRouteID(other.m_nRouteID)
{
}

// The dataset pointer is shared, not duplicated. The stale mark is set even on self-assignment.
CGeoRoute& CGeoRoute::operator=(const CGeoRoute& other)
{
    if (this != &other) {
        m_pLinearDataset = other.m_pLinearDataset;
        m_nRouteID = other.m_nRouteID;
        m_aSections = other.m_aSections;
    }
    m_bLineStale = 1;
    return *this;
}

CGeoRoute::CGeoRoute(CGeoRoute&& other) noexcept
    : m_pLinearDataset(other.m_pLinearDataset), m_aSections(std::move(other.m_aSections)),
      m_nRouteID(other.m_nRouteID)
{
    // Emptying the source explicitly leaves it with no sections whatever the array's own move
    // does. It keeps its route ID and dataset pointer.
    other.m_aSections.RemoveAll();
    other.m_bLineStale = 1;
}

CGeoRoute& CGeoRoute::operator=(CGeoRoute&& other) noexcept
{
    // Without this guard a self-move would reach RemoveAll and lose the route's own sections.
    if (this != &other) {
        m_pLinearDataset = other.m_pLinearDataset;
        m_nRouteID = other.m_nRouteID;
        m_aSections = std::move(other.m_aSections);
        other.m_aSections.RemoveAll();
        other.m_bLineStale = 1;
    }
    m_bLineStale = 1;
    return *this;
}

// Sections are compared by position, so the same sections in another order make unequal routes.
// Datasets are compared by pointer, and the stale mark plays no part.
bool CGeoRoute::operator==(const CGeoRoute& other) const
{
    if (m_nRouteID != other.m_nRouteID || m_pLinearDataset != other.m_pLinearDataset ||
        m_aSections.GetSize() != other.m_aSections.GetSize())
        return false;
    for (int i = 0; i < m_aSections.GetSize(); ++i)
        if (m_aSections[i] != other.m_aSections[i])
            return false;
    return true;
}

// ---------------------------------------------------------------------------
// Sections
// ---------------------------------------------------------------------------
void CGeoRoute::SetLinearDataset(CDatasetVector* pDataset)
{
    m_pLinearDataset = pDataset;
    m_bLineStale = 1;
}

// The first section added to an empty route gives the route its ID, replacing the one held before;
// later ones leave it alone. Returns what the array's Add returns.
long CGeoRoute::Add(CGeoSection& section)
{
    if (m_aSections.GetSize() == 0)
        m_nRouteID = section.m_nRouteID;
    m_bLineStale = 1;
    return m_aSections.Add(section);
}

// Unlike Add, this takes only a section that already carries the route's ID, even when the route
// is empty, and returns 0 otherwise.
int CGeoRoute::SetSectionAt(long nIndex, CGeoSection& section)
{
    if (section.m_nRouteID != m_nRouteID || nIndex < 0)
        return 0;
    // Writing past the end grows the array: with 2 sections and nIndex 4 the size becomes 5, and
    // slots 2 and 3 hold only what SetSize puts there.
    if (nIndex >= m_aSections.GetSize())
        m_aSections.SetSize(static_cast<int>(nIndex) + 1);
    m_aSections[static_cast<int>(nIndex)] = section;
    m_bLineStale = 1;
    return 1;
}

// Hands out a copy, so changing it does not touch the route and no stale mark is needed. The index
// is not checked here.
CGeoSection CGeoRoute::GetSectionAt(long nIndex) const
{
    return m_aSections[static_cast<int>(nIndex)];
}

CGeoSection& CGeoRoute::GetElementAt(long nIndex)
{
    // The caller may write through the reference, so the mark is set in advance. A write through a
    // reference kept for later sets no mark of its own.
    m_bLineStale = 1;
    return m_aSections[static_cast<int>(nIndex)];
}

void CGeoRoute::RemoveSectionAt(int nIndex)
{
    m_aSections.RemoveAt(nIndex);
    m_bLineStale = 1;
}

// The route ID and dataset stay; the next Add sets the ID anew.
void CGeoRoute::RemoveAllSection()
{
    m_aSections.RemoveAll();
    m_bLineStale = 1;
}

void CGeoRoute::SetSectionSize(long nSize)
{
    if (nSize < 0)
        return;
    m_aSections.SetSize(static_cast<int>(nSize));
    m_bLineStale = 1;
}

// ---------------------------------------------------------------------------
// Members kept for the interface
// ---------------------------------------------------------------------------
int CGeoRoute::InerpolateMeasure(unsigned long, unsigned long) { return 0; }
int CGeoRoute::ExtrapolateMeasure(unsigned long, unsigned long, CGeoLineM::TvHowToComputeMeasure) { return 0; }
void CGeoRoute::OffsetMeasure(double) {}
double CGeoRoute::GetMAtDistance(double) { return 0.0; }
void CGeoRoute::SetMAsDistance() {}
double CGeoRoute::GetDistanceAtM(double) { return 0.0; }
CPoint2D CGeoRoute::GetCoordinateAtM(double) { return CPoint2D(); }
int CGeoRoute::GetSubCurveAtM(CGeoLine&, double, double) { return 0; }
void CGeoRoute::CaculateNoM() {}
int CGeoRoute::InsertMAtDistance(double, double) { return 0; }
int CGeoRoute::ReversMOrder() { return 0; }
int CGeoRoute::UpdataBy() { return 0; }
int CGeoRoute::CalibrateBy() { return 0; }
int CGeoRoute::Split() { return 0; }

// ---------------------------------------------------------------------------
// Helpers of the builds
// ---------------------------------------------------------------------------
void CGeoRoute::q_Sort(CGeoSection* pSections, long nCount)
{
    if (!pSections || nCount < 2)
        return;
    std::sort(pSections, pSections + nCount, [](const CGeoSection& a, const CGeoSection& b) {
        if (a.m_nLineID != b.m_nLineID)
            return a.m_nLineID < b.m_nLineID;
        return a.m_dFromPos < b.m_dFromPos;
    });
}

// Binary search, so pSections must be ascending by line ID. When several sections share the ID,
// the result is one of them and not necessarily the first: for IDs 7, 7, 7 it is index 1. Returns
// -1 when there is none.
long CGeoRoute::FindIndex(long nLineID, CGeoSection* pSections, long nCount)
{
    if (!pSections || nCount <= 0)
        return -1;
    long low = 0;
    long high = nCount - 1;
    while (low <= high) {
        const long middle = (low + high) / 2;
        const long id = pSections[middle].m_nLineID;
        if (id == nLineID)
            return middle;
        if (id < nLineID)
            low = middle + 1;
        else
            high = middle - 1;
    }
    return -1;
}

// Builds a condition that matches the IDs, as an IN list or as ranges, whichever text is shorter.
// No IDs give an empty string. With two or more, the caller's array is left sorted.
CString CGeoRoute::BuildQueryFilter(CDWordArray& ids, CString strField)
{
    const int n = ids.GetSize();
    CString result;
    if (n == 0)
        return result;
    const char* field = strField;
    if (n == 1) {
        result.Format(" %s=%lu", field, static_cast<unsigned long>(ids[0]));
        return result;
    }

    // The IDs listed in the caller's order.
    CString list;
    // This text has to be built before the sort below, which reorders ids in place.
    list.Format(" %s in(", field);
    for (int i = 0; i < n - 1; ++i)
        list.AppendFormat("%lu,", static_cast<unsigned long>(ids[i]));
    list.AppendFormat("%lu) ", static_cast<unsigned long>(ids[n - 1]));

    // The IDs sorted, cut into runs of consecutive values.
    CTvOperator::QuickSort(ids.GetData(), 0, n - 1);
    CString ranges;
    int first = 0;
    // Going on to i == n closes the last run, which gets no OR after it. IDs 3, 4, 5, 7 close 3 to
    // 5 at i = 3 and 7 at i = 4. A repeated ID also ends a run, which only repeats a condition.
    for (int i = 1; i <= n; ++i) {
        if (i < n && static_cast<uint64_t>(ids[i]) == static_cast<uint64_t>(ids[i - 1]) + 1)
            continue;
        const unsigned long lo = ids[first];
        const unsigned long hi = ids[i - 1];
        const char* tail = i < n ? "OR " : "";
        if (first == i - 1)
            ranges.AppendFormat(" %s=%lu %s", field, lo, tail);
        else
            ranges.AppendFormat(" %s BETWEEN %lu AND %lu %s", field, lo, hi, tail);
        first = i;
    }
    // Ranges win a tie. For field ID and 10 to 14, the BETWEEN text has 22 characters against 23
    // for the list; for 3, 4, 5, 7 the list is shorter.
    return ranges.GetLength() <= list.GetLength() ? ranges : list;
}

// The bound counts as inside: points 0.5 apart pass a tolerance of 0.5.
int CGeoRoute::IsPointsInTolerance(const CPoint2D& p, const CPoint2D& q, double dTolerance)
{
    return CTvOperator::Distance(p, q) <= dTolerance ? 1 : 0;
}
