// The storage manager over every provider there is (bags, arrays, records,
// the registry, the file system, the test program's own resources from
// support/TestRes.rc) and two test storages: the recording one shows the walk
// and the native steps it was asked for, the file-like one keeps attributes
// and times.
#include "RecTestTypes.h"
#include "RegTestKey.h"
#include "StgTestProviders.h"
#include "StmCheck.h"
#include "TestFbjRegistry.h"
#include "TestValText.h"

#include "YxGenI/Arr.h"
#include "YxGenI/Fbj.h"
#include "YxGenI/FileSystem.h"
#include "YxGenI/Prm.h"
#include "YxGenI/PropStgMgr.h"
#include "YxGenI/Registry.h"
#include "YxGenI/ResModule.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

YX_FBJ_REGISTER(CTestBase)
YX_FBJ_REGISTER(CTestNested)
YX_FBJ_REGISTER(CTestItem)
YX_FBJ_REGISTER(CTestRec)

namespace {

// Built on the first call and kept for the rest of the run, so the records the tests create by
// type share one registry.
IYxFbjs* Records()
{
    static IYxFbjs* s_reg = NewListedRegistry();
    return s_reg;
}

IYxPropStgMgr* Mgr() { return YxGetPropStgMgr(); }

YxP<IYxPrm> NewBag()
{
    YxP<IYxPrm> bag;
    EXPECT_EQ(S_OK, YxPrmCreate(bag.GetAddressOf()));
    return bag;
}

// Adds the member or, when the name is already there, overwrites it; the Compare cases use it to
// change a value and to put a number where a sub-bag was. ResetToKind comes before the write
// because the kind says which member of data is valid.
void Put(IYxPrm* bag, const char* name, uint32_t v)
{
    YX_VAL* m = bag->InsertAt(YX_PRM_POS_BY_NAME, name, nullptr);
    ASSERT_NE(nullptr, m);
    m->ResetToKind(YX_VALKIND_U32);
    m->data.u32 = v;
}

YxP<IYxPrm> PutBag(IYxPrm* bag, const char* name)
{
    YxP<IYxPrm> sub = NewBag();
    YX_VAL* m = bag->InsertAt(YX_PRM_POS_BY_NAME, name, nullptr);
    YxP<IYxDisp> disp;
    disp.Query(sub);
    m->SetDisp(disp);
    return sub;
}

// Builds the array element by element: InsertAt(i) with i equal to the count appends a slot,
// ElemValue then fills it. At the end the member gets the array kind combined with the element
// kind, and the raw pointer's reference passes to it, so nothing releases arr here.
void PutArr(IYxPrm* bag, const char* name, std::initializer_list<uint32_t> items)
{
    IYxArr* arr = nullptr;
    ASSERT_EQ(S_OK, YxArrCreate(YX_VALKIND_U32, nullptr, 0, &arr));
    for (uint32_t v : items)
    {
        uint32_t i = arr->GetCount();
        arr->InsertAt(i);
        YX_VAL x(YX_VALKIND_U32);
        x.data.u32 = v;
        arr->ElemValue(i, &x, YX_OBJOP_SET, 7, nullptr);
    }
    YX_VAL* m = bag->InsertAt(YX_PRM_POS_BY_NAME, name, nullptr);
    m->ChangeKind(YX_VALKIND_ARR | YX_VALKIND_U32);
    m->data.p = arr;
}

// A stream value's bytes from its start.
std::string StreamText(const YX_VAL& v)
{
    // "?" stands for a value without a readable stream. The Rewind is needed because the position
    // may be anywhere after earlier reads or writes. An empty stream skips the Read, and a short
    // read cuts the text to the bytes that came.
    YxP<IYxStm> stm;
    if (!v.data.unk || FAILED(stm.Query(v.data.unk)) || FAILED(stm->Rewind()))
        return "?";
    std::string s(static_cast<size_t>(stm->GetSize()), '\0');
    ULONG got = 0;
    if (!s.empty() && FAILED(stm->Read(&s[0], static_cast<ULONG>(s.size()), &got)))
        return "?";
    s.resize(got);
    return s;
}

// A storage tree as text: "a=7 s{x=1} l[1 2] f=stm:bytes", members in the
// storage's order.
std::string Tree(IYxPropStg* stg, int depth = 0)
{
    // "?" stands for a storage that is missing, too deep or without an enumerator. The depth limit
    // ends the recursion if a storage should contain itself.
    if (!stg || depth > 8)
        return "?";
    YxP<IUnknown> e;
    if (FAILED(YxStgCreateChildObj(stg, 0, e.GetAddressOf())))
        return "?";
    YxP<IYxPropStgEnum> en;
    en.Query(e);
    // Names in an indexed storage are just positions, so they are left out: an array prints as l[1
    // 2]. A keyed storage prints its names, but gets square brackets too.
    bool indexed = (stg->GetCaps() & YX_STGCAPS_INDEXED) != 0;
    std::string s;
    while (en->Next() == S_OK)
    {
        std::wstring name = en->GetName(nullptr);
        uint32_t kind = en->GetKind(nullptr);
        if (!s.empty())
            s += " ";
        if (!indexed)
            s += TestNarrow(name.c_str(), (uint32_t)name.size());
        YxP<IUnknown> obj;
        YxStgCreateChildObj(stg, kind, obj.GetAddressOf());
        // "!" ends the text at the first member that cannot be opened, so a comparison with the
        // expected text fails there instead of passing over the member.
        if (FAILED(en->OpenCurrent(obj, nullptr, YX_STGOPEN_EXISTING | YX_STGOPEN_READ)))
            return s + "!";
        if (kind == YX_STGELEM_STG)
        {
            YxP<IYxPropStg> sub;
            sub.Query(obj);
            bool arr = (sub->GetCaps() & (YX_STGCAPS_INDEXED | YX_STGCAPS_KEYED)) != 0;
            s += (arr ? "[" : "{") + Tree(sub, depth + 1) + (arr ? "]" : "}");
            continue;
        }
        YxP<IYxPropStgProp> prop;
        prop.Query(obj);
        YX_VAL v;
        prop->Value(&v, YX_OBJOP_GET, 7, nullptr);
        // TestValText writes the kind before a colon. That part is cut off, so the same number
        // reads alike from a bag, a record or the registry, whatever kind it is kept in. A stream
        // keeps its stm: mark.
        std::string t = v.kind == YX_VALKIND_STM ? "stm:" + StreamText(v) : TestValText(v);
        s += (indexed ? "" : "=") + (v.kind == YX_VALKIND_STM ? t : t.substr(t.find(':') + 1));
    }
    return s;
}

std::string Tree(IYxPrm* bag) { return Tree(static_cast<IYxPropStg*>(bag)); }

// The language is set here rather than taken from the user, so the results do not depend on the
// machine. With YX_RESMODULE_ALL_LANGUAGES a resource name opens as a storage whose leaves are the
// languages, such as 0409.
YxP<IYxPropStg> Resources(uint16_t language)
{
    YxP<IYxPropStg> res;
    EXPECT_EQ(S_OK, YxResModuleCreate(::GetModuleHandleW(nullptr), YX_RESMODULE_GROUPS, res.GetAddressOf()));
    YxP<IYxStgLanguage> lang;
    EXPECT_EQ(S_OK, lang.Query(res));
    lang->SetLanguage(language);
    return res;
}

YxP<IYxPropStg> SubStg(IYxPropStg* stg, const wchar_t* path)
{
    YxP<IUnknown> obj;
    YxStgCreateChildObj(stg, YX_STGELEM_STG, obj.GetAddressOf());
    EXPECT_EQ(S_OK, Mgr()->OpenByPath(stg, path, obj, nullptr, YX_STGELEM_STG, YX_STGOPEN_EXISTING, nullptr));
    YxP<IYxPropStg> sub;
    sub.Query(obj);
    return sub;
}

void WriteFile(const std::wstring& path, const char* text)
{
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    DWORD done = 0;
    ::WriteFile(h, text, static_cast<DWORD>(strlen(text)), &done, nullptr);
    ::CloseHandle(h);
}

// A callback whose answers the test sets.
class TestCb : public IYxStgOpCb
{
public:
    // The tests keep the callback on their stack, so AddRef and Release count nothing, and no
    // other interface is offered.
    STDMETHODIMP QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    void STDMETHODCALLTYPE OnProgress(const YX_STGCOPY_PROGRESS*) override {}
    // abortAfter is the number of questions answered with no. With 1, the first call makes asked
    // 1, which is not above 1, and the second makes it 2 and aborts. The default -1 turns aborting
    // off and leaves asked at 0.
    bool STDMETHODCALLTYPE IsAborted() override { return abortAfter >= 0 && ++asked > abortAfter; }
    HRESULT STDMETHODCALLTYPE FilterElement(YX_STGOP_ELEM* elem) override
    {
        std::wstring path(elem->path.m_p ? elem->path.m_p : L"", elem->path.m_p ? elem->path.GetLength() : 0);
        filtered.push_back(path);
        return filter ? filter(path) : S_OK;
    }
    // The answer steers the operation: S_OK tries the element again, S_FALSE leaves it out and
    // goes on, a failure stops. Without onError the error itself goes back.
    HRESULT STDMETHODCALLTYPE OnError(YX_STGOP_ELEM* elem, HRESULT hr, void*, uint32_t*) override
    {
        errors.push_back(std::wstring(elem->name ? elem->name : L""));
        return onError ? onError(hr) : hr;
    }

    int abortAfter = -1;
    int asked = 0;
    std::function<HRESULT(const std::wstring&)> filter;
    std::function<HRESULT(HRESULT)> onError;
    std::vector<std::wstring> filtered;
    std::vector<std::wstring> errors;
    YX_STGCOPY_CTX Ctx() { return YX_STGCOPY_CTX{{nullptr, 0}, this}; }
};

// --- paths ---------------------------------------------------------------------------------

struct PathCase
{
    const char* label;
    // In the table 1 stands for a storage that takes several levels in one path, and 5 for one
    // that also creates missing levels itself; 0 makes the manager walk level by level.
    ULONGLONG caps;
    const wchar_t* path;
    // 1 opens what exists, 2 creates, 3 does either.
    uint32_t flags;
    // Paths not there yet: an open with flag 1 fails on them, one that may create succeeds.
    std::vector<std::wstring> missing;
    HRESULT hr;
    const char* log;
};

TEST(PropStgMgr, OpenByPath_WalksTheWayTheCapabilitiesAndThePathSay)
{
    // A path with a point in it is taken apart and rebuilt with backslashes: a\..\b becomes b, and
    // a/b.txt becomes a\b.txt, while a/b is passed on as it is. In a\..\..\x the first .. cancels
    // a; the second has nothing left to cancel, so the root is asked for its parent and has none.
    // On the way to a create-only target, levels are opened with 3 because they may exist already;
    // the target alone gets 2.
    const PathCase cases[] = {
        {"a\\..\\b opens b", 1, L"a\\..\\b", 1, {}, S_OK, "R:Open(b,2,1)"},
        {"a\\.\\b opens a\\b", 1, L"a\\.\\b", 1, {}, S_OK, "R:Open(a\\b,2,1)"},
        {"a point rebuilds the path", 1, L"a/b.txt", 1, {}, S_OK, "R:Open(a\\b.txt,2,1)"},
        {"no point: unchanged", 1, L"a/b", 1, {}, S_OK, "R:Open(a/b,2,1)"},
        {"walked without multilevel", 0, L"a/b", 1, {}, S_OK, "R:Open(a,2,1) R\\a:Open(b,2,1)"},
        {"levels created, then the whole path",
         1,
         L"x\\y\\z",
         3,
         {L"R\\x", L"R\\x\\y"},
         S_OK,
         "R:Open(x,2,3) R\\x:Open(y,2,3) R:Open(x\\y\\z,2,3)"},
        {"the storage creates its levels", 5, L"x\\y\\z", 3, {}, S_OK, "R:Open(x\\y\\z,2,3)"},
        {"an existing level on the way of a create-only open",
         0,
         L"a\\b",
         2,
         {L"R\\a\\b"},
         S_OK,
         "R:Open(a,2,3) R\\a:Open(b,2,2)"},
        {"a missing level stops the walk", 0, L"a\\b", 1, {L"R\\a"}, YX_E_NOT_FOUND, "R:Open(a,2,1)"},
        {"an identity is one element", 1, L"stid://a.b/c", 1, {}, S_OK, "R:Open(stid://a.b/c,2,1)"},
        {"an identity is one element without multilevel", 0, L"stid://a.b/c", 1, {}, S_OK, "R:Open(stid://a.b/c,2,1)"},
        {"up from the root", 5, L"..\\x", 1, {}, YX_E_NOT_FOUND, "R:Parent"},
        {"a leading .. survives the rebuild", 0, L"a\\..\\..\\x", 1, {}, YX_E_NOT_FOUND, "R:Parent"},
        {"empty", 1, L"", 1, {}, S_OK, "R:Open(,2,1)"},
        {"null", 0, nullptr, 1, {}, S_OK, "R:Open(,2,1)"},
    };
    for (const PathCase& c : cases)
    {
        SCOPED_TRACE(c.label);
        TestRecWorld world;
        world.caps = c.caps;
        world.missing.insert(c.missing.begin(), c.missing.end());
        YxP<IYxPropStg> root;
        TestNewRecordingStg(&world, root.GetAddressOf());
        YxP<IUnknown> obj;
        ASSERT_EQ(S_OK, YxStgCreateChildObj(root, YX_STGELEM_STG, obj.GetAddressOf()));
        EXPECT_EQ(c.hr, Mgr()->OpenByPath(root, c.path, obj, nullptr, YX_STGELEM_STG, c.flags, nullptr));
        EXPECT_EQ(c.log, world.Log());
    }
    YxP<IUnknown> obj;
    EXPECT_EQ(E_INVALIDARG, Mgr()->OpenByPath(nullptr, L"a", obj, nullptr, 2, 1, nullptr));
}

TEST(PropStgMgr, OpenByPath_GoesUpFromAChildThroughItsParent)
{
    TestRecWorld world;
    YxP<IYxPropStg> root;
    TestNewRecordingStg(&world, root.GetAddressOf());
    YxP<IUnknown> child;
    ASSERT_EQ(S_OK, YxStgCreateChildObj(root, YX_STGELEM_STG, child.GetAddressOf()));
    ASSERT_EQ(S_OK, root->OpenElement(L"a", YX_STGELEM_STG, child, nullptr, 1));
    YxP<IYxPropStg> a;
    a.Query(child);
    // Drops the entry for opening a, so the log starts with the walk itself: a is asked for its
    // parent, then x is opened on that.
    world.log.clear();
    EXPECT_EQ(S_OK, Mgr()->OpenByPath(a, L"..\\x", nullptr, nullptr, YX_STGELEM_LEAF, 1, nullptr));
    EXPECT_EQ("R\\a:Parent R:Open(x,1,1)", world.Log());
}

TEST(PropStgMgr, OpenByPath_StopsBeforeTheNextComponentWhenAborted)
{
    TestRecWorld world;
    YxP<IYxPropStg> root;
    TestNewRecordingStg(&world, root.GetAddressOf());
    TestCb cb;
    // One question is asked before a component: the first lets a open, the second stops before b.
    cb.abortAfter = 1;
    YX_STGCOPY_CTX ctx = cb.Ctx();
    EXPECT_EQ(E_ABORT, Mgr()->OpenByPath(root, L"a\\b\\c", nullptr, nullptr, YX_STGELEM_LEAF, 1, &ctx));
    EXPECT_EQ("R:Open(a,2,1)", world.Log());
}

// Adds a registry storage over the key of RegTestKey or over its subkey sub. Two storages on one
// key see the same values, so a test can write through Reg() and read the result through
// Reg(L"dst"). Full access is asked for because the operations create and delete.
class PropStgMgrReg : public RegTestKey
{
protected:
    YxP<IYxPropStg> Reg(const wchar_t* sub = nullptr)
    {
        YxP<IYxPropStg> stg;
        EXPECT_EQ(S_OK, YxRegistryCreate(OpenNew(KEY_ALL_ACCESS, sub), KEY_ALL_ACCESS, stg.GetAddressOf()));
        return stg;
    }
};

TEST_F(PropStgMgrReg, OpenByPath_UpFromTheRegistryRootIsNotFound)
{
    YxP<IYxPropStg> root = Reg();
    YxP<IUnknown> obj;
    ASSERT_EQ(S_OK, YxStgCreateChildObj(root, YX_STGELEM_STG, obj.GetAddressOf()));
    // An unattached storage standing in for the parent would have created x somewhere.
    EXPECT_EQ(YX_E_NOT_FOUND, Mgr()->OpenByPath(root, L"..\\x", obj, nullptr, YX_STGELEM_STG, 3, nullptr));
    EXPECT_FALSE(SubExists(L"x"));
    // From a child the parent is there.
    MakeSub(L"a");
    ASSERT_EQ(S_OK, Mgr()->OpenByPath(root, L"a\\..\\b\\c", obj, nullptr, YX_STGELEM_STG, 3, nullptr));
    EXPECT_TRUE(SubExists(L"b\\c"));
    ASSERT_EQ(S_OK, Mgr()->OpenByPath(root, L"a", obj, nullptr, YX_STGELEM_STG, 1, nullptr));
    YxP<IYxPropStg> a;
    a.Query(obj);
    // sib is a second object because a still lives in obj: opening ..\b into obj would rebind the
    // storage the walk starts from.
    YxP<IUnknown> sib;
    ASSERT_EQ(S_OK, YxStgCreateChildObj(root, YX_STGELEM_STG, sib.GetAddressOf()));
    EXPECT_EQ(S_OK, Mgr()->OpenByPath(a, L"..\\b", sib, nullptr, YX_STGELEM_STG, 1, nullptr));
}

TEST(PropStgMgr, OpenByPath_UpFromAResourceOrFolderRootIsNotFound)
{
    TestTempDir folder;
    ASSERT_TRUE(folder.Ok());
    TestTempDir cwd;  // where a file-system storage without a path would put "x"
    ASSERT_TRUE(cwd.Ok());
    // The current directory belongs to the whole process, so it is saved here and set back right
    // after the loop. Windows also refuses to remove a directory that is current, which would keep
    // cwd from being cleaned up.
    wchar_t was[MAX_PATH];
    ASSERT_NE(0u, ::GetCurrentDirectoryW(MAX_PATH, was));
    ASSERT_TRUE(::SetCurrentDirectoryW(cwd.Path().c_str()));
    YxP<IYxPropStg> fs;
    ASSERT_EQ(S_OK, YxFileSystemCreate(folder.Path().c_str(), fs.GetAddressOf()));
    YxP<IYxPropStg> res = Resources(0x409);
    for (IYxPropStg* root : {fs.Get(), res.Get()})
    {
        YxP<IUnknown> obj;
        ASSERT_EQ(S_OK, YxStgCreateChildObj(root, YX_STGELEM_STG, obj.GetAddressOf()));
        // Create allowed: the file system would otherwise make the folder.
        uint32_t flags = root == fs.Get() ? YX_STGOPEN_MODE_MASK : YX_STGOPEN_EXISTING;
        EXPECT_EQ(YX_E_NOT_FOUND, Mgr()->OpenByPath(root, L"..\\x", obj, nullptr, YX_STGELEM_STG, flags, nullptr));
        // With a second level behind it the walk has to stop at .. as well, before x could be
        // created.
        EXPECT_EQ(YX_E_NOT_FOUND, Mgr()->OpenByPath(root, L"..\\x\\y", obj, nullptr, YX_STGELEM_STG, flags, nullptr));
    }
    ::SetCurrentDirectoryW(was);
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesW(cwd.File(L"x").c_str()));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesW(folder.File(L"x").c_str()));
    // One level down the parent is there.
    ASSERT_TRUE(::CreateDirectoryW(folder.File(L"a").c_str(), nullptr));
    YxP<IYxPropStg> a = SubStg(fs, L"a");
    ASSERT_TRUE(a);
    YxP<IUnknown> obj;
    ASSERT_EQ(S_OK, YxStgCreateChildObj(a, YX_STGELEM_STG, obj.GetAddressOf()));
    EXPECT_EQ(S_OK, Mgr()->OpenByPath(a, L"..\\b", obj, nullptr, YX_STGELEM_STG, YX_STGOPEN_MODE_MASK, nullptr));
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesW(folder.File(L"b").c_str()));
}

// --- operations ----------------------------------------------------------------------------

TEST(PropStgMgr, Operate_RefusesUnknownBitsAndDoesNothingOntoItself)
{
    YxP<IYxPrm> bag = NewBag();
    Put(bag, "a", 1);
    // The refusal has to come before anything is written: the tree at the end still has a alone,
    // with no b.
    for (uint32_t op : {0x0004u, 0x0008u, 0x0020u, 0x0200u, 0x8000u, 0x0080u | 0x0400u, 0u, 0x0002u})
    {
        SCOPED_TRACE(op);
        EXPECT_EQ(YX_E_UNSUPPORTED, Mgr()->Operate(bag, L"a", 0, L"b", nullptr, 3, op, nullptr, nullptr));
    }
    EXPECT_EQ(E_INVALIDARG, Mgr()->Operate(nullptr, L"a", 0, L"b", nullptr, 3, YX_OBJOP_COPY, nullptr, nullptr));
    // S_FALSE is a success that means nothing was done. It matters for the move in particular:
    // copying a onto itself and then deleting the source would lose it.
    for (uint32_t op : {YX_OBJOP_COPY, YX_OBJOP_SET, YX_OBJOP_COPY | YX_OBJOP_MOVE, YX_OBJOP_REPLACE})
        EXPECT_EQ(S_FALSE, Mgr()->Operate(bag, L"a", 0, YX_STGPATH_SAME, nullptr, 3, op, bag, nullptr));
    EXPECT_EQ("a=1", Tree(bag));
}

struct SetCase
{
    const char* label;
    uint32_t op;
    const char* tree;
    int compare;  // the source against the destination afterwards
};

// The destination starts as a=7 b=7 c=3 k{x=9}. COPY overwrites a and b but leaves c and k, so it
// has more than the source and Compare answers -1. SET deletes the extras, and emptying first
// removes them before the copy; both end equal, answer 0.
TEST_F(PropStgMgrReg, Operate_SetDeletesExtrasCopyKeepsThemEmptyFirstClears)
{
    const SetCase cases[] = {
        {"COPY keeps c", YX_OBJOP_COPY, "k{x=9} a=1 b=2 c=3", -1},
        {"SET deletes c and the subkey", YX_OBJOP_SET, "a=1 b=2", 0},
        {"COPY with empty-first", YX_OBJOP_COPY | YX_OBJOP_EMPTY_FIRST, "a=1 b=2", 0},
        {"SET with empty-first", YX_OBJOP_SET | YX_OBJOP_EMPTY_FIRST, "a=1 b=2", 0},
    };
    YxP<IYxPrm> src = NewBag();
    Put(src, "a", 1);
    Put(src, "b", 2);
    for (const SetCase& c : cases)
    {
        SCOPED_TRACE(c.label);
        // A case must not see what the one before left. In the first round dst does not exist yet,
        // so the result is ignored.
        RegDeleteTreeW(Key(), L"dst");
        PutDword(L"a", 7, L"dst");
        PutDword(L"b", 7, L"dst");
        PutDword(L"c", 3, L"dst");
        PutDword(L"x", 9, L"dst\\k");
        YxP<IYxPropStg> reg = Reg();
        EXPECT_EQ(S_OK, Mgr()->Operate(src, L"", YX_STGELEM_STG, L"dst", nullptr, 3, c.op, reg, nullptr));
        YxP<IYxPropStg> dst = Reg(L"dst");
        EXPECT_EQ(c.tree, Tree(dst));
        EXPECT_EQ(c.compare, Mgr()->Compare(src, L"", 0, L"dst", 0, reg, nullptr, nullptr));
    }
    // The whole key as the destination root (no name): emptied in place.
    YxP<IYxPropStg> dst = Reg(L"dst");
    // dst is a=1 b=2 from the last case; old is the value that the emptying has to remove.
    PutDword(L"old", 1, L"dst");
    EXPECT_EQ(S_OK, Mgr()->Operate(src, L"", YX_STGELEM_STG, L"", nullptr, 3, YX_OBJOP_COPY | YX_OBJOP_EMPTY_FIRST, dst,
                                   nullptr));
    EXPECT_EQ("a=1 b=2", Tree(dst));
}

// REPLACE sets a and leaves out b, which the destination lacks. An array is treated as a whole: l
// has just element 0, yet elements 1 and 2 are created, or a short array could not take a longer
// one.
TEST(PropStgMgr, Operate_ReplaceWritesOnlyWhatExistsButCreatesInsideArrays)
{
    YxP<IYxPrm> src = NewBag();
    Put(src, "a", 1);
    Put(src, "b", 2);
    PutArr(src, "l", {4, 5, 6});
    YxP<IYxPrm> dst = NewBag();
    Put(dst, "a", 0);
    PutArr(dst, "l", {0});
    EXPECT_EQ(S_OK, Mgr()->Operate(src, L"", YX_STGELEM_STG, L"", nullptr, 3, YX_OBJOP_REPLACE, dst, nullptr));
    EXPECT_EQ("a=1 l[4 5 6]", Tree(dst));

    // A missing destination root: nothing to do.
    YxP<IYxPrm> empty = NewBag();
    EXPECT_EQ(S_FALSE, Mgr()->Operate(src, L"a", 0, L"a", nullptr, 3, YX_OBJOP_REPLACE, empty, nullptr));
    EXPECT_EQ("", Tree(empty));
}

// provider is an index into the providers array of the test below, so the numbers in the comment,
// the array and the cases have to change together.
struct KindCase
{
    const char* label;
    // 0 bag, 1 array, 2 record, 3 registry, 4 record with nested members,
    // 5 resource type (a fixed language), 6 resource root (every language),
    // 7 file system
    int provider;
    const wchar_t* name;
    const char* tree;  // the destination afterwards
    // Streams need a destination that holds streams: a folder, else a bag.
    bool toFolder;
};

// Kind 0 leaves it to the manager to find out whether a name is a leaf or a storage. Tree shows
// what it decided: e=... means a leaf arrived, e{...} a storage.
TEST_F(PropStgMgrReg, Operate_DetectsTheKindOnEveryProvider)
{
    TestTempDir folder;
    ASSERT_TRUE(folder.Ok());
    WriteFile(folder.File(L"f.txt"), "file");
    ASSERT_TRUE(::CreateDirectoryW(folder.File(L"d").c_str(), nullptr));
    WriteFile(folder.File(L"d\\g.txt"), "inner");
    YxP<IYxPropStg> fs;
    ASSERT_EQ(S_OK, YxFileSystemCreate(folder.Path().c_str(), fs.GetAddressOf()));
    // The root from Resources is a temporary, so resType has to work without the caller holding
    // its parent. With one language fixed, ROOT.XML opens as a leaf; under resRoot a name such as
    // LOC\ROOT.LOC is a storage with the leaves 0409 and 0419.
    YxP<IYxPropStg> resType = SubStg(Resources(0x409), L"#Data");
    YxP<IYxPropStg> resRoot = Resources(YX_RESMODULE_ALL_LANGUAGES);
    ASSERT_TRUE(resType && resRoot);
    YxP<IYxPrm> bag = NewBag();
    Put(bag, "leaf", 3);
    PutBag(bag, "sub");
    PutArr(bag, "arr", {7});
    YxP<IYxPropStg> arr;
    {
        YxP<IUnknown> obj;
        YxStgCreateChildObj(bag, YX_STGELEM_STG, obj.GetAddressOf());
        ASSERT_EQ(S_OK, bag->OpenElement(L"arr", YX_STGELEM_STG, obj, nullptr, 1));
        arr.Query(obj);
    }
    YxP<IYxFbj> rec;
    ASSERT_EQ(S_OK, YxFbjCreateByType(Records(), TEST_TYPE_NESTED, rec.GetAddressOf()));
    YxP<IYxFbj> outer;
    ASSERT_EQ(S_OK, YxFbjCreateByType(Records(), TEST_TYPE_REC, outer.GetAddressOf()));
    PutDword(L"value", 5);
    PutDword(L"v", 1, L"key");
    YxP<IYxPropStg> reg = Reg();
    IYxPropStg* providers[] = {bag, arr, rec, reg, outer, resType, resRoot, fs};
    const KindCase cases[] = {
        {"bag leaf", 0, L"leaf", "e=3"},
        {"bag sub-storage", 0, L"sub", "e{}"},
        {"array element", 1, L"0", "e=7"},
        {"record member", 2, L"X", "e=0"},
        {"record sub-storage", 4, L"Nested", "e{X=0 S=}"},
        {"registry value", 3, L"value", "e=5"},
        {"registry subkey", 3, L"key", "e{v=1}"},
        {"resource", 5, L"ROOT.XML", "e=stm:<root/>", true},
        {"resource type", 6, L"LOC", "e{ROOT.LOC{0409=stm:en 0419=stm:ru}}", true},
        {"resource name", 6, L"LOC\\ROOT.LOC", "e{0409=stm:en 0419=stm:ru}", true},
        {"resource language", 6, L"LOC\\ROOT.LOC\\0419", "e=stm:ru", true},
        {"file", 7, L"f.txt", "e=stm:file", true},
        {"folder", 7, L"d", "e{g.txt=stm:inner}", true},
    };
    for (const KindCase& c : cases)
    {
        SCOPED_TRACE(c.label);
        TestTempDir into;
        YxP<IYxPropStg> dst;
        // A fresh destination for each case, so e is not there beforehand. Assign has to take its
        // own reference, because the bag from NewBag() is released at the end of its statement.
        if (c.toFolder)
            ASSERT_EQ(S_OK, YxFileSystemCreate(into.Path().c_str(), dst.GetAddressOf()));
        else
            dst.Assign(NewBag().Get());
        EXPECT_EQ(S_OK,
                  Mgr()->Operate(providers[c.provider], c.name, 0, L"e", nullptr, 3, YX_OBJOP_COPY, dst, nullptr));
        EXPECT_EQ(c.tree, Tree(dst));
        // The comparison detects the kind the same way.
        EXPECT_EQ(0, Mgr()->Compare(providers[c.provider], c.name, 0, L"e", 0, dst, nullptr, nullptr));
    }
}

// Fills a record through the manager's paths: nested record, a number array,
// a keyed record array.
void FillRecord(IYxFbj* rec)
{
    // 0xFFFFFFFB is -5 in 32-bit two's complement; the load test below checks X for that. List is
    // filled from element 0 up, and the keyed elements k1 and k2 come into being through the open
    // with flag 3.
    struct
    {
        const wchar_t* path;
        uint32_t value;
    } leaves[] = {
        {L"A1", 5},
        {L"B1", 1},
        {L"Nested\\X", 0xFFFFFFFB},
        {L"List\\0", 11},
        {L"List\\1", 12},
        {L"Items\\k1\\Val", 7},
        {L"Items\\k2\\Val", 8},
    };
    for (const auto& l : leaves)
    {
        SCOPED_TRACE(TestNarrow(l.path, (uint32_t)wcslen(l.path)));
        // The leaf object must be of the class of the storage that holds it.
        std::wstring path = l.path;
        // For a name without a backslash cut is npos: the record itself stays the holder, and
        // since npos + 1 wraps to 0, substr(cut + 1) below gives the whole name. For Items\k1\Val
        // the holder is Items\k1 and the name Val.
        size_t cut = path.rfind(L'\\');
        // true adds a reference, as rec belongs to the caller and holder releases what it holds.
        YxP<IYxPropStg> holder(rec, true);
        if (cut != std::wstring::npos)
        {
            YxP<IUnknown> sub;
            YxStgCreateChildObj(rec, YX_STGELEM_STG, sub.GetAddressOf());
            ASSERT_TRUE(SUCCEEDED(
                Mgr()->OpenByPath(rec, path.substr(0, cut).c_str(), sub, nullptr, YX_STGELEM_STG, 3, nullptr)));
            holder = nullptr;
            holder.Query(sub);
        }
        YxP<IUnknown> obj;
        YxStgCreateChildObj(holder, YX_STGELEM_LEAF, obj.GetAddressOf());
        ASSERT_TRUE(SUCCEEDED(holder->OpenElement(path.substr(cut + 1).c_str(), YX_STGELEM_LEAF, obj, nullptr, 3)));
        YxP<IYxPropStgProp> prop;
        prop.Query(obj);
        YX_VAL v(YX_VALKIND_U32);
        v.data.u32 = l.value;
        ASSERT_EQ(S_OK, prop->Value(&v, YX_OBJOP_SET, 7, nullptr));
    }
    // Text and binary members are set in the record's own data, past the manager. Detach hands the
    // blob over to the record, so it outlives the local variable.
    CTestRec* data = YxFbjGetDataT<CTestRec>(rec);
    data->A2.Assign("text");
    static_cast<CTestNested*>(data->Nested.ptr)->S.Assign("nested");
    YxBsob blob;
    blob.SetData("\x01\x02", 2);
    data->Blob = blob.Detach();
}

TEST_F(PropStgMgrReg, Operate_RecordSavedWithSetLoadsBackWithReplace)
{
    YxP<IYxFbj> saved;
    ASSERT_EQ(S_OK, YxFbjCreateByType(Records(), TEST_TYPE_REC, saved.GetAddressOf()));
    FillRecord(saved);
    PutDword(L"Stale", 1, L"Settings");  // a value the record lacks
    YxP<IYxPropStg> reg = Reg();
    ASSERT_EQ(S_OK, Mgr()->Operate(saved, L"", YX_STGELEM_STG, L"Settings", nullptr, 3, YX_OBJOP_SET, reg, nullptr));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetRaw(L"Stale", L"Settings").rc);  // SET removed it
    EXPECT_EQ(DWORD(REG_BINARY), GetRaw(L"Blob", L"Settings").type);
    EXPECT_TRUE(SubExists(L"Settings\\Items\\k2"));

    // The value is put back to try the other direction: REPLACE meets a source value the record
    // has no member for and has to pass over it without an error.
    PutDword(L"Stale", 1, L"Settings");
    YxP<IYxFbj> loaded;
    ASSERT_EQ(S_OK, YxFbjCreateByType(Records(), TEST_TYPE_REC, loaded.GetAddressOf()));
    EXPECT_EQ(S_OK,
              Mgr()->Operate(reg, L"Settings", YX_STGELEM_STG, L"", nullptr, 3, YX_OBJOP_REPLACE, loaded, nullptr));
    EXPECT_EQ(0, Mgr()->Compare(saved, L"", 0, L"", 0, loaded, nullptr, nullptr));
    EXPECT_EQ(-5, static_cast<CTestNested*>(YxFbjGetDataT<CTestRec>(loaded)->Nested.ptr)->X);
    // The registry has the extra value: not equal the other way round.
    EXPECT_NE(0, Mgr()->Compare(reg, L"Settings", 0, L"", 0, loaded, nullptr, nullptr));
}

// Source and destination are different storages, so the move has to copy and then delete. Five
// values make a skipped one visible: deleting v1 would shift v2 to index 0 while the enumerator
// goes on to index 1.
TEST_F(PropStgMgrReg, Operate_MovedKeyLosesItsValuesOnlyAfterItsEnumeration)
{
    // Deleting while the registry's enumerator walks by index would skip every other value.
    for (const wchar_t* n : {L"v1", L"v2", L"v3", L"v4", L"v5"})
        PutDword(n, 1, L"src");
    PutDword(L"deep", 2, L"src\\sub");
    YxP<IYxPropStg> reg = Reg();
    YxP<IYxPrm> dst = NewBag();
    EXPECT_EQ(S_OK, Mgr()->Operate(reg, L"src", 0, L"moved", nullptr, 3, YX_OBJOP_COPY | YX_OBJOP_MOVE, dst, nullptr));
    EXPECT_EQ("moved{sub{deep=2} v1=1 v2=1 v3=1 v4=1 v5=1}", Tree(dst));
    EXPECT_FALSE(SubExists(L"src"));
}

// A delete needs neither a destination nor open flags. t holds nested keys, so the children have
// to go first, and keep beside it must survive. A single value is deleted the same way afterwards.
TEST_F(PropStgMgrReg, Operate_DeleteRemovesARegistrySubtreeElementByElement)
{
    PutDword(L"v", 1, L"t\\a\\b");
    PutDword(L"w", 1, L"t");
    PutDword(L"keep", 1);
    YxP<IYxPropStg> reg = Reg();
    EXPECT_EQ(S_OK, Mgr()->Operate(reg, L"t", 0, nullptr, nullptr, 0, YX_OBJOP_DEL, nullptr, nullptr));
    EXPECT_FALSE(SubExists(L"t"));
    EXPECT_EQ("keep=1", Tree(reg));
    EXPECT_EQ(S_OK, Mgr()->Operate(reg, L"keep", 0, nullptr, nullptr, 0, YX_OBJOP_DEL, nullptr, nullptr));
    EXPECT_EQ("", Tree(reg));
}

TEST(PropStgMgr, Operate_ReadOnlyLeafArrivesReadOnlyWithTheSourcesTime)
{
    // The vectors are the live contents of the two storages, so what the operation writes can be
    // read straight from to.
    std::vector<TestFileLeaf> from = {{L"f", 42, YX_STGATTR_READONLY | YX_STGATTR_HIDDEN, 123}};
    std::vector<TestFileLeaf> to;
    YxP<IYxPropStg> src, dst;
    TestNewFileLikeStg(&from, src.GetAddressOf());
    TestNewFileLikeStg(&to, dst.GetAddressOf());
    YxP<IYxPrm> bag = NewBag();
    YX_VAL* attrs = bag->InsertAt(YX_PRM_POS_END, YxPrmNumName(YX_STGPROP_ATTRIBUTES), nullptr);
    attrs->ResetToKind(YX_VALKIND_U64);  // 0: every bit both storages keep
    YX_VAL* time = bag->InsertAt(YX_PRM_POS_END, YxPrmNumName(YX_STGPROP_MODIFIED), nullptr);
    time->ResetToKind(YX_VALKIND_TIME);
    YxP<IYxDisp> disp;
    disp.Query(bag);
    ASSERT_EQ(S_OK, Mgr()->Operate(src, L"f", 0, L"f", disp, 0x53, YX_OBJOP_COPY, dst, nullptr));
    ASSERT_EQ(1u, to.size());
    EXPECT_EQ(42u, to[0].content);  // written before read-only was applied
    EXPECT_EQ(uint64_t(YX_STGATTR_READONLY | YX_STGATTR_HIDDEN), to[0].attrs);
    EXPECT_EQ(123u, to[0].modified);  // not the time of the write
    // The caller's bag is not changed by the operation.
    EXPECT_EQ(0u, bag->GetAt(0, nullptr)->data.u64);

    // Deleting it clears the attributes first on a storage that needs it.
    EXPECT_EQ(S_OK, Mgr()->Operate(dst, L"f", 0, nullptr, nullptr, 0, YX_OBJOP_DEL, nullptr, nullptr));
    EXPECT_TRUE(to.empty());
}

TEST(PropStgMgr, Operate_TakesTheNativeStepOnlyWithoutACallback)
{
    TestRecWorld world;
    world.caps = YX_STGCAPS_NATIVE_DELETE;
    // The provider says it did the whole step, so one MoveCopy is what the log shows. An entry
    // gives source, kind, destination and whether the source is kept.
    world.moveCopyResult = S_OK;
    YxP<IYxPropStg> root;
    TestNewRecordingStg(&world, root.GetAddressOf());
    EXPECT_EQ(S_OK, Mgr()->Operate(root, L"x", YX_STGELEM_STG, L"y", nullptr, 3, YX_OBJOP_COPY, nullptr, nullptr));
    EXPECT_EQ("R:MoveCopy(x,2,y,keep)", world.Log());

    world.log.clear();
    EXPECT_EQ(S_OK, Mgr()->Operate(root, L"x", YX_STGELEM_LEAF, nullptr, nullptr, 0, YX_OBJOP_DEL, nullptr, nullptr));
    // A native delete is a move with no destination, written as -.
    EXPECT_EQ("R:MoveCopy(x,1,-,move)", world.Log());

    // A provider that cannot: element by element.
    world.log.clear();
    // E_NOTIMPL does not fail the operation: the manager goes on to open source and destination
    // itself and set the value, and Operate still answers S_OK.
    world.moveCopyResult = E_NOTIMPL;
    EXPECT_EQ(S_OK, Mgr()->Operate(root, L"x", YX_STGELEM_LEAF, L"y", nullptr, 3, YX_OBJOP_COPY, nullptr, nullptr));
    EXPECT_EQ("R:MoveCopy(x,1,y,keep) R:Open(x,1,2199) R:Open(y,1,202B) R\\y:Set", world.Log());

    // With a callback every element is seen, so nothing is handed to the provider whole.
    world.log.clear();
    world.moveCopyResult = S_OK;
    TestCb cb;
    YX_STGCOPY_CTX ctx = cb.Ctx();
    EXPECT_EQ(S_OK, Mgr()->Operate(root, L"x", YX_STGELEM_LEAF, L"y", nullptr, 3, YX_OBJOP_COPY, nullptr, &ctx));
    EXPECT_EQ("R:Open(x,1,2199) R:Open(y,1,202B) R\\y:Set", world.Log());
}

TEST(PropStgMgr, Operate_AbortsBeforeTheNextChild)
{
    YxP<IYxPrm> src = NewBag();
    Put(src, "a", 1);
    Put(src, "b", 2);
    Put(src, "c", 3);
    YxP<IYxPrm> dst = NewBag();
    TestCb cb;
    // The callback is asked once before a and once before b, so the copy ends with a written. What
    // was already copied stays; the abort undoes nothing.
    cb.abortAfter = 1;
    YX_STGCOPY_CTX ctx = cb.Ctx();
    EXPECT_EQ(E_ABORT, Mgr()->Operate(src, L"", YX_STGELEM_STG, L"", nullptr, 3, YX_OBJOP_COPY, dst, &ctx));
    EXPECT_EQ("a=1", Tree(dst));
}

TEST_F(PropStgMgrReg, Operate_ContentsOnlyTakesTheChildrenWithoutTheElement)
{
    // A null name sets the key's default value, which counts as the element's own and shows up in
    // Tree as =own.
    PutText(nullptr, L"own", L"src");
    PutDword(L"x", 1, L"src");
    PutText(nullptr, L"own", L"src\\s");
    PutDword(L"y", 2, L"src\\s");
    YxP<IYxPropStg> reg = Reg();
    TestCb cb;
    // Just the two source paths are answered with contents only; the destination paths, such as
    // dst\s, get S_OK. In the source x and y are therefore gone, while both keys and their own
    // values remain.
    cb.filter = [](const std::wstring& path) {
        return path == L"src" || path == L"src\\s" ? YX_S_CONTENTS_ONLY : S_OK;
    };
    YX_STGCOPY_CTX ctx = cb.Ctx();
    EXPECT_EQ(S_OK, Mgr()->Operate(reg, L"src", 0, L"dst", nullptr, 3, YX_OBJOP_COPY | YX_OBJOP_MOVE, reg, &ctx));
    // The contents moved; the elements' own values stayed out, the elements stayed.
    EXPECT_EQ("s{y=2} x=1", Tree(Reg(L"dst")));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetRaw(L"", L"dst").rc);
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetRaw(L"", L"dst\\s").rc);
    EXPECT_EQ("s{=own} =own", Tree(Reg(L"src")));
}

TEST(PropStgMgr, Operate_IdentityPathsNeverReachTheFilter)
{
    YxP<IYxPrm> src = NewBag();
    YxP<IYxPrm> sub = PutBag(src, "stid://k.1");
    Put(sub, "a", 1);
    YxP<IYxPrm> dst = NewBag();
    TestCb cb;
    YX_STGCOPY_CTX ctx = cb.Ctx();
    EXPECT_EQ(S_OK, Mgr()->Operate(src, L"stid://k.1", YX_STGELEM_STG, L"t", nullptr, 3, YX_OBJOP_COPY, dst, &ctx));
    EXPECT_EQ("t{a=1}", Tree(dst));
    EXPECT_EQ((std::vector<std::wstring>{L"t", L"t\\a"}), cb.filtered);  // the destination side only
}

TEST(PropStgMgr, Compare_TakesThePropertiesTheBagAsksFor)
{
    std::vector<TestFileLeaf> a = {{L"f", 1, YX_STGATTR_READONLY, 5}};
    std::vector<TestFileLeaf> b = {{L"f", 1, 0, 5}};
    YxP<IYxPropStg> sa, sb;
    TestNewFileLikeStg(&a, sa.GetAddressOf());
    TestNewFileLikeStg(&b, sb.GetAddressOf());
    EXPECT_EQ(0, Mgr()->Compare(sa, L"", 0, L"", 0, sb, nullptr, nullptr));  // the contents only
    YxP<IYxPrm> bag = NewBag();
    // Attributes are compared because the bag has a member for them. Its 0 asks for the bits both
    // storages keep, as in the copy above.
    YX_VAL* attrs = bag->InsertAt(YX_PRM_POS_END, YxPrmNumName(YX_STGPROP_ATTRIBUTES), nullptr);
    attrs->ResetToKind(YX_VALKIND_U64);
    YxP<IYxDisp> disp;
    disp.Query(bag);
    EXPECT_EQ(1, Mgr()->Compare(sa, L"", 0, L"", 0, sb, disp, nullptr));
    // b is the storage's live content, so changing the vector changes what the next Compare sees;
    // content 1 against 2 then gives -1.
    b[0].attrs = YX_STGATTR_READONLY;
    EXPECT_EQ(0, Mgr()->Compare(sa, L"", 0, L"", 0, sb, disp, nullptr));
    b[0].content = 2;
    EXPECT_EQ(-1, Mgr()->Compare(sa, L"", 0, L"", 0, sb, disp, nullptr));
}

struct ErrorCase
{
    const char* label;
    HRESULT answer;
    HRESULT hr;
    const char* tree;
};

TEST(PropStgMgr, Operate_OnErrorRetriesSkipsOrStops)
{
    const ErrorCase cases[] = {
        {"retry after the cause went", S_OK, S_OK, "a=1 b=2"},
        {"skip", S_FALSE, S_OK, "a{} b=2"},
        {"stop", YX_E_UNSUPPORTED, YX_E_UNSUPPORTED, "a{}"},
    };
    for (const ErrorCase& c : cases)
    {
        SCOPED_TRACE(c.label);
        YxP<IYxPrm> src = NewBag();
        Put(src, "a", 1);
        Put(src, "b", 2);
        YxP<IYxPrm> dst = NewBag();
        PutBag(dst, "a");  // a storage where the source has a leaf
        TestCb cb;
        // A leaf cannot be copied onto a storage, hence YX_E_UNSUPPORTED. For the retry the
        // callback removes the storage first; if it stayed, the same error would come again. A
        // single a in cb.errors shows that the callback was called once in a case.
        cb.onError = [&](HRESULT hr) {
            EXPECT_EQ(YX_E_UNSUPPORTED, hr);
            if (c.answer == S_OK)
                dst->RemoveAt(dst->FindByName("a"));
            return c.answer;
        };
        YX_STGCOPY_CTX ctx = cb.Ctx();
        EXPECT_EQ(c.hr, Mgr()->Operate(src, L"", YX_STGELEM_STG, L"", nullptr, 3, YX_OBJOP_COPY, dst, &ctx));
        EXPECT_EQ(c.tree, Tree(dst));
        EXPECT_EQ((std::vector<std::wstring>{L"a"}), cb.errors);
    }
}

// A null destination storage stands for the source's own. The renamed member keeps its place: b is
// listed where a was, ahead of s.
TEST(PropStgMgr, Operate_MoveWithinABagRenames)
{
    YxP<IYxPrm> bag = NewBag();
    Put(bag, "a", 1);
    PutBag(bag, "s");
    EXPECT_EQ(S_OK, Mgr()->Operate(bag, L"a", 0, L"b", nullptr, 3, YX_OBJOP_COPY | YX_OBJOP_MOVE, nullptr, nullptr));
    EXPECT_EQ("b=1 s{}", Tree(bag));
    // Into a sub-storage: copied there, deleted here.
    EXPECT_EQ(S_OK, Mgr()->Operate(bag, L"b", 0, L"s\\b", nullptr, 3, YX_OBJOP_COPY | YX_OBJOP_MOVE, nullptr, nullptr));
    EXPECT_EQ("s{b=1}", Tree(bag));
}

struct CompareCase
{
    const char* label;
    std::function<void(IYxPrm*)> changeDst;
    int expect;
};

TEST(PropStgMgr, Compare_AnswersEqualDifferentOrFailure)
{
    auto fill = [](IYxPrm* b) {
        Put(b, "a", 2);
        YxP<IYxPrm> s = PutBag(b, "s");
        Put(s, "x", 1);
    };
    // Both sides start as a=2 s{x=1}. A value greater in the source or a child the destination
    // lacks gives 1, the reverse gives -1. A leaf in place of s counts as s missing, so 1. A
    // difference inside s becomes the result of the whole: x=1 against x=0 gives 1.
    const CompareCase cases[] = {
        {"equal", [](IYxPrm*) {}, 0},
        {"a greater source value", [](IYxPrm* b) { Put(b, "a", 1); }, 1},
        {"a smaller source value", [](IYxPrm* b) { Put(b, "a", 3); }, -1},
        {"the source has a child more", [](IYxPrm* b) { b->RemoveAt(b->FindByName("s")); }, 1},
        {"the destination has a child more", [](IYxPrm* b) { Put(b, "z", 1); }, -1},
        {"a storage where the source has one is missing", [](IYxPrm* b) { Put(b, "s", 0); }, 1},
        {"a nested difference", [](IYxPrm* b) { Put(PutBag(b, "s"), "x", 0); }, 1},
    };
    for (const CompareCase& c : cases)
    {
        SCOPED_TRACE(c.label);
        YxP<IYxPrm> a = NewBag(), b = NewBag();
        fill(a);
        fill(b);
        c.changeDst(b);
        EXPECT_EQ(c.expect, Mgr()->Compare(a, L"", 0, L"", 0, b, nullptr, nullptr));
    }
    YxP<IYxPrm> a = NewBag();
    fill(a);
    // -2 is kept apart from the answers -1, 0 and 1: it says the comparison itself failed, as
    // without a source storage or with neither element there. A missing destination leaf is an
    // ordinary difference and gives 1.
    EXPECT_EQ(-2, Mgr()->Compare(nullptr, L"", 0, L"", 0, a, nullptr, nullptr));
    EXPECT_EQ(1, Mgr()->Compare(a, L"a", 0, L"none", 0, a, nullptr, nullptr));  // a missing destination leaf
    EXPECT_EQ(-2, Mgr()->Compare(a, L"none", 0, L"gone", 0, a, nullptr, nullptr));
}

}  // namespace
