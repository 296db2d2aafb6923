// The program's log: one object per process that writes the trace entries as
// tab-separated UTF-8 lines into a file (the line format is the trace
// stream's). It is configured at start-up and opened only while problem
// resolving is on. The application and its elevated helper write to the same
// file: the application hands the helper the log's settings as a small
// record (GetRemoteCfg), the helper opens the file from it (OpenRemote), and
// both append under a named mutex.
//
// The log never holds a sensitive entry (level bit 31) in clear: its message
// is either replaced by "(content hidden)" or encrypted with the session key
// of a key provider, whose key blobs head the file.
#pragma once

#include "YxGenI/CryptItf.h"
#include "YxGenI/StmFile.h"
#include "YxGenI/Str.h"
#include "YxGenI/Trace.h"

// Flags: the columns of the trace stream, and what they mean for the log.
#define YX_LOG_F_SEVERITY 0x1u  // severity column
#define YX_LOG_F_TIME 0x2u      // time-stamp column
#define YX_LOG_F_THREAD 0x4u    // thread-id column; an unnamed mutex guards the object
#define YX_LOG_F_PROCESS 0x8u   // process-id column; shared with other processes under a named mutex
#define YX_LOG_F_ALL 0xFu

// The named mutex of a shared log: this text and the creating process's id
// in upper-case hexadecimal.
#define YX_LOG_MUTEX_PREFIX L"E27B8C0DD8454679BBA21727BDACBBAF_"

// What the message of a sensitive entry becomes without a key provider.
#define YX_LOG_CONTENT_HIDDEN L"(content hidden)"

// The binary-to-text flags of the key lines and encrypted messages: Base64
// without line breaks.
#define YX_LOG_BASE64_FLAGS 0x40000001u

// The four operations of a key provider (an asymmetric session of the crypt
// subsystem) that the log uses: the crypt object turns the blobs into text.
// The data handed to Encrypt is a sensitive message: a provider that copies
// it must wipe its copies.
struct IYxLogKeyProvider : public IUnknown
{
    // The crypt object, with a reference for the caller.
    virtual HRESULT STDMETHODCALLTYPE GetCrypt(IYxCrypt** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE ExportPublicKey(YxBsob* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE ExportSessionKey(YxBsob* out) = 0;
    // The bytes encrypted with the session key into a protected blob.
    virtual HRESULT STDMETHODCALLTYPE Encrypt(const void* data, uint32_t size, CYxCryptDataBlob* out) = 0;
};

// The log object. Its owner keeps it alive (its count never deletes it) and
// clears the process-wide trace sink before it goes.
class CYxLog : public IYxLog
{
public:
    CYxLog();
    virtual ~CYxLog();
    CYxLog(const CYxLog&) = delete;
    CYxLog& operator=(const CYxLog&) = delete;

    // IUnknown: IYxLog and IUnknown.
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // Stores the settings (the provider referenced; null: none) and, with
    // YX_LOG_F_THREAD or YX_LOG_F_PROCESS, creates the mutex (named with
    // YX_LOG_F_PROCESS) and returns its failure. keepCount: how many log files
    // (of the log file's extension, in its folder) remain after opening,
    // the new one included; -1 keeps everything. YX_E_INVALID_STATE while open.
    HRESULT Configure(const wchar_t* path, uint32_t flags, int32_t keepCount, IYxLogKeyProvider* provider);

    // Opens or closes the file; S_FALSE when it is already so. Opening prunes
    // old files, creates the folder, opens or creates the file (a new one gets
    // the byte-order mark, the key lines and the header; an existing one an
    // empty line) and writes "Log begin"; closing writes "Log end". A failed
    // opening leaves the log closed, ready for another try. A failed pruning
    // only costs a line: it is the first entry after "Log begin".
    HRESULT SetOpen(bool open);

    // The remote record: the flags (4 bytes, little-endian), 1 when open else
    // 0 (1 byte), the mutex name and the path in the strings' saved form.
    // YX_E_UNSUPPORTED and no block without YX_LOG_F_PROCESS.
    YxBsob GetRemoteCfg(HRESULT* hr);

    // In the helper: opens the sender's log from its record and appends to
    // it. The record comes from a less trusted process: it must be exactly a
    // record (else YX_E_FILE_CORRUPT, nothing read beyond it), its mutex must
    // be a log mutex, and its path a file directly in allowedFolder (given
    // in its full form, no "." or "..", no stream) that the opened handle
    // confirms (no other final path, one link only); otherwise
    // E_ACCESSDENIED and nothing is opened or written. A count of 0: S_FALSE;
    // a record of a closed log: S_OK and nothing opened; a log already open:
    // S_FALSE. The helper's log keeps no key provider and prunes nothing.
    HRESULT OpenRemote(const void* record, uint32_t size, const wchar_t* allowedFolder);

    // IYxLog: one line under the mutex; nothing while closed.
    void STDMETHODCALLTYPE Write(uint32_t level, const wchar_t* component, const wchar_t* message) override;
    bool STDMETHODCALLTYPE IsOpen() override;

private:
    class Lock;

    HRESULT OpenLocked();
    void CloseLocked();
    HRESULT WriteHead(bool newFile);
    void WriteLocked(uint32_t level, const wchar_t* component, const wchar_t* message);
    HRESULT DeleteOldFiles();
    void FreeAll();

    uint32_t m_flags;
    int32_t m_keepCount;
    YxStrW m_mutexName;
    YxStrW m_path;
    YxP<IYxStmFile> m_stm;
    HANDLE m_mutex;
    YxP<IYxLog> m_writer;
    YxP<IYxLogKeyProvider> m_provider;
    volatile LONG m_open;
    volatile LONG m_refs;
};
