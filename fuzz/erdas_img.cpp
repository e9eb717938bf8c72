// CImgFileImg and the Erdas import: an IMG file of outside bytes, read band
// by band and imported into an in-memory data source.
#include "FuzzSupport.h"

#include "datamodel/TvDataSource.h"
#include "engines/sqlite/tvsqlite.h"
#include "tvbase/ImgScanLine.h"
#include "tvimgio/ImgFileImg.h"

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

// Larger images are read for real work, not for a fuzz run.
const long kMaxCells = 1L << 20;

// The input as a file of its own (the reader opens files by name).
class InputFile {
public:
    InputFile(const uint8_t* data, size_t size)
    {
        char name[] = "/tmp/fuzz-erdas-XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0)
            return;
        size_t done = 0;
        while (done < size) {
            const ssize_t n = write(fd, data + done, size - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        close(fd);
        m_path = name;
    }
    ~InputFile()
    {
        if (!m_path.empty())
            unlink(m_path.c_str());
    }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    InputFile file(data, size);
    if (file.Path().empty())
        return 0;
    const CString path(file.Path().c_str());
    {
        CImgFileImg img;
        if (!img.OpenForRead(path) || !img.LoadImageA(0))
            return 0;
        if (img.GetWidth() * img.GetHeight() > kMaxCells || img.GetBandCount() > 16)
            return 0;
        CRect2D extent;
        img.GetMapExtent(extent);
        CImgScanLine line;
        for (int b = 0; b < img.GetBandCount(); ++b) {
            HFABand* band = nullptr;
            if (!img.LoadBandImg(b, band))
                continue;
            tvfuzz::Check(band != nullptr && band->GetIndex() == b);
            for (long r = 0; r < img.GetHeight(); ++r) {
                const long n = img.ReadScanLine(r, line, band);
                tvfuzz::Check(n == -1 || (n == CImgScanLine::RowBytes(band->GetPixelFormat(), img.GetWidth()) &&
                                          line.GetSize() >= n));
            }
        }
    }
    static CTvSqliteDataSource* source = [] {
        auto* src = new CTvSqliteDataSource();
        src->Create(":memory:", 0, CString());
        return src;
    }();
    const int done =
        source->ImportErdasImage(path, "Img", CRect2D(), 3, 2, 1, CElemDataEnc::encNone, 0);
    // A failed import leaves nothing behind.
    tvfuzz::Check(done == (source->GetDataset("Img") ? 1 : 0));
    if (done)
        source->DeleteDataset("Img");
    return 0;
}
