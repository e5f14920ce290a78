# benchmarks of the smtp area: mails per second against Python's smtplib on the same server.
if(TARGET lindora_test_support)
    lindora_add_bench(smtp SOURCES bench_smtp.cpp smtp_sink.cpp LIBS lindora_mailer lindora_test_support)
endif()
