// Text formats, fonts, text measuring and themed parent backgrounds.
#include "Win/TextFormat.h"

#include "YxGenI/Results.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// The attribute of the first definition node that has it.
pugi::xml_attribute FindAttr(const pugi::xml_node* nodes, uint32_t count, const char* name)
{
    // Earlier nodes take precedence over later ones. An attribute that is present but empty still
    // counts as found and hides those behind it.
    for (uint32_t i = 0; i < count; ++i)
    {
        pugi::xml_attribute a = nodes[i].attribute(name);
        if (a)
            return a;
    }
    return pugi::xml_attribute();
}

// Words are compared without case, and other text counts as true when it starts with a nonzero
// number. Base 0 also reads hexadecimal, so "0x10" is true, while "false" has no digits and gives
// false.
bool ReadBool(const char* text)
{
    if (!text || !*text)
        return false;
    if (_stricmp(text, "true") == 0 || _stricmp(text, "yes") == 0)
        return true;
    char* end = nullptr;
    long v = strtol(text, &end, 0);
    return end != text && v != 0;
}

// A number with a period as decimal point whatever the thread's locale says.
double ReadNumber(const char* text)
{
    // If the "C" locale cannot be created, the thread's locale decides after all.
    _locale_t c = _create_locale(LC_NUMERIC, "C");
    double v = c ? _strtod_l(text, nullptr, c) : strtod(text, nullptr);
    if (c)
        _free_locale(c);
    // Infinities and NaN become 0, because ReadSize converts its result to an integer.
    return std::isfinite(v) ? v : 0;
}

// The mask marks what the attribute specifies, the effect is the bit it turns on.
struct EffectAttr
{
    const char* name;
    DWORD mask;
    DWORD effect;
};

// Subscript and superscript share one mask since they exclude each other. Superscript comes later,
// so it wins when both are true.
const EffectAttr kEffects[] = {
    {"font.bold", CFM_BOLD, CFE_BOLD},
    {"font.italic", CFM_ITALIC, CFE_ITALIC},
    {"font.strikeout", CFM_STRIKEOUT, CFE_STRIKEOUT},
    {"font.subscript", CFM_SUBSCRIPT | CFM_SUPERSCRIPT, CFE_SUBSCRIPT},
    {"font.superscript", CFM_SUBSCRIPT | CFM_SUPERSCRIPT, CFE_SUPERSCRIPT},
    {"font.underline", CFM_UNDERLINE, CFE_UNDERLINE},
};

// yHeight holds 20 units per pixel here, and the text is in points; a leading sign makes it
// relative to the current height. At 96 dpi "9" gives 12 pixels, stored as 240. From there "+2"
// means 11 points, which rounds to 15 pixels, stored as 300.
void ReadSize(CHARFORMAT2W* format, const char* text, int dpiY)
{
    double sign = 0;
    if (*text == '+' || *text == '-')
    {
        sign = *text == '+' ? 1 : -1;
        ++text;
    }
    // Back to points, with the factor of 1000 keeping three decimals: 240 at 96 dpi gives 9.
    double current = MulDiv(format->yHeight * 1000, 72, dpiY) / 1000.0 / 20.0;
    double number = ReadNumber(text);
    double size;
    if (sign == 0)
        size = number;
    else if (current >= 0)
        size = current + sign * number;
    else
        size = current - sign * number;  // a character height: "+" makes it larger in magnitude
    // Sizes beyond any font are held to what the height field can carry.
    if (size > 100000)
        size = 100000;
    if (size < -100000)
        size = -100000;
    // Rounding to whole pixels comes before the factor of 20, so dividing by 20 in
    // YxQuellixApplyTextFormatToLogFont loses nothing.
    format->yHeight = MulDiv(static_cast<int>(std::trunc(size * 1000)), dpiY, 72000) * 20;
    format->dwMask |= CFM_SIZE;
}

// --- uxtheme, looked up once in the system folder's copy -----------------

typedef BOOL(WINAPI* IsThemeActiveFn)();
typedef HRESULT(WINAPI* DrawThemeParentBackgroundFn)(HWND, HDC, const RECT*);

// The library is never unloaded, which keeps both pointers valid for the life of the process. They
// stay null when it or an export cannot be found.
struct ThemeApi
{
    IsThemeActiveFn isThemeActive = nullptr;
    DrawThemeParentBackgroundFn drawParentBackground = nullptr;

    ThemeApi()
    {
        HMODULE m = LoadLibraryExW(L"uxtheme.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (!m)
            return;
        isThemeActive = reinterpret_cast<IsThemeActiveFn>(reinterpret_cast<void*>(GetProcAddress(m, "IsThemeActive")));
        drawParentBackground = reinterpret_cast<DrawThemeParentBackgroundFn>(
            reinterpret_cast<void*>(GetProcAddress(m, "DrawThemeParentBackground")));
    }
    // The system is asked on each call, so switching themes while the program runs takes effect.
    bool Active() const { return isThemeActive && drawParentBackground && isThemeActive(); }
};

const ThemeApi& Theme()
{
    // Loaded on first use, and only once even if several threads get here together.
    static ThemeApi api;
    return api;
}

}  // namespace

// --- fonts ------------------------------------------------------------------

YxQuellixEngineWin::Font* YxQuellixGetItemFont(YxQuellixEngineWin& win, const pugi::xml_node* nodes, uint32_t count)
{
    YxQuellixEngineWin::Font* message = win.GetMessageFont();
    // The base that relative sizes and unspecified attributes build on; the system metrics serve
    // when there is no message font.
    LOGFONTW font = message ? message->GetLogFont() : win.GetMetrics().lfMessageFont;
    if (YxQuellixApplyTextFormatToLogFont(&font, nodes, count, static_cast<int>(win.GetDpiY())))
        return win.CreateFont(font);
    // Nothing was specified, so the message font itself is shared, with a reference added for the
    // caller. The result is null if there is none.
    if (message)
        message->AddRef();
    return message;
}

HRESULT YxQuellixGetNamedFont(YxQuellixEngineWin& win, const char* id, const pugi::xml_node* layouts,
                              uint32_t layoutCount, YxQuellixEngineWin::Font** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // A null id is looked up as an empty one, which also matches a font without an id attribute.
    const char* want = id ? id : "";
    for (uint32_t f = 0; f < layoutCount; ++f)
    {
        // Every `fonts` element of the file, in document order.
        pugi::xml_node root = layouts[f];
        // A depth-first walk without recursion: the body moves n down, then sideways, then up to
        // the nearest ancestor with a next sibling.
        for (pugi::xml_node n = root.first_child(); n;)
        {
            if (n.type() == pugi::node_element && strcmp(n.name(), "fonts") == 0)
                for (pugi::xml_node font = n.child("font"); font; font = font.next_sibling("font"))
                    if (strcmp(font.attribute("id").value(), want) == 0)
                    {
                        *out = YxQuellixGetItemFont(win, &font, 1);
                        // The first match ends the search, even when its font could not be made.
                        return *out ? S_OK : E_FAIL;
                    }
            if (n.first_child())
                n = n.first_child();
            else
            {
                // Stopping at root keeps the walk from running into siblings of the layout node.
                while (n && n != root && !n.next_sibling())
                    n = n.parent();
                if (!n || n == root)
                    break;
                n = n.next_sibling();
            }
        }
    }
    return YX_E_NOT_FOUND;
}

// --- formats ---------------------------------------------------------------

COLORREF YxQuellixParseColour(const char* text)
{
    // Parts that are missing or unreadable stay 0, and null text gives black. "255,128" becomes
    // 0x000080FF, red being the low byte.
    unsigned parts[3] = {0, 0, 0};
    if (text)
        sscanf(text, "%u,%u,%u", &parts[0], &parts[1], &parts[2]);
    // Values wrap instead of being clamped: 300 becomes 44.
    return (parts[0] % 256) | ((parts[1] % 256) << 8) | ((parts[2] % 256) << 16);
}

// Merges into what the caller filled in: fields without an attribute keep their value and their
// mask bit. yHeight must be set beforehand because relative sizes start from it.
void YxQuellixParseTextFormat(CHARFORMAT2W* format, const pugi::xml_node* nodes, uint32_t count, int dpiY)
{
    if (dpiY <= 0)
        dpiY = 96;
    pugi::xml_attribute a = FindAttr(nodes, count, "foreColor");
    if (a)
    {
        format->dwMask |= CFM_COLOR;
        // An empty colour asks for the automatic one; the mask bit is set either way, so it still
        // counts as specified.
        if (*a.value())
        {
            format->crTextColor = YxQuellixParseColour(a.value());
            format->dwEffects &= ~CFE_AUTOCOLOR;
        }
        else
            format->dwEffects |= CFE_AUTOCOLOR;
    }
    a = FindAttr(nodes, count, "backColor");
    if (a)
    {
        format->dwMask |= CFM_BACKCOLOR;
        if (*a.value())
        {
            format->crBackColor = YxQuellixParseColour(a.value());
            format->dwEffects &= ~CFE_AUTOBACKCOLOR;
        }
        else
            format->dwEffects |= CFE_AUTOBACKCOLOR;
    }
    a = FindAttr(nodes, count, "font.face");
    if (a)
    {
        format->dwMask |= CFM_FACE;
        // The zeros also terminate the name, since wcsncpy adds no terminator when it cuts at 31
        // characters.
        memset(format->szFaceName, 0, sizeof(format->szFaceName));
        // Up to 31 characters and the terminator; a longer name is cut.
        wchar_t face[LF_FACESIZE * 2] = {};
        int n = MultiByteToWideChar(CP_UTF8, 0, a.value(), -1, face, LF_FACESIZE * 2 - 1);
        if (!n && GetLastError() == ERROR_INSUFFICIENT_BUFFER)
            face[LF_FACESIZE * 2 - 1] = 0;
        wcsncpy(format->szFaceName, face, LF_FACESIZE - 1);
    }
    a = FindAttr(nodes, count, "font.size");
    // An empty font.size counts as missing here. If font.size.y is missing or empty too, the
    // height and CFM_SIZE stay untouched.
    if (!a || !*a.value())
        a = FindAttr(nodes, count, "font.size.y");
    if (a && *a.value())
        ReadSize(format, a.value(), dpiY);
    for (const EffectAttr& e : kEffects)
    {
        a = FindAttr(nodes, count, e.name);
        if (!a)
            continue;
        format->dwMask |= e.mask;
        // Turning on one script position first clears both, while for the other effects the extra
        // mask is zero. A false value clears only its own bit, so a false superscript leaves a
        // subscript alone.
        if (ReadBool(a.value()))
            format->dwEffects = (format->dwEffects & ~(e.mask & (CFE_SUBSCRIPT | CFE_SUPERSCRIPT))) | e.effect;
        else
            format->dwEffects &= ~e.effect;
    }
}

bool YxQuellixApplyTextFormatToLogFont(LOGFONTW* font, const pugi::xml_node* nodes, uint32_t count, int dpiY)
{
    CHARFORMAT2W format = {};
    format.cbSize = sizeof(format);
    // A LOGFONTW height of -12 goes in as -240. ReadSize treats it as -9 points at 96 dpi, so "+2"
    // gives -11 points and comes back as -15.
    format.yHeight = font->lfHeight * 20;
    YxQuellixParseTextFormat(&format, nodes, count, dpiY);
    // Only fields marked in the mask are copied, so the font keeps its other properties, such as
    // the character set.
    if (format.dwMask & CFM_FACE)
        memcpy(font->lfFaceName, format.szFaceName, sizeof(font->lfFaceName));
    if (format.dwMask & CFM_SIZE)
        font->lfHeight = format.yHeight / 20;
    if (format.dwMask & CFM_BOLD)
        font->lfWeight = (format.dwEffects & CFE_BOLD) ? FW_BOLD : FW_NORMAL;
    if (format.dwMask & CFM_ITALIC)
        font->lfItalic = (format.dwEffects & CFE_ITALIC) ? 1 : 0;
    if (format.dwMask & CFM_UNDERLINE)
        font->lfUnderline = (format.dwEffects & CFE_UNDERLINE) ? 1 : 0;
    if (format.dwMask & CFM_STRIKEOUT)
        font->lfStrikeOut = (format.dwEffects & CFE_STRIKEOUT) ? 1 : 0;
    // Colours count as well, so true does not mean that the font itself has changed.
    return format.dwMask != 0;
}

// --- measuring -------------------------------------------------------------

namespace {

// DT_CALCRECT makes DrawTextW fit the rectangle to the text without drawing.
RECT Calc(HDC dc, const wchar_t* text, int length, UINT format, LONG width, LONG height)
{
    RECT r = {0, 0, width, height};
    DrawTextW(dc, text, length, &r, format | DT_CALCRECT);
    return r;
}

}  // namespace

// size works both ways: it brings in the space on offer and returns what the text takes up. With
// balance and word breaking, the narrowest width that fits the height is searched for.
void YxQuellixMeasureText(HDC dc, HFONT font, SIZE* size, bool balance, const wchar_t* text, UINT format, bool draw,
                          int x, int y)
{
    if (!text || !*text)
    {
        *size = SIZE{0, 0};
        return;
    }
    if (!draw)
        format |= DT_CALCRECT;
    HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
    int length = static_cast<int>(wcslen(text));
    // The space is never taken as smaller than the first character.
    RECT one = Calc(dc, text, 1, format, 0x7FFF, 0x7FFF);
    size->cx = std::max(size->cx, one.right - one.left);
    size->cy = std::max(size->cy, one.bottom - one.top);

    RECT result;
    if ((format & DT_WORDBREAK) && balance)
    {
        // Balancing needs room for two lines. With less height the text is measured unwrapped.
        RECT twoLines = Calc(dc, L"W\nW", 3, format, 0x7FFF, 0x7FFF);
        LONG twoHeight = twoLines.bottom - twoLines.top;
        if (size->cy >= twoHeight)
        {
            // Stands as the result if no width below 0x7FFF fits the height.
            result = Calc(dc, text, length, format, 0x7FFF, 0x7FFF);
            LONG w = 1;
            // Tries one pixel more each time, so the first width that fits is the narrowest, at
            // the cost of one text layout per step.
            for (; w < 0x7FFF; ++w)
            {
                RECT r = Calc(dc, text, length, format, w, 0x7FFF);
                if (r.bottom - r.top <= size->cy)
                {
                    result = r;
                    break;
                }
            }
            // Widen while the text keeps that height and no less width.
            for (++w; w < 0x7FFF; ++w)
            {
                // Ends the widening once the text is more than one pixel narrower than the width
                // offered, or gets lower.
                RECT r = Calc(dc, text, length, format, w, 0x7FFF);
                if (r.bottom - r.top < result.bottom - result.top || r.right - r.left < w - 1)
                    break;
                result = r;
            }
        }
        else
            result = Calc(dc, text, length, format & ~DT_WORDBREAK, 0x7FFF, 0x7FFF);
    }
    else
    {
        result = RECT{x, y, x + size->cx, y + size->cy};
        RECT first = result;
        DrawTextW(dc, text, length, &result, format);
        RECT space = Calc(dc, L" ", 1, format, 0x7FFF, 0x7FFF);
        LONG spaceWidth = space.right - space.left;
        if (spaceWidth > 0)
        {
            // Tries again with half a space less width and keeps that if it saves no more than one
            // space. With a 4-pixel space, a drop from 100 to 97 is taken, but one to 60 means the
            // lines broke differently and is refused.
            RECT narrow = first;
            narrow.right -= std::max<LONG>(1, spaceWidth / 2);
            DrawTextW(dc, text, length, &narrow, format | DT_CALCRECT);
            if ((result.right - result.left) - (narrow.right - narrow.left) <= spaceWidth)
                result = narrow;
        }
    }
    size->cx = result.right - result.left;
    size->cy = result.bottom - result.top;
    if (old)
        SelectObject(dc, old);
}

// --- themed backgrounds ----------------------------------------------------

HRESULT YxQuellixDrawParentBackground(HWND window, HDC dc, const RECT* rect, HFONT font)
{
    // Without an active theme the device context is left untouched, and the caller has to paint
    // the background itself.
    const ThemeApi& theme = Theme();
    if (!theme.Active())
        return E_NOTIMPL;
    HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
    HRESULT hr = theme.drawParentBackground(window, dc, rect);
    if (old)
        SelectObject(dc, old);
    return hr;
}

// False means not handled: no active theme, no child, or a child that does not answer the query
// with nonzero. result is then unchanged.
bool YxQuellixOnCtlColorStatic(HDC dc, HWND child, HFONT font, LRESULT* result)
{
    if (!Theme().Active() || !child || !SendMessageW(child, YX_QUI_WM_QUERY_TRANSPARENT, 0, 0))
        return false;
    // Otherwise the text would fill its cells with the background colour, over the parent's
    // picture drawn below. The hollow brush returned at the end keeps that picture too, and as a
    // stock object it needs no deletion.
    SetBkMode(dc, TRANSPARENT);
    RECT r;
    GetClientRect(child, &r);
    YxQuellixDrawParentBackground(child, dc, &r, font);
    *result = reinterpret_cast<LRESULT>(GetStockObject(NULL_BRUSH));
    return true;
}

namespace {

// Lets a font travel as an IUnknown. The wrapper holds one reference to the font from construction
// to destruction and counts its own separately.
class CFontObject final : public IUnknown
{
public:
    explicit CFontObject(YxQuellixEngineWin::Font* font) : m_font(font) { font->AddRef(); }
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override
    {
        if (!out)
            return E_POINTER;
        if (!IsEqualGUID(riid, IID_IUnknown))
        {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        *out = static_cast<IUnknown*>(this);
        // The pointer handed out carries its own reference, which the receiver must release.
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(::InterlockedIncrement(&m_refs)); }
    STDMETHODIMP_(ULONG) Release() override
    {
        // The count is kept in a local because the members are gone after the delete.
        LONG n = ::InterlockedDecrement(&m_refs);
        if (n == 0)
            delete this;
        return static_cast<ULONG>(n);
    }
    YxQuellixEngineWin::Font* Get() const { return m_font; }

private:
    // Private, so the object can only end through Release.
    ~CFontObject() { m_font->Release(); }
    // Starts at 1, the reference that belongs to the creator.
    volatile LONG m_refs = 1;
    YxQuellixEngineWin::Font* m_font;
};

}  // namespace

HRESULT YxQuellixCreateFontObject(YxQuellixEngineWin::Font* font, IUnknown** out)
{
    *out = nullptr;
    // out is already null here, so every failure leaves a null pointer behind.
    if (!font)
        return E_INVALIDARG;
    // The caller keeps its own reference to the font, as the wrapper takes another.
    CFontObject* obj = new (std::nothrow) CFontObject(font);
    if (!obj)
        return E_OUTOFMEMORY;
    *out = obj;
    return S_OK;
}

// Gives null for a null object or one of another class. No reference is added, so the font is sure
// to last only as long as the object, unless the caller adds its own.
YxQuellixEngineWin::Font* YxQuellixFontOfObject(IUnknown* object)
{
    CFontObject* obj = object ? dynamic_cast<CFontObject*>(object) : nullptr;
    return obj ? obj->Get() : nullptr;
}
