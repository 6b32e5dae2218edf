# Delay-loaded imports for the Windows build. A DLL the executable imports directly is loaded by
# the system before main runs, searched for first in the executable's own folder unless it is
# one of the KnownDLLs; a delay-loaded one is loaded on first use, once main has limited the
# search to the system folder (platform::loadLibrariesFromSystemOnly).
# https://learn.microsoft.com/windows/win32/dlls/dynamic-link-library-search-order

# delay_import_library(NAME DEF): an imported static library NAME_delay made by dlltool from DEF
# (LIBRARY <dll>, then EXPORTS with the functions the program calls), whose calls go through
# mingw-w64's __delayLoadHelper2. A function missing from DEF fails the link.
function(delay_import_library name def)
  if(NOT CMAKE_DLLTOOL)
    message(FATAL_ERROR "dlltool not found: it makes the delay-loaded imports")
  endif()
  set(dir ${CMAKE_BINARY_DIR}/delayload)
  file(MAKE_DIRECTORY ${dir})
  # Run in the output folder: dlltool names the library's symbols after the path it is given.
  add_custom_command(
    OUTPUT ${dir}/lib${name}_delay.a
    COMMAND ${CMAKE_DLLTOOL} --input-def ${CMAKE_CURRENT_SOURCE_DIR}/${def}
            --output-delaylib lib${name}_delay.a
    WORKING_DIRECTORY ${dir}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${def}
    VERBATIM)
  set(lib ${dir}/lib${name}_delay.a)
  add_custom_target(${name}_delay_import DEPENDS ${lib})
  add_library(${name}_delay STATIC IMPORTED GLOBAL)
  set_target_properties(${name}_delay PROPERTIES IMPORTED_LOCATION ${lib})
  add_dependencies(${name}_delay ${name}_delay_import)
endfunction()
