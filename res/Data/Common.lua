-- The vocabulary every layout shares: constants the scripts and the
-- localisation expressions compare with, and the helpers the windows call.
-- Loaded once through Common.xml, in the scripts' shared global environment.

yes = true
no = false

BULLET = "\u{2022}"
SYMB_UP = "\u{2191}"
SYMB_DOWN = "\u{2193}"

-- Message kinds and the answers of ui.Msg.
MSG_NONE = 0
MSG_INFO = 1
MSG_WARNING = 2
MSG_ERROR = 3

MSG_QUESTION_YES = 0x100
MSG_QUESTION_NO = 0x200
MSG_QUESTION_CANCEL = 0x400
MSG_QUESTION_ABORT = 0x800
MSG_QUESTION_RETRY = 0x1000
MSG_QUESTION_IGNORE = 0x2000
MSG_QUESTION_CONTINUE = 0x4000
MSG_QUESTION_OK = 0x8000
MSG_QUESTION_OKCANCEL = MSG_QUESTION_OK | MSG_QUESTION_CANCEL
MSG_QUESTION_ABORTRETRYIGNORE = MSG_QUESTION_ABORT | MSG_QUESTION_RETRY | MSG_QUESTION_IGNORE
MSG_QUESTION_YESNOCANCEL = MSG_QUESTION_YES | MSG_QUESTION_NO | MSG_QUESTION_CANCEL
MSG_QUESTION_YESNO = MSG_QUESTION_YES | MSG_QUESTION_NO
MSG_QUESTION_RETRYCANCEL = MSG_QUESTION_RETRY | MSG_QUESTION_CANCEL
MSG_QUESTION_CANCELRETRYCONTINUE = MSG_QUESTION_CANCEL | MSG_QUESTION_RETRY | MSG_QUESTION_CONTINUE
MSG_QUESTION = MSG_QUESTION_YESNO

-- ui.BrowseForFile modes.
UI_BFF_ALLOWMULTISELECT = 0x1
UI_BFF_CREATEPROMPT = 0x2
UI_BFF_FILEMUSTEXIST = 0x4
UI_BFF_SHOWREADONLY = 0x8
UI_BFF_SHOWHELP = 0x10
UI_BFF_NODEREFERENCELINKS = 0x20
UI_BFF_NONETWORKBUTTON = 0x40
UI_BFF_NOREADONLYRETURN = 0x80
UI_BFF_NOTESTFILECREATE = 0x100
UI_BFF_PATHMUSTEXIST = 0x200
UI_BFF_SHAREAWARE = 0x400
UI_BFF_DONTADDTORECENT = 0x800
UI_BFF_FORCESHOWHIDDEN = 0x1000
UI_BFF_SAVE = 0x80000000

-- ui.BrowseForFolder modes.
UI_BFD_BROWSEFORCOMPUTER = 0x1
UI_BFD_BROWSEFORPRINTER = 0x2
UI_BFD_DONTGOBELOWDOMAIN = 0x4
UI_BFD_INCSHAREABLE = 0x8
UI_BFD_EDITABLE = 0x10
UI_BFD_RETURNFSANCESTORS = 0x20
UI_BFD_RETURNONLYFSDIRS = 0x40
UI_BFD_CREATE = 0x80000000

-- Object operations and value flags of the framework (sys.SetProps, sys.CmpProps).
OBJOP_GET = 0x0000
OBJOP_SET = 0x0010
OBJOP_ADD = 0x0020
OBJOP_DEL = 0x0041
OBJOP_COPY = 0x0080
OBJOP_REPLACE = 0x0100

VAL_F_NONE = 0
VAL_F_INDETM = 0x2
VAL_F_SECURE = 0x10
VAL_F_ALL = 0xFFFFFFFF

-- Protection levels of secured values.
SECUREDATA_LVL_MEMORY = 0
SECUREDATA_LVL_CURUSER = 10
SECUREDATA_LVL_SYSUSER = 11
SECUREDATA_LVL_DEVICE = 12

-- Hot-key modifiers, as RegisterHotKey takes them.
MOD_ALT = 0x1
MOD_CONTROL = 0x2
MOD_SHIFT = 0x4
MOD_WIN = 0x8

APPEVENT_NEWVERSION_AVAILABLE = 1
APPEVENT_SECONDSTART = 2

APP_NEWVER_STATE_UNKNOWN = 0
APP_NEWVER_STATE_AVAILABLE = 1
APP_NEWVER_STATE_ALREADY = 2

-- HRESULTs as unsigned 32-bit numbers, the way results reach the scripts.
S_OK = 0x00000000
S_FALSE = 0x00000001
S_ACCESSDENIED = 0x00070005
S_ABORTED = 0x000704C7
S_UNSUPPORTED = 0x00004021
S_TIMEOUT = 0x000705B4
S_REBOOT_REQUIRED = 0x00070BC2
S_RELOGIN_REQUIRED = 0x00070BC9
E_NOTIMPL = 0x80004001
E_UNSUPPORTED = 0x80004021
E_INVALIDARG = 0x80070057
E_OUTOFMEMORY = 0x8007000E
E_ACCESSDENIED = 0x80070005
E_ABORTED = 0x800704C7
E_MODULENOTFOUND = 0x8007007E
E_ALREADY_EXISTS = 0x800700B7
E_SERVICE_DOES_NOT_EXIST = 0x80070424
E_NOT_FOUND = 0x80070490
E_DATACORRUPTED = 0x80070570
E_FILE_NOT_FOUND = 0x80070002
E_SERVICE_NOT_ACTIVE = 0x80070426
E_BAD_PROFILE = 0x800704B6
E_INVALID_STATE = 0x8007139F
E_NO_USER_KEYS = 0x80071776
E_HOTKEY_ALREADY_REGISTERED = 0x80070581
E_HOTKEY_NOT_REGISTERED = 0x8007058B
E_SYNTAX = 0x800401E4
E_TIMEOUT = 0x800705B4
E_GEN_FAILURE = 0x8007001F
E_INET_TIMEOUT = 0x80072EE2
E_INET_NAME_NOT_RESOLVED = 0x80072EE7
E_HTTP_INVALID_QUERY_REQUEST = 0x80072F7A

-- Virtual-key codes. The names of the keys (the suffix after VK_, as the
-- localisation section Vk spells them after "Vk") come from this one table,
-- so the constants and getAppHotKeyText cannot disagree.
local kVkNames = {
  [0x08] = "Back", [0x09] = "Tab", [0x0C] = "Clear", [0x0D] = "Return", [0x13] = "Pause",
  [0x1B] = "Escape", [0x20] = "Space", [0x21] = "Prior", [0x22] = "Next", [0x23] = "End",
  [0x24] = "Home", [0x25] = "Left", [0x26] = "Up", [0x27] = "Right", [0x28] = "Down",
  [0x29] = "Select", [0x2A] = "Print", [0x2B] = "Execute", [0x2C] = "Snapshot",
  [0x2D] = "Insert", [0x2E] = "Delete", [0x2F] = "Help",
  [0x6A] = "Multiply", [0x6B] = "Add", [0x6C] = "Separator", [0x6D] = "Subtract",
  [0x6E] = "Decimal", [0x6F] = "Divide", [0x90] = "Numlock", [0x91] = "Scroll",
  [0xBA] = "Oem_1", [0xBB] = "Oem_Plus", [0xBC] = "Oem_Comma", [0xBD] = "Oem_Minus",
  [0xBE] = "Oem_Period", [0xBF] = "Oem_2", [0xC0] = "Oem_3", [0xDB] = "Oem_4",
  [0xDC] = "Oem_5", [0xDD] = "Oem_6", [0xDE] = "Oem_7", [0xDF] = "Oem_8",
}
for i = 0, 9 do kVkNames[0x60 + i] = "Numpad" .. i end
for i = 1, 24 do kVkNames[0x6F + i] = "F" .. i end
for c = 0x41, 0x5A do kVkNames[c] = "Char_" .. string.char(c) end
for code, name in pairs(kVkNames) do _ENV["VK_" .. string.upper(name)] = code end

-- The current top window of the program (the properties window registers).
g_ActiveWnd = nil

function IF(cond, a, b)
  if cond then return a end
  return b
end

-- A text that is a link only when cond holds; attrs is the attribute text
-- of the a element (an onclick, a track).
function conditionalLink(cond, attrs, text)
  if cond then return "<a " .. (attrs or "") .. ">" .. text .. "</a>" end
  return text
end

function isObj(o)
  if type(o) == "table" then return true end
  if type(o) ~= "userdata" then return false end
  local mt = getmetatable(o)
  return type(mt) == "table" and mt.__pairs ~= nil
end

function isObjEmpty(o)
  for _ in pairs(o) do return false end
  return true
end

-- The index after the last numbered member of dst: objects of the program
-- answer their count, a Lua table its border.
local function appendIndex(dst)
  local ok, n = pcall(function() return #dst end)
  if ok and math.type(n) == "integer" then return n + 1 end
  n = 0
  for k in pairs(dst) do
    if math.type(k) == "integer" and k > n then n = k end
  end
  return n + 1
end

-- Deep copies of the members of src into dst: numbered members (a Lua
-- sequence, an array of the program counted from 0) are appended, named
-- ones set; filter(key, value), when given, selects the members.
-- Objects nest only a few levels; a cycle would be a fault of the caller
-- and is cut instead of recursing without end.
local function addDataImpl(dst, src, filter, seen)
  if seen[src] then return dst end
  seen[src] = true
  local next = appendIndex(dst)
  for k, v in pairs(src) do
    if filter == nil or filter(k, v) then
      if isObj(v) then v = addDataImpl({}, v, nil, seen) end
      if math.type(k) == "integer" then
        dst[next] = v
        next = next + 1
      else
        dst[k] = v
      end
    end
  end
  seen[src] = nil
  return dst
end

function addData(dst, src, filter)
  if not isObj(src) then return dst end
  return addDataImpl(dst, src, filter, {})
end

function copyData(src)
  if not isObj(src) then return src end
  return addDataImpl({}, src, nil, {})
end

function getCount(src)
  local n = 0
  if isObj(src) then
    for _ in pairs(src) do n = n + 1 end
  end
  return n
end

function bitEnable(v, bits, on)
  if on then return v | bits end
  return v & ~bits
end

function bitCheck(v, bits)
  return (v & bits) ~= 0
end

-- Results may arrive signed (a negative 32-bit number): compare them in
-- their unsigned form.
local function hres(hr)
  return (math.tointeger(hr) or 0) & 0xFFFFFFFF
end

function HRES_FAIL(hr) return (hres(hr) & 0x80000000) ~= 0 end
function HRES_OK(hr) return hres(hr) == S_OK end
function HRES_TO_FAIL(hr) return hres(hr) | 0x80000000 end

function PRIMARYLANGID(id) return id & 0x3FF end
function SUBLANGID(id) return id >> 10 end

function OSVER_VER_MAKE(h, l) return (h << 16) | (l << 8) end
function OSVER_VER(v) return v & 0x00FFFF00 end

function getHresText(hr)
  return ui.GetString("Common\\HresText", nil, { hr = hres(hr), text = ui.GetHresText(hres(hr)) })
end

function getLangNameFromCode(code)
  return locale.GetLangName(locale.GetLocaleIdFromISOCode(code), 0)
end

-- The modifiers in the order users read them.
local kModNames = {
  { MOD_WIN, "Vk\\ModWin" }, { MOD_SHIFT, "Vk\\ModShift" },
  { MOD_CONTROL, "Vk\\ModControl" }, { MOD_ALT, "Vk\\ModAlt" },
}

function getAppHotKeyText(hotKey)
  local mods = hotKey and hotKey.Modifiers or 0
  local key = hotKey and hotKey.Key or 0
  local text = ""
  for _, m in ipairs(kModNames) do
    if bitCheck(mods, m[1]) then text = text .. tostring(ui.GetString(m[2])) .. " + " end
  end
  local name = kVkNames[key]
  if name then
    text = text .. tostring(ui.GetString("Vk\\Vk" .. name))
  elseif key ~= 0 then
    text = text .. string.format("0x%02X", key)
  elseif text == "" then
    text = tostring(ui.GetString("Vk\\ModNone"))
  end
  return text
end

function TryActivateTopWindow()
  if g_ActiveWnd == nil then return false end
  g_ActiveWnd.Activate()
  return true
end

function SetTopWindow(top)
  g_ActiveWnd = top
end

local function quoted(path)
  return '"' .. path .. '"'
end

function openFileLocation(item, path)
  ui.Open(item, "explorer", quoted(path))
end

function openEula(item)
  local iso = locale.GetLangISOCode(ui.LocId)
  ui.Open(item, Info.ProductDir .. "\\Eula." .. iso .. ".Rtf", nil)
end

function collectAndOpenProgramWorkData(item)
  local file = ui.BrowseForFile(item, UI_BFF_SAVE, Info.ProductName .. " Work Data.Zip", nil, nil)
  if file == nil or file == "" then return end
  local hr = CollectProgramWorkData(file)
  if HRES_FAIL(hr) then
    ui.Msg(item, ui.GetString("ProblemResolvingWindowBase\\CollectProgramWorkDataError", item, { hr = hres(hr) }))
    return
  end
  ui.Open(item, "explorer", "/select," .. quoted(file))
end

function openProgramWorkDataLocation(item)
  ui.Open(item, ProgramWorkDataFolder, nil)
end

-- Message parameters for ui.PopupMsg and ui.Msg: a text, or a table of
-- properties merged into args.
function msgPrmsMerge(text, args)
  args = args or {}
  if isObj(text) then
    addData(args, text)
  elseif text ~= nil then
    args.text = text
  end
  return args
end
