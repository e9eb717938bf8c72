// Painting linked MrSID and ECW images of the reference engine onto the
// software canvas: plain views through Draw (strips, placement, resolution,
// opacity, brightness, clip region) and views rotated or translated between
// coordinate systems through DrawECWMrSID, and the image plug-in's entry.
// Images are played by the scripted back end, except where GDAL's own file
// is read.
#include "support/TvTestImgFile.h"
#include "support/TvTestLinkBackend.h"
#include "support/TvTestRaster.h"
#include "support/TvTestSupport.h"

#include "afx/Dc.h"
#include "raster/RasterLinkPaint.h"
#include "tvbase/TvImgToolkit.h"
#include "tvbase/TvOperator.h"
#include "tvgeom/TvDrawParamaters.h"
#include "tvimgio/ImgLinkBackend.h"
#include "tvproj/TvPJCoordSys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using tvtest::MakeRaster;

const auto kSid = CElemDatasetInfo::MrSID;
const auto kEcw = CElemDatasetInfo::ECW;
const COLORREF kPaper = RGB(0, 50, 150);

// Canvases on the paper colour; At reads the pixel whose lower-left corner
// is the logical point.
struct Canvas : tvtest::GeoCanvas {
    Canvas(int w, int h) : GeoCanvas(w, h, kPaper) {}
    COLORREF At(int x, int y) const { return AtLogical(x, y); }
};

// The colour of a cell of a three-band script.
COLORREF CellColor(const tvtest::LinkScript& s, long x, long y)
{
    return RGB(s.Cell(0, x, y), s.Cell(1, x, y), s.Cell(2, x, y));
}

class LinkDraw : public ::testing::Test {
protected:
    LinkDraw() : engine(CTvDataSourceStorage::ekQDB, false), script(std::make_shared<tvtest::LinkScript>())
    {
        std::ofstream(dir.Path("s.tif")) << "scripted";
    }
    // A link of the script, made while the script is installed. Without a
    // georeference of its own the image lies at (0, 0) - (width, height)
    // (an ECW file without one would reach down from 0 to -height).
    CDatasetRaster* Linked(const char* name, CElemDatasetInfo::Type type)
    {
        if (!script->hasGeo) {
            script->hasGeo = true;
            script->originX = 0;
            script->originY = static_cast<double>(script->height);
            script->cellX = 1;
            script->cellY = -1;
        }
        CDatasetRaster* p = MakeRaster(engine.Source(), name, type, ipf24Bit, 8, 8, 64);
        const CString file(dir.Path("s.tif").c_str());
        EXPECT_TRUE(type == kSid ? p->CreateMrSIDLink(file, 0) : p->CreateECWLink(file, 0));
        return p;
    }
    // Distinct colours per cell.
    void CellColours()
    {
        script->cell = [](int b, long x, long y) {
            return static_cast<unsigned char>(b == 0 ? 20 + 11 * x : b == 1 ? 30 + 23 * y : 200);
        };
    }
    tvtest::TestEngine engine;
    tvtest::ScratchDir dir;
    std::shared_ptr<tvtest::LinkScript> script;
    tvtest::ScopedLinkScript scripted{script};
};

// ---------------------------------------------------------------------------
// Plain views (Draw)
// ---------------------------------------------------------------------------
TEST(LinkStrips, EveryRowInAtMostFiveStrips)
{
    using Strips = std::vector<std::pair<long, long>>;
    EXPECT_EQ((Strips{{0, 566}, {566, 566}, {1132, 568}}), tv::LinkStrips(1700));
    EXPECT_EQ((Strips{{0, 800}}), tv::LinkStrips(800));
    EXPECT_EQ((Strips{{0, 400}, {400, 401}}), tv::LinkStrips(801));
    EXPECT_EQ((Strips{{0, 1000}, {1000, 1000}, {2000, 1000}, {3000, 1000}, {4000, 1003}}), tv::LinkStrips(5003));
    EXPECT_TRUE(tv::LinkStrips(0).empty());
}

TEST_F(LinkDraw, TallMrSIDWindowsPaintEveryRow)
{
    // Row y shows red = y & 0xFF, green = y >> 8.
    script->width = 4;
    script->height = 1700;
    script->cell = [](int b, long, long y) {
        return static_cast<unsigned char>(b == 0 ? (y & 0xFF) : b == 1 ? (y >> 8) : 0x80);
    };
    CDatasetRaster* p = Linked("Sid", kSid);
    Canvas canvas(8, 3410);
    ASSERT_EQ(1, p->Draw(&canvas.dc, CRect2D(0, 1700, 4, 0), CPoint(0, 0), 2.0, 100, 0, CRect()));
    const tvtest::LinkDecode& d = script->decodes.back();
    EXPECT_EQ(1700, d.outHeight);
    std::set<long> seen;
    // The window lies two units up, as every painted block does.
    for (int y = 2; y < 3404; ++y) {
        const COLORREF c = canvas.At(3, y);
        ASSERT_EQ(0x80u, GetBValue(c)) << "device row " << y << " is not painted";
        const long row = GetRValue(c) + 256 * GetGValue(c);
        const long expected = 1699 - (y - 2) / 2;  // 3402 units for 1700 rows
        EXPECT_LE(std::labs(row - expected), 2) << y;
        seen.insert(row);
    }
    EXPECT_EQ(1700u, seen.size());
}

TEST_F(LinkDraw, WindowsArePlacedOnTheirCellsAtFractionalViews)
{
    script->width = 20;
    script->height = 10;
    CellColours();
    for (CElemDatasetInfo::Type type : {kSid, kEcw}) {
        SCOPED_TRACE(type == kSid ? "MrSID" : "ECW");
        CDatasetRaster* p = Linked(type == kSid ? "Sid" : "Ecw", type);
        // Half a cell into cell 10 across and cell 0 down, 10 pixels a cell.
        Canvas canvas(100, 120);
        ASSERT_EQ(1, p->Draw(&canvas.dc, CRect2D(10.5, 9.5, 20, 0), CPoint(0, 0), 10.0, 100, 0, CRect()));
        for (long row = 1; row < 10; ++row)
            for (long col = 11; col < 20; ++col) {
                // The cell's centre on the target.
                const int x = static_cast<int>((col - 10) * 10), y = static_cast<int>((9.5 - row) * 10);
                EXPECT_EQ(CellColor(*script, col, row), canvas.At(x, y)) << col << "," << row;
            }
    }
}

TEST_F(LinkDraw, ZoomedOutViewsDecodeAtTheTargetsSize)
{
    script->width = 2000;
    script->height = 1000;
    for (CElemDatasetInfo::Type type : {kSid, kEcw}) {
        CDatasetRaster* p = Linked(type == kSid ? "Sid" : "Ecw", type);
        Canvas canvas(210, 110);
        ASSERT_EQ(1, p->Draw(&canvas.dc, CRect2D(0, 1000, 2000, 0), CPoint(0, 0), 0.1, 100, 0, CRect()));
        const tvtest::LinkDecode& d = script->decodes.back();
        EXPECT_EQ(2000, d.right - d.left);
        EXPECT_EQ(1000, d.bottom - d.top);
        EXPECT_EQ(200, d.outWidth);
        EXPECT_EQ(100, d.outHeight);
    }
}

TEST_F(LinkDraw, OpacityBrightnessAndClipRegion)
{
    script->width = 16;
    script->height = 16;
    script->cell = [](int b, long, long) { return static_cast<unsigned char>(b == 0 ? 200 : b == 1 ? 100 : 50); };
    for (CElemDatasetInfo::Type type : {kSid, kEcw}) {
        SCOPED_TRACE(type == kSid ? "MrSID" : "ECW");
        CDatasetRaster* p = Linked(type == kSid ? "Sid" : "Ecw", type);
        {
            Canvas canvas(80, 80);
            ASSERT_EQ(1, p->Draw(&canvas.dc, CRect2D(0, 16, 16, 0), CPoint(0, 0), 4.0, 50, 0, CRect()));
            EXPECT_EQ(RGB(100, 75, 100), canvas.At(30, 30));
            EXPECT_EQ(kPaper, canvas.At(75, 75));
        }
        {
            p->m_nBrightness = 40;
            Canvas canvas(80, 80);
            ASSERT_EQ(1, p->Draw(&canvas.dc, CRect2D(0, 16, 16, 0), CPoint(0, 0), 4.0, 100, 0, CRect()));
            EXPECT_EQ(CTvImgToolkit::Brightness(RGB(200, 100, 50), 40), canvas.At(30, 30));
            p->m_nBrightness = 0;
        }
        {
            // The left half only.
            std::unique_ptr<CGeoRegion> half(tvtest::MakeRect(0, 0, 8, 16));
            p->SetClipRegion(half.get());
            Canvas canvas(80, 80);
            ASSERT_EQ(1, p->Draw(&canvas.dc, CRect2D(0, 16, 16, 0), CPoint(0, 0), 4.0, 100, 0, CRect()));
            EXPECT_EQ(RGB(200, 100, 50), canvas.At(10, 30));
            EXPECT_EQ(kPaper, canvas.At(50, 30));
            p->SetClipRegion(nullptr);
        }
    }
}

TEST_F(LinkDraw, AGdalFileShowsItsColours)
{
    // Four quadrants of colours, with overviews.
    const std::string file = dir.Path("q.tif");
    auto quadrant = [](int b, int x, int y) -> double {
        static const int colours[4][3] = {{250, 0, 0}, {0, 250, 0}, {0, 0, 250}, {250, 250, 0}};
        return colours[(x >= 400 ? 1 : 0) + (y >= 300 ? 2 : 0)][b];
    };
    const double gt[6] = {0, 1, 0, 600, 0, -1};
    ASSERT_TRUE(tvtest::WriteGdalImage("GTiff", file, 800, 600, 3, quadrant, gt, {"TILED=YES"}, 3));
    tv::SetImgLinkBackendFactory(nullptr);  // GDAL, not the script
    for (CElemDatasetInfo::Type type : {kSid, kEcw}) {
        CDatasetRaster* p = MakeRaster(engine.Source(), type == kSid ? "Sid" : "Ecw", type, ipf24Bit, 8, 8, 64);
        ASSERT_TRUE(type == kSid ? p->CreateMrSIDLink(CString(file.c_str()), 0)
                                 : p->CreateECWLink(CString(file.c_str()), 0));
        Canvas canvas(110, 80);
        ASSERT_EQ(1, p->Draw(&canvas.dc, CRect2D(0, 600, 800, 0), CPoint(0, 0), 0.125, 100, 0, CRect()));
        // Upper-left red, upper-right green, lower-left blue, lower-right yellow.
        EXPECT_EQ(RGB(250, 0, 0), canvas.At(25, 55));
        EXPECT_EQ(RGB(0, 250, 0), canvas.At(75, 55));
        EXPECT_EQ(RGB(0, 0, 250), canvas.At(25, 15));
        EXPECT_EQ(RGB(250, 250, 0), canvas.At(75, 15));
    }
}

TEST_F(LinkDraw, LinksWithoutAReaderPaintNothing)
{
    script->failOpen = true;
    for (CElemDatasetInfo::Type type : {kSid, kEcw}) {
        CDatasetRaster* p = MakeRaster(engine.Source(), type == kSid ? "Sid" : "Ecw", type, ipf24Bit, 8, 8, 64);
        EXPECT_FALSE(type == kSid ? p->CreateMrSIDLink(CString(dir.Path("s.tif").c_str()), 0)
                                  : p->CreateECWLink(CString(dir.Path("s.tif").c_str()), 0));
        Canvas canvas(40, 40);
        EXPECT_EQ(1, p->Draw(&canvas.dc, CRect2D(0, 8, 8, 0), CPoint(0, 0), 4.0, 100, 0, CRect()));
        CTvDrawParamaters params;
        params.ChangeLogicalBounds(CRect(0, 40, 40, 0));
        params.SetView(CPoint2D(4, 4), 4.0);
        EXPECT_EQ(1, p->DrawECWMrSID(&canvas.dc, &params, 100));
        for (int y = 0; y < 40; y += 3)
            for (int x = 0; x < 40; x += 3)
                ASSERT_EQ(kPaper, canvas.At(x, y));
    }
}

// ---------------------------------------------------------------------------
// Rotated and translated views (DrawECWMrSID)
// ---------------------------------------------------------------------------

// Parameters of an n × n target (default 200) showing the map around centre
// at s logical units per map unit, turned by the angle.
CTvDrawParamaters View(const CPoint2D& centre, double s, double angle, int n = 200)
{
    CTvDrawParamaters params;
    params.ChangeLogicalBounds(CRect(0, n, n, 0));
    params.SetView(centre, s);
    params.SetAngle(angle);
    return params;
}

// Checks the pixels of the target against the image turned by the angle.
// A quarter turn keeps the output cells on the image's cells: pixels well
// inside a cell show that cell. Other angles sample one point per output
// cell of the image's cell size: pixels well inside the image show one of
// its cells. Pixels well outside the image show white within the painted
// rectangle and the paper beyond it.
void ExpectTurned(const Canvas& canvas, const tvtest::LinkScript& s, const CPoint2D& centre, double scale,
                  double angle, int& inside, int& white)
{
    const bool exact = std::fmod(std::fabs(angle), 90.0) == 0.0;
    const double a = -angle * 3.14159265358979323846 / 180.0;
    const double c = std::cos(a), sn = std::sin(a);
    std::set<COLORREF> colours;
    for (long y = 0; y < s.height; ++y)
        for (long x = 0; x < s.width; ++x)
            colours.insert(CellColor(s, x, y));
    // The image's rectangle turned into the view: its bounds there.
    CRect2D box(0, static_cast<double>(s.height), static_cast<double>(s.width), 0);
    box.UnionRotate(centre, -a);
    // Windows lie up to four units off their exact place (two up, two
    // larger): the margins keep 5 units at 20 units a cell, and an output
    // cell's half diagonal besides when turned.
    const double margin = exact ? 0.25 : 1.0;
    const int n = canvas.width;
    inside = white = 0;
    for (int ly = 0; ly < n; ++ly)
        for (int lx = 0; lx < n; ++lx) {
            const double vx = centre.x + (lx + 0.5 - n / 2.0) / scale, vy = centre.y + (ly + 0.5 - n / 2.0) / scale;
            const double col = centre.x + (vx - centre.x) * c - (vy - centre.y) * sn;
            const double row = s.height - (centre.y + (vx - centre.x) * sn + (vy - centre.y) * c);
            const bool inBox = vx > box.left + 0.3 && vx < box.right - 0.3 && vy > box.bottom + 0.3 &&
                               vy < box.top - 0.3;
            const COLORREF got = canvas.At(lx, ly);
            if (col > margin && row > margin && col < s.width - margin && row < s.height - margin) {
                const double fx = col - std::floor(col), fy = row - std::floor(row);
                if (!exact) {
                    ++inside;
                    ASSERT_TRUE(colours.count(got)) << lx << "," << ly;
                } else if (fx > margin && fx < 1 - margin && fy > margin && fy < 1 - margin) {
                    ++inside;
                    ASSERT_EQ(CellColor(s, static_cast<long>(col), static_cast<long>(row)), got) << lx << "," << ly;
                }
            } else if (col < -1.0 || row < -1.0 || col > s.width + 1.0 || row > s.height + 1.0) {
                if (inBox) {
                    ++white;
                    ASSERT_EQ(RGB(255, 255, 255), got) << lx << "," << ly;
                } else if (vx < box.left - 0.5 || vx > box.right + 0.5 || vy < box.bottom - 0.5 ||
                           vy > box.top + 0.5) {
                    ASSERT_EQ(kPaper, got) << lx << "," << ly;
                }
            }
        }
}

TEST_F(LinkDraw, TurnedViewsSampleTheNearestCell)
{
    script->width = 8;
    script->height = 6;
    CellColours();
    for (CElemDatasetInfo::Type type : {kSid, kEcw}) {
        CDatasetRaster* p = Linked(type == kSid ? "Sid" : "Ecw", type);
        ASSERT_EQ(CRect2D(0, 6, 8, 0), p->GetGeoReference());
        for (double angle : {90.0, 0.0, 30.0, -45.0}) {
            SCOPED_TRACE(std::string(type == kSid ? "MrSID " : "ECW ") + std::to_string(angle));
            Canvas canvas(200, 200);
            CTvDrawParamaters params = View(CPoint2D(4, 3), 20.0, angle);
            ASSERT_EQ(1, p->DrawECWMrSID(&canvas.dc, &params, 100));
            int inside = 0, white = 0;
            ExpectTurned(canvas, *script, CPoint2D(4, 3), 20.0, angle, inside, white);
            EXPECT_GT(inside, 200);
            if (angle == 30.0 || angle == -45.0) {
                EXPECT_GT(white, 20);
            }
        }
    }
}

TEST_F(LinkDraw, TranslatedViewsConvertIntoTheDatasSystem)
{
    // The image lies in metres, cells of 1 km; the map is in kilometres.
    script->width = 4;
    script->height = 2;
    script->hasGeo = true;
    script->originX = 0;
    script->originY = 2000;
    script->cellX = 1000;
    script->cellY = -1000;
    CellColours();
    CTvPJCoordSys metres, kilometres;
    ASSERT_TRUE(metres.SetPlanar(10000));
    ASSERT_TRUE(kilometres.SetPlanar(10000000));
    CDatasetRaster* p = Linked("Ecw", kEcw);
    for (BOOL ignore : {FALSE, TRUE}) {
        Canvas canvas(200, 200);
        CTvDrawParamaters params = View(CPoint2D(2, 1), 20.0, 0.0);
        params.SetPJCoordSys(&metres, &kilometres);
        params.SetIgnoreCoordSys(ignore);
        EXPECT_EQ(ignore ? 0 : 1, p->DrawECWMrSID(&canvas.dc, &params, 100));
        if (ignore)
            continue;  // a view of 10 by 10 metres: less than one cell
        int inside = 0, white = 0;
        ExpectTurned(canvas, *script, CPoint2D(2, 1), 20.0, 0.0, inside, white);
        EXPECT_GT(inside, 200);
    }
}

// A strip-shaped image (one cell across, millions along) in a turned view:
// the reader decodes about the target's size on each axis, never the
// strip's full length.
TEST_F(LinkDraw, TurnedViewsOfStripsDecodeAboutTheTargetsSize)
{
    const long n = 4000000;
    const int side = 200;
    for (bool tall : {true, false}) {
        script->width = tall ? 1 : n;
        script->height = tall ? n : 1;
        script->hasGeo = false;
        for (CElemDatasetInfo::Type type : {kSid, kEcw}) {
            CDatasetRaster* p = Linked((std::string(tall ? "T" : "W") + (type == kSid ? "Sid" : "Ecw")).c_str(), type);
            const CRect2D g = p->GetGeoReference();
            for (double angle : {0.0, 30.0, 90.0, -45.0}) {
                SCOPED_TRACE(std::string(tall ? "tall " : "wide ") + (type == kSid ? "MrSID " : "ECW ") +
                             std::to_string(angle));
                script->decodes.clear();
                Canvas canvas(side, side);
                CTvDrawParamaters params = View(g.CenterPoint(), side / static_cast<double>(n), angle, side);
                EXPECT_EQ(1, p->DrawECWMrSID(&canvas.dc, &params, 100));
                ASSERT_FALSE(script->decodes.empty());
                for (const tvtest::LinkDecode& d : script->decodes) {
                    EXPECT_LE(d.outWidth, 2 * side + 2);
                    EXPECT_LE(d.outHeight, 2 * side + 2);
                }
            }
        }
    }
}

TEST_F(LinkDraw, DrawingParametersAreChecked)
{
    script->width = 8;
    script->height = 8;
    CDatasetRaster* p = Linked("Ecw", kEcw);
    Canvas canvas(100, 100);
    CTvDrawParamaters params = View(CPoint2D(4, 4), 10.0, 0.0);
    EXPECT_EQ(0, p->DrawECWMrSID(nullptr, &params, 100));
    EXPECT_EQ(0, p->DrawECWMrSID(&canvas.dc, nullptr, 100));
    // A view of 0.1 cells.
    CTvDrawParamaters tiny = View(CPoint2D(4, 4), 1000.0, 0.0);
    EXPECT_EQ(0, p->DrawECWMrSID(&canvas.dc, &tiny, 100));
    EXPECT_EQ(1, p->DrawECWMrSID(&canvas.dc, &params, 100));
    CDatasetRaster* image = MakeRaster(engine.Source(), "Image", CElemDatasetInfo::Image, ipf24Bit, 8, 8, 64);
    EXPECT_EQ(0, image->DrawECWMrSID(&canvas.dc, &params, 100));
    EXPECT_EQ(0, p->DrawImagePlugin(&canvas.dc, &params, 100));
}

// The GDAL back end with every decode it was asked recorded.
class RecordingBackend : public tv::ImgLinkBackend {
public:
    explicit RecordingBackend(std::vector<tvtest::LinkDecode>* pLog)
        : m_inner(tv::MakeGdalLinkBackend()), m_pLog(pLog)
    {
    }
    int Open(const CString& strFile) override { return m_inner->Open(strFile); }
    void Close() override { m_inner->Close(); }
    long GetWidth() const override { return m_inner->GetWidth(); }
    long GetHeight() const override { return m_inner->GetHeight(); }
    int GetBandCount() const override { return m_inner->GetBandCount(); }
    int GetGeoTransform(double& x, double& y, double& cx, double& cy) const override
    {
        return m_inner->GetGeoTransform(x, y, cx, cy);
    }
    int Decode(long l, long t, long r, long b, long w, long h, tv::ImgLinkWindow& window) override
    {
        m_pLog->push_back({l, t, r, b, w, h});
        return m_inner->Decode(l, t, r, b, w, h, window);
    }

private:
    std::unique_ptr<tv::ImgLinkBackend> m_inner;
    std::vector<tvtest::LinkDecode>* m_pLog;
};

// A BMP file of 1082 bytes that declares 1 × 2 130 706 432 cells of 8 bits
// (its rows are missing): linked and drawn plain and turned, every decode
// stays at about the target's size.
TEST(LinkDrawStrip, ABmpOfTwoBillionRowsDecodesAtTheTargetsSize)
{
    tvtest::ScratchDir dir;
    std::string bmp = "BM";
    auto le = [&bmp](uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            bmp.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    const uint32_t offset = 14 + 40 + 1024;
    le(offset + 4, 4);
    le(0, 4);
    le(offset, 4);
    le(40, 4);
    le(1, 4);            // width
    le(2130706432u, 4);  // height
    le(1, 2);
    le(8, 2);
    le(0, 4);
    le(0, 4);
    le(2835, 4);
    le(2835, 4);
    le(0, 4);
    le(0, 4);
    for (int i = 0; i < 256; ++i)
        le(static_cast<uint32_t>(i | i << 8 | i << 16), 4);
    le(0, 4);
    ASSERT_EQ(1082u, bmp.size());
    std::ofstream(dir.Path("strip.bmp"), std::ios::binary) << bmp;

    std::vector<tvtest::LinkDecode> decodes;
    tv::SetImgLinkBackendFactory(
        [&decodes](const CString&) { return std::unique_ptr<tv::ImgLinkBackend>(new RecordingBackend(&decodes)); });
    struct Restore {
        ~Restore() { tv::SetImgLinkBackendFactory(nullptr); }
    } restore;
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    for (CElemDatasetInfo::Type type : {kSid, kEcw}) {
        SCOPED_TRACE(type == kSid ? "MrSID" : "ECW");
        CDatasetRaster* p = MakeRaster(engine.Source(), type == kSid ? "Sid" : "Ecw", type, ipf24Bit, 8, 8, 64);
        const CString file(dir.Path("strip.bmp").c_str());
        ASSERT_TRUE(type == kSid ? p->CreateMrSIDLink(file, 0) : p->CreateECWLink(file, 0));
        ASSERT_EQ(2130706432ul, p->Height());
        const CRect2D g = p->GetGeoReference();
        const double scale = 64.0 / std::max(g.Width(), g.Height());
        for (double angle : {0.0, 30.0, 90.0}) {
            decodes.clear();
            Canvas canvas(64, 64);
            p->Draw(&canvas.dc, g, CPoint(0, 0), scale, 100, 0, CRect());
            if (!p->IsOpen())
                p->Open();
            CTvDrawParamaters params = View(g.CenterPoint(), scale, angle, 64);
            EXPECT_EQ(1, p->DrawECWMrSID(&canvas.dc, &params, 100));
            ASSERT_FALSE(decodes.empty());
            for (const tvtest::LinkDecode& d : decodes) {
                EXPECT_LE(d.outWidth, 2 * 64 + 2) << angle;
                EXPECT_LE(d.outHeight, 2 * 64 + 2) << angle;
            }
        }
    }
}

// An Image dataset of an image plug-in engine: it paints through
// PaintImageEx.
class PluginImage : public tvtest::MemoryRaster {
public:
    PluginImage() : MemoryRaster(CElemDatasetInfo::Image, ipf24Bit, 16, 16) {}
    int calls = 0;
    CTvDrawParamaters* seen = nullptr;

protected:
    void PaintImageEx(CDC*, CTvDrawParamaters* pParams, long) override
    {
        ++calls;
        seen = pParams;
    }
};

TEST(LinkDrawPlugin, DrawImagePluginEndsInPaintImageEx)
{
    PluginImage image;
    Canvas canvas(100, 100);
    CTvDrawParamaters params = View(CPoint2D(8, 8), 5.0, 30.0);
    EXPECT_EQ(1, image.DrawImagePlugin(&canvas.dc, &params, 100));
    EXPECT_EQ(1, image.calls);
    EXPECT_EQ(&params, image.seen);
    EXPECT_EQ(0, image.DrawECWMrSID(&canvas.dc, &params, 100));
    EXPECT_EQ(1, image.calls);
}

}  // namespace
