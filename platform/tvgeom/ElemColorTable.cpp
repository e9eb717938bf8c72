/*
 * Gives bounds-checked access to the palette entries held in one array; a bad index reads as zeros
 * and a write to it changes nothing.
 */
#include "tvgeom/ElemColorTable.h"

PALETTEENTRY CElemColorTable::GetAt(int i) const
{
    if (i < 0 || i >= m_aEntries.GetSize())
        return PALETTEENTRY{0, 0, 0, 0};
    return m_aEntries[i];
}

BOOL CElemColorTable::SetAt(int i, const PALETTEENTRY& entry)
{
    if (i < 0 || i >= m_aEntries.GetSize())
        return FALSE;
    m_aEntries[i] = entry;
    return TRUE;
}

uint32_t CElemColorTable::GetWord(int i) const
{
    const PALETTEENTRY e = GetAt(i);
    // Shifts keep the result independent of host byte order: entry bytes 1, 2, 3, 4 give
    // 0x04030201.
    return static_cast<uint32_t>(e.peRed) | static_cast<uint32_t>(e.peGreen) << 8 |
           static_cast<uint32_t>(e.peBlue) << 16 | static_cast<uint32_t>(e.peFlags) << 24;
}

void CElemColorTable::SetEntries(const PALETTEENTRY* pEntries, int nCount)
{
    // Emptied first, so a null pointer or a count of zero or less clears the table.
    m_aEntries.RemoveAll();
    if (!pEntries || nCount <= 0)
        return;
    m_aEntries.SetSize(nCount);
    for (int i = 0; i < nCount; ++i)
        m_aEntries[i] = pEntries[i];
}
