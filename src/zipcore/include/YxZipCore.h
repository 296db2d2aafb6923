// Zip container of Tavrel: reads and writes zip archives through a caller's
// stream callbacks, with the methods store, deflate (zlib), bzip2 and LZMA.
// No encryption. Results are 32-bit: 0 or positive for success, the negative
// error numbers below otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace yxzip {

// --- results -----------------------------------------------------------------
constexpr int32_t kOk = 0;
constexpr int32_t kErrStream = -1;
constexpr int32_t kErrData = -3;
constexpr int32_t kErrMemory = -4;
constexpr int32_t kErrBuffer = -5;
constexpr int32_t kEndOfList = -100;
constexpr int32_t kEndOfStream = -101;
constexpr int32_t kErrParam = -102;
constexpr int32_t kErrFormat = -103;
constexpr int32_t kErrInternal = -104;
constexpr int32_t kErrCrc = -105;
constexpr int32_t kErrExist = -107;
constexpr int32_t kErrSupport = -109;
constexpr int32_t kErrSeek = -113;

// --- streams -----------------------------------------------------------------
constexpr int32_t kSeekSet = 0;
constexpr int32_t kSeekCur = 1;
// The library seeks from the end with offset 0 only, so a stream may read any
// end-relative offset either way round.
constexpr int32_t kSeekEnd = 2;

struct Stream;

// All I/O of the library goes through this table. read returns the byte count
// (0 at the end) or an error; write returns the count written or an error;
// tell returns the position or an error; seek, open, isOpen, close return kOk
// or an error; error returns the stream's last error. The library never calls
// open, close, create or destroy; they are there for the callers' own use.
struct StreamOps
{
    int32_t (*open)(Stream* s, const char* path, int32_t mode);
    int32_t (*isOpen)(Stream* s);
    int32_t (*read)(Stream* s, void* buf, int32_t size);
    int32_t (*write)(Stream* s, const void* buf, int32_t size);
    int64_t (*tell)(Stream* s);
    int32_t (*seek)(Stream* s, int64_t offset, int32_t origin);
    int32_t (*close)(Stream* s);
    int32_t (*error)(Stream* s);
    Stream* (*create)(Stream** out);
    void (*destroy)(Stream** s);
};

// The stream record: a caller's stream object begins with it.
struct Stream
{
    const StreamOps* ops = nullptr;
    Stream* base = nullptr;
};

// Helpers over the table. ReadFully and WriteFully loop over short transfers;
// a read that ends early gives kEndOfStream. Size restores the position.
int32_t StreamRead(Stream* s, void* buf, int32_t size);
int32_t StreamWrite(Stream* s, const void* buf, int32_t size);
int64_t StreamTell(Stream* s);
int32_t StreamSeek(Stream* s, int64_t offset, int32_t origin);
int32_t StreamReadFully(Stream* s, void* buf, size_t size);
int32_t StreamWriteFully(Stream* s, const void* buf, size_t size);
int32_t StreamSize(Stream* s, uint64_t* size);

// A growable in-memory stream (headers are built in these, tests use them).
class MemStream : public Stream
{
public:
    MemStream();
    explicit MemStream(std::vector<uint8_t> data);
    MemStream(const MemStream&) = delete;
    MemStream& operator=(const MemStream&) = delete;

    std::vector<uint8_t>& Data() { return data_; }
    const std::vector<uint8_t>& Data() const { return data_; }
    uint64_t Position() const { return pos_; }

private:
    static const StreamOps kOps;
    static int32_t OpRead(Stream* s, void* buf, int32_t size);
    static int32_t OpWrite(Stream* s, const void* buf, int32_t size);
    static int64_t OpTell(Stream* s);
    static int32_t OpSeek(Stream* s, int64_t offset, int32_t origin);

    std::vector<uint8_t> data_;
    uint64_t pos_ = 0;
};

// --- entry records -----------------------------------------------------------
constexpr uint8_t kHostMsDos = 0;
constexpr uint8_t kHostUnix = 3;
constexpr uint8_t kHostNtfs = 10;
constexpr uint8_t kHostRiscOs = 13;
constexpr uint8_t kHostDarwin = 19;

constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagLzmaEndMarker = 0x0002;
constexpr uint16_t kFlagDataDescriptor = 0x0008;
constexpr uint16_t kFlagUtf8 = 0x0800;

constexpr uint16_t kMethodStore = 0;
constexpr uint16_t kMethodDeflate = 8;
constexpr uint16_t kMethodBzip2 = 12;
constexpr uint16_t kMethodLzma = 14;

// How headers written from a record use zip64 fields.
constexpr uint16_t kZip64Auto = 0;     // where a value needs them (and room in a local header of unknown size)
constexpr uint16_t kZip64Force = 1;    // always
constexpr uint16_t kZip64Disable = 2;  // never; a value that needs them is an error

constexpr uint64_t kSizeUnknown = UINT64_MAX;

constexpr uint16_t kVersionMadeBy = 63;  // zip format 6.3, host MS-DOS

struct FileInfo
{
    uint16_t versionMadeBy = 0;  // high byte: host system
    uint16_t versionNeeded = 0;  // as read; headers written compute their own
    uint16_t flag = 0;
    uint16_t compressionMethod = 0;
    int64_t modified = 0;  // Unix seconds, 0 = not set
    int64_t accessed = 0;
    int64_t created = 0;
    uint32_t crc = 0;
    uint64_t compressedSize = 0;
    uint64_t uncompressedSize = 0;
    uint16_t internalAttributes = 0;
    uint32_t externalAttributes = 0;  // in the host system's form
    uint32_t diskNumber = 0;
    uint64_t localHeaderOffset = 0;
    std::string name;   // bytes as stored
    std::string extra;  // extra field as stored
    std::string comment;
    uint16_t zip64 = kZip64Auto;

    uint8_t Host() const { return static_cast<uint8_t>(versionMadeBy >> 8); }
};

// External attributes between host forms: MS-DOS/Windows (hosts 0, 10) and
// Unix (hosts 3, 13, 19; mode in the high 16 bits). Other hosts: kErrSupport.
int32_t ConvertAttributes(uint8_t fromHost, uint32_t attributes, uint8_t toHost, uint32_t* out);

// A folder: its attributes in Unix form say directory, or its name ends in "/" or "\".
bool IsDirectory(const FileInfo& info);

// --- headers -----------------------------------------------------------------
// Readers leave the stream just after the header they read. Writers write the
// header form of a record at the stream's position.
int32_t ReadLocalHeader(Stream* s, FileInfo* info);
int32_t ReadCentralHeader(Stream* s, FileInfo* info);
int32_t WriteLocalHeader(Stream* s, const FileInfo& info);
int32_t WriteCentralHeader(Stream* s, const FileInfo& info);

// Writes a central directory at the stream's position: writeRecord is called
// for each index in order and writes one central record (usually through
// WriteCentralHeader); then the zip64 end record and locator when the offset,
// size or count need them, and the end record with the comment.
using CentralRecordWriter = std::function<int32_t(Stream* s, uint64_t index)>;
int32_t WriteCentralDirectory(Stream* s, uint64_t count, const CentralRecordWriter& writeRecord,
                              const std::string& comment = std::string());

// --- archive -----------------------------------------------------------------
constexpr uint32_t kModeRead = 0x01;
constexpr uint32_t kModeCreate = 0x08;  // an empty stream opens as a new, empty archive

// An archive opened over a stream: its central directory (read, or rebuilt
// from the local headers in recovery mode) and a walk over its records. An
// entry position is the offset of a record inside the central directory.
class Archive
{
public:
    Archive();
    ~Archive();
    Archive(Archive&&) noexcept;
    Archive& operator=(Archive&&) noexcept;
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    // Recovery: a missing or damaged central directory is rebuilt by scanning
    // the local headers. Close switches it off again.
    void SetRecover(bool on);
    bool Recover() const;

    int32_t Open(Stream* stream, uint32_t mode);
    // Back to the state of a new object; the stream is not touched.
    int32_t Close();
    bool IsOpen() const;
    Stream* GetStream() const;

    int32_t GoToFirst();             // kEndOfList when there is no record
    int32_t GoToNext();              // kEndOfList after the last
    int32_t GoTo(int64_t position);  // kErrParam when no record starts there
    const FileInfo* Entry() const;   // the current record, null when none
    int64_t EntryPos() const;        // -1 when none
    bool EntryIsDir() const;

    uint64_t EntryCount() const;
    // Where the central directory begins in the stream; 0 for a new archive
    // and for one rebuilt by recovery (there is nothing to cut then).
    uint64_t CentralDirOffset() const;
    uint64_t CentralDirSize() const;
    bool WasRecovered() const;
    const std::string& Comment() const;

    // Every record in central-directory order: the editable entry list.
    int32_t LoadEntries(std::vector<FileInfo>* out);

    struct State;  // opaque

private:
    std::unique_ptr<State> st_;
};

// --- entry data --------------------------------------------------------------
// Reads one entry's data from its local header on. Readers are independent of
// each other and of the archive walk; each keeps its own position and seeks
// before every read, so they may share one stream.
class EntryReader
{
public:
    EntryReader();
    ~EntryReader();
    EntryReader(EntryReader&&) noexcept;
    EntryReader& operator=(EntryReader&&) noexcept;

    // raw: deliver the stored (compressed) bytes, no CRC test.
    int32_t Open(Stream* s, const FileInfo& info, bool raw = false);
    // Bytes delivered (0 at the end); at the end of an entry whose CRC-32
    // does not match, kErrCrc instead of 0.
    int32_t Read(void* buf, int32_t size);
    int32_t Close();
    int32_t Rewind();  // Close and Open again on the same record

    bool IsOpen() const;
    uint32_t Crc() const;       // running CRC-32 of the bytes delivered
    uint64_t Position() const;  // bytes delivered since Open or Rewind
    const FileInfo& Info() const;

    struct State;  // opaque

private:
    std::unique_ptr<State> st_;
};

// Writes one new entry at the stream's position: the local header (from the
// record, no data descriptor), then the data compressed on the fly; Close
// writes CRC-32 and sizes into the local header and leaves the stream after
// the data.
class EntryWriter
{
public:
    EntryWriter();
    ~EntryWriter();
    EntryWriter(EntryWriter&&) noexcept;
    EntryWriter& operator=(EntryWriter&&) noexcept;

    // level: -1 for the method's default, else 0-9. raw: Write takes data
    // compressed already, and Close needs its CRC-32 and uncompressed size.
    int32_t Open(Stream* s, const FileInfo& info, int16_t level, bool raw = false);
    int32_t Write(const void* buf, int32_t size);  // bytes accepted
    int32_t Close(uint32_t rawCrc = 0, uint64_t rawUncompressedSize = 0);

    bool IsOpen() const;
    // The record as written: offset, flag, CRC-32 and sizes final after Close.
    const FileInfo& Info() const;

    struct State;  // opaque

private:
    std::unique_ptr<State> st_;
};

}  // namespace yxzip
