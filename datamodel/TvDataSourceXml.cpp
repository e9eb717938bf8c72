// The data source's connection as XML, in the current and the older layout,
// and the names of engine kinds.
#include "datamodel/TvDataSource.h"

#include "tvbase/Markup.h"
#include "tvbase/TvLocale.h"
#include "tvbase/TvToolkit.h"

// Kind 16 gives "ekMsSqlStore". A kind without a name gives an empty string, not a bare "ek".
CString CTvDataSource::GetEngineEnumName(CTvDataSourceStorage::Type nType)
{
    const char* name = tv::EngineKindName(nType);
    return (name && *name) ? CString("ek") + name : CString();
}

CString CTvDataSource::EngineTypeConvert(int nType) { return CString(tv::EngineKindName(nType)); }

// An unknown name comes through as -1, which is no enumerator, so test for it before casting the
// result to Type.
int CTvDataSource::EngineTypeConvert(const CString& strName)
{
    return static_cast<int>(tv::EngineKindFromName(strName));
}

CString CTvDataSource::ToXML(const CString& strWorkspace, int nVersion) const
{
    // Version 20020128 itself still belongs to the older layout. FromXML draws the line at the
    // same number, and the two must agree or a text would be read in the wrong layout.
    if (nVersion <= 20020128)
        return ToXMLV3(strWorkspace);
    CTvLocale locale;
    // The path is made relative in a copy, so the live connection keeps its own server text.
    CTvDataSourceConnection copy = m_connection;
    if (!tv::IsServerKind(m_nEngineType))
        copy.m_strServer = CTvToolkit::GetRelativePath(strWorkspace, copy.m_strServer);
    return copy.ToXML(nVersion);
}

BOOL CTvDataSource::FromXML(const CString& strXml, const CString& strWorkspace, int nVersion)
{
    if (nVersion <= 20020128)
        return FromXMLV3(strXml, strWorkspace);
    CTvLocale locale;
    if (!m_connection.FromXML(strXml, nVersion))
        return FALSE;
    // The kind is not taken from the XML here: m_nEngineType must be right before the call, or a
    // server text would be treated as a path, or a path left relative.
    if (!tv::IsServerKind(m_nEngineType))
        m_connection.m_strServer = CTvToolkit::GetAbsolutePath(strWorkspace, m_connection.m_strServer);
    // The four switches become the option bits that Open takes: read-only and encrypted together
    // give 1 | 8 = 9.
    unsigned long nOptions = 0;
    if (m_connection.m_bReadOnly)
        nOptions |= OptionReadOnly;
    if (m_connection.m_bExclusive)
        nOptions |= OptionExclusive;
    if (m_connection.m_bTransacted)
        nOptions |= OptionTransacted;
    if (m_connection.m_bEncrypt)
        nOptions |= OptionEncrypt;
    // Taken after the path was made absolute, so both branches use the resolved server text. Open
    // rewrites m_connection, and without this copy its arguments and the alias set afterwards
    // would depend on a member that is changing.
    const CTvDataSourceConnection read = m_connection;
    if (m_bAutoConnection) {
        // Opening fills the connection again from what was read.
        if (!Open(read.m_strServer, nOptions, read.m_strPassword))
            return FALSE;
        SetAlias(read.m_strAlias);
    } else {
        // Nothing is opened here: options, name and alias are only noted, and the password stays
        // in m_connection.
        m_nOptions = nOptions;
        m_strName = read.m_strServer;
        SetAlias(read.m_strAlias);
    }
    return TRUE;
}

CString CTvDataSource::ToXMLV3(const CString& strWorkspace) const
{
    CTvLocale locale;
    // The password the data source was opened with, written only when the
    // caller has asked for passwords to be saved.
    const CString password = m_connection.m_bSavePassword ? m_strPassword : CString();

    CMarkup xml;
    xml.AddElem("tvl:DataSource");
    xml.IntoElem();
    xml.AddElem("tvl:DataSourceConnection");
    xml.IntoElem();
    // This kind has no file path, so the name element carries a connection text. Server "orcl"
    // with database "gis" gives "Provider =MSDAORA.1;SERVER = orcl;Database = gis;". The login
    // text keeps the user even when the password is withheld and "PWD = " ends empty.
    if (m_nEngineType == ekOraStore) {
        CString s;
        s.Format("Provider =MSDAORA.1;SERVER = %s;Database = %s;", m_connection.m_strServer.GetString(),
                 m_connection.m_strDatabase.GetString());
        xml.AddElem("tvl:DataSourceName", s);
        CString login;
        login.Format("UID = %s;PWD = %s", m_strUser.GetString(), password.GetString());
        xml.AddElem("tvl:Password", login);
    } else {
        if (!m_strName.IsEmpty())
            xml.AddElem("tvl:DataSourceName", CTvToolkit::GetRelativePath(strWorkspace, m_strName));
        xml.AddElem("tvl:Password", password);
    }
    xml.AddElem("tvl:Alias", m_strAlias);
    xml.AddElem("tvl:EngineType", CString("ek") + EngineTypeConvert(m_nEngineType));
    xml.AddElem("tvl:Options");
    // AddAttrib works on the element added last, so these four calls must directly follow the one
    // that adds tvl:Options.
    xml.AddAttrib("tvl:ReadOnly", IsReadOnly() ? "1" : "0");
    // Depends on the password in use, not on the option bit or on what was written above: it is
    // "1" even when the password itself was left out.
    xml.AddAttrib("tvl:Encrypt", m_strPassword.IsEmpty() ? "0" : "1");
    xml.AddAttrib("tvl:Exclusive", IsExclusive() ? "1" : "0");
    xml.AddAttrib("tvl:Transacted", IsTransacted() ? "1" : "0");
    return xml.GetDoc();
}

BOOL CTvDataSource::FromXMLV3(const CString& strXml, const CString& strWorkspace)
{
    CTvLocale locale;
    CMarkup xml;
    if (!xml.SetDoc(strXml) || !xml.FindElem())
        return FALSE;

    CString name, password, alias;
    unsigned long nOptions = 0;
    if (xml.FindChildElem("tvl:DataSourceConnection")) {
        xml.IntoElem();
        // FindChildElem searches onward from the current child, so the position is reset before
        // each search and the children may come in any order. Name and alias are required;
        // password and options are not.
        xml.ResetChildPos();
        if (!xml.FindChildElem("tvl:DataSourceName"))
            return FALSE;
        name = xml.GetChildData();
        xml.ResetChildPos();
        if (xml.FindChildElem("tvl:Password"))
            password = xml.GetChildData();
        xml.ResetChildPos();
        if (!xml.FindChildElem("tvl:Alias"))
            return FALSE;
        alias = xml.GetChildData();
        xml.ResetChildPos();
        if (xml.FindChildElem("tvl:Options")) {
            // A missing attribute reads as "" and so sets its bit.
            struct {
                const char* name;
                unsigned long bit;
            } flags[] = {{"tvl:ReadOnly", OptionReadOnly},
                         {"tvl:Exclusive", OptionExclusive},
                         {"tvl:Transacted", OptionTransacted},
                         {"tvl:Encrypt", OptionEncrypt}};
            // Only the exact text "0" clears a flag; "1", "true" and "false" all set it. Without a
            // tvl:Options element the loop is not reached and no bit is set.
            for (const auto& f : flags)
                if (xml.GetChildAttrib(f.name).CompareNoCase("0") != 0)
                    nOptions |= f.bit;
        }
    }
    if (!tv::IsServerKind(m_nEngineType))
        name = CTvToolkit::GetAbsolutePath(strWorkspace, name);

    if (m_bAutoConnection) {
        // When opening fails the method returns before SetAlias, so the alias just read is
        // dropped.
        if (!Open(name, nOptions, password))
            return FALSE;
        SetAlias(alias);
    } else {
        m_nOptions = nOptions;
        m_strName = name;
        SetAlias(alias);
    }
    return TRUE;
}
