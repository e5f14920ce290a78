# tests of the service area
lindora_add_test(service
    SOURCES test_service.cpp test_service_support.cpp test_service_support.h
    LIBS lindora_core lindora_test_support)

lindora_add_test(catch_up
    SOURCES test_catch_up.cpp test_service_support.cpp test_service_support.h
    LIBS lindora_core lindora_test_support)

# Runs the built program, so it needs it built first.
lindora_add_test(e2e
    SOURCES test_e2e.cpp test_service_support.cpp test_service_support.h
    LIBS lindora_core lindora_test_support
    TIMEOUT 600)
add_dependencies(test_e2e lindora)

# Scores the three kinds of mail with SpamAssassin (Debian's, local tests only); the filter is
# a program of the Linux side, so the Windows build under Wine has no such test.
if(NOT WIN32)
    lindora_add_test(spam_score SOURCES test_spam_score.cpp LIBS lindora_core lindora_test_support)
endif()

# Members' data private by default: the members' say in a run, export, forgetting, retention,
# file modes (with a second local user where the machine allows it).
lindora_add_test(privacy
    SOURCES test_privacy.cpp test_service_support.cpp test_service_support.h
    LIBS lindora_core lindora_test_support)
# Temporary failures tried again the same day, a server that is gone, the provider's limits.
lindora_add_test(delivery
    SOURCES test_delivery.cpp
    LIBS lindora_core lindora_test_support)
# Taken mails survive a stalled or full send log; unfillable templates fail only their mails.
lindora_add_test(exactly_once
    SOURCES test_exactly_once.cpp test_service_support.cpp test_service_support.h
    LIBS lindora_core lindora_test_support)

# The program as a process: graceful stop, one lock per database file, refused damaged files.
if(NOT WIN32)
    lindora_add_test(run_process
        SOURCES test_run_process.cpp test_service_support.cpp test_service_support.h
        LIBS lindora_core lindora_test_support
        TIMEOUT 600)
    add_dependencies(test_run_process lindora)
endif()

# The plan of a day's mails against the run of that day.
lindora_add_test(plan
    SOURCES test_plan.cpp test_service_support.cpp test_service_support.h
    LIBS lindora_core lindora_test_support)

# Links, FIFOs and another user's files planted beside the database; the modes of what the
# program writes (Linux file modes; the Windows side has its own cases under Wine).
if(NOT WIN32)
    lindora_add_test(planted_files
        SOURCES test_planted_files.cpp test_service_support.cpp test_service_support.h
        LIBS lindora_core lindora_test_support)
endif()

# A link (on Windows also a junction) planted as the run lock or the journal is refused.
lindora_add_test(planted_links SOURCES test_planted_links.cpp LIBS lindora_core lindora_test_support)
# Backups and restores that send nothing twice, killed and full-disk backups, retention.
if(NOT WIN32)
    lindora_add_test(backup
        SOURCES test_backup.cpp test_service_support.cpp test_service_support.h
        LIBS lindora_core lindora_test_support
        TIMEOUT 600)
endif()

# Jubilees and round birthdays: reminders ahead, the card on the day, once across a kill.
if(NOT WIN32)
    lindora_add_test(jubilee_run
        SOURCES test_jubilee_run.cpp test_service_support.cpp test_service_support.h
        LIBS lindora_core lindora_test_support)
endif()
