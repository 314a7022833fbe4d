// OpenSSL keeps some state per thread (its error queue, random generators).
// On Linux it frees that state when a thread ends; on Windows only its DLL
// does, from DllMain. Linked statically, as here, it needs the program to
// call OPENSSL_thread_stop in every ending thread: a TLS callback does, which
// Windows' loader runs in each thread as it ends (after the C runtime's own).
// fh_base's users link this object through the undefined symbol CMake adds.
#include <windows.h>

#include <openssl/crypto.h>

namespace {

void NTAPI stopOpensslThread(PVOID, DWORD reason, PVOID) {
  // A no-op in a thread that never used OpenSSL, or after OpenSSL's clean-up.
  if (reason == DLL_THREAD_DETACH) OPENSSL_thread_stop();
}

}  // namespace

// .CRT$XLA to .CRT$XLZ hold the callbacks, in name order; the C runtime's are
// in XLC and XLD.
extern "C" __attribute__((used, section(".CRT$XLF"))) const PIMAGE_TLS_CALLBACK fh_openssl_thread_stop =
    stopOpensslThread;
