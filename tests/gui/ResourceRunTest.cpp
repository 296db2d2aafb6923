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
