# Read by CPack once for each generator it runs.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_COMPONENTS_ALL program deb)
else()
  set(CPACK_COMPONENTS_ALL program archive)
  # An archive unpacks into one folder named after it, not into the current one.
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
endif()
