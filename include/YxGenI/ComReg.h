// COM registration of framework classes: the ProgID, versioned ProgID and
// CLSID keys under HKEY_CLASSES_ROOT that let the system's COM runtime create
// a class as an in-process server, written from the class's own information
// and taken out again. Class objects reach it through YxObjEp::UpdateRegistry.
#pragma once

#include "YxGenI/ClassObj.h"

// The registration record: the first ProgID component and the server module's path.
typedef YX_CLASS_REG YX_COM_REG_INFO;

// One string value: into parent\subkey (created, KEY_WRITE) or, without a
// subkey, into parent itself. A null name writes the default value (the
// empty string for a null text); a name without a text writes nothing (S_OK).
HRESULT YxComSetKeyValue(HKEY parent, const wchar_t* subkey, const wchar_t* valueName, const wchar_t* text);

// Registers (registerIt non-zero) or unregisters the class. A step that finds
// no key (0x80070002) counts as done; any other failure ends the operation and
// leaves what was written before it.
HRESULT YxComRegisterClass(const YX_COM_REG_INFO* info, IYxClassInfo* classInfo, BOOL registerIt);
