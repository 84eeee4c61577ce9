# The whole program against headless Chromium on the same built page: summed PSS hidden and
# shown, and launch to the page's load event. Needs Xvfb, trayer, chromium and python3.
if(TARGET dravelin AND TARGET dravelin_shell_testing)
  add_executable(program_bench ${CMAKE_CURRENT_LIST_DIR}/program_bench.cpp)
  target_link_libraries(program_bench PRIVATE dravelin_app dravelin_shell_testing
                        benchmark::benchmark)
  target_compile_definitions(program_bench PRIVATE DRAVELIN_BINARY="$<TARGET_FILE:dravelin>"
                             DRAVELIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_dependencies(program_bench dravelin)
endif()
