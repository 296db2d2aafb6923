// The saved forms of values and objects, byte for byte, and their loading
// from damaged or hostile streams.
#include "StmTestClasses.h"
#include "StrTestStream.h"
#include "ValCopyTestClasses.h"

#include "YxGenI/Disp.h"
#include "YxGenI/Transfer.h"
#include "YxGenI/Arr.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

namespace {

// Splits on whitespace and reads each token as base 16, so an empty string gives no bytes and
// trailing blanks do no harm. A token that is not hex makes std::stoul throw, which fails the
// test.
std::vector<uint8_t> Bytes(const std::string& hex)
{
    std::vector<uint8_t> out;
    std::istringstream in(hex);
    std::string byte;
    while (in >> byte)
        out.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
    return out;
}

// Dumps the GUID as it lies in memory, which is also how the envelope stores it. On Windows the
// first three fields are little-endian, so the bytes differ in order from the printed form of the
// GUID.
std::string GuidHex(const GUID& g)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&g);
    return HexBytes(std::vector<uint8_t>(p, p + 16));
}

// Builds the string from iterators, not from a C text, because the forms are full of zero bytes
// and would otherwise be cut at the first one.
YxP<IYxStm> StreamOf(const std::vector<uint8_t>& bytes) { return NewVecStm(std::string(bytes.begin(), bytes.end())); }

// Saves into a fresh stream and returns whatever was written, even after a failure, so tests can
// check how far a refused save got. Without hr the save must succeed; a caller that expects a
// failure passes hr and checks the code itself.
std::string SavedHex(YX_VAL& v, HRESULT* hr = nullptr)
{
    YxP<IYxStm> stm = NewVecStm();
    HRESULT r = YX_VAL::Save(&v, stm, 0);
    if (hr)
        *hr = r;
    else
        EXPECT_EQ(S_OK, r);
    return HexBytes(VecOf(stm)->data);
}

// Two UTF-16LE characters without a terminator. The length in front of them in the cases below
// still counts the terminator, so it reads 03.
const char kUtf16Hi[] = "68 00 69 00";

// One value with its expected form. The same hex drives both directions: it is compared as text
// after saving, so spacing and letter case must match HexBytes exactly, and it is parsed back into
// bytes for loading.
struct SavedCase
{
    const char* name;
    std::function<void(YX_VAL&)> fill;
    std::string hex;
    // Loading needs a value holding an object of the class (objects, arrays).
    std::function<void(YX_VAL&)> prepareLoad;
};

YxStrPieceA g_pieceA("hi", 2);

// Each form starts with a nine-byte header: a version byte 01, the kind as four little-endian
// bytes, then the flags as four more. The data part follows, if there is one. For example 01 | 07
// 00 00 00 | 00 00 00 00 | 05 00 00 00 is the u32 value 5.
std::vector<SavedCase> SavedCases()
{
    std::vector<SavedCase> c;
    c.push_back({"empty", [](YX_VAL&) {}, "01 00 00 00 00 00 00 00 00", nullptr});
    c.push_back({"bool", [](YX_VAL& v) { v.SetBool(true); }, "01 01 00 00 00 00 00 00 00 01", nullptr});
    // Numbers take just the width of their kind, with no padding to the size of the data union:
    // one byte here, two for u16, eight for i64.
    c.push_back({"i8 -1",
                 [](YX_VAL& v) {
                     v.kind = YX_VALKIND_I8;
                     v.data.i8 = -1;
                 },
                 "01 02 00 00 00 00 00 00 00 FF", nullptr});
    c.push_back({"u16",
                 [](YX_VAL& v) {
                     v.kind = YX_VALKIND_U16;
                     v.data.u16 = 0x1234;
                 },
                 "01 05 00 00 00 00 00 00 00 34 12", nullptr});
    c.push_back({"u32 5", [](YX_VAL& v) { v.SetUInt32(5); }, "01 07 00 00 00 00 00 00 00 05 00 00 00", nullptr});
    c.push_back({"i64",
                 [](YX_VAL& v) {
                     v.kind = YX_VALKIND_I64;
                     v.data.i64 = -2;
                 },
                 "01 08 00 00 00 00 00 00 00 FE FF FF FF FF FF FF FF", nullptr});
    c.push_back({"float",
                 [](YX_VAL& v) {
                     v.kind = YX_VALKIND_FLOAT;
                     v.data.f = 1.0f;
                 },
                 "01 20 00 00 00 00 00 00 00 00 00 80 3F", nullptr});
    c.push_back({"double",
                 [](YX_VAL& v) {
                     v.kind = YX_VALKIND_DOUBLE;
                     v.data.d = -2.0;
                 },
                 "01 21 00 00 00 00 00 00 00 00 00 00 00 00 00 00 C0", nullptr});
    c.push_back({"time",
                 [](YX_VAL& v) {
                     v.kind = YX_VALKIND_TIME;
                     v.data.u64 = 0x01D0000012345678ull;
                 },
                 "01 30 00 00 00 00 00 00 00 78 56 34 12 00 00 D0 01", nullptr});
    // Flags travel unchanged beside the kind: 0x180 becomes 80 01 00 00 in the second header
    // field.
    c.push_back({"time 50 with precision flags",
                 [](YX_VAL& v) {
                     v.kind = YX_VALKIND_TIME_3;
                     v.flags = 0x180;
                     v.data.u64 = 1;
                 },
                 "01 32 00 00 00 80 01 00 00 01 00 00 00 00 00 00 00", nullptr});
    c.push_back({"error",
                 [](YX_VAL& v) {
                     v.kind = YX_VALKIND_ERROR;
                     v.data.hr = E_ACCESSDENIED;
                 },
                 "01 3F 00 00 00 00 00 00 00 05 00 07 80", nullptr});
    // Kind 20 has no data size, so the form ends after the header although no null flag is set.
    c.push_back({"a kind of size 0", [](YX_VAL& v) { v.kind = 20; }, "01 14 00 00 00 00 00 00 00", nullptr});
    // The 9 must not appear in the output: with the null flag set, the form stops after the header
    // and the old data is dropped.
    c.push_back({"null flag",
                 [](YX_VAL& v) {
                     v.SetUInt32(9);
                     v.flags = YX_VAL_F_NULL;
                 },
                 "01 07 00 00 00 01 00 00 00", nullptr});
    // A block has its own version byte 01, then a tag for the width of the length, then the length
    // and the bytes. Tag 00 means a one-byte length, so 01 00 02 announces two bytes.
    c.push_back({"bytes",
                 [](YX_VAL& v) {
                     YxBinPiece p{"AB", 2};
                     v.SetBinPiece(p);
                 },
                 "01 40 00 00 00 00 00 00 00 01 00 02 41 42", nullptr});
    // A pointer into foreign memory means nothing to a reader, so the bytes themselves are written
    // under the owned kind 0x40. The form is identical to that of the owned block above.
    c.push_back({"borrowed bytes",
                 [](YX_VAL& v) {
                     v.kind = YX_VALKIND_BYTES_REF;
                     v.data.piece.ptr = "AB";
                     v.data.piece.len = 2;
                 },
                 "01 40 00 00 00 00 00 00 00 01 00 02 41 42", nullptr});
    // The length counts the terminator but the terminator is not written: "hi" is announced as 3
    // and followed by two bytes. That leaves length 0 free for a null string and 1 for an empty
    // one, as the cases below show.
    c.push_back({"utf-8",
                 [](YX_VAL& v) {
                     YxStrA s("hi");
                     v.SetStrA(s);
                 },
                 "01 41 00 00 00 00 00 00 00 01 00 03 68 69", nullptr});
    c.push_back({"utf-8 secure",
                 [](YX_VAL& v) {
                     YxStrA s("hi");
                     v.SetStrA(s, YX_VAL_F_SECURE);
                 },
                 "01 41 00 00 00 10 00 00 00 01 00 03 68 69", nullptr});
    c.push_back({"utf-8 null string", [](YX_VAL& v) { v.kind = YX_VALKIND_STRA; },
                 "01 41 00 00 00 00 00 00 00 01 00 00", nullptr});
    // Resize(1) leaves room for the terminator alone, which makes the text empty but not null. It
    // is saved with length 1 and no characters.
    c.push_back({"utf-8 empty string",
                 [](YX_VAL& v) {
                     YxStrA s;
                     s.Resize(1);
                     v.SetStrA(s);
                 },
                 "01 41 00 00 00 00 00 00 00 01 00 01", nullptr});
    c.push_back({"borrowed utf-8",
                 [](YX_VAL& v) {
                     v.kind = YX_VALKIND_STRA_REF;
                     v.data.piece.ptr = "hi";
                     v.data.piece.len = 2;
                 },
                 "01 41 00 00 00 00 00 00 00 01 00 03 68 69", nullptr});
    c.push_back({"utf-16",
                 [](YX_VAL& v) {
                     YxStrW s(L"hi");
                     v.SetStrW(s);
                 },
                 std::string("01 42 00 00 00 00 00 00 00 01 00 03 ") + kUtf16Hi, nullptr});
    // The piece length is 2 characters, not 4 bytes. The saved length is again in characters with
    // the terminator, so the reader must double it to find the size of the data.
    c.push_back({"borrowed utf-16",
                 [](YX_VAL& v) {
                     v.kind = YX_VALKIND_STRW_REF;
                     v.data.piece.ptr = L"hi";
                     v.data.piece.len = 2;
                 },
                 std::string("01 42 00 00 00 00 00 00 00 01 00 03 ") + kUtf16Hi, nullptr});
    c.push_back(
        {"dispatch object, none", [](YX_VAL& v) { v.kind = YX_VALKIND_DISP; }, "01 82 00 00 40 01 00 00 00", nullptr});
    // The value carries no flags, yet the saved flags read 01: a missing array or object is
    // written as a null value, with no data part.
    c.push_back({"array, none", [](YX_VAL& v) { v.kind = YX_VALKIND_ARR | YX_VALKIND_U32; },
                 "01 07 00 00 80 01 00 00 00", nullptr});
    // After the header comes the envelope: version 01, a byte 01 for "object present", the sixteen
    // bytes of the class id, and then what the object writes itself, here 01 and the number 0x0A0B
    // as 0B 0A 00 00. Detach hands the only reference to the value, so nothing is released here.
    c.push_back({"object",
                 [](YX_VAL& v) {
                     v.kind = YX_VALKIND_UNK;
                     v.data.unk = NewSavable(0x0A0B).Detach();
                 },
                 "01 80 00 00 40 00 00 00 00 01 01 " + GuidHex(CLSID_TestSavable) + " 01 0B 0A 00 00",
                 [](YX_VAL& v) {
                     // Loading does not create the object, so the target must already hold one of
                     // the stored class. It starts with number 0, which differs from the stored
                     // 0x0A0B.
                     v.kind = YX_VALKIND_UNK;
                     v.data.unk = NewSavable(0).Detach();
                 }});
    // The array writes 01 00 02 for its count of two, then each element as a complete value with
    // its own nine-byte header. The load target starts as an empty array, so both elements must
    // come from the stream.
    c.push_back({"array",
                 [](YX_VAL& v) {
                     v.kind = YX_VALKIND_ARR | YX_VALKIND_U32;
                     v.data.p = NewTestArr(7, {1, 2}).Detach();
                 },
                 "01 07 00 00 80 00 00 00 00 01 00 02 "
                 "01 07 00 00 00 00 00 00 00 01 00 00 00 01 07 00 00 00 00 00 00 00 02 00 00 00",
                 [](YX_VAL& v) {
                     v.kind = YX_VALKIND_ARR | YX_VALKIND_U32;
                     v.data.p = NewTestArr(7, {}).Detach();
                 }});
    return c;
}

TEST(ValSave, SavedForms_ByteForByteAndBackEqual)
{
    for (const SavedCase& c : SavedCases())
    {
        YX_VAL v;
        c.fill(v);
        EXPECT_EQ(c.hex, SavedHex(v)) << c.name;

        YX_VAL back;
        if (c.prepareLoad)
            c.prepareLoad(back);
        YxP<IYxStm> stm = StreamOf(Bytes(c.hex));
        EXPECT_EQ(S_OK, YX_VAL::Load(&back, stm, 0)) << c.name;
        // Bytes left over here would be taken for the start of the next item in a longer stream.
        EXPECT_EQ(stm->GetSize(), stm->GetPos()) << c.name << ": the whole form is read";
        // Borrowed pieces come back owned; everything else as it was.
        EXPECT_EQ(YxValOwnedKind(v.kind), back.kind) << c.name;
        // Byte 5 is the low byte of the flags, after one version byte and four kind bytes. The
        // saved flags are tested rather than v.flags, because a missing object or array gets the
        // null flag only while saving.
        bool savedNull = (Bytes(c.hex)[5] & YX_VAL_F_NULL) != 0;
        if (savedNull)
            EXPECT_EQ(nullptr, back.data.p) << c.name;
        else if (v.kind == YX_VALKIND_ERROR || v.kind == 20)
            EXPECT_EQ(v.data.u64, back.data.u64) << c.name;  // kinds the comparison does not order
        else
            EXPECT_EQ(0, YxValCompare(&v, &back, 0, nullptr)) << c.name;
    }
}

TEST(ValLoad, ShortStreamsAndWrongVersion_FailAsCorrupt)
{
    for (const SavedCase& c : SavedCases())
    {
        std::vector<uint8_t> full = Bytes(c.hex);
        // Tries each proper prefix, from the empty stream up to one byte short, so a cut may fall
        // inside the header, a length, a class id or an element. The target is rebuilt each round
        // because a failed load may have changed it.
        for (size_t n = 0; n < full.size(); ++n)
        {
            YX_VAL back;
            if (c.prepareLoad)
                c.prepareLoad(back);
            YxP<IYxStm> stm = StreamOf(std::vector<uint8_t>(full.begin(), full.begin() + n));
            EXPECT_EQ(YX_E_FILE_CORRUPT, YX_VAL::Load(&back, stm, 0)) << c.name << " cut at " << n;
        }
        std::vector<uint8_t> wrong = full;
        wrong[0] = 2;
        YX_VAL back;
        YxP<IYxStm> stm = StreamOf(wrong);
        EXPECT_EQ(YX_E_FILE_CORRUPT, YX_VAL::Load(&back, stm, 0)) << c.name;
        // The version is checked before the kind is read, so just one byte is consumed.
        EXPECT_EQ(1u, stm->GetPos()) << c.name;
    }
}

TEST(ValLoad, LengthBeyondTheData_FailsWithoutAHugeBlock)
{
    // A text that claims almost 4 GiB and brings three bytes.
    YX_VAL v;
    // Tag 02 announces a four-byte length, here F0 FF FF FF or 0xFFFFFFF0. Only 61 62 63 follow,
    // so the claimed length can't be met.
    YxP<IYxStm> stm = StreamOf(Bytes("01 41 00 00 00 00 00 00 00 01 02 F0 FF FF FF 61 62 63"));
    EXPECT_EQ(YX_E_FILE_CORRUPT, YX_VAL::Load(&v, stm, 0));
    // The header has already been applied when the data part fails, so the value keeps the kind
    // from the stream but holds no data.
    EXPECT_EQ(YX_VALKIND_STRA, v.kind);
    EXPECT_EQ(nullptr, v.data.p);
    // The same for a block, and for a reserved length tag.
    stm = StreamOf(Bytes("01 40 00 00 00 00 00 00 00 01 02 00 00 00 80 01"));
    EXPECT_EQ(YX_E_FILE_CORRUPT, YX_VAL::Load(&v, stm, 0));
    // Tag 03 names no length width. It gives a different error from a length that is merely too
    // large, so callers can't rely on YX_E_FILE_CORRUPT for each kind of bad input.
    stm = StreamOf(Bytes("01 40 00 00 00 00 00 00 00 01 03 00"));
    EXPECT_EQ(MEM_E_INVALID_SIZE, YX_VAL::Load(&v, stm, 0));
}

TEST(ValLoad, KindsThatCannotTravel_AreRefused)
{
    // Both kinds are refused by the kind field alone. The first is 0x20000041, a text kind with
    // the borrowed bit set: accepting it would turn bytes from the stream into a pointer.
    struct Case
    {
        const char* hex;
        HRESULT hr;
    } cases[] = {
        {"01 41 00 00 20 00 00 00 00 00 00 00 00 00 00 00 00", E_FAIL},  // a borrowed piece
        {"01 05 01 00 00 00 00 00 00", E_NOTIMPL},                       // a record kind
    };
    for (const Case& c : cases)
    {
        YX_VAL v;
        YxP<IYxStm> stm = StreamOf(Bytes(c.hex));
        EXPECT_EQ(c.hr, YX_VAL::Load(&v, stm, 0)) << c.hex;
    }
}

// Unlike an object, an array made by YxArrCreate can be loaded into an empty value. The result is
// a separate array with equal contents, which is why the pointers must differ while the comparison
// gives 0.
TEST(ValLoad, ArrayWithoutAnObject_ComesBackAsANewArray)
{
    YxP<IYxArr> arr;
    ASSERT_EQ(S_OK, YxArrCreate(YX_VALKIND_U32, nullptr, 2, arr.GetAddressOf()));
    YX_VAL e;
    e.SetUInt32(11);
    ASSERT_EQ(S_OK, arr->ElemValue(1, &e, YX_OBJOP_SET, 7, nullptr));
    YX_VAL v;
    v.kind = YX_VALKIND_ARR | YX_VALKIND_U32;
    v.data.p = arr.Get();
    // The value releases its array when it is destroyed, and arr releases its own reference too,
    // so the value needs one of its own.
    arr->AddRef();
    YxP<IYxStm> stm = NewVecStm();
    ASSERT_EQ(S_OK, YX_VAL::Save(&v, stm, 0));
    // Saving left the position at the end of the form; without going back, the load would find no
    // bytes.
    stm->Seek(0, 0, nullptr);
    YX_VAL back;
    ASSERT_EQ(S_OK, YX_VAL::Load(&back, stm, 0));
    ASSERT_NE(nullptr, back.data.p);
    EXPECT_NE(v.data.p, back.data.p);
    EXPECT_EQ(0, YxValCompare(&v, &back, 0, nullptr));
}

TEST(ValLoad, ArrayWhoseElementsDisagreeWithTheValueKind_FailsAsCorrupt)
{
    YxP<IYxArr> arr;
    ASSERT_EQ(S_OK, YxArrCreate(YX_VALKIND_U32, nullptr, 1, arr.GetAddressOf()));
    YX_VAL v;
    // Saving writes the value's kind without comparing it with the array, so this mismatch does
    // reach the stream: the header says text elements, the array data says u32. The check is left
    // to the load.
    v.kind = YX_VALKIND_ARR | YX_VALKIND_STRA;  // what a hostile sender may claim
    v.data.p = arr.Get();
    arr->AddRef();
    YxP<IYxStm> stm = NewVecStm();
    ASSERT_EQ(S_OK, YX_VAL::Save(&v, stm, 0));
    stm->Seek(0, 0, nullptr);
    YX_VAL back;
    EXPECT_EQ(YX_E_FILE_CORRUPT, YX_VAL::Load(&back, stm, 0));
}

TEST(ValLoad, ObjectOfAClassTheStreamNames_IsNeverCreated)
{
    // An empty value, and one holding an object of another class.
    std::string hex = "01 80 00 00 40 00 00 00 00 01 01 " + GuidHex(CLSID_TestSavable) + " 01 05 00 00 00";
    // With nothing held, there is no class to match against the stored id. The load must fail
    // without creating anything, since the class id comes from whoever wrote the stream.
    YX_VAL empty;
    YxP<IYxStm> stm = StreamOf(Bytes(hex));
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, YX_VAL::Load(&empty, stm, 0));
    EXPECT_EQ(nullptr, empty.data.unk);
    // That is 9 + 2 + 16 bytes. The object's own five bytes stay unread, because the class is
    // settled first.
    EXPECT_EQ(27u, stm->GetPos());  // header, envelope head and class id read

    YX_VAL other;
    other.kind = YX_VALKIND_UNK;
    YxP<IUnknown> foreign = NewSavable(1, true);
    other.data.unk = foreign.Get();
    foreign->AddRef();
    stm = StreamOf(Bytes(hex));
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, YX_VAL::Load(&other, stm, 0));
    EXPECT_EQ(nullptr, other.data.unk);
    // Only the reference in foreign is left, so the value released the object it held when the
    // class did not match.
    EXPECT_EQ(1u, YxGetRefCount(foreign));

    // The held object of the stored class is reused, not replaced.
    YX_VAL same;
    same.kind = YX_VALKIND_UNK;
    YxP<IUnknown> mine = NewSavable(0);
    same.data.unk = mine.Get();
    mine->AddRef();
    stm = StreamOf(Bytes(hex));
    EXPECT_EQ(S_OK, YX_VAL::Load(&same, stm, 0));
    // The same pointer with a new number: the object's own load ran on the instance already held,
    // so other holders of that object see the change as well.
    EXPECT_EQ(mine.Get(), same.data.unk);
    EXPECT_EQ(5u, TestSavable::Of(mine)->number);
}

TEST(ValSave, RecordsAndUnsavableObjects_AreRefused)
{
    YX_VAL rec;
    rec.kind = 0x105;
    YxP<IUnknown> obj = NewSavable(1);
    rec.data.rec.obj = obj.Get();
    rec.data.rec.offset = 0;
    obj->AddRef();
    HRESULT hr = S_OK;
    // The header goes out before the kind turns out to have no saved form. A caller must therefore
    // discard the stream contents after a failed save.
    EXPECT_EQ("01 05 01 00 00 00 00 00 00", SavedHex(rec, &hr));
    EXPECT_EQ(E_NOTIMPL, hr);

    // An object without save support: the envelope is not written.
    YxP<IYxStm> plain = NewVecStm("x");
    YX_VAL v;
    v.kind = YX_VALKIND_STM;
    v.data.unk = plain.Get();
    plain->AddRef();
    EXPECT_EQ("01 81 00 00 40 00 00 00 00", SavedHex(v, &hr));
    EXPECT_EQ(E_NOTIMPL, hr);
}

// The process dispatch sends some objects by reference through the callback.
HRESULT MarkerCb(void* ctx, uint32_t kind, uint32_t, YX_VAL*, IYxSeqStm* stm, uint32_t)
{
    // Counts before looking at the kind, so calls that are declined count too; the totals in the
    // test below rely on that.
    ++*static_cast<int*>(ctx);
    // Declining must leave the stream untouched, because Save then writes the default data part
    // right after the header.
    if (kind != YX_VALKIND_UNK)
        return YX_S_NOT_HANDLED;
    BYTE marker = 0xEE;
    return YxStmWriteExact(stm, &marker, 1);
}

// The header is written by Save in either case and the callback replaces only what follows it. For
// the object, the single byte EE stands where the envelope would be; for the number, the callback
// declines and the usual four bytes appear.
TEST(ValSave, Callback_HandlesTheDataPartOrLeavesItToTheDefault)
{
    int calls = 0;
    YX_VAL obj;
    obj.kind = YX_VALKIND_UNK;
    obj.data.unk = NewSavable(3).Detach();
    YxP<IYxStm> stm = NewVecStm();
    EXPECT_EQ(S_OK, YX_VAL::Save(&obj, stm, 0, &MarkerCb, &calls));
    EXPECT_EQ("01 80 00 00 40 00 00 00 00 EE", HexBytes(VecOf(stm)->data));

    YX_VAL num;
    num.SetUInt32(5);
    stm = NewVecStm();
    EXPECT_EQ(S_OK, YX_VAL::Save(&num, stm, 0, &MarkerCb, &calls));
    EXPECT_EQ("01 07 00 00 00 00 00 00 00 05 00 00 00", HexBytes(VecOf(stm)->data));
    EXPECT_EQ(2, calls);

    // Not asked when there is no data part.
    YX_VAL none;
    // A dispatch value without an object is saved as null, so Save has nothing to offer the
    // callback and the count stays at 2.
    none.kind = YX_VALKIND_DISP;
    stm = NewVecStm();
    EXPECT_EQ(S_OK, YX_VAL::Save(&none, stm, 0, &MarkerCb, &calls));
    EXPECT_EQ(2, calls);
}

TEST(ValLoad, SecureTextComesBackFlaggedForWiping)
{
    YxP<IYxStm> stm = StreamOf(Bytes("01 41 00 00 00 10 00 00 00 01 00 03 68 69"));
    YX_VAL v;
    ASSERT_EQ(S_OK, YX_VAL::Load(&v, stm, 0));
    EXPECT_EQ(YX_VAL_F_SECURE, v.flags);
    // The flag in the header is not enough by itself: the newly allocated text block must also be
    // marked, since the wiping takes place when that block is freed.
    EXPECT_NE(0u, YxBsobIsWipeOnFree(v.data.p));
}

// --- object envelope -------------------------------------------------------------

TEST(ObjSaveLoad, Envelope)
{
    // The same envelope as inside a value, without the nine-byte header. It takes 2 + 16 bytes
    // plus the five the object writes, 23 in all.
    YxP<IUnknown> obj = NewSavable(0x01020304);
    YxP<IYxStm> stm = NewVecStm();
    EXPECT_EQ(S_OK, YxObjSave(obj, stm, 0));
    EXPECT_EQ("01 01 " + GuidHex(CLSID_TestSavable) + " 01 04 03 02 01", HexBytes(VecOf(stm)->data));

    // Without save support or class information: nothing written.
    YxP<IYxStm> empty = NewVecStm();
    EXPECT_EQ(E_NOTIMPL, YxObjSave(empty, stm, 0));
    EXPECT_EQ(E_NOTIMPL, YxObjSave(nullptr, stm, 0));
    // Still the 23 bytes of the first save: both refusals came before the first write, so a stream
    // in use is not spoiled by them.
    EXPECT_EQ(23u, VecOf(stm)->data.size());
}

TEST(ObjSaveLoad, LoadCases)
{
    // No object: the holder is emptied.
    YxP<IUnknown> held = NewSavable(1);
    YxP<IYxStm> stm = StreamOf(Bytes("01 00"));
    EXPECT_EQ(S_OK, YxObjLoad(&held, stm, 0));
    EXPECT_FALSE(held);

    // A first byte 02: fails after one byte.
    stm = StreamOf(Bytes("02 01"));
    EXPECT_EQ(YX_E_FILE_CORRUPT, YxObjLoad(&held, stm, 0));
    EXPECT_EQ(1u, stm->GetPos());
    EXPECT_EQ(E_INVALIDARG, YxObjLoad(nullptr, stm, 0));

    // A failing Load leaves the object in the holder.
    held = NewSavable(7);
    IUnknown* before = held.Get();
    // The class id matches, so the object's own load is called, and it rejects the leading 09
    // where it writes 01. This differs from a class mismatch inside a value, which drops the held
    // object.
    stm = StreamOf(Bytes("01 01 " + GuidHex(CLSID_TestSavable) + " 09 00"));
    EXPECT_EQ(YX_E_FILE_CORRUPT, YxObjLoad(&held, stm, 0));
    EXPECT_EQ(before, held.Get());
}

}  // namespace
