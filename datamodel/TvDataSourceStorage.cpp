/*
 * Copies storage descriptors and translates between engine kind numbers and engine names. One
 * constant table serves both directions of the name lookup, so a row added there reaches both at
 * once. The split into server and file kinds is a separate switch that has to be kept in step by
 * hand.
 */
#include "datamodel/TvDataSourceStorage.h"

CTvDataSourceStorage::CTvDataSourceStorage(const CTvDataSourceStorage& other)
    : m_nEngineType(other.m_nEngineType),
      m_nOptions(other.m_nOptions),
      m_strConnect(other.m_strConnect),
      m_strAlias(other.m_strAlias),
      m_strName(other.m_strName),
      m_pReserved(nullptr),
      m_connection(other.m_connection),
      m_bAutoConnection(other.m_bAutoConnection)
{
}

CTvDataSourceStorage& CTvDataSourceStorage::operator=(const CTvDataSourceStorage& other)
{
    if (this == &other)
        return *this;
    m_nEngineType = other.m_nEngineType;
    m_nOptions = other.m_nOptions;
    m_strConnect = other.m_strConnect;
    m_strAlias = other.m_strAlias;
    m_strName = other.m_strName;
    m_connection = other.m_connection;
    m_bAutoConnection = other.m_bAutoConnection;
    return *this;
}

namespace {

struct KindName {
    long nType;
    const char* pszName;
};

// Both lookups take the first match from the top, so numbers and names must each stay unique, the
// names also when case is ignored.
const KindName kKindNames[] = {
    {CTvDataSourceStorage::ekQDB, "QDB"},
    {CTvDataSourceStorage::ekMsSql, "MsSql"},
    {CTvDataSourceStorage::ekLayerGate, "LayerGate"},
    {CTvDataSourceStorage::ekDgnFile, "DgnFile"},
    {CTvDataSourceStorage::ekDwgFile, "DwgFile"},
    {CTvDataSourceStorage::ekOraGeo, "OraGeo"},
    {CTvDataSourceStorage::ekOraStore, "OraStore"},
    {CTvDataSourceStorage::ekQDBEx, "QDBEx"},
    {CTvDataSourceStorage::ekSybStore, "SybStore"},
    {CTvDataSourceStorage::ekMsSqlStore, "MsSqlStore"},
    {CTvDataSourceStorage::ekDmStore, "DmStore"},
    {CTvDataSourceStorage::ekDb2Store, "Db2Store"},
};

}  // namespace

namespace tv {

const char* EngineKindName(long nType)
{
    for (const KindName& k : kKindNames)
        if (k.nType == nType)
            return k.pszName;
    return "";
}

// Whole names are compared, so "mssqlstore" gives 16 and not the 2 of "MsSql". A failure is -1
// because 0 is a real kind, ekQDB.
long EngineKindFromName(const CString& strName)
{
    for (const KindName& k : kKindNames)
        if (strName.CompareNoCase(k.pszName) == 0)
            return k.nType;
    return -1;
}

bool IsServerKind(long nType)
{
    // Having a name does not decide this: ekOtherDbStore is listed without one, while ekQDB has
    // one and falls to the default.
    switch (nType) {
    case CTvDataSourceStorage::ekMsSql:
    case CTvDataSourceStorage::ekLayerGate:
    case CTvDataSourceStorage::ekOraGeo:
    case CTvDataSourceStorage::ekOraStore:
    case CTvDataSourceStorage::ekSybStore:
    case CTvDataSourceStorage::ekMsSqlStore:
    case CTvDataSourceStorage::ekDmStore:
    case CTvDataSourceStorage::ekDb2Store:
    case CTvDataSourceStorage::ekOtherDbStore:
        return true;
    default:
        return false;
    }
}

}  // namespace tv
