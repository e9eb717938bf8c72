/*
 * Stands in for the decoder behind the linked-image readers. The factory installed by
 * ScopedLinkScript gives each opened link its own back end, and all of them share one LinkScript:
 * they read the image and the failures from it and write their call records into it. Counts and
 * decode numbers therefore run across all links of a script.
 */
#include "support/TvTestLinkBackend.h"

#include <dirent.h>

#include <cmath>
#include <cstring>
#include <utility>

namespace tvtest {

// By default band 1 at x = 30, y = 10 gives 210 + 130 + 50 = 390, which wraps to 134.
unsigned char LinkScript::Cell(int b, long x, long y) const
{
    if (cell)
        return cell(b, x, y);
    return static_cast<unsigned char>((x * 7 + y * 13 + b * 50) & 0xFF);
}

namespace {

class ScriptedBackend : public tv::ImgLinkBackend {
public:
    explicit ScriptedBackend(std::shared_ptr<LinkScript> s) : m_s(std::move(s)) {}

    int Open(const CString&) override
    {
        ++m_s->opens;
        m_open = !m_s->failOpen;
        return m_open ? 1 : 0;
    }
    void Close() override { m_open = false; }
    long GetWidth() const override { return m_s->width; }
    long GetHeight() const override { return m_s->height; }
    int GetBandCount() const override { return m_s->bands; }
    int GetGeoTransform(double& ox, double& oy, double& cx, double& cy) const override
    {
        if (!m_s->hasGeo)
            return 0;
        ox = m_s->originX;
        oy = m_s->originY;
        cx = m_s->cellX;
        cy = m_s->cellY;
        return 1;
    }
    int Decode(long l, long t, long r, long b, long outW, long outH, tv::ImgLinkWindow& w) override
    {
        // Recorded before any failure is played, so refused decodes count too: failDecodeFrom = 3
        // lets two through and refuses the third and later ones.
        m_s->decodes.push_back(LinkDecode{l, t, r, b, outW, outH});
        const int n = static_cast<int>(m_s->decodes.size());
        if (!m_open || (m_s->failDecodeFrom > 0 && n >= m_s->failDecodeFrom))
            return 0;
        if (b - t == 1 && outH == 1 && m_s->failRows.count(t))
            return 0;
        // Decided on the window as asked, before it grows; a scaled decode is never enlarged.
        const bool full = outW == r - l && outH == b - t;
        if (full) {
            r += m_s->growRight;
            b += m_s->growBottom;
            outW = r - l;
            outH = b - t;
        }
        const int bpp = tv::ImgLinkPixelBytes(m_s->bands);
        // Indexed by bytes per pixel: the file's band for each output byte. With three bytes, band
        // 2 comes first and band 0 last.
        static const int maps[5][4] = {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 1, 0, 0}, {2, 1, 0, 0}, {2, 1, 0, 3}};
        const int* map = maps[bpp];
        w.nLeft = l;
        w.nTop = t;
        w.nRight = r;
        w.nBottom = b;
        w.nWidth = outW;
        // Three pixels of 3 bytes take 9 bytes, so the row is 16 long.
        w.nHeight = outH;
        // Rows padded to 8 bytes: the readers repack them.
        w.nRowBytes = (outW * bpp + 7) / 8 * 8;
        w.aBytes.assign(static_cast<size_t>(w.nRowBytes) * static_cast<size_t>(outH), 0);
        for (long j = 0; j < outH; ++j) {
            // The centre of the output row, mapped back to the image: 8 rows decoded to 2 take
            // rows t + 2 and t + 6.
            const long y = t + static_cast<long>(std::floor((j + 0.5) * (b - t) / outH));
            for (long i = 0; i < outW; ++i) {
                const long x = l + static_cast<long>(std::floor((i + 0.5) * (r - l) / outW));
                unsigned char* p = w.aBytes.data() + j * w.nRowBytes + i * bpp;
                for (int k = 0; k < bpp; ++k)
                    p[k] = m_s->Cell(map[k], x, y);
            }
        }
        return 1;
    }
    int BeginRows() override
    {
        ++m_s->beginRows;
        return m_s->failBeginRows ? 0 : 1;
    }

private:
    std::shared_ptr<LinkScript> m_s;
    bool m_open = false;
};

}  // namespace

ScopedLinkScript::ScopedLinkScript(std::shared_ptr<LinkScript> script)
{
    // The factory holds a share of the script, so the script outlives the caller's own pointer
    // while it is installed.
    tv::SetImgLinkBackendFactory([script](const CString&) -> std::unique_ptr<tv::ImgLinkBackend> {
        return std::unique_ptr<tv::ImgLinkBackend>(new ScriptedBackend(script));
    });
}

ScopedLinkScript::~ScopedLinkScript() { tv::SetImgLinkBackendFactory(nullptr); }

int OpenDescriptorCount()
{
    DIR* d = opendir("/proc/self/fd");
    if (!d)
        return -1;
    int n = 0;
    while (const dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            ++n;
    closedir(d);
    // opendir itself holds one descriptor, which the loop has counted.
    return n - 1;  // the listing's own
}

}  // namespace tvtest
