// The process snapshot and the search by image name. Wine has no idle
// process and no winlogon.exe and runs every process in one session, so the
// session filter is shown with the current session, all sessions and an id
// nobody has, and the search with a process this test starts itself.
#include "YxGenI/Processes.h"
#include "YxGenI/StrOps.h"
#include "YxGenI/Thread.h"

#include "PlatformTestUtil.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string>
#include "TestText.h"

namespace {

std::wstring PieceText(const YxStrPieceW& p) { return p.m_p ? std::wstring(p.m_p, p.GetLength()) : std::wstring(); }

std::wstring OwnPath() { return yxpt::ExePath(); }

std::wstring FileNameOf(const std::wstring& path) { return path.substr(path.find_last_of(L'\\') + 1); }

std::wstring Upper(std::wstring s)
{
    for (wchar_t& c : s)
        c = (wchar_t)towupper(c);
    return s;
}

const DWORD kUnusedSession = 0x7777;

// The snapshot's records of one process id.
int CountOf(const YX_PROCESSES_INFOS& s, DWORD pid, const YX_PROCESSES_INFOS::INFO** found = nullptr)
{
    int n = 0;
    for (UINT i = 0; i < s.GetCount(); ++i)
        if (s.GetAt(i)->processId == pid)
        {
            ++n;
            if (found)
                *found = s.GetAt(i);
        }
    return n;
}

// A suspended process of a copy of this program under a name no other
// process has; ended and removed with the holder.
class ProbeProcess
{
public:
    ProbeProcess()
    {
        wchar_t temp[MAX_PATH];
        ::GetTempPathW(MAX_PATH, temp);
        wchar_t name[64];
        swprintf(name, 64, L"yxprobe-%lu.exe", ::GetCurrentProcessId());
        m_name = name;
        m_path = std::wstring(temp) + name;
        EXPECT_TRUE(::CopyFileW(OwnPath().c_str(), m_path.c_str(), FALSE)) << ::GetLastError();
        std::wstring cmd = yxpt::Quote(m_path) + L" " + yxpt::ChildParams(L"exit 0");
        STARTUPINFOW si = {};
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi = {};
        EXPECT_TRUE(::CreateProcessW(m_path.c_str(), &cmd[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                                     nullptr, &si, &pi))
            << ::GetLastError();
        m_process.Attach(pi.hProcess);
        m_id = pi.dwProcessId;
        if (pi.hThread)
            ::CloseHandle(pi.hThread);
    }
    ~ProbeProcess()
    {
        if (m_process.IsSet())
        {
            ::TerminateProcess(m_process, 0);
            m_process.Wait(30000);
            m_process.Close();
        }
        ::DeleteFileW(m_path.c_str());
    }
    DWORD Id() const { return m_id; }
    const std::wstring& Name() const { return m_name; }

private:
    std::wstring m_name;
    std::wstring m_path;
    YxThrHnd m_process;
    DWORD m_id = 0;
};

TEST(ProcessSnapshot, CurrentSessionHoldsThisProcessWithItsImageName)
{
    DWORD expected = 0;
    ASSERT_TRUE(::ProcessIdToSessionId(::GetCurrentProcessId(), &expected));
    YX_PROCESSES_INFOS snapshot;
    DWORD session = YX_SESSION_CURRENT;
    ASSERT_EQ(S_OK, snapshot.Load(session));
    EXPECT_EQ(expected, session);
    const YX_PROCESSES_INFOS::INFO* own = nullptr;
    ASSERT_EQ(1, CountOf(snapshot, ::GetCurrentProcessId(), &own));
    EXPECT_EQ(Upper(FileNameOf(OwnPath())), Upper(PieceText(own->imageName)));
    // The name points into the snapshot's own copy of the answer.
    const BYTE* name = reinterpret_cast<const BYTE*>(own->imageName.m_p);
    EXPECT_GE(name, snapshot.raw.GetData());
    EXPECT_LE(name + own->imageName.GetLength() * 2, snapshot.raw.GetData() + snapshot.raw.GetSize());
}

TEST(ProcessSnapshot, SessionFilterAllAndUnused)
{
    YX_PROCESSES_INFOS all;
    DWORD session = YX_SESSION_ALL;
    ASSERT_EQ(S_OK, all.Load(session));
    EXPECT_EQ(YX_SESSION_ALL, session);
    EXPECT_EQ(1, CountOf(all, ::GetCurrentProcessId()));
    EXPECT_GE(all.GetCount(), 2u);  // at least this process and the system's services

    YX_PROCESSES_INFOS none;
    session = kUnusedSession;
    ASSERT_EQ(S_OK, none.Load(session));
    EXPECT_EQ(kUnusedSession, session);
    EXPECT_EQ(0u, none.GetCount());

    // A second load replaces the first.
    session = YX_SESSION_ALL;
    ASSERT_EQ(S_OK, all.Load(session));
    EXPECT_EQ(1, CountOf(all, ::GetCurrentProcessId()));
}

TEST(ProcessSnapshot, ChildShowsThisProcessAsParent)
{
    ProbeProcess probe;
    ASSERT_NE(0u, probe.Id());
    YX_PROCESSES_INFOS snapshot;
    DWORD session = YX_SESSION_CURRENT;
    ASSERT_EQ(S_OK, snapshot.Load(session));
    const YX_PROCESSES_INFOS::INFO* child = nullptr;
    ASSERT_EQ(1, CountOf(snapshot, probe.Id(), &child));
    EXPECT_EQ(::GetCurrentProcessId(), child->parentProcessId);
    EXPECT_EQ(Upper(probe.Name()), Upper(PieceText(child->imageName)));
}

TEST(FindProcessIdByName, NameIgnoringCaseInTheSession)
{
    ProbeProcess probe;
    ASSERT_NE(0u, probe.Id());
    struct Case
    {
        std::wstring name;
        DWORD session;
        HRESULT hr;
    };
    const Case cases[] = {
        {Upper(probe.Name()), YX_SESSION_CURRENT, S_OK},
        {probe.Name(), YX_SESSION_ALL, S_OK},
        {Upper(probe.Name()), kUnusedSession, YX_E_NOT_FOUND},
        {probe.Name().substr(0, probe.Name().size() - 4), YX_SESSION_ALL, YX_E_NOT_FOUND},  // no prefix match
        {probe.Name() + L"x", YX_SESSION_ALL, YX_E_NOT_FOUND},
        {L"", YX_SESSION_ALL, YX_E_NOT_FOUND},
    };
    for (const Case& c : cases)
    {
        DWORD pid = 0xFFFFFFFF;
        EXPECT_EQ(Hex(c.hr), Hex(YxFindProcessIdByName(c.name.c_str(), &pid, c.session)))
            << std::string(c.name.begin(), c.name.end());
        if (c.hr == S_OK)
            EXPECT_EQ(probe.Id(), pid);
        else
            EXPECT_EQ(0xFFFFFFFF, pid);
    }
}

TEST(FindProcessIdByName, OwnImageInCapitals)
{
    // Other copies of this program may run beside it and end at any time;
    // the one found is one of them.
    std::wstring name = Upper(FileNameOf(OwnPath()));
    bool seen = false;
    for (int attempt = 0; attempt < 5 && !seen; ++attempt)
    {
        DWORD pid = 0;
        ASSERT_EQ(S_OK, YxFindProcessIdByName(name.c_str(), &pid, YX_SESSION_CURRENT));
        YX_PROCESSES_INFOS snapshot;
        DWORD session = YX_SESSION_ALL;
        ASSERT_EQ(S_OK, snapshot.Load(session));
        const YX_PROCESSES_INFOS::INFO* found = nullptr;
        if (CountOf(snapshot, pid, &found) == 1)
        {
            seen = true;
            EXPECT_EQ(name, Upper(PieceText(found->imageName)));
        }
    }
    EXPECT_TRUE(seen);
}

}  // namespace
