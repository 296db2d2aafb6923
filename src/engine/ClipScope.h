// One action's use of the clipboard.
#pragma once

#include "ClipMon.h"
#include "Switcher.h"

// One action's use of the clipboard, on the acting thread's stack. Taken, the
// clipboard thread's copy of the user's content is locked (the action's own
// writes are not captured); End puts the user's content back, at once or
// after the restore delay (a paste gives the target time to read it).
//
// How an action uses it:
//   ClipScope scope(switcher, true, true);     // taken, clipboard emptied
//   YxP<ClipWaiter> w;
//   mon.UpdateWaitBegin(w); Sys::SendCtrlC();
//   if (scope.WaitForCopy(w, CSwitcherTimings::Get().copyWaitMs) == S_OK) ... read the clipboard ...
//   switcher.PasteTextItem(input, item, scope);  // the paste's restore delay, gate held
//   scope.End();                                 // or leave it to the destructor
// CopySelectionText(input, item, &scope) does the middle part itself.
//
// Late answers: a copy whose wait ran out may still come. WaitForCopy (or
// NoteLateCopy after a wait of one's own) makes End restore no sooner than
// the paste's restore delay (CSwitcherTimings::pasteRestoreDelayMs) later; until the restore the clipboard thread's
// lock count stays raised and a change made by the focused program or this
// one is absorbed (neither captured nor put in the history). A change made by
// any other program meanwhile (or with no owner window) is the user's copy:
// it becomes the saved copy, goes to the history, and the restore does not
// overwrite it.
class CSwitcher::ClipScope
{
public:
    ClipScope(CSwitcher& switcher, bool takeNow, bool emptyOnTake);
    ~ClipScope();  // ends the scope when End was not called
    ClipScope(const ClipScope&) = delete;
    ClipScope& operator=(const ClipScope&) = delete;

    // S_FALSE when taken already. With data (a restore), the scope keeps it;
    // without, the clipboard thread raises its lock count. Empty on take:
    // empties the clipboard and waits for the notice (at most the wait limit).
    HRESULT Take(YX_CLIP_ALL_DATA* data = nullptr);
    void End();
    void RestoreNow();

    // Waits (pumping) for the change a Ctrl+C of the action should make. On
    // YX_E_ASYNC_TIMEOUT the waiter is marked expired and NoteLateCopy runs.
    HRESULT WaitForCopy(ClipWaiter* waiter, uint32_t timeoutMs);
    // A copy may still answer: the restore comes no sooner than the paste's
    // restore delay after End, and the scope is taken (without emptying) when it was not.
    void NoteLateCopy();
    bool HasLateCopy() const { return m_lateCopy; }

    bool IsTaken() const { return m_taken; }
    void SetRestoreDelay(uint32_t ms) { m_delay = ms; }
    uint32_t GetRestoreDelay() const { return m_delay; }
    // The longest wait of Take for the emptying's notice (CSwitcherTimings::writeWaitMs unless set;
    // the hook thread keeps inside its callback's budget).
    void SetWaitLimit(uint32_t ms) { m_waitLimit = ms; }
    uint32_t GetWaitLimit() const { return m_waitLimit; }
    // One count of the switcher's counter gate, released when the restore is
    // scheduled or done (or by ReleaseGate).
    void HoldGate();
    void ReleaseGate();
    bool HoldsGate() const { return m_gateHeld; }

private:
    friend class CSwitcher;
    HRESULT TakeImpl(YX_CLIP_ALL_DATA* data, bool empty);
    // A hold counted elsewhere (a pending restore's) passes to the scope.
    void AdoptGateHold() { m_gateHeld = true; }

    CSwitcher& m_switcher;
    YX_CLIP_ALL_DATA m_data;
    bool m_hasData;
    bool m_emptyOnTake;
    bool m_taken;
    bool m_ended;
    bool m_gateHeld;
    bool m_lateCopy;
    uint32_t m_delay;
    uint32_t m_waitLimit;
};
