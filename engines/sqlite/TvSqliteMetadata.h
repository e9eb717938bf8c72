// The reference engine's metadata store, handed out by
// CTvSqliteDataSource::GetMetadata (internal to the engine: clients use it
// through CTvMetadata).
//
// Tables, made when first written:
// TvMetadata       one row per stored element: "TvOID" (INTEGER PRIMARY KEY,
//                  the element's ID, rising in document order from the
//                  highest stored one, at most 2^31 - 1, the highest that
//                  an element record holds), "TvRID" (the owner's dataset
//                  ID, 0 for the data source as a whole), "TvTileID", "TvVector", "TvLevel", "TvNextID" (the
//                  element that follows it in its document, 0 for the last),
//                  "TvExtra1".."TvExtra3", "TvName", "TvValue".
// TvMetaTemplates  one row per registered template: "Name" (the file name
//                  without folder and extension), "Path" and "Body" (the
//                  template's text when it was registered, so that a file
//                  removed later loses nothing).
// TvMetaMapping    the tag-to-item mapping that GetMaping hands out: "Tag"
//                  (upper case), "Item".
//
// QueryMetadataWithFilter takes a condition on the columns of TvMetadata in
// SQLite's SQL, as every filter of this engine (one statement: anything
// after it is refused), e.g. " TvRID = 3 and TvTileID = 0 order by TvOID".
// IDs are read whole: an ID or link beyond 32 bits (written by another
// program) comes as 0, no element, never cut to another element's ID; and
// QueryDTIDsWithFilter passes over owners whose numbers are beyond 32 bits.
//
// QueryDTIDsWithFilter takes a small condition language over element names
// and values, and answers the owners (dataset ID, tile ID, vector flag) that
// meet it, ascending:
//     condition := test { "and" test }
//     test      := name op value
//     op        := "=" | "<>" | "!=" | "<" | ">" | "<=" | ">=" | "like"
//     value     := 'text' (a quote inside doubled) | number
// An owner meets a test when one of its elements has that tag name
// (without regard to case) and a value that compares so: as numbers for a
// number, as text for a text ("like" with "%" and "_"). Names are plain
// names (letters, digits, "_" and double-byte characters). A condition that
// does not read answers 0 with the list empty. Values are bound, never put
// into the statement's text.
//
// SetMaping takes the mapping as text, in the form of a mapping file: one
// "Tag|Item" pair per line; it replaces the stored mapping.
//
// An import replaces the owner's elements in one savepoint (ReplaceMetadata):
// when the old elements cannot be deleted or a new one cannot be written
// (a failure, or no ID left for it), nothing changes and the import answers
// FALSE. Messages posted to the error object (unit "TvSqliteMetadata"), with
// SQLite's detail logged beside them as the data source does (32001): 13202
// the data source is closed; 13117 it is read-only; 13251 the owner's old
// elements cannot be deleted; 13262 an element cannot be written, or the IDs
// after the highest stored one leave no room for the document; 13139 a list
// of the store (elements, owners, template names, the mapping) that cannot
// be read to its end (another program's lock outlasting the wait, say): the
// call answers 0 and nothing of the list. Failure hooks
// (TvSqliteInternal.h):
// "DeleteMetadata" (the statement that deletes an owner's elements) and
// "WriteMetadata" (the statement that writes one element).
#pragma once

#include "datamodel/TvMetadata.h"

class CTvSqliteDataSource;

class CTvSqliteMetadata : public CTvMetadata {
public:
    explicit CTvSqliteMetadata(CTvSqliteDataSource* pSource);
    ~CTvSqliteMetadata() override = default;

    int QueryMetadataWithFilter(CString strFilter, CArray<TV_META_ELEMENT, TV_META_ELEMENT>& aElements) override;
    int QueryDTIDsWithFilter(CString strFilter, CArray<TV_DATASET_TILE_ID, TV_DATASET_TILE_ID>& aIDs) override;
    int DeleteMetadata(TV_DATASET_TILE_ID id) override;
    int InsertMetaTemplate(CString& strPath) override;
    int GetMetaTemplates(CStringArray& aNames) override;
    int SetMaping(CString& strMapping) override;

protected:
    int ModifyMetadataDesc(int nID, TV_META_ELEMENT& element, int nFlag) override;
    int GetMetaTemplate(CString& strName, CString& strText) override;
    int GetMaping(TvMetaMapping& map) override;
    // Stores the document as new elements of m_id (the old ones stay).
    void ParseMetadata(CMarkup& doc, TV_META_ELEMENT& parent) override;
    int ReplaceMetadata(TV_DATASET_TILE_ID id, CMarkup& doc) override;

private:
    // The data source is open and writable; posts why not.
    bool CanWrite();
    // Inside the caller's savepoint; false, with a message, when a statement
    // fails.
    bool DeleteRows(TV_DATASET_TILE_ID id);
    bool InsertRows(TV_DATASET_TILE_ID id, CMarkup& doc);
    bool EnsureTables();
    // Whether the store has the table: 1, 0, or -1 when that cannot be
    // read (the failure noted); HasTable: 1.
    int FindTable(const char* pszName);
    bool HasTable(const char* pszName);
    CTvSqliteDataSource* m_pSource;
};
