# Store benchmarks: per-context usage totals over a large usage log.
add_executable(store_bench ${CMAKE_CURRENT_LIST_DIR}/store_bench.cpp)
target_link_libraries(store_bench PRIVATE dravelin_storage benchmark::benchmark
                      benchmark::benchmark_main)
