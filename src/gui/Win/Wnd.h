// The GUI engine's window layer: a C++ object bound to its window.
//
// A YxWnd either creates a window of a class of our own (its procedure is the
// layer's) or subclasses a window that exists (a native control), keeping the
// window's previous procedure, which then receives every message the object
// leaves alone. The object finds itself from the handle in a table of the
// bound windows (no thunk is needed), and a window can be subclassed by us
// only once.
//
// Message maps: a class lists its handlers between YX_MSG_MAP_BEGIN and
// YX_MSG_MAP_END; a message no entry handles goes on to the base class's map
// and finally to the default procedure.
#pragma once

#include "YxGenI/Base.h"

class YxWnd
{
public:
    YxWnd() : m_hwnd(nullptr), m_prevProc(nullptr) {}
    // A window still held is destroyed (a subclassed one is first given back
    // its own procedure, so no message reaches a dead object).
    virtual ~YxWnd();
    YxWnd(const YxWnd&) = delete;
    YxWnd& operator=(const YxWnd&) = delete;

    // CreateWindowExW of a class of ours (registered on first use under the
    // name given, with the layer's procedure). YX_E_INVALID_STATE when the
    // object already holds a window; the error of the call.
    HRESULT Create(const wchar_t* className, HWND parent, const RECT& rect, const wchar_t* title, DWORD style,
                   DWORD exStyle = 0, UINT_PTR id = 0);
    // CreateWindowExW of a class that exists (a system control), then
    // Subclass.
    HRESULT CreateNative(const wchar_t* className, HWND parent, const RECT& rect, const wchar_t* title, DWORD style,
                         DWORD exStyle = 0, UINT_PTR id = 0);
    // Binds the object to a window made elsewhere and routes its messages
    // through the map. YX_E_INVALID_STATE when the object holds a window or
    // the window is bound to another object already; E_INVALIDARG for none.
    HRESULT Subclass(HWND hwnd);
    // Gives a subclassed window its own procedure back and lets it go; null
    // when the object holds none.
    HWND Unsubclass();
    // DestroyWindow of the held window (nothing without one).
    void DestroyWindow();

    HWND Get() const { return m_hwnd; }
    bool IsSubclassed() const { return m_prevProc != nullptr; }
    // The object of a window of this layer, or null.
    static YxWnd* FromHandle(HWND hwnd);

    // The previous procedure of a subclassed window, else DefWindowProcW.
    LRESULT DefProc(UINT msg, WPARAM wp, LPARAM lp);

protected:
    // The message map; true when handled (result set).
    virtual bool OnMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result);
    // The last message reached the window; the object holds no window now.
    virtual void OnFinalMessage(HWND) {}

private:
    static LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    void Bind(HWND hwnd);
    void Unbind();

    HWND m_hwnd;
    WNDPROC m_prevProc;
};

// A handler: bool Name(WPARAM, LPARAM, LRESULT&) -> true when handled.
#define YX_MSG_MAP_BEGIN()                                                                                             \
    bool OnMessage(UINT yxMsg, WPARAM yxWp, LPARAM yxLp, LRESULT& yxResult) override                                   \
    {
#define YX_MSG_HANDLER(message, handler)                                                                               \
    if (yxMsg == (message) && handler(yxWp, yxLp, yxResult))                                                           \
        return true;
// A range of messages; the handler also gets the message: bool Name(UINT, WPARAM, LPARAM, LRESULT&).
#define YX_MSG_RANGE_HANDLER(first, last, handler)                                                                     \
    if (yxMsg >= (first) && yxMsg <= (last) && handler(yxMsg, yxWp, yxLp, yxResult))                                   \
        return true;
#define YX_MSG_MAP_END(Base)                                                                                           \
    return Base::OnMessage(yxMsg, yxWp, yxLp, yxResult);                                                               \
    }
