/*
 * Lets a test and the child it forks take turns over two pipes, and builds and walks a file whose
 * records show whether they were read whole. Open comes before the fork; afterwards each process
 * closes the ends it does not use, since a pipe ends only when its last writer is closed. The
 * child sends lines with Report, which ReadReport gathers into a map, and stops in WaitForGo until
 * Go writes one byte.
 */
#include "support/TvTestFileStore.h"

#include "support/TvTestEngine.h"
#include "support/TvTestSupport.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <unistd.h>

namespace tvtest {

bool ReadReport(int fd, std::map<std::string, std::string>& report, const char* pszUntil)
{
    std::string line;
    char c;
    // One byte at a time, so that nothing behind the awaited line is taken from the pipe and the
    // next call starts at the line after it. A last line without a line end is dropped.
    while (read(fd, &c, 1) == 1) {
        if (c != '\n') {
            line += c;
            continue;
        }
        // The first '=' splits, so a value may hold more of them; a line without one becomes a key
        // with an empty value.
        const size_t eq = line.find('=');
        const std::string k = line.substr(0, eq);
        report[k] = eq == std::string::npos ? std::string() : line.substr(eq + 1);
        if (pszUntil && k == pszUntil)
            return true;
        line.clear();
    }
    return !pszUntil;
}

void Report(int fd, const std::string& key, const std::string& value)
{
    const std::string line = key + "=" + value + "\n";
    if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        _exit(3);
}

std::string Reported(const std::map<std::string, std::string>& report, const char* key)
{
    auto it = report.find(key);
    return it == report.end() ? std::string("(none)") : it->second;
}

bool BecomeNobody()
{
    // The groups go first and the user last: once setuid has given up root, the other two calls
    // would be refused.
    return geteuid() != 0 || (setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0);
}

bool Dialogue::Open() { return pipe(m_toParent) == 0 && pipe(m_toChild) == 0; }

int Dialogue::ChildSide()
{
    close(m_toParent[0]);
    close(m_toChild[1]);
    return m_toParent[1];
}

void Dialogue::WaitForGo()
{
    char go = 0;
    // A read of 0 bytes means the test closed its end, which shows here only because ChildSide
    // closed the child's own copy.
    if (read(m_toChild[0], &go, 1) != 1)
        _exit(2);
}

void Dialogue::ParentSide()
{
    close(m_toParent[1]);
    close(m_toChild[0]);
}

bool Dialogue::Go() { return write(m_toChild[1], "g", 1) == 1; }

bool Dialogue::ReadUntil(const char* pszKey, std::map<std::string, std::string>& report)
{
    return ReadReport(m_toParent[0], report, pszKey);
}

void Dialogue::ReadAll(std::map<std::string, std::string>& report) { ReadReport(m_toParent[0], report); }

void Dialogue::Close()
{
    close(m_toParent[0]);
    close(m_toChild[1]);
}

void MakeTextsFile(const std::string& path, int nRecords)
{
    CTvSqliteDataSource src;
    ASSERT_TRUE(src.Create(path.c_str(), 0, CString()));
    CDatasetVector* ds = src.CreateDatasetVector("Texts", CElemDatasetInfo::Tabular, 0, CRect2D());
    ASSERT_NE(ds, nullptr);
    ASSERT_TRUE(ds->CreateField("Name", dbMemo, 0, 0));
    ASSERT_TRUE(ds->CreateField("Value", dbLong, 4, 0));
    ASSERT_TRUE(src.BeginTrans());
    const std::string name(6000, 'a');
    long one = 1;
    for (long i = 1; i <= nRecords; ++i)
        ASSERT_EQ(AddRecord(ds, nullptr, name.c_str(), &one), i);
    src.CommitTrans();
}

std::string TextsWalk::Text() const
{
    return std::to_string(nRecords) + "," + std::to_string(nTorn) + "," + std::to_string(nSum) +
           (bFailed ? " failed" : "");
}

void WalkTexts(CTvRecordset* rs, TextsWalk& walk, long nMost)
{
    ErrorCapture errors;
    // MoveNext runs before the bound is tested, so a walk stopped by nMost = 100 leaves the cursor
    // on record 101, where the next call goes on.
    for (long n = 0; !rs->IsEOF() && (nMost == 0 || n < nMost); rs->MoveNext(), ++n) {
        COleVariant value, name;
        if (!rs->GetFieldValue("Value", value) || !rs->GetFieldValue("Name", name))
            continue;
        CString text;
        tv::VariantToText(name, text);
        ++walk.nRecords;
        walk.nSum += value.lVal;
        // Value 1 asks for 'a', Value 2 for 'b'; a Name of mixed letters or of another length
        // counts as torn.
        if (text.Str() != std::string(6000, static_cast<char>('a' + value.lVal - 1)))
            ++walk.nTorn;
    }
    walk.bFailed = walk.bFailed || errors.Has(13139);
}

void ExpectWalkFailedThenReadAfresh(const std::map<std::string, std::string>& report, const std::string& path)
{
    auto at = [&report](const char* key) { return Reported(report, key); };
    EXPECT_EQ(at("walking"), "100,0,100");
    // The record the walk stood on was read before the change.
    EXPECT_EQ(at("during"), "101,0,101 failed");
    const std::string items = at("during-log");
    EXPECT_NE(items.find(path), std::string::npos) << items;
    EXPECT_NE(items.find("another program changed the file while it was read"), std::string::npos) << items;
    // 1500 records of Value 2 sum to 3000.
    EXPECT_EQ(at("afresh"), "1500,0,3000");
}

}  // namespace tvtest
