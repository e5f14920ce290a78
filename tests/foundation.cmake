# tests of the foundation area
lindora_add_test(birthday SOURCES test_birthday.cpp LIBS lindora_base)
lindora_add_test(jubilee SOURCES test_jubilee.cpp LIBS lindora_base)

# The icon beside the test executables, without waiting for the program to link.
add_custom_target(foundation_test_assets
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/bin/assets
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${PROJECT_SOURCE_DIR}/assets/lindora.png
            ${PROJECT_BINARY_DIR}/bin/assets/lindora.png)
lindora_add_test(paths SOURCES test_paths.cpp LIBS lindora_base Qt6::Gui)
add_dependencies(test_paths foundation_test_assets)

# Runs the built program as a separate process.
lindora_add_test(cli SOURCES test_cli.cpp LIBS lindora_cli)
add_dependencies(test_cli lindora)

lindora_add_test(mail_providers SOURCES test_mail_providers.cpp LIBS lindora_base)
lindora_add_test(about SOURCES test_about.cpp LIBS lindora_base)
