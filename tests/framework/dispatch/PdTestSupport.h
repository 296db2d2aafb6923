// What the process-dispatch tests share: the test program's root class (served
// under the API's class id by this program's DllGetClassObject, also when the
// program runs as its own helper), script objects counted on the heap, a
// connection over a stream of the test's choosing, a named pipe pair inside
// the process, and the program's own start as a child.
#pragma once

#include "YxGenI.h"
#include "YxGenI/ProcessDispatch.h"

#include <cstring>
#include <string>
#include <vector>

// --- the root ---------------------------------------------------------------------------

// Members:
//   Add(a, b) -> a + b; Echo(v) -> v; Twice(x in/out) x *= 2; Same(a, b) -> a == b;
//   Keep(o), Kept() -> o, Drop(); Bounce(cb, n) -> 100 n + cb.Step(root, n, fresh shape);
//   MakeShape() -> {A, B, Run}; MakeBag() -> bag {N, S, Sub {X}}; Fail() -> E_ACCESSDENIED;
//   Len(d: bytes) -> byte count; Depth(cb, n) -> cb.Down(root, n)
class PdTestRoot : public ObjImplBase, public CYxDispImpl
{
    YX_DECLARE_CLASS(PdTestRoot)
    YX_DISP_CLASS(PdTestRoot)

public:
    using YxItfs = YxItfList<IYxDisp>;

    HRESULT _DispFunc_Add(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*);
    HRESULT _DispFunc_Echo(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*);
    HRESULT _DispFunc_Twice(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*);
    HRESULT _DispFunc_Same(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*);
    HRESULT _DispFunc_Keep(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*);
    HRESULT _DispFunc_Kept(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*);
    HRESULT _DispFunc_Drop(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*);
    HRESULT _DispFunc_Bounce(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*);
    HRESULT _DispFunc_MakeShape(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*);
    HRESULT _DispFunc_MakeBag(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*);
    HRESULT _DispFunc_Fail(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*);
    HRESULT _DispFunc_Len(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*);
    HRESULT _DispFunc_Depth(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*);

    PdTestRoot() { InterlockedIncrement(&s_instances); }
    ~PdTestRoot() override { InterlockedDecrement(&s_instances); }
    static volatile LONG s_instances;

private:
    YxP<IYxDisp> m_kept;
};

// The program's module record (its class table holds the root class only).
YX_MODULE* PdTestModule();
// Runs the program's other modes; false when argv asks for none (the tests run).
bool PdRunMode(int argc, char** argv, int* exitCode);

// --- objects ----------------------------------------------------------------------------

// A script object on the heap: counted, answers IUnknown and IYxDisp.
template <class T>
class PdCounted : public T
{
public:
    template <class... A>
    explicit PdCounted(A&&... args) : T(static_cast<A&&>(args)...)
    {}
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override
    {
        if (riid == IID_IUnknown || riid == __uuidof(IYxDisp))
        {
            *out = static_cast<IYxDisp*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return (ULONG)InterlockedIncrement(&m_refs); }
    STDMETHODIMP_(ULONG) Release() override
    {
        LONG n = InterlockedDecrement(&m_refs);
        if (!n)
            delete this;
        return (ULONG)n;
    }
    LONG Refs() const { return m_refs; }

private:
    volatile LONG m_refs = 1;
};

// A, B (one unnamed parameter each: a number, an object) and Run (two parameters).
class PdShape : public CYxDispImpl
{
    YX_DISP_CLASS(PdShape)

public:
    PdShape();
    virtual ~PdShape() {}
    HRESULT _DispFunc_A(uint32_t, YX_VAL* v, YX_VALOP op, YX_STGCOPY_CTX* ctx);
    HRESULT _DispFunc_B(uint32_t, YX_VAL* v, YX_VALOP op, YX_STGCOPY_CTX* ctx);
    HRESULT _DispFunc_Run(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*);

    YX_VAL a;
    YX_VAL b;
};

// The client side of the callback tests: Step(peer, n, fresh) -> 10 n +
// fresh's member count + (n > 1 ? peer.Bounce(self, n - 1) : 0); Down(peer, n)
// -> n ? peer.Depth(self, n - 1) : 0.
class PdStepper : public CYxDispImpl
{
    YX_DISP_CLASS(PdStepper)

public:
    virtual ~PdStepper() {}
    HRESULT _DispFunc_Step(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*);
    HRESULT _DispFunc_Down(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*);
};

// A counted object with no members (a thing to pass around).
class PdThing : public CYxDispImpl
{
    YX_DISP_CLASS(PdThing)

public:
    virtual ~PdThing() {}
};

template <class T>
YxP<IYxDisp> PdNew()
{
    YxP<IYxDisp> p;
    p.Attach(static_cast<IYxDisp*>(new PdCounted<T>()));
    return p;
}

// Invokes by name with the values given (result slots first, as the member has them).
HRESULT PdInvoke(IYxDisp* obj, const char* member, std::vector<YX_VAL*> values, YX_VALOP op = YX_OBJOP_GET);
// The names of an object's members in id order.
std::vector<std::string> PdMemberNames(IYxDisp* obj);

// --- streams and connections ----------------------------------------------------------------

std::string PdHex(const std::vector<BYTE>& bytes);

// Reads from `in`, appends writes to `out`; a read past the input is short.
class PdMemDuplex : public IYxSeqStm
{
public:
    std::vector<BYTE> in;
    size_t pos = 0;
    std::vector<BYTE> out;

    STDMETHODIMP QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP Read(void* buffer, ULONG count, ULONG* done) override
    {
        size_t n = in.size() - pos < count ? in.size() - pos : count;
        if (n)
            memcpy(buffer, in.data() + pos, n);
        pos += n;
        if (done)
            *done = (ULONG)n;
        return n == count ? S_OK : S_FALSE;
    }
    STDMETHODIMP Write(const void* buffer, ULONG count, ULONG* done) override
    {
        const BYTE* b = static_cast<const BYTE*>(buffer);
        out.insert(out.end(), b, b + count);
        if (done)
            *done = count;
        return S_OK;
    }
    STDMETHODIMP SetSize(ULONGLONG) override { return E_NOTIMPL; }
    STDMETHODIMP_(ULONGLONG) GetSize() override { return YX_STM_SIZE_UNKNOWN; }
    STDMETHODIMP Rewind() override { return E_NOTIMPL; }
    STDMETHODIMP Clone(IYxStmAttached**) override { return E_NOTIMPL; }
    STDMETHODIMP Commit(DWORD) override { return S_FALSE; }
};

// A connection over a stream the test hands it, uncounted; the root comes
// from this program's module.
class PdTestConn : public YxProcessDispatchConn
{
public:
    PdTestConn() {}
    explicit PdTestConn(IYxSeqStm* stm) : stream(stm, true) {}
    ~PdTestConn() override { Clear(); }

    HMODULE GetModule() override { return GetModuleHandleW(nullptr); }
    HRESULT EnsureConnected() override
    {
        ++ensures;
        return S_OK;
    }
    HRESULT GetStream(IYxSeqStm** out) override
    {
        *out = YxAddRef(stream.Get());
        return *out ? S_OK : YX_E_INVALID_STATE;
    }
    void OnBroken() override { ++broken; }
    ULONG ConnAddRef() override { return (ULONG)InterlockedIncrement(&refs); }
    ULONG ConnRelease() override { return (ULONG)InterlockedDecrement(&refs); }

    // Serves until END (S_OK) or a failure.
    HRESULT ServeLoop();

    YxP<IYxSeqStm> stream;
    int codes[256] = {0};  // requests the serve loop read, by code
    int ensures = 0;
    int broken = 0;
    volatile LONG refs = 0;
};

// Both ends of a named pipe inside this process, each in a pipe stream.
struct PdPipePair
{
    YxP<IYxSeqStm> server;  // the end that created the pipe
    YxP<IYxSeqStm> client;
    HANDLE serverHandle = INVALID_HANDLE_VALUE;  // the streams' own
    HANDLE clientHandle = INVALID_HANDLE_VALUE;
};
void PdMakePipePair(PdPipePair* pair);

// Two connections over one pipe: `far` serves on a thread of its own until
// the pair is closed; the test calls through `near`.
class PdConnPair
{
public:
    PdConnPair();
    ~PdConnPair();
    // Ends the far side (END) and waits for it; its loop's result.
    HRESULT Stop();
    // The far side's root as a proxy of `near`.
    YxP<IYxDisp> Root();

    PdPipePair pipe;
    PdTestConn nearConn;
    PdTestConn farConn;
    HRESULT farResult = E_PENDING;

private:
    static DWORD WINAPI FarThread(void* self);
    HANDLE m_thread = nullptr;
};

// --- this program as a child -------------------------------------------------------------------

std::wstring PdSelfPath();
// CreateProcessW of this program with the parameters; the process handle (and
// the main thread's, when asked for: a suspended start is resumed through it).
HANDLE PdStartSelf(const std::wstring& parameters, DWORD flags = 0, HANDLE token = nullptr, HANDLE* thread = nullptr);
// Waits (up to a minute) and returns the exit code, closing the handle.
DWORD PdExitCodeOf(HANDLE process);
// As the client does: the pipe for the child, and a wait until it opened it.
HRESULT PdRawConnect(HANDLE child, YxP<IYxSeqStm>* stream, HANDLE* pipe);
