// CTvTextCodec: conversions between the charsets the library names.
#include "FuzzSupport.h"

#include "tvimgio/TvTextCodec.h"

// Takes the first two input bytes as indexes into the charset table, target before source, and
// converts the remaining bytes, first into a second string and then in place. The remainder of the
// division keeps both indexes inside the table.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const long kCharsets[] = {134, 0, 1, 2, 128, 129, 136, 161, 162, 177, 178, 186, 204, 222, 238, 65536, 65537};
    const int n = static_cast<int>(sizeof kCharsets / sizeof kCharsets[0]);
    tvfuzz::Input in(data, size);
    const CString to = CTvTextCodec::GetCharsetName(kCharsets[in.Byte() % n]);
    const CString from = CTvTextCodec::GetCharsetName(kCharsets[in.Byte() % n]);
    const std::string bytes = in.Rest();
    CTvTextCodec codec;
    // Stops at the first zero byte of the input.
    CString text(bytes.c_str());
    codec.Convert(text);  // not open: left as it was
    if (!codec.Open(to.GetString(), from.GetString()))
        return 0;
    CString out;
    codec.Convert(text, out);
    codec.Convert(text);
    CTvTextCodec::GetCharsetByName(bytes.c_str());
    return 0;
}
