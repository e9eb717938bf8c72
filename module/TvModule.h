// Library entry and module registration.
//
// When the library is loaded it registers itself on the process's module
// search list, so that its string table is found by id from any module.
// InittvcoreDLL registers it once more, for a client that keeps a module
// state of its own.
#pragma once

#include "afx/Module.h"
#include "afx/WinTypes.h"

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

// The entry the loader calls. Process attach initialises the extension
// module and adds the first registration (answering 0 when the
// initialisation fails); process detach terminates the module; every other
// reason does nothing. Answers 1 otherwise.
extern "C" int DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID lpReserved);

// Adds one registration of the library and answers it (null when it cannot
// be made). The registration is the module's; it is removed when the module
// is terminated.
extern "C" CDynLinkLibrary* InittvcoreDLL();

namespace tv {
// The module handle (resource record) of this library.
HMODULE CoreModuleHandle();
}  // namespace tv
