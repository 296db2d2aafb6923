/*
 * Puts one row-filling interface on top of three Win32 controls: list view, tree view and combo
 * box. A fill runs BeginUpdate, BeginFill, InsertOrUpdateRow for the cells, EndFill and EndUpdate;
 * cells are compared with what the control holds, and work->changed is raised when something is
 * written or surplus rows go. Rows travel as CGuiListItem handles: position plus one in the list
 * view and combo box, the node handle itself in the tree, 0 for none. The row number sits in the
 * item's data, so RowIndexOf can lead from a handle back to the record. User actions take the
 * other way, through OnNotify or OnCommand to the sink, and IsBusy keeps the adapter's own changes
 * from being reported as the user's.
 */
#include "ListAdapters.h"

#include "../EngineWin.h"
#include "ImagesWin.h"

#include <commctrl.h>

#include <cstddef>
#include <cwchar>

namespace {

// The group record of the list views before Vista's additions.
const UINT kGroupV5Size = static_cast<UINT>(offsetof(LVGROUP, uAlign) + sizeof(UINT));

// A tree handle is the node pointer as a number, so 0 and the null node stand for each other and
// AsItem turns a failed lookup into "no item" without a test.
HTREEITEM AsNode(CGuiListItem item) { return reinterpret_cast<HTREEITEM>(static_cast<uintptr_t>(item)); }
CGuiListItem AsItem(HTREEITEM n) { return static_cast<CGuiListItem>(reinterpret_cast<uintptr_t>(n)); }

// `now` counts only when `read` is true; an entry that could not be read differs whatever the
// buffer holds. Since an empty wanted text differs too, such a cell is written again at each fill
// that brings it.
bool TextDiffers(bool read, const wchar_t* now, const wchar_t* wanted)
{
    // An empty text is always written.
    return !read || !wanted[0] || std::wcscmp(now, wanted) != 0;
}

// --- list view ---------------------------------------------------------------------

class CListViewAdapter final : public CGuiListAdapter
{
public:
    CListViewAdapter(CGuiListSink* sink, bool isVirtual) : CGuiListAdapter(sink), m_virtual(isVirtual) {}

    // Updates may nest: m_updates counts the depth and only the outermost call turns drawing off.
    void BeginUpdate(CGuiListWork*) override
    {
        if (m_updates++ == 0)
            Send(WM_SETREDRAW, FALSE, 0);
        m_busy = true;
    }
    // Undoes one BeginUpdate; the work below waits for the outermost one. From depth 2 the counter
    // falls to 1 and the call returns, from depth 1 it falls to 0 and goes on. A call at depth 0
    // leaves the counter alone and still turns drawing on.
    void EndUpdate(CGuiListWork*) override
    {
        if (m_updates > 0 && --m_updates > 0)
            return;
        // The lists are attached while drawing is still off, so the repaint that follows already
        // uses the new images.
        CGuiImageLists* images = m_sink->ListImages();
        if (images && images->IsChanged())
            AttachImageLists();  // the rows' images made the lists anew
        Send(WM_SETREDRAW, TRUE, 0);
        ::InvalidateRect(Wnd(), nullptr, TRUE);
        // Falls last, so that notifications sent during the steps above still find the adapter
        // busy.
        m_busy = false;
    }
    // Prepares one level of rows. A virtual list stores no rows: it takes the count here and asks
    // for its cells later through LVN_GETDISPINFOW, which is why false is returned and nothing is
    // inserted.
    bool BeginFill(CGuiListWork* work, CGuiListLevel* level, CGuiListItem parent, uint32_t expected) override
    {
        level->parent = parent;
        level->filled = 0;
        if (m_virtual)
        {
            // The flag holds back the control's own repaint; the whole window is invalidated
            // afterwards, because the cells may have changed even where the count has not.
            Send(LVM_SETITEMCOUNT, expected, LVSICF_NOINVALIDATEALL);
            ::InvalidateRect(Wnd(), nullptr, TRUE);
            work->changed = true;
            return false;
        }
        // The row count before the fill; a list that already has the expected number needs no new
        // room.
        level->current = Count();
        if (level->current != expected)
            Send(LVM_SETITEMCOUNT, expected, 0);  // room only
        return true;
    }
    // Removes the rows left over from an earlier, longer fill: those at positions from
    // level->filled on.
    void EndFill(CGuiListWork* work, CGuiListLevel* level, CGuiListItem) override
    {
        if (!m_virtual)
        {
            uint32_t count = Count();
            // An empty result is cleared with one message. `count` keeps its old value here, and
            // the test of level->filled in the loop below is what stops that loop from running on
            // the emptied list.
            if (level->filled == 0 && count)
            {
                Send(LVM_DELETEALLITEMS, 0, 0);
                work->changed = true;
            }
            // Deletes from the end, so the positions still to be deleted do not shift. With 8 rows
            // and 5 filled, positions 7, 6 and 5 go.
            for (; count > level->filled && level->filled; --count)
            {
                Send(LVM_DELETEITEM, count - 1, 0);
                work->changed = true;
            }
        }
        // A single column without a header is as wide as its texts.
        if (work->changed && Send(LVM_GETVIEW, 0, 0) == LV_VIEW_DETAILS && HeaderHidden())
        {
            // Measuring a virtual list makes it ask for texts; posted, this waits until the
            // message queue is served instead of happening in the middle of the fill.
            if (m_virtual)
                ::PostMessageW(Wnd(), LVM_SETCOLUMNWIDTH, 0, LVSCW_AUTOSIZE);
            else
                Send(LVM_SETCOLUMNWIDTH, 0, LVSCW_AUTOSIZE);
        }
    }
    // Reads the present cell, collects just the fields that differ in `it`, and sends them in one
    // message. Returns the row's handle, or 0 when nothing could be inserted. Column 0 must come
    // first for a new row, since it is the one that creates it.
    CGuiListItem InsertOrUpdateRow(CGuiListWork* work, CGuiListLevel* level, CGuiListItem at, uint32_t column,
                                   const CGuiListCells* cells) override
    {
        if (m_virtual)
            return 0;
        uint32_t count = Count();
        // `at` is one-based. With 3 rows, 3 updates position 2, while 0 or 4 names no row and
        // leads to an insertion at position 3.
        bool exists = at && at <= count;
        // Without cells the call only makes sure that a row is there: an existing one stays as it
        // is, a missing one is added empty.
        if (!cells)
            return exists ? at : InsertEmpty(count);
        // A subitem needs an item to belong to, so a later column cannot create the row.
        if (column > 0 && !exists)
            return 0;
        int pos = exists ? static_cast<int>(at - 1) : static_cast<int>(count);

        LVITEMW cur = {};
        bool read = false;
        work->text[0] = 0;
        if (exists)
        {
            // Row data and state belong to the whole item, not to a subitem, so they are asked for
            // and written with column 0 alone.
            cur.mask = LVIF_TEXT | LVIF_IMAGE | (column == 0 ? LVIF_PARAM | LVIF_STATE : 0);
            cur.iItem = pos;
            cur.iSubItem = static_cast<int>(column);
            cur.stateMask = LVIS_STATEIMAGEMASK;
            cur.pszText = work->text;
            cur.cchTextMax = static_cast<int>(sizeof(work->text) / sizeof(work->text[0]));
            read = GetItem(&cur);
            // The control may answer with a pointer to its own text instead of filling the buffer,
            // so the comparison below uses cur.pszText. A null pointer is replaced by the buffer,
            // emptied above.
            if (!cur.pszText)
                cur.pszText = work->text;
        }
        LVITEMW it = {};
        it.iItem = pos;
        it.iSubItem = static_cast<int>(column);
        // A row that is new or could not be read counts as different, so it is written in any
        // case.
        bool differs = !read;
        if (column == 0)
        {
            // The row number is kept as item data, where RowIndexOf finds it. It stays in the mask
            // even if equal, but does not cause a write by itself.
            it.mask |= LVIF_PARAM;
            it.lParam = static_cast<LPARAM>(cells->row);
            differs = differs || cur.lParam != it.lParam;
        }
        if (column == 0 && (cells->flags & CGuiListCells::F_CHECK))
        {
            // State images count from 1, with 0 meaning no box. A check value of 0 gives 0x1000, 1
            // gives 0x2000 and 2 gives 0x3000; OnNotify reverses this.
            UINT state = INDEXTOSTATEIMAGEMASK(cells->check + 1);
            if (!read || (cur.state & LVIS_STATEIMAGEMASK) != state)
            {
                it.mask |= LVIF_STATE;
                it.stateMask = LVIS_STATEIMAGEMASK;
                it.state = state;
                differs = true;
            }
        }
        if ((cells->flags & CGuiListCells::F_TEXT) && TextDiffers(read, cur.pszText, cells->text))
        {
            it.mask |= LVIF_TEXT;
            it.pszText = const_cast<wchar_t*>(cells->text);
            differs = true;
        }
        if ((cells->flags & CGuiListCells::F_IMAGE) && (!read || cur.iImage != cells->image))
        {
            it.mask |= LVIF_IMAGE;
            it.iImage = cells->image;
            differs = true;
        }
        // The group is compared for column 0 only and written by a message of its own further
        // down, so a row that just changes its group skips no test above.
        bool group = column == 0 && (cells->flags & CGuiListCells::F_GROUP) && GroupDiffers(exists, pos, cells->group);
        if (!differs && !group)
            return static_cast<CGuiListItem>(pos) + 1;
        work->changed = true;
        if (exists)
            Send(LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&it));
        else
        {
            int got = static_cast<int>(Send(LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&it)));
            // A refused insertion gives handle 0; work->changed has been raised already.
            if (got < 0)
                return 0;
            // The control decides where the item lands, so the messages after this use the
            // position it returned.
            pos = got;
            // Insertion does not take the state image.
            if (it.mask & LVIF_STATE)
            {
                LVITEMW st = {};
                st.stateMask = LVIS_STATEIMAGEMASK;
                st.state = it.state;
                Send(LVM_SETITEMSTATE, static_cast<WPARAM>(pos), reinterpret_cast<LPARAM>(&st));
            }
        }
        if (group)
        {
            LVITEMW g = {};
            g.mask = LVIF_GROUPID;
            g.iItem = pos;
            // A negative group takes the row out of all groups. GroupDiffers maps it the same way,
            // or such a row would look changed at each fill.
            g.iGroupId = cells->group >= 0 ? cells->group : I_GROUPIDNONE;
            Send(LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&g));
        }
        (void)level;
        return static_cast<CGuiListItem>(pos) + 1;
    }
    // The list is flat. Asked for a first child, handle 0 gives the first row and a real row gives
    // 0. Otherwise the next position follows: with 3 rows 0 leads to 1, 2 to 3, and 3 to 0, the
    // end.
    CGuiListItem NextItem(CGuiListItem item, bool firstChild) override
    {
        uint64_t count = Count();
        if (firstChild)
            return item == 0 && count > 0 ? 1 : 0;
        return item < count ? item + 1 : 0;
    }
    // Gives the record's row number, or -1 for a handle that is 0, past the end or unreadable. In
    // a virtual list the position is the row; elsewhere it is read from the item data.
    int64_t RowIndexOf(CGuiListItem item) override
    {
        if (!item || item > Count())
            return -1;
        if (m_virtual)
            return static_cast<int64_t>(item - 1);
        LVITEMW it = {};
        it.mask = LVIF_PARAM;
        it.iItem = static_cast<int>(item - 1);
        if (!GetItem(&it))
            return -1;
        return static_cast<int64_t>(it.lParam);
    }
    // Takes the row number as the position and does not ask the control, so this holds while rows
    // stand in record order. A row past the end yields a handle that RowIndexOf and Select turn
    // down.
    CGuiListItem ItemOf(CGuiListItem, uint32_t row) override { return static_cast<CGuiListItem>(row) + 1; }
    // Appends the group (index -1) with an empty header; SetGroup supplies the header and
    // alignment.
    HRESULT InsertGroup(int id) override
    {
        LVGROUP lg = {};
        lg.cbSize = kGroupV5Size;
        lg.mask = LVGF_HEADER | LVGF_GROUPID;
        wchar_t empty[1] = {0};
        lg.pszHeader = empty;
        lg.iGroupId = id;
        return Send(LVM_INSERTGROUP, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&lg)) >= 0 ? S_OK : E_FAIL;
    }
    // Compares header and alignment with what the control reports and writes only on a difference.
    // Returns S_FALSE when nothing had to change, S_OK after a write.
    HRESULT SetGroup(int id, const CGuiListGroup& desc) override
    {
        wchar_t buf[256] = {};
        LVGROUP cur = {};
        cur.cbSize = kGroupV5Size;
        cur.mask = LVGF_GROUPID | LVGF_ALIGN;
        if (desc.flags & CGuiListGroup::F_HEADER)
        {
            cur.mask |= LVGF_HEADER;
            cur.pszHeader = buf;
            cur.cchHeader = 256;
        }
        // The message answers -1 when it finds no group with this id; the group then counts as
        // changed.
        bool read = Send(LVM_GETGROUPINFO, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(&cur)) != -1;
        LVGROUP lg = {};
        lg.cbSize = kGroupV5Size;
        lg.mask = LVGF_GROUPID | LVGF_ALIGN;
        lg.iGroupId = id;
        bool changed = false;
        if (desc.flags & CGuiListGroup::F_HEADER)
        {
            lg.mask |= LVGF_HEADER;
            lg.pszHeader = const_cast<wchar_t*>(desc.header);
            changed = !read || !cur.pszHeader || std::wcscmp(cur.pszHeader, desc.header) != 0;
        }
        // Alignment 1 is centred, 2 is right, and any other value falls back to left.
        lg.uAlign = desc.align == 1 ? LVGA_HEADER_CENTER : desc.align == 2 ? LVGA_HEADER_RIGHT : LVGA_HEADER_LEFT;
        changed = changed || !read || (cur.uAlign & (LVGA_HEADER_LEFT | LVGA_HEADER_CENTER | LVGA_HEADER_RIGHT)) != lg.uAlign;
        if (!changed)
            return S_FALSE;
        // The control redraws a header only for a group whose id changes:
        // the group moves to id + 10000 and takes its own id back with the
        // new information.
        LVGROUP move = {};
        // Group 3 becomes 10003 and then 3 again. The second message must address 10003, the id in
        // force at that moment, while lg carries 3. Ids of live groups must therefore not lie
        // 10000 apart, or the two could not be told apart.
        move.cbSize = kGroupV5Size;
        move.mask = LVGF_GROUPID;
        move.iGroupId = id + 10000;
        Send(LVM_SETGROUPINFO, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(&move));
        Send(LVM_SETGROUPINFO, static_cast<WPARAM>(id + 10000), reinterpret_cast<LPARAM>(&lg));
        return S_OK;
    }
    HRESULT InsertColumn(uint32_t index) override
    {
        LVCOLUMNW lc = {};
        // The width is in the mask while cx stays 0, so the column starts at width 0. SetColumn
        // takes that as the sign of a new column.
        lc.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT;
        lc.fmt = LVCFMT_LEFT;
        wchar_t empty[1] = {0};
        lc.pszText = empty;
        return Send(LVM_INSERTCOLUMNW, index, reinterpret_cast<LPARAM>(&lc)) >= 0 ? S_OK : E_FAIL;
    }
    // Brings a column to the wanted name, width and alignment, and sends only what differs.
    // Returns S_OK after a change, S_FALSE when all was in place, E_FAIL when the column cannot be
    // read or written.
    HRESULT SetColumn(uint32_t index, const CGuiListColumn& desc) override
    {
        bool changed = false;
        if (index == 0)
        {
            // Check boxes are a style of the whole control, so only the first column's description
            // decides about them.
            bool want = (desc.flags & CGuiListColumn::F_CHECK) != 0;
            DWORD ex = static_cast<DWORD>(Send(LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
            if (((ex & LVS_EX_CHECKBOXES) != 0) != want)
            {
                Send(LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_CHECKBOXES, want ? LVS_EX_CHECKBOXES : 0);
                changed = true;
            }
        }
        wchar_t buf[256] = {};
        LVCOLUMNW cur = {};
        cur.mask = LVCF_FMT | LVCF_WIDTH;
        if (desc.flags & CGuiListColumn::F_NAME)
        {
            cur.mask |= LVCF_TEXT;
            cur.pszText = buf;
            cur.cchTextMax = 256;
        }
        // Fails for a column that does not exist yet; InsertColumn has to come first.
        if (!Send(LVM_GETCOLUMNW, index, reinterpret_cast<LPARAM>(&cur)))
            return E_FAIL;
        LVCOLUMNW lc = {};
        // Only a new column (width 0) takes the layout's width: one the user
        // dragged keeps its own.
        if ((desc.flags & CGuiListColumn::F_WIDTH) && cur.cx == 0)
        {
            lc.mask |= LVCF_WIDTH;
            lc.cx = desc.width;
        }
        if ((desc.flags & CGuiListColumn::F_NAME) && std::wcscmp(buf, desc.name) != 0)
        {
            lc.mask |= LVCF_TEXT;
            lc.pszText = const_cast<wchar_t*>(desc.name);
        }
        // Replaces the alignment bits alone and carries over the column's other format bits, so
        // comparing with cur.fmt shows a change of alignment only.
        int fmt = (cur.fmt & ~LVCFMT_JUSTIFYMASK) |
                  (desc.align == 1 ? LVCFMT_CENTER : desc.align == 2 ? LVCFMT_RIGHT : LVCFMT_LEFT);
        if (fmt != cur.fmt)
        {
            lc.mask |= LVCF_FMT;
            lc.fmt = fmt;
        }
        // The column itself needs nothing, but switching the check boxes above still counts as a
        // change.
        if (!lc.mask)
            return changed ? S_OK : S_FALSE;
        return Send(LVM_SETCOLUMNW, index, reinterpret_cast<LPARAM>(&lc)) ? S_OK : E_FAIL;
    }
    // Takes a zero-based position, not a handle. The former m_busy is put back instead of false,
    // so a call made inside an update does not end the busy state early.
    void DeleteRow(uint32_t pos) override
    {
        bool was = m_busy;
        m_busy = true;
        Send(LVM_DELETEITEM, pos, 0);
        m_busy = was;
    }
    // Zero-based like DeleteRow, with the same care for m_busy.
    void InsertEmptyRow(uint32_t pos) override
    {
        bool was = m_busy;
        m_busy = true;
        InsertEmpty(pos);
        m_busy = was;
    }
    // Walks the selection: start with 0, then pass the handle last returned until 0 comes back.
    // Handle 3 names position 2, and the control searches behind it, from position 3 on. With
    // single selection there is no second row, so any handle ends the walk at once.
    CGuiListItem NextSelected(CGuiListItem item) override
    {
        if (SingleSelection())
        {
            if (item)
                return 0;
            LRESULT sel = Send(LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED);
            return sel >= 0 ? static_cast<CGuiListItem>(sel) + 1 : 0;
        }
        // The first selected row from position `item` on (the row after the
        // one the handle names).
        LRESULT next = Send(LVM_GETNEXTITEM, item ? static_cast<WPARAM>(item - 1) : static_cast<WPARAM>(-1),
                            LVNI_SELECTED);
        return next >= 0 ? static_cast<CGuiListItem>(next) + 1 : 0;
    }
    // Makes this row the selected and focused one and scrolls to it. It does not raise m_busy
    // itself, so outside an update the control's notification reaches the sink as a selection
    // change.
    bool Select(CGuiListItem item) override
    {
        if (!item || item > Count())
            return false;
        LVITEMW it = {};
        if (!SingleSelection())
        {
            // Item -1 addresses all rows; with the state left at 0 this clears the old selection.
            // A single-selection list drops the old row by itself.
            it.stateMask = LVIS_SELECTED;
            Send(LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&it));
        }
        it.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        it.state = LVIS_SELECTED | LVIS_FOCUSED;
        bool ok = Send(LVM_SETITEMSTATE, static_cast<WPARAM>(item - 1), reinterpret_cast<LPARAM>(&it)) != 0;
        // FALSE asks for the whole row: one that is partly visible is scrolled as well.
        Send(LVM_ENSUREVISIBLE, static_cast<WPARAM>(item - 1), FALSE);
        return ok;
    }
    uint32_t GetView() override { return static_cast<uint32_t>(Send(LVM_GETVIEW, 0, 0)); }
    void SetView(uint32_t view) override
    {
        if (GetView() == view)
            return;
        Send(LVM_SETVIEW, view, 0);
        // The group view off and on again: the control redraws in the new mode.
        BOOL groups = static_cast<BOOL>(Send(LVM_ISGROUPVIEWENABLED, 0, 0));
        // Sends the opposite setting and then the old one, so the group view ends as it began,
        // whether it was on or off.
        Send(LVM_ENABLEGROUPVIEW, !groups, 0);
        Send(LVM_ENABLEGROUPVIEW, groups, 0);
    }
    bool GroupsShown() override { return Send(LVM_ISGROUPVIEWENABLED, 0, 0) != 0; }
    void ShowGroups(bool on) override
    {
        if (GroupsShown() != on)
            Send(LVM_ENABLEGROUPVIEW, on ? TRUE : FALSE, 0);
    }
    // Opens the edit field of a row's label. The control must have the focus before it accepts the
    // message, hence the order below. S_OK says that the handle was valid; the answer to the
    // message is not examined.
    HRESULT EditLabel(CGuiListItem item) override
    {
        if (!item || item > Count())
            return E_INVALIDARG;
        ::SetFocus(Wnd());
        // Sent, not posted: the script that asked finds the edit open.
        Send(LVM_EDITLABELW, static_cast<WPARAM>(item - 1), 0);
        return S_OK;
    }

    // Applies the column layout's options: dragging of headers, header shown or hidden, headers
    // that act as buttons for sorting. Without columns the control keeps its styles.
    void SetUp(const Setup& s) override
    {
        if (!s.columns)
            return;
        HWND h = Wnd();
        Send(LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_HEADERDRAGDROP, s.drag ? LVS_EX_HEADERDRAGDROP : 0);
        YxQuellixEngineWin::SetStyleBits(h, LVS_NOCOLUMNHEADER, s.header ? 0 : LVS_NOCOLUMNHEADER, 0);
        if (HWND header = reinterpret_cast<HWND>(Send(LVM_GETHEADER, 0, 0)))
        {
            // The header is a window of its own and carries its own hidden style, which
            // HeaderHidden also looks at. SWP_FRAMECHANGED below makes it work out its frame again
            // after the style change, without moving or resizing it.
            YxQuellixEngineWin::SetStyleBits(header, HDS_BUTTONS | HDS_HIDDEN,
                                             (s.sort ? HDS_BUTTONS : 0) | (s.header ? 0 : HDS_HIDDEN), 0);
            ::SetWindowPos(header, nullptr, 0, 0, 0, 0,
                           SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
    }
    // Hands the image lists to the control, the first as small and the second as normal icons. A
    // list already in place is not set again. Clearing the changed mark keeps EndUpdate from
    // repeating this until the lists change once more.
    void AttachImageLists() override
    {
        CGuiImageLists* images = m_sink->ListImages();
        if (!images)
            return;
        static const int kWhich[] = {LVSIL_SMALL, LVSIL_NORMAL};
        for (uint32_t i = 0; i < 2 && i < images->GetCount(); ++i)
        {
            HIMAGELIST list = images->GetHandle(i);
            if (reinterpret_cast<HIMAGELIST>(Send(LVM_GETIMAGELIST, kWhich[i], 0)) != list)
                Send(LVM_SETIMAGELIST, kWhich[i], reinterpret_cast<LPARAM>(list));
        }
        images->ClearChanged();
    }
    // Returns true for a notification dealt with here, with the answer in *result, and false for
    // the rest.
    bool OnNotify(NMHDR* nm, LRESULT* result) override
    {
        switch (nm->code)
        {
        case LVN_GETDISPINFOW:
        {
            NMLVDISPINFOW* di = reinterpret_cast<NMLVDISPINFOW*>(nm);
            *result = 0;
            // A secure list's cells are for its own painting only.
            if (di->item.iItem < 0 || (m_sink->ListIsSecure() && !m_sink->ListIsPainting()))
                return true;
            // Image and text are fetched with one call to the sink, made only if one of them is
            // wanted.
            bool image = (di->item.mask & LVIF_IMAGE) && di->item.iSubItem == 0;
            if ((di->item.mask & LVIF_IMAGE) && di->item.iSubItem != 0)
                di->item.iImage = I_IMAGENONE;  // only the first column has an image
            if (!(di->item.mask & LVIF_TEXT) && !image)
                return true;
            const wchar_t* text = L"";
            int index = -1;
            // The control reads the text after this handler has returned, so the sink has to keep
            // the string alive beyond the call.
            m_sink->ListDisplayCells(static_cast<uint32_t>(di->item.iItem), static_cast<uint32_t>(di->item.iSubItem),
                                     &text, &index);
            if (di->item.mask & LVIF_TEXT)
                di->item.pszText = const_cast<wchar_t*>(text);
            if (image)
                di->item.iImage = index;
            return true;
        }
        case LVN_ENDLABELEDITW:
        {
            NMLVDISPINFOW* di = reinterpret_cast<NMLVDISPINFOW*>(nm);
            *result = FALSE;  // the rebuild shows what the record took
            // The text is null when the user cancelled the edit; then there is nothing to write
            // back.
            if (IsBusy() || !di->item.pszText || di->item.iItem < 0)
                return true;
            m_sink->ListWriteText(static_cast<CGuiListItem>(di->item.iItem) + 1, 0, di->item.pszText);
            // The control's own copy of the typed text goes before it frees it.
            if (m_sink->ListIsSecure())
                ::SecureZeroMemory(di->item.pszText, std::wcslen(di->item.pszText) * sizeof(wchar_t));
            return true;
        }
        case LVN_ITEMCHANGED:
        {
            const NMLISTVIEW* lv = reinterpret_cast<const NMLISTVIEW*>(nm);
            *result = 0;
            // Changes made while the adapter is busy are its own, and changes other than of state
            // do not matter here.
            if (IsBusy() || !(lv->uChanged & LVIF_STATE))
                return true;
            // The bits that differ between old and new state, so a state repeated unchanged
            // triggers nothing.
            UINT changed = lv->uNewState ^ lv->uOldState;
            // An old state image of 0 means the row had no box before, so this is the box being
            // set up and not a toggle. For a real one, going from 0x1000 to 0x2000 writes (0x2000
            // >> 12) - 1 = 1.
            if ((changed & LVIS_STATEIMAGEMASK) && lv->iItem >= 0 && (lv->uOldState & LVIS_STATEIMAGEMASK))
            {
                // The user toggled a check box: written back to the row, and
                // to every other selected row, whose boxes follow.
                uint32_t state = ((lv->uNewState & LVIS_STATEIMAGEMASK) >> 12) - 1;
                // Setting the other rows' boxes below sends this same notification again; the flag
                // makes those calls return early instead of starting the loop anew.
                m_busy = true;
                m_sink->ListWriteCheck(static_cast<CGuiListItem>(lv->iItem) + 1, state);
                // The selection follows only if the toggled row is part of it. A box toggled on an
                // unselected row changes that row alone.
                if (lv->uNewState & LVIS_SELECTED)
                    for (CGuiListItem s = NextSelected(0); s; s = NextSelected(s))
                    {
                        if (s == static_cast<CGuiListItem>(lv->iItem) + 1)
                            continue;
                        m_sink->ListWriteCheck(s, state);
                        LVITEMW st = {};
                        st.stateMask = LVIS_STATEIMAGEMASK;
                        st.state = lv->uNewState & LVIS_STATEIMAGEMASK;
                        Send(LVM_SETITEMSTATE, static_cast<WPARAM>(s - 1), reinterpret_cast<LPARAM>(&st));
                    }
                m_busy = false;
                // Raised once for the whole toggle, after all rows are written and the adapter is
                // no longer busy.
                m_sink->ListRawEvent();
            }
            if (changed & LVIS_SELECTED)
                m_sink->ListSelectionChanged();
            return true;
        }
        }
        return false;
    }

private:
    uint32_t Count() const { return static_cast<uint32_t>(Send(LVM_GETITEMCOUNT, 0, 0)); }
    bool SingleSelection() const { return (::GetWindowLongW(Wnd(), GWL_STYLE) & LVS_SINGLESEL) != 0; }
    // The header can be hidden by the list's style or by the header window's own style; either is
    // enough.
    bool HeaderHidden() const
    {
        if (::GetWindowLongW(Wnd(), GWL_STYLE) & LVS_NOCOLUMNHEADER)
            return true;
        HWND header = reinterpret_cast<HWND>(Send(LVM_GETHEADER, 0, 0));
        return header && (::GetWindowLongW(header, GWL_STYLE) & HDS_HIDDEN);
    }
    // m_ownRequest is up just while the message runs and marks the read as the adapter's own, so
    // item reads in this class should go through here.
    bool GetItem(LVITEMW* it)
    {
        m_ownRequest = true;
        bool ok = Send(LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(it)) != 0;
        m_ownRequest = false;
        return ok;
    }
    // A row that is new or whose group cannot be read counts as different, which leads to a write.
    bool GroupDiffers(bool exists, int pos, int group)
    {
        if (!exists)
            return true;
        LVITEMW g = {};
        g.mask = LVIF_GROUPID;
        g.iItem = pos;
        if (!GetItem(&g))
            return true;
        return g.iGroupId != (group >= 0 ? group : I_GROUPIDNONE);
    }
    // Takes a zero-based position and returns the one-based handle of the place where the row
    // landed, or 0 on failure.
    CGuiListItem InsertEmpty(uint32_t pos)
    {
        LVITEMW it = {};
        it.mask = LVIF_TEXT;
        wchar_t empty[1] = {0};
        it.pszText = empty;
        it.iItem = static_cast<int>(pos);
        LRESULT got = Send(LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&it));
        return got >= 0 ? static_cast<CGuiListItem>(got) + 1 : 0;
    }

    // Set when the control stores no rows and asks for the cells on display; fixed for the
    // adapter's life.
    bool m_virtual;
    // Depth of nested updates; drawing is off while it is above 0.
    int m_updates = 0;
};

// --- tree view ---------------------------------------------------------------------

class CTreeViewAdapter final : public CGuiListAdapter
{
public:
    explicit CTreeViewAdapter(CGuiListSink* sink) : CGuiListAdapter(sink) {}

    // Not counted as in the list view: the first EndUpdate turns drawing on again, so a tree's
    // updates must not be nested.
    void BeginUpdate(CGuiListWork*) override
    {
        m_busy = true;
        Send(WM_SETREDRAW, FALSE, 0);
    }
    void EndUpdate(CGuiListWork*) override
    {
        CGuiImageLists* images = m_sink->ListImages();
        if (images && images->IsChanged())
            AttachImageLists();
        Send(WM_SETREDRAW, TRUE, 0);
        ::InvalidateRect(Wnd(), nullptr, TRUE);
        m_busy = false;
    }
    // Each level of the tree is a fill of its own under `parent`, where 0 stands for the roots.
    // Nothing is reserved, so the expected count goes unused.
    bool BeginFill(CGuiListWork*, CGuiListLevel* level, CGuiListItem parent, uint32_t) override
    {
        level->parent = parent;
        level->filled = 0;
        return true;
    }
    // Deletes the siblings behind `last`, the final node that was filled. If none was filled, the
    // walk starts at the parent's first child or the first root and clears the entire level.
    void EndFill(CGuiListWork* work, CGuiListLevel* level, CGuiListItem last) override
    {
        HTREEITEM n = last ? Next(AsNode(last), TVGN_NEXT)
                           : level->parent ? Next(AsNode(level->parent), TVGN_CHILD) : Next(nullptr, TVGN_ROOT);
        while (n)
        {
            // Fetched before the deletion, because the handle of a deleted node can no longer be
            // asked for its sibling. A node's children go with it.
            HTREEITEM next = Next(n, TVGN_NEXT);
            Send(TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(n));
            work->changed = true;
            n = next;
        }
    }
    // Updates node `at`, or appends a new one under level->parent when `at` is 0 or cannot be
    // read. A non-zero `at` goes to the control as a node pointer without a range check, so it
    // must name a living node.
    CGuiListItem InsertOrUpdateRow(CGuiListWork* work, CGuiListLevel* level, CGuiListItem at, uint32_t column,
                                   const CGuiListCells* cells) override
    {
        // A tree has one column, so later ones pass the handle through. An existing node without
        // cells is left as it is.
        if (column > 0 || (!cells && at))
            return at;
        // A new node without cells takes the record's default values.
        static const CGuiListCells kNone;
        if (!cells)
            cells = &kNone;
        TVITEMW cur = {};
        bool read = false;
        work->text[0] = 0;
        if (at)
        {
            cur.mask = TVIF_HANDLE | TVIF_TEXT | TVIF_IMAGE | TVIF_PARAM | TVIF_STATE;
            cur.hItem = AsNode(at);
            cur.stateMask = TVIS_STATEIMAGEMASK;
            cur.pszText = work->text;
            cur.cchTextMax = static_cast<int>(sizeof(work->text) / sizeof(work->text[0]));
            read = Send(TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&cur)) != 0;
            if (!cur.pszText)
                cur.pszText = work->text;
        }
        TVITEMW it = {};
        it.mask = TVIF_PARAM;
        it.lParam = static_cast<LPARAM>(cells->row);
        bool differs = !read || cur.lParam != it.lParam;
        if (cells->flags & CGuiListCells::F_CHECK)
        {
            UINT state = INDEXTOSTATEIMAGEMASK(cells->check + 1);
            if (!read || (cur.state & TVIS_STATEIMAGEMASK) != state)
            {
                it.mask |= TVIF_STATE;
                it.stateMask = TVIS_STATEIMAGEMASK;
                it.state = state;
                differs = true;
            }
        }
        if ((cells->flags & CGuiListCells::F_TEXT) && TextDiffers(read, cur.pszText, cells->text))
        {
            it.mask |= TVIF_TEXT;
            it.pszText = const_cast<wchar_t*>(cells->text);
            differs = true;
        }
        if ((cells->flags & CGuiListCells::F_IMAGE) && (!read || cur.iImage != cells->image))
        {
            // The image for the selected state is set along with the normal one; otherwise a
            // selected node would switch to image 0.
            it.mask |= TVIF_IMAGE | TVIF_SELECTEDIMAGE;
            it.iImage = it.iSelectedImage = cells->image;
            differs = true;
        }
        if (!differs)
            return at;
        work->changed = true;
        // Only a node that could be read is updated in place; all others go on to the insertion.
        if (read)
        {
            it.mask |= TVIF_HANDLE;
            it.hItem = AsNode(at);
            Send(TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&it));
            return at;
        }
        TVINSERTSTRUCTW ins = {};
        ins.hParent = level->parent ? AsNode(level->parent) : TVI_ROOT;
        // New nodes go to the end of their level, so the order of the calls becomes the order on
        // screen.
        ins.hInsertAfter = TVI_LAST;
        ins.item = it;
        if (!(ins.item.mask & TVIF_TEXT))
        {
            ins.item.mask |= TVIF_TEXT;
            ins.item.pszText = const_cast<wchar_t*>(L"");
        }
        HTREEITEM n = reinterpret_cast<HTREEITEM>(Send(TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&ins)));
        // As in the list view, the state image is given in a second step, once the node exists.
        if (n && (it.mask & TVIF_STATE))
        {
            TVITEMW st = {};
            st.mask = TVIF_HANDLE | TVIF_STATE;
            st.hItem = n;
            st.stateMask = TVIS_STATEIMAGEMASK;
            st.state = it.state;
            Send(TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&st));
        }
        return AsItem(n);
    }
    // Handle 0 leads to the first root, whatever firstChild says. For a node it is the first child
    // or the next sibling, and 0 where there is none.
    CGuiListItem NextItem(CGuiListItem item, bool firstChild) override
    {
        if (!item)
            return AsItem(Next(nullptr, TVGN_ROOT));
        return AsItem(Next(AsNode(item), firstChild ? TVGN_CHILD : TVGN_NEXT));
    }
    CGuiListItem ParentOf(CGuiListItem item) override { return item ? AsItem(Next(AsNode(item), TVGN_PARENT)) : 0; }
    int64_t RowIndexOf(CGuiListItem item) override
    {
        TVITEMW it = {};
        it.mask = TVIF_HANDLE | TVIF_PARAM;
        it.hItem = AsNode(item);
        if (!item || !Send(TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it)))
            return -1;
        return static_cast<int64_t>(it.lParam);
    }
    // A node's handle cannot be worked out from a row number, so the nodes directly below `parent`
    // are searched by their item data. Deeper levels are not entered; the cost grows with the
    // number of siblings.
    CGuiListItem ItemOf(CGuiListItem parent, uint32_t row) override
    {
        for (CGuiListItem n = parent ? NextItem(parent, true) : NextItem(0, true); n; n = NextItem(n, false))
            if (RowIndexOf(n) == static_cast<int64_t>(row))
                return n;
        return 0;
    }
    // Of a column's description a tree can use only the check boxes, and only from column 0.
    // Everything else answers S_FALSE, as does a style that is already right.
    HRESULT SetColumn(uint32_t index, const CGuiListColumn& desc) override
    {
        if (index != 0)
            return S_FALSE;
        HWND h = Wnd();
        bool want = (desc.flags & CGuiListColumn::F_CHECK) != 0;
        bool has = (::GetWindowLongW(h, GWL_STYLE) & TVS_CHECKBOXES) != 0;
        if (want == has)
            return S_FALSE;
        // For switching off, this is all. For switching on, the style is set below, and
        // AddThirdState must come after it, since it extends the image list that the style
        // creates.
        YxQuellixEngineWin::SetStyleBits(h, TVS_CHECKBOXES, 0, 0);
        if (want)
        {
            // The control builds its state images (unchecked, checked); a
            // third state is drawn after them.
            YxQuellixEngineWin::SetStyleBits(h, TVS_CHECKBOXES, TVS_CHECKBOXES, 0);
            AddThirdState();
        }
        return S_OK;
    }
    // A tree has at most one selected node, the caret, so any handle passed in ends the walk.
    CGuiListItem NextSelected(CGuiListItem item) override
    {
        return item ? 0 : AsItem(Next(nullptr, TVGN_CARET));
    }
    bool Select(CGuiListItem item) override
    {
        return item && Send(TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(AsNode(item))) != 0;
    }
    bool HasChildren() const override { return true; }
    // The tree takes one list for its nodes, the first. Without lists the changed mark stays as it
    // is.
    void AttachImageLists() override
    {
        CGuiImageLists* images = m_sink->ListImages();
        if (!images || !images->GetCount())
            return;
        HIMAGELIST list = images->GetHandle(0);
        if (reinterpret_cast<HIMAGELIST>(Send(TVM_GETIMAGELIST, TVSIL_NORMAL, 0)) != list)
            Send(TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(list));
        images->ClearChanged();
    }
    bool OnNotify(NMHDR* nm, LRESULT* result) override
    {
        if (nm->code == TVN_SELCHANGEDW)
        {
            *result = 0;
            if (!IsBusy())
                m_sink->ListSelectionChanged();
            return true;
        }
        if (nm->code == TVN_ENDLABELEDITW)
        {
            // As in the list view, a null text means a cancelled edit.
            NMTVDISPINFOW* di = reinterpret_cast<NMTVDISPINFOW*>(nm);
            *result = FALSE;  // the rebuild shows what the record took
            if (!IsBusy() && di->item.pszText && di->item.hItem)
                m_sink->ListWriteText(AsItem(di->item.hItem), 0, di->item.pszText);
            return true;
        }
        return false;
    }

private:
    // Asks for a related node. `n` is null for the root and the caret, which belong to the tree as
    // a whole; the answer is null when there is no such node.
    HTREEITEM Next(HTREEITEM n, UINT how) const
    {
        return reinterpret_cast<HTREEITEM>(Send(TVM_GETNEXTITEM, how, reinterpret_cast<LPARAM>(n)));
    }
    // Draws a third check box image and appends it to the control's state images. With unchecked
    // and checked at 1 and 2 it becomes image 3, the one a check value of 2 asks for in
    // InsertOrUpdateRow.
    void AddThirdState()
    {
        HWND h = Wnd();
        HIMAGELIST il = reinterpret_cast<HIMAGELIST>(Send(TVM_GETIMAGELIST, TVSIL_STATE, 0));
        int cx = 0, cy = 0;
        // Without a list or a usable size the boxes keep their two states.
        if (!il || !::ImageList_GetIconSize(il, &cx, &cy) || cx <= 0 || cy <= 0)
            return;
        HDC screen = ::GetDC(h);
        HDC dc = ::CreateCompatibleDC(screen);
        // Made from the window's device context: a fresh memory context holds a monochrome bitmap,
        // and a bitmap compatible with that would lose the colours.
        HBITMAP bmp = ::CreateCompatibleBitmap(screen, cx, cy);
        // The former bitmap is selected back before ImageList_Add, because a bitmap should not be
        // in a device context while it is added. The list takes a copy, so the bitmap is deleted
        // afterwards.
        HGDIOBJ old = ::SelectObject(dc, bmp);
        RECT all = {0, 0, cx, cy};
        ::FillRect(dc, &all, ::GetSysColorBrush(COLOR_WINDOW));
        RECT box = {2, 2, 15, 15};
        ::DrawFrameControl(dc, &box, DFC_BUTTON, DFCS_BUTTON3STATE | DFCS_CHECKED | DFCS_FLAT);
        ::SelectObject(dc, old);
        ::ImageList_Add(il, bmp, nullptr);
        ::DeleteObject(bmp);
        ::DeleteDC(dc);
        ::ReleaseDC(h, screen);
    }
};

// --- combo box ---------------------------------------------------------------------

class CComboAdapter final : public CGuiListAdapter
{
public:
    explicit CComboAdapter(CGuiListSink* sink) : CGuiListAdapter(sink) {}

    // The sink is told that the measure may change before the adapter becomes busy. Drawing is not
    // switched off here.
    void BeginUpdate(CGuiListWork*) override
    {
        m_sink->ListMeasureChanged();
        m_busy = true;
    }
    void EndUpdate(CGuiListWork*) override
    {
        CGuiImageLists* images = m_sink->ListImages();
        if (images && images->IsChanged())
            AttachImageLists();
        m_busy = false;
    }
    bool BeginFill(CGuiListWork*, CGuiListLevel* level, CGuiListItem parent, uint32_t expected) override
    {
        level->parent = parent;
        level->filled = 0;
        level->current = Count();
        // Reserves memory for a plain combo box at 100 bytes an entry: 50 expected rows ask for
        // 5000 bytes. This is room only, not a limit.
        if (!m_sink->ListIsExtended())
            Send(CB_INITSTORAGE, expected, static_cast<LPARAM>(expected) * 100);
        return true;
    }
    // Drops surplus entries as the list view does: all at once if nothing was filled, otherwise
    // from the last one back to level->filled.
    void EndFill(CGuiListWork* work, CGuiListLevel* level, CGuiListItem) override
    {
        uint32_t count = Count();
        if (level->filled == 0 && count)
        {
            Send(CB_RESETCONTENT, 0, 0);
            work->changed = true;
        }
        for (; count > level->filled && level->filled; --count)
        {
            Send(CB_DELETESTRING, count - 1, 0);
            work->changed = true;
        }
    }
    // Writes one entry, first turning the control into the extended kind if the entry has an
    // image. An extended box can be updated in place; in a plain one a changed text means deleting
    // and inserting the entry. Returns the one-based handle, or 0 if the insertion fails.
    CGuiListItem InsertOrUpdateRow(CGuiListWork* work, CGuiListLevel* level, CGuiListItem at, uint32_t column,
                                   const CGuiListCells* cells) override
    {
        if (column > 0 || (!cells && at))
            return at;
        static const CGuiListCells kNone;
        if (!cells)
            cells = &kNone;
        // A negative image index counts as no image and does not call for the extended kind.
        bool image = (cells->flags & CGuiListCells::F_IMAGE) && cells->image >= 0;
        if (image && !m_sink->ListIsExtended())
        {
            // An image needs the extended kind: a new, empty window. Rows
            // already filled into the old one are filled again.
            bool had = level->filled > 0;
            // If the change of kind fails, the entry is still written, just without its image.
            if (FAILED(m_sink->ListBecomeExtended()))
                image = false;
            else
            {
                AttachImageLists();
                // The old position means nothing in the new window, so this row becomes an
                // insertion. If rows had been filled before it, work->restart asks for the fill to
                // begin again.
                at = 0;
                level->current = 0;
                if (had)
                    work->restart = true;
            }
        }
        bool ex = m_sink->ListIsExtended();
        // Counted after the possible change of kind, since the new window starts empty.
        uint32_t count = Count();
        bool exists = at && at <= count;
        int pos = exists ? static_cast<int>(at - 1) : static_cast<int>(count);
        bool read = false;
        LPARAM data = 0;
        int curImage = -1;
        work->text[0] = 0;
        const UINT room = static_cast<UINT>(sizeof(work->text) / sizeof(work->text[0]));
        if (exists && ex)
        {
            COMBOBOXEXITEMW cur = {};
            cur.mask = CBEIF_TEXT | CBEIF_IMAGE | CBEIF_LPARAM;
            cur.iItem = pos;
            cur.pszText = work->text;
            cur.cchTextMax = static_cast<int>(room);
            read = Send(CBEM_GETITEMW, 0, reinterpret_cast<LPARAM>(&cur)) != 0;
            data = cur.lParam;
            curImage = cur.iImage;
            // The control may return a pointer of its own, so the text is copied to where the
            // common comparison below expects it.
            if (cur.pszText && cur.pszText != work->text)
                ::lstrcpynW(work->text, cur.pszText, static_cast<int>(room));
        }
        else if (exists)
        {
            // An entry that cannot be read back counts as changed.
            LRESULT len = Send(CB_GETLBTEXTLEN, static_cast<WPARAM>(pos), 0);
            // CB_GETLBTEXT takes no buffer size, so the length is checked first. It must be less
            // than `room` to leave space for the terminating zero: with room for 256 characters,
            // 255 fit and 256 do not.
            if (len != CB_ERR && static_cast<UINT>(len) < room &&
                Send(CB_GETLBTEXT, static_cast<WPARAM>(pos), reinterpret_cast<LPARAM>(work->text)) != CB_ERR)
            {
                data = static_cast<LPARAM>(Send(CB_GETITEMDATA, static_cast<WPARAM>(pos), 0));
                // Item data of -1 looks the same as an error, so such an entry counts as unread
                // and is written again.
                read = data != CB_ERR;
            }
        }
        bool textDiffers = TextDiffers(read, work->text, cells->text);
        bool dataDiffers = !read || data != static_cast<LPARAM>(cells->row);
        bool imageDiffers = image && (!read || curImage != cells->image);
        if (!textDiffers && !dataDiffers && !imageDiffers)
            return static_cast<CGuiListItem>(pos) + 1;
        work->changed = true;
        if (ex)
        {
            COMBOBOXEXITEMW it = {};
            it.mask = CBEIF_TEXT | CBEIF_LPARAM | (image ? CBEIF_IMAGE | CBEIF_SELECTEDIMAGE : 0);
            it.iItem = pos;
            it.pszText = const_cast<wchar_t*>(cells->text);
            it.lParam = static_cast<LPARAM>(cells->row);
            it.iImage = it.iSelectedImage = image ? cells->image : 0;
            // For a new entry pos equals the count, so the insertion appends it.
            LRESULT got = Send(exists ? CBEM_SETITEMW : CBEM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&it));
            if (!exists)
            {
                if (got < 0)
                    return 0;
                pos = static_cast<int>(got);
            }
        }
        else
        {
            // Read before the deletion below, which would take the selection away together with
            // the chosen entry.
            LRESULT sel = Send(CB_GETCURSEL, 0, 0);
            if (!exists || textDiffers)
            {
                // A plain combo box has no message to replace a text, so the old entry goes and
                // the new one takes its position.
                if (exists)
                    Send(CB_DELETESTRING, static_cast<WPARAM>(pos), 0);
                LRESULT got = Send(CB_INSERTSTRING, static_cast<WPARAM>(pos), reinterpret_cast<LPARAM>(cells->text));
                if (got < 0)
                    return 0;
                pos = static_cast<int>(got);
                // The chosen entry stays chosen when its text is rewritten.
                if (exists && sel == pos)
                    Send(CB_SETCURSEL, static_cast<WPARAM>(pos), 0);
            }
            // Comes after the insertion, because the new entry starts without the row number. It
            // also serves an entry whose text was right and whose row alone changed.
            Send(CB_SETITEMDATA, static_cast<WPARAM>(pos), static_cast<LPARAM>(cells->row));
        }
        return static_cast<CGuiListItem>(pos) + 1;
    }
    // Flat like the list view and with the same rules for 0, first child and end.
    CGuiListItem NextItem(CGuiListItem item, bool firstChild) override
    {
        uint64_t count = Count();
        if (firstChild)
            return item == 0 && count > 0 ? 1 : 0;
        return item < count ? item + 1 : 0;
    }
    // The row number is read with the message that fits the kind of box; -1 stands for a bad
    // handle or a failed read.
    int64_t RowIndexOf(CGuiListItem item) override
    {
        if (!item || item > Count())
            return -1;
        if (m_sink->ListIsExtended())
        {
            COMBOBOXEXITEMW it = {};
            it.mask = CBEIF_LPARAM;
            it.iItem = static_cast<INT_PTR>(item - 1);
            if (!Send(CBEM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it)))
                return -1;
            return static_cast<int64_t>(it.lParam);
        }
        LRESULT data = Send(CB_GETITEMDATA, static_cast<WPARAM>(item - 1), 0);
        return data == CB_ERR ? -1 : static_cast<int64_t>(data);
    }
    CGuiListItem ItemOf(CGuiListItem, uint32_t row) override { return static_cast<CGuiListItem>(row) + 1; }
    CGuiListItem NextSelected(CGuiListItem item) override
    {
        if (item)
            return 0;
        LRESULT sel = Send(CB_GETCURSEL, 0, 0);
        return sel >= 0 ? static_cast<CGuiListItem>(sel) + 1 : 0;
    }
    // CB_SETCURSEL sends no CBN_SELCHANGE, so the sink hears nothing of a selection made here,
    // unlike in the list view and the tree. Handle 0 is refused first, since position -1 would
    // clear the selection.
    bool Select(CGuiListItem item) override
    {
        return item && Send(CB_SETCURSEL, static_cast<WPARAM>(item - 1), 0) != CB_ERR;
    }
    // Only the extended kind can hold images. For a plain box the changed mark is left standing,
    // and InsertOrUpdateRow calls this again after the change of kind.
    void AttachImageLists() override
    {
        CGuiImageLists* images = m_sink->ListImages();
        if (!images || !images->GetCount() || !m_sink->ListIsExtended())
            return;
        HIMAGELIST list = images->GetHandle(0);
        if (reinterpret_cast<HIMAGELIST>(Send(CBEM_GETIMAGELIST, 0, 0)) != list)
            Send(CBEM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(list));
        images->ClearChanged();
    }
    // A selection change counts as handled even when the adapter is busy and the sink is not told.
    bool OnCommand(UINT code) override
    {
        if (code != CBN_SELCHANGE)
            return false;
        if (!IsBusy())
            m_sink->ListSelectionChanged();
        return true;
    }

private:
    // An error answer is negative and is turned into 0, so it cannot become a huge unsigned count.
    uint32_t Count() const
    {
        LRESULT n = Send(CB_GETCOUNT, 0, 0);
        return n > 0 ? static_cast<uint32_t>(n) : 0;
    }
};

}  // namespace

// The caller owns the adapter. The adapter goes on using the sink in its later calls, so the sink
// must outlive it; this holds for all three creators.
std::unique_ptr<CGuiListAdapter> CGuiCreateListViewAdapter(CGuiListSink* sink, bool isVirtual)
{
    return std::unique_ptr<CGuiListAdapter>(new CListViewAdapter(sink, isVirtual));
}

std::unique_ptr<CGuiListAdapter> CGuiCreateTreeViewAdapter(CGuiListSink* sink)
{
    return std::unique_ptr<CGuiListAdapter>(new CTreeViewAdapter(sink));
}

std::unique_ptr<CGuiListAdapter> CGuiCreateComboAdapter(CGuiListSink* sink)
{
    return std::unique_ptr<CGuiListAdapter>(new CComboAdapter(sink));
}
