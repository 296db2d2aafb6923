// Helpers shared by the zip container tests and the interop writer.
#pragma once

#include "YxZipCore.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace ziptest {

// Deterministic text-like bytes; make_py_archives.py and check_archives.py
// compute the same sequence.
inline std::vector<uint8_t> Pattern(uint32_t seed, size_t size)
{
    static const char kAlphabet[] = "abcdefgh ij\n";
    std::vector<uint8_t> out(size);
    uint32_t s = seed * 2654435761u + 1u;
    for (size_t i = 0; i < size; ++i)
    {
        s = s * 1103515245u + 12345u;
        out[i] = static_cast<uint8_t>(kAlphabet[(s >> 16) % 12]);
    }
    return out;
}

// A path from the build (a Unix path under Wine) as this program can open it.
inline std::string HostPath(const std::string& p)
{
#ifdef _WIN32
    if (!p.empty() && p[0] == '/')
        return "Z:" + p;
#endif
    return p;
}

// A file behind the stream table, for archives larger than memory.
class FileStream : public yxzip::Stream
{
public:
    FileStream() { ops = &kOps; }
    ~FileStream() { CloseFile(); }
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    bool OpenFile(const std::string& path, const char* mode)
    {
        CloseFile();
        f_ = std::fopen(path.c_str(), mode);
        return f_ != nullptr;
    }
    void CloseFile()
    {
        if (f_)
            std::fclose(f_);
        f_ = nullptr;
    }

private:
    static FileStream* Self(yxzip::Stream* s) { return static_cast<FileStream*>(s); }
    static int32_t Read(yxzip::Stream* s, void* buf, int32_t size)
    {
        size_t n = std::fread(buf, 1, static_cast<size_t>(size), Self(s)->f_);
        if (n == 0 && std::ferror(Self(s)->f_))
            return yxzip::kErrStream;
        return static_cast<int32_t>(n);
    }
    static int32_t Write(yxzip::Stream* s, const void* buf, int32_t size)
    {
        size_t n = std::fwrite(buf, 1, static_cast<size_t>(size), Self(s)->f_);
        return n == 0 && size > 0 ? yxzip::kErrStream : static_cast<int32_t>(n);
    }
    static int64_t Tell(yxzip::Stream* s)
    {
#ifdef _WIN32
        return _ftelli64(Self(s)->f_);
#else
        return ftello(Self(s)->f_);
#endif
    }
    static int32_t Seek(yxzip::Stream* s, int64_t offset, int32_t origin)
    {
        int whence = origin == yxzip::kSeekSet ? SEEK_SET : origin == yxzip::kSeekCur ? SEEK_CUR : SEEK_END;
        if (origin < 0 || origin > 2)
            return yxzip::kErrSeek;
#ifdef _WIN32
        int r = _fseeki64(Self(s)->f_, offset, whence);
#else
        int r = fseeko(Self(s)->f_, static_cast<off_t>(offset), whence);
#endif
        return r == 0 ? yxzip::kOk : yxzip::kErrSeek;
    }
    static constexpr yxzip::StreamOps kOps = {nullptr, nullptr, &Read,   &Write,  &Tell,
                                              &Seek,   nullptr, nullptr, nullptr, nullptr};
    std::FILE* f_ = nullptr;
};

struct TestEntry
{
    std::string name;
    uint16_t method = yxzip::kMethodDeflate;
    std::vector<uint8_t> data;
    int64_t modified = 0;
    uint16_t zip64 = yxzip::kZip64Auto;
    uint32_t attributes = 0;
};

// Writes the entries and a central directory at the stream's position.
inline int32_t WriteArchive(yxzip::Stream* s, const std::vector<TestEntry>& defs, int16_t level = 6,
                            const std::string& comment = std::string())
{
    std::vector<yxzip::FileInfo> written;
    for (const TestEntry& e : defs)
    {
        yxzip::FileInfo fi;
        fi.versionMadeBy = yxzip::kVersionMadeBy;
        fi.flag = yxzip::kFlagUtf8;
        fi.compressionMethod = e.method;
        fi.name = e.name;
        fi.modified = e.modified;
        fi.zip64 = e.zip64;
        fi.externalAttributes = e.attributes;
        yxzip::EntryWriter w;
        int32_t r = w.Open(s, fi, level);
        if (r < 0)
            return r;
        size_t off = 0;
        while (off < e.data.size())
        {
            int32_t n = static_cast<int32_t>(std::min<size_t>(e.data.size() - off, 100000));
            r = w.Write(e.data.data() + off, n);
            if (r < 0)
                return r;
            off += static_cast<size_t>(n);
        }
        r = w.Close();
        if (r < 0)
            return r;
        written.push_back(w.Info());
        written.back().zip64 = e.zip64;
    }
    return yxzip::WriteCentralDirectory(
        s, written.size(), [&](yxzip::Stream* st, uint64_t i) { return yxzip::WriteCentralHeader(st, written[i]); },
        comment);
}

// Writes the entries, opens the archive for reading and goes to its first
// entry; the first step's error, else kOk.
inline int32_t WriteAndOpenFirst(yxzip::Stream* s, const std::vector<TestEntry>& defs, yxzip::Archive* a,
                                 int16_t level = 6)
{
    int32_t r = WriteArchive(s, defs, level);
    if (r == yxzip::kOk)
        r = a->Open(s, yxzip::kModeRead);
    if (r == yxzip::kOk)
        r = a->GoToFirst();
    return r;
}

// Reads an entry to its end in chunks of the given size; the last result
// (0 at a clean end, else the error) goes to result.
inline std::vector<uint8_t> ReadEntry(yxzip::EntryReader& r, int32_t* result, int32_t chunk = 7000)
{
    std::vector<uint8_t> out;
    std::vector<uint8_t> buf(static_cast<size_t>(chunk));
    for (;;)
    {
        int32_t n = r.Read(buf.data(), chunk);
        if (n <= 0)
        {
            *result = n;
            return out;
        }
        out.insert(out.end(), buf.begin(), buf.begin() + n);
    }
}

}  // namespace ziptest
