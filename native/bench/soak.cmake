# The real program left running for hours (node script; needs Xvfb, trayer, PulseAudio, xdotool,
# sqlite3 and e2e/node_modules): each process's memory every few minutes, and its growth. Its
# stand-in desktop windows come from a small XCB helper built here.
if(TARGET dravelin)
  pkg_check_modules(SOAK_XCB REQUIRED IMPORTED_TARGET xcb)
  add_executable(soak_windows ${CMAKE_CURRENT_LIST_DIR}/tools/soak_windows.c)
  target_link_libraries(soak_windows PRIVATE PkgConfig::SOAK_XCB)
  dravelin_node_bench(soak_bench)
endif()
