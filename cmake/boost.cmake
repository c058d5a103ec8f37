# Boost.Asio and Boost.Beast, header-only, from Debian's libboost-dev.
if(CMAKE_CROSSCOMPILING)
  # Debian installs Boost once, for the build machine; its headers serve any target, but
  # its CMake files lie outside the cross toolchain's root.
  block()
    file(GLOB _boost_config_dirs LIST_DIRECTORIES true /usr/lib/*/cmake/Boost-*)
    set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE NEVER)
    find_package(Boost 1.74 CONFIG REQUIRED PATHS ${_boost_config_dirs} NO_DEFAULT_PATH)
  endblock()
else()
  find_package(Boost 1.74 CONFIG REQUIRED)
endif()

# Whatever changes what a Boost header compiles to is set here, on the one target every
# includer links, so that no two translation units see Boost differently.
target_compile_definitions(Boost::headers INTERFACE
  BOOST_ASIO_NO_DEPRECATED
  BOOST_BEAST_USE_STD_STRING_VIEW
  # System error texts in UTF-8 on Windows too, as the console lines are.
  BOOST_SYSTEM_USE_UTF8)

if(CMAKE_CROSSCOMPILING)
  # Boost's headers sit in /usr/include beside the build machine's C library. Searched
  # after the cross compiler's own directories, they are found while libc's are not.
  get_target_property(_boost_include_dirs Boost::headers INTERFACE_INCLUDE_DIRECTORIES)
  set_target_properties(Boost::headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "")
  foreach(_dir IN LISTS _boost_include_dirs)
    target_compile_options(Boost::headers INTERFACE "SHELL:-idirafter ${_dir}")
  endforeach()
endif()

if(WIN32)
  target_link_libraries(Boost::headers INTERFACE ws2_32 mswsock)
endif()
