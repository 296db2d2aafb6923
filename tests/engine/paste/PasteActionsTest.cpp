// The paste actions end to end: the running engine over the session's real
// clipboard, typing into the target program's EDIT. Whatever an action does
// with the clipboard, the user's content is back afterwards with the same
// formats and the same bytes. Texts are compared, never printed.
#include "ClipFormats.h"
#include "ClipMon.h"
#include "DesktopUtil.h"
#include "TestRecords.h"
#include "TranCtx.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

using namespace yxet;

namespace {

const DWORD kTimeout = 2000;
// How long a condition may take to come true on a loaded run.
const DWORD kSettleMs = 15000;

// The application's side with the record factory, keeping what the translator
// would have been handed.
class PasteHost : public TestHost
{
public:
    HRESULT CreateRecord(uint16_t typeId, IUnknown** out) override { return CreateTestRecord(typeId, out); }
    HRESULT SendTranslaterWndEvent(IUnknown* record, HWND window) override
    {
        records.push_back(YxP<IUnknown>(record, true));
        windows.push_back(window);
        return S_OK;
    }
    std::vector<YxP<IUnknown>> records;
    std::vector<HWND> windows;
};

YX_GUI_THREAD_INFO SnapshotOf(const Target& target)
{
    YX_GUI_THREAD_INFO s;
    memset(&s, 0, sizeof s);
    s.gui.cbSize = sizeof s.gui;
    s.gui.hwndActive = target.top;
    s.gui.hwndFocus = target.field;
    s.active = target.top;
    s.focus = target.field;
    s.caret = target.field;
    s.activeProcessId = s.focusProcessId = s.caretProcessId = target.pid;
    ::GetWindowRect(target.top, &s.activeRect);
    return s;
}

std::string Utf16Bytes(const std::wstring& text)
{
    return std::string(reinterpret_cast<const char*>(text.c_str()), (text.size() + 1) * sizeof(wchar_t));
}

std::string CfHtml(const std::string& prefix, const std::string& fragment, const std::string& suffix)
{
    const char* fmt = "Version:0.9\r\nStartHTML:%010u\r\nEndHTML:%010u\r\nStartFragment:%010u\r\nEndFragment:%010u\r\n";
    char header[200];
    const uint32_t start = static_cast<uint32_t>(snprintf(header, sizeof header, fmt, 0u, 0u, 0u, 0u));
    const uint32_t from = start + static_cast<uint32_t>(prefix.size());
    const uint32_t to = from + static_cast<uint32_t>(fragment.size());
    snprintf(header, sizeof header, fmt, start, to + static_cast<uint32_t>(suffix.size()), from, to);
    return std::string(header) + prefix + fragment + suffix;
}

std::string Str(const YxStrA& s) { return s.GetBuffer() ? std::string(s.GetBuffer(), s.GetLength()) : std::string(); }

struct Content
{
    UINT format;
    std::string bytes;
};

// What the clipboard lists and the bytes of every memory block on it.
struct ClipState
{
    std::vector<UINT> formats;
    std::map<UINT, std::string> bytes;
    bool operator==(const ClipState& o) const { return formats == o.formats && bytes == o.bytes; }
};

class PasteActions : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(turn.ok);
        ASSERT_EQ(S_OK, fake.hr);
        ASSERT_TRUE(crypt);
        ASSERT_NE(nullptr, window);
        Sys::RegisterClipFormats(&formats);
        ASSERT_NE(0u, formats.html);
        ASSERT_NE(0u, formats.rtf);
        ASSERT_EQ(S_OK, sw.Init(&host, &cb, crypt));
        YX_CLIP_ALL_DATA probe;
        if (sw.GetClipMon().GetCurClipboardData(probe, nullptr, 0) == E_NOTIMPL)
            GTEST_SKIP() << "the clipboard thread keeps no copy yet";
    }
    void TearDown() override
    {
        sw.Finalize();
        Put({});
        if (window)
            ::DestroyWindow(window);
    }

    // The main thread's and the task pool's work on this thread: the queues
    // drained, the timer ticking every 100 ms, sent messages served.
    bool RunUntil(const std::function<bool()>& cond, DWORD ms)
    {
        const DWORD start = ::GetTickCount();
        DWORD lastTick = start;
        for (;;)
        {
            host.mainQueue.ProcessAll();
            host.poolQueue.ProcessAll();
            if (::GetTickCount() - lastTick >= 100)
            {
                lastTick += 100;
                elapsed += 100;
                sw.OnTimer(100, elapsed);
            }
            if (cond && cond())
                return true;
            if (::GetTickCount() - start >= ms)
                return cond ? cond() : true;
            Pump(25);
        }
    }
    void RunEngine(DWORD ms) { RunUntil(nullptr, ms); }

    // Puts the formats on the clipboard as another writer would, and waits
    // until the clipboard thread has its copy.
    void Put(const std::vector<Content>& contents)
    {
        {
            YxClipboard clipboard;
            ASSERT_EQ(S_OK, clipboard.Open(window, kTimeout));
            ASSERT_EQ(S_OK, clipboard.Empty());
            for (const Content& c : contents)
            {
                HGLOBAL h = ::GlobalAlloc(GMEM_MOVEABLE, c.bytes.size());
                ASSERT_NE(nullptr, h);
                memcpy(::GlobalLock(h), c.bytes.data(), c.bytes.size());
                ::GlobalUnlock(h);
                ASSERT_EQ(S_OK, clipboard.SetData(c.format, h));
            }
        }
        if (!sw.GetClipMon().IsRunning())
            return;
        EXPECT_TRUE(RunUntil(
            [&] {
                YX_CLIP_ALL_DATA saved;
                if (FAILED(sw.GetClipMon().GetCurClipboardData(saved, nullptr, 0)))
                    return false;
                if (saved.items.GetCount() < contents.size())
                    return false;
                for (const Content& c : contents)
                {
                    bool found = false;
                    for (uint32_t i = 0; i < saved.items.GetCount(); ++i)
                        found = found || saved.items[i].format == c.format;
                    if (!found)
                        return false;
                }
                return contents.size() != 0 || saved.items.GetCount() == 0;
            },
            kSettleMs));
    }

    ClipState State()
    {
        ClipState s;
        YxClipboard clipboard;
        if (FAILED(clipboard.Open(window, kTimeout)))
            return s;
        for (UINT f = ::EnumClipboardFormats(0); f; f = ::EnumClipboardFormats(f))
        {
            s.formats.push_back(f);
            if (f == CF_BITMAP || f == CF_ENHMETAFILE || f == CF_METAFILEPICT || f == CF_PALETTE)
                continue;
            HANDLE h = nullptr;
            if (clipboard.GetData(f, &h) != S_OK || !h)
                continue;
            const SIZE_T size = ::GlobalSize(h);
            const void* p = ::GlobalLock(h);
            if (p)
                s.bytes[f] = std::string(static_cast<const char*>(p), size);
            ::GlobalUnlock(h);
        }
        return s;
    }

    // The target in front with the X focus (the engine's keys go where X
    // sends them); false when the display cannot do that.
    bool Focus(Target& target)
    {
        ::SetForegroundWindow(target.top);
        UINT_PTR xwindow = reinterpret_cast<UINT_PTR>(::GetPropW(target.top, L"__wine_x11_whole_window"));
        return xwindow && RunXdotool(L"windowfocus --sync " + std::to_wstring(xwindow)) == 0;
    }
    void SetField(Target& target, const wchar_t* text, bool select)
    {
        ::SendMessageW(target.field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
        if (select)
            ::SendMessageW(target.field, EM_SETSEL, 0, -1);
    }
    CurInputInfo& InputOf(Target& target)
    {
        input.Clear();
        EXPECT_EQ(S_OK, sw.ComputeCurInput(SnapshotOf(target), input));
        return input;
    }

    ForegroundTurn turn;
    FakeKeyboard fake{L"04090409,04190419,F0010409"};
    PasteHost host;
    TestCb cb;
    YxP<IYxCrypt> crypt = NewCrypt();
    HWND window =
        ::CreateWindowExW(0, L"STATIC", L"YxPasteTest", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    Sys::ClipFormats formats = {};
    CSwitcher sw;
    CurInputInfo input;
    uint32_t elapsed = 0;
};

std::vector<Content> Formatted(const Sys::ClipFormats& f)
{
    return {
        {f.html, CfHtml("<html><body><!--StartFragment-->", "<b>bold</b> text", "<!--EndFragment--></body></html>")},
        {f.rtf, "{\\rtf1\\ansi {\\b bold} text}"},
        {CF_UNICODETEXT, Utf16Bytes(L"bold text")}};
}

// A 2 x 2 DIB of 24 bits.
std::string SmallDib()
{
    BITMAPINFOHEADER h = {};
    h.biSize = sizeof h;
    h.biWidth = 2;
    h.biHeight = 2;
    h.biPlanes = 1;
    h.biBitCount = 24;
    h.biCompression = BI_RGB;
    h.biSizeImage = 16;
    std::string dib(reinterpret_cast<const char*>(&h), sizeof h);
    for (int i = 0; i < 16; ++i)
        dib.push_back(static_cast<char>(i * 13));
    return dib;
}

TEST_F(PasteActions, PasteAsSimpleText_PastesOnlyTheTextThenTheFormattedContentReturns)
{
    Target target(L"EDIT");
    ASSERT_TRUE(target.Started());
    if (!Focus(target))
        GTEST_SKIP() << "xdotool cannot focus the target on this display";
    Put(Formatted(formats));
    const ClipState before = State();
    SetField(target, L"", false);
    ASSERT_EQ(Hex(S_OK), Hex(sw.PasteAsSimpleText(InputOf(target))));
    // Until the restore only the text is on the clipboard.
    EXPECT_FALSE(::IsClipboardFormatAvailable(formats.html));
    EXPECT_FALSE(::IsClipboardFormatAvailable(formats.rtf));
    EXPECT_TRUE(::IsClipboardFormatAvailable(CF_UNICODETEXT));
    EXPECT_TRUE(RunUntil([&] { return target.FieldText() == L"bold text"; }, kSettleMs));
    EXPECT_TRUE(RunUntil([&] { return State() == before; }, kSettleMs));
}

TEST_F(PasteActions, PasteAsSimpleText_WithoutTextOnTheClipboardDoesNothing)
{
    Target target(L"EDIT");
    ASSERT_TRUE(target.Started());
    Put({{formats.rtf, "{\\rtf1 only rich}"}});
    const ClipState before = State();
    SetField(target, L"kept", false);
    EXPECT_EQ(Hex(S_FALSE), Hex(sw.PasteAsSimpleText(InputOf(target))));
    RunEngine(1500);
    EXPECT_TRUE(State() == before);
    EXPECT_TRUE(target.FieldText() == L"kept");
}

// Holds the clipboard open through a window of its own thread, as another
// program would, until released.
class ClipboardHolder
{
public:
    ClipboardHolder()
        : m_ready(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          m_release(::CreateEventW(nullptr, TRUE, FALSE, nullptr))
    {
        m_thread = std::thread([this] {
            HWND w = ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
            m_opened = w && ::OpenClipboard(w);
            ::SetEvent(m_ready);
            ::WaitForSingleObject(m_release, 30000);
            if (m_opened)
                ::CloseClipboard();
            if (w)
                ::DestroyWindow(w);
        });
        ::WaitForSingleObject(m_ready, 30000);
    }
    ~ClipboardHolder()
    {
        Release();
        ::CloseHandle(m_ready);
        ::CloseHandle(m_release);
    }
    void Release()
    {
        ::SetEvent(m_release);
        if (m_thread.joinable())
            m_thread.join();
    }
    bool Opened() const { return m_opened; }

private:
    HANDLE m_ready;
    HANDLE m_release;
    bool m_opened = false;
    std::thread m_thread;
};

// Another program holding the clipboard open: the action says so instead of
// success, nothing is pasted, and the user's content is there afterwards.
TEST_F(PasteActions, PasteAsSimpleText_ClipboardHeldByAnotherProgramGivesAccessDenied)
{
    Target target(L"EDIT");
    ASSERT_TRUE(target.Started());
    if (!Focus(target))
        GTEST_SKIP() << "xdotool cannot focus the target on this display";
    Put(Formatted(formats));
    const ClipState before = State();
    SetField(target, L"kept", false);
    {
        ClipboardHolder holder;
        ASSERT_TRUE(holder.Opened());
        EXPECT_EQ(Hex(YX_S_ACCESSDENIED), Hex(sw.PasteAsSimpleText(InputOf(target))));
    }
    EXPECT_TRUE(RunUntil([&] { return State() == before; }, kSettleMs));
    EXPECT_TRUE(target.FieldText() == L"kept");
}

// The selection goes to the translator in the record; the clipboard comes
// back whatever it held.
TEST_F(PasteActions, TranslateSelectionStart_HandsTheSelectionOverAndGivesTheClipboardBack)
{
    Target target(L"EDIT");
    ASSERT_TRUE(target.Started());
    if (!Focus(target))
        GTEST_SKIP() << "xdotool cannot focus the target on this display";
    const UINT privateFormat = YxRegisterClipboardFormat(L"YxPasteTest Private");
    const UINT marker = YxRegisterClipboardFormat(L"CanIncludeInClipboardHistory");
    ASSERT_NE(0u, privateFormat);
    ASSERT_NE(0u, marker);
    const struct
    {
        const char* what;
        std::vector<Content> contents;
    } cases[] = {
        {"empty", {}},
        {"text", {{CF_UNICODETEXT, Utf16Bytes(L"the user's text")}}},
        {"html+rtf+text", Formatted(formats)},
        {"dib", {{CF_DIB, SmallDib()}}},
        {"private", {{privateFormat, std::string("\x01\x00\x02", 3)}}},
        {"marked password", {{CF_UNICODETEXT, Utf16Bytes(L"secret")}, {marker, std::string(4, '\0')}}},
    };
    for (const auto& c : cases)
    {
        ASSERT_TRUE(Focus(target));
        Put(c.contents);
        const ClipState before = State();
        CTestTranslateData* data = nullptr;
        // On a loaded run the target may answer the copy after the engine's
        // wait: that is an empty record (and the clipboard still comes back),
        // so the action is asked again.
        for (int attempt = 0; attempt < 3 && (!data || !data->Text.GetLength()); ++attempt)
        {
            if (attempt)
            {
                EXPECT_TRUE(RunUntil([&] { return State() == before; }, kSettleMs)) << c.what;
            }
            SetField(target, L"hello world", true);
            host.records.clear();
            host.windows.clear();
            ASSERT_EQ(Hex(S_OK), Hex(sw.TranslateSelectionStart(InputOf(target)))) << c.what;
            ASSERT_EQ(1u, host.records.size()) << c.what;
            data = TestRecordData<CTestTranslateData>(host.records[0]);
            ASSERT_TRUE(data);
        }
        EXPECT_EQ(target.top, host.windows[0]);
        EXPECT_TRUE(Str(data->Text) == "hello world") << c.what;
        EXPECT_TRUE(data->Text.IsWipeOnFree());
        EXPECT_FALSE(data->Rich);
        YxStrA progId;
        YxStrPieceW path;
        path.SetStr(input.processPath);
        ASSERT_EQ(S_OK, CSwitcher::MakeProgId(path, progId));
        EXPECT_EQ(Str(progId), Str(data->ProgId));
        EXPECT_EQ("en", Str(data->LangTo));
        CSwitcher::TranCtx* ctx = CSwitcher::TranCtx::FromObject(data->Ctx);
        ASSERT_TRUE(ctx);
        EXPECT_EQ(0u, ctx->item.text.GetLength());
        EXPECT_EQ(target.field, ctx->input.hwndInput);
        EXPECT_TRUE(RunUntil([&] { return State() == before; }, kSettleMs)) << c.what;
        EXPECT_TRUE(target.FieldText() == L"hello world");
    }
}

// A program that does not answer the copy: the translator gets no text, and
// no old clipboard content passes for the selection.
TEST_F(PasteActions, TranslateSelectionStart_NothingCopiedGivesAnEmptyPlainRecord)
{
    Target target(L"NOCOPY");
    ASSERT_TRUE(target.Started());
    if (!Focus(target))
        GTEST_SKIP() << "xdotool cannot focus the target on this display";
    Put(Formatted(formats));
    const ClipState before = State();
    SetField(target, L"hello world", true);
    ASSERT_EQ(Hex(S_OK), Hex(sw.TranslateSelectionStart(InputOf(target))));
    ASSERT_EQ(1u, host.records.size());
    CTestTranslateData* data = TestRecordData<CTestTranslateData>(host.records[0]);
    ASSERT_TRUE(data);
    EXPECT_EQ(0u, data->Text.GetLength());
    EXPECT_FALSE(data->Rich);
    CSwitcher::TranCtx* ctx = CSwitcher::TranCtx::FromObject(data->Ctx);
    ASSERT_TRUE(ctx);
    EXPECT_FALSE(ctx->item.html);
    EXPECT_TRUE(RunUntil([&] { return State() == before; }, kSettleMs));
}

// The record as the translator gives it back: its text pasted over the
// selection and, when asked, the layout of its language made current.
TEST_F(PasteActions, ApplyTranslation_TypesTheTranslationAndSwitchesToItsLanguage)
{
    Target target(L"EDIT");
    ASSERT_TRUE(target.Started());
    if (!Focus(target))
        GTEST_SKIP() << "xdotool cannot focus the target on this display";
    const struct
    {
        const char* langTo;
        bool switchLayout;
        HKL after;
    } cases[] = {
        {"RU", true, kRuRu}, {"ru", false, kEnUs}, {"de", true, kEnUs},  // no layout of that language
    };
    const std::wstring translated = L"\u043F\u0440\u0438\u0432\u0435\u0442 \u043C\u0438\u0440";
    for (const auto& c : cases)
    {
        ASSERT_EQ(S_OK, Sys::SelectFakeKeyboard(L"04090409,04190419,F0010409"));
        ASSERT_TRUE(Focus(target));
        Put({{CF_UNICODETEXT, Utf16Bytes(L"the user's text")}});
        const ClipState before = State();
        SetField(target, L"hello world", true);
        host.records.clear();
        ASSERT_EQ(Hex(S_OK), Hex(sw.TranslateSelectionStart(InputOf(target))));
        ASSERT_EQ(1u, host.records.size());
        RunEngine(1200);
        CTestTranslateData* data = TestRecordData<CTestTranslateData>(host.records[0]);
        ASSERT_TRUE(data);
        data->Text.AssignW(translated.c_str());
        data->LangTo.Assign(c.langTo);
        EXPECT_EQ(Hex(S_OK), Hex(sw.ApplyTranslation(host.records[0], c.switchLayout))) << c.langTo;
        EXPECT_TRUE(RunUntil([&] { return target.FieldText() == translated; }, kSettleMs)) << c.langTo;
        EXPECT_EQ(c.after, Sys::Keyboard().getLayout(0)) << c.langTo;
        EXPECT_EQ(0u, data->Text.GetLength());
        EXPECT_TRUE(RunUntil([&] { return State() == before; }, kSettleMs)) << c.langTo;
    }
}

// While the translator was in front the target lost its field's focus: the
// closing window gives the foreground back to the target's window, which
// takes the focus itself. The translation still goes into the field.
TEST_F(PasteActions, ApplyTranslation_GivesTheFieldTheFocusBackBeforeTyping)
{
    Target target(L"EDIT");
    ASSERT_TRUE(target.Started());
    if (!Focus(target))
        GTEST_SKIP() << "xdotool cannot focus the target on this display";
    SetField(target, L"hello", true);
    host.records.clear();
    ASSERT_EQ(Hex(S_OK), Hex(sw.TranslateSelectionStart(InputOf(target))));
    ASSERT_EQ(1u, host.records.size());
    RunEngine(1200);
    const DWORD own = ::GetCurrentThreadId(), thread = ::GetWindowThreadProcessId(target.top, nullptr);
    ASSERT_TRUE(::AttachThreadInput(own, thread, TRUE));
    ::SetFocus(target.top);
    ::AttachThreadInput(own, thread, FALSE);
    GUITHREADINFO gui = {sizeof gui};
    ASSERT_TRUE(RunUntil([&] { return ::GetGUIThreadInfo(thread, &gui) && gui.hwndFocus == target.top; }, kSettleMs));
    CTestTranslateData* data = TestRecordData<CTestTranslateData>(host.records[0]);
    ASSERT_TRUE(data);
    data->Text.AssignW(L"privet");
    EXPECT_EQ(Hex(S_OK), Hex(sw.ApplyTranslation(host.records[0], false)));
    EXPECT_TRUE(RunUntil([&] { return target.FieldText() == L"privet"; }, kSettleMs));
}

// A rich translation goes through the clipboard as HTML, with Google Docs'
// internal mark made harmless, and the user's clipboard comes back after it.
TEST_F(PasteActions, ApplyTranslation_PastesHtmlWithoutTheDocsMarkAndRestores)
{
    Target target(L"EDIT");
    ASSERT_TRUE(target.Started());
    if (!Focus(target))
        GTEST_SKIP() << "xdotool cannot focus the target on this display";
    Put({{CF_UNICODETEXT, Utf16Bytes(L"the user's text")}});
    const ClipState before = State();
    SetField(target, L"hello world", true);
    ASSERT_EQ(Hex(S_OK), Hex(sw.TranslateSelectionStart(InputOf(target))));
    ASSERT_EQ(1u, host.records.size());
    RunEngine(1200);
    CTestTranslateData* data = TestRecordData<CTestTranslateData>(host.records[0]);
    ASSERT_TRUE(data);
    // As when the selection came from "HTML Format".
    CSwitcher::TranCtx* ctx = CSwitcher::TranCtx::FromObject(data->Ctx);
    ASSERT_TRUE(ctx);
    ctx->item.html = true;
    ctx->item.format = formats.html;
    ctx->item.htmlPrefix.Assign("<html><body>");
    ctx->item.htmlSuffix.Assign("</body></html>");
    data->Text.Assign("<b id=\"docs-internal-guid-12ab\">translated</b> text");
    ASSERT_EQ(Hex(S_OK), Hex(sw.ApplyTranslation(host.records[0], false)));
    // Before the restore the pasted HTML is on the clipboard.
    std::string html = State().bytes[formats.html];
    EXPECT_NE(std::string::npos, html.find("<b id=\"XXXXXXXXXXXXXXXXXX-12ab\">translated</b> text"));
    EXPECT_EQ(std::string::npos, html.find("docs-internal-guid-"));
    EXPECT_TRUE(RunUntil([&] { return target.FieldText() == L"translated text"; }, kSettleMs));
    EXPECT_TRUE(RunUntil([&] { return State() == before; }, kSettleMs));
}

}  // namespace
