# Classifier throughput: compiled title rules reused versus compiled for every call.
add_executable(context_bench ${CMAKE_CURRENT_LIST_DIR}/context_bench.cpp)
target_link_libraries(context_bench PRIVATE dravelin_context benchmark::benchmark)
