# Installs the CMake package (find_package(ovren_kavisto) gives the imported
# target ovren_kavisto::ovren_kavisto) and the pkg-config file of the
# game-facing library. Included by kavisto/CMakeLists.txt after the target.
include(CMakePackageConfigHelpers)
set(OVREN_KAVISTO_VERSION 9.0.0)
set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/ovren_kavisto)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/ovren_kavistoConfig.cmake.in
  ${CMAKE_BINARY_DIR}/package/ovren_kavistoConfig.cmake
  INSTALL_DESTINATION ${package_dir}
  PATH_VARS CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_INCLUDEDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/ovren_kavistoConfigVersion.cmake
  VERSION ${OVREN_KAVISTO_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/ovren_kavistoConfig.cmake
              ${CMAKE_BINARY_DIR}/package/ovren_kavistoConfigVersion.cmake
        DESTINATION ${package_dir})

configure_file(${CMAKE_CURRENT_LIST_DIR}/ovren_kavisto.pc.in ${CMAKE_BINARY_DIR}/package/ovren_kavisto.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package/ovren_kavisto.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
