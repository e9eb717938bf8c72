// The metadata tag-mapping file: lines of "|"-separated pairs, read forward
// and backward.
#include "FuzzSupport.h"

#include "datamodel/TvMetadata.h"

#include <cstdio>
#include <string>
#include <unistd.h>

namespace tvtest {
class MetadataAccess {
public:
    static void Mapping(CTvMetadata& m, CString path, int bForward) { m.FilledMaping(path, bForward); }
};
}  // namespace tvtest

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Made on the first call only; later inputs reuse the same path. mkstemp replaces the X's in
    // place, so name must be a writable array.
    static std::string path = [] {
        char name[] = "/tmp/tvfuzz-map-XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0)
            close(fd);
        return std::string(name);
    }();
    tvfuzz::Input in(data, size);
    // Only the lowest bit counts: a first byte of 3 gives 1, 2 gives 0.
    const int bForward = in.Byte() & 1;
    const std::string text = in.Rest();
    // "wb" empties the file first, so a short input keeps no tail of a longer earlier one.
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    CTvMetadata m;
    tvtest::MetadataAccess::Mapping(m, path.c_str(), bForward);
    // Every entry is a pair of non-empty fields.
    POSITION pos = m.m_mapping.GetStartPosition();
    while (pos) {
        CString key, value;
        // Advances pos, which turns null after the last pair and ends the loop.
        m.m_mapping.GetNextAssoc(pos, key, value);
        tvfuzz::Check(!key.IsEmpty() && !value.IsEmpty());
    }
    return 0;
}
