# The real program's CPU in the tray, its output thread's wake-ups, the sound server's streams
# and the tray click to first paint, on the end-to-end suite's private desktop (node script;
# needs Xvfb, trayer, PulseAudio, WebKitWebDriver and e2e/node_modules).
if(TARGET dravelin)
  dravelin_node_bench(cpu_bench)
endif()
