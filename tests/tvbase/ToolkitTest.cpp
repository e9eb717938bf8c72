/*
 * Exercises the static helpers of CTvToolkit and the charset functions in tv by comparing their
 * results with fixed expected values, many of them held in tables of cases. Tests that touch the
 * disk use the ToolkitFiles fixture, which gives each test its own temporary folder, writes input
 * through WriteBytes and reads output back through ReadBytes. The georeference tests go from text
 * to numbers. The bitmap tests go from pixels to a file whose bytes are decoded with LE32 and
 * LE16. Refused input is expected to return FALSE, and the parsers must also leave the caller's
 * variables as they were.
 */
#include "afx/Dc.h"
#include "support/TvTestSupport.h"
#include "tvbase/TvToolkit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string ReadBytes(const std::string& path)
{
    // Binary mode keeps every byte as stored. A file that cannot be opened yields an empty string,
    // so the bitmap tests assert the size before they index into the result.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteBytes(const std::string& path, const std::string& bytes)
{
    // An existing file is truncated, which lets the loops below reuse one path for case after
    // case. The stream closes on return, so the content is complete before the function under test
    // opens the file.
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

bool Exists(const std::string& path)
{
    // stat succeeds for folders as well as files, so this is a wider test than IsFileExisted.
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Owns a fresh folder for each test. GoogleTest builds a new fixture object per test, so files
// never carry over from one test to the next.
class ToolkitFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so the template has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/toolkit_test_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        m_dir = tmpl;
    }
    // The delete is recursive because some tests leave files and subfolders behind.
    void TearDown() override { std::system(("rm -rf '" + m_dir + "'").c_str()); }
    std::string Path(const std::string& name) const { return m_dir + "/" + name; }

    std::string m_dir;
};

// ---- temporary folder and file existence ---------------------------------------

TEST_F(ToolkitFiles, TempPathEndsWithASeparator)
{
    // The environment belongs to the whole process, so the old value is put back before the test
    // ends. It is copied into a string because the pointer from getenv may stop being valid after
    // setenv.
    const char* old = std::getenv("TMPDIR");
    std::string saved = old ? old : "";
    setenv("TMPDIR", m_dir.c_str(), 1);
    // m_dir has no trailing slash, so the expected slash must come from GetTempPath itself.
    EXPECT_EQ(CString((m_dir + "/").c_str()), CTvToolkit::GetTempPath());
    EXPECT_EQ(CTvToolkit::GetTempPath(), CTvToolkit::GetTempPathA());
    if (old)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
    // This second call sees the restored environment, where TMPDIR may be unset. The result must
    // still be non-empty and end with a slash.
    CString tmp = CTvToolkit::GetTempPath();
    ASSERT_FALSE(tmp.IsEmpty());
    EXPECT_EQ('/', tmp[tmp.GetLength() - 1]);
}

TEST_F(ToolkitFiles, FileExistence)
{
    // The file is created under the same bytes that IsFileExisted receives, so a name with
    // multibyte characters has to be found without being altered.
    std::string file = Path("数据.qdb");
    WriteBytes(file, "x");
    EXPECT_TRUE(CTvToolkit::IsFileExisted(file.c_str()));
    EXPECT_FALSE(CTvToolkit::IsFileExisted(m_dir.c_str()));  // a folder is not a file
    EXPECT_FALSE(CTvToolkit::IsFileExisted(Path("missing.qdb").c_str()));
    EXPECT_FALSE(CTvToolkit::IsFileExisted(""));
}

// ---- path texts -------------------------------------------------------------------

struct SplitCase {
    const char* path;
    const char* dir;
    const char* name;
    const char* ext;
};

TEST(Toolkit, SplitPath)
{
    // The folder ends after the last '/', and the extension starts at the last '.' behind it. In
    // "/d/a.b.qdb" that gives "/d/", "a.b" and ".qdb". In "/d.x/a" the dot lies in the folder
    // part, so the extension is empty.
    const SplitCase cases[] = {
        {"/d/a.b.qdb", "/d/", "a.b", ".qdb"},
        {"/模板/元数据模板.xml", "/模板/", "元数据模板", ".xml"},
        {"a", "", "a", ""},
        {"/d/", "/d/", "", ""},
        {"/d.x/a", "/d.x/", "a", ""},
        {"/d/.hidden", "/d/", "", ".hidden"},
        {"/d/name.", "/d/", "name", "."},
        {"a\\b.xml", "", "a\\b", ".xml"},  // a backslash is part of the name
        {"", "", "", ""},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(tvtest::Utf8(c.path));
        // The outputs start as "?" so that a part left unassigned shows up. Even an empty path
        // must overwrite all three with empty strings.
        CString dir("?"), name("?"), ext("?");
        CTvToolkit::SplitPath(c.path, dir, name, ext);
        EXPECT_EQ(CString(c.dir), dir);
        EXPECT_EQ(CString(c.name), name);
        EXPECT_EQ(CString(c.ext), ext);
    }
}

TEST(Toolkit, ChangeExtName)
{
    // Only the last extension is replaced, so "a.b.sid" becomes "a.b.QDW". A missing dot is
    // supplied, as "Xml" gives ".Xml", letter case is kept, and an empty extension removes the old
    // one together with its dot.
    const struct {
        const char* path;
        const char* ext;
        const char* expected;
    } cases[] = {
        {"/d/a.qdb", ".qdd", "/d/a.qdd"},
        {"/d/a.qit", "Xml", "/d/a.Xml"},
        {"/d/a", ".ifo", "/d/a.ifo"},
        {"/d.x/a", ".TFW", "/d.x/a.TFW"},
        {"/d/a.b.sid", ".QDW", "/d/a.b.QDW"},
        {"/d/a.qdb", "", "/d/a"},
        {"a.qdb", ".qdd", "a.qdd"},
        {"/数据/道路.qdb", ".qdd", "/数据/道路.qdd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(tvtest::Utf8(c.path));
        EXPECT_EQ(CString(c.expected), CTvToolkit::ChangeExtName(c.path, c.ext));
    }
}

// Shared by both directions: RelativePaths expects the relative member, while AbsolutePaths feeds
// it in and expects the path member.
struct RelCase {
    const char* base;
    const char* path;
    const char* relative;
};

TEST(Toolkit, RelativePaths)
{
    // Each folder of the base that the target does not share costs one "..". From
    // "/ws/deep/er/p.smw" the folder is "/ws/deep/er", and "/ws/a.qdb" shares only "/ws", so two
    // steps up give "../../a.qdb". Without an absolute base the path comes back unchanged.
    const RelCase cases[] = {
        {"/ws/project.smw", "/ws/a.qdb", "a.qdb"},          // base is a file: its folder counts
        {"/ws/", "/ws/sub/a.qdb", "sub/a.qdb"},             // base is a folder
        {"/ws/project.smw", "/data/a.qdb", "../data/a.qdb"},
        {"/ws/deep/er/p.smw", "/ws/a.qdb", "../../a.qdb"},
        {"/ws/p.smw", "/ws/./x/../a.qdb", "a.qdb"},         // folded by text
        {"/ws/p.smw", "/ws/", "."},
        {"/ws/p.smw", "/ws/sub/", "sub/"},
        {"/ws/p.smw", "/", "../"},
        {"/ws/p.smw", "/ws/数据/道路.qdb", "数据/道路.qdb"},
        {"/ws/p.smw", "rel/a.qdb", "rel/a.qdb"},            // already relative
        {"", "/data/a.qdb", "/data/a.qdb"},                 // no base
        {"p.smw", "/data/a.qdb", "/data/a.qdb"},            // base without a folder
        {"ws/p.smw", "/data/a.qdb", "/data/a.qdb"},         // relative base
        {"/ws/p.smw", "", ""},
    };
    for (const RelCase& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " | " + c.path);
        EXPECT_EQ(CString(c.relative), CTvToolkit::GetRelativePath(c.base, c.path));
    }
}

TEST(Toolkit, AbsolutePaths)
{
    // The base's file name is dropped, the relative text is appended, and "." and ".." are folded.
    // The trailing slash of a folder is not recovered from ".": "/ws/" became "." in the table
    // above, but "." resolves to "/ws" here.
    const RelCase cases[] = {
        {"/ws/project.smw", "/ws/a.qdb", "a.qdb"},
        {"/ws/", "/ws/sub/a.qdb", "sub/a.qdb"},
        {"/ws/project.smw", "/data/a.qdb", "../data/a.qdb"},
        {"/ws/p.smw", "/ws", "."},
        {"/ws/p.smw", "/ws/b.qdb", "./x/../b.qdb"},
        {"/ws/p.smw", "/", "../../../.."},  // above the root stays at the root
        {"/ws/p.smw", "/abs/a.qdb", "/abs/a.qdb"},  // absolute: unchanged
        {"", "rel/a.qdb", "rel/a.qdb"},             // no base: unchanged
        {"ws/p.smw", "ws/a.qdb", "a.qdb"},          // a relative base gives a relative result
        {"/ws/p.smw", "", ""},
    };
    for (const RelCase& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " | " + c.relative);
        EXPECT_EQ(CString(c.path), CTvToolkit::GetAbsolutePath(c.base, c.relative));
    }
}

TEST_F(ToolkitFiles, RelativeAndAbsoluteAreInverse)
{
    // An existing folder named without its trailing '/' is a folder too.
    mkdir(Path("ws").c_str(), 0700);
    // Only "ws" is created. The base "ws" therefore needs a look at the disk to count as a folder,
    // while "other/p.smw" does not exist and has to be handled by its text alone.
    const std::string bases[] = {Path("ws"), Path("ws/"), Path("ws/p.smw"), Path("other/p.smw")};
    const std::string paths[] = {Path("ws/a.qdb"), Path("a.qdb"), Path("ws/sub/数据.qdb"), "/x/y/z.sid"};
    for (const std::string& b : bases) {
        for (const std::string& p : paths) {
            SCOPED_TRACE(b + " | " + p);
            CString rel = CTvToolkit::GetRelativePath(b.c_str(), p.c_str());
            // GetAbsolutePath returns an absolute path unchanged, so the round trip below would
            // also succeed if GetRelativePath did nothing. This check rules that out.
            EXPECT_NE('/', rel[0]);
            EXPECT_EQ(CString(p.c_str()), CTvToolkit::GetAbsolutePath(b.c_str(), rel));
        }
    }
    // Taking "ws" for a file would give "ws/a.qdb" here. The round trips alone could miss that if
    // both functions made the same mistake.
    EXPECT_EQ(CString("a.qdb"), CTvToolkit::GetRelativePath(Path("ws").c_str(), Path("ws/a.qdb").c_str()));
}

TEST(Toolkit, MovedWorkspaceResolvesAgainstItsNewFolder)
{
    // Only the part below the workspace folder is stored, so resolving it against another project
    // file moves the data path along with the project.
    CString stored = CTvToolkit::GetRelativePath("/old/ws/project.smw", "/old/ws/data/roads.qdb");
    EXPECT_EQ(CString("data/roads.qdb"), stored);
    EXPECT_EQ(CString("/new/place/data/roads.qdb"), CTvToolkit::GetAbsolutePath("/new/place/project.smw", stored));
}

TEST(Toolkit, GetStringCutsWholeCharacters)
{
    // The limit counts bytes, and a Chinese character takes two in this text. With "a北京" a limit
    // of 2 leaves one byte after "a", which is half a character, so the result is "a"; a limit of
    // 3 gives "a北". Zero and negative limits give an empty string, and a limit beyond the end
    // gives the whole text.
    const struct {
        const char* text;
        int bytes;
        const char* expected;
    } cases[] = {
        {"abcdef", 3, "abc"},
        {"abc", 3, "abc"},
        {"abc", 10, "abc"},
        {"北京", 4, "北京"},
        {"北京", 3, "北"},   // the fourth byte would split 京
        {"a北京", 2, "a"},
        {"a北京", 3, "a北"},
        {"\x95\x5C" "a", 1, ""},  // trail byte '\\' is never cut off alone
        {"abc", 0, ""},
        {"abc", -5, ""},
        {"", 4, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(tvtest::Utf8(c.text) + " " + std::to_string(c.bytes));
        EXPECT_EQ(CString(c.expected), CTvToolkit::GetString(c.text, c.bytes));
    }
    // A name whose 28th byte starts a double-byte character.
    CString name = CString('x', 27) + "数据集名称";
    // 27 single bytes leave room for one more, but the next character needs two, so the result is
    // one byte shorter than the limit.
    CString cut = CTvToolkit::GetString(name, 28);
    EXPECT_EQ(27, cut.GetLength());
    EXPECT_EQ(CString('x', 27), cut);
}

// ---- charsets -------------------------------------------------------------------------

TEST(Toolkit, ProcessCharset)
{
    EXPECT_EQ(GB2312_CHARSET, CTvToolkit::GetCharset());
    EXPECT_TRUE(CTvToolkit::IsWindowsNT());
    // The list mixes Windows charset numbers with the two larger ones, 65536 and 65537, that
    // CharsetNames maps to UTF-8 and ISO-8859-1. The next number, 65538, must be refused below.
    for (int cs : {134, 0, 136, 128, 204, 65536, 65537, 1})
        EXPECT_TRUE(CTvToolkit::SystemHasCharset(cs)) << cs;
    for (int cs : {2, 255, 999, -1, 65538})
        EXPECT_FALSE(CTvToolkit::SystemHasCharset(cs)) << cs;
}

TEST(Toolkit, CharsetNames)
{
    // For these rows number and name convert both ways. The iconv name is a separate mapping and
    // may differ from the charset name, as GB2312 becomes GBK and Big5 becomes CP950.
    const struct {
        long number;
        const char* name;
        const char* iconv;
    } cases[] = {
        {134, "GB2312", "GBK"},          {65536, "UTF-8", "UTF-8"},   {65537, "ISO-8859-1", "ISO-8859-1"},
        {0, "windows-1252", "WINDOWS-1252"}, {136, "Big5", "CP950"}, {128, "Shift_JIS", "CP932"},
        {204, "windows-1251", "WINDOWS-1251"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_STREQ(c.name, tv::CharsetName(c.number));
        EXPECT_EQ(c.number, tv::CharsetOfName(c.name));
        EXPECT_STREQ(c.iconv, tv::IconvCharsetName(c.name));
    }
    // This mapping has no way back: 1 gives "GB2312", but CharsetOfName turns that name into 134.
    EXPECT_STREQ("GB2312", tv::CharsetName(1));  // the default charset is the process's
    EXPECT_STREQ("", tv::CharsetName(2));
    EXPECT_STREQ("", tv::CharsetName(12345));
    // Names are matched without regard to case. The iconv spelling "GBK" is not accepted as a
    // charset name, and unknown, empty and null names give -1.
    EXPECT_EQ(65536, tv::CharsetOfName("utf-8"));
    EXPECT_EQ(134, tv::CharsetOfName("gb2312"));
    EXPECT_EQ(-1, tv::CharsetOfName("GBK"));
    EXPECT_EQ(-1, tv::CharsetOfName(""));
    EXPECT_EQ(-1, tv::CharsetOfName(nullptr));
    // A name that is not in the table passes through unchanged.
    EXPECT_STREQ("KOI8-R", tv::IconvCharsetName("KOI8-R"));
}

// ---- georeference files ---------------------------------------------------------------------

TEST_F(ToolkitFiles, WorldFiles)
{
    // The last two numbers of a world file locate the centre of the upper left cell, while the
    // expected origin is that cell's outer corner. In the first case x is 101 - 2/2 = 100 and y is
    // 199 + 3/2 = 200.5. The cell height comes back positive although the file holds -3.
    const struct {
        const char* title;
        const char* text;
        double x, y, cx, cy;
    } cases[] = {
        {"Plain", "2.0\n0.0\n0.0\n-3.0\n101.0\n199.0\n", 100.0, 200.5, 2.0, 3.0},
        {"WindowsLinesAndBlanks", "  2\r\n 0\r\n 0\r\n -3 \r\n 101\r\n 199\r\n", 100.0, 200.5, 2.0, 3.0},
        {"ExponentsAndSigns", "5.0E-01\n+0\n0\n-5.0e-1\n+4.3825e+05\n4.0e6\n", 438249.75, 4000000.25, 0.5, 0.5},
        {"TrailingTextIgnored", "1\n0\n0\n-1\n0.5\n9.5\nextra line\n", 0.0, 10.0, 1.0, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        std::string path = Path("image.tfw");
        WriteBytes(path, c.text);
        CPoint2D origin;
        CSize2D cell;
        ASSERT_TRUE(CTvToolkit::GetGeoreferenceFromTFW_QDW(path.c_str(), origin, cell));
        EXPECT_DOUBLE_EQ(c.x, origin.x);
        EXPECT_DOUBLE_EQ(c.y, origin.y);
        EXPECT_DOUBLE_EQ(c.cx, cell.cx);
        EXPECT_DOUBLE_EQ(c.cy, cell.cy);
    }
}

TEST_F(ToolkitFiles, FaultyWorldFilesLeaveTheOutputs)
{
    // The faults sit at different places, several in the last number, so the first five may
    // already have been read when the parser gives up. "1,5" must fail as a whole and not be read
    // as 1.
    const char* texts[] = {"2\n0\n0\n-3\n101\n",         // five numbers
                           "2\n0\n0\n-3\n101\nabc\n",    // not a number
                           "2\n0\n0\n-3\n101\n1,5\n",    // a decimal comma
                           "0\n0\n0\n-3\n101\n199\n",    // zero cell width
                           "2\n0\n0\n0\n101\n199\n",     // zero cell height
                           "2\n0\n0\n-3\n101\nnan\n",    // not finite
                           ""};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        std::string path = Path("image.qdw");
        WriteBytes(path, text);
        // Distinct starting values reveal even a partial write to the outputs.
        CPoint2D origin(7, 8);
        CSize2D cell(9, 10);
        EXPECT_FALSE(CTvToolkit::GetGeoreferenceFromTFW_QDW(path.c_str(), origin, cell));
        EXPECT_EQ(CPoint2D(7, 8), origin);
        EXPECT_EQ(CSize2D(9, 10), cell);
    }
    CPoint2D origin;
    CSize2D cell;
    EXPECT_FALSE(CTvToolkit::GetGeoreferenceFromTFW_QDW(Path("missing.tfw").c_str(), origin, cell));
    EXPECT_FALSE(CTvToolkit::GetGeoreferenceFromTFW_QDW("", origin, cell));
}

TEST_F(ToolkitFiles, DomFiles)
{
    // The six numbers are the reference pixel, the origin and the cell size. Unlike a world file,
    // the origin is taken as written, with no half-cell shift.
    std::string path = Path("image.dom");
    WriteBytes(path, "10 20\r\n500000.5 4000000.25\r\n0.5 0.25\r\n");
    POINT ref = {0, 0};
    CPoint2D origin;
    CSize2D cell;
    ASSERT_TRUE(CTvToolkit::GetGeoreferenceFromDOM(path.c_str(), ref, origin, cell));
    EXPECT_EQ(10, ref.x);
    EXPECT_EQ(20, ref.y);
    EXPECT_EQ(CPoint2D(500000.5, 4000000.25), origin);
    EXPECT_EQ(CSize2D(0.5, 0.25), cell);

    // In order: a fractional pixel position, a zero width, a negative height, a missing sixth
    // number, and a pixel position too large for a 32-bit integer.
    const char* faulty[] = {"10.5 20 1 2 0.5 0.5", "10 20 1 2 0 0.5", "10 20 1 2 0.5 -1",
                            "10 20 1 2 0.5", "1e12 20 1 2 0.5 0.5"};
    for (const char* text : faulty) {
        SCOPED_TRACE(text);
        WriteBytes(path, text);
        POINT r = {3, 4};
        CPoint2D o(5, 6);
        CSize2D c(7, 8);
        EXPECT_FALSE(CTvToolkit::GetGeoreferenceFromDOM(path.c_str(), r, o, c));
        EXPECT_EQ(3, r.x);
        EXPECT_EQ(CPoint2D(5, 6), o);
        EXPECT_EQ(CSize2D(7, 8), c);
    }
}

// ---- BMP files ----------------------------------------------------------------------------------

uint32_t LE32(const std::string& b, size_t at)
{
    // Each byte goes through unsigned char first, because a negative char would be sign-extended
    // and set all the higher bits. The caller must make sure that four bytes exist from at
    // onwards.
    return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

uint32_t LE16(const std::string& b, size_t at)
{
    return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8;
}

TEST_F(ToolkitFiles, BitmapFile24BitRowsBottomUpAndPadded)
{
    // 3 x 2 cells, top-down, each cell (blue, green, red) = (row, column, 0x77).
    const int w = 3, h = 2;
    // The cells are tightly packed at 9 bytes a row, since the call below passes no stride.
    // Encoding row and column in the colours makes a flipped or shifted image visible in single
    // bytes.
    std::vector<BYTE> cells;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            cells.insert(cells.end(), {static_cast<BYTE>(y), static_cast<BYTE>(x), 0x77});
    std::string path = Path("thumb.bmp");
    ASSERT_TRUE(CTvToolkit::SaveBitmapFile(path.c_str(), cells.data(), w, h, 24));
    std::string b = ReadBytes(path);

    const size_t row = 12;  // 9 bytes padded to 12
    ASSERT_EQ(54 + row * h, b.size());
    EXPECT_EQ("BM", b.substr(0, 2));
    // Here 78: 54 bytes of headers plus two rows of 12.
    EXPECT_EQ(b.size(), LE32(b, 2));
    EXPECT_EQ(54u, LE32(b, 10));
    EXPECT_EQ(40u, LE32(b, 14));
    EXPECT_EQ(3u, LE32(b, 18));
    EXPECT_EQ(2u, LE32(b, 22));  // positive height: bottom-up
    EXPECT_EQ(1u, LE16(b, 26));
    EXPECT_EQ(24u, LE16(b, 28));
    EXPECT_EQ(0u, LE32(b, 30));
    // The image size counts the padding: 24 bytes, not the 18 bytes of colour.
    EXPECT_EQ(row * h, LE32(b, 34));
    // The first row in the file is the bottom row (y = 1).
    EXPECT_EQ(1, b[54]);
    EXPECT_EQ(0, b[55]);
    EXPECT_EQ(0x77, b[56]);
    EXPECT_EQ(2, b[54 + 7]);  // green of column 2
    EXPECT_EQ(std::string(3, '\0'), b.substr(54 + 9, 3));  // padding
    EXPECT_EQ(0, b[54 + row]);  // top row follows
}

TEST_F(ToolkitFiles, BitmapFile32BitWithAStride)
{
    const int w = 2, h = 2, stride = 12;  // 8 bytes of cells, 4 spare bytes a row
    // The filler 0xEE marks the spare bytes. The cell values reach only 16 + 4 + 3 = 23, so
    // finding 0xEE in the file would mean that spare bytes were copied.
    std::vector<BYTE> cells(stride * h, 0xEE);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 4; ++k)
                cells[y * stride + x * 4 + k] = static_cast<BYTE>(16 * y + 4 * x + k);
    std::string path = Path("thumb32.bmp");
    ASSERT_TRUE(CTvToolkit::SaveBitmapFile(path.c_str(), cells.data(), w, h, 32, stride));
    std::string b = ReadBytes(path);
    ASSERT_EQ(54u + 8 * 2, b.size());
    EXPECT_EQ(32u, LE16(b, 28));
    EXPECT_EQ(16, b[54]);      // bottom row first
    EXPECT_EQ(7, b[54 + 15]);  // last byte of the top row
    // The stride describes the caller's memory only. Rows of 32-bit cells are already a multiple
    // of 4 bytes, so the file holds 8 bytes a row without padding.
    EXPECT_EQ(std::string::npos, b.find('\xEE'));
}

TEST_F(ToolkitFiles, BitmapFileRefusesBadArguments)
{
    std::vector<BYTE> cells(64, 0);
    std::string path = Path("bad.bmp");
    const char* p = path.c_str();
    EXPECT_FALSE(CTvToolkit::SaveBitmapFile(nullptr, cells.data(), 2, 2, 24));
    EXPECT_FALSE(CTvToolkit::SaveBitmapFile("", cells.data(), 2, 2, 24));
    EXPECT_FALSE(CTvToolkit::SaveBitmapFile(p, nullptr, 2, 2, 24));
    EXPECT_FALSE(CTvToolkit::SaveBitmapFile(p, cells.data(), 0, 2, 24));
    EXPECT_FALSE(CTvToolkit::SaveBitmapFile(p, cells.data(), 2, -1, 24));
    EXPECT_FALSE(CTvToolkit::SaveBitmapFile(p, cells.data(), 2, 2, 8));
    // Two 24-bit cells need 6 bytes, so a stride of 5 would make rows overlap.
    EXPECT_FALSE(CTvToolkit::SaveBitmapFile(p, cells.data(), 2, 2, 24, 5));  // stride shorter than a row
    EXPECT_FALSE(CTvToolkit::SaveBitmapFile(p, cells.data(), 2, 2, 24, -8));
    // The image would take 100000 * 100000 * 4 = 40,000,000,000 bytes, which does not fit in 32
    // bits. It must be refused before any cell is read, as the buffer holds just 64 bytes.
    EXPECT_FALSE(CTvToolkit::SaveBitmapFile(p, cells.data(), 100000, 100000, 32));  // over 2 GB
    // Arguments are checked before the file is opened, so a refused call leaves no empty file
    // behind.
    EXPECT_FALSE(Exists(path));
    EXPECT_FALSE(CTvToolkit::SaveBitmapFile(Path("no/folder/x.bmp").c_str(), cells.data(), 2, 2, 24));
}

// ---- BMP files of a bitmap read back through a device context -----------------

// A 3 × 2 bitmap selected into a memory context, pixel (x, y) coloured
// RGB(10 x + 1, 20 y + 2, 30 + x + y).
struct SmallBitmap {
    CDC dc;
    CBitmap bmp;
    // The bitmap the context held before, kept so that the destructor can select it again.
    CBitmap* old = nullptr;
    SmallBitmap()
    {
        dc.CreateCompatibleDC(nullptr);
        bmp.CreateCompatibleBitmap(&dc, 3, 2);
        old = dc.SelectObject(&bmp);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                dc.SetPixel(x, y, RGB(10 * x + 1, 20 * y + 2, 30 + x + y));
    }
    // bmp is destroyed before dc, in reverse order of declaration, so it has to be taken out of
    // the context first.
    ~SmallBitmap() { dc.SelectObject(old); }
};

TEST_F(ToolkitFiles, BitmapFileOfAContextBitmap)
{
    SmallBitmap s;
    const std::string path = Path("dc.bmp");
    ASSERT_TRUE(CTvToolkit::SaveBitmapFile(s.dc.GetSafeHdc(), s.bmp, path.c_str(), nullptr));
    const std::string b = ReadBytes(path);
    const size_t row = 12;  // 3 cells of 3 bytes padded to 12
    ASSERT_EQ(54 + row * 2, b.size());
    EXPECT_EQ("BM", b.substr(0, 2));
    EXPECT_EQ(3u, LE32(b, 18));
    EXPECT_EQ(2u, LE32(b, 22));
    EXPECT_EQ(24u, LE16(b, 28));
    // Bottom-up rows, blue, green, red.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            // Row y is stored at position 1 - y because the file is bottom-up. Pixel (2, 0) starts
            // at 54 + 12 + 6 = 72, and its blue value is 32.
            const size_t at = 54 + row * size_t(1 - y) + 3 * size_t(x);
            EXPECT_EQ(30 + x + y, uint8_t(b[at])) << x << "," << y;
            EXPECT_EQ(20 * y + 2, uint8_t(b[at + 1])) << x << "," << y;
            EXPECT_EQ(10 * x + 1, uint8_t(b[at + 2])) << x << "," << y;
        }
}

TEST_F(ToolkitFiles, BitmapFileFillsTheCallersBuffer)
{
    SmallBitmap s;
    // The call takes no buffer length, so the caller must provide padded rows: 12 bytes times 2.
    // The filler shows which bytes were written.
    std::vector<unsigned char> bits(12 * 2, 0xEE);
    ASSERT_TRUE(CTvToolkit::SaveBitmapFile(s.dc.GetSafeHdc(), s.bmp, Path("buf.bmp").c_str(), bits.data()));
    // Top-down rows: row 0 is y = 0.
    EXPECT_EQ(30, bits[0]);
    EXPECT_EQ(2, bits[1]);
    EXPECT_EQ(1, bits[2]);
    // Row 1 starts at byte 12 and column 2 lies 6 bytes further, with blue 30 + 2 + 1 = 33. The
    // buffer is top-down while the file is bottom-up.
    EXPECT_EQ(31 + 2, bits[12 + 6]);  // blue of (2, 1)
    // The padding must be cleared to zero, not left at 0xEE.
    EXPECT_EQ(0, bits[9]);            // padding
}

TEST_F(ToolkitFiles, BitmapFileOfAContextRefusesBadArguments)
{
    SmallBitmap s;
    const std::string path = Path("bad_dc.bmp");
    // No bitmap is ever created in this object, so it stands for a wrapper without a handle, next
    // to the plain null on the line before its use.
    CBitmap never;
    EXPECT_FALSE(CTvToolkit::SaveBitmapFile(nullptr, s.bmp, path.c_str(), nullptr));
    EXPECT_FALSE(CTvToolkit::SaveBitmapFile(s.dc.GetSafeHdc(), nullptr, path.c_str(), nullptr));
    EXPECT_FALSE(CTvToolkit::SaveBitmapFile(s.dc.GetSafeHdc(), never, path.c_str(), nullptr));
    EXPECT_FALSE(CTvToolkit::SaveBitmapFile(s.dc.GetSafeHdc(), s.bmp, nullptr, nullptr));
    EXPECT_FALSE(CTvToolkit::SaveBitmapFile(s.dc.GetSafeHdc(), s.bmp, "", nullptr));
    EXPECT_FALSE(Exists(path));
    // These arguments are valid in themselves; the failure comes from a folder that does not exist
    // and is not created.
    EXPECT_FALSE(CTvToolkit::SaveBitmapFile(s.dc.GetSafeHdc(), s.bmp, Path("no/folder/x.bmp").c_str(), nullptr));
}

}  // namespace
