/*
 * Checks a queue that carries messages from posting threads to a draining one: posting order,
 * results, waiting, wake-ups, stopping and destruction. A message made by NewMsg goes in through
 * PostMsg, which wakes the drainer through Signal; a drain call then runs it between the
 * OnMsgBegin and OnMsgEnd hooks, and Wait hands its result to the sender. Most tests drain on
 * their own thread to control each step, while the last one uses a DrainThread. A Journal records
 * what ran and where, and counts destroyed messages. It is declared first in a test because
 * messages point to it without owning it.
 */
#include "YxGenI/ThrAsync.h"
#include "YxGenI/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A queue whose wake-up is counted and, once a thread id is set, posted to
// that thread as WM_NULL, the way the owners do it. Its hooks record the
// contexts they get.
class TestQueue : public YxThrAsyncBaseImpl
{
public:
    STDMETHODIMP QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        return E_NOTIMPL;
    }
    // The counts mean nothing: the test owns the queue, on the stack or through a unique_ptr, and
    // no Release may delete it.
    STDMETHODIMP_(ULONG) AddRef() override { return 0; }
    STDMETHODIMP_(ULONG) Release() override { return 0; }

    // Called once per accepted post. The scripted signalResult counts only while threadId is 0;
    // after that the outcome of the real post to the thread is returned.
    HRESULT Signal() override
    {
        ++signals;
        if (blockSignal)
        {
            // Holds the queue lock (Signal runs under it) until released.
            ::SetEvent(signalEntered);
            ::WaitForSingleObject(signalRelease, INFINITE);
        }
        if (threadId)
            return YxPostThreadNull(threadId);
        return signalResult;
    }
    // Asked when a drain finds the queue lock busy; false makes the drain give up instead of
    // trying on.
    bool CanWait(void* context) override
    {
        canWaitContexts.push_back(context);
        return canWait;
    }
    void OnMsgBegin(void* context) override { begins.push_back(context); }
    void OnMsgEnd(void* context) override { ends.push_back(context); }

    std::atomic<int> signals{0};
    std::atomic<DWORD> threadId{0};
    HRESULT signalResult = S_OK;
    bool canWait = true;
    // A plain bool, so it may change only while no other thread posts: the test sets it before it
    // starts the poster and clears it after the join.
    bool blockSignal = false;
    // Both events are manual-reset, so one that is set before the other side starts to wait is not
    // missed.
    YxHndT signalEntered{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    YxHndT signalRelease{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    // These three have no lock. The tests read them only on the thread that did the draining.
    std::vector<void*> canWaitContexts;
    std::vector<void*> begins;
    std::vector<void*> ends;
};

// What the messages of a test did, in the order they did it.
struct Journal
{
    std::mutex lock;
    // Filled together with threads under the lock, so the same index in both belongs to the same
    // run.
    std::vector<int> ran;
    std::vector<DWORD> threads;
    std::atomic<int> destroyed{0};

    void Add(int id)
    {
        std::lock_guard<std::mutex> g(lock);
        ran.push_back(id);
        threads.push_back(::GetCurrentThreadId());
    }
    // Returns a copy, so that the caller compares without holding the lock and while messages may
    // still be running.
    std::vector<int> Ran()
    {
        std::lock_guard<std::mutex> g(lock);
        return ran;
    }
};

class RecMsg : public YxThrAsyncMsgDataBase
{
public:
    RecMsg(Journal* journal, int id, HRESULT result, std::function<void()> body = nullptr)
        : m_journal(journal), m_id(id), m_result(result), m_body(std::move(body))
    {}
    // The count shows when the last reference to a message went, which is how the tests observe
    // who still holds one.
    ~RecMsg() override { ++m_journal->destroyed; }

    // The id is recorded before the body runs, so a body that posts or waits finds its own message
    // already in the journal.
    HRESULT STDMETHODCALLTYPE Run() override
    {
        m_journal->Add(m_id);
        if (m_body)
            m_body();
        return m_result;
    }

private:
    Journal* m_journal;
    int m_id;
    HRESULT m_result;
    std::function<void()> m_body;
};

YxP<IYxThrAsyncMsgData> NewMsg(Journal* journal, int id, HRESULT result = S_OK, std::function<void()> body = nullptr)
{
    YxP<IYxThrAsyncMsgData> p;
    // Attach takes over the reference the new object starts with. Assigning the pointer would add
    // a second one, and the destroyed counts of the tests would not come out.
    p.Attach(YxHeapNew<RecMsg>(journal, id, result, std::move(body)));
    return p;
}

// A drain thread as the hook and clipboard threads run it: one ProcessOne per
// thread message, from its message loop, until told to stop; then the stop
// drain.
class DrainThread : public YxThr, public YxMsgLoop
{
public:
    explicit DrainThread(TestQueue* queue) : m_queue(queue), m_ready(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    // The thread uses the queue and the members of this object, so it has to be stopped before
    // they go, also when a test leaves early.
    ~DrainThread() { Stop(); }

    // The order matters. A thread message can only be posted once the target has a message queue,
    // so the thread id is given to the test queue after m_ready is set. Until then Signal wakes
    // nobody.
    void StartAndWait()
    {
        DWORD tid = 0;
        ASSERT_EQ(S_OK, Start(false, THREAD_PRIORITY_NORMAL, &tid));
        ::WaitForSingleObject(m_ready, INFINITE);
        m_tid = tid;
        m_queue->threadId = tid;
    }
    void Stop()
    {
        if (!m_tid)
            return;
        // Set before the wake-up, so that the loop sees it when the WM_NULL arrives; the other way
        // round it could go back to waiting with nothing left to wake it.
        m_stop = true;
        YxPostThreadNull(m_tid);
        Close();
        // Makes a second Stop return at once, as when the destructor follows an explicit call.
        m_tid = 0;
    }

    DWORD ThrFunc() override
    {
        // The peek below removes nothing; it makes Windows create this thread's message queue
        // before m_ready announces it.
        MSG m;
        ::PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
        ::SetEvent(m_ready);
        Run();
        // Takes what is still queued when the loop ends, for example messages whose wake-ups had
        // not been handled.
        m_queue->ProcessAllForStop();
        return 0;
    }
    bool CanContinue(bool quit, bool) override { return !quit && !m_stop; }
    bool OnMsg(MSG* msg) override
    {
        // Messages posted to a thread have no window. The WM_NULL from Stop arrives here too and
        // may find the queue empty, which ProcessOne answers with S_FALSE.
        if (msg->hwnd == nullptr)
            m_queue->ProcessOne(this);
        return true;
    }

private:
    TestQueue* m_queue;
    YxHndT m_ready;
    DWORD m_tid = 0;
    std::atomic<bool> m_stop{false};
};

TEST(ThrAsyncQueue, PostMsg_NullIsRefusedAndQueuesNothing)
{
    TestQueue q;
    EXPECT_EQ(E_INVALIDARG, q.PostMsg(nullptr));
    EXPECT_TRUE(q.IsQueueEmpty());
    EXPECT_EQ(0, q.signals.load());
}

TEST(ThrAsyncQueue, ProcessOne_OnEmptyQueueRunsNothingAndCallsNoHooks)
{
    TestQueue q;
    int ctx = 0;
    EXPECT_EQ(S_FALSE, q.ProcessOne(&ctx));
    EXPECT_EQ(S_FALSE, q.ProcessAll());
    EXPECT_TRUE(q.begins.empty());
    EXPECT_TRUE(q.ends.empty());
}

TEST(ThrAsyncQueue, Messages_RunInPostingOrderWithTheirResults)
{
    Journal j;
    {
        TestQueue q;
        int ctx = 0;
        // The third value is a success code other than S_OK, to show that results are passed on
        // unchanged and not reduced to success or failure.
        const HRESULT results[] = {S_OK, E_ACCESSDENIED, (HRESULT)0x00012345};
        // Keeps a second reference to each message, so its result can be read after the run and
        // the destroyed count stays 0 until this scope ends.
        std::vector<YxP<IYxThrAsyncMsgData>> msgs;
        for (int i = 0; i < 3; ++i)
        {
            msgs.push_back(NewMsg(&j, i, results[i]));
            EXPECT_EQ(S_OK, q.PostMsg(msgs.back()));
        }
        EXPECT_EQ(3, q.signals.load());
        // Not run yet: the constructor's S_FALSE is never taken for a result.
        EXPECT_EQ(YX_E_ASYNC_TIMEOUT, msgs[0]->Wait(0));

        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(results[i], q.ProcessOne(&ctx)) << i;
        EXPECT_EQ(S_FALSE, q.ProcessOne(&ctx));
        EXPECT_EQ((std::vector<int>{0, 1, 2}), j.Ran());
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(results[i], msgs[i]->Wait(0)) << i;
        EXPECT_EQ(std::vector<void*>(3, &ctx), q.begins);
        EXPECT_EQ(std::vector<void*>(3, &ctx), q.ends);
        // The queue let go of its references once each message ran.
        EXPECT_EQ(0, j.destroyed.load());
    }
    EXPECT_EQ(3, j.destroyed.load());
}

TEST(ThrAsyncQueue, Post_WhenWakeUpFails_ReportsItAndKeepsTheMessage)
{
    Journal j;
    TestQueue q;
    q.signalResult = HRESULT_FROM_WIN32(ERROR_INVALID_THREAD_ID);
    // A failed post is still a queued post: the message stays and runs at the next drain, so a
    // caller that posts it again would queue it twice.
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_THREAD_ID), q.PostMsg(NewMsg(&j, 7)));
    EXPECT_FALSE(q.IsQueueEmpty());
    EXPECT_EQ(S_OK, q.ProcessOne(nullptr));
    EXPECT_EQ((std::vector<int>{7}), j.Ran());
}

TEST(ThrAsyncQueue, Body_PostingToItsOwnQueue_RunsTheNewMessageAtALaterDrain)
{
    Journal j;
    TestQueue q;
    HRESULT innerPost = E_FAIL;
    HRESULT otherThreadPost = E_FAIL;
    bool otherThreadDone = false;
    auto second = NewMsg(&j, 2);
    auto third = NewMsg(&j, 3);
    YxHndT posted(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::thread poster;
    // Made last, because its body captures the other messages, the event and the thread by
    // reference, and they have to outlive the run.
    auto first = NewMsg(&j, 1, S_OK, [&] {
        innerPost = q.PostMsg(second);
        // A body run under the queue lock would keep this poster out until it ends.
        poster = std::thread([&] {
            otherThreadPost = q.PostMsg(third);
            ::SetEvent(posted);
        });
        // The limit of five seconds turns a poster that is locked out into a failed expectation
        // instead of a deadlock.
        otherThreadDone = ::WaitForSingleObject(posted, 5000) == WAIT_OBJECT_0;
    });
    ASSERT_EQ(S_OK, q.PostMsg(first));

    EXPECT_EQ(S_OK, q.ProcessOne(nullptr));
    // Joined before otherThreadPost is read, since the other thread writes it.
    poster.join();
    EXPECT_EQ(S_OK, innerPost);
    EXPECT_TRUE(otherThreadDone);
    EXPECT_EQ(S_OK, otherThreadPost);
    EXPECT_EQ((std::vector<int>{1}), j.Ran());
    EXPECT_EQ(S_OK, q.ProcessOne(nullptr));
    EXPECT_EQ(S_OK, q.ProcessOne(nullptr));
    EXPECT_EQ((std::vector<int>{1, 2, 3}), j.Ran());
}

TEST(ThrAsyncQueue, ProcessAll_EndsAtAnSFalseMessageAndTheStopDrainGoesPastIt)
{
    Journal j;
    TestQueue q;
    q.PostMsg(NewMsg(&j, 1, S_OK));
    q.PostMsg(NewMsg(&j, 2, S_FALSE));
    q.PostMsg(NewMsg(&j, 3, S_OK));
    q.PostMsg(NewMsg(&j, 4, S_FALSE));
    q.PostMsg(NewMsg(&j, 5, S_FALSE));
    q.PostMsg(NewMsg(&j, 6, E_FAIL));

    // S_FALSE is also the answer of an empty queue, so ProcessAll takes the result of message 2
    // for the end and leaves 3 to 6 behind. The return value cannot tell the two cases apart;
    // IsQueueEmpty can.
    EXPECT_EQ(S_FALSE, q.ProcessAll());
    EXPECT_EQ((std::vector<int>{1, 2}), j.Ran());
    EXPECT_FALSE(q.IsQueueEmpty());

    // Goes by the queue being empty and not by the results: it passes two S_FALSE messages in a
    // row, and the E_FAIL of message 6 is not what it returns.
    EXPECT_EQ(S_FALSE, q.ProcessAllForStop());
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5, 6}), j.Ran());
    EXPECT_TRUE(q.IsQueueEmpty());
    // Null context for both drains.
    EXPECT_EQ(std::vector<void*>(6, nullptr), q.begins);
}

TEST(ThrAsyncQueue, Drain_WhenTheLockStaysBusyAndCanWaitSaysNo_GivesUpWithoutRunning)
{
    Journal j;
    TestQueue q;
    q.PostMsg(NewMsg(&j, 1));
    q.blockSignal = true;
    q.canWait = false;
    // This poster stops inside Signal with the queue lock held. Waiting for signalEntered makes
    // sure that the lock is busy when ProcessOne tries it.
    std::thread poster([&] { q.PostMsg(NewMsg(&j, 2)); });
    ::WaitForSingleObject(q.signalEntered, INFINITE);

    int ctx = 0;
    EXPECT_EQ(S_FALSE, q.ProcessOne(&ctx));
    EXPECT_TRUE(j.Ran().empty());
    EXPECT_EQ(std::vector<void*>(1, &ctx), q.canWaitContexts);
    EXPECT_TRUE(q.begins.empty());

    ::SetEvent(q.signalRelease);
    poster.join();
    q.blockSignal = false;
    EXPECT_EQ(S_OK, q.ProcessOne(&ctx));
    EXPECT_EQ((std::vector<int>{1}), j.Ran());
}

TEST(ThrAsyncMsg, Wait_ChecksOnceForZeroAndEveryFiftyMillisecondsOtherwise)
{
    Journal j;
    TestQueue q;
    auto never = NewMsg(&j, 1, S_OK);
    q.PostMsg(never);
    EXPECT_EQ(YX_E_ASYNC_TIMEOUT, never->Wait(0));

    // 120 ms: checks at 0, 50, 100 and 150 ms, then gives up.
    DWORD start = ::GetTickCount();
    EXPECT_EQ(YX_E_ASYNC_TIMEOUT, never->Wait(120));
    // The unsigned difference stays right when the tick count wraps. Only a lower bound is
    // checked, and below 120, because the tick is coarse and a loaded machine can stretch the
    // wait.
    EXPECT_GE(::GetTickCount() - start, 100u);

    // Run by another thread while the sender waits: the late result is seen.
    // The time-out is generous: a loaded machine may start the runner late, and
    // what is checked is that a result arriving during the wait is taken.
    auto late = NewMsg(&j, 2, (HRESULT)0x00054321);
    // A queue of its own: in q the message would stand behind the one that must never run, and a
    // single ProcessOne would take that one.
    TestQueue q2;
    q2.PostMsg(late);
    std::thread runner([&] {
        ::Sleep(40);
        q2.ProcessOne(nullptr);
    });
    EXPECT_EQ((HRESULT)0x00054321, late->Wait(10000));
    runner.join();
    // A message that ran answers at once, whatever the time-out.
    EXPECT_EQ((HRESULT)0x00054321, late->Wait(0));
}

TEST(ThrAsyncQueue, Destroy_ReleasesUnrunMessagesAndEndsAWaiterWithEAbort)
{
    Journal j;
    auto q = std::make_unique<TestQueue>();
    auto waited = NewMsg(&j, 1, S_OK);
    q->PostMsg(waited);
    q->PostMsg(NewMsg(&j, 2, S_OK));  // only the queue holds this one

    // Starts as S_OK, so that E_ABORT can only come from the Wait.
    std::atomic<HRESULT> waitResult{S_OK};
    std::atomic<bool> waiting{false};
    std::thread sender([&] {
        waiting = true;
        waitResult = waited->Wait(INFINITE);
    });
    // The flag is set just before Wait is called, so the extra sleep gives the sender time to get
    // into its wait, past one check of 50 ms.
    while (!waiting)
        ::Sleep(1);
    ::Sleep(60);
    q.reset();
    sender.join();

    EXPECT_EQ(E_ABORT, waitResult.load());
    EXPECT_TRUE(j.Ran().empty());
    // Only message 2 is gone, as the queue held its last reference. The waited one lives on
    // through the test's pointer until that is cleared, which makes the count 2.
    EXPECT_EQ(1, j.destroyed.load());
    waited = nullptr;
    EXPECT_EQ(2, j.destroyed.load());
}

TEST(ThrAsyncQueue, PostsFromSeveralThreads_EachRunOnceOnTheDrainThreadInEachPostersOrder)
{
    const int kPosters = 4;
    // Has to stay at 1000 or below, as ids are poster * 1000 + index: 2007 is the eighth message
    // of poster 2, taken apart again by / 1000 and % 1000.
    const int kEach = 150;
    Journal j;
    TestQueue q;
    DrainThread drain(&q);
    drain.StartAndWait();

    std::vector<std::thread> posters;
    std::atomic<int> failures{0};
    for (int p = 0; p < kPosters; ++p)
    {
        posters.emplace_back([&, p] {
            YxP<IYxThrAsyncMsgData> last;
            for (int i = 0; i < kEach; ++i)
            {
                last = NewMsg(&j, p * 1000 + i, (HRESULT)(p * 1000 + i));
                if (FAILED(q.PostMsg(last)))
                    ++failures;
            }
            // Messages of one queue run in order: the last one done means all are.
            if (last->Wait(INFINITE) != (HRESULT)(p * 1000 + kEach - 1))
                ++failures;
        });
    }
    for (auto& t : posters)
        t.join();
    // Comes before the journal's threads are read, because that is done without the lock.
    drain.Stop();

    EXPECT_EQ(0, failures.load());
    std::vector<int> ran = j.Ran();
    ASSERT_EQ((size_t)(kPosters * kEach), ran.size());
    std::vector<int> next(kPosters, 0);
    for (int id : ran)
    {
        int p = id / 1000;
        EXPECT_EQ(next[p], id % 1000) << "poster " << p;
        next[p] = id % 1000 + 1;
    }
    DWORD drainThread = j.threads.front();
    for (DWORD t : j.threads)
        EXPECT_EQ(drainThread, t);
    EXPECT_NE(::GetCurrentThreadId(), drainThread);
    EXPECT_EQ(kPosters * kEach, j.destroyed.load());
}

}  // namespace
