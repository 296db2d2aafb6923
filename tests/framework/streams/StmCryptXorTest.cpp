// The repeating-key XOR filter over vector streams: the key byte follows the
// absolute position whatever the pieces, the interfaces follow the stream
// below, and the two positions stay together through seeks and failures.
#include "StmTestClasses.h"
#include "TestNewObj.h"
#include "YxGenI/StmCryptXor.h"

#include <gtest/gtest.h>

// A stream that reads an end-relative offset as a file does: added to the end.
class FileLikeStm : public TestVecStm
{
    YX_DECLARE_CLASS(FileLikeStm)

public:
    // Offsets are unsigned, so a negative one wraps: with size 500, an offset of -30 gives 470 and
    // passes, while 3 gives 503 and is refused. Other origins keep the base's rule.
    HRESULT PrimSeekCalc(uint64_t size, uint64_t offset, uint32_t origin, uint64_t* p) override
    {
        if (origin == YX_STM_SEEK_END)
        {
            *p = size + offset;
            return *p <= size ? S_OK : E_INVALIDARG;
        }
        return TestVecStm::PrimSeekCalc(size, offset, origin, p);
    }
};
YX_DEFINE_CLASS(FileLikeStm, YX_CLSID_NULL, 0, L"", IEntryPoint_TestStm)

namespace {

// Three bytes divide neither 4 nor 1024, so a key restarted at a piece boundary gives wrong bytes.
const uint8_t kKey3[3] = {0x11, 0x22, 0x33};

// The descriptor holds the pointer, not the bytes, so the key must stay valid while it is in use.
YX_STMCRYPTXOR_KEY KeyOf(const void* key, uint32_t length)
{
    YX_STMCRYPTXOR_KEY k = {sizeof(YX_STMCRYPTXOR_KEY), key, length};
    return k;
}

YxP<IYxStmCryptXor> NewFilter(IUnknown* under, const uint8_t* key = kKey3, uint32_t length = 3)
{
    YX_STMCRYPTXOR_KEY k = KeyOf(key, length);
    YxP<IYxStmCryptXor> f;
    EXPECT_EQ(S_OK, YxStmCryptXorCreate(under, &k, f.GetAddressOf()));
    return f;
}

// The returned pointer holds its own reference, so a caller may pass a temporary filter and keep
// just the stream.
YxP<IYxStm> StmOf(IYxStmCryptXor* f)
{
    YxP<IYxStm> s;
    EXPECT_EQ(S_OK, s.Query(f));
    return s;
}

// Computes the expected bytes without the filter. The key index follows the absolute position:
// with from = 5 the first byte uses key[5 % 3], which is 0x33. XOR undoes itself, so the same call
// also restores the plain text.
std::string Scrambled(const std::string& plain, const uint8_t* key, uint32_t length, uint64_t from = 0)
{
    std::string out = plain;
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char>(out[i] ^ key[(from + i) % length]);
    return out;
}

// A stream of the platform's kind only: no framework interface at all.
class SeqOnlyStm : public ISequentialStream
{
public:
    std::string data;
    size_t pos = 0;
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override
    {
        *out = nullptr;
        if (IsEqualGUID(riid, __uuidof(IUnknown)) || IsEqualGUID(riid, __uuidof(ISequentialStream)))
        {
            *out = static_cast<ISequentialStream*>(this);
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    // Constant counts, as this object lives on the stack; that is also why QueryInterface adds no
    // reference.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP Read(void* buffer, ULONG count, ULONG* done) override
    {
        // The count is capped at what is left, so pos never passes the end and the subtraction
        // cannot wrap.
        ULONG n = static_cast<ULONG>(std::min<size_t>(count, data.size() - pos));
        memcpy(buffer, data.data() + pos, n);
        pos += n;
        *done = n;
        return n == count ? S_OK : S_FALSE;
    }
    STDMETHODIMP Write(const void* buffer, ULONG count, ULONG* done) override
    {
        // Writing appends at the end and leaves the read position alone.
        data.append(static_cast<const char*>(buffer), count);
        *done = count;
        return S_OK;
    }
};

TEST(StmCryptXor, KeyRepeatsFromPositionZero_AndReadsBackPlain)
{
    YxP<IYxStm> under = NewVecStm();
    YxP<IYxStmCryptXor> f = NewFilter(under);
    ULONG n = 0;
    // A zero byte XORed with the key gives the key byte, so the stream below shows the key itself,
    // starting over at the fourth byte.
    const char zeros[4] = {};
    ASSERT_EQ(S_OK, f->Write(zeros, 4, &n));
    EXPECT_EQ(4u, n);
    EXPECT_EQ(std::string("\x11\x22\x33\x11", 4), VecOf(under)->Text());
    ASSERT_EQ(S_OK, f->Rewind());
    // Filled with ones so that zeros afterwards must come from the read.
    char back[4] = {1, 1, 1, 1};
    EXPECT_EQ(S_OK, f->Read(back, 4, &n));
    EXPECT_EQ(std::string(zeros, 4), std::string(back, 4));
}

TEST(StmCryptXor, ReadFromMiddle_GivesTheSameBytesAsFromTheStart)
{
    std::string plain = "The quick brown fox jumps";
    YxP<IYxStm> under = NewVecStm(Scrambled(plain, kKey3, 3));
    YxP<IYxStmCryptXor> f = NewFilter(under);
    YxP<IYxStm> s = StmOf(f);
    char whole[15] = {}, part[10] = {};
    ULONG n = 0;
    ASSERT_EQ(S_OK, s->Read(whole, 15, &n));
    // Position 5 falls on the third key byte, so a filter that began each read at the first one
    // would fail here.
    ASSERT_EQ(S_OK, s->Seek(5, YX_STM_SEEK_SET, nullptr));
    ASSERT_EQ(S_OK, s->Read(part, 10, &n));
    EXPECT_EQ(std::string(whole + 5, 10), std::string(part, 10));
    EXPECT_EQ(plain.substr(5, 10), std::string(part, 10));
    // And past the end: a short read is passed on as one.
    ASSERT_EQ(S_OK, s->Seek(20, YX_STM_SEEK_SET, nullptr));
    char tail[10] = {};
    // The text has 25 bytes, so 5 of the 10 asked for are left; n must report 5 for the comparison
    // to hold.
    EXPECT_EQ(S_FALSE, s->Read(tail, 10, &n));
    EXPECT_EQ(plain.substr(20), std::string(tail, n));
}

TEST(StmCryptXor, LongWrite_ReachesTheStreamIn1024BytePiecesEachAtItsPosition)
{
    YxP<IYxStm> under = NewVecStm();
    TestVecStm* v = VecOf(under);
    YxP<IYxStmCryptXor> f = NewFilter(under);
    std::string plain(3000, '\0');
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<char>(i * 31 + 7);
    std::string copy = plain;
    ULONG n = 0;
    ASSERT_EQ(S_OK, f->Write(plain.data(), 3000, &n));
    EXPECT_EQ(3000u, n);
    // The pieces start at 0, 1024 and 2048, which are key bytes 0, 1 and 2, so each needs its own
    // place in the key.
    EXPECT_EQ((std::vector<uint32_t>{1024, 1024, 952}), v->writeSizes);
    EXPECT_EQ(Scrambled(plain, kKey3, 3), v->Text());
    EXPECT_EQ(copy, plain) << "the caller's buffer is never changed";
}

TEST(StmCryptXor, Seeks_LeaveBothPositionsTogether)
{
    YxP<IYxStm> under = NewByEntryPoint<FileLikeStm, IYxStm>(YX_CLSID_NULL);
    ASSERT_TRUE(under);
    VecOf(under)->data.assign(500, 'x');
    YxP<IYxStm> s = StmOf(NewFilter(under));
    // The rows build on each other: 10, then 100 more is 110, then -30, wrapped as an unsigned
    // value, gives 80.
    struct Case
    {
        uint64_t offset;
        uint32_t origin;
        uint64_t pos;
    } cases[] = {
        {10, YX_STM_SEEK_SET, 10},
        {100, YX_STM_SEEK_CUR, 110},
        {static_cast<uint64_t>(-30), YX_STM_SEEK_CUR, 80},
        // The base counts an end offset back; the stream below would add it.
        {3, YX_STM_SEEK_END, 497},
        {0, YX_STM_SEEK_END, 500},
    };
    for (const Case& c : cases)
    {
        uint64_t got = 0;
        ASSERT_EQ(S_OK, s->Seek(c.offset, c.origin, &got)) << c.offset;
        EXPECT_EQ(c.pos, got);
        EXPECT_EQ(c.pos, s->GetPos());
        // The filter's own position alone proves little: had the end offset been passed down
        // unchanged, this stream would refuse 500 + 3.
        EXPECT_EQ(c.pos, under->GetPos()) << c.offset << " origin " << c.origin;
    }
}

TEST(StmCryptXor, FailedWriteAfterSomePieces_LeavesBothPositionsAtItsStart)
{
    YxP<IYxStm> under = NewVecStm(std::string(100, 'a'));
    TestVecStm* v = VecOf(under);
    YxP<IYxStm> s = StmOf(NewFilter(under));
    ASSERT_EQ(S_OK, s->Seek(50, YX_STM_SEEK_SET, nullptr));
    // Change 1 is the growth, 2 the first piece, 3 the second.
    v->failAt = 3;
    std::string plain(3000, 'p');
    ULONG n = 0;
    EXPECT_EQ(STG_E_MEDIUMFULL, s->Write(plain.data(), 3000, &n));
    // By then the first piece has moved the stream below from 50 to 1074. Both must return to 50,
    // or the next access would use key bytes that do not belong to its position.
    EXPECT_EQ(50u, s->GetPos());
    EXPECT_EQ(50u, under->GetPos());
}

TEST(StmCryptXor, Init_RefusesWhatHasNoKeyByte)
{
    YxP<IYxStm> under = NewVecStm("abc");
    YxP<IEntryPoint_YxStmCryptXor> ep;
    HRESULT hr = S_OK;
    ep.CreateFrom(&YxStmCryptXor::GetClassObject, &CLSID_YxStmCryptXor, &hr);
    ASSERT_TRUE(ep);
    // Each row breaks one condition. 12 is the descriptor's size with 4-byte pointers, so there
    // the later rows get past the size check to the one they name. A key length of 0 would leave
    // the position with nothing to be divided by.
    struct Case
    {
        const char* what;
        bool stream;
        uint32_t cbSize;
        const void* key;
        uint32_t length;
    } cases[] = {
        {"descriptor of 16 bytes", true, 16, kKey3, 3},
        {"no stream", false, 12, kKey3, 3},
        {"null key", true, 12, nullptr, 3},
        {"key length 0", true, 12, kKey3, 0},
    };
    for (const Case& c : cases)
    {
        YX_STMCRYPTXOR_KEY k = {c.cbSize, c.key, c.length};
        YxP<IYxStmCryptXor> f;
        f.Attach(ep->CreateObject(&hr, nullptr, 0, nullptr, c.stream ? under.Get() : nullptr, 8, &k));
        EXPECT_EQ(E_INVALIDARG, hr) << c.what;
        EXPECT_FALSE(f) << c.what;
    }
    YxP<IYxStmCryptXor> f;
    f.Attach(ep->CreateObject(&hr, nullptr, 0, nullptr, under.Get(), 8, nullptr));
    EXPECT_EQ(E_INVALIDARG, hr) << "no descriptor";
}

TEST(StmCryptXor, Interfaces_FollowTheStreamBelow)
{
    // Declared before the filter, so it is destroyed after it and is still there when the filter
    // lets go.
    SeqOnlyStm seq;
    seq.data = Scrambled("hello", kKey3, 3);
    YxP<IYxStmCryptXor> f = NewFilter(&seq);
    void* p = nullptr;
    EXPECT_EQ(E_NOINTERFACE, f->QueryInterface(__uuidof(IYxStm), &p));
    EXPECT_EQ(E_NOINTERFACE, f->QueryInterface(__uuidof(IYxSeqStm), &p));
    YxP<ISequentialStream> s;
    ASSERT_EQ(S_OK, s.Query(f));
    // A purely sequential stream cannot tell its size, so the filter reports it as unknown instead
    // of as 0.
    EXPECT_EQ(YX_STM_SIZE_UNKNOWN, f->GetSize());
    char buf[5] = {};
    ULONG n = 0;
    EXPECT_EQ(S_OK, s->Read(buf, 5, &n));
    EXPECT_EQ("hello", std::string(buf, n));
    EXPECT_EQ(S_FALSE, f->Commit(0)) << "nothing below to commit";

    YxP<IYxStm> under = NewVecStm("abc");
    YxP<IYxStmCryptXor> g = NewFilter(under);
    YxP<IYxStm> stm;
    EXPECT_EQ(S_OK, stm.Query(g));
    EXPECT_EQ(3u, g->GetSize());
    // A commit with the flush flag stops at the filter and returns S_FALSE; with flags of 0 it is
    // passed down and counted once.
    EXPECT_EQ(S_FALSE, g->Commit(YX_STM_COMMIT_FLUSH));
    EXPECT_EQ(0, VecOf(under)->commits);
    EXPECT_EQ(S_OK, g->Commit(0));
    EXPECT_EQ(1, VecOf(under)->commits);
}

}  // namespace
