// The field check and the conversions against a field simulated from the
// engine's own key events: the text each kind of field ends with, what the
// check keeps for the run of typing, the callback's time budget and the
// manual SwitchLast. Texts are compared, never printed.
#include "ClipScope.h"
#include "ConvertUtil.h"
#include "EngineTestUtil.h"

#include <gtest/gtest.h>

using namespace yxet;

namespace {

// A one-line field driven by key events: caret, selection anchor, Shift and
// Ctrl, and a Ctrl+C into a clipboard of its own.
struct SimField
{
    std::wstring text;
    // Caret and anchor stay between 0 and text.size(). Equal means nothing is selected; the caret
    // may be on either side of the anchor.
    size_t caret = 0;
    size_t anchor = 0;
    bool shift = false;
    bool ctrl = false;
    bool canCopy = true;
    // With 1 the first Ctrl+C works and the second brings nothing; -1 never counts down, so
    // copying does not run out.
    int copiesLeft = -1;                   // copies that still work; -1 all
    const wchar_t* copyInstead = nullptr;  // what a copy gives instead of the selection
    std::wstring clip;
    // Set by a Ctrl+C that gave something, cleared by ArmCopy and by a successful ReadCopy, so an
    // old copy is not read as a new one.
    bool clipSet = false;
    std::vector<DWORD> keys;  // presses the engine sent; VK_PACKET for a Unicode unit

    void Put(const wchar_t* t)
    {
        text = t;
        caret = anchor = text.size();
    }
    size_t SelStart() const { return caret < anchor ? caret : anchor; }
    size_t SelLength() const { return caret < anchor ? anchor - caret : caret - anchor; }
    // Types over the selection, or inserts when there is none. In "abc" with caret 1 and anchor 3,
    // "X" gives "aX" with both at 2. The start is taken first because caret and anchor still
    // describe the old text.
    void Replace(const std::wstring& with)
    {
        size_t at = SelStart();
        text.replace(at, SelLength(), with);
        caret = anchor = at + with.size();
    }
    void Apply(const INPUT& in)
    {
        if (in.type != INPUT_KEYBOARD)
            return;
        const KEYBDINPUT& k = in.ki;
        bool up = (k.dwFlags & KEYEVENTF_KEYUP) != 0;
        // A Unicode event carries its UTF-16 unit in wScan. The text goes in on the press; the
        // release adds nothing.
        if (k.dwFlags & KEYEVENTF_UNICODE)
        {
            if (!up)
            {
                keys.push_back(VK_PACKET);
                Replace(std::wstring(1, static_cast<wchar_t>(k.wScan)));
            }
            return;
        }
        switch (k.wVk)
        {
        // Shift and Ctrl change state and are not put in keys, so the tests' counts and keys[0]
        // see the other keys alone.
        case VK_SHIFT:
        case VK_LSHIFT:
        case VK_RSHIFT: shift = !up; return;
        case VK_CONTROL:
        case VK_LCONTROL:
        case VK_RCONTROL: ctrl = !up; return;
        default: break;
        }
        if (up)
            return;
        // Recorded even when the field does nothing with it, such as F2 or a Backspace at the
        // start of the text.
        keys.push_back(k.wVk);
        switch (k.wVk)
        {
        // With a selection one Backspace removes all of it; otherwise it removes the one character
        // before the caret.
        case VK_BACK:
            if (SelLength())
                Replace(L"");
            else if (caret)
            {
                text.erase(--caret, 1);
                anchor = caret;
            }
            break;
        case VK_LEFT:
            if (caret)
                --caret;
            // With Shift the anchor stays and the selection grows: in "hello ", from caret 6,
            // Shift+Left gives caret 5 and anchor 6, so the space is selected.
            if (!shift)
                anchor = caret;
            break;
        case VK_RIGHT:
            if (caret < text.size())
                ++caret;
            // At the end of the text the caret cannot move, but without Shift the anchor still
            // joins it, which drops a selection.
            if (!shift)
                anchor = caret;
            break;
        case 'C':
            // A copy that fails here leaves clip and clipSet alone, but its 'C' is already in
            // keys.
            if (!ctrl || !canCopy || copiesLeft == 0)
                break;
            if (copiesLeft > 0)
                --copiesLeft;
            // copyInstead is given even with nothing selected. Without it an empty selection
            // copies nothing, though it has used up one of copiesLeft.
            if (copyInstead)
                clip = copyInstead;
            else if (SelLength())
                clip = text.substr(SelStart(), SelLength());
            else
                break;
            clipSet = true;
            break;
        default: break;
        }
    }
    size_t Count(DWORD vk, size_t from = 0) const
    {
        size_t n = 0;
        for (size_t i = from; i < keys.size(); ++i)
            n += keys[i] == vk;
        return n;
    }
    // The Backspaces after the field check's last Ctrl+C: the conversion's.
    size_t ErasingBackspaces() const
    {
        // One past the last 'C', so C, Back, C and five Backs count as 5. Without a 'C' it stays 0
        // and all Backspaces count.
        size_t last = 0;
        for (size_t i = 0; i < keys.size(); ++i)
            if (keys[i] == 'C')
                last = i + 1;
        return Count(VK_BACK, last);
    }
};

// The sendInput function has no context argument, so it finds the field through this pointer. It
// must be set while the engine can send keys.
SimField* g_field = nullptr;

// Events are applied before the call returns, and the full count tells the engine that all of them
// went in.
UINT WINAPI SimSend(UINT count, LPINPUT inputs, int)
{
    for (UINT i = 0; i < count; ++i)
        g_field->Apply(inputs[i]);
    return count;
}

// The context is the fixture's now. Time moves when SimClipboard adds to it, so the budget tests
// do not depend on the machine's speed.
DWORD SimClock(void* context) { return *static_cast<DWORD*>(context); }

// The clipboard side: each copy arrives after copyCost ms of the test's
// clock, and every wait the check hands in is kept.
struct SimClipboard : CSwitcher::Hooker::ProbeClipboard
{
    SimField* field = nullptr;
    DWORD* clock = nullptr;
    DWORD takeCost = 0;
    DWORD copyCost = 0;
    HRESULT takeResult = S_OK;
    // waits and clockAtWait grow together: the same index holds a wait and the time it was asked
    // at.
    std::vector<uint32_t> waits;
    std::vector<DWORD> clockAtWait;

    HRESULT Take(CSwitcher&, CSwitcher::ClipScope&, uint32_t waitLimitMs) override
    {
        // Noted before the clock moves. The cost is cut at the limit: a takeCost of 550 with a
        // limit of 400 moves the clock by 400. takeResult is returned either way.
        waits.push_back(waitLimitMs);
        clockAtWait.push_back(*clock);
        *clock += takeCost < waitLimitMs ? takeCost : waitLimitMs;
        return takeResult;
    }
    HRESULT ArmCopy(CSwitcher&) override
    {
        field->clipSet = false;
        return S_OK;
    }
    HRESULT ReadCopy(CSwitcher&, uint32_t waitMs, uint32_t openMs, YxStrW& copied) override
    {
        waits.push_back(waitMs);
        clockAtWait.push_back(*clock);
        // Emptied first, so the S_FALSE returns leave no earlier text in copied.
        copied.SetLength(0);
        // A copy that comes too late uses up the whole wait: 300 ms against a wait of 200 moves
        // the clock by 200 and gives nothing. A copy that takes exactly the wait still counts.
        if (copyCost > waitMs)
        {
            *clock += waitMs;
            return S_FALSE;
        }
        *clock += copyCost;
        // With no time left to open the clipboard, a copy that has arrived cannot be read.
        if (!openMs || !field->clipSet)
            return S_FALSE;
        field->clipSet = false;
        return copied.AssignPart(field->clip.c_str(), static_cast<UINT>(field->clip.size()));
    }
};

KEY_DATA Stroke(char c)
{
    KEY_DATA k;
    k.mod = 0;
    // Virtual keys of letters are their capital ASCII codes, so 'g' becomes 0x47. With mod 0 the
    // layout still yields the small letter.
    k.vk = c == ' ' ? VK_SPACE : static_cast<BYTE>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return k;
}

class ConvertField : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(S_OK, fake.hr);
        ASSERT_TRUE(crypt);
        ASSERT_EQ(S_OK, sw.Init(&host, &cb, crypt));
        // Starts from the fake keyboard's table and changes just the sending, so layouts still
        // come from the fake. The table is a member because Sys is given its address.
        table = Sys::Keyboard();
        table.sendInput = &SimSend;
        g_field = &field;
        Sys::SetKeyboard(&table);
        clipboard.field = &field;
        clipboard.clock = &now;
        hooker().SetProbeClipboard(&clipboard);
        hooker().SetBudgetClock(&SimClock, &now);
        SetInput(YX_INPUT_AUTOCONVERT, L"Edit");
    }
    void TearDown() override
    {
        Sys::SetKeyboard(nullptr);
        sw.Finalize();
        // Cleared last, after the simulated table is off and the engine is finalized, since
        // SimSend uses the pointer without a check.
        g_field = nullptr;
    }

    CSwitcher::Hooker& hooker() { return sw.GetHooker(); }
    void SetInput(uint32_t flags, const wchar_t* className)
    {
        CurInputInfo input;
        input.flags = flags;
        input.className.AssignPart(className);
        hooker().ReplaceCurInput(input);
    }
    void UseDb(const wchar_t* name)
    {
        hooker().GetDictionary().Clear();
        ASSERT_EQ(S_OK, hooker().GetDictionary().OpenDb((ExeDir() + L"\\" + name).c_str()));
    }
    // Each key the engine passes on reaches the field with the characters of
    // the program's current layout.
    void Type(const char* keys)
    {
        for (const char* k = keys; *k; ++k)
        {
            KEY_DATA stroke = Stroke(*k);
            // False means the engine kept the key for itself, so the field must not see it.
            if (!hooker().OnKey(stroke))
                continue;
            wchar_t chars[10];
            UINT n = 0;
            // The layout is read after OnKey, so a switch made while handling this key already
            // applies to its character.
            GetCharsFromKey(stroke, Sys::Keyboard().getLayout(0), chars, &n);
            field.Replace(std::wstring(chars, n));
        }
    }
    std::vector<TestCb::Result>& Results()
    {
        // Results arrive through the main-thread queue, so it is run before looking. Clearing
        // through the returned reference therefore also drops results that were still queued.
        host.mainQueue.ProcessAll();
        return cb.results;
    }
    // The check's answer kept for the run, as the tests expect it: 0 none, 1 the word can be
    // converted, 2 nothing was copied, 3 the copied text rules it out.
    uint32_t Cache() { return (sw.GetHooker().GetWordFlags() & YX_WS_PROBE_MASK) >> 3; }
    HKL Current() const { return Sys::Keyboard().getLayout(0); }

    LanguageHotKeySetting hotKey{L"1"};
    FakeKeyboard fake{L"04090409,04190419"};
    Sys::KeyboardApi table;
    TestHost host;
    TestCb cb;
    YxP<IYxCrypt> crypt = NewCrypt();
    // Declared after host, cb and crypt, so these outlive the engine that uses them.
    CSwitcher sw;
    SimField field;
    SimClipboard clipboard;
    DWORD now = 1000;
};

TEST_F(ConvertField, FieldKindsEndWithTheirTextAndTheCheckAnswerKeptForTheRun)
{
    // The keys of "ghbdtn" give the Russian word for "hi" on the Russian layout. A converted row
    // with erasing 0 had its word left selected by the check and typed over. In the last row the 5
    // are the letters of "hello", typed on the Russian layout; the space after them had not
    // reached the field yet.
    struct Case
    {
        const char* what;
        const wchar_t* db;
        const wchar_t* before;
        const char* keys;
        bool canCopy;
        int copies;
        const wchar_t* copyInstead;
        const wchar_t* after;
        const char* result;  // null: no conversion
        uint32_t cache;
        size_t erasing;  // Backspaces of the conversion
    } cases[] = {
        {"empty field: the copy is the word, typed over", L"Db.Dat", L"", "ghbdtn ", true, -1, nullptr,
         L"\x043F\x0440\x0438\x0432\x0435\x0442 ", "SwitchCompletedLastAuto", 1, 0},
        {"after a space: the space and the word copied, the word left selected", L"Db.Dat", L"hello ", "ghbdtn ", true,
         -1, nullptr, L"hello \x043F\x0440\x0438\x0432\x0435\x0442 ", "SwitchCompletedLastAuto", 1, 0},
        {"partial list: converts at the sixth key", L"DbPartial.Dat", L"", "ghbdtn", true, -1, nullptr,
         L"\x043F\x0440\x0438\x0432\x0435\x0442", "SwitchLastAuto", 1, 0},
        {"glued to text before it", L"Db.Dat", L"abc", "ghbdtn ", true, -1, nullptr, L"abcghbdtn ", nullptr, 3, 0},
        {"glued: the answer holds for the run's next word", L"Db.Dat", L"abc", "ghbdtn ghbdtn ", true, -1, nullptr,
         L"abcghbdtn ghbdtn ", nullptr, 3, 0},
        {"a field that copies nothing keeps its text and caret", L"Db.Dat", L"hello ", "ghbdtn ", false, -1, nullptr,
         L"hello ghbdtn ", nullptr, 2, 0},
        {"a copy without the word: not checked, nothing typed", L"Db.Dat", L"hello ", "ghbdtn ", true, -1, L"xyz",
         L"hello ghbdtn ", nullptr, 3, 0},
        {"the second copy brings nothing: caret back, nothing typed", L"Db.Dat", L"hello ", "ghbdtn ", true, 1, nullptr,
         L"hello ghbdtn ", nullptr, 2, 0},
        {"switchable kept for the run: the next word is erased, not probed", L"Db.Dat", L"", "ghbdtn hello ", true, -1,
         nullptr, L"\x043F\x0440\x0438\x0432\x0435\x0442 hello ", "SwitchCompletedLastAuto", 1, 5},
    };
    for (const Case& c : cases)
    {
        // A row that converts leaves the Russian layout active, so the layouts are chosen anew for
        // each row.
        Sys::SelectFakeKeyboard(L"04090409,04190419");
        UseDb(c.db);
        // Assigned in place: g_field and clipboard.field go on pointing at the same object.
        field = SimField();
        field.Put(c.before);
        field.canCopy = c.canCopy;
        field.copiesLeft = c.copies;
        field.copyInstead = c.copyInstead;
        Results().clear();
        {
            // Starts a new run, so the answer kept from the row before is not used again. The word
            // context ends with this block, before typing starts.
            CSwitcher::Hooker::CurWordCtx word(hooker());
            hooker().BeginNewWord(word, false);
        }
        Type(c.keys);
        EXPECT_TRUE(field.text == c.after) << c.what;
        // Whatever the check selected to copy, the caret must be back at the end with nothing
        // selected.
        EXPECT_EQ(field.text.size(), field.caret) << c.what;
        EXPECT_EQ(0u, field.SelLength()) << c.what;
        EXPECT_EQ(c.cache, Cache()) << c.what;
        EXPECT_EQ(c.erasing, field.ErasingBackspaces()) << c.what;
        std::vector<TestCb::Result>& results = Results();
        if (c.result)
        {
            ASSERT_FALSE(results.empty()) << c.what;
            EXPECT_EQ(c.result, results.back().category) << c.what;
            EXPECT_EQ(S_OK, results.back().hr) << c.what;
            // An automatic conversion reports its category and result but not the typed text.
            EXPECT_TRUE(results.back().word.empty()) << c.what;
        }
        else
            EXPECT_TRUE(results.empty()) << c.what;
    }
}

TEST_F(ConvertField, NoKeyIsSentWhereTheWordMustStayAsTyped)
{
    struct Case
    {
        const char* what;
        const wchar_t* className;
        const wchar_t* hotKey;
        const char* excluded;
    } cases[] = {
        {"credential dialog", L"Credential Dialog", L"1", nullptr},
        {"a beginning of its class name", L"Credential", L"1", nullptr},
        {"a longer class name that begins with it", L"Credential Dialog Xaml Host", L"1", nullptr},
        {"no language hot key: the switch cannot be made", L"Edit", L"3", nullptr},
        {"an unknown language hot key", L"Edit", L"7", nullptr},
        {"an excluded word, by its beginning", L"Edit", L"1", "ghbd"},
    };
    for (const auto& c : cases)
    {
        Sys::SelectFakeKeyboard(L"04090409,04190419");
        hotKey.Set(c.hotKey);
        SetInput(YX_INPUT_AUTOCONVERT, c.className);
        CExclWordsInfo lists[2];
        const char* words[] = {c.excluded};
        // Built again for each row, so an excluded word does not carry over. Without one the count
        // is 0 and both lists are empty.
        ASSERT_EQ(S_OK, CExclWords::Build(crypt, words, c.excluded ? 1 : 0, lists));
        hooker().ReplaceExclWords(lists);
        field = SimField();
        Results().clear();
        {
            CSwitcher::Hooker::CurWordCtx word(hooker());
            hooker().BeginNewWord(word, false);
        }
        Type("ghbdtn ");
        EXPECT_TRUE(field.text == L"ghbdtn ") << c.what;
        // Not even the check's Ctrl+C may be sent: these words are ruled out before the field is
        // touched.
        EXPECT_TRUE(field.keys.empty()) << c.what;
        EXPECT_EQ(kEnUs, Current()) << c.what;
        EXPECT_TRUE(Results().empty()) << c.what;
    }
}

TEST_F(ConvertField, ExcelCellGetsF2BeforeTheCheck)
{
    SetInput(YX_INPUT_AUTOCONVERT | YX_INPUT_EXCEL, L"EXCEL7");
    Type("ghbdtn ");
    ASSERT_FALSE(field.keys.empty());
    // F2 puts an Excel cell into edit mode, so it has to come before the first selecting or
    // copying key, and just once. SimField records it and does nothing else.
    EXPECT_EQ(static_cast<DWORD>(VK_F2), field.keys[0]);
    EXPECT_EQ(1u, field.Count(VK_F2));
    EXPECT_TRUE(field.text == L"\x043F\x0440\x0438\x0432\x0435\x0442 ");
    EXPECT_EQ(kRuRu, Current());
}

TEST_F(ConvertField, TheCheckKeepsToTheCallbacksTimeAndRunningOutIsNothingCopied)
{
    // The part of a key's time the check may use; the reserve is left for the conversion that may
    // follow.
    const uint32_t share = CHookBudget::kKeyMs - CHookBudget::kConvertReserveMs;
    // A conversion here needs two copies. At 20 ms they take 40 in all and fit; at 300 ms the
    // first arrives and the second is cut off. Running out is expected to leave the same answer,
    // 2, as a field that copies nothing.
    struct Case
    {
        const char* what;
        DWORD takeCost;
        DWORD copyCost;
        const wchar_t* after;
        uint32_t cache;
    } cases[] = {
        {"copies in time", 0, 20, L"hello \x043F\x0440\x0438\x0432\x0435\x0442 ", 1},
        {"the first copy later than its cut wait", 0, 700, L"hello ghbdtn ", 2},
        {"the emptying's notice takes most of the time", 550, 100, L"hello ghbdtn ", 2},
        {"the second copy runs out", 0, 300, L"hello ghbdtn ", 2},
    };
    for (const Case& c : cases)
    {
        Sys::SelectFakeKeyboard(L"04090409,04190419");
        field = SimField();
        field.Put(L"hello ");
        clipboard.takeCost = c.takeCost;
        clipboard.copyCost = c.copyCost;
        clipboard.waits.clear();
        clipboard.clockAtWait.clear();
        {
            CSwitcher::Hooker::CurWordCtx word(hooker());
            hooker().BeginNewWord(word, false);
        }
        // The clock is not set back between rows, so times are measured from here. The keys typed
        // before the check cost nothing on it.
        DWORD start = now;
        Type("ghbdtn ");
        EXPECT_TRUE(field.text == c.after) << c.what;
        EXPECT_EQ(field.text.size(), field.caret) << c.what;
        EXPECT_EQ(c.cache, Cache()) << c.what;
        ASSERT_FALSE(clipboard.waits.empty()) << c.what;
        // No wait reaches past the check's share of the key's time.
        for (size_t i = 0; i < clipboard.waits.size(); ++i)
            EXPECT_LE(clipboard.clockAtWait[i] - start + clipboard.waits[i], share) << c.what << " wait " << i;
        // The whole check must fit as well, not just each wait by itself.
        EXPECT_LE(now - start, share) << c.what;
    }
}

TEST_F(ConvertField, WithoutTheClipboardNothingIsPressedAndTheNextRunAsksAgain)
{
    clipboard.takeResult = E_NOTIMPL;
    Type("ghbdtn ");
    EXPECT_TRUE(field.text == L"ghbdtn ");
    EXPECT_TRUE(field.keys.empty());
    // 0 and not 2: a clipboard that could not be taken says nothing about the field, so no answer
    // is kept.
    EXPECT_EQ(0u, Cache());
    EXPECT_TRUE(Results().empty());
}

TEST_F(ConvertField, SwitchLastTogglesTheWordAndReportsLanguageAndText)
{
    Type("ghbdtn ");
    ASSERT_TRUE(field.text == L"\x043F\x0440\x0438\x0432\x0435\x0442 ");
    // Drops the automatic conversion's result, so that results[0] is the manual switch.
    Results().clear();
    size_t keys = field.keys.size();
    EXPECT_EQ(S_OK, hooker().SwitchLast());
    EXPECT_TRUE(field.text == L"ghbdtn ");
    // Six letters and the space. Counting starts at the presses noted before the call, so the
    // check's own keys are left out.
    EXPECT_EQ(7u, field.Count(VK_BACK, keys));
    EXPECT_EQ(kEnUs, Current());
    ASSERT_EQ(1u, Results().size());
    EXPECT_EQ("SwitchLast", cb.results[0].category);
    EXPECT_EQ(S_OK, cb.results[0].hr);
    // Unlike an automatic conversion, the manual one reports the new language and the text, in
    // UTF-8 and with the space.
    EXPECT_TRUE(cb.results[0].word == "en:ghbdtn ");
    // The converted word is the current word: once more, back again.
    EXPECT_EQ(S_OK, hooker().SwitchLast());
    EXPECT_TRUE(field.text == L"\x043F\x0440\x0438\x0432\x0435\x0442 ");
    ASSERT_EQ(2u, Results().size());
    EXPECT_TRUE(cb.results[1].word == "ru:\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 ");
    EXPECT_EQ(kRuRu, Current());
    // After a manual switch the word is no longer open to the automatic check.
    EXPECT_EQ(0u, hooker().GetWordFlags() & YX_WS_CHECKABLE);
}

TEST_F(ConvertField, SwitchLastWithoutALanguageHotKeyErasesNothing)
{
    Type("hello ");
    // Set after typing, so the word is already known when the switch is found to be impossible.
    hotKey.Set(L"3");
    size_t keys = field.keys.size();
    EXPECT_EQ(YX_E_NO_USER_KEYS, hooker().SwitchLast());
    EXPECT_TRUE(field.text == L"hello ");
    // The missing hot key must be noticed before the first Backspace; otherwise the word would be
    // erased and not typed again.
    EXPECT_EQ(keys, field.keys.size());
    ASSERT_EQ(1u, Results().size());
    EXPECT_EQ("SwitchLast", cb.results[0].category);
    // A failed switch is reported too, with its error and without the text.
    EXPECT_EQ(YX_E_NO_USER_KEYS, cb.results[0].hr);
    EXPECT_TRUE(cb.results[0].word.empty());
}

TEST_F(ConvertField, SwitchLastAtTheThresholdExcludesTheWordAndSaysWhich)
{
    CSwitcher::SettingsBlock block;
    // Fills in the defaults first, so the two fields set below are the ones the test chooses. With
    // a threshold of 1 the first manual switch already excludes the word.
    CSwitcher::InitSettingsBlock(block);
    block.autoAdd = 1;
    block.autoAddThreshold = 1;
    ASSERT_EQ(S_OK, sw.SetSettingsBlock(block));
    Type("ghbdtn ");
    Results().clear();
    EXPECT_EQ(S_OK, hooker().SwitchLast());
    ASSERT_EQ(2u, Results().size());
    EXPECT_EQ("SwitchLast", cb.results[0].category);
    EXPECT_EQ("AutoAddExcl", cb.results[1].category);
    // The excluded word is reported as it was typed, without the space and without a language.
    EXPECT_TRUE(cb.results[1].word == "ghbdtn");
    EXPECT_EQ(1u, hooker().GetExclWords().GetCount(0));
    // Now excluded: typed again, it stays.
    Type("ghbdtn ");
    // SwitchLast brought back "ghbdtn " and the English layout, so the second word follows in the
    // same letters and now stays.
    EXPECT_TRUE(field.text == L"ghbdtn ghbdtn ");
}

}  // namespace
