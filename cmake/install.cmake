# The installed layout, under any prefix:
#   lib/libsolvane.so.1.0.0, lib/libsolvane.so.1 and lib/libsolvane.so (the link to build with)
#   lib/libtessel.so, lib/libchronel.so   beside it: libsolvane.so loads them by name with its
#                                         run path $ORIGIN
#   include/solvane.h
#   bin/ledctl, bin/cardsim               run path $ORIGIN/../lib, so they run from the prefix
#   lib/pkgconfig/solvane.pc
#   lib/cmake/solvane/                    find_package(solvane) gives solvane::solvane
# The test programs, the static area libraries and the fuzz targets stay in the build tree.
include(CMakePackageConfigHelpers)

file(RELATIVE_PATH solvane_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
set_target_properties(ledctl cardsim_program PROPERTIES
                      INSTALL_RPATH "$ORIGIN/${solvane_bin_to_lib}")
# The build tree has bin/ and lib/ too: with the same run path there, installing changes nothing,
# and the build tree's binaries carry no empty run path entries (the current directory) kept as
# room for a longer one.
if(solvane_bin_to_lib STREQUAL "../lib")
  set_target_properties(ledctl cardsim_program PROPERTIES BUILD_WITH_INSTALL_RPATH ON)
endif()

install(TARGETS solvane EXPORT solvaneTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS tessel chronel LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS ledctl cardsim_program RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/solvane.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# solvane.pc names the prefix given to `cmake --install --prefix`, which is known only then; it
# is written straight into the prefix, so that two installs from one build never share a file.
install(CODE "
  set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
  set(libdir \"${CMAKE_INSTALL_LIBDIR}\")
  set(includedir \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(version \"${PROJECT_VERSION}\")
  set(pc \"\$ENV{DESTDIR}\${prefix}/\${libdir}/pkgconfig/solvane.pc\")
  message(STATUS \"Installing: \${pc}\")
  configure_file(\"${CMAKE_CURRENT_LIST_DIR}/solvane.pc.in\" \"\${pc}\" @ONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${pc}\")
")

# The CMake package computes its prefix from where it lies, so it holds wherever it is installed.
set(solvane_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/solvane)
install(EXPORT solvaneTargets NAMESPACE solvane:: DESTINATION ${solvane_cmake_dir})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/solvaneConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/solvaneConfig.cmake
                              INSTALL_DESTINATION ${solvane_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/solvaneConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/solvaneConfig.cmake
              ${PROJECT_BINARY_DIR}/solvaneConfigVersion.cmake
        DESTINATION ${solvane_cmake_dir})
