// Helpers shared by the record loops of the vector dataset (append, network
// append, projection, measures): the progress dialog's owner and the rule
// for datasets in use. Internal to the library.
#pragma once

#include "afx/Module.h"
#include "tvwidgets/TvDlgProgress.h"
#include "vector/DatasetVector.h"

#include <memory>

namespace tv {

// The parent of a progress dialog: the main window of the current thread,
// or none when there is no thread object.
inline CWnd* ProgressParent() { return AfxGetThread() ? AfxGetMainWnd() : nullptr; }

// Destroys a progress dialog's window and deletes it.
struct DialogCloser {
    void operator()(CTvDlgProgress* p) const
    {
        if (p->GetSafeHwnd())
            p->DestroyWindow();
        delete p;
    }
};
using ProgressEx = std::unique_ptr<CTvDlgProgressEx, DialogCloser>;
using Progress = std::unique_ptr<CTvDlgProgress, DialogCloser>;

// Repaints a dialog at once, as the loops do after changing its title.
inline void Repaint(CTvDlgProgress* p)
{
    if (p)
        p->RedrawWindow(nullptr, nullptr, RDW_UPDATENOW | RDW_ERASE | RDW_INVALIDATE);
}

// A dataset in use: opened when it is not open, and closed again by Close()
// or the destructor only when this object opened it.
class DatasetInUse {
public:
    explicit DatasetInUse(CTvDataset* p) : m_p(p)
    {
        if (m_p && !m_p->IsOpen()) {
            m_p->Open();
            m_bOpened = m_p->IsOpen() != 0;
        }
    }
    ~DatasetInUse() { Close(); }
    DatasetInUse(const DatasetInUse&) = delete;
    DatasetInUse& operator=(const DatasetInUse&) = delete;

    bool IsOpen() const { return m_p && m_p->IsOpen(); }
    // Leaves the dataset open whatever happened.
    void Keep() { m_bOpened = false; }
    void Close()
    {
        if (m_bOpened && m_p->IsOpen())
            m_p->Close();
        m_bOpened = false;
    }

private:
    CTvDataset* m_p;
    bool m_bOpened = false;
};

// The name that the field-name repair of CDatasetVector::
// GetUnoccupiedFieldName makes of a name before it looks at the fields
// taken: the name itself when the name rules accept it, otherwise its
// repaired valid form ("Resource", a reserved word, becomes
// "User_Resource"). Nothing is logged: a caller that goes on with the
// repaired name has no refusal to report.
CString ValidFieldName(const CString& strName);

// A recordset handed back to its dataset when this object goes.
class HeldRecordset {
public:
    HeldRecordset(CDatasetVector* pOwner, CTvRecordset* p) : m_pOwner(pOwner), m_p(p) {}
    ~HeldRecordset() { Release(); }
    HeldRecordset(const HeldRecordset&) = delete;
    HeldRecordset& operator=(const HeldRecordset&) = delete;

    CTvRecordset* get() const { return m_p; }
    CTvRecordset* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    void Release()
    {
        if (m_p)
            m_pOwner->ReleaseRecordset(m_p);
        m_p = nullptr;
    }

private:
    CDatasetVector* m_pOwner;
    CTvRecordset* m_p;
};

}  // namespace tv
