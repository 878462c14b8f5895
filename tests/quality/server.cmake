# Load and fault tests against the real server on 127.0.0.1, bounded in count and time: the loads
# run 200 clients for 10 s each.
set(quality_client ${PROJECT_SOURCE_DIR}/tests/server/HttpClient.cpp)
lumbrel_add_test(test_quality_load
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_Load.cpp ${quality_client}
    LIBS lumbrel_web)
lumbrel_add_test(test_quality_faults
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_Faults.cpp ${quality_client}
    LIBS lumbrel_web)
lumbrel_add_test(test_quality_connections
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_Connections.cpp ${quality_client}
    LIBS lumbrel_web)
# The loads take both cores and the fault tests measure delays: neither shares the machine with
# another test.
set_tests_properties(test_quality_load test_quality_faults test_quality_connections
    PROPERTIES RUN_SERIAL TRUE)
