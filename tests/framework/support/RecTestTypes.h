// Record types of the record, array and path tests.
#pragma once

#include "YxGenI.h"

// Defines small record classes, each listing its bases and members to a YxFmtDescriber through a
// static DescribeFbj. A member's entry carries its name, value kind, offset and flags, so the kind
// given there has to match the C++ field. Record-typed members name their type by adding its id to
// YX_VALKIND_REC_FIRST, which is why the ids must stay distinct. Some classes are deliberately
// odd: a repeated member name, ids that no class here has, and an array that exists before
// anything is loaded.
#define TEST_TYPE_BASE 0x7001u
#define TEST_TYPE_NESTED 0x7003u
#define TEST_TYPE_REC 0x7002u
#define TEST_TYPE_ITEM 0x7004u
#define TEST_TYPE_OTHER 0x7005u
#define TEST_TYPE_DUP 0x7006u

class CTestBase : public virtual YxFmtObjBase
{
public:
    static const uint32_t kFbjTypeId = TEST_TYPE_BASE;
    static void DescribeFbj(YxFmtDescriber& d, CTestBase* p)
    {
        YX_FBJ_BASE(d, p, YxFmtObjBase);
        YX_FBJ_MEMBER(d, p, A1, YX_VALKIND_U32, 0);
        YX_FBJ_MEMBER(d, p, A2, YX_VALKIND_STRA, YX_FMTMEM_MARKED);
    }
    // Inherited by CTestRec and CTestDup, whose descriptions reach it through YX_FBJ_BASE and do
    // not list it again.
    uint32_t A1 = 0;
    YxStrA A2;
};

class CTestNested : public virtual YxFmtObjBase
{
public:
    static const uint32_t kFbjTypeId = TEST_TYPE_NESTED;
    static void DescribeFbj(YxFmtDescriber& d, CTestNested* p)
    {
        YX_FBJ_BASE(d, p, YxFmtObjBase);
        YX_FBJ_MEMBER(d, p, X, YX_VALKIND_I32, 0);
        YX_FBJ_MEMBER(d, p, S, YX_VALKIND_STRA, 0);
    }
    int32_t X = 0;
    YxStrA S;
};

// A keyed element of record arrays.
class CTestItem : public virtual YxFmtObjBase
{
public:
    static const uint32_t kFbjTypeId = TEST_TYPE_ITEM;
    static void DescribeFbj(YxFmtDescriber& d, CTestItem* p)
    {
        YX_FBJ_BASE(d, p, YxFmtObjBase);
        YX_FBJ_MEMBER(d, p, Id, YX_VALKIND_STRA, YX_FMTMEM_KEY);
        YX_FBJ_MEMBER(d, p, Val, YX_VALKIND_U32, 0);
    }
    YxStrA Id;
    uint32_t Val = 0;
};

class CTestRec : public CTestBase
{
public:
    // Hides the id inherited from CTestBase; without this line CTestRec::kFbjTypeId would be
    // 0x7001, the base's.
    static const uint32_t kFbjTypeId = TEST_TYPE_REC;
    static void DescribeFbj(YxFmtDescriber& d, CTestRec* p)
    {
        // The base is virtual, so a CTestRec holds one YxFmtObjBase, the same one that CTestBase
        // uses.
        YX_FBJ_BASE(d, p, YxFmtObjBase);
        YX_FBJ_BASE(d, p, CTestBase);
        YX_FBJ_MEMBER(d, p, B1, YX_VALKIND_BOOL, 0);
        YX_FBJ_MEMBER(d, p, Nested, YX_VALKIND_REC_FIRST + TEST_TYPE_NESTED, 0);
        YX_FBJ_MEMBER(d, p, List, YX_VALKIND_ARR | YX_VALKIND_U32, 0);
        // An array kind is the array bit joined with the element kind, here the record kind of
        // CTestItem, whose Id is the key.
        YX_FBJ_MEMBER(d, p, Items, YX_VALKIND_ARR | (YX_VALKIND_REC_FIRST + TEST_TYPE_ITEM), 0);
        YX_FBJ_MEMBER(d, p, Secret, YX_VALKIND_U32, YX_FMTMEM_HIDDEN);
        YX_FBJ_MEMBER(d, p, Blob, YX_VALKIND_BYTES, 0);
    }
    bool B1 = false;
    YX_FBJ_REF Nested = {nullptr, 0};
    // Both arrays start as null, and this class has no code of its own that creates or releases
    // them.
    IYxArr* List = nullptr;
    IYxArr* Items = nullptr;
    uint32_t Secret = 0;
    void* Blob = nullptr;
};

// Has an A1 of the same kind as CTestBase but does not derive from it, so equal member names do
// not make the types related.
class CTestOther : public virtual YxFmtObjBase
{
public:
    static const uint32_t kFbjTypeId = TEST_TYPE_OTHER;
    static void DescribeFbj(YxFmtDescriber& d, CTestOther* p)
    {
        YX_FBJ_BASE(d, p, YxFmtObjBase);
        YX_FBJ_MEMBER(d, p, A1, YX_VALKIND_U32, 0);
    }
    uint32_t A1 = 0;
};

// Repeats its base's member name.
class CTestDup : public CTestBase
{
public:
    static const uint32_t kFbjTypeId = TEST_TYPE_DUP;
    static void DescribeFbj(YxFmtDescriber& d, CTestDup* p)
    {
        YX_FBJ_BASE(d, p, YxFmtObjBase);
        YX_FBJ_BASE(d, p, CTestBase);
        // Calls Member directly because the described name, A1, differs from the field's, A1Again;
        // the 4 is the size of that uint32_t.
        d.Member("A1", YX_VALKIND_U32, YX_FBJ_OFFSET_OF(p, A1Again), 4, 0);
    }
    uint32_t A1Again = 0;
};

// An array kept as JSON option text.
#define TEST_TYPE_TEXT 0x7007u
class CTestText : public virtual YxFmtObjBase
{
public:
    static const uint32_t kFbjTypeId = TEST_TYPE_TEXT;
    static void DescribeFbj(YxFmtDescriber& d, CTestText* p)
    {
        YX_FBJ_BASE(d, p, YxFmtObjBase);
        YX_FBJ_MEMBER(d, p, Words, YX_VALKIND_ARR | YX_VALKIND_U32, YX_FMTMEM_AS_TEXT);
    }
    IYxArr* Words = nullptr;
};

// Its constructor fills the array member itself.
#define TEST_TYPE_PREFILLED 0x7008u
class CTestPrefilled : public virtual YxFmtObjBase
{
public:
    static const uint32_t kFbjTypeId = TEST_TYPE_PREFILLED;
    static void DescribeFbj(YxFmtDescriber& d, CTestPrefilled* p)
    {
        YX_FBJ_BASE(d, p, YxFmtObjBase);
        YX_FBJ_MEMBER(d, p, List, YX_VALKIND_ARR | YX_VALKIND_U32, 0);
        // No class here has the id 0x7FFF, so the element type of this array is unknown.
        YX_FBJ_MEMBER(d, p, Unknown, YX_VALKIND_ARR | (YX_VALKIND_REC_FIRST + 0x7FFF), 0);
    }
    // Creates List only; Unknown is left as its default constructor made it.
    CTestPrefilled() { YxArrCreate(YX_VALKIND_U32, nullptr, 3, List.GetAddressOf()); }
    YxP<IYxArr> List;
    YxP<IYxArr> Unknown;
};

// A nested record of a type nobody registered.
#define TEST_TYPE_BAD_NESTED 0x7009u
class CTestBadNested : public virtual YxFmtObjBase
{
public:
    static const uint32_t kFbjTypeId = TEST_TYPE_BAD_NESTED;
    static void DescribeFbj(YxFmtDescriber& d, CTestBadNested* p)
    {
        YX_FBJ_BASE(d, p, YxFmtObjBase);
        YX_FBJ_MEMBER(d, p, Missing, YX_VALKIND_REC_FIRST + 0x7FFE, 0);
    }
    // Described with id 0x7FFE, which no class here has; the outer record has a proper id of its
    // own.
    YX_FBJ_REF Missing = {nullptr, 0};
};

// A registry holding the generic record and the test types (not the dup).
IYxFbjs* TestRegistry();
