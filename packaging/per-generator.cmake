# Read by CPack once for each generator it runs.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_COMPONENTS_ALL program deb)
elseif(CPACK_GENERATOR STREQUAL "External")
  # The .rpm and the Arch package: installed under /usr, for nfpm to pack.
  set(CPACK_COMPONENTS_ALL program licenses)
  set(CPACK_EXTERNAL_ENABLE_STAGING ON)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
else()
  set(CPACK_COMPONENTS_ALL program archive)
  # An archive unpacks into one folder named after it, not into the current one.
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
endif()
