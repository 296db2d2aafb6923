// The engine object running a root layout as the application does: the root
// script opens a window from a template through ui.LoadItem and waits for it;
// a click runs the template's script, the window closes through its close
// protocol and Run returns. Events, data updates and the main-thread queue
// reach the engine's top items.
#include "EngineHost.h"
#include "GuiTestUtil.h"
#include "ItemClasses.h"
#include "PopupMsg.h"
#include "WinTestUtil.h"
#include "Win/TextFormat.h"

#include "YxGenI/ThrAsync.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// WaitForClose holds the script until the window is gone, so the Trace line after it proves that
// the script went on. The line carries the click count for the test to find in the log.
const char kRoot[] = "<info version=\"1.2\"/><include>Main.xml</include>"
                     "<script>\n"
                     "local w = ui.LoadItem('MainWnd')\n"
                     "if not w then return false end\n"
                     "w.WaitForClose()\n"
                     "ui.Trace(1, 'closed after ' .. tostring(clicks or 0) .. ' clicks')\n"
                     "</script>";
// The handlers leave their results in script globals, which the tests read with GlobalOf. The
// label's text is an expression over clicks, so one click has to change it from "Clicked 0 times"
// to "Clicked 1 times". Plain is a text item at the top level, which LoadItem must refuse.
const char kMain[] = "<items><i eid='MainWnd' class='window' text='\"Engine run\"' layout='grid' arrange='v' "
                     "   margin.left='10' margin.top='10' margin.right='10' margin.bottom='10'"
                     "   onevent='events = (events or 0) + 1; lastEvent = data.id'"
                     "   onclose='closing = true'>"
                     "<i id='Label' class='text' layout='none' size.min.x='160' "
                     "   text='\"Clicked \" .. tostring(clicks or 0) .. \" times\"'/>"
                     "<i id='Btn' class='button' layout='none' text='\"Press\"' size.min.x='75' size.y='23' "
                     "   onclick='clicks = (clicks or 0) + 1'/>"
                     "</i>"
                     "<i eid='Plain' class='text'/>"
                     "</items>";


// What the timer sees of the run while the root script waits in the window's
// loop; it plays the user: looks, clicks, reads, closes.
struct RunDriver
{
    YxQuellixEngine* engine = nullptr;
    IYxQuellixEngine* itf = nullptr;
    // The timer fires every 100 ms, so 100 ticks are about ten seconds.
    int ticks = 0;
    int step = 0;
    HWND wnd = nullptr;
    HWND label = nullptr;
    std::wstring title, labelBefore, labelAfter, shot;
    bool listedWhileOpen = false;
    // Stays 0 until the queued message has run, and 0 is never a valid thread id.
    uint32_t queueThread = 0;
    // Starts as a failure, so a worker that never ran isn't taken for a successful post.
    HRESULT postHr = E_FAIL;
};
// A timer procedure gets no pointer of its own from SetTimer's caller, so the driver is reached
// through this global. It is set only for the length of the run.
RunDriver* g_driver = nullptr;

// Gives null unless exactly one top is listed and it is a CGuiTop. The driver takes null as not
// ready yet and looks again at the next tick.
CGuiItem* OnlyTopItem(YxQuellixEngine* engine)
{
    const auto& tops = engine->GetGuiHost()->Loop().GetTops();
    CGuiTop* top = tops.size() == 1 ? dynamic_cast<CGuiTop*>(tops[0].Get()) : nullptr;
    return top ? top->GetTopItem() : nullptr;
}

// A message from another thread, run by the engine's queue.
class RecordThreadMsg : public YxThrAsyncMsgDataBase
{
public:
    // Only the address is kept, so the variable has to live until the message has run.
    explicit RecordThreadMsg(uint32_t* ranOn) : m_ranOn(ranOn) {}
    HRESULT STDMETHODCALLTYPE Run() override
    {
        *m_ranOn = ::GetCurrentThreadId();
        return S_OK;
    }

private:
    uint32_t* m_ranOn;
};

DWORD WINAPI PostFromWorker(void* arg)
{
    RunDriver* d = static_cast<RunDriver*>(arg);
    YxP<IYxThrAsync> queue;
    // The queue is asked from the engine's public interface on the worker thread, the way an
    // application thread would reach it.
    d->postHr = d->itf->QueryInterface(__uuidof(IYxThrAsync), reinterpret_cast<void**>(queue.GetAddressOf()));
    if (SUCCEEDED(d->postHr))
    {
        RecordThreadMsg* msg = YxHeapNew<RecordThreadMsg>(&d->queueThread);
        d->postHr = msg ? queue->PostMsg(msg) : E_OUTOFMEMORY;
        // This drops the creator's reference. The main thread is blocked until the worker ends, so
        // the message runs only after this release, and the queue must hold a reference of its
        // own.
        if (msg)
            msg->Release();
    }
    return 0;
}

// Plays the user from inside the run. The root script blocks in its wait, but that wait dispatches
// messages, and so this timer too. Step 0 waits for the window, reads it and clicks; step 1 waits
// for the results and closes it; step 2 does nothing more. A step that isn't ready returns
// unchanged and is tried again 100 ms later.
void CALLBACK DriveRun(HWND, UINT, UINT_PTR, DWORD)
{
    RunDriver* d = g_driver;
    if (!d)
        return;
    ++d->ticks;
    // Closing the window lets Run return instead of hanging the test program. The tick count is
    // then above 100, which the test reports as a failure.
    if (d->ticks > 100 && d->wnd)  // the run is stuck: end it
    {
        ::PostMessageW(d->wnd, WM_CLOSE, 0, 0);
        return;
    }
    switch (d->step)
    {
    case 0:
    {
        CGuiItem* top = OnlyTopItem(d->engine);
        // The top may be listed before its window is shown, and a click needs a visible target.
        if (!top || !top->GetClass() || !::IsWindowVisible(top->GetClass()->GetHwnd()))
            return;
        d->listedWhileOpen = true;
        d->wnd = top->GetClass()->GetHwnd();
        d->title = yxgt::WindowText(d->wnd);
        CGuiItem* label = top->ResolvePath("Label");
        CGuiItem* btn = top->ResolvePath("Btn");
        if (!label || !btn || !label->GetClass() || !btn->GetClass())
            return;
        d->label = label->GetClass()->GetHwnd();
        d->labelBefore = yxgt::WindowText(d->label);
        // The step moves on before the calls below, so a tick that arrives during one of them
        // can't send the event or click a second time.
        d->step = 1;
        // An application event and a data update reach the window.
        YxP<IYxPrm> prms;
        YxPrmCreate(prms.GetAddressOf());
        YxP<IYxDisp> disp;
        disp.Query(prms);
        // The bag is empty, so the id that the script reads as data.id has to come from the
        // engine.
        d->itf->SendEvent(7, disp, nullptr);
        d->itf->UpdateData(true);
        // A message from another thread runs here, on the main thread.
        HANDLE worker = ::CreateThread(nullptr, 0, &PostFromWorker, d, 0, nullptr);
        // The wait doesn't serve messages, so the posted message can't run during it. The worker
        // may therefore only post and must not wait for the run. Its argument d stays valid
        // because the worker is expected to end within this time.
        if (worker)
        {
            ::WaitForSingleObject(worker, 5000);
            ::CloseHandle(worker);
        }
        ::SetForegroundWindow(d->wnd);
        // The click is only injected here and reaches the button through the loop after this
        // procedure returns, so the label is read at a later tick.
        yxgt::ClickCentre(btn->GetClass()->GetHwnd());
        return;
    }
    case 1:
        d->labelAfter = yxgt::WindowText(d->label);
        // Both results have to be there, the repainted label and the message from the other
        // thread, and they may arrive in either order.
        if (d->labelAfter == d->labelBefore || !d->queueThread)
            return;
        // The screenshot serves messages while it waits: later ticks must
        // find this step done.
        d->step = 2;
        d->shot = yxgt::SaveScreenshot(d->wnd, L"EngineRun_TemplateWindow");
        ::PostMessageW(d->wnd, WM_CLOSE, 0, 0);
        return;
    default: return;
    }
}

// Reads a script global as text by running "return tostring(name)". A global that was never set
// gives "nil", while "?" means that the probe itself failed to compile or run.
std::string GlobalOf(IYxLuaScript* script, const char* name)
{
    YxP<IYxLuaChunk> chunk;
    std::string code = std::string("return tostring(") + name + ")";
    if (FAILED(script->Compile(chunk.GetAddressOf(), code.c_str(), static_cast<uint32_t>(code.size()), L"probe", 0)))
        return "?";
    YX_VAL v;
    if (FAILED(chunk->Run(YX_OBJOP_GET, &v, nullptr)))
        return "?";
    YxStrA a(v.GetStrPieceA());
    return a.GetBuffer() ? a.GetBuffer() : "";
}

}  // namespace

TEST(EngineRun, RootScriptOpensATemplateWindowThatAClickAndACloseDrive)
{
    yxgt::EnsureModuleWin();
    // The driver clicks at screen coordinates with the real pointer, so no other window test may
    // cover the window meanwhile.
    yxgt::ForegroundTurn turn;
    TestEngine t;
    YxP<IYxLuaScript> script;
    ASSERT_EQ(S_OK, YxLuaScriptCreate(script.GetAddressOf()));
    RunDriver d;
    d.engine = t.engine;
    d.itf = t.itf;
    // Set before the timer starts, so the first tick already finds its driver.
    g_driver = &d;
    // A timer without a window ignores the id passed in, so the returned one has to be kept for
    // KillTimer.
    UINT_PTR timer = ::SetTimer(nullptr, 0, 100, &DriveRun);
    // Doesn't return until the root script ends, which means until the driver has closed the
    // window. The checks below look at what the driver noted on the way.
    HRESULT hr = t.Run({{L"#Data\\Root.xml", kRoot}, {L"#Data\\Main.xml", kMain}}, L"#Data\\Root.xml", script);
    ::KillTimer(nullptr, timer);
    // Cleared before the first ASSERT that could leave the test, because the driver is a local and
    // the pointer would outlive it.
    g_driver = nullptr;
    ASSERT_EQ(S_OK, hr) << t.log.All();

    EXPECT_TRUE(d.listedWhileOpen);
    EXPECT_EQ(L"Engine run", d.title);
    EXPECT_EQ(L"Clicked 0 times", d.labelBefore);
    EXPECT_EQ(L"Clicked 1 times", d.labelAfter);
    EXPECT_LE(d.ticks, 100) << "the driver had to end the run";
    EXPECT_FALSE(d.shot.empty());
    // The click ran once, the close protocol ran, the root script went on.
    EXPECT_EQ(1u, t.log.Count("closed after 1 clicks")) << t.log.All();
    EXPECT_EQ("true", GlobalOf(script, "closing"));
    // Just the one SendEvent counts: the data update sent along with it must not run onevent.
    EXPECT_EQ("1", GlobalOf(script, "events"));
    EXPECT_EQ("7", GlobalOf(script, "lastEvent"));
    // The queue: reached through the engine, run on the main thread.
    EXPECT_EQ(S_OK, d.postHr);
    // The driver's message was posted by a worker, yet it has to have run on the thread that
    // called Run.
    EXPECT_EQ(::GetCurrentThreadId(), d.queueThread);
    EXPECT_FALSE(::IsWindowVisible(d.wnd));
    // The closed window leaves the engine's list once its message is done.
    yxgt::PumpUntil([&] { return t.engine->GetGuiHost()->Loop().GetTops().empty(); }, 2000);
    EXPECT_TRUE(t.engine->GetGuiHost()->Loop().GetTops().empty());
    EXPECT_EQ(0u, t.log.Count("L3 ")) << t.log.All();
}

TEST(EngineRun, LoadItemRefusesWhatCannotHeadATreeAndNamesIt)
{
    yxgt::EnsureModuleWin();
    TestEngine t;
    YxP<IYxLuaScript> script;
    ASSERT_EQ(S_OK, YxLuaScriptCreate(script.GetAddressOf()));
    // The script turns the refusal into a global: LoadItem gives nil for an unknown item and
    // raises no error, so Run still succeeds.
    const char root[] = "<info version=\"1.2\"/><include>Main.xml</include>"
                        "<script>missing = ui.LoadItem('NoSuchItem') == nil</script>";
    ASSERT_EQ(S_OK, t.Run({{L"#Data\\Root.xml", root}, {L"#Data\\Main.xml", kMain}}, L"#Data\\Root.xml", script))
        << t.log.All();
    EXPECT_EQ("true", GlobalOf(script, "missing"));
    // Checked before the table below, whose first case logs the same text again.
    EXPECT_EQ(1u, t.log.Count("L3 Item \"NoSuchItem\" not found")) << t.log.All();

    // An unknown item and an item that can't head a tree fail differently. CO_E_NOT_SUPPORTED is
    // 0x80004021, the number its log line has to show.
    static const struct
    {
        const wchar_t* eid;
        HRESULT hr;
        const char* line;
    } kCases[] = {
        {L"NoSuchItem", (HRESULT)0x80070490, "Item \"NoSuchItem\" not found"},
        {L"Plain", CO_E_NOT_SUPPORTED, "Item \"Plain\" load error: 0x80004021"},
    };
    for (const auto& c : kCases)
    {
        YxP<IUnknown> item;
        EXPECT_EQ(c.hr, t.itf->LoadItem(item.GetAddressOf(), c.eid, nullptr, nullptr)) << Narrow(c.eid);
        // A refused item must leave the caller's pointer null, so there is nothing to release.
        EXPECT_EQ(nullptr, item.Get());
        EXPECT_NE(0u, t.log.Count(c.line)) << t.log.All();
    }
    EXPECT_TRUE(t.engine->GetGuiHost()->Loop().GetTops().empty());

    // A window loaded from the application's side: listed, its script object
    // returned, an event sent to it alone; Close lets every top go.
    YxP<IUnknown> wnd;
    ASSERT_EQ(S_OK, t.itf->LoadItem(wnd.GetAddressOf(), L"MainWnd", nullptr, nullptr)) << t.log.All();
    ASSERT_TRUE(wnd);
    // A plain pointer into the tree that holds no reference, which is why it is cleared before the
    // engine closes.
    CGuiItem* item = CGuiItemOfScript(wnd);
    ASSERT_TRUE(item && item->GetClass());
    EXPECT_EQ(1u, t.engine->GetGuiHost()->Loop().GetTops().size());
    EXPECT_EQ(S_OK, t.itf->SendEvent(9, nullptr, wnd));
    EXPECT_EQ("9", GlobalOf(script, "lastEvent"));
    EXPECT_EQ(E_INVALIDARG, t.itf->SendEvent(9, nullptr, script));  // not an item
    HWND hwnd = item->GetClass()->GetHwnd();
    EXPECT_TRUE(::IsWindow(hwnd));
    // The test gives up its hold on the window and the script before Close, so the checks
    // afterwards see what the engine releases by itself. The window handle is kept as a plain
    // value to ask whether the window still exists.
    item = nullptr;
    wnd.Release();
    script.Release();  // only the engine holds its script engine at the close
    EXPECT_EQ(S_OK, t.itf->Close());
    EXPECT_TRUE(t.engine->GetGuiHost()->Loop().GetTops().empty());
    EXPECT_FALSE(::IsWindow(hwnd));
}

TEST(EngineRun, LocTextsSeeTheItemAndDataAndFollowALanguageChange)
{
    yxgt::EnsureModuleWin();
    TestEngine t;
    YxP<IYxLuaScript> script;
    ASSERT_EQ(S_OK, YxLuaScriptCreate(script.GetAddressOf()));
    const char root[] = "<info version=\"1.2\"/><loc>..\\Loc\\Common.loc</loc>"
                        "<items><i eid='LocWnd' class='window' text='\"Loc\"' layout='grid'>"
                        "<i id='Label' class='text' layout='none' size.min.x='160' text='loc:'/>"
                        "</i></items>";
    // The entries are script expressions. Who uses the item's id and a member of the data by its
    // bare name n; Plain reaches the same member through data. Label has a constant text, so a
    // language change is easy to see in it.
    const char en[] = "[LocWnd]\nLabel=\"Hello\"\nWho=\"Hi \" .. item.id .. \" \" .. tostring(n)\n"
                      "[Common]\nPlain=\"plain \" .. tostring(data and data.n)\n";
    // The file's text is UTF-8: the first bytes D0 9F are U+041F, the first character of the wide
    // string compared at the end.
    const char ru[] = "[LocWnd]\nLabel=\"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\"\n";
    ASSERT_EQ(S_OK, t.Run({{L"#Data\\Root.xml", root}, {L"en\\Loc\\Common.loc", en}, {L"ru\\Loc\\Common.loc", ru}},
                          L"#Data\\Root.xml", script))
        << t.log.All();
    YxP<IUnknown> wnd;
    ASSERT_EQ(S_OK, t.itf->LoadItem(wnd.GetAddressOf(), L"LocWnd", nullptr, nullptr)) << t.log.All();
    CGuiItem* label = CGuiItemOfScript(wnd)->ResolvePath("Label");
    ASSERT_TRUE(label && label->GetClass());
    HWND hLabel = label->GetClass()->GetHwnd();
    EXPECT_EQ(L"Hello", yxgt::WindowText(hLabel));

    // An item's lookup climbs to its top's section; the expression sees the
    // item and the data's members.
    YxP<IYxPrm> bag;
    ASSERT_EQ(S_OK, YxPrmCreate(bag.GetAddressOf()));
    HRESULT hr = S_OK;
    // The bag's single member n = 3 is what both expressions below read.
    bag->InsertAt(YX_PRM_POS_END, "n", &hr)->SetUInt32(3);
    YxP<IYxDisp> data;
    ASSERT_EQ(S_OK, data.Query(bag));
    YX_VAL v;
    // Who isn't a key of the label itself but stands in the section of its top, LocWnd. With
    // item.id as Label and n as 3 the result is "Hi Label 3".
    ASSERT_EQ(S_OK, t.engine->GetLocString(&v, "Who", label->GetScript(), data)) << t.log.All();
    EXPECT_EQ("Hi Label 3", std::string(YxStrOrEmptyA(YxStrA(v.GetStrPieceA()).GetBuffer())));
    // There is no item to start from here, so the text has to be found in the [Common] section.
    ASSERT_EQ(S_OK, t.engine->GetLocString(&v, "Plain", nullptr, data)) << t.log.All();
    EXPECT_EQ("plain 3", std::string(YxStrOrEmptyA(YxStrA(v.GetStrPieceA()).GetBuffer())));
    EXPECT_EQ(YX_E_NOT_FOUND, t.engine->GetLocString(&v, "Nothing", label->GetScript(), nullptr));
    EXPECT_NE(0u, t.log.Count("Can't find loc id")) << t.log.All();

    // A language change: the window's texts follow, from the engine's queue.
    ASSERT_EQ(S_OK, t.itf->SetLocId(0x419));
    EXPECT_EQ(L"Hello", yxgt::WindowText(hLabel));  // not inside the call
    // The new texts are set by a queued message, so the test has to pump until the label changes.
    // 0x419 is the Russian language id, which selects the file under ru.
    EXPECT_TRUE(yxgt::PumpUntil([&] { return yxgt::WindowText(hLabel) != L"Hello"; }, 3000));
    EXPECT_EQ(L"\x041F\x0440\x0438\x0432\x0435\x0442", yxgt::WindowText(hLabel)) << t.log.All();
    // The item is reached through wnd, so the window is closed before that reference is released.
    CGuiCloseTopWindow(CGuiItemOfScript(wnd), true);
    wnd.Release();
}

TEST(EngineRun, ExtWindowItemWrapsAnotherWindowOutsideTheTopList)
{
    yxgt::EnsureModuleWin();
    TestEngine t;
    YxP<IYxLuaScript> script;
    ASSERT_EQ(S_OK, YxLuaScriptCreate(script.GetAddressOf()));
    // The definition has a child, so the child count of 0 checked below shows that wrapping a
    // window leaves children out.
    const char root[] = "<info version=\"1.2\"/>"
                        "<items><i eid='ExtAppWnd' onevent='extEvents = (extEvents or 0) + 1; extLast = data.id'>"
                        "<i id='Child' class='button'/></i></items>";
    ASSERT_EQ(S_OK, t.Run({{L"#Data\\Root.xml", root}}, L"#Data\\Root.xml", script)) << t.log.All();
    HWND other = ::CreateWindowExW(0, L"STATIC", L"other", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(other);

    // A named definition, an empty name that gives a bare item, and an unknown name that fails.
    static const struct
    {
        const wchar_t* eid;
        HRESULT hr;
    } kCases[] = {{L"ExtAppWnd", S_OK}, {L"", S_OK}, {L"NoSuchItem", (HRESULT)0x80070490}};
    for (const auto& c : kCases)
    {
        // Declared inside the loop, so each item is released before the next one wraps the same
        // window.
        YxP<IUnknown> item;
        ASSERT_EQ(c.hr, t.itf->GetExtWindowItem(item.GetAddressOf(), other, c.eid)) << Narrow(c.eid) << t.log.All();
        if (FAILED(c.hr))
        {
            EXPECT_EQ(nullptr, item.Get());
            continue;
        }
        CGuiItem* it = CGuiItemOfScript(item);
        ASSERT_TRUE(it && it->GetClass());
        EXPECT_EQ(other, it->GetClass()->GetHwnd());
        EXPECT_EQ(0u, it->GetChildCount());  // the definition alone: no children
        EXPECT_STREQ("extwindow", it->GetClass()->GetClassName());
        EXPECT_NE(nullptr, it->GetClass()->QueryImpl(YX_QUI_IMPL_TOPBASE));
        EXPECT_EQ(nullptr, it->GetClass()->QueryImpl(YX_QUI_IMPL_WINSTD));
        // The item isn't in the loop's list, which is why an event sent to everybody passes it by.
        EXPECT_TRUE(t.engine->GetGuiHost()->Loop().GetTops().empty());
        // Only events sent to it reach it.
        std::string before = GlobalOf(script, "extEvents");
        // Sent without a target. In the first pass extEvents is still "nil" and must stay so; the
        // event sent to the item itself then makes it "1". In the second pass the bare item has no
        // handler, so the count remains "1".
        EXPECT_EQ(S_OK, t.itf->SendEvent(102, nullptr, nullptr));
        EXPECT_EQ(before, GlobalOf(script, "extEvents"));
        EXPECT_EQ(S_OK, t.itf->SendEvent(103, nullptr, item));
        if (*c.eid)
        {
            EXPECT_EQ("103", GlobalOf(script, "extLast"));
        }
    }
    EXPECT_EQ("1", GlobalOf(script, "extEvents"));  // the bare item has no onevent
    // One line for the named item and one for the bare one; the failed lookup creates nothing.
    EXPECT_EQ(2u, t.log.Count("of class \"extwindow\" created")) << t.log.All();
    EXPECT_EQ(1u, t.log.Count("Top item \"ExtAppWnd\" of class \"extwindow\" created")) << t.log.All();
    EXPECT_EQ(1u, t.log.Count("Item \"NoSuchItem\" not found"));
    // Its items are gone; the window stays.
    EXPECT_TRUE(::IsWindow(other));
    ::DestroyWindow(other);
}

TEST(EngineRun, GetFontGivesTheSharedFontOfAnIdAndFailsForAnUnknownOne)
{
    yxgt::EnsureModuleWin();
    TestEngine t;
    YxP<IYxLuaScript> script;
    ASSERT_EQ(S_OK, YxLuaScriptCreate(script.GetAddressOf()));
    const char root[] =
        "<info version=\"1.2\"/>"
        "<fonts><font id='Translater' font.face='Times New Roman' font.size='14'/>"
        "<font id='Plain'/></fonts>"
        "<script>f1 = ui.GetFont('Translater'); f2 = ui.GetFont('Translater'); fp = ui.GetFont('Plain')\n"
        "same = f1 ~= nil and fp ~= nil\n"
        "bad = ui.GetFont('NoSuchFont')</script>";
    ASSERT_EQ(S_OK, t.Run({{L"#Data\\Root.xml", root}}, L"#Data\\Root.xml", script)) << t.log.All();
    // True when the named font and the one without attributes both came back as something other
    // than nil.
    EXPECT_EQ("true", GlobalOf(script, "same"));
    // An unknown id fails the call (the script engine logs the failure).
    EXPECT_EQ("nil", GlobalOf(script, "bad"));
    EXPECT_NE(0u, t.log.Count("0x80070490")) << t.log.All();
    // From the application's side: the objects hold the engine's shared fonts.
    YxQuellixEngineWin& win = t.engine->GetGuiHost()->Win();
    YxQuellixEngineWin::Font* named = nullptr;
    YxQuellixEngineWin::Font* plain = nullptr;
    // The nodes are handles into the engine's parsed document, so they are valid only while the
    // layout file stays loaded.
    std::vector<pugi::xml_node> roots{*t.engine->GetLayoutFile(0)->doc};
    ASSERT_EQ(S_OK, YxQuellixGetNamedFont(win, "Translater", roots.data(), 1, &named));
    ASSERT_EQ(S_OK, YxQuellixGetNamedFont(win, "Plain", roots.data(), 1, &plain));
    EXPECT_STREQ(L"Times New Roman", named->GetLogFont().lfFaceName);
    // Compared by pointer: the font must be the shared one itself, not an equal copy.
    EXPECT_EQ(win.GetMessageFont(), plain);  // no attributes: the message font itself
    IUnknown* obj = nullptr;
    ASSERT_EQ(S_OK, YxQuellixCreateFontObject(named, &obj));
    // A font object leads back to the very font it was made from, while an object of another kind,
    // here the script engine, gives null and no error.
    EXPECT_EQ(named, YxQuellixFontOfObject(obj));
    EXPECT_EQ(nullptr, YxQuellixFontOfObject(script));
    // Each successful call above gave the test a reference, and these releases return them.
    obj->Release();
    named->Release();
    plain->Release();
}

TEST(EngineRun, PopupMessageGoesToTheNearestWindowedItem)
{
    yxgt::EnsureModuleWin();
    yxgt::ForegroundTurn turn;
    TestEngine t;
    YxP<IYxLuaScript> script;
    ASSERT_EQ(S_OK, YxLuaScriptCreate(script.GetAddressOf()));
    // Spot has no class and so no window of its own, while the panel around it and the button have
    // one. This gives the popup one item that must climb to its parent and one that can be used
    // directly.
    const char root[] = "<info version=\"1.2\"/>"
                        "<items><i eid='PopWnd' class='window' text='\"Popup\"' layout='grid' "
                        "   margin.left='10' margin.top='10' margin.right='10' margin.bottom='10'>"
                        "<i id='Box' class='panel' layout='grid'>"
                        "<i id='Spot' layout='none' size.x='40' size.y='20'/>"  // windowless
                        "<i id='Btn' class='button' layout='none' text='\"Here\"' size.min.x='75' size.y='23'/>"
                        "</i></i></items>";
    ASSERT_EQ(S_OK, t.Run({{L"#Data\\Root.xml", root}}, L"#Data\\Root.xml", script)) << t.log.All();
    YxP<IUnknown> wnd;
    ASSERT_EQ(S_OK, t.itf->LoadItem(wnd.GetAddressOf(), L"PopWnd", nullptr, nullptr)) << t.log.All();
    CGuiItem* top = CGuiItemOfScript(wnd);
    ASSERT_TRUE(top && top->ResolvePath("Box.Spot") && top->ResolvePath("Box.Btn"));
    HWND hwnd = top->GetClass()->GetHwnd();
    ::SetForegroundWindow(hwnd);
    // Lets the window come to the front and paint before balloons are placed next to its items.
    yxgt::Pump(200);
    CGuiEngineHost* gui = t.engine->GetGuiHost();

    CGuiMsgPrms request;
    request.text.AssignPart(L"Popup text", YX_SZ);
    request.name.AssignPart(L"Title", YX_SZ);
    // A windowless item's popup goes to its panel's window; a control's to its own.
    static const struct
    {
        const char* path;
        const char* windowed;
    } kCases[] = {{"Box.Spot", "Box"}, {"Box.Btn", "Box.Btn"}};
    for (const auto& c : kCases)
    {
        // The second call comes while the first balloon may still be up, so the tip's handle is
        // fetched again for each case.
        gui->ShowPopupMsg(top->ResolvePath(c.path), request);
        HWND tip = gui->Balloon().GetTip();
        ASSERT_TRUE(tip) << c.path << t.log.All();
        // The balloon may appear only after further messages, so its visibility is waited for and
        // not checked at once.
        EXPECT_TRUE(yxgt::PumpUntil([&] { return ::IsWindowVisible(tip) != FALSE; }, 2000)) << c.path;
        EXPECT_EQ(hwnd, ::GetWindow(tip, GW_OWNER)) << c.path;
        // The balloon points into the windowed item's rectangle.
        RECT r;
        ::GetWindowRect(top->ResolvePath(c.windowed)->GetClass()->GetHwnd(), &r);
        RECT tr;
        ::GetWindowRect(tip, &tr);
        // Checks horizontal overlap only, because a balloon sits above or below its target. A
        // target from x = 100 to 175 accepts a balloon from 150 to 300 but not one from 180 to
        // 300.
        EXPECT_TRUE(tr.right > r.left && tr.left < r.right) << c.path;
    }
    // The balloon is a top-level window that may reach beyond its owner, so the whole desktop is
    // captured.
    std::wstring shot = yxgt::SaveScreenshot(::GetDesktopWindow(), L"EngineRun_PopupMessage");
    EXPECT_FALSE(shot.empty());
    // The balloon is owned by the window, so it is taken down first, before the window closes.
    gui->Balloon().Destroy();
    CGuiCloseTopWindow(top, true);
    wnd.Release();
}
