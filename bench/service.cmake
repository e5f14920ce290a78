# benchmarks of the service area
# The loopback figures need the test SMTP server, which comes with the tests.
if(TARGET lindora_test_support)
    lindora_add_bench(run
        SOURCES bench_run.cpp smtp_sink.cpp ${PROJECT_SOURCE_DIR}/tests/test_service_support.cpp
        LIBS lindora_core lindora_test_support)
    lindora_add_bench(run_qt_start SOURCES bench_run_qt_start.cpp LIBS Qt6::Core)
    add_dependencies(bench_run lindora bench_run_qt_start)
endif()

# A run of 20 mails against a server that takes connections and never answers.
if(TARGET lindora_test_support)
    lindora_add_bench(blackhole SOURCES bench_blackhole.cpp LIBS lindora_core lindora_test_support)
endif()

# Memory and mail size of cards with a 12 MP photo, against the file attached as it is.
if(TARGET lindora_test_support)
    lindora_add_bench(card_picture SOURCES bench_card_picture.cpp LIBS lindora_core lindora_test_support)
endif()

# 300 mails with a limit of 30 a minute: wall time and the CPU the waiting costs.
if(TARGET lindora_test_support)
    lindora_add_bench(rate_limit SOURCES bench_rate_limit.cpp LIBS lindora_core lindora_test_support)
endif()

# The day's copy of 10,000 members and 1,000,000 log rows against cp and the run it precedes.
if(TARGET lindora_test_support)
    lindora_add_bench(backup SOURCES bench_backup.cpp smtp_sink.cpp LIBS lindora_core lindora_test_support)
endif()

# 300 cards with the copy in the sent folder on against off (Dovecot on loopback).
if(TARGET lindora_test_support)
    lindora_add_bench(sent_copy
        SOURCES bench_sent_copy.cpp smtp_sink.cpp
        LIBS lindora_core lindora_test_support)
endif()
