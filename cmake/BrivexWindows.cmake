# What the Windows build (cmake/mingw-w64.cmake) uses in place of the Linux libraries:
# Boost's header-only libraries through a private include directory, the system
# libraries of each platform seam, a fully static executable.

# A directory holding only a link to Boost's headers, so the cross compiler never sees
# the host's other headers in /usr/include (glibc's would shadow MinGW's).
set(BRIVEX_BOOST_ROOT "/usr/include/boost" CACHE PATH "Boost headers used by the Windows build")
set(boost_farm ${PROJECT_BINARY_DIR}/boost-include)
file(MAKE_DIRECTORY ${boost_farm})
file(CREATE_LINK ${BRIVEX_BOOST_ROOT} ${boost_farm}/boost SYMBOLIC)

add_library(brivex_boost_headers INTERFACE)
target_include_directories(brivex_boost_headers SYSTEM INTERFACE ${boost_farm})
target_compile_definitions(brivex_boost_headers INTERFACE BOOST_ALL_NO_LIB _WIN32_WINNT=0x0A00 WINVER=0x0A00
                                                          WIN32_LEAN_AND_MEAN NOMINMAX)
target_link_libraries(brivex_boost_headers INTERFACE ws2_32 mswsock)

# Boost.JSON and Boost.URL compiled from their headers, once each.
foreach(lib json url)
  set(src ${PROJECT_BINARY_DIR}/boost_${lib}_src.cpp)
  file(WRITE ${src}.in "#include <boost/${lib}/src.hpp>\n")
  configure_file(${src}.in ${src} COPYONLY)
  add_library(brivex_boost_${lib} STATIC ${src})
  target_link_libraries(brivex_boost_${lib} PUBLIC brivex_boost_headers)
  add_library(Boost::${lib} ALIAS brivex_boost_${lib})
endforeach()

# One executable that runs on a bare Windows: the C++ runtime and the threads library
# linked in.
add_link_options(-static -static-libgcc -static-libstdc++)
