// The file object and its mapped views over files in the test's own
// temporary folder: one shared mapping per file, counted under its lock.
#include "StmCheck.h"

#include "YxGenI/File.h"
#include "YxGenI/PropStg.h"
#include "YxGenI/StmMem.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Open always, read and write, share reading.
const uint32_t kRw = 0x0001 | 0x0002 | YX_STGOPEN_READWRITE | 0x0080;
// Open existing, read, share reading.
const uint32_t kRo = 0x0001 | YX_STGOPEN_READ | 0x0080;

YxP<IYxStmFile> OpenFile(const std::wstring& path, uint32_t flags, HRESULT* hr = nullptr)
{
    YxP<IYxStmFile> f;
    HRESULT r = YxFileOpen(path.c_str(), flags, f.GetAddressOf());
    if (hr)
        *hr = r;
    return f;
}

YxP<IYxStmFile> FileWith(const std::wstring& path, const std::string& content, uint32_t flags = kRw)
{
    {
        YxP<IYxStmFile> w = OpenFile(path, kRw);
        if (!w)
            return w;
        w->SetSize(0);
        ULONG n = 0;
        w->Write(content.data(), static_cast<ULONG>(content.size()), &n);
    }
    return OpenFile(path, flags);
}

YxP<IYxFileMem> NewView(IUnknown* file = nullptr, uint32_t size = 0, HRESULT* hr = nullptr)
{
    YxP<IEntryPoint_YxFileMem> ep;
    HRESULT r = S_OK;
    ep.CreateFrom(&YxFileMem::GetClassObject, &CLSID_YxFileMem, &r);
    YxP<IYxFileMem> view;
    if (ep)
        view.Attach(ep->CreateObject(&r, nullptr, 0, nullptr, file, size));
    if (hr)
        *hr = r;
    return view;
}

std::string Digits(size_t n)
{
    std::string s(n, '0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('0' + i % 10);
    return s;
}

TEST(File, Open_ResultsOfTheOpenFlags)
{
    TestTempDir dir;
    ASSERT_TRUE(dir.Ok());
    std::wstring path = dir.File(L"open.bin");
    HRESULT hr = S_OK;
    YxP<IYxStmFile> f = OpenFile(path, kRo, &hr);
    EXPECT_EQ(YX_E_NOT_FOUND, hr);
    EXPECT_FALSE(f);
    f = OpenFile(path, kRw, &hr);
    EXPECT_EQ(S_OK, hr);
    ASSERT_TRUE(f);
    EXPECT_EQ(S_OK, YxCheckClassId(f, &CLSID_YxFile));
    f.Release();
    f = OpenFile(path, kRw, &hr);
    EXPECT_EQ(YX_S_ALREADY_EXISTS, hr);
    EXPECT_TRUE(f);
    // A file object needs a path.
    EXPECT_EQ(E_INVALIDARG, YxFileOpen(nullptr, kRw, f.GetAddressOf()));
    YxP<IClassFactory> factory;
    hr = S_OK;
    factory.CreateFrom(&YxFile::GetClassObject, &CLSID_YxFile, &hr);
    ASSERT_EQ(S_OK, hr);
    void* p = nullptr;
    EXPECT_EQ(E_INVALIDARG, factory->CreateInstance(nullptr, __uuidof(IYxStmFile), &p));
}

TEST(File, Stream_IsTheFileObjectsOwn)
{
    TestTempDir dir;
    ASSERT_TRUE(dir.Ok());
    YxP<IYxStmFile> f = FileWith(dir.File(L"s.bin"), "0123456789");
    ASSERT_TRUE(f);
    EXPECT_EQ(10u, f->GetSize());
    YxP<IYxFile> file;
    ASSERT_EQ(S_OK, file.Query(f));
    EXPECT_EQ(0u, file->Reserved());
    // Every stream interface is the one embedded pointer; it counts on the file object.
    YxP<IYxStm> stm;
    YxP<ISequentialStream> seq;
    ASSERT_EQ(S_OK, stm.Query(file));
    ASSERT_EQ(S_OK, seq.Query(file));
    EXPECT_EQ(static_cast<void*>(f.Get()), static_cast<void*>(stm.Get()));
    EXPECT_EQ(static_cast<void*>(f.Get()), static_cast<void*>(seq.Get()));
    void* p = nullptr;
    EXPECT_EQ(E_NOINTERFACE, f->QueryInterface(__uuidof(IStream), &p));
    f.Release();
    stm.Release();
    seq.Release();
    // The file object still holds its stream for the last holder.
    YxP<IYxStm> back;
    ASSERT_EQ(S_OK, back.Query(file));
    EXPECT_EQ("0123", ReadStr(back, 4));
    ExpectCloneReadsBeside(back, "0123456789");
    // The class object of the views, with a reference for the caller.
    IUnknown* cls = file->GetMemClass();
    ASSERT_NE(nullptr, cls);
    YxP<IClassFactory> factory;
    EXPECT_EQ(S_OK, factory.Query(cls));
    cls->Release();
}

TEST(FileMem, TwoViews_ShareOneMappingUntilBothAreGone)
{
    TestTempDir dir;
    ASSERT_TRUE(dir.Ok());
    YxP<IYxStmFile> f = FileWith(dir.File(L"share.bin"), Digits(100));
    ASSERT_TRUE(f);
    HRESULT hr = E_FAIL;
    YxP<IYxFileMem> a = NewView(f, 100, &hr);
    ASSERT_EQ(S_OK, hr);
    EXPECT_EQ(100u, a->GetSize());
    // The file grows; the shared mapping keeps the size of its first view...
    ASSERT_EQ(S_OK, f->SetSize(200));
    ASSERT_EQ(S_OK, f->Seek(150, 0, nullptr));
    YxP<IYxFileMem> b = NewView(nullptr);
    EXPECT_EQ(E_FAIL, b->Map(f, 10));
    EXPECT_EQ(nullptr, b->GetData());
    b->Unmap();
    ASSERT_EQ(S_OK, f->Seek(40, 0, nullptr));
    EXPECT_EQ(S_OK, b->Map(f, 10));
    // ...and both views see the same bytes.
    static_cast<char*>(a->GetData())[41] = 'X';
    EXPECT_EQ('X', static_cast<char*>(b->GetData())[1]);
    // One view gone: the mapping stays.
    a->Unmap();
    ASSERT_EQ(S_OK, f->Seek(150, 0, nullptr));
    EXPECT_EQ(E_FAIL, a->Map(f, 10));
    a->Unmap();
    // While the mapping lives the file cannot shrink (the platform refuses
    // to cut a mapped file)...
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_USER_MAPPED_FILE), f->SetSize(180));
    // ...once both views are gone it is closed, and the next view makes a new
    // mapping of the file as it is then.
    b->Unmap();
    ASSERT_EQ(S_OK, f->SetSize(180));
    ASSERT_EQ(S_OK, f->Seek(150, 0, nullptr));
    EXPECT_EQ(S_OK, a->Map(f, 10));
    EXPECT_EQ(10u, a->GetSize());
    EXPECT_EQ(0, memcmp(a->GetData(), std::string(10, '\0').data(), 10));
}

TEST(FileMem, Window_CutAtTheEndAndPlacedInsideItsGranule)
{
    TestTempDir dir;
    ASSERT_TRUE(dir.Ok());
    YxP<IYxStmFile> f = FileWith(dir.File(L"win.bin"), Digits(100));
    ASSERT_TRUE(f);
    SYSTEM_INFO si = {};
    GetSystemInfo(&si);
    ASSERT_EQ(S_OK, f->Seek(70, 0, nullptr));
    YxP<IYxFileMem> v = NewView(f, 100);
    ASSERT_TRUE(v);
    EXPECT_EQ(30u, v->GetSize());
    EXPECT_EQ(70u, reinterpret_cast<uintptr_t>(v->GetData()) % si.dwAllocationGranularity);
    EXPECT_EQ(0, memcmp(v->GetData(), Digits(100).data() + 70, 30));
    EXPECT_EQ(YX_E_UNSUPPORTED, v->Reserved5(0));
    EXPECT_EQ(YX_E_UNSUPPORTED, v->Reserved6(0));
    v->Unmap();
    EXPECT_EQ(nullptr, v->GetData());
    EXPECT_EQ(0u, v->GetSize());
}

TEST(FileMem, Map_RefusalsMapNothing)
{
    TestTempDir dir;
    ASSERT_TRUE(dir.Ok());
    YxP<IYxStmFile> empty = FileWith(dir.File(L"empty.bin"), "");
    YxP<IYxStmFile> full = FileWith(dir.File(L"full.bin"), "abc");
    ASSERT_TRUE(empty);
    ASSERT_TRUE(full);
    char block[4] = {};
    YxP<IYxStmMem> mem;
    ASSERT_EQ(S_OK, YxStmMemCreate(block, 4, mem.GetAddressOf()));
    struct Case
    {
        const char* what;
        IUnknown* file;
        uint64_t pos;
        uint32_t size;
        HRESULT hr;
    } cases[] = {
        {"empty file", empty, 0, 10, E_FAIL},
        {"another class", mem, 0, 10, CLASS_E_CLASSNOTAVAILABLE},
        {"no object", nullptr, 0, 10, E_INVALIDARG},
        // The platform would take a length of 0 for everything up to the end.
        {"no bytes at a granule's start", full, 0, 0, E_FAIL},
    };
    YxP<IYxFileMem> v = NewView();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A mapped view first: every Map releases the earlier view.
        ASSERT_EQ(S_OK, full->Seek(0, 0, nullptr));
        ASSERT_EQ(S_OK, v->Map(full, 2));
        ASSERT_EQ(S_OK, full->Seek(c.pos, 0, nullptr));
        EXPECT_EQ(c.hr, v->Map(c.file, c.size));
        EXPECT_EQ(nullptr, v->GetData());
        EXPECT_EQ(0u, v->GetSize());
    }
    // At the end of the file the view is empty.
    ASSERT_EQ(S_OK, full->Seek(3, 0, nullptr));
    EXPECT_EQ(S_OK, v->Map(full, 10));
    EXPECT_EQ(0u, v->GetSize());
    // A failed creation makes no view.
    HRESULT hr = S_OK;
    YxP<IYxFileMem> none = NewView(mem, 4, &hr);
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, hr);
    EXPECT_FALSE(none);
}

TEST(FileMem, Protection_FollowsTheOpenFlags)
{
    TestTempDir dir;
    ASSERT_TRUE(dir.Ok());
    std::wstring path = dir.File(L"prot.bin");
    struct Case
    {
        uint32_t flags;
        DWORD protect;
    } cases[] = {{kRo, PAGE_READONLY}, {kRw, PAGE_READWRITE}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.flags);
        YxP<IYxStmFile> f = FileWith(path, "protected", c.flags);
        ASSERT_TRUE(f);
        YxP<IYxFileMem> v = NewView(f, 9);
        ASSERT_TRUE(v);
        MEMORY_BASIC_INFORMATION mbi = {};
        ASSERT_NE(0u, VirtualQuery(v->GetData(), &mbi, sizeof(mbi)));
        EXPECT_EQ(c.protect, mbi.Protect);
        EXPECT_EQ(0, memcmp(v->GetData(), "protected", 9));
    }
}

TEST(FileMem, ViewKeepsItsFileAlive)
{
    TestTempDir dir;
    ASSERT_TRUE(dir.Ok());
    YxP<IYxStmFile> f = FileWith(dir.File(L"alive.bin"), "still here");
    ASSERT_TRUE(f);
    YxP<IYxFileMem> v = NewView(f, 10);
    ASSERT_TRUE(v);
    f.Release();
    EXPECT_EQ(0, memcmp(v->GetData(), "still here", 10));
    v.Release();
}

TEST(FileMem, ViewsOnSeveralThreads_LeaveNoMappingBehind)
{
    TestTempDir dir;
    ASSERT_TRUE(dir.Ok());
    YxP<IYxStmFile> f = FileWith(dir.File(L"threads.bin"), Digits(64));
    ASSERT_TRUE(f);
    // Position 0 throughout: every thread maps the same window.
    std::vector<std::thread> threads;
    std::vector<int> bad(4, 0);
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back([&, t] {
            YxP<IYxFileMem> v = NewView();
            for (int i = 0; i < 300; ++i)
            {
                if (v->Map(f, 64) != S_OK || v->GetSize() != 64 || static_cast<char*>(v->GetData())[7] != '7')
                    ++bad[t];
                if (i % 3 == 0)
                    v->Unmap();
            }
        });
    }
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(0, bad[t]) << t;
    // Every view gone, the mapping is closed: the file can shrink, and a
    // grown file gets a new mapping of its new size.
    EXPECT_EQ(S_OK, f->SetSize(32));
    ASSERT_EQ(S_OK, f->SetSize(128));
    ASSERT_EQ(S_OK, f->Seek(100, 0, nullptr));
    YxP<IYxFileMem> v = NewView(f, 28);
    ASSERT_TRUE(v);
    EXPECT_EQ(28u, v->GetSize());
}

}  // namespace
