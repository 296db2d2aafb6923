// The module-resource storage over the test program's own resources
// (support/TestRes.rc): paths, the tree's levels and names, group
// directories, the leaf streams, the languages, and the group reader fed
// with damaged groups.
#include "TestText.h"

#include "YxGenI/Prm.h"
#include "YxGenI/PropStgMgr.h"
#include "YxGenI/ResModule.h"
#include "YxGenI/StmMem.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// A language id keeps the primary language in its low 10 bits and the sublanguage in the 6 above:
// 0x409 is language 9 with sublanguage 1 (0x400 + 9), 0x419 is language 0x19 with the same
// sublanguage.
const WORD kEnglish = 0x409;
const WORD kRussian = 0x419;
const WORD kGerman = 0x407;  // no resource has it
const HRESULT kLangNotFound = HRESULT_FROM_WIN32(ERROR_RESOURCE_LANG_NOT_FOUND);

// A null name gives the handle of the running executable. The call adds no reference, so nobody
// has to free it.
HMODULE Self() { return ::GetModuleHandleW(nullptr); }

IYxPropStgMgr* Mgr() { return YxGetPropStgMgr(); }

// A storage over the test program; language 0 keeps the one the flags chose.
YxP<IYxPropStg> NewRes(uint32_t flags, uint32_t language = 0)
{
    YxP<IYxPropStg> stg;
    // EXPECT rather than ASSERT: the fatal form returns without a value and compiles only in void
    // functions. Callers see a failed creation as an empty pointer.
    EXPECT_EQ(S_OK, YxResModuleCreate(Self(), flags, stg.GetAddressOf()));
    if (stg && language)
    {
        YxP<IYxStgLanguage> lang;
        EXPECT_EQ(S_OK, lang.Query(stg));
        EXPECT_EQ(S_OK, lang->SetLanguage(static_cast<uint16_t>(language)));
    }
    return stg;
}

// The bytes the platform itself finds; "" when it finds none.
std::string PlatformBytes(const wchar_t* type, const wchar_t* name, WORD language = 0xFFFF)
{
    // 0xFFFF leaves the choice of language to the platform's own search; any other value asks for
    // exactly that one. The two calls take name and type in opposite order.
    HRSRC res =
        language == 0xFFFF ? ::FindResourceW(Self(), name, type) : ::FindResourceExW(Self(), type, name, language);
    if (!res)
        return "";
    // A locked resource is a pointer into the mapped module, so nothing is freed here. The copy
    // uses the explicit size, which keeps zero bytes inside an image.
    const char* p = static_cast<const char*>(::LockResource(::LoadResource(Self(), res)));
    return std::string(p, ::SizeofResource(Self(), res));
}

// Gets a leaf's stream by reading the leaf's value: the value must be of the stream kind, and its
// object is then asked for the memory stream. A leaf without the property interface, or one whose
// value can't be read, gives an empty pointer; hr, if passed, tells which.
YxP<IYxStmMem> StreamOf(IUnknown* leaf, HRESULT* hr = nullptr)
{
    YxP<IYxPropStgProp> prop;
    prop.Query(leaf);
    YX_VAL v;
    HRESULT r = prop ? prop->Value(&v, YX_OBJOP_GET, YX_VALLEVEL_ALL, nullptr) : E_NOINTERFACE;
    if (hr)
        *hr = r;
    YxP<IYxStmMem> stm;
    if (SUCCEEDED(r))
    {
        EXPECT_EQ(uint32_t(YX_VALKIND_STM), v.kind);
        stm.Query(static_cast<IUnknown*>(v.data.p));
    }
    return stm;
}

// Reads from the start wherever the stream stands, so the same stream can be read again and again.
// The result is cut to the bytes really delivered, so a short read shows up as a shorter string in
// the comparison.
std::string ReadAll(IYxStm* stm)
{
    std::string s(static_cast<size_t>(stm->GetSize()), '\0');
    ULONG got = 0;
    stm->Rewind();
    // An empty stream is not read at all; got stays 0 and the result is "".
    if (!s.empty() && FAILED(stm->Read(&s[0], static_cast<ULONG>(s.size()), &got)))
        return "<read failed>";
    s.resize(got);
    return s;
}

// The result of one open. The leaf is kept beside the bytes so that a test can ask it for its
// stream again or bind it to another resource; bytes stays empty unless hr is S_OK.
struct Opened
{
    HRESULT hr;
    YxP<IUnknown> leaf;
    std::string bytes;
};

// Opens a leaf by path through the storage manager, as an accessor does.
Opened OpenLeaf(IYxPropStg* stg, const wchar_t* path, uint32_t flags = YX_STGOPEN_EXISTING | YX_STGOPEN_READ)
{
    Opened o;
    // Opening takes two steps: the storage makes an empty leaf object, then the manager finds the
    // path and fills that object.
    EXPECT_EQ(S_OK, YxStgCreateChildObj(stg, YX_STGELEM_LEAF, o.leaf.GetAddressOf()));
    o.hr = Mgr()->OpenByPath(stg, path, o.leaf, nullptr, YX_STGELEM_LEAF, flags, nullptr);
    if (o.hr == S_OK)
    {
        YxP<IYxStmMem> stm = StreamOf(o.leaf);
        // The marker keeps a leaf without a stream apart from a resource of zero bytes, which
        // would read as "".
        o.bytes = stm ? ReadAll(stm) : "<no stream>";
    }
    return o;
}

// Opens a sub-storage the same way as a leaf: an empty storage object first, then the path. When a
// failure is expected the result is empty, so the unfilled object never reaches the caller.
YxP<IYxPropStg> OpenStg(IYxPropStg* stg, const wchar_t* path, HRESULT expect = S_OK)
{
    YxP<IUnknown> obj;
    EXPECT_EQ(S_OK, YxStgCreateChildObj(stg, YX_STGELEM_STG, obj.GetAddressOf()));
    EXPECT_EQ(expect, Mgr()->OpenByPath(stg, path, obj, nullptr, YX_STGELEM_STG, YX_STGOPEN_EXISTING, nullptr));
    YxP<IYxPropStg> sub;
    if (expect == S_OK)
        sub.Query(obj);
    return sub;
}

// "name:kind name:kind ..." in the enumerator's order.
std::string List(IYxPropStg* stg)
{
    YxP<IUnknown> e;
    // Kind 0 asks for the storage's enumerator instead of a child element. This step can fail by
    // itself, for example on a type the module doesn't have; the code then becomes the whole
    // result in angle brackets.
    HRESULT hr = YxStgCreateChildObj(stg, 0, e.GetAddressOf());
    if (FAILED(hr))
        return "<" + Hex(hr) + ">";
    YxP<IYxPropStgEnum> en;
    en.Query(e);
    std::string s;
    // The number after the colon is the element's kind: 1 for a leaf, 2 for a storage. "LOC:2
    // #101:1" would be a storage and a leaf.
    while ((hr = en->Next()) == S_OK)
        s += (s.empty() ? "" : " ") + Narrow(en->GetName(nullptr)) + ":" + std::to_string(en->GetKind(nullptr));
    // A walk that stops for any reason but its proper end leaves its code in the text, so a list
    // cut short can't match an expected one.
    if (hr != YX_S_ENUM_END)
        s += " <" + Hex(hr) + ">";
    return s;
}

// Puts the number together byte by byte, low byte first, so p needs no alignment. The top byte is
// widened to unsigned before the shift, since a BYTE is promoted to a signed int and 24 places
// would reach its sign bit.
uint32_t U32(const BYTE* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
WORD U16(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }

// Every entry of a file directory reaches its image's bytes in the module:
// the head copied, the first 12 bytes of each group entry copied.
void ExpectDirReachesImages(const BYTE* dir, UINT dirSize, const std::string& group, WORD imageType)
{
    // The 6-byte head must be there before the count at offset 4 is read. A failed ASSERT leaves
    // only this function, not the test that called it.
    ASSERT_GE(group.size(), 6u);
    const BYTE* g = reinterpret_cast<const BYTE*>(group.data());
    UINT count = U16(g + 4);
    // A group entry has 14 bytes and a file entry 16, because the 2-byte image id at the end gives
    // way to a 4-byte offset. Two images: 6 + 28 = 34 bytes of group become 6 + 32 = 38 of
    // directory.
    ASSERT_EQ(6 + 16 * count, dirSize);
    EXPECT_EQ(0, memcmp(dir, g, 6));
    for (UINT i = 0; i < count; ++i)
    {
        SCOPED_TRACE(i);
        const BYTE* fileEntry = dir + 6 + 16 * i;
        const BYTE* resEntry = g + 6 + 14 * i;
        EXPECT_EQ(0, memcmp(fileEntry, resEntry, 12));
        std::string image = PlatformBytes(MAKEINTRESOURCEW(imageType), MAKEINTRESOURCEW(U16(resEntry + 12)));
        ASSERT_FALSE(image.empty());
        // The offset counts from the directory's own address and leads out of its buffer to the
        // image in the module. It holds only while the directory stays where it was built: a copy
        // at another address would point elsewhere.
        const BYTE* at = dir + U32(fileEntry + 12);
        EXPECT_EQ(U32(fileEntry + 8), image.size());
        EXPECT_EQ(image, std::string(reinterpret_cast<const char*>(at), image.size()));
    }
}

// --- paths ------------------------------------------------------------------------------

struct PathCase
{
    const char* label;
    uint32_t flags;
    // Decides the depth of the tree: with a fixed language a name is the leaf, with every language
    // a name is a storage and its languages are the leaves.
    uint32_t language;
    const wchar_t* path;
    HRESULT hr;
    std::string bytes;
};

// Runs each path against a fresh storage, so no case depends on the one before. Two kinds of
// failure are kept apart: a resource that exists but not in the wanted language reports the
// platform's own code, while a path that can't be parsed, found or taken as a leaf reports
// YX_E_NOT_FOUND.
TEST(ResModule, OpenByPath_ReadsTypesNamesAndLanguagesAsTheGrammarSays)
{
    // Types 3 and 14 are the platform's icon image and icon group. The expected bytes come
    // straight from the platform, not through the storage under test.
    const std::string icon1 = PlatformBytes(MAKEINTRESOURCEW(3), MAKEINTRESOURCEW(1));
    const std::string group = PlatformBytes(MAKEINTRESOURCEW(14), L"MAIN.ICO");
    // Makes sure the image was found; were it missing, the expected bytes would be "", the same as
    // a failed open gives.
    ASSERT_EQ(8u, icon1.size());
    const PathCase cases[] = {
        {"standard type and string name", 0, kEnglish, L"#Data\\ROOT.XML", S_OK, "<root/>"},
        {"names without regard to case", 0, kEnglish, L"#data\\Root.xml", S_OK, "<root/>"},
        {"the type's id", 0, kEnglish, L"#10\\ROOT.XML", S_OK, "<root/>"},
        {"an integer name", 0, kEnglish, L"#Data\\#101", S_OK, "one-oh-one"},
        {"a string type", 0, kRussian, L"LOC\\ROOT.LOC", S_OK, "ru"},
        {"the fixed language picks", 0, kEnglish, L"LOC\\ROOT.LOC", S_OK, "en"},
        {"every language a level", 0, YX_RESMODULE_ALL_LANGUAGES, L"LOC\\ROOT.LOC\\0419", S_OK, "ru"},
        {"a language read as %X", 0, YX_RESMODULE_ALL_LANGUAGES, L"LOC\\ROOT.LOC\\409", S_OK, "en"},
        {"the platform's choice", 0, 0xFFFF, L"#Data\\NEUTRAL.TXT", S_OK, "neutral"},
        {"an icon image without group mode", 0, kEnglish, L"#Icon\\#1", S_OK, icon1},
        {"a group read raw without group mode", 0, kEnglish, L"#IconGroup\\MAIN.ICO", S_OK, group},
        {"a missing language stays the platform's", 0, kGerman, L"LOC\\ROOT.LOC", kLangNotFound, ""},
        {"a missing language level", 0, YX_RESMODULE_ALL_LANGUAGES, L"LOC\\ROOT.LOC\\0407", kLangNotFound, ""},
        {"a missing name", 0, kEnglish, L"#Data\\NONE", YX_E_NOT_FOUND, ""},
        {"a missing type", 0, kEnglish, L"NOTYPE\\ROOT.XML", YX_E_NOT_FOUND, ""},
        {"a missing integer type", 0, kEnglish, L"#999\\ROOT.XML", YX_E_NOT_FOUND, ""},
        {"no standard type of that name", 0, kEnglish, L"#Datum\\ROOT.XML", YX_E_NOT_FOUND, ""},
        {"a # name with a letter", 0, kEnglish, L"#Data\\#x", YX_E_NOT_FOUND, ""},
        {"no standard names at the name level", 0, kEnglish, L"#Data\\#Data", YX_E_NOT_FOUND, ""},
        {"id 0 is no name", 0, kEnglish, L"#Data\\#0", YX_E_NOT_FOUND, ""},
        {"no language there", 0, YX_RESMODULE_ALL_LANGUAGES, L"LOC\\ROOT.LOC\\zz", YX_E_NOT_FOUND, ""},
        {"a type is no leaf", 0, kEnglish, L"#Data", YX_E_NOT_FOUND, ""},
        {"a name is no leaf with every language", 0, YX_RESMODULE_ALL_LANGUAGES, L"#Data\\ROOT.XML", YX_E_NOT_FOUND,
         ""},
        {"nothing below a fixed language's leaf", 0, kEnglish, L"#Data\\ROOT.XML\\0409", YX_E_NOT_FOUND, ""},
    };
    for (const PathCase& c : cases)
    {
        SCOPED_TRACE(c.label);
        YxP<IYxPropStg> res = NewRes(c.flags, c.language);
        Opened o = OpenLeaf(res, c.path);
        // Both codes are turned into hex text so that a mismatch prints readable values.
        EXPECT_EQ(Hex(c.hr), Hex(o.hr));
        EXPECT_EQ(c.bytes, o.bytes);
    }
}

TEST(ResModule, OpenByPath_GoesUpFromATypeToTheLocalisationFile)
{
    // The GUI engine opens "..\Loc\Root.loc" relative to its layouts' storage.
    YxP<IYxPropStg> res = NewRes(YX_RESMODULE_GROUPS, kEnglish);
    // The storage stands on the type level, one step below the root, so a single ".." reaches the
    // root and the path can go down again into another type.
    YxP<IYxPropStg> data = OpenStg(res, L"#Data");
    ASSERT_TRUE(data);
    EXPECT_EQ("en", OpenLeaf(data, L"..\\Loc\\Root.loc").bytes);
    EXPECT_EQ("<root/>", OpenLeaf(data, L"ROOT.XML").bytes);
    // Up from the root there is nothing.
    EXPECT_EQ(YX_E_NOT_FOUND, OpenLeaf(res, L"..\\LOC\\ROOT.LOC").hr);
    // The first ".." reaches the root and the second has nowhere to go, so the whole path fails
    // although its rest names an existing resource.
    EXPECT_EQ(YX_E_NOT_FOUND, OpenLeaf(data, L"..\\..\\LOC\\ROOT.LOC").hr);
}

// Asks the same questions of the root, a type and a name, since each level opens its elements by
// its own rules. Every language must be a level here: with a fixed one a name would be a leaf and
// there would be no third storage to test.
TEST(ResModule, OpenElement_RefusesWritingWrongObjectsAndNoObject)
{
    YxP<IYxPropStg> res = NewRes(0, YX_RESMODULE_ALL_LANGUAGES);
    YxP<IYxPropStg> type = OpenStg(res, L"LOC");
    YxP<IYxPropStg> name = OpenStg(res, L"LOC\\ROOT.LOC");
    ASSERT_TRUE(type && name);
    YxP<IUnknown> stgObj, leafObj;
    ASSERT_EQ(S_OK, YxStgCreateChildObj(res, YX_STGELEM_STG, stgObj.GetAddressOf()));
    ASSERT_EQ(S_OK, YxStgCreateChildObj(res, YX_STGELEM_LEAF, leafObj.GetAddressOf()));
    YxP<IYxPrm> bag;
    ASSERT_EQ(S_OK, YxPrmCreate(bag.GetAddressOf()));
    // The entries hold plain pointers; the smart pointers above own the objects and must outlive
    // the table. One storage object serves two levels, so it is bound a second time while in use.
    struct
    {
        IYxPropStg* stg;
        const wchar_t* name;
        uint32_t kind;
        IUnknown* obj;
    } levels[] = {{res, L"LOC", YX_STGELEM_STG, stgObj},
                  {type, L"ROOT.LOC", YX_STGELEM_STG, stgObj},
                  {name, L"0409", YX_STGELEM_LEAF, leafObj}};
    for (const auto& l : levels)
    {
        SCOPED_TRACE(Narrow(l.name));
        EXPECT_EQ(S_OK, l.stg->OpenElement(l.name, l.kind, l.obj, nullptr, YX_STGOPEN_EXISTING));
        // Each flag is added to the one that succeeded just above, so the refusal can only come
        // from the added flag.
        for (uint32_t flag : {YX_STGOPEN_CREATE, YX_STGOPEN_READWRITE, YX_STGOPEN_DELETEONCLOSE})
            EXPECT_EQ(E_NOTIMPL, l.stg->OpenElement(l.name, l.kind, l.obj, nullptr, YX_STGOPEN_EXISTING | flag));
        // Without an object: the existence check of the storage manager's kind detection.
        EXPECT_EQ(S_OK, l.stg->OpenElement(l.name, l.kind, nullptr, nullptr, YX_STGOPEN_EXISTING));
        // The kinds are 1 and 2, so 3 minus the kind is the other one: a storage asked for as a
        // leaf, and a leaf as a storage, are both not found.
        EXPECT_EQ(YX_E_NOT_FOUND, l.stg->OpenElement(l.name, 3 - l.kind, nullptr, nullptr, YX_STGOPEN_EXISTING));
        // The bag is a sound object of another sort. It is refused for what it is, though name,
        // kind and flags are all right.
        EXPECT_EQ(E_INVALIDARG, l.stg->OpenElement(l.name, l.kind, bag, nullptr, YX_STGOPEN_EXISTING));
        EXPECT_EQ(E_NOTIMPL, l.stg->MoveCopy(l.name, l.kind, nullptr, nullptr, 0, 0, nullptr, nullptr));
        YX_VAL v;
        EXPECT_EQ(YX_E_UNSUPPORTED, l.stg->Value(&v, YX_OBJOP_GET, YX_VALLEVEL_ALL, nullptr));
        EXPECT_EQ(YX_S_UNSUPPORTED, l.stg->Properties(nullptr, YX_OBJOP_GET, YX_VALLEVEL_ALL, nullptr));
        EXPECT_EQ(S_FALSE, l.stg->Commit(0));
        EXPECT_EQ(0u, l.stg->GetCaps());
        // A storage doesn't even count as the same as itself, so IsSame can't be used to compare
        // them.
        EXPECT_FALSE(l.stg->IsSame(l.stg));
    }
}

// Shows how far the existence check looks. A leaf is really searched for, language included; a
// type only has to have a name that can be parsed, so NOTYPE passes and #Datum doesn't.
TEST(ResModule, OpenElement_WithoutAnObjectLooksTheLeafUp)
{
    YxP<IYxPropStg> res = NewRes(0, kEnglish);
    YxP<IYxPropStg> data = OpenStg(res, L"#Data");
    YxP<IYxPropStg> loc = OpenStg(res, L"LOC");
    // The type opens although nothing in it is German: the language matters only when a leaf is
    // looked up. The root made here is released at the end of the statement, so the sub-storage
    // has to keep what it needs by itself.
    YxP<IYxPropStg> german = OpenStg(NewRes(0, kGerman), L"LOC");
    ASSERT_TRUE(data && loc && german);
    const struct
    {
        IYxPropStg* stg;
        const wchar_t* name;
        uint32_t kind;
        HRESULT hr;
    } cases[] = {
        {data, L"ROOT.XML", YX_STGELEM_LEAF, S_OK},
        {data, L"NONE", YX_STGELEM_LEAF, YX_E_NOT_FOUND},
        {german, L"ROOT.LOC", YX_STGELEM_LEAF, kLangNotFound},
        {loc, L"ROOT.LOC", YX_STGELEM_LEAF, S_OK},
        {res, L"NOTYPE", YX_STGELEM_STG, S_OK},  // as with an object: no look-up of types
        {res, L"#Datum", YX_STGELEM_STG, YX_E_NOT_FOUND},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Hex(c.hr), Hex(c.stg->OpenElement(c.name, c.kind, nullptr, nullptr, YX_STGOPEN_EXISTING)))
            << Narrow(c.name);
}

TEST(ResModule, OpenParent_DropsTheLastComponentAndStopsAtTheRoot)
{
    YxP<IYxPropStg> res = NewRes(0, YX_RESMODULE_ALL_LANGUAGES);
    YxP<IYxPropStg> name = OpenStg(res, L"LOC\\ROOT.LOC");
    ASSERT_TRUE(name);
    YxP<IUnknown> obj;
    ASSERT_EQ(S_OK, YxStgCreateChildObj(res, YX_STGELEM_STG, obj.GetAddressOf()));
    // S_FALSE is a success code, so a caller that tests only for success would take the root for
    // something that has a parent. It has to compare with S_OK.
    EXPECT_EQ(S_FALSE, res->OpenParent(obj));
    ASSERT_EQ(S_OK, name->OpenParent(obj));
    YxP<IYxPropStg> type;
    type.Query(obj);
    EXPECT_EQ("ROOT.LOC:2", List(type));
    // Onto itself: the type's own parent.
    ASSERT_EQ(S_OK, type->OpenParent(obj));
    EXPECT_NE(std::string::npos, List(type).find("LOC:2"));
    EXPECT_EQ(S_FALSE, type->OpenParent(obj));
    YxP<IYxPrm> bag;
    ASSERT_EQ(S_OK, YxPrmCreate(bag.GetAddressOf()));
    EXPECT_EQ(E_INVALIDARG, name->OpenParent(bag));
}

// --- enumeration ------------------------------------------------------------------------

struct ListCase
{
    const char* label;
    uint32_t flags;
    uint32_t language;
    const wchar_t* path;  // null: the root
    std::string list;
};

// Compares whole lists, so order, spelling and kind of each element count. The names are in the
// form that paths accept, such as #Data for type 10 and #101 for an integer name, and can be
// opened as they stand.
TEST(ResModule, Enumeration_WritesNamesTheGrammarReadsBack)
{
    const ListCase cases[] = {
        // Named types first, then ids in order: the platform's.
        {"the types", 0, YX_RESMODULE_ALL_LANGUAGES, nullptr,
         "LOC:2 #Cursor:2 #Icon:2 #Data:2 #IconGroup:2 #Version:2"},
        {"group mode lists no images", YX_RESMODULE_GROUPS, YX_RESMODULE_ALL_LANGUAGES, nullptr,
         "LOC:2 #Data:2 #IconGroup:2 #Version:2"},
        {"names as storages", 0, YX_RESMODULE_ALL_LANGUAGES, L"#Data",
         "INV.TXT:2 NEUTRAL.TXT:2 ROOT.XML:2 RU.TXT:2 #101:2"},
        {"names as leaves in a fixed language", 0, kEnglish, L"#Data",
         "INV.TXT:1 NEUTRAL.TXT:1 ROOT.XML:1 RU.TXT:1 #101:1"},
        {"languages", 0, YX_RESMODULE_ALL_LANGUAGES, L"LOC\\ROOT.LOC", "0409:1 0419:1"},
        {"the neutral language", 0, YX_RESMODULE_ALL_LANGUAGES, L"#Data\\NEUTRAL.TXT", "0000:1"},
        {"the version in group mode", YX_RESMODULE_GROUPS, YX_RESMODULE_ALL_LANGUAGES, L"#Version", "#1:2"},
        {"an image type in group mode is its group", YX_RESMODULE_GROUPS, kEnglish, L"#Icon", "MAIN.ICO:1"},
        {"an image type without group mode", 0, kEnglish, L"#Icon", "#1:1 #2:1"},
        {"the platform's failure for a missing type", 0, kEnglish, L"NOTYPE",
         "<" + Hex(HRESULT_FROM_WIN32(ERROR_RESOURCE_TYPE_NOT_FOUND)) + ">"},
    };
    for (const ListCase& c : cases)
    {
        SCOPED_TRACE(c.label);
        YxP<IYxPropStg> res = NewRes(c.flags, c.language);
        // Without a path the root itself is listed; otherwise the storage the path leads to.
        YxP<IYxPropStg> stg = c.path ? OpenStg(res, c.path) : res;
        ASSERT_TRUE(stg);
        EXPECT_EQ(c.list, List(stg));
    }
}

// Opens every element of the tree through its enumerator and counts the leaves.
void WalkTree(IYxPropStg* stg, int depth, int* leaves)
{
    // Storages occur at depth 0 (root), 1 (type) and 2 (name); languages are leaves and aren't
    // entered. The limit ends the recursion should a leaf ever be reported as a storage.
    ASSERT_LT(depth, 4);
    YxP<IUnknown> e;
    ASSERT_EQ(S_OK, YxStgCreateChildObj(stg, 0, e.GetAddressOf()));
    YxP<IYxPropStgEnum> en;
    ASSERT_EQ(S_OK, en.Query(e));
    HRESULT hr;
    while ((hr = en->Next()) == S_OK)
    {
        uint32_t kind = en->GetKind(nullptr);
        SCOPED_TRACE(Narrow(en->GetName(nullptr)));
        YxP<IUnknown> obj;
        ASSERT_EQ(S_OK, YxStgCreateChildObj(stg, kind, obj.GetAddressOf()));
        // The element is opened through the enumerator at its current place, into an object that
        // the storage made for the kind just reported.
        ASSERT_EQ(S_OK, en->OpenCurrent(obj, nullptr, YX_STGOPEN_EXISTING));
        if (kind == YX_STGELEM_STG)
        {
            YxP<IYxPropStg> sub;
            ASSERT_EQ(S_OK, sub.Query(obj));
            WalkTree(sub, depth + 1, leaves);
        }
        else
        {
            EXPECT_TRUE(StreamOf(obj));
            ++*leaves;
        }
    }
    EXPECT_EQ(YX_S_ENUM_END, hr);
    EXPECT_EQ(YX_S_ENUM_END, en->Next());  // and again
    HRESULT nameHr = S_OK;
    // Past the end there is no current element: the name is null with an error code beside it, and
    // opening fails for the same reason even with no object given.
    EXPECT_EQ(nullptr, en->GetName(&nameHr));
    EXPECT_EQ(YX_E_INVALID_STATE, nameHr);
    EXPECT_EQ(YX_E_INVALID_STATE, en->OpenCurrent(nullptr, nullptr, 0));
}

// Counts with the platform's own functions, one callback inside another: for each type its names,
// for each name its languages. Only the innermost adds to the count, so ROOT.LOC in 0409 and 0419
// counts as two.
int PlatformResourceCount()
{
    // The platform takes plain function pointers, so the callbacks are static members and the
    // counter travels as the address in the LONG_PTR argument. Each outer callback returns the
    // inner enumeration's result, so a failure below also stops the walk above.
    struct Count
    {
        static BOOL CALLBACK Lang(HMODULE, LPCWSTR, LPCWSTR, WORD, LONG_PTR n)
        {
            ++*reinterpret_cast<int*>(n);
            return TRUE;
        }
        static BOOL CALLBACK Name(HMODULE m, LPCWSTR type, LPWSTR name, LONG_PTR n)
        {
            return ::EnumResourceLanguagesW(m, type, name, &Lang, n);
        }
        static BOOL CALLBACK Type(HMODULE m, LPWSTR type, LONG_PTR n)
        {
            return ::EnumResourceNamesW(m, type, &Name, n);
        }
    };
    int n = 0;
    ::EnumResourceTypesW(Self(), &Count::Type, reinterpret_cast<LONG_PTR>(&n));
    return n;
}

TEST(ResModule, Enumeration_OpensEveryResourceOfTheModuleFromItsWrittenName)
{
    // Both settings are needed for the two counts to mean the same: with every language a level, a
    // leaf is one resource in one language, and without group mode the image types are listed too.
    YxP<IYxPropStg> res = NewRes(0, YX_RESMODULE_ALL_LANGUAGES);
    int leaves = 0;
    WalkTree(res, 0, &leaves);
    EXPECT_EQ(PlatformResourceCount(), leaves);
    // Two empty walks would also be equal, so a least number is asked for as well.
    EXPECT_GE(leaves, 12);
}

TEST(ResModule, Enumerator_TakesOnlyStoragesOfItsProvider)
{
    YxP<IYxPropStg> res = NewRes(0, kEnglish);
    YxP<IUnknown> e;
    // Made from the class alone, the enumerator has no storage yet; Attach gives it one. The
    // enumerators in the other tests come from a storage instead.
    ASSERT_EQ(S_OK, YxStgCreateFromClass(res->GetEnumClass(), 0, e.GetAddressOf()));
    YxP<IYxPropStgEnum> en;
    ASSERT_EQ(S_OK, en.Query(e));
    YxP<IYxPrm> bag;
    ASSERT_EQ(S_OK, YxPrmCreate(bag.GetAddressOf()));
    EXPECT_EQ(E_INVALIDARG, en->Attach(bag));
    EXPECT_EQ(nullptr, en->GetStorage());
    // A sub-storage object no open has filled belongs to no module.
    YxP<IUnknown> unfilled;
    ASSERT_EQ(S_OK, YxStgCreateFromClass(res->GetStgClass(), YX_STGELEM_STG, unfilled.GetAddressOf()));
    EXPECT_EQ(YX_E_INVALID_STATE, en->Attach(unfilled));
    // The refused Attach leaves the enumerator as unusable as before, so Next fails with a state
    // error and doesn't report an empty list.
    EXPECT_EQ(YX_E_INVALID_STATE, en->Next());
    YxP<IYxPropStg> unfilledStg;
    ASSERT_EQ(S_OK, unfilledStg.Query(unfilled));
    EXPECT_EQ(YX_E_INVALID_STATE, unfilledStg->OpenElement(L"LOC", YX_STGELEM_STG, unfilled, nullptr, 1));
    ASSERT_EQ(S_OK, en->Attach(res));
    YxP<IYxPropStg> held(en->GetStorage(), false);
    EXPECT_EQ(res.Get(), held.Get());
    ASSERT_EQ(S_OK, en->Next());
    EXPECT_EQ(std::wstring(L"LOC"), en->GetName(nullptr));
    // Reset puts the enumerator before the first element, so the next step gives LOC again and not
    // the type after it.
    EXPECT_EQ(S_OK, en->Reset());
    ASSERT_EQ(S_OK, en->Next());
    EXPECT_EQ(std::wstring(L"LOC"), en->GetName(nullptr));
}

// --- groups and streams -----------------------------------------------------------------

TEST(ResModule, IconGroup_YieldsADirectoryWhoseOffsetsReachEachImage)
{
    YxP<IYxPropStg> res = NewRes(YX_RESMODULE_GROUPS, kEnglish);
    // In group mode #Icon stands for the group type, 14 instead of 3, so an icon is asked for by
    // its group's name. Case doesn't matter in either part.
    Opened o = OpenLeaf(res, L"#Icon\\Main.Ico");
    ASSERT_EQ(S_OK, o.hr);
    YxP<IYxStmMem> stm = StreamOf(o.leaf);
    ASSERT_TRUE(stm);
    uint32_t size = 0;
    // The check works on the stream's own buffer and not on the bytes OpenLeaf copied, because the
    // offsets in the directory count from this address.
    const BYTE* dir = static_cast<const BYTE*>(stm->GetBuffer(&size));
    ASSERT_TRUE(dir);
    EXPECT_EQ(2u, U16(dir + 4));
    ExpectDirReachesImages(dir, size, PlatformBytes(MAKEINTRESOURCEW(14), L"MAIN.ICO"), 3);
    // The same through the group type's own name.
    Opened again = OpenLeaf(res, L"#IconGroup\\MAIN.ICO");
    ASSERT_EQ(S_OK, again.hr);
    stm = StreamOf(again.leaf);
    dir = static_cast<const BYTE*>(stm->GetBuffer(&size));
    ExpectDirReachesImages(dir, size, PlatformBytes(MAKEINTRESOURCEW(14), L"MAIN.ICO"), 3);
}

TEST(ResModule, LeafStream_IsReadOnlyHandedOutOnceAndKeepsItsElement)
{
    YxP<IYxPropStg> res = NewRes(0, kEnglish);
    Opened o = OpenLeaf(res, L"#Data\\ROOT.XML");
    ASSERT_EQ(S_OK, o.hr);
    YxP<IYxStmMem> stm = StreamOf(o.leaf);
    ASSERT_TRUE(stm);
    // Asking the leaf for its value twice gives the same stream object, so its holders share one
    // read position.
    EXPECT_EQ(stm.Get(), StreamOf(o.leaf).Get());
    // The bytes lie in the module's read-only pages.
    ULONG done = 1;
    EXPECT_EQ(STG_E_ACCESSDENIED, stm->Write("XY", 2, &done));
    EXPECT_EQ(0u, done);
    YxP<IYxStmBuf> buf;
    ASSERT_EQ(S_OK, buf.Query(stm));
    YxP<IYxStmMem> other;
    // A source that really has two bytes to give, so the refusal comes from the target stream.
    ASSERT_EQ(S_OK, YxStmMemCreate(const_cast<char*>("XY"), 2, other.GetAddressOf()));
    YxP<ISequentialStream> source;
    ASSERT_EQ(S_OK, source.Query(other));
    EXPECT_EQ(STG_E_ACCESSDENIED, buf->ReadFrom(source, 2, nullptr));
    EXPECT_EQ(STG_E_ACCESSDENIED, stm->SetBuffer(const_cast<char*>("XY"), 2));
    EXPECT_EQ("<root/>", ReadAll(stm));

    // A write through the element fails and leaves the caller's value alone.
    YxP<IYxPropStgProp> prop;
    ASSERT_EQ(S_OK, prop.Query(o.leaf));
    // The value is filled beforehand, so any change by the failing call would show in its kind or
    // its number.
    YX_VAL v(YX_VALKIND_U32);
    v.data.u32 = 7;
    EXPECT_EQ(E_NOTIMPL, prop->Value(&v, YX_OBJOP_SET, YX_VALLEVEL_ALL, nullptr));
    EXPECT_EQ(uint32_t(YX_VALKIND_U32), v.kind);
    EXPECT_EQ(7u, v.data.u32);
    EXPECT_EQ(YX_S_UNSUPPORTED, prop->Properties(nullptr, YX_OBJOP_GET, YX_VALLEVEL_ALL, nullptr));
    EXPECT_FALSE(prop->IsSame(prop));

    // The stream outlives every other holder of its element.
    prop = nullptr;
    o.leaf = nullptr;
    res = nullptr;
    EXPECT_EQ("<root/>", ReadAll(stm));
}

TEST(ResModule, LeafStream_HeldAcrossANewBindingKeepsItsDirectory)
{
    YxP<IYxPropStg> res = NewRes(YX_RESMODULE_GROUPS, kEnglish);
    Opened o = OpenLeaf(res, L"#Icon\\MAIN.ICO");
    ASSERT_EQ(S_OK, o.hr);
    YxP<IYxStmMem> held = StreamOf(o.leaf);
    ASSERT_TRUE(held);
    // Binds the same leaf object to another resource while a stream of its first one is still
    // held. The leaf gives the new bytes from now on; the held stream must go on with the old
    // directory.
    ASSERT_EQ(S_OK, Mgr()->OpenByPath(res, L"#Data\\ROOT.XML", o.leaf, nullptr, YX_STGELEM_LEAF, 1, nullptr));
    EXPECT_EQ("<root/>", ReadAll(StreamOf(o.leaf)));
    // Blocks of the directory's size taken now would land on a freed directory.
    std::vector<YxBsob> fill(8);
    for (YxBsob& b : fill)
    {
        // 6 + 2 * 16 = 38 bytes, the size of the directory for two icons. All eight blocks stay
        // alive in the vector, so a freed directory would very likely be overwritten with 0xEE
        // before the check below reads it.
        ASSERT_EQ(S_OK, b.Resize(6 + 2 * 16));
        memset(b.GetData(), 0xEE, b.GetSize());
    }
    uint32_t size = 0;
    const BYTE* dir = static_cast<const BYTE*>(held->GetBuffer(&size));
    ExpectDirReachesImages(dir, size, PlatformBytes(MAKEINTRESOURCEW(14), L"MAIN.ICO"), 3);
}

// --- languages and names ----------------------------------------------------------------

std::vector<uint32_t> LanguagesOf(IYxPropStg* stg, HRESULT expect = S_OK)
{
    YxP<IYxStgLanguage> lang;
    EXPECT_EQ(S_OK, lang.Query(stg));
    // A recognisable non-null value that is never a real array: after a failure it must still be
    // there, which shows that the call didn't touch the caller's pointer.
    IYxArr* arr = reinterpret_cast<IYxArr*>(1);
    EXPECT_EQ(expect, lang->GetLanguages(&arr));
    std::vector<uint32_t> out;
    if (expect != S_OK)
    {
        EXPECT_EQ(reinterpret_cast<IYxArr*>(1), arr);  // left unchanged
        return out;
    }
    EXPECT_EQ(uint32_t(YX_VALKIND_U16), arr->GetElemKind());
    for (uint32_t i = 0; i < arr->GetCount(); ++i)
    {
        YX_VAL v(YX_VALKIND_U16);
        arr->ElemValue(i, &v, YX_OBJOP_GET, YX_VALLEVEL_ALL, nullptr);
        out.push_back(v.data.u16);
    }
    // The array comes with a reference that belongs to the caller.
    arr->Release();
    return out;
}

// An id without a sublanguage gets sublanguage 1: 0x0019 + 0x0400 = 0x0419. That one is already in
// the list, so Russian appears once. The comparison covers the order too.
TEST(ResModule, GetLanguages_ListsEachLanguageOnceWithoutNeutralOrInvariant)
{
    // 0409 and 0419 of the localisation file, 0019 as 0419, 0000 and 007F left out.
    EXPECT_EQ((std::vector<uint32_t>{kEnglish, kRussian}), LanguagesOf(NewRes(YX_RESMODULE_GROUPS)));
}

TEST(ResModule, Language_FollowsTheFlagsAndGetsADefaultSublanguage)
{
    YxP<IYxStgLanguage> lang;
    // The storage is a temporary; the interface pointer's reference keeps the object alive past
    // this statement.
    ASSERT_EQ(S_OK, lang.Query(NewRes(0)));
    EXPECT_EQ(uint32_t(YX_RESMODULE_ALL_LANGUAGES), lang->GetLanguage());
    lang = nullptr;
    ASSERT_EQ(S_OK, lang.Query(NewRes(YX_RESMODULE_UI_LANGUAGE)));
    EXPECT_EQ(uint32_t(::GetUserDefaultUILanguage()), lang->GetLanguage());
    // Only an id whose upper 6 bits are zero is changed, by adding 0x400: 0x19 becomes 0x419 and
    // 0x3FF becomes 0x7FF. 0x409 and 0x7FF already have sublanguage 1, and 0xFFFF has its upper
    // bits set, so they stay.
    const struct
    {
        uint16_t in;
        uint32_t out;
    } cases[] = {{0x19, 0x419}, {0x7FF, 0x7FF}, {0x409, 0x409}, {0x3FF, 0x7FF}, {0xFFFF, 0xFFFF}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(S_OK, lang->SetLanguage(c.in));
        EXPECT_EQ(c.out, lang->GetLanguage()) << c.in;
    }
}

struct NameCase
{
    const wchar_t* text;
    bool typeLevel;
    // In group mode the names of the two image types give their group types, 11 higher: #Icon 14
    // instead of 3, #Cursor 12 instead of 1.
    bool groups;
    HRESULT hr;
    WORD id;                // the id, or 0 for a string or none
    const wchar_t* string;  // the string name
};

TEST(ResModule, Names_ParseByLevelAndMode)
{
    // A single # starts an id or, at the type level only, a standard type name; a doubled one
    // stands for a real # at the start of a string name. Ids are cut to 16 bits, so #70000 gives
    // 70000 - 65536 = 4464. What can't be read gives S_FALSE, again a success code.
    const NameCase cases[] = {
        {L"ROOT.XML", false, false, S_OK, 0, L"ROOT.XML"},
        {L"##x", false, false, S_OK, 0, L"#x"},
        {L"##x", true, false, S_OK, 0, L"#x"},
        {L"#101", false, false, S_OK, 101, nullptr},
        {L"#70000", false, false, S_OK, static_cast<WORD>(70000), nullptr},
        {L"#Data", true, false, S_OK, 10, nullptr},
        {L"#iconGROUP", true, false, S_OK, 14, nullptr},
        {L"#Icon", true, false, S_OK, 3, nullptr},
        {L"#Icon", true, true, S_OK, 14, nullptr},
        {L"#Cursor", true, true, S_OK, 12, nullptr},
        {L"#Manifest", true, false, S_OK, 24, nullptr},
        {L"#Data", false, false, S_FALSE, 0, nullptr},
        {L"#Datum", true, false, S_FALSE, 0, nullptr},
        {L"#", true, false, S_FALSE, 0, nullptr},
        {L"#0", false, false, S_FALSE, 0, nullptr},
        {L"", false, false, S_FALSE, 0, nullptr},
    };
    for (const NameCase& c : cases)
    {
        SCOPED_TRACE(Narrow(c.text) + (c.typeLevel ? " type" : " name") + (c.groups ? " groups" : ""));
        YxP<IYxResModuleNames> names;
        ASSERT_EQ(S_OK, names.Query(NewRes(c.groups ? YX_RESMODULE_GROUPS : 0)));
        YxResName out;
        // Filled beforehand to show that a failed parse clears the old name: those cases expect id
        // 0 and not "previous".
        out.Set(L"previous");
        EXPECT_EQ(c.hr, c.typeLevel ? names->ParseTypeName(c.text, &out) : names->ParseName(c.text, &out));
        if (c.string)
        {
            ASSERT_FALSE(out.IsId());
            EXPECT_EQ(std::wstring(c.string), out.GetText());
        }
        else
        {
            EXPECT_TRUE(out.IsId());
            EXPECT_EQ(c.id, out.GetId());
        }
    }
    YxP<IYxResModuleNames> names;
    ASSERT_EQ(S_OK, names.Query(NewRes(0)));
    // Read as hex without a prefix, up to the first character that isn't a hex digit, so 12zz
    // gives 0x12. The result stays within 16 bits, and 0 means that no language was read.
    EXPECT_EQ(0x419u, names->ParseLanguage(L"0419"));
    EXPECT_EQ(0x409u, names->ParseLanguage(L"409"));
    EXPECT_EQ(0xABCDu, names->ParseLanguage(L"abcd"));
    EXPECT_EQ(0xFFFFu, names->ParseLanguage(L"1FFFF"));
    EXPECT_EQ(0x12u, names->ParseLanguage(L"12zz"));
    EXPECT_EQ(0u, names->ParseLanguage(L"zz"));
}

TEST(ResModule, WithoutAModule_NothingReadsTheExecutable)
{
    // A null module would make the platform read the executable's resources.
    YxP<IYxPropStg> none;
    // Creation succeeds without a module; the error comes only with use. Opening, enumerating and
    // listing languages each have to refuse by themselves.
    ASSERT_EQ(S_OK, YxResModuleCreate(nullptr, YX_RESMODULE_GROUPS, none.GetAddressOf()));
    EXPECT_EQ(YX_E_INVALID_STATE, OpenLeaf(none, L"#Data\\ROOT.XML\\0409").hr);
    YxP<IUnknown> e;
    EXPECT_EQ(YX_E_INVALID_STATE, YxStgCreateChildObj(none, 0, e.GetAddressOf()));
    LanguagesOf(none, YX_E_INVALID_STATE);
    // The class object's plain creation is the same.
    YxP<IYxPropStg> plain;
    IClassFactory* factory = nullptr;
    ASSERT_EQ(S_OK, YxResModuleGetClassObject()->QueryInterfaceEx(__uuidof(IClassFactory), 0,
                                                                  reinterpret_cast<void**>(&factory)));
    ASSERT_EQ(S_OK,
              factory->CreateInstance(nullptr, __uuidof(IYxPropStg), reinterpret_cast<void**>(plain.GetAddressOf())));
    EXPECT_EQ(YX_E_INVALID_STATE, OpenLeaf(plain, L"#Data\\ROOT.XML\\0409").hr);
}

// --- the group reader -------------------------------------------------------------------

// A cursor group over the program's cursor image 1 (6 bytes).
std::string CursorGroup()
{
    const BYTE bytes[] = {0, 0, 2, 0, 1, 0, 32, 0, 64, 0, 1, 0, 1, 0, 6, 0, 0, 0, 1, 0};
    // The length is given explicitly because the bytes contain zeros, at which a string made from
    // the pointer alone would end.
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// Overwrites two bytes in place, low byte first. The string must already reach past at + 1; it
// isn't made longer.
void PutU16(std::string& s, size_t at, WORD v)
{
    s[at] = static_cast<char>(v);
    s[at + 1] = static_cast<char>(v >> 8);
}

struct GroupCase
{
    const char* label;
    std::string bytes;
    // The type under which the entries' images are looked up: 3 for icons, 1 for cursors. The
    // group's bytes don't decide it.
    WORD imageType;
    HRESULT hr;
};

TEST(ResModule, GroupReader_RefusesCountsPastTheSizeBeforeReadingEntries)
{
    const std::string icons = PlatformBytes(MAKEINTRESOURCEW(14), L"MAIN.ICO");
    // The offsets patched below rest on this layout: a 6-byte head and two entries of 14 bytes, 34
    // in all.
    ASSERT_EQ(6u + 2 * 14, icons.size());
    std::string threeCounted = icons;
    // Three entries would need 6 + 3 * 14 = 48 bytes, but only 34 are there.
    PutU16(threeCounted, 4, 3);
    // Entries naming a missing image: read, they would fail with the platform's error.
    std::string missingImages = icons;
    // The image id lies 12 bytes into an entry, so the two ids are at offsets 18 and 32.
    PutU16(missingImages, 6 + 12, 99);
    PutU16(missingImages, 6 + 14 + 12, 99);
    // Damaged in both ways to show the order of the checks: the result must be the corrupt-file
    // code for the count, not the platform's code for a missing image.
    std::string missingAndCounted = missingImages;
    PutU16(missingAndCounted, 4, 3);
    std::string overclaimed = icons;
    // Offset 28 is the low byte of the second entry's size field, 8 bytes into the entry.
    overclaimed[6 + 14 + 8] = 13;  // 13 bytes of a 12-byte image
    std::string idZero = icons;
    PutU16(idZero, 6 + 12, 0);
    std::string none = icons.substr(0, 6);
    PutU16(none, 4, 0);
    const HRESULT noName = HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND);
    const GroupCase cases[] = {
        {"the icon group", icons, 3, S_OK},
        {"a cursor group", CursorGroup(), 1, S_OK},
        {"no head", icons.substr(0, 5), 3, YX_E_FILE_CORRUPT},
        {"empty", "", 3, YX_E_FILE_CORRUPT},
        {"a head without entries", none, 3, S_OK},
        {"one entry too many counted", threeCounted, 3, YX_E_FILE_CORRUPT},
        {"cut inside the last entry", icons.substr(0, icons.size() - 1), 3, YX_E_FILE_CORRUPT},
        {"missing images", missingImages, 3, noName},
        {"counted past the size before any entry is read", missingAndCounted, 3, YX_E_FILE_CORRUPT},
        {"an entry claiming more than its image", overclaimed, 3, YX_E_FILE_CORRUPT},
        {"image id 0", idZero, 3, noName},
    };
    for (const GroupCase& c : cases)
    {
        SCOPED_TRACE(c.label);
        YxBsob dir;
        YxArrDataT<YxResData> images;
        HRESULT hr =
            YxResBuildIconFileDir(Self(), c.bytes.data(), static_cast<UINT>(c.bytes.size()), c.imageType, dir, images);
        EXPECT_EQ(Hex(c.hr), Hex(hr));
        if (hr == S_OK)
        {
            ExpectDirReachesImages(dir.GetData(), dir.GetSize(), c.bytes, c.imageType);
            EXPECT_EQ(U16(reinterpret_cast<const BYTE*>(c.bytes.data()) + 4), images.GetCount());
        }
        else
        {
            // A failure leaves both outputs empty, even when it comes after some entries have been
            // read, so a caller never sees half a directory.
            EXPECT_EQ(nullptr, dir.GetData());
            EXPECT_EQ(0u, images.GetCount());
        }
    }
}

TEST(ResModule, GroupReader_DamagedGroupsFailCleanlyOrReachTheirImages)
{
    struct Fixture
    {
        std::string bytes;
        WORD imageType;
    } fixtures[] = {{PlatformBytes(MAKEINTRESOURCEW(14), L"MAIN.ICO"), 3}, {CursorGroup(), 1}};
    // The patches below write at offset 4 without looking at the length, so an icon group that
    // wasn't found has to end the test here.
    ASSERT_FALSE(fixtures[0].bytes.empty());
    // A fixed seed gives the same sequence on every run, so the round number in a failure message
    // is enough to get the same bytes again.
    std::mt19937 rng(0x5EED157u);
    int succeeded = 0;
    for (int round = 0; round < 400000; ++round)
    {
        const Fixture& f = fixtures[round % 2];
        std::string bytes = f.bytes;
        // One round in four, on average, cuts the group to any length from 0 to full, one sets a
        // count from 0 to 4, one sets any 16-bit count, and one leaves it whole for the bit flips.
        // The count is patched only in uncut groups, so offset 4 exists.
        switch (rng() % 4)
        {
        case 0: bytes.resize(rng() % (bytes.size() + 1)); break;
        case 1: PutU16(bytes, 4, static_cast<WORD>(rng() % 5)); break;
        case 2: PutU16(bytes, 4, static_cast<WORD>(rng())); break;
        default: break;
        }
        // Up to two single bits are flipped on top of the change above, none in a third of the
        // rounds on average. A group cut to nothing has no byte to flip and is skipped.
        for (uint32_t flips = rng() % 3; flips && !bytes.empty(); --flips)
            bytes[rng() % bytes.size()] ^= static_cast<char>(1u << (rng() % 8));
        YxBsob dir;
        YxArrDataT<YxResData> images;
        HRESULT hr =
            YxResBuildIconFileDir(Self(), bytes.data(), static_cast<UINT>(bytes.size()), f.imageType, dir, images);
        SCOPED_TRACE(round);
        // Worked out from the damaged bytes, not from the fixture, because the reader sees only
        // those.
        UINT count = bytes.size() >= 6 ? U16(reinterpret_cast<const BYTE*>(bytes.data()) + 4) : 0;
        // Only here is the result certain beforehand: too short for the head or for the counted
        // entries must be a corrupt file. Otherwise both success and failure are allowed, and the
        // checks below hold each to its own rules.
        if (bytes.size() < 6 || 6 + 14ull * count > bytes.size())
        {
            ASSERT_EQ(Hex(YX_E_FILE_CORRUPT), Hex(hr));
        }
        if (FAILED(hr))
        {
            ASSERT_EQ(nullptr, dir.GetData());
            ASSERT_EQ(0u, images.GetCount());
            continue;
        }
        ++succeeded;
        ASSERT_EQ(count, images.GetCount());
        ASSERT_EQ(6 + 16 * count, dir.GetSize());
        for (UINT i = 0; i < count; ++i)
        {
            const BYTE* entry = dir.GetData() + 6 + 16 * i;
            // Compares addresses, not contents: the offset must lead to the very place in the
            // module that the reader recorded for this image.
            ASSERT_EQ(images[i].GetData(), dir.GetData() + U32(entry + 12));
            // An entry may claim less than its image holds but not more, so whoever trusts the
            // directory's size stays inside the resource.
            ASSERT_LE(U32(entry + 8), images[i].GetSize());
        }
    }
    EXPECT_GT(succeeded, 0);  // the loop reached the reading of entries too
}

}  // namespace
