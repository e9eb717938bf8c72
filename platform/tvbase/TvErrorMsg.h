// The process-wide error object: failures inside an operation are posted here
// with their string-table id, source line and reporting unit.
//
// Records stay in memory (the newest 1000) until read back and cleared;
// nothing is printed.
#pragma once

#include "afx/AfxString.h"
#include "afx/Exceptions.h"

#include <deque>

class CTvErrorMsg {
public:
    CTvErrorMsg() = default;
    CTvErrorMsg(const CTvErrorMsg&) = delete;
    CTvErrorMsg& operator=(const CTvErrorMsg&) = delete;

    // A failure by string-table id, source line (-1 where none) and unit name.
    void SetMessage(UINT id, int line, const CString& unit);
    // A failure whose text is the id's text with the argument in place of its
    // "%s" (or appended after a space when the text has none).
    void FormatMessageA(UINT id, CString arg);
    // The calling thread's last system error (GetLastError).
    void CatchLastError();
    // A caught exception; the caller still owns it and deletes it.
    void CatchException(CException* e);

    // Read-back, oldest first.
    int GetRecordCount();
    BOOL GetRecord(int i, UINT& id, int& line, CString& unit);
    // The record's text: the id's text (formatted for FormatMessageA), or a
    // description of the system error or exception.
    CString GetRecordText(int i);
    void Clear();

    static constexpr int kMaxRecords = 1000;

private:
    struct Record {
        UINT id;
        int line;
        CString unit;
        CString text;
    };
    void Add(Record r);

    std::deque<Record> m_records;
};

CTvErrorMsg* TvGetErrorMsgObj();
