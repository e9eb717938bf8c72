/*
 * Keeps the arc IDs and a square table of values in step: SetEdgeIDs sizes both and zeroes the
 * table, so it comes before SetValue, which refuses cells outside it.
 */
#include "tvgeom/TvConnectionMatix.h"

BOOL CTvConnectionMatix::IsValid() const { return m_edgeIDs.empty() ? FALSE : TRUE; }

long CTvConnectionMatix::GetEdgeID(long nPos) const
{
    if (nPos < 0 || nPos >= GetCount())
        return -1;
    return m_edgeIDs[static_cast<size_t>(nPos)];
}

long CTvConnectionMatix::GetValue(long nRow, long nCol) const
{
    const long n = GetCount();
    if (nRow < 0 || nRow >= n || nCol < 0 || nCol >= n)
        return 0;
    // Row-major: with 3 positions, row 1 and column 2 give element 1 * 3 + 2 = 5.
    return m_values[static_cast<size_t>(nRow) * static_cast<size_t>(n) + static_cast<size_t>(nCol)];
}

void CTvConnectionMatix::SetEdgeIDs(const long* pEdgeIDs, long nCount)
{
    RemoveAll();
    if (!pEdgeIDs || nCount <= 0)
        return;
    m_edgeIDs.assign(pEdgeIDs, pEdgeIDs + nCount);
    // Each factor is widened first, so the product is not formed in long.
    m_values.assign(static_cast<size_t>(nCount) * static_cast<size_t>(nCount), 0);
}

BOOL CTvConnectionMatix::SetValue(long nRow, long nCol, long nValue)
{
    const long n = GetCount();
    if (nRow < 0 || nRow >= n || nCol < 0 || nCol >= n)
        return FALSE;
    m_values[static_cast<size_t>(nRow) * static_cast<size_t>(n) + static_cast<size_t>(nCol)] = nValue;
    return TRUE;
}

void CTvConnectionMatix::RemoveAll()
{
    m_edgeIDs.clear();
    m_values.clear();
}
