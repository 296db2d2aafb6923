-- The clipboard-history window (from the tray) and dialog (from the
-- paste-from-history hot key). The lists show the typing engine's own history
-- arrays, so deleting rows deletes history items.

-- The window form: browse and manage the history; not waited for.
function openClipMgrWnd()
    ui.LoadItem( 'ClipMgrWnd', nil, { isDlg = false, prms = {} } )
end

-- The dialog form over the other program's window (item); it pastes the
-- chosen item there when it closes with OK.
function openClipMgrDlg( item, prms )
    ui.LoadItem( 'ClipMgrDlg', item, { isDlg = true, prms = prms or {} } )
end

-- The text a history text shows: its protected excerpt, readable only here.
function getClipTxtItemExcerpt( data )
    local text = nil
    if data and data.Excerpt then
        text = ui.GetSecuredDataValue( nil, data.Excerpt, SECUREDATA_LVL_MEMORY )
    end
    if text == nil or text == '' then
        return '(?)'
    end
    return text
end

-- The picture of a history text: formatted or plain.
function getClipTxtItemImage( data )
    if data and data.Type == SYS_CLIPDATA_TYPE_FMTTEXT then
        return 1
    end
    return 0
end

function getClipImgItemExcerpt( data )
    local x, y = 0, 0
    if data and data.Size then
        x = data.Size.X or 0
        y = data.Size.Y or 0
    end
    return string.format( '%ux%u', x, y )
end

-- --- the window's handlers --------------------------------------------------------

function clipMgrInit( top )
    top.data.apply = false
    -- The dialog floats over the program the user types in and never takes
    -- the foreground: its list gets this program's keyboard focus while the
    -- dialog is still hidden, so that the navigation keys the engine's
    -- keyboard hook forwards reach it from the first key on. Focused once
    -- shown, the window would also take the display's input focus from that
    -- program on some systems.
    if top.data.isDlg then
        clipMgrFocusList( top )
    end
end

-- Whether the text page is the one shown.
function clipMgrTextShown( item )
    local tab = item.top.Tab
    return tab == nil or tab.value == nil or tab.value == 0
end

-- The list of the page shown.
function clipMgrShownList( top )
    if clipMgrTextShown( top ) then
        return top.Tab.Text.List
    end
    return top.Tab.Image.List
end

function clipMgrFocusList( top )
    local list = clipMgrShownList( top )
    if list then
        list.Focus()
    end
end

function clipMgrHasItems( items )
    return items ~= nil and #items > 0
end

function clipMgrHasSelection( list )
    return list ~= nil and list.GetNextSelectedItem( 0 ) ~= 0
end

-- After an update that changed the rows, with nothing selected, the first
-- row is selected (a user's own choice among unchanged rows stays). Rows
-- not shown yet are looked at again on the next update.
function clipMgrSelectFirst( list, items )
    local count = items and #items or 0
    local data = list.top.data
    local key = 'rowsSeen' .. list.parent.id
    if data == nil or data[ key ] == count then
        return
    end
    if list.GetNextSelectedItem( 0 ) == 0 then
        local first = list.GetNextItem( 0, false )
        if first == 0 then
            return
        end
        list.SetSelectedItem( first )
    end
    data[ key ] = count
end

-- "Use" of the window form: the item goes onto the clipboard, nothing is
-- pasted and the current content is not kept.
function clipMgrSetCurrent( list )
    local rec = list.selectedItemDataOrig
    if rec then
        ApplyClipItem( rec, false, false, true )
    end
end

function clipMgrDelete( list )
    list.DeleteSelectedItems()
    ui.UpdateData( false )
end

function clipMgrDeleteAll( list )
    list.DeleteAllItems()
    ui.UpdateData( false )
end

-- OK: the chosen item is applied when the window has closed.
function clipMgrApply( top )
    top.data.apply = true
    return true
end

-- Closed: the chosen item with the footer's choices, or no item at all.
function clipMgrClosed( top )
    local rec = nil
    if top.data.apply then
        rec = clipMgrShownList( top ).selectedItemDataOrig
    end
    local simple, preserve, noPaste = false, false, false
    local footer = top.FooterButtons
    if footer then
        simple = clipMgrTextShown( top ) and footer.SimpleText.value == true
        preserve = footer.PreserveCurrent.value == true
        noPaste = footer.JustSet.value == true
    end
    ApplyClipItem( rec, simple, preserve, noPaste )
end
