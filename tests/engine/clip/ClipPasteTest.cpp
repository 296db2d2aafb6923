// Copy and paste through the clipboard into the target program's field: short
// texts are typed and long ones pasted, a clipboard another program holds
// stops the paste with S_ACCESSDENIED, copies that answer late never stay, the
// user's own copies during an action are kept, and Finalize leaves nothing
// pending.
#include "EngineClipUtil.h"

using namespace yxet;

namespace {

const UINT kText = CF_UNICODETEXT;

// Units(30) is a to z followed by abcd. Neighbouring units differ, so one lost, doubled or swapped
// shows in the comparison.
std::wstring Units(size_t n)
{
    std::wstring s;
    for (size_t i = 0; i < n; ++i)
        s += static_cast<wchar_t>(L'a' + i % 26);
    return s;
}

void SetItem(ClipTextItem& item, const std::wstring& text)
{
    item.text.Free();
    item.text.SetWipeOnFree(YX_WIPE_ON_FREE);
    item.text.AssignPart(text.c_str(), static_cast<UINT>(text.size()));
}

class ClipPaste : public ClipEngine
{
protected:
    void SetUp() override
    {
        ClipEngine::SetUp();
        // A failed ASSERT in the base SetUp leaves only that function; without this check the
        // target would be used in a half-built fixture.
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(target.Started());
        ASSERT_TRUE(BringToFront(target));
        TargetInput(target, input);
    }
    // The user's content, once the engine has it.
    void UserText(const std::wstring& text)
    {
        ASSERT_TRUE(PutClipboard(window.Get(), {{kText, TextBytes(text), nullptr}}));
        // A restore writes the saved copy, so an action begun before the capture could bring back
        // older content than this text.
        ASSERT_TRUE(WaitSavedText(text));
    }
    // The field holds the text, all of it selected.
    void Select(const Target& t, const std::wstring& text)
    {
        ::SendMessageW(t.field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
        ::SendMessageW(t.field, EM_SETSEL, 0, -1);
    }

    Target target{L"EDIT"};
    CurInputInfo input;
};

TEST_F(ClipPaste, TwentyUnitsAreTypedAndThirtyPastedWithTheClipboardBackAfterwards)
{
    UserText(L"users");
    {
        CSwitcher::ClipScope scope(sw, false, false);
        ClipTextItem item;
        // 20 and 30 stand on either side of the length where typing gives way to pasting; the
        // exact limit is not checked here.
        SetItem(item, Units(20));
        ASSERT_EQ(S_OK, sw.PasteTextItem(input, item, scope));
        EXPECT_FALSE(scope.IsTaken()) << "typing needs no clipboard";
        EXPECT_EQ(0u, scope.GetRestoreDelay());
        EXPECT_TRUE(PumpUntil([&] { return target.FieldText() == Units(20); }, 3000));
        EXPECT_TRUE(ClipboardText() == L"users");
    }
    // The field is cleared so that the second comparison sees the 30 pasted units alone and not
    // the 20 typed ones before them.
    Select(target, L"");
    {
        CSwitcher::ClipScope scope(sw, false, false);
        ClipTextItem item;
        SetItem(item, Units(30));
        ASSERT_EQ(S_OK, sw.PasteTextItem(input, item, scope));
        EXPECT_TRUE(scope.IsTaken());
        EXPECT_EQ(1000u, scope.GetRestoreDelay());
        EXPECT_TRUE(PumpUntil([&] { return target.FieldText() == Units(30); }, 3000));
    }
    Drain();
    // The restore is still pending after the scope is gone, which is what gives a slow target time
    // to read the clipboard. Settle then sees it through.
    EXPECT_EQ(1u, sw.GetPendingRestoreCount());
    ASSERT_TRUE(Settle());
    EXPECT_TRUE(ClipboardText() == L"users");
}

TEST_F(ClipPaste, ConsoleTypesEvenLongText)
{
    CSwitcher::ClipScope scope(sw, false, false);
    ClipTextItem item;
    SetItem(item, Units(30));
    // The flag overrides the length: the same 30 units are pasted in the test above, where it is
    // not set.
    input.flags |= YX_INPUT_TYPE_TEXT;
    ASSERT_EQ(S_OK, sw.PasteTextItem(input, item, scope));
    EXPECT_FALSE(scope.IsTaken());
    EXPECT_TRUE(PumpUntil([&] { return target.FieldText() == Units(30); }, 3000));
}

TEST_F(ClipPaste, AnotherProgramHoldingTheClipboardGivesAccessDeniedAndPastesNothing)
{
    UserText(L"users");
    // Long enough for the clipboard thread's own read (which the take waits
    // for) and the paste's 5000 ms of tries.
    ClipHolder holder(15000);
    ASSERT_TRUE(holder.holding);
    {
        // The clipboard is not taken in the constructor, so it is PasteTextItem that meets the
        // held clipboard and has to report it.
        CSwitcher::ClipScope scope(sw, false, false);
        ClipTextItem item;
        SetItem(item, Units(30));
        EXPECT_EQ(Hex(YX_S_ACCESSDENIED), Hex(sw.PasteTextItem(input, item, scope)));
        EXPECT_FALSE(scope.HoldsGate());
        EXPECT_EQ(0u, scope.GetRestoreDelay());
    }
    // Gives a paste sent by mistake time to reach the field before it is found empty.
    Pump(300);
    EXPECT_EQ(L"", target.FieldText());
}

TEST_F(ClipPaste, CopySelectionTextReadsTheSelectionAndTheRestoreBringsTheUsersTextBack)
{
    UserText(L"users");
    Select(target, L"picked words");
    {
        // The clipboard is emptied at the start, so text found after the copy must be the
        // selection and not the user's text.
        CSwitcher::ClipScope scope(sw, true, true);
        ClipTextItem item;
        ASSERT_EQ(S_OK, sw.CopySelectionText(input, item, &scope));
        EXPECT_TRUE(item.text.Compare(L"picked words") == 0);
        EXPECT_TRUE(item.text.IsWipeOnFree());
        EXPECT_FALSE(scope.HasLateCopy());
    }
    ASSERT_TRUE(Settle());
    EXPECT_TRUE(ClipboardText() == L"users");
    EXPECT_TRUE(SavedText() == L"users");
}

TEST_F(ClipPaste, NothingSelectedCopiesNothingAndKeepsTheUsersText)
{
    UserText(L"users");
    Select(target, L"");
    {
        CSwitcher::ClipScope scope(sw, true, true);
        ClipTextItem item;
        // An empty selection is a success with no text, not an error. The scope had already
        // emptied the clipboard, so the user's text still has to be written back.
        ASSERT_EQ(S_OK, sw.CopySelectionText(input, item, &scope));
        EXPECT_EQ(0u, item.text.GetLength());
    }
    ASSERT_TRUE(Settle());
    EXPECT_TRUE(ClipboardText() == L"users");
}

// A copy that answers after its wait: absorbed, and the restore 1000 ms later
// puts the user's text back over it.
class ClipLateCopy : public ClipEngine
{};

TEST_F(ClipLateCopy, LateAnswerNeverStaysOnTheClipboardNorInTheSavedCopy)
{
    Target late(L"LATECOPY");
    ASSERT_TRUE(late.Started());
    ASSERT_TRUE(BringToFront(late));
    CurInputInfo input;
    TargetInput(late, input);
    ASSERT_TRUE(PutClipboard(window.Get(), {{kText, TextBytes(L"users"), nullptr}}));
    ASSERT_TRUE(WaitSavedText(L"users"));
    ::SendMessageW(late.field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"late words"));
    ::SendMessageW(late.field, EM_SETSEL, 0, -1);
    {
        CSwitcher::ClipScope scope(sw, true, true);
        ClipTextItem item;
        ASSERT_EQ(S_OK, sw.CopySelectionText(input, item, &scope));
        EXPECT_EQ(0u, item.text.GetLength()) << "not within the wait: nothing copied";
        EXPECT_TRUE(scope.HasLateCopy());
    }
    Drain();
    EXPECT_EQ(1u, sw.GetPendingRestoreCount()) << "restored later, as after a paste";
    // The late copy arrives while the restore waits, and is absorbed.
    EXPECT_TRUE(PumpUntil([&] { return ClipboardText() == L"late words"; }, 3000));
    bool savedLate = false;
    const DWORD start = ::GetTickCount();
    // Samples every 50 ms for 700 ms, less than the 1000 ms delay, to catch a late copy that is
    // saved only for a moment. The unsigned difference stays right when the tick count wraps.
    while (::GetTickCount() - start < 700)
    {
        savedLate |= SavedText() == L"late words";
        Pump(50);
    }
    ASSERT_TRUE(Settle());
    EXPECT_FALSE(savedLate);
    EXPECT_TRUE(SavedText() == L"users");
    EXPECT_TRUE(ClipboardText() == L"users");
}

TEST_F(ClipPaste, UsersCopyDuringTheActionStaysAndIsTheSavedCopy)
{
    UserText(L"users");
    {
        CSwitcher::ClipScope scope(sw, true, true);
        // This copy comes from another program, so the scope's lock does not keep it out, as it
        // does a PutClipboard write by the test process itself.
        ASSERT_TRUE(yxet::WriteXClipboard("copied meanwhile"));
        ASSERT_TRUE(WaitSavedText(L"copied meanwhile"));
    }
    ASSERT_TRUE(Settle());
    EXPECT_TRUE(ClipboardText() == L"copied meanwhile");
    EXPECT_TRUE(SavedText() == L"copied meanwhile");
}

TEST_F(ClipPaste, UsersCopyDuringTheRestoreDelayStays)
{
    UserText(L"users");
    {
        CSwitcher::ClipScope scope(sw, false, false);
        ClipTextItem item;
        SetItem(item, Units(30));
        ASSERT_EQ(S_OK, sw.PasteTextItem(input, item, scope));
    }
    Drain();
    // Checked before the copy is made, so that the copy falls within the delay and the restore has
    // to give way to it.
    ASSERT_EQ(1u, sw.GetPendingRestoreCount());
    ASSERT_TRUE(yxet::WriteXClipboard("copied meanwhile"));
    ASSERT_TRUE(WaitSavedText(L"copied meanwhile"));
    ASSERT_TRUE(Settle());
    EXPECT_TRUE(ClipboardText() == L"copied meanwhile");
}

TEST_F(ClipPaste, UsersCopyBeforeTheActionsPasteComesBackAfterIt)
{
    UserText(L"users");
    {
        CSwitcher::ClipScope scope(sw, true, true);
        // The newer copy replaces "users" as the saved copy before the paste overwrites the
        // clipboard. The restore must therefore write, unlike in the test where nothing is pasted,
        // and must write the newer text.
        ASSERT_TRUE(yxet::WriteXClipboard("copied meanwhile"));
        ASSERT_TRUE(WaitSavedText(L"copied meanwhile"));
        ClipTextItem item;
        SetItem(item, Units(30));
        ASSERT_EQ(S_OK, sw.PasteTextItem(input, item, scope));
        EXPECT_TRUE(PumpUntil([&] { return target.FieldText() == Units(30); }, 3000));
    }
    ASSERT_TRUE(Settle());
    EXPECT_TRUE(ClipboardText() == L"copied meanwhile") << "the paste overwrote it: it is written back";
}

TEST_F(ClipPaste, FinalizeWritesTheUsersTextBackAndLeavesNoRestoreOrHold)
{
    UserText(L"users");
    {
        CSwitcher::ClipScope scope(sw, false, false);
        ClipTextItem item;
        SetItem(item, Units(30));
        ASSERT_EQ(S_OK, sw.PasteTextItem(input, item, scope));
    }
    Drain();
    ASSERT_EQ(1u, sw.GetPendingRestoreCount());
    sw.Finalize();
    // Checked without a Drain, so the write-back and the release of the gate must have happened
    // inside Finalize and not in queued work.
    EXPECT_EQ(0u, sw.GetPendingRestoreCount());
    EXPECT_EQ(0, sw.GetGate().Change(YX_GATE_QUERY));
    EXPECT_TRUE(ClipboardText() == L"users");
    // Runs whatever is still queued: a leftover restore would show itself now.
    Drain();
    EXPECT_TRUE(ClipboardText() == L"users");
}

}  // namespace
