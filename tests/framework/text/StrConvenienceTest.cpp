// Accumulator chains, constructors, path and comparison conveniences of the
// heap strings.
#include "YxGenI/Str.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Exercises the heap strings' chained HRESULT calls, convenience constructors, path helpers,
// comparisons and group frees. In a chain one HRESULT variable passes from call to call: a step
// works while it holds a success code and leaves the string alone once it holds a failure, so the
// tests set it again before starting a new chain. Contents are compared through the Text
// overloads, which turn a null string into an empty standard string and copy by stored length.
std::string Text(const YxStrA& s) { return std::string(YxStrOrEmptyA(s.GetStr()), s.GetLength()); }
std::wstring Text(const YxStrW& s) { return std::wstring(YxStrOrEmptyW(s.GetStr()), s.GetLength()); }

TEST(StrChain, FirstFailureStopsEveryLaterStep)
{
    YxStrW other(L"base");
    YxStrW component(L"part");
    YxStrPieceW tail(L"-tail", YX_SZ);

    YxStrW s(L"old");
    HRESULT hr = S_OK;
    // The first call refuses mode 0x40 and puts the failure in hr. The path and tail steps then
    // see it and do nothing, so not even a partial "old\part" appears.
    s.AssignHr(hr, other, 0x40).AppendPathHr(hr, component).AppendPieceHr(hr, tail);
    EXPECT_EQ(YX_E_UNSUPPORTED, hr);
    EXPECT_EQ(L"old", Text(s));

    hr = E_OUTOFMEMORY;
    // A failure set before the chain blocks even a valid first step, and the original code must
    // come out at the end instead of being overwritten with S_OK.
    s.AssignHr(hr, other).AppendPathHr(hr, component).AppendPieceHr(hr, tail);
    EXPECT_EQ(E_OUTOFMEMORY, hr);
    EXPECT_EQ(L"old", Text(s));

    hr = S_OK;
    // Only the path step adds a separator: "base" becomes "base\part", then the piece is appended
    // as it stands.
    s.AssignHr(hr, other).AppendPathHr(hr, component).AppendPieceHr(hr, tail);
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ(L"base\\part-tail", Text(s));
}

TEST(StrChain, NarrowChainsAndConversions)
{
    HRESULT hr = S_OK;
    YxStrA a;
    YxStrW w(L"\x0416");
    // U+0416 turns into the two bytes D0 96, so the conversion uses UTF-8 when no code page is
    // given. YX_STROP_ADD keeps the "x:" already stored.
    a.AssignPartHr(hr, "x:", YX_SZ).AssignWHr(hr, w, YX_STROP_ADD).AppendRefHr(hr, YxStrPieceA("!", YX_SZ));
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ("x:\xD0\x96!", Text(a));

    YxStrW back;
    back.AssignAHr(hr, a).AssignPieceAHr(hr, YxStrPieceA("?", YX_SZ), YX_STROP_ADD);
    EXPECT_EQ(L"x:\x0416!?", Text(back));

    a.InsertHr(hr, 0, ">");
    EXPECT_EQ(">x:\xD0\x96!", Text(a));
    // Position 100 lies past the six bytes held, so the insert fails. The failure stays in hr,
    // which is why the next insert is skipped although position 0 is valid.
    a.InsertHr(hr, 100, "late");
    EXPECT_EQ(E_INVALIDARG, hr);
    a.InsertHr(hr, 0, "skipped");
    EXPECT_EQ(">x:\xD0\x96!", Text(a));
}

TEST(StrConstruct, FromTextPieceAndChainedPiece)
{
    YxStrA a("abcdef", 3);
    EXPECT_EQ("abc", Text(a));
    YxStrW w(YxStrPieceW(L"piece", 2));
    EXPECT_EQ(L"pi", Text(w));
    HRESULT hr = S_OK;
    YxStrA c(hr, YxStrPieceA("chained", YX_SZ));
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ("chained", Text(c));
    // The constructor obeys the chain rule too: with a failure already in hr it allocates no
    // block.
    hr = E_FAIL;
    YxStrA skipped(hr, YxStrPieceA("x", YX_SZ));
    EXPECT_EQ(nullptr, skipped.GetBuffer());
}

TEST(StrPathConvenience, SetTrailingBackslashReportsWhatChanged)
{
    HRESULT hr = S_OK;
    YxStrW has(L"c:\\dir\\");
    // The return value tells whether the text changed. The S_FALSE left in hr is still a success
    // code, so the next call runs without a reset.
    EXPECT_FALSE(has.SetTrailingBackslash(true, hr));
    EXPECT_EQ(S_FALSE, hr);
    YxStrW hasNot(L"c:\\dir");
    EXPECT_TRUE(hasNot.SetTrailingBackslash(true, hr));
    EXPECT_EQ(L"c:\\dir\\", Text(hasNot));
    YxStrW empty;
    // An empty path gets no backslash, since a lone one would name the root.
    EXPECT_FALSE(empty.SetTrailingBackslash(true, hr));
    EXPECT_EQ(0u, empty.GetLength());
    EXPECT_TRUE(hasNot.SetTrailingBackslash(false, hr));
    EXPECT_EQ(L"c:\\dir", Text(hasNot));
    hr = E_FAIL;
    EXPECT_FALSE(hasNot.SetTrailingBackslash(true, hr));
    EXPECT_EQ(L"c:\\dir", Text(hasNot));
}

TEST(StrPathConvenience, RemoveLastPathPartStepByStep)
{
    HRESULT hr = S_OK;
    YxStrW s(L"a\\b\\c");
    // The cut keeps the backslash before the removed part. A trailing backslash belongs to the
    // part before it, so "a\b\" next becomes "a\", while text without any backslash is removed
    // whole.
    s.RemoveLastPathPartHr(hr);
    EXPECT_EQ(L"a\\b\\", Text(s));
    s.RemoveLastPathPartHr(hr);
    EXPECT_EQ(L"a\\", Text(s));
    YxStrW plain(L"abc");
    plain.RemoveLastPathPartHr(hr);
    EXPECT_EQ(0u, plain.GetLength());
    EXPECT_EQ(S_OK, hr);
}

TEST(StrCopy, AssignStrCarriesTheWipeFlagBothWays)
{
    YxStrA secret("pw");
    ASSERT_EQ(S_OK, secret.SetWipeOnFree(YX_WIPE_ON_FREE));
    YxStrA plain("plain");
    YxStrA dst("x");
    // The flag is copied along with the text, so dst gains it here and loses it again when it
    // takes the unflagged string.
    dst.AssignStr(secret);
    EXPECT_EQ("pw", Text(dst));
    EXPECT_EQ(YX_WIPE_ON_FREE, dst.IsWipeOnFree());
    dst.AssignStr(plain);
    EXPECT_EQ("plain", Text(dst));
    EXPECT_EQ(0u, dst.IsWipeOnFree());

    YxStrW wsecret(L"pw");
    ASSERT_EQ(S_OK, wsecret.SetWipeOnFree(YX_WIPE_ON_FREE));
    YxStrW wdst;
    wdst.Assign(wsecret);
    EXPECT_EQ(L"pw", Text(wdst));
    EXPECT_EQ(YX_WIPE_ON_FREE, wdst.IsWipeOnFree());
}

TEST(StrCompareConvenience, CompareWithFlags)
{
    YxStrW a(L"Path/File");
    YxStrW b(L"path\\file");
    EXPECT_NE(0, a.CompareStr(b));
    // The texts differ in case and in slash direction, so equality needs both flags at once.
    EXPECT_EQ(0, a.CompareStr(b, YX_STRCMP_NOCASE | YX_STRCMP_SLASH));
    EXPECT_EQ(0, a.Compare(L"PATH", YX_SZ, YX_STRCMP_NOCASE | YX_STRCMP_PREFIX));
    YxStrA n("abc");
    EXPECT_EQ(0, n.Compare("abc"));
    EXPECT_LT(n.Compare("abd"), 0);
    EXPECT_GT(n.Compare(""), 0);
    YxStrA empty;
    // A null string and a null text both count as empty and compare equal.
    EXPECT_EQ(0, empty.Compare(nullptr));
}

TEST(StrFree, PairAndTripleFreeEveryMember)
{
    YxStrA a("1"), b("2"), c("3");
    YxStrA::FreeTriple(a, b, c);
    EXPECT_EQ(nullptr, a.GetBuffer());
    EXPECT_EQ(nullptr, b.GetBuffer());
    EXPECT_EQ(nullptr, c.GetBuffer());
    YxStrA d("4"), e("5");
    YxStrA::FreePair(d, e);
    EXPECT_EQ(nullptr, d.GetBuffer());
    EXPECT_EQ(nullptr, e.GetBuffer());
}

}  // namespace
