// The dummy stream counts what is written into it; YxSave measures an
// object's Save with one in the caller's frame.
#include "StmCheck.h"

#include "YxGenI/StmDummy.h"

#include <gtest/gtest.h>

#include "TestNewObj.h"

namespace {

YxP<IYxStm> NewDummy() { return NewByEntryPoint<YxStmDummy, IYxStm>(CLSID_YxStmDummy); }

// Position and size are counted apart. Ten bytes bring both to 10; three more written at 4 move
// the position to 7 and leave the size alone; seven written at 7 end at 14, so the size grows by
// just the four that lie past the old end.
TEST(StmDummy, Writes_MovePositionAndGrowSizeOnlyPastTheEnd)
{
    YxP<IYxStm> stm = NewDummy();
    ASSERT_TRUE(stm);
    ULONG put = 0;
    EXPECT_EQ(S_OK, stm->Write("0123456789", 10, &put));
    EXPECT_EQ(10u, put);
    ASSERT_EQ(S_OK, stm->Seek(4, 0, nullptr));
    EXPECT_EQ(S_OK, stm->Write("abc", 3, &put));
    EXPECT_EQ(3u, put);
    EXPECT_EQ(10u, stm->GetSize());
    EXPECT_EQ(7u, stm->GetPos());
    // Bounded by the size like every stream of the base.
    EXPECT_EQ(E_INVALIDARG, stm->Seek(11, 0, nullptr));
    EXPECT_EQ(S_OK, stm->Write("0123456", 7, &put));
    EXPECT_EQ(14u, stm->GetSize());
}

TEST(StmDummy, Read_RefusesContentItNeverKept)
{
    YxP<IYxStm> stm = NewDummy();
    ULONG put = 0;
    stm->Write("abc", 3, &put);
    char b[4];
    // The 9 is a marker: the 0 checked at the end can come only from a read that stored its count.
    ULONG got = 9;
    stm->Seek(1, 0, nullptr);
    // At position 1 of 3 there are two bytes to deliver but no content to deliver them from, so
    // the read is refused. At the end nothing would be delivered, and the ordinary end answer,
    // S_FALSE with count 0, comes instead.
    EXPECT_EQ(E_NOTIMPL, stm->Read(b, 2, &got));
    stm->Seek(0, 2, nullptr);
    EXPECT_EQ(S_FALSE, stm->Read(b, 2, &got));
    EXPECT_EQ(0u, got);
}

TEST(StmDummy, SetSize_HasNoFourGigabyteLimit)
{
    YxP<IYxStm> stm = NewDummy();
    // 2^40 has a low 32-bit half of zero, so a size cut to 32 bits anywhere on the way would show
    // up as 0.
    const uint64_t big = 1ull << 40;
    EXPECT_EQ(S_OK, stm->SetSize(big));
    EXPECT_EQ(big, stm->GetSize());
    ASSERT_EQ(S_OK, stm->Seek(0, 2, nullptr));
    EXPECT_EQ(big, stm->GetPos());
    YxP<IStream> istm;
    ASSERT_EQ(S_OK, istm.Query(stm));
    STATSTG st;
    // The fill makes a field that Stat leaves unset differ from the expected value, the high half
    // of the size included.
    memset(&st, 0xCC, sizeof(st));
    EXPECT_EQ(S_OK, istm->Stat(&st, 0));
    EXPECT_EQ(big, st.cbSize.QuadPart);
    // Cutting below the position pulls it back.
    EXPECT_EQ(S_OK, stm->SetSize(5));
    EXPECT_EQ(5u, stm->GetPos());
}

TEST(StmDummy, Interfaces_NoMemoryToLend)
{
    YxP<IYxStm> stm = NewDummy();
    YxP<IYxSeqStm> seq;
    YxP<ISequentialStream> iseq;
    YxP<ILockBytes> lb;
    EXPECT_EQ(S_OK, seq.Query(stm));
    EXPECT_EQ(S_OK, iseq.Query(stm));
    EXPECT_EQ(S_OK, lb.Query(stm));
    // The sequential interface must be the very same pointer as the stream. The casts to void
    // compare the bare addresses.
    EXPECT_EQ(static_cast<void*>(stm.Get()), static_cast<void*>(iseq.Get()));
    void* p = nullptr;
    EXPECT_EQ(E_NOINTERFACE, stm->QueryInterface(__uuidof(IYxStmBuf), &p));
    EXPECT_EQ(S_OK, YxCheckClassId(stm, &CLSID_YxStmDummy));
}

// A savable object that writes a given number of bytes and answers a given result.
class TestSaver : public IYxSaveLoad
{
public:
    TestSaver(uint32_t bytes, HRESULT result) : m_bytes(bytes), m_result(result) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override
    {
        *out = riid == IID_IUnknown || riid == __uuidof(IYxSaveLoad) ? this : nullptr;
        return *out ? S_OK : E_NOINTERFACE;
    }
    // The saver lives on the test's stack, so the counts are constants and Release deletes
    // nothing.
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP Save(IYxSeqStm* stm, uint32_t flags) override
    {
        lastFlags = flags;
        char chunk[100] = {};
        // The bytes go out in chunks of at most 100: 1234 takes twelve full chunks and one of 34,
        // so the measured size has to be a sum over many writes. With 0 bytes the loop never runs.
        for (uint32_t left = m_bytes; left;)
        {
            ULONG n = left < sizeof(chunk) ? left : sizeof(chunk);
            // No count is asked for, so any success code is taken to mean that the whole chunk
            // went in.
            HRESULT hr = stm->Write(chunk, n, nullptr);
            if (FAILED(hr))
                return hr;
            left -= n;
        }
        // The chosen result is returned after all bytes are written, which lets a case pair a full
        // count with an answer other than S_OK.
        return m_result;
    }
    STDMETHODIMP Load(IYxSeqStm*, uint32_t) override { return E_NOTIMPL; }
    uint32_t lastFlags = 0;

private:
    uint32_t m_bytes;
    HRESULT m_result;
};

TEST(StmDummy, GetSaveSize_CountsOnlyACompleteSave)
{
    YxP<IYxSave> save;
    ASSERT_EQ(S_OK,
              YxSave::GetClassObject(CLSID_YxSave, __uuidof(IYxSave), reinterpret_cast<void**>(save.GetAddressOf())));
    // A count is reported for S_OK alone. S_FALSE and 0x00070001 are success codes too, as their
    // top bit is clear, yet they give 0 just as E_FAIL does, although the bytes were written.
    struct Case
    {
        uint32_t bytes;
        HRESULT result;
        uint64_t size;
    } cases[] = {
        {0, S_OK, 0}, {1234, S_OK, 1234}, {250, S_FALSE, 0}, {250, E_FAIL, 0}, {7, 0x00070001, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.bytes << " " << std::hex << c.result);
        TestSaver saver(c.bytes, c.result);
        EXPECT_EQ(c.size, save->GetSaveSize(&saver, 0x55));
        // The flags given to GetSaveSize must reach the object's Save unchanged.
        EXPECT_EQ(0x55u, saver.lastFlags);
    }
    EXPECT_EQ(0u, save->GetSaveSize(nullptr, 0));
    // The class object has no instances to make.
    YxP<IClassFactory> factory;
    HRESULT hr = S_OK;
    factory.CreateFrom(&YxSave::GetClassObject, &CLSID_YxSave, &hr);
    ASSERT_EQ(S_OK, hr);
    void* p = nullptr;
    EXPECT_EQ(E_NOTIMPL, factory->CreateInstance(nullptr, __uuidof(IUnknown), &p));
}

TEST(StmDummy, Clone_CountsBesideTheStream)
{
    YxP<IYxStm> stm = NewDummy();
    ULONG put = 0;
    stm->Write("abcdef", 6, &put);
    YxP<IYxStmAttached> clone;
    ASSERT_EQ(S_OK, stm->Clone(clone.GetAddressOf()));
    // The clone starts at 0 whatever the position of the stream, which stands at 6 here. The size
    // is common to both: two bytes written at the clone's end make it 8 for the stream as well,
    // while the stream's own position stays at 6.
    EXPECT_EQ(0u, clone->GetPos());
    EXPECT_EQ(6u, clone->GetSize());
    ASSERT_EQ(S_OK, clone->Seek(0, 2, nullptr));
    EXPECT_EQ(S_OK, clone->Write("xy", 2, &put));
    EXPECT_EQ(8u, stm->GetSize());
    EXPECT_EQ(6u, stm->GetPos());
}

}  // namespace
