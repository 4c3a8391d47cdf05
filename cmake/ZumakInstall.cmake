# Install rules: `cmake --install <build> [--prefix <dir>]` puts the program with its resources beside it
# (where the program looks for them first, as in the build folder) in libexec, a command in bin, and a
# desktop entry with the program's icon, so that the desktop's list of applications starts it.
include(GNUInstallDirs)

set(ZM_APP_ID com.qrtavo.nas)
set(ZM_PROGRAM_DIR ${CMAKE_INSTALL_LIBEXECDIR}/zumak)

install(TARGETS zumak RUNTIME DESTINATION ${ZM_PROGRAM_DIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/resources/ DESTINATION ${ZM_PROGRAM_DIR}/resources)
install(FILES ${CMAKE_SOURCE_DIR}/resources/images/floating_logo.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME ${ZM_APP_ID}.svg)

# The command is a link to the program: the program's own path, read through the link, is the libexec one,
# beside which its resources lie. The desktop entry names the command in the prefix given at install time.
file(RELATIVE_PATH ZM_COMMAND_TARGET ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBEXECDIR}/zumak/zumak)
install(CODE "set(ZM_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
set(ZM_DATADIR \"${CMAKE_INSTALL_DATADIR}\")
set(ZM_APP_ID \"${ZM_APP_ID}\")
set(ZM_COMMAND_TARGET \"${ZM_COMMAND_TARGET}\")")
install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/ZumakInstallEntry.cmake)

if(ZM_BUILD_TESTS)
  # An install into a temporary prefix and a start of the installed program under the display.
  add_test(NAME install.IntoATemporaryPrefixAndStartFromThere
           COMMAND ${CMAKE_SOURCE_DIR}/tests/install/install_and_start.sh ${CMAKE_BINARY_DIR}
                   $<TARGET_FILE:zumak-devicesim>)
  set_tests_properties(install.IntoATemporaryPrefixAndStartFromThere PROPERTIES
                       LABELS gui TIMEOUT 120 SKIP_RETURN_CODE 77 RESOURCE_LOCK session_keychain)
endif()
