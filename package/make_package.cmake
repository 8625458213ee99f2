# Lays out the package folder NAME in WORK (the PROGRAMS without their debug sections, the
# FILES, README.txt from README, SHA256SUMS of everything in it) and zips the folder as ZIP.
# The debug sections of each program go to SYMBOLS/<program>.debug, which the stripped program
# names in its .gnu_debuglink; SYMBOLS_ZIP holds those files and their SHA256SUMS in a folder
# NAME-symbols. Run with cmake -P.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed ERROR_VARIABLE error)
  if(failed)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command} failed: ${error}")
  endif()
endfunction()

# SHA256SUMS of every file in `folder`, sorted by name.
function(write_sums folder)
  file(GLOB names RELATIVE ${folder} ${folder}/*)
  list(SORT names)
  set(sums "")
  foreach(n IN LISTS names)
    file(SHA256 ${folder}/${n} sum)
    string(APPEND sums "${sum}  ${n}\n")
  endforeach()
  file(WRITE ${folder}/SHA256SUMS "${sums}")
endfunction()

function(zip_folder zip name)
  file(REMOVE ${zip})
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${zip} --format=zip ${name}
                  WORKING_DIRECTORY ${WORK} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "could not write ${zip}")
  endif()
endfunction()

set(folder ${WORK}/${NAME})
set(symbols_folder ${WORK}/${NAME}-symbols)
file(REMOVE_RECURSE ${folder} ${symbols_folder})
file(MAKE_DIRECTORY ${folder} ${symbols_folder} ${SYMBOLS})

foreach(p IN LISTS PROGRAMS)
  get_filename_component(n ${p} NAME)
  file(REMOVE ${SYMBOLS}/${n}.debug)
  run(${OBJCOPY} --only-keep-debug ${p} ${SYMBOLS}/${n}.debug)
  # The link holds the symbol file's name and CRC, so a debugger finds it beside the program.
  run(${OBJCOPY} --strip-debug --add-gnu-debuglink=${SYMBOLS}/${n}.debug ${p} ${folder}/${n})
  file(COPY ${SYMBOLS}/${n}.debug DESTINATION ${symbols_folder})
endforeach()
foreach(f IN LISTS FILES)
  file(COPY ${f} DESTINATION ${folder})
endforeach()

# README.txt with CR LF line ends, for Notepad and every other Windows editor.
configure_file(${README} ${folder}/README.txt @ONLY NEWLINE_STYLE CRLF)

write_sums(${folder})
write_sums(${symbols_folder})
zip_folder(${ZIP} ${NAME})
zip_folder(${SYMBOLS_ZIP} ${NAME}-symbols)
