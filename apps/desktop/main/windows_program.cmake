# The program on Windows: the same wiring as on Linux over the Win32 shell,
# a program of the windowed kind (no console window of its own). Its window
# program (WebView2) is not built yet (docs/windows.md); the end-to-end test
# puts the shell's stand-in window program beside it.
add_executable(fernhollow WIN32 main.cpp)
fh_warnings(fernhollow)
target_link_libraries(fernhollow PRIVATE fh::desktop_app fh::desktop_notify fh::desktop_wakeup fh::shell_win32
  fh::app_version fh::desktop_release_key)

# End to end under Xvfb, in a Wine prefix of its own with a tray
# (cmake/WineDesktop.cmake): the command line, the login start, the tray's
# menu, a second start, Quit and --quit, starting at login through the
# page's row, and against the build host's simulator (HostTools.cmake) the
# page's machine calls and a warning's balloon with its hold in the menu.
if(NOT FH_PLATFORM_SIM)
  message(FATAL_ERROR
    "app_windows_program_e2e runs against the platform simulator, which FH_PLATFORM_SIM=OFF leaves out")
endif()
add_test(NAME app_windows_program_e2e
  COMMAND ${FH_XVFB_RUN} -a -s "-screen 0 1280x800x24" /usr/bin/python3
          ${CMAKE_CURRENT_SOURCE_DIR}/test/windows_program_test.py --wine ${CMAKE_CROSSCOMPILING_EMULATOR}
          --program $<TARGET_FILE:fernhollow> --sim ${FH_HOST_PLATFORM_SIM}
          --window-program $<TARGET_FILE:fake_window_program>
          --stage ${CMAKE_CURRENT_BINARY_DIR}/program-e2e --out ${CMAKE_BINARY_DIR}/screenshots/program
          --version ${PROJECT_VERSION})
set_tests_properties(app_windows_program_e2e PROPERTIES LABELS app TIMEOUT 240)
fh_desktop_test(app_windows_program_e2e)
add_dependencies(fernhollow fake_window_program)
