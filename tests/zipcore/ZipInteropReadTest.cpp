// Archives written by Python's zipfile (generated at build time) read back
// byte for byte, with their times, attributes and names as stored.
#include "ZipTestUtil.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <map>
#include <sstream>

#ifndef YXZIP_PY_DIR
#error YXZIP_PY_DIR names the folder of the Python-written archives
#endif

using namespace yxzip;
using ziptest::FileStream;
using ziptest::HostPath;

namespace {

// Checks that archives written by Python's zipfile come back through the library with the same
// bytes, times, attributes and names. A tab-separated manifest is parsed into one record per
// entry, the records are grouped by archive, and each archive is opened, walked into a map by name
// and compared with its records. Entry data is not in the manifest: a seed regenerates it through
// ziptest::Pattern. Other tests cut the central directory off an archive in memory and compare the
// recovered entries with those of the whole one.
struct Expected
{
    std::string archive, name;
    uint16_t method = 0;
    uint64_t size = 0;
    int64_t seed = -1;
    uint32_t crc = 0;
    // Year, month, day, hour, minute and second, with the full year and months counted from 1.
    int dos[6] = {};
    bool fromDos = true;
    // Modified, accessed and created, in that order. Slot 0 stays 0 while fromDos is true, because
    // the modified time then comes from dos.
    int64_t times[3] = {};
    uint8_t host = 0;
    uint32_t attributes = 0;
};

// Decodes pairs of hex digits, so "6d2f" gives "m/". A lone "-" stands for the empty string, a
// last unpaired digit is dropped, and std::stoi throws on a pair that does not start with a hex
// digit.
std::string FromHex(const std::string& h)
{
    std::string out;
    if (h == "-")
        return out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

std::string PyPath(const std::string& file) { return HostPath(std::string(YXZIP_PY_DIR) + "/" + file); }

// A manifest that cannot be opened gives an empty list rather than an error, so the caller has to
// check the size.
std::vector<Expected> LoadManifest()
{
    std::vector<Expected> out;
    std::ifstream in(PyPath("manifest.txt"));
    std::string line;
    while (std::getline(in, line))
    {
        std::vector<std::string> f;
        std::stringstream ss(line);
        std::string cell;
        while (std::getline(ss, cell, '\t'))
            f.push_back(cell);
        // std::getline yields no cell after a final tab, so a line that ends in an empty column
        // counts one cell short. Twelve cells are used below, but thirteen are required.
        if (f.size() < 13)
            continue;
        Expected e;
        e.archive = f[0];
        e.name = FromHex(f[1]);
        e.method = static_cast<uint16_t>(std::stoi(f[2]));
        e.size = std::stoull(f[3]);
        e.seed = std::stoll(f[4]);
        // std::stoul rather than std::stoi, which throws for values above 2147483647, as about
        // half of all CRCs are.
        e.crc = static_cast<uint32_t>(std::stoul(f[5]));
        std::sscanf(f[6].c_str(), "%d-%d-%d-%d-%d-%d", &e.dos[0], &e.dos[1], &e.dos[2], &e.dos[3], &e.dos[4],
                    &e.dos[5]);
        // Column 7 is either the word "dos", meaning that the time in column 6 counts, or the
        // modified time itself in seconds.
        e.fromDos = f[7] == "dos";
        if (!e.fromDos)
            e.times[0] = std::stoll(f[7]);
        e.times[1] = std::stoll(f[8]);
        e.times[2] = std::stoll(f[9]);
        e.host = static_cast<uint8_t>(std::stoi(f[10]));
        e.attributes = static_cast<uint32_t>(std::stoul(f[11]));
        out.push_back(e);
    }
    return out;
}

// Lets mktime read the fields as local time. For 2020-6-15 tm_year is 120 and tm_mon is 5, and
// tm_isdst = -1 leaves it to the runtime to decide whether daylight saving applied.
int64_t LocalSeconds(const int* d)
{
    std::tm t{};
    t.tm_year = d[0] - 1900;
    t.tm_mon = d[1] - 1;
    t.tm_mday = d[2];
    t.tm_hour = d[3];
    t.tm_min = d[4];
    t.tm_sec = d[5];
    t.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&t));
}

// Entries that share a name collapse into the last one, and an error in mid-walk ends the loop
// just as the end of the list does. Callers compare the map's size with the expected count to
// notice either.
std::map<std::string, FileInfo> Walk(Archive& a)
{
    std::map<std::string, FileInfo> out;
    for (int32_t r = a.GoToFirst(); r == kOk; r = a.GoToNext())
        out[a.Entry()->name] = *a.Entry();
    return out;
}

std::vector<uint8_t> LoadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(ZipInterop, PythonArchives_ReadBackExactWithTimesAndAttributes)
{
    std::vector<Expected> manifest = LoadManifest();
    // Without this check an absent manifest would leave the loops below with nothing to compare,
    // and the test would pass.
    ASSERT_GT(manifest.size(), 50u) << "manifest of the Python archives missing in " << YXZIP_PY_DIR;
    std::map<std::string, std::vector<Expected>> byArchive;
    for (const Expected& e : manifest)
        byArchive[e.archive].push_back(e);

    for (const auto& [archive, entries] : byArchive)
    {
        SCOPED_TRACE(archive);
        FileStream fs;
        ASSERT_TRUE(fs.OpenFile(PyPath(archive), "rb"));
        Archive a;
        ASSERT_EQ(a.Open(&fs, kModeRead), kOk);
        EXPECT_FALSE(a.WasRecovered());
        std::map<std::string, FileInfo> walked = Walk(a);
        // The loop below looks up only names from the manifest, so an extra entry in the archive
        // shows up here alone.
        EXPECT_EQ(walked.size(), entries.size());
        for (const Expected& e : entries)
        {
            SCOPED_TRACE(e.name);
            auto it = walked.find(e.name);
            ASSERT_NE(it, walked.end()) << "name not returned as stored";
            const FileInfo& fi = it->second;
            EXPECT_EQ(fi.compressionMethod, e.method);
            EXPECT_EQ(fi.uncompressedSize, e.size);
            EXPECT_EQ(fi.crc, e.crc);
            EXPECT_EQ(fi.Host(), e.host);
            EXPECT_EQ(fi.externalAttributes, e.attributes);
            // A DOS time carries no time zone and is read as local time, so the expected value
            // depends on the zone of the machine running the test.
            int64_t modified = e.fromDos ? LocalSeconds(e.dos) : e.times[0];
            EXPECT_EQ(fi.modified, modified);
            EXPECT_EQ(fi.accessed, e.times[1]);
            EXPECT_EQ(fi.created, e.times[2]);
            EXPECT_EQ(IsDirectory(fi), e.name.back() == '/');
            // The UTF-8 flag is expected exactly when the name holds a byte of 0x80 or above.
            bool ascii = true;
            for (unsigned char c : e.name)
                ascii = ascii && c < 0x80;
            EXPECT_EQ((fi.flag & kFlagUtf8) != 0, !ascii);

            EntryReader r;
            ASSERT_EQ(r.Open(&fs, fi), kOk);
            // Starts at a value ReadEntry cannot report, since it stores only 0 or a negative
            // error.
            int32_t result = 1;
            std::vector<uint8_t> data = ziptest::ReadEntry(r, &result);
            EXPECT_EQ(result, 0);
            EXPECT_EQ(data,
                      e.seed >= 0 ? ziptest::Pattern(static_cast<uint32_t>(e.seed), e.size) : std::vector<uint8_t>());
            EXPECT_EQ(r.Crc(), e.crc);
        }
    }
}

TEST(ZipInterop, PythonArchivesWithoutCentralDir_RecoveredFromLocalHeaders)
{
    // Stream archives carry data descriptors, so recovery has to find the end
    // of every entry by its descriptor.
    for (const char* archive : {"py_stream_deflated.zip", "py_stream_lzma.zip", "py_deflated.zip", "py_zip64.zip"})
    {
        SCOPED_TRACE(archive);
        MemStream whole(LoadFile(PyPath(archive)));
        Archive a;
        ASSERT_EQ(a.Open(&whole, kModeRead), kOk);
        std::map<std::string, FileInfo> expected = Walk(a);
        // Everything from this offset on is the central directory and the end records. Cutting
        // there leaves the local headers and data whole.
        uint64_t cut = a.CentralDirOffset();
        a.Close();

        std::vector<uint8_t> bytes = whole.Data();
        bytes.resize(static_cast<size_t>(cut));
        MemStream headless(bytes);
        Archive plain;
        // Recovery has to be asked for: the same bytes give a format error without SetRecover.
        EXPECT_EQ(plain.Open(&headless, kModeRead), kErrFormat);
        Archive rec;
        rec.SetRecover(true);
        ASSERT_EQ(rec.Open(&headless, kModeRead), kOk);
        EXPECT_TRUE(rec.WasRecovered());
        std::map<std::string, FileInfo> found = Walk(rec);
        ASSERT_EQ(found.size(), expected.size());
        for (const auto& [name, fi] : found)
        {
            SCOPED_TRACE(name);
            const FileInfo& want = expected.at(name);
            EXPECT_EQ(fi.uncompressedSize, want.uncompressedSize);
            EXPECT_EQ(fi.compressedSize, want.compressedSize);
            EXPECT_EQ(fi.crc, want.crc);
            // The cut removed bytes only behind the entries, so their offsets must not have moved.
            EXPECT_EQ(fi.localHeaderOffset, want.localHeaderOffset);
            EntryReader r;
            ASSERT_EQ(r.Open(&headless, fi), kOk);
            int32_t result = 1;
            std::vector<uint8_t> data = ziptest::ReadEntry(r, &result);
            EXPECT_EQ(result, 0);
            EXPECT_EQ(data.size(), want.uncompressedSize);
        }
    }
}

// An archive without entries opens normally. The first step already reports the end of the list,
// and there is no current entry to point at.
TEST(ZipInterop, PythonEmptyArchive_HasNoRecords)
{
    FileStream fs;
    ASSERT_TRUE(fs.OpenFile(PyPath("py_empty.zip"), "rb"));
    Archive a;
    ASSERT_EQ(a.Open(&fs, kModeRead), kOk);
    EXPECT_EQ(a.EntryCount(), 0u);
    EXPECT_EQ(a.GoToFirst(), kEndOfList);
    EXPECT_EQ(a.Entry(), nullptr);
    EXPECT_EQ(a.EntryPos(), -1);
}

// The end record's own count has 16 bits, so 70000 does not fit and would wrap to 4464. The full
// count has to come from the zip64 end record.
TEST(ZipInterop, PythonArchiveOver65535Entries_CountsAllThroughZip64End)
{
    FileStream fs;
    ASSERT_TRUE(fs.OpenFile(PyPath("py_many.zip"), "rb"));
    Archive a;
    ASSERT_EQ(a.Open(&fs, kModeRead), kOk);
    EXPECT_EQ(a.EntryCount(), 70000u);
    std::vector<FileInfo> list;
    ASSERT_EQ(a.LoadEntries(&list), kOk);
    ASSERT_EQ(list.size(), 70000u);
    EXPECT_EQ(list.back().name, "m/69999");

    // The same entries found by the recovery scan, which reads the file once.
    std::vector<uint8_t> bytes = LoadFile(PyPath("py_many.zip"));
    bytes.resize(static_cast<size_t>(a.CentralDirOffset()));
    MemStream headless(bytes);
    Archive rec;
    rec.SetRecover(true);
    ASSERT_EQ(rec.Open(&headless, kModeRead), kOk);
    EXPECT_EQ(rec.EntryCount(), 70000u);
}

TEST(ZipInterop, PythonArchiveComment_IsReturned)
{
    FileStream fs;
    ASSERT_TRUE(fs.OpenFile(PyPath("py_comment.zip"), "rb"));
    Archive a;
    ASSERT_EQ(a.Open(&fs, kModeRead), kOk);
    EXPECT_EQ(a.Comment(), "archive comment");
}
