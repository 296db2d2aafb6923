// The attached view over every kind of source: framework streams (a vector
// stream, the memory stream, a plain sequential stream) and the platform's
// own HGlobal stream and lock bytes, shared and independent, windowed or not.
#include "StmCheck.h"
#include "StmTestClasses.h"
#include "StrTestStream.h"

#include "YxGenI/StmMem.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Puts attached views over sources of known bytes and checks what a view reads, writes and reports
// against the source's own bytes, size and position. View position p stands for source byte offset
// + p, and a limit caps the view's size; kNone means no limit, and is also the size reported for a
// source that cannot tell one. A shared view takes its position from the source, while an
// independent one keeps its own and puts the source back after a transfer. The helpers build the
// sources and move them behind a view's back; later tests cover sequential sources, failed
// attachment, detached views and clones.
const uint64_t kNone = YX_STM_SIZE_UNKNOWN;

// Byte i holds the value i, so up to 256 bytes are all distinct and a read from the wrong place
// shows up in the comparison.
std::string Bytes(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(i);
    return s;
}

// The stream owns its memory block (the TRUE argument) and frees it on its last release. A failed
// creation gives an empty pointer, which the caller has to check.
YxP<IStream> NewHGlobalStm(const std::string& content)
{
    YxP<IStream> stm;
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, stm.GetAddressOf())))
        return YxP<IStream>();
    ULONG n = 0;
    stm->Write(content.data(), static_cast<ULONG>(content.size()), &n);
    // Writing leaves the stream at its end; without this seek a reader would get no bytes.
    LARGE_INTEGER zero = {};
    stm->Seek(zero, STREAM_SEEK_SET, nullptr);
    return stm;
}

YxP<ILockBytes> NewHGlobalLockBytes(const std::string& content)
{
    YxP<ILockBytes> lb;
    if (FAILED(CreateILockBytesOnHGlobal(nullptr, TRUE, lb.GetAddressOf())))
        return YxP<ILockBytes>();
    // Lock bytes take the place of each write as an argument and keep no position, so nothing has
    // to be rewound afterwards.
    ULARGE_INTEGER at = {};
    ULONG n = 0;
    lb->WriteAt(at, content.data(), static_cast<ULONG>(content.size()), &n);
    return lb;
}

// A seek by zero from the current position moves nothing and reports where the stream stands.
uint64_t IStreamPos(IStream* stm)
{
    LARGE_INTEGER zero = {};
    ULARGE_INTEGER np = {};
    stm->Seek(zero, STREAM_SEEK_CUR, &np);
    return np.QuadPart;
}

void IStreamSeek(IStream* stm, uint64_t pos)
{
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(pos);
    stm->Seek(at, STREAM_SEEK_SET, nullptr);
}

// The limit comes before the offset and counts from it: limit 20 with offset 10 covers source
// bytes 10 to 29. A caller that passes no hr sees a failed creation only as an empty view.
YxP<IYxStmAttached> NewView(IUnknown* src, uint32_t kind, bool independent, uint64_t limit, uint64_t offset,
                            HRESULT* hr = nullptr)
{
    YxP<IYxStmAttached> view;
    HRESULT r = YxStmAttachedCreate(src, kind, independent, limit, offset, view.GetAddressOf());
    if (hr)
        *hr = r;
    return view;
}

// A source of each positionable kind over the same 100 bytes; pos() tells
// where the source itself stands.
struct Source
{
    const char* name;
    YxP<IUnknown> obj;
    // Both functions hold a plain pointer to the source without a reference, so they may be called
    // only while obj keeps the source alive.
    std::function<uint64_t()> pos;
    std::function<void(uint64_t)> seek;
    uint32_t kind;
};

std::vector<Source> PositionableSources(const std::string& content)
{
    std::vector<Source> out;
    {
        YxP<IYxStm> v = NewVecStm(content);
        IYxStm* p = v;
        out.push_back({"IYxStm", YxP<IUnknown>(v.Get(), true), [p] { return p->GetPos(); },
                       [p](uint64_t at) { p->Seek(at, 0, nullptr); }, YX_STMATT_STM});
    }
    {
        YxP<IStream> s = NewHGlobalStm(content);
        IStream* p = s;
        out.push_back({"IStream", YxP<IUnknown>(s.Get(), true), [p] { return IStreamPos(p); },
                       [p](uint64_t at) { IStreamSeek(p, at); }, YX_STMATT_ISTREAM});
    }
    {
        YxP<ILockBytes> l = NewHGlobalLockBytes(content);
        // With no position to tell or move, these functions are placeholders; tests about the
        // source's position skip this kind.
        out.push_back({"ILockBytes", YxP<IUnknown>(l.Get(), true), [] { return uint64_t(0); }, [](uint64_t) {},
                       YX_STMATT_LOCKBYTES});
    }
    return out;
}

TEST(StmAttached, Window_ReadsFromOffsetAndStopsAtLimit)
{
    const std::string content = Bytes(100);
    for (bool independent : {false, true})
    {
        for (Source& src : PositionableSources(content))
        {
            SCOPED_TRACE(std::string(src.name) + (independent ? " independent" : " shared"));
            ASSERT_TRUE(src.obj);
            // Starting from a failure code keeps a result that was never stored from passing as
            // success.
            HRESULT hr = E_FAIL;
            YxP<IYxStmAttached> view = NewView(src.obj, YX_STMATT_AUTO, independent, 20, 10, &hr);
            ASSERT_EQ(S_OK, hr);
            EXPECT_EQ(20u, view->GetSize());
            EXPECT_EQ(0u, view->GetPos());
            char buf[50];
            ULONG got = 0;
            // Asking for 50 bytes of a 20-byte window gives the 20 there are, and S_FALSE marks
            // the read as short.
            EXPECT_EQ(S_FALSE, view->Read(buf, 50, &got));
            ASSERT_EQ(20u, got);
            EXPECT_EQ(content.substr(10, 20), std::string(buf, got));
            EXPECT_EQ(20u, view->GetPos());
            // Nothing beyond the window end.
            EXPECT_EQ(S_FALSE, view->Read(buf, 5, &got));
            EXPECT_EQ(0u, got);
            // Position 20, the window's end, was just reached by reading; 21 lies outside and is
            // refused, although the source itself goes on to 100.
            EXPECT_EQ(E_INVALIDARG, view->Seek(21, 0, nullptr));
        }
    }
}

// A shared view computes its position as the source's position less the offset, so either one can
// be moved and the other follows.
TEST(StmAttached, SharedView_MovesWithItsSource)
{
    const std::string content = Bytes(100);
    for (Source& src : PositionableSources(content))
    {
        if (src.kind == YX_STMATT_LOCKBYTES)
            continue;  // lock bytes have no position to share
        SCOPED_TRACE(src.name);
        // Standing before the offset lets the rewind done at creation show as a move from 5 to 10.
        src.seek(5);
        YxP<IYxStmAttached> view = NewView(src.obj, YX_STMATT_AUTO, false, kNone, 10);
        // Creation rewinds, which moves a shared view's source to the offset.
        EXPECT_EQ(10u, src.pos());
        // Source position 5 less offset 10 would be negative; the view has to answer 0 instead of
        // a wrapped value.
        src.seek(5);
        // Before the offset the view stands at its start...
        EXPECT_EQ(0u, view->GetPos());
        EXPECT_EQ(90u, view->GetSize());
        // ...and its first read moves the source there.
        EXPECT_EQ(content.substr(10, 4), ReadStr(view, 4));
        // The read first moved the source from 5 to 10, then took 4 bytes, which leaves the source
        // at 14 and the view at 4.
        EXPECT_EQ(14u, src.pos());
        EXPECT_EQ(4u, view->GetPos());
        // Seeking the view positions the source, offset-aware.
        ULONGLONG np = 0;
        EXPECT_EQ(S_OK, view->Seek(2, 0, &np));
        EXPECT_EQ(2u, np);
        EXPECT_EQ(12u, src.pos());
        // The view's end is 100 - 10 = 90, which puts the source at its own end, 100.
        EXPECT_EQ(S_OK, view->Seek(0, YX_STM_SEEK_END, &np));
        EXPECT_EQ(90u, np);
        EXPECT_EQ(100u, src.pos());
        // Moving the source moves the view.
        src.seek(50);
        // Source position 50 less offset 10 gives 40, with no call on the view in between.
        EXPECT_EQ(40u, view->GetPos());
        EXPECT_EQ(content.substr(50, 3), ReadStr(view, 3));
    }
}

TEST(StmAttached, IndependentView_LeavesItsSourceWhereItWas)
{
    const std::string content = Bytes(100);
    for (Source& src : PositionableSources(content))
    {
        if (src.kind == YX_STMATT_LOCKBYTES)
            continue;
        SCOPED_TRACE(src.name);
        // Position 7 differs from each place the view reads at, so a source left unrestored would
        // be noticed.
        src.seek(7);
        YxP<IYxStmAttached> view = NewView(src.obj, YX_STMATT_AUTO, true, kNone, 0);
        EXPECT_EQ(7u, src.pos());
        EXPECT_EQ(content.substr(0, 5), ReadStr(view, 5));
        EXPECT_EQ(7u, src.pos());
        ASSERT_EQ(S_OK, view->Seek(60, 0, nullptr));
        EXPECT_EQ(content.substr(60, 2), ReadStr(view, 2));
        EXPECT_EQ(7u, src.pos());
        // The view's own position went from 60 to 62 with the read, while the source was back at 7
        // after it.
        EXPECT_EQ(62u, view->GetPos());
    }
}

TEST(StmAttached, SetSizeOfWindow_ChangesNothing)
{
    YxP<IYxStm> src = NewVecStm(Bytes(100));
    YxP<IYxStmAttached> view = NewView(src, YX_STMATT_STM, true, 20, 10);
    ASSERT_EQ(S_OK, view->Seek(15, 0, nullptr));
    // S_FALSE is a success code that here means nothing was done: a window keeps its size whether
    // asked to shrink or to grow.
    EXPECT_EQ(S_FALSE, view->SetSize(5));
    EXPECT_EQ(S_FALSE, view->SetSize(50));
    YxP<IStream> istm;
    ASSERT_EQ(S_OK, istm.Query(view));
    ULARGE_INTEGER n;
    n.QuadPart = 5;
    // The platform's SetSize takes a ULARGE_INTEGER and is a separate entry point, so it is
    // checked on its own.
    EXPECT_EQ(S_FALSE, istm->SetSize(n));
    EXPECT_EQ(100u, src->GetSize());
    EXPECT_EQ(20u, view->GetSize());
    EXPECT_EQ(15u, view->GetPos());
    // The unchanged size alone would not rule out a resize that was undone; the counter shows that
    // no resize reached the source.
    EXPECT_EQ(0, VecOf(src)->resizes);
}

TEST(StmAttached, Resize_WithoutWindowResizesSourceBeyondOffset)
{
    YxP<IStream> src = NewHGlobalStm(Bytes(100));
    YxP<IYxStmAttached> view = NewView(src, YX_STMATT_AUTO, true, kNone, 10);
    // The view's size excludes the offset, so 40 makes the source 10 + 40 = 50 bytes long.
    EXPECT_EQ(S_OK, view->SetSize(40));
    STATSTG st = {};
    ASSERT_EQ(S_OK, src->Stat(&st, STATFLAG_NONAME));
    EXPECT_EQ(50u, st.cbSize.QuadPart);
    EXPECT_EQ(40u, view->GetSize());
    // A size whose sum with the offset wraps would cut the source to a few bytes.
    EXPECT_EQ(YX_E_SIZE_LIMIT, view->SetSize(~0ull - 3));
    // The refused size is 2^64 - 4, and adding the offset 10 would wrap to 6. The source still has
    // 50 bytes, so the check came before any resize.
    ASSERT_EQ(S_OK, src->Stat(&st, STATFLAG_NONAME));
    EXPECT_EQ(50u, st.cbSize.QuadPart);
}

TEST(StmAttached, IndependentWrite_GrowsSourceAndPutsItBack)
{
    YxP<IYxStm> src = NewVecStm("abc");
    // The source stands at 1 and the clone writes at 3, so the source has to be moved for the
    // write and then returned to 1.
    src->Seek(1, 0, nullptr);
    YxP<IYxStmAttached> clone;
    ASSERT_EQ(S_OK, src->Clone(clone.GetAddressOf()));
    ASSERT_EQ(S_OK, clone->Seek(0, YX_STM_SEEK_END, nullptr));
    ULONG put = 0;
    EXPECT_EQ(S_OK, clone->Write("xyz", 3, &put));
    EXPECT_EQ(3u, put);
    EXPECT_EQ("abcxyz", VecOf(src)->Text());
    EXPECT_EQ(1u, src->GetPos());
    EXPECT_EQ(6u, clone->GetPos());
}

TEST(StmAttached, FailedIndependentTransfer_StillPutsSourceBack)
{
    YxP<IYxStm> src = NewVecStm("abcdefgh");
    src->Seek(6, 0, nullptr);
    YxP<IYxStmAttached> clone;
    ASSERT_EQ(S_OK, src->Clone(clone.GetAddressOf()));
    // The clone is at 0 and the source at 6. The failing read tests that the source's position is
    // restored on the error path too.
    VecOf(src)->failReadWith = E_ACCESSDENIED;
    char buf[4];
    // A marker value: a failed read must leave the caller's count as it was, not set it to zero.
    ULONG n = 77;
    EXPECT_EQ(E_ACCESSDENIED, clone->Read(buf, 4, &n));
    EXPECT_EQ(77u, n);
    EXPECT_EQ(6u, src->GetPos());
    EXPECT_EQ(0u, clone->GetPos());
}

TEST(StmAttached, SequentialSources_ReadOnwardAndCannotSeek)
{
    for (bool independent : {false, true})
    {
        SCOPED_TRACE(independent ? "independent" : "shared");
        TestPlatformSeqStm plat("abcdefgh");
        TestSeqStm yx(std::vector<BYTE>{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'});
        struct
        {
            IUnknown* src;
            uint32_t kind;
        } sources[] = {{&plat, YX_STMATT_ISEQ}, {&yx, YX_STMATT_SEQSTM}};
        for (auto& s : sources)
        {
            // The view is declared inside the loop so that it lets go of the source before the
            // stack objects end.
            YxP<IYxStmAttached> view = NewView(s.src, YX_STMATT_AUTO, independent, kNone, 0);
            ASSERT_TRUE(view);
            // Starting from a non-null pointer proves that the refused query itself writes null.
            void* p = reinterpret_cast<void*>(1);
            EXPECT_EQ(E_NOTIMPL, view->QueryInterface(__uuidof(IYxStm), &p));
            EXPECT_EQ(nullptr, p);
            EXPECT_EQ(E_NOTIMPL, view->QueryInterface(__uuidof(IStream), &p));
            EXPECT_EQ(E_NOTIMPL, view->QueryInterface(__uuidof(ILockBytes), &p));
            YxP<IYxSeqStm> seq;
            ASSERT_EQ(S_OK, seq.Query(view));
            YxP<ISequentialStream> iseq;
            ASSERT_EQ(S_OK, iseq.Query(view));

            // Reads take the source's next bytes, whatever the view's position says.
            EXPECT_EQ("ab", ReadStr(view, 2));
            EXPECT_EQ("cd", ReadStr(view, 2));
            // The refused seek must not use up or skip any bytes: the next read still gives "ef",
            // right after "cd".
            EXPECT_EQ(E_NOTIMPL, view->Seek(1, 0, nullptr));
            EXPECT_EQ("ef", ReadStr(view, 2));
        }
    }
}

TEST(StmAttached, SequentialSources_WriteAtTheSourcesEnd)
{
    TestPlatformSeqStm plat;
    YxP<IYxStmAttached> view = NewView(&plat, YX_STMATT_ISEQ, false, kNone, 0);
    ULONG put = 0;
    EXPECT_EQ(S_OK, view->Write("abc", 3, &put));
    EXPECT_EQ(S_OK, view->Write("de", 2, &put));
    EXPECT_EQ("abcde", plat.written);
    // Five bytes have gone through, yet the size stays unknown, since a platform sequential stream
    // has no way to tell it.
    EXPECT_EQ(kNone, view->GetSize());
    // Nothing to resize through a platform sequential stream.
    EXPECT_EQ(S_FALSE, view->SetSize(3));
}

TEST(StmAttached, LockBytesSource_ReadsAndWritesAtOffsetPlusPosition)
{
    const std::string content = Bytes(40);
    YxP<ILockBytes> lb = NewHGlobalLockBytes(content);
    ASSERT_TRUE(lb);
    for (bool independent : {false, true})
    {
        SCOPED_TRACE(independent ? "independent" : "shared");
        YxP<IYxStmAttached> view = NewView(lb, YX_STMATT_AUTO, independent, kNone, 3);
        ASSERT_TRUE(view);
        // Lock bytes are positionable: the view answers the positioned interfaces.
        YxP<IYxStm> stm;
        EXPECT_EQ(S_OK, stm.Query(view));
        // 40 bytes less the offset 3 leave 37. The seek to 2 below then reads from source byte 3 +
        // 2 = 5.
        EXPECT_EQ(37u, view->GetSize());
        ASSERT_EQ(S_OK, view->Seek(2, 0, nullptr));
        EXPECT_EQ(content.substr(5, 3), ReadStr(view, 3));
        EXPECT_EQ(5u, view->GetPos());
    }
    YxP<IYxStmAttached> view = NewView(lb, YX_STMATT_LOCKBYTES, false, kNone, 3);
    // View position 10 plus offset 3 is byte 13, where the check below reads the lock bytes
    // directly.
    ASSERT_EQ(S_OK, view->Seek(10, 0, nullptr));
    ULONG put = 0;
    EXPECT_EQ(S_OK, view->Write("XY", 2, &put));
    char back[2] = {};
    ULARGE_INTEGER at;
    at.QuadPart = 13;
    ULONG n = 0;
    ASSERT_EQ(S_OK, lb->ReadAt(at, back, 2, &n));
    EXPECT_EQ(std::string("XY"), std::string(back, 2));
    // Writing past the end grows the lock bytes beyond the offset.
    ASSERT_EQ(S_OK, view->Seek(0, YX_STM_SEEK_END, nullptr));
    EXPECT_EQ(S_OK, view->Write("end", 3, &put));
    // The view's end, 37, is source byte 40, so the three bytes written there make 43.
    STATSTG st = {};
    ASSERT_EQ(S_OK, lb->Stat(&st, STATFLAG_NONAME));
    EXPECT_EQ(43u, st.cbSize.QuadPart);
}

TEST(StmAttached, HGlobalStreamSource_PlatformSlotsReachTheSource)
{
    YxP<IStream> src = NewHGlobalStm(Bytes(30));
    ASSERT_TRUE(src);
    YxP<IYxStmAttached> view = NewView(src, YX_STMATT_AUTO, false, kNone, 0);
    YxP<IStream> vstm;
    ASSERT_EQ(S_OK, vstm.Query(view));
    STATSTG st = {};
    ASSERT_EQ(S_OK, vstm->Stat(&st, 0));
    EXPECT_EQ(30u, st.cbSize.QuadPart);
    // Each answer is the source's own (not the base's S_FALSE or E_NOTIMPL).
    EXPECT_EQ(src->Commit(0), view->Commit(0));
    // Comparing with the source's own answer, not a fixed code, keeps the test independent of what
    // the platform's stream supports.
    EXPECT_EQ(src->Revert(), vstm->Revert());
    ULARGE_INTEGER a, b;
    a.QuadPart = 0;
    b.QuadPart = 4;
    EXPECT_EQ(src->LockRegion(a, b, LOCK_WRITE), vstm->LockRegion(a, b, LOCK_WRITE));
    EXPECT_EQ(src->UnlockRegion(a, b, LOCK_WRITE), vstm->UnlockRegion(a, b, LOCK_WRITE));
    // A clone of the view reads beside it.
    ExpectCloneReadsBeside(view, Bytes(30));
}

TEST(StmAttached, LockBytesSource_FlushAndLocksReachTheSource)
{
    YxP<ILockBytes> lb = NewHGlobalLockBytes(Bytes(10));
    YxP<IYxStmAttached> view = NewView(lb, YX_STMATT_AUTO, true, kNone, 0);
    YxP<ILockBytes> vlb;
    ASSERT_EQ(S_OK, vlb.Query(view));
    EXPECT_EQ(lb->Flush(), vlb->Flush());
    // Lock bytes have Flush where streams have Commit, so the view's Commit has to end in the
    // source's Flush.
    EXPECT_EQ(lb->Flush(), view->Commit(0));
    ULARGE_INTEGER a, b;
    a.QuadPart = 0;
    b.QuadPart = 4;
    EXPECT_EQ(lb->LockRegion(a, b, LOCK_WRITE), vlb->LockRegion(a, b, LOCK_WRITE));
    // Lock bytes have no Revert.
    YxP<IStream> vstm;
    ASSERT_EQ(S_OK, vstm.Query(view));
    EXPECT_EQ(E_NOTIMPL, vstm->Revert());
    // Framework sources have no commit the view passes on.
    YxP<IYxStm> vec = NewVecStm("abc");
    YxP<IYxStmAttached> over = NewView(vec, YX_STMATT_AUTO, false, kNone, 0);
    EXPECT_EQ(S_FALSE, over->Commit(YX_STM_COMMIT_FLUSH));
    // S_FALSE could also come from the source, so the counter is needed to show that the call
    // never got there.
    EXPECT_EQ(0, VecOf(vec)->commits);
}

// A view made by the class factory has no source until Attach. It then reads as an empty stream,
// while writing, resizing and seeking fail.
TEST(StmAttached, DetachedView_RefusesWorkThatNeedsASource)
{
    YxP<IClassFactory> factory;
    HRESULT hr = S_OK;
    factory.CreateFrom(&YxStmAttached::GetClassObject, &CLSID_YxStmAttached, &hr);
    ASSERT_EQ(S_OK, hr);
    YxP<IYxStmAttached> view;
    ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, __uuidof(IYxStmAttached),
                                            reinterpret_cast<void**>(view.GetAddressOf())));
    EXPECT_EQ(S_OK, YxCheckClassId(view, &CLSID_YxStmAttached));
    EXPECT_EQ(0u, view->GetSize());
    EXPECT_EQ(0u, view->GetPos());
    char b[4];
    ULONG n = 9;
    EXPECT_EQ(S_FALSE, view->Read(b, 4, &n));
    EXPECT_EQ(0u, n);
    EXPECT_EQ(E_FAIL, view->Write("ab", 2, &n));
    EXPECT_EQ(E_FAIL, view->SetSize(4));
    EXPECT_EQ(E_FAIL, view->Seek(0, 0, nullptr));
    EXPECT_EQ(S_FALSE, view->Rewind());
    EXPECT_EQ(S_FALSE, view->Commit(YX_STM_COMMIT_FLUSH));
    YxP<IStream> istm;
    ASSERT_EQ(S_OK, istm.Query(view));
    EXPECT_EQ(E_FAIL, istm->Revert());
    ULARGE_INTEGER a = {}, c = {};
    EXPECT_EQ(E_FAIL, istm->LockRegion(a, c, 0));
    void* p = nullptr;
    // The two codes differ: E_NOTIMPL is for an interface the view has but cannot serve in its
    // present state, E_NOINTERFACE for one that is not its own.
    EXPECT_EQ(E_NOTIMPL, view->QueryInterface(__uuidof(IYxStmBuf), &p));
    EXPECT_EQ(E_NOINTERFACE, view->QueryInterface(__uuidof(IYxStmMem), &p));
}

TEST(StmAttached, Attach_FailuresLeaveTheViewDetached)
{
    TestPlatformSeqStm plat("abc");
    YxP<IYxStm> vec = NewVecStm("0123456789");
    YxP<IYxStmAttached> view = NewView(vec, YX_STMATT_STM, false, kNone, 0);
    ASSERT_EQ(10u, view->GetSize());

    struct Case
    {
        const char* what;
        IUnknown* src;
        uint32_t kind;
        HRESULT hr;
    } cases[] = {
        {"null source", nullptr, YX_STMATT_AUTO, E_INVALIDARG},
        {"kind the source lacks", &plat, YX_STMATT_STM, E_NOINTERFACE},
        {"platform stream kind", &plat, YX_STMATT_ISTREAM, E_NOINTERFACE},
        {"the view itself", view.Get(), YX_STMATT_AUTO, E_INVALIDARG},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Each round starts from a working attachment, so that the failing call has a source to
        // drop.
        ASSERT_EQ(S_OK, view->Attach(vec, YX_STMATT_STM, 0, kNone, 0, 1));
        EXPECT_EQ(c.hr, view->Attach(c.src, c.kind, 0, kNone, 0, 1));
        // Size 0 instead of 10, and a failing write, show that the earlier source is gone: a
        // failed Attach does not fall back to it.
        EXPECT_EQ(0u, view->GetSize());
        ULONG n = 0;
        EXPECT_EQ(E_FAIL, view->Write("x", 1, &n));
    }
    // A failed creation makes no view.
    HRESULT hr = S_OK;
    // Creation differs from a failed Attach on an existing view: it hands out no object, not a
    // detached one.
    YxP<IYxStmAttached> none = NewView(&plat, YX_STMATT_LOCKBYTES, true, kNone, 0, &hr);
    EXPECT_EQ(E_NOINTERFACE, hr);
    EXPECT_FALSE(none);
}

TEST(StmAttached, AutomaticKind_PrefersFrameworkInterfaces)
{
    YxP<IYxStm> vec = NewVecStm("abcdef");
    YxP<IStream> hstm = NewHGlobalStm("abcdef");
    YxP<ILockBytes> lb = NewHGlobalLockBytes("abcdef");
    TestPlatformSeqStm plat("abcdef");
    TestSeqStm yx(std::vector<BYTE>{'a', 'b'});
    // Each view shows what its kind allows: the size through the chosen
    // interface, the position interfaces only for positionable kinds.
    struct Case
    {
        const char* what;
        IUnknown* src;
        // The size tells which interface was chosen: the framework's sequential stream reports its
        // 2 bytes, the platform's can only give kNone.
        uint64_t size;
        bool positionable;
    } cases[] = {
        {"IYxStm", vec, 6, true},     {"IStream", hstm, 6, true},
        {"ILockBytes", lb, 6, true},  {"ISequentialStream", &plat, kNone, false},
        {"IYxSeqStm", &yx, 2, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        YxP<IYxStmAttached> view = NewView(c.src, YX_STMATT_AUTO, false, kNone, 0);
        ASSERT_TRUE(view);
        EXPECT_EQ(c.size, view->GetSize());
        void* p = nullptr;
        HRESULT hr = view->QueryInterface(__uuidof(IStream), &p);
        EXPECT_EQ(c.positionable ? S_OK : E_NOTIMPL, hr);
        // A refused query leaves p null, so only a granted interface has a reference to give back.
        if (p)
            static_cast<IUnknown*>(p)->Release();
    }
}

TEST(StmAttached, DirectTransfers_OnlyWhereTheSourcesPositionIsTheViews)
{
    YxP<IYxStm> src = NewVecStm("0123456789");
    struct Case
    {
        const char* what;
        // A direct transfer starts at the source's position and knows no window. An own position,
        // an offset or a limit would make it move the wrong bytes, so the view then refuses the
        // interface.
        bool independent;
        uint64_t limit, offset;
        bool answered;
    } cases[] = {
        {"shared, whole stream", false, kNone, 0, true},
        {"independent", true, kNone, 0, false},
        {"shared with offset", false, kNone, 2, false},
        {"shared window", false, 5, 0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        YxP<IYxStmAttached> view = NewView(src, YX_STMATT_AUTO, c.independent, c.limit, c.offset);
        void* p = nullptr;
        EXPECT_EQ(c.answered ? S_OK : E_NOTIMPL, view->QueryInterface(__uuidof(IYxStmBuf), &p));
        if (p)
            static_cast<IUnknown*>(p)->Release();
    }

    // A copy out of a clone takes the clone's bytes, not those at the
    // source's position.
    src->Seek(6, 0, nullptr);
    YxP<IYxStmAttached> clone;
    ASSERT_EQ(S_OK, src->Clone(clone.GetAddressOf()));
    clone->Seek(2, 0, nullptr);
    YxP<IYxStm> dst = NewVecStm();
    uint64_t read = 0, written = 0;
    // Three bytes from the clone's position 2 are "234". A transfer handed straight to the source
    // would have started at 6.
    EXPECT_EQ(S_OK, YxStmCopy(dst, clone, YX_STMCOPY_COPY, 0, 3, &read, &written, nullptr));
    EXPECT_EQ("234", VecOf(dst)->Text());
    EXPECT_EQ(6u, src->GetPos());
    EXPECT_EQ(5u, clone->GetPos());

    // Through the whole-stream shared view the source's own transfer is used.
    src->Seek(1, 0, nullptr);
    YxP<IYxStmAttached> shared = NewView(src, YX_STMATT_AUTO, false, kNone, 0);
    // This seek has to follow the creation of the view, which rewinds the source to 0. The
    // transfer then takes bytes 4 and 5 and leaves the source at 6.
    src->Seek(4, 0, nullptr);
    YxP<IYxStmBuf> buf;
    ASSERT_EQ(S_OK, buf.Query(shared));
    YxP<IYxStm> dst2 = NewVecStm();
    YxP<ISequentialStream> dseq;
    ASSERT_EQ(S_OK, dseq.Query(dst2));
    ULONGLONG moved = 0;
    EXPECT_EQ(S_OK, buf->WriteTo(dseq, 2, &moved));
    EXPECT_EQ("45", VecOf(dst2)->Text());
    EXPECT_EQ(6u, src->GetPos());
}

TEST(StmAttached, IndependentView_PassesUnknownQueriesToItsSource)
{
    char block[4] = {'a', 'b', 'c', 'd'};
    YxP<IYxStmMem> mem = NewMemStm(block, 4);
    YxP<IYxStmAttached> clone;
    ASSERT_EQ(S_OK, mem->Clone(clone.GetAddressOf()));
    YxP<IYxStmMem> back;
    ASSERT_EQ(S_OK, back.Query(clone));
    // The query is answered with the source's own pointer, so the caller then works on the memory
    // stream itself and bypasses the view.
    EXPECT_EQ(mem.Get(), back.Get());
    // The view's own interfaces stay its own.
    YxP<IYxStm> own;
    ASSERT_EQ(S_OK, own.Query(clone));
    EXPECT_EQ(static_cast<IYxStm*>(clone.Get()), own.Get());

    YxP<IYxStmAttached> shared = NewView(mem, YX_STMATT_AUTO, false, kNone, 0);
    void* p = nullptr;
    // Only an independent view passes unknown queries on; a shared view of the same source refuses
    // them.
    EXPECT_EQ(E_NOINTERFACE, shared->QueryInterface(__uuidof(IYxStmMem), &p));
}

TEST(StmAttached, CloneOfView_KeepsItsWindowAndSource)
{
    const std::string content = Bytes(100);
    YxP<IYxStm> src = NewVecStm(content);
    YxP<IYxStmAttached> view = NewView(src, YX_STMATT_AUTO, false, 20, 10);
    src->Seek(15, 0, nullptr);
    YxP<IYxStmAttached> clone;
    ASSERT_EQ(S_OK, view->Clone(clone.GetAddressOf()));
    EXPECT_EQ(20u, clone->GetSize());
    // The clone takes over the window but not the position: the view stands at 15 - 10 = 5, the
    // clone starts at 0.
    EXPECT_EQ(0u, clone->GetPos());
    EXPECT_EQ(content.substr(10, 6), ReadStr(clone, 6));
    // The clone of a shared view is itself independent. Had its read moved the source, the view's
    // position would have changed as well.
    EXPECT_EQ(15u, src->GetPos());
    EXPECT_EQ(5u, view->GetPos());
    // A clone of a detached view is detached.
    YxP<IYxStmAttached> empty = NewView(nullptr, 0, false, kNone, 0);
    // Creating a view with a null source succeeds and gives a detached view, whereas Attach with a
    // null source returns E_INVALIDARG.
    ASSERT_TRUE(empty);
    YxP<IYxStmAttached> emptyClone;
    EXPECT_EQ(S_OK, empty->Clone(emptyClone.GetAddressOf()));
    EXPECT_EQ(0u, emptyClone->GetSize());
}

TEST(StmAttached, SharedRewind_RewindsTheSourceToTheOffset)
{
    YxP<IYxStm> src = NewVecStm(Bytes(50));
    YxP<IYxStmAttached> view = NewView(src, YX_STMATT_STM, false, kNone, 10);
    src->Seek(30, 0, nullptr);
    // The source goes from 30 to 10, not to 0, because the start of the view is the offset.
    EXPECT_EQ(S_OK, view->Rewind());
    EXPECT_EQ(10u, src->GetPos());
    EXPECT_EQ(0u, view->GetPos());
}

}  // namespace
