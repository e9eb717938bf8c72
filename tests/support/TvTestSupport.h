// What the test suites share: captures of the error object, the log manager
// and the progress dialogs, and helpers for GBK text.
#pragma once

#include "afx/afx.h"
#include "tvbase/tvbase.h"
#include "tvwidgets/tvwidgets.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

// GoogleTest prints a CString as its text converted to UTF-8.
void PrintTo(const CString& s, std::ostream* os);

namespace tvtest {

// UTF-8 text of a GBK string, and back.
std::string Utf8(const CString& gbk);
CString Gbk(const std::string& utf8);

// Clears the process-wide error object when made; reads what was posted since.
class ErrorCapture {
public:
    struct Record {
        UINT id;
        int line;
        CString unit;
        CString text;
    };
    ErrorCapture();
    ~ErrorCapture();
    int Count() const;
    std::vector<Record> Records() const;
    bool Has(UINT id) const;
    Record Last() const;
};

// Clears the process-wide log manager when made; reads what was stored since.
class LogCapture {
public:
    struct Item {
        UINT id;
        int level;
        CString text;
        CString unit;
    };
    LogCapture();
    ~LogCapture();
    int Count() const;
    std::vector<Item> Items() const;
    bool Has(UINT id, int level) const;
    bool HasText(const char* text, int level) const;
    Item Last() const;
    // The texts of the items of that id (0: of every item) in UTF-8, each
    // followed by "|".
    std::string Texts(UINT id = 0) const;
};

// Watches every progress dialog made while it is installed. It can ask for
// cancel once a dialog has reported a given number of positions.
class ProgressRecorder : public ITvProgressObserver {
public:
    enum Kind { Title, Message, Pos };
    struct Event {
        Kind kind;
        CString text;
        int pos;
    };

    ProgressRecorder();
    ~ProgressRecorder() override;

    void OnTitle(const CString& title) override;
    void OnMessage(const CString& message) override;
    void OnPos(int percent) override;
    BOOL WantCancel() override;

    // Cancel after this many positions (-1: never, 0: at the first test).
    void CancelAfterPositions(int n) { m_cancelAfter = n; }

    const std::vector<Event>& Events() const { return m_events; }
    std::vector<int> Positions() const;
    std::vector<CString> Titles() const;
    std::vector<CString> Messages() const;
    int CancelQueries() const { return m_cancelQueries; }

private:
    ITvProgressObserver* m_previous;
    std::vector<Event> m_events;
    int m_positions = 0;
    int m_cancelAfter = -1;
    int m_cancelQueries = 0;
};

// Points the temporary folder (TMPDIR) at a fresh folder of its own for the
// life of the object, so that a test that inspects the temporary folder sees
// no file of another test running at the same time; then restores TMPDIR
// and removes the folder with what is left in it.
class TempFolderScope {
public:
    TempFolderScope();
    ~TempFolderScope();
    TempFolderScope(const TempFolderScope&) = delete;
    TempFolderScope& operator=(const TempFolderScope&) = delete;
    // The folder, without a trailing separator.
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    std::string m_old;
    bool m_hadOld = false;
};

// Makes afresh a sticky folder that everyone may write (as /tmp), owned by
// nFolderOwner, and a folder of another user (nThem) that links in it may
// point at: the places where the tests plant another user's links (as
// root). False where either cannot be made so.
bool MakeSharedFolders(const std::string& shared, unsigned nFolderOwner, const std::string& theirs, unsigned nThem);

}  // namespace tvtest
