# benchmarks of the mail area
lindora_add_bench(card
    SOURCES bench_card.cpp
    LIBS lindora_service)
