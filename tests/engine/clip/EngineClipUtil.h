// Helpers of the engine's clipboard tests: the clipboard's content as a
// comparable list (every format with its bytes, pixels or metafile bits),
// contents put by this program or by xclip (another program), a running
// engine whose main-thread and task-pool queues the test drains, and this
// program started again as a child that holds the clipboard open.
#pragma once

#include "ClipMon.h"
#include "ClipScope.h"
#include "DesktopUtil.h"
#include "HostShell.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace yxet {

typedef std::vector<uint8_t> Bytes;

// One format as another program would find it.
struct ClipFormatData
{
    UINT format;
    Bytes bytes;
    bool operator==(const ClipFormatData& o) const { return format == o.format && bytes == o.bytes; }
};
typedef std::vector<ClipFormatData> ClipContent;

// Every format the clipboard lists, in its order; global blocks by their
// bytes, bitmaps by their 32-bit pixels, metafiles by their bits, palettes by
// their entries. ok is false when the clipboard could not be opened.
ClipContent ReadClipboard(bool* ok = nullptr);
// The format names of a content, for failure messages (no bytes: they may be
// the user's text in other tests).
std::string FormatNames(const ClipContent& content);

// A message-only window of the calling thread.
class OwnWindow
{
public:
    OwnWindow();
    ~OwnWindow();
    HWND Get() const { return m_hwnd; }

private:
    HWND m_hwnd;
};

// Puts formats on the clipboard through this thread's window (an empty list
// empties it). Handles: global blocks of the bytes, or the given handle when
// handle is set.
struct PutItem
{
    UINT format;
    Bytes bytes;
    HANDLE handle;
};
bool PutClipboard(HWND window, const std::vector<PutItem>& items);

Bytes TextBytes(const std::wstring& text);  // with its terminator
Bytes DibBytes();                           // a 2x2 32-bit DIB
Bytes DropBytes();                          // two wide file names
HANDLE MakeMetafilePict();                  // a METAFILEPICT block with its metafile

// This program as a child that holds the clipboard open for holdMs; returns
// once the child has it open (false when it does not within 10 s).
class ClipHolder
{
public:
    explicit ClipHolder(DWORD holdMs);
    ~ClipHolder();
    bool holding;

private:
    HANDLE m_process;
};
// The child's part: true when this process was started as a holder (it then
// runs the hold and the test passes).
bool RunAsClipHolder();

// A running engine over the test host.
class ClipEngine : public testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs what the engine posted to the main thread and the task pool.
    void Drain();
    // Ticks of 100 ms (each after a pause of about 100 ms) until no restore
    // is pending and the clipboard thread's lock count is 0, at most maxMs.
    bool Settle(DWORD maxMs = 8000);
    // Waits until the saved copy holds the text as CF_UNICODETEXT.
    bool WaitSavedText(const std::wstring& text, DWORD ms = 15000);
    std::wstring SavedText();
    ClipContent SavedContent();
    // Waits until the clipboard's content is the expected one.
    bool WaitClipboard(const ClipContent& expected, DWORD ms = 15000);
    std::wstring ClipboardText();

    ForegroundTurn turn;
    FakeKeyboard fake;
    TestHost host;
    TestCb cb;
    YxP<IYxCrypt> crypt = NewCrypt();
    OwnWindow window;
    CSwitcher sw;
    uint32_t elapsed = 100;
};

// The focused-input record of the target's field.
void TargetInput(const Target& target, CurInputInfo& input);
// The target in front with its field focused.
bool BringToFront(const Target& target);

}  // namespace yxet
