/*
 * Turns a free-text street address into six elements by looking its words up in a dictionary
 * loaded from a dataset on first use. GetNormativeAddress drives the path: it cleans the text,
 * splits it, makes sure the dictionary is there, swaps known words for their abbreviations while
 * noting class codes, and lays the words out once per group of the address form. The dictionary is
 * a byte trie that BuildDicTree fills and that GetAb searches too. The setters for the dataset and
 * its field names only raise a stale mark, so a change costs nothing until the next lookup.
 */
#include "geocoding/TvStandardizeAddress.h"

#include "afx/Mbcs.h"
#include "afx/OleVariant.h"
#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"
#include "vector/DatasetVector.h"

#include <cstring>
#include <vector>

// ---------------------------------------------------------------------------
// The dictionary: a byte trie of upper-cased words. Each node holds one byte;
// siblings share a parent and stay in insertion order; a word ends at a
// terminal node that carries its abbreviation and class code.
// ---------------------------------------------------------------------------
struct DicTreeNode {
    char key = 0;
    DicTreeNode* pNext = nullptr;   // next sibling
    DicTreeNode* pChild = nullptr;  // first child
    CString strAb;
    CString strCode;
    // Set on the last byte of an inserted word. A node without it is only a prefix: with just
    // STREET inserted, the node for the first T exists, yet Find answers null for ST.
    int bTerminal = 0;
};

class DicTree {
public:
    DicTree() = default;
    virtual ~DicTree() { Free(m_pRoot); }
    // The tree owns its nodes through raw pointers, so a copy would delete them a second time.
    DicTree(const DicTree&) = delete;
    DicTree& operator=(const DicTree&) = delete;

    BOOL Insert(const CString& strWord, const CString& strAb, const CString& strCode);
    // The node found remains the tree's property and is valid until the tree is deleted. Null for
    // an empty word or one not held.
    DicTreeNode* Find(const CString& strWord) const;

private:
    // Frees a node with its child subtree and its sibling chain. Iterative,
    // so that a very long word cannot exhaust the stack.
    static void Free(DicTreeNode* pNode);

    DicTreeNode* m_pRoot = nullptr;
};

void DicTree::Free(DicTreeNode* pNode)
{
    std::vector<DicTreeNode*> pending;
    if (pNode)
        pending.push_back(pNode);
    while (!pending.empty()) {
        DicTreeNode* p = pending.back();
        pending.pop_back();
        // A node hangs from exactly one link, its parent's or an earlier sibling's, so it is
        // pushed once. Both of its own links must be read before the delete below.
        if (p->pChild)
            pending.push_back(p->pChild);
        if (p->pNext)
            pending.push_back(p->pNext);
        delete p;
    }
}

BOOL DicTree::Insert(const CString& strWord, const CString& strAb, const CString& strCode)
{
    if (strWord.IsEmpty())
        return FALSE;
    // Works on an upper-cased copy. Find does the same, and lookups ignore case only as long as
    // both do.
    CString word = strWord;
    word.MakeUpper();
    const char* bytes = word.GetString();
    const int n = word.GetLength();

    // Pointing at the link instead of the node lets a new node be hooked in the same way as root,
    // first child or later sibling. With STREET held, STATE shares S and T, and its A is appended
    // as the next sibling of R.
    DicTreeNode** ppLevel = &m_pRoot;  // the first node of the current sibling chain
    DicTreeNode* pNode = nullptr;
    for (int i = 0; i < n; ++i) {
        // Find the byte along the chain, appending a node at its end when
        // no node has it.
        DicTreeNode** pp = ppLevel;
        while (*pp && (*pp)->key != bytes[i])
            pp = &(*pp)->pNext;
        if (!*pp) {
            *pp = new DicTreeNode;
            (*pp)->key = bytes[i];
        }
        pNode = *pp;
        ppLevel = &pNode->pChild;
    }
    // The word has at least one byte, so pNode is set here.
    pNode->bTerminal = 1;
    pNode->strAb = strAb;
    pNode->strCode = strCode;
    return TRUE;
}

DicTreeNode* DicTree::Find(const CString& strWord) const
{
    if (strWord.IsEmpty())
        return nullptr;
    CString word = strWord;
    word.MakeUpper();
    const char* bytes = word.GetString();
    const int n = word.GetLength();
    DicTreeNode* pLevel = m_pRoot;
    DicTreeNode* pNode = nullptr;
    for (int i = 0; i < n; ++i) {
        pNode = pLevel;
        while (pNode && pNode->key != bytes[i])
            pNode = pNode->pNext;
        if (!pNode)
            return nullptr;
        pLevel = pNode->pChild;
    }
    return pNode && pNode->bTerminal ? pNode : nullptr;
}

// ---------------------------------------------------------------------------
// CTvStandardizeAddress
// ---------------------------------------------------------------------------
namespace {

// The text of a field value; a value that is not text is converted, and one
// that cannot be (null, binary) reads as empty.
CString FieldText(CTvRecordset* rs, const CString& strField)
{
    COleVariant value;
    CString text;
    // Emptied explicitly, so that the result does not depend on what a failed conversion left in
    // the text.
    if (rs->GetFieldValue(strField, value) && !tv::VariantToText(value, text))
        text.Empty();
    return text;
}

bool HasDigit(const CString& s)
{
    for (int i = 0; i < s.GetLength(); ++i)
        if (s[i] >= '0' && s[i] <= '9')
            return true;
    return false;
}

// Keeps the digits in order and drops the rest: 12B gives 12, and 12A3 gives 123.
CString DigitsOf(const CString& s)
{
    CString out;
    for (int i = 0; i < s.GetLength(); ++i)
        if (s[i] >= '0' && s[i] <= '9')
            out += s[i];
    return out;
}

}  // namespace

CTvStandardizeAddress::CTvStandardizeAddress()
{
    for (DWORD k = aeHouseNumber; k <= aeSufDir; ++k)
        m_aAddressForm.Add(k);
}

CTvStandardizeAddress::~CTvStandardizeAddress() { delete m_pDicTree; }

BOOL CTvStandardizeAddress::SetDatasetCLS(CDatasetVector* pDataset)
{
    // Only the pointer is compared. New records in the same dataset do not mark the dictionary
    // stale; a client that wants them has to call BuildDicTree itself.
    if (pDataset != m_pDatasetCLS)
        m_nStale = 1;
    m_pDatasetCLS = pDataset;
    return TRUE;
}

BOOL CTvStandardizeAddress::SetCLSWordField(const CString& strField)
{
    // The new spelling is stored in either case, but a change of case alone does not force a
    // reload.
    if (m_strWordField.CompareNoCase(strField) != 0)
        m_nStale = 1;
    m_strWordField = strField;
    return TRUE;
}

BOOL CTvStandardizeAddress::SetCLSAbField(const CString& strField)
{
    if (m_strAbField.CompareNoCase(strField) != 0)
        m_nStale = 1;
    m_strAbField = strField;
    return TRUE;
}

BOOL CTvStandardizeAddress::SetCLSTypeField(const CString& strField)
{
    if (m_strTypeField.CompareNoCase(strField) != 0)
        m_nStale = 1;
    m_strTypeField = strField;
    return TRUE;
}

BOOL CTvStandardizeAddress::SetAddressForm(CDWordArray& form)
{
    m_aAddressForm.Copy(form);
    return TRUE;
}

BOOL CTvStandardizeAddress::GetAddressForm(CDWordArray& form) const
{
    form.RemoveAll();
    form.Append(m_aAddressForm);
    return TRUE;
}

long CTvStandardizeAddress::GetFieldIndex(long nKind) const
{
    for (int i = 0; i < m_aAddressForm.GetSize(); ++i)
        if (static_cast<long>(m_aAddressForm[i]) == nKind)
            return i;
    return -1;
}

BOOL CTvStandardizeAddress::BuildDicTree()
{
    if (!m_pDatasetCLS)
        return FALSE;
    // Remembers whether the dataset was opened here, so that the exits below close it only then
    // and a dataset the client had open stays open.
    const bool bOpened = !m_pDatasetCLS->IsOpen();
    if (bOpened && !m_pDatasetCLS->Open())
        return FALSE;
    CTvQueryDef def;
    def.m_lOptions = CTvQueryDef::QueryOptionAttributes;
    CTvRecordset* rs = m_pDatasetCLS->Query(def);
    if (!rs) {
        if (bOpened)
            m_pDatasetCLS->Close();
        return FALSE;
    }
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        const CString word = FieldText(rs, m_strWordField);
        const CString ab = FieldText(rs, m_strAbField);
        const CString code = FieldText(rs, m_strTypeField);
        if (!m_pDicTree)
            m_pDicTree = new DicTree;
        // Insert refuses an empty word, so a record whose word is missing or unreadable is passed
        // over.
        m_pDicTree->Insert(word, ab, code);
    }
    // The recordset came from the dataset, so it is given back before the dataset is closed.
    m_pDatasetCLS->ReleaseRecordset(rs);
    if (bOpened)
        m_pDatasetCLS->Close();
    // Cleared only after a full pass. The early returns above leave the mark as it was, so the
    // next lookup tries again.
    m_nStale = 0;
    return TRUE;
}

BOOL CTvStandardizeAddress::DicTreeIsValid() const { return m_pDicTree && m_nStale != 1; }

BOOL CTvStandardizeAddress::IsValid() const { return m_pDatasetCLS && m_pDicTree; }

BOOL CTvStandardizeAddress::SplitString(CString& strText, CStringArray& aWords, char chSeparator)
{
    aWords.RemoveAll();
    if (strText.IsEmpty())
        return TRUE;
    strText.Trim(chSeparator);
    int start = 0;
    const int n = strText.GetLength();
    while (start < n) {
        int pos = strText.Find(chSeparator, start);
        if (pos < 0)
            pos = n;
        // Adjacent separators enclose an empty piece, which is skipped, so the words never include
        // an empty one.
        if (pos > start)
            aWords.Add(strText.Mid(start, pos - start));
        start = pos + 1;
    }
    return TRUE;
}

BOOL CTvStandardizeAddress::RemoveSpeck(CString& strText)
{
    if (strText.IsEmpty())
        return TRUE;
    strText.Trim();
    // One Replace pass only shortens a run of spaces, four becoming two, so it is repeated until
    // no pair is left.
    while (strText.Find("  ") >= 0)
        strText.Replace("  ", " ");
    // Each cut works on what the previous one left, so the text ends at the earliest of the marks
    // whatever their order here. "12 MAIN #3, REAR" becomes "12 MAIN #3" and then "12 MAIN " with
    // a trailing space, which SplitString trims.
    for (char cut : {',', ';', ':', '#', '&'}) {
        const int pos = strText.Find(cut);
        if (pos >= 0)
            strText = strText.Left(pos);
    }
    // The neighbours of a hyphen close up without a gap: 12-34 becomes 1234.
    strText.Remove('-');
    // Has to come before the filter below, which would drop lower-case letters.
    strText.MakeUpper();
    // Keep A-Z, 0-9 and spaces. A double-byte character goes as a whole:
    // its trail byte may look like an ASCII letter.
    const char* p = strText.GetString();
    const char* end = p + strText.GetLength();
    std::string kept;
    kept.reserve(static_cast<size_t>(strText.GetLength()));
    while (p < end) {
        const size_t len = tv::CharLen(p, end);
        const char c = *p;
        if (len == 1 && ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' '))
            kept += c;
        p += len;
    }
    strText = CString(kept);
    return TRUE;
}

BOOL CTvStandardizeAddress::IsDirectionElem(CString strCode) { return strCode.CompareNoCase("D") == 0; }

BOOL CTvStandardizeAddress::IsTypeElem(CString strCode)
{
    for (const char* code : {"T", "S", "E", "R", "X"})
        if (strCode.CompareNoCase(code) == 0)
            return TRUE;
    return FALSE;
}

// Fills only the first entry of that kind. A kind listed twice leaves its later position empty,
// and a kind absent from the group is left out of the result.
BOOL CTvStandardizeAddress::SetFieldValue(CString strValue, long nKind, CDWordArray& aGroup, CStringArray& aOut)
{
    for (int i = 0; i < aGroup.GetSize() && i < aOut.GetSize(); ++i) {
        if (static_cast<long>(aGroup[i]) == nKind) {
            aOut[i] = strValue;
            return TRUE;
        }
    }
    return FALSE;
}

// Works in two stages. The forward pass places the words around the street name; when there is no
// ordinary word to be the name, its result is discarded and a backward pass picks a direction or
// type word instead. The words 123 N MAIN ST with the codes 0, D, 0, T give house number 123,
// prefix direction N, name MAIN and street type ST, the other two staying empty.
BOOL CTvStandardizeAddress::NormativeAddressByType(CStringArray& aWords, CStringArray& aCodes,
                                                   CDWordArray& aGroup, CStringArray& aOut)
{
    const int n = aWords.GetSize();
    if (aGroup.GetSize() != 6 || n == 0 || aCodes.GetSize() != n)
        return FALSE;
    aOut.RemoveAll();
    // Six empty strings, so an element without a word still has its place in the group.
    aOut.SetSize(6);

    // Indexed by element kind; the order the group asks for is applied only at the end.
    CString elem[6];
    int first = 0;
    // A first word with any digit is the house number whatever its class code, and both passes
    // then start after it.
    if (HasDigit(aWords[0])) {
        elem[aeHouseNumber] = DigitsOf(aWords[0]);
        first = 1;
    }

    // Forward pass: directions and types before the street name are its
    // prefixes, after it its suffixes; the name runs from the first ordinary
    // word to the last one met before a street type or suffix direction.
    int nameStart = -1;
    int nameEnd = -1;
    for (int i = first; i < n; ++i) {
        if (IsDirectionElem(aCodes[i])) {
            elem[nameStart < 0 ? aePreDir : aeSufDir] = aWords[i];
        } else if (IsTypeElem(aCodes[i])) {
            elem[nameStart < 0 ? aePreType : aeStreetType] = aWords[i];
        } else if (nameStart < 0) {
            nameStart = nameEnd = i;
        } else if (elem[aeStreetType].IsEmpty() && elem[aeSufDir].IsEmpty()) {
            // Ordinary words that follow the street type or suffix direction go into no element:
            // in MAIN ST REAR the name stays MAIN.
            nameEnd = i;
        }
    }

    if (nameStart >= 0) {
        CString name;
        for (int i = nameStart; i <= nameEnd; ++i) {
            if (i > nameStart)
                name += ' ';
            name += aWords[i];
        }
        elem[aeStreetName] = name;
    } else {
        // Only directions and types: assign them from the end backwards.
        for (int k = aePreDir; k <= aeSufDir; ++k)
            elem[k].Empty();
        // The last type word becomes the street type and the word before it the name. N ST gives
        // name N and type ST; N E ST gives prefix direction N, name E and type ST.
        for (int i = n - 1; i >= first; --i) {
            const CString& w = aWords[i];
            if (IsTypeElem(aCodes[i])) {
                if (elem[aeStreetType].IsEmpty())
                    elem[aeStreetType] = w;
                else if (elem[aeStreetName].IsEmpty())
                    elem[aeStreetName] = w;
                else
                    elem[aePreType] = w;
            } else if (IsDirectionElem(aCodes[i])) {
                // No type word lies to the right, so the last direction is taken as the suffix and
                // the one before it as the name: N E gives name N and suffix direction E.
                if (elem[aeStreetType].IsEmpty()) {
                    if (elem[aeSufDir].IsEmpty())
                        elem[aeSufDir] = w;
                    else if (elem[aeStreetName].IsEmpty())
                        elem[aeStreetName] = w;
                    else
                        elem[aePreDir] = w;
                } else if (elem[aeStreetName].IsEmpty()) {
                    elem[aeStreetName] = w;
                } else if (elem[aePreDir].IsEmpty()) {
                    elem[aePreDir] = w;
                } else {
                    elem[aeSufDir] = elem[aePreDir];
                    elem[aePreDir] = w;
                }
            }
        }
        // Reached without a name by ST N, for example, which filled only the street type and the
        // suffix direction. The list puts the street type first, so ST is copied into the name and
        // also stays where it was. A lone house number leaves the name empty.
        if (elem[aeStreetName].IsEmpty()) {
            for (int k : {aeStreetType, aePreDir, aePreType, aeSufDir}) {
                if (!elem[k].IsEmpty()) {
                    elem[aeStreetName] = elem[k];
                    break;
                }
            }
        }
    }

    for (long k = aeHouseNumber; k <= aeSufDir; ++k)
        SetFieldValue(elem[k], k, aGroup, aOut);
    return TRUE;
}

BOOL CTvStandardizeAddress::GetNormativeAddress(CString strAddress, CStringArray& aResult)
{
    if (!m_pDatasetCLS || m_strWordField.IsEmpty() || m_strAbField.IsEmpty() || m_strTypeField.IsEmpty() ||
        strAddress.IsEmpty())
        return FALSE;
    RemoveSpeck(strAddress);
    CStringArray words;
    SplitString(strAddress, words, ' ');
    if (!DicTreeIsValid() && !BuildDicTree())
        return FALSE;

    CStringArray codes;
    codes.SetSize(words.GetSize());
    for (int i = 0; i < words.GetSize(); ++i) {
        // The tree is still null after a successful build from a dataset without records; every
        // word then counts as unknown.
        const DicTreeNode* node = m_pDicTree ? m_pDicTree->Find(words[i]) : nullptr;
        if (node) {
            codes[i] = node->strCode;
            // Replaced in place, so the layout below, including its test for a house number, sees
            // abbreviations and not the words as typed.
            words[i] = node->strAb;
        } else {
            codes[i] = "0";
        }
    }

    aResult.RemoveAll();
    // Integer division: 12 entries give two groups, 8 give one. Each group lays out the same words
    // again in its own order.
    const int groups = m_aAddressForm.GetSize() / 6;
    for (int g = 0; g < groups; ++g) {
        CDWordArray group;
        for (int k = 0; k < 6; ++k)
            group.Add(m_aAddressForm[g * 6 + k]);
        CStringArray out;
        if (NormativeAddressByType(words, codes, group, out))
            aResult.Append(out);
    }
    return TRUE;
}

BOOL CTvStandardizeAddress::GetAb(CString& strWord)
{
    if (!DicTreeIsValid())
        BuildDicTree();
    const DicTreeNode* node = m_pDicTree ? m_pDicTree->Find(strWord) : nullptr;
    if (!node)
        return FALSE;
    strWord = node->strAb;
    return TRUE;
}
