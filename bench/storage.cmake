# benchmarks of the storage area
lindora_add_bench(storage_csv_import SOURCES storage_csv_import.cpp LIBS lindora_formats)
lindora_add_bench(storage_queries SOURCES storage_queries.cpp LIBS lindora_formats)
lindora_add_bench(storage_member_import SOURCES storage_member_import.cpp LIBS lindora_formats)
# The member file readers over growing hostile files: linear or not.
lindora_add_bench(storage_hostile_readers SOURCES storage_hostile_readers.cpp LIBS lindora_formats)
lindora_add_bench(storage_spreadsheet_import SOURCES storage_spreadsheet_import.cpp LIBS lindora_formats)
lindora_add_bench(storage_settings SOURCES storage_settings.cpp LIBS lindora_settings)
