# tests of the foundation area
lindora_add_test(birthday SOURCES test_birthday.cpp LIBS lindora_base)
