// The charset a metadata file declares: always one of the four answers.
#include "FuzzSupport.h"

#include "datamodel/TvMetadata.h"

#include <cstdio>
#include <string>
#include <unistd.h>

namespace tvtest {
class MetadataAccess {
public:
    static int Charset(CTvMetadata& m, CString path) { return m.GetFileCharset(path); }
};
}  // namespace tvtest

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static std::string path = [] {
        char name[] = "/tmp/tvfuzz-cs-XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0)
            close(fd);
        return std::string(name);
    }();
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    CTvMetadata m;
    const int n = tvtest::MetadataAccess::Charset(m, path.c_str());
    tvfuzz::Check(n == 0 || n == 134 || n == 65536 || n == 65537);
    return 0;
}
