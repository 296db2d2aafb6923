// The attached stream view: the stream primitives worked through a source.
#include "YxGenI/StmAttached.h"

// Presents a source object, held through one of five interfaces, as a stream over a window that
// starts at m_offset and may be bounded by m_limit. Attach picks the interface and stores the
// source; transfers and seeks then reach it through Transfer and SrcSeek, which branch on m_kind.
// A shared view over a positionable source works at the source's own position, while an
// independent one keeps its position in m_pos and puts the source back after a transfer. m_src is
// an untyped pointer, so m_kind must change together with it.
const CLSID CLSID_YxStmAttached = {0x8BC2CA25, 0xF558, 0x4A1F, {0xA8, 0x54, 0x06, 0x08, 0x32, 0x78, 0x2E, 0x7B}};

YX_DEFINE_CLASS(YxStmAttached, CLSID_YxStmAttached, 0, L"", IEntryPoint_YxStmAttached)

namespace {

const uint64_t kAllOnes = YX_STM_SIZE_UNKNOWN;

// The order of the automatic choice.
const struct
{
    uint32_t kind;
    const IID* iid;
} kKinds[] = {
    {YX_STMATT_STM, &__uuidof(IYxStm)},           {YX_STMATT_SEQSTM, &__uuidof(IYxSeqStm)},
    {YX_STMATT_ISTREAM, &__uuidof(IStream)},      {YX_STMATT_ISEQ, &__uuidof(ISequentialStream)},
    {YX_STMATT_LOCKBYTES, &__uuidof(ILockBytes)},
};

// Null means that the kind has no row; Attach takes that as the signal to try the whole table.
const IID* IidOfKind(uint32_t kind)
{
    for (const auto& k : kKinds)
        if (k.kind == kind)
            return k.iid;
    return nullptr;
}

ULARGE_INTEGER Uli(uint64_t v)
{
    ULARGE_INTEGER u;
    u.QuadPart = v;
    return u;
}

// The bits are kept, so a backward distance passed as a wrapped unsigned value comes out negative:
// 2^64 - 10 becomes -10.
LARGE_INTEGER Li(uint64_t v)
{
    LARGE_INTEGER l;
    l.QuadPart = static_cast<LONGLONG>(v);
    return l;
}

// Stat's size, all ones when Stat fails; a name handed out anyway is freed.
template <class I>
uint64_t StatSize(I* itf)
{
    STATSTG st = {};
    if (FAILED(itf->Stat(&st, STATFLAG_NONAME)))
        return kAllOnes;
    if (st.pwcsName)
        CoTaskMemFree(st.pwcsName);
    return st.cbSize.QuadPart;
}

// A void pointer carries no type, so it must first be cast back to the exact base it was made
// from, IYxUnk; only then can the further casts adjust the address to the whole object.
YxStmAttached* ViewOf(void* base)
{
    return static_cast<YxStmAttached*>(static_cast<_ObjImplBase*>(static_cast<IYxUnk*>(base)));
}

}  // namespace

// --- interfaces -------------------------------------------------------------------------

YX_QI_SPEC YxStmAttached::YxQiExtra()
{
    typedef YxStmAttached K;
    // The rows with a null function have no condition; the others ask theirs on each query, as the
    // answer depends on the source attached at that time. The count in the returned spec has to
    // follow the number of rows.
    static const YX_QI_ENTRY rows[6] = {
        {&__uuidof(IYxSeqStm), YxDetail::ItfOffset<K, IYxStmAttached>(), nullptr},
        {&__uuidof(ISequentialStream), YxDetail::ItfOffset<K, IYxStmAttached>(), nullptr},
        {&__uuidof(IYxStm), YxDetail::ItfOffset<K, IYxStmAttached>(), &K::QiPositionable},
        {&__uuidof(IStream), YxDetail::ItfOffset<K, IStream>(), &K::QiPositionable},
        {&__uuidof(ILockBytes), YxDetail::ItfOffset<K, ILockBytes>(), &K::QiPositionable},
        {&__uuidof(IYxStmBuf), YxDetail::ItfOffset<K, IYxStmBuf>(), &K::QiBuf},
    };
    return YX_QI_SPEC{rows, 6};
}

// S_OK lets the row's offset answer; a view without a source answers too.
HRESULT YxStmAttached::QiPositionable(void* base, REFIID, uint32_t, void**)
{
    YxStmAttached* view = ViewOf(base);
    return view->m_src && view->Sequential() ? E_NOTIMPL : S_OK;
}

HRESULT YxStmAttached::QiBuf(void* base, REFIID, uint32_t, void**)
{
    return ViewOf(base)->BufExact() ? S_OK : E_NOTIMPL;
}

HRESULT YxStmAttached::QueryInterfaceFallback(REFIID riid, uint32_t arg, void** out)
{
    if (m_src && Independent())
        return YxQueryUnk(SrcUnk(), riid, arg, out);
    return ObjApiImplBase::QueryInterfaceFallback(riid, arg, out);
}

// Casts m_src back to the interface type it was queried as, since any other type would call
// through the wrong table. Without a source m_kind is YX_STMATT_AUTO and the result is null.
IUnknown* YxStmAttached::SrcUnk() const
{
    switch (m_kind)
    {
    case YX_STMATT_SEQSTM: return static_cast<IYxSeqStm*>(m_src);
    case YX_STMATT_STM: return static_cast<IYxStm*>(m_src);
    case YX_STMATT_ISEQ: return static_cast<ISequentialStream*>(m_src);
    case YX_STMATT_ISTREAM: return static_cast<IStream*>(m_src);
    case YX_STMATT_LOCKBYTES: return static_cast<ILockBytes*>(m_src);
    default: return nullptr;
    }
}

void YxStmAttached::DropSource()
{
    // SrcUnk reads m_kind, so it has to run before the kind is reset. The members are cleared
    // before the releases because a Release can run foreign code that comes back to this view and
    // must not find a pointer that is going away.
    IUnknown* src = SrcUnk();
    IYxStmBuf* buf = m_buf;
    m_src = nullptr;
    m_buf = nullptr;
    m_kind = YX_STMATT_AUTO;
    if (buf)
        buf->Release();
    if (src)
        src->Release();
}

// --- creation and attaching ---------------------------------------------------------------

HRESULT YxStmAttached::InitApi(IUnknown* source, uint32_t kind, uint32_t independent, uint64_t limit, uint64_t offset,
                               uint32_t)
{
    // A null source is no error here, unlike in Attach: the view is created empty and can be
    // attached later.
    m_pos = 0;
    if (!source)
        return S_OK;
    return Attach(source, kind, independent, limit, offset, 1);
}

HRESULT STDMETHODCALLTYPE YxStmAttached::Attach(IUnknown* source, uint32_t kind, uint32_t independent, uint64_t limit,
                                                uint64_t offset, uint32_t rewind)
{
    // The old source goes first, so an Attach that fails below leaves the view without a source,
    // not with the former one. The caller must hold its own reference to the new source during the
    // call.
    DropSource();
    if (!source)
        return E_INVALIDARG;
    // A view over itself would call itself for every operation until the stack
    // runs out.
    IUnknown* self = nullptr;
    // Only IUnknown pointers can be compared for identity: COM has an object answer that query
    // with the same pointer each time, while its other interface pointers may differ.
    IUnknown* other = nullptr;
    YxUnkPart(this)->QueryInterface(__uuidof(IUnknown), reinterpret_cast<void**>(&self));
    source->QueryInterface(__uuidof(IUnknown), reinterpret_cast<void**>(&other));
    bool same = self && self == other;
    if (other)
        other->Release();
    if (self)
        self->Release();
    if (same)
        return E_INVALIDARG;

    void* src = nullptr;
    HRESULT hr = E_NOINTERFACE;
    uint32_t chosen = kind;
    // A kind with a row is binding: if the source does not answer that interface, the attach fails
    // and no other is tried.
    if (const IID* iid = IidOfKind(kind))
    {
        hr = source->QueryInterface(*iid, &src);
    }
    else
    {
        // The earliest row that answers wins: a source with both IStream and ILockBytes is held as
        // YX_STMATT_ISTREAM. Reordering the table changes this choice.
        for (const auto& k : kKinds)
        {
            hr = source->QueryInterface(*k.iid, &src);
            if (SUCCEEDED(hr) && src)
            {
                chosen = k.kind;
                break;
            }
        }
    }
    // A query that reports success but gives no pointer counts as a missing interface.
    if (FAILED(hr) || !src)
        return FAILED(hr) ? hr : E_NOINTERFACE;

    // The reference from the query passes to m_src, so no AddRef is needed; DropSource gives it
    // back.
    m_src = src;
    m_kind = chosen;
    m_limit = limit;
    m_offset = offset;
    m_flags = (m_flags & ~YX_STMATT_F_INDEPENDENT) | (independent ? YX_STMATT_F_INDEPENDENT : 0u);
    // Goes through the view's own Seek, so the kind, window and flags must be stored before it.
    // The result is not looked at: a source that cannot seek is attached all the same.
    if (rewind)
        static_cast<IYxStmAttached*>(this)->Seek(0, YX_STM_SEEK_SET, nullptr);
    // The buffer interface is optional and holds a second reference of its own, which DropSource
    // releases separately.
    void* buf = nullptr;
    if (SUCCEEDED(source->QueryInterface(__uuidof(IYxStmBuf), &buf)))
        m_buf = static_cast<IYxStmBuf*>(buf);
    return S_OK;
}

// --- the source's position ----------------------------------------------------------------

HRESULT YxStmAttached::SrcTell(uint64_t* pos)
{
    // Any kind other than YX_STMATT_STM is treated as IStream here and in SrcSeekAbs, so callers
    // must have ruled out the remaining kinds first, as Transfer does with Seekable().
    if (m_kind == YX_STMATT_STM)
        return static_cast<IYxStm*>(m_src)->Seek(0, YX_STM_SEEK_CUR, pos);
    ULARGE_INTEGER np = Uli(0);
    HRESULT hr = static_cast<IStream*>(m_src)->Seek(Li(0), STREAM_SEEK_CUR, &np);
    if (SUCCEEDED(hr))
        *pos = np.QuadPart;
    return hr;
}

HRESULT YxStmAttached::SrcSeekAbs(uint64_t pos)
{
    if (m_kind == YX_STMATT_STM)
        return static_cast<IYxStm*>(m_src)->Seek(pos, YX_STM_SEEK_SET, nullptr);
    return static_cast<IStream*>(m_src)->Seek(Li(pos), STREAM_SEEK_SET, nullptr);
}

// Moves the source by a position counted in the view and hands the new one back in the same terms.
// With m_offset 100, a seek to 20 moves the source to 120 and reports 20; raw leaves the offset
// out of the sum.
HRESULT YxStmAttached::SrcSeek(uint64_t offset, uint32_t origin, uint64_t* newPos, bool raw)
{
    if (!m_src || !Seekable())
        return E_NOTIMPL;
    uint64_t base = raw ? 0 : m_offset;
    uint32_t method = YX_STM_SEEK_SET;
    uint64_t target;
    if (origin == YX_STM_SEEK_CUR)
    {
        // A relative distance is the same for view and source, so the window's offset is not
        // added.
        method = YX_STM_SEEK_CUR;
        target = offset;
    }
    else if (origin == YX_STM_SEEK_END)
    {
        // The end counted back, as everywhere in the framework.
        uint64_t size = PrimGetSize();
        // An unknown size gives no end to count back from, and the all-ones value would only
        // produce a wrapped target.
        if (size == kAllOnes)
            return E_FAIL;
        // With a view size of 50, m_offset 100 and offset 10, the source goes to 140, which the
        // view reports as 40.
        target = size + base - offset;
    }
    else
    {
        target = offset + base;
    }
    uint64_t q = 0;
    HRESULT hr;
    if (m_kind == YX_STMATT_STM)
    {
        hr = static_cast<IYxStm*>(m_src)->Seek(target, method, &q);
    }
    else
    {
        ULARGE_INTEGER np = Uli(0);
        hr = static_cast<IStream*>(m_src)->Seek(Li(target),
                                                method == YX_STM_SEEK_CUR ? STREAM_SEEK_CUR : STREAM_SEEK_SET, &np);
        q = np.QuadPart;
    }
    if (FAILED(hr))
        return hr;
    if (newPos)
        *newPos = q - base;
    return hr;
}

// --- primitives ---------------------------------------------------------------------------

uint64_t YxStmAttached::PrimGetPos()
{
    if (!m_src)
        return m_pos;
    // A sequential source has a position that the view cannot learn, so all ones stands for
    // unknown.
    if (Independent())
        return Sequential() ? kAllOnes : m_pos;
    // ILockBytes keeps no position of its own, so even a shared view has to count in m_pos.
    if (m_kind == YX_STMATT_LOCKBYTES)
        return m_pos;
    // Stays 0 for a shared sequential source and when the IStream does not tell its position; the
    // view then reports 0.
    uint64_t s = 0;
    if (m_kind == YX_STMATT_STM)
    {
        s = static_cast<IYxStm*>(m_src)->GetPos();
    }
    else if (m_kind == YX_STMATT_ISTREAM)
    {
        ULARGE_INTEGER np = Uli(0);
        if (static_cast<IStream*>(m_src)->Seek(Li(0), STREAM_SEEK_CUR, &np) == S_OK)
            s = np.QuadPart;
    }
    // Outside the window the view stands at its start (the next transfer moves
    // the source there).
    if (s < m_offset || (HasLimit() && s - m_offset > m_limit))
        return 0;
    // With m_offset 100 and m_limit 50, a source at 130 gives 30 and one at 150 gives 50, the
    // window's end. At 99 or 151 the test above has already answered 0.
    return s - m_offset;
}

uint64_t YxStmAttached::PrimGetSize()
{
    if (!m_src)
        return 0;
    // A limit is itself the size; the source is not asked, so its real length plays no part.
    if (HasLimit())
        return m_limit;
    uint64_t size;
    switch (m_kind)
    {
    case YX_STMATT_SEQSTM:
    case YX_STMATT_STM: size = static_cast<IYxSeqStm*>(m_src)->GetSize(); break;
    case YX_STMATT_ISTREAM: size = StatSize(static_cast<IStream*>(m_src)); break;
    case YX_STMATT_LOCKBYTES: size = StatSize(static_cast<ILockBytes*>(m_src)); break;
    case YX_STMATT_ISEQ: size = kAllOnes; break;
    default: size = 0; break;
    }
    // Has to come before the subtraction, which would turn the unknown mark into a huge but
    // ordinary size.
    if (size == kAllOnes)
        return kAllOnes;
    // With m_offset 100, a source of 130 bytes gives 30, and one of 80 gives 0 instead of a
    // wrapped difference.
    return size < m_offset ? 0 : size - m_offset;
}

HRESULT YxStmAttached::PrimResize(uint64_t size)
{
    if (!m_src)
        return E_FAIL;
    // A window cannot be resized.
    if (HasLimit())
        return S_FALSE;
    // The source's size would wrap into a small one and cut it.
    if (size + m_offset < size)
        return YX_E_SIZE_LIMIT;
    // The bytes before the window count too: with m_offset 100, a view size of 50 asks the source
    // for 150.
    uint64_t target = size + m_offset;
    switch (m_kind)
    {
    case YX_STMATT_SEQSTM:
    case YX_STMATT_STM: return static_cast<IYxSeqStm*>(m_src)->SetSize(target);
    case YX_STMATT_ISTREAM: return static_cast<IStream*>(m_src)->SetSize(Uli(target));
    case YX_STMATT_LOCKBYTES: return static_cast<ILockBytes*>(m_src)->SetSize(Uli(target));
    case YX_STMATT_ISEQ: return S_FALSE;
    default: return E_NOTIMPL;
    }
}

// Does one read or write for both directions. count goes in as the wanted number of bytes and is
// replaced by the moved number only when the source's call succeeds. pos matters only for
// ILockBytes and for independent views over a positionable source; a shared view over such a
// source continues where the source stands.
HRESULT YxStmAttached::Transfer(uint64_t pos, void* buffer, uint32_t* count, bool write)
{
    if (!m_src)
        return E_FAIL;
    ULONG done = 0;
    HRESULT hr;
    if (Sequential())
    {
        // At the source's own position, whatever the view's says.
        ISequentialStream* seq = m_kind == YX_STMATT_ISEQ ? static_cast<ISequentialStream*>(m_src) : nullptr;
        // Exactly one of the two pointers is set, provided that Sequential() holds for just these
        // two kinds; a further sequential kind would need its own branch here.
        IYxSeqStm* yseq = m_kind == YX_STMATT_SEQSTM ? static_cast<IYxSeqStm*>(m_src) : nullptr;
        if (write)
            hr = seq ? seq->Write(buffer, *count, &done) : yseq->Write(buffer, *count, &done);
        else
            hr = seq ? seq->Read(buffer, *count, &done) : yseq->Read(buffer, *count, &done);
        if (SUCCEEDED(hr))
            *count = done;
        return hr;
    }
    if (m_kind == YX_STMATT_LOCKBYTES)
    {
        // ILockBytes takes the absolute position with each call, so nothing is moved or put back:
        // pos 20 with m_offset 100 goes to 120.
        ILockBytes* lb = static_cast<ILockBytes*>(m_src);
        hr = write ? lb->WriteAt(Uli(pos + m_offset), buffer, *count, &done)
                   : lb->ReadAt(Uli(pos + m_offset), buffer, *count, &done);
        if (SUCCEEDED(hr))
            *count = done;
        return hr;
    }
    if (!Seekable())
        return E_NOTIMPL;

    // The source's position serves twice: to see whether a shared source stands outside the
    // window, and to put it back after an independent transfer.
    uint64_t c = 0;
    hr = SrcTell(&c);
    if (FAILED(hr))
        return hr;
    // An independent view imposes its own position each time, since others may have moved the
    // source. A shared one moves it only from outside the window: with m_offset 100 and m_limit
    // 50, a source at 40 goes to 100, while one at 150 stays at the window's end.
    if (Independent())
        hr = SrcSeekAbs(pos + m_offset);
    else if (c < m_offset || (HasLimit() && c - m_offset > m_limit))
        hr = SrcSeekAbs(m_offset);
    if (FAILED(hr))
        return hr;
    if (m_kind == YX_STMATT_STM)
    {
        IYxStm* stm = static_cast<IYxStm*>(m_src);
        hr = write ? stm->Write(buffer, *count, &done) : stm->Read(buffer, *count, &done);
    }
    else
    {
        IStream* stm = static_cast<IStream*>(m_src);
        hr = write ? stm->Write(buffer, *count, &done) : stm->Read(buffer, *count, &done);
    }
    if (SUCCEEDED(hr))
        *count = done;
    if (!Independent())
        return hr;
    // Put back also after a failure: the source's other users expect it there.
    HRESULT back = SrcSeekAbs(c);
    // The transfer's own error comes first; a failed return of the position is reported only if
    // the transfer succeeded. By then count already holds the moved bytes.
    return SUCCEEDED(hr) ? back : hr;
}

HRESULT YxStmAttached::PrimReadAt(uint64_t pos, void* buffer, uint32_t* count)
{
    return Transfer(pos, buffer, count, false);
}

HRESULT YxStmAttached::PrimWriteAt(uint64_t pos, const void* buffer, uint32_t* count)
{
    // The const is dropped only to share Transfer; with write set, the buffer is passed on to
    // write calls alone.
    return Transfer(pos, const_cast<void*>(buffer), count, true);
}

// For a shared positionable source this is more than a calculation: SrcSeek really moves the
// source. In the remaining positionable cases, ILockBytes included, the base class works out the
// position and the source is not touched.
HRESULT YxStmAttached::PrimSeekCalc(uint64_t size, uint64_t offset, uint32_t origin, uint64_t* pos)
{
    if (!m_src)
        return E_FAIL;
    if (!Independent() && Seekable())
        return SrcSeek(offset, origin, pos, false);
    // Also an independent one: it transfers at the source's position, which
    // no seek of the view can move.
    if (Sequential())
        return E_NOTIMPL;
    return YxStmBase::PrimSeekCalc(size, offset, origin, pos);
}

// --- slots --------------------------------------------------------------------------------

// An independent view over a sequential source has no position of its own to
// count from: it transfers at the source's position.
STDMETHODIMP YxStmAttached::Read(void* buffer, ULONG count, ULONG* done)
{
    if (!(m_src && Independent() && Sequential()))
        return StmRead(buffer, count, done);
    uint32_t n = count;
    if (n)
    {
        // The position 0 is only a filler, as Transfer ignores it for a sequential source. A zero
        // count skips the call and succeeds with 0 bytes done.
        HRESULT hr = Transfer(0, buffer, &n, false);
        if (FAILED(hr))
            return hr;
    }
    if (done)
        *done = n;
    // A short read is a success of its own kind: 60 bytes out of 100 give S_FALSE with done at 60.
    return n == count ? S_OK : S_FALSE;
}

STDMETHODIMP YxStmAttached::Write(const void* buffer, ULONG count, ULONG* done)
{
    if (!(m_src && Independent() && Sequential()))
        return StmWrite(buffer, count, done);
    uint32_t n = count;
    if (n)
    {
        // As in Read, the position is a filler. On failure the function returns before done is
        // written.
        HRESULT hr = Transfer(0, const_cast<void*>(buffer), &n, true);
        if (FAILED(hr))
            return hr;
    }
    if (done)
        *done = n;
    return n == count ? S_OK : S_FALSE;
}

STDMETHODIMP YxStmAttached::Rewind()
{
    if (!m_src)
        return S_FALSE;
    // An independent view over a positionable source rewinds only itself: its
    // source and the source's other views stay where they are.
    HRESULT hr = S_OK;
    // An IYxSeqStm source is rewound even for an independent view, because such a view transfers
    // at the source's position and has none of its own to reset.
    if (m_kind == YX_STMATT_SEQSTM)
        hr = static_cast<IYxSeqStm*>(m_src)->Rewind();
    else if (m_kind == YX_STMATT_STM && !Independent())
        hr = static_cast<IYxStm*>(m_src)->Rewind();
    else if (m_kind == YX_STMATT_ISTREAM && !Independent())
        hr = static_cast<IStream*>(m_src)->Seek(Li(0), STREAM_SEEK_SET, nullptr);
    if (FAILED(hr))
        return hr;
    // For a shared positionable source this moves on from the source's start to the window's: with
    // m_offset 100 it ends at 100.
    return static_cast<IYxStmAttached*>(this)->Seek(0, YX_STM_SEEK_SET, nullptr);
}

STDMETHODIMP YxStmAttached::Clone(IYxStmAttached** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // The new view shares the source, kind and window but is independent, whatever this one is. It
    // begins at the window's start; m_pos is not handed over.
    return YxStmAttachedCreate(SrcUnk(), m_kind, true, m_limit, m_offset, out);
}

STDMETHODIMP YxStmAttached::Commit(DWORD flags)
{
    if (m_src && m_kind == YX_STMATT_ISTREAM)
        return static_cast<IStream*>(m_src)->Commit(flags);
    // ILockBytes has no commit with flags, so the flags are dropped and its buffers are flushed.
    if (m_src && m_kind == YX_STMATT_LOCKBYTES)
        return static_cast<ILockBytes*>(m_src)->Flush();
    return S_FALSE;
}

// op selects the call: 0 reverts, 1 locks, 2 unlocks. The source is asked for IStream whatever
// kind it is held as, and ILockBytes comes second.
HRESULT YxStmAttached::ForwardRegion(int op, ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD type)
{
    if (!m_src)
        return E_FAIL;
    IUnknown* src = SrcUnk();
    IStream* stm = nullptr;
    if (SUCCEEDED(src->QueryInterface(__uuidof(IStream), reinterpret_cast<void**>(&stm))) && stm)
    {
        HRESULT hr = op == 0   ? stm->Revert()
                     : op == 1 ? stm->LockRegion(offset, count, type)
                               : stm->UnlockRegion(offset, count, type);
        stm->Release();
        return hr;
    }
    ILockBytes* lb = nullptr;
    // ILockBytes has no Revert, so op 0 skips this branch and ends in E_NOTIMPL.
    if (op != 0 && SUCCEEDED(src->QueryInterface(__uuidof(ILockBytes), reinterpret_cast<void**>(&lb))) && lb)
    {
        HRESULT hr = op == 1 ? lb->LockRegion(offset, count, type) : lb->UnlockRegion(offset, count, type);
        lb->Release();
        return hr;
    }
    return E_NOTIMPL;
}

STDMETHODIMP YxStmAttached::Revert() { return ForwardRegion(0, Uli(0), Uli(0), 0); }

STDMETHODIMP YxStmAttached::LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD type)
{
    return ForwardRegion(1, offset, count, type);
}

STDMETHODIMP YxStmAttached::UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD type)
{
    return ForwardRegion(2, offset, count, type);
}

STDMETHODIMP YxStmAttached::WriteTo(ISequentialStream* dst, ULONGLONG count, ULONGLONG* moved)
{
    // Checked again although QiBuf guards the query: a caller can keep the interface pointer while
    // Attach changes the source. BufExact() must imply a set m_buf, which is used below without a
    // test.
    if (!BufExact())
        return E_FAIL;
    return m_buf->WriteTo(dst, count, moved);
}

STDMETHODIMP YxStmAttached::ReadFrom(ISequentialStream* src, ULONGLONG count, ULONGLONG* moved)
{
    if (!BufExact())
        return E_FAIL;
    return m_buf->ReadFrom(src, count, moved);
}

// --- creation helpers ---------------------------------------------------------------------

HRESULT YxStmAttachedCreate(IUnknown* source, uint32_t kind, bool independent, uint64_t limit, uint64_t offset,
                            IYxStmAttached** out)
{
    // The arguments line up with InitApi's parameters; the last one falls on the unnamed
    // parameter, which InitApi does not use.
    return YxCreateByEntryPoint<YxStmAttached, IEntryPoint_YxStmAttached>(CLSID_YxStmAttached, out, source, kind,
                                                                          independent ? 1u : 0u, limit, offset, 1u);
}

HRESULT YxStmCloneOf(IUnknown* stm, IYxStmAttached** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // Refused here because YxStmAttachedCreate accepts a null source and would return an empty
    // view as a success.
    if (!stm)
        return E_INVALIDARG;
    // Independent, without a limit and from offset 0: the new view covers the whole source, and
    // over a positionable one it reads without disturbing the position that others use.
    return YxStmAttachedCreate(stm, YX_STMATT_AUTO, true, YX_STM_SIZE_UNKNOWN, 0, out);
}
