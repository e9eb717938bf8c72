// Thumbnails of vector datasets through the reference engine: the bytes are
// decoded back with GDAL and the frame, the drawn and the left-out records
// are checked pixel by pixel; the temporary folder is watched.
#include "support/TvTestEngine.h"
#include "support/TvTestImgFile.h"

#include "afx/Dc.h"
#include "tvgeom/tvgeom.h"
#include "vector/DatasetVector.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {


// Decoded pixels are compared directly with RGB values, so the decoder has to fill px in the same
// colour packing.
const unsigned long kWhite = RGB(255, 255, 255);
const unsigned long kBlack = RGB(0, 0, 0);

// A decoded thumbnail: pixel (x, y) with row 0 at the top.
struct Image {
    int width = 0, height = 0;
    std::vector<unsigned long> px;
    // There is no range check. An image that could not be decoded is 0 wide, so a test asserts the
    // width before it reads a pixel.
    unsigned long At(int x, int y) const { return px[size_t(y) * size_t(width) + size_t(x)]; }
    // The ranges are half open: x1 and y1 are not counted themselves.
    int CountNot(unsigned long c, int x0, int y0, int x1, int y1) const
    {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                n += At(x, y) != c;
        return n;
    }
    // Draws the image as text for failure messages: a dot for white, # for black and o for any
    // other colour. The leading line break makes the first row line up with the rest.
    std::string Picture() const
    {
        std::string s = "\n";
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const unsigned long c = At(x, y);
                s += c == kWhite ? '.' : c == kBlack ? '#' : 'o';
            }
            s += '\n';
        }
        return s;
    }
};

// Runs the thumbnail with the temporary folder pointed at a scratch folder
// of its own, which the tests inspect.
class VectorThumb : public ::testing::Test {
protected:
    // The old value and the fact that there was one are kept apart, because an empty TMPDIR is not
    // the same as an unset one.
    void SetUp() override
    {
        const char* old = std::getenv("TMPDIR");
        m_hadTmp = old != nullptr;
        if (old)
            m_oldTmp = old;
        m_scratch = std::make_unique<tvtest::ScratchDir>();
        // The path is used as a prefix, with file names added straight behind it, so it has to end
        // in a separator.
        m_tmp = m_scratch->Path("");
        ::setenv("TMPDIR", m_tmp.c_str(), 1);
    }
    // The environment belongs to the whole process, so the old state must return before another
    // test runs.
    void TearDown() override
    {
        if (m_hadTmp)
            ::setenv("TMPDIR", m_oldTmp.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

    int Thumb(CDatasetVector* ds, int w, int h, const CTvGeoStyle& style, CByteArray& bytes)
    {
        return ds->CreateThumb(CSize(w, h), style, bytes);
    }
    // Makes the thumbnail and decodes it; also checks the BMP header.
    Image Decoded(CDatasetVector* ds, int w, int h, const CTvGeoStyle& style)
    {
        // The function returns a value, so it cannot use ASSERT. On failure it hands back an empty
        // image, and the caller's own assertion on the width stops the test.
        Image img;
        CByteArray bytes;
        EXPECT_EQ(1, Thumb(ds, w, h, style, bytes));
        // A BMP starts with a 14-byte file header and a 40-byte info header. With fewer than 54
        // bytes the reads below would run past the end.
        if (bytes.GetSize() < 54)
            return img;
        const BYTE* b = bytes.GetData();
        // BMP numbers are stored with the low byte first. Putting them together byte by byte works
        // on any host and at any alignment.
        auto le32 = [b](int at) {
            return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
        };
        EXPECT_EQ('B', b[0]);
        EXPECT_EQ('M', b[1]);
        EXPECT_EQ(uint32_t(bytes.GetSize()), le32(2));
        // Offset 18 holds the width, 22 the height and 28 the bits per pixel. A positive height
        // means that the bottom row is stored first.
        EXPECT_EQ(uint32_t(w), le32(18));
        EXPECT_EQ(uint32_t(h), le32(22));  // bottom-up rows
        EXPECT_EQ(24, b[28]);
        EXPECT_TRUE(tvtest::DecodeImageBytes(b, size_t(bytes.GetSize()), img.width, img.height, img.px));
        EXPECT_EQ(w, img.width);
        EXPECT_EQ(h, img.height);
        return img;
    }
    // What the temporary folder holds.
    std::vector<std::string> TempFiles() const
    {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(m_tmp))
            names.push_back(e.path().filename().string());
        return names;
    }

    CDatasetVector* NewDataset(tvtest::TestEngine& engine, const char* name, CElemDatasetInfo::Type type)
    {
        // The dataset starts with empty bounds, so the tests get their map area from the records
        // they add.
        CDatasetVector* ds = engine->CreateDatasetVector(name, type, 0, CRect2D());
        EXPECT_NE(nullptr, ds);
        if (ds)
            ds->Open();
        return ds;
    }
    static void Add(CDatasetVector* ds, CElemGeometry* pGeo)
    {
        // Takes ownership of the geometry and frees it on every way out, also when the assertion
        // fails. That assertion leaves only this helper; the calling test goes on.
        std::unique_ptr<CElemGeometry> own(pGeo);
        ASSERT_GT(tvtest::AddRecord(ds, pGeo), 0);
    }
    static CTvGeoStyle Style(COLORREF pen, COLORREF brush)
    {
        CTvGeoStyle s;
        s.m_nPenColor = int32_t(pen);
        s.m_nBrushColor = int32_t(brush);
        // The symbol colour follows the pen, so points come out in the pen colour.
        s.m_nSymbolColor = int32_t(pen);
        return s;
    }

    std::unique_ptr<tvtest::ScratchDir> m_scratch;
    std::string m_tmp;
    std::string m_oldTmp;
    bool m_hadTmp = false;
};

TEST_F(VectorThumb, SmallSizesGiveNothingAndTouchNoFile)
{
    tvtest::TestEngine engine;
    // One side under ten pixels is enough for a refusal, however long the other one is. Ten is the
    // smallest size that works, as the next test shows.
    const struct {
        int w, h;
    } sizes[] = {{9, 200}, {200, 9}, {0, 0}, {-20, 50}, {9, 9}};
    for (const auto& s : sizes) {
        CByteArray bytes;
        EXPECT_EQ(0, Thumb(engine.regions, s.w, s.h, CTvGeoStyle(), bytes)) << s.w << " x " << s.h;
        EXPECT_EQ(0, bytes.GetSize());
    }
    EXPECT_TRUE(TempFiles().empty());
    // The forms that store a thumbnail store none.
    CSize size(20, 20);
    CTvGeoStyle style;
    CByteArray bytes;
    EXPECT_EQ(0, engine.regions->CreateThumb(size, style));
    EXPECT_EQ(0, engine.regions->GetThumb(bytes));
}

TEST_F(VectorThumb, TenByTenIsWhiteWithABlackFrame)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* ds = NewDataset(engine, "Square", CElemDatasetInfo::Region);
    ASSERT_NE(nullptr, ds);
    Add(ds, tvtest::MakeRect(0, 0, 100, 100));
    // The region draws white on white: only the frame shows.
    Image img = Decoded(ds, 10, 10, Style(kWhite, kWhite));
    ASSERT_EQ(10, img.width);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            const bool edge = x == 0 || y == 0 || x == 9 || y == 9;
            EXPECT_EQ(edge ? kBlack : kWhite, img.At(x, y)) << x << "," << y << img.Picture();
        }
    EXPECT_TRUE(TempFiles().empty());
}

TEST_F(VectorThumb, RegionsUnderTwoPixelsAreLeftOutDegenerateOnesDrawn)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* ds = NewDataset(engine, "Mixed", CElemDatasetInfo::Region);
    ASSERT_NE(nullptr, ds);
    // 100 × 100 map units into 50 × 50 pixels: two pixels are four units.
    Add(ds, tvtest::MakeRect(10, 10, 60, 60));  // the large one
    // Regions of three units, the corners among them, are left out.
    Add(ds, tvtest::MakeRect(0, 0, 3, 3));
    // Together with the square at the origin this one stretches the bounds to 0 to 100 both ways.
    // Regions that are left out of the drawing still count for the scale.
    Add(ds, tvtest::MakeRect(97, 97, 100, 100));
    // The 36 squares fill the map from 66 to 94, which is pixels 33 to 47 across and rows 3 to 17
    // down. If they were drawn, this corner would be full of marks.
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j)
            Add(ds, tvtest::MakeRect(66 + 5 * i, 66 + 5 * j, 69 + 5 * i, 69 + 5 * j));
    // Five units: drawn.
    Add(ds, tvtest::MakeRect(80, 20, 85, 25));
    // Zero width and height: drawn as a dot.
    {
        auto* dot = new CGeoRegion();
        const CPoint2D same[] = {{90, 40}, {90, 40}, {90, 40}};
        ASSERT_TRUE(dot->MakePolygon(same, 3));
        Add(ds, dot);
    }
    // The pixel positions below hold only for bounds of exactly 0 to 100, so these are checked
    // first.
    ASSERT_EQ(0, ds->GetBounds().left);
    ASSERT_EQ(100, ds->GetBounds().top);

    const COLORREF blue = RGB(0, 0, 255);
    // The drawing must be the same for an open and a closed dataset, and the call has to leave
    // that state as it found it.
    for (bool openBefore : {true, false}) {
        if (openBefore)
            ds->Open();
        else
            ds->Close();
        Image img = Decoded(ds, 50, 50, Style(kBlack, blue));
        ASSERT_EQ(50, img.width);
        // Map (x, y) is pixel (x / 2, 50 - y / 2).
        EXPECT_EQ(blue, img.At(17, 32)) << img.Picture();  // inside the large region
        EXPECT_EQ(0, img.CountNot(kWhite, 32, 1, 49, 18)) << img.Picture();  // the small ones
        EXPECT_EQ(kWhite, img.At(1, 48)) << img.Picture();
        // The square from 80 to 85 and 20 to 25 lands on pixels 40 to 42.5 across and rows 37.5 to
        // 40 down. Its edges fall between pixels, so the test asks for some mark there and not for
        // an exact shape.
        EXPECT_GT(img.CountNot(kWhite, 40, 37, 43, 40), 0) << img.Picture();  // five units
        // The map point (90, 40) becomes pixel (45, 50 - 20) = (45, 30), drawn in the black of the
        // pen.
        EXPECT_EQ(kBlack, img.At(45, 30)) << img.Picture();  // the dot
        EXPECT_EQ(openBefore ? 1 : 0, ds->IsOpen());
        EXPECT_EQ(0, ds->GetRecordsetCount());
    }
    EXPECT_TRUE(TempFiles().empty());
}

// A point has no size at any scale, so the rule that leaves out small regions must not apply to
// it. Here one pixel stands for 25000 map units.
TEST_F(VectorThumb, PointsAreDrawnHoweverSmallTheScale)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* ds = NewDataset(engine, "Far", CElemDatasetInfo::Point);
    ASSERT_NE(nullptr, ds);
    Add(ds, tvtest::MakePoint(0, 0));
    Add(ds, tvtest::MakePoint(1e6, 1e6));
    Add(ds, tvtest::MakePoint(5e5, 5e5));
    const COLORREF red = RGB(255, 0, 0);
    Image img = Decoded(ds, 40, 40, Style(red, red));
    ASSERT_EQ(40, img.width);
    EXPECT_EQ(red, img.At(20, 20)) << img.Picture();
    // The two outer points sit in the corners of the bounds, under the frame. Their marks are
    // wider than a pixel, so they are looked for a little inside the image.
    EXPECT_EQ(red, img.At(2, 37)) << img.Picture();
    EXPECT_EQ(red, img.At(38, 1)) << img.Picture();
}

TEST_F(VectorThumb, OwnStylesAndTheArgumentStyleAgain)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* ds = NewDataset(engine, "Styled", CElemDatasetInfo::Region);
    ASSERT_NE(nullptr, ds);
    const COLORREF red = RGB(255, 0, 0), green = RGB(0, 255, 0), blue = RGB(0, 0, 255);
    // Four squares in a row; the first and third carry a style of their own.
    const COLORREF own[] = {red, 0, green, 0};
    for (int i = 0; i < 4; ++i) {
        CGeoRegion* r = tvtest::MakeRect(25.0 * i, 0, 25.0 * i + 20, 20);
        if (own[i]) {
            ASSERT_TRUE(r->SetStyle(1, Style(kBlack, own[i]), "own"));
        }
        Add(ds, r);
    }
    // The four squares span 95 by 20 units, which gives one pixel per unit. Square i starts at 25
    // * i, so its middle is at 25 * i + 10.
    Image img = Decoded(ds, 95, 20, Style(kBlack, blue));
    ASSERT_EQ(95, img.width);
    const COLORREF expect[] = {red, blue, green, blue};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(expect[i], img.At(25 * i + 10, 10)) << i << img.Picture();
}

TEST_F(VectorThumb, DrawingFileEnginesLendTheirGeometries)
{
    // Runs the same drawing for each drawing-file storage kind. Two records are used to show that
    // the drawing goes on properly after the first one.
    for (auto kind : {CTvDataSourceStorage::ekDwgFile, CTvDataSourceStorage::ekDgnFile,
                      CTvDataSourceStorage::ekOtherCadFile}) {
        tvtest::TestEngine engine(kind, false);
        CDatasetVector* ds = NewDataset(engine, "Cad", CElemDatasetInfo::Region);
        ASSERT_NE(nullptr, ds);
        Add(ds, tvtest::MakeRect(0, 0, 10, 10));
        Add(ds, tvtest::MakeRect(20, 0, 30, 10));
        const COLORREF blue = RGB(0, 0, 255);
        Image img = Decoded(ds, 30, 10, Style(kBlack, blue));
        ASSERT_EQ(30, img.width) << kind;
        EXPECT_EQ(blue, img.At(5, 5)) << kind << img.Picture();
        // The gap between the squares, from 10 to 20, has to stay white.
        EXPECT_EQ(kWhite, img.At(15, 5)) << kind << img.Picture();
        EXPECT_EQ(blue, img.At(25, 5)) << kind << img.Picture();
        EXPECT_EQ(0, ds->GetRecordsetCount());
    }
}

TEST_F(VectorThumb, FailuresLeaveNoFileAndTheDatasetAsItWas)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* empty = NewDataset(engine, "Empty", CElemDatasetInfo::Region);
    CDatasetVector* flat = NewDataset(engine, "Flat", CElemDatasetInfo::Line);
    CDatasetVector* ds = NewDataset(engine, "One", CElemDatasetInfo::Region);
    ASSERT_TRUE(empty && flat && ds);
    // The line is level at y = 5, so its bounds are 10 wide and 0 high, and no scale can be worked
    // out from them.
    Add(flat, tvtest::MakeLine({CPoint2D(0, 5), CPoint2D(10, 5)}));
    Add(ds, tvtest::MakeRect(0, 0, 10, 10));
    CByteArray bytes;
    // No bounds, or bounds without area.
    EXPECT_EQ(0, Thumb(empty, 20, 20, CTvGeoStyle(), bytes));
    EXPECT_EQ(0, Thumb(flat, 20, 20, CTvGeoStyle(), bytes));
    // A failing query: nothing made, the dataset closed again.
    for (bool openBefore : {true, false}) {
        if (openBefore)
            ds->Open();
        else
            ds->Close();
        // The failure is armed anew in each round and cleared afterwards, so it cannot reach the
        // other round or the calls after the loop.
        engine.FailOperation("Query", 1);
        EXPECT_EQ(0, Thumb(ds, 20, 20, CTvGeoStyle(), bytes));
        engine.ClearFailures();
        EXPECT_EQ(openBefore ? 1 : 0, ds->IsOpen());
        EXPECT_EQ(0, ds->GetRecordsetCount());
    }
    // A temporary folder that does not exist: no file can be made.
    ::setenv("TMPDIR", (m_tmp + "missing/").c_str(), 1);
    // The dataset is closed first, so the check after the call can tell whether a failure at the
    // file stage still closes what was opened.
    ds->Close();
    EXPECT_EQ(0, Thumb(ds, 20, 20, CTvGeoStyle(), bytes));
    EXPECT_EQ(0, ds->IsOpen());
    EXPECT_EQ(0, ds->GetRecordsetCount());
    // The same array went through all the failing calls, so none of them has written to it.
    EXPECT_EQ(0, bytes.GetSize());
    ::setenv("TMPDIR", m_tmp.c_str(), 1);
    EXPECT_TRUE(TempFiles().empty());
}

TEST_F(VectorThumb, EachCallUsesAFreshFileAndLeavesOthersAlone)
{
    tvtest::TestEngine engine;
    // A file of the name a fixed-name scheme would use: never touched.
    const std::string other = m_tmp + "ThuBB8.tmp";
    {
        std::ofstream out(other, std::ios::binary);
        out << "someone else's";
    }
    CByteArray a, b;
    // Two thumbnails in a row use different datasets but the same size.
    EXPECT_EQ(1, Thumb(engine.regions, 30, 20, CTvGeoStyle(), a));
    EXPECT_EQ(1, Thumb(engine.lines, 30, 20, CTvGeoStyle(), b));
    // The length depends on the size alone: 30 pixels of 3 bytes are padded to 92 bytes a row. The
    // differing contents show that the second call did not return the first picture.
    EXPECT_EQ(a.GetSize(), b.GetSize());
    EXPECT_NE(0, std::memcmp(a.GetData(), b.GetData(), size_t(a.GetSize())));
    const std::vector<std::string> left = TempFiles();
    // The foreign file is the only one left, so both calls removed their own temporary files, and
    // its content shows that neither wrote over it.
    ASSERT_EQ(1u, left.size());
    EXPECT_EQ("ThuBB8.tmp", left[0]);
    std::ifstream in(other, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ("someone else's", content);
}

}  // namespace
