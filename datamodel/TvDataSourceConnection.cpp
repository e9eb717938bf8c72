/*
 * Fills a connection description from a connect string, an XML text or a byte array, and writes it
 * back as XML or as a byte array. Both formats rest on order: ToXML and FromXML share one sequence
 * of child elements, Load and Store one sequence of longs and texts, so a change on one side needs
 * the same change on the other. Load is the side that writes to the array and Store the side that
 * reads from it.
 */
#include "datamodel/TvDataSourceConnection.h"

#include "tvbase/Markup.h"
#include "tvbase/TvByteArray.h"
#include "tvbase/TvLocale.h"

#include <cstdlib>

namespace {

// Any nonzero BOOL becomes "TRUE". IsTrue ignores case, so what is written here reads back as
// TRUE.
const char* Flag(BOOL b)
{
    return b ? "TRUE" : "FALSE";
}

// Text other than "true" in some letter case gives FALSE, and that includes "1", "yes" and an
// empty string.
BOOL IsTrue(const CString& s)
{
    return s.CompareNoCase("True") == 0 ? TRUE : FALSE;
}

// Splits one "key=value" pair at its first "=", trimming both sides.
bool SplitPair(const CString& pair, CString& key, CString& value)
{
    // Only the first "=" counts, so "pwd=a=b" gives the key "pwd" and the value "a=b".
    int eq = pair.Find('=');
    if (eq < 0)
        return false;
    key = pair.Left(eq);
    value = pair.Mid(eq + 1);
    key.Trim();
    value.Trim();
    return true;
}

}  // namespace

BOOL CTvDataSourceConnection::SplitConnectStr(const CString& strConnect, const CString& strLogin)
{
    CString key, value;
    int start = 0;
    for (;;) {
        // For "server=db1; database=gis;" the parts are "server=db1" and " database=gis", whose
        // blank SplitPair trims; the rest after the last ";" is empty, which ends the loop.
        int semi = strConnect.Find(';', start);
        if (semi < 0) {
            CString rest = strConnect.Mid(start);
            if (rest.IsEmpty())
                break;
            if (rest.Find('=') < 0) {
                // A file path, not a connect string. The login text is not
                // a key list here, and it is not taken as the password.
                m_strServer = rest;
                return FALSE;
            }
            SplitPair(rest, key, value);
        } else if (!SplitPair(strConnect.Mid(start, semi - start), key, value)) {
            // An empty part between two semicolons has no "=" and ends here. Members set by
            // earlier pairs keep their new values, so FALSE does not mean that nothing changed.
            return FALSE;
        }
        // Keys other than these three are passed over without an error, unlike in the login text
        // below.
        if (key.CompareNoCase("server") == 0)
            m_strServer = value;
        else if (key.CompareNoCase("database") == 0)
            m_strDatabase = value;
        else if (key.CompareNoCase("Driver") == 0)
            m_strInstance = value;
        if (semi < 0)
            break;
        start = semi + 1;
    }

    start = 0;
    while (start < strLogin.GetLength()) {
        int semi = strLogin.Find(';', start);
        int end = semi < 0 ? strLogin.GetLength() : semi;
        if (!SplitPair(strLogin.Mid(start, end - start), key, value))
            return FALSE;
        if (key.CompareNoCase("uid") == 0)
            m_strUser = value;
        else if (key.CompareNoCase("pwd") == 0)
            m_strPassword = value;
        else
            return FALSE;
        if (semi < 0)
            break;
        start = semi + 1;
    }
    return TRUE;
}

BOOL CTvDataSourceConnection::Import(const CString&)
{
    return FALSE;
}

CString CTvDataSourceConnection::ToXML(int) const
{
    CTvLocale locale;
    CMarkup xml;
    xml.AddElem("tvl:Datasource");
    CString kind;
    kind.Format("%ld", m_nEngineType);
    xml.AddChildElem("tvl:EngineType", kind);
    xml.AddChildElem("tvl:Server", m_strServer);
    xml.AddChildElem("tvl:Instance", m_strInstance);
    xml.AddChildElem("tvl:Database", m_strDatabase);
    xml.AddChildElem("tvl:User", m_strUser);
    // The element stays, so that the layout does not change; the secret is
    // written only on request.
    xml.AddChildElem("tvl:Password", m_bSavePassword ? m_strPassword.GetString() : "");
    xml.AddChildElem("tvl:Alias", m_strAlias);
    // The attributes that follow go to the child added last, so this element must come directly
    // before them.
    xml.AddChildElem("tvl:Options");
    xml.AddChildAttrib("tvl:ReadOnly", Flag(m_bReadOnly));
    xml.AddChildAttrib("tvl:Encrypt", Flag(m_bEncrypt));
    xml.AddChildAttrib("tvl:Exclusive", Flag(m_bExclusive));
    xml.AddChildAttrib("tvl:Transacted", Flag(m_bTransacted));
    xml.AddChildElem("tvl:AutoConnection", Flag(m_bAutoConnection));
    return xml.GetDoc();
}

BOOL CTvDataSourceConnection::FromXML(const CString& strXml, int)
{
    CTvLocale locale;
    CMarkup xml;
    xml.SetDoc(strXml);
    if (!xml.FindElem("tvl:Datasource")) {
        xml.ResetPos();
        if (!xml.FindElem("tvl:DataSource"))
            return FALSE;
    }

    // The children in the written order: each search goes on after the
    // element found before it, so one out of that order is not read.
    if (xml.FindChildElem("tvl:EngineType"))
        m_nEngineType = std::strtol(xml.GetChildData(), nullptr, 10);
    // Entry i of names is read into entry i of texts, so both arrays keep the same order, which is
    // also that of ToXML. An element that is present but empty overwrites its member: reading XML
    // saved without the password clears m_strPassword.
    CString* const texts[] = {&m_strServer, &m_strInstance, &m_strDatabase, &m_strUser, &m_strPassword, &m_strAlias};
    const char* const names[] = {"tvl:Server", "tvl:Instance", "tvl:Database", "tvl:User", "tvl:Password", "tvl:Alias"};
    for (int i = 0; i < 6; ++i)
        if (xml.FindChildElem(names[i]))
            *texts[i] = xml.GetChildData();
    if (xml.FindChildElem("tvl:Options")) {
        // Once the element is there, all four flags are set; a missing attribute reads as an empty
        // string and so as FALSE.
        m_bReadOnly = IsTrue(xml.GetChildAttrib("tvl:ReadOnly"));
        m_bEncrypt = IsTrue(xml.GetChildAttrib("tvl:Encrypt"));
        m_bExclusive = IsTrue(xml.GetChildAttrib("tvl:Exclusive"));
        m_bTransacted = IsTrue(xml.GetChildAttrib("tvl:Transacted"));
    }
    if (xml.FindChildElem("tvl:AutoConnection"))
        m_bAutoConnection = IsTrue(xml.GetChildData());
    return TRUE;
}

BOOL CTvDataSourceConnection::Load(CTvByteArrayEx& ar)
{
    // The password keeps its place in the layout; it is written empty
    // unless saving it was asked for.
    CString password = m_bSavePassword ? m_strPassword : CString();
    ar.Add(m_nEngineType);
    ar.Add(static_cast<long>(m_bEncrypt));
    ar.Add(static_cast<long>(m_bExclusive));
    ar.Add(static_cast<long>(m_bReadOnly));
    ar.Add(static_cast<long>(m_bTransacted));
    ar.Add(m_strDatabase);
    ar.Add(m_strServer);
    ar.Add(m_strInstance);
    ar.Add(m_strUser);
    ar.Add(password);
    ar.Add(m_strAlias);
    ar.Add(static_cast<long>(m_bAutoConnection));
    return TRUE;
}

BOOL CTvDataSourceConnection::Store(CTvByteArrayEx& ar)
{
    // Read everything first, so that a short array changes nothing.
    int pos = 0;
    long kind = 0, encrypt = 0, exclusive = 0, readOnly = 0, transacted = 0, autoConnection = 0;
    CString database, server, instance, user, password, alias;
    // pos is not changed here: the getters move it past the value they read. The || operators run
    // left to right and stop at the first failure, which keeps the reads in Load's order.
    if (!ar.GetLongAt(pos, kind) || !ar.GetLongAt(pos, encrypt) || !ar.GetLongAt(pos, exclusive) ||
        !ar.GetLongAt(pos, readOnly) || !ar.GetLongAt(pos, transacted) || !ar.GetStringAt(pos, database) ||
        !ar.GetStringAt(pos, server) || !ar.GetStringAt(pos, instance) || !ar.GetStringAt(pos, user) ||
        !ar.GetStringAt(pos, password) || !ar.GetStringAt(pos, alias) || !ar.GetLongAt(pos, autoConnection))
        return FALSE;
    m_nEngineType = kind;
    m_bEncrypt = static_cast<BOOL>(encrypt);
    m_bExclusive = static_cast<BOOL>(exclusive);
    m_bReadOnly = static_cast<BOOL>(readOnly);
    m_bTransacted = static_cast<BOOL>(transacted);
    m_strDatabase = database;
    m_strServer = server;
    m_strInstance = instance;
    m_strUser = user;
    m_strPassword = password;
    m_strAlias = alias;
    m_bAutoConnection = static_cast<BOOL>(autoConnection);
    return TRUE;
}
