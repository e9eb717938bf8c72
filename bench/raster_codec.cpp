// Block codecs against the libraries underneath: encode plus decode of 1000
// natural 256 × 256 blocks of 24-bit cells.
//
//   jpeg75  tvcore: CDatasetRaster::Encode / Decode with encJpeg (the fixed
//           header left out and rebuilt); TurboJPEG: tjCompress2 at quality
//           75 with 4:2:0 chroma and tjDecompress2, both from and to BGR.
//   zip8    tvcore: encZip (level 8); zlib: compress2 at level 8 and
//           uncompress.
//   png     tvcore: encPng; libpng: its simplified API writing and reading
//           the same BGR pixels in memory.
// "Natural" blocks are smooth fields with edges, texture and a little noise,
// made before the clock starts. Counters: bytes/s over the raw cells, and
// ratio = stored bytes / raw bytes. Before timing, our decoded cells are
// checked: every cell back for zip and png, and for JPEG a peak
// signal-to-noise ratio within 1 dB of TurboJPEG's round trip at quality 75
// (psnr_vs_turbojpeg_dB: ours minus TurboJPEG's, on the first block).

#include "BenchReport.h"
#include "raster/DatasetRaster.h"

#include <benchmark/benchmark.h>
#include <png.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

const int kBlocks = static_cast<int>(tvbench::Size(1000, 100));
constexpr int kEdge = 256;
constexpr long kRaw = kEdge * kEdge * 3;

struct Blocks {
    std::vector<std::unique_ptr<CGeoImgBlock>> blocks;
};

const Blocks& Natural()
{
    static Blocks b;
    if (b.blocks.empty()) {
        std::mt19937 rng(42);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        for (int i = 0; i < kBlocks; ++i) {
            std::unique_ptr<CGeoImgBlock> block(new CGeoImgBlock);
            block->Create(ipf24Bit, kEdge, kEdge);
            const double fx = 0.01 + 0.05 * u(rng), fy = 0.01 + 0.05 * u(rng), phase = 6.28 * u(rng);
            const double ex = kEdge * u(rng), slope = u(rng) - 0.5;
            const double base[3] = {60 + 120 * u(rng), 60 + 120 * u(rng), 60 + 120 * u(rng)};
            std::normal_distribution<double> noise(0.0, 3.0);
            BYTE* p = block->GetData();
            for (int y = 0; y < kEdge; ++y)
                for (int x = 0; x < kEdge; ++x) {
                    const double field = 40 * std::sin(fx * x + phase) * std::cos(fy * y);
                    const double edge = (x - ex) > slope * (y - kEdge / 2) ? 35 : -35;
                    const double texture = 8 * std::sin(0.9 * x + 0.7 * y);
                    for (int c = 0; c < 3; ++c) {
                        const double v = base[c] + field * (c + 1) / 3 + edge + texture + noise(rng);
                        *p++ = static_cast<BYTE>(std::min(255.0, std::max(0.0, v)));
                    }
                }
            b.blocks.push_back(std::move(block));
        }
    }
    return b;
}

void Report(benchmark::State& state, long long stored)
{
    state.SetBytesProcessed(state.iterations() * kBlocks * kRaw);
    state.counters["ratio"] = static_cast<double>(stored) / (static_cast<double>(kBlocks) * kRaw);
}

// Peak signal-to-noise ratio of b against a, over raw cells (dB; infinite
// when equal).
double Psnr(const unsigned char* a, const unsigned char* b)
{
    double se = 0;
    for (long i = 0; i < kRaw; ++i)
        se += (a[i] - b[i]) * static_cast<double>(a[i] - b[i]);
    return se == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 * kRaw / se);
}

// TurboJPEG's quality-75 4:2:0 round trip of a block, the reference our
// JPEG blocks are held to.
double TurboJpegPsnr(const CGeoImgBlock& block)
{
    tjhandle enc = tjInitCompress(), dec = tjInitDecompress();
    std::vector<unsigned char> buffer(tjBufSize(kEdge, kEdge, TJSAMP_420)), out(kRaw);
    unsigned char* jpeg = buffer.data();
    unsigned long size = buffer.size();
    double psnr = 0;
    if (tjCompress2(enc, const_cast<CGeoImgBlock&>(block).GetData(), kEdge, 0, kEdge, TJPF_BGR, &jpeg, &size,
                    TJSAMP_420, 75, TJFLAG_NOREALLOC) == 0 &&
        tjDecompress2(dec, jpeg, size, out.data(), kEdge, 0, kEdge, TJPF_BGR, 0) == 0)
        psnr = Psnr(const_cast<CGeoImgBlock&>(block).GetData(), out.data());
    tjDestroy(enc);
    tjDestroy(dec);
    return psnr;
}

void Ours(benchmark::State& state, int enc)
{
    const Blocks& in = Natural();
    const long bound = CDatasetRaster::EncodeBound(ipf24Bit, enc, kEdge, kEdge);
    std::vector<unsigned char> buffer(static_cast<size_t>(bound));
    CGeoImgBlock out;
    out.Create(ipf24Bit, kEdge, kEdge);
    // Before timing, the decoded cells of the first blocks: the lossless
    // codecs give every cell back; JPEG comes within 1 dB of TurboJPEG's
    // round trip at the same quality.
    for (size_t i = 0; i < std::min<size_t>(in.blocks.size(), 10); ++i) {
        CGeoImgBlock& block = *in.blocks[i];
        const int n = CDatasetRaster::Encode(&block, ipf24Bit, enc, buffer.data(), 75, bound);
        if (n <= 0 || CDatasetRaster::Decode(buffer.data(), n, ipf24Bit, enc, &out) != 1) {
            state.SkipWithError("codec failed");
            return;
        }
        const double psnr = Psnr(block.GetData(), out.GetData());
        const bool jpeg = enc == static_cast<int>(CElemDataEnc::encJpeg);
        const double want = jpeg ? TurboJpegPsnr(block) - 1.0 : INFINITY;
        if (psnr < want) {
            const std::string why = "block " + std::to_string(i) + " decodes at " + std::to_string(psnr) +
                                    " dB, wanted " + std::to_string(want);
            state.SkipWithError(why.c_str());
            return;
        }
        if (jpeg && i == 0)
            state.counters["psnr_vs_turbojpeg_dB"] = psnr - TurboJpegPsnr(block);
    }
    long long stored = 0;
    for (auto _ : state) {
        stored = 0;
        for (const auto& block : in.blocks) {
            const int n = CDatasetRaster::Encode(block.get(), ipf24Bit, enc, buffer.data(), 75, bound);
            if (n <= 0 || CDatasetRaster::Decode(buffer.data(), n, ipf24Bit, enc, &out) != 1) {
                state.SkipWithError("codec failed");
                return;
            }
            stored += n;
        }
    }
    Report(state, stored);
}

void TurboJpeg(benchmark::State& state)
{
    const Blocks& in = Natural();
    tjhandle enc = tjInitCompress(), dec = tjInitDecompress();
    std::vector<unsigned char> buffer(tjBufSize(kEdge, kEdge, TJSAMP_420));
    std::vector<unsigned char> out(kRaw);
    long long stored = 0;
    for (auto _ : state) {
        stored = 0;
        for (const auto& block : in.blocks) {
            unsigned char* jpeg = buffer.data();
            unsigned long size = buffer.size();
            if (tjCompress2(enc, block->GetData(), kEdge, 0, kEdge, TJPF_BGR, &jpeg, &size, TJSAMP_420, 75,
                            TJFLAG_NOREALLOC) != 0 ||
                tjDecompress2(dec, jpeg, size, out.data(), kEdge, 0, kEdge, TJPF_BGR, 0) != 0) {
                state.SkipWithError("TurboJPEG failed");
                break;
            }
            stored += static_cast<long long>(size);
        }
    }
    tjDestroy(enc);
    tjDestroy(dec);
    Report(state, stored);
}

void Zlib(benchmark::State& state)
{
    const Blocks& in = Natural();
    std::vector<unsigned char> buffer(compressBound(kRaw)), out(kRaw);
    long long stored = 0;
    for (auto _ : state) {
        stored = 0;
        for (const auto& block : in.blocks) {
            uLongf size = static_cast<uLongf>(buffer.size()), back = kRaw;
            if (compress2(buffer.data(), &size, block->GetData(), kRaw, 8) != Z_OK ||
                uncompress(out.data(), &back, buffer.data(), size) != Z_OK) {
                state.SkipWithError("zlib failed");
                break;
            }
            stored += static_cast<long long>(size);
        }
    }
    Report(state, stored);
}

void LibPng(benchmark::State& state)
{
    const Blocks& in = Natural();
    std::vector<unsigned char> buffer(static_cast<size_t>(kRaw) * 2), out(kRaw);
    long long stored = 0;
    for (auto _ : state) {
        stored = 0;
        for (const auto& block : in.blocks) {
            png_image image;
            std::memset(&image, 0, sizeof image);
            image.version = PNG_IMAGE_VERSION;
            image.width = kEdge;
            image.height = kEdge;
            image.format = PNG_FORMAT_BGR;
            png_alloc_size_t size = buffer.size();
            if (!png_image_write_to_memory(&image, buffer.data(), &size, 0, block->GetData(), 0, nullptr)) {
                state.SkipWithError("libpng write failed");
                return;
            }
            png_image read;
            std::memset(&read, 0, sizeof read);
            read.version = PNG_IMAGE_VERSION;
            if (!png_image_begin_read_from_memory(&read, buffer.data(), size)) {
                state.SkipWithError("libpng read failed");
                return;
            }
            read.format = PNG_FORMAT_BGR;
            png_image_finish_read(&read, nullptr, out.data(), 0, nullptr);
            stored += static_cast<long long>(size);
        }
    }
    Report(state, stored);
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::RegisterBenchmark("jpeg75/tvcore", Ours, static_cast<int>(CElemDataEnc::encJpeg))
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("jpeg75/turbojpeg", TurboJpeg)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("zip8/tvcore", Ours, static_cast<int>(CElemDataEnc::encZip))
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("zip8/zlib", Zlib)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("png/tvcore", Ours, static_cast<int>(CElemDataEnc::encPng))
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("png/libpng", LibPng)->Unit(benchmark::kMillisecond);
    return tvbench::RunWithRatios(argc, argv);
}
