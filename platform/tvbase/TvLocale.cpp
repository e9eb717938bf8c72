#include "tvbase/TvLocale.h"

CTvLocale::CTvLocale()
{
    // A copy of the thread's current locale with its numeric part replaced.
    locale_t current = uselocale(static_cast<locale_t>(0));
    locale_t copy = duplocale(current);
    if (!copy)
        return;
    m_numeric = newlocale(LC_NUMERIC_MASK, "C", copy);
    if (!m_numeric) {
        freelocale(copy);
        return;
    }
    m_previous = uselocale(m_numeric);
}

CTvLocale::~CTvLocale()
{
    if (!m_numeric)
        return;
    uselocale(m_previous);
    freelocale(m_numeric);
}
