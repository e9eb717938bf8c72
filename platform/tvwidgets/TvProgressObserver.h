// A process-wide observer of progress dialogs. The dialogs have no screen;
// what they would show (title, message, position) is reported to the
// observer installed when each dialog was made, and the observer can ask a
// cancellable dialog to cancel.
#pragma once

#include "afx/AfxString.h"

class ITvProgressObserver {
public:
    virtual ~ITvProgressObserver();
    virtual void OnTitle(const CString& title);
    virtual void OnMessage(const CString& message);
    virtual void OnPos(int percent);
    // Asked by a cancellable dialog's IsCanceled; TRUE cancels it for good.
    virtual BOOL WantCancel();
};

// Installs the observer (null removes it). The caller keeps ownership and
// must keep it alive while dialogs made under it exist.
void TvSetProgressObserver(ITvProgressObserver* observer);
ITvProgressObserver* TvGetProgressObserver();
