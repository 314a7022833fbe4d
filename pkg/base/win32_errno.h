// Windows' error codes as the errno values the shared code reports
// ("no such file or directory"), Windows only.
#pragma once

namespace base {

// The errno value nearest to a GetLastError() code; EIO for the rest.
int errnoFromWin32(unsigned long error);

}  // namespace base
