# tests of the storage area
lindora_add_test(db_schema SOURCES test_db_schema.cpp test_storage_fixture.h LIBS lindora_db)
