#include "datamodel/TvDataSourceConnection.h"

namespace {

// Splits one "key=value" pair at its first "=", trimming both sides.
bool SplitPair(const CString& pair, CString& key, CString& value)
{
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
            return FALSE;
        }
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
