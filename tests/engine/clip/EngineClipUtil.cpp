/*
 * Turns clipboard handles into plain byte vectors that tests can compare, puts known content on
 * the clipboard, and drives the engine under test. The live clipboard and the engine's saved copy
 * both go through FormatBytes, which picks a reader by the kind of format, so the two lists can be
 * compared entry by entry. A second process can hold the clipboard open: parent and child meet
 * through environment variables and a named event. The fixture's waits work by running the
 * engine's queues and ticks or by polling until a condition is met.
 */
#include "EngineClipUtil.h"

#include <shlobj.h>

#include <cstring>

namespace yxet {

namespace {

Bytes BlockBytes(HANDLE h)
{
    Bytes out;
    // A null handle and a block of size 0 both end as an empty result, before anything is locked.
    const SIZE_T n = h ? ::GlobalSize(h) : 0;
    if (!n)
        return out;
    const void* p = ::GlobalLock(h);
    if (!p)
        return out;
    out.assign(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    ::GlobalUnlock(h);
    return out;
}

// Grown by hand: GCC 12 warns falsely of bounds on a range insert inlined here.
void Append(Bytes& out, const void* p, size_t n)
{
    // The old size is taken before the resize and data() is read after it, because growing may
    // move the buffer. For the same reason p must not point into out.
    const size_t at = out.size();
    out.resize(at + n);
    if (n)
        memcpy(out.data() + at, p, n);
}

// The result is width, height and then 4 bytes a pixel, so a 2x2 bitmap gives 4 + 4 + 16 = 24
// bytes. Having the size in front keeps a 1x4 bitmap from matching a 2x2 one with equal pixels.
Bytes BitmapBytes(HBITMAP bitmap)
{
    Bytes out;
    BITMAP bm = {};
    // The limits keep the pixel buffer at 4096 * 4096 * 4 bytes (64 MiB) at most; a larger bitmap
    // reads as empty.
    if (!::GetObjectW(bitmap, sizeof bm, &bm) || bm.bmWidth <= 0 || bm.bmHeight <= 0 || bm.bmWidth > 4096 ||
        bm.bmHeight > 4096)
        return out;
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = bm.bmWidth;
    // A positive height asks for the rows bottom-up, so the pixels come in one fixed order.
    info.bmiHeader.biHeight = bm.bmHeight;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    std::vector<uint32_t> pixels(static_cast<size_t>(bm.bmWidth) * bm.bmHeight);
    HDC dc = ::GetDC(nullptr);
    const int rows = ::GetDIBits(dc, bitmap, 0, bm.bmHeight, pixels.data(), &info, DIB_RGB_COLORS);
    ::ReleaseDC(nullptr, dc);
    // A partial read is given up whole, so rows left at zero are not taken for black pixels.
    if (rows != bm.bmHeight)
        return out;
    Append(out, &bm.bmWidth, sizeof bm.bmWidth);
    Append(out, &bm.bmHeight, sizeof bm.bmHeight);
    // The high byte of a 32-bit BI_RGB pixel carries no colour; clearing it keeps two copies from
    // differing there.
    for (uint32_t& p : pixels)
        p &= 0x00FFFFFF;
    Append(out, pixels.data(), pixels.size() * 4);
    return out;
}

Bytes MetafileBytes(HMETAFILE metafile)
{
    // The first call, without a buffer, asks for the size; the second fills the buffer. A size of
    // 0 leaves the result empty.
    Bytes out(metafile ? ::GetMetaFileBitsEx(metafile, 0, nullptr) : 0);
    if (!out.empty())
        ::GetMetaFileBitsEx(metafile, static_cast<UINT>(out.size()), out.data());
    return out;
}

Bytes FormatBytes(UINT format, HANDLE h)
{
    // A format without a handle still stays in the caller's list, with no bytes.
    if (!h)
        return Bytes();
    switch (YxGetClipFormatKind(format))
    {
    case YX_CLIP_KIND_GLOBAL:
    {
        Bytes b = BlockBytes(h);
        // Text is compared as text: the zero units after it are no content.
        if (format == CF_UNICODETEXT)
        {
            // Goes by whole UTF-16 units: 61 00 00 00 00 00 becomes 61 00 and stops there, since
            // the 00 that ends the letter has a 61 before it.
            while (b.size() >= 2 && b[b.size() - 1] == 0 && b[b.size() - 2] == 0)
                b.resize(b.size() - 2);
        }
        return b;
    }
    case YX_CLIP_KIND_GDI:
    {
        // A palette is a GDI object but no bitmap, so it is read by its entries, 256 at most.
        if (format == CF_PALETTE)
        {
            PALETTEENTRY entries[256];
            const UINT n = ::GetPaletteEntries(static_cast<HPALETTE>(h), 0, 256, entries);
            Bytes b;
            Append(b, entries, n * sizeof(PALETTEENTRY));
            return b;
        }
        return BitmapBytes(static_cast<HBITMAP>(h));
    }
    case YX_CLIP_KIND_EMF:
    {
        HENHMETAFILE emf = static_cast<HENHMETAFILE>(h);
        Bytes b(::GetEnhMetaFileBits(emf, 0, nullptr));
        if (!b.empty())
            ::GetEnhMetaFileBits(emf, static_cast<UINT>(b.size()), b.data());
        return b;
    }
    case YX_CLIP_KIND_MFPICT:
    {
        Bytes b;
        if (::GlobalSize(h) < sizeof(METAFILEPICT))
            return b;
        // The hMF field is a handle whose value says nothing about the picture, so the struct is
        // not compared as a whole: mapping mode, extents and the metafile's own bits are appended
        // instead.
        METAFILEPICT picture;
        memcpy(&picture, ::GlobalLock(h), sizeof picture);
        ::GlobalUnlock(h);
        Append(b, &picture.mm, sizeof picture.mm);
        Append(b, &picture.xExt, sizeof picture.xExt);
        Append(b, &picture.yExt, sizeof picture.yExt);
        const Bytes bits = MetafileBytes(picture.hMF);
        b.insert(b.end(), bits.begin(), bits.end());
        return b;
    }
    default: return Bytes();
    }
}

}  // namespace

// STATIC is a class Windows registers itself, so no window class has to be set up first.
OwnWindow::OwnWindow()
    : m_hwnd(
          ::CreateWindowExW(0, L"STATIC", L"YxClipEngineTest", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr))
{}

// DestroyWindow works just on the thread that made the window, so the object must be destroyed
// where it was created.
OwnWindow::~OwnWindow()
{
    if (m_hwnd)
        ::DestroyWindow(m_hwnd);
}

ClipContent ReadClipboard(bool* ok)
{
    ClipContent out;
    // Declared before the clipboard object, so the window is destroyed after it.
    OwnWindow window;
    YxClipboard clipboard;
    const bool opened = SUCCEEDED(clipboard.Open(window.Get(), 5000));
    // Set before the early return: a failed open and an empty clipboard give the same empty list,
    // and ok tells them apart.
    if (ok)
        *ok = opened;
    if (!opened)
        return out;
    UINT format = 0;
    // The format found last is handed back in to get the next one, starting from 0. The cap of 200
    // ends the loop even if the listing does not.
    for (int n = 0; n < 200 && clipboard.EnumFormats(&format) == S_OK; ++n)
    {
        HANDLE h = nullptr;
        clipboard.GetData(format, &h);
        out.push_back({format, FormatBytes(format, h)});
    }
    return out;
}

std::string FormatNames(const ClipContent& content)
{
    YxStrW names;
    for (const ClipFormatData& d : content)
    {
        if (names.GetLength())
            names.AssignPart(L", ", 2, YX_STROP_ADD);
        YxGetClipFormatName(&names, d.format);
    }
    YxStrA narrow;
    narrow.AssignW(YxStrOrEmptyW(names.GetStr()), names.GetLength());
    // An empty content prints as [].
    return std::string("[") + YxStrOrEmptyA(narrow.GetStr()) + "]";
}

// Formats are put in the order of the items. A failure part way returns false and leaves the
// earlier ones as they were put.
bool PutClipboard(HWND window, const std::vector<PutItem>& items)
{
    YxClipboard clipboard;
    if (FAILED(clipboard.Open(window, 5000)) || FAILED(clipboard.Empty()))
        return false;
    for (const PutItem& item : items)
    {
        HANDLE h = item.handle;
        // A given handle wins over the bytes. Handles are not freed after SetData, since Windows
        // owns what is on the clipboard.
        if (!h)
        {
            h = ::GlobalAlloc(GMEM_MOVEABLE, item.bytes.size());
            if (h && !item.bytes.empty())
            {
                memcpy(::GlobalLock(h), item.bytes.data(), item.bytes.size());
                ::GlobalUnlock(h);
            }
        }
        if (!h || FAILED(clipboard.SetData(item.format, h)))
            return false;
    }
    return SUCCEEDED(clipboard.Close());
}

Bytes TextBytes(const std::wstring& text)
{
    Bytes b;
    // The + 1 takes in the terminator: "ab" gives (2 + 1) * 2 = 6 bytes.
    Append(b, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    return b;
}

Bytes DibBytes()
{
    // Red, green, blue and one mixed value, so swapped channels or rows change the bytes. With the
    // 40-byte header the block is 56 bytes.
    const uint32_t pixels[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0x00123456};
    BITMAPINFOHEADER h = {};
    h.biSize = sizeof h;
    h.biWidth = 2;
    h.biHeight = 2;
    h.biPlanes = 1;
    h.biBitCount = 32;
    h.biCompression = BI_RGB;
    h.biSizeImage = sizeof pixels;
    Bytes b;
    Append(b, &h, sizeof h);
    Append(b, pixels, sizeof pixels);
    return b;
}

Bytes DropBytes()
{
    DROPFILES d = {};
    // pFiles is the offset from the start of the block to the first name, which follows the struct
    // directly.
    d.pFiles = sizeof d;
    d.fWide = TRUE;
    // The written \0 ends the second name and the literal's own terminator is the extra zero that
    // ends the list; sizeof counts both.
    const wchar_t files[] = L"C:\\yx\\a.txt\0C:\\yx\\b c.txt\0";
    Bytes b;
    Append(b, &d, sizeof d);
    Append(b, files, sizeof files);
    return b;
}

HANDLE MakeMetafilePict()
{
    HDC dc = ::CreateMetaFileW(nullptr);
    if (!dc)
        return nullptr;
    ::Rectangle(dc, 1, 2, 30, 40);
    ::LineTo(dc, 25, 5);
    HMETAFILE metafile = ::CloseMetaFile(dc);
    HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE, sizeof(METAFILEPICT));
    if (!metafile || !block)
        return nullptr;
    // In this mapping mode the extents are in hundredths of a millimetre: 10 mm by 5 mm.
    METAFILEPICT picture = {MM_ANISOTROPIC, 1000, 500, metafile};
    memcpy(::GlobalLock(block), &picture, sizeof picture);
    ::GlobalUnlock(block);
    return block;
}

namespace {
const wchar_t kHoldVar[] = L"YX_CLIP_HOLD_MS";

std::wstring HolderEventName(DWORD parentPid) { return L"YxClipHolder-" + std::to_wstring(parentPid); }
}  // namespace

ClipHolder::ClipHolder(DWORD holdMs) : holding(false), m_process(nullptr)
{
    // Created before the child starts, so the child can open it by name. It is a manual-reset
    // event, so it stays set however late the parent looks.
    HANDLE ready = ::CreateEventW(nullptr, TRUE, FALSE, HolderEventName(::GetCurrentProcessId()).c_str());
    if (!ready)
        return;
    std::wstring exe = ExePath();
    std::wstring cmd = L"\"" + exe + L"\" --gtest_filter=ClipHolderChild.HoldsTheClipboardOpen";
    ::SetEnvironmentVariableW(kHoldVar, std::to_wstring(holdMs).c_str());
    ::SetEnvironmentVariableW(L"YX_CLIP_HOLD_PARENT", std::to_wstring(::GetCurrentProcessId()).c_str());
    STARTUPINFOW si = {sizeof si};
    PROCESS_INFORMATION pi = {};
    // The child gets a copy of the environment as it starts, so both variables are set before this
    // call and removed right after it; a process started later is then not taken for a holder.
    const BOOL started = ::CreateProcessW(exe.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
    ::SetEnvironmentVariableW(kHoldVar, nullptr);
    ::SetEnvironmentVariableW(L"YX_CLIP_HOLD_PARENT", nullptr);
    if (started)
    {
        ::CloseHandle(pi.hThread);
        m_process = pi.hProcess;
        holding = PumpUntil([&] { return ::WaitForSingleObject(ready, 0) == WAIT_OBJECT_0; }, 10000);
    }
    ::CloseHandle(ready);
}

ClipHolder::~ClipHolder()
{
    if (!m_process)
        return;
    // Waits for the child to end its hold by itself and ends it by force after 20 s, so that it
    // does not keep the clipboard from later tests.
    if (!PumpUntil([&] { return ::WaitForSingleObject(m_process, 0) == WAIT_OBJECT_0; }, 20000))
        ::TerminateProcess(m_process, 1);
    ::CloseHandle(m_process);
}

bool RunAsClipHolder()
{
    wchar_t buf[32];
    DWORD n = ::GetEnvironmentVariableW(kHoldVar, buf, 32);
    // 0 means the variable is not set, as in an ordinary run; 32 or more means the value did not
    // fit the buffer.
    if (!n || n >= 32)
        return false;
    const DWORD holdMs = wcstoul(buf, nullptr, 10);
    n = ::GetEnvironmentVariableW(L"YX_CLIP_HOLD_PARENT", buf, 32);
    const DWORD parent = n && n < 32 ? wcstoul(buf, nullptr, 10) : 0;
    OwnWindow window;
    // A child that cannot open the clipboard ends without setting the event, so the parent's
    // holding stays false.
    if (!::OpenClipboard(window.Get()))
        return true;
    HANDLE ready = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, HolderEventName(parent).c_str());
    if (ready)
    {
        ::SetEvent(ready);
        ::CloseHandle(ready);
    }
    Pump(holdMs);
    ::CloseClipboard();
    return true;
}

// --- the engine ----------------------------------------------------------------------

void ClipEngine::SetUp()
{
    ASSERT_TRUE(turn.ok);
    ASSERT_EQ(S_OK, fake.hr);
    ASSERT_TRUE(crypt);
    ASSERT_NE(nullptr, window.Get());
    // Emptied before Init, so the engine starts without content left by an earlier test.
    ASSERT_TRUE(PutClipboard(window.Get(), {}));
    ASSERT_EQ(S_OK, sw.Init(&host, &cb, crypt));
}

void ClipEngine::TearDown()
{
    // Finalize comes first, so that Drain also runs what it posted; the clipboard is emptied last.
    sw.Finalize();
    Drain();
    PutClipboard(window.Get(), {});
}

void ClipEngine::Drain()
{
    host.mainQueue.ProcessAllForStop();
    host.poolQueue.ProcessAllForStop();
}

bool ClipEngine::Settle(DWORD maxMs)
{
    const DWORD start = ::GetTickCount();
    for (;;)
    {
        host.mainQueue.ProcessAllForStop();
        if (sw.GetPendingRestoreCount() == 0 && host.poolQueue.IsQueueEmpty() && sw.GetClipMon().GetLockCount() == 0)
            return true;
        // The unsigned difference stays right when the tick count wraps past zero.
        if (::GetTickCount() - start > maxMs)
            return false;
        Pump(100);
        sw.OnTimer(100, elapsed);
        elapsed += 100;
        // Multiples of 60000 are skipped: after 59900 the next tick gets 60100.
        if (elapsed % 60000 == 0)
            elapsed += 100;
        host.poolQueue.ProcessAllForStop();
    }
}

ClipContent ClipEngine::SavedContent()
{
    YX_CLIP_ALL_DATA data;
    ClipContent out;
    if (FAILED(sw.GetClipMon().GetCurClipboardData(data, nullptr, 0)))
        return out;
    for (UINT i = 0; i < data.items.GetCount(); ++i)
        out.push_back({data.items[i].format, FormatBytes(data.items[i].format, data.items[i].data)});
    return out;
}

std::wstring ClipEngine::SavedText()
{
    YX_CLIP_ALL_DATA data;
    const UINT format = CF_UNICODETEXT;
    // A result other than S_OK reads as no text, so items[0] is touched just after a full success.
    if (sw.GetClipMon().GetCurClipboardData(data, &format, 1) != S_OK)
        return std::wstring();
    YxStrW text;
    data.items[0].GetTextW(&text);
    return text.GetBuffer() ? std::wstring(text.GetBuffer(), text.GetLength()) : std::wstring();
}

bool ClipEngine::WaitSavedText(const std::wstring& text, DWORD ms)
{
    return PumpUntil([&] { return SavedText() == text; }, ms);
}

bool ClipEngine::WaitClipboard(const ClipContent& expected, DWORD ms)
{
    return PumpUntil([&] { return ReadClipboard() == expected; }, ms);
}

std::wstring ClipEngine::ClipboardText()
{
    for (const ClipFormatData& d : ReadClipboard())
    {
        // FormatBytes has already cut the terminator, so the length is simply two bytes a
        // character.
        if (d.format == CF_UNICODETEXT)
            return std::wstring(reinterpret_cast<const wchar_t*>(d.bytes.data()), d.bytes.size() / 2);
    }
    return std::wstring();
}

void TargetInput(const Target& target, CurInputInfo& input)
{
    input.Clear();
    input.hwndActive = target.top;
    input.hwndInput = target.field;
    input.hwndCaret = target.field;
}

bool BringToFront(const Target& target)
{
    ::SetForegroundWindow(target.top);
    // The result of SetForegroundWindow is not used; the window that is really in front decides,
    // within 3 s.
    return PumpUntil([&] { return ::GetForegroundWindow() == target.top; }, 3000);
}

}  // namespace yxet
