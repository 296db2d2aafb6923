// Two connections over one pipe inside the process: the far one serves this
// program's root on a thread of its own, the test calls through proxies of
// the near one.
#include "PdTestSupport.h"

#include <gtest/gtest.h>

namespace {

uint32_t IdOfMember(IYxDisp* obj, const char* name)
{
    YX_DISP_ITEM_INFO item = {name, 0, 0, 0, nullptr, 0};
    EXPECT_EQ(S_OK, obj->GetItemsInfo(1, &item, YX_DISPINFO_ID_FROM_NAME));
    return item.id;
}

TEST(PdCall, ProxyListsThePeersMembersOnceAndCallsByPositionAndByName)
{
    PdConnPair pair;
    YxP<IYxDisp> root = pair.Root();
    ASSERT_TRUE(root);
    YxP<IYxDisp> local;
    ASSERT_EQ(S_OK, YxProcessDispatchConn::CreateRoot(GetModuleHandleW(nullptr), local.GetAddressOf()));
    EXPECT_EQ(PdMemberNames(local), PdMemberNames(root));
    EXPECT_EQ(local->GetItemCount(), root->GetItemCount());

    YX_VAL r, a, b;
    a.SetUInt32(40);
    b.SetUInt32(2);
    ASSERT_EQ(S_OK, PdInvoke(root, "Add", {&r, &a, &b}));
    EXPECT_EQ(42u, r.GetUInt32());

    YX_VAL args[3];
    args[1].SetUInt32(7);
    args[2].SetUInt32(8);
    const uint32_t add = IdOfMember(root, "Add");
    ASSERT_EQ(S_OK, root->Invoke(add, 3, args, YX_OBJOP_GET, YX_DISP_LEVEL, nullptr));
    EXPECT_EQ(15u, args[0].GetUInt32());

    // In and out through one parameter.
    YX_VAL x;
    x.SetUInt32(21);
    ASSERT_EQ(S_OK, PdInvoke(root, "Twice", {&x}));
    EXPECT_EQ(42u, x.GetUInt32());

    // Texts both ways.
    YX_VAL echoed, text;
    text.SetStrPieceA(YxStrPieceA("h\xC3\xA9llo", YX_SZ));
    ASSERT_EQ(S_OK, PdInvoke(root, "Echo", {&echoed, &text}));
    EXPECT_EQ(YX_VALKIND_STRA, echoed.kind);
    EXPECT_STREQ("h\xC3\xA9llo", static_cast<const char*>(echoed.data.p));

    root = nullptr;
    // (The far side counts a request once it has answered it: read after its end.)
    EXPECT_EQ(S_OK, pair.Stop());
    EXPECT_EQ(1, pair.farConn.codes[YX_PD_OP_MEMBERS]);
    EXPECT_EQ(4, pair.farConn.codes[YX_PD_OP_INVOKE]);
}

TEST(PdCall, MembersFailureIsItsResultOnlyAndOutValuesStillArrive)
{
    PdConnPair pair;
    YxP<IYxDisp> root = pair.Root();
    YX_VAL r;
    EXPECT_EQ(E_ACCESSDENIED, PdInvoke(root, "Fail", {&r}));
    EXPECT_EQ(7u, r.GetUInt32());
    EXPECT_EQ(S_OK, pair.nearConn.GetBroken());
    YX_VAL s, a, b;
    a.SetUInt32(1);
    b.SetUInt32(1);
    EXPECT_EQ(S_OK, PdInvoke(root, "Add", {&s, &a, &b}));
    EXPECT_EQ(2u, s.GetUInt32());
}

TEST(PdCall, AnObjectPassedTwiceIsOneProxyAndComesBackWithOneRelease)
{
    PdConnPair pair;
    YxP<IYxDisp> root = pair.Root();
    YxP<IYxDisp> thing = PdNew<PdThing>();
    YX_VAL r, a, b;
    a.SetDisp(thing);
    b.SetDisp(thing);
    ASSERT_EQ(S_OK, PdInvoke(root, "Same", {&r, &a, &b}));
    EXPECT_TRUE(r.GetBool());
    a.Reset();
    b.Reset();
    // The peer's one proxy went with the arguments: its release came back
    // before the answer's last mark (a second one would have broken the call).
    EXPECT_EQ(0u, pair.nearConn.GetExportCount());
    EXPECT_EQ(S_OK, pair.nearConn.GetBroken());
    EXPECT_EQ(1, static_cast<PdCounted<PdThing>*>(thing.Get())->Refs());
}

TEST(PdCall, AProxyPassedBackToItsOwnerIsTheOriginalObject)
{
    PdConnPair pair;
    YxP<IYxDisp> root = pair.Root();
    YxP<IYxDisp> thing = PdNew<PdThing>();
    YX_VAL o;
    o.SetDisp(thing);
    ASSERT_EQ(S_OK, PdInvoke(root, "Keep", {&o}));
    o.Reset();
    EXPECT_EQ(1u, pair.nearConn.GetExportCount());
    YX_VAL back(YX_VALKIND_DISP);
    ASSERT_EQ(S_OK, PdInvoke(root, "Kept", {&back}));
    EXPECT_EQ(thing.Get(), back.GetDisp());
    back.Reset();

    // And the peer's own object, sent back to it, is its object again.
    YX_VAL shape(YX_VALKIND_DISP);
    ASSERT_EQ(S_OK, PdInvoke(root, "MakeShape", {&shape}));
    YX_VAL r, a, b;
    a.SetDisp(shape.GetDisp());
    b.SetDisp(shape.GetDisp());
    ASSERT_EQ(S_OK, PdInvoke(root, "Same", {&r, &a, &b}));
    EXPECT_TRUE(r.GetBool());

    YX_VAL none[1];
    ASSERT_EQ(S_OK, root->Invoke(YxDispName("Drop"), 0, none, YX_OBJOP_GET, YX_DISP_LEVEL, nullptr));
    EXPECT_EQ(0u, pair.nearConn.GetExportCount());
}

TEST(PdCall, CallbacksNestTwoDeepAndTheInnerOneListsAFreshProxy)
{
    PdConnPair pair;
    YxP<IYxDisp> root = pair.Root();
    YxP<IYxDisp> stepper = PdNew<PdStepper>();
    YX_VAL r, cb, n;
    cb.SetDisp(stepper);
    n.SetUInt32(2);
    // Bounce(2) = 200 + Step(2); Step(2) = 20 + 3 + Bounce(1); Bounce(1) = 100 + Step(1) = 100 + 10 + 3.
    ASSERT_EQ(S_OK, PdInvoke(root, "Bounce", {&r, &cb, &n}));
    EXPECT_EQ(336u, r.GetUInt32());
    cb.Reset();
    EXPECT_EQ(S_OK, pair.nearConn.GetBroken());
    EXPECT_EQ(0u, pair.nearConn.GetExportCount());
    EXPECT_EQ(1u, pair.nearConn.GetProxyCount());  // the root's
    EXPECT_EQ(0, pair.nearConn.broken);
}

TEST(PdCall, ServedCallsNestAtMost64DeepAndTheSessionEnds)
{
    PdConnPair pair;
    YxP<IYxDisp> root = pair.Root();
    YxP<IYxDisp> stepper = PdNew<PdStepper>();
    YX_VAL r, cb, n;
    cb.SetDisp(stepper);
    n.SetUInt32(10);
    ASSERT_EQ(S_OK, PdInvoke(root, "Depth", {&r, &cb, &n}));
    EXPECT_EQ(21u, r.GetUInt32());

    n.SetUInt32(200);
    EXPECT_TRUE(FAILED(PdInvoke(root, "Depth", {&r, &cb, &n})));
    EXPECT_TRUE(FAILED(pair.nearConn.GetBroken()));
    EXPECT_LT(0, pair.nearConn.broken);
    EXPECT_EQ(YX_E_SIZE_LIMIT, pair.Stop());
}

TEST(PdCall, NamesAndIdsAreResolvedWithoutTraffic)
{
    PdConnPair pair;
    YxP<IYxDisp> root = pair.Root();
    ASSERT_LT(0u, root->GetItemCount());

    YX_DISP_ITEM_INFO items[3] = {
        {"Add", 0, 0, 0, nullptr, 0}, {"Nope", 0, 0, 0, nullptr, 0}, {"Echo", 0, 0, 0, nullptr, 0}};
    EXPECT_EQ(YX_E_NOT_FOUND, root->GetItemsInfo(3, items, YX_DISPINFO_ID_FROM_NAME | YX_DISPINFO_PARAMS));
    EXPECT_EQ(YX_DISPID_NOT_FOUND, items[1].id);
    EXPECT_NE(YX_DISPID_NOT_FOUND, items[0].id);
    EXPECT_NE(YX_DISPID_NOT_FOUND, items[2].id);
    EXPECT_EQ(3u, items[0].paramCount);
    EXPECT_STREQ("Echo", items[2].name);
    root->FreeItemsInfo(3, items);

    YX_VAL v[3];
    EXPECT_EQ(YX_E_NOT_FOUND, root->Invoke(YxDispName("Nope"), 1, v, YX_OBJOP_GET, YX_DISP_LEVEL, nullptr));
    // The reserved ids are never read as a name's address.
    struct
    {
        uintptr_t id;
        HRESULT expect;
    } reserved[] = {{0xFFF0u, E_INVALIDARG}, {0xFFFEu, E_INVALIDARG}, {0xFFFFu, YX_E_NOT_FOUND}, {5000u, E_INVALIDARG}};
    for (const auto& c : reserved)
        EXPECT_EQ(c.expect, root->Invoke(c.id, 1, v, YX_OBJOP_GET, YX_DISP_LEVEL, nullptr)) << c.id;
    root = nullptr;
    EXPECT_EQ(S_OK, pair.Stop());
    EXPECT_EQ(0, pair.farConn.codes[YX_PD_OP_INVOKE]);
    EXPECT_EQ(1, pair.farConn.codes[YX_PD_OP_MEMBERS]);
}

TEST(PdCall, InValuesOfAnotherKindAreConvertedOrRefusedAndTheSessionGoesOn)
{
    PdConnPair pair;
    YxP<IYxDisp> root = pair.Root();
    YxP<IYxDisp> thing = PdNew<PdThing>();
    YX_VAL r, d;
    // A borrowed piece travels as owned bytes of the parameter's owned kind.
    const char bytes[] = "12345";
    YxBinPiece piece = {bytes, 5};
    d.ChangeKind(YX_VALKIND_BYTES_REF);
    d.data.piece.ptr = piece.text;
    d.data.piece.len = piece.len;
    ASSERT_EQ(S_OK, PdInvoke(root, "Len", {&r, &d}));
    EXPECT_EQ(5u, r.GetUInt32());

    // An object where bytes are due never reaches the member.
    YX_VAL obj;
    obj.SetDisp(thing);
    EXPECT_EQ(DISP_E_TYPEMISMATCH, PdInvoke(root, "Len", {&r, &obj}));
    obj.Reset();
    // A number converts; an object does not.
    YX_VAL s, a, b;
    a.SetUInt64(5);
    b.SetDisp(thing);
    EXPECT_EQ(DISP_E_TYPEMISMATCH, PdInvoke(root, "Add", {&s, &a, &b}));
    b.Reset();
    b.SetUInt32(6);
    EXPECT_EQ(S_OK, PdInvoke(root, "Add", {&s, &a, &b}));
    EXPECT_EQ(11u, s.GetUInt32());
    EXPECT_EQ(S_OK, pair.nearConn.GetBroken());
    EXPECT_EQ(0u, pair.nearConn.GetExportCount());
}

TEST(PdCall, AProxyOfAnEndedSessionFailsAndTouchesNothing)
{
    PdConnPair pair;
    YxP<IYxDisp> old = pair.Root();
    ASSERT_LT(0u, old->GetItemCount());
    pair.nearConn.Clear();

    YxP<IYxDisp> fresh = pair.Root();
    ASSERT_TRUE(fresh);
    EXPECT_EQ(1u, pair.nearConn.GetProxyCount());
    YX_VAL r, a, b;
    a.SetUInt32(1);
    b.SetUInt32(2);
    EXPECT_EQ(YX_E_INVALID_STATE, PdInvoke(old, "Add", {&r, &a, &b}));
    old = nullptr;
    // Its death left the new session's table as it was (and sent nothing).
    EXPECT_EQ(1u, pair.nearConn.GetProxyCount());
    EXPECT_EQ(S_OK, PdInvoke(fresh, "Add", {&r, &a, &b}));
    EXPECT_EQ(3u, r.GetUInt32());
    fresh = nullptr;
    EXPECT_EQ(S_OK, pair.Stop());
    EXPECT_EQ(1, pair.farConn.codes[YX_PD_OP_INVOKE]);
    EXPECT_EQ(1, pair.farConn.codes[YX_PD_OP_RELEASE]);  // the fresh root's
}

}  // namespace
