// Lossless compression into and out of caller buffers.
//
// The compressed form is a zlib stream (RFC 1950: a two-byte header, deflate
// data, and an Adler-32 check of the uncompressed bytes), so a damaged or
// truncated stream is detected when it is unzipped.
//
// Both calls take the capacity of the output buffer in dstLen and leave the
// number of bytes written there. They fail (FALSE, dstLen 0) when the output
// does not fit, when the input is not a complete stream, or on a bad
// argument; they never write past dstLen bytes nor read past len bytes.
#pragma once

#include "afx/WinTypes.h"

class CTvZip {
public:
    // Compresses len bytes of src at level 0 (stored) to 9 (smallest);
    // -1 picks the library's default level.
    static BOOL Zip(const unsigned char* src, unsigned long len, unsigned char* dst, unsigned long& dstLen,
                    int level);

    // Restores the bytes of one complete stream of exactly len bytes.
    static BOOL UnZip(const unsigned char* src, unsigned long len, unsigned char* dst, unsigned long& dstLen);

    // The largest stream Zip can produce for len input bytes: a buffer of
    // this size never makes Zip fail for lack of room.
    static unsigned long ZipBound(unsigned long len);
};
