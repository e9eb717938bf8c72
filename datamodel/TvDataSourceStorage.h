// The storage descriptor that every data source derives from: the engine
// kind, the open options, the names and the connection description.
#pragma once

#include "afx/AfxString.h"
#include "datamodel/TvDataSourceConnection.h"

class CTvDataSourceStorage {
public:
    // The kinds of storage engine, with the numbers that stored connections
    // and workspaces carry. Kinds with a fixed engine name are listed with it
    // (tv::EngineKindName).
    enum Type : int {
        ekQDB = 0,            // "QDB": file database (.qdb main file, .qdd data file)
        ekMsSql = 2,          // "MsSql": SQL Server, plain tables
        ekLayerGate = 4,      // "LayerGate": external spatial-database middleware
        ekImagePlugin = 5,    // external image engine, no name
        ekDgnFile = 8,        // "DgnFile": DGN design files
        ekDwgFile = 9,        // "DwgFile": DWG and DXF drawing files
        ekOraGeo = 10,        // "OraGeo": Oracle with Oracle Spatial geometry
        ekOraStore = 12,      // "OraStore": Oracle with its own spatial tables
        ekQDBEx = 14,         // "QDBEx": file database, extended variant
        ekSybStore = 15,      // "SybStore": Sybase with its own spatial tables
        ekMsSqlStore = 16,    // "MsSqlStore": SQL Server with its own spatial tables
        ekDmStore = 17,       // "DmStore": DM database with its own spatial tables
        ekDb2Store = 18,      // "Db2Store": DB2 with its own spatial tables
        ekOtherDbStore = 19,  // a further database engine with its own spatial tables, no name
        ekOtherCadFile = 20,  // a further drawing-file engine, no name
        ekOtherDb = 23        // a further database engine, no name
    };

    // Open options: bit values of m_nOptions.
    enum {
        OptionReadOnly = 1,
        OptionExclusive = 2,
        OptionTransacted = 4,
        OptionEncrypt = 8
    };

    CTvDataSourceStorage() = default;
    // Both copy every member but m_pReserved, which a copy starts without
    // and an assignment leaves as it was.
    CTvDataSourceStorage(const CTvDataSourceStorage& other);
    CTvDataSourceStorage& operator=(const CTvDataSourceStorage& other);
    virtual ~CTvDataSourceStorage() = default;

    Type m_nEngineType = ekQDB;
    unsigned long m_nOptions = 0;
    CString m_strConnect;  // kept for engines; the library does not read it
    CString m_strAlias;
    CString m_strName;     // the data source's name: a file path for file-based kinds
    void* m_pReserved = nullptr;
    CTvDataSourceConnection m_connection;
    // When set, reading the data source from XML opens it at once.
    BOOL m_bAutoConnection = FALSE;
};

namespace tv {

// The fixed engine name of a kind ("QDB", "MsSql", ... "Db2Store"), "" for a
// kind without one and for any other value.
const char* EngineKindName(long nType);

// The kind of an engine name, compared without regard to case; -1 for a
// name that is none of the twelve.
long EngineKindFromName(const CString& strName);

// True for the kinds whose server text names a location inside a database
// system (2, 4, 10, 12, 15-19) and is stored as it is; every other kind is
// file-based and its server text is a file path.
bool IsServerKind(long nType);

}  // namespace tv
