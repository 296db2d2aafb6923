// The GDI-object holder: deletes what it holds, and keeps a handle the
// system would not delete.
#include "YxGenI/GdiObj.h"

#include <gtest/gtest.h>

namespace {

TEST(GdiObj, DeletesItsObjectAndAttachReplacesIt)
{
    HBRUSH a = ::CreateSolidBrush(RGB(1, 2, 3));
    HBRUSH b = ::CreateSolidBrush(RGB(4, 5, 6));
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    {
        YxGdiObj holder(a);
        EXPECT_EQ(a, holder.Get());
        holder.Attach(b);
        EXPECT_EQ(b, holder.Get());
        // The replaced brush is gone.
        EXPECT_EQ(0u, ::GetObjectType(a));
    }
    EXPECT_EQ(0u, ::GetObjectType(b));
}

TEST(GdiObj, DetachHandsTheObjectOverAndAnEmptyHolderDeletesNothing)
{
    HBRUSH a = ::CreateSolidBrush(RGB(1, 2, 3));
    YxGdiObj holder(a);
    EXPECT_EQ(a, holder.Detach());
    EXPECT_TRUE(holder.DeleteObject());
    EXPECT_EQ(static_cast<DWORD>(OBJ_BRUSH), ::GetObjectType(a));
    ::DeleteObject(a);
}

TEST(GdiObj, AHandleTheSystemRefusesToDeleteStaysHeld)
{
    // Not an object: the deletion fails and the holder does not pretend it worked.
    YxGdiObj bogus(reinterpret_cast<HGDIOBJ>(static_cast<UINT_PTR>(0x7FFFFFF0)));
    EXPECT_FALSE(bogus.DeleteObject());
    EXPECT_NE(nullptr, bogus.Get());
    bogus.Detach();
}

}  // namespace
