// Seeded mutations of recorded valid conversations, fed to both sides: the
// serving side reads mutated requests, the calling side mutated answers. Each
// run ends with a result (the input is finite), never with a crash, and
// leaves its tables to the connection's own clearing.
#include "PdTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace {

typedef std::vector<BYTE> Bytes;

// Grown by hand: GCC 12 warns falsely of bounds on a range insert inlined here.
void Append(Bytes& a, const Bytes& b)
{
    const size_t at = a.size();
    a.resize(at + b.size());
    if (!b.empty())
        memcpy(a.data() + at, b.data(), b.size());
}

Bytes Mutate(const Bytes& in, std::mt19937& rng)
{
    Bytes b = in;
    const int edits = 1 + (int)(rng() % 4);
    for (int i = 0; i < edits && !b.empty(); ++i)
    {
        const size_t at = rng() % b.size();
        switch (rng() % 6)
        {
        case 0: b[at] ^= (BYTE)(1u << (rng() % 8)); break;
        case 1: b[at] = (BYTE)rng(); break;
        case 2: b.insert(b.begin() + at, (BYTE)rng()); break;
        case 3: b.erase(b.begin() + at); break;
        case 4: b.resize(at); break;
        default:
            // Lengths and counts at their edges.
            b[at] = (rng() & 1) ? 0xFF : 0x00;
            break;
        }
    }
    return b;
}

// A serving connection over memory with its root exported; the bytes of that
// export's reference (owner 1 and the id) go to *ref.
struct MemServer
{
    PdMemDuplex stm;
    PdTestConn conn;
    MemServer() : conn(&stm) {}
    Bytes ExportRoot()
    {
        YxP<IYxDisp> root;
        EXPECT_EQ(S_OK, YxProcessDispatchConn::CreateRoot(GetModuleHandleW(nullptr), root.GetAddressOf()));
        PdMemDuplex scratch;
        EXPECT_EQ(S_OK, conn.WriteObjRef(&scratch, root));
        return scratch.out;
    }
};

uint16_t MemberId(const char* name)
{
    YxP<IYxDisp> local;
    YxProcessDispatchConn::CreateRoot(GetModuleHandleW(nullptr), local.GetAddressOf());
    YX_DISP_ITEM_INFO item = {name, 0, 0, 0, nullptr, 0};
    local->GetItemsInfo(1, &item, YX_DISPINFO_ID_FROM_NAME);
    return item.id;
}

// The requests of a conversation, addressed to the root's reference.
Bytes Requests(const Bytes& rootRef)
{
    // The reference as a request target (owner 0) and as a value's object.
    Bytes target = rootRef;
    target[0] = YX_PD_OWNER_RECEIVER;
    PdTestConn writer;
    PdMemDuplex values;
    auto val = [&](YX_VAL& v) { EXPECT_EQ(S_OK, writer.WriteValue(&values, &v)); };
    auto take = [&]() {
        Bytes b = values.out;
        values.out.clear();
        return b;
    };
    auto invoke = [&](const char* name, bool byName, const Bytes& in) {
        Bytes b = {YX_PD_OP_INVOKE};
        Append(b, target);
        if (byName)
        {
            b.push_back(0xFE);
            b.push_back(0xFF);
            YxStrA n(name);
            PdMemDuplex t;
            YxPdWriteText(&t, n);
            Append(b, t.out);
        }
        else
        {
            const uint16_t id = MemberId(name);
            b.push_back((BYTE)id);
            b.push_back((BYTE)(id >> 8));
        }
        Append(b, {0, 0, 0, 0, 7, 0, 0, 0});
        Append(b, in);
        return b;
    };

    Bytes r = {YX_PD_OP_MARK, YX_PD_OP_MEMBERS};
    Append(r, target);
    YX_VAL a, b;
    a.SetUInt32(2);
    b.SetUInt32(3);
    val(a);
    val(b);
    Append(r, invoke("Add", false, take()));
    YX_VAL s;
    s.SetStrPieceA(YxStrPieceA("text", YX_SZ));
    val(s);
    Append(r, invoke("Echo", true, take()));
    YX_VAL bytes;
    const char raw[] = "\x01\x02\x03";
    bytes.SetBinPiece(YxBinPiece{raw, 3});
    val(bytes);
    Append(r, invoke("Len", false, take()));
    YX_VAL x;
    x.SetUInt32(4);
    val(x);
    Append(r, invoke("Twice", false, take()));
    // An object of the caller's: the server calls it back (the answer then
    // has to come from the rest of the input).
    Bytes obj = {1, 0x82, 0, 0, 0x40, 0, 0, 0, 0, 1, 9, 0, 0, 0, 0, 0, 0, 0};
    Bytes n = {1, 7, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    Bytes bounce = obj;
    Append(bounce, n);
    Append(r, invoke("Bounce", false, bounce));
    // What the caller answers to the callback: the listing of its object (one
    // member, Step), then Step's answer (7).
    Bytes listing = {1, 0, 0, 0};
    YxStrA stepName("Step");
    PdMemDuplex t;
    YxPdWriteText(&t, stepName);
    Append(listing, t.out);
    Append(listing, {4, 2, 7, 0, 0, 0, 2, 0, 0, 0});
    for (const char* param : {"peer", "n", "fresh"})
    {
        listing.push_back(0);
        YxStrA pn(param);
        PdMemDuplex pt;
        YxPdWriteText(&pt, pn);
        Append(listing, pt.out);
        Append(listing, param[0] == 'n' ? Bytes{7, 0, 0, 0} : Bytes{0x82, 0, 0, 0x40});
        Append(listing, {1, 0, 0, 0});
    }
    Append(listing, {0, 0, 0, 0});
    Append(r, listing);
    Append(r, {0, 1, 7, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0});
    Bytes release = {YX_PD_OP_RELEASE};
    Append(release, target);
    Append(r, release);
    r.push_back(YX_PD_OP_END);
    return r;
}

TEST(PdMutation, MutatedRequestsEndInAResult)
{
    Bytes rootRef;
    {
        MemServer probe;
        rootRef = probe.ExportRoot();
    }
    std::mt19937 rng(20240519u);
    const DWORD start = GetTickCount();
    int runs = 0, served = 0;
    while (YxTickDiff(GetTickCount(), start) < 2000)
    {
        MemServer s;
        const Bytes ref = s.ExportRoot();
        const Bytes valid = Requests(ref);
        s.stm.in = runs ? Mutate(valid, rng) : valid;
        HRESULT hr = s.conn.ServeLoop();
        if (!runs)
        {
            // The valid conversation itself is served to its end.
            EXPECT_EQ(S_OK, hr);
            EXPECT_EQ(5, s.conn.codes[YX_PD_OP_INVOKE]);
        }
        if (SUCCEEDED(hr))
            ++served;
        ++runs;
    }
    EXPECT_LT(100, runs);
    EXPECT_LT(0, served);
}

// The answers a serving side gives to a listing and to two calls.
struct RecordedAnswers
{
    Bytes listing;
    Bytes addAnswer;
    Bytes makeShapeAnswer;
};

RecordedAnswers Record()
{
    RecordedAnswers rec;
    MemServer s;
    Bytes target = s.ExportRoot();
    target[0] = YX_PD_OWNER_RECEIVER;
    Bytes req = {YX_PD_OP_MEMBERS};
    Append(req, target);
    s.stm.in = req;
    uint8_t code = 0;
    EXPECT_EQ(S_OK, s.conn.ProcessOne(&code));
    rec.listing = s.stm.out;

    s.stm.out.clear();
    const uint16_t add = MemberId("Add");
    req = {YX_PD_OP_INVOKE};
    Append(req, target);
    Append(req, {(BYTE)add, (BYTE)(add >> 8), 0, 0, 0, 0, 7, 0, 0, 0});
    Append(req, {1, 7, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 1, 7, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0});
    s.stm.in = req;
    s.stm.pos = 0;
    EXPECT_EQ(S_OK, s.conn.ProcessOne(&code));
    rec.addAnswer = s.stm.out;

    s.stm.out.clear();
    const uint16_t make = MemberId("MakeShape");
    req = {YX_PD_OP_INVOKE};
    Append(req, target);
    Append(req, {(BYTE)make, (BYTE)(make >> 8), 0, 0, 0, 0, 7, 0, 0, 0});
    s.stm.in = req;
    s.stm.pos = 0;
    EXPECT_EQ(S_OK, s.conn.ProcessOne(&code));
    rec.makeShapeAnswer = s.stm.out;
    return rec;
}

TEST(PdMutation, MutatedAnswersEndInAResult)
{
    const RecordedAnswers rec = Record();
    ASSERT_FALSE(rec.listing.empty());
    const uint16_t add = MemberId("Add");
    const uint16_t make = MemberId("MakeShape");
    std::mt19937 rng(4242u);
    const DWORD start = GetTickCount();
    int runs = 0, answered = 0;
    while (YxTickDiff(GetTickCount(), start) < 2000)
    {
        PdMemDuplex stm;
        PdTestConn conn(&stm);
        Bytes in = {1, 0x44, 0x33, 0x22, 0x11, 0, 0, 0, 0};
        Append(in, runs % 3 == 0 && runs ? Mutate(rec.listing, rng) : rec.listing);
        Append(in, runs % 3 == 1 ? Mutate(rec.addAnswer, rng) : rec.addAnswer);
        Append(in, runs % 3 == 2 ? Mutate(rec.makeShapeAnswer, rng) : rec.makeShapeAnswer);
        stm.in = in;
        YxP<IYxDisp> proxy;
        ASSERT_EQ(S_OK, conn.ReadObjRef(&stm, proxy.GetAddressOf()));
        const uint32_t count = proxy->GetItemCount();
        if (!runs)
        {
            EXPECT_EQ(PdMemberNames(proxy).size(), count);
            EXPECT_LT(10u, count);
        }
        // Each member called with as many values as it says it has.
        for (uint16_t id : {add, make})
        {
            YX_DISP_ITEM_INFO item = {nullptr, id, 0, 0, nullptr, 0};
            if (FAILED(proxy->GetItemsInfo(1, &item, YX_DISPINFO_PARAMS)))
                continue;
            std::vector<YX_VAL> args(item.paramCount);
            if (item.paramCount > 1)
            {
                args[1].SetUInt32(2);
                if (item.paramCount > 2)
                    args[2].SetUInt32(3);
            }
            HRESULT hr = proxy->Invoke(id, item.paramCount, args.empty() ? nullptr : args.data(), YX_OBJOP_GET,
                                       YX_DISP_LEVEL, nullptr);
            if (!runs && id == add)
            {
                EXPECT_EQ(S_OK, hr);
                EXPECT_EQ(5u, args[0].GetUInt32());
            }
            if (SUCCEEDED(hr))
                ++answered;
        }
        ++runs;
    }
    EXPECT_LT(100, runs);
    EXPECT_LT(0, answered);
}

}  // namespace
