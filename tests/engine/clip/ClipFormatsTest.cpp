// The engine's clipboard formats over the session's real clipboard: the CF_HTML
// block it writes, the blocks other programs write (mutated copies included),
// the text read back with and without HTML, and the full copy's choice of
// formats. Every test leaves the clipboard empty.
#include "ClipFormats.h"
#include "HostShell.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

const uint32_t kTimeout = 2000;

// Copies by length, so zero bytes inside the text survive into the comparison; a string without a
// buffer becomes empty.
std::string Str(const YxStrA& s) { return s.GetBuffer() ? std::string(s.GetBuffer(), s.GetLength()) : std::string(); }
std::wstring WStr(const YxStrW& s)
{
    return s.GetBuffer() ? std::wstring(s.GetBuffer(), s.GetLength()) : std::wstring();
}

// A message-only window, never shown, that gives the clipboard an owner. Emptying the clipboard
// after opening it with no window leaves no owner, and setting data can then fail.
class TestWindow
{
public:
    TestWindow() : m_hwnd(CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr)) {}
    ~TestWindow()
    {
        if (m_hwnd)
            DestroyWindow(m_hwnd);
    }
    HWND Get() const { return m_hwnd; }

private:
    HWND m_hwnd;
};

// The caller owns the block until the clipboard accepts it; from then on it belongs to the system
// and must not be freed.
HGLOBAL NewBlock(const void* bytes, size_t size)
{
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, size);
    if (h && size)
    {
        memcpy(GlobalLock(h), bytes, size);
        GlobalUnlock(h);
    }
    return h;
}

// The bytes of one format on the clipboard; empty when absent.
std::string ReadFormat(HWND window, UINT format)
{
    // Each failure reads as an empty string, so a comparison with expected bytes fails instead of
    // the helper.
    YxClipboard clipboard;
    if (FAILED(clipboard.Open(window, kTimeout)))
        return std::string();
    HANDLE h = nullptr;
    if (clipboard.GetData(format, &h) != S_OK)
        return std::string();
    YxGlobalLock lock(static_cast<HGLOBAL>(h));
    if (FAILED(lock.Lock()))
        return std::string();
    // Takes the whole block, including a text's terminator, which is why expected texts are built
    // with Utf16Bytes.
    return std::string(static_cast<const char*>(lock.GetData()), lock.GetSize());
}

// Puts the formats on the clipboard as another writer would.
struct Content
{
    UINT format;
    std::string bytes;
};
// A failed ASSERT here returns from Put only: the test is marked as failed but goes on after the
// call.
void Put(HWND window, const std::vector<Content>& contents)
{
    YxClipboard clipboard;
    ASSERT_EQ(S_OK, clipboard.Open(window, kTimeout));
    // Emptying drops the old formats and makes the window the owner, so it has to come before the
    // first SetData.
    ASSERT_EQ(S_OK, clipboard.Empty());
    for (const Content& c : contents)
    {
        HGLOBAL h = NewBlock(c.bytes.data(), c.bytes.size());
        ASSERT_NE(nullptr, h);
        ASSERT_EQ(S_OK, clipboard.SetData(c.format, h));
    }
}

std::string Utf16Bytes(const std::wstring& text)
{
    // The terminator is counted: L"x" gives 4 bytes.
    return std::string(reinterpret_cast<const char*>(text.c_str()), (text.size() + 1) * sizeof(wchar_t));
}

// A CF_HTML block as other programs write it: header digits of any width.
std::string CfHtml(const std::string& prefix, const std::string& fragment, const std::string& suffix)
{
    const char* fmt = "Version:1.0\r\nStartHTML:%08u\r\nEndHTML:%08u\r\nStartFragment:%08u\r\nEndFragment:%08u\r\n";
    char header[200];
    // The first pass, with zeros, only measures the header. %08u keeps its width for offsets below
    // 100,000,000, so the second pass has the same length and the offsets hold. The header is 97
    // bytes here, so with the prefix "<p>" the fragment starts at 100.
    const int n = snprintf(header, sizeof(header), fmt, 0u, 0u, 0u, 0u);
    const uint32_t start = static_cast<uint32_t>(n);
    const uint32_t startFragment = start + static_cast<uint32_t>(prefix.size());
    const uint32_t endFragment = startFragment + static_cast<uint32_t>(fragment.size());
    const uint32_t end = endFragment + static_cast<uint32_t>(suffix.size());
    snprintf(header, sizeof(header), fmt, start, end, startFragment, endFragment);
    return std::string(header) + prefix + fragment + suffix;
}

class ClipFormatsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(nullptr, m_window.Get());
        // Registered formats get their numbers at run time, so the tests compare with m_formats
        // and not with constants.
        Sys::RegisterClipFormats(&m_formats);
        ASSERT_NE(0u, m_formats.html);
        ASSERT_NE(0u, m_formats.rtf);
    }
    void TearDown() override
    {
        // The clipboard is shared by the whole session, so content left behind would reach the
        // next test. The window still exists here, since members are destroyed after TearDown.
        YxClipboard clipboard;
        if (SUCCEEDED(clipboard.Open(m_window.Get(), kTimeout)))
            clipboard.Empty();
    }

    TestWindow m_window;
    Sys::ClipFormats m_formats;
};

// --- the CF_HTML block written --------------------------------------------------------

TEST_F(ClipFormatsTest, SetClipboardText_HtmlWritesExactHeaderWithoutTerminatorAndPlainText)
{
    ClipTextItem item;
    item.format = m_formats.html;
    ASSERT_EQ(S_OK, Sys::SetClipboardText(m_formats, L"<b>x</b>", YX_SZ, item, kTimeout, nullptr));

    const std::string block = ReadFormat(m_window.Get(), m_formats.html);
    // The five header lines take 13 + 22 + 20 + 26 + 24 = 105 bytes, and the fragment's 8 bytes
    // end at 113. Without prefix and suffix the HTML and fragment offsets are the same. An exact
    // comparison also shows a terminator written by mistake.
    const std::string expected = "Version:0.9\r\nStartHTML:0000000105\r\nEndHTML:0000000113\r\n"
                                 "StartFragment:0000000105\r\nEndFragment:0000000113\r\n<b>x</b>";
    // Checks the expected string itself, so that a slip in the literal is not taken for an engine
    // error.
    ASSERT_EQ(113u, expected.size());
    EXPECT_EQ(expected, block);
    EXPECT_EQ(Utf16Bytes(L"x"), ReadFormat(m_window.Get(), CF_UNICODETEXT));
}

TEST_F(ClipFormatsTest, SetClipboardText_HtmlKeepsPrefixAndSuffixAndOffsetsInBytes)
{
    ClipTextItem item;
    item.format = m_formats.html;
    ASSERT_EQ(S_OK, item.htmlPrefix.Assign("<html><body>\r\n"));
    ASSERT_EQ(S_OK, item.htmlSuffix.Assign("\r\n</body></html>"));
    // Two-byte characters: offsets count UTF-8 bytes, not UTF-16 units.
    ASSERT_EQ(S_OK, Sys::SetClipboardText(m_formats, L"<i>\x043F\x0440\x0438</i>", YX_SZ, item, kTimeout, nullptr));

    const std::string block = ReadFormat(m_window.Get(), m_formats.html);
    YxStrA fragment, prefix, suffix;
    // Reading the block back through its offsets shows an error in any of them as text moved
    // between prefix, fragment and suffix.
    ASSERT_EQ(S_OK, Sys::ParseCfHtml(block.data(), static_cast<uint32_t>(block.size()), &fragment, &prefix, &suffix));
    // Three Cyrillic letters take 6 bytes, so the fragment is 13 bytes long against 10 UTF-16
    // units; offsets counted in units would cut it short.
    EXPECT_EQ("<i>\xD0\xBF\xD1\x80\xD0\xB8</i>", Str(fragment));
    EXPECT_EQ("<html><body>\r\n", Str(prefix));
    EXPECT_EQ("\r\n</body></html>", Str(suffix));
    EXPECT_EQ(Utf16Bytes(L"\x043F\x0440\x0438"), ReadFormat(m_window.Get(), CF_UNICODETEXT));
}

TEST_F(ClipFormatsTest, SetClipboardText_HtmlFragmentIsWhatAProgramOutsideWineReads)
{
    // The X side cuts text/html from StartFragment to EndFragment: wrong
    // offsets show there as a cut or shifted fragment.
    ClipTextItem item;
    item.format = m_formats.html;
    ASSERT_EQ(S_OK, item.htmlPrefix.Assign("<html><body>\r\n<!--StartFragment-->"));
    ASSERT_EQ(S_OK, item.htmlSuffix.Assign("<!--EndFragment-->\r\n</body></html>"));
    ASSERT_EQ(S_OK, Sys::SetClipboardText(m_formats, L"<b>\x043F</b> x", YX_SZ, item, kTimeout, nullptr));

    // Wine hands the content to the X side a moment after the write.
    std::string html, why;
    for (int attempt = 0; attempt < 30; ++attempt)
    {
        // The output is appended to the string, so the text of an earlier attempt has to go first.
        html.clear();
        ASSERT_TRUE(yxet::ReadXClipboard("text/html", html, why)) << why;
        if (html == "<b>\xD0\xBF</b> x")
            break;
        Sleep(100);
    }
    EXPECT_EQ("<b>\xD0\xBF</b> x", html);
}

TEST_F(ClipFormatsTest, GetClipboardText_ReadsWhatAProgramOutsideWineCopied)
{
    ASSERT_TRUE(yxet::WriteXClipboard("from X \xD0\xBF"));
    std::wstring text;
    // Polls up to 30 times, because the text shows up on this side some time after xclip took the
    // clipboard. A failed read counts as one more attempt.
    for (int attempt = 0; attempt < 30 && text != L"from X \x043F"; ++attempt)
    {
        Sleep(100);
        ClipTextItem item;
        if (Sys::GetClipboardText(m_formats, &item, kTimeout, false, nullptr) == S_OK)
            text = WStr(item.text);
    }
    EXPECT_TRUE(text == L"from X \x043F");

    // The clipboard back on this side before the next test: xclip leaves
    // once the X side sees our content, not at a moment of its own later.
    Put(m_window.Get(), {{CF_UNICODETEXT, Utf16Bytes(L"ours again")}});
    std::string x, why;
    for (int attempt = 0; attempt < 30 && x != "ours again"; ++attempt)
    {
        x.clear();
        // The result is not checked: a failed read leaves x empty, which the loop treats as not
        // there yet.
        yxet::ReadXClipboard("UTF8_STRING", x, why);
        if (x != "ours again")
            Sleep(100);
    }
    EXPECT_EQ("ours again", x);
}

TEST_F(ClipFormatsTest, SetClipboardText_EmptyPlainTextLeavesClipboardEmpty)
{
    // With old text in place first, a count of zero proves that the call cleared the clipboard,
    // not that it was empty before.
    Put(m_window.Get(), {{CF_UNICODETEXT, Utf16Bytes(L"old")}});
    ClipTextItem item;
    ASSERT_EQ(S_OK, Sys::SetClipboardText(m_formats, nullptr, 0, item, kTimeout, nullptr));
    EXPECT_EQ(0, CountClipboardFormats());
}

TEST_F(ClipFormatsTest, Callbacks_ZeroingWiperIsRefusedAndRegistrarSeesEveryTextBlock)
{
    ClipTextItem item;
    // The zeroing wiper has to be refused by each of the four calls that take a callback; had one
    // run it, the blocks handed to the clipboard would lose their content.
    EXPECT_EQ(E_INVALIDARG, Sys::SetClipboardText(m_formats, L"a", 1, item, kTimeout, YX_WIPER_ZERO));
    YX_CLIP_ALL_DATA data;
    EXPECT_EQ(E_INVALIDARG, Sys::SetData(m_formats, &data, kTimeout, YX_WIPER_ZERO));
    EXPECT_EQ(E_INVALIDARG, Sys::GetClipboardData(m_formats, &data, false, kTimeout, false, YX_WIPER_ZERO));
    EXPECT_EQ(E_INVALIDARG, Sys::GetClipboardText(m_formats, &item, kTimeout, false, YX_WIPER_ZERO));

    // Static, so that the lambda needs no capture and converts to a plain function pointer. It is
    // reset because its value would carry over when the test is repeated in one process.
    static int s_calls;
    s_calls = 0;
    auto count = [](void*, uint32_t) -> int {
        ++s_calls;
        return 0;
    };
    item.format = m_formats.html;
    ASSERT_EQ(S_OK, Sys::SetClipboardText(m_formats, L"<b>x</b>", YX_SZ, item, kTimeout, count));
    // HTML and Unicode text, and the system's CF_TEXT / CF_OEMTEXT made from it.
    EXPECT_GE(s_calls, 2);
    // The blocks stay intact: the registrar only notes them.
    EXPECT_EQ(Utf16Bytes(L"x"), ReadFormat(m_window.Get(), CF_UNICODETEXT));
}

// --- reading CF_HTML --------------------------------------------------------------------

TEST(ParseCfHtml, TableOfWellFormedAndMalformedBlocks)
{
    // The fragment has white space on both sides of its markup; the table expects it to move into
    // the prefix and the suffix, leaving just "<b>x</b>".
    const std::string good = CfHtml("<p>", "\r\n <b>x</b>\t\r\n", "</p>");
    // Rows that expect a failure leave the last three pointers null, so they may be read only when
    // hr is S_OK.
    struct Case
    {
        const char* name;
        std::string block;
        HRESULT hr;
        const char* fragment;
        const char* prefix;
        const char* suffix;
    };
    const std::string header = "Version:0.9\r\nStartHTML:0000000105\r\nEndHTML:0000000113\r\n"
                               "StartFragment:0000000105\r\nEndFragment:0000000113\r\n";
    // Changes one field of the valid 113-byte block. A replacement of the same width keeps the
    // header at 105 bytes, so only the edited number is wrong.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string s = header + "<b>x</b>";
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    // Several rows sit right at a limit. An end of 114 is one past the 113-byte block, and a
    // StartHTML of 106 is one past the fragment's start. 4294967409 is 2^32 + 113, which would
    // look valid if it were cut to 32 bits. In the empty fragment row start and end are both 113,
    // so the whole body falls to the prefix.
    const Case cases[] = {
        {"engine's own", header + "<b>x</b>", S_OK, "<b>x</b>", "", ""},
        {"breaks go to prefix and suffix", good, S_OK, "<b>x</b>", "<p>\r\n ", "\t\r\n</p>"},
        {"trailing zero after the block", header + "<b>x</b>" + std::string(3, '\0'), S_OK, "<b>x</b>", "", ""},
        {"end fragment before start", replaced("EndFragment:0000000113", "EndFragment:0000000104"),
         static_cast<HRESULT>(0x80070570)},
        {"empty fragment", replaced("StartFragment:0000000105", "StartFragment:0000000113"), S_OK, "", "<b>x</b>", ""},
        {"fragment before html start", replaced("StartHTML:0000000105", "StartHTML:0000000106"), YX_E_FILE_CORRUPT},
        {"end html past block", replaced("EndHTML:0000000113", "EndHTML:0000000114"), YX_E_FILE_CORRUPT},
        {"non-digit", replaced("EndFragment:0000000113", "EndFragment:00000001x3"), YX_E_FILE_CORRUPT},
        {"beyond 32 bits", replaced("EndHTML:0000000113", "EndHTML:4294967409"), YX_E_FILE_CORRUPT},
        {"missing key", replaced("StartHTML:0000000105\r\n", ""), YX_E_FILE_CORRUPT},
        {"empty number", replaced("EndHTML:0000000113", "EndHTML:"), YX_E_FILE_CORRUPT},
        {"negative", replaced("StartHTML:0000000105", "StartHTML:-000000001"), YX_E_FILE_CORRUPT},
        {"no header", "<b>x</b>", YX_E_FILE_CORRUPT},
        {"empty", "", YX_E_FILE_CORRUPT},
    };
    for (const Case& c : cases)
    {
        YxStrA fragment, prefix, suffix;
        const HRESULT hr =
            Sys::ParseCfHtml(c.block.data(), static_cast<uint32_t>(c.block.size()), &fragment, &prefix, &suffix);
        EXPECT_EQ(c.hr, hr) << c.name;
        if (c.hr == S_OK)
        {
            EXPECT_EQ(c.fragment, Str(fragment)) << c.name;
            EXPECT_EQ(c.prefix, Str(prefix)) << c.name;
            EXPECT_EQ(c.suffix, Str(suffix)) << c.name;
            // The wipe flag is checked on the fragment, which carries the copied text.
            EXPECT_TRUE(fragment.IsWipeOnFree()) << c.name;
        }
    }
}

// Mutated copies of well-formed blocks: a clear answer every time, and the
// pieces always inside the block.
TEST(ParseCfHtml, MutatedBlocksNeverReadOutsideTheBlock)
{
    // The third fixture's fragment is nothing but line breaks, so moving the breaks out of it
    // leaves nothing.
    const std::string fixtures[] = {
        CfHtml("<html><body><!--StartFragment-->", "<b>bold</b> and <i>it</i>", "<!--EndFragment--></body></html>"),
        "Version:0.9\r\nStartHTML:0000000105\r\nEndHTML:0000000113\r\nStartFragment:0000000105\r\nEndFragment:"
        "0000000113\r\n<b>x</b>",
        CfHtml("", "\r\n\r\n", ""),
    };
    // The fixed seed gives the same sequence of blocks in each run; how far the sequence gets
    // depends on the speed of the machine, since the loop ends by time.
    std::mt19937 rng(20240522u);
    const char noise[] = "0123456789:\r\n-<> ";
    const DWORD start = GetTickCount();
    int runs = 0;
    while (GetTickCount() - start < 2500)
    {
        std::string s = fixtures[rng() % 3];
        const int steps = 1 + static_cast<int>(rng() % 4);
        for (int i = 0; i < steps; ++i)
        {
            // The position may equal the size, so that inserting at the end and cutting nothing
            // off occur too. An erase longer than the rest is clamped by std::string.
            const size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
            switch (rng() % 5)
            {
            case 0:
                // An earlier step can have emptied the string, and a remainder by zero is
                // undefined.
                if (!s.empty())
                    s[rng() % s.size()] = static_cast<char>(rng());
                break;
            // The last element of noise is the literal's terminator, which the - 1 leaves out.
            case 1: s.insert(at, 1, noise[rng() % (sizeof(noise) - 1)]); break;
            case 2: s.erase(at, rng() % 8); break;
            case 3: s.resize(at); break;
            default:
                // A digit written over any byte can turn a header offset into another number that
                // still parses, which random bytes seldom do.
                if (!s.empty())
                    s[rng() % s.size()] = static_cast<char>('0' + rng() % 10);
                break;
            }
        }
        // An exact-size heap copy, so that a read past the end is a fault.
        std::vector<char> block(s.begin(), s.end());
        YxStrA fragment, prefix, suffix;
        const HRESULT hr = Sys::ParseCfHtml(block.empty() ? nullptr : block.data(), static_cast<uint32_t>(block.size()),
                                            &fragment, &prefix, &suffix);
        ASSERT_TRUE(hr == S_OK || hr == YX_E_FILE_CORRUPT) << std::hex << hr;
        if (hr == S_OK)
        {
            // The three pieces are separate parts of one block, so together they can never be
            // longer than it.
            ASSERT_LE(prefix.GetLength() + fragment.GetLength() + suffix.GetLength(), block.size());
            YxStrW plain;
            // Accepted fragments go on to the text conversion, which must cope with whatever
            // damaged markup they hold.
            const HRESULT text = Sys::HtmlToPlainText(&plain, fragment.GetBuffer(), fragment.GetLength());
            ASSERT_TRUE(SUCCEEDED(text)) << std::hex << text;
        }
        ++runs;
    }
    // Keeps a very slow run from passing after trying almost nothing.
    EXPECT_GT(runs, 100);
}

// --- reading text -----------------------------------------------------------------------

TEST_F(ClipFormatsTest, GetClipboardText_HtmlWantedOrNot)
{
    Put(m_window.Get(),
        {{m_formats.html, CfHtml("<body>", "<b>bold</b>", "</body>")}, {CF_UNICODETEXT, Utf16Bytes(L"plain")}});
    struct Case
    {
        bool wanted;
        bool html;
        const wchar_t* text;
        UINT format;
    };
    // Both formats are on the clipboard, so only the request decides. The html field works both
    // ways: it is set to what is wanted before the call and tells what was delivered after it.
    const Case cases[] = {{true, true, L"<b>bold</b>", m_formats.html}, {false, false, L"plain", CF_UNICODETEXT}};
    for (const Case& c : cases)
    {
        ClipTextItem item;
        item.html = c.wanted;
        ASSERT_EQ(S_OK, Sys::GetClipboardText(m_formats, &item, kTimeout, false, nullptr));
        EXPECT_EQ(c.html, item.html);
        EXPECT_EQ(c.text, WStr(item.text));
        EXPECT_EQ(c.format, item.format);
        EXPECT_TRUE(item.text.IsWipeOnFree());
        if (c.html)
        {
            EXPECT_EQ("<body>", Str(item.htmlPrefix));
            EXPECT_EQ("</body>", Str(item.htmlSuffix));
        }
    }
}

TEST_F(ClipFormatsTest, GetClipboardText_BadBlocksFromOtherProgramsGiveClearAnswers)
{
    struct Case
    {
        const char* name;
        std::vector<Content> contents;
        bool html;
        HRESULT hr;
        const wchar_t* text;
    };
    // EndHTML lies far past the block and the fragment offsets are absent.
    const std::string corrupt = "Version:0.9\r\nStartHTML:0000000105\r\nEndHTML:0000009999\r\n";
    // In the first row the plain text "t" is there as well, yet the expected answer is the error
    // and no text: corrupt HTML is not replaced by the plain format. The second row's 3 bytes hold
    // one whole UTF-16 unit, L"a", and half of another; the odd byte is dropped, and the missing
    // terminator does no harm.
    const Case cases[] = {
        {"corrupt CF_HTML",
         {{m_formats.html, corrupt}, {CF_UNICODETEXT, Utf16Bytes(L"t")}},
         true,
         YX_E_FILE_CORRUPT,
         L""},
        {"odd-sized text", {{CF_UNICODETEXT, std::string("a\0b", 3)}}, false, S_OK, L"a"},
    };
    for (const Case& c : cases)
    {
        // Under a loaded run Wine's bridge to the X clipboard may still be
        // settling a change of an earlier test and take the content away
        // (nothing readable, S_FALSE): that is put again, not judged.
        ClipTextItem item;
        HRESULT hr = S_FALSE;
        // Any answer but S_FALSE ends the loop at once, so a wrong result is judged and not tried
        // again.
        for (int attempt = 0; attempt < 3 && hr == S_FALSE; ++attempt)
        {
            Put(m_window.Get(), c.contents);
            // Set anew on each attempt, because the call before may have changed it.
            item.html = c.html;
            hr = Sys::GetClipboardText(m_formats, &item, kTimeout, false, nullptr);
        }
        EXPECT_EQ(c.hr, hr) << c.name;
        EXPECT_EQ(c.text, WStr(item.text)) << c.name;
    }
}

TEST_F(ClipFormatsTest, GetClipboardText_EmptyAfterLeavesNothing)
{
    Put(m_window.Get(), {{CF_UNICODETEXT, Utf16Bytes(L"gone")}});
    ClipTextItem item;
    // The fourth argument asks for the clipboard to be emptied after the read; the text must still
    // arrive in full.
    ASSERT_EQ(S_OK, Sys::GetClipboardText(m_formats, &item, kTimeout, true, nullptr));
    EXPECT_EQ(L"gone", WStr(item.text));
    EXPECT_EQ(0, CountClipboardFormats());
}

// --- the full copy ------------------------------------------------------------------------

std::string SmallDib()
{
    BITMAPINFOHEADER h = {};
    h.biSize = sizeof(h);
    h.biWidth = 2;
    h.biHeight = 2;
    h.biPlanes = 1;
    h.biBitCount = 32;
    h.biCompression = BI_RGB;
    std::string s(reinterpret_cast<const char*>(&h), sizeof(h));
    // Four pixels of 4 bytes each follow the 40-byte header, 56 bytes in all; rows of 8 bytes need
    // no padding.
    s.append(16, '\x7F');
    return s;
}

TEST_F(ClipFormatsTest, GetClipboardData_KnownFormatsInOrderWithOneImage)
{
    HBITMAP bitmap = CreateBitmap(2, 2, 1, 32, nullptr);
    ASSERT_NE(nullptr, bitmap);
    {
        // The order here differs on purpose from the one expected below, so the result shows the
        // engine's own order and not the clipboard's.
        Put(m_window.Get(), {{CF_UNICODETEXT, Utf16Bytes(L"t")},
                             {CF_DIB, SmallDib()},
                             {m_formats.rtf, "{\\rtf1 t}"},
                             {m_formats.html, CfHtml("", "t", "")}});
        // CF_BITMAP takes a bitmap handle and not a memory block, so Put cannot write it. The
        // clipboard is opened again without emptying, which would drop the four formats. It has to
        // close at the end of this scope, before the engine opens it.
        YxClipboard clipboard;
        ASSERT_EQ(S_OK, clipboard.Open(m_window.Get(), kTimeout));
        // Once accepted, the bitmap belongs to the system, so the test does not delete it.
        ASSERT_EQ(S_OK, clipboard.SetData(CF_BITMAP, bitmap));
    }
    YX_CLIP_ALL_DATA data;
    ASSERT_EQ(S_OK, Sys::GetClipboardData(m_formats, &data, false, kTimeout, false, nullptr));
    std::vector<UINT> got;
    for (UINT i = 0; i < data.items.GetCount(); ++i)
        got.push_back(data.items[i].format);
    // Wine offers CF_DIBV5 made from the DIB: one image format either way.
    const UINT image = got.size() == 4 ? got[3] : 0;
    EXPECT_TRUE(image == CF_DIB || image == CF_DIBV5) << image;
    const std::vector<UINT> expected = {m_formats.html, m_formats.rtf, CF_UNICODETEXT, image};
    EXPECT_EQ(expected, got);
}

TEST_F(ClipFormatsTest, GetAllAndSetData_RestoreEveryFormatWithItsBytes)
{
    const UINT privateFormat = YxRegisterClipboardFormat(L"YxEngineTest Private");
    const UINT marker = YxRegisterClipboardFormat(L"Clipboard Viewer Ignore");
    ASSERT_NE(0u, privateFormat);
    // The private format has a zero in the middle and the marker is a single zero byte, so a copy
    // that stopped at a terminator would show up as lost bytes.
    const std::vector<Content> contents = {{m_formats.html, CfHtml("", "<b>t</b>", "")},
                                           {CF_UNICODETEXT, Utf16Bytes(L"t")},
                                           {privateFormat, std::string("\x01\x00\x02", 3)},
                                           {marker, std::string(1, '\0')},
                                           {CF_DIB, SmallDib()}};
    Put(m_window.Get(), contents);
    YX_CLIP_ALL_DATA saved;
    ASSERT_EQ(S_OK, Sys::GetAllClipboardData(m_formats, &saved, kTimeout, nullptr));
    ASSERT_EQ(S_OK, Sys::EmptyClipboardData(kTimeout));
    // Confirms that the clipboard is empty, so that what is read below can only come from SetData.
    ASSERT_EQ(0, CountClipboardFormats());
    ASSERT_EQ(S_OK, Sys::SetData(m_formats, &saved, kTimeout, nullptr));
    for (const Content& c : contents)
    {
        EXPECT_TRUE(IsClipboardFormatAvailable(c.format)) << c.format;
        EXPECT_EQ(c.bytes, ReadFormat(m_window.Get(), c.format)) << c.format;
    }

    // An empty clipboard comes back empty.
    YX_CLIP_ALL_DATA none;
    ASSERT_EQ(S_OK, Sys::EmptyClipboardData(kTimeout));
    ASSERT_EQ(S_OK, Sys::GetAllClipboardData(m_formats, &none, kTimeout, nullptr));
    EXPECT_EQ(0u, none.items.GetCount());
    // The text is put there first, so that restoring the empty set has something to remove.
    Put(m_window.Get(), {{CF_UNICODETEXT, Utf16Bytes(L"x")}});
    ASSERT_EQ(S_OK, Sys::SetData(m_formats, &none, kTimeout, nullptr));
    EXPECT_EQ(0, CountClipboardFormats());
}

TEST_F(ClipFormatsTest, HtmlToPlainText_BodyTextOnly)
{
    struct Case
    {
        const char* html;
        const wchar_t* text;
    };
    // Tags vanish without leaving a space, so "a" and "b" join to "ab", and the title in the head
    // is not part of the text.
    const Case cases[] = {
        {"<b>x</b>", L"x"},
        {"<p>a<i>b</i></p>", L"ab"},
        {"<head><title>t</title></head><body>c</body>", L"c"},
        {"", L""},
    };
    for (const Case& c : cases)
    {
        YxStrW text;
        // Any success code will do, since an empty input may be answered differently from one with
        // text.
        ASSERT_TRUE(SUCCEEDED(Sys::HtmlToPlainText(&text, c.html, YX_SZ))) << c.html;
        EXPECT_EQ(c.text, WStr(text)) << c.html;
    }
}

}  // namespace
