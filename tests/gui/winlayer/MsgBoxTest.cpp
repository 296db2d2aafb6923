// Message boxes: each type's style word through the seam, each answer's bit,
// real boxes answered by a helper that finds and presses their buttons; and
// the message request read from a props object.
#include "Win/MsgBoxWin.h"

#include "WindowsTestUtil.h"

#include "script/LuaScript.h"

#include "YxGenI/Prm.h"
#include "YxGenI/Results.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Stands in for MessageBoxW. The members are static because the seam is a plain function pointer
// and cannot carry an object, so their values last from one test to the next.
struct FakeBox
{
    static UINT style;
    static int calls;
    static int answer;
    static std::wstring text, caption;
    static int WINAPI Show(HWND, const wchar_t* t, const wchar_t* c, UINT s)
    {
        ++calls;
        style = s;
        text = t;
        caption = c;
        // MessageBoxW reports failure as 0 plus a last error. Setting the error here lets a test
        // check that the caller turns exactly this code into its HRESULT.
        if (!answer)
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return answer;
    }
};
UINT FakeBox::style;
int FakeBox::calls;
int FakeBox::answer;
std::wstring FakeBox::text, FakeBox::caption;

class MessageBoxSeam : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_yxQuellixMessageBox = FakeBox::Show;
        // Only the count is reset, so each test sets the answer itself before it shows a box.
        FakeBox::calls = 0;
    }
    // Puts the system function back, as the tests further down show real boxes through the same
    // pointer.
    void TearDown() override { g_yxQuellixMessageBox = MessageBoxW; }
    // Passing null as text gives a request whose text stays empty. The caption is filled in either
    // way.
    CGuiMsgPrms Request(uint32_t type, const wchar_t* text = L"Question?")
    {
        CGuiMsgPrms r;
        r.text.AssignA(nullptr);
        if (text)
            r.text = YxStrW(text);
        r.name = YxStrW(L"Caption");
        r.type = type;
        return r;
    }
};

TEST_F(MessageBoxSeam, EachTypeGivesItsStyleAndEachAnswerItsBit)
{
    struct
    {
        // The high byte names the possible answers, one bit each, and the low byte an icon when
        // nothing is asked. 0x300 is yes (0x100) plus no (0x200) and gives style 0x24, which is
        // MB_YESNO (4) with MB_ICONQUESTION (0x20). 0x5400 is cancel, retry and continue and gives
        // 0x26. IDRETRY and IDTRYAGAIN differ as button ids but share bit 0x1000.
        uint32_t type;
        UINT style;
        int answer;
        uint32_t bit;  // 0: no result
    } cases[] = {
        {0, 0x00, IDOK, 0},
        {1, 0x40, IDOK, 0},
        {2, 0x30, IDOK, 0},
        {3, 0x10, IDOK, 0},
        {0x300, 0x24, IDYES, 0x100},
        {0x300, 0x24, IDNO, 0x200},
        {0x700, 0x23, IDCANCEL, 0x400},
        {0x1400, 0x25, IDRETRY, 0x1000},
        {0x3800, 0x22, IDABORT, 0x800},
        {0x3800, 0x22, IDIGNORE, 0x2000},
        {0x5400, 0x26, IDTRYAGAIN, 0x1000},
        {0x5400, 0x26, IDCONTINUE, 0x4000},
        {0x8400, 0x21, IDOK, 0x8000},
        {0x8400, 0x21, 99, 0},  // an answer no button gives
    };
    for (const auto& c : cases)
    {
        FakeBox::answer = c.answer;
        CGuiMsgPrms r = Request(c.type);
        YX_VAL result;
        ASSERT_EQ(YxQuellixMessageBox(r, nullptr, &result), S_OK) << c.type;
        EXPECT_EQ(FakeBox::style, c.style) << "type 0x" << std::hex << c.type;
        EXPECT_EQ(FakeBox::text, L"Question?");
        EXPECT_EQ(FakeBox::caption, L"Caption");
        // Any answer bit makes the box a question, and a question always stores a number, even the
        // 0 for an unknown button.
        if (c.type & 0xFF00)
        {
            EXPECT_EQ(result.GetKind(), YX_VALKIND_U32);
            // The fallback 0xDEAD tells a stored 0 apart from a result that holds no number.
            EXPECT_EQ(result.GetUInt32(0xDEAD), c.bit) << "type 0x" << std::hex << c.type << " answer " << c.answer;
        }
        else
            EXPECT_EQ(result.GetKind(), 0u) << "no question, no result";
    }
}

TEST_F(MessageBoxSeam, UnknownTypesEmptyTextAndFailures)
{
    FakeBox::answer = IDOK;
    // Single answer bits (0x100, 0x8000), a question mixed with an icon number (0x301) and values
    // outside the table are all refused. A type has to match a known combination as a whole.
    for (uint32_t type : {4u, 0x100u, 0x8000u, 0x301u, 0xFFFFFFFFu})
    {
        CGuiMsgPrms r = Request(type);
        EXPECT_EQ(YxQuellixMessageBox(r, nullptr, nullptr), E_NOTIMPL) << type;
    }
    // The type is a valid question, so only the missing text keeps the box from being shown. That
    // counts as success, but the result stays empty.
    CGuiMsgPrms empty = Request(0x8400, nullptr);
    YX_VAL result;
    EXPECT_EQ(YxQuellixMessageBox(empty, nullptr, &result), S_OK);
    EXPECT_EQ(result.GetKind(), 0u);
    // SetUp zeroed the count, so this covers the refused types above as well as the empty text.
    EXPECT_EQ(FakeBox::calls, 0) << "nothing shown";

    FakeBox::answer = 0;
    CGuiMsgPrms r = Request(1);
    EXPECT_EQ(YxQuellixMessageBox(r, nullptr, nullptr), HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE));
}

// --- real boxes, answered by a timer on the box's own loop ------------------

struct Answerer
{
    static int button;       // pressed with BM_CLICK, or
    static bool escape;      // Escape posted to the box
    static bool done;
    static UINT style;       // the box's window style seen
    // Called for each top-level window of the thread: TRUE moves on to the next, FALSE ends the
    // search once the box is answered.
    static BOOL CALLBACK FindBox(HWND w, LPARAM)
    {
        wchar_t cls[16] = {};
        GetClassNameW(w, cls, 16);
        // #32770 is the system's dialog class. A box that is not visible yet is passed over, and a
        // later timer tick finds it.
        if (wcscmp(cls, L"#32770") != 0 || !IsWindowVisible(w))
            return TRUE;
        style = static_cast<UINT>(GetWindowLongW(w, GWL_STYLE));
        if (escape)
        {
            // Posted, not sent, because a dialog handles Escape in its message loop, which sees
            // only queued messages. In the key-up's last argument the two top bits mark a key that
            // was down and is now released.
            PostMessageW(w, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
            PostMessageW(w, WM_KEYUP, VK_ESCAPE, 0xC0010001);
        }
        else
            SendMessageW(GetDlgItem(w, button), BM_CLICK, 0, 0);
        // Later ticks check this flag and leave any further window alone.
        done = true;
        return FALSE;
    }
    static void CALLBACK OnTimer(HWND, UINT, UINT_PTR, DWORD)
    {
        if (!done)
            EnumThreadWindows(GetCurrentThreadId(), FindBox, 0);
    }
};
int Answerer::button;
bool Answerer::escape;
bool Answerer::done;
UINT Answerer::style;

uint32_t AskForReal(uint32_t type, int button, bool escape)
{
    Answerer::button = button;
    Answerer::escape = escape;
    Answerer::done = false;
    // A timer without a window ignores the id passed in and returns a new one, which KillTimer
    // needs below. The box's own modal loop dispatches the ticks, so the helper runs while the
    // call that shows the box is still blocked.
    UINT_PTR timer = SetTimer(nullptr, 0, 100, Answerer::OnTimer);
    CGuiMsgPrms r;
    r.text = YxStrW(L"Apply the changes?");
    r.name = YxStrW(L"Tavrel");
    r.type = type;
    YX_VAL result;
    HRESULT hr = YxQuellixMessageBox(r, nullptr, &result);
    KillTimer(nullptr, timer);
    EXPECT_EQ(hr, S_OK);
    // Shows that the helper found a box and answered it, so the result below comes from a real
    // button or key.
    EXPECT_TRUE(Answerer::done);
    return result.GetUInt32(0xDEAD);
}

TEST(MessageBoxReal, AnsweredByItsButtonsAndEscape)
{
    EXPECT_EQ(AskForReal(0x8400, IDOK, false), 0x8000u) << "OK";
    // Escape works because 0x8400 includes a cancel button. The yes/no box below has none and is
    // answered by a button.
    EXPECT_EQ(AskForReal(0x8400, 0, true), 0x400u) << "Escape cancels";
    EXPECT_EQ(AskForReal(0x5400, IDTRYAGAIN, false), 0x1000u) << "Try Again reports retry";
    EXPECT_EQ(AskForReal(0x300, IDNO, false), 0x200u);
}

// --- the request -----------------------------------------------------------

TEST(MsgPrms, ReadFromPropsAndRunOnClick)
{
    YxP<IYxPrm> prm;
    ASSERT_EQ(prm.CreatePrm(), S_OK);
    prm->InsertAt(YX_PRM_POS_END, "text", nullptr)->SetStrPieceA(YxStrPieceA("Layout switched", YX_SZ));
    prm->InsertAt(YX_PRM_POS_END, "name", nullptr)->SetStrPieceA(YxStrPieceA("Tavrel", YX_SZ));
    prm->InsertAt(YX_PRM_POS_END, "type", nullptr)->SetUInt32(0x8400);
    prm->InsertAt(YX_PRM_POS_END, "onclick", nullptr)->SetStrPieceA(YxStrPieceA("local clicked = 1", YX_SZ));
    // Read takes the IYxDisp interface, so the same object is queried for it.
    YxP<IYxDisp> bag;
    ASSERT_EQ(bag.Query(prm.Get()), S_OK);
    CGuiMsgPrms r;
    ASSERT_EQ(r.Read(bag.Get()), S_OK);
    EXPECT_EQ(Narrow(r.text.GetBuffer()), "Layout switched");
    EXPECT_EQ(Narrow(r.name.GetBuffer()), "Tavrel");
    EXPECT_EQ(r.type, 0x8400u);
    EXPECT_STREQ(r.onclick.GetBuffer(), "local clicked = 1");
    EXPECT_FALSE(r.image);

    // A props object with none of them leaves everything empty.
    IYxDisp* emptyRaw = nullptr;
    ASSERT_EQ(YxPrmCreateDisp(&emptyRaw), S_OK);
    YxP<IYxDisp> empty(emptyRaw, false);
    CGuiMsgPrms none;
    // Missing properties are no error: each field just keeps its empty value.
    ASSERT_EQ(none.Read(empty.Get()), S_OK);
    EXPECT_EQ(none.text.GetLength(), 0u);
    EXPECT_EQ(none.type, 0u);
    // No engine is needed here, because without a script there is nothing to run and S_FALSE says
    // so.
    EXPECT_EQ(none.RunOnClick(nullptr), S_FALSE) << "no onclick";

    IYxLuaScript* engineRaw = nullptr;
    ASSERT_EQ(YxLuaScriptCreate(&engineRaw), S_OK);
    YxP<IYxLuaScript> engine(engineRaw, false);
    // Has to come before the first script is run.
    ASSERT_EQ(engine->Init(nullptr), S_OK);
    EXPECT_EQ(r.RunOnClick(engine.Get()), S_OK);
    r.onclick.Assign("error('boom')");
    // A script that compiles but raises an error gives YX_E_LUA_RUN, while one that does not parse
    // gives MK_E_SYNTAX below. The same engine takes both in turn, so a failed script does not
    // block the next.
    EXPECT_EQ(r.RunOnClick(engine.Get()), YX_E_LUA_RUN);
    r.onclick.Assign("if then");
    EXPECT_EQ(r.RunOnClick(engine.Get()), MK_E_SYNTAX);
    engine->Close();
}

}  // namespace
