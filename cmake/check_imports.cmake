# cmake -DOBJDUMP=... -DEXE=... -P check_imports.cmake
# Fails when EXE imports directly a DLL that is not one of the KnownDLLs, which the system always
# maps from its own folder: any other DLL imported directly is searched for in the executable's
# folder first, before main can say otherwise, and must be delay-loaded (delay_load.cmake).
# The list is the KnownDLLs key of Windows 10 and 11
# (HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\KnownDLLs).
cmake_minimum_required(VERSION 3.25)

set(known_dlls
  advapi32.dll clbcatq.dll combase.dll comdlg32.dll coml2.dll difxapi.dll gdi32.dll gdiplus.dll
  imagehlp.dll imm32.dll kernel32.dll msctf.dll msvcrt.dll normaliz.dll nsi.dll ole32.dll
  oleaut32.dll psapi.dll rpcrt4.dll sechost.dll setupapi.dll shcore.dll shell32.dll shlwapi.dll
  user32.dll wldap32.dll ws2_32.dll)

execute_process(COMMAND ${OBJDUMP} -p ${EXE} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${EXE} failed")
endif()
string(REGEX MATCHALL "DLL Name: [^\r\n]+" imports "${dump}")
if(NOT imports)
  message(FATAL_ERROR "no imports found in ${EXE}")
endif()
foreach(line IN LISTS imports)
  string(REGEX REPLACE "DLL Name: " "" dll "${line}")
  string(TOLOWER "${dll}" dll)
  if(NOT dll IN_LIST known_dlls)
    message(SEND_ERROR "${EXE} imports ${dll} directly; it is not a KnownDLL: delay-load it")
  endif()
endforeach()
