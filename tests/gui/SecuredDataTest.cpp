#include "GuiTestUtil.h"
