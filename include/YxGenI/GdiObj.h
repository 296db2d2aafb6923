// The holder of one GDI object (bitmap, palette, brush...).
#pragma once

#include "YxGenI/Base.h"

class YxGdiObj
{
public:
    YxGdiObj() : m_obj(nullptr) {}
    explicit YxGdiObj(HGDIOBJ obj) : m_obj(obj) {}
    ~YxGdiObj() { DeleteObject(); }
    YxGdiObj(const YxGdiObj&) = delete;
    YxGdiObj& operator=(const YxGdiObj&) = delete;

    HGDIOBJ Get() const { return m_obj; }
    // The old object is deleted first.
    void Attach(HGDIOBJ obj)
    {
        DeleteObject();
        m_obj = obj;
    }
    HGDIOBJ Detach()
    {
        HGDIOBJ obj = m_obj;
        m_obj = nullptr;
        return obj;
    }
    // The handle is cleared only when the system deleted the object: one still
    // selected into a device context stays held rather than being lost.
    bool DeleteObject()
    {
        if (!m_obj)
            return true;
        if (!::DeleteObject(m_obj))
            return false;
        m_obj = nullptr;
        return true;
    }

private:
    HGDIOBJ m_obj;
};
