# cmake -DPACKAGE_JSON=... -DVERSION=... -P check_web_package.cmake
# Fails when the web kit's package.json carries another version than the project: the tarball a
# web developer installs is named after it, and it must say which companion it was made with.
cmake_minimum_required(VERSION 3.25)

file(READ "${PACKAGE_JSON}" manifest)
string(JSON name ERROR_VARIABLE error GET "${manifest}" name)
if(error)
  message(FATAL_ERROR "${PACKAGE_JSON}: ${error}")
endif()
string(JSON version ERROR_VARIABLE error GET "${manifest}" version)
if(error)
  message(FATAL_ERROR "${PACKAGE_JSON}: ${error}")
endif()
if(NOT version STREQUAL VERSION)
  message(FATAL_ERROR "${PACKAGE_JSON} says ${name} ${version}; the project is ${VERSION} "
                      "(CMakeLists.txt): change package.json's version to ${VERSION}")
endif()
