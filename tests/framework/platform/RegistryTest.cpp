// The registry storage on the real registry: the provider results of
// OpenElement for subkeys and values, enumeration order, deletion, the parent
// walk, the unattached storage and the access mask held by the whole tree.
#include "RegTestKey.h"
#include "TestValText.h"

#include "YxGenI/Prm.h"
#include "YxGenI/Registry.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Root wraps a newly opened handle in a storage, and Child makes a blank object that OpenElement
// or OpenParent later attaches to a real element. AsStg and AsProp then ask that object for the
// interface a test needs.
class RegistryTest : public RegTestKey
{
protected:
    // The mask is passed twice: OpenNew uses it for this handle, and the storage keeps it for the
    // keys opened below. Each call opens a separate handle, so two roots are not the same storage.
    YxP<IYxPropStg> Root(REGSAM access = KEY_ALL_ACCESS)
    {
        YxP<IYxPropStg> stg;
        EXPECT_EQ(S_OK, YxRegistryCreate(OpenNew(access), access, stg.GetAddressOf()));
        return stg;
    }
    // Kind 0 gives an enumerator over the storage. The helpers check with EXPECT because ASSERT
    // returns without a value and would not compile here; after a failure they return a null
    // pointer.
    static YxP<IUnknown> Child(IYxPropStg* stg, uint32_t kind)
    {
        YxP<IUnknown> obj;
        EXPECT_EQ(S_OK, YxStgCreateChildObj(stg, kind, obj.GetAddressOf()));
        return obj;
    }
    static YxP<IYxPropStg> AsStg(IUnknown* obj)
    {
        YxP<IYxPropStg> stg;
        EXPECT_EQ(S_OK, stg.Query(obj));
        return stg;
    }
    static YxP<IYxPropStgProp> AsProp(IUnknown* obj)
    {
        YxP<IYxPropStgProp> prop;
        EXPECT_EQ(S_OK, prop.Query(obj));
        return prop;
    }
};

struct OpenCase
{
    uint32_t kind;
    // 1 opens what exists, 2 creates and fails if the element is there, 3 opens or creates and
    // reports an existing element with a success code.
    uint32_t flags;
    bool exists;
    HRESULT hr;
    bool existsAfter;  // right after the open, before anything is written
};

TEST_F(RegistryTest, OpenElement_GivesTheContractsResultForEachKindFlagsAndPresence)
{
    // A subkey comes into being with the open itself. A value does not: the created object only
    // stands for the name until something is written, so existsAfter stays false in those rows.
    const OpenCase cases[] = {
        {YX_STGELEM_STG, 1, false, YX_E_NOT_FOUND, false},
        {YX_STGELEM_STG, 2, false, S_OK, true},
        {YX_STGELEM_STG, 3, false, S_OK, true},
        {YX_STGELEM_STG, 1, true, S_OK, true},
        {YX_STGELEM_STG, 2, true, YX_E_ALREADY_EXISTS, true},
        {YX_STGELEM_STG, 3, true, YX_S_ALREADY_EXISTS, true},
        {YX_STGELEM_LEAF, 1, false, YX_E_NOT_FOUND, false},
        {YX_STGELEM_LEAF, 2, false, S_OK, false},
        {YX_STGELEM_LEAF, 3, false, S_OK, false},
        {YX_STGELEM_LEAF, 1, true, S_OK, true},
        {YX_STGELEM_LEAF, 2, true, YX_E_ALREADY_EXISTS, true},
        {YX_STGELEM_LEAF, 3, true, YX_S_ALREADY_EXISTS, true},
    };
    YxP<IYxPropStg> root = Root();
    for (const OpenCase& c : cases)
    {
        // Each case runs once without an object, which only tests or creates the element, and once
        // with one; the result must be the same.
        for (bool withObject : {false, true})
        {
            SCOPED_TRACE(std::to_string(c.kind) + " flags " + std::to_string(c.flags) +
                         (c.exists ? " existing" : " missing") + (withObject ? " into an object" : ""));
            // Subkeys and values have separate names, so an "e" of either sort can remain from the
            // case before and both are removed. The results are ignored, as there may be nothing
            // to delete.
            RegDeleteTreeW(Key(), L"e");
            RegDeleteValueW(Key(), L"e");
            if (c.exists && c.kind == YX_STGELEM_STG)
            {
                MakeSub(L"e");
                // Marks the subkey as the old one: if the open had replaced it with a new key,
                // "inside" would not be found below.
                PutDword(L"inside", 7, L"e");
            }
            if (c.exists && c.kind == YX_STGELEM_LEAF)
                PutDword(L"e", 7);
            YxP<IUnknown> obj = withObject ? Child(root, c.kind) : nullptr;
            EXPECT_EQ(c.hr, root->OpenElement(L"e", c.kind, obj, nullptr, c.flags));
            bool present = c.kind == YX_STGELEM_STG ? SubExists(L"e") : GetRaw(L"e").rc == ERROR_SUCCESS;
            EXPECT_EQ(c.existsAfter, present);
            // Without an object, or after a refused open, there is nothing attached to look at.
            if (!withObject || FAILED(c.hr))
                continue;
            // The object stands for the element.
            YX_VAL v;
            if (c.kind == YX_STGELEM_STG)
            {
                YxP<IYxPropStg> sub = AsStg(obj);
                YxP<IUnknown> leaf = Child(sub, YX_STGELEM_LEAF);
                EXPECT_EQ(c.exists ? S_OK : YX_E_NOT_FOUND, sub->OpenElement(L"inside", 1, leaf, nullptr, 1));
            }
            else
            {
                // Opening a missing value succeeded, yet reading it answers not found, because it
                // was never written. The target v then stays empty, which prints as "0".
                EXPECT_EQ(c.exists ? S_OK : YX_E_NOT_FOUND, AsProp(obj)->Value(&v, YX_OBJOP_GET, 7, nullptr));
                EXPECT_EQ(c.exists ? "7:7" : "0", TestValText(v));
            }
        }
    }
}

TEST_F(RegistryTest, OpenElement_WrittenValueComesIntoBeing)
{
    YxP<IYxPropStg> root = Root();
    YxP<IUnknown> obj = Child(root, YX_STGELEM_LEAF);
    // Only ties the object to the name; the write below makes the value.
    ASSERT_EQ(S_OK, root->OpenElement(L"new", YX_STGELEM_LEAF, obj, nullptr, YX_STGOPEN_CREATE));
    YX_VAL v(YX_VALKIND_U32);
    v.data.u32 = 3;
    EXPECT_EQ(S_OK, AsProp(obj)->Value(&v, YX_OBJOP_SET, 7, nullptr));
    EXPECT_EQ(DWORD(REG_DWORD), GetRaw(L"new").type);
    // Higher bits of the operation word are modifiers, not another operation.
    YX_VAL back;
    EXPECT_EQ(S_OK, AsProp(obj)->Value(&back, YX_OBJOP_GET | YX_VALOP_SHARE, 7, nullptr));
    EXPECT_EQ("7:3", TestValText(back));
    EXPECT_EQ(E_NOTIMPL, AsProp(obj)->Value(&back, YX_OBJOP_ADD, 7, nullptr));
    EXPECT_EQ(E_INVALIDARG, AsProp(obj)->Value(nullptr, YX_OBJOP_GET, 7, nullptr));
}

TEST_F(RegistryTest, OpenElement_RefusesAnObjectOfAnotherClassBeforeCreatingAnything)
{
    YxP<IYxPropStg> root = Root();
    YxP<IYxPrm> bag;
    ASSERT_EQ(S_OK, YxPrmCreate(bag.GetAddressOf()));
    YxP<IUnknown> prop = Child(bag, YX_STGELEM_LEAF);
    // The object comes from another storage class. Flags 3 would allow creation, so the missing
    // subkey afterwards shows that the object is checked before the registry is touched.
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, root->OpenElement(L"k", YX_STGELEM_STG, prop, nullptr, 3));
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, root->OpenElement(L"v", YX_STGELEM_LEAF, bag, nullptr, 3));
    EXPECT_FALSE(SubExists(L"k"));
    YxP<IUnknown> regProp = Child(root, YX_STGELEM_LEAF);
    // The object belongs to this storage family but stands for a value, so it is refused for a
    // subkey too.
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, root->OpenElement(L"k", YX_STGELEM_STG, regProp, nullptr, 3));
    EXPECT_FALSE(SubExists(L"k"));
}

TEST_F(RegistryTest, Enumerator_ListsSubkeysThenValuesThenTheEnd)
{
    MakeSub(L"k1");
    MakeSub(L"k2");
    PutText(nullptr, L"dflt");
    PutDword(L"a", 1);
    PutDword(L"b", 2);
    YxP<IYxPropStg> root = Root();
    YxP<IUnknown> e = Child(root, 0);
    YxP<IYxPropStgEnum> en;
    ASSERT_EQ(S_OK, en.Query(e));
    // The second pass, after Reset, must give the same lists as the first.
    for (int pass = 0; pass < 2; ++pass)
    {
        std::set<std::wstring> keys, values;
        bool inValues = false;
        HRESULT hr;
        while ((hr = en->Next()) == S_OK)
        {
            HRESULT nameHr = E_FAIL, kindHr = E_FAIL;
            // Copied at once into a string of its own, so the name outlives the next step of the
            // enumerator.
            std::wstring name = en->GetName(&nameHr);
            uint32_t kind = en->GetKind(&kindHr);
            EXPECT_EQ(S_OK, nameHr);
            EXPECT_EQ(S_OK, kindHr);
            // Once a value has been seen, a later subkey is an error; the order within each group
            // is left open.
            if (kind == YX_STGELEM_LEAF)
                inValues = true;
            else
                EXPECT_FALSE(inValues) << "a subkey after a value";
            (kind == YX_STGELEM_STG ? keys : values).insert(name);
        }
        EXPECT_EQ(YX_S_ENUM_END, hr);
        EXPECT_EQ(YX_S_ENUM_END, en->Next());
        EXPECT_EQ((std::set<std::wstring>{L"k1", L"k2"}), keys);
        // The default value is listed as well, under an empty name.
        EXPECT_EQ((std::set<std::wstring>{L"", L"a", L"b"}), values);
        en->Reset();
    }
    YxP<IYxPropStg> held(en->GetStorage(), false);
    EXPECT_TRUE(held->IsSame(root));
}

TEST_F(RegistryTest, Enumerator_OpensTheCurrentElementOfEitherKind)
{
    PutDword(L"v", 5, L"k");
    PutText(nullptr, L"dflt");
    YxP<IYxPropStg> root = Root();
    YxP<IYxPropStgEnum> en;
    ASSERT_EQ(S_OK, en.Query(Child(root, 0)));
    YxP<IUnknown> wrong = Child(root, YX_STGELEM_LEAF);
    // A new enumerator stands before its first element, so Next has to be called before
    // OpenCurrent.
    EXPECT_EQ(YX_E_INVALID_STATE, en->OpenCurrent(wrong, nullptr, 0));  // before the first element
    ASSERT_EQ(S_OK, en->Next());
    ASSERT_EQ(YX_STGELEM_STG, en->GetKind(nullptr));
    // A refused object does not move the enumerator: the call below opens the same subkey without
    // another Next.
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, en->OpenCurrent(wrong, nullptr, 0));
    YxP<IUnknown> sub = Child(root, YX_STGELEM_STG);
    ASSERT_EQ(S_OK, en->OpenCurrent(sub, nullptr, 0));
    YxP<IUnknown> leaf = Child(root, YX_STGELEM_LEAF);
    EXPECT_EQ(S_OK, AsStg(sub)->OpenElement(L"v", YX_STGELEM_LEAF, leaf, nullptr, 1));

    ASSERT_EQ(S_OK, en->Next());
    ASSERT_EQ(YX_STGELEM_LEAF, en->GetKind(nullptr));
    YxP<IUnknown> dflt = Child(root, YX_STGELEM_LEAF);
    ASSERT_EQ(S_OK, en->OpenCurrent(dflt, nullptr, 0));
    YX_VAL v;
    EXPECT_EQ(S_OK, AsProp(dflt)->Value(&v, YX_OBJOP_GET, 7, nullptr));
    EXPECT_EQ("66:dflt", TestValText(v));
}

TEST_F(RegistryTest, MoveCopy_OnlyDeletes)
{
    MakeSub(L"tree\\deep\\er");
    PutDword(L"v", 1);
    YxP<IYxPropStg> root = Root();
    // Each of these calls breaks one condition for a deletion: a new name, a nonzero argument
    // after the flags, a target storage, and finally a missing name.
    EXPECT_EQ(E_NOTIMPL, root->MoveCopy(L"v", YX_STGELEM_LEAF, L"w", nullptr, 3, 0, nullptr, nullptr));
    EXPECT_EQ(E_NOTIMPL, root->MoveCopy(L"v", YX_STGELEM_LEAF, nullptr, nullptr, 3, 1, nullptr, nullptr));
    EXPECT_EQ(E_NOTIMPL, root->MoveCopy(L"v", YX_STGELEM_LEAF, nullptr, nullptr, 3, 0, root, nullptr));
    EXPECT_EQ(E_INVALIDARG, root->MoveCopy(nullptr, YX_STGELEM_LEAF, nullptr, nullptr, 3, 0, nullptr, nullptr));
    // The value is still there after all the refused calls.
    EXPECT_EQ(ERROR_SUCCESS, GetRaw(L"v").rc);

    EXPECT_EQ(S_OK, root->MoveCopy(L"v", YX_STGELEM_LEAF, nullptr, nullptr, 0x41, 0, nullptr, nullptr));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetRaw(L"v").rc);
    // The subkey goes together with the levels below it.
    EXPECT_EQ(S_OK, root->MoveCopy(L"tree", YX_STGELEM_STG, nullptr, nullptr, 0x41, 0, nullptr, nullptr));
    EXPECT_FALSE(SubExists(L"tree"));
    EXPECT_EQ(YX_E_NOT_FOUND, root->MoveCopy(L"v", YX_STGELEM_LEAF, nullptr, nullptr, 0x41, 0, nullptr, nullptr));
    EXPECT_EQ(YX_E_NOT_FOUND, root->MoveCopy(L"tree", YX_STGELEM_STG, nullptr, nullptr, 0x41, 0, nullptr, nullptr));
}

TEST_F(RegistryTest, OpenParent_GoesUpToTheRootAndStopsThere)
{
    YxP<IYxPropStg> root = Root();
    YxP<IUnknown> up = Child(root, YX_STGELEM_STG);
    EXPECT_EQ(E_INVALIDARG, root->OpenParent(nullptr));
    // S_FALSE passes a SUCCEEDED test, so a caller walking upwards has to compare with S_OK to
    // notice the root.
    EXPECT_EQ(S_FALSE, root->OpenParent(up));
    YX_VAL v;
    EXPECT_EQ(YX_E_INVALID_STATE, AsStg(up)->Value(&v, YX_OBJOP_GET, 7, nullptr));  // left unattached

    YxP<IUnknown> a = Child(root, YX_STGELEM_STG);
    ASSERT_EQ(S_OK, root->OpenElement(L"a", YX_STGELEM_STG, a, nullptr, 3));
    YxP<IUnknown> b = Child(root, YX_STGELEM_STG);
    ASSERT_EQ(S_OK, AsStg(a)->OpenElement(L"b", YX_STGELEM_STG, b, nullptr, 3));
    YxP<IUnknown> parent = Child(root, YX_STGELEM_STG);
    ASSERT_EQ(S_OK, AsStg(b)->OpenParent(parent));
    EXPECT_TRUE(AsStg(parent)->IsSame(a));
    // Source and target are one object, so the parent must be fetched before the object's own
    // state is replaced.
    ASSERT_EQ(S_OK, AsStg(parent)->OpenParent(parent));  // into itself
    EXPECT_TRUE(AsStg(parent)->IsSame(root));
    EXPECT_EQ(S_FALSE, AsStg(parent)->OpenParent(up));

    YxP<IYxPrm> bag;
    ASSERT_EQ(S_OK, YxPrmCreate(bag.GetAddressOf()));
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, AsStg(b)->OpenParent(bag));
}

TEST_F(RegistryTest, IsSame_NeedsTheSameOpenedKey)
{
    YxP<IYxPropStg> root = Root();
    YxP<IYxPropStg> again = Root();
    EXPECT_TRUE(root->IsSame(root));
    // Both roots stand for the same registry key, but sameness goes by the opened key and not by
    // the path.
    EXPECT_FALSE(root->IsSame(again));  // opened separately
    YxP<IUnknown> x1 = Child(root, YX_STGELEM_STG);
    YxP<IUnknown> x2 = Child(root, YX_STGELEM_STG);
    ASSERT_EQ(S_OK, root->OpenElement(L"x", YX_STGELEM_STG, x1, nullptr, 3));
    ASSERT_EQ(YX_S_ALREADY_EXISTS, root->OpenElement(L"x", YX_STGELEM_STG, x2, nullptr, 3));
    EXPECT_FALSE(AsStg(x1)->IsSame(x2));

    YxP<IUnknown> p1 = Child(root, YX_STGELEM_LEAF);
    YxP<IUnknown> p2 = Child(root, YX_STGELEM_LEAF);
    YxP<IUnknown> p3 = Child(root, YX_STGELEM_LEAF);
    ASSERT_EQ(S_OK, root->OpenElement(L"Name", YX_STGELEM_LEAF, p1, nullptr, 2));
    // Creating "Name" a second time does not report an existing element, because neither open has
    // written a value.
    ASSERT_EQ(S_OK, root->OpenElement(L"Name", YX_STGELEM_LEAF, p2, nullptr, 2));
    ASSERT_EQ(S_OK, root->OpenElement(L"name", YX_STGELEM_LEAF, p3, nullptr, 2));
    EXPECT_TRUE(AsProp(p1)->IsSame(p2));
    // The registry itself ignores case in names, so these two objects would reach the same value
    // and still do not count as the same.
    EXPECT_FALSE(AsProp(p1)->IsSame(p3));  // names compare with case
    EXPECT_FALSE(AsProp(p1)->IsSame(root));
}

TEST_F(RegistryTest, UnattachedStorageAnswersInvalidState)
{
    YxP<IYxPropStg> stg;
    // A null handle is accepted and gives a storage without a key; the refusals come from its
    // operations.
    ASSERT_EQ(S_OK, YxRegistryCreate(nullptr, KEY_READ, stg.GetAddressOf()));
    YX_VAL v;
    EXPECT_EQ(YX_E_INVALID_STATE, stg->Value(&v, YX_OBJOP_GET, 7, nullptr));
    EXPECT_EQ(YX_E_INVALID_STATE, stg->OpenElement(L"x", YX_STGELEM_STG, nullptr, nullptr, 3));
    EXPECT_EQ(YX_E_INVALID_STATE, stg->MoveCopy(L"x", YX_STGELEM_STG, nullptr, nullptr, 0x41, 0, nullptr, nullptr));
    EXPECT_EQ(YX_E_INVALID_STATE, stg->Commit(0));
    EXPECT_EQ(YX_S_UNSUPPORTED, stg->Properties(nullptr, 0, 7, nullptr));
    EXPECT_EQ(0ull, stg->GetCaps());
    // Without an opened key to compare, the storage is not even the same as itself.
    EXPECT_FALSE(stg->IsSame(stg));
    YxP<IUnknown> en;
    EXPECT_EQ(E_INVALIDARG, YxStgCreateChildObj(stg, 0, en.GetAddressOf()));  // the enumerator has no key to walk
}

TEST_F(RegistryTest, DefaultValueIsTheStoragesOwnValue)
{
    YxP<IYxPropStg> root = Root();
    YX_VAL v;
    // A new key has no default value, so the first read finds nothing.
    EXPECT_EQ(YX_E_NOT_FOUND, root->Value(&v, YX_OBJOP_GET, 7, nullptr));
    YX_VAL text(YX_VALKIND_STRW);
    YxStrW s(L"own");
    text.SetStrW(s);
    EXPECT_EQ(S_OK, root->Value(&text, YX_OBJOP_SET, 7, nullptr));
    EXPECT_EQ(S_OK, root->Value(&v, YX_OBJOP_GET, 7, nullptr));
    EXPECT_EQ("66:own", TestValText(v));
    // The default value can be read and written through the storage, but the delete operation is
    // refused.
    EXPECT_EQ(E_NOTIMPL, root->Value(&v, YX_OBJOP_DEL, 7, nullptr));
    EXPECT_EQ(E_INVALIDARG, root->Value(nullptr, YX_OBJOP_GET, 7, nullptr));
    EXPECT_EQ(S_OK, root->Commit(0));
}

TEST_F(RegistryTest, TheRootsAccessMaskHoldsForTheWholeTree)
{
    // Written through the fixture before the read-only root is opened.
    PutDword(L"v", 1, L"k");
    YxP<IYxPropStg> root = Root(KEY_READ);
    YxP<IUnknown> sub = Child(root, YX_STGELEM_STG);
    // The mask is given only to the root; nothing in this call asks for read access, so the denied
    // write below shows that it was passed on.
    ASSERT_EQ(S_OK, root->OpenElement(L"k", YX_STGELEM_STG, sub, nullptr, 1));
    YxP<IUnknown> leaf = Child(root, YX_STGELEM_LEAF);
    ASSERT_EQ(S_OK, AsStg(sub)->OpenElement(L"v", YX_STGELEM_LEAF, leaf, nullptr, 1));
    YX_VAL v(YX_VALKIND_U32);
    v.data.u32 = 2;
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), AsProp(leaf)->Value(&v, YX_OBJOP_SET, 7, nullptr));
    // (Wine lets a read-only handle create subkeys, so only the value write is checked.)
}

TEST_F(RegistryTest, ChildrenKeepTheirKeysAfterTheRootIsReleased)
{
    PutDword(L"v", 9, L"k");
    YxP<IUnknown> leaf;
    // Both are declared outside the inner block, so they outlive the root and the subkey storage,
    // whose pointers go at its closing brace.
    YxP<IYxPropStgEnum> en;
    {
        YxP<IYxPropStg> root = Root();
        YxP<IUnknown> sub = Child(root, YX_STGELEM_STG);
        ASSERT_EQ(S_OK, root->OpenElement(L"k", YX_STGELEM_STG, sub, nullptr, 1));
        leaf = Child(root, YX_STGELEM_LEAF);
        ASSERT_EQ(S_OK, AsStg(sub)->OpenElement(L"v", YX_STGELEM_LEAF, leaf, nullptr, 1));
        // The enumerator is made from the subkey, so after the block it walks "k" and not the
        // root.
        ASSERT_EQ(S_OK, en.Query(Child(AsStg(sub), 0)));
    }
    YX_VAL v;
    EXPECT_EQ(S_OK, AsProp(leaf)->Value(&v, YX_OBJOP_GET, 7, nullptr));
    EXPECT_EQ("7:9", TestValText(v));
    // "k" has no subkeys, so its one value is the first element.
    EXPECT_EQ(S_OK, en->Next());
    EXPECT_STREQ(L"v", en->GetName(nullptr));
}

}  // namespace
