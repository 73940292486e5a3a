# Run by CPack on the staged files just before it packs them. Every file and
# folder takes the time of SOURCE_DATE_EPOCH, where a reproducible build sets
# it, so that two builds of one commit pack the same bytes.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(
    COMMAND find ${CPACK_TEMPORARY_INSTALL_DIRECTORY} -exec touch -h -d @$ENV{SOURCE_DATE_EPOCH} {} +
    COMMAND_ERROR_IS_FATAL ANY)
endif()
