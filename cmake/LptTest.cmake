# The one way a test is registered.
#
# lpt_add_test(<name> LAYER <layer>
#     [SOURCES <file>...] [LIBS <target>...]   build the QtTest program <name>
#     [COMMAND <program or target> <arg>...]   or run this (default: the program <name>)
#     [NEEDS <x11|root|fuse|dpkg|qemu|desktops>...] what the machine must offer
#     [OWN_NETWORK]                            listens on or connects to the code word port
#     [SLOW]                                   in process, but not for the quick preset
#     [DEPENDS <target>...] [DEFINITIONS <definition>...]
#     [ENVIRONMENT <name=value>...] [TIMEOUT <seconds>] [PROPERTIES <name> <value>...])
#
# The test is called <layer>.<name> and carries each need as a label. Without
# x11 it runs on Qt's offscreen platform; without any need it is in-process
# and, unless SLOW, labelled quick. Every test runs through tests/run-test.sh,
# which turns a missing need or a case the test skipped into a skip on a
# developer's machine and into a failure in CI, and gives an OWN_NETWORK test
# a network namespace of its own, so that such tests run side by side (tests
# in X take one lock instead: they share the X server).
set(LPT_TEST_RUNNER ${CMAKE_CURRENT_LIST_DIR}/../tests/run-test.sh)
cmake_path(NORMAL_PATH LPT_TEST_RUNNER)
set(lpt_test_needs x11 root fuse dpkg qemu desktops)

function(lpt_add_test name)
    cmake_parse_arguments(PARSE_ARGV 1 ARG "OWN_NETWORK;SLOW" "LAYER;TIMEOUT"
        "SOURCES;LIBS;COMMAND;NEEDS;DEPENDS;DEFINITIONS;ENVIRONMENT;PROPERTIES")
    if(NOT ARG_LAYER)
        message(FATAL_ERROR "lpt_add_test(${name}): LAYER is missing")
    endif()
    foreach(need IN LISTS ARG_NEEDS)
        if(NOT need IN_LIST lpt_test_needs)
            message(FATAL_ERROR "lpt_add_test(${name}): unknown need '${need}' (${lpt_test_needs})")
        endif()
    endforeach()

    if(ARG_SOURCES)
        qt_add_executable(${name} ${ARG_SOURCES})
        set_target_properties(${name} PROPERTIES WIN32_EXECUTABLE OFF MACOSX_BUNDLE OFF)
        target_link_libraries(${name} PRIVATE Qt6::Test ${ARG_LIBS})
        target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
        if(ARG_DEFINITIONS)
            target_compile_definitions(${name} PRIVATE ${ARG_DEFINITIONS})
        endif()
        if(ARG_DEPENDS)
            add_dependencies(${name} ${ARG_DEPENDS})
        endif()
    endif()
    set(command ${ARG_COMMAND})
    if(NOT command)
        set(command ${name})
    endif()
    list(POP_FRONT command program)
    set(program_target)
    if(TARGET ${program})
        set(program_target ${program})
        set(program $<TARGET_FILE:${program}>)
    endif()

    set(runner ${LPT_TEST_RUNNER})
    if(ARG_NEEDS)
        list(JOIN ARG_NEEDS , needs)
        list(APPEND runner --needs ${needs})
    endif()
    if(ARG_OWN_NETWORK)
        list(APPEND runner --own-network)
    endif()
    add_test(NAME ${ARG_LAYER}.${name} COMMAND ${runner} -- ${program} ${command})

    set(labels ${ARG_NEEDS})
    set(environment ${ARG_ENVIRONMENT})
    if(NOT "x11" IN_LIST ARG_NEEDS)
        list(PREPEND environment QT_QPA_PLATFORM=offscreen)
    endif()
    if(NOT ARG_NEEDS AND NOT ARG_SLOW)
        list(APPEND labels quick)
        # What the quick build preset builds.
        if(NOT TARGET lpt_quick_tests)
            add_custom_target(lpt_quick_tests)
        endif()
        if(program_target)
            add_dependencies(lpt_quick_tests ${program_target})
        endif()
    endif()
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    # run-test.sh's code for "skipped".
    set_tests_properties(${ARG_LAYER}.${name} PROPERTIES
        SKIP_RETURN_CODE 77 TIMEOUT ${ARG_TIMEOUT} ${ARG_PROPERTIES})
    if(labels)
        set_tests_properties(${ARG_LAYER}.${name} PROPERTIES LABELS "${labels}")
    endif()
    if(environment)
        set_tests_properties(${ARG_LAYER}.${name} PROPERTIES ENVIRONMENT "${environment}")
    endif()
    if("x11" IN_LIST ARG_NEEDS)
        # The real X server in DISPLAY, whatever platform the caller's session chose.
        set_tests_properties(${ARG_LAYER}.${name} PROPERTIES
            ENVIRONMENT_MODIFICATION QT_QPA_PLATFORM=unset:)
        # One X server and window manager for all: windows of two tests
        # would meet in one another's lists.
        set_property(TEST ${ARG_LAYER}.${name} APPEND PROPERTY RESOURCE_LOCK x11_display)
    endif()
endfunction()
