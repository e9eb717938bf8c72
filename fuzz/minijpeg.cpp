// The mini-JPEG decoder: header, then the block into a buffer of the size
// the header gives (or a smaller one the input chooses).
#include "FuzzSupport.h"

#include "tvbase/MiniJpeg.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tvfuzz::Input in(data, size);
    const uint8_t shrink = in.Byte();
    const std::string bytes = in.Rest();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
    CMiniJpegDecoder dec;
    int rows = 0, cols = 0, header = 0;
    if (!dec.GetImageInfo(p, static_cast<int>(bytes.size()), rows, cols, header))
        return 0;
    tvfuzz::Check(header >= 0 && static_cast<size_t>(header) <= bytes.size());
    const long long need = static_cast<long long>(rows) * cols * 3;
    if (rows <= 0 || cols <= 0 || need > (1 << 22))
        return 0;
    const int room = static_cast<int>(need) - (shrink < 16 ? shrink : 0);
    std::vector<unsigned char> out(static_cast<size_t>(room > 0 ? room : 1));
    dec.DecompressImage(p + header, static_cast<int>(bytes.size()) - header, out.data(), room);
    return 0;
}
