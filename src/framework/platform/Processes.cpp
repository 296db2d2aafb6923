// The process snapshot, window lists, class names and the foreground
// thread's windows.
#include "YxGenI/Processes.h"

#include "YxGenI/StrOps.h"
#include "platform/PlatformErr.h"

namespace {

// The leading part of one record of SystemProcessInformation (class 5), as a
// 32-bit process receives it; the thread records that follow are not read.
struct ProcessRecord
{
    // Bytes from the start of this record to the next one; zero marks the last record.
    ULONG nextEntryOffset;
    ULONG threadCount;
    BYTE reserved[0x30];  // working set, cycle time, creation, user and kernel time
    USHORT nameLength;    // bytes
    USHORT nameMaximumLength;
    // Counted by nameLength; Load accepts it only if it points into the block that holds the
    // record.
    const wchar_t* nameBuffer;
    LONG basePriority;
    HANDLE processId;
    HANDLE parentProcessId;
};
// Checked only where pointers have 4 bytes: 4 + 4 + 0x30 gives 0x38 for nameLength, and two
// USHORTs, a pointer and a LONG bring processId to 0x44.
static_assert(sizeof(void*) != 4 || offsetof(ProcessRecord, nameLength) == 0x38, "record layout");
static_assert(sizeof(void*) != 4 || offsetof(ProcessRecord, processId) == 0x44, "record layout");

typedef LONG(WINAPI* NtQuerySystemInformationFn)(ULONG infoClass, void* buffer, ULONG size, ULONG* returned);
const ULONG kSystemProcessInformation = 5;
const LONG kStatusInfoLengthMismatch = (LONG)0xC0000004;
const UINT kFirstBlock = 0x100000;
const UINT kGrowthMargin = 0x20000;
// Far beyond any real answer; a size past it is not believed.
const UINT kLargestBlock = 0x10000000;

// Filters and result of one window enumeration. An id of (DWORD)-1 matches any process or thread;
// hr keeps the reason when the callback stops early.
struct EnumWindowsCtx
{
    YxArrDataT<HWND>* windows;
    DWORD processId;
    DWORD threadId;
    HRESULT hr;
};

BOOL CALLBACK CollectWindow(HWND window, LPARAM param)
{
    EnumWindowsCtx* ctx = reinterpret_cast<EnumWindowsCtx*>(param);
    DWORD processId = 0;
    DWORD threadId = ::GetWindowThreadProcessId(window, &processId);
    // A window must pass both filters; one that does not is skipped and the enumeration goes on.
    if ((ctx->processId != (DWORD)-1 && ctx->processId != processId) ||
        (ctx->threadId != (DWORD)-1 && ctx->threadId != threadId))
        return TRUE;
    HWND* slot = ctx->windows->Add(&ctx->hr);
    if (!slot)
        return FALSE;
    *slot = window;
    return TRUE;
}

}  // namespace

// Takes a snapshot of the processes, kept to one session unless YX_SESSION_ALL is given. The
// session argument is also an output: YX_SESSION_CURRENT is replaced by the real id. The image
// names in items point into raw, so they are usable only as long as raw is kept.
HRESULT YX_PROCESSES_INFOS::Load(DWORD& session)
{
    // The items go first, because their names point into raw.
    items.SetCount(0);
    raw.Free();
    if (session == YX_SESSION_CURRENT)
    {
        DWORD current = 0;
        if (!::ProcessIdToSessionId(::GetCurrentProcessId(), &current))
            return YxPlatLastError();
        session = current;
    }
    // This takes no reference on ntdll, which is loaded in every Win32 process, so there is
    // nothing to free.
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    NtQuerySystemInformationFn query =
        ntdll ? reinterpret_cast<NtQuerySystemInformationFn>(
                    reinterpret_cast<void (*)()>(::GetProcAddress(ntdll, "NtQuerySystemInformation")))
              : nullptr;
    if (!query)
        return E_FAIL;

    // The answer is built in a local block, so raw stays empty on every failure path.
    YxBsob block;
    HRESULT hr = block.Resize(kFirstBlock);
    if (FAILED(hr))
        return hr;
    ULONG returned = 0;
    LONG status;
    // Processes that start between two calls can make the answer grow again.
    for (int attempt = 0;; ++attempt)
    {
        returned = 0;
        status = query(kSystemProcessInformation, block.GetData(), block.GetSize(), &returned);
        // At most nine queries are made; a mismatch on the last one is negative and ends as E_FAIL
        // below.
        if (status != kStatusInfoLengthMismatch || attempt == 8)
            break;
        // The limit also keeps the addition below from overflowing a UINT.
        if (returned > kLargestBlock)
            return E_FAIL;
        UINT want = (UINT)returned + kGrowthMargin;
        // The block grows on each retry even if the reported size is no help: from 0x100000, a
        // returned 0x130000 gives 0x150000, while a returned 0 gives 0x120000.
        hr = block.Resize(want > block.GetSize() ? want : block.GetSize() + kGrowthMargin);
        if (FAILED(hr))
            return hr;
    }
    if (status < 0)
        return E_FAIL;

    // Every offset and name is checked against the block before it is used.
    const BYTE* base = block.GetData();
    // A returned size of zero, or one larger than the block, is not usable as a bound; the block's
    // own size is used instead.
    UINT size = returned && returned <= block.GetSize() ? (UINT)returned : block.GetSize();
    UINT offset = 0;
    for (;;)
    {
        // The size is tested first, because the unsigned subtraction would wrap for a block
        // smaller than one record.
        if (size < sizeof(ProcessRecord) || offset > size - sizeof(ProcessRecord))
            break;
        const ProcessRecord* rec = reinterpret_cast<const ProcessRecord*>(base + offset);
        DWORD processId = (DWORD)(UINT_PTR)rec->processId;
        DWORD inSession = 0;
        // With a session filter, a process whose session cannot be read is left out;
        // YX_SESSION_ALL does not ask at all.
        if (session == YX_SESSION_ALL || (::ProcessIdToSessionId(processId, &inSession) && inSession == session))
        {
            INFO* info = items.Add(&hr);
            if (!info)
            {
                items.SetCount(0);
                return hr;
            }
            info->processId = processId;
            info->parentProcessId = (DWORD)(UINT_PTR)rec->parentProcessId;
            const BYTE* name = reinterpret_cast<const BYTE*>(rec->nameBuffer);
            // An odd byte count is rounded down to whole UTF-16 units.
            UINT nameBytes = rec->nameLength & ~1u;
            // The whole name must lie inside the block. If it does not, the process is still
            // listed, with an empty name.
            if (name && name >= base && name <= base + size && nameBytes <= (UINT)(base + size - name))
                info->imageName.Set(rec->nameBuffer, nameBytes / sizeof(wchar_t));
            else
                info->imageName.Set(nullptr, 0);
        }
        if (!rec->nextEntryOffset)
            break;
        // The check above keeps offset below size, so this subtraction cannot wrap. A step out of
        // the block ends the walk, and the processes read so far are still returned as a success.
        if (rec->nextEntryOffset > size - offset)
            break;
        offset += rec->nextEntryOffset;
    }
    // The block has to outlive this call, since the names set above point into it.
    raw = static_cast<YxBsob&&>(block);
    return S_OK;
}

// Returns the first match in snapshot order, ignoring case, when several processes share the name.
// The processId pointer may be null when only the presence of the process matters.
HRESULT YxFindProcessIdByName(const wchar_t* imageName, DWORD* processId, DWORD session)
{
    YX_PROCESSES_INFOS snapshot;
    HRESULT hr = snapshot.Load(session);
    if (FAILED(hr))
        return hr;
    for (UINT i = 0; i < snapshot.GetCount(); ++i)
    {
        const YX_PROCESSES_INFOS::INFO* info = snapshot.GetAt(i);
        UINT length = info->imageName.GetLength();
        // Processes without a usable name have length zero and are never compared.
        if (length && YxStrCmpW(info->imageName.m_p, imageName, YX_STRCMP_NOCASE, length) == 0)
        {
            if (processId)
                *processId = info->processId;
            return S_OK;
        }
    }
    return YX_E_NOT_FOUND;
}

// Adds the matching top-level windows to the array without emptying it first. After a failure, the
// windows collected up to then remain in it.
HRESULT YxEnumWindows(YxArrDataT<HWND>& windows, DWORD processId, DWORD threadId)
{
    EnumWindowsCtx ctx = {&windows, processId, threadId, S_OK};
    // EnumWindows also returns FALSE when the callback stops it, so the callback's error is
    // preferred to the last error.
    if (!::EnumWindows(&CollectWindow, reinterpret_cast<LPARAM>(&ctx)))
        return FAILED(ctx.hr) ? ctx.hr : YxPlatLastError();
    return S_OK;
}

YxStrW YxGetWindowClassName(HWND window, HRESULT* hr)
{
    YxHresOut result(hr);
    YxStrW name;
    // Window class names are limited to 256 characters, so this buffer does not cut them.
    wchar_t buffer[512];
    int n = ::GetClassNameW(window, buffer, 512);
    if (n <= 0)
    {
        result.hr = YxPlatLastError();
        return name;
    }
    result.hr = name.AssignPart(buffer, (UINT)n);
    if (FAILED(result.hr))
        name.Free();
    return name;
}

// Fills in the active, focus and caret windows of the foreground thread. A missing focus falls
// back to the active window, and a missing caret to the focus, so the order of the three steps
// matters. Without withIds the process and thread ids stay zero.
HRESULT YX_GUI_THREAD_INFO::Get(bool withIds)
{
    memset(this, 0, sizeof(*this));
    // GetGUIThreadInfo fails unless the size is set, and the memset has just cleared it.
    gui.cbSize = sizeof(GUITHREADINFO);
    if (!::GetGUIThreadInfo(0, &gui))
        return YxPlatLastError();
    active = gui.hwndActive;
    if (active)
    {
        if (withIds)
            activeThreadId = ::GetWindowThreadProcessId(active, &activeProcessId);
        ::GetWindowRect(active, &activeRect);
    }
    focus = gui.hwndFocus;
    // When both are the same window, the ids already found are reused. With no active window and
    // no focus, everything here stays null or zero.
    if (!focus || focus == active)
    {
        focus = active;
        focusProcessId = activeProcessId;
        focusThreadId = activeThreadId;
    }
    else if (withIds)
        focusThreadId = ::GetWindowThreadProcessId(focus, &focusProcessId);
    caret = gui.hwndCaret;
    // Focus is already settled here: with the focus in an edit box and no caret, caret becomes
    // that edit box, along with its ids.
    if (!caret || caret == focus)
    {
        caret = focus;
        caretProcessId = focusProcessId;
        caretThreadId = focusThreadId;
    }
    else if (withIds)
        caretThreadId = ::GetWindowThreadProcessId(caret, &caretProcessId);
    return S_OK;
}
