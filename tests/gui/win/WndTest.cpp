// The window layer: objects bound to their windows, message maps chained to
// the base class, subclassed controls that keep their own procedure.
#include "Win/Wnd.h"

#include "WinTestUtil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const UINT kMsgA = WM_APP + 1;
const UINT kMsgB = WM_APP + 2;

class BaseWnd : public YxWnd
{
public:
    std::vector<UINT> seen;
    int finals = 0;
    YX_MSG_MAP_BEGIN()
    YX_MSG_HANDLER(kMsgB, OnB)
    YX_MSG_HANDLER(kMsgA, OnBaseA)
    YX_MSG_MAP_END(YxWnd)

protected:
    void OnFinalMessage(HWND) override { ++finals; }

private:
    bool OnB(WPARAM, LPARAM, LRESULT& r)
    {
        seen.push_back(kMsgB);
        r = 20;
        return true;
    }
    bool OnBaseA(WPARAM, LPARAM, LRESULT& r)
    {
        r = 99;  // only reached when the derived map leaves the message
        return true;
    }
};

class DerivedWnd : public BaseWnd
{
public:
    bool takeA = true;
    YX_MSG_MAP_BEGIN()
    YX_MSG_HANDLER(kMsgA, OnA)
    YX_MSG_MAP_END(BaseWnd)

private:
    bool OnA(WPARAM wp, LPARAM, LRESULT& r)
    {
        seen.push_back(kMsgA);
        r = static_cast<LRESULT>(wp) + 1;
        return takeA;  // false: the base's entry gets it
    }
};

// Counts the characters a subclassed edit receives before its own procedure.
class CountingEdit : public YxWnd
{
public:
    int chars = 0;
    YX_MSG_MAP_BEGIN()
    YX_MSG_HANDLER(WM_CHAR, OnChar)
    YX_MSG_MAP_END(YxWnd)

private:
    bool OnChar(WPARAM, LPARAM, LRESULT&)
    {
        ++chars;
        return false;  // the edit still types it
    }
};


const RECT kRect = {10, 10, 210, 110};

}  // namespace

TEST(Wnd, Create_BindsObjectAndRunsTheMapBeforeTheDefaultProcedure)
{
    DerivedWnd w;
    ASSERT_EQ(S_OK, w.Create(L"YxTestWnd", nullptr, kRect, L"Title", WS_OVERLAPPEDWINDOW));
    ASSERT_NE(nullptr, w.Get());
    EXPECT_EQ(&w, YxWnd::FromHandle(w.Get()));
    EXPECT_FALSE(w.IsSubclassed());

    EXPECT_EQ(6, ::SendMessageW(w.Get(), kMsgA, 5, 0));   // derived entry
    EXPECT_EQ(20, ::SendMessageW(w.Get(), kMsgB, 0, 0));  // chained to the base
    w.takeA = false;
    EXPECT_EQ(99, ::SendMessageW(w.Get(), kMsgA, 5, 0));  // declined: the base's entry
    EXPECT_EQ(L"Title", yxgt::WindowText(w.Get()));                 // DefWindowProcW
    EXPECT_EQ((std::vector<UINT>{kMsgA, kMsgB, kMsgA}), w.seen);

    // A second window on the same object is refused; the first stays.
    HWND first = w.Get();
    EXPECT_EQ((HRESULT)0x8007139F, w.Create(L"YxTestWnd", nullptr, kRect, L"", WS_OVERLAPPEDWINDOW));
    EXPECT_EQ(first, w.Get());
}

TEST(Wnd, DestroyedWindow_LetsTheObjectGoOnce)
{
    BaseWnd w;
    ASSERT_EQ(S_OK, w.Create(L"YxTestWnd", nullptr, kRect, L"", WS_OVERLAPPEDWINDOW));
    HWND hwnd = w.Get();
    ::DestroyWindow(hwnd);
    EXPECT_EQ(nullptr, w.Get());
    EXPECT_EQ(nullptr, YxWnd::FromHandle(hwnd));
    EXPECT_EQ(1, w.finals);
    // The object can make a new window afterwards.
    EXPECT_EQ(S_OK, w.Create(L"YxTestWnd", nullptr, kRect, L"", WS_OVERLAPPEDWINDOW));
}

TEST(Wnd, ObjectGoingFirst_DestroysItsWindow)
{
    HWND hwnd = nullptr;
    {
        BaseWnd w;
        ASSERT_EQ(S_OK, w.Create(L"YxTestWnd", nullptr, kRect, L"", WS_OVERLAPPEDWINDOW));
        hwnd = w.Get();
    }
    EXPECT_FALSE(::IsWindow(hwnd));
}

TEST(Wnd, Subclass_KeepsTheControlsOwnProcedureAndGivesItBack)
{
    HWND edit = ::CreateWindowExW(0, L"EDIT", L"", WS_OVERLAPPEDWINDOW, 10, 10, 200, 40, nullptr, nullptr,
                                  ::GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(nullptr, edit);
    LONG_PTR own = ::GetWindowLongPtrW(edit, GWLP_WNDPROC);
    {
        CountingEdit w;
        ASSERT_EQ(S_OK, w.Subclass(edit));
        EXPECT_TRUE(w.IsSubclassed());
        EXPECT_NE(own, ::GetWindowLongPtrW(edit, GWLP_WNDPROC));
        // Bound once: a second object is refused.
        CountingEdit other;
        EXPECT_EQ((HRESULT)0x8007139F, other.Subclass(edit));

        ::SendMessageW(edit, WM_CHAR, L'a', 0);
        ::SendMessageW(edit, WM_CHAR, L'b', 0);
        EXPECT_EQ(2, w.chars);
        EXPECT_EQ(L"ab", yxgt::WindowText(edit));  // the edit's own procedure typed them

        EXPECT_EQ(edit, w.Unsubclass());
        EXPECT_EQ(own, ::GetWindowLongPtrW(edit, GWLP_WNDPROC));
        EXPECT_EQ(nullptr, YxWnd::FromHandle(edit));
        ::SendMessageW(edit, WM_CHAR, L'c', 0);
        EXPECT_EQ(2, w.chars);
    }
    // The object let go of it: the window lives on.
    EXPECT_TRUE(::IsWindow(edit));
    EXPECT_EQ(L"abc", yxgt::WindowText(edit));
    ::DestroyWindow(edit);
}

TEST(Wnd, CreateNative_SubclassesAndDestroysWithTheObject)
{
    HWND hwnd = nullptr;
    {
        CountingEdit w;
        ASSERT_EQ(S_OK, w.CreateNative(L"EDIT", nullptr, kRect, L"", WS_OVERLAPPEDWINDOW));
        hwnd = w.Get();
        ::SendMessageW(hwnd, WM_CHAR, L'y', 0);
        EXPECT_EQ(1, w.chars);
        EXPECT_EQ(L"y", yxgt::WindowText(hwnd));
    }
    EXPECT_FALSE(::IsWindow(hwnd));
    CountingEdit bad;
    EXPECT_TRUE(FAILED(bad.CreateNative(L"NoSuchClassHere", nullptr, kRect, L"", 0)));
    EXPECT_EQ(nullptr, bad.Get());
    EXPECT_EQ(E_INVALIDARG, bad.Subclass(nullptr));
}
