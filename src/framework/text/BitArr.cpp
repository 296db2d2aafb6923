/*
 * Keeps a growable run of bits packed into words, lowest bit first, and builds on it an array of
 * items that each take a fixed number of bits. Item i of width w occupies bits i * w to i * w + w
 * - 1, and Describe supplies the width, the flag value behind each bit and the default. Item reads
 * and writes go through GetBits and SetBits, which handle at most 32 bits a call. Both classes
 * rely on unused bits of the last word being zero, so that growth exposes clear bits.
 */
#include "YxGenI/BitArr.h"
#include "YxGenI/Transfer.h"
#include "streams/SavedForm.h"

namespace {

// Rounds up by testing the remainder, because adding kBitsPerWord - 1 first would overflow for
// counts near the 32-bit limit. With 32-bit words, 33 bits need 2 words.
uint32_t WordsFor(uint32_t bits) { return bits / YxBitArr::kBitsPerWord + ((bits % YxBitArr::kBitsPerWord) ? 1 : 0); }

// Words are read in slices, so that a damaged count in a short stream fails
// on the missing bytes instead of on one huge allocation.
const uint32_t kLoadSliceWords = 4096;

}  // namespace

bool YxBitArr::GetBit(uint32_t i) const
{
    if (i >= m_count)
        return false;
    return (m_words[i / kBitsPerWord].bits >> (i % kBitsPerWord)) & 1u;
}

// Bits are ORed into *out and it is not cleared first, so the caller must start it at zero.
// Positions past the count add nothing.
void YxBitArr::GetBits(uint32_t start, uint32_t n, uint32_t* out) const
{
    if (!out)
        return;
    for (uint32_t k = 0; k < n && k < 32; ++k)
        if (GetBit(start + k))
            *out |= 1u << k;
}

// Returns S_FALSE when the bit already had the value. Setting a bit past the end grows the array
// up to it, while clearing one there leaves the count alone, since it already reads as false.
HRESULT YxBitArr::SetBit(uint32_t i, bool value)
{
    if (i >= m_count)
    {
        if (!value)
            return S_FALSE;
        // For this index i + 1 would wrap to 0 and empty the array instead of growing it.
        if (i == 0xFFFFFFFFu)
            return E_INVALIDARG;
        HRESULT hr = SetCount(i + 1);
        if (FAILED(hr))
            return hr;
    }
    uint32_t& word = m_words[i / kBitsPerWord].bits;
    uint32_t mask = 1u << (i % kBitsPerWord);
    if (((word & mask) != 0) == value)
        return S_FALSE;
    if (value)
        word |= mask;
    else
        word &= ~mask;
    return S_OK;
}

// Trailing zero bits do not extend the array: with a count of 4, writing binary 001 as 3 bits at 4
// leaves a count of 5, not 7. Callers that need the full length set the count first.
HRESULT YxBitArr::SetBits(uint32_t start, uint32_t n, uint32_t bits)
{
    for (uint32_t k = 0; k < n && k < 32; ++k)
    {
        HRESULT hr = SetBit(start + k, ((bits >> k) & 1u) != 0);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT YxBitArr::SetCount(uint32_t n)
{
    uint32_t words = WordsFor(n);
    HRESULT hr = m_words.SetCount(words);
    if (FAILED(hr))
        return hr;
    // Bits beyond the new count must read as zero when the array grows again.
    if (n < m_count && words)
    {
        // Shrinking from 40 to 35 bits with 32-bit words gives used = 3, and the mask 7 keeps bits
        // 32 to 34. A remainder of 0 means the last word is full and needs no mask.
        uint32_t used = n % kBitsPerWord;
        if (used)
            m_words[words - 1].bits &= (1u << used) - 1u;
    }
    m_count = n;
    return S_OK;
}

HRESULT YxBitArr::Save(IYxSeqStm* stm) const
{
    BYTE version = 1;
    HRESULT hr = YxStmWriteExact(stm, &version, 1);
    if (SUCCEEDED(hr))
        hr = YxStmWriteLen(stm, m_count);
    uint32_t words = WordsFor(m_count);
    for (uint32_t w = 0; SUCCEEDED(hr) && w < words; ++w)
    {
        // Split by shifts, low byte first, so the stored form does not depend on the machine's
        // byte order: 0x11223344 is written as 44 33 22 11.
        uint32_t v = m_words[w].bits;
        BYTE b[4] = {(BYTE)v, (BYTE)(v >> 8), (BYTE)(v >> 16), (BYTE)(v >> 24)};
        hr = YxStmWriteExact(stm, b, 4);
    }
    return hr;
}

// A failure in the version or the count leaves the old content in place; a failure after that
// leaves the array empty.
HRESULT YxBitArr::Load(IYxSeqStm* stm)
{
    HRESULT hr = YxStmReadVersion(stm, 1);
    if (FAILED(hr))
        return hr;
    UINT count = 0;
    hr = YxStmReadLen(stm, &count);
    if (FAILED(hr))
        return hr;
    m_words.SetCount(0);
    m_count = 0;
    uint32_t words = WordsFor(count);
    uint32_t done = 0;
    while (done < words)
    {
        // 10000 words arrive as slices of 4096, 4096 and 1808, and memory grows only after the
        // previous slice was really read.
        uint32_t slice = words - done < kLoadSliceWords ? words - done : kLoadSliceWords;
        hr = m_words.SetCount(done + slice);
        if (FAILED(hr))
            break;
        for (uint32_t w = 0; w < slice; ++w)
        {
            BYTE b[4];
            hr = YxStmReadExact(stm, b, 4);
            if (FAILED(hr))
                break;
            m_words[done + w].bits =
                (uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16) | ((uint32_t)b[3] << 24);
        }
        if (FAILED(hr))
            break;
        done += slice;
    }
    if (FAILED(hr))
    {
        m_words.SetCount(0);
        return hr;
    }
    // A damaged last word may hold bits past the count: they must read as zero
    // when the array grows, as after SetCount.
    if (count % kBitsPerWord)
        m_words[words - 1].bits &= (1u << (count % kBitsPerWord)) - 1u;
    m_count = count;
    return S_OK;
}

// ---------------------------------------------------------------------------

uint32_t YxBitFieldArr::FieldToValue(uint32_t field, const YX_BITFIELD_DESC& d, uint8_t width) const
{
    uint32_t v = 0;
    for (uint8_t k = 0; k < width && k < 32; ++k)
        if ((field >> k) & 1u)
            v |= d.bitValues[k];
    return v;
}

// A field bit is set when the value shares at least one bit with its table entry. Value bits found
// in no entry are lost: with the table 0x01 to 0x10, 0x32 becomes field 0x12.
uint32_t YxBitFieldArr::ValueToField(uint32_t value, const YX_BITFIELD_DESC& d, uint8_t width) const
{
    uint32_t f = 0;
    for (uint8_t k = 0; k < width && k < 32; ++k)
        if (d.bitValues[k] & value)
            f |= 1u << k;
    return f;
}

uint32_t YxBitFieldArr::GetItemCount() const
{
    YX_BITFIELD_DESC d;
    uint8_t w = Describe(&d);
    return w ? m_bits.GetCount() / w : 0;
}

// An index past the end gives 0, not the default value.
uint32_t YxBitFieldArr::GetItem(uint32_t i) const
{
    YX_BITFIELD_DESC d;
    uint8_t w = Describe(&d);
    if (!w || i >= m_bits.GetCount() / w)
        return 0;
    uint32_t field = 0;
    m_bits.GetBits(i * w, w, &field);
    return FieldToValue(field, d, w);
}

HRESULT YxBitFieldArr::SetItemCount(uint32_t n)
{
    YX_BITFIELD_DESC d;
    uint8_t w = Describe(&d);
    if (!w)
        return E_UNEXPECTED;
    uint32_t old = m_bits.GetCount() / w;
    // Keeps n * w within 32 bits; for a width of 5 the largest count is 858993459.
    if (n > 0xFFFFFFFFu / w)
        return E_INVALIDARG;
    if (n <= old)
        return n == old ? S_OK : m_bits.SetCount(n * w);
    HRESULT hr = m_bits.SetCount(n * w);
    if (FAILED(hr))
        return hr;
    // Grown bits read as zero, so a default whose field is 0 needs no writing.
    uint32_t field = ValueToField(d.defaultValue, d, w);
    if (field)
        for (uint32_t i = old; i < n; ++i)
            m_bits.SetBits(i * w, w, field);
    return S_OK;
}

HRESULT YxBitFieldArr::SetItem(uint32_t i, uint32_t value, uint32_t mask)
{
    YX_BITFIELD_DESC d;
    uint8_t w = Describe(&d);
    if (!w)
        return E_UNEXPECTED;
    if (i >= GetItemCount())
    {
        HRESULT hr = SetItemCount(i + 1);
        if (FAILED(hr))
            return hr;
    }
    uint32_t old = GetItem(i);
    // The mask selects which old bits are dropped, and value is ORed in whole, even outside the
    // mask. Old 0x05 with mask 0x04 and value 0x02 gives 0x03.
    uint32_t now = value | (old & ~mask);
    return m_bits.SetBits(i * w, w, ValueToField(now, d, w));
}

HRESULT YxBitFieldArr::InsertItemAt(uint32_t i)
{
    YX_BITFIELD_DESC d;
    uint8_t w = Describe(&d);
    uint32_t n = GetItemCount();
    if (!w || i > n)
        return E_INVALIDARG;
    HRESULT hr = SetItemCount(n + 1);
    if (FAILED(hr))
        return hr;
    // Moves from the back so that no item is overwritten before it is copied. Inserting at 1 among
    // 3 items copies 2 to 3, then 1 to 2.
    for (uint32_t k = n; k > i; --k)
    {
        uint32_t field = 0;
        m_bits.GetBits((k - 1) * w, w, &field);
        m_bits.SetBits(k * w, w, field);
    }
    return m_bits.SetBits(i * w, w, ValueToField(d.defaultValue, d, w));
}

HRESULT YxBitFieldArr::RemoveItemAt(uint32_t i)
{
    YX_BITFIELD_DESC d;
    uint8_t w = Describe(&d);
    uint32_t n = GetItemCount();
    if (!w || i >= n)
        return E_INVALIDARG;
    // Moves from the front, the reverse of insertion: removing 1 of 4 items copies 2 to 1, then 3
    // to 2, and the last place is cut off.
    for (uint32_t k = i; k + 1 < n; ++k)
    {
        uint32_t field = 0;
        m_bits.GetBits((k + 1) * w, w, &field);
        m_bits.SetBits(k * w, w, field);
    }
    return m_bits.SetCount((n - 1) * w);
}

HRESULT YxBitFieldArr::Save(IYxSeqStm* stm) const
{
    YX_BITFIELD_DESC d;
    uint8_t w = Describe(&d);
    BYTE head[3] = {1, d.formatType, w};
    HRESULT hr = YxStmWriteExact(stm, head, 3);
    if (SUCCEEDED(hr))
        hr = m_bits.Save(stm);
    return hr;
}

HRESULT YxBitFieldArr::Load(IYxSeqStm* stm)
{
    YX_BITFIELD_DESC d;
    uint8_t w = Describe(&d);
    BYTE head[3] = {0, 0, 0};
    HRESULT hr = YxStmReadExact(stm, head, 1);
    if (FAILED(hr))
        return hr;
    if (head[0] != 1)
        return YX_E_FILE_CORRUPT;
    hr = YxStmReadExact(stm, head + 1, 2);
    if (FAILED(hr))
        return hr;
    uint8_t type = head[1];
    uint8_t storedWidth = head[2];
    if (type == d.formatType && storedWidth == w)
        return m_bits.Load(stm);
    // Type 0 and types newer than this class knows are refused. With a formatType of 1, only type
    // 1 gets past here.
    if (type == 0 || type > d.formatType || storedWidth == 0)
        return YX_E_FILE_CORRUPT;

    // Read into a separate array, so a failed read leaves the current items untouched.
    YxBitArr saved;
    hr = saved.Load(stm);
    if (FAILED(hr))
        return hr;
    uint32_t items = saved.GetCount() / storedWidth;
    if (w == 0 || items > 0xFFFFFFFFu / w)
        return YX_E_FILE_CORRUPT;
    hr = m_bits.SetCount(0);
    if (SUCCEEDED(hr))
        hr = m_bits.SetCount(items * w);
    for (uint32_t i = 0; SUCCEEDED(hr) && i < items; ++i)
    {
        if (type != d.formatType)
            return E_NOTIMPL;
        uint32_t field = 0;
        saved.GetBits(i * storedWidth, storedWidth < 32 ? storedWidth : 32, &field);
        // A narrower width drops the high bits: 0xE3 stored in 8 bits becomes 0x03 in 5. A wider
        // one leaves the added bits clear.
        if (w < 32)
            field &= (1u << w) - 1u;
        hr = m_bits.SetBits(i * w, w, field);
    }
    return hr;
}

uint8_t YxValFlagsBitFieldArr::Describe(YX_BITFIELD_DESC* desc) const
{
    // Static because desc keeps a pointer to the table after the return. The returned width must
    // match its number of entries.
    static const uint32_t kBits[5] = {0x01, 0x02, 0x04, 0x08, 0x10};
    desc->bitValues = kBits;
    desc->defaultValue = 0;
    desc->formatType = 1;
    return 5;
}
