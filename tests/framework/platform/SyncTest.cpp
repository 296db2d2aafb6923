#include "YxGenI/Sync.h"

#include "PlatformTestUtil.h"

#include <gtest/gtest.h>

namespace {

// Holds a section on another thread until told to let go.
class Holder : public YxThr
{
public:
    explicit Holder(YxCritSec& cs)
        : m_cs(cs), m_held(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          m_release(::CreateEventW(nullptr, TRUE, FALSE, nullptr))
    {}
    ~Holder()
    {
        ::SetEvent(m_release);
        Close();
    }
    DWORD ThrFunc() override
    {
        m_cs.Enter();
        YxCritSecLock lock(m_cs);
        ::SetEvent(m_held);
        ::WaitForSingleObject(m_release, INFINITE);
        return 0;
    }
    void StartHolding()
    {
        ASSERT_EQ(S_OK, Start());
        ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(m_held, 10000));
    }
    void Release()
    {
        ::SetEvent(m_release);
        Close();
    }

private:
    YxCritSec& m_cs;
    YxHndT m_held;
    YxHndT m_release;
};

double Milliseconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to)
{
    LARGE_INTEGER f;
    ::QueryPerformanceFrequency(&f);
    return (to.QuadPart - from.QuadPart) * 1000.0 / f.QuadPart;
}

TEST(YxCritSec, EnterWithoutTime_TriesOnceAndNeverSleeps)
{
    YxCritSec cs;
    Holder holder(cs);
    holder.StartHolding();
    // A sleep of 25 ms per call would make twenty calls last half a second;
    // twenty single tries stay far below that even on a busy machine.
    LARGE_INTEGER from, to;
    ::QueryPerformanceCounter(&from);
    for (int i = 0; i < 20; ++i)
        EXPECT_FALSE(cs.Enter(0));
    ::QueryPerformanceCounter(&to);
    EXPECT_LT(Milliseconds(from, to), 250.0);
}

TEST(YxCritSec, EnterWithTime_TriesAgainAfterEachStep)
{
    YxCritSec cs;
    Holder holder(cs);
    holder.StartHolding();
    LARGE_INTEGER from, to;
    ::QueryPerformanceCounter(&from);
    EXPECT_FALSE(cs.Enter(25));
    ::QueryPerformanceCounter(&to);
    // Two tries 25 ms apart (the timer may round a little).
    EXPECT_GE(Milliseconds(from, to), 20.0);

    ::QueryPerformanceCounter(&from);
    EXPECT_FALSE(cs.Enter(60));  // 60, 35, 10 left: four tries, three sleeps
    ::QueryPerformanceCounter(&to);
    EXPECT_GE(Milliseconds(from, to), 70.0);
}

TEST(YxCritSec, EnterWithTime_GetsSectionLeftWhileWaiting)
{
    YxCritSec cs;
    Holder holder(cs);
    holder.StartHolding();
    struct Releaser : YxThr
    {
        Holder* holder;
        DWORD ThrFunc() override
        {
            ::Sleep(60);
            holder->Release();
            return 0;
        }
        ~Releaser() { Close(); }
    } releaser;
    releaser.holder = &holder;
    ASSERT_EQ(S_OK, releaser.Start());
    EXPECT_TRUE(cs.Enter(10000));
    EXPECT_EQ(S_OK, cs.Leave());
}

TEST(YxCritSec, Lock_LeavesTheSectionAtScopeEnd)
{
    YxCritSec cs;
    {
        ASSERT_TRUE(cs.Enter());
        YxCritSecLock lock(cs);
    }
    // Left: another thread gets it at once.
    struct Taker : YxThr
    {
        YxCritSec* cs;
        DWORD ThrFunc() override
        {
            if (!cs->Enter(0))
                return 1;
            cs->Leave();
            return 0;
        }
        ~Taker() { Close(); }
    } taker;
    taker.cs = &cs;
    ASSERT_EQ(S_OK, taker.Start());
    taker.Wait(INFINITE);
    EXPECT_EQ(0u, taker.GetExitCode());
}

TEST(YxMutex, WithoutHandle_WaitPassesAtOnce)
{
    YxMutex m;
    EXPECT_TRUE(m.Wait(INFINITE));
    EXPECT_EQ(S_FALSE, m.Release());
}

TEST(YxMutex, OpenOfMissingName_GivesTheSystemError)
{
    YxMutex m;
    std::wstring name = L"yxpt-missing-" + std::to_wstring(::GetCurrentProcessId());
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), m.Open(name.c_str()));
    EXPECT_EQ(nullptr, m.Get());
    EXPECT_TRUE(m.Wait(0));
}

TEST(YxMutex, CreateOfExistingName_OpensTheSameMutex)
{
    std::wstring name = L"yxpt-same-" + std::to_wstring(::GetCurrentProcessId());
    YxMutex first, second;
    ASSERT_EQ(S_OK, first.Create(name.c_str()));
    ASSERT_EQ(S_OK, second.Create(name.c_str()));
    ASSERT_TRUE(first.Wait(0));
    // Owned by this thread: a second handle of the same mutex passes too
    // (recursion), another process would wait.
    EXPECT_TRUE(second.Wait(0));
    EXPECT_EQ(S_OK, second.Release());
    EXPECT_EQ(S_OK, first.Release());
    // Once more released than taken: the system refuses.
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_NOT_OWNER), first.Release());
}

TEST(YxMutex, AcrossProcesses_WaitsForTheOtherAndGetsItBack)
{
    std::wstring name = L"yxpt-mutex-" + std::to_wstring(::GetCurrentProcessId());
    YxHndT taken(::CreateEventW(nullptr, TRUE, FALSE, (name + L"-taken").c_str()));
    YxHndT done(::CreateEventW(nullptr, TRUE, FALSE, (name + L"-done").c_str()));
    YxMutex m;
    ASSERT_EQ(S_OK, m.Create(name.c_str()));
    ASSERT_TRUE(m.Wait(0));

    // Held here: the child's timed wait gives up.
    EXPECT_EQ(0, yxpt::RunChild(L"mutex-try " + name + L" 100"));

    // The child opens the same mutex, gets it once it is released here, and
    // gives it back while it still runs: the wait here succeeds only if the
    // child's release works.
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    std::wstring commandLine = yxpt::Quote(yxpt::ExePath()) + L" " + yxpt::ChildParams(L"mutex-take " + name);
    ASSERT_TRUE(::CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    YxThrHnd child(pi.hProcess);
    ::CloseHandle(pi.hThread);
    EXPECT_EQ(S_OK, m.Release());
    ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(taken, 10000));
    EXPECT_TRUE(m.Wait(10000));
    ::SetEvent(done);
    ASSERT_TRUE(child.Wait(10000));
    EXPECT_EQ(0u, child.GetProcessExitCode());
    EXPECT_EQ(S_OK, m.Release());
}

}  // namespace
