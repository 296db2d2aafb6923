// The layer between the zip storages and the zip container library (yxzip):
// the stream adapter that lets the library read and write a framework
// stream, the reader with its table of operations, the entry-read states and
// the translation of the library's error numbers into HRESULTs.
#pragma once

#include "YxGenI/ArcZip.h"
#include "YxGenI/SmartPtr.h"
#include "YxGenI/Stream.h"

#include "YxZipCore.h"

// --- the stream adapter --------------------------------------------------------------
// What the library calls. An adapter with its own position is a view: it
// seeks the framework stream to its position before every transfer, so any
// number of them (entry reads, the writer) share one stream without moving
// each other's place.
class YxMiniZipStm : public yxzip::Stream
{
public:
    YxMiniZipStm();
    YxMiniZipStm(const YxMiniZipStm&) = delete;
    YxMiniZipStm& operator=(const YxMiniZipStm&) = delete;

    void SetStream(IYxStm* stm, bool ownPosition);
    void ReleaseStream();
    IYxStm* GetStream() const { return m_stm.Get(); }
    // The result of the most recent framework stream call of a callback.
    HRESULT LastResult() const { return m_last; }
    // Own-position adapters: the position the next transfer starts at.
    void SetPosition(uint64_t pos) { m_pos = pos; }
    uint64_t Position() const { return m_pos; }

private:
    static const yxzip::StreamOps kOps;
    static YxMiniZipStm* Self(yxzip::Stream* s) { return static_cast<YxMiniZipStm*>(s); }
    static int32_t OpOpen(yxzip::Stream* s, const char* path, int32_t mode);
    static int32_t OpIsOpen(yxzip::Stream* s);
    static int32_t OpRead(yxzip::Stream* s, void* buf, int32_t size);
    static int32_t OpWrite(yxzip::Stream* s, const void* buf, int32_t size);
    static int64_t OpTell(yxzip::Stream* s);
    static int32_t OpSeek(yxzip::Stream* s, int64_t offset, int32_t origin);
    static int32_t OpClose(yxzip::Stream* s);
    static int32_t OpError(yxzip::Stream* s);
    static yxzip::Stream* OpCreate(yxzip::Stream** out);
    static void OpDestroy(yxzip::Stream** s);
    // Own-position adapters: the stream sought to the position first.
    HRESULT Place();

    HRESULT m_last = S_OK;
    YxP<IYxStm> m_stm;
    bool m_own = false;
    uint64_t m_pos = 0;
};

// A library result as an HRESULT. A stream failure (or a failed seek) gives
// the framework stream's own HRESULT, taken from the adapter of the handle
// that made the call.
HRESULT YxMiniZipHr(int32_t result, const YxMiniZipStm* adapter);

// --- entry reads ----------------------------------------------------------------------
// One entry opened for reading, inside an entry stream. Its reader and its
// own-position adapter make it independent of other states and of the walk.
struct YxMiniZipEntryState
{
    yxzip::EntryReader reader;
    YxMiniZipStm adapter;
    uint64_t position = 0;  // uncompressed bytes delivered since the open or the rewind
    bool open = false;
    bool raw = false;
};

// --- the reader -------------------------------------------------------------------------
// Entry positions are the offsets of the central-directory records; the
// writer derived from the reader uses its list indexes instead.
class YxMiniZip
{
public:
    YxMiniZip();
    virtual ~YxMiniZip();
    YxMiniZip(const YxMiniZip&) = delete;
    YxMiniZip& operator=(const YxMiniZip&) = delete;

    // write: E_ACCESSDENIED (the reader only reads). recover: a missing or
    // damaged central directory is rebuilt from the local headers.
    virtual HRESULT Open(IYxStm* stream, bool write, bool recover);
    // S_FALSE when nothing is open. The stream stays referenced.
    virtual HRESULT Close();
    // YX_S_ENUM_END when there is no (further) record.
    virtual HRESULT GoToFirst();
    virtual HRESULT GoToNext();
    // E_INVALIDARG when no record starts there.
    virtual HRESULT GoTo(int64_t position);
    // The current record, valid until the next positioning; E_INVALIDARG when none.
    virtual HRESULT GetEntryInfo(const yxzip::FileInfo** info);
    virtual int IsDir();
    virtual int64_t GetEntryPos();
    // No password is taken: the build has no decryption (YX_E_UNSUPPORTED).
    virtual HRESULT OpenEntry(YxMiniZipEntryState* state, int64_t position, const char* password, bool raw);
    // Fills the buffer up to count or the entry's end; 0 bytes and S_OK at
    // the end. The read that reaches the entry's size fails with
    // YX_E_FILE_CORRUPT when the data's CRC-32 differs from the record's.
    virtual HRESULT ReadEntry(YxMiniZipEntryState* state, void* buffer, uint32_t count, uint32_t* read);
    // Only a rewind (offset 0, origin 0); other origins E_INVALIDARG, other
    // offsets E_FAIL.
    virtual HRESULT SeekEntry(YxMiniZipEntryState* state, uint64_t offset, uint32_t origin, uint64_t* newPos);
    virtual HRESULT CloseEntry(YxMiniZipEntryState* state);

    IYxStm* GetStream() const { return m_adapter.GetStream(); }
    bool IsOpen() const { return m_open; }

protected:
    YxMiniZipStm m_adapter;
    yxzip::Archive m_zip;
    bool m_open = false;
};
