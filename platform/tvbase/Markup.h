// CMarkup: an XML document navigated by position.
//
// Position model. The document keeps three positions: a parent element, the
// current (main) element below it and the current child element below the
// main element. The top level of the document counts as a parent of its own,
// so that the root element is found like any other main element.
// - FindElem(name) looks among the siblings that follow the main element (from
//   the parent's first child when there is no main element) and makes the
//   first element of that name the main element. FindChildElem(name) does the
//   same one level down, after the current child. A search never goes back:
//   an element that stands before the last one found is not found. A null or
//   empty name finds the next element of any name. FindChildElem first finds
//   the first main element when there is none.
// - IntoElem makes the main element the parent and the child the main element
//   (none when there was no child); OutOfElem goes back up.
// - ResetPos goes back before the root element; ResetMainPos before the first
//   element below the parent; ResetChildPos before the first child.
// - AddElem adds an element after the main element (after the last element
//   below the parent when there is none) and makes it the main element;
//   AddChildElem adds one after the current child (after the last child when
//   there is none) and makes it the current child. The Insert forms place the
//   element before the main element or the child instead (before the first
//   one when there is none). The SubDoc forms do the same with the first
//   element of a parsed XML text, with everything below it.
//
// Texts. Names, data and attribute values are CString bytes in the process
// code page (GBK). The document itself is bytes too: neither SetDoc nor Load
// converts anything, and the encoding declaration is kept as part of the text
// but not acted upon. A document in another charset (UTF-8, ISO-8859-1) is
// navigated as it stands and its texts come back in that charset; callers
// that want it in the process code page convert the whole text with
// CTvTextCodec and set it again. GBK is safe to handle as bytes: its trail
// bytes never equal an XML markup character. In names a GBK lead byte and its
// trail byte are one character, also where the trail byte is an ASCII mark
// (題 is EE 7D, ー is A9 60): such names are read, found and written whole.
//
// Data and attribute values are escaped when set (& < > and, in attributes,
// the double quote) and unescaped when read: the five named entities and
// numeric references (a reference to a character that GBK cannot hold stays
// as written). A value is stored exactly as given, white space included.
//
// Element and attribute names with a prefix ("tvl:QueryDef", "gml:Polygon")
// are plain names: no namespace is resolved and names compare exactly.
//
// Text form. GetDoc returns the text given to SetDoc or Load byte for byte as
// long as the document has not been changed since. After a change the text is
// written anew: one element per line, indented with tabs, "\n" line ends, the
// declaration, comments and processing instructions kept. GetSubDoc writes an
// element and everything below it the same way.
//
// Data and child elements. The data of an element is its text when it has no
// child elements; GetData of an element with child elements is empty and
// SetData on one fails, so that mixed content is never made by SetData.
#pragma once

#include "afx/AfxString.h"

#include <memory>

class CMarkup {
public:
    CMarkup();
    // Parses szDoc as SetDoc does.
    explicit CMarkup(const char* szDoc);
    // A deep copy, positions included.
    CMarkup(const CMarkup& other);
    CMarkup& operator=(const CMarkup& other);
    ~CMarkup();

    // ---- whole document ---------------------------------------------------

    // Replaces the document by the parsed text and resets every position.
    // Answers IsWellFormed(). What a faulty text holds up to its first error
    // stays navigable; null or "" gives an empty document.
    bool SetDoc(const char* szDoc);
    CString GetDoc() const;
    // The last text set parsed without error, and the document has exactly
    // one root element (a document built from nothing is judged on the root).
    bool IsWellFormed() const;

    // Reads the file's bytes as they are and sets them as the document.
    // Answers false, leaving the document as it was, when the file cannot be
    // read; otherwise IsWellFormed().
    bool Load(const char* szFileName);
    // Writes GetDoc() to the file, replacing it. False when it cannot be
    // written.
    bool Save(const char* szFileName) const;

    // ---- navigation -------------------------------------------------------

    bool FindElem(const char* szName = nullptr);
    bool FindChildElem(const char* szName = nullptr);
    // False when there is no main element.
    bool IntoElem();
    // False at the top level.
    bool OutOfElem();
    void ResetPos();
    void ResetMainPos();
    void ResetChildPos();

    // ---- reading (empty texts where there is no element) -------------------

    CString GetTagName() const;
    CString GetChildTagName() const;
    CString GetData() const;
    CString GetChildData() const;
    // The value of the attribute, "" when the element has none of that name.
    CString GetAttrib(const char* szAttrib) const;
    CString GetChildAttrib(const char* szAttrib) const;
    // The element with everything below it as XML text.
    CString GetSubDoc() const;
    CString GetChildSubDoc() const;

    // ---- building ---------------------------------------------------------
    // Names must be non-empty and free of blanks and markup characters (a
    // trail byte of a GBK character counts as part of that character); a bad
    // name, or a child operation without a main element, answers false and
    // changes nothing.

    bool AddElem(const char* szName, const char* szData = nullptr);
    bool InsertElem(const char* szName, const char* szData = nullptr);
    bool AddChildElem(const char* szName, const char* szData = nullptr);
    bool InsertChildElem(const char* szName, const char* szData = nullptr);

    // Sets the attribute, adding it after the others when the element has
    // none of that name.
    bool AddAttrib(const char* szAttrib, const char* szValue);
    bool AddChildAttrib(const char* szAttrib, const char* szValue);

    // Replaces the element's text. False when the element has child elements.
    bool SetData(const char* szData);
    bool SetChildData(const char* szData);

    // Adds the first element of the XML text szSubDoc (a declaration or
    // comments before it are skipped). False when the text does not parse or
    // holds no element.
    bool AddSubDoc(const char* szSubDoc);
    bool InsertSubDoc(const char* szSubDoc);
    bool AddChildSubDoc(const char* szSubDoc);
    bool InsertChildSubDoc(const char* szSubDoc);

private:
    struct Impl;
    bool AddNode(const char* szName, const char* szData, bool bInsert, bool bChild);
    bool AddSubDocNode(const char* szSubDoc, bool bInsert, bool bChild);

    std::unique_ptr<Impl> m_p;
};
