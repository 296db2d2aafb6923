// The program's localisation texts (res/Loc), read from the source tree and
// loaded by the GUI engine with the common script library: the file format,
// the same sections and keys in English and Russian, every value evaluated
// with sample data in both languages, the texts the rules choose, the links
// of the remote configuration, and damaged copies of the files.
#include "GuiTestUtil.h"

#include "CommonApp/UpdateCheck.h"
#include "YxGenI/Ini.h"
#include "YxGenI/StmMem.h"
#include "script/LuaScript.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <fstream>
#include <random>
#include <set>
#include <sstream>

namespace {

// Base names of the four text files. The tests combine them with a language id, while kRootXml
// names the same files in its loc list. A new file has to be entered in both places, and the count
// of 4 in EngineLoadsEveryFileWithoutComplaint has to follow.
const char* const kLocNames[] = {"Common", "Root", "Clip", "Translater"};

// Gives the whole file as one string. A file that can't be opened gives an empty string and no
// error, so callers must check for that, as the size assertions in the tests do.
std::string ReadSource(const std::string& unixPath)
{
    // The build supplies Unix paths, while the file is opened through drive Z:, so "/src/res"
    // becomes "Z:\src\res".
    std::string win = "Z:" + unixPath;
    for (char& c : win)
        if (c == '/')
            c = '\\';
    // Binary mode keeps every byte. Text mode would turn each "\r\n" into "\n", and the line-end
    // test could no longer see what the file holds.
    std::ifstream f(win, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Builds the path from name and decimal language id: "Common" with 1033 reads Loc/Common.1033.loc,
// and 1049 gives its Russian twin.
std::string LocFile(const char* name, int lcid)
{
    return ReadSource(std::string(YX_RES_DIR) + "/Loc/" + name + "." + std::to_string(lcid) + ".loc");
}

// Sections with their keys, in file order, as the engine's INI reader reads them.
typedef std::vector<std::pair<std::string, std::vector<std::string>>> LocLayout;

// Reads the text through the engine's own INI reader, so a test sees the sections and keys that
// the engine would see. The function returns a value, so it can only use EXPECT checks. When no
// reader could be made, it returns an empty layout, which callers have to treat as a failure.
LocLayout ReadLayout(const std::string& text)
{
    LocLayout out;
    // The stream takes a writable pointer, which the const argument can't give. The copy is
    // declared before stm and ini and so is destroyed after them, which keeps the buffer valid for
    // as long as either exists.
    std::string copy = text;
    YxP<IYxStmMem> stm;
    YxP<IYxIni> ini;
    EXPECT_EQ(S_OK, YxStmMemCreate(&copy[0], static_cast<uint32_t>(copy.size()), stm.GetAddressOf()));
    // The files begin with a byte order mark, which the first test demands, so the reader is asked
    // to detect it.
    EXPECT_EQ(S_OK, YxIniCreate(YX_INI_DETECT_BOM, stm, ini.GetAddressOf()));
    if (!ini)
        return out;
    // YX_INI_NONE in place of a section index asks for the number of sections, and in place of a
    // key index it asks for the section's own name.
    for (uint32_t s = 0; s < ini->GetCount(YX_INI_NONE); ++s)
    {
        out.emplace_back(ini->GetNameA(static_cast<int32_t>(s), YX_INI_NONE), std::vector<std::string>());
        // With a real section index, the same two calls count and name that section's keys. Index
        // order is kept, because the layout comparison also compares order.
        for (uint32_t k = 0; k < ini->GetCount(static_cast<int32_t>(s)); ++k)
            out.back().second.push_back(ini->GetNameA(static_cast<int32_t>(s), static_cast<int32_t>(k)));
    }
    return out;
}

// What the test adds to the library: the application's members that the
// texts read, the root script's request kinds and a description of a value.
const char kTestLua[] = R"lua(
Info = { ProductName = "Tavrel", FullProductName = "Tavrel Layout Switcher", VerMaj = 2, VerMin = 3,
         VerSubMin = 1, VerBuild = 500, Copyright = "Copyright (C) 2026 Velmora", ProductDir = "C:\\Tavrel" }
REQUESTPRM_TYPE_BODY = REQUESTPRM_TYPE_BODY or 0
REQUESTPRM_TYPE_URI = REQUESTPRM_TYPE_URI or 1
REQUESTPRM_TYPE_HEADER = REQUESTPRM_TYPE_HEADER or 2
REQUESTPRM_TYPE_HEADER_COOKIE = REQUESTPRM_TYPE_HEADER_COOKIE or 3

-- The field at a dotted path; a missing one is an error, as the program's member answers.
function RmtCfgFld_GetLoc(cfg, path)
  local v = cfg
  for part in path:gmatch("[^.]+") do
    if type(v) ~= "table" and type(v) ~= "userdata" then error("no field " .. path) end
    v = v[part]
  end
  if v == nil then error("no field " .. path) end
  return v
end

function describe(v)
  if v == nil then return "nil" end
  if type(v) == "string" then return "s:" .. v end
  if type(v) == "table" or type(v) == "userdata" then
    return "t:" .. tostring(v.text) .. "|" .. tostring(v.name) .. "|" .. tostring(v.type) .. "|" .. tostring(v.onclick)
  end
  return type(v) .. ":" .. tostring(v)
end

function evalLoc(id, data)
  return describe(ui.GetString(id, nil, data))
end
)lua";

// The loc paths carry no language, whereas the file map holds each text below "en" and "ru".
// Common.lua is listed ahead of LocTest.lua, whose "X = X or n" lines are written to keep a value
// that the library has already set.
const char kRootXml[] =
    "<info version=\"1.0\"/>\r\n"
    "<loc>..\\Loc\\Common.loc\r\n..\\Loc\\Root.loc\r\n..\\Loc\\Translater.loc\r\n..\\Loc\\Clip.loc</loc>\r\n"
    "<script><include>Common.lua</include><include>LocTest.lua</include></script>\r\n";

// Builds the in-memory file set the engine runs on: a small root document, the test script, the
// real Common.lua and the four texts in two languages. DamagedCopiesLoadOrFailAndEveryLookupEnds
// changes copies of this map, so the sources themselves are not touched.
TestFiles TextFiles()
{
    TestFiles files = {{L"#Data\\Root.xml", kRootXml},
                       {L"#Data\\LocTest.lua", kTestLua},
                       {L"#Data\\Common.lua", ReadSource(std::string(YX_RES_DIR) + "/Data/Common.lua")}};
    for (const char* name : kLocNames)
    {
        // Widens the name character by character, which is right only for ASCII names such as
        // those in kLocNames.
        std::wstring w(name, name + strlen(name));
        // The folder and the number have to match: 1033 is 0x409 and belongs to "en", 1049 is
        // 0x419 and belongs to "ru". Swapping them would run each language's tests on the other
        // one's texts.
        files[L"en\\Loc\\" + w + L".loc"] = LocFile(name, 1033);
        files[L"ru\\Loc\\" + w + L".loc"] = LocFile(name, 1049);
    }
    return files;
}

// The data every value is evaluated with unless a case gives its own: an
// error result of some action, the hot key Control+Alt+V, a raw answer.
const char kBaseData[] = "hr = 0x80004005, Category = 'Test', HotKeySwitchLast = { Modifiers = MOD_CONTROL | MOD_ALT, "
                         "Key = VK_CHAR_V }, RawRequestResult = 'raw answer', Type = REQUESTPRM_TYPE_URI";

// The remote configuration as the program holds it (ExtPrms): documents
// evaluated by the update check's own code for a program of version 2.3.1,
// and two whose links bypassed that code's https filter.
YxP<IYxPrm> ParseDoc(const std::string& json)
{
    // Stays null when parsing fails. The failure is recorded with the JSON text, and the caller
    // still gets the null pointer.
    YxP<IYxPrm> doc;
    EXPECT_EQ(S_OK,
              YxAppParseRemoteCfg(reinterpret_cast<const BYTE*>(json.data()), static_cast<uint32_t>(json.size()), doc))
        << json;
    return doc;
}

std::string LinksJson(const char* prefix)
{
    std::string out;
    // The separator depends on whether anything has been written yet, so the first entry gets no
    // comma and each later one does.
    for (const char* n : {"UrlProductLastChanges", "UrlProductDocs", "UrlGetPremiumSupport", "UrlProductSupport",
                          "UrlProductInfo", "UrlTranslCredSource"})
        out += std::string(out.empty() ? "" : ",") + "\"" + n + "\":\"" + prefix + "example.com/" + n + "\"";
    return "{" + out + "}";
}

// Builds one named state of the remote configuration. The JSON is chosen by name, then evaluated
// by YxAppEvalRemoteCfg, and some variants are patched afterwards. A name that no branch knows
// leaves the JSON empty and is evaluated without a document, so a misspelt variant raises no error
// here.
YxP<IYxDisp> ExtPrmsOf(const char* variant)
{
    // The same 2.3.1 that Info in the test script reports. Against it, 2.4.0 is the newer version
    // and 2.3.1 the current one.
    static const uint16_t kVersion[3] = {2, 3, 1};
    const std::string v = variant;
    const std::string newer = "\"Info\":{\"LastVersion\":\"2.4.0\"}";
    std::string doc;
    if (v == "newer")
        doc = "{" + newer + "}";
    else if (v == "newerLinks")
        doc = "{" + newer + ",\"Links\":" + LinksJson("https://") + "}";
    else if (v == "newerHttp" || v == "newerRefused" || v == "newerScript")
        doc = "{" + newer + ",\"Links\":" + LinksJson("http://") + "}";
    else if (v == "noInfo")
        doc = "{\"Links\":" + LinksJson("https://") + "}";
    else if (v == "current")
        doc = "{\"Info\":{\"LastVersion\":\"2.3.1\"},\"Links\":" + LinksJson("HTTPS://") + "}";
    YxP<IYxPrm> out;
    // "unknown" has no JSON and passes null as the document. Otherwise the parsed document is a
    // temporary, which lives until the evaluation call has returned.
    EXPECT_EQ(S_OK, YxAppEvalRemoteCfg(doc.empty() ? nullptr : ParseDoc(doc).Get(), kVersion, out)) << v;
    // The program's start gives a configuration without document this much.
    if (out && v == "unknown")
        out->InsertAt(YX_PRM_POS_BY_NAME, "IsNewVersionAvailable", nullptr)->SetUInt32(0);
    if (out && (v == "newerRefused" || v == "newerScript"))
    {
        YxP<IYxDisp> links;
        links.Query(ParseDoc(LinksJson(v == "newerRefused" ? "http://" : "javascript:")));
        out->InsertAt(YX_PRM_POS_BY_NAME, "Links", nullptr)->SetDisp(links);
    }
    YxP<IYxDisp> disp;
    disp.Query(out);
    return disp;
}

// The variants that LocEngine prepares. Eval looks them up with the map's operator[], which
// quietly adds a null entry for a name it doesn't find, so a new variant needs an entry here as
// well as a branch in ExtPrmsOf.
const char* const kExtVariants[] = {"unknown",   "noInfo",       "newer",       "newerLinks",
                                    "newerHttp", "newerRefused", "newerScript", "current"};

// A running engine with one language's texts loaded, plus the script and application object the
// texts evaluate against. A test makes one, asserts runResult, and then calls Eval as often as it
// likes. The configuration variants are built once per engine and swapped in by Eval.
struct LocEngine : TestEngine
{
    YxP<IYxLuaScript> script;
    YxP<IYxPrm> app;  // the application object: its members are globals
    std::map<std::string, YxP<IYxDisp>> ext;
    // Keeps the outcome of Run for the test to assert, since a constructor can't return one. It
    // starts as a failure, so an engine that never ran can't pass for a loaded one.
    HRESULT runResult = E_FAIL;

    // The order matters: the variants must exist before "unknown" is taken from the map, and the
    // application object has to be complete and handed over before Run, because scripts and texts
    // may read its members from then on.
    explicit LocEngine(uint16_t language, const TestFiles& files = TextFiles())
    {
        YxLuaScriptCreate(script.GetAddressOf());
        YxPrmCreate(app.GetAddressOf());
        for (const char* variant : kExtVariants)
            ext[variant] = ExtPrmsOf(variant);
        // Creates the member that Eval later finds by name. Eval replaces only its value, so the
        // application object is handed to the engine just once.
        app->InsertAt(YX_PRM_POS_END, "ExtPrms", nullptr)->SetDisp(ext["unknown"]);
        YxP<IYxDisp> disp;
        disp.Query(app);
        itf->SetAppObject(disp);
        runResult = Run(files, L"#Data\\Root.xml", script, language);
    }

    // The described value of id with the ExtPrms variant and data (Lua table
    // fields after the base data); "error:<hr>" when the call fails.
    std::string Eval(const std::string& id, const std::string& data = "", const char* variant = "unknown")
    {
        // The variant stays in place after the call. Therefore each call sets it again, and the
        // default argument brings back "unknown" after a call that used another one.
        app->GetAt(app->FindByName("ExtPrms"), nullptr)->SetDisp(ext[variant]);
        // Long brackets keep the backslash of the id literal: Vk\VkOem_5 becomes
        // evalLoc([[Vk\VkOem_5]], { ... }). The case's fields come after the base ones, so with
        // "hr = S_OK" the result is S_OK and not the base 0x80004005, while fields the case
        // doesn't name keep their base values.
        std::string code = "evalLoc([[" + id + "]], { " + kBaseData + (data.empty() ? "" : ", " + data) + " })";
        YxP<IYxLuaChunk> chunk;
        // Compiled as an expression in the same script object the engine ran with, which is where
        // evalLoc and the library's functions were defined. Run then delivers the expression's
        // value in v.
        HRESULT hr = script->Compile(chunk.GetAddressOf(), code.c_str(), YX_SZ, L"LocTextsTest", YX_LUACOMPILE_EXPR);
        YX_VAL v;
        if (SUCCEEDED(hr))
            hr = chunk->Run(YX_OBJOP_GET, &v, nullptr);
        // The result is in decimal, so 0x80004005 reads "error:2147500037". It starts with neither
        // "s:" nor "t:", which is how the tests tell a failed call from a text.
        if (FAILED(hr))
            return "error:" + std::to_string(static_cast<unsigned long>(hr));
        // A value that yields no string has a null pointer here, and building a std::string from
        // null is not allowed, so it becomes an empty string. The characters are copied before v
        // goes out of scope.
        YxStrPieceA p = v.GetStrPieceA();
        return std::string(p.m_p ? p.m_p : "", p.m_p ? p.GetLength() : 0);
    }
};

// Every section and key of the files in both languages, as "Section\Key".
std::vector<std::string> AllIds()
{
    // Only the English files are read. RussianFilesHaveTheEnglishSectionsAndKeysInTheirOrder is
    // what makes this list hold for Russian too.
    std::vector<std::string> ids;
    for (const char* name : kLocNames)
        for (const auto& sec : ReadLayout(LocFile(name, 1033)))
            for (const std::string& key : sec.second)
                ids.push_back(sec.first + "\\" + key);
    return ids;
}

// The visible text of a rich text and its links ("text[id,track]" each, with
// their scripts), read as the rich-text items read it (an XML fragment);
// "<not markup>" when it does not parse.
struct Rich
{
    std::string plain;
    // Runs parallel to onclicks while ParseRich fills them: entry i of both describes the same
    // link. A link without id and track reads "here[,]".
    std::vector<std::string> links;
    std::vector<std::string> onclicks;
};

// Returns the text a user would see together with the links inside it. Link text counts as
// visible, so it appears in plain and again in links.
Rich ParseRich(const std::string& text)
{
    Rich r;
    pugi::xml_document doc;
    // A text may hold several pieces side by side, such as words, a link and more words. The
    // wrapper gives them one root element, since pugixml by default drops character data outside
    // of it.
    std::string wrapped = "<z>" + text + "</z>";
    // parse_ws_pcdata keeps a piece that is only white space, for example the blank between two
    // links, and parse_escapes turns "&amp;" into "&". Without them the visible text would differ
    // from the expected one.
    if (!doc.load_buffer(wrapped.data(), wrapped.size(),
                         pugi::parse_cdata | pugi::parse_escapes | pugi::parse_ws_pcdata, pugi::encoding_utf8))
    {
        r.plain = "<not markup>";
        return r;
    }
    struct Walker : pugi::xml_tree_walker
    {
        // A local class can't reach the function's variables, so the result comes in through this
        // pointer. It must be set before traverse runs.
        Rich* r;
        bool for_each(pugi::xml_node& n) override
        {
            if (n.type() == pugi::node_pcdata)
                r->plain += n.value();
            else if (n.type() == pugi::node_element && std::string(n.name()) == "a")
            {
                // pugixml answers a missing attribute with an empty string, not null, so links
                // without id or track need no case of their own here.
                r->links.push_back(std::string(n.child_value()) + "[" + n.attribute("id").value() + "," +
                                   n.attribute("track").value() + "]");
                r->onclicks.push_back(n.attribute("onclick").value());
            }
            // Returning false would end the walk at this node and lose the rest of the text.
            return true;
        }
    } w;
    w.r = &r;
    doc.child("z").traverse(w);
    return r;
}

// Undoes the prefix that describe puts before a value. "s:abc" gives "abc". In
// "t:abc|Tavrel|1|nil" the first bar is at 5, so 5 - 2 = 3 characters from position 2 give "abc".
// A message text with a bar of its own would be cut there.
std::string Text(const std::string& described)
{
    if (described.compare(0, 2, "s:") == 0)
        return described.substr(2);
    if (described.compare(0, 2, "t:") == 0)
        return described.substr(2, described.find('|') - 2);
    // An error, nil or a number keeps its full description in angle brackets, so it shows up in a
    // failed comparison and doesn't look like an ordinary text.
    return "<" + described + ">";
}

// --- the files -------------------------------------------------------------------------------

TEST(LocTexts, FilesAreUtf8WithBomAndCrlfInBothLanguages)
{
    for (const char* name : kLocNames)
        for (int lcid : {1033, 1049})
        {
            std::string text = LocFile(name, lcid);
            SCOPED_TRACE(std::string(name) + "." + std::to_string(lcid));
            // A file that could not be read arrives here as an empty string. Stopping at once
            // matters, because text.size() - 2 further down would wrap around for it.
            ASSERT_GT(text.size(), 3u);
            EXPECT_EQ("\xEF\xBB\xBF", text.substr(0, 3));
            // With MB_ERR_INVALID_CHARS the call returns 0 at a malformed sequence and does not
            // substitute a character. No output buffer is given, so it only counts, and any
            // nonzero count means valid UTF-8.
            EXPECT_NE(0, ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                               static_cast<int>(text.size()), nullptr, 0));
            // Both directions are checked. Looking only at line feeds would accept "\r\r\n", where
            // the first carriage return stands alone; here it fails because the byte after it is
            // not a line feed.
            for (size_t i = 0; i < text.size(); ++i)
            {
                if (text[i] == '\n')
                {
                    EXPECT_TRUE(i > 0 && text[i - 1] == '\r') << "a bare line feed at byte " << i;
                }
                if (text[i] == '\r')
                {
                    EXPECT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << "a bare carriage return at byte " << i;
                }
            }
            // The last line must be closed as well.
            EXPECT_EQ("\r\n", text.substr(text.size() - 2));
        }
}

TEST(LocTexts, RussianFilesHaveTheEnglishSectionsAndKeysInTheirOrder)
{
    // Spans all four files, whereas keys starts anew for every section. So keys finds a repeat
    // inside one section, and seen also finds one where the same section name turns up again, in
    // this file or another.
    std::set<std::string> seen;
    for (const char* name : kLocNames)
    {
        LocLayout en = ReadLayout(LocFile(name, 1033));
        LocLayout ru = ReadLayout(LocFile(name, 1049));
        ASSERT_FALSE(en.empty()) << name;
        // Compares section names, key names and their order in one step. The values are not part
        // of the layout.
        EXPECT_EQ(en, ru) << name;
        for (const auto& sec : en)
        {
            std::set<std::string> keys;
            for (const std::string& key : sec.second)
            {
                // A key given twice, or in two files, would hide one of its values.
                EXPECT_TRUE(keys.insert(key).second) << name << ": " << sec.first << "\\" << key;
                EXPECT_TRUE(seen.insert(sec.first + "\\" + key).second) << name << ": " << sec.first << "\\" << key;
            }
        }
    }
}

TEST(LocTexts, EngineLoadsEveryFileWithoutComplaint)
{
    // 0x409 and 0x419 are 1033 and 1049, the numbers in the names of the files.
    for (uint16_t language : {0x409, 0x419})
    {
        LocEngine t(language);
        ASSERT_EQ(S_OK, t.runResult) << t.log.All();
        // One for each name in kLocNames. The count and the log are checked in addition to the
        // run's own result.
        EXPECT_EQ(4u, t.engine->GetLocFileCount());
        EXPECT_EQ(0u, t.log.Count("Localization file")) << t.log.All();
    }
}

// --- every value -------------------------------------------------------------------------------

// The data of the rules' lines (hr and category), each a variant every value
// is evaluated with.
const char* const kRuleData[] = {
    "Category = 'Engine', hr = E_HOTKEY_ALREADY_REGISTERED",
    "Category = 'Engine', hr = E_HOTKEY_NOT_REGISTERED",
    "hr = E_NOTIMPL",
    "hr = E_UNSUPPORTED",
    "hr = E_ACCESSDENIED",
    "hr = E_OUTOFMEMORY",
    "hr = E_ALREADY_EXISTS",
    "hr = E_HOTKEY_ALREADY_REGISTERED",
    "hr = E_HOTKEY_NOT_REGISTERED",
    "hr = E_FILE_NOT_FOUND",
    "Category = 'ClipOp', hr = S_TIMEOUT",
    "Category = 'SwitchCompletedLastAuto', hr = S_OK",
    "Category = 'SwitchLastAuto', hr = S_OK",
    "Category = 'AutoAddExcl', hr = S_OK",
    "Category = 'Translate', hr = E_NOT_FOUND",
    "Category = 'Translate', hr = E_DATACORRUPTED",
    "Category = 'Translate', hr = E_INET_TIMEOUT",
    "Category = 'Translate', hr = E_INET_NAME_NOT_RESOLVED",
    "Category = 'Translate', hr = E_HTTP_INVALID_QUERY_REQUEST",
    "Category = 'Translate', hr = E_ACCESSDENIED",
    "hr = S_UNSUPPORTED",
    "hr = E_NO_USER_KEYS",
    "hr = S_ACCESSDENIED",
    "hr = S_FALSE",
    "hr = S_ABORTED",
    "hr = S_OK",
    "Type = REQUESTPRM_TYPE_BODY",
    "Type = REQUESTPRM_TYPE_HEADER",
    "Type = REQUESTPRM_TYPE_HEADER_COOKIE",
};

// The values that are empty by design: a switcher result that needs no notice.
bool MayBeEmpty(const std::string& id, const std::string& data)
{
    // Looks for the names of the results in the text of the Lua data, so it depends on how
    // kRuleData spells them. Both notice values are exempt: one is then an empty string, the other
    // a message such as "t:|Tavrel|2|nil", whose text is empty.
    bool silent = data.find("S_FALSE") != std::string::npos || data.find("S_ABORTED") != std::string::npos;
    return silent && (id == "Common\\SwitcherPopupMsgDescr" || id == "Common\\SwitcherPopupMsg");
}

TEST(LocTexts, EveryValueEvaluatesToATextInBothLanguages)
{
    const std::vector<std::string> ids = AllIds();
    // If the sources could not be read there would be few ids or none, and the loops below would
    // pass without testing anything.
    ASSERT_GT(ids.size(), 200u);
    for (uint16_t language : {0x409, 0x419})
    {
        LocEngine t(language);
        ASSERT_EQ(S_OK, t.runResult) << t.log.All();
        // Lines logged while loading lie before this mark and are left out of the check at the
        // end, which is about the evaluations only.
        size_t before = t.log.m_lines.size();
        for (const std::string& id : ids)
        {
            // The rule data and the configuration variants are not crossed: each rule line runs
            // with "unknown", and each variant with the base data. That makes 1 + 29 + 8 = 38 runs
            // for an id in each language.
            std::vector<std::pair<std::string, const char*>> runs;
            runs.emplace_back("", "unknown");
            for (const char* d : kRuleData)
                runs.emplace_back(d, "unknown");
            for (const char* e : kExtVariants)
                runs.emplace_back("", e);
            for (const auto& run : runs)
            {
                std::string got = t.Eval(id, run.first, run.second);
                SCOPED_TRACE(id + " {" + run.first + "} " + run.second + " in " + std::to_string(language));
                // Stops the whole test, since nothing below makes sense for an error or nil. The
                // log is printed along with it to show the cause.
                ASSERT_TRUE(got.compare(0, 2, "s:") == 0 || got.compare(0, 2, "t:") == 0) << got << "\n" << t.log.All();
                std::string text = Text(got);
                if (!MayBeEmpty(id, run.first))
                {
                    // describe writes a missing text field as the word "nil", so a message without
                    // text is caught by that word and not by being empty.
                    EXPECT_FALSE(text.empty() || text == "nil") << got;
                }
                // A text with markup is one the rich-text items can split, and
                // the scripts of its links and of a notice compile.
                Rich rich = ParseRich(text);
                // Only a text with "<" is judged as markup. For others the parse result is
                // ignored, so a plain text with a lone "&", for instance, is not held to XML
                // rules.
                std::string shown = text.find('<') != std::string::npos ? rich.plain : text;
                EXPECT_NE("<not markup>", shown) << text;
                // "nil" in the visible text points to a missing value joined into a sentence, as
                // in "new available nil version". The search goes by letters, so an ordinary word
                // that contains them, such as "vanilla", would fail too.
                EXPECT_EQ(std::string::npos, shown.find("nil")) << got;
                if (got.compare(0, 2, "t:") == 0)
                {
                    if (id != "Common\\SwitcherPopupMsgDescr")
                    {
                        // Only the caption and the kind stand between two bars. The script comes
                        // last with no bar after it, so "...|Tavrel|3|nil" passes.
                        // SwitcherPopupMsgDescr is exempt, as its messages hold just a text and a
                        // script and read "...|nil|nil|openSettingsWindow()".
                        EXPECT_EQ(std::string::npos, got.find("|nil|")) << "a message without caption or kind: " << got;
                    }
                    // The script is whatever follows the last bar, so this works only while the
                    // scripts contain no bar themselves. It joins the scripts of the links, and
                    // all of them are compiled below.
                    std::string onclick = got.substr(got.rfind('|') + 1);
                    if (onclick != "nil")
                        rich.onclicks.push_back(onclick);
                }
                for (const std::string& code : rich.onclicks)
                {
                    YxP<IYxLuaChunk> chunk;
                    // The scripts are compiled but not run, because running one would open a
                    // window or an address.
                    EXPECT_EQ(S_OK, t.script->Compile(chunk.GetAddressOf(), code.c_str(), YX_SZ, L"onclick",
                                                      YX_LUACOMPILE_OWN_ENV))
                        << code;
                }
            }
        }
        // No lookup missed and no expression failed.
        std::string errors;
        // Done once per language after all ids, so a failure lists every logged line of these two
        // kinds together and not only the first.
        for (size_t i = before; i < t.log.m_lines.size(); ++i)
            if (t.log.m_lines[i].compare(0, 2, "L3") == 0 || t.log.m_lines[i].compare(0, 2, "L2") == 0)
                errors += t.log.m_lines[i] + "\n";
        EXPECT_EQ("", errors);
    }
}

TEST(LocTexts, RussianValuesAreTranslated)
{
    // Both engines live side by side, so each id can be evaluated in the two languages with the
    // same data and compared directly.
    LocEngine en(0x409), ru(0x419);
    ASSERT_EQ(S_OK, en.runResult) << en.log.All();
    ASSERT_EQ(S_OK, ru.runResult) << ru.log.All();
    for (const std::string& id : AllIds())
    {
        // Key names and the product's name read the same in both.
        if (id.compare(0, 3, "Vk\\") == 0 || id == "Tray\\Tip")
            continue;
        // The two states bring up different texts: without a known version or links, and with a
        // newer version and all links. A sentence that appears only in the second would otherwise
        // go unchecked.
        for (const char* ext : {"unknown", "newerLinks"})
            EXPECT_NE(en.Eval(id, "", ext), ru.Eval(id, "", ext)) << id << " " << ext;
    }
}

// --- the rules -----------------------------------------------------------------------------------

TEST(LocTexts, RulesGiveTheEnglishTextOfEachCondition)
{
    LocEngine t(0x409);
    ASSERT_EQ(S_OK, t.runResult) << t.log.All();
    // The raw answer in kBaseData, as some translation results append it. The expected values
    // without it, such as the one for E_INET_TIMEOUT, make sure that it is not added everywhere.
    const std::string raw = "\n\nRaw request result:\nraw answer";
    // Each want is the whole value as describe prints it: "s:" and the string, or "t:" with text,
    // caption, kind and script. In data, "\\r\\n" reaches Lua as an escape and becomes a line
    // break there; the HresText case expects that break to be gone from the end of the message.
    const struct
    {
        const char* id;
        const char* data;
        std::string want;
    } cases[] = {
        {"Common\\ErrorDescr", "Category = 'Engine', hr = E_HOTKEY_ALREADY_REGISTERED",
         "s:One of hotkeys is already used. Please, choose another one."},
        {"Common\\ErrorDescr", "Category = 'Engine', hr = E_HOTKEY_NOT_REGISTERED",
         "s:One of hotkeys is reserved by the system. Please, choose another one."},
        {"Common\\ErrorDescr", "hr = E_NOTIMPL", "s:This feature hasn't been implemented yet."},
        {"Common\\ErrorDescr", "hr = E_UNSUPPORTED", "s:This feature isn't supported."},
        {"Common\\ErrorDescr", "hr = E_ACCESSDENIED",
         "s:Access denied. Please, ensure that you have enough rights to do this."},
        {"Common\\ErrorDescr", "hr = E_OUTOFMEMORY", "s:There is no enough system memory to complete operation."},
        {"Common\\ErrorDescr", "hr = E_ALREADY_EXISTS", "s:The hotkey is already used. Please, choose another one."},
        {"Common\\ErrorDescr", "hr = E_HOTKEY_ALREADY_REGISTERED",
         "s:The hotkey is already used by another application. Please, choose another one."},
        {"Common\\ErrorDescr", "Category = 'Translate', hr = E_HOTKEY_NOT_REGISTERED",
         "s:The hotkey is reserved by the system. Please, choose another one."},
        {"Common\\ErrorDescr", "hr = 0x80041234", "s:The error code is 0x80041234, in case you need it."},
        {"Common\\HresText", "hr = E_FILE_NOT_FOUND, text = 'No such file.\\r\\n'",
         "s:No such file. The error code is 0x80070002, in case you need it."},
        {"Common\\HresText", "hr = 0x80041234, text = ''", "s:The error code is 0x80041234, in case you need it."},
        {"Common\\SwitcherPopupMsgDescr", "Category = 'ClipOp', hr = S_TIMEOUT",
         "s:The clipboard contains a lot of data. To keep the program work speed, please, try to reduce the amount "
         "of data as possible."},
        {"Common\\SwitcherPopupMsgDescr", "Category = 'SwitchCompletedLastAuto', hr = S_OK",
         "t:The typed word is automatically corrected. Press \"Control + Alt + V\" to undo. Click here for setup."
         "|nil|nil|openSettingsWindow()"},
        {"Common\\SwitcherPopupMsgDescr",
         "Category = 'SwitchLastAuto', hr = S_OK, HotKeySwitchLast = { Modifiers = 0, Key = VK_PAUSE }",
         "t:The typed word is automatically corrected. Press \"Pause Break\" to undo. Click here for setup."
         "|nil|nil|openSettingsWindow()"},
        {"Common\\SwitcherPopupMsgDescr", "Category = 'AutoAddExcl', hr = S_OK",
         "t:The undo word has been automatically added to exclusions. Click here for setting.|nil|nil|"
         "openSettingsWindow()"},
        {"Common\\SwitcherPopupMsgDescr", "Category = 'Translate', hr = E_NOT_FOUND",
         "s:Unable to get translation result. Please, check the translation provider settings." + raw},
        {"Common\\SwitcherPopupMsgDescr", "Category = 'Translate', hr = E_DATACORRUPTED",
         "s:Unable to read translation result. Please, try again and check the translation provider settings." + raw},
        {"Common\\SwitcherPopupMsgDescr", "Category = 'Translate', hr = E_INET_TIMEOUT",
         "s:Translation provider's server doesn't respond. Please, check your internet connection and provider's "
         "settings."},
        {"Common\\SwitcherPopupMsgDescr", "Category = 'Translate', hr = E_INET_NAME_NOT_RESOLVED",
         "s:Translation provider's server doesn't respond. Please, check your internet connection and provider's "
         "settings."},
        {"Common\\SwitcherPopupMsgDescr", "Category = 'Translate', hr = E_HTTP_INVALID_QUERY_REQUEST",
         "s:It seems the translation provider doesn't support this language pair or the text is too large. Please, "
         "try choose another language or decrease text volume." +
             raw},
        {"Common\\SwitcherPopupMsgDescr", "Category = 'Translate', hr = E_ACCESSDENIED",
         "s:Access denied. Please, ensure that you have correct credentials in translation provider settings."},
        {"Common\\SwitcherPopupMsgDescr", "hr = S_UNSUPPORTED",
         "s:Unable to convert the selection. Possibly, it contains special symbols. Try to select another text."},
        {"Common\\SwitcherPopupMsgDescr", "hr = E_NO_USER_KEYS",
         "s:There is no key assigned to switch language. Please, configure your system."},
        {"Common\\SwitcherPopupMsgDescr", "hr = S_ACCESSDENIED",
         "s:The target application might be busy. Please, try again."},
        {"Common\\SwitcherPopupMsgDescr", "hr = S_FALSE", "s:"},
        {"Common\\SwitcherPopupMsgDescr", "Category = 'SwitchSel', hr = S_ABORTED", "s:"},
        // Anything else: the error description, which knows the category too.
        {"Common\\SwitcherPopupMsgDescr", "Category = 'Engine', hr = E_HOTKEY_NOT_REGISTERED",
         "s:One of hotkeys is reserved by the system. Please, choose another one."},
        {"Common\\SwitcherPopupMsgDescr", "hr = E_ACCESSDENIED",
         "s:Access denied. Please, ensure that you have enough rights to do this."},
        // A category's lines only for that category and result.
        {"Common\\SwitcherPopupMsgDescr", "Category = 'ClipOp', hr = E_TIMEOUT",
         "... The error code is 0x800705B4, in case you need it."},
        {"Common\\SwitcherPopupMsgDescr", "Category = 'AutoAddExcl', hr = E_NOTIMPL",
         "s:This feature hasn't been implemented yet."},
        // The notice: the description with the product's name and a kind by the result.
        {"Common\\SwitcherPopupMsg", "Category = 'Translate', hr = E_INET_TIMEOUT",
         "t:Translation provider's server doesn't respond. Please, check your internet connection and provider's "
         "settings.|Tavrel|3|nil"},
        {"Common\\SwitcherPopupMsg", "Category = 'AutoAddExcl', hr = S_OK",
         "t:The undo word has been automatically added to exclusions. Click here for setting.|Tavrel|1|"
         "openSettingsWindow()"},
        {"Common\\SwitcherPopupMsg", "hr = S_ACCESSDENIED",
         "t:The target application might be busy. Please, try again.|Tavrel|2|nil"},
        {"Common\\SwitcherPopupMsg", "hr = S_FALSE", "t:|Tavrel|2|nil"},
        {"Common\\SaveSettingsError", "hr = E_ACCESSDENIED",
         "t:Access denied. Please, ensure that you have enough rights to do this.|Sorry, configuration can't be "
         "applied|3|nil"},
        {"Common\\ApplySettingsError_HotKey", "hr = E_HOTKEY_ALREADY_REGISTERED",
         "t:The hotkey is already used by another application. Please, choose another one.|Incorrect hotkey|2|nil"},
        {"ProblemResolvingWindowBase\\CollectProgramWorkDataError", "hr = E_ACCESSDENIED",
         "t:Sorry, data can't be collected. Access denied. Please, ensure that you have enough rights to do this."
         "|Collect data|3|nil"},
        {"Common\\ArgTypeText", "Type = REQUESTPRM_TYPE_BODY", "s:Body"},
        {"Common\\ArgTypeText", "Type = REQUESTPRM_TYPE_URI", "s:Address"},
        {"Common\\ArgTypeText", "Type = REQUESTPRM_TYPE_HEADER", "s:Header"},
        {"Common\\ArgTypeText", "Type = REQUESTPRM_TYPE_HEADER_COOKIE", "s:Cookie"},
        // Titles and texts made with the product's data.
        {"TranslaterDlg\\@", "", "s:In-place Translate - Tavrel"},
        {"TranslaterWnd\\@", "", "s:Translate - Tavrel"},
        {"ClipMgrWnd\\@", "", "s:Clipboard Manager - Tavrel"},
        {"ClipMgrDlg\\@", "", "s:Clipboard - Tavrel"},
        {"SettingsWindow\\@", "", "s:Tavrel Properties"},
        {"Tray\\Tip", "", "s:Tavrel"},
        {"Translater_ProviderSett_ArgEdit\\Name", "", "s:Name:"},
        {"Translater_ProviderSett_ArgEdit\\Val", "", "s:Value:"},
        {"ClipMgrWndEx\\BtnOK", "", "s:Paste"},
        // Key names: the semicolon key reads ";:" (the quote belongs to the apostrophe key).
        {"Vk\\VkOem_1", "", "s:;:"},
        {"Vk\\VkOem_5", "", "s:\\|"},
        {"Vk\\VkOem_7", "", "s:'\""},
        {"Vk\\VkPrior", "", "s:Page Up"},
    };
    for (const auto& c : cases)
    {
        std::string got = t.Eval(c.id, c.data);
        // "..." stands for the system's own message text.
        if (c.want.compare(0, 4, "... ") == 0)
        {
            EXPECT_EQ("s:", got.substr(0, 2)) << c.id << " {" << c.data << "}";
            // got is "s:", the system's message and the tail, and the tail is want.size() - 3
            // long. So this asks for 2 + message - 3 > 2, a message of at least four characters.
            // The wording depends on the system and is left open.
            EXPECT_GT(got.size(), c.want.size() + 2) << got;
            // Dropping three characters removes the dots but keeps the blank, so the tail must be
            // separated from the message by a space.
            EXPECT_EQ(c.want.substr(3), got.substr(got.size() - (c.want.size() - 3))) << got;
        }
        else
            EXPECT_EQ(c.want, got) << c.id << " {" << c.data << "}\n" << t.log.All();
    }
}

// Checks the choices of the Russian rules without listing Russian texts: what is compared is which
// conditions give equal results, not the wording.
TEST(LocTexts, RussianRulesChooseAsTheEnglishOnesDo)
{
    LocEngine en(0x409), ru(0x419);
    ASSERT_EQ(S_OK, en.runResult) << en.log.All();
    ASSERT_EQ(S_OK, ru.runResult) << ru.log.All();
    // Two conditions share a text in Russian exactly when they share one in English.
    for (const char* id :
         {"Common\\ErrorDescr", "Common\\SwitcherPopupMsgDescr", "Common\\SwitcherPopupMsg", "Common\\ArgTypeText"})
    {
        // Entry i of both lists belongs to kRuleData[i], so an index stands for the same condition
        // in either language.
        std::vector<std::string> e, r;
        for (const char* d : kRuleData)
        {
            e.push_back(en.Eval(id, d));
            r.push_back(ru.Eval(id, d));
        }
        // Every pair is compared once, 29 * 28 / 2 = 406 for each id. E_INET_TIMEOUT and
        // E_INET_NAME_NOT_RESOLVED share one English notice in the Translate category, so Russian
        // must share one as well. If a Russian rule tested the wrong result, two texts would merge
        // or split and the pair would fail.
        for (size_t i = 0; i < e.size(); ++i)
            for (size_t j = i + 1; j < e.size(); ++j)
                EXPECT_EQ(e[i] == e[j], r[i] == r[j])
                    << id << ": {" << kRuleData[i] << "} and {" << kRuleData[j] << "}\n"
                    << r[i] << "\n"
                    << r[j];
    }
    // The pair comparison only shows that these two results agree with each other, so their being
    // empty is checked directly.
    EXPECT_EQ("s:", ru.Eval("Common\\SwitcherPopupMsgDescr", "hr = S_FALSE"));
    EXPECT_EQ("s:", ru.Eval("Common\\SwitcherPopupMsgDescr", "hr = S_ABORTED"));
    const std::string raw = ru.Eval("Common\\SwitcherPopupMsgDescr", "Category = 'Translate', hr = E_NOT_FOUND");
    // Twelve characters: the colon, the line feed and the ten of "raw answer". The heading before
    // the colon is translated and not compared.
    EXPECT_EQ(":\nraw answer", raw.substr(raw.size() - 12)) << raw;
    // Written as UTF-8 bytes, so the expected text doesn't depend on the encoding the compiler
    // assumes for this source.
    EXPECT_EQ("s:\xD0\x9F\xD0\xB5\xD1\x80\xD0\xB5\xD0\xB2\xD0\xBE\xD0\xB4 \xD0\xBD\xD0\xB0 \xD0\xBC\xD0\xB5\xD1\x81"
              "\xD1\x82\xD0\xB5 \xE2\x80\x94 Tavrel",
              ru.Eval("TranslaterDlg\\@"));
}

// --- rich texts and the remote configuration's links ---------------------------------------------

TEST(LocTexts, LinksOfTheRemoteConfigurationOnlyForHttpsAddresses)
{
    LocEngine t(0x409);
    ASSERT_EQ(S_OK, t.runResult) << t.log.All();
    const std::string docs = "If you don't find the solution in the product documentation you can always get personal "
                             "support. Also gathering some debug data might be required.";
    // Begins with a blank because it is appended to docs. It is expected only in the states where
    // the configuration offers an https link.
    const std::string premium = " Also there is available premium support with some benefits to you.";
    const std::string about = "Allows translating text, converting already typed text with wrong language to "
                              "appropriate one, and paste text and images from copy history.";
    // Each row pairs an id and a configuration state with the visible text and the exact list of
    // links. Links and text are checked separately, since some sentences stay the same and only
    // lose their link, as LogDescr3 does in "newerScript", while others lose a whole sentence.
    const struct
    {
        const char* id;
        const char* ext;
        std::string plain;
        std::vector<std::string> links;
        const char* target;  // the remote link the tracked link opens
    } cases[] = {
        {"SupportPanel\\Descr", "unknown", docs, {"gathering[,]"}, nullptr},
        {"SupportPanel\\Descr",
         "newerLinks",
         docs + premium,
         {"documentation[LinkProductDocsFromSupport,yes]", "gathering[,]",
          "premium support[LinkGetPremiumSupport,yes]"},
         "Links.UrlProductDocs"},
        {"SupportPanel\\Descr", "newerHttp", docs, {"gathering[,]"}, nullptr},
        {"SupportPanel\\Descr", "newerRefused", docs, {"gathering[,]"}, nullptr},
        {"SupportPanel\\Descr", "newerScript", docs, {"gathering[,]"}, nullptr},
        // The scheme's letter case does not matter.
        {"SupportPanel\\Descr",
         "current",
         docs + premium,
         {"documentation[LinkProductDocsFromSupport,yes]", "gathering[,]",
          "premium support[LinkGetPremiumSupport,yes]"},
         "Links.UrlProductDocs"},
        {"Common\\NewVersionAvailableDescr", "unknown", "Notify about new version", {}, nullptr},
        {"Common\\NewVersionAvailableDescr", "noInfo", "Notify about new version", {}, nullptr},
        {"Common\\NewVersionAvailableDescr", "newer", "Notify about new available 2.4.0 version", {}, nullptr},
        {"Common\\NewVersionAvailableDescr", "newerRefused", "Notify about new available 2.4.0 version", {}, nullptr},
        {"Common\\NewVersionAvailableDescr",
         "newerLinks",
         "Notify about new available 2.4.0 version",
         {"new available 2.4.0 version[LinkProductLastChanges,yes]"},
         "Links.UrlProductLastChanges"},
        {"Common\\NewVersionAvailableDescr", "current", "Notify about new version, current is up to date", {}, nullptr},
        {"ProblemResolvingWindowBase\\LogDescr1",
         "unknown",
         "Turn on below mode that enables writing program traces and program dumps here.",
         {"here[,]"},
         nullptr},
        {"ProblemResolvingWindowBase\\LogDescr3",
         "unknown",
         "Collect program working info and send it to us for analyze.",
         {"Collect[,]"},
         nullptr},
        {"ProblemResolvingWindowBase\\LogDescr3",
         "newerLinks",
         "Collect program working info and send it to us for analyze.",
         {"Collect[,]", "send it to us[UrlProductSupportSendProgramWorkData,yes]"},
         "Links.UrlProductSupport"},
        {"ProblemResolvingWindowBase\\LogDescr3",
         "newerScript",
         "Collect program working info and send it to us for analyze.",
         {"Collect[,]"},
         nullptr},
        {"SettingsWindow\\ProductDescr", "unknown", about, {}, nullptr},
        {"SettingsWindow\\ProductDescr", "newerHttp", about, {}, nullptr},
        {"SettingsWindow\\ProductDescr", "newerRefused", about, {}, nullptr},
        {"SettingsWindow\\ProductDescr",
         "newerLinks",
         about + " Learn more...",
         {"Learn more...[ProductInfo,yes]"},
         "Links.UrlProductInfo"},
        {"Translater_ProviderSett\\CredSource", "unknown", "How to obtain the key", {}, nullptr},
        {"Translater_ProviderSett\\CredSource", "newerRefused", "How to obtain the key", {}, nullptr},
        {"Translater_ProviderSett\\CredSource",
         "newerLinks",
         "How to obtain the key",
         {"How to obtain the key[TranslCredSource,yes]"},
         "Links.UrlTranslCredSource"},
        {"SettingsWindow\\ProductName", "unknown", "Tavrel Layout Switcher\n2.3.1 (Build 500)", {}, nullptr},
    };
    for (const auto& c : cases)
    {
        // The base data is kept and only the configuration changes, so a difference between rows
        // of one id comes from the remote links or version.
        std::string got = t.Eval(c.id, "", c.ext);
        SCOPED_TRACE(std::string(c.id) + " " + c.ext + ": " + got);
        Rich r = ParseRich(Text(got));
        EXPECT_EQ(c.plain, r.plain);
        EXPECT_EQ(c.links, r.links);
        // A tracked link opens its remote address, and only an https one.
        for (size_t i = 0; c.target && i < r.links.size(); ++i)
        {
            // Links such as "gathering[,]" carry no track mark and don't open a remote address, so
            // the two checks below don't apply to them.
            if (r.links[i].find(",yes]") == std::string::npos)
                continue;
            // The script must fetch the address from the configuration when clicked, by a path
            // below Links, and not carry the address in the text.
            EXPECT_NE(std::string::npos, r.onclicks[i].find("RmtCfgFld_GetLoc(ExtPrms, \"Links.")) << r.onclicks[i];
            EXPECT_NE(std::string::npos, r.onclicks[i].find("find(\"^https://\") then ui.Open(item, u, nil)"))
                << r.onclicks[i];
        }
        if (c.target)
        {
            // Searched in the whole value, so one link with this target is enough; a second
            // tracked link in the same text is covered only by the general checks above. The
            // quotes on both sides keep a longer name that begins the same way from matching.
            EXPECT_NE(std::string::npos, got.find(std::string("\"") + c.target + "\"")) << c.target;
        }
    }
    // The new-version notice opens the same kind of link when clicked.
    EXPECT_EQ("t:Click here to view details.|Tavrel new version available|1|local u = RmtCfgFld_GetLoc(ExtPrms, "
              "'Links.UrlProductLastChanges') if tostring(u):lower():find('^https://') then ui.Open(item, u, nil) end",
              t.Eval("Common\\NewVersionAvailablePopupMsg"));
}

// --- damaged copies ----------------------------------------------------------------------------

std::string Mutate(std::string s, std::mt19937& rng)
{
    // Fragments that mean something to one of the layers a text passes through: line continuation,
    // quotes, sections and keys for the INI reader, braces and calls for Lua, tags for the markup,
    // and stray bytes for the decoding.
    static const char* const kPieces[] = {
        "\\\r\n", "\"",       "'",    "[",       "]",          "=",    "..",
        "{",      "}",        "(",    ")",       "<a ",        "</a>", "\r\n[Common]\r\n",
        "\r\n@=", "\xFF\xFE", "\xC3", "return ", "error('x')", "\0",   "\r",
        "\n",     ";"};
    // One to six edits, each made on the result of the one before.
    int edits = 1 + static_cast<int>(rng() % 6);
    for (int e = 0; e < edits; ++e)
    {
        // The position may equal the length, so text can also be added at the very end. An earlier
        // edit may have emptied the string, hence the check.
        size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
        switch (rng() % 5)
        {
        case 0:
            // at may be one past the last character, and the modulo brings that back to 0. The new
            // byte can have any value.
            if (!s.empty())
                s[at % s.size()] = static_cast<char>(rng());
            break;
        // Removes up to 39 characters. erase stops at the end of the string by itself, and a
        // position equal to the length removes nothing.
        case 1: s.erase(at, rng() % 40); break;
        case 2:
        {
            const char* p = kPieces[rng() % (sizeof(kPieces) / sizeof(kPieces[0]))];
            // The "\0" piece has a strlen of 0 and would insert nothing, so a piece that starts
            // with a zero byte is inserted with length 1.
            s.insert(at, p, *p ? strlen(p) : 1);
            break;
        }
        // Cuts the file off at this point, like a copy that was not finished; at 0 nothing is left
        // of it.
        case 3: s.resize(at); break;
        default:
            // Repeats a stretch of up to 199 characters right before itself: "abcd" at 1 with
            // length 2 becomes "abcbcd". In a real file this can double keys or whole lines.
            // substr makes a separate string first, so inserting into the same string is no
            // problem.
            if (at < s.size())
                s.insert(at, s.substr(at, rng() % 200));
            break;
        }
    }
    return s;
}

TEST(LocTexts, DamagedCopiesLoadOrFailAndEveryLookupEnds)
{
    const TestFiles base = TextFiles();
    std::vector<std::wstring> names;
    // Picks the eight text files by their folder. The root document and the scripts stay whole, so
    // a failure to load comes from a damaged text.
    for (const auto& f : base)
        if (f.first.find(L"\\Loc\\") != std::wstring::npos)
            names.push_back(f.first);
    // Taken from the undamaged files, so a lookup may ask for a key that the damage has removed.
    const std::vector<std::string> ids = AllIds();
    // The fixed seed makes a build repeat the same damage in the same order, so a round that fails
    // can be reached again.
    std::mt19937 rng(36139);
    uint32_t loaded = 0, texts = 0, misses = 0;
    DWORD start = ::GetTickCount();
    // Ends after 150 rounds or five seconds, whichever comes first, so a slow machine does fewer
    // rounds. The tick difference is unsigned and stays right when the counter wraps.
    for (int round = 0; round < 150 && ::GetTickCount() - start < 5000; ++round)
    {
        TestFiles files = base;
        // One or two picks; both may fall on the same file, which is then damaged twice.
        for (int d = 1 + static_cast<int>(rng() % 2); d > 0; --d)
        {
            const std::wstring& name = names[rng() % names.size()];
            files[name] = Mutate(files[name], rng);
        }
        // Odd rounds run Russian and even ones English, whichever files were damaged, so some
        // rounds load texts whose damage lies in the other language.
        LocEngine t(round % 2 ? 0x419 : 0x409, files);
        // Set after the constructor has already run the engine, so it affects the lookups and not
        // the loading. It is false in rounds 0, 3, 6 and so on, and true in the others.
        t.log.m_open = (round % 3) != 0;
        // Refusing a damaged file is an accepted outcome. What the test demands is that the engine
        // returns at all, here and in every lookup.
        if (FAILED(t.runResult))
            continue;
        ++loaded;
        for (int k = 0; k < 25; ++k)
        {
            // A random id, rule line and variant per lookup. The result is only sorted into text
            // or no text, because damage may rightly change the wording.
            std::string got =
                t.Eval(ids[rng() % ids.size()], kRuleData[rng() % (sizeof(kRuleData) / sizeof(kRuleData[0]))],
                       kExtVariants[rng() % (sizeof(kExtVariants) / sizeof(kExtVariants[0]))]);
            (got.compare(0, 2, "s:") == 0 || got.compare(0, 2, "t:") == 0 ? texts : misses)++;
        }
    }
    // The damage reaches the values: some still give texts, some no longer do.
    EXPECT_GT(loaded, 10u);
    EXPECT_GT(texts, 0u);
    // Without a single miss the edits would not be reaching the values, and the test would prove
    // little.
    EXPECT_GT(misses, 0u);
    // The counts are printed because they depend on how many rounds fit into the time limit.
    printf("damaged copies: %u loaded, %u texts, %u misses\n", loaded, texts, misses);
}

}  // namespace
