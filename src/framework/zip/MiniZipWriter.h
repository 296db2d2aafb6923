// The zip writer: edits an archive in place through a random-access stream.
// The central directory lives in memory as a list of entries from the open to
// the finish; the old one is cut off the end before the first change, a new
// one is written only when the archive is finished. New entries go to the
// end; a changed entry is rewritten in place when its new form is not longer,
// else moved to the end; freed ranges are squeezed out once they pass the
// threshold, and always before the central directory is written.
//
// Every change leaves the file in a state the list describes: a record
// changes only once the file holds its new form, and what a failed step
// appended is cut off again or remembered as free. An entry whose bytes a
// failure left half moved is dropped from the list (the drop handler hears of
// it) rather than kept over bytes it no longer describes.
#pragma once

#include "YxGenI/RangeSet.h"
#include "zip/MiniZip.h"

// The name argument of ModifyEntry that deletes the entry.
#define YX_MINIZIP_DELETE (reinterpret_cast<const char*>(static_cast<intptr_t>(-1)))

// Total free bytes above which a change compacts the file.
#define YX_MINIZIP_COMPACT_THRESHOLD 0x1000000u

// One entry of the writer's list: its record (which owns its name, extra
// field and comment) and what the writer learnt of its bytes in the file.
class YxMiniZipWriterEntry : public YxOad
{
public:
    yxzip::FileInfo info;
    // Known once measured: the local header's length, the whole span (local
    // header, data, data descriptor), and whether the local header has a
    // zip64 field (its data descriptor then has 64-bit sizes).
    bool measured = false;
    uint64_t headerLen = 0;
    uint64_t span = 0;
    bool localZip64 = false;
};

// Told the index of every entry that leaves the list, at once and in order:
// deleted at the caller's request (dropped false), or dropped by the writer
// on its own after a failure left the entry's bytes half moved. The entries
// behind it are one index lower from then on.
typedef void (*YxMiniZipRemovedFn)(void* ctx, uint64_t index, bool dropped);

class YxMiniZipWriter : public YxMiniZip
{
public:
    YxMiniZipWriter();
    // Finalize, then the reader's Close.
    ~YxMiniZipWriter() override;

    // write false: the reader's open. Otherwise an empty stream becomes a new
    // archive, and the entries of an existing one are read into the list.
    HRESULT Open(IYxStm* stream, bool write, bool recover) override;
    // Finalize; on success the reader's Close.
    HRESULT Close() override;
    // In writing mode positions are list indexes; YX_E_NOT_FOUND (GoTo) or
    // YX_S_ENUM_END (GoToFirst, GoToNext) past the last.
    HRESULT GoToFirst() override;
    HRESULT GoToNext() override;
    HRESULT GoTo(int64_t position) override;
    HRESULT GetEntryInfo(const yxzip::FileInfo** info) override;
    int IsDir() override;
    int64_t GetEntryPos() override;

    // Starts a new entry at the end of the archive (local header written, no
    // data descriptor). E_ACCESSDENIED in read-only mode; YX_E_ENTRY_WRITING
    // while another entry is open.
    virtual HRESULT AddEntry(uint64_t* index, const char* name, const YX_ARCZIP_ENTRY_ATTR* record, uint16_t method,
                             uint16_t level, const char* password, bool raw);
    virtual HRESULT WriteEntry(const void* buffer, uint32_t count, uint32_t* written);
    // CRC-32 and sizes into the local header. A failure leaves the entry open
    // (AbortEntryWrite drops it) and is given again by every later call.
    virtual HRESULT CloseEntryWrite(uint64_t* size);
    // name: a new name (UTF-8), null, or YX_MINIZIP_DELETE. S_FALSE when
    // nothing differs; YX_S_ENTRIES_RENUMBERED after deleting an entry that
    // was not the last; YX_E_FILE_CORRUPT (nothing changed) when the entry's
    // bytes do not lie inside the file apart from every other entry.
    virtual HRESULT ModifyEntry(uint64_t index, const char* name, const YX_ARCZIP_ENTRY_ATTR* record);
    // Compacts and writes the central directory. S_FALSE when nothing changed
    // since the open of an archive with a directory or the last Finalize.
    virtual HRESULT Finalize();

    // Drops the entry that AddEntry started: the file is cut at its local
    // header, and the entry leaves the list. S_FALSE when none is open.
    HRESULT AbortEntryWrite();
    // Reads the entry's local header (once), so that deleting it later needs
    // no read of the file.
    HRESULT MeasureEntry(uint64_t index);

    bool IsWritingMode() const { return m_writing; }
    bool IsEntryOpen() const { return m_entryOpen; }
    uint64_t GetEntryCount() const { return m_entries.GetCount(); }
    const yxzip::FileInfo* EntryInfo(uint64_t index) const;
    uint64_t FreeBytes() const;
    void SetCompactionThreshold(uint32_t bytes) { m_threshold = bytes; }
    void SetRemovedHandler(YxMiniZipRemovedFn fn, void* ctx)
    {
        m_removedFn = fn;
        m_removedCtx = ctx;
    }

private:
    typedef YxP<YxMiniZipWriterEntry> EntryRef;

    HRESULT DropCentralDir();
    HRESULT StreamSize(uint64_t* size);
    // Where the entries' bytes end: the directory's start while one lies at
    // the end of the file, else the file's size.
    HRESULT EntriesEnd(uint64_t* end);
    HRESULT Resize(uint64_t size);
    HRESULT ReadAt(uint64_t pos, void* buffer, uint32_t count);
    HRESULT WriteAt(uint64_t pos, const void* buffer, uint32_t count);
    // Copies len bytes from src to dst front to back (dst below src or the
    // ranges apart); *written tells whether any write was attempted.
    HRESULT CopyRange(uint64_t src, uint64_t dst, uint64_t len, bool* written);
    HRESULT FreeRange(uint64_t start, uint64_t end);
    // Cuts the file back to size after a failed append; what cannot be cut
    // is remembered as free.
    void CutBack(uint64_t size);
    HRESULT Measure(YxMiniZipWriterEntry* entry);
    // The entry's span lies in the file and overlaps no other entry and no
    // free range.
    HRESULT CheckSpan(const YxMiniZipWriterEntry* entry, uint64_t fileSize) const;
    // The entry leaves the list (its span freed when dropped) and the handler hears of it.
    void RemoveEntry(uint32_t index, bool dropped);
    HRESULT Compact(bool forced);
    // After a failed compaction: the free ranges are what the entries leave
    // between from and the end.
    void RebuildFree(uint64_t from, uint64_t end);
    void ClearList();

    YxArrDataT<EntryRef> m_entries;
    YxRangeSet m_free;
    uint32_t m_threshold = YX_MINIZIP_COMPACT_THRESHOLD;
    // All writer I/O goes through an adapter of its own position, so entry
    // reads over the same stream never move the place of an entry being written.
    YxMiniZipStm m_io;
    yxzip::EntryWriter m_writer;
    bool m_writing = false;
    bool m_entryOpen = false;
    uint64_t m_entryStart = 0;
    HRESULT m_closeFailed = S_OK;
    // A directory (complete, or left half written by a failed Finalize) lies
    // from m_cdOffset to the end and is cut before the next change.
    bool m_cdAtEnd = false;
    uint64_t m_cdOffset = 0;
    // Nothing changed since the open of an archive with a directory or since
    // the last successful Finalize.
    bool m_clean = false;
    int64_t m_current = -1;
    yxzip::FileInfo m_currentInfo;
    YxMiniZipRemovedFn m_removedFn = nullptr;
    void* m_removedCtx = nullptr;
};
