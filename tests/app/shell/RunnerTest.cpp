// The module runner's readers: the UI language from the registry, the log's
// file name, the start-failure text.
#include "AppMdl.h"
#include "MyAppMainBody.h"

#include <gtest/gtest.h>

namespace {

// Leading blanks and one sign are accepted, reading stops at the first character that is not a
// digit, and no digits give 0. So "1049abc" gives 1049, while "0x419" stops at the x and gives 0.
// Values out of range stay at the limits of a 32-bit long, and null counts as empty.
TEST(Runner, DecimalTextReadsAsTheCLibraryReadsIt)
{
    struct Case
    {
        const wchar_t* text;
        long expected;
    };
    const Case cases[] = {
        {nullptr, 0},
        {L"", 0},
        {L"1049", 1049},
        {L"  \t1049", 1049},
        {L"+1033", 1033},
        {L"-5", -5},
        {L"1049abc", 1049},
        {L"abc", 0},
        {L"0x419", 0},
        {L"99999999999", 2147483647L},
        {L"-99999999999", -2147483647L - 1},
    };
    // The failure text needs its own null branch, as wcslen cannot take the first row's null.
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, YxAppParseDecimal(c.text))
            << (c.text ? std::string(c.text, c.text + wcslen(c.text)) : "null");
}

// The value of the per-user machine settings wins; 0 and missing go on to
// the machine's; nothing gives 1033.
TEST(Runner, ProductLanguage_UserKeyFirst_ThenMachineKey_Else1033)
{
    const wchar_t* kLm = L"Software\\Velmora\\Tavrel\\Settings.LM";
    const wchar_t* kMachine = L"Software\\Velmora\\Tavrel\\Settings";
    // A null value deletes the registry value, but the key itself is created either way. The size
    // counts the terminating zero: "1049" is stored as (4 + 1) * 2 = 10 bytes.
    auto set = [](HKEY root, const wchar_t* path, const wchar_t* value) {
        HKEY key = nullptr;
        RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
        if (!value)
            RegDeleteValueW(key, L"ProductLanguage");
        else
            RegSetValueExW(key, L"ProductLanguage", 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                           static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    };
    struct Case
    {
        const wchar_t* user;
        const wchar_t* machine;
        LANGID expected;
    };
    // The "x" row goes on to the machine's value because text without digits reads as 0, the same
    // as a missing value.
    const Case cases[] = {
        {nullptr, nullptr, 1033}, {L"0", nullptr, 1033}, {L"1049", L"1033", 1049},
        {L"0", L"1049", 1049},    {L"x", L"1049", 1049}, {nullptr, L" 1049 ", 1049},
    };
    for (const Case& c : cases)
    {
        set(HKEY_CURRENT_USER, kLm, c.user);
        set(HKEY_LOCAL_MACHINE, kMachine, c.machine);
        // No row expects 7, so a reader that left the language untouched would fail the check
        // below.
        YxAppSetUiLanguage(7);
        EXPECT_EQ(S_OK, ReadProductLanguage());
        EXPECT_EQ(c.expected, YxAppGetUiLanguage());
    }
    set(HKEY_CURRENT_USER, kLm, nullptr);
    set(HKEY_LOCAL_MACHINE, kMachine, nullptr);
    // A Settings.LM key left behind would make every later start a per-user
    // installation's.
    RegDeleteKeyW(HKEY_CURRENT_USER, kLm);
    // The language set here outlives the test, so it goes back to the default for the tests that
    // follow.
    YxAppSetUiLanguage(1033);
}

// Each field is padded with zeros to a fixed width, month 3 to "03" and 42 ms to "042", so sorting
// the names as text sorts them by time.
TEST(Runner, LogFileName_IsTheUtcTimeToTheMillisecond)
{
    SYSTEMTIME t = {};
    t.wYear = 2026;
    t.wMonth = 3;
    t.wDay = 7;
    t.wHour = 4;
    t.wMinute = 5;
    t.wSecond = 9;
    t.wMilliseconds = 42;
    YxStrW name;
    ASSERT_EQ(S_OK, YxAppLogFileName(t, name));
    EXPECT_STREQ(L"20260307_040509_042.log", name.GetBuffer());
}

TEST(Runner, StartErrorText_NamesTheErrorAndItsCode)
{
    struct Case
    {
        HRESULT hr;
        const wchar_t* message;
    };
    // The last row has an empty message: only the opening sentence and the code are checked for
    // it.
    const Case cases[] = {
        {E_ACCESSDENIED, L"Access denied"}, {(HRESULT)0x80070002, L"File not found"}, {(HRESULT)0xA1234567, L""}};
    // A UI language without its own strings takes the English ones.
    for (LANGID language : {(LANGID)1033, (LANGID)1049})
        for (const Case& c : cases)
        {
            SCOPED_TRACE(language);
            YxAppSetUiLanguage(language);
            YxStrW caption, text;
            EXPECT_EQ(S_OK, YxAppStartErrorText(c.hr, caption, text));
            YxAppSetUiLanguage(1033);
            EXPECT_STREQ(L"Tavrel", caption.GetBuffer());
            const std::wstring t = text.GetBuffer();
            wchar_t code[80];
            wsprintfW(code, L"The error code is 0x%08X, in case you need it.", static_cast<unsigned>(c.hr));
            // Position 0 means the text begins with this sentence; the code may stand anywhere
            // after it.
            EXPECT_EQ(0u, t.find(L"Unable to execute application. ")) << std::string(t.begin(), t.end());
            EXPECT_NE(std::wstring::npos, t.find(code)) << std::string(t.begin(), t.end());
            if (*c.message && language == 1033)  // the system speaks the UI language
            {
                EXPECT_NE(std::wstring::npos, t.find(c.message)) << std::string(t.begin(), t.end());
            }
        }
}

}  // namespace
