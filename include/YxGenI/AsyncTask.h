// The task interfaces. A task runs on one of the application's pool threads;
// the long operations it starts (transfers, storage copies, translations) get
// its IYxAsyncTaskBase and stop as soon as it answers that an abort was asked
// for. Plain callback interfaces: their QueryInterface answers E_NOTIMPL.
#pragma once

#include "YxGenI/Base.h"

struct IYxAsyncWait : public IUnknown
{
    virtual bool STDMETHODCALLTYPE IsDone() = 0;
};

struct IYxAsyncTaskBase : public IYxAsyncWait
{
    virtual bool STDMETHODCALLTYPE IsAbortRequested() = 0;
};

struct IYxAsyncTask : public IYxAsyncTaskBase
{
    // Runs the body, keeps its result, then marks the task done.
    virtual HRESULT STDMETHODCALLTYPE Run() = 0;
    // The kept result.
    virtual HRESULT STDMETHODCALLTYPE GetResult() = 0;
    // Asks the body to stop; S_OK.
    virtual HRESULT STDMETHODCALLTYPE Abort() = 0;
};
