// The option-text reader and writer: texts of every style cut into arguments,
// stored into property bags (empty ones, and typed ones standing for
// records, whose members convert what they receive), and written back.
#include "YxGenI.h"
#include "YxGenI/Opts.h"
#include "YxGenI/Prm.h"
#include "YxGenI/StmMem.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Borrows the string's buffer without copying it. Several tests pass a literal or a temporary,
// which lives until the end of the full expression and so through the parse call. The explicit
// length lets an embedded NUL stay part of the text.
YxStrPieceA PieceA(const std::string& s)
{
    YxStrPieceA p;
    p.m_p = s.data();
    p.m_len = (UINT)s.size();
    return p;
}

// A null piece and an empty one both become an empty string here, so a caller that must tell them
// apart has to look at m_p itself, as Dump does for names.
std::string Str(const YxStrPieceA& p) { return p.m_p ? std::string(p.m_p, YxStrPieceLenOf(p.m_len)) : std::string(); }

std::string Str(const YxStrA& s) { return s.GetLength() ? std::string(s.GetBuffer(), s.GetLength()) : std::string(); }

// name=value per argument ("~" for no name), children in braces, "|" between.
std::string Dump(const YxOptsArgsA& args)
{
    std::string out;
    for (UINT i = 0; i < args.GetCount(); ++i)
    {
        const CYxGen_Opts_ArgA& a = args[i];
        if (i)
            out += "|";
        // A missing name is a null pointer and not an empty text: the argument "plain" dumps as
        // ~=plain, while a JSON member named "" would dump with nothing before the equals sign.
        out += a.name.m_p ? Str(a.name) : "~";
        out += "=" + Str(a.value);
        // Braces appear only when children were cut, so an empty JSON array dumps as b=[ ] with
        // nothing after it, just like a group that was kept as text.
        if (a.children.GetCount())
            out += "{" + Dump(a.children) + "}";
    }
    return out;
}

YxP<IYxPrm> NewBag()
{
    YxP<IYxPrm> bag;
    // Not an ASSERT, since gtest's fatal checks cannot be used in a function that returns a value.
    EXPECT_EQ(S_OK, YxPrmCreate(bag.GetAddressOf()));
    return bag;
}

// Gives null for a name the bag does not have. Tests use that to show that a member was not
// stored; those that read through the result at once rely on the member being there.
YX_VAL* Member(IYxPrm* bag, const char* name)
{
    uint32_t i = bag->FindByName(name);
    return i == YX_PRM_NO_INDEX ? nullptr : bag->GetAt(i, nullptr);
}

// A member of a given kind, as a record declares it.
YX_VAL* Typed(IYxPrm* bag, const char* name, uint32_t kind)
{
    HRESULT hr = S_OK;
    // Inserting at the end keeps the members in the order of the calls, and the writing tests
    // expect their texts in that order.
    YX_VAL* v = bag->InsertAt(YX_PRM_POS_END, name, &hr);
    EXPECT_EQ(S_OK, hr);
    // Sets the kind before any value arrives, which is what makes the reader convert to it.
    // Writing tests pass 0 where the setter called on the result supplies the value.
    v->ResetToKind(kind);
    return v;
}

std::string TextOf(YX_VAL* v)
{
    // The marker turns an absent member into a readable mismatch instead of a null dereference,
    // and keeps it distinct from a member holding an empty text.
    if (!v)
        return "<missing>";
    // Wide values are converted to narrow first, so expectations can be plain literals whichever
    // string kind the member has.
    if (v->kind == YX_VALKIND_STRW)
    {
        YxStrA s;
        s.AssignW(v->GetStrPieceW().m_p, v->GetStrPieceW().GetLength());
        return Str(s);
    }
    return Str(v->GetStrPieceA());
}

// The reference obtained from QueryInterface belongs to holder, so the returned raw pointer is
// good only while holder keeps it. A missing member, another kind, a null object or an object that
// is no bag all give null.
IYxPrm* SubBag(YX_VAL* v, YxP<IYxPrm>& holder)
{
    if (!v || v->kind != YX_VALKIND_DISP || !v->data.p)
        return nullptr;
    static_cast<IUnknown*>(v->data.p)->QueryInterface(__uuidof(IYxPrm),
                                                      reinterpret_cast<void**>(holder.GetAddressOf()));
    return holder.Get();
}

std::string ToText(IYxPropStg* stg, const YxOptsStyleA* style, HRESULT* hr = nullptr)
{
    // Starts as a failure, so a writer that returned without setting its result would not pass for
    // a success.
    HRESULT local = E_FAIL;
    YxStrA s = YxOptsToStrA(stg, style, nullptr, &local);
    // A caller that passes hr judges the result itself, as the refusal tests do; otherwise success
    // is checked here.
    if (hr)
        *hr = local;
    else
        EXPECT_EQ(S_OK, local);
    return Str(s);
}

// Member by member, into nested bags (whose values the value comparison does
// not look into).
bool SameBag(IYxPrm* a, IYxPrm* b)
{
    // Equal counts make every index of the loop valid in both bags.
    if (a->GetCount() != b->GetCount())
        return false;
    for (uint32_t i = 0; i < a->GetCount(); ++i)
    {
        YX_PRM_NAME na = a->GetName(i), nb = b->GetName(i);
        // Unnamed members have a null name. The first test rejects a pair where just one is null,
        // so strcmp is reached with two real strings.
        if ((na == nullptr) != (nb == nullptr) || (na && strcmp(na, nb)))
            return false;
        YX_VAL* va = a->GetAt(i, nullptr);
        YX_VAL* vb = b->GetAt(i, nullptr);
        YxP<IYxPrm> sa, sb;
        // Recursion needs a bag on both sides. If just one side is a bag, or the values are arrays
        // or scalars, the pair goes to YxValCompare as it is.
        if (SubBag(va, sa) && SubBag(vb, sb))
        {
            if (!SameBag(sa, sb))
                return false;
        }
        else if (YxValCompare(va, vb, 0, nullptr) != 0)
            return false;
    }
    return true;
}

// --- parsing into arguments ---------------------------------------------------------

struct ParseCase
{
    const char* label;
    const YxOptsStyleA* style;
    const char* text;
    HRESULT hr;
    // Expected result in the form Dump gives. With a failing hr, an empty text means that the
    // arguments are not looked at.
    const char* args;
};

TEST(OptsParseArgs, CutsEveryStyleIntoNamesValuesAndChildren)
{
    // At this stage values are raw cuts of the text: quotes, escapes and %20 are still in them,
    // and decoding comes with storing. Parentheses on the command line are the exception, as their
    // outer pair is taken off. A parsed group keeps its whole text as value beside its children,
    // so -list=[1,2] gives both [1,2] and the two elements.
    const ParseCase cases[] = {
        {"command line", &YxOptsStyleCmdLine, "-a=1 -b /c=\"x y\" plain", S_OK, "a=1|b=|c=\"x y\"|~=plain"},
        {"cmd array parsed, group as text", &YxOptsStyleCmdLine, "-list=[1,2] -grp=(x=1 y=2)", S_OK,
         "list=[1,2]{~=1|~=2}|grp=x=1 y=2"},
        {"cmd quoted name", &YxOptsStyleCmdLine, "-\"a b\"=1,-c", S_OK, "a b=1|c="},
        {"cmd unclosed quote", &YxOptsStyleCmdLine, "-a=\"x y", MK_E_SYNTAX, ""},
        {"cmd missing bracket", &YxOptsStyleCmdLine, "-list=[1,2", MK_E_SYNTAX, ""},
        {"cmd stray parenthesis", &YxOptsStyleCmdLine, "-a=1)", MK_E_SYNTAX, ""},
        {"json nesting", &YxOptsStyleJson, "{\"a\":1,\"b\":[true,null],\"c\":{\"d\":\"x\\ty\"}}", S_OK,
         "~={\"a\":1,\"b\":[true,null],\"c\":{\"d\":\"x\\ty\"}}{a=1|b=[true,null]{~=true|~=null}|c={\"d\":\"x\\ty\"}{d="
         "\"x\\ty\"}}"},
        {"json white space", &YxOptsStyleJson, " { \"a\" : 1 ,\n \"b\" : [ ] } ", S_OK,
         "~={ \"a\" : 1 ,\n \"b\" : [ ] }{a=1|b=[ ]}"},
        {"json escaped quote keeps quotes open", &YxOptsStyleJson, "{\"a\":\"q\\\",}{x\"}", S_OK,
         "~={\"a\":\"q\\\",}{x\"}{a=\"q\\\",}{x\"}"},
        {"json double backslash ends quotes", &YxOptsStyleJson, "{\"a\":\"x\\\\\",\"b\":2}", S_OK,
         "~={\"a\":\"x\\\\\",\"b\":2}{a=\"x\\\\\"|b=2}"},
        {"json missing brace", &YxOptsStyleJson, "{\"a\":1", MK_E_SYNTAX, ""},
        {"json stray brace", &YxOptsStyleJson, "{\"a\":1}}", MK_E_SYNTAX, "~={\"a\":1}{a=1}"},
        {"json unclosed string", &YxOptsStyleJson, "{\"a\":\"x}", MK_E_SYNTAX, ""},
        {"url query", &YxOptsStyleUrlQuery, "a=1&b=x%20y&&c", S_OK, "a=1|b=x%20y|c="},
        {"header block", &YxOptsStyleHttpHeaders, "Host: example.org\r\nAccept: */*\r\n", S_OK,
         "Host=example.org|Accept=*/*"},
        {"words", &YxOptsStyleWords, "one  two", S_OK, "~=one|~=two"},
        {"cookies", &YxOptsStyleCookies, "sid=1; theme=dark", S_OK, "sid=1|theme=dark"},
        {"css", &YxOptsStyleCss, "color: red; font-family: 'A; B'", S_OK, "color=red|font-family='A; B'"},
        {"embedded NUL stops with an error", &YxOptsStyleUrlQuery, "a=1\0b=2", MK_E_SYNTAX, "a=1"},
    };
    for (const ParseCase& c : cases)
    {
        SCOPED_TRACE(c.label);
        // strlen stops at the embedded NUL, so that case would shrink to "a=1". Adding 4 to its 3
        // characters takes in the NUL and "b=2", 7 in all. The case is found by its label, so the
        // two strings must stay identical.
        std::string text(c.text, strlen(c.text) + (strcmp(c.label, "embedded NUL stops with an error") ? 0 : 4));
        YxOptsArgsA args;
        EXPECT_EQ(c.hr, YxOptsParseArgs(args, PieceA(text), c.style));
        // A failing case with an expected text also pins down what had been cut before the error:
        // the stray brace still leaves the complete object, and the NUL leaves a=1.
        if (c.hr == S_OK || *c.args)
        {
            EXPECT_EQ(c.args, Dump(args));
        }
    }
}

TEST(OptsParseArgs, DropFirstRemovesOnlyTheTopLevelFirstArgument)
{
    // A copy, because the flag must not leak into the shared style that the other tests use.
    YxOptsStyleA style = YxOptsStyleCmdLine;
    style.flags |= YX_OPTS_DROP_FIRST;
    YxOptsArgsA args;
    std::string text = "prog.exe -a=[1,2]";
    EXPECT_EQ(S_OK, YxOptsParseArgs(args, PieceA(text), &style));
    // prog.exe is gone, yet the array still has its element 1: the flag is not applied again when
    // the reader goes into the group.
    EXPECT_EQ("a=[1,2]{~=1|~=2}", Dump(args));
}

TEST(OptsParseArgs, DeepNestingIsRefusedNotRecursedInto)
{
    // Parsed groups recurse: beyond the limit the reader stops with an error.
    std::string deep = std::string(100000, '[') + std::string(100000, ']');
    YxOptsArgsA args;
    EXPECT_EQ(YX_E_SIZE_LIMIT, YxOptsParseArgs(args, PieceA(deep), &YxOptsStyleJson));
    // Guards the other side of the limit, so that ordinary nesting is not refused: 50 levels must
    // pass, while the storing test expects 1000 to fail.
    std::string ok = std::string(50, '[') + std::string(50, ']');
    EXPECT_EQ(S_OK, YxOptsParseArgs(args, PieceA(ok), &YxOptsStyleJson));
    // Unparsed groups are only counted, at any depth.
    std::string groups = "-g=" + std::string(100000, '(') + std::string(100000, ')');
    EXPECT_EQ(S_OK, YxOptsParseArgs(args, PieceA(groups), &YxOptsStyleCmdLine));
    // args was filled by the parse before and not cleared here, so a count of one also shows that
    // a parse replaces the old content.
    ASSERT_EQ(1u, args.GetCount());
    // 200000 brackets were written and the value lacks the outer pair, which leaves 199998.
    EXPECT_EQ(199998u, args[0].value.m_len);
}

TEST(OptsParseArgs, WideTextGivesTheSameArguments)
{
    YxOptsArgsW args;
    YxStrPieceW text;
    text.Set(L"{\"a\":[1,{\"b\":\"x\"}]}", YX_SZ);
    EXPECT_EQ(S_OK, YxOptsParseArgs(args, text, &YxOptsStyleJsonW));
    ASSERT_EQ(1u, args.GetCount());
    ASSERT_EQ(1u, args[0].children.GetCount());
    const CYxGen_Opts_ArgW& a = args[0].children[0];
    EXPECT_EQ(0, a.name.Compare(L"a", 1));
    ASSERT_EQ(2u, a.children.GetCount());
    ASSERT_EQ(1u, a.children[1].children.GetCount());
    // Three characters, since the quotes are still part of the cut value.
    EXPECT_EQ(0, a.children[1].children[0].value.Compare(L"\"x\"", 3));
}

// --- storing into a bag ---------------------------------------------------------------------

TEST(OptsParse, CommandLineIntoEmptyBagKeepsTexts)
{
    YxP<IYxPrm> bag = NewBag();
    std::string text = "-a=1 -b /c=\"x y\" plain";
    EXPECT_EQ(S_OK, YxOptsParse(bag, PieceA(text), &YxOptsStyleCmdLine, nullptr));
    EXPECT_EQ("1", TextOf(Member(bag, "a")));
    // The command-line style leaves an untyped value as text; the JSON style would have made a
    // 64-bit integer of the same 1.
    EXPECT_EQ(YX_VALKIND_STRA, Member(bag, "a")->kind);
    EXPECT_EQ("", TextOf(Member(bag, "b")));
    EXPECT_EQ("x y", TextOf(Member(bag, "c")));
    ASSERT_EQ(4u, bag->GetCount());
    // "plain" comes last in the text but is found at index 0 without a name: the unnamed value
    // stands ahead of the named ones, so positions in the bag do not follow the text.
    EXPECT_EQ(nullptr, bag->GetName(0));
    EXPECT_EQ("plain", TextOf(bag->GetAt(0, nullptr)));
}

TEST(OptsParse, CommandLineArrayBecomesArrayGroupStaysText)
{
    YxP<IYxPrm> bag = NewBag();
    std::string text = "-list=[1,2] -grp=(x=1 y=2)";
    EXPECT_EQ(S_OK, YxOptsParse(bag, PieceA(text), &YxOptsStyleCmdLine, nullptr));
    YX_VAL* list = Member(bag, "list");
    ASSERT_TRUE(list);
    // The kind has to be checked before the cast below, because data.p is an untyped pointer.
    ASSERT_TRUE(YxValIsArrKind(list->kind));
    IYxArr* arr = static_cast<IYxArr*>(list->data.p);
    ASSERT_TRUE(arr);
    ASSERT_EQ(2u, arr->GetCount());
    YX_VAL e;
    EXPECT_EQ(S_OK, arr->ElemValue(1, &e, YX_OBJOP_GET, YX_VALLEVEL_ALL, nullptr));
    EXPECT_EQ("2", TextOf(&e));
    EXPECT_EQ("x=1 y=2", TextOf(Member(bag, "grp")));
}

TEST(OptsParse, JsonIntoEmptyBagBuildsNumbersArraysAndBags)
{
    YxP<IYxPrm> bag = NewBag();
    std::string text =
        "{\"a\":1,\"b\":[true,null],\"c\":{\"d\":\"x\\ty\"},\"e\":1.5,\"f\":1e5,\"g\":-9223372036854775808}";
    EXPECT_EQ(S_OK, YxOptsParse(bag, PieceA(text), &YxOptsStyleJson, nullptr));
    YX_VAL* a = Member(bag, "a");
    ASSERT_TRUE(a);
    EXPECT_EQ(YX_VALKIND_I64, a->kind);
    EXPECT_EQ(1, a->data.i64);

    YX_VAL* b = Member(bag, "b");
    ASSERT_TRUE(b && YxValIsArrKind(b->kind) && b->data.p);
    IYxArr* arr = static_cast<IYxArr*>(b->data.p);
    ASSERT_EQ(2u, arr->GetCount());
    YX_VAL e0, e1;
    EXPECT_EQ(S_OK, arr->ElemValue(0, &e0, YX_OBJOP_GET, YX_VALLEVEL_ALL, nullptr));
    EXPECT_TRUE(e0.GetBool());
    EXPECT_EQ(S_OK, arr->ElemValue(1, &e1, YX_OBJOP_GET, YX_VALLEVEL_ALL, nullptr));
    // A JSON null takes its place in the array as a value with the null flag, so the count above
    // is 2 and later elements would keep their index.
    EXPECT_EQ(YX_VAL_F_NULL, e1.flags & YX_VAL_F_NULL);

    YxP<IYxPrm> c;
    ASSERT_TRUE(SubBag(Member(bag, "c"), c));
    // Here the escape has become a real tab, whereas the argument parser hands it over undecoded.
    EXPECT_EQ("x\ty", TextOf(Member(c, "d")));

    YX_VAL* e = Member(bag, "e");
    ASSERT_TRUE(e);
    EXPECT_EQ(YX_VALKIND_DOUBLE, e->kind);
    EXPECT_EQ(1.5, e->data.d);
    // An exponent without a point is still a real, not the integer 1.
    YX_VAL* f = Member(bag, "f");
    ASSERT_TRUE(f);
    EXPECT_EQ(YX_VALKIND_DOUBLE, f->kind);
    EXPECT_EQ(100000.0, f->data.d);
    // The lowest 64-bit value has a magnitude one above the highest positive one, so the sign has
    // to count in the range check. The same digits without the minus are an overflow in the next
    // test.
    EXPECT_EQ(INT64_MIN, Member(bag, "g")->data.i64);
}

TEST(OptsParse, JsonNumbersOutOfRangeOrMalformedAreErrors)
{
    const struct
    {
        const char* text;
        HRESULT hr;
    } cases[] = {
        {"{\"n\":9223372036854775808}", DISP_E_OVERFLOW},
        {"{\"n\":99999999999999999999999}", DISP_E_OVERFLOW},
        {"{\"n\":1e999}", DISP_E_OVERFLOW},
        {"{\"n\":12abc}", MK_E_SYNTAX},
        {"{\"n\":-}", MK_E_SYNTAX},
        {"{\"n\":1e}", MK_E_SYNTAX},
        {"{\"n\": }", MK_E_SYNTAX},
        {"{\"o\":{\"n\":-}}", MK_E_SYNTAX},
        {"{\"l\":[1,-]}", MK_E_SYNTAX},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        YxP<IYxPrm> bag = NewBag();
        // The last two cases fail inside a nested object and a nested array. A count of 0 there
        // means that the outer member is not left behind with half its content either.
        EXPECT_EQ(c.hr, YxOptsParse(bag, PieceA(c.text), &YxOptsStyleJson, nullptr));
        // The failing member was never stored: no empty member is left behind.
        EXPECT_EQ(0u, bag->GetCount());
    }

    // Members stored before the failure stay; the failing one is not added.
    YxP<IYxPrm> bag = NewBag();
    EXPECT_EQ(DISP_E_OVERFLOW, YxOptsParse(bag, PieceA("{\"a\":1,\"b\":1e999999999}"), &YxOptsStyleJson, nullptr));
    EXPECT_EQ(1u, bag->GetCount());
    EXPECT_NE(nullptr, Member(bag, "a"));
    EXPECT_EQ(nullptr, Member(bag, "b"));
}

TEST(OptsParse, TypedMembersConvertWhatTheyReceive)
{
    // Members that already have a kind, as a settings record's do.
    YxP<IYxPrm> bag = NewBag();
    // These kinds decide the outcome, not the form of the JSON value: the quoted "42" ends as the
    // integer 42, and the quoted "01AB" as the two bytes 01 and AB.
    Typed(bag, "flag", YX_VALKIND_BOOL);
    Typed(bag, "count", YX_VALKIND_I32);
    Typed(bag, "title", YX_VALKIND_STRW);
    Typed(bag, "ratio", YX_VALKIND_DOUBLE);
    Typed(bag, "blob", YX_VALKIND_BYTES);
    std::string text = "{\"flag\":true,\"count\":\"42\",\"title\":\"caf\\u00e9\",\"ratio\":2.5,\"blob\":\"01AB\"}";
    EXPECT_EQ(S_OK, YxOptsParse(bag, PieceA(text), &YxOptsStyleJson, nullptr));
    EXPECT_TRUE(Member(bag, "flag")->GetBool());
    EXPECT_EQ(YX_VALKIND_I32, Member(bag, "count")->kind);
    EXPECT_EQ(42, Member(bag, "count")->data.i32);
    EXPECT_EQ(YX_VALKIND_STRW, Member(bag, "title")->kind);
    EXPECT_EQ(0, wcscmp(L"caf\x00e9", Member(bag, "title")->GetStrPieceW().GetSz()));
    EXPECT_EQ(2.5, Member(bag, "ratio")->data.d);
    YxBinPiece blob;
    ASSERT_EQ(S_OK, YxValGetBinPiece(&blob, YX_VALKIND_BYTES, Member(bag, "blob")));
    ASSERT_EQ(2u, YxStrPieceLenOf(blob.len));
    EXPECT_EQ(0x01, static_cast<const BYTE*>(blob.text)[0]);
    EXPECT_EQ(0xAB, static_cast<const BYTE*>(blob.text)[1]);

    // A real into an integer member has no conversion: the failure is the result.
    std::string real = "{\"count\":1.5}";
    EXPECT_TRUE(FAILED(YxOptsParse(bag, PieceA(real), &YxOptsStyleJson, nullptr)));
    std::string badHex = "{\"blob\":\"0G\"}";
    // G is no hex digit, so the text cannot become bytes and the result is a type mismatch,
    // although the JSON itself is well formed.
    EXPECT_EQ(DISP_E_TYPEMISMATCH, YxOptsParse(bag, PieceA(badHex), &YxOptsStyleJson, nullptr));
}

TEST(OptsParse, BareNameSetsBoolMemberUnlessTheCallForbidsIt)
{
    YxP<IYxPrm> bag = NewBag();
    Typed(bag, "b", YX_VALKIND_BOOL);
    Typed(bag, "s", YX_VALKIND_STRA);
    // A name without a value means true for a boolean member and an empty text for a string
    // member.
    EXPECT_EQ(S_OK, YxOptsParseCmdLine(bag, L"-b -s", YX_SZ, 0, nullptr));
    EXPECT_TRUE(Member(bag, "b")->GetBool());
    EXPECT_EQ("", TextOf(Member(bag, "s")));

    YxP<IYxPrm> strict = NewBag();
    Typed(strict, "b", YX_VALKIND_BOOL);
    // With the flag the bare name is still no error: the call succeeds and the member keeps its
    // false.
    EXPECT_EQ(S_OK, YxOptsParseCmdLine(strict, L"-b", YX_SZ, YX_OPTS_NO_BARE_BOOL, nullptr));
    EXPECT_FALSE(Member(strict, "b")->GetBool());
}

TEST(OptsParse, ExistingOnlyCollectsUnknownArgumentsAsRest)
{
    YxP<IYxPrm> bag = NewBag();
    Typed(bag, "a", YX_VALKIND_I32);
    YxStrW rest;
    EXPECT_EQ(S_OK, YxOptsParseCmdLine(bag, L"-a=1 -z=2 /y", YX_SZ, YX_OPTS_EXISTING_ONLY, &rest));
    EXPECT_EQ(1, Member(bag, "a")->data.i32);
    EXPECT_EQ(1u, bag->GetCount());
    // The rest holds each unknown argument as typed, with its own prefix and joined by a space, so
    // it can be passed on to another reader.
    EXPECT_EQ(0, rest.Compare(L"-z=2 /y"));
    // The flag needs a place for what it does not store. Without one the call is refused, even
    // though -a would have matched.
    EXPECT_EQ(E_INVALIDARG, YxOptsParseCmdLine(bag, L"-a=1", YX_SZ, YX_OPTS_EXISTING_ONLY, nullptr));
}

TEST(OptsParse, ProcessCommandLineKeepsTheProgramAsFirstValue)
{
    YxP<IYxPrm> bag = NewBag();
    EXPECT_EQ(S_OK,
              YxOptsParseCmdLine(bag, L"\"C:\\Program Files\\Tavrel\\Tavrel.exe\" -cfg={x=1} -q", YX_SZ, 0, nullptr));
    ASSERT_EQ(3u, bag->GetCount());
    EXPECT_EQ("C:\\Program Files\\Tavrel\\Tavrel.exe", TextOf(bag->GetAt(0, nullptr)));
    // Braces have no special role on the command line and stay in the value, unlike the outer
    // parentheses of a group, which are removed.
    EXPECT_EQ("{x=1}", TextOf(Member(bag, "cfg")));
    // Dropping the first argument is the caller's choice.
    YxP<IYxPrm> rest = NewBag();
    EXPECT_EQ(S_OK, YxOptsParseCmdLine(rest, L"prog.exe -q", YX_SZ, YX_OPTS_DROP_FIRST, nullptr));
    ASSERT_EQ(1u, rest->GetCount());
    EXPECT_NE(nullptr, Member(rest, "q"));
}

TEST(OptsParse, UrlQueryDecodesPercentEscapes)
{
    YxP<IYxPrm> bag = NewBag();
    std::string text = "a=1&b=x%20y";
    EXPECT_EQ(S_OK, YxOptsParse(bag, PieceA(text), &YxOptsStyleUrlQuery, nullptr));
    EXPECT_EQ("1", TextOf(Member(bag, "a")));
    EXPECT_EQ("x y", TextOf(Member(bag, "b")));
    // The escape breaks off after one hex digit. Just the failure is checked, not its code.
    std::string bad = "c=%4";
    EXPECT_TRUE(FAILED(YxOptsParse(bag, PieceA(bad), &YxOptsStyleUrlQuery, nullptr)));
}

TEST(OptsParse, EmptyBadOrMismatchedInputStoresNothing)
{
    YxP<IYxPrm> bag = NewBag();
    std::string empty, spaces = "   ", open = "{\"a\":1", arr = "[1,2]";
    // S_FALSE counts as success under SUCCEEDED, so a caller that must know whether the text held
    // anything has to compare the exact code.
    EXPECT_EQ(S_FALSE, YxOptsParse(bag, PieceA(empty), &YxOptsStyleJson, nullptr));
    EXPECT_EQ(S_FALSE, YxOptsParse(bag, PieceA(spaces), &YxOptsStyleCmdLine, nullptr));
    EXPECT_EQ(MK_E_SYNTAX, YxOptsParse(bag, PieceA(open), &YxOptsStyleJson, nullptr));
    // The array is valid JSON, but its elements have no names to be stored under: a bag takes an
    // object at the top.
    EXPECT_EQ(YX_E_UNSUPPORTED, YxOptsParse(bag, PieceA(arr), &YxOptsStyleJson, nullptr));
    EXPECT_EQ(0u, bag->GetCount());
    EXPECT_EQ(E_INVALIDARG, YxOptsParse(nullptr, PieceA(arr), &YxOptsStyleJson, nullptr));
    std::string deep = std::string(1000, '{') + std::string(1000, '}');
    EXPECT_EQ(YX_E_SIZE_LIMIT, YxOptsParse(bag, PieceA(deep), &YxOptsStyleJson, nullptr));
}

// --- writing ---------------------------------------------------------------------------------

YxP<IYxPrm> SampleBag()
{
    YxP<IYxPrm> bag = NewBag();
    // Added before b, so it is written first in the texts of this bag.
    Typed(bag, "a", YX_VALKIND_I64)->data.i64 = 1;
    YxStrPieceA xy("x y", YX_SZ);
    EXPECT_EQ(S_OK, Typed(bag, "b", 0)->SetStrPieceA(xy));
    return bag;
}

TEST(OptsWrite, JsonAndCommandLineOfTheSameBag)
{
    YxP<IYxPrm> bag = SampleBag();
    EXPECT_EQ("{\"a\":1,\"b\":\"x y\"}", ToText(bag, &YxOptsStyleJson));
    EXPECT_EQ("-a=1 -b=\"x y\"", ToText(bag, &YxOptsStyleCmdLine));
}

TEST(OptsWrite, ValueFormsOfEachStyle)
{
    YxP<IYxPrm> bag = NewBag();
    // The first text holds both quotes and spaces. Inside quotes its own quotes would end the
    // value early, so the command line has to use the parenthesis form.
    YxStrPieceA both("say \"hi\" now", YX_SZ), lf("a\nb", YX_SZ);
    Typed(bag, "q", 0)->SetStrPieceA(both);
    EXPECT_EQ("-q=(say \"hi\" now)", ToText(bag, &YxOptsStyleCmdLine));

    YxP<IYxPrm> json = NewBag();
    Typed(json, "s", 0)->SetStrPieceA(lf);
    const BYTE bytes[] = {0x01, 0xAB};
    YxBinPiece bin = {bytes, 2};
    Typed(json, "bin", 0)->SetBinPiece(bin);
    // A bytes member that never received a value is written as null, not as an empty string.
    Typed(json, "empty", YX_VALKIND_BYTES);
    Typed(json, "t", YX_VALKIND_BOOL)->data.bv = 1;
    // The null flag wins over the kind: an integer member is written as null and not as 0.
    Typed(json, "n", YX_VALKIND_I32)->UpdateOwnership(YX_VAL_F_NULL, YX_VAL_F_NULL);
    // Bytes are quoted hex, so that they read back as bytes and not as a number.
    EXPECT_EQ("{\"s\":\"a\\nb\",\"bin\":\"01AB\",\"empty\":null,\"t\":true,\"n\":null}",
              ToText(json, &YxOptsStyleJson));

    YxP<IYxPrm> url = SampleBag();
    Typed(url, "w", YX_VALKIND_STRW);
    YxStrW w(L"\x00e9&");
    // The first character becomes its UTF-8 bytes, %C3%A9, and the ampersand %26, which keeps it
    // from being read as a separator.
    Member(url, "w")->SetStrW(w);
    Typed(url, "ok", YX_VALKIND_BOOL)->data.bv = 1;
    // Every kind is written as its text form.
    EXPECT_EQ("a=1&b=x%20y&w=%C3%A9%26&ok=true", ToText(url, &YxOptsStyleUrlQuery));
}

// Command-line texts with quotes or brackets: written so that they read back
// as the same text, or refused where the style has no form for them (the
// reader has no escape character).
TEST(OptsWrite, CommandLineTextReadsBackOrIsRefused)
{
    // Accepted texts find a form that survives reading: quotes for spaces, parentheses for paired
    // quotes, and a parenthesis standing inside quotes is not counted. The refused ones have none.
    // A single unpaired quote would stay open, "x" written bare would read back as x, and in x)
    // "y" the parenthesis needed for the quotes would close after the x.
    const struct
    {
        const char* text;
        HRESULT hr;
    } cases[] = {
        {"plain", S_OK},
        {"a b", S_OK},
        {"a\"b\"c", S_OK},
        {"\"x\" y", S_OK},
        {"[1]", S_OK},
        {"(x)", S_OK},
        {"f(x", S_OK},
        {"x]", S_OK},
        {"say \"(\" now", S_OK},
        {"a\"b", MK_E_SYNTAX},
        {"\"x\"", MK_E_SYNTAX},
        {"x) \"y\"", MK_E_SYNTAX},
        {"say \"hi", MK_E_SYNTAX},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        YxP<IYxPrm> bag = NewBag();
        YxStrPieceA piece(c.text, YX_SZ);
        ASSERT_EQ(S_OK, Typed(bag, "q", 0)->SetStrPieceA(piece));
        HRESULT hr = E_FAIL;
        std::string written = ToText(bag, &YxOptsStyleCmdLine, &hr);
        EXPECT_EQ(c.hr, hr);
        // A refused text has nothing to read back; its result code was already checked.
        if (FAILED(hr))
            continue;
        YxP<IYxPrm> back = NewBag();
        ASSERT_EQ(S_OK, YxOptsParse(back, PieceA(written), &YxOptsStyleCmdLine, nullptr)) << written;
        EXPECT_EQ(c.text, TextOf(Member(back, "q"))) << written;
    }
}

TEST(OptsWrite, NestedBagsAndArraysReadBackEqual)
{
    // Written without optional white space and in the writer's own form, because the output must
    // equal the input character by character. A new row has to keep to that, with 1.5 and not
    // 1.50.
    const char* texts[] = {
        "{\"a\":1,\"b\":\"x y\",\"l\":[1,2],\"o\":{\"d\":\"q\\\"\\t\",\"e\":[\"\"]},\"r\":1.5,\"z\":null}",
        "{\"m\":[{\"x\":1},{\"x\":2}]}",
        "{\"n\":[[1],[2,3]]}",
        "{\"\":1,\"a\":{\"\":[2]}}",
        "{}",
    };
    for (const char* text : texts)
    {
        SCOPED_TRACE(text);
        YxP<IYxPrm> first = NewBag();
        ASSERT_EQ(S_OK, YxOptsParse(first, PieceA(text), &YxOptsStyleJson, nullptr));
        std::string written = ToText(first, &YxOptsStyleJson);
        EXPECT_EQ(text, written);
        YxP<IYxPrm> second = NewBag();
        EXPECT_TRUE(SUCCEEDED(YxOptsParse(second, PieceA(written), &YxOptsStyleJson, nullptr)));
        EXPECT_TRUE(SameBag(first, second));
        // Comparing the texts also reaches bags inside arrays, which SameBag leaves to
        // YxValCompare since it goes only into members that are bags themselves.
        EXPECT_EQ(written, ToText(second, &YxOptsStyleJson));
    }

    // An empty array writes back as it came.
    YxP<IYxPrm> empty = NewBag();
    std::string withEmpty = "{\"e\":[],\"o\":{}}";
    ASSERT_EQ(S_OK, YxOptsParse(empty, PieceA(withEmpty), &YxOptsStyleJson, nullptr));
    EXPECT_EQ(withEmpty, ToText(empty, &YxOptsStyleJson));

    // Escaped names come back as they were read, and texts with separators
    // other than the space are quoted so that they read back.
    const char* awkward[][2] = {
        {"{\"a\\\"b\":1,\"t\\tu\":\"v\"}", nullptr},
        {"-a=\"x,y\" -b=\"p\tq\"", nullptr},
    };
    for (const auto& row : awkward)
    {
        // The first character chooses the style, so a JSON row must begin with its brace.
        const YxOptsStyleA* style = row[0][0] == '{' ? &YxOptsStyleJson : &YxOptsStyleCmdLine;
        SCOPED_TRACE(row[0]);
        YxP<IYxPrm> first = NewBag();
        ASSERT_EQ(S_OK, YxOptsParse(first, PieceA(row[0]), style, nullptr));
        std::string written = ToText(first, style);
        EXPECT_EQ(row[0], written);
        YxP<IYxPrm> second = NewBag();
        EXPECT_TRUE(SUCCEEDED(YxOptsParse(second, PieceA(written), style, nullptr)));
        EXPECT_TRUE(SameBag(first, second));
    }

    YxP<IYxPrm> cmd = NewBag();
    // One argument for each way a value can be written: bare, quoted, as an array and in
    // parentheses. Getting the same line back shows that the writer picks the form from the value
    // alone.
    std::string line = "-a=1 -b=\"x y\" -l=[1,2] -q=(say \"hi\" now)";
    ASSERT_EQ(S_OK, YxOptsParse(cmd, PieceA(line), &YxOptsStyleCmdLine, nullptr));
    EXPECT_EQ(line, ToText(cmd, &YxOptsStyleCmdLine));
}

// Long texts are built up in pieces: every piece arrives, in order, after
// what the caller's string held before; a failure at the very end still
// leaves no half text.
TEST(OptsWrite, LongTextsComeBackWholeOrNotAtAll)
{
    // The arguments' writer joins names (read without their quotes) and
    // values as they are.
    std::string text = "{", joined = "before:";
    for (int i = 0; i < 20000; ++i)
    {
        const std::string name = "m" + std::to_string(i);
        // Every third value is a string with escaped quotes and the others are numbers: member 0
        // is "t0 \"q\"" and member 1 is 1. Long runs of output thus mix both forms.
        const std::string value = i % 3 ? std::to_string(i) : "\"t" + std::to_string(i) + " \\\"q\\\"\"";
        text += (i ? ",\"" : "\"") + name + "\":" + value;
        joined += (i ? "," : "") + name + ":" + value;
    }
    text += "}";
    YxP<IYxPrm> bag = NewBag();
    ASSERT_EQ(S_OK, YxOptsParse(bag, PieceA(text), &YxOptsStyleJson, nullptr));
    EXPECT_EQ(20000u, bag->GetCount());
    // EXPECT_TRUE keeps a failure from printing both texts with their 20000 members.
    EXPECT_TRUE(text == ToText(bag, &YxOptsStyleJson));

    YxOptsArgsA args;
    ASSERT_EQ(S_OK, YxOptsParseArgs(args, PieceA(text), &YxOptsStyleJson));
    ASSERT_EQ(1u, args.GetCount());
    YxStrA out;
    // Gives the string content of its own, since YxOptsWriteArgs must append to it and not start
    // afresh.
    ASSERT_EQ(S_OK, out.Assign("before:"));
    // The whole object is a single unnamed argument, so it is its children that hold the members
    // to be joined.
    EXPECT_EQ(S_OK, YxOptsWriteArgs(out, args[0].children, &YxOptsStyleJson, nullptr));
    EXPECT_TRUE(joined == Str(out));

    // A text that cannot be written so that it reads back, after many that can.
    YxP<IYxPrm> cmd = NewBag();
    // These can all be written, so a good deal of output exists by the time the last member fails.
    for (int i = 0; i < 5000; ++i)
        Typed(cmd, ("o" + std::to_string(i)).c_str(), YX_VALKIND_EMPTY)->SetUInt32(i);
    // One unpaired quote and one open parenthesis: neither quotes nor parentheses can enclose this
    // so that it reads back.
    const std::string bad = "a\"b(";
    Typed(cmd, "bad", YX_VALKIND_EMPTY)->SetStrPieceA(PieceA(bad));
    HRESULT hr = S_OK;
    EXPECT_EQ("", ToText(cmd, &YxOptsStyleCmdLine, &hr));
    EXPECT_EQ(MK_E_SYNTAX, hr);
}

TEST(OptsWrite, BagThatHoldsItselfIsRefused)
{
    YxP<IYxPrm> bag = NewBag();
    YxP<IYxDisp> disp;
    ASSERT_EQ(S_OK, bag->QueryInterface(__uuidof(IYxDisp), reinterpret_cast<void**>(disp.GetAddressOf())));
    // The bag is now its own member, so writing it would go down forever. The depth limit ends
    // that with the same code that too deeply nested input gets.
    Typed(bag, "self", 0)->SetDisp(disp.Get());
    HRESULT hr = S_OK;
    EXPECT_EQ("", ToText(bag, &YxOptsStyleJson, &hr));
    EXPECT_EQ(YX_E_SIZE_LIMIT, hr);
    // The cycle is broken so that the bag can go.
    EXPECT_EQ(S_OK, bag->SetCount(0));
}

TEST(OptsWrite, ArgumentsJoinedInTheirStyle)
{
    // The writer puts in bare separators, so optional white space from the input is lost: "Host:
    // x" becomes "Host:x" and two spaces become one. Values pass through untouched, with %20 and
    // quotes kept, and the last c stays without an equals sign.
    const struct
    {
        const YxOptsStyleA* style;
        const char* text;
        const char* joined;
    } cases[] = {
        {&YxOptsStyleHttpHeaders, "Host: example.org\r\nAccept: */*", "Host:example.org\r\nAccept:*/*"},
        {&YxOptsStyleCookies, "sid=1; theme=dark", "sid=1;theme=dark"},
        {&YxOptsStyleCss, "color: red; font-family: 'A; B'", "color:red;font-family:'A; B'"},
        {&YxOptsStyleWords, "one  two", "one two"},
        {&YxOptsStyleUrlQuery, "a=1&b=x%20y&c", "a=1&b=x%20y&c"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        YxOptsArgsA args;
        std::string text = c.text;
        ASSERT_EQ(S_OK, YxOptsParseArgs(args, PieceA(text), c.style));
        YxStrA out;
        EXPECT_EQ(S_OK, YxOptsWriteArgs(out, args, c.style, nullptr));
        EXPECT_EQ(c.joined, Str(out));
    }
}

TEST(OptsWrite, LayoutPiecesAndStreamOutput)
{
    YxP<IYxPrm> bag = SampleBag();
    // Pieces left empty add nothing to the output. The indent is repeated for each level and
    // afterAssign goes between the colon and the value; a null layout, as ToText passes, gives the
    // compact form.
    YxOptsFormat layout = {};
    layout.indent.Set("  ", YX_SZ);
    layout.lineBreak.Set("\n", YX_SZ);
    layout.afterAssign.Set(" ", YX_SZ);
    HRESULT hr = E_FAIL;
    YxStrA text = YxOptsToStrA(bag, &YxOptsStyleJson, &layout, &hr);
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ("{\n  \"a\": 1,\n  \"b\": \"x y\"\n}", Str(text));

    // The text takes 17 characters, and the zeroed bytes after it end the string for the
    // comparison below.
    char block[64] = {};
    YxP<IYxStmMem> stm;
    ASSERT_EQ(S_OK, YxStmMemCreate(block, sizeof(block), stm.GetAddressOf()));
    EXPECT_EQ(S_OK, YxOptsWriteToStream(bag, stm.Get(), &YxOptsStyleJson, nullptr));
    EXPECT_STREQ("{\"a\":1,\"b\":\"x y\"}", block);
    // A short write is a failure, not a success.
    char tiny[4] = {};
    YxP<IYxStmMem> small;
    ASSERT_EQ(S_OK, YxStmMemCreate(tiny, sizeof(tiny), small.GetAddressOf()));
    // Only 4 of the 17 characters fit. The code of the failure is left open, but a cut text must
    // not be reported as written.
    EXPECT_TRUE(FAILED(YxOptsWriteToStream(bag, small.Get(), &YxOptsStyleJson, nullptr)));
}

}  // namespace
