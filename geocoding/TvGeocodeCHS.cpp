#include "geocoding/TvGeocodeCHS.h"

#include "geocoding/TvChineseUtil.h"

#include <cstdio>
#include <memory>

CTvGeocodeCHS::CTvGeocodeCHS() = default;

CTvGeocodeCHS::~CTvGeocodeCHS() = default;

int CTvGeocodeCHS::WholeSearch(const char* pszFile, int /*nFlag*/)
{
    if (!pszFile)
        return 0;
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(pszFile, "rb"), &std::fclose);
    if (!f)
        return 0;
    // Line by line, so that a large file is not held whole; a line is read
    // to its end however long it is.
    std::string line;
    char buf[4096];
    bool more = true;
    while (more) {
        line.clear();
        more = false;
        while (std::fgets(buf, sizeof buf, f.get())) {
            line += buf;
            if (!line.empty() && line.back() == '\n') {
                more = true;
                break;
            }
        }
        if (std::ferror(f.get()))
            return 0;
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.size() < 2)
            continue;
        m_MMWordSeg.SegmentSentenceMM(CString(line));
    }
    return 1;
}
