// The bytes of the wire: texts, object references, values, releases; the
// strict reading of counts and texts; the pipe stream's continued transfers.
#include "PdTestSupport.h"

#include <gtest/gtest.h>

namespace {

std::vector<BYTE> Bytes(std::initializer_list<int> list)
{
    std::vector<BYTE> v;
    for (int b : list)
        v.push_back((BYTE)b);
    return v;
}

// Appends x lowest byte first by shifting, whatever the host's byte order: 0x1122334455667788 goes
// out as 88 77 66 55 44 33 22 11.
void AppendU64(std::vector<BYTE>& v, uint64_t x)
{
    for (int i = 0; i < 8; ++i)
        v.push_back((BYTE)(x >> (8 * i)));
}

// The export id the tests expect is the interface pointer itself. Going through intptr_t
// sign-extends it, so a 32-bit pointer such as 0x80001000 becomes 0xFFFFFFFF80001000.
uint64_t IdOf(IYxDisp* obj) { return (uint64_t)(int64_t)(intptr_t)obj; }

// A text is a version byte 1, a tag, the count and the characters; the terminator is counted but
// not sent. "ab" gives count 3 in 5 bytes. 300 characters give 301 = 0x012D, which takes tag 1 and
// two count bytes, 2D 01, so the total is 1 + 1 + 2 + 300 = 304.
TEST(PdWire, TextsUseTheShortestCountWithTheTerminatorCounted)
{
    const std::string long300(300, 'x');
    struct Case
    {
        const char* text;
        std::string expectHead;
        size_t total;
    } cases[] = {
        {nullptr, "01 00 00", 3},
        {"ab", "01 00 03 61 62", 5},
        {long300.c_str(), "01 01 2D 01 78", 304},
    };
    for (const Case& c : cases)
    {
        YxStrA s;
        if (c.text)
        {
            ASSERT_EQ(S_OK, s.Assign(c.text));
        }
        PdMemDuplex stm;
        ASSERT_EQ(S_OK, YxPdWriteText(&stm, s));
        std::string hex = PdHex(stm.out);
        EXPECT_EQ(c.expectHead, hex.substr(0, c.expectHead.size()));
        EXPECT_EQ(c.total, stm.out.size());

        stm.in = stm.out;
        YxStrA back;
        ASSERT_EQ(S_OK, YxPdReadText(&stm, &back));
        // Null is mapped to a marker on both sides, because a std::string must not be built from a
        // null pointer and a null that came back as an empty text has to fail.
        EXPECT_EQ(c.text ? std::string(c.text) : std::string("<null>"),
                  back.GetBuffer() ? std::string(back.GetBuffer()) : std::string("<null>"));
    }
}

// Each row is one text as it would arrive. A count of 3 with two characters is whole; 5 claims
// four characters where two follow. The claim of 0x7FFFFFFF has one byte behind it and must end as
// corrupt data, not as a failed allocation.
TEST(PdWire, TextsAndCountsAreReadStrictly)
{
    struct Case
    {
        std::vector<BYTE> bytes;
        HRESULT expect;
    } cases[] = {
        {Bytes({1, 0, 3, 'a', 'b'}), S_OK},
        {Bytes({2, 0, 3, 'a', 'b'}), YX_E_FILE_CORRUPT},  // another version
        {Bytes({1, 3, 0, 0, 0, 0}), MEM_E_INVALID_SIZE},  // tag 3
        {Bytes({1, 4, 3, 'a', 'b'}), YX_E_FILE_CORRUPT},  // a tag read as 0 would desync
        {Bytes({1, 0xFF, 3, 'a', 'b'}), YX_E_FILE_CORRUPT},
        {Bytes({1, 0, 5, 'a', 'b'}), YX_E_FILE_CORRUPT},                  // ends inside the text
        {Bytes({1, 2, 0xFF, 0xFF, 0xFF, 0x7F, 'a'}), YX_E_FILE_CORRUPT},  // a claim of 2 GiB
        {Bytes({1}), YX_E_FILE_CORRUPT},
    };
    for (const Case& c : cases)
    {
        PdMemDuplex stm;
        stm.in = c.bytes;
        YxStrA s;
        EXPECT_EQ(c.expect, YxPdReadText(&stm, &s)) << PdHex(c.bytes);
        if (FAILED(c.expect))
        {
            EXPECT_EQ(nullptr, s.GetBuffer());
        }
    }
    // The count reader by itself refuses tag 9 and leaves the caller's variable at 77, so a failed
    // read can't be taken for a count.
    PdMemDuplex stm;
    stm.in = Bytes({9, 1, 0});
    uint32_t n = 77;
    EXPECT_EQ(YX_E_FILE_CORRUPT, YxPdReadCompact(&stm, &n));
    EXPECT_EQ(77u, n);
}

TEST(PdWire, ValueTextsOfEveryBufferKindAreReadStrictly)
{
    // Kind, flags, then a buffer whose count tag is 4.
    for (uint32_t kind : {YX_VALKIND_BYTES, YX_VALKIND_STRA, YX_VALKIND_STRW})
    {
        PdTestConn conn;
        PdMemDuplex stm;
        // The kind goes into one byte followed by three zeros, so this layout holds only for kinds
        // below 256.
        stm.in = Bytes({1, (int)kind, 0, 0, 0, 0, 0, 0, 0, 1, 4, 2, 'a', 'b'});
        YX_VAL v;
        EXPECT_EQ(YX_E_FILE_CORRUPT, conn.ReadValue(&stm, &v)) << kind;
    }
    // The same values well-formed come back, the sensitive flag with them.
    PdTestConn conn;
    PdMemDuplex stm;
    YX_VAL text;
    ASSERT_EQ(S_OK, text.SetStrPieceA(YxStrPieceA("secret", YX_SZ)));
    // The flag is set after the text and travels in the value's flags; the buffer made by the
    // reader must then be marked for wiping on free as well.
    text.flags |= YX_VAL_F_SECURE;
    ASSERT_EQ(S_OK, conn.WriteValue(&stm, &text));
    stm.in = stm.out;
    YX_VAL back;
    ASSERT_EQ(S_OK, conn.ReadValue(&stm, &back));
    EXPECT_EQ(YX_VALKIND_STRA, back.kind);
    EXPECT_STREQ("secret", static_cast<const char*>(back.data.p));
    EXPECT_EQ(YX_WIPE_ON_FREE, YxBsobIsWipeOnFree(back.data.p));
}

TEST(PdWire, ReleaseIsCodeOwnerAndId)
{
    PdMemDuplex stm;
    PdTestConn conn(&stm);
    ASSERT_EQ(S_OK, conn.SendRelease(0x12345678));
    EXPECT_EQ("03 00 78 56 34 12 00 00 00 00", PdHex(stm.out));
    stm.out.clear();
    ASSERT_EQ(S_OK, conn.SendEnd());
    EXPECT_EQ("FF", PdHex(stm.out));
}

TEST(PdWire, DispatchValueCarriesAReferenceAndANullOneNothing)
{
    PdMemDuplex stm;
    PdTestConn conn(&stm);
    YxP<IYxDisp> obj = PdNew<PdThing>();
    YX_VAL v;
    ASSERT_EQ(S_OK, v.SetDisp(obj));
    ASSERT_EQ(S_OK, conn.WriteValue(&stm, &v));
    std::vector<BYTE> expect = Bytes({1, 0x82, 0, 0, 0x40, (int)v.flags, 0, 0, 0, 1});
    AppendU64(expect, IdOf(obj));
    EXPECT_EQ(PdHex(expect), PdHex(stm.out));
    EXPECT_EQ(1u, conn.GetExportCount());

    // Sent again: the same id, one entry.
    ASSERT_EQ(S_OK, conn.WriteValue(&stm, &v));
    EXPECT_EQ(1u, conn.GetExportCount());

    stm.out.clear();
    YX_VAL none(YX_VALKIND_DISP);
    ASSERT_EQ(S_OK, conn.WriteValue(&stm, &none));
    EXPECT_EQ("01 82 00 00 40 01 00 00 00", PdHex(stm.out));
}

// A listing of one member: Add(result, a, b).
std::vector<BYTE> AddListing()
{
    // Texts here count their terminator, so 4 introduces Add and 2 a one-letter name. The result
    // has no name text; its last field is 2 where a and b have 1. The four zero bytes at the end
    // are the listing's HRESULT, S_OK.
    std::vector<BYTE> b = Bytes({1, 0, 0, 0, 1, 0, 4, 'A', 'd', 'd', 3});
    const std::vector<BYTE> params = Bytes({2, 7, 0, 0, 0,   2, 0, 0, 0,                // result
                                            0, 1, 0, 2, 'a', 7, 0, 0, 0, 1, 0, 0, 0,    // a
                                            0, 1, 0, 2, 'b', 7, 0, 0, 0, 1, 0, 0, 0});  // b
    b.insert(b.end(), params.begin(), params.end());
    const std::vector<BYTE> hr = Bytes({0, 0, 0, 0});
    b.insert(b.end(), hr.begin(), hr.end());
    return b;
}

TEST(PdWire, WrongArgumentCountIsRefusedWithoutTraffic)
{
    PdMemDuplex stm;
    PdTestConn conn(&stm);
    stm.in = Bytes({1});
    AppendU64(stm.in, 0x1122334455667788ull);
    const std::vector<BYTE> listing = AddListing();
    stm.in.insert(stm.in.end(), listing.begin(), listing.end());
    YxP<IYxDisp> proxy;
    ASSERT_EQ(S_OK, conn.ReadObjRef(&stm, proxy.GetAddressOf()));
    ASSERT_EQ(1u, proxy->GetItemCount());
    // The probe, then the query of the members.
    EXPECT_EQ("00 01 00 88 77 66 55 44 33 22 11", PdHex(stm.out));

    stm.out.clear();
    YX_VAL args[3];
    // Add has three values, the result included. args holds just three, so the call that claims 4
    // must be refused before args[3] is read; the third call has the right count but no array.
    EXPECT_EQ(E_INVALIDARG, proxy->Invoke(0, 2, args, YX_OBJOP_GET, YX_DISP_LEVEL, nullptr));
    EXPECT_EQ(E_INVALIDARG, proxy->Invoke(0, 4, args, YX_OBJOP_GET, YX_DISP_LEVEL, nullptr));
    EXPECT_EQ(E_INVALIDARG, proxy->Invoke(YxDispName("Add"), 3, nullptr, YX_OBJOP_GET, YX_DISP_LEVEL, nullptr));
    EXPECT_TRUE(stm.out.empty());
    EXPECT_EQ(S_OK, conn.GetBroken());
}

TEST(PdWire, InvokeIsFramedWithTheInValuesOnly)
{
    // The far side's bytes are all prepared in advance, in the order they will be read: reference,
    // listing, answer. A step that reads too much or too little shifts everything after it.
    PdMemDuplex stm;
    PdTestConn conn(&stm);
    stm.in = Bytes({1});
    AppendU64(stm.in, 5);
    const std::vector<BYTE> listing = AddListing();
    stm.in.insert(stm.in.end(), listing.begin(), listing.end());
    // The answer: mark, the result value (U32 9), the member's HRESULT, mark.
    const std::vector<BYTE> answer = Bytes({0, 1, 7, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0});
    stm.in.insert(stm.in.end(), answer.begin(), answer.end());
    YxP<IYxDisp> proxy;
    ASSERT_EQ(S_OK, conn.ReadObjRef(&stm, proxy.GetAddressOf()));
    ASSERT_EQ(1u, proxy->GetItemCount());
    stm.out.clear();
    YX_VAL r, a, b;
    a.SetUInt32(4);
    b.SetUInt32(5);
    ASSERT_EQ(S_OK, PdInvoke(proxy, "Add", {&r, &a, &b}));
    EXPECT_EQ(9u, r.GetUInt32());
    // After the code and the id 5, only 4 and 5 go out as full values, each as 1, kind 7, flags
    // and four data bytes; the result slot is not sent as one.
    EXPECT_EQ("00 02 00 05 00 00 00 00 00 00 00 00 00 00 00 00 00 07 00 00 00 "
              "01 07 00 00 00 00 00 00 00 04 00 00 00 01 07 00 00 00 00 00 00 00 05 00 00 00",
              PdHex(stm.out));
}

// --- the pipe stream ---------------------------------------------------------------------------

struct SplitWriter
{
    HANDLE pipe;
    // One byte, a pause, then three: the pause lets the reader take the first byte alone, so that
    // a 4-byte read has to go on for the rest.
    static DWORD WINAPI Run(void* p)
    {
        SplitWriter* w = static_cast<SplitWriter*>(p);
        DWORD n = 0;
        BYTE first = 0x11;
        WriteFile(w->pipe, &first, 1, &n, nullptr);
        Sleep(100);
        BYTE rest[3] = {0x22, 0x33, 0x44};
        WriteFile(w->pipe, rest, 3, &n, nullptr);
        return 0;
    }
};

TEST(PdPipeStm, AFieldWrittenInTwoPiecesIsReadWhole)
{
    PdPipePair pair;
    PdMakePipePair(&pair);
    SplitWriter writer = {pair.clientHandle};
    HANDLE t = CreateThread(nullptr, 0, &SplitWriter::Run, &writer, 0, nullptr);
    BYTE field[4] = {0};
    EXPECT_EQ(S_OK, YxStmReadExact(pair.server, field, 4));
    WaitForSingleObject(t, 10000);
    CloseHandle(t);
    EXPECT_EQ(0x11, field[0]);
    EXPECT_EQ(0x44, field[3]);
}

struct ShortWriter
{
    IYxSeqStm* stm;
    static DWORD WINAPI Run(void* p)
    {
        ShortWriter* w = static_cast<ShortWriter*>(p);
        BYTE two[2] = {1, 2};
        YxStmWriteExact(w->stm, two, 2);
        // Closes that end.
        w->stm->Release();
        return 0;
    }
};

TEST(PdPipeStm, APipeThatEndsInsideAFieldIsCorruptBeforeItBroken)
{
    PdPipePair pair;
    PdMakePipePair(&pair);
    // A write on this pipe completes when the other end has read it.
    ShortWriter writer = {pair.client.Detach()};
    HANDLE t = CreateThread(nullptr, 0, &ShortWriter::Run, &writer, 0, nullptr);
    BYTE field[4];
    // Two of four bytes came before the end, so the field is cut short: corrupt. The next read
    // finds the end before its first byte and gets the pipe's own error.
    EXPECT_EQ(YX_E_FILE_CORRUPT, YxStmReadExact(pair.server, field, 4));
    WaitForSingleObject(t, 10000);
    CloseHandle(t);
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_BROKEN_PIPE), YxStmReadExact(pair.server, field, 1));
}

}  // namespace
