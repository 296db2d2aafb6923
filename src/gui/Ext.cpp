// Extension libraries as the layouts declare them: which library id supplies
// which item class names. The libraries themselves are loaded by the item
// factory when one of their classes is first needed.
#include "Quellix.h"

#include <pugixml.hpp>

// Goes down the document level by level: top-level extensions element, library, group, class.
// Below the first level the element names are not looked at, just the id attributes, so a group
// element may have any name. A failed add or assignment returns at once, and the entries made
// before it stay in m_extLibs.
HRESULT YxQuellixEngine::DeclareExtensions(CQuellixLayoutFile* file)
{
    const wchar_t* fileName = YxStrOrEmptyW(file->name.GetBuffer());
    for (pugi::xml_node ext = file->doc->first_child(); ext; ext = ext.next_sibling())
    {
        if (ext.type() != pugi::node_element || strcmp(ext.name(), "extensions") != 0)
            continue;
        for (pugi::xml_node lib = ext.first_child(); lib; lib = lib.next_sibling())
        {
            if (lib.type() != pugi::node_element)
                continue;
            const char* id = lib.attribute("id").value();
            if (!*id)
            {
                Log(YX_QUI_WARNING, L"Lib section without identificator in \"%s\", skipped", fileName);
                continue;
            }
            HRESULT hr = S_OK;
            CQuellixExtLibrary* entry = nullptr;
            // Libraries are merged by id: if two layouts both declare library "A", the second one
            // adds its classes to the entry the first one made, so one entry stands for one
            // module.
            for (uint32_t i = 0; i < m_extLibs.GetCount() && !entry; ++i)
                if (m_extLibs.GetAt(i)->id.Compare(id) == 0)
                    entry = m_extLibs.GetAt(i);
            if (!entry)
            {
                entry = m_extLibs.Add(&hr);
                if (!entry)
                    return hr;
                hr = entry->id.Assign(id);
                if (FAILED(hr))
                    return hr;
            }
            for (pugi::xml_node group = lib.first_child(); group; group = group.next_sibling())
            {
                if (group.type() != pugi::node_element)
                    continue;
                for (pugi::xml_node cls = group.first_child(); cls; cls = cls.next_sibling())
                {
                    if (cls.type() != pugi::node_element)
                        continue;
                    const char* clsId = cls.attribute("id").value();
                    if (!*clsId)
                    {
                        Log(YX_QUI_WARNING,
                            L"Class with empty identificator of \"%S\" extension library in \"%s\", skipped", id,
                            fileName);
                        continue;
                    }
                    // Class names are not checked for repeats. A second copy of a name changes
                    // nothing, because FindExtLibraryOfClass stops at its first match.
                    YxStrA* name = entry->classIds.Add(&hr);
                    if (!name)
                        return hr;
                    hr = name->Assign(clsId);
                    if (FAILED(hr))
                        return hr;
                }
            }
        }
    }
    return S_OK;
}

// Searches in the order of m_extLibs, so when two libraries list the same class, the one with the
// lower index supplies it. Null means that no layout declared the class, which CreateExtClass
// turns into a success code.
const CQuellixExtLibrary* YxQuellixEngine::FindExtLibraryOfClass(const char* className) const
{
    for (uint32_t i = 0; i < m_extLibs.GetCount(); ++i)
    {
        const CQuellixExtLibrary* lib = m_extLibs.GetAt(i);
        for (uint32_t k = 0; k < lib->classIds.GetCount(); ++k)
            if (lib->classIds.GetAt(k)->Compare(className) == 0)
                return lib;
    }
    return nullptr;
}
