// The zip writer over vector streams: new and unchanged archives, in-place
// and moving renames, deletes and their renumbering, compaction, the
// directory written once per change, checks of the spans before bytes move,
// and the file left readable after a failing write or resize.
#include "ZipStgTestUtil.h"
#include "zip/MiniZipWriter.h"

#include <functional>

using namespace zipstg;

namespace {

// The fields are attributes, an unused zero here, then modified, accessed and created times, in
// the order the unchanged-archive test fills them from EntryInfo. The "attributes" edit further
// down expects S_OK with this record on entry 0, so it must stay different from what BuildArchive
// gives that entry; an equal record yields S_FALSE and changes nothing.
const YX_ARCZIP_ENTRY_ATTR kAttr = {0x20, 0, 1600000000, 1600000000, 1600000000};

// The tests rebuild the expected contents with PatternStr from the same seed and size, so a change
// to a pair here must be made in their expectations too. The order also matters: they address the
// entries as 0, 1 and 2.
std::string ThreeEntries()
{
    return BuildArchive({{"one.txt", yxzip::kMethodDeflate, Pattern(1, 20000), 1600000000},
                         {"two.txt", yxzip::kMethodStore, Pattern(2, 3000), 1600000000},
                         {"three.txt", yxzip::kMethodDeflate, Pattern(3, 9000), 1600000000}});
}

// Runs one whole entry through add, a single write and close, and leaves Finalize to the caller.
// Failures are reported without stopping, so the returned index is 0 when AddEntry did not set it.
uint64_t AddFile(YxMiniZipWriter& w, const char* name, const std::string& data, uint16_t method = 8)
{
    uint64_t index = 0;
    EXPECT_EQ(S_OK, w.AddEntry(&index, name, &kAttr, method, 6, nullptr, false));
    uint32_t n = 0;
    EXPECT_EQ(S_OK, w.WriteEntry(data.data(), static_cast<uint32_t>(data.size()), &n));
    uint64_t size = 0;
    // The size reported at close is what proves that all bytes were taken; the count from the
    // single write is not compared.
    EXPECT_EQ(S_OK, w.CloseEntryWrite(&size));
    EXPECT_EQ(data.size(), size);
    return index;
}

// The archive reads back cleanly, with its own directory, as these entries.
void ExpectArchive(const std::string& bytes, const std::vector<std::pair<std::string, std::string>>& want)
{
    // Set by ContainerRead only when the archive opened and its entries did not come from
    // recovery, so a file without a usable directory fails here even if its entries could be
    // found.
    bool ok = false;
    std::vector<Listed> got = ContainerRead(bytes, &ok);
    EXPECT_TRUE(ok) << "a central directory of its own";
    // A fatal assertion in a helper returns from the helper alone; the calling test runs on. It is
    // needed because the loop indexes both lists by the same number.
    ASSERT_EQ(want.size(), got.size()) << Names(got);
    for (size_t i = 0; i < want.size(); ++i)
    {
        EXPECT_EQ(want[i].first, got[i].name);
        EXPECT_EQ(yxzip::kOk, got[i].result) << got[i].name;
        // Compared as a truth value so that a mismatch does not print thousands of binary bytes.
        EXPECT_TRUE(want[i].second == got[i].data) << got[i].name;
    }
}

// Searches the raw bytes for the signature that starts a zip end record, resuming one byte after
// each hit. It also sees stale records that a zip reader would pass over, which is what the tests
// want to rule out.
uint32_t CountEndRecords(const std::string& bytes)
{
    uint32_t n = 0;
    for (size_t at = bytes.find("PK\x05\x06"); at != std::string::npos; at = bytes.find("PK\x05\x06", at + 1))
        ++n;
    return n;
}

TEST(MiniZipWriter, EmptyStream_BecomesAnArchiveOfOneEndRecord)
{
    YxP<IYxStm> stm = NewVecStm();
    {
        YxMiniZipWriter w;
        ASSERT_EQ(S_OK, w.Open(stm, true, true));
        // An archive without entries is a success code for the end of the enumeration, not an
        // error.
        EXPECT_EQ(YX_S_ENUM_END, w.GoToFirst());
        EXPECT_EQ(S_OK, w.Finalize());
        // An end record with no comment takes 22 bytes in the zip format, so this size means that
        // nothing else was written.
        EXPECT_EQ(22u, VecOf(stm)->data.size());
        // Neither a second Finalize nor the end writes another end record,
        // which unzip would take for a broken archive.
        EXPECT_EQ(S_FALSE, w.Finalize());
    }
    EXPECT_EQ(22u, VecOf(stm)->data.size());
    EXPECT_EQ(1u, CountEndRecords(VecOf(stm)->Text()));
    ExpectArchive(VecOf(stm)->Text(), {});
}

TEST(MiniZipWriter, OpenAndFinalizeWithoutChanges_LeavesTheFileAsItWas)
{
    // Kept apart from the stream so that the final comparison is against the bytes before the
    // writer ever saw them.
    std::string bytes = ThreeEntries();
    YxP<IYxStm> stm = NewVecStm(bytes);
    {
        YxMiniZipWriter w;
        ASSERT_EQ(S_OK, w.Open(stm, true, true));
        EXPECT_EQ(S_FALSE, w.Finalize());
        EXPECT_EQ(S_FALSE, w.ModifyEntry(1, "two.txt", nullptr)) << "the same name";
        const yxzip::FileInfo* info = w.EntryInfo(2);
        ASSERT_TRUE(info);
        // Built from the entry's own values, so this checks that ModifyEntry compares the record
        // with the stored one before it writes.
        YX_ARCZIP_ENTRY_ATTR same = {info->externalAttributes, 0, info->modified, info->accessed, info->created};
        EXPECT_EQ(S_FALSE, w.ModifyEntry(2, nullptr, &same)) << "the same record";
        EXPECT_EQ(S_FALSE, w.Finalize());
    }
    EXPECT_TRUE(bytes == VecOf(stm)->Text());
}

TEST(MiniZipWriter, RenameShorterInPlace_LongerMovesToTheEnd)
{
    YxP<IYxStm> stm = NewVecStm(ThreeEntries());
    YxMiniZipWriter w;
    ASSERT_EQ(S_OK, w.Open(stm, true, true));
    // Taken as a number before the edit, because the same entry is asked for its offset again
    // afterwards.
    uint64_t p0 = w.EntryInfo(0)->localHeaderOffset;
    ASSERT_EQ(S_OK, w.ModifyEntry(0, "1.txt", nullptr));
    EXPECT_EQ(p0, w.EntryInfo(0)->localHeaderOffset) << "rewritten in place";
    // The name goes from 7 characters to 5, and the local header holds it once, so the entry ends
    // 2 bytes earlier than before.
    EXPECT_EQ(2u, w.FreeBytes()) << "the tail of the old span";
    // Measured after the first edit and right before the second, since this is the offset at which
    // the moved entry has to start.
    uint64_t end = VecOf(stm)->data.size();
    ASSERT_EQ(S_OK, w.ModifyEntry(1, "a much longer name for two.txt", nullptr));
    EXPECT_EQ(end, w.EntryInfo(1)->localHeaderOffset) << "moved to the end";
    ASSERT_EQ(S_OK, w.Finalize());
    // Finalize closes both holes: the 2 bytes left by the short name and the whole old span of
    // two.txt.
    EXPECT_EQ(0u, w.FreeBytes());
    // The moved entry keeps its index, so the directory still lists it second although its data
    // now lies last.
    ExpectArchive(VecOf(stm)->Text(), {{"1.txt", PatternStr(1, 20000)},
                                       {"a much longer name for two.txt", PatternStr(2, 3000)},
                                       {"three.txt", PatternStr(3, 9000)}});
}

TEST(MiniZipWriter, AttributesOfAnEntryWrittenWithUnknownSize_RewriteOnlyItsHeader)
{
    YxP<IYxStm> stm = NewVecStm(ThreeEntries());
    YxMiniZipWriter w;
    ASSERT_EQ(S_OK, w.Open(stm, true, true));
    uint64_t p = w.EntryInfo(2)->localHeaderOffset;
    YX_ARCZIP_ENTRY_ATTR changed = {0x21, 0, 1700000000, 1700000000, 1600000000};
    // A difference is used because opening or earlier steps may already have counted. One
    // positioned write is allowed: the header.
    int writesBefore = VecOf(stm)->writeAts;
    ASSERT_EQ(S_OK, w.ModifyEntry(2, nullptr, &changed));
    EXPECT_EQ(p, w.EntryInfo(2)->localHeaderOffset);
    EXPECT_EQ(0u, w.FreeBytes()) << "the header keeps its zip64 room: no data moves";
    EXPECT_EQ(1, VecOf(stm)->writeAts - writesBefore);
    ASSERT_EQ(S_OK, w.Finalize());
    {
        // Reads the finished bytes with a separate container object, so the values come from the
        // written directory and not from the writer's memory.
        yxzip::MemStream ms(Bytes(VecOf(stm)->Text()));
        yxzip::Archive a;
        ASSERT_EQ(yxzip::kOk, a.Open(&ms, yxzip::kModeRead));
        std::vector<yxzip::FileInfo> list;
        ASSERT_EQ(yxzip::kOk, a.LoadEntries(&list));
        EXPECT_EQ(0x21u, list[2].externalAttributes);
        EXPECT_EQ(1700000000, list[2].modified);
    }
}

// Three entries at 0, 1, 2: deleting 2 shifts nothing and gives S_OK. Deleting 0 then moves
// two.txt from 1 to 0, which the caller must learn through the renumbered code. One entry is left,
// so index 1 is no longer found and the handler is not called for it.
TEST(MiniZipWriter, Deletes_LastIsOkEarlierRenumbers)
{
    YxP<IYxStm> stm = NewVecStm(ThreeEntries());
    YxMiniZipWriter w;
    std::vector<std::pair<uint64_t, bool>> removed;
    w.SetRemovedHandler(
        [](void* ctx, uint64_t index, bool dropped) {
            // The lambda captures nothing so that it can serve as a plain function pointer; the
            // list reaches it through the context argument.
            static_cast<std::vector<std::pair<uint64_t, bool>>*>(ctx)->push_back({index, dropped});
        },
        &removed);
    ASSERT_EQ(S_OK, w.Open(stm, true, true));
    EXPECT_EQ(S_OK, w.ModifyEntry(2, YX_MINIZIP_DELETE, nullptr));
    EXPECT_EQ(YX_S_ENTRIES_RENUMBERED, w.ModifyEntry(0, YX_MINIZIP_DELETE, nullptr));
    EXPECT_EQ(YX_E_NOT_FOUND, w.ModifyEntry(1, YX_MINIZIP_DELETE, nullptr));
    // The indexes are those valid at the time of each delete, not positions in the archive as
    // first opened.
    EXPECT_EQ((std::vector<std::pair<uint64_t, bool>>{{2, false}, {0, false}}), removed);
    ASSERT_EQ(S_OK, w.Finalize());
    ExpectArchive(VecOf(stm)->Text(), {{"two.txt", PatternStr(2, 3000)}});
}

TEST(MiniZipWriter, DeletesPast16MiB_CompactAtOnce_SmallerOnesAtFinalize)
{
    // 9 MiB is chosen so that one deleted entry stays below the 16 MiB limit and two together, 18
    // MiB, pass it.
    std::string big = PatternStr(9, 9u << 20);
    std::string bytes = BuildArchive({{"a", yxzip::kMethodStore, Bytes(big), 1600000000},
                                      {"b", yxzip::kMethodStore, Bytes(big), 1600000000},
                                      {"small", yxzip::kMethodStore, Pattern(4, 1000), 1600000000},
                                      {"c", yxzip::kMethodStore, Pattern(5, 1000), 1600000000}});
    YxP<IYxStm> stm = NewVecStm(bytes);
    YxMiniZipWriter w;
    ASSERT_EQ(S_OK, w.Open(stm, true, true));
    ASSERT_EQ(YX_S_ENTRIES_RENUMBERED, w.ModifyEntry(2, YX_MINIZIP_DELETE, nullptr));
    // More than 1000, because the freed range covers the entry's header and name as well as its
    // 1000 stored bytes.
    EXPECT_GT(w.FreeBytes(), 1000u) << "a small delete only records its range";
    ASSERT_EQ(YX_S_ENTRIES_RENUMBERED, w.ModifyEntry(0, YX_MINIZIP_DELETE, nullptr));
    EXPECT_GT(w.FreeBytes(), 9u << 20);
    // Index 0 again: after "a" was deleted, "b" moved down to it. With its 9 MiB the free total
    // passes the limit inside this call.
    ASSERT_EQ(YX_S_ENTRIES_RENUMBERED, w.ModifyEntry(0, YX_MINIZIP_DELETE, nullptr));
    EXPECT_EQ(0u, w.FreeBytes()) << "past 16 MiB free the file is compacted";
    // Only "c" remains, 1000 stored bytes and its headers. The size is checked before Finalize to
    // show that the delete itself shrank the file.
    EXPECT_LT(VecOf(stm)->data.size(), 2000u);
    ASSERT_EQ(S_OK, w.Finalize());
    ExpectArchive(VecOf(stm)->Text(), {{"c", PatternStr(5, 1000)}});
}

TEST(MiniZipWriter, ExistingEmptyArchive_KeepsItsEndRecordInFrontOfNewEntries)
{
    std::string empty = BuildArchive({});
    YxP<IYxStm> stm = NewVecStm(empty);
    YxMiniZipWriter w;
    ASSERT_EQ(S_OK, w.Open(stm, true, true));
    // Unlike an empty stream, which gets an end record and S_OK, this file already has its
    // directory, so there is nothing to write.
    EXPECT_EQ(S_FALSE, w.Finalize()) << "an archive with a directory, unchanged";
    AddFile(w, "new.txt", "hello");
    // The first entry starts right after the 22 bytes of the old end record instead of overwriting
    // them.
    EXPECT_EQ(22u, w.EntryInfo(0)->localHeaderOffset);
    ASSERT_EQ(S_OK, w.Finalize());
    EXPECT_EQ(empty, VecOf(stm)->Text().substr(0, 22));
    // Two end records are now in the file; the reader must take the last one and find the new
    // entry.
    ExpectArchive(VecOf(stm)->Text(), {{"new.txt", "hello"}});
}

TEST(MiniZipWriter, ReadOnlyMode_RefusesChanges)
{
    YxP<IYxStm> stm = NewVecStm(ThreeEntries());
    YxMiniZipWriter w;
    // The second argument is what allows changes; with false both AddEntry and ModifyEntry are
    // refused with access denied, whatever their other arguments.
    ASSERT_EQ(S_OK, w.Open(stm, false, true));
    uint64_t index = 0;
    EXPECT_EQ(E_ACCESSDENIED, w.AddEntry(&index, "x", nullptr, 8, 6, nullptr, false));
    EXPECT_EQ(E_ACCESSDENIED, w.ModifyEntry(0, "y", nullptr));
    EXPECT_EQ(S_FALSE, w.Finalize());
    ASSERT_EQ(S_OK, w.GoToFirst());
    ASSERT_EQ(S_OK, w.GoToNext());
    // After GoToFirst and GoToNext an index would be exactly 1, so a greater value shows that it
    // is an offset.
    EXPECT_GT(w.GetEntryPos(), 1) << "read-only positions are record offsets, not indexes";
}

// The archive with the first entry's compressed size in the central
// directory replaced by what forge makes of the directory's offset.
std::string ForgeFirstSize(std::string bytes, const std::function<uint32_t(size_t cd, uint32_t size)>& forge)
{
    yxzip::MemStream ms(Bytes(bytes));
    yxzip::Archive a;
    EXPECT_EQ(yxzip::kOk, a.Open(&ms, yxzip::kModeRead));
    size_t cd = static_cast<size_t>(a.CentralDirOffset());
    uint32_t size = 0;
    // Copied with memcpy because the field need not be aligned for a uint32_t.
    memcpy(&size, &bytes[cd + 20], 4);
    uint32_t forged = forge(cd, size);
    memcpy(&bytes[cd + 20], &forged, 4);
    return bytes;
}

TEST(MiniZipWriter, ForgedSize_IsRefusedBeforeAnyByteChanges)
{
    const YX_ARCZIP_ENTRY_ATTR otherAttr = {0x21, 0, 1700000000, 1700000000, 1700000000};
    struct Forgery
    {
        const char* label;
        std::string archive;
    };
    // Each case breaks a different bound: the next entry, the start of the directory, the end of
    // the file. In the second the stored size 3000 becomes 3008. In the third 0x7FFFFFF0 stays
    // clear of 0xFFFFFFFF, which in zip means that the size is held in a zip64 field.
    const Forgery forgeries[] = {
        {"claims the following entries", ForgeFirstSize(ThreeEntries(), [](size_t cd, uint32_t) {
             return static_cast<uint32_t>(cd - 200);
         })},
        {"reaches into the central directory",
         ForgeFirstSize(BuildArchive({{"one.txt", yxzip::kMethodStore, Pattern(1, 3000), 1600000000}}),
                        [](size_t, uint32_t size) { return size + 8; })},
        {"runs past the end of the file",
         ForgeFirstSize(ThreeEntries(), [](size_t, uint32_t) { return 0x7FFFFFF0u; })},
    };
    struct Call
    {
        const char* what;
        const char* name;
        const YX_ARCZIP_ENTRY_ATTR* record;
    };
    // Covers the delete, the move to the end, the rewrite in place and the header-only change,
    // since each could touch bytes by its own path.
    const Call calls[] = {
        {"delete", YX_MINIZIP_DELETE, nullptr},
        {"rename to a longer name", "a longer name than one.txt", nullptr},
        {"rename to a shorter name", "o.txt", nullptr},
        {"new attributes", nullptr, &otherAttr},
    };
    for (const Forgery& f : forgeries)
    {
        YxP<IYxStm> stm = NewVecStm(f.archive);
        TestVecStm* v = VecOf(stm);
        // ContainerRead lists an entry even when its data cannot be read, so the forged one is
        // counted as well.
        const size_t entries = ContainerRead(f.archive).size();
        {
            YxMiniZipWriter w;
            ASSERT_EQ(S_OK, w.Open(stm, true, true)) << f.label;
            // All calls go to the same writer, so a refusal that left some state behind would show
            // in the next call.
            for (const Call& c : calls)
            {
                EXPECT_EQ(YX_E_FILE_CORRUPT, w.ModifyEntry(0, c.name, c.record)) << f.label << ", " << c.what;
                EXPECT_EQ(entries, w.GetEntryCount()) << f.label << ", " << c.what;
                EXPECT_EQ(0u, w.FreeBytes()) << f.label << ", " << c.what;
                EXPECT_TRUE(f.archive == v->Text()) << f.label << ", " << c.what << ": the file changed";
            }
            // An equal text could hide bytes written and restored; the counter shows that the
            // stream was not changed at all.
            EXPECT_EQ(0, v->changes) << f.label;
        }
        // Nor does the writer's end write anything: nothing was changed.
        EXPECT_TRUE(f.archive == v->Text()) << f.label << ": the file changed at the writer's end";
        EXPECT_EQ(0, v->changes) << f.label;
    }

    // The other entries are unharmed and still editable.
    YxP<IYxStm> stm = NewVecStm(forgeries[0].archive);
    YxMiniZipWriter w;
    ASSERT_EQ(S_OK, w.Open(stm, true, true));
    EXPECT_EQ(YX_E_FILE_CORRUPT, w.ModifyEntry(0, YX_MINIZIP_DELETE, nullptr));
    // Deleting two.txt succeeds although the forged entry claims its range, and three.txt moves
    // down, hence the renumbered code.
    EXPECT_EQ(YX_S_ENTRIES_RENUMBERED, w.ModifyEntry(1, YX_MINIZIP_DELETE, nullptr));
}

TEST(MiniZipWriter, FailedFinalize_IsCutAndWrittenAgainByTheNext)
{
    std::string base = ThreeEntries();
    // Each round uses a fresh stream and writer and lets the k-th change fail, so every step of
    // Finalize fails once. The loop ends at the first k that Finalize no longer reaches.
    for (int k = 1;; ++k)
    {
        YxP<IYxStm> stm = NewVecStm(base);
        YxMiniZipWriter w;
        ASSERT_EQ(S_OK, w.Open(stm, true, true));
        ASSERT_EQ(YX_S_ENTRIES_RENUMBERED, w.ModifyEntry(0, YX_MINIZIP_DELETE, nullptr));
        TestVecStm* v = VecOf(stm);
        // Reset after the delete so that k counts only the changes made by Finalize.
        v->changes = 0;
        v->failAt = k;
        HRESULT hr = w.Finalize();
        // The counter reaching k means that the failing change was really attempted.
        bool failed = v->changes >= k;
        v->failAt = 0;
        if (!failed)
        {
            EXPECT_EQ(S_OK, hr);
            break;
        }
        EXPECT_TRUE(FAILED(hr)) << k;
        EXPECT_EQ(S_OK, w.Finalize()) << k;
        // A half-written directory from the failed attempt must be gone, or a second end record
        // could remain.
        EXPECT_EQ(1u, CountEndRecords(v->Text())) << k;
        ExpectArchive(v->Text(), {{"two.txt", PatternStr(2, 3000)}, {"three.txt", PatternStr(3, 9000)}});
        // Stops the loop if Finalize keeps making more changes than expected.
        ASSERT_LT(k, 100);
    }
}

TEST(MiniZipWriter, EditsFailingAtEachWriteOrResize_LeaveAReadableArchive)
{
    struct Edit
    {
        const char* what;
        std::function<HRESULT(YxMiniZipWriter&)> run;
        // What the changed entry may be after the failure; untouched entries must be byte-exact.
        const char* changedName;
    } edits[] = {
        {"rename longer", [](YxMiniZipWriter& w) { return w.ModifyEntry(0, "a name longer than the first", nullptr); },
         "one.txt"},
        {"rename shorter", [](YxMiniZipWriter& w) { return w.ModifyEntry(0, "1", nullptr); }, "one.txt"},
        {"attributes", [](YxMiniZipWriter& w) { return w.ModifyEntry(0, nullptr, &kAttr); }, "one.txt"},
        {"new entry",
         [](YxMiniZipWriter& w) {
             uint64_t index = 0;
             HRESULT hr = w.AddEntry(&index, "new.txt", &kAttr, 8, 6, nullptr, false);
             std::string data = PatternStr(8, 200000);
             // 200000 bytes in pieces of 65536 make three full writes and a last one of 3392,
             // giving failures a chance to fall between pieces.
             for (size_t off = 0; SUCCEEDED(hr) && off < data.size(); off += 65536)
             {
                 uint32_t n = 0;
                 hr = w.WriteEntry(data.data() + off, static_cast<uint32_t>(std::min<size_t>(65536, data.size() - off)),
                                   &n);
             }
             if (SUCCEEDED(hr))
                 hr = w.CloseEntryWrite(nullptr);
             // Gives up the half-written entry so that the Finalize that follows can write a
             // directory without it.
             if (FAILED(hr))
                 w.AbortEntryWrite();
             return hr;
         },
         "new.txt"},
    };
    std::string base = ThreeEntries();
    std::map<std::string, std::string> original = {
        {"one.txt", PatternStr(1, 20000)}, {"two.txt", PatternStr(2, 3000)}, {"three.txt", PatternStr(3, 9000)}};
    for (const Edit& e : edits)
    {
        for (int k = 1;; ++k)
        {
            YxP<IYxStm> stm = NewVecStm(base);
            TestVecStm* v = VecOf(stm);
            YxMiniZipWriter w;
            ASSERT_EQ(S_OK, w.Open(stm, true, true));
            // Changes made while opening must not count, so that k=1 is the first change of the
            // edit itself.
            v->changes = 0;
            v->failAt = k;
            HRESULT hr = e.run(w);
            bool failed = v->changes >= k;
            v->failAt = 0;
            if (failed)
            {
                EXPECT_TRUE(FAILED(hr)) << e.what << " k=" << k;
            }
            else
            {
                EXPECT_EQ(S_OK, hr) << e.what;
            }
            // Must succeed even after a failed edit: the error belongs to that edit and may not
            // stick to the writer.
            ASSERT_EQ(S_OK, w.Finalize()) << e.what << " k=" << k;
            bool ok = false;
            std::vector<Listed> got = ContainerRead(v->Text(), &ok);
            EXPECT_TRUE(ok) << e.what << " k=" << k;
            for (const Listed& l : got)
            {
                EXPECT_EQ(yxzip::kOk, l.result) << e.what << " k=" << k << " " << l.name;
                // An entry still under an original name must have its original bytes, the edited
                // one included. Under a new name only its read result is checked.
                auto it = original.find(l.name);
                if (it != original.end())
                {
                    EXPECT_TRUE(it->second == l.data) << e.what << " k=" << k << " " << l.name;
                }
            }
            // Every original entry but the edited one is still there.
            for (const auto& o : original)
            {
                // For the new entry this name is not among the originals, so nothing is skipped
                // and all three must survive.
                if (o.first == e.changedName)
                    continue;
                bool present = false;
                for (const Listed& l : got)
                    present = present || l.name == o.first;
                EXPECT_TRUE(present) << e.what << " k=" << k << " lost " << o.first;
            }
            if (!failed)
                break;
            ASSERT_LT(k, 200) << e.what;
        }
    }
}

}  // namespace
