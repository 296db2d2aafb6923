// Opening an archive: the end records, the central directory and its walk,
// and recovery from the local headers.
#include "ZipInternal.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace yxzip {

using namespace detail;

// Holds what an open archive knows: the central directory as raw bytes, where the records start in
// it, and the entry the walk stands on. Open fills a fresh State and moves it in after everything
// has succeeded, so a failed Open leaves the Archive closed. The walk methods decode records from
// cd again and read nothing from the stream.
struct Archive::State
{
    bool recover = false;
    bool open = false;
    bool recovered = false;
    // Borrowed from the caller of Open; Close drops the pointer without closing the stream.
    Stream* stream = nullptr;
    // Either the bytes read from the stream or, after a recovery, records built by
    // RebuildFromLocal; the walk treats both alike.
    std::vector<uint8_t> cd;
    // Ascending, since both loaders append while moving forward through cd; the binary search in
    // GoTo depends on it.
    std::vector<uint64_t> records;  // offsets of the records inside cd
    // Index into records, SIZE_MAX while no entry is chosen; info has meaning only when this is
    // set.
    size_t current = SIZE_MAX;
    FileInfo info;
    // A position in the stream; 0 for a recovered archive, whose directory exists only in memory.
    uint64_t cdOffset = 0;
    uint64_t cdSize = 0;
    std::string comment;
};

namespace {

constexpr size_t kNone = SIZE_MAX;
// Larger than the longest name and extra field together (2 * 65535 = 131070 bytes), so the
// recovery scan can ask Peek for both at once.
constexpr size_t kWindow = 256 * 1024;

// Positions can come straight from archive fields, so one that a signed seek cannot express is a
// format error and does not wrap into a negative offset.
int32_t ReadAt(Stream* s, uint64_t pos, void* buf, size_t n)
{
    if (pos > static_cast<uint64_t>(INT64_MAX))
        return kErrFormat;
    int32_t r = StreamSeek(s, static_cast<int64_t>(pos), kSeekSet);
    return r < 0 ? r : StreamReadFully(s, buf, n);
}

// A read window over the stream for the recovery scan.
class Scanner
{
public:
    Scanner(Stream* s, uint64_t size) : s_(s), size_(size), buf_(kWindow) {}

    int32_t Error() const { return err_; }

    // The window's bytes from pos on, refilled when it holds fewer than need
    // of them (fewer than need only at the end of the stream); null on failure.
    const uint8_t* Peek(uint64_t pos, size_t need, size_t* avail)
    {
        *avail = 0;
        if (pos >= size_)
            return nullptr;
        // Near the end fewer bytes remain than were asked for; without this cut the window test
        // would fail there and the same tail would be read again.
        need = static_cast<size_t>(std::min<uint64_t>(need, size_ - pos));
        // The first two tests keep the unsigned subtractions from wrapping. A refill overwrites
        // the buffer, so pointers from earlier calls must not be used after it.
        if (!(pos >= start_ && pos - start_ < len_ && len_ - (pos - start_) >= need))
        {
            size_t want = static_cast<size_t>(std::min<uint64_t>(kWindow, size_ - pos));
            int32_t r = ReadAt(s_, pos, buf_.data(), want);
            if (r < 0)
            {
                // The error stays set for the rest of the scan, and callers look at it through
                // Error(), because null also means the plain end of the stream.
                err_ = r;
                len_ = 0;
                return nullptr;
            }
            start_ = pos;
            len_ = want;
        }
        size_t off = static_cast<size_t>(pos - start_);
        *avail = len_ - off;
        return buf_.data() + off;
    }

    // The first position at or after from where one of the signatures begins.
    uint64_t Find(uint64_t from, const uint32_t* sigs, size_t count, uint32_t* which)
    {
        while (from < size_ && size_ - from >= 4)
        {
            size_t avail = 0;
            const uint8_t* p = Peek(from, 4, &avail);
            if (!p || avail < 4)
                return UINT64_MAX;
            // One past the last start where four bytes still fit: with avail 10 the starts 0 to 6
            // are tested and the scan then moves on by 7, so a signature split across two windows
            // is still seen whole.
            const uint8_t* end = p + avail - 3;
            for (const uint8_t* q = p; q < end;)
            {
                q = static_cast<const uint8_t*>(std::memchr(q, 'P', static_cast<size_t>(end - q)));
                if (!q)
                    break;
                if (q[1] == 'K')
                {
                    uint32_t v = Get32(q);
                    for (size_t i = 0; i < count; ++i)
                        if (v == sigs[i])
                        {
                            *which = v;
                            return from + static_cast<uint64_t>(q - p);
                        }
                }
                ++q;
            }
            from += avail - 3;
        }
        return UINT64_MAX;
    }

private:
    Stream* s_;
    uint64_t size_;
    std::vector<uint8_t> buf_;
    uint64_t start_ = 0;
    size_t len_ = 0;
    int32_t err_ = kOk;
};

bool IsRecordSig(uint32_t v)
{
    return v == kSigLocal || v == kSigCentral || v == kSigEnd || v == kSigEnd64 || v == kSigDescriptor;
}

// The data descriptor that ends a bit-3 entry: a signature whose compressed
// size equals its distance from the data start. The search stops at the next
// header, so every byte is scanned a bounded number of times.
bool FindDescriptor(Scanner& sc, uint64_t dataStart, bool zip64, FileInfo* fi, uint64_t* end)
{
    static const uint32_t kSigs[] = {kSigDescriptor, kSigLocal, kSigCentral};
    uint64_t from = dataStart;
    for (;;)
    {
        uint32_t which = 0;
        uint64_t q = sc.Find(from, kSigs, 3, &which);
        if (q == UINT64_MAX || which != kSigDescriptor)
            return false;
        size_t avail = 0;
        const uint8_t* d = sc.Peek(q, 24, &avail);
        if (!d)
            return false;
        uint64_t dist = q - dataStart;
        // An 8-byte size below 4 GiB has the same low four bytes as a 4-byte one, so for a zip64
        // entry this test would match too and take the zero high half as the uncompressed size.
        // With data at 100 and a signature at 350, the stored size must be 250.
        if (!zip64 && avail >= 16 && Get32(d + 8) == dist)
        {
            fi->crc = Get32(d + 4);
            fi->compressedSize = Get32(d + 8);
            fi->uncompressedSize = Get32(d + 12);
            *end = q + 16;
            return true;
        }
        if (avail >= 24 && Get64(d + 8) == dist)
        {
            fi->crc = Get32(d + 4);
            fi->compressedSize = Get64(d + 8);
            fi->uncompressedSize = Get64(d + 16);
            *end = q + 24;
            return true;
        }
        // A signature with another distance is taken as compressed data that happens to look like
        // one.
        from = q + 1;
    }
}

// Walks the id and size pairs. A size reaching past the end just ends the loop, because the
// field's body is not read here.
bool HasZip64Field(const std::string& extra)
{
    const auto* p = reinterpret_cast<const uint8_t*>(extra.data());
    for (size_t off = 0; off + 4 <= extra.size();)
    {
        uint16_t id = Get16(p + off), sz = Get16(p + off + 2);
        if (id == kExtraZip64)
            return true;
        off += 4u + sz;
    }
    return false;
}

}  // namespace

Archive::Archive() : st_(new State) {}
Archive::~Archive() = default;
Archive::Archive(Archive&&) noexcept = default;
Archive& Archive::operator=(Archive&&) noexcept = default;

void Archive::SetRecover(bool on) { st_->recover = on; }
bool Archive::Recover() const { return st_->recover; }
bool Archive::IsOpen() const { return st_->open; }
Stream* Archive::GetStream() const { return st_->stream; }
uint64_t Archive::EntryCount() const { return st_->records.size(); }
uint64_t Archive::CentralDirOffset() const { return st_->cdOffset; }
uint64_t Archive::CentralDirSize() const { return st_->cdSize; }
bool Archive::WasRecovered() const { return st_->recovered; }
const std::string& Archive::Comment() const { return st_->comment; }

// Goes back to the defaults, the recover setting included. Closing a closed archive succeeds and
// changes nothing.
int32_t Archive::Close()
{
    if (!st_->open)
        return kOk;
    *st_ = State();
    return kOk;
}

namespace {

int32_t ReadCentralDir(Archive::State& st, Stream* s, uint64_t size);
int32_t RebuildFromLocal(Archive::State& st, Stream* s, uint64_t size);

}  // namespace

// The stream must offer read, seek and tell and stay valid while the archive is open; isOpen is
// asked only where the stream has it. An archive that is already open must be closed first.
int32_t Archive::Open(Stream* stream, uint32_t mode)
{
    if (st_->open)
        return kErrInternal;
    if (!stream || !stream->ops || !stream->ops->read || !stream->ops->seek || !stream->ops->tell ||
        !(mode & kModeRead))
        return kErrParam;
    if (stream->ops->isOpen && stream->ops->isOpen(stream) != kOk)
        return kErrStream;
    return Guarded([&]() -> int32_t {
        State fresh;
        fresh.recover = st_->recover;
        uint64_t size = 0;
        int32_t r = StreamSize(stream, &size);
        if (r < 0)
            return r;
        // An empty stream has no end record to find; in create mode it counts as an archive
        // without entries.
        if (size == 0 && (mode & kModeCreate))
        {
            r = kOk;
        }
        else
        {
            r = ReadCentralDir(fresh, stream, size);
            // Only a damaged or unsupported directory leads to a rebuild; read and memory failures
            // are returned as they are.
            if ((r == kErrFormat || r == kErrSupport) && fresh.recover)
            {
                State again;
                again.recover = true;
                r = RebuildFromLocal(again, stream, size);
                fresh = std::move(again);
            }
        }
        if (r < 0)
            return r;
        fresh.stream = stream;
        fresh.open = true;
        *st_ = std::move(fresh);
        return kOk;
    });
}

namespace {

int32_t LoadCdBytes(Archive::State& st, Stream* s)
{
    if (st.cdSize > std::numeric_limits<size_t>::max() / 2)
        return kErrMemory;
    int32_t r = StreamSeek(s, static_cast<int64_t>(st.cdOffset), kSeekSet);
    if (r < 0)
        return r;
    // Grown as the bytes arrive, so a size that lies costs no more memory than
    // the stream really holds.
    size_t total = static_cast<size_t>(st.cdSize), have = 0;
    while (have < total)
    {
        size_t chunk = std::min<size_t>(total - have, 1u << 20);
        st.cd.resize(have + chunk);
        r = StreamReadFully(s, st.cd.data() + have, chunk);
        // Running out of bytes means the directory is cut short. It is reported as kErrFormat so
        // that another end record or the recovery gets its chance.
        if (r < 0)
            return r == kEndOfStream ? kErrFormat : r;
        have += chunk;
    }
    return kOk;
}

int32_t ReadCentralDirAt(Archive::State& st, Stream* s, const std::vector<uint8_t>& tail, uint64_t tailStart,
                         size_t at);

// The end record is found from the back. One that lies inside the archive
// comment (a comment may hold "PK\5\6") must not hide the real one before
// it: an end record whose comment length reaches exactly the end of the file
// is tried first, the last such first, then those followed by other bytes;
// the first that opens wins.
int32_t ReadCentralDir(Archive::State& st, Stream* s, uint64_t size)
{
    // The comment length has 16 bits, so the end record cannot start further back than its fixed
    // part plus the longest comment.
    size_t tailLen = static_cast<size_t>(std::min<uint64_t>(size, kEndFixed + kMax16));
    if (tailLen < kEndFixed)
        return kErrFormat;
    std::vector<uint8_t> tail(tailLen);
    uint64_t tailStart = size - tailLen;
    int32_t r = ReadAt(s, tailStart, tail.data(), tailLen);
    if (r < 0)
        return r;

    std::vector<size_t> exact, inside;
    // The decrement in the test undoes the +1 before first use, and i runs down to 0. With a
    // 100-byte tail the first i is 78; a record there without a comment reaches 78 + 22 + 0 = 100
    // and is an exact one.
    for (size_t i = tailLen - kEndFixed + 1; i-- > 0;)
    {
        if (Get32(&tail[i]) != kSigEnd)
            continue;
        // A record whose comment would reach past the end goes into neither list; ReadCentralDirAt
        // relies on this when it copies the comment out of tail.
        size_t reach = i + kEndFixed + Get16(&tail[i + 20]);
        if (reach == tailLen)
            exact.push_back(i);
        else if (reach < tailLen)
            inside.push_back(i);
    }
    exact.insert(exact.end(), inside.begin(), inside.end());
    // Each try may read a central directory; a comment stuffed with forged
    // end records gets only a few.
    constexpr size_t kMaxTries = 4;
    r = kErrFormat;
    for (size_t k = 0; k < exact.size() && k < kMaxTries; ++k)
    {
        // A new State for each try keeps the bytes and records of a failed candidate out of the
        // next.
        Archive::State tried;
        tried.recover = st.recover;
        r = ReadCentralDirAt(tried, s, tail, tailStart, exact[k]);
        if (r >= 0)
        {
            st = std::move(tried);
            return r;
        }
        if (r != kErrFormat && r != kErrSupport)
            return r;
    }
    return r;
}

int32_t ReadCentralDirAt(Archive::State& st, Stream* s, const std::vector<uint8_t>& tail, uint64_t tailStart, size_t at)
{
    int32_t r = kOk;
    const uint8_t* e = &tail[at];
    uint64_t endPos = tailStart + at;
    uint32_t disk = Get16(e + 4), cdDisk = Get16(e + 6);
    uint64_t onDisk = Get16(e + 8), count = Get16(e + 10);
    st.cdSize = Get32(e + 12);
    st.cdOffset = Get32(e + 16);
    st.comment.assign(reinterpret_cast<const char*>(e + kEndFixed), Get16(e + 20));
    // The directory must end at or before this point: the end record, or the zip64 end record when
    // there is one.
    uint64_t boundary = endPos;
    bool zip64 = false;

    // The zip64 locator sits directly before the end record, so that place is checked whatever the
    // 16- and 32-bit fields say. When it is there, the values of the zip64 record replace them.
    if (endPos >= kLocator64Size)
    {
        uint8_t loc[kLocator64Size];
        r = ReadAt(s, endPos - kLocator64Size, loc, sizeof loc);
        if (r < 0)
            return r;
        if (Get32(loc) == kSigLocator64)
        {
            zip64 = true;
            uint64_t recPos = Get64(loc + 8);
            uint64_t limit = endPos - kLocator64Size;
            if (Get32(loc + 4) != 0 || Get32(loc + 16) > 1)
                return kErrSupport;
            // Compared by subtraction, so that a huge recPos cannot overflow a sum; the record
            // must fit whole before the locator.
            if (recPos > limit || limit - recPos < kEnd64Fixed)
                return kErrFormat;
            uint8_t rec[kEnd64Fixed];
            r = ReadAt(s, recPos, rec, sizeof rec);
            if (r < 0)
                return r;
            // The record's own size field leaves out the signature and itself, 12 bytes together.
            if (Get32(rec) != kSigEnd64 || Get64(rec + 4) < kEnd64Fixed - 12)
                return kErrFormat;
            disk = Get32(rec + 16);
            cdDisk = Get32(rec + 20);
            onDisk = Get64(rec + 24);
            count = Get64(rec + 32);
            st.cdSize = Get64(rec + 40);
            st.cdOffset = Get64(rec + 48);
            boundary = recPos;
        }
    }
    if (disk != 0 || cdDisk != 0)
        return kErrSupport;
    if (onDisk != count)
        return kErrFormat;
    // Testing cdOffset first keeps the subtraction from wrapping.
    if (st.cdOffset > boundary || st.cdSize > boundary - st.cdOffset)
        return kErrFormat;
    // Bounds the reserve below: 100 bytes of directory hold at most two 46-byte records, so a
    // count of 3 is refused.
    if (count > st.cdSize / kCentralFixed)
        return kErrFormat;

    r = LoadCdBytes(st, s);
    if (r < 0)
        return r;
    st.records.reserve(static_cast<size_t>(count));
    size_t pos = 0, total = st.cd.size();
    while (pos < total)
    {
        FileInfo fi;
        size_t len = 0;
        r = ParseCentral(st.cd.data() + pos, total - pos, &fi, &len);
        if (r < 0)
            return kErrFormat;
        if (fi.diskNumber != 0)
            return kErrSupport;
        // The whole fixed part of the local header must fit before the directory.
        if (fi.localHeaderOffset > st.cdOffset || st.cdOffset - fi.localHeaderOffset < kLocalFixed)
            return kErrFormat;
        st.records.push_back(pos);
        pos += len;
    }
    // With 65537 records and a stored count of 1, the test below passes, as 65537 & 0xFFFF is 1.
    uint64_t found = st.records.size();
    // Some writers without zip64 let the 16-bit count wrap.
    if (found != count && (zip64 || (found & kMax16) != count))
        return kErrFormat;
    return kOk;
}

// Scans the stream for local headers and turns them into central records in memory, so that the
// walk works as on an intact archive. Headers that do not parse are passed over, and finding no
// usable entry is kErrFormat.
int32_t RebuildFromLocal(Archive::State& st, Stream* s, uint64_t size)
{
    Scanner sc(s, size);
    static const uint32_t kLocalSig[] = {kSigLocal};
    std::vector<FileInfo> found;
    uint64_t pos = 0;
    for (;;)
    {
        uint32_t which = 0;
        uint64_t p = sc.Find(pos, kLocalSig, 1, &which);
        if (p == UINT64_MAX)
            break;
        // Set first, so that a later continue resumes behind this signature instead of finding it
        // again.
        pos = p + 1;
        size_t avail = 0;
        const uint8_t* h = sc.Peek(p, kLocalFixed, &avail);
        if (!h || avail < kLocalFixed)
            break;
        FileInfo fi;
        uint16_t nameLen = 0, extraLen = 0;
        if (ParseLocalFixed(h, &fi, &nameLen, &extraLen) < 0)
            continue;
        uint64_t dataStart = p + kLocalFixed + nameLen + extraLen;
        if (dataStart > size)
            continue;
        size_t varLen = static_cast<size_t>(nameLen) + extraLen;
        std::vector<uint8_t> var(varLen);
        if (varLen)
        {
            const uint8_t* v = sc.Peek(p + kLocalFixed, varLen, &avail);
            if (!v || avail < varLen)
                continue;
            std::memcpy(var.data(), v, varLen);
        }
        if (FinishLocal(&fi, var.data(), nameLen, var.data() + nameLen, extraLen) < 0)
            continue;
        fi.localHeaderOffset = p;
        // A local header has no made-by field; the version needed stands in, with the host byte
        // left 0.
        fi.versionMadeBy = static_cast<uint16_t>(fi.versionNeeded & 0xFF);

        if (fi.flag & kFlagDataDescriptor)
        {
            uint64_t end = 0;
            // Without a matching descriptor the sizes and CRC stay unknown, so the entry is
            // dropped and the scan goes on within its data.
            if (!FindDescriptor(sc, dataStart, HasZip64Field(fi.extra), &fi, &end))
            {
                pos = dataStart;
                continue;
            }
            pos = end;
        }
        else
        {
            // With data at 1000 and a size of 500, the scan jumps to 1500 if a record begins
            // there. For a stored archive inside this one, the jump keeps the inner headers from
            // turning up as entries.
            uint64_t csize = fi.compressedSize;
            pos = dataStart;
            if (csize <= size - dataStart)
            {
                uint64_t end = dataStart + csize;
                size_t n = 0;
                const uint8_t* next = sc.Peek(end, 4, &n);
                // Trust the size only where the next record begins right after
                // it; otherwise keep scanning inside this entry's span.
                if (end == size || (next && n >= 4 && IsRecordSig(Get32(next))))
                    pos = end;
            }
        }
        if (sc.Error() < 0)
            return sc.Error();
        found.push_back(std::move(fi));
    }
    if (sc.Error() < 0)
        return sc.Error();

    for (const FileInfo& fi : found)
    {
        std::string rec;
        if (BuildCentral(fi, &rec) < 0)
            continue;  // values no record can hold
        st.records.push_back(st.cd.size());
        st.cd.insert(st.cd.end(), rec.begin(), rec.end());
    }
    if (st.records.empty())
        return kErrFormat;
    st.cdOffset = 0;
    st.cdSize = st.cd.size();
    st.recovered = true;
    return kOk;
}

}  // namespace

// --- walk --------------------------------------------------------------------

namespace {

// Decodes into a local FileInfo first, so on failure or past the end the current entry stays as it
// was.
int32_t Position(Archive::State& st, size_t index)
{
    if (index >= st.records.size())
        return kEndOfList;
    size_t off = static_cast<size_t>(st.records[index]), len = 0;
    FileInfo fi;
    int32_t r = ParseCentral(st.cd.data() + off, st.cd.size() - off, &fi, &len);
    if (r < 0)
        return r;
    st.info = std::move(fi);
    st.current = index;
    return kOk;
}

}  // namespace

int32_t Archive::GoToFirst()
{
    if (!st_->open)
        return kErrInternal;
    return Guarded([&] { return Position(*st_, 0); });
}

int32_t Archive::GoToNext()
{
    if (!st_->open)
        return kErrInternal;
    // Without this test kNone + 1 would wrap to 0 and the call would quietly start at the first
    // entry. At the last entry, repeated calls keep returning kEndOfList.
    if (st_->current == kNone)
        return kErrParam;
    return Guarded([&] { return Position(*st_, st_->current + 1); });
}

// Takes a value from EntryPos, the exact offset of a record inside cd. With records at 0 and 51,
// 51 selects the second entry and 50 is kErrParam.
int32_t Archive::GoTo(int64_t position)
{
    if (!st_->open)
        return kErrInternal;
    auto it = std::lower_bound(st_->records.begin(), st_->records.end(), static_cast<uint64_t>(position));
    if (position < 0 || it == st_->records.end() || *it != static_cast<uint64_t>(position))
        return kErrParam;
    return Guarded([&] { return Position(*st_, static_cast<size_t>(it - st_->records.begin())); });
}

// Points to storage that the next successful move overwrites, so callers copy what they want to
// keep.
const FileInfo* Archive::Entry() const { return st_->current == kNone ? nullptr : &st_->info; }

int64_t Archive::EntryPos() const
{
    return st_->current == kNone ? -1 : static_cast<int64_t>(st_->records[st_->current]);
}

bool Archive::EntryIsDir() const { return st_->current != kNone && IsDirectory(st_->info); }

// Leaves the current entry alone. The list is handed over whole at the end, so on an error out
// keeps its old content.
int32_t Archive::LoadEntries(std::vector<FileInfo>* out)
{
    if (!out)
        return kErrParam;
    if (!st_->open)
        return kErrInternal;
    return Guarded([&]() -> int32_t {
        std::vector<FileInfo> list;
        list.reserve(st_->records.size());
        for (uint64_t off : st_->records)
        {
            FileInfo fi;
            size_t len = 0;
            int32_t r = ParseCentral(st_->cd.data() + off, st_->cd.size() - static_cast<size_t>(off), &fi, &len);
            if (r < 0)
                return r;
            list.push_back(std::move(fi));
        }
        *out = std::move(list);
        return kOk;
    });
}

}  // namespace yxzip
