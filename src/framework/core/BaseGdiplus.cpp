// GDI+ start-up token. Kept in a unit of its own so that only programs that
// start GDI+ import it.
#include "YxGenI/Base.h"

#include <gdiplus.h>

HRESULT YxGdiplus::Startup(const Gdiplus::GdiplusStartupInput* input, Gdiplus::GdiplusStartupOutput* output)
{
    if (m_token)
        return S_FALSE;
    ULONG_PTR token = 0;
    if (Gdiplus::GdiplusStartup(&token, input, output) != Gdiplus::Ok)
        return E_FAIL;
    m_token = token;
    return S_OK;
}

void YxGdiplus::Shutdown()
{
    if (m_token)
    {
        Gdiplus::GdiplusShutdown(m_token);
        m_token = 0;
    }
}
