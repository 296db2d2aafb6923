/*
 * Implements the fake engine that the item tree calls back into, and the fake item class whose
 * behaviour is set by attributes in the test's XML. A test adds a layout, then loads a tree by
 * eid: the template is found in the stored documents, the tree is created and loaded, and the tree
 * asks the host for its item classes. Classes and host append to the shared calls and log lists,
 * which tests read afterwards. Lua code runs in one real script engine per host, so globals set by
 * RunLua are seen by attribute scripts and read back by Global.
 */
#include "ItemTestHost.h"

#include "YxGenI/Prm.h"
#include "YxGenI/Results.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace yxit {

// --- fake class ------------------------------------------------------------------

void FakeClass::Record(const char* op)
{
    // Without an item the entry starts with the colon alone, as it does for an item that has no
    // id.
    std::string id = m_item ? m_item->GetId() : "";
    m_host->calls.push_back(id + ":" + op);
}

HRESULT FakeClass::Init()
{
    Record("Init");
    // The call is recorded before the result is chosen, so a test with failinit='1' still sees
    // that Init was reached.
    return strcmp(m_item->GetDefText("failinit"), "1") == 0 ? E_ACCESSDENIED : S_OK;
}

HRESULT FakeClass::OnChildLoaded(CGuiItem* child, uint32_t index)
{
    Record(("OnChildLoaded " + std::string(child->GetId()) + " " + std::to_string(index)).c_str());
    return S_OK;
}

HRESULT FakeClass::OnChildrenLoaded()
{
    Record("OnChildrenLoaded");
    return S_OK;
}

void FakeClass::MeasureContent(SIZE* size, bool widthToHeight)
{
    // A natural size, or, for wrapped text (`wrap` = area), the other side
    // for the given one.
    int32_t area = std::atoi(m_item->GetDefText("wrap"));
    // Either side is the area divided by the other, rounded up so the text always fits: area 2000
    // at width 300 gives (2000 + 299) / 300 = 7. A side of zero gives the whole area, which avoids
    // dividing by zero. With widthToHeight true, cy is read and cx is written.
    if (area)
    {
        if (widthToHeight)
            size->cx = size->cy ? (area + size->cy - 1) / size->cy : area;
        else
            size->cy = size->cx ? (area + size->cx - 1) / size->cx : area;
        return;
    }
    size->cx = std::atoi(m_item->GetDefText("natural.x"));
    size->cy = std::atoi(m_item->GetDefText("natural.y"));
}

void FakeClass::GetLayoutInfo(const SIZE&, CGuiLayoutInfo* info) { info->extra = extra; }

HRESULT FakeClass::GetValue(YX_VAL* v)
{
    v->ResetToKind(YX_VALKIND_I32);
    v->data.i32 = value;
    return S_OK;
}

HRESULT FakeClass::SetValue(YX_VAL* v)
{
    // A refusal changes nothing and is not recorded, so a SetValue entry in calls means that the
    // value was taken.
    if (refuseValues)
        return S_FALSE;
    // Converts through a temporary of integer kind, so scripts may pass any kind that converts;
    // the caller's value is left alone.
    YX_VAL i(YX_VALKIND_I32);
    YxValAssign(&i, YX_VALKIND_I32, v, YX_OBJOP_SET, YX_DISP_LEVEL, nullptr);
    value = i.data.i32;
    Record("SetValue");
    return S_OK;
}

HRESULT FakeClass::GetText(YxStrW* out) { return out->AssignPart(text.c_str(), static_cast<UINT>(text.size())); }

void FakeClass::SetText(const wchar_t* t) { text = t; }

void FakeClass::Update(uint32_t flags)
{
    // Only placement passes are recorded, which keeps calls short; the base class still handles
    // every pass.
    if (flags & YX_QUI_PASS_PLACEMENT)
        Record("Place");
    CGuiItemClassBase::Update(flags);
}

bool FakeClass::StateIsValue() { return strcmp(m_item->GetDefText("stateisvalue"), "1") == 0; }

uint32_t FakeClass::GetStateKind() { return static_cast<uint32_t>(std::atoi(m_item->GetDefText("statekind"))); }

HRESULT FakeClass::GetState(YX_VAL* v)
{
    // Without a statekind attribute the kind is 0 and the item has no state: reading answers
    // S_FALSE, a success code, while writing answers the error E_NOTIMPL.
    if (!GetStateKind())
        return S_FALSE;
    return v->SetUInt32(state);
}

HRESULT FakeClass::SetState(YX_VAL* v)
{
    if (!GetStateKind())
        return E_NOTIMPL;
    state = v->GetUInt32(0);
    Record("SetState");
    return S_OK;
}

HRESULT FakeClass::Draw(HDC, const RECT& rc)
{
    Record(("Draw " + std::to_string(rc.left) + "," + std::to_string(rc.top) + "," + std::to_string(rc.right) + "," +
            std::to_string(rc.bottom))
               .c_str());
    return S_OK;
}

bool FakeClass::HandleDispatch(void*)
{
    // Recorded even when the answer is false, so a test can follow a message past the items that
    // decline it.
    Record("Dispatch");
    return strcmp(m_item->GetDefText("handles"), "1") == 0;
}

bool FakeClass::GetColumns(uint32_t* n)
{
    *n = columns;
    return columns != 0;
}

// Sums the children's widths and takes the largest height: 50 x 20 beside 75 x 23 gives 125 x 23.
// With no children the request gets 0 x 0.
void FakeClass::ArrangeChildren(CGuiLayoutRequest* request, const POINT& origin, bool)
{
    // Children side by side, each at its natural size.
    int32_t x = origin.x, h = 0;
    for (uint32_t i = 0; i < m_item->GetChildCount(); ++i)
    {
        CGuiItem* c = m_item->GetChild(i);
        // Children get a fresh request with zero sizes, and only the measure flag is passed on.
        CGuiLayoutRequest r = {request->origin, 0, 0, 0, 0, request->flags & YX_QUI_REQ_MEASURE};
        c->Measure(&r, false);
        // A measuring request must not move anything, so positions are written only when really
        // arranging.
        if (!(request->flags & YX_QUI_REQ_MEASURE))
            c->pos = {x, origin.y};
        x += r.cx;
        h = std::max(h, r.cy);
    }
    request->cx = x - origin.x;
    request->cy = h;
}

// --- host ------------------------------------------------------------------------

TestHost::TestHost()
{
    // The sink needs its host before the engine gets it, since any message written goes straight
    // to host->log. The log is set before Init so that messages from Init are caught as well.
    m_sink.host = this;
    EXPECT_EQ(S_OK, YxLuaScriptCreate(m_script.GetAddressOf()));
    m_script->SetLog(&m_sink);
    EXPECT_EQ(S_OK, m_script->Init(nullptr));
    // As the common script library defines them for every layout.
    RunLua("yes = true; no = false");
}

TestHost::~TestHost()
{
    // Closed by hand while the whole host still exists. The pointer is null if creation failed in
    // the constructor.
    if (m_script)
        m_script->Close();
}

bool TestHost::AddLayout(const char* xml)
{
    std::unique_ptr<pugi::xml_document> doc(new pugi::xml_document);
    if (!doc->load_string(xml))
        return false;
    // Templates are pugixml nodes, which only point into their document, so each parsed document
    // is kept for the host's lifetime. Holding it by pointer keeps its address fixed when the
    // vector grows.
    m_docs.push_back(std::move(doc));
    return true;
}

bool TestHost::FindItemTemplate(const char* eid, pugi::xml_node* out)
{
    // Looks only at the i elements directly below each root. With a repeated eid, the first one in
    // the oldest document wins.
    for (auto& d : m_docs)
        for (pugi::xml_node n = d->document_element().child("i"); n; n = n.next_sibling("i"))
            if (strcmp(n.attribute("eid").value(), eid) == 0)
            {
                *out = n;
                return true;
            }
    return false;
}

// The tree has no owner item, and the caller must release it. A tree that was created but failed
// to load is released here, so the result is either fully loaded or null, with the reason in
// hrOut.
CGuiTop* TestHost::LoadTop(const char* eid, HRESULT* hrOut)
{
    pugi::xml_node tpl;
    HRESULT hr = FindItemTemplate(eid, &tpl) ? S_OK : YX_E_NOT_FOUND;
    CGuiTop* top = nullptr;
    if (SUCCEEDED(hr))
        hr = CGuiTop::Create(this, nullptr, &top);
    if (SUCCEEDED(hr))
        hr = top->Load(tpl);
    if (hrOut)
        *hrOut = hr;
    if (FAILED(hr) && top)
    {
        top->Release();
        top = nullptr;
    }
    return top;
}

void TestHost::ScaleByDpi(int, int32_t* value)
{
    // Zero, negative values and 0x7FFF or more pass unchanged. Others are rounded to the nearest:
    // 75 at 120 dpi is 93.75 and becomes 94.
    if (*value > 0 && *value < 0x7FFF)
        *value = ::MulDiv(*value, dpi, 96);
}

HRESULT TestHost::CreateItemClass(CGuiItem* item, const char* className, CGuiItemClassBase** out)
{
    *out = nullptr;
    if (strcmp(className, "fake") != 0)
        return realFactory ? realFactory(item, className, out) : E_FAIL;
    FakeClass* c = new FakeClass(this);
    // Plain pointers in creation order, for tests to look at; the list does not keep the objects
    // alive.
    classes.push_back(c);
    *out = c;
    return S_OK;
}

bool TestHost::GetTextPosition(const char*, YxStrW* file, uint32_t* line, uint32_t* column)
{
    file->AssignPart(L"Test.xml", 8);
    *line = 1;
    *column = 1;
    return true;
}

bool TestHost::LookupLoc(CGuiItem*, const char* id, YxStrA* value, YxStrW* chunkName)
{
    // Recorded before the search, so tests can check which identifier was asked for even when
    // nothing is found.
    calls.push_back(std::string("loc ") + id);
    auto it = loc.find(id);
    if (it == loc.end())
    {
        LogLine(YX_LOG_ERROR, L"Can't find loc id");
        return false;
    }
    value->Assign(it->second.c_str());
    chunkName->AssignPart(L"Test.loc", 8);
    return true;
}

HRESULT TestHost::ProtectValue(CGuiItem*, uint32_t level, YX_VAL* plain, YxBsob* out)
{
    ++protects;
    YX_VAL i(YX_VALKIND_I32);
    YxValAssign(&i, YX_VALKIND_I32, plain, YX_OBJOP_SET, YX_DISP_LEVEL, nullptr);
    // Works on the integer's four bytes. At level 1 the key byte is 0x5B, so the value 5, stored
    // as 05 00 00 00, becomes 5E 5B 5B 5B.
    BYTE b[4];
    memcpy(b, &i.data.i32, 4);
    for (BYTE& x : b)
        x ^= static_cast<BYTE>(level + 0x5A);
    return out->SetData(b, 4);
}

HRESULT TestHost::UnprotectValue(CGuiItem*, uint32_t level, const BYTE* data, uint32_t count, YX_VAL* out)
{
    // ProtectValue writes exactly four bytes, so any other length cannot be its output and is
    // refused before the copy.
    if (count != 4)
        return E_INVALIDARG;
    BYTE b[4];
    memcpy(b, data, 4);
    // XOR with the same byte undoes itself, but only at the same level; another level gives a
    // different number and no error.
    for (BYTE& x : b)
        x ^= static_cast<BYTE>(level + 0x5A);
    int32_t v;
    memcpy(&v, b, 4);
    out->ResetToKind(YX_VALKIND_I32);
    out->data.i32 = v;
    return S_OK;
}

void TestHost::LogLine(uint32_t, const wchar_t* text) { log.push_back(text); }

bool TestHost::HasLog(const wchar_t* part) const
{
    for (const auto& l : log)
        if (l.find(part) != std::wstring::npos)
            return true;
    return false;
}

void TestHost::RunLua(const char* code)
{
    YxP<IYxLuaChunk> chunk;
    // A failed ASSERT returns from this function only; the calling test goes on with the failure
    // recorded.
    ASSERT_EQ(S_OK, m_script->Compile(chunk.GetAddressOf(), code, YX_SZ, L"test", 0));
    ASSERT_EQ(S_OK, chunk->Run(YX_OBJOP_GET, nullptr, nullptr));
}

std::string TestHost::Global(const char* name)
{
    // The name is pasted into a Lua expression, so any expression works. tostring turns numbers
    // and booleans into text, so only the two string kinds need handling below.
    std::string code = std::string("tostring(") + name + ")";
    YxP<IYxLuaChunk> chunk;
    if (FAILED(m_script->Compile(chunk.GetAddressOf(), code.c_str(), YX_SZ, L"test", YX_LUACOMPILE_EXPR)))
        return "?";
    YX_VAL v;
    if (FAILED(chunk->Run(YX_OBJOP_GET, &v, nullptr)))
        return "?";
    std::string s;
    if (v.GetKind() == YX_VALKIND_STRW || v.GetKind() == YX_VALKIND_STRW_REF)
    {
        YxStrPieceW w = v.GetStrPieceW();
        // Each wide character is cut to one byte, so only plain ASCII text comes back unchanged.
        for (uint32_t i = 0; i < w.GetLength(); ++i)
            s += static_cast<char>(w.m_p[i]);
    }
    else if (v.GetKind() == YX_VALKIND_STRA || v.GetKind() == YX_VALKIND_STRA_REF)
    {
        YxStrPieceA a = v.GetStrPieceA();
        s.assign(a.m_p ? a.m_p : "", a.GetLength());
    }
    else
        return "kind " + std::to_string(v.GetKind());
    // An unset global reads as empty text, while a failed compile or run gives a question mark, so
    // the two can be told apart.
    return s == "nil" ? "" : s;
}

YxP<IYxDisp> MakeBag(std::initializer_list<std::pair<const char*, int32_t>> members)
{
    YxP<IYxPrm> bag;
    EXPECT_EQ(S_OK, YxPrmCreate(bag.GetAddressOf()));
    for (const auto& m : members)
    {
        HRESULT hr = S_OK;
        YX_VAL* v = bag->InsertAt(YX_PRM_POS_END, m.first, &hr);
        v->ResetToKind(YX_VALKIND_I32);
        v->data.i32 = m.second;
    }
    // The result holds its own reference, so the bag lives on after the local pointer is released.
    YxP<IYxDisp> disp;
    bag->QueryInterface(__uuidof(IYxDisp), reinterpret_cast<void**>(disp.GetAddressOf()));
    return disp;
}

int32_t BagInt(IYxDisp* bag, const char* name)
{
    YxP<IYxPrm> prm;
    bag->QueryInterface(__uuidof(IYxPrm), reinterpret_cast<void**>(prm.GetAddressOf()));
    // The index from FindByName goes straight into GetAt, and a missing member shows up as a null
    // value, reported as -9999.
    YX_VAL* v = prm->GetAt(prm->FindByName(name), nullptr);
    if (!v)
        return -9999;
    YX_VAL i(YX_VALKIND_I32);
    YxValAssign(&i, YX_VALKIND_I32, v, YX_OBJOP_SET, YX_DISP_LEVEL, nullptr);
    return i.data.i32;
}

}  // namespace yxit
