// CTvLocale: holds the C conventions for numbers while it lives.
//
// The library writes and reads numbers in its XML texts with printf and atof
// ("%d", "%f", "%.16f"), which follow the numeric conventions of the locale.
// A process whose locale writes a decimal comma (de_DE, fr_FR ...) would then
// write "1,500000" and read "1.5" as 1. Every XML reader and writer holds a
// CTvLocale for the length of its call: while it lives, the calling thread
// formats and parses numbers in the C locale (decimal point, no grouping).
// Other categories of the locale (character classes, messages, times) are not
// touched, nor are other threads; the thread's previous locale comes back
// when the object is destroyed. Scopes nest.
#pragma once

#include <locale.h>

class CTvLocale {
public:
    CTvLocale();
    ~CTvLocale();

    CTvLocale(const CTvLocale&) = delete;
    CTvLocale& operator=(const CTvLocale&) = delete;

private:
    locale_t m_previous = nullptr;  // the thread's locale before
    locale_t m_numeric = nullptr;   // the one installed here, freed at the end
};
