# Asset serving (decompression on every request, the page's policy completion) and the
# permission checks the bridge runs on each call.
add_executable(config_bench ${CMAKE_CURRENT_LIST_DIR}/config_bench.cpp)
target_link_libraries(config_bench PRIVATE dravelin_config benchmark::benchmark)
