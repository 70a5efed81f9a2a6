# Helpers shared by the folders' CMakeLists.txt.

# engine_library(name src...): one static library per folder, include paths rooted at src/.
function(engine_library name)
	add_library(${name} STATIC ${ARGN})
	target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
endfunction()

# engine_test(folder src... LIBS lib...): the folder's one GoogleTest executable.
# Tests are discovered when ctest runs, so each shows in the closing summary.
# Tests run from the test folder of the build tree, with fixtures at ENGINE_FIXTURES.
function(engine_test folder)
	cmake_parse_arguments(ET "" "" "LIBS" ${ARGN})
	set(target ${folder}_tests)
	add_executable(${target} ${ET_UNPARSED_ARGUMENTS})
	target_link_libraries(${target} PRIVATE ${ET_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
	target_compile_definitions(${target} PRIVATE
		ENGINE_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures"
		ENGINE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
	gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
		WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} PROPERTIES TIMEOUT 600)
endfunction()

# engine_thread_test(folder src... LIBS lib...): tests of threaded code, labelled
# "threads"; scripts/test runs them a second time in a ThreadSanitizer build.
function(engine_thread_test folder)
	cmake_parse_arguments(ET "" "" "LIBS" ${ARGN})
	set(target ${folder}_thread_tests)
	add_executable(${target} ${ET_UNPARSED_ARGUMENTS})
	target_link_libraries(${target} PRIVATE ${ET_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
	target_compile_definitions(${target} PRIVATE
		ENGINE_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures"
		ENGINE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
	gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
		WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} PROPERTIES TIMEOUT 600 LABELS threads)
	set_property(GLOBAL APPEND PROPERTY ENGINE_THREAD_TEST_TARGETS ${target})
endfunction()

# engine_bench(name src... LIBS lib...): a Google Benchmark program.
function(engine_bench name)
	cmake_parse_arguments(EB "" "" "LIBS" ${ARGN})
	add_executable(${name} ${EB_UNPARSED_ARGUMENTS})
	target_link_libraries(${name} PRIVATE ${EB_LIBS} benchmark::benchmark benchmark::benchmark_main Threads::Threads)
endfunction()

# engine_fuzz(name src... LIBS lib...): a libFuzzer target (clang only).
function(engine_fuzz name)
	cmake_parse_arguments(EF "" "" "LIBS" ${ARGN})
	add_executable(${name} ${EF_UNPARSED_ARGUMENTS})
	target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
	target_link_options(${name} PRIVATE -fsanitize=fuzzer)
	target_link_libraries(${name} PRIVATE ${EF_LIBS})
	set_property(GLOBAL APPEND PROPERTY ENGINE_FUZZ_TARGETS ${name})
endfunction()
