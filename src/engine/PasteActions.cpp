// The paste actions: the selection to the translator, the clipboard pasted as
// plain text, a translation pasted back, and the name that tells the UI which
// program an action was for.
//
// The translation record belongs to the application: its fields are reached
// by name through the record interfaces, so the engine does not depend on how
// the application lays the record out. What comes back in it was in the hands
// of scripts: the context is accepted only when it is one of ours.
#include "Switcher.h"
#include "ClipScope.h"
#include "SwitcherMsgs.h"
#include "Timings.h"
#include "TranCtx.h"

#include "YxGenI/Chksum.h"
#include "YxGenI/Fbj.h"
#include "YxGenI/StrOps.h"
#include "YxGenI/Trace.h"

namespace {

const uint16_t kTranslateDataTypeId = 0x3D1A;

// Google Docs marks its copies with a document id that makes it take a paste
// as its own internal copy; the pasted translation must not look like one.
const wchar_t kDocsGuidMark[] = L"docs-internal-guid-";
const wchar_t kDocsGuidMask[] = L"XXXXXXXXXXXXXXXXXX-";
static_assert(sizeof(kDocsGuidMark) == sizeof(kDocsGuidMask), "the mask keeps the text's length");

// --- the contexts alive in this process ------------------------------------------------

struct LiveContexts
{
    YxCritSec lock;
    CSwitcher::TranCtx* first = nullptr;
};

LiveContexts& Live()
{
    static LiveContexts s_live;
    return s_live;
}

// --- the fields of a record, by name ---------------------------------------------------

class RecordFields
{
public:
    HRESULT Attach(IUnknown* record)
    {
        HRESULT hr = m_rec.Query(record);
        if (FAILED(hr))
            return hr == E_INVALIDARG ? hr : E_NOINTERFACE;
        m_fmt.Attach(m_rec->GetFmt());
        return m_fmt ? S_OK : E_UNEXPECTED;
    }

    // A field's value; the value's kind (when it has one) is the wanted kind.
    HRESULT Get(const char* name, YX_VAL& val, YX_VALOP op = YX_VALOP_SHARE)
    {
        YX_FBJ_MEMBER_REF member;
        HRESULT hr = Find(name, member);
        return FAILED(hr) ? hr : m_rec->MemberValue(&member, &val, op, YX_DISP_LEVEL, nullptr);
    }
    HRESULT Set(const char* name, YX_VAL& val, YX_VALOP op = YX_OBJOP_SET)
    {
        YX_FBJ_MEMBER_REF member;
        HRESULT hr = Find(name, member);
        return FAILED(hr) ? hr : m_rec->MemberValue(&member, &val, op, YX_DISP_LEVEL, nullptr);
    }
    // A text field: the string is taken over (and left null).
    HRESULT SetText(const char* name, YxStrA& text, bool secure)
    {
        YX_VAL val;
        HRESULT hr = val.SetStrA(text, secure ? YX_VAL_F_SECURE : 0);
        return FAILED(hr) ? hr : Set(name, val);
    }
    HRESULT SetBool(const char* name, bool on)
    {
        YX_VAL val;
        HRESULT hr = val.SetBool(on);
        return FAILED(hr) ? hr : Set(name, val);
    }
    HRESULT SetObject(const char* name, IUnknown* obj)
    {
        YX_VAL val(YX_VALKIND_UNK);
        val.data.unk = obj;  // borrowed: the field adds its own reference
        HRESULT hr = Set(name, val, YX_OBJOP_SET | YX_VALOP_SHARE);
        val.data.unk = nullptr;
        return hr;
    }

private:
    HRESULT Find(const char* name, YX_FBJ_MEMBER_REF& member)
    {
        uint32_t index = 0;
        member.slot = m_fmt->FindMemberByName(name, &index);
        member.index = index;
        return member.slot ? S_OK : YX_E_NOT_FOUND;
    }

    YxP<IYxFbj> m_rec;
    YxP<IYxFmt> m_fmt;
};

// The record's text into the item (UTF-16, wipe-on-free), and the record's
// copy wiped and emptied: the text is the user's.
HRESULT TakeRecordText(RecordFields& rec, YxStrW& text)
{
    YX_VAL val(YX_VALKIND_STRA_REF);
    HRESULT hr = rec.Get("Text", val, YX_VALOP_SHARE | YX_VALOP_KEEPREF);
    if (FAILED(hr))
        return hr;
    const YxStrPieceA piece = val.GetStrPieceA();
    text.Free();
    hr = text.SetWipeOnFree(YX_WIPE_ON_FREE);
    if (SUCCEEDED(hr))
        hr = text.AssignA(piece.m_p, piece.GetLength());
    if (FAILED(hr))
        return hr;
    // The piece points at the field's own bytes.
    if (piece.m_p && piece.GetLength())
        ::SecureZeroMemory(const_cast<char*>(piece.m_p), piece.GetLength());
    YxStrA empty;
    return rec.SetText("Text", empty, true);
}

bool HasUnicodeText(const YX_CLIP_ALL_DATA& data)
{
    const uint32_t n = data.items.GetCount();
    for (uint32_t i = 0; i < n; ++i)
    {
        if (data.items[i].format == CF_UNICODETEXT && data.items[i].data)
            return true;
    }
    return false;
}

HRESULT AccessDeniedAsSuccess(HRESULT hr) { return hr == E_ACCESSDENIED ? YX_S_ACCESSDENIED : hr; }

}  // namespace

// --- the translation's context ------------------------------------------------------------

CSwitcher::TranCtx::TranCtx() : m_nextLive(nullptr)
{
    item.html = true;
    LiveContexts& live = Live();
    live.lock.Enter();
    YxCritSecLock lock(live.lock);
    m_nextLive = live.first;
    live.first = this;
}

CSwitcher::TranCtx::~TranCtx()
{
    LiveContexts& live = Live();
    live.lock.Enter();
    YxCritSecLock lock(live.lock);
    for (TranCtx** p = &live.first; *p; p = &(*p)->m_nextLive)
    {
        if (*p == this)
        {
            *p = m_nextLive;
            break;
        }
    }
}

HRESULT CSwitcher::TranCtx::Create(const CurInputInfo& focused, YxP<TranCtx>& out)
{
    out.Release();
    TranCtx* ctx = YxHeapNew<TranCtx>();
    if (!ctx)
        return E_OUTOFMEMORY;
    YxP<TranCtx> held(ctx, false);
    HRESULT hr = ctx->input.CopyFrom(focused);
    if (SUCCEEDED(hr))
        hr = Sys::GetKeyboardLayouts(ctx->layouts);
    if (SUCCEEDED(hr))
        hr = ctx->item.text.SetWipeOnFree(YX_WIPE_ON_FREE);
    if (FAILED(hr))
        return hr;
    out = std::move(held);
    return S_OK;
}

CSwitcher::TranCtx* CSwitcher::TranCtx::FromObject(IUnknown* obj)
{
    if (!obj)
        return nullptr;
    LiveContexts& live = Live();
    live.lock.Enter();
    YxCritSecLock lock(live.lock);
    for (TranCtx* p = live.first; p; p = p->m_nextLive)
    {
        if (static_cast<IUnknown*>(p) == obj)
            return p;
    }
    return nullptr;
}

// --- the program's name for the UI ------------------------------------------------------

HRESULT CSwitcher::MakeProgId(const YxStrPieceW& processPath, YxStrA& progId)
{
    progId.Free();
    const UINT length = processPath.GetLength();
    if (!length || !processPath.m_p)
        return S_FALSE;
    YxStrW lower;
    HRESULT hr = lower.AssignPart(processPath.m_p, length);
    if (FAILED(hr))
        return hr;
    ::CharLowerBuffW(lower.GetBuffer(), length);

    YxP<IYxChksum> md5;
    hr = YxChksumCreate(YX_CHKSUM_MD5, md5.GetAddressOf());
    if (FAILED(hr))
        return hr;
    hr = md5->Write(lower.GetBuffer(), length * sizeof(wchar_t), nullptr);
    if (FAILED(hr))
        return hr;
    BYTE digest[16];
    if (md5->GetValue(digest, sizeof digest) != sizeof digest)
        return E_UNEXPECTED;
    YxStrA text = YxBase64Encode(digest, sizeof digest, YX_B64_NOPAD | YX_B64_NOLINES, &hr);
    if (FAILED(hr))
        return hr;
    char* p = text.GetBuffer();
    for (UINT i = 0, n = text.GetLength(); i < n; ++i)
    {
        if (p[i] == '+')
            p[i] = '-';
        else if (p[i] == '/')
            p[i] = '_';
    }
    progId = std::move(text);
    return S_OK;
}

// --- hot key 4: the selection to the translator ------------------------------------------

HRESULT CSwitcher::TranslateSelectionStart(const CurInputInfo& input)
{
    HRESULT hr = S_OK;
    CYxTraceHRES trace(&hr, L"Switcher", L"TranslateSelectionStart()");
    if (input.flags & (YX_INPUT_OWN_PROCESS | YX_INPUT_PASSWORD))
        return hr = S_FALSE;
    YxP<TranCtx> ctx;
    hr = TranCtx::Create(input, ctx);
    if (FAILED(hr))
        return hr;
    {
        ClipScope scope(*this, true, true);
        hr = CopySelectionText(ctx->input, ctx->item, &scope);
        if (FAILED(hr))
        {
            scope.End();
            return hr;
        }
        scope.SetRestoreDelay(CSwitcherTimings::Get().copyRestoreDelayMs);
        scope.End();
    }
    // Nothing copied is no rich text, whatever was wanted: the translation
    // would otherwise go back as HTML.
    if (!ctx->item.text.GetLength())
        ctx->item.html = false;

    YxP<IUnknown> record;
    hr = m_host->CreateRecord(kTranslateDataTypeId, record.GetAddressOf());
    if (SUCCEEDED(hr) && !record)
        hr = E_UNEXPECTED;
    if (FAILED(hr))
        return hr;
    RecordFields rec;
    hr = rec.Attach(record);
    if (SUCCEEDED(hr))
        hr = rec.SetObject("Ctx", static_cast<IUnknown*>(ctx.Get()));
    if (SUCCEEDED(hr))
    {
        YxStrA text;
        hr = text.SetWipeOnFree(YX_WIPE_ON_FREE);
        if (SUCCEEDED(hr))
            hr = text.AssignW(ctx->item.text.GetBuffer(), ctx->item.text.GetLength());
        if (SUCCEEDED(hr))
            hr = rec.SetText("Text", text, true);
    }
    // The record holds the text now; the context keeps only its description.
    ctx->item.text.Free();
    if (SUCCEEDED(hr))
        hr = rec.SetBool("Rich", ctx->item.html);
    if (SUCCEEDED(hr))
    {
        YxStrA progId;
        YxStrPieceW path;
        path.SetStr(ctx->input.processPath);
        hr = MakeProgId(path, progId);
        if (hr == S_OK)
            hr = rec.SetText("ProgId", progId, false);
        else if (hr == S_FALSE)
            hr = S_OK;
    }
    if (SUCCEEDED(hr))
    {
        YxStrA lang = Sys::GetLayoutLangCode(GetInputKeyboardLayout(ctx->input));
        hr = rec.SetText("LangTo", lang, false);
    }
    if (FAILED(hr))
        return hr;
    return hr = m_host->SendTranslaterWndEvent(record, input.hwndActive);
}

// --- hot key 5: the clipboard pasted as plain text -----------------------------------------

HRESULT CSwitcher::PasteAsSimpleText(const CurInputInfo& input)
{
    HRESULT hr = S_OK;
    CYxTraceHRES trace(&hr, L"Switcher", L"PasteAsSimpleText()");
    if (input.flags & YX_INPUT_PASSWORD)
        return hr = S_FALSE;
    YX_CLIP_ALL_DATA text;
    const UINT unicode = CF_UNICODETEXT;
    hr = m_clipMon->GetCurClipboardData(text, &unicode, 1);
    if (FAILED(hr))
        return hr;
    if (!HasUnicodeText(text))
        return hr = S_FALSE;
    // Written by our own window, the change is known as ours.
    text.ownerWindow = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(m_clipMon->GetWindow()));

    ClipScope scope(*this, true, false);
    scope.HoldGate();
    YxP<ClipWaiter> waiter;
    hr = m_clipMon->UpdateWaitBegin(waiter);
    if (SUCCEEDED(hr))
        hr = AccessDeniedAsSuccess(Sys::SetData(YxSwitcherClipFormats(), &text, CSwitcherTimings::Get().writeOpenMs,
                                                m_host->GetClipBlockWiper()));
    if (FAILED(hr) || hr == YX_S_ACCESSDENIED)
    {
        // Nothing of ours is on the clipboard: the user's content comes back
        // now, and the waiter must not take someone else's change for ours.
        m_clipMon->UpdateWaitEnd(waiter);
        scope.ReleaseGate();
        return hr;
    }
    if (waiter->WaitPumping(CSwitcherTimings::Get().writeWaitMs) == YX_E_ASYNC_TIMEOUT)
        m_clipMon->UpdateWaitEnd(waiter);
    hr = Sys::SendCtrlV(0);
    if (FAILED(hr))
    {
        scope.ReleaseGate();
        return hr;
    }
    // The target reads the text after the keys: the formatted content returns
    // a second later.
    scope.SetRestoreDelay(CSwitcherTimings::Get().pasteRestoreDelayMs);
    scope.End();
    return hr;
}

// --- a translation pasted back -------------------------------------------------------------

HRESULT CSwitcher::ApplyTranslation(IUnknown* record, bool switchLayout)
{
    HRESULT hr = S_OK;
    YxStrW line;
    line.Format(L"ApplyTranslation(SwitchLang = %u)", switchLayout ? 1u : 0u);
    CYxTraceHRESDuration trace(&hr, L"Switcher", YxStrOrEmptyW(line.GetStr()));
    if (!record)
        return hr = YX_S_ABORTED;
    RecordFields rec;
    hr = rec.Attach(record);
    if (FAILED(hr))
        return hr = E_INVALIDARG;
    YxP<TranCtx> ctx;
    {
        YX_VAL obj(YX_VALKIND_UNK);
        hr = rec.Get("Ctx", obj);
        if (FAILED(hr))
            return hr;
        ctx.Assign(TranCtx::FromObject(obj.GetObj()));
    }
    // A record the translator window made for itself names no target.
    if (!ctx)
        return hr = E_INVALIDARG;
    ClipTextItem& item = ctx->item;
    hr = TakeRecordText(rec, item.text);
    if (FAILED(hr))
        return hr;
    if (item.html && item.text.GetLength())
    {
        const UINT n = static_cast<UINT>(wcslen(kDocsGuidMark));
        hr = item.text.Replace(kDocsGuidMark, n, kDocsGuidMask, n, YX_STRREPL_ALL);
        if (FAILED(hr))
            return hr;
    }

    HKL target = nullptr;
    if (switchLayout)
    {
        YX_VAL lang(YX_VALKIND_STRA);
        hr = rec.Get("LangTo", lang);
        if (FAILED(hr))
            return hr;
        const YxStrPieceA code = lang.GetStrPieceA();
        for (uint32_t i = 0, n = ctx->layouts.GetCount(); code.GetLength() && i < n && !target; ++i)
        {
            YxStrA own = Sys::GetLayoutLangCode(ctx->layouts[i]);
            if (own.GetLength() && code.Compare(own.GetBuffer(), own.GetLength(), YX_STRCMP_NOCASE) == 0)
                target = ctx->layouts[i];
        }
    }

    // The translator's window was in front: the keys must reach the target.
    BringBackTarget(ctx->input);
    {
        ClipScope scope(*this, false, false);
        hr = PasteTextItem(ctx->input, item, scope);
        scope.End();
    }
    // The pasted text stays only where it was pasted.
    item.text.Free();
    // Nothing arrived (a failure, or another program holding the clipboard):
    // the layout stays as the user left it.
    if (hr != S_OK)
        return hr;
    if (target)
    {
        HRESULT hs = Sys::SetCurrentKeyboardLayout(nullptr, ctx->input.hwndInput, target, 0);
        if (FAILED(hs))
            return hr = hs;
    }
    return hr;
}
