// What the settings tests share: the record types of the program, records
// with their defaults, texts of records, and a log sink that keeps its lines.
#pragma once

#include "SettingsRecords.h"

#include "YxGenI/Trace.h"

#include <string>
#include <vector>

// The program's record types (one collection for the whole run).
inline IYxFbjs* SettingsTypes()
{
    static IYxFbjs* s_types = [] {
        IYxFbjs* t = nullptr;
        return SUCCEEDED(CreateSettingsRecordTypes(&t)) ? t : nullptr;
    }();
    return s_types;
}

inline std::string TextOf(const YxStrA& s)
{
    return s.GetBuffer() ? std::string(s.GetBuffer(), s.GetLength()) : std::string();
}

// A new settings record with the first start's defaults.
inline CAppSettings* NewDefaultSettings(YxP<IYxFbj>& holder)
{
    HRESULT hr = S_OK;
    CAppSettings* sett = CreateSettingsRecordT<CAppSettings>(SettingsTypes(), holder, &hr);
    if (!sett || FAILED(FillDefaultSettings(sett)))
        return nullptr;
    return sett;
}

// The process-wide trace sink for a test's lifetime: open, keeping every line
// as "<level letter> <component>: <text>".
class TestLogSink : public IYxLog
{
public:
    TestLogSink() { YxSetTraceSink(this); }
    ~TestLogSink() { YxSetTraceSink(nullptr); }
    STDMETHODIMP QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    void STDMETHODCALLTYPE Write(uint32_t level, const wchar_t* component, const wchar_t* message) override
    {
        static const char kLetters[] = "NIWE";
        std::string line(1, kLetters[(level & 3)]);
        if (level & YX_LOG_SENSITIVE)
            line += "S";
        line += " " + Narrow(component) + ": " + Narrow(message);
        lines.push_back(line);
    }
    bool STDMETHODCALLTYPE IsOpen() override { return true; }

    // Lines that contain the text.
    int Count(const std::string& text) const
    {
        int n = 0;
        for (const std::string& l : lines)
            n += l.find(text) != std::string::npos;
        return n;
    }
    std::string All() const
    {
        std::string all;
        for (const std::string& l : lines)
            all += l + "\n";
        return all;
    }

    std::vector<std::string> lines;

private:
    static std::string Narrow(const wchar_t* w)
    {
        std::string s;
        for (; w && *w; ++w)
            s += *w < 128 ? static_cast<char>(*w) : '?';
        return s;
    }
};
