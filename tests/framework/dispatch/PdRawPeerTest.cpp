// A hostile peer in front of the serving side: raw bytes written to the other
// end of the pipe, first to a connection serving on a thread of this process,
// then to this program started as its own helper.
#include "PdTestSupport.h"

#include <gtest/gtest.h>

namespace {

typedef std::vector<BYTE> Bytes;

// Cuts each int to its low byte, which lets op codes, small numbers and characters mix in one
// list. A wider number would lose its upper bytes here and goes through U32 or U64 instead.
Bytes B(std::initializer_list<int> list)
{
    Bytes v;
    for (int b : list)
        v.push_back((BYTE)b);
    return v;
}

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Low byte first, as the wire has it: 0x0102 becomes 02 01 followed by six zero bytes.
Bytes U64(uint64_t x)
{
    Bytes v;
    for (int i = 0; i < 8; ++i)
        v.push_back((BYTE)(x >> (8 * i)));
    return v;
}

Bytes U32(uint32_t x) { return B({(int)(x & 0xFF), (int)((x >> 8) & 0xFF), (int)((x >> 16) & 0xFF), (int)(x >> 24)}); }

// A name in wire form: version 1, count tag 0, then a count that includes the terminating zero
// although that zero is not sent. "Nope" becomes 01 00 05 and its four letters. The count has one
// byte, so s may have at most 254 characters.
Bytes Text(const char* s)
{
    Bytes v = B({1, 0, (int)strlen(s) + 1});
    v.insert(v.end(), s, s + strlen(s));
    return v;
}

// Looks the id up on a root made locally, without a connection: the name goes in and GetItemsInfo
// fills in the id. The peer's root has the same member table, so the number holds there too.
uint16_t MemberId(const char* name)
{
    YxP<IYxDisp> local;
    YxProcessDispatchConn::CreateRoot(GetModuleHandleW(nullptr), local.GetAddressOf());
    YX_DISP_ITEM_INFO item = {name, 0, 0, 0, nullptr, 0};
    local->GetItemsInfo(1, &item, YX_DISPINFO_ID_FROM_NAME);
    return item.id;
}

// An invoke of the root's member by id with GET, level 7, and these in-values.
Bytes Invoke(uint64_t target, uint16_t member, const Bytes& values)
{
    // Twenty bytes stand before the values: op and flag, the 8-byte target, the member id low byte
    // first (999 is E7 03), then two 32-bit words.
    return B({2, 0}) + U64(target) + B({member & 0xFF, member >> 8}) + U32(0) + U32(7) + values;
}

// A connection serving on a thread, with the test at the pipe's other end.
class RawServer
{
public:
    // The stream must be in place before the thread starts, because the serving loop reads from it
    // at once.
    RawServer()
    {
        PdMakePipePair(&m_pipe);
        conn.stream = m_pipe.server;
        m_thread = CreateThread(nullptr, 0, &Run, this, 0, nullptr);
    }
    ~RawServer() { Finish(); }

    // Writes complete only once the server has read them.
    HRESULT Write(const Bytes& b) { return YxStmWriteExact(m_pipe.client, b.data(), (UINT)b.size()); }
    Bytes Read(uint32_t n)
    {
        Bytes b(n);
        EXPECT_EQ(S_OK, YxStmReadExact(m_pipe.client, b.data(), n));
        return b;
    }
    uint64_t Root()
    {
        EXPECT_EQ(S_OK, Write(B({YX_PD_OP_ROOT})));
        Bytes ref = Read(9);
        EXPECT_EQ(1, ref[0]);
        uint64_t id = 0;
        for (int i = 8; i >= 1; --i)
            id = (id << 8) | ref[i];
        return id;
    }
    // Closes this end and waits for the serving loop: its result.
    HRESULT Finish()
    {
        // Later calls, the destructor's among them, find no thread and return the stored result.
        if (m_thread)
        {
            // Has to come before the wait: a loop blocked in a read goes on only when this end of
            // the pipe is gone.
            m_pipe.client = nullptr;
            WaitForSingleObject(m_thread, 60000);
            CloseHandle(m_thread);
            m_thread = nullptr;
        }
        return result;
    }

    PdTestConn conn;
    HRESULT result = E_PENDING;

private:
    static DWORD WINAPI Run(void* p)
    {
        RawServer* s = static_cast<RawServer*>(p);
        s->result = s->conn.ServeLoop();
        // A server that stops reads nothing more: its end goes, so that the
        // test's writes and reads fail instead of waiting.
        DisconnectNamedPipe(s->m_pipe.serverHandle);
        return 0;
    }

    PdPipePair m_pipe;
    HANDLE m_thread = nullptr;
};

TEST(PdRawPeer, IdleMarksAreIgnoredAndEndStopsServing)
{
    RawServer s;
    ASSERT_EQ(S_OK, s.Write(B({0, 0, 0})));
    const uint64_t root = s.Root();
    EXPECT_NE(0u, root);
    ASSERT_EQ(S_OK, s.Write(B({YX_PD_OP_END})));
    EXPECT_EQ(S_OK, s.Finish());
    EXPECT_EQ(3, s.conn.codes[YX_PD_OP_MARK]);
}

// A failed request ends its session, so each case gets a server of its own and is judged by the
// result of the serving loop.
TEST(PdRawPeer, EveryMalformedRequestEndsTheSessionWithItsError)
{
    const uint16_t add = MemberId("Add");
    const uint16_t echo = MemberId("Echo");
    const Bytes u32Value = B({1, 7, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0});
    struct Case
    {
        const char* what;
        Bytes (*request)(uint64_t root, uint16_t add, uint16_t echo, const Bytes& u32Value);
        HRESULT expect;
    } cases[] = {
        {"unknown code", [](uint64_t, uint16_t, uint16_t, const Bytes&) { return B({0x07}); }, E_NOTIMPL},
        {"members of an unknown id",
         [](uint64_t root, uint16_t, uint16_t, const Bytes&) {
             return B({1, 0}) + U64(root + 8);
         },
         E_FAIL},
        {"a request for a proxy of the sender's own object",
         [](uint64_t root, uint16_t, uint16_t, const Bytes&) {
             // The flag after the op is 1 instead of 0, which turns even the valid root id into
             // one the server does not hold.
             return B({1, 1}) + U64(root);
         },
         E_FAIL},
        {"invoke of an unknown id",
         [](uint64_t root, uint16_t add, uint16_t, const Bytes& v) { return Invoke(root ^ 0x100, add, v + v); },
         E_FAIL},
        {"release of an unknown id",
         [](uint64_t root, uint16_t, uint16_t, const Bytes&) {
             return B({3, 0}) + U64(root + 1);
         },
         E_FAIL},
        {"unknown member id", [](uint64_t root, uint16_t, uint16_t, const Bytes&) { return Invoke(root, 999, {}); },
         YX_E_NOT_FOUND},
        {"reserved member id", [](uint64_t root, uint16_t, uint16_t, const Bytes&) { return Invoke(root, 0xFFF5, {}); },
         YX_E_NOT_FOUND},
        {"unknown member name",
         [](uint64_t root, uint16_t, uint16_t, const Bytes&) {
             // 0xFFFE in the place of the member id announces a name. Op and level are left out:
             // the unknown name ends the call before they are needed.
             return B({2, 0}) + U64(root) + B({0xFE, 0xFF}) + Text("Nope");
         },
         YX_E_NOT_FOUND},
        {"name of another version",
         [](uint64_t root, uint16_t, uint16_t, const Bytes&) {
             return B({2, 0}) + U64(root) + B({0xFE, 0xFF, 2, 0, 4, 'A', 'd', 'd'});
         },
         YX_E_FILE_CORRUPT},
        {"name with count tag 4",
         [](uint64_t root, uint16_t, uint16_t, const Bytes&) {
             return B({2, 0}) + U64(root) + B({0xFE, 0xFF, 1, 4, 4, 'A', 'd', 'd'});
         },
         YX_E_FILE_CORRUPT},
        {"text value with count tag 3",
         [](uint64_t root, uint16_t, uint16_t echo, const Bytes&) {
             // After the nine bytes of the value's header come the text's version 1 and the tag 3,
             // where Text sends 0.
             return Invoke(root, echo, B({1, 65, 0, 0, 0, 0, 0, 0, 0, 1, 3, 0, 0, 0, 0}));
         },
         MEM_E_INVALID_SIZE},
        {"a borrowed kind on the wire",
         [](uint64_t root, uint16_t, uint16_t echo, const Bytes&) {
             // The text 01 00 03 'a' 'b' is well formed; what is refused is the 0x20 in the top
             // byte of the kind.
             return Invoke(root, echo, B({1, 0x41, 0, 0, 0x20, 0, 0, 0, 0, 1, 0, 3, 'a', 'b'}));
         },
         E_FAIL},
        {"a value of another version",
         [](uint64_t root, uint16_t add, uint16_t, const Bytes& v) { return Invoke(root, add, B({2}) + v); },
         YX_E_FILE_CORRUPT},
    };
    for (const Case& c : cases)
    {
        RawServer s;
        const uint64_t root = s.Root();
        // Taken after Root, so the served root is already counted, and an equal number at the end
        // means that the request made no other.
        const LONG roots = PdTestRoot::s_instances;
        // Writing may fail once the server has stopped reading.
        s.Write(c.request(root, add, echo, u32Value));
        EXPECT_EQ(c.expect, s.Finish()) << c.what;
        EXPECT_EQ(0u, s.conn.GetProxyCount()) << c.what;
        EXPECT_EQ(roots, PdTestRoot::s_instances) << c.what;
    }
}

TEST(PdRawPeer, ObjectValuesCreateNoClassNotEvenTheRoot)
{
    RawServer s;
    const uint64_t root = s.Root();
    const LONG roots = PdTestRoot::s_instances;
    // An object value in the object envelope naming the API class.
    const CLSID& api = CLSID_YxProcessDispatchAPI;
    Bytes envelope = B({1, 1});
    const BYTE* id = reinterpret_cast<const BYTE*>(&api);
    envelope.insert(envelope.end(), id, id + 16);
    const Bytes value = B({1, 0x80, 0, 0, 0x40, 0, 0, 0, 0}) + envelope;
    s.Write(Invoke(root, MemberId("Echo"), value));
    // This module does register the class, so the refusal is not for want of it.
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, s.Finish());
    EXPECT_EQ(roots, PdTestRoot::s_instances);
}

TEST(PdRawPeer, AnInValueOfTheWrongKindIsTheMembersMismatchAndServingGoesOn)
{
    RawServer s;
    const uint64_t root = s.Root();
    // The root itself (this side's own object) where bytes are due.
    const Bytes self = B({1, 0x82, 0, 0, 0x40, 0, 0, 0, 0, 0}) + U64(root);
    ASSERT_EQ(S_OK, s.Write(Invoke(root, MemberId("Len"), self)));
    // Mark, the result slot the member never filled, the mismatch, mark.
    Bytes answer = s.Read(15);
    // Fifteen bytes: 1 + 9 + 4 + 1. Len itself would have said E_UNEXPECTED, so the mismatch shows
    // that the value was turned away before the member ran.
    EXPECT_EQ("00 01 00 00 00 00 00 00 00 00 " + PdHex(U32((uint32_t)DISP_E_TYPEMISMATCH)) + " 00", PdHex(answer));
    ASSERT_EQ(S_OK,
              s.Write(Invoke(root, MemberId("Add"),
                             B({1, 7, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0}) + B({1, 7, 0, 0, 0, 0, 0, 0, 0, 6, 0, 0, 0}))));
    // Nineteen bytes this time, since the result slot now holds a number: mark, nine bytes of
    // header, four of value, four of result code, mark. The sum 5 + 6 has its low byte at index
    // 10.
    answer = s.Read(19);
    EXPECT_EQ(11, answer[10]);
    EXPECT_EQ(PdHex(U32(0)), PdHex(Bytes(answer.begin() + 14, answer.begin() + 18)));
    ASSERT_EQ(S_OK, s.Write(B({YX_PD_OP_END})));
    EXPECT_EQ(S_OK, s.Finish());
}

TEST(PdRawPeer, AReleasedObjectIsUnknownAfterwards)
{
    RawServer s;
    const uint64_t root = s.Root();
    EXPECT_EQ(1u, s.conn.GetExportCount());
    ASSERT_EQ(S_OK, s.Write(B({3, 0}) + U64(root)));
    ASSERT_EQ(S_OK, s.Write(B({1, 0}) + U64(root)));
    EXPECT_EQ(E_FAIL, s.Finish());
    EXPECT_EQ(0u, s.conn.GetExportCount());
}

TEST(PdRawPeer, ListingsOfManyMembersThatStopShortFailWithoutTheirSize)
{
    // The client's side: a listing that claims 65535 members and ends.
    PdMemDuplex stm;
    PdTestConn conn(&stm);
    // A complete reference to object 42, then a listing with its count, one name and a single byte
    // before the stream ends.
    stm.in = B({1}) + U64(42) + B({0xFF, 0xFF, 0, 0}) + Text("A") + B({0xFF});
    YxP<IYxDisp> proxy;
    // The reference itself is whole and is accepted. The cut listing shows up as a count of 0 and
    // as the connection's lasting error, which the lookup by name then returns as well.
    ASSERT_EQ(S_OK, conn.ReadObjRef(&stm, proxy.GetAddressOf()));
    EXPECT_EQ(0u, proxy->GetItemCount());
    EXPECT_EQ(YX_E_FILE_CORRUPT, conn.GetBroken());
    YX_DISP_ITEM_INFO item = {"A", 0, 0, 0, nullptr, 0};
    EXPECT_EQ(YX_E_FILE_CORRUPT, proxy->GetItemsInfo(1, &item, YX_DISPINFO_ID_FROM_NAME));
}

// --- this program as the helper ------------------------------------------------------------------

TEST(PdServe, EndsWithSuccessOnEndAndOnAClosedPipe)
{
    for (bool sendEnd : {true, false})
    {
        HANDLE child = PdStartSelf(L"-dispatchsrv 20000");
        ASSERT_TRUE(child);
        YxP<IYxSeqStm> stm;
        HANDLE pipe = INVALID_HANDLE_VALUE;
        ASSERT_EQ(S_OK, PdRawConnect(child, &stm, &pipe));
        // The probe of the connect was an idle mark; the helper serves.
        const BYTE root = YX_PD_OP_ROOT;
        ASSERT_EQ(S_OK, YxStmWriteExact(stm, &root, 1));
        BYTE ref[9];
        ASSERT_EQ(S_OK, YxStmReadExact(stm, ref, 9));
        EXPECT_EQ(1, ref[0]);
        if (sendEnd)
        {
            const BYTE end = YX_PD_OP_END;
            ASSERT_EQ(S_OK, YxStmWriteExact(stm, &end, 1));
        }
        // In the round without END, dropping the stream is what ends the helper, so it must
        // precede the wait for the exit code.
        stm = nullptr;
        EXPECT_EQ((DWORD)S_OK, PdExitCodeOf(child)) << sendEnd;
    }
}

TEST(PdServe, AnUnknownCodeEndsTheHelperWithNotImplemented)
{
    HANDLE child = PdStartSelf(L"-dispatchsrv 20000");
    ASSERT_TRUE(child);
    YxP<IYxSeqStm> stm;
    HANDLE pipe = INVALID_HANDLE_VALUE;
    ASSERT_EQ(S_OK, PdRawConnect(child, &stm, &pipe));
    const BYTE bad = 0x42;
    ASSERT_EQ(S_OK, YxStmWriteExact(stm, &bad, 1));
    EXPECT_EQ((DWORD)E_NOTIMPL, PdExitCodeOf(child));
}

TEST(PdServe, WithoutAPipeTheHelperTimesOut)
{
    // Nobody makes a pipe, so the 300 ms run out. A failed start would give 0xFFFFFFFF and could
    // not pass for the timeout.
    EXPECT_EQ((DWORD)HRESULT_FROM_WIN32(WAIT_TIMEOUT), PdExitCodeOf(PdStartSelf(L"-dispatchsrv 300")));
}

TEST(PdServe, APipeOfTheHelpersNameMadeByAnotherProcessIsRefused)
{
    HANDLE thread = nullptr;
    // Suspended, the helper already has the process id that the pipe is named after but cannot
    // look for the pipe yet.
    HANDLE helper = PdStartSelf(L"-dispatchsrv 20000", CREATE_SUSPENDED, nullptr, &thread);
    ASSERT_TRUE(helper);
    char event[64];
    snprintf(event, sizeof(event), "yxpd_squat_%lu", GetCurrentProcessId());
    // Made before the squatter starts, because SquatPipeOf opens the event and does not create it.
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, event);
    wchar_t pid[16];
    swprintf(pid, 16, L"%lX", GetProcessId(helper));
    HANDLE squatter = PdStartSelf(std::wstring(L"-pdsquat ") + pid + L" " + std::wstring(event, event + strlen(event)));
    ASSERT_TRUE(squatter);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ready, 30000));
    // By now the other process's pipe stands, so the helper meets that one when it starts to look.
    ResumeThread(thread);
    CloseHandle(thread);
    CloseHandle(ready);
    EXPECT_EQ((DWORD)E_ACCESSDENIED, PdExitCodeOf(helper));
    EXPECT_EQ(0u, PdExitCodeOf(squatter));
}

}  // namespace
