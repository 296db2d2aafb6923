// The common controls of the layouts: buttons, check boxes, radio buttons,
// combo boxes, edits with their up-down helpers, progress bars, separators,
// status bars, plain texts (static or link controls), list views and tree
// views. Each item class creates its native control from the item's
// attributes, answers its natural size and frame margins, turns the
// control's notifications into item events and its state into the item's
// value.
#pragma once

#include "../ItemClass.h"

#include <pugixml.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Which of the layouts' `class` values (with the raw `type`) these classes
// answer; E_NOTIMPL for every other one.
HRESULT CGuiCreateControlClass(CGuiItem* item, const char* className, const char* type, CGuiItemClassBase** out);
// The class name of one of these classes ("CItemClass_Edit"), null for others.
const char* CGuiControlKindName(CGuiItemClassBase* cls);

// One range of a text with link markup: plain-text character positions.
struct CGuiTextRange
{
    uint32_t start;
    uint32_t end;
    bool isLink;
    // A format range's element with its attributes (font.size='+2' ...);
    // empty for a link.
    std::shared_ptr<pugi::xml_document> format;
};

// Parses a text with "<a>" (link) and "<fmt>" (format) elements into its
// plain text and ranges. False, with the text given back unchanged and no
// ranges, when the text is not well-formed markup or holds neither element.
bool CGuiParseLinkText(const wchar_t* text, std::wstring* plain, std::vector<CGuiTextRange>* ranges);
// Whether the item's text may carry link markup: only a text of the layout
// or the localisation files (a literal, a "loc:" value, a script that is one
// string constant); a text computed at run time may hold outside data and is
// shown as it stands, never compiled.
bool CGuiTextMayCarryMarkup(CGuiItem* item);
// A click on link `index` (the "a" elements in document order) of the
// item's text: its onclick is run from the engine queue with the item as
// `item`. S_FALSE when that link has no onclick or the text may not carry
// markup.
HRESULT CGuiRunLinkOnClick(CGuiItem* item, const wchar_t* text, uint32_t index);
// The text with every character that markup gives a meaning ('<', '>', '&')
// escaped, so that a link control shows it as it stands.
std::wstring CGuiEscapeLinkText(const wchar_t* text);

// Operations of the control classes beyond the item-class interface (the
// script members and the tests call them). Each answers false (or does
// nothing) for a class of another kind.
namespace CGuiCtl {
// Edit: shows or hides a password edit's characters. byUser: the request
// comes from the user's own action (a click the user made); a request that
// does not is refused, so that no script shows a secret by itself.
bool SetPasswordVisible(CGuiItemClassBase* cls, bool visible, bool byUser);
bool GetPasswordVisible(CGuiItemClassBase* cls);
// Edit: the companion up-down windows (first and second slot).
HWND GetHelper(CGuiItemClassBase* cls, int slot);
// Runs one helper step as the up-down's UDN_DELTAPOS would.
bool HelperStep(CGuiItemClassBase* cls, int delta, bool horizontal);
// Combo: the window kind ("ComboBoxEx32" when ex); re-creates the window
// when the kind changes.
HRESULT SetComboKind(CGuiItemClassBase* cls, bool ex);
// Progress: the indeterminate (marquee) run.
bool SetMarquee(CGuiItemClassBase* cls, bool on);
// Text, check, radio: the link control that shows the text's links (the
// item's own window for a text, a child of the button otherwise), or null.
HWND GetLinkWindow(CGuiItemClassBase* cls);
// True while a native notification of the user's action is handled.
bool InUserAction();
// Splitter: the grip window and its thickness.
HWND GetSplitterGrip(CGuiItemClassBase* cls, int* thickness);
// List: the group of each row of its last fill (-1 for none) and the group
// headers, as the list gave them to its control.
bool GetListGroups(CGuiItemClassBase* cls, std::vector<int>* rowGroups, std::vector<std::wstring>* headers);
// Rebar: how often it rewrote a band's text (0), was told a band child's
// size (1) or a band's chevron push (2); -1 for another class.
int GetRebarCounter(CGuiItemClassBase* cls, int which);
}  // namespace CGuiCtl
