// The package of an Office Open XML workbook, as far as adding worksheets
// to it goes: the parts that list the worksheets (the content types, the
// workbook part and its relationships, the document properties' titles)
// are read and told of each new worksheet; every other part stays as it
// lies in the archive. The lists are changed by inserting text into them
// (and counting one up where they count), never by writing them anew, so
// that whatever else they say stays as it was written.
//
// Each list is read in one pass over its text, element by element, keeping
// only what the additions need (where they go, the numbers and names taken):
// time and memory grow with the lists' bytes, and what is kept beside a
// list's text is at most about its size again. A list part that inflates to
// more than kMaxListBytes, and a workbook part that lists more sheets than
// the archive holds parts, are refused.
#pragma once

#include "afx/DatabaseZip.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tv {

class WorkbookPackage {
public:
    // The largest a list part may inflate to.
    static constexpr size_t kMaxListBytes = 64u << 20;

    // Reads the package of the workbook archive open as nFd (nSize bytes).
    // False, with the reason in strWhy, where it is no workbook whose
    // worksheets can be listed.
    bool Read(int nFd, uint64_t nSize, std::string& strWhy);
    // A package of a new workbook without worksheets.
    void New();

    // The names of the worksheets (and chart sheets) the workbook lists,
    // those added included, in UTF-8.
    const std::vector<std::string>& SheetNames() const { return m_sheets; }
    // Adds a worksheet of that name (UTF-8) to the lists; the name of its
    // part in the archive, which the caller writes. "" (the lists as they
    // were), with the reason in strWhy, where no sheet number is free.
    std::string AddSheet(const std::string& strName, std::string& strWhy);
    // The namespace of the worksheets' elements.
    const std::string& MainNamespace() const { return m_strMain; }

    // The archive read (empty for a new workbook).
    const zip::Directory& Archive() const { return m_dir; }
    // The list parts changed (or made, for a new workbook).
    struct Part {
        std::string name;  // in the archive
        bool bNew = false;  // not in the archive read
        // Hands the part's text, the additions in their places, piece by
        // piece to take; false where take answers false.
        bool Write(const std::function<bool(const char*, size_t)>& take) const;

        // The text as read (or made), and what replaces bytes of it.
        struct Edit {
            size_t at = 0, n = 0;  // the bytes replaced
            std::string head, body, tail;
        };
        std::string text;
        std::vector<Edit> edits;  // in the order of their places
    };
    const std::vector<Part>& Lists() const { return m_lists; }
    // Whether the archive entry of that name is one of the lists.
    bool IsList(const std::string& strEntry) const;

    // Where the additions to a list go: inside an element, after what it
    // holds (its end tag's "<", or the "/>" of an empty one).
    struct Anchor {
        bool bFound = false;
        size_t at = 0;
        bool bEmpty = false;
        std::string name;  // the element's, prefix included
    };
    // A number of a list that counts the additions: the bytes it takes,
    // and its value before them.
    struct Count {
        bool bFound = false;
        size_t at = 0, end = 0;
        uint64_t value = 0;
    };

private:
    bool AddPart(int nFd, const std::string& strName, bool bNeeded, std::string& strWhy);
    // Reads the lists' texts; false, with the reason, where one does not
    // read or the workbook lists more than nMaxSheets sheets.
    bool ReadLists(size_t nMaxSheets, std::string& strWhy);
    Part* Find(const std::string& strName);
    // Notes a part's name (lower case) that a new worksheet's part must
    // not take.
    void TakePartName(const std::string& strLower);
    // The lowest number from nNext on that the sorted list taken does not
    // hold; nNext moves past it.
    static uint64_t NextFree(const std::vector<uint64_t>& taken, uint64_t& nNext);
    bool NewSheetId(uint32_t& nId);

    zip::Directory m_dir;
    std::vector<Part> m_lists;
    std::string m_strTypes, m_strWorkbook, m_strRels, m_strApp;  // the lists' entry names
    std::string m_strMain;      // the spreadsheet namespace
    std::string m_strRelTypes;  // the stem of the relationship types
    std::vector<std::string> m_sheets;

    // The new worksheet's part: the numbers N of parts named
    // "<the workbook's folder>worksheets/sheetN.xml" (case ignored).
    std::string m_strSheetStem;
    std::vector<uint64_t> m_partNumbers;
    uint64_t m_nNextPart = 1;
    // Its relationship: how many ids the workbook's relationships hold, the
    // N of those named "rIdN".
    uint64_t m_nRelIds = 0;
    std::vector<uint64_t> m_relNumbers;
    uint64_t m_nNextRel = 1;
    // Its sheet number: the numbers taken (1 to 4294967295) and the largest.
    std::vector<uint64_t> m_sheetIds;
    bool m_bSheetIdsSorted = false;
    uint64_t m_nMaxSheetId = 0;
    uint64_t m_nNextSheetId = 1;

    // Where the additions go.
    Anchor m_types, m_rels, m_sheetList, m_titles;
    std::string m_strTypesPrefix, m_strRelsPrefix, m_strSheetPrefix, m_strTitlePrefix;
    std::string m_strSheetRel;  // the prefix ("r:") of the relationships' namespace at the sheets, if any
    Count m_titleCount, m_titleSize;
    uint64_t m_nAdded = 0;  // sheets added
};

// Text as the content of an element or attribute value of an XML document:
// "&", "<", ">" and (with bAttribute) quotes escaped; a character XML 1.0
// cannot hold, and a "_x" that would read as such an escape, written as the
// workbook's "_xHHHH_" escape; a carriage return as a character reference.
void AppendXmlText(std::string& out, const std::string& strUtf8, bool bAttribute);

}  // namespace tv
