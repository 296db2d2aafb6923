// Text formats and fonts of the window layer: the text-format attributes of
// an item's definitions (`foreColor`, `backColor`, `font.face`, `font.size`,
// `font.bold` ...) read into a rich-edit character format and applied to a
// base LOGFONTW, the shared font objects, the named fonts of the layouts'
// `fonts` sections, text measuring and the themed parent background behind
// transparent controls. The engine window part holds one CQuellixFonts and
// answers its font operations through it.
#pragma once

#include "YxGenI/Base.h"

#include <pugixml.hpp>
#include <richedit.h>

#include <vector>

class CQuellixFonts;

// A shared font: the LOGFONTW it was made from and its handle. While any
// reference is held it stays in its owner's cache; the last release removes
// it from there and deletes the font.
struct IYxQuellixFont : public IUnknown
{
    virtual const LOGFONTW* STDMETHODCALLTYPE GetLogFont() = 0;
    virtual HFONT STDMETHODCALLTYPE GetHandle() = 0;
};

// The font object behind a value (a script's `font` attribute), or null for
// anything else; no reference added.
IYxQuellixFont* YxQuellixFontOf(IUnknown* obj);

// Reads the text-format attributes of the definition nodes (for each
// attribute the first node that has it) into the character format, at the
// vertical DPI. The format's fields that no attribute names keep their value;
// the caller sets cbSize and the starting height.
void YxQuellixParseTextFormat(CHARFORMAT2W* format, const pugi::xml_node* nodes, uint32_t count, int dpiY);

// Applies the text-format attributes to the font (face, height, weight,
// italic, underline, strike-out); true when any of them was present.
bool YxQuellixApplyTextFormatToLogFont(LOGFONTW* font, const pugi::xml_node* nodes, uint32_t count, int dpiY);

// Colour text "r,g,b" as a COLORREF (each part modulo 256; missing parts 0).
COLORREF YxQuellixParseColour(const char* text);

// The engine's font objects: a cache by LOGFONTW and the message font.
class CQuellixFonts
{
public:
    // dpiY: the engine's vertical DPI; dpiFixed: the host fixed the DPI, so
    // fonts are created scaled by dpiY / 96.
    CQuellixFonts(int dpiY, bool dpiFixed);
    ~CQuellixFonts();
    CQuellixFonts(const CQuellixFonts&) = delete;
    CQuellixFonts& operator=(const CQuellixFonts&) = delete;

    int GetDpiY() const { return m_dpiY; }
    // The shared font of the LOGFONTW (null when the system cannot make it);
    // a reference for the caller.
    IYxQuellixFont* CreateFont(const LOGFONTW& font);
    // The system's message font as a font object (a reference), and its
    // LOGFONTW as given by the system.
    IYxQuellixFont* GetMessageFont();
    const LOGFONTW& GetMessageLogFont() const { return m_messageLogFont; }
    // The font of the first `font` element of a `fonts` section with the id,
    // over the layout roots in load order: the message font with the
    // element's text-format attributes, or the message font itself when it
    // has none. YX_E_NOT_FOUND when no element has the id.
    HRESULT GetFont(const char* id, const pugi::xml_node* layouts, uint32_t layoutCount, IYxQuellixFont** out);
    // The font of a window item when it is first shown: the message font
    // with the item's text-format attributes (a reference; null on failure).
    IYxQuellixFont* GetItemFont(const pugi::xml_node* nodes, uint32_t count);

private:
    void Forget(IYxQuellixFont* font);

    int m_dpiY;
    bool m_dpiFixed;
    LOGFONTW m_messageLogFont;
    IYxQuellixFont* m_messageFont;
    std::vector<IYxQuellixFont*> m_cache;  // not referenced: a font leaves it with its last reference

    friend class CQuellixFontObj;
};

// Measures text (with draw true, draws it) in the font: size is in/out and
// starts as the caller's minimum. balance with DT_WORDBREAK: the narrowest
// wrap that keeps the height given. x, y: where it is drawn.
void YxQuellixMeasureText(HDC dc, HFONT font, SIZE* size, bool balance, const wchar_t* text, UINT format, bool draw,
                          int x, int y);

// The engine's private query a parent sends a child control (both
// parameters 0): nonzero asks for the themed background behind it.
#define YX_QUI_WM_QUERY_TRANSPARENT 2026u
#define YX_QUI_WM_QUERY_SECOND 2025u

// Draws the parent's themed background into the rectangle of the window's
// DC, with the font selected meanwhile; E_NOTIMPL while themes are off.
HRESULT YxQuellixDrawParentBackground(HWND window, HDC dc, const RECT* rect, HFONT font);

// The WM_CTLCOLORSTATIC handling of panels that host transparent controls:
// true (with the null brush in *result) when the child asked for the themed
// background and got it; false leaves the message to the default procedure.
bool YxQuellixOnCtlColorStatic(HDC dc, HWND child, HFONT font, LRESULT* result);
