// Metadata documents of datasets.
//
// A data source keeps metadata for each of its datasets, each tile of a
// tiled vector dataset and itself: a tree of named text values, the
// elements, that its engine stores. CTvMetadata is the base class of the
// object through which clients reach that store; an engine derives from it,
// implements the storage operations (the virtual ones) and hands the object
// out through CTvDataSource::GetMetadata. The base class carries what is the
// same for every engine: importing a document from an XML file merged with a
// template, exporting a document from the stored elements (filled into a
// template, or rebuilt from the elements' levels, with system items computed
// from the live dataset), the XML header, one-element updates and the
// intersection of owner lists.
//
// Documents are handled in the system charset (GBK). A file's charset is
// read from its start: a UTF-8 byte-order mark means UTF-8; otherwise the
// encoding of the XML declaration, in either quote style (a declaration
// without one means UTF-8, as XML has it). A UTF-8 or ISO-8859-1 file is
// converted when it is read, and its declaration then names the system
// charset; a file that declares GB2312 or another charset is read as it
// stands, and so is a file without a declaration (the system's code page,
// which documents written by such systems rely on).
//
// Documents deeper than kMaxDepth levels are refused (import and export
// answer FALSE, changing nothing), so that no input can exhaust the stack.
#pragma once

#include "afx/AfxString.h"
#include "afx/Collections.h"
#include "afx/OleDateTime.h"
#include "datamodel/TvEngineTypes.h"
#include "datamodel/TvFieldInfo.h"
#include "tvbase/Rect2D.h"

#include <cstdint>

class CMarkup;
class CTvDataSource;
namespace tvtest {
class MetadataAccess;
}

// One stored element: its ID in the engine's store, its depth (0: the
// root), three numbers the engine keeps for itself, the ID of the element
// that follows it in the document, its tag name and its text.
struct TV_META_ELEMENT {
    int32_t lID = 0;
    int32_t lLevel = 0;
    int32_t lExtra1 = 0;
    int32_t lExtra2 = 0;
    int32_t lExtra3 = 0;
    int32_t lNextID = 0;
    CString strName;
    CString strValue;
};

using TvMetaMapping = CMap<CString, const char*, CString, const char*>;

class CTvMetadata {
public:
    // The deepest document that import and export take.
    static constexpr int kMaxDepth = 256;

    CTvMetadata();
    virtual ~CTvMetadata();

    CTvMetadata(const CTvMetadata&) = delete;
    CTvMetadata& operator=(const CTvMetadata&) = delete;

    // ---- the engine's store (base versions answer 0 and do nothing) ----------
    // The elements that meet the condition. The export asks for
    // " TvRID = <dataset ID> and TvTileID = <tile ID> order by TvOID".
    virtual int QueryMetadataWithFilter(CString strFilter, CArray<TV_META_ELEMENT, TV_META_ELEMENT>& aElements);
    // The owners whose metadata meets the condition (the dialect is the
    // engine's); dataset selection asks it.
    virtual int QueryDTIDsWithFilter(CString strFilter, CArray<TV_DATASET_TILE_ID, TV_DATASET_TILE_ID>& aIDs);
    virtual int QueryDTIDsWithFullFilter(CStringArray& aFilters, CArray<TV_DATASET_TILE_ID, TV_DATASET_TILE_ID>& aIDs);
    virtual int QueryStatistic(CString& strFilter, CStringArray& aResult);
    virtual int GetAllTags(CStringArray& aTags);
    // Removes the owner's stored elements.
    virtual int DeleteMetadata(TV_DATASET_TILE_ID id);
    // Registers the template file at the path.
    virtual int InsertMetaTemplate(CString& strPath);
    virtual int GetMetaTemplates(CStringArray& aNames);
    virtual int SetMaping(CString& strMapping);
    virtual int RefreshMetadata(CString strName);
    virtual int CheckMetadata(int nFlag);
    virtual int ExportSql(CString strFile);
    virtual int ImportSql(CString strFile);

    // ---- import and export -------------------------------------------------------
    // Reads the owner's document from the XML file, merged with the template
    // (a file path, or the name of a template the engine stores; "" for
    // none), and hands it to the engine, which replaces the owner's stored
    // elements with it (ReplaceMetadata) only once a document with a root is
    // ready. TRUE when the engine stored it. FALSE, with the owner's old
    // metadata kept, when neither a metadata file nor a template is
    // available, when the metadata file or the template (a file, or the
    // text the engine stores under that name) is no well-formed document,
    // when a file converted from its charset holds bytes that are no text
    // of that charset, when the result has no root element or is too deep,
    // when the data source is read-only (13117 logged at level 2; nothing
    // is posted), when the metadata file or the template file is one an
    // open data source of the program uses (nothing is opened, nothing is
    // posted) and when the engine cannot store it
    // (the engine posts why). A template file that reads is registered with the engine
    // (InsertMetaTemplate) before the document is stored, and stays
    // registered when the import then fails: under its own name, or, when
    // it was converted, as a file of that name in a fresh folder of the
    // temporary folder, which is left in place. The last argument is not
    // read.
    int ImportMetadata(TV_DATASET_TILE_ID id, CString& strMetaFile, CString& strTemplate, CString strIgnored);
    // The owner's document from its stored elements: filled into the
    // template (file path or stored name), or rebuilt from the elements'
    // levels when strTemplate is "". System items (bounds, times, object
    // count, name, field descriptions, the data source's coordinate system
    // and dataset list) are computed from the live dataset by the tag
    // mapping (GetMaping). The description is read anew for every export.
    // A document made through a template is the system's text, and its
    // declaration, when it names another charset (or none, which means
    // UTF-8), is made to name the system's. TRUE with strOut set; FALSE,
    // strOut untouched, when the store has no element of the owner, none
    // with level 0, or the document is too deep.
    int GetMetadata(TV_DATASET_TILE_ID id, CString& strOut, CString strTemplate);
    // Changes one stored element (ModifyMetadataDesc); 0 in the base class.
    // The last argument is not read.
    int SetMetadataElement(int nID, CString strName, CString strValue, int nIgnored);
    // <?xml version="1.0" encoding="<system charset>"?>
    CString GetMetadataHeader();
    // The IDs that occur in both lists, each once (the greatest last, the
    // others before it from the greatest down); both inputs are sorted in
    // place. An empty list leaves aResult unchanged. Always 1.
    int GetIntersetTileIds(CArray<TV_DATASET_TILE_ID, TV_DATASET_TILE_ID>& aResult,
                           CArray<TV_DATASET_TILE_ID, TV_DATASET_TILE_ID>& aFirst,
                           CArray<TV_DATASET_TILE_ID, TV_DATASET_TILE_ID>& aSecond);

    // ---- members ---------------------------------------------------------------
    CTvDataSource* m_pDataSource = nullptr;  // borrowed; set by the engine
    int32_t m_lReserved = 0;
    TV_DATASET_TILE_ID m_id;                // owner of the last import or export
    TvMetaMapping m_mapping;                // tag name -> system item name
    CRect2D m_rcBounds;                     // description of the described dataset
    int32_t m_lObjectCount = -1;
    CString m_strDatasetName;
    CString m_strExtra;
    COleDateTime m_dtCreated;
    COleDateTime m_dtUpdated;
    CTvFieldInfos m_fieldInfos;
    BOOL m_bInfoLoaded = FALSE;

protected:
    // ---- the engine's store, continued -------------------------------------------
    virtual int AddMetadataDesc(TV_DATASET_TILE_ID id, TV_META_ELEMENT& element);
    virtual int GetMetadataDesc(int nID, TV_META_ELEMENT& element, int nFlag);
    virtual int ModifyMetadataDesc(int nID, TV_META_ELEMENT& element, int nFlag);
    virtual int DeleteMetadataDesc(int nID, int nFlag);
    // The text of a stored template by name; TRUE when found.
    virtual int GetMetaTemplate(CString& strName, CString& strText);
    // Fills the tag-to-item mapping; the base answers 1 and leaves it.
    virtual int GetMaping(TvMetaMapping& map);
    // Before an import reads anything.
    virtual void PrepareInit(int bVector);
    // Stores the document, which stands on its root element.
    virtual void ParseMetadata(CMarkup& doc, TV_META_ELEMENT& parent);
    // The import's store: replaces the owner's stored elements with the
    // document, which stands on its root element; TRUE when it is stored.
    // The base version calls DeleteMetadata and then ParseMetadata and
    // answers TRUE, since neither reports back. An engine whose store can
    // fail overrides it to do both in one unit of work (all or nothing) and
    // answer FALSE, with a message posted, when either fails.
    virtual int ReplaceMetadata(TV_DATASET_TILE_ID id, CMarkup& doc);

    // The merge of a metadata file with its template: file elements keep
    // their texts (an empty one takes the template's), template elements the
    // file lacks are added with their subtrees, file elements the template
    // lacks stay. Another root (other than in case) keeps the file as it is.
    // FALSE when a document is deeper than kMaxDepth.
    int MatchingMetaData(CMarkup& out, CMarkup& file, CMarkup& tmpl);

private:
    // The charset of the file by its start: 65536 after a UTF-8 byte-order
    // mark; otherwise by its XML declaration (either quote style): 65536 for
    // "UTF-8", 65537 for "ISO-8859-1", 134 for "GB2312" (case ignored), 0
    // for another name. A file without a declaration, or whose declaration
    // names no encoding, is 65536 when its bytes are UTF-8 text (valid,
    // with at least one character beyond ASCII), else 0 (read as it
    // stands). 0 for a file that cannot be read.
    int GetFileCharset(CString& strPath);
    int MatchingElem(CMarkup& out, CMarkup& file, CMarkup& tmpl);
    // bVector 0 before 1, then dataset ID, then tile ID.
    void q_Sort(TV_DATASET_TILE_ID* pItems, long nCount);
    long FindIndex(TV_DATASET_TILE_ID* pKey, TV_DATASET_TILE_ID* pItems, long nCount);
    // Reads a mapping file: lines of fields separated by "|", taken in
    // pairs. bForward: first -> second; otherwise the upper-case second ->
    // first. A file that cannot be opened empties the mapping.
    void FilledMaping(CString& strFile, int bForward);
    int ReadMaping(CMarkup& doc, TV_META_ELEMENT& element);
    int SetValuebyTemplate(CMarkup& doc, CArray<TV_META_ELEMENT, TV_META_ELEMENT>& aElements);

    // Tests reach the private steps through it.
    friend class tvtest::MetadataAccess;
};
