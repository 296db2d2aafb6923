// The wipe-on-free hook patched into this process's real RtlFreeHeap. Every
// case uninstalls at its end, so the patch never outlives the case.
//
// A wipe is observed in the freed block itself, right after the free and
// before anything else can allocate: the heap keeps its own links in the
// first bytes of a free block (and a word at its end), so only the bytes from
// 32 on are looked at.
#include "YxGenI/HeapWipe.h"
#include "YxGenI/Thread.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <string.h>

#include <functional>
#include <vector>

namespace {

const size_t kBlock = 4096;
const size_t kSkip = 32;  // the heap may reuse these
const uint8_t kPattern = 0xA5;
const HRESULT kInvalidState = static_cast<HRESULT>(0x8007139F);
const HRESULT kNotSupported = static_cast<HRESULT>(0x80070032);

// Copies freed bytes; the heap may have given whole pages of free space back
// to the system, and a page it decommitted reads as zeros here (its content is
// gone either way).
void ReadFreed(uintptr_t address, uint8_t* out, size_t n)
{
    for (size_t done = 0; done < n;)
    {
        const volatile uint8_t* p = reinterpret_cast<const volatile uint8_t*>(address + done);
        MEMORY_BASIC_INFORMATION mbi;
        const bool readable = VirtualQuery(const_cast<const uint8_t*>(p), &mbi, sizeof(mbi)) &&
                              mbi.State == MEM_COMMIT && !(mbi.Protect & (PAGE_NOACCESS | PAGE_GUARD));
        const size_t page = 4096 - ((address + done) & 4095);
        const size_t chunk = page < n - done ? page : n - done;
        for (size_t i = 0; i < chunk; ++i)
            out[done + i] = readable ? p[i] : 0;
        done += chunk;
    }
}

// The bytes of a block from kSkip on, read through an address the compiler
// cannot tie to the free.
struct Snapshot
{
    uint8_t bytes[kBlock - kSkip];

    void Take(uintptr_t address) { ReadFreed(address + kSkip, bytes, sizeof(bytes)); }
    size_t Count(uint8_t value) const
    {
        size_t n = 0;
        for (uint8_t b : bytes)
            n += b == value;
        return n;
    }
    bool AllZero() const { return Count(0) == sizeof(bytes); }
    // The heap's end-of-block word aside, the pattern is all there.
    bool KeptPattern() const { return Count(kPattern) >= sizeof(bytes) - 16; }
};

// One way of giving a 4 KiB block back to the heap.
struct FreeRoute
{
    const char* name;
    void* (*alloc)(HGLOBAL* handle);  // the block's data address
    void (*free)(void* data, HGLOBAL handle);
};

const FreeRoute kRoutes[] = {
    {"HeapFree", [](HGLOBAL*) { return HeapAlloc(GetProcessHeap(), 0, kBlock); },
     [](void* p, HGLOBAL) { EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, p)); }},
    {"CRT free", [](HGLOBAL*) { return malloc(kBlock); }, [](void* p, HGLOBAL) { free(p); }},
    {"LocalFree", [](HGLOBAL*) { return static_cast<void*>(LocalAlloc(LMEM_FIXED, kBlock)); },
     [](void* p, HGLOBAL) { EXPECT_EQ(nullptr, LocalFree(p)); }},
    {"GlobalFree of a moveable block",
     [](HGLOBAL* h) {
         *h = GlobalAlloc(GMEM_MOVEABLE, kBlock);
         void* p = *h ? GlobalLock(*h) : nullptr;
         if (p)
             GlobalUnlock(*h);
         return p;
     },
     [](void*, HGLOBAL h) { EXPECT_EQ(nullptr, GlobalFree(h)); }},
};

// Allocates a block by the route, fills it, lets `before` act on it, frees it
// and snapshots what the heap kept.
Snapshot FreeFilledBlock(const FreeRoute& route, const std::function<void(void*)>& before)
{
    Snapshot snap;
    HGLOBAL handle = nullptr;
    void* data = route.alloc(&handle);
    EXPECT_NE(nullptr, data) << route.name;
    if (!data)
        return snap;
    memset(data, kPattern, kBlock);
    if (before)
        before(data);
    const uintptr_t address = reinterpret_cast<uintptr_t>(data);
    route.free(data, handle);
    snap.Take(address);
    return snap;
}

const uint8_t* FreeEntry()
{
    return reinterpret_cast<const uint8_t*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlFreeHeap"));
}

uint16_t EntryHead()
{
    uint16_t head;
    memcpy(&head, FreeEntry(), sizeof(head));
    return head;
}

// Writes the padding before RtlFreeHeap's entry (nothing ever runs it while
// the entry is not switched).
void WritePadding(const uint8_t bytes[5])
{
    uint8_t* pad = const_cast<uint8_t*>(FreeEntry()) - 5;
    DWORD old;
    ASSERT_TRUE(VirtualProtect(pad, 5, PAGE_EXECUTE_READWRITE, &old));
    memcpy(pad, bytes, 5);
    VirtualProtect(pad, 5, old, &old);
    FlushInstructionCache(GetCurrentProcess(), pad, 5);
}

class FnThread : public YxThr
{
public:
    explicit FnThread(std::function<void()> fn) : m_fn(std::move(fn)) {}
    ~FnThread() { Close(); }
    DWORD ThrFunc() override
    {
        m_fn();
        return 0;
    }

private:
    std::function<void()> m_fn;
};

class HeapWipeTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(S_OK, g_yxHeapWipe.Install()); }
    void TearDown() override { g_yxHeapWipe.Uninstall(); }
};

}  // namespace

TEST_F(HeapWipeTest, FreeRoutes_ZeroRegisteredBlocksAndLeaveOthers)
{
    // Another thread of the process (Wine has its own) may be handed the block
    // between the free and the snapshot and write into it; that reads as a
    // wrong result once in a long while, a wrong wipe reads so every time. A
    // case passes when one of three attempts shows the expected bytes.
    const int kAttempts = 3;
    for (const FreeRoute& route : kRoutes)
    {
        for (bool registered : {false, true})
        {
            SCOPED_TRACE(testing::Message() << route.name << (registered ? ", registered" : ", not registered"));
            size_t patternLeft = 0;
            bool expected = false;
            for (int attempt = 0; attempt < kAttempts && !expected; ++attempt)
            {
                Snapshot snap = FreeFilledBlock(route, [&](void* data) {
                    if (registered)
                    {
                        EXPECT_EQ(S_OK, g_yxHeapWipe.RegisterBlock(data));
                    }
                });
                patternLeft = snap.Count(kPattern);
                expected = registered ? snap.AllZero() : snap.KeptPattern();
            }
            if (registered)
            {
                EXPECT_TRUE(expected) << patternLeft << " pattern bytes left";
            }
            else
            {
                EXPECT_TRUE(expected) << "control: " << patternLeft << " pattern bytes kept";
            }
        }
    }
}

TEST_F(HeapWipeTest, WipeAll_ZeroesOnlyTheFreesOfTheThreadInScope)
{
    HANDLE inScope = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE othersDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(inScope && othersDone);

    Snapshot wiping[4], other[4];
    {
        // The wiping thread's scope stays open while the other thread frees.
        FnThread wiper([&] {
            EXPECT_EQ(S_OK, g_yxHeapWipe.SetThreadWipeAll(true));
            SetEvent(inScope);
            WaitForSingleObject(othersDone, INFINITE);
            for (size_t i = 0; i < 4; ++i)
                wiping[i] = FreeFilledBlock(kRoutes[i], nullptr);
            EXPECT_EQ(S_OK, g_yxHeapWipe.SetThreadWipeAll(false));
        });
        FnThread plain([&] {
            WaitForSingleObject(inScope, INFINITE);
            for (size_t i = 0; i < 4; ++i)
                other[i] = FreeFilledBlock(kRoutes[i], nullptr);
            SetEvent(othersDone);
        });
        ASSERT_EQ(S_OK, wiper.Start());
        ASSERT_EQ(S_OK, plain.Start());
    }
    for (size_t i = 0; i < 4; ++i)
    {
        SCOPED_TRACE(kRoutes[i].name);
        EXPECT_TRUE(wiping[i].AllZero()) << wiping[i].Count(kPattern) << " pattern bytes left";
        EXPECT_TRUE(other[i].KeptPattern()) << other[i].Count(kPattern) << " pattern bytes kept";
    }
    CloseHandle(inScope);
    CloseHandle(othersDone);
}

TEST_F(HeapWipeTest, WipeAll_ScopesNestAndAnUnmatchedEndTurnsNothingOn)
{
    const FreeRoute& route = kRoutes[0];
    struct Step
    {
        bool on;
        HRESULT hr;
        bool wipes;  // after the step
    };
    // An "off" without a scope must not take the count below zero, where it
    // would read as "wipe everything".
    const Step steps[] = {{false, S_FALSE, false}, {true, S_OK, true},   {true, S_OK, true},
                          {false, S_OK, true},     {false, S_OK, false}, {false, S_FALSE, false}};
    for (const Step& step : steps)
    {
        EXPECT_EQ(step.hr, g_yxHeapWipe.SetThreadWipeAll(step.on));
        Snapshot snap = FreeFilledBlock(route, nullptr);
        EXPECT_EQ(step.wipes, snap.AllZero()) << (step.on ? "on" : "off");
    }
}

TEST_F(HeapWipeTest, RegisterBlock_TwiceIsSFalseAndListedAgainAfterItsFree)
{
    void* p = HeapAlloc(GetProcessHeap(), 0, 64);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(S_OK, g_yxHeapWipe.RegisterBlock(p));
    EXPECT_EQ(S_FALSE, g_yxHeapWipe.RegisterBlock(p));
    EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, p));
    // The free took it off the list: the address is new again.
    EXPECT_EQ(S_OK, g_yxHeapWipe.RegisterBlock(p));
    EXPECT_EQ(E_INVALIDARG, g_yxHeapWipe.RegisterBlock(nullptr));
}

TEST_F(HeapWipeTest, RegisterBlock_ManyBlocksInAnyOrderAreEachWipedOnce)
{
    // Enough to grow the list several times; registered in an order that is
    // not the address order.
    const size_t n = 5000;
    std::vector<uint8_t*> blocks(n);
    for (auto& b : blocks)
    {
        b = static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), 0, 256));
        ASSERT_NE(nullptr, b);
        memset(b, kPattern, 256);
    }
    for (size_t i = 0; i < n; ++i)
        ASSERT_EQ(S_OK, g_yxHeapWipe.RegisterBlock(blocks[(i * 7919) % n]));
    for (size_t i = 0; i < n; i += 97)
        EXPECT_EQ(S_FALSE, g_yxHeapWipe.RegisterBlock(blocks[i]));
    size_t kept = 0;
    for (uint8_t* b : blocks)
    {
        const uintptr_t address = reinterpret_cast<uintptr_t>(b);
        HeapFree(GetProcessHeap(), 0, b);
        uint8_t middle[256 - 2 * kSkip];
        ReadFreed(address + kSkip, middle, sizeof(middle));
        for (uint8_t m : middle)
            kept += m == kPattern;
    }
    EXPECT_EQ(0u, kept);
    // All were taken off the list by their frees.
    for (size_t i = 0; i < n; i += 97)
        EXPECT_EQ(S_OK, g_yxHeapWipe.RegisterBlock(blocks[i]));
}

TEST_F(HeapWipeTest, OtherFreeFlags_AreNotWipedButTakeTheBlockOffTheList)
{
    // HEAP_GENERATE_EXCEPTIONS is neither 0 nor HEAP_NO_SERIALIZE.
    const FreeRoute route = {
        "HeapFree with flags 4", [](HGLOBAL*) { return HeapAlloc(GetProcessHeap(), 0, kBlock); },
        [](void* p, HGLOBAL) { EXPECT_TRUE(HeapFree(GetProcessHeap(), HEAP_GENERATE_EXCEPTIONS, p)); }};
    void* freed = nullptr;
    Snapshot snap = FreeFilledBlock(route, [&](void* data) {
        freed = data;
        EXPECT_EQ(S_OK, g_yxHeapWipe.RegisterBlock(data));
    });
    EXPECT_TRUE(snap.KeptPattern()) << snap.Count(kPattern) << " pattern bytes kept";
    EXPECT_EQ(S_OK, g_yxHeapWipe.RegisterBlock(freed));
}

TEST_F(HeapWipeTest, StackAddress_FreeFailsAndNothingIsZeroed)
{
    // The heap's size of a stack address is (SIZE_T)-1: taken as a length it
    // would zero the whole address space.
    uint8_t onStack[64];
    memset(onStack, kPattern, sizeof(onStack));
    ASSERT_EQ(S_OK, g_yxHeapWipe.SetThreadWipeAll(true));
    EXPECT_EQ(S_OK, g_yxHeapWipe.RegisterBlock(onStack));
    SetLastError(0);
    const BOOL freed = HeapFree(GetProcessHeap(), 0, onStack);
    const DWORD error = GetLastError();
    EXPECT_EQ(S_OK, g_yxHeapWipe.SetThreadWipeAll(false));
    EXPECT_EQ(FALSE, freed);  // all of it, not only the low byte
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), error);
    for (uint8_t b : onStack)
        ASSERT_EQ(kPattern, b);
}

TEST_F(HeapWipeTest, HookedFree_KeepsTheCallersLastError)
{
    // Cleanup code frees between a failed call and its GetLastError.
    ASSERT_EQ(S_OK, g_yxHeapWipe.SetThreadWipeAll(true));
    void* p = malloc(64);
    void* q = malloc(64);
    ASSERT_TRUE(p && q);
    EXPECT_EQ(S_OK, g_yxHeapWipe.RegisterBlock(q));
    SetLastError(ERROR_FILE_NOT_FOUND);
    free(p);
    free(q);
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
    EXPECT_EQ(S_OK, g_yxHeapWipe.SetThreadWipeAll(false));
}

TEST_F(HeapWipeTest, LockOrder_RegisteringWhileAnotherThreadLocalFrees_Finishes)
{
    // LocalFree holds the heap's lock while the hook takes the list's; a list
    // that called the heap under its own lock deadlocked here within 200 ms.
    volatile LONG stop = 0;
    LONG localFrees = 0, rounds = 0;
    {
        FnThread registrar([&] {
            std::vector<void*> blocks(4000);
            while (!stop)
            {
                for (auto& b : blocks)
                {
                    b = HeapAlloc(GetProcessHeap(), 0, 32);
                    EXPECT_EQ(S_OK, g_yxHeapWipe.RegisterBlock(b));
                }
                for (void* b : blocks)
                    HeapFree(GetProcessHeap(), 0, b);
                ++rounds;
            }
        });
        FnThread freer([&] {
            while (!stop)
            {
                HLOCAL h = LocalAlloc(LMEM_FIXED, 48);
                LocalFree(h);
                ++localFrees;
            }
        });
        ASSERT_EQ(S_OK, registrar.Start());
        ASSERT_EQ(S_OK, freer.Start());
        Sleep(1500);
        stop = 1;
        // A deadlock leaves both threads stuck: end the process rather than hang.
        HANDLE both[] = {registrar.Get(), freer.Get()};
        if (WaitForMultipleObjects(2, both, TRUE, 30000) != WAIT_OBJECT_0)
        {
            // Without a heap call: the heap's lock is one of the two held.
            static const char kMsg[] = "the registering and the freeing thread deadlocked\n";
            DWORD written;
            WriteFile(GetStdHandle(STD_ERROR_HANDLE), kMsg, sizeof(kMsg) - 1, &written, nullptr);
            TerminateProcess(GetCurrentProcess(), 3);
        }
    }
    EXPECT_GT(rounds, 0);
    EXPECT_GT(localFrees, 0);
}

TEST(HeapWipe, NotInstalled_RefusesRegisterAndWipeAll)
{
    g_yxHeapWipe.Uninstall();  // harmless when not installed
    g_yxHeapWipe.Uninstall();
    EXPECT_FALSE(g_yxHeapWipe.IsInstalled());
    int x = 0;
    EXPECT_EQ(kInvalidState, g_yxHeapWipe.RegisterBlock(&x));
    EXPECT_EQ(kInvalidState, g_yxHeapWipe.SetThreadWipeAll(true));
    EXPECT_EQ(kInvalidState, g_yxHeapWipe.SetThreadWipeAll(false));
    EXPECT_EQ(0xFF8B, EntryHead()) << "the entry is RtlFreeHeap's own";
}

TEST(HeapWipe, Uninstall_RestoresTheEntryAndInstallWorksAgain)
{
    const uint8_t* entry = FreeEntry();
    ASSERT_EQ(0xFF8B, EntryHead());
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        ASSERT_EQ(S_OK, g_yxHeapWipe.Install());
        EXPECT_EQ(S_FALSE, g_yxHeapWipe.Install());
        EXPECT_EQ(0xF9EB, EntryHead()) << "switched to the padding";
        EXPECT_EQ(0xE9, entry[-5]) << "a jump in the padding";
        Snapshot snap = FreeFilledBlock(kRoutes[0], [](void* data) { g_yxHeapWipe.RegisterBlock(data); });
        EXPECT_TRUE(snap.AllZero());

        g_yxHeapWipe.Uninstall();
        EXPECT_EQ(0xFF8B, EntryHead());
        EXPECT_EQ(0xE9, entry[-5]) << "the jump stays for threads still on their way";
        EXPECT_EQ(0, memcmp(entry + 2, "\x55\x8B\xEC", 3));
        snap = FreeFilledBlock(kRoutes[0], nullptr);
        EXPECT_TRUE(snap.KeptPattern());
    }
}

TEST(HeapWipe, Install_LeavesAnEntryOfAnotherFormAlone)
{
    ASSERT_FALSE(g_yxHeapWipe.IsInstalled());
    const uint8_t* entry = FreeEntry();
    uint8_t saved[5];
    memcpy(saved, entry - 5, 5);
    // A foreign jump in the padding, and padding that is not CC at all.
    const uint8_t foreignJump[5] = {0xE9, 0x10, 0x20, 0x30, 0x40};
    const uint8_t nops[5] = {0x90, 0x90, 0x90, 0x90, 0x90};
    for (const uint8_t* padding : {foreignJump, nops})
    {
        WritePadding(padding);
        EXPECT_EQ(kNotSupported, g_yxHeapWipe.Install());
        EXPECT_EQ(0, memcmp(entry - 5, padding, 5)) << "the padding was not touched";
        EXPECT_EQ(0xFF8B, EntryHead());
        EXPECT_FALSE(g_yxHeapWipe.IsInstalled());
        int x = 0;
        EXPECT_EQ(kInvalidState, g_yxHeapWipe.RegisterBlock(&x));
        EXPECT_EQ(kInvalidState, g_yxHeapWipe.SetThreadWipeAll(true));
    }
    WritePadding(saved);
}
