# The real program's CPU in the tray, its output thread's wake-ups, the sound server's streams
# and the tray click to first paint, on the end-to-end suite's private desktop (node script;
# needs Xvfb, trayer, PulseAudio, WebKitWebDriver and e2e/node_modules).
if(TARGET dravelin)
  set(cpu_bench_launcher ${CMAKE_CURRENT_BINARY_DIR}/cpu_bench)
  file(GENERATE OUTPUT ${cpu_bench_launcher}
       CONTENT "#!/bin/sh\nexec node ${CMAKE_CURRENT_LIST_DIR}/cpu_bench.mjs --build ${CMAKE_BINARY_DIR} \"$@\"\n"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                        WORLD_EXECUTE)
endif()
