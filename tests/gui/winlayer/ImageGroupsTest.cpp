// Image groups over layouts held in memory: declaration lookup, variants by
// id, strips by index, the cache and its error lines.
#include "Images.h"
#include "Win/TopWindow.h"

#include "WindowsTestUtil.h"

#include "YxGenI/Results.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace {

// Checks how image groups are found, loaded, cached and handed out, with layouts and image bytes
// kept in memory. The cache asks the fake host for the layout roots to find a declaration, then
// for the file's bytes, and writes its errors to the host's log. The tests request pictures by
// group id and index, pick variants from them, and pass them on to image lists and window icons.
// The host and the cache are new for each test, so log lines and file reads are counted from zero.
uint32_t Blue(int, int) { return RGB(0, 0, 255); }

// Serves layouts in the order they were added, which decides between two declarations of the same
// id. Files are found by their exact path text, so the keys must match the src attributes
// character for character.
class FakeImageHost : public IQuellixImageHost
{
public:
    void AddLayout(const char* xml)
    {
        // The nodes handed out point into these documents, so each one is kept on the heap and
        // stays in place while the vector grows.
        m_docs.push_back(std::make_unique<pugi::xml_document>());
        ASSERT_TRUE(m_docs.back()->load_string(xml));
    }
    uint32_t GetLayoutCount() override { return static_cast<uint32_t>(m_docs.size()); }
    // The root is the document node itself, so the layout element is its child.
    pugi::xml_node GetLayoutRoot(uint32_t i) override { return *m_docs[i]; }
    HRESULT ReadImageFile(const wchar_t* name, YxBsob& bytes) override
    {
        // Counted before the lookup, so a read of a missing file counts too.
        ++m_reads;
        auto it = m_files.find(name);
        if (it == m_files.end())
            return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        return bytes.SetData(it->second.data(), static_cast<UINT>(it->second.size()));
    }
    IYxLog* GetOpenLog() override { return m_log.IsOpen() ? &m_log : nullptr; }

    std::vector<std::unique_ptr<pugi::xml_document>> m_docs;
    std::map<std::wstring, Bytes> m_files;
    TestLog m_log;
    int m_reads = 0;
};

class ImageGroups : public ::testing::Test
{
protected:
    void SetUp() override
    {
        host.m_files[L"Img\\Main.ico"] =
            MakeIco({{16, 32, RGB(255, 0, 0)}, {32, 32, RGB(0, 255, 0)}, {48, 32, RGB(0, 0, 255)}});
        // At size.x 16 the 128 pixel strip holds 8 pictures, index 0 to 7, and the 64 pixel one
        // holds 4.
        host.m_files[L"Img\\Strip.bmp"] = MakeBmp(128, 16, 24, Blue);
        host.m_files[L"Img\\Four.bmp"] = MakeBmp(64, 16, 24, Blue);
        host.m_files[L"Img\\Bad.bmp"] = Bytes(20, 'x');
        host.AddLayout(R"(<layout><images>
              <grp id="Main" src="Img\Main.ico">
                <image id="standart" size.x="32" size.y="32"/>
                <image id="small" size.x="16" size.y="16"/>
                <image id="large" size.x="48" size.y="48"/>
              </grp>
              <image id="Strip" src="Img\Strip.bmp" size.x="16" mask.r="255"/>
              <image id="Broken" src="Img\Bad.bmp"/>
              <grp id="Mixed">
                <image id="b" src="Img\Four.bmp" size.x="16"/>
                <image id="a" src="Img\Strip.bmp" size.x="16"/>
              </grp>
              <grp id="Empty"/>
            </images></layout>)");
        // Repeats the id "Strip" with another file and no size.x, and puts "Inc" inside a window,
        // to test the search order and its depth.
        host.AddLayout(R"(<layout><window><images><image id="Inc" src="Img\Four.bmp" size.x="32"/>
            <image id="Strip" src="Img\Four.bmp"/></images></window></layout>)");
    }

    YxP<IYxImage> Get(const char* id, uint32_t index, HRESULT* hr)
    {
        // Starts as null, so a request that fails without setting it gives an empty pointer, which
        // the failure checks rely on.
        IYxImage* out = nullptr;
        *hr = cache.GetImage(id, index, &out);
        return YxP<IYxImage>(out, false);
    }

    // Must stand before the cache, which keeps a pointer to it and so has to be destroyed first.
    FakeImageHost host;
    CQuellixImageCache cache{&host};
};

TEST_F(ImageGroups, IconGroupVariantsById)
{
    HRESULT hr;
    YxP<IYxImage> picture = Get("Main", 0, &hr);
    ASSERT_EQ(hr, S_OK);
    struct
    {
        const char* variant;
        LONG size;
    } variants[] = {{"small", 16}, {"standart", 32}, {"large", 48}, {nullptr, 48}};
    // With no variant named, the first id in sort order is taken: "large" comes before "small" and
    // "standart", so the size is 48 although "standart" is declared first.
    for (const auto& v : variants)
    {
        YxP<IYxQuellixWinImage> image = YxQuellixImageOf(picture.Get(), v.variant);
        ASSERT_TRUE(image) << (v.variant ? v.variant : "(default)");
        EXPECT_EQ(image->GetSize().cx, v.size) << (v.variant ? v.variant : "(first in id order)");
        EXPECT_EQ(image->GetKind(), eQuellixImage_Icon);
    }
    IYxQuellixWinImage* raw = nullptr;
    EXPECT_EQ(picture->GetImage(&raw, "huge"), YX_E_NOT_FOUND);
    EXPECT_EQ(host.m_log.Count("L3 Ui: Image \"Main\": subitem \"huge\" not found"), 1u) << host.m_log.All();
}

TEST_F(ImageGroups, PictureEntryScriptMemberGetItem)
{
    HRESULT hr;
    YxP<IYxImage> picture = Get("Main", 0, &hr);
    ASSERT_EQ(hr, S_OK);
    YxP<IYxDisp> disp;
    ASSERT_EQ(disp.Query(picture.Get()), S_OK);
    struct
    {
        const char* id;
        LONG size;  // 0: nil
    } cases[] = {{"small", 16}, {"large", 48}, {"huge", 0}};
    for (const auto& c : cases)
    {
        // The argument goes in v[1] and the result comes back in v[0].
        YX_VAL v[2];
        v[1].SetStrPieceA(YxStrPieceA(c.id, YX_SZ));
        ASSERT_EQ(disp->Invoke(YxDispName("GetItem"), 0x00010002, v, YX_OBJOP_GET, YX_DISP_LEVEL, nullptr), S_OK)
            << c.id;
        // An unknown id is no error for a script: the call still returns S_OK with an empty
        // object, while GetImage on the same picture returns YX_E_NOT_FOUND.
        IUnknown* obj = v[0].GetObj();
        EXPECT_EQ(obj != nullptr, c.size != 0) << c.id;
        if (obj)
            EXPECT_EQ(static_cast<IYxQuellixWinImage*>(obj)->GetSize().cx, c.size);
    }
    YX_VAL set[2];
    EXPECT_EQ(disp->Invoke(YxDispName("GetItem"), 0x00010002, set, YX_OBJOP_SET, YX_DISP_LEVEL, nullptr), E_NOTIMPL);
}

TEST_F(ImageGroups, StripByIndexAndTheIndexError)
{
    HRESULT hr;
    YxP<IYxImage> last = Get("Strip", 7, &hr);
    ASSERT_EQ(hr, S_OK);
    YxP<IYxQuellixWinImage> image = YxQuellixImageOf(last.Get(), nullptr);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetKind(), eQuellixImage_StripEntry);
    // Set to -1 so that the 7 must have been written by the call.
    int index = -1;
    image->GetImageList(&index);
    EXPECT_EQ(index, 7);

    EXPECT_FALSE(Get("Strip", 8, &hr));
    EXPECT_EQ(hr, YX_E_INDEX_RANGE);
    // The line as it has always been written: the index in hex, then "u".
    EXPECT_EQ(host.m_log.Count("L3 Ui: Image \"Strip\" index 8u is invalid"), 1u) << host.m_log.All();
    // An index of 8 reads the same in decimal and hex; 31 doesn't, and its "1fu" shows which one
    // is written.
    EXPECT_FALSE(Get("Strip", 0x1F, &hr));
    EXPECT_EQ(host.m_log.Count("Image \"Strip\" index 1fu is invalid"), 1u) << host.m_log.All();

    // A variant's own index check.
    YxQuellixImageGroupArray* group = nullptr;
    ASSERT_EQ(cache.GetGroup("Mixed", &group), S_OK);
    IYxQuellixWinImage* raw = nullptr;
    // The group counts 8 pictures because of "a", but "b" has only 64 / 16 = 4. Index 4 is thus
    // valid for the group and one too high for this variant.
    EXPECT_EQ(group->GetVariant("b", 4, &raw), YX_E_INDEX_RANGE);
    EXPECT_EQ(host.m_log.Count("Image \"Mixed\": index 4u is invalid"), 1u) << host.m_log.All();
    // GetGroup fills a raw pointer, so the reference is given back by hand.
    static_cast<IYxQuellixImageGroup*>(group)->Release();
}

TEST_F(ImageGroups, FirstImageInIdOrderGivesThePictureCount)
{
    YxQuellixImageGroupArray* group = nullptr;
    ASSERT_EQ(cache.GetGroup("Mixed", &group), S_OK);
    EXPECT_EQ(group->GetEntryCount(), 8u) << "\"a\" (8 pictures) sorts before \"b\" (4)";
    static_cast<IYxQuellixImageGroup*>(group)->Release();
}

TEST_F(ImageGroups, UnknownEmptyAndBrokenGroups)
{
    HRESULT hr;
    // Asked twice because a miss that was remembered silently would leave only one line in the
    // log.
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_FALSE(Get("Nope", 0, &hr));
        EXPECT_EQ(hr, YX_E_NOT_FOUND);
    }
    EXPECT_EQ(host.m_log.Count("L3 Ui: Image \"Nope\" not found"), 2u) << "on every request";
    // A group that is declared but has no images fails with the same code as one that isn't
    // declared.
    EXPECT_FALSE(Get("Empty", 0, &hr));
    EXPECT_EQ(hr, YX_E_NOT_FOUND);
    EXPECT_FALSE(Get("Broken", 0, &hr));
    EXPECT_EQ(hr, YX_E_FILE_CORRUPT);
    EXPECT_EQ(host.m_log.Count("L3 Ui: Image \"Broken\" load error: 0x80070570"), 1u) << host.m_log.All();

    // The host now returns no log at all, so the cache has to cope with a null one.
    host.m_log.m_open = false;
    host.m_log.m_lines.clear();
    EXPECT_FALSE(Get("Nope", 0, &hr));
    EXPECT_TRUE(host.m_log.m_lines.empty()) << "nothing written while the sink is closed";
}

TEST_F(ImageGroups, FirstDeclarationWinsAcrossFilesAndTheCacheEmpties)
{
    HRESULT hr;
    // 64 / 32 gives two pictures, so index 1 is the last one.
    EXPECT_TRUE(Get("Inc", 1, &hr)) << "declared in the second file, inside a window";
    EXPECT_TRUE(Get("Strip", 7, &hr)) << "the first file's strip, not the second's plain bitmap";
    int reads = host.m_reads;
    // Another index of the same strip must not read the file again: the loaded group is what is
    // kept, not the single picture.
    EXPECT_TRUE(Get("Strip", 1, &hr));
    EXPECT_EQ(host.m_reads, reads) << "cached";
    cache.Clear();
    EXPECT_TRUE(Get("Strip", 1, &hr));
    EXPECT_EQ(host.m_reads, reads + 1) << "loaded again after a language change";
}

TEST_F(ImageGroups, ListSetFilledFromAGroupByItsListNames)
{
    HRESULT hr;
    YxP<IYxImage> main = Get("Main", 0, &hr);
    ASSERT_EQ(hr, S_OK);
    CGuiImageLists lists;
    // Lists are numbered in the order they are added: "small" is 0, "standart" is 1 and "nosuch"
    // is 2.
    lists.AddNamed("small");
    lists.AddNamed("standart");
    lists.AddNamed("nosuch");
    // A list name the group doesn't have isn't a failure; that list just has no handle.
    EXPECT_EQ(lists.SetGroup(main.Get()), S_OK);
    struct
    {
        uint32_t list;
        int size;
    } cases[] = {{0, 16}, {1, 32}};
    for (const auto& c : cases)
    {
        HIMAGELIST l = lists.GetHandle(c.list);
        ASSERT_TRUE(l) << c.list;
        int cx = 0, cy = 0;
        ImageList_GetIconSize(l, &cx, &cy);
        EXPECT_EQ(cx, c.size);
        EXPECT_EQ(ImageList_GetImageCount(l), 1) << "index 0 is the group's image of that size";
    }
    EXPECT_EQ(lists.GetHandle(2), nullptr) << "the group has no such variant";
    EXPECT_EQ(lists.SetGroup(main.Get()), S_FALSE) << "the same group changes nothing";
    // An icon picture set by value goes after the group's.
    YxP<IYxImage> second = Get("Main", 0, &hr);
    // Index 0 is taken by the group's own image, so this one gets 1. Setting it again finds it
    // there, which is why the list ends with 2 images and not 3.
    EXPECT_EQ(lists.SetImage(second.Get()), 1u) << "by value: after the group's own";
    EXPECT_EQ(lists.SetImage(second.Get()), 1u) << "and once";
    EXPECT_EQ(ImageList_GetImageCount(lists.GetHandle(1)), 2);
    EXPECT_EQ(lists.SetGroup(nullptr), S_OK);
    EXPECT_EQ(lists.GetHandle(0), nullptr) << "owned lists destroyed";

    // A single image has no variant ids: a list named after its empty id
    // takes the strip's pictures.
    CGuiImageLists strips;
    strips.AddNamed("");
    YxP<IYxImage> strip = Get("Strip", 3, &hr);
    // The result is the picture's place in its strip, 3, and not the next free place as for the
    // icon above.
    EXPECT_EQ(strips.SetImage(strip.Get()), 3u) << "the strip's own list, shared";
    CGuiImageLists named;
    named.AddNamed("small");
    EXPECT_EQ(named.SetImage(strip.Get()), YX_QUI_NO_IMAGE) << "no variant \"small\" in a single image";
}

TEST_F(ImageGroups, WindowIconsFromTheGroup)
{
    HRESULT hr;
    YxP<IYxImage> main = Get("Main", 0, &hr);
    ASSERT_EQ(hr, S_OK);
    HWND w = CreateWindowExW(0, L"#32770", L"", WS_POPUP | WS_CAPTION, 0, 0, 100, 100, nullptr, nullptr, nullptr,
                             nullptr);
    ASSERT_TRUE(w);
    IYxQuellixWinImage* big = nullptr;
    IYxQuellixWinImage* small = nullptr;
    // With no ids given, the big icon falls back to "standart" and the small one to "small", so
    // the sizes are 32 and 16.
    ASSERT_EQ(YxQuellixSetWindowIcons(w, main.Get(), "", nullptr, &big, &small), S_OK);
    ASSERT_TRUE(big && small);
    EXPECT_EQ(big->GetSize().cx, 32) << "\"standart\" when the id is empty";
    EXPECT_EQ(small->GetSize().cx, 16);
    EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(w, WM_GETICON, ICON_BIG, 0)), big->GetIcon());
    EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(w, WM_GETICON, ICON_SMALL, 0)), small->GetIcon());
    // Released only after the comparisons, which still call GetIcon on both images.
    big->Release();
    small->Release();
    // Named ids replace both defaults, so even the small icon is 48 wide.
    ASSERT_EQ(YxQuellixSetWindowIcons(w, main.Get(), "large", "large", &big, &small), S_OK);
    EXPECT_EQ(big->GetSize().cx, 48);
    EXPECT_EQ(small->GetSize().cx, 48);
    big->Release();
    small->Release();
    // No picture is no error: the call returns S_FALSE, and the test has no references to release
    // after it.
    EXPECT_EQ(YxQuellixSetWindowIcons(w, nullptr, nullptr, nullptr, &big, &small), S_FALSE);
    DestroyWindow(w);
}

}  // namespace
