# The installer stubs the native tool carries, so that `make-installer` needs
# no --stub: build/<preset>/stubs/brimvault_stub-x86.exe and -x64.exe in the
# build tree, share/brimvault/stubs/ once installed (the tool looks in both,
# relative to its own location).
#
# For each architecture, in order:
# - BRIMVAULT_STUB_X86 / BRIMVAULT_STUB_X64 name a stub built already (CI
#   builds the MinGW presets anyway and hands their stubs over), which is
#   copied;
# - else, with BRIMVAULT_BUILD_STUBS on and the MinGW cross compiler found,
#   the stub is built from this source tree by a nested MinGW build;
# - else there is no bundled stub for it: the tool still builds, and
#   make-installer asks for --stub.
set(BRIMVAULT_STUB_X86 "" CACHE FILEPATH "A built i686 installer stub to bundle instead of building one")
set(BRIMVAULT_STUB_X64 "" CACHE FILEPATH "A built x86_64 installer stub to bundle instead of building one")
set(bv_build_stubs_default ON)
if(BRIMVAULT_SANITIZE)
  set(bv_build_stubs_default OFF)  # sanitizer trees test the engine, not the stub
endif()
option(BRIMVAULT_BUILD_STUBS "Build the installer stubs with MinGW when its compilers are found"
  ${bv_build_stubs_default})

include(ExternalProject)
set(BV_STUB_DIR ${CMAKE_BINARY_DIR}/stubs)
set(BV_BUNDLED_STUBS "")
foreach(arch x86 x64)
  if(arch STREQUAL "x86")
    set(triple i686-w64-mingw32)
    set(preset mingw-i686)
    set(prebuilt "${BRIMVAULT_STUB_X86}")
  else()
    set(triple x86_64-w64-mingw32)
    set(preset mingw-x86_64)
    set(prebuilt "${BRIMVAULT_STUB_X64}")
  endif()
  set(stub ${BV_STUB_DIR}/brimvault_stub-${arch}.exe)
  if(prebuilt)
    if(NOT EXISTS "${prebuilt}")
      message(FATAL_ERROR "BRIMVAULT_STUB_${arch}: no file at ${prebuilt}")
    endif()
    add_custom_command(OUTPUT ${stub}
      COMMAND ${CMAKE_COMMAND} -E copy ${prebuilt} ${stub}
      DEPENDS ${prebuilt}
      COMMENT "Bundling the ${arch} installer stub ${prebuilt}")
    add_custom_target(bv_stub_${arch} ALL DEPENDS ${stub})
  elseif(BRIMVAULT_BUILD_STUBS)
    find_program(BV_MINGW_CXX_${arch} ${triple}-g++)
    if(NOT BV_MINGW_CXX_${arch})
      message(STATUS "No ${triple}-g++: no bundled ${arch} installer stub (make-installer needs --stub)")
      continue()
    endif()
    # Only the stub is built; the nested tree keeps its objects between builds.
    # Under make, the nested build shares the outer one's jobs.
    if(CMAKE_GENERATOR MATCHES "Makefiles")
      set(build_command $(MAKE) brimvault_stub)
    else()
      set(build_command ${CMAKE_COMMAND} --build <BINARY_DIR> --target brimvault_stub)
    endif()
    ExternalProject_Add(bv_stub_${arch}
      SOURCE_DIR ${PROJECT_SOURCE_DIR}
      BINARY_DIR ${CMAKE_BINARY_DIR}/stub-build/${preset}
      CMAKE_ARGS
        -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/${preset}.cmake
        -DCMAKE_BUILD_TYPE=MinSizeRel -DBRIMVAULT_TESTS=OFF -DBRIMVAULT_WERROR=${BRIMVAULT_WERROR}
      BUILD_COMMAND ${build_command}
      INSTALL_COMMAND ${CMAKE_COMMAND} -E copy <BINARY_DIR>/app/brimvault_stub.exe ${stub}
      BUILD_ALWAYS TRUE
      BUILD_BYPRODUCTS ${stub})
  else()
    continue()
  endif()
  list(APPEND BV_BUNDLED_STUBS ${stub})
endforeach()
if(BV_BUNDLED_STUBS)
  message(STATUS "Bundled installer stubs: ${BV_BUNDLED_STUBS}")
endif()
