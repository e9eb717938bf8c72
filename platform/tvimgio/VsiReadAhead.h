// Reads of a descriptor at positions of a GDAL handle's own, for the file
// handlers through which GDAL reads the library's files (linked images,
// checked files). Private to tvimgio.
#pragma once

#include <cpl_vsi.h>

#include <cstddef>
#include <vector>

namespace tv {

// Reads up to n bytes at offset at; the bytes read (fewer at the end of the
// file or on an error).
size_t ReadAt(int fd, char* p, size_t n, vsi_l_offset at);

// The bytes a handle read ahead of its reads, [m_at, m_at + m_len): reads
// smaller than its size are served from it (some drivers read a few bytes
// at a time: the GIF driver a block of at most 255 bytes after its length
// byte), so that they cost no call to the system each.
class ReadAhead {
public:
    explicit ReadAhead(size_t nSize) : m_nSize(nSize) {}
    // Reads nWant bytes at pos into p through the read-ahead; the bytes read
    // (fewer at the end of the file or on an error), pos moved past them.
    size_t Read(int fd, vsi_l_offset& pos, char* p, size_t nWant);
    // What was read ahead no longer stands (the file was written).
    void Forget() { m_len = 0; }

private:
    size_t m_nSize;
    std::vector<char> m_bytes;
    vsi_l_offset m_at = 0;
    size_t m_len = 0;
};

// The bytes of nCount items of nSize bytes, as many as a size can count.
inline size_t ItemBytes(size_t nSize, size_t nCount)
{
    return nSize == 0 ? 0 : nCount > static_cast<size_t>(-1) / nSize ? static_cast<size_t>(-1) / nSize * nSize
                                                                      : nSize * nCount;
}

}  // namespace tv
