// The stream adapter, the error translation and the reader over yxzip.
#include "zip/MiniZip.h"

#include <new>

// --- adapter ------------------------------------------------------------------------------

const yxzip::StreamOps YxMiniZipStm::kOps = {&OpOpen, &OpIsOpen, &OpRead,  &OpWrite,  &OpTell,
                                             &OpSeek, &OpClose,  &OpError, &OpCreate, &OpDestroy};

YxMiniZipStm::YxMiniZipStm()
{
    // The library reaches the adapter only through this table. Each callback gets the base pointer
    // back and casts it with Self, so the callbacks can be static.
    ops = &kOps;
    base = nullptr;
}

// Rebinding starts afresh: the position returns to 0 and an error kept from an earlier stream no
// longer counts.
void YxMiniZipStm::SetStream(IYxStm* stm, bool ownPosition)
{
    m_stm.Assign(stm);
    m_own = ownPosition;
    m_pos = 0;
    m_last = S_OK;
}

// m_last survives the release, so a failure can still be translated by YxMiniZipHr afterwards.
void YxMiniZipStm::ReleaseStream()
{
    m_stm.Release();
    m_pos = 0;
}

HRESULT YxMiniZipStm::Place()
{
    // OpRead and OpWrite touch m_stm only after Place succeeds, so this check also covers an
    // adapter that has been released.
    if (!m_stm)
        return YX_E_INVALID_STATE;
    return m_own ? m_stm->Seek(m_pos, YX_STM_SEEK_SET, nullptr) : S_OK;
}

// The framework stream is attached with SetStream and let go with ReleaseStream. Open and close
// calls from the library therefore succeed without doing anything, and a close does not drop the
// reference.
int32_t YxMiniZipStm::OpOpen(yxzip::Stream*, const char*, int32_t) { return yxzip::kOk; }
int32_t YxMiniZipStm::OpIsOpen(yxzip::Stream*) { return yxzip::kOk; }
int32_t YxMiniZipStm::OpClose(yxzip::Stream*) { return yxzip::kOk; }
int32_t YxMiniZipStm::OpError(yxzip::Stream* s) { return static_cast<int32_t>(Self(s)->m_last); }

yxzip::Stream* YxMiniZipStm::OpCreate(yxzip::Stream** out)
{
    if (out)
        *out = nullptr;
    return nullptr;
}

void YxMiniZipStm::OpDestroy(yxzip::Stream** s)
{
    // Owned by its reader or entry state, never by the library.
    if (s)
        *s = nullptr;
}

int32_t YxMiniZipStm::OpRead(yxzip::Stream* s, void* buf, int32_t size)
{
    YxMiniZipStm* self = Self(s);
    if (size < 0)
        return yxzip::kErrParam;
    ULONG n = 0;
    HRESULT hr = self->Place();
    if (SUCCEEDED(hr))
        hr = self->m_stm->Read(buf, static_cast<ULONG>(size), &n);
    // Stored before the failure is reduced to kErrStream, because YxMiniZipHr later fetches the
    // real HRESULT from here.
    self->m_last = hr;
    if (FAILED(hr))
        return yxzip::kErrStream;
    // A stream that reports more than was asked for is cut to the request, so the position and the
    // returned int32_t stay within it.
    if (n > static_cast<ULONG>(size))
        n = static_cast<ULONG>(size);
    self->m_pos += n;
    // Zero bytes for a non-empty request mean the end of the stream; a request for zero bytes
    // returns a plain 0.
    if (n == 0 && size > 0)
        return yxzip::kEndOfStream;
    return static_cast<int32_t>(n);
}

int32_t YxMiniZipStm::OpWrite(yxzip::Stream* s, const void* buf, int32_t size)
{
    YxMiniZipStm* self = Self(s);
    if (size < 0)
        return yxzip::kErrParam;
    ULONG n = 0;
    HRESULT hr = self->Place();
    if (SUCCEEDED(hr))
        hr = self->m_stm->Write(buf, static_cast<ULONG>(size), &n);
    self->m_last = hr;
    if (FAILED(hr))
        return yxzip::kErrStream;
    if (n > static_cast<ULONG>(size))
        n = static_cast<ULONG>(size);
    self->m_pos += n;
    // A short write is returned as a smaller count, not as an error, so the caller has to compare
    // it with the size it asked for.
    return static_cast<int32_t>(n);
}

int64_t YxMiniZipStm::OpTell(yxzip::Stream* s)
{
    YxMiniZipStm* self = Self(s);
    if (!self->m_stm)
        return yxzip::kErrStream;
    uint64_t pos = self->m_own ? self->m_pos : self->m_stm->GetPos();
    // The result is signed and negative values are errors, so a position above INT64_MAX cannot be
    // expressed.
    return pos > static_cast<uint64_t>(INT64_MAX) ? yxzip::kErrStream : static_cast<int64_t>(pos);
}

int32_t YxMiniZipStm::OpSeek(yxzip::Stream* s, int64_t offset, int32_t origin)
{
    YxMiniZipStm* self = Self(s);
    if (origin < 0 || origin > 2)
        return yxzip::kErrSeek;
    if (!self->m_stm)
        return yxzip::kErrSeek;
    if (!self->m_own)
    {
        // The library seeks from the end with offset 0 only, which the
        // framework's end origin (counting back) reads as the end too.
        HRESULT hr = self->m_stm->Seek(static_cast<uint64_t>(offset), static_cast<DWORD>(origin), nullptr);
        self->m_last = hr;
        return FAILED(hr) ? yxzip::kErrSeek : yxzip::kOk;
    }
    uint64_t size = self->m_stm->GetSize();
    // Negative offsets work through unsigned wraparound: from position 100 an offset of -30 gives
    // 70. A result below zero wraps to a huge value, which the size check refuses when the size is
    // known. A target equal to the size is allowed.
    uint64_t target = origin == 0   ? static_cast<uint64_t>(offset)
                      : origin == 1 ? self->m_pos + static_cast<uint64_t>(offset)
                                    : size + static_cast<uint64_t>(offset);
    // A view is never positioned beyond its stream, as a stream is not.
    if (size != YX_STM_SIZE_UNKNOWN && target > size)
    {
        self->m_last = E_INVALIDARG;
        return yxzip::kErrSeek;
    }
    // Only the number changes here. The framework stream itself is moved by Place at the next
    // transfer.
    self->m_pos = target;
    self->m_last = S_OK;
    return yxzip::kOk;
}

// --- results ----------------------------------------------------------------------------

HRESULT YxMiniZipHr(int32_t result, const YxMiniZipStm* adapter)
{
    static const struct
    {
        int32_t result;
        HRESULT hr;
    } kMap[] = {
        {yxzip::kEndOfList, YX_S_ENUM_END},        {yxzip::kEndOfStream, YX_E_HANDLE_EOF},
        {yxzip::kErrParam, E_INVALIDARG},          {yxzip::kErrFormat, YX_E_FILE_CORRUPT},
        {yxzip::kErrCrc, YX_E_FILE_CORRUPT},       {yxzip::kErrData, YX_E_FILE_CORRUPT},
        {yxzip::kErrInternal, YX_E_INVALID_STATE}, {yxzip::kErrExist, YX_E_NOT_FOUND},
        {yxzip::kErrSupport, YX_E_UNSUPPORTED},    {yxzip::kErrMemory, E_OUTOFMEMORY},
        {yxzip::kErrBuffer, E_OUTOFMEMORY},
    };
    // Byte counts count as success too, so the table below is consulted for negative results only.
    if (result >= 0)
        return S_OK;
    if (result == yxzip::kErrStream || result == yxzip::kErrSeek)
    {
        // The stream's own failure, which says more than "a stream failed".
        if (adapter && FAILED(adapter->LastResult()))
            return adapter->LastResult();
        return E_FAIL;
    }
    for (const auto& m : kMap)
        if (m.result == result)
            return m.hr;
    return E_FAIL;
}

// --- reader -------------------------------------------------------------------------------

YxMiniZip::YxMiniZip() {}

// A destructor does not dispatch to a derived override, so a derived class has to finish its own
// work in its own destructor before this runs.
YxMiniZip::~YxMiniZip() { YxMiniZip::Close(); }

HRESULT YxMiniZip::Open(IYxStm* stream, bool write, bool recover)
{
    if (write)
        return E_ACCESSDENIED;
    if (!stream)
        return E_INVALIDARG;
    if (m_open)
        return YX_E_INVALID_STATE;
    m_adapter.SetStream(stream, false);
    m_zip.SetRecover(recover);
    HRESULT hr = YxMiniZipHr(m_zip.Open(&m_adapter, yxzip::kModeRead), &m_adapter);
    if (FAILED(hr))
    {
        // A failed open closes the archive object again and leaves m_open false, so Open may be
        // called once more.
        m_zip.Close();
        return hr;
    }
    m_open = true;
    return S_OK;
}

HRESULT YxMiniZip::Close()
{
    if (!m_open)
        return S_FALSE;
    // Cleared before the library closes, so the reader counts as closed even when that close
    // fails, and a second call gives S_FALSE.
    m_open = false;
    return YxMiniZipHr(m_zip.Close(), &m_adapter);
}

HRESULT YxMiniZip::GoToFirst() { return YxMiniZipHr(m_zip.GoToFirst(), &m_adapter); }
HRESULT YxMiniZip::GoToNext() { return YxMiniZipHr(m_zip.GoToNext(), &m_adapter); }

HRESULT YxMiniZip::GoTo(int64_t position)
{
    int32_t r = m_zip.GoTo(position);
    return r == yxzip::kErrParam ? E_INVALIDARG : YxMiniZipHr(r, &m_adapter);
}

HRESULT YxMiniZip::GetEntryInfo(const yxzip::FileInfo** info)
{
    if (!info)
        return E_POINTER;
    *info = m_zip.Entry();
    return *info ? S_OK : E_INVALIDARG;
}

int YxMiniZip::IsDir() { return m_zip.EntryIsDir() ? 1 : 0; }

int64_t YxMiniZip::GetEntryPos() { return m_zip.EntryPos(); }

HRESULT YxMiniZip::OpenEntry(YxMiniZipEntryState* state, int64_t position, const char* password, bool raw)
{
    if (!state)
        return E_POINTER;
    if (password)
        return YX_E_UNSUPPORTED;
    // This moves the current record, so opening an entry also changes where a walk stands. GoTo
    // and GetEntryInfo are virtual: in the writer the same code takes a list index as the
    // position.
    HRESULT hr = GoTo(position);
    if (FAILED(hr))
        return hr;
    const yxzip::FileInfo* info = nullptr;
    hr = GetEntryInfo(&info);
    if (FAILED(hr))
        return hr;
    // The state is reset only once the record is found, so a bad position leaves an entry that is
    // already open in it untouched.
    CloseEntry(state);
    state->adapter.SetStream(GetStream(), true);
    state->position = 0;
    hr = YxMiniZipHr(state->reader.Open(&state->adapter, *info, raw), &state->adapter);
    if (FAILED(hr))
    {
        state->adapter.ReleaseStream();
        return hr;
    }
    state->open = true;
    state->raw = raw;
    return S_OK;
}

HRESULT YxMiniZip::ReadEntry(YxMiniZipEntryState* state, void* buffer, uint32_t count, uint32_t* read)
{
    if (read)
        *read = 0;
    if (!state || (!buffer && count))
        return E_INVALIDARG;
    if (!state->open)
        return YX_E_INVALID_STATE;
    // The library returns after each decoding step; callers read until the
    // stream gives fewer bytes than asked, so the buffer is filled up to the
    // count or the entry's end.
    uint8_t* out = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    while (done < count)
    {
        uint32_t want = count - done;
        // The library takes an int32_t size, so one call asks for at most 0x40000000 bytes and the
        // loop collects the rest.
        int32_t n = state->reader.Read(out + done, want > 0x40000000u ? 0x40000000 : static_cast<int32_t>(want));
        // On a failure *read stays 0 and the position is not advanced, although the buffer may
        // already hold some bytes.
        if (n < 0)
            return YxMiniZipHr(n, &state->adapter);
        if (n == 0)
            break;
        done += static_cast<uint32_t>(n);
    }
    state->position += done;
    const yxzip::FileInfo& info = state->reader.Info();
    // The check runs once, in the read that completes the entry: for 100 bytes read as 60 and 40,
    // in the second. With done > 0, further reads at the end do not repeat it. Raw data is
    // skipped, since the CRC belongs to the uncompressed bytes.
    if (!state->raw && done > 0 && state->position == info.uncompressedSize && state->reader.Crc() != info.crc)
        return YX_E_FILE_CORRUPT;
    if (read)
        *read = done;
    return S_OK;
}

HRESULT YxMiniZip::SeekEntry(YxMiniZipEntryState* state, uint64_t offset, uint32_t origin, uint64_t* newPos)
{
    if (origin > 2)
        return E_INVALIDARG;
    // Origins 1 and 2 pass the test above and end here, even with offset 0.
    if (offset != 0 || origin != 0)
        return E_FAIL;
    if (!state || !state->open)
        return YX_E_INVALID_STATE;
    HRESULT hr = YxMiniZipHr(state->reader.Rewind(), &state->adapter);
    if (FAILED(hr))
        return hr;
    // ReadEntry compares this count with the entry's size to decide when to check the CRC, so it
    // has to restart together with the reader.
    state->position = 0;
    if (newPos)
        *newPos = 0;
    return S_OK;
}

HRESULT YxMiniZip::CloseEntry(YxMiniZipEntryState* state)
{
    if (!state)
        return E_POINTER;
    // The reader works through the adapter, so it is closed while the adapter still has its
    // stream. OpenEntry also calls this on states that were not open.
    state->reader.Close();
    state->adapter.ReleaseStream();
    state->open = false;
    state->position = 0;
    return S_OK;
}
