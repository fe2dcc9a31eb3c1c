# Tests that measure the server's latency or the log's size against a bound run alone: beside
# the rest of the suite on a busy machine they would measure the machine. Read by ctest after
# the discovered tests.
set_tests_properties(
    Robustness.FloodOfWrongSignInsKeepsMemoryAndTerminalsResponsive
    Robustness.FloodFromEightAddressesLeavesTheOwnersSignIn
    Robustness.FloodFromOneAddressLeavesTheSignInOfOthersAlone
    FileDatabase.WriteAheadLogStaysBoundedUnderUnbrokenWrites
    FileDatabase.WriteAheadLogStaysBoundedUnderABackToBackReader
    ConfigApply.ALargeMenuUpdateKeepsTheTillsResponsive
    PROPERTIES RUN_SERIAL TRUE)
