// A log sink for the GUI tests that keeps the lines written to it; how a line
// reads is the Write of the class built on it.
#pragma once

#include "YxGenI/Trace.h"

#include <string>
#include <vector>

class TestLogLines : public IYxLog
{
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override
    {
        *out = nullptr;
        if (!IsEqualGUID(riid, IID_IUnknown) && !IsEqualGUID(riid, __uuidof(IYxLog)))
            return E_NOINTERFACE;
        *out = static_cast<IYxLog*>(this);
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    bool STDMETHODCALLTYPE IsOpen() override { return m_open; }

    // Lines that contain the text.
    size_t Count(const std::string& text) const
    {
        size_t n = 0;
        for (const std::string& l : m_lines)
            n += l.find(text) != std::string::npos;
        return n;
    }
    std::string All() const
    {
        std::string s;
        for (const std::string& l : m_lines)
            s += l + "\n";
        return s;
    }

    bool m_open = true;
    std::vector<std::string> m_lines;
};
