// The raster block decoders on their own: the grid coding of integer
// blocks, the elevation coding of double blocks, the byte-plane grid
// coders, and the JPEG and PNG block streams, each into a block of a size
// and cell format the input chooses. A lossless stream that decodes encodes
// and decodes again to the same cells.
//
// Input: a byte choosing the cell format (modulo 10), a byte choosing the
// decoder (modulo 6), a byte giving the block's size (1 to 64 cells a side),
// then the stream.
#include "FuzzSupport.h"

#include "tvbase/TvByteArray.h"
#include "tvgeom/ElemDataEnc.h"
#include "tvgeom/GeoImgBlock.h"
#include "tvimgio/ImgFileJPEG.h"
#include "tvimgio/ImgFilePng.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Every cell of two blocks of one size holds the same value (bit patterns
// of reals compared, so that NaN cells compare too).
bool SameCells(CGeoImgBlock& a, CGeoImgBlock& b)
{
    for (long y = 0; y < a.GetHeight(); ++y)
        for (long x = 0; x < a.GetWidth(); ++x) {
            const double p = a.GetValue(x, y), q = b.GetValue(x, y);
            if (std::memcmp(&p, &q, sizeof p) != 0 && !(std::isnan(p) && std::isnan(q)))
                return false;
        }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tvfuzz::Input in(data, size);
    static const ImgPixelFormat formats[] = {ipf1Bit, ipf4Bit, ipf8Bit,  ipf16Bit, ipf24Bit,
                                             ipf32Bit, ipf64Bit, ipfLong, ipfFloat, ipfDouble};
    const ImgPixelFormat format = formats[in.Byte() % 10];
    const int decoder = in.Byte() % 6;
    const long dim = in.Byte() % 64 + 1;
    const std::string stream = in.Rest();
    const BYTE* bytes = reinterpret_cast<const BYTE*>(stream.data());
    const long n = static_cast<long>(stream.size());
    const long noValue = -9999;

    CGeoImgBlock block;
    if (!block.Create(format, dim, dim))
        return 0;
    switch (decoder) {
    case 0: {
        CTvByteArray coded;
        if (!coded.SetBytes(stream.data(), static_cast<int>(stream.size())))
            return 0;
        if (!block.Decode(CElemDataEnc::encGridDEM, coded, noValue))
            return 0;
        // Lossless: what decodes, encodes and decodes to the same cells.
        CTvByteArray again;
        if (block.Encode(CElemDataEnc::encGridDEM, again, noValue) > 0) {
            CGeoImgBlock copy;
            tvfuzz::Check(copy.Create(format, dim, dim) && copy.Decode(CElemDataEnc::encGridDEM, again, noValue));
            tvfuzz::Check(SameCells(copy, block));
        }
        break;
    }
    case 1: {
        std::vector<double> cells(static_cast<size_t>(dim * dim));
        double mn = 0, mx = 0;
        CElemDataEnc::DecDEM(ipfDouble, bytes, n, dim, dim, dim, mn, mx, reinterpret_cast<BYTE*>(cells.data()),
                             noValue);
        break;
    }
    case 2:
    case 3: {
        const long cells = dim * dim;
        const long width = decoder == 2 ? 2 : 4;
        if (n < cells * width)
            return 0;
        std::vector<BYTE> out(static_cast<size_t>(cells * width));
        CElemDataEnc enc;
        const BOOL ok = decoder == 2 ? enc.DecShortGridBlock(bytes, cells, out.data())
                                     : enc.DecLongGridBlock(bytes, cells, out.data());
        if (ok) {
            std::vector<BYTE> back(out.size());
            tvfuzz::Check(decoder == 2 ? enc.EncShortGridBlock(out.data(), cells, back.data())
                                       : enc.EncLongGridBlock(out.data(), cells, back.data()));
            tvfuzz::Check(std::memcmp(back.data(), bytes, back.size()) == 0);
        }
        break;
    }
    case 4: CImgFileJPEG::InputBlock(bytes, n, &block); break;
    case 5: {
        if (!CImgFilePng::InputBlock(bytes, n, &block))
            return 0;
        // PNG keeps the cells exactly.
        std::vector<BYTE> out(static_cast<size_t>(CImgFilePng::OutputBound(format, dim, dim)));
        const long written = CImgFilePng::OutputBlock(&block, out.data(), static_cast<long>(out.size()));
        if (written > 0) {
            CGeoImgBlock copy;
            tvfuzz::Check(copy.Create(format, dim, dim) && CImgFilePng::InputBlock(out.data(), written, &copy));
            tvfuzz::Check(SameCells(copy, block));
        }
        break;
    }
    }
    return 0;
}
