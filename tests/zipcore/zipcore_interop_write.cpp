// Writes archives with the library for the checks by Python's zipfile and
// Info-ZIP's unzip (check_archives.py), with a manifest of what each holds.
//   zipcore_interop_write <folder> [large]
// "large" adds an entry of more than 4 GiB (zip64 sizes and offsets).
#include "ZipTestUtil.h"

#include <cstdio>
#include <string>

using namespace yxzip;
using ziptest::TestEntry;

namespace {

// Produces a set of archives that other zip readers can check, and a manifest that says what each
// should hold. Small archives are described as lists of entries and written through one helper,
// which adds a manifest record per entry. The optional large archive is streamed by hand, since
// its data would not reasonably fit in memory. The manifest is collected in memory and written
// last, so it lists only archives that were completed.
struct Written
{
    std::string archive;
    TestEntry def;  // without its data
    int64_t seed;   // -1: no data, -2: zeros
    uint64_t size;
};

// Keeps tabs, line breaks and non-ASCII bytes in names from upsetting the manifest's columns: "m/"
// becomes "6d2f". An empty string becomes "-" so that its column is never blank. The loop takes
// unsigned char because a negative char would index outside the digits.
std::string Hex(const std::string& s)
{
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s)
    {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out.empty() ? "-" : out;
}

// A negative seed leaves the data empty whatever size says. A name that ends in a slash also gets
// the directory attribute 0x10.
TestEntry Entry(const std::string& name, uint16_t method, int64_t seed, size_t size, int64_t modified,
                uint16_t zip64 = kZip64Auto)
{
    TestEntry e;
    e.name = name;
    e.method = method;
    if (seed >= 0)
        e.data = ziptest::Pattern(static_cast<uint32_t>(seed), size);
    e.modified = modified;
    e.zip64 = zip64;
    if (!name.empty() && name.back() == '/')
        e.attributes = 0x10;
    return e;
}

// seeds runs parallel to defs and must be at least as long. On failure nothing is added to the
// manifest, though a partly written archive may remain in the folder.
bool WriteOne(const std::string& dir, const std::string& archive, const std::vector<TestEntry>& defs,
              const std::vector<int64_t>& seeds, std::vector<Written>* manifest, int16_t level = 6)
{
    ziptest::FileStream fs;
    if (!fs.OpenFile(ziptest::HostPath(dir + "/" + archive), "wb+"))
    {
        std::fprintf(stderr, "cannot create %s\n", archive.c_str());
        return false;
    }
    int32_t r = ziptest::WriteArchive(&fs, defs, level);
    if (r < 0)
    {
        std::fprintf(stderr, "%s: error %d\n", archive.c_str(), r);
        return false;
    }
    for (size_t i = 0; i < defs.size(); ++i)
    {
        // The manifest keeps the entries of all archives until the end, so the copy gives up its
        // data. The size is therefore taken from defs, not from light.
        TestEntry light = defs[i];
        light.data.resize(0);
        light.data.shrink_to_fit();
        manifest->push_back({archive, light, seeds[i], defs[i].data.size()});
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: zipcore_interop_write <folder> [large]\n");
        return 2;
    }
    std::string dir = argv[1];
    bool large = argc > 2 && std::string(argv[2]) == "large";
    std::vector<Written> manifest;
    const int64_t t = 1700000000;
    struct Method
    {
        const char* label;
        uint16_t id;
    } methods[] = {
        {"store", kMethodStore}, {"deflate", kMethodDeflate}, {"bzip2", kMethodBzip2}, {"lzma", kMethodLzma}};
    bool ok = true;
    for (const Method& m : methods)
    {
        // Times one second apart are finer than the two-second steps of a DOS time. The last name
        // is UTF-8 with a non-ASCII folder and file name.
        std::vector<TestEntry> defs = {
            Entry("empty.txt", m.id, 1, 0, t),
            Entry("small.txt", m.id, 2, 13, t + 1),
            Entry("dir/", kMethodStore, -1, 0, t + 2),
            Entry("dir/pattern.txt", m.id, 3, 400000, t + 3),
            Entry("\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82/\xe2\x82\xac.txt", m.id, 4, 999, t + 4),
        };
        // The call stands before "&& ok" so that it still runs after an earlier archive has
        // failed.
        ok = WriteOne(dir, std::string("our_") + m.label + ".zip", defs, {1, 2, -1, 3, 4}, &manifest) && ok;
    }
    ok = WriteOne(dir, "our_empty.zip", {}, {}, &manifest) && ok;
    {
        std::vector<TestEntry> defs;
        std::vector<int64_t> seeds;
        // Only every hundredth entry holds data, 3 bytes each, which makes 700 of them. The total
        // of 70000 is more than a 16-bit entry count can hold.
        for (int i = 0; i < 70000; ++i)
        {
            defs.push_back(Entry("m/" + std::to_string(i), kMethodStore, i % 100 == 0 ? i : -1, 3, t));
            seeds.push_back(i % 100 == 0 ? i : -1);
        }
        ok = WriteOne(dir, "our_many.zip", defs, seeds, &manifest) && ok;
    }
    {
        // Sizes this small would not need zip64 by themselves. The last entry has no data at all.
        std::vector<TestEntry> defs = {Entry("forced/a.txt", kMethodDeflate, 5, 3000, t, kZip64Force),
                                       Entry("forced/b.txt", kMethodStore, 6, 10, t, kZip64Force),
                                       Entry("forced/c.txt", kMethodBzip2, 7, 0, t, kZip64Force)};
        ok = WriteOne(dir, "our_zip64_forced.zip", defs, {5, 6, 7}, &manifest) && ok;
    }
    if (large)
    {
        // 4 GiB + 1 MiB of zeros: compressed it stays small, but its size
        // and the offsets behind it need zip64.
        ziptest::FileStream fs;
        std::string archive = "our_large.zip";
        // Failures in this branch leave main at once, before the manifest is written, whereas a
        // failed WriteOne only clears ok.
        if (!fs.OpenFile(ziptest::HostPath(dir + "/" + archive), "wb+"))
            return 1;
        std::vector<FileInfo> written;
        std::vector<uint8_t> zeros(1 << 20);
        uint64_t total = (4ull << 30) + (1 << 20);
        for (int k = 0; k < 2; ++k)
        {
            FileInfo fi;
            fi.versionMadeBy = kVersionMadeBy;
            fi.flag = kFlagUtf8;
            fi.compressionMethod = kMethodDeflate;
            fi.name = k == 0 ? "zeros.bin" : "after.txt";
            fi.modified = t;
            EntryWriter w;
            if (w.Open(&fs, fi, 1) < 0)
                return 1;
            std::vector<uint8_t> tail = ziptest::Pattern(8, 100);
            if (k == 0)
            {
                // Writes the same 1 MiB buffer 4097 times. The total must be a multiple of the
                // buffer's size, or the entry would come out longer than the manifest says.
                for (uint64_t done = 0; done < total; done += zeros.size())
                    if (w.Write(zeros.data(), static_cast<int32_t>(zeros.size())) < 0)
                        return 1;
            }
            else if (w.Write(tail.data(), 100) < 0)
            {
                return 1;
            }
            if (w.Close() < 0)
                return 1;
            // Taken after Close, as in WriteArchive, because the sizes and the CRC are known only
            // once the data has ended.
            written.push_back(w.Info());
        }
        if (WriteCentralDirectory(&fs, 2, [&](Stream* s, uint64_t i) { return WriteCentralHeader(s, written[i]); }) < 0)
            return 1;
        // Entry gets seed -1 to keep its data empty. The real seed and size stand in the record
        // itself, with -2 marking the zeros.
        manifest.push_back({archive, Entry("zeros.bin", kMethodDeflate, -1, 0, t), -2, total});
        manifest.push_back({archive, Entry("after.txt", kMethodDeflate, -1, 0, t), 8, 100});
    }
    std::FILE* f = std::fopen(ziptest::HostPath(dir + "/manifest.txt").c_str(), "w");
    if (!f)
        return 1;
    for (const Written& w : manifest)
    {
        // One line per entry: archive, name in hex, method, size, seed and modified time. The
        // casts match the format letters, since the types behind uint64_t and int64_t differ
        // between platforms.
        std::fprintf(f, "%s\t%s\t%u\t%llu\t%lld\t%lld\n", w.archive.c_str(), Hex(w.def.name).c_str(),
                     static_cast<unsigned>(w.def.method), static_cast<unsigned long long>(w.size),
                     static_cast<long long>(w.seed), static_cast<long long>(w.def.modified));
    }
    std::fclose(f);
    // A failed archive still gives exit code 1 here, even though the manifest of the others has
    // been written.
    return ok ? 0 : 1;
}
