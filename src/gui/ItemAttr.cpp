// Attribute scripts of the item tree: compiled once after loading, run on
// update passes and events, with the names an item's scripts see.
#include "Item.h"
#include "ItemClasses.h"

#include "ItemScript.h"
#include "Layout.h"
#include "Remembered.h"

#include "YxGenI/Prm.h"
#include "YxGenI/Results.h"
#include "YxGenI/ValCopy.h"

#include <algorithm>
#include <memory>
#include <cstring>

namespace {

// The generic attributes, compiled for every item in this order.
const struct
{
    // Matched with strcmp against stored entries, so case counts here, unlike in the "const:" and
    // "loc:" prefixes of the attribute text.
    const char* name;
    // The low two bits pick the entry of kCompileFlags.
    uint32_t kind;
    // True for an attribute whose chunk is dropped after its first run; later reads are answered
    // from the cached result.
    bool once;
} kItemAttrs[] = {
    {"text", YX_QUI_ATTR_EXPRESSION, false},        {"value", YX_QUI_ATTR_SETTABLE, false},
    {"visible", YX_QUI_ATTR_EXPRESSION, false},     {"enable", YX_QUI_ATTR_EXPRESSION, false},
    {"image", YX_QUI_ATTR_EXPRESSION, false},       {"font", YX_QUI_ATTR_EXPRESSION, false},
    {"rememberData", YX_QUI_ATTR_EXPRESSION, true}, {"oninit", YX_QUI_ATTR_STATEMENTS, true},
    {"onpostinit", YX_QUI_ATTR_STATEMENTS, true},   {"onapply", YX_QUI_ATTR_EXPRESSION, false},
    {"onclose", YX_QUI_ATTR_STATEMENTS, false},     {"onclick", YX_QUI_ATTR_STATEMENTS, false},
    {"onmenu", YX_QUI_ATTR_STATEMENTS, false},      {"onok", YX_QUI_ATTR_EXPRESSION, false},
    {"onevent", YX_QUI_ATTR_STATEMENTS, false},     {"ontimer", YX_QUI_ATTR_STATEMENTS, false},
    {"onchange", YX_QUI_ATTR_STATEMENTS, false},    {"onupdate", YX_QUI_ATTR_STATEMENTS, false},
};

// Indexed by kind & 3; the mask keeps the index inside the four entries.
const uint32_t kCompileFlags[4] = {1, 3, 5, 7};

// Only the first character counts: "1", "true" and "Yes" are true, and an empty text is false
// because its terminator matches nothing.
bool TextIsTrue(const char* t) { return *t == '1' || *t == 't' || *t == 'T' || *t == 'y' || *t == 'Y'; }

bool StartsWithNoCase(const char* text, const char* prefix) { return _strnicmp(text, prefix, strlen(prefix)) == 0; }

}  // namespace

// Binary search over m_attrs, which must stay sorted in strcmp order; CompileAttr inserts with the
// same comparison. The entry stays owned by m_attrs, and the result is null when the name is
// absent.
CGuiAttr* CGuiItem::FindAttr(const char* name)
{
    auto it =
        std::lower_bound(m_attrs.begin(), m_attrs.end(), name, [](const std::unique_ptr<CGuiAttr>& a, const char* n) {
            return strcmp(YxStrOrEmptyA(a->name.GetBuffer()), n) < 0;
        });
    // lower_bound gives the first name that is not less, which may be another one: with only
    // "onclick" and "onmenu" stored, a search for "onclose" lands on "onmenu".
    if (it != m_attrs.end() && strcmp(YxStrOrEmptyA((*it)->name.GetBuffer()), name) == 0)
        return it->get();
    return nullptr;
}

// A once attribute still counts as compiled after its run has dropped the chunk, hence the test of
// the const flag. An entry marked inactive by a running CompileAttrs does not count until it is
// compiled again.
bool CGuiItem::IsAttrCompiled(const char* name) const
{
    for (const auto& a : m_attrs)
        if (strcmp(YxStrOrEmptyA(a->name.GetBuffer()), name) == 0)
            return !(a->flags & YX_QUI_ATTR_INACTIVE) && (a->chunk || (a->flags & YX_QUI_ATTR_CONST));
    return false;
}

// Compiles the definition text of one attribute and stores the chunk under its name. S_FALSE means
// that nothing was stored and loading may go on: no script, no text, a name already compiled, an
// unknown "loc:" identifier or a syntax error. Only real failures come back as errors, and those
// stop CompileAttrs.
HRESULT CGuiItem::CompileAttr(const char* name, uint32_t kind, bool once)
{
    CGuiTreeHost* host = GetHost();
    IYxLuaScript* script = host ? host->GetScript() : nullptr;
    CGuiAttr* entry = FindAttr(name);
    // The first compile of a name wins: if a class has compiled "text" with its own kind, the
    // later call from the generic table ends here. An inactive entry is left from an earlier pass
    // and may be replaced.
    if (!script || (entry && !(entry->flags & YX_QUI_ATTR_INACTIVE)))
        return S_FALSE;
    const char* text = GetDefText(name);
    if (!*text)
        return S_FALSE;
    // Tested before "loc:", so "const:loc:abc" is a once attribute whose code comes from the
    // identifier "abc". The other way round, "loc:const:abc" looks up the identifier "const:abc".
    if (StartsWithNoCase(text, "const:"))
    {
        once = true;
        text += 6;
    }

    // Declared outside the branches because code may point into the buffer of locCode until
    // Compile has returned.
    YxStrA locCode;
    YxStrW chunkName;
    const char* code = text;
    if (StartsWithNoCase(text, "loc:"))
    {
        const char* id = text + 4;
        YxStrA path;
        // A bare "loc:" derives the identifier from the item's place: "@" for the root, the id
        // path for an item with an id. An item with neither passes an empty identifier.
        if (!*id)
        {
            if (!m_parent)
                path.Assign("@");
            else if (*GetId())
                GetIdPath(&path, false);
            id = YxStrOrEmptyA(path.GetBuffer());
        }
        if (!host->LookupLoc(this, id, &locCode, &chunkName))
            return S_FALSE;  // the host logs the missing identifier
        code = YxStrOrEmptyA(locCode.GetBuffer());
    }
    else
    {
        YxStrW file;
        uint32_t line = 0, column = 0;
        if (!host->GetTextPosition(text, &file, &line, &column))
            file.AssignPart(L"", 0);
        chunkName.Format(L"%s(Ln:%u,Pos:%u )", YxStrOrEmptyW(file.GetBuffer()), line, column);
    }

    YxP<IYxLuaChunk> chunk;
    HRESULT hr = script->Compile(chunk.GetAddressOf(), code, YX_SZ, YxStrOrEmptyW(chunkName.GetBuffer()),
                                 kCompileFlags[kind & 3]);
    if (hr == MK_E_SYNTAX)
        return S_FALSE;  // the script engine logged it; the literal text stays
    if (FAILED(hr))
        return hr;

    if (!entry)
    {
        std::unique_ptr<CGuiAttr> fresh(new (std::nothrow) CGuiAttr);
        if (!fresh)
            return E_OUTOFMEMORY;
        hr = fresh->name.Assign(name);
        if (FAILED(hr))
            return hr;
        // The raw pointer is taken before the move and stays good after it: inserting shifts the
        // owning pointers in the vector, not the entries they own.
        entry = fresh.get();
        // Inserting at the lower bound keeps the order FindAttr relies on.
        auto at = std::lower_bound(m_attrs.begin(), m_attrs.end(), name,
                                   [](const std::unique_ptr<CGuiAttr>& a, const char* n) {
                                       return strcmp(YxStrOrEmptyA(a->name.GetBuffer()), n) < 0;
                                   });
        m_attrs.insert(at, std::move(fresh));
    }
    entry->chunk = chunk;
    // A result cached from the previous chunk must not answer for the new one.
    entry->cached.Reset();
    // A plain assignment, so it also clears the inactive mark, and a further compile of this name
    // in the same pass returns S_FALSE.
    entry->flags = once ? YX_QUI_ATTR_CONST : 0;
    return S_OK;
}

namespace {

YX_VALOP ResultTakeOp(const YX_VAL& result)
{
    const uint32_t kind = result.GetKind();
    return YxValIsArrKind(kind) || YxValIsObjKind(kind) ? YX_OBJOP_SET | YX_VALOP_SHARE : YX_OBJOP_SET;
}

}  // namespace

// Runs an attribute as a read (get) or as a write that hands value to the script. The return value
// only tells whether the attribute exists; a script that failed still gives true, and its error
// goes to hrOut. Handlers run for their effect pass a null value.
bool CGuiItem::RunAttr(const char* name, bool get, YX_VAL* value, IYxDisp* data, bool resetMissing, HRESULT* hrOut)
{
    if (hrOut)
        *hrOut = S_OK;
    CGuiAttr* entry = FindAttr(name);
    // A const entry without a chunk has already run and is answered from its cache below.
    if (!entry || (!entry->chunk && !(entry->flags & YX_QUI_ATTR_CONST)))
    {
        if (resetMissing && value)
            value->Reset();
        return false;
    }
    if (entry->chunk)
    {
        CGuiScriptExecCtxImpl ctx(this, data);
        // A run that fails leaves the caller's value as it was: the result
        // goes to a copy first.
        YX_VAL result(value ? value->GetKind() : 0);
        if (!get && value)
            YxValAssign(&result, value->GetKind(), value, YX_OBJOP_SET, YX_DISP_LEVEL, nullptr);
        // A reference of its own keeps the chunk alive during the run, even if the script leads
        // back here and the entry's chunk is cleared or replaced.
        YxP<IYxLuaChunk> hold(entry->chunk);
        HRESULT hr = hold->Run(get ? YX_OBJOP_GET : YX_OBJOP_SET, value ? &result : nullptr,
                               static_cast<IYxDispNameResolver*>(&ctx));
        if (hrOut)
            *hrOut = hr;
        // Objects and arrays come back shared: a script's table is no copyable
        // array, and a collection a list binds to must stay the script's own.
        const YX_VALOP takeOp = ResultTakeOp(result);
        // A caller's value that already has a kind keeps it and the result is assigned as that
        // kind; a value of kind 0 takes the kind of the result.
        if (SUCCEEDED(hr) && get && value)
            YxValAssign(value, value->GetKind() ? value->GetKind() : result.GetKind(), &result, takeOp,
                        YX_DISP_LEVEL, nullptr);
        // The chunk is dropped after a failed run too, so a once script is not tried again. With
        // nothing cached, later reads return true and leave the caller's value as it was.
        if (entry->flags & YX_QUI_ATTR_CONST)
        {
            if (SUCCEEDED(hr))
                YxValAssign(&entry->cached, result.GetKind(), &result, takeOp, YX_DISP_LEVEL, nullptr);
            entry->chunk = nullptr;
        }
        return true;
    }
    if (get && value && entry->cached.GetKind())
        YxValAssign(value, value->GetKind() ? value->GetKind() : entry->cached.GetKind(), &entry->cached,
                    ResultTakeOp(entry->cached), YX_DISP_LEVEL, nullptr);
    return true;
}

// Compiles the attributes of this item and then of its subtree. The class goes first, so its own
// compile of a name takes precedence over the generic table, and it gets a second call once the
// children are done. The first failure ends the work.
HRESULT CGuiItem::CompileAttrs()
{
    // The mark lets each existing name be compiled anew in this pass, while a name done in this
    // pass is refused a second time.
    for (auto& a : m_attrs)
        a->flags |= YX_QUI_ATTR_INACTIVE;
    HRESULT hr = m_class ? m_class->CompileAttrs(this) : S_OK;
    for (const auto& a : kItemAttrs)
    {
        if (FAILED(hr))
            break;
        hr = CompileAttr(a.name, a.kind, a.once);
    }
    for (auto& child : m_children)
    {
        if (FAILED(hr))
            break;
        hr = child->CompileAttrs();
    }
    if (SUCCEEDED(hr) && m_class)
        hr = m_class->CompileAttrsPost(this);
    // Done on failure as well, so that no entry stays marked and reported as not compiled.
    for (auto& a : m_attrs)
        a->flags &= ~YX_QUI_ATTR_INACTIVE;
    return FAILED(hr) ? hr : S_OK;
}

// --- passes and events -------------------------------------------------------------------

void CGuiItem::FireInit(uint32_t flags)
{
    // The closing placement pass of a first update carries the INIT bit too. The table's oninit is
    // not run twice by that: it is a once attribute, and its chunk is gone after the first run.
    if (flags & YX_QUI_PASS_INIT)
        RunAttr("oninit", true, nullptr, nullptr);
    if (flags & YX_QUI_PASS_VISIBLE)
    {
        YX_VAL v(YX_VALKIND_BOOL);
        bool found = false;
        EvalAttr("visible", true, &v, nullptr, &found);
        // A missing attribute or a result that is not boolean leaves the current state untouched.
        if (found && v.GetKind() == YX_VALKIND_BOOL)
            SetVisible(v.GetBool());
        YX_VAL e(YX_VALKIND_BOOL);
        found = false;
        EvalAttr("enable", true, &e, nullptr, &found);
        if (found && e.GetKind() == YX_VALKIND_BOOL)
            SetEnable(e.GetBool());
    }
    // The class is updated on both sides of its children. With INIT, VISIBLE and VALUE set, it
    // gets INIT and VISIBLE here, and INIT and VALUE after the children.
    if (m_class)
        m_class->Update(flags & ~YX_QUI_PASS_VALUE);
    for (size_t i = 0; i < m_children.size(); ++i)
        m_children[i]->FireInit(flags);
    if (m_class)
        m_class->Update(flags & (YX_QUI_PASS_INIT | YX_QUI_PASS_VALUE));
    // Values are set after the children have run, so a control whose entries are child items has
    // them updated by now.
    if ((flags & YX_QUI_PASS_VALUE) && m_class && IsAttrCompiled("value"))
    {
        uint32_t kind = GetValueKind();
        YX_VAL wanted(kind);
        if (RunAttr("value", true, &wanted, nullptr) && wanted.GetKind())
        {
            YX_VAL current(kind);
            // A control that shows no value (a list without a selection) is
            // not showing an empty one: an entry whose value is empty gets
            // chosen all the same.
            bool shows = GetValue(&current) == S_OK;
            // The secure mark is carried over before the wanted value is compared and handed to
            // the control.
            if (current.GetFlags() & YX_VAL_F_SECURE)
                wanted.UpdateOwnership(YX_VAL_F_SECURE, YX_VAL_F_SECURE);
            bool same = YxValCompare(&current, &wanted, 0, nullptr) == 0;
            if (!same || !shows)
            {
                HRESULT hr = SetValue(&wanted);
                // Only S_OK counts as taken. After a refusal the binding is written back only if
                // the values differed; if the control merely showed nothing, the binding already
                // holds an equal value.
                if (hr == S_OK)
                    MarkDirty(true);
                else if (!same)
                {
                    // The control could not take it: the binding gets what
                    // the control really shows.
                    YX_VAL actual(kind);
                    GetValue(&actual);
                    RunAttr("value", false, &actual, nullptr);
                }
            }
        }
    }
    // Both bits come together only in the first value pass, and the children have finished theirs
    // by then.
    if ((flags & (YX_QUI_PASS_INIT | YX_QUI_PASS_VALUE)) == (YX_QUI_PASS_INIT | YX_QUI_PASS_VALUE))
        RunAttr("onpostinit", true, nullptr, nullptr);
    if (flags & YX_QUI_PASS_VALUE)
        RunAttr("onupdate", true, nullptr, nullptr);
}

// The class sees the event first. It may consume it, which skips the scripts and the window
// update, or change the id, since it gets the address.
void CGuiItem::OnEvent(int32_t id, YX_VAL* value)
{
    CGuiTreeHost* host = GetHost();
    if (m_class && m_class->OnEvent(&id, value))
        return;
    IYxLuaScript* script = host ? host->GetScript() : nullptr;
    if (id == YX_QUI_EVENT_CLICK)
    {
        RunAttr("onclick", true, nullptr, nullptr);
        if (script)
            script->CollectGarbage();
        MarkDirty(true);
        if (host && TextIsTrue(GetDefText("track")))
            host->TrackClick(this);
    }
    else if (id == YX_QUI_EVENT_MENU)
    {
        RunAttr("onmenu", true, nullptr, nullptr);
        if (script)
            script->CollectGarbage();
    }
    else if (id == YX_QUI_EVENT_VALUE_CHANGED && m_class)
    {
        YX_VAL current(GetValueKind());
        GetValue(&current);
        // The binding is written before onchange runs, so that the handler reads the new value.
        RunAttr("value", false, &current, nullptr);
        RunAttr("onchange", true, nullptr, nullptr);
        MarkDirty(true);
        if (host && TextIsTrue(GetDefText("track")))
            host->TrackClick(this);
    }
    // Runs for any id the class did not consume, as a handler may have changed data that other
    // windows show.
    if (host)
        host->UpdateAllTops();
    if (m_class && m_class->GetEventSink())
    {
        // The sink is told the id through its script face when it has one.
        YxP<IYxDisp> sink;
        m_class->GetEventSink()->QueryInterface(__uuidof(IYxDisp), reinterpret_cast<void**>(sink.GetAddressOf()));
        (void)sink;
    }
}

void CGuiItem::FireOnEvent(IYxDisp* data)
{
    RunAttr("onevent", true, nullptr, data);
    for (size_t i = 0; i < m_children.size(); ++i)
        m_children[i]->FireOnEvent(data);
}

void CGuiItem::FireOnTimer(IYxDisp* data)
{
    if (m_class)
        m_class->OnTimer();
    RunAttr("ontimer", true, nullptr, data);
    for (size_t i = 0; i < m_children.size(); ++i)
        m_children[i]->FireOnTimer(data);
}

// Asks the children before the item itself, and the first refusal ends the walk. An item's own
// onapply therefore runs only after its whole subtree has agreed.
bool CGuiItem::OnApplyTree(IYxDisp* data)
{
    for (size_t i = 0; i < m_children.size(); ++i)
        if (!m_children[i]->OnApplyTree(data))
            return false;
    // Left without a kind so that the script's own kind shows. Only a boolean can refuse: a
    // missing attribute, a failed script or a returned number 0 counts as consent.
    YX_VAL result;
    if (RunAttr("onapply", true, &result, data) && result.GetKind() == YX_VALKIND_BOOL)
        return result.GetBool(true);
    return true;
}

// Queues OnEvent on the engine loop instead of calling it at once. The value is copied because the
// caller's may be gone when the call runs.
HRESULT CGuiPostItemEvent(CGuiItem* item, int32_t id, YX_VAL* value)
{
    if (!item)
        return E_INVALIDARG;
    CGuiTreeHost* host = item->GetHost();
    YxQuellixEngineLoop* loop = host ? host->GetLoop() : nullptr;
    if (!loop)
        return YX_E_INVALID_STATE;
    std::shared_ptr<YX_VAL> copy(new (std::nothrow) YX_VAL);
    if (!copy)
        return E_OUTOFMEMORY;
    if (value)
        YxValAssign(copy.get(), value->GetKind(), value, YX_OBJOP_SET, YX_DISP_LEVEL, nullptr);
    // The queued call holds the item as a bare pointer; the captured reference to the top object
    // keeps the tree behind it until then.
    YxP<IYxQuellixTop> hold(item->GetTopObject(), true);
    // Keeps a null value apart from an empty one, since the copy exists in both cases.
    bool hasValue = value != nullptr;
    return loop->PostCall([item, id, copy, hold, hasValue]() { item->OnEvent(id, hasValue ? copy.get() : nullptr); });
}

// --- the top object -------------------------------------------------------------------

CGuiTop::CGuiTop(CGuiTreeHost* host, CGuiItem* link) : m_host(host), m_link(link), m_top(this) {}

CGuiTop::~CGuiTop() {}

HRESULT CGuiTop::Create(CGuiTreeHost* host, CGuiItem* link, CGuiTop** out)
{
    *out = new (std::nothrow) CGuiTop(host, link);
    return *out ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CGuiTop::QueryInterface(REFIID riid, void** out)
{
    if (IsEqualGUID(riid, IID_IUnknown))
    {
        *out = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CGuiTop::AddRef() { return static_cast<ULONG>(::InterlockedIncrement(&m_refs)); }

STDMETHODIMP_(ULONG) CGuiTop::Release()
{
    LONG n = ::InterlockedDecrement(&m_refs);
    if (n == 0)
    {
        // Classes hold the tree while they are referenced: the count goes
        // up again while the tree tears down, and must not come back here.
        m_refs = 0x40000000;
        delete this;
    }
    // Returns the local count, because the object may already be deleted here.
    return static_cast<ULONG>(n);
}

bool STDMETHODCALLTYPE CGuiTop::PreTranslate(MSG* msg) { return CGuiPreTranslateTop(&m_top, msg); }

// The forced pass must come before the phase is cleared: it still counts as the first one and so
// fires the INIT work. Later passes run without it.
void CGuiTop::Open()
{
    RunUpdatePass(&m_top, true);
    m_state &= ~YX_QUI_TOP_PHASE_MASK;
    m_top.SaveLoadRemembered(YX_QUI_REMEMBER_STATE);
}

void STDMETHODCALLTYPE CGuiTop::FireTimer(IYxDisp* data) { m_top.FireOnTimer(data); }

// Sets up a top with a ready class and a single definition element, without loading children.
// Unlike Load, it requests the first pass itself and then leaves the first phase.
HRESULT CGuiTop::LoadBare(const pugi::xml_node& element, CGuiItemClassBase* cls, const char* className)
{
    m_top.m_defs.assign(1, element);
    m_top.SetClass(cls);
    // The base class stores this pointer and not the text, so the name must outlive the class.
    cls->SetClassName(className);
    HRESULT hr = cls->Init();
    if (FAILED(hr))
    {
        CGuiLog(m_host, YX_LOG_ERROR, L"Item class \"%S\" init error: 0x%08X", className, static_cast<unsigned>(hr));
        return hr;
    }
    hr = m_top.CompileAttrs();
    if (FAILED(hr))
        return hr;
    m_state = (m_state & ~YX_QUI_TOP_PHASE_MASK) | YX_QUI_TOP_PHASE_FIRST;
    RunUpdatePass(&m_top, false);
    m_state &= ~YX_QUI_TOP_PHASE_MASK;
    return S_OK;
}

// During the loading phase RunUpdatePass returns at once, so no script runs on a half-built tree.
// The FIRST phase set afterwards makes the next pass an initial one.
HRESULT CGuiTop::Load(const pugi::xml_node& element)
{
    m_state = (m_state & ~YX_QUI_TOP_PHASE_MASK) | YX_QUI_TOP_PHASE_LOADING;
    HRESULT hr = m_top.Load(element);
    // An S_FALSE from Load also skips the compile and is returned to the caller.
    if (hr == S_OK)
        hr = m_top.CompileAttrs();
    m_state = (m_state & ~YX_QUI_TOP_PHASE_MASK) | YX_QUI_TOP_PHASE_FIRST;
    return hr;
}

// Repeats the item pass until no round marks the window dirty again, which lets bindings that
// depend on each other settle. Layout and the placement pass follow once, after the last round.
void CGuiTop::RunUpdatePass(CGuiItem* from, bool force)
{
    if ((m_state & YX_QUI_TOP_PHASE_MASK) == YX_QUI_TOP_PHASE_LOADING)
        return;
    if (force)
        m_state |= YX_QUI_TOP_DIRTY;
    bool allowed = true;
    if (from != &m_top && m_top.GetClass() && m_top.GetClass()->IsUpdateSuspended())
        allowed = false;
    bool first = (m_state & YX_QUI_TOP_PHASE_MASK) != 0;
    bool wasDirty = (m_state & YX_QUI_TOP_DIRTY) != 0;
    const char* eid = m_top.GetDefText("eid");
    for (uint32_t i = 0; m_state & YX_QUI_TOP_DIRTY; ++i)
    {
        // Cleared before the round, so that a mark set by a script or a control during it asks for
        // another.
        m_state &= ~YX_QUI_TOP_DIRTY;
        if (!allowed)
            continue;
        // Rounds 0 to 99 run normally. Round 100, the 101st, runs with the trace flag set, and
        // then the loop is broken off.
        if (i == 100)
        {
            CGuiLog(m_host, YX_LOG_ERROR, L"There is dependency cycle in data binding on \"%S\" window. DCPI begin...",
                    eid);
            m_state |= YX_QUI_TOP_CYCLE_TRACE;
        }
        ++m_iterations;
        m_top.FireInit(first ? (YX_QUI_PASS_INIT | YX_QUI_PASS_VISIBLE | YX_QUI_PASS_VALUE)
                             : (YX_QUI_PASS_VISIBLE | YX_QUI_PASS_VALUE));
        if (first)
        {
            first = false;
            YxP<IYxPrm> bag;
            if (SUCCEEDED(YxPrmCreate(bag.GetAddressOf())))
            {
                HRESULT hr = S_OK;
                // The first round ends with a timer event of its own, with tick 0 and span 10, so
                // ontimer scripts have run once before any real timer fires.
                if (YX_VAL* v = bag->InsertAt(YX_PRM_POS_END, "tick", &hr))
                    v->SetUInt32(0);
                if (YX_VAL* v = bag->InsertAt(YX_PRM_POS_END, "span", &hr))
                    v->SetUInt32(10);
                YxP<IYxDisp> data;
                bag->QueryInterface(__uuidof(IYxDisp), reinterpret_cast<void**>(data.GetAddressOf()));
                m_top.FireOnTimer(data.Get());
            }
            // The remembered values, loaded while update requests are
            // ignored: their value events mark the window for another pass.
            uint32_t phase = m_state & YX_QUI_TOP_PHASE_MASK;
            m_state = (m_state & ~YX_QUI_TOP_PHASE_MASK) | YX_QUI_TOP_PHASE_LOADING;
            m_top.SaveLoadRemembered(YX_QUI_REMEMBER_DATA | YX_QUI_REMEMBER_DATA_OK);
            // Only the phase bits are put back; a dirty mark set while the values were loaded
            // survives and starts the next round.
            m_state = (m_state & ~YX_QUI_TOP_PHASE_MASK) | phase;
        }
        if (i == 100)
        {
            m_state &= ~YX_QUI_TOP_CYCLE_TRACE;
            CGuiLog(m_host, YX_LOG_ERROR, L"DCPI on \"%S\" window end.", eid);
            break;
        }
    }
    // wasDirty was read before the loop because the loop clears the bit. Without a request there
    // is nothing to lay out.
    if (!wasDirty || !allowed)
        return;
    from->InvalidateLayout();
    uint32_t phase = m_state & YX_QUI_TOP_PHASE_MASK;
    // The default size is applied at most once, and only during the first phase; the flag set
    // below records it.
    if (!(m_state & YX_QUI_TOP_DEF_SIZE) && phase && m_top.ApplyDefSize())
    {
        CGuiLayoutRequest r = {&m_top, 0, 0, 0, 0, YX_QUI_REQ_DEFSIZE};
        m_top.ArrangeItem(&r, false);
        m_state |= YX_QUI_TOP_DEF_SIZE;
    }
    // Arranges again with the size the window really has, which the default-size request may just
    // have changed.
    CGuiLayoutRequest r = {&m_top, m_top.size.cx, m_top.size.cy, 0, 0, 0};
    m_top.ArrangeItem(&r, false);
    // Carries neither VISIBLE nor VALUE, so no bindings are evaluated after the layout.
    m_top.FireInit(phase ? (YX_QUI_PASS_INIT | YX_QUI_PASS_PLACEMENT) : YX_QUI_PASS_PLACEMENT);
}
