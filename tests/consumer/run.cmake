# cmake -P: install BUILD_DIR into WORK_DIR/prefix, then configure, build and
# run the consumer in SOURCE_DIR against it, with the compiler and flags of
# the build (a sanitizer build's library needs its runtime at link time).
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(rc)
  message(FATAL_ERROR "install failed: ${rc}")
endif()
# Only the public API is installed.
file(GLOB_RECURSE installed RELATIVE ${WORK_DIR}/prefix/include ${WORK_DIR}/prefix/include/*)
list(SORT installed)
set(public filmlook/allocation.h filmlook/error.h filmlook/imageio.h
  filmlook/imageio_rows.h
  filmlook/launch.h filmlook/look.h filmlook/ref.h filmlook/resize.h filmlook/sampler.h filmlook/script.h filmlook/types.h
  filmlook/variables.h)
if(NOT installed STREQUAL public)
  message(FATAL_ERROR "installed headers ${installed}, not the public ${public}")
endif()
if(NOT EXISTS ${WORK_DIR}/prefix/share/doc/filmlook/examples/styles.txt)
  message(FATAL_ERROR "the example style file was not installed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -G Ninja
  -DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix -DCMAKE_CXX_COMPILER=${CXX}
  "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}"
  RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "consumer configure failed: ${rc}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/build RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "consumer build failed: ${rc}")
endif()
set(style ${SOURCE_DIR}/consumer.txt)
execute_process(COMMAND ${WORK_DIR}/build/consumer ${PHOTO} ${style}
    ${WORK_DIR}/composed.jpg ${WORK_DIR}/processed.jpg
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "484 100\n")
  message(FATAL_ERROR "consumer run failed: ${rc} ${out} ${err}")
endif()
# Both of the consumer's pictures are the command's bytes.
execute_process(COMMAND ${CLI} ${PHOTO} ${WORK_DIR}/command.jpg --quiet
    --style-file ${style} --style consumer --vignette 0.5 --grain 0.2
  RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "the command failed: ${rc}")
endif()
file(SHA256 ${WORK_DIR}/command.jpg want)
foreach(made composed processed)
  file(SHA256 ${WORK_DIR}/${made}.jpg got)
  if(NOT got STREQUAL want)
    message(FATAL_ERROR "the consumer's ${made}.jpg differs from the command's output")
  endif()
endforeach()
