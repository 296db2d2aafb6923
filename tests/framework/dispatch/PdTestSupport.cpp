/*
 * Gives the dispatch tests both ends of a connection: objects to call, a pipe with a serving
 * thread in this process, and this executable started again as a child. A call reaches a
 * _DispFunc_ through its class's member table, with the values in v in the order of the parameter
 * list. PdConnPair serves on a second thread until Stop ends and joins it. PdStartSelf instead
 * passes a mode on the command line, PdRunMode in the child carries it out, and the outcome comes
 * back as the exit code. Both ways need the module that main sets up first.
 */
#include "PdTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

// --- the root class and the module ----------------------------------------------------------

YX_DEFINE_CLASS(PdTestRoot, CLSID_YxProcessDispatchAPI, 0, L"Dispatch API", IEntryPoint_YxProcessDispatchAPI)

namespace {

// The order of the entries is the order of v in the _DispFunc_: the result is v[0], a is v[1], b
// is v[2]. Moving an entry means changing the function's indices.
const YX_DISP_PARAM kAdd[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_U32, YX_DISP_PARAM_OUT},
                              {"a", YX_VALKIND_U32, YX_DISP_PARAM_IN},
                              {"b", YX_VALKIND_U32, YX_DISP_PARAM_IN}};
const YX_DISP_PARAM kEcho[] = {{YX_DISP_PARAM_RESULT, 0, YX_DISP_PARAM_OUT}, {"v", 0, YX_DISP_PARAM_IN}};
// One slot goes both ways and there is no result, so the function reads and writes v[0].
const YX_DISP_PARAM kTwice[] = {{"x", YX_VALKIND_U32, YX_DISP_PARAM_IN | YX_DISP_PARAM_OUT}};
const YX_DISP_PARAM kSame[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_BOOL, YX_DISP_PARAM_OUT},
                               {"a", YX_VALKIND_DISP, YX_DISP_PARAM_IN},
                               {"b", YX_VALKIND_DISP, YX_DISP_PARAM_IN}};
const YX_DISP_PARAM kKeep[] = {{"o", YX_VALKIND_DISP, YX_DISP_PARAM_IN}};
const YX_DISP_PARAM kObjResult[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_DISP, YX_DISP_PARAM_OUT}};
const YX_DISP_PARAM kBounce[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_U32, YX_DISP_PARAM_OUT},
                                 {"cb", YX_VALKIND_DISP, YX_DISP_PARAM_IN},
                                 {"n", YX_VALKIND_U32, YX_DISP_PARAM_IN}};
const YX_DISP_PARAM kU32Result[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_U32, YX_DISP_PARAM_OUT}};
const YX_DISP_PARAM kLen[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_U32, YX_DISP_PARAM_OUT},
                              {"d", YX_VALKIND_BYTES_REF, YX_DISP_PARAM_IN}};

// One parameter without a name, in and out: this form is what makes a member a property for the
// storage side.
const YX_DISP_PARAM kShapeA[] = {{nullptr, YX_VALKIND_U32, YX_DISP_PARAM_IN | YX_DISP_PARAM_OUT}};
const YX_DISP_PARAM kShapeB[] = {{nullptr, YX_VALKIND_DISP, YX_DISP_PARAM_IN | YX_DISP_PARAM_OUT}};
const YX_DISP_PARAM kShapeRun[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_U32, YX_DISP_PARAM_OUT},
                                   {"x", YX_VALKIND_U32, YX_DISP_PARAM_IN}};

const YX_DISP_PARAM kStep[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_U32, YX_DISP_PARAM_OUT},
                               {"peer", YX_VALKIND_DISP, YX_DISP_PARAM_IN},
                               {"n", YX_VALKIND_U32, YX_DISP_PARAM_IN},
                               {"fresh", YX_VALKIND_DISP, YX_DISP_PARAM_IN}};

YxObjEp* GetRootClass() { return PdTestRoot::YxGetClassObject(); }
const YX_CLASS_ENTRY kRootEntry = {&CLSID_YxProcessDispatchAPI, &GetRootClass};
const YX_CLASS_ENTRY* const kClasses[] = {&kRootEntry};
YX_MODULE g_module = {{nullptr, 0}, nullptr, kClasses, 1};

}  // namespace

YX_DISP_TABLE(PdTestRoot, 16, YX_DISP_ROOT)
YX_DISP_MEMBER(PdTestRoot, Add, kAdd)
YX_DISP_MEMBER(PdTestRoot, Echo, kEcho)
YX_DISP_MEMBER(PdTestRoot, Twice, kTwice)
YX_DISP_MEMBER(PdTestRoot, Same, kSame)
YX_DISP_MEMBER(PdTestRoot, Keep, kKeep)
YX_DISP_MEMBER(PdTestRoot, Kept, kObjResult)
YX_DISP_MEMBER_NOPARAMS(PdTestRoot, Drop)
YX_DISP_MEMBER(PdTestRoot, Bounce, kBounce)
YX_DISP_MEMBER(PdTestRoot, MakeShape, kObjResult)
YX_DISP_MEMBER(PdTestRoot, MakeBag, kObjResult)
YX_DISP_MEMBER(PdTestRoot, Fail, kU32Result)
YX_DISP_MEMBER(PdTestRoot, Len, kLen)
YX_DISP_MEMBER(PdTestRoot, Depth, kBounce)

YX_DISP_TABLE(PdShape, 4, YX_DISP_ROOT)
YX_DISP_MEMBER(PdShape, A, kShapeA)
YX_DISP_MEMBER(PdShape, B, kShapeB)
YX_DISP_MEMBER(PdShape, Run, kShapeRun)

YX_DISP_TABLE(PdStepper, 2, YX_DISP_ROOT)
YX_DISP_MEMBER(PdStepper, Step, kStep)
YX_DISP_MEMBER(PdStepper, Down, kBounce)

YX_DISP_TABLE(PdThing, 1, YX_DISP_ROOT)

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* out)
{
    // CreateRoot and the helper are given this executable's module handle, so it answers for the
    // root class as a library would. The @12 in the export below counts three arguments of four
    // bytes; another signature needs another number.
    return YxGetModuleClassObject(&g_module, &clsid, riid, out);
}
// Exported under its plain name, as the executable's own is.
__asm__(".section .drectve\n\t.ascii \" -export:DllGetClassObject=DllGetClassObject@12\"\n\t.text");

YX_MODULE* PdTestModule() { return &g_module; }

volatile LONG PdTestRoot::s_instances = 0;

HRESULT PdTestRoot::_DispFunc_Add(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*)
{
    return v[0].SetUInt32(v[1].GetUInt32() + v[2].GetUInt32());
}

HRESULT PdTestRoot::_DispFunc_Echo(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*)
{
    return YxValAssign(&v[0], 0, &v[1], YX_OBJOP_SET | YX_VALOP_SHARE, YX_VALLEVEL_ALL, nullptr);
}

HRESULT PdTestRoot::_DispFunc_Twice(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*)
{
    return v[0].SetUInt32(v[0].GetUInt32() * 2);
}

HRESULT PdTestRoot::_DispFunc_Same(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*)
{
    // Compares pointers, so true means that both values arrived as one and the same object here.
    // Two nulls give false.
    return v[0].SetBool(v[1].GetDisp() && v[1].GetDisp() == v[2].GetDisp());
}

HRESULT PdTestRoot::_DispFunc_Keep(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*)
{
    m_kept.Assign(v[0].GetDisp());
    return S_OK;
}

HRESULT PdTestRoot::_DispFunc_Kept(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*) { return v[0].SetDisp(m_kept); }

HRESULT PdTestRoot::_DispFunc_Drop(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*)
{
    m_kept = nullptr;
    return S_OK;
}

HRESULT PdTestRoot::_DispFunc_Bounce(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*)
{
    IYxDisp* cb = v[1].GetDisp();
    const uint32_t n = v[2].GetUInt32();
    if (!cb)
        return E_INVALIDARG;
    // A new object at each level, so Step cannot answer from a listing it already has.
    YxP<IYxDisp> fresh = PdNew<PdShape>();
    YX_VAL r, peer, count, obj;
    peer.SetDisp(static_cast<IYxDisp*>(this));
    count.SetUInt32(n);
    obj.SetDisp(fresh);
    HRESULT hr = PdInvoke(cb, "Step", {&r, &peer, &count, &obj});
    if (FAILED(hr))
        return hr;
    // Shows the nesting in digits. With n = 2 and PdShape's three members, the inner Step gives 10
    // + 3 = 13, the inner Bounce 100 + 13 = 113, the outer Step 20 + 3 + 113 = 136 and this call
    // 200 + 136 = 336.
    return v[0].SetUInt32(100 * n + r.GetUInt32());
}

HRESULT PdTestRoot::_DispFunc_MakeShape(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*)
{
    return v[0].SetDisp(PdNew<PdShape>());
}

HRESULT PdTestRoot::_DispFunc_MakeBag(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*)
{
    YxP<IYxPrm> bag, sub;
    HRESULT hr = bag.CreatePrm();
    if (SUCCEEDED(hr))
        hr = sub.CreatePrm();
    if (FAILED(hr))
        return hr;
    // hr carries the first failure through the rest: later inserts are skipped and v[0] stays
    // untouched. On success the bag has N = 0, an empty S and a Sub that holds X = 0, in that
    // order.
    YX_VAL* x = sub->InsertAt(0, "X", &hr);
    if (x)
        hr = x->SetUInt32(0);
    YX_VAL* n = SUCCEEDED(hr) ? bag->InsertAt(0, "N", &hr) : nullptr;
    if (n)
        hr = n->SetUInt32(0);
    YX_VAL* s = SUCCEEDED(hr) ? bag->InsertAt(1, "S", &hr) : nullptr;
    if (s)
        hr = s->SetStrPieceA(YxStrPieceA("", 0));
    YX_VAL* d = SUCCEEDED(hr) ? bag->InsertAt(2, "Sub", &hr) : nullptr;
    YxP<IYxDisp> subDisp, bagDisp;
    if (d && SUCCEEDED(hr = subDisp.Query(sub)))
        hr = d->SetDisp(subDisp);
    if (SUCCEEDED(hr))
        hr = bagDisp.Query(bag);
    if (FAILED(hr))
        return hr;
    return v[0].SetDisp(bagDisp);
}

HRESULT PdTestRoot::_DispFunc_Fail(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*)
{
    // Sets a result and then fails, so a caller can check what it gets from a member that did
    // both.
    v[0].SetUInt32(7);
    return E_ACCESSDENIED;
}

HRESULT PdTestRoot::_DispFunc_Len(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*)
{
    // The member relies on the kind it declared: anything else would be a
    // number taken for a block.
    if (YxValOwnedKind(v[1].kind) != YX_VALKIND_BYTES)
        return E_UNEXPECTED;
    return v[0].SetUInt32(YxValGetDataSize(v[1].kind, &v[1], false));
}

// Nests calls between the two sides without other work: Depth and Down add 1 each, and Down stops
// at 0. Depth(2) runs Down(2), Depth(1), Down(1), Depth(0), Down(0) and returns 5, in general 2n +
// 1.
HRESULT PdTestRoot::_DispFunc_Depth(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*)
{
    IYxDisp* cb = v[1].GetDisp();
    if (!cb)
        return E_INVALIDARG;
    YX_VAL r, peer, count;
    peer.SetDisp(static_cast<IYxDisp*>(this));
    count.SetUInt32(v[2].GetUInt32());
    HRESULT hr = PdInvoke(cb, "Down", {&r, &peer, &count});
    if (FAILED(hr))
        return hr;
    return v[0].SetUInt32(r.GetUInt32() + 1);
}

PdShape::PdShape()
{
    a.SetUInt32(0);
    b.ChangeKind(YX_VALKIND_DISP);
}

HRESULT PdShape::_DispFunc_A(uint32_t, YX_VAL* v, YX_VALOP op, YX_STGCOPY_CTX* ctx)
{
    return YxValAssign(&a, 0, v, op, YX_VALLEVEL_ALL, ctx);
}

HRESULT PdShape::_DispFunc_B(uint32_t, YX_VAL* v, YX_VALOP op, YX_STGCOPY_CTX* ctx)
{
    // SHARE keeps the very object that was passed, not a copy of its contents; that is why a bag
    // put into B is found there as the same one.
    return YxValAssign(&b, 0, v, op | YX_VALOP_SHARE, YX_VALLEVEL_ALL, ctx);
}

HRESULT PdShape::_DispFunc_Run(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*)
{
    return v[0].SetUInt32(v[1].GetUInt32() + 1);
}

HRESULT PdStepper::_DispFunc_Step(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*)
{
    IYxDisp* peer = v[1].GetDisp();
    const uint32_t n = v[2].GetUInt32();
    IYxDisp* fresh = v[3].GetDisp();
    if (!peer || !fresh)
        return E_INVALIDARG;
    // The fresh object's members are asked for here, inside the served call.
    uint32_t result = 10 * n + fresh->GetItemCount();
    // 1 is the last level. 0 has to stop here too, since n - 1 would wrap to a huge count.
    if (n > 1)
    {
        YX_VAL r, self, count;
        self.SetDisp(static_cast<IYxDisp*>(this));
        count.SetUInt32(n - 1);
        HRESULT hr = PdInvoke(peer, "Bounce", {&r, &self, &count});
        if (FAILED(hr))
            return hr;
        result += r.GetUInt32();
    }
    return v[0].SetUInt32(result);
}

HRESULT PdStepper::_DispFunc_Down(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*)
{
    IYxDisp* peer = v[1].GetDisp();
    const uint32_t n = v[2].GetUInt32();
    // Tested before peer is used, so the last level makes no further call and n - 1 below cannot
    // wrap.
    if (!n)
        return v[0].SetUInt32(0);
    YX_VAL r, self, count;
    self.SetDisp(static_cast<IYxDisp*>(this));
    count.SetUInt32(n - 1);
    HRESULT hr = PdInvoke(peer, "Depth", {&r, &self, &count});
    if (FAILED(hr))
        return hr;
    return v[0].SetUInt32(r.GetUInt32() + 1);
}

// Invoke takes the values as one array, so they are swapped into args and back. A swap moves the
// raw bytes and with them the ownership, without copying or releasing. The swap back happens on
// failure too, because the values belong to the caller. Pass each pointer once: a second mention
// would find the blank value that the first swap left.
HRESULT PdInvoke(IYxDisp* obj, const char* member, std::vector<YX_VAL*> values, YX_VALOP op)
{
    std::vector<YX_VAL> args(values.size());
    for (size_t i = 0; i < values.size(); ++i)
        YxMemSwap(&args[i], values[i], sizeof(YX_VAL));
    HRESULT hr = obj->Invoke(YxDispName(member), (uint32_t)values.size(), args.empty() ? nullptr : args.data(), op,
                             YX_DISP_LEVEL, nullptr);
    for (size_t i = 0; i < values.size(); ++i)
        YxMemSwap(&args[i], values[i], sizeof(YX_VAL));
    return hr;
}

std::vector<std::string> PdMemberNames(IYxDisp* obj)
{
    YxDispInfoList list(obj);
    std::vector<std::string> names;
    if (FAILED(list.Load(YX_DISPINFO_NAME_FROM_ID)))
        return names;
    for (uint32_t i = 0; i < list.GetCount(); ++i)
        names.push_back(list.GetItem(i)->name ? list.GetItem(i)->name : "<null>");
    return names;
}

// --- streams and connections ----------------------------------------------------------------

std::string PdHex(const std::vector<BYTE>& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < bytes.size(); ++i)
    {
        if (i)
            s += ' ';
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

HRESULT PdTestConn::ServeLoop()
{
    for (;;)
    {
        // Stays if ProcessOne fails before it has a code, so a closed pipe is counted under a
        // number of its own.
        uint8_t code = 0xFE;  // no code read
        HRESULT hr = ProcessOne(&code);
        ++codes[code];
        if (FAILED(hr))
            return hr;
        if (code == YX_PD_OP_END)
            return S_OK;
    }
}

void PdMakePipePair(PdPipePair* pair)
{
    static LONG counter = 0;
    wchar_t name[96];
    swprintf(name, 96, L"\\\\.\\pipe\\yxpdtest_%lu_%ld", GetCurrentProcessId(), InterlockedIncrement(&counter));
    // Buffers of size 0 make a write wait until the other end has read it; RawServer's writes rely
    // on that. One instance is allowed.
    HANDLE s = CreateNamedPipeW(name, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 0, 0, 0,
                                nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, s);
    HANDLE c = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, c);
    pair->serverHandle = s;
    pair->clientHandle = c;
    ASSERT_EQ(S_OK, YxPdPipeStmCreate(s, pair->server.GetAddressOf()));
    ASSERT_EQ(S_OK, YxPdPipeStmCreate(c, pair->client.GetAddressOf()));
}

// The streams are set before the thread starts, because its loop reads at once. From then on
// farConn is served on that thread, while the test works with nearConn.
PdConnPair::PdConnPair()
{
    PdMakePipePair(&pipe);
    nearConn.stream = pipe.client;
    farConn.stream = pipe.server;
    m_thread = CreateThread(nullptr, 0, &FarThread, this, 0, nullptr);
}

DWORD WINAPI PdConnPair::FarThread(void* self)
{
    PdConnPair* p = static_cast<PdConnPair*>(self);
    p->farResult = p->farConn.ServeLoop();
    // As the helper ends, its end of the pipe goes: the near side is not left
    // waiting for answers that never come.
    if (FAILED(p->farResult))
        DisconnectNamedPipe(p->pipe.serverHandle);
    // The far side's objects go on its own thread.
    p->farConn.Clear();
    return 0;
}

HRESULT PdConnPair::Stop()
{
    if (m_thread)
    {
        // A working connection can carry END, which lets the loop return S_OK. On a broken one the
        // far end is cut instead, so that its read fails and the wait below does not run its full
        // minute.
        if (SUCCEEDED(nearConn.GetBroken()))
            nearConn.SendEnd();
        else
            DisconnectNamedPipe(pipe.serverHandle);
        WaitForSingleObject(m_thread, 60000);
        CloseHandle(m_thread);
        m_thread = nullptr;
    }
    return farResult;
}

PdConnPair::~PdConnPair()
{
    Stop();
    nearConn.Clear();
}

YxP<IYxDisp> PdConnPair::Root()
{
    YxP<IYxDisp> root;
    EXPECT_EQ(S_OK, nearConn.QueryRoot(root.GetAddressOf()));
    return root;
}

// --- this program as a child ---------------------------------------------------------------

std::wstring PdSelfPath()
{
    wchar_t path[MAX_PATH * 2];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH * 2);
    return std::wstring(path, n);
}

HANDLE PdStartSelf(const std::wstring& parameters, DWORD flags, HANDLE token, HANDLE* thread)
{
    std::wstring path = PdSelfPath();
    // The quotes keep a path with spaces in one piece, so the parameters start at argv[1], where
    // PdRunMode looks.
    std::wstring cmd = L"\"" + path + L"\" " + parameters;
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    // The command line goes in as a writable buffer because CreateProcessW may change it.
    BOOL ok = token ? CreateProcessAsUserW(token, path.c_str(), &cmd[0], nullptr, nullptr, FALSE, flags, nullptr,
                                           nullptr, &si, &pi)
                    : CreateProcessW(path.c_str(), &cmd[0], nullptr, nullptr, FALSE, flags, nullptr, nullptr, &si, &pi);
    if (!ok)
        return nullptr;
    if (thread)
        *thread = pi.hThread;
    else
        CloseHandle(pi.hThread);
    return pi.hProcess;
}

// Waits and then closes the handle, so it can be called once per process. A failed start and a
// wait of over 60 seconds both give 0xFFFFFFFF, which lets the result of PdStartSelf be passed in
// directly.
DWORD PdExitCodeOf(HANDLE process)
{
    if (!process)
        return 0xFFFFFFFFu;
    DWORD code = 0xFFFFFFFFu;
    if (WaitForSingleObject(process, 60000) == WAIT_OBJECT_0)
        GetExitCodeProcess(process, &code);
    CloseHandle(process);
    return code;
}

HRESULT PdRawConnect(HANDLE child, YxP<IYxSeqStm>* stream, HANDLE* pipe)
{
    HRESULT hr = YxPdCreatePipe(GetProcessId(child), false, pipe);
    if (FAILED(hr))
        return hr;
    hr = YxPdPipeStmCreate(*pipe, stream->GetAddressOf());
    if (FAILED(hr))
        return hr;
    // The pipe exists before the child opens it, and until then a write fails with
    // ERROR_PIPE_LISTENING. Success and other errors end the loop, which otherwise runs 1200 times
    // 25 ms, about 30 seconds. The byte 0 is an idle mark, so the helper ignores the one that gets
    // through.
    for (int i = 0; i < 1200; ++i)
    {
        BYTE mark = 0;
        hr = YxStmWriteExact(*stream, &mark, 1);
        if (hr != HRESULT_FROM_WIN32(ERROR_PIPE_LISTENING))
            return hr;
        // A child that has ended will not open the pipe any more, so there is nothing left to wait
        // for.
        if (WaitForSingleObject(child, 0) == WAIT_OBJECT_0)
            return E_ABORT;
        Sleep(25);
    }
    return HRESULT_FROM_WIN32(WAIT_TIMEOUT);
}

// --- the program's modes -------------------------------------------------------------------

namespace {

DWORD Hex(const char* s) { return s ? (DWORD)strtoul(s, nullptr, 16) : 0; }

int RunHelper(uint32_t timeoutMs)
{
    YxP<IEntryPoint_YxProcessDispatchServer> ep;
    HRESULT hr = S_OK;
    ep.CreateFrom(&YxProcessDispatchServer::GetClassObject, &CLSID_YxProcessDispatchServer, &hr);
    if (FAILED(hr))
        return hr;
    YxP<IYxProcessDispatchServer> server(ep->CreateObject(&hr, nullptr, 0, nullptr), false);
    if (FAILED(hr))
        return hr;
    // The HRESULT goes out through main as the exit code, which is what the tests compare.
    return server->Serve(GetModuleHandleW(nullptr), timeoutMs);
}

// Opens the pipe named after `pid` and holds it until the other end goes.
int HoldPipeOf(DWORD pid)
{
    wchar_t name[YX_PD_PIPE_NAME_MAX];
    YxPdFormatPipeName(pid, name);
    HANDLE h = INVALID_HANDLE_VALUE;
    // The pipe may be made after this process starts, so opening is tried 400 times, 25 ms apart,
    // about 10 seconds.
    for (int i = 0; i < 400 && h == INVALID_HANDLE_VALUE; ++i)
    {
        h = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            Sleep(25);
    }
    if (h == INVALID_HANDLE_VALUE)
        return 2;
    BYTE b;
    DWORD n;
    while (ReadFile(h, &b, 1, &n, nullptr) && n)
    {}
    CloseHandle(h);
    return 0;
}

// Makes the pipe named after `pid` first, says so, and holds it.
int SquatPipeOf(DWORD pid, const char* eventName)
{
    wchar_t name[YX_PD_PIPE_NAME_MAX];
    YxPdFormatPipeName(pid, name);
    HANDLE h = CreateNamedPipeW(name, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 0, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return 2;
    // Signalled after the pipe exists, because the test lets the helper run as soon as it sees the
    // event.
    HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, eventName);
    if (ready)
    {
        SetEvent(ready);
        CloseHandle(ready);
    }
    // The result is not looked at: if the helper connected earlier the call fails, yet the pipe is
    // ready for the read below.
    ConnectNamedPipe(h, nullptr);
    BYTE b;
    DWORD n;
    while (ReadFile(h, &b, 1, &n, nullptr) && n)
    {}
    CloseHandle(h);
    return 0;
}

HRESULT RefuseConsent(YxThrHnd&, const wchar_t*, const wchar_t*) { return HRESULT_FROM_WIN32(ERROR_CANCELLED); }

// The client in a process that lacks the rights (a restricted token).
int RunRestricted(const char* what)
{
    // Has to be set before the client is created, since creating it starts the helper and may ask
    // for consent.
    if (!strcmp(what, "refuse"))
        YxPdSetRunAs(&RefuseConsent);
    YxP<IEntryPoint_YxProcessDispatchClient> ep;
    HRESULT hr = S_OK;
    ep.CreateFrom(&YxProcessDispatchClient::GetClassObject, &CLSID_YxProcessDispatchClient, &hr);
    if (FAILED(hr))
        return hr;
    YxP<IYxProcessDispatchClient> client(ep->CreateObject(&hr, nullptr, 0, nullptr, GetModuleHandleW(nullptr), nullptr,
                                                          L"-dispatchsrv", 30000u,
                                                          (uint32_t)YX_PDCLIENT_ELEVATE_IF_NEEDED),
                                         false);
    // Here the failure is the expected outcome, so it is checked before the general test of hr.
    // The small return values differ, so the exit code tells which check failed.
    if (!strcmp(what, "refuse"))
    {
        if (hr != HRESULT_FROM_WIN32(ERROR_CANCELLED) || client)
            return 3;
        // The same start on a client that stays: the refusal, and no process kept.
        client.Attach(ep->CreateObject(&hr, nullptr, 0, nullptr, GetModuleHandleW(nullptr), nullptr, L"-dispatchsrv",
                                       30000u, 0u));
        if (hr != S_FALSE)
            return 7;
        // Init is repeated on the client made with flags 0, so the refusal now meets an object
        // that lives on and must be without a process afterwards.
        YxProcessDispatchClient* c = static_cast<YxProcessDispatchClient*>(client.Get());
        hr = c->Init(GetModuleHandleW(nullptr), nullptr, L"-dispatchsrv", 30000u, YX_PDCLIENT_ELEVATE_IF_NEEDED);
        return hr == HRESULT_FROM_WIN32(ERROR_CANCELLED) && !client->GetProcess() ? 0 : 8;
    }
    if (FAILED(hr))
        return hr;
    if (hr != S_OK || !client->GetProcess())
        return 4;
    YxP<IYxDisp> root;
    hr = client->GetRoot(root.GetAddressOf());
    if (FAILED(hr))
        return hr;
    // Makes sure that the root is a proxy; an object in this process would add 2 and 3 without
    // crossing the pipe.
    if (!YxProcessRemoteDispObj::FromUnk(root))
        return 5;
    YX_VAL r, a, b;
    a.SetUInt32(2);
    b.SetUInt32(3);
    hr = PdInvoke(root, "Add", {&r, &a, &b});
    if (FAILED(hr))
        return hr;
    return r.GetUInt32() == 5 ? 0 : 6;
}

}  // namespace

// Returns false for a first argument that is no mode, which leaves test options to main.
bool PdRunMode(int argc, char** argv, int* exitCode)
{
    if (argc < 2)
        return false;
    const char* mode = argv[1];
    const char* arg = argc > 2 ? argv[2] : nullptr;
    if (!strcmp(mode, "-dispatchsrv"))
        *exitCode = RunHelper(arg ? (uint32_t)strtoul(arg, nullptr, 10) : YX_PD_CONNECT_TIMEOUT_MS);
    else if (!strcmp(mode, "-pdexit"))
        *exitCode = (int)Hex(arg);
    else if (!strcmp(mode, "-pdopen"))
        *exitCode = HoldPipeOf(Hex(arg));
    else if (!strcmp(mode, "-pdgrandchild"))
    {
        wchar_t params[32];
        swprintf(params, 32, L"-pdopen %lX", GetCurrentProcessId());
        *exitCode = (int)PdExitCodeOf(PdStartSelf(params));
    }
    else if (!strcmp(mode, "-pdsquat"))
        *exitCode = SquatPipeOf(Hex(arg), argc > 3 ? argv[3] : "");
    else if (!strcmp(mode, "-pdrestricted"))
        *exitCode = RunRestricted(arg ? arg : "");
    else
        return false;
    return true;
}

int main(int argc, char** argv)
{
    // Has to come first: helper modes and tests alike create objects through g_module. The mode is
    // looked at before GoogleTest starts, so a child started with one runs no tests.
    YxModuleInit(&g_module, GetModuleHandleW(nullptr), true);
    int code = 0;
    if (!PdRunMode(argc, argv, &code))
    {
        testing::InitGoogleTest(&argc, argv);
        code = RUN_ALL_TESTS();
    }
    YxModuleInit(&g_module, nullptr, false);
    return code;
}
