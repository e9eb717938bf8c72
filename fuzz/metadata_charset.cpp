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

namespace {

// The file the input is written to, the program's own; removed as the
// program ends.
struct InputFile {
    std::string path;
    InputFile()
    {
        char name[] = "/tmp/tvfuzz-cs-XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0) {
            close(fd);
            path = name;
        }
    }
    ~InputFile()
    {
        if (!path.empty())
            std::remove(path.c_str());
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const InputFile input;
    const std::string& path = input.path;
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    CTvMetadata m;
    const int n = tvtest::MetadataAccess::Charset(m, path.c_str());
    tvfuzz::Check(n == 0 || n == 134 || n == 65536 || n == 65537);
    return 0;
}
