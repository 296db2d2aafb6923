// Secured values: settings and data that must not lie in the clear (the
// excluded words, the translation providers' keys, clipboard excerpts) are
// kept as protected bytes. A value is saved in the framework's value form and
// protected at one of four levels:
//   MEMORY 0   the crypt object's memory protection, valid in this process run;
//   CURUSER 10 data protection with the current user's key;
//   SYSUSER 11 data protection with the system account's key, in the elevated
//              helper while it impersonates the system account;
//   DEVICE 12  data protection with the machine's key.
// Every data protection call passes the same entropy; any other level is
// treated like CURUSER.
#pragma once

#include "YxGenI.h"
#include "YxGenI/Crypt.h"
#include "YxQuellix.h"

// The levels are the GUI engine's, which hands them on unchanged.
#define SECUREDATA_LVL_MEMORY ((uint32_t)eQuellixEngine_SecureDataLevel_MEMORY)
#define SECUREDATA_LVL_CURUSER ((uint32_t)eQuellixEngine_SecureDataLevel_CURUSER)
#define SECUREDATA_LVL_SYSUSER ((uint32_t)eQuellixEngine_SecureDataLevel_SYSUSER)
#define SECUREDATA_LVL_DEVICE ((uint32_t)eQuellixEngine_SecureDataLevel_DEVICE)

// The protection entropy: the same in every build, or nothing protected by
// another build can be read.
extern const GUID kAppProtectionEntropy;

// The application base's part that protects data (its crypt object, made on
// first use and kept).
class CMainAppSecuredData
{
public:
    HRESULT GetCrypt(IYxCrypt** out);
    // context: none, or an elevation context (CMainAppElevCtxImpl) for level
    // 11. The blob is the caller's; unprotected output is marked to be wiped.
    HRESULT ProtectData(IUnknown* context, uint32_t level, bool unprotect, const void* data, uint32_t size,
                        CYxCryptDataBlob* out);

private:
    YxP<IYxCrypt> m_crypt;
};

// Level 11: through the helper's system-user context of the elevation
// context (E_INVALIDARG without a context, CLASS_E_CLASSNOTAVAILABLE for
// another object).
HRESULT SysUserProtectData(IUnknown* context, bool unprotect, const void* data, uint32_t size, CYxCryptDataBlob* out,
                           const YX_MEM& entropy);

// A value as protected bytes (empty texts and byte values give empty bytes
// without protecting anything). UTF-16 texts are kept as UTF-8.
HRESULT SetSecuredValue(CMainAppSecuredData& secured, IUnknown* context, uint32_t level, YX_VAL* value, YxBsob* out);
// The value of protected bytes. S_FALSE and the value untouched for empty
// bytes and for bytes that cannot be unprotected (another user or machine, a
// damaged block, another entropy) or read: those are never handed out as the
// value, and a warning line says the value was dropped.
HRESULT GetSecuredValue(CMainAppSecuredData& secured, IUnknown* context, uint32_t level, const void* bytes,
                        uint32_t size, YX_VAL* out);
// The former form of the providers' keys (settings version 2): after
// unprotecting, u32 kind and u32 flags, then for UTF-8 texts only a u32
// length and the bytes; flags bit 0 is an empty value. S_FALSE as above.
HRESULT GetSecuredValueOldFmt(CMainAppSecuredData& secured, IUnknown* context, uint32_t level, const void* bytes,
                              uint32_t size, YX_VAL* out);
