// A proxy as a property storage: its elements are the peer object's
// properties, opened, read and written over the pipe.
#include "PdTestSupport.h"

#include <gtest/gtest.h>

#include <map>

#include "YxGenI/PropStgMgr.h"

namespace {

// Asks root for a new object through one of its Make members. v lets go of its reference on
// return, so the pointer takes one of its own (true).
YxP<IYxDisp> MakeRemote(IYxDisp* root, const char* maker)
{
    YX_VAL v(YX_VALKIND_DISP);
    EXPECT_EQ(S_OK, PdInvoke(root, maker, {&v}));
    return YxP<IYxDisp>(v.GetDisp(), true);
}

YxP<IYxPropStg> StgOf(IUnknown* obj)
{
    YxP<IYxPropStg> stg;
    EXPECT_EQ(S_OK, stg.Query(obj));
    return stg;
}

// Kind 0 gives an enumerator, the two element kinds a blank leaf or sub-storage that OpenElement
// then ties to a member.
YxP<IUnknown> Child(IYxPropStg* stg, uint32_t kind)
{
    YxP<IUnknown> obj;
    EXPECT_EQ(S_OK, YxStgCreateChildObj(stg, kind, obj.GetAddressOf()));
    return obj;
}

TEST(PdStg, TheElementsAreTheOneUnnamedParameterMembers)
{
    PdConnPair pair;
    YxP<IYxDisp> root = pair.Root();
    YxP<IYxDisp> shape = MakeRemote(root, "MakeShape");
    YxP<IYxPropStg> stg = StgOf(shape);
    YxP<IUnknown> e = Child(stg, 0);
    // A plain cast, valid because kind 0 was asked for. It takes no reference, so e has to stay
    // alive as long as en is used.
    IYxPropStgEnum* en = static_cast<IYxPropStgEnum*>(e.Get());
    std::vector<std::pair<std::wstring, uint32_t>> seen;
    HRESULT hr;
    while ((hr = en->Next()) == S_OK)
    {
        HRESULT nameHr = E_FAIL, kindHr = E_FAIL;
        const wchar_t* name = en->GetName(&nameHr);
        uint32_t kind = en->GetKind(&kindHr);
        EXPECT_EQ(S_OK, nameHr);
        EXPECT_EQ(S_OK, kindHr);
        seen.push_back({name ? name : L"<null>", kind});
    }
    EXPECT_EQ(YX_S_ENUM_END, hr);
    EXPECT_EQ(YX_S_ENUM_END, en->Next());
    // PdShape has three members. A and B have one unnamed parameter each; Run has a result and a
    // named x and is no element. B's parameter is an object, which makes it a sub-storage.
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ(L"A", seen[0].first);
    EXPECT_EQ(YX_STGELEM_LEAF, seen[0].second);
    EXPECT_EQ(L"B", seen[1].first);
    EXPECT_EQ(YX_STGELEM_STG, seen[1].second);
    YxP<IYxPropStg> back(en->GetStorage(), false);
    EXPECT_TRUE(back->IsSame(stg));
}

TEST(PdStg, OpenElementAnswersByWhatTheMemberIs)
{
    PdConnPair pair;
    YxP<IYxDisp> root = pair.Root();
    YxP<IYxDisp> shape = MakeRemote(root, "MakeShape");
    YxP<IYxPropStg> stg = StgOf(shape);
    YxP<IUnknown> leaf = Child(stg, YX_STGELEM_LEAF);
    YxP<IUnknown> agg = Child(stg, YX_STGELEM_STG);
    // One leaf and one sub-storage serve the whole table. For a missing name the flags decide
    // between unsupported (CREATE) and not found (EXISTING). For a present one, CREATE alone is an
    // error, while CREATE with EXISTING gives a success code that says the element was there.
    struct
    {
        const wchar_t* name;
        uint32_t kind;
        // Without an object the call just tells whether the element could be opened as that kind.
        bool withObject;
        uint32_t flags;
        HRESULT expect;
    } cases[] = {
        {L"A", YX_STGELEM_STG, true, YX_STGOPEN_EXISTING, YX_E_NOT_FOUND},
        {L"B", YX_STGELEM_LEAF, true, YX_STGOPEN_EXISTING, YX_E_UNSUPPORTED},
        {L"Nope", YX_STGELEM_LEAF, false, YX_STGOPEN_CREATE, YX_E_UNSUPPORTED},
        {L"Nope", YX_STGELEM_LEAF, false, YX_STGOPEN_EXISTING, YX_E_NOT_FOUND},
        {L"A", YX_STGELEM_LEAF, false, YX_STGOPEN_EXISTING | YX_STGOPEN_CREATE, YX_S_ALREADY_EXISTS},
        {L"A", YX_STGELEM_LEAF, false, YX_STGOPEN_CREATE, YX_E_ALREADY_EXISTS},
        {L"Run", YX_STGELEM_LEAF, true, YX_STGOPEN_EXISTING, YX_E_UNSUPPORTED},
        {L"A", YX_STGELEM_LEAF, true, YX_STGOPEN_EXISTING, S_OK},
        {L"A", YX_STGELEM_LEAF, false, YX_STGOPEN_EXISTING, S_OK},
        {nullptr, YX_STGELEM_LEAF, false, YX_STGOPEN_EXISTING, YX_E_NOT_FOUND},
    };
    for (const auto& c : cases)
    {
        IUnknown* obj = c.withObject ? (c.kind == YX_STGELEM_STG ? agg.Get() : leaf.Get()) : nullptr;
        EXPECT_EQ(c.expect, stg->OpenElement(c.name, c.kind, obj, nullptr, c.flags))
            << (c.name ? "" : "<null>") << (c.name ? std::string(c.name, c.name + wcslen(c.name)) : "") << " " << c.kind
            << " " << c.flags;
    }
    // A leaf of another class is refused.
    YxP<IUnknown> bagLeaf;
    YxP<IYxPrm> bag;
    ASSERT_EQ(S_OK, bag.CreatePrm());
    // Made by the bag's own storage, so this leaf has the bag's leaf class and not the proxy's.
    ASSERT_EQ(S_OK, YxStgCreateChildObj(StgOf(bag), YX_STGELEM_LEAF, bagLeaf.GetAddressOf()));
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE,
              stg->OpenElement(L"A", YX_STGELEM_LEAF, bagLeaf, nullptr, YX_STGOPEN_EXISTING));
}

TEST(PdStg, LeavesAndSubStoragesReachThePeersValues)
{
    PdConnPair pair;
    YxP<IYxDisp> root = pair.Root();
    YxP<IYxDisp> shape = MakeRemote(root, "MakeShape");
    YxP<IYxPropStg> stg = StgOf(shape);
    YxP<IUnknown> leafObj = Child(stg, YX_STGELEM_LEAF);
    ASSERT_EQ(S_OK, stg->OpenElement(L"A", YX_STGELEM_LEAF, leafObj, nullptr, YX_STGOPEN_EXISTING));
    IYxPropStgProp* leaf = static_cast<IYxPropStgProp*>(leafObj.Get());
    YX_VAL v;
    v.SetUInt32(17);
    // The leaf sends this to the peer's shape. Reading 17 back through the member as well shows
    // that it arrived there and was not merely held in the leaf.
    ASSERT_EQ(S_OK, leaf->Value(&v, YX_OBJOP_SET, YX_DISP_LEVEL, nullptr));
    YX_VAL got;
    ASSERT_EQ(S_OK, leaf->Value(&got, YX_OBJOP_GET, YX_DISP_LEVEL, nullptr));
    EXPECT_EQ(17u, got.GetUInt32());
    YX_VAL viaMember;
    ASSERT_EQ(S_OK, PdInvoke(shape, "A", {&viaMember}));
    EXPECT_EQ(17u, viaMember.GetUInt32());

    // B holds a bag of the peer; as a sub-storage it is that bag.
    YxP<IYxDisp> remoteBag = MakeRemote(root, "MakeBag");
    YX_VAL b;
    b.SetDisp(remoteBag);
    // Needed before B can be opened: a new shape's B has the object kind but holds no object.
    ASSERT_EQ(S_OK, PdInvoke(shape, "B", {&b}, YX_OBJOP_SET));
    YxP<IUnknown> agg = Child(stg, YX_STGELEM_STG);
    ASSERT_EQ(S_OK, stg->OpenElement(L"B", YX_STGELEM_STG, agg, nullptr, YX_STGOPEN_EXISTING));
    YxP<IYxPropStg> sub = StgOf(agg);
    YxP<IUnknown> subLeaf = Child(sub, YX_STGELEM_LEAF);
    EXPECT_EQ(S_OK, sub->OpenElement(L"N", YX_STGELEM_LEAF, subLeaf, nullptr, YX_STGOPEN_EXISTING));
    // The bag went over as this side's proxy and came back as the same object, not as a proxy of a
    // proxy.
    EXPECT_TRUE(sub->IsSame(StgOf(remoteBag)));
}

TEST(PdStg, TwoPropertiesOfOneObjectAreTwoElements)
{
    PdConnPair pair;
    YxP<IYxDisp> root = pair.Root();
    YxP<IYxDisp> bag = MakeRemote(root, "MakeBag");
    YxP<IYxPropStg> stg = StgOf(bag);
    YxP<IUnknown> n1 = Child(stg, YX_STGELEM_LEAF), n2 = Child(stg, YX_STGELEM_LEAF), s = Child(stg, YX_STGELEM_LEAF);
    ASSERT_EQ(S_OK, stg->OpenElement(L"N", YX_STGELEM_LEAF, n1, nullptr, YX_STGOPEN_EXISTING));
    ASSERT_EQ(S_OK, stg->OpenElement(L"N", YX_STGELEM_LEAF, n2, nullptr, YX_STGOPEN_EXISTING));
    ASSERT_EQ(S_OK, stg->OpenElement(L"S", YX_STGELEM_LEAF, s, nullptr, YX_STGOPEN_EXISTING));
    IYxPropStgProp* leafN = static_cast<IYxPropStgProp*>(n1.Get());
    EXPECT_TRUE(leafN->IsSame(n2));
    // The storage manager skips a copy onto "the same" element: S must not be N.
    EXPECT_FALSE(leafN->IsSame(s));
    EXPECT_FALSE(leafN->IsSame(bag));
}

// Lists an object's properties as text, keyed by paths such as Sub.X, so that two objects can be
// compared with ==. It works alike on a local object and on a proxy, whose values are read over
// the pipe. Numbers carry their kind, so an equal number of another kind differs. The objects have
// to form a tree, since sub-objects are followed to the end.
std::map<std::string, std::string> Flatten(IYxDisp* obj, const std::string& prefix = "")
{
    std::map<std::string, std::string> out;
    YxDispInfoList list(obj);
    list.Load(YX_DISPINFO_NAME_FROM_ID | YX_DISPINFO_PARAMS);
    for (uint32_t i = 0; i < list.GetCount(); ++i)
    {
        const YX_DISP_ITEM_INFO* item = list.GetItem(i);
        YX_VAL v;
        obj->Invoke(item->id, 1, &v, YX_OBJOP_GET | YX_VALOP_SHARE, YX_DISP_LEVEL, nullptr);
        const std::string name = prefix + (item->name ? item->name : "?");
        // A property of the object kind that holds nothing falls through to the last branch and
        // stays in the result.
        if (v.kind == YX_VALKIND_DISP && v.GetDisp())
        {
            auto sub = Flatten(v.GetDisp(), name + ".");
            out.insert(sub.begin(), sub.end());
        }
        else if (v.kind == YX_VALKIND_STRA)
            out[name] = std::string("s:") + (v.data.p ? static_cast<const char*>(v.data.p) : "");
        else
            out[name] = std::to_string(v.kind) + ":" + std::to_string(v.GetUInt64(v.GetUInt32()));
    }
    return out;
}

TEST(PdStg, ABagCopiedToAPeersObjectAndBackIsEqual)
{
    PdConnPair pair;
    YxP<IYxDisp> root = pair.Root();
    YxP<IYxDisp> remote = MakeRemote(root, "MakeBag");

    // The same members as the peer's bag, with other values.
    YxP<IYxDisp> original;
    {
        // The same MakeBag, called on a root in this process with no connection between.
        YX_VAL v(YX_VALKIND_DISP);
        YxP<IYxDisp> local;
        ASSERT_EQ(S_OK, YxProcessDispatchConn::CreateRoot(GetModuleHandleW(nullptr), local.GetAddressOf()));
        ASSERT_EQ(S_OK, PdInvoke(local, "MakeBag", {&v}));
        original.Assign(v.GetDisp());
        YX_VAL n, s, x;
        // MakeBag starts with 0, an empty text and 0, so these values differ from what the peer
        // holds before the copy.
        n.SetUInt32(5);
        s.SetStrPieceA(YxStrPieceA("five", YX_SZ));
        x.SetUInt32(7);
        ASSERT_EQ(S_OK, PdInvoke(original, "N", {&n}, YX_OBJOP_SET));
        ASSERT_EQ(S_OK, PdInvoke(original, "S", {&s}, YX_OBJOP_SET));
        YX_VAL sub(YX_VALKIND_DISP);
        ASSERT_EQ(S_OK, PdInvoke(original, "Sub", {&sub}));
        ASSERT_EQ(S_OK, PdInvoke(sub.GetDisp(), "X", {&x}, YX_OBJOP_SET));
    }
    IYxPropStgMgr* mgr = YxGetPropStgMgr();
    ASSERT_TRUE(mgr);
    // The empty names mean the bag as a whole. Its members exist at the peer already, so the copy
    // has to write values there but create nothing.
    ASSERT_EQ(S_OK, mgr->Operate(StgOf(original), L"", YX_STGELEM_STG, L"", nullptr, 3, YX_OBJOP_COPY, StgOf(remote),
                                 nullptr));
    EXPECT_EQ(Flatten(original), Flatten(remote));
    EXPECT_EQ(0, mgr->Compare(StgOf(original), L"", 0, L"", 0, StgOf(remote), nullptr, nullptr));

    // The way back starts from an empty bag, so here the copy has to create the members too.
    YxP<IYxPrm> copyBag;
    ASSERT_EQ(S_OK, copyBag.CreatePrm());
    YxP<IYxDisp> copy;
    ASSERT_EQ(S_OK, copy.Query(copyBag));
    ASSERT_EQ(S_OK,
              mgr->Operate(StgOf(remote), L"", YX_STGELEM_STG, L"", nullptr, 3, YX_OBJOP_COPY, StgOf(copy), nullptr));
    auto expect = Flatten(original);
    // Pins the size, since two empty maps would be equal as well.
    EXPECT_EQ(3u, expect.size());  // N, S, Sub.X
    EXPECT_EQ(expect, Flatten(copy));
    EXPECT_EQ("s:five", Flatten(copy)["S"]);
    EXPECT_EQ(0, mgr->Compare(StgOf(original), L"", 0, L"", 0, StgOf(copy), nullptr, nullptr));
}

}  // namespace
