// Typed reads from a byte array, in an order the input chooses: every read
// stays within the array and a failed read leaves the position.
#include "FuzzSupport.h"

#include "tvbase/TvByteArray.h"

#include <cstring>

// The first byte, modulo 64, says how many of the next bytes form a script of operations; what
// remains fills the array. Each script byte picks a read by its remainder modulo 9, and all reads
// share one position.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tvfuzz::Input in(data, size);
    const std::string ops = in.Take(in.Byte() % 64);
    const std::string rest = in.Rest();
    CTvByteArrayEx ar;
    ar.SetSize(static_cast<int>(rest.size()));
    if (!rest.empty())
        std::memcpy(ar.GetData(), rest.data(), rest.size());
    int pos = 0;
    for (char op : ops) {
        const int before = pos;
        BOOL ok = FALSE;
        switch (static_cast<uint8_t>(op) % 9) {
        case 0: { long v; ok = ar.GetLongAt(pos, v); break; }
        case 1: { CString s; ok = ar.GetStringAt(pos, s); break; }
        case 2: { BYTE v; ok = ar.GetByteAt(pos, v); break; }
        case 3: { int32_t v; ok = ar.GetInt32At(pos, v); break; }
        case 4: { uint32_t v; ok = ar.GetUInt32At(pos, v); break; }
        case 5: { int64_t v; ok = ar.GetInt64At(pos, v); break; }
        case 6: { double v; ok = ar.GetDoubleAt(pos, v); break; }
        case 7: {
            // The high four bits give the length, so at most 15 * 4 = 60 bytes reach the buffer:
            // 250 asks for 60, 7 for none.
            char buf[64];
            ok = ar.GetBytesAt(pos, buf, (static_cast<uint8_t>(op) >> 4) * 4);
            break;
        }
        // Jumps anywhere from -120 (byte 8) to 123 (byte 251), so later reads also start before
        // the array or past its end.
        case 8: pos = static_cast<uint8_t>(op) - 128; ok = TRUE; break;
        }
        if (!ok)
            tvfuzz::Check(pos == before);
    }
    return 0;
}
