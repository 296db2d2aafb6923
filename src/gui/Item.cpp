/*
 * Builds a tree of gui items from layout XML and runs it: attributes, values, paths, visibility,
 * hit tests and painting. Load drives the build: it collects an item's definitions, evaluates its
 * load condition, reads the layout attributes, creates the class object and then loads the
 * children the same way. Later calls read attributes through EvalAttr, which prefers a compiled
 * value to the definition text. An item owns its children and a reference to its class object,
 * which points back at the item, so both links must change together. The dirty state sits in the
 * top object that the items share.
 */
#include "Item.h"

#include "ItemScript.h"
#include "Layout.h"

#include "YxGenI/Results.h"
#include "YxGenI/ValCopy.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

void CGuiLog(CGuiTreeHost* host, uint32_t level, const wchar_t* format, ...)
{
    if (!host || !host->IsLogOpen())
        return;
    va_list args;
    va_start(args, format);
    YxStrW text;
    HRESULT hr = text.FormatV(format, args);
    va_end(args);
    if (SUCCEEDED(hr))
        host->LogLine(level, YxStrOrEmptyW(text.GetBuffer()));
}

namespace {

const int32_t kInf = 0x7FFF;

// pugixml's boolean rule: true when the text begins with 1, t, T, y or Y.
bool TextAsBool(const char* t) { return *t == '1' || *t == 't' || *t == 'T' || *t == 'y' || *t == 'Y'; }

}  // namespace

// --- the class defaults the tree relies on --------------------------------------------

HRESULT CGuiItemClassBase::QueryInterface(REFIID, void** out)
{
    if (out)
        *out = nullptr;
    return E_NOTIMPL;
}

// A reference added here is also added to the top object, so holding a class keeps the top alive.
// Release gives one back on each call but the one that reaches zero.
ULONG CGuiItemClassBase::AddRef()
{
    if (m_item && m_item->GetTopObject())
        m_item->GetTopObject()->AddRef();
    return static_cast<ULONG>(::InterlockedIncrement(&m_refs));
}

ULONG CGuiItemClassBase::Release()
{
    LONG n = ::InterlockedDecrement(&m_refs);
    if (n == 0)
    {
        DestroyWindow();
        delete this;
        return 0;
    }
    if (m_item && m_item->GetTopObject())
        m_item->GetTopObject()->Release();
    return static_cast<ULONG>(n);
}

// Starts at the item itself and goes up to the first class that has a top object; the host of that
// top is used. If none has one, the item's own host answers, and a class without an item gets
// null.
CGuiTreeHost* CGuiItemClassBase::GetEngine()
{
    for (CGuiItem* it = m_item; it; it = it->GetParent())
        if (it->GetClass() && it->GetClass()->GetTopObject())
            return it->GetClass()->GetTopObject()->GetHost();
    return m_item ? m_item->GetHost() : nullptr;
}

YxQuellixEngineWin* CGuiItemClassBase::GetEngineWin()
{
    CGuiTreeHost* host = GetEngine();
    return host ? host->GetEngineWin() : nullptr;
}

void* CGuiItemClassBase::QueryImpl(const char*) { return nullptr; }

void CGuiItemClassBase::GetLayoutInfo(const SIZE&, CGuiLayoutInfo*) {}

void CGuiItemClassBase::GetTargetRect(SIZE* size, POINT* pos)
{
    *size = m_item->size;
    *pos = m_item->pos;
    // Items without a window of their own place their children in the
    // nearest ancestor window: their offsets add up.
    for (CGuiItem* p = m_item->GetParent(); p && !(p->GetClass() && p->GetClass()->GetHwnd()); p = p->GetParent())
    {
        // The ancestor that has a window ends the loop and its position is not added. An item at
        // {5,5} inside a windowless parent at {10,20} gets {15,25}.
        pos->x += p->pos.x;
        pos->y += p->pos.y;
    }
    AdjustRect(size, pos);
}

void CGuiItemClassBase::Update(uint32_t flags)
{
    if (flags & YX_QUI_PASS_VISIBLE)
    {
        YX_VAL text(YX_VALKIND_STRW);
        bool found = false;
        m_item->EvalAttr("text", true, &text, nullptr, &found);
        if (found && text.GetKind() == YX_VALKIND_STRW)
        {
            YxStrW current;
            YxStrPieceW wanted = text.GetStrPieceW();
            const wchar_t* w = wanted.m_p ? wanted.m_p : L"";
            // The text is set when it differs and left alone otherwise; setting it each time would
            // invalidate the layout on each visible pass. Lengths are compared too, so that "ab"
            // does not match the start of "abc".
            if (SUCCEEDED(GetText(&current)) &&
                (current.GetLength() != wanted.GetLength() ||
                 wcsncmp(YxStrOrEmptyW(current.GetBuffer()), w, wanted.GetLength()) != 0))
            {
                YxStrW copy;
                copy.AssignPart(w, wanted.GetLength());
                SetText(YxStrOrEmptyW(copy.GetBuffer()));
                m_item->InvalidateLayout();
            }
        }
        if (IsEnabled() != m_item->IsEnabledPhys())
            Enable(m_item->IsEnabledPhys());
    }
    if (flags & YX_QUI_PASS_PLACEMENT)
    {
        CGuiItem* parent = m_item->GetParent();
        // A parent class that places its children itself must not be overruled here.
        if (parent && parent->GetClass() && parent->GetClass()->PositionsChildren())
            return;
        SIZE size;
        POINT pos;
        GetTargetRect(&size, &pos);
        ShowMove(m_item->IsShown(), size, pos);
    }
}

void* CGuiQueryClassImpl(CGuiItem* item, const char* name)
{
    return item && item->GetClass() ? item->GetClass()->QueryImpl(name) : nullptr;
}

// --- the item --------------------------------------------------------------------------

CGuiItem::CGuiItem(CGuiTop* top) : m_topObj(top) {}

IYxDisp* CGuiItem::GetScript()
{
    if (!m_script)
        m_script.reset(new (std::nothrow) CGuiItemScript(this));
    return m_script.get();
}

// Children go before the item's own class, so their class references are given up while the
// parent's class object is still attached.
CGuiItem::~CGuiItem()
{
    m_attrs.clear();
    m_children.clear();
    if (m_class)
    {
        CGuiItemClassBase* cls = m_class;
        // The link is cut on both sides before Release: code that runs during it finds no class on
        // the item, and a class object that others still hold no longer points at a dead item.
        m_class = nullptr;
        cls->SetItem(nullptr);
        cls->Release();
    }
    m_data = nullptr;
    m_cache.reset();
}

CGuiTreeHost* CGuiItem::GetHost() const { return m_topObj ? m_topObj->GetHost() : nullptr; }

CGuiItem* CGuiItem::GetTop()
{
    CGuiItem* it = this;
    while (it->m_parent)
        it = it->m_parent;
    return it;
}

// A linear search, with -1 for an item without a parent. ResolvePath relies on that to give null
// for prev and next of the top item.
int32_t CGuiItem::GetIndexInParent() const
{
    if (!m_parent)
        return -1;
    for (size_t i = 0; i < m_parent->m_children.size(); ++i)
        if (m_parent->m_children[i].get() == this)
            return static_cast<int32_t>(i);
    return -1;
}

// Takes over the caller's reference: none is added here, and the item gives it back on the next
// SetClass or in its destructor.
void CGuiItem::SetClass(CGuiItemClassBase* cls)
{
    if (m_class)
    {
        m_class->SetItem(nullptr);
        m_class->Release();
    }
    m_class = cls;
    if (cls)
        cls->AttachItem(this);
}

// Restores the back links after the child list changed. Without recursion the direct children
// alone are done; a changed top object needs the recursive form, as each item keeps its own
// pointer to it.
void CGuiItem::Relink(bool recursive)
{
    for (auto& child : m_children)
    {
        child->m_parent = this;
        child->m_topObj = m_topObj;
        if (child->m_class)
            child->m_class->AttachItem(child.get());
        if (recursive)
            child->Relink(true);
    }
}

// Shrinking drops children from the end, growing appends empty items that still need Load. A count
// above 65535 is refused before anything changes.
HRESULT CGuiItem::SetChildCount(uint32_t count, bool recursive)
{
    if (count > 0xFFFF)
        return YX_E_SIZE_LIMIT;
    while (m_children.size() > count)
        m_children.pop_back();
    while (m_children.size() < count)
    {
        CGuiItem* child = new (std::nothrow) CGuiItem(m_topObj);
        if (!child)
            return E_OUTOFMEMORY;
        m_children.emplace_back(child);
    }
    Relink(recursive);
    return S_OK;
}

// --- definitions ------------------------------------------------------------------------

pugi::xml_attribute CGuiItem::FindDefAttr(const char* name) const
{
    const char* lastDot = strrchr(name, '.');
    // Definitions are searched from the front, so an earlier one overrides a later one. An
    // attribute that is present but empty still ends the search: size.x="" on the element hides
    // the size.x of its base.
    for (const auto& node : m_defs)
    {
        pugi::xml_attribute a = node.attribute(name);
        if (a)
            return a;
        if (!lastDot)
            continue;
        // <at><size><min x='...'/></size></at>
        pugi::xml_node at = node.child("at");
        const char* part = name;
        // For size.min.x the loop goes to at/size and then at/size/min, stops because lastDot is
        // reached, and x is read as the attribute there. The dotted form in the same definition
        // was tried first.
        while (at && part < lastDot)
        {
            const char* dot = strchr(part, '.');
            std::string piece(part, dot - part);
            at = at.child(piece.c_str());
            part = dot + 1;
        }
        if (at)
        {
            a = at.attribute(lastDot + 1);
            if (a)
                return a;
        }
    }
    return pugi::xml_attribute();
}

const char* CGuiItem::GetDefText(const char* name) const { return FindDefAttr(name).value(); }

// --- loading ---------------------------------------------------------------------------

bool CGuiItem::ReadInt(const char* name, int32_t min, int32_t max, int32_t* value)
{
    const char* text = GetDefText(name);
    if (!*text)
        return false;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it, so a value left by an earlier call
    // would look like a failure.
    errno = 0;
    long v = std::strtol(text, &end, 10);
    while (end && (*end == ' ' || *end == '\t'))
        ++end;
    // "12 " passes, since blanks after the number are skipped, and "12px" is refused. On false
    // *value is untouched, so callers keep their defaults.
    if (end == text || *end || errno || v < min || v > max)
    {
        CGuiLog(GetHost(), YX_LOG_WARNING, L"Item \"%S\": attribute \"%S\" wants a number from %d to %d, not \"%S\"",
                GetId(), name, min, max, text);
        return false;
    }
    *value = static_cast<int32_t>(v);
    return true;
}

HRESULT CGuiItem::ReadLayoutAttrs()
{
    CGuiTreeHost* host = GetHost();
    static const char* const kSize[2] = {"size.x", "size.y"};
    static const char* const kMin[2] = {"size.min.x", "size.min.y"};
    static const char* const kMax[2] = {"size.max.x", "size.max.y"};
    static const char* const kStep[2] = {"size.step.x", "size.step.y"};
    static const char* const kResize[2] = {"resize.x", "resize.y"};
    static const char* const kScale[2] = {"scale.x", "scale.y"};
    int32_t mins[2] = {0, 0}, maxs[2] = {kInf, kInf}, steps[2] = {0, 0};
    uint8_t* scales[2] = {&scaleX, &scaleY};
    for (int axis = 0; axis < 2; ++axis)
    {
        const uint32_t given = axis ? YX_QUI_ITEM_HEIGHT_GIVEN : YX_QUI_ITEM_WIDTH_GIVEN;
        int32_t v = 0;
        // A plain size sets both limits, and size.min and size.max, read after it, may then move
        // one of them. The size and the maximum count as given, a minimum alone does not.
        if (ReadInt(kSize[axis], 0, kInf, &v))
        {
            mins[axis] = maxs[axis] = v;
            m_flags |= given;
        }
        if (ReadInt(kMin[axis], 0, kInf, &v))
            mins[axis] = v;
        const char* maxText = GetDefText(kMax[axis]);
        // A maximum that begins with the letter i means no limit, though the axis still counts as
        // given.
        if (*maxText == 'i')
        {
            maxs[axis] = kInf;
            m_flags |= given;
        }
        else if (ReadInt(kMax[axis], 0, kInf, &v))
        {
            maxs[axis] = v;
            m_flags |= given;
        }
        if (ReadInt(kStep[axis], 0, kInf, &v))
            steps[axis] = v;
        if (host)
        {
            host->ScaleByDpi(axis, &mins[axis]);
            host->ScaleByDpi(axis, &maxs[axis]);
            host->ScaleByDpi(axis, &steps[axis]);
        }
        // The minimum wins over a smaller maximum. With size.x 30, size.min.x 50 and no scaling,
        // the limits start as 30 and 30, become 50 and 30, and end as 50 and 50.
        if (maxs[axis] < mins[axis])
            maxs[axis] = mins[axis];

        if (TextAsBool(GetDefText(kResize[axis])))
            m_flags |= axis ? YX_QUI_ITEM_RESIZE_Y : YX_QUI_ITEM_RESIZE_X;

        const char* scaleText = GetDefText(kScale[axis]);
        if (*scaleText)
        {
            char* end = nullptr;
            double d = std::strtod(scaleText, &end);
            // Written as !(d >= 0) so that a NaN, which strtod accepts, is refused too. A weight
            // of 0.5 is stored as 127, because 127.5 is cut to a whole number.
            if (end == scaleText || *end || !(d >= 0) || d > 1.0)
                CGuiLog(host, YX_LOG_WARNING, L"Item \"%S\": attribute \"%S\" wants a weight from 0 to 1, not \"%S\"",
                        GetId(), kScale[axis], scaleText);
            else
                *scales[axis] = static_cast<uint8_t>(d * 255);
        }
    }

    minimum = {mins[0], mins[1]};
    maximum = {maxs[0], maxs[1]};
    step = {steps[0], steps[1]};

    static const char* const kShift[4] = {"shift.left", "shift.right", "shift.top", "shift.bottom"};
    static const char* const kMargin[4] = {"margin.left", "margin.right", "margin.top", "margin.bottom"};
    LONG* shifts[4] = {&shift.left, &shift.right, &shift.top, &shift.bottom};
    LONG* margins[4] = {&margin.left, &margin.right, &margin.top, &margin.bottom};
    for (int i = 0; i < 4; ++i)
    {
        int32_t sh = 0, ma = 0;
        ReadInt(kShift[i], -kInf, kInf, &sh);
        ReadInt(kMargin[i], 0, kInf, &ma);
        if (host)
        {
            host->ScaleByDpi(i >= 2, &sh);
            host->ScaleByDpi(i >= 2, &ma);
        }
        *shifts[i] = sh;
        *margins[i] = ma;
    }

    auto alignOf = [](char c, bool vertical) -> uint32_t {
        // The first letter decides: c or m centres, e means the end on either axis, r is the end
        // on x alone and b on y alone. So align.x with b, like other text or none, falls to the
        // start.
        if (c == 'c' || c == 'm')
            return YX_QUI_ALIGN_CENTER;
        if (c == 'e' || (vertical ? c == 'b' : c == 'r'))
            return YX_QUI_ALIGN_END;
        return YX_QUI_ALIGN_START;
    };
    m_flags |= alignOf(*GetDefText("align.x"), false) << YX_QUI_ITEM_ALIGN_X_SHIFT;
    m_flags |= alignOf(*GetDefText("align.y"), true) << YX_QUI_ITEM_ALIGN_Y_SHIFT;

    const char* layout = GetDefText("layout");
    uint32_t mode = YX_QUI_LAYOUT_STACKED;
    switch (*layout)
    {
    case 'g': mode = YX_QUI_LAYOUT_GRID; break;
    case 'n': mode = YX_QUI_LAYOUT_NONE; break;
    case 'o': mode = YX_QUI_LAYOUT_STACKED; break;
    case 0: break;
    default:
        CGuiLog(host, YX_LOG_WARNING, L"Item \"%S\": unknown layout \"%S\"; stacked is used", GetId(), layout);
        break;
    }
    // The two mode bits are cleared first, because combining a new mode with an old one by OR
    // alone could give a third.
    m_flags = (m_flags & ~(3u << YX_QUI_ITEM_LAYOUT_SHIFT)) | (mode << YX_QUI_ITEM_LAYOUT_SHIFT);

    const char* secure = GetDefText("secure");
    // Any text here makes the item secure; its first letter picks the level that GetValue and
    // SetValue pass to the host. From then on the item's value leaves and enters as protected
    // bytes.
    if (*secure)
    {
        m_secure.reset(new (std::nothrow) CGuiSecureHolder);
        if (!m_secure)
            return E_OUTOFMEMORY;
        switch (*secure)
        {
        case 'd': m_secure->level = 12; break;
        case 'm': m_secure->level = 0; break;
        case 's': m_secure->level = 11; break;
        default: m_secure->level = 10; break;  // "u", "y" and the rest: the current user
        }
    }
    return S_OK;
}

HRESULT CGuiItem::CreateClass()
{
    const char* name = GetDefText("class");
    if (!*name)
        return S_OK;
    CGuiTreeHost* host = GetHost();
    CGuiItemClassBase* cls = nullptr;
    HRESULT hr = E_NOTIMPL;
    // The nearest ancestor with a class is asked first, then the ones above it, until one answers
    // with something other than E_NOTIMPL. Such an answer is final, even a failure, and the host
    // is not asked.
    for (CGuiItem* a = m_parent; a && hr == E_NOTIMPL; a = a->m_parent)
        if (a->m_class)
            hr = a->m_class->CreateChildClass(this, &cls);
    if (hr == E_NOTIMPL)
        hr = host ? host->CreateItemClass(this, name, &cls) : E_NOTIMPL;
    if (FAILED(hr) || !cls)
    {
        if (cls)
            cls->Release();
        CGuiLog(host, YX_LOG_ERROR, L"Item class \"%S\" not found", name);
        return FAILED(hr) && hr != E_NOTIMPL ? hr : E_FAIL;
    }
    // Stored before Init, so when Init fails the item still owns the class and its destructor
    // releases it.
    m_class = cls;
    cls->AttachItem(this);
    cls->SetClassName(name);
    hr = cls->Init();
    if (FAILED(hr))
    {
        CGuiLog(host, YX_LOG_ERROR, L"Item class \"%S\" init error: 0x%08X", name, static_cast<unsigned>(hr));
        return hr;
    }
    return S_OK;
}

// Returns S_FALSE for an item whose load condition is false, and LoadChildren then removes it. The
// order of the steps matters: the definitions feed the later reads, and the class must exist
// before the children load, since their CreateClass asks the classes of their ancestors. The
// parent's OnChildLoaded runs before this item's own children are made.
HRESULT CGuiItem::Load(const pugi::xml_node& element)
{
    CGuiTreeHost* host = GetHost();
    // 1. Definitions: the own element, its bases, then the ancestors' ib.
    m_defs.clear();
    m_defs.push_back(element);
    for (;;)
    {
        const char* base = m_defs.back().attribute("base").value();
        if (!*base)
            break;
        pugi::xml_node tpl;
        if (!host || !host->FindItemTemplate(base, &tpl))
        {
            CGuiLog(host, YX_LOG_ERROR, L"Can't find base class \"%S\"!", base);
            // A missing base is logged but not fatal: the item goes on with the definitions found
            // so far.
            break;
        }
        // A chain that comes back to a template it passed would never end.
        if (std::find(m_defs.begin(), m_defs.end(), tpl) != m_defs.end())
        {
            CGuiLog(host, YX_LOG_ERROR, L"The base chain of item \"%S\" loops at \"%S\"", GetId(), base);
            return YX_E_QUI_BASE_CYCLE;
        }
        m_defs.push_back(tpl);
    }
    const char* eid = element.attribute("eid").value();
    if (*eid)
        for (CGuiItem* a = m_parent; a; a = a->m_parent)
            for (auto d = a->m_defs.rbegin(); d != a->m_defs.rend(); ++d)
                for (pugi::xml_node ib = d->child("ib"); ib; ib = ib.next_sibling("ib"))
                    if (strcmp(ib.attribute("eid").value(), eid) == 0)
                    {
                        // Each match is put in front, so it overrides the element itself. The walk
                        // goes from the parent outward and, in each ancestor, from the last
                        // definition to the first. The latest insert is searched first, so a match
                        // in the outermost ancestor wins.
                        m_defs.insert(m_defs.begin(), ib);
                        break;
                    }

    // 2. load
    CompileAttr("load", YX_QUI_ATTR_EXPRESSION, false);
    YX_VAL load(YX_VALKIND_BOOL);
    bool found = false;
    EvalAttr("load", true, &load, nullptr, &found);
    // Decided before a class is created, so an item left out makes no control. With a missing
    // condition or a failed evaluation the item is loaded.
    if (found && load.GetKind() == YX_VALKIND_BOOL && !load.GetBool(true))
        return S_FALSE;

    // 3-13
    HRESULT hr = ReadLayoutAttrs();
    if (FAILED(hr))
        return hr;
    // 14
    hr = CreateClass();
    if (FAILED(hr))
        return hr;
    // 15
    if (m_parent && m_parent->m_class)
    {
        int32_t index = GetIndexInParent();
        hr = m_parent->m_class->OnChildLoaded(this, static_cast<uint32_t>(index));
        if (FAILED(hr))
        {
            CGuiLog(host, YX_LOG_ERROR, L"CGuiItemClassBase \"%S\" child by index %u init error: 0x%08X",
                    m_parent->m_class->GetClassName(), static_cast<unsigned>(index), static_cast<unsigned>(hr));
            return hr;
        }
    }
    // 16-17
    hr = LoadChildren();
    if (FAILED(hr))
        return hr;
    // 18
    return m_class ? m_class->OnChildrenLoaded() : S_OK;
}

HRESULT CGuiItem::LoadChildren()
{
    uint32_t count = 0;
    for (const auto& d : m_defs)
        for (pugi::xml_node i = d.child("i"); i; i = i.next_sibling("i"))
            ++count;
    if (!count && GetLayoutMode() == YX_QUI_LAYOUT_GRID)
        count = 1;  // a grid always has a cell
    HRESULT hr = SetChildCount(count, true);
    if (FAILED(hr))
        return hr;
    uint32_t index = 0;
    // Backwards, so that children from the base at the end of the list come first and the item's
    // own after them; attributes are searched the other way round.
    for (auto d = m_defs.rbegin(); d != m_defs.rend(); ++d)
        for (pugi::xml_node i = d->child("i"); i; i = i.next_sibling("i"))
        {
            if (index >= m_children.size())
                return E_UNEXPECTED;
            hr = m_children[index]->Load(i);
            if (FAILED(hr))
                return hr;
            // The child left out is erased and index is not advanced, because the next child has
            // moved into its place. With three elements and a false condition on the second, the
            // first and third remain as children 0 and 1.
            if (hr == S_FALSE)
            {
                m_children.erase(m_children.begin() + index);
                Relink(true);
                continue;
            }
            ++index;
        }
    return S_OK;
}

// --- evaluation ---------------------------------------------------------------------

HRESULT CGuiItem::EvalAttr(const char* name, bool get, YX_VAL* value, IYxDisp* data, bool* found)
{
    if (found)
        *found = false;
    HRESULT run = S_OK;
    // A compiled attribute is answered by RunAttr, and the definition text is not consulted even
    // when the run fails.
    if (RunAttr(name, get, value, data, false, &run))
    {
        // A failed run answers nothing: the caller keeps what it had.
        if (found)
            *found = SUCCEEDED(run);
        return run;
    }
    // Otherwise the definition text is read as the kind the caller preset in value, so that kind
    // must be set before the call.
    if (get && value)
    {
        const char* text = GetDefText(name);
        if (*text)
        {
            uint32_t kind = value->GetKind();
            HRESULT hr = S_OK;
            switch (kind)
            {
            case YX_VALKIND_BOOL: hr = value->SetBool(TextAsBool(text)); break;
            case YX_VALKIND_I16:
            case YX_VALKIND_I32:
            case YX_VALKIND_I64:
            case YX_VALKIND_U16:
            case YX_VALKIND_U32:
            case YX_VALKIND_U64:
            case YX_VALKIND_FLOAT:
            case YX_VALKIND_DOUBLE:
            {
                // A text that is no whole number (or no number for the
                // floating kinds) keeps the caller's default, with a warning.
                bool floating = kind == YX_VALKIND_FLOAT || kind == YX_VALKIND_DOUBLE;
                char* end = nullptr;
                errno = 0;
                YX_VAL src(floating ? YX_VALKIND_DOUBLE : YX_VALKIND_I64);
                if (floating)
                    src.data.d = std::strtod(text, &end);
                else if (*text == '-')
                    src.data.i64 = std::strtoll(text, &end, 10);
                else
                {
                    // The unsigned read covers values up to 18446744073709551615, which strtoll
                    // would refuse as too large; a text that starts with a minus sign takes the
                    // signed read above.
                    src.kind = YX_VALKIND_U64;
                    src.data.u64 = std::strtoull(text, &end, 10);
                }
                HRESULT conv = (end == text || *end || errno)
                                   ? E_INVALIDARG
                                   : YxValAssign(value, kind, &src, YX_OBJOP_SET, YX_DISP_LEVEL, nullptr);
                if (FAILED(conv))
                {
                    CGuiLog(GetHost(), YX_LOG_WARNING, L"Item \"%S\": attribute \"%S\" is not a number: \"%S\"",
                            GetId(), name, text);
                    value->ResetToKind(kind);
                }
                break;
            }
            case YX_VALKIND_STRA_REF:
                // A borrowed piece of the layout's own text.
                value->ResetToKind(YX_VALKIND_STRA_REF);
                value->data.piece.ptr = text;
                value->data.piece.len = static_cast<uint32_t>(strlen(text));
                break;
            default:
            {
                // Any other kind gets the text as a wide string, so value may come back with
                // another kind than it had. Callers such as Update test the kind.
                YxStrW w;
                hr = w.AssignA(text, YX_SZ);
                if (SUCCEEDED(hr))
                {
                    value->ResetToKind(YX_VALKIND_STRW);
                    hr = value->SetStrW(w);
                }
                break;
            }
            }
            if (found)
                *found = true;
            return hr;
        }
    }
    // Callers that pass found keep their preset value when there is no attribute; for the others
    // an emptied value is the sign.
    if (!found && value)
        value->Reset();
    return S_OK;
}

// def covers a missing attribute, a failed run and a result that cannot be turned into a boolean.
bool CGuiItem::EvalBool(const char* name, bool def, IYxDisp* data)
{
    YX_VAL v(YX_VALKIND_BOOL);
    bool found = false;
    EvalAttr(name, true, &v, data, &found);
    if (!found)
        return def;
    if (v.GetKind() != YX_VALKIND_BOOL)
    {
        YX_VAL b(YX_VALKIND_BOOL);
        if (FAILED(YxValAssign(&b, YX_VALKIND_BOOL, &v, YX_OBJOP_SET, YX_DISP_LEVEL, nullptr)) ||
            b.GetKind() != YX_VALKIND_BOOL)
        {
            CGuiLog(GetHost(), YX_LOG_WARNING, L"Item \"%S\": attribute \"%S\" gave no boolean", GetId(), name);
            return def;
        }
        return b.GetBool(def);
    }
    return v.GetBool(def);
}

// --- paths ---------------------------------------------------------------------------

namespace {

// Checks the direct children before going deeper into any of them, so a near match wins over one
// further down. The children's subtrees are then searched in turn by the same rule.
CGuiItem* FindById(CGuiItem* item, const char* id, size_t len)
{
    for (uint32_t i = 0; i < item->GetChildCount(); ++i)
    {
        const char* cid = item->GetChild(i)->GetId();
        if (strlen(cid) == len && strncmp(cid, id, len) == 0)
            return item->GetChild(i);
    }
    for (uint32_t i = 0; i < item->GetChildCount(); ++i)
        if (CGuiItem* found = FindById(item->GetChild(i), id, len))
            return found;
    return nullptr;
}

}  // namespace

// Takes the path one component at a time from the item found so far; a component that leads
// nowhere gives null, and a null or empty path gives this item. Keywords are tried first, then
// indexes, then ids, so an id such as next is hidden by the keyword. An id is searched in the
// whole subtree.
CGuiItem* CGuiItem::ResolvePath(const char* path)
{
    CGuiItem* at = this;
    const char* p = path ? path : "";
    while (*p && at)
    {
        const char* start = p;
        size_t len = 0;
        // Quotes let a component hold dots: 'a.b'.c is read as a.b and then c, where a.b.c would
        // be three components.
        if (*p == '\'')
        {
            const char* close = strchr(p + 1, '\'');
            if (!close)
                return nullptr;
            start = p + 1;
            len = close - start;
            p = close + 1;
        }
        else
        {
            const char* dot = strchr(p, '.');
            len = dot ? static_cast<size_t>(dot - p) : strlen(p);
            p += len;
        }
        if (*p == '.')
            ++p;
        else if (*p)
            return nullptr;  // text after a quoted component
        std::string c(start, len);
        if (c == "parent")
            at = at->m_parent;
        else if (c == "link")
            at = at->m_topObj ? at->m_topObj->GetLink() : nullptr;
        else if (c == "prev")
        {
            int32_t i = at->GetIndexInParent();
            at = i > 0 ? at->m_parent->GetChild(i - 1) : nullptr;
        }
        else if (c == "next")
        {
            int32_t i = at->GetIndexInParent();
            at = i >= 0 ? at->m_parent->GetChild(i + 1) : nullptr;
        }
        else if (c == "top")
            at = at->GetTop();
        else if (!c.empty() && c.find_first_not_of("0123456789") == std::string::npos && !(*start == '\''))
        {
            unsigned long i = std::strtoul(c.c_str(), nullptr, 10);
            at = i < at->GetChildCount() ? at->GetChild(static_cast<uint32_t>(i)) : nullptr;
        }
        else
            at = FindById(at, c.c_str(), c.size());
    }
    return at;
}

HRESULT CGuiItem::GetIdPath(YxStrA* out, bool nameUnnamed) const
{
    std::vector<const CGuiItem*> chain;
    // The top item is left out, having no parent. Items without an id are skipped in the first
    // form: main, an unnamed item and ok give "main.ok".
    for (const CGuiItem* it = this; it && it->m_parent; it = it->m_parent)
        chain.push_back(it);
    std::string path;
    bool any = false;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    {
        const char* id = (*it)->GetId();
        if (*id)
        {
            if (!path.empty())
                path += '.';
            path += id;
            any = true;
        }
    }
    // When no item on the path has an id, the path is built from class names and indexes, for
    // example Panel#0.Button#2. Callers that pass false get an empty path instead.
    if (!any && nameUnnamed && !chain.empty())
    {
        path.clear();
        for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        {
            if (!path.empty())
                path += '.';
            const char* id = (*it)->GetId();
            if (*id)
                path += id;
            else
            {
                path += (*it)->m_class ? (*it)->m_class->GetClassName() : "";
                path += '#';
                path += std::to_string((*it)->GetIndexInParent());
            }
        }
    }
    return out->Assign(path.c_str());
}

// The nearest item upward that has data supplies it, so an item's own data hides that of its
// ancestors.
IYxDisp* CGuiItem::FindData() const
{
    for (const CGuiItem* it = this; it; it = it->m_parent)
        if (it->m_data)
            return it->m_data.Get();
    return nullptr;
}

// --- visibility ------------------------------------------------------------------------

void CGuiItem::PropagateShown(bool shown)
{
    // Goes down into those children that are visible themselves. A hidden child and its subtree
    // are passed over; SetVisible works out their state from the parent when the child is turned
    // on again.
    m_phys = shown ? (m_phys | YX_QUI_PHYS_SHOWN) : (m_phys & ~YX_QUI_PHYS_SHOWN);
    for (auto& child : m_children)
        if (child->IsVisible())
            child->PropagateShown(shown);
}

void CGuiItem::PropagateEnabled(bool enabled)
{
    m_phys = enabled ? (m_phys | YX_QUI_PHYS_ENABLED) : (m_phys & ~YX_QUI_PHYS_ENABLED);
    for (auto& child : m_children)
        if (child->IsEnabled())
            child->PropagateEnabled(enabled);
}

void CGuiItem::SetVisible(bool visible)
{
    if (IsVisible() == visible)
        return;
    if (visible)
        m_flags |= YX_QUI_ITEM_VISIBLE;
    // The visible flag is set while OnShowChildren runs, in both directions: it is raised before
    // and lowered after. A class that returns true takes over the shown state, and PropagateShown
    // is not called.
    if (!(m_class && m_class->OnShowChildren(visible)))
    {
        // Shown only when every ancestor is.
        bool shown = visible && (!m_parent || m_parent->IsShown());
        PropagateShown(shown);
    }
    if (!visible)
        m_flags &= ~YX_QUI_ITEM_VISIBLE;
    InvalidateLayout();
    MarkDirty(true);
}

void CGuiItem::SetEnable(bool enable)
{
    if (IsEnabled() == enable)
        return;
    if (enable)
        m_flags |= YX_QUI_ITEM_ENABLED;
    // An item enabled under a disabled parent gets its flag but stays physically disabled; it
    // follows when PropagateEnabled reaches it from the parent.
    bool on = enable && (!m_parent || m_parent->IsEnabledPhys());
    PropagateEnabled(on);
    if (!enable)
        m_flags &= ~YX_QUI_ITEM_ENABLED;
    MarkDirty(true);
}

// --- value -----------------------------------------------------------------------------

uint32_t CGuiItem::GetValueKind()
{
    if (!m_class)
        return YX_VALKIND_EMPTY;
    return m_secure ? YX_VALKIND_BYTES : m_class->GetValueKind();
}

HRESULT CGuiItem::GetValue(YX_VAL* value)
{
    if (!value)
        return E_INVALIDARG;
    if (!m_class)
        return S_FALSE;
    if (!m_secure)
        return m_class->GetValue(value);
    // Only the protected form leaves a secure item; it is made again only
    // when the control's value changed.
    YX_VAL current(m_class->GetValueKind());
    HRESULT hr = m_class->GetValue(&current);
    if (hr != S_OK)
        return hr;
    if (!m_secure->protectedBytes.GetData() || YxValCompare(&current, &m_secure->plain, 0, nullptr) != 0)
    {
        CGuiTreeHost* host = GetHost();
        YxBsob bytes;
        hr = host ? host->ProtectValue(this, m_secure->level, &current, &bytes) : E_NOTIMPL;
        if (FAILED(hr))
            return hr;
        // The cache is replaced once protection has succeeded; a failure leaves the old plain
        // value and bytes together.
        m_secure->plain.Reset();
        YxValAssign(&m_secure->plain, current.GetKind(), &current, YX_OBJOP_SET, YX_DISP_LEVEL, nullptr);
        m_secure->protectedBytes = std::move(bytes);
        m_secure->flags = current.GetFlags() & YX_VAL_F_SECURE;
    }
    YxBinPiece piece;
    piece.text = m_secure->protectedBytes.GetData();
    piece.len = m_secure->protectedBytes.GetSize();
    value->ResetToKind(YX_VALKIND_BYTES);
    hr = value->SetBinPiece(piece);
    if (SUCCEEDED(hr))
        value->UpdateOwnership(m_secure->flags, m_secure->flags);
    return hr;
}

HRESULT CGuiItem::SetValue(YX_VAL* value)
{
    if (!value)
        return E_INVALIDARG;
    if (!m_class)
        return S_FALSE;
    if (!m_secure)
        return m_class->SetValue(value);
    // A secure item takes only protected bytes.
    if (value->GetKind() != YX_VALKIND_BYTES && value->GetKind() != YX_VALKIND_BYTES_REF)
        return CO_E_NOT_SUPPORTED;
    YxBinPiece piece = {nullptr, 0};
    YxValGetBinPiece(&piece, value->GetKind(), value);
    const BYTE* data = static_cast<const BYTE*>(piece.text);
    uint32_t count = YxStrPieceLenOf(piece.len);
    CGuiTreeHost* host = GetHost();
    YX_VAL plain(m_class->GetValueKind());
    HRESULT hr = host ? host->UnprotectValue(this, m_secure->level, data, count, &plain) : E_NOTIMPL;
    if (FAILED(hr))
        return hr;
    // The control takes the plain value first. The cached pair changes after that worked, so it
    // does not describe a value the control refused.
    hr = m_class->SetValue(&plain);
    if (FAILED(hr))
        return hr;
    m_secure->plain.Reset();
    YxValAssign(&m_secure->plain, plain.GetKind(), &plain, YX_OBJOP_SET, YX_DISP_LEVEL, nullptr);
    // The given bytes are kept as they are, so GetValue hands back the same ones while the
    // control's value is unchanged.
    m_secure->protectedBytes.SetData(data, count);
    m_secure->flags = value->GetFlags() & YX_VAL_F_SECURE;
    return hr;
}

// The dirty state belongs to the top object, not to the item, so one item marks the whole tree.
// The item path is built while cycle tracing is on and not otherwise.
void CGuiItem::MarkDirty(bool dirty)
{
    if (!m_topObj)
        return;
    uint32_t& state = m_topObj->State();
    state = dirty ? (state | YX_QUI_TOP_DIRTY) : (state & ~YX_QUI_TOP_DIRTY);
    if (dirty && (state & YX_QUI_TOP_CYCLE_TRACE))
    {
        YxStrA path;
        GetIdPath(&path, true);
        CGuiLog(GetHost(), YX_LOG_INFO, L"DCPI: \"%S\"", YxStrOrEmptyA(path.GetBuffer()));
    }
}

// --- walks over the subtree -----------------------------------------------------------

namespace {

// The innermost shown item under the point; later children lie on top.
CGuiItem* Innermost(CGuiItem* item, POINT pt)
{
    // pt is in the item's own coordinates. The right and bottom edges are outside: with a width of
    // 100, x 99 hits and x 100 does not. The part of a child that sticks out of its parent cannot
    // be hit.
    if (pt.x < 0 || pt.y < 0 || pt.x >= item->size.cx || pt.y >= item->size.cy)
        return nullptr;
    for (uint32_t i = item->GetChildCount(); i-- > 0;)
    {
        CGuiItem* child = item->GetChild(i);
        if (!child->IsShown())
            continue;
        // The point moves into the child's coordinates: {30,12} over a child at {10,10} becomes
        // {20,2}.
        if (CGuiItem* inner = Innermost(child, {pt.x - child->pos.x, pt.y - child->pos.y}))
            return inner;
    }
    return item;
}

}  // namespace

// From the innermost item under the point it climbs to the first one with a compiled onclick, so a
// click on a label inside a clickable panel finds the panel. The climb does not stop at this item
// and may return one of its ancestors.
CGuiItem* CGuiItem::HitTestClickable(POINT pt)
{
    for (CGuiItem* it = Innermost(this, pt); it; it = it->m_parent)
        if (it->IsAttrCompiled("onclick"))
            return it;
    return nullptr;
}

// origin is where this item's corner lies in dc. With includeSelf false the item's own drawing and
// its window test are skipped, so a windowed item can have its windowless children painted into
// dc. Children are drawn in order, so later ones cover earlier ones.
HRESULT CGuiItem::PaintWindowless(HDC dc, POINT origin, bool includeSelf)
{
    if (!IsShown())
        return S_FALSE;
    if (includeSelf && m_class)
    {
        if (m_class->GetHwnd())
            return S_FALSE;  // a window of its own paints itself
        RECT rc = {origin.x, origin.y, origin.x + size.cx, origin.y + size.cy};
        m_class->Draw(dc, rc);
    }
    for (auto& child : m_children)
        child->PaintWindowless(dc, {origin.x + child->pos.x, origin.y + child->pos.y}, true);
    return S_OK;
}

// The item's own class is asked first, then the children from last to first, so the topmost come
// earlier. The first one that returns true ends the walk.
bool CGuiItem::DispatchToSubtree(void* arg)
{
    if (m_class && m_class->HandleDispatch(arg))
        return true;
    for (size_t i = m_children.size(); i-- > 0;)
        if (m_children[i]->DispatchToSubtree(arg))
            return true;
    return false;
}

// Children are told before their parent, and no class can stop the walk. When a class gets
// OnSubtreeCreated, the classes below it have been told already.
void CGuiItem::BroadcastToSubtree(void* arg)
{
    for (size_t i = 0; i < m_children.size(); ++i)
        m_children[i]->BroadcastToSubtree(arg);
    if (m_class)
        m_class->OnSubtreeCreated(arg);
}
