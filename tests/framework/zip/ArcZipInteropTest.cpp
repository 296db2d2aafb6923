// Archives built and edited through the read-write storage, read back by
// the container here and, when YX_ZIP_INTEROP_OUT names a folder, left there
// with a list of what each must hold for Python's zipfile and Info-ZIP's
// unzip (check_zipout.py).
#include "ZipStgTestUtil.h"

#include <cstdio>
#include <tuple>

using namespace zipstg;

namespace {

// Builds or edits archives in an in-memory stream through the read-write storage, commits them and
// compares the resulting bytes with a list of wanted entries. Expect does the comparison through
// the container's reader, fills in the method it found and passes the archive to Dump, which
// writes to disk only when the environment asks for it. The bytes are taken after Commit, since
// that is what completes the archive. One test also makes the stream fail at each change in turn
// and checks that a later Commit still gives a consistent archive.
struct Want
{
    std::string name;
    std::string data;
    int method;  // -1: any
};

// CRC-32 as zip uses it, worked out bit by bit without the container's code, so that a wrong sum
// there could not repeat itself in the list. Empty input gives 0.
uint32_t Crc32(const std::string& s)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : s)
    {
        crc ^= c;
        // The subtraction turns the lowest bit into a mask: 1 becomes all ones and applies the
        // polynomial, 0 stays 0 and leaves a plain shift.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Two lower-case digits for each byte, so that spaces, commas and UTF-8 names cannot disturb the
// tab-separated list: "d.txt" becomes 642e747874. The unsigned char matters, as a negative value
// would index in front of kDigits.
std::string Hex(const std::string& s)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s)
    {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

// Leaves the archive and its list for the check, when asked to.
void Dump(const std::string& archive, const std::string& bytes, const std::vector<Want>& want)
{
    const char* dir = std::getenv("YX_ZIP_INTEROP_OUT");
    if (!dir || !*dir)
        return;
    // Shared by all calls in the process: the first dump truncates a list left by an earlier run,
    // and the later ones append to it.
    static bool fresh = true;
    std::string base = HostPath(dir);
    CreateDirectoryA(base.c_str(), nullptr);
    {
        // Text mode on Windows would write each 0x0A byte as two bytes and ruin the archive.
        std::ofstream f(base + "/" + archive, std::ios::binary);
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(f.good()) << archive;
    }
    std::ofstream list(base + "/expected.txt", fresh ? std::ios::trunc : std::ios::app);
    fresh = false;
    // An archive without entries still gets a line, or the list would not mention it; "-" cannot
    // be mistaken for a hex name.
    if (want.empty())
        list << archive << "\t-\t0\t0\t-1\n";
    for (const Want& w : want)
        list << archive << "\t" << Hex(w.name) << "\t" << w.data.size() << "\t" << Crc32(w.data) << "\t" << w.method
             << "\n";
}

// The container reads the archive back as exactly these entries.
void Expect(const std::string& archive, const std::string& bytes, std::vector<Want> want)
{
    bool ok = false;
    std::vector<Listed> got = ContainerRead(bytes, &ok);
    EXPECT_TRUE(ok) << archive;
    auto byName = [](const auto& a, const auto& b) { return a.name < b.name; };
    // Edits may leave the records in another order than the list, so both sides are sorted and
    // then compared index by index.
    std::sort(got.begin(), got.end(), byName);
    std::sort(want.begin(), want.end(), byName);
    // ASSERT rather than EXPECT: with unequal counts the loop below could index past the end of
    // got. A mismatch also leaves before Dump.
    ASSERT_EQ(want.size(), got.size()) << archive << ": " << Names(got);
    for (size_t i = 0; i < want.size(); ++i)
    {
        EXPECT_EQ(want[i].name, got[i].name) << archive;
        EXPECT_EQ(yxzip::kOk, got[i].result) << archive << " " << got[i].name;
        EXPECT_TRUE(want[i].data == got[i].data) << archive << " " << got[i].name;
        if (want[i].method >= 0)
        {
            EXPECT_EQ(want[i].method, got[i].method) << archive << " " << got[i].name;
        }
        // The tools are told the method the container read.
        want[i].method = got[i].method;
    }
    Dump(archive, bytes, want);
}

// Creates the file or replaces its content, then commits the element stream, which is a separate
// step from committing the archive. Data goes in pieces of at most 64 KiB, so 200000 bytes take
// three full writes and one of 3392. Empty data goes straight to Commit, and after a failed write
// the error is returned without one.
HRESULT Write(IYxPropStg* root, const std::string& path, const std::string& data)
{
    HRESULT hr = S_OK;
    YxP<IYxSeqStm> s = FileStream(root, path, &hr, YX_STGOPEN_MODE_MASK);
    // A missing stream must count as a failure even if hr holds a success code.
    if (!s)
        return FAILED(hr) ? hr : E_FAIL;
    for (size_t off = 0; off < data.size() && SUCCEEDED(hr); off += 65536)
    {
        ULONG n = 0;
        hr = s->Write(data.data() + off, static_cast<ULONG>(std::min<size_t>(65536, data.size() - off)), &n);
    }
    return SUCCEEDED(hr) ? s->Commit(0) : hr;
}

// A folder created with a time gets a record in the archive; one created without properties exists
// only through the names below it. The list for built.zip relies on this: it has papers/ but no
// papers/inner/.
HRESULT MakeFolder(IYxPropStg* parent, const wchar_t* name, bool withRecord)
{
    if (!withRecord)
        return parent->OpenElement(name, 2, nullptr, nullptr, YX_STGOPEN_MODE_MASK);
    YxP<IYxPrm> bag = Bag({{3, YX_VALKIND_TIME}});
    Member(bag, 3)->data.u64 = FileTimeOf(1600000000);
    return parent->OpenElement(name, 2, nullptr, DispOf(bag), YX_STGOPEN_MODE_MASK | YX_STGOPEN_SETPROPS);
}

TEST(ArcZipInterop, BuiltThroughTheStorage_EachMethodFoldersRenamesMovesDeletes)
{
    YxP<IYxStm> stm = NewVecStm();
    YxP<IYxArcZip> arc = OpenWriter(stm);
    ASSERT_EQ(S_OK, MakeFolder(arc, L"docs", true));
    YxP<IYxPropStg> docs = Folder(arc, "docs");
    ASSERT_EQ(S_OK, MakeFolder(docs, L"inner", false));
    YxP<IYxPropStg> inner = Folder(arc, "docs/inner");
    const struct
    {
        const char* path;
        int method;
        uint32_t seed;
        size_t size;
    } files[] = {{"stored.txt", 0, 1, 3000},       {"deflated.txt", 8, 2, 200000},
                 {"docs/bzip2.txt", 12, 3, 90000}, {"docs/inner/lzma.txt", 14, 4, 70000},
                 {"gone.txt", 8, 5, 1000},         {"Привет.txt", 8, 6, 500}};
    for (const auto& f : files)
    {
        // The method is a setting of the archive, so it has to be set before each file is opened
        // for writing.
        ASSERT_EQ(S_OK, arc->SetCompression(5, f.method));
        ASSERT_EQ(S_OK, Write(arc, f.path, PatternStr(f.seed, f.size))) << f.path;
    }
    // Shorter and longer renames, a move between folders, a folder rename, a delete.
    ASSERT_EQ(S_OK, arc->MoveCopy(L"deflated.txt", 1, L"d.txt", nullptr, 2, 0, nullptr, nullptr));
    ASSERT_EQ(S_OK,
              arc->MoveCopy(L"stored.txt", 1, L"stored, with a longer name.txt", nullptr, 2, 0, nullptr, nullptr));
    ASSERT_EQ(S_OK, docs->MoveCopy(L"bzip2.txt", 1, nullptr, nullptr, 2, 0, inner, nullptr));
    // Comes after the move, so the rename must also carry the newcomer: docs/bzip2.txt first
    // becomes docs/inner/bzip2.txt and then papers/inner/bzip2.txt.
    ASSERT_EQ(S_OK, arc->MoveCopy(L"docs", 2, L"papers", nullptr, 2, 0, nullptr, nullptr));
    ASSERT_EQ(S_OK, arc->MoveCopy(L"gone.txt", 1, nullptr, nullptr, 0, 0, nullptr, nullptr));
    ASSERT_EQ(S_OK, arc->Commit(0));
    Expect("built.zip", VecOf(stm)->Text(),
           {{"papers/", "", -1},
            {"papers/inner/bzip2.txt", PatternStr(3, 90000), 12},
            {"papers/inner/lzma.txt", PatternStr(4, 70000), 14},
            {"d.txt", PatternStr(2, 200000), 8},
            {"stored, with a longer name.txt", PatternStr(1, 3000), 0},
            {"Привет.txt", PatternStr(6, 500), 8}});
}

TEST(ArcZipInterop, DeletionsPast16MiB_CompactAndStayReadable)
{
    YxP<IYxStm> stm = NewVecStm();
    YxP<IYxArcZip> arc = OpenWriter(stm);
    // Stored without compression, so each big file really takes 9 MiB. Deleting one frees less
    // than 16 MiB, deleting both frees 18 MiB.
    ASSERT_EQ(S_OK, arc->SetCompression(5, 0));
    ASSERT_EQ(S_OK, Write(arc, "first.txt", PatternStr(1, 5000)));
    ASSERT_EQ(S_OK, Write(arc, "big1", PatternStr(2, 9u << 20)));
    ASSERT_EQ(S_OK, Write(arc, "middle.txt", PatternStr(3, 7000)));
    ASSERT_EQ(S_OK, Write(arc, "big2", PatternStr(4, 9u << 20)));
    ASSERT_EQ(S_OK, Write(arc, "last.txt", PatternStr(5, 3000)));
    ASSERT_EQ(S_OK, arc->MoveCopy(L"big1", 1, nullptr, nullptr, 0, 0, nullptr, nullptr));
    ASSERT_EQ(S_OK, arc->MoveCopy(L"big2", 1, nullptr, nullptr, 0, 0, nullptr, nullptr));
    // Checked before any Commit, so the second delete itself must have shrunk the stream; about
    // 15000 bytes of file data remain.
    EXPECT_LT(VecOf(stm)->data.size(), 1u << 20) << "compacted at once";
    // A write after the compaction shows that new data goes behind the moved entries and not to a
    // stale offset.
    ASSERT_EQ(S_OK, Write(arc, "after.txt", PatternStr(6, 2000)));
    ASSERT_EQ(S_OK, arc->Commit(0));
    Expect("compacted.zip", VecOf(stm)->Text(),
           {{"first.txt", PatternStr(1, 5000), 0},
            {"middle.txt", PatternStr(3, 7000), 0},
            {"last.txt", PatternStr(5, 3000), 0},
            {"after.txt", PatternStr(6, 2000), 0}});
}

std::string ReadHostFile(const std::string& path)
{
    std::ifstream f(HostPath(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

TEST(ArcZipInterop, PythonWrittenArchives_StillPassAfterEditing)
{
    const char* archives[] = {"py_stored.zip",      "py_deflated.zip", "py_bzip2.zip",
                              "py_lzma.zip",        "py_zip64.zip",    "py_stream_deflated.zip",
                              "py_stream_lzma.zip", "py_comment.zip",  "py_empty.zip"};
    for (const char* name : archives)
    {
        std::string bytes = ReadHostFile(std::string(YXZIP_PY_DIR) + "/" + name);
        // ReadHostFile gives an empty string for a file it cannot open. Even py_empty.zip passes,
        // since a zip without entries still has its end record.
        ASSERT_FALSE(bytes.empty()) << name;
        std::vector<Listed> before = ContainerRead(bytes);
        std::map<std::string, Listed> orig;
        for (const Listed& l : before)
            orig[l.name] = l;
        YxP<IYxStm> stm = NewVecStm(bytes);
        YxP<IYxArcZip> arc = OpenWriter(stm);
        std::map<std::string, std::string> renames;
        // The archives hold different entries, so a rename applies only where the name exists. The
        // storage takes the wide names, while the UTF-8 pair is kept to work out the expected
        // list.
        auto rename = [&](const wchar_t* from, const wchar_t* to, const char* f8, const char* t8) {
            if (!orig.count(f8))
                return;
            EXPECT_EQ(S_OK, arc->MoveCopy(from, 1, to, nullptr, 2, 0, nullptr, nullptr)) << name << " " << f8;
            renames[f8] = t8;
        };
        rename(L"small.txt", L"small, renamed to a longer name.txt", "small.txt",
               "small, renamed to a longer name.txt");
        rename(L"ut.txt", L"u.txt", "ut.txt", "u.txt");
        if (orig.count("empty.txt"))
        {
            EXPECT_EQ(S_OK, arc->MoveCopy(L"empty.txt", 1, nullptr, nullptr, 0, 0, nullptr, nullptr)) << name;
        }
        if (orig.count("ntfs.txt"))
        {
            YxP<IYxPrm> bag = Bag({{1, YX_VALKIND_U64}, {3, YX_VALKIND_TIME}});
            Member(bag, 1)->data.u64 = YX_STGATTR_READONLY;
            Member(bag, 3)->data.u64 = FileTimeOf(1650000000);
            EXPECT_EQ(S_OK,
                      arc->OpenElement(L"ntfs.txt", 1, nullptr, DispOf(bag), YX_STGOPEN_EXISTING | YX_STGOPEN_SETPROPS))
                << name;
        }
        // The folder may have a record of its own or exist only through the file in it; both forms
        // must be renamed.
        bool hadDir = orig.count("dir/") || orig.count("dir/big.txt");
        if (hadDir)
        {
            EXPECT_EQ(S_OK, arc->MoveCopy(L"dir", 2, L"directory", nullptr, 2, 0, nullptr, nullptr)) << name;
        }
        EXPECT_EQ(S_OK, Write(arc, "added.txt", PatternStr(42, 12345))) << name;
        ASSERT_EQ(S_OK, arc->Commit(0)) << name;

        std::vector<Want> want;
        for (const auto& o : orig)
        {
            std::string n = o.first;
            if (n == "empty.txt")
                continue;
            if (renames.count(n))
                n = renames[n];
            // Swaps just the leading part: dir/big.txt becomes directory/big.txt, and the record
            // dir/ becomes directory/.
            if (hadDir && n.compare(0, 4, "dir/") == 0)
                n = "directory/" + n.substr(4);
            // The original method is demanded as well, so an edit may not pack an untouched or
            // renamed entry anew with another one.
            want.push_back({n, o.second.data, o.second.method});
        }
        want.push_back({"added.txt", PatternStr(42, 12345), -1});
        Expect(std::string("edited_") + name, VecOf(stm)->Text(), want);
    }
}

TEST(ArcZipInterop, FailedEditsAtEachWriteOrResize_FinalizeToAnArchiveToolsAccept)
{
    std::string base = BuildRaw({{"docs/", "", yxzip::kFlagUtf8, 0, 0x10},
                                 {"docs/a.txt", PatternStr(1, 40000)},
                                 {"docs/b.txt", PatternStr(2, 3000)},
                                 {"keep.txt", PatternStr(3, 20000)}});
    struct Edit
    {
        const char* what;
        HRESULT (*run)(IYxArcZip* arc);
    } edits[] = {
        {"replace", [](IYxArcZip* arc) { return Write(arc, "docs/a.txt", PatternStr(7, 100000)); }},
        {"folder",
         [](IYxArcZip* arc) { return arc->MoveCopy(L"docs", 2, L"documents", nullptr, 2, 0, nullptr, nullptr); }},
        {"shorter",
         [](IYxArcZip* arc) { return arc->MoveCopy(L"keep.txt", 1, L"k", nullptr, 2, 0, nullptr, nullptr); }},
    };
    for (const Edit& e : edits)
    {
        // Runs the edit on a new copy of base with the k-th change to the stream failing, until it
        // completes undisturbed. An edit of five changes fails for k from 1 to 5 and ends the loop
        // at k = 6.
        for (int k = 1;; ++k)
        {
            YxP<IYxStm> stm = NewVecStm(base);
            TestVecStm* v = VecOf(stm);
            YxP<IYxArcZip> arc = OpenWriter(stm);
            // Reset after the archive is attached, so that k counts the changes of the edit alone.
            v->changes = 0;
            v->failAt = k;
            HRESULT hr = e.run(arc);
            bool failed = v->changes >= k;
            // The fault is lifted here so that Commit can write; the test is about what a failed
            // edit leaves behind.
            v->failAt = 0;
            EXPECT_EQ(failed, FAILED(hr)) << e.what << " k=" << k;
            ASSERT_EQ(S_OK, arc->Commit(0)) << e.what << " k=" << k;
            // What the storage shows now is what the file holds.
            std::vector<std::string> shown;
            ListInto(arc, "", &shown);
            std::vector<Want> want;
            for (const std::string& s : shown)
            {
                if (s.back() == '/')
                {
                    // The storage shows folders that exist only in names, but the container lists
                    // records, so a folder is wanted only if it has one.
                    std::vector<Listed> all = ContainerRead(v->Text());
                    bool record = false;
                    for (const Listed& l : all)
                        record = record || l.name == s;
                    if (record)
                        want.push_back({s, "", -1});
                    continue;
                }
                HRESULT r = S_OK;
                std::string data = ReadFile(arc, s, &r);
                EXPECT_EQ(S_OK, r) << e.what << " k=" << k << " " << s;
                want.push_back({s, data, -1});
            }
            std::string tag = std::string("failed_") + e.what + "_" + std::to_string(k) + ".zip";
            Expect(tag, v->Text(), want);
            // The untouched entries are there, byte-exact.
            bool shorter = std::string(e.what) == "shorter";
            // The edit "shorter" may already have renamed keep.txt to k, so its check is waived
            // there. docs/b.txt is accepted under either folder name, because the folder rename
            // may have failed or gone through.
            bool b = false, keep = shorter;
            for (const Want& w : want)
            {
                if (w.name == "docs/b.txt" || w.name == "documents/b.txt")
                {
                    b = true;
                    EXPECT_TRUE(PatternStr(2, 3000) == w.data) << tag;
                }
                if (w.name == "keep.txt" && !shorter)
                {
                    keep = true;
                    EXPECT_TRUE(PatternStr(3, 20000) == w.data) << tag;
                }
            }
            EXPECT_TRUE(b && keep) << tag;
            if (!failed)
                break;
            // Ends the test if the edit keeps failing, as the loop has no other bound.
            ASSERT_LT(k, 200) << e.what;
        }
    }
}

}  // namespace
