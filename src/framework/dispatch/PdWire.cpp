// The wire of the process dispatch: the pipe name, the pipe stream that
// continues short transfers, the compact count and texts read strictly.
#include "YxGenI/ProcessDispatch.h"

#include "YxGenI/StmFile.h"
#include "YxGenI/Transfer.h"
#include "dispatch/PdWireImpl.h"

// Builds the prefix followed by the process id in upper-case hex without leading zeros, so both
// ends must use this function to reach the same name. Id 4660 (0x1234) ends the name in "1234".
// The longest result takes 28 characters: 19 of prefix, eight digits and the terminator, and
// nothing here checks the array's size against that.
void YxPdFormatPipeName(DWORD helperProcessId, wchar_t (&name)[YX_PD_PIPE_NAME_MAX])
{
    static const wchar_t prefix[] = L"\\\\.\\pipe\\YXPDCS_V1_";
    static const wchar_t digits[] = L"0123456789ABCDEF";
    uint32_t n = 0;
    for (; prefix[n]; ++n)
        name[n] = prefix[n];
    wchar_t hex[8];
    uint32_t count = 0;
    // The digits come out lowest first and are copied back in reverse below. The body runs once
    // even for id 0, which gives "0" instead of an empty suffix.
    do
    {
        hex[count++] = digits[helperProcessId & 15];
        helperProcessId >>= 4;
    } while (helperProcessId);
    while (count)
        name[n++] = hex[--count];
    name[n] = 0;
}

// --- the pipe stream ------------------------------------------------------------------

namespace {

// Continues the transfers of the file stream over the pipe end: the framework's
// exact reads take one short transfer for a damaged stream.
class PdPipeStm : public _YxObj_SimpleImpl<IYxSeqStm>
{
public:
    explicit PdPipeStm(IYxStmFile* file) : m_file(file, true) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** out) override
    {
        if (!out)
            return E_POINTER;
        // The wire is read and written through IYxSeqStm only; the same slots
        // serve the platform's sequential stream.
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IYxSeqStm) ||
            IsEqualGUID(riid, IID_ISequentialStream))
        {
            *out = static_cast<IYxSeqStm*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }

    STDMETHODIMP Read(void* buffer, ULONG count, ULONG* done) override
    {
        return Transfer(static_cast<BYTE*>(buffer), count, done, false);
    }
    STDMETHODIMP Write(const void* buffer, ULONG count, ULONG* done) override
    {
        return Transfer(static_cast<BYTE*>(const_cast<void*>(buffer)), count, done, true);
    }
    STDMETHODIMP SetSize(ULONGLONG) override { return E_NOTIMPL; }
    STDMETHODIMP_(ULONGLONG) GetSize() override { return YX_STM_SIZE_UNKNOWN; }
    STDMETHODIMP Rewind() override { return E_NOTIMPL; }
    STDMETHODIMP Clone(IYxStmAttached** out) override
    {
        if (out)
            *out = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP Commit(DWORD) override { return S_FALSE; }

private:
    // Repeats the file stream's call until count bytes have moved or it fails. A read of 4 that
    // gets 1 byte and then 3 makes two calls and returns S_OK with 4. A count of 0 succeeds
    // without touching the pipe.
    HRESULT Transfer(BYTE* p, ULONG count, ULONG* done, bool write)
    {
        ULONG moved = 0;
        HRESULT hr = S_OK;
        while (SUCCEEDED(hr) && moved < count)
        {
            ULONG n = 0;
            hr = write ? m_file->Write(p + moved, count - moved, &n) : m_file->Read(p + moved, count - moved, &n);
            if (FAILED(hr))
            {
                // Inside a field the pipe has ended too early; before it the
                // caller learns how it ended.
                if (moved && hr == HRESULT_FROM_WIN32(ERROR_BROKEN_PIPE))
                    hr = YX_E_FILE_CORRUPT;
                break;
            }
            // A successful call that moved nothing would keep the loop running for good, and one
            // that claims more than was asked would make count - moved wrap around.
            if (!n || n > count - moved)
            {
                hr = YX_E_FILE_CORRUPT;
                break;
            }
            moved += n;
        }
        // Set on failure as well, so the caller can tell how many bytes went through before the
        // error.
        if (done)
            *done = moved;
        return hr;
    }

    YxP<IYxStmFile> m_file;
};

}  // namespace

// Takes over the pipe handle once out has passed the null check: after that the caller must not
// close it, whether the call succeeds or fails. With a null out the handle stays with the caller.
HRESULT YxPdPipeStmCreate(HANDLE pipe, IYxSeqStm** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // The file stream takes the handle first, so that no failure below leaves
    // it open.
    YxP<IEntryPoint_YxStmFile> ep;
    HRESULT hr = S_OK;
    ep.CreateFrom(&YxStmFile::GetClassObject, &CLSID_YxStmFile, &hr);
    YxP<IYxStmFile> file;
    if (SUCCEEDED(hr))
        file.Attach(ep->CreateObject(&hr, nullptr, 0, nullptr, pipe));
    if (FAILED(hr) || !file)
    {
        // Without a file object nobody owns the handle yet, so it is closed here. With one,
        // closing is left to that object, and a second close could hit a reused handle value.
        if (!file && pipe && pipe != INVALID_HANDLE_VALUE)
            CloseHandle(pipe);
        return FAILED(hr) ? hr : E_FAIL;
    }
    if (!file->IsOpen())
        return E_INVALIDARG;
    PdPipeStm* stm = YxHeapNew<PdPipeStm>(file.Get());
    if (!stm)
        return E_OUTOFMEMORY;
    *out = stm;
    return S_OK;
}

// --- fields ------------------------------------------------------------------------------

HRESULT YxPdWriteCompact(IYxSeqStm* stm, uint32_t value) { return YxStmWriteLen(stm, value); }

// Reads one tag byte and then a little-endian number whose width the tag selects. Tag 1 followed
// by 0x34 0x12 gives 0x1234. On failure *value is left unwritten, though *tag may already be set.
HRESULT YxPdReadCompactTag(IYxSeqStm* stm, BYTE* tag, uint32_t* value)
{
    HRESULT hr = YxStmReadExact(stm, tag, 1);
    if (FAILED(hr))
        return hr;
    UINT width;
    switch (*tag)
    {
    case 0: width = 1; break;
    case 1: width = 2; break;
    case 2: width = 4; break;
    case 3: return MEM_E_INVALID_SIZE;
    default: return YX_E_FILE_CORRUPT;
    }
    // Zeroed so that a width of 1 or 2 leaves the upper bytes of the value at 0.
    BYTE b[4] = {0, 0, 0, 0};
    hr = YxStmReadExact(stm, b, width);
    if (FAILED(hr))
        return hr;
    *value = (uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16) | ((uint32_t)b[3] << 24);
    return S_OK;
}

HRESULT YxPdReadCompact(IYxSeqStm* stm, uint32_t* value)
{
    if (!stm || !value)
        return E_INVALIDARG;
    BYTE tag = 0;
    uint32_t v = 0;
    HRESULT hr = YxPdReadCompactTag(stm, &tag, &v);
    if (SUCCEEDED(hr))
        *value = v;
    return hr;
}

HRESULT YxPdWriteText(IYxSeqStm* stm, const YxStrA& text) { return text.Save(stm); }

HRESULT YxPdReadText(IYxSeqStm* stm, YxStrA* text)
{
    if (!stm || !text)
        return E_INVALIDARG;
    return YxPdLoadStrict(stm, *text);
}

// --- PdWireImpl.h -------------------------------------------------------------------------

HRESULT YxPdPrefixStm::Read(void* buffer, ULONG count, ULONG* done)
{
    // Serves the stored head first and asks the other stream just for what is missing: with 3
    // bytes left in the head, a read of 5 takes those 3 and requests 2. Set must have been called
    // before, since m_rest is null until then.
    BYTE* p = static_cast<BYTE*>(buffer);
    ULONG moved = 0;
    while (moved < count && m_pos < m_size)
        p[moved++] = m_head[m_pos++];
    HRESULT hr = S_OK;
    if (moved < count)
    {
        // Starts at 0 so that a failed read that sets no count still reports the head bytes
        // already copied.
        ULONG n = 0;
        hr = m_rest->Read(p + moved, count - moved, &n);
        moved += n;
    }
    if (done)
        *done = moved;
    return hr;
}

// Consumes the version and the count from stm, then rebuilds them in prefix. A count of 5 sent
// wide as tag 2 and 05 00 00 00 is replayed as the three bytes 1, 0, 5.
HRESULT YxPdReadHeader(IYxSeqStm* stm, YxPdPrefixStm* prefix)
{
    BYTE version = 0;
    HRESULT hr = YxStmReadExact(stm, &version, 1);
    if (FAILED(hr))
        return hr;
    if (version != 1)
        return YX_E_FILE_CORRUPT;
    BYTE tag = 0;
    uint32_t count = 0;
    hr = YxPdReadCompactTag(stm, &tag, &count);
    if (FAILED(hr))
        return hr;
    // Handed on in the shortest form again: exactly what the holder's loader reads.
    BYTE head[6] = {1, 0, 0, 0, 0, 0};
    uint32_t n = 2;
    if (count <= 0xFF)
        head[n++] = (BYTE)count;
    else if (count <= 0xFFFF)
    {
        head[1] = 1;
        head[n++] = (BYTE)count;
        head[n++] = (BYTE)(count >> 8);
    }
    else
    {
        head[1] = 2;
        for (int i = 0; i < 4; ++i)
            head[n++] = (BYTE)(count >> (8 * i));
    }
    // At most 6 bytes, which fits the prefix's 8-byte head. The prefix keeps a plain pointer to
    // stm, so stm must outlive it.
    prefix->Set(head, n, stm);
    return S_OK;
}
