# The 32-bit parts of the Windows build, made by the 32-bit compiler in a build of their own
# (thirty-two-bit/ in the build folder): the helper cidbio-helper.exe, which goes beside the
# program, and the simulated reader's 32-bit DLLs, each in a folder with the helper, for the tests.
include(ExternalProject)
set(TACTILUMEN_32BIT_DIR ${CMAKE_BINARY_DIR}/thirty-two-bit)
set(TACTILUMEN_HELPER ${TACTILUMEN_32BIT_DIR}/bin/cidbio-helper.exe)
set(TACTILUMEN_32BIT_SIMULATORS cdecl stdcall stdcall-plain) # folders under thirty-two-bit/sim
ExternalProject_Add(thirty_two_bit_parts
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${TACTILUMEN_32BIT_DIR}
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64-i686.cmake
               -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE} -DTACTILUMEN_32BIT_PARTS=ON
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON # its own build knows what changed
    BUILD_BYPRODUCTS ${TACTILUMEN_HELPER})
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/bin/cidbio-helper.exe
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${TACTILUMEN_HELPER} ${CMAKE_BINARY_DIR}/bin
    DEPENDS thirty_two_bit_parts ${TACTILUMEN_HELPER}
    VERBATIM)
add_custom_target(cidbio_helper_beside_program ALL DEPENDS ${CMAKE_BINARY_DIR}/bin/cidbio-helper.exe)
