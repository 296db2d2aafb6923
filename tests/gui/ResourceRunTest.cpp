// The road the program takes: layouts, scripts and localisation files from
// the module's own resources, the language of the resources chosen by the
// storage.
#include "GuiTestUtil.h"

#include "YxGenI/ResModule.h"

#include <gtest/gtest.h>

namespace {

TEST(QuellixResources, RunsTheRootLayoutFromTheModulesResourcesInTheirLanguage)
{
    TestEngine t;
    YxP<IYxPrm> app;
    YxPrmCreate(app.GetAddressOf());
    app->InsertAt(YX_PRM_POS_END, "res", nullptr);
    YxP<IYxDisp> d;
    d.Query(app);
    t.itf->SetAppObject(d);
    YxP<IYxPropStg> stg;
    ASSERT_EQ(S_OK, YxResModuleCreate(::GetModuleHandleW(nullptr), YX_RESMODULE_UI_LANGUAGE, stg.GetAddressOf()));
    YxP<IYxStgLanguage> lang;
    ASSERT_EQ(S_OK, lang.Query(stg));
    lang->SetLanguage(0x409);
    YxP<IYxLuaScript> script;
    ASSERT_EQ(S_OK, YxLuaScriptCreate(script.GetAddressOf()));
    ASSERT_EQ(S_OK, t.itf->Run(stg, L"#Data\\Root.xml", script)) << t.log.All();
    YxStrPieceA res = app->GetAt(0, nullptr)->GetStrPieceA();
    EXPECT_EQ("English", std::string(res.m_p ? res.m_p : "", res.m_p ? res.GetLength() : 0));
    EXPECT_EQ(2u, t.engine->GetLayoutFileCount());
    ASSERT_EQ(1u, t.engine->GetLocFileCount());

    YX_VAL list;
    ASSERT_EQ(S_OK, t.itf->GetLocIdList(&list));
    YxP<IYxArr> ids(list.GetArr(YX_VALKIND_U16), true);
    ASSERT_TRUE(ids);
    std::vector<uint32_t> got;
    for (uint32_t i = 0; i < ids->GetCount(); ++i)
    {
        YX_VAL e(YX_VALKIND_U16);
        ids->ElemValue(i, &e, YX_OBJOP_GET, YX_VALLEVEL_ALL, nullptr);
        got.push_back(e.data.u16);
    }
    EXPECT_EQ((std::vector<uint32_t>{0x409, 0x419}), got);

    ASSERT_EQ(S_OK, t.itf->SetLocId(1049));
    EXPECT_EQ(1049u, t.itf->GetLocId());
    CQuellixLocHit hit;
    ASSERT_TRUE(t.engine->LookupLoc("Hdr", nullptr, 0, &hit));
    EXPECT_STREQ("\"\xD0\xA0\xD1\x83\xD1\x81\xD1\x81\xD0\xBA\xD0\xB8\xD0\xB9\"", hit.value);
}

}  // namespace

#include "Win/ImagesWin.h"
#include "YxGenI/ModuleRes.h"

#include <random>

namespace {

// The test program's icon group "MAIN.ICO" (16, 32 and 48 pixels) as the
// module-resource storage reads it.
struct ModuleIconDir
{
    YxBsob dir;
    YxArrDataT<YxResData> images;
    HRESULT Load()
    {
        HMODULE self = ::GetModuleHandleW(nullptr);
        HRSRC res = ::FindResourceW(self, L"MAIN.ICO", MAKEINTRESOURCEW(14));
        HGLOBAL data = res ? ::LoadResource(self, res) : nullptr;
        if (!data)
            return E_FAIL;
        return YxResBuildIconFileDir(self, ::LockResource(data), ::SizeofResource(self, res), 3, dir, images);
    }
};

TEST(QuellixResources, ModuleIconGroupBecomesAnIconFileWhoseImagesAreTheModules)
{
    ModuleIconDir m;
    ASSERT_EQ(S_OK, m.Load());
    YxBsob file;
    ASSERT_EQ(S_OK, YxQuellixFlattenModuleIconDir(m.dir.GetData(), m.dir.GetSize(), file));
    static const int kSizes[] = {16, 32, 48};
    for (uint32_t i = 0; i < 3; ++i)
    {
        const BYTE* bits = nullptr;
        uint32_t bytes = 0;
        SIZE chosen = {};
        ASSERT_EQ(S_OK, YxQuellixReadIco(file.GetData(), file.GetSize(), kSizes[i], kSizes[i], &bits, &bytes, &chosen))
            << kSizes[i];
        const YxResData* image = m.images.GetAt(i);
        ASSERT_EQ(image->GetSize(), bytes);
        EXPECT_EQ(0, memcmp(bits, image->GetData(), bytes)) << kSizes[i];
    }
    // A file of the icon file format (offsets inside the block) is not such a
    // directory: it is left to the ordinary reading.
    YxBsob again;
    EXPECT_EQ(S_FALSE, YxQuellixFlattenModuleIconDir(file.GetData(), file.GetSize(), again));
    EXPECT_EQ(S_FALSE, YxQuellixFlattenModuleIconDir(nullptr, 0, again));
}

// Damaged directories (entries changed in place, so that their distances
// point anywhere) make a file only of module memory that can be read, or
// nothing: never a crash.
TEST(QuellixResources, DamagedModuleIconDirectoriesNeverCrash)
{
    std::mt19937 rng(4134);
    const DWORD start = ::GetTickCount();
    int made = 0, rounds = 0;
    while (::GetTickCount() - start < 2000)
    {
        ModuleIconDir m;
        ASSERT_EQ(S_OK, m.Load());
        BYTE* d = m.dir.GetData();
        const uint32_t size = m.dir.GetSize();
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e)
            d[6 + rng() % (size - 6)] = static_cast<BYTE>(rng());
        if (rng() % 4 == 0)
            d[4] = static_cast<BYTE>(rng() % 5);  // the count
        YxBsob file;
        HRESULT hr = YxQuellixFlattenModuleIconDir(d, size, file);
        EXPECT_TRUE(hr == S_OK || hr == S_FALSE || FAILED(hr)) << std::hex << hr;
        if (hr == S_OK)
        {
            ++made;
            const BYTE* bits = nullptr;
            uint32_t bytes = 0;
            SIZE chosen = {};
            (void)YxQuellixReadIco(file.GetData(), file.GetSize(), 16, 16, &bits, &bytes, &chosen);
        }
        ++rounds;
    }
    EXPECT_GT(rounds, 10);
    (void)made;
}

}  // namespace
