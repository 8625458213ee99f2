# Lays out the package folder NAME in WORK (the FILES, README.txt from README, SHA256SUMS of
# everything in it) and zips the folder as ZIP. Run with cmake -P.
set(folder ${WORK}/${NAME})
file(REMOVE_RECURSE ${folder})
file(MAKE_DIRECTORY ${folder})
foreach(f IN LISTS FILES)
  file(COPY ${f} DESTINATION ${folder})
endforeach()

# README.txt with CR LF line ends, for Notepad and every other Windows editor.
configure_file(${README} ${folder}/README.txt @ONLY NEWLINE_STYLE CRLF)

file(GLOB names RELATIVE ${folder} ${folder}/*)
list(SORT names)
set(sums "")
foreach(n IN LISTS names)
  file(SHA256 ${folder}/${n} sum)
  string(APPEND sums "${sum}  ${n}\n")
endforeach()
file(WRITE ${folder}/SHA256SUMS "${sums}")

file(REMOVE ${ZIP})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${ZIP} --format=zip ${NAME}
                WORKING_DIRECTORY ${WORK} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "could not write ${ZIP}")
endif()
