# Settings of the Windows build that the Linux build does not need.

# One self-contained .exe: the C and C++ runtimes, winpthreads, OpenSSL and zlib
# are linked in, so only Windows' own DLLs are needed beside it.
add_link_options(-static)
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(ZLIB_USE_STATIC_LIBS TRUE)
# Vista's socket and file APIs (inet_pton, CreateFile2-era flags) and above.
add_compile_definitions(_WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX)

# fmt and Asio are header-only here. Debian's copies are seen through a private
# directory that holds only them, so the build machine's /usr/include (Linux
# headers) never enters a cross compilation's search path.
set(QORIN_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${QORIN_HOST_HEADERS})
foreach(entry fmt asio asio.hpp)
  if(NOT EXISTS ${QORIN_HOST_HEADERS}/${entry})
    file(CREATE_LINK /usr/include/${entry} ${QORIN_HOST_HEADERS}/${entry} SYMBOLIC)
  endif()
endforeach()
add_library(fmt::fmt INTERFACE IMPORTED)
target_include_directories(fmt::fmt SYSTEM INTERFACE ${QORIN_HOST_HEADERS})
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)
set(ASIO_INCLUDE_DIR ${QORIN_HOST_HEADERS})
