# Tests that hold the write-ahead log's size against a bound run alone: beside the rest of the
# suite on a busy machine the checkpointer would race the machine, not the writers. Read by
# ctest after the discovered tests. Latency figures are measured by the programs under bench/.
set_tests_properties(
    FileDatabase.WriteAheadLogStaysBoundedUnderUnbrokenWrites
    FileDatabase.WriteAheadLogStaysBoundedUnderABackToBackReader
    PROPERTIES RUN_SERIAL TRUE)
