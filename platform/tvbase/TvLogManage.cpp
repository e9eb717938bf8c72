#include "tvbase/TvLogManage.h"

#include "afx/ForkedChild.h"

namespace {

// The lock of every log's items (one log in practice: the process's). Held
// across fork(): a child forked while another thread stored an item finds
// the items whole.
std::mutex& TheLock() { return tv::ForkHeldLock(tv::ForkLock::Log); }

}  // namespace

void CTvLogManage::Add(Item item)
{
    std::lock_guard<std::mutex> g(TheLock());
    m_items.push_back(std::move(item));
    while (m_items.size() > static_cast<size_t>(kMaxItems))
        m_items.pop_front();
}

void CTvLogManage::StoreItem(UINT id, LogLevelType level) { Add({id, level, CString(), CString()}); }

void CTvLogManage::StoreItem(const CString& text, LogLevelType level, const CString& unit)
{
    Add({0, level, text, unit});
}

void CTvLogManage::StoreItem(UINT id, const CString& text, LogLevelType level, const CString& unit)
{
    Add({id, level, text, unit});
}

int CTvLogManage::GetItemCount()
{
    std::lock_guard<std::mutex> g(TheLock());
    return static_cast<int>(m_items.size());
}

BOOL CTvLogManage::GetItem(int i, UINT& id, int& level, CString& text)
{
    std::lock_guard<std::mutex> g(TheLock());
    if (i < 0 || static_cast<size_t>(i) >= m_items.size())
        return FALSE;
    const Item& it = m_items[static_cast<size_t>(i)];
    id = it.id;
    level = it.level;
    text = it.text;
    return TRUE;
}

CString CTvLogManage::GetItemUnit(int i)
{
    std::lock_guard<std::mutex> g(TheLock());
    if (i < 0 || static_cast<size_t>(i) >= m_items.size())
        return CString();
    return m_items[static_cast<size_t>(i)].unit;
}

void CTvLogManage::Clear()
{
    std::lock_guard<std::mutex> g(TheLock());
    m_items.clear();
}

namespace {

// Made as the library loads, before the program's threads run: a child
// forked while another thread was making it would wait for the making for
// ever.
__attribute__((constructor)) void MakeTheLog() { TvGetLogManageObj(); }

}  // namespace

CTvLogManage* TvGetLogManageObj()
{
    // Lives for the whole process.
    static CTvLogManage* obj = new CTvLogManage;
    return obj;
}
