# Install rules and the package config: a consumer writes
#   find_package(filmlook REQUIRED)
#   target_link_libraries(app PRIVATE filmlook::filmlook)
include(CMakePackageConfigHelpers)

install(TARGETS filmlook filmlook_host filmlook_module filmlook_runtime
  filmlook_embed filmlook_process filmlook_look filmlook_imageio
  EXPORT filmlookTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The public API, and nothing else: a consumer includes <filmlook/script.h>,
# <filmlook/resize.h>, <filmlook/look.h>, <filmlook/imageio.h> and
# <filmlook/imageio_rows.h>, which include the rest of this list.
set(FILMLOOK_PUBLIC_HEADERS
  allocation.h
  error.h
  imageio.h
  imageio_rows.h
  launch.h
  look.h
  ref.h
  resize.h
  sampler.h
  script.h
  types.h
  variables.h)
list(TRANSFORM FILMLOOK_PUBLIC_HEADERS PREPEND ${PROJECT_SOURCE_DIR}/include/filmlook/)
install(FILES ${FILMLOOK_PUBLIC_HEADERS}
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/filmlook)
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
