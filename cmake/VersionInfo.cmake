# ondexa_embed_version_info(<target> COMPANY_NAME … FILE_DESCRIPTION … FILE_VERSION … INTERNAL_NAME …
#                           LEGAL_COPYRIGHT … LEGAL_TRADEMARKS … ORIGINAL_FILENAME … PRODUCT_NAME …
#                           PRODUCT_VERSION … COMMENTS …)
# Embeds a standard version-information block with the given strings (only the keys given are
# stored, in this order) into the ELF section ".version_info" of <target>, where ReadFileVersionInfo
# finds it. FILE_VERSION and PRODUCT_VERSION also fill the block's fixed numbers from their leading
# dotted numbers. The block is generated at build time by tools/versioninfo/make_version_block.py.

set(ONDEXA_VERSION_INFO_GENERATOR ${CMAKE_CURRENT_LIST_DIR}/../tools/versioninfo/make_version_block.py
    CACHE INTERNAL "")

function(ondexa_embed_version_info target)
  set(keys COMPANY_NAME FILE_DESCRIPTION FILE_VERSION INTERNAL_NAME LEGAL_COPYRIGHT LEGAL_TRADEMARKS
           ORIGINAL_FILENAME PRODUCT_NAME PRODUCT_VERSION COMMENTS)
  set(names CompanyName FileDescription FileVersion InternalName LegalCopyright LegalTrademarks
            OriginalFilename ProductName ProductVersion Comments)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "${keys}" "")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "ondexa_embed_version_info: unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  find_package(Python3 REQUIRED COMPONENTS Interpreter)

  set(json "{")
  set(separator "")
  foreach(key name IN ZIP_LISTS keys names)
    if(DEFINED ARG_${key})
      set(value "${ARG_${key}}")
      string(REPLACE "\\" "\\\\" value "${value}")
      string(REPLACE "\"" "\\\"" value "${value}")
      string(REPLACE "\n" "\\n" value "${value}")
      string(REPLACE "\t" "\\t" value "${value}")
      string(APPEND json "${separator}\n  \"${name}\": \"${value}\"")
      set(separator ",")
    endif()
  endforeach()
  string(APPEND json "\n}\n")

  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_version_info)
  set(strings ${dir}/strings.json)
  set(source ${dir}/version_info_block.c)
  # Rewritten only when the strings change, so the block is regenerated (and relinked) only then.
  set(old "")
  if(EXISTS ${strings})
    file(READ ${strings} old)
  endif()
  if(NOT old STREQUAL json)
    file(WRITE ${strings} "${json}")
  endif()
  add_custom_command(
    OUTPUT ${source}
    COMMAND ${Python3_EXECUTABLE} ${ONDEXA_VERSION_INFO_GENERATOR} --strings ${strings} --output ${source}
            --section .version_info
    DEPENDS ${strings} ${ONDEXA_VERSION_INFO_GENERATOR}
    COMMENT "Generating the version-information block of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${source})
endfunction()
