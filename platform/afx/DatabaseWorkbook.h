// The package of an Office Open XML workbook, as far as adding worksheets
// to it goes: the parts that list the worksheets (the content types, the
// workbook part and its relationships, the document properties' titles)
// are read and told of each new worksheet; every other part stays as it
// lies in the archive. The lists are changed by inserting text into them
// (and counting one up where they count), never by writing them anew, so
// that whatever else they say stays as it was written.
#pragma once

#include "afx/DatabaseZip.h"

#include <set>
#include <string>
#include <vector>

namespace tv {

class WorkbookPackage {
public:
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
    // part in the archive, which the caller writes.
    std::string AddSheet(const std::string& strName);
    // The namespace of the worksheets' elements.
    const std::string& MainNamespace() const { return m_strMain; }

    // The archive read (empty for a new workbook).
    const zip::Directory& Archive() const { return m_dir; }
    // The list parts changed (or made, for a new workbook): their names in
    // the archive and their text.
    struct Part {
        std::string name;
        std::string text;
        bool bNew = false;  // not in the archive read
    };
    const std::vector<Part>& Lists() const { return m_lists; }
    // Whether the archive entry of that name is one of the lists.
    bool IsList(const std::string& strEntry) const;

private:
    Part* Find(const std::string& strName);
    bool AddPart(int nFd, const std::string& strName, bool bNeeded, std::string& strWhy);

    zip::Directory m_dir;
    std::vector<Part> m_lists;
    std::string m_strTypes, m_strWorkbook, m_strRels, m_strApp;  // the lists' entry names
    std::string m_strMain;      // the spreadsheet namespace
    std::string m_strRelTypes;  // the stem of the relationship types
    std::vector<std::string> m_sheets;
    std::set<std::string> m_parts;  // every part's name, lower case
    long m_nLastSheetId = 0;
};

// Text as the content of an element or attribute value of an XML document:
// "&", "<", ">" and (with bAttribute) quotes escaped; a character XML 1.0
// cannot hold, and a "_x" that would read as such an escape, written as the
// workbook's "_xHHHH_" escape; a carriage return as a character reference.
void AppendXmlText(std::string& out, const std::string& strUtf8, bool bAttribute);

}  // namespace tv
