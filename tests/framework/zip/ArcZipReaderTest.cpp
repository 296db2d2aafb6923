// The entry tree and the read-only zip storage: folders from names, names
// that never become nodes, letter case, OEM names, properties, the open
// rules, element streams, the enumerator, and the road of the dictionary
// (XOR filter in front of the archive).
#include "YxGenI/StmCryptXor.h"
#include "YxGenI/ValCopy.h"
#include "ZipStgTestUtil.h"

using namespace zipstg;

namespace {

// Builds archives in memory, attaches them to the read-only storage and checks what it shows and
// which result each call returns. Tree gives the whole listing as one string, or "(none)" when
// attaching fails, so that a folder layout can be checked in one line. Properties are asked for
// with a bag of numbered members: member 1 goes in holding a mask and comes back as attributes,
// and member 3 comes back as a time. A few tests open the read-write storage too, where the two
// must differ.
std::string Tree(const std::vector<RawEntry>& defs, uint32_t flags = 0)
{
    YxP<IYxStm> stm = NewVecStm(BuildRaw(defs));
    YxP<IYxArcZip> arc = OpenReader(stm, flags);
    return arc ? List(arc) : std::string("(none)");
}

TEST(ArcZipTree, FoldersFromNames_AndFolderRecordsGiveTheirTimes)
{
    EXPECT_EQ("a/ a/b/ a/b/c.txt", Tree({{"a/b/c.txt", "x"}}));
    // The folder has a record and is also implied by a/x, yet it may appear just once.
    EXPECT_EQ("a/ a/x", Tree({{"a/", "", yxzip::kFlagUtf8, 0, 0x10, 0, 1500000000}, {"a/x", "y"}}));
    // A folder entry named without its final "/" is still a folder, and
    // its last component is the folder the record belongs to.
    EXPECT_EQ("a/ a/b/", Tree({{"a/b", "", yxzip::kFlagUtf8, 3, 0040755u << 16, 0}}));

    YxP<IYxStm> stm =
        NewVecStm(BuildRaw({{"a/", "", yxzip::kFlagUtf8, 0, 0x10, 0, 1500000000}, {"a/x", "y"}, {"p/q/r", "z"}}));
    YxP<IYxArcZip> arc = OpenReader(stm);
    YxP<IYxPrm> bag = Bag({{1, YX_VALKIND_U64}, {2, 0}, {3, 0}, {4, 0}});
    // The value passed in selects the attributes wanted; the call overwrites it with those the
    // folder has.
    Member(bag, 1)->data.u64 = 0x3F;
    YxP<IYxPropStg> a = Folder(arc, "a");
    ASSERT_TRUE(a);
    ASSERT_EQ(S_OK, a->Properties(DispOf(bag), YX_OBJOP_GET, 7, nullptr));
    EXPECT_EQ(FileTimeOf(1500000000), Member(bag, 3)->data.u64);
    EXPECT_EQ(YX_VAL_F_PREC_S, Member(bag, 3)->flags & YX_VAL_F_PREC_S);
    EXPECT_EQ(0x10u, Member(bag, 1)->data.u64);

    // p/q has no record. Its time member is still set to the time kind but with value 0, so a
    // caller must not take the kind as proof that a time is known.
    YxP<IYxPrm> implied = Bag({{1, YX_VALKIND_U64}, {3, 0}});
    Member(implied, 1)->data.u64 = 0x3F;
    YxP<IYxPropStg> q = Folder(arc, "p/q");
    ASSERT_TRUE(q);
    ASSERT_EQ(S_OK, q->Properties(DispOf(implied), YX_OBJOP_GET, 7, nullptr));
    EXPECT_EQ(0x10u, Member(implied, 1)->data.u64) << "a folder only in names: directory only";
    EXPECT_EQ(YX_VALKIND_TIME, Member(implied, 3)->kind);
    EXPECT_EQ(0u, Member(implied, 3)->data.u64) << "and no times";
}

TEST(ArcZipTree, LetterCase_OneNodeOnlyWhenAttachedWithNoCase)
{
    std::vector<RawEntry> defs = {{"Readme", "1"}, {"README", "2"}};
    EXPECT_EQ("README Readme", Tree(defs));
    // Both records fall on one node, which keeps the spelling of the first and, as the read below
    // shows, the data of the second.
    EXPECT_EQ("Readme", Tree(defs, YX_STGOPEN_NOCASE));
    YxP<IYxStm> stm = NewVecStm(BuildRaw(defs));
    YxP<IYxArcZip> arc = OpenReader(stm, YX_STGOPEN_NOCASE);
    EXPECT_EQ("2", ReadFile(arc, "readme")) << "the later record updates the same node";
    EXPECT_EQ(0x0000007F00000020ull, arc->GetCaps());
    YxP<IYxArcZip> plain = OpenReader(NewVecStm(BuildRaw(defs)));
    // The two capability values differ in the bit 0x20 alone, which is set when the archive is
    // attached with no-case.
    EXPECT_EQ(0x0000007F00000000ull, plain->GetCaps());
}

TEST(ArcZipTree, NameWithoutUtf8Flag_IsDecodedFromTheOemCodePage)
{
    UINT oem = GetOEMCP();
    // The result depends on the machine's OEM code page, so there is an expected letter for 437
    // and 866, and on other systems the test is skipped.
    const wchar_t* expect = oem == 437 ? L"\u00FC" : oem == 866 ? L"\u0411" : nullptr;
    if (!expect)
        GTEST_SKIP() << "no expectation for OEM code page " << oem;
    // Byte 0x81: u-umlaut in code page 437, Cyrillic Be in 866; not UTF-8 at all.
    YxP<IYxStm> stm = NewVecStm(BuildRaw({{"\x81.txt", "oem", 0}}));
    YxP<IYxArcZip> arc = OpenReader(stm);
    YxP<IYxPropStgEnum> e = NewChild<IYxPropStgEnum>(arc, 0);
    ASSERT_EQ(S_OK, e->Next());
    EXPECT_EQ(std::wstring(expect) + L".txt", std::wstring(e->GetName(nullptr)));
}

// All names go into one archive, so a refused name must not keep the good ones from being shown.
// Backslashes are checked like slashes, which is why "a\..\b" is refused, but a harmless "a\b"
// must be listed just as written. Dots count only when they make up a whole "." or ".." component:
// "a..b", "..." and "x." stay.
TEST(ArcZipTree, UnsafeNames_GetNoNode_Table)
{
    struct Case
    {
        const char* name;
        bool shown;
    } cases[] = {
        {"", false},     {"/abs", false},     {"\\abs", false},  {"c:x", false},    {"dir/c:x", false},
        {"..", false},   {"../up", false},    {"a/../b", false}, {"a/./b", false},  {"./a", false},
        {"a//b", false}, {"a\\..\\b", false}, {"a\\", false},    {"a\\\\b", false}, {"..\\up", false},
        {"ok/", true},   {"a\\b", true},      {"a..b", true},    {"...", true},     {"x.", true},
    };
    std::vector<RawEntry> defs;
    for (const Case& c : cases)
        defs.push_back({c.name, "data"});
    std::string deep;
    // One folder more than the 256 that are still shown at the end of this test. None of its
    // leading folders may appear either.
    for (int i = 0; i < 257; ++i)
        deep += "d/";
    defs.push_back({deep + "f", "deep"});
    // The length is given because a plain literal would end at the NUL and store just "nul".
    defs.push_back({std::string("nul\0x", 5), "nul"});
    YxP<IYxStm> stm = NewVecStm(BuildRaw(defs));
    YxP<IYxArcZip> arc = OpenReader(stm);
    std::vector<std::string> all;
    ListInto(arc, "", &all);
    for (const Case& c : cases)
    {
        bool found = false;
        for (const std::string& s : all)
            found = found || s == c.name;
        EXPECT_EQ(c.shown, found) << "'" << c.name << "'";
    }
    for (const std::string& s : all)
    {
        EXPECT_EQ(std::string::npos, s.find("..\\")) << s;
        EXPECT_NE("d/", s) << "nothing of the name 257 folders deep";
        EXPECT_NE("nul", s.substr(0, 3)) << "a name with a NUL inside";
    }
    HRESULT hr = S_OK;
    // Asking for the name directly must fail as well; being absent from the listing is not enough.
    YxP<IYxSeqStm> up = FileStream(arc, "..", &hr);
    EXPECT_EQ(YX_E_NOT_FOUND, hr);
    // 256 folders deep is still shown.
    std::string ok;
    for (int i = 0; i < 256; ++i)
        ok += "d/";
    YxP<IYxArcZip> arc2 = OpenReader(NewVecStm(BuildRaw({{ok + "f", "deep"}})));
    EXPECT_EQ("deep", ReadFile(arc2, ok + "f"));
}

TEST(ArcZipTree, Properties_ReportTheAttributesTheEntryHas)
{
    // The fourth field is the system recorded as the entry's maker: 0 for DOS, 3 for Unix, 2 for
    // VMS. It decides how the attributes are read, so the same 0x21 gives a result for dos.txt and
    // an error for vms.txt.
    YxP<IYxStm> stm = NewVecStm(BuildRaw({{"dos.txt", "d", yxzip::kFlagUtf8, 0, 0x21},
                                          {"unix.txt", "u", yxzip::kFlagUtf8, 3, 0100444u << 16},
                                          {"vms.txt", "v", yxzip::kFlagUtf8, 2, 0x21}}));
    YxP<IYxArcZip> arc = OpenReader(stm);
    struct Case
    {
        const char* name;
        uint32_t kind;      // of the member asked
        uint32_t wantKind;  // afterwards
        uint64_t bits;      // attributes reported, or the error held
    } cases[] = {
        {"dos.txt", YX_VALKIND_U64, YX_VALKIND_U64, 0x19},
        {"unix.txt", YX_VALKIND_U64, YX_VALKIND_U64, 0x11},
        {"vms.txt", YX_VALKIND_U64, YX_VALKIND_ERROR, static_cast<uint32_t>(YX_E_UNSUPPORTED)},
        {"dos.txt", YX_VALKIND_STRW, YX_VALKIND_ERROR, static_cast<uint32_t>(E_INVALIDARG)},
    };
    for (const Case& c : cases)
    {
        // The last case asks for attributes as a string, a kind that member cannot have.
        YxP<IYxPrm> bag = Bag({{1, c.kind}, {3, 0}});
        if (c.kind == YX_VALKIND_U64)
            Member(bag, 1)->data.u64 = 0x3F;
        YxP<IYxPropStgProp> prop = NewChild<IYxPropStgProp>(arc, YX_STGELEM_LEAF);
        std::wstring w = Wide(c.name);
        // S_OK even where a member cannot be filled: the error is put in that member and the rest
        // of the bag is still served.
        ASSERT_EQ(S_OK, arc->OpenElement(w.c_str(), 1, prop, DispOf(bag), YX_STGOPEN_GETPROPS)) << c.name;
        YX_VAL* v = Member(bag, 1);
        EXPECT_EQ(c.wantKind, v->kind) << c.name;
        if (c.wantKind == YX_VALKIND_U64)
            EXPECT_EQ(c.bits, v->data.u64) << c.name;
        else
            EXPECT_EQ(static_cast<HRESULT>(c.bits), v->data.hr) << c.name;
        EXPECT_EQ(FileTimeOf(1600000000), Member(bag, 3)->data.u64) << "the other members are still filled";
    }
}

TEST(ArcZipTree, OpenElement_ResultsByFlags)
{
    YxP<IYxStm> stm = NewVecStm(BuildRaw({{"dir/", ""}, {"dir/f", "x"}, {"top", "t"}}));
    YxP<IYxArcZip> arc = OpenReader(stm);
    EXPECT_EQ(YX_E_NOT_FOUND, arc->OpenElement(L"missing", 1, nullptr, nullptr, YX_STGOPEN_EXISTING));
    // Asking to create is refused as such, even though the name is missing too; a reader must not
    // answer "not found" here.
    EXPECT_EQ(E_ACCESSDENIED, arc->OpenElement(L"missing", 1, nullptr, nullptr, YX_STGOPEN_CREATE));
    EXPECT_EQ(E_ACCESSDENIED, arc->OpenElement(L"top", 1, nullptr, nullptr, YX_STGOPEN_READWRITE));
    EXPECT_EQ(E_INVALIDARG, arc->OpenElement(nullptr, 1, nullptr, nullptr, 1));
    // The kind belongs to the lookup, so the existing folder is not found when asked for as a
    // file.
    EXPECT_EQ(YX_E_NOT_FOUND, arc->OpenElement(L"dir", 1, nullptr, nullptr, 1)) << "a folder is no file";
    EXPECT_EQ(S_OK, arc->OpenElement(L"dir", 2, nullptr, nullptr, 1));

    YxP<IYxArcZip> rw = OpenWriter(NewVecStm(BuildRaw({{"dir/", ""}})));
    // Without an object the caller learns from a success code that the folder was there already.
    // With the create flag alone the same situation is an error.
    EXPECT_EQ(YX_S_ALREADY_EXISTS, rw->OpenElement(L"dir", 2, nullptr, nullptr, 3));
    EXPECT_EQ(YX_E_ALREADY_EXISTS, rw->OpenElement(L"dir", 2, nullptr, nullptr, YX_STGOPEN_CREATE));
    YxP<IYxPropStg> sub = NewChild<IYxPropStg>(rw, YX_STGELEM_STG);
    EXPECT_EQ(S_OK, rw->OpenElement(L"dir", 2, sub, nullptr, 3)) << "with an object: S_OK";
    // An object of another class is refused.
    YxP<IYxPrm> other;
    ASSERT_EQ(S_OK, YxPrmCreate(other.GetAddressOf()));
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, arc->OpenElement(L"dir", 2, other, nullptr, 1));
    YxP<IYxPropStg> readerSub = NewChild<IYxPropStg>(arc, YX_STGELEM_STG);
    // Both objects are folder objects, but each storage accepts just those made for its own class.
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, rw->OpenElement(L"dir", 2, readerSub, nullptr, 1))
        << "a read-only storage's folder object is not the read-write one's";
}

TEST(ArcZipReader, ElementStream_GivesTheEntryAndIsHandedOutOnce)
{
    std::string big = PatternStr(4, 100000);
    YxP<IYxStm> stm = NewVecStm(BuildArchive({{"f.txt", yxzip::kMethodDeflate, Bytes(big), 1600000000}}));
    YxP<IYxArcZip> arc = OpenReader(stm);
    YxP<IYxPropStgProp> prop = NewChild<IYxPropStgProp>(arc, YX_STGELEM_LEAF);
    ASSERT_EQ(S_OK, arc->OpenElement(L"f.txt", 1, prop, nullptr, 0));
    YX_VAL v1, v2;
    ASSERT_EQ(S_OK, prop->Value(&v1, YX_OBJOP_GET, 7, nullptr));
    ASSERT_EQ(S_OK, prop->Value(&v2, YX_OBJOP_GET, 7, nullptr));
    ASSERT_EQ(YX_VALKIND_STM, v1.kind);
    // The property keeps one stream, so two callers share its read position.
    EXPECT_EQ(v1.data.p, v2.data.p) << "the same stream both times";
    YxP<IYxSeqStm> s;
    ASSERT_EQ(S_OK, s.Query(static_cast<IUnknown*>(v1.data.p)));
    EXPECT_EQ(100000u, s->GetSize());
    // S_FALSE tells that there was nothing to rewind.
    EXPECT_EQ(S_FALSE, s->Rewind()) << "not read yet";
    std::string buf(100000, '\0');
    ULONG n = 0;
    ASSERT_EQ(S_OK, s->Read(&buf[0], 30000, &n));
    // Deflated data cannot be entered in the middle, so rewinding after 30000 bytes must start
    // unpacking afresh; a leftover state would spoil the full read below.
    ASSERT_EQ(S_OK, s->Rewind());
    ASSERT_EQ(S_OK, s->Read(&buf[0], 100000, &n)) << "one read of the whole size";
    EXPECT_EQ(100000u, n);
    EXPECT_TRUE(big == buf);
    // The end of the entry is reported as success with 0 bytes, not as an error, so readers have
    // to look at the count.
    EXPECT_EQ(S_OK, s->Read(&buf[0], 10, &n));
    EXPECT_EQ(0u, n);
    EXPECT_EQ(E_ACCESSDENIED, s->Write("x", 1, &n));
    EXPECT_EQ(E_ACCESSDENIED, s->SetSize(0));
    EXPECT_EQ(S_FALSE, s->Commit(0));
    YX_VAL v3;
    EXPECT_EQ(E_ACCESSDENIED, prop->Value(&v3, YX_OBJOP_SET, 7, nullptr));
    // The kind passed in is a request, and a conversion of the content to text is not offered.
    YX_VAL text(YX_VALKIND_STRW);
    EXPECT_EQ(E_NOTIMPL, prop->Value(&text, YX_OBJOP_GET, 7, nullptr));
}

TEST(ArcZipReader, Changes_AreRefused)
{
    YxP<IYxStm> stm = NewVecStm(BuildRaw({{"dir/", ""}, {"dir/f", "x"}}));
    YxP<IYxArcZip> arc = OpenReader(stm);
    EXPECT_EQ(E_ACCESSDENIED, arc->MoveCopy(L"dir", 2, nullptr, nullptr, 0, 0, nullptr, nullptr));
    EXPECT_EQ(E_ACCESSDENIED, arc->MoveCopy(L"dir", 2, L"new", nullptr, 3, 0, nullptr, nullptr));
    YxP<IYxPrm> elsewhere;
    ASSERT_EQ(S_OK, YxPrmCreate(elsewhere.GetAddressOf()));
    // Passing a foreign object changes the answer from "denied" to "not implemented", which the
    // manager takes as its cue to copy by itself. The reader could serve as the source of such a
    // copy.
    EXPECT_EQ(E_NOTIMPL, arc->MoveCopy(L"dir", 2, nullptr, nullptr, 3, 1, elsewhere, nullptr))
        << "a copy to another storage is left to the storage manager";
    YxP<IYxPropStg> dir = Folder(arc, "dir");
    YxP<IYxPrm> bag = Bag({{1, YX_VALKIND_U64}});
    EXPECT_EQ(E_NOTIMPL, dir->Properties(DispOf(bag), YX_OBJOP_SET, 7, nullptr));
    // The same bag is refused with another code here: setting on an open folder is not
    // implemented, while opening with the set flag is a denied write.
    EXPECT_EQ(E_ACCESSDENIED,
              dir->OpenElement(L"f", 1, nullptr, DispOf(bag), YX_STGOPEN_EXISTING | YX_STGOPEN_SETPROPS));
    EXPECT_EQ(S_FALSE, arc->Commit(0));
    HRESULT hr = S_OK;
    // Write access is refused when attaching, before any element is touched.
    YxP<IYxArcZip> rw = OpenReader(stm, YX_STGOPEN_READWRITE, &hr);
    EXPECT_EQ(E_ACCESSDENIED, hr);
}

TEST(ArcZipReader, EncryptedEntry_ValueIsRefused)
{
    std::string bytes = BuildRaw({{"secret", "s"}});
    yxzip::MemStream ms(Bytes(bytes));
    yxzip::Archive a;
    ASSERT_EQ(yxzip::kOk, a.Open(&ms, yxzip::kModeRead));
    // In a central directory record the flags follow the signature and two version fields, 4 + 2 +
    // 2 = 8 bytes in, and bit 0 marks encryption. The single entry's record is the first, so the
    // directory offset leads straight to it. The local header stays unchanged, so the mark must be
    // taken from the directory.
    bytes[static_cast<size_t>(a.CentralDirOffset()) + 8] |= 1;
    YxP<IYxArcZip> arc = OpenReader(NewVecStm(bytes));
    YxP<IYxPropStgProp> prop = NewChild<IYxPropStgProp>(arc, YX_STGELEM_LEAF);
    // Opening succeeds and the attributes can be read; just the content is refused.
    ASSERT_EQ(S_OK, arc->OpenElement(L"secret", 1, prop, nullptr, 1));
    YX_VAL v;
    EXPECT_EQ(E_ACCESSDENIED, prop->Value(&v, YX_OBJOP_GET, 7, nullptr));
    YxP<IYxPrm> bag = Bag({{1, YX_VALKIND_U64}});
    Member(bag, 1)->data.u64 = YX_STGATTR_ENCRYPTED;
    ASSERT_EQ(S_OK, prop->Properties(DispOf(bag), YX_OBJOP_GET, 7, nullptr));
    EXPECT_EQ(YX_STGATTR_ENCRYPTED, Member(bag, 1)->data.u64);
}

TEST(ArcZipReader, Enumerator_FoldersFirstThenFiles)
{
    YxP<IYxStm> stm = NewVecStm(BuildRaw({{"b.txt", "1"}, {"z/", ""}, {"a.txt", "2"}, {"y/x", "3"}}));
    YxP<IYxArcZip> arc = OpenReader(stm);
    YxP<IYxPropStgEnum> e = NewChild<IYxPropStgEnum>(arc, 0);
    std::string seen;
    while (e->Next() == S_OK)
        seen += Narrow(e->GetName(nullptr)) + (e->GetKind(nullptr) == 2 ? "/ " : " ");
    // Folders and files are each sorted by name, whatever their order in the archive. y exists
    // only through y/x, yet it comes before the recorded z.
    EXPECT_EQ("y/ z/ a.txt b.txt ", seen);
    EXPECT_EQ(YX_S_ENUM_END, e->Next());
    EXPECT_EQ(YX_S_ENUM_END, e->Next());
    // Past the end there is no current element, so there is no name and nothing to open until
    // Reset.
    EXPECT_EQ(nullptr, e->GetName(nullptr));
    EXPECT_EQ(E_FAIL, e->OpenCurrent(nullptr, nullptr, 0));
    ASSERT_EQ(S_OK, e->Reset());
    ASSERT_EQ(S_OK, e->Next());
    EXPECT_EQ("y", Narrow(e->GetName(nullptr)));

    YxP<IYxPrm> other;
    ASSERT_EQ(S_OK, YxPrmCreate(other.GetAddressOf()));
    // A failed Attach also drops the storage held before, so the enumerator is unusable afterwards
    // instead of going on in the old folder.
    EXPECT_EQ(E_INVALIDARG, e->Attach(other));
    HRESULT hr = S_OK;
    EXPECT_EQ(YX_E_INVALID_STATE, e->Next());
    EXPECT_EQ(nullptr, e->GetName(&hr));
    EXPECT_EQ(YX_E_INVALID_STATE, hr);
}

TEST(ArcZipReader, ParentsAndIdentity)
{
    YxP<IYxStm> stm = NewVecStm(BuildRaw({{"a/b/c", "x"}}));
    YxP<IYxArcZip> arc = OpenReader(stm);
    YxP<IYxPropStg> b = Folder(arc, "a/b");
    ASSERT_TRUE(b);
    YxP<IYxPropStg> up = NewChild<IYxPropStg>(arc, YX_STGELEM_STG);
    // OpenParent turns the object passed in into the parent folder, so the caller has to make one
    // of the right class first.
    ASSERT_EQ(S_OK, b->OpenParent(up));
    YxP<IYxPropStg> a = Folder(arc, "a");
    // up and a are two objects reached by different ways; IsSame compares the folder they stand
    // for, not the pointers.
    EXPECT_TRUE(up->IsSame(a));
    EXPECT_FALSE(up->IsSame(b));
    EXPECT_EQ(S_FALSE, arc->OpenParent(up)) << "at the root";
    EXPECT_EQ(E_INVALIDARG, b->OpenParent(nullptr));
    EXPECT_EQ(YX_E_UNSUPPORTED, arc->Value(nullptr, 0, 7, nullptr));
}

TEST(ArcZipReader, ThroughTheXorFilter_AsTheDictionaryIsRead)
{
    static const uint8_t kKey[8] = {0x29, 0x7F, 0xCB, 0xD3, 0xE4, 0xFE, 0xEC, 0x71};
    std::string plain = BuildArchive({{"en-ru.w.i", yxzip::kMethodDeflate, Pattern(11, 250000), 1600000000},
                                      {"ru-en.m.u", yxzip::kMethodDeflate, Pattern(12, 100000), 1600000000}});
    std::string scrambled = plain;
    // The key repeats by file position: byte 10 is changed with kKey[2]. A zip is read from its
    // directory at the end, so the filter must pick the key byte by offset and not by the order of
    // reads.
    for (size_t i = 0; i < scrambled.size(); ++i)
        scrambled[i] = static_cast<char>(scrambled[i] ^ kKey[i % 8]);
    YxP<IYxStm> file = NewVecStm(scrambled);
    // The first field holds the size of the structure itself, the last the key's length in bytes.
    YX_STMCRYPTXOR_KEY key = {sizeof(YX_STMCRYPTXOR_KEY), kKey, 8};
    YxP<IYxStmCryptXor> filter;
    ASSERT_EQ(S_OK, YxStmCryptXorCreate(file, &key, filter.GetAddressOf()));
    YxP<IYxStm> seekable;
    ASSERT_EQ(S_OK, seekable.Query(filter));
    YxP<IYxArcZip> arc = OpenReader(seekable);
    EXPECT_EQ("en-ru.w.i ru-en.m.u", List(arc));
    YxP<IYxSeqStm> a = FileStream(arc, "en-ru.w.i");
    // Both streams are open before either is read, over one shared source. Each must keep its own
    // place in the file, or reading the first to its end would throw the second off.
    YxP<IYxSeqStm> b = FileStream(arc, "ru-en.m.u");
    ASSERT_TRUE(a && b);
    std::string ga(static_cast<size_t>(a->GetSize()), '\0'), gb(static_cast<size_t>(b->GetSize()), '\0');
    ULONG n = 0;
    ASSERT_EQ(S_OK, a->Read(&ga[0], static_cast<ULONG>(ga.size()), &n));
    EXPECT_EQ(ga.size(), n);
    ASSERT_EQ(S_OK, b->Read(&gb[0], static_cast<ULONG>(gb.size()), &n));
    EXPECT_EQ(gb.size(), n);
    EXPECT_TRUE(PatternStr(11, 250000) == ga);
    EXPECT_TRUE(PatternStr(12, 100000) == gb);
}

}  // namespace
