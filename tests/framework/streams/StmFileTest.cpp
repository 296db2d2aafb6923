// The file stream over real files (in the test's own temporary folder) and a
// pipe: the platform's rules for short reads, seeks beyond the end and sizes.
#include "StmCheck.h"

#include "YxGenI/StmFile.h"

#include <gtest/gtest.h>

namespace {

// The default disposition empties a file that already exists. Sharing for reading and writing lets
// the file be opened again while this handle is held. A failure comes back as
// INVALID_HANDLE_VALUE, which callers have to check.
HANDLE OpenRw(const std::wstring& path, DWORD disposition = CREATE_ALWAYS)
{
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A file stream over a new file holding content, at position 0.
YxP<IYxStmFile> NewFileStm(const TestTempDir& dir, const wchar_t* name, const std::string& content)
{
    HANDLE h = OpenRw(dir.File(name));
    if (h == INVALID_HANDLE_VALUE)
        return YxP<IYxStmFile>();
    DWORD n = 0;
    WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &n, nullptr);
    // WriteFile leaves the handle's file pointer behind the content, so it is moved back for the
    // stream to begin at 0.
    SetFilePointer(h, 0, nullptr, FILE_BEGIN);
    YxP<IYxStmFile> stm;
    // The handle passes to the stream only when creation succeeds; after a failure it still
    // belongs to this function and would leak if not closed here.
    if (FAILED(YxStmFileCreate(h, stm.GetAddressOf())))
        CloseHandle(h);
    return stm;
}

// Asks the file system by path instead of the stream, so GetSize can be checked against an
// independent answer. A failed query gives all ones, which equals no size expected in these tests.
uint64_t FileSizeOf(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA fa = {};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &fa))
        return ~0ull;
    // The size arrives as two 32-bit halves; the high one is widened before the shift, since
    // shifting a 32-bit value by 32 is undefined.
    return (static_cast<uint64_t>(fa.nFileSizeHigh) << 32) | fa.nFileSizeLow;
}

// The query fails for a closed handle. Windows may give a closed handle's value to a new object,
// so ask right after the close, before anything else is opened.
bool HandleIsOpen(HANDLE h)
{
    DWORD flags = 0;
    return GetHandleInformation(h, &flags) != 0;
}

TEST(StmFile, Read_ShortAndAtEndAreBothSOk)
{
    TestTempDir dir;
    ASSERT_TRUE(dir.Ok());
    YxP<IYxStmFile> stm = NewFileStm(dir, L"r.bin", std::string(100, 'r'));
    ASSERT_TRUE(stm);
    ASSERT_EQ(S_OK, stm->Seek(60, 0, nullptr));
    char buf[100];
    ULONG got = 0;
    // From 60 of 100 a request for 100 bytes yields 40, and the next one yields 0, both with S_OK.
    // A caller must therefore look at the count to find the end, unlike with the streams of the
    // base, which answer S_FALSE.
    EXPECT_EQ(S_OK, stm->Read(buf, 100, &got));
    EXPECT_EQ(40u, got);
    EXPECT_EQ(S_OK, stm->Read(buf, 100, &got));
    EXPECT_EQ(0u, got);
    // The count pointer may be null, here at the end of the file, and the position stays at 100.
    EXPECT_EQ(S_OK, stm->Read(buf, 10, nullptr));
    EXPECT_EQ(100u, stm->GetPos());
}

TEST(StmFile, Seek_FollowsThePlatform)
{
    TestTempDir dir;
    ASSERT_TRUE(dir.Ok());
    YxP<IYxStmFile> stm = NewFileStm(dir, L"s.bin", std::string(100, 's'));
    ASSERT_TRUE(stm);
    // The offset is unsigned but its bits are taken as a signed distance: all ones is -1, which
    // leads from 50 to 49. From the start of the file the same offset would land at -1 and is
    // refused. In the failing rows the expected position equals the start, as a refused seek moves
    // nothing.
    struct Case
    {
        uint64_t start;
        uint64_t offset;
        uint32_t origin;
        HRESULT hr;
        uint64_t pos;
    } cases[] = {
        {0, 10, 2, S_OK, 110},  // origin 2 adds to the end
        {0, 0, 2, S_OK, 100},
        {50, 5, 1, S_OK, 55},
        {50, ~0ull, 1, S_OK, 49},  // -1 from the current position
        {0, 250, 0, S_OK, 250},    // beyond the end is allowed
        {0, 0x1FFFFFFF0ull, 0, S_OK, 0x1FFFFFFF0ull},
        {10, ~0ull, 0, HRESULT_FROM_WIN32(ERROR_NEGATIVE_SEEK), 10},
        {10, 5, 3, E_INVALIDARG, 10},  // no such move method
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.start << " " << c.offset << " " << c.origin);
        // Each row sets its own start, because the row before may have left the position far
        // beyond the end.
        ASSERT_EQ(S_OK, stm->Seek(c.start, 0, nullptr));
        ULONGLONG np = 0;
        EXPECT_EQ(c.hr, stm->Seek(c.offset, c.origin, &np));
        EXPECT_EQ(c.pos, stm->GetPos());
        // The returned position is checked just for seeks that succeed; nothing is claimed about
        // it after a failure.
        if (c.hr == S_OK)
        {
            EXPECT_EQ(c.pos, np);
        }
    }
    // A write beyond the end extends the file.
    ASSERT_EQ(S_OK, stm->Seek(10, 2, nullptr));
    ULONG put = 0;
    EXPECT_EQ(S_OK, stm->Write("tail", 4, &put));
    EXPECT_EQ(114u, stm->GetSize());
    EXPECT_EQ(114u, FileSizeOf(dir.File(L"s.bin")));
}

TEST(StmFile, Seek_PositionWhoseLowHalfIsAllOnesIsNoFailure)
{
    TestTempDir dir;
    ASSERT_TRUE(dir.Ok());
    YxP<IYxStmFile> stm = NewFileStm(dir, L"big.bin", "x");
    ASSERT_TRUE(stm);
    // A failure just before leaves its error behind; it must not be taken for this seek's.
    SetLastError(ERROR_ACCESS_DENIED);
    ULONGLONG np = 0;
    // The low half of this position is 0xFFFFFFFF, the value SetFilePointer also returns for a
    // failure. With that call the last error alone tells the two apart, so a stale one would turn
    // this good seek into a failure. Nothing is written, so the file stays one byte long.
    EXPECT_EQ(S_OK, stm->Seek(0x1FFFFFFFFull, 0, &np));
    EXPECT_EQ(0x1FFFFFFFFull, np);
    EXPECT_EQ(0x1FFFFFFFFull, stm->GetPos());
}

TEST(StmFile, SetSize_CutsToNewEndOrGrowsKeepingPosition)
{
    TestTempDir dir;
    ASSERT_TRUE(dir.Ok());
    // The position ends at the smaller of its old value and the new size: 80 with size 50 gives
    // 50, while 80 with size 200 stays at 80.
    struct Case
    {
        uint64_t pos;
        uint64_t size;
        uint64_t posAfter;
    } cases[] = {
        {80, 50, 50},
        {80, 200, 80},
        {80, 80, 80},
        {0, 0, 0},
    };
    int i = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.pos << " -> " << c.size);
        // A new file for each row makes every case start from exactly 100 bytes, whatever the row
        // before did to its size.
        std::wstring name = L"z" + std::to_wstring(i++) + L".bin";
        YxP<IYxStmFile> stm = NewFileStm(dir, name.c_str(), std::string(100, 'z'));
        ASSERT_TRUE(stm);
        ASSERT_EQ(S_OK, stm->Seek(c.pos, 0, nullptr));
        EXPECT_EQ(S_OK, stm->SetSize(c.size));
        EXPECT_EQ(c.size, stm->GetSize());
        EXPECT_EQ(c.size, FileSizeOf(dir.File(name.c_str())));
        EXPECT_EQ(c.posAfter, stm->GetPos());
    }
}

TEST(StmFile, SetSize_OnReadOnlyHandleFailsAndKeepsPosition)
{
    TestTempDir dir;
    ASSERT_TRUE(dir.Ok());
    std::wstring path = dir.File(L"ro.bin");
    {
        // The inner scope ends this stream and with it the writing handle. The open below shares
        // reading only, so it would fail with a sharing violation while a writer was still open.
        YxP<IYxStmFile> w = NewFileStm(dir, L"ro.bin", std::string(30, 'o'));
        ASSERT_TRUE(w);
    }
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    YxP<IYxStmFile> stm;
    ASSERT_EQ(S_OK, YxStmFileCreate(h, stm.GetAddressOf()));
    // Position 20 lies past the size of 10 asked for below, so a position pulled back before the
    // failure was noticed would show.
    ASSERT_EQ(S_OK, stm->Seek(20, 0, nullptr));
    // The platform's error (access denied on Windows, invalid parameter under Wine).
    HRESULT hr = stm->SetSize(10);
    EXPECT_TRUE(FAILED(hr)) << hr;
    EXPECT_EQ(20u, stm->GetPos());
    EXPECT_EQ(30u, stm->GetSize());
    ULONG put = 0;
    EXPECT_EQ(E_ACCESSDENIED, stm->Write("x", 1, &put));
}

TEST(StmFile, Commit_FlushesOnlyWhenAskedAndAnswersSFalse)
{
    TestTempDir dir;
    ASSERT_TRUE(dir.Ok());
    YxP<IYxStmFile> stm = NewFileStm(dir, L"c.bin", "abc");
    ASSERT_TRUE(stm);
    EXPECT_EQ(S_FALSE, stm->Commit(0));
    EXPECT_EQ(S_FALSE, stm->Commit(YX_STM_COMMIT_FLUSH));
    // Without a handle the flush fails, and says so.
    HANDLE h = stm->Detach();
    EXPECT_EQ(S_FALSE, stm->Commit(0));
    EXPECT_EQ(E_HANDLE, stm->Commit(YX_STM_COMMIT_FLUSH));
    // Detach gave the handle back to the test, so closing it is the test's job.
    CloseHandle(h);
}

TEST(StmFile, AttachAndDetach_OwnTheHandleAsDocumented)
{
    TestTempDir dir;
    ASSERT_TRUE(dir.Ok());
    HANDLE first = OpenRw(dir.File(L"a1.bin"));
    HANDLE second = OpenRw(dir.File(L"a2.bin"));
    ASSERT_NE(INVALID_HANDLE_VALUE, first);
    ASSERT_NE(INVALID_HANDLE_VALUE, second);
    YxP<IYxStmFile> stm;
    ASSERT_EQ(S_OK, YxStmFileCreate(first, stm.GetAddressOf()));
    EXPECT_EQ(1u, stm->IsOpen());
    EXPECT_EQ(first, stm->GetHandle());
    // The held handle again: kept, not closed under the stream.
    stm->Attach(first);
    EXPECT_TRUE(HandleIsOpen(first));
    // Attaching a different handle closes the one held before, so the old value must not be used
    // afterwards.
    stm->Attach(second);
    EXPECT_FALSE(HandleIsOpen(first));
    EXPECT_EQ(second, stm->GetHandle());
    EXPECT_EQ(second, stm->Detach());
    EXPECT_EQ(0u, stm->IsOpen());
    // After Detach the stream holds nothing, so its release has no handle to close and the second
    // one survives.
    stm.Release();
    EXPECT_TRUE(HandleIsOpen(second));
    CloseHandle(second);

    // Releasing closes a held handle.
    HANDLE third = OpenRw(dir.File(L"a3.bin"));
    ASSERT_EQ(S_OK, YxStmFileCreate(third, stm.GetAddressOf()));
    stm.Release();
    EXPECT_FALSE(HandleIsOpen(third));
}

TEST(StmFile, WithoutHandle_SizeAndPositionZeroAndTransfersFail)
{
    YxP<IClassFactory> factory;
    HRESULT hr = S_OK;
    // Creation through the class factory takes no handle, so the stream starts out closed, unlike
    // one made by YxStmFileCreate.
    factory.CreateFrom(&YxStmFile::GetClassObject, &CLSID_YxStmFile, &hr);
    ASSERT_EQ(S_OK, hr);
    YxP<IYxStmFile> stm;
    ASSERT_EQ(S_OK,
              factory->CreateInstance(nullptr, __uuidof(IYxStmFile), reinterpret_cast<void**>(stm.GetAddressOf())));
    EXPECT_EQ(S_OK, YxCheckClassId(stm, &CLSID_YxStmFile));
    EXPECT_EQ(0u, stm->IsOpen());
    EXPECT_EQ(INVALID_HANDLE_VALUE, stm->GetHandle());
    // Without a handle, size and position read as 0, the same as for an empty file. IsOpen is what
    // tells the two apart, and transfers, seeks and size changes answer E_HANDLE.
    EXPECT_EQ(0u, stm->GetSize());
    EXPECT_EQ(0u, stm->GetPos());
    char b[4];
    ULONG n = 0;
    EXPECT_EQ(E_HANDLE, stm->Read(b, 4, &n));
    EXPECT_EQ(E_HANDLE, stm->Write(b, 4, &n));
    EXPECT_EQ(E_HANDLE, stm->Seek(0, 0, nullptr));
    EXPECT_EQ(E_HANDLE, stm->SetSize(10));
    // A null handle is no handle either.
    stm->Attach(nullptr);
    EXPECT_EQ(0u, stm->IsOpen());
}

TEST(StmFile, Interfaces_OnePointerNoPlatformStream)
{
    TestTempDir dir;
    ASSERT_TRUE(dir.Ok());
    YxP<IYxStmFile> stm = NewFileStm(dir, L"i.bin", "abc");
    ASSERT_TRUE(stm);
    YxP<IYxStm> ystm;
    YxP<IYxSeqStm> seq;
    YxP<ISequentialStream> iseq;
    ASSERT_EQ(S_OK, ystm.Query(stm));
    ASSERT_EQ(S_OK, seq.Query(stm));
    ASSERT_EQ(S_OK, iseq.Query(stm));
    // The framework and sequential interfaces are all reached at one address, so a pointer to any
    // of the three is the same pointer.
    EXPECT_EQ(static_cast<void*>(stm.Get()), static_cast<void*>(ystm.Get()));
    EXPECT_EQ(static_cast<void*>(stm.Get()), static_cast<void*>(seq.Get()));
    EXPECT_EQ(static_cast<void*>(stm.Get()), static_cast<void*>(iseq.Get()));
    void* p = nullptr;
    // Code that needs a platform IStream or ILockBytes cannot be handed a file stream; the query
    // fails.
    EXPECT_EQ(E_NOINTERFACE, stm->QueryInterface(__uuidof(IStream), &p));
    EXPECT_EQ(E_NOINTERFACE, stm->QueryInterface(__uuidof(ILockBytes), &p));
    EXPECT_EQ(E_NOINTERFACE, stm->QueryInterface(__uuidof(IYxStmBuf), &p));
}

TEST(StmFile, Clone_ReadsBesideTheStreamWithoutMovingIt)
{
    TestTempDir dir;
    ASSERT_TRUE(dir.Ok());
    // Every character differs, so a byte read from a wrong position cannot pass for the right one.
    const std::string content = "0123456789abcdef";
    YxP<IYxStmFile> stm = NewFileStm(dir, L"clone.bin", content);
    ASSERT_TRUE(stm);
    ExpectCloneReadsBeside(stm, content);
}

TEST(StmFile, PipeEnd_HasNoSizeAndCarriesBytes)
{
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
    YxP<IYxStmFile> in, out;
    ASSERT_EQ(S_OK, YxStmFileCreate(readEnd, in.GetAddressOf()));
    ASSERT_EQ(S_OK, YxStmFileCreate(writeEnd, out.GetAddressOf()));
    ULONG n = 0;
    // Both ends are used from one thread. That works because four bytes fit the pipe's buffer, so
    // the write returns without waiting for a reader.
    EXPECT_EQ(S_OK, out->Write("ping", 4, &n));
    EXPECT_EQ(4u, n);
    char buf[8] = {};
    // Asks for exactly the four bytes already waiting. A read from an empty pipe would block as
    // long as the write end is open.
    EXPECT_EQ(S_OK, in->Read(buf, 4, &n));
    EXPECT_EQ(std::string("ping"), std::string(buf, n));
    // Not a 4 GiB file: a pipe has no size the stream could report.
    uint64_t size = in->GetSize();
    EXPECT_TRUE(size == YX_STM_SIZE_UNKNOWN || size == 0) << size;
    // The peer gone, a read fails instead of reading nothing for ever.
    out.Release();
    // Releasing the writer closed the last write handle, and the pipe was drained above. With
    // bytes still waiting, the read would deliver those first.
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_BROKEN_PIPE), in->Read(buf, 4, &n));
}

}  // namespace
