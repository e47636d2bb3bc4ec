# Precompiled headers: Qt's and the standard library's headers are most of
# every compile, and are parsed here once per tree instead of once per
# translation unit. Every target reuses one of two headers, by the Qt
# modules whose compile definitions it gets (QT_CORE_LIB ... QT_WIDGETS_LIB):
# a compiler takes a precompiled header only where the macros it reads are
# defined as when it was built. QtTest is in neither: its
# QT_TESTCASE_BUILDDIR differs from folder to folder.
#
# On by default with clang only. Clang reads its header (30 MB) lazily: the
# sanitizer tree took 307 CPU-seconds instead of 439. Gcc maps all of its
# own (150 MB even for <QString> alone) into every compile: the normal tree
# saved 88 s of user time and spent 78 s more in the kernel.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set(lpt_precompile_default ON)
else()
    set(lpt_precompile_default OFF)
endif()
option(LPT_PRECOMPILE_HEADERS "Precompile Qt's and the standard headers" ${lpt_precompile_default})

# The Qt modules whose definitions <target> gets: its own links and, through
# them, what the project's libraries pass on (not $<LINK_ONLY:...>, which
# passes no definitions).
function(lpt_qt_modules target out)
    set(modules)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
        set(links)
    else()
        get_target_property(links ${target} LINK_LIBRARIES)
    endif()
    get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
    foreach(link IN LISTS links interface)
        if(link STREQUAL "Qt6::Widgets")
            list(APPEND modules Core Gui Widgets)
        elseif(link STREQUAL "Qt6::Gui")
            list(APPEND modules Core Gui)
        elseif(link MATCHES "^Qt6::(Core|Test)$")
            list(APPEND modules Core)
        elseif(link MATCHES "^Qt6::(.*)")
            list(APPEND modules ${CMAKE_MATCH_1})
        elseif(TARGET ${link} AND NOT link MATCHES "^(Qt6|PkgConfig|Threads)::")
            lpt_qt_modules(${link} linked)
            list(APPEND modules ${linked})
        endif()
    endforeach()
    list(REMOVE_DUPLICATES modules)
    set(${out} ${modules} PARENT_SCOPE)
endfunction()

function(lpt_targets_in directory out)
    get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
    foreach(subdirectory IN LISTS subdirectories)
        lpt_targets_in(${subdirectory} more)
        list(APPEND targets ${more})
    endforeach()
    set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Called once every target is defined.
function(lpt_precompile_headers)
    if(NOT LPT_PRECOMPILE_HEADERS)
        return()
    endif()
    lpt_targets_in(${PROJECT_SOURCE_DIR} targets)
    foreach(group core widgets)
        add_library(lpt_pch_${group} OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch/empty.cpp)
        target_precompile_headers(lpt_pch_${group} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch/${group}.h)
        target_include_directories(lpt_pch_${group} PRIVATE ${PROJECT_SOURCE_DIR})
    endforeach()
    target_link_libraries(lpt_pch_core PRIVATE Qt6::Core)
    target_link_libraries(lpt_pch_widgets PRIVATE Qt6::Widgets)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
            continue()
        endif()
        lpt_qt_modules(${target} modules)
        list(SORT modules)
        if(modules STREQUAL "Core")
            set_target_properties(${target} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM lpt_pch_core)
        elseif(modules STREQUAL "Core;Gui;Widgets")
            set_target_properties(${target} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM lpt_pch_widgets)
        endif()
    endforeach()
endfunction()
