# Install rules and the package config: a consumer writes
#   find_package(filmlook REQUIRED)
#   target_link_libraries(app PRIVATE filmlook::filmlook)
include(CMakePackageConfigHelpers)

install(TARGETS filmlook filmlook_host filmlook_module filmlook_runtime
  EXPORT filmlookTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
foreach(room runtime script film curve resample host)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${room}/
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/filmlook/${room}
    FILES_MATCHING PATTERN "*.h" PATTERN "*-inl.h" EXCLUDE)
endforeach()
install(EXPORT filmlookTargets NAMESPACE filmlook::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/filmlook)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/filmlookConfig.cmake.in
  ${PROJECT_BINARY_DIR}/filmlookConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/filmlook)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/filmlookConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/filmlookConfig.cmake
  ${PROJECT_BINARY_DIR}/filmlookConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/filmlook)
