// A tiled image file read into a new image dataset of the reference engine.
// The first byte chooses the input:
//   bit 0 clear: the rest of the input is the whole file;
//   bit 0 set:   one of four files written by the library (bits 1-2: 24-bit
//                zipped with a pyramid level, 4-bit with a palette, 24-bit
//                unencoded, 8-bit JPEG) with the rest of the input applied
//                as edits: a 16-bit little-endian offset and a byte XORed in.
//   bit 3 set:   the header is read with a password (the written files are
//                enciphered with it first).
// Whatever the file holds, the import either fills a dataset, whose every
// cell is then read, or answers 0 and leaves no dataset.
#include "FuzzSupport.h"

#include "afx/WinApi.h"
#include "engines/sqlite/tvsqlite.h"
#include "raster/DatasetRaster.h"
#include "tvbase/TvPassword.h"
#include "tvbase/TvToolkit.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace {

const char kPassword[] = "qit-fuzz";

CTvSqliteDataSource* Source()
{
    static CTvSqliteDataSource* source = [] {
        auto* src = new CTvSqliteDataSource();
        src->Create(":memory:", 0, CString());
        return src;
    }();
    return source;
}

std::string TempPath()
{
    static const std::string path = [] {
        char t[] = "/tmp/tvfuzzqitXXXXXX";
        const int fd = mkstemp(t);
        if (fd >= 0)
            close(fd);
        return std::string(t);
    }();
    return path;
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A small file written by the library; made once per process.
std::string Written(int nKind)
{
    static std::string files[4];
    std::string& file = files[nKind];
    if (!file.empty())
        return file;
    CArray<PALETTEENTRY, PALETTEENTRY> palette;
    ImgPixelFormat format = ipf24Bit;
    CElemDataEnc::encType enc = CElemDataEnc::encZip;
    if (nKind == 1) {
        format = ipf4Bit;
        for (int i = 0; i < 16; ++i)
            palette.Add(PALETTEENTRY{static_cast<BYTE>(i * 16), static_cast<BYTE>(i), 0, 0});
    } else if (nKind == 2) {
        enc = CElemDataEnc::encNone;
    } else if (nKind == 3) {
        format = ipf8Bit;
        enc = CElemDataEnc::encJpeg;
    }
    CString name;
    name.Format("Seed%d", nKind);
    CDatasetRaster* p = Source()->CreateDatasetRaster(name, CElemDatasetInfo::Image, palette, format, 20, 18, 16, 0, enc);
    if (!p)
        return file;
    for (unsigned long y = 0; y < 18; ++y)
        for (unsigned long x = 0; x < 20; ++x)
            p->SetValue(x, y, static_cast<double>((x * 37 + y * 11) % (format == ipf4Bit ? 16 : 251)));
    if (nKind == 0)
        p->BuildPyramid(1, 0);
    if (p->ExportQIT(TempPath().c_str(), 0))
        file = ReadAll(TempPath());
    Source()->DeleteDataset(name);
    DeleteFile(CTvToolkit::ChangeExtName(TempPath().c_str(), "Xml"));
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tvfuzz::Input in(data, size);
    const uint8_t mode = in.Byte();
    const bool password = (mode & 8) != 0;
    std::string bytes;
    if (mode & 1) {
        bytes = Written((mode >> 1) & 3);
        if (password && bytes.size() >= 128)
            CTvPassword::Encrypt(kPassword, reinterpret_cast<unsigned char*>(&bytes[0]), 128);
        while (in.Left() >= 3 && !bytes.empty()) {
            const size_t at = (in.Byte() | (in.Byte() << 8)) % bytes.size();
            bytes[at] = static_cast<char>(bytes[at] ^ in.Byte());
        }
    } else {
        bytes = in.Rest();
    }
    const std::string path = TempPath();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    CTvSqliteDataSource* src = Source();
    const int made = src->ImportQIT(path.c_str(), "Imported", password ? kPassword : "", 0, 0);
    auto* p = dynamic_cast<CDatasetRaster*>(src->GetDataset("Imported"));
    tvfuzz::Check(made == 1 ? p != nullptr : p == nullptr);
    if (p) {
        // Every cell of a small image; a sample of the cells of a large one.
        const unsigned long w = p->Width(), h = p->Height();
        const unsigned long step = w * h > (1ul << 16) ? 97 : 1;
        for (unsigned long y = 0; y < h; y += step)
            for (unsigned long x = 0; x < w; x += step)
                p->GetPixel(x, y);
        src->DeleteDataset("Imported");
    }
    std::remove(path.c_str());
    return 0;
}
