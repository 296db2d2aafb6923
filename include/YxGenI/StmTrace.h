// The trace stream: a log sink over any output stream. Each entry becomes one
// tab-separated UTF-8 line, written in one piece and committed, so that the
// line reaches the file even if the process ends right after. The log keeps
// one over its file stream; this is where the line format of the log files is
// defined.
#pragma once

#include "YxGenI/Stream.h"
#include "YxGenI/Trace.h"

// {5D808EDE-7099-4FCA-AB48-6AEE152B8D48}
extern const CLSID CLSID_YxStmTrace;

// Columns of a line (the log's flags).
#define YX_STMTRACE_SEVERITY 0x1u  // I, W, E or N, then S for a sensitive entry
#define YX_STMTRACE_TIME 0x2u      // UTC date and time with the local offset
#define YX_STMTRACE_THREAD 0x4u    // the thread id
#define YX_STMTRACE_PROCESS 0x8u   // the process id

class YxStmTrace : public ObjApiImplBase, public IYxLog
{
    YX_DECLARE_CLASS(YxStmTrace)

public:
    using YxItfs = YxItfList<IYxLog>;

    // The creation with arguments: a null stream gives E_INVALIDARG.
    HRESULT InitApi(IYxSeqStm* stm, uint32_t flags);

    // "[stamp\t][pid:tid\t][severity\t]component\tmessage\r\n", every "\n" of
    // the message as "\r\n". Level YX_LOG_NOOP writes nothing; failures only
    // cost the line.
    void STDMETHODCALLTYPE Write(uint32_t level, const wchar_t* component, const wchar_t* message) override;
    bool STDMETHODCALLTYPE IsOpen() override { return true; }

private:
    uint32_t m_flags = 0;
    uint32_t m_processId = 0;
    YxP<IYxSeqStm> m_stm;
};

// Entry point: CreateObject(hr, outer, arg, allocator, stream, flags).
typedef IYxEntryPointT<IYxLog, IYxSeqStm*, uint32_t> IEntryPoint_YxStmTrace;

// A new heap trace stream over the stream (one reference for the caller).
HRESULT YxStmTraceCreate(IYxSeqStm* stm, uint32_t flags, IYxLog** out);
