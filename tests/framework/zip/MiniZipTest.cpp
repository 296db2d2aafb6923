// The adapter and reader over the zip container: opening, the walk, entry
// reads that fill the buffer and test the CRC at the end, rewinds,
// independent reads over one stream, and the table of library results.
#include "ZipStgTestUtil.h"
#include "zip/MiniZip.h"

using namespace zipstg;

namespace {

// One folder and one file for each compression method. The first letters a, s and b are all
// different, and the read test picks the expected pattern by them. The sizes are larger than the
// small buffers used below, so entries take several reads.
std::string Sample()
{
    return BuildArchive({{"a/", yxzip::kMethodStore, {}, 1600000000},
                         {"a/deflated.txt", yxzip::kMethodDeflate, Pattern(1, 300000), 1600000000},
                         {"stored.txt", yxzip::kMethodStore, Pattern(2, 5000), 1600000000},
                         {"bzip2.txt", yxzip::kMethodBzip2, Pattern(3, 70000), 1600000000}});
}

// Entry positions by name, from a walk.
std::map<std::string, int64_t> Positions(YxMiniZip& zip)
{
    std::map<std::string, int64_t> out;
    // Compares with S_OK exactly, because the walk ends with YX_S_ENUM_END. A failure ends the
    // loop just as quietly and gives a shorter map. Afterwards the walk stands at the end, so
    // callers go on by position.
    for (HRESULT hr = zip.GoToFirst(); hr == S_OK; hr = zip.GoToNext())
    {
        const yxzip::FileInfo* info = nullptr;
        EXPECT_EQ(S_OK, zip.GetEntryInfo(&info));
        out[info->name] = zip.GetEntryPos();
    }
    return out;
}

// The second argument of Open asks for writing. Close shows the state: S_FALSE when nothing is
// open, S_OK when it did close something. The refused Open must not keep the same object from
// opening for reading.
TEST(MiniZip, OpenForWriting_IsRefusedAndLeavesTheReaderClosed)
{
    YxP<IYxStm> stm = NewVecStm(Sample());
    YxMiniZip zip;
    EXPECT_EQ(E_ACCESSDENIED, zip.Open(stm, true, true));
    EXPECT_FALSE(zip.IsOpen());
    EXPECT_EQ(S_FALSE, zip.Close());
    EXPECT_EQ(S_OK, zip.Open(stm, false, true));
    EXPECT_EQ(S_OK, zip.Close());
    EXPECT_EQ(S_FALSE, zip.Close());
}

// In an empty archive GoToFirst reports the end at once, and there is no current entry to
// describe. GoTo accepts only positions at which a record starts, so one byte further on is
// refused just like -1.
TEST(MiniZip, Walk_EmptyArchiveEndsAtOnceAndPositionsAreChecked)
{
    YxP<IYxStm> empty = NewVecStm(BuildArchive({}));
    YxMiniZip zip;
    ASSERT_EQ(S_OK, zip.Open(empty, false, true));
    EXPECT_EQ(YX_S_ENUM_END, zip.GoToFirst());
    const yxzip::FileInfo* info = nullptr;
    EXPECT_EQ(E_INVALIDARG, zip.GetEntryInfo(&info));

    YxP<IYxStm> stm = NewVecStm(Sample());
    YxMiniZip full;
    ASSERT_EQ(S_OK, full.Open(stm, false, true));
    std::map<std::string, int64_t> pos = Positions(full);
    ASSERT_EQ(4u, pos.size());
    EXPECT_EQ(YX_S_ENUM_END, full.GoToNext());
    EXPECT_EQ(E_INVALIDARG, full.GoTo(pos["stored.txt"] + 1));
    EXPECT_EQ(E_INVALIDARG, full.GoTo(-1));
    EXPECT_EQ(S_OK, full.GoTo(pos["stored.txt"]));
    ASSERT_EQ(S_OK, full.GetEntryInfo(&info));
    EXPECT_EQ("stored.txt", info->name);
}

// Runs the same reads over deflate, store and bzip2, as the caller must not notice the method.
TEST(MiniZip, ReadEntry_FillsTheBufferAndEndsWithNothingAndSok)
{
    YxP<IYxStm> stm = NewVecStm(Sample());
    YxMiniZip zip;
    ASSERT_EQ(S_OK, zip.Open(stm, false, true));
    std::map<std::string, int64_t> pos = Positions(zip);
    for (const char* name : {"a/deflated.txt", "stored.txt", "bzip2.txt"})
    {
        YxMiniZipEntryState st;
        ASSERT_EQ(S_OK, zip.OpenEntry(&st, pos[name], nullptr, false)) << name;
        const yxzip::FileInfo* info = nullptr;
        // Positions left the walk at its end, so OpenEntry must have moved it to this entry for
        // the size to be the right one.
        ASSERT_EQ(S_OK, zip.GetEntryInfo(&info));
        // Ten bytes more than the entry holds, so the read asks past the end and must return S_OK
        // with the true size.
        std::string buf(static_cast<size_t>(info->uncompressedSize) + 10, '\0');
        uint32_t n = 0;
        // One read of more than the size delivers all of it: the library's
        // single decoding steps are joined up.
        EXPECT_EQ(S_OK, zip.ReadEntry(&st, &buf[0], static_cast<uint32_t>(buf.size()), &n)) << name;
        EXPECT_EQ(info->uncompressedSize, n) << name;
        EXPECT_EQ(Str(Pattern(name[0] == 'a' ? 1 : name[0] == 's' ? 2 : 3, n)), buf.substr(0, n)) << name;
        // At the end a read gives S_OK and 0 bytes, not an end code, so callers have to test the
        // count.
        EXPECT_EQ(S_OK, zip.ReadEntry(&st, &buf[0], 10, &n));
        EXPECT_EQ(0u, n);
        EXPECT_EQ(S_OK, zip.CloseEntry(&st));
    }
}

// Flips one bit in the data and leaves the size alone, so only the CRC can tell. The check comes
// when the read total reaches the size.
TEST(MiniZip, WrongCrc_FailsTheReadThatReachesTheSize_AgainAfterARewind)
{
    std::string bytes = BuildArchive({{"s.txt", yxzip::kMethodStore, Pattern(7, 1000), 1600000000}});
    // A data byte of the stored entry, right after its header.
    bool ok = false;
    // Makes sure the archive reads well before the damage, so the later failure comes from the
    // flipped bit.
    std::vector<Listed> before = ContainerRead(bytes, &ok);
    ASSERT_TRUE(ok);
    // The pattern can be found in the archive bytes only because the entry is stored without
    // compression.
    size_t data = bytes.find(Str(Pattern(7, 16)));
    ASSERT_NE(std::string::npos, data);
    bytes[data + 500] ^= 0x20;
    YxP<IYxStm> stm = NewVecStm(bytes);
    YxMiniZip zip;
    ASSERT_EQ(S_OK, zip.Open(stm, false, true));
    ASSERT_EQ(S_OK, zip.GoToFirst());
    YxMiniZipEntryState st;
    ASSERT_EQ(S_OK, zip.OpenEntry(&st, zip.GetEntryPos(), nullptr, false));
    char buf[1000];
    uint32_t n = 0;
    // Byte 500 lies within these 600, yet the read succeeds because the CRC is not compared yet.
    // The next 400 bytes complete the 1000 and fail.
    EXPECT_EQ(S_OK, zip.ReadEntry(&st, buf, 600, &n));
    EXPECT_EQ(600u, n);
    EXPECT_EQ(YX_E_FILE_CORRUPT, zip.ReadEntry(&st, buf, 400, &n));
    uint64_t at = 99;
    // The rewind must restart the CRC along with the position, so reading all 1000 bytes in one go
    // fails again.
    ASSERT_EQ(S_OK, zip.SeekEntry(&st, 0, 0, &at));
    EXPECT_EQ(0u, at);
    EXPECT_EQ(YX_E_FILE_CORRUPT, zip.ReadEntry(&st, buf, 1000, &n));
}

TEST(MiniZip, SeekEntry_OnlyRewinds_Table)
{
    YxP<IYxStm> stm = NewVecStm(Sample());
    YxMiniZip zip;
    ASSERT_EQ(S_OK, zip.Open(stm, false, true));
    std::map<std::string, int64_t> pos = Positions(zip);
    YxMiniZipEntryState st;
    ASSERT_EQ(S_OK, zip.OpenEntry(&st, pos["a/deflated.txt"], nullptr, false));
    char buf[5000];
    uint32_t n = 0;
    ASSERT_EQ(S_OK, zip.ReadEntry(&st, buf, 5000, &n));
    // Origins 0, 1 and 2 are known, but anything other than offset 0 from origin 0 gives E_FAIL.
    // Unknown origins such as 3 and 7 give E_INVALIDARG. The result pointer may be null.
    struct Case
    {
        uint64_t offset;
        uint32_t origin;
        HRESULT hr;
    } cases[] = {{1, 0, E_FAIL}, {0, 1, E_FAIL}, {0, 2, E_FAIL}, {0, 3, E_INVALIDARG}, {5, 7, E_INVALIDARG}};
    for (const Case& c : cases)
        EXPECT_EQ(c.hr, zip.SeekEntry(&st, c.offset, c.origin, nullptr)) << c.offset << "/" << c.origin;
    // Starts at 99 so that the 0 below must have been written by SeekEntry.
    uint64_t at = 99;
    ASSERT_EQ(S_OK, zip.SeekEntry(&st, 0, 0, &at));
    EXPECT_EQ(0u, at);
    ASSERT_EQ(S_OK, zip.ReadEntry(&st, buf, 5000, &n));
    EXPECT_EQ(Str(Pattern(1, 5000)), std::string(buf, n)) << "the entry restarts from its first byte";
}

// Each entry state keeps its own position and decoder over the one shared stream. Reading a and b
// in turn, with the walk reset in between, must not mix up their bytes.
TEST(MiniZip, TwoEntriesReadAlternately_WhileTheWalkMovesOn)
{
    YxP<IYxStm> stm = NewVecStm(Sample());
    YxMiniZip zip;
    ASSERT_EQ(S_OK, zip.Open(stm, false, true));
    std::map<std::string, int64_t> pos = Positions(zip);
    YxMiniZipEntryState a, b;
    ASSERT_EQ(S_OK, zip.OpenEntry(&a, pos["a/deflated.txt"], nullptr, false));
    ASSERT_EQ(S_OK, zip.OpenEntry(&b, pos["bzip2.txt"], nullptr, false));
    std::string ga, gb;
    char buf[3000];
    // 200 rounds are more than enough: a ends in round 177, with 800 bytes after 176 reads of
    // 1700, and b in round 24. The remaining reads add nothing.
    for (int i = 0; i < 200; ++i)
    {
        uint32_t n = 0;
        ASSERT_EQ(S_OK, zip.ReadEntry(&a, buf, 1700, &n));
        ga.append(buf, n);
        zip.GoToFirst();
        ASSERT_EQ(S_OK, zip.ReadEntry(&b, buf, 3000, &n));
        gb.append(buf, n);
    }
    EXPECT_EQ(Str(Pattern(1, 300000)), ga);
    EXPECT_EQ(Str(Pattern(3, 70000)), gb);
}

// Either sign makes a folder: "a/" has the slash but attribute 0x20, and "b" has no slash but
// attribute 0x10, even though it holds data.
TEST(MiniZip, FolderByTrailingSlash_WithoutDirectoryAttributes)
{
    YxP<IYxStm> stm =
        NewVecStm(BuildRaw({{"a/", "", yxzip::kFlagUtf8, 0, 0x20}, {"b", "x", yxzip::kFlagUtf8, 0, 0x10}}));
    YxMiniZip zip;
    ASSERT_EQ(S_OK, zip.Open(stm, false, true));
    ASSERT_EQ(S_OK, zip.GoToFirst());
    EXPECT_EQ(1, zip.IsDir()) << "a/";
    ASSERT_EQ(S_OK, zip.GoToNext());
    EXPECT_EQ(1, zip.IsDir()) << "b has the directory attribute";
}

TEST(MiniZip, LibraryResults_Table)
{
    YxMiniZipStm failed;
    // The adapter learns a stream call's failure from the stream itself.
    YxP<IYxStm> broken = NewVecStm("0123456789");
    VecOf(broken)->failReadWith = STG_E_READFAULT;
    failed.SetStream(broken, false);
    char c;
    // This failing read makes the adapter remember STG_E_READFAULT, which the table below expects
    // back for kErrStream.
    EXPECT_EQ(yxzip::kErrStream, yxzip::StreamRead(&failed, &c, 1));
    // No call has failed on this adapter, so it has no result to pass on and kErrStream becomes
    // E_FAIL, as it does with no adapter at all.
    YxMiniZipStm fine;
    struct Case
    {
        int32_t result;
        const YxMiniZipStm* adapter;
        HRESULT hr;
    } cases[] = {
        {0, nullptr, S_OK},
        {5, nullptr, S_OK},
        {yxzip::kEndOfList, nullptr, YX_S_ENUM_END},
        {yxzip::kEndOfStream, nullptr, YX_E_HANDLE_EOF},
        {yxzip::kErrParam, nullptr, E_INVALIDARG},
        {yxzip::kErrFormat, nullptr, YX_E_FILE_CORRUPT},
        {yxzip::kErrCrc, nullptr, YX_E_FILE_CORRUPT},
        {yxzip::kErrData, nullptr, YX_E_FILE_CORRUPT},
        {yxzip::kErrInternal, nullptr, YX_E_INVALID_STATE},
        {yxzip::kErrExist, nullptr, YX_E_NOT_FOUND},
        {yxzip::kErrSupport, nullptr, YX_E_UNSUPPORTED},
        {yxzip::kErrMemory, nullptr, E_OUTOFMEMORY},
        {yxzip::kErrBuffer, nullptr, E_OUTOFMEMORY},
        {yxzip::kErrStream, &failed, STG_E_READFAULT},
        {yxzip::kErrStream, &fine, E_FAIL},
        {yxzip::kErrStream, nullptr, E_FAIL},
        {-42, nullptr, E_FAIL},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.hr, YxMiniZipHr(c.result, c.adapter)) << c.result;
}

// The fault is set only after the archive is open and the entry prepared, so ReadEntry is the call
// that meets it. A second reader on the same stream meets it in Open. Both must return
// STG_E_READFAULT and not a general failure.
TEST(MiniZip, StreamFailure_ReachesTheCallerAsTheStreamsOwnResult)
{
    YxP<IYxStm> stm = NewVecStm(Sample());
    YxMiniZip zip;
    ASSERT_EQ(S_OK, zip.Open(stm, false, true));
    std::map<std::string, int64_t> pos = Positions(zip);
    YxMiniZipEntryState st;
    ASSERT_EQ(S_OK, zip.OpenEntry(&st, pos["stored.txt"], nullptr, false));
    VecOf(stm)->failReadWith = STG_E_READFAULT;
    char buf[100];
    uint32_t n = 0;
    EXPECT_EQ(STG_E_READFAULT, zip.ReadEntry(&st, buf, 100, &n));
    YxMiniZip other;
    EXPECT_EQ(STG_E_READFAULT, other.Open(stm, false, true));
}

}  // namespace
