# benchmarks of the service area
lindora_add_bench(run
    SOURCES bench_run.cpp ${PROJECT_SOURCE_DIR}/tests/test_service_support.cpp
    LIBS lindora_core)
lindora_add_bench(run_qt_start SOURCES bench_run_qt_start.cpp LIBS Qt6::Core)
add_dependencies(bench_run lindora bench_run_qt_start)
