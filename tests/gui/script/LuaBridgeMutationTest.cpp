// Seeded random values through the bridge in both directions: Lua values of
// every type (nested tables, tables that reach themselves, huge strings)
// handed to the framework, walked and changed there and handed back; and
// framework values of every kind handed to the scripts and back. Nothing may
// crash, and every reference must be let go at the end.
#include "LuaTestHost.h"

#include "YxGenI/Arr.h"
#include "YxGenI/DispPath.h"

#include <cstdio>
#include <random>

namespace {

class LuaBridgeMutationTest : public LuaEngineTest
{
protected:
    std::mt19937 m_rng;

    uint32_t Pick(uint32_t n) { return static_cast<uint32_t>(m_rng() % n); }

    std::string Scalar()
    {
        static const char* const kScalars[] = {
            "nil", "true", "false", "0", "-1", "0x7FFFFFFF", "0xFFFFFFFF", "0x100000000", "math.mininteger",
            "math.maxinteger", "1.5", "-0.0", "1/0", "0/0", "2^53", "''", "'text'", "'\\0\\255\\n'",
            "string.rep('ab\\0', 200000)", "function() return 1 end", "print", "coroutine.create(print)",
            "_scriptImpl", "io.stdout", "Add", "Keep2",
        };
        return kScalars[Pick(sizeof(kScalars) / sizeof(kScalars[0]))];
    }

    // A program that builds tables T[1..n] with random fields (some pointing
    // at other tables, so cycles and shared tables both occur) and returns
    // one of them or a scalar, kept in the global Last.
    std::string Program()
    {
        const uint32_t n = 1 + Pick(6);
        std::string p = "local T = {} for i = 1, " + std::to_string(n) + " do T[i] = {} end\n";
        const uint32_t fields = Pick(12);
        for (uint32_t i = 0; i < fields; ++i)
        {
            std::string target = "T[" + std::to_string(1 + Pick(n)) + "]";
            std::string key = Pick(2) ? "[" + std::to_string(1 + Pick(3)) + "]" : ".k" + std::to_string(Pick(5));
            std::string value = Pick(3) ? Scalar() : "T[" + std::to_string(1 + Pick(n)) + "]";
            p += target + key + " = " + value + "\n";
        }
        if (Pick(4))
            p += "Last = T[" + std::to_string(1 + Pick(n)) + "]\n";
        else
            p += "Last = " + Scalar() + "\n";
        p += "return Last\n";
        return p;
    }

    // Walks and changes what the framework holds, the way framework code
    // would: members by information and by name, elements, inserts, removes.
    void Walk(const YX_VAL& v, int depth)
    {
        if (depth > 6 || !v.data.p)
            return;
        if (YxValIsArrKind(v.kind))
        {
            YxP<IYxArr> arr;
            if (FAILED(arr.Query(static_cast<IUnknown*>(v.data.p))))
                return;
            uint32_t count = arr->GetCount();
            for (uint32_t i = 0; i < count && i < 8; ++i)
            {
                YX_VAL e;
                if (SUCCEEDED(arr->ElemValue(i, &e, YX_OBJOP_GET, 7, nullptr)))
                    Walk(e, depth + 1);
            }
            switch (Pick(4))
            {
            case 0:
                arr->InsertAt(Pick(count + 2));
                break;
            case 1:
                arr->RemoveAt(Pick(count + 1));
                break;
            case 2:
            {
                YX_VAL s;
                s.SetUInt32(m_rng());
                arr->ElemValue(Pick(count + 1), &s, YX_OBJOP_SET, 7, nullptr);
                break;
            }
            default:
                arr->SetCount(Pick(5));
                break;
            }
            return;
        }
        if (v.kind != YX_VALKIND_DISP)
            return;
        IYxDisp* d = static_cast<IYxDisp*>(v.data.p);
        d->GetItemCount();
        YxDispInfoList list(d);
        list.Load(YX_DISPINFO_NAME_FROM_ID | YX_DISPINFO_PARAMS);
        for (uint32_t i = 0; i < list.GetCount(); ++i)
        {
            const YX_DISP_ITEM_INFO* it = list.GetItem(i);
            if (!it || !it->name)
                continue;
            YX_VAL m;
            if (SUCCEEDED(YxDispInvokeItem(d, it, 0x10001, &m, YX_OBJOP_GET | YX_VALOP_NOCALL_TEST, 7, nullptr)))
                Walk(m, depth + 1);
        }
        YX_VAL s;
        s.SetStrPieceA(YxStrPieceA("set by the framework", YX_SZ));
        const char* names[] = {"k0", "k1", "new"};
        d->Invoke(YxDispName(names[Pick(3)]), 0x10001, &s, YX_OBJOP_SET, 7, nullptr);
    }

    static const uint32_t YX_VALOP_NOCALL_TEST = 0x08000000u;
};

TEST_F(LuaBridgeMutationTest, LuaValuesThroughTheFrameworkAndBack)
{
    TestDisp other(5);
    YX_VAL o;
    o.SetDisp(&other);
    ASSERT_EQ(S_OK, Exec("Keep2 = nil"));
    for (uint32_t seed = 1; seed <= 400; ++seed)
    {
        m_rng.seed(seed);
        const std::string program = Program();
        SCOPED_TRACE(testing::Message() << "seed " << seed << "\n" << program);
        {
            YX_VAL v;
            HRESULT hr = RunInto(program.c_str(), 0, &v);
            // The conversion's refusals: a table that reaches itself or nests
            // too deep, an integer beyond 32 bits, a userdata of no bridge type.
            ASSERT_TRUE(hr == S_OK || hr == YX_E_SIZE_LIMIT || hr == DISP_E_TYPEMISMATCH || hr == E_NOTIMPL)
                << std::hex << hr;
            if (hr == S_OK)
            {
                m_host.m_keep.Reset();
                ASSERT_EQ(S_OK, YxValAssign(&m_host.m_keep, v.kind, &v, YX_OBJOP_SET | YX_VALOP_SHARE,
                                            YX_VALLEVEL_ALL, nullptr));
                // Back in Lua it is the same value (NaN is itself only as NaN;
                // a framework object comes back in a new userdata).
                EXPECT_EQ("b:true", Eval("rawequal(Keep, Last) or Keep == Last or (Keep ~= Keep and Last ~= Last) "
                                         "or (type(Last) == 'userdata' and Keep.Num == Last.Num)"));
                Walk(v, 0);
            }
        }
        m_host.m_keep.Reset();
        // The framework let go of every Lua value it was handed.
        ASSERT_EQ(0u, YxLuaHeldValueCount());
        if (seed % 7 == 0)
        {
            // An object of the framework inside the tables, now and then.
            m_host.m_keep.Reset();
            YxValAssign(&m_host.m_keep, o.kind, &o, YX_OBJOP_SET | YX_VALOP_SHARE, YX_VALLEVEL_ALL, nullptr);
            ASSERT_EQ(S_OK, Exec("Keep2 = Keep"));
            m_host.m_keep.Reset();
        }
        ASSERT_EQ(S_OK, Exec("Last = nil collectgarbage()"));
    }
    ASSERT_EQ(S_OK, Exec("Keep2 = nil collectgarbage()"));
    o.Reset();
    EXPECT_EQ(0, other.m_refs);
}

TEST_F(LuaBridgeMutationTest, FrameworkValuesThroughLuaAndBack)
{
    TestDisp other(5);
    const uint32_t kinds[] = {
        YX_VALKIND_EMPTY, YX_VALKIND_BOOL,   YX_VALKIND_I8,     YX_VALKIND_U8,    YX_VALKIND_I16,   YX_VALKIND_U16,
        YX_VALKIND_I32,   YX_VALKIND_U32,    YX_VALKIND_I64,    YX_VALKIND_U64,   YX_VALKIND_FLOAT, YX_VALKIND_DOUBLE,
        YX_VALKIND_TIME,  YX_VALKIND_ERROR,  YX_VALKIND_BYTES,  YX_VALKIND_STRA,  YX_VALKIND_STRW,  YX_VALKIND_DISP,
        YX_VALKIND_UNK,   YX_VALKIND_STM,    0x100u + 7,        17u,              70u,              YX_VALKIND_ARR,
    };
    const uint32_t flagChoices[] = {0, 0, 0, YX_VAL_F_NULL, YX_VAL_F_INDETM, YX_VAL_F_SECURE, 0x80000000u};
    for (uint32_t seed = 1; seed <= 400; ++seed)
    {
        m_rng.seed(seed);
        const uint32_t kind = kinds[Pick(sizeof(kinds) / sizeof(kinds[0]))];
        SCOPED_TRACE(testing::Message() << "seed " << seed << " kind " << kind);
        YX_VAL v;
        switch (kind)
        {
        case YX_VALKIND_BYTES:
        case YX_VALKIND_STRA:
        {
            std::string data(Pick(4) ? Pick(100) : 100000 + Pick(100000), '\0');
            for (char& c : data)
                c = static_cast<char>(m_rng());
            if (kind == YX_VALKIND_BYTES)
                v.SetBinPiece(YxBinPiece{data.data(), static_cast<uint32_t>(data.size())});
            else
                v.SetStrPieceA(YxStrPieceA(data.data(), static_cast<uint32_t>(data.size())));
            break;
        }
        case YX_VALKIND_STRW:
        {
            std::wstring data(Pick(300), L'\0');
            for (wchar_t& c : data)
                c = static_cast<wchar_t>(m_rng());  // lone surrogates included
            YxStrW s;
            s.AssignPart(data.data(), static_cast<UINT>(data.size()));
            v.SetStrW(s);
            break;
        }
        case YX_VALKIND_DISP:
            if (Pick(4))
                v.SetDisp(&other);
            else
                v.ResetToKind(YX_VALKIND_DISP);
            break;
        case YX_VALKIND_UNK:
            v.ResetToKind(YX_VALKIND_UNK);
            if (Pick(2))
                v.data.unk = YxAddRef(static_cast<IUnknown*>(static_cast<IYxDisp*>(&other)));
            break;
        case YX_VALKIND_ARR:
        {
            const uint32_t elemKinds[] = {YX_VALKIND_I32, YX_VALKIND_STRA, YX_VALKIND_DISP, YX_VALKIND_BOOL};
            const uint32_t ek = elemKinds[Pick(4)];
            YxP<IYxArr> arr;
            ASSERT_EQ(S_OK, YxArrCreate(ek, nullptr, Pick(5), arr.GetAddressOf()));
            if (ek == YX_VALKIND_DISP && arr->GetCount())
            {
                YX_VAL e;
                e.SetDisp(&other);
                arr->ElemValue(0, &e, YX_OBJOP_SET | YX_VALOP_SHARE, 7, nullptr);
            }
            v.SetArr(arr);
            break;
        }
        case YX_VALKIND_STM:
        case 0x100u + 7:
            v.ResetToKind(kind);  // no object
            break;
        default:
            v.ResetToKind(kind);
            if (kind != YX_VALKIND_EMPTY)
                v.data.u64 = (static_cast<uint64_t>(m_rng()) << 32) | m_rng();
            break;
        }
        v.flags |= flagChoices[Pick(sizeof(flagChoices) / sizeof(flagChoices[0]))];
        m_host.m_keep.Reset();
        // Kinds no value holds cannot even be copied: nothing to hand over.
        if (FAILED(YxValAssign(&m_host.m_keep, v.kind, &v, YX_OBJOP_SET | YX_VALOP_SHARE, YX_VALLEVEL_ALL, nullptr)))
            continue;
        // Read, handed back, called with, enumerated where it can be.
        std::string r = Eval("return (function() local x = Keep Keep = x local k = KindOf(x) "
                             "local ok = pcall(function() for _ in pairs(x) do end end) "
                             "return type(x) end)()");
        EXPECT_EQ(0u, r.find("s:")) << r;
        m_host.m_keep.Reset();
        v.Reset();
        ASSERT_EQ(S_OK, Exec("collectgarbage()"));
        ASSERT_EQ(0, other.m_refs);
        ASSERT_EQ(0u, YxLuaHeldValueCount());
    }
}

}  // namespace
