# Builds the BLAKE3 C reference library from the sources Debian ships in librust-blake3-dev
# (/usr/share/cargo/registry/blake3-<version>/c): portable code, the SSE2/SSE4.1/AVX2/AVX-512
# assembly for unix and the run-time dispatcher. Defines the static library target BLAKE3::blake3.

file(GLOB _blake3_dirs LIST_DIRECTORIES true "/usr/share/cargo/registry/blake3-*/c")
set(BLAKE3_SOURCE_DIR "" CACHE PATH "Folder holding blake3.h and the C sources")
if(NOT BLAKE3_SOURCE_DIR AND _blake3_dirs)
  list(SORT _blake3_dirs COMPARE NATURAL ORDER DESCENDING)
  list(GET _blake3_dirs 0 _blake3_dir)
  set(BLAKE3_SOURCE_DIR "${_blake3_dir}" CACHE PATH "Folder holding blake3.h and the C sources" FORCE)
endif()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(BLAKE3 REQUIRED_VARS BLAKE3_SOURCE_DIR)

if(BLAKE3_FOUND AND NOT TARGET BLAKE3::blake3)
  set(_d "${BLAKE3_SOURCE_DIR}")
  add_library(blake3 STATIC
    ${_d}/blake3.c ${_d}/blake3_dispatch.c ${_d}/blake3_portable.c
    ${_d}/blake3_sse2_x86-64_unix.S ${_d}/blake3_sse41_x86-64_unix.S
    ${_d}/blake3_avx2_x86-64_unix.S ${_d}/blake3_avx512_x86-64_unix.S)
  target_include_directories(blake3 SYSTEM PUBLIC ${_d})
  set_target_properties(blake3 PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_compile_options(blake3 PRIVATE -w)
  add_library(BLAKE3::blake3 ALIAS blake3)
endif()
