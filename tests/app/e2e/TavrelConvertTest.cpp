// Tavrel.exe converting words typed into another program: the built program
// started as a user starts it (only the fake keyboard chosen for it, since
// Wine knows one layout), the target program's EDIT in front, and keys sent
// with SendInput as from the keyboard. The settings it starts with are
// written to the registry beforehand by the settings' own code. Texts are
// compared, never printed.
#include "CommonApp/App.h"
#include "ExeModule.h"
#include "SettingsRecords.h"
#include "SettingsStorage.h"
#include "E2eHarness.h"
#include "ShellTestUtil.h"
#include "YxGenI/RegKey.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace yxst;
using namespace yxe2e;

namespace {

const wchar_t kPrivet[] = L"\x043F\x0440\x0438\x0432\x0435\x0442 ";
const wchar_t kTyped[] = L"ghbdtn ";

// What a field's text is made of, for a failure's message (never its text).
std::string Shape(const std::wstring& text)
{
    size_t cyrillic = 0;
    for (wchar_t c : text)
        cyrillic += c >= 0x400 && c < 0x500;
    return std::to_string(text.size()) + " characters, " + std::to_string(cyrillic) + " Cyrillic";
}

void PressKey(BYTE vk)
{
    INPUT in[2] = {};
    for (int i = 0; i < 2; ++i)
    {
        in[i].type = INPUT_KEYBOARD;
        in[i].ki.wVk = vk;
        // Pause has no scan code of its own (0x45 is Num Lock's).
        in[i].ki.wScan = vk == VK_PAUSE ? 0 : static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
        in[i].ki.dwFlags = i ? KEYEVENTF_KEYUP : 0;
    }
    SendInput(2, in, sizeof(INPUT));
    Pump(40);
}

// Types as a user does who looks at the field: the next key once the field
// shows the one before (a conversion takes its time).
template <class T>
void Type(const T& target, const wchar_t* text)
{
    size_t n = 0;
    for (const wchar_t* p = text; *p; ++p)
    {
        target.Front();
        PressKey(static_cast<BYTE>(*p >= L'a' && *p <= L'z' ? *p - L'a' + L'A' : *p));
        ++n;
        PumpUntil([&] { return target.Text().size() >= n; }, 5000);
        Pump(300);
    }
}

class TavrelConvert : public E2eTest
{
};

TEST_F(TavrelConvert, WordTypedInTheWrongLayoutBecomesRussian)
{
    TavrelRun tavrel;
    ASSERT_TRUE(tavrel.started);
    ASSERT_TRUE(tavrel.ready);
    Target target(L"LAYOUTS");
    ASSERT_TRUE(target.front);
    Type(target, kTyped);
    EXPECT_TRUE(target.TextIs(kPrivet, 15000))
        << "in front: " << (GetForegroundWindow() == target.top) << ", characters: " << target.Text().size();
    SaveScreenshot(target.top, L"TavrelConvert_Converted");
}

// The shipped dictionary knows the word from its fifth letter on: converted
// there, Pause (SwitchLast) turns it back.
TEST_F(TavrelConvert, PauseTurnsAnAutomaticConversionBack)
{
    TavrelRun tavrel;
    ASSERT_TRUE(tavrel.ready);
    Target target(L"LAYOUTS");
    ASSERT_TRUE(target.front);
    Type(target, L"ghbdt");
    EXPECT_TRUE(target.TextIs(L"\x043F\x0440\x0438\x0432\x0435", 15000));
    target.Front();
    PressKey(VK_PAUSE);
    EXPECT_TRUE(target.TextIs(L"ghbdt", 15000));
    SaveScreenshot(target.top, L"TavrelConvert_AutoTurnedBack");
}

// Keys typed after the conversion in the word join it: Pause turns the
// whole word back (with the space that ended it), not an empty one.
TEST_F(TavrelConvert, PauseAfterFurtherKeysTurnsTheWholeWordBack)
{
    struct Case
    {
        const wchar_t* after;   // typed after the conversion, in the Russian layout
        const wchar_t* field;   // the field then
        const wchar_t* back;    // the field after Pause
    } cases[] = {
        {L"yf", L"\x043F\x0440\x0438\x0432\x0435\x043D\x0430", L"ghbdtyf"},
        {L"yf ", L"\x043F\x0440\x0438\x0432\x0435\x043D\x0430 ", L"ghbdtyf "},
    };
    for (const Case& c : cases)
    {
        TavrelRun tavrel;
        ASSERT_TRUE(tavrel.ready);
        Target target(L"LAYOUTS");
        ASSERT_TRUE(target.front);
        Type(target, L"ghbdt");
        ASSERT_TRUE(target.TextIs(L"\x043F\x0440\x0438\x0432\x0435", 15000));
        Type(target, c.after);
        ASSERT_TRUE(target.TextIs(c.field, 15000));
        target.Front();
        PressKey(VK_PAUSE);
        if (!target.TextIs(c.back, 15000))
        {
            std::string codes;
            for (wchar_t ch : target.Text())
                codes += std::to_string(static_cast<unsigned>(ch)) + " ";
            ADD_FAILURE() << "after \"" << std::string(c.after, c.after + wcslen(c.after)) << "\": " << codes;
        }
        if (c.back == cases[0].back)
            SaveScreenshot(target.top, L"TavrelConvert_FurtherKeysTurnedBack");
    }
}

// With automatic conversion off the word stays as typed; Pause (SwitchLast)
// then converts it by hand, and once more turns it back.
TEST_F(TavrelConvert, WithAutoConvertOffTheWordStaysAndPauseConvertsItAndBack)
{
    ASSERT_EQ(S_OK, SaveUserSettings([](CAppUserSettings* user) {
                  user->AutoConvert = false;
                  return S_OK;
              }));
    TavrelRun tavrel;
    ASSERT_TRUE(tavrel.ready);
    Target target(L"LAYOUTS");
    ASSERT_TRUE(target.front);
    Type(target, kTyped);
    // Time for a conversion that must not come.
    Pump(2000);
    EXPECT_TRUE(target.Text() == kTyped) << Shape(target.Text());
    target.Front();
    PressKey(VK_PAUSE);
    EXPECT_TRUE(target.TextIs(kPrivet, 15000));
    SaveScreenshot(target.top, L"TavrelConvert_PauseConverted");
    target.Front();
    PressKey(VK_PAUSE);
    EXPECT_TRUE(target.TextIs(kTyped, 15000));
    SaveScreenshot(target.top, L"TavrelConvert_PauseBack");
}

TEST_F(TavrelConvert, NothingConvertsInAnExcludedApplication)
{
    ASSERT_EQ(S_OK, SaveUserSettings([](CAppUserSettings* user) {
                  HRESULT hr = S_OK;
                  CExclApp* app = AppendSettingsRecordT<CExclApp>(user->GetExcl()->Apps, &hr);
                  if (!app)
                      return hr;
                  app->Enable = true;
                  hr = app->Id.Assign("u_1");
                  return SUCCEEDED(hr) ? app->Path.Assign("engine_target.exe") : hr;
              }));
    TavrelRun tavrel;
    ASSERT_TRUE(tavrel.ready);
    Target target(L"LAYOUTS");
    ASSERT_TRUE(target.front);
    Type(target, kTyped);
    Pump(2000);
    EXPECT_TRUE(target.Text() == kTyped) << Shape(target.Text());
}

}  // namespace

namespace {


// An automatic correction is announced by the tray's balloon, which names
// the undo hot key.
TEST_F(TavrelConvert, AnAutomaticCorrectionShowsTheTrayBalloon)
{
    TavrelRun tavrel;
    ASSERT_TRUE(tavrel.ready);
    Target target(L"LAYOUTS");
    ASSERT_TRUE(target.front);
    Type(target, kTyped);
    ASSERT_TRUE(target.TextIs(kPrivet, 15000));
    std::wstring text;
    EXPECT_TRUE(PumpUntil(
        [&] {
            text = VisibleBalloonText();
            return text.find(L"The typed word is automatically corrected.") == 0;
        },
        15000))
        << "balloon: " << std::string(text.begin(), text.end());
    EXPECT_NE(std::wstring::npos, text.find(L"\"Pause Break\""));
    SaveScreenshot(GetDesktopWindow(), L"TavrelConvert_Balloon");
}

}  // namespace
