// The filter callback of a storage copy answers the running task's abort
// request, so that a copy started for a task stops when the task is aborted.
#include "StmTestClasses.h"

#include "YxGenI/AsyncTask.h"
#include "YxGenI/PropStg.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A task as the application's task base keeps it: bit 0 abort requested,
// bit 1 done. The abort may be set to arrive after a number of questions, as
// from another thread while the copy runs.
class TestTask : public IYxAsyncTask
{
public:
    STDMETHODIMP QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    bool STDMETHODCALLTYPE IsDone() override { return (flags & 2) != 0; }
    bool STDMETHODCALLTYPE IsAbortRequested() override
    {
        if (++asked == abortAtAsk)
            Abort();
        return (flags & 1) != 0;
    }
    HRESULT STDMETHODCALLTYPE Run() override
    {
        flags |= 2;
        return result;
    }
    HRESULT STDMETHODCALLTYPE GetResult() override { return result; }
    HRESULT STDMETHODCALLTYPE Abort() override
    {
        flags |= 1;
        return S_OK;
    }

    ULONG refs = 1;
    uint32_t flags = 0;
    HRESULT result = S_OK;
    int asked = 0;
    int abortAtAsk = -1;
};

TEST(StgOpFilterTask, StreamCopy_StopsWithEAbortOnceTheTaskIsAborted)
{
    const std::string content(3 * YX_STMCOPY_BUFFER, 'x');
    struct Case
    {
        const char* name;
        bool withTask;
        int abortAtAsk;  // -1: never; 0: aborted before the copy
        HRESULT hr;
        bool complete;
    } cases[] = {
        {"no task", false, -1, S_OK, true},
        {"task never aborted", true, -1, S_OK, true},
        {"task aborted before", true, 0, E_ABORT, false},
        {"task aborted during", true, 2, E_ABORT, false},
    };
    for (const Case& c : cases)
    {
        TestTask task;
        if (c.abortAtAsk == 0)
            task.Abort();
        else
            task.abortAtAsk = c.abortAtAsk;
        YxP<IYxStm> src = NewPlainStm(content);
        YxP<IYxStm> dst = NewPlainStm();
        uint64_t written = 0;
        HRESULT hr;
        {
            CYxStgOpFromDispPropFilter cb(nullptr, c.withTask ? &task : nullptr);
            EXPECT_EQ(c.withTask ? 2u : 1u, task.refs) << c.name;
            YX_STGCOPY_CTX ctx = {{nullptr, 0}, &cb};
            hr = YxStmCopy(dst, src, YX_STMCOPY_SET, 0, content.size(), nullptr, &written, &ctx);
        }
        EXPECT_EQ(c.hr, hr) << c.name;
        EXPECT_EQ(c.complete, VecOf(dst)->Text() == content) << c.name;
        if (c.abortAtAsk > 0)
        {
            EXPECT_LT(written, content.size()) << c.name;
        }
        // The callback let go of the task it held.
        EXPECT_EQ(1u, task.refs) << c.name;
    }
}

}  // namespace
