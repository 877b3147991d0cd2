# Install rules of the library: headers, the CMake package, ovel.pc and the license.
include(CMakePackageConfigHelpers)

set(ovel_config_dir ${CMAKE_INSTALL_DATADIR}/cmake/ovel)
install(TARGETS ovel EXPORT ovel-targets)
install(DIRECTORY include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT ovel-targets NAMESPACE ovel:: DESTINATION ${ovel_config_dir})
configure_package_config_file(cmake/ovel-config.cmake.in
    ${PROJECT_BINARY_DIR}/ovel-config.cmake INSTALL_DESTINATION ${ovel_config_dir})
# Before 1.0 a minor release may break the interface, so only the same minor version matches.
if(PROJECT_VERSION_MAJOR EQUAL 0)
    set(ovel_compatibility SameMinorVersion)
else()
    set(ovel_compatibility SameMajorVersion)
endif()
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ovel-config-version.cmake
    COMPATIBILITY ${ovel_compatibility} ARCH_INDEPENDENT)
install(FILES ${PROJECT_BINARY_DIR}/ovel-config.cmake ${PROJECT_BINARY_DIR}/ovel-config-version.cmake
        DESTINATION ${ovel_config_dir})

# pkg-config looks for header-only packages in share/pkgconfig. The include directory is written
# relative to the .pc file, since the prefix is often chosen only at install time.
set(ovel_pkgconfig_dir ${CMAKE_INSTALL_DATADIR}/pkgconfig)
if(IS_ABSOLUTE "${ovel_pkgconfig_dir}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
    set(ovel_pc_includedir "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
    file(RELATIVE_PATH ovel_pc_includedir "/${ovel_pkgconfig_dir}" "/${CMAKE_INSTALL_INCLUDEDIR}")
    set(ovel_pc_includedir "\${pcfiledir}/${ovel_pc_includedir}")
endif()
configure_file(cmake/ovel.pc.in ${PROJECT_BINARY_DIR}/ovel.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/ovel.pc DESTINATION ${ovel_pkgconfig_dir})

install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
