// Writing and reading archives with the library itself: methods, the walk,
// entry readers, headers, zip64 and attributes.
#include "ZipTestUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

using namespace yxzip;
using ziptest::Pattern;
using ziptest::TestEntry;

namespace {

// The fixed seed yields the same bytes in every run, so a failure can be repeated. Such data
// hardly compresses, which exercises the coders on input they cannot shrink.
std::vector<uint8_t> Random(size_t n, uint32_t seed)
{
    std::mt19937 g(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = static_cast<uint8_t>(g());
    return v;
}

// Covers sizes 0, 1, 150000 and 70000 plus a folder, which is stored whatever the method asked
// for. The order matters: other tests rely on "one" being at index 1, the pattern text at index 2
// and the folder coming last.
std::vector<TestEntry> MixedEntries(uint16_t method)
{
    std::vector<TestEntry> v;
    v.push_back({"empty", method, {}, 1600000000});
    v.push_back({"one", method, {'x'}, 1600000001});
    v.push_back({"text/pattern.txt", method, Pattern(9, 150000), 1600000002});
    v.push_back({"bin/random.bin", method, Random(70000, 3), 1600000003});
    v.push_back({"folder/", kMethodStore, {}, 1600000004, kZip64Auto, 0x10});
    return v;
}

// A failed load is recorded with EXPECT, since ASSERT cannot be used in a function that returns a
// value. The test therefore goes on with whatever was loaded.
std::vector<FileInfo> Entries(Archive& a)
{
    std::vector<FileInfo> list;
    EXPECT_EQ(a.LoadEntries(&list), kOk);
    return list;
}

// Opens a fresh reader on each call, so reading starts at the beginning of the entry. A negative
// result from Open is handed back with no bytes; otherwise ReadEntry sets the result. Callers
// preset it to 1, so a 0 shows that it was really written.
std::vector<uint8_t> ReadAll(Stream* s, const FileInfo& fi, int32_t* result, int32_t chunk = 7000)
{
    EntryReader r;
    *result = r.Open(s, fi);
    if (*result < 0)
        return {};
    return ziptest::ReadEntry(r, result, chunk);
}

// The pointer goes into the caller's list and is valid only until that list is reallocated or the
// element moves. The first match wins, and a missing name gives null.
FileInfo* Find(std::vector<FileInfo>& list, const std::string& name)
{
    for (auto& fi : list)
        if (fi.name == name)
            return &fi;
    return nullptr;
}

}  // namespace

// --- writing and reading back ------------------------------------------------

struct MethodCase
{
    uint16_t method;
    // Signed because -1 is a valid value here, shown as "Default" in the test names.
    int16_t level;
};

// Holds no state; it only ties the method and level parameter to the test.
class ZipRoundTrip : public ::testing::TestWithParam<MethodCase>
{};

// Writes the mixed entries with one method and level, then checks both what the central directory
// says, in the order of writing, and the decoded data.
TEST_P(ZipRoundTrip, EachMethodAndLevel_ReadsBackExact)
{
    MethodCase c = GetParam();
    std::vector<TestEntry> defs = MixedEntries(c.method);
    MemStream ms;
    ASSERT_EQ(ziptest::WriteArchive(&ms, defs, c.level), kOk);
    Archive a;
    ASSERT_EQ(a.Open(&ms, kModeRead), kOk);
    std::vector<FileInfo> list = Entries(a);
    ASSERT_EQ(list.size(), defs.size());
    for (size_t i = 0; i < defs.size(); ++i)
    {
        SCOPED_TRACE(defs[i].name);
        const FileInfo& fi = list[i];
        EXPECT_EQ(fi.name, defs[i].name);
        // Compared with the entry's own method and not the parameter's, because the folder is
        // always stored.
        EXPECT_EQ(fi.compressionMethod, defs[i].method);
        EXPECT_EQ(fi.versionMadeBy, kVersionMadeBy);
        // One comparison checks two bits: the UTF-8 flag must be set and the data descriptor flag
        // clear.
        EXPECT_EQ(fi.flag & (kFlagUtf8 | kFlagDataDescriptor), kFlagUtf8);
        EXPECT_EQ(fi.modified, defs[i].modified);
        EXPECT_EQ(fi.uncompressedSize, defs[i].data.size());
        int32_t result = 1;
        EXPECT_EQ(ReadAll(&ms, fi, &result), defs[i].data);
        EXPECT_EQ(result, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Methods, ZipRoundTrip,
    ::testing::Values(MethodCase{kMethodStore, 0}, MethodCase{kMethodDeflate, -1}, MethodCase{kMethodDeflate, 0},
                      MethodCase{kMethodDeflate, 1}, MethodCase{kMethodDeflate, 9}, MethodCase{kMethodBzip2, 1},
                      MethodCase{kMethodBzip2, 9}, MethodCase{kMethodLzma, 1}, MethodCase{kMethodLzma, 9}),
    [](const ::testing::TestParamInfo<MethodCase>& i) {
        // GoogleTest accepts only letters, digits and underscores in these names, and they must be
        // unique. A minus sign would break that, so level -1 becomes "Deflate_LevelDefault".
        const char* m = i.param.method == kMethodStore     ? "Store"
                        : i.param.method == kMethodDeflate ? "Deflate"
                        : i.param.method == kMethodBzip2   ? "Bzip2"
                                                           : "Lzma";
        return std::string(m) + "_Level" + (i.param.level < 0 ? std::string("Default") : std::to_string(i.param.level));
    });

// Uses the entry writer alone, with no central directory. The CRC and sizes are known only after
// the data, yet they must stand in the header before it, so Close has to go back, fill them in and
// return to the end of the data.
TEST(ZipWriter, ClosedEntry_LocalHeaderCarriesCrcAndSizesInZip64Room)
{
    MemStream ms;
    std::vector<uint8_t> data = Pattern(4, 5000);
    FileInfo fi;
    fi.name = "a.txt";
    fi.compressionMethod = kMethodDeflate;
    EntryWriter w;
    ASSERT_EQ(w.Open(&ms, fi, 9), kOk);
    ASSERT_EQ(w.Write(data.data(), static_cast<int32_t>(data.size())), static_cast<int32_t>(data.size()));
    ASSERT_EQ(w.Close(), kOk);
    EXPECT_EQ(ms.Position(), ms.Data().size()) << "the stream must stay after the data";
    EXPECT_EQ(w.Info().uncompressedSize, 5000u);
    // The mask covers bits 1 and 2, which hold the deflate option; only bit 1 may be set.
    EXPECT_EQ(w.Info().flag & 0x6, 0x2) << "level 9 marks maximum compression";

    ASSERT_EQ(StreamSeek(&ms, 0, kSeekSet), kOk);
    FileInfo local;
    ASSERT_EQ(ReadLocalHeader(&ms, &local), kOk);
    EXPECT_EQ(local.name, "a.txt");
    EXPECT_EQ(local.crc, w.Info().crc);
    EXPECT_EQ(local.uncompressedSize, 5000u);
    EXPECT_EQ(local.compressedSize, w.Info().compressedSize);
    EXPECT_EQ(local.flag & kFlagDataDescriptor, 0);
    // Offsets 18 and 22 hold the 32-bit compressed and uncompressed sizes. All ones there send a
    // reader to the zip64 extra field, so the 5000 checked above came from that field.
    const uint8_t* h = ms.Data().data();
    EXPECT_EQ(std::memcmp(h + 18, "\xff\xff\xff\xff\xff\xff\xff\xff", 8), 0) << "zip64 room in the local header";
}

// Forcing zip64 on 1234 bytes tests these fields without needing an entry of 4 GB.
TEST(ZipWriter, ForcedZip64_CentralRecordUsesZip64FieldsAndReadsBack)
{
    std::vector<TestEntry> defs = {{"z.txt", kMethodDeflate, Pattern(5, 1234), 1600000000, kZip64Force}};
    MemStream ms;
    Archive a;
    ASSERT_EQ(ziptest::WriteAndOpenFirst(&ms, defs, &a), kOk);
    const FileInfo& fi = *a.Entry();
    EXPECT_EQ(fi.uncompressedSize, 1234u);
    EXPECT_EQ(fi.localHeaderOffset, 0u);
    // 45 stands for version 4.5 of the format, the lowest that knows zip64.
    EXPECT_GE(fi.versionNeeded, 45);
    // In a central record the two 32-bit sizes start at offset 20 and the local header offset is
    // at 42. All are filled with ones, so the true values read above must come from the extra
    // field.
    const uint8_t* rec = ms.Data().data() + a.CentralDirOffset();
    EXPECT_EQ(std::memcmp(rec + 20, "\xff\xff\xff\xff\xff\xff\xff\xff", 8), 0);
    EXPECT_EQ(std::memcmp(rec + 42, "\xff\xff\xff\xff", 4), 0);
    int32_t result = 1;
    EXPECT_EQ(ReadAll(&ms, fi, &result), defs[0].data);
}

TEST(ZipWriter, ManyEntries_WriteZip64EndRecordAndReadBack)
{
    std::vector<TestEntry> defs;
    // 70000 is more than the 65535 that the end record's 16-bit count can hold, which forces the
    // zip64 end record.
    for (int i = 0; i < 70000; ++i)
        defs.push_back({"e/" + std::to_string(i), kMethodStore, {}, 0});
    // Only the last entry has data, so reading it back shows that the walk gets past entry 65535
    // with the right offset.
    defs[69999].data = {'z'};
    MemStream ms;
    ASSERT_EQ(ziptest::WriteArchive(&ms, defs), kOk);
    const std::vector<uint8_t>& d = ms.Data();
    // 98 is the zip64 end record of 56 bytes, its locator of 20 and the end record of 22. The
    // check also keeps the indexing below inside the buffer.
    ASSERT_GT(d.size(), 98u);
    EXPECT_EQ(std::memcmp(&d[d.size() - 22 - 20], "PK\x06\x07", 4), 0) << "zip64 locator before the end record";
    // Offset 10 of the end record is the total entry count; all ones mean that the zip64 record
    // has the real number.
    EXPECT_EQ(std::memcmp(&d[d.size() - 22 + 10], "\xff\xff", 2), 0);
    Archive a;
    ASSERT_EQ(a.Open(&ms, kModeRead), kOk);
    EXPECT_EQ(a.EntryCount(), 70000u);
    std::vector<FileInfo> list = Entries(a);
    int32_t result = 1;
    EXPECT_EQ(ReadAll(&ms, list.back(), &result), defs.back().data);
}

// 22 bytes is an end record without a comment. Walking such an archive gives the end of the list
// at once, not an error.
TEST(ZipWriter, EmptyArchive_IsEndRecordOnly)
{
    MemStream ms;
    ASSERT_EQ(ziptest::WriteArchive(&ms, {}), kOk);
    EXPECT_EQ(ms.Data().size(), 22u);
    Archive a;
    ASSERT_EQ(a.Open(&ms, kModeRead), kOk);
    EXPECT_EQ(a.GoToFirst(), kEndOfList);
    EXPECT_EQ(a.CentralDirOffset(), 0u);
}

TEST(ZipWriter, UnknownMethodOrBadStream_AreRefused)
{
    MemStream ms;
    FileInfo fi;
    fi.name = "x";
    fi.compressionMethod = 9;  // deflate64: read by some tools, written by none here
    EntryWriter w;
    EXPECT_EQ(w.Open(&ms, fi, 6), kErrSupport);
    EXPECT_FALSE(w.IsOpen());
    // A refused method must not leave even part of a header in the stream.
    EXPECT_TRUE(ms.Data().empty());
    EXPECT_EQ(w.Write("a", 1), kErrInternal);
    EXPECT_EQ(w.Open(nullptr, fi, 6), kErrParam);
    // The header stores the name length in 16 bits, so 70000 characters cannot be expressed. The
    // method is set back to a supported one so that the name alone causes the refusal.
    std::string longName(70000, 'n');
    fi.compressionMethod = kMethodStore;
    fi.name = longName;
    EXPECT_EQ(w.Open(&ms, fi, 6), kErrParam);
}

// Writes a central and a local header back to back and reads them in the same order. Ending
// exactly at the end of the stream shows that each reader consumed its whole header and no more.
TEST(ZipWriter, TimesAndAttributes_RoundTripThroughHeaders)
{
    FileInfo fi;
    // The high byte is the host system and the low byte the format version, here 6.3.
    fi.versionMadeBy = static_cast<uint16_t>(kHostUnix << 8 | 63);
    fi.flag = kFlagUtf8;
    fi.compressionMethod = kMethodBzip2;
    fi.modified = 1700000001;  // odd: DOS time alone could not keep it
    fi.accessed = 1700000100;
    fi.created = 1500000000;
    fi.crc = 0x12345678;
    fi.compressedSize = 10;
    fi.uncompressedSize = 20;
    // Unix hosts keep the file mode in the upper 16 bits.
    fi.externalAttributes = 0100644u << 16;
    fi.localHeaderOffset = 77;
    fi.name = "dir/name";
    fi.comment = "note";
    // The field is an id of 0x9999, a length of 2 and two data bytes. The explicit 6 is needed
    // because the text contains a zero byte, which would otherwise end the string early.
    fi.extra = std::string("\x99\x99\x02\x00\xab\xcd", 6);  // a foreign field is kept

    MemStream ms;
    ASSERT_EQ(WriteCentralHeader(&ms, fi), kOk);
    ASSERT_EQ(WriteLocalHeader(&ms, fi), kOk);
    ASSERT_EQ(StreamSeek(&ms, 0, kSeekSet), kOk);
    FileInfo c, l;
    ASSERT_EQ(ReadCentralHeader(&ms, &c), kOk);
    ASSERT_EQ(ReadLocalHeader(&ms, &l), kOk);
    EXPECT_EQ(ms.Position(), ms.Data().size());
    for (const FileInfo* r : {&c, &l})
    {
        EXPECT_EQ(r->modified, fi.modified);
        EXPECT_EQ(r->accessed, fi.accessed);
        EXPECT_EQ(r->created, fi.created);
        EXPECT_EQ(r->crc, fi.crc);
        EXPECT_EQ(r->compressedSize, 10u);
        EXPECT_EQ(r->uncompressedSize, 20u);
        EXPECT_EQ(r->name, fi.name);
        // Searched for and not compared, because the extra data also holds the time fields that
        // the writer adds.
        EXPECT_NE(r->extra.find(fi.extra), std::string::npos);
        // Bzip2 needs version 4.6 of the format, written as 46.
        EXPECT_GE(r->versionNeeded, 46);
    }
    // These four are checked on the central record alone, since a local header has no place for
    // them.
    EXPECT_EQ(c.versionMadeBy, fi.versionMadeBy);
    EXPECT_EQ(c.externalAttributes, fi.externalAttributes);
    EXPECT_EQ(c.localHeaderOffset, 77u);
    EXPECT_EQ(c.comment, "note");

    // Rewriting a record replaces its time fields instead of piling them up.
    c.modified = 1800000000;
    std::string once;
    MemStream again;
    ASSERT_EQ(WriteCentralHeader(&again, c), kOk);
    ASSERT_EQ(StreamSeek(&again, 0, kSeekSet), kOk);
    FileInfo c2;
    ASSERT_EQ(ReadCentralHeader(&again, &c2), kOk);
    EXPECT_EQ(c2.modified, 1800000000);
    EXPECT_EQ(c2.extra.size(), c.extra.size());
}

// Moves an entry to another archive without decoding it: a raw reader gives out the compressed
// bytes and a raw writer takes them as they are. Reading the copy normally then shows that the
// method, CRC and sizes still fit the data.
TEST(ZipWriter, RawCopy_OfEntryReadsBackInNewArchive)
{
    std::vector<TestEntry> defs = {{"p.txt", kMethodLzma, Pattern(11, 40000), 1600000000}};
    MemStream src;
    Archive a;
    ASSERT_EQ(ziptest::WriteAndOpenFirst(&src, defs, &a), kOk);
    FileInfo fi = *a.Entry();

    EntryReader raw;
    ASSERT_EQ(raw.Open(&src, fi, true), kOk);
    int32_t result = 1;
    std::vector<uint8_t> stored = ziptest::ReadEntry(raw, &result);
    ASSERT_EQ(result, 0);
    // A raw read yields the compressed length, not the original 40000 bytes.
    ASSERT_EQ(stored.size(), fi.compressedSize);

    MemStream dst;
    EntryWriter w;
    ASSERT_EQ(w.Open(&dst, fi, 0, true), kOk);
    ASSERT_EQ(w.Write(stored.data(), static_cast<int32_t>(stored.size())), static_cast<int32_t>(stored.size()));
    // The raw writer sees only compressed bytes, so it has to be told the CRC and the uncompressed
    // size.
    ASSERT_EQ(w.Close(fi.crc, fi.uncompressedSize), kOk);
    // Taken after Close, when the sizes and CRC are final; the central record is built from it.
    FileInfo copy = w.Info();
    ASSERT_EQ(WriteCentralDirectory(&dst, 1, [&](Stream* s, uint64_t) { return WriteCentralHeader(s, copy); }), kOk);
    Archive b;
    ASSERT_EQ(b.Open(&dst, kModeRead), kOk);
    ASSERT_EQ(b.GoToFirst(), kOk);
    EXPECT_EQ(ReadAll(&dst, *b.Entry(), &result), defs[0].data);
    EXPECT_EQ(result, 0);
}

// Edits an archive without touching its entry data, by replacing just the central directory. The
// renamed entry's local header still says "one"; the new name is in the central record only.
TEST(ZipWriter, LoadedEntryList_CanBeEditedAndWrittenAsNewCentralDir)
{
    MemStream ms;
    ASSERT_EQ(ziptest::WriteArchive(&ms, MixedEntries(kMethodDeflate)), kOk);
    Archive a;
    ASSERT_EQ(a.Open(&ms, kModeRead), kOk);
    std::vector<FileInfo> list = Entries(a);
    // Read while the archive is still open, as it marks where the entry data stops.
    uint64_t cut = a.CentralDirOffset();
    a.Close();
    list[1].name = "renamed";
    // Dropping "empty" shifts the rest down by one: four entries remain, "renamed" is at 0 and the
    // pattern text at 1.
    list.erase(list.begin());
    // Cuts off the old directory and end record, so that the new ones follow the entry data
    // directly.
    ms.Data().resize(static_cast<size_t>(cut));
    ASSERT_EQ(StreamSeek(&ms, 0, kSeekEnd), kOk);
    ASSERT_EQ(
        WriteCentralDirectory(&ms, list.size(), [&](Stream* s, uint64_t i) { return WriteCentralHeader(s, list[i]); }),
        kOk);
    Archive b;
    ASSERT_EQ(b.Open(&ms, kModeRead), kOk);
    std::vector<FileInfo> again = Entries(b);
    ASSERT_EQ(again.size(), 4u);
    EXPECT_EQ(again[0].name, "renamed");
    int32_t result = 1;
    EXPECT_EQ(ReadAll(&ms, again[1], &result), Pattern(9, 150000));
}

// --- the walk ----------------------------------------------------------------

TEST(ZipArchive, Walk_GoToByPositionAndItsLimits)
{
    MemStream ms;
    ASSERT_EQ(ziptest::WriteArchive(&ms, MixedEntries(kMethodDeflate)), kOk);
    Archive a;
    // Order matters in the walk: before Open, GoToFirst is an internal error, and after Open,
    // GoToNext is a parameter error until GoToFirst has found an entry.
    EXPECT_EQ(a.GoToFirst(), kErrInternal);
    ASSERT_EQ(a.Open(&ms, kModeRead), kOk);
    EXPECT_EQ(a.Open(&ms, kModeRead), kErrInternal) << "open twice";
    EXPECT_EQ(a.GoToNext(), kErrParam);
    std::vector<int64_t> pos;
    std::vector<std::string> names;
    for (int32_t r = a.GoToFirst(); r == kOk; r = a.GoToNext())
    {
        pos.push_back(a.EntryPos());
        names.push_back(a.Entry()->name);
    }
    EXPECT_EQ(a.GoToNext(), kEndOfList);
    ASSERT_EQ(pos.size(), 5u);
    // Positions count from the start of the central directory, not of the stream, so the first is
    // 0.
    EXPECT_EQ(pos[0], 0);
    ASSERT_EQ(a.GoTo(pos[3]), kOk);
    EXPECT_EQ(a.Entry()->name, names[3]);
    EXPECT_EQ(a.EntryPos(), pos[3]);
    ASSERT_EQ(a.GoToNext(), kOk);
    EXPECT_TRUE(a.EntryIsDir());
    // One byte into a record, the end of the directory, a negative value, and a value so large
    // that adding an offset to it would overflow.
    for (int64_t bad : {pos[1] + 1, static_cast<int64_t>(a.CentralDirSize()), int64_t{-1}, INT64_MAX})
        EXPECT_EQ(a.GoTo(bad), kErrParam) << bad;
    EXPECT_EQ(a.Close(), kOk);
    EXPECT_FALSE(a.IsOpen());
    EXPECT_EQ(a.Entry(), nullptr);
    ASSERT_EQ(a.Open(&ms, kModeRead), kOk) << "a closed archive opens again";
}

TEST(ZipArchive, OpenOnEmptyOrForeignStreams)
{
    MemStream empty;
    Archive a;
    // Without the create flag an empty stream lacks an end record and is a format error; with it,
    // the stream counts as a new archive. Foreign content is refused even with the create flag.
    EXPECT_EQ(a.Open(&empty, kModeRead), kErrFormat);
    ASSERT_EQ(a.Open(&empty, kModeRead | kModeCreate), kOk);
    EXPECT_EQ(a.EntryCount(), 0u);
    EXPECT_EQ(a.CentralDirOffset(), 0u);
    a.Close();
    MemStream text(std::vector<uint8_t>(1000, 'q'));
    EXPECT_EQ(a.Open(&text, kModeRead | kModeCreate), kErrFormat);
    a.SetRecover(true);
    EXPECT_EQ(a.Open(&text, kModeRead), kErrFormat) << "nothing to recover";
    EXPECT_EQ(a.Open(nullptr, kModeRead), kErrParam);
}

// --- entry readers -----------------------------------------------------------

TEST(ZipReader, EntriesOpenAtOnce_ReadInterleavedOverOneStream)
{
    // One entry per method, all read through one stream at the same time. Each reader must keep
    // its own place and seek back to it, since the others and the walk move the stream between
    // reads.
    std::vector<TestEntry> defs = {{"s", kMethodStore, Pattern(1, 90000)},
                                   {"d", kMethodDeflate, Pattern(2, 90000)},
                                   {"b", kMethodBzip2, Pattern(3, 90000)},
                                   {"l", kMethodLzma, Pattern(4, 90000)}};
    MemStream ms;
    ASSERT_EQ(ziptest::WriteArchive(&ms, defs), kOk);
    Archive a;
    ASSERT_EQ(a.Open(&ms, kModeRead), kOk);
    std::vector<FileInfo> list = Entries(a);
    std::vector<EntryReader> readers(list.size());
    std::vector<std::vector<uint8_t>> got(list.size());
    for (size_t i = 0; i < list.size(); ++i)
        ASSERT_EQ(readers[i].Open(&ms, list[i]), kOk);
    bool any = true;
    uint8_t buf[3001];
    while (any)
    {
        any = false;
        for (size_t i = 0; i < list.size(); ++i)
        {
            ASSERT_EQ(a.GoToFirst(), kOk);  // the walk does not disturb the readers
            // The request shrinks by 1000 per reader: 3001, 2001, 1001 and 1 byte. The readers
            // thus finish at different times, and those already done must keep returning 0 until
            // the last one ends.
            int32_t n = readers[i].Read(buf, static_cast<int32_t>(sizeof buf - i * 1000));
            ASSERT_GE(n, 0);
            got[i].insert(got[i].end(), buf, buf + n);
            any = any || n > 0;
        }
    }
    for (size_t i = 0; i < list.size(); ++i)
        EXPECT_EQ(got[i], defs[i].data) << defs[i].name;
}

TEST(ZipReader, Rewind_RestartsAndEndReadsReturnZero)
{
    std::vector<TestEntry> defs = {{"d", kMethodDeflate, Pattern(2, 30000)}};
    MemStream ms;
    Archive a;
    ASSERT_EQ(ziptest::WriteAndOpenFirst(&ms, defs, &a), kOk);
    EntryReader r;
    // Reading before Open is an error even when no bytes are asked for.
    EXPECT_EQ(r.Read(nullptr, 0), kErrInternal);
    ASSERT_EQ(r.Open(&ms, *a.Entry()), kOk);
    std::vector<uint8_t> buf(1000);
    // Stops in the middle of the entry, so that Rewind has a half-used decoder to reset as well as
    // the position.
    ASSERT_EQ(r.Read(buf.data(), 1000), 1000);
    ASSERT_EQ(r.Rewind(), kOk);
    EXPECT_EQ(r.Position(), 0u);
    int32_t result = 1;
    EXPECT_EQ(ziptest::ReadEntry(r, &result, 4096), defs[0].data);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(r.Read(buf.data(), 1000), 0) << "reads past the end keep returning 0";
    EXPECT_EQ(r.Position(), 30000u);
}

TEST(ZipReader, DamagedData_ReportsCrcOrDataErrorAtTheEnd)
{
    for (uint16_t method : {kMethodStore, kMethodDeflate, kMethodBzip2, kMethodLzma})
    {
        SCOPED_TRACE(method);
        std::vector<TestEntry> defs = {{"victim", method, Pattern(8, 20000)}};
        MemStream ms;
        Archive a;
        ASSERT_EQ(ziptest::WriteAndOpenFirst(&ms, defs, &a, 1), kOk);
        FileInfo fi = *a.Entry();
        // The only entry's data ends where the central directory begins, so its start is found
        // from the back: total size less the directory, the 22-byte end record and the compressed
        // size.
        size_t dataStart = static_cast<size_t>(ms.Data().size() - a.CentralDirSize() - 22 - fi.compressedSize);
        // Flips a single bit in the middle of the data.
        ms.Data()[dataStart + static_cast<size_t>(fi.compressedSize) / 2] ^= 0x10;
        int32_t result = 1;
        std::vector<uint8_t> got = ReadAll(&ms, fi, &result);
        EXPECT_LE(got.size(), defs[0].data.size());
        // Stored data has no structure to break, so only the CRC can show the damage. A compressed
        // stream may fail in the decoder first, or decode to wrong bytes and fail the CRC; either
        // is accepted.
        if (method == kMethodStore)
        {
            EXPECT_EQ(result, kErrCrc);
        }
        else
        {
            EXPECT_TRUE(result == kErrCrc || result == kErrData) << result;
        }
    }
}

TEST(ZipReader, UnsupportedOrEncryptedEntries_RefusedUnlessRaw)
{
    std::vector<TestEntry> defs = {{"x", kMethodStore, Pattern(1, 100)}};
    MemStream ms;
    Archive a;
    ASSERT_EQ(ziptest::WriteAndOpenFirst(&ms, defs, &a), kOk);
    FileInfo fi = *a.Entry();
    EntryReader r;
    FileInfo other = fi;
    other.compressionMethod = 98;  // PPMd
    EXPECT_EQ(r.Open(&ms, other), kErrSupport);
    other = fi;
    other.flag |= kFlagEncrypted;
    EXPECT_EQ(r.Open(&ms, other), kErrSupport);
    // Raw mode hands out the bytes undecoded, so the encrypted flag does not matter. Only the flag
    // was changed here, which is why the stored bytes still equal the original data.
    ASSERT_EQ(r.Open(&ms, other, true), kOk);
    int32_t result = 1;
    EXPECT_EQ(ziptest::ReadEntry(r, &result), defs[0].data);
    other = fi;
    // Offset 5 lies inside the first local header, where no header signature stands.
    other.localHeaderOffset = 5;
    EXPECT_EQ(r.Open(&ms, other), kErrFormat);
    other = fi;
    // 1 GiB is still below the zip64 limit, so it is the stream's length that rules it out.
    other.compressedSize = other.uncompressedSize = 1u << 30;
    EXPECT_EQ(r.Open(&ms, other), kErrFormat) << "data beyond the end of the stream";
}

TEST(ZipReader, NamesComeBackAsStored)
{
    // Parent steps, drive letters, doubled separators and trailing spaces must come back byte for
    // byte. Names are not normalised on reading, so code that makes paths from them has to handle
    // such forms itself.
    const char* names[] = {"../x",   "a\\b", "/abs", "a//b", "C:\\win", "\xd0\x9f\xd1\x80\xd0\xb8/\xe2\x82\xac",
                           "sp ace "};
    std::vector<TestEntry> defs;
    for (const char* n : names)
        defs.push_back({n, kMethodDeflate, {'1'}});
    MemStream ms;
    ASSERT_EQ(ziptest::WriteArchive(&ms, defs), kOk);
    Archive a;
    ASSERT_EQ(a.Open(&ms, kModeRead), kOk);
    std::vector<FileInfo> list = Entries(a);
    ASSERT_EQ(list.size(), defs.size());
    for (size_t i = 0; i < list.size(); ++i)
        EXPECT_EQ(list[i].name, defs[i].name);
    // A backslash inside a name does not make a folder; only one at the end does. The loop above
    // has compared every name, so the lookup finds this one.
    EXPECT_TRUE(IsDirectory(*Find(list, "a\\b")) == false);
}

// --- attributes --------------------------------------------------------------

TEST(ZipAttributes, ConversionBetweenHostForms)
{
    // Going to Unix, DOS 0x01 drops the write bits (0444 and not 0666), 0x10 gives a folder mode
    // and 0x400 a symbolic link. Going back, a writable file becomes 0x80 and a read-only one
    // 0x01. Between Unix-like hosts the value passes unchanged.
    struct Case
    {
        uint8_t from;
        uint32_t attr;
        uint8_t to;
        int32_t result;
        uint32_t out;
    } cases[] = {
        {kHostMsDos, 0x21, kHostNtfs, kOk, 0x21},
        {kHostMsDos, 0x20, kHostUnix, kOk, 0100666u << 16},
        {kHostMsDos, 0x01, kHostUnix, kOk, 0100444u << 16},
        {kHostNtfs, 0x10, kHostUnix, kOk, 0040777u << 16},
        {kHostMsDos, 0x400, kHostDarwin, kOk, 0120666u << 16},
        {kHostUnix, 0100644u << 16, kHostMsDos, kOk, 0x80},
        {kHostUnix, 0100444u << 16, kHostMsDos, kOk, 0x01},
        {kHostUnix, (0040755u << 16) | 0x10, kHostNtfs, kOk, 0x10},
        {kHostRiscOs, 0120777u << 16, kHostMsDos, kOk, 0x400},
        {kHostUnix, 0040700u, kHostMsDos, kOk, 0x10},  // mode in the low half
        {kHostUnix, 0100644u << 16, kHostDarwin, kOk, 0100644u << 16},
        {6, 0x20, kHostMsDos, kErrSupport, 0},  // HPFS
        {kHostMsDos, 0x20, 2, kErrSupport, 0},  // OpenVMS
    };
    for (const Case& c : cases)
    {
        uint32_t out = 0;
        EXPECT_EQ(ConvertAttributes(c.from, c.attr, c.to, &out), c.result) << int(c.from) << " " << c.attr;
        // The output is compared only after success, so the 0 in the refused rows is not checked.
        if (c.result == kOk)
        {
            EXPECT_EQ(out, c.out) << int(c.from) << " " << std::oct << c.attr;
        }
    }
}

TEST(ZipAttributes, FolderByAttributesOrTrailingSeparator)
{
    // The high byte of madeBy selects the host: 0x00 is DOS, 0x03 Unix, 0x06 HPFS. A trailing
    // slash or backslash makes a folder even when the mode says regular file. The HPFS row has
    // 0x10 set yet is no folder, in line with the conversion test refusing that host. The empty
    // name checks that looking for a last character copes with there being none.
    struct Case
    {
        uint16_t madeBy;
        uint32_t attr;
        const char* name;
        bool dir;
    } cases[] = {
        {0x0014, 0x10, "d", true},
        {0x0314, 0040755u << 16, "d", true},
        {0x0014, 0, "a/", true},
        {0x0314, 0100644u << 16, "a\\", true},
        {0x0014, 0x20, "f", false},
        {0x0614, 0x10, "hpfs", false},
        {0x0314, 0100644u << 16, "", false},
    };
    for (const Case& c : cases)
    {
        FileInfo fi;
        fi.versionMadeBy = c.madeBy;
        fi.externalAttributes = c.attr;
        fi.name = c.name;
        EXPECT_EQ(IsDirectory(fi), c.dir) << c.name;
    }
}
