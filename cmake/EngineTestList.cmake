# Run by ctest (through each test executable's include file, see _engine_test_target): lists the executable's
# tests and registers them, one ctest test per GoogleTest suite, or per test for the suites named in OWN_PROCESS
# and for every suite of an executable whose tests each need a fresh process, or a few ctest tests that each run
# several suites in one process. The list is made again whenever the executable (or the include file that says how
# to split it) is newer than it. Every ctest test is named after its executable first (mesh_tests.Weld.*,
# scene_tests.shared1), since two programs may have suites of one name (see "One test to a name" below).
# Inputs: EXE, TARGET, OUT (the list file), WORKDIR, RESULTS (folder of the GoogleTest XML results), EACH (1: a
# process per test), SHARED (n > 0: the suites named in SHARED_SUITES dealt into n shared processes),
# OWN_PROCESS (suites whose tests each get a process), LONG_SUITES (suites started first, in the order named),
# SPLIT (the include file that sets these), LABELS, TIMEOUT (the time limit of a test, seconds), TIME_LIMITS
# (suite, seconds, ...: the suites whose tests have a limit of their own, or Suite.Test for a test of a process of
# its own).

# ctest includes this file without the project's policies.
cmake_policy(VERSION 3.25)

# [SECTION] Making the list
function(engine_write_test_list)
	if(NOT EXISTS "${EXE}")
		file(WRITE "${OUT}" "set(listed [==[${TARGET}_NOT_BUILT]==])\n"
			"add_test([==[${TARGET}_NOT_BUILT]==] [==[${TARGET}_NOT_BUILT]==])\n")
		return()
	endif()
	execute_process(COMMAND "${EXE}" --gtest_list_tests WORKING_DIRECTORY "${WORKDIR}" TIMEOUT 60
		OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE rc)
	if(NOT rc EQUAL 0)
		string(REPLACE "\n" "\n    " errors "${errors}")
		message(FATAL_ERROR "Listing the tests of ${EXE} failed (${rc}):\n    ${errors}")
	endif()
	string(REPLACE ";" "\\;" listing "${listing}")
	string(REPLACE "\n" ";" lines "${listing}")
	set(content "set(listed \"\")\n")
	set(suite "")
	set(named "")
	set(alone 0)
	set(pooled "")
	set(named_shared "")
	set(pooling 0)
	set(long 0)
	set(named_long "")
	set(limit ${TIMEOUT})
	set(named_limits "")
	foreach(line IN LISTS lines)
		# Parameterised suites and tests carry their parameter after a '#'.
		string(REGEX REPLACE "#.*" "" line "${line}")
		string(REGEX REPLACE "[ \t\r]+$" "" line "${line}")
		if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.$")
			set(suite "${CMAKE_MATCH_1}")
			# a parameterised suite is named by its base name (the part after an instantiation's prefix)
			string(REGEX REPLACE "^.*/" "" base "${suite}")
			set(alone ${EACH})
			# the first suite named in LONG gets the highest cost, the last the lowest, all above the rest
			set(long 0)
			list(FIND LONG_SUITES "${base}" at)
			if(at LESS 0)
				list(FIND LONG_SUITES "${suite}" at)
			endif()
			if(at GREATER_EQUAL 0)
				list(LENGTH LONG_SUITES count)
				math(EXPR long "1000 + ${count} - ${at}")
				list(APPEND named_long "${base}" "${suite}")
			endif()
			engine_suite_limit("${base}" "${suite}")
			if(base IN_LIST OWN_PROCESS OR suite IN_LIST OWN_PROCESS)
				set(alone 1)
				list(APPEND named "${base}")
			endif()
			set(pooling 0)
			if(NOT alone AND SHARED GREATER 0 AND (base IN_LIST SHARED_SUITES OR suite IN_LIST SHARED_SUITES))
				set(pooling 1)
				list(APPEND pooled "${suite}")
				list(APPEND named_shared "${base}" "${suite}")
				set("tests_${suite}" 0)
				set("limit_${suite}" ${limit})
			elseif(NOT alone)
				engine_add_test_entry("${suite}.*" "${suite}.*")
			endif()
		elseif(line MATCHES "^  +([A-Za-z_][A-Za-z0-9_/]*)$" AND NOT suite STREQUAL "")
			if(alone)
				# a test of a process of its own may have a limit of its own, named Suite.Test
				set(test "${CMAKE_MATCH_1}")
				set(suite_limit ${limit})
				engine_named_limit("${base}.${test}")
				engine_add_test_entry("${suite}.${test}" "${suite}.${test}")
				set(limit ${suite_limit})
			elseif(pooling)
				math(EXPR "tests_${suite}" "${tests_${suite}} + 1")
			endif()
		endif()
	endforeach()
	if(pooled)
		engine_deal_suites()
	endif()
	# a suite named for a process per test that the executable does not have is a misspelling, which would
	# quietly put its tests back into one process
	foreach(wanted IN LISTS OWN_PROCESS)
		if(NOT wanted IN_LIST named)
			message(FATAL_ERROR "${TARGET}: OWN_PROCESS names the suite ${wanted}, which it does not have")
		endif()
	endforeach()
	foreach(wanted IN LISTS LONG_SUITES)
		if(NOT wanted IN_LIST named_long)
			message(FATAL_ERROR "${TARGET}: LONG names the suite ${wanted}, which it does not have")
		endif()
	endforeach()
	set(i 0)
	list(LENGTH TIME_LIMITS count)
	while(i LESS count)
		list(GET TIME_LIMITS ${i} wanted)
		if(NOT wanted IN_LIST named_limits)
			message(FATAL_ERROR "${TARGET}: TIME_LIMITS names ${wanted}, a suite it does not have (or a test without a"
				" process of its own)")
		endif()
		math(EXPR i "${i} + 2")
	endwhile()
	foreach(wanted IN LISTS SHARED_SUITES)
		if(NOT wanted IN_LIST named_shared)
			message(FATAL_ERROR "${TARGET}: SHARED names the suite ${wanted}, which it does not have (or gives it a"
				" process of its own)")
		endif()
	endforeach()
	file(WRITE "${OUT}" "${content}")
endfunction()

# engine_deal_suites(): the pooled suites dealt into SHARED ctest tests named TARGET.shared1 upwards, the suites
# with most tests first, each to the test that holds fewest tests so far (the count of tests stands for the
# time: the shared suites draw in nearly every test). Each test's filter names its suites; GoogleTest runs them in
# the executable's order whatever the filter's.
macro(engine_deal_suites)
	set(keyed "")
	foreach(s IN LISTS pooled)
		# zero-padded counts sort as numbers; the listing's order breaks ties
		string(LENGTH "${tests_${s}}" digits)
		math(EXPR pad "6 - ${digits}")
		string(REPEAT "0" ${pad} zeros)
		list(LENGTH keyed at)
		math(EXPR rank "99999 - ${at}")
		list(APPEND keyed "${zeros}${tests_${s}}|${rank}|${s}")
	endforeach()
	list(SORT keyed ORDER DESCENDING)
	math(EXPR last "${SHARED} - 1")
	foreach(g RANGE ${last})
		set(load_${g} 0)
		set(group_${g} "")
		set(limit_${g} 0)
	endforeach()
	foreach(k IN LISTS keyed)
		string(REGEX REPLACE "^[0-9]+\\|[0-9]+\\|" "" s "${k}")
		set(best 0)
		foreach(g RANGE ${last})
			if(load_${g} LESS load_${best})
				set(best ${g})
			endif()
		endforeach()
		math(EXPR load_${best} "${load_${best}} + ${tests_${s}}")
		list(APPEND group_${best} "${s}.*")
		if(limit_${s} GREATER limit_${best})
			set(limit_${best} ${limit_${s}})
		endif()
	endforeach()
	foreach(g RANGE ${last})
		if(group_${g})
			set(long 0)
			set(limit ${limit_${g}})
			math(EXPR number "${g} + 1")
			list(JOIN group_${g} ":" filter)
			engine_add_test_entry("shared${number}" "${filter}")
		endif()
	endforeach()
endmacro()

# engine_named_limit(name): where TIME_LIMITS names name, sets limit to its seconds and counts name as found; at is
# its place there, -1 where it is not named.
macro(engine_named_limit name)
	list(FIND TIME_LIMITS "${name}" at)
	if(at GREATER_EQUAL 0)
		math(EXPR at "${at} + 1")
		list(GET TIME_LIMITS ${at} limit)
		list(APPEND named_limits "${name}")
	endif()
endmacro()

# engine_suite_limit(base suite): sets limit to the time limit of the suite's tests, TIME_LIMITS' for a suite it
# names (by its base name or its full one), TIMEOUT's for the others.
macro(engine_suite_limit base suite)
	set(limit ${TIMEOUT})
	engine_named_limit("${base}")
	if(at LESS 0)
		engine_named_limit("${suite}")
	endif()
endmacro()

# engine_add_test_entry(name filter): one ctest test, TARGET.name, running the tests the GoogleTest filter selects;
# it writes its XML result to a file of its own in the executable's folder of results, from which scripts/test
# counts the tests run and finds any skipped. The software rasteriser gets one thread: the tests draw little, a
# parallel run has a core per test at most, and LeakSanitizer's exit scan, which stops every thread of the process,
# has fewer threads to stop (its tracer was seen to crash in drawing processes that had more).
macro(engine_add_test_entry name filter)
	string(REGEX REPLACE "[^A-Za-z0-9_.-]" "_" file "${name}")
	string(APPEND content
		"list(APPEND listed [==[${TARGET}.${name}]==])\n"
		"add_test([==[${TARGET}.${name}]==] [==[${EXE}]==] [==[--gtest_filter=${filter}]==])\n"
		"set_tests_properties([==[${TARGET}.${name}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKDIR}]==] TIMEOUT ${limit}"
		" SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==]"
		" ENVIRONMENT [==[GTEST_OUTPUT=xml:${RESULTS}/${TARGET}/${file}.xml;LP_NUM_THREADS=1]==]")
	if(LABELS)
		string(APPEND content " LABELS [==[${LABELS}]==]")
	endif()
	if(long)
		string(APPEND content " COST ${long}")
	endif()
	string(APPEND content ")\n")
endmacro()

if(NOT EXISTS "${OUT}" OR "${EXE}" IS_NEWER_THAN "${OUT}" OR "${SPLIT}" IS_NEWER_THAN "${OUT}"
	OR "${CMAKE_CURRENT_LIST_FILE}" IS_NEWER_THAN "${OUT}")
	engine_write_test_list()
endif()
include("${OUT}")

# [SECTION] One test to a name
# ctest runs a second test of a name, but gives the properties a later list sets for that name to the first test
# too: both then wrote the later one's result file, and its record of times and its selection by name take the two
# for one. ctest reads every program's list into one run, so a name an earlier list registered is seen here, and
# the listing fails instead, naming both programs.
foreach(name IN LISTS listed)
	get_property(owner GLOBAL PROPERTY "ENGINE_TEST_OWNER_${name}")
	if(owner)
		message(FATAL_ERROR "${TARGET} registers the ctest test ${name}, which ${owner} registered already")
	endif()
	set_property(GLOBAL PROPERTY "ENGINE_TEST_OWNER_${name}" "${TARGET}")
endforeach()
