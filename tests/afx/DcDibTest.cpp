// DIB transfers onto the canvas: every bit depth with palettes or bit
// fields, both row orders and the three raster operations painting uses,
// checked against pixels worked out by hand.
#include "afx/Dc.h"
#include "afx/WinApi.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// A DIB in one buffer: header (40 or 108 bytes), masks or palette, rows.
struct Dib {
    // The colour masks or palette must follow the header in the same block, because BITMAPINFO is
    // read as one contiguous piece of memory.
    std::vector<uint8_t> info;
    std::vector<uint8_t> bits;
    // The pointer aims into info, so it stays valid only while the Dib lives and info does not
    // grow.
    const BITMAPINFO* bmi() const { return reinterpret_cast<const BITMAPINFO*>(info.data()); }
};

// One pixel format together with an image stored in it. Cells and expected colours share the same
// order, top row first and left to right, whichever way MakeDib lays the rows out in memory.
struct DibCase {
    const char* name;
    int bpp;
    DWORD compression;
    bool v4;                     // a 108-byte header holding the masks
    std::vector<DWORD> masks;    // BI_BITFIELDS masks after a 40-byte header
    std::vector<RGBQUAD> palette;
    // The 2 × 2 image, top row first: the stored cell values.
    uint32_t cells[4];
    // The colours those cells stand for, worked out by hand.
    COLORREF expect[4];
};

// RGBQUAD stores blue first, while callers here think in red, green, blue, so the arguments are
// turned round. The fourth byte is reserved and stays 0.
RGBQUAD Q(int r, int g, int b) { return RGBQUAD{BYTE(b), BYTE(g), BYTE(r), 0}; }

// Writes one cell value into a row buffer. Depths below 8 bits are ORed in, so the row must start
// zeroed and each x may be written once. For 1 and 4 bits v must fit the depth, or it spills into
// a neighbouring cell.
void PutCell(std::vector<uint8_t>& row, int bpp, int x, uint32_t v)
{
    switch (bpp) {
    // The leftmost pixel sits in the highest bit: cells 1, 0 give the byte 0x80.
    case 1: row[size_t(x / 8)] |= uint8_t(v << (7 - x % 8)); break;
    // The even pixel takes the high nibble, the odd one the low nibble: cells 2, 5 give the byte
    // 0x25.
    case 4: row[size_t(x / 2)] |= uint8_t(x % 2 ? v : v << 4); break;
    case 8: row[size_t(x)] = uint8_t(v); break;
    case 16:
        // Low byte first, so 0xF800 is stored as 00 F8.
        row[size_t(2 * x)] = uint8_t(v);
        row[size_t(2 * x + 1)] = uint8_t(v >> 8);
        break;
    case 24:
        // Low byte first again: 0x112233 becomes 33 22 11, which is the blue, green, red order of
        // a 24-bit DIB.
        for (int k = 0; k < 3; ++k)
            row[size_t(3 * x + k)] = uint8_t(v >> (8 * k));
        break;
    case 32:
        for (int k = 0; k < 4; ++k)
            row[size_t(4 * x + k)] = uint8_t(v >> (8 * k));
        break;
    }
}

// Builds the header, then the masks or palette, then the two padded rows. A v4 case must bring at
// least three masks, since 12 bytes are copied from them without a check.
Dib MakeDib(const DibCase& c, bool topDown)
{
    Dib d;
    const size_t hdr = c.v4 ? 108 : 40;
    // Zero filling matters for the 108-byte header: the fields behind the masks are not written
    // again.
    d.info.assign(hdr, 0);
    BITMAPINFOHEADER h{};
    h.biSize = DWORD(hdr);
    h.biWidth = 2;
    // A negative height is how a DIB says that its first row in memory is the top one.
    h.biHeight = topDown ? -2 : 2;
    h.biPlanes = 1;
    h.biBitCount = WORD(c.bpp);
    h.biCompression = c.compression;
    h.biClrUsed = DWORD(c.palette.size());
    // Just the 40 bytes common to both header kinds are copied, even when biSize says 108.
    std::memcpy(d.info.data(), &h, 40);
    // The masks land at byte 40 in both layouts. In the 108-byte header that offset lies inside
    // the header, in the other one it is the first byte after it, so there the buffer has to grow.
    if (c.v4)
        std::memcpy(d.info.data() + 40, c.masks.data(), 12);
    else
        for (DWORD m : c.masks) {
            const uint8_t* p = reinterpret_cast<const uint8_t*>(&m);
            d.info.insert(d.info.end(), p, p + 4);
        }
    // The palette goes behind the header and any masks, four bytes an entry, with biClrUsed
    // already holding the count.
    for (const RGBQUAD& q : c.palette) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&q);
        d.info.insert(d.info.end(), p, p + 4);
    }
    // Rows are padded to a multiple of four bytes. Two 1-bit cells give (2 + 31) / 32 * 4 = 4
    // bytes, two 24-bit cells give (48 + 31) / 32 * 4 = 8.
    const size_t stride = ((2 * size_t(c.bpp) + 31) / 32) * 4;
    d.bits.assign(stride * 2, 0);
    for (int r = 0; r < 2; ++r) {
        // Memory row 0 is the top row of a top-down DIB, the bottom row of a
        // bottom-up one.
        const int mem = topDown ? r : 1 - r;
        // A fresh zeroed row each time, because PutCell ORs the small cells in.
        std::vector<uint8_t> row(stride, 0);
        for (int x = 0; x < 2; ++x)
            PutCell(row, c.bpp, x, c.cells[r * 2 + x]);
        std::memcpy(d.bits.data() + size_t(mem) * stride, row.data(), stride);
    }
    return d;
}

// Each channel has both set and clear bits, so AND and OR with a source colour can be told from a
// plain copy. A background of pure black or white would hide one of the two.
const COLORREF kBack = RGB(0x0F, 0xF0, 0x55);

// The expected colours are literals instead of being computed from the cells, so an error in the
// palette or mask arithmetic cannot cancel itself out.
std::vector<DibCase> Cases()
{
    std::vector<DibCase> v;
    v.push_back({"1-bit palette", 1, BI_RGB, false, {}, {Q(0x10, 0x20, 0x30), Q(0xF0, 0xE0, 0xD0)}, {1, 0, 0, 1},
                 {RGB(0xF0, 0xE0, 0xD0), RGB(0x10, 0x20, 0x30), RGB(0x10, 0x20, 0x30), RGB(0xF0, 0xE0, 0xD0)}});
    // Red rises and green falls with the index, so a wrong index or swapped channels changes the
    // colour. Index 5 is (80, 175, 5).
    std::vector<RGBQUAD> pal16;
    for (int i = 0; i < 16; ++i)
        pal16.push_back(Q(i * 16, 255 - i * 16, i));
    v.push_back({"4-bit palette", 4, BI_RGB, false, {}, pal16, {2, 5, 0, 15},
                 {RGB(32, 223, 2), RGB(80, 175, 5), RGB(0, 255, 0), RGB(240, 15, 15)}});
    // Green wraps at 256: index 200 gives 600 & 0xFF = 88, and index 255 gives 765 & 0xFF = 253.
    std::vector<RGBQUAD> pal256;
    for (int i = 0; i < 256; ++i)
        pal256.push_back(Q(i, (i * 3) & 0xFF, 255 - i));
    v.push_back({"8-bit palette", 8, BI_RGB, false, {}, pal256, {7, 200, 0, 255},
                 {RGB(7, 21, 248), RGB(200, 88, 55), RGB(0, 0, 255), RGB(255, 253, 0)}});
    // 16-bit cells without masks are 5-6-5: 0x8410 holds r 16/31, g 32/63, b 16/31.
    v.push_back({"16-bit default 5-6-5", 16, BI_RGB, false, {}, {}, {0xF800, 0x07E0, 0x001F, 0x8410},
                 {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255), RGB(132, 130, 132)}});
    // The masks turn the same 16 bits into 5-5-5. In 0x4210 each channel holds 16 of 31, and 16 *
    // 255 / 31 = 131.6 rounds to 132.
    v.push_back({"16-bit bit fields 5-5-5", 16, BI_BITFIELDS, false, {0x7C00, 0x03E0, 0x001F}, {},
                 {0x7C00, 0x03E0, 0x001F, 0x4210},
                 {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255), RGB(132, 132, 132)}});
    // The cell is written as 0xRRGGBB, whereas a COLORREF keeps red in its low byte, so the two
    // numbers differ for the same colour.
    v.push_back({"24-bit", 24, BI_RGB, false, {}, {}, {0x112233, 0xA0B0C0, 0x000000, 0xFFFFFF},
                 {RGB(0x11, 0x22, 0x33), RGB(0xA0, 0xB0, 0xC0), RGB(0, 0, 0), RGB(255, 255, 255)}});
    // The first cell has 0xFF in its top byte and the second has 0x00. Neither shows in the
    // expected colours, since that byte is not part of a BI_RGB pixel.
    v.push_back({"32-bit", 32, BI_RGB, false, {}, {}, {0xFF112233, 0x00A0B0C0, 0x00000000, 0x00FFFFFF},
                 {RGB(0x11, 0x22, 0x33), RGB(0xA0, 0xB0, 0xC0), RGB(0, 0, 0), RGB(255, 255, 255)}});
    // Masks inside a 108-byte header: red in the low byte.
    v.push_back({"32-bit bit fields, 108-byte header", 32, BI_BITFIELDS, true, {0x000000FF, 0x0000FF00, 0x00FF0000},
                 {}, {0x00332211, 0x00C0B0A0, 0x00000080, 0x00FFFFFF},
                 {RGB(0x11, 0x22, 0x33), RGB(0xA0, 0xB0, 0xC0), RGB(0x80, 0, 0), RGB(255, 255, 255)}});
    return v;
}

// A memory context with its own bitmap and a known background. Drawing through dc lands in bmp, so
// a test can read the result through either of them.
struct Canvas {
    CDC dc;
    CBitmap bmp;
    CBitmap* old = nullptr;
    Canvas(int w, int h, COLORREF fill)
    {
        dc.CreateCompatibleDC(nullptr);
        bmp.CreateCompatibleBitmap(&dc, w, h);
        // The bitmap has to be selected before the fill, or the background colour would not reach
        // it.
        old = dc.SelectObject(&bmp);
        dc.FillSolidRect(0, 0, w, h, fill);
    }
};

// Eight formats, two row orders and three raster operations make 48 transfers, each onto a fresh
// canvas so that no result builds on an earlier one.
TEST(DcDib, TransfersEveryFormatOrderAndRasterOperation)
{
    const DWORD rops[] = {SRCCOPY, SRCAND, SRCPAINT};
    for (const DibCase& c : Cases()) {
        for (bool topDown : {false, true}) {
            const Dib dib = MakeDib(c, topDown);
            for (DWORD rop : rops) {
                SCOPED_TRACE(testing::Message() << c.name << (topDown ? " top-down" : " bottom-up") << " rop "
                                                << std::hex << rop);
                // The 2 × 2 image goes to (1, 1) of a 4 × 4 canvas, which leaves a border one
                // pixel wide to show any overrun.
                Canvas cv(4, 4, kBack);
                ASSERT_EQ(2, cv.dc.StretchDIBits(1, 1, 2, 2, 0, 0, 2, 2, dib.bits.data(), dib.bmi(), DIB_RGB_COLORS, rop));
                // k walks the cells top row first: k = 2 is column 0, row 1 of the image and is
                // read at canvas pixel (1, 2).
                for (int k = 0; k < 4; ++k) {
                    COLORREF want = c.expect[k];
                    // The operation works on each bit of the colour. For the source (F0, E0, D0)
                    // over the background (0F, F0, 55), AND gives (00, E0, 50) and OR gives (FF,
                    // F0, D5).
                    if (rop == SRCAND)
                        want &= kBack;
                    else if (rop == SRCPAINT)
                        want |= kBack;
                    EXPECT_EQ(want, cv.dc.GetPixel(1 + k % 2, 1 + k / 2)) << "cell " << k;
                }
                // Nothing outside the destination changes.
                EXPECT_EQ(kBack, cv.dc.GetPixel(0, 0));
                EXPECT_EQ(kBack, cv.dc.GetPixel(3, 3));

                // The unstretched transfer gives the same pixels.
                if (rop == SRCCOPY) {
                    // SetDIBitsToDevice takes no raster operation, so it is compared just once per
                    // format and row order, on a canvas of its own.
                    Canvas c2(4, 4, kBack);
                    ASSERT_EQ(2, c2.dc.SetDIBitsToDevice(1, 1, 2, 2, 0, 0, 0, 2, dib.bits.data(), dib.bmi(), DIB_RGB_COLORS));
                    for (int k = 0; k < 4; ++k)
                        EXPECT_EQ(c.expect[k], c2.dc.GetPixel(1 + k % 2, 1 + k / 2)) << "unstretched cell " << k;
                }
            }
        }
    }
}

// A 24-bit 2 × 2 bottom-up image: top row red, green; bottom row blue, white.
Dib Quad()
{
    // Cells are 0xRRGGBB values. The expected colours stay empty because MakeDib does not read
    // them; the tests using this image name their colours directly. In memory the blue and white
    // row comes first.
    DibCase c{"", 24, BI_RGB, false, {}, {}, {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}, {}};
    return MakeDib(c, false);
}

TEST(DcDib, SourceOriginCountsFromTheBottomOfABottomUpImage)
{
    const Dib d = Quad();
    Canvas cv(2, 2, RGB(1, 2, 3));
    // (0, 0, 1, 1) of a bottom-up DIB is its lower-left cell: blue.
    cv.dc.StretchDIBits(0, 0, 1, 1, 0, 0, 1, 1, d.bits.data(), d.bmi(), DIB_RGB_COLORS, SRCCOPY);
    EXPECT_EQ(RGB(0, 0, 255), cv.dc.GetPixel(0, 0));
    // Source y 1 is the upper row here, and x 1 the right column, so this picks green. Counted
    // from the top it would have been white.
    cv.dc.StretchDIBits(1, 0, 1, 1, 1, 1, 1, 1, d.bits.data(), d.bmi(), DIB_RGB_COLORS, SRCCOPY);
    EXPECT_EQ(RGB(0, 255, 0), cv.dc.GetPixel(1, 0));
}

TEST(DcDib, StretchModes)
{
    const Dib d = Quad();
    {
        // Each source cell covers a 2 × 2 block. The pixels read lie on both sides of the block
        // borders, so a border moved by one pixel gives a wrong colour.
        Canvas cv(4, 4, 0);
        cv.dc.SetStretchBltMode(COLORONCOLOR);
        cv.dc.StretchDIBits(0, 0, 4, 4, 0, 0, 2, 2, d.bits.data(), d.bmi(), DIB_RGB_COLORS, SRCCOPY);
        EXPECT_EQ(RGB(255, 0, 0), cv.dc.GetPixel(1, 1));
        EXPECT_EQ(RGB(0, 255, 0), cv.dc.GetPixel(2, 1));
        EXPECT_EQ(RGB(0, 0, 255), cv.dc.GetPixel(1, 2));
        EXPECT_EQ(RGB(255, 255, 255), cv.dc.GetPixel(3, 3));
    }
    {
        // Halftone shrinking averages the cells a pixel covers:
        // (255 + 0 + 0 + 255) / 4 = 127.5 -> 128 for each channel.
        Canvas cv(1, 1, 0);
        cv.dc.SetStretchBltMode(HALFTONE);
        cv.dc.StretchDIBits(0, 0, 1, 1, 0, 0, 2, 2, d.bits.data(), d.bmi(), DIB_RGB_COLORS, SRCCOPY);
        EXPECT_EQ(RGB(128, 128, 128), cv.dc.GetPixel(0, 0));
        // Colour on colour picks one cell.
        Canvas c2(1, 1, 0);
        c2.dc.SetStretchBltMode(COLORONCOLOR);
        c2.dc.StretchDIBits(0, 0, 1, 1, 0, 0, 2, 2, d.bits.data(), d.bmi(), DIB_RGB_COLORS, SRCCOPY);
        const COLORREF got = c2.dc.GetPixel(0, 0);
        // Which cell is picked is left open. What the check rules out is a blend, such as the 128
        // grey of the halftone case.
        EXPECT_TRUE(got == RGB(255, 0, 0) || got == RGB(0, 255, 0) || got == RGB(0, 0, 255) || got == RGB(255, 255, 255));
    }
}

TEST(DcDib, AYUpMapModeDrawsTheFirstLogicalRowAtTheBottom)
{
    const Dib d = Quad();
    Canvas cv(2, 2, 0);
    // The map mode comes first, because extents can be changed only in a scalable mode and MM_TEXT
    // ignores them.
    cv.dc.SetMapMode(MM_ANISOTROPIC);
    cv.dc.SetWindowExt(1, 1);
    // With the origin set below, device y = 2 - logical y. The destination from logical y 0 to 2
    // therefore runs from device y 2 up to 0.
    cv.dc.SetViewportExt(1, -1);
    cv.dc.SetWindowOrg(0, 2);  // logical y 2 is device row 0
    cv.dc.StretchDIBits(0, 0, 2, 2, 0, 0, 2, 2, d.bits.data(), d.bmi(), DIB_RGB_COLORS, SRCCOPY);
    cv.dc.SetMapMode(MM_TEXT);
    // The origin has to be put back along with the mode: with (0, 2) still in force, GetPixel(0,
    // 1) would look at device row -1.
    cv.dc.SetWindowOrg(0, 0);
    // The image's top row runs from logical y 0 upwards: it lands at the
    // bottom of the device.
    EXPECT_EQ(RGB(255, 0, 0), cv.dc.GetPixel(0, 1));
    EXPECT_EQ(RGB(0, 0, 255), cv.dc.GetPixel(0, 0));
}

TEST(DcDib, ScanLineBandsOfSetDIBitsToDevice)
{
    const Dib d = Quad();
    // Two 24-bit pixels take 6 bytes, padded to 8.
    const size_t stride = 8;
    Canvas cv(2, 2, RGB(9, 9, 9));
    // Only scan line 1 (the top row of a bottom-up image) is supplied.
    EXPECT_EQ(1, cv.dc.SetDIBitsToDevice(0, 0, 2, 2, 0, 0, 1, 1, d.bits.data() + stride, d.bmi(), DIB_RGB_COLORS));
    EXPECT_EQ(RGB(255, 0, 0), cv.dc.GetPixel(0, 0));
    EXPECT_EQ(RGB(9, 9, 9), cv.dc.GetPixel(0, 1));
}

TEST(DcDib, BadHeadersFailWithTheLastErrorSet)
{
    Dib d = Quad();
    Canvas cv(2, 2, 0);
    // h points into d.info, the same bytes d.bmi() hands to the call, so spoiling a field through
    // h is enough. The buffer must not be resized while h is in use.
    BITMAPINFOHEADER* h = reinterpret_cast<BITMAPINFOHEADER*>(d.info.data());
    struct Bad {
        const char* what;
        // A plain function pointer will do, since the lambdas below capture nothing.
        void (*spoil)(BITMAPINFOHEADER*);
    } bad[] = {
        {"bit count 7", [](BITMAPINFOHEADER* p) { p->biBitCount = 7; }},
        {"zero width", [](BITMAPINFOHEADER* p) { p->biWidth = 0; }},
        {"header size 12", [](BITMAPINFOHEADER* p) { p->biSize = 12; }},
        {"run-length compression", [](BITMAPINFOHEADER* p) { p->biCompression = BI_RLE8; }},
        {"bit fields on 24 bits", [](BITMAPINFOHEADER* p) { p->biCompression = BI_BITFIELDS; }},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        // The header is saved and put back around each case, so every case has exactly one field
        // wrong.
        const BITMAPINFOHEADER saved = *h;
        b.spoil(h);
        // Cleared first, so that the error read afterwards must come from this call and not from
        // the case before.
        SetLastError(0);
        EXPECT_EQ(0, cv.dc.StretchDIBits(0, 0, 2, 2, 0, 0, 2, 2, d.bits.data(), d.bmi(), DIB_RGB_COLORS, SRCCOPY));
        EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
        *h = saved;
    }
    // The header is whole again by now, so the refusal comes from the palette-index usage alone.
    EXPECT_EQ(0, cv.dc.StretchDIBits(0, 0, 2, 2, 0, 0, 2, 2, d.bits.data(), d.bmi(), DIB_PAL_COLORS, SRCCOPY));
}

TEST(DcDib, BitBltRasterOperationsBetweenMemoryContexts)
{
    Canvas src(2, 1, RGB(0xF0, 0x0F, 0x33));
    src.dc.SetPixel(1, 0, RGB(0x00, 0xFF, 0x0F));
    // p0 and p1 are the two source pixels combined with the destination (3C, 3C, 55). For the
    // first, F0 & 3C = 30, F0 | 3C = FC and F0 ^ 3C = CC in the red channel.
    const struct {
        DWORD rop;
        COLORREF p0, p1;
    } rows[] = {
        {SRCCOPY, RGB(0xF0, 0x0F, 0x33), RGB(0x00, 0xFF, 0x0F)},
        {SRCAND, RGB(0x30, 0x0C, 0x11), RGB(0x00, 0x3C, 0x05)},
        {SRCPAINT, RGB(0xFC, 0x3F, 0x77), RGB(0x3C, 0xFF, 0x5F)},
        {SRCINVERT, RGB(0xCC, 0x33, 0x66), RGB(0x3C, 0xC3, 0x5A)},
    };
    for (const auto& r : rows) {
        // A new destination for each operation, as three of the four depend on what is already
        // there. It is one pixel wider than the copy, and that pixel must keep its colour.
        Canvas dst(3, 1, RGB(0x3C, 0x3C, 0x55));
        ASSERT_TRUE(dst.dc.BitBlt(1, 0, 2, 1, &src.dc, 0, 0, r.rop));
        EXPECT_EQ(RGB(0x3C, 0x3C, 0x55), dst.dc.GetPixel(0, 0));
        EXPECT_EQ(r.p0, dst.dc.GetPixel(1, 0)) << std::hex << r.rop;
        EXPECT_EQ(r.p1, dst.dc.GetPixel(2, 0)) << std::hex << r.rop;
    }
    Canvas dst(3, 1, 0);
    SetLastError(0);
    EXPECT_FALSE(dst.dc.BitBlt(0, 0, 1, 1, nullptr, 0, 0, SRCCOPY));
    // A missing source context reports an invalid handle, unlike a bad DIB header, which reports
    // an invalid parameter.
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
}

// Reading a bitmap back: both row orders, 24 and 32 bits, a start line and
// a count, round trip through StretchDIBits.
TEST(DcDib, GetDIBitsReadsRowsInEitherOrder)
{
    Canvas cv(3, 3, 0);
    // Red encodes the column and green the row, so a misplaced pixel tells where it came from: (2,
    // 1) holds (81, 42, 7).
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            cv.dc.SetPixel(x, y, RGB(x * 40 + 1, y * 40 + 2, 7));
    for (int bpp : {24, 32}) {
        for (bool topDown : {false, true}) {
            BITMAPINFO bmi;
            std::memset(&bmi, 0, sizeof bmi);
            bmi.bmiHeader.biSize = 40;
            bmi.bmiHeader.biWidth = 3;
            bmi.bmiHeader.biHeight = topDown ? -3 : 3;
            bmi.bmiHeader.biPlanes = 1;
            bmi.bmiHeader.biBitCount = WORD(bpp);
            const size_t stride = 12;  // 9 bytes padded, or 3 × 4
            std::vector<uint8_t> bits(stride * 3, 0xEE);
            // Lines 1 and 2 of the DIB only: line 0 stays untouched.
            ASSERT_EQ(2, GetDIBits(cv.dc.GetSafeHdc(), cv.bmp, 1, 5, bits.data() + stride, &bmi, DIB_RGB_COLORS))
                << bpp << topDown;
            // The size reported is that of the whole image, 36 bytes, and not of the two lines
            // copied.
            EXPECT_EQ(stride * 3, bmi.bmiHeader.biSizeImage);
            EXPECT_EQ(0xEE, bits[0]);
            for (int line = 1; line < 3; ++line) {
                const int y = topDown ? line : 2 - line;
                for (int x = 0; x < 3; ++x) {
                    // Both depths begin with blue, green, red; the 32-bit pixel merely steps by
                    // four bytes.
                    const uint8_t* px = bits.data() + stride * size_t(line) + size_t(x) * size_t(bpp / 8);
                    EXPECT_EQ(7, px[0]) << bpp << topDown << line << x;
                    EXPECT_EQ(y * 40 + 2, px[1]) << bpp << topDown << line << x;
                    EXPECT_EQ(x * 40 + 1, px[2]) << bpp << topDown << line << x;
                }
            }
            // Round trip: the lines read back draw the same pixels.
            bits.assign(stride * 3, 0);
            ASSERT_EQ(3, GetDIBits(cv.dc.GetSafeHdc(), cv.bmp, 0, 3, bits.data(), &bmi, DIB_RGB_COLORS));
            // Blue is 7 in the whole source canvas, so a pixel left white by the round trip cannot
            // pass for a copied one.
            Canvas copy(3, 3, RGB(255, 255, 255));
            ASSERT_EQ(3, copy.dc.StretchDIBits(0, 0, 3, 3, 0, 0, 3, 3, bits.data(), &bmi, DIB_RGB_COLORS, SRCCOPY));
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < 3; ++x)
                    EXPECT_EQ(cv.dc.GetPixel(x, y), copy.dc.GetPixel(x, y)) << bpp << topDown;
        }
    }
}

TEST(DcDib, GetDIBitsHeaderQueriesAndRefusals)
{
    Canvas cv(5, 2, RGB(1, 2, 3));
    BITMAPINFO bmi;
    std::memset(&bmi, 0, sizeof bmi);
    bmi.bmiHeader.biSize = 40;
    // biBitCount 0: the bitmap describes itself.
    ASSERT_EQ(1, GetDIBits(cv.dc.GetSafeHdc(), cv.bmp, 0, 0, nullptr, &bmi, DIB_RGB_COLORS));
    EXPECT_EQ(5, bmi.bmiHeader.biWidth);
    // The positive height describes a bottom-up image.
    EXPECT_EQ(2, bmi.bmiHeader.biHeight);
    EXPECT_EQ(32, bmi.bmiHeader.biBitCount);
    // 5 pixels of 4 bytes in 2 rows: 40 bytes, with no padding needed.
    EXPECT_EQ(40u, bmi.bmiHeader.biSizeImage);
    // Null bits: only the size of 24-bit rows (15 bytes padded to 16).
    bmi.bmiHeader.biBitCount = 24;
    // Cleared so that the 32 expected below has to be written by the next call.
    bmi.bmiHeader.biSizeImage = 0;
    EXPECT_EQ(2, GetDIBits(cv.dc.GetSafeHdc(), cv.bmp, 0, 2, nullptr, &bmi, DIB_RGB_COLORS));
    EXPECT_EQ(32u, bmi.bmiHeader.biSizeImage);

    std::vector<uint8_t> bits(64, 0);
    // Each row departs in one respect from a request that would be accepted for this 5 × 2 bitmap.
    const struct {
        const char* what;
        int width, bpp;
        DWORD compression;
        UINT usage;
        bool nullDc, nullBitmap;
    } bad[] = {
        {"width differs", 4, 24, BI_RGB, DIB_RGB_COLORS, false, false},
        {"8 bits", 5, 8, BI_RGB, DIB_RGB_COLORS, false, false},
        {"bit fields", 5, 32, BI_BITFIELDS, DIB_RGB_COLORS, false, false},
        {"palette indexes", 5, 24, BI_RGB, DIB_PAL_COLORS, false, false},
        {"no context", 5, 24, BI_RGB, DIB_RGB_COLORS, true, false},
        {"no bitmap", 5, 24, BI_RGB, DIB_RGB_COLORS, false, true},
    };
    // The four header fields are set anew on each pass, so no case inherits a bad value from the
    // previous one.
    for (const auto& b : bad) {
        bmi.bmiHeader.biWidth = b.width;
        bmi.bmiHeader.biHeight = 2;
        bmi.bmiHeader.biBitCount = WORD(b.bpp);
        bmi.bmiHeader.biCompression = b.compression;
        SetLastError(0);
        // The cast to HBITMAP gives both arms of the conditional a common type.
        EXPECT_EQ(0, GetDIBits(b.nullDc ? nullptr : cv.dc.GetSafeHdc(), b.nullBitmap ? nullptr : HBITMAP(cv.bmp), 0,
                               2, bits.data(), &bmi, b.usage))
            << b.what;
        EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError()) << b.what;
    }
    // A start line past the end copies nothing.
    bmi.bmiHeader.biWidth = 5;
    bmi.bmiHeader.biBitCount = 24;
    bmi.bmiHeader.biCompression = BI_RGB;
    EXPECT_EQ(0, GetDIBits(cv.dc.GetSafeHdc(), cv.bmp, 2, 1, bits.data(), &bmi, DIB_RGB_COLORS));
}


// ---- stretching without averaging ----------------------------------------------
// A plain copy (SRCCOPY) that does not average (colour on colour, or
// halftone when enlarging) gives each destination pixel the one source
// pixel under its centre. Each case is checked against the pixels that rule
// gives, worked out here in device pixels, and against the general,
// pixel-by-pixel transfer: SRCAND onto white and SRCPAINT onto black write
// the same source pixels, and leave the pixels they do not reach white and
// black.
struct StretchCase {
    const char* name;
    int bpp;                 // 1, 8 (palettes), 24 or 32
    bool topDown;
    int srcW, srcH;          // the DIB
    // w or h may be negative, which mirrors the image: x 15 with w -15 covers columns 0 to 14,
    // drawn from right to left.
    int x, y, w, h;          // destination, logical units
    // y counts from the bottom for a bottom-up DIB. The rectangle may reach beyond the image, and
    // a negative extent mirrors as well.
    int sx, sy, sw, sh;      // source rectangle
    int canvasW, canvasH;
    int mode;                // stretch mode
    int clip;                // 0 none, 1 a triangle, 2 two rectangles
    bool yUp;                // a map mode with y growing upwards
};

// The palette colour of index i of the 1-bit and the 8-bit sources.
COLORREF PaletteColour(int bpp, int i)
{
    if (bpp == 1)
        return i ? RGB(250, 240, 10) : RGB(5, 20, 200);
    // Red equals the index, so no two entries share a colour. Index 200 gives (200, 55, 120).
    return RGB(i, 255 - i, (i * 7) & 0xFF);
}

// The colour of source cell (col, row), row 0 at the top of the image.
COLORREF CellColour(int bpp, int col, int row)
{
    // The index formulas for 1 and 8 bits are repeated in StretchSource and have to change
    // together with it. The direct colours vary with column and row: cell (2, 1) is (75, 55, 5).
    switch (bpp) {
    case 1: return PaletteColour(1, (col + row) & 1);
    case 8: return PaletteColour(8, (col * 5 + row * 3) & 0xFF);
    default: return RGB((col * 37 + 1) & 0xFF, (row * 53 + 2) & 0xFF, (col * row + 3) & 0xFF);
    }
}

// Builds the DIB whose cells CellColour describes. Rows are produced from the top and stored in
// the order the case asks for, so the expected colours need not know about memory order.
Dib StretchSource(const StretchCase& c)
{
    Dib d;
    d.info.assign(40, 0);
    BITMAPINFOHEADER h{};
    h.biSize = 40;
    h.biWidth = c.srcW;
    h.biHeight = c.topDown ? -c.srcH : c.srcH;
    h.biPlanes = 1;
    h.biBitCount = WORD(c.bpp);
    h.biCompression = BI_RGB;
    if (c.bpp <= 8) {
        // A full palette, 2 or 256 entries, so each cell index has a colour.
        const int n = 1 << c.bpp;
        h.biClrUsed = DWORD(n);
        for (int i = 0; i < n; ++i) {
            const COLORREF col = PaletteColour(c.bpp, i);
            const RGBQUAD q = Q(GetRValue(col), GetGValue(col), GetBValue(col));
            const uint8_t* b = reinterpret_cast<const uint8_t*>(&q);
            d.info.insert(d.info.end(), b, b + 4);
        }
    }
    // Copied once biClrUsed is known. The address is taken after the palette was appended, as
    // growing the vector may have moved it.
    std::memcpy(d.info.data(), &h, 40);
    // Rows are rounded up to four bytes: 7 pixels of 24 bits take 21 bytes and get 24, and 19
    // pixels of 1 bit get 4.
    const size_t stride = ((size_t(c.srcW) * size_t(c.bpp) + 31) / 32) * 4;
    d.bits.assign(stride * size_t(c.srcH), 0xA5);  // padding bytes that must not show
    for (int row = 0; row < c.srcH; ++row) {
        const int mem = c.topDown ? row : c.srcH - 1 - row;
        std::vector<uint8_t> line(stride, 0);
        for (int col = 0; col < c.srcW; ++col) {
            const COLORREF v = CellColour(c.bpp, col, row);
            switch (c.bpp) {
            case 1: PutCell(line, 1, col, uint32_t((col + row) & 1)); break;
            case 8: PutCell(line, 8, col, uint32_t((col * 5 + row * 3) & 0xFF)); break;
            case 24:
            case 32:
                // A COLORREF has red in its low byte while a DIB pixel has blue there, so the
                // channels are put together in the opposite order. The fourth byte of a 32-bit
                // pixel stays 0.
                PutCell(line, c.bpp, col, uint32_t(GetBValue(v)) | (uint32_t(GetGValue(v)) << 8) |
                                              (uint32_t(GetRValue(v)) << 16));
                break;
            }
        }
        // Keep the padding of 24-bit rows as it was.
        const size_t used = c.bpp == 24 ? size_t(c.srcW) * 3 : stride;
        std::memcpy(d.bits.data() + size_t(mem) * stride, line.data(), used);
    }
    return d;
}

// Sets the stretch mode, clip and mapping for one case. The caller supplies the region object, and
// NearestPixels later reads the same clip and mapping back from the canvas.
void PrepareStretchCanvas(Canvas& cv, const StretchCase& c, CRgn& clip)
{
    cv.dc.SetStretchBltMode(c.mode);
    if (c.clip == 1) {
        // Regions are in device pixels, whatever the mapping. The slanted sides give each row a
        // span of its own.
        const POINT tri[3] = {{0, 0}, {c.canvasW, 2}, {3, c.canvasH}};
        clip.CreatePolygonRgn(tri, 3, ALTERNATE);
        cv.dc.SelectClipRgn(&clip);
    } else if (c.clip == 2) {
        // Two separate rectangles, columns 1 to 3 and 6 to the right edge, so a row can hold two
        // spans with a gap between them. The second one leaves out the first two rows and the
        // last.
        const POINT pts[8] = {{1, 0}, {4, 0}, {4, c.canvasH}, {1, c.canvasH},
                              {6, 2}, {c.canvasW, 2}, {c.canvasW, c.canvasH - 1}, {6, c.canvasH - 1}};
        const int counts[2] = {4, 4};
        clip.CreatePolyPolygonRgn(pts, counts, 2, ALTERNATE);
        cv.dc.SelectClipRgn(&clip);
    }
    if (c.yUp) {
        cv.dc.SetMapMode(MM_ANISOTROPIC);
        cv.dc.SetWindowExt(1, 1);
        cv.dc.SetViewportExt(1, -1);
        // Device y = canvasH - logical y. On a canvas 8 high, logical y 1 to 7 becomes device y 7
        // to 1.
        cv.dc.SetViewportOrg(0, c.canvasH);
    }
}

// The cases vary scale, mirroring, clipping, row order and overlap with the canvas or image edges.
// Each must paint at least one pixel that differs from the fill, as the test using them insists.
std::vector<StretchCase> StretchCases()
{
    return {
        // name, bpp, top-down, source size, destination, source rectangle, canvas, mode, clip, y up
        {"1:1, odd width, bottom-up", 24, false, 7, 5, 1, 1, 7, 5, 0, 0, 7, 5, 10, 8, COLORONCOLOR, 0, false},
        {"1:1, odd width, top-down", 24, true, 5, 3, 2, 0, 5, 3, 0, 0, 5, 3, 8, 4, COLORONCOLOR, 0, false},
        {"enlarged 3 by 2", 24, false, 3, 3, 0, 1, 9, 6, 0, 0, 3, 3, 11, 8, COLORONCOLOR, 0, false},
        {"enlarged 5 times", 24, false, 3, 2, 0, 0, 15, 10, 0, 0, 3, 2, 16, 11, COLORONCOLOR, 0, false},
        {"mirrored, enlarged 5 times", 24, true, 3, 2, 15, 0, -15, 10, 0, 0, 3, 2, 16, 11, COLORONCOLOR, 2, false},
        {"shrunk 13 x 11 to 5 x 4", 24, true, 13, 11, 1, 1, 5, 4, 0, 0, 13, 11, 7, 6, COLORONCOLOR, 0, false},
        {"two more pixels than cells", 24, false, 9, 7, 0, 0, 11, 9, 0, 0, 9, 7, 12, 10, COLORONCOLOR, 0, false},
        {"one pixel fewer than cells", 24, true, 11, 9, 0, 0, 10, 8, 0, 0, 11, 9, 10, 8, COLORONCOLOR, 0, false},
        {"over every canvas edge", 24, false, 10, 9, -3, -2, 20, 17, 0, 0, 10, 9, 9, 7, COLORONCOLOR, 0, false},
        {"mirrored across", 24, false, 6, 4, 7, 0, -6, 4, 0, 0, 6, 4, 9, 5, COLORONCOLOR, 0, false},
        {"mirrored and enlarged", 24, true, 4, 3, 10, 0, -9, 7, 0, 0, 4, 3, 11, 8, COLORONCOLOR, 0, false},
        {"source upside down", 24, false, 5, 6, 0, 0, 5, 6, 0, 6, 5, -6, 6, 7, COLORONCOLOR, 0, false},
        {"source beyond the image", 24, false, 5, 4, 0, 0, 12, 8, -2, -1, 9, 6, 13, 9, COLORONCOLOR, 0, false},
        {"part of a bottom-up image", 24, false, 9, 8, 1, 1, 8, 6, 2, 1, 4, 3, 10, 8, COLORONCOLOR, 0, false},
        {"part of a top-down image", 24, true, 9, 8, 1, 1, 8, 6, 2, 1, 4, 3, 10, 8, COLORONCOLOR, 0, false},
        {"clipped by a triangle", 24, false, 6, 5, 0, 0, 14, 12, 0, 0, 6, 5, 14, 12, COLORONCOLOR, 1, false},
        {"clipped by two rectangles", 24, true, 7, 7, -1, 0, 13, 11, 0, 0, 7, 7, 12, 10, COLORONCOLOR, 2, false},
        {"halftone enlarging", 24, false, 4, 3, 0, 0, 10, 7, 0, 0, 4, 3, 10, 7, HALFTONE, 0, false},
        {"y up", 24, false, 5, 4, 1, 1, 8, 6, 0, 0, 5, 4, 10, 8, COLORONCOLOR, 0, true},
        {"8-bit palette enlarged", 8, false, 5, 3, 0, 0, 13, 7, 0, 0, 5, 3, 14, 8, COLORONCOLOR, 0, false},
        {"1-bit, odd width, shrunk", 1, true, 19, 9, 0, 0, 7, 5, 0, 0, 19, 9, 8, 6, COLORONCOLOR, 0, false},
        {"32-bit over the edges", 32, false, 6, 6, -2, 3, 12, 9, 0, 0, 6, 6, 9, 9, COLORONCOLOR, 2, false},
    };
}

// The pixels the nearest rule gives: fill where no source pixel lands.
std::vector<COLORREF> NearestPixels(const StretchCase& c, Canvas& cv, COLORREF fill)
{
    std::vector<COLORREF> out(size_t(c.canvasW) * size_t(c.canvasH), fill);
    // The destination corners in device pixels, the source running from the
    // first to the second; a negative source extent mirrors.
    POINT d[2] = {{c.x, c.y}, {c.x + c.w, c.y + c.h}};
    // cv must still have the mapping used for drawing. Under the y-up mapping the first corner
    // ends up below the second, which the arithmetic further down takes as mirroring.
    cv.dc.LPtoDP(d, 2);
    int sx = c.sx, sw = c.sw, sy = c.sy, sh = c.sh;
    // A negative source extent is made positive and the destination corners swapped instead. For y
    // 6 and height -6 the source becomes 0 to 6, drawn from the other end.
    if (sw < 0) {
        sx += sw;
        sw = -sw;
        std::swap(d[0].x, d[1].x);
    }
    if (sh < 0) {
        sy += sh;
        sh = -sh;
        std::swap(d[0].y, d[1].y);
    }
    // Turns the source y into a row counted from the top. With 8 rows, y 1 and height 3, a
    // bottom-up image starts at 8 - 1 - 3 = 4 and a top-down one at 1.
    const int topRow = c.topDown ? sy : c.srcH - sy - sh;
    std::vector<std::pair<int, int>> spans;
    for (int Y = std::min(d[0].y, d[1].y); Y < std::max(d[0].y, d[1].y); ++Y) {
        if (Y < 0 || Y >= c.canvasH)
            continue;
        // Half a pixel is added to hit the centre. For a destination from 1 to 7 and 3 source
        // rows, Y = 4 gives 3.5 / 6 * 3 = 1.75, hence row 1. When mirrored, numerator and divisor
        // are both negative, so the fraction still lies between 0 and 1.
        const int row = topRow + int(std::floor((Y + 0.5 - d[0].y) / double(d[1].y - d[0].y) * sh));
        if (row < 0 || row >= c.srcH)
            continue;
        // The clip is asked for row by row. Spans are half open: the second value is the first
        // column no longer inside.
        cv.dc.GetClipRowSpans(Y, spans);
        for (int X = std::min(d[0].x, d[1].x); X < std::max(d[0].x, d[1].x); ++X) {
            bool inside = false;
            for (const auto& s : spans)
                inside = inside || (X >= s.first && X < s.second);
            // Mirrored from 7 to 1 with 6 columns, X = 1 gives -5.5 / -6 * 6 = 5.5, hence column
            // 5, and X = 6 gives column 0.
            const int col = sx + int(std::floor((X + 0.5 - d[0].x) / double(d[1].x - d[0].x) * sw));
            if (!inside || col < 0 || col >= c.srcW)
                continue;
            // X has no check against the canvas of its own, so this index relies on the clip spans
            // staying within it.
            out[size_t(Y) * size_t(c.canvasW) + size_t(X)] = CellColour(c.bpp, col, row);
        }
    }
    return out;
}

std::vector<COLORREF> Stretched(const StretchCase& c, const Dib& d, COLORREF fill, DWORD rop,
                                std::vector<COLORREF>* pModel)
{
    Canvas cv(c.canvasW, c.canvasH, fill);
    CRgn clip;
    PrepareStretchCanvas(cv, c, clip);
    cv.dc.StretchDIBits(c.x, c.y, c.w, c.h, c.sx, c.sy, c.sw, c.sh, d.bits.data(), d.bmi(), DIB_RGB_COLORS, rop);
    // The model is worked out while the canvas still has the clip and mapping of the transfer,
    // because both decide which pixels are reached.
    if (pModel)
        *pModel = NearestPixels(c, cv, fill);
    // The pixels are read from the bitmap and not through the context, so the mapping and clip
    // cannot affect the reading.
    std::vector<COLORREF> px;
    for (int y = 0; y < c.canvasH; ++y)
        for (int x = 0; x < c.canvasW; ++x)
            px.push_back(cv.bmp.GetPixel(x, y));
    return px;
}

TEST(DcDib, PlainStretchTakesThePixelUnderEachCentre)
{
    for (const StretchCase& c : StretchCases()) {
        SCOPED_TRACE(c.name);
        const Dib d = StretchSource(c);
        // Two fills are needed: a pixel wrongly left alone could match by chance on one
        // background, but not on both.
        for (const COLORREF fill : {RGB(255, 255, 255), RGB(0, 0, 0)}) {
            std::vector<COLORREF> model;
            const std::vector<COLORREF> copied = Stretched(c, d, fill, SRCCOPY, &model);
            // The operation has to fit the fill. White AND a colour, and black OR a colour, both
            // give the colour itself; the other pairing would give the fill.
            const std::vector<COLORREF> general =
                Stretched(c, d, fill, fill == RGB(0, 0, 0) ? SRCPAINT : SRCAND, nullptr);
            int painted = 0;
            for (size_t i = 0; i < copied.size(); ++i) {
                const int x = int(i % size_t(c.canvasW)), y = int(i / size_t(c.canvasW));
                EXPECT_EQ(model[i], copied[i]) << "pixel " << x << "," << y << " against the rule";
                EXPECT_EQ(general[i], copied[i]) << "pixel " << x << "," << y << " against the general transfer";
                painted += model[i] != fill;
            }
            // Without this, a case in which nothing is drawn would pass by comparing fill with
            // fill.
            EXPECT_GT(painted, 0);
        }
    }
}

// Copies between memory contexts take the same path: a stretched copy of a
// canvas onto another, and onto an overlapping part of itself.
TEST(DcDib, PlainStretchBetweenContexts)
{
    Canvas src(5, 4, 0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
            src.dc.SetPixel(x, y, CellColour(24, x, y));
    Canvas dst(12, 9, RGB(1, 2, 3));
    // The destination covers columns -1 to 11, so the first column falls off the canvas. The scale
    // is still reckoned from -1: column 0 takes source column 1 + floor(1.5 / 13 * 4) = 1, and
    // column 11 takes 1 + floor(12.5 / 13 * 4) = 4.
    ASSERT_TRUE(dst.dc.StretchBlt(-1, 1, 13, 7, &src.dc, 1, 0, 4, 4, SRCCOPY));
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 12; ++x) {
            COLORREF want = RGB(1, 2, 3);
            // Rows 0 and 8 lie outside the copy and keep the background. Across, the copy reaches
            // past both edges, so x needs no such test.
            if (y >= 1 && y < 8)
                want = CellColour(24, 1 + int(std::floor((x + 1 + 0.5) / 13.0 * 4)),
                                  int(std::floor((y - 1 + 0.5) / 7.0 * 4)));
            EXPECT_EQ(want, dst.dc.GetPixel(x, y)) << x << "," << y;
        }
    // Onto itself, one pixel to the right: the source is read before it is
    // overwritten.
    ASSERT_TRUE(src.dc.BitBlt(1, 0, 4, 4, &src.dc, 0, 0, SRCCOPY));
    // Column x must show what column x - 1 held before the copy. Had pixels been overwritten
    // before being read, column 0 would repeat to the right.
    for (int y = 0; y < 4; ++y)
        for (int x = 1; x < 5; ++x)
            EXPECT_EQ(CellColour(24, x - 1, y), src.dc.GetPixel(x, y)) << x << "," << y;
}

// SetDIBitsToDevice with only some scan lines supplied leaves the rows of
// the others as they are.
TEST(DcDib, UnstretchedBandOfScanLines)
{
    StretchCase c{"", 24, false, 7, 6, 0, 0, 7, 6, 0, 0, 7, 6, 9, 8, COLORONCOLOR, 0, false};
    const Dib d = StretchSource(c);
    // 7 pixels of 3 bytes are 21 bytes, padded to 24.
    const size_t stride = 24;
    Canvas cv(9, 8, RGB(9, 9, 9));
    // Scan lines 2 to 4 (rows 1 to 3 from the top) at (1, 1).
    ASSERT_EQ(3, cv.dc.SetDIBitsToDevice(1, 1, 7, 6, 0, 0, 2, 3, d.bits.data() + 2 * stride, d.bmi(),
                                         DIB_RGB_COLORS));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 9; ++x) {
            const int col = x - 1, row = y - 1;
            const bool given = col >= 0 && col < 7 && row >= 1 && row <= 3;
            EXPECT_EQ(given ? CellColour(24, col, row) : RGB(9, 9, 9), cv.dc.GetPixel(x, y)) << x << "," << y;
        }
}

}  // namespace
