#include "geocoding/TvGeocodeCHS.h"

#include "afx/TextUtf8.h"
#include "geocoding/TvChineseUtil.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/types.h>
#include <memory>

CTvGeocodeCHS::CTvGeocodeCHS() = default;

CTvGeocodeCHS::~CTvGeocodeCHS() = default;

int CTvGeocodeCHS::WholeSearch(const char* pszFile, int /*nFlag*/)
{
    if (!pszFile)
        return 0;
    std::unique_ptr<FILE, int (*)(FILE*)> f(tv::OpenFile(pszFile, "rb"), &std::fclose);
    if (!f)
        return 0;
    // Line by line, so that a large file is not held whole; a line is read
    // to its end however long it is (and whatever bytes it holds).
    char* buf = nullptr;
    size_t cap = 0;
    ssize_t got;
    while ((got = getline(&buf, &cap, f.get())) >= 0) {
        size_t n = static_cast<size_t>(got);
        if (n > 0 && buf[n - 1] == '\n')
            --n;
        if (n > 0 && buf[n - 1] == '\r')
            --n;
        if (n < 2)
            continue;
        m_MMWordSeg.SegmentSentenceMM(CString(std::string(buf, n)));
    }
    std::free(buf);
    if (std::ferror(f.get()))
        return 0;
    return 1;
}
