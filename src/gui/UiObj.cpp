// The script object `ui`: the engine's own members as layout scripts call them.
// Members that show windows (dialogs, message boxes, popup messages) belong to
// the window layer; until it is part of the engine they answer E_NOTIMPL or do
// nothing where the design says they always succeed.
#include "Quellix.h"

#include "EngineHost.h"
#include "Win/MsgBoxWin.h"
#include "Win/ShellDialogs.h"
#include "Win/TextFormat.h"

#include "YxGenI/DispPath.h"
#include "YxGenI/Launch.h"

#include <pugixml.hpp>
#include <shlwapi.h>

#include <string>
#include <vector>

namespace {

// Answers the calls that layout scripts make on the engine object, from dialogs and message boxes
// to fonts, images, texts and items. Handlers take arguments from v[] in the order of the
// parameter tables, convert them, and leave the main work to the engine, the shell dialogs or the
// message box. Several lookups turn "not found" into nil with success, so scripts test the value,
// while other errors travel back as codes. Members limited to GET refuse other operations before
// they do any work. Open passes its target through the checks defined ahead of it, and the shell
// receives the target they produce.
const YX_DISP_PARAM kBrowseForFileParams[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_STRW, YX_DISP_PARAM_OUT},
                                              {"ParentItem", YX_VALKIND_DISP, YX_DISP_PARAM_IN},
                                              {"Mode", YX_VALKIND_U32, YX_DISP_PARAM_IN},
                                              {"InitFilePathName", YX_VALKIND_STRW, YX_DISP_PARAM_IN},
                                              // A script's table of texts comes as an array of any
                                              // kind; its elements are read as texts.
                                              {"FileTypes", YX_VALKIND_ARR, YX_DISP_PARAM_IN},
                                              {"Title", YX_VALKIND_STRW, YX_DISP_PARAM_IN}};
const YX_DISP_PARAM kBrowseForFolderParams[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_STRW, YX_DISP_PARAM_OUT},
                                                {"ParentItem", YX_VALKIND_DISP, YX_DISP_PARAM_IN},
                                                {"Mode", YX_VALKIND_U32, YX_DISP_PARAM_IN},
                                                {"RootFolder", YX_VALKIND_STRW, YX_DISP_PARAM_IN},
                                                {"InitFolder", YX_VALKIND_STRW, YX_DISP_PARAM_IN},
                                                {"Title", YX_VALKIND_STRW, YX_DISP_PARAM_IN}};
const YX_DISP_PARAM kCopyTextParams[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_U32, YX_DISP_PARAM_OUT},
                                         {"Text", YX_VALKIND_STRW, YX_DISP_PARAM_IN}};
const YX_DISP_PARAM kGetFontParams[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_UNK, YX_DISP_PARAM_OUT},
                                        {"Id", YX_VALKIND_STRA, YX_DISP_PARAM_IN}};
const YX_DISP_PARAM kGetHresTextParams[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_STRW, YX_DISP_PARAM_OUT},
                                            {"Hres", YX_VALKIND_U32, YX_DISP_PARAM_IN}};
const YX_DISP_PARAM kGetImageParams[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_DISP, YX_DISP_PARAM_OUT},
                                         {"Id", YX_VALKIND_STRA, YX_DISP_PARAM_IN},
                                         {"Idx", YX_VALKIND_U32, YX_DISP_PARAM_IN}};
const YX_DISP_PARAM kGetSecuredParams[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_EMPTY, YX_DISP_PARAM_OUT},
                                           {"Ctx", YX_VALKIND_UNK, YX_DISP_PARAM_IN},
                                           {"Val", YX_VALKIND_EMPTY, YX_DISP_PARAM_IN},
                                           {"Level", YX_VALKIND_U32, YX_DISP_PARAM_IN}};
const YX_DISP_PARAM kGetStringParams[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_EMPTY, YX_DISP_PARAM_OUT},
                                          {"Id", YX_VALKIND_STRA, YX_DISP_PARAM_IN},
                                          {"Item", YX_VALKIND_DISP, YX_DISP_PARAM_IN},
                                          {"Data", YX_VALKIND_DISP, YX_DISP_PARAM_IN}};
const YX_DISP_PARAM kUnsecuredParams[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_STRA, YX_DISP_PARAM_OUT},
                                          {"Val", YX_VALKIND_EMPTY, YX_DISP_PARAM_IN}};
const YX_DISP_PARAM kIsFieldValidParams[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_BOOL, YX_DISP_PARAM_OUT},
                                             {"Data", YX_VALKIND_DISP, YX_DISP_PARAM_IN},
                                             {"Name", YX_VALKIND_STRA, YX_DISP_PARAM_IN}};
const YX_DISP_PARAM kIsThemedParams[] = {{nullptr, YX_VALKIND_BOOL, YX_DISP_PARAM_OUT}};
const YX_DISP_PARAM kItemsListParams[] = {{nullptr, YX_VALKIND_ARR | YX_VALKIND_DISP, YX_DISP_PARAM_OUT}};
const YX_DISP_PARAM kLoadItemParams[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_DISP, YX_DISP_PARAM_OUT},
                                         {"ExtId", YX_VALKIND_STRW, YX_DISP_PARAM_IN},
                                         {"Parent", YX_VALKIND_DISP, YX_DISP_PARAM_IN},
                                         {"Context", YX_VALKIND_EMPTY, YX_DISP_PARAM_IN}};
// The one slot works both ways: LocId reads the new id from v[0] on SET and writes the current id
// there otherwise.
const YX_DISP_PARAM kLocIdParams[] = {{nullptr, YX_VALKIND_U16, YX_DISP_PARAM_IN | YX_DISP_PARAM_OUT}};
const YX_DISP_PARAM kLocIdListParams[] = {{nullptr, YX_VALKIND_ARR | YX_VALKIND_U16, YX_DISP_PARAM_OUT}};
const YX_DISP_PARAM kMsgParams[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_U32, YX_DISP_PARAM_OUT},
                                    {"ParentItem", YX_VALKIND_DISP, YX_DISP_PARAM_IN},
                                    {"Props", YX_VALKIND_DISP, YX_DISP_PARAM_IN}};
const YX_DISP_PARAM kOpenParams[] = {{"ParentItem", YX_VALKIND_DISP, YX_DISP_PARAM_IN},
                                     {"Object", YX_VALKIND_STRW, YX_DISP_PARAM_IN},
                                     {"Params", YX_VALKIND_STRW, YX_DISP_PARAM_IN}};
const YX_DISP_PARAM kPopupMsgParams[] = {{"Item", YX_VALKIND_DISP, YX_DISP_PARAM_IN},
                                         {"Props", YX_VALKIND_DISP, YX_DISP_PARAM_IN}};
const YX_DISP_PARAM kSetSecuredParams[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_BYTES, YX_DISP_PARAM_OUT},
                                           {"Ctx", YX_VALKIND_UNK, YX_DISP_PARAM_IN},
                                           {"Val", YX_VALKIND_EMPTY, YX_DISP_PARAM_IN},
                                           {"Level", YX_VALKIND_U32, YX_DISP_PARAM_IN}};
const YX_DISP_PARAM kTraceParams[] = {{"Severity", YX_VALKIND_U32, YX_DISP_PARAM_IN},
                                      {"String", YX_VALKIND_STRW, YX_DISP_PARAM_IN}};
const YX_DISP_PARAM kUpdateDataParams[] = {{"Sync", YX_VALKIND_BOOL, YX_DISP_PARAM_IN}};
const YX_DISP_PARAM kValWithFlagsParams[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_EMPTY, YX_DISP_PARAM_OUT},
                                             {"Val", YX_VALKIND_EMPTY, YX_DISP_PARAM_IN},
                                             {"Flags", YX_VALKIND_U32, YX_DISP_PARAM_IN},
                                             {"FlagsMask", YX_VALKIND_U32, YX_DISP_PARAM_IN}};

// Read-only members and calls that answer only GET.
inline bool IsGet(YX_VALOP op) { return YxValOpCode(op) == YX_OBJOP_GET; }

// A copy of a value (objects shared).
HRESULT CopyValue(YX_VAL* dst, YX_VAL* src)
{
    // The target is emptied before the source is read, so dst and src must be different values.
    // Objects are shared, which means a change made through the copy shows in the original too.
    dst->Reset();
    dst->ResetToKind(YxValOwnedKind(src->kind));
    return YxValAssign(dst, YxValOwnedKind(src->kind), src, YX_OBJOP_SET | YX_VALOP_SHARE, YX_VALLEVEL_ALL, nullptr);
}

}  // namespace

YX_QUI_MEMBER(YxQuellixEngineImpl, BrowseForFile, kBrowseForFileParams)
YX_QUI_MEMBER(YxQuellixEngineImpl, BrowseForFolder, kBrowseForFolderParams)
YX_QUI_MEMBER_NOPARAMS(YxQuellixEngineImpl, CloseAllTopItems)
YX_QUI_MEMBER(YxQuellixEngineImpl, CopyTextToClipboard, kCopyTextParams)
YX_QUI_MEMBER(YxQuellixEngineImpl, GetFont, kGetFontParams)
YX_QUI_MEMBER(YxQuellixEngineImpl, GetHresText, kGetHresTextParams)
YX_QUI_MEMBER(YxQuellixEngineImpl, GetImage, kGetImageParams)
YX_QUI_MEMBER(YxQuellixEngineImpl, GetSecuredDataValue, kGetSecuredParams)
YX_QUI_MEMBER(YxQuellixEngineImpl, GetString, kGetStringParams)
YX_QUI_MEMBER(YxQuellixEngineImpl, GetValueAsUnsecuredString, kUnsecuredParams)
YX_QUI_MEMBER(YxQuellixEngineImpl, IsFieldValid, kIsFieldValidParams)
YX_QUI_MEMBER(YxQuellixEngineImpl, IsThemed, kIsThemedParams)
YX_QUI_MEMBER(YxQuellixEngineImpl, ItemsList, kItemsListParams)
YX_QUI_MEMBER(YxQuellixEngineImpl, LoadItem, kLoadItemParams)
YX_QUI_MEMBER(YxQuellixEngineImpl, LocId, kLocIdParams)
YX_QUI_MEMBER(YxQuellixEngineImpl, LocIdList, kLocIdListParams)
YX_QUI_MEMBER(YxQuellixEngineImpl, Msg, kMsgParams)
YX_QUI_MEMBER(YxQuellixEngineImpl, Open, kOpenParams)
YX_QUI_MEMBER(YxQuellixEngineImpl, PopupMsg, kPopupMsgParams)
YX_QUI_MEMBER(YxQuellixEngineImpl, SetSecuredDataValue, kSetSecuredParams)
YX_QUI_MEMBER(YxQuellixEngineImpl, Trace, kTraceParams)
YX_QUI_MEMBER(YxQuellixEngineImpl, UpdateData, kUpdateDataParams)
YX_QUI_MEMBER(YxQuellixEngineImpl, ValWithFlags, kValWithFlagsParams)

// --- members of the window layer ------------------------------------------------------------------

namespace {

// The window that owns a dialog of the item: its top window, else the
// nearest window outward; none without an item.
HWND DialogOwnerOf(IYxDisp* parentItem)
{
    // Walks outward until an item has a window: first through the parents, then from the top of a
    // tree through its link to the item outside it. GA_ROOT turns a child window into its top
    // window, so the dialog blocks the whole window and not a part of it.
    CGuiItem* item = parentItem ? CGuiItemOfScript(parentItem) : nullptr;
    for (CGuiItem* it = item; it;)
    {
        if (it->GetClass() && it->GetClass()->GetHwnd())
        {
            HWND hwnd = it->GetClass()->GetHwnd();
            HWND root = ::GetAncestor(hwnd, GA_ROOT);
            return root ? root : hwnd;
        }
        if (CGuiItem* parent = it->GetParent())
            it = parent;
        else
            it = it->GetTopObject() ? it->GetTopObject()->GetLink() : nullptr;
    }
    return nullptr;
}

// A text argument (UTF-16 or UTF-8) as UTF-16; other kinds give none.
HRESULT TextArg(const YX_VAL& v, YxStrW& out)
{
    // The output is emptied first, so an argument that is missing or of another kind leaves an
    // empty text and still succeeds. Callers therefore test the length, not the result code, to
    // see whether a text was given.
    out.Free();
    if (v.kind == YX_VALKIND_STRW || v.kind == YX_VALKIND_STRW_REF)
    {
        const YxStrPieceW p = v.GetStrPieceW();
        return p.m_p ? out.AssignPart(p.m_p, p.GetLength()) : S_OK;
    }
    if (v.kind == YX_VALKIND_STRA || v.kind == YX_VALKIND_STRA_REF)
    {
        const YxStrPieceA p = v.GetStrPieceA();
        // A piece is a pointer with a length, while AssignA is given just a pointer, so the bytes
        // are copied into a string of their own that ends where the piece does.
        YxStrA narrow;
        HRESULT hr = S_OK;
        narrow.AssignPartHr(hr, p.m_p ? p.m_p : "", p.GetLength());
        return SUCCEEDED(hr) ? out.AssignA(narrow.GetBuffer()) : hr;
    }
    return S_OK;
}

// The chosen path as the member's result; nothing chosen leaves nil.
HRESULT PathResult(YX_VAL& out, YxStrW& chosen)
{
    out.Reset();
    if (!chosen.GetLength())
        return S_OK;
    return out.SetStrW(chosen);
}

}  // namespace

HRESULT YxQuellixEngineImpl::_DispFunc_BrowseForFile(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*)
{
    YxStrW initFile, title;
    HRESULT hr = TextArg(v[3], initFile);
    if (SUCCEEDED(hr))
        hr = TextArg(v[5], title);
    // The file types in order ("ext" or "ext\ndescription").
    std::vector<YxStrW> types;
    std::vector<const wchar_t*> typePtrs;
    if (SUCCEEDED(hr) && (v[4].kind & YX_VALKIND_ARR))
        if (IYxArr* arr = v[4].GetArr(0))
        {
            // The elements are read one at a time and converted by TextArg. Empty texts and
            // elements that are not texts are left out: "txt", "", "log" gives two types. An
            // element that cannot be read ends the loop and fails the call before a dialog opens.
            const uint32_t count = arr->GetCount();
            for (uint32_t i = 0; i < count && SUCCEEDED(hr); ++i)
            {
                YX_VAL elem;
                hr = arr->ElemValue(i, &elem, YX_OBJOP_GET | YX_VALOP_SHARE, YX_VALLEVEL_ALL, nullptr);
                YxStrW text;
                if (SUCCEEDED(hr))
                    hr = TextArg(elem, text);
                if (SUCCEEDED(hr) && text.GetLength())
                    types.push_back(static_cast<YxStrW&&>(text));
            }
        }
    if (FAILED(hr))
        return hr;
    // The pointers are collected only once the list is complete, because a growing vector moves
    // its strings. types must then stay unchanged until the dialog returns.
    for (const YxStrW& t : types)
        typePtrs.push_back(t.GetBuffer());
    const HWND owner = DialogOwnerOf(v[1].GetDisp());
    YxStrW chosen;
    {
        CGuiModalScope modal(Engine());
        chosen = YxQuellixShellFileDialog(owner, v[2].GetUInt32(0), nullptr, initFile.GetBuffer(),
                                          typePtrs.empty() ? nullptr : typePtrs.data(),
                                          static_cast<uint32_t>(typePtrs.size()), title.GetBuffer(), nullptr, nullptr);
    }
    return PathResult(v[0], chosen);
}

HRESULT YxQuellixEngineImpl::_DispFunc_BrowseForFolder(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*)
{
    YxStrW root, init, title;
    HRESULT hr = TextArg(v[3], root);
    if (SUCCEEDED(hr))
        hr = TextArg(v[4], init);
    if (SUCCEEDED(hr))
        hr = TextArg(v[5], title);
    if (FAILED(hr))
        return hr;
    // Both folders come as paths.
    const YX_QUELLIX_FOLDER_REF rootRef = {1, 0, root.GetBuffer()};
    const YX_QUELLIX_FOLDER_REF initRef = {1, 0, init.GetBuffer()};
    const HWND owner = DialogOwnerOf(v[1].GetDisp());
    YxStrW chosen;
    {
        // The new-style folder dialog needs the thread in a single-threaded
        // apartment; one that is already in another stays as it is.
        const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        CGuiModalScope modal(Engine());
        chosen = YxQuellixShellFolderDialog(owner, title.GetBuffer(), v[2].GetUInt32(0),
                                            root.GetLength() ? &rootRef : nullptr,
                                            init.GetLength() ? &initRef : nullptr, nullptr);
        // S_OK and S_FALSE from CoInitializeEx both need a matching CoUninitialize, and SUCCEEDED
        // covers both. When the thread already has another apartment the call fails and took
        // nothing, so releasing it would end someone else's initialisation.
        if (SUCCEEDED(com))
            ::CoUninitialize();
    }
    return PathResult(v[0], chosen);
}

HRESULT YxQuellixEngineImpl::_DispFunc_CloseAllTopItems(uint32_t, YX_VAL*, YX_VALOP op, YX_STGCOPY_CTX*)
{
    // No top item exists before the item tree is part of the engine.
    return IsGet(op) ? S_OK : E_NOTIMPL;
}

HRESULT YxQuellixEngineImpl::_DispFunc_CopyTextToClipboard(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*)
{
    // The clipboard is written by the engine window; its result is the answer.
    return v[0].SetUInt32(static_cast<uint32_t>(E_NOTIMPL));
}

// The shared font of a `fonts` section's id; an unknown id fails the call.
HRESULT YxQuellixEngineImpl::_DispFunc_GetFont(uint32_t, YX_VAL* v, YX_VALOP op, YX_STGCOPY_CTX*)
{
    if (!IsGet(op))
        return E_NOTIMPL;
    YxQuellixEngine* engine = Engine();
    CGuiEngineHost* gui = engine->GetGuiHost();
    // Fonts come from the window side of the engine, so the call is refused until that side has
    // been started.
    if (!gui || !gui->IsStarted())
        return YX_E_INVALID_STATE;
    HRESULT hr = S_OK;
    YxStrA id(hr, v[1].GetStrPieceA());
    if (FAILED(hr))
        return hr;
    std::vector<pugi::xml_node> roots;
    // Gathers the documents of the layout files in load order and skips files without one. The
    // vector holds node handles, not copies, so the documents have to stay loaded during the
    // lookup.
    for (uint32_t i = 0; i < engine->GetLayoutFileCount(); ++i)
        if (const CQuellixLayoutFile* f = engine->GetLayoutFile(i))
            if (f->doc)
                roots.push_back(*f->doc);
    YxQuellixEngineWin::Font* font = nullptr;
    hr = YxQuellixGetNamedFont(gui->Win(), YxStrOrEmptyA(id.GetBuffer()), roots.data(),
                               static_cast<uint32_t>(roots.size()), &font);
    if (FAILED(hr))
        return hr;
    IUnknown* obj = nullptr;
    hr = YxQuellixCreateFontObject(font, &obj);
    // Our reference to the font is dropped before hr is tested, so it is released whether or not
    // the script object could be made.
    font->Release();
    if (FAILED(hr))
        return hr;
    v[0].ResetToKind(YX_VALKIND_UNK);
    v[0].data.unk = obj;  // the value keeps the reference
    return S_OK;
}

HRESULT YxQuellixEngineImpl::_DispFunc_GetImage(uint32_t, YX_VAL* v, YX_VALOP op, YX_STGCOPY_CTX*)
{
    if (!IsGet(op))
        return E_NOTIMPL;
    HRESULT hr = S_OK;
    YxStrA id(hr, v[1].GetStrPieceA());
    if (FAILED(hr))
        return hr;
    IYxImage* picture = nullptr;
    // A missing index counts as 0, the first picture of the group. The slot is reset after the
    // lookup and before the tests, so nil is what remains both for an unknown group and after an
    // error.
    hr = Engine()->GetImageCache().GetImage(id.GetBuffer() ? id.GetBuffer() : "", v[2].GetUInt32(0), &picture);
    v[0].Reset();
    if (hr == YX_E_NOT_FOUND)
        return S_OK;  // an unknown group is nil
    if (FAILED(hr))
        return hr;
    // The picture entries are script objects too.
    IYxDisp* disp = static_cast<YxQuellixImageGroupArrayImpl_IdxBase*>(picture);
    hr = v[0].SetDisp(disp);
    picture->Release();
    return hr;
}

HRESULT YxQuellixEngineImpl::_DispFunc_IsThemed(uint32_t, YX_VAL* v, YX_VALOP op, YX_STGCOPY_CTX*)
{
    if (!IsGet(op))
        return E_NOTIMPL;
    bool themed = false;
    HMODULE ux = ::LoadLibraryExW(L"uxtheme.dll", nullptr, 0x800 /* LOAD_LIBRARY_SEARCH_SYSTEM32 */);
    if (!ux)
        ux = ::LoadLibraryW(L"uxtheme.dll");
    if (ux)
    {
        // The two functions are looked up at run time, so a system without them reads as not
        // themed. Both must answer yes: the first speaks for the system, the second for this
        // program. They are called before the library is freed, since the pointers are void
        // afterwards.
        typedef BOOL(WINAPI * Fn)();
        Fn active = reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(ux, "IsThemeActive")));
        Fn app = reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(ux, "IsAppThemed")));
        themed = active && app && active() && app();
        ::FreeLibrary(ux);
    }
    return v[0].SetBool(themed);
}

// Needs a Props object and fails without one, unlike PopupMsg, which drops such a message. The box
// answers with a value that is turned into a number for the script, with 0 when it holds none.
HRESULT YxQuellixEngineImpl::_DispFunc_Msg(uint32_t, YX_VAL* v, YX_VALOP op, YX_STGCOPY_CTX*)
{
    if (!IsGet(op))
        return E_NOTIMPL;
    IYxDisp* props = v[2].GetDisp();
    if (!props)
        return E_INVALIDARG;
    CGuiMsgPrms request;
    HRESULT hr = request.Read(props);
    if (FAILED(hr))
        return hr;
    // The parent item's window owns the box once items have windows of their
    // own; until then the box has no owner.
    YX_VAL answer;
    hr = YxQuellixMessageBox(request, nullptr, &answer);
    if (FAILED(hr))
        return hr;
    return v[0].SetUInt32(answer.GetUInt32(0));
}

HRESULT YxQuellixEngineImpl::_DispFunc_PopupMsg(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*)
{
    // Always succeeds: a message that cannot be shown is dropped.
    IYxDisp* item = v[0].GetDisp();
    if (!item)
    {
        Engine()->Log(YX_QUI_ERROR, L"ShowBalloon: Invalid item");
        return S_OK;
    }
    CGuiMsgPrms request;
    // The result of Read is not tested, because a popup must not fail the script. If props are
    // missing, or reading them leaves no text, the empty text test below ends the call with a log
    // line.
    if (IYxDisp* props = v[1].GetDisp())
        request.Read(props);
    if (!request.text.GetLength())
    {
        Engine()->Log(YX_QUI_INFO, L"ShowBalloon: Text empty");
        return S_OK;
    }
    CGuiItem* target = CGuiItemOfScript(item);
    CGuiEngineHost* gui = Engine()->GetGuiHost();
    if (target && gui && gui->IsStarted())
        gui->ShowPopupMsg(target, request);
    else
        Engine()->Log(YX_QUI_ERROR, L"ShowBalloon: Invalid item");
    return S_OK;
}

// What the shell may open for a script: an http or https address, or an
// existing file or folder. Built-in scripts hand it addresses that come from
// the downloaded remote configuration; any other scheme (file:, mailto:,
// javascript:, a protocol handler) or a command line could start code that
// nobody asked for.
HRESULT YxQuellixCheckExplorerSelect(const wchar_t* object, const wchar_t* params, YxStrW& program)
{
    // Has three outcomes the caller must keep apart: S_OK with program filled, S_FALSE when the
    // object is not the plain name explorer or explorer.exe, and an error when it is but the
    // parameters do not fit. program is emptied first, so it holds no old path in the last two
    // cases.
    program.Free();
    const wchar_t* o = YxStrOrEmptyW(object);
    if (_wcsicmp(o, L"explorer") != 0 && _wcsicmp(o, L"explorer.exe") != 0)
        return S_FALSE;
    // "<path>" (a folder or a file to open) or /select,"<path>" (a file to show).
    const wchar_t* p = YxStrOrEmptyW(params);
    static const wchar_t kSelect[] = L"/select,";
    // Leaves out the closing zero of the array: 9 elements give a length of 8, so p moves on to
    // the opening quote.
    const size_t selectLength = sizeof(kSelect) / sizeof(kSelect[0]) - 1;
    const bool select = _wcsnicmp(p, kSelect, selectLength) == 0;
    if (select)
        p += selectLength;
    const size_t n = wcslen(p);
    // The length test matters: a single quote mark is both first and last character, and n - 2
    // would then wrap around to a huge length.
    if (n < 2 || p[0] != L'"' || p[n - 1] != L'"')
        return E_ACCESSDENIED;
    // Takes off the outer quotes: "C:\a.txt" has 10 characters and path gets 8. The form wanted
    // below is letter, colon, backslash, so relative paths, C:/a.txt and network shares are
    // refused, and so is an empty pair of quotes.
    std::wstring path(p + 1, n - 2);
    // A full local path, with no quote that could end the argument early.
    if (path.find(L'"') != std::wstring::npos || path.size() < 3 || !iswalpha(path[0]) || path[1] != L':' ||
        path[2] != L'\\')
        return E_ACCESSDENIED;
    const DWORD attrs = ::GetFileAttributesW(path.c_str());
    // With /select, the path must be a file; without it a folder is accepted as well. A path that
    // does not exist fails in both forms.
    if (attrs == INVALID_FILE_ATTRIBUTES || (select && (attrs & FILE_ATTRIBUTE_DIRECTORY)))
        return E_ACCESSDENIED;
    wchar_t windows[MAX_PATH];
    // The program is named by its full path, so the plain name is not searched for in other
    // folders. The function returns 0 on error and the needed size when the buffer is too small,
    // which is why both ends are tested.
    const UINT len = ::GetWindowsDirectoryW(windows, MAX_PATH);
    if (!len || len >= MAX_PATH)
        return E_ACCESSDENIED;
    HRESULT hr = program.AssignPart(windows);
    if (SUCCEEDED(hr))
        hr = program.AppendPathPart(L"explorer.exe");
    return FAILED(hr) ? hr : S_OK;
}

HRESULT YxQuellixCheckOpenTarget(const wchar_t* object, YxStrW& target)
{
    const wchar_t* p = YxStrOrEmptyW(object);
    uint32_t n = 0;
    // Counts the characters a URL scheme may have: a letter first, then also digits, plus, minus
    // and dot. n = 5 for "https:" and 1 for "C:\a.txt". The scan stops at the first other
    // character, and only a colon right there makes it a scheme.
    while (iswalpha(p[n]) || (n && (iswdigit(p[n]) || p[n] == L'+' || p[n] == L'-' || p[n] == L'.')))
        ++n;
    // One letter before ':' is a drive.
    if (n >= 2 && p[n] == L':')
    {
        // The length is compared along with the letters, so a longer scheme that merely begins
        // with http does not match. Upper and lower case are treated alike.
        bool web = (n == 4 && _wcsnicmp(p, L"http", 4) == 0) || (n == 5 && _wcsnicmp(p, L"https", 5) == 0);
        // The order of the tests matters: p[n + 3] is read only after "://" was matched, so the
        // text is known to reach that far. An address with nothing behind the slashes is refused.
        if (!web || wcsncmp(p + n, L"://", 3) != 0 || !p[n + 3])
            return E_ACCESSDENIED;
        return target.AssignPart(p);
    }
    if (!*p)
        return E_INVALIDARG;
    wchar_t full[MAX_PATH * 2];
    // A relative name is resolved against the current directory, and the full path is what gets
    // tested and returned, so a later change of directory does not alter the target. The result is
    // 0 on error and the needed size when 520 characters are too few; both are refused.
    DWORD len = ::GetFullPathNameW(p, MAX_PATH * 2, full, nullptr);
    if (!len || len >= MAX_PATH * 2)
        return E_ACCESSDENIED;
    // The whole text is taken as one name, so a program followed by arguments is looked up as a
    // file of that long name and normally does not exist.
    if (::GetFileAttributesW(full) == INVALID_FILE_ATTRIBUTES)
        return E_ACCESSDENIED;
    return target.AssignPart(full);
}

HRESULT YxQuellixEngineImpl::_DispFunc_Open(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*)
{
    YxStrW object(v[1].GetStrPieceW());
    YxStrW params(v[2].GetStrPieceW());
    YxStrW target;
    // The file manager on an existing file or folder ("explorer" with
    // "\"<path>\"" or "/select,\"<file>\"") is the one program a script may
    // start.
    HRESULT hr = YxQuellixCheckExplorerSelect(object.GetBuffer(), params.GetBuffer(), target);
    // Compared with S_OK and not tested with SUCCEEDED: S_FALSE is a success code too, but means
    // the object is not explorer and target is still empty. Such a call goes on to the general
    // check below.
    if (hr == S_OK)
    {
        CGuiModalScope modal(Engine());
        return YxShellOpenAsync(nullptr, target.GetBuffer(), params.GetBuffer());
    }
    hr = YxQuellixCheckOpenTarget(object.GetBuffer(), target);
    if (FAILED(hr))
    {
        Engine()->Log(YX_QUI_WARNING, L"Open of \"%s\" refused: 0x%08X", YxStrOrEmptyW(object.GetBuffer()),
                      static_cast<unsigned>(hr));
        return hr;
    }
    // The parent item's window owns the shell's dialogs once items have windows.
    CGuiModalScope modal(Engine());
    return YxShellOpenAsync(nullptr, target.GetBuffer(), params.GetLength() ? params.GetBuffer() : nullptr);
}

// --- engine members -----------------------------------------------------------------------------------

HRESULT YxQuellixEngineImpl::_DispFunc_GetHresText(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*)
{
    YxStrW text;
    // Asks for the message in the engine's current language. A code without a message, or with an
    // empty one, is written as 8 hex digits, so 0x8ABC0001 comes back as the text 0x8ABC0001 and
    // the script still has something to show.
    HRESULT hr =
        YxGetHresMessage(static_cast<HRESULT>(v[1].GetUInt32(0)), text, static_cast<LANGID>(Engine()->GetLocId()));
    if (FAILED(hr) || !text.GetLength())
        text.Format(L"0x%08X", v[1].GetUInt32(0));
    v[0].Reset();
    return v[0].SetStrW(text);
}

HRESULT YxQuellixEngineImpl::_DispFunc_GetSecuredDataValue(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*)
{
    if (YxValOwnedKind(v[2].kind) != YX_VALKIND_BYTES)
        return YX_E_UNSUPPORTED;
    YxBinPiece piece = {nullptr, 0};
    HRESULT hr = YxValGetBinPiece(&piece, v[2].kind, &v[2]);
    if (FAILED(hr))
        return hr;
    YX_VAL result;
    hr = Engine()->GetSecuredDataValue(v[1].GetObj(), static_cast<eQuellixEngine_SecureDataLevel>(v[3].GetUInt32(0)),
                                       static_cast<const BYTE*>(piece.text), YxStrPieceLenOf(piece.len), &result);
    if (FAILED(hr))
        return hr;
    v[0].Reset();
    // S_FALSE passes the FAILED test above, so it needs its own: the call worked but there is no
    // value, and the script gets nil.
    if (hr == S_FALSE)
        return S_OK;
    v[0].data = result.data;
    v[0].flags = result.flags;
    v[0].kind = result.kind;
    // The content was moved, not copied, so result is blanked by hand. Otherwise its destructor
    // would free the text or object that v[0] now holds. v[0] was reset before the move for the
    // same reason, to release what it held.
    result.data.u64 = 0;
    result.flags = 0;
    result.kind = YX_VALKIND_EMPTY;
    return S_OK;
}

HRESULT YxQuellixEngineImpl::_DispFunc_SetSecuredDataValue(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*)
{
    YxBsob bytes;
    HRESULT hr = Engine()->SetSecuredDataValue(
        v[1].GetObj(), static_cast<eQuellixEngine_SecureDataLevel>(v[3].GetUInt32(0)), &v[2], &bytes);
    if (FAILED(hr))
        return hr;
    v[0].Reset();
    v[0].ResetToKind(YX_VALKIND_BYTES);
    // An empty block still gets a valid pointer with length 0, so the result stays a block and
    // does not depend on how a null pointer is taken.
    YxBinPiece piece = {bytes.GetData() ? bytes.GetData() : reinterpret_cast<const BYTE*>(""),
                        YxStrPieceMakeLen(bytes.GetSize(), false)};
    return v[0].SetBinPiece(piece);
}

HRESULT YxQuellixEngineImpl::_DispFunc_GetString(uint32_t, YX_VAL* v, YX_VALOP op, YX_STGCOPY_CTX*)
{
    if (!IsGet(op))
        return E_NOTIMPL;
    YxStrA id(v[1].GetStrPieceA());
    YX_VAL result;
    HRESULT hr = Engine()->GetLocString(&result, YxStrOrEmptyA(id.GetBuffer()), v[2].GetDisp(), v[3].GetDisp());
    // The slot is cleared only after the engine has answered. An unknown id then leaves nil with
    // success, while another error is returned to the caller with the slot empty.
    v[0].Reset();
    if (hr == YX_E_NOT_FOUND)
        return S_OK;
    if (FAILED(hr))
        return hr;
    return CopyValue(&v[0], &result);
}

HRESULT YxQuellixEngineImpl::_DispFunc_GetValueAsUnsecuredString(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*)
{
    YX_VAL text(YX_VALKIND_STRA);
    // Converts into a separate value at the kind and data levels alone, so the flags of the source
    // are not asked for. They are also set to 0 before and after the copy, so the script receives
    // plain text without flags.
    HRESULT hr = YxValAssign(&text, YX_VALKIND_STRA, &v[1], YX_OBJOP_SET, YX_VALLEVEL_KIND | YX_VALLEVEL_DATA, nullptr);
    if (FAILED(hr))
        return hr;
    text.flags = 0;
    v[0].Reset();
    hr = CopyValue(&v[0], &text);
    v[0].flags = 0;
    return hr;
}

HRESULT YxQuellixEngineImpl::_DispFunc_IsFieldValid(uint32_t, YX_VAL* v, YX_VALOP op, YX_STGCOPY_CTX*)
{
    if (!IsGet(op))
        return E_NOTIMPL;
    YxStrA name(v[2].GetStrPieceA());
    if (!name.GetLength())
        return E_INVALIDARG;
    // Walks a dotted name one part at a time. For "style.font.size", style is looked up in Data
    // and fetched as an object, then font in that object, and finally size, which is just looked
    // up and not read. The answer is false as soon as a part is missing or an earlier part is not
    // an object. part points into name, so name must stay unchanged.
    YxP<IYxDisp> cur(v[1].GetDisp(), true);
    const char* part = name.GetBuffer();
    for (;;)
    {
        if (!cur)
            return v[0].SetBool(false);
        const char* dot = strchr(part, '.');
        YxStrA member(part, dot ? static_cast<UINT>(dot - part) : YX_SZ);
        YX_DISP_ITEM_INFO info = {};
        info.name = YxStrOrEmptyA(member.GetBuffer());
        bool has = SUCCEEDED(cur->GetItemsInfo(1, &info, YX_DISPINFO_ID_FROM_NAME)) && info.id != YX_DISPID_NOT_FOUND;
        if (!dot)
            return v[0].SetBool(has);
        if (!has)
            return v[0].SetBool(false);
        YX_VAL next(YX_VALKIND_DISP);
        // By name for members without an id of their own (a Lua table's fields).
        HRESULT hr = YxDispInvokeItem(cur, &info, 1, &next, 0xC8000000u, YX_DISP_LEVEL, nullptr);
        // Takes its own reference before next goes out of scope at the end of the round; without
        // it cur could point to an object already freed. A failed read gives null, which the test
        // at the top of the loop turns into false.
        YxP<IYxDisp> nextObj(SUCCEEDED(hr) ? next.GetDisp() : nullptr, true);
        cur = nextObj;
        part = dot + 1;
    }
}

HRESULT YxQuellixEngineImpl::_DispFunc_ItemsList(uint32_t, YX_VAL* v, YX_VALOP op, YX_STGCOPY_CTX*)
{
    if (!IsGet(op))
        return E_NOTIMPL;
    return Engine()->GetItemsList(&v[0]);
}

HRESULT YxQuellixEngineImpl::_DispFunc_LoadItem(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*)
{
    YxStrW eid(v[1].GetStrPieceW());
    YxP<IUnknown> item;
    // Context is handed over as the whole value, whatever its kind. An unknown id gives nil with
    // success, and so does a loaded item that offers no script interface; other failures are
    // returned as errors.
    HRESULT hr = Engine()->LoadItem(item.GetAddressOf(), YxStrOrEmptyW(eid.GetBuffer()), v[2].GetDisp(), &v[3]);
    v[0].Reset();
    if (hr == YX_E_NOT_FOUND)
        return S_OK;
    if (FAILED(hr))
        return hr;
    YxP<IYxDisp> disp;
    if (item && SUCCEEDED(disp.Query(item)))
        return v[0].SetDisp(disp);
    return S_OK;
}

HRESULT YxQuellixEngineImpl::_DispFunc_LocId(uint32_t, YX_VAL* v, YX_VALOP op, YX_STGCOPY_CTX*)
{
    // On SET the slot holds the script's number, which is first converted into a 16-bit value of
    // its own. If that fails, the engine's language stays as it is. Operations other than SET are
    // answered as reads.
    if (YxValOpCode(op) == YX_OBJOP_SET)
    {
        YX_VAL id(YX_VALKIND_U16);
        HRESULT hr = YxValAssign(&id, YX_VALKIND_U16, &v[0], YX_OBJOP_SET, YX_VALLEVEL_ALL, nullptr);
        if (FAILED(hr))
            return hr;
        return Engine()->SetLocId(id.data.u16);
    }
    v[0].Reset();
    v[0].ResetToKind(YX_VALKIND_U16);
    v[0].data.u16 = static_cast<uint16_t>(Engine()->GetLocId());
    v[0].flags = 0;
    return S_OK;
}

HRESULT YxQuellixEngineImpl::_DispFunc_LocIdList(uint32_t, YX_VAL* v, YX_VALOP op, YX_STGCOPY_CTX*)
{
    if (!IsGet(op))
        return E_NOTIMPL;
    return Engine()->GetLocIdList(&v[0]);
}

HRESULT YxQuellixEngineImpl::_DispFunc_Trace(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*)
{
    YxQuellixEngine* engine = Engine();
    // Tested before the text is built, so tracing with a closed log does no formatting and still
    // succeeds.
    if (!engine->IsLogOpen())
        return S_OK;
    YxStrW text(v[1].GetStrPieceW());
    // The text goes through a format of its own: its "%" are doubled first.
    if (text.GetLength())
        text.Replace(L"%", 1, L"%%", 2, YX_STRREPL_ALL);
    // A missing severity counts as information. The script's "50%" is "50%%" by now; it passes
    // through the %s below unchanged, and the log's own formatting turns it back into "50%". If
    // building the line fails, it is dropped and the script goes on.
    uint32_t level = v[0].GetUInt32(YX_QUI_INFO);
    YxStrW line;
    HRESULT hr = S_OK;
    line.FormatHr(hr, L"Script trace: %s", YxStrOrEmptyW(text.GetBuffer()));
    if (SUCCEEDED(hr))
        engine->GetLog()->Write(level, L"Ui", YxStrOrEmptyW(line.GetBuffer()));
    return S_OK;
}

HRESULT YxQuellixEngineImpl::_DispFunc_UpdateData(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*)
{
    Engine()->UpdateData(v[0].GetBool(false));
    return S_OK;
}

HRESULT YxQuellixEngineImpl::_DispFunc_ValWithFlags(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*)
{
    uint32_t flags = v[2].GetUInt32(0);
    uint32_t mask = v[3].GetUInt32(0);
    if (!mask)
        mask = YX_VAL_F_ALL;
    // Clears the bits in the mask, then adds the new flags: old 5, flags 2 and mask 4 give (5 &
    // ~4) | 2 = 3. flags is not limited by the mask, so its bits are set even outside it. A mask
    // of 0 counts as the full mask, which replaces the old flags instead of keeping them.
    uint32_t newFlags = (v[1].flags & ~mask) | flags;
    HRESULT hr = CopyValue(&v[0], &v[1]);
    if (FAILED(hr))
        return hr;
    // The null bit belongs to the value's content, never to the script's flags.
    v[0].flags = (newFlags & ~YX_VAL_F_NULL) | (v[0].flags & YX_VAL_F_NULL);
    return S_OK;
}
