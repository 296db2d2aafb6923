// The INI reader: line grammar, both widths, lookups by name and by position,
// the refused writes, the size limit, and a seeded loop of damaged texts.
#include "YxGenI/Ini.h"
#include "YxGenI/SmartPtr.h"
#include "YxGenI/StmMem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Runs bytes through a memory stream into a fresh reader and returns the reader. The copy that
// backs the stream dies on return, so each later lookup also checks that the reader keeps its own
// text. The checks are EXPECT because gtest's ASSERT macros need a function that returns void.
YxP<IYxIni> LoadBytes(const std::string& bytes, uint32_t flags, HRESULT expect = S_OK)
{
    std::string copy = bytes;
    YxP<IYxStmMem> stm;
    // An empty text goes in as a null buffer of size 0. The damaged-text loop gets here when it
    // cuts a text at position 0.
    EXPECT_EQ(S_OK, YxStmMemCreate(copy.empty() ? nullptr : &copy[0], (uint32_t)copy.size(), stm.GetAddressOf()));
    YxP<IYxIni> ini;
    EXPECT_EQ(S_OK, YxIniCreate(flags, nullptr, ini.GetAddressOf()));
    EXPECT_EQ(expect, ini->Load(stm));
    return ini;
}

// A UTF-16 text with its byte-order mark.
std::string Utf16(const std::wstring& text)
{
    std::string s = "\xFF\xFE";
    for (wchar_t c : text)
    {
        // Low byte first, as the FF FE mark announces: 0x0416 becomes 16 04. Two bytes are enough
        // because wchar_t has 16 bits on Windows.
        s += static_cast<char>(c & 0xFF);
        s += static_cast<char>(c >> 8);
    }
    return s;
}

// Looks up a narrow value and returns it as a string that compares by content. "<default>" shows
// that the reader fell back to the caller's default, and "<null>" keeps a null result from
// reaching the std::string constructor.
std::string Value(IYxIni* ini, const char* section, const char* key)
{
    const char* v = ini->GetValueA(section, key, "<default>");
    return v ? v : "<null>";
}

struct LineCase
{
    const char* label;
    // A std::string rather than a pointer, because two cases hold a NUL in the middle and pass
    // their length of 13 explicitly; a plain literal would stop at the NUL.
    std::string text;
    const char* section;
    const char* key;
    const char* value;
};

TEST(Ini, ReadsEachLineKindAsTheGrammarSays)
{
    // In "x=a  \\\n b\\\n c" each backslash at a line end joins the next line, and the blanks
    // around the join are dropped, which gives "abc". A key with no text after '=' counts as
    // having no value, so the lookup yields the default and not an empty string. A NUL cuts only
    // its own value: "k=a\0b" reads as "a", while z on the next line is still found.
    const LineCase cases[] = {
        {"trailing blanks trimmed", "[Main]\nTitle = Hello world  \n", "Main", "Title", "Hello world"},
        {"a continued value", "[S]\nx=a\\\n  b\n", "S", "x", "ab"},
        {"blanks before the backslash go", "[S]\nx=a  \\\n b\\\n c", "S", "x", "abc"},
        {"a key before any section", "x=1\n[S]\ny=2", "S", "x", "<default>"},
        {"a quoted name", "[S]\n\"a b\" = c", "S", "a b", "c"},
        {"a quoted name with '='", "[S]\n\"a=b\"=c", "S", "a=b", "c"},
        {"nothing after '='", "[S]\nk=\n", "S", "k", "<default>"},
        {"no '='", "[S]\nk\n", "S", "k", "<default>"},
        {"blanks only after '='", "[S]\nk=   ", "S", "k", "<default>"},
        {"a section name in blanks", "[ S ] rest\nk=v", "S", "k", "v"},
        {"CR LF line ends", "[S]\r\nk=v\r\n", "S", "k", "v"},
        {"a key at the end without LF", "[S]\nk=v", "S", "k", "v"},
        {"a continuation at the end", "[S]\nk=v\\", "S", "k", "v"},
        {"a continuation of blanks", "[S]\nk=v\\\n   \nz=1", "S", "k", "v"},
        {"a lone backslash continues", "[S]\nk=\\\n\\\nx", "S", "k", "x"},
        {"a lone backslash is a name", "[S]\n\\", "S", "\\", "<default>"},
        {"an unclosed quote", "[S]\n\"ab = c", "S", "ab = c", "<default>"},
        {"'[' alone is an empty line", "[\n[S]\nk=v", "S", "k", "v"},
        {"an empty section name", "[ ]\nk=v", "", "k", "<default>"},
        {"a NUL inside a value", std::string("[S]\nk=a\0b\nz=1", 13), "S", "z", "1"},
        {"a NUL ends the value it is in", std::string("[S]\nk=a\0b\nz=1", 13), "S", "k", "a"},
        {"comments and empty lines", "; note\n\n[S]\n;c\nk=v\n\n", "S", "k", "v"},
        {"a value with '='", "[S]\nk=a=b", "S", "k", "a=b"},
    };
    for (const LineCase& c : cases)
    {
        SCOPED_TRACE(c.label);
        // Keeping the layout must not change what a lookup by name answers, so both modes share
        // one table of expected values.
        for (uint32_t flags : {0u, YX_INI_KEEP_LAYOUT})
        {
            YxP<IYxIni> ini = LoadBytes(c.text, flags);
            EXPECT_EQ(c.value, Value(ini, c.section, c.key)) << "flags " << flags;
        }
    }
}

TEST(Ini, CountsOnlySectionsAndTheirKeys)
{
    for (uint32_t flags : {0u, YX_INI_KEEP_LAYOUT})
    {
        // x stands before the first section and is dropped. What remains is section 0 [A] with k
        // and k2, section 1 [B] with no keys, and section 2, a second [A] with z. The repeated
        // name is not merged, and comments and empty lines take no index even when the layout is
        // kept.
        YxP<IYxIni> ini = LoadBytes("x=0\n; note\n\n[A]\n;c\nk=v\n\nk2\n[B]\n[A]\nz=1", flags);
        // YX_INI_NONE in place of a section index asks about the sections themselves; the same
        // holds for the name and find calls below.
        ASSERT_EQ(3u, ini->GetCount(YX_INI_NONE));
        EXPECT_EQ(2u, ini->GetCount(0));
        EXPECT_EQ(0u, ini->GetCount(1));
        EXPECT_EQ(1u, ini->GetCount(2));
        // Index 3 is one past the last section and -2 is a negative other than YX_INI_NONE; both
        // count as a section with no keys.
        EXPECT_EQ(0u, ini->GetCount(3));
        EXPECT_EQ(0u, ini->GetCount(-2));
        EXPECT_STREQ("A", ini->GetNameA(0, YX_INI_NONE));
        EXPECT_STREQ("k2", ini->GetNameA(0, 1));
        EXPECT_STREQ("B", ini->GetNameA(1, YX_INI_NONE));
        EXPECT_EQ(nullptr, ini->GetNameA(0, 2));
        EXPECT_EQ(nullptr, ini->GetNameA(5, YX_INI_NONE));
        EXPECT_STREQ("v", ini->GetValueByIndexA(0, 0, "d"));
        // k2 exists but has no value, so its name is returned at index 1 while its value falls
        // back to the default.
        EXPECT_STREQ("d", ini->GetValueByIndexA(0, 1, "d"));
        EXPECT_STREQ("d", ini->GetValueByIndexA(3, 0, "d"));
        // Either [A] may answer a lookup by name.
        int32_t a = ini->FindA("A", YX_INI_NONE);
        EXPECT_TRUE(a == 0 || a == 2);
        EXPECT_EQ(1, ini->FindA("k2", 0));
        // z belongs to section 2, so a search confined to section 0 misses it.
        EXPECT_EQ(YX_INI_NONE, ini->FindA("z", 0));
        EXPECT_EQ(YX_INI_NONE, ini->FindA("x", YX_INI_NONE));
        EXPECT_EQ(YX_INI_NONE, ini->FindA(nullptr, 0));
        EXPECT_EQ(YX_INI_NONE, ini->FindA("k", 7));
    }
}

TEST(Ini, NamesCompareWithoutCaseUnlessAsked)
{
    // The sections are out of alphabetical order on purpose of the check below: [a] comes last in
    // the text, at index 3, though it would sort first. A find must answer with the position in
    // the text.
    const char* text = "[Main]\nTitle=t\n[b]\n[C]\n[a]\n";
    YxP<IYxIni> any = LoadBytes(text, 0);
    EXPECT_EQ(0, any->FindA("main", YX_INI_NONE));
    EXPECT_EQ("t", Value(any, "MAIN", "title"));
    EXPECT_EQ(3, any->FindA("A", YX_INI_NONE));
    // With YX_INI_MATCH_CASE the same text answers only to the exact spelling, for section names
    // and key names alike.
    YxP<IYxIni> exact = LoadBytes(text, YX_INI_MATCH_CASE);
    EXPECT_EQ(YX_INI_NONE, exact->FindA("main", YX_INI_NONE));
    EXPECT_EQ(0, exact->FindA("Main", YX_INI_NONE));
    EXPECT_EQ("<default>", Value(exact, "Main", "title"));
}

TEST(Ini, Utf16WithByteOrderMarkAnswersTheWideLookupsOnly)
{
    YxP<IYxIni> ini = LoadBytes(Utf16(L"[Main]\r\nTitle = \x0416\x0443\r\n\"a b\"=c"), YX_INI_DETECT_BOM);
    // The caller did not pass the wide flag; the reader set it after seeing the mark.
    EXPECT_TRUE(ini->GetFlags() & YX_INI_UTF16);
    EXPECT_STREQ(L"\x0416\x0443", ini->GetValueW(L"main", L"title", L"d"));
    EXPECT_STREQ(L"c", ini->GetValueW(L"Main", L"a b", L"d"));
    // Narrow calls on a wide text are not converted. They behave as if nothing were there: the
    // default for a value, null for a name, YX_INI_NONE for a find.
    EXPECT_STREQ("d", ini->GetValueA("Main", "Title", "d"));
    EXPECT_STREQ(L"Title", ini->GetNameW(0, 0));
    EXPECT_EQ(nullptr, ini->GetNameA(0, 0));
    EXPECT_EQ(0, ini->FindW(L"MAIN", YX_INI_NONE));
    EXPECT_EQ(YX_INI_NONE, ini->FindA("Main", YX_INI_NONE));
    EXPECT_STREQ(L"c", ini->GetValueByIndexW(0, 1, L"d"));
    EXPECT_STREQ("d", ini->GetValueByIndexA(0, 1, "d"));

    // A UTF-8 mark clears the wide flag; without detection the caller's flag holds.
    YxP<IYxIni> narrow = LoadBytes("\xEF\xBB\xBF[S]\nk=v", YX_INI_DETECT_BOM | YX_INI_UTF16);
    EXPECT_FALSE(narrow->GetFlags() & YX_INI_UTF16);
    EXPECT_EQ("v", Value(narrow, "S", "k"));
    // substr(2) cuts off the two mark bytes, so only the caller's flag tells the reader that the
    // text is wide.
    YxP<IYxIni> asked = LoadBytes(Utf16(L"[S]\nk=v").substr(2), YX_INI_UTF16);
    EXPECT_STREQ(L"v", asked->GetValueW(L"S", L"k", L"d"));
    // With detection on, a text without a mark is read as narrow even though the caller passed the
    // wide flag. Detection overrides the flag in both directions.
    YxP<IYxIni> noMark = LoadBytes("[S]\nk=v", YX_INI_DETECT_BOM | YX_INI_UTF16);
    EXPECT_EQ("v", Value(noMark, "S", "k"));

    // An odd byte at the end is a character of its own, not a read past the text.
    YxP<IYxIni> odd = LoadBytes(Utf16(L"[S]\nk=v") + "x", YX_INI_DETECT_BOM);
    // After the mark come 7 units, or 14 bytes, and then the single byte 0x78. It is taken as the
    // unit 0x0078, which is 'x', and lands at the end of the last value.
    EXPECT_STREQ(L"vx", odd->GetValueW(L"S", L"k", L"d"));
}

// The refusal code tells the reason apart. A call of the wrong width gives CO_E_NOT_SUPPORTED, a
// call of the right width gives E_ACCESSDENIED, and a reader that keeps the layout gives
// E_NOTIMPL.
TEST(Ini, WritesAreRefused)
{
    YxP<IYxIni> narrow = LoadBytes("[S]\nk=v", 0);
    EXPECT_EQ(CO_E_NOT_SUPPORTED, narrow->SetValueW(L"S", L"k", L"w"));
    EXPECT_EQ(E_ACCESSDENIED, narrow->SetValueA("S", "k", "w"));
    EXPECT_EQ(E_ACCESSDENIED, narrow->WriteReserved11());
    EXPECT_EQ(E_ACCESSDENIED, narrow->WriteReserved19());
    YxP<IYxIni> layout = LoadBytes("[S]\nk=v", YX_INI_KEEP_LAYOUT);
    EXPECT_EQ(E_NOTIMPL, layout->SetValueA("S", "k", "w"));
    EXPECT_EQ(E_NOTIMPL, layout->WriteReserved19());
    YxP<IYxIni> wide = LoadBytes(Utf16(L"[S]\nk=v"), YX_INI_DETECT_BOM);
    EXPECT_EQ(CO_E_NOT_SUPPORTED, wide->SetValueA("S", "k", "w"));
    EXPECT_EQ(E_ACCESSDENIED, wide->SetValueW(L"S", L"k", L"w"));
    EXPECT_EQ("v", Value(narrow, "S", "k"));

    // Save writes its one byte and refuses.
    char out[4] = {0, 0, 0, 0};
    YxP<IYxStmMem> stm;
    // The stream works directly on the array, so what Save writes can be read from out[0].
    ASSERT_EQ(S_OK, YxStmMemCreate(out, sizeof(out), stm.GetAddressOf()));
    EXPECT_EQ(E_NOTIMPL, narrow->Save(stm));
    EXPECT_EQ(1, out[0]);
    EXPECT_EQ(1u, stm->GetPos());

    narrow->SetFlags(0xFFFFFFFFu);
    // Bits outside the mask are dropped when the flags are set, so they never come back from
    // GetFlags.
    EXPECT_EQ(YX_INI_FLAG_MASK, narrow->GetFlags());
}

// A stream that tells a size of its choosing and hands out as many bytes as
// it is told to, counting the reads.
class SizedStm : public IYxSeqStm
{
public:
    // The reported size and the number of bytes delivered are independent, so a test can make the
    // stream claim one length and supply another.
    SizedStm(uint64_t reported, uint64_t bytes, char fill) : m_reported(reported), m_left(bytes), m_fill(fill) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override
    {
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, __uuidof(IYxSeqStm)) ||
            IsEqualGUID(riid, IID_ISequentialStream))
        {
            *out = this;
            // No reference is taken. The count is a fixed 1 because the tests keep these objects
            // on the stack, so the object must outlive each reader's use of it.
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP Read(void* buffer, ULONG count, ULONG* done) override
    {
        ++reads;
        // A failing read is counted but leaves the buffer and the done count untouched.
        if (failWith != S_OK)
            return failWith;
        // The cast loses nothing: that branch is taken only when m_left is not above count, which
        // is itself a ULONG.
        ULONG n = count < m_left ? count : static_cast<ULONG>(m_left);
        memset(buffer, m_fill, n);
        m_left -= n;
        if (done)
            *done = n;
        // A short read gives S_FALSE, a full one S_OK. With 3 bytes left, a request for 10 yields
        // 3 and S_FALSE, but a request for exactly 3 yields S_OK, and the end shows only on the
        // next read.
        return n < count ? S_FALSE : S_OK;
    }
    STDMETHODIMP Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP SetSize(ULONGLONG) override { return E_NOTIMPL; }
    STDMETHODIMP_(ULONGLONG) GetSize() override { return m_reported; }
    // Rewind and Clone fail, yet the load at exactly the limit below succeeds, so loading must not
    // depend on either.
    STDMETHODIMP Rewind() override { return E_NOTIMPL; }
    STDMETHODIMP Clone(IYxStmAttached**) override { return E_NOTIMPL; }
    STDMETHODIMP Commit(DWORD) override { return S_OK; }

    int reads = 0;
    HRESULT failWith = S_OK;

private:
    uint64_t m_reported;
    uint64_t m_left;
    char m_fill;
};

TEST(Ini, RefusesATextAboveTheLimitBeforeCopyingIt)
{
    YxP<IYxIni> ini = LoadBytes("[S]\nk=v", 0);
    // The ull suffix makes the sum 64 bits wide, so one past the limit cannot wrap.
    SizedStm told(YX_INI_MAX_BYTES + 1ull, YX_INI_MAX_BYTES + 1ull, '\n');
    EXPECT_EQ(YX_E_SIZE_LIMIT, ini->Load(&told));
    // No read at all: the refusal rests on the reported size alone.
    EXPECT_EQ(0, told.reads);
    EXPECT_EQ(0u, ini->GetCount(YX_INI_NONE));  // a failed load leaves nothing

    // A stream that does not tell its size is cut off one byte past the limit.
    SizedStm untold(YX_STM_SIZE_UNKNOWN, 0xFFFFFFFFull, '\n');
    EXPECT_EQ(YX_E_SIZE_LIMIT, ini->Load(&untold));
    // The stream could deliver almost 4 GB. The cap on reads shows that loading stops early and
    // does not fetch the text in tiny pieces.
    EXPECT_LT(untold.reads, 64);

    // The limit itself is still allowed; only the byte after it is refused. The text is nothing
    // but line feeds, so it holds no section.
    SizedStm exact(YX_STM_SIZE_UNKNOWN, YX_INI_MAX_BYTES, '\n');
    EXPECT_EQ(S_OK, ini->Load(&exact));

    SizedStm failing(10, 10, 'a');
    // The stream's own error code must reach the caller unchanged.
    failing.failWith = E_ACCESSDENIED;
    EXPECT_EQ(E_ACCESSDENIED, ini->Load(&failing));
    EXPECT_EQ(E_INVALIDARG, ini->Load(nullptr));
}

TEST(Ini, CreationLoadsAGivenStream)
{
    std::string text = "[S]\nk=v";
    YxP<IYxStmMem> stm;
    ASSERT_EQ(S_OK, YxStmMemCreate(&text[0], (uint32_t)text.size(), stm.GetAddressOf()));
    YxP<IYxIni> ini;
    ASSERT_EQ(S_OK, YxIniCreate(YX_INI_DETECT_BOM, stm, ini.GetAddressOf()));
    EXPECT_EQ("v", Value(ini, "S", "k"));
    // It holds a single byte but claims one past the limit, so creation fails on the claim. The
    // output pointer must then stay null, with no half-made reader handed out.
    SizedStm big(YX_INI_MAX_BYTES + 1ull, 1, 'x');
    YxP<IYxIni> none;
    EXPECT_EQ(YX_E_SIZE_LIMIT, YxIniCreate(0, &big, none.GetAddressOf()));
    EXPECT_EQ(nullptr, none.Get());
}

// Every name and value the reader hands out ends within the text it read.
template <class C>
void WalkAll(IYxIni* ini, size_t bound, bool wide)
{
    // Counts characters but gives up after index bound. A string with no terminator by then yields
    // bound + 1, which fails the check, and the scan does not run on through memory.
    auto len = [bound](const C* p) {
        size_t n = 0;
        while (n <= bound && p[n])
            ++n;
        return n;
    };
    uint32_t sections = ini->GetCount(YX_INI_NONE);
    for (uint32_t s = 0; s < sections; ++s)
    {
        // Both branches have to compile for either C, hence the casts. The caller pairs wide with
        // wchar_t and narrow with char, so the branch that runs casts to the type it already has.
        const C* name = wide ? reinterpret_cast<const C*>(ini->GetNameW(s, YX_INI_NONE))
                             : reinterpret_cast<const C*>(ini->GetNameA(s, YX_INI_NONE));
        ASSERT_NE(nullptr, name);
        ASSERT_LE(len(name), bound);
        for (uint32_t k = 0; k < ini->GetCount(s); ++k)
        {
            const C* key = wide ? reinterpret_cast<const C*>(ini->GetNameW(s, k))
                                : reinterpret_cast<const C*>(ini->GetNameA(s, k));
            ASSERT_NE(nullptr, key);
            ASSERT_LE(len(key), bound);
            // The default is null so that a key without a value can be told from one with text;
            // both are allowed here.
            const C* value = wide ? reinterpret_cast<const C*>(ini->GetValueByIndexW(s, k, nullptr))
                                  : reinterpret_cast<const C*>(ini->GetValueByIndexA(s, k, nullptr));
            if (value)
            {
                ASSERT_LE(len(value), bound);
            }
            // Only success is checked, not the index, because a damaged text may repeat a key and
            // another entry of that name may answer.
            int32_t found = wide ? ini->FindW(reinterpret_cast<const wchar_t*>(key), s)
                                 : ini->FindA(reinterpret_cast<const char*>(key), s);
            ASSERT_NE(YX_INI_NONE, found);  // a key is found by its own name
        }
    }
}

TEST(Ini, DamagedTextsLoadWithinTheirBounds)
{
    const std::string narrow = "; head\nx=1\n[Main]\nTitle = Hello  \n\"q k\" = v\\\n  more\\\n\n[ Sec ]\nk\nk2=\n"
                               "a=b=c\n[\n[Last]\nz=\\";
    const std::string wide = Utf16(L"[Main]\r\nTitle = \x0416\r\n\"a\"=\\\r\n x\r\n;c\r\n[B]\r\nk=v");
    // A fixed seed repeats the same damage on each run, so the round number in a failure trace is
    // enough to reach the failing text again.
    std::mt19937 rng(20240611u);
    const char interesting[] = {'[', ']', '"', '=', '\\', ';', '\n', '\r', '\0', ' ', '\t', '\xFF', '\xFE'};
    for (int round = 0; round < 200000; ++round)
    {
        bool useWide = round & 1;
        std::string text = useWide ? wide : narrow;
        int edits = 1 + static_cast<int>(rng() % 4);
        // An earlier cut can leave the text empty, and rng() % 0 would be undefined.
        for (int e = 0; e < edits && !text.empty(); ++e)
        {
            size_t at = rng() % text.size();
            // Four kinds of damage: cut the text short, flip one bit, overwrite a byte, or insert
            // one. The last two draw from characters that mean something to the grammar or to the
            // mark. A byte inserted into the wide text shifts each later unit by half.
            switch (rng() % 4)
            {
            case 0: text.resize(at); break;
            case 1: text[at] = static_cast<char>(text[at] ^ (1u << (rng() % 8))); break;
            case 2: text[at] = interesting[rng() % sizeof(interesting)]; break;
            default: text.insert(at, 1, interesting[rng() % sizeof(interesting)]); break;
            }
        }
        uint32_t flags =
            YX_INI_DETECT_BOM | ((rng() & 1) ? YX_INI_MATCH_CASE : 0) | ((rng() & 1) ? YX_INI_KEEP_LAYOUT : 0);
        SCOPED_TRACE(round);
        // LoadBytes expects S_OK here too: a malformed text is not a load error.
        YxP<IYxIni> ini = LoadBytes(text, flags);
        ASSERT_TRUE(ini);
        // The bound is in bytes, with four to spare. A wide text has about half as many
        // characters, so there the limit is looser.
        size_t bound = text.size() + 4;
        // The reader's flag decides, not useWide, because damage to the mark can turn a wide text
        // into a narrow one.
        if (ini->GetFlags() & YX_INI_UTF16)
            WalkAll<wchar_t>(ini, bound, true);
        else
            WalkAll<char>(ini, bound, false);
        // An ASSERT inside WalkAll leaves only WalkAll, so the loop has to stop itself at the
        // first failure.
        if (HasFatalFailure())
            return;
    }
}

}  // namespace
