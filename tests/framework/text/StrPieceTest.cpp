// String pieces: length word, sub-pieces, trimming, searching, values.
#include "YxGenI/Str.h"
#include "YxGenI/Val.h"

#include <gtest/gtest.h>

#include <new>
#include <string>

namespace {

// Tests string pieces, which are a pointer and a length word that refer to text owned elsewhere.
// The top bit of the length word says that a terminator follows the text, and the whole word may
// be YX_SZ while the length is still unknown. The tests follow that word through construction,
// sub-pieces, trimming, searching and loading from values, since it decides whether the text may
// be handed out as a zero-terminated string. The strings behind the pieces must outlive them.
std::string Text(const YxStrPieceA& p) { return std::string(p.m_p ? p.m_p : "", p.GetLength()); }
std::wstring Text(const YxStrPieceW& p) { return std::wstring(p.m_p ? p.m_p : L"", p.GetLength()); }

TEST(StrPiece, LengthWordForms)
{
    YxStrPieceA p("abcd", YX_SZ);
    // 0x80000004 is the length 4 with the top bit set for "terminator follows".
    EXPECT_EQ(0x80000004u, p.m_len) << "measured and flagged";
    EXPECT_STREQ("abcd", p.GetSz());

    YxStrPieceA part("abcd", 2);
    EXPECT_EQ(2u, part.m_len);
    // The piece ends in the middle of "abcd", so returning its pointer would expose "cd" as well.
    // An empty string is returned instead.
    EXPECT_STREQ("", part.GetSz()) << "no terminator after 2 characters";

    YxStrPieceA unknown;
    unknown.m_p = "xyz";
    // Set directly, YX_SZ stays in the word and the length is measured on demand. CopyFrom
    // measures it and stores the result, so the copy holds 0x80000003.
    unknown.m_len = YX_SZ;
    EXPECT_EQ(3u, unknown.GetLength());
    EXPECT_TRUE(unknown.IsNotEmpty());
    EXPECT_STREQ("xyz", unknown.GetSz());
    YxStrPieceA copy;
    copy.CopyFrom(unknown);
    EXPECT_EQ(0x80000003u, copy.m_len);

    YxStrPieceA null(nullptr, YX_SZ);
    EXPECT_EQ(0u, null.GetLength());
    EXPECT_FALSE(null.IsNotEmpty());
    EXPECT_STREQ("", null.GetSz());
    // Null text normally reads as "", and the argument true asks for the null pointer itself.
    EXPECT_EQ(nullptr, null.GetSz(true));

    YxStrPieceA emptyUnknown;
    emptyUnknown.m_p = "";
    emptyUnknown.m_len = YX_SZ;
    EXPECT_FALSE(emptyUnknown.IsNotEmpty());
}

TEST(StrPiece, PointsAtHeapString)
{
    YxStrW s(L"heap");
    YxStrPieceW p;
    p.SetStr(s);
    // The pointers are equal because the piece refers to the string's own block and copies
    // nothing.
    EXPECT_EQ(s.GetStr(), p.m_p);
    EXPECT_EQ(0x80000004u, p.m_len);
    EXPECT_EQ(0, p.CompareStr(s));
}

struct MidCase
{
    UINT start, count;
    const char* result;
    bool flagged;
};

TEST(StrPiece, MidClampsAndKeepsFlagOnlyToTheEnd)
{
    // A start past the end moves back to the last character, so (10, 1) gives "d", and a count too
    // large is cut to what remains. The flag survives only if the sub-piece reaches the end of a
    // flagged source, since only there does the terminator follow.
    const MidCase cases[] = {
        {2, YX_SZ, "cd", true}, {1, 2, "bc", false}, {10, 1, "d", true}, {0, 100, "abcd", true}, {0, 0, "", false},
    };
    YxStrPieceA src("abcd", YX_SZ);
    for (const MidCase& c : cases)
    {
        YxStrPieceA m = src.Mid(c.start, c.count);
        EXPECT_EQ(c.result, Text(m)) << c.start << "," << c.count;
        EXPECT_EQ(c.flagged, m.IsZeroTerminated()) << c.start << "," << c.count;
    }
    YxStrPieceA unflagged("abcd", 4);
    EXPECT_FALSE(unflagged.Mid(2).IsZeroTerminated());
    YxStrPieceA empty("", YX_SZ);
    YxStrPieceA m = empty.Mid(3, 2);
    EXPECT_EQ(empty.m_p, m.m_p);
    EXPECT_EQ(0u, m.GetLength());
}

struct TrimCase
{
    UINT flags;
    const wchar_t* result;
};

TEST(StrPiece, TrimBySetFromEitherEnd)
{
    const TrimCase cases[] = {
        {1, L"ab \t"},
        {2, L" \tab"},
        {3, L"ab"},
        {0, L" \tab \t"},
    };
    for (const TrimCase& c : cases)
    {
        YxStrPieceW p(L" \tab \t", YX_SZ);
        // Trimming clears the flag in every row, even with flags 0 or when only the front is cut,
        // so GetSz cannot be relied on afterwards.
        p.Trim(c.flags, L" \t");
        EXPECT_EQ(c.result, Text(p)) << c.flags;
        EXPECT_FALSE(p.IsZeroTerminated()) << c.flags;
    }
    YxStrPieceW blank(L"   ", YX_SZ);
    blank.Trim(3, L" ");
    EXPECT_EQ(0u, blank.GetLength());
    YxStrPieceW null(nullptr, YX_SZ);
    null.Trim(3, L" ");
    EXPECT_EQ(nullptr, null.m_p);
    EXPECT_TRUE(null.IsZeroTerminated()) << "a null piece is left alone";
}

TEST(StrPiece, FindSubGivesPositionAndLength)
{
    YxStrPieceA text("key=value;other", YX_SZ);
    YxStrPieceA out;
    // The length given for the search text decides the length of the result. An explicit 1 yields
    // just the match, while YX_SZ below yields everything from the match to the end of the text.
    text.FindSub("=", 1, 0, out);
    EXPECT_EQ(text.m_p + 3, out.m_p);
    EXPECT_EQ(1u, out.m_len);

    text.FindSub("VALUE", YX_SZ, YX_STRCMP_NOCASE, out);
    EXPECT_EQ("value;other", Text(out)) << "runs to the end";
    EXPECT_TRUE(out.IsZeroTerminated());

    text.FindSub("missing", YX_SZ, 0, out);
    EXPECT_EQ(0u, out.GetLength());
    EXPECT_EQ(nullptr, out.m_p);

    // Inside a piece that is not zero-terminated the search never runs past it.
    YxStrPieceW w(L"ab|cd|ef", 5);
    YxStrPieceW wout;
    // The piece covers "ab|cd", so the last separator inside it is at index 2. The one at index 5
    // lies just outside and must not be found.
    w.FindSub(L"|", YX_SZ, YX_STRFIND_BACKWARD, wout);
    EXPECT_EQ(L"|cd", Text(wout));
    EXPECT_FALSE(wout.IsZeroTerminated());
}

// The values are built in raw storage and never destroyed: they only lend the
// text of strings that the test itself owns.
struct LentVal
{
    // A plain byte array has no alignment suited to YX_VAL, so alignas is needed before an object
    // may be constructed in it.
    alignas(YX_VAL) unsigned char bytes[sizeof(YX_VAL)];
    explicit LentVal(UINT kind) { new (bytes) YX_VAL(kind); }
    YX_VAL& operator*() { return *reinterpret_cast<YX_VAL*>(bytes); }
};

TEST(StrPiece, SetFromValueTakesOwnedAndBorrowedTextOnly)
{
    YxStrA s("owned");
    LentVal owned(YX_VALKIND_STRA);
    (*owned).data.p = s.GetBuffer();
    YxStrPieceA p;
    p.SetFromVal(*owned);
    EXPECT_EQ("owned", Text(p));
    EXPECT_TRUE(p.IsZeroTerminated());

    LentVal borrowed(YX_VALKIND_STRA_REF);
    (*borrowed).data.piece.ptr = "borrowed";
    (*borrowed).data.piece.len = YX_SZ;
    p.SetFromVal(*borrowed);
    EXPECT_EQ(YX_SZ, p.m_len) << "unknown length kept unless asked";
    // The extra true measures the 8 characters of "borrowed" and stores them with the flag, in
    // place of the YX_SZ kept before.
    p.SetFromVal(*borrowed, true);
    EXPECT_EQ(0x80000008u, p.m_len);

    LentVal number(YX_VALKIND_U32);
    (*number).data.u32 = 5;
    // An unsuitable kind changes nothing and reports nothing here, so a reused piece still shows
    // its earlier text. Callers who need to notice this must clear it first.
    p.SetFromVal(*number);
    EXPECT_EQ("borrowed", Text(p)) << "other kinds leave the piece as it was";

    YxStrW ws(L"w");
    LentVal wide(YX_VALKIND_STRW);
    (*wide).data.p = ws.GetBuffer();
    YxStrPieceW pw;
    pw.SetFromVal(*wide);
    EXPECT_EQ(L"w", Text(pw));
    p.SetFromVal(*wide);
    EXPECT_EQ("borrowed", Text(p)) << "a narrow piece ignores wide text";
}

}  // namespace
