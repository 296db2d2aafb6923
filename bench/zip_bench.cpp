// Throughput of the zip storages under the framework's streams:
//  - Db.Dat read whole through the file stream, the XOR filter and the
//    read-only storage, one read of its size per element (the typing
//    engine's road);
//  - 50 entries of 1 MiB of text-like bytes written through the read-write
//    storage's entry streams into a file (deflate level 6, pieces of 64 KiB)
//    and read back through the read-only storage: the work zipcore_bench does
//    through the container alone, so the two programs' figures compare.
//   zip_bench <work-folder>
#include "DictionaryKey.h"
#include "YxGenI/ArcZip.h"
#include "YxGenI/File.h"
#include "YxGenI/StmCryptXor.h"
#include "ZipTestUtil.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Times a whole read of Db.Dat and then a write and read of a generated archive, all through the
// storage interfaces. Element is the common step: it opens an archive element as a property object
// and takes the stream out of that property's value. ReadDictionary, WriteArchive and ReadArchive
// each open their own file and archive, so every round repeats the full road. The generated data
// is one block with entry i at i * kEntrySize; the writer and the reader both rely on that layout,
// and the read must follow the write.
constexpr size_t kEntries = 50;
constexpr size_t kEntrySize = 1 << 20;
// Must divide kEntrySize evenly, since the write loop sends whole pieces only: 1 MiB is 16 of
// them.
constexpr uint32_t kPiece = 65536;
constexpr int kRounds = 3;

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Widens byte by byte, which suits ASCII paths, and turns slashes round: work/a.zip becomes
// work\a.zip.
std::wstring Wide(const std::string& s)
{
    std::wstring w(s.begin(), s.end());
    for (wchar_t& c : w)
        if (c == L'/')
            c = L'\\';
    return w;
}

// Asks the storage for a new child object of the given kind and returns its interface I. The
// result is empty if no object came back or it lacks that interface, so callers test it before
// use.
template <class I>
YxP<I> Child(IYxPropStg* stg, uint32_t kind)
{
    YxP<IUnknown> obj;
    YxStgCreateChildObj(stg, kind, obj.GetAddressOf());
    YxP<I> out;
    if (obj)
        out.Query(obj);
    return out;
}

// Returns an empty pointer whichever step fails, so callers have a single check. The flags decide
// whether the element must exist or may be created.
YxP<IYxSeqStm> Element(IYxPropStg* arc, const wchar_t* name, uint32_t flags)
{
    YxP<IYxPropStgProp> prop = Child<IYxPropStgProp>(arc, YX_STGELEM_LEAF);
    YxP<IYxSeqStm> s;
    if (!prop || FAILED(arc->OpenElement(name, YX_STGELEM_LEAF, prop, nullptr, flags)))
        return s;
    YX_VAL v;
    // The value's kind is checked before its pointer is used, because data.p holds an interface
    // only when the value is a stream.
    if (SUCCEEDED(prop->Value(&v, YX_OBJOP_GET, 7, nullptr)) && v.kind == YX_VALKIND_STM)
        s.Query(static_cast<IUnknown*>(v.data.p));
    return s;
}

// All of Db.Dat through the road; the uncompressed bytes read, 0 on failure.
uint64_t ReadDictionary(std::vector<uint8_t>& buf, uint32_t* elements)
{
    YxP<IYxStmFile> file;
    if (FAILED(YxFileOpen(Wide(ziptest::HostPath(YX_DB_DAT)).c_str(),
                          YX_STGOPEN_EXISTING | YX_STGOPEN_READ | YX_STGOPEN_SHAREREAD, file.GetAddressOf())))
        return 0;
    YX_STMCRYPTXOR_KEY key = {sizeof(YX_STMCRYPTXOR_KEY), kDictionaryXorKey, sizeof(kDictionaryXorKey)};
    YxP<IYxStmCryptXor> filter;
    YxP<IYxStm> seekable;
    YxP<IYxArcZip> arc;
    // The order of these calls matters: the filter wraps the file, the reader needs the filter's
    // seekable interface, and || stops at the first failure, so no step runs on an empty result of
    // the one before.
    if (FAILED(YxStmCryptXorCreate(file, &key, filter.GetAddressOf())) || FAILED(seekable.Query(filter)) ||
        FAILED(YxArcZipReaderCreate(seekable, 0, arc.GetAddressOf())))
        return 0;
    // All names are gathered before any element is opened, so the enumeration is finished by the
    // time reading starts.
    YxP<IYxPropStgEnum> e = Child<IYxPropStgEnum>(arc, 0);
    std::vector<std::wstring> names;
    while (e && e->Next() == S_OK)
        names.push_back(e->GetName(nullptr));
    uint64_t total = 0;
    for (const std::wstring& n : names)
    {
        YxP<IYxSeqStm> s = Element(arc, n.c_str(), YX_STGOPEN_EXISTING);
        if (!s)
            return 0;
        uint64_t size = s->GetSize();
        // The buffer belongs to main and only grows, so after the largest element has been met,
        // later elements and rounds need no allocation.
        if (buf.size() < size)
            buf.resize(static_cast<size_t>(size));
        ULONG got = 0;
        // The element must arrive complete in one read; a short count is a failure, not a reason
        // to read on.
        if (s->Read(buf.data(), static_cast<ULONG>(size), &got) != S_OK || got != size)
            return 0;
        total += got;
    }
    *elements = static_cast<uint32_t>(names.size());
    // An archive without elements also gives 0, which main reports as a failed read.
    return total;
}

bool WriteArchive(const std::wstring& path, const std::vector<uint8_t>& data)
{
    YxP<IYxStmFile> file;
    // Truncating lets every round start from an empty file instead of the previous round's
    // archive.
    if (FAILED(YxFileOpen(path.c_str(),
                          YX_STGOPEN_EXISTING | YX_STGOPEN_CREATE | YX_STGOPEN_TRUNCATE | YX_STGOPEN_READWRITE,
                          file.GetAddressOf())))
        return false;
    YxP<IYxArcZip> arc;
    if (FAILED(YxArcZipCreate(file, YX_STGOPEN_READWRITE, arc.GetAddressOf())))
        return false;
    // Level setting 3 is deflate level 6, zipcore_bench's.
    arc->SetCompression(3, 8);
    for (size_t i = 0; i < kEntries; ++i)
    {
        std::wstring name = L"entry" + std::to_wstring(i) + L".txt";
        YxP<IYxSeqStm> s = Element(arc, name.c_str(), YX_STGOPEN_EXISTING | YX_STGOPEN_CREATE);
        if (!s)
            return false;
        for (size_t off = 0; off < kEntrySize; off += kPiece)
        {
            ULONG n = 0;
            // The source offset is the entry's start plus the position in it: the second piece of
            // entry 2 begins at 2 * 1048576 + 65536 = 2162688.
            if (s->Write(data.data() + i * kEntrySize + off, kPiece, &n) != S_OK)
                return false;
        }
        // Each entry is committed before the next is opened, and the archive itself is committed
        // last, after all its entries.
        if (FAILED(s->Commit(0)))
            return false;
    }
    return arc->Commit(0) == S_OK;
}

bool ReadArchive(const std::wstring& path, const std::vector<uint8_t>& data)
{
    YxP<IYxStmFile> file;
    YxP<IYxArcZip> arc;
    if (FAILED(YxFileOpen(path.c_str(), YX_STGOPEN_EXISTING | YX_STGOPEN_READ, file.GetAddressOf())) ||
        FAILED(YxArcZipReaderCreate(file, 0, arc.GetAddressOf())))
        return false;
    std::vector<uint8_t> buf(kPiece);
    for (size_t i = 0; i < kEntries; ++i)
    {
        std::wstring name = L"entry" + std::to_wstring(i) + L".txt";
        YxP<IYxSeqStm> s = Element(arc, name.c_str(), YX_STGOPEN_EXISTING);
        if (!s)
            return false;
        size_t off = i * kEntrySize;
        // A piece shorter than kPiece marks the end. An entry of 1 MiB fills 16 pieces exactly, so
        // it takes a seventeenth read, of 0 bytes, to leave the loop.
        for (;;)
        {
            ULONG n = 0;
            // Only failure codes stop the read here; a success code other than S_OK passes, and
            // the byte count decides what happens next.
            if (FAILED(s->Read(buf.data(), kPiece, &n)))
                return false;
            if (std::memcmp(buf.data(), data.data() + off, n) != 0)
                return false;
            off += n;
            if (n < kPiece)
                break;
        }
        // The comparison above covers only the bytes that arrived, so an entry that ends early is
        // caught by this length check.
        if (off != (i + 1) * kEntrySize)
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: zip_bench <work-folder>\n");
        return 2;
    }
    std::string dir = ziptest::HostPath(argv[1]);

    std::vector<uint8_t> buf;
    double bestDict = 1e9;
    uint64_t dictBytes = 0;
    uint32_t elements = 0;
    for (int round = 0; round < kRounds; ++round)
    {
        auto t0 = std::chrono::steady_clock::now();
        dictBytes = ReadDictionary(buf, &elements);
        if (!dictBytes)
        {
            std::fprintf(stderr, "reading Db.Dat failed\n");
            return 1;
        }
        // The first round also pays for growing the buffer; taking the best of the rounds keeps
        // that out of the figure.
        bestDict = std::min(bestDict, Seconds(t0));
    }
    double dictMib = static_cast<double>(dictBytes) / (1 << 20);
    std::printf("zip: Db.Dat, %u elements, %.1f MiB uncompressed: read %.3f s (%.1f MiB/s), best of %d\n", elements,
                dictMib, bestDict, dictMib / bestDict, kRounds);

    std::vector<uint8_t> data;
    for (size_t i = 0; i < kEntries; ++i)
    {
        std::vector<uint8_t> part = ziptest::Pattern(static_cast<uint32_t>(i), kEntrySize);
        // Entries are joined without gaps, so Pattern has to return exactly kEntrySize bytes for
        // the offsets in the writer and reader to hold.
        data.insert(data.end(), part.begin(), part.end());
    }
    std::wstring path = Wide(dir + "/zip_bench.zip");
    double bestWrite = 1e9, bestRead = 1e9;
    for (int round = 0; round < kRounds; ++round)
    {
        auto t0 = std::chrono::steady_clock::now();
        // The file and archive objects are locals of WriteArchive, so releasing them counts as
        // writing time and is done before ReadArchive opens the same path.
        if (!WriteArchive(path, data))
        {
            std::fprintf(stderr, "write failed\n");
            return 1;
        }
        bestWrite = std::min(bestWrite, Seconds(t0));
        t0 = std::chrono::steady_clock::now();
        // The read time includes comparing every byte with the source data.
        if (!ReadArchive(path, data))
        {
            std::fprintf(stderr, "read failed\n");
            return 1;
        }
        bestRead = std::min(bestRead, Seconds(t0));
    }
    double mib = static_cast<double>(data.size()) / (1 << 20);
    std::printf("zip: %.0f MiB in %zu deflated entries (level 6) through the storages' streams\n", mib, kEntries);
    std::printf("zip: write %.3f s (%.1f MiB/s), read %.3f s (%.1f MiB/s), best of %d\n", bestWrite, mib / bestWrite,
                bestRead, mib / bestRead, kRounds);
    return 0;
}
