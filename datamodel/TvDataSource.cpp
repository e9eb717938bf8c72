/*
 * Implements the engine-independent part of a data source, the state and default answers that a
 * storage engine inherits and overrides. The open calls that take a name funnel into one path:
 * flags become an option mask, the mask, name and password fill m_connection, and the virtual Open
 * taking a connection pointer does the real work, which here answers 0. Units and projection are
 * held both in m_coordSys and in the info record, so their setters write the two together. The
 * modified state is spread over the info record and the datasets in m_datasets, and is read and
 * cleared across both.
 */
#include "datamodel/TvDataSource.h"
#include "datamodel/TvNameRules.h"

#include <ctime>

CTvDataSource::CTvDataSource() { m_bAutoConnection = TRUE; }

// The derived engine is already destroyed when this runs, so a virtual call made back to the data
// source while the datasets are released reaches the base versions, not the engine's. An engine
// therefore has to close its store earlier.
CTvDataSource::~CTvDataSource() { m_datasets.ReleaseAll(); }

void CTvDataSource::SetAlias(const CString& strAlias)
{
    // The alias is held twice, and GetAlias reads this copy; both are written so that the
    // connection carries the same text.
    m_strAlias = strAlias;
    m_connection.m_strAlias = strAlias;
}

// The tests run in order of precedence, so conflicting bits are dropped rather than refused: 7
// (all three modes) becomes 1, 6 stays 6, 0 becomes 2, and 12 (transacted and encrypt) stays 12.
// The flags in m_connection are not touched.
void CTvDataSource::SetOpenOptions(unsigned long nOptions)
{
    unsigned long n;
    if (nOptions & OptionReadOnly)
        n = OptionReadOnly;
    else if (nOptions & OptionTransacted)
        n = (nOptions & OptionExclusive) ? (OptionTransacted | OptionExclusive) : OptionTransacted;
    else
        n = OptionExclusive;
    if (nOptions & OptionEncrypt)
        n |= OptionEncrypt;
    m_nOptions = n;
}

void CTvDataSource::SetDatasourceConnection(CTvDataSourceConnection* pConnection)
{
    // The whole connection is replaced, including its alias and auto-connection flag; the data
    // source's own m_strAlias and m_nOptions keep their values.
    if (pConnection)
        m_connection = *pConnection;
}

void CTvDataSource::SetAutoConnection(int bAuto)
{
    m_bAutoConnection = bAuto;
    // GetAutoConnection reads the connection's copy, so this assignment is the one callers see.
    m_connection.m_bAutoConnection = bAuto;
}

void CTvDataSource::SetGrouped(int bGrouped)
{
    m_bGrouped = bGrouped;
    // The grouping counts as a change to the data source, so IsModified answers 1 afterwards, even
    // when the value passed equals the old one.
    m_info.SetModifiedFlag(1);
}

int CTvDataSource::IsDatabaseType() const
{
    // The widest of the three engine predicates: it adds ekOtherDbStore and ekOtherDb to the kinds
    // that IsDatabaseEngine accepts.
    switch (m_nEngineType) {
    case ekMsSql:
    case ekLayerGate:
    case ekOraGeo:
    case ekOraStore:
    case ekSybStore:
    case ekMsSqlStore:
    case ekDmStore:
    case ekDb2Store:
    case ekOtherDbStore:
    case ekOtherDb:
        return 1;
    default:
        return 0;
    }
}

int CTvDataSource::IsDatabaseEngine() const
{
    switch (m_nEngineType) {
    case ekMsSql:
    case ekLayerGate:
    case ekOraGeo:
    case ekOraStore:
    case ekSybStore:
    case ekMsSqlStore:
    case ekDmStore:
    case ekDb2Store:
        return 1;
    default:
        return 0;
    }
}

int CTvDataSource::IsTvSpatialDbEng() const
{
    // Narrower than IsDatabaseEngine: ekMsSql and ekOraStore are database engines but answer 0
    // here.
    switch (m_nEngineType) {
    case ekLayerGate:
    case ekOraGeo:
    case ekSybStore:
    case ekMsSqlStore:
    case ekDmStore:
    case ekDb2Store:
        return 1;
    default:
        return 0;
    }
}

int CTvDataSource::ValidateDataset(CTvDataset* pDataset) const
{
    if (!pDataset)
        return 0;
    // Only addresses are compared and pDataset is never dereferenced, so a pointer whose dataset
    // has left the list can still be asked about.
    for (int i = 0; i < m_datasets.GetSize(); ++i)
        if (m_datasets.GetAt(i) == pDataset)
            return 1;
    return 0;
}

// Negative units are ignored. Unit 0 stands for degrees, so it is refused for planar and projected
// systems, leaving both records unchanged, while a geographic system stores 0 whatever nUnit is.
void CTvDataSource::SetCoordinateUnit(long nUnit)
{
    if (nUnit < 0)
        return;
    switch (m_coordSys.GetType()) {
    case 0:  // planar
        if (nUnit == 0)
            return;
        m_coordSys.SetPlanar(nUnit);
        m_info.SetCoordinateUnit(nUnit);
        break;
    case 1:  // geographic: always degrees
        m_info.SetCoordinateUnit(0);
        m_coordSys.SetEarth(m_coordSys.GetGCS(), 0);
        break;
    case -1:  // projected
        if (nUnit == 0)
            return;
        m_info.SetCoordinateUnit(nUnit);
        // The system is set again from its own name, datum system, projection and parameters, so
        // nUnit is the only value that differs.
        m_coordSys.Set(m_coordSys.GetName(), m_coordSys.GetGCS(), m_coordSys.GetProjection(), m_coordSys.GetParams(),
                       nUnit);
        break;
    default:
        break;
    }
}

void CTvDataSource::SetProjection(CTvPJCoordSys cs)
{
    m_info.SetCoordinateSystem(cs.GetType());
    m_info.SetCoordinateUnit(cs.GetUnits());
    m_info.SetDistanceUnit(cs.GetDistUnits());
    const long nVersion = m_info.GetVersion();
    // Versions 1000 to 2000 leave m_projInfo as it was: 999 and 2001 write it, 2000 does not.
    if (nVersion < 1000 || nVersion >= 2001)
        m_projInfo = cs;
    m_coordSys = cs;
    // Create runs on the member after the copy, so m_projInfo above received the system as the
    // caller passed it.
    m_coordSys.Create();
}

void CTvDataSource::GetProjection(CTvPJCoordSys& cs) const
{
    cs = m_coordSys;
    // Create is applied to the caller's copy; m_coordSys is not altered by this const method.
    cs.Create();
}

int CTvDataSource::IsModified() const
{
    if (m_info.IsModified())
        return 1;
    for (int i = 0; i < m_datasets.GetSize(); ++i) {
        CTvDataset* p = m_datasets.GetAt(i);
        if (p && p->IsModified())
            return 1;
    }
    return 0;
}

void CTvDataSource::SetModifiedFlag(int bModified)
{
    m_info.SetModifiedFlag(bModified);
    // Setting the flag on the info record alone is enough for IsModified to answer 1. Clearing has
    // to visit the datasets too, since one still marked would keep the answer at 1.
    if (bModified)
        return;
    for (int i = 0; i < m_datasets.GetSize(); ++i) {
        CTvDataset* p = m_datasets.GetAt(i);
        if (p)
            p->SetModifiedFlag(0);
    }
}

// ---------------------------------------------------------------------------
// Opening
// ---------------------------------------------------------------------------
void CTvDataSource::FillConnection(const CString& strName, unsigned long nOptions, const CString& strPassword)
{
    m_connection.m_nEngineType = GetEngineType();
    m_connection.SplitConnectStr(strName, strPassword);
    // A file store's password is not a login text: the data source keeps it
    // for its engine (and for Connect) rather than the connection, so that
    // it is never written out with the connection.
    if (!tv::IsServerKind(GetEngineType()))
        m_strPassword = strPassword;
    // The four flags hold the masked bit, not 1: transacted gives 4 and encrypt gives 8. Test them
    // for nonzero; comparing with TRUE would fail for all but read-only.
    m_connection.m_bReadOnly = static_cast<BOOL>(nOptions & OptionReadOnly);
    m_connection.m_bTransacted = static_cast<BOOL>(nOptions & OptionTransacted);
    m_connection.m_bExclusive = static_cast<BOOL>(nOptions & OptionExclusive);
    m_connection.m_bEncrypt = static_cast<BOOL>(nOptions & OptionEncrypt);
}

int CTvDataSource::Create(const CString& strName, unsigned long nOptions, const CString& strPassword)
{
    // The result is 1 whatever the name holds, as nothing is opened or checked here.
    FillConnection(strName, nOptions, strPassword);
    return 1;
}

int CTvDataSource::Open(CTvDataSourceConnection*) { return 0; }

int CTvDataSource::Open(const CString& strName, int bReadOnly, int bExclusive, int bTransacted, int bEncrypt,
                        const CString& strPassword)
{
    // Any nonzero argument sets its bit, and the mask is passed on without the normalising of
    // SetOpenOptions: read-only with exclusive arrives as 3.
    unsigned long n = 0;
    if (bReadOnly)
        n |= OptionReadOnly;
    if (bExclusive)
        n |= OptionExclusive;
    if (bTransacted)
        n |= OptionTransacted;
    if (bEncrypt)
        n |= OptionEncrypt;
    // This call is virtual, so an engine that overrides the overload with an option mask also
    // serves callers of this one.
    return Open(strName, n, strPassword);
}

int CTvDataSource::Open(const CString& strName, unsigned long nOptions, const CString& strPassword)
{
    FillConnection(strName, nOptions, strPassword);
    // Null tells the engine to use m_connection, which must be filled first.
    return Open(static_cast<CTvDataSourceConnection*>(nullptr));
}

// Relies on m_strName and m_nOptions already being set; FillConnection assigns neither of them.
int CTvDataSource::Connect() { return Open(m_strName, m_nOptions, m_strPassword); }

int CTvDataSource::Flush(const CString& strName)
{
    if (strName.IsEmpty()) {
        // SaveInfo comes first so that pending changes are written before CloneSelf runs. The base
        // CloneSelf answers 1, so the result is 1 unless an engine overrides it.
        SaveInfo();
        return CloneSelf();
    }
    CTvDataset* p = GetDataset(strName);
    return p ? p->SaveInfo() : 0;
}

// ---------------------------------------------------------------------------
// Base answers of the virtual operations
// ---------------------------------------------------------------------------
void CTvDataSource::Execute(const CString&) {}
int CTvDataSource::UndoCheckOut(int) { return 0; }
int CTvDataSource::CheckIn(int) { return 0; }
int CTvDataSource::CheckOut() { return 0; }
int CTvDataSource::Login(const CString&, const CString&) { return 0; }
int CTvDataSource::IsLogged() { return 0; }
void CTvDataSource::LogOff() {}
long CTvDataSource::GetLTID() { return 0; }
int CTvDataSource::CanConnect(const CString&, const CString&) { return 0; }
// Unlike the neighbouring defaults this answers 1, so an engine that can lose its connection has
// to override it.
int CTvDataSource::IsConnected() { return 1; }
int CTvDataSource::IsWorkSpaceExist(const CString&, const CString&, const CString&) { return 0; }
int CTvDataSource::SaveWorkspace(CString&, CString&, CString&, long&, unsigned char*, int) { return 0; }
int CTvDataSource::LoadWorkspace(CString&, CString&, CString&, CString&, long&, unsigned char*&, unsigned int&)
{
    return 0;
}
int CTvDataSource::GetWorkspaceInfo(CString&, CString&, CStringArray&) { return 0; }
int CTvDataSource::RepairDatabase(const CString&, const CString&) { return 0; }
int CTvDataSource::CompactDatabase(const CString&, const CString&, const CString&, int, const CString&) { return 0; }
int CTvDataSource::Connect(const CString&, const CString&, const CString&, const CString&) { return 0; }
int CTvDataSource::Disconnect() { return 0; }
int CTvDataSource::BeginTrans() { return 0; }
int CTvDataSource::BeginReadTrans() { return 0; }
void CTvDataSource::EndReadTrans() {}
int CTvDataSource::QueryMetaData(const CStringList&, CStringList&, int) { return 0; }
int CTvDataSource::Query(CTvQueryDef&, CString&) { return 0; }
COleDateTime CTvDataSource::GetCurServerTime() { return COleDateTime(static_cast<time_t>(0)); }
CTvMetadata* CTvDataSource::GetMetadata() { return nullptr; }
int CTvDataSource::GrantPrivilege(CString, CTvDataset::PrivilegeType, CString) { return 0; }
int CTvDataSource::RevokePrivilege(CString, CTvDataset::PrivilegeType, CString) { return 0; }
double CTvDataSource::GetSpaceUsed() { return 0.0; }
int CTvDataSource::CreateDataVersion(CString&, CString&) { return 0; }
int CTvDataSource::DeleteDataVersion(CString&) { return 0; }

int CTvDataSource::SetCurrentVersion(int nVersion)
{
    // The number is stored without checking that such a version exists; GetCurrentVersion returns
    // it for whatever name it is given.
    m_nCurrentVersion = nVersion;
    return 1;
}

int CTvDataSource::GetCurrentVersion(CString) { return m_nCurrentVersion; }
int CTvDataSource::GetDataVersionInfos(CArray<TvDataVersionInfo, TvDataVersionInfo>&) { return 0; }
int CTvDataSource::CloneSelf() { return 1; }
int CTvDataSource::Compact(int) { return 0; }
CDatasetVector* CTvDataSource::QuickImportDBF(CString, CString, CString, CString) { return nullptr; }

int CTvDataSource::HasAbility(TvEngAbility nAbility) const
{
    return (nAbility == 1 || nAbility == 5 || nAbility == 7) ? 1 : 0;
}

// The lookup goes through GetDataset and so ignores case: "ROADS" is found when the list holds
// "Roads".
int CTvDataSource::HaveDataset(const CString& strName) const { return GetDataset(strName) ? 1 : 0; }
int CTvDataSource::IsSupport(TvEngAction nAction) { return nAction == 19 ? 1 : 0; }
long CTvDataSource::GetRole() { return 0; }
int CTvDataSource::ReConnect() { return 0; }
int CTvDataSource::GetExtendTables(CStringArray&) { return 0; }
int CTvDataSource::GetExtendTableFields(const CString&, CTvFieldInfos&) { return 0; }

CString CTvDataSource::QuoteFieldName(const CString& strName) const { return tv::SqlFieldName(strName); }
