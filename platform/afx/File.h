// Files: CFile (binary), CStdioFile (lines of text) and CFileFind.
#pragma once

#include "afx/AfxString.h"
#include "afx/Exceptions.h"
#include "afx/Object.h"

#include <cstdio>
#include <string>
#include <vector>

class CFile : public CObject {
    DECLARE_DYNAMIC(CFile)
public:
    enum OpenFlags {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        shareCompat = 0x0000,
        shareExclusive = 0x0010,
        shareDenyWrite = 0x0020,
        shareDenyRead = 0x0030,
        shareDenyNone = 0x0040,
        modeNoInherit = 0x0080,
        modeCreate = 0x1000,
        modeNoTruncate = 0x2000,
        typeText = 0x4000,
        typeBinary = static_cast<int>(0x8000)
    };
    enum SeekPosition { begin = 0x0, current = 0x1, end = 0x2 };

    CFile() = default;
    // Opens the file or throws a CFileException.
    CFile(const char* lpszFileName, UINT nOpenFlags);
    ~CFile() override;

    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // FALSE on failure; the exception record, when given, says why.
    virtual BOOL Open(const char* lpszFileName, UINT nOpenFlags, CFileException* pError = nullptr);
    virtual void Close();
    void Abort();

    // Bytes read (0 at the end); throws on a read error.
    virtual UINT Read(void* lpBuf, UINT nCount);
    // Throws on a write error, including a short write.
    virtual void Write(const void* lpBuf, UINT nCount);
    virtual ULONGLONG Seek(LONGLONG lOff, UINT nFrom);
    void SeekToBegin() { Seek(0, begin); }
    ULONGLONG SeekToEnd() { return Seek(0, end); }
    virtual ULONGLONG GetLength() const;
    virtual void SetLength(ULONGLONG dwNewLen);
    virtual ULONGLONG GetPosition() const;
    virtual void Flush();

    BOOL IsOpen() const { return m_pStream != nullptr; }
    CString GetFileName() const;
    CString GetFileTitle() const;
    CString GetFilePath() const { return m_strFileName; }

    static void Remove(const char* lpszFileName);
    static void Rename(const char* lpszOldName, const char* lpszNewName);

protected:
    FILE* m_pStream = nullptr;
    // The descriptor the stream reads and writes through (for its size).
    int m_fd = -1;
    CString m_strFileName;
};

class CStdioFile : public CFile {
    DECLARE_DYNAMIC(CStdioFile)
public:
    CStdioFile() = default;
    CStdioFile(const char* lpszFileName, UINT nOpenFlags) : CFile(lpszFileName, nOpenFlags) {}

    // Reads the next line without its line end (LF or CR LF); FALSE at the
    // end of the file.
    virtual BOOL ReadString(CString& rString);
    // Reads up to nMax - 1 bytes of the next line, keeping its '\n'; null at
    // the end of the file.
    virtual char* ReadString(char* lpsz, UINT nMax);
    virtual void WriteString(const char* lpsz);
};

class CFileFind : public CObject {
    DECLARE_DYNAMIC(CFileFind)
public:
    CFileFind() = default;
    ~CFileFind() override = default;

    // Starts a search: a path, optionally with '*' and '?' in its last part
    // (matched without regard to case); "*.*" matches every name. Null or an
    // empty pattern searches the working folder.
    BOOL FindFile(const char* pstrName = nullptr, DWORD dwUnused = 0);
    // Moves to the next match; FALSE when the match it moves to is the last.
    BOOL FindNextFile();
    void Close();

    CString GetFileName() const;
    CString GetFilePath() const;
    CString GetFileTitle() const;
    CString GetRoot() const { return CString(m_root); }
    ULONGLONG GetLength() const;
    BOOL IsDirectory() const;
    BOOL IsReadOnly() const;
    BOOL IsDots() const;

private:
    std::string m_root;
    std::vector<std::string> m_names;
    size_t m_next = 0;
    long m_current = -1;
};
