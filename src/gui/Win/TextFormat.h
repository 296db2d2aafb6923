// Text formats and fonts of the window layer: the text-format attributes of
// an item's definitions (`foreColor`, `backColor`, `font.face`, `font.size`,
// `font.bold` ...) read into a rich-edit character format and applied to a
// base LOGFONTW, the shared font objects, the named fonts of the layouts'
// `fonts` sections, text measuring and the themed parent background behind
// transparent controls. Fonts come from the engine window part's cache.
#pragma once

#include "EngineWin.h"

#include "YxGenI/Base.h"

#include <pugixml.hpp>
#include <richedit.h>

#include <vector>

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

// The font of the first `font` element of a `fonts` section with the id,
// over the layout roots in load order: the engine's message font with the
// element's text-format attributes (from the engine's font cache), or the
// message font itself when it has none; a reference for the caller.
// YX_E_NOT_FOUND when no element has the id (nothing is created).
HRESULT YxQuellixGetNamedFont(YxQuellixEngineWin& win, const char* id, const pugi::xml_node* layouts,
                              uint32_t layoutCount, YxQuellixEngineWin::Font** out);

// The script object of a shared font (ui.GetFont; what an item's scripted
// `font` yields): holds one reference on the font.
HRESULT YxQuellixCreateFontObject(YxQuellixEngineWin::Font* font, IUnknown** out);
// The font behind such an object (no reference added); null for any other.
YxQuellixEngineWin::Font* YxQuellixFontOfObject(IUnknown* object);

// The font of a window item when it is first shown: the message font with
// the item's text-format attributes, or the message font itself when there
// are none (a reference; null when the font cannot be made).
YxQuellixEngineWin::Font* YxQuellixGetItemFont(YxQuellixEngineWin& win, const pugi::xml_node* nodes, uint32_t count);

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
