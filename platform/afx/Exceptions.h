// MFC-style exceptions. They are thrown as heap pointers and caught as
// pointers; the catcher calls Delete(). TRY/CATCH map onto C++ try/catch.
#pragma once

#include "afx/AfxString.h"
#include "afx/Object.h"

#include <cstdint>

typedef int32_t SCODE;
typedef int32_t HRESULT;

#define S_OK 0
#define S_FALSE 1
// The cast to a signed 32-bit type makes codes with the top bit set negative, which is what
// SUCCEEDED and FAILED test. S_FALSE is 1 and so counts as success.
#define E_FAIL static_cast<HRESULT>(0x80004005u)
#define E_OUTOFMEMORY static_cast<HRESULT>(0x8007000Eu)
#define E_INVALIDARG static_cast<HRESULT>(0x80070057u)
#define DISP_E_TYPEMISMATCH static_cast<HRESULT>(0x80020005u)
#define DISP_E_OVERFLOW static_cast<HRESULT>(0x8002000Au)
#define DISP_E_BADVARTYPE static_cast<HRESULT>(0x80020008u)
#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)

class CException : public CObject {
    DECLARE_DYNAMIC(CException)
public:
    CException() = default;
    // Frees a heap exception after it was caught.
    void Delete() { delete this; }
    // A short description of the failure; FALSE when there is none.
    virtual BOOL GetErrorMessage(char* lpszError, UINT nMaxError, UINT* pnHelpContext = nullptr) const;
    // Supplies the text for GetErrorMessage; a derived class without an override reports just
    // "exception".
    virtual CString Describe() const { return CString("exception"); }
};

class CMemoryException : public CException {
    DECLARE_DYNAMIC(CMemoryException)
public:
    CString Describe() const override { return CString("out of memory"); }
};

class CNotSupportedException : public CException {
    DECLARE_DYNAMIC(CNotSupportedException)
public:
    CString Describe() const override { return CString("not supported"); }
};

class CUserException : public CException {
    DECLARE_DYNAMIC(CUserException)
public:
    CString Describe() const override { return CString("cancelled"); }
};

class CFileException : public CException {
    DECLARE_DYNAMIC(CFileException)
public:
    // Describe prints the cause as a number, so inserting or reordering entries changes messages
    // as well as values: diskFull prints as 13. OsErrorToException yields only some of these;
    // sharingViolation and endOfFile, for example, must be passed in by the thrower.
    enum {
        none,
        genericException,
        fileNotFound,
        badPath,
        tooManyOpenFiles,
        accessDenied,
        invalidFile,
        removeCurrentDir,
        directoryFull,
        badSeek,
        hardIO,
        sharingViolation,
        lockViolation,
        diskFull,
        endOfFile
    };
    explicit CFileException(int cause = none, LONG lOsError = -1, const char* lpszFileName = nullptr)
        : m_cause(cause), m_lOsError(lOsError), m_strFileName(lpszFileName) {}
    // The cause that an errno value stands for.
    static int OsErrorToException(LONG lOsError);
    CString Describe() const override;

    int m_cause;
    LONG m_lOsError;
    CString m_strFileName;
};

class CArchiveException : public CException {
    DECLARE_DYNAMIC(CArchiveException)
public:
    // Numbered separately from CFileException: endOfFile is 3 here but 14 there, so compare a
    // cause only with the enum of its own class.
    enum { none, genericException, readOnly, endOfFile, writeOnly, badIndex, badClass, badSchema };
    explicit CArchiveException(int cause = none, const char* lpszArchiveName = nullptr)
        : m_cause(cause), m_strFileName(lpszArchiveName) {}
    // The text leaves out the cause and the name, so a handler must read m_cause to tell archive
    // failures apart.
    CString Describe() const override { return CString("archive error"); }
    int m_cause;
    CString m_strFileName;
};

class COleException : public CException {
    DECLARE_DYNAMIC(COleException)
public:
    explicit COleException(SCODE sc = E_FAIL) : m_sc(sc) {}
    CString Describe() const override;
    SCODE m_sc;
};

// [[noreturn]] lets a value-returning function end in one of these calls without a return
// statement.
[[noreturn]] void AfxThrowMemoryException();
[[noreturn]] void AfxThrowNotSupportedException();
[[noreturn]] void AfxThrowUserException();
[[noreturn]] void AfxThrowFileException(int cause, LONG lOsError = -1, const char* lpszFileName = nullptr);
[[noreturn]] void AfxThrowArchiveException(int cause, const char* lpszArchiveName = nullptr);
[[noreturn]] void AfxThrowOleException(SCODE sc);

#define TRY try
// Handlers are tried in order and a base class pointer also matches derived objects, so the
// derived class must come first.
#define CATCH(class_name, e) catch (class_name * e)
#define AND_CATCH(class_name, e) catch (class_name * e)
#define END_CATCH
// Matches pointers to CException and its subclasses only; a std::bad_alloc, for instance, passes
// through.
#define CATCH_ALL(e) catch (CException * e)
#define AND_CATCH_ALL(e) catch (CException * e)
#define END_CATCH_ALL
#define THROW(e) throw e
// Rethrows the pointer being handled, so it must not have been deleted first; valid only while a
// handler is active.
#define THROW_LAST() throw
