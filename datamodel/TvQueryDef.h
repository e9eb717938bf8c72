// Query definitions.
//
// CTvQueryDef says which records of a vector dataset a query yields and how:
// an attribute condition, a rectangle, a list of record IDs or a spatial
// predicate against a query region, with the select list, joins, grouping,
// ordering and the cursor wanted. The library never interprets its texts; the
// storage engines build their statements from them. It can be written to and
// read from an XML element "tvl:QueryDef".
//
// CTvDtQueryDef selects datasets (not records) of a data source by name
// pattern, metadata condition, record-count range, bounds and type. It has no
// XML form.
//
// Both are plain values, copied member by member.
#pragma once

#include "afx/AfxString.h"
#include "afx/Collections.h"
#include "afx/OleDateTime.h"
#include "tvbase/Rect2D.h"

class CGeoRegion;

// One join of a query with another table.
struct tagJoinItem {
    long nJoinType = 0;  // CTvQueryDef::JoinType: 0 inner, 1 left, 2 right, 3 full
    CString strForeignTable;
    CString strJoinFilter;
    CString strJoinName;
    CString strDataSourceAlias;
};

class CTvQueryDef {
public:
    // Any int is a value of the type, so that a number read from a document
    // is carried as it is.
    enum QueryType : int {
        QueryGeneral = 0,  // the records meeting m_strFilter (all when it is empty)
        QueryBounds = 1,   // the records whose bounds overlap m_rcBounds (edges included)
        QueryIDs = 2,      // the records whose TvID is in m_aIDs
        QueryTinParts = 3, // the parts of a TIN dataset
        // Spatial predicates against m_pGeometry.
        QueryExtentOverlap = 10,
        QueryCommonPoint = 11,
        QueryLineCross = 12,
        QueryCommonLine = 13,
        QueryCommonPointOrLineCross = 14,
        QueryEdgeTouchOrAreaIntersect = 15,
        QueryAreaIntersect = 16,
        QueryAreaIntersectNoEdgeTouch = 17,
        QueryContainedBy = 18,
        QueryContaining = 19,
        QueryContainedByNoEdgeTouch = 20,
        QueryContainingNoEdgeTouch = 21,
        QueryPointInPolygon = 22,
        QueryCentroidInPolygon = 23,
        QueryIdentical = 24,
        QueryTangent = 25,
        QueryOverlap = 26,
        QueryDisjoint = 27,
        QueryTouch = 28,
        QueryContainOrOverlap = 29,
        QueryTouchNoCross = 30,
        QueryCommonLineOrOverlap = 31
    };

    // Bits of m_lOptions.
    enum QueryOption {
        QueryOptionGeometry = 1,   // deliver geometries
        QueryOptionAttributes = 2  // deliver attribute fields
    };

    enum CursorType { CursorDynamic = 2, CursorStatic = 3 };
    enum CursorLocation { CursorServer = 2, CursorClient = 3 };
    enum JoinType { InnerJoin = 0, LeftJoin = 1, RightJoin = 2, FullJoin = 3 };

    // A general query for every record, with geometries and attributes, on a
    // dynamic server cursor.
    CTvQueryDef();
    CTvQueryDef(const CTvQueryDef& other);
    ~CTvQueryDef();

    // Copies every member. The query region is shared when it is borrowed
    // (set by the caller), and copied when this definition's source owns it
    // (made by FromXML): a copy never holds a region that another frees.
    void operator=(const CTvQueryDef& other);

    // The XML text of the definition: the root "tvl:QueryDef" with the query
    // type, options, mode and cursor always, and the texts, fields, joins,
    // sequence time, region, IDs and rectangle when they are set. The
    // argument is not used.
    CString ToXML(int nVersion) const;

    // Reads a definition written by ToXML. FALSE, with nothing changed, when
    // the text has no "tvl:QueryDef" at its top level; TRUE otherwise. The
    // five leading numbers are looked up in the written order, so one that
    // stands out of that order is not read. A missing element leaves its
    // member as it was, except that fields, joins and IDs are always
    // replaced. A region read into a definition without one is made by, and
    // belongs to, this definition. The argument is not used.
    BOOL FromXML(CString strXml, int nVersion);

    QueryType m_nQueryType;
    long m_lOptions;
    long m_lMode;
    long m_lParam1;  // for engines; copied, not written to XML
    long m_lParam2;  // for engines; copied, not written to XML
    CString m_strFilter;
    CString m_strSort;  // trailing clause with its keyword, e.g. "ORDER BY Name "
    CStringArray m_aFields;
    CArray<tagJoinItem, tagJoinItem&> m_aJoinItems;
    CString m_strGroupBy;
    // The query region of the spatial kinds. Borrowed when a caller sets it:
    // the caller keeps it alive while any copy of the definition is in use.
    CGeoRegion* m_pGeometry;
    CRect2D m_rcBounds;
    CArray<long, long> m_aIDs;
    long m_nCursorType;
    long m_nCursorLocation;
    COleDateTime m_SequenceTime;
    CString m_strParam1;  // for engines; copied, not written to XML
    CString m_strParam2;  // for engines; copied, not written to XML
    // When not null, a recordset takes it as its sequence time in place of
    // m_SequenceTime. Not written to XML.
    COleDateTime m_SequenceTime2;

private:
    // A region this definition made (FromXML) or copied from an owning
    // source; freed with the definition. m_pGeometry points at it unless the
    // caller has set another region since.
    CGeoRegion* m_pOwnedGeometry = nullptr;

    void ReleaseOwnedGeometry();
};

class CTvDtQueryDef {
public:
    // No condition at all: any name, any count, any bounds, any type.
    CTvDtQueryDef();
    CTvDtQueryDef(const CTvDtQueryDef& other) = default;
    void operator=(const CTvDtQueryDef& other);
    ~CTvDtQueryDef() = default;

    // There is no XML form: "" and TRUE, reading nothing.
    CString ToXML(int nVersion) const;
    BOOL FromXML(CString strXml, int nVersion);

    CString m_strName;        // name pattern; empty: any name
    CString m_strMetaFilter;  // metadata condition; empty: none
    long m_lMinCount;         // lowest record count of a vector dataset
    long m_lMaxCount;         // highest record count
    CRect2D m_rcBounds;       // bounds a dataset must meet; null: any
    CArray<long, long> m_aTypes;  // dataset type codes; empty: any type
};
