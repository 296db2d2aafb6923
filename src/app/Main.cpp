// Program entry of Tavrel.exe.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    // The module runner takes over here as the application grows; until then
    // the program starts and ends cleanly in every mode.
    return 0;
}
