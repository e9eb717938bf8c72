// The process-wide log manager: argument errors at public entries, exhausted
// budgets and unsupported kinds are stored here with a level.
//
// Items stay in memory (the newest 1000) until read back and cleared;
// nothing is printed.
#pragma once

#include "afx/AfxString.h"

#include <deque>

// Levels: 2 argument or precondition, 4 resource or foreign object,
// 8 unsupported kind.
typedef int LogLevelType;
#define TV_LOG_ARGUMENT 2
#define TV_LOG_RESOURCE 4
#define TV_LOG_UNSUPPORTED 8

class CTvLogManage {
public:
    CTvLogManage() = default;
    CTvLogManage(const CTvLogManage&) = delete;
    CTvLogManage& operator=(const CTvLogManage&) = delete;

    // An item by string-table id.
    void StoreItem(UINT id, LogLevelType level);
    // An item by text, with the reporting unit.
    void StoreItem(const CString& text, LogLevelType level, const CString& unit = CString());
    // An item by id that carries a text of its own (an engine's id with the
    // detail of what failed), with the reporting unit.
    void StoreItem(UINT id, const CString& text, LogLevelType level, const CString& unit);

    // Read-back, oldest first. The text is empty for an item stored by id
    // alone.
    int GetItemCount();
    BOOL GetItem(int i, UINT& id, int& level, CString& text);
    CString GetItemUnit(int i);
    void Clear();

    static constexpr int kMaxItems = 1000;

private:
    struct Item {
        UINT id;
        int level;
        CString text;
        CString unit;
    };
    void Add(Item item);

    std::deque<Item> m_items;
};

CTvLogManage* TvGetLogManageObj();
