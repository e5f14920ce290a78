# tests of the storage area
lindora_add_test(model SOURCES test_model.cpp LIBS lindora_model)
lindora_add_test(db_schema SOURCES test_db_schema.cpp test_storage_fixture.h LIBS lindora_formats)
lindora_add_test(member_store SOURCES test_member_store.cpp test_storage_fixture.h LIBS lindora_formats)
lindora_add_test(member_csv SOURCES test_member_csv.cpp test_storage_fixture.h LIBS lindora_formats)
lindora_add_test(app_settings SOURCES test_app_settings.cpp test_storage_fixture.h
    LIBS lindora_settings)
lindora_add_test(member_import SOURCES test_member_import.cpp test_storage_fixture.h
    LIBS lindora_formats)
lindora_add_test(member_export SOURCES test_member_export.cpp test_storage_fixture.h
    LIBS lindora_formats)
lindora_add_test(db_faults SOURCES test_db_faults.cpp test_storage_fixture.h LIBS lindora_core)
# Spreadsheet fixtures come from python3-openpyxl, python3-odf and LibreOffice headless, host
# programs; under Wine tests/wine/spreadsheets.py drives the command line with the same files.
if(NOT WIN32)
    lindora_add_test(spreadsheet SOURCES test_spreadsheet.cpp test_storage_fixture.h
        LIBS lindora_formats TIMEOUT 600)
endif()
