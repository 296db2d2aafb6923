// A test key of its own that stands in for HKCU's and HKLM's program keys and
// Run keys, and registry exports imported into it with the system's reg.exe.
#pragma once

#include "ExeModule.h"
#include "RegTestKey.h"
#include "SettingsStorage.h"
#include "SettingsTestSupport.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

// Set-up and tear-down mirror each other: the base class makes the test key first and removes it
// last, because the settings location set in between points into that key.
class SettingsRegFixture : public RegTestKey
{
protected:
    void SetUp() override
    {
        RegTestKey::SetUp();
        ASSERT_EQ(S_OK, YxModuleInit(YxGetExeModule(), GetModuleHandleW(nullptr), true));
        // The two base paths end with a backslash so that section names can be appended; the Run
        // paths name whole keys and have none.
        m_user = Path() + L"\\HKCU\\";
        m_machine = Path() + L"\\HKLM\\";
        m_userRun = Path() + L"\\HKCU\\Run";
        m_machineRun = Path() + L"\\HKLM\\Run";
        // Both roots are HKEY_CURRENT_USER, so even machine settings need no special rights. loc
        // refers to the member strings, which live on past the reset in TearDown.
        const APP_SETTINGS_LOCATION loc = {HKEY_CURRENT_USER, m_user.c_str(),    HKEY_CURRENT_USER,
                                           m_machine.c_str(), m_userRun.c_str(), m_machineRun.c_str()};
        SetSettingsLocation(&loc);
    }
    void TearDown() override
    {
        SetSettingsLocation(nullptr);
        EXPECT_EQ(S_OK, YxModuleInit(YxGetExeModule(), nullptr, false));
        RegTestKey::TearDown();
    }

    // A registry export whose key names begin with "@KEY@" (the test key),
    // imported as reg.exe would import a user's file.
    void Import(const std::string& exportText)
    {
        std::string text = exportText;
        const std::string root = "HKEY_CURRENT_USER\\" + Narrow(Path());
        // The search resumes at the replaced spot, so root must not contain "@KEY@" itself or the
        // loop would not end.
        for (size_t at = text.find("@KEY@"); at != std::string::npos; at = text.find("@KEY@", at))
            text.replace(at, 5, root);
        wchar_t file[MAX_PATH];
        TempFile(file, L"imp");
        {
            // Binary mode keeps the \r\n pairs as written, and the block closes the stream so that
            // the text is complete on disk before reg.exe reads it.
            std::ofstream out(file, std::ios::binary);
            out << "Windows Registry Editor Version 5.00\r\n\r\n" << text;
        }
        ASSERT_EQ(0u, RunReg(L"import \"" + std::wstring(file) + L"\""));
        DeleteFileW(file);
    }

    // The test key exported by reg.exe, as bytes (UTF-16 text).
    std::string Export()
    {
        wchar_t file[MAX_PATH];
        TempFile(file, L"exp");
        // GetTempFileNameW has already created the file, and reg.exe would ask before overwriting
        // it, with no window to answer in.
        DeleteFileW(file);
        EXPECT_EQ(0u, RunReg(L"export \"HKEY_CURRENT_USER\\" + Path() + L"\" \"" + file + L"\""));
        std::ifstream in(file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        in.close();
        DeleteFileW(file);
        return s.str();
    }

    const std::wstring& UserBase() const { return m_user; }
    const std::wstring& MachineBase() const { return m_machine; }
    // Subkey paths below the test key.
    std::wstring UserKey(const wchar_t* sub) const { return std::wstring(L"HKCU\\") + sub; }
    std::wstring MachineKey(const wchar_t* sub) const { return std::wstring(L"HKLM\\") + sub; }

    // Cuts each wide character down to one byte, so it is right for ASCII text only.
    static std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

private:
    static void TempFile(wchar_t (&file)[MAX_PATH], const wchar_t* prefix)
    {
        wchar_t dir[MAX_PATH];
        GetTempPathW(MAX_PATH, dir);
        GetTempFileNameW(dir, prefix, 0, file);
    }
    // Gives 0xFFFFFFFF when the process does not start or does not end within 30 seconds, so a
    // caller's comparison with 0 covers these cases too.
    static DWORD RunReg(const std::wstring& args)
    {
        wchar_t sys[MAX_PATH];
        GetSystemDirectoryW(sys, MAX_PATH);
        std::wstring exe = std::wstring(sys) + L"\\reg.exe";
        std::wstring cmd = L"\"" + exe + L"\" " + args;
        STARTUPINFOW si = {};
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi = {};
        // CreateProcessW may write to the command line, hence the pointer into cmd's own buffer.
        // The program path is quoted in it because it may contain spaces.
        if (!CreateProcessW(exe.c_str(), &cmd[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                            &pi))
            return 0xFFFFFFFFu;
        DWORD code = 0xFFFFFFFFu;
        if (WaitForSingleObject(pi.hProcess, 30000) == WAIT_OBJECT_0)
            GetExitCodeProcess(pi.hProcess, &code);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        return code;
    }

    std::wstring m_user, m_machine, m_userRun, m_machineRun;
};
