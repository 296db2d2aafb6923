// Damaged layouts and localisation files: seeded mutations of valid fixtures
// are loaded and run (with scripts) and must end in a result, never a crash or
// a hang, and whatever loads must answer lookups.
#include "GuiTestUtil.h"

#include <gtest/gtest.h>

#include <random>

namespace {

TestFiles Fixtures()
{
    return {
        {L"#Data\\Root.xml",
         "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<info version=\"1.2\"/>\n"
         "<include>\n  Common.xml\r\n  Win.xml\n</include>\n<loc>..\\Loc\\Common.loc</loc>\n"
         "<script><include>Root.lua</include>res = (res or 0) + 1</script>\n"
         "<items><i eid=\"Tray\" class=\"trayicon\" text=\"loc:Tip\"><i id=\"a\" text='&amp;&lt;x&gt;'/></i>"
         "<i eid=\"Menu\" base=\"Tray\"/></items>"},
        {L"#Data\\Common.xml",
         "<script><![CDATA[ function f(x) return x < 2 end ]]></script>"
         "<items><i eid=\"Panel\" class=\"panel\"/></items><loc>..\\Loc\\Common.loc\n..\\Loc\\Win.loc</loc>"},
        {L"#Data\\Win.xml", "<include>Common.xml</include><items><i eid=\"Win\" class=\"window\"/></items>"},
        {L"#Data\\Root.lua", "res = 10\nif f(1) then res = res + 1 end\n"},
        {L"en\\Loc\\Common.loc", "[Common]\nTip=\"Tavrel\"\nTbl={a=1}\n[Tray]\nTip=\"tray \" .. 1\n"},
        {L"en\\Loc\\Win.loc", "[Win]\nHdr=\"Window\"\n; comment\nLong=\"a\" .. \\\n \"b\"\n"},
    };
}

std::string Mutate(std::string s, std::mt19937& rng)
{
    static const char* const kPieces[] = {"<",        ">",         "</",         "\"",
                                          "&",        "&#x0;",     "]]>",        "<include>Root.xml</include>",
                                          "\n",       "[",         "]",          "=",
                                          "\\",       "\xFF",      "\xC3",       "\0",
                                          "<script>", "</script>", "error('x')", "<info version=\"9\"/>"};
    int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e)
    {
        size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
        switch (rng() % 5)
        {
        case 0:  // flip a byte
            if (!s.empty())
                s[at % s.size()] = static_cast<char>(rng());
            break;
        case 1:  // drop a run
            s.erase(at, rng() % 12);
            break;
        case 2:  // insert a piece of the syntax
        {
            const char* p = kPieces[rng() % (sizeof(kPieces) / sizeof(kPieces[0]))];
            s.insert(at, p, *p ? strlen(p) : 1);
            break;
        }
        case 3:  // cut the file
            s.resize(at);
            break;
        default:  // repeat a run
            if (at < s.size())
                s.insert(at, s.substr(at, rng() % 40));
            break;
        }
    }
    return s;
}

TEST(QuellixMutation, DamagedLayoutsAndLocFilesEndInAResult)
{
    {
        // The fixtures themselves load and run.
        TestEngine t;
        YxP<IYxLuaScript> script;
        ASSERT_EQ(S_OK, YxLuaScriptCreate(script.GetAddressOf()));
        ASSERT_EQ(S_OK, t.Run(Fixtures(), L"#Data\\Root.xml", script)) << t.log.All();
        EXPECT_EQ(3u, t.engine->GetLayoutFileCount());
        EXPECT_EQ(2u, t.engine->GetLocFileCount());
    }
    std::mt19937 rng(20261219);
    const TestFiles base = Fixtures();
    std::vector<std::wstring> names;
    for (const auto& f : base)
        names.push_back(f.first);
    uint32_t ok = 0, failed = 0;
    DWORD start = ::GetTickCount();
    for (int round = 0; round < 400 && ::GetTickCount() - start < 8000; ++round)
    {
        TestFiles files = base;
        int damaged = 1 + static_cast<int>(rng() % 2);
        for (int d = 0; d < damaged; ++d)
        {
            const std::wstring& name = names[rng() % names.size()];
            files[name] = Mutate(files[name], rng);
        }
        TestEngine t;
        t.log.m_open = (round % 2) == 0;  // also the paths that write no line
        YxP<IYxLuaScript> script;
        ASSERT_EQ(S_OK, YxLuaScriptCreate(script.GetAddressOf()));
        HRESULT hr = t.Run(files, L"#Data\\Root.xml", script);
        (SUCCEEDED(hr) ? ok : failed)++;
        // Whatever loaded answers lookups and lists.
        YX_VAL v;
        t.engine->GetLocString(&v, "Tip", nullptr, nullptr);
        YX_VAL list;
        t.itf->GetItemsList(&list);
        YxP<IUnknown> item;
        t.itf->LoadItem(item.GetAddressOf(), L"Win", nullptr, nullptr);
    }
    // Both outcomes occur: the mutations reach past the parser's refusals.
    EXPECT_GT(ok, 0u);
    EXPECT_GT(failed, 0u);
    printf("mutated runs: %u loaded, %u refused\n", ok, failed);
}

}  // namespace
