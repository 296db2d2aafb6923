// Localisation files and the lookup of localised values: the `loc` sections of
// the layouts name INI files whose sections are named after top items (and
// "Common") and whose values are script expressions.
#include "Quellix.h"

#include "EngineHost.h"
#include "ItemScript.h"

#include "YxGenI/StmMem.h"

#include <pugixml.hpp>

#include <vector>

namespace {

const char kCommonSection[] = "Common";

bool IsBlankByte(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Lines the INI reader cannot use (inside a section, neither empty, nor a
// comment, nor a section head, and without "="): the reader drops their key;
// the author is told which line.
void WarnBrokenLines(YxQuellixEngine* engine, const wchar_t* path, const BYTE* text, uint32_t size)
{
    if (!engine->IsLogOpen() || (size >= 2 && text[0] == 0xFE && text[1] == 0xFF))
        return;
    bool inSection = false;
    bool continued = false;
    uint32_t line = 0;
    uint32_t i = 0;
    while (i < size)
    {
        ++line;
        uint32_t s = i;
        while (i < size && text[i] != '\n')
            ++i;
        uint32_t e = i;
        if (i < size)
            ++i;
        while (s < e && IsBlankByte(static_cast<char>(text[s])))
            ++s;
        while (e > s && IsBlankByte(static_cast<char>(text[e - 1])))
            --e;
        bool wasContinued = continued;
        continued = e > s && text[e - 1] == '\\';
        if (wasContinued || s == e || text[s] == ';')
            continue;
        if (text[s] == '[')
        {
            inSection = true;
            continue;
        }
        if (!inSection || memchr(text + s, '=', e - s))
            continue;
        engine->Log(YX_QUI_WARNING, L"Localization file \"%s\": line %u has no value, skipped", path, line);
    }
}

}  // namespace

HRESULT YxQuellixEngine::LoadLocSections(CQuellixLayoutFile* file)
{
    YxStrW base;
    const wchar_t* name = YxStrOrEmptyW(file->name.GetBuffer());
    const wchar_t* last = wcsrchr(name, L'\\');
    HRESULT hr = base.AssignPart(name, last ? static_cast<UINT>(last - name + 1) : 0);
    if (FAILED(hr))
        return hr;
    for (pugi::xml_node n = file->doc->first_child(); n; n = n.next_sibling())
    {
        if (n.type() != pugi::node_element || strcmp(n.name(), "loc") != 0)
            continue;
        YxArrDataT<YxStrA, YxArrStrInfoA> names;
        hr = YxQuellixSplitList(n.child_value(), names);
        if (FAILED(hr))
            return hr;
        for (uint32_t i = 0; i < names.GetCount(); ++i)
        {
            YxStrW path;
            path.AssignPartHr(hr, YxStrOrEmptyW(base.GetBuffer()), base.GetLength());
            if (SUCCEEDED(hr))
                hr = path.AssignA(names.GetAt(i)->GetBuffer(), YX_SZ, YX_STROP_ADD);
            if (FAILED(hr))
                return hr;
            bool loaded = false;
            for (uint32_t k = 0; k < m_locFiles.GetCount() && !loaded; ++k)
                loaded = m_locFiles.GetAt(k)->path.CompareStr(path) == 0;
            if (loaded)
            {
                Log(YX_QUI_WARNING, L"Localization file \"%s\" is already included", path.GetBuffer());
                continue;
            }
            YxBsob bytes;
            YxP<IYxStmMem> stm;
            YxP<IYxIni> ini;
            hr = ReadFile(path.GetBuffer(), bytes);
            // A file saved as UTF-16 is read as its UTF-8 text: the lookups are UTF-8.
            if (SUCCEEDED(hr) && bytes.GetSize() >= 2 && bytes.GetData()[0] == 0xFF && bytes.GetData()[1] == 0xFE)
            {
                YxStrA text;
                hr = text.AssignW(reinterpret_cast<const wchar_t*>(bytes.GetData() + 2), (bytes.GetSize() - 2) / 2);
                if (SUCCEEDED(hr))
                    hr = bytes.SetData(text.GetBuffer() ? text.GetBuffer() : "", text.GetLength());
            }
            if (SUCCEEDED(hr))
            {
                WarnBrokenLines(this, path.GetBuffer(), bytes.GetData(), bytes.GetSize());
                hr = YxStmMemCreate(bytes.GetData(), bytes.GetSize(), stm.GetAddressOf());
            }
            if (SUCCEEDED(hr))
                hr = YxIniCreate(YX_INI_DETECT_BOM, stm, ini.GetAddressOf());
            if (FAILED(hr))
            {
                Log(YX_QUI_ERROR, L"Localization file \"%s\" load error: 0x%08X", path.GetBuffer(),
                    static_cast<unsigned>(hr));
                return hr;
            }
            CQuellixLocFile* entry = m_locFiles.Add(&hr);
            if (!entry)
                return hr;
            entry->path = static_cast<YxStrW&&>(path);
            entry->ini = ini;
        }
    }
    return S_OK;
}

namespace {

// The first loaded file that has the key in the section (even with an empty
// value) gives the value.
const char* FindLocValue(const YxArrDataT<CQuellixLocFile>& files, const char* section, const char* key,
                         const CQuellixLocFile** from)
{
    for (uint32_t i = 0; i < files.GetCount(); ++i)
    {
        const CQuellixLocFile* f = files.GetAt(i);
        if (!f->ini)
            continue;
        int32_t sec = f->ini->FindA(section, YX_INI_NONE);
        int32_t at = sec == YX_INI_NONE ? YX_INI_NONE : f->ini->FindA(key, sec);
        if (at == YX_INI_NONE)
            continue;
        // A key with an empty value (or none) is this file's answer: empty.
        *from = f;
        return f->ini->GetValueByIndexA(sec, at, "");
    }
    return nullptr;
}

}  // namespace

bool YxQuellixEngine::LookupLoc(const char* id, const YxArrDataT<YxStrA, YxArrStrInfoA>* rounds, uint32_t roundCount,
                                CQuellixLocHit* hit)
{
    hit->value = nullptr;
    hit->file = nullptr;
    const char* text = YxStrOrEmptyA(id);
    const char* slash = strchr(text, '\\');
    auto tryOne = [&](const char* section, uint32_t sectionLength, const char* key) -> bool {
        YxStrA sec(section, sectionLength);
        const CQuellixLocFile* from = nullptr;
        const char* v = FindLocValue(m_locFiles, YxStrOrEmptyA(sec.GetBuffer()), key, &from);
        if (!v || !*v)
            return false;
        hit->value = v;
        hit->file = from;
        hit->section = static_cast<YxStrA&&>(sec);
        hit->key.Assign(key);
        return true;
    };
    if (slash)
    {
        hit->section.Assign(text, static_cast<UINT>(slash - text));
        hit->key.Assign(slash + 1);
        return tryOne(text, static_cast<uint32_t>(slash - text), slash + 1);
    }
    // The item's own eids, then its parents' up to its top item, then "Common".
    for (uint32_t r = 0; r < roundCount; ++r)
        for (uint32_t i = 0; i < rounds[r].GetCount(); ++i)
        {
            const YxStrA* s = rounds[r].GetAt(i);
            if (s->GetLength() && tryOne(s->GetBuffer(), s->GetLength(), text))
                return true;
        }
    hit->section.Assign(kCommonSection);
    hit->key.Assign(text);
    return tryOne(kCommonSection, sizeof(kCommonSection) - 1, text);
}

HRESULT YxQuellixEngine::GetLocString(YX_VAL* out, const char* id, IUnknown* item, IYxDisp* data)
{
    if (!out)
        return E_POINTER;
    // An item's text is looked up in its definitions' sections, then its
    // parents', then "Common" (the tree host's lookup writes the error line).
    CGuiItem* target = (item && m_gui) ? CGuiItemOfScript(item) : nullptr;
    YxStrA itemValue;
    YxStrW name;
    HRESULT hr = S_OK;
    const char* text = nullptr;
    if (target)
    {
        if (!m_gui->LookupLoc(target, id, &itemValue, &name))
            return YX_E_NOT_FOUND;
        text = YxStrOrEmptyA(itemValue.GetBuffer());
    }
    else
    {
        CQuellixLocHit hit;
        if (!LookupLoc(id, nullptr, 0, &hit))
        {
            Log(YX_QUI_ERROR, L"Can't find loc id \"%S\\%S\"", YxStrOrEmptyA(hit.section.GetBuffer()),
                YxStrOrEmptyA(hit.key.GetBuffer()));
            return YX_E_NOT_FOUND;
        }
        text = hit.value;
        name.FormatHr(hr, L"%s(%S\\%S)", YxStrOrEmptyW(hit.file->path.GetBuffer()),
                      YxStrOrEmptyA(hit.section.GetBuffer()), YxStrOrEmptyA(hit.key.GetBuffer()));
        if (FAILED(hr))
            return hr;
    }
    out->Reset();
    if (!m_script)
        return S_OK;
    YxP<IYxLuaChunk> chunk;
    hr = m_script->Compile(chunk.GetAddressOf(), text, YX_SZ, name.GetBuffer(),
                           YX_LUACOMPILE_OWN_ENV | YX_LUACOMPILE_EXPR);
    if (FAILED(hr))
        return hr;
    // Inside the expression `item` and `data` are names, and so are the
    // data's members (with an item: its and its ancestors' data objects too).
    CGuiScriptExecCtxImpl ctx(target, data);
    hr = chunk->Run(YX_OBJOP_GET, out, static_cast<IYxDisp*>(&ctx));
    if (hr == YX_E_QUI_SCRIPT_RUN)
    {
        out->Reset();
        return YX_S_QUI_SCRIPT_RUN;
    }
    if (FAILED(hr))
        out->Reset();
    return hr;
}

HRESULT STDMETHODCALLTYPE YxQuellixEngine::SetLocId(uint16_t language)
{
    if (!m_language)
        return YX_E_INVALID_STATE;
    HRESULT hr = m_language->SetLanguage(language);
    if (FAILED(hr))
        return hr;
    ::SetThreadLocale(MAKELCID(language, SORT_DEFAULT));
    // Image groups load again in the new language.
    m_images.Clear();
    m_locFiles.SetCount(0);
    for (uint32_t i = 0; i < m_layouts.GetCount(); ++i)
    {
        CQuellixLayoutFile* f = *m_layouts.GetAt(i);
        if (!f->doc)
            continue;
        hr = LoadLocSections(f);
        if (FAILED(hr))
            return hr;
    }
    // The top items compile their attributes again later, from the engine's
    // queue (loc: texts in the new language), then bring themselves up to date.
    if (!m_gui)
        return S_OK;
    CGuiEngineHost* gui = m_gui;
    return gui->Loop().PostCall([gui]() {
        std::vector<YxP<IYxQuellixTop>> tops = gui->Loop().GetTops();
        for (auto& t : tops)
            if (CGuiTop* top = dynamic_cast<CGuiTop*>(t.Get()))
            {
                top->GetTopItem()->CompileAttrs();
                top->GetTopItem()->MarkDirty(true);
                top->State() |= YX_QUI_TOP_DIRTY;
            }
        for (auto& t : tops)
            t->UpdatePass(false);
    });
}

uint32_t STDMETHODCALLTYPE YxQuellixEngine::GetLocId()
{
    return m_language ? (m_language->GetLanguage() & 0xFFFFu) : 0;
}

HRESULT STDMETHODCALLTYPE YxQuellixEngine::GetLocIdList(YX_VAL* out)
{
    if (!out)
        return E_POINTER;
    if (!m_language)
        return YX_E_INVALID_STATE;
    YxP<IYxArr> list;
    HRESULT hr = m_language->GetLanguages(list.GetAddressOf());
    if (FAILED(hr))
        return hr;
    out->Reset();
    return out->SetArr(list);
}
