/*
 * Joins the window part, the message loop and the item trees to the script engine. A load finds
 * the item's template through the engine, builds a top object around it and hands that to the
 * caller; LoadItem also registers the top with the loop, and CloseTops takes the registered ones
 * out again. The other methods are largely the items' way back to the engine: item classes,
 * localized text, logging, secured values and script objects. Calls meant for the application go
 * through the engine's host callback and are skipped while there is none. Stop undoes Start, and
 * the destructor runs it too.
 */
#include "EngineHost.h"

#include "ExtLibrary.h"

#include "ItemClasses.h"
#include "ItemScript.h"
#include "Quellix.h"
#include "Win/TrayIcon.h"

#include "YxGenI/Results.h"

#include <pugixml.hpp>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

CGuiEngineHost::CGuiEngineHost(YxQuellixEngine* engine) : m_engine(engine), m_loop(&m_win, this) {}

CGuiEngineHost::~CGuiEngineHost() { Stop(); }

HRESULT CGuiEngineHost::Start(uint32_t dpi)
{
    HRESULT hr = m_win.Start(this);
    if (SUCCEEDED(hr))
    {
        // Set before Init, so that a failed Init still leaves Stop to call Term for the window
        // part that did start.
        m_started = true;
        hr = m_win.Init(dpi);
    }
    return hr;
}

void CGuiEngineHost::CloseTops()
{
    m_loop.ProcessAllForStop();
    // The tops go first: their windows belong to the window part.
    std::vector<YxP<IYxQuellixTop>> tops = m_loop.GetTops();
    // The walk goes over a separate vector, so unregistering cannot disturb the iteration, and its
    // references keep each top alive until the clear below.
    for (auto& top : tops)
        m_loop.UnregisterTop(top.Get());
    tops.clear();
    m_loop.RemoveKeyboardHook(nullptr);
}

// The destructor runs this again after an explicit Stop; m_started limits Term to one call for
// each successful start of the window part.
void CGuiEngineHost::Stop()
{
    m_balloon.Destroy();
    CloseTops();
    if (m_started)
        m_win.Term();
    m_started = false;
}

// On success the caller gets the reference that Create made. On failure the top is unregistered,
// that reference is released and *out stays null.
HRESULT CGuiEngineHost::LoadItem(const char* eid, CGuiItem* link, CGuiTop** out, IYxDisp* data)
{
    *out = nullptr;
    pugi::xml_node tpl;
    if (!FindItemTemplate(eid, &tpl))
    {
        CGuiLog(this, YX_LOG_ERROR, L"Item \"%S\" not found", eid);
        return YX_E_NOT_FOUND;
    }
    CGuiTop* top = nullptr;
    HRESULT hr = CGuiTop::Create(this, link, &top);
    if (FAILED(hr))
        return hr;
    // In the list at once: scripts that run while it loads find it there.
    m_loop.RegisterTop(top);
    // Attached before the load, so that scripts running during it already find the data.
    if (data)
        top->GetTopItem()->SetData(data);
    hr = top->Load(tpl);
    // S_FALSE counts as success for SUCCEEDED and would pass the checks below, so it is turned
    // into a real error first.
    if (hr == S_FALSE)
        hr = YX_E_NOT_FOUND;
    // Only a class of a top window, menu, tray icon or notice heads a tree.
    CGuiItemClassBase* cls = top->GetTopItem()->GetClass();
    if (SUCCEEDED(hr) && (!cls || !cls->QueryImpl(YX_QUI_IMPL_TOPBASE)))
        hr = CO_E_NOT_SUPPORTED;
    if (FAILED(hr))
    {
        CGuiLog(this, YX_LOG_ERROR, L"Item \"%S\" load error: 0x%08X", eid, static_cast<unsigned>(hr));
        m_loop.UnregisterTop(top);
        top->Release();
        return hr;
    }
    // Opened only once the load and the class check have passed, so a rejected item never gets
    // this far.
    top->Open();
    top->GetTopItem()->BroadcastToSubtree(m_engine);
    *out = top;
    return S_OK;
}

namespace {

// The class of an item over another program's window: it answers the handle
// and the top part, and never creates, moves or destroys the window. It owns
// the bare definition of an item without template.
class CGuiExtWindowClass final : public CGuiItemClassBase
{
public:
    CGuiExtWindowClass(HWND window, CGuiTop* top) : m_window(window), m_top(top) { m_part.owner = this; }

    HWND GetHwnd() override { return m_window; }
    CGuiTop* GetTopObject() override { return m_top; }
    // Answers the same name LoadItem tests for when it decides whether a class may head a tree.
    // The part comes back as an untyped pointer, and its owner field leads back to this class.
    void* QueryImpl(const char* name) override { return strcmp(name, YX_QUI_IMPL_TOPBASE) == 0 ? &m_part : nullptr; }
    HRESULT Init() override
    {
        CGuiItem* item = GetItem();
        CGuiLog(item ? item->GetHost() : nullptr, YX_LOG_INFO, L"Top item \"%S\" of class \"%S\" created",
                item ? item->GetDefText("eid") : "", GetClassName());
        return S_OK;
    }

    pugi::xml_document bare;

private:
    HWND m_window;
    CGuiTop* m_top;  // the tree that holds this class
    CGuiClassPart m_part;
};

}  // namespace

// An empty eid means an item without template; eid itself must not be null, since its first
// character is read at once. Unlike LoadItem, this method neither registers the top with the loop
// nor calls Open itself.
HRESULT CGuiEngineHost::LoadExtWindowItem(HWND window, const char* eid, CGuiTop** out)
{
    *out = nullptr;
    pugi::xml_node def;
    if (*eid && !FindItemTemplate(eid, &def))
    {
        CGuiLog(this, YX_LOG_ERROR, L"Item \"%S\" not found", eid);
        return YX_E_NOT_FOUND;
    }
    CGuiTop* top = nullptr;
    HRESULT hr = CGuiTop::Create(this, nullptr, &top);
    if (FAILED(hr))
        return hr;
    CGuiExtWindowClass* cls = new (std::nothrow) CGuiExtWindowClass(window, top);
    if (!cls)
    {
        top->Release();
        return E_OUTOFMEMORY;
    }
    if (!*eid)
    {
        static const char kBare[] = "<root><i /></root>";
        // The length leaves out the string's terminating null. The document sits in the class
        // because pugixml nodes are only handles into it: def stays valid just as long as cls
        // lives.
        if (!cls->bare.load_buffer(kBare, sizeof(kBare) - 1))
            hr = E_OUTOFMEMORY;
        // The first child of the document is root, and the first child of that is the empty i
        // element, which serves as the definition.
        def = cls->bare.first_child().first_child();
    }
    // The reference to cls passes to LoadBare: nothing here releases it after that call, even when
    // it fails. Only the path that never reaches LoadBare releases it.
    if (SUCCEEDED(hr))
        hr = top->LoadBare(def, cls, "extwindow");
    else
        cls->Release();
    if (SUCCEEDED(hr))
        top->GetTopItem()->BroadcastToSubtree(m_engine);
    if (FAILED(hr))
    {
        top->Release();
        return hr;
    }
    *out = top;
    return S_OK;
}

void CGuiEngineHost::ShowPopupMsg(CGuiItem* item, const CGuiMsgPrms& request)
{
    // An item that shows notices itself (the tray icon's balloons) takes it.
    if (auto* own = static_cast<CGuiPopupMsgPart*>(CGuiQueryClassImpl(item, YX_QUI_IMPL_POPUPMSG)))
    {
        own->EnqueueBalloon(request);
        return;
    }
    // Into view first: each ancestor shows its child (a tab its page).
    std::vector<CGuiItem*> chain;
    for (CGuiItem* it = item; it; it = it->GetParent())
        chain.push_back(it);
    // Runs from the outermost ancestor inward. With the chain item, page, top (indexes 0 to 2), i
    // is 2 and then 1: top shows page, then page shows item. An ancestor that answers false ends
    // the request without a notice.
    for (size_t i = chain.size(); i-- > 1;)
        if (chain[i]->GetClass() && !chain[i]->GetClass()->EnsureChildVisible(chain[i - 1], item))
            return;
    // The nearest item with a window, outward and from a top to its owner.
    CGuiItem* windowed = item;
    // Ends with null when a top without a link is reached; otherwise windowed has both a class and
    // a window, which the code below relies on.
    while (windowed && !(windowed->GetClass() && windowed->GetClass()->GetHwnd()))
    {
        if (CGuiItem* parent = windowed->GetParent())
            windowed = parent;
        else
            windowed = windowed->GetTopObject() ? windowed->GetTopObject()->GetLink() : nullptr;
    }
    if (!windowed)
    {
        CGuiLog(this, YX_LOG_WARNING, L"ShowBalloon: no window for the item");
        return;
    }
    // Asked again because the walk may have ended at an ancestor or a linked owner that shows
    // notices itself.
    if (auto* own = static_cast<CGuiPopupMsgPart*>(CGuiQueryClassImpl(windowed, YX_QUI_IMPL_POPUPMSG)))
    {
        own->EnqueueBalloon(request);
        return;
    }
    CGuiItem* top = windowed->GetTop();
    // The top's window owns the balloon where there is one, else the nearest window found above;
    // the position comes from the nearest windowed item in either case.
    HWND owner = top && top->GetClass() && top->GetClass()->GetHwnd() ? top->GetClass()->GetHwnd()
                                                                      : windowed->GetClass()->GetHwnd();
    m_balloon.SetLog(m_engine->IsLogOpen() ? m_engine->GetLog() : nullptr);
    if (FAILED(m_balloon.CreateBalloonTip(owner)))
        return;
    m_balloon.ShowBalloon(request, YxQuellixPopupPoint(windowed->size), owner, windowed->GetClass()->GetHwnd());
}

bool CGuiEngineHost::FindItemTemplate(const char* eid, pugi::xml_node* out)
{
    return m_engine->FindItemTemplate(eid, out);
}

HRESULT CGuiEngineHost::CreateItemClass(CGuiItem* item, const char* className, CGuiItemClassBase** out)
{
    HRESULT hr = CGuiCreateItemClass(item, className, out);
    // Only E_NOTIMPL means the name is not built in. Any other result, failures included, is final
    // and keeps the extensions from being asked.
    if (hr != E_NOTIMPL)
        return hr;
    // A class the engine does not build in: the extension libraries'. Their
    // objects implement the item-class interface; a name none declares
    // stays unknown.
    IUnknown* ext = nullptr;
    hr = m_engine->CreateExtClass(item ? item->GetScript() : nullptr, className, &ext);
    // The pointer is reinterpreted without a query, so the object must have its CGuiItemClassBase
    // at exactly this address.
    CGuiItemClassBase* cls = reinterpret_cast<CGuiItemClassBase*>(ext);
    if (FAILED(hr) || hr == YX_QUELLIX_S_NO_EXT_CLASS || !cls)
    {
        if (cls)
            cls->Release();
        // A success code without a usable class becomes E_NOTIMPL, the same answer as for a name
        // that is unknown everywhere.
        return FAILED(hr) ? hr : E_NOTIMPL;
    }
    *out = cls;
    return S_OK;
}

IYxLuaScript* CGuiEngineHost::GetScript() { return m_engine->GetScript(); }

bool CGuiEngineHost::GetTextPosition(const char* text, YxStrW* file, uint32_t* line, uint32_t* column)
{
    const CQuellixLayoutFile* f = m_engine->FindLayoutFileOfText(text);
    if (!f)
        return false;
    YxQuellixEngine::PositionOf(f, text, line, column);
    return SUCCEEDED(file->AssignPart(YxStrOrEmptyW(f->name.GetBuffer()), YX_SZ));
}

// Each level of the parent chain gets its own list of eids. For an item with definitions a and b
// inside a parent with definition c, rounds[0] holds a and b, and rounds[1] holds c.
bool CGuiEngineHost::LookupLoc(CGuiItem* item, const char* id, YxStrA* value, YxStrW* chunkName)
{
    // The sections to look in: the eids of the item's definitions, then its
    // parents', innermost first.
    uint32_t depth = 0;
    for (CGuiItem* it = item; it; it = it->GetParent())
        ++depth;
    std::unique_ptr<YxArrDataT<YxStrA, YxArrStrInfoA>[]> rounds(new (std::nothrow)
                                                                    YxArrDataT<YxStrA, YxArrStrInfoA>[depth]);
    if (!rounds)
        return false;
    uint32_t r = 0;
    for (CGuiItem* it = item; it; it = it->GetParent(), ++r)
        for (const auto& d : it->GetDefinitions())
        {
            const char* eid = d.attribute("eid").value();
            // pugixml gives an empty string for a missing attribute, so definitions without an eid
            // add no section.
            if (!*eid)
                continue;
            if (YxStrA* s = rounds[r].Add())
                s->Assign(eid);
        }
    CQuellixLocHit hit;
    if (!m_engine->LookupLoc(id, rounds.get(), depth, &hit) || !hit.value)
    {
        // The log names only the item's own first eid, or Common when it has none, although the
        // parents' sections were passed to the search too.
        const char* section = (depth && rounds[0].GetCount()) ? rounds[0].GetAt(0)->GetBuffer() : "Common";
        CGuiLog(this, YX_LOG_ERROR, L"Can't find loc id \"%S\\%S\"", YxStrOrEmptyA(section), id);
        return false;
    }
    value->Assign(hit.value);
    // A key Ok in section Main of the file ui.txt gives ui.txt(Main\Ok).
    chunkName->Format(L"%s(%S\\%S)", hit.file ? YxStrOrEmptyW(hit.file->path.GetBuffer()) : L"",
                      YxStrOrEmptyA(hit.section.GetBuffer()), YxStrOrEmptyA(hit.key.GetBuffer()));
    return true;
}

bool CGuiEngineHost::IsLogOpen() { return m_engine->IsLogOpen(); }

void CGuiEngineHost::LogLine(uint32_t level, const wchar_t* text)
{
    if (m_engine->IsLogOpen())
        m_engine->GetLog()->Write(level, L"Ui", text);
}

IYxDispNameResolver* CGuiEngineHost::GetScriptObjects()
{
    // The engine's root script object answers ui, sys, locale and the
    // application's members.
    return dynamic_cast<IYxDispNameResolver*>(m_engine->GetRoot());
}

void CGuiEngineHost::TrackClick(CGuiItem* item)
{
    IYxQuellixEngineCb* host = m_engine->GetHost();
    if (!host)
        return;
    YxStrA path;
    item->GetIdPath(&path, true);
    host->TrackClick(YxStrOrEmptyA(path.GetBuffer()));
}

void CGuiEngineHost::SecureFreeScope(bool enter)
{
    if (IYxQuellixEngineCb* host = m_engine->GetHost())
        host->SecureFreeScope(enter);
}

void CGuiEngineHost::OnMetricsChanged() { m_engine->UpdateData(false); }

void CGuiEngineHost::CollectGarbage()
{
    if (IYxLuaScript* script = m_engine->GetScript())
        script->CollectGarbage();
}

namespace {

// Both directions below get their context here, from the item's script, so item must not be null
// once a host is set. Without a host the context is null and the engine is called all the same.
IUnknown* SecureCtxOf(YxQuellixEngine* engine, CGuiItem* item)
{
    IYxQuellixEngineCb* host = engine->GetHost();
    return host ? host->GetSecureCtx(item->GetScript()) : nullptr;
}

}  // namespace

HRESULT CGuiEngineHost::ProtectValue(CGuiItem* item, uint32_t level, YX_VAL* plain, YxBsob* out)
{
    return m_engine->SetSecuredDataValue(SecureCtxOf(m_engine, item),
                                         static_cast<eQuellixEngine_SecureDataLevel>(level), plain, out);
}

HRESULT CGuiEngineHost::UnprotectValue(CGuiItem* item, uint32_t level, const BYTE* data, uint32_t count, YX_VAL* out)
{
    return m_engine->GetSecuredDataValue(SecureCtxOf(m_engine, item),
                                         static_cast<eQuellixEngine_SecureDataLevel>(level), data, count, out);
}

// Gives null for a null object, one without IYxDisp, or one whose implementation is not a
// CGuiItemScript. No reference to the item is taken here, and the one on the script object ends on
// return.
CGuiItem* CGuiItemOfScript(IUnknown* object)
{
    YxP<IYxDisp> disp;
    if (!object || FAILED(disp.Query(object)))
        return nullptr;
    CGuiItemScript* script = dynamic_cast<CGuiItemScript*>(disp.Get());
    return script ? script->GetItem() : nullptr;
}
