// The async messages that tie the engine's threads together.
#pragma once

#include "ClipMon.h"
#include "Hooker.h"
#include "Switcher.h"

// The callback as the queued results reach it: Finalize clears it, so that a
// result still queued for the main thread after the engine stopped calls
// nobody.
struct CSwitcher::CbLink : public _YxObj_SimpleImpl<IUnknown>
{
    Cb* cb = nullptr;
    CSwitcher* switcher = nullptr;  // the history's items find nobody after Finalize
};

// What the engine shares with the clipboard messages, which may run after it
// stopped (the main thread's and the task pool's queues are the
// application's): the counter gate, and the engine and its clipboard thread
// while they run.
struct CSwitcher::ClipLink : public _YxObj_SimpleImpl<IUnknown>
{
    ClipLink() : gate(true), switcher(nullptr), mon(nullptr), busy(0) {}

    // A task-pool restore begins: false once the engine has stopped.
    bool Enter()
    {
        lock.Enter();
        YxCritSecLock hold(lock);
        if (!mon)
            return false;
        ++busy;
        return true;
    }
    void Leave()
    {
        lock.Enter();
        YxCritSecLock hold(lock);
        --busy;
    }

    YxCounterGate gate;
    CSwitcher* switcher;  // main thread; null after Finalize
    YxCritSec lock;
    ClipMon* mon;  // under the lock; null after Finalize
    LONG busy;     // under the lock: restores running on the task pool
};

// A delayed restore on its way to the main thread's pending restores; the
// gate hold goes with it and is released when it is dropped.
class CSwitcher::AsyncMsg_ClipDataRestore : public YxThrAsyncMsgDataBase
{
public:
    explicit AsyncMsg_ClipDataRestore(ClipLink* link) : remaining(0), gateHeld(false), m_link(link, true) {}
    ~AsyncMsg_ClipDataRestore() override { ReleaseGate(); }
    HRESULT STDMETHODCALLTYPE Run() override;

    void ReleaseGate()
    {
        if (gateHeld)
        {
            m_link->gate.Decrement();
            gateHeld = false;
        }
    }

    YX_CLIP_ALL_DATA data;
    uint32_t remaining;
    bool gateHeld;

private:
    YxP<ClipLink> m_link;
};

// An action's result for the main thread.
class AsyncMsg_ActionRes : public YxThrAsyncMsgDataBase
{
public:
    explicit AsyncMsg_ActionRes(CSwitcher::CbLink* link) : m_link(link, true) {}
    HRESULT STDMETHODCALLTYPE Run() override
    {
        CSwitcher::Cb* cb = m_link ? m_link->cb : nullptr;
        if (cb)
            cb->OnActionResult(info, word);
        return S_OK;
    }

    YxHresInfo info;
    YxStrA word;

private:
    YxP<CSwitcher::CbLink> m_link;
};

// The base of the Hooker's messages.
class HookerMsg : public YxThrAsyncMsgDataBase
{
public:
    explicit HookerMsg(CSwitcher::Hooker* hooker) : m_hooker(hooker) {}

protected:
    CSwitcher::Hooker* m_hooker;
};

// The manual conversions: while one exists, DoAction queues no other.
class AsyncMsg_SwitchAction : public HookerMsg
{
public:
    AsyncMsg_SwitchAction(CSwitcher::Hooker* hooker, uint32_t id) : HookerMsg(hooker), m_id(id)
    {
        m_hooker->ChangeWordFlags(YX_WS_SWITCH_PENDING, 0);
    }
    ~AsyncMsg_SwitchAction() override { m_hooker->ChangeWordFlags(0, YX_WS_SWITCH_PENDING); }
    HRESULT STDMETHODCALLTYPE Run() override
    {
        m_hooker->RunAction(m_id);
        return S_OK;
    }

private:
    uint32_t m_id;
};

class AsyncMsg_SwitchLast : public AsyncMsg_SwitchAction
{
public:
    explicit AsyncMsg_SwitchLast(CSwitcher::Hooker* hooker)
        : AsyncMsg_SwitchAction(hooker, CSwitcher::kActionSwitchLast)
    {}
};

class AsyncMsg_SwitchSel : public AsyncMsg_SwitchAction
{
public:
    explicit AsyncMsg_SwitchSel(CSwitcher::Hooker* hooker) : AsyncMsg_SwitchAction(hooker, CSwitcher::kActionSwitchSel)
    {}
};

class AsyncMsg_BeginNewWord : public HookerMsg
{
public:
    using HookerMsg::HookerMsg;
    HRESULT STDMETHODCALLTYPE Run() override
    {
        m_hooker->NewWordOnClick();
        return S_OK;
    }
};

// The case inversion for this program's own windows, run on the task pool:
// the main thread must stay free to answer the copy and the paste.
class AsyncMsg_ChangeCaseSel : public YxThrAsyncMsgDataBase
{
public:
    AsyncMsg_ChangeCaseSel(CSwitcher* switcher, uint32_t caseMode) : m_switcher(switcher), m_caseMode(caseMode) {}
    HRESULT STDMETHODCALLTYPE Run() override
    {
        m_switcher->RunChangeCaseSel(input, m_caseMode);
        return S_OK;
    }

    CurInputInfo input;

private:
    CSwitcher* m_switcher;
    uint32_t m_caseMode;
};

class AsyncMsg_ReinitHooks : public HookerMsg
{
public:
    using HookerMsg::HookerMsg;
    HRESULT STDMETHODCALLTYPE Run() override
    {
        m_hooker->ReinitHooks(true);
        return S_OK;
    }
};

class AsyncMsg_UpdateCurInputInfo : public HookerMsg
{
public:
    using HookerMsg::HookerMsg;
    HRESULT STDMETHODCALLTYPE Run() override
    {
        m_hooker->ReplaceCurInput(input);
        return S_OK;
    }

    CurInputInfo input;
};

// New excluded words for the hook thread, protected on the main thread; the
// Hooker's old lists leave with the message.
class AsyncMsg_UpdateExclWords : public HookerMsg
{
public:
    using HookerMsg::HookerMsg;
    HRESULT STDMETHODCALLTYPE Run() override
    {
        m_hooker->ReplaceExclWords(lists);
        return S_OK;
    }

    CExclWordsInfo lists[2];
};

// A history item of a captured change, for the main thread: its description
// and its own copy of the formats.
class CSwitcher::AsyncMsg_ClipData : public YxThrAsyncMsgDataBase
{
public:
    explicit AsyncMsg_ClipData(CSwitcher::CbLink* link) : m_link(link, true) {}
    HRESULT STDMETHODCALLTYPE Run() override
    {
        CSwitcher* switcher = m_link ? m_link->switcher : nullptr;
        return switcher ? switcher->AddHistoryItem(desc, data) : S_FALSE;
    }

    CSwitcher::ClipItemDesc desc;
    YX_CLIP_ALL_DATA data;

private:
    YxP<CSwitcher::CbLink> m_link;
};
