// The zip archives that workbooks are packed in: reading an archive's
// directory and entries from a descriptor, and writing an archive whose
// entries are either copied from another archive as they lie there (their
// compressed bytes, untouched) or deflated from bytes in memory.
//
// Zip64 archives are read and written (an archive beyond 4 GiB or 65 535
// entries); encrypted or otherwise compressed entries are copied, not read.
// Every read goes through pread on a descriptor the caller holds: nothing
// here opens a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tv {
namespace zip {

// An entry as the archive's central directory describes it.
struct Entry {
    std::string name;
    uint16_t madeBy = 20;
    uint16_t needed = 20;
    uint16_t flags = 0;
    uint16_t method = 8;  // 0 stored, 8 deflated
    uint16_t time = 0;    // MS-DOS time and date
    uint16_t date = 0;
    uint32_t crc = 0;
    uint64_t packed = 0;    // compressed size
    uint64_t size = 0;      // uncompressed size
    uint64_t localAt = 0;   // offset of the local header
    uint16_t internalAttributes = 0;
    uint32_t externalAttributes = 0;
    std::string extra;      // the central record's extra fields, Zip64's left out
    std::string comment;
    // Found when the directory is read: where the compressed bytes begin,
    // and where the entry's bytes end (its data descriptor included).
    uint64_t dataAt = 0;
    uint64_t endAt = 0;
};

struct Directory {
    std::vector<Entry> entries;  // in the central directory's order
    std::string comment;         // the archive's
};

// Reads n bytes at the offset; false when the file holds fewer there.
bool ReadAt(int nFd, uint64_t nOffset, void* p, size_t n);

// Reads the directory of the archive open as nFd, nSize bytes long. Every
// entry's bytes must lie in the file, before the central directory, and
// apart from the others'. False, with the reason in strWhy, otherwise.
bool ReadDirectory(int nFd, uint64_t nSize, Directory& dir, std::string& strWhy);

// The uncompressed bytes of a stored or deflated entry, handed piece by
// piece to take (which answers false to stop); false when the entry is
// otherwise packed or encrypted, or does not inflate to its size and CRC.
bool ReadEntry(int nFd, const Entry& entry, const std::function<bool(const char*, size_t)>& take);
// The same into memory, for an entry of at most nLimit bytes.
bool ReadEntry(int nFd, const Entry& entry, std::string& out, size_t nLimit);

// Deflates bytes given piece by piece into memory.
class Deflater {
public:
    explicit Deflater(int nLevel);
    ~Deflater();
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // False when zlib fails (out of memory); nothing more is taken then.
    bool Add(const char* p, size_t n);
    bool Add(const std::string& s) { return Add(s.data(), s.size()); }
    // Ends the stream; Packed() is whole afterwards.
    bool Finish();

    const std::string& Packed() const { return m_out; }
    uint32_t Crc() const { return m_crc; }
    uint64_t Size() const { return m_nSize; }
    // Gives back the memory of the packed bytes.
    void Release();

private:
    bool Run(int nFlush);

    void* m_pStream;  // z_stream
    bool m_ok;
    std::string m_out;
    uint32_t m_crc = 0;
    uint64_t m_nSize = 0;
};

// Writes an archive to a descriptor, front to back from its start.
class Writer {
public:
    explicit Writer(int nFd);

    // Copies an entry of the archive open as nFrom as it lies there: local
    // header, compressed bytes and data descriptor, byte for byte.
    bool Copy(int nFrom, const Entry& entry);
    // Adds a deflated entry; the other fields of the central record (its
    // times, attributes, extra fields, comment) are taken from like.
    bool Add(const Deflater& data, const Entry& like);
    // Writes the central directory and its end records.
    bool Finish(const std::string& strComment);

    // The entries written, as the central directory holds them.
    const std::vector<Entry>& Entries() const { return m_entries; }
    // The errno of the write that failed (0 when none did).
    int Error() const { return m_nErrno; }

private:
    bool Write(const void* p, size_t n);
    bool Flush();

    int m_nFd;
    uint64_t m_nPos = 0;
    std::string m_buffer;
    std::vector<Entry> m_entries;
    int m_nErrno = 0;
};

// The MS-DOS time and date of now (local time), as zip entries keep them.
void DosNow(uint16_t& nTime, uint16_t& nDate);

}  // namespace zip
}  // namespace tv
