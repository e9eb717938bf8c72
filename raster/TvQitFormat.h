// The tiled image file (QIT): its fixed layout, shared by the writer
// (raster/DatasetRasterQIT.cpp) and the reader (datamodel/TvDataSourceQIT.cpp).
// Internal to the library.
//
//   0    128 bytes  file header (fields below)
//   128  8 × levels level table: the int64 file offset of each level record
//                   (room for 16 levels, up to 256)
//   256  palette    4 bytes per entry as the dataset holds them
//   ...  level 0, then each pyramid level:
//          56-byte level record, 16-byte index descriptor, one record per
//          block in row-major order (int32 length n, n bytes), the zipped
//          block index (16 bytes per block: int32 row, int32 column, int64
//          offset of the block's record)
// Numbers are little-endian, written and read byte by byte.
#pragma once

#include <cstdint>
#include <cstring>

namespace tv {
namespace qit {

constexpr int kHeaderBytes = 128;
constexpr int kTableOffset = 128;
constexpr int kDataOffset = 256;  // the palette, then level 0
constexpr int kMaxLevels = (kDataOffset - kTableOffset) / 8;
constexpr int kLevelRecordBytes = 56;
constexpr int kDescriptorBytes = 16;
constexpr int kIndexEntryBytes = 16;
constexpr int32_t kVersion = 1001;
constexpr int32_t kOldestVersion = 1000;
constexpr int kQuality = 75;
constexpr int kIndexZipLevel = 8;

// Offsets of the header fields.
enum HeaderField : int {
    hMagic = 0,  // "QIT" and a zero byte
    hVersion = 4,
    hEncoding = 8,
    hFormat = 12,
    hBlockSize = 16,
    hBlockBytes = 20,
    hNoValue = 24,
    hLevels = 28,
    hHeaderSize = 32,  // 128: the palette lies at this value + 128
    hUnit = 36,
    hWidth = 40,
    hHeight = 44,
    hLeft = 48,
    hTop = 56,
    hRight = 64,
    hBottom = 72,
    hPaletteBytes = 80
};

// Offsets of the level record's fields.
enum LevelField : int {
    lWidth = 0,
    lHeight = 4,
    lRowBytes = 8,
    lColBlocks = 12,
    lRowBlocks = 16,
    lClipSize = 20,
    lExtraWords = 24  // four words, then 16 reserved bytes
};

inline void Put32(unsigned char* p, int32_t v)
{
    const uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(u >> (8 * i));
}

inline void Put64(unsigned char* p, int64_t v)
{
    const uint64_t u = static_cast<uint64_t>(v);
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<unsigned char>(u >> (8 * i));
}

inline void PutDouble(unsigned char* p, double d)
{
    uint64_t u;
    std::memcpy(&u, &d, 8);
    Put64(p, static_cast<int64_t>(u));
}

inline int32_t Get32(const unsigned char* p)
{
    uint32_t u = 0;
    for (int i = 0; i < 4; ++i)
        u |= static_cast<uint32_t>(p[i]) << (8 * i);
    return static_cast<int32_t>(u);
}

inline int64_t Get64(const unsigned char* p)
{
    uint64_t u = 0;
    for (int i = 0; i < 8; ++i)
        u |= static_cast<uint64_t>(p[i]) << (8 * i);
    return static_cast<int64_t>(u);
}

inline double GetDouble(const unsigned char* p)
{
    const uint64_t u = static_cast<uint64_t>(Get64(p));
    double d;
    std::memcpy(&d, &u, 8);
    return d;
}

}  // namespace qit
}  // namespace tv
