#include "module/TvModule.h"

#include "module/StringTable.h"

#include <new>

namespace {

const TvModuleResources kCoreResources = {"tvcore", &tv::FindCoreString};

AFX_EXTENSION_MODULE g_tvcoreDLL;

}  // namespace

HMODULE tv::CoreModuleHandle() { return &kCoreResources; }

extern "C" int DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID)
{
    if (dwReason == DLL_PROCESS_ATTACH) {
        if (!AfxInitExtensionModule(g_tvcoreDLL, hInstance))
            return 0;
        // The registration links itself into the search list; the module
        // deletes it at termination. Without memory the load still goes on,
        // unregistered.
        new (std::nothrow) CDynLinkLibrary(g_tvcoreDLL);
    } else if (dwReason == DLL_PROCESS_DETACH) {
        AfxTermExtensionModule(g_tvcoreDLL);
    }
    return 1;
}

extern "C" CDynLinkLibrary* InittvcoreDLL()
{
    return new (std::nothrow) CDynLinkLibrary(g_tvcoreDLL);
}

namespace {

// The shared-object load and unload hooks play the loader's part.
__attribute__((constructor)) void OnLoad() { DllMain(tv::CoreModuleHandle(), DLL_PROCESS_ATTACH, nullptr); }
__attribute__((destructor)) void OnUnload() { DllMain(tv::CoreModuleHandle(), DLL_PROCESS_DETACH, nullptr); }

}  // namespace
