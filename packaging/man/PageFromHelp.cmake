# cmake -DPROGRAM=<path> -DNAME=<name> -DVERSION=<version> -DOUTPUT=<page.1> -P PageFromHelp.cmake
# The manual page of a command-line program that has no page of its own yet: its --help text,
# kept as it prints (the tool's usage text stays its single source).
execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR help STREQUAL "")
  message(FATAL_ERROR "${NAME} --help failed (${status}): a manual page needs its usage text")
endif()
# Backslashes print as themselves; a line starting with "." or "'" is text, not a request.
string(REPLACE "\\" "\\e" help "${help}")
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
string(TOUPPER "${NAME}" title)
string(REPLACE "-" "\\-" escaped_name "${NAME}")
file(WRITE ${OUTPUT} ".TH ${title} 1 \"\" \"Ondexa ${VERSION}\" \"User Commands\"
.SH NAME
${escaped_name} \\- Ondexa command-line tool
.SH DESCRIPTION
.nf
${help}.fi
.SH OPTIONS
.TP
.BR \\-h \", \" \\-\\-help
Print the usage and exit.
.TP
.B \\-\\-version
Print the version and exit.
")
