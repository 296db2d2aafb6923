// The application base's script members: what the user-interface scripts
// call on the application object, besides the application's own members.
#include "App.h"

#include "AppMdl.h"
#include "TraceFolder.h"
#include "WorkData.h"
#include "YxGenI/Arr.h"
#include "YxGenI/DispPath.h"
#include "YxGenI/Locale.h"
#include "YxGenI/RegKey.h"
#include "YxGenI/SysInfo.h"

#include <new>
#include <utility>

namespace {

// A property's one descriptor is its value (no name): the scripts read it
// (and write AppInited) as a plain value, not as a function to call.
const YX_DISP_PARAM kBoolProp[] = {{nullptr, YX_VALKIND_BOOL, YX_DISP_PARAM_IN | YX_DISP_PARAM_OUT}};
const YX_DISP_PARAM kObjProp[] = {{nullptr, YX_VALKIND_DISP, YX_DISP_PARAM_OUT}};
// Where a result is described it comes first, so the handlers write values[0] and find their
// arguments from values[1] on.
const YX_DISP_PARAM kObjResult[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_DISP, YX_DISP_PARAM_OUT}};
const YX_DISP_PARAM kU32Result[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_U32, YX_DISP_PARAM_OUT}};
// Window handles travel as 64-bit numbers, which hold a pointer of either process width.
const YX_DISP_PARAM kHwndResult[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_U64, YX_DISP_PARAM_OUT}};
// The number returned is the operation's own HRESULT, so a script can examine a failure as a
// value.
const YX_DISP_PARAM kCollectParams[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_U32, YX_DISP_PARAM_OUT},
                                        {"FileName", YX_VALKIND_STRW, YX_DISP_PARAM_IN}};
const YX_DISP_PARAM kCreateArrParams[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_ARR, YX_DISP_PARAM_OUT},
                                          {"FobjId", YX_VALKIND_U32, YX_DISP_PARAM_IN}};
const YX_DISP_PARAM kCreateFobjParams[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_DISP, YX_DISP_PARAM_OUT},
                                           {"Id", YX_VALKIND_U32, YX_DISP_PARAM_IN}};
const YX_DISP_PARAM kInstalledParams[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_DISP, YX_DISP_PARAM_OUT},
                                          {"AppsInfo", YX_VALKIND_ARR, YX_DISP_PARAM_IN}};
const YX_DISP_PARAM kTextProp[] = {{nullptr, YX_VALKIND_STRW, YX_DISP_PARAM_OUT}};
// The result has no fixed kind: it takes the kind of the field that is found.
const YX_DISP_PARAM kRmtCfgParams[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_EMPTY, YX_DISP_PARAM_OUT},
                                       {"RmtCfg", YX_VALKIND_DISP, YX_DISP_PARAM_IN},
                                       {"FieldPath", YX_VALKIND_STRA, YX_DISP_PARAM_IN}};
const YX_DISP_PARAM kSetFocusParams[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_U64, YX_DISP_PARAM_OUT},
                                         {"Hnd", YX_VALKIND_U64, YX_DISP_PARAM_IN}};
const YX_DISP_PARAM kBytesProp[] = {{nullptr, YX_VALKIND_BYTES, YX_DISP_PARAM_OUT}};

// Properties that only answer a read.
bool IsRead(YX_VALOP op) { return YxValOpCode(op) == YX_OBJOP_GET; }

// Whether a value is of the kind a member takes: integers of any width for
// the numbers, owned or borrowed texts, any object for objects.
bool IsNumber(const YX_VAL& v) { return v.kind >= YX_VALKIND_I8 && v.kind <= YX_VALKIND_U64; }
// The number of an integer value of any width (the getters do not convert).
uint64_t NumberOf(const YX_VAL& v)
{
    // Signed kinds are sign-extended, so an I8 of -1 becomes 0xFFFFFFFFFFFFFFFF and fails the
    // callers' upper limits; widened as unsigned it would pass as 255. Callers test IsNumber
    // first, because any other kind gives 0 here.
    switch (v.kind)
    {
    case YX_VALKIND_I8: return static_cast<uint64_t>(static_cast<int64_t>(v.data.i8));
    case YX_VALKIND_U8: return v.data.u8;
    case YX_VALKIND_I16: return static_cast<uint64_t>(static_cast<int64_t>(v.data.i16));
    case YX_VALKIND_U16: return v.data.u16;
    case YX_VALKIND_I32: return static_cast<uint64_t>(static_cast<int64_t>(v.data.i32));
    case YX_VALKIND_U32: return v.data.u32;
    case YX_VALKIND_I64:
    case YX_VALKIND_U64: return v.data.u64;
    default: return 0;
    }
}

// Stores an object through its script interface and passes on the failure when it has none.
// Callers check optional members for null before coming here.
HRESULT SetObj(YX_VAL& out, IUnknown* obj)
{
    YxP<IYxDisp> disp;
    HRESULT hr = disp.Query(obj);
    if (FAILED(hr))
        return hr;
    return out.SetDisp(disp);
}

// The order decides which entry answers when a program is registered more than once: the user's
// own key comes first. All three are opened in the 64-bit view, whatever the process width, so the
// 32-bit programs' key has to be named by its Wow6432Node path.
const APP_UNINSTALL_ROOT kUninstallRoots[] = {
    {HKEY_CURRENT_USER, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall", KEY_WOW64_64KEY},
    {HKEY_LOCAL_MACHINE, L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall", KEY_WOW64_64KEY},
    {HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall", KEY_WOW64_64KEY},
};
// The pointer and the count below must change together. A replacement array is used in place, not
// copied, so it has to stay alive until the roots are restored.
const APP_UNINSTALL_ROOT* g_uninstallRoots = kUninstallRoots;
uint32_t g_uninstallRootCount = 3;

// One text member of an element object.
YxStrW MemberText(IYxDisp* obj, const char* name)
{
    // A missing member, a failed read and a value that is not text all give an empty text; callers
    // cannot tell them apart.
    YX_VAL v(0);
    YxStrW text;
    if (FAILED(YxDispInvokeByPath(obj, name, 1, &v, YX_OBJOP_GET, YX_DISP_LEVEL, nullptr)))
        return text;
    if (v.kind == YX_VALKIND_STRW || v.kind == YX_VALKIND_STRW_REF)
    {
        YxStrPieceW piece = v.GetStrPieceW();
        text.AssignPart(piece.m_p, piece.GetLength());
    }
    else if (v.kind == YX_VALKIND_STRA || v.kind == YX_VALKIND_STRA_REF)
    {
        // The piece comes with a length, while AssignA is given only a pointer, so the text first
        // goes through a copy cut to that length.
        YxStrPieceA piece = v.GetStrPieceA();
        YxStrA narrow;
        HRESULT hr = S_OK;
        narrow.AssignPartHr(hr, piece.m_p, piece.GetLength());
        if (SUCCEEDED(hr))
            text.AssignA(narrow.GetBuffer());
    }
    return text;
}

}  // namespace

// Each entry ties a script name to the _DispFunc_ method of the same name, and its descriptor
// array fixes what that method finds in values. A change to an array therefore needs the matching
// change in the method's indexes and kind checks.
YX_DISP_TABLE(CMainAppBaseImpl, 20, YX_DISP_ROOT)
YX_DISP_MEMBER_NOPARAMS(CMainAppBaseImpl, AbortCurTask)
YX_DISP_MEMBER(CMainAppBaseImpl, AppInited, kBoolProp)
YX_DISP_MEMBER(CMainAppBaseImpl, CmdLinePrms, kObjProp)
YX_DISP_MEMBER(CMainAppBaseImpl, CollectProgramWorkData, kCollectParams)
YX_DISP_MEMBER(CMainAppBaseImpl, CreateArr, kCreateArrParams)
YX_DISP_MEMBER(CMainAppBaseImpl, CreateFobj, kCreateFobjParams)
YX_DISP_MEMBER(CMainAppBaseImpl, CreatePrms, kObjResult)
YX_DISP_MEMBER(CMainAppBaseImpl, ElevCtxCreate, kObjResult)
YX_DISP_MEMBER(CMainAppBaseImpl, ExtPrms, kObjProp)
YX_DISP_MEMBER(CMainAppBaseImpl, GetFocusWnd, kHwndResult)
YX_DISP_MEMBER(CMainAppBaseImpl, GetInstalledAppInfo, kInstalledParams)
YX_DISP_MEMBER(CMainAppBaseImpl, HotKeyApplierCreate, kObjResult)
YX_DISP_MEMBER(CMainAppBaseImpl, Info, kObjProp)
YX_DISP_MEMBER_NOPARAMS(CMainAppBaseImpl, LogOffUser)
YX_DISP_MEMBER(CMainAppBaseImpl, ProgramWorkDataFolder, kTextProp)
YX_DISP_MEMBER(CMainAppBaseImpl, RedirectorDownloaderWaitForFinish, kU32Result)
YX_DISP_MEMBER(CMainAppBaseImpl, RmtCfgFld_GetLoc, kRmtCfgParams)
YX_DISP_MEMBER(CMainAppBaseImpl, SetFocusWnd, kSetFocusParams)
YX_DISP_MEMBER(CMainAppBaseImpl, ZeroBin, kBytesProp)

void YxAppSetUninstallRoots(const APP_UNINSTALL_ROOT* roots, uint32_t count)
{
    g_uninstallRoots = roots ? roots : kUninstallRoots;
    // Null ignores the count passed in and restores the three built-in roots.
    g_uninstallRootCount = roots ? count : 3;
}

// Tries each element against all roots before moving to the next, so the order of the array
// outranks the order of the roots. out is emptied first and filled only with a complete bag;
// S_FALSE and failures leave it null.
HRESULT YxAppGetInstalledAppInfo(IYxArr* apps, YxP<IYxPrm>& out)
{
    out.Release();
    if (!apps || !apps->GetCount())
        return S_FALSE;
    YxRegKey roots[8];
    // Roots beyond the eighth are ignored, to stay within the array. They are opened once and
    // reused for all elements; one that cannot be opened keeps no handle and is skipped below.
    const uint32_t rootCount = g_uninstallRootCount < 8 ? g_uninstallRootCount : 8;
    for (uint32_t r = 0; r < rootCount; ++r)
        (void)roots[r].Open(YX_REG_KEY_PATH(g_uninstallRoots[r].root, g_uninstallRoots[r].path),
                            KEY_READ | g_uninstallRoots[r].extra);
    // The first element that is installed answers: a later one that is not
    // must not hide it.
    for (uint32_t i = 0; i < apps->GetCount(); ++i)
    {
        YX_VAL elem;
        if (FAILED(apps->ElemValue(i, &elem, YX_VALOP_SHARE, YX_DISP_LEVEL, nullptr)))
            continue;
        IYxDisp* obj = elem.GetDisp(nullptr);
        if (!obj)
            continue;
        YxStrW id = MemberText(obj, "Id");
        // An empty name would open the root key itself in place of a program's entry, so such an
        // element is skipped.
        if (!id.GetLength())
            continue;
        for (uint32_t r = 0; r < rootCount; ++r)
        {
            if (!roots[r].GetHandle())
                continue;
            YxRegKey sub;
            if (FAILED(sub.Open(YX_REG_KEY_PATH(roots[r].GetHandle(), id.GetBuffer()), KEY_READ)))
                continue;
            // InstallLocation is preferred; InstallDir is read only when that is missing or empty.
            YxStrW folder = sub.QueryStrW(L"InstallLocation", L"");
            if (!folder.GetLength())
                folder = sub.QueryStrW(L"InstallDir", L"");
            // An entry without a folder ends the search for this element: its other roots are not
            // tried, and the next element gets its turn.
            if (!folder.GetLength())
                break;
            YxStrW runCmd = MemberText(obj, "RunCmd");
            YxStrW joined;
            HRESULT hr = S_OK;
            joined.AssignHr(hr, folder);
            // The folder is not empty here, so the index is valid. "C:\App" and "run.exe" become
            // "C:\App\run.exe", with no second separator when the folder already ends in one.
            if (folder.GetBuffer()[folder.GetLength() - 1] != L'\\')
                joined.AssignPartHr(hr, L"\\", YX_SZ, YX_STROP_ADD);
            // An element without RunCmd still answers; its joined value is then the folder with a
            // trailing backslash.
            joined.AssignPartHr(hr, runCmd.GetBuffer() ? runCmd.GetBuffer() : L"", YX_SZ, YX_STROP_ADD);
            YxP<IYxPrm> bag;
            if (SUCCEEDED(hr))
                hr = bag.CreatePrm();
            for (const auto& m : {std::make_pair("Id", &id), std::make_pair("RunCmd", &joined)})
            {
                if (FAILED(hr))
                    break;
                YX_VAL* v = bag->InsertAt(YX_PRM_POS_BY_NAME, m.first, &hr);
                // A null slot is a failure even when hr does not say so, and then counts as out of
                // memory.
                if (!v)
                    hr = FAILED(hr) ? hr : E_OUTOFMEMORY;
                else
                {
                    YxStrW copy;
                    hr = copy.AssignPart(m.second->GetBuffer());
                    if (SUCCEEDED(hr))
                        hr = v->SetStrW(copy);
                }
            }
            if (FAILED(hr))
                return hr;
            out = static_cast<YxP<IYxPrm>&&>(bag);
            return S_OK;
        }
    }
    return S_FALSE;
}

HRESULT CMainAppBaseImpl::_DispFunc_AbortCurTask(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*)
{
    return AbortCurTask();
}

// A read gives the flag, a write must be a boolean, and other operations are not implemented. The
// result of SetAppInited is dropped, so a repeated true or a false looks like a success to the
// script.
HRESULT CMainAppBaseImpl::_DispFunc_AppInited(uint32_t, YX_VAL* values, YX_VALOP op, YX_STGCOPY_CTX*)
{
    if (IsRead(op))
        return values[0].SetBool(m_appInited);
    if (YxValOpCode(op) != YX_OBJOP_SET)
        return E_NOTIMPL;
    if (values[0].kind != YX_VALKIND_BOOL)
        return DISP_E_TYPEMISMATCH;
    (void)SetAppInited(values[0].GetBool(false));
    return S_OK;
}

HRESULT CMainAppBaseImpl::_DispFunc_CmdLinePrms(uint32_t, YX_VAL* values, YX_VALOP op, YX_STGCOPY_CTX*)
{
    if (!IsRead(op))
        return E_NOTIMPL;
    // Without a bag the read succeeds with S_FALSE and leaves the value as it was. ExtPrms and
    // Info behave the same way.
    return m_cmdLinePrms ? SetObj(values[0], m_cmdLinePrms) : S_FALSE;
}

HRESULT CMainAppBaseImpl::_DispFunc_CollectProgramWorkData(uint32_t, YX_VAL* values, YX_VALOP, YX_STGCOPY_CTX*)
{
    if (values[1].kind != YX_VALKIND_STRW && values[1].kind != YX_VALKIND_STRW_REF)
        return DISP_E_TYPEMISMATCH;
    const YxStrPieceW piece = YxValRef(&values[1]).GetStrPieceW();
    YxStrW file;
    HRESULT hr = file.AssignPart(piece.m_p, piece.GetLength());
    if (FAILED(hr))
        return hr;
    // Before an engine exists, or after it is gone, the language comes from YxAppGetUiLanguage.
    const LANGID language = static_cast<LANGID>(m_engine ? m_engine->GetLocId() : YxAppGetUiLanguage());
    hr = CollectProgramWorkDataImpl(file.GetBuffer(), language, m_version);
    // A failed collection is returned as a number and the call itself succeeds. Only a wrong
    // argument or a failed copy of the file name fails the call.
    return values[0].SetUInt32(static_cast<uint32_t>(hr));
}

// Id 0 makes an array with no record type; any other id makes one whose elements are records of
// that type, provided the type is known.
HRESULT CMainAppBaseImpl::_DispFunc_CreateArr(uint32_t, YX_VAL* values, YX_VALOP, YX_STGCOPY_CTX*)
{
    if (!IsNumber(values[1]))
        return DISP_E_TYPEMISMATCH;
    const uint64_t fobjId = NumberOf(values[1]);
    YxP<IYxArr> arr;
    HRESULT hr = S_OK;
    if (!fobjId)
        hr = YxArrCreate(0, nullptr, 0, arr.GetAddressOf());
    else
    {
        IYxFbjs* types = GetRecordTypes();
        // The limit is tested on the full 64-bit number, so the casts below cannot cut a large id
        // down to a valid one. Missing record types are reported as out of memory, an id out of
        // range as not found.
        if (!types || fobjId > 0xFFFFu)
            return types ? YX_E_NOT_FOUND : E_OUTOFMEMORY;
        YxP<IYxFmt> fmt(types->FindFmt(static_cast<uint32_t>(fobjId)), false);
        if (!fmt)
            return YX_E_NOT_FOUND;
        // The element kind is the first record kind plus the id, so id 5 gives
        // YX_VALKIND_REC_FIRST + 5; the format describes the fields of that record.
        hr = YxArrCreate(YX_VALKIND_REC_FIRST + static_cast<uint32_t>(fobjId), fmt, 0, arr.GetAddressOf());
    }
    if (FAILED(hr))
        return hr;
    return values[0].SetArr(arr);
}

HRESULT CMainAppBaseImpl::_DispFunc_CreateFobj(uint32_t, YX_VAL* values, YX_VALOP, YX_STGCOPY_CTX*)
{
    if (!IsNumber(values[1]))
        return DISP_E_TYPEMISMATCH;
    YxP<IYxFbj> rec;
    const uint64_t id = NumberOf(values[1]);
    // Without this test 0x100000001 would be cut to 1 by the cast below and create a record of
    // another type.
    if (id > 0xFFFFu)
        return YX_E_NOT_FOUND;
    HRESULT hr = CreateFobj(static_cast<uint32_t>(id), rec.GetAddressOf());
    if (FAILED(hr))
        return hr;
    return SetObj(values[0], rec);
}

// Each call makes a new, separate bag.
HRESULT CMainAppBaseImpl::_DispFunc_CreatePrms(uint32_t, YX_VAL* values, YX_VALOP, YX_STGCOPY_CTX*)
{
    YxP<IYxPrm> bag;
    HRESULT hr = bag.CreatePrm();
    if (FAILED(hr))
        return hr;
    return SetObj(values[0], bag);
}

HRESULT CMainAppBaseImpl::_DispFunc_ElevCtxCreate(uint32_t, YX_VAL* values, YX_VALOP, YX_STGCOPY_CTX*)
{
    YxP<IYxDisp> ctx;
    HRESULT hr = ElevCtxCreate(ctx.GetAddressOf());
    if (FAILED(hr))
        return hr;
    return values[0].SetDisp(ctx);
}

HRESULT CMainAppBaseImpl::_DispFunc_ExtPrms(uint32_t, YX_VAL* values, YX_VALOP op, YX_STGCOPY_CTX*)
{
    if (!IsRead(op))
        return E_NOTIMPL;
    return m_extPrms ? SetObj(values[0], m_extPrms) : S_FALSE;
}

HRESULT CMainAppBaseImpl::_DispFunc_GetFocusWnd(uint32_t, YX_VAL* values, YX_VALOP, YX_STGCOPY_CTX*)
{
    // GetFocus sees only windows of the calling thread's message queue, so the result is 0 while
    // the focus is in another thread or program.
    return values[0].SetUInt64(reinterpret_cast<uintptr_t>(::GetFocus()));
}

HRESULT CMainAppBaseImpl::_DispFunc_GetInstalledAppInfo(uint32_t, YX_VAL* values, YX_VALOP, YX_STGCOPY_CTX*)
{
    // An empty argument counts as "no programs to look for" and gives S_FALSE; anything else that
    // is not an array is a type mismatch.
    if (values[1].kind == YX_VALKIND_EMPTY)
        return S_FALSE;
    if (!(values[1].kind & YX_VALKIND_ARR))
        return DISP_E_TYPEMISMATCH;
    YxP<IYxPrm> info;
    HRESULT hr = YxAppGetInstalledAppInfo(values[1].GetArr(0), info);
    // S_FALSE has to leave here too, since info is null when nothing was found.
    if (hr != S_OK)
        return hr;
    return SetObj(values[0], info);
}

HRESULT CMainAppBaseImpl::_DispFunc_HotKeyApplierCreate(uint32_t, YX_VAL* values, YX_VALOP, YX_STGCOPY_CTX*)
{
    YxP<IYxDisp> applier;
    HRESULT hr = HotKeyApplierCreate(applier.GetAddressOf());
    if (FAILED(hr))
        return hr;
    return values[0].SetDisp(applier);
}

HRESULT CMainAppBaseImpl::_DispFunc_Info(uint32_t, YX_VAL* values, YX_VALOP op, YX_STGCOPY_CTX*)
{
    if (!IsRead(op))
        return E_NOTIMPL;
    return m_info ? SetObj(values[0], m_info) : S_FALSE;
}

HRESULT CMainAppBaseImpl::_DispFunc_LogOffUser(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*)
{
    // A log-off that could not be started gives S_FALSE, which is a success code, so the script
    // call does not fail.
    return YxExitWindows(YX_EXIT_LOGOFF, false) ? S_OK : S_FALSE;
}

HRESULT CMainAppBaseImpl::_DispFunc_ProgramWorkDataFolder(uint32_t, YX_VAL* values, YX_VALOP op, YX_STGCOPY_CTX*)
{
    if (!IsRead(op))
        return E_NOTIMPL;
    YxStrW folder;
    // The work data folder is the trace folder, so the scripts and the trace code refer to the
    // same place.
    HRESULT hr = GetTraceFolder(folder);
    if (FAILED(hr))
        return hr;
    return values[0].SetStrW(folder);
}

namespace {

// Waits on the task pool for the running update check; an abort of the task
// asks the check to stop. The next check clears the request again.
class DownloaderWaitTask final : public CMainAppBaseImpl::TaskBase
{
public:
    // The task keeps a plain pointer and does not own the update check, which has to outlive the
    // task.
    explicit DownloaderWaitTask(IAppUpdateCheck* check) : m_check(check) {}
    HRESULT DoTask() override
    {
        // Waits in steps of 100 ms, so an abort request is passed on after about that time at the
        // latest. The loop still continues until the check has really ended, repeating the request
        // at each step, and the body returns S_OK in both cases.
        while (!m_check->Wait(100))
            if (IsAbortRequested())
                m_check->Abort();
        return S_OK;
    }

private:
    IAppUpdateCheck* m_check;
};

}  // namespace

// Must be called on the main thread, like RunTask, which gets true so that the main loop keeps
// running during the wait. The task starts with one reference, which is given up here whatever
// RunTask returned.
HRESULT CMainAppBaseImpl::RedirectorDownloaderWaitForFinish()
{
    auto* task = new (std::nothrow) DownloaderWaitTask(m_services.updateCheck);
    if (!task)
        return E_OUTOFMEMORY;
    HRESULT hr = RunTask(task, true);
    task->Release();
    return hr;
}

HRESULT CMainAppBaseImpl::_DispFunc_RedirectorDownloaderWaitForFinish(uint32_t, YX_VAL* values, YX_VALOP,
                                                                      YX_STGCOPY_CTX*)
{
    // The outcome, such as YX_APP_E_BUSY while another task runs, reaches the script as a number
    // and not as a failed call.
    return values[0].SetUInt32(static_cast<uint32_t>(RedirectorDownloaderWaitForFinish()));
}

// Reads the localised field or the plain one, then fills in the site language if the text asks for
// it. out is not touched until the value is ready, so a failed lookup leaves it as it was.
HRESULT YxAppRmtCfgFieldGetLoc(IYxDisp* rmtCfg, const char* fieldPath, const char* langCode, YX_VAL* out)
{
    if (!rmtCfg)
        return E_INVALIDARG;
    if (!fieldPath || !*fieldPath || !out)
        return E_INVALIDARG;
    // A null code counts as an empty one: the localised lookup is skipped and only the plain field
    // is read.
    const char* code = langCode ? langCode : "";
    YX_VAL value;
    HRESULT hr = E_INVALIDARG;
    // The field in the language ("Links.UrlProductInfo-ru"), else the field itself.
    if (*code)
    {
        YxStrA localised;
        hr = S_OK;
        localised.AssignPartHr(hr, fieldPath, YX_SZ);
        localised.AssignPartHr(hr, "-", YX_SZ, YX_STROP_ADD);
        localised.AssignPartHr(hr, code, YX_SZ, YX_STROP_ADD);
        if (FAILED(hr))
            return hr;
        hr = YxDispInvokeByPath(rmtCfg, localised.GetBuffer(), 1, &value, YX_OBJOP_GET, YX_DISP_LEVEL, nullptr);
    }
    // Only "not found" falls back to the plain field. Another failure of the localised lookup is
    // returned, so it is not hidden behind the general value.
    if (!*code || hr == YX_E_NOT_FOUND)
    {
        // Drops whatever the first lookup may have left before the value is used again.
        value.Reset();
        hr = YxDispInvokeByPath(rmtCfg, fieldPath, 1, &value, YX_OBJOP_GET, YX_DISP_LEVEL, nullptr);
    }
    if (FAILED(hr))
        return hr;

    // "{SiteLang}" in a text becomes the site's language for the code.
    if (value.kind == YX_VALKIND_STRA || value.kind == YX_VALKIND_STRA_REF)
    {
        static const char kSiteLang[] = "{SiteLang}";
        const YxStrPieceA piece = value.GetStrPieceA();
        // The search below needs a terminated text, which a piece with a length does not promise,
        // so a copy is made.
        YxStrA text;
        HRESULT r = S_OK;
        text.AssignPartHr(r, piece.m_p ? piece.m_p : "", piece.GetLength());
        if (FAILED(r))
            return r;
        if (text.GetBuffer() && strstr(text.GetBuffer(), kSiteLang))
        {
            // Stays empty when there is no code, no entry for it, or an entry that is not narrow
            // text; the placeholder is then just removed. With "en" as the site language
            // "a/{SiteLang}/b" becomes "a/en/b", without one "a//b".
            YxStrA siteLang;
            if (*code)
            {
                YxStrA path;
                path.AssignPartHr(r, "Prms.LocaleToSiteLang.", YX_SZ);
                path.AssignPartHr(r, code, YX_SZ, YX_STROP_ADD);
                YX_VAL lang;
                if (SUCCEEDED(r) &&
                    SUCCEEDED(YxDispInvokeByPath(rmtCfg, path.GetBuffer(), 1, &lang, YX_OBJOP_GET, YX_DISP_LEVEL,
                                                 nullptr)) &&
                    (lang.kind == YX_VALKIND_STRA || lang.kind == YX_VALKIND_STRA_REF))
                {
                    const YxStrPieceA l = lang.GetStrPieceA();
                    siteLang.AssignPartHr(r, l.m_p ? l.m_p : "", l.GetLength());
                }
                if (FAILED(r))
                    return r;
            }
            // sizeof counts the terminator, so one is subtracted to get the 10 characters of the
            // placeholder.
            r = text.Replace(kSiteLang, sizeof(kSiteLang) - 1, siteLang.GetBuffer() ? siteLang.GetBuffer() : "",
                             siteLang.GetLength());
            if (FAILED(r))
                return r;
            // The new text carries the flags of the value it replaces.
            const uint32_t flags = value.flags;
            out->Reset();
            return out->SetStrA(text, flags);
        }
    }
    out->Reset();
    // value is a local and may only borrow its text. The owned kind gives out a value of its own,
    // which stays valid after the return.
    out->ResetToKind(YxValOwnedKind(value.kind));
    return YxValAssign(out, YxValOwnedKind(value.kind), &value, YX_OBJOP_SET | YX_VALOP_SHARE, YX_VALLEVEL_ALL,
                       nullptr);
}

HRESULT CMainAppBaseImpl::_DispFunc_RmtCfgFld_GetLoc(uint32_t, YX_VAL* values, YX_VALOP, YX_STGCOPY_CTX*)
{
    IYxDisp* rmtCfg = values[1].GetDisp(nullptr);
    if (!rmtCfg)
        return E_INVALIDARG;
    // Only narrow text is taken as a path, in line with the STRA kind in the descriptor.
    if (values[2].kind != YX_VALKIND_STRA && values[2].kind != YX_VALKIND_STRA_REF)
        return DISP_E_TYPEMISMATCH;
    const YxStrPieceA piece = values[2].GetStrPieceA();
    YxStrA path;
    HRESULT hr = S_OK;
    path.AssignPartHr(hr, piece.m_p ? piece.m_p : "", piece.GetLength());
    if (FAILED(hr))
        return hr;
    // Uses the engine's language when there is one, so the field matches the language of the
    // running user interface. The locale is turned into a short code such as "ru" for the suffix.
    const LCID language = m_engine ? m_engine->GetLocId() : YxAppGetUiLanguage();
    YxStrA code = YxGetLocaleLangCode(MAKELCID(static_cast<LANGID>(language), SORT_DEFAULT));
    return YxAppRmtCfgFieldGetLoc(rmtCfg, path.GetBuffer(), code.GetBuffer(), &values[0]);
}

HRESULT CMainAppBaseImpl::_DispFunc_SetFocusWnd(uint32_t, YX_VAL* values, YX_VALOP, YX_STGCOPY_CTX*)
{
    if (!IsNumber(values[1]))
        return DISP_E_TYPEMISMATCH;
    HWND target = reinterpret_cast<HWND>(static_cast<uintptr_t>(NumberOf(values[1])));
    // Zero is allowed and takes the focus away from every window. Any other number must be a live
    // window, so a stale handle gives an error and does not reach SetFocus.
    if (target && !::IsWindow(target))
        return HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE);
    // SetFocus returns the window that had the focus before, which a script can keep and pass back
    // later. It gives null when there was none and also when the call fails, so 0 covers both.
    HWND before = ::SetFocus(target);
    return values[0].SetUInt64(reinterpret_cast<uintptr_t>(before));
}

// Gives scripts a byte value of length 0. The kind is set explicitly, so they receive bytes and
// not an empty value.
HRESULT CMainAppBaseImpl::_DispFunc_ZeroBin(uint32_t, YX_VAL* values, YX_VALOP op, YX_STGCOPY_CTX*)
{
    if (!IsRead(op))
        return E_NOTIMPL;
    YxBinPiece none = {nullptr, 0};
    values[0].ResetToKind(YX_VALKIND_BYTES);
    return values[0].SetBinPiece(none);
}
