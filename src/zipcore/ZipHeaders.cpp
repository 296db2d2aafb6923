// Local and central headers, extra fields, times, attributes and the end
// records of the central directory.
#include "ZipInternal.h"

#include <algorithm>
#include <ctime>
#include <vector>

namespace yxzip {
namespace detail {

uint16_t MaxU16(uint16_t a, uint16_t b) { return a > b ? a : b; }

// --- times -------------------------------------------------------------------

namespace {

constexpr int64_t kFileTimeUnixDiff = 11644473600LL;  // seconds from 1601 to 1970

bool LocalTm(int64_t t, std::tm* out)
{
#ifdef _WIN32
    __time64_t v = static_cast<__time64_t>(t);
    return _localtime64_s(out, &v) == 0;
#else
    std::time_t v = static_cast<std::time_t>(t);
    return localtime_r(&v, out) != nullptr;
#endif
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar, in
// 64-bit arithmetic of our own: the runtime's mktime has a 32-bit time_t in
// the i686 build and gives up on every date from 2038-01-19 03:14:08 on.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d)
{
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

int64_t FieldsAsUtc(const std::tm& t)
{
    return DaysFromCivil(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday) * 86400 + t.tm_hour * 3600 + t.tm_min * 60 +
           t.tm_sec;
}

}  // namespace

int64_t DosToUnix(uint32_t dos)
{
    if (dos == 0)
        return 0;
    std::tm t{};
    t.tm_year = static_cast<int>((dos >> 25) & 0x7F) + 80;
    t.tm_mon = static_cast<int>((dos >> 21) & 0x0F) - 1;
    t.tm_mday = static_cast<int>((dos >> 16) & 0x1F);
    t.tm_hour = static_cast<int>((dos >> 11) & 0x1F);
    t.tm_min = static_cast<int>((dos >> 5) & 0x3F);
    t.tm_sec = static_cast<int>(dos & 0x1F) * 2;
    // The fields are local time. Read as UTC they are off by the zone's
    // offset at that moment, which the 64-bit localtime gives; a second round
    // takes the offset at the result itself, so that a date on the other side
    // of a daylight-saving change from its UTC reading comes out right.
    int64_t wall = FieldsAsUtc(t);
    int64_t guess = wall;
    for (int round = 0; round < 2; ++round)
    {
        std::tm lt{};
        if (!LocalTm(guess, &lt))
            return guess;
        int64_t offset = FieldsAsUtc(lt) - guess;
        guess = wall - offset;
    }
    return guess;
}

uint32_t UnixToDos(int64_t t)
{
    if (t == 0)
        return 0;
    std::tm tm{};
    if (!LocalTm(t, &tm))
        return 0;
    int year = tm.tm_year + 1900;
    if (year < 1980)
        return (1u << 5 | 1u) << 16;  // 1980-01-01 00:00, the first DOS date
    if (year > 2107)
        return 0xFF9FBF7Du;  // 2107-12-31 23:59:58, the last
    uint32_t date = static_cast<uint32_t>(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    uint32_t time = static_cast<uint32_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    return date << 16 | time;
}

int64_t FileTimeToUnix(uint64_t ft)
{
    if (ft == 0)
        return 0;
    return static_cast<int64_t>(ft / 10000000u) - kFileTimeUnixDiff;
}

uint64_t UnixToFileTime(int64_t t)
{
    if (t == 0 || t < -kFileTimeUnixDiff || t > INT64_MAX / 10000000 - kFileTimeUnixDiff)
        return 0;
    return static_cast<uint64_t>(t + kFileTimeUnixDiff) * 10000000u;
}

// --- extra fields ------------------------------------------------------------

namespace {

struct ExtraField
{
    uint16_t id;
    const uint8_t* data;
    uint16_t size;
};

// Calls f for each well-formed field; a malformed tail is left alone.
template <class F>
void ForEachExtra(const std::string& extra, F&& f)
{
    const auto* p = reinterpret_cast<const uint8_t*>(extra.data());
    size_t len = extra.size(), off = 0;
    while (off + 4 <= len)
    {
        uint16_t id = Get16(p + off), sz = Get16(p + off + 2);
        if (off + 4 + sz > len)
            break;
        f(ExtraField{id, p + off + 4, sz});
        off += 4u + sz;
    }
}

void ReadTimes(const std::string& extra, FileInfo* info)
{
    bool ntfs = false;
    ForEachExtra(extra, [&](const ExtraField& e) {
        if (e.id != kExtraNtfs || e.size < 4 || ntfs)
            return;
        size_t off = 4;  // reserved
        while (off + 4 <= e.size)
        {
            uint16_t tag = Get16(e.data + off), sz = Get16(e.data + off + 2);
            if (off + 4 + sz > e.size)
                break;
            if (tag == 1 && sz >= 24)
            {
                info->modified = FileTimeToUnix(Get64(e.data + off + 4));
                info->accessed = FileTimeToUnix(Get64(e.data + off + 12));
                info->created = FileTimeToUnix(Get64(e.data + off + 20));
                ntfs = true;
            }
            off += 4u + sz;
        }
    });
    if (ntfs)
        return;
    ForEachExtra(extra, [&](const ExtraField& e) {
        if (e.id != kExtraTimestamp || e.size < 1)
            return;
        uint8_t flags = e.data[0];
        size_t off = 1;
        int64_t* slots[3] = {&info->modified, &info->accessed, &info->created};
        for (int i = 0; i < 3; ++i)
        {
            if (!(flags & (1 << i)))
                continue;
            if (off + 4 > e.size)
                break;  // the central form keeps only the modification time
            *slots[i] = static_cast<int32_t>(Get32(e.data + off));
            off += 4;
        }
    });
}

// Resolves saturated fields from the zip64 field: the values present are
// those whose header fields are saturated, in the fixed order.
int32_t ReadZip64(const std::string& extra, bool local, uint64_t* usize, uint64_t* csize, uint64_t* offset,
                  uint32_t* disk)
{
    bool needU = *usize == kMax32, needC = *csize == kMax32;
    bool needO = offset && *offset == kMax32, needD = disk && *disk == kMax16;
    if (!needU && !needC && !needO && !needD)
        return kOk;
    bool found = false, ok = true;
    ForEachExtra(extra, [&](const ExtraField& e) {
        if (e.id != kExtraZip64 || found)
            return;
        found = true;
        size_t off = 0;
        auto take = [&](uint64_t* v) {
            if (off + 8 > e.size)
            {
                ok = false;
                return;
            }
            *v = Get64(e.data + off);
            off += 8;
        };
        if (local && e.size >= 16 && (needU || needC))
        {
            // A local zip64 field holds both sizes.
            uint64_t u = Get64(e.data), c = Get64(e.data + 8);
            if (needU)
                *usize = u;
            if (needC)
                *csize = c;
            return;
        }
        if (needU)
            take(usize);
        if (ok && needC)
            take(csize);
        if (ok && needO)
            take(offset);
        if (ok && needD)
        {
            if (off + 4 > e.size)
                ok = false;
            else
                *disk = Get32(e.data + off);
        }
    });
    // An entry of exactly 0xFFFFFFFF bytes from a writer without zip64 keeps
    // its value; a zip64 field that lacks what it must hold is damage.
    return found && !ok ? kErrFormat : kOk;
}

std::string FilteredExtra(const std::string& extra)
{
    std::string out;
    const auto* base = reinterpret_cast<const uint8_t*>(extra.data());
    size_t end = 0;
    ForEachExtra(extra, [&](const ExtraField& e) {
        size_t at = static_cast<size_t>(e.data - base) - 4;
        end = at + 4 + e.size;
        if (e.id == kExtraZip64 || e.id == kExtraNtfs || e.id == kExtraTimestamp)
            return;
        out.append(extra, at, 4u + e.size);
    });
    out.append(extra, end, std::string::npos);
    return out;
}

void AppendNtfs(Bytes& b, const FileInfo& info)
{
    if (info.modified == 0 && info.accessed == 0 && info.created == 0)
        return;
    b.U16(kExtraNtfs);
    b.U16(32);
    b.U32(0);
    b.U16(1);
    b.U16(24);
    b.U64(UnixToFileTime(info.modified));
    b.U64(UnixToFileTime(info.accessed));
    b.U64(UnixToFileTime(info.created));
}

uint16_t VersionNeeded(const FileInfo& info, bool zip64)
{
    uint16_t v = 20;
    if (zip64)
        v = 45;
    if (info.compressionMethod == kMethodBzip2)
        v = MaxU16(v, 46);
    if (info.compressionMethod == kMethodLzma)
        v = MaxU16(v, 63);
    return MaxU16(v, static_cast<uint16_t>(info.versionNeeded & 0xFF));
}

bool Saturated(uint64_t v) { return v >= kMax32; }

}  // namespace

// --- central records ---------------------------------------------------------

int32_t ParseCentral(const uint8_t* p, size_t avail, FileInfo* info, size_t* len)
{
    if (avail < kCentralFixed || Get32(p) != kSigCentral)
        return kErrFormat;
    uint16_t nameLen = Get16(p + 28), extraLen = Get16(p + 30), commentLen = Get16(p + 32);
    size_t total = kCentralFixed + nameLen + extraLen + commentLen;
    if (total > avail)
        return kErrFormat;
    FileInfo fi;
    fi.versionMadeBy = Get16(p + 4);
    fi.versionNeeded = Get16(p + 6);
    fi.flag = Get16(p + 8);
    fi.compressionMethod = Get16(p + 10);
    uint32_t dos = static_cast<uint32_t>(Get16(p + 14)) << 16 | Get16(p + 12);
    fi.crc = Get32(p + 16);
    fi.compressedSize = Get32(p + 20);
    fi.uncompressedSize = Get32(p + 24);
    fi.diskNumber = Get16(p + 34);
    fi.internalAttributes = Get16(p + 36);
    fi.externalAttributes = Get32(p + 38);
    fi.localHeaderOffset = Get32(p + 42);
    const char* v = reinterpret_cast<const char*>(p + kCentralFixed);
    fi.name.assign(v, nameLen);
    fi.extra.assign(v + nameLen, extraLen);
    fi.comment.assign(v + nameLen + extraLen, commentLen);
    int32_t r =
        ReadZip64(fi.extra, false, &fi.uncompressedSize, &fi.compressedSize, &fi.localHeaderOffset, &fi.diskNumber);
    if (r < 0)
        return r;
    fi.modified = DosToUnix(dos);
    ReadTimes(fi.extra, &fi);
    *info = std::move(fi);
    *len = total;
    return kOk;
}

int32_t BuildCentral(const FileInfo& info, std::string* out)
{
    bool force = info.zip64 == kZip64Force;
    bool zu = force || Saturated(info.uncompressedSize);
    bool zc = force || Saturated(info.compressedSize);
    bool zo = force || Saturated(info.localHeaderOffset);
    bool any = zu || zc || zo;
    if (any && info.zip64 == kZip64Disable)
        return kErrParam;
    if (info.uncompressedSize == kSizeUnknown || info.compressedSize == kSizeUnknown)
        return kErrParam;

    Bytes extra;
    if (any)
    {
        extra.U16(kExtraZip64);
        extra.U16(static_cast<uint16_t>(8 * (zu + zc + zo)));
        if (zu)
            extra.U64(info.uncompressedSize);
        if (zc)
            extra.U64(info.compressedSize);
        if (zo)
            extra.U64(info.localHeaderOffset);
    }
    AppendNtfs(extra, info);
    extra.Append(FilteredExtra(info.extra));
    if (info.name.size() > kMax16 || extra.Size() > kMax16 || info.comment.size() > kMax16)
        return kErrParam;

    uint32_t dos = UnixToDos(info.modified);
    Bytes b;
    b.U32(kSigCentral);
    b.U16(info.versionMadeBy);
    b.U16(VersionNeeded(info, any));
    b.U16(info.flag);
    b.U16(info.compressionMethod);
    b.U16(static_cast<uint16_t>(dos));
    b.U16(static_cast<uint16_t>(dos >> 16));
    b.U32(info.crc);
    b.U32(zc ? kMax32 : static_cast<uint32_t>(info.compressedSize));
    b.U32(zu ? kMax32 : static_cast<uint32_t>(info.uncompressedSize));
    b.U16(static_cast<uint16_t>(info.name.size()));
    b.U16(static_cast<uint16_t>(extra.Size()));
    b.U16(static_cast<uint16_t>(info.comment.size()));
    b.U16(0);  // disk: single-volume archives only
    b.U16(info.internalAttributes);
    b.U32(info.externalAttributes);
    b.U32(zo ? kMax32 : static_cast<uint32_t>(info.localHeaderOffset));
    b.Append(info.name);
    b.Append(extra.Str());
    b.Append(info.comment);
    *out = b.Str();
    return kOk;
}

// --- local headers -----------------------------------------------------------

int32_t ParseLocalFixed(const uint8_t* p, FileInfo* info, uint16_t* nameLen, uint16_t* extraLen)
{
    if (Get32(p) != kSigLocal)
        return kErrFormat;
    FileInfo fi;
    fi.versionNeeded = Get16(p + 4);
    fi.flag = Get16(p + 6);
    fi.compressionMethod = Get16(p + 8);
    uint32_t dos = static_cast<uint32_t>(Get16(p + 12)) << 16 | Get16(p + 10);
    fi.modified = DosToUnix(dos);
    fi.crc = Get32(p + 14);
    fi.compressedSize = Get32(p + 18);
    fi.uncompressedSize = Get32(p + 22);
    *nameLen = Get16(p + 26);
    *extraLen = Get16(p + 28);
    *info = std::move(fi);
    return kOk;
}

int32_t FinishLocal(FileInfo* info, const uint8_t* name, uint16_t nameLen, const uint8_t* extra, uint16_t extraLen)
{
    info->name.assign(reinterpret_cast<const char*>(name), nameLen);
    info->extra.assign(reinterpret_cast<const char*>(extra), extraLen);
    int32_t r = ReadZip64(info->extra, true, &info->uncompressedSize, &info->compressedSize, nullptr, nullptr);
    if (r < 0)
        return r;
    ReadTimes(info->extra, info);
    return kOk;
}

int32_t BuildLocal(const FileInfo& info, std::string* out, bool* zip64Room)
{
    bool unknown = info.uncompressedSize == kSizeUnknown || info.compressedSize == kSizeUnknown;
    bool big = (!unknown && (Saturated(info.uncompressedSize) || Saturated(info.compressedSize)));
    bool descriptor = (info.flag & kFlagDataDescriptor) != 0;
    bool room = info.zip64 == kZip64Force || (info.zip64 == kZip64Auto && (big || (unknown && !descriptor)));
    if (big && info.zip64 == kZip64Disable)
        return kErrParam;

    Bytes extra;
    if (room)
    {
        extra.U16(kExtraZip64);
        extra.U16(16);
        extra.U64(unknown || descriptor ? 0 : info.uncompressedSize);
        extra.U64(unknown || descriptor ? 0 : info.compressedSize);
    }
    AppendNtfs(extra, info);
    extra.Append(FilteredExtra(info.extra));
    if (info.name.size() > kMax16 || extra.Size() > kMax16)
        return kErrParam;

    uint32_t dos = UnixToDos(info.modified);
    Bytes b;
    b.U32(kSigLocal);
    b.U16(VersionNeeded(info, room));
    b.U16(info.flag);
    b.U16(info.compressionMethod);
    b.U16(static_cast<uint16_t>(dos));
    b.U16(static_cast<uint16_t>(dos >> 16));
    if (descriptor)
    {
        // The sizes follow the data; the header keeps zeros.
        b.U32(0);
        b.U32(room ? kMax32 : 0);
        b.U32(room ? kMax32 : 0);
    }
    else
    {
        b.U32(unknown ? 0 : info.crc);
        b.U32(room ? kMax32 : static_cast<uint32_t>(info.compressedSize));
        b.U32(room ? kMax32 : static_cast<uint32_t>(info.uncompressedSize));
    }
    b.U16(static_cast<uint16_t>(info.name.size()));
    b.U16(static_cast<uint16_t>(extra.Size()));
    b.Append(info.name);
    b.Append(extra.Str());
    *out = b.Str();
    if (zip64Room)
        *zip64Room = room;
    return kOk;
}

}  // namespace detail

using namespace detail;

// --- attributes --------------------------------------------------------------

namespace {

enum class HostForm
{
    Dos,
    Unix,
    Other
};

HostForm FormOf(uint8_t host)
{
    switch (host)
    {
    case kHostMsDos:
    case kHostNtfs: return HostForm::Dos;
    case kHostUnix:
    case kHostRiscOs:
    case kHostDarwin: return HostForm::Unix;
    default: return HostForm::Other;
    }
}

constexpr uint32_t kModeType = 0170000, kModeDir = 0040000, kModeLink = 0120000, kModeReg = 0100000;
constexpr uint32_t kDosReadOnly = 0x01, kDosDir = 0x10, kDosNormal = 0x80, kDosReparse = 0x400;

// Unix forms keep the mode in the high half; some writers put it in the low half.
uint32_t UnixMode(uint32_t attributes) { return (attributes >> 16) ? attributes >> 16 : attributes & 0xFFFF; }

}  // namespace

int32_t ConvertAttributes(uint8_t fromHost, uint32_t attributes, uint8_t toHost, uint32_t* out)
{
    if (!out)
        return kErrParam;
    HostForm from = FormOf(fromHost), to = FormOf(toHost);
    if (from == HostForm::Other || to == HostForm::Other)
        return kErrSupport;
    if (from == to)
    {
        *out = attributes;
        return kOk;
    }
    if (from == HostForm::Dos)
    {
        uint32_t mode = (attributes & kDosReadOnly) ? 0444 : 0666;
        if (attributes & kDosReparse)
            mode |= kModeLink;
        else if (attributes & kDosDir)
            mode |= kModeDir | 0111;
        else
            mode |= kModeReg;
        *out = mode << 16;
        return kOk;
    }
    uint32_t mode = UnixMode(attributes), dos = 0;
    if ((mode & 0222) == 0 && (mode & 0444) != 0)
        dos |= kDosReadOnly;
    if ((mode & kModeType) == kModeLink)
        dos |= kDosReparse;
    else if ((mode & kModeType) == kModeDir)
        dos |= kDosDir;
    if (dos == 0)
        dos = kDosNormal;
    *out = dos;
    return kOk;
}

bool IsDirectory(const FileInfo& info)
{
    uint32_t unixForm = 0;
    if (ConvertAttributes(info.Host(), info.externalAttributes, kHostUnix, &unixForm) == kOk &&
        (UnixMode(unixForm) & kModeType) == kModeDir)
        return true;
    return !info.name.empty() && (info.name.back() == '/' || info.name.back() == '\\');
}

// --- header I/O --------------------------------------------------------------

int32_t ReadLocalHeader(Stream* s, FileInfo* info)
{
    if (!info)
        return kErrParam;
    return Guarded([&]() -> int32_t {
        uint8_t fixed[kLocalFixed];
        int32_t r = StreamReadFully(s, fixed, sizeof fixed);
        if (r < 0)
            return r;
        FileInfo fi;
        uint16_t nameLen = 0, extraLen = 0;
        r = ParseLocalFixed(fixed, &fi, &nameLen, &extraLen);
        if (r < 0)
            return r;
        std::vector<uint8_t> var(static_cast<size_t>(nameLen) + extraLen);
        if (!var.empty() && (r = StreamReadFully(s, var.data(), var.size())) < 0)
            return r;
        r = FinishLocal(&fi, var.data(), nameLen, var.data() + nameLen, extraLen);
        if (r < 0)
            return r;
        *info = std::move(fi);
        return kOk;
    });
}

int32_t ReadCentralHeader(Stream* s, FileInfo* info)
{
    if (!info)
        return kErrParam;
    return Guarded([&]() -> int32_t {
        std::vector<uint8_t> buf(kCentralFixed);
        int32_t r = StreamReadFully(s, buf.data(), kCentralFixed);
        if (r < 0)
            return r;
        if (Get32(buf.data()) != kSigCentral)
            return kErrFormat;
        size_t var = static_cast<size_t>(Get16(&buf[28])) + Get16(&buf[30]) + Get16(&buf[32]);
        buf.resize(kCentralFixed + var);
        if (var && (r = StreamReadFully(s, buf.data() + kCentralFixed, var)) < 0)
            return r;
        size_t len = 0;
        return ParseCentral(buf.data(), buf.size(), info, &len);
    });
}

int32_t WriteLocalHeader(Stream* s, const FileInfo& info)
{
    return Guarded([&]() -> int32_t {
        std::string h;
        int32_t r = BuildLocal(info, &h, nullptr);
        return r < 0 ? r : StreamWriteFully(s, h.data(), h.size());
    });
}

int32_t WriteCentralHeader(Stream* s, const FileInfo& info)
{
    return Guarded([&]() -> int32_t {
        std::string h;
        int32_t r = BuildCentral(info, &h);
        return r < 0 ? r : StreamWriteFully(s, h.data(), h.size());
    });
}

int32_t WriteCentralDirectory(Stream* s, uint64_t count, const CentralRecordWriter& writeRecord,
                              const std::string& comment)
{
    if (!writeRecord || comment.size() > kMax16)
        return kErrParam;
    return Guarded([&]() -> int32_t {
        int64_t start = StreamTell(s);
        if (start < 0)
            return static_cast<int32_t>(start);
        for (uint64_t i = 0; i < count; ++i)
        {
            int32_t r = writeRecord(s, i);
            if (r < 0)
                return r;
        }
        int64_t end = StreamTell(s);
        if (end < 0)
            return static_cast<int32_t>(end);
        if (end < start)
            return kErrInternal;
        uint64_t offset = static_cast<uint64_t>(start), size = static_cast<uint64_t>(end - start);

        Bytes b;
        bool zip64 = count >= kMax16 || size >= kMax32 || offset >= kMax32;
        if (zip64)
        {
            b.U32(kSigEnd64);
            b.U64(kEnd64Fixed - 12);
            b.U16(kVersionMadeBy);
            b.U16(45);
            b.U32(0);
            b.U32(0);
            b.U64(count);
            b.U64(count);
            b.U64(size);
            b.U64(offset);
            b.U32(kSigLocator64);
            b.U32(0);
            b.U64(static_cast<uint64_t>(end));
            b.U32(1);
        }
        uint16_t count16 = static_cast<uint16_t>(std::min<uint64_t>(count, kMax16));
        b.U32(kSigEnd);
        b.U16(0);
        b.U16(0);
        b.U16(count16);
        b.U16(count16);
        b.U32(static_cast<uint32_t>(std::min<uint64_t>(size, kMax32)));
        b.U32(static_cast<uint32_t>(std::min<uint64_t>(offset, kMax32)));
        b.U16(static_cast<uint16_t>(comment.size()));
        b.Append(comment);
        return StreamWriteFully(s, b.Str().data(), b.Size());
    });
}

}  // namespace yxzip
