/*
 * Provides file access on top of a stdio stream, and directory searches. CFile opens the stream
 * and keeps m_pStream and m_fd in step; Open reports a failed open by its return value, while
 * reads, writes and seeks throw CFileException. CStdioFile adds line input and output on the same
 * stream. CFileFind gathers the matching names in FindFile, then FindNextFile steps through that
 * list and the getters describe the current entry.
 */
#include "afx/File.h"

#include "afx/TextUtf8.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

IMPLEMENT_DYNAMIC(CFile, CObject)
IMPLEMENT_DYNAMIC(CStdioFile, CFile)
IMPLEMENT_DYNAMIC(CFileFind, CObject)

CFile::CFile(const char* lpszFileName, UINT nOpenFlags)
{
    // This local object only carries the error out of Open; what is thrown is a separate heap
    // object that the catcher can delete.
    CFileException e;
    if (!Open(lpszFileName, nOpenFlags, &e))
        AfxThrowFileException(e.m_cause, e.m_lOsError, e.m_strFileName);
}

CFile::~CFile()
{
    // A failed fclose is ignored here, since a destructor must not throw. Call Close first to
    // learn whether the last buffered writes succeeded.
    if (m_pStream)
        std::fclose(m_pStream);
}

BOOL CFile::Open(const char* lpszFileName, UINT nOpenFlags, CFileException* pError)
{
    // Reusing an open object closes the old file first, and that Close can throw even though Open
    // otherwise returns FALSE.
    if (m_pStream)
        Close();
    if (!lpszFileName || !*lpszFileName) {
        if (pError) {
            pError->m_cause = CFileException::badPath;
            pError->m_lOsError = EINVAL;
            pError->m_strFileName = lpszFileName;
        }
        return FALSE;
    }
    // The low two bits hold the access mode; the remaining bits are flags.
    const UINT access = nOpenFlags & 3;
    const bool create = (nOpenFlags & modeCreate) != 0;
    const bool noTruncate = (nOpenFlags & modeNoTruncate) != 0;
    const char* mode;
    // Creating without modeNoTruncate empties an existing file. Even modeRead gets "w+b" here,
    // because "rb" would not create the file.
    if (create && !noTruncate)
        mode = access == modeRead ? "w+b" : (access == modeWrite ? "wb" : "w+b");
    else if (create && noTruncate) {
        // Open for update, creating the file when it is missing.
        FILE* probe = tv::OpenFile(lpszFileName, "ab");
        // Append mode creates a missing file and leaves existing content alone. A failed probe
        // needs no handling, as the real open below reports its own error.
        if (probe)
            std::fclose(probe);
        mode = access == modeRead ? "rb" : "r+b";
    } else
        mode = access == modeRead ? "rb" : "r+b";
    m_pStream = tv::OpenFile(lpszFileName, mode);
    struct stat st;
    if (m_pStream && ::fstat(fileno(m_pStream), &st) != 0) {
        std::fclose(m_pStream);
        m_pStream = nullptr;
    }
    if (!m_pStream) {
        if (pError) {
            pError->m_lOsError = errno;
            pError->m_cause = CFileException::OsErrorToException(errno);
            pError->m_strFileName = lpszFileName;
        }
        return FALSE;
    }
    // On POSIX systems a directory can be opened for reading and would fail only at the first
    // read, so it is turned down here.
    if (S_ISDIR(st.st_mode)) {
        std::fclose(m_pStream);
        m_pStream = nullptr;
        m_fd = -1;
        if (pError) {
            pError->m_lOsError = EISDIR;
            pError->m_cause = CFileException::accessDenied;
            pError->m_strFileName = lpszFileName;
        }
        return FALSE;
    }
    // The descriptor belongs to the stream: fclose closes it, so m_fd must never be closed
    // separately.
    m_fd = fileno(m_pStream);
    m_strFileName = lpszFileName;
    return TRUE;
}

void CFile::Close()
{
    if (!m_pStream)
        return;
    int rc = std::fclose(m_pStream);
    // The stream is gone after fclose even if that failed, so both members are reset before the
    // throw; otherwise the destructor would close it again.
    m_pStream = nullptr;
    m_fd = -1;
    if (rc != 0)
        AfxThrowFileException(CFileException::OsErrorToException(errno), errno, m_strFileName);
}

void CFile::Abort()
{
    // Differs from Close in dropping the fclose result, so it does not throw. Buffered data is
    // still written out.
    if (m_pStream) {
        std::fclose(m_pStream);
        m_pStream = nullptr;
        m_fd = -1;
    }
}

UINT CFile::Read(void* lpBuf, UINT nCount)
{
    if (!m_pStream)
        AfxThrowFileException(CFileException::invalidFile, EBADF, m_strFileName);
    if (nCount == 0)
        return 0;
    size_t n = std::fread(lpBuf, 1, nCount, m_pStream);
    // A short count alone is not an error: with 10 bytes left, a request for 16 returns 10 and the
    // next one returns 0.
    if (n < nCount && std::ferror(m_pStream)) {
        // The stream's error flag stays set until cleared and would make a later short read at the
        // end of the file look like a failure.
        std::clearerr(m_pStream);
        AfxThrowFileException(CFileException::hardIO, EIO, m_strFileName);
    }
    return static_cast<UINT>(n);
}

void CFile::Write(const void* lpBuf, UINT nCount)
{
    if (!m_pStream)
        AfxThrowFileException(CFileException::invalidFile, EBADF, m_strFileName);
    if (nCount == 0)
        return;
    // Success means only that the stream took the data, so a full disk may first show up in Flush
    // or Close. On a stream opened for both directions, stdio requires a Seek between a read and a
    // following write.
    size_t n = std::fwrite(lpBuf, 1, nCount, m_pStream);
    if (n != nCount) {
        int err = errno;
        std::clearerr(m_pStream);
        AfxThrowFileException(err == ENOSPC ? CFileException::diskFull : CFileException::hardIO, err, m_strFileName);
    }
}

ULONGLONG CFile::Seek(LONGLONG lOff, UINT nFrom)
{
    if (!m_pStream)
        AfxThrowFileException(CFileException::invalidFile, EBADF, m_strFileName);
    // Values other than begin and current count from the end: in a 100-byte file, lOff -10 leads
    // to position 90, which is returned.
    int whence = nFrom == begin ? SEEK_SET : (nFrom == current ? SEEK_CUR : SEEK_END);
    if (fseeko(m_pStream, static_cast<off_t>(lOff), whence) != 0)
        AfxThrowFileException(CFileException::badSeek, errno, m_strFileName);
    return static_cast<ULONGLONG>(ftello(m_pStream));
}

ULONGLONG CFile::GetLength() const
{
    if (!m_pStream)
        return 0;
    // fstat sees only what has reached the file, so buffered writes are pushed out first to be
    // counted.
    std::fflush(m_pStream);
    struct stat st;
    if (fstat(m_fd, &st) != 0)
        return 0;
    return static_cast<ULONGLONG>(st.st_size);
}

void CFile::SetLength(ULONGLONG dwNewLen)
{
    if (!m_pStream)
        AfxThrowFileException(CFileException::invalidFile, EBADF, m_strFileName);
    // Pending writes go out before the cut; flushed later, they could make the file grow again.
    // The stream position does not move.
    std::fflush(m_pStream);
    if (ftruncate(m_fd, static_cast<off_t>(dwNewLen)) != 0)
        AfxThrowFileException(CFileException::OsErrorToException(errno), errno, m_strFileName);
}

ULONGLONG CFile::GetPosition() const
{
    if (!m_pStream)
        return 0;
    off_t pos = ftello(m_pStream);
    // Failure also yields 0, so a result of 0 does not prove that the file is at its start.
    return pos < 0 ? 0 : static_cast<ULONGLONG>(pos);
}

void CFile::Flush()
{
    if (m_pStream && std::fflush(m_pStream) != 0)
        AfxThrowFileException(CFileException::OsErrorToException(errno), errno, m_strFileName);
}

CString CFile::GetFileName() const
{
    int slash = m_strFileName.ReverseFind('/');
    return slash < 0 ? m_strFileName : m_strFileName.Mid(slash + 1);
}

CString CFile::GetFileTitle() const
{
    CString name = GetFileName();
    int dot = name.ReverseFind('.');
    // Cuts at the last dot only: "a.tar.gz" becomes "a.tar".
    return dot < 0 ? name : name.Left(dot);
}

void CFile::Remove(const char* lpszFileName)
{
    if (!lpszFileName || std::remove(tv::FileSystemPath(lpszFileName).c_str()) != 0)
        AfxThrowFileException(CFileException::OsErrorToException(errno), errno, lpszFileName);
}

void CFile::Rename(const char* lpszOldName, const char* lpszNewName)
{
    // On POSIX an existing target is replaced. A failure is reported under the old name.
    if (!lpszOldName || !lpszNewName ||
        std::rename(tv::FileSystemPath(lpszOldName).c_str(), tv::FileSystemPath(lpszNewName).c_str()) != 0)
        AfxThrowFileException(CFileException::OsErrorToException(errno), errno, lpszOldName);
}

BOOL CStdioFile::ReadString(CString& rString)
{
    rString.Empty();
    if (!m_pStream)
        return FALSE;
    // One line in one call (a byte at a time costs a locked call per byte);
    // NUL bytes inside it are kept.
    char* buf = nullptr;
    // getline allocates the buffer and may do so even when it fails, so both paths below free it.
    size_t cap = 0;
    const ssize_t n = getline(&buf, &cap, m_pStream);
    if (n <= 0) {
        std::free(buf);
        return FALSE;
    }
    std::string line(buf, static_cast<size_t>(n));
    std::free(buf);
    // n is above 0, so back() is valid here. "ab\r\n" becomes "ab", and a bare "\n" gives an empty
    // string with TRUE, so test the return value, not the string, for the end of the file.
    if (line.back() == '\n')
        line.pop_back();
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    rString = CString(line);
    return TRUE;
}

// Unlike the CString overload this keeps the line end. At most nMax - 1 characters are read, so a
// longer line arrives over several calls.
char* CStdioFile::ReadString(char* lpsz, UINT nMax)
{
    if (!m_pStream || !lpsz || nMax == 0)
        return nullptr;
    if (!std::fgets(lpsz, static_cast<int>(nMax), m_pStream))
        return nullptr;
    // A CR LF line end reads as a single '\n', as a text-mode file would.
    size_t n = std::strlen(lpsz);
    if (n >= 2 && lpsz[n - 2] == '\r' && lpsz[n - 1] == '\n') {
        lpsz[n - 2] = '\n';
        lpsz[n - 1] = '\0';
    }
    return lpsz;
}

void CStdioFile::WriteString(const char* lpsz)
{
    if (!lpsz)
        AfxThrowFileException(CFileException::genericException, EINVAL, m_strFileName);
    // No line end is added; the caller includes it in the text.
    Write(lpsz, static_cast<UINT>(std::strlen(lpsz)));
}

BOOL CFileFind::FindFile(const char* pstrName, DWORD)
{
    Close();
    // The search runs on the file system's names (UTF-8); the names found
    // come back as narrow text.
    std::string pattern = (pstrName && *pstrName) ? tv::FileSystemPath(pstrName) : std::string("*");
    std::string dir, leaf;
    size_t slash = pattern.find_last_of('/');
    if (slash == std::string::npos) {
        dir = ".";
        leaf = pattern;
        m_root.clear();
    } else {
        dir = slash == 0 ? "/" : pattern.substr(0, slash);
        leaf = pattern.substr(slash + 1);
        m_root = tv::FromFileSystemPath(pattern.substr(0, slash + 1).c_str()).GetString();
    }
    // To fnmatch "*.*" demands a dot, whereas in Windows usage it means every file, including
    // names without one.
    if (leaf == "*.*")
        leaf = "*";
    // Without a wildcard a single stat decides, so case matters here as the file system dictates,
    // while the pattern search below ignores it.
    if (leaf.find_first_of("*?") == std::string::npos) {
        struct stat st;
        if (stat(pattern.c_str(), &st) != 0)
            return FALSE;
        m_names.push_back(tv::FromFileSystemPath(leaf.c_str()).GetString());
        return TRUE;
    }
    DIR* d = opendir(dir.c_str());
    if (!d)
        return FALSE;
    while (dirent* e = readdir(d)) {
        // Without FNM_PERIOD a "*" also matches names with a leading dot, including "." and "..";
        // callers filter those two with IsDots.
        if (fnmatch(leaf.c_str(), e->d_name, FNM_CASEFOLD) == 0)
            m_names.emplace_back(tv::FromFileSystemPath(e->d_name).GetString());
    }
    closedir(d);
    // readdir promises no order, so sorting makes the sequence repeatable.
    std::sort(m_names.begin(), m_names.end());
    return m_names.empty() ? FALSE : TRUE;
}

// Must be called once after FindFile before the getters return anything. The result tells whether
// more entries follow, not whether this one is valid: with two names the first call returns TRUE,
// and the second returns FALSE with the second name current. A loop must therefore handle the
// entry before testing the result.
BOOL CFileFind::FindNextFile()
{
    if (m_next >= m_names.size())
        return FALSE;
    m_current = static_cast<long>(m_next++);
    return m_next < m_names.size() ? TRUE : FALSE;
}

void CFileFind::Close()
{
    m_root.clear();
    m_names.clear();
    m_next = 0;
    // -1 means no current entry; the getters check for it before indexing m_names.
    m_current = -1;
}

CString CFileFind::GetFileName() const
{
    if (m_current < 0)
        return CString();
    return CString(m_names[static_cast<size_t>(m_current)]);
}

CString CFileFind::GetFilePath() const
{
    if (m_current < 0)
        return CString();
    // m_root already ends in a slash, or is empty for a pattern without a directory, so plain
    // joining is enough.
    return CString(m_root + m_names[static_cast<size_t>(m_current)]);
}

CString CFileFind::GetFileTitle() const
{
    CString name = GetFileName();
    int dot = name.ReverseFind('.');
    // A dot at index 0 does not start an extension, so ".profile" stays whole.
    return dot <= 0 ? name : name.Left(dot);
}

ULONGLONG CFileFind::GetLength() const
{
    struct stat st;
    // Read at the time of the call, not during the search, so a file deleted since then gives 0.
    // stat follows symbolic links.
    if (m_current < 0 || stat(tv::FileSystemPath(GetFilePath()).c_str(), &st) != 0)
        return 0;
    return static_cast<ULONGLONG>(st.st_size);
}

BOOL CFileFind::IsDirectory() const
{
    struct stat st;
    return (m_current >= 0 && stat(tv::FileSystemPath(GetFilePath()).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
               ? TRUE
               : FALSE;
}

BOOL CFileFind::IsReadOnly() const
{
    // Asks whether this process may write, rather than reading a file attribute; any failure of
    // access counts as read-only.
    return (m_current >= 0 && access(tv::FileSystemPath(GetFilePath()).c_str(), W_OK) != 0) ? TRUE : FALSE;
}

BOOL CFileFind::IsDots() const
{
    CString n = GetFileName();
    return (n == "." || n == "..") ? TRUE : FALSE;
}
