// Layout loading without scripts: the root's version, includes depth first,
// files named twice, circles, damaged XML, the byte-order mark, list texts,
// templates and the items list.
#include "GuiTestUtil.h"

#include <pugixml.hpp>

#include <gtest/gtest.h>

namespace {

// The info element is closed before the rest, so the rest stands beside it at the top level of the
// file and not inside it.
std::string Root(const std::string& version, const std::string& rest = "")
{
    return "<info version=\"" + version + "\"/>" + rest;
}

// Names come in index order, which is the order in which the engine registered the files; the
// include tests compare that order.
std::vector<std::string> LayoutNames(const TestEngine& t)
{
    std::vector<std::string> names;
    for (uint32_t i = 0; i < t.engine->GetLayoutFileCount(); ++i)
        names.push_back(Narrow(t.engine->GetLayoutFile(i)->name.GetBuffer()));
    return names;
}

TEST(QuellixRun, RootVersion_EachNumberCheckedAlone)
{
    const struct
    {
        const char* root;
        HRESULT hr;
    } cases[] = {
        {"<info version=\"1.2.8.128\"/>", S_OK},
        {"<info version=\"1.0\"/>", S_OK},
        {"<info version=\"1\"/>", S_OK},
        {"<info version=\"1.3\"/>", YX_E_UNSUPPORTED},
        {"<info version=\"2.0\"/>", YX_E_UNSUPPORTED},
        {"<info version=\"1.2.9\"/>", YX_E_UNSUPPORTED},
        {"<info version=\"1.2.8.129\"/>", YX_E_UNSUPPORTED},
        {"<info version=\"0.9\"/>", YX_E_UNSUPPORTED},
        {"<info/>", YX_E_UNSUPPORTED},
        {"<info version=\"\"/>", YX_E_UNSUPPORTED},
        {"<items/>", YX_E_UNSUPPORTED},
        {"<info version=\"1.99999999999\"/>", YX_E_UNSUPPORTED},
    };
    for (const auto& c : cases)
    {
        // A fresh engine for each case, so that no files or state of an earlier run can affect the
        // answer.
        TestEngine t;
        EXPECT_EQ(c.hr, t.Run({{L"#Data\\Root.xml", c.root}})) << c.root;
    }
}

// Version 9.9 would be refused in the root file. In an included file it is ignored.
TEST(QuellixRun, IncludedFileVersionsAreNotChecked)
{
    TestEngine t;
    EXPECT_EQ(S_OK, t.Run({{L"#Data\\Root.xml", Root("1.0", "<include>A.xml</include>")},
                           {L"#Data\\A.xml", "<info version=\"9.9\"/>"}}));
}

TEST(QuellixRun, NullArguments)
{
    TestEngine t;
    EXPECT_EQ(E_INVALIDARG, t.itf->Run(nullptr, L"#Data\\Root.xml", nullptr));
    // An empty storage will do: it only has to be non-null, so that the missing root path is the
    // one bad argument in the next call.
    YxP<IYxPropStgAccessor> stg = MakeTestStorage({}, 0x409);
    EXPECT_EQ(E_INVALIDARG,
              t.itf->Run(reinterpret_cast<IYxPropStg*>(static_cast<IUnknown*>(stg.Get())), nullptr, nullptr));
}

// Root takes A first, and A takes B, so B is loaded before Root's own list reaches it. That second
// mention is skipped with a warning. Then C loads from the second include element, and D is found
// in Sub because its path is relative to C and not to the root. The blank lines and padding in the
// first list must produce no names.
TEST(QuellixRun, IncludesLoadDepthFirstAndAFileNamedTwiceLoadsOnce)
{
    TestEngine t;
    EXPECT_EQ(S_OK, t.Run({{L"#Data\\Root.xml", Root("1.0", "<include>\r\n\tA.xml\r\n\r\n  B.xml  \r\n</include>"
                                                            "<include>Sub\\C.xml</include>")},
                           {L"#Data\\A.xml", "<include>B.xml</include>"},
                           {L"#Data\\B.xml", "<items/>"},
                           {L"#Data\\Sub\\C.xml", "<include>D.xml</include>"},
                           {L"#Data\\Sub\\D.xml", "<items/>"}}));
    // A file is registered before the files it includes, so Root has index 0 and A precedes B.
    EXPECT_EQ((std::vector<std::string>{"#Data\\Root.xml", "#Data\\A.xml", "#Data\\B.xml", "#Data\\Sub\\C.xml",
                                        "#Data\\Sub\\D.xml"}),
              LayoutNames(t));
    EXPECT_EQ(1u, t.log.Count("L2 Layout file \"#Data\\B.xml\" is already included")) << t.log.All();
}

// Unlike a file named twice, which is skipped once it has loaded, a file met again while its own
// includes are still loading is an error. In the circle Root, A, B, A the log names A, the file
// entered again, and not B, which holds the offending include.
TEST(QuellixRun, AFileThatIncludesItselfIsRefusedNamingIt)
{
    const struct
    {
        const char* label;
        TestFiles files;
        const char* named;
    } cases[] = {
        {"directly", {{L"#Data\\Root.xml", Root("1.0", "<include>Root.xml</include>")}}, "#Data\\Root.xml"},
        {"in a circle",
         {{L"#Data\\Root.xml", Root("1.0", "<include>A.xml</include>")},
          {L"#Data\\A.xml", "<include>B.xml</include>"},
          {L"#Data\\B.xml", "<include>A.xml</include>"}},
         "#Data\\A.xml"},
    };
    for (const auto& c : cases)
    {
        TestEngine t;
        EXPECT_EQ(YX_E_QUI_INCLUDE_CYCLE, t.Run(c.files)) << c.label;
        // One line is expected, so the refusal is logged once, not again at each level as the
        // error passes back up to the root.
        EXPECT_EQ(1u, t.log.Count(std::string("L3 Layout file \"") + c.named + "\" includes itself")) << c.label << "\n"
                                                                                                      << t.log.All();
    }
}

TEST(QuellixRun, AMissingIncludeEndsTheRunWithItsFailure)
{
    TestEngine t;
    HRESULT hr = t.Run({{L"#Data\\Root.xml", Root("1.0", "<include>Gone.xml</include>")}});
    // Only failure is required, since the code is the storage's own. The log must still name the
    // resolved path, with the layout's folder in front.
    EXPECT_TRUE(FAILED(hr));
    EXPECT_EQ(1u, t.log.Count("#Data\\Gone.xml")) << t.log.All();
}

TEST(QuellixRun, XmlSyntaxErrorIsRefusedWithFileLineAndColumn)
{
    TestEngine t;
    EXPECT_EQ(YX_E_FILE_CORRUPT,
              t.Run({{L"#Data\\Root.xml", Root("1.0", "<include>A.xml</include>")},
                     {L"#Data\\A.xml", "<items>\n  <i eid=\"X\"/>\n  <i eid=\"Y\"></j>\n</items>"}}));
    EXPECT_EQ(1u, t.log.Count("L3 Layout file \"#Data\\A.xml\" is not valid XML at line 3, column 16")) << t.log.All();
    // The template before the error is not half-loaded.
    pugi::xml_node node;
    EXPECT_FALSE(t.engine->FindItemTemplate("X", &node));

    TestEngine empty;
    // A file of no bytes counts as damaged. Well-formed XML that only lacks the info element gets
    // YX_E_UNSUPPORTED instead.
    EXPECT_EQ(YX_E_FILE_CORRUPT, empty.Run({{L"#Data\\Root.xml", ""}}));
}

TEST(QuellixRun, AByteOrderMarkIsSkipped)
{
    TestEngine t;
    EXPECT_EQ(S_OK, t.Run({{L"#Data\\Root.xml", "\xEF\xBB\xBF" + Root("1.2")}}));
    // The kept original starts at "<info", so the three bytes of the mark are gone from it and
    // cannot shift the columns counted on the first line.
    EXPECT_EQ(0, memcmp(t.engine->GetLayoutFile(0)->original.GetData(), "<info", 5));
}

// Script text needs an engine to run it, so the whole run is refused. An empty script element has
// nothing to run and passes.
TEST(QuellixRun, ScriptsWithoutAScriptEngineAreNotSupported)
{
    TestEngine t;
    EXPECT_EQ(YX_E_UNSUPPORTED, t.Run({{L"#Data\\Root.xml", Root("1.0", "<script>x = 1</script>")}}));
    TestEngine emptyScript;
    EXPECT_EQ(S_OK, emptyScript.Run({{L"#Data\\Root.xml", Root("1.0", "<script/>")}}));
}

TEST(QuellixRun, TheRememberedDpiComesFromTheStateStorage)
{
    TestEngine t;
    YxP<IYxPrm> state;
    YxPrmCreate(state.GetAddressOf());
    state->InsertAt(YX_PRM_POS_END, "DPI", nullptr)->SetUInt32(144);
    // The state is handed over before Run, and the DPI is asked for after it.
    t.itf->SetStateStorage(state);
    ASSERT_EQ(S_OK, t.Run({{L"#Data\\Root.xml", Root("1.0")}}));
    EXPECT_EQ(144u, t.engine->GetRememberedDpi());
    TestEngine none;
    ASSERT_EQ(S_OK, none.Run({{L"#Data\\Root.xml", Root("1.0")}}));
    // Zero means that no DPI is remembered, here because the engine was given no state storage.
    EXPECT_EQ(0u, none.engine->GetRememberedDpi());
}

// CR and LF both separate names, in either order, and the empty pieces between them are dropped.
// Spaces and tabs are trimmed only at the ends, so "B b.xml" keeps its inner space.
TEST(QuellixSplitList, KeepsTrimmedNonEmptyNamesInOrder)
{
    YxArrDataT<YxStrA, YxArrStrInfoA> names;
    ASSERT_EQ(S_OK, YxQuellixSplitList("\r\n\t A.xml \r\n\r\n\tB b.xml\n\rC.xml\t", names));
    std::vector<std::string> got;
    for (uint32_t i = 0; i < names.GetCount(); ++i)
        got.push_back(names.GetAt(i)->GetBuffer());
    EXPECT_EQ((std::vector<std::string>{"A.xml", "B b.xml", "C.xml"}), got);
}

TEST(QuellixPosition, CountsLinesAtLfAndColumnsInCharactersOfTheOriginalText)
{
    TestEngine t;
    // An escape and a newline inside an attribute before the place: the parse
    // rewrites both, the position is that of the file as written.
    ASSERT_EQ(S_OK, t.Run({{L"#Data\\Root.xml",
                            Root("1.0", "\n<items a=\"&amp;\n\">\r\n<i eid=\"\xD0\x96x\" t=\"here\"/></items>")}}));
    pugi::xml_node node;
    ASSERT_TRUE(t.engine->FindItemTemplate("\xD0\x96x", &node));
    const char* value = node.attribute("t").value();
    // The attribute's text lies in the buffer the file was parsed in, so its address is enough to
    // tell which layout it came from.
    EXPECT_EQ(t.engine->GetLayoutFile(0), t.engine->FindLayoutFileOfText(value));
    uint32_t line = 0, column = 0;
    YxQuellixEngine::PositionOf(t.engine->GetLayoutFile(0), value, &line, &column);
    EXPECT_EQ(4u, line);
    // In "<i eid="..." t="here"/>" the value of eid takes columns 9 and 10, and the quote before
    // "here" is column 15. Counted in bytes the answer would be 17.
    EXPECT_EQ(16u, column);  // the two-byte letter counts one
}

TEST(QuellixLoadItem, AnUnknownEidIsLoggedAndNotFound)
{
    TestEngine t;
    ASSERT_EQ(S_OK, t.Run({{L"#Data\\Root.xml", Root("1.0", "<items><i eid=\"Known\"/></items>")}}));
    YxP<IUnknown> item;
    // Two different failures are covered: an eid without a template gives YX_E_NOT_FOUND, while a
    // template that exists but cannot be the head of a tree gives the error whose number appears
    // in the log.
    EXPECT_EQ(YX_E_NOT_FOUND, t.itf->LoadItem(item.GetAddressOf(), L"Missing", nullptr, nullptr));
    EXPECT_EQ(1u, t.log.Count("L3 Item \"Missing\" not found")) << t.log.All();
    // A template whose item is no top window, menu or notice heads no tree.
    EXPECT_EQ(CO_E_NOT_SUPPORTED, t.itf->LoadItem(item.GetAddressOf(), L"Known", nullptr, nullptr));
    // A failed load leaves the caller's pointer null.
    EXPECT_EQ(nullptr, item.Get());
    EXPECT_EQ(1u, t.log.Count("L3 Item \"Known\" load error: 0x80004021")) << t.log.All();
}

// Root is registered before the A.xml it includes, so its W wins although the include stands first
// in the text. The lower-case w is a separate template and is found in A.
TEST(QuellixTemplates, FirstMatchInLoadOrderAndCaseSensitive)
{
    TestEngine t;
    ASSERT_EQ(S_OK, t.Run({{L"#Data\\Root.xml", Root("1.0", "<include>A.xml</include><items><i eid=\"W\" n=\"root\"/>"
                                                            "</items>")},
                           {L"#Data\\A.xml", "<items><i eid=\"W\" n=\"a\"/><i eid=\"w\" n=\"lower\"/></items>"}}));
    pugi::xml_node node;
    ASSERT_TRUE(t.engine->FindItemTemplate("W", &node));
    EXPECT_STREQ("root", node.attribute("n").value());
    ASSERT_TRUE(t.engine->FindItemTemplate("w", &node));
    EXPECT_STREQ("lower", node.attribute("n").value());
    // An empty eid matches nothing.
    EXPECT_FALSE(t.engine->FindItemTemplate("", &node));
}

// Turns each entry into "id/class/", so a missing class shows up as two slashes in a row.
std::vector<std::string> ItemsList(IYxQuellixEngine* engine)
{
    YX_VAL list;
    EXPECT_EQ(S_OK, engine->GetItemsList(&list));
    std::vector<std::string> out;
    YxP<IYxArr> arr(list.GetArr(YX_VALKIND_DISP), true);
    // The array can be null, in which case the result is an empty list and the comparison in the
    // test fails without a crash.
    for (uint32_t i = 0; arr && i < arr->GetCount(); ++i)
    {
        YX_VAL e(YX_VALKIND_DISP);
        arr->ElemValue(i, &e, YX_OBJOP_GET, YX_VALLEVEL_ALL, nullptr);
        std::string row;
        for (const char* name : {"id", "class"})
        {
            // A fresh value for each property, so that one left unset cannot show the text of the
            // property before it.
            YX_VAL v(YX_VALKIND_STRA);
            e.GetDisp()->Invoke(YxDispName(name), 1, &v, 0xC8000000u, YX_DISP_LEVEL, nullptr);
            // The piece carries its own length and may have a null pointer when there is no text;
            // std::string must not be given that pointer.
            YxStrPieceA p = v.GetStrPieceA();
            row += std::string(p.m_p ? p.m_p : "", p.m_p ? p.GetLength() : 0) + "/";
        }
        out.push_back(row);
    }
    return out;
}

// The menu has no eid and is left out. Derived has no class of its own and takes "window" from its
// base. Loop names itself as its base, so the search for a class has to stop and leave the class
// empty, which gives "Loop//".
TEST(QuellixItemsList, OneEntryPerTemplateWithAnEidAndItsOwnOrBaseClass)
{
    TestEngine t;
    ASSERT_EQ(S_OK, t.Run({{L"#Data\\Root.xml",
                            Root("1.0", "<items><i eid=\"Win\" class=\"window\"/><i class=\"menu\"/>"
                                        "<i eid=\"Derived\" base=\"Win\"/><i eid=\"Loop\" base=\"Loop\"/></items>")}}));
    EXPECT_EQ((std::vector<std::string>{"Win/window/", "Derived/window/", "Loop//"}), ItemsList(t.itf));
}

}  // namespace

namespace {

// The two files use different element names, lib and classes against l and g, and both are read:
// the nesting and the ids count, not the names.
TEST(QuellixExtensions, DeclarationsOfOneLibraryJoinAndEmptyIdsAreSkippedWithAWarning)
{
    TestEngine t;
    ASSERT_EQ(S_OK, t.Run({{L"#Data\\Root.xml",
                            "<info version=\"1.0\"/><include>A.xml</include>"
                            "<extensions><lib id=\"Ext1\"><classes><c id=\"chart\"/><c id=\"\"/></classes></lib>"
                            "<lib><classes><c id=\"lost\"/></classes></lib></extensions><items/>"},
                           {L"#Data\\A.xml", "<extensions><l id=\"Ext1\"><g><c id=\"gauge\"/></g></l>"
                                             "<l id=\"Ext2\"><g><c id=\"map\"/></g></l></extensions>"}}))
        << t.log.All();
    // Ext1 is declared in both files but is one library, Ext2 is the other, and the lib without an
    // id adds none.
    ASSERT_EQ(2u, t.engine->GetExtLibraryCount());
    const CQuellixExtLibrary* ext1 = t.engine->GetExtLibrary(0);
    EXPECT_STREQ("Ext1", ext1->id.GetBuffer());
    // One class from each file; the class with the empty id is not stored.
    ASSERT_EQ(2u, ext1->classIds.GetCount());
    // The included file declares first: it loads before the rest of the root.
    EXPECT_STREQ("gauge", ext1->classIds.GetAt(0)->GetBuffer());
    EXPECT_STREQ("chart", ext1->classIds.GetAt(1)->GetBuffer());
    EXPECT_EQ(ext1, t.engine->FindExtLibraryOfClass("chart"));
    // A.xml declares Ext1 and then Ext2, so Ext2 has index 1.
    EXPECT_EQ(t.engine->GetExtLibrary(1), t.engine->FindExtLibraryOfClass("map"));
    // Its library has no id, so the class is dropped together with it.
    EXPECT_EQ(nullptr, t.engine->FindExtLibraryOfClass("lost"));
    EXPECT_EQ(1u, t.log.Count("L2 Lib section without identificator in \"#Data\\Root.xml\", skipped")) << t.log.All();
    EXPECT_EQ(1u, t.log.Count("L2 Class with empty identificator of \"Ext1\" extension library in \"#Data\\Root.xml\", "
                              "skipped"))
        << t.log.All();
}

}  // namespace
