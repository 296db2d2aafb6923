// Tavrel.exe's update check end to end: at its start the program asks a
// recording server (the configuration server moved to 127.0.0.1) for the
// remote configuration with the exact query, stores the newer document it
// gets, and announces the new version with the tray's balloon once the
// notice's delay has run down.
// Winsock before anything that brings windows.h.
#include "RecordingServer.h"

#include "E2eHarness.h"
#include "ExeModule.h"
#include "YxGenI/SysInfo.h"

#include <gtest/gtest.h>

using namespace yxst;
using namespace yxe2e;

namespace {

const char kDoc[] =
    "{\"Info\":{\"LastVersion\":\"999.0.0\"},"
    "\"Links\":{\"UrlProductLastChanges\":\"https://www.velmora.com/tavrel/changes\"}}";


// Tavrel.exe with its configuration server at the recording server (the
// statistics still go nowhere).
bool StartWithServer(Proc& out, const std::string& server)
{
    SetEnvironmentVariableW(L"TAVREL_STATS_URL", L"http://127.0.0.1:9/");
    SetEnvironmentVariableW(L"TAVREL_STATS_TID", L"UA-0-0");
    SetEnvironmentVariableW(L"TAVREL_RMTCFG_URL", std::wstring(server.begin(), server.end()).c_str());
    SetEnvironmentVariableW(L"YX_FAKE_KEYBOARD", L"04090409,04190419");
    std::wstring exe = TavrelExe();
    std::wstring cmd = L"\"" + exe + L"\"";
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    const bool ok = CreateProcessW(exe.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
    SetEnvironmentVariableW(L"TAVREL_RMTCFG_URL", L"http://127.0.0.1:9");
    SetEnvironmentVariableW(L"YX_FAKE_KEYBOARD", nullptr);
    if (!ok)
        return false;
    CloseHandle(pi.hThread);
    out.process = pi.hProcess;
    out.id = pi.dwProcessId;
    return true;
}

std::string StoredData()
{
    BYTE data[4096];
    DWORD size = sizeof data;
    const std::wstring key = std::wstring(kProgramKey) + L"\\RmtCfg";
    if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), L"Data", RRF_RT_REG_BINARY, nullptr, data, &size) !=
        ERROR_SUCCESS)
        return "";
    return std::string(reinterpret_cast<const char*>(data), size);
}

class TavrelNewVersion : public E2eTest
{
};

TEST_F(TavrelNewVersion, ANewerVersionFromTheServerIsStoredAndAnnouncedByTheTray)
{
    RecordingServer server;
    server.SetResponder([](const std::string&, const std::string&) {
        RecordingServer::Reply r;
        r.headers = "Last-Modified: Wed, 21 Oct 2015 07:28:00 GMT\r\nContent-Type: text/plain\r\n";
        r.body = kDoc;
        return r;
    });
    Proc proc;
    ASSERT_TRUE(StartWithServer(proc, "http://127.0.0.1:" + std::to_string(server.Port())));
    HWND hidden = WaitForWindow(YX_APP_SYSWND_CLASS, proc.id, 20000);
    ASSERT_NE(nullptr, hidden);

    // The request at the start, with the query in its order.
    ASSERT_TRUE(server.WaitFor(1, 20000));
    const std::string guid = YxStrOrEmptyA(YxGetMachineGuid().GetBuffer());
    EXPECT_EQ("GET /data/products/windows/tavrel/cfg0001.json.txt?epid=" + guid +
                  "&id=windows-tavrel&name=Tavrel&v=2.1&cfg=",
              server.Requests()[0]);
    EXPECT_TRUE(PumpUntil([] { return StoredData() == kDoc; }, 10000));

    // The notice after its delay (ten seconds of the timer).
    std::wstring text;
    EXPECT_TRUE(PumpUntil(
        [&] {
            text = VisibleBalloonText();
            return text.find(L"Click here to view details.") != std::wstring::npos;
        },
        30000))
        << "balloon: " << std::string(text.begin(), text.end());
    SaveScreenshot(GetDesktopWindow(), L"TavrelNewVersion_Balloon");
    PostMessageW(hidden, WM_CLOSE, 0, 0);
    EXPECT_EQ(0u, proc.Wait(20000));
}

}  // namespace
