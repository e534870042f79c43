# One way to add a test, so every test runs headless and in the same locale whatever the machine.
function(tactilumen_add_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES;ENVIRONMENT;LABELS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} GTest::gtest GTest::gmock)
    add_test(NAME ${name} COMMAND ${name})
    set(environment "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8;ASAN_OPTIONS=detect_leaks=1;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp")
    if(WIN32)
        # Run by Wine (the emulator), with the runtime beside the test programs.
        add_dependencies(${name} test_runtime)
        list(APPEND environment "WINEDEBUG=-all" "TACTILUMEN_SKIPPED=${TACTILUMEN_SKIPPED_ENV}")
    endif()
    set_tests_properties(${name} PROPERTIES
        ENVIRONMENT "${environment};${ARG_ENVIRONMENT}"
        LABELS "${ARG_LABELS}"
        TIMEOUT 300)
endfunction()
