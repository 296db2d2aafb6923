// Stream copy in its modes and paths, and stream comparison.
#include "StmTestClasses.h"
#include "StrTestStream.h"
#include "YxGenI/PropStg.h"

#include <gtest/gtest.h>

namespace {

// Counts progress calls and asks to stop once a given number is reached.
class TestCopyCb : public IYxStgOpCb
{
public:
    int progressCalls = 0;
    // With 0 the stop would be asked for before any progress call; with 2 it is asked for from the
    // second call on.
    int abortAfter = -1;  // -1: never
    uint64_t lastTotal = 0, lastDone = 0;

    STDMETHODIMP QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        return E_NOTIMPL;
    }
    // The counts are constants because the object lives on the test's stack and must not be
    // deleted by a Release.
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    void STDMETHODCALLTYPE OnProgress(const YX_STGCOPY_PROGRESS* p) override
    {
        ++progressCalls;
        // The size field must match the structure this test was built with, or the members read
        // below could lie elsewhere.
        EXPECT_EQ(sizeof(YX_STGCOPY_PROGRESS), p->cbSize);
        lastTotal = p->total;
        lastDone = p->done;
    }
    bool STDMETHODCALLTYPE IsAborted() override { return abortAfter >= 0 && progressCalls >= abortAfter; }
    HRESULT STDMETHODCALLTYPE FilterElement(YX_STGOP_ELEM*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnError(YX_STGOP_ELEM*, HRESULT hr, void*, uint32_t*) override { return hr; }
};

// Each row of 26 holds all the letters, as 7 and 26 share no factor, and i / 26 shifts the next
// row by one. The text repeats after 676 bytes, which does not divide 4096, so swapped or repeated
// chunks show: byte 0 is 'A', byte 4096 is 'V'.
std::string Pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('A' + (i * 7 + i / 26) % 26);
    return s;
}

// The context borrows the callback and the buffer, so both must outlive the copy. Without a buffer
// the copy uses its own; without a callback it reports no progress.
YX_STGCOPY_CTX CtxWith(IYxStgOpCb* cb, void* buffer = nullptr, uint32_t size = 0)
{
    YX_STGCOPY_CTX ctx;
    ctx.buffer.text = buffer;
    ctx.buffer.len = size;
    ctx.cb = cb;
    return ctx;
}

// The modes, through both kinds of endpoints: the direct path (the source
// offers IYxStmBuf) and the buffer path (neither side does).
TEST(StmCopy, Modes_Table)
{
    // dstPos is where the destination stands before the copy. It matters for COPY alone: SET from
    // position 4 still writes at 0, giving "hello56789", and ADD from 3 still writes at the end. A
    // commit is expected just for a plain SET; op 0 and SET|ADD write the same way but leave
    // committing to the caller.
    struct Case
    {
        const char* name;
        uint32_t op, flags;
        uint32_t dstPos;
        const char* expected;
        int commits;
    } cases[] = {
        {"SET", YX_STMCOPY_SET, 0, 4, "hello56789", 1},
        {"SET+truncate", YX_STMCOPY_SET, YX_STMCOPY_F_TRUNCATE, 4, "hello", 1},
        {"SET+grow+truncate", YX_STMCOPY_SET, YX_STMCOPY_F_GROW | YX_STMCOPY_F_TRUNCATE, 7, "hello", 1},
        {"ADD", YX_STMCOPY_ADD, 0, 3, "0123456789hello", 0},
        {"ADD+truncate", YX_STMCOPY_ADD, YX_STMCOPY_F_TRUNCATE, 0, "0123456789hello", 0},
        {"COPY", YX_STMCOPY_COPY, 0, 3, "012hello89", 0},
        {"COPY ignores truncate", YX_STMCOPY_COPY, YX_STMCOPY_F_TRUNCATE, 3, "012hello89", 0},
        {"COPY past end grows", YX_STMCOPY_COPY, 0, 8, "01234567hello", 0},
        {"op 0: like SET, no commit", 0, YX_STMCOPY_F_TRUNCATE, 4, "hello", 0},
        {"SET|ADD: like SET, no commit", YX_STMCOPY_SET | YX_STMCOPY_ADD, 0, 4, "hello56789", 0},
    };
    for (bool direct : {true, false})
    {
        for (const Case& c : cases)
        {
            YxP<IYxStm> src = direct ? NewVecStm("hello") : NewPlainStm("hello");
            YxP<IYxStm> dst = NewPlainStm("0123456789");
            dst->Seek(c.dstPos, 0, nullptr);
            uint64_t r = 0, w = 0;
            // The top bit is set on top of every op and must change nothing, unlike the low bits
            // 0x40 and 0x11, which the next test expects to be refused.
            EXPECT_EQ(S_OK, YxStmCopy(dst, src, c.op | 0x80000000u, c.flags, YX_STM_SIZE_UNKNOWN, &r, &w, nullptr))
                << c.name << " direct " << direct;
            EXPECT_EQ(c.expected, VecOf(dst)->Text()) << c.name << " direct " << direct;
            // Both counts are the bytes moved by the copy, 5 in every row, whatever the
            // destination's final length.
            EXPECT_EQ(5u, r) << c.name;
            EXPECT_EQ(5u, w) << c.name;
            EXPECT_EQ(c.commits, VecOf(dst)->commits) << c.name;
        }
    }
}

TEST(StmCopy, RefusedRequests_LeaveDestinationAlone)
{
    YxP<IYxStm> dst = NewPlainStm("0123456789");
    // Position 4 is checked again at the end: a refusal must come before the destination is moved,
    // cut or written.
    dst->Seek(4, 0, nullptr);
    YxP<IYxStm> src = NewPlainStm("abc");
    EXPECT_EQ(YX_E_UNSUPPORTED, YxStmCopy(dst, src, 0x40, 0, 3, nullptr, nullptr, nullptr));
    EXPECT_EQ(YX_E_UNSUPPORTED, YxStmCopy(dst, src, 0x11, 0, 3, nullptr, nullptr, nullptr));
    // Backwards needs a known size and positioning on both sides.
    VecOf(src)->unknownSize = true;
    EXPECT_EQ(YX_E_UNSUPPORTED, YxStmCopy(dst, src, YX_STMCOPY_SET, YX_STMCOPY_F_BACKWARDS, YX_STM_SIZE_UNKNOWN,
                                          nullptr, nullptr, nullptr));
    TestSeqStm seqOnly(std::vector<BYTE>{'x', 'y'});
    EXPECT_EQ(YX_E_UNSUPPORTED,
              YxStmCopy(dst, &seqOnly, YX_STMCOPY_SET, YX_STMCOPY_F_BACKWARDS, 2, nullptr, nullptr, nullptr));
    // The refusal has to precede the first read, since bytes taken from a sequential stream cannot
    // be put back.
    EXPECT_EQ(0, seqOnly.reads);
    EXPECT_EQ(E_INVALIDARG, YxStmCopy(nullptr, src, YX_STMCOPY_SET, 0, 3, nullptr, nullptr, nullptr));
    EXPECT_EQ(E_INVALIDARG, YxStmCopy(dst, nullptr, YX_STMCOPY_SET, 0, 3, nullptr, nullptr, nullptr));
    EXPECT_EQ("0123456789", VecOf(dst)->Text());
    EXPECT_EQ(4u, dst->GetPos());
}

TEST(StmCopy, SizeZero_CopiesNothing)
{
    YxP<IYxStm> dst = NewPlainStm("0123");
    YxP<IYxStm> src = NewPlainStm("abc");
    // The start value 9 shows that the copy itself stores 0 in both counts, even when there is
    // nothing to do.
    uint64_t r = 9, w = 9;
    // A size of 0 is a real request for no bytes, distinct from YX_STM_SIZE_UNKNOWN, which means
    // up to the source's end.
    EXPECT_EQ(S_OK, YxStmCopy(dst, src, YX_STMCOPY_ADD, 0, 0, &r, &w, nullptr));
    EXPECT_EQ(0u, r);
    EXPECT_EQ(0u, w);
    EXPECT_EQ("0123", VecOf(dst)->Text());
    EXPECT_EQ(0u, src->GetPos());
}

TEST(StmCopy, KnownSize_CopiesFromSourcePositionAndStops)
{
    YxP<IYxStm> src = NewPlainStm("abcdefgh");
    src->Seek(2, 0, nullptr);
    YxP<IYxStm> dst = NewPlainStm();
    uint64_t r = 0, w = 0;
    // Reading starts at position 2, so three bytes give "cde" and leave the source at 5, where the
    // next copy goes on.
    EXPECT_EQ(S_OK, YxStmCopy(dst, src, YX_STMCOPY_SET, 0, 3, &r, &w, nullptr));
    EXPECT_EQ("cde", VecOf(dst)->Text());
    EXPECT_EQ(5u, src->GetPos());
    // More than the source has: what there is, S_FALSE.
    EXPECT_EQ(S_FALSE, YxStmCopy(dst, src, YX_STMCOPY_ADD, 0, 10, &r, &w, nullptr));
    EXPECT_EQ("cdefgh", VecOf(dst)->Text());
    EXPECT_EQ(3u, r);
    EXPECT_EQ(3u, w);
}

TEST(StmCopy, FixedDestination_StopsWhenFullAndGrowFlagCutsTheSize)
{
    char block[4] = {'.', '.', '.', '.'};
    // The stream works on the caller's own four bytes and cannot grow, so results are checked in
    // the block itself.
    YxP<IYxStmMem> mem = NewMemStm(block, 4);
    YxP<IYxStm> src = NewPlainStm("abcdef");
    uint64_t r = 0, w = 0;
    // Six bytes meet room for four. The copy keeps what fitted and reports the shortfall as
    // S_FALSE, not as an error.
    EXPECT_EQ(S_FALSE, YxStmCopy(mem, src, YX_STMCOPY_SET, 0, YX_STM_SIZE_UNKNOWN, &r, &w, nullptr));
    EXPECT_EQ(4u, w);
    EXPECT_EQ(std::string("abcd"), std::string(block, 4));

    memset(block, '.', 4);
    // The earlier copy moved the source forward, so it has to be set back before it can be read
    // again.
    src->Seek(0, 0, nullptr);
    // COPY starts at the current position, so from 1 there is room for 3 bytes and the first '.'
    // must survive.
    mem->Seek(1, 0, nullptr);
    EXPECT_EQ(S_FALSE, YxStmCopy(mem, src, YX_STMCOPY_COPY, 0, 6, &r, &w, nullptr));
    EXPECT_EQ(3u, w);
    EXPECT_EQ(std::string(".abc"), std::string(block, 4));

    // With the grow flag the stream's refusal to grow makes the copy size fit it.
    memset(block, '.', 4);
    src->Seek(0, 0, nullptr);
    // The result is S_OK here, because the request was cut from 6 to 4 before the transfer and
    // then met in full. SET also starts at 0, although the last copy left the stream at its end.
    EXPECT_EQ(S_OK, YxStmCopy(mem, src, YX_STMCOPY_SET, YX_STMCOPY_F_GROW, 6, &r, &w, nullptr));
    EXPECT_EQ(4u, w);
    EXPECT_EQ(std::string("abcd"), std::string(block, 4));
}

TEST(StmCopy, GrowFlag_SizesDestinationBeforeTheTransfer)
{
    YxP<IYxStm> src = NewVecStm(Pattern(100));
    YxP<IYxStm> dst = NewPlainStm("xy");
    TestVecStm* d = VecOf(dst);
    EXPECT_EQ(S_OK,
              YxStmCopy(dst, src, YX_STMCOPY_ADD, YX_STMCOPY_F_GROW, YX_STM_SIZE_UNKNOWN, nullptr, nullptr, nullptr));
    // One resize, to 2 existing bytes plus 100 new ones, shows that the final size was set ahead
    // and not reached piece by piece.
    EXPECT_EQ(1, d->resizes);
    EXPECT_EQ(102u, d->lastResize);
    EXPECT_EQ("xy" + Pattern(100), d->Text());
}

TEST(StmCopy, DirectPaths_UseOneTransferWithoutCallback)
{
    std::string data = Pattern(10000);
    // The destination offers IYxStmBuf: it reads from the source.
    YxP<IYxStm> src = NewPlainStm(data);
    YxP<IYxStm> dst = NewVecStm();
    EXPECT_EQ(S_OK, YxStmCopy(dst, src, YX_STMCOPY_SET, 0, YX_STM_SIZE_UNKNOWN, nullptr, nullptr, nullptr));
    EXPECT_EQ(data, VecOf(dst)->Text());
    // A single read covers all 10000 bytes: with no callback to serve, the direct path does not
    // split the transfer.
    EXPECT_EQ(1, VecOf(src)->readAts);

    // Only the source offers it: it writes into the destination.
    YxP<IYxStm> src2 = NewVecStm(data);
    YxP<IYxStm> dst2 = NewPlainStm();
    EXPECT_EQ(S_OK, YxStmCopy(dst2, src2, YX_STMCOPY_SET, 0, YX_STM_SIZE_UNKNOWN, nullptr, nullptr, nullptr));
    EXPECT_EQ(data, VecOf(dst2)->Text());
    EXPECT_EQ(1, VecOf(dst2)->writeAts);
    // The source hands its bytes straight to the destination's write, so no read of the source is
    // counted.
    EXPECT_EQ(0, VecOf(src2)->readAts);
}

TEST(StmCopy, DirectPath_ChunksOf4096WithCallback)
{
    std::string data = Pattern(10000);
    YxP<IYxStm> src = NewPlainStm(data);
    YxP<IYxStm> dst = NewVecStm();
    TestCopyCb cb;
    YX_STGCOPY_CTX ctx = CtxWith(&cb);
    EXPECT_EQ(S_OK, YxStmCopy(dst, src, YX_STMCOPY_SET, 0, YX_STM_SIZE_UNKNOWN, nullptr, nullptr, &ctx));
    EXPECT_EQ(data, VecOf(dst)->Text());
    EXPECT_EQ(3, VecOf(src)->readAts);  // 4096 + 4096 + 1808
    EXPECT_EQ(3, cb.progressCalls);
    // The total is the source's full size, known ahead, and at the last call the done count has
    // reached it.
    EXPECT_EQ(10000u, cb.lastTotal);
    EXPECT_EQ(10000u, cb.lastDone);
}

TEST(StmCopy, BufferPath_Uses4096OrTheLentBuffer)
{
    std::string data = Pattern(10000);
    YxP<IYxStm> src = NewPlainStm(data);
    YxP<IYxStm> dst = NewPlainStm();
    EXPECT_EQ(S_OK, YxStmCopy(dst, src, YX_STMCOPY_SET, 0, YX_STM_SIZE_UNKNOWN, nullptr, nullptr, nullptr));
    EXPECT_EQ(data, VecOf(dst)->Text());
    // Reads of 4096, 4096 and 1808 bytes. As the size is known, no further read is needed to find
    // the end.
    EXPECT_EQ(3, VecOf(src)->readAts);

    char lent[1000];
    // A lent buffer sets the chunk size by its own length, and a context without a callback is
    // valid.
    YX_STGCOPY_CTX ctx = CtxWith(nullptr, lent, sizeof(lent));
    YxP<IYxStm> src2 = NewPlainStm(data);
    YxP<IYxStm> dst2 = NewPlainStm();
    EXPECT_EQ(S_OK, YxStmCopy(dst2, src2, YX_STMCOPY_SET, 0, YX_STM_SIZE_UNKNOWN, nullptr, nullptr, &ctx));
    EXPECT_EQ(data, VecOf(dst2)->Text());
    // 10000 / 1000 gives exactly ten full chunks, again with no extra read at the end.
    EXPECT_EQ(10, VecOf(src2)->readAts);
}

TEST(StmCopy, UnknownSourceSize_CopiesUntilTheSourceRunsDry)
{
    std::string data = Pattern(5000);
    YxP<IYxStm> src = NewPlainStm(data);
    // The copy cannot learn the length ahead and has to go on until a read finds no more data.
    // Running dry is then the normal end, S_OK, whereas a fixed size that is not reached gives
    // S_FALSE.
    VecOf(src)->unknownSize = true;
    YxP<IYxStm> dst = NewPlainStm();
    uint64_t r = 0, w = 0;
    EXPECT_EQ(S_OK, YxStmCopy(dst, src, YX_STMCOPY_SET, 0, YX_STM_SIZE_UNKNOWN, &r, &w, nullptr));
    EXPECT_EQ(5000u, w);
    EXPECT_EQ(data, VecOf(dst)->Text());

    // The same through the direct path of the destination.
    src->Seek(0, 0, nullptr);
    YxP<IYxStm> dst2 = NewVecStm();
    EXPECT_EQ(S_OK, YxStmCopy(dst2, src, YX_STMCOPY_SET, YX_STMCOPY_F_TRUNCATE, YX_STM_SIZE_UNKNOWN, &r, &w, nullptr));
    EXPECT_EQ(data, VecOf(dst2)->Text());
}

TEST(StmCopy, Abort_EndsWithEAbortAndKeepsWhatMoved)
{
    for (bool direct : {true, false})
    {
        std::string data = Pattern(10000);
        YxP<IYxStm> src = NewPlainStm(data);
        YxP<IYxStm> dst = direct ? NewVecStm() : NewPlainStm();
        TestCopyCb cb;
        cb.abortAfter = 2;
        YX_STGCOPY_CTX ctx = CtxWith(&cb);
        uint64_t r = 0, w = 0;
        EXPECT_EQ(E_ABORT,
                  YxStmCopy(dst, src, YX_STMCOPY_SET, YX_STMCOPY_F_TRUNCATE, YX_STM_SIZE_UNKNOWN, &r, &w, &ctx));
        // The count stops at 2, so no progress is reported after the request to stop. The buffer
        // path reports after the read and again after the write, so two calls mean one chunk of
        // 4096; the direct path reports once per transfer, so they mean two.
        EXPECT_EQ(2, cb.progressCalls);
        // Direct: two transfers moved; buffer: one read and its write.
        uint64_t moved = direct ? 8192 : 4096;
        EXPECT_EQ(moved, w) << direct;
        // Just the moved part is compared; the destination's length after an abort is left open.
        EXPECT_EQ(data.substr(0, moved), VecOf(dst)->Text().substr(0, moved));
        // A SET that was stopped must not commit its partial content.
        EXPECT_EQ(0, VecOf(dst)->commits);
    }
}

TEST(StmCopy, Backwards_MovesARangeUpInsideTheSameData)
{
    // Two streams over one block: copying 9000 bytes 100 bytes up, in 4096-byte
    // chunks (a callback is present), must not overrun its own source.
    std::string data = Pattern(9100);
    std::vector<char> block(data.begin(), data.end());
    YxP<IYxStmMem> src = NewMemStm(block.data(), 9100);
    YxP<IYxStmMem> dst = NewMemStm(block.data(), 9100);
    // Going forward, the first chunk would write bytes 0 to 4095 to 100 to 4195 and so destroy
    // source bytes 4096 to 4195 before the second chunk reads them. Taking the last chunk first
    // avoids this.
    dst->Seek(100, 0, nullptr);
    TestCopyCb cb;
    YX_STGCOPY_CTX ctx = CtxWith(&cb);
    uint64_t w = 0;
    EXPECT_EQ(S_OK, YxStmCopy(dst, src, YX_STMCOPY_COPY, YX_STMCOPY_F_BACKWARDS, 9000, nullptr, &w, &ctx));
    EXPECT_EQ(9000u, w);
    EXPECT_EQ(3, cb.progressCalls);
    // The first 100 bytes lie below the target range and stay; the first 9000 original bytes
    // follow, over the old tail.
    std::string expected = data.substr(0, 100) + data.substr(0, 9000);
    EXPECT_TRUE(expected == std::string(block.begin(), block.end()));
    // Both end where the range began.
    EXPECT_EQ(0u, src->GetPos());
    EXPECT_EQ(100u, dst->GetPos());

    // The buffer path the same way, with a small lent buffer.
    std::string small = "abcdefghij";
    YxP<IYxStm> s = NewPlainStm(small);
    // The two streams have separate data here, so this part checks where the pieces land, not the
    // overlap. Seven bytes through a three-byte buffer take three pieces.
    YxP<IYxStm> d = NewPlainStm(small);
    d->Seek(3, 0, nullptr);
    char lent[3];
    YX_STGCOPY_CTX ctx2 = CtxWith(nullptr, lent, sizeof(lent));
    EXPECT_EQ(S_OK, YxStmCopy(d, s, YX_STMCOPY_COPY, YX_STMCOPY_F_BACKWARDS, 7, nullptr, &w, &ctx2));
    EXPECT_EQ("abcabcdefg", VecOf(d)->Text());
    EXPECT_EQ(3u, d->GetPos());
}

TEST(StmCopy, StreamCopyTo_AppendsAtDestinationEnd)
{
    YxP<IYxStm> src = NewVecStm("abcdef");
    src->Seek(2, 0, nullptr);
    YxP<IYxStm> dst = NewPlainStm("123");
    dst->Seek(1, 0, nullptr);
    YxP<IStream> isrc, idst;
    ASSERT_EQ(S_OK, isrc.Query(src));
    ASSERT_EQ(S_OK, idst.Query(dst));
    ULARGE_INTEGER count, r, w;
    count.QuadPart = 3;
    // CopyTo reads from the source's position 2, giving "cde", but ignores the destination's
    // position 1 and appends, so "123" stays whole.
    EXPECT_EQ(S_OK, isrc->CopyTo(idst, count, &r, &w));
    EXPECT_EQ("123cde", VecOf(dst)->Text());
    EXPECT_EQ(3u, r.QuadPart);
    EXPECT_EQ(3u, w.QuadPart);
}

// --- comparison ---------------------------------------------------------------

TEST(StmCompare, Table)
{
    struct Case
    {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {"", "", 0},        {"abc", "abc", 0}, {"abc", "abd", -1},
        {"abd", "abc", 1},  {"ab", "abc", -1},  // a prefix: by size
        {"abcd", "abc", 1},
    };
    for (const Case& c : cases)
    {
        YxP<IYxStm> a = NewPlainStm(c.a);
        YxP<IYxStm> b = NewPlainStm(c.b);
        // The result is exactly -1, 0 or 1, not just its sign, which leaves -2 free to mean
        // failure.
        EXPECT_EQ(c.expected, YxStmCompare(a, b, YX_STM_SIZE_UNKNOWN, YX_STM_SIZE_UNKNOWN, nullptr))
            << c.a << "/" << c.b;
    }
    // Unknown sizes: the prefix shows in the read counts.
    YxP<IYxStm> a = NewPlainStm("ab");
    YxP<IYxStm> b = NewPlainStm("abc");
    VecOf(a)->unknownSize = VecOf(b)->unknownSize = true;
    EXPECT_EQ(-1, YxStmCompare(a, b, YX_STM_SIZE_UNKNOWN, YX_STM_SIZE_UNKNOWN, nullptr));
}

TEST(StmCompare, RemaindersSizesAndNulls)
{
    YxP<IYxStm> a = NewPlainStm("xxabc");
    YxP<IYxStm> b = NewPlainStm("abcyy");
    a->Seek(2, 0, nullptr);
    // From the current positions: "abc" against "abcyy".
    EXPECT_EQ(-1, YxStmCompare(a, b, YX_STM_SIZE_UNKNOWN, YX_STM_SIZE_UNKNOWN, nullptr));
    // A comparison moves both streams, so both are put back before the next one.
    a->Seek(2, 0, nullptr);
    b->Seek(0, 0, nullptr);
    // Sizes of 3 limit the comparison to "abc" on both sides; the "yy" that decided the previous
    // result is left out.
    EXPECT_EQ(0, YxStmCompare(a, b, 3, 3, nullptr));
    EXPECT_EQ(0, YxStmCompare(nullptr, nullptr, 0, 0, nullptr));
    // A null stream sorts before a real one even though both sizes are 0, so the null check must
    // come before the sizes.
    EXPECT_EQ(-1, YxStmCompare(nullptr, b, 0, 0, nullptr));
    EXPECT_EQ(1, YxStmCompare(a, nullptr, 0, 0, nullptr));
}

TEST(StmCompare, LongContentAcrossChunks)
{
    std::string data = Pattern(20000);
    std::string other = data;
    // '#' sorts below the capital letters that Pattern makes, so the unchanged stream is the
    // greater one and 1 is expected. The change lies deep in the data, so a comparison that ended
    // after its first piece would miss it.
    other[15000] = '#';
    YxP<IYxStm> a = NewPlainStm(data);
    YxP<IYxStm> b = NewPlainStm(other);
    int r = YxStmCompare(a, b, YX_STM_SIZE_UNKNOWN, YX_STM_SIZE_UNKNOWN, nullptr);
    EXPECT_EQ(data[15000] < '#' ? -1 : 1, r);
    // The comparison moved this stream; c is new and already stands at 0.
    a->Seek(0, 0, nullptr);
    YxP<IYxStm> c = NewPlainStm(data);
    EXPECT_EQ(0, YxStmCompare(a, c, YX_STM_SIZE_UNKNOWN, YX_STM_SIZE_UNKNOWN, nullptr));
}

TEST(StmCompare, FailuresGiveMinus2)
{
    YxP<IYxStm> a = NewPlainStm("abc");
    YxP<IYxStm> b = NewPlainStm("abc");
    char one[1];
    YX_STGCOPY_CTX tiny = CtxWith(nullptr, one, 1);
    // One lent byte is too little to compare with, and that is reported as a failure instead of
    // turning to another buffer.
    EXPECT_EQ(-2, YxStmCompare(a, b, YX_STM_SIZE_UNKNOWN, YX_STM_SIZE_UNKNOWN, &tiny));

    TestCopyCb cb;
    cb.abortAfter = 1;
    YX_STGCOPY_CTX stop = CtxWith(&cb);
    // The contents are equal, so ignoring the stop request would give 0; a comparison that was cut
    // short must not pass for equality.
    EXPECT_EQ(-2, YxStmCompare(a, b, YX_STM_SIZE_UNKNOWN, YX_STM_SIZE_UNKNOWN, &stop));

    a->Seek(0, 0, nullptr);
    VecOf(b)->failReadWith = E_ACCESSDENIED;
    EXPECT_EQ(-2, YxStmCompare(a, b, YX_STM_SIZE_UNKNOWN, YX_STM_SIZE_UNKNOWN, nullptr));
}

}  // namespace
