# Boost.Beast and Boost.Asio are header-only. Natively the Boost CMake config finds them; in the
# cross build /usr/include cannot be put on the include path (it would shadow MinGW's own
# headers), so a build-tree folder holding only a link to /usr/include/boost stands in for it.
if(CMAKE_CROSSCOMPILING)
  set(boost_shim ${CMAKE_BINARY_DIR}/boost-include)
  file(MAKE_DIRECTORY ${boost_shim})
  file(CREATE_LINK /usr/include/boost ${boost_shim}/boost SYMBOLIC)
  add_library(Boost::headers INTERFACE IMPORTED)
  set_target_properties(Boost::headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${boost_shim})
  set_property(TARGET Boost::headers APPEND PROPERTY INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${boost_shim})
else()
  find_package(Boost 1.81 REQUIRED CONFIG)
endif()
