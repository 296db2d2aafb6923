// Loading and running a root layout of the built-in documents' size: 15
// layouts with items, 15 script files and 4 localisation files, generated,
// in an in-memory storage behind a localising accessor. The stages are
// measured by difference:
//   parse      the XML parse of every layout alone (the engine's options);
//   load       the engine's run without scripts: reading, parse, includes, loc files;
//   compile    the same with every script compiled (their chunks only define functions);
//   run        the same with a root script that works (localised texts, sys members).
//   quellix_bench <work-folder> [rounds]
#include "Quellix.h"

#include "YxGenI/Prm.h"

#include <pugixml.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace {

// Builds generated layout, script and localisation texts as a map from storage path to content, in
// three variants that each add one kind of work to the one before. Documents makes a variant,
// Storage turns it into nested property bags behind a localising accessor, RunOnce times one
// engine run over them and Best keeps the fastest. main times the bare XML parse itself and prints
// the differences between neighbouring stages, so a change to one variant must be carried into the
// later ones or the differences lose their meaning.
typedef std::map<std::wstring, std::string> Files;

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::wstring Widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Four windows of 25 edits give 104 items a layout. The number n goes into each window's eid, so
// that layouts stay distinct: Layout(3, ...) yields Win3_0 to Win3_3.
std::string Layout(int n, bool scripts)
{
    std::string s = "<items>\n";
    for (int t = 0; t < 4; ++t)
    {
        s += "  <i eid=\"Win" + std::to_string(n) + "_" + std::to_string(t) + "\" class=\"window\" text=\"loc:Hdr\">\n";
        for (int c = 0; c < 25; ++c)
            s += "    <i id=\"c" + std::to_string(c) + "\" class=\"edit\" value=\"Settings.User.Field" +
                 std::to_string(c) + "\" enable=\"data.Enabled and not data.Busy\" text='&quot;Item " +
                 std::to_string(c) + "&quot;'/>\n";
        s += "  </i>\n";
    }
    s += "</items>\n";
    // The script element follows the items as a second top-level element. It includes the script
    // file of the same number and adds a short inline chunk, so each layout costs one file and one
    // chunk to compile.
    if (scripts)
        s += "<script><include>S" + std::to_string(n) + ".lua</include>\nlocal x" + std::to_string(n) + " = " +
             std::to_string(n) + "\n</script>\n";
    return s;
}

// The file number is part of every function name (f3_0 to f3_19 for file 3), so no file redefines
// another's globals. The four backslashes become two in the Lua source and one in the string Lua
// sees: Common\Hdr.
std::string Script(int n)
{
    std::string s;
    for (int f = 0; f < 20; ++f)
        s += "function f" + std::to_string(n) + "_" + std::to_string(f) +
             "(data, item)\n  local t = {}\n  for i = 1, 10 do t[i] = (data and data.x or 0) + i end\n"
             "  if #t > 5 then return ui.GetString('Common\\\\Hdr') else return nil end\nend\n";
    return s;
}

// Ten sections of 20 keys plus Common make 201 texts. Each numbered value is two strings joined by
// "..", so the loader has an expression to evaluate, not just a literal.
std::string Loc(int n)
{
    std::string s = "[Common]\nHdr=\"Header\"\n";
    for (int sec = 0; sec < 10; ++sec)
    {
        s += "[Win" + std::to_string(n) + "_" + std::to_string(sec) + "]\n";
        for (int k = 0; k < 20; ++k)
            s += "Key" + std::to_string(k) + "=\"Text " + std::to_string(k) + "\" .. \" more\"\n";
    }
    return s;
}

// The map always holds 34 files: the root, 14 included layouts, 15 scripts and 4 localisation
// files. The root carries the fifteenth layout in its own text, under number 99.
Files Documents(bool scripts, bool work)
{
    Files f;
    std::string root = "<info version=\"1.2\"/>\n<include>\n";
    for (int n = 0; n < 14; ++n)
        root += "  L" + std::to_string(n) + ".xml\n";
    // The root asks for ..\Loc\L0.loc while the map below keys the file as en\Loc\L0.loc; the
    // localising accessor set up in Storage stands between the two names.
    root += "</include>\n<loc>..\\Loc\\L0.loc\n..\\Loc\\L1.loc\n..\\Loc\\L2.loc\n..\\Loc\\L3.loc</loc>\n";
    root += Layout(99, scripts);
    // Over 1 to 200, i % 20 meets each of Key0 to Key19 ten times. The section Win1_1 comes from
    // Loc(1), so changing the section or key counts there can leave this script without its texts.
    if (work)
        root += "<script>local s = 0 for i = 1, 200 do local v = ui.GetString('Win1_1\\\\Key' .. (i % 20)) "
                "s = s + #v + #sys.Base64(sys.Md5(v)) end</script>\n";
    f[L"#Data\\Root.xml"] = root;
    for (int n = 0; n < 14; ++n)
        f[Widen("#Data\\L" + std::to_string(n) + ".xml")] = Layout(n, scripts);
    // The last script is numbered 99 to match the root's own layout. Scripts are stored even when
    // no layout includes them, which keeps the storage the same size in the variant without
    // scripts.
    for (int n = 0; n < 15; ++n)
        f[Widen("#Data\\S" + std::to_string(n == 14 ? 99 : n) + ".lua")] = Script(n);
    for (int n = 0; n < 4; ++n)
        f[Widen("en\\Loc\\L" + std::to_string(n) + ".loc")] = Loc(n);
    return f;
}

// Finds the bag stored under a name or makes it. Reusing an existing one matters because many
// files share a folder: all those under #Data must end up in the same bag.
YxP<IYxPrm> Folder(IYxPrm* bag, const std::string& name)
{
    uint32_t at = bag->FindByName(name.c_str());
    YxP<IYxPrm> sub;
    if (at != YX_PRM_NO_INDEX)
    {
        sub.Query(bag->GetAt(at, nullptr)->GetDisp());
        return sub;
    }
    YxPrmCreate(sub.GetAddressOf());
    YxP<IYxDisp> disp;
    disp.Query(sub);
    bag->InsertAt(YX_PRM_POS_BY_NAME, name.c_str(), nullptr)->SetDisp(disp);
    return sub;
}

// Each path is cut at its backslashes: en\Loc\L0.loc walks from the root to en, then to Loc, and
// leaves L0.loc as a byte value in the last bag.
YxP<IYxPropStgAccessor> Storage(const Files& files)
{
    YxP<IYxPrm> root;
    YxPrmCreate(root.GetAddressOf());
    for (const auto& f : files)
    {
        std::string path(f.first.begin(), f.first.end());
        YxP<IYxPrm> bag = root;
        size_t start = 0;
        for (size_t sep; (sep = path.find('\\', start)) != std::string::npos; start = sep + 1)
            bag = Folder(bag, path.substr(start, sep - start));
        YX_VAL* leaf = bag->InsertAt(YX_PRM_POS_BY_NAME, path.substr(start).c_str(), nullptr);
        leaf->ResetToKind(YX_VALKIND_BYTES);
        // The piece is a pointer and a length into the map's own string, and the callers keep that
        // map alive for the whole run.
        leaf->SetBinPiece(YxBinPiece{f.second.data(), static_cast<uint32_t>(f.second.size())});
    }
    YxP<IYxPropStgAccessor> plain, loc;
    YxPropStgAccessorCreate(root, plain.GetAddressOf());
    YxPropStgAccessorLocCreate(plain, nullptr, loc.GetAddressOf());
    // The language is set through a second interface of the same accessor, before the engine reads
    // anything. 0x409 is US English.
    YxP<IYxStgLanguage> lang;
    lang.Query(loc);
    lang->SetLanguage(0x409);
    return loc;
}

// One engine run over the files; seconds, or a negative number on failure.
double RunOnce(const Files& files, bool script)
{
    // Storage, engine and script host are new for every run and built before the clock starts, so
    // set-up is not counted and no round profits from what an earlier one loaded. Without scripts,
    // lua stays null and the engine gets no host.
    YxP<IYxPropStgAccessor> stg = Storage(files);
    YxP<IYxQuellixEngine> engine;
    YxP<IYxLuaScript> lua;
    if (FAILED(YxQuellixEngineCreate(engine.GetAddressOf())) ||
        (script && FAILED(YxLuaScriptCreate(lua.GetAddressOf()))))
        return -1;
    auto t0 = std::chrono::steady_clock::now();
    HRESULT hr = engine->Run(reinterpret_cast<IYxPropStg*>(static_cast<IUnknown*>(stg.Get())), L"#Data\\Root.xml", lua);
    double s = Seconds(t0);
    if (FAILED(hr))
    {
        printf("run failed: 0x%08X\n", static_cast<unsigned>(hr));
        return -1;
    }
    return s;
}

// The minimum is kept because other activity on the machine can only add time. One failed run ends
// the series with -1, which cannot be mistaken for a time.
double Best(const Files& files, bool script, int rounds)
{
    double best = 1e9;
    for (int r = 0; r < rounds; ++r)
    {
        double s = RunOnce(files, script);
        if (s < 0)
            return -1;
        if (s < best)
            best = s;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv)
{
    // Only the second argument is read. Text that is not a number gives 0 from atoi and is raised
    // to 1, so at least one round replaces the starting value of 1e9.
    int rounds = argc > 2 ? atoi(argv[2]) : 10;
    if (rounds < 1)
        rounds = 1;
    Files plain = Documents(false, false);
    Files scripts = Documents(true, false);
    Files work = Documents(true, true);
    size_t bytes = 0;
    for (const auto& f : work)
        bytes += f.second.size();
    printf("documents: %u files, %u KiB\n", static_cast<unsigned>(work.size()), static_cast<unsigned>(bytes / 1024));

    double parse = 1e9;
    for (int r = 0; r < rounds; ++r)
    {
        auto t0 = std::chrono::steady_clock::now();
        for (const auto& f : plain)
        {
            if (f.first.find(L".xml") == std::wstring::npos)
                continue;
            // Parsing in place overwrites its buffer, so each parse needs its own copy of the
            // text; the copying is part of the measured time.
            std::string copy = f.second;
            pugi::xml_document doc;
            doc.load_buffer_inplace(&copy[0], copy.size(),
                                    pugi::parse_cdata | pugi::parse_escapes | pugi::parse_wconv_attribute,
                                    pugi::encoding_utf8);
        }
        double s = Seconds(t0);
        if (s < parse)
            parse = s;
    }
    double load = Best(plain, false, rounds);
    double compiled = Best(scripts, true, rounds);
    double ran = Best(work, true, rounds);
    // Failures must be caught before the subtractions below, where a -1 would pass for a figure.
    if (load < 0 || compiled < 0 || ran < 0)
        return 1;
    printf("%-52s %8.2f ms\n", "parse (every layout)", parse * 1e3);
    printf("%-52s %8.2f ms\n", "load: read, parse, includes, loc files", load * 1e3);
    // Each stage is the total of its run less the total of the one before: a load of 30 ms and a
    // compiled run of 42 ms print 12 ms for compiling.
    printf("%-52s %8.2f ms\n", "  of which outside the parse", (load - parse) * 1e3);
    printf("%-52s %8.2f ms\n", "compile: 15 script files and 15 inline chunks", (compiled - load) * 1e3);
    printf("%-52s %8.2f ms\n", "run: root script (200 texts, Md5, Base64)", (ran - compiled) * 1e3);
    printf("%-52s %8.2f ms  (goal 100 ms)\n", "all", ran * 1e3);
    return 0;
}
