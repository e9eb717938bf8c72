/*
 * Turns failures into text and into thrown objects. GetErrorMessage copies the result of the
 * virtual Describe into the caller's buffer, so a class changes its message by overriding Describe
 * alone. OsErrorToException reduces errno values to CFileException causes. The AfxThrow functions
 * allocate an exception with new and throw the pointer, which leaves freeing it to the catcher.
 */
#include "afx/Exceptions.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

IMPLEMENT_DYNAMIC(CException, CObject)
IMPLEMENT_DYNAMIC(CMemoryException, CException)
IMPLEMENT_DYNAMIC(CNotSupportedException, CException)
IMPLEMENT_DYNAMIC(CUserException, CException)
IMPLEMENT_DYNAMIC(CFileException, CException)
IMPLEMENT_DYNAMIC(CArchiveException, CException)
IMPLEMENT_DYNAMIC(COleException, CException)

BOOL CException::GetErrorMessage(char* lpszError, UINT nMaxError, UINT* pnHelpContext) const
{
    // Cleared before the buffer check, so it is 0 even when the call returns FALSE.
    if (pnHelpContext)
        *pnHelpContext = 0;
    if (!lpszError || nMaxError == 0)
        return FALSE;
    CString text = Describe();
    // snprintf cuts long text to nMaxError - 1 characters and still ends it with a NUL.
    std::snprintf(lpszError, nMaxError, "%s", static_cast<const char*>(text));
    return TRUE;
}

// Several errno values share one cause, so the mapping cannot be reversed; the errno itself is
// kept in m_lOsError for that detail.
int CFileException::OsErrorToException(LONG lOsError)
{
    switch (lOsError) {
    case 0:
        return none;
    case ENOENT:
        return fileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
        return badPath;
    case EMFILE:
    case ENFILE:
        return tooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        return accessDenied;
    case EBADF:
        return invalidFile;
    case ESPIPE:
    case EINVAL:
        return badSeek;
    case EIO:
        return hardIO;
    case ENOSPC:
        return diskFull;
    default:
        return genericException;
    }
}

CString CFileException::Describe() const
{
    CString s;
    s.Format("file error %d (os error %d) on '%s'", m_cause, static_cast<int>(m_lOsError),
             static_cast<const char*>(m_strFileName));
    return s;
}

CString COleException::Describe() const
{
    CString s;
    s.Format("OLE error 0x%08X", static_cast<unsigned>(m_sc));
    return s;
}

void AfxThrowMemoryException() { throw new CMemoryException; }
void AfxThrowNotSupportedException() { throw new CNotSupportedException; }
void AfxThrowUserException() { throw new CUserException; }
void AfxThrowFileException(int cause, LONG lOsError, const char* lpszFileName)
{
    throw new CFileException(cause, lOsError, lpszFileName);
}
void AfxThrowArchiveException(int cause, const char* lpszArchiveName)
{
    throw new CArchiveException(cause, lpszArchiveName);
}
void AfxThrowOleException(SCODE sc) { throw new COleException(sc); }
