// Damaged archives: recovery from local headers, truncation, and a corpus of
// flipped and cut inputs that must give errors, never a crash or a hang.
#include "ZipTestUtil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

using namespace yxzip;
using ziptest::Pattern;
using ziptest::TestEntry;

namespace {

// Damages archives on purpose and checks what the reader makes of them. A sample archive is built
// in memory together with the offset of its central directory, then cut or altered at chosen
// places. The changed bytes mostly go through one routine that opens, walks and reads everything,
// checks the result codes and limits that must hold for whatever input, and returns how far it
// got. Tests with a predictable result compare those counts, while the broad sweep relies mainly
// on the checks inside that routine.
std::vector<TestEntry> SampleEntries()
{
    // The order matters: the truncation test cuts inside index 3, the bzip2 entry, and expects the
    // three before it to read whole. The directory entry has no data and counts as intact.
    return {{"a/stored.txt", kMethodStore, Pattern(1, 3000), 1600000000},
            {"a/deflate.txt", kMethodDeflate, Pattern(2, 5000), 1600000000},
            {"b/", kMethodStore, {}, 1600000000, kZip64Auto, 0x10},
            {"bzip2.txt", kMethodBzip2, Pattern(3, 4000), 1600000000},
            {"lzma.txt", kMethodLzma, Pattern(4, 4000), 1600000000},
            {"big64.txt", kMethodDeflate, Pattern(5, 2000), 1600000000, kZip64Force}};
}

// Hands back the archive's bytes and, through cdOffset, where the central directory starts, so
// that callers can cut or damage exactly there. It uses EXPECT since gtest's ASSERT macros need a
// function that returns void.
std::vector<uint8_t> Build(const std::vector<TestEntry>& defs, uint64_t* cdOffset)
{
    MemStream ms;
    EXPECT_EQ(ziptest::WriteArchive(&ms, defs), kOk);
    Archive a;
    EXPECT_EQ(a.Open(&ms, kModeRead), kOk);
    *cdOffset = a.CentralDirOffset();
    return ms.Data();
}

// The complete set of results a call may end with here. A code outside it, such as one passed up
// unchanged from a decompressor, fails the test.
const std::set<int32_t> kKnownResults = {kOk,        kErrStream,   kErrData,    kErrMemory, kErrBuffer,
                                         kEndOfList, kEndOfStream, kErrParam,   kErrFormat, kErrInternal,
                                         kErrCrc,    kErrExist,    kErrSupport, kErrSeek};

// Keeps its defaults when the archive does not open, so opened separates a refused input from an
// archive without entries.
struct Outcome
{
    bool opened = false;
    size_t entries = 0;
    size_t intact = 0;  // entries read to a clean end
};

// Opens, walks and reads everything; checks the invariants any input must keep.
Outcome Exercise(const std::vector<uint8_t>& bytes, bool recover)
{
    Outcome o;
    MemStream ms(bytes);
    Archive a;
    a.SetRecover(recover);
    int32_t r = a.Open(&ms, kModeRead);
    EXPECT_TRUE(kKnownResults.count(r)) << r;
    if (r != kOk)
        return o;
    o.opened = true;
    std::vector<FileInfo> list;
    for (r = a.GoToFirst(); r == kOk; r = a.GoToNext())
        list.push_back(*a.Entry());
    EXPECT_TRUE(kKnownResults.count(r)) << r;
    // A local header takes at least 30 bytes and a central record more, so 3000 bytes of input can
    // list at most 101 entries. More would mean that the walk repeats itself or trusts a false
    // count.
    EXPECT_LE(list.size(), bytes.size() / 30 + 1);
    o.entries = list.size();
    std::vector<uint8_t> buf(4096);
    for (const FileInfo& fi : list)
    {
        EntryReader er;
        r = er.Open(&ms, fi);
        EXPECT_TRUE(kKnownResults.count(r)) << r;
        if (r != kOk)
            continue;
        int reads = 0;
        for (;;)
        {
            r = er.Read(buf.data(), static_cast<int32_t>(buf.size()));
            if (r <= 0)
                break;
            // Output never runs past the recorded size, so a bomb stops there.
            EXPECT_LE(er.Position(), fi.uncompressedSize);
            // A reader that keeps returning data would hang the test. After 1048576 reads of up to
            // 4096 bytes each this becomes an ordinary failure.
            if (++reads > (1 << 20))
            {
                ADD_FAILURE() << "no end";
                return o;
            }
        }
        EXPECT_TRUE(kKnownResults.count(r)) << r;
        // Only 0 is a clean end. A negative result leaves the entry listed but not intact.
        if (r == 0)
            ++o.intact;
    }
    return o;
}

// An unset variable, text that is not a number, and values below 1 all give 1, so callers can
// divide by the result.
int Scale()
{
    const char* s = std::getenv("YXZIP_CORRUPT_SCALE");
    int v = s ? std::atoi(s) : 1;
    return v < 1 ? 1 : v;
}

}  // namespace

TEST(ZipRecovery, MissingCentralDir_EntriesRebuiltFromLocalHeaders)
{
    std::vector<TestEntry> defs = SampleEntries();
    uint64_t cd = 0;
    std::vector<uint8_t> bytes = Build(defs, &cd);
    bytes.resize(static_cast<size_t>(cd));
    MemStream ms(bytes);
    Archive plain;
    EXPECT_EQ(plain.Open(&ms, kModeRead), kErrFormat);
    Archive a;
    a.SetRecover(true);
    ASSERT_EQ(a.Open(&ms, kModeRead), kOk);
    EXPECT_TRUE(a.WasRecovered());
    EXPECT_EQ(a.CentralDirOffset(), 0u) << "nothing for a writer to cut";
    std::vector<FileInfo> list;
    ASSERT_EQ(a.LoadEntries(&list), kOk);
    // Must be an ASSERT, because the loop indexes both lists with the same i.
    ASSERT_EQ(list.size(), defs.size());
    for (size_t i = 0; i < defs.size(); ++i)
    {
        SCOPED_TRACE(defs[i].name);
        EXPECT_EQ(list[i].name, defs[i].name);
        EXPECT_EQ(list[i].modified, defs[i].modified);
        EXPECT_EQ(IsDirectory(list[i]), defs[i].name.back() == '/');
        EntryReader r;
        ASSERT_EQ(r.Open(&ms, list[i]), kOk);
        int32_t result = 1;
        EXPECT_EQ(ziptest::ReadEntry(r, &result), defs[i].data);
        EXPECT_EQ(result, 0);
    }
}

TEST(ZipRecovery, DamagedCentralDir_FallsBackToLocalHeaders)
{
    std::vector<TestEntry> defs = SampleEntries();
    uint64_t cd = 0;
    std::vector<uint8_t> bytes = Build(defs, &cd);
    bytes[static_cast<size_t>(cd) + 100] ^= 0xFF;  // inside the second central record's fields
    bytes[static_cast<size_t>(cd)] = 'X';          // first record's signature gone
    // Both changed bytes lie in the central directory. The local headers and the data are
    // untouched, so recovery is expected to deliver every entry with its data.
    Outcome plain = Exercise(bytes, false);
    EXPECT_FALSE(plain.opened);
    Outcome rec = Exercise(bytes, true);
    EXPECT_TRUE(rec.opened);
    EXPECT_EQ(rec.entries, defs.size());
    EXPECT_EQ(rec.intact, defs.size());
}

TEST(ZipRecovery, TruncatedInsideAnEntry_EarlierEntriesSurvive)
{
    std::vector<TestEntry> defs = SampleEntries();
    uint64_t cd = 0;
    std::vector<uint8_t> full = Build(defs, &cd);
    MemStream ms(full);
    Archive a;
    ASSERT_EQ(a.Open(&ms, kModeRead), kOk);
    std::vector<FileInfo> list;
    ASSERT_EQ(a.LoadEntries(&list), kOk);
    // Cut in the middle of the fourth entry's data.
    size_t cut = static_cast<size_t>(list[3].localHeaderOffset + 200);
    std::vector<uint8_t> bytes(full.begin(), full.begin() + static_cast<long>(cut));
    Outcome o = Exercise(bytes, true);
    ASSERT_TRUE(o.opened);
    EXPECT_EQ(o.entries, 4u) << "the cut entry's header survives, its data does not";
    EXPECT_EQ(o.intact, 3u);
}

TEST(ZipRecovery, FlippedAndCutInputs_GiveErrorsNotCrashes)
{
    std::vector<TestEntry> defs = SampleEntries();
    uint64_t cd = 0;
    std::vector<uint8_t> base = Build(defs, &cd);
    const size_t n = base.size();
    const int scale = Scale();
    // Every byte of the headers and end records, and a spread over the data.
    std::vector<size_t> positions;
    {
        MemStream ms(base);
        Archive a;
        ASSERT_EQ(a.Open(&ms, kModeRead), kOk);
        std::vector<FileInfo> list;
        ASSERT_EQ(a.LoadEntries(&list), kOk);
        // Covers the fixed 30 bytes of each local header, the name and 20 bytes after it, stopping
        // at the end of the file. Positions may repeat in the list, which only costs time.
        for (const FileInfo& fi : list)
            for (size_t i = 0; i < 30 + fi.name.size() + 20 && fi.localHeaderOffset + i < n; ++i)
                positions.push_back(static_cast<size_t>(fi.localHeaderOffset) + i);
        for (size_t i = static_cast<size_t>(cd); i < n; ++i)
            positions.push_back(i);
        // A larger scale gives a denser sweep: 97 bytes apart at 1, 9 at 10, and every byte from
        // 97 up. The lower limit of 1 keeps the loops moving when the division gives 0.
        size_t step = std::max<size_t>(1, 97 / static_cast<size_t>(scale));
        for (size_t i = 0; i < n; i += step)
            positions.push_back(i);
    }
    const uint8_t masks[] = {0x01, 0x80, 0xFF};
    size_t opened = 0;
    for (size_t pos : positions)
    {
        for (uint8_t m : masks)
        {
            std::vector<uint8_t> bytes = base;
            bytes[pos] ^= m;
            // Even positions run with recovery and odd ones without, which covers both modes at
            // half the cost. All three masks at one position share the mode.
            Outcome o = Exercise(bytes, pos % 2 == 0);
            opened += o.opened;
        }
        // Stops at the first position that fails, so one fault does not repeat itself through
        // thousands of runs.
        if (HasFailure())
            return;
    }
    // If no altered archive had opened, the sweep would have tested only the refusal path.
    EXPECT_GT(opened, 0u);
    size_t cutStep = std::max<size_t>(1, 13 / static_cast<size_t>(scale));
    // Starts with an empty input and tries each length in both modes.
    for (size_t len = 0; len < n; len += cutStep)
    {
        std::vector<uint8_t> bytes(base.begin(), base.begin() + static_cast<long>(len));
        Exercise(bytes, true);
        Exercise(bytes, false);
        if (HasFailure())
            return;
    }
}

TEST(ZipRecovery, HostileValues_AreCheckedBeforeUse)
{
    // An end record that claims a huge central directory and count in a tiny file.
    std::vector<uint8_t> end = {'P',  'K',  5,    6,    0,    0, 0, 0, 0xFF, 0xFE, 0xFF,
                                0xFE, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0,    0,    0};
    EXPECT_FALSE(Exercise(end, false).opened);
    // A zip64 locator that points past itself.
    std::vector<uint8_t> z = {'P', 'K', 6, 7, 0, 0, 0, 0, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 1, 0, 0, 0};
    // The locator has to sit directly before the end record, which is where a zip64 reader looks
    // for it.
    z.insert(z.end(), end.begin(), end.end());
    EXPECT_FALSE(Exercise(z, false).opened);
    // A local header whose sizes claim gigabytes, alone in the file.
    std::vector<uint8_t> local = {'P', 'K',  3,    4,    20,   0,    0,    0,    8,    0, 0, 0, 0, 0,   0, 0, 0,
                                  0,   0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x7F, 1, 0, 0, 0, 'n', 3, 0};
    // Whether the archive opens is left free. What counts is that no entry reads to a clean end.
    Outcome o = Exercise(local, true);
    EXPECT_EQ(o.intact, 0u);
    // Many fake signatures with data descriptors: the scan stays linear.
    std::vector<uint8_t> fake;
    // Each round adds 35 bytes, 700000 in all. A scan that searched the rest of the file again for
    // each header would become very slow here.
    for (int i = 0; i < 20000; ++i)
    {
        const uint8_t h[] = {'P', 'K', 3, 4, 20, 0, 8, 0, 8, 0, 0, 0, 0,   0,   0,   0, 0, 0,
                             0,   0,   0, 0, 0,  0, 0, 0, 1, 0, 0, 0, 'f', 'P', 'K', 7, 8};
        fake.insert(fake.end(), h, h + sizeof h);
    }
    // The outcome is not compared. Exercise's own checks apply, and its limit of 23334 entries for
    // this size leaves room for all 20000 headers.
    Exercise(fake, true);
}
