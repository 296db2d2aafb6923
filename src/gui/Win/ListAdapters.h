// The native sides of the lists: one set of operations through which the
// list core (CmnCtls.cpp) fills, reads and watches its control, implemented
// for the list view (also virtual), the tree view and the combo boxes (plain
// and extended). The adapters also set the controls up after the item's
// children are loaded and turn the controls' notifications about label
// edits, check boxes and the selection into the core's write-back and
// selection reports.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

class CGuiImageLists;

// A row of the control: list view and combo box row position + 1, tree view
// node handle; 0 is none.
typedef uint64_t CGuiListItem;

// What one row shows in one column.
struct CGuiListCells
{
    enum : uint32_t
    {
        F_TEXT = 1,
        F_CHECK = 2,
        F_IMAGE = 4,
        F_GROUP = 8,  // the list has groups: `group` is the row's (-1 none)
    };
    uint32_t flags = 0;
    const wchar_t* text = L"";
    uint32_t check = 0;  // 0 unchecked, 1 checked, 2 third state
    int image = -1;      // index in the item's image lists
    int group = -1;
    uint32_t row = 0;    // index in the level's collection
};

struct CGuiListColumn
{
    enum : uint32_t
    {
        F_NAME = 1,
        F_WIDTH = 2,
        F_CHECK = 4,  // check boxes wanted (column 0)
    };
    uint32_t flags = 0;
    const wchar_t* name = L"";
    int width = 0;
    uint32_t align = 0;  // 1 centre, 2 right, other left
};

struct CGuiListGroup
{
    enum : uint32_t
    {
        F_HEADER = 1,
    };
    uint32_t flags = 0;
    const wchar_t* header = L"";
    uint32_t align = 0;
};

// The adapter's working record of one rebuild. A secure list zeroes it
// after use.
struct CGuiListWork
{
    wchar_t text[512];  // a row's text read back
    bool changed;       // some row of the control changed
    bool restart;       // the control was re-created: the fill must start again
};

// The adapter's state for one level being filled.
struct CGuiListLevel
{
    CGuiListItem parent;
    uint32_t current;  // the control's row count when the fill began
    uint32_t filled;   // rows filled so far
};

// What the adapters need of the list core.
struct CGuiListSink
{
    virtual HWND ListWindow() = 0;
    virtual CGuiImageLists* ListImages() = 0;
    virtual bool ListIsSecure() = 0;
    // True while the list itself paints (or sizes a column).
    virtual bool ListIsPainting() = 0;
    // True while the core selects from the script: the control's reports are ignored.
    virtual bool ListIsBusy() = 0;
    // Combo box: the window re-created as an extended combo box.
    virtual HRESULT ListBecomeExtended() = 0;
    virtual bool ListIsExtended() = 0;
    // The entries changed what the control measures.
    virtual void ListMeasureChanged() = 0;
    // The cells of a row of the root level for a display request (virtual
    // list): the text (held by the core until the next request) and the image.
    virtual void ListDisplayCells(uint32_t row, uint32_t column, const wchar_t** text, int* image) = 0;
    // The user's edit of a label, or toggle of a check box, for the row.
    virtual void ListWriteText(CGuiListItem item, uint32_t column, const wchar_t* text) = 0;
    virtual void ListWriteCheck(CGuiListItem item, uint32_t state) = 0;
    virtual void ListSelectionChanged() = 0;
    // The raw event (-1) to the item.
    virtual void ListRawEvent() = 0;

protected:
    ~CGuiListSink() = default;
};

class CGuiListAdapter
{
public:
    explicit CGuiListAdapter(CGuiListSink* sink) : m_sink(sink) {}
    virtual ~CGuiListAdapter() = default;
    CGuiListAdapter(const CGuiListAdapter&) = delete;
    CGuiListAdapter& operator=(const CGuiListAdapter&) = delete;

    // A whole rebuild: the busy state set, no redraw in between.
    virtual void BeginUpdate(CGuiListWork* work) = 0;
    virtual void EndUpdate(CGuiListWork* work) = 0;
    // One level; false: no rows are to be inserted (a virtual list).
    virtual bool BeginFill(CGuiListWork* work, CGuiListLevel* level, CGuiListItem parent, uint32_t expected) = 0;
    // Removes what lies beyond the last row filled (0 when none).
    virtual void EndFill(CGuiListWork* work, CGuiListLevel* level, CGuiListItem last) = 0;
    // Puts a row at its place, updating `at` (the item already there, 0 for
    // none); cells null: the row stays as it is. The row's item, 0 on failure.
    virtual CGuiListItem InsertOrUpdateRow(CGuiListWork* work, CGuiListLevel* level, CGuiListItem at, uint32_t column,
                                           const CGuiListCells* cells) = 0;
    // Traversal in display order; item 0 with firstChild gives the first row.
    virtual CGuiListItem NextItem(CGuiListItem item, bool firstChild) = 0;
    virtual CGuiListItem ParentOf(CGuiListItem) { return 0; }
    // The row's index in its parent's collection; -1 when unknown.
    virtual int64_t RowIndexOf(CGuiListItem item) = 0;
    virtual CGuiListItem ItemOf(CGuiListItem parent, uint32_t row) = 0;
    virtual HRESULT InsertGroup(int) { return S_FALSE; }
    virtual HRESULT SetGroup(int, const CGuiListGroup&) { return S_FALSE; }
    virtual HRESULT InsertColumn(uint32_t) { return S_FALSE; }
    virtual HRESULT SetColumn(uint32_t, const CGuiListColumn&) { return S_FALSE; }
    virtual void DeleteRow(uint32_t) {}
    virtual void InsertEmptyRow(uint32_t) {}
    virtual CGuiListItem NextSelected(CGuiListItem item) = 0;
    virtual bool Select(CGuiListItem item) = 0;
    virtual uint32_t GetView() { return 0xFFFFFFFFu; }
    virtual void SetView(uint32_t) {}
    virtual bool GroupsShown() { return false; }
    virtual void ShowGroups(bool) {}
    virtual HRESULT EditLabel(CGuiListItem) { return S_FALSE; }

    // Whether rows have child rows (a tree).
    virtual bool HasChildren() const { return false; }
    // The control's set-up once the item's children are loaded.
    struct Setup
    {
        bool columns = false;  // the item has a columns item
        bool drag = false;     // the columns' "drag"
        bool sort = false;     // the columns' "sort"
        bool header = false;   // the columns show a header
    };
    virtual void SetUp(const Setup&) {}
    // The item's image lists given to the control.
    virtual void AttachImageLists() {}
    // The control's notifications (reflected); true when handled.
    virtual bool OnNotify(NMHDR*, LRESULT*) { return false; }
    virtual bool OnCommand(UINT) { return false; }

    bool IsBusy() const { return m_busy || m_sink->ListIsBusy(); }
    // True while the adapter reads its own control's rows.
    bool InOwnRequest() const { return m_ownRequest; }

protected:
    HWND Wnd() const { return m_sink->ListWindow(); }
    LRESULT Send(UINT msg, WPARAM wp, LPARAM lp) const { return ::SendMessageW(Wnd(), msg, wp, lp); }

    CGuiListSink* m_sink;
    bool m_busy = false;
    bool m_ownRequest = false;
};

std::unique_ptr<CGuiListAdapter> CGuiCreateListViewAdapter(CGuiListSink* sink, bool isVirtual);
std::unique_ptr<CGuiListAdapter> CGuiCreateTreeViewAdapter(CGuiListSink* sink);
std::unique_ptr<CGuiListAdapter> CGuiCreateComboAdapter(CGuiListSink* sink);
