// A growable array of record IDs held in one C heap block.
//
// It follows the interface of the MFC arrays but keeps its elements in a
// block that grows by reallocation, in steps of at most 64 elements, and it
// sorts itself. The array owns its block; copies are made with Copy, never
// member-wise (the copy constructor and assignment are deleted).
#pragma once

#include "afx/WinTypes.h"

class CTvLongArray {
public:
    CTvLongArray() = default;
    ~CTvLongArray();

    CTvLongArray(const CTvLongArray&) = delete;
    CTvLongArray& operator=(const CTvLongArray&) = delete;

    int GetSize() const { return m_nSize; }
    int GetUpperBound() const { return m_nSize - 1; }

    long* GetData() { return m_pData; }
    const long* GetData() const { return m_pData; }

    // Element access without a range test: the index must lie within
    // 0 to GetUpperBound().
    long GetAt(int nIndex) const { return m_pData[nIndex]; }
    long operator[](int nIndex) const { return m_pData[nIndex]; }
    long& ElementAt(int nIndex) { return m_pData[nIndex]; }
    long& operator[](int nIndex) { return m_pData[nIndex]; }

    // Stores the value when the index lies within 0 to GetUpperBound();
    // otherwise does nothing.
    void SetAt(int nIndex, long value);

    // Changes the element count. A growth step other than -1 is kept for
    // later growth (0: automatic, one eighth of the size, 4 to 64 elements).
    // Elements gained are 0. A negative size does nothing; when the block
    // cannot grow the array stays as it was.
    void SetSize(int nNewSize, int nGrowBy = -1);
    // Frees the block.
    void RemoveAll();
    // Shrinks the block to the element count (nothing when the array is
    // empty or already tight, or when the new block cannot be had).
    void FreeExtra();

    // Stores the value at the index, first growing the array to index + 1
    // elements when needed. A negative index, or an array that cannot grow,
    // stores nothing.
    void SetAtGrow(int nIndex, long value);
    // Appends a value; answers its index, or -1 when the array cannot grow.
    int Add(long value);
    // Appends the elements of src and answers the index of the first of
    // them; -1 when src is this array or when the block cannot grow (the
    // array then keeps its elements).
    int Append(const CTvLongArray& src);
    // Makes this array a copy of src.
    void Copy(const CTvLongArray& src);

    // Inserts nCount copies of the value at the index, shifting the elements
    // from the index up; an index at or beyond the end grows the array to
    // index + nCount. A negative index or count, or an array that cannot
    // grow, changes nothing.
    void InsertAt(int nIndex, long value, int nCount = 1);
    // Inserts the elements of pSrc at the index (an index beyond the end is
    // taken as the end). A negative index or a null or empty pSrc does
    // nothing.
    void InsertAt(int nStartIndex, CTvLongArray* pSrc);
    // Removes nCount elements from the index; nothing when the count is not
    // positive, the index is negative or the range reaches past the end.
    // The capacity stays.
    void RemoveAt(int nIndex, int nCount = 1);

    // Sorts the elements in ascending order. The flag is not looked at: the
    // order is ascending in every case.
    void Sort(bool bAscending);

protected:
    // qsort comparison of two longs: 1, -1 or 0.
    static int S_compare_ids(const void* a, const void* b);

    long* m_pData = nullptr;
    int m_nSize = 0;
    int m_nMaxSize = 0;
    int m_nGrowBy = 0;

private:
    // Reallocates the block to hold nNewMax elements (nNewMax >= m_nSize).
    // FALSE, with the array unchanged, when that is not possible.
    BOOL Reserve(long long nNewMax);
    // The automatic growth step for an element count.
    int GrowStep(long long nCount) const;
};
