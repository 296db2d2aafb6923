// What the program runs on and as whom: the Windows version, edition,
// processor, memory and display, a readable description of them, the
// machine's identity, the account and rights of the process, and ending the
// session or the machine.
#pragma once

#include "YxGenI/Str.h"

struct IYxLog;  // the trace sink

// --- operating-system information ---------------------------------------------------

// Request flags of YxGetOsInfo, and the entry flags of YxGetSystemDescription.
#define YX_OSINFO_VERSION 0x1u
#define YX_OSINFO_PROCESSOR 0x2u
#define YX_OSINFO_MEMORY 0x4u
#define YX_OSINFO_DISPLAY 0x8u
#define YX_OSINFO_ALL 0xFFu

// The parts of the version word: platform (1 Windows 9x, 2 Windows NT, 0
// other), major and minor version, the server bit, and the edition code.
#define YX_OS_PLATFORM_9X 1u
#define YX_OS_PLATFORM_NT 2u
#define YX_OS_PLATFORM(version) (((version) >> 24) & 0xFFu)
#define YX_OS_MAJOR(version) (((version) >> 16) & 0xFFu)
#define YX_OS_MINOR(version) (((version) >> 8) & 0xFFu)
#define YX_OS_SERVER 0x80u
#define YX_OS_EDITION(version) ((version)&0x7Fu)

// Feature flags.
#define YX_OSF_DOMAIN_CONTROLLER 0x1u
#define YX_OSF_RESTRICTED_SUITE 0x2u
#define YX_OSF_TERMINAL 0x4u
#define YX_OSF_BACKOFFICE 0x8u
#define YX_OSF_SINGLE_USER_TS 0x10u
#define YX_OSF_COMMUNICATIONS 0x20u
#define YX_OSF_SECURITY_APPLIANCE 0x40u
#define YX_OSF_SERVER_R2 0x80u

// Filled by YxGetOsInfo; the caller zeroes it first.
struct YX_OS_INFO
{
    // platform << 24 | major << 16 | minor << 8 | server bit | edition code.
    // Compared as a whole: above 0x020600FF is Windows 7 or later.
    uint32_t version;
    uint32_t build;                  // for Windows 9x only the low 16 bits
    uint32_t servicePack;            // major << 16 | minor
    uint64_t features;               // YX_OSF_*
    uint8_t addressWidth;            // exponent: 6 on a 64-bit system, else 5
    uint16_t processorArchitecture;  // PROCESSOR_ARCHITECTURE_*, 0xFFFF unknown
    uint32_t processorCount;
    uint64_t totalPhysicalMemory;  // bytes
    uint32_t displayWidth;
    uint32_t displayHeight;
    uint32_t displayBitsPerPixel;
};

// E_FAIL when kernel32.dll is not loaded or, with YX_OSINFO_VERSION,
// GetVersionExW is missing; the error of a failed version or display query.
HRESULT YxGetOsInfo(YX_OS_INFO* info, uint32_t flags);

// What the system said about its version, as YxGetOsInfo gathers it; the
// version word, edition, build, service pack and features follow from these
// alone (YxOsInfoSetVersion), so that any Windows can be described here.
struct YX_OS_VERSION_FACTS
{
    OSVERSIONINFOEXW os;  // GetVersionExW's answer
    bool hasProductInfo;  // GetProductInfo exists (Windows Vista and later)
    DWORD productType;    // its answer (0 when it failed)
    bool serverR2;        // SM_SERVERR2
    bool mediaCenter;     // SM_MEDIACENTER
    bool starter;         // SM_STARTER
    bool tabletPc;        // SM_TABLETPC
};
void YxOsInfoSetVersion(YX_OS_INFO* info, const YX_OS_VERSION_FACTS& facts);

// One entry per flag, in the order operating system, processor, memory,
// display: the entry name, ":", the separator (when given), the text and the
// line end (when given). UTF-8. Missing information gives empty parts.
YxStrA YxGetSystemDescription(const YX_OS_INFO* info, uint32_t flags, const char* separator, const char* lineEnd);

// The edition name of the version word's edition code, or null.
const char* YxGetOsEditionName(uint32_t version);
// The name by platform and version; a version no table knows is formatted as
// "<platform name> <major>.<minor>" into holder, which then owns the text.
const char* YxGetOsName(uint32_t version, YxStrA& holder);
// "Windows 9x", "Windows NT" or "Unknown".
const char* YxGetPlatformName(uint32_t version);
// By PROCESSOR_ARCHITECTURE_* value; "Unknown" for any other.
const char* YxGetProcessorName(uint32_t architecture);

// --- machine identity ------------------------------------------------------------

// MachineGuid of "SOFTWARE\Microsoft\Cryptography" under the parent key, in
// UTF-8 without its dashes; null and the error on any failure.
YxStrA YxGetMachineGuid(HRESULT* hr = nullptr, HKEY parent = HKEY_LOCAL_MACHINE);
// "SystemFamily", "SystemManufacturer", "SystemVersion" and
// "SystemProductName" of "HARDWARE\DESCRIPTION\System\BIOS" under the parent
// key, the non-empty ones joined with ", " (an empty family reads "PC"); null
// and the error of the first read that fails.
YxStrW YxGetBiosDescription(HRESULT* hr = nullptr, HKEY parent = HKEY_LOCAL_MACHINE);

// --- account and rights -----------------------------------------------------------

// A SID made by AllocateAndInitializeSid, freed with FreeSid.
class YxSid
{
public:
    YxSid() : m_sid(nullptr) {}
    ~YxSid() { Free(); }
    YxSid(const YxSid&) = delete;
    YxSid& operator=(const YxSid&) = delete;

    // Replace the held SID; the error of AllocateAndInitializeSid.
    HRESULT Init1(SID_IDENTIFIER_AUTHORITY authority, DWORD sub0);
    HRESULT Init2(SID_IDENTIFIER_AUTHORITY authority, DWORD sub0, DWORD sub1);
    void Free();
    PSID Get() const { return m_sid; }

private:
    PSID m_sid;
};

// GetTokenInformation into the block, which grows to the size the call asks
// for while it reports an insufficient buffer.
HRESULT YxGetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS infoClass, YxBsob& block);

// S_OK when the process runs as LocalSystem, S_FALSE when not, else the error.
HRESULT IsLocalSystemAccount(IYxLog* log = nullptr);
// S_OK and the attributes of BUILTIN\Administrators (S-1-5-32-544) in the
// process token, S_FALSE when the token does not hold the group.
HRESULT YxIsAdminGroupMember(DWORD* attributes);
// S_OK when the process token has no enabled membership in
// BUILTIN\Administrators (missing, deny-only or disabled), S_FALSE when it
// has one, else the error.
HRESULT YxIsElevationNeeded();
// S_OK; the error of LookupPrivilegeValueW for an unknown name; E_ACCESSDENIED
// when the adjustment fails or the token does not hold the privilege.
HRESULT YxEnablePrivilege(HANDLE token, const wchar_t* privilege, bool enable);

// --- ending the session --------------------------------------------------------------

#define YX_EXIT_LOGOFF 0u
#define YX_EXIT_POWEROFF 1u
#define YX_EXIT_RESTART 2u
#define YX_EXIT_SUSPEND 3u
#define YX_EXIT_HIBERNATE 4u

// Log off, power off or restart (ExitWindowsEx), suspend or hibernate
// (SetSystemPowerState); on NT the shutdown privilege is enabled first. True
// when the request was accepted.
bool YxExitWindows(uint32_t kind, bool force);

// Seams standing in for the two calls that would end the session: no test may
// reach them. A null member keeps the platform call.
typedef BOOL (*YxExitWindowsExFn)(UINT flags, DWORD reason);
typedef BOOL (*YxSetSystemPowerStateFn)(BOOL suspend, BOOL force);
struct YX_EXIT_WINDOWS_SEAM
{
    YxExitWindowsExFn pfnExitWindowsEx;
    YxSetSystemPowerStateFn pfnSetSystemPowerState;
};
// Copies the seam (null: the platform calls again).
void YxExitWindowsSetSeam(const YX_EXIT_WINDOWS_SEAM* seam);
