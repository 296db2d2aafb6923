/*
 * Exercises the file-system storage against real folders and files, and checks each result twice:
 * by the code the storage returns and by what plain platform calls then find on disk. The fixture
 * makes a root folder inside an outer scratch folder and a storage over that root. Tests ask the
 * storage for blank element or enumerator objects, let an open call fill them, and read their path
 * back to see what they were bound to. Property values travel in a small bag whose members serve
 * as both input and output. Copy progress and abort are tested with replacement copy calls that
 * are installed for the whole program and must be taken out again. Name checking and the progress
 * routine are called directly, without a storage.
 */
#include "YxGenI/FileSystem.h"
#include "YxGenI/Prm.h"
#include "YxGenI/StmFile.h"

#include "PlatformTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

const std::wstring kPrefix = L"\\\\?\\";

// A std::wstring may not be built from a null pointer, so null becomes the marker "(null)". Tests
// compare against that marker to prove that an object has no path.
std::wstring Text(const wchar_t* p) { return p ? std::wstring(p) : std::wstring(L"(null)"); }

// A storage over a scratch folder of its own, inside a folder that the test
// watches so that nothing may appear beside the root.
class FsFixture : public ::testing::Test
{
protected:
    // A failed ASSERT in SetUp makes gtest skip the test body, so tests may use m_stg without
    // checking it.
    void SetUp() override
    {
        m_root = m_outer / L"root";
        ASSERT_TRUE(::CreateDirectoryW(m_root.c_str(), nullptr));
        ASSERT_EQ(S_OK, YxFileSystemCreate(m_root.c_str(), m_stg.GetAddressOf()));
    }

    std::wstring Path(const std::wstring& name) const { return m_root + L"\\" + name; }
    // ASSERT in a helper returns from the helper, not from the test that called it. When the write
    // fails the test is marked as failed but runs on without the file.
    void MakeFile(const std::wstring& name, const std::string& content = "data")
    {
        ASSERT_TRUE(yxpt::WriteFileBytes(Path(name), content)) << name.c_str();
    }
    void MakeDir(const std::wstring& name) { ASSERT_TRUE(::CreateDirectoryW(Path(name).c_str(), nullptr)); }

    // The object is blank: kind YX_STGELEM_STG or YX_STGELEM_LEAF gives an element without a path
    // until an open call fills it. Kind 0 gives an enumerator that is already bound to m_stg and
    // can be stepped at once.
    YxP<IUnknown> NewChild(uint32_t kind)
    {
        YxP<IUnknown> obj;
        EXPECT_EQ(S_OK, YxStgCreateChildObj(m_stg, kind, obj.GetAddressOf()));
        return obj;
    }
    // Both ways of having no path come back as text instead of a failure. A comparison that fails
    // then shows whether the interface was lacking or the path was null.
    static std::wstring PathOf(IUnknown* obj)
    {
        YxP<IYxFileSystemPath> p;
        if (FAILED(p.Query(obj)))
            return L"(no path interface)";
        return Text(p->GetPath());
    }

    // Members are destroyed in reverse order, so m_stg lets go of the storage before the scratch
    // folder object goes away. Keep m_outer first.
    yxpt::TempDir m_outer;
    std::wstring m_root;
    YxP<IYxPropStg> m_stg;
};

// A property bag with the numbered members asked for, each of the kind given
// (0: empty).
class Bag
{
public:
    Bag() { EXPECT_EQ(S_OK, m_prm.CreatePrm()); }
    // The pointer returned leads into the bag itself. A test can therefore store an input value
    // through it before a call and read the storage's answer from the same place afterwards.
    YX_VAL* Add(uint32_t id, uint32_t kind = 0)
    {
        HRESULT hr = S_OK;
        YX_VAL* v = m_prm->InsertAt(YX_PRM_POS_END, YxPrmNumName(id), &hr);
        EXPECT_EQ(S_OK, hr);
        // With kind 0 the member stays empty, which lets a GET choose the kind. A nonzero kind
        // fixes it beforehand, and the tests use that to hand in both right and wrong kinds.
        if (v && kind)
            v->ChangeKind(kind);
        return v;
    }
    // Looks the member up by its numeric name and not by position, so a bag that holds just member
    // 5 still answers Get(5).
    YX_VAL* Get(uint32_t id) { return m_prm->GetAt(m_prm->FindByName(YxPrmNumName(id)), nullptr); }
    IYxDisp* Disp()
    {
        // The interface is queried on first use and kept in m_disp, so the raw pointer returned
        // stays good while the Bag lives. Callers do not release it.
        if (!m_disp)
        {
            EXPECT_EQ(S_OK, m_disp.Query(m_prm.Get()));
        }
        return m_disp;
    }

private:
    YxP<IYxPrm> m_prm;
    YxP<IYxDisp> m_disp;
};

// Inverse of YxMakeUInt64, which GetTimes uses, so a value written through SetTimes can be
// compared as a plain 64-bit number.
FILETIME MakeTime(uint64_t v)
{
    FILETIME ft;
    YxStoreUInt64(v, &ft);
    return ft;
}

// 2021-06-01, 2022-06-01, 2023-06-01 in file-time units (whole seconds, which
// every file system keeps).
const uint64_t kCreated = 132670944000000000ull;
// The three times differ from each other, rising from created to modified to accessed. A call that
// mixes up two of them cannot pass by chance.
const uint64_t kModified = 133002144000000000ull;
const uint64_t kAccessed = 133317504000000000ull;

// The order is created, accessed, modified, as in SetFileTime. The property numbers run
// differently (2 created, 3 modified, 4 accessed), so take care when passing the constants. With
// three arguments of one type the compiler will not notice a swap.
bool SetTimes(const std::wstring& path, uint64_t c, uint64_t a, uint64_t m)
{
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder; without it the calls for
    // folders would fail. FILE_WRITE_ATTRIBUTES is enough for SetFileTime, so no write access to
    // the content is asked for.
    HANDLE h = ::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    FILETIME fc = MakeTime(c), fa = MakeTime(a), fm = MakeTime(m);
    BOOL ok = ::SetFileTime(h, &fc, &fa, &fm);
    ::CloseHandle(h);
    return ok != FALSE;
}

// Same argument order as SetTimes. When the path cannot be opened the outputs are left untouched,
// which is why callers assert the result before they read the times.
bool GetTimes(const std::wstring& path, uint64_t* c, uint64_t* a, uint64_t* m)
{
    HANDLE h = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    FILETIME fc, fa, fm;
    BOOL ok = ::GetFileTime(h, &fc, &fa, &fm);
    ::CloseHandle(h);
    *c = YxMakeUInt64(fc);
    *a = YxMakeUInt64(fa);
    *m = YxMakeUInt64(fm);
    return ok != FALSE;
}

// The set holds "." and ".." too, since nothing filters them, so an empty folder gives two names.
// A folder that cannot be searched gives an empty set. Being sorted, two listings can be compared
// directly, whatever order the platform reports.
std::set<std::wstring> List(const std::wstring& dir)
{
    std::set<std::wstring> names;
    WIN32_FIND_DATAW fd;
    HANDLE h = ::FindFirstFileW((dir + L"\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE)
        return names;
    // FindFirstFileW has already delivered the first entry, so it is stored before the next one is
    // asked for.
    do
        names.insert(fd.cFileName);
    while (::FindNextFileW(h, &fd));
    ::FindClose(h);
    return names;
}

// Records what the native copy's progress routine reports.
class ProgressCb : public IYxStgOpCb
{
public:
    // A negative value never aborts. Otherwise the abort starts once more than abortAfter reports
    // have arrived: with 0 it is on after the first report, with 1 after the second.
    explicit ProgressCb(int abortAfter = -1) : m_abortAfter(abortAfter) {}
    STDMETHODIMP QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // Tests keep this object on the stack, so counting is switched off and Release never deletes
    // it. Whoever receives the pointer must not use it beyond the test's scope.
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    // The report is stored by value, so it can still be checked after the copy has ended and the
    // caller's structure is gone.
    void STDMETHODCALLTYPE OnProgress(const YX_STGCOPY_PROGRESS* p) override { reports.push_back(*p); }
    bool STDMETHODCALLTYPE IsAborted() override
    {
        // The sign is tested first so that the default of -1 does not count as exceeded by an
        // empty list. For abortAfter 1, one report gives 1 > 1, false, and two give 2 > 1, true.
        return m_abortAfter >= 0 && static_cast<int>(reports.size()) > m_abortAfter;
    }
    HRESULT STDMETHODCALLTYPE FilterElement(YX_STGOP_ELEM*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnError(YX_STGOP_ELEM*, HRESULT hr, void*, uint32_t*) override { return hr; }

    std::vector<YX_STGCOPY_PROGRESS> reports;

private:
    int m_abortAfter;
};

// The progress routine takes LARGE_INTEGER by value, and this lets a test write the number
// straight into the call.
LARGE_INTEGER Large(int64_t v)
{
    LARGE_INTEGER l;
    l.QuadPart = v;
    return l;
}

// --- creation, paths ---------------------------------------------------------------------

TEST_F(FsFixture, Create_PathIsTheFolderWithTheLongPrefix)
{
    // m_root is handed in without the prefix, so this shows that the storage adds it by itself.
    EXPECT_EQ(kPrefix + m_root, PathOf(m_stg));
    // The capability mask is pinned as a whole. A change to one bit fails here and should be a
    // deliberate one.
    EXPECT_EQ(0x0000007F00001EE1ull, m_stg->GetCaps());
    // S_FALSE is still a success code, so a caller that tests with SUCCEEDED sees no error.
    EXPECT_EQ(S_FALSE, m_stg->Commit(0));
    YX_VAL v;
    EXPECT_EQ(YX_E_UNSUPPORTED, m_stg->Value(&v, YX_OBJOP_GET, YX_DISP_LEVEL, nullptr));
    YxP<IYxFileSystemPath> path;
    ASSERT_EQ(S_OK, path.Query(m_stg.Get()));
    EXPECT_EQ(E_INVALIDARG, path->SetPath(nullptr));
    EXPECT_EQ(E_INVALIDARG, path->SetPath(L""));
    // An existing object can be pointed at another folder, and the prefix is added on this way in
    // as well.
    ASSERT_EQ(S_OK, path->SetPath(L"C:\\other"));
    EXPECT_EQ(L"\\\\?\\C:\\other", PathOf(m_stg));
}

TEST_F(FsFixture, SubStorageObject_FromTheClassObjectHasNoPathUntilFilled)
{
    // The storage manager makes sub-storage objects through the entry point
    // without arguments; such an object must not act on the current drive.
    YxP<IUnknown> sub = NewChild(YX_STGELEM_STG);
    ASSERT_TRUE(sub);
    EXPECT_EQ(L"(null)", PathOf(sub));
    YxP<IYxPropStg> stg;
    ASSERT_EQ(S_OK, stg.Query(sub.Get()));
    // The name and the flags are valid here, so the missing path is the one reason left for the
    // refusal. MoveCopy below is called on the same terms.
    EXPECT_EQ(YX_E_INVALID_STATE, stg->OpenElement(L"x", YX_STGELEM_STG, nullptr, nullptr, YX_STGOPEN_CREATE));
    EXPECT_EQ(YX_E_INVALID_STATE, stg->MoveCopy(L"x", YX_STGELEM_LEAF, nullptr, nullptr, 0, 0, nullptr, nullptr));

    MakeDir(L"a");
    MakeDir(L"a\\b");
    // The same object that was just refused becomes usable once the open call fills it; no new
    // object is needed.
    ASSERT_EQ(S_OK, m_stg->OpenElement(L"a\\b", YX_STGELEM_STG, sub, nullptr, YX_STGOPEN_EXISTING));
    EXPECT_EQ(kPrefix + Path(L"a\\b"), PathOf(sub));
}

TEST_F(FsFixture, IsSame_NeedsTheSamePathAndRoot)
{
    YxP<IYxPropStg> same, other;
    ASSERT_EQ(S_OK, YxFileSystemCreate(m_root.c_str(), same.GetAddressOf()));
    // This differs from m_root by a trailing backslash only. The comparison goes by the path text,
    // so the same folder spelled in two ways does not count as the same storage.
    ASSERT_EQ(S_OK, YxFileSystemCreate((m_root + L"\\").c_str(), other.GetAddressOf()));
    EXPECT_TRUE(m_stg->IsSame(same));
    EXPECT_FALSE(m_stg->IsSame(other));
    YxP<IYxPrm> bag;
    ASSERT_EQ(S_OK, bag.CreatePrm());
    // An object of a foreign class, like a null pointer, answers false and does not fail.
    EXPECT_FALSE(m_stg->IsSame(bag));
    EXPECT_FALSE(m_stg->IsSame(nullptr));

    // A sub-storage reached from the root differs from a root at that folder:
    // it can go up.
    MakeDir(L"a");
    YxP<IUnknown> sub = NewChild(YX_STGELEM_STG);
    ASSERT_EQ(S_OK, m_stg->OpenElement(L"a", YX_STGELEM_STG, sub, nullptr, YX_STGOPEN_EXISTING));
    YxP<IYxPropStg> rootAtA;
    ASSERT_EQ(S_OK, YxFileSystemCreate(Path(L"a").c_str(), rootAtA.GetAddressOf()));
    // Both objects have the path of folder a, so the result comes from the root alone: the
    // sub-storage remembers m_root as its root, while the other one is its own root.
    EXPECT_FALSE(rootAtA->IsSame(sub));
}

// --- OpenElement ---------------------------------------------------------------------------

TEST_F(FsFixture, OpenElement_FlagsByWhatExists)
{
    enum Has
    {
        None,
        File,
        Folder
    };
    // One row is one call: has is what stands under the name before it, object tells whether a
    // blank element is passed along, hr and after are what must come back and what must then be on
    // disk. The object matters for the code: opening an existing folder with CREATE and EXISTING
    // gives YX_S_ALREADY_EXISTS without an object but S_OK with one. Neither CREATE nor EXISTING
    // for a folder is E_INVALIDARG, whether or not the folder is there.
    struct Case
    {
        uint32_t kind;
        Has has;
        uint32_t flags;
        bool object;
        HRESULT hr;
        Has after;
    } cases[] = {
        // Folders.
        {YX_STGELEM_STG, None, YX_STGOPEN_CREATE, false, S_OK, Folder},
        {YX_STGELEM_STG, None, YX_STGOPEN_CREATE | YX_STGOPEN_EXISTING, true, S_OK, Folder},
        {YX_STGELEM_STG, None, YX_STGOPEN_EXISTING, false, YX_E_NOT_FOUND, None},
        {YX_STGELEM_STG, None, 0, false, E_INVALIDARG, None},
        {YX_STGELEM_STG, Folder, YX_STGOPEN_CREATE | YX_STGOPEN_EXISTING, false, YX_S_ALREADY_EXISTS, Folder},
        {YX_STGELEM_STG, Folder, YX_STGOPEN_CREATE | YX_STGOPEN_EXISTING, true, S_OK, Folder},
        {YX_STGELEM_STG, Folder, YX_STGOPEN_CREATE, false, YX_E_ALREADY_EXISTS, Folder},
        {YX_STGELEM_STG, Folder, YX_STGOPEN_EXISTING, false, S_OK, Folder},
        {YX_STGELEM_STG, Folder, 0, false, E_INVALIDARG, Folder},
        {YX_STGELEM_STG, File, YX_STGOPEN_EXISTING, false, YX_E_NOT_FOUND, File},
        {YX_STGELEM_STG, File, YX_STGOPEN_CREATE | YX_STGOPEN_EXISTING, false, YX_E_ALREADY_EXISTS, File},
        // Files.
        {YX_STGELEM_LEAF, None, YX_STGOPEN_EXISTING | YX_STGOPEN_READ, false, YX_E_NOT_FOUND, None},
        {YX_STGELEM_LEAF, None, YX_STGOPEN_EXISTING, false, YX_E_NOT_FOUND, None},
        {YX_STGELEM_LEAF, None, YX_STGOPEN_CREATE | YX_STGOPEN_READWRITE, false, S_OK, File},
        {YX_STGELEM_LEAF, None, YX_STGOPEN_CREATE | YX_STGOPEN_EXISTING | YX_STGOPEN_READWRITE, true, S_OK, File},
        {YX_STGELEM_LEAF, File, YX_STGOPEN_CREATE | YX_STGOPEN_EXISTING | YX_STGOPEN_READ, false, YX_S_ALREADY_EXISTS,
         File},
        {YX_STGELEM_LEAF, File, YX_STGOPEN_CREATE | YX_STGOPEN_EXISTING | YX_STGOPEN_READ, true, S_OK, File},
        {YX_STGELEM_LEAF, File, YX_STGOPEN_CREATE | YX_STGOPEN_READWRITE, false, HRESULT_FROM_WIN32(ERROR_FILE_EXISTS),
         File},
        {YX_STGELEM_LEAF, File, YX_STGOPEN_EXISTING | YX_STGOPEN_READ, false, S_OK, File},
        {YX_STGELEM_LEAF, Folder, YX_STGOPEN_EXISTING | YX_STGOPEN_READ, false, YX_E_NOT_FOUND, Folder},
        {YX_STGELEM_LEAF, Folder, YX_STGOPEN_CREATE | YX_STGOPEN_READWRITE, false, YX_E_ALREADY_EXISTS, Folder},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        // Each row works on a name of its own (e0, e1 and so on), so what one row leaves behind
        // cannot affect the next. The counter has already moved on here, hence n - 1 in the
        // messages.
        std::wstring name = L"e" + std::to_wstring(n++);
        if (c.has == File)
            MakeFile(name);
        if (c.has == Folder)
            MakeDir(name);
        YxP<IUnknown> obj;
        if (c.object)
            obj = NewChild(c.kind);
        // For rows without an object obj is still null, and the call then just creates the element
        // or checks it.
        EXPECT_EQ(c.hr, m_stg->OpenElement(name.c_str(), c.kind, obj, nullptr, c.flags))
            << "case " << n - 1 << " flags " << std::hex << c.flags;
        // Read from the disk and not from the storage, so a refused call that still created or
        // replaced something is caught.
        Has after = yxpt::DirExists(Path(name)) ? Folder : (yxpt::FileExists(Path(name)) ? File : None);
        EXPECT_EQ(c.after, after) << "case " << n - 1;
        // After a refused call the object was not filled, so its path is compared for successful
        // rows only.
        if (c.object && SUCCEEDED(c.hr))
        {
            EXPECT_EQ(kPrefix + Path(name), PathOf(obj)) << "case " << n - 1;
        }
    }
}

TEST_F(FsFixture, OpenElement_TwoComponentsReachTwoLevelsDown)
{
    MakeDir(L"a");
    MakeDir(L"a\\b");
    MakeFile(L"a\\b\\f.txt", "deep");
    YxP<IUnknown> sub = NewChild(YX_STGELEM_STG);
    // One name with a backslash goes down two levels in one call, without an object for the level
    // between.
    ASSERT_EQ(S_OK, m_stg->OpenElement(L"a\\b", YX_STGELEM_STG, sub, nullptr, YX_STGOPEN_EXISTING));
    EXPECT_EQ(kPrefix + Path(L"a\\b"), PathOf(sub));

    YxP<IUnknown> leaf = NewChild(YX_STGELEM_LEAF);
    ASSERT_EQ(S_OK, m_stg->OpenElement(L"a\\b\\f.txt", YX_STGELEM_LEAF, leaf, nullptr,
                                       YX_STGOPEN_EXISTING | YX_STGOPEN_READ | YX_STGOPEN_SHAREREAD));
    EXPECT_EQ(kPrefix + Path(L"a\\b\\f.txt"), PathOf(leaf));
}

TEST_F(FsFixture, OpenElement_WrongObjectClassIsRefusedWithTheClassCheck)
{
    MakeDir(L"a");
    MakeFile(L"f");
    YxP<IUnknown> leaf = NewChild(YX_STGELEM_LEAF);
    YxP<IUnknown> sub = NewChild(YX_STGELEM_STG);
    YxP<IYxPrm> bag;
    ASSERT_EQ(S_OK, bag.CreatePrm());
    // Folder a and file f both exist and are opened with EXISTING, so the class of the object is
    // the one thing wrong. The two objects are handed over crosswise: a leaf for the folder, then
    // a sub-storage for the file.
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, m_stg->OpenElement(L"a", YX_STGELEM_STG, leaf, nullptr, YX_STGOPEN_EXISTING));
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, m_stg->OpenElement(L"f", YX_STGELEM_LEAF, sub, nullptr, YX_STGOPEN_EXISTING));
    // A bag has no public class id either: only the element class may be filled.
    YxP<IUnknown> nullClass = NewChild(0);  // the enumerator: also without a public id
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE,
              m_stg->OpenElement(L"f", YX_STGELEM_LEAF, nullClass, nullptr, YX_STGOPEN_EXISTING));
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, m_stg->OpenElement(L"a", YX_STGELEM_STG, bag, nullptr, YX_STGOPEN_EXISTING));
}

// --- element values ------------------------------------------------------------------------

TEST_F(FsFixture, ElementValue_IsTheSameFileStreamEachTime)
{
    MakeFile(L"f.txt", "content");
    YxP<IUnknown> leaf = NewChild(YX_STGELEM_LEAF);
    ASSERT_EQ(S_OK, m_stg->OpenElement(L"f.txt", YX_STGELEM_LEAF, leaf, nullptr,
                                       YX_STGOPEN_EXISTING | YX_STGOPEN_READ | YX_STGOPEN_SHAREREAD));
    YxP<IYxPropStgProp> prop;
    ASSERT_EQ(S_OK, prop.Query(leaf.Get()));
    YX_VAL a, b;
    // Two GETs must hand out one and the same stream object, as the pointer comparison below
    // shows. Its read position is therefore shared between everyone who asked for the value.
    ASSERT_EQ(S_OK, prop->Value(&a, YX_OBJOP_GET, YX_VALLEVEL_ALL, nullptr));
    ASSERT_EQ(S_OK, prop->Value(&b, YX_OBJOP_GET, YX_VALLEVEL_ALL, nullptr));
    EXPECT_EQ(YX_VALKIND_STM, a.kind);
    ASSERT_TRUE(a.data.p);
    EXPECT_EQ(a.data.p, b.data.p);
    char buffer[16] = {};
    ULONG done = 0;
    // The buffer is larger than the content: 16 bytes are asked for and 7 arrive. The string is
    // built from done and not from the buffer size, or it would carry trailing zeros.
    ASSERT_EQ(S_OK, static_cast<IYxSeqStm*>(a.data.p)->Read(buffer, sizeof(buffer), &done));
    EXPECT_EQ("content", std::string(buffer, done));

    // Only GET, and only into an empty or stream value.
    YX_VAL text(YX_VALKIND_STRW);
    // The kind is set before the call, and a string is not converted to; the value must be empty
    // or a stream.
    EXPECT_EQ(E_NOTIMPL, prop->Value(&text, YX_OBJOP_GET, YX_VALLEVEL_ALL, nullptr));
    EXPECT_EQ(E_NOTIMPL, prop->Value(&a, YX_OBJOP_SET, YX_VALLEVEL_ALL, nullptr));
    EXPECT_EQ(E_INVALIDARG, prop->Value(nullptr, YX_OBJOP_GET, YX_VALLEVEL_ALL, nullptr));
}

TEST_F(FsFixture, ElementValue_WithoutStreamOrPathGivesItsCode)
{
    YxP<IUnknown> fresh = NewChild(YX_STGELEM_LEAF);
    YxP<IYxPropStgProp> prop;
    ASSERT_EQ(S_OK, prop.Query(fresh.Get()));
    YX_VAL v;
    // A leaf that was never opened has neither path nor stream, and both Value and Properties
    // report that state instead of an empty result.
    EXPECT_EQ(YX_E_INVALID_STATE, prop->Value(&v, YX_OBJOP_GET, YX_VALLEVEL_ALL, nullptr));
    Bag bag;
    bag.Add(YX_STGPROP_ATTRIBUTES);
    EXPECT_EQ(YX_E_INVALID_STATE, prop->Properties(bag.Disp(), YX_OBJOP_GET, YX_DISP_LEVEL, nullptr));

    // An element opened by the enumerator with flags 0 holds no stream.
    MakeFile(L"f.txt");
    YxP<IUnknown> en = NewChild(0);
    YxP<IYxPropStgEnum> e;
    ASSERT_EQ(S_OK, e.Query(en.Get()));
    // Makes f.txt, the single entry of the folder, the current one. OpenCurrent works on the entry
    // that Next last delivered.
    ASSERT_EQ(S_OK, e->Next());
    YxP<IUnknown> leaf = NewChild(YX_STGELEM_LEAF);
    ASSERT_EQ(S_OK, e->OpenCurrent(leaf, nullptr, 0));
    ASSERT_EQ(S_OK, prop.Query(leaf.Get()));
    YX_VAL w;
    // The call fails, yet the value has been given the stream kind with a null pointer. Callers
    // must go by the result code, since the kind alone does not prove that there is a stream.
    EXPECT_EQ(E_ACCESSDENIED, prop->Value(&w, YX_OBJOP_GET, YX_VALLEVEL_ALL, nullptr));
    EXPECT_EQ(YX_VALKIND_STM, w.kind);
    EXPECT_EQ(nullptr, w.data.p);
}

// --- properties ----------------------------------------------------------------------------

TEST_F(FsFixture, GetAttributes_KeepsOnlyTheAskedBitsTheFileHas)
{
    MakeFile(L"ro.txt");
    ASSERT_TRUE(::SetFileAttributesW(Path(L"ro.txt").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE));
    MakeFile(L"hidden.txt");
    ASSERT_TRUE(::SetFileAttributesW(Path(L"hidden.txt").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
    // The result is the asked mask cut down to the bits the file has. Both files carry the archive
    // attribute, and both answers contain 0x08, so the storage has its own bit for it and does not
    // pass on the Win32 value 0x20. For ro.txt, asking 0x3F gives 0x01 + 0x08 = 0x09, and asking
    // 0x02 gives 0 because the file is not hidden.
    struct Case
    {
        const wchar_t* name;
        uint64_t asked;
        uint64_t result;
    } cases[] = {
        {L"ro.txt", 0x3F, 0x09},
        {L"ro.txt", 0x02, 0x00},
        {L"ro.txt", 0x01, 0x01},
        // Bits outside the six and the high word are never the file's.
        {L"ro.txt", 0xFFFFFFFF000000C1ull, 0x01},
        {L"hidden.txt", 0x3F, 0x0A},
    };
    for (const Case& c : cases)
    {
        YxP<IUnknown> leaf = NewChild(YX_STGELEM_LEAF);
        Bag bag;
        // The member works in both directions: the mask goes in through it and the file's bits
        // come back in it. It must therefore be filled before OpenElement runs.
        YX_VAL* v = bag.Add(YX_STGPROP_ATTRIBUTES, YX_VALKIND_U64);
        v->data.u64 = c.asked;
        // GETPROPS makes the open call itself fill the bag, so no separate Properties call
        // follows.
        ASSERT_EQ(S_OK, m_stg->OpenElement(c.name, YX_STGELEM_LEAF, leaf, bag.Disp(),
                                           YX_STGOPEN_EXISTING | YX_STGOPEN_GETPROPS));
        EXPECT_EQ(YX_VALKIND_U64, v->kind) << c.name;
        EXPECT_EQ(c.result, v->data.u64) << c.name << " asked " << std::hex << c.asked;
    }
    ::SetFileAttributesW(Path(L"ro.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(FsFixture, GetProperties_FillsTimesAndGivesEmptyMembersTheirKinds)
{
    MakeFile(L"f.txt");
    ASSERT_TRUE(SetTimes(Path(L"f.txt"), kCreated, kAccessed, kModified));
    MakeDir(L"d");
    ASSERT_TRUE(SetTimes(Path(L"d"), kCreated, kAccessed, kModified));
    for (const wchar_t* name : {L"f.txt", L"d"})
    {
        Bag bag;
        // The numbers stand for attributes (1), creation (2), last write (3) and last access (4),
        // as the checks below use them. They are added empty, so the storage has to choose the
        // kind as well as the value.
        for (uint32_t id = 1; id <= 4; ++id)
            bag.Add(id);
        // GET never renames: member 5 is left alone.
        YX_VAL* nameVal = bag.Add(YX_STGPROP_NAME, YX_VALKIND_U32);
        YxP<IYxPropStg> stg;
        // The storage is put directly on the path of the element, file or folder, so its own
        // properties are those of that element.
        ASSERT_EQ(S_OK, YxFileSystemCreate(Path(name).c_str(), stg.GetAddressOf()));
        ASSERT_EQ(S_OK, stg->Properties(bag.Disp(), YX_OBJOP_GET, YX_DISP_LEVEL, nullptr)) << name;
        EXPECT_EQ(YX_VALKIND_U64, bag.Get(1)->kind);
        EXPECT_EQ(YX_VALKIND_TIME, bag.Get(2)->kind);
        // Wine keeps no creation time of its own (it reads back as the last
        // write): compare with the platform's answer.
        uint64_t c, a, m;
        ASSERT_TRUE(GetTimes(Path(name), &c, &a, &m));
        EXPECT_EQ(c, bag.Get(2)->data.u64) << name;
        EXPECT_EQ(kModified, bag.Get(3)->data.u64) << name;
        EXPECT_EQ(kAccessed, bag.Get(4)->data.u64) << name;
        EXPECT_EQ(YX_VALKIND_U32, nameVal->kind);
    }
}

TEST_F(FsFixture, GetProperties_OfAMissingFileSucceedWithErrorValues)
{
    Bag bag;
    for (uint32_t id = 1; id <= 4; ++id)
        bag.Add(id);
    YxP<IYxPropStg> stg;
    // Creating a storage does not look at the disk, so a path that does not exist is accepted here
    // and shows up later, member by member.
    ASSERT_EQ(S_OK, YxFileSystemCreate(Path(L"missing").c_str(), stg.GetAddressOf()));
    // For a GET the result covers the call and not the members. A caller that looks at S_OK alone
    // misses the failure, which is found in each member as an error value.
    ASSERT_EQ(S_OK, stg->Properties(bag.Disp(), YX_OBJOP_GET, YX_DISP_LEVEL, nullptr));
    for (uint32_t id = 1; id <= 4; ++id)
    {
        EXPECT_EQ(YX_VALKIND_ERROR, bag.Get(id)->kind) << id;
        EXPECT_EQ(YX_E_NOT_FOUND, bag.Get(id)->data.hr) << id;
    }
}

TEST_F(FsFixture, Properties_WrongKindsGetErrorValuesAndTheOthersStillApply)
{
    MakeFile(L"f.txt");
    ASSERT_TRUE(SetTimes(Path(L"f.txt"), kCreated, kAccessed, kModified));
    YxP<IYxPropStg> stg;
    ASSERT_EQ(S_OK, YxFileSystemCreate(Path(L"f.txt").c_str(), stg.GetAddressOf()));
    {
        Bag bag;
        // Members 1 and 2 have kinds that do not fit, and member 3 is empty and so valid. Being
        // last, it proves that the earlier errors did not end the loop over the members.
        bag.Add(1, YX_VALKIND_U32);
        bag.Add(2, YX_VALKIND_TIME_2);
        bag.Add(3);
        EXPECT_EQ(S_OK, stg->Properties(bag.Disp(), YX_OBJOP_GET, YX_DISP_LEVEL, nullptr));
        EXPECT_EQ(YX_VALKIND_ERROR, bag.Get(1)->kind);
        EXPECT_EQ(E_INVALIDARG, bag.Get(1)->data.hr);
        EXPECT_EQ(YX_VALKIND_ERROR, bag.Get(2)->kind);
        EXPECT_EQ(kModified, bag.Get(3)->data.u64);
    }
    {
        // SET: the first failure is the result, the good members are applied.
        Bag bag;
        bag.Add(1, YX_VALKIND_STRW);
        // The new last-write time is deliberately not the kModified set above, so the check below
        // can tell a written value from an unchanged one.
        bag.Add(3, YX_VALKIND_TIME)->data.u64 = kAccessed;
        // Unlike a GET, a SET passes a member's failure on as its result. That does not mean
        // nothing happened: member 3 was still written, so a failed SET may be partly applied.
        EXPECT_EQ(E_INVALIDARG, stg->Properties(bag.Disp(), YX_OBJOP_SET, YX_DISP_LEVEL, nullptr));
        EXPECT_EQ(YX_VALKIND_ERROR, bag.Get(1)->kind);
        uint64_t c, a, m;
        ASSERT_TRUE(GetTimes(Path(L"f.txt"), &c, &a, &m));
        EXPECT_EQ(kAccessed, m);
        EXPECT_EQ(kAccessed, a);
    }
    {
        Bag bag;
        EXPECT_EQ(E_INVALIDARG, stg->Properties(nullptr, YX_OBJOP_GET, YX_DISP_LEVEL, nullptr));
    }
}

TEST_F(FsFixture, SetAttributes_ReplacesTheFourSettableBits)
{
    MakeFile(L"f.txt");
    ASSERT_TRUE(::SetFileAttributesW(Path(L"f.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    YxP<IYxPropStg> stg;
    ASSERT_EQ(S_OK, YxFileSystemCreate(Path(L"f.txt").c_str(), stg.GetAddressOf()));
    Bag bag;
    // Only the hidden bit is given. The file starts out read-only, and that attribute must be gone
    // afterwards: a SET replaces the settable bits and does not add to them.
    bag.Add(1, YX_VALKIND_U64)->data.u64 = YX_STGATTR_HIDDEN;
    ASSERT_EQ(S_OK, stg->Properties(bag.Disp(), YX_OBJOP_SET, YX_DISP_LEVEL, nullptr));
    DWORD a = ::GetFileAttributesW(Path(L"f.txt").c_str());
    EXPECT_FALSE(a & FILE_ATTRIBUTE_READONLY);
    EXPECT_TRUE(a & FILE_ATTRIBUTE_HIDDEN);
    ::SetFileAttributesW(Path(L"f.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(FsFixture, SetTimes_WritesOnlyTheMembersGiven)
{
    MakeFile(L"f.txt");
    ASSERT_TRUE(SetTimes(Path(L"f.txt"), kCreated, kAccessed, kModified));
    YxP<IUnknown> leaf = NewChild(YX_STGELEM_LEAF);
    // Through an open element: the step uses the element's own handle.
    ASSERT_EQ(S_OK, m_stg->OpenElement(L"f.txt", YX_STGELEM_LEAF, leaf, nullptr,
                                       YX_STGOPEN_EXISTING | YX_STGOPEN_READWRITE | YX_STGOPEN_SETPROPS));
    YxP<IYxPropStgProp> prop;
    ASSERT_EQ(S_OK, prop.Query(leaf.Get()));
    Bag bag;
    // kCreated serves as the new last-write time because it differs from the kModified already on
    // the file. The access time is not in the bag and must stay as it was.
    bag.Add(YX_STGPROP_MODIFIED, YX_VALKIND_TIME)->data.u64 = kCreated;
    ASSERT_EQ(S_OK, prop->Properties(bag.Disp(), YX_OBJOP_SET, YX_DISP_LEVEL, nullptr));
    // leaf and prop refer to the same element. Both have to be let go for its handle to be closed
    // before the file is looked at again.
    leaf = nullptr;
    prop = nullptr;
    uint64_t c, a, m;
    ASSERT_TRUE(GetTimes(Path(L"f.txt"), &c, &a, &m));
    EXPECT_EQ(kCreated, m);
    EXPECT_EQ(kAccessed, a);
}

TEST_F(FsFixture, CreateWithSetProps_AppliesTheBagToTheNewFile)
{
    Bag bag;
    bag.Add(YX_STGPROP_MODIFIED, YX_VALKIND_TIME)->data.u64 = kModified;
    // No object is passed, so the bag is applied as part of creating the file and does not depend
    // on an element the caller keeps. A file made just now would not have kModified by itself.
    ASSERT_EQ(S_OK, m_stg->OpenElement(L"new.txt", YX_STGELEM_LEAF, nullptr, bag.Disp(),
                                       YX_STGOPEN_CREATE | YX_STGOPEN_READWRITE | YX_STGOPEN_SETPROPS));
    uint64_t c, a, m;
    ASSERT_TRUE(GetTimes(Path(L"new.txt"), &c, &a, &m));
    EXPECT_EQ(kModified, m);
}

TEST_F(FsFixture, Rename_MovesInsideTheFolderAndRefusesClimbingNames)
{
    MakeFile(L"old.txt", "x");
    YxP<IYxPropStg> stg;
    ASSERT_EQ(S_OK, YxFileSystemCreate(Path(L"old.txt").c_str(), stg.GetAddressOf()));
    {
        Bag bag;
        YX_VAL* n = bag.Add(YX_STGPROP_NAME);
        YxStrW text(L"..\\escaped.txt");
        n->SetStrW(text);
        // The name is refused before anything moves: the source must still be there and nothing
        // may appear in the outer folder, one level above the root.
        EXPECT_EQ(E_INVALIDARG, stg->Properties(bag.Disp(), YX_OBJOP_SET, YX_DISP_LEVEL, nullptr));
        EXPECT_EQ(YX_VALKIND_ERROR, bag.Get(YX_STGPROP_NAME)->kind);
        EXPECT_TRUE(yxpt::FileExists(Path(L"old.txt")));
        EXPECT_FALSE(yxpt::FileExists(m_outer / L"escaped.txt"));
    }
    {
        Bag bag;
        YX_VAL* n = bag.Add(YX_STGPROP_NAME);
        YxStrW text(L"new.txt");
        n->SetStrW(text);
        // The new name is taken relative to the folder the file is in, so the file stays beside
        // its old place and keeps its content.
        EXPECT_EQ(S_OK, stg->Properties(bag.Disp(), YX_OBJOP_SET, YX_DISP_LEVEL, nullptr));
        EXPECT_FALSE(yxpt::FileExists(Path(L"old.txt")));
        EXPECT_EQ("x", yxpt::ReadFileBytes(Path(L"new.txt")));
    }
    {
        // A rename that fails on the platform: the error in the member and
        // as the result.
        Bag bag;
        YX_VAL* n = bag.Add(YX_STGPROP_NAME);
        YxStrW text(L"other.txt");
        n->SetStrW(text);
        // The storage still points at old.txt, which the block above has renamed away. The name is
        // acceptable this time, but there is no source left, and the platform's error comes back
        // in both places.
        EXPECT_EQ(YX_E_NOT_FOUND, stg->Properties(bag.Disp(), YX_OBJOP_SET, YX_DISP_LEVEL, nullptr));
        EXPECT_EQ(YX_E_NOT_FOUND, bag.Get(YX_STGPROP_NAME)->data.hr);
    }
}

// --- enumeration ---------------------------------------------------------------------------

TEST_F(FsFixture, Enumeration_ListsEntriesWithoutDotsAndEndsForGood)
{
    YxP<IUnknown> en = NewChild(0);
    YxP<IYxPropStgEnum> e;
    ASSERT_EQ(S_OK, e.Query(en.Get()));
    EXPECT_EQ(YX_S_ENUM_END, e->Next());  // empty folder
    // Once the end is reached it is reported again on every further call; stepping on does not
    // start a new search.
    EXPECT_EQ(YX_S_ENUM_END, e->Next());
    // At the end there is no current entry, so there is nothing to open.
    EXPECT_EQ(YX_E_INVALID_STATE, e->OpenCurrent(nullptr, nullptr, 0));

    MakeFile(L"a.txt");
    MakeFile(L"b.log");
    MakeDir(L"c");
    // The files were made after the enumerator had ended. Without Reset it would go on reporting
    // the end and not see them.
    ASSERT_EQ(S_OK, e->Reset());
    // Names are gathered in a set because the platform does not promise an order of entries.
    std::set<std::wstring> seen;
    for (;;)
    {
        HRESULT hr = e->Next();
        if (hr == YX_S_ENUM_END)
            break;
        // Stops the test on an error code. With EXPECT the loop could run for ever, since it ends
        // only on YX_S_ENUM_END.
        ASSERT_EQ(S_OK, hr);
        std::wstring name = e->GetName(nullptr);
        // The folder must be reported as a storage and both files as leaves, so that a caller
        // knows which kind of blank object to make for OpenCurrent.
        EXPECT_EQ(name == L"c" ? YX_STGELEM_STG : YX_STGELEM_LEAF, e->GetKind(nullptr)) << name.c_str();
        seen.insert(name);
    }
    EXPECT_EQ((std::set<std::wstring>{L"a.txt", L"b.log", L"c"}), seen);
    EXPECT_EQ(YX_S_ENUM_END, e->Next());
    YxP<IYxPropStg> back;
    back.Attach(e->GetStorage());
    EXPECT_EQ(m_stg.Get(), back.Get());
}

TEST_F(FsFixture, Enumeration_MissingFolderAndNoStorage)
{
    YxP<IYxPropStg> missing;
    ASSERT_EQ(S_OK, YxFileSystemCreate(Path(L"missing").c_str(), missing.GetAddressOf()));
    YxP<IUnknown> en;
    ASSERT_EQ(S_OK, YxStgCreateChildObj(missing, 0, en.GetAddressOf()));
    YxP<IYxPropStgEnum> e;
    ASSERT_EQ(S_OK, e.Query(en.Get()));
    // Neither the storage nor its enumerator notices the missing folder when it is created; the
    // first step is where the platform's error appears.
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), e->Next());

    YxP<IUnknown> bare;
    // Made from the class alone and not through a storage, so the enumerator has no folder to
    // search. Until one is attached, stepping and opening are refused and GetStorage gives null.
    ASSERT_EQ(S_OK, YxStgCreateFromClass(m_stg->GetEnumClass(), 0, bare.GetAddressOf()));
    ASSERT_EQ(S_OK, e.Query(bare.Get()));
    EXPECT_EQ(YX_E_INVALID_STATE, e->Next());
    EXPECT_EQ(YX_E_INVALID_STATE, e->OpenCurrent(nullptr, nullptr, 0));
    EXPECT_EQ(nullptr, e->GetStorage());
    YxP<IYxPrm> bag;
    ASSERT_EQ(S_OK, bag.CreatePrm());
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, e->Attach(bag));
    EXPECT_EQ(E_INVALIDARG, e->Attach(nullptr));
}

TEST_F(FsFixture, OpenCurrent_FillsFolderAndFileObjects)
{
    MakeDir(L"d");
    MakeFile(L"f.txt", "abc");
    YxP<IUnknown> en = NewChild(0);
    YxP<IYxPropStgEnum> e;
    ASSERT_EQ(S_OK, e.Query(en.Get()));
    // The loop ends on any code other than S_OK, errors included, and would pass without a single
    // check if nothing were listed. The count must reach 2, one folder and one file.
    int checked = 0;
    while (e->Next() == S_OK)
    {
        std::wstring name = e->GetName(nullptr);
        if (e->GetKind(nullptr) == YX_STGELEM_STG)
        {
            YxP<IUnknown> sub = NewChild(YX_STGELEM_STG);
            Bag bag;
            bag.Add(YX_STGPROP_MODIFIED);
            // The object and the bag are filled in one call. The member was added empty, so its
            // time kind shows that the storage filled it.
            ASSERT_EQ(S_OK, e->OpenCurrent(sub, bag.Disp(), YX_STGOPEN_EXISTING | YX_STGOPEN_GETPROPS));
            EXPECT_EQ(kPrefix + Path(name), PathOf(sub));
            EXPECT_EQ(YX_VALKIND_TIME, bag.Get(YX_STGPROP_MODIFIED)->kind);
            ++checked;
        }
        else
        {
            YxP<IUnknown> leaf = NewChild(YX_STGELEM_LEAF);
            // This flag alone is enough to get a readable stream, as the read below shows. An open
            // with flags 0 gives an element without one.
            ASSERT_EQ(S_OK, e->OpenCurrent(leaf, nullptr, YX_STGOPEN_MGR_SOURCE));
            YxP<IYxPropStgProp> prop;
            ASSERT_EQ(S_OK, prop.Query(leaf.Get()));
            YX_VAL v;
            ASSERT_EQ(S_OK, prop->Value(&v, YX_OBJOP_GET, YX_VALLEVEL_ALL, nullptr));
            char buffer[8] = {};
            ULONG done = 0;
            ASSERT_EQ(S_OK, static_cast<IYxSeqStm*>(v.data.p)->Read(buffer, sizeof(buffer), &done));
            EXPECT_EQ("abc", std::string(buffer, done));
            ++checked;
        }
    }
    EXPECT_EQ(2, checked);
}

// --- move, copy, delete --------------------------------------------------------------------

TEST_F(FsFixture, MoveCopy_CasesByWhatExists)
{
    enum Op
    {
        Copy,
        Move,
        Delete
    };
    // The five bools set the scene before the call: what stands at the source, what at the
    // destination, and whether a source folder holds a file. Kind 1 is a file and 2 a folder.
    // CREATE alone does not overwrite: the destination keeps "dst" and the call fails. With
    // EXISTING added it becomes "src" under YX_S_ALREADY_EXISTS, a success code. A move that fails
    // must leave its source in place.
    struct Case
    {
        Op op;
        uint32_t kind;
        bool srcFile, srcDir, dstFile, dstDir, dirHasFile;
        uint32_t flags;
        HRESULT hr;
        const char* dstAfter;  // content of the destination file after; null: no file there
        bool srcAfter;
    } cases[] = {
        // Copy a file.
        {Copy, 1, true, false, false, false, false, YX_STGOPEN_CREATE, S_OK, "src", true},
        {Copy, 1, true, false, false, false, false, YX_STGOPEN_EXISTING, YX_E_NOT_FOUND, nullptr, true},
        {Copy, 1, true, false, true, false, false, YX_STGOPEN_CREATE, YX_E_ALREADY_EXISTS, "dst", true},
        {Copy, 1, true, false, true, false, false, YX_STGOPEN_CREATE | YX_STGOPEN_EXISTING, YX_S_ALREADY_EXISTS, "src",
         true},
        {Copy, 1, true, false, false, true, false, YX_STGOPEN_CREATE | YX_STGOPEN_EXISTING, YX_E_DIR_OVERWRITE, nullptr,
         true},
        {Copy, 1, false, false, false, false, false, YX_STGOPEN_CREATE, YX_E_NOT_FOUND, nullptr, false},
        // A folder as a file and a folder copy.
        {Copy, 1, false, true, false, false, false, YX_STGOPEN_CREATE, YX_E_NOT_FOUND, nullptr, true},
        {Copy, 2, false, true, false, false, false, YX_STGOPEN_CREATE, E_NOTIMPL, nullptr, true},
        // Move.
        {Move, 1, true, false, false, false, false, YX_STGOPEN_CREATE, S_OK, "src", false},
        {Move, 1, true, false, true, false, false, YX_STGOPEN_CREATE | YX_STGOPEN_EXISTING, YX_S_ALREADY_EXISTS, "src",
         false},
        {Move, 1, true, false, true, false, false, YX_STGOPEN_CREATE, YX_E_ALREADY_EXISTS, "dst", true},
        {Move, 2, false, true, false, false, true, YX_STGOPEN_CREATE, S_OK, nullptr, false},
        {Move, 2, true, false, false, false, false, YX_STGOPEN_CREATE, YX_E_NOT_FOUND, nullptr, true},
        // Delete.
        {Delete, 1, true, false, false, false, false, 0, S_OK, nullptr, false},
        {Delete, 1, false, false, false, false, false, 0, YX_E_NOT_FOUND, nullptr, false},
        {Delete, 2, false, true, false, false, false, 0, S_OK, nullptr, false},
        {Delete, 2, false, true, false, false, true, 0, HRESULT_FROM_WIN32(ERROR_DIR_NOT_EMPTY), nullptr, true},
        {Delete, 1, false, true, false, false, false, 0, YX_E_NOT_FOUND, nullptr, true},
        {Delete, 2, true, false, false, false, false, 0, YX_E_NOT_FOUND, nullptr, true},
    };
    // The counter names the files, and the check after the loop reads d11 by that number: the
    // twelfth row, the folder move with a file inside. Inserting or removing a row before it means
    // changing that name too.
    int n = 0;
    for (const Case& c : cases)
    {
        std::wstring src = L"s" + std::to_wstring(n), dst = L"d" + std::to_wstring(n);
        ++n;
        if (c.srcFile)
            MakeFile(src, "src");
        if (c.srcDir)
        {
            MakeDir(src);
            if (c.dirHasFile)
                MakeFile(src + L"\\inner", "in");
        }
        if (c.dstFile)
            MakeFile(dst, "dst");
        if (c.dstDir)
            MakeDir(dst);
        // One method does all three jobs. A null destination name deletes the source; with a
        // destination, the argument after the flags decides: 1 keeps the source, which is a copy,
        // and 0 moves it.
        HRESULT hr = c.op == Delete
                         ? m_stg->MoveCopy(src.c_str(), c.kind, nullptr, nullptr, c.flags, 0, nullptr, nullptr)
                         : m_stg->MoveCopy(src.c_str(), c.kind, dst.c_str(), nullptr, c.flags, c.op == Copy ? 1 : 0,
                                           nullptr, nullptr);
        EXPECT_EQ(c.hr, hr) << "case " << n - 1;
        if (c.op != Delete)
        {
            // A null dstAfter means that no file may be at the destination. That is not checked
            // where the row itself put a folder there, nor after a successful folder move, where
            // the destination now exists as a folder.
            if (c.dstAfter)
            {
                EXPECT_EQ(c.dstAfter, yxpt::ReadFileBytes(Path(dst))) << "case " << n - 1;
            }
            else if (!c.dstDir && !(c.op == Move && c.srcDir && SUCCEEDED(c.hr)))
            {
                EXPECT_FALSE(yxpt::FileExists(Path(dst))) << "case " << n - 1;
            }
        }
        // The source may be a file or a folder depending on the row, so either one counts as still
        // there.
        bool srcThere = yxpt::FileExists(Path(src)) || yxpt::DirExists(Path(src));
        EXPECT_EQ(c.srcAfter, srcThere) << "case " << n - 1;
    }
    // The moved folder arrived with its content.
    EXPECT_EQ("in", yxpt::ReadFileBytes(Path(L"d11\\inner")));
}

TEST_F(FsFixture, MoveCopy_ToAnotherFolderStorageAndNotToOtherProviders)
{
    MakeDir(L"other");
    MakeFile(L"f.txt", "moved");
    YxP<IYxPropStg> other;
    ASSERT_EQ(S_OK, YxFileSystemCreate(Path(L"other").c_str(), other.GetAddressOf()));
    // The destination name is relative to the storage passed after the copy flag, so the file must
    // turn up in other and not in the root.
    EXPECT_EQ(S_OK,
              m_stg->MoveCopy(L"f.txt", YX_STGELEM_LEAF, L"g.txt", nullptr, YX_STGOPEN_CREATE, 0, other, nullptr));
    EXPECT_EQ("moved", yxpt::ReadFileBytes(Path(L"other\\g.txt")));
    EXPECT_FALSE(yxpt::FileExists(Path(L"f.txt")));

    YxP<IYxPrm> bag;
    ASSERT_EQ(S_OK, bag.CreatePrm());
    YxP<IYxPropStg> bagStg;
    ASSERT_EQ(S_OK, bagStg.Query(bag.Get()));
    // The bag does offer the storage interface, but it is not a folder on disk. The platform copy
    // cannot reach it, and the call says so with E_NOTIMPL.
    EXPECT_EQ(E_NOTIMPL,
              other->MoveCopy(L"g.txt", YX_STGELEM_LEAF, L"g.txt", nullptr, YX_STGOPEN_CREATE, 1, bagStg, nullptr));
    EXPECT_EQ(E_INVALIDARG, m_stg->MoveCopy(nullptr, YX_STGELEM_LEAF, nullptr, nullptr, 0, 0, nullptr, nullptr));
}

TEST_F(FsFixture, MoveCopy_BagIsAppliedToTheDestination)
{
    MakeFile(L"f.txt", "x");
    Bag bag;
    bag.Add(YX_STGPROP_MODIFIED, YX_VALKIND_TIME)->data.u64 = kModified;
    // The bag describes the destination, not the source. The source was written just now, so
    // kModified on the copy can come only from the bag.
    ASSERT_EQ(S_OK,
              m_stg->MoveCopy(L"f.txt", YX_STGELEM_LEAF, L"g.txt", bag.Disp(), YX_STGOPEN_CREATE, 1, nullptr, nullptr));
    uint64_t c, a, m;
    ASSERT_TRUE(GetTimes(Path(L"g.txt"), &c, &a, &m));
    EXPECT_EQ(kModified, m);
}

TEST(FsProgressRoutine, ReportsBytesAndCancelsOnceAborted)
{
    ProgressCb cb(1);
    // The total of 5000000000 does not fit into 32 bits, so the routine has to carry over both
    // halves of the number. The callback travels as an untyped pointer and is therefore cast to
    // the interface first, not passed as a ProgressCb pointer.
    EXPECT_EQ((DWORD)PROGRESS_CONTINUE,
              YxFileSystemProgressRoutine(Large(5000000000ll), Large(10), Large(0), Large(0), 1,
                                          CALLBACK_CHUNK_FINISHED, nullptr, nullptr, static_cast<IYxStgOpCb*>(&cb)));
    // This is the second report. It is recorded first and then raises the count above the limit of
    // 1, so the cancelling call still appears in the list.
    EXPECT_EQ((DWORD)PROGRESS_CANCEL,
              YxFileSystemProgressRoutine(Large(5000000000ll), Large(20), Large(0), Large(0), 1,
                                          CALLBACK_CHUNK_FINISHED, nullptr, nullptr, static_cast<IYxStgOpCb*>(&cb)));
    ASSERT_EQ(2u, cb.reports.size());
    EXPECT_EQ(24u, cb.reports[0].cbSize);
    EXPECT_EQ(5000000000ull, cb.reports[0].total);
    EXPECT_EQ(10u, cb.reports[0].done);
    EXPECT_EQ(20u, cb.reports[1].done);
}

// In place of the platform's copy and move, which under Wine never call
// the progress routine: report twice, stop when the routine says so.
BOOL WINAPI FakeCopy(LPCWSTR, LPCWSTR, LPPROGRESS_ROUTINE routine, LPVOID data, LPBOOL, DWORD)
{
    // Reports 50 and then 100 out of 100. Two steps allow a test to stop after the first one and
    // still see a complete run when it does not. No file is touched.
    for (int i = 1; i <= 2; ++i)
    {
        // Without a routine the call counts as done at once, which is the path taken when the
        // caller gave no callback.
        if (!routine)
            break;
        if (routine(Large(100), Large(50 * i), Large(100), Large(50 * i), 1, CALLBACK_CHUNK_FINISHED, nullptr, nullptr,
                    data) == PROGRESS_CANCEL)
        {
            ::SetLastError(ERROR_REQUEST_ABORTED);
            // The platform's copy signals a cancelled run in the same way, with FALSE and
            // ERROR_REQUEST_ABORTED. The storage is expected to turn this pair into E_ABORT.
            return FALSE;
        }
    }
    return TRUE;
}
// The move call has no cancel flag argument, so null takes its place. Both fakes otherwise behave
// alike, and the source file stays where it is.
BOOL WINAPI FakeMove(LPCWSTR a, LPCWSTR b, LPPROGRESS_ROUTINE routine, LPVOID data, DWORD)
{
    return FakeCopy(a, b, routine, data, nullptr, 0);
}

// The replaced calls are shared by the whole program, so they must not outlive the test. Passing
// null in the destructor takes the fakes out again, also when an ASSERT leaves the test early.
struct CopyCallsSeam
{
    CopyCallsSeam() { YxFileSystemSetCopyCalls(&FakeCopy, &FakeMove); }
    ~CopyCallsSeam() { YxFileSystemSetCopyCalls(nullptr, nullptr); }
};

TEST_F(FsFixture, MoveCopy_AbortThroughTheCallbackEndsWithEAbort)
{
    MakeFile(L"f.txt");
    // The fakes create and move nothing, so f.txt remains as a source and g.txt never comes to
    // exist. That is why the calls below can repeat the same names with CREATE alone.
    CopyCallsSeam seam;
    {
        // With 0 the abort is raised as soon as the first report is in. The second call reuses the
        // object, whose list is no longer empty, so it counts as aborted from the start.
        ProgressCb cb(0);
        YX_STGCOPY_CTX ctx = {};
        ctx.cb = &cb;
        // The copy runs through FakeCopy, and the same request with 0 in place of 1 goes through
        // FakeMove. Both ways must end with the same code.
        EXPECT_EQ(E_ABORT,
                  m_stg->MoveCopy(L"f.txt", YX_STGELEM_LEAF, L"g.txt", nullptr, YX_STGOPEN_CREATE, 1, nullptr, &ctx));
        EXPECT_EQ(E_ABORT,
                  m_stg->MoveCopy(L"f.txt", YX_STGELEM_LEAF, L"g.txt", nullptr, YX_STGOPEN_CREATE, 0, nullptr, &ctx));
    }
    {
        ProgressCb cb;
        YX_STGCOPY_CTX ctx = {};
        ctx.cb = &cb;
        EXPECT_EQ(S_OK,
                  m_stg->MoveCopy(L"f.txt", YX_STGELEM_LEAF, L"g.txt", nullptr, YX_STGOPEN_CREATE, 1, nullptr, &ctx));
        // A full run delivers two reports, and the last one shows all 100 of 100 done. This also
        // proves that the callback in the context reached the copy call.
        ASSERT_EQ(2u, cb.reports.size());
        EXPECT_EQ(100u, cb.reports[1].total);
        EXPECT_EQ(100u, cb.reports[1].done);
    }
    // Without a callback no routine is passed.
    EXPECT_EQ(S_OK,
              m_stg->MoveCopy(L"f.txt", YX_STGELEM_LEAF, L"h.txt", nullptr, YX_STGOPEN_CREATE, 1, nullptr, nullptr));
}

// --- parent --------------------------------------------------------------------------------

TEST_F(FsFixture, OpenParent_StopsAtTheRoot)
{
    MakeDir(L"a");
    MakeDir(L"a\\b");
    YxP<IUnknown> sub = NewChild(YX_STGELEM_STG);
    ASSERT_EQ(S_OK, m_stg->OpenElement(L"a\\b", YX_STGELEM_STG, sub, nullptr, YX_STGOPEN_EXISTING));
    YxP<IYxPropStg> stg;
    ASSERT_EQ(S_OK, stg.Query(sub.Get()));
    YxP<IUnknown> up = NewChild(YX_STGELEM_STG);
    // Goes up by one level from a\b to a, although the sub-storage was opened from the root in a
    // single step.
    ASSERT_EQ(S_OK, stg->OpenParent(up));
    EXPECT_EQ(kPrefix + Path(L"a"), PathOf(up));
    YxP<IYxPropStg> upStg;
    ASSERT_EQ(S_OK, upStg.Query(up.Get()));
    YxP<IUnknown> top = NewChild(YX_STGELEM_STG);
    ASSERT_EQ(S_OK, upStg->OpenParent(top));
    // IsSame needs the same path and the same root, so this shows that going up leads back to an
    // equal of the original storage and not just to the same folder.
    EXPECT_TRUE(m_stg->IsSame(top));

    YxP<IUnknown> beyond = NewChild(YX_STGELEM_STG);
    // At the root there is no way up. S_FALSE is a success code, so a caller has to test for it;
    // the object passed in stays without a path.
    EXPECT_EQ(S_FALSE, m_stg->OpenParent(beyond));
    EXPECT_EQ(L"(null)", PathOf(beyond));

    YxP<IYxPrm> bag;
    ASSERT_EQ(S_OK, bag.CreatePrm());
    EXPECT_EQ(E_INVALIDARG, m_stg->OpenParent(bag));
    EXPECT_EQ(E_INVALIDARG, m_stg->OpenParent(nullptr));
}

// --- names ---------------------------------------------------------------------------------

TEST(FsCheckName, RefusesComponentsThatLeaveTheFolderOrNameAStream)
{
    // The rule applies to each part between backslashes: it must not be empty, "." or "..". Dots
    // are otherwise harmless, so "..." and "a.." pass while "a\.." does not. An empty part also
    // covers a backslash at the start, at the end or doubled. A slash, a colon and control
    // characters are refused wherever they stand.
    struct Case
    {
        const wchar_t* name;
        HRESULT hr;
    } cases[] = {
        {L"a", S_OK},
        {L"a\\b", S_OK},
        {L"a.b.c", S_OK},
        {L"...", S_OK},
        {L".a", S_OK},
        {L"a..", S_OK},
        {nullptr, E_INVALIDARG},
        {L"", E_INVALIDARG},
        {L".", E_INVALIDARG},
        {L"..", E_INVALIDARG},
        {L"..\\a", E_INVALIDARG},
        {L"a\\..", E_INVALIDARG},
        {L"a\\.\\b", E_INVALIDARG},
        {L"\\a", E_INVALIDARG},
        {L"a\\", E_INVALIDARG},
        {L"a\\\\b", E_INVALIDARG},
        {L"a/b", E_INVALIDARG},
        {L"c:a", E_INVALIDARG},
        {L"a:stream", E_INVALIDARG},
        {L"a\tb", E_INVALIDARG},
        {L"a\x1F", E_INVALIDARG},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.hr, YxFileSystemCheckName(c.name)) << Text(c.name).c_str();
}

TEST_F(FsFixture, RefusedNames_EveryOperationAnswersEInvalidArgAndTouchesNothing)
{
    MakeDir(L"a");
    MakeFile(L"f.txt");
    // Lies beside the root, exactly where "..\victim.txt" would lead. A name that got through
    // could delete or overwrite it, and the final comparison would show that.
    std::wstring victim = m_outer / L"victim.txt";
    ASSERT_TRUE(yxpt::WriteFileBytes(victim, "keep"));
    // Both folders are listed before the attempts and again after them. Equal listings prove that
    // nothing was added, removed or renamed at either level.
    std::set<std::wstring> outerBefore = List(m_outer.Path());
    std::set<std::wstring> rootBefore = List(m_root);

    const wchar_t* names[] = {
        L"..",      L"..\\victim.txt", L"a\\..\\..\\victim.txt", L"..\\new",      L".\\f.txt", L"\\f.txt",
        L"f.txt\\", L"a\\\\f",         L"a/../../new",           L"f.txt:hidden", L"c:new",    L"new\x01"};
    // Messages carry the index and not the name, since one of the names contains a control
    // character.
    for (size_t i = 0; i < sizeof(names) / sizeof(names[0]); ++i)
    {
        const wchar_t* bad = names[i];
        std::string label = "name " + std::to_string(i);
        YxP<IUnknown> sub = NewChild(YX_STGELEM_STG);
        YxP<IUnknown> leaf = NewChild(YX_STGELEM_LEAF);
        // CREATE and EXISTING together would accept both a missing and a present folder, so the
        // name is the one thing that can cause the refusal.
        EXPECT_EQ(E_INVALIDARG,
                  m_stg->OpenElement(bad, YX_STGELEM_STG, sub, nullptr, YX_STGOPEN_CREATE | YX_STGOPEN_EXISTING))
            << label;
        // TRUNCATE makes this the most destructive way to open a file. The name has to be checked
        // before the platform is called, because a later check would come after the content is
        // lost.
        EXPECT_EQ(E_INVALIDARG, m_stg->OpenElement(bad, YX_STGELEM_LEAF, leaf, nullptr,
                                                   YX_STGOPEN_CREATE | YX_STGOPEN_EXISTING | YX_STGOPEN_READWRITE |
                                                       YX_STGOPEN_TRUNCATE))
            << label;
        EXPECT_EQ(E_INVALIDARG, m_stg->OpenElement(bad, YX_STGELEM_LEAF, nullptr, nullptr, YX_STGOPEN_EXISTING))
            << label;
        // Delete, and copy, move and rename in both directions.
        EXPECT_EQ(E_INVALIDARG, m_stg->MoveCopy(bad, YX_STGELEM_LEAF, nullptr, nullptr, 0, 0, nullptr, nullptr))
            << label;
        EXPECT_EQ(E_INVALIDARG, m_stg->MoveCopy(bad, YX_STGELEM_STG, nullptr, nullptr, 0, 0, nullptr, nullptr))
            << label;
        // 0 moves and 1 copies, so each bad name is tried as destination and as source in both
        // modes.
        for (BYTE keep : {0, 1})
        {
            EXPECT_EQ(E_INVALIDARG, m_stg->MoveCopy(L"f.txt", YX_STGELEM_LEAF, bad, nullptr,
                                                    YX_STGOPEN_CREATE | YX_STGOPEN_EXISTING, keep, nullptr, nullptr))
                << label;
            EXPECT_EQ(E_INVALIDARG, m_stg->MoveCopy(bad, YX_STGELEM_LEAF, L"g.txt", nullptr,
                                                    YX_STGOPEN_CREATE | YX_STGOPEN_EXISTING, keep, nullptr, nullptr))
                << label;
        }
        EXPECT_EQ(E_INVALIDARG, m_stg->MoveCopy(L"a", YX_STGELEM_STG, bad, nullptr,
                                                YX_STGOPEN_CREATE | YX_STGOPEN_EXISTING, 0, nullptr, nullptr))
            << label;
        Bag bag;
        YxStrW text(bad);
        bag.Add(YX_STGPROP_NAME)->SetStrW(text);
        YxP<IUnknown> fleaf = NewChild(YX_STGELEM_LEAF);
        // This open uses a good name and must succeed. It supplies the element whose rename, with
        // the bad name in the bag, is then refused.
        ASSERT_EQ(S_OK, m_stg->OpenElement(L"f.txt", YX_STGELEM_LEAF, fleaf, nullptr, YX_STGOPEN_EXISTING));
        YxP<IYxPropStgProp> prop;
        ASSERT_EQ(S_OK, prop.Query(fleaf.Get()));
        EXPECT_EQ(E_INVALIDARG, prop->Properties(bag.Disp(), YX_OBJOP_SET, YX_DISP_LEVEL, nullptr)) << label;
    }
    EXPECT_EQ(outerBefore, List(m_outer.Path()));
    EXPECT_EQ(rootBefore, List(m_root));
    EXPECT_EQ("keep", yxpt::ReadFileBytes(victim));
    EXPECT_TRUE(yxpt::FileExists(Path(L"f.txt")));
}

// --- long paths ----------------------------------------------------------------------------

TEST_F(FsFixture, LongPaths_BeyondMaxPathWorkThroughout)
{
    // Each level is 121 characters long, below the usual limit of 255 for one name. Joined by two
    // backslashes they make 3 * 121 + 2 = 365 characters, so the full path passes MAX_PATH (260)
    // by length and not by an invalid part.
    std::wstring part(120, L'x');
    std::wstring rel = part + L"1\\" + part + L"2\\" + part + L"3";
    ASSERT_GT(m_root.size() + rel.size(), 380u);
    // One level at a time: the storage does not create intermediate levels.
    std::wstring sofar;
    for (const std::wstring& level : {part + L"1", part + L"2", part + L"3"})
    {
        sofar += (sofar.empty() ? L"" : L"\\") + level;
        ASSERT_EQ(S_OK, m_stg->OpenElement(sofar.c_str(), YX_STGELEM_STG, nullptr, nullptr, YX_STGOPEN_CREATE));
    }
    // Confirms that the path built level by level is the one used from here on.
    ASSERT_EQ(rel, sofar);
    YxP<IUnknown> sub = NewChild(YX_STGELEM_STG);
    ASSERT_EQ(S_OK, m_stg->OpenElement(rel.c_str(), YX_STGELEM_STG, sub, nullptr, YX_STGOPEN_EXISTING));
    YxP<IYxPropStg> deep;
    ASSERT_EQ(S_OK, deep.Query(sub.Get()));

    YxP<IUnknown> leaf = NewChild(YX_STGELEM_LEAF);
    ASSERT_EQ(S_OK,
              deep->OpenElement(L"file.bin", YX_STGELEM_LEAF, leaf, nullptr, YX_STGOPEN_CREATE | YX_STGOPEN_READWRITE));
    YxP<IYxPropStgProp> prop;
    ASSERT_EQ(S_OK, prop.Query(leaf.Get()));
    {
        // The inner scope ends the value's hold on the stream. Together with releasing leaf and
        // prop below, nothing in the test still refers to the open file when it is copied and
        // deleted.
        YX_VAL v;
        ASSERT_EQ(S_OK, prop->Value(&v, YX_OBJOP_GET, YX_VALLEVEL_ALL, nullptr));
        ULONG done = 0;
        ASSERT_EQ(S_OK, static_cast<IYxSeqStm*>(v.data.p)->Write("long", 4, &done));
    }
    leaf = nullptr;
    prop = nullptr;

    Bag bag;
    bag.Add(YX_STGPROP_MODIFIED);
    YxP<IUnknown> en;
    // NewChild would bind the enumerator to m_stg, so this one is made from deep directly.
    ASSERT_EQ(S_OK, YxStgCreateChildObj(deep, 0, en.GetAddressOf()));
    YxP<IYxPropStgEnum> e;
    ASSERT_EQ(S_OK, e.Query(en.Get()));
    ASSERT_EQ(S_OK, e->Next());
    EXPECT_EQ(std::wstring(L"file.bin"), e->GetName(nullptr));
    // No object is passed: the call only fills the bag for the current entry.
    ASSERT_EQ(S_OK, e->OpenCurrent(nullptr, bag.Disp(), YX_STGOPEN_EXISTING | YX_STGOPEN_GETPROPS));
    EXPECT_EQ(YX_VALKIND_TIME, bag.Get(YX_STGPROP_MODIFIED)->kind);
    EXPECT_EQ(YX_S_ENUM_END, e->Next());
    // Let go of the enumerator before the folders are deleted, since an open search can keep a
    // folder from being removed.
    e = nullptr;
    en = nullptr;

    ASSERT_EQ(S_OK, deep->MoveCopy(L"file.bin", YX_STGELEM_LEAF, L"copy.bin", nullptr, YX_STGOPEN_CREATE, 1, nullptr,
                                   nullptr));
    // This read goes through the test's own helper and not the storage, so the long-path prefix
    // has to be added by hand.
    EXPECT_EQ("long", yxpt::ReadFileBytes(kPrefix + Path(rel + L"\\copy.bin")));
    EXPECT_EQ(S_OK, deep->MoveCopy(L"file.bin", YX_STGELEM_LEAF, nullptr, nullptr, 0, 0, nullptr, nullptr));
    EXPECT_EQ(S_OK, deep->MoveCopy(L"copy.bin", YX_STGELEM_LEAF, nullptr, nullptr, 0, 0, nullptr, nullptr));
    // Goes from the deepest level upwards, because deleting a folder that still has entries fails.
    // Each round cuts the last part off: 1\2\3, then 1\2, then 1, and without a backslash left the
    // string becomes empty and the loop ends after three deletions.
    for (std::wstring level = rel; !level.empty();)
    {
        EXPECT_EQ(S_OK, m_stg->MoveCopy(level.c_str(), YX_STGELEM_STG, nullptr, nullptr, 0, 0, nullptr, nullptr));
        size_t cut = level.find_last_of(L'\\');
        level = cut == std::wstring::npos ? std::wstring() : level.substr(0, cut);
    }
    EXPECT_TRUE(List(m_root).size() == 2);  // "." and ".." only
}

}  // namespace
