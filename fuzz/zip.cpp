// CTvZip::UnZip into buffers of a size the input chooses; what unpacks
// packs and unpacks again to the same bytes.
#include "FuzzSupport.h"

#include "tvbase/TvZip.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tvfuzz::Input in(data, size);
    // Three bytes make a 20-bit capacity, 0 to 1048575, which bounds the output buffer to about a
    // megabyte.
    const unsigned long room = in.Byte() | (in.Byte() << 8) | ((in.Byte() & 0x0F) << 16);
    const std::string packed = in.Rest();
    // The spare byte gives a real buffer even for a capacity of 0; len still carries the true
    // room.
    std::vector<unsigned char> out(room + 1);
    unsigned long len = room;
    if (!CTvZip::UnZip(reinterpret_cast<const unsigned char*>(packed.data()), packed.size(), out.data(), len)) {
        // len goes in as the capacity and comes back as the byte count, so a refusal has to reset
        // it to 0.
        tvfuzz::Check(len == 0);
        return 0;
    }
    tvfuzz::Check(len <= room);
    std::vector<unsigned char> again(CTvZip::ZipBound(len));
    unsigned long packedLen = static_cast<unsigned long>(again.size());
    tvfuzz::Check(CTvZip::Zip(out.data(), len, again.data(), packedLen, -1) != FALSE);
    std::vector<unsigned char> back(len + 1);
    unsigned long backLen = len;
    tvfuzz::Check(CTvZip::UnZip(again.data(), packedLen, back.data(), backLen) != FALSE);
    tvfuzz::Check(backLen == len && std::memcmp(back.data(), out.data(), len) == 0);
    return 0;
}
