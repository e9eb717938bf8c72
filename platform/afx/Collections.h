// MFC-style collections: CArray, CList, CMap and their typed forms.
//
// Element parameters are taken as const TYPE& whatever the ARG_TYPE of the
// instantiation, which accepts everything the narrower forms would. Unlike
// their originals the collections can be copied.
//
// CMap keeps the classic chained hash layout (17 buckets unless
// InitHashTable says otherwise; a new entry goes to the head of its bucket;
// iteration walks the buckets in order), so that callers that walk a map see
// a stable, documented order.
#pragma once

#include "afx/AfxString.h"
#include "afx/Object.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

// ---------------------------------------------------------------------------
// CArray
// ---------------------------------------------------------------------------
// The elements live in one block. When the block grows (Add, SetSize,
// SetAtGrow, InsertAt), the elements already held are moved into the new
// block when their type's move constructor is noexcept, and copied
// otherwise; an element added as an rvalue is moved in.
template <class TYPE, class ARG_TYPE = const TYPE&>
class CArray : public CObject {
public:
    CArray() = default;
    CArray(const CArray& other) = default;
    CArray(CArray&& other) noexcept = default;
    CArray& operator=(const CArray& other) = default;
    CArray& operator=(CArray&& other) noexcept = default;
    ~CArray() override = default;

    // The size_t count is narrowed to int, the index type the callers use.
    int GetSize() const { return static_cast<int>(m_data.size()); }
    int GetCount() const { return GetSize(); }
    // An empty array answers -1, so a loop of the form i <= GetUpperBound() does not run at all.
    int GetUpperBound() const { return GetSize() - 1; }
    BOOL IsEmpty() const { return m_data.empty(); }

    // New elements are value-initialised (zero for plain types).
    void SetSize(int nNewSize, int nGrowBy = -1)
    {
        (void)nGrowBy;
        // A size of zero or less empties the array but keeps its block for reuse; RemoveAll is the
        // call that gives the block back.
        if (nNewSize <= 0) {
            m_data.clear();
            return;
        }
        m_data.resize(static_cast<size_t>(nNewSize));
    }
    void FreeExtra() { m_data.shrink_to_fit(); }
    // clear() would keep the capacity. Swapping with an empty temporary hands the block to the
    // temporary, which frees it at the end of the statement.
    void RemoveAll() { std::vector<TYPE>().swap(m_data); }

    // The index is not checked in any of these accessors: the caller keeps 0 <= nIndex <
    // GetSize(). SetAtGrow is the form that grows the array instead.
    const TYPE& GetAt(int nIndex) const { return m_data[static_cast<size_t>(nIndex)]; }
    TYPE& GetAt(int nIndex) { return m_data[static_cast<size_t>(nIndex)]; }
    void SetAt(int nIndex, const TYPE& newElement) { m_data[static_cast<size_t>(nIndex)] = newElement; }
    TYPE& ElementAt(int nIndex) { return m_data[static_cast<size_t>(nIndex)]; }
    const TYPE& ElementAt(int nIndex) const { return m_data[static_cast<size_t>(nIndex)]; }
    const TYPE& operator[](int nIndex) const { return m_data[static_cast<size_t>(nIndex)]; }
    TYPE& operator[](int nIndex) { return m_data[static_cast<size_t>(nIndex)]; }

    // Direct access; null when the array is empty.
    const TYPE* GetData() const { return m_data.empty() ? nullptr : m_data.data(); }
    // The pointer holds only until the block is reallocated, so it has to be fetched again after a
    // call that grows or frees the array.
    TYPE* GetData() { return m_data.empty() ? nullptr : m_data.data(); }

    // Sets an element, growing the array when the index lies past its end. With 2 elements,
    // SetAtGrow(5, x) resizes to 6: elements 2 to 4 are value-initialised and element 5 becomes x.
    // A negative index is ignored.
    void SetAtGrow(int nIndex, const TYPE& newElement)
    {
        if (nIndex < 0)
            return;
        if (static_cast<size_t>(nIndex) >= m_data.size()) {
            TYPE copy(newElement);  // the element may live in this array
            m_data.resize(static_cast<size_t>(nIndex) + 1);
            m_data[static_cast<size_t>(nIndex)] = std::move(copy);
            return;
        }
        m_data[static_cast<size_t>(nIndex)] = newElement;
    }
    int Add(const TYPE& newElement)
    {
        // No copy is needed first: push_back accepts a reference to one of the vector's own
        // elements, even when it reallocates.
        m_data.push_back(newElement);
        return GetSize() - 1;
    }
    int Add(TYPE&& newElement)
    {
        m_data.push_back(std::move(newElement));
        return GetSize() - 1;
    }
    // Returns the old size, which is the index of the first appended element.
    int Append(const CArray& src)
    {
        int old = GetSize();
        // A vector may not insert a range of its own elements into itself, so appending the array
        // to itself goes through a copy.
        if (&src == this) {
            std::vector<TYPE> copy(m_data);
            m_data.insert(m_data.end(), copy.begin(), copy.end());
        } else {
            m_data.insert(m_data.end(), src.m_data.begin(), src.m_data.end());
        }
        return old;
    }
    void Copy(const CArray& src)
    {
        if (&src != this)
            m_data = src.m_data;
    }
    void InsertAt(int nIndex, const TYPE& newElement, int nCount = 1)
    {
        if (nIndex < 0 || nCount <= 0)
            return;
        // Copied before the resize below, which could move the block and leave newElement dangling
        // if it refers into this array.
        TYPE copy(newElement);
        // An index past the end is reached by padding with value-initialised elements. With 2
        // elements, InsertAt(5, x, 2) first resizes to 5, then puts x at 5 and 6, giving 7 in all.
        if (static_cast<size_t>(nIndex) > m_data.size())
            m_data.resize(static_cast<size_t>(nIndex));
        m_data.insert(m_data.begin() + nIndex, static_cast<size_t>(nCount), copy);
    }
    void InsertAt(int nStartIndex, const CArray* pNewArray)
    {
        if (!pNewArray || nStartIndex < 0)
            return;
        // The copy lets pNewArray be this very array, whose elements the resize and the insert may
        // move.
        std::vector<TYPE> copy(pNewArray->m_data);
        if (static_cast<size_t>(nStartIndex) > m_data.size())
            m_data.resize(static_cast<size_t>(nStartIndex));
        m_data.insert(m_data.begin() + nStartIndex, copy.begin(), copy.end());
    }
    void RemoveAt(int nIndex, int nCount = 1)
    {
        if (nIndex < 0 || nCount <= 0 || static_cast<size_t>(nIndex) >= m_data.size())
            return;
        // The end is clamped to the size: with 5 elements, RemoveAt(3, 10) gives last = min(5, 13)
        // = 5 and erases elements 3 and 4. Adding as size_t keeps a very large nCount from
        // overflowing int.
        size_t last = std::min(m_data.size(), static_cast<size_t>(nIndex) + static_cast<size_t>(nCount));
        m_data.erase(m_data.begin() + nIndex, m_data.begin() + static_cast<std::ptrdiff_t>(last));
    }

    // Standard iteration, for the library's own loops.
    typename std::vector<TYPE>::iterator begin() { return m_data.begin(); }
    typename std::vector<TYPE>::iterator end() { return m_data.end(); }
    typename std::vector<TYPE>::const_iterator begin() const { return m_data.begin(); }
    typename std::vector<TYPE>::const_iterator end() const { return m_data.end(); }

protected:
    std::vector<TYPE> m_data;
};

// Typed arrays. Each is runtime-typed.
#define TV_DECLARE_TYPED_ARRAY(class_name, elem_type)                 \
    class class_name : public CArray<elem_type, elem_type> {        \
        DECLARE_DYNAMIC(class_name)                                  \
    public:                                                          \
        class_name() = default;                                      \
    };

// The two pointer arrays below hold bare pointers: removing an element or destroying the array
// does not delete what it points to.
TV_DECLARE_TYPED_ARRAY(CByteArray, BYTE)
TV_DECLARE_TYPED_ARRAY(CWordArray, WORD)
TV_DECLARE_TYPED_ARRAY(CDWordArray, DWORD)
TV_DECLARE_TYPED_ARRAY(CUIntArray, UINT)
TV_DECLARE_TYPED_ARRAY(CPtrArray, void*)
TV_DECLARE_TYPED_ARRAY(CObArray, CObject*)

class CStringArray : public CArray<CString, const CString&> {
    DECLARE_DYNAMIC(CStringArray)
public:
    CStringArray() = default;
};

// ---------------------------------------------------------------------------
// CList
// ---------------------------------------------------------------------------
template <class TYPE, class ARG_TYPE = const TYPE&>
class CList : public CObject {
    // Deriving from __POSITION lets a node pointer be handed out as a POSITION without a lookup
    // table; N() casts it back.
    struct Node : __POSITION {
        Node* pNext;
        Node* pPrev;
        TYPE data;
        Node(Node* prev, Node* next, const TYPE& v) : pNext(next), pPrev(prev), data(v) {}
    };
    // An unchecked cast: the position must come from a list of this type and its node must still
    // exist. A null position stays null.
    static Node* N(POSITION p) { return static_cast<Node*>(p); }

public:
    // The block size is accepted for the callers' sake but has no effect, as each node is
    // allocated on its own.
    explicit CList(int nBlockSize = 10) { (void)nBlockSize; }
    CList(const CList& other) : CObject() { AddTail(&other); }
    CList& operator=(const CList& other)
    {
        // Without this test, RemoveAll would empty the source before it is copied.
        if (this != &other) {
            RemoveAll();
            AddTail(&other);
        }
        return *this;
    }
    ~CList() override { RemoveAll(); }

    int GetCount() const { return m_nCount; }
    int GetSize() const { return m_nCount; }
    BOOL IsEmpty() const { return m_nCount == 0; }

    // The head and tail accessors, and RemoveHead and RemoveTail, dereference the end pointer
    // directly, so the list must not be empty.
    TYPE& GetHead() { return m_pHead->data; }
    const TYPE& GetHead() const { return m_pHead->data; }
    TYPE& GetTail() { return m_pTail->data; }
    const TYPE& GetTail() const { return m_pTail->data; }

    TYPE RemoveHead()
    {
        Node* n = m_pHead;
        // The value is copied out first because Unlink deletes the node that holds it.
        TYPE v = n->data;
        Unlink(n);
        return v;
    }
    TYPE RemoveTail()
    {
        Node* n = m_pTail;
        TYPE v = n->data;
        Unlink(n);
        return v;
    }

    // The node copies the value and takes its links before the list changes. In an empty list it
    // becomes the tail as well as the head.
    POSITION AddHead(const TYPE& newElement)
    {
        Node* n = new Node(nullptr, m_pHead, newElement);
        if (m_pHead)
            m_pHead->pPrev = n;
        else
            m_pTail = n;
        m_pHead = n;
        ++m_nCount;
        return n;
    }
    POSITION AddTail(const TYPE& newElement)
    {
        Node* n = new Node(m_pTail, nullptr, newElement);
        if (m_pTail)
            m_pTail->pNext = n;
        else
            m_pHead = n;
        m_pTail = n;
        ++m_nCount;
        return n;
    }
    // Puts the other list in front with its order kept, by walking it from the tail: adding [a, b]
    // to [c] inserts b, then a, and gives [a, b, c]. The copy keeps the walk apart from the nodes
    // being added when pNewList is this list.
    void AddHead(const CList* pNewList)
    {
        if (!pNewList)
            return;
        CList copy(*pNewList);
        for (Node* n = copy.m_pTail; n; n = n->pPrev)
            AddHead(n->data);
    }
    void AddTail(const CList* pNewList)
    {
        if (!pNewList)
            return;
        int count = pNewList->m_nCount;  // stable even when the list is this one
        Node* n = pNewList->m_pHead;
        // The count ends the loop when a list is appended to itself: [a, b] takes two steps and
        // becomes [a, b, a, b]. Following pNext alone would keep reaching the nodes just added.
        for (int i = 0; i < count && n; ++i, n = n->pNext)
            AddTail(n->data);
    }
    void RemoveAll()
    {
        Node* n = m_pHead;
        while (n) {
            // The link is read before the delete, since it lies in the node being freed.
            Node* next = n->pNext;
            delete n;
            n = next;
        }
        m_pHead = m_pTail = nullptr;
        m_nCount = 0;
    }

    POSITION GetHeadPosition() const { return m_pHead; }
    POSITION GetTailPosition() const { return m_pTail; }
    // Returns the element at rPosition and moves rPosition on, to null after the last one. The
    // position passed in must not be null. Since it has already moved on, a caller that saved the
    // old position may remove that element and continue the walk.
    TYPE& GetNext(POSITION& rPosition)
    {
        Node* n = N(rPosition);
        rPosition = n->pNext;
        return n->data;
    }
    const TYPE& GetNext(POSITION& rPosition) const
    {
        Node* n = N(rPosition);
        rPosition = n->pNext;
        return n->data;
    }
    TYPE& GetPrev(POSITION& rPosition)
    {
        Node* n = N(rPosition);
        rPosition = n->pPrev;
        return n->data;
    }
    const TYPE& GetPrev(POSITION& rPosition) const
    {
        Node* n = N(rPosition);
        rPosition = n->pPrev;
        return n->data;
    }
    TYPE& GetAt(POSITION position) { return N(position)->data; }
    const TYPE& GetAt(POSITION position) const { return N(position)->data; }
    void SetAt(POSITION pos, const TYPE& newElement) { N(pos)->data = newElement; }
    void RemoveAt(POSITION position) { Unlink(N(position)); }

    // A null position means the head of the list here, and the tail in InsertAfter.
    POSITION InsertBefore(POSITION position, const TYPE& newElement)
    {
        if (!position)
            return AddHead(newElement);
        Node* at = N(position);
        // The new node gets both links at construction; then the neighbour before it, or the head
        // pointer where there is none, is turned to it.
        Node* n = new Node(at->pPrev, at, newElement);
        if (at->pPrev)
            at->pPrev->pNext = n;
        else
            m_pHead = n;
        at->pPrev = n;
        ++m_nCount;
        return n;
    }
    POSITION InsertAfter(POSITION position, const TYPE& newElement)
    {
        if (!position)
            return AddTail(newElement);
        Node* at = N(position);
        Node* n = new Node(at, at->pNext, newElement);
        if (at->pNext)
            at->pNext->pPrev = n;
        else
            m_pTail = n;
        at->pNext = n;
        ++m_nCount;
        return n;
    }

    // The search begins after startAfter, so passing each result back in finds the duplicates in
    // turn. In [5, 7, 5], Find(5) gives the first node, a second call from there gives the third,
    // and another gives null.
    POSITION Find(const TYPE& searchValue, POSITION startAfter = nullptr) const
    {
        Node* n = startAfter ? N(startAfter)->pNext : m_pHead;
        for (; n; n = n->pNext)
            if (n->data == searchValue)
                return n;
        return nullptr;
    }
    // Walks from the head, so the cost grows with the index. An index outside 0 to count - 1 gives
    // null.
    POSITION FindIndex(int nIndex) const
    {
        if (nIndex < 0 || nIndex >= m_nCount)
            return nullptr;
        Node* n = m_pHead;
        while (nIndex-- > 0)
            n = n->pNext;
        return n;
    }

private:
    // Joins the neighbours around the node, then deletes it, so positions that refer to it become
    // invalid while others stay good. A missing neighbour means the head or tail pointer moves
    // instead; for a single node both become null.
    void Unlink(Node* n)
    {
        if (n->pPrev)
            n->pPrev->pNext = n->pNext;
        else
            m_pHead = n->pNext;
        if (n->pNext)
            n->pNext->pPrev = n->pPrev;
        else
            m_pTail = n->pPrev;
        delete n;
        --m_nCount;
    }

    // Head and tail are both null exactly when the count is 0. The head's pPrev and the tail's
    // pNext are null, which is what ends the walks.
    Node* m_pHead = nullptr;
    Node* m_pTail = nullptr;
    int m_nCount = 0;
};

class CStringList : public CList<CString, const CString&> {
    DECLARE_DYNAMIC(CStringList)
public:
    explicit CStringList(int nBlockSize = 10) : CList(nBlockSize) {}
};

class CPtrList : public CList<void*, void*> {
    DECLARE_DYNAMIC(CPtrList)
public:
    explicit CPtrList(int nBlockSize = 10) : CList(nBlockSize) {}
};

class CObList : public CList<CObject*, CObject*> {
    DECLARE_DYNAMIC(CObList)
public:
    explicit CObList(int nBlockSize = 10) : CList(nBlockSize) {}
};

// ---------------------------------------------------------------------------
// CMap
// ---------------------------------------------------------------------------

// Hash of a key: integers and pointers shift out their low four bits; texts
// use the multiply-by-33 string hash.
inline UINT HashKeyOfText(const char* key)
{
    // Shifting by 5 and adding once multiplies by 33: "ab" gives 97 * 33 + 98 = 3299, which is
    // bucket 1 of 17. The sum wraps as unsigned. The cast keeps bytes of 0x80 and above positive
    // where char is signed. A null key hashes to 0.
    UINT nHash = 0;
    if (key)
        while (*key)
            nHash = (nHash << 5) + nHash + static_cast<unsigned char>(*key++);
    return nHash;
}

// The branch is chosen at compile time from the key type. Text must hash by its content whether it
// comes as a char pointer or a CString, so that equal texts reach the same bucket; other pointers
// hash by address.
template <class ARG_KEY>
inline UINT HashKey(const ARG_KEY& key)
{
    using K = std::remove_cv_t<std::remove_reference_t<ARG_KEY>>;
    if constexpr (std::is_pointer<K>::value) {
        if constexpr (std::is_same<std::remove_cv_t<std::remove_pointer_t<K>>, char>::value)
            return HashKeyOfText(key);
        else
            return static_cast<UINT>(reinterpret_cast<DWORD_PTR>(key) >> 4);
    } else if constexpr (std::is_same<K, CString>::value) {
        return HashKeyOfText(key);
    } else {
        // Neighbouring integers share a bucket: keys 32 to 47 all hash to 2. The map tells them
        // apart by comparing the keys themselves.
        return static_cast<UINT>(static_cast<DWORD>(key) >> 4);
    }
}

// Marks a walk that has not begun. It differs from null, which means that the walk is over or the
// map is empty.
#define BEFORE_START_POSITION (reinterpret_cast<POSITION>(static_cast<intptr_t>(-1)))

template <class KEY, class ARG_KEY, class VALUE, class ARG_VALUE>
class CMap : public CObject {
    // nHashValue holds the bucket index, already reduced by the table size, and not the full hash.
    // GetNextAssoc relies on it to find the next bucket.
    struct Assoc : __POSITION {
        Assoc* pNext;
        UINT nHashValue;
        KEY key;
        VALUE value;
        Assoc(UINT hash, const KEY& k) : pNext(nullptr), nHashValue(hash), key(k), value() {}
    };

public:
    explicit CMap(int nBlockSize = 10) { (void)nBlockSize; }
    CMap(const CMap& other) : CObject() { CopyFrom(other); }
    CMap& operator=(const CMap& other)
    {
        if (this != &other) {
            RemoveAll();
            CopyFrom(other);
        }
        return *this;
    }
    ~CMap() override { RemoveAll(); }

    int GetCount() const { return m_nCount; }
    int GetSize() const { return m_nCount; }
    BOOL IsEmpty() const { return m_nCount == 0; }
    UINT GetHashTableSize() const { return m_nHashTableSize; }

    // Sets the number of buckets; only while the map is empty.
    void InitHashTable(UINT hashSize, BOOL bAllocNow = TRUE)
    {
        // With entries present, a new bucket count would leave them in buckets that their keys no
        // longer select. A count of zero would make the modulo in GetAssocAt divide by zero.
        if (m_nCount != 0 || hashSize == 0)
            return;
        m_nHashTableSize = hashSize;
        m_buckets.clear();
        // Without bAllocNow only the size is noted, and operator[] allocates the buckets at the
        // first insertion.
        if (bAllocNow)
            m_buckets.assign(hashSize, nullptr);
    }

    // Copies the value out and adds nothing to the map. When the key is missing, rValue is left as
    // it was.
    BOOL Lookup(const ARG_KEY& key, VALUE& rValue) const
    {
        UINT nHash;
        Assoc* a = GetAssocAt(key, nHash);
        if (!a)
            return FALSE;
        rValue = a->value;
        return TRUE;
    }

    // A missing key is inserted with a value-initialised value, so even reading through this
    // operator can grow the map; Lookup does not. The reference stays good until the entry is
    // removed, because entries are separate nodes that later insertions do not move.
    VALUE& operator[](const ARG_KEY& key)
    {
        UINT nHash;
        Assoc* a = GetAssocAt(key, nHash);
        if (!a) {
            // The bucket vector is empty before the first insertion and again after RemoveAll.
            // GetAssocAt has set nHash even then, so the index is ready to use.
            if (m_buckets.empty())
                m_buckets.assign(m_nHashTableSize, nullptr);
            a = new Assoc(nHash, KEY(key));
            a->pNext = m_buckets[nHash];
            m_buckets[nHash] = a;
            ++m_nCount;
        }
        return a->value;
    }

    void SetAt(const ARG_KEY& key, const VALUE& newValue) { (*this)[key] = newValue; }

    BOOL RemoveKey(const ARG_KEY& key)
    {
        if (m_buckets.empty())
            return FALSE;
        UINT nHash = HashKey<ARG_KEY>(key) % m_nHashTableSize;
        // pp points to the link that leads to the current entry, either the bucket's head or the
        // previous entry's pNext. Writing through it unlinks a first or a later entry in the same
        // way.
        Assoc** pp = &m_buckets[nHash];
        for (Assoc* a = *pp; a; a = a->pNext) {
            if (a->key == key) {
                *pp = a->pNext;
                delete a;
                --m_nCount;
                return TRUE;
            }
            pp = &a->pNext;
        }
        return FALSE;
    }

    void RemoveAll()
    {
        for (Assoc*& head : m_buckets) {
            Assoc* a = head;
            while (a) {
                Assoc* next = a->pNext;
                delete a;
                a = next;
            }
            head = nullptr;
        }
        // Only the buckets go; m_nHashTableSize stays, so the next insertion allocates the same
        // number again.
        m_buckets.clear();
        m_nCount = 0;
    }

    POSITION GetStartPosition() const { return m_nCount == 0 ? nullptr : BEFORE_START_POSITION; }

    // Hands out the entry at rNextPosition and moves the position to the following one, or to null
    // after the last. The caller may therefore remove the key just returned and go on, but
    // removing the entry the position now refers to would leave it dangling.
    void GetNextAssoc(POSITION& rNextPosition, KEY& rKey, VALUE& rValue) const
    {
        // The start marker is no node: it is compared, never converted.
        Assoc* a = nullptr;
        // The first call looks for the first bucket that holds an entry.
        if (rNextPosition == BEFORE_START_POSITION) {
            for (UINT b = 0; b < m_buckets.size() && !a; ++b)
                a = m_buckets[b];
        } else {
            a = static_cast<Assoc*>(rNextPosition);
        }
        if (!a) {
            // At a null position rKey and rValue are left unchanged.
            rNextPosition = nullptr;
            return;
        }
        Assoc* next = a->pNext;
        // At the end of a chain the walk goes on from the following bucket: after the last entry
        // of bucket 3, the search starts at bucket 4 and skips empty ones.
        if (!next)
            for (UINT b = a->nHashValue + 1; b < m_buckets.size() && !next; ++b)
                next = m_buckets[b];
        rNextPosition = next;
        rKey = a->key;
        rValue = a->value;
    }

private:
    Assoc* GetAssocAt(const ARG_KEY& key, UINT& nHash) const
    {
        // Set before the test for empty buckets, because operator[] uses the index to insert when
        // no entry is found.
        nHash = HashKey<ARG_KEY>(key) % m_nHashTableSize;
        if (m_buckets.empty())
            return nullptr;
        for (Assoc* a = m_buckets[nHash]; a; a = a->pNext)
            if (a->key == key)
                return a;
        return nullptr;
    }

    void CopyFrom(const CMap& other)
    {
        // Rebuild bucket by bucket, oldest entry first, so that the copy walks
        // in the same order as the original.
        m_nHashTableSize = other.m_nHashTableSize;
        for (UINT b = 0; b < other.m_buckets.size(); ++b) {
            std::vector<Assoc*> chain;
            for (Assoc* a = other.m_buckets[b]; a; a = a->pNext)
                chain.push_back(a);
            // Insertion at the head reverses the order, so the chain is replayed backwards: c, b,
            // a is inserted as a, b, c and reads c, b, a again. The table size was taken over
            // first, so each key falls into the same bucket. The map must be empty when this runs.
            for (auto it = chain.rbegin(); it != chain.rend(); ++it)
                (*this)[(*it)->key] = (*it)->value;
        }
    }

    // Either empty or exactly m_nHashTableSize long; each element heads a chain of entries that
    // the map owns.
    std::vector<Assoc*> m_buckets;
    UINT m_nHashTableSize = 17;
    int m_nCount = 0;
};

// Keys and values are stored as CString copies, while lookups take a plain char pointer and hash
// its text.
class CMapStringToString : public CMap<CString, const char*, CString, const char*> {
    DECLARE_DYNAMIC(CMapStringToString)
public:
    explicit CMapStringToString(int nBlockSize = 10) : CMap(nBlockSize) {}
};

// The values are bare pointers: removing an entry frees the entry, not what its value points to.
class CMapStringToPtr : public CMap<CString, const char*, void*, void*> {
    DECLARE_DYNAMIC(CMapStringToPtr)
public:
    explicit CMapStringToPtr(int nBlockSize = 10) : CMap(nBlockSize) {}
};

// Keys compare by address. Pointers that differ only in their low four bits share a bucket but
// remain separate keys.
class CMapPtrToPtr : public CMap<void*, void*, void*, void*> {
    DECLARE_DYNAMIC(CMapPtrToPtr)
public:
    explicit CMapPtrToPtr(int nBlockSize = 10) : CMap(nBlockSize) {}
};
