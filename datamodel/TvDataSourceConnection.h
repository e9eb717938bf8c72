// Connection description: everything a storage engine needs to reach a data
// source (engine kind, server, instance, database, user, password, alias, the
// open flags and the auto-connection flag), with its XML form, a parser for
// ODBC-style connect strings and a byte-array form.
//
// The password is kept in memory as given, but written out (XML and byte
// array) only when m_bSavePassword asks for it; otherwise the password
// element or text is written empty. Readers take whatever password they find.
#pragma once

#include "afx/AfxString.h"

class CTvByteArrayEx;

class CTvDataSourceConnection {
public:
    CTvDataSourceConnection() = default;
    CTvDataSourceConnection(const CTvDataSourceConnection& other) = default;
    CTvDataSourceConnection& operator=(const CTvDataSourceConnection& other) = default;
    virtual ~CTvDataSourceConnection() = default;

    // The element "tvl:Datasource" with the kind, the texts, the flags and
    // the auto-connection flag. nVersion is not used.
    CString ToXML(int nVersion) const;

    // Reads what ToXML writes (the root may also be named "tvl:DataSource").
    // Children are looked up in the written order; one found out of that
    // order is not read, and a missing one leaves its member as it was.
    // FALSE, with nothing changed, when the text has neither root.
    BOOL FromXML(const CString& strXml, int nVersion);

    // Fills server, database and instance from the "key=value;..." pairs of
    // strConnect (keys "server", "database", "Driver") and user and password
    // from the pairs of strLogin (keys "uid", "pwd"). A connect string whose
    // last part has no "=" (a file path) becomes the server whole; the
    // answer is then FALSE and the login text is not read. FALSE also for a
    // pair without "=" and for any other login key.
    BOOL SplitConnectStr(const CString& strConnect, const CString& strLogin);

    // Appends the twelve members to ar: the kind and the encrypt, exclusive,
    // read-only and transacted flags (longs), database, server, instance,
    // user, password and alias (texts), the auto-connection flag (a long).
    BOOL Load(CTvByteArrayEx& ar);
    // Reads the twelve members from the start of ar, in Load's order. FALSE,
    // with nothing changed, when ar is too short to hold them.
    BOOL Store(CTvByteArrayEx& ar);

    // There is nothing to import from: FALSE, nothing changed.
    BOOL Import(const CString& strSource);

    long m_nEngineType = 0;  // a CTvDataSourceStorage::Type
    BOOL m_bReadOnly = FALSE;
    BOOL m_bTransacted = FALSE;
    BOOL m_bExclusive = TRUE;
    BOOL m_bEncrypt = FALSE;
    CString m_strDatabase;
    CString m_strServer;    // server name, or the file path of file-based kinds
    CString m_strInstance;  // instance, or the ODBC driver name
    CString m_strUser;
    CString m_strPassword;
    CString m_strAlias;
    BOOL m_bAutoConnection = TRUE;

    // Write the password into XML and byte arrays. Off by default, so that a
    // saved workspace does not carry the secret in the clear.
    BOOL m_bSavePassword = FALSE;
};
