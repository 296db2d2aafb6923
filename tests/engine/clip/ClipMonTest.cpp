// The clipboard thread over the session's real clipboard: the saved copy
// follows other programs' copies and not the engine's own writes, the lock
// count keeps an action's changes out, the restores give every format back
// with its bytes, overlapping uses write once, copies that answer late and
// copies the user makes meanwhile.
#include "EngineClipUtil.h"

using namespace yxet;

namespace {

const UINT kText = CF_UNICODETEXT;

class ClipMon : public ClipEngine
{
protected:
    // Content the test process writes, then waits for in the saved copy.
    void PutAndCapture(const std::vector<PutItem>& items)
    {
        ASSERT_TRUE(PutClipboard(window.Get(), items));
        // The expected content is read back instead of built from items, so two readings of the
        // same clipboard are compared, whatever Windows added to what was put there.
        const ClipContent want = ReadClipboard();
        ASSERT_TRUE(PumpUntil([&] { return SavedContent() == want; }, 5000)) << FormatNames(want);
    }
};

TEST(ClipHolderChild, HoldsTheClipboardOpen)
{
    if (!RunAsClipHolder())
        GTEST_SKIP() << "runs as a child of the paste tests";
}

TEST_F(ClipMon, SavedCopyFollowsAnotherProgramsCopy)
{
    ASSERT_TRUE(yxet::WriteXClipboard("other one"));
    EXPECT_TRUE(WaitSavedText(L"other one"));
    ASSERT_TRUE(yxet::WriteXClipboard("other two"));
    EXPECT_TRUE(WaitSavedText(L"other two"));
}

TEST_F(ClipMon, SavedCopyAtStartIsTheClipboardsContent)
{
    // The fixture's switcher is stopped before the text is written, so the second one starts with
    // the text already there and has no later change to learn it from.
    sw.Finalize();
    ASSERT_TRUE(PutClipboard(window.Get(), {{kText, TextBytes(L"before start"), nullptr}}));
    CSwitcher second;
    ASSERT_EQ(S_OK, second.Init(&host, &cb, crypt));
    YX_CLIP_ALL_DATA data;
    EXPECT_EQ(S_OK, second.GetClipMon().GetCurClipboardData(data, &kText, 1));
    YxStrW text;
    if (data.items.GetCount())
        data.items[0].GetTextW(&text);
    EXPECT_TRUE(text.Compare(L"before start") == 0) << "a restore before the first change must not empty it";
    second.Finalize();
    Drain();
}

TEST_F(ClipMon, OwnWriteWithAnArmedWaiterIsNotCaptured)
{
    PutAndCapture({{kText, TextBytes(L"users"), nullptr}});
    YxP<CSwitcher::ClipWaiter> waiter;
    // The waiter is armed before the write, since it is what marks the coming change as the
    // engine's own. The lock count is the other way to keep a change out and has its own test
    // below.
    ASSERT_EQ(S_OK, sw.GetClipMon().UpdateWaitBegin(waiter));
    ClipTextItem item;
    ASSERT_EQ(S_OK, Sys::SetClipboardText(YxSwitcherClipFormats(), L"engines", YX_SZ, item, 5000, nullptr));
    EXPECT_EQ(S_OK, waiter->WaitPumping(5000));
    // That nothing was captured cannot be waited for, so a second of pumping gives a wrong capture
    // time to show up. Afterwards the saved copy and the clipboard differ on purpose.
    Pump(1000);
    EXPECT_TRUE(SavedText() == L"users");
    EXPECT_TRUE(ClipboardText() == L"engines");
}

TEST_F(ClipMon, WaiterArmedAgainCompletesTheOlderOneWithAWarning)
{
    RecordingSink sink;
    SinkScope scope(sink);
    YxP<CSwitcher::ClipWaiter> first, second;
    ASSERT_EQ(S_OK, sw.GetClipMon().UpdateWaitBegin(first));
    ASSERT_EQ(S_OK, sw.GetClipMon().UpdateWaitBegin(second));
    EXPECT_EQ(S_OK, first->Wait(0));
    EXPECT_FALSE(second->IsDone());
    EXPECT_TRUE(sink.Has(L"UpdateWaitBeginLoose"));
    // An expired one gives way silently.
    second->MarkExpired();
    YxP<CSwitcher::ClipWaiter> third;
    ASSERT_EQ(S_OK, sw.GetClipMon().UpdateWaitBegin(third));
    EXPECT_TRUE(second->IsDone());
    // The sink has collected since the start of the test: the first and second waiter gave one
    // line, and replacing the expired second must leave the count at 1.
    size_t loose = 0;
    for (const RecordingSink::Line& line : sink.Lines())
        loose += line.text.find(L"UpdateWaitBeginLoose") != std::wstring::npos;
    EXPECT_EQ(1u, loose);
    sw.GetClipMon().UpdateWaitEnd(third);
}

TEST_F(ClipMon, LockCountKeepsTheActionsChangesOutAndTheRestoreWritesTheSavedCopy)
{
    PutAndCapture({{kText, TextBytes(L"users"), nullptr}});
    {
        // The scope takes the clipboard in its constructor here because the second argument is
        // true; with false, as in the paste tests, it is taken only when a paste needs it.
        CSwitcher::ClipScope scope(sw, true, false);
        ASSERT_TRUE(scope.IsTaken());
        EXPECT_EQ(1u, sw.GetClipMon().GetLockCount());
        // A write of this program without a waiter while the lock is held.
        ASSERT_TRUE(PutClipboard(window.Get(), {{kText, TextBytes(L"actions"), nullptr}}));
        Pump(1500);
        EXPECT_TRUE(SavedText() == L"users");
    }
    ASSERT_TRUE(Settle());
    EXPECT_TRUE(ClipboardText() == L"users");
    EXPECT_TRUE(SavedText() == L"users");
}

TEST_F(ClipMon, TwoOverlappingScopesWriteOnce)
{
    PutAndCapture({{kText, TextBytes(L"users"), nullptr}});
    CSwitcher::ClipScope first(sw, true, true);
    CSwitcher::ClipScope second(sw, true, true);
    EXPECT_EQ(2u, sw.GetClipMon().GetLockCount());
    EXPECT_TRUE(ReadClipboard().empty());
    first.End();
    // The clipboard thread has run the first end when it answers.
    EXPECT_EQ(1u, sw.GetClipMon().GetLockCount());
    EXPECT_TRUE(host.poolQueue.IsQueueEmpty()) << "the first end writes nothing";
    EXPECT_TRUE(ReadClipboard().empty());
    second.End();
    // The count is still 1, not 0, because the write is only queued at this point: a lock outlasts
    // the last scope while its restore is outstanding.
    EXPECT_EQ(1u, sw.GetClipMon().GetLockCount());
    EXPECT_FALSE(host.poolQueue.IsQueueEmpty()) << "the second writes";
    ASSERT_TRUE(Settle());
    EXPECT_TRUE(ClipboardText() == L"users");
}

TEST_F(ClipMon, EnableOffStillRefreshesAndEnableReturnsThePreviousState)
{
    // Each call returns the state before it: the first finds it on and gives true, the second
    // finds it off and gives false, and the last, which turns it on again, gives false too.
    EXPECT_TRUE(sw.GetClipMon().Enable(false));
    EXPECT_FALSE(sw.GetClipMon().Enable(false));
    ASSERT_TRUE(yxet::WriteXClipboard("while off"));
    // The two refreshes asked above each pause the clipboard thread before
    // the X copy's late notice gets its own turn: on a loaded machine that
    // is more than the other captures' time.
    EXPECT_TRUE(WaitSavedText(L"while off", 15000));
    EXPECT_FALSE(sw.GetClipMon().Enable(true));
}

// --- the restore table ---------------------------------------------------------------

struct ContentCase
{
    const char* name;
    bool xclip;
    // A function rather than stored items: each test builds its own, so a metafile handle is made
    // anew and formats are registered when the test runs.
    std::vector<PutItem> (*make)();
};

UINT Registered(const wchar_t* name) { return YxRegisterClipboardFormat(name); }

Bytes AsciiBytes(const char* s) { return Bytes(s, s + strlen(s)); }

Bytes HtmlBlock()
{
    // The offsets count bytes from the start: the five header lines take 13 + 22 + 20 + 26 + 24 =
    // 105, and the 8 bytes of markup end at 113. A change to the header or the markup means
    // working the numbers out again.
    return AsciiBytes("Version:0.9\r\nStartHTML:0000000105\r\nEndHTML:0000000113\r\n"
                      "StartFragment:0000000105\r\nEndFragment:0000000113\r\n<b>x</b>");
}

const ContentCase kContents[] = {
    {"Empty", false, [] { return std::vector<PutItem>(); }},
    {"Text", false,
     [] {
         return std::vector<PutItem>{{kText, TextBytes(L"Hello clip"), nullptr}};
     }},
    {"HtmlRtfText", false,
     [] {
         return std::vector<PutItem>{{Registered(L"HTML Format"), HtmlBlock(), nullptr},
                                     {Registered(L"Rich Text Format"), AsciiBytes("{\\rtf1 x}"), nullptr},
                                     {kText, TextBytes(L"x"), nullptr}};
     }},
    {"Dib", false,
     [] {
         return std::vector<PutItem>{{CF_DIB, DibBytes(), nullptr}};
     }},
    {"Files", false,
     [] {
         return std::vector<PutItem>{{CF_HDROP, DropBytes(), nullptr}};
     }},
    {"PrivateFormat", false,
     [] {
         // The zero in the middle would expose a copy that treats the data as a string and stops
         // after three bytes.
         return std::vector<PutItem>{{Registered(L"YxTest Private Engine"), Bytes{9, 8, 7, 0, 6}, nullptr}};
     }},
    {"Xclip", true, [] { return std::vector<PutItem>(); }},
    {"MetafilePict", false,
     [] {
         // This format's memory holds a metafile handle, so copying its bytes would not copy the
         // picture; the item passes a handle and leaves the bytes empty.
         return std::vector<PutItem>{{CF_METAFILEPICT, Bytes(), MakeMetafilePict()}};
     }},
};

enum class Use
{
    ScopeAtOnce,
    PasteThenDelay
};

struct RestoreCase
{
    const ContentCase* content;
    Use use;
};

// The result becomes part of the test's name, such as Dib_Paste, so the content names must be
// unique and free of spaces.
std::string CaseName(const testing::TestParamInfo<RestoreCase>& info)
{
    return std::string(info.param.content->name) + (info.param.use == Use::ScopeAtOnce ? "_ScopeAtOnce" : "_Paste");
}

std::vector<RestoreCase> AllRestoreCases()
{
    std::vector<RestoreCase> out;
    // Eight contents by two uses give 16 cases; a new row in kContents adds two.
    for (const ContentCase& c : kContents)
        for (Use use : {Use::ScopeAtOnce, Use::PasteThenDelay})
            out.push_back({&c, use});
    return out;
}

class ClipRestore : public ClipEngine, public testing::WithParamInterface<RestoreCase>
{};

TEST_P(ClipRestore, ClipboardListsTheSameFormatsWithTheSameBytesAfterwards)
{
    const ContentCase& content = *GetParam().content;
    if (content.xclip)
        ASSERT_TRUE(yxet::WriteXClipboard("from xclip"));
    else
        ASSERT_TRUE(PutClipboard(window.Get(), content.make()));
    // The user's content as another program reads it, once the engine has it.
    ClipContent before;
    ASSERT_TRUE(PumpUntil(
        [&] {
            // Read anew on each turn, as the X copy may arrive late. For that case an empty
            // clipboard is refused, or an empty saved copy would match it too early; for the Empty
            // case it is the right answer.
            before = ReadClipboard();
            return !(content.xclip && before.empty()) && SavedContent() == before;
        },
        5000))
        << FormatNames(before) << " saved " << FormatNames(SavedContent());

    if (GetParam().use == Use::ScopeAtOnce)
    {
        CSwitcher::ClipScope scope(sw, true, true);
        EXPECT_TRUE(ReadClipboard().empty()) << "taken and emptied";
    }
    else
    {
        Target target(L"EDIT");
        ASSERT_TRUE(target.Started());
        ASSERT_TRUE(BringToFront(target));
        CurInputInfo input;
        TargetInput(target, input);
        CSwitcher::ClipScope scope(sw, false, false);
        ClipTextItem item;
        // 26 letters and 4 digits make 30 units, a length that is pasted rather than typed; typed
        // text would leave no restore delay to test.
        const std::wstring text = L"abcdefghijklmnopqrstuvwxyz1234";
        ASSERT_EQ(S_OK, item.text.AssignPart(text.c_str(), static_cast<UINT>(text.size())));
        ASSERT_EQ(S_OK, sw.PasteTextItem(input, item, scope));
        EXPECT_EQ(1000u, scope.GetRestoreDelay());
        EXPECT_TRUE(scope.HoldsGate());
        EXPECT_TRUE(ClipboardText() == text) << "the pasted text waits on the clipboard";
        scope.End();
        Drain();
        EXPECT_EQ(1u, sw.GetPendingRestoreCount());
        EXPECT_EQ(1, sw.GetGate().Change(YX_GATE_QUERY)) << "the pending restore holds the gate";
        // The field is awaited before Settle lets the restore through, since the target reads the
        // clipboard in its own time and could otherwise get the user's content.
        EXPECT_TRUE(PumpUntil([&] { return target.FieldText() == text; }, 3000));
    }
    ASSERT_TRUE(Settle());
    EXPECT_EQ(0, sw.GetGate().Change(YX_GATE_QUERY));
    const ClipContent after = ReadClipboard();
    EXPECT_EQ(FormatNames(before), FormatNames(after));
    EXPECT_TRUE(before == after) << "same formats, other bytes";
}

INSTANTIATE_TEST_SUITE_P(Contents, ClipRestore, testing::ValuesIn(AllRestoreCases()), CaseName);

}  // namespace
