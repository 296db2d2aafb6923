/*
 * Follows a class from its static class object to its instances. A GetClassObject function or a
 * module's class table yields an entry point or a class factory; these create objects on the heap
 * or in a block on the caller's stack, and the objects lead back to the class information of their
 * class object. Live-object counts, hook counters and the recorded assertion are static or global,
 * so a test has to release its objects or reset these values before another test reads them.
 */
#include "ObjTestClasses.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>

namespace {

// The class id doubles as the interface id of the entry point. A failure is only recorded here,
// since the fatal gtest assertions cannot be used in a function that returns a value, so callers
// must check for a null result before going on.
template <class EP>
YxP<EP> EntryPointOf(YxGetClassObjectFn fn, const CLSID& clsid)
{
    YxP<EP> ep;
    HRESULT hr = S_OK;
    ep.CreateFrom(fn, &clsid, &hr);
    EXPECT_EQ(S_OK, hr);
    return ep;
}

// ---------------------------------------------------------------------------
// The class object's table

TEST(ClassObject, TableHoldsEntryPointFactoryAndClassInfoOnly)
{
    void* out = nullptr;
    // IClassFactory2 derives from IClassFactory, yet it is refused: only ids listed in the table
    // match, and the output is set to null.
    EXPECT_EQ(E_NOINTERFACE, CTestObj::GetClassObject(CLSID_CTestObj, __uuidof(IClassFactory2), &out));
    EXPECT_EQ(nullptr, out);

    // IYxTestA belongs to the instances and the last id to another class, so the class object must
    // refuse both.
    struct Row
    {
        const IID* iid;
        bool present;
    } rows[] = {
        {&IID_IUnknown, true},       {&__uuidof(IYxUnk), true},       {&CLSID_CTestObj, true},
        {&IID_IClassFactory, true},  {&__uuidof(IYxClassInfo), true}, {&__uuidof(IYxTestA), false},
        {&CLSID_CTestApiObj, false},
    };
    for (const Row& r : rows)
    {
        HRESULT hr = CTestObj::GetClassObject(CLSID_CTestObj, *r.iid, &out);
        EXPECT_EQ(r.present ? S_OK : E_NOINTERFACE, hr) << r.iid->Data1;
        // Only rows that are present leave a pointer to give back.
        if (out)
            static_cast<IUnknown*>(out)->Release();
    }
    // Never counted: the class object is static.
    YxP<IClassFactory> factory;
    // The query starts from the class information and arrives at the factory, so both are faces of
    // one class object.
    ASSERT_EQ(S_OK, factory.Query(static_cast<IUnknown*>(CTestObj::YxGetClassObject()->GetClassInfoItf())));
    // AddRef and Release both return 1, because the count does not move.
    EXPECT_EQ(1u, factory->AddRef());
    EXPECT_EQ(1u, factory->Release());
    EXPECT_EQ(S_OK, factory->LockServer(TRUE));
    EXPECT_EQ(S_OK, factory->LockServer(FALSE));
}

TEST(ClassObject, FactoryCreatesWorkingInstance)
{
    YxP<IClassFactory> factory;
    HRESULT hr = S_OK;
    factory.CreateFrom(&CTestObj::GetClassObject, &CLSID_CTestObj, &hr);
    ASSERT_EQ(S_OK, hr);
    IUnknown* unk = nullptr;
    ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&unk)));
    YxP<IYxTestA> a;
    ASSERT_EQ(S_OK, a.Query(unk));
    EXPECT_EQ(1, a->A());
    // Both the raw pointer and the holder keep the object alive, so each has to let go before the
    // live count can be 0.
    unk->Release();
    a = nullptr;
    EXPECT_EQ(0, CTestObj::s_live);

    // Creation arguments are 0 on the factory path: InitApi(0, S_OK).
    factory.CreateFrom(&CTestApiObj::GetClassObject, &CLSID_CTestApiObj, &hr);
    ASSERT_EQ(S_OK, hr);
    ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, __uuidof(IYxTestA), reinterpret_cast<void**>(a.GetAddressOf())));
    EXPECT_EQ(0, a->A());
    // A non-null start value proves that the factory itself clears the output when it fails.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOINTERFACE, factory->CreateInstance(nullptr, __uuidof(IYxTestC), &none));
    EXPECT_EQ(nullptr, none);
    EXPECT_EQ(E_POINTER, factory->CreateInstance(nullptr, IID_IUnknown, nullptr));
}

TEST(ClassObject, ClassWithoutPublicCreation)
{
    // A class that cannot be created from outside still has a class object, with GUID_NULL as its
    // id and a factory that refuses to create.
    YxObjEp* ep = CTestHidden::YxGetClassObject();
    IYxClassInfo* info = ep->GetClassInfoItf();
    ASSERT_NE(nullptr, info);
    const CLSID* id = info->GetClsid();
    ASSERT_NE(nullptr, id);
    EXPECT_EQ(0, YxIsEqualGuid(GUID_NULL, *id));
    EXPECT_EQ(YX_CLASS_NO_CALLER_MEMORY, info->GetClassFlags());

    YxP<IClassFactory> factory;
    ASSERT_EQ(S_OK, factory.Query(info));
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOTIMPL, factory->CreateInstance(nullptr, IID_IUnknown, &out));
    EXPECT_EQ(nullptr, out);
    // Its entry point (GUID_NULL as id) has only the IUnknown slots.
    IUnknown* entry = nullptr;
    // GUID_NULL is passed twice: once as the class id and once as the interface id of the entry
    // point.
    EXPECT_EQ(S_OK, CTestHidden::GetClassObject(GUID_NULL, GUID_NULL, reinterpret_cast<void**>(&entry)));
    EXPECT_NE(nullptr, entry);
}

TEST(ClassInfo, RecordChecksSizeAndNames)
{
    IYxClassInfo* info = CTestApiObj::YxGetClassObject()->GetClassInfoItf();
    EXPECT_EQ(E_POINTER, info->GetClassInfo(nullptr));
    // A size of 15 is one byte below what is accepted. The version 7 is a marker that shows
    // whether the record was written to in spite of the failure.
    YX_CLASS_INFO rec = {15, 7, nullptr, nullptr};
    EXPECT_EQ(E_FAIL, info->GetClassInfo(&rec));
    EXPECT_EQ(7u, rec.version);  // untouched
    rec.cbSize = 16;
    ASSERT_EQ(S_OK, info->GetClassInfo(&rec));
    EXPECT_EQ(0x10000u, rec.version);
    EXPECT_STREQ(L"CTestApiObj", rec.className);
    EXPECT_STREQ(L"Test API", rec.description);
    EXPECT_EQ(0, YxIsEqualGuid(CLSID_CTestApiObj, *info->GetClsid()));
}

// ---------------------------------------------------------------------------
// Instances and their class

TEST(Instance, AnswersClassInfoOfItsClassObject)
{
    auto ep = EntryPointOf<IEntryPoint_CTestObj>(&CTestObj::GetClassObject, CLSID_CTestObj);
    ASSERT_TRUE(ep);
    HRESULT hr = E_FAIL;
    // The false argument makes the holder take over the reference that CreateObject returned
    // instead of adding one. With an extra reference the object would outlive its holder.
    YxP<IYxUnk> obj(ep->CreateObject(&hr, nullptr, 0, nullptr), false);
    ASSERT_EQ(S_OK, hr);
    YxP<IYxClassInfo> info;
    ASSERT_EQ(S_OK, info.Query(obj));
    // The instance returns the very pointer of its class object, not a copy of the information.
    EXPECT_EQ(CTestObj::YxGetClassObject()->GetClassInfoItf(), info.Get());
    EXPECT_EQ(S_OK, YxCheckClassId(obj, &CLSID_CTestObj));
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, YxCheckClassId(obj, &CLSID_CTestApiObj));
    // A missing object gives a different error from an object of the wrong class, so callers can
    // tell the two apart.
    EXPECT_EQ(E_INVALIDARG, YxCheckClassId(nullptr, &CLSID_CTestObj));
    EXPECT_EQ(0u, YxGetClassFlags(obj));
    // The flags can be asked from the class information directly as well as from an instance.
    EXPECT_EQ(YX_CLASS_NO_CALLER_MEMORY, YxGetClassFlags(CTestHidden::YxGetClassObject()->GetClassInfoItf()));
}

TEST(Instance, CreateSameUsesCloneThenFactory)
{
    auto ep = EntryPointOf<IEntryPoint_CTestClone>(&CTestClone::GetClassObject, CLSID_CTestClone);
    ASSERT_TRUE(ep);
    HRESULT hr = E_FAIL;
    YxP<IYxUnk> obj(ep->CreateObject(&hr, nullptr, 0, nullptr), false);
    ASSERT_EQ(S_OK, hr);

    // The clone result is a static value that the test sets to choose the path. Any answer but
    // E_NOTIMPL would have to be final; here a refusal must not lead to an object made by the
    // factory.
    CTestClone::s_cloneResult = E_ACCESSDENIED;  // the clone's own answer stands
    void* copy = nullptr;
    EXPECT_EQ(E_ACCESSDENIED, YxObjCreateSame(obj, &copy));

    CTestClone::s_cloneResult = E_NOTIMPL;  // falls back to the class factory
    ASSERT_EQ(S_OK, YxObjCreateSame(obj, &copy));
    YxP<IUnknown> same(static_cast<IUnknown*>(copy), false);
    // Both sides are compared as IUnknown pointers, to show that the result is a second object and
    // not another reference to the first.
    EXPECT_NE(static_cast<IUnknown*>(obj.Get()), same.Get());
    EXPECT_EQ(S_OK, YxCheckClassId(same, &CLSID_CTestClone));

    EXPECT_EQ(E_INVALIDARG, YxObjCreateSame(nullptr, &copy));
}

TEST(Creation, ConstructionStepResultReachesCaller)
{
    auto ep = EntryPointOf<IEntryPoint_CTestApiObj>(&CTestApiObj::GetClassObject, CLSID_CTestApiObj);
    ASSERT_TRUE(ep);
    HRESULT hr = E_FAIL;
    // The arguments after the allocator go to the construction step: 42 is the value A() returns,
    // and S_FALSE is the result that step reports.
    YxP<IYxTestA> ok(ep->CreateObject(&hr, nullptr, 0, nullptr, 42, S_FALSE), false);
    EXPECT_EQ(S_FALSE, hr);  // an informational success survives the query
    ASSERT_TRUE(ok);
    EXPECT_EQ(42, ok->A());

    // When construction fails the caller gets null along with the step's own error code, so there
    // is nothing to release.
    IYxTestA* failed = ep->CreateObject(&hr, nullptr, 0, nullptr, 1, E_ACCESSDENIED);
    EXPECT_EQ(E_ACCESSDENIED, hr);
    EXPECT_EQ(nullptr, failed);
    EXPECT_EQ(nullptr, ep->CreateObject(nullptr, nullptr, 0, nullptr, 1, E_FAIL));  // hr optional
}

TEST(Creation, OnHeapThroughDefaultAllocator)
{
    auto ep = EntryPointOf<IEntryPoint_CTestObj>(&CTestObj::GetClassObject, CLSID_CTestObj);
    ASSERT_TRUE(ep);
    // The size covers the wrapper around CTestObj, which is what gets placed in memory. A block
    // sized by CTestObj alone could be too small.
    EXPECT_EQ(sizeof(YxAggbleObj<CTestObj>), ep->GetObjectSize());
    HRESULT hr = E_FAIL;
    YxP<IYxUnk> obj(ep->CreateObject(&hr, nullptr, 0, nullptr), false);
    ASSERT_EQ(S_OK, hr);
    // HeapValidate accepts only the start of a block in the given heap, so this shows both that
    // the object came from the process heap and that its pointer is the block's address.
    EXPECT_TRUE(HeapValidate(GetProcessHeap(), 0, obj.Get()));
    EXPECT_EQ(1, CTestObj::s_live);
    obj = nullptr;
    EXPECT_EQ(0, CTestObj::s_live);
}

// ---------------------------------------------------------------------------
// Stack placement

TEST(Creation, InCallersStackBlock)
{
    auto ep = EntryPointOf<IEntryPoint_CTestObj>(&CTestObj::GetClassObject, CLSID_CTestObj);
    ASSERT_TRUE(ep);
    {
        YX_STACK_ALLOCATOR(allocator);
        EXPECT_EQ(nullptr, allocator.ForCreate());  // no block yet: the heap
        // The size comes from the entry point. The reservation has to be made in the function that
        // uses the object, as the block is part of that function's frame.
        YX_STACK_RESERVE(allocator, ep.Get());
        ASSERT_NE(nullptr, allocator.ForCreate());
        int marker = 0;
        HRESULT hr = E_FAIL;
        YxP<IYxUnk> obj(ep->CreateObject(&hr, nullptr, 0, allocator.ForCreate()), false);
        ASSERT_EQ(S_OK, hr);
        // In this frame, not on the heap.
        const char* here = reinterpret_cast<const char*>(&marker);
        const char* at = reinterpret_cast<const char*>(obj.Get());
        // A local variable serves as a landmark: an object in the same frame lies within a few
        // kilobytes of it, on either side.
        EXPECT_LT(here > at ? here - at : at - here, 4096);
        EXPECT_EQ(1u, allocator.GetLinks());
        YxP<IYxTestA> a;
        ASSERT_EQ(S_OK, a.Query(obj));
        EXPECT_EQ(1u, allocator.GetLinks());  // one link per object, not per reference
        // Both holders are emptied before the scope closes, because the allocator checks at that
        // point for objects that are still linked.
        a = nullptr;
        obj = nullptr;
        EXPECT_EQ(0u, allocator.GetLinks());
        EXPECT_EQ(0, CTestObj::s_live);
    }
}

TEST(Creation, BlockTooSmallFailsWithEFail)
{
    auto ep = EntryPointOf<IEntryPoint_CTestObj>(&CTestObj::GetClassObject, CLSID_CTestObj);
    ASSERT_TRUE(ep);
    YX_STACK_ALLOCATOR(allocator);
    alignas(8) char block[256];
    const uint32_t size = ep->GetObjectSize();
    ASSERT_LT(size, sizeof(block));
    // The block is given as one byte smaller than the object. The two calls below show the exact
    // limit: size does not fit, while size - 1 does and starts at the block's first byte.
    allocator.SetBlock(block, size - 1);
    EXPECT_EQ(nullptr, allocator.Alloc(size));
    EXPECT_EQ(block, allocator.Alloc(size - 1));
    HRESULT hr = S_OK;
    EXPECT_EQ(nullptr, ep->CreateObject(&hr, nullptr, 0, allocator.ForCreate()));
    // A block that is too small gives E_FAIL with no fallback to the heap, and the counts below
    // show that no link and no object remain.
    EXPECT_EQ(E_FAIL, hr);
    EXPECT_EQ(0u, allocator.GetLinks());
    EXPECT_EQ(0, CTestObj::s_live);
}

// Holds what the assertion handler last received. It has to be global because the handler is a
// plain function with no parameter for the test's own data.
struct AssertRecord
{
    int calls = 0;
    uint32_t severity = 0;
    std::wstring text;
};
AssertRecord g_assert;

void RecordAssert(uint32_t severity, const wchar_t* format, va_list args)
{
    wchar_t buf[512];
    // _vsnwprintf writes no terminator when the text fills the space, so one element is kept back
    // and set to 0 by hand.
    _vsnwprintf(buf, 511, format, args);
    buf[511] = 0;
    ++g_assert.calls;
    g_assert.severity = severity;
    g_assert.text = buf;
}

// The expected message names the place where the allocator was declared, so the test has to know
// that line.
int g_leakLine = 0;

// Leaves one reference on an object in this frame's block: the allocator's
// check at the end of the scope must report it. The object is never touched
// again afterwards.
void LeaveReferenceOnStackObject(IEntryPoint_CTestObj* ep)
{
    // This must stay directly above the allocator's declaration: the + 1 stands for the next line,
    // and anything put between them breaks the location check.
    g_leakLine = __LINE__ + 1;
    YX_STACK_ALLOCATOR(allocator);
    YX_STACK_RESERVE(allocator, ep);
    HRESULT hr = E_FAIL;
    // A raw pointer is used on purpose, since a YxP holder would release the last reference and
    // leave nothing to report.
    IYxUnk* obj = ep->CreateObject(&hr, nullptr, 0, allocator.ForCreate());
    ASSERT_EQ(S_OK, hr);
    obj->AddRef();
    obj->Release();  // one reference is left: the creator's
}

TEST(Creation, ReferenceSurvivingStackBlockRaisesAssertion)
{
    auto ep = EntryPointOf<IEntryPoint_CTestObj>(&CTestObj::GetClassObject, CLSID_CTestObj);
    ASSERT_TRUE(ep);
    g_assert = AssertRecord();
    YxRtAssertHandlerFn previous = YxSetRtAssertHandler(&RecordAssert);
    LeaveReferenceOnStackObject(ep.Get());
    // The earlier handler is put back before the checks, so an assertion raised later does not
    // change the record.
    YxSetRtAssertHandler(previous);
    // The leaked object's destructor did not run, so the static count is still raised. Other tests
    // expect 0 and would fail without this reset.
    CTestObj::s_live = 0;  // the leaked instance's frame is gone

    EXPECT_EQ(1, g_assert.calls);
    EXPECT_EQ(3u, g_assert.severity);
    const std::wstring expected = L"Objects on stack memory: External 1 links still exists.\nLocation: ";
    // Position 0 means that the message starts with the expected text. The file name is searched
    // for separately, because a path may stand in front of it.
    EXPECT_EQ(0u, g_assert.text.find(expected)) << g_assert.text.c_str();
    EXPECT_NE(std::wstring::npos, g_assert.text.find(L"ClassObjTest.cpp(" + std::to_wstring(g_leakLine) + L")."))
        << g_assert.text.c_str();

    // A clean scope raises nothing.
    g_assert = AssertRecord();
    previous = YxSetRtAssertHandler(&RecordAssert);
    {
        YX_STACK_ALLOCATOR(clean);
    }
    YxSetRtAssertHandler(previous);
    EXPECT_EQ(0, g_assert.calls);
}

// ---------------------------------------------------------------------------
// Module class tables

const YX_CLASS_ENTRY kHookA = {&CLSID_CTestHookA, &CTestHookA::YxGetClassObject};
const YX_CLASS_ENTRY kHookB = {&CLSID_CTestHookB, &CTestHookB::YxGetClassObject};
const YX_CLASS_ENTRY kObj = {&CLSID_CTestObj, &CTestObj::YxGetClassObject};
// The order matters: hooks run in the order of this list, and the failing-hook test relies on the
// hook of CountingApi<1> coming before that of CountingApi<2>.
const YX_CLASS_ENTRY* const kEntries[] = {&kHookA, &kHookB, &kObj};

struct ModuleFixture : public ::testing::Test
{
    // The 3 is the number of entries in kEntries and has to change with it. Each test gets a new
    // module whose class list is still empty.
    YX_MODULE module = {{nullptr, 0}, nullptr, kEntries, 3};
    void SetUp() override
    {
        // The counters are static and outlast the fixture, so counts and results from the previous
        // test are reset here.
        CountingApi<1>::s_inits = CountingApi<1>::s_terms = 0;
        CountingApi<2>::s_inits = CountingApi<2>::s_terms = 0;
        CountingApi<1>::s_result = S_OK;
        CountingApi<2>::s_result = S_OK;
    }
    // Starting the module fills the class list, so it is freed even when a test ends early or the
    // start fails.
    void TearDown() override { module.classes.Free(); }
};

TEST_F(ModuleFixture, StartRunsHooksAndServesListedClasses)
{
    HINSTANCE self = GetModuleHandleW(nullptr);
    ASSERT_EQ(S_OK, YxModuleInit(&module, self, true));
    EXPECT_EQ(self, module.instance);
    EXPECT_EQ(1, CountingApi<1>::s_inits);
    EXPECT_EQ(1, CountingApi<2>::s_inits);

    YxP<IEntryPoint_CTestObj> ep;
    ASSERT_EQ(S_OK, YxGetModuleClassObject(&module, &CLSID_CTestObj, CLSID_CTestObj,
                                           reinterpret_cast<void**>(ep.GetAddressOf())));
    EXPECT_TRUE(ep);
    void* out = reinterpret_cast<void*>(1);
    // The class exists in the program but is not in this module's list, so the lookup refuses it
    // and clears the output.
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, YxGetModuleClassObject(&module, &CLSID_CTestApiObj, IID_IUnknown, &out));
    EXPECT_EQ(nullptr, out);
    // Starting this module does not make its classes visible to the lookup that takes no module.
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, YxGetClassObject(&CLSID_CTestObj, IID_IUnknown, &out));

    // False stops the module: each hook's termination runs once and the class list is emptied, so
    // a class that was served before is now refused.
    ASSERT_EQ(S_OK, YxModuleInit(&module, nullptr, false));
    EXPECT_EQ(1, CountingApi<1>::s_terms);
    EXPECT_EQ(1, CountingApi<2>::s_terms);
    EXPECT_EQ(0u, module.classes.count);
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, YxGetModuleClassObject(&module, &CLSID_CTestObj, IID_IUnknown, &out));
}

TEST_F(ModuleFixture, FailingHookStopsStartWithEFail)
{
    CountingApi<1>::s_result = E_ACCESSDENIED;
    // The hook's own E_ACCESSDENIED does not reach the caller, who sees only E_FAIL.
    EXPECT_EQ(E_FAIL, YxModuleInit(&module, nullptr, true));
    EXPECT_EQ(1, CountingApi<1>::s_inits);
    EXPECT_EQ(0, CountingApi<2>::s_inits);  // later hooks are not run
}

TEST(ModuleExports, MissingExportGivesWin32Error)
{
    HRESULT hr = S_OK;
    // GetModuleHandleW adds no reference, so kernel is not freed, while ole32 is loaded with
    // LoadLibraryW and has to be. kernel32 offers no class objects and ole32 does, which gives one
    // case of each kind.
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    EXPECT_EQ(nullptr, YxModuleGetClassObjectFn(kernel, &hr));
    EXPECT_EQ(YxHresFromWin32(ERROR_PROC_NOT_FOUND), hr);
    EXPECT_EQ(YxHresFromWin32(ERROR_PROC_NOT_FOUND), YxModuleCanUnloadNow(kernel));
    HMODULE ole = LoadLibraryW(L"ole32.dll");
    ASSERT_NE(nullptr, ole);
    EXPECT_NE(nullptr, YxModuleGetClassObjectFn(ole, &hr));
    // The earlier lookup left an error in hr, so this also shows that success overwrites it.
    EXPECT_EQ(S_OK, hr);
    FreeLibrary(ole);
}

}  // namespace
