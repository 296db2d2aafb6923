// The delayed restores of the user's clipboard: counted down on the main
// thread's tick and run there, and the clipboard left as the user had it when
// the engine stops.
#include "ClipMon.h"
#include "ClipScope.h"
#include "SwitcherMsgs.h"

#include "YxGenI/Trace.h"

// --- the pending restores ------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE CSwitcher::AsyncMsg_ClipDataRestore::Run()
{
    CSwitcher* switcher = m_link->switcher;
    if (!switcher)
    {
        // The engine stopped; it wrote back what was still open.
        ReleaseGate();
        return S_FALSE;
    }
    HRESULT hr = S_OK;
    AsyncMsg_ClipDataRestore** slot = switcher->m_restores.Add(&hr);
    if (!slot)
    {
        switcher->RunPendingRestore(*this);
        return FAILED(hr) ? hr : E_OUTOFMEMORY;
    }
    AddRef();
    *slot = this;
    return S_OK;
}

YxCounterGate& CSwitcher::GetGate() { return m_clipLink->gate; }

void CSwitcher::RunPendingRestore(AsyncMsg_ClipDataRestore& restore)
{
    ClipScope scope(*this, false, false);
    scope.Take(&restore.data);
    if (restore.gateHeld)
    {
        restore.gateHeld = false;
        scope.AdoptGateHold();
    }
    scope.SetRestoreDelay(0);
    scope.End();
}

void CSwitcher::FinalizeClipboard()
{
    // The restores still waiting give up their holds; the clipboard thread
    // writes the saved copy back below, as the last of them would have.
    for (UINT i = 0; i < m_restores.GetCount(); ++i)
    {
        m_restores[i]->ReleaseGate();
        m_restores[i]->Release();
    }
    m_restores.SetCount(0);
    if (m_clipLink)
    {
        // No task-pool restore starts from now on; one that runs is waited for.
        {
            m_clipLink->lock.Enter();
            YxCritSecLock lock(m_clipLink->lock);
            m_clipLink->mon = nullptr;
        }
        for (;;)
        {
            LONG busy;
            {
                m_clipLink->lock.Enter();
                YxCritSecLock lock(m_clipLink->lock);
                busy = m_clipLink->busy;
            }
            if (!busy)
                break;
            Sys::PumpWait(10);
        }
        m_clipLink->switcher = nullptr;
    }
    if (m_clipMon)
        m_clipMon->FinalRestoreAndStop();
}
