// What the tests of two programs on one data source file share: a child
// process that reports to the test through a pipe and waits for its go,
// and the dataset "Texts" whose torn records a walk can tell.
#pragma once

#include <map>
#include <string>

class CTvRecordset;

namespace tvtest {

// What a child process reports to the test through a pipe: lines of
// "key=value". Reads them into the report until the line of pszUntil has
// come (with none: until the pipe ends); false when the pipe ends first.
bool ReadReport(int fd, std::map<std::string, std::string>& report, const char* pszUntil = nullptr);

// In the child: one line of its report.
void Report(int fd, const std::string& key, const std::string& value);

// A value of a child's report; "(none)" when the child did not report it.
std::string Reported(const std::map<std::string, std::string>& report, const char* key);

// Gives up the super-user's rights (a child process that is to be an
// ordinary user); false when that fails.
bool BecomeNobody();

// The two pipes between a test and the child process it forks: the child
// reports "key=value" lines on one (Report) and waits on the other for the
// test's go between its steps.
class Dialogue {
public:
    bool Open();
    // In the child, after the fork: the end to report on.
    int ChildSide();
    // In the child: waits for the test's go; ends the child when the test
    // is gone.
    void WaitForGo();
    // In the test, after the fork.
    void ParentSide();
    bool Go();
    // Reads the child's report until the line of that key; false when the
    // child ended first.
    bool ReadUntil(const char* pszKey, std::map<std::string, std::string>& report);
    // Reads the rest of the child's report, until the child ends.
    void ReadAll(std::map<std::string, std::string>& report);
    void Close();

private:
    int m_toParent[2] = {-1, -1};
    int m_toChild[2] = {-1, -1};
};

// The dataset "Texts" of the walk tests: nRecords records whose Value is
// 1 and whose Name is 6000 times 'a', so that each record spans overflow
// pages.
void MakeTextsFile(const std::string& path, int nRecords);

// A walk through the records of the file of MakeTextsFile: the records,
// the torn ones among them (whose Name is not 6000 times the letter their
// Value stands for) and the sum of their Values; whether it posted 13139.
struct TextsWalk {
    long nRecords = 0;
    long nTorn = 0;
    long nSum = 0;
    bool bFailed = false;
    std::string Text() const;
};

// Walks on from the recordset's current record through at most nMost
// records (0: to its end).
void WalkTexts(CTvRecordset* rs, TextsWalk& walk, long nMost = 0);

// What a reader of the file of MakeTextsFile (1500 records) at path reports
// when another program wrote every record anew (Value 2) while a walk was
// under way: the walk's first 100 records ("walking"), the rest of it
// ("during", with its 32007 log items in "during-log") and the next whole
// walk ("afresh"). The walk under way fails at its next step, and the next
// walk reads the file as the other program left it.
void ExpectWalkFailedThenReadAfresh(const std::map<std::string, std::string>& report, const std::string& path);

}  // namespace tvtest
