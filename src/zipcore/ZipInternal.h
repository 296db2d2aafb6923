// Shared pieces of the zip container units: little-endian fields, record
// signatures, time conversion and the exception guard of the public calls.
#pragma once

#include "YxZipCore.h"

#include <cstring>
#include <new>
#include <string>

namespace yxzip {
namespace detail {

constexpr uint32_t kSigLocal = 0x04034b50;
constexpr uint32_t kSigCentral = 0x02014b50;
constexpr uint32_t kSigEnd = 0x06054b50;
constexpr uint32_t kSigEnd64 = 0x06064b50;
constexpr uint32_t kSigLocator64 = 0x07064b50;
constexpr uint32_t kSigDescriptor = 0x08074b50;

constexpr size_t kLocalFixed = 30;
constexpr size_t kCentralFixed = 46;
constexpr size_t kEndFixed = 22;
constexpr size_t kEnd64Fixed = 56;
constexpr size_t kLocator64Size = 20;

constexpr uint16_t kExtraZip64 = 0x0001;
constexpr uint16_t kExtraNtfs = 0x000A;
constexpr uint16_t kExtraTimestamp = 0x5455;

constexpr uint32_t kMax32 = 0xFFFFFFFFu;
constexpr uint16_t kMax16 = 0xFFFFu;

inline uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Get32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t Get64(const uint8_t* p)
{
    return static_cast<uint64_t>(Get32(p)) | (static_cast<uint64_t>(Get32(p + 4)) << 32);
}
inline void Put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void Put64(uint8_t* p, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Appends little-endian fields to a byte string.
class Bytes
{
public:
    void U16(uint16_t v)
    {
        uint8_t b[2];
        Put16(b, v);
        s_.append(reinterpret_cast<char*>(b), 2);
    }
    void U32(uint32_t v)
    {
        uint8_t b[4];
        Put32(b, v);
        s_.append(reinterpret_cast<char*>(b), 4);
    }
    void U64(uint64_t v)
    {
        uint8_t b[8];
        Put64(b, v);
        s_.append(reinterpret_cast<char*>(b), 8);
    }
    void Append(const std::string& v) { s_ += v; }
    const std::string& Str() const { return s_; }
    size_t Size() const { return s_.size(); }

private:
    std::string s_;
};

// Public calls return error numbers, never exceptions: an allocation that
// fails is kErrMemory, anything else thrown (say, by a caller's stream
// callback) kErrInternal.
template <class F>
int32_t Guarded(F&& f) noexcept
{
    try
    {
        return f();
    }
    catch (const std::bad_alloc&)
    {
        return kErrMemory;
    }
    catch (...)
    {
        return kErrInternal;
    }
}

// DOS date and time (date in the high half) in local time, as zip keeps them.
int64_t DosToUnix(uint32_t dos);
uint32_t UnixToDos(int64_t t);
int64_t FileTimeToUnix(uint64_t ft);
uint64_t UnixToFileTime(int64_t t);

// Header pieces shared by the archive walk and the recovery scan.
// Parses a central record from memory; len receives its full length.
int32_t ParseCentral(const uint8_t* p, size_t avail, FileInfo* info, size_t* len);
// Parses the fixed part of a local header; name and extra lengths out.
int32_t ParseLocalFixed(const uint8_t* p, FileInfo* info, uint16_t* nameLen, uint16_t* extraLen);
// Completes a local-header record from its name and extra bytes.
int32_t FinishLocal(FileInfo* info, const uint8_t* name, uint16_t nameLen, const uint8_t* extra, uint16_t extraLen);
int32_t BuildCentral(const FileInfo& info, std::string* out);
// zip64Room: the local header carries zip64 sizes (fields 0xFFFFFFFF).
int32_t BuildLocal(const FileInfo& info, std::string* out, bool* zip64Room);

uint16_t MaxU16(uint16_t a, uint16_t b);

}  // namespace detail
}  // namespace yxzip
