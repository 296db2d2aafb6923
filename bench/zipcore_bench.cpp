// Throughput of the zip container: writes and reads a deflated archive of
// 50 MiB (50 entries of 1 MiB of text-like bytes) through a file stream and
// prints MiB/s. zipcore_bench.py does the same with Python's zipfile on the
// input file this program leaves behind.
//   zipcore_bench <work-folder> [level]
#include "ZipTestUtil.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

using namespace yxzip;

namespace {

// Writes and reads back an archive with the container classes directly, without the storage layer.
// WriteArchive streams each entry through an EntryWriter and ends with the central directory;
// ReadArchive walks that directory and checks each entry against the source block, in which entry
// i starts at i * kEntrySize. Entries must therefore be written in index order. main saves the
// source block to a file before any timing, then times write and read in pairs and reports the
// best of each.
constexpr size_t kEntries = 50;
constexpr size_t kEntrySize = 1 << 20;
constexpr int kRounds = 3;

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

bool WriteArchive(const std::string& path, const std::vector<uint8_t>& data, int16_t level)
{
    ziptest::FileStream fs;
    if (!fs.OpenFile(path, "wb+"))
        return false;
    // Collects what each entry's central header needs, because the directory can be written only
    // after all the entries.
    std::vector<FileInfo> written;
    for (size_t i = 0; i < kEntries; ++i)
    {
        FileInfo fi;
        fi.versionMadeBy = kVersionMadeBy;
        fi.flag = kFlagUtf8;
        fi.compressionMethod = kMethodDeflate;
        fi.name = "entry" + std::to_string(i) + ".txt";
        // A constant time keeps the archive's content independent of when the program runs.
        fi.modified = 1700000000;
        EntryWriter w;
        if (w.Open(&fs, fi, level) < 0)
            return false;
        // Pieces of 64 KiB, as a stream copy hands them over.
        for (size_t off = 0; off < kEntrySize; off += 65536)
            if (w.Write(data.data() + i * kEntrySize + off, 65536) < 0)
                return false;
        if (w.Close() < 0)
            return false;
        // Info is taken after Close, since the compressed size and checksum are final only when
        // all the data has gone through.
        written.push_back(w.Info());
    }
    // The directory writer calls back with an index for each header, so the order of the headers
    // is the order in the vector.
    return WriteCentralDirectory(&fs, written.size(),
                                 [&](Stream* s, uint64_t i) { return WriteCentralHeader(s, written[i]); }) == kOk;
}

bool ReadArchive(const std::string& path, const std::vector<uint8_t>& data)
{
    ziptest::FileStream fs;
    if (!fs.OpenFile(path, "rb"))
        return false;
    Archive a;
    if (a.Open(&fs, kModeRead) != kOk)
        return false;
    std::vector<uint8_t> buf(65536);
    size_t index = 0;
    // The walk ends on the first result other than kOk, be it the end of the list or an error. The
    // count at the end tells them apart: stopping after 30 entries leaves index at 30, not 50.
    for (int32_t r = a.GoToFirst(); r == kOk; r = a.GoToNext(), ++index)
    {
        EntryReader er;
        if (er.Open(&fs, *a.Entry()) != kOk)
            return false;
        size_t off = index * kEntrySize;
        int32_t n;
        while ((n = er.Read(buf.data(), static_cast<int32_t>(buf.size()))) > 0)
        {
            if (std::memcmp(buf.data(), data.data() + off, static_cast<size_t>(n)) != 0)
                return false;
            off += static_cast<size_t>(n);
        }
        // The read loop stops on 0 and on negative results alike, so an error is sorted out here,
        // together with an entry of the wrong length.
        if (n < 0 || off != (index + 1) * kEntrySize)
            return false;
    }
    return index == kEntries;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: zipcore_bench <work-folder> [level]\n");
        return 2;
    }
    std::string dir = ziptest::HostPath(argv[1]);
    // Without the argument the level is 6, the one zip_bench also uses, so the default figures can
    // be compared.
    int16_t level = static_cast<int16_t>(argc > 2 ? std::atoi(argv[2]) : 6);
    std::vector<uint8_t> data;
    for (size_t i = 0; i < kEntries; ++i)
    {
        std::vector<uint8_t> part = ziptest::Pattern(static_cast<uint32_t>(i), kEntrySize);
        data.insert(data.end(), part.begin(), part.end());
    }
    std::FILE* in = std::fopen((dir + "/zipcore_bench_input.bin").c_str(), "wb");
    if (!in || std::fwrite(data.data(), 1, data.size(), in) != data.size())
        return 1;
    // The input file is closed before the first round, so its buffered writes are handed over
    // outside the timing.
    std::fclose(in);

    std::string path = dir + "/zipcore_bench.zip";
    double bestWrite = 1e9, bestRead = 1e9;
    for (int round = 0; round < kRounds; ++round)
    {
        auto t0 = std::chrono::steady_clock::now();
        if (!WriteArchive(path, data, level))
        {
            std::fprintf(stderr, "write failed\n");
            return 1;
        }
        bestWrite = std::min(bestWrite, Seconds(t0));
        t0 = std::chrono::steady_clock::now();
        if (!ReadArchive(path, data))
        {
            std::fprintf(stderr, "read failed\n");
            return 1;
        }
        bestRead = std::min(bestRead, Seconds(t0));
    }
    std::FILE* f = std::fopen(path.c_str(), "rb");
    // The size stays 0 if the archive cannot be opened again; it is only printed and does not
    // affect the exit code.
    long long zipSize = 0;
    if (f)
    {
        std::fseek(f, 0, SEEK_END);
        zipSize = std::ftell(f);
        std::fclose(f);
    }
    // Both speeds are based on the uncompressed size, 50 MiB: a best write of 2 s prints as 25.0
    // MiB/s.
    double mib = static_cast<double>(data.size()) / (1 << 20);
    std::printf("zipcore: %.0f MiB in %zu deflated entries (level %d), archive %.1f MiB\n", mib, kEntries, level,
                static_cast<double>(zipSize) / (1 << 20));
    std::printf("zipcore: write %.3f s (%.1f MiB/s), read %.3f s (%.1f MiB/s), best of %d\n", bestWrite,
                mib / bestWrite, bestRead, mib / bestRead, kRounds);
    return 0;
}
