-- The translator: the window opened from the tray (TranslaterWnd), the
-- in-place dialog of the translate hot key (TranslaterDlg) and the provider
-- editor dialogs. Each open translator has a context (its top item's data):
-- the translation record, the providers, the pane modes and the automatic
-- translation timer. The handlers below take that context first.

g_TranslatorWnd = nil
g_TranslatorLangs = {}
g_TranslatorLangsFrom = {}
g_TranslatorLangDefCountryCode = {}

-- Milliseconds from the last change to the automatic translation.
TRANSLATOR_DIRTY_DELAY = 500

-- The languages of the system's locales: one entry per primary language
-- (its neutral sublanguage 1), named in the user-interface language, sorted
-- by name.
function getTranslationLangs()
    local langs = {}
    local seen = {}
    local all = locale.GetAll()
    if all == nil then
        return langs
    end
    for _, loc in pairs(all) do
        local id = loc.LocaleId
        if id ~= nil and SUBLANGID(id) == 1 then
            local name = locale.GetLangName(PRIMARYLANGID(id), 0)
            local code = loc.Code
            if name ~= nil and name ~= "" and code ~= nil and code ~= "" and not seen[name] then
                seen[name] = true
                langs[#langs + 1] = { Code = code, CountryCode = loc.CountryCode or "", Name = name }
            end
        end
    end
    table.sort(langs, function(a, b) return a.Name < b.Name end)
    return langs
end

-- Run once at start: the language lists of the combos.
function translationInit()
    g_TranslatorLangs = getTranslationLangs()
    g_TranslatorLangsFrom = { { Code = "", CountryCode = "", Name = ui.GetString("LangCodeUnk") or "" } }
    g_TranslatorLangDefCountryCode = {}
    for _, l in ipairs(g_TranslatorLangs) do
        g_TranslatorLangsFrom[#g_TranslatorLangsFrom + 1] = l
        g_TranslatorLangDefCountryCode[l.Code] = l.CountryCode
    end
end

-- The enabled providers of the settings, in order.
local function translatorEnabledProviders(sett)
    local list = {}
    local tr = sett and sett.User and sett.User.Translation
    local providers = tr and tr.Providers
    if providers ~= nil then
        for _, p in pairs(providers) do
            if p.Enable then
                list[#list + 1] = p
            end
        end
    end
    return list
end

-- A translator context for a record (dialog form) or none (window form).
function translatorCreate(Data)
    local sett = loadSettings(nil, CreateFobj(AppSettings_ID), { User = { Translation = true } })
    local tr = sett.User.Translation
    local ctx = {
        apply = false,
        rawFrom = tr.RawTextPreview and true or false,
        rawTo = tr.RawTextPreview and true or false,
        dirtyProcessTimer = 0,
        langsFrom = g_TranslatorLangsFrom,
        langs = g_TranslatorLangs,
        hr = S_FALSE,
        viewInited = false,
        providers = translatorEnabledProviders(sett),
        focusRestorer = { wnd = nil, count = 0 },
        busy = false,
    }
    ctx.providerDef = ctx.providers[1] or CreateFobj(TranslationProvider_ID)
    ctx.providerId = ctx.providerDef.Id or ""
    if Data == nil then
        ctx.modal = false
        ctx.Data = CreateFobj(TranslateData_ID)
        ctx.autoApply = false
    else
        ctx.modal = true
        ctx.Data = Data
        ctx.autoApply = tr.AutoApply and true or false
        if not Data.Rich then
            ctx.rawFrom = true
            ctx.rawTo = true
        end
    end
    local d = ctx.Data
    if d.LangTo == nil or d.LangTo == "" then
        d.LangTo = "en"
    end
    d.ProcessSprintfPlaceholders = not d.Rich
    d.SmartTrimLinkBold = true
    ctx.langFrom = d.LangFrom or ""
    ctx.langTo = d.LangTo
    ctx.langFromAuto = true
    ctx.autoTranslate = true
    ctx.applySwitchLang = true
    ctx.previewEnable = true
    ctx.previewFromEnable = true
    -- No web browser in this system: the panes show raw text.
    if g_TranslatorNoBrowser then
        ctx.rawFrom = true
        ctx.rawTo = true
    end
    return ctx
end

-- Loads a translator top item; a browser that can't be hosted fails the
-- load, and the translator comes again with raw text panes only.
local function translatorLoad(eid, parent, ctx)
    local top = ui.LoadItem(eid, parent, ctx)
    if top == nil and not g_TranslatorNoBrowser then
        ui.Trace(MSG_WARNING, "Translator: no web browser control, the panes show raw text")
        g_TranslatorNoBrowser = true
        ctx.rawFrom = true
        ctx.rawTo = true
        top = ui.LoadItem(eid, parent, ctx)
    end
    return top
end

function openTranslatorWindow()
    if g_TranslatorWnd ~= nil then
        g_TranslatorWnd.Activate()
        return
    end
    local ctx = translatorCreate(nil)
    g_TranslatorWnd = translatorLoad("TranslaterWnd", nil, ctx)
end

function openTranslatorDlg(item, prms)
    local ctx = translatorCreate(prms)
    return translatorLoad("TranslaterDlg", item, ctx)
end

-- The language entry of a code in a list, or nil.
local function translatorLangOf(list, code)
    for _, l in ipairs(list) do
        if l.Code == code then
            return l
        end
    end
    return nil
end

local function translatorCountryOf(code)
    return g_TranslatorLangDefCountryCode[code] or ""
end

-- The provider the combo names (a copy), or the default one.
local function translatorProvider(ctx)
    for _, p in ipairs(ctx.providers) do
        if p.Id == ctx.providerId then
            return p
        end
    end
    return ctx.providerDef
end

-- --- the panes ------------------------------------------------------------------------------

-- How long a view waits for its browser documents before it shows raw text.
TRANSLATOR_BROWSER_WAIT = 3000

-- The document of a pane's browser, or nil (no browser, or not loaded yet).
function translatorDoc(html)
    if html == nil or g_TranslatorNoBrowser then
        return nil
    end
    local obj = html.obj
    if obj == nil then
        return nil
    end
    local ok, doc = pcall(function() return obj.Document end)
    if ok then
        return doc
    end
    return nil
end

local function translatorPane(top, pane)
    local p = top.Preview
    return p and p[pane]
end

-- The text of a pane ("TextFrom" or "Text") in the view it shows.
function translatorPaneGet(ctx, top, pane, raw)
    local p = translatorPane(top, pane)
    if p == nil then
        return ""
    end
    local doc = (not raw) and translatorDoc(p.Html)
    if not doc then
        return p.Raw.value or ""
    end
    return GetWebBrowserContent(sys.GetPersistData(doc, "StrAuto", false) or "")
end

function translatorPaneSet(ctx, top, pane, raw, text)
    local p = translatorPane(top, pane)
    if p == nil then
        return
    end
    local doc = (not raw) and translatorDoc(p.Html)
    if not doc then
        p.Raw.value = text or ""
        return
    end
    translatorSaveFocusWnd(ctx)
    sys.SetPersistData(doc, "StrAuto", text or "", true)
end

-- The source browser's document edited by the user marks the text dirty
-- (looked at every tenth of the timer's ticks).
function translatorCheckSourceDoc(ctx, html, tick)
    if tick % 100 ~= 0 or ctx.rawFrom then
        return
    end
    local doc = translatorDoc(html)
    if doc and sys.IsPersistDataDirty(doc) then
        sys.ClearPersistDataDirty(doc)
        OnSetAutoDirty(ctx)
    end
end

-- No browser document came: the panes show raw text from now on.
function translatorNoBrowser(ctx, top)
    ui.Trace(MSG_WARNING, "Translator: no web browser document, the panes show raw text")
    g_TranslatorNoBrowser = true
    ctx.rawFrom = true
    ctx.rawTo = true
    ui.UpdateData(false)
    OnInitView(ctx, top)
end

-- The document load of a browser takes the focus: saved before, given back
-- once every pending document has completed.
function translatorSaveFocusWnd(ctx)
    local f = ctx.focusRestorer
    f.count = f.count + 1
end

function translatorRestoreFocusWnd(ctx, item)
    local f = ctx.focusRestorer
    if f.count > 0 then
        f.count = f.count - 1
    end
    if f.count == 0 and ctx.focusItem ~= nil then
        ctx.focusItem.Focus()
    end
end

-- --- translating ----------------------------------------------------------------------------

local function translatorSetLangs(ctx)
    local d = ctx.Data
    if ctx.langFromAuto then
        d.LangFrom = ""
        d.LangCountryFrom = ""
    else
        d.LangFrom = ctx.langFrom
        d.LangCountryFrom = translatorCountryOf(ctx.langFrom)
    end
    d.LangTo = ctx.langTo
    d.LangCountryTo = translatorCountryOf(ctx.langTo)
end

-- The selection comes in the record as a sensitive value; the client reads
-- the record's text as it stands.
function translatorPlainText(text)
    if type(text) == "userdata" then
        return ui.GetValueAsUnsecuredString(text) or ""
    end
    return text or ""
end

-- Translates the source text; true on success.
function ProcessEx(ctx, top)
    local ok = true
    local btnOk = top.FooterButtons and top.FooterButtons.BtnOK
    if btnOk ~= nil then
        btnOk.enable = false
    end
    -- A copy: the settings may change while the request runs.
    local provider = sys.SetProps(CreateFobj(TranslationProvider_ID), translatorProvider(ctx), OBJOP_COPY)
    local d = ctx.Data
    if not ctx.autoApply then
        d.Text = translatorPaneGet(ctx, top, "TextFrom", ctx.rawFrom)
    end
    d.Text = translatorPlainText(d.Text)
    local prevFrom = ctx.langFrom
    for round = 1, 2 do
        translatorSetLangs(ctx)
        if d.Text ~= nil and d.Text ~= "" and d.LangFrom ~= d.LangTo then
            ctx.busy = true
            if top.Progress ~= nil then
                top.Progress.visible = true
            end
            local hr = TranslateContent(provider, d)
            if top.Progress ~= nil then
                top.Progress.visible = false
            end
            ctx.busy = false
            ctx.hr = hr
            if hr ~= S_OK then
                if hr ~= S_ABORTED and not ctx.closing then
                    ui.Msg(top, msgPrmsMerge(ui.GetString("SwitcherPopupMsg", top,
                        { Category = "Translate", hr = hr, RawRequestResult = d.RawRequestResult or "" }), {}))
                end
                ok = false
                break
            end
        end
        if not ctx.langFromAuto then
            break
        end
        -- The detected language is shown; a text already in the target
        -- language goes once more into the language shown before.
        local detected = d.LangFrom or ""
        if detected == "" or detected == ctx.langFrom then
            break
        end
        ctx.langFrom = detected
        if detected ~= ctx.langTo or prevFrom == nil or prevFrom == "" or ctx.langTo == prevFrom or round == 2 then
            break
        end
        ctx.langTo = prevFrom
        d.Text = translatorSourceText(ctx, top)
    end
    if ok and not ctx.autoApply then
        translatorPaneSet(ctx, top, "Text", ctx.rawTo, d.Text)
    end
    if btnOk ~= nil then
        btnOk.enable = true
    end
    ui.UpdateData(false)
    return ok
end

-- The source text again (the second round starts from it, not from the
-- first round's result).
function translatorSourceText(ctx, top)
    if ctx.autoApply then
        return ctx.sourceText or ""
    end
    return translatorPaneGet(ctx, top, "TextFrom", ctx.rawFrom)
end

-- Any change: the automatic translation is due after the delay.
function OnSetAutoDirty(ctx)
    if not ctx.viewInited then
        return
    end
    local wasPending = ctx.dirtyProcessTimer ~= 0
    ctx.dirtyProcessTimer = TRANSLATOR_DIRTY_DELAY
    ctx.pending = true
    if not wasPending then
        ui.UpdateData(false)
    end
end

-- Every window timer tick.
function OnProcessAuto(ctx, top, tick, span)
    if not ctx.viewInited and not ctx.autoApply then
        ctx.viewWait = (ctx.viewWait or 0) + (span or 0)
        if ctx.viewWait >= TRANSLATOR_BROWSER_WAIT then
            translatorNoBrowser(ctx, top)
        end
        return
    end
    if ctx.busy or not ctx.autoTranslate or ctx.dirtyProcessTimer == 0 or not ctx.previewEnable then
        return
    end
    local left = ctx.dirtyProcessTimer - (span or 0)
    if left < 0 then
        left = 0
    end
    ctx.dirtyProcessTimer = left
    if left == 0 then
        if ProcessEx(ctx, top) then
            ctx.pending = false
        end
    end
end

-- The manual button.
function Process(ctx, top)
    if not ctx.pending then
        return true
    end
    ctx.dirtyProcessTimer = 0
    local ok = ProcessEx(ctx, top)
    if ok then
        ctx.pending = false
    end
    ui.UpdateData(false)
    return ok
end

-- The view is there: the source put in, or, without preview, the
-- translation made and applied at once.
function OnInitView(ctx, top)
    if ctx.viewInited then
        return
    end
    if ctx.autoApply then
        ctx.viewInited = true
        ctx.sourceText = translatorPlainText(ctx.Data.Text)
        if ProcessEx(ctx, top) then
            ButtonPanel_Ok(top.FooterButtons.BtnOK, top)
        end
        return
    end
    -- Both browser documents must exist (unless a pane is raw).
    local from, to = translatorPane(top, "TextFrom"), translatorPane(top, "Text")
    local docFrom = not ctx.rawFrom and from and translatorDoc(from.Html)
    local docTo = not ctx.rawTo and to and translatorDoc(to.Html)
    if (not ctx.rawFrom and not docFrom) or (not ctx.rawTo and not docTo) then
        return
    end
    for _, doc in ipairs({ docFrom, docTo }) do
        if doc then
            doc.designMode = "On"
        end
    end
    ctx.viewInited = true
    if ctx.modal then
        translatorPaneSet(ctx, top, "TextFrom", ctx.rawFrom, translatorPlainText(ctx.Data.Text))
        OnSetAutoDirty(ctx)
    end
end

function SwapLangs(ctx, top, all)
    if ctx.langFrom == nil or ctx.langFrom == "" then
        return
    end
    ctx.langFrom, ctx.langTo = ctx.langTo, ctx.langFrom
    if all then
        local from = translatorPaneGet(ctx, top, "TextFrom", ctx.rawFrom)
        local to = translatorPaneGet(ctx, top, "Text", ctx.rawTo)
        translatorPaneSet(ctx, top, "TextFrom", ctx.rawFrom, to)
        translatorPaneSet(ctx, top, "Text", ctx.rawTo, from)
    end
    OnSetAutoDirty(ctx)
    ui.UpdateData(false)
end

-- The raw switch of a pane: its text moves into the view chosen.
function OnChangeRaw(ctx, top, pane)
    local field = pane == "TextFrom" and "rawFrom" or "rawTo"
    local raw = ctx[field]
    local text = translatorPaneGet(ctx, top, pane, not raw)
    translatorPaneSet(ctx, top, pane, raw, text)
end

function OnApply(ctx, top)
    ctx.apply = true
    if ctx.modal and not ctx.autoApply then
        if ctx.pending then
            if not Process(ctx, top) then
                ctx.apply = false
                return false
            end
        else
            ctx.Data.Text = translatorPaneGet(ctx, top, "Text", ctx.rawTo)
        end
    end
    return true
end

function OnClose(ctx, top)
    ctx.closing = true
    if ctx.busy then
        AbortCurTask()
    end
    if not ctx.modal then
        g_TranslatorWnd = nil
    end
    return true
end

function OnClosed(ctx, top)
    if ctx.modal then
        ApplyTranslation(IF(ctx.apply, ctx.Data, nil), ctx.applySwitchLang and ctx.apply)
    end
end

-- --- the provider editor --------------------------------------------------------------------

-- The text of an argument kind.
function translatorArgTypeText(t)
    return ui.GetString("ArgTypeText", nil, { Type = t }) or ""
end

function translatorArgName(a)
    local s = translatorArgTypeText(a.Type)
    if a.Name ~= nil and a.Name ~= "" then
        s = s .. ": " .. a.Name
    end
    return s
end

-- The selected argument of the method page (the list reports its row).
g_TranslatorArgSel = nil

function translatorArgOnSelect(row)
    g_TranslatorArgSel = row
end

-- The 0-based index of the selected argument in the list, or nil.
function translatorArgSelIndex(args)
    local row = g_TranslatorArgSel
    if row == nil or args == nil then
        return nil
    end
    for i, a in pairs(args) do
        if sys.CmpProps(a, row, 0) == 0 then
            return i
        end
    end
    return nil
end

-- Edits an argument in its dialog; true when OK was pressed.
function translatorArgEdit(parent, arg)
    local dlg = ui.LoadItem("Translater_ProviderSett_ArgEdit", parent, arg)
    if dlg == nil then
        return false
    end
    return dlg.WaitForClose() == true
end

local function translatorArgCopy(arg)
    return sys.SetProps(CreateFobj(RequestPrm_ID), arg, OBJOP_COPY)
end

-- The method's arguments replaced by a list (copies of the records).
local function translatorArgsSet(method, list)
    method.Args = list
    ui.UpdateData(false)
end

local function translatorArgsList(args)
    local list = {}
    for _, a in pairs(args) do
        list[#list + 1] = translatorArgCopy(a)
    end
    return list
end

function translatorArgAdd(item, method)
    local arg = CreateFobj(RequestPrm_ID)
    arg.Type = REQUESTPRM_TYPE_BODY
    if translatorArgEdit(item, arg) then
        local args = method.Args
        args[#args + 1] = arg
        ui.UpdateData(false)
    end
end

function translatorArgEditSel(item, method)
    local args = method.Args
    local index = translatorArgSelIndex(args)
    if index == nil then
        return
    end
    local copy = translatorArgCopy(args[index])
    if translatorArgEdit(item, copy) then
        sys.SetProps(args[index], copy, OBJOP_COPY)
        g_TranslatorArgSel = args[index]
        ui.UpdateData(false)
    end
end

function translatorArgDel(method)
    local index = translatorArgSelIndex(method.Args)
    if index == nil then
        return
    end
    local list = translatorArgsList(method.Args)
    table.remove(list, index + 1)
    g_TranslatorArgSel = nil
    translatorArgsSet(method, list)
end

-- Moves the selected argument one place up (-1) or down (1).
function translatorArgMove(method, delta)
    local args = method.Args
    local index = translatorArgSelIndex(args)
    if index == nil then
        return
    end
    local to = index + delta
    if to < 0 or to >= #args then
        return
    end
    local a, b = translatorArgCopy(args[index]), translatorArgCopy(args[to])
    sys.SetProps(args[index], b, OBJOP_COPY)
    sys.SetProps(args[to], a, OBJOP_COPY)
    g_TranslatorArgSel = args[to]
    ui.UpdateData(false)
end

