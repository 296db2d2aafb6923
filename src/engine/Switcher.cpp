// The engine object: start and stop of its threads, the settings block, the
// hot-key dispatch, the periodic tick and the action results.
#include "Switcher.h"
#include "ClipMon.h"
#include "Hooker.h"
#include "SwitcherMsgs.h"

#include "YxGenI/Clipboard.h"
#include "YxGenI/Trace.h"

#include <new>

// --- clipboard formats -----------------------------------------------------------------

const YX_SWITCHER_CLIP_FORMATS& YxSwitcherClipFormats()
{
    // The lambda fills the table during the first call, and C++ makes other threads wait for a
    // function-local static to be ready. The constructor makes a call of its own, so the table is
    // normally complete before the clipboard thread uses it.
    static const YX_SWITCHER_CLIP_FORMATS s_formats = [] {
        YX_SWITCHER_CLIP_FORMATS f = {};
        Sys::RegisterClipFormats(&f);
        return f;
    }();
    return s_formats;
}

// --- the engine ---------------------------------------------------------------------------

CSwitcher::CSwitcher()
    : MaxTextItems(10), MaxImageItems(10), m_clipMon(new (std::nothrow) ClipMon()), m_cb(),
      m_hooker(new (std::nothrow) Hooker()), m_host(nullptr), m_snapshot(), m_fullScreen(0), m_inputChecks(0),
      m_inputPosts(0)
{
    // A constructor has no result to return, so failed allocations stay null here and Init turns
    // them into E_OUTOFMEMORY.
    CbLink* link = YxHeapNew<CbLink>();
    YxPFromOwned(m_cb, link);
    ClipLink* clipLink = YxHeapNew<ClipLink>();
    YxPFromOwned(m_clipLink, clipLink);
    if (clipLink)
    {
        // Messages hold references to this link and can outlive the engine. They reach it through
        // these two plain pointers, which FinalizeClipboard sets to null.
        clipLink->switcher = this;
        clipLink->mon = m_clipMon;
    }
    if (m_hooker)
        m_hooker->m_switcher = this;
    if (m_clipMon)
        m_clipMon->m_switcher = this;
    YxSwitcherClipFormats();
}

CSwitcher::~CSwitcher()
{
    // Must come before the deletes, since it still uses both objects. After an earlier Finalize,
    // this pass finds no pending restores and a stopped clipboard thread.
    Finalize();
    delete m_hooker;
    delete m_clipMon;
}

HRESULT CSwitcher::Init(Host* host, Cb* callback, IYxCrypt* crypt)
{
    HRESULT hr = S_OK;
    CYxTraceHRES trace(&hr, L"Switcher", L"Init");
    if (!m_hooker || !m_clipMon || !m_cb || !m_clipLink || !m_clipLink->gate.IsCreated())
        return hr = E_OUTOFMEMORY;
    if (!host)
        return hr = E_INVALIDARG;
    m_cb->cb = callback;
    // Comes before the clipboard thread starts, because that thread asks GetHost for the wiper and
    // the task-pool queue.
    hr = InitHistory(host, crypt);
    if (FAILED(hr))
        return hr;
    {
        // Each step has its own result variable and block, so its trace object ends with the step
        // and sees that step's result alone.
        HRESULT hc = S_OK;
        CYxTraceHRES clip(&hc, L"Switcher", L"ClipMonInit");
        hc = m_clipMon->StartAndWait(THREAD_PRIORITY_LOWEST);
        hr = hc;
    }
    if (FAILED(hr))
        return hr;
    {
        HRESULT hs = S_OK;
        CYxTraceHRES hooks(&hs, L"Switcher", L"SetHooks");
        // GetMainQueue hands over a reference; false makes the smart pointer adopt it without
        // adding another.
        YxP<IYxThrAsync> mainQueue(host->GetMainQueue(), false);
        hs = m_hooker->LoadDb(host->GetModule(), mainQueue, crypt);
        hr = hs;
    }
    if (FAILED(hr))
    {
        // Nothing half started stays behind a failed start.
        m_clipMon->Stop();
        return hr;
    }
    return hr = S_OK;
}

void CSwitcher::Finalize()
{
    if (m_hooker)
    {
        m_hooker->Stop();
        m_hooker->ReleaseAfterStop();
    }
    // The pending restores and holds go; the user's content is written back.
    FinalizeClipboard();
    // Results still queued for the main thread find no callback.
    if (m_cb)
    {
        m_cb->cb = nullptr;
        m_cb->switcher = nullptr;
    }
}

void CSwitcher::InitSettingsBlock(SettingsBlock& block)
{
    // Everything not set below starts as zero: no hot keys, autoAdd and fullScreen off, threshold
    // 0.
    memset(&block, 0, sizeof block);
    block.delay = 50;
    block.autoConvert = 1;
}

HRESULT CSwitcher::GetSettingsBlock(SettingsBlock& block)
{
    m_hooker->GetSettings(block);
    return S_OK;
}

HRESULT CSwitcher::SetSettingsBlock(const SettingsBlock& block)
{
    m_fullScreen = block.fullScreen;
    m_hooker->SetSettings(block);
    return S_OK;
}

void CSwitcher::MarkHotKeyAction(uint32_t id) { m_hooker->MarkHotKeyAction(id); }

void CSwitcher::UnmarkHotKeyAction() { m_hooker->UnmarkHotKeyAction(); }

void CSwitcher::DoAction(uint32_t id)
{
    switch (id)
    {
    case kActionSwitchLast:
    case kActionSwitchSel:
    {
        // A switch still pending swallows the key press; nothing is queued for later.
        if (m_hooker->GetWordFlags() & YX_WS_SWITCH_PENDING)
            return;
        YxThrAsyncMsgDataBase* msg = nullptr;
        if (id == kActionSwitchLast)
            msg = YxHeapNew<AsyncMsg_SwitchLast>(m_hooker);
        else
            msg = YxHeapNew<AsyncMsg_SwitchSel>(m_hooker);
        if (!msg)
            return;
        m_hooker->PostMsg(msg);
        msg->Release();
        return;
    }
    case kActionInvertCaseSel: InvertCaseSel(); return;
    case kActionTranslateSel:
    case kActionPasteSimple:
    case kActionClipHistory:
    {
        // The mark encloses the whole action. The action's result is ignored, so the mark is
        // removed after a failure too.
        MarkHotKeyAction(id);
        if (id == kActionTranslateSel)
            TranslateSelectionStart(m_input);
        else if (id == kActionPasteSimple)
            PasteAsSimpleText(m_input);
        else
            GetClipItemStart(m_input);
        UnmarkHotKeyAction();
        AsyncMsg_BeginNewWord* msg = YxHeapNew<AsyncMsg_BeginNewWord>(m_hooker);
        if (msg)
        {
            m_hooker->PostMsg(msg);
            msg->Release();
        }
        return;
    }
    default: return;
    }
}

void CSwitcher::OnTimer(uint32_t intervalMs, uint32_t elapsedMs)
{
    // Relies on elapsedMs landing exactly on the multiple, and is also true at 0. In steps of 20,
    // the 50 ms check below passes at 100, 200 and so on.
    if (elapsedMs % 60000 == 0)
    {
        AsyncMsg_ReinitHooks* msg = YxHeapNew<AsyncMsg_ReinitHooks>(m_hooker);
        if (msg)
        {
            m_hooker->PostMsg(msg);
            msg->Release();
        }
    }
    if (elapsedMs % 50 == 0)
        UpdateCurInput();
    // A restore counted down to 0 on an earlier tick runs now, so that a
    // restore of ten ticks runs on the eleventh.
    for (UINT i = 0; i < m_restores.GetCount();)
    {
        AsyncMsg_ClipDataRestore* restore = m_restores[i];
        if (restore->remaining == 0)
        {
            // Taken off the list before it runs, while the list's reference keeps it alive until
            // the Release below. The index stays, since another entry may now be at i.
            m_restores.RemoveAt(i);
            RunPendingRestore(*restore);
            restore->Release();
            continue;
        }
        // Clamped because the unsigned difference would wrap: 30 left with a 50 ms tick gives 0,
        // not a huge delay.
        restore->remaining = restore->remaining > intervalMs ? restore->remaining - intervalMs : 0;
        ++i;
    }
}

HRESULT CSwitcher::PostActionResult(HRESULT hr, const wchar_t* action, const char* word, IYxThrAsync* queue)
{
    AsyncMsg_ActionRes* msg = YxHeapNew<AsyncMsg_ActionRes>(m_cb.Get());
    if (!msg)
        return E_OUTOFMEMORY;
    msg->info.result = hr;
    HRESULT hc = msg->info.category.AssignW(action);
    // A null or empty word leaves msg->word untouched; the result is still reported.
    if (SUCCEEDED(hc) && word && *word)
    {
        // The word is the user's text: its block is wiped when the message goes.
        msg->word.Resize(1);
        // Set before the text is assigned, so the word is not first stored in an unmarked block.
        msg->word.SetWipeOnFree(YX_WIPE_ON_FREE);
        hc = msg->word.Assign(word, YX_SZ, YX_STROP_ADD);
    }
    if (FAILED(hc))
    {
        msg->Release();
        return E_OUTOFMEMORY;
    }
    if (queue)
        queue->PostMsg(msg);
    else
        msg->Execute();
    msg->Release();
    // The action's own result, not that of the posting, so an action can end by returning this
    // call.
    return hr;
}
