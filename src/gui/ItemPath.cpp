#include "ItemPath.h"

#include "ItemClass.h"

#include <string>

namespace {

std::string Segment(CGuiItem* item, uint32_t mode)
{
    std::string s = item->GetId();
    if (s.empty() && !item->GetParent())
        s = item->GetDefText("eid");
    if (s.empty() && mode == YX_QUI_PATH_NAMED)
    {
        CGuiItemClassBase* cls = item->GetClass();
        int32_t index = item->GetIndexInParent();
        s = cls ? cls->GetClassName() : "";
        s += '#';
        // A top item has no parent to count in: it stands first.
        s += std::to_string(index < 0 ? 0 : index);
    }
    return s;
}

HRESULT BuildPath(CGuiItem* item, CGuiItem* stop, const char* suffix, uint32_t mode, std::string* path)
{
    path->clear();
    std::string own = Segment(item, mode);
    if (own.empty())
        return S_OK;
    *path = own;
    bool passedTop = false;
    CGuiItem* current = item;
    // Top windows nest at most as deep as windows can be opened; the bound
    // keeps a faulty link from looping.
    for (int steps = 0; steps < 4096; ++steps)
    {
        CGuiItem* next = current->GetParent();
        if (!next)
        {
            // From a top item that the walk reached, on to the item that owns
            // it; the item itself only starts at its parent.
            if (current == item)
                break;
            CGuiTop* top = current->GetTopObject();
            next = top ? top->GetLink() : nullptr;
            passedTop = true;
        }
        if (!next || next == stop)
            break;
        std::string seg = Segment(next, mode);
        if (!seg.empty())
        {
            const char* sep = passedTop ? "^" : (!next->GetParent() ? "\\" : ".");
            *path = seg + sep + *path;
            passedTop = false;
        }
        current = next;
    }
    if (suffix && *suffix)
    {
        *path += '.';
        *path += suffix;
    }
    return S_OK;
}

}  // namespace

HRESULT YxQuellixGetItemPath(CGuiItem* item, CGuiItem* stop, const char* suffix, uint32_t mode, YxStrA* out)
{
    if (!item || !out)
        return E_INVALIDARG;
    std::string path;
    if (mode == YX_QUI_PATH_TRACK)
    {
        BuildPath(item, stop, suffix, YX_QUI_PATH_IDS, &path);
        if (path.empty())
            BuildPath(item, stop, suffix, YX_QUI_PATH_NAMED, &path);
    }
    else
        BuildPath(item, stop, suffix, mode, &path);
    return out->Assign(path.c_str());
}

HRESULT YxQuellixTrackItem(IYxQuellixEngineCb* host, uint32_t kind, CGuiItem* item, const char* suffix)
{
    if (!host || !item || !item->EvalBool("track", false))
        return S_FALSE;
    YxStrA path;
    HRESULT hr = YxQuellixGetItemPath(item, nullptr, suffix, YX_QUI_PATH_TRACK, &path);
    if (FAILED(hr))
        return hr;
    const char* p = path.GetBuffer() ? path.GetBuffer() : "";
    switch (kind)
    {
    case YX_QUI_TRACK_SCREEN:
        return host->TrackScreen(p);
    case YX_QUI_TRACK_PAGE:
        return host->TrackScreenPage(p);
    case YX_QUI_TRACK_CLICK:
        return host->TrackClick(p);
    }
    return E_INVALIDARG;
}
