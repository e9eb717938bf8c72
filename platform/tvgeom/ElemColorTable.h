// The colour table (palette) of a raster dataset.
#pragma once

#include "afx/Collections.h"
#include "afx/WinTypes.h"

// The entries are four-byte words kept as they are given: raster palettes
// hold their bytes in DIB palette order (blue, green, red, 0), so the
// PALETTEENTRY fields named red, green and blue carry blue, green and red.
// Nothing here reorders them.
class CElemColorTable {
public:
    CElemColorTable() = default;

    int GetCount() const { return m_aEntries.GetSize(); }
    BOOL IsEmpty() const { return m_aEntries.IsEmpty(); }
    const PALETTEENTRY* GetData() const { return m_aEntries.GetData(); }
    PALETTEENTRY* GetData() { return m_aEntries.GetData(); }
    // The entry, or an all-zero entry outside 0 to count-1.
    PALETTEENTRY GetAt(int i) const;
    // Stores the entry; FALSE outside 0 to count-1.
    BOOL SetAt(int i, const PALETTEENTRY& entry);
    // The entry as a word: byte 0 is the entry's first byte. 0 outside.
    uint32_t GetWord(int i) const;

    // Replaces the entries (an empty array empties the table).
    void SetEntries(const CArray<PALETTEENTRY, PALETTEENTRY>& aEntries) { m_aEntries = aEntries; }
    void SetEntries(const PALETTEENTRY* pEntries, int nCount);
    void GetEntries(CArray<PALETTEENTRY, PALETTEENTRY>& aEntries) const { aEntries = m_aEntries; }
    // New entries are zero.
    void SetCount(int nCount) { m_aEntries.SetSize(nCount < 0 ? 0 : nCount); }
    void RemoveAll() { m_aEntries.RemoveAll(); }

private:
    CArray<PALETTEENTRY, PALETTEENTRY> m_aEntries;
};
