# Helpers shared by the folders' CMakeLists.txt.

# engine_library(name src...): one static library per folder, include paths rooted at src/.
function(engine_library name)
	add_library(${name} STATIC ${ARGN})
	target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
	engine_unity(${name} library)
endfunction()

# [SECTION] Unity builds
# Without a compiler cache, as in CI, most of a small source's compile is the parse of the headers it includes and
# the code of the inline functions and templates it uses, which every object repeats. A unity build compiles a batch
# of a target's sources as one, so those are done once a batch. Which sources may share a batch (what one keeps to
# itself must not reach the other) is worked out by tools/unity_groups.py into cmake/unity-groups.txt; a source in
# no batch, or with compile options of its own, is compiled alone. ENGINE_UNITY=OFF compiles every source alone.
option(ENGINE_UNITY "Compile the batches of cmake/unity-groups.txt as one source each" ON)
set(ENGINE_UNITY_GROUPS ${CMAKE_CURRENT_LIST_DIR}/unity-groups.txt)
if(ENGINE_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
	# GCC takes every source of a batch but the unity source itself for a header, and warns of each class of
	# one that derives from a type of its anonymous namespace (a test's fixture) as it would of one in a header.
	add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
endif()
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ENGINE_UNITY_GROUPS})

# engine_unity(target kind [suite...]): batches the target's sources at the end of its folder's CMakeLists.txt,
# once the folder has set its sources' own options. kind (library or program) is for tools/unity_groups.py. The
# objects of the batches are linked first, in no set order, then the sources compiled alone in their order. The
# suites named are those of a test program's shared processes, which run them in the executable's order: the
# tool batches the sources holding one of them only in runs of their order, each compiled as a source of its own
# in the place of its first file, so that order stays the sources' order.
function(engine_unity target kind)
	if(ENGINE_UNITY)
		string(JOIN " " suites ${ARGN})
		# the arguments of a deferred call are read when it runs: they go in as their values
		cmake_language(EVAL CODE "cmake_language(DEFER CALL _engine_unity [[${target}]] [[${kind}]] [[${suites}]])")
	endif()
endfunction()

function(_engine_unity target kind suites)
	# The sources that may share a batch, for tools/unity_groups.py.
	get_target_property(sources ${target} SOURCES)
	set(eligible)
	set(relative) # each source's path from the folder, in the target's order
	foreach(source IN LISTS sources)
		cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} OUTPUT_VARIABLE path)
		cmake_path(RELATIVE_PATH path BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} OUTPUT_VARIABLE from_folder)
		list(APPEND relative ${from_folder})
		cmake_path(IS_PREFIX CMAKE_CURRENT_SOURCE_DIR "${path}" NORMALIZE inside)
		if(NOT inside OR NOT source MATCHES "\\.cpp$")
			continue()
		endif()
		get_source_file_property(skip ${source} SKIP_UNITY_BUILD_INCLUSION)
		# what CMake itself never batches: a source of options, definitions, flags or include folders of its own
		get_source_file_property(options ${source} COMPILE_OPTIONS)
		get_source_file_property(definitions ${source} COMPILE_DEFINITIONS)
		get_source_file_property(flags ${source} COMPILE_FLAGS)
		get_source_file_property(includes ${source} INCLUDE_DIRECTORIES)
		if(skip OR options OR definitions OR flags OR includes)
			continue()
		endif()
		list(APPEND eligible ${from_folder})
	endforeach()
	list(JOIN eligible "\n" listed)
	file(WRITE ${CMAKE_BINARY_DIR}/unity/${target}.txt "${kind}\n${CMAKE_CURRENT_SOURCE_DIR}\n${suites}\n${listed}\n")
	file(STRINGS ${ENGINE_UNITY_GROUPS} lines REGEX "^${target}:")
	set(i 0)
	foreach(line IN LISTS lines)
		string(REGEX REPLACE "^${target}: *" "" files "${line}")
		separate_arguments(files UNIX_COMMAND "${files}")
		# A source given options of its own in this tree only (the fuzz tree's, the sanitized tree's) is compiled
		# alone here; scripts/test checks the file against the sanitized tree's sources.
		set(batch ${files})
		list(REMOVE_ITEM batch ${eligible})
		list(REMOVE_ITEM files ${batch})
		set_source_files_properties(${files} PROPERTIES UNITY_GROUP ${target}_${i})
		math(EXPR i "${i} + 1")
	endforeach()
	# A run of the sources holding suites of shared processes ("TARGET in order:") is compiled as a source of its
	# own, which includes them in their order and takes the place of the run's first file: the sources compiled
	# alone are linked in the target's order, and a shared process runs its suites in the executable's.
	file(STRINGS ${ENGINE_UNITY_GROUPS} lines REGEX "^${target} in order:")
	set(i 0)
	foreach(line IN LISTS lines)
		string(REGEX REPLACE "^${target} in order: *" "" files "${line}")
		separate_arguments(files UNIX_COMMAND "${files}")
		# a run with a file that this tree compiles with options of its own is compiled file by file
		set(apart ${files})
		list(REMOVE_ITEM apart ${eligible})
		if(apart OR NOT files)
			continue()
		endif()
		set(run ${CMAKE_CURRENT_BINARY_DIR}/${target}_in_order_${i}.cpp)
		set(content "/* generated from cmake/unity-groups.txt */\n")
		foreach(f IN LISTS files)
			string(APPEND content "#include \"${CMAKE_CURRENT_SOURCE_DIR}/${f}\"\n")
		endforeach()
		# written only when it changes, so that a configure does not rebuild the run
		file(CONFIGURE OUTPUT ${run} CONTENT "${content}" @ONLY)
		list(GET files 0 first)
		list(FIND relative ${first} at)
		if(at LESS 0)
			message(FATAL_ERROR "${target}: cmake/unity-groups.txt names ${first}, which it does not compile")
		endif()
		list(INSERT sources ${at} ${run})
		list(INSERT relative ${at} ${run})
		set_source_files_properties(${files} PROPERTIES HEADER_FILE_ONLY ON)
		math(EXPR i "${i} + 1")
	endforeach()
	set_target_properties(${target} PROPERTIES SOURCES "${sources}" UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
endfunction()

# [SECTION] Compile cost of the test and benchmark programs
# Test sources are mostly assertions, which the optimiser takes two to three times as long over (longer still under
# the sanitizers), for no gain: what each tree is there to test is the libraries' code, which keeps its build's
# optimisation (-O1 in a sanitized tree, -O2 in an optimised one). So the test sources are compiled without
# optimisation in every tree: in an optimised tree without a compiler cache that is half its build, and the tests
# run about as fast. A function of an engine header that a library did not inline may then run, in a test
# program, the unoptimised copy a test's object brought.
set(ENGINE_TEST_OPTIONS -O0)
# Unoptimised, UndefinedBehaviorSanitizer puts a null and an alignment check before every member access of a test
# source and a dynamic type check before every call through a class with virtual functions: with GoogleTest's
# macros that is about a third of the compile of a sanitized test source. A test that follows a null pointer still
# stops, on AddressSanitizer's report of the fault; x86 reads a misaligned value as it is; a test's own wrong
# downcast is the test's fault, not the library's; and the libraries' sources keep every check, so these three go
# from the test sources only. The checks that catch wrong arithmetic (overflow, shifts, conversions, bounds) stay.
if(ENGINE_SANITIZE)
	list(APPEND ENGINE_TEST_OPTIONS -fno-sanitize=null,alignment,vptr)
endif()
# GCC 12 at -O2 sees std::string's inlined copies ("a" + std::string(...), a literal pushed into a vector of
# strings) reach past a string's local buffer, which they do not: false -Warray-bounds, -Wstringop-overflow,
# -Wstringop-overread and -Wrestrict warnings, which -Werror makes fatal in the benchmark sources of an optimised
# tree. The libraries keep these warnings.
set(ENGINE_GCC12_OPTIMISED $<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>,$<NOT:$<CONFIG:Debug>>>)
set(ENGINE_GCC12_STRING_OPTIONS
	$<${ENGINE_GCC12_OPTIMISED}:-Wno-array-bounds$<SEMICOLON>-Wno-stringop-overflow$<SEMICOLON>-Wno-stringop-overread$<SEMICOLON>-Wno-restrict>)
# In a sanitized tree the benchmarks are only compiled and linked, so that they do not rot: their figures would
# mean nothing there, so they get the cheapest build that still compiles them. Figures come from a Release tree.
# ENGINE_BENCH_BUILD_ONLY asks the same of an optimised tree whose benchmarks are not run (scripts/test's): their
# loops and peers unoptimised, the libraries they call as the tree has them.
option(ENGINE_BENCH_BUILD_ONLY "Compile the benchmarks' own sources as cheaply as possible; their figures then mean nothing" OFF)
if(ENGINE_SANITIZE OR ENGINE_TSAN)
	set(ENGINE_BENCH_OPTIONS -O0 -g0 -fno-sanitize=all)
elseif(ENGINE_BENCH_BUILD_ONLY)
	set(ENGINE_BENCH_OPTIONS -O0 -g0)
else()
	set(ENGINE_BENCH_OPTIONS ${ENGINE_GCC12_STRING_OPTIONS})
endif()

# Headers that nearly every test (or benchmark) source includes, precompiled once per build tree.
# GoogleMock and Eigen stay out: no test uses the first and three sources the second, and every source would
# pay for loading them.
option(ENGINE_PCH "Precompiled headers for the test and benchmark programs" ON)
set(ENGINE_TEST_PCH_HEADERS
	<gtest/gtest.h> <algorithm> <array> <cmath> <cstdint> <cstdio> <cstdlib> <cstring> <functional> <memory>
	<random> <string> <vector>)
set(ENGINE_BENCH_PCH_HEADERS
	<benchmark/benchmark.h> <algorithm> <cmath> <cstdint> <cstring> <memory> <random> <string> <vector>)
set(ENGINE_TEST_PCH_LIBS GTest::gtest)
set(ENGINE_BENCH_PCH_LIBS benchmark::benchmark)

# engine_finish_pch(): at the end of the top-level CMakeLists.txt, once every folder is read. Every test target
# reuses one precompiled header and every benchmark another. The compiler refuses a header precompiled under
# other options (and -Werror makes that fatal), so a target whose options differ from the shared ones (its
# folder's add_compile_options, its own target_compile_options) gets a header of its own instead.
function(engine_finish_pch)
	if(NOT ENGINE_PCH)
		return()
	endif()
	foreach(kind TEST BENCH)
		get_property(targets GLOBAL PROPERTY ENGINE_${kind}_PCH_TARGETS)
		if(NOT targets)
			continue()
		endif()
		string(TOLOWER engine_${kind}_pch owner)
		set(headers)
		foreach(h IN LISTS ENGINE_${kind}_PCH_HEADERS)
			list(APPEND headers "$<$<COMPILE_LANGUAGE:CXX>:${h}>")
		endforeach()
		file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/${owner}.cpp CONTENT "// holds the precompiled header\n")
		add_library(${owner} OBJECT EXCLUDE_FROM_ALL ${CMAKE_BINARY_DIR}/${owner}.cpp)
		target_link_libraries(${owner} PRIVATE ${ENGINE_${kind}_PCH_LIBS})
		target_compile_options(${owner} PRIVATE ${ENGINE_${kind}_OPTIONS})
		target_precompile_headers(${owner} PRIVATE ${headers})
		get_target_property(shared ${owner} COMPILE_OPTIONS)
		foreach(t IN LISTS targets)
			get_target_property(options ${t} COMPILE_OPTIONS)
			if("${options}" STREQUAL "${shared}")
				target_precompile_headers(${t} REUSE_FROM ${owner})
			else()
				target_precompile_headers(${t} PRIVATE ${headers})
			endif()
		endforeach()
	endforeach()
endfunction()

# [SECTION] Program helpers
set(ENGINE_TEST_LIST_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/EngineTestList.cmake)
# The time limit of a ctest test (seconds) where its suite has none of its own (TIME_LIMITS): about five times the
# slowest of the others, which took 22 s on two cores of a shared machine in the sanitized tree (a shared process
# of the shadow lab, the shader translator's drawn cases) and 13 s in the ThreadSanitizer one (the music thread's).
# -DENGINE_TEST_TIMEOUT=seconds sets another.
if(NOT DEFINED ENGINE_TEST_TIMEOUT)
	set(ENGINE_TEST_TIMEOUT 120)
endif()

# _engine_test_target(target labels src... [EACH_TEST_ALONE] [SHARED_PROCESSES n SHARED suite...]
# [OWN_PROCESS suite...] [LONG suite...] LIBS lib...): what engine_test and engine_thread_test share. The tests
# are listed when ctest runs, one ctest test per GoogleTest suite: under the sanitizers the start of a test process
# costs more than most tests. A test that must own its process (a death test, whose child inherits everything the
# process made before it; a test that changes the window system's state) is named by its suite in OWN_PROCESS, and
# EACH_TEST_ALONE gives every test of the executable a process of its own. A drawing suite thus makes its GL
# context, and what it builds on it (effect sets), once for its tests. SHARED_PROCESSES n deals the suites named
# in SHARED into n ctest tests instead, each running its suites in one process, in the executable's order: suites
# whose fixtures keep one renderer and effect set for the process (and put back what a test changes) then build
# them n times rather than once a suite. The failed tests of a shared process are named in its output and its XML
# result, one by one. The suites named in LONG take a large share of a stage's time: ctest starts them first, in
# the order named (a high COST, the highest first), since a fresh clone has no record of the times and would start
# them in the listing's order, where the longest, begun late, keeps one core busy after the others have run out of
# work.
# TIME_LIMITS suite seconds ... gives the ctest tests of the suites named a time limit of their own instead of
# ENGINE_TEST_TIMEOUT (a shared process takes the largest of its suites'; Suite.Test names one test of a suite
# whose tests each have a process). A limit only catches a test that hangs, and says which one did: it is a few
# times what the test takes on two loaded cores, so that a hang fails in minutes, not in the half hour that ctest's
# --timeout (which a test's own limit overrides) would leave it.
function(_engine_test_target target labels)
	cmake_parse_arguments(ET "EACH_TEST_ALONE" "SHARED_PROCESSES" "LIBS;OWN_PROCESS;SHARED;LONG;TIME_LIMITS" ${ARGN})
	list(LENGTH ET_TIME_LIMITS count)
	math(EXPR odd "${count} % 2")
	set(i 1)
	while(odd EQUAL 0 AND i LESS count)
		list(GET ET_TIME_LIMITS ${i} seconds)
		if(NOT seconds MATCHES "^[1-9][0-9]*$")
			set(odd 1)
		endif()
		math(EXPR i "${i} + 2")
	endwhile()
	if(odd)
		message(FATAL_ERROR "${target}: TIME_LIMITS takes pairs of a suite and its seconds: ${ET_TIME_LIMITS}")
	endif()
	add_executable(${target} ${ET_UNPARSED_ARGUMENTS})
	target_link_libraries(${target} PRIVATE ${ET_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
	target_compile_options(${target} PRIVATE ${ENGINE_TEST_OPTIONS})
	target_compile_definitions(${target} PRIVATE
		ENGINE_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures"
		ENGINE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
	set(each 0)
	if(ET_EACH_TEST_ALONE)
		set(each 1)
	endif()
	set(shared 0)
	if(ET_SHARED_PROCESSES)
		set(shared ${ET_SHARED_PROCESSES})
	endif()
	set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake)
	file(GENERATE OUTPUT ${include_file} CONTENT "set(EXE [==[$<TARGET_FILE:${target}>]==])
set(TARGET ${target})
set(OUT [==[${CMAKE_CURRENT_BINARY_DIR}/${target}_list.cmake]==])
set(WORKDIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(RESULTS [==[${CMAKE_BINARY_DIR}/test-results]==])
set(EACH ${each})
set(SHARED ${shared})
set(OWN_PROCESS [==[${ET_OWN_PROCESS}]==])
set(SHARED_SUITES [==[${ET_SHARED}]==])
set(LONG_SUITES [==[${ET_LONG}]==])
set(SPLIT [==[${include_file}]==])
set(LABELS [==[${labels}]==])
set(TIMEOUT ${ENGINE_TEST_TIMEOUT})
set(TIME_LIMITS [==[${ET_TIME_LIMITS}]==])
include([==[${ENGINE_TEST_LIST_SCRIPT}]==])
")
	set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
	set_property(GLOBAL APPEND PROPERTY ENGINE_TEST_PCH_TARGETS ${target})
	# Suites that share a process run in the executable's order, which its sources' order gives and a unity
	# build's link order does not keep: the sources holding them are batched only in runs of that order, compiled
	# in their place among the sources compiled alone. Elsewhere a process runs one
	# suite, and a suite whose tests lie in several sources keeps them in their order (tools/unity_groups.py
	# compiles those sources alone too).
	engine_unity(${target} program ${ET_SHARED})
endfunction()

# engine_test(folder src... [EACH_TEST_ALONE] [SHARED_PROCESSES n SHARED suite...] [OWN_PROCESS suite...]
# [LONG suite...] [TIME_LIMITS suite seconds...] LIBS lib...): the folder's one GoogleTest executable. Tests run from the test folder of the build tree, with fixtures at
# ENGINE_FIXTURES.
function(engine_test folder)
	_engine_test_target(${folder}_tests "" ${ARGN})
endfunction()

# engine_thread_test(folder src... [EACH_TEST_ALONE] [SHARED_PROCESSES n SHARED suite...]
# [OWN_PROCESS suite...] [LONG suite...] [TIME_LIMITS suite seconds...] LIBS lib...): tests of threaded code, labelled "threads"; scripts/test runs them a second time in a ThreadSanitizer build.
function(engine_thread_test folder)
	_engine_test_target(${folder}_thread_tests threads ${ARGN})
	set_property(GLOBAL APPEND PROPERTY ENGINE_THREAD_TEST_TARGETS ${folder}_thread_tests)
endfunction()

# engine_emulated_test(target cpu filter): the tests of the target that the GoogleTest filter selects, run again on
# an emulated processor of an older family (qemu-user's model cpu, which `qemu-x86_64 -cpu help` lists), as the
# ctest test target.on<cpu>. A choice of code by processor feature is checked there against a processor that really
# lacks the feature, which this one may not. Only in trees without the sanitizers, whose shadow memory the emulator
# cannot map, and only on x86-64 hosts.
function(engine_emulated_test target cpu filter)
	if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$" OR ENGINE_SANITIZE OR ENGINE_TSAN)
		return()
	endif()
	set(name ${target}.on${cpu})
	add_test(NAME ${name} COMMAND qemu-x86_64 -cpu ${cpu} $<TARGET_FILE:${target}> --gtest_filter=${filter})
	set_tests_properties(${name} PROPERTIES WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} TIMEOUT 60
		SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]"
		ENVIRONMENT "GTEST_OUTPUT=xml:${CMAKE_BINARY_DIR}/test-results/${target}/${name}.xml")
endfunction()

# engine_bench(name src... LIBS lib...): a Google Benchmark program.
function(engine_bench name)
	cmake_parse_arguments(EB "" "" "LIBS" ${ARGN})
	add_executable(${name} ${EB_UNPARSED_ARGUMENTS})
	target_link_libraries(${name} PRIVATE ${EB_LIBS} benchmark::benchmark benchmark::benchmark_main Threads::Threads)
	target_compile_options(${name} PRIVATE ${ENGINE_BENCH_OPTIONS})
	set_property(GLOBAL APPEND PROPERTY ENGINE_BENCH_PCH_TARGETS ${name})
endfunction()

# engine_fuzz(name src... LIBS lib...): a libFuzzer target (clang only); scripts/fuzz builds only these and what
# they link.
function(engine_fuzz name)
	cmake_parse_arguments(EF "" "" "LIBS" ${ARGN})
	# The target's input function is compiled once for both of its programs: the fuzz tree gives every source the
	# fuzzer's coverage (-fsanitize=fuzzer-no-link), which is all -fsanitize=fuzzer adds to a compile; only the
	# fuzzer's link differs.
	add_library(${name}_input OBJECT EXCLUDE_FROM_ALL ${EF_UNPARSED_ARGUMENTS})
	target_link_libraries(${name}_input PRIVATE ${EF_LIBS})
	add_executable(${name} $<TARGET_OBJECTS:${name}_input>)
	target_link_options(${name} PRIVATE -fsanitize=fuzzer)
	target_link_libraries(${name} PRIVATE ${EF_LIBS})
	set_property(GLOBAL APPEND PROPERTY ENGINE_FUZZ_TARGETS ${name})
	# NAME_replay: the same input function under the replay check's main (fuzz/replay/Replay.cpp), which runs
	# inputs in several orders and stops when one does something different after another; scripts/fuzz runs it
	# on the target's seeds. The check's main is one object for every target.
	if(NOT TARGET fuzz_replay_main)
		add_library(fuzz_replay_main OBJECT EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/fuzz/replay/Replay.cpp)
		# the check's own code counts no coverage: only the target's and the engine's are compared
		target_compile_options(fuzz_replay_main PRIVATE
			-fno-sanitize-coverage=inline-8bit-counters,pc-table,trace-cmp,indirect-calls)
	endif()
	add_executable(${name}_replay $<TARGET_OBJECTS:${name}_input> $<TARGET_OBJECTS:fuzz_replay_main>)
	target_link_libraries(${name}_replay PRIVATE ${EF_LIBS})
endfunction()
