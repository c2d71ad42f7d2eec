# Compiler cache, warnings, sanitizers and the test helper shared by every target.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
    set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

# mold, else lld, links the programs and libraries several times faster than GNU ld; every
# executable carries the sanitizers' runtime and the debug information of all its objects.
include(CheckLinkerFlag)
foreach(linker mold lld)
    check_linker_flag(CXX -fuse-ld=${linker} TDC_LINKER_${linker})
    if(TDC_LINKER_${linker})
        add_link_options(-fuse-ld=${linker})
        break()
    endif()
endforeach()

add_compile_options(-Wall -Wextra)
# File and line reach the log pattern in every build type.
add_compile_definitions(QT_NO_CAST_TO_ASCII QT_USE_QSTRINGBUILDER QT_MESSAGELOGCONTEXT)

if(TDC_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(TDC_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()

# Precompiled headers: the standard and Qt headers that at least half of a library's sources
# include, directly or through the project's headers (cmake/precompiled, one layer per kind of
# target), are parsed once for the library instead of once for each source; the tests of a folder
# share one (tdc_add_test). No header of the project is among them: a change to one rebuilds only
# what includes it. A layer holds no more than its sources share, as every source loads all of
# it. The compiler cache keeps hitting with them when it may ignore the precompiled header's
# definitions and time macros (CCACHE_SLOPPINESS, see scripts/build.sh).
option(TDC_PRECOMPILE_HEADERS "Precompile the standard and Qt headers that the sources share" ON)

#   tdc_precompile_headers(<target> <core|network|sync|gui|test|guitest>)
function(tdc_precompile_headers target layer)
    if(TDC_PRECOMPILE_HEADERS)
        target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/precompiled)
        target_precompile_headers(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:<precompiled_${layer}.h$<ANGLE-R>>")
    endif()
endfunction()

# Unity build of the libraries: each batch of eight of a library's sources compiles as one source,
# so that the inline code of Qt and the standard library they share is instantiated, instrumented
# and emitted once a batch instead of once a source. A change to a source recompiles its batch.
# The batches include their sources by their paths in the project, so that a batch, its file names
# (__FILE__, relative as the compiler cache passes them) and its preprocessed text are the same in
# every clone and the compiler cache of another clone hits on it (CMake's own unity build includes
# them by absolute paths).
option(TDC_UNITY_BUILD "Compile the libraries' sources in batches" ON)

# Sources that define a file-local name (an unnamed namespace's or a static one) that another source
# of the library defines too compile alone: in one batch the second would not compile, or would
# call the first one's overload. So do generated sources and those with definitions or options of
# their own (name those set after the call).
#   tdc_unity_build(<target> [ALONE <source>...])
function(tdc_unity_build target)
    cmake_parse_arguments(U "" "" "ALONE" ${ARGN})
    if(NOT TDC_UNITY_BUILD)
        return()
    endif()
    set(alone)
    foreach(source IN LISTS U_ALONE)
        get_filename_component(source ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
        list(APPEND alone ${source})
    endforeach()
    get_target_property(sources ${target} SOURCES)
    set(batched)
    foreach(source IN LISTS sources)
        get_filename_component(source ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
        string(FIND "${source}" "${CMAKE_CURRENT_SOURCE_DIR}/" in_folder)
        get_source_file_property(definitions ${source} COMPILE_DEFINITIONS)
        get_source_file_property(options ${source} COMPILE_OPTIONS)
        if(source MATCHES "\\.cpp$" AND in_folder EQUAL 0 AND NOT source IN_LIST alone
           AND NOT definitions AND NOT options)
            list(APPEND batched ${source})
        endif()
    endforeach()
    list(REMOVE_DUPLICATES batched)
    set(folder ${CMAKE_CURRENT_BINARY_DIR}/${target}_batches)
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
    set(batch 0)
    set(content)
    list(LENGTH batched count)
    set(index 0)
    foreach(source IN LISTS batched)
        file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${source})
        string(APPEND content "#include \"${relative}\"\n")
        math(EXPR index "${index} + 1")
        math(EXPR in_batch "${index} % 8")
        if(in_batch EQUAL 0 OR index EQUAL count)
            set(file ${folder}/batch_${batch}.cpp)
            file(GENERATE OUTPUT ${file} CONTENT "// ${target}'s sources compiled as one\n${content}")
            # A batch includes sources, and the compiler takes their types for a header's, which
            # other files could include: a field of a type of the source's own anonymous namespace
            # then draws a warning that does not hold for a source compiled in one batch only.
            set_source_files_properties(${file} TARGET_DIRECTORY ${target} PROPERTIES GENERATED ON SKIP_AUTOGEN ON
                COMPILE_OPTIONS $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
            target_sources(${target} PRIVATE ${file})
            math(EXPR batch "${batch} + 1")
            set(content)
        endif()
    endforeach()
    set_source_files_properties(${batched} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
endfunction()

# The tests of a folder link the same libraries, so they compile with the same options and
# definitions and can share the precompiled header of the folder's first test: the test layer's,
# or the one TDC_TEST_PRECOMPILED_LAYER names in the folder. Making one takes as long as compiling
# four or five tests without it saves: a folder of fewer tests compiles them without.
function(tdc_share_test_precompiled_headers target)
    file(GLOB folder_tests ${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp)
    list(LENGTH folder_tests folder_test_count)
    if(NOT TDC_PRECOMPILE_HEADERS OR folder_test_count LESS 4)
        return()
    endif()
    # A test's AutoMoc unit is empty when the test includes its own moc file, as most do:
    # loading the precompiled header would take longer than compiling it.
    set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/mocs_compilation.cpp
        PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    get_property(first DIRECTORY PROPERTY TDC_TEST_PRECOMPILED_TARGET)
    if(first)
        target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/precompiled)
        target_precompile_headers(${target} REUSE_FROM ${first})
    else()
        if(NOT TDC_TEST_PRECOMPILED_LAYER)
            set(TDC_TEST_PRECOMPILED_LAYER test)
        endif()
        tdc_precompile_headers(${target} ${TDC_TEST_PRECOMPILED_LAYER})
        set_property(DIRECTORY PROPERTY TDC_TEST_PRECOMPILED_TARGET ${target})
    endif()
endfunction()

# What every test and benchmark run gets: leak detection on, and the reports that
# only Qt's and the system's own code cause suppressed by name. ThreadSanitizer ignores
# what the uninstrumented libraries (Qt, GLib, SQLite) read and write through the calls
# it intercepts (free, memcpy, a lock's destruction), and keeps seeing their locks; a
# child that a test forks (QProcess) may start threads before it runs its program.
set(TDC_SANITIZER_ENVIRONMENT
    "ASAN_OPTIONS=detect_leaks=1"
    "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/test/sanitizers/leaks.supp:print_suppressions=0"
    "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/test/sanitizers/threads.supp:ignore_noninstrumented_modules=1:die_after_fork=0:second_deadlock_stack=1")

# A test's time limit; ThreadSanitizer runs the code several times slower.
if(TDC_SANITIZE STREQUAL "thread")
    set(TDC_TEST_TIMEOUT 1800)
else()
    set(TDC_TEST_TIMEOUT 600)
endif()

# Collects the sources of a library folder; new files are picked up on the next build.
function(tdc_glob_sources out)
    set(result)
    foreach(dir IN LISTS ARGN)
        file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c ${dir}/*.h ${dir}/*.qrc)
        list(APPEND result ${found})
    endforeach()
    set(${out} ${result} PARENT_SCOPE)
endfunction()

# One Qt Test executable per test source, registered with CTest.
#   tdc_add_test(<source> [LIBS libs...] [LABELS labels...] [ENVIRONMENT k=v...])
function(tdc_add_test source)
    cmake_parse_arguments(T "" "" "LIBS;LABELS;ENVIRONMENT" ${ARGN})
    get_filename_component(name ${source} NAME_WE)
    get_filename_component(dir ${CMAKE_CURRENT_SOURCE_DIR} NAME)
    set(target ${dir}_${name})
    add_executable(${target} ${source})
    target_link_libraries(${target} PRIVATE tdc_testsupport Qt6::Test ${T_LIBS})
    tdc_share_test_precompiled_headers(${target})
    if(TDC_SANITIZE STREQUAL "thread")
        # Child processes without the sanitizer losing track of the thread that started them.
        target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/test/sanitizers/childprocesses.cpp)
    endif()
    add_test(NAME ${target} COMMAND ${target})
    set(env "QT_QPA_PLATFORM=offscreen"
            ${TDC_SANITIZER_ENVIRONMENT}
            "TDC_TEST_SOURCE_DIR=${CMAKE_CURRENT_SOURCE_DIR}"
            "TDC_BIN_DIR=${CMAKE_BINARY_DIR}/bin"
            ${T_ENVIRONMENT})
    set_tests_properties(${target} PROPERTIES ENVIRONMENT "${env}" TIMEOUT ${TDC_TEST_TIMEOUT})
    if(T_LABELS)
        set_tests_properties(${target} PROPERTIES LABELS "${T_LABELS}")
    endif()
endfunction()

# Call at the end of a test folder: its tests get no session bus unless they bring their own
# (with-keyring.sh starts a private one). With none named, the D-Bus library forks the
# multi-threaded test program to start one, for the accessibility bridge of a program on an X
# display or for the keychain, and that child hung now and then before it ran the launcher.
function(tdc_tests_without_session_bus)
    get_property(tests DIRECTORY PROPERTY TESTS)
    if(tests)
        set_property(TEST ${tests} APPEND PROPERTY ENVIRONMENT
                     "DBUS_SESSION_BUS_ADDRESS=unix:path=${CMAKE_BINARY_DIR}/no-session-bus")
    endif()
endfunction()

# Tests that take a minute or more under the sanitizers on two cores. Without the times of an
# earlier run (a fresh build), ctest -j starts them before the others, so that the run does not
# end with one of them running alone while the other cores idle.
#   tdc_long_tests(<test>...)
function(tdc_long_tests)
    set_tests_properties(${ARGN} PROPERTIES COST 60)
endfunction()

# Splits the CTest entry of a Qt Test program whose cases take minutes into <parts> entries that
# ctest -j runs side by side: <test> and <test>_part2 … <test>_part<parts>, each running every
# <parts>-th of the program's test functions (scripts/test-part.sh), so that each function runs
# in exactly one of them; a function added later lands in one of them by itself. The parts share
# the entry's environment, labels and time limit: call it once those are set. Each part counts
# as a long test (tdc_long_tests).
#   tdc_split_test(<test> <parts> [TIMEOUT seconds])
function(tdc_split_test test parts)
    cmake_parse_arguments(S "" "TIMEOUT" "" ${ARGN})
    if(S_TIMEOUT)
        set_tests_properties(${test} PROPERTIES TIMEOUT ${S_TIMEOUT})
    endif()
    get_test_property(${test} ENVIRONMENT env)
    get_test_property(${test} LABELS labels)
    get_test_property(${test} TIMEOUT timeout)
    get_target_property(emulator ${test} CROSSCOMPILING_EMULATOR)
    if(NOT emulator)
        set(emulator)
    endif()
    set_property(TARGET ${test} PROPERTY CROSSCOMPILING_EMULATOR sh ${PROJECT_SOURCE_DIR}/scripts/test-part.sh ${emulator})
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT TDC_TEST_PART=1 TDC_TEST_PARTS=${parts})
    foreach(part RANGE 2 ${parts})
        add_test(NAME ${test}_part${part} COMMAND ${test})
        set_tests_properties(${test}_part${part} PROPERTIES TIMEOUT ${timeout}
            ENVIRONMENT "${env};TDC_TEST_PART=${part};TDC_TEST_PARTS=${parts}")
        if(labels)
            set_tests_properties(${test}_part${part} PROPERTIES LABELS "${labels}")
        endif()
        tdc_long_tests(${test}_part${part})
    endforeach()
    tdc_long_tests(${test})
endfunction()

# Every tst_*.cpp in the calling folder becomes a test.
function(tdc_add_folder_tests)
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp)
    foreach(source IN LISTS sources)
        tdc_add_test(${source} ${ARGN})
    endforeach()
endfunction()

# Generates the metadata file of a virtual-files plug-in at build time: type "vfs" and
# the client's version text from the version header, or version_override when given.
#   tdc_vfs_plugin_metadata(<output json> <version_override>)
function(tdc_vfs_plugin_metadata json version_override)
    set(version_header ${PROJECT_BINARY_DIR}/src/common/version.h)
    add_custom_command(OUTPUT ${json}
        COMMAND ${CMAKE_COMMAND} -DVERSION_HEADER=${version_header} -DOUTPUT=${json}
                -DVERSION_OVERRIDE=${version_override}
                -P ${PROJECT_SOURCE_DIR}/cmake/vfsmetadata.cmake
        DEPENDS ${version_header} ${PROJECT_SOURCE_DIR}/cmake/vfsmetadata.cmake
        VERBATIM)
endfunction()
