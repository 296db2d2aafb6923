// The zip writer over yxzip.
#include "zip/MiniZipWriter.h"

#include <cstring>
#include <new>

namespace {

// Upper bound of the buffer CopyRange allocates, whatever the length of the range.
constexpr uint32_t kCopyChunk = 64 * 1024;
constexpr uint32_t kSigDescriptor = 0x08074b50;
// From this much free space on, Compact runs even when not forced and whatever m_threshold says.
constexpr uint64_t k4GiB = 0x100000000ull;

// Copies of records own std::string texts: an allocation that fails is a
// result, never an exception through a framework slot.
template <class F>
HRESULT Guard(F&& f)
{
    try
    {
        return f();
    }
    catch (const std::bad_alloc&)
    {
        return E_OUTOFMEMORY;
    }
    catch (...)
    {
        return E_FAIL;
    }
}

bool HasZip64Field(const std::string& extra)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(extra.data());
    // Each extra field is a 2-byte id, a 2-byte length and the payload, all little-endian: a field
    // with length 5 moves off by 9. The loop condition keeps the four header bytes inside the
    // text, and a length that runs past the end stops the walk.
    for (size_t off = 0; off + 4 <= extra.size();)
    {
        uint16_t id = static_cast<uint16_t>(p[off] | (p[off + 1] << 8));
        uint16_t sz = static_cast<uint16_t>(p[off + 2] | (p[off + 3] << 8));
        if (id == 0x0001)
            return true;
        off += 4u + sz;
    }
    return false;
}

// The local-header form of a record: zip64 room is kept where the old header
// had it, so that changing attributes of an entry written with unknown sizes
// rewrites its header in place instead of moving its data.
HRESULT BuildLocal(const yxzip::FileInfo& info, bool zip64Room, std::vector<uint8_t>* out)
{
    return Guard([&]() -> HRESULT {
        yxzip::FileInfo fi = info;
        if (zip64Room)
            fi.zip64 = yxzip::kZip64Force;
        yxzip::MemStream ms;
        int32_t r = yxzip::WriteLocalHeader(&ms, fi);
        // The header goes to a memory stream, so there is no framework stream whose HRESULT could
        // be fetched.
        if (r < 0)
            return YxMiniZipHr(r, nullptr);
        *out = std::move(ms.Data());
        return S_OK;
    });
}

void ApplyAttr(yxzip::FileInfo* fi, const YX_ARCZIP_ENTRY_ATTR* record)
{
    // ModifyEntry compares exactly these four fields to see whether an edit changes anything; a
    // field added here has to be compared there as well.
    fi->externalAttributes = record->attributes;
    fi->modified = record->modified;
    fi->accessed = record->accessed;
    fi->created = record->created;
}

}  // namespace

YxMiniZipWriter::YxMiniZipWriter() { m_free.SetKind(YX_VALKIND_U64); }

YxMiniZipWriter::~YxMiniZipWriter()
{
    // Finalize refuses to run while an entry is being written, so the unfinished entry is taken
    // out first. Finalize's result is lost here; a caller that needs it has to call Close or
    // Finalize beforehand.
    if (m_entryOpen)
        AbortEntryWrite();
    Finalize();
    ClearList();
    // The base version closes the archive even if Finalize failed, where this class's own Close
    // would return early and stay open.
    YxMiniZip::Close();
}

void YxMiniZipWriter::ClearList()
{
    m_entries.SetCount(0);
    m_free.Clear();
    m_current = -1;
}

// --- I/O ---------------------------------------------------------------------------------

HRESULT YxMiniZipWriter::StreamSize(uint64_t* size)
{
    IYxStm* s = GetStream();
    if (!s)
        return YX_E_INVALID_STATE;
    *size = s->GetSize();
    // New entries and the directory are placed at the stream's end, so a stream that cannot tell
    // its size cannot be written.
    return *size == YX_STM_SIZE_UNKNOWN ? YX_E_UNSUPPORTED : S_OK;
}

HRESULT YxMiniZipWriter::Resize(uint64_t size)
{
    IYxStm* s = GetStream();
    HRESULT hr = s->SetSize(size);
    if (FAILED(hr))
        return hr;
    // A stream that kept another size has not done what the list now assumes.
    return s->GetSize() == size ? S_OK : STG_E_MEDIUMFULL;
}

HRESULT YxMiniZipWriter::ReadAt(uint64_t pos, void* buffer, uint32_t count)
{
    IYxStm* s = GetStream();
    HRESULT hr = s->Seek(pos, YX_STM_SEEK_SET, nullptr);
    // Positions come from the archive's records, so one the stream rejects, like a short read
    // below, is reported as damage in the file.
    if (FAILED(hr))
        return hr == E_INVALIDARG ? YX_E_FILE_CORRUPT : hr;
    ULONG n = 0;
    hr = s->Read(buffer, count, &n);
    if (FAILED(hr))
        return hr;
    return n == count ? S_OK : YX_E_FILE_CORRUPT;
}

HRESULT YxMiniZipWriter::WriteAt(uint64_t pos, const void* buffer, uint32_t count)
{
    IYxStm* s = GetStream();
    HRESULT hr = s->Seek(pos, YX_STM_SEEK_SET, nullptr);
    if (FAILED(hr))
        return hr;
    ULONG n = 0;
    hr = s->Write(buffer, count, &n);
    if (FAILED(hr))
        return hr;
    return n == count ? S_OK : STG_E_MEDIUMFULL;
}

HRESULT YxMiniZipWriter::CopyRange(uint64_t src, uint64_t dst, uint64_t len, bool* written)
{
    *written = false;
    // The copy runs from low to high addresses, so overlapping ranges are allowed only when dst
    // lies below src. ModifyEntry and Compact move data down that way; a span that grows is copied
    // beyond the old end, where nothing overlaps.
    if (len == 0 || src == dst)
        return S_OK;
    uint32_t chunk = len < kCopyChunk ? static_cast<uint32_t>(len) : kCopyChunk;
    void* buf = YxMemRealloc(chunk, nullptr);
    if (!buf)
        return E_OUTOFMEMORY;
    HRESULT hr = S_OK;
    for (uint64_t done = 0; done < len && SUCCEEDED(hr);)
    {
        uint32_t n = len - done < chunk ? static_cast<uint32_t>(len - done) : chunk;
        hr = ReadAt(src + done, buf, n);
        // The flag is raised before the write, because a write that fails may already have changed
        // part of the destination. Callers use it to decide whether the entry at the old place is
        // still whole.
        if (SUCCEEDED(hr))
        {
            *written = true;
            hr = WriteAt(dst + done, buf, n);
        }
        done += n;
    }
    YxMemFree(buf);
    return hr;
}

HRESULT YxMiniZipWriter::FreeRange(uint64_t start, uint64_t end)
{
    // Ranges are half-open, so an empty one, such as the gap between two touching entries, is not
    // recorded.
    if (end <= start)
        return S_FALSE;
    return m_free.Insert(YxRangeSet::U64Range(start, end), YX_RANGESET_MERGE);
}

void YxMiniZipWriter::CutBack(uint64_t size)
{
    uint64_t now = 0;
    if (FAILED(StreamSize(&now)) || now <= size)
        return;
    // If the stream cannot be shortened, the tail is kept as free space: cutting 1400 bytes back
    // to 1000 then records 1000 to 1400, and a later Compact can reclaim it.
    if (FAILED(Resize(size)))
        FreeRange(size, now);
}

uint64_t YxMiniZipWriter::FreeBytes() const
{
    uint64_t total = 0;
    for (uint32_t i = 0; i < m_free.GetCount(); ++i)
        total += m_free.GetAt(i)->end.data.u64 - m_free.GetAt(i)->start.data.u64;
    return total;
}

const yxzip::FileInfo* YxMiniZipWriter::EntryInfo(uint64_t index) const
{
    // The pointer leads into the list's own record, so a later ModifyEntry changes what it shows
    // and a removal may end its life. GetEntryInfo hands out a copy instead.
    return index < m_entries.GetCount() ? &m_entries[static_cast<uint32_t>(index)]->info : nullptr;
}

// --- open and walk -----------------------------------------------------------------------

HRESULT YxMiniZipWriter::Open(IYxStm* stream, bool write, bool recover)
{
    if (!write)
        return YxMiniZip::Open(stream, false, recover);
    if (!stream)
        return E_INVALIDARG;
    if (m_open)
        return YX_E_INVALID_STATE;
    ClearList();
    m_free.SetKind(YX_VALKIND_U64);
    m_adapter.SetStream(stream, false);
    // Two adapters share the stream: m_adapter uses the stream's own position for the archive
    // object, while m_io keeps a position of its own for headers, new entries and the directory.
    m_io.SetStream(stream, true);
    m_zip.SetRecover(recover);
    uint64_t size = stream->GetSize();
    if (size == YX_STM_SIZE_UNKNOWN)
        return YX_E_UNSUPPORTED;
    // An empty stream becomes a new archive; anything else has to open as an existing one.
    uint32_t mode = yxzip::kModeRead | (size == 0 ? yxzip::kModeCreate : 0);
    HRESULT hr = YxMiniZipHr(m_zip.Open(&m_adapter, mode), &m_adapter);
    if (SUCCEEDED(hr))
    {
        hr = Guard([&]() -> HRESULT {
            std::vector<yxzip::FileInfo> list;
            HRESULT h = YxMiniZipHr(m_zip.LoadEntries(&list), &m_adapter);
            for (size_t i = 0; SUCCEEDED(h) && i < list.size(); ++i)
            {
                EntryRef e;
                e.Attach(YxHeapNew<YxMiniZipWriterEntry>());
                if (!e)
                    return E_OUTOFMEMORY;
                e->info = std::move(list[i]);
                // Add only makes an empty slot at the end; the record is put into it afterwards.
                if (!m_entries.Add(&h))
                    return FAILED(h) ? h : E_OUTOFMEMORY;
                m_entries[m_entries.GetCount() - 1] = e;
            }
            return h;
        });
    }
    if (FAILED(hr))
    {
        m_zip.Close();
        ClearList();
        return hr;
    }
    // A central-directory offset of 0 is either a new archive or an empty
    // one whose 22 bytes stay in front of the first new entry.
    m_cdOffset = m_zip.CentralDirOffset();
    // Only a directory that was really read from this offset may be cut off later. After a
    // recovery the offset cannot be relied on for that.
    m_cdAtEnd = !m_zip.WasRecovered() && m_cdOffset != 0;
    // A new or recovered archive starts out unclean, so Finalize writes a directory for it even if
    // no entry is changed.
    m_clean = size != 0 && !m_zip.WasRecovered();
    m_writing = true;
    m_entryOpen = false;
    m_closeFailed = S_OK;
    m_open = true;
    return S_OK;
}

HRESULT YxMiniZipWriter::Close()
{
    if (!m_writing)
        return YxMiniZip::Close();
    if (m_entryOpen)
        AbortEntryWrite();
    HRESULT hr = Finalize();
    // The list and the stream stay attached after a failed Finalize, so Close can be called again.
    if (FAILED(hr))
        return hr;
    ClearList();
    m_writing = false;
    m_io.ReleaseStream();
    return YxMiniZip::Close();
}

HRESULT YxMiniZipWriter::GoTo(int64_t position)
{
    if (!m_writing)
        return YxMiniZip::GoTo(position);
    if (position < 0 || static_cast<uint64_t>(position) >= m_entries.GetCount())
        return YX_E_NOT_FOUND;
    return Guard([&]() -> HRESULT {
        // The record is copied, so the pointer from GetEntryInfo survives changes to the list.
        // m_current is set after the copy, so running out of memory leaves the position as it was.
        m_currentInfo = m_entries[static_cast<uint32_t>(position)]->info;
        m_current = position;
        return S_OK;
    });
}

HRESULT YxMiniZipWriter::GoToFirst()
{
    if (!m_writing)
        return YxMiniZip::GoToFirst();
    HRESULT hr = GoTo(0);
    return hr == YX_E_NOT_FOUND ? YX_S_ENUM_END : hr;
}

HRESULT YxMiniZipWriter::GoToNext()
{
    if (!m_writing)
        return YxMiniZip::GoToNext();
    // RemoveEntry sets m_current to -1 when it removes the current entry or one before it; the
    // next call then starts again at entry 0. At the end m_current does not move, so repeated
    // calls keep giving YX_S_ENUM_END.
    HRESULT hr = GoTo(m_current + 1);
    return hr == YX_E_NOT_FOUND ? YX_S_ENUM_END : hr;
}

HRESULT YxMiniZipWriter::GetEntryInfo(const yxzip::FileInfo** info)
{
    if (!m_writing)
        return YxMiniZip::GetEntryInfo(info);
    if (!info)
        return E_POINTER;
    *info = m_current >= 0 ? &m_currentInfo : nullptr;
    return *info ? S_OK : E_INVALIDARG;
}

int YxMiniZipWriter::IsDir()
{
    if (!m_writing)
        return YxMiniZip::IsDir();
    return m_current >= 0 && yxzip::IsDirectory(m_currentInfo) ? 1 : 0;
}

int64_t YxMiniZipWriter::GetEntryPos() { return m_writing ? m_current : YxMiniZip::GetEntryPos(); }

// --- the directory -------------------------------------------------------------------------

HRESULT YxMiniZipWriter::DropCentralDir()
{
    if (!m_cdAtEnd)
        return S_FALSE;
    // Marked before the cut, so whatever happens to the stream Finalize will write a new
    // directory. m_cdAtEnd is cleared only after success, so a failed cut is tried again.
    m_clean = false;
    HRESULT hr = Resize(m_cdOffset);
    if (FAILED(hr))
        return hr;
    m_cdAtEnd = false;
    return S_OK;
}

HRESULT YxMiniZipWriter::Finalize()
{
    if (!m_writing || !GetStream())
        return S_FALSE;
    if (m_entryOpen)
        return YX_E_ENTRY_WRITING;
    if (m_clean)
        return S_FALSE;
    // A directory a failed Finalize left half written goes first.
    HRESULT hr = DropCentralDir();
    if (FAILED(hr))
        return hr;
    // Forced, so the remaining holes are closed while the entries are still the last thing in the
    // file; the directory then follows the final offsets.
    hr = Compact(true);
    if (FAILED(hr))
        return hr;
    uint64_t end = 0;
    hr = StreamSize(&end);
    if (FAILED(hr))
        return hr;
    m_io.SetPosition(end);
    // Set before the directory is written: if writing stops halfway, the next DropCentralDir cuts
    // the file back to this offset and removes the partial directory.
    m_cdAtEnd = true;
    m_cdOffset = end;
    hr = Guard([&]() -> HRESULT {
        int32_t r = yxzip::WriteCentralDirectory(&m_io, m_entries.GetCount(), [&](yxzip::Stream* s, uint64_t i) {
            return yxzip::WriteCentralHeader(s, m_entries[static_cast<uint32_t>(i)]->info);
        });
        return YxMiniZipHr(r, &m_io);
    });
    if (FAILED(hr))
        return hr;
    m_clean = true;
    return S_OK;
}

// --- new entries --------------------------------------------------------------------------

HRESULT YxMiniZipWriter::AddEntry(uint64_t* index, const char* name, const YX_ARCZIP_ENTRY_ATTR* record,
                                  uint16_t method, uint16_t level, const char* password, bool raw)
{
    if (!m_writing)
        return E_ACCESSDENIED;
    if (m_entryOpen)
        return YX_E_ENTRY_WRITING;
    if (!name)
        return E_INVALIDARG;
    // The build has no encryption.
    if (password)
        return YX_E_UNSUPPORTED;
    // New data goes where the directory was, so the directory is cut off first and the size is
    // taken afterwards.
    HRESULT hr = DropCentralDir();
    if (FAILED(hr))
        return hr;
    uint64_t end = 0;
    hr = StreamSize(&end);
    if (FAILED(hr))
        return hr;
    EntryRef e;
    e.Attach(YxHeapNew<YxMiniZipWriterEntry>());
    if (!e)
        return E_OUTOFMEMORY;
    hr = Guard([&]() -> HRESULT {
        yxzip::FileInfo fi;
        fi.versionMadeBy = yxzip::kVersionMadeBy;
        fi.flag = yxzip::kFlagUtf8;
        fi.compressionMethod = method;
        // The length is not known yet; CloseEntryWrite replaces this record with the writer's
        // final one.
        fi.uncompressedSize = yxzip::kSizeUnknown;
        fi.name = name;
        if (record)
            ApplyAttr(&fi, record);
        // DropCentralDir leaves the flag alone when there was no directory to cut, so it is
        // cleared here as well.
        m_clean = false;
        m_io.SetPosition(end);
        // Levels above 9 are lowered to 9.
        int32_t r = m_writer.Open(&m_io, fi, static_cast<int16_t>(level > 9 ? 9 : level), raw);
        if (r < 0)
            return YxMiniZipHr(r, &m_io);
        e->info = m_writer.Info();
        return S_OK;
    });
    if (SUCCEEDED(hr) && !m_entries.Add(&hr))
        hr = FAILED(hr) ? hr : E_OUTOFMEMORY;
    if (FAILED(hr))
    {
        if (m_writer.IsOpen())
            m_writer.Close();
        // Bytes of a header already written are taken off again, so a failed call leaves no stray
        // data at the end.
        CutBack(end);
        return hr;
    }
    // The entry being written is the last in the list, and CloseEntryWrite and AbortEntryWrite
    // rely on that. While m_entryOpen is set, AddEntry, ModifyEntry and Finalize refuse to run,
    // which keeps it there.
    m_entries[m_entries.GetCount() - 1] = e;
    m_entryStart = end;
    m_entryOpen = true;
    m_closeFailed = S_OK;
    if (index)
        *index = m_entries.GetCount() - 1;
    return S_OK;
}

HRESULT YxMiniZipWriter::WriteEntry(const void* buffer, uint32_t count, uint32_t* written)
{
    if (written)
        *written = 0;
    if (!m_writing)
        return E_ACCESSDENIED;
    // After a failed CloseEntryWrite the entry still counts as open although its writer may be
    // closed; the error kept from that close is then returned.
    if (!m_entryOpen || !m_writer.IsOpen())
        return FAILED(m_closeFailed) ? m_closeFailed : YX_E_INVALID_STATE;
    uint32_t done = 0;
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    while (done < count)
    {
        uint32_t n = count - done > 0x40000000u ? 0x40000000u : count - done;
        int32_t r = m_writer.Write(p + done, static_cast<int32_t>(n));
        if (r < 0)
            return YxMiniZipHr(r, &m_io);
        done += static_cast<uint32_t>(r);
        // A short count ends the loop with S_OK and the smaller total in *written. This also stops
        // a writer that accepts nothing from looping forever.
        if (static_cast<uint32_t>(r) < n)
            break;
    }
    if (written)
        *written = done;
    return S_OK;
}

HRESULT YxMiniZipWriter::CloseEntryWrite(uint64_t* size)
{
    if (!m_writing)
        return E_ACCESSDENIED;
    if (!m_entryOpen)
        return YX_E_INVALID_STATE;
    if (!m_writer.IsOpen())
        return FAILED(m_closeFailed) ? m_closeFailed : YX_E_INVALID_STATE;
    HRESULT hr = YxMiniZipHr(m_writer.Close(), &m_io);
    if (FAILED(hr))
    {
        // m_entryOpen stays set, so only AbortEntryWrite, called directly or through Close or the
        // destructor, gets the writer out of this state.
        m_closeFailed = hr;
        return hr;
    }
    YxMiniZipWriterEntry* e = m_entries[m_entries.GetCount() - 1];
    hr = Guard([&]() -> HRESULT {
        e->info = m_writer.Info();
        return S_OK;
    });
    if (FAILED(hr))
    {
        m_closeFailed = hr;
        return hr;
    }
    // The writer leaves the stream after the data.
    e->span = m_io.Position() - m_entryStart;
    // The span just stored runs from the local header to the writer's last byte: a start of 500
    // and an end of 812 give 312. The header's own length is not recorded here, so measured is
    // left alone and Measure reads it when needed.
    m_entryOpen = false;
    if (size)
        *size = e->info.uncompressedSize;
    return S_OK;
}

HRESULT YxMiniZipWriter::AbortEntryWrite()
{
    if (!m_entryOpen)
        return S_FALSE;
    if (m_writer.IsOpen())
        m_writer.Close();
    m_entries.RemoveAt(m_entries.GetCount() - 1);
    m_entryOpen = false;
    m_closeFailed = S_OK;
    // The entry was appended at m_entryStart, so cutting there removes its header and all its
    // data. The old directory is already gone; Finalize writes a new one.
    CutBack(m_entryStart);
    return S_OK;
}

// --- entries in the file --------------------------------------------------------------------

HRESULT YxMiniZipWriter::Measure(YxMiniZipWriterEntry* e)
{
    // The result is cached, so code that changes an entry's header or span has to update headerLen
    // and span itself, as ModifyEntry does.
    if (e->measured)
        return S_OK;
    uint64_t p = e->info.localHeaderOffset;
    HRESULT hr = Guard([&]() -> HRESULT {
        m_io.SetPosition(p);
        yxzip::FileInfo local;
        int32_t r = yxzip::ReadLocalHeader(&m_io, &local);
        if (r == yxzip::kEndOfStream)
            return YX_E_FILE_CORRUPT;
        if (r < 0)
            return YxMiniZipHr(r, &m_io);
        // The length comes from reading the local header, since its extra field may differ in size
        // from the one in the central record.
        e->headerLen = m_io.Position() - p;
        e->localZip64 = HasZip64Field(local.extra);
        return S_OK;
    });
    if (FAILED(hr))
        return hr;
    uint64_t size = 0;
    hr = EntriesEnd(&size);
    if (FAILED(hr))
        return hr;
    uint64_t dataStart = p + e->headerLen;
    uint64_t csize = e->info.compressedSize;
    // Compared by subtraction, because adding a huge compressed size to dataStart could overflow
    // and pass.
    if (dataStart > size || csize > size - dataStart)
        return YX_E_FILE_CORRUPT;
    uint64_t span = e->headerLen + csize;
    if (e->info.flag & yxzip::kFlagDataDescriptor)
    {
        // The descriptor: its signature when present, the CRC, and sizes of
        // 64 bits behind a local zip64 field, else 32.
        uint8_t sig[4] = {};
        uint64_t at = dataStart + csize;
        bool withSig = false;
        // With fewer than 4 bytes left no signature is read. The span then reaches past the end,
        // and CheckSpan refuses it.
        if (size - at >= 4)
        {
            hr = ReadAt(at, sig, 4);
            if (FAILED(hr))
                return hr;
            withSig = (static_cast<uint32_t>(sig[0]) | (sig[1] << 8) | (sig[2] << 16) |
                       (static_cast<uint32_t>(sig[3]) << 24)) == kSigDescriptor;
        }
        // With a signature and 32-bit sizes the descriptor takes 4 + 4 + 8 = 16 bytes; without one
        // and with 64-bit sizes, 4 + 16 = 20.
        span += (withSig ? 4 : 0) + 4 + (e->localZip64 ? 16 : 8);
    }
    e->span = span;
    hr = CheckSpan(e, size);
    if (FAILED(hr))
        return hr;
    e->measured = true;
    return S_OK;
}

HRESULT YxMiniZipWriter::EntriesEnd(uint64_t* end)
{
    // A directory still at the end goes with the first change, so no entry
    // may reach into it: a span measured against the whole file would let a
    // forged size claim the directory's bytes.
    if (m_cdAtEnd)
    {
        *end = m_cdOffset;
        return S_OK;
    }
    return StreamSize(end);
}

HRESULT YxMiniZipWriter::CheckSpan(const YxMiniZipWriterEntry* e, uint64_t fileSize) const
{
    // A forged size would let a move or a compaction carry other entries'
    // bytes along, or free them.
    uint64_t p = e->info.localHeaderOffset;
    if (p > fileSize || e->span > fileSize - p)
        return YX_E_FILE_CORRUPT;
    uint64_t end = p + e->span;
    for (uint32_t i = 0; i < m_entries.GetCount(); ++i)
    {
        const YxMiniZipWriterEntry* o = m_entries[i];
        if (o == e)
            continue;
        uint64_t q = o->info.localHeaderOffset;
        // For an entry at 100 with a span of 50, another one starting at 149 is refused and one at
        // 150 is accepted. An entry that starts earlier and reaches into this one is caught when
        // its own span is checked.
        if (q >= p && q < end)
            return YX_E_FILE_CORRUPT;
    }
    for (uint32_t i = 0; i < m_free.GetCount(); ++i)
    {
        const YX_RANGE* r = m_free.GetAt(i);
        // Two half-open ranges overlap when each starts before the other ends; touching ranges
        // pass.
        if (r->start.data.u64 < end && p < r->end.data.u64)
            return YX_E_FILE_CORRUPT;
    }
    return S_OK;
}

HRESULT YxMiniZipWriter::MeasureEntry(uint64_t index)
{
    if (!m_writing)
        return E_ACCESSDENIED;
    if (index >= m_entries.GetCount())
        return YX_E_NOT_FOUND;
    return Measure(m_entries[static_cast<uint32_t>(index)]);
}

void YxMiniZipWriter::RemoveEntry(uint32_t index, bool dropped)
{
    YxMiniZipWriterEntry* e = m_entries[index];
    // With dropped set the span is freed here, provided it is known. The delete path of
    // ModifyEntry frees the span itself and passes false, so it is not freed twice.
    if (dropped && (e->measured || e->span))
        FreeRange(e->info.localHeaderOffset, e->info.localHeaderOffset + e->span);
    m_entries.RemoveAt(index);
    // Entries behind the removed one move down by one index, so a current position at or after it
    // would point to another record.
    if (m_current >= static_cast<int64_t>(index))
        m_current = -1;
    if (m_removedFn)
        m_removedFn(m_removedCtx, index, dropped);
}

HRESULT YxMiniZipWriter::ModifyEntry(uint64_t index, const char* name, const YX_ARCZIP_ENTRY_ATTR* record)
{
    if (!m_writing)
        return E_ACCESSDENIED;
    if (m_entryOpen)
        return YX_E_ENTRY_WRITING;
    if (index >= m_entries.GetCount())
        return YX_E_NOT_FOUND;
    uint32_t i = static_cast<uint32_t>(index);
    // This reference keeps the record alive while RemoveEntry takes it out of the list.
    EntryRef e = m_entries[i];
    // The delete mark is recognised by its address and not read as text. A null name keeps the old
    // name.
    bool remove = name == YX_MINIZIP_DELETE;

    // The changed record, compared first: an edit that changes nothing must
    // not cost the directory.
    yxzip::FileInfo changed;
    if (!remove)
    {
        bool differs = false;
        HRESULT hc = Guard([&]() -> HRESULT {
            changed = e->info;
            if (name && changed.name != name)
            {
                // The storages pass UTF-8 names; an entry named in the OEM
                // code page would otherwise be read back in the wrong one.
                changed.name = name;
                changed.flag = static_cast<uint16_t>(changed.flag | yxzip::kFlagUtf8);
                differs = true;
            }
            if (record)
            {
                differs = differs || changed.externalAttributes != record->attributes ||
                          changed.modified != record->modified || changed.accessed != record->accessed ||
                          changed.created != record->created;
                ApplyAttr(&changed, record);
            }
            return S_OK;
        });
        if (FAILED(hc))
            return hc;
        if (!differs)
            return S_FALSE;
    }

    // The span is checked before the directory is cut: a refused call leaves
    // the file as it was, and the end of the writer has nothing to write.
    HRESULT hr = Measure(e);
    if (FAILED(hr))
        return hr;
    uint64_t fileSize = 0;
    hr = EntriesEnd(&fileSize);
    if (FAILED(hr))
        return hr;
    // Measure returns at once for an entry it already knows, but other entries and the free ranges
    // may have changed since, so the span is checked again.
    hr = CheckSpan(e, fileSize);
    if (FAILED(hr))
        return hr;
    hr = DropCentralDir();
    if (FAILED(hr))
        return hr;
    hr = StreamSize(&fileSize);
    if (FAILED(hr))
        return hr;
    m_clean = false;
    uint64_t p = e->info.localHeaderOffset, w = e->span, h1 = e->headerLen;

    if (remove)
    {
        FreeRange(p, p + w);
        RemoveEntry(i, false);
        // The space comes back at the latest with the next Finalize.
        Compact(false);
        // Deleting the last of five entries shifts no index and gives S_OK; deleting the second
        // shifts the rest, and the caller has to renumber.
        return i < m_entries.GetCount() ? YX_S_ENTRIES_RENUMBERED : S_OK;
    }

    std::vector<uint8_t> header;
    // Built before any byte of the entry is touched, so running out of memory here leaves its data
    // as it was.
    hr = BuildLocal(changed, e->localZip64, &header);
    if (FAILED(hr))
        return hr;
    uint64_t h2 = header.size();
    // The data behind the header keeps its length: with h1 = 40, w = 540 and h2 = 60 the new span
    // is 560.
    uint64_t n = h2 + (w - h1);
    uint64_t newOffset = p;

    if (n == w)
    {
        // Only the header is rewritten; the old one is kept to put back.
        std::vector<uint8_t> old;
        hr = Guard([&]() -> HRESULT {
            old.resize(static_cast<size_t>(h1));
            return S_OK;
        });
        if (SUCCEEDED(hr))
            hr = ReadAt(p, old.data(), static_cast<uint32_t>(h1));
        if (FAILED(hr))
            return hr;
        hr = WriteAt(p, header.data(), static_cast<uint32_t>(h2));
        if (FAILED(hr))
        {
            // If the old header cannot be restored either, the bytes at p can no longer be trusted
            // to describe the entry, so it is dropped and its span freed.
            if (FAILED(WriteAt(p, old.data(), static_cast<uint32_t>(h1))))
                RemoveEntry(i, true);
            return hr;
        }
    }
    else if (n < w)
    {
        // In place: the data moves up behind the shorter header, and the tail
        // of the old span is freed. Once a byte moved, a failure leaves the
        // entry neither here nor there: it is dropped.
        bool written = false;
        // With h1 = 50 and h2 = 40 the copy starts at p + 10 and lands at p, which puts the data
        // at p + 40. The first 40 bytes copied are the rest of the old header, overwritten by the
        // new one next.
        hr = CopyRange(p + h1 - h2, p, n, &written);
        if (SUCCEEDED(hr))
        {
            written = true;
            hr = WriteAt(p, header.data(), static_cast<uint32_t>(h2));
        }
        if (FAILED(hr))
        {
            if (written)
                RemoveEntry(i, true);
            return hr;
        }
        FreeRange(p + n, p + w);
    }
    else
    {
        // To the end: the whole span is copied before the record moves, so a
        // failure leaves the entry where it was and the copy is cut off.
        uint64_t end = fileSize;
        bool written = false;
        // The file is enlarged first, so a full medium shows before anything is copied.
        hr = Resize(end + n);
        if (SUCCEEDED(hr))
            hr = CopyRange(p, end + n - w, w, &written);
        if (SUCCEEDED(hr))
            hr = WriteAt(end, header.data(), static_cast<uint32_t>(h2));
        if (FAILED(hr))
        {
            CutBack(end);
            return hr;
        }
        newOffset = end;
        FreeRange(p, p + w);
    }

    // The record changes only after the bytes are in place, and before Compact, which relies on
    // the offsets and spans in the list.
    hr = Guard([&]() -> HRESULT {
        changed.localHeaderOffset = newOffset;
        e->info = std::move(changed);
        return S_OK;
    });
    if (FAILED(hr))
        return hr;
    e->headerLen = h2;
    e->span = n;
    // The edit is already complete, so a compaction that fails does not fail the call; Finalize
    // compacts again.
    Compact(false);
    return S_OK;
}

// --- compaction -----------------------------------------------------------------------------

void YxMiniZipWriter::RebuildFree(uint64_t from, uint64_t end)
{
    m_free.Clear();
    // The live spans from `from` on, in file order; what lies between them is free.
    uint64_t pos = from;
    // Each round picks the entry with the lowest offset at or after pos. With from = 100, entries
    // at 150 (span 50) and 300 (span 100) and an end of 450, the free ranges are 100 to 150, 200
    // to 300 and 400 to 450.
    for (;;)
    {
        const YxMiniZipWriterEntry* next = nullptr;
        for (uint32_t i = 0; i < m_entries.GetCount(); ++i)
        {
            const YxMiniZipWriterEntry* o = m_entries[i];
            uint64_t q = o->info.localHeaderOffset;
            if (q >= pos && (!next || q < next->info.localHeaderOffset))
                next = o;
        }
        if (!next)
            break;
        FreeRange(pos, next->info.localHeaderOffset);
        // An entry whose span is still 0 moves pos on by 1, since otherwise it would be picked
        // again without end.
        pos = next->info.localHeaderOffset + (next->span ? next->span : 1);
    }
    FreeRange(pos, end);
}

HRESULT YxMiniZipWriter::Compact(bool forced)
{
    uint64_t total = FreeBytes();
    // Unforced calls put up with holes up to m_threshold, because closing them may move much of
    // the file.
    if (!forced && total < k4GiB && total <= m_threshold)
        return S_FALSE;
    if (m_free.GetCount() == 0)
        return S_OK;
    uint64_t end = 0;
    HRESULT hr = StreamSize(&end);
    if (FAILED(hr))
        return hr;
    uint64_t from = m_free.GetAt(0)->start.data.u64;

    // The entries behind the first hole in file order, each measured before
    // anything moves.
    YxArrDataT<YxMiniZipWriterEntry*> order;
    for (uint32_t i = 0; i < m_entries.GetCount(); ++i)
    {
        YxMiniZipWriterEntry* e = m_entries[i];
        // Entries in front of the first hole already lie where they belong.
        if (e->info.localHeaderOffset < from)
            continue;
        hr = Measure(e);
        if (FAILED(hr))
            return hr;
        // Binary search for the insertion point keeps order sorted by file offset, which the copy
        // below needs: each entry moves down into space already vacated.
        uint32_t lo = 0, hi = order.GetCount();
        while (lo < hi)
        {
            uint32_t mid = lo + (hi - lo) / 2;
            if (order[mid]->info.localHeaderOffset < e->info.localHeaderOffset)
                lo = mid + 1;
            else
                hi = mid;
        }
        YxMiniZipWriterEntry** slot = order.InsertAt(lo, &hr);
        if (!slot)
            return FAILED(hr) ? hr : E_OUTOFMEMORY;
        *slot = e;
    }

    uint64_t w = from;
    for (uint32_t k = 0; k < order.GetCount(); ++k)
    {
        YxMiniZipWriterEntry* e = order[k];
        uint64_t off = e->info.localHeaderOffset;
        uint64_t next = k + 1 < order.GetCount() ? order[k + 1]->info.localHeaderOffset : end;
        // The length is also limited by the start of the next entry, so a span can never carry
        // that entry's bytes along.
        uint64_t len = e->span < next - off ? e->span : next - off;
        // With a hole from 100, entries at 150 (span 50) and 300 (span 100) move to 100 and 150,
        // and the file is cut at 250.
        if (off != w)
        {
            bool written = false;
            hr = CopyRange(off, w, len, &written);
            if (FAILED(hr))
            {
                // Apart from its new place the entry is still whole where it
                // was; over it, it is neither.
                if (written && w + len > off)
                {
                    for (uint32_t i = 0; i < m_entries.GetCount(); ++i)
                        if (m_entries[i].Get() == e)
                        {
                            RemoveEntry(i, true);
                            break;
                        }
                }
                // Some entries have moved and others have not, so the old free ranges no longer
                // fit and are worked out again from the list.
                RebuildFree(from, end);
                return hr;
            }
            // Changed only after the whole copy succeeded; until then the record points to the old
            // place.
            e->info.localHeaderOffset = w;
        }
        w += len;
    }
    hr = Resize(w);
    m_free.Clear();
    if (FAILED(hr))
    {
        // The entries are already packed, so the only free space left is the tail that could not
        // be cut off.
        FreeRange(w, end);
        return hr;
    }
    return S_OK;
}
