/*
 * Tests a gate that counts active users and lets a thread wait until none are left, and a list
 * that holds references to its entries. The gate tests drive the count up and down and probe the
 * idle state with zero timeouts. Where blocking matters, a second thread tries to get in, and a
 * wait on its handle shows whether it is still held up. The list test uses entries on the stack
 * and inspects them after the list is gone.
 */
#include "YxGenI.h"

#include <gtest/gtest.h>

namespace {

// Shared by the test and its thread. It lives on the test's stack, so it has to outlast the
// thread.
struct LockThread
{
    YxCounterGate* gate;
    volatile LONG locked;
};

DWORD WINAPI LockProc(void* p)
{
    LockThread* t = static_cast<LockThread*>(p);
    t->gate->Lock();
    // Reached only once Lock has returned, so a value of 0 shows that the thread is still waiting.
    InterlockedExchange(&t->locked, 1);
    t->gate->Unlock();
    return 0;
}

}  // namespace

TEST(CounterGate, DecrementAtZeroStaysZeroAndIdle)
{
    YxCounterGate gate(true);
    EXPECT_EQ(0, gate.Decrement());
    EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), gate.WaitIdle(0));
}

TEST(CounterGate, WaitIdleTimesOutWhileUserActive)
{
    YxCounterGate gate(true);
    EXPECT_EQ(1, gate.Increment());
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), gate.WaitIdle(0));
    EXPECT_EQ(0, gate.Decrement());
    EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), gate.WaitIdle(0));
}

TEST(CounterGate, ChangeCodesSetDoubleAndQuery)
{
    YxCounterGate gate(true);
    // A plain number becomes the new count, and any count but zero ends the idle state. Doubling
    // then gives 10, and the query returns that without changing it.
    EXPECT_EQ(5, gate.Change(5));
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), gate.WaitIdle(0));  // event reset
    EXPECT_EQ(10, gate.Change(YX_GATE_DOUBLE));
    EXPECT_EQ(10, gate.Change(YX_GATE_QUERY));
    EXPECT_EQ(0, gate.Change(0));
    EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), gate.WaitIdle(0));
}

TEST(CounterGate, LockWaitsForBothUsersToLeave)
{
    YxCounterGate gate(true);
    gate.Increment();
    gate.Increment();
    LockThread t{&gate, 0};
    HANDLE h = CreateThread(nullptr, 0, &LockProc, &t, 0, nullptr);
    ASSERT_TRUE(h != nullptr);
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(h, 100));
    EXPECT_EQ(0, t.locked);
    gate.Decrement();
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(h, 100));
    EXPECT_EQ(0, t.locked);
    gate.Decrement();
    EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(h, 5000));
    EXPECT_EQ(1, t.locked);
    CloseHandle(h);
}

TEST(CounterGate, NullGateDoesNothing)
{
    // A gate built without an argument has nothing behind it: waits succeed at once and Increment
    // stays at 0.
    YxCounterGate gate;
    EXPECT_FALSE(gate.IsCreated());
    EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), gate.Lock());
    EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), gate.Unlock());
    EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), gate.WaitIdle(0));
    EXPECT_EQ(0, gate.Increment());
}

namespace {

// Counts references but never deletes itself, so it can live on the stack. The owner starts as a
// non-null marker, which makes a later null proof that SetOwner was called.
class TestEntry : public IYxMdsListEntry
{
public:
    IYxMds* owner = reinterpret_cast<IYxMds*>(1);
    LONG refs = 1;
    STDMETHODIMP QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    void STDMETHODCALLTYPE SetOwner(IYxMds* o) override { owner = o; }
};

class TestList : public YxMdsList
{
public:
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
};

}  // namespace

TEST(MdsList, EndDetachesAndReleasesEveryEntry)
{
    // Declared outside the list's scope so that they can still be read after its destructor has
    // run.
    TestEntry a, b;
    {
        TestList list;
        ASSERT_EQ(S_OK, list.AddEntry(&a));
        ASSERT_EQ(S_OK, list.AddEntry(&b));
        EXPECT_EQ(2, a.refs);
        IYxMdsListEntry* e = list.GetEntryAt(1);
        EXPECT_EQ(&b, e);
        // GetEntryAt hands out a reference of its own; without this release b would end at 2
        // instead of 1.
        e->Release();
        EXPECT_EQ(nullptr, list.GetEntryAt(2));
    }
    EXPECT_EQ(nullptr, a.owner);
    EXPECT_EQ(nullptr, b.owner);
    EXPECT_EQ(1, a.refs);
    EXPECT_EQ(1, b.refs);
}

namespace {

DWORD WINAPI QueryProc(void* p)
{
    static_cast<YxCounterGate*>(p)->Change(YX_GATE_QUERY);
    return 0;
}

}  // namespace

TEST(CounterGate, WaitIdleTimeoutKeepsTheHoldersLock)
{
    YxCounterGate gate(true);
    ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), gate.Lock());
    gate.Increment();
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), gate.WaitIdle(0));
    // Still the exclusive holder: another thread cannot get at the count.
    HANDLE th = ::CreateThread(nullptr, 0, QueryProc, &gate, 0, nullptr);
    ASSERT_NE(nullptr, th);
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), ::WaitForSingleObject(th, 300));
    // The count must drop and the lock must be given up before the other thread's query can
    // finish.
    gate.Decrement();
    gate.Unlock();
    EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), ::WaitForSingleObject(th, 10000));
    ::CloseHandle(th);
}
