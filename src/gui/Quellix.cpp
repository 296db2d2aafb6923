/*
 * Implements the engine object: it reads layout files out of a storage, compiles their scripts,
 * makes items from their templates and sends events to the top items. Run comes before file reads
 * and item loading, because it sets the accessor behind them and starts the window part. It then
 * loads the root layout with its includes, collecting compiled chunks, and runs those chunks once
 * the loading is over. The parsed files stay in m_layouts until the destructor, since template
 * nodes and text positions point into their buffers. CloseEngine takes down the windows and the
 * script side, and serves Close, a failed Run and the destructor alike.
 */
#include "Quellix.h"

#include "EngineHost.h"
#include "ItemClasses.h"

#include "YxGenI/Prm.h"
#include "YxGenI/PropStgMgr.h"
#include "YxGenI/StmMem.h"
#include "YxGenI/SysInfo.h"
#include "YxGenI/Val.h"

#include <pugixml.hpp>

#include <new>

const CLSID CLSID_YxQuellixEngine = {0x33631EDC, 0xB014, 0x483D, {0x9B, 0x15, 0x55, 0xEE, 0xD6, 0x86, 0x19, 0x75}};

YX_DEFINE_CLASS_VER(YxQuellixEngine, CLSID_YxQuellixEngine, 0, L"Orvane Quellix Engine", IEntryPoint_YxQuellixEngine,
                    YX_QUELLIX_VERSION)

YxObjEp* YxQuellixEngineGetClassObject() { return YxQuellixEngine::YxGetClassObject(); }

namespace {

// pugixml's options for layouts: CDATA sections and escapes, attribute values
// with their whitespace converted; CR bytes stay in texts (no end-of-line
// normalisation).
const unsigned kParseOptions = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_wconv_attribute;

bool IsListBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The name without its last "\"-separated part, with the "\" kept; empty for
// a bare name.
HRESULT BaseFolderOf(const wchar_t* name, YxStrW& out)
{
    // Only "\" divides a name. For "forms\main.xml" the last one is at index 5, so 6 characters
    // are kept: "forms\".
    const wchar_t* last = wcsrchr(name, L'\\');
    if (!last)
        return out.AssignPart(L"", 0);
    return out.AssignPart(name, static_cast<UINT>(last - name + 1));
}

// A plain joining of text: base is empty or already ends with "\" (see BaseFolderOf), so no
// separator is put between the two.
HRESULT JoinPath(const YxStrW& base, const char* name, YxStrW& out)
{
    HRESULT hr = S_OK;
    out.AssignPartHr(hr, base.GetBuffer() ? base.GetBuffer() : L"", base.GetLength());
    if (SUCCEEDED(hr))
        hr = out.AssignA(name, YX_SZ, YX_STROP_ADD);
    return hr;
}

bool NodeNameIs(const pugi::xml_node& node, const char* name) { return strcmp(node.name(), name) == 0; }

// The version "%u.%u.%u.%u" of the root's info element: each number alone is
// checked; missing numbers count 0.
bool RootVersionSupported(const pugi::xml_document& doc)
{
    // Only the first info element at the top level of the document counts; without one the version
    // is unsupported.
    pugi::xml_node info;
    for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling())
        if (n.type() == pugi::node_element && NodeNameIs(n, "info"))
        {
            info = n;
            break;
        }
    if (!info)
        return false;
    // pugixml gives an empty string for a missing attribute; the parts then stay 0 and the test
    // for major version 1 refuses the file.
    const char* text = info.attribute("version").value();
    uint32_t parts[4] = {0, 0, 0, 0};
    for (uint32_t i = 0; i < 4 && *text; ++i)
    {
        if (*text < '0' || *text > '9')
            break;
        uint64_t v = 0;
        while (*text >= '0' && *text <= '9')
        {
            v = v * 10 + static_cast<uint32_t>(*text - '0');
            // Checked after each digit, so v is at most 0xFFFFFFFF before it is multiplied by 10
            // and the 64-bit value cannot wrap. "4294967296" is refused instead of turning into 0.
            if (v > 0xFFFFFFFFull)
                return false;
            ++text;
        }
        parts[i] = static_cast<uint32_t>(v);
        if (*text != '.')
            break;
        ++text;
    }
    return parts[0] == 1 && parts[1] <= 2 && parts[2] <= 8 && parts[3] <= 128;
}

}  // namespace

// --- split lists ---------------------------------------------------------------------------

HRESULT YxQuellixSplitList(const char* text, YxArrDataT<YxStrA, YxArrStrInfoA>& out)
{
    HRESULT hr = S_OK;
    const char* p = text ? text : "";
    while (*p)
    {
        // One name per line, with the blanks inside a name kept. "a.xml\r\n b c.xml " gives
        // "a.xml", then an empty piece between CR and LF that is dropped below, then "b c.xml".
        const char* end = p;
        while (*end && *end != '\r' && *end != '\n')
            ++end;
        const char* a = p;
        const char* b = end;
        while (a < b && IsListBlank(*a))
            ++a;
        while (b > a && IsListBlank(b[-1]))
            --b;
        if (b > a)
        {
            YxStrA* name = out.Add(&hr);
            // After a failure the names added so far stay in out; callers have to go by the
            // result.
            if (!name)
                return hr;
            hr = name->Assign(a, static_cast<UINT>(b - a));
            if (FAILED(hr))
                return hr;
        }
        // Steps over the single delimiter, but stays on the terminator, because one more step
        // would leave the text.
        p = *end ? end + 1 : end;
    }
    return S_OK;
}

// --- the layout file -------------------------------------------------------------------------

CQuellixLayoutFile::~CQuellixLayoutFile() { delete doc; }

// --- parts of the engine ---------------------------------------------------------------------

template <class Base>
STDMETHODIMP CQuellixEnginePart<Base>::QueryInterface(REFIID riid, void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, __uuidof(IYxDisp)))
        *out = static_cast<IYxDisp*>(this);
    else if constexpr (std::is_base_of<IYxDispNameResolver, Base>::value)
    {
        // Compiled only for a part whose base is a name resolver; for the other parts this cast
        // would not compile.
        if (IsEqualGUID(riid, __uuidof(IYxDispNameResolver)))
            *out = static_cast<IYxDispNameResolver*>(this);
    }
    if (!*out)
        return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

template <class Base>
STDMETHODIMP_(ULONG)
CQuellixEnginePart<Base>::AddRef()
{
    // The parts are members of the engine and have no count of their own: a reference to a part
    // keeps the whole engine alive. This needs m_engine, which Constr sets before anything else.
    return static_cast<IYxQuellixEngine*>(m_engine)->AddRef();
}

template <class Base>
STDMETHODIMP_(ULONG)
CQuellixEnginePart<Base>::Release()
{
    return static_cast<IYxQuellixEngine*>(m_engine)->Release();
}

// The template's bodies are in this source file, so each part type must be instantiated here for
// other sources to link with it. A new kind of part needs its own line.
template class CQuellixEnginePart<YxQuellixEngineScriptObjectsSysImpl>;
template class CQuellixEnginePart<YxQuellixEngineScriptObjectsLocaleImpl>;
template class CQuellixEnginePart<YxQuellixEngineScriptObjectsImpl>;

// The cast is unchecked: it holds only for an object that is the base part of a YxQuellixEngine.
YxQuellixEngine* YxQuellixEngineImpl::Engine() { return static_cast<YxQuellixEngine*>(this); }

// --- creation ----------------------------------------------------------------------------------

HRESULT YxQuellixEngine::Constr()
{
    m_sys.m_engine = this;
    m_locale.m_engine = this;
    m_root.m_engine = this;
    m_gui = new (std::nothrow) CGuiEngineHost(this);
    if (!m_gui)
        return E_OUTOFMEMORY;
    // The queue's references are the engine's.
    m_gui->Loop().SetOwner(static_cast<IYxQuellixEngine*>(this));
    // The packed OS version word (major and minor in bits 16-23 and 8-15);
    // scripts compare it masked with 0x00FFFF00.
    YX_OS_INFO os = {};
    if (SUCCEEDED(YxGetOsInfo(&os, YX_OSINFO_VERSION)))
        m_sys.m_osVer = os.version;
    // Done last, as GetCurrent can find the engine from here on; by now its parts have their back
    // pointers and the window host exists.
    return g_yxQuellixEngineSlot.SetValue(this);
}

YxQuellixEngine::~YxQuellixEngine()
{
    CloseEngine(false);
    if (m_gui)
    {
        // The loop must stop forwarding its references before the host goes, since the engine's
        // own count is finished by now. Without an owner AddRef and Release of the loop just
        // answer 2 and 1.
        m_gui->Loop().SetOwner(nullptr);
        m_gui->Stop();
        delete m_gui;
        m_gui = nullptr;
    }
    // The libraries go after the windows whose classes they may have made.
    FreeExtLibraries();
    // The list holds plain pointers and owns what they point to, so each file is deleted by hand
    // before the list is emptied. That ends the life of template nodes as well.
    for (uint32_t i = 0; i < m_layouts.GetCount(); ++i)
        delete *m_layouts.GetAt(i);
    m_layouts.SetCount(0);
    HRESULT hr = S_OK;
    // Cleared only while it still names this engine; if another engine has taken the slot since,
    // that one stays current.
    if (g_yxQuellixEngineSlot.GetValue(&hr) == this)
        g_yxQuellixEngineSlot.SetValue(nullptr);
}

YxQuellixEngine* YxQuellixEngine::GetCurrent()
{
    HRESULT hr = S_OK;
    // No reference is added for the caller; the pointer is good only as long as something else
    // holds the engine.
    return static_cast<YxQuellixEngine*>(g_yxQuellixEngineSlot.GetValue(&hr));
}

HRESULT YxQuellixEngineCreate(IYxQuellixEngine** out)
{
    if (!out)
        return E_POINTER;
    return YxCreateByEntryPoint<YxQuellixEngine, IEntryPoint_YxQuellixEngine>(CLSID_YxQuellixEngine, out);
}

YxQuellixEngine* YxQuellixEngineFromItf(IUnknown* itf)
{
    YxP<IYxQuellixEngine> engine;
    // Answering the interface is not enough for the cast below, since another class could
    // implement it too; the class id makes sure that the object really is a YxQuellixEngine.
    if (!itf || FAILED(engine.Query(itf)) || FAILED(YxCheckClassId(engine, &CLSID_YxQuellixEngine)))
        return nullptr;
    // The reference taken by the query ends with this return, so the result lives only as long as
    // the caller's own hold on itf.
    return static_cast<YxQuellixEngine*>(engine.Get());
}

namespace {
const YX_CLASS_ENTRY kEngineClassEntry = {&CLSID_YxQuellixEngine, &YxQuellixEngineGetClassObject};
const YX_CLASS_ENTRY* const kModuleClasses[] = {&kEngineClassEntry};
// The 1 is the number of entries in kModuleClasses and has to grow with that table.
YX_MODULE g_guiModule = {{nullptr, 0}, nullptr, kModuleClasses, 1};
}  // namespace

HRESULT YxQuellixModuleInit(HINSTANCE instance, bool init)
{
    if (init)
    {
        if (FAILED(YxModuleInit(&g_guiModule, instance, true)))
            return E_FAIL;
        return YxModuleWinInit();
    }
    // The reverse of the start: the window part ends before the module it was set up on. Its
    // result is the one returned; the module is ended even if it failed.
    HRESULT hr = YxModuleWinTerm();
    YxModuleInit(&g_guiModule, instance, false);
    return hr;
}

HRESULT YxQuellixEngine::QueryInterfaceFallback(REFIID riid, uint32_t arg, void** out)
{
    // The main-thread queue is asked for through the engine but is an object inside the host. Its
    // references come back to the engine as the loop's owner, so holding the queue keeps both.
    if (m_gui && IsEqualGUID(riid, __uuidof(IYxThrAsync)))
        return m_gui->Loop().QueryInterface(riid, out);
    return ObjImplBase::QueryInterfaceFallback(riid, arg, out);
}

// --- log -------------------------------------------------------------------------------------------

void YxQuellixEngine::Log(uint32_t level, const wchar_t* format, ...)
{
    // Tested before the formatting, so a message costs almost nothing while no log is open.
    if (!IsLogOpen())
        return;
    va_list args;
    va_start(args, format);
    YxStrW text;
    HRESULT hr = text.FormatV(format, args);
    va_end(args);
    // A message that could not be formatted is dropped without a word; logging never changes the
    // caller's result.
    if (SUCCEEDED(hr))
        m_log->Write(level, L"Ui", YxStrOrEmptyW(text.GetBuffer()));
}

// --- hosting -----------------------------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE YxQuellixEngine::SetHost(IYxLog* sink, IYxQuellixEngineCb* host)
{
    // Run hands this sink on to the script engine as it stands at that moment; a sink set later is
    // not passed on from here.
    m_log.Assign(sink);
    m_host.Assign(host);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE YxQuellixEngine::SetStateStorage(IYxPropStg* storage)
{
    // To have the remembered DPI used, set the storage before Run, which reads the DPI from it
    // once, before the window part starts.
    m_stateStg.Assign(storage);
    // The windows' remembered values and placements live there too.
    if (m_gui)
        m_gui->Remembered().SetStorage(storage);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE YxQuellixEngine::SetAppObject(IYxDisp* app)
{
    m_app.Assign(app);
    return S_OK;
}

namespace {

// The tops of the list as trees (another kind of top is left out).
std::vector<YxP<IYxQuellixTop>> TopsOf(CGuiEngineHost* gui)
{
    // The result is a copy with references of its own. Update passes and event handlers may open
    // or close windows, and neither a changed list nor a removed top can then upset the caller's
    // loop.
    return gui ? gui->Loop().GetTops() : std::vector<YxP<IYxQuellixTop>>();
}

}  // namespace

HRESULT STDMETHODCALLTYPE YxQuellixEngine::UpdateData(bool sync)
{
    std::vector<YxP<IYxQuellixTop>> tops = TopsOf(m_gui);
    // The marking is finished for the whole list before the first update pass runs. A top that is
    // not a CGuiTop is not marked, but still gets its UpdatePass in the synchronous case.
    for (auto& t : tops)
        if (CGuiTop* top = dynamic_cast<CGuiTop*>(t.Get()))
        {
            top->GetTopItem()->MarkDirty(true);
            top->State() |= YX_QUI_TOP_DIRTY;
        }
    if (sync)
    {
        for (auto& t : tops)
            t->UpdatePass(false);
        return S_OK;
    }
    // Without sync the pass is only requested from the window part and comes later. Before that
    // part is started there is nothing to ask, which counts as success.
    return m_gui && m_gui->IsStarted() ? m_gui->Win().PostUpdateRequest() : S_OK;
}

HRESULT STDMETHODCALLTYPE YxQuellixEngine::SendEvent(uint32_t id, IYxDisp* prms, IUnknown* item)
{
    // Event handlers get a single object with the two values `id` and `prms`. It is built once and
    // the same object goes to each receiver.
    YxP<IYxPrm> bag;
    YxP<IYxDisp> data;
    HRESULT hr = YxPrmCreate(bag.GetAddressOf());
    if (SUCCEEDED(hr))
    {
        if (YX_VAL* v = bag->InsertAt(YX_PRM_POS_END, "id", &hr))
            v->SetUInt32(id);
        if (YX_VAL* v = SUCCEEDED(hr) ? bag->InsertAt(YX_PRM_POS_END, "prms", &hr) : nullptr)
            v->SetDisp(prms);
    }
    if (SUCCEEDED(hr))
        hr = data.Query(bag);
    if (SUCCEEDED(hr))
    {
        if (item)
        {
            CGuiItem* target = CGuiItemOfScript(item);
            if (!target)
                hr = E_INVALIDARG;
            else
            {
                // The handler may close the window that the target belongs to; this reference
                // keeps the item tree in place until FireOnEvent has returned.
                YxP<IYxQuellixTop> hold(target->GetTopObject(), true);
                target->FireOnEvent(data);
            }
        }
        else
        {
            // Sent to the tops that exist now: one that a handler opens meanwhile does not get
            // this event.
            std::vector<YxP<IYxQuellixTop>> tops = TopsOf(m_gui);
            for (auto& t : tops)
                if (CGuiTop* top = dynamic_cast<CGuiTop*>(t.Get()))
                    top->GetTopItem()->FireOnEvent(data);
        }
    }
    // Runs after a failure too. The result returned below tells whether the event could be built
    // and its target found, not what the handlers made of it.
    if (m_script)
        m_script->CollectGarbage();
    return hr;
}

HRESULT STDMETHODCALLTYPE YxQuellixEngine::RunModal(IUnknown* item)
{
    CGuiItem* top = item ? CGuiItemOfScript(item) : nullptr;
    // A null item, an object that is no item and an item whose class lacks the modal window
    // implementation are refused alike, before any loop is entered.
    if (!top || !CGuiQueryClassImpl(top, YX_QUI_IMPL_WINMODAL))
        return E_INVALIDARG;
    return CGuiRunTopModal(top);
}

HRESULT STDMETHODCALLTYPE YxQuellixEngine::GetExtWindowItem(IUnknown** out, HWND window, const wchar_t* eid)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    YxStrA eidA;
    HRESULT hr = eidA.AssignW(YxStrOrEmptyW(eid));
    if (FAILED(hr))
        return hr;
    CGuiTop* top = nullptr;
    hr = m_gui->LoadExtWindowItem(window, YxStrOrEmptyA(eidA.GetBuffer()), &top);
    if (FAILED(hr))
        return hr;
    // GetScript adds no reference, so the caller's is added here, before the top's is given up.
    // After top->Release the pointer is only compared with null.
    IYxDisp* script = top->GetTopItem()->GetScript();
    if (script)
    {
        script->AddRef();
        *out = script;
    }
    top->Release();
    return script ? S_OK : E_OUTOFMEMORY;
}

// --- storage ------------------------------------------------------------------------------------------

HRESULT YxQuellixEngine::OpenStream(const wchar_t* path, IYxSeqStm** out)
{
    *out = nullptr;
    YX_VAL value;
    HRESULT hr = OpenLeafValue(path, &value);
    if (FAILED(hr))
        return hr;
    // Only a leaf that holds a stream will do; bytes or text as the value, which ReadFile accepts,
    // are refused here.
    if (value.kind != YX_VALKIND_STM || !value.data.unk)
        return YX_E_UNSUPPORTED;
    YxP<IYxSeqStm> stm;
    hr = stm.Query(value.data.unk);
    if (FAILED(hr))
        return hr;
    *out = stm.Detach();
    return S_OK;
}

HRESULT YxQuellixEngine::OpenLeafValue(const wchar_t* path, YX_VAL* value)
{
    // The accessor is set by Run; until then reads end here.
    if (!m_accessor)
        return YX_E_INVALID_STATE;
    YxP<IYxPropStg> stg(m_accessor->GetStorage(), false);
    if (!stg)
        return YX_E_INVALID_STATE;
    YxP<IUnknown> leaf;
    // Opening takes two steps: the storage makes an unbound leaf object, then the accessor binds
    // it to the path. With the flags for existing and read, a missing file is an error and is not
    // created.
    HRESULT hr = YxStgCreateChildObj(stg, YX_STGELEM_LEAF, leaf.GetAddressOf());
    if (FAILED(hr))
        return hr;
    hr = m_accessor->Open(path, leaf, nullptr, YX_STGELEM_LEAF, YX_STGOPEN_EXISTING | YX_STGOPEN_READ, nullptr);
    if (FAILED(hr))
        return hr;
    YxP<IYxPropStgProp> prop;
    hr = prop.Query(leaf);
    if (FAILED(hr))
        return hr;
    return prop->Value(value, YX_OBJOP_GET, YX_VALLEVEL_ALL, nullptr);
}

namespace {

// Appends what a read gave, within the limit; a byte-order mark at the start
// of the file is dropped.
HRESULT AppendFileBytes(YxBsob& bytes, const BYTE* data, uint32_t n, bool* atStart)
{
    // The first call clears the flag whatever it finds, so the same three bytes further on in the
    // file are kept as data.
    if (*atStart)
    {
        *atStart = false;
        if (n >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF)
        {
            data += 3;
            n -= 3;
        }
    }
    if (!n)
        return S_OK;
    // Added in 64 bits, so that the sum cannot wrap past the limit. A dropped byte-order mark does
    // not count towards it.
    if (bytes.GetSize() + static_cast<uint64_t>(n) > YX_QUELLIX_MAX_FILE_BYTES)
        return YX_E_SIZE_LIMIT;
    // The first piece sets the contents, later ones are added behind it.
    return bytes.SetData(data, n, bytes.GetData() ? YX_STROP_ADD : YX_STROP_SET);
}

}  // namespace

namespace {

// Whether [p, p + n) lies in one committed, readable part of a loaded module's
// image.
bool InModuleImage(const BYTE* p, uint32_t n)
{
    while (n)
    {
        // VirtualQuery describes one region at a time, so a block that crosses regions takes
        // several rounds. With 100 bytes left in the region and n at 300, the first round accepts
        // 100, and the next tests the following region for the other 200.
        MEMORY_BASIC_INFORMATION mbi = {};
        if (!::VirtualQuery(p, &mbi, sizeof(mbi)) || mbi.State != MEM_COMMIT || mbi.Type != MEM_IMAGE ||
            (mbi.Protect & (PAGE_NOACCESS | PAGE_GUARD)) || !mbi.Protect)
            return false;
        const BYTE* end = static_cast<const BYTE*>(mbi.BaseAddress) + mbi.RegionSize;
        // Without progress the subtraction below would give a wrong length and the loop might not
        // end.
        if (end <= p)
            return false;
        uint32_t here = static_cast<uint32_t>(end - p) < n ? static_cast<uint32_t>(end - p) : n;
        p += here;
        n -= here;
    }
    return true;
}

}  // namespace

// The file: the head, the entries with the offsets in the file, and the
// images' bytes after them.
HRESULT YxQuellixFlattenModuleIconDir(const BYTE* dir, uint32_t size, YxBsob& out)
{
    out.Free();
    const uint32_t kEntry = 16;
    if (!dir || size < 6)
        return S_FALSE;
    const uint32_t reserved = dir[0] | (dir[1] << 8), type = dir[2] | (dir[3] << 8), count = dir[4] | (dir[5] << 8);
    // The size must fit exactly: a head of 6 bytes and 16 for each entry, so 38 for two images. An
    // ordinary icon file has its image bytes behind the table, is therefore larger, and ends here
    // with S_FALSE, which tells ReadImageFile to read it as a plain file.
    if (reserved != 0 || (type != 1 && type != 2) || !count || 6u + kEntry * count != size)
        return S_FALSE;
    // Kept in 64 bits: up to 65535 entries with 32-bit sizes cannot overflow it before the limit
    // is tested.
    uint64_t total = size;
    for (uint32_t i = 0; i < count; ++i)
    {
        const BYTE* e = dir + 6 + i * kEntry;
        const uint32_t bytes = e[8] | (e[9] << 8) | (e[10] << 16) | (static_cast<uint32_t>(e[11]) << 24);
        const uint32_t distance = e[12] | (e[13] << 8) | (e[14] << 16) | (static_cast<uint32_t>(e[15]) << 24);
        // In such a directory the last field of an entry is the distance of the image from the
        // directory's own address in memory, not an offset in a file. It is used only after
        // InModuleImage has accepted the whole block.
        const BYTE* image = reinterpret_cast<const BYTE*>(reinterpret_cast<uintptr_t>(dir) + distance);
        if (!bytes || !InModuleImage(image, bytes))
            return S_FALSE;
        total += bytes;
    }
    if (total > YX_QUELLIX_MAX_FILE_BYTES)
        return YX_E_SIZE_LIMIT;
    YxBsob file;
    HRESULT hr = file.Resize(static_cast<UINT>(total));
    if (FAILED(hr))
        return hr;
    BYTE* o = file.GetData();
    memcpy(o, dir, size);
    uint32_t at = size;
    // The table was copied as it stands, and now each distance is replaced by a file offset. For
    // two images of 100 and 50 bytes the table takes 38, the offsets become 38 and 138, and the
    // file has 188 bytes.
    for (uint32_t i = 0; i < count; ++i)
    {
        BYTE* e = o + 6 + i * kEntry;
        const uint32_t bytes = e[8] | (e[9] << 8) | (e[10] << 16) | (static_cast<uint32_t>(e[11]) << 24);
        // Read out before the loop below overwrites these four bytes with the offset.
        const uint32_t distance = e[12] | (e[13] << 8) | (e[14] << 16) | (static_cast<uint32_t>(e[15]) << 24);
        memcpy(o + at, reinterpret_cast<const BYTE*>(reinterpret_cast<uintptr_t>(dir) + distance), bytes);
        // Written byte by byte, lowest first, as the icon format wants it: 138 is stored as 8A 00
        // 00 00.
        for (int b = 0; b < 4; ++b)
            e[12 + b] = static_cast<BYTE>(at >> (8 * b));
        at += bytes;
    }
    // out is filled only here, so after a failure or S_FALSE it is empty.
    out = std::move(file);
    return S_OK;
}

HRESULT YxQuellixEngine::ReadImageFile(const wchar_t* name, YxBsob& bytes)
{
    bytes.Free();
    YX_VAL value;
    // A failure to open is not reported from here; ReadFile below opens the name again and returns
    // the error.
    if (SUCCEEDED(OpenLeafValue(name, &value)) && value.kind == YX_VALKIND_STM && value.data.unk)
    {
        YxP<IYxStmMem> mem;
        if (SUCCEEDED(mem.Query(value.data.unk)))
        {
            uint32_t size = 0;
            const BYTE* block = static_cast<const BYTE*>(mem->GetBuffer(&size));
            HRESULT hr = YxQuellixFlattenModuleIconDir(block, size, bytes);
            // S_FALSE means no icon directory, so the plain read follows. Success ends here, and
            // so does a real error such as the size limit.
            if (hr != S_FALSE)
                return hr;
        }
    }
    return ReadFile(name, bytes);
}

HRESULT YxQuellixEngine::ReadFile(const wchar_t* path, YxBsob& bytes)
{
    bytes.Free();
    YX_VAL value;
    HRESULT hr = OpenLeafValue(path, &value);
    if (FAILED(hr))
        return hr;
    bool atStart = true;
    // A storage of values (an in-memory tree) holds the file as bytes or text.
    uint32_t kind = YxValOwnedKind(value.kind);
    if (kind == YX_VALKIND_BYTES || kind == YX_VALKIND_STRA)
    {
        YxBinPiece piece = {nullptr, 0};
        if (kind == YX_VALKIND_BYTES)
            hr = YxValGetBinPiece(&piece, value.kind, &value);
        else
        {
            // The piece points into value, which lives until the function returns, so the bytes
            // are copied out in time.
            YxStrPieceA text = value.GetStrPieceA();
            piece.text = text.m_p;
            piece.len = text.GetLength();
        }
        if (FAILED(hr))
            return hr;
        return AppendFileBytes(bytes, static_cast<const BYTE*>(piece.text), YxStrPieceLenOf(piece.len), &atStart);
    }
    if (value.kind != YX_VALKIND_STM || !value.data.unk)
        return YX_E_UNSUPPORTED;
    YxP<IYxSeqStm> stm;
    hr = stm.Query(value.data.unk);
    if (FAILED(hr))
        return hr;
    stm->Rewind();
    ULONGLONG size = stm->GetSize();
    // The 3 leaves room for a byte-order mark, which is dropped later. The exact limit is kept by
    // AppendFileBytes.
    if (size != YX_STM_SIZE_UNKNOWN && size > YX_QUELLIX_MAX_FILE_BYTES + 3ull)
        return YX_E_SIZE_LIMIT;
    // Read in steps, so that a stream that cannot tell its size is still
    // bounded by the limit.
    BYTE buffer[4096];
    for (;;)
    {
        ULONG n = 0;
        hr = stm->Read(buffer, sizeof(buffer), &n);
        // bytes then holds the part read so far, so callers must not use it after a failure.
        if (FAILED(hr))
            return hr;
        if (!n)
            break;
        hr = AppendFileBytes(bytes, buffer, n, &atStart);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

// --- run -------------------------------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE YxQuellixEngine::Run(IYxPropStg* storage, const wchar_t* rootName, IUnknown* scriptEngine)
{
    if (!storage || !rootName)
        return E_INVALIDARG;
    HRESULT hr = S_OK;
    // The storage is any object of the storage tree: an accessor is used as
    // it is (a localising one picks the language variants of the files);
    // a plain storage is opened through an accessor of its own.
    IUnknown* given = static_cast<IUnknown*>(storage);
    m_storage.Assign(given);
    // The query is the test for an accessor; only when it fails is the object tried as a plain
    // storage. An object that is neither makes Run fail.
    if (FAILED(m_accessor.Query(given)))
    {
        YxP<IYxPropStg> stg;
        hr = stg.Query(given);
        if (SUCCEEDED(hr))
            hr = YxPropStgAccessorCreate(stg, m_accessor.GetAddressOf());
    }

    // The remembered DPI for the window part (0: the system's).
    if (SUCCEEDED(hr) && m_stateStg)
    {
        YxP<IUnknown> leaf;
        YxP<IYxPropStgProp> prop;
        YX_VAL dpi(YX_VALKIND_U32);
        // The remembered DPI is optional: whichever of these steps fails, m_dpi keeps its value
        // and Run goes on.
        if (SUCCEEDED(YxStgCreateChildObj(m_stateStg, YX_STGELEM_LEAF, leaf.GetAddressOf())) &&
            SUCCEEDED(m_stateStg->OpenElement(L"DPI", YX_STGELEM_LEAF, leaf, nullptr,
                                              YX_STGOPEN_EXISTING | YX_STGOPEN_READ)) &&
            SUCCEEDED(prop.Query(leaf)) && SUCCEEDED(prop->Value(&dpi, YX_OBJOP_GET, YX_VALLEVEL_ALL, nullptr)))
            m_dpi = dpi.GetUInt32(0);
    }
    // The window part: the hidden window and timer, the remembered DPI.
    if (SUCCEEDED(hr) && !m_gui->IsStarted())
        hr = m_gui->Start(m_dpi);

    // The storage object must answer the language interface as well; Run fails here if it does
    // not.
    if (SUCCEEDED(hr))
        hr = m_language.Query(given);
    // Changes the locale of the calling thread itself, not only of the engine.
    if (SUCCEEDED(hr))
        ::SetThreadLocale(MAKELCID(static_cast<LANGID>(m_language->GetLanguage()), SORT_DEFAULT));
    if (SUCCEEDED(hr))
        hr = m_locale.Init();
    // The script engine is optional, but without one a layout that contains script code is refused
    // in CompileScripts.
    if (SUCCEEDED(hr) && scriptEngine)
    {
        hr = m_script.Query(scriptEngine);
        if (SUCCEEDED(hr))
        {
            // Set before Init, so that the log is in place while the script engine starts up.
            m_script->SetLog(m_log);
            hr = m_script->Init(static_cast<IYxDisp*>(&m_root));
        }
    }
    if (SUCCEEDED(hr))
        hr = LoadLayoutFile(rootName, 0);
    // No chunk runs before the root file and its includes are loaded, so a script can use
    // templates from any of them.
    if (SUCCEEDED(hr))
        hr = RunChunks();
    if (FAILED(hr))
    {
        // A failed Run takes down the windows and the script side again. It does so without the
        // check for outside links, as the caller may well still hold the script engine it passed
        // in.
        CloseEngine(false);
        return hr;
    }
    return S_OK;
}

HRESULT YxQuellixEngine::RunChunks()
{
    for (uint32_t i = 0; i < m_chunks.GetCount(); ++i)
    {
        // A reference of its own: the script may close the engine, which empties m_chunks during
        // the run. For the same reason the count is read again in each round and m_script is
        // tested after the run.
        YxP<IYxLuaChunk> chunk(m_chunks.GetAt(i)->chunk);
        if (!chunk)
            continue;
        YX_VAL result;
        HRESULT hr = chunk->Run(YX_OBJOP_GET, &result, nullptr);
        if (m_script)
            m_script->CollectGarbage();
        if (FAILED(hr))
            return hr;
        // A chunk can stop the start by what it returns. `false` becomes E_FAIL, and an integer is
        // taken as a result code: 2147500037 is 0x80004005 and stops Run with that code, while 0
        // or 1 lets it go on. Other kinds of value count as success.
        HRESULT verdict = S_OK;
        if (result.kind == YX_VALKIND_BOOL)
            verdict = result.data.bv ? S_OK : E_FAIL;
        else if (YxValIsIntKind(result.kind))
        {
            YX_VAL asU32(YX_VALKIND_U32);
            if (SUCCEEDED(YxValAssign(&asU32, YX_VALKIND_U32, &result, YX_OBJOP_SET, YX_VALLEVEL_ALL, nullptr)))
                verdict = static_cast<HRESULT>(asU32.data.u32);
            else
                verdict = static_cast<HRESULT>(result.data.u32);
        }
        if (FAILED(verdict))
            return verdict;
    }
    return S_OK;
}

// --- layout loading -------------------------------------------------------------------------------

HRESULT YxQuellixEngine::LoadLayoutFile(const wchar_t* name, uint32_t depth)
{
    for (uint32_t i = 0; i < m_layouts.GetCount(); ++i)
    {
        CQuellixLayoutFile* have = *m_layouts.GetAt(i);
        // Files are told apart by the name as joined from folder and include text, so the same
        // file reached through two spellings is loaded twice.
        if (have->name.Compare(name) != 0)
            continue;
        // A file still loading its includes is being included by one of them.
        if (have->loading)
        {
            Log(YX_QUI_ERROR, L"Layout file \"%s\" includes itself", name);
            return YX_E_QUI_INCLUDE_CYCLE;
        }
        Log(YX_QUI_WARNING, L"Layout file \"%s\" is already included", name);
        // S_FALSE is a success, so the including file goes on; the templates and chunks are there
        // from the first load.
        return S_FALSE;
    }
    // The root has depth 0 and each include adds 1. Tested before the file is read, this bounds
    // the recursion through LoadLayoutSections.
    if (depth >= YX_QUELLIX_MAX_INCLUDE_DEPTH)
    {
        Log(YX_QUI_ERROR, L"Layout file \"%s\": includes nest too deep", name);
        return YX_E_SIZE_LIMIT;
    }

    YxBsob bytes;
    HRESULT hr = ReadFile(name, bytes);
    if (FAILED(hr))
    {
        Log(YX_QUI_ERROR, L"Layout file \"%s\" load error: 0x%08X", name, static_cast<unsigned>(hr));
        return hr;
    }
    CQuellixLayoutFile* file = new (std::nothrow) CQuellixLayoutFile();
    if (!file)
        return E_OUTOFMEMORY;
    // From here on the list owns the file, and the error returns below leave it there for the
    // destructor. Being listed before its includes are loaded also lets the search above notice a
    // cycle.
    CQuellixLayoutFile** slot = m_layouts.Add(&hr);
    if (!slot)
    {
        delete file;
        return hr;
    }
    *slot = file;
    hr = file->name.AssignPart(name);
    uint32_t size = bytes.GetSize();
    // The parse works on a copy that ends with a terminator.
    if (SUCCEEDED(hr))
        hr = file->bytes.Resize(size + 1);
    if (SUCCEEDED(hr))
    {
        if (size)
            memcpy(file->bytes.GetData(), bytes.GetData(), size);
        file->bytes.GetData()[size] = 0;
        // The untouched bytes are kept beside the copy that the parser writes into, because
        // PositionOf counts lines in them. bytes is not to be used after this move.
        file->original = static_cast<YxBsob&&>(bytes);
        file->doc = new (std::nothrow) pugi::xml_document();
        if (!file->doc)
            hr = E_OUTOFMEMORY;
    }
    if (FAILED(hr))
        return hr;

    // Parsed in place: names and values of the document are pointers into file->bytes. That buffer
    // must not be resized or freed while doc is in use, and FindLayoutFileOfText relies on the
    // same fact.
    pugi::xml_parse_result parsed =
        file->doc->load_buffer_inplace(file->bytes.GetData(), size, kParseOptions, pugi::encoding_utf8);
    // A document with a syntax error would lose the items after it without a
    // word: the file is refused, with the place in the log.
    if (parsed.status != pugi::status_ok)
    {
        uint32_t line = 0, column = 0;
        // The offset is brought into the range 0 to size before a pointer is made from it.
        uint32_t offset = parsed.offset < 0 ? 0u : static_cast<uint32_t>(parsed.offset);
        if (offset > size)
            offset = size;
        PositionOf(file, reinterpret_cast<const char*>(file->bytes.GetData()) + offset, &line, &column);
        Log(YX_QUI_ERROR, L"Layout file \"%s\" is not valid XML at line %u, column %u: %S", name, line, column,
            parsed.description());
        // What the parser built before the error is not used either.
        file->doc->reset();
        return YX_E_QUI_NO_DOCUMENT;
    }
    if (!file->doc->first_child())
        return YX_E_QUI_NO_DOCUMENT;

    // The count is 1 only for the first file loaded, the root. Included files are in the list
    // behind it and need no info element.
    if (m_layouts.GetCount() == 1 && !RootVersionSupported(*file->doc))
    {
        Log(YX_QUI_ERROR, L"Layout file \"%s\": the version of its info is not supported", name);
        return YX_E_UNSUPPORTED;
    }
    file->loading = true;
    hr = LoadLayoutSections(file, depth);
    // Cleared on failure too; a flag left set would make a later include of this file look like a
    // cycle.
    file->loading = false;
    return hr;
}

HRESULT YxQuellixEngine::LoadLayoutSections(CQuellixLayoutFile* file, uint32_t depth)
{
    YxStrW base;
    HRESULT hr = BaseFolderOf(file->name.GetBuffer(), base);
    if (FAILED(hr))
        return hr;

    // Includes first, depth first: their chunks come before this file's.
    for (pugi::xml_node n = file->doc->first_child(); n; n = n.next_sibling())
    {
        if (n.type() != pugi::node_element || !NodeNameIs(n, "include"))
            continue;
        YxArrDataT<YxStrA, YxArrStrInfoA> names;
        // child_value gives only the first text or CDATA child, so names after a comment or a
        // nested element are not read.
        hr = YxQuellixSplitList(n.child_value(), names);
        for (uint32_t i = 0; SUCCEEDED(hr) && i < names.GetCount(); ++i)
        {
            YxStrW path;
            hr = JoinPath(base, names.GetAt(i)->GetBuffer(), path);
            if (SUCCEEDED(hr))
                hr = LoadLayoutFile(path.GetBuffer(), depth + 1);
        }
        if (FAILED(hr))
            return hr;
    }

    // The includes have been through these same steps by now. Compiling only collects the chunks
    // here; they are run at the end of Run.
    hr = DeclareExtensions(file);
    if (FAILED(hr))
        return hr;
    hr = CompileScripts(file, base);
    if (FAILED(hr))
        return hr;
    return LoadLocSections(file);
}

HRESULT YxQuellixEngine::CompileChunk(const char* code, uint32_t length, const YxStrW& name)
{
    YxP<IYxLuaChunk> chunk;
    HRESULT hr = m_script->Compile(chunk.GetAddressOf(), code, length, YxStrOrEmptyW(name.GetBuffer()), 0);
    if (FAILED(hr))
        return hr;
    // The order of these additions is the order in which RunChunks runs the chunks: those of the
    // includes first, then this file's own in document order.
    CQuellixChunk* entry = m_chunks.Add(&hr);
    if (!entry)
        return hr;
    entry->chunk = chunk;
    YxStrW* kept = m_chunkNames.Add(&hr);
    if (!kept)
        return hr;
    return kept->AssignPart(YxStrOrEmptyW(name.GetBuffer()), name.GetLength());
}

HRESULT YxQuellixEngine::CompileScripts(CQuellixLayoutFile* file, const YxStrW& base)
{
    for (pugi::xml_node n = file->doc->first_child(); n; n = n.next_sibling())
    {
        if (n.type() != pugi::node_element || !NodeNameIs(n, "script"))
            continue;
        // Code and include children are compiled in the order they stand in, each as a chunk of
        // its own; comments and other elements are passed over.
        for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
        {
            bool isInclude = c.type() == pugi::node_element && NodeNameIs(c, "include");
            bool isText = c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata;
            if (!isInclude && !isText)
                continue;
            // Tested only once there is something to compile, so a script element without text or
            // includes does no harm in an engine without scripts.
            if (!m_script)
            {
                Log(YX_QUI_ERROR, L"Layout file \"%s\" has scripts but there is no script engine",
                    file->name.GetBuffer());
                return YX_E_UNSUPPORTED;
            }
            HRESULT hr = S_OK;
            if (isInclude)
            {
                YxArrDataT<YxStrA, YxArrStrInfoA> names;
                hr = YxQuellixSplitList(c.child_value(), names);
                for (uint32_t i = 0; SUCCEEDED(hr) && i < names.GetCount(); ++i)
                {
                    YxStrW path;
                    YxBsob code;
                    hr = JoinPath(base, names.GetAt(i)->GetBuffer(), path);
                    if (SUCCEEDED(hr))
                        hr = ReadFile(path.GetBuffer(), code);
                    if (FAILED(hr))
                        Log(YX_QUI_ERROR, L"Script file \"%s\" load error: 0x%08X", YxStrOrEmptyW(path.GetBuffer()),
                            static_cast<unsigned>(hr));
                    // Code from a file is compiled under its path. An empty file may have no
                    // buffer, so it is passed as an empty text and still becomes a chunk.
                    if (SUCCEEDED(hr))
                        hr = CompileChunk(code.GetSize() ? reinterpret_cast<const char*>(code.GetData()) : "",
                                          code.GetSize(), path);
                }
            }
            else
            {
                uint32_t line = 0, column = 0;
                // Code inside a layout has no file name of its own, so the chunk is named by the
                // place where its text starts, such as "forms\main.xml(12,9)".
                PositionOf(file, c.value(), &line, &column);
                YxStrW name;
                name.FormatHr(hr, L"%s(%u,%u)", file->name.GetBuffer(), line, column);
                if (SUCCEEDED(hr))
                    hr = CompileChunk(c.value(), YX_SZ, name);
            }
            if (FAILED(hr))
                return hr;
        }
    }
    return S_OK;
}

// --- positions ---------------------------------------------------------------------------------------

const CQuellixLayoutFile* YxQuellixEngine::FindLayoutFileOfText(const char* text) const
{
    for (uint32_t i = 0; i < m_layouts.GetCount(); ++i)
    {
        const CQuellixLayoutFile* f = *m_layouts.GetAt(i);
        const char* start = reinterpret_cast<const char*>(f->bytes.GetData());
        // Works by address alone, as names and values lie inside the buffer of their file; the end
        // is included for the terminator added there. The empty string that pugixml gives for a
        // missing attribute lies in none of the buffers and yields null.
        if (start && text >= start && text <= start + f->bytes.GetSize())
            return f;
    }
    return nullptr;
}

void YxQuellixEngine::PositionOf(const CQuellixLayoutFile* file, const char* text, uint32_t* line, uint32_t* column)
{
    *line = 1;
    *column = 1;
    const char* start = reinterpret_cast<const char*>(file->bytes.GetData());
    if (!start || text < start)
        return;
    // Parsing in place leaves the start of a value where it was in the file, so the same offset is
    // valid in the original bytes.
    uint32_t offset = static_cast<uint32_t>(text - start);
    // Counted in the text as it was read: the parse has rewritten bytes
    // before this one (terminators over delimiters, shortened escapes).
    const BYTE* orig = file->original.GetData();
    uint32_t size = file->original.GetSize();
    if (offset > size)
        offset = size;
    for (uint32_t i = 0; i < offset; ++i)
    {
        BYTE b = orig[i];
        if (b == '\n')
        {
            ++*line;
            *column = 1;
        }
        else if ((b & 0xC0) != 0x80)
            ++*column;  // continuation bytes belong to the character before them
    }
}

// --- templates ----------------------------------------------------------------------------------------

bool YxQuellixEngine::FindItemTemplate(const char* eid, pugi::xml_node* out) const
{
    // The first match in the order of the list wins. A file is listed before its includes, so a
    // template in the root hides one with the same eid in an included file.
    for (uint32_t i = 0; i < m_layouts.GetCount(); ++i)
    {
        const CQuellixLayoutFile* f = *m_layouts.GetAt(i);
        if (!f->doc)
            continue;
        for (pugi::xml_node items = f->doc->first_child(); items; items = items.next_sibling())
        {
            if (items.type() != pugi::node_element || !NodeNameIs(items, "items"))
                continue;
            for (pugi::xml_node t = items.first_child(); t; t = t.next_sibling())
                if (t.type() == pugi::node_element && strcmp(t.attribute("eid").value(), eid) == 0)
                {
                    *out = t;
                    return true;
                }
        }
    }
    return false;
}

HRESULT STDMETHODCALLTYPE YxQuellixEngine::LoadItem(IUnknown** out, const wchar_t* eid, IUnknown* parent,
                                                    YX_VAL* context)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    YxStrA eidA;
    HRESULT hr = eidA.AssignW(YxStrOrEmptyW(eid));
    if (FAILED(hr))
        return hr;
    pugi::xml_node node;
    // Only tells whether the template exists, so that a wrong name gets its own message and code;
    // the host is given the eid, not this node.
    if (!FindItemTemplate(YxStrOrEmptyA(eidA.GetBuffer()), &node))
    {
        Log(YX_QUI_ERROR, L"Item \"%s\" not found", YxStrOrEmptyW(eid));
        return YX_E_NOT_FOUND;
    }
    if (!m_gui->IsStarted())
    {
        hr = YX_E_INVALID_STATE;
        Log(YX_QUI_ERROR, L"Item \"%s\" load error: 0x%08X", YxStrOrEmptyW(eid), static_cast<unsigned>(hr));
        return hr;
    }
    // The context's script object becomes the item's data.
    IYxDisp* data = (context && context->GetKind() == YX_VALKIND_DISP) ? context->GetDisp() : nullptr;
    CGuiTop* top = nullptr;
    hr = m_gui->LoadItem(eidA.GetBuffer(), CGuiItemOfScript(parent), &top, data);
    if (FAILED(hr))
        return hr;
    // The same hand-over as in GetExtWindowItem: the caller leaves with a reference to the script
    // object, and the one to the top is given back.
    IYxDisp* script = top->GetTopItem()->GetScript();
    if (script)
    {
        script->AddRef();
        *out = script;
    }
    top->Release();
    return script ? S_OK : E_OUTOFMEMORY;
}

HRESULT STDMETHODCALLTYPE YxQuellixEngine::GetItemsList(YX_VAL* out)
{
    if (!out)
        return E_POINTER;
    YxP<IYxArr> list;
    HRESULT hr = YxValCreateArr(YX_VALKIND_DISP, list.GetAddressOf());
    for (uint32_t i = 0; SUCCEEDED(hr) && i < m_layouts.GetCount(); ++i)
    {
        const CQuellixLayoutFile* f = *m_layouts.GetAt(i);
        for (pugi::xml_node items = f->doc ? f->doc->first_child() : pugi::xml_node(); SUCCEEDED(hr) && items;
             items = items.next_sibling())
        {
            if (items.type() != pugi::node_element || !NodeNameIs(items, "items"))
                continue;
            for (pugi::xml_node t = items.first_child(); SUCCEEDED(hr) && t; t = t.next_sibling())
            {
                const char* eid = t.attribute("eid").value();
                // A template without an eid cannot be asked for by name and is left out. Two
                // templates with the same eid are both listed, though FindItemTemplate finds only
                // the first.
                if (t.type() != pugi::node_element || !*eid)
                    continue;
                // The class is the template's own, else its base template's
                // (followed while the bases name templates, never in a circle).
                const char* cls = t.attribute("class").value();
                pugi::xml_node at = t;
                // If "ok" has no class but the base "button", and "button" has the class "Button",
                // one hop gives "Button". Bases that name each other in a circle end after 32 hops
                // with an empty class.
                for (uint32_t hops = 0; !*cls && hops < 32; ++hops)
                {
                    const char* baseEid = at.attribute("base").value();
                    pugi::xml_node baseNode;
                    if (!*baseEid || !FindItemTemplate(baseEid, &baseNode))
                        break;
                    at = baseNode;
                    cls = at.attribute("class").value();
                }
                YxP<IYxPrm> bag;
                hr = YxPrmCreate(bag.GetAddressOf());
                HRESULT r = S_OK;
                YX_VAL* idVal = SUCCEEDED(hr) ? bag->InsertAt(YX_PRM_POS_END, "id", &r) : nullptr;
                if (idVal)
                    r = idVal->SetStrPieceA(YxStrPieceA(eid, YX_SZ));
                YX_VAL* clsVal = SUCCEEDED(r) && idVal ? bag->InsertAt(YX_PRM_POS_END, "class", &r) : nullptr;
                if (clsVal)
                    r = clsVal->SetStrPieceA(YxStrPieceA(cls, YX_SZ));
                // r gathers the results of filling the bag; hr keeps the failure if the bag could
                // not even be made.
                if (SUCCEEDED(hr))
                    hr = r;
                YxP<IYxDisp> disp;
                if (SUCCEEDED(hr))
                    hr = disp.Query(bag);
                uint32_t count = list->GetCount();
                // The array grows by an empty element first, and the bag is then written into it.
                if (SUCCEEDED(hr))
                    hr = list->InsertAt(count);
                if (SUCCEEDED(hr))
                {
                    YX_VAL item;
                    item.SetDisp(disp);
                    hr = list->ElemValue(count, &item, YX_OBJOP_SET | YX_VALOP_SHARE, YX_VALLEVEL_ALL, nullptr);
                }
            }
        }
    }
    if (FAILED(hr))
        return hr;
    // The caller's value is replaced only once the whole list is built; after a failure it is as
    // it was.
    out->Reset();
    return out->SetArr(list);
}

// --- close ----------------------------------------------------------------------------------------------

pugi::xml_node YxQuellixEngine::GetLayoutRoot(uint32_t index)
{
    // An index out of range gives an empty node, which pugixml lets callers walk like one without
    // children, so a loop over it just ends.
    const CQuellixLayoutFile* f = index < GetLayoutFileCount() ? GetLayoutFile(index) : nullptr;
    return (f && f->doc) ? pugi::xml_node(*f->doc) : pugi::xml_node();
}

void YxQuellixEngine::CloseEngine(bool checkLinks)
{
    // Queued messages run, then the top items go (their scripts are the
    // script engine's).
    if (m_gui)
        m_gui->CloseTops();
    m_images.Clear();
    // The chunks belong to the script engine and must be let go before it closes; held longer,
    // they could keep it from going away.
    m_chunks.SetCount(0);
    // A repeated close ends here, as the first one has detached m_script. That is why the
    // destructor can call this after Close.
    if (!m_script)
        return;
    m_script->CollectGarbage();
    m_script->Close();
    // The log is taken away only after Close, so it is still there while the script engine shuts
    // down.
    m_script->SetLog(nullptr);
    // Detached to get at the count that Release returns: anything but 0 means that something
    // outside the engine still holds the script engine.
    IYxLuaScript* script = m_script.Detach();
    ULONG left = script->Release();
    if (checkLinks && left)
        YxRtAssert(YX_RTASSERT_CRITICAL, L"YxQuellixEngine: Script object has external links!");
}

HRESULT STDMETHODCALLTYPE YxQuellixEngine::Close()
{
    // With the check for links: a host has to give up its own reference to the script engine
    // before it calls this, or the assertion is raised.
    CloseEngine(true);
    return S_OK;
}
