/*
 * Exercises file access against real files on disk: reading, writing and resizing, text lines,
 * wildcard searches, and Chinese names. The fixture gives each test a new temporary directory and
 * removes it afterwards, so tests share no files. Where the disk state matters, the tests use
 * plain fopen beside the classes under test, either to prepare files or to see which name was
 * really created. Writers sit in inner scopes so that their files are closed before being read
 * again.
 */
#include "afx/afx.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

class FileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/tvafxXXXXXX";
        // mkdtemp replaces the XXXXXX in place, so tmpl has to be a writable array, not a pointer
        // to a literal.
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        m_dir = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + m_dir + "'").c_str()); }
    std::string Path(const char* name) const { return m_dir + "/" + name; }
    std::string m_dir;
};

TEST_F(FileTest, WriteSeekReadRoundTrip)
{
    CFile f;
    ASSERT_TRUE(f.Open(Path("a.bin").c_str(), CFile::modeCreate | CFile::modeReadWrite));
    const char data[] = "0123456789";
    f.Write(data, 10);
    EXPECT_EQ(10u, f.GetLength());
    f.Seek(-4, CFile::end);
    char buf[8] = {};
    // Seeking to 4 before the end leaves position 6, so asking for 8 bytes yields 4, a short read
    // and not an error. The zeroed buffer supplies the terminator for the string comparison.
    EXPECT_EQ(4u, f.Read(buf, 8));
    EXPECT_STREQ("6789", buf);
    f.SetLength(3);
    EXPECT_EQ(3u, f.GetLength());
    f.Close();
    EXPECT_FALSE(f.IsOpen());

    CFileException e;
    CFile missing;
    // Open reports failure by its result and fills in e, whereas the constructor below has no
    // result and throws a pointer, which the catcher must release with Delete.
    EXPECT_FALSE(missing.Open(Path("none.bin").c_str(), CFile::modeRead, &e));
    EXPECT_EQ(CFileException::fileNotFound, e.m_cause);

    bool thrown = false;
    try {
        CFile g(Path("none.bin").c_str(), CFile::modeRead);
    } catch (CFileException* ex) {
        thrown = ex->m_cause == CFileException::fileNotFound;
        ex->Delete();
    }
    EXPECT_TRUE(thrown);
}

TEST_F(FileTest, StdioLinesWithEitherLineEnd)
{
    {
        CStdioFile f(Path("t.txt").c_str(), CFile::modeCreate | CFile::modeWrite | CFile::typeText);
        f.WriteString("first\r\nsecond\n\nlast");
    }
    CStdioFile f;
    ASSERT_TRUE(f.Open(Path("t.txt").c_str(), CFile::modeRead | CFile::typeText));
    CString line;
    std::vector<CString> lines;
    // An empty line still counts as a successful read; only the end of the file stops the loop.
    // The last line counts although no line end follows it.
    while (f.ReadString(line))
        lines.push_back(line);
    ASSERT_EQ(4u, lines.size());
    EXPECT_EQ(CString("first"), lines[0]);
    EXPECT_EQ(CString("second"), lines[1]);
    EXPECT_EQ(CString(""), lines[2]);
    EXPECT_EQ(CString("last"), lines[3]);
}

TEST_F(FileTest, FindFileMatchesWithoutCase)
{
    for (const char* n : {"A.TXT", "b.txt", "c.dat"}) {
        FILE* f = std::fopen(Path(n).c_str(), "w");
        std::fclose(f);
    }
    CFileFind ff;
    ASSERT_TRUE(ff.FindFile(Path("*.txt").c_str()));
    std::vector<CString> names;
    BOOL more = TRUE;
    while (more) {
        // The result says whether another match follows, not whether this call found one. With two
        // matches the calls return TRUE, then FALSE, and the name must be taken after both.
        more = ff.FindNextFile();
        names.push_back(ff.GetFileName());
    }
    ASSERT_EQ(2u, names.size());
    EXPECT_EQ(CString("A.TXT"), names[0]);
    EXPECT_EQ(CString(Path("b.txt").c_str()), ff.GetFilePath());
    EXPECT_EQ(CString("b"), ff.GetFileTitle());

    CFileFind single;
    EXPECT_TRUE(single.FindFile(Path("c.dat").c_str()));
    EXPECT_FALSE(single.FindFile(Path("d.dat").c_str()));
    EXPECT_FALSE(single.FindFile(Path("*.none").c_str()));
}

// Chinese file names: the GBK path of a file is the file a user sees under
// that name (UTF-8 on disk), for creating, opening, listing, renaming and
// deleting it.
TEST_F(FileTest, ChinesePathsNameTheFilesUsersSee)
{
    // The plain literal holds GBK bytes and the u8 one UTF-8 bytes, so the two paths differ
    // although they read the same.
    const std::string gbk = Path("数据.txt");
    const std::string utf8 = Path(u8"数据.txt");
    {
        CStdioFile f;
        ASSERT_TRUE(f.Open(gbk.c_str(), CFile::modeCreate | CFile::modeWrite));
        f.WriteString("北京\n");
    }
    FILE* seen = std::fopen(utf8.c_str(), "rb");
    ASSERT_NE(nullptr, seen);  // the file a user sees as 数据.txt
    std::fclose(seen);
    EXPECT_EQ(nullptr, std::fopen(gbk.c_str(), "rb"));  // no file named by the GBK bytes

    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributes(gbk.c_str()));
    CFileFind ff;
    ASSERT_TRUE(ff.FindFile(Path("*.txt").c_str()));
    ff.FindNextFile();
    EXPECT_EQ(CString("数据.txt"), ff.GetFileName());
    EXPECT_EQ(CString(gbk.c_str()), ff.GetFilePath());
    EXPECT_EQ(5u, ff.GetLength());  // 北京 in GBK and a line feed
    {
        CStdioFile f;
        // The path a search returns is GBK again and can be passed straight back to Open.
        ASSERT_TRUE(f.Open(ff.GetFilePath(), CFile::modeRead));
        CString line;
        ASSERT_TRUE(f.ReadString(line));
        EXPECT_EQ(CString("北京"), line);
    }
    const std::string moved = Path("高程.txt");
    ASSERT_TRUE(MoveFile(gbk.c_str(), moved.c_str()));
    EXPECT_NE(nullptr, seen = std::fopen(Path(u8"高程.txt").c_str(), "rb"));
    if (seen)
        std::fclose(seen);
    EXPECT_TRUE(DeleteFile(moved.c_str()));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributes(moved.c_str()));
}

}  // namespace
