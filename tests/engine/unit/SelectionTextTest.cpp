// The selection's text typed again under the next layouts: the keys of a
// character (its own key, modifiers, the accent table), the conversion of
// whole texts across two and three layouts, the characters it keeps as they
// are, and the thread's key state around it.
#include "EngineTestUtil.h"

#include <gtest/gtest.h>

using namespace yxet;

namespace {

std::vector<KEY_DATA> Keys(const CHAR_KEYS& k) { return std::vector<KEY_DATA>(k.keys, k.keys + k.count); }

std::string KeysText(const std::vector<KEY_DATA>& keys)
{
    std::string s;
    for (const KEY_DATA& k : keys)
    {
        char buf[16];
        snprintf(buf, sizeof buf, "%s%X:%02X", s.empty() ? "" : ",", k.mod, k.vk);
        s += buf;
    }
    return s;
}

const BYTE S = YX_KEYMOD_SHIFT;

TEST(CharToKeys, OwnKeysAndTheAccentTable)
{
    FakeKeyboard fake(L"04090409,04190419");
    ASSERT_EQ(S_OK, fake.hr);
    const struct
    {
        HKL layout;
        wchar_t ch;
        HRESULT hr;
        BYTE flags;
        std::vector<KEY_DATA> keys;
    } cases[] = {
        {kEnUs, L'a', S_OK, 0, {{0, 'A'}}},
        {kEnUs, L'A', S_OK, 0, {{S, 'A'}}},
        {kEnUs, L'"', S_OK, 0, {{S, 0xDE}}},
        {kRuRu, L'\u0436', S_OK, 0, {{0, 0xBA}}},
        {kRuRu, L'\u0416', S_OK, 0, {{S, 0xBA}}},
        // Without a key: the accent's keys, then the letter in the character's case.
        {kEnUs, L'\u00E9', S_OK, YX_CHARKEYS_SPECIAL, {{0, 0xDE}, {0, 'E'}}},
        {kEnUs, L'\u00C9', S_OK, YX_CHARKEYS_SPECIAL, {{0, 0xDE}, {S, 'E'}}},
        {kEnUs, L'\u00E4', S_OK, YX_CHARKEYS_SPECIAL, {{S, 0xDE}, {0, 'A'}}},
        {kEnUs, L'\u00F1', S_OK, YX_CHARKEYS_SPECIAL, {{S, 0xC0}, {0, 'N'}}},
        {kEnUs, L'\u00EA', S_OK, YX_CHARKEYS_SPECIAL, {{S, '6'}, {0, 'E'}}},
        {kEnUs, L'\u00E0', S_OK, YX_CHARKEYS_SPECIAL, {{0, 0xC0}, {0, 'A'}}},
        {kEnUs, L'\u00E5', S_OK, YX_CHARKEYS_SPECIAL, {{S, '2'}, {0, 'A'}}},
        {kEnUs, L'\u00E7', S_OK, YX_CHARKEYS_SPECIAL, {{0, 0xDE}, {0, 'C'}}},
        {kEnUs, L'\u010B', S_OK, YX_CHARKEYS_SPECIAL, {{0, 0xBE}, {0, 'C'}}},
        {kEnUs, L'\u0160', S_OK, YX_CHARKEYS_SPECIAL, {{S, 0xBE}, {S, 'S'}}},
        {kEnUs, L'\u0113', S_OK, YX_CHARKEYS_SPECIAL, {{0, 0xBD}, {0, 'E'}}},
        {kEnUs, L'\u0142', S_OK, YX_CHARKEYS_SPECIAL, {{0, 0xBF}, {0, 'L'}}},
        {kEnUs, L'\u0153', S_OK, YX_CHARKEYS_SPECIAL, {{0, 'O'}, {0, 'E'}}},
        {kEnUs, L'\u0152', S_OK, YX_CHARKEYS_SPECIAL, {{S, 'O'}, {S, 'E'}}},
        // The layout has no key for the accent, or the letter is in no table.
        {kRuRu, L'\u00E9', YX_E_UNSUPPORTED, YX_CHARKEYS_SPECIAL, {}},
        {kRuRu, L'\u00E5', YX_E_UNSUPPORTED, YX_CHARKEYS_SPECIAL, {}},
        {kEnUs, L'\u0436', YX_E_UNSUPPORTED, YX_CHARKEYS_SPECIAL, {}},
        {kEnUs, L'\u20AC', YX_E_UNSUPPORTED, YX_CHARKEYS_SPECIAL, {}},
        {kEnUs, L'\u00DF', YX_E_UNSUPPORTED, YX_CHARKEYS_SPECIAL, {}},
    };
    for (const auto& c : cases)
    {
        CHAR_KEYS k;
        HRESULT hr = CharToKeys(c.ch, c.layout, k);
        EXPECT_EQ(Hex(c.hr), Hex(hr)) << std::hex << (int)c.ch;
        EXPECT_EQ(c.flags, k.flags) << std::hex << (int)c.ch;
        EXPECT_EQ(KeysText(c.keys), KeysText(Keys(k))) << std::hex << (int)c.ch;
    }
}

// A keyboard whose key scan answers what a test sets, over the fake's other calls.
SHORT g_scanAnswer = -1;
const Sys::KeyboardApi* g_base = nullptr;
SHORT WINAPI FixedScan(WCHAR ch, HKL layout)
{
    if (ch == L'x')
        return g_scanAnswer;
    return g_base->vkKeyScanEx(ch, layout);
}

// The scans Windows answers for the control characters, which the fake lacks.
SHORT WINAPI WindowsControlScan(WCHAR ch, HKL layout)
{
    switch (ch)
    {
    case L'\r': return VK_RETURN;
    case L'\n': return 0x200 | VK_RETURN;
    case L'\t': return VK_TAB;
    default: return g_base->vkKeyScanEx(ch, layout);
    }
}

class ScanKeyboard
{
public:
    explicit ScanKeyboard(SHORT(WINAPI* scan)(WCHAR, HKL))
    {
        g_base = &Sys::Keyboard();
        m_base = *g_base;
        g_base = &m_base;
        m_api = m_base;
        m_api.vkKeyScanEx = scan;
        Sys::SetKeyboard(&m_api);
    }
    ~ScanKeyboard() { Sys::SetKeyboard(nullptr); }

private:
    Sys::KeyboardApi m_base;
    Sys::KeyboardApi m_api;
};

TEST(CharToKeys, ModifierBitsOfTheScanAndTheFlagForCtrlOrAlt)
{
    FakeKeyboard fake(L"04090409,04190419");
    ASSERT_EQ(S_OK, fake.hr);
    ScanKeyboard scan(&FixedScan);
    const struct
    {
        SHORT answer;
        BYTE mod;
        BYTE flags;
    } cases[] = {
        {0x0058, 0, 0},
        {0x0158, YX_KEYMOD_SHIFT, 0},
        {0x0258, YX_KEYMOD_CTRL, YX_CHARKEYS_SPECIAL},
        {0x0458, YX_KEYMOD_ALT, YX_CHARKEYS_SPECIAL},
        {0x0658, YX_KEYMOD_CTRL | YX_KEYMOD_ALT, YX_CHARKEYS_SPECIAL},
        {0x0758, YX_KEYMOD_SHIFT | YX_KEYMOD_CTRL | YX_KEYMOD_ALT, YX_CHARKEYS_SPECIAL},
    };
    for (const auto& c : cases)
    {
        g_scanAnswer = c.answer;
        CHAR_KEYS k;
        ASSERT_EQ(S_OK, CharToKeys(L'x', kEnUs, k)) << std::hex << c.answer;
        ASSERT_EQ(1u, k.count);
        EXPECT_EQ(0x58, k.keys[0].vk) << std::hex << c.answer;
        EXPECT_EQ(c.mod, k.keys[0].mod) << std::hex << c.answer;
        EXPECT_EQ(c.flags, k.flags) << std::hex << c.answer;
    }
    g_scanAnswer = -1;
}

struct Converted
{
    HRESULT hr;
    std::wstring text;
    std::string strokes;
    HKL layout;
    bool kept;
};

Converted Convert(const std::wstring& in)
{
    YxStrW text;
    text.AssignPart(in.c_str(), static_cast<UINT>(in.size()));
    CSwitcherStrokes strokes;
    Converted c;
    c.layout = YX_HKL(0xDEADu);
    c.kept = true;
    c.hr = CSwitcher::_ConvertText(text, strokes, &c.layout, &c.kept);
    c.text = YxStrOrEmptyW(text.GetStr());
    std::vector<KEY_DATA> keys;
    for (UINT i = 0; i < strokes.GetCount(); ++i)
        keys.push_back(strokes[i]);
    c.strokes = KeysText(keys);
    return c;
}

TEST(ConvertText, EachCharacterGoesToTheLayoutAfterItsOwnAndMostStrokesChooseTheLayout)
{
    const struct
    {
        const wchar_t* layouts;
        const wchar_t* in;
        const wchar_t* out;
        HKL layout;
        const char* strokes;
    } cases[] = {
        {L"04090409,04190419", L"ghbdtn", L"\u043F\u0440\u0438\u0432\u0435\u0442", kRuRu,
         "0:47,0:48,0:42,0:44,0:54,0:4E"},
        {L"04090409,04190419", L"\u0440\u0443\u0434\u0434\u0449", L"hello", kEnUs, "0:48,0:45,0:4C,0:4C,0:4F"},
        {L"04090409,04190419", L"Ghbdtn", L"\u041F\u0440\u0438\u0432\u0435\u0442", kRuRu,
         "4:47,0:48,0:42,0:44,0:54,0:4E"},
        // Mixed: four strokes to ru-RU, two to en-US.
        {L"04090409,04190419", L"ghbd\u0435\u0442", L"\u043F\u0440\u0438\u0432tn", kRuRu,
         "0:47,0:48,0:42,0:44,0:54,0:4E"},
        // Three each: the earlier layout of the list.
        {L"04090409,04190419", L"ghb\u0432\u0435\u0442", L"\u043F\u0440\u0438dtn", kEnUs,
         "0:47,0:48,0:42,0:44,0:54,0:4E"},
        {L"04190419,04090409", L"ghb\u0432\u0435\u0442", L"\u043F\u0440\u0438dtn", kRuRu,
         "0:47,0:48,0:42,0:44,0:54,0:4E"},
        // The first layout that types a character is its own; the last one's go to the first.
        {L"04090409,04190419,F0010409", L"a", L"\u0444", kRuRu, "0:41"},
        {L"04090409,04190419,F0010409", L"\u0444", L"a", kUsIntl, "0:41"},
        // Keys shared by the layouts: a digit stays a digit.
        {L"04090409,04190419", L"1", L"1", kRuRu, "0:31"},
        // é has no key in en-US: the apostrophe and e, which US-International
        // composes again.
        {L"04090409,F0010409", L"\u00E9", L"\u00E9", kUsIntl, "0:DE,0:45"},
        {L"04090409,F0010409", L"\u00C9t\u00E9", L"\u00C9t\u00E9", kUsIntl, "0:DE,4:45,0:54,0:DE,0:45"},
        // Under ru-RU the same strokes type two letters.
        {L"F0010409,04190419", L"\u00E9", L"\u044D\u0443", kRuRu, "0:DE,0:45"},
    };
    for (const auto& c : cases)
    {
        FakeKeyboard fake(c.layouts);
        ASSERT_EQ(S_OK, fake.hr) << c.layouts;
        Converted r = Convert(c.in);
        EXPECT_EQ(S_OK, r.hr) << c.layouts << " " << c.out;
        EXPECT_EQ(c.out, r.text) << c.layouts;
        EXPECT_EQ(c.layout, r.layout) << c.layouts << " " << c.out;
        EXPECT_EQ(c.strokes, r.strokes) << c.layouts << " " << c.out;
        EXPECT_FALSE(r.kept) << c.layouts << " " << c.out;
    }
}

TEST(ConvertText, LineBreaksAndCharactersNoLayoutTypesStayInPlace)
{
    FakeKeyboard fake(L"04090409,04190419");
    ASSERT_EQ(S_OK, fake.hr);
    ScanKeyboard scan(&WindowsControlScan);
    const struct
    {
        const wchar_t* in;
        const wchar_t* out;
        const char* strokes;
        bool kept;
    } cases[] = {
        {L"a\r\nb", L"\u0444\r\n\u0438", "0:41,0:42", true},
        {L"a\nb", L"\u0444\n\u0438", "0:41,0:42", true},
        {L"\r\n", L"\r\n", "", true},
        // A tab has a key of its own that types it again.
        {L"a\tb", L"\u0444\t\u0438", "0:41,0:09,0:42", false},
        {L"a\u20ACb", L"\u0444\u20AC\u0438", "0:41,0:42", true},
        // Both halves of a pair, in order.
        {L"a\U0001F600b", L"\u0444\U0001F600\u0438", "0:41,0:42", true},
        {L"\u00DF", L"\u00DF", "", true},
    };
    for (const auto& c : cases)
    {
        Converted r = Convert(c.in);
        EXPECT_EQ(S_OK, r.hr);
        EXPECT_EQ(c.out, r.text);
        EXPECT_EQ(c.strokes, r.strokes);
        EXPECT_EQ(c.kept, r.kept);
        // Nothing was typed: no layout to switch to.
        EXPECT_EQ(*c.strokes ? kRuRu : nullptr, r.layout);
    }
}

int WINAPI NoLayouts(int, HKL*)
{
    ::SetLastError(ERROR_INVALID_HANDLE);
    return 0;
}

TEST(ConvertText, EmptyTextAndNoLayouts)
{
    FakeKeyboard fake(L"04090409,04190419");
    ASSERT_EQ(S_OK, fake.hr);
    Converted r = Convert(L"");
    EXPECT_EQ(S_OK, r.hr);
    EXPECT_EQ(L"", r.text);
    EXPECT_EQ(nullptr, r.layout);
    EXPECT_FALSE(r.kept);

    Sys::KeyboardApi none = Sys::Keyboard();
    none.getLayoutList = &NoLayouts;
    Sys::SetKeyboard(&none);
    r = Convert(L"ghbdtn");
    Sys::SetKeyboard(nullptr);
    EXPECT_EQ(S_FALSE, r.hr);
    EXPECT_EQ(L"ghbdtn", r.text);
    EXPECT_EQ(nullptr, r.layout);
}

TEST(ConvertText, AKeyWithoutScanCodeEndsItLeavesTheTextAndLogsItSensitive)
{
    FakeKeyboard fake(L"04090409,04190419");
    ASSERT_EQ(S_OK, fake.hr);
    ScanKeyboard scan(&FixedScan);
    // 0xE8 is no key of any keyboard: it has no scan code.
    ASSERT_EQ(0u, ::MapVirtualKeyW(0xE8, MAPVK_VK_TO_VSC));
    g_scanAnswer = 0xE8;
    RecordingSink sink;
    Converted r;
    {
        SinkScope scope(sink);
        r = Convert(L"axb");
    }
    g_scanAnswer = -1;
    // The text reaches the log only as a sensitive line.
    bool seen = false;
    for (const auto& line : sink.Lines())
        if (line.text.find(L"axb") != std::wstring::npos)
        {
            seen = true;
            EXPECT_TRUE(line.level & YX_LOG_SENSITIVE);
        }
    EXPECT_TRUE(seen);
    EXPECT_EQ(Hex(YX_E_UNSUPPORTED), Hex(r.hr));
    EXPECT_EQ(L"axb", r.text);
    EXPECT_EQ("", r.strokes);
    EXPECT_EQ(nullptr, r.layout);
}

TEST(ConvertText, HeldModifiersDoNotChangeTheKeysAndTheKeyStateIsKept)
{
    FakeKeyboard fake(L"04090409,04190419");
    ASSERT_EQ(S_OK, fake.hr);
    HeldKeys held({VK_SHIFT, VK_LSHIFT, VK_CONTROL}, {VK_NUMLOCK});
    BYTE before[256];
    ASSERT_TRUE(::GetKeyboardState(before));
    Converted r = Convert(L"ghbdtn");
    EXPECT_EQ(L"\u043F\u0440\u0438\u0432\u0435\u0442", r.text);
    BYTE after[256];
    ASSERT_TRUE(::GetKeyboardState(after));
    EXPECT_EQ(0, memcmp(before, after, sizeof before));
}

}  // namespace
