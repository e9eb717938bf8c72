/*
 * Serves small positioned reads from a buffer filled in blocks of m_nSize bytes. Read first takes
 * what the buffer holds at pos, then refills it, or fills the caller's memory directly when the
 * rest is at least one block. The descriptor's own offset plays no part, since pread takes the
 * position explicitly.
 */
#include "tvimgio/VsiReadAhead.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

namespace tv {

size_t ReadAt(int fd, char* p, size_t n, vsi_l_offset at)
{
    size_t got = 0;
    while (got < n && at + got <= static_cast<vsi_l_offset>(LLONG_MAX)) {
        const ssize_t r = ::pread(fd, p + got, n - got, static_cast<off_t>(at + got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += static_cast<size_t>(r);
    }
    return got;
}

size_t ReadAhead::Read(int fd, vsi_l_offset& pos, char* p, size_t nWant)
{
    size_t got = 0;
    // Take what was read ahead, read the rest.
    const auto fromAhead = [&]() {
        if (pos < m_at || pos - m_at >= m_len)
            return;
        const size_t off = static_cast<size_t>(pos - m_at);
        const size_t n = std::min(nWant - got, m_len - off);
        std::memcpy(p + got, m_bytes.data() + off, n);
        got += n;
        pos += n;
    };
    fromAhead();
    if (got < nWant && nWant - got < m_nSize) {
        try {
            m_bytes.resize(m_nSize);
            m_at = pos;
            m_len = ReadAt(fd, m_bytes.data(), m_nSize, pos);
            fromAhead();
        } catch (const std::bad_alloc&) {
            // An empty range makes the direct read below take over when the buffer cannot be
            // allocated.
            m_len = 0;
        }
    }
    if (got < nWant) {
        const size_t n = ReadAt(fd, p + got, nWant - got, pos);
        got += n;
        pos += n;
    }
    return got;
}

}  // namespace tv
