/*
 * Reads and writes zip archives through plain file descriptors, with zlib for deflating and for
 * CRC-32. Reading starts at the archive's end: the end record leads to the central directory,
 * whose records become entries with the byte ranges they occupy, and an entry's data is then read,
 * inflated and checked in pieces. For writing, a Deflater packs a part in memory, and a Writer
 * appends such parts, or raw copies of another archive's entries, and remembers each.
 * Writer::Finish makes the directory from what was remembered, so it must come last, and a
 * Deflater must be finished before it is added.
 */
#include "afx/DatabaseZip.h"

#include <zlib.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <functional>
#include <new>

namespace tv {
namespace zip {

namespace {

// Numbers as they read in little-endian order: 0x04034b50 lies in the file as 50 4b 03 04, the
// letters PK and two more bytes.
const uint32_t kLocalSig = 0x04034b50, kCentralSig = 0x02014b50, kEndSig = 0x06054b50;
const uint32_t kEnd64Sig = 0x06064b50, kLocatorSig = 0x07064b50, kDescriptorSig = 0x08074b50;
// The fixed parts only; names, extra fields and comments follow them with lengths of their own.
const size_t kLocalBytes = 30, kCentralBytes = 46, kEndBytes = 22, kLocatorBytes = 20, kEnd64Bytes = 56;
const uint16_t kZip64Extra = 0x0001;
// All ones in a 32-bit field means that the value is in a Zip64 field. A true value of 0xFFFFFFFF
// therefore needs Zip64 too, and the tests below use >=.
const uint64_t k32 = 0xFFFFFFFFu;
// A central directory larger than this is no workbook's.
const uint64_t kMaxDirectory = 256u << 20;

// Goes from the highest byte down, so that each step shifts the earlier ones up: 50 4b read as two
// bytes is 0x4b50. The caller must have checked that nBytes bytes are there.
uint64_t Le(const unsigned char* p, int nBytes)
{
    uint64_t v = 0;
    for (int i = nBytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// Appends the low nBytes bytes, lowest first: 0x1234 in two bytes is 34 12. Higher bits are
// dropped silently, so callers cap or check a value that may not fit.
void Put(std::string& out, uint64_t v, int nBytes)
{
    for (int i = 0; i < nBytes; ++i, v >>= 8)
        out += static_cast<char>(v & 0xFF);
}

// The extra fields without the one of that id.
std::string Without(const std::string& extra, uint16_t id)
{
    std::string out;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(extra.data());
    size_t at = 0;
    // Each field is a 2-byte id, a 2-byte length and the data. A field whose length runs past the
    // end is kept as far as it goes; fewer than 4 bytes left over are dropped.
    while (at + 4 <= extra.size()) {
        const size_t n = static_cast<size_t>(Le(p + at + 2, 2));
        const size_t end = std::min(extra.size(), at + 4 + n);
        if (Le(p + at, 2) != id)
            out.append(extra, at, end - at);
        at = end;
    }
    return out;
}

// The data of the extra field of that id (false when there is none).
bool FindExtra(const std::string& extra, uint16_t id, std::string& data)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(extra.data());
    for (size_t at = 0; at + 4 <= extra.size();) {
        const size_t n = static_cast<size_t>(Le(p + at + 2, 2));
        // A field that runs past the end stops the search as if there were none; data is then left
        // as it was.
        if (at + 4 + n > extra.size())
            return false;
        if (Le(p + at, 2) == id) {
            data.assign(extra, at + 4, n);
            return true;
        }
        at += 4 + n;
    }
    return false;
}

bool Refuse(std::string& strWhy, const char* pszWhy)
{
    strWhy = pszWhy;
    return false;
}

// Finds the end record: the last one whose comment reaches the end of the
// file exactly. Its offset in *pAt.
bool FindEnd(int nFd, uint64_t nSize, std::vector<unsigned char>& tail, uint64_t& tailAt, size_t& at)
{
    // The record is 22 bytes and a comment of at most 65535, so it must begin within the last
    // 65557 bytes of the file.
    tail.resize(static_cast<size_t>(std::min<uint64_t>(nSize, kEndBytes + 0xFFFF)));
    tailAt = nSize - tail.size();
    // The size test comes first: with fewer than 22 bytes the loop's start index would wrap.
    if (tail.size() < kEndBytes || !ReadAt(nFd, tailAt, tail.data(), tail.size()))
        return false;
    // Tries the last place a record fits first, then goes down to index 0: a tail of exactly 22
    // bytes starts i at 1 and looks at 0. Signature bytes inside a comment match only if the
    // length after them also ends at the file's end.
    for (size_t i = tail.size() - kEndBytes + 1; i-- > 0;) {
        const unsigned char* e = &tail[i];
        if (Le(e, 4) == kEndSig && i + kEndBytes + Le(e + 20, 2) == tail.size()) {
            at = i;
            return true;
        }
    }
    return false;
}

}  // namespace

// Reads exactly n bytes or fails; a file that ends early is a failure that sets no errno. pread
// leaves the descriptor's own position alone, so reading does not move the place where a writer
// goes on.
bool ReadAt(int nFd, uint64_t nOffset, void* pv, size_t n)
{
    unsigned char* p = static_cast<unsigned char*>(pv);
    while (n > 0) {
        const ssize_t got = ::pread(nFd, p, n, static_cast<off_t>(nOffset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        p += got;
        nOffset += static_cast<uint64_t>(got);
        n -= static_cast<size_t>(got);
    }
    return true;
}

// Fills dir only as far as it got when it fails, so dir is of use only after true. The archive
// must be tight where it matters: the directory ends where the end records begin, and entries lie
// before it without sharing bytes.
bool ReadDirectory(int nFd, uint64_t nSize, Directory& dir, std::string& strWhy)
{
    dir = Directory();
    std::vector<unsigned char> tail;
    uint64_t tailAt = 0;
    size_t endIndex = 0;
    if (!FindEnd(nFd, nSize, tail, tailAt, endIndex))
        return Refuse(strWhy, "the file does not end as a zip archive does");
    const unsigned char* e = &tail[endIndex];
    const uint64_t endAt = tailAt + endIndex;
    dir.comment.assign(reinterpret_cast<const char*>(e + kEndBytes), static_cast<size_t>(Le(e + 20, 2)));
    if (Le(e + 4, 2) != 0 || Le(e + 6, 2) != 0)
        return Refuse(strWhy, "the archive spans several disks");
    uint64_t count = Le(e + 10, 2), dirSize = Le(e + 12, 4), dirAt = Le(e + 16, 4), dirEnd = endAt;
    // One value at its mark is enough to need the Zip64 records, and all three are then taken from
    // there.
    if (count == 0xFFFF || dirSize == k32 || dirAt == k32) {
        unsigned char loc[kLocatorBytes], end64[kEnd64Bytes];
        if (endAt < kLocatorBytes || !ReadAt(nFd, endAt - kLocatorBytes, loc, sizeof loc) ||
            Le(loc, 4) != kLocatorSig)
            return Refuse(strWhy, "the archive's Zip64 records are missing");
        const uint64_t end64At = Le(loc + 8, 8);
        // The Zip64 record's own size leaves out its first 12 bytes, the signature and the size
        // itself. A 56-byte record says 44, and its start + 12 + 44 must be where the locator
        // begins.
        if (end64At > endAt || !ReadAt(nFd, end64At, end64, sizeof end64) || Le(end64, 4) != kEnd64Sig ||
            end64At + 12 + Le(end64 + 4, 8) != endAt - kLocatorBytes)
            return Refuse(strWhy, "the archive's Zip64 records are missing");
        count = Le(end64 + 32, 8);
        dirSize = Le(end64 + 40, 8);
        dirAt = Le(end64 + 48, 8);
        dirEnd = end64At;
    }
    // The first test keeps the subtraction from wrapping. The last bounds the reserve below by
    // bytes really there: a directory of 460 bytes can hold at most 10 records, whatever count
    // claims.
    if (dirAt > dirEnd || dirEnd - dirAt != dirSize || dirSize > kMaxDirectory ||
        count > dirSize / kCentralBytes)
        return Refuse(strWhy, "the archive's central directory is not where its end record places it");
    std::vector<unsigned char> central(static_cast<size_t>(dirSize));
    if (!ReadAt(nFd, dirAt, central.data(), central.size()))
        return Refuse(strWhy, "the archive's central directory cannot be read");

    size_t at = 0;
    dir.entries.reserve(static_cast<size_t>(count));
    for (uint64_t i = 0; i < count; ++i) {
        if (at + kCentralBytes > central.size() || Le(&central[at], 4) != kCentralSig)
            return Refuse(strWhy, "the archive's central directory is damaged");
        const unsigned char* c = &central[at];
        const size_t nName = static_cast<size_t>(Le(c + 28, 2)), nExtra = static_cast<size_t>(Le(c + 30, 2)),
                     nComment = static_cast<size_t>(Le(c + 32, 2));
        if (at + kCentralBytes + nName + nExtra + nComment > central.size())
            return Refuse(strWhy, "the archive's central directory is damaged");
        Entry en;
        en.madeBy = static_cast<uint16_t>(Le(c + 4, 2));
        en.needed = static_cast<uint16_t>(Le(c + 6, 2));
        en.flags = static_cast<uint16_t>(Le(c + 8, 2));
        en.method = static_cast<uint16_t>(Le(c + 10, 2));
        en.time = static_cast<uint16_t>(Le(c + 12, 2));
        en.date = static_cast<uint16_t>(Le(c + 14, 2));
        en.crc = static_cast<uint32_t>(Le(c + 16, 4));
        en.packed = Le(c + 20, 4);
        en.size = Le(c + 24, 4);
        const uint64_t disk = Le(c + 34, 2);
        en.internalAttributes = static_cast<uint16_t>(Le(c + 36, 2));
        en.externalAttributes = static_cast<uint32_t>(Le(c + 38, 4));
        en.localAt = Le(c + 42, 4);
        const char* s = reinterpret_cast<const char*>(c + kCentralBytes);
        en.name.assign(s, nName);
        const std::string extra(s + nName, nExtra);
        en.comment.assign(s + nName + nExtra, nComment);
        // Zip64: the values the record holds as all ones follow in order.
        std::string z;
        if (FindExtra(extra, kZip64Extra, z)) {
            size_t k = 0;
            const unsigned char* zp = reinterpret_cast<const unsigned char*>(z.data());
            // The unpacked size comes first here, though the record itself has the packed one
            // first. Only marked values take up room: if localAt alone is all ones, its value is
            // the field's first 8 bytes.
            for (uint64_t* v : {&en.size, &en.packed, &en.localAt}) {
                if (*v != k32)
                    continue;
                if (k + 8 > z.size())
                    return Refuse(strWhy, "the archive's central directory is damaged");
                *v = Le(zp + k, 8);
                k += 8;
            }
        }
        if (disk != 0 && disk != 0xFFFF)
            return Refuse(strWhy, "the archive spans several disks");
        // Writer::Finish makes a new Zip64 field from the entry's values; keeping the old one
        // would leave two in the record.
        en.extra = Without(extra, kZip64Extra);
        at += kCentralBytes + nName + nExtra + nComment;

        // Where its bytes lie.
        unsigned char local[kLocalBytes];
        // The local header has to be read because its name and extra lengths may differ from the
        // directory's, and the data begins after the local ones.
        if (en.localAt > dirAt || !ReadAt(nFd, en.localAt, local, sizeof local) || Le(local, 4) != kLocalSig)
            return Refuse(strWhy, "an entry of the archive is not where its directory places it");
        const uint64_t nLocalName = Le(local + 26, 2), nLocalExtra = Le(local + 28, 2);
        en.dataAt = en.localAt + kLocalBytes + nLocalName + nLocalExtra;
        en.endAt = en.dataAt + en.packed;
        // packed is tested by itself because a huge 64-bit value could wrap endAt round to a small
        // number that passes the second test.
        if (en.packed > dirAt || en.endAt > dirAt)
            return Refuse(strWhy, "an entry of the archive reaches into its directory");
        if (en.flags & 0x0008) {
            // A data descriptor follows: with or without its signature, with
            // 64-bit sizes where the local header has a Zip64 field.
            std::string localExtra(static_cast<size_t>(nLocalExtra), '\0'), z64;
            if (nLocalExtra && !ReadAt(nFd, en.localAt + kLocalBytes + nLocalName, &localExtra[0], localExtra.size()))
                return Refuse(strWhy, "an entry of the archive cannot be read");
            const bool b64 = FindExtra(localExtra, kZip64Extra, z64);
            unsigned char sig[4];
            const bool bSig = en.endAt + 4 <= dirAt && ReadAt(nFd, en.endAt, sig, 4) && Le(sig, 4) == kDescriptorSig;
            // The descriptor is an optional signature, the CRC and two sizes of 4 or 8 bytes: 4 +
            // 4 + 8 = 16 bytes with signature and short sizes, 24 with long ones. Counting it in
            // endAt makes Writer::Copy take it along.
            en.endAt += (bSig ? 4 : 0) + 4 + (b64 ? 16 : 8);
            if (en.endAt > dirAt)
                return Refuse(strWhy, "an entry of the archive reaches into its directory");
        }
        dir.entries.push_back(std::move(en));
    }
    // Bytes left after the last record mean that the count and the directory's size disagree.
    if (at != central.size())
        return Refuse(strWhy, "the archive's central directory is damaged");
    // No two entries share bytes.
    std::vector<const Entry*> byPlace;
    for (const Entry& en : dir.entries)
        byPlace.push_back(&en);
    // The directory need not list entries in file order, so they are sorted by place; then
    // comparing neighbours is enough. The pointers hold because dir.entries no longer grows.
    std::sort(byPlace.begin(), byPlace.end(), [](const Entry* a, const Entry* b) { return a->localAt < b->localAt; });
    for (size_t k = 1; k < byPlace.size(); ++k)
        if (byPlace[k - 1]->endAt > byPlace[k]->localAt)
            return Refuse(strWhy, "entries of the archive overlap");
    return true;
}

// Hands the data to take in pieces, before its size and CRC can be known to match. A caller must
// not rely on what it was given until this returns true. Encrypted entries (flag bit 0) and
// methods other than stored (0) and deflated (8) are refused.
bool ReadEntry(int nFd, const Entry& entry, const std::function<bool(const char*, size_t)>& take)
{
    if ((entry.flags & 0x0001) || (entry.method != 0 && entry.method != 8))
        return false;
    // Buffers of at most 64 KiB, no larger than the entry needs: an archive
    // of many small entries costs no 128 KiB per entry.
    const auto room = [](uint64_t n) {
        // At least one byte, so that inflate has output room even for an empty entry: 0 gives 1,
        // 500 gives 500, 100000 gives 65536.
        return static_cast<size_t>(std::max<uint64_t>(1, std::min<uint64_t>(n, 1 << 16)));
    };
    std::vector<unsigned char> in(room(entry.packed)), out(room(entry.size));
    uint64_t left = entry.packed, at = entry.dataAt, total = 0;
    uLong sum = crc32(0L, Z_NULL, 0);
    const auto give = [&](const unsigned char* p, size_t n) {
        // Counted before take is called, so data that inflates past the directory's size stops
        // there and take never sees the piece that exceeds it.
        total += n;
        sum = crc32(sum, p, static_cast<uInt>(n));
        return total <= entry.size && take(reinterpret_cast<const char*>(p), n);
    };
    if (entry.method == 0) {
        while (left > 0) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(left, in.size()));
            if (!ReadAt(nFd, at, in.data(), n) || !give(in.data(), n))
                return false;
            at += n;
            left -= n;
        }
        return total == entry.size && sum == entry.crc;
    }
    z_stream z{};
    // Negative window bits mean a raw deflate stream without zlib's header and checksum, which is
    // how zip stores it.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
        return false;
    int rc = Z_OK;
    bool ok = true;
    while (ok) {
        // New input is read only once inflate has used up the last piece, since the buffer is
        // overwritten.
        if (z.avail_in == 0 && left > 0) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(left, in.size()));
            if (!ReadAt(nFd, at, in.data(), n)) {
                ok = false;
                break;
            }
            at += n;
            left -= n;
            z.next_in = in.data();
            z.avail_in = static_cast<uInt>(n);
        }
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        rc = inflate(&z, Z_NO_FLUSH);
        const size_t made = out.size() - z.avail_out;
        if (made && !give(out.data(), made))
            ok = false;
        // Z_BUF_ERROR only says that no progress was possible. It ends the loop when no input is
        // left either, which is a stream cut short; rc is then not Z_STREAM_END and the result is
        // false.
        if (rc == Z_STREAM_END || (rc != Z_OK && rc != Z_BUF_ERROR) ||
            (rc == Z_BUF_ERROR && z.avail_in == 0 && left == 0))
            break;
    }
    inflateEnd(&z);
    return ok && rc == Z_STREAM_END && total == entry.size && sum == entry.crc;
}

bool ReadEntry(int nFd, const Entry& entry, std::string& out, size_t nLimit)
{
    out.clear();
    // The limit is tested before memory is reserved, and the reading below holds the data to
    // entry.size, so out stays within nLimit. A failure later on can leave part of the data in
    // out.
    if (entry.size > nLimit)
        return false;
    out.reserve(static_cast<size_t>(entry.size));
    return ReadEntry(nFd, entry, [&out](const char* p, size_t n) {
        out.append(p, n);
        return true;
    });
}

// ---- Deflater -------------------------------------------------------------------

Deflater::Deflater(int nLevel) : m_pStream(new (std::nothrow) z_stream{}), m_ok(false)
{
    z_stream* z = static_cast<z_stream*>(m_pStream);
    // A failure is kept in m_ok instead of thrown; Add and Finish then return false, and m_pStream
    // is null so that the destructor has nothing to end.
    m_ok = z && deflateInit2(z, nLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    if (!m_ok) {
        delete z;
        m_pStream = nullptr;
    }
    m_crc = static_cast<uint32_t>(crc32(0L, Z_NULL, 0));
}

Deflater::~Deflater()
{
    if (z_stream* z = static_cast<z_stream*>(m_pStream)) {
        deflateEnd(z);
        delete z;
    }
}

// Calls deflate until all input is taken (Z_NO_FLUSH) or the stream has ended (Z_FINISH). Each
// pass enlarges m_out by a guess and then cuts it back to what was produced.
bool Deflater::Run(int nFlush)
{
    z_stream* z = static_cast<z_stream*>(m_pStream);
    for (;;) {
        const size_t used = m_out.size();
        // At least 64 KiB, else a quarter of the input: 1 MiB of input gets 262208 bytes. A guess
        // too small only costs another pass.
        const size_t room = std::max<size_t>(1 << 16, z->avail_in / 4 + 64);
        try {
            m_out.resize(used + room);
        } catch (const std::bad_alloc&) {
            m_out.resize(used);
            return m_ok = false;
        }
        z->next_out = reinterpret_cast<Bytef*>(&m_out[used]);
        z->avail_out = static_cast<uInt>(room);
        const int rc = deflate(z, nFlush);
        m_out.resize(used + room - z->avail_out);
        // Z_BUF_ERROR is no failure here: it can come from a call with nothing to do, such as an
        // Add of no bytes, and the test below then returns true.
        if (rc == Z_STREAM_ERROR)
            return m_ok = false;
        // Output filled to the last byte may mean that deflate holds more, so without Z_FINISH the
        // loop ends only when room is left over.
        if (nFlush == Z_FINISH ? rc == Z_STREAM_END : (z->avail_in == 0 && z->avail_out != 0))
            return true;
    }
}

bool Deflater::Add(const char* p, size_t n)
{
    if (!m_ok)
        return false;
    z_stream* z = static_cast<z_stream*>(m_pStream);
    // CRC and size are those of the unpacked data, as the entry's headers need them. Run takes all
    // of the input before it returns, so p need not outlive the call.
    m_crc = static_cast<uint32_t>(crc32(m_crc, reinterpret_cast<const Bytef*>(p), static_cast<uInt>(n)));
    m_nSize += n;
    z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(p));
    z->avail_in = static_cast<uInt>(n);
    return Run(Z_NO_FLUSH);
}

bool Deflater::Finish()
{
    if (!m_ok)
        return false;
    z_stream* z = static_cast<z_stream*>(m_pStream);
    z->next_in = nullptr;
    z->avail_in = 0;
    if (!Run(Z_FINISH))
        return false;
    // The packed data may wait in memory until the archive is written, so spare room is offered
    // back now.
    m_out.shrink_to_fit();
    return true;
}

// The swap gives the memory back, which clear() need not do. The packed bytes are gone afterwards,
// so this comes after Writer::Add.
void Deflater::Release() { std::string().swap(m_out); }

// ---- Writer ---------------------------------------------------------------------

Writer::Writer(int nFd) : m_nFd(nFd) { m_buffer.reserve(1 << 20); }

// Writes out the whole buffer, going on after partial writes. On failure m_nErrno is set and the
// buffer is not cleared.
bool Writer::Flush()
{
    size_t done = 0;
    while (done < m_buffer.size()) {
        const ssize_t n = ::write(m_nFd, m_buffer.data() + done, m_buffer.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that takes nothing sets no errno; EIO keeps m_nErrno from staying 0, which
            // would mean no failure.
            m_nErrno = n < 0 ? errno : EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    m_buffer.clear();
    return true;
}

bool Writer::Write(const void* p, size_t n)
{
    // The first failure sticks, so nothing is written after a gap.
    if (m_nErrno)
        return false;
    // Counts bytes accepted, buffered or not. It is thus the archive offset of the next byte, on
    // which all recorded offsets rest.
    m_nPos += n;
    if (m_buffer.size() + n > m_buffer.capacity() && !Flush())
        return false;
    // The buffer is empty here: either the flush above has run or it held nothing before. A piece
    // this large goes straight out.
    if (n >= m_buffer.capacity()) {
        m_buffer.assign(static_cast<const char*>(p), n);
        return Flush();
    }
    m_buffer.append(static_cast<const char*>(p), n);
    return true;
}

// Copies local header, name, extra fields, data and any descriptor as one run, without inflating.
// Offsets move by the same distance: an entry at 1000 with data at 1050, written at 400, has its
// data at 450.
bool Writer::Copy(int nFrom, const Entry& entry)
{
    Entry copy = entry;
    copy.localAt = m_nPos;
    copy.dataAt = m_nPos + (entry.dataAt - entry.localAt);
    copy.endAt = m_nPos + (entry.endAt - entry.localAt);
    std::vector<char> buf(static_cast<size_t>(std::min<uint64_t>(entry.endAt - entry.localAt, 1 << 16)));
    for (uint64_t at = entry.localAt; at < entry.endAt;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(entry.endAt - at, buf.size()));
        if (!ReadAt(nFrom, at, buf.data(), n)) {
            // ReadAt sets no errno when the file ends early, hence the EIO for an errno of 0.
            m_nErrno = errno ? errno : EIO;
            return false;
        }
        if (!Write(buf.data(), n))
            return false;
        at += n;
    }
    m_entries.push_back(std::move(copy));
    return true;
}

// Writes a finished Deflater's data as a new entry. Name, times, attributes, comment and extra
// fields come from like, though its extra fields go into the directory only; sizes, CRC, method
// and offsets are set here.
bool Writer::Add(const Deflater& data, const Entry& like)
{
    Entry en = like;
    // Sizes and CRC are known before the header is written, so no data descriptor follows. Its
    // flag (0x0008) must go, or a reader would look for one after the data.
    en.flags = like.flags & 0x0800;  // only the UTF-8 name flag stays
    en.method = 8;
    en.crc = data.Crc();
    en.packed = data.Packed().size();
    en.size = data.Size();
    en.localAt = m_nPos;
    const bool b64 = en.packed >= k32 || en.size >= k32;
    // 20 is the version that deflate needs, 45 the one for Zip64. A like that asks for 10 gets 20;
    // a higher one stays unless Zip64 sets it to 45.
    if (b64 || en.needed < 20)
        en.needed = b64 ? 45 : 20;
    std::string h;
    Put(h, kLocalSig, 4);
    Put(h, en.needed, 2);
    Put(h, en.flags, 2);
    Put(h, en.method, 2);
    Put(h, en.time, 2);
    Put(h, en.date, 2);
    Put(h, en.crc, 4);
    Put(h, b64 ? k32 : en.packed, 4);
    Put(h, b64 ? k32 : en.size, 4);
    Put(h, en.name.size(), 2);
    // The Zip64 field is a 4-byte head and two 8-byte sizes, 20 bytes in all; a local header
    // carries both even if just one is too large.
    Put(h, b64 ? 20 : 0, 2);
    h += en.name;
    if (b64) {
        Put(h, kZip64Extra, 2);
        Put(h, 16, 2);
        Put(h, en.size, 8);
        Put(h, en.packed, 8);
    }
    en.dataAt = m_nPos + h.size();
    en.endAt = en.dataAt + en.packed;
    if (!Write(h.data(), h.size()) || !Write(data.Packed().data(), data.Packed().size()))
        return false;
    m_entries.push_back(std::move(en));
    return true;
}

bool Writer::Finish(const std::string& strComment)
{
    const uint64_t dirAt = m_nPos;
    for (const Entry& en : m_entries) {
        std::string z;
        // Only values that do not fit, in the order in which ReadDirectory takes them. Small sizes
        // at an offset of 5 GiB give 8 bytes of data, and with its head a field of 12.
        for (uint64_t v : {en.size, en.packed, en.localAt})
            if (v >= k32)
                Put(z, v, 8);
        std::string extra = en.extra;
        if (!z.empty()) {
            std::string field;
            Put(field, kZip64Extra, 2);
            Put(field, z.size(), 2);
            extra = field + z + extra;
        }
        // These lengths are written in 16 bits; Put would drop the rest and a reader would lose
        // its place in the directory.
        if (extra.size() > 0xFFFF || en.name.size() > 0xFFFF || en.comment.size() > 0xFFFF) {
            m_nErrno = EOVERFLOW;
            return false;
        }
        std::string c;
        Put(c, kCentralSig, 4);
        Put(c, en.madeBy, 2);
        Put(c, z.empty() ? en.needed : std::max<uint16_t>(en.needed, 45), 2);
        Put(c, en.flags, 2);
        Put(c, en.method, 2);
        Put(c, en.time, 2);
        Put(c, en.date, 2);
        Put(c, en.crc, 4);
        // Caps to all ones exactly those values that went into the Zip64 field above.
        Put(c, std::min(en.packed, k32), 4);
        Put(c, std::min(en.size, k32), 4);
        Put(c, en.name.size(), 2);
        Put(c, extra.size(), 2);
        Put(c, en.comment.size(), 2);
        Put(c, 0, 2);
        Put(c, en.internalAttributes, 2);
        Put(c, en.externalAttributes, 4);
        Put(c, std::min(en.localAt, k32), 4);
        c += en.name;
        c += extra;
        c += en.comment;
        if (!Write(c.data(), c.size()))
            return false;
    }
    // Taken before the end records are made, which do not belong to the directory's size.
    const uint64_t dirSize = m_nPos - dirAt, count = m_entries.size();
    std::string end;
    // The same marks that ReadDirectory looks for: 65535 entries already need Zip64, since that
    // count is itself the mark.
    if (count >= 0xFFFF || dirSize >= k32 || dirAt >= k32) {
        const uint64_t end64At = m_nPos;
        Put(end, kEnd64Sig, 4);
        // The size without the record's first 12 bytes, so 44.
        Put(end, kEnd64Bytes - 12, 8);
        Put(end, 45, 2);
        Put(end, 45, 2);
        Put(end, 0, 4);
        Put(end, 0, 4);
        Put(end, count, 8);
        Put(end, count, 8);
        Put(end, dirSize, 8);
        Put(end, dirAt, 8);
        Put(end, kLocatorSig, 4);
        Put(end, 0, 4);
        // The locator, always right before the end record, tells where the Zip64 record begins.
        Put(end, end64At, 8);
        Put(end, 1, 4);
    }
    // The comment's length has 16 bits, and the record must end exactly at the file's end to be
    // found again.
    const std::string comment = strComment.substr(0, 0xFFFF);
    Put(end, kEndSig, 4);
    Put(end, 0, 4);
    Put(end, std::min<uint64_t>(count, 0xFFFF), 2);
    Put(end, std::min<uint64_t>(count, 0xFFFF), 2);
    Put(end, std::min(dirSize, k32), 4);
    Put(end, std::min(dirAt, k32), 4);
    Put(end, comment.size(), 2);
    end += comment;
    // The flush hands the buffered rest to the system; syncing to the disk is left to the caller.
    return Write(end.data(), end.size()) && Flush();
}

void DosNow(uint16_t& nTime, uint16_t& nDate)
{
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    // The format counts years from 1980; an earlier clock would give a negative year, so 1 January
    // 1980 stands in.
    if (t.tm_year < 80)
        t = std::tm{0, 0, 0, 1, 0, 80, 0, 0, 0, 0, nullptr};
    // Hours, minutes and seconds halved, in 5, 6 and 5 bits: 13:45:30 is 26624 + 1440 + 15 =
    // 28079. Odd seconds are rounded down.
    nTime = static_cast<uint16_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
    // Years since 1980, month from 1 and day: 5 March 2024 is 22528 + 96 + 5 = 22629.
    nDate = static_cast<uint16_t>(((t.tm_year - 80) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
}

}  // namespace zip
}  // namespace tv
