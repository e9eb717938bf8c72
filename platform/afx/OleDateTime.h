// COleDateTime: a date and time as days since 1899-12-30 00:00 (the OLE
// DATE). The whole part counts days, the fraction the time of day; for dates
// before 1899-12-30 the fraction still adds time forward from midnight
// (-1.25 is 1899-12-29 06:00). Valid years run from 100 to 9999.
#pragma once

#include "afx/AfxString.h"

#include <ctime>

class COleDateTimeSpan;

class COleDateTime {
public:
    enum DateTimeStatus { valid = 0, invalid = 1, null = 2 };

    // A valid 0.0 (1899-12-30 00:00).
    COleDateTime() = default;
    COleDateTime(DATE dtSrc) : m_dt(dtSrc) {}
    // The local time of a C time value.
    COleDateTime(time_t timeSrc);
    COleDateTime(int nYear, int nMonth, int nDay, int nHour, int nMin, int nSec);

    static COleDateTime GetCurrentTime();

    DateTimeStatus GetStatus() const { return m_status; }
    void SetStatus(DateTimeStatus status) { m_status = status; }

    int GetYear() const;
    int GetMonth() const;
    int GetDay() const;
    int GetHour() const;
    int GetMinute() const;
    int GetSecond() const;
    int GetDayOfWeek() const;  // 1 = Sunday
    int GetDayOfYear() const;  // 1 = 1 January

    // 0 on success; an out-of-range field makes the value invalid (result 1).
    int SetDateTime(int nYear, int nMonth, int nDay, int nHour, int nMin, int nSec);
    int SetDate(int nYear, int nMonth, int nDay) { return SetDateTime(nYear, nMonth, nDay, 0, 0, 0); }
    int SetTime(int nHour, int nMin, int nSec) { return SetDateTime(1899, 12, 30, nHour, nMin, nSec); }

    // strftime-style formatting of %Y %y %m %d %H %I %M %S %p %j %w %a %A %b
    // %B %c %x %X %% (%X is %H:%M:%S, %x is %Y-%m-%d); the '#' flag drops
    // leading zeros. A null value formats as "", an invalid one as
    // "Invalid DateTime".
    CString Format(const char* pFormat) const;
    // The user's default form: "yyyy-M-d H:mm:ss", without the time at
    // midnight and without the date on day 0.
    CString Format(DWORD dwFlags = 0, DWORD lcid = LANG_USER_DEFAULT) const;

    // Reads "Y-M-D", "Y/M/D" or "Y.M.D" with an optional "H:M[:S]" (and
    // AM/PM), or a time alone. FALSE and an invalid value when the text is
    // not a date or time.
    BOOL ParseDateTime(const char* lpszDate, DWORD dwFlags = 0, DWORD lcid = LANG_USER_DEFAULT);

    operator DATE() const { return m_dt; }
    COleDateTime& operator=(DATE dtSrc);
    COleDateTime& operator=(time_t timeSrc);

    bool operator==(const COleDateTime& o) const { return m_status == o.m_status && m_dt == o.m_dt; }
    bool operator!=(const COleDateTime& o) const { return !(*this == o); }
    bool operator<(const COleDateTime& o) const;
    bool operator>(const COleDateTime& o) const { return o < *this; }
    bool operator<=(const COleDateTime& o) const { return !(o < *this); }
    bool operator>=(const COleDateTime& o) const { return !(*this < o); }

    COleDateTime operator+(const COleDateTimeSpan& span) const;
    COleDateTime operator-(const COleDateTimeSpan& span) const;
    COleDateTimeSpan operator-(const COleDateTime& date) const;

    DATE m_dt = 0.0;
    DateTimeStatus m_status = valid;
};

#define VAR_TIMEVALUEONLY 0x00000001
#define VAR_DATEVALUEONLY 0x00000002

class COleDateTimeSpan {
public:
    enum DateTimeSpanStatus { valid = 0, invalid = 1, null = 2 };
    COleDateTimeSpan() = default;
    COleDateTimeSpan(double dblSpanSrc) : m_span(dblSpanSrc) {}
    COleDateTimeSpan(long lDays, int nHours, int nMins, int nSecs);

    double GetTotalDays() const { return m_span; }
    double GetTotalHours() const { return m_span * 24.0; }
    double GetTotalMinutes() const { return m_span * 24.0 * 60.0; }
    double GetTotalSeconds() const { return m_span * 24.0 * 60.0 * 60.0; }

    double m_span = 0.0;
    DateTimeSpanStatus m_status = valid;
};

namespace tv {
// Calendar helpers shared by the date code: days from 1899-12-30 to a civil
// date (proleptic Gregorian), and back.
long DaysFromCivil(int y, int m, int d);
void CivilFromDays(long days, int& y, int& m, int& d);
}  // namespace tv
