// Field descriptions and the rules on system fields.
//
// CTvFieldInfo describes one attribute field of a dataset or recordset. It
// extends the DAO field-information record (CDaoFieldInfo, so that an engine
// can fill it straight from a DAO description) by six engine members, and is
// copied by value wherever fields are listed, created or compared.
//
// System fields are the reserved fields, all named with the prefix "Tv", that
// engines maintain themselves: analyses skip them when they copy attributes,
// and clients may not write them. Every name comparison here ignores case and
// walks GBK text by whole characters.
#pragma once

#include "afx/AfxString.h"
#include "afx/Collections.h"

// Field type codes (DAO data types), plus the extended text type of some
// engines, which carries a length like dbText.
enum {
    dbBoolean = 1,
    dbByte = 2,
    dbInteger = 3,
    dbLong = 4,
    dbCurrency = 5,
    dbSingle = 6,
    dbDouble = 7,
    dbDate = 8,
    dbBinary = 9,
    dbText = 10,
    dbLongBinary = 11,
    dbMemo = 12,
    dbGUID = 15,
    dbFloat = 21,
    dbTextEx = 127
};

// The DAO field-information record. A plain structure: no DAO database is
// ever opened, engines only fill it and hand it over.
struct CDaoFieldInfo {
    CString m_strName;
    short m_nType = 0;
    long m_lSize = 0;
    long m_lAttributes = 0;
    short m_nOrdinalPosition = 0;
    BOOL m_bRequired = FALSE;
    BOOL m_bAllowZeroLength = FALSE;
    long m_lCollatingOrder = 0;
    CString m_strForeignName;
    CString m_strSourceField;
    CString m_strSourceTable;
    CString m_strValidationRule;
    CString m_strValidationText;
    CString m_strDefaultValue;
};

class CTvFieldInfo : public CDaoFieldInfo {
public:
    // Type 0 and size 0, empty texts allowed, updatable, and a system field
    // or not by its name.
    CTvFieldInfo();
    // A default record, then the DAO members taken from info.
    CTvFieldInfo(const CDaoFieldInfo& info);
    CTvFieldInfo(const CTvFieldInfo& other) = default;
    CTvFieldInfo& operator=(const CTvFieldInfo& other) = default;
    // Takes the fourteen DAO members and resets the engine marks and values
    // (m_nSystemMark 0, m_nEngineValue1 0, m_nEngineValue2 18,
    // m_strEngineText1 ""); m_strEngineText2 and m_bUpdatable stay.
    CTvFieldInfo& operator=(const CDaoFieldInfo& info);
    ~CTvFieldInfo() = default;

    // 1 when the names are equal, the types are equal and, for the text types
    // dbText, dbMemo and dbTextEx, the sizes are equal too.
    int IsTypeEqual(const CTvFieldInfo& other) const;

    // 1 for a system field: by m_nSystemMark when it is 1 (yes) or -1 (no),
    // otherwise by the name less a "table." prefix.
    int IsSystemField() const;

    // 1 when the field holds geometry or coordinates: the name begins with
    // TvGeometry, TvX, TvY or TvZ, or holds one of them after a dot.
    int IsGeoField() const;

    // 0 when the field is marked read-only or its whole name is one of the
    // read-only names; else 1.
    int CanUpdate() const;

    // 1: a system field; -1: not one; any other value: decide by the name.
    short m_nSystemMark = 0;
    short m_nEngineValue1 = 0;
    short m_nEngineValue2 = 18;
    CString m_strEngineText1;
    CString m_strEngineText2;
    BOOL m_bUpdatable = TRUE;

    // The system field names, in the order in which IsSystemField tests them.
    static const char* const s_systemFieldNames[];
    static const int s_systemFieldCount;
    // The names CanUpdate refuses.
    static const char* const s_readOnlyFieldNames[];
    static const int s_readOnlyFieldCount;
};

// A runtime-typed array of field descriptions, held by value.
class CTvFieldInfos : public CArray<CTvFieldInfo, CTvFieldInfo&> {
    DECLARE_DYNAMIC(CTvFieldInfos)
public:
    CTvFieldInfos() = default;
    ~CTvFieldInfos() override = default;

    // Appends a default record with these members set and answers its index.
    int AddField(CString strName, short nType, long lSize, long lAttributes, BOOL bRequired,
                 BOOL bAllowZeroLength, CString strDefaultValue);

    // Removes every system field, keeping the order of the others, and
    // answers how many were removed.
    long RemoveSystemFileds();

    // Makes every name at most 28 bytes long (names of up to 30 bytes are
    // left alone) and unique within the list, numbering repeated names with
    // a "_n" suffix. A foreign name longer than 28 bytes becomes the field's
    // name. Answers 1 when at least one name changed.
    int AdjustFieldNames();

    // The field list has no XML form: always "".
    CString ToXML() const;
};
