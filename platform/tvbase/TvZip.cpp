#include "tvbase/TvZip.h"

#include <zlib.h>

BOOL CTvZip::Zip(const unsigned char* src, unsigned long len, unsigned char* dst, unsigned long& dstLen,
                 int level)
{
    unsigned long capacity = dstLen;
    dstLen = 0;
    if ((src == nullptr && len > 0) || dst == nullptr || level < Z_DEFAULT_COMPRESSION || level > Z_BEST_COMPRESSION)
        return FALSE;
    static const unsigned char kEmpty = 0;
    uLongf out = capacity;
    if (compress2(dst, &out, src ? src : &kEmpty, len, level) != Z_OK)
        return FALSE;
    dstLen = out;
    return TRUE;
}

BOOL CTvZip::UnZip(const unsigned char* src, unsigned long len, unsigned char* dst, unsigned long& dstLen)
{
    unsigned long capacity = dstLen;
    dstLen = 0;
    if (src == nullptr || len == 0 || (dst == nullptr && capacity > 0))
        return FALSE;
    // zlib wants somewhere to write even when the stream holds no bytes.
    unsigned char spare = 0;
    uLongf out = capacity;
    uLong in = len;
    if (uncompress2(dst ? dst : &spare, &out, src, &in) != Z_OK)
        return FALSE;
    // Bytes after the end of the stream mean the length handed in is not
    // that of the stream: refuse rather than guess.
    if (in != len)
        return FALSE;
    dstLen = out;
    return TRUE;
}

unsigned long CTvZip::ZipBound(unsigned long len)
{
    return compressBound(len);
}
