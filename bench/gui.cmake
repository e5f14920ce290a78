# benchmarks of the gui area
lindora_add_bench(gui_baseline SOURCES bench_gui_baseline.cpp LIBS Qt6::Widgets)
lindora_add_bench(gui_start SOURCES bench_gui_start.cpp club_fixture.h LIBS lindora_formats)
add_dependencies(bench_gui_start lindora bench_gui_baseline)
lindora_add_bench(gui_templates SOURCES bench_gui_templates.cpp LIBS lindora_gui)
lindora_add_bench(gui_log SOURCES bench_gui_log.cpp LIBS lindora_gui)
# The members page's refresh and search against a bare table.
lindora_add_bench(gui_members SOURCES bench_gui_members.cpp LIBS lindora_gui Qt6::Test)
# The overview's opening and refresh at 10,000 members and 1,000,000 log rows against the
# members page's refresh.
lindora_add_bench(gui_overview SOURCES bench_gui_overview.cpp LIBS lindora_gui Qt6::Test)
lindora_add_bench(gui_first_frame SOURCES bench_gui_first_frame.cpp club_fixture.h LIBS lindora_gui Qt6::Test)
