# Configures (once) and builds korvel-pos with AddressSanitizer and UndefinedBehaviorSanitizer
# in BUILD_DIR. Run as: cmake -DSOURCE_DIR=... -DBUILD_DIR=... -DCXX=... -DCC=... -P this file.
# Debug: the sanitizers need no optimiser, and it compiles fastest.
if(NOT EXISTS ${BUILD_DIR}/build.ninja)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BUILD_DIR} -G Ninja
            -DCMAKE_BUILD_TYPE=Debug -DKORVEL_SANITIZE=ON -DKORVEL_SANITIZER_TESTS=OFF
            -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_C_COMPILER=${CC}
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    file(REMOVE ${BUILD_DIR}/build.ninja)
    message(FATAL_ERROR "configuring the sanitizer build failed")
  endif()
endif()
cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
if(cores GREATER 8)
  set(cores 8)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target korvel-pos -j ${cores}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building korvel-pos with the sanitizers failed")
endif()
