/*
 * Converts between calendar fields, time_t, text and a DATE, a double that counts days from
 * 1899-12-30 with the time of day as its fraction. Fields from a caller, the clock or parsed text
 * pass through Join, which checks their ranges; the getters and Format take them out again through
 * Split. Before day 0 the fraction still measures time forward from midnight, so comparison and
 * arithmetic go through ToLinear, and sums return through FromLinear. m_status goes with m_dt and
 * decides whether the number may be read.
 */
#include "afx/OleDateTime.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace tv {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's method).
static long DaysSinceEpoch(int y, int m, int d)
{
    // Years are counted from March, so a leap day falls at the end of its year; January and
    // February belong to the year before. For 1970-01-01: y = 1969, era = 4, yoe = 369, doy = 306,
    // doe = 135080, and 4 * 146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    // The shift by 399 makes the division round down for negative years, which keeps yoe within 0
    // to 399.
    const long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = static_cast<unsigned>((153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1);
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long>(doe) - 719468;
}

static const long kOleEpoch = DaysSinceEpoch(1899, 12, 30);

long DaysFromCivil(int y, int m, int d) { return DaysSinceEpoch(y, m, d) - kOleEpoch; }

// The inverse of DaysFromCivil. Day 25569 gives z = 719468, era 4, doe 135080, yoe 369, doy 306
// and mp 10, hence 1970-01-01.
void CivilFromDays(long days, int& y, int& m, int& d)
{
    long z = days + kOleEpoch + 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long yy = static_cast<long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    // mp counts months from March = 0, so 10 and 11 are January and February, and the next line
    // moves those two into the following calendar year.
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yy + (m <= 2));
}

}  // namespace tv

namespace {

const double kMinDate = -657434.0;            // 0100-01-01
const double kMaxDate = 2958465.99999999;     // 9999-12-31 23:59:59

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, as it indexes the table; Join tests the month before it calls this.
int DaysInMonth(int y, int m)
{
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return (m == 2 && IsLeap(y)) ? 29 : kDays[m - 1];
}

struct Fields {
    int year, month, day, hour, minute, second, dayOfWeek, dayOfYear;
};

// Splits a DATE into calendar fields, rounded to the nearest second.
bool Split(DATE dt, Fields& f)
{
    // Written as a negated range test so that a NaN, which fails every comparison, is refused as
    // well.
    if (!(dt >= kMinDate && dt <= kMaxDate))
        return false;
    // Truncation with fabs reads the fraction as a time of day on either side of day 0: -1.25 is
    // day -1 at 06:00, not 18:00.
    double whole = std::trunc(dt);
    double frac = std::fabs(dt - whole);
    long days = static_cast<long>(whole);
    long secs = std::lround(frac * 86400.0);
    if (secs >= 86400) {
        // Rounding reached the next midnight: the day moves away from the epoch
        // for positive dates and towards it for negative ones.
        secs -= 86400;
        days += dt >= 0 ? 1 : -1;
    }
    tv::CivilFromDays(days, f.year, f.month, f.day);
    f.hour = static_cast<int>(secs / 3600);
    f.minute = static_cast<int>((secs / 60) % 60);
    f.second = static_cast<int>(secs % 60);
    // 1970-01-01 was a Thursday.
    long epochDays = days - tv::DaysFromCivil(1970, 1, 1);
    // The remainder of a negative number is negative in C++, so 7 is added before the Thursday
    // offset of 4: day -1 gives (-1 + 7 + 4) % 7 = 3, a Wednesday.
    long w = (epochDays % 7 + 7 + 4) % 7;  // 0 = Sunday
    f.dayOfWeek = static_cast<int>(w) + 1;
    f.dayOfYear = static_cast<int>(days - tv::DaysFromCivil(f.year, 1, 1)) + 1;
    return true;
}

// Fields out of range are refused, not carried over: 24:00 or February 30 fails, and out is then
// left unwritten.
bool Join(int y, int mo, int d, int h, int mi, int s, DATE& out)
{
    if (y < 100 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > DaysInMonth(y, mo) || h < 0 || h > 23 || mi < 0 ||
        mi > 59 || s < 0 || s > 59)
        return false;
    long days = tv::DaysFromCivil(y, mo, d);
    double time = (h * 3600.0 + mi * 60.0 + s) / 86400.0;
    // Before day 0 the time is taken away so that Split can read it back: 1899-12-29 06:00 is -1 -
    // 0.25 = -1.25.
    out = days >= 0 ? days + time : days - time;
    return true;
}

const char* const kDayAbbr[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kDayName[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kMonAbbr[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kMonName[] = {"January", "February", "March",     "April",   "May",      "June",
                                "July",    "August",   "September", "October", "November", "December"};

void AppendNum(std::string& out, int v, int width, bool noPad)
{
    char buf[16];
    if (noPad)
        std::snprintf(buf, sizeof buf, "%d", v);
    else
        std::snprintf(buf, sizeof buf, "%0*d", width, v);
    out += buf;
}

}  // namespace

COleDateTime::COleDateTime(time_t timeSrc) { *this = timeSrc; }

COleDateTime::COleDateTime(int nYear, int nMonth, int nDay, int nHour, int nMin, int nSec)
{
    SetDateTime(nYear, nMonth, nDay, nHour, nMin, nSec);
}

COleDateTime COleDateTime::GetCurrentTime() { return COleDateTime(std::time(nullptr)); }

// Any number is accepted as valid here; one outside the supported range shows up later, when Split
// refuses it.
COleDateTime& COleDateTime::operator=(DATE dtSrc)
{
    m_dt = dtSrc;
    m_status = valid;
    return *this;
}

COleDateTime& COleDateTime::operator=(time_t timeSrc)
{
    struct tm lt;
    if (!localtime_r(&timeSrc, &lt)) {
        m_dt = 0.0;
        m_status = invalid;
        return *this;
    }
    // struct tm counts years from 1900 and months from 0. The stored value is local time and keeps
    // no zone.
    SetDateTime(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec);
    return *this;
}

// Answers 0 on success and 1 on failure, the reverse of a BOOL; a failure also discards the
// earlier value.
int COleDateTime::SetDateTime(int nYear, int nMonth, int nDay, int nHour, int nMin, int nSec)
{
    DATE dt;
    if (!Join(nYear, nMonth, nDay, nHour, nMin, nSec, dt)) {
        m_dt = 0.0;
        m_status = invalid;
        return 1;
    }
    m_dt = dt;
    m_status = valid;
    return 0;
}

// Each getter splits the whole value again and answers -1 when the status is not valid or the DATE
// is out of range.
#define TV_DT_FIELD(name, member)              \
    int COleDateTime::name() const             \
    {                                          \
        Fields f;                              \
        if (m_status != valid || !Split(m_dt, f)) \
            return -1;                         \
        return f.member;                       \
    }
TV_DT_FIELD(GetYear, year)
TV_DT_FIELD(GetMonth, month)
TV_DT_FIELD(GetDay, day)
TV_DT_FIELD(GetHour, hour)
TV_DT_FIELD(GetMinute, minute)
TV_DT_FIELD(GetSecond, second)
TV_DT_FIELD(GetDayOfWeek, dayOfWeek)
TV_DT_FIELD(GetDayOfYear, dayOfYear)
#undef TV_DT_FIELD

CString COleDateTime::Format(const char* pFormat) const
{
    if (m_status == null)
        return CString();
    Fields f;
    if (m_status != valid || !Split(m_dt, f))
        return CString("Invalid DateTime");
    if (!pFormat)
        return Format(0u, LANG_USER_DEFAULT);
    std::string out;
    for (const char* p = pFormat; *p; ++p) {
        // A lone '%' at the very end is copied as text, which also keeps ++p from stepping past
        // the terminator.
        if (*p != '%' || !p[1]) {
            out += *p;
            continue;
        }
        ++p;
        bool noPad = false;
        // '#' drops the leading zeros: March is "03" for %m and "3" for %#m.
        if (*p == '#' && p[1]) {
            noPad = true;
            ++p;
        }
        switch (*p) {
        case 'Y': AppendNum(out, f.year, 4, noPad); break;
        case 'y': AppendNum(out, f.year % 100, 2, noPad); break;
        case 'm': AppendNum(out, f.month, 2, noPad); break;
        case 'd': AppendNum(out, f.day, 2, noPad); break;
        case 'H': AppendNum(out, f.hour, 2, noPad); break;
        // Hours 0 and 12 both show as 12, and 13 shows as 1.
        case 'I': AppendNum(out, f.hour % 12 == 0 ? 12 : f.hour % 12, 2, noPad); break;
        case 'M': AppendNum(out, f.minute, 2, noPad); break;
        case 'S': AppendNum(out, f.second, 2, noPad); break;
        case 'j': AppendNum(out, f.dayOfYear, 3, noPad); break;
        case 'w': AppendNum(out, f.dayOfWeek - 1, 1, noPad); break;
        case 'p': out += f.hour < 12 ? "AM" : "PM"; break;
        case 'a': out += kDayAbbr[f.dayOfWeek - 1]; break;
        case 'A': out += kDayName[f.dayOfWeek - 1]; break;
        case 'b': out += kMonAbbr[f.month - 1]; break;
        case 'B': out += kMonName[f.month - 1]; break;
        case 'x':
            AppendNum(out, f.year, 4, false);
            out += '-';
            AppendNum(out, f.month, 2, noPad);
            out += '-';
            AppendNum(out, f.day, 2, noPad);
            break;
        case 'X':
            AppendNum(out, f.hour, 2, noPad);
            out += ':';
            AppendNum(out, f.minute, 2, false);
            out += ':';
            AppendNum(out, f.second, 2, false);
            break;
        case 'c':
            out += Format("%x %X").Str();
            break;
        case '%': out += '%'; break;
        // An unknown code is written back with its '%', so a mistake stays visible in the output.
        default:
            out += '%';
            out += *p;
            break;
        }
    }
    return CString(out);
}

CString COleDateTime::Format(DWORD, DWORD) const
{
    if (m_status == null)
        return CString();
    Fields f;
    if (m_status != valid || !Split(m_dt, f))
        return CString("Invalid DateTime");
    CString s;
    // Day 0 stands for "no date": 0.25 prints as "6:00:00", 2.25 as "1900-1-1 6:00:00", and 2.0 as
    // the date alone. Exactly 0 still prints its date, so the text is not empty.
    bool hasDate = std::trunc(m_dt) != 0.0;
    bool hasTime = f.hour || f.minute || f.second;
    if (hasDate || !hasTime)
        s.Format("%d-%d-%d", f.year, f.month, f.day);
    if (hasTime) {
        CString t;
        t.Format("%d:%02d:%02d", f.hour, f.minute, f.second);
        s = hasDate ? s + " " + t : t;
    }
    return s;
}

BOOL COleDateTime::ParseDateTime(const char* lpszDate, DWORD dwFlags, DWORD)
{
    // Set first, so that every early return below leaves the object invalid.
    m_dt = 0.0;
    m_status = invalid;
    if (!lpszDate)
        return FALSE;
    const char* p = lpszDate;
    auto skipSpace = [&]() {
        while (*p == ' ' || *p == '\t')
            ++p;
    };
    // Fails when more digits follow than allowed, so "123" is no two-digit number. p has moved
    // even then; a caller that wants to try something else must restore it.
    auto readInt = [&](int& v, int maxDigits) -> bool {
        if (!std::isdigit(static_cast<unsigned char>(*p)))
            return false;
        v = 0;
        int digits = 0;
        while (std::isdigit(static_cast<unsigned char>(*p)) && digits < maxDigits) {
            v = v * 10 + (*p - '0');
            ++p;
            ++digits;
        }
        return !std::isdigit(static_cast<unsigned char>(*p));
    };

    skipSpace();
    // The defaults are day 0, so text with only a time, such as "6:00", gives 0.25.
    int y = 1899, mo = 12, d = 30, h = 0, mi = 0, s = 0;
    bool haveDate = false, haveTime = false;

    // Look ahead: a date has a separator of '-', '/' or '.' after its first number.
    const char* save = p;
    int first = 0;
    if (readInt(first, 4) && (*p == '-' || *p == '/' || *p == '.')) {
        char sep = *p++;
        int second = 0, third = 0;
        if (!readInt(second, 2) || *p != sep)
            return FALSE;
        ++p;
        if (!readInt(third, 4))
            return FALSE;
        // Year first when the first number has more than two digits; otherwise
        // month/day/year.
        if (first >= 100) {
            y = first;
            mo = second;
            d = third;
        } else if (third >= 100) {
            y = third;
            mo = first;
            d = second;
        } else {
            // With no number of 100 or more, as in "1/2/24", nothing marks the year, and no
            // century is assumed.
            return FALSE;
        }
        haveDate = true;
        skipSpace();
    } else {
        // What was read was no date: in "10:30" the 10 is an hour, so reading starts over.
        p = save;
    }

    if (*p) {
        if (!readInt(h, 2) || *p != ':')
            return FALSE;
        ++p;
        if (!readInt(mi, 2))
            return FALSE;
        if (*p == ':') {
            ++p;
            if (!readInt(s, 2))
                return FALSE;
        }
        skipSpace();
        if ((p[0] == 'A' || p[0] == 'a' || p[0] == 'P' || p[0] == 'p') && (p[1] == 'M' || p[1] == 'm')) {
            bool pm = p[0] == 'P' || p[0] == 'p';
            if (h < 1 || h > 12)
                return FALSE;
            // 12 AM becomes 0 and 12 PM becomes 0 + 12 = 12, while 1 PM becomes 13.
            if (h == 12)
                h = 0;
            if (pm)
                h += 12;
            p += 2;
            skipSpace();
        }
        if (*p)
            return FALSE;
        haveTime = true;
    }
    if (!haveDate && !haveTime)
        return FALSE;
    // The flags act after the syntax check but before Join checks ranges: with VAR_DATEVALUEONLY
    // an hour of 25 is dropped unnoticed, while malformed time text has already failed.
    if (dwFlags & VAR_DATEVALUEONLY)
        h = mi = s = 0;
    if (dwFlags & VAR_TIMEVALUEONLY) {
        y = 1899;
        mo = 12;
        d = 30;
    }
    DATE dt;
    if (!Join(y, mo, d, h, mi, s, dt))
        return FALSE;
    m_dt = dt;
    m_status = valid;
    return TRUE;
}

namespace {
// A DATE on a continuous time line: for negative dates the fraction runs
// forward from midnight, so it is added to the whole day rather than taken.
double ToLinear(DATE dt)
{
    double whole = std::trunc(dt);
    return whole + std::fabs(dt - whole);
}
DATE FromLinear(double v)
{
    // floor, not trunc, undoes ToLinear: -1.25 maps to -0.75, whose floor is -1 with 0.25 left,
    // giving -1.25 again.
    double whole = std::floor(v);
    double frac = v - whole;
    return whole >= 0 ? whole + frac : whole - frac;
}
}  // namespace

// Raw values would put 06:00 on day -1 (-1.25) before its own midnight (-1.0); on the line they
// are -0.75 and -1. The status plays no part.
bool COleDateTime::operator<(const COleDateTime& o) const { return ToLinear(m_dt) < ToLinear(o.m_dt); }

COleDateTime COleDateTime::operator+(const COleDateTimeSpan& span) const
{
    // Adding one day to -1.25 goes through -0.75 + 1 and gives 0.25, the same hour a day later. An
    // operand that is null also makes the result invalid, not null.
    COleDateTime r(FromLinear(ToLinear(m_dt) + span.m_span));
    if (m_status != valid || span.m_status != COleDateTimeSpan::valid)
        r.m_status = invalid;
    return r;
}

COleDateTime COleDateTime::operator-(const COleDateTimeSpan& span) const
{
    COleDateTime r(FromLinear(ToLinear(m_dt) - span.m_span));
    if (m_status != valid || span.m_status != COleDateTimeSpan::valid)
        r.m_status = invalid;
    return r;
}

COleDateTimeSpan COleDateTime::operator-(const COleDateTime& date) const
{
    COleDateTimeSpan r(ToLinear(m_dt) - ToLinear(date.m_dt));
    if (m_status != valid || date.m_status != valid)
        r.m_status = COleDateTimeSpan::invalid;
    return r;
}

// The parts need not be in clock range and may be negative: 36 hours make 1.5 days. Working in
// double keeps large hour counts from overflowing an int.
COleDateTimeSpan::COleDateTimeSpan(long lDays, int nHours, int nMins, int nSecs)
    : m_span(lDays + ((nHours * 60.0 + nMins) * 60.0 + nSecs) / 86400.0)
{
}
