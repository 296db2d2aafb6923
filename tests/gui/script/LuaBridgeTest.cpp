// The value bridge: framework values seen by scripts, Lua values handed to
// the framework, member access and calls, arrays, bags and held tables.
#include "LuaTestHost.h"

#include "script/LuaBridge.h"

#include <algorithm>

#include "YxGenI/Arr.h"
#include "YxGenI/Fbj.h"
#include "YxGenI/DispPath.h"
#include "YxGenI/Prm.h"

#include <cstring>

// A settings record with one member.
class CLuaTestUserSettings : public virtual YxFmtObjBase
{
public:
    // The test of new fields creates the record by this number through the registry, so it has to
    // differ from the ids of the other types registered there.
    static const uint32_t kFbjTypeId = 0x7A01;
    static void DescribeFbj(YxFmtDescriber& d, CLuaTestUserSettings* p)
    {
        YX_FBJ_BASE(d, p, YxFmtObjBase);
        // The member name given here is the one scripts use, as in Keep.AutoConvert, and the kind
        // has to fit the C++ type of the field.
        YX_FBJ_MEMBER(d, p, AutoConvert, YX_VALKIND_BOOL, 0);
    }
    // Starts as false, so reading true back in the test proves that the script's write arrived.
    bool AutoConvert = false;
};
// The test hands g_yxFbjTypeList to its registry and then creates the record by id, which works
// only if the type is in that list.
YX_FBJ_REGISTER(CLuaTestUserSettings)

namespace {

// Names the metatable of a value (or its Lua type), for the tables below.
const char kDescribe[] =
    "function describe(x)\n"
    "  local names = { '_UserFunc', '_UserUnkObject', '_UserBinary', '_UserVal', '_UserObject', '_UserArray' }\n"
    "  local mt = getmetatable(x)\n"
    "  for _, n in ipairs(names) do\n"
    "    if mt ~= nil and mt == debug.getregistry()[n] then return n end\n"
    "  end\n"
    "  if math.type(x) then return math.type(x) .. ':' .. tostring(x) end\n"
    "  if type(x) == 'string' then return 'string:' .. x end\n"
    "  return type(x) .. (type(x) == 'boolean' and (':' .. tostring(x)) or '')\n"
    "end\n";

// The tests put a value into the host's Keep member, from C++ or from a script, and read it on the
// other side. Eval gives its result as text with a prefix for the type, such as "i:" for an
// integer, "s:" for a string or "b:" for a boolean, so an expected "s:integer:-5" is the string
// that describe() returned.
class LuaBridgeTest : public LuaEngineTest
{
protected:
    void SetUp() override
    {
        // The base has to go first, as it prepares the engine in which describe() is then defined.
        LuaEngineTest::SetUp();
        ASSERT_EQ(S_OK, Exec(kDescribe));
    }
    // Sets the host's Keep from C++ (a copy, objects shared).
    void Keep(YX_VAL& v)
    {
        // The old value goes first, so a reference it held does not linger when a test counts
        // references. A failed assertion below leaves only this helper, not the test that called
        // it.
        m_host.m_keep.Reset();
        ASSERT_EQ(S_OK, YxValAssign(&m_host.m_keep, v.kind, &v, YX_OBJOP_SET | YX_VALOP_SHARE, YX_VALLEVEL_ALL,
                                    nullptr));
    }
};

// The bits are written as 64 bits whatever the kind, and a narrow kind uses the low ones: 0xFB is
// -5 as I8 and 251 as U8. Object kinds may be made only with 0 here, as other bits would be taken
// for a pointer. The flags come after ResetToKind so that they are the last word.
YX_VAL* Make(YX_VAL& v, uint32_t kind, uint64_t bits, uint32_t flags = 0)
{
    v.ResetToKind(kind);
    v.data.u64 = bits;
    v.flags = flags;
    return &v;
}

uint64_t Bits(double d)
{
    uint64_t b;
    memcpy(&b, &d, 8);
    return b;
}

// The 32 bits are widened with zeros, so the float's pattern sits in the low half, where the FLOAT
// kind reads it: 1.5f gives 0x3FC00000.
uint64_t Bits(float f)
{
    uint32_t b;
    memcpy(&b, &f, 4);
    return b;
}

}  // namespace

// Every kind of framework value as the scripts see it.
TEST_F(LuaBridgeTest, FrameworkValuesInLua)
{
    // Lives on the stack, so every reference to it must be gone before the test returns; the count
    // at the end checks this.
    TestDisp other(8);
    struct Case
    {
        uint32_t kind;
        uint64_t bits;
        uint32_t flags;
        // The text from describe() without the "s:" that Eval puts before a string; the loop adds
        // it.
        const char* expect;
    } cases[] = {
        {YX_VALKIND_BOOL, 1, 0, "boolean:true"},
        {YX_VALKIND_I8, 0xFB, 0, "integer:-5"},
        {YX_VALKIND_U8, 0xFB, 0, "integer:251"},
        {YX_VALKIND_I16, 0x8000, 0, "integer:-32768"},
        {YX_VALKIND_U16, 0x8000, 0, "integer:32768"},
        {YX_VALKIND_I32, 0xFFFFFFFF, 0, "integer:-1"},
        {YX_VALKIND_U32, 0xFFFFFFFF, 0, "integer:4294967295"},
        {YX_VALKIND_I64, 0x8000000000000000ull, 0, "integer:-9223372036854775808"},
        {YX_VALKIND_U64, 0xFFFFFFFFFFFFFFFFull, 0, "integer:-1"},  // the 64 bits as they are
        {YX_VALKIND_FLOAT, Bits(1.5f), 0, "float:1.5"},
        {YX_VALKIND_DOUBLE, Bits(-0.25), 0, "float:-0.25"},
        {YX_VALKIND_TIME, 5, 0, "nil"},
        {YX_VALKIND_ERROR, 5, 0, "nil"},
        {YX_VALKIND_EMPTY, 0, 0, "nil"},
        {YX_VALKIND_I32, 7, YX_VAL_F_NULL, "nil"},
        {YX_VALKIND_I32, 7, YX_VAL_F_SECURE, "_UserVal"},
        {YX_VALKIND_I32, 7, YX_VAL_F_INDETM, "_UserVal"},
        {YX_VALKIND_I32, 7, 0x100, "_UserVal"},
        {YX_VALKIND_DISP, 0, 0, "nil"},
        {YX_VALKIND_UNK, 0, 0, "nil"},
        {YX_VALKIND_STM, 0, 0, "nil"},
        {YX_VALKIND_REC_FIRST + 3, 0, 0, "nil"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " flags " << c.flags);
        YX_VAL v;
        Keep(*Make(v, c.kind, c.bits, c.flags));
        EXPECT_EQ(std::string("s:") + c.expect, Eval("describe(Keep)"));
    }

    // Texts, owned and borrowed, narrow and wide; bytes; objects.
    YX_VAL v;
    v.SetStrPieceA(YxStrPieceA("utf-8 \xD0\x96", YX_SZ));
    Keep(v);
    EXPECT_EQ("s:string:utf-8 \xD0\x96", Eval("describe(Keep)"));
    YX_VAL piece(YX_VALKIND_STRA_REF);
    piece.data.piece.ptr = "abcdef";
    // Only three of the six letters belong to the piece, so "abc" shows that the length counts and
    // not the terminating zero.
    piece.data.piece.len = 3;
    m_host.m_keep.Reset();
    // Keep() is not used here because it does not pass YX_VALOP_KEEPREF, which this case needs for
    // a borrowed text. The literal it points to lasts for the whole program.
    YxValAssign(&m_host.m_keep, YX_VALKIND_STRA_REF, &piece, YX_OBJOP_SET | YX_VALOP_KEEPREF, YX_VALLEVEL_ALL, nullptr);
    EXPECT_EQ("s:string:abc", Eval("describe(Keep)"));
    // Three wide characters that become two UTF-8 bytes each, so the script gets a string of six
    // bytes.
    YxStrW wide(L"\x0416\x0443\x043A");
    YX_VAL w;
    w.SetStrW(wide);
    Keep(w);
    EXPECT_EQ("s:string:\xD0\x96\xD1\x83\xD0\xBA", Eval("describe(Keep)"));
    const BYTE bytes[] = {1, 0, 2};
    YX_VAL b;
    b.SetBinPiece(YxBinPiece{bytes, 3});
    Keep(b);
    EXPECT_EQ("s:_UserBinary", Eval("describe(Keep)"));
    YX_VAL o;
    o.SetDisp(&other);
    Keep(o);
    EXPECT_EQ("s:_UserObject", Eval("describe(Keep)"));
    EXPECT_EQ("i:8", Eval("Keep.Num"));
    YX_VAL u(YX_VALKIND_UNK);
    // The value owns the reference added here, and u.Reset() below lets it go.
    u.data.unk = YxAddRef(static_cast<IUnknown*>(static_cast<IYxDisp*>(&other)));
    Keep(u);
    EXPECT_EQ("s:_UserUnkObject", Eval("describe(Keep)"));
    // This read ends the script with an error, unlike a failing or unknown member of a dispatch
    // object, which reads as nil.
    EXPECT_EQ("hr:0x8007065B", Eval("Keep.Num"));  // a plain object has no members for scripts
    u.Reset();
    o.Reset();
    m_host.m_keep.Reset();
    // The userdata made for earlier reads still hold references until Lua collects them, so the
    // count can reach 0 only after the host's value is reset and a collection has run.
    m_engine->CollectGarbage();
    EXPECT_EQ(0, other.m_refs);
}

// Lua values as the framework receives them (the kind a member gets).
TEST_F(LuaBridgeTest, LuaValuesInTheFramework)
{
    // KindOf returns the kind of its argument as the host received it, and a refused argument
    // makes the call give nil. Tables with named fields and the empty table arrive as objects,
    // sequences as arrays, while functions, coroutines and light userdata share one further kind.
    // For integers the rows mark the edges: -0x80000000 and 0xFFFFFFFF pass, and one step beyond
    // either is refused.
    struct Case
    {
        const char* code;
        const char* expect;
    } cases[] = {
        {"KindOf(true)", "i:1"},
        {"KindOf(5)", "i:8"},
        {"KindOf(1.5)", "i:33"},
        {"KindOf('text')", "i:65"},
        {"KindOf(nil)", "i:0"},
        {"KindOf()", "i:0"},
        {"KindOf({ Code = 'en' })", "i:1073741954"},  // a script object
        {"KindOf({ 'a', 'b' })", "i:2147483648"},      // an array
        {"KindOf({})", "i:1073741954"},
        {"KindOf(function() end)", "i:1073741952"},
        {"KindOf(coroutine.create(print))", "i:1073741952"},
        {"KindOf(_scriptImpl)", "i:1073741952"},  // a light userdata
        {"KindOf(io.stdout)", "nil"},             // a userdata of no bridge type: refused
        {"KindOf(0xFFFFFFFF)", "i:8"},
        {"KindOf(-0x80000000)", "i:8"},
        {"KindOf(0x100000000)", "nil"},  // beyond 32 bits: refused, not cut
        {"KindOf(-0x80000001)", "nil"},
        {"KindOf(math.mininteger)", "nil"},
        {"KindOf(2^40)", "i:33"},  // a float keeps its value
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(c.expect, Eval(c.code));
    }
    // A refused integer changes nothing.
    m_host.m_num = 4;
    // The shift makes an integer, 2^40, which does not fit. The script still ends with S_OK, and
    // only the assignment is dropped. The row with 2^40 above passes because the ^ operator gives
    // a float.
    EXPECT_EQ(S_OK, Exec("Num = 1 << 40"));
    EXPECT_EQ(4, m_host.m_num);
}

// Values that go out and come back: the same function, the same table, equal
// bytes and flagged values.
TEST_F(LuaBridgeTest, RoundTrips)
{
    // Tables are compared with rawequal, so a metamethod cannot make a mere copy pass: the very
    // same table has to come back.
    struct Case
    {
        const char* code;
        const char* expect;
    } cases[] = {
        {"return (function() local f = function() end Keep = f return Keep == f end)()", "b:true"},
        {"return (function() local t = { Code = 'en' } Keep = t return rawequal(Keep, t) end)()", "b:true"},
        {"return (function() local t = { 'a', 'b' } Keep = t return rawequal(Keep, t) end)()", "b:true"},
        {"return (function() local c = coroutine.create(print) Keep = c return Keep == c end)()", "b:true"},
        {"return (function() Keep = 'x\\0y' return #Keep end)()", "i:3"},  // a zero inside a text stays
        {"return (function() Keep = 2.5 return Keep end)()", "d:2.5"},
        {"return (function() Keep = nil return Keep end)()", "nil"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(c.expect, Eval(c.code));
    }

    // Bytes, inline and above the inline size.
    for (uint32_t n : {3u, 64u, 65u, 1000u})
    {
        SCOPED_TRACE(n);
        // The pattern runs 0, 7, 14 and wraps past 255, at index 37 to 3. The zero at the start
        // would expose a path that treats bytes as zero-terminated text, and the changing values
        // one that shifts them.
        std::string data(n, '\0');
        for (uint32_t i = 0; i < n; ++i)
            data[i] = static_cast<char>(i * 7);
        YX_VAL b;
        b.SetBinPiece(YxBinPiece{data.data(), n});
        Keep(b);
        // Each read of Keep brings the bytes into Lua anew, so a == b has to compare content.
        // Writing a back leaves in the host what Lua returned, which the checks after this look
        // at.
        EXPECT_EQ("b:true", Eval("return (function() local a, b = Keep, Keep Keep = a return a == b end)()"));
        EXPECT_EQ(YX_VALKIND_BYTES, YxValOwnedKind(m_host.m_lastKind));
        YxBinPiece back = m_host.m_keep.GetStrPieceA().m_p ? YxBinPiece{nullptr, 0} : YxBinPiece{nullptr, 0};
        YxValGetBinPiece(&back, m_host.m_keep.kind, &m_host.m_keep);
        ASSERT_EQ(n, YxStrPieceLenOf(back.len));
        EXPECT_EQ(0, memcmp(back.text, data.data(), n));
    }
    // Keep still holds the bytes of the last round when a is read; after that it is a text, and
    // bytes and a text are not equal.
    EXPECT_EQ("b:false", Eval("return (function() local a = Keep Keep = 'other' return a == Keep end)()"));

    // A sensitive value stays flagged through the scripts; equal flagged
    // values compare equal.
    YX_VAL secret;
    secret.SetStrPieceA(YxStrPieceA("pw", YX_SZ));
    secret.flags = YX_VAL_F_SECURE;
    Keep(secret);
    // The two reads give two separate userdata, hence not rawequal, and they are equal only
    // through the comparison of what they hold.
    EXPECT_EQ("b:true", Eval("return (function() local a, b = Keep, Keep return a == b and not rawequal(a, b) end)()"));
    // The flagged text arrives as kind 65, the same as a plain text, so only the flags tell the
    // two apart.
    EXPECT_EQ("i:65", Eval("KindOf(Keep)"));
    EXPECT_EQ(YX_VAL_F_SECURE, m_host.m_lastFlags & YX_VAL_F_SECURE);
    // The value goes through Lua and back into the member, and the flag and the text have to
    // survive both ways.
    EXPECT_EQ(S_OK, Exec("Keep = Keep"));
    EXPECT_EQ(YX_VAL_F_SECURE, m_host.m_lastFlags & YX_VAL_F_SECURE);
    EXPECT_EQ("s:pw", ValText(m_host.m_keep));
}

// Methods and parameterised members through _UserFunc; failures are nil.
TEST_F(LuaBridgeTest, CallsAndFailuresOfMembers)
{
    // Split(7) gives 3 and then 1, which makes 31; the other order would make 13. The rows with
    // select count the results, which tells no result at all from a single nil.
    struct Case
    {
        const char* code;
        const char* expect;
    } cases[] = {
        {"Add(2, 3)", "i:5"},
        {"Add(2)", "i:2"},  // a missing argument stays empty
        {"return (function() local a, b = Split(7) return a * 10 + b end)()", "i:31"},
        {"select('#', Split(7))", "i:2"},
        {"return (function() local f = Add return f(1, 1) end)()", "i:2"},
        {"Fails() == nil", "b:true"},
        {"select('#', Fails())", "i:0"},   // no result descriptor: nothing
        {"Broken == nil", "b:true"},       // a failing read
        {"return (function() Broken = 5 return 'went on' end)()", "s:went on"},  // a failing write
        {"describe(Add)", "s:_UserFunc"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(c.expect, Eval(c.code));
    }
    // Failures are traced, not raised.
    m_log.errors.clear();
    // The log is cleared just before, so a line found below comes from this call and not from the
    // failures in the table above.
    EXPECT_EQ("b:true", Eval("Fails() == nil"));
    bool traced = false;
    for (const std::string& l : m_log.errors)
        traced = traced || l.find("Call func \"Fails\"") != std::string::npos;
    EXPECT_TRUE(traced);
    // Members of an object value; unknown ones read as nil and take nothing.
    TestDisp other(3);
    YX_VAL o;
    o.SetDisp(&other);
    Keep(o);
    // The rows run in order on one object and build on each other: Num is 3 until a row sets it to
    // 11, and the last row expects that 11. Names are sorted before they are joined, so the order
    // of enumeration does not matter. Broken is listed although reading it fails, while the method
    // Add is left out.
    struct ObjCase
    {
        const char* code;
        const char* expect;
    } objCases[] = {
        {"Keep.Num", "i:3"},
        {"Keep.Add(Keep.Num, 4)", "i:7"},
        {"Keep.Missing", "nil"},
        {"return (function() Keep.Missing = 1 return Keep.Missing end)()", "nil"},
        {"return (function() Keep.Num = 11 return Keep.Num end)()", "i:11"},
        {"return (function() Keep.Add = 11 return describe(Keep.Add) end)()", "s:_UserFunc"},  // a method is no property
        {"return (function() local n = {} for k in pairs(Keep) do n[#n + 1] = k end table.sort(n) "
         "return table.concat(n, ',') end)()",
         "s:Broken,Keep,Name,Num"},
        {"return (function() for k, v in pairs(Keep) do if k == 'Num' then return v end end end)()", "i:11"},
    };
    for (const ObjCase& c : objCases)
    {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(c.expect, Eval(c.code));
    }
    // The object has three kinds of holder: this value, the host's Keep and Lua's userdata. Each
    // is let go in turn before the count is checked.
    o.Reset();
    m_host.m_keep.Reset();
    m_engine->CollectGarbage();
    EXPECT_EQ(0, other.m_refs);
}

// Framework arrays: 0-based reads and enumeration, 1-based writes, # and appends.
TEST_F(LuaBridgeTest, ArraysReadFromZeroAndWriteFromOne)
{
    YxP<IYxArr> arr;
    ASSERT_EQ(S_OK, YxArrCreate(YX_VALKIND_STRA, nullptr, 3, arr.GetAddressOf()));
    const char* words[] = {"one", "two", "three"};
    for (uint32_t i = 0; i < 3; ++i)
    {
        YX_VAL e;
        e.SetStrPieceA(YxStrPieceA(words[i], YX_SZ));
        ASSERT_EQ(S_OK, arr->ElemValue(i, &e, YX_OBJOP_SET, 7, nullptr));
    }
    YX_VAL a;
    a.SetArr(arr);
    // The array is shared and not copied, so arr stays a second way to the same elements, used at
    // the end to check the script's writes.
    Keep(a);
    a.Reset();
    // The rows change one array and depend on their order. A write to n lands where a read of n -
    // 1 finds it: with 3 elements, Keep[#Keep + 1] writes 4 and is read as Keep[3]. The write to
    // -2 leaves the count at 4, and the write to 6 grows the array to 6 and is read as Keep[5].
    struct Case
    {
        const char* code;
        const char* expect;
    } cases[] = {
        {"describe(Keep)", "s:_UserArray"},
        {"#Keep", "i:3"},
        {"#Keep + 1", "i:4"},
        {"Keep[0]", "s:one"},
        {"Keep[2]", "s:three"},
        {"Keep[3]", "nil"},
        {"Keep[-1]", "nil"},
        {"Keep['x']", "nil"},
        {"Keep[1.0]", "s:two"},
        {"return (function() local k = {} for i, v in pairs(Keep) do k[#k + 1] = i .. '=' .. v end "
         "return table.concat(k, ',') end)()",
         "s:0=one,1=two,2=three"},
        {"return (function() Keep[1] = 'uno' return Keep[0] end)()", "s:uno"},
        {"return (function() Keep[#Keep + 1] = 'four' return #Keep .. Keep[3] end)()", "s:4four"},
        {"return (function() Keep[-2] = 'no' return #Keep end)()", "i:4"},
        {"return (function() Keep[6] = 'six' return #Keep .. Keep[5] end)()", "s:6six"},  // grown first
        {"return (function() Keep.name = 'x' return #Keep end)()", "i:6"},  // no member made on the array
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(c.expect, Eval(c.code));
    }
    EXPECT_EQ(6u, arr->GetCount());
    YX_VAL e(YX_VALKIND_STRA);
    // The framework counts from 0 as well, so index 3 is the element the script wrote as 4.
    ASSERT_EQ(S_OK, arr->ElemValue(3, &e, YX_OBJOP_GET, 7, nullptr));
    EXPECT_EQ("s:four", ValText(e));
}

// New fields: created on a property bag, dropped on an object that is no storage.
TEST_F(LuaBridgeTest, NewFieldsOnBagsAndOtherObjects)
{
    YxP<IYxDisp> bag;
    ASSERT_EQ(S_OK, YxPrmCreateDisp(bag.GetAddressOf()));
    YX_VAL b;
    b.SetDisp(bag);
    Keep(b);
    b.Reset();
    // Each row adds a field to the same bag, and the last row expects them in the order they were
    // made, so it is not sorted and the rows cannot be moved freely.
    struct Case
    {
        const char* code;
        const char* expect;
    } cases[] = {
        {"return (function() Keep.Fresh = 5 return Keep.Fresh end)()", "i:5"},
        {"return (function() Keep.Text = 'hi' return Keep.Text end)()", "s:hi"},
        {"return (function() Keep.Sub = { a = 1 } return Keep.Sub.a end)()", "i:1"},
        {"return (function() local n = {} for k in pairs(Keep) do n[#n + 1] = k end return table.concat(n, ',') end)()",
         "s:Fresh,Text,Sub"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(c.expect, Eval(c.code));
    }
    YX_VAL f(YX_VALKIND_I32);
    // The framework reads the field as an I32 by its path, which shows that the script's write
    // reached the bag itself.
    ASSERT_EQ(S_OK, YxDispInvokeByPath(bag, "Fresh", 0x10001, &f, YX_OBJOP_GET, 7, nullptr));
    EXPECT_EQ(5, f.data.i32);

    // A record has its members and makes no others.
    YxP<IYxFbjs> registry;
    ASSERT_EQ(S_OK, YxFbjsCreate(registry.GetAddressOf()));
    // The types have to be registered before a record can be created by its id in the next step.
    ASSERT_EQ(S_OK, registry->RegisterList(g_yxFbjTypeList));
    YxP<IYxFbj> rec;
    ASSERT_EQ(S_OK, YxFbjCreateByType(registry, CLuaTestUserSettings::kFbjTypeId, rec.GetAddressOf()));
    YxP<IYxDisp> recDisp;
    // Scripts work with the dispatch interface, so the record is asked for it before it goes into
    // a value.
    ASSERT_EQ(S_OK, recDisp.Query(rec));
    YX_VAL r;
    r.SetDisp(recDisp);
    Keep(r);
    r.Reset();
    EXPECT_EQ("b:true", Eval("return (function() Keep.AutoConvert = true return Keep.AutoConvert end)()"));
    // The write to an undeclared member is dropped without an error, and the read after it finds
    // nothing.
    EXPECT_EQ("nil", Eval("return (function() Keep.Fresh = 5 return Keep.Fresh end)()"));
    EXPECT_EQ("s:went on", Eval("return (function() Keep.Fresh = { 1 } return 'went on' end)()"));

    TestDisp other;
    YX_VAL o;
    o.SetDisp(&other);
    Keep(o);
    // From here on only the host's Keep and Lua hold the object, so the reset and the collection
    // below must bring its count to 0.
    o.Reset();
    EXPECT_EQ("nil", Eval("return (function() Keep.Fresh = 5 return Keep.Fresh end)()"));
    m_host.m_keep.Reset();
    m_engine->CollectGarbage();
    EXPECT_EQ(0, other.m_refs);
}

// Lua tables as the framework sees them: members by name and in order, calls
// of function fields, sets; sequences as arrays.
TEST_F(LuaBridgeTest, TablesHeldByTheFramework)
{
    ASSERT_EQ(S_OK, Exec("Tbl = { Code = 'en', n = 5, f = function(x) Hit = x end } Keep = Tbl"));
    ASSERT_EQ(YX_VALKIND_DISP, m_host.m_keep.kind);
    // A borrowed pointer with no reference of its own: it is good only while m_keep holds this
    // table. Once Keep is set to another table near the end, the pointer is read from m_keep
    // again.
    IYxDisp* t = static_cast<IYxDisp*>(m_host.m_keep.data.p);
    EXPECT_EQ(3u, t->GetItemCount());

    YX_DISP_ITEM_INFO item = {};
    item.name = "Code";
    ASSERT_EQ(S_OK, t->GetItemsInfo(1, &item, YX_DISPINFO_ID_FROM_NAME | YX_DISPINFO_PARAMS));
    // The id only marks the name as found. Members of a table are reached by name, and an Invoke
    // with id 0 below gives E_NOTIMPL.
    EXPECT_EQ(0xFFFE, item.id);
    // A plain field is described by one parameter, the kind of its value. A function field has
    // none, which is how a caller tells the two apart.
    ASSERT_EQ(1u, item.paramCount);
    EXPECT_EQ(YX_VALKIND_STRA, item.params[0].kind);
    // Has to come before the item is cleared for the next query, as clearing it would lose the
    // parameters it points to.
    t->FreeItemsInfo(1, &item);
    item = {};
    item.name = "f";
    ASSERT_EQ(S_OK, t->GetItemsInfo(1, &item, YX_DISPINFO_ID_FROM_NAME | YX_DISPINFO_PARAMS));
    EXPECT_EQ(0u, item.paramCount);  // a method
    item = {};
    item.name = "none";
    EXPECT_EQ(YX_E_NOT_FOUND, t->GetItemsInfo(1, &item, YX_DISPINFO_ID_FROM_NAME));
    // The id is set even though the call fails, so a caller can find the missing name by its item.
    EXPECT_EQ(YX_DISPID_NOT_FOUND, item.id);

    {
        YxDispInfoList list(t);
        ASSERT_EQ(S_OK, list.Load(YX_DISPINFO_NAME_FROM_ID | YX_DISPINFO_PARAMS));
        std::vector<std::string> names;
        for (uint32_t i = 0; i < list.GetCount(); ++i)
            names.push_back(list.GetItem(i)->name);
        // Lua does not define the order in which a table is walked, so the names are sorted before
        // they are compared.
        std::sort(names.begin(), names.end());
        EXPECT_EQ((std::vector<std::string>{"Code", "f", "n"}), names);
    }
    YX_DISP_ITEM_INFO byId = {};
    byId.id = 2;  // not in order from 0
    EXPECT_EQ(E_NOTIMPL, t->GetItemsInfo(1, &byId, YX_DISPINFO_NAME_FROM_ID));

    // The kind set beforehand is the one asked for: the field holds narrow text and comes back
    // converted to wide, as "w:en".
    YX_VAL v(YX_VALKIND_STRW);
    EXPECT_EQ(S_OK, t->Invoke(YxDispName("Code"), 0x10001, &v, YX_OBJOP_GET, 7, nullptr));
    EXPECT_EQ("w:en", ValText(v));
    EXPECT_EQ(E_NOTIMPL, t->Invoke(0, 0x10001, &v, YX_OBJOP_GET, 7, nullptr));
    // The call differs from the one that worked only in passing 6 instead of 7.
    EXPECT_EQ(YX_E_UNSUPPORTED, t->Invoke(YxDispName("Code"), 0x10001, &v, YX_OBJOP_GET, 6, nullptr));
    EXPECT_EQ(YX_E_NOT_FOUND, t->Invoke(YxDispName("none"), 0x10001, &v, YX_OBJOP_GET, 7, nullptr));
    YX_VAL n(YX_VALKIND_I32);
    n.data.i32 = 7;
    EXPECT_EQ(S_OK, t->Invoke(YxDispName("n"), 0x10001, &n, YX_OBJOP_SET, 7, nullptr));
    EXPECT_EQ("i:7", Eval("Tbl.n"));
    YX_VAL obj;
    obj.SetDisp(t);
    // Without YX_VALOP_SHARE the object would have to be copied, and a held table refuses that.
    // With the flag the reference itself is stored.
    EXPECT_EQ(E_NOTIMPL, t->Invoke(YxDispName("o"), 0x10001, &obj, YX_OBJOP_SET, 7, nullptr));
    EXPECT_EQ(S_OK, t->Invoke(YxDispName("o"), 0x10001, &obj, YX_OBJOP_SET | YX_VALOP_SHARE, 7, nullptr));
    // The framework's object for a Lua table turns back into the table itself and not into a
    // wrapper. Tbl now holds itself, and its other fields must still be reachable in the calls
    // below.
    EXPECT_EQ("b:true", Eval("rawequal(Tbl.o, Tbl)"));
    obj.Reset();
    // Slot 0 is for the result and call[1] is the function's x. The two slots go with 0x10002,
    // where the calls with a single value pass 0x10001.
    YX_VAL call[2];
    call[1].SetStrPieceA(YxStrPieceA("hit", YX_SZ));
    EXPECT_EQ(S_OK, t->Invoke(YxDispName("f"), 0x10002, call, YX_OBJOP_GET, 7, nullptr));
    EXPECT_EQ("s:hit", Eval("Hit"));
    ASSERT_EQ(S_OK, Exec("Tbl.f = function() error('in f') end"));
    // The error raised in Lua comes out as a result code and does not pass through the caller as
    // an exception.
    EXPECT_EQ(YX_E_LUA_RUN, t->Invoke(YxDispName("f"), 0x10002, call, YX_OBJOP_GET, 7, nullptr));
    YX_VAL fn;
    // A read of a function field would otherwise call it. As f now raises an error, S_OK shows
    // that the function itself was fetched and not run.
    EXPECT_EQ(S_OK, t->Invoke(YxDispName("f"), 0x10001, &fn, YX_OBJOP_GET | YX_VALOP_NOCALL, 7, nullptr));
    EXPECT_EQ("unk", ValText(fn));
    fn.Reset();

    // Nested members by path, as framework callers read them (by name).
    ASSERT_EQ(S_OK, Exec("Plain = { a = 1, b = 'two', c = { d = true } } Keep = Plain"));
    YX_VAL d(YX_VALKIND_BOOL);
    EXPECT_EQ(S_OK, YxDispInvokeByPath(static_cast<IYxDisp*>(m_host.m_keep.data.p), "c.d", 0x10001, &d, YX_OBJOP_GET,
                                       7, nullptr));
    EXPECT_TRUE(d.GetBool());
}

TEST_F(LuaBridgeTest, SequencesHeldAsArrays)
{
    ASSERT_EQ(S_OK, Exec("Seq = { 'a', 'b', 'c' } Keep = Seq"));
    ASSERT_TRUE(YxValIsArrKind(m_host.m_keep.kind));
    // Borrowed from m_keep, which must keep this value while arr is used. Seq stays global, so the
    // script sees each change made through arr.
    IYxArr* arr = static_cast<IYxArr*>(m_host.m_keep.data.p);
    EXPECT_EQ(3u, arr->GetCount());
    YX_VAL e(YX_VALKIND_STRA);
    EXPECT_EQ(S_OK, arr->ElemValue(1, &e, YX_OBJOP_GET, 7, nullptr));
    EXPECT_EQ("s:b", ValText(e));
    // With three elements the last index is 2, so the index equal to the count is already refused
    // for reading.
    EXPECT_EQ(E_INVALIDARG, arr->ElemValue(3, &e, YX_OBJOP_GET, 7, nullptr));
    e.SetStrPieceA(YxStrPieceA("A", YX_SZ));
    EXPECT_EQ(S_OK, arr->ElemValue(0, &e, YX_OBJOP_SET, 7, nullptr));
    // The new element is 0 and not nil, since a nil would leave a hole in the Lua sequence. It
    // goes in front of the former index 1: A,b,c becomes A,0,b,c.
    EXPECT_EQ(S_OK, arr->InsertAt(1));
    EXPECT_EQ("s:A,0,b,c", Eval("table.concat(Seq, ',')"));
    EXPECT_EQ(S_OK, arr->RemoveAt(0));
    // Inserting at the count is allowed and appends, while RemoveAt(4) with four elements below is
    // out of range.
    EXPECT_EQ(S_OK, arr->InsertAt(3));  // at the end
    EXPECT_EQ("s:0,b,c,0", Eval("table.concat(Seq, ',')"));
    EXPECT_EQ(E_INVALIDARG, arr->RemoveAt(4));
    EXPECT_EQ(E_INVALIDARG, arr->InsertAt(6));
    EXPECT_EQ(S_OK, arr->SetCount(2));
    EXPECT_EQ("i:2", Eval("#Seq"));
    // Growing fills with 0 in the same way as inserting: 0,b becomes 0,b,0.
    EXPECT_EQ(S_OK, arr->SetCount(3));
    EXPECT_EQ("s:0,b,0", Eval("table.concat(Seq, ',')"));
}

// A table that holds itself, directly or through others, or nests too deep,
// never reaches the framework; shared subtables do.
TEST_F(LuaBridgeTest, SelfReferencingTablesAreRefused)
{
    // The depth rows sit on the limit: 63 rounds make a chain of 64 tables, which passes, and 64
    // rounds make 65, which is refused. The row with s used three times has no cycle and passes,
    // so meeting a table twice is not by itself a reason to refuse it.
    struct Case
    {
        const char* code;
        const char* expect;
    } cases[] = {
        {"return (function() local t = {} t.self = t return KindOf(t) end)()", "nil"},
        {"return (function() local a, b = {}, {} a.b = b b.a = a return KindOf(a) end)()", "nil"},
        {"return (function() local t = { {}, {} } t[2][1] = t return KindOf(t) end)()", "nil"},
        {"return (function() local s = {} local t = { x = s, y = s, z = { s } } return KindOf(t) end)()", "i:1073741954"},
        {"return (function() local t = {} local c = t for i = 1, 63 do c.n = {} c = c.n end return KindOf(t) end)()",
         "i:1073741954"},
        {"return (function() local t = {} local c = t for i = 1, 64 do c.n = {} c = c.n end return KindOf(t) end)()", "nil"},
        // Shared levels: 2^60 paths, 61 tables; the walk stays linear.
        {"return (function() local c = {} for i = 1, 60 do c = { a = c, b = c } end return KindOf(c) end)()",
         "i:1073741954"},
        {"return (function() local t = {} t.self = t Keep = t return Keep end)()", "nil"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(c.expect, Eval(c.code));
    }
    // A held table that later comes to hold itself: its members read as
    // refusals, and the framework's copies end in an error.
    ASSERT_EQ(S_OK, Exec("Later = { a = {} } Keep = Later Later.a.back = Later"));
    // The table was accepted because it held no cycle when Keep was set; the cycle came after
    // that.
    IYxDisp* t = static_cast<IYxDisp*>(m_host.m_keep.data.p);
    ASSERT_NE(nullptr, t);
    YX_VAL v;
    // The value of a is checked again when it is handed over. From a the walk goes over back to
    // Later and to a again, so the read is refused.
    EXPECT_EQ(YX_E_SIZE_LIMIT, t->Invoke(YxDispName("a"), 0x10001, &v, YX_OBJOP_GET, 7, nullptr));
    // The path already fails at its first step, as a has to be read before back can be.
    EXPECT_EQ(YX_E_SIZE_LIMIT, YxDispInvokeByPath(t, "a.back", 0x10001, &v, YX_OBJOP_GET, 7, nullptr));
    YxP<IYxDisp> bag;
    ASSERT_EQ(S_OK, YxPrmCreateDisp(bag.GetAddressOf()));
    EXPECT_EQ(YX_E_SIZE_LIMIT, YxDispCopyProps(bag, t, YX_OBJOP_SET, 0, 7, nullptr, nullptr));
    // Starts as S_OK, so the error found in it below must have been set by the comparison. The
    // result -2 marks a comparison that could not be finished, even though both sides are the same
    // object.
    HRESULT hr = S_OK;
    EXPECT_EQ(-2, YxDispCompare(t, t, nullptr, 0, nullptr, &hr));
    EXPECT_EQ(YX_E_SIZE_LIMIT, hr);
}

// Held tables as the source of the framework's copies and comparisons, which
// walk their members by name: nested tables, sequences, every kind of field.
TEST_F(LuaBridgeTest, TablesCopiedAndComparedByTheFramework)
{
    ASSERT_EQ(S_OK, Exec("Src = { n = 1, s = 'two', b = true, sub = { k = 3, deep = { z = 'z' } }, seq = { 'x', 'y' },"
                         " f = function() end } Keep = Src"));
    // Keep is given other values below, so src holds a reference of its own to go on using the
    // table's object.
    YxP<IYxDisp> src(static_cast<IYxDisp*>(m_host.m_keep.data.p), true);
    ASSERT_NE(nullptr, src.Get());
    YxP<IYxDisp> bag;
    ASSERT_EQ(S_OK, YxPrmCreateDisp(bag.GetAddressOf()));
    ASSERT_EQ(S_OK, YxDispCopyProps(bag, src, YX_OBJOP_SET, 0, 7, nullptr, nullptr));
    YX_VAL b;
    b.SetDisp(bag);
    // The scripts now read the copy in the bag. Its seq is a framework array and counts from 0, so
    // Keep.seq[1] is 'y', where Src.seq[1] would be 'x'.
    Keep(b);
    b.Reset();
    // Methods (function fields) are not copied.
    EXPECT_EQ("s:1,two,true,3,z,2,y,nil", Eval("table.concat({ Keep.n, Keep.s, tostring(Keep.b), Keep.sub.k,"
                                               " Keep.sub.deep.z, #Keep.seq, Keep.seq[1], tostring(Keep.f) }, ',')"));
    HRESULT hr = S_OK;
    EXPECT_EQ(0, YxDispCompare(src, src, nullptr, 0, nullptr, &hr));
    // The plain values differ from Src in one place only, two levels down: sub.k is 4 instead of
    // 3.
    ASSERT_EQ(S_OK, Exec("Other = { n = 1, s = 'two', b = true, sub = { k = 4, deep = { z = 'z' } }, seq = { 'x', 'y' },"
                         " f = function() end } Keep = Other"));
    YxP<IYxDisp> filter;
    // Being unequal is a result and not an error, so hr stays S_OK. The filter receives the paths
    // that differ: sub.k is in it, and n, which is equal, is not.
    EXPECT_NE(0, YxDispCompare(src, static_cast<IYxDisp*>(m_host.m_keep.data.p), &filter, 0, nullptr, &hr));
    EXPECT_EQ(S_OK, hr);
    EXPECT_TRUE(YxDispTestPath(filter, "sub.k", nullptr));
    EXPECT_FALSE(YxDispTestPath(filter, "n", nullptr));

    // No empty object stands in for a copy of a table: a deep copy gives
    // E_NOTIMPL, on which the framework's callers share the table instead.
    YxP<IUnknown> same;
    EXPECT_EQ(E_NOTIMPL, YxObjCreateSame(src, reinterpret_cast<void**>(same.GetAddressOf())));
    YX_VAL from, to;
    from.SetDisp(src);
    EXPECT_EQ(E_NOTIMPL, YxValAssign(&to, YX_VALKIND_DISP, &from, YX_OBJOP_SET, YX_VALLEVEL_ALL, nullptr));
    EXPECT_EQ(S_OK, YxValAssign(&to, YX_VALKIND_DISP, &from, YX_OBJOP_SET | YX_VALOP_SHARE, YX_VALLEVEL_ALL, nullptr));
    // Sharing puts the same object into the value, so the pointers are equal and no second table
    // comes into being.
    EXPECT_EQ(src.Get(), to.GetDisp());
}

// Recursion through the framework and back (a Lua function called by a
// member that the function calls again) ends in an error, not in a crash.
TEST_F(LuaBridgeTest, DeepRecursionThroughTheBridgeEnds)
{
    // Depth is a global, so the count of calls entered is still there after the recursion has been
    // cut off.
    ASSERT_EQ(S_OK, Exec("Depth = 0 R = { f = function(t) Depth = Depth + 1 return CallF(t) end }"));
    // The script ends with S_OK because a failing member call is traced and gives nil to its
    // caller instead of raising an error in it.
    EXPECT_EQ(S_OK, Exec("CallF(R)"));
    // The exact limit is left open: more than 10 shows that the recursion really ran, and less
    // than 1000 that something stopped it.
    EXPECT_EQ("b:true", Eval("Depth > 10 and Depth < 1000"));
    // A simple sum shows that the engine still runs scripts after the recursion was cut off.
    EXPECT_EQ("i:3", Eval("1 + 2"));
}
