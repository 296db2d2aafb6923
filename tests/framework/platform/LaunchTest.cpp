/*
 * Starts the test program as a child through YxCreateProcess, YxShellExecuteRunAs and
 * YxShellOpenAsync, and judges each launch by what the child leaves behind. The parameters tell
 * the child to write its command line, an environment variable or its current directory to a file,
 * or to end with a given code. Where a test holds the process, it waits for its end before reading
 * the file, since the text is complete only then. The asynchronous open hands back no process, so
 * its test polls the file instead.
 */
#include "YxGenI/Launch.h"

#include "PlatformTestUtil.h"

#include <gtest/gtest.h>

namespace {

using yxpt::ChildParams;
using yxpt::Quote;

// The test program copied into a folder whose name has a blank.
struct ChildInBlankFolder
{
    ChildInBlankFolder()
    {
        folder = dir / L"with blank";
        ::CreateDirectoryW(folder.c_str(), nullptr);
        exe = folder + L"\\child.exe";
        // The result is kept for the test to assert on, because the ASSERT macros of gtest cannot
        // be used in a constructor.
        copied = ::CopyFileW(yxpt::ExePath().c_str(), exe.c_str(), FALSE) != FALSE;
    }
    yxpt::TempDir dir;
    std::wstring folder;
    std::wstring exe;
    bool copied;
};

TEST(YxCreateProcess, PathWithBlank_IsQuotedAndTheParametersFollow)
{
    ChildInBlankFolder child;
    ASSERT_TRUE(child.copied);
    std::wstring out = child.dir / L"cmdline.txt";
    std::wstring params = ChildParams(L"write-cmdline " + Quote(out));
    YxThrHnd process;
    ASSERT_EQ(S_OK, YxCreateProcess(process, child.exe.c_str(), params.c_str()));
    ASSERT_TRUE(process.Wait(30000));
    EXPECT_EQ(0u, process.GetProcessExitCode());
    // Exactly one blank follows the quoted path, and the parameters arrive unchanged, with their
    // own quotes.
    EXPECT_EQ(Quote(child.exe) + L" " + params, yxpt::ReadFileText(out));
}

TEST(YxCreateProcess, PathWithoutBlank_IsNotQuoted)
{
    yxpt::TempDir dir;
    std::wstring exe = dir / L"child.exe";
    ASSERT_TRUE(::CopyFileW(yxpt::ExePath().c_str(), exe.c_str(), FALSE));
    std::wstring out = dir / L"cmdline.txt";
    YxThrHnd process;
    ASSERT_EQ(S_OK, YxCreateProcess(process, exe.c_str(), ChildParams(L"write-cmdline " + out).c_str()));
    ASSERT_TRUE(process.Wait(30000));
    EXPECT_EQ(exe + L" " + ChildParams(L"write-cmdline " + out), yxpt::ReadFileText(out));
}

TEST(YxCreateProcess, EnvironmentDirectoryAndOutRecord_ReachTheChild)
{
    yxpt::TempDir dir;
    std::wstring envOut = dir / L"env.txt";
    std::wstring cwdOut = dir / L"cwd.txt";
    // A block of its own: only the variable the child reads, and SystemRoot,
    // without which a Windows process cannot start.
    wchar_t systemRoot[MAX_PATH] = {};
    ::GetEnvironmentVariableW(L"SystemRoot", systemRoot, MAX_PATH);
    // The nulls are appended as single characters because a null inside a literal would cut it
    // short. Each variable ends with one null, and the extra one below ends the block.
    // CREATE_UNICODE_ENVIRONMENT must go with it, or the block would be read as ANSI text.
    std::wstring block = std::wstring(L"SystemRoot=") + systemRoot + L'\0' + L"YXPT_CHILD_VAR=from parent" + L'\0';
    block += L'\0';

    YxThrHnd process;
    YX_PROCESS_OUT out = {YX_PROCOUT_THREAD | YX_PROCOUT_IDS, nullptr, 0, 0};
    ASSERT_EQ(S_OK, YxCreateProcess(process, yxpt::ExePath().c_str(),
                                    ChildParams(L"write-env YXPT_CHILD_VAR " + Quote(envOut)).c_str(),
                                    CREATE_UNICODE_ENVIRONMENT, &block[0], nullptr, nullptr, nullptr, nullptr, &out));
    YxHndT thread(out.thread);
    EXPECT_TRUE(thread.IsSet());
    EXPECT_EQ(::GetProcessId(process), out.processId);
    EXPECT_EQ(::GetThreadId(thread), out.threadId);
    ASSERT_TRUE(process.Wait(30000));
    EXPECT_EQ(L"from parent", yxpt::ReadFileText(envOut));

    // The holder still has the first, ended process; this launch must replace it.
    ASSERT_EQ(S_OK,
              YxCreateProcess(process, yxpt::ExePath().c_str(), ChildParams(L"write-cwd " + Quote(cwdOut)).c_str(), 0,
                              nullptr, dir.Path().c_str()));
    ASSERT_TRUE(process.Wait(30000));
    // CompareStringOrdinal gives CSTR_EQUAL for equal texts, so the difference is 0 on a match.
    // Case is ignored, as Windows paths do not depend on it.
    EXPECT_EQ(0, ::CompareStringOrdinal(dir.Path().c_str(), -1, yxpt::ReadFileText(cwdOut).c_str(), -1, TRUE) -
                     CSTR_EQUAL);
}

TEST(YxCreateProcess, MissingProgram_GivesTheErrorAndKeepsTheHolder)
{
    YxThrHnd process;
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
              YxCreateProcess(process, L"C:\\yx-no-such-folder\\none.exe", nullptr));
    EXPECT_FALSE(process.IsSet());
    EXPECT_EQ(E_INVALIDARG, YxCreateProcess(process, nullptr, nullptr));
}

// Under Wine "runas" runs the program as it is, without a prompt.
TEST(YxShellExecuteRunAs, RunsTheProgramAndHandsOverItsProcess)
{
    ChildInBlankFolder child;
    ASSERT_TRUE(child.copied);
    YxThrHnd process;
    ASSERT_EQ(S_OK, YxShellExecuteRunAs(process, child.exe.c_str(), ChildParams(L"exit 7").c_str()));
    ASSERT_TRUE(process.IsSet());
    ASSERT_TRUE(process.Wait(30000));
    EXPECT_EQ(7u, process.GetProcessExitCode());
}

TEST(YxShellExecuteRunAs, MissingFile_GivesTheShellsError)
{
    YxThrHnd process;
    HRESULT hr = YxShellExecuteRunAs(process, L"C:\\yx-no-such-folder\\none.exe", nullptr);
    EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    EXPECT_FALSE(process.IsSet());
}

TEST(YxShellOpenAsync, Open_RunsOnItsOwnThreadWithoutTheCaller)
{
    yxpt::TempDir dir;
    std::wstring marker = dir / L"opened.txt";
    // S_OK alone is not taken as proof that the program ran; the marker file is.
    EXPECT_EQ(S_OK,
              YxShellOpenAsync(nullptr, yxpt::ExePath().c_str(), ChildParams(L"write-cwd " + Quote(marker)).c_str()));
    EXPECT_TRUE(yxpt::WaitForFile(marker, 30000));
    // Let the child finish writing before the folder goes.
    for (int i = 0; i < 100 && yxpt::ReadFileText(marker).empty(); ++i)
        ::Sleep(20);
    EXPECT_EQ(E_INVALIDARG, YxShellOpenAsync(nullptr, nullptr));
}

}  // namespace
