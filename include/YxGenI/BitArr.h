// Bit arrays and arrays of small fixed-width bit fields. Arrays and records
// keep the YX_VAL flag words of their elements in a bit-field array beside
// the raw data, and write them with their own data: the saved forms below are
// part of saved arrays.
//
// Saved YxBitArr: byte 1, compact bit count, the words (4 bytes each, LE).
// Saved YxBitFieldArr: byte 1, byte format type, byte width, saved YxBitArr.
#pragma once

#include "YxGenI/ArrData.h"

class YxBitArr
{
public:
    // One storage word; only its bits 0-3 are used (bit i lives in word i / 4
    // at position i % 4), the other 28 stay zero. The layout is the saved one.
    struct BITSET
    {
        uint32_t bits;
        BITSET() : bits(0) {}
    };
    static const uint32_t kBitsPerWord = 4;

    YxBitArr() : m_count(0) {}
    ~YxBitArr() {}
    YxBitArr(const YxBitArr&) = delete;
    YxBitArr& operator=(const YxBitArr&) = delete;

    uint32_t GetCount() const { return m_count; }
    // False past the end.
    bool GetBit(uint32_t i) const;
    // Sets bit k of *out for every set bit start + k (bits are only set).
    void GetBits(uint32_t start, uint32_t n, uint32_t* out) const;
    // Past the end: false is S_FALSE (nothing changes), true grows first.
    // S_FALSE when the bit already had the value.
    HRESULT SetBit(uint32_t i, bool value);
    HRESULT SetBits(uint32_t start, uint32_t n, uint32_t bits);
    HRESULT SetCount(uint32_t n);

    HRESULT Save(IYxSeqStm* stm) const;
    HRESULT Load(IYxSeqStm* stm);

private:
    YxArrDataT<BITSET, YxArrDataInfoStdT<BITSET, 5, 0>> m_words;
    uint32_t m_count;
};

struct YX_BITFIELD_DESC
{
    const uint32_t* bitValues;  // bit k of a field stands for bitValues[k]
    uint32_t defaultValue;      // what new items receive
    uint8_t formatType;
};

class YxBitFieldArr
{
public:
    YxBitFieldArr() {}
    virtual ~YxBitFieldArr() {}
    YxBitFieldArr(const YxBitFieldArr&) = delete;
    YxBitFieldArr& operator=(const YxBitFieldArr&) = delete;

    // Fills the descriptor and returns the field width in bits.
    virtual uint8_t Describe(YX_BITFIELD_DESC* desc) const = 0;

    uint32_t GetItemCount() const;
    // 0 past the end.
    uint32_t GetItem(uint32_t i) const;
    // Grows to i + 1 items; the new value is value | (old & ~mask).
    HRESULT SetItem(uint32_t i, uint32_t value, uint32_t mask);
    // Growing gives the new items the default value; shrinking drops the last.
    HRESULT SetItemCount(uint32_t n);
    // Moves the items from i on one place up (a default item at i) or down.
    HRESULT InsertItemAt(uint32_t i);
    HRESULT RemoveItemAt(uint32_t i);

    HRESULT Save(IYxSeqStm* stm) const;
    HRESULT Load(IYxSeqStm* stm);

protected:
    uint32_t FieldToValue(uint32_t field, const YX_BITFIELD_DESC& d, uint8_t width) const;
    uint32_t ValueToField(uint32_t value, const YX_BITFIELD_DESC& d, uint8_t width) const;

    YxBitArr m_bits;
};

// The flag words of array elements and record members: the low five YX_VAL
// flag bits in five bits per item, default 0, format type 1.
class YxValFlagsBitFieldArr : public YxBitFieldArr
{
public:
    uint8_t Describe(YX_BITFIELD_DESC* desc) const override;
};
