// The focused input: which window gets the keys, which program owns it, and
// whether automatic conversion is allowed there.
#include "CurInput.h"
#include "Switcher.h"
#include "EngineText.h"
#include "SwitcherMsgs.h"

#include "YxGenI/Paths.h"
#include "YxGenI/Trace.h"

using namespace yxengine;

namespace {

// The length is tested first because an empty file name, left when the process could not be
// opened, must match no program. The record's names are in lower case, so the names compared with
// it are written that way too.
bool SameName(const YxStrPieceW& name, const wchar_t* what)
{
    return name.GetLength() && name.Compare(what, YX_SZ, 0) == 0;
}

// Programs the record treats apart, by file name.
const struct
{
    const wchar_t* file;
    // Added to the record's flags by GetCurInputInfo when the file name matches; the flags already
    // there stay.
    uint32_t flags;
} kPrograms[] = {
    {L"powerpnt.exe", YX_INPUT_POWERPOINT},   {L"photoshop.exe", YX_INPUT_TYPE_TEXT},
    {L"illustrator.exe", YX_INPUT_TYPE_TEXT}, {L"excel.exe", YX_INPUT_EXCEL},
    {L"outlook.exe", YX_INPUT_OUTLOOK_WORD},  {L"winword.exe", YX_INPUT_OUTLOOK_WORD},
};

// Window classes where typing is no text to convert.
const wchar_t* const kNoConvertClasses[] = {L"SysTreeView32", L"SysListView32", L"DirectUIHWND"};

// Writes one trace line for a window and the keyboard layout of the thread that made it. A null
// window gives no line, so roles that nothing holds at the moment leave no trace.
void WriteWindowLine(IYxLog* sink, const wchar_t* role, HWND window)
{
    if (!window)
        return;
    // A layout belongs to a thread and not to a window, so the window's thread has to be found
    // first.
    DWORD thread = ::GetWindowThreadProcessId(window, nullptr);
    HKL layout = Sys::Keyboard().getLayout(thread);
    YxStrA lang = Sys::GetLayoutLangCode(layout);
    YxStrW line;
    line.Format(L"GetCurInputInfo: %s: HWND = %08X, KL = %08X(%S)", role,
                static_cast<UINT>(reinterpret_cast<UINT_PTR>(window)),
                static_cast<UINT>(reinterpret_cast<UINT_PTR>(layout)), YxStrOrEmptyA(lang.GetStr()));
    sink->Write(YX_LOG_INFO, L"Switcher", YxStrOrEmptyW(line.GetStr()));
}

}  // namespace

// The file name points into the buffer of processPath. Once the path is freed it is set to an
// empty literal, so it is left neither dangling nor null.
void CurInputInfo::Clear()
{
    hwndActive = hwndInput = hwndCaret = nullptr;
    className.Free();
    processPath.Free();
    fileName.Set(L"", 0);
    flags = 0;
}

HRESULT CurInputInfo::CopyFrom(const CurInputInfo& other)
{
    // Without this test Clear would empty the source before it is read.
    if (this == &other)
        return S_OK;
    Clear();
    hwndActive = other.hwndActive;
    hwndInput = other.hwndInput;
    hwndCaret = other.hwndCaret;
    flags = other.flags;
    HRESULT hr = S_OK;
    className.AssignHr(hr, other.className);
    processPath.AssignHr(hr, other.processPath);
    UINT pathLength = processPath.GetLength();
    UINT nameLength = other.fileName.GetLength();
    // The name is the tail of the path, so its place in the copy is counted back from the end: for
    // "c:\tools\excel.exe", 18 characters with a name of 9, it starts at 9. When a string could
    // not be copied the name stays empty, as Clear left it.
    if (SUCCEEDED(hr) && nameLength <= pathLength)
        fileName.Set(YxStrOrEmptyW(processPath.GetStr()) + (pathLength - nameLength), nameLength);
    return hr;
}

// Fills the record step by step and returns S_OK throughout: what cannot be found out leaves its
// field empty or its flag unset. Automatic conversion starts as allowed and is withdrawn further
// down; the switcher's own settings are applied afterwards by ComputeCurInput.
HRESULT GetCurInputInfo(const YX_GUI_THREAD_INFO& snapshot, CurInputInfo& record)
{
    record.Clear();
    record.hwndActive = snapshot.active;
    record.hwndInput = snapshot.focus;
    record.hwndCaret = snapshot.caret;
    record.flags = YX_INPUT_AUTOCONVERT;
    if (snapshot.active && snapshot.activeProcessId == ::GetCurrentProcessId())
        record.flags |= YX_INPUT_OWN_PROCESS;
    RECT r = snapshot.activeRect;
    // The window must cover the primary screen. At 1920 x 1080 a rectangle from -8,-8 to 1928,1088
    // counts, while one whose bottom ends at 1048, above a taskbar, does not.
    if (snapshot.active && r.left < 1 && r.top < 1 && r.right >= ::GetSystemMetrics(SM_CXSCREEN) &&
        r.bottom >= ::GetSystemMetrics(SM_CYSCREEN))
        record.flags |= YX_INPUT_FULLSCREEN;

    if (record.hwndInput)
        record.className = YxGetWindowClassName(record.hwndInput);
    // Kept in a variable because the input window may be replaced just below, and the flags at the
    // end still depend on what had the focus.
    bool console = record.className.Compare(L"ConsoleWindowClass") == 0 && record.className.GetLength();
    if (console)
    {
        record.flags |= YX_INPUT_CONSOLE;
        // The console window belongs to the console host; the keys go to the
        // program it runs, whose first top-level window stands in for it.
        if (snapshot.focusProcessId)
        {
            YX_PROCESSES_INFOS processes;
            DWORD session = YX_SESSION_ALL;
            if (SUCCEEDED(processes.Load(session)))
            {
                for (UINT i = 0; i < processes.GetCount(); ++i)
                {
                    const YX_PROCESSES_INFOS::INFO* p = processes.GetAt(i);
                    if (p->parentProcessId != snapshot.focusProcessId)
                        continue;
                    YxArrDataT<HWND> windows;
                    // Just the handle is replaced: the class name stays that of the console
                    // window. If the program has no top-level window, the console's own handle
                    // stays in the record.
                    if (SUCCEEDED(YxEnumWindows(windows, p->processId, (DWORD)-1)) && windows.GetCount())
                        record.hwndInput = windows[0];
                    // The first child process found decides, whether or not it had a window; later
                    // children are not looked at.
                    break;
                }
            }
        }
    }

    // The process path: a process that cannot be opened leaves it empty.
    if (snapshot.activeProcessId)
    {
        YxHndT process(::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, snapshot.activeProcessId));
        if (process.IsSet())
        {
            HRESULT hp = S_OK;
            record.processPath = YxGetProcessModuleFileName(process, nullptr, &hp);
            // Drops whatever a failed call may have left, so that the length below is 0 and the
            // file name stays empty.
            if (FAILED(hp))
                record.processPath.Free();
        }
    }
    UINT pathLength = record.processPath.GetLength();
    if (pathLength)
    {
        ::CharLowerBuffW(record.processPath.GetStr(), pathLength);
        const wchar_t* path = record.processPath.GetStr();
        const wchar_t* name = YxPathFindFileName(path);
        // The name is a view into processPath, so the path must not be reassigned after this
        // without setting the name again. Lowering the case above was done in place and kept the
        // length.
        record.fileName.Set(name, static_cast<UINT>(path + pathLength - name));
    }

    if (TraceOpen())
    {
        YxP<IYxLog> sink;
        if (YxGetTraceSink(sink))
        {
            // These lines show the handles of the snapshot, not of the record: for a console the
            // Focus line names the console window even when the record's input window was
            // replaced.
            WriteWindowLine(sink, L"Active", snapshot.gui.hwndActive);
            WriteWindowLine(sink, L"Focus", snapshot.gui.hwndFocus);
            WriteWindowLine(sink, L"Capture", snapshot.gui.hwndCapture);
            WriteWindowLine(sink, L"MenuOwner", snapshot.gui.hwndMenuOwner);
            WriteWindowLine(sink, L"MoveSize", snapshot.gui.hwndMoveSize);
            WriteWindowLine(sink, L"Caret", snapshot.gui.hwndCaret);
            YxStrW line;
            line.Format(L"GetCurInputInfo: Process: Path = \"%s\", PID = %08X, FullScreen = %u, WndInputClassName = %s",
                        YxStrOrEmptyW(record.processPath.GetStr()), static_cast<UINT>(snapshot.activeProcessId),
                        (record.flags & YX_INPUT_FULLSCREEN) ? 1u : 0u, YxStrOrEmptyW(record.className.GetStr()));
            sink->Write(YX_LOG_INFO, L"Switcher", YxStrOrEmptyW(line.GetStr()));
        }
    }

    // The low style bits mean different things for different window classes, so ES_PASSWORD is
    // looked at once the class is known to be EDIT. The flag makes AddToCurrentWord refuse the
    // strokes.
    if (record.hwndInput && record.className.Compare(L"EDIT", YX_SZ, 1) == 0 &&
        (::GetWindowLongW(record.hwndInput, GWL_STYLE) & ES_PASSWORD))
        record.flags |= YX_INPUT_PASSWORD;
    // Both changes belong together: nothing is converted unasked in a console, and text sent there
    // is typed, not pasted.
    if (console)
        record.flags = (record.flags & ~YX_INPUT_AUTOCONVERT) | YX_INPUT_TYPE_TEXT;
    for (const wchar_t* cls : kNoConvertClasses)
        if (record.className.GetLength() && record.className.Compare(cls) == 0)
            record.flags &= ~YX_INPUT_AUTOCONVERT;
    for (const auto& p : kPrograms)
        if (SameName(record.fileName, p.file))
            record.flags |= p.flags;
    return S_OK;
}

// Takes a snapshot of the foreground, and if it differs from the last one computes m_input anew
// and posts a copy to the hooker. An unchanged snapshot costs one comparison and posts nothing,
// which makes frequent calls cheap.
void CSwitcher::UpdateCurInput()
{
    ++m_inputChecks;
    YX_GUI_THREAD_INFO snapshot;
    // A failed snapshot becomes all zeros, which gives a record without windows or program.
    // Further failures compare equal to it, so that empty record is posted once and not at each
    // call.
    if (FAILED(snapshot.Get(true)))
        memset(&snapshot, 0, sizeof snapshot);
    // Caret movement alone is no change.
    memset(&snapshot.gui.rcCaret, 0, sizeof snapshot.gui.rcCaret);
    // The whole structure is compared byte by byte, the active window's rectangle included, so a
    // window that moves or goes full screen is a change as well.
    if (memcmp(&snapshot, &m_snapshot, sizeof snapshot) == 0)
        return;
    // Stored with the caret rectangle already zeroed, as the next snapshot will be when it is
    // compared.
    m_snapshot = snapshot;
    ComputeCurInput(snapshot, m_input);
    AsyncMsg_UpdateCurInputInfo* msg = YxHeapNew<AsyncMsg_UpdateCurInputInfo>(m_hooker);
    if (!msg)
        return;
    // The message carries a copy of its own, with its file name pointing into its own path, so a
    // later change of m_input does not reach it. When the copy fails, nothing is posted.
    if (SUCCEEDED(msg->input.CopyFrom(m_input)))
    {
        m_hooker->PostMsg(msg);
        ++m_inputPosts;
    }
    // Gives up this function's own reference, on the posting path and on the failing one alike.
    msg->Release();
}

// Applies the switcher's settings on top of what GetCurInputInfo found. It can withdraw automatic
// conversion but not grant it, so a console or a list view stays excluded whatever the settings
// say.
HRESULT CSwitcher::ComputeCurInput(const YX_GUI_THREAD_INFO& snapshot, CurInputInfo& record)
{
    HRESULT hr = GetCurInputInfo(snapshot, record);
    if (m_fullScreen && (record.flags & YX_INPUT_FULLSCREEN))
        record.flags &= ~YX_INPUT_AUTOCONVERT;
    for (UINT i = 0; i < m_exclApps.GetCount(); ++i)
    {
        const YxStrW& entry = m_exclApps[i];
        // An empty name or path (a process that could not be opened) agrees
        // with every entry over no characters: it matches none.
        bool byName = record.fileName.GetLength() &&
                      YxStrCmpW(record.fileName.m_p, entry.GetStr(), 4, record.fileName.GetLength()) == 0;
        // An entry is tried against the file name and against the full path, so the user may list
        // a program in either form.
        bool byPath = record.processPath.GetLength() && YxStrCmpW(record.processPath.GetStr(), entry.GetStr(), 4) == 0;
        if (byName || byPath)
        {
            record.flags &= ~YX_INPUT_AUTOCONVERT;
            break;
        }
    }
    return hr;
}

// Builds the lists here, inside the message, and then hands them to the hooker with PostMsg. When
// the build fails nothing is posted, and this call changes nothing for the hooker.
HRESULT CSwitcher::SetExclWords(const char* const* words, uint32_t count)
{
    // The hooker is needed twice: its crypt object builds the lists, and the message is addressed
    // to it.
    if (!m_hooker)
        return YX_E_INVALID_STATE;
    AsyncMsg_UpdateExclWords* msg = YxHeapNew<AsyncMsg_UpdateExclWords>(m_hooker);
    if (!msg)
        return E_OUTOFMEMORY;
    HRESULT hr = CExclWords::Build(m_hooker->GetCrypt(), words, count, msg->lists);
    if (SUCCEEDED(hr))
        hr = m_hooker->PostMsg(msg);
    msg->Release();
    return hr;
}

// Replaces the list of programs without automatic conversion. The old entries go first, so a count
// of 0 empties the list, and an error ends the call with the entries added up to then. m_input is
// not computed anew here; ComputeCurInput reads the list the next time it runs.
HRESULT CSwitcher::SetExclApps(const ExclApp* apps, uint32_t count)
{
    m_exclApps.SetCount(0);
    for (uint32_t i = 0; i < count; ++i)
    {
        // Entries that are switched off, null or empty are passed over and do not count as errors.
        if (!apps[i].enable || !apps[i].path || !*apps[i].path)
            continue;
        YxStrW path;
        HRESULT hr = path.AssignA(apps[i].path);
        if (FAILED(hr))
            return hr;
        UINT n = path.GetLength();
        if (!n)
            continue;
        wchar_t* p = path.GetStr();
        // Brings the entry to the form of the record's paths: "C:/Games/A.exe" becomes
        // "c:\games\a.exe". The comparison in ComputeCurInput relies on it.
        for (UINT k = 0; k < n; ++k)
            if (p[k] == L'/')
                p[k] = L'\\';
        ::CharLowerBuffW(p, n);
        hr = m_exclApps.AddMove(path);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}
