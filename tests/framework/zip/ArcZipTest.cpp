// The read-write zip storage and its entry stream: folders and files made,
// written, renamed, moved and deleted; one entry written at a time with every
// other change held off meanwhile; folder renames that carry the records
// inside; names refused on write; and the old content kept when a write fails.
#include "ZipStgTestUtil.h"

using namespace zipstg;

namespace {

// Five records whose order, names and count the tests below rely on. "docs/" has a record of its
// own, while docs/sub exists only through the name of docs/sub/b.txt. The PatternStr seeds 1, 2
// and 3 tell the contents apart after a move or a rename, so a changed seed or size has to be
// changed in the expectations too.
std::string Sample()
{
    return BuildRaw({{"docs/", "", yxzip::kFlagUtf8, 0, 0x10},
                     {"docs/a.txt", PatternStr(1, 4000)},
                     {"docs/sub/b.txt", PatternStr(2, 30000)},
                     {"README.txt", "read me"},
                     {"top.bin", PatternStr(3, 1000), yxzip::kFlagUtf8, 0, 0x20, yxzip::kMethodStore}});
}

// Replaces or creates the file at path. With commit false, the stream is released on return with
// its entry still uncommitted.
HRESULT WriteText(IYxPropStg* root, const std::string& path, const std::string& text, bool commit = true)
{
    HRESULT hr = S_OK;
    YxP<IYxSeqStm> s = FileStream(root, path, &hr, YX_STGOPEN_MODE_MASK);
    // A null stream must never come back as success, so a success code without a stream turns into
    // E_FAIL.
    if (!s)
        return FAILED(hr) ? hr : E_FAIL;
    ULONG n = 0;
    hr = s->Write(text.data(), static_cast<ULONG>(text.size()), &n);
    if (FAILED(hr))
        return hr;
    return commit ? s->Commit(0) : S_OK;
}

// Commits and returns the bytes of the underlying stream. S_FALSE, the result when nothing was
// pending, passes as well, so callers may use this after an operation that was refused or rolled
// back.
std::string Committed(IYxArcZip* arc, IYxStm* stm)
{
    EXPECT_TRUE(SUCCEEDED(arc->Commit(0)));
    return VecOf(stm)->Text();
}

// Compares names exactly, case included, and returns the first match or nullptr. The pointer
// refers into the list and is valid only as long as the caller keeps that vector unchanged.
const Listed* Find(const std::vector<Listed>& list, const std::string& name)
{
    for (const Listed& l : list)
        if (l.name == name)
            return &l;
    return nullptr;
}

// The folder gets its times at creation, through the property bag, and no stream is ever opened
// for it. One commit must be enough to put the record in the file.
TEST(ArcZip, NewFolderWithTimes_GetsItsRecordAtOnce)
{
    YxP<IYxStm> stm = NewVecStm();
    YxP<IYxArcZip> arc = OpenWriter(stm, YX_STGOPEN_READWRITE | YX_STGOPEN_READ);
    // Member 3 becomes the modification time and member 2 the creation time. Member 4, the access
    // time, is in the bag but gets no value here, which leads to the fallback checked below.
    YxP<IYxPrm> bag = Bag({{3, YX_VALKIND_TIME}, {2, YX_VALKIND_TIME}, {4, YX_VALKIND_TIME}});
    Member(bag, 3)->data.u64 = FileTimeOf(1650000000);
    Member(bag, 2)->data.u64 = FileTimeOf(1640000000);
    ASSERT_EQ(S_OK, arc->OpenElement(L"new", 2, nullptr, DispOf(bag), YX_STGOPEN_CREATE | YX_STGOPEN_SETPROPS));
    ASSERT_EQ(S_OK, arc->Commit(0));
    // Reads the bytes with the container library itself, so the checks see the stored record and
    // not what the storage remembers.
    yxzip::MemStream ms(Bytes(VecOf(stm)->Text()));
    yxzip::Archive a;
    ASSERT_EQ(yxzip::kOk, a.Open(&ms, yxzip::kModeRead));
    ASSERT_EQ(yxzip::kOk, a.GoToFirst());
    EXPECT_EQ("new/", a.Entry()->name);
    EXPECT_EQ(1650000000, a.Entry()->modified);
    EXPECT_EQ(1640000000, a.Entry()->created);
    EXPECT_EQ(1650000000, a.Entry()->accessed) << "an access time of 0: the modification time";
    EXPECT_TRUE(a.EntryIsDir());
    EXPECT_EQ(S_FALSE, arc->Commit(0)) << "twice in a row";
}

// Renames README.txt to a spelling that differs only in case, by setting the name property on the
// open file. The same call must succeed with YX_STGOPEN_NOCASE and give E_INVALIDARG without it.
TEST(ArcZip, CaseChangeThroughTheName_OnlyWhenAttachedWithNoCase)
{
    for (bool nocase : {true, false})
    {
        YxP<IYxStm> stm = NewVecStm(Sample());
        YxP<IYxArcZip> arc = OpenWriter(stm, YX_STGOPEN_READWRITE | (nocase ? YX_STGOPEN_NOCASE : 0));
        YxP<IYxPropStgProp> prop = NewChild<IYxPropStgProp>(arc, YX_STGELEM_LEAF);
        // Binds prop to the file; the Properties call below acts on this bound object, not on a
        // name.
        ASSERT_EQ(S_OK, arc->OpenElement(L"README.txt", 1, prop, nullptr, 1));
        YxP<IYxPrm> bag = Bag({});
        HRESULT hr = S_OK;
        // Property number 5 carries the name. It is the only member of the bag, so nothing else
        // can cause the refusal.
        YX_VAL* v = bag->InsertAt(YX_PRM_POS_END, YxPrmNumName(5), &hr);
        YxStrW name(L"readme.TXT");
        v->SetStrW(name);
        HRESULT set = prop->Properties(DispOf(bag), YX_OBJOP_SET, 7, nullptr);
        if (!nocase)
        {
            EXPECT_EQ(E_INVALIDARG, set);
            continue;
        }
        ASSERT_EQ(S_OK, set);
        std::vector<Listed> got = ContainerRead(Committed(arc, stm));
        EXPECT_TRUE(Find(got, "readme.TXT"));
        EXPECT_FALSE(Find(got, "README.txt"));
        // This spelling is neither the old nor the new one, so the read works only if the lookup
        // ignores case.
        EXPECT_EQ("read me", ReadFile(arc, "readme.txt"));
    }
}

// docs/a.txt lies ahead of the other three files in the archive. Once its record is gone, each
// remaining file must still lead to its own data, which the different patterns prove.
TEST(ArcZip, DeleteAnEarlierFile_OthersStillOpenTheirOwnEntries)
{
    YxP<IYxStm> stm = NewVecStm(Sample());
    YxP<IYxArcZip> arc = OpenWriter(stm);
    YxP<IYxPropStg> docs = Folder(arc, "docs");
    // With no new name, no target folder and open mode 0, MoveCopy deletes the element; type 1 is
    // a file and type 2 a folder.
    ASSERT_EQ(S_OK, docs->MoveCopy(L"a.txt", 1, nullptr, nullptr, 0, 0, nullptr, nullptr));
    EXPECT_EQ("read me", ReadFile(arc, "README.txt"));
    EXPECT_TRUE(PatternStr(3, 1000) == ReadFile(arc, "top.bin"));
    EXPECT_TRUE(PatternStr(2, 30000) == ReadFile(arc, "docs/sub/b.txt"));
    EXPECT_EQ(YX_E_NOT_FOUND, docs->MoveCopy(L"a.txt", 1, nullptr, nullptr, 0, 0, nullptr, nullptr));
    std::vector<Listed> got = ContainerRead(Committed(arc, stm));
    EXPECT_EQ("docs/ docs/sub/b.txt README.txt top.bin", Names(got));
}

// A folder that still has children is refused. An empty folder without a record of its own can be
// deleted without any change to the archive bytes.
TEST(ArcZip, DeleteFolders_WithChildrenRefused_NameOnlyFolderLeavesTheFile)
{
    YxP<IYxStm> stm = NewVecStm(Sample());
    YxP<IYxArcZip> arc = OpenWriter(stm);
    std::string before = VecOf(stm)->Text();
    EXPECT_EQ(YX_E_DIR_NOT_EMPTY, arc->MoveCopy(L"docs", 2, nullptr, nullptr, 0, 0, nullptr, nullptr));
    YxP<IYxPropStg> docs = Folder(arc, "docs");
    // Takes away the only record that named docs/sub. The storage still knows the folder
    // afterwards, as its deletion below returns S_OK.
    ASSERT_EQ(S_OK, Folder(arc, "docs/sub")->MoveCopy(L"b.txt", 1, nullptr, nullptr, 0, 0, nullptr, nullptr));
    ASSERT_EQ(S_OK, arc->Commit(0));
    // Taken after the commit, so the comparison at the end covers the folder deletion alone.
    before = VecOf(stm)->Text();
    // docs/sub exists only in names.
    ASSERT_EQ(S_OK, docs->MoveCopy(L"sub", 2, nullptr, nullptr, 0, 0, nullptr, nullptr));
    EXPECT_EQ("docs/ docs/a.txt README.txt top.bin", List(arc));
    EXPECT_EQ(S_FALSE, arc->Commit(0)) << "the file was not touched";
    EXPECT_TRUE(before == VecOf(stm)->Text());
}

// A file may move to another folder of the same archive, which renames its record and keeps the
// data. Copies, folder moves and targets in another archive give E_NOTIMPL.
TEST(ArcZip, MoveToAnotherFolder_RenamesTheRecord)
{
    YxP<IYxStm> stm = NewVecStm(Sample());
    YxP<IYxArcZip> arc = OpenWriter(stm);
    YxP<IYxPropStg> sub = Folder(arc, "docs/sub");
    // The null new name keeps "top.bin", and sub as the seventh argument is the target, so the
    // record becomes docs/sub/top.bin.
    ASSERT_EQ(S_OK, arc->MoveCopy(L"top.bin", 1, nullptr, nullptr, YX_STGOPEN_CREATE, 0, sub, nullptr));
    EXPECT_TRUE(PatternStr(3, 1000) == ReadFile(arc, "docs/sub/top.bin"));
    HRESULT hr = S_OK;
    FileStream(arc, "top.bin", &hr);
    EXPECT_EQ(YX_E_NOT_FOUND, hr);
    std::vector<Listed> got = ContainerRead(Committed(arc, stm));
    ASSERT_TRUE(Find(got, "docs/sub/top.bin"));
    EXPECT_TRUE(PatternStr(3, 1000) == Find(got, "docs/sub/top.bin")->data);
    EXPECT_FALSE(Find(got, "top.bin"));

    // The sixth argument makes the difference here: 1 asks for a copy, 0 for a move.
    EXPECT_EQ(E_NOTIMPL, arc->MoveCopy(L"README.txt", 1, L"x", nullptr, 3, 1, nullptr, nullptr)) << "a copy";
    EXPECT_EQ(E_NOTIMPL, arc->MoveCopy(L"docs", 2, nullptr, nullptr, 3, 0, sub, nullptr)) << "a folder elsewhere";
    YxP<IYxArcZip> otherArchive = OpenWriter(NewVecStm());
    EXPECT_EQ(E_NOTIMPL, arc->MoveCopy(L"README.txt", 1, nullptr, nullptr, 3, 0, otherArchive, nullptr))
        << "a folder of another archive";
    YxP<IYxPropStg> docs = Folder(arc, "docs");
    // YX_STGOPEN_CREATE alone does not allow replacing, so the a.txt already in docs blocks the
    // move. The read after it shows that the source kept its name and content.
    EXPECT_EQ(YX_E_ALREADY_EXISTS,
              arc->MoveCopy(L"README.txt", 1, L"a.txt", nullptr, YX_STGOPEN_CREATE, 0, docs, nullptr));
    EXPECT_EQ("read me", ReadFile(arc, "README.txt"));
}

// The open mode decides about the target name: create alone refuses a taken name, existing alone
// refuses a free one, and the full mode mask replaces. The replacement reports YX_S_ALREADY_EXISTS
// instead of S_OK, so a caller comparing with S_OK would miss the success.
TEST(ArcZip, RenameOverAnExistingOne_NeedsExistingAndSaysSo)
{
    YxP<IYxStm> stm = NewVecStm(Sample());
    YxP<IYxArcZip> arc = OpenWriter(stm);
    EXPECT_EQ(YX_E_ALREADY_EXISTS,
              arc->MoveCopy(L"top.bin", 1, L"README.txt", nullptr, YX_STGOPEN_CREATE, 0, nullptr, nullptr));
    EXPECT_EQ(YX_E_NOT_FOUND,
              arc->MoveCopy(L"top.bin", 1, L"fresh", nullptr, YX_STGOPEN_EXISTING, 0, nullptr, nullptr));
    EXPECT_EQ(YX_S_ALREADY_EXISTS,
              arc->MoveCopy(L"top.bin", 1, L"README.txt", nullptr, YX_STGOPEN_MODE_MASK, 0, nullptr, nullptr));
    // Pattern 3 was the content of top.bin, so the moved record survived and the old README.txt
    // went. Four names are left of five.
    EXPECT_TRUE(PatternStr(3, 1000) == ReadFile(arc, "README.txt"));
    std::vector<Listed> got = ContainerRead(Committed(arc, stm));
    EXPECT_EQ("docs/ docs/a.txt docs/sub/b.txt README.txt", Names(got));
}

// Renames docs once through MoveCopy and once through the name property. Zip records hold full
// paths, so docs/, docs/a.txt and docs/sub/b.txt all have to change, including the one below a
// subfolder.
TEST(ArcZip, FolderRename_CarriesEveryRecordInside)
{
    for (bool byName : {false, true})
    {
        YxP<IYxStm> stm = NewVecStm(Sample());
        // The rename by property changes only the case, from docs to DOCS, and that needs an
        // archive attached with YX_STGOPEN_NOCASE.
        YxP<IYxArcZip> arc = OpenWriter(stm, YX_STGOPEN_READWRITE | YX_STGOPEN_NOCASE);
        const char* to = byName ? "DOCS" : "papers";
        if (byName)
        {
            YxP<IYxPrm> bag = Bag({});
            HRESULT hr = S_OK;
            YxStrW name(L"DOCS");
            bag->InsertAt(YX_PRM_POS_END, YxPrmNumName(5), &hr)->SetStrW(name);
            ASSERT_EQ(S_OK, Folder(arc, "docs")->Properties(DispOf(bag), YX_OBJOP_SET, 7, nullptr));
        }
        else
            ASSERT_EQ(S_OK, arc->MoveCopy(L"docs", 2, L"papers", nullptr, YX_STGOPEN_CREATE, 0, nullptr, nullptr));
        std::vector<Listed> got = ContainerRead(Committed(arc, stm));
        std::string t = to;
        EXPECT_EQ(t + "/ " + t + "/a.txt " + t + "/sub/b.txt README.txt top.bin", Names(got)) << to;
        // Opens a copy of the committed bytes with a new reader, so b.txt is found through the
        // stored names and not through the state of arc.
        YxP<IYxArcZip> again = OpenReader(NewVecStm(VecOf(stm)->Text()));
        EXPECT_TRUE(PatternStr(2, 30000) == ReadFile(again, t + "/sub/b.txt")) << to;
    }
}

// Makes the k-th change of the stream fail, for k = 1, 2 and so on, each time on a new copy of the
// archive. If a rename took 7 changes, k = 1 to 7 would fail and k = 8 would pass and end the
// loop. After each failure all names must be the old ones again.
TEST(ArcZip, FolderRenameFailingPartWay_RenamesTheDoneRecordsBack)
{
    std::string base = Sample();
    for (int k = 1;; ++k)
    {
        YxP<IYxStm> stm = NewVecStm(base);
        YxP<IYxArcZip> arc = OpenWriter(stm);
        TestVecStm* v = VecOf(stm);
        // The count restarts after the archive is open, so that k counts the changes of the rename
        // alone.
        v->changes = 0;
        v->failAt = k;
        // Zip headers store the name inline, so a name longer than "docs" cannot simply overwrite
        // the old one.
        HRESULT hr = arc->MoveCopy(L"docs", 2, L"a much longer folder name", nullptr, 2, 0, nullptr, nullptr);
        // The count reached k only if the rename got as far as the change that was set to fail.
        bool failed = v->changes >= k;
        // Must be cleared before Committed, or the commit could run into the fault meant for the
        // rename.
        v->failAt = 0;
        std::vector<Listed> got = ContainerRead(Committed(arc, stm));
        if (!failed)
        {
            EXPECT_EQ(S_OK, hr);
            break;
        }
        EXPECT_TRUE(FAILED(hr)) << k;
        EXPECT_EQ("docs/ docs/a.txt docs/sub/b.txt README.txt top.bin", Names(got)) << k;
        for (const Listed& l : got)
            EXPECT_EQ(yxzip::kOk, l.result) << k << " " << l.name;
        // The storage's own tree must match as well. It lists docs/sub/, which has no record and
        // so is missing from the container's names above.
        EXPECT_EQ("docs/ docs/sub/ docs/sub/b.txt docs/a.txt README.txt top.bin", List(arc)) << k;
        // Stops the test if the rename never gets through, where the loop would otherwise run
        // without end.
        ASSERT_LT(k, 200);
    }
}

// Each name is tried as a new file, a new folder and a rename target, since all three put a name
// into the archive. "../evil" is in the archive from the start and must survive a commit that adds
// another file.
TEST(ArcZip, UnsafeNames_AreRefusedOnWriteAndLeftInTheFile)
{
    YxP<IYxStm> stm = NewVecStm(BuildRaw({{"../evil", "x"}, {"good", "g"}}));
    YxP<IYxArcZip> arc = OpenWriter(stm);
    for (const wchar_t* bad : {L"", L"..", L".", L"a/b", L"c:x", L"x\\", L"..\\up"})
    {
        EXPECT_EQ(E_INVALIDARG, arc->OpenElement(bad, 1, nullptr, nullptr, YX_STGOPEN_CREATE)) << Narrow(bad);
        EXPECT_EQ(E_INVALIDARG, arc->OpenElement(bad, 2, nullptr, nullptr, YX_STGOPEN_CREATE)) << Narrow(bad);
        EXPECT_EQ(E_INVALIDARG, arc->MoveCopy(L"good", 1, bad, nullptr, 3, 0, nullptr, nullptr)) << Narrow(bad);
    }
    EXPECT_EQ(S_OK, arc->OpenElement(L"a\\b", 1, nullptr, nullptr, YX_STGOPEN_CREATE)) << "one component";
    ASSERT_EQ(S_OK, WriteText(arc, "new", "n"));
    std::vector<Listed> got = ContainerRead(Committed(arc, stm));
    EXPECT_EQ("../evil good new", Names(got)) << "the unsafe record stays, unseen";
}

// Follows one entry through its states. While it is written, its size is unknown and reading and
// rewinding are refused; after Commit(0) the same stream reads the finished entry from its first
// byte.
TEST(ArcZipStm, WritingHello_GivesADeflatedRecordOfLevel9)
{
    YxP<IYxStm> stm = NewVecStm();
    YxP<IYxArcZip> arc = OpenWriter(stm);
    ASSERT_EQ(S_OK, arc->SetCompression(5, -1));
    HRESULT hr = S_OK;
    YxP<IYxSeqStm> s = FileStream(arc, "hello.txt", &hr, YX_STGOPEN_MODE_MASK);
    ASSERT_TRUE(s);
    ULONG n = 0;
    ASSERT_EQ(S_OK, s->Write("hello", 5, &n));
    EXPECT_EQ(YX_STM_SIZE_UNKNOWN, s->GetSize());
    char buf[5];
    EXPECT_EQ(YX_E_UNSUPPORTED, s->Read(buf, 5, &n));
    EXPECT_EQ(E_NOTIMPL, s->Rewind());
    // A commit with a flag succeeds but leaves the entry open, so only Commit(0) makes the size
    // known.
    EXPECT_EQ(S_OK, s->Commit(YX_STM_COMMIT_FLUSH));
    EXPECT_EQ(YX_STM_SIZE_UNKNOWN, s->GetSize()) << "a commit with flags does not end the entry";
    ASSERT_EQ(S_OK, s->Commit(0));
    EXPECT_EQ(5u, s->GetSize());
    ASSERT_EQ(S_OK, s->Read(buf, 5, &n));
    EXPECT_EQ("hello", std::string(buf, n)) << "reads the new entry after the commit";
    ASSERT_EQ(S_OK, arc->Commit(0));
    yxzip::MemStream ms(Bytes(VecOf(stm)->Text()));
    yxzip::Archive a;
    ASSERT_EQ(yxzip::kOk, a.Open(&ms, yxzip::kModeRead));
    ASSERT_EQ(yxzip::kOk, a.GoToFirst());
    EXPECT_EQ(5u, a.Entry()->uncompressedSize);
    EXPECT_EQ(yxzip::kMethodDeflate, a.Entry()->compressionMethod);
    // Bits 1 and 2 of the zip flag word tell the deflate level. Bit 1 alone, 0x0002 under the mask
    // 0x0006, stands for maximum compression.
    EXPECT_EQ(0x0002, a.Entry()->flag & 0x0006) << "maximum compression";
}

// The write does not go on at byte 100, where the read stopped. It starts a new entry, so the
// 30000 old bytes give way to the 3 of "new".
TEST(ArcZipStm, WriteAfterPartialRead_ReplacesTheWholeEntry)
{
    YxP<IYxStm> stm = NewVecStm(Sample());
    YxP<IYxArcZip> arc = OpenWriter(stm);
    YxP<IYxSeqStm> s = FileStream(arc, "docs/sub/b.txt");
    char buf[100];
    ULONG n = 0;
    ASSERT_EQ(S_OK, s->Read(buf, 100, &n));
    ASSERT_EQ(S_OK, s->Write("new", 3, &n));
    ASSERT_EQ(S_OK, s->Commit(0));
    EXPECT_EQ("new", ReadFile(arc, "docs/sub/b.txt"));
    std::vector<Listed> got = ContainerRead(Committed(arc, stm));
    ASSERT_TRUE(Find(got, "docs/sub/b.txt"));
    EXPECT_EQ("new", Find(got, "docs/sub/b.txt")->data);
    EXPECT_EQ(5u, got.size()) << "the old record is gone";
}

// The stream is bound before the file is deleted. A later write must fail and must not create the
// record anew, and a read may either fail or deliver nothing.
TEST(ArcZipStm, StreamOfADeletedFile_DoesNotBringItBack)
{
    YxP<IYxStm> stm = NewVecStm(Sample());
    YxP<IYxArcZip> arc = OpenWriter(stm);
    YxP<IYxSeqStm> s = FileStream(arc, "top.bin");
    ASSERT_EQ(S_OK, arc->MoveCopy(L"top.bin", 1, nullptr, nullptr, 0, 0, nullptr, nullptr));
    ULONG n = 0;
    EXPECT_EQ(YX_E_INVALID_STATE, s->Write("x", 1, &n));
    char buf[10];
    EXPECT_TRUE(FAILED(s->Read(buf, 10, &n)) || n == 0) << "nor reads another entry's bytes";
    std::vector<Listed> got = ContainerRead(Committed(arc, stm));
    EXPECT_EQ("docs/ docs/a.txt docs/sub/b.txt README.txt", Names(got));
}

// Opening a stream for README.txt locks nothing; its first Write does. From then until
// s->Commit(0), every change tried here gives YX_E_ENTRY_WRITING, while a stream opened earlier
// can still read.
TEST(ArcZipStm, WhileOneEntryIsWritten_EveryOtherChangeWaits)
{
    YxP<IYxStm> stm = NewVecStm(Sample());
    YxP<IYxArcZip> arc = OpenWriter(stm);
    // Bound before the first write, as no further stream can be bound once s is writing.
    YxP<IYxSeqStm> early = FileStream(arc, "top.bin");
    YxP<IYxSeqStm> s = FileStream(arc, "README.txt");
    ULONG n = 0;
    ASSERT_EQ(S_OK, s->Write("x", 1, &n));
    HRESULT hr = S_OK;
    FileStream(arc, "docs/a.txt", &hr);
    EXPECT_EQ(YX_E_ENTRY_WRITING, hr) << "another stream cannot be bound";
    EXPECT_EQ(YX_E_ENTRY_WRITING, early->Write("y", 1, &n)) << "nor one bound before start writing";
    EXPECT_EQ(YX_E_ENTRY_WRITING,
              arc->MoveCopy(L"top.bin", 1, L"longer name of top.bin", nullptr, 2, 0, nullptr, nullptr));
    EXPECT_EQ(YX_E_ENTRY_WRITING, arc->MoveCopy(L"top.bin", 1, nullptr, nullptr, 0, 0, nullptr, nullptr));
    YxP<IYxPrm> bag = Bag({{1, YX_VALKIND_U64}});
    EXPECT_EQ(YX_E_ENTRY_WRITING, Folder(arc, "docs")->Properties(DispOf(bag), YX_OBJOP_SET, 7, nullptr));
    EXPECT_EQ(YX_E_ENTRY_WRITING,
              arc->OpenElement(L"top.bin", 1, nullptr, DispOf(bag), YX_STGOPEN_EXISTING | YX_STGOPEN_SETPROPS));
    EXPECT_EQ(YX_E_ENTRY_WRITING, arc->Commit(0));
    // The refused Attach must leave arc on its old stream, where the rest of the test still reads
    // its results.
    EXPECT_EQ(YX_E_ENTRY_WRITING, arc->Attach(NewVecStm(), YX_STGOPEN_READWRITE));
    EXPECT_TRUE(PatternStr(3, 1000) == ReadAll(early)) << "reading goes on";
    // Ends the entry and with it the lock, so the deletion refused above now succeeds.
    ASSERT_EQ(S_OK, s->Commit(0));
    EXPECT_EQ(S_OK, arc->MoveCopy(L"top.bin", 1, nullptr, nullptr, 0, 0, nullptr, nullptr));
    std::vector<Listed> got = ContainerRead(Committed(arc, stm));
    EXPECT_EQ("docs/ docs/a.txt docs/sub/b.txt README.txt", Names(got));
    EXPECT_EQ("x", Find(got, "README.txt")->data);
}

// Uses the same scheme as the folder rename: the k-th stream change fails until a replacement gets
// through whole. The file must hold either all of the old content or all of the new.
TEST(ArcZipStm, ReplacementFailingAtEachWriteOrResize_KeepsTheOldContent)
{
    std::string base = Sample();
    std::string fresh = PatternStr(9, 150000);
    for (int k = 1;; ++k)
    {
        YxP<IYxStm> stm = NewVecStm(base);
        YxP<IYxArcZip> arc = OpenWriter(stm);
        TestVecStm* v = VecOf(stm);
        HRESULT hr = S_OK;
        {
            // The inner block releases s while the fault is still set, so the unfinished entry is
            // dropped before the archive is read or committed.
            YxP<IYxSeqStm> s = FileStream(arc, "docs/a.txt");
            ASSERT_TRUE(s);
            v->changes = 0;
            v->failAt = k;
            // 150000 bytes go out in four writes, three of 40000 and one of 30000. The loop stops
            // at the first failure.
            for (size_t off = 0; SUCCEEDED(hr) && off < fresh.size(); off += 40000)
            {
                ULONG n = 0;
                hr = s->Write(fresh.data() + off, static_cast<ULONG>(std::min<size_t>(40000, fresh.size() - off)), &n);
            }
            // A failed commit is left to the release, which drops the new entry.
            if (SUCCEEDED(hr))
                hr = s->Commit(0);
        }
        bool failed = v->changes >= k;
        v->failAt = 0;
        // Holds in both directions: a failed stream change must reach the caller through Write or
        // Commit, and without one the replacement must succeed.
        EXPECT_EQ(failed, FAILED(hr)) << k;
        std::string want = failed ? PatternStr(1, 4000) : fresh;
        // Checked first through the open archive and then in the committed bytes, since the two
        // could differ.
        EXPECT_TRUE(want == ReadFile(arc, "docs/a.txt")) << k;
        std::vector<Listed> got = ContainerRead(Committed(arc, stm));
        ASSERT_TRUE(Find(got, "docs/a.txt")) << k;
        EXPECT_TRUE(want == Find(got, "docs/a.txt")->data) << k;
        EXPECT_TRUE(PatternStr(2, 30000) == Find(got, "docs/sub/b.txt")->data) << k;
        // Five records mean that neither a half-written entry nor a second docs/a.txt was left
        // behind.
        EXPECT_EQ(5u, got.size()) << k;
        if (!failed)
            break;
        ASSERT_LT(k, 200);
    }
}

}  // namespace
