// cpp-httplib for the loopback test servers. On Windows it includes
// <windows.h>, whose function-name macros would rename the project's own
// members of the same names in every file that includes this one.
#pragma once

#include <httplib.h>

#undef FindResource
// The generated problem records' GetMessage().
#undef GetMessage
