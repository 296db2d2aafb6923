// Array elements reached through an item reference: appended through a
// holder, written and read as UTF-16 text.
#include "YxGenI/Arr.h"
#include "YxGenI/Val.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ItemRef, AppendItem_RefersToTheNewLastElement)
{
    YxP<IYxArr> none;
    HRESULT hr = S_OK;
    YxDispItemRef missing(nullptr, 0);
    // The holder has no array, so AppendItem reports the state error through hr. The reference,
    // which started at index 0, comes back with 0xFFFFFFFF and so cannot pass for one to the first
    // element.
    none.AppendItem(missing, &hr);
    EXPECT_EQ(YX_E_INVALID_STATE, hr);
    EXPECT_EQ(0xFFFFFFFFu, missing.GetIndex());

    YxP<IYxArr> arr;
    ASSERT_EQ(S_OK, YxArrCreate(YX_VALKIND_STRW, nullptr, 2, arr.GetAddressOf()));
    YxDispItemRef item(nullptr, 0);
    arr.AppendItem(item, &hr);
    EXPECT_EQ(S_OK, hr);
    // The array was created with two elements, so the appended one is at index 2 and the count
    // grows to 3.
    EXPECT_EQ(2u, item.GetIndex());
    EXPECT_EQ(3u, arr->GetCount());
    // A piece without a terminator: only its own characters arrive.
    EXPECT_EQ(S_OK, item.SetPieceW(YxStrPieceW(L"abcdef", 3)));
    YxStrPieceW back = item.GetPieceW(&hr);
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ(std::wstring(L"abc"), std::wstring(back.m_p, back.GetLength()));
}

TEST(ItemRef, GetPieceW_ConvertsANumberAndRefusesAnObject)
{
    YxP<IYxArr> numbers;
    ASSERT_EQ(S_OK, YxArrCreate(YX_VALKIND_U32, nullptr, 1, numbers.GetAddressOf()));
    YxDispItemRef n(numbers, 0);
    n.SetUInt32(42);
    HRESULT hr = E_FAIL;
    // The element holds the number 42, not text, so GetPieceW has to make the two characters "42"
    // itself.
    YxStrPieceW text = n.GetPieceW(&hr);
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ(std::wstring(L"42"), std::wstring(text.m_p, text.GetLength()));

    YxP<IYxArr> objects;
    ASSERT_EQ(S_OK, YxArrCreate(YX_VALKIND_DISP, nullptr, 1, objects.GetAddressOf()));
    YxDispItemRef o(objects, 0);
    YxStrPieceW none = o.GetPieceW(&hr);
    EXPECT_TRUE(FAILED(hr));
    EXPECT_EQ(0u, none.m_p ? none.GetLength() : 0u);

    // Building a reference past the end of this one-element array is allowed here; the failure
    // appears when the element is read.
    YxDispItemRef outside(numbers, 5);
    outside.GetPieceW(&hr);
    EXPECT_TRUE(FAILED(hr));
}

}  // namespace
