#include "afx/Module.h"

#include "afx/ForkedChild.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

// The file names of the libraries that carry string tables, separated by
// ':' (set by the build): each registers its table when it is loaded.
#ifndef TV_RESOURCE_LIBRARIES
#define TV_RESOURCE_LIBRARIES ""
#endif

namespace {

// The search list, newest registration last in the vector (searched from the
// back). A function-local static keeps it alive for registrations made from
// other libraries' load-time code.
struct Registry {
    // (Held across fork(): see afx/ForkedChild.h.)
    std::mutex& lock = tv::ForkHeldLock(tv::ForkLock::StringTables);
    std::vector<CDynLinkLibrary*> libs;
};

Registry& TheRegistry()
{
    // Never destroyed: unload order is unknown.
    static Registry* r = new Registry;
    return *r;
}

// A program that calls nothing in a library carrying texts may not load it at
// all: the linker drops a shared library that nothing refers to (--as-needed)
// and then its table never registers. So the first lookup of a text loads
// every library that carries texts, from the folder this library was loaded
// from (where the build and the installation put them all). A library that is
// loaded already is not loaded (nor registered) again.
void LoadResourceLibraries()
{
    static std::once_flag once;
    std::call_once(once, [] {
        std::string dir;
        Dl_info info;
        if (dladdr(reinterpret_cast<void*>(&AfxFindString), &info) && info.dli_fname) {
            dir = info.dli_fname;
            const size_t slash = dir.rfind('/');
            dir = slash == std::string::npos ? std::string() : dir.substr(0, slash + 1);
        }
        const std::string names = TV_RESOURCE_LIBRARIES;
        size_t from = 0;
        while (from < names.size()) {
            size_t to = names.find(':', from);
            if (to == std::string::npos)
                to = names.size();
            const std::string name = names.substr(from, to - from);
            from = to + 1;
            if (name.empty())
                continue;
            // Beside this library first, then wherever the loader finds it.
            if (dir.empty() || !dlopen((dir + name).c_str(), RTLD_NOW | RTLD_GLOBAL))
                dlopen(name.c_str(), RTLD_NOW | RTLD_GLOBAL);
        }
    });
}

}  // namespace

BOOL AfxInitExtensionModule(AFX_EXTENSION_MODULE& state, HMODULE hModule)
{
    if (!hModule)
        return FALSE;
    state.hModule = hModule;
    state.hResource = hModule;
    state.bInitialized = TRUE;
    return TRUE;
}

void AfxTermExtensionModule(AFX_EXTENSION_MODULE& state, BOOL)
{
    if (!state.bInitialized)
        return;
    std::vector<CDynLinkLibrary*> mine;
    {
        Registry& r = TheRegistry();
        std::lock_guard<std::mutex> g(r.lock);
        for (CDynLinkLibrary* lib : r.libs)
            if (lib->m_hModule == state.hModule)
                mine.push_back(lib);
    }
    for (CDynLinkLibrary* lib : mine)
        delete lib;
    state.bInitialized = FALSE;
}

CDynLinkLibrary::CDynLinkLibrary(AFX_EXTENSION_MODULE& state, BOOL bSystem)
    : CDynLinkLibrary(state.hModule, state.hResource)
{
    m_bSystem = bSystem;
}

CDynLinkLibrary::CDynLinkLibrary(HINSTANCE hModule, HINSTANCE hResource)
    : m_hModule(hModule), m_hResource(hResource), m_bSystem(FALSE)
{
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> g(r.lock);
    r.libs.push_back(this);
}

CDynLinkLibrary::~CDynLinkLibrary()
{
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> g(r.lock);
    auto it = std::find(r.libs.begin(), r.libs.end(), this);
    if (it != r.libs.end())
        r.libs.erase(it);
}

const char* AfxFindString(UINT nID)
{
    LoadResourceLibraries();  // before the lock: a loaded library registers itself
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> g(r.lock);
    for (auto it = r.libs.rbegin(); it != r.libs.rend(); ++it) {
        HMODULE res = (*it)->m_hResource;
        if (res && res->findString) {
            if (const char* text = res->findString(nID))
                return text;
        }
    }
    return nullptr;
}

int AfxLoadString(UINT nID, char* lpszBuf, UINT nMaxBuf)
{
    if (!lpszBuf || nMaxBuf == 0)
        return 0;
    const char* text = AfxFindString(nID);
    if (!text) {
        lpszBuf[0] = '\0';
        return 0;
    }
    size_t n = std::min<size_t>(std::strlen(text), nMaxBuf - 1);
    std::memcpy(lpszBuf, text, n);
    lpszBuf[n] = '\0';
    return static_cast<int>(n);
}

int TvGetModuleRegistrationCount(HMODULE hModule)
{
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> g(r.lock);
    return static_cast<int>(std::count_if(r.libs.begin(), r.libs.end(),
                                          [&](CDynLinkLibrary* lib) { return lib->m_hModule == hModule; }));
}

CWinThread* AfxGetThread() { return nullptr; }
CWnd* AfxGetMainWnd() { return nullptr; }
