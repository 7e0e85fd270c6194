// The layer's own side of the driver registry (Drivers.cpp), used by the connection: what is
// registered, copied out under the registry's lock.
#pragma once

#include <string_view>

#include "ado/ADODB.h"

namespace ado {

// The factory registered under Name (letter case aside), or an empty one.
TDriverFactory FindDriver(std::u16string_view Name);
// The login dialog set by SetLoginDialog, or an empty one.
TLoginDialog CurrentLoginDialog();

}  // namespace ado
