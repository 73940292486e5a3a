# CPack's External generator runs this with the files that it installed for
# the .rpm and the Arch package; nfpm, pinned and installed into the user's
# cache, writes both.
set(tools ${CMAKE_CURRENT_LIST_DIR}/../tools)
execute_process(COMMAND ${tools}/need-venv ${tools}/nfpm-requirements.txt
                OUTPUT_VARIABLE nfpm OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(output ${CPACK_TOPLEVEL_DIRECTORY}/nfpm)
file(REMOVE_RECURSE ${output})
set(arch_linux "")
if(CPACK_ADDINTS_ARCH_LINUX_ARCHITECTURE)
  set(arch_linux --arch-linux ${CPACK_ADDINTS_ARCH_LINUX_ARCHITECTURE})
endif()
execute_process(
  COMMAND ${CPACK_ADDINTS_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/linux_packages.py
          --staging ${CPACK_TEMPORARY_DIRECTORY} --output ${output}
          --nfpm ${nfpm}/bin/nfpm --version ${CPACK_PACKAGE_VERSION}
          --rpm ${CPACK_ADDINTS_RPM_ARCHITECTURE} ${arch_linux}
          --licence ${CPACK_ADDINTS_LICENCE} --epoch ${CPACK_ADDINTS_EPOCH}
          --summary ${CPACK_ADDINTS_SUMMARY} --description ${CPACK_PACKAGE_DESCRIPTION}
          --maintainer ${CPACK_ADDINTS_MAINTAINER}
  COMMAND_ERROR_IS_FATAL ANY)
file(GLOB CPACK_EXTERNAL_BUILT_PACKAGES ${output}/*)
