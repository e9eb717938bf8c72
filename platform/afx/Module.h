// Extension-module registration and string resources.
//
// A library that carries resources describes them with a TvModuleResources
// record (its name and a string-table lookup); the record's address is the
// library's module handle. Registering the module (CDynLinkLibrary) puts it on
// the process-wide search list, newest first; AfxLoadString and
// CString::LoadString find a text by id in the registered modules only.
// The first lookup loads the project's libraries that carry texts (the core
// library and the base library) when the program has not loaded them, so
// their texts are found whatever the program was linked with.
#pragma once

#include "afx/WinTypes.h"

struct TvModuleResources {
    const char* name;
    // The text of a string-table id, or null when the module has none.
    const char* (*findString)(UINT id);
};

struct AFX_EXTENSION_MODULE {
    BOOL bInitialized = FALSE;
    HMODULE hModule = nullptr;
    HMODULE hResource = nullptr;
};

// Fills the record for the module; FALSE when the handle is null.
BOOL AfxInitExtensionModule(AFX_EXTENSION_MODULE& state, HMODULE hModule);
// Removes every registration made on the record and marks it uninitialised.
void AfxTermExtensionModule(AFX_EXTENSION_MODULE& state, BOOL bAll = FALSE);

// One registration of a module on the search list. It links itself in when
// constructed and out when destroyed; AfxTermExtensionModule deletes the ones
// left for its module.
class CDynLinkLibrary {
public:
    explicit CDynLinkLibrary(AFX_EXTENSION_MODULE& state, BOOL bSystem = FALSE);
    CDynLinkLibrary(HINSTANCE hModule, HINSTANCE hResource);
    virtual ~CDynLinkLibrary();

    CDynLinkLibrary(const CDynLinkLibrary&) = delete;
    CDynLinkLibrary& operator=(const CDynLinkLibrary&) = delete;

    HMODULE m_hModule;
    HMODULE m_hResource;
    BOOL m_bSystem;
};

// The text of a string-table id from the registered modules, newest
// registration first; null when no registered module has it.
const char* AfxFindString(UINT nID);
// Copies the text into the buffer (cut to nMaxBuf - 1 bytes); answers its
// length, 0 when the id is unknown.
int AfxLoadString(UINT nID, char* lpszBuf, UINT nMaxBuf = 256);

// Number of registrations of a module on the search list.
int TvGetModuleRegistrationCount(HMODULE hModule);

// The current MFC thread and its main window: a library process has none.
class CWnd;
class CWinThread {
public:
    CWnd* m_pMainWnd = nullptr;
};
CWinThread* AfxGetThread();
CWnd* AfxGetMainWnd();
