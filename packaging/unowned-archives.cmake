# Run by CPack after each generator, with the packages it wrote.
execute_process(COMMAND ${CPACK_ADDINTS_PYTHON} ${CPACK_ADDINTS_UNOWNED} ${CPACK_PACKAGE_FILES}
                COMMAND_ERROR_IS_FATAL ANY)
