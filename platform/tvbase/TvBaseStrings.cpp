/*
 * Serves the base library's message texts by numeric id and offers its table to the module
 * registry. A load hook registers a resource record that carries the lookup function, and an
 * unload hook withdraws it. The lookup can also be called directly, and the record's address
 * doubles as the module handle.
 */
#include "tvbase/TvBaseStrings.h"

#include "afx/Module.h"

namespace {

struct Entry {
    unsigned int id;
    const char* text;
};

const Entry kTable[] = {
    {IDS_TVBASE_UNIT_METRE, "米"},
    {IDS_TVBASE_UNIT_KILOMETRE, "千米"},
    {IDS_TVBASE_LINKFILE_MISSING, "外挂影像文件不存在: %s"},
    {IDS_TVBASE_CACHE_OVER_BUDGET, "影像块缓存无法降到内存限额以内"},
    {IDS_TVBASE_LINKFILE_UNREADABLE, "无法读取外挂影像文件: %s"},
    {IDS_TVBASE_IMAGEFILE_REFUSED, "影像文件无法追加: %s"},
    {IDS_TVBASE_WORKBOOK_REFUSED, "无法导出到工作簿: %s"},
    {IDS_TVBASE_FILE_IN_USE, "无法打开文件: %s"},
};

const TvModuleResources kBaseResources = {"tvbase", &tv::FindBaseString};
AFX_EXTENSION_MODULE g_tvbaseDLL;

__attribute__((constructor)) void OnLoad()
{
    if (AfxInitExtensionModule(g_tvbaseDLL, &kBaseResources))
        new CDynLinkLibrary(g_tvbaseDLL);
}

__attribute__((destructor)) void OnUnload() { AfxTermExtensionModule(g_tvbaseDLL); }

}  // namespace

namespace tv {

const char* FindBaseString(unsigned int id)
{
    // The first entry with the id wins; an id without an entry yields nullptr, not an empty text.
    for (const Entry& e : kTable)
        if (e.id == id)
            return e.text;
    return nullptr;
}

HMODULE BaseModuleHandle() { return &kBaseResources; }

}  // namespace tv
