// The text of an HRESULT: the table and id its message is looked up in, the
// message as the system gives it, and the code joined with the message.
#include "YxGenI/Trace.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A null from GetStr must not reach the std::wstring constructor, where it is undefined; null and
// empty text both read as empty here.
std::wstring Str(const YxStrW& s) { return s.GetStr() ? s.GetStr() : L""; }

TEST(HresMessageSource, EachCodeGoesToItsTableWithItsId)
{
    // The ranges are tested on both sides of their limits. 0x80072EE0 has the low word 12000 and
    // 0x80072F9C has 12188, the ends of the winhttp range; 11999 and 12189 go to the system's
    // table. 0xD0000005 loses the bit 0x10000000 and becomes the NTSTATUS 0xC0000005.
    struct Case
    {
        uint32_t code;
        const wchar_t* module;  // null: the system's table
        DWORD id;
    } cases[] = {
        {0x00000000, nullptr, 0},
        {0x00000001, nullptr, 0},     // S_FALSE: the message of code 0
        {0x80004005, nullptr, 1627},  // E_FAIL as 0x8007065B
        {0x8007065B, nullptr, 1627},
        {0x80070005, nullptr, 5},  // facility 7 by the low 16 bits
        {0x00070103, nullptr, 0x103},
        {0x80072EE2, L"winhttp.dll", 12002},
        {0x80072EE0, L"winhttp.dll", 12000},
        {0x80072F9C, L"winhttp.dll", 12188},
        {0x80072F9D, nullptr, 12189},
        {0x80072EDF, nullptr, 11999},
        {0x80041001, L"wbem\\wmiutils.dll", 0x80041001},
        {0x80043002, L"wbem\\wmiutils.dll", 0x80043002},
        {0x80041000, nullptr, 0x80041000},
        {0x80043003, nullptr, 0x80043003},
        {0xD0000005, L"ntdll.dll", 0xC0000005},  // an NTSTATUS: the status itself
        {0xD000009C, L"ntdll.dll", 0xC000009C},
        {0x10000102, L"ntdll.dll", 0x00000102},
        {0x800B0100, nullptr, 0x800B0100},  // other facilities whole
        {0x80040154, nullptr, 0x80040154},
    };
    for (const Case& c : cases)
    {
        YX_HRES_MSG_SOURCE s = YxGetHresMessageSource(static_cast<HRESULT>(c.code));
        EXPECT_EQ(nullptr, s.fixedText) << std::hex << c.code;
        // Names are compared by content, with null turned into empty text, so the pointers need
        // not match.
        EXPECT_EQ(std::wstring(c.module ? c.module : L""), std::wstring(s.module ? s.module : L""))
            << std::hex << c.code;
        EXPECT_EQ(c.id, s.id) << std::hex << c.code;
    }
    YX_HRES_MSG_SOURCE syntax = YxGetHresMessageSource(MK_E_SYNTAX);
    EXPECT_STREQ(L"Invalid syntax", syntax.fixedText);
}

// What the system itself answers for a code's table and id: FormatMessageW in
// the language, then in the user's default one, trimmed, with a final '.'.
std::wstring SystemAnswer(HRESULT code, LANGID lang, DWORD* error)
{
    // Table and id come from the function that the test above checks, so this helper covers only
    // the lookup, the language fallback and the trimming.
    YX_HRES_MSG_SOURCE s = YxGetHresMessageSource(code);
    HMODULE module = nullptr;
    *error = 0;
    if (s.module)
    {
        wchar_t folder[MAX_PATH];
        ::GetSystemDirectoryW(folder, MAX_PATH);
        std::wstring path = std::wstring(folder) + L"\\" + s.module;
        // Loaded as a data file, the module serves only its message table; none of its code runs.
        module = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        if (!module)
        {
            *error = ::GetLastError();
            return L"";
        }
    }
    // No arguments are passed, so a message with %1 in it must be returned with the placeholder as
    // it stands.
    DWORD flags = FORMAT_MESSAGE_IGNORE_INSERTS | (module ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM);
    wchar_t buffer[4096];
    DWORD n = ::FormatMessageW(flags, module, s.id, lang, buffer, 4096, nullptr);
    if (!n)
        n = ::FormatMessageW(flags, module, s.id, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buffer, 4096, nullptr);
    // Read before FreeLibrary, which could change the thread's last error. If both languages fail,
    // this is the error of the second try.
    if (!n)
        *error = ::GetLastError();
    if (module)
        ::FreeLibrary(module);
    std::wstring text(buffer, n);
    // "Access is denied.\r\n" becomes "Access is denied."; a text of blanks alone has no first
    // character to keep and becomes empty, and an empty text gets no '.' below.
    size_t first = text.find_first_not_of(L" \t\v\f\r\n");
    size_t last = text.find_last_not_of(L" \t\v\f\r\n");
    text = first == std::wstring::npos ? L"" : text.substr(first, last - first + 1);
    if (!text.empty() && text.back() != L'.')
        text += L'.';
    return text;
}

TEST(HresMessage, TextIsTheSystemsAnswerOrItsError)
{
    const uint32_t codes[] = {0x00000000, 0x00000001, 0x80004005, 0x80070005, 0x80070002, 0x8007000E,
                              0x80072EE2, 0x80041002, 0xD0000005, 0x800B0100, 0x80040154, 0x12345678};
    int withText = 0;
    for (uint32_t code : codes)
    {
        DWORD error = 0;
        std::wstring expected = SystemAnswer(static_cast<HRESULT>(code), 1033, &error);
        YxStrW text;
        HRESULT hr = YxGetHresMessage(static_cast<HRESULT>(code), text, 1033);
        // Which codes have a message depends on the system, so either result is accepted as long
        // as the function under test agrees with the system's answer.
        if (error)
        {
            EXPECT_EQ(YxHresFromWin32(error), hr) << std::hex << code;
            EXPECT_EQ(0u, text.GetLength()) << std::hex << code;
            // The code stands in for a message the system does not have.
            YxStrW shown;
            YxHresToText(static_cast<HRESULT>(code), shown, 1033, true, &YxGetHresMessage, nullptr);
            wchar_t hex[16];
            swprintf(hex, 16, L"0x%08X", code);
            EXPECT_EQ(std::wstring(hex), Str(shown)) << std::hex << code;
        }
        else
        {
            EXPECT_EQ(S_OK, hr) << std::hex << code;
            EXPECT_EQ(expected, Str(text)) << std::hex << code;
            ++withText;
        }
    }
    // Control: the system's own table answers for the common codes.
    EXPECT_GE(withText, 4);

    YxStrW syntax;
    EXPECT_EQ(S_OK, YxGetHresMessage(MK_E_SYNTAX, syntax, 1033));
    EXPECT_EQ(L"Invalid syntax", Str(syntax));
}

TEST(HresMessage, FormatMessage_DropsOneTrailingLineBreakAndSpace)
{
    wchar_t raw[1024];
    DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, ERROR_ACCESS_DENIED,
                               1033, raw, 1024, nullptr);
    ASSERT_GT(n, 0u);
    std::wstring expected(raw, n);
    // YxFormatMessage removes less than the trimming in SystemAnswer: one CR LF and then one
    // space, and it adds no '.'.
    if (expected.size() >= 2 && expected.compare(expected.size() - 2, 2, L"\r\n") == 0)
        expected.resize(expected.size() - 2);
    if (!expected.empty() && expected.back() == L' ')
        expected.pop_back();
    HRESULT hr = E_FAIL;
    YxStrW text = YxFormatMessage(ERROR_ACCESS_DENIED, nullptr, 1033, &hr);
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ(expected, Str(text));

    text = YxFormatMessage(0x12345678, nullptr, 1033, &hr);
    EXPECT_TRUE(FAILED(hr));
    EXPECT_EQ(0u, text.GetLength());
}

HRESULT FixedDescriber(HRESULT code, YxStrW& out, LANGID)
{
    // Fixed answers, so that the expected lines do not depend on the system's language: texts with
    // and without a final '.', an empty text with success, and a failure that leaves the output
    // alone.
    switch (code)
    {
    case S_OK: return out.AssignPart(L"Fine.");
    case E_ACCESSDENIED: return out.AssignPart(L"Access is denied.");
    case E_INVALIDARG: return out.AssignPart(L"No final dot");
    case 0x00001234: out.Free(); return S_OK;
    default: return E_NOTIMPL;
    }
}

TEST(HresToText, BothFormsAndTheCodeAlone)
{
    // With paren false the text comes first and the code goes in before its final '.': "Access is
    // denied." becomes "Access is denied (0x80070005).", while a text without a final '.' gets
    // none. S_OK in that form shows its text alone.
    struct Case
    {
        HRESULT code;
        bool describe;
        bool paren;
        const wchar_t* text;
        HRESULT hr;
    } cases[] = {
        {E_FAIL, false, true, L"0x80004005", S_OK},
        {E_FAIL, false, false, L"0x80004005", S_OK},
        {E_ACCESSDENIED, true, true, L"0x80070005 (Access is denied.)", S_OK},
        {E_ACCESSDENIED, true, false, L"Access is denied (0x80070005).", S_OK},
        {E_INVALIDARG, true, false, L"No final dot (0x80070057)", S_OK},
        {S_OK, true, false, L"Fine.", S_OK},
        // End lines use this form: the code always shows.
        {S_OK, true, true, L"0x00000000 (Fine.)", S_OK},
        {(HRESULT)0x00001234, true, true, L"0x00001234", S_OK},
        // A describer that fails: the code, and its failure reported.
        {E_POINTER, true, true, L"0x80004003", E_NOTIMPL},
        {E_POINTER, true, false, L"0x80004003", E_NOTIMPL},
    };
    for (const Case& c : cases)
    {
        // Both outputs start with values that no case expects, so text that is only appended to
        // and a result that is never stored both show up.
        YxStrW out(L"old text");
        HRESULT hr = E_UNEXPECTED;
        YxHresToText(c.code, out, 1033, c.paren, c.describe ? &FixedDescriber : nullptr, &hr);
        EXPECT_EQ(std::wstring(c.text), Str(out)) << std::hex << c.code << " paren " << c.paren;
        EXPECT_EQ(c.hr, hr) << std::hex << c.code;
    }
}

}  // namespace
