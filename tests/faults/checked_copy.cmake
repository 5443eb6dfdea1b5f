# Copies of static libraries for start_faults, with calls renamed and
# definitions made weak, each name checked first:
#   cmake -DNM=nm -DOBJCOPY=objcopy -DLIBRARIES="a.a;b.a" -DCOPIES="a2.a;b2.a"
#         -DRENAME="old=new;..." -DWEAKEN="name;..." -P checked_copy.cmake
# A renamed name must be called or defined in one of the libraries at least,
# a weakened one defined there; otherwise no copy is made and the build
# fails: a hook whose name the sources no longer have would be lost without
# a word.
foreach(var NM OBJCOPY LIBRARIES COPIES)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "checked_copy.cmake: ${var} is not given")
  endif()
endforeach()

set(symbols "")
foreach(lib IN LISTS LIBRARIES)
  # POSIX format: "name type [value size]", one symbol a line
  execute_process(COMMAND ${NM} -P ${lib} OUTPUT_VARIABLE out RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} cannot read ${lib}: ${err}")
  endif()
  string(APPEND symbols "\n${out}")
endforeach()

set(args "")
set(missing "")
foreach(pair IN LISTS RENAME)
  string(REPLACE "=" ";" names "${pair}")
  list(GET names 0 name)
  if(NOT symbols MATCHES "\n${name} [A-Za-z]")
    list(APPEND missing "${name} (renamed to its hook, but neither called nor defined)")
  endif()
  list(APPEND args --redefine-sym ${pair})
endforeach()
foreach(name IN LISTS WEAKEN)
  # defined and global: an upper-case type but undefined (U)
  if(NOT symbols MATCHES "\n${name} [A-TV-Z]")
    list(APPEND missing "${name} (made weak for its hook, but not defined)")
  endif()
  list(APPEND args --weaken-symbol=${name})
endforeach()
if(missing)
  list(JOIN missing "\n  " missing)
  list(JOIN LIBRARIES " " libs)
  message(FATAL_ERROR "start_faults: not in ${libs}:\n  ${missing}\n"
                      "Rename the hook with the function it stands for (tests/faults, tests/CMakeLists.txt).")
endif()

foreach(lib copy IN ZIP_LISTS LIBRARIES COPIES)
  execute_process(COMMAND ${OBJCOPY} ${args} ${lib} ${copy} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJCOPY} failed on ${lib}")
  endif()
endforeach()
