// The clipboard thread: its window's change notices, the saved copy of the
// user's clipboard and its restores, and the waiter of the engine's own changes.
#pragma once

#include "Switcher.h"
#include "ThreadBase.h"

// The one-shot waiter of the clipboard thread: armed before the engine's own
// clipboard write or Ctrl+C (ClipMon::UpdateWaitBegin), completed by the next
// change notification, which is then not captured. Wait(ms) gives S_OK when
// the change came, YX_E_ASYNC_TIMEOUT when it did not.
//
// A waiter whose copy did not come stays armed: the late answer completes it
// and is not captured. Callers of a copy say so through ClipScope::WaitForCopy
// (or NoteLateCopy), which also marks the waiter expired, so that the next
// arming replaces it without the "UpdateWaitBeginLoose" warning.
class CSwitcher::ClipWaiter : public YxThrAsyncMsgDataBase
{
public:
    ClipWaiter() : m_expired(false) {}
    HRESULT STDMETHODCALLTYPE Run() override { return S_OK; }
    // Waits like Wait, but runs the messages sent to the calling thread
    // meanwhile (the hook thread must keep answering its hooks).
    HRESULT WaitPumping(uint32_t timeoutMs);
    void MarkExpired() { m_expired.store(true); }
    bool IsExpired() const { return m_expired.load(); }

private:
    std::atomic<bool> m_expired;
};

class CSwitcher::ClipMon : public CSwitcher::ThreadBase
{
public:
    ClipMon();
    ~ClipMon() override;

    // Returns the previous state.
    bool Enable(bool on);
    HWND GetWindow() const { return m_window; }

    // Arms the one-shot waiter (an older one is completed, with a warning
    // unless it was marked expired); any thread.
    HRESULT UpdateWaitBegin(YxP<ClipWaiter>& waiter);
    // Disarms the waiter when it is still the armed one (after a write that
    // failed, so that it absorbs no change of someone else).
    void UpdateWaitEnd(ClipWaiter* waiter);
    // A copy of the saved copy restricted to the formats (all of them, in the
    // clipboard's order, when count is 0), made on the clipboard thread; the
    // caller's wait runs sent messages. S_FALSE (an empty set) when none of
    // the formats is there.
    HRESULT GetCurClipboardData(YX_CLIP_ALL_DATA& data, const UINT* formats, UINT count);
    // Raises the lock count: changes are not captured while it is above 0.
    HRESULT DetachCurClipboardData(ClipScope& scope);
    // Ends one clipboard use: the last one writes the saved copy back (on the
    // task pool), unless the user copied something meanwhile.
    HRESULT AttachCurClipboardData(ClipScope& scope);
    // How many uses hold the clipboard now, asked on the clipboard thread (0
    // when it does not run).
    uint32_t GetLockCount();
    // The engine's end (main thread): the saved copy written back when a use
    // is still open, then the thread stopped.
    void FinalRestoreAndStop();

    DWORD ThrFunc() override;
    bool IsRunning() const override { return m_running.load(); }
    void ClearRunning() override { m_running.store(false); }

    CSwitcher* m_switcher;

private:
    friend class CSwitcher;
    friend class AsyncMsg_DataGet;
    friend class AsyncMsg_ClipLock;
    friend class AsyncMsg_UnlockBegin;
    friend class AsyncMsg_RestoreData;
    friend class AsyncMsg_UnlockEnd;
    friend class AsyncMsg_ClipFinal;
    friend class AsyncMsg_LockCount;
    friend class AsyncMsg_StartRead;
    class CHlpWnd;

    HRESULT EnableClipboardListener(bool on);
    // refresh: a request to read the clipboard again, not a change.
    void OnUpdate(bool refresh);
    void UpdateOnce(bool refresh);
    // Whether the change belongs to neither this program nor the programs
    // that were focused when the clipboard was taken.
    bool IsOthersChange() const;
    // Completes the armed waiter when the clipboard changed after seq.
    bool TakeWaiterAfter(DWORD seq);
    // Reads every format; a clipboard that could not be opened keeps the copy.
    void RefreshSaved();
    // Runs the message on this thread and waits for it (any other thread).
    // Runs the message on the clipboard thread and waits for it, at most the
    // limit (YX_E_ASYNC_TIMEOUT: it stays queued and runs later).
    HRESULT RunOnThread(YxThrAsyncMsgDataBase* msg, uint32_t limitMs = INFINITE);
    // The last use ended: the restore of the saved copy, or none.
    void StartRestore();
    void Unlocked();
    // Finalize's step: the saved copy written back when a use is still open.
    void FinalRestore();

    YxCritSec m_lock;
    bool m_enabled;  // under the lock
    HWND m_window;
    std::atomic<bool> m_running;
    YxP<ClipWaiter> m_waiter;  // under the lock

    // The clipboard thread's own.
    HMODULE m_user32;
    bool m_viewerChain;
    HWND m_nextViewer;
    uint32_t m_lockCount;
    YX_CLIP_ALL_DATA m_saved;
    uint32_t m_savedGen;
    DWORD m_lastSeq;  // the clipboard's sequence number when a change was last seen
    YxArrDataT<DWORD> m_actionPids;
    bool m_userCopy;  // the user's copy came while locked and is on the clipboard
    bool m_stopping;
    uint32_t m_updateDepth;
    uint32_t m_updatesPending;
};
